// The recorder settings window driven like a user: options shown and stored, the buffer field,
// the manual start and stop with their refusals, idle close, failed saves, the folder chooser,
// and a Windows data folder written back unchanged.
#include "recording/hdr_set_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <QSpinBox>
#include <cmath>
#include <fstream>

#include "core/file_io.h"
#include "recording/level_meter_widget.h"
#include "recording/mci.h"
#include "core/text.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeUi;
using test::QtApp;
using test::TempDir;

// Drives the settings window through its own widgets, found by object name, and checks what
// reaches the data folder, the settings object and the recording state. The fixture owns all of
// these in one temporary folder and hands them to the window in a context, so a second window
// built later sees what the first one left behind. Recording counts as running while RecFileName
// is not empty, and several tests set or clear that name by hand to play another part of the
// program. Changes are saved on a tab change, on 戻る (Back) and on idle close, so the files are
// compared after one of these.
class CountingRecorder final : public Recorder {
 public:
  // The answer given to a start request; false plays a recorder that cannot start.
  bool ok = true;
  int starts = 0, stops = 0;
  // Counts before answering, so a refused start still shows as one call, while a start the window
  // turns down itself leaves the count at 0.
  bool StartRecording(int, int, int) override {
    ++starts;
    return ok;
  }
  void StopRecording() override { ++stops; }
};

class HdrSetDialogTest : public ::testing::Test {
 protected:
  // The application object has to exist before a widget is built, so QtApp() comes first. All
  // three folders point at the temporary one, so the folder tab has a real folder to show for
  // each.
  void SetUp() override {
    QtApp();
    settings.WavFolder = settings.Mp3Folder = settings.WmaFolder = dir.path().string();
  }
  // Builds a new context on each call, so idleMs, dir, levelWatch or liveLevels must be set on the
  // returned reference before the window is made from it. The clock stands at 2024-03-15 19:00:00,
  // which makes the expected file name 2024_0315_190000.WAV.
  HdrSetContext& Ctx() {
    ctx_ = std::make_unique<HdrSetContext>(settings, rec, recorder, ui, dir.path());
    ctx_->now = [] { return DTNum(20240315190000); };
    ctx_->history = [this](const std::string& t) { history.push_back(t); };
    return *ctx_;
  }
  // A function that returns a value cannot use ASSERT, so a wrong object name is reported by
  // EXPECT, with the name in the message, before the caller uses the pointer.
  template <class W>
  static W* Find(QWidget& d, const char* name) {
    W* w = d.findChild<W*>(name);
    EXPECT_TRUE(w) << name;
    return w;
  }
  // QAbstractButton covers radio, tick and push buttons alike. A disabled button ignores click(),
  // so tests of a refused start call the window's StartButton() instead.
  static void Click(QWidget& d, const char* name) { Find<QAbstractButton>(d, name)->click(); }
  static bool Checked(QWidget& d, const char* name) {
    return Find<QAbstractButton>(d, name)->isChecked();
  }
  // Decodes CP932 so that the expected texts can be written as plain literals. "(missing)" keeps
  // an absent file apart from an empty one.
  std::string File(const char* name) const {
    return FromCp932(ReadFileBytes(dir.path(), name).value_or("(missing)"));
  }

  // Members are destroyed in reverse order: the context, declared last, goes before the settings,
  // state and fakes it was built from, and the folder goes last.
  TempDir dir;
  RecorderSettings settings;
  RecState rec;
  CountingRecorder recorder;
  FakeUi ui;
  std::vector<std::string> history;
  std::unique_ptr<HdrSetContext> ctx_;
};

