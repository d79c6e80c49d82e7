// 手順編集 and ダイヤル名称と信号名称の設定 driven by their keys: steps made, clipped, cut, deleted
// and copied, the refusals and notices, the saves on the way out (idle close included), and
// the names dialog's rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/field_lines.h"
#include "core/file_io.h"
#include "core/text.h"
#include "device/dial_name_dialog.h"
#include "device/macro_edit_dialog.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/digit_box_widget.h"
#include "ui/qt_ui.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeUi;
using test::QtApp;
using test::TempDir;

// Key presses go to the widget with the focus, and a window has none until it is active; a test
// that types must therefore call this first.
void Show(QWidget& w) {
  w.show();
  QApplication::setActiveWindow(&w);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
}

// A key as the user types it: to the control with the focus.
void Press(QWidget& dialog, int key, int times = 1) {
  for (int i = 0; i < times; ++i) {
    // Looked up again for each press, because the key before may have moved the focus. With no
    // focus at all the dialog itself gets the key.
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w ? w : &dialog, static_cast<Qt::Key>(key));
  }
}

// Digits typed into a five-digit box after it took the focus by its key.
void Digits(QWidget& dialog, int key, const char* digits) {
  Press(dialog, key);
  QCoreApplication::processEvents();  // the caret goes to the end
  // All five digits are typed, leading zeros included: "00300" has to turn the shown 00500 into a
  // step length of 300.
  QTest::keyClicks(QApplication::focusWidget(), digits);
}

class MacroEditTest : public ::testing::Test {
 protected:
  // The application object must exist before a widget is made. Schedule and macro table are sized
  // alike, to systems 0 to 3; only 0 and 1 get a name here, so system 2 appears under its default
  // name.
  void SetUp() override {
    QtApp();
    sched.Resize(3, 4);
    sched.SystemName[0] = "ラジオ";
    sched.SystemName[1] = "テレビ";
    SizeMacroTable(macros, 3);
  }
  // Each call replaces the context made before. A dialog keeps using its context after
  // construction, so one built on the earlier context must be gone, or unused, by then.
  MacroEditContext& Ctx(Ui& u) {
    ctx_ = std::make_unique<MacroEditContext>(sched, macros, names, u, dir.path());
    return *ctx_;
  }
  MacroEditContext& Ctx() { return Ctx(ui); }
  // A missing file reads as an empty string, so a comparison with the expected bytes fails instead
  // of stopping the test.
  std::string File(const std::string& name) const { return ReadFileBytes(dir.path(), name).value_or(""); }

  TempDir dir;
  Schedule sched;
  MacroTable macros;
  DeviceNames names;
  FakeUi ui;
  // Declared last and so destroyed first, before the tables, names and folder it was made from.
  std::unique_ptr<MacroEditContext> ctx_;
};

