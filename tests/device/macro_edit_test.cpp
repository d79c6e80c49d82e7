// The macro editor's rules: list lines, the codes of its lists, insert, delete, clip and copy.
#include "device/macro_edit.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace zel {
namespace {

// Fills the first n slots and leaves the rest empty. The signal i % 41 + 1 stays within 1 to 41
// and so is never 0, the value Used counts as empty. Signals repeat after 41 steps (slots 0 and 41
// both get 1), but the comments "s1" and "s42" differ, so a step that lands in the wrong slot
// still fails a comparison.
Macro WithSteps(int n) {
  Macro m;
  for (int i = 0; i < n; ++i)
    m.steps[i] = MacroStep{1, static_cast<int16_t>(i % 41 + 1), 300, 1000, "s" + std::to_string(i + 1)};
  return m;
}

// Counts by StepSignal alone over the whole table, so a step left beyond a gap would still be
// counted.
int Used(const Macro& m) {
  int n = 0;
  for (const auto& s : m.steps) n += s.StepSignal != 0;
  return n;
}

TEST(MacroEditLines, StepLinesShowLabelsNumbersAndCodesOutsideTheLists) {
  DeviceNames names;
  // Seven kana take 14 bytes in CP932. The expected line keeps six whole ones, 12 bytes, and pads
  // with a blank instead of showing half a character.
  names.SigNames[4] = "あいうえおかき";  // 14 bytes: the label's cut falls inside a character
  Macro m;
  m.steps[0] = {2, 5, 300, 1000, "電源"};
  m.steps[1] = {kDeviceRecorder, 301, 1000, 250, "録音"};
  m.steps[2] = {7, 777, 50, 65000, "手書き"};
  m.steps[3] = {kDeviceRecorder, 250, 1000, 1000, ""};  // FormatNo 50: no such format
  m.steps[99] = {1, kSigChTens, 65000, 250, "c"};
  struct Case {
    int slot;
    const char* line;
  } cases[] = {
      {0, " 1 ダイヤル ２          あいうえおか    300   1000 電源"},
      {1, " 2 ＨＤＤレコーダー     48S16MP3a      1000    250 録音"},
      {2, " 3 (7)                  (777)            50  65000 手書き"},
      {3, " 4 ＨＤＤレコーダー     (250)          1000   1000 "},
      {4, " 5 "},
      {98, "99 "},
      {99, "00 ダイヤル １          Ch ２桁目     65000    250 c"},
  };
  // Slot numbers are zero-based and the lines show slot + 1 in two digits, so slot 98 reads "99"
  // and slot 99 reads "00". A device or signal without a name appears as its number in brackets.
  for (const auto& c : cases) EXPECT_EQ(MacroListLine(m, c.slot, names), c.line) << c.slot;
  // Columns line up under the heading: the comment starts at byte 51 on every used line.
  const std::string heading = kMacroListHeading;
  // The position is taken in CP932, where a full-width character is two bytes and two columns; an
  // offset in the source string would not match the screen columns.
  EXPECT_EQ(ToCp932(heading).find(ToCp932("コメント")), 51u);
  for (int slot : {0, 1, 2, 99})
    EXPECT_EQ(ByteLen(MacroListLine(m, slot, names)) - ByteLen(m.steps[slot].StepComment), 51);
}

// The expected size is the smaller of used + 3 and 100, less the starting slot. With 3 used from
// slot 2 that is 6 - 2 = 4; with 99 used the sum 102 is capped at 100.
TEST(MacroEditLines, ListShowsUsedStepsAndThreeEmptyLines) {
  DeviceNames names;
  struct Case {
    int used, from;
    size_t lines;
  } cases[] = {{0, 0, 3}, {3, 0, 6}, {3, 2, 4}, {97, 0, 100}, {99, 0, 100}, {100, 0, 100}, {100, 99, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(MacroListLines(WithSteps(c.used), c.from, names).size(), c.lines) << c.used << "/" << c.from;
}

TEST(MacroEditLists, LinesAndTheirCodes) {
  DeviceNames names;
  EXPECT_EQ(ListHardLines(names).size(), 6u);
  EXPECT_EQ(ListHardLines(names)[5], DefaultDialName(6));
  auto sig = ListSignalLines(names);
  ASSERT_EQ(sig.size(), static_cast<size_t>(kListSignalLines));
  EXPECT_EQ(sig[0], "Ｃｈ１");
  EXPECT_EQ(sig[41], "Ch ダイレクト");
  EXPECT_EQ(sig[44], "Ch ３桁目");
  auto mci = ListMciLines();
  ASSERT_EQ(mci.size(), static_cast<size_t>(kListMciLines));
  EXPECT_EQ(mci[0], "REC END");
  EXPECT_EQ(mci[7], "48000Hz Mono   16bit");
  EXPECT_EQ(mci[24], " 8000Hz Mono    8bit");
  EXPECT_EQ(mci[30], "Normalize           ");
  auto forms = ListFormatLines();
  ASSERT_EQ(forms.size(), 9u);
  EXPECT_EQ(forms[2], "WAVE+MP3a");

  struct Mci {
    int line, format, code;
  } mciCases[] = {{0, 5, 200},  {1, 0, 201},   {1, 1, 301},   {6, 8, 1006},  {7, 0, 211},
                  {24, 8, 1036}, {25, 3, 10000}, {28, 0, 10003}, {29, 0, 10010}, {30, 0, 10011}};
  for (const auto& c : mciCases) EXPECT_EQ(GetMciSignalCode(c.line, c.format), c.code) << c.line;
  struct Sig {
    int line, code;
  } sigCases[] = {{0, 1}, {40, 41}, {41, 100}, {44, 103}};
  for (const auto& c : sigCases) EXPECT_EQ(RemoteSignalCode(c.line), c.code);

  // Clip finds the lines again; codes outside the lists leave the lists as they were.
  struct Clip {
    MacroStep step;
    bool recorder;
    int hard, signal;
    std::optional<int> mci, format;
  } clips[] = {
      {{3, 12, 300, 1000, ""}, false, 2, 11, {}, {}},
      {{6, 103, 300, 1000, ""}, false, 5, 44, {}, {}},
      {{9, 77, 300, 1000, ""}, false, 0, 0, {}, {}},
      {{kDeviceRecorder, 200, 1000, 1000, ""}, true, 0, 0, 0, {}},
      {{kDeviceRecorder, 1036, 1000, 1000, ""}, true, 0, 0, 24, 8},
      {{kDeviceRecorder, 450, 1000, 1000, ""}, true, 0, 0, {}, 2},
      {{kDeviceRecorder, 10002, 1000, 1000, ""}, true, 0, 0, 27, {}},
      {{kDeviceRecorder, 10011, 1000, 1000, ""}, true, 0, 0, 30, {}},
      {{kDeviceRecorder, 5000, 1000, 1000, ""}, true, 0, 0, {}, {}},
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.step.StepSignal);
    ClipChoice got = ClipFor(c.step);
    EXPECT_EQ(got.recorder, c.recorder);
    // The two remote lines are compared only for remote steps; for recorder cases the zeros in the
    // table are fillers.
    if (!c.recorder) {
      EXPECT_EQ(got.hardLine, c.hard);
      EXPECT_EQ(got.signalLine, c.signal);
    }
    EXPECT_EQ(got.mciLine, c.mci);
    EXPECT_EQ(got.formatLine, c.format);
  }
}

TEST(MacroEditInsert, RefusalsAndPlaces) {
  DeviceNames names;
  StepInput remote;
  // Both lines are zero-based, so this input must produce device 2 and signal 5, as checked after
  // the insert.
  remote.hardLine = 1;
  remote.signalLine = 4;
  remote.length = 500;
  remote.interval = 1000;
  StepInput recorder = remote;
  recorder.recorder = true;
  recorder.mciLine = 1;
  recorder.formatLine = 1;
  struct Case {
    const char* what;
    int used, p;
    StepInput in;
    InsertRefusal refusal;
  };
  // Takes the input by value, so each case changes its own copy and the shared remote and recorder
  // inputs stay as they were.
  auto with = [](StepInput in, int length, int interval) {
    in.length = length;
    in.interval = interval;
    return in;
  };
  // The order of the checks shows where two refusals apply at once: length comes before interval,
  // and the ranges come before the full table. A gap is refused when p is greater than the number
  // of used steps, so p equal to it appends.
  const Case cases[] = {
      {"empty, line 0", 0, 0, remote, InsertRefusal::None},
      {"empty, line 2", 0, 2, remote, InsertRefusal::Gap},
      {"before step 1", 3, 0, remote, InsertRefusal::None},
      {"step 3 of 3", 3, 2, remote, InsertRefusal::None},
      {"after the last", 3, 3, remote, InsertRefusal::None},
      {"two after the last", 3, 4, remote, InsertRefusal::Gap},
      {"step 99", 98, 98, remote, InsertRefusal::None},
      {"step 100", 99, 99, remote, InsertRefusal::None},
      {"full, line 0", 100, 0, remote, InsertRefusal::Full},
      {"full, line 99", 100, 99, remote, InsertRefusal::Full},
      {"length 49", 0, 0, with(remote, 49, 1000), InsertRefusal::Length},
      {"length 50", 0, 0, with(remote, 50, 1000), InsertRefusal::None},
      {"length 65000", 0, 0, with(remote, 65000, 1000), InsertRefusal::None},
      {"length 65001", 0, 0, with(remote, 65001, 1000), InsertRefusal::Length},
      {"length 0", 0, 0, with(remote, 0, 1000), InsertRefusal::Length},
      {"recorder ignores length", 0, 0, with(recorder, 0, 1000), InsertRefusal::None},
      {"interval 249", 0, 0, with(remote, 500, 249), InsertRefusal::Interval},
      {"recorder interval 249", 0, 0, with(recorder, 0, 249), InsertRefusal::Interval},
      {"interval 250", 0, 0, with(remote, 500, 250), InsertRefusal::None},
      {"interval 65001", 0, 0, with(recorder, 0, 65001), InsertRefusal::Interval},
      {"length before interval", 0, 0, with(remote, 1, 1), InsertRefusal::Length},
      {"full after the ranges", 100, 0, with(remote, 1, 1000), InsertRefusal::Length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Macro m = WithSteps(c.used);
    // A full copy taken before the call, needed both to prove that a refusal changes nothing and
    // to compare the shifted steps.
    const Macro before = m;
    InsertResult r = InsertStep(m, c.p, c.in, names);
    EXPECT_EQ(r.refusal, c.refusal);
    if (c.refusal != InsertRefusal::None) {
      EXPECT_EQ(m, before);
      continue;
    }
    EXPECT_EQ(Used(m), c.used + 1);
    const MacroStep& s = m.steps[c.p];
    // A recorder step stores the fixed length 1000 whatever was entered, which is why an entered
    // length of 0 is accepted for it.
    EXPECT_EQ(s.StepLength, c.in.recorder ? 1000 : c.in.length);
    EXPECT_EQ(s.StepInterval, c.in.interval);
    EXPECT_EQ(s.StepDevice, c.in.recorder ? kDeviceRecorder : 2);
    EXPECT_EQ(s.StepSignal, c.in.recorder ? 301 : 5);
    // The steps from p on moved one down, in order.
    for (int i = c.p; i < c.used; ++i) EXPECT_EQ(m.steps[i + 1], before.steps[i]) << i;
    // Steps before the insertion point must keep their slots; together with the shift check and
    // the count this rules out lost or doubled steps.
    for (int i = 0; i < c.p; ++i) EXPECT_EQ(m.steps[i], before.steps[i]) << i;
  }
}

TEST(MacroEditInsert, CommentsNoticesAndKeptCodes) {
  DeviceNames names;
  names.SigNames[4] = "入力切替";
  StepInput in;
  in.length = 500;
  in.interval = 1000;
  in.signalLine = 4;
  in.comment = "手入力";
  struct Case {
    bool recorder;
    int mci, format;
    bool autoComment;
    const char* comment;
    const char* notice;
  } cases[] = {
      {false, 0, 0, true, "ダイヤル １ 入力切替", nullptr},
      {false, 0, 0, false, "手入力", nullptr},
      {true, 0, 0, true, "ＨＤＤレコーダー REC END", kRecEndNotice},
      {true, 24, 8, true, "ＨＤＤレコーダー 8M 8WAV+WMAb", nullptr},
      {true, 26, 0, true, "ＨＤＤレコーダー Fs44 Normal", kOptionNotice},
      {true, 30, 0, false, "手入力", kOptionNotice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    StepInput i = in;
    i.recorder = c.recorder;
    i.mciLine = c.mci;
    i.formatLine = c.format;
    i.autoComment = c.autoComment;
    Macro m;
    InsertResult r = InsertStep(m, 0, i, names);
    EXPECT_EQ(m.steps[0].StepComment, c.comment);
    // The notice depends on the stored signal code alone, so it appears even when the comment was
    // typed by hand.
    const char* notice = InsertNotice(r.signal);
    // Null stands for no notice. It is turned into an empty string before comparing because a
    // std::string must not be built from a null pointer, and comparing two char pointers would
    // test addresses instead of text.
    EXPECT_EQ(notice ? std::string(notice) : "", c.notice ? std::string(c.notice) : "");
  }
  // A step clipped from a code the lists cannot make goes back as it was.
  StepInput raw = in;
  raw.raw = std::make_pair(7, 777);
  raw.comment = "手書き";
  Macro m;
  InsertStep(m, 0, raw, names);
  EXPECT_EQ(m.steps[0], (MacroStep{7, 777, 500, 1000, "手書き"}));
  // 41 is the last plain signal and 42 falls in the hole before 100. Signal 5 is valid for a dial
  // but not for the recorder, and 1150 lies between 1036, the highest code with a format, and
  // 10000.
  EXPECT_TRUE(IsListedSignal(2, 41));
  EXPECT_FALSE(IsListedSignal(2, 42));
  EXPECT_FALSE(IsListedSignal(kDeviceRecorder, 5));
  EXPECT_FALSE(IsListedSignal(kDeviceRecorder, 1150));
}

// Deleting an empty slot returns false and changes nothing, as with slot 3 when only 0 to 2 are
// used.
TEST(MacroEditDelete, AtTheEndsAndOnEmptySlots) {
  struct Case {
    int used, p;
    bool done;
  } cases[] = {{3, 0, true}, {3, 2, true}, {3, 3, false}, {100, 99, true}, {100, 0, true}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.used) + "/" + std::to_string(c.p));
    Macro m = WithSteps(c.used);
    const Macro before = m;
    EXPECT_EQ(DeleteStep(m, c.p), c.done);
    EXPECT_EQ(Used(m), c.used - (c.done ? 1 : 0));
    if (!c.done) continue;
    // Each later step moves up one slot. For p = 99 this loop does not run, and only the clearing
    // of the last slot is checked.
    for (int i = c.p; i < 99; ++i) EXPECT_EQ(m.steps[i], before.steps[i + 1]);
    EXPECT_EQ(m.steps[99], MacroStep{});
  }
}

TEST(MacroEditCopy, BothKindsToAnotherSystemNothingToItself) {
  MacroTable t;
  SizeMacroTable(t, 2);
  t.at(1, kMacroStart) = WithSteps(2);
  t.MacroDesc(1, kMacroStart) = "朝";
  t.at(1, kMacroEnd) = WithSteps(1);
  t.MacroDesc(1, kMacroEnd) = "夜";
  // The target starts with five steps where the source has one, so equality after the copy proves
  // that the old steps are replaced and not left behind the new one.
  t.at(2, kMacroEnd) = WithSteps(5);
  // Copying a system onto itself must leave its steps in place.
  CopyMacros(t, 1, 1);
  EXPECT_EQ(Used(t.at(1, kMacroStart)), 2);
  CopyMacros(t, 1, 2);
  EXPECT_EQ(t.at(2, kMacroStart), t.at(1, kMacroStart));
  EXPECT_EQ(t.at(2, kMacroEnd), t.at(1, kMacroEnd));
  EXPECT_EQ(t.MacroDesc(2, kMacroEnd), "夜");
  Schedule s;
  s.Resize(2, 2);
  s.SystemName[1] = "ラジオ";
  s.SystemName[2] = "テレビ";
  EXPECT_EQ(CopyQuestion(s, 1, 2), "ラジオ\rのマクロ内容を\rテレビ\rに複写しますか？");
}

}  // namespace
}  // namespace zel
