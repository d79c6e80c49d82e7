/*
 * Runs the PC recorder through whole recordings without a sound device, external recorder or
 * post-processor: fakes log the commands and process starts, while state records, folders and name
 * clashes are real files in a temporary folder. The recorder shares the fixture's settings,
 * recording state and fakes, so a test steers the next step by changing them between calls. A
 * start writes a state record, a stop saves the WAV and hands it to sondrix, and the record goes
 * once the save has succeeded. The plain tests cover the helpers alone: command lines, names,
 * folders, disk space and reports.
 */
#include "recording/pc_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <QByteArray>

#include "recording/rec_folders.h"
#include "recording/rec_state_file.h"
#include "recording/sondrix_reports.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, as the iterator over the failed stream is at
// its end from the start.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Records the command strings; a command that begins with a key of `fail` returns its code.
class FakeMci final : public Mci {
 public:
  std::vector<std::string> sent;
  // Keys are tried in map order and the first prefix that fits decides; with an empty map every
  // command succeeds.
  std::map<std::string, int> fail;
  std::string recordPath, report;
  bool saveOk = true;
  bool holdSaves = false;  // saves end only when moved into `finished` by the test
  std::vector<SaveResult> finished, held;

  // The command is logged before `fail` is consulted, so `sent` also holds commands that failed. A
  // "save" made to fail this way queues no result.
  int Send(const std::string& c) override {
    sent.push_back(c);
    for (auto& [prefix, code] : fail)
      if (c.rfind(prefix, 0) == 0) return code;
    if (c.rfind("save", 0) == 0) {
      // Takes what stands between the first and the last quote, so a path with spaces stays whole:
      // save wfile "/a b/c.WAV" gives /a b/c.WAV.
      const std::string target = c.substr(c.find('"') + 1, c.rfind('"') - c.find('"') - 1);
      (holdSaves ? held : finished)
          .push_back({target, saveOk ? target : "/tmp/zel-1-x.WAV", saveOk, saveOk ? "" : "No space"});
    }
    return 0;
  }
  std::string ErrorText(int code) override { return "text" + std::to_string(code); }
  void SetRecordPath(const std::string& p) override { recordPath = p; }
  // Emptied as it is read, so one report cannot reach the history twice.
  std::string TakeReport() override { return std::exchange(report, ""); }
  std::vector<SaveResult> TakeFinishedSaves() override { return std::exchange(finished, {}); }
  // Counts only results waiting in `finished`. A save in `held` does not show here, so code that
  // waits on this is not kept waiting for a save the test has yet to release.
  bool SaveInProgress() override { return !finished.empty(); }
};

class FakeProcesses final : public ProcessStarter {
 public:
  bool ok = true;
  std::vector<std::vector<std::string>> started;
  // Program, arguments and environment go into one flat list in that order. With a single
  // argument, [1] is the command line and [2] the first environment entry, which is how the tests
  // read it.
  bool StartDetached(const std::string& p, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) override {
    std::vector<std::string> all{p};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), env.begin(), env.end());
    started.push_back(all);
    return ok;
  }
};

// The external recorder: `during` runs inside the start, as the start's waits let other work in.
class FakeLink final : public LinkPort {
 public:
  std::function<void()> during;
  bool ok = true;
  int stops = 0, cancels = 0;
  bool StartLinkRecording(int, int, int, int, int, const std::string&) override {
    if (during) during();
    return ok;
  }
  void StopLinkRecording() override { ++stops; }
  void CancelStart() override { ++cancels; }
};