// Steps are checked in the shared macro table right after each I, with no save in between; the
// files are looked at after Q.
TEST_F(MacroEditTest, KeysMakeRemoteAndRecorderStepsThatRuleAtOnceAndQWritesTheFiles) {
  MacroEditDialog d(Ctx());
  Show(d);
  EXPECT_EQ(d.windowTitle(), "手順編集");
  EXPECT_EQ(d.listSys()->count(), 4);
  EXPECT_EQ(d.listSys()->item(1)->text(), " 1  テレビ");
  // An empty macro still shows three lines: the list holds the used steps plus three empty ones,
  // so one step later makes it 4.
  EXPECT_EQ(d.listMacro()->count(), 3);
  EXPECT_EQ(d.textLength()->text(), "00500");
  EXPECT_EQ(d.textInterval()->text(), "01000");
  EXPECT_TRUE(d.objectButton(0)->isChecked());
  EXPECT_TRUE(d.autoComment()->isChecked());

  // System 1, start macro: dial 2, signal 5, 300 ms, then 2 s.
  Press(d, 'M');
  Press(d, Qt::Key_Down);
  Press(d, 'L');
  // Lists start on row 0, which is number 1: one Down on the dial list gives dial 2, four on the
  // signal list give signal 5.
  Press(d, 'H');
  Press(d, Qt::Key_Down);
  Press(d, 'S');
  Press(d, Qt::Key_Down, 4);
  Digits(d, 'W', "00300");
  Digits(d, 'N', "02000");
  Press(d, 'I');
  EXPECT_EQ(macros.Step(1, kMacroStart, 0), (MacroStep{2, 5, 300, 2000, "ダイヤル ２ Ｃｈ５"}));
  EXPECT_EQ(d.listMacro()->currentRow(), 1) << "the next insert appends";
  EXPECT_EQ(d.listMacro()->count(), 4);

  // A recording start: 48 kHz stereo 16 bit, MP3a; its length is always 1000.
  Press(d, 'R');
  EXPECT_TRUE(d.objectButton(1)->isChecked());
  Press(d, Qt::Key_Down);
  Press(d, 'F');
  Press(d, Qt::Key_Down);
  Press(d, 'I');
  // The interval is still the 02000 typed for the first step. The 300 typed as length is not taken
  // over, as a recorder step gets 1000. Row 1 of the recorder list with row 1 of the format list
  // makes signal 301.
  EXPECT_EQ(macros.Step(1, kMacroStart, 1), (MacroStep{kDeviceRecorder, 301, 1000, 2000, "ＨＤＤレコーダー 48S16MP3a"}));
  EXPECT_EQ(d.textLength()->text(), "01000");
  EXPECT_TRUE(ui.boxes.empty());

  // REC END and a conversion option are inserted with their notices.
  Press(d, 'R');
  // The recorder list is still on row 1 from the step before, so Up reaches REC END on row 0 and
  // End the normalize option on the last row. The notices inform without refusing: both steps are
  // in the table afterwards.
  Press(d, Qt::Key_Up);
  Press(d, 'I');
  Press(d, Qt::Key_End);
  Press(d, 'I');
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].title, "注意");
  EXPECT_EQ(ui.boxes[0].text, kRecEndNotice);
  EXPECT_EQ(ui.boxes[1].text, kOptionNotice);
  EXPECT_EQ(macros.Step(1, kMacroStart, 2).StepSignal, kSigRecEnd);
  EXPECT_EQ(macros.Step(1, kMacroStart, 3).StepSignal, kSigNormalize);
  // The end macro of the same system must stay empty, as the steps belong to the start macro that
  // was selected.
  EXPECT_TRUE(macros.at(1, kMacroEnd).steps[0] == MacroStep{});

  Press(d, 'Q');
  EXPECT_FALSE(d.isVisible());
  EXPECT_TRUE(d.saved());
  EXPECT_EQ(File("Macro1S.DAT"), MacroFile(1, kMacroStart, macros.at(1, kMacroStart)).bytes);
  // Q leaves a file for every system from 0 to 3 and both kinds, eight in all, also for macros
  // that have no step.
  for (int s = 0; s <= 3; ++s)
    for (int k : {kMacroStart, kMacroEnd}) EXPECT_TRUE(fs::exists(dir / MacroFileName(s, k)));
}