TEST_F(HdrSetDialogTest, ChoicesAreStoredAsTextsAndShownAgain) {
  {
    HdrSetDialog d(Ctx());
    d.show();
    EXPECT_EQ(d.windowTitle(), "ＨＤＤレコーダーの設定");
    QStringList tabs;
    // Five tabs without a level watch in the context; with one set, a sixth follows. The other
    // tests address tabs by this order, 2 being MP3 and 4 WAVE.
    for (int i = 0; i < d.tabs()->count(); ++i) tabs << d.tabs()->tabText(i);
    EXPECT_EQ(tabs.join(","), "手動録音,保存フォルダ,MP3,WMA,WAVE");
    // Defaults: no MP3 setting with 128Kbps preselected, WMA button 0, buffer 1 s, no conversion.
    EXPECT_TRUE(Checked(d, "OptMp3Nonea"));
    EXPECT_TRUE(Checked(d, "OptMp3Ratea1"));
    EXPECT_TRUE(Checked(d, "OptWmaRatea5")) << "128_44_2, the default option";
    EXPECT_TRUE(Checked(d, "OptFs44_0"));
    EXPECT_EQ(Find<QLineEdit>(d, "TextBuffer")->text(), "1");
    // Six sample rates, each in stereo and mono and in 16 and 8 bit: 6 * 2 * 2 = 24 lines.
    EXPECT_EQ(Find<QListWidget>(d, "ListFormat")->count(), 24);
    EXPECT_EQ(Find<QListWidget>(d, "ListForm")->item(8)->text(), "WAVE+WMAb");

    // MP3a: 96 kbit/s picked (the simple setting follows) and the psy tick.
    Click(d, "OptMp3Ratea3");
    EXPECT_TRUE(Checked(d, "OptMp3Easya"));
    Click(d, "CheckNoPsya");
    d.tabs()->setCurrentIndex(2);  // a tab change saves at once
    // The first line is MP3a, the second MP3b, still without a setting and so an empty text. A
    // two-digit rate has a blank after "Easy" where a three-digit one has none, compare "Easy-b
    // 160".
    EXPECT_EQ(File("MP3_Opt.DAT"), "\"Easy -b 96 -nopsy\"\r\n\"\"\r\n");
    // MP3b: typing into the text field chooses the detailed setting.
    auto* text = Find<QPlainTextEdit>(d, "TextMp3b");
    text->setFocus();
    QTest::keyClicks(text, " -b 192 ");
    EXPECT_TRUE(Checked(d, "OptMp3Detailb"));
    // WMAa: Ver9 simple at Stereo 44KHz 128Kbps; WMAb: Ver9 detailed with a typed text.
    Click(d, "OptWmaRatea5");
    Click(d, "OptWmaEnca1");
    Click(d, "OptWmaEncb2");
    // The leading blank and the line break are there to be removed: the file below holds the bare
    // "-a_setting 64_44_2", just as " -b 192 " is stored as "-b 192".
    Find<QPlainTextEdit>(d, "TextWmab")->setPlainText(" -a_setting 64_44_2\n");
    // WAVE: direct recording, shown, name rules.
    Click(d, "OptRecType1");
    Click(d, "CheckRecShow");
    Click(d, "OptOrder1");
    Click(d, "OptYear1");
    Click(d, "OptTime1");
    d.Back();
    EXPECT_FALSE(d.isVisible());
  }
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(File("MP3_Opt.DAT"), "\"Easy -b 96 -nopsy\"\r\n\"-b 192\"\r\n");
  // The same kind of option is reached in two ways: line one comes from rate button 5 under
  // encoder 1, which puts "-a_setting " before the tag 128_44_2, line two from the typed text
  // under encoder 2.
  EXPECT_EQ(File("WMA8_Opt.DAT"), "\"-a_setting 128_44_2\"\r\n\"-a_setting 64_44_2\"\r\n");
  EXPECT_EQ(File("WMA_Enc.DAT"), "1\r\n2\r\n");
  EXPECT_EQ(File("Recorder.DAT"), "1\r\n");
  EXPECT_EQ(File("RecShow.DAT"), "1\r\n");
  EXPECT_EQ(File("WaveName.DAT"), "\"Comment_Clock\"\r\n\"2\"\r\n\"hhmmss\"\r\n");
  // Recorder.DAT already holds 1 while the running settings still say 0. Copying the new method
  // into the settings here would switch it in the middle of a session.
  EXPECT_EQ(settings.RecType, 0) << "the method changes with the next start of zel";
  EXPECT_EQ(settings.Mp3OptA, "Easy -b 96 -nopsy") << "the rest takes effect at once";
  EXPECT_EQ(settings.WmaEncB, 2);

  // Opened again, the window shows the same choices.
  HdrSetDialog d(Ctx());
  d.show();
  EXPECT_TRUE(Checked(d, "OptMp3Easya"));
  EXPECT_TRUE(Checked(d, "OptMp3Ratea3"));
  EXPECT_TRUE(Checked(d, "CheckNoPsya"));
  EXPECT_TRUE(Checked(d, "OptMp3Detailb"));
  EXPECT_EQ(Find<QPlainTextEdit>(d, "TextMp3b")->toPlainText(), "-b 192");
  EXPECT_TRUE(Checked(d, "OptWmaRatea5"));
  EXPECT_TRUE(Checked(d, "OptWmaEnca1"));
  EXPECT_EQ(Find<QPlainTextEdit>(d, "TextWmaa")->toPlainText(), "") << "shown only for choice 2";
  EXPECT_EQ(Find<QPlainTextEdit>(d, "TextWmab")->toPlainText(), "-a_setting 64_44_2");
  // settings.RecType is still 0 at this point, so a window that showed the settings would tick the
  // other button and write the old method back on the next save.
  EXPECT_TRUE(Checked(d, "OptRecType1")) << "from the file, not the method in effect";
  EXPECT_TRUE(Checked(d, "OptOrder1"));
  EXPECT_TRUE(Checked(d, "OptYear1"));
  EXPECT_TRUE(Checked(d, "OptTime1"));
}