// Member order matters: `dir` is initialised from `tmp`, and `r` comes last so that it is
// destroyed before the state, settings and fakes it works with.
class PcRecorderTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp.path();
  RecState rec;
  RecorderSettings s;
  test::FakeUi ui;
  FakeMci mci;
  FakeProcesses procs;
  std::vector<std::string> history;
  // 1 TiB, enough for a start to pass the free space check unless a test lowers it.
  uint64_t free = 1ull << 40;
  std::unique_ptr<PcRecorder> r;

  void SetUp() override {
    fs::create_directories(dir / "wav");
    s.WavFolder = (dir / "wav").string();
    s.Mp3Folder = s.WmaFolder = dir.string();
    // The link is null here, so tests with the external recorder build their own PcRecorder. The
    // last callback reads `free` at each call, which lets a test change the free space after this
    // point.
    r = std::make_unique<PcRecorder>(rec, s, dir, ui, mci, procs,
                                     [this](const std::string& e) { history.push_back(e); },
                                     nullptr, [this](const fs::path&) { return free; });
    rec.RecFileName = "ニュース_2024_0315_190000.WAV";
    rec.RecOutputForm = "WAVE";
  }
  // The state record whose temporary WAV is `temp`.
  std::optional<RecStateFile> StateOf(const std::string& temp) {
    // The ids are chosen by the recorder, so the temporary path is the key to search by. A record
    // that cannot be read is passed over.
    for (const std::string& id : RecStateIds(dir))
      if (auto st = ReadRecStateFile(dir, id); st && st->tempPath == temp) return st;
    return std::nullopt;
  }
};

// The last two numbers are derived: alignment is channels times bits / 8, and bytes per second is
// rate times alignment. For the first row that is 2 * 16 / 8 = 4 and 44100 * 4 = 176400.
TEST_F(PcRecorderTest, CommandStringsOfAStart) {
  struct Case { int rate, ch, bits; const char* set; } cases[] = {
    {44100, 2, 16, "set wfile samplespersec 44100 bitspersample 16 channels 2 alignment 4 bytespersec 176400"},
    {8000, 1, 8, "set wfile samplespersec 8000 bitspersample 8 channels 1 alignment 1 bytespersec 8000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    mci.sent.clear();
    EXPECT_TRUE(r->StartRecording(c.rate, c.ch, c.bits));
    EXPECT_EQ(mci.sent, (std::vector<std::string>{"open new type waveaudio alias wfile",
                                                  "set wfile format tag pcm", c.set, "record wfile"}));
    // A hidden name in the folder it is saved into.
    const fs::path temp = mci.recordPath;
    EXPECT_EQ(temp.parent_path(), fs::path(s.WavFolder));
    EXPECT_TRUE(IsRecTempName(temp)) << temp;
    // The 6 is the five characters of ".zel-" plus the "-" after the process id; with id 1234 the
    // first 10 characters are compared.
    EXPECT_EQ(temp.filename().string().substr(0, 6 + std::to_string(::getpid()).size()),
              ".zel-" + std::to_string(::getpid()) + "-");
    EXPECT_TRUE(temp.filename().string().ends_with("-" + rec.RecFileName));
    EXPECT_TRUE(ui.boxes.empty());
    // Its own state record names the temporary WAV and where it goes.
    auto st = StateOf(mci.recordPath);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->tempPath, mci.recordPath);
    EXPECT_EQ(st->wavFolder, s.WavFolder);
  }
}

TEST_F(PcRecorderTest, EachFailedCommandShowsItsBoxAndTheStartFails) {
  struct Case { const char* failing; const char* title; } cases[] = {
    {"open", kMciOpenTitle},
    {"set wfile format", kMciTagTitle},
    {"set wfile samplespersec", kMciFormatTitle},
    {"record", kMciRecordTitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    ui.boxes.clear();
    mci.sent.clear();
    // The keys are prefixes, so the two "set" rows must be long enough to tell the format tag
    // command from the sample format command.
    mci.fail = {{c.failing, 5}};
    // The flag outlasts a start; left set by the row before, it would send this row's error to the
    // history instead of a box.
    rec.startBoxesShown = false;
    EXPECT_FALSE(r->StartRecording(48000, 2, 16));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, c.title);
    EXPECT_EQ(ui.boxes[0].text, "text5");
    // "record" runs even after a failed "set"; the device is then closed again.
    EXPECT_EQ(mci.sent[3], "record wfile");
    EXPECT_EQ(mci.sent.back(), "close wfile");
    // A start that fails leaves no state record, which would otherwise look like a recording cut
    // short.
    EXPECT_TRUE(RecStateIds(dir).empty());
  }
}