TEST_F(MacroEditTest, ClipTwiceCutAndDeleteAtTheEnds) {
  // A reference into the table the dialog edits, so `m` shows its changes at once; `before` is the
  // copy to compare with.
  Macro& m = macros.at(0, kMacroStart);
  m.steps[0] = {1, 5, 300, 1000, "a"};
  m.steps[1] = {kDeviceRecorder, 301, 1000, 2000, "b"};
  m.steps[2] = {3, 100, 400, 3000, "c"};
  const Macro before = m;
  MacroEditDialog d(Ctx());
  Show(d);
  // Starts on the recorder so that clipping a remote step has to switch the choice back.
  d.objectButton(1)->setChecked(true);
  // The first clip leaves the focus on the dial list and the boxes filled; the second must give
  // the same result from that state.
  for (int twice = 0; twice < 2; ++twice) {
    Press(d, 'L');
    Press(d, 'C');
    EXPECT_EQ(d.textLength()->text(), "00300");
    EXPECT_EQ(d.textInterval()->text(), "01000");
    EXPECT_EQ(d.textComment()->text(), "a");
    EXPECT_TRUE(d.objectButton(0)->isChecked());
    EXPECT_EQ(d.listSignal()->currentRow(), 4);
    EXPECT_EQ(d.listHard()->currentRow(), 0);
    EXPECT_EQ(QApplication::focusWidget(), d.listHard());
  }
  EXPECT_EQ(m, before) << "clip changes nothing";
  Press(d, 'L');
  Press(d, Qt::Key_Down);
  Press(d, 'C');
  EXPECT_TRUE(d.objectButton(1)->isChecked());
  EXPECT_EQ(d.listMci()->currentRow(), 1);
  // Signal 301 is taken apart again into row 1 of the recorder list and row 1 of the format list,
  // the reverse of what an insert does.
  EXPECT_EQ(d.listFormat()->currentRow(), 1);
  EXPECT_EQ(QApplication::focusWidget(), d.listMci());

  // Cut of the last step: clipped, then gone; three empty lines stay below.
  Press(d, 'L');
  Press(d, Qt::Key_Home);
  Press(d, Qt::Key_Down, 2);
  Press(d, 'P');
  EXPECT_EQ(d.textComment()->text(), "c");
  // Row and signal number differ by one for the plain signals only: signal 5 is on row 4, but
  // signal 100 is on row 41.
  EXPECT_EQ(d.listSignal()->currentRow(), 41);
  EXPECT_EQ(d.listHard()->currentRow(), 2);
  EXPECT_EQ(m.steps[2], MacroStep{});
  // Three steps plus three empty lines were 6; two steps plus three are 5. The selection stays on
  // row 2, now the first empty line.
  EXPECT_EQ(d.listMacro()->count(), 5);
  EXPECT_EQ(d.listMacro()->currentRow(), 2);

  // On an empty line: Cut and Clip refuse, Delete does nothing.
  Press(d, 'L');
  Press(d, 'P');
  Press(d, 'C');
  Press(d, 'D');
  ASSERT_EQ(ui.boxes.size(), 2u);
  for (const auto& b : ui.boxes) {
    EXPECT_EQ(b.title, "設定エラー");
    EXPECT_EQ(b.text, "この項目はクリップできません！");
  }
  EXPECT_EQ(m.steps[1], before.steps[1]);

  // Delete of the first step.
  Press(d, Qt::Key_Home);
  Press(d, 'D');
  // The steps after a deleted one move up, so a macro has no gap between its steps: "b" goes from
  // index 1 to 0, and one step plus three empty lines leaves 4.
  EXPECT_EQ(m.steps[0], before.steps[1]);
  EXPECT_EQ(m.steps[1], MacroStep{});
  EXPECT_EQ(d.listMacro()->count(), 4);
  EXPECT_EQ(d.listMacro()->currentRow(), 0);
}