// Each row starts from "5" and presses its keys. 7 replaces the digit and stores 7000 ms, 0 turns
// into 1, a letter or a minus leaves the 5, and Backspace empties the field, which is stored as
// 1000.
TEST_F(HdrSetDialogTest, BufferFieldTakesOneDigitAndNeverZero) {
  settings.BufferMs = 5000;
  struct Case {
    std::vector<Qt::Key> keys;
    const char* field;
    const char* file;
  } cases[] = {
      {{Qt::Key_7}, "7", "7000\r\n"},
      {{Qt::Key_0}, "1", "1000\r\n"},
      {{Qt::Key_A, Qt::Key_Minus}, "5", "5000\r\n"},
      {{Qt::Key_Backspace}, "", "1000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - &cases[0]));
    HdrSetDialog d(Ctx());
    d.show();
    auto* buffer = Find<QLineEdit>(d, "TextBuffer");
    // A field on a page that is not shown cannot take the focus, so the WAVE tab comes to the
    // front first. The tab change also saves, so the starting value is set after it.
    d.tabs()->setCurrentIndex(4);
    buffer->setFocus();
    // The settings are shared by the rows and an earlier one may have changed them. Both the
    // setting and the field go back to five seconds, so that a refused key has a known value to
    // leave alone.
    settings.BufferMs = 5000;
    buffer->setText("5");
    for (Qt::Key k : c.keys) QTest::keyClick(buffer, k);
    EXPECT_EQ(buffer->text(), c.field);
    d.Back();
    EXPECT_EQ(File("Buffer.DAT"), c.file);
  }
}

TEST_F(HdrSetDialogTest, ManualStartStopAndRefusals) {
  struct Case {
    const char* name;
    bool recording, ok;
    const char* box;  // "" none
  } cases[] = {
      {"start", false, true, ""},
      {"already recording", true, true, "録音中のため録音開始は出来ません。"},
      {"recorder fails", false, false,
       "ハードディスクの容量不足、または録音モジュールの起動失敗により録音開始は出来ません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.boxes.clear();
    // The recorder, the boxes and the state outlive a row, so counts and boxes start from nothing
    // each time.
    recorder.starts = recorder.stops = 0;
    recorder.ok = c.ok;
    // A file name is all it takes for the window to see a running recording; an empty one means
    // none.
    rec.RecFileName = c.recording ? "ラジオ_2024_0315_180000.WAV" : "";
    HdrSetDialog d(Ctx());
    d.show();
    auto* start = Find<QPushButton>(d, "CoRecStart");
    auto* stop = Find<QPushButton>(d, "CoRecStop");
    EXPECT_EQ(start->isEnabled(), !c.recording);
    EXPECT_EQ(stop->isEnabled(), c.recording);
    Find<QListWidget>(d, "ListForm")->setCurrentRow(2);
    // Called directly because the button is disabled in the row that already records, and a click
    // would never reach the refusal being tested.
    d.StartButton();
    if (*c.box) {
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0].title, "注意！");
      EXPECT_EQ(ui.boxes[0].text, c.box);
    } else {
      EXPECT_TRUE(ui.boxes.empty());
    }
    // After a failed start the state must be idle again. A file name left behind would keep the
    // start button disabled with nothing to stop.
    if (!c.ok) {
      EXPECT_FALSE(rec.Recording());
      EXPECT_TRUE(start->isEnabled());
      EXPECT_FALSE(stop->isEnabled());
      continue;
    }
    // The running recording keeps its name and the recorder is not asked at all; a second start
    // would otherwise overwrite the name of the file being written.
    if (c.recording) {
      EXPECT_EQ(rec.RecFileName, "ラジオ_2024_0315_180000.WAV");
      EXPECT_EQ(recorder.starts, 0);
      continue;
    }
    EXPECT_EQ(rec.RecFileName, "2024_0315_190000.WAV");
    EXPECT_EQ(rec.RecOutputForm, "WAVE+MP3a");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    // Closing the window leaves the recording running; opened again, it can be stopped.
    d.Back();
    EXPECT_TRUE(rec.Recording());
    EXPECT_EQ(recorder.stops, 0);
    // One line each for format 0, output form 2 (WAVE+MP3a, the row selected above), conversion 0,
    // and the two ticks, both off.
    EXPECT_EQ(File("ManuRec.DAT"), "0\r\n2\r\n0\r\n0\r\n0\r\n");
    HdrSetDialog again(Ctx());
    again.show();
    EXPECT_EQ(Find<QListWidget>(again, "ListForm")->currentRow(), 2) << "ManuRec.DAT read";
    EXPECT_FALSE(Find<QPushButton>(again, "CoRecStart")->isEnabled());
    again.StopButton();
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_FALSE(rec.Recording());
    EXPECT_TRUE(Find<QPushButton>(again, "CoRecStart")->isEnabled());
    // With nothing running, the second press must not reach the recorder, so the count stays at 1.
    again.StopButton();
    EXPECT_EQ(recorder.stops, 1) << "nothing runs: nothing happens";
  }
}