TEST_F(PcRecorderTest, NoSoundDeviceShowsFourBoxesOncePerRun) {
  // "set" matches both set commands, so one start meets four failures: open, set twice, and
  // record.
  mci.fail = {{"open", 1}, {"set", 2}, {"record", 2}};
  EXPECT_FALSE(r->StartRecording(48000, 2, 16));
  EXPECT_EQ(ui.boxes.size(), 4u);
  EXPECT_TRUE(rec.startBoxesShown);
  // The next recording step of the same run: the history only.
  EXPECT_FALSE(r->StartRecording(48000, 2, 16));
  EXPECT_EQ(ui.boxes.size(), 4u);
  // Four lines, not eight: the first start showed its errors as boxes and wrote none of them to
  // the history.
  EXPECT_EQ(history, (std::vector<std::string>{"Error=text1", "Error=text2", "Error=text2", "Error=text2"}));
}

// Free space equal to kMinFreeBytes is already too little; one byte more is enough. The check
// comes before the first command, so a refused start leaves the device unopened and shows no box.
TEST_F(PcRecorderTest, FreeSpaceThresholdIsStrict) {
  free = kMinFreeBytes;
  EXPECT_FALSE(r->StartRecording(48000, 2, 16));
  EXPECT_TRUE(mci.sent.empty());
  EXPECT_TRUE(ui.boxes.empty());
  free = kMinFreeBytes + 1;
  EXPECT_TRUE(r->StartRecording(48000, 2, 16));
}

TEST_F(PcRecorderTest, StopSavesIntoWavFolderThenStartsSondrix) {
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  mci.sent.clear();
  // A failing "stop" must not cost the recording: save and close still follow, and the history
  // holds only the report.
  mci.fail = {{"stop", 3}};
  mci.report = "録音中に 480 フレームが欠けました。";
  // Set after the start and still found in the command line as fs441, so this option is read at
  // the stop, unlike the folders, which are fixed at the start.
  rec.Fs44Opt = "1";
  r->StopRecording();
  const std::string target = s.WavFolder + "/" + rec.RecFileName;
  EXPECT_EQ(mci.sent, (std::vector<std::string>{"stop wfile", "save wfile \"" + target + "\"", "close wfile"}));
  EXPECT_EQ(history, (std::vector<std::string>{"Error=録音中に 480 フレームが欠けました。"}));
  ASSERT_EQ(procs.started.size(), 1u);
  // The plain WAVE form has no encoder, so its opti field is empty and no comp field follows.
  EXPECT_EQ(procs.started[0][1], "/fs441/#fs44/emph0/#emph/gain0/#gain/wave" + rec.RecFileName +
                                     "/#wave/path" + s.WavFolder + "/#path/formWAVE/#form/opti/#opti");
  EXPECT_EQ(procs.started[0][2], "ZEL_REPORT_DIR=" + (dir / "reports").string());
  EXPECT_TRUE(RecStateIds(dir).empty());
}

TEST_F(PcRecorderTest, SavesThatEndInAnyOrderRemoveOnlyTheirOwnRecord) {
  // With saves held back, each stop returns while its save is still open, so several state records
  // exist at once. `held` keeps the order of the stops: A is 0, B is 1.
  mci.holdSaves = true;
  std::vector<std::string> temps;
  for (const char* name : {"A_2024_0315_190000.WAV", "B_2024_0315_193000.WAV"}) {
    rec.RecFileName = name;
    ASSERT_TRUE(r->StartRecording(48000, 2, 16));
    temps.push_back(mci.recordPath);
    r->StopRecording();
  }
  rec.RecFileName = "C_2024_0315_200000.WAV";
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));  // still recording
  EXPECT_EQ(RecStateIds(dir).size(), 3u);
  // B's save ends first, then A's: C's record stays whatever the order.
  mci.finished = {mci.held[1]};
  // Poll is what takes finished saves once the stop has returned: it removes the record of that
  // save and starts sondrix for it.
  r->Poll();
  EXPECT_FALSE(StateOf(temps[1]));
  EXPECT_TRUE(StateOf(temps[0]));
  mci.finished = {mci.held[0]};
  r->Poll();
  EXPECT_FALSE(StateOf(temps[0]));
  EXPECT_TRUE(StateOf(mci.recordPath));
  EXPECT_EQ(RecStateIds(dir).size(), 1u);
  // A and B have gone to sondrix; C is still recording and has not.
  EXPECT_EQ(procs.started.size(), 2u);
}