TEST_F(MacroEditTest, RefusalsTellAndMoveTheFocusAndAFullMacroTakesNoMore) {
  // In the range rows one value is wrong and the other valid, so just one refusal can come. 49 and
  // 65001 are refused as lengths, 249 and 65001 as intervals. `used` is the number of steps filled
  // in beforehand; 100 fills the macro. A null `focus` means the focus is not checked.
  struct Case {
    const char* length;
    const char* interval;
    int used;
    const char* text;
    const char* focus;
  } cases[] = {
      {"00049", "01000", 0, kLengthRangeText, "TextLength"},
      {"65001", "01000", 0, kLengthRangeText, "TextLength"},
      {"00500", "00249", 0, kIntervalRangeText, "TextInterval"},
      {"00500", "65001", 0, kIntervalRangeText, "TextInterval"},
      {"00500", "01000", 100, kMacroFullText, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Boxes and macro belong to the fixture and outlive a row, so both are reset before the next
    // dialog is built.
    ui.boxes.clear();
    Macro& m = macros.at(0, kMacroStart);
    m = Macro{};
    for (int i = 0; i < c.used; ++i) m.steps[i] = {1, 1, 300, 1000, "x"};
    const Macro before = m;
    MacroEditDialog d(Ctx());
    Show(d);
    d.textLength()->setText(c.length);
    d.textInterval()->setText(c.interval);
    // Puts the focus on the macro list, so that finding it on a number box afterwards proves the
    // refusal moved it there.
    Press(d, 'L');
    Press(d, 'I');
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].title, "設定エラー");
    EXPECT_EQ(ui.boxes[0].text, c.text);
    if (c.focus) {
      EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focus);
    }
    // A refused insert must leave no trace, neither a new step nor a shifted one.
    EXPECT_EQ(m, before);
  }
  // Line 2 of an empty macro.
  ui.boxes.clear();
  macros.at(0, kMacroStart) = Macro{};
  MacroEditDialog d(Ctx());
  Show(d);
  Press(d, 'L');
  // The first free line is row 0; a step put on row 2 would leave empty lines before it, so the
  // insert is refused.
  Press(d, Qt::Key_Down, 2);
  Press(d, 'I');
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "ここには挿入できません！");
}

TEST_F(MacroEditTest, CopyOnlyOnAnExplicitYes) {
  macros.at(0, kMacroStart).steps[0] = {1, 5, 300, 1000, "朝"};
  // The source has a step in its start macro and a description on its end macro, so a copy that
  // left out one kind, or the descriptions, would show.
  macros.MacroDesc(0, kMacroEnd) = "夜の説明";
  macros.at(2, kMacroStart).steps[0] = {2, 2, 300, 1000, "残る"};
  const Macro kept = macros.at(2, kMacroStart);
  struct Case {
    // With no answer queued the fake takes the box's own default, which has to come out as no.
    std::optional<bool> answer;  // unset: the box's default
    bool copied;
  } cases[] = {{false, false}, {std::nullopt, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    // Row 3 really copies, so the target is put back before each row rather than relying on the
    // order of the rows.
    macros.at(2, kMacroStart) = kept;
    macros.MacroDesc(2, kMacroEnd).clear();
    ui.boxes.clear();
    ui.answers.clear();
    if (c.answer) ui.answers.push_back(*c.answer);
    MacroEditDialog d(Ctx());
    Show(d);
    d.listCopied()->setCurrentRow(2);
    d.findChild<QPushButton*>("CoSystemCopy")->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].question);
    EXPECT_EQ(ui.boxes[0].title, "注意！");
    // The dialog opens on system 0, which is therefore the source; the target, system 2, is shown
    // by its default name.
    EXPECT_EQ(ui.boxes[0].text, "ラジオ\rのマクロ内容を\rシステム２\rに複写しますか？");
    EXPECT_EQ(macros.at(2, kMacroStart) == macros.at(0, kMacroStart), c.copied);
    EXPECT_EQ(macros.MacroDesc(2, kMacroEnd), c.copied ? "夜の説明" : "");
  }
  // The real box left unanswered changes nothing.
  macros.at(2, kMacroStart) = kept;
  QtUi real;
  // The real box closes by itself after 100 ms without an answer, and this has to count as no.
  real.SetBoxIdleMs(100);
  MacroEditDialog d(Ctx(real));
  Show(d);
  d.listCopied()->setCurrentRow(2);
  d.findChild<QPushButton*>("CoSystemCopy")->click();
  EXPECT_EQ(macros.at(2, kMacroStart), kept);
  EXPECT_EQ(QApplication::activeModalWidget(), &d) << "the box has closed";
}