TEST_F(HdrSetDialogTest, LoudnessNormalisationIsChosenBesideTheTickAndKeptInAFileOfOurs) {
  {
    HdrSetDialog d(Ctx());
    d.show();
    auto* method = Find<QComboBox>(d, "ComboGainMethod");
    auto* target = Find<QSpinBox>(d, "SpinLoudnessTarget");
    EXPECT_FALSE(method->isEnabled()) << "only with the tick";
    EXPECT_EQ(target->value(), -16);
    // The controls open in steps: the tick enables the method, and the loudness method enables the
    // target. Setting them in this order is what a user could do.
    Click(d, "CheckGain");
    EXPECT_TRUE(method->isEnabled());
    EXPECT_FALSE(target->isEnabled()) << "the peak has no target";
    method->setCurrentIndex(1);
    EXPECT_TRUE(target->isEnabled());
    target->setValue(-20);
    d.StartButton();
    // The option is made from the controls as they stand at the start: "R" followed by the target,
    // so -20 gives "R-20". The peak method gives "1".
    EXPECT_EQ(rec.GainOpt, "R-20");
    d.StopButton();
    d.Back();
  }
  // ManuRec.DAT keeps its five lines and stores just the tick, as the last 1. The method and
  // target go to the second file, so a reader of the five lines meets nothing new.
  EXPECT_EQ(File("ManuRec.DAT"), "0\r\n0\r\n0\r\n0\r\n1\r\n");
  EXPECT_EQ(File("ManuRecGain.txt"), "normalise=loudness\ntarget_lufs=-20\n");
  HdrSetDialog again(Ctx());
  again.show();
  EXPECT_TRUE(Checked(again, "CheckGain"));
  EXPECT_EQ(Find<QComboBox>(again, "ComboGainMethod")->currentIndex(), 1);
  EXPECT_EQ(Find<QSpinBox>(again, "SpinLoudnessTarget")->value(), -20);
  // The peak again: the Part's "1".
  Find<QComboBox>(again, "ComboGainMethod")->setCurrentIndex(0);
  again.StartButton();
  EXPECT_EQ(rec.GainOpt, "1");
  again.StopButton();
}