// A stop that comes while a start is in progress ends the start: it fails, the recorder is
// told, nothing is post-processed, and no recording runs on without a name.
TEST_F(PcRecorderTest, AStopDuringTheStartEndsItCleanly) {
  FakeLink link;
  PcRecorder lr(rec, s, dir, ui, mci, procs, nullptr, &link, [this](const fs::path&) { return free; });
  s.RecType = 1;
  struct Case { bool startOk; int stops; } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startOk);
    // Assigned in place, so the pointer `lr` holds stays valid while the counters and the callback
    // start afresh.
    link = FakeLink{};
    link.ok = c.startOk;
    link.during = [&] {
      lr.StopRecording();
      rec.RecFileName.clear();  // as every caller of a stop does
    };
    // Needed for each row, as the callback of the row before cleared the name.
    rec.RecFileName = "ニュース_2024_0315_190000.WAV";
    EXPECT_FALSE(lr.StartRecording(48000, 2, 16));
    EXPECT_EQ(link.cancels, 1);
    // A link start that returned true has a recording running, which has to be stopped; one that
    // returned false has nothing to stop. The cancel is sent in both cases.
    EXPECT_EQ(link.stops, c.startOk ? 1 : 0);  // one that had begun is stopped
    EXPECT_TRUE(procs.started.empty());
  }
  // The same with the command-string recorder: a stop during a start box.
  s.RecType = 0;
  mci.fail = {{"set wfile format", 5}};
  // The failing set command opens a box, and the stop arrives from inside it, while StartRecording
  // is still on the stack.
  ui.onMessage = [&] { r->StopRecording(); };
  rec.RecFileName = "ニュース_2024_0315_190000.WAV";
  EXPECT_FALSE(r->StartRecording(48000, 2, 16));
  for (const std::string& c : mci.sent) EXPECT_EQ(c.rfind("save", 0), std::string::npos) << c;
  EXPECT_TRUE(procs.started.empty());
  EXPECT_TRUE(RecStateIds(dir).empty());
}

// A recording a crash interrupted goes to sondrix as its form asked, from the folder it is in;
// a record of older runs without a form leaves the WAV alone.
TEST_F(PcRecorderTest, ARecoveredRecordingIsPostProcessedAsItsFormAsked) {
  s.Mp3OptA = "Easy-b 128";
  s.Mp3Folder = (dir / "mp3").string();
  fs::create_directories(s.Mp3Folder);
  // Filled by position: no temporary path, name, WAV folder, form, the three sondrix options, then
  // rate, channels and bits.
  RecStateFile st{"", "ニュース_2024_0315_190000.WAV", s.WavFolder, "WAVE+MP3a", "1", "0", "1",
                  48000, 2, 16};
  // The recovered file lies in `dir` under a numbered name, while the record says dir/wav and the
  // plain name. The path and wave fields must follow the file, or sondrix would look for a WAV
  // that is not there.
  r->PostProcessRecovered({(dir / "ニュース_2024_0315_190000_2.WAV").string(), st});
  ASSERT_EQ(procs.started.size(), 1u);
  EXPECT_EQ(procs.started[0][1], "/fs441/#fs44/emph0/#emph/gain1/#gain/waveニュース_2024_0315_190000_2.WAV"
                                 "/#wave/path" + dir.string() + "/#path/formWAVE+MP3a/#form/opti-b 128/#opti"
                                 "/comp" + s.Mp3Folder + "/#comp");
  st.form.clear();
  r->PostProcessRecovered({(dir / "old.WAV").string(), st});
  EXPECT_EQ(procs.started.size(), 1u);
}

