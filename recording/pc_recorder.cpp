/*
 * Runs one recording at a time, through the command strings or the external recorder, and hands
 * the finished WAV to sondrix. StartRecording fixes the file name, the record id and a copy of the
 * settings, which the stop later works from. On the command-string path a stop only queues a save
 * in pending_, and Poll launches sondrix once that save is reported; on the link path the stop
 * launches it directly. Level measurements run alongside, from BeginLevels to EndLevels, and are
 * live only while watch_ is set.
 */
#include "recording/pc_recorder.h"

#include <unistd.h>

#include <system_error>

#include "core/data_files.h"
#include "recording/rec_folders.h"
#include "recording/rec_state_file.h"
#include "recording/short_name.h"

namespace zel {

namespace {

bool IsMp3(const std::string& f) { return f.find("MP3") != std::string::npos; }
bool IsWma(const std::string& f) { return f.find("WMA") != std::string::npos; }

}  // namespace

// Each value stands between "/key" and "/#key". A 44100 Hz, 16-bit stereo recording gets the fixed
// "9" for fs44 but still its own emph and gain, while a mono one gets fixed values for all three.
std::string SondrixCommandLine(const SondrixInput& in, const RecorderSettings& s) {
  const bool st16 = in.RecBits == 16 && in.RecCh == 2;
  std::string c;
  if (st16 && (in.RecFs == 48000 || in.RecFs == 32000))
    c += "/fs44" + in.Fs44Opt + "/#fs44";
  else
    c += "/fs44 9 /#fs44";
  if (st16 && (in.RecFs == 48000 || in.RecFs == 44100 || in.RecFs == 32000))
    c += "/emph" + in.EmphOpt + "/#emph" + "/gain" + in.GainOpt + "/#gain";
  else
    c += "/emph0/#emph/gain0/#gain";
  c += "/wave" + in.RecFileName + "/#wave";
  c += "/path" + s.WavFolder + "/#path";
  std::string form = in.RecOutputForm;
  // Only the last letter is replaced, so "WAVE+WMAa" becomes "WAVE+WMA9a".
  if (s.WmaEncA != 0 && (form == "WMAa" || form == "WAVE+WMAa")) form.replace(form.size() - 1, 1, "9a");
  if (s.WmaEncB != 0 && (form == "WMAb" || form == "WAVE+WMAb")) form.replace(form.size() - 1, 1, "9b");
  c += "/form" + form + "/#form";
  // The options are picked by the form as it was given: the rewritten "WMA9a" would match none of
  // these cases. A form with neither MP3 nor WMA leaves the options empty and gets no "/comp"
  // part.
  const std::string& f = in.RecOutputForm;
  std::string opt;
  if (f == "MP3a" || f == "WAVE+MP3a") opt = s.Mp3OptA;
  else if (f == "MP3b" || f == "WAVE+MP3b") opt = s.Mp3OptB;
  else if (f == "WMAa" || f == "WAVE+WMAa") opt = s.WmaOptA;
  else if (f == "WMAb" || f == "WAVE+WMAb") opt = s.WmaOptB;
  if (opt.rfind("Easy", 0) == 0) opt.erase(0, 4);
  c += "/opti" + opt + "/#opti";
  if (IsMp3(f)) c += "/comp" + s.Mp3Folder + "/#comp";
  else if (IsWma(f)) c += "/comp" + s.WmaFolder + "/#comp";
  return c;
}

// The recording state, settings, ui, mci and process starter are held by reference and must
// outlive this object. `link` may be null; a start with RecType 1 then fails.
PcRecorder::PcRecorder(RecState& rec, RecorderSettings& settings, fs::path dataDir, Ui& ui,
                       Mci& mci, ProcessStarter& processes, History history, LinkPort* link,
                       FreeBytesFn freeBytes)
    : rec_(rec), s_(settings), dataDir_(std::move(dataDir)), ui_(ui), mci_(mci),
      processes_(processes), history_(std::move(history)), link_(link),
      freeBytes_(std::move(freeBytes)) {}

std::string PcRecorder::TempPath() const {
  // In the folder it is saved into, so that a reboot keeps it and the save is a rename.
  return (fs::path(s_.WavFolder) / (kRecTempPrefix + recId_ + "-" + rec_.RecFileName)).string();
}

bool PcRecorder::HasFreeSpace() const {
  return zel::HasFreeSpace(s_.RecType, s_.WavFolder, dataDir_, freeBytes_);
}

bool PcRecorder::StartRecording(int rate, int channels, int bits) {
  RecFs = rate;
  RecCh = channels;
  RecBits = bits;
  // The name is decided here, once: short enough for the file system with the temporary
  // prefix, and not yet used in the folders this recording writes.
  recId_ = NewRecStateId();
  // Room for what TempPath puts before the name, the 1 being its dash, plus 4 more characters.
  const size_t reserve = std::string(kRecTempPrefix).size() + recId_.size() + 1 + 4;
  rec_.RecFileName = UniqueRecFileName(FitRecFileName(rec_.RecFileName, reserve),
                                       FolderOfForm(s_, rec_.RecOutputForm));
  atStart_ = s_;
  // The boxes and waits of a start let other work run: a stop that comes meanwhile is kept
  // here and ends the start instead of stopping a recording that has not begun.
  starting_ = true;
  stopDuringStart_ = false;
  const std::string name = rec_.RecFileName;
  bool ok = false;
  switch (s_.RecType) {
    case 0: ok = StartMciRecording(rate, channels, bits); break;
    case 1:
      if (!link_) break;
      Checked(CheckWavFolder);
      linkWav_ = GetShortName(s_.WavFolder) + name;
      ok = link_->StartLinkRecording(rate, channels, bits, s_.BufferMs, s_.RecShow, linkWav_);
      if (ok) {
        // `record` writes in place: a crash of zel leaves the file, which the record names.
        RecStateFile st{(fs::path(s_.WavFolder) / name).string(), name, s_.WavFolder,
                        rec_.RecOutputForm, rec_.Fs44Opt, rec_.EmphOpt, rec_.GainOpt,
                        rate, channels, bits, true, rec_.RecUntil};
        if (const FileResult saved = WriteRecStateFile(dataDir_, recId_, st); !saved && history_)
          history_(SaveFailedNote(saved));
      }
      break;
    default: break;
  }
  // Cleared before the outcome is judged, so that a later stop acts on the recording itself.
  // Levels begin only for a start that succeeded and was not stopped meanwhile.
  starting_ = false;
  if (ok && !stopDuringStart_) BeginLevels();
  if (!stopDuringStart_) return ok;
  if (ok) {
    // TempPath builds on this name, so it is put back to the one this start used before the
    // temporary file is removed.
    rec_.RecFileName = name;
    CancelStartedRecording();
  }
  return false;
}

// Undoes a start without saving or launching sondrix. On the command-string path the device is
// stopped and closed before the temporary WAV is deleted.
void PcRecorder::CancelStartedRecording() {
  if (s_.RecType == 1) {
    // The recorder had begun: its file stays in WavFolder, as that of a failed start does.
    if (link_) link_->StopLinkRecording();
    RemoveRecStateFile(dataDir_, recId_);
    return;
  }
  mci_.Send("stop wfile");
  mci_.Send("close wfile");
  std::error_code ec;
  fs::remove(TempPath(), ec);
  RemoveRecStateFile(dataDir_, recId_);
}

void PcRecorder::StartBox(int code, const char* title) {
  const std::string text = mci_.ErrorText(code);
  // One macro run shows the boxes of its first failed start; later ones go to the history.
  if (!rec_.startBoxesShown) {
    // Shown without waiting: a macro's run goes on at once.
    ui_.Notify(title, text, MsgIcon::Warning);
    // Kept apart from startBoxesShown, which is set only after the last command of the start;
    // otherwise the first box would suppress the others of the same failed start.
    boxesThisStart_ = true;
  } else if (history_) {
    history_("Error=" + text);
  }
}

bool PcRecorder::StartMciRecording(int rate, int channels, int bits) {
  Checked(CheckWavFolder);  // the temporary WAV grows there
  if (!HasFreeSpace()) return false;
  boxesThisStart_ = false;
  bool failed = false;
  // A failure does not end the sequence: the later commands are still sent, so each one that fails
  // reports under its own title, and `failed` remembers that the start as a whole is lost.
  auto send = [&](const std::string& cmd, const char* title) {
    const int code = mci_.Send(cmd);
    if (code != 0) {
      StartBox(code, title);
      failed = true;
    }
    return code == 0;
  };
  send("open new type waveaudio alias wfile", kMciOpenTitle);
  send("set wfile format tag pcm", kMciTagTitle);
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz that makes 176400 bytes per
  // second.
  const int align = channels * bits / 8;
  send("set wfile samplespersec " + std::to_string(rate) + " bitspersample " +
           std::to_string(bits) + " channels " + std::to_string(channels) + " alignment " +
           std::to_string(align) + " bytespersec " + std::to_string(align * rate),
       kMciFormatTitle);
  const std::string temp = TempPath();
  // Must come before "record", which writes to this path.
  mci_.SetRecordPath(temp);
  // Kept separately from `failed`, since "record" can succeed after an earlier command went wrong;
  // only then is there a capture to stop.
  const bool recording = send("record wfile", kMciRecordTitle);
  if (boxesThisStart_) rec_.startBoxesShown = true;
  if (failed) {
    // A start that failed leaves nothing behind that could record unseen.
    if (recording) mci_.Send("stop wfile");
    mci_.Send("close wfile");
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  // Without it a recording left by a crash is not found again; the recording itself goes on.
  const FileResult saved =
      WriteRecStateFile(dataDir_, recId_, {temp, rec_.RecFileName, s_.WavFolder, rec_.RecOutputForm,
                                           rec_.Fs44Opt, rec_.EmphOpt, rec_.GainOpt, rate, channels,
                                           bits, false, rec_.RecUntil});
  if (!saved && history_) history_(SaveFailedNote(saved));
  return true;
}

// The check works on the live settings and may change them, so callers read the folder from s_
// afterwards.
void PcRecorder::Checked(bool (*checkFolder)(RecorderSettings&, const fs::path&, std::string*)) {
  std::string note;
  checkFolder(s_, dataDir_, &note);
  if (!note.empty() && history_) history_(note);
}

RecorderSettings PcRecorder::InForce(RecorderSettings s, const std::string& form) {
  // A folder still set as at the start is checked the usual way (a gone one is replaced and the
  // file corrected); one changed meanwhile is only tested, the new setting stays.
  auto check = [&](std::string RecorderSettings::*which,
                   bool (*checkFolder)(RecorderSettings&, const fs::path&, std::string*)) {
    // When the folder was changed since the start but the old one is still usable, neither branch
    // applies and the recording keeps the folder it started with.
    if (s.*which == s_.*which) {
      Checked(checkFolder);
      s.*which = s_.*which;
    } else if (!EnterableFolder(s.*which) || !FolderOnItsDrive(s.*which, dataDir_)) {
      // Only a folder that can be entered but is not on its drive is noted; one that cannot be
      // entered falls back to the data folder without a note.
      if (EnterableFolder(s.*which) && history_)
        history_(FolderDriveGoneNote(s.*which, dataDir_));
      s.*which = dataDir_.string();
    }
  };
  // The WAV folder is checked for every form, the MP3 and WMA folders only when the form writes
  // there. An empty form thus checks the WAV folder alone.
  check(&RecorderSettings::WavFolder, CheckWavFolder);
  if (IsMp3(form)) check(&RecorderSettings::Mp3Folder, CheckMp3Folder);
  if (IsWma(form)) check(&RecorderSettings::WmaFolder, CheckWmaFolder);
  return s;
}

// The order matters. "stop" comes first because the report, the last level seconds and the
// loudness figures are complete only after it. PollLevels must precede EndLevels, which drops the
// watch the seconds are fed to.
void PcRecorder::StopMciRecording() {
  mci_.Send("stop wfile");
  const std::string report = mci_.TakeReport();
  if (!report.empty() && history_) history_("Error=" + report);
  PollLevels();
  const std::optional<LoudnessSummary> loudness = mci_.TakeLoudness();
  EndLevels(loudness);
  const RecorderSettings s = InForce(atStart_, "");
  const std::string target = GetShortName(s.WavFolder) + rec_.RecFileName;
  // A code other than 0 means the save was refused at once, so no finished save will be reported
  // for it; 0 means the result arrives later through Poll.
  const int saved = mci_.Send("save wfile \"" + target + "\"");
  mci_.Send("close wfile");
  // Copied now, because the next recording may overwrite rec_ before the save is finished.
  SondrixInput in{
      rec_.RecFileName, rec_.RecOutputForm, rec_.Fs44Opt, rec_.EmphOpt, rec_.GainOpt, RecFs, RecCh,
      RecBits};
  if (saved != 0) {
    // Nothing to wait for: sondrix finds what there is.
    RemoveRecStateFile(dataDir_, recId_);
    LaunchSondrix(SondrixCommandLine(in, InForce(atStart_, in.RecOutputForm)));
    return;
  }
  // Entered before Poll runs, since Poll skips results whose target it does not find here. The
  // entry holds the checked WAV folder and this recording's own id.
  pending_[target] = {in, s, recId_, loudness};
  Poll();
}

void PcRecorder::StopRecording() {
  // Nothing is stopped here: the flag makes StartRecording undo its own work and return false, and
  // CancelStart tells the link not to go on waiting.
  if (starting_) {
    stopDuringStart_ = true;
    if (link_) link_->CancelStart();
    return;
  }
  // `record` wrote straight to its final place, so no save is awaited: the state record goes and
  // sondrix starts within this call. The loudness file is written only if the figures have
  // arrived.
  if (s_.RecType == 1) {
    if (link_) link_->StopLinkRecording();
    RemoveRecStateFile(dataDir_, recId_);
    PollLevels();
    const std::optional<LoudnessSummary> loudness = linkLoudness_;
    EndLevels(loudness);
    if (loudness) WriteLoudness(linkWav_, *loudness);
    SondrixInput in{rec_.RecFileName,
                    rec_.RecOutputForm,
                    rec_.Fs44Opt,
                    rec_.EmphOpt,
                    rec_.GainOpt,
                    RecFs,
                    RecCh,
                    RecBits};
    LaunchSondrix(SondrixCommandLine(in, InForce(atStart_, in.RecOutputForm)));
    return;
  }
  StopMciRecording();
}

void PcRecorder::WriteLoudness(const fs::path& wav, const LoudnessSummary& l) {
  // Before sondrix starts: it keeps the file with the outputs its form keeps.
  if (const FileResult r = WriteLoudnessFile(wav, l); !r && history_) history_(SaveFailedNote(r));
}

void PcRecorder::BeginLevels() {
  // The second argument is true when a system's macro started the recording, false for one started
  // by hand.
  watch_.emplace(watchSettings_, rec_.RecSys >= 0);
  levelSys_ = rec_.RecSys;
  linkLevels_.clear();
  linkLoudness_.reset();
  linkLive_.reset();
  // The result is dropped on purpose: seconds left from an earlier recording must not reach the
  // new watch.
  mci_.TakeLevels();
  startedAt_ = std::chrono::steady_clock::now();
}

// Texts outside a link recording are ignored. A level text queues a second for PollLevels and
// refreshes the live figures; a loudness text is kept until the stop.
void PcRecorder::TakeLevelText(const std::string& text) {
  if (!watch_ || s_.RecType != 1) return;
  if (const auto l = ParseLevelText(text)) {
    // At most 3600 seconds wait here; beyond that new ones are dropped from the queue, though the
    // live levels still follow them.
    if (linkLevels_.size() < 3600) linkLevels_.push_back(*l);
    LiveLevels live;
    live.channels = l->channels;
    live.ch[0] = l->ch[0];
    live.ch[1] = l->ch[1];
    // Counts the second just measured as complete: second 9 at 44100 Hz gives 10 * 44100 = 441000
    // frames.
    live.frames = (l->second + 1) * static_cast<uint64_t>(std::max(RecFs, 1));
    linkLive_ = live;
  } else if (const auto end = ParseLoudnessText(text)) {
    linkLoudness_ = *end;
  }
}

void PcRecorder::PollLevels() {
  if (!watch_) return;
  std::vector<LevelSecond> seconds;
  // The swap takes the queue and leaves it empty, so no second is fed twice.
  if (s_.RecType == 1) seconds.swap(linkLevels_);
  else seconds = mci_.TakeLevels();
  for (const LevelSecond& l : seconds)
    for (const LevelEvent& e : watch_->Feed(l)) {
      if (levelHooks_.history) levelHooks_.history(LevelEventText(e), levelSys_);
      // A stretch is only written to the history; it raises neither a notice nor a retry. The
      // retry does not depend on the notice setting.
      if (e.finding == LevelFinding::Stretch) continue;
      if (watchSettings_.notice && levelHooks_.notice) levelHooks_.notice(e, levelSys_);
      if (e.finding == LevelFinding::StartSilent && watch_->WantsRetry() && levelHooks_.retry)
        levelHooks_.retry(levelSys_);
    }
}

// Without end figures the closing lines are left out, but the watch is still dropped. After that
// Live returns nothing, ElapsedSeconds returns 0 and a second call has no effect.
void PcRecorder::EndLevels(const std::optional<LoudnessSummary>& end) {
  if (!watch_) return;
  if (end) {
    if (const auto clip = watch_->End(*end); clip && levelHooks_.history)
      levelHooks_.history(LevelEventText(*clip), levelSys_);
    if (levelHooks_.history) levelHooks_.history(LoudnessEventText(*end), levelSys_);
  }
  watch_.reset();
  startedAt_.reset();
  linkLive_.reset();
}

void PcRecorder::Retried() {
  if (watch_) watch_->Retried();
}

std::optional<LiveLevels> PcRecorder::Live() const {
  if (!watch_) return std::nullopt;
  if (s_.RecType == 1) return linkLive_;
  return mci_.Live();
}

double PcRecorder::ElapsedSeconds() const {
  if (!startedAt_) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *startedAt_).count();
}

void PcRecorder::Poll() {
  PollLevels();
  for (const SaveResult& r : mci_.TakeFinishedSaves()) {
    auto it = pending_.find(r.target);
    if (it == pending_.end()) continue;
    // Copied out because erasing the entry invalidates `it`, and everything below still needs
    // these values.
    const SondrixInput in = it->second.in;
    RecorderSettings s = it->second.s;
    const std::string id = it->second.id;
    const std::optional<LoudnessSummary> loudness = it->second.loudness;
    pending_.erase(it);
    if (!r.ok) {
      if (history_) history_("録音を保存できません（" + r.error + "）：" + r.keptAt);
      const fs::path kept = r.keptAt;
      // Skipping leaves the state record in place, so the recording can still be found again at
      // the next start-up; sondrix is not launched for it.
      if (kept.filename().string() != in.RecFileName) continue;  // still the temporary WAV
      // The file kept its name but lies elsewhere, so sondrix is pointed at that folder: a WAV
      // kept as "/data/x.wav" gives "/data".
      s.WavFolder = kept.parent_path().string();
    }
    if (loudness && fs::path(r.keptAt).filename().string() == in.RecFileName)
      WriteLoudness(r.keptAt, *loudness);
    RemoveRecStateFile(dataDir_, id);  // its own record only: saves may end in any order
    LaunchSondrix(SondrixCommandLine(in, InForce(s, in.RecOutputForm)));
  }
}

void PcRecorder::PostProcessRecovered(const RecoveredRecording& r) {
  const RecStateFile& st = r.record;
  if (st.form.empty() || st.rate <= 0) return;  // a record of older runs: the WAV alone
  const SondrixInput in{fs::path(r.path).filename().string(), st.form, st.fs44, st.emph, st.gain,
                        st.rate, st.channels, st.bits};
  // The settings of the original start are gone, so the current ones serve, with the WAV folder
  // set to where the file was found.
  RecorderSettings s = s_;
  s.WavFolder = fs::path(r.path).parent_path().string();
  LaunchSondrix(SondrixCommandLine(in, InForce(s, st.form)));
}

bool PcRecorder::ResumeRecovered(const RecoveredRecording& r, int64_t now) {
  const RecStateFile& st = r.record;
  // Refused while another recording runs, when the window is over (an end equal to `now` counts as
  // over), or when the record lacks the form, rate or name a start needs.
  if (rec_.Recording() || st.until <= now || st.form.empty() || st.rate <= 0 ||
      st.recFileName.empty())
    return false;
  rec_.RecFileName = st.recFileName;  // taken: the recorder picks "_2", "_3", ...
  rec_.RecOutputForm = st.form;
  rec_.Fs44Opt = st.fs44;
  rec_.EmphOpt = st.emph;
  rec_.GainOpt = st.gain;
  rec_.RecUntil = st.until;
  rec_.RecSys = -1;  // its start macro ran before the crash
  if (!StartRecording(st.rate, st.channels, st.bits)) {
    // Leaves no name behind that would look like a recording in progress.
    rec_.RecFileName.clear();
    if (history_) history_("録音を再開できません（" + st.recFileName + "）");
    return false;
  }
  if (history_) history_("録音を再開しました：" + rec_.RecFileName);
  return true;
}

// Both tests are needed: a save that has ended is no longer in progress, yet its entry waits in
// pending_ until Poll hands it over.
bool PcRecorder::Pending() { return !pending_.empty() || mci_.SaveInProgress(); }

void PcRecorder::LaunchSondrix(const std::string& commandLine) {
  const std::string program = FindHelper("sondrix");
  std::error_code ec;
  // An error here is ignored: sondrix is started even if the report folder could not be made.
  fs::create_directories(ReportDir(), ec);
  // The whole command line goes over as a single argument, so spaces in folder names do not split
  // it. A missing program and a failed start show the same box.
  if (program.empty() ||
      !processes_.StartDetached(program, {commandLine}, {"ZEL_REPORT_DIR=" + ReportDir().string()}))
    ui_.Notify(kSondrixFailTitle, kSondrixFailText, MsgIcon::Warning);
}

}  // namespace zel