TEST_F(MacroEditTest, AFailedSaveIsToldAndQStaysOpenAnIdleCloseWritesAndCloses) {
  SetFaults failing;
  // Refuses every step of the save, so no macro file can be written while `failing` is set.
  failing.allow = [](SetStep, int) { return false; };
  MacroEditContext& ctx = Ctx();
  ctx.faults = &failing;
  MacroEditDialog d(ctx);
  Show(d);
  Press(d, 'L');
  Press(d, 'I');
  Press(d, 'Q');
  // One box for the whole save, not one for each file.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_NE(ui.boxes[0].text.find("Macro0S.DAT"), std::string::npos) << ui.boxes[0].text;
  EXPECT_TRUE(d.isVisible());
  // The dialog reads `faults` from the context when it saves, so the same open dialog can succeed
  // on the second Q.
  ctx.faults = nullptr;
  Press(d, 'Q');
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(File("Macro0S.DAT"), MacroFile(0, kMacroStart, macros.at(0, kMacroStart)).bytes);

  // Idle: the files are written as by 戻る.
  ctx.idleMs = 100;
  // Written straight into the table with no key pressed in the dialog; the idle save still has to
  // bring it to disk.
  macros.Step(3, kMacroEnd, 0) = {4, 4, 300, 1000, "idle"};
  {
    MacroEditDialog idle(ctx);
    // exec blocks until the 100 ms of idle time are over; no key or click ends it.
    EXPECT_EQ(idle.exec(), QDialog::Rejected);
  }
  EXPECT_EQ(File("Macro3E.DAT"), MacroFile(3, kMacroEnd, macros.at(3, kMacroEnd)).bytes);
  // Idle with a failing save: closed all the same, the failure recorded.
  ctx.faults = &failing;
  std::string recorded;
  // With nobody there to press OK, the failure text goes to this callback and exec returns all the
  // same.
  ctx.autoSaveFailed = [&](const std::string& text) { recorded = text; };
  macros.Step(3, kMacroEnd, 0).StepComment = "lost";
  MacroEditDialog failed(ctx);
  EXPECT_EQ(failed.exec(), QDialog::Rejected);
  EXPECT_NE(recorded.find("Macro3E.DAT"), std::string::npos);
  EXPECT_EQ(macros.Step(3, kMacroEnd, 0).StepComment, "lost") << "memory keeps the change";
}

// Dial 7 and signal 777 have no row in the lists. The dialog keeps such a step whole in rawStep,
// beside the lists, so that moving it does not turn it into something else.
TEST_F(MacroEditTest, AStepOutsideTheListsIsShownByNumberAndKeptUntilEdited) {
  Macro& m = macros.at(0, kMacroStart);
  m.steps[0] = {7, 777, 300, 1000, "手書き"};
  const MacroStep odd = m.steps[0];
  MacroEditDialog d(Ctx());
  Show(d);
  EXPECT_TRUE(d.listMacro()->item(0)->text().contains("(777)"));
  // Cut and inserted again: the same step.
  Press(d, 'L');
  Press(d, 'P');
  ASSERT_TRUE(d.rawStep());
  EXPECT_TRUE(d.findChild<QLabel*>("LaRawStep")->isVisible());
  Press(d, 'L');
  Press(d, 'I');
  // The comment typed by hand survives as well, although automatic comments are on.
  EXPECT_EQ(m.steps[0], odd);
  // Clipped, then another signal chosen: an ordinary step.
  Press(d, 'L');
  Press(d, Qt::Key_Home);
  Press(d, 'C');
  EXPECT_TRUE(d.rawStep());
  Press(d, 'S');
  // Choosing a row drops the raw step, and from then on the lists decide: dial row 0 is dial 1,
  // signal row 1 is signal 2. Length and interval are still those of the clipped step, and the
  // comment is made anew.
  Press(d, Qt::Key_Down);
  EXPECT_FALSE(d.rawStep());
  Press(d, 'L');
  Press(d, Qt::Key_Home);
  Press(d, 'I');
  EXPECT_EQ(m.steps[0], (MacroStep{1, 2, 300, 1000, "ダイヤル １ Ｃｈ２"}));
  EXPECT_EQ(m.steps[1], odd);
}