// Inside its window, a recording a crash cut short records on into the next free name.
TEST_F(PcRecorderTest, ARecoveredRecordingInsideItsWindowResumesIntoTheNextName) {
  std::ofstream(dir / "wav" / "ラジオ_2024_0315_190000.WAV") << "recovered";
  // The last value is the end of the window, 19:30:00 on 15 March 2024, written as one
  // yyyymmddhhmmss number; the `false` before it is `direct`.
  RecStateFile st{"", "ラジオ_2024_0315_190000.WAV", s.WavFolder, "WAVE+MP3a", "1", "0", "1",
                  48000, 2, 16, false, 20240315193000};
  const RecoveredRecording found{(dir / "wav" / "ラジオ_2024_0315_190000.WAV").string(), st};
  rec.RecFileName.clear();
  // The end itself is outside the window: at exactly 19:30:00 nothing resumes, at 19:10:00 it
  // does.
  EXPECT_FALSE(r->ResumeRecovered(found, 20240315193000));  // the window is over
  EXPECT_FALSE(rec.Recording());
  ASSERT_TRUE(r->ResumeRecovered(found, 20240315191000));
  // The recovered WAV already holds the plain name, so the new part gets _2 and does not overwrite
  // it.
  EXPECT_EQ(rec.RecFileName, "ラジオ_2024_0315_190000_2.WAV");
  EXPECT_EQ(rec.RecOutputForm, "WAVE+MP3a");
  EXPECT_EQ(rec.Fs44Opt, "1");
  EXPECT_EQ(history, (std::vector<std::string>{"録音を再開しました：ラジオ_2024_0315_190000_2.WAV"}));
  // Its own record carries the window on.
  auto again = StateOf(mci.recordPath);
  ASSERT_TRUE(again);
  // Without the window in the new record, a second crash could not be resumed in turn.
  EXPECT_EQ(again->until, 20240315193000);
  EXPECT_FALSE(r->ResumeRecovered(found, 20240315191000));  // one recording at a time
}

// With `record` the state record names the file in WavFolder; the stop removes it.
TEST_F(PcRecorderTest, ADirectRecordingHasItsRecordUntilItsStop) {
  FakeLink link;
  s.RecType = 1;
  PcRecorder lr(rec, s, dir, ui, mci, procs, nullptr, &link, [this](const fs::path&) { return free; });
  ASSERT_TRUE(lr.StartRecording(48000, 2, 16));
  ASSERT_EQ(RecStateIds(dir).size(), 1u);
  auto st = ReadRecStateFile(dir, RecStateIds(dir)[0]);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->direct);
  // The external recorder writes straight to the final name, so the record's `tempPath` is the
  // target itself and `direct` marks it as such.
  EXPECT_EQ(st->tempPath, s.WavFolder + "/" + rec.RecFileName);
  lr.StopRecording();
  EXPECT_TRUE(RecStateIds(dir).empty());
}

// The history names the place where the audio was left, and sondrix is not started since no WAV
// reached its folder. The state record must outlive the failed save.
TEST_F(PcRecorderTest, FailedSaveSaysWhereTheFileIsAndKeepsTheStateFile) {
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  mci.saveOk = false;
  r->StopRecording();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], "録音を保存できません（No space）：/tmp/zel-1-x.WAV");
  EXPECT_TRUE(procs.started.empty());
  EXPECT_EQ(RecStateIds(dir).size(), 1u);
}

// The save itself succeeds here; only the process start fails, and that is shown in a box.
TEST_F(PcRecorderTest, SondrixThatCannotStartIsTold) {
  procs.ok = false;
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  r->StopRecording();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "Wave処理でエラー");
  EXPECT_EQ(ui.boxes[0].text, "「Sondrix Processor」を利用できる状態ではありません。");
}