TEST_F(HdrSetDialogTest, RecordingEndedElsewhereFreesTheStartButton) {
  HdrSetDialog d(Ctx());
  d.show();
  d.StartButton();
  ASSERT_TRUE(rec.Recording());
  // Clearing a plain string sends the window no signal, so it has to look at the state itself
  // while events run. QTRY_VERIFY keeps the event loop going until the button changes or the wait
  // runs out.
  rec.RecFileName.clear();  // the free-space watch, say
  QTRY_VERIFY(Find<QPushButton>(d, "CoRecStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(d, "CoRecStop")->isEnabled());
}

TEST_F(HdrSetDialogTest, IdleCloseSavesAndTheRecordingRunsOn) {
  HdrSetContext& ctx = Ctx();
  ctx.idleMs = 150;
  HdrSetDialog d(ctx);
  // exec() blocks until the window closes, so the presses are queued to run inside its event loop,
  // before the 150 ms of idle time are over.
  test::Later([&] {
    d.StartButton();
    Click(d, "OptMp3Ratea0");
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_TRUE(rec.Recording());
  // The rate clicked just before the idle close is in the file: button 0 is 160 kbit/s, and
  // picking it also chose the simple setting.
  EXPECT_EQ(File("MP3_Opt.DAT"), "\"Easy-b 160\"\r\n\"\"\r\n");
  EXPECT_TRUE(fs::exists(dir.path() / "ManuRec.DAT"));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(HdrSetDialogTest, FailedSaveIsToldOrNotedAndIdleCloseClosesAnyway) {
  // The data folder goes away: nothing can be written.
  TempDir gone;
  // The window gets a folder inside the temporary one, so it can be removed under the open window
  // while the fixture's own folder stays.
  fs::path folder = gone.path() / "data";
  fs::create_directories(folder);
  HdrSetContext& ctx = Ctx();
  ctx.dir = folder;
  ctx.idleMs = 300;
  HdrSetDialog d(ctx);
  d.show();
  fs::remove_all(folder);
  // The user is present for this save, so the failure is told in a box that names the file, and
  // the window stays open so the choices are not lost.
  d.Back();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_NE(ui.boxes[0].text.find("FilePath.DAT："), std::string::npos) << ui.boxes[0].text;
  EXPECT_TRUE(d.isVisible()) << "戻る stays after a failed save";
  // Idle: closes anyway; the failure goes into the history, no box.
  d.hide();
  // exec() shows the hidden window again and the 300 ms run out. No one is there to answer a box,
  // so the count stays at 1 and the failure becomes one history line with the reason and the file.
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(ui.boxes.size(), 1u);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_NE(history[0].find("フォルダがありません"), std::string::npos) << history[0];
  EXPECT_NE(history[0].find("FilePath.DAT"), std::string::npos) << history[0];
}

TEST_F(HdrSetDialogTest, KeysQuitOutsideTextFieldsAndTypeInsideThem) {
  HdrSetDialog d(Ctx());
  d.show();
  // Focus changes reach widgets just in the active window, and the checks below depend on them, so
  // the test stops here if activation fails.
  QApplication::setActiveWindow(&d);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  d.tabs()->setCurrentIndex(2);
  auto* text = Find<QPlainTextEdit>(d, "TextMp3a");
  text->setFocus();
  // The q is chosen on purpose: outside a text field that key closes the window, here it must end
  // up in the text.
  QTest::keyClicks(text, "-q");
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(text->toPlainText(), "-q");
  EXPECT_TRUE(Checked(d, "OptMp3Detaila"));
  // Focus on a rate chooses the simple setting; passing by with Tab does not.
  Find<QRadioButton>(d, "OptMp3Ratea4")->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(Checked(d, "OptMp3Detaila"));
  // The focus goes back to the text first, because setting it on the button that already has it
  // would send no new focus event and the mouse reason would not be seen.
  text->setFocus();
  Find<QRadioButton>(d, "OptMp3Ratea4")->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(Checked(d, "OptMp3Easya"));
  QTest::keyClick(Find<QRadioButton>(d, "OptMp3Ratea4"), Qt::Key_Q);
  EXPECT_FALSE(d.isVisible());
  // Thirteen characters are the first line without its LF: two quotes, the ten of "Easy-b 128" and
  // the CR. The rate is still the default 128, although button 4 had the focus.
  EXPECT_EQ(File("MP3_Opt.DAT").substr(0, 13), "\"Easy-b 128\"\r") << "a focus alone picks no rate";
}

TEST_F(HdrSetDialogTest, FolderChosenWithTheKeyboard) {
  fs::create_directories(dir.path() / "rec" / "sub");
  settings.WavFolder = (dir.path() / "rec").string();
  settings.Mp3Folder = "D:\\MP3";  // from another machine: shown as the data folder, kept as it is
  HdrSetDialog d(Ctx());
  d.show();
  QApplication::setActiveWindow(&d);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  d.tabs()->setCurrentIndex(1);
  auto* label = Find<QLabel>(d, "LaFolderWAVE");
  EXPECT_EQ(label->text().toStdString(), settings.WavFolder);
  // A folder that does not exist here is shown as the data folder, but the setting itself must
  // survive; the check of FilePath.DAT below still expects D:\MP3.
  EXPECT_EQ(Find<QLabel>(d, "LaFolderMP3")->text().toStdString(), dir.path().string());
  auto* tree = Find<QTreeView>(d, "TreeFolderWAVE");
  auto* model = static_cast<QFileSystemModel*>(tree->model());
  const QModelIndex recIndex = model->index(QString::fromStdString(settings.WavFolder));
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Right);  // open the folder
  // QFileSystemModel reads folders in the background. Pressing Down before "sub" has arrived would
  // leave the selection where it is.
  QTRY_VERIFY(model->rowCount(recIndex) == 1);
  QTest::keyClick(tree, Qt::Key_Down);
  EXPECT_EQ(label->text().toStdString(), (dir.path() / "rec" / "sub").string());
  d.Back();
  // The lines stand in the order WAVE, MP3, WMA. Just the first follows the tree; the other two
  // are written as they were.
  EXPECT_EQ(File("FilePath.DAT"), "\"" + (dir.path() / "rec" / "sub").string() +
                                      "\"\r\n\"D:\\MP3\"\r\n\"" + dir.path().string() + "\"\r\n");
}

TEST_F(HdrSetDialogTest, DriveNotReadyIsToldAndTheFolderStays) {
  HdrSetDialog d(Ctx());
  d.show();
  auto* drive = Find<QComboBox>(d, "ComboDriveWAVE");
  const int before = drive->currentIndex();
  drive->addItem("/media/zel-no-such-card", "/media/zel-no-such-card");
  // The added path does not exist, so selecting it plays a removable drive without a medium. The
  // box must appear, and both the selection and the folder label must be back at their old values.
  drive->setCurrentIndex(drive->count() - 1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, "エラー発生");
  EXPECT_EQ(ui.boxes[0].text,
            "ドライブが準備されていません。\rリムーバブルドライブの場合はメディアを入れて下さい。");
  EXPECT_EQ(drive->currentIndex(), before);
  EXPECT_EQ(Find<QLabel>(d, "LaFolderWAVE")->text().toStdString(), dir.path().string());
}

// Recorder files as the Windows program writes them (CP932, CRLF): opened and left with 戻る,
// every one is written back byte for byte.
TEST_F(HdrSetDialogTest, WindowsDataFolderIsWrittenBackUnchanged) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"FilePath.DAT", "\"C:\\Program Files\\Zel\\録音\"\r\n\"D:\\MP3\"\r\n\"D:\\WMA\"\r\n"},
      {"MP3_Opt.DAT", "\"Easy -b 96 -nopsy\"\r\n\"-b 256 -q 0\"\r\n"},
      {"WMA8_Opt.DAT", "\"-a_setting 32_22_2\"\r\n\"-a_codec WMA9STD -a_mode 2\"\r\n"},
      {"WMA_Enc.DAT", "1\r\n2\r\n"},
      {"Buffer.DAT", "3000\r\n"},
      {"Recorder.DAT", "1\r\n"},
      {"RecShow.DAT", "1\r\n"},
      {"WaveName.DAT", "\"Comment_Clock\"\r\n\"2\"\r\n\"hhmm\"\r\n"},
      {"ManuRec.DAT", "13\r\n6\r\n3\r\n1\r\n0\r\n"},
  };
  // Written as raw CP932, including a Japanese folder name, so a wrong encoding on either reading
  // or writing would change the bytes.
  for (const auto& [name, text] : files)
    ASSERT_TRUE(WriteFileAtomic(dir.path(), name, ToCp932(text)));
  // The settings have to be read from the files before the window opens; otherwise it would show
  // the fixture's values and save those over them.
  LoadRecorderSettings(dir.path(), settings);
  {
    HdrSetDialog d(Ctx());
    d.show();
    // Every tab visited: each change saves.
    for (int i = 0; i < d.tabs()->count(); ++i) d.tabs()->setCurrentIndex(i);
    d.Back();
  }
  EXPECT_TRUE(ui.boxes.empty());
  // Compares the bytes themselves rather than the decoded text, so a changed line end or encoding
  // is noticed too.
  for (const auto& [name, text] : files)
    EXPECT_EQ(ReadFileBytes(dir.path(), name).value_or(""), ToCp932(text)) << name;
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The tab of the silence watch: shown from the settings, stored in their file of ours.
TEST_F(HdrSetDialogTest, LevelWatchTabStoresItsSettings) {
  LevelWatchSettings lw;
  HdrSetContext& c = Ctx();
  // Setting this pointer is what adds the sixth tab. The settings are declared before the window
  // and so outlive it.
  c.levelWatch = &lw;
  HdrSetDialog d(c);
  d.show();
  ASSERT_EQ(d.tabs()->count(), 6);
  EXPECT_EQ(d.tabs()->tabText(5), "音量監視");
  EXPECT_EQ(Find<QSpinBox>(d, "TeSilenceStart")->value(), 60);
  EXPECT_EQ(Find<QSpinBox>(d, "TeSilenceLevel")->value(), -60);
  EXPECT_TRUE(Checked(d, "ChkSilenceRetry"));
  Find<QSpinBox>(d, "TeSilenceStart")->setValue(90);
  Find<QSpinBox>(d, "TeSilenceStretch")->setValue(12);
  Find<QSpinBox>(d, "TeSilenceLevel")->setValue(-50);
  Click(d, "ChkSilenceNotice");
  d.Back();
  // Leaving the window writes the values to the settings object as well as to the file, so a watch
  // that reads the object needs no restart.
  EXPECT_EQ(lw.startSeconds, 90);
  EXPECT_FALSE(lw.notice);
  // All six values are written, including the retry and the clip limit, which this test never
  // touched.
  EXPECT_EQ(File(kLevelWatchFile),
            "threshold_dbfs=-50\nstart_seconds=90\nstretch_minutes=12\nretry=1\nnotice=0\n"
            "clip_percent=0.1\n");
}

// A tone recorded from the ALSA file plugin (left -20 dBFS, right -40 dBFS): the meter under
// the tabs shows it per channel while the recording runs, and goes when it ends.
TEST_F(HdrSetDialogTest, MeterShowsTheLevelsOfATonePlaying) {
  ::setenv("XDG_CONFIG_HOME", ZEL_ALSA_HOME, 1);
  {
    // Thirty seconds of sound, longer than the ten-second wait below, so the tone does not end
    // while the meter is still being awaited.
    std::ofstream out(ZEL_ALSA_INFILE, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 48000 * 30; ++i)
      for (double db : {-20.0, -40.0}) {
        // -20 dBFS is 32768 * 10^(-20/20), about 3277, and -40 dBFS about 328. At 48000 Hz a 1000
        // Hz sine has 48 samples per period, so one falls exactly on the crest and the peak
        // reading is not short.
        const auto v = static_cast<int16_t>(
            std::lround(32768 * std::pow(10, db / 20) * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        out.write(reinterpret_cast<const char*>(&v), 2);
      }
  }
  CaptureMci mci("zeltest", dir.path());
  mci.SetRecordPath((dir.path() / "tone.wav").string());
  ASSERT_EQ(mci.Send("open new type waveaudio alias wfile"), 0) << mci.ErrorText(1);
  // The numbers have to agree with each other: 2 channels * 2 bytes = 4 per frame, and 48000 * 4 =
  // 192000 bytes a second.
  ASSERT_EQ(mci.Send("set wfile samplespersec 48000 bitspersample 16 channels 2 alignment 4 "
                     "bytespersec 192000"), 0);
  HdrSetContext& c = Ctx();
  c.liveLevels = [&mci] { return mci.Live(); };
  HdrSetDialog d(c);
  d.show();
  LevelMeterWidget* meter = d.meter();
  ASSERT_TRUE(meter);
  EXPECT_FALSE(meter->isVisible());  // nothing records
  ASSERT_EQ(mci.Send("record wfile"), 0) << mci.ErrorText(6);
  // The record command went straight to the capture, past the recorder, so the test sets the name
  // that marks a recording as running.
  rec.RecFileName = "tone.WAV";
  QTRY_VERIFY_WITH_TIMEOUT(meter->isVisible() && std::fabs(meter->peakDb(0) + 20) < 0.1, 10000);
  EXPECT_EQ(meter->channels(), 2);
  // The RMS of a sine lies 3.01 dB below its peak, hence about -23 for the left channel and -43
  // for the right.
  EXPECT_NEAR(meter->rmsDb(0), -23.0, 0.1);
  EXPECT_NEAR(meter->peakDb(1), -40, 0.1);
  EXPECT_NEAR(meter->rmsDb(1), -43.0, 0.1);
  EXPECT_GE(meter->holdDb(0), meter->peakDb(0));
  mci.Send("stop wfile");
  mci.Send("close wfile");
  rec.RecFileName.clear();
  QTRY_VERIFY_WITH_TIMEOUT(!meter->isVisible(), 5000);
}

}  // namespace
}  // namespace zel