TEST_F(MacroEditTest, TextBoxesTakeLettersAndTabLeavesThem) {
  MacroEditDialog d(Ctx());
  Show(d);
  Press(d, 'K');
  EXPECT_EQ(QApplication::focusWidget(), d.textComment());
  QTest::keyClicks(d.textComment(), "QID");
  EXPECT_EQ(d.textComment()->text(), "QID");
  EXPECT_TRUE(d.isVisible());
  Press(d, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "CoEnd");

  Press(d, 'A');
  EXPECT_EQ(QApplication::focusWidget(), d.textMacroComment());
  QTest::keyClicks(d.textMacroComment(), "Qa");
  Press(d, Qt::Key_Return);
  QTest::keyClicks(d.textMacroComment(), "b");
  // The table follows the typing without a save or a change of focus, and Return is stored as CR
  // LF.
  EXPECT_EQ(macros.MacroDesc(0, kMacroStart), "Qa\r\nb");
  // Tab has to move on instead of putting a tab character into the multi-line box, or the keyboard
  // could not leave it.
  Press(d, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "CoSystemCopy");
  d.textMacroComment()->setPlainText(QString(600, QLatin1Char('x')));
  // 600 characters are cut to 500 in the table.
  EXPECT_EQ(macros.MacroDesc(0, kMacroStart).size(), 500u);
  // Another macro shows its own description.
  d.macroSelect(1)->setChecked(true);
  EXPECT_EQ(d.textMacroComment()->toPlainText(), "");
}

TEST_F(MacroEditTest, WithoutTheControllerTheRecorderIsChosen) {
  MacroEditContext& ctx = Ctx();
  // Set before the dialog is built, as the first choice of device is made in its constructor.
  ctx.RemoteInUse = false;
  MacroEditDialog d(ctx);
  EXPECT_TRUE(d.objectButton(1)->isChecked());
}

// ---- the names dialog ----

class DialNameTest : public ::testing::Test {
 protected:
  void SetUp() override { QtApp(); }
  // The folder is a parameter so that a test can pass one that does not exist. As in the editor's
  // tests, a new call replaces the context before.
  DialNameContext& Ctx(const fs::path& d) {
    ctx_ = std::make_unique<DialNameContext>(names, ui, d);
    return *ctx_;
  }
  TempDir dir;
  DeviceNames names;
  FakeUi ui;
  std::unique_ptr<DialNameContext> ctx_;
};