TEST_F(PcRecorderTest, SettingsChangedDuringARecordingWaitForTheNextOne) {
  fs::create_directories(dir / "wav2");
  fs::create_directories(dir / "mp3");
  s.Mp3OptA = "Easy-b 128";
  rec.RecOutputForm = "MP3a";
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  const std::string name = rec.RecFileName;
  // Changed in the settings window while the recording runs.
  s.WavFolder = (dir / "wav2").string();
  s.Mp3Folder = (dir / "mp3").string();
  s.Mp3OptA = "Easy -b 96";
  mci.sent.clear();
  r->StopRecording();
  EXPECT_EQ(mci.sent[1], "save wfile \"" + (dir / "wav").string() + "/" + name + "\"");
  ASSERT_EQ(procs.started.size(), 1u);
  EXPECT_EQ(procs.started[0][1], "/fs449/#fs44/emph0/#emph/gain0/#gain/wave" + name + "/#wave/path" +
                                     (dir / "wav").string() + "/#path/formMP3a/#form/opti-b 128/#opti/comp" +
                                     dir.string() + "/#comp");
  // The stop works from the values kept at the start and must not write them back over what the
  // user has just set.
  EXPECT_EQ(s.WavFolder, (dir / "wav2").string()) << "the new setting stays for the next one";
  // The next recording has them.
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  r->StopRecording();
  ASSERT_EQ(procs.started.size(), 2u);
  EXPECT_NE(procs.started[1][1].find("/path" + (dir / "wav2").string() + "/#path"), std::string::npos);
  // Only the word "Easy" is cut from the stored option, so the space after it in "Easy -b 96"
  // stays in the field.
  EXPECT_NE(procs.started[1][1].find("/opti -b 96/#opti/comp" + (dir / "mp3").string()), std::string::npos);
}

// A name counts as taken if an output of either form uses it, whatever the case of its extension.
// The .wav blocks the plain name and the MP3 in the other folder blocks _2, which leaves _3.
TEST_F(PcRecorderTest, UsedNameGetsANumber) {
  std::ofstream(dir / "wav" / "ニュース_2024_0315_190000.wav") << "x";
  std::ofstream(dir / "ニュース_2024_0315_190000_2.MP3") << "x";
  rec.RecOutputForm = "WAVE+MP3a";
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  EXPECT_EQ(rec.RecFileName, "ニュース_2024_0315_190000_3.WAV");
}

TEST(SondrixCommandLine, ExampleAndEdges) {
  RecorderSettings s;
  s.WavFolder = "/home/u/REC";
  s.Mp3Folder = "/home/u/MP3";
  s.WmaFolder = "/home/u/WMA";
  // The "Easy" prefix marks an option that is passed on without it, here as "-b 128 -nopsy"; text
  // without that prefix, as in `WmaOptA`, goes through unchanged.
  s.Mp3OptA = "Easy-b 128 -nopsy";
  s.WmaOptA = "typed -x";
  SondrixInput in{"ニュース_2024_0315_190000.WAV", "WAVE+MP3a", "1", "0", "1", 48000, 2, 16};
  EXPECT_EQ(SondrixCommandLine(in, s),
            "/fs441/#fs44/emph0/#emph/gain1/#gain/waveニュース_2024_0315_190000.WAV/#wave"
            "/path/home/u/REC/#path/formWAVE+MP3a/#form/opti-b 128 -nopsy/#opti/comp/home/u/MP3/#comp");
  // All rows ask for fs44 "1" and gain "1", and the WAV format decides what is granted. 44100
  // stereo keeps the gain but not the fs44 request, which falls back to " 9 " with its spaces;
  // 22050 or mono loses both; 48000 stereo keeps both. In the last row `WmaEncA` 2 turns the form
  // WMAa into WMA9a.
  struct Case { int fs, ch, bits; const char* form; int wmaEncA; const char* head; const char* tail; } cases[] = {
    {22050, 2, 16, "WAVE", 0, "/fs44 9 /#fs44/emph0/#emph/gain0/#gain", "/formWAVE/#form/opti/#opti"},
    {44100, 2, 16, "WAVE", 0, "/fs44 9 /#fs44/emph0/#emph/gain1/#gain", "/formWAVE/#form/opti/#opti"},
    {48000, 1, 16, "WAVE", 0, "/fs44 9 /#fs44/emph0/#emph/gain0/#gain", "/formWAVE/#form/opti/#opti"},
    {48000, 2, 16, "WMAa", 2, "/fs441/#fs44/emph0/#emph/gain1/#gain",
     "/formWMA9a/#form/optityped -x/#opti/comp/home/u/WMA/#comp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    s.WmaEncA = c.wmaEncA;
    SondrixInput i{"A.WAV", c.form, "1", "0", "1", c.fs, c.ch, c.bits};
    const std::string line = SondrixCommandLine(i, s);
    EXPECT_EQ(line.substr(0, std::string(c.head).size()), c.head) << line;
    // The tail is compared from "/form" to the end of the line, so an unwanted comp field after a
    // plain WAVE would be caught.
    EXPECT_EQ(line.substr(line.find("/form")), c.tail) << line;
  }
  // Loudness normalisation's gain goes where "1" goes, under the same rule of formats.
  for (const auto& [ch, head] : {std::pair{2, "/fs44 9 /#fs44/emph0/#emph/gainR-16/#gain"},
                                 std::pair{1, "/fs44 9 /#fs44/emph0/#emph/gain0/#gain"}}) {
    // Stereo at 44100 passes "R-16" through as it is; mono turns it into 0, just as it does with
    // "1".
    SondrixInput i{"A.WAV", "WAVE", "9", "0", "R-16", 44100, ch, 16};
    EXPECT_EQ(SondrixCommandLine(i, s).substr(0, std::string(head).size()), head);
  }
}

// Year "4" gives 2024, "2" gives 24, and "0" drops the year together with its underscore. "hhmm"
// leaves out the seconds, so 190005 becomes 1900.
TEST(RecNames, ManualRule) {
  RecorderSettings s;
  struct Case { const char* year; const char* time; const char* name; } cases[] = {
    {"4", "hhmmss", "2024_0315_190005.WAV"}, {"2", "hhmm", "24_0315_1900.WAV"}, {"0", "hhmm", "0315_1900.WAV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    s.NameYear = c.year;
    s.NameTime = c.time;
    s.NameOrder = "Clock";  // stored, not consulted
    EXPECT_EQ(ManualRecFileName(s, 20240315190005), c.name);
  }
}

TEST(RecNames, TooLongForTheFileSystemLosesCommentCharacters) {
  std::string kana;
  for (int i = 0; i < 128; ++i) kana += "ｱ";  // 384 bytes of UTF-8
  // The 20 bytes are room kept free in the name, for additions such as the prefix of a temporary
  // file. The limit counts bytes, not characters, and each kana here takes three.
  const std::string name = FitRecFileName(kana + "_2024_0315_190000.WAV", 20);
  EXPECT_LE(name.size(), kNameMaxBytes - 20);
  // The date, time and extension are 21 bytes and must survive whole; only the comment before them
  // is shortened.
  EXPECT_EQ(name.substr(name.size() - 21), "_2024_0315_190000.WAV");
  EXPECT_EQ(name.substr(0, 3), "ｱ");
  EXPECT_EQ(FitRecFileName("ab_2024_0315_190000.WAV", 20), "ab_2024_0315_190000.WAV");
}

TEST(RecFolders, FolderThatCannotBeEnteredBecomesTheDataFolder) {
  test::TempDir tmp;
  const fs::path& d = tmp.path();
  fs::create_directories(d / "mp3");
  RecorderSettings s;
  s.WavFolder = (d / "gone").string();
  s.Mp3Folder = (d / "mp3").string();
  s.WmaFolder = d.string();
  // The check also repairs: it returns false, puts the data folder into the settings and stores
  // it, as the reload into `back` shows.
  EXPECT_FALSE(CheckWavFolder(s, d));
  EXPECT_TRUE(CheckMp3Folder(s, d));
  EXPECT_EQ(s.WavFolder, d.string());
  RecorderSettings back;
  LoadFilePath(d, back);
  EXPECT_EQ(back.WavFolder, d.string());
  EXPECT_EQ(back.Mp3Folder, (d / "mp3").string());
}

// A folder on a drive that is not mounted is the empty mount point on another file system: it
// counts as missing, with a history line, never as a place to record.
TEST_F(PcRecorderTest, AFolderWhoseDriveIsGoneFallsBackWithAHistoryLine) {
  // First use remembers the file system the folder is on.
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  EXPECT_EQ(s.WavFolder, (dir / "wav").string());
  const std::string mount = MountPointOf(s.WavFolder);
  EXPECT_FALSE(mount.empty());
  const std::string remembered = Slurp(dir / kFolderMountsFile);
  // A line is the folder, a tab and its mount point, percent-encoded except for the listed
  // characters, so the expected text has to be encoded in the same way.
  EXPECT_NE(remembered.find("\t" + QByteArray::fromStdString(mount).toPercentEncoding("/:_-.()[]").toStdString()),
            std::string::npos) << remembered;
  r->StopRecording();
  EXPECT_TRUE(history.empty());
  // The drive it was on is gone: the folder now is on another file system.
  std::ofstream(dir / kFolderMountsFile) << s.WavFolder << "\t/media/usb-drive\n";
  // Kept in a copy, as the next start replaces `s.WavFolder` and the history line must name the
  // old folder.
  const std::string folder = s.WavFolder;
  rec.RecFileName = "B_2024_0315_193000.WAV";
  ASSERT_TRUE(r->StartRecording(48000, 2, 16));
  EXPECT_EQ(s.WavFolder, dir.string());
  EXPECT_EQ(fs::path(mci.recordPath).parent_path(), dir);
  EXPECT_EQ(history, (std::vector<std::string>{"フォルダのドライブが接続されていません（" + folder +
                                               "）：" + dir.string() + " に書き込みます"}));
  // The fallback is stored as well, so it still holds after the settings are loaded again.
  RecorderSettings back;
  LoadFilePath(dir, back);
  EXPECT_EQ(back.WavFolder, dir.string());
}

TEST(DiskSpace, FolderByRecTypeAndNearestParent) {
  const fs::path d = fs::temp_directory_path();
  EXPECT_EQ(RecordingDiskFolder(1, "/mnt/rec", d), fs::path("/mnt/rec"));
  EXPECT_EQ(RecordingDiskFolder(0, "/mnt/rec", d), fs::path("/mnt/rec"));
  EXPECT_EQ(RecordingDiskFolder(0, "", d), d);
  // The folder does not exist, so the figure comes from its nearest existing parent; a plain query
  // of the path would fail.
  EXPECT_GT(FreeBytes(d / "no" / "such" / "folder"), 0u);
  EXPECT_EQ(FreeBytes(d / "no"), FreeBytes(d));
}

TEST(SondrixReports, TakenIntoTheHistoryThenDeletedOnlyWhenSaved) {
  test::TempDir tmp;
  const fs::path& d = tmp.path();
  std::ofstream(d / "12-A.WAV.txt") << "◆変 24-03-15 金 19:05:07       A.WAV\n";
  std::ofstream(d / ".13.part") << "half";
  std::vector<std::string> lines;
  auto add = [&](const std::string& l) { lines.push_back(l); };
  // The line is handed over and counted even though the save fails. The file goes only after a
  // successful save, so a failure can repeat a line but not lose it.
  EXPECT_EQ(TakeSondrixReports(d, add, [] { return false; }), 1);
  EXPECT_TRUE(fs::exists(d / "12-A.WAV.txt"));  // not saved: taken again next time
  lines.clear();
  EXPECT_EQ(TakeSondrixReports(d, add, [] { return true; }), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"◆変 24-03-15 金 19:05:07       A.WAV"}));
  EXPECT_FALSE(fs::exists(d / "12-A.WAV.txt"));
  // The hidden .part file holds a report still being written, so it is neither read nor deleted.
  EXPECT_TRUE(fs::exists(d / ".13.part"));
}

}  // namespace
}  // namespace zel