// Two rules side by side: a dial name is in its file as soon as Enter is pressed, while signal
// names change in memory and reach their file when the dialog is left.
TEST_F(DialNameTest, DialNamesAreWrittenAtOnceSignalNamesOnLeaving) {
  DialNameDialog d(Ctx(dir.path()));
  Show(d);
  EXPECT_EQ(d.windowTitle(), "ダイヤル名称と信号名称の設定");
  EXPECT_EQ(d.listDial()->item(0)->text(), "ダイヤル１  ダイヤル １");
  EXPECT_EQ(d.listSignal()->item(12)->text(), "←　カーソル   ←　カーソル");
  EXPECT_EQ(d.textNewName()->text(), "ダイヤル １");
  EXPECT_EQ(d.newSigName()->text(), "Ｃｈ１");

  // Dial 2: Enter on the list, a name of 15 full-width characters, Enter.
  Press(d, Qt::Key_Down);
  Press(d, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), d.textNewName());
  // 15 full-width characters are 30 bytes in the file's encoding. Memory keeps 20 bytes, so 10
  // characters remain there, while the file gets all 15.
  d.textNewName()->setText("チューナーチューナーチューナー");
  Press(d, Qt::Key_Return);
  EXPECT_EQ(names.DialNames[2], "チューナーチューナー");
  FieldReader r = FieldReader::Open(dir.path(), "DIALNAME.DAT");
  // Skips the first record, dial 1, to reach the name of dial 2.
  r.Text();
  r.EndRecord();
  EXPECT_EQ(r.Text().value_or(""), "チューナーチューナーチューナー") << "the file holds all 30 bytes";
  EXPECT_EQ(d.listDial()->item(1)->text(), "ダイヤル２  チューナーチューナー");
  EXPECT_EQ(d.listDial()->currentRow(), 1);

  // Signal 37: 12 bytes stay whole, a 13th is cut; nothing on disk yet.
  Press(d, Qt::Key_Tab);  // the button
  Press(d, Qt::Key_Tab);  // the signal list
  EXPECT_EQ(QApplication::focusWidget(), d.listSignal());
  d.listSignal()->setCurrentRow(36);
  Press(d, Qt::Key_Return);
  // Five full-width characters are 10 bytes, "12" makes 12, and the X is the 13th.
  d.newSigName()->setText("録画／録音12X");
  Press(d, Qt::Key_Return);
  EXPECT_EQ(names.SigNames[36], "録画／録音12");
  EXPECT_EQ(d.listSignal()->item(36)->text(), "録画／録音     録画／録音12");
  EXPECT_FALSE(fs::exists(dir / "SigName.DAT"));
  // The editor's lists follow.
  Schedule s;
  s.Resize(1, 2);
  MacroTable m;
  SizeMacroTable(m, 1);
  // Built on the same names while the names dialog is still open, so it shows the new names from
  // memory before SigName.DAT exists.
  MacroEditContext mc(s, m, names, ui, dir.path());
  MacroEditDialog editor(mc);
  EXPECT_EQ(editor.listHard()->item(1)->text(), QString::fromStdString(names.DialNames[2]));
  EXPECT_EQ(editor.listSignal()->item(36)->text(), "録画／録音12");

  d.findChild<QPushButton*>("CoEnd")->click();
  EXPECT_FALSE(d.isVisible());
  DeviceNames read;
  ReadSigNames(dir.path(), read);
  EXPECT_EQ(read.SigNames[36], "録画／録音12");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DialNameTest, WithLircdRemoteAndKeyArePickedByKeyboardAndTheEditorShowsTheKey) {
  LircMap map;
  DialNameContext& ctx = Ctx(dir.path());
  ctx.lircMap = &map;
  // These callbacks supply the remotes and keys, so no daemon is needed; deck has two keys and
  // tuner one, which lets the length of the key list tell them apart.
  ctx.lircRemotes = [] { return std::vector<std::string>{"tuner", "deck"}; };
  ctx.lircKeys = [](const std::string& r) {
    return r == "deck" ? std::vector<std::string>{"KEY_RECORD", "KEY_STOP"}
                       : std::vector<std::string>{"KEY_1"};
  };
  ctx.lircRemoteOf = [&map](int dial) { return map.remote[dial]; };
  DialNameDialog d(ctx);
  Show(d);
  ASSERT_NE(d.listRemote(), nullptr);
  EXPECT_EQ(d.listRemote()->item(0)->text().toStdString(), kByDialName);
  // Row 0 stands for "by the dial's name", so two remotes make three rows, with tuner on row 1 and
  // deck on row 2.
  EXPECT_EQ(d.listRemote()->count(), 3);
  EXPECT_EQ(d.listKey()->count(), 1) << "no remote yet: only the signal's own name";

  // Dial 2, signal 3: deck and its second key, each written at once.
  Press(d, Qt::Key_Down);
  d.listSignal()->setCurrentRow(2);
  Press(d, Qt::Key_Tab, 6);
  ASSERT_EQ(QApplication::focusWidget(), d.listRemote());
  Press(d, Qt::Key_Down, 2);
  Press(d, Qt::Key_Return);
  EXPECT_EQ(map.remote[2], "deck");
  ASSERT_EQ(d.listKey()->count(), 3);
  Press(d, Qt::Key_Tab);
  Press(d, Qt::Key_Down, 2);
  Press(d, Qt::Key_Return);
  LircMap want;
  want.remote[2] = "deck";
  // Signal row 2 is signal 3, and key row 2 is the second of deck's keys because row 0 is the
  // signal's own name.
  want.key[{2, 3}] = "KEY_STOP";
  EXPECT_EQ(map, want);
  // The dialog is still open here: a choice is in the file at once, unlike a signal name.
  EXPECT_EQ(LoadLircMap(dir.path()), want);
  // Another dial shows its own entries; back on dial 2 the choice is selected again.
  d.listDial()->setCurrentRow(0);
  EXPECT_EQ(d.listRemote()->currentRow(), 0);
  d.listDial()->setCurrentRow(1);
  EXPECT_EQ(d.listRemote()->currentRow(), 2);
  EXPECT_EQ(d.listKey()->currentRow(), 2);
  // The first line gives the key back to the signal's name.
  d.listKey()->setFocus();
  Press(d, Qt::Key_Home);
  // Row 0 removes the entry from the map and its file instead of storing an empty key.
  Press(d, Qt::Key_Return);
  EXPECT_TRUE(LoadLircMap(dir.path()).key.empty());

  // The editor shows the key a step goes out as; recorder and channel steps show none.
  Schedule s;
  s.Resize(1, 2);
  MacroTable m;
  SizeMacroTable(m, 1);
  m.Step(0, kMacroStart, 0) = {2, 3, 500, 1000, ""};
  m.Step(0, kMacroStart, 1) = {1, 3, 500, 1000, ""};
  // The callback below answers an empty string for dial 1 whatever the signal. The plain step
  // before this one is marked as having no key, while the channel step gets no arrow at all.
  m.Step(0, kMacroStart, 2) = {1, kSigChOnes, 500, 1000, ""};
  MacroEditContext mc(s, m, names, ui, dir.path());
  mc.mappedKey = [](int dial, int signal) {
    return dial == 2 ? "deck KEY_" + std::to_string(signal) : std::string();
  };
  MacroEditDialog editor(mc);
  EXPECT_TRUE(editor.listMacro()->item(0)->text().endsWith("  ⇒ deck KEY_3"));
  EXPECT_TRUE(editor.listMacro()->item(1)->text().endsWith("  ⇒ （キーなし）"));
  EXPECT_FALSE(editor.listMacro()->item(2)->text().contains("⇒"));
}

TEST_F(DialNameTest, IdleCloseWritesTheSignalNamesAndFailedWritesAreTold) {
  {
    DialNameContext& ctx = Ctx(dir.path());
    ctx.idleMs = 100;
    DialNameDialog d(ctx);
    d.listSignal()->setCurrentRow(40);
    d.newSigName()->setText("主電源");
    // Called directly, as the dialog is not shown until exec; the name is then in memory, and the
    // idle close has to write it.
    d.SetSigName();
    EXPECT_EQ(d.exec(), QDialog::Rejected);
  }
  DeviceNames read;
  ReadSigNames(dir.path(), read);
  EXPECT_EQ(read.SigNames[40], "主電源");

  // A folder that cannot be written: the dial keeps its name, 戻る stays open.
  DialNameDialog d(Ctx(dir / "missing"));
  Show(d);
  const std::string before = names.DialNames[1];
  d.textNewName()->setText("新しい");
  d.SetDialName();
  // The file is written before the name is taken over, so after a failed write memory and disk
  // still agree.
  EXPECT_EQ(names.DialNames[1], before);
  d.End();
  // One box from SetDialName and one from End, each naming the file that could not be written.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_NE(ui.boxes[0].text.find("DIALNAME.DAT"), std::string::npos);
  EXPECT_NE(ui.boxes[1].text.find("SigName.DAT"), std::string::npos);
  EXPECT_TRUE(d.isVisible());
}

}  // namespace
}  // namespace zel
