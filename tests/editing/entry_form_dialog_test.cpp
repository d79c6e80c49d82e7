// The entry form dialogs, driven by keys and clicks (offscreen), with an injected clock.
#include "editing/entry_form_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/data_files.h"
#include "editing/fixed_phrases_dialog.h"
#include "support/fakes.h"
#include "support/qt_app.h"
#include "ui/qt_ui.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using test::Later;
using test::QtApp;

// Opens one form at a time on a schedule of two systems with five slots each, system 1 selected.
// Keys go to whichever widget has the focus, as they would for a user, message boxes are collected
// in ui_, and files go to a temporary directory.
class EntryDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApp();
    sched_.Resize(2, 5);
    sched_.SelSys = 1;
  }
  void TearDown() override {
    // The form works on the schedule, clock and message box held by this fixture, so it has to go
    // while they still exist.
    dlg_.reset();
  }

  // Replaces the form opened before, so widget pointers taken from that one are dead afterwards.
  // The window must be active, or there would be no focus widget for Key to send to. An editSlot
  // of 0 goes with a new entry; the edit form is given the slot it changes.
  EntryFormDialog& Open(FormKind kind, int editSlot = 0) {
    dlg_ = std::make_unique<EntryFormDialog>(kind, ctx_, fixed_, editSlot);
    dlg_->show();
    QApplication::setActiveWindow(dlg_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    return *dlg_;
  }
  // The name must exist in the open form: a wrong one is recorded as a failure and null is
  // returned.
  template <class W = QLineEdit>
  W* Get(const char* name) {
    W* w = dlg_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QWidget* Focus() { return QApplication::focusWidget(); }
  std::string FocusName() { return Focus() ? Focus()->objectName().toStdString() : "<none>"; }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(Focus(), k, m); }
  // Moves the focus first, as a user would, so whatever the form does when a field is left or
  // entered happens too. Calling setText on a field skips that.
  void Type(const char* name, const char* keys) {
    QWidget* w = Get<QWidget>(name);
    w->setFocus();
    QTest::keyClicks(w, keys);
  }
  // Clicks near the top left corner instead of the centre, which for a frame is where its caption
  // sits.
  void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4)); }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& b : ui_.boxes) out.push_back(b.text);
    return out;
  }

  test::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();  // before ctx_, which takes a copy
  PgmSaver saver_;
  Schedule sched_;
  test::FakeClock clock_{20240305100000};  // Tuesday 5 March 2024
  NowReader now_{clock_};
  test::FakeUi ui_;
  Fixed fixed_;
  // Rows reported by the form count from 0: registering slot 1 gives 0 and slot 2 gives 1.
  std::vector<int> shown_;
  EditContext ctx_{sched_, now_, ui_, dir_, saver_, [this](int row) { shown_.push_back(row); }, {}};
  std::unique_ptr<EntryFormDialog> dlg_;
};

TEST_F(EntryDialog, FieldsOfEachForm) {
  Open(FormKind::Nw);
  // The day-only form has neither a month nor seconds, so its Tab order is shorter than that of
  // the other forms.
  EXPECT_EQ(dlg_->findChild<QWidget*>("TeStartMonth"), nullptr);
  EXPECT_EQ(dlg_->findChild<QWidget*>("TeStartSec"), nullptr);
  EXPECT_EQ(FocusName(), "TeStartDay");
  EXPECT_EQ(dlg_->windowTitle(), "日付を入力して下さい。入力省略は今日の日付");
  EXPECT_EQ(Get("TeCh")->text(), "000");
  EXPECT_EQ(Get("TeCount")->text(), "00");
  EXPECT_EQ(Get<QLabel>("LaSysName")->text(), "システム１");
  Open(FormKind::Nen);
  EXPECT_EQ(FocusName(), "TeStartMonth");
  EXPECT_NE(dlg_->findChild<QWidget*>("TeEndSec"), nullptr);
}

TEST_F(EntryDialog, TabThroughTheFormFillsDefaultsAndShowsPrompts) {
  Open(FormKind::Nen);
  std::vector<std::string> order;
  std::vector<std::string> titles;
  // Name and title are read before Tab is pressed, so titles[i] is the prompt of order[i]. After
  // 22 stops the focus is on CoCancel, and one more Tab wraps round to the month.
  for (int i = 0; i < 22; ++i) {
    order.push_back(FocusName());
    titles.push_back(dlg_->windowTitle().toStdString());
    if (FocusName() == "TeStartDay") {
      EXPECT_EQ(Get("TeStartMonth")->text(), "00") << "no default inside the date fields";
    }
    // Leaving the date fields fills in today, 0305, and ticks its weekday. Box n is weekday n
    // counted from Sunday as 1, so Tuesday is box 3.
    if (FocusName() == "TeStartHour") {
      EXPECT_EQ(Get("TeStartMonth")->text() + Get("TeStartDay")->text(), "0305");
      EXPECT_TRUE(Get<QCheckBox>("WeekCheck3")->isChecked()) << "Tuesday";
    }
    Key(Qt::Key_Tab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "TeStartMonth", "TeStartDay", "TeStartHour", "TeStartMin", "TeStartSec",
                       "TeEndHour", "TeEndMin", "TeEndSec", "TeCh", "TeCount", "WeekCheck1",
                       "WeekCheck2", "WeekCheck3", "WeekCheck4", "WeekCheck5", "WeekCheck6",
                       "WeekCheck7", "TeComment", "CoShiftDec", "CoSiftInc", "CoInsFixedShape",
                       "CoEnd"}));
  EXPECT_EQ(titles[2], "００～２３を入力して下さい。");
  EXPECT_EQ(titles[8], "０００～９９９を入力して下さい。");
  EXPECT_EQ(titles[9], "００～９９を入力して下さい。『Ｅ』はエンドレス");
  EXPECT_EQ(titles[10], "スペースキーで設定／解除できます。省略は開始日の曜日");
  EXPECT_EQ(titles[17], "コメントを入力して下さい。");
  EXPECT_EQ(titles[19], "開始日と曜日を翌日（深夜）に移動します。");
  EXPECT_EQ(titles[21], "入力した内容を登録します。");
  EXPECT_EQ(FocusName(), "CoCancel");
  EXPECT_EQ(dlg_->windowTitle(), "入力した内容をキャンセルします。");
  Key(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "TeStartMonth");

  // From the date fields straight into the weekday boxes: the date is filled, no weekday yet.
  Open(FormKind::Nen);
  Get<QCheckBox>("WeekCheck1")->setFocus();
  EXPECT_EQ(Get("TeStartMonth")->text() + Get("TeStartDay")->text(), "0305");
  for (int n = 1; n <= 7; ++n)
    EXPECT_FALSE(Get<QCheckBox>(("WeekCheck" + std::to_string(n)).c_str())->isChecked());
  // The weekday default waits until the focus leaves the boxes; a user who is still among them may
  // be about to tick one.
  Get<QPlainTextEdit>("TeComment")->setFocus();
  EXPECT_TRUE(Get<QCheckBox>("WeekCheck3")->isChecked());
}

TEST_F(EntryDialog, DigitAndCountEntry) {
  Open(FormKind::Nen);
  QLineEdit* hour = Get("TeStartHour");
  hour->setFocus();
  std::vector<std::string> seen;
  // Digits push in from the right and the width stays at two: 00, then 01, 12, and 23 once the 1
  // has dropped out.
  for (Qt::Key k : {Qt::Key_1, Qt::Key_2, Qt::Key_3}) {
    QTest::keyClick(hour, k);
    seen.push_back(hour->text().toStdString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"01", "12", "23"}));
  Type("TeCh", "5");
  EXPECT_EQ(Get("TeCh")->text(), "005");
  QTest::keyClick(Get("TeCh"), Qt::Key_A);
  EXPECT_EQ(Get("TeCh")->text(), "005");

  QLineEdit* count = Get("TeCount");
  count->setFocus();
  count->setCursorPosition(0);
  QTest::keyClick(count, Qt::Key_4);  // acts at the end whatever the caret
  EXPECT_EQ(count->text(), "04");
  QTest::keyClick(count, Qt::Key_E);
  EXPECT_EQ(count->text(), "EL");
  // EL is replaced as a whole: a digit starts again from 00, giving 07, and Backspace below leaves
  // a single 0, not an E. L by itself does nothing.
  QTest::keyClick(count, Qt::Key_7, Qt::KeypadModifier);
  EXPECT_EQ(count->text(), "07");
  QTest::keyClick(count, Qt::Key_E);
  QTest::keyClick(count, Qt::Key_Backspace);
  EXPECT_EQ(count->text(), "0");
  QTest::keyClick(count, Qt::Key_L);
  EXPECT_EQ(count->text(), "0");
}

TEST_F(EntryDialog, ValidationLeavesTheFocusOnTheLastFailingField) {
  // Row two has two bad fields, and the focus ends on the start hour although the end minute is
  // wrong as well; there is still only one message box. In the month 13 row the month wins over
  // day 40. 2100 divides by 100 but not by 400, so it has no 29 February.
  struct Case {
    const char* what;
    DTNum today;
    std::vector<std::pair<const char*, const char*>> set;
    const char* focus;
  } cases[] = {
      {"count 00", 20240305100000, {{"TeCount", "00"}}, "TeCount"},
      {"start hour 24 and end minute 60", 20240305100000,
       {{"TeStartHour", "24"}, {"TeEndMin", "60"}}, "TeStartHour"},
      {"end second 60", 20240305100000, {{"TeEndSec", "60"}}, "TeEndSec"},
      {"month 13", 20240305100000, {{"TeStartMonth", "13"}, {"TeStartDay", "40"}}, "TeStartMonth"},
      {"31 April", 20240305100000, {{"TeStartMonth", "04"}, {"TeStartDay", "31"}}, "TeStartDay"},
      {"29 February 2100", 21000105100000, {{"TeStartMonth", "02"}, {"TeStartDay", "29"}}, "TeStartDay"},
  };
  int tick = 0;
  for (const auto& c : cases) {
    clock_.Set(c.today + ++tick);  // a new second, so RefreshNow reads the date again
    ui_.boxes.clear();
    Open(FormKind::Nen);
    // A new form starts with count 00, which is an error in itself. It is set to 01 before the
    // row's own values so that the first row can put 00 back.
    Get("TeCount")->setText("01");
    for (const auto& [name, text] : c.set) Get(name)->setText(text);
    // T registers from a button; in the comment box it would simply be typed.
    Get<QPushButton>("CoEnd")->setFocus();
    Key(Qt::Key_T);
    EXPECT_TRUE(dlg_->isVisible()) << c.what;
    EXPECT_EQ(FocusName(), c.focus) << c.what;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"設定に誤りがあります！"}) << c.what;
    EXPECT_EQ(ui_.boxes[0].title, "注意！");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "PGM1.DAT")) << c.what;
  }
}

TEST_F(EntryDialog, LeapDayRegistersIn2000) {
  // 2000 divides by 400 and so is a leap year, unlike 2100 in the validation test. Today is in
  // January, so 29 February still lies ahead in the same year.
  clock_.Set(20000105100000);
  Open(FormKind::Nen);
  Get("TeStartMonth")->setText("02");
  Get("TeStartDay")->setText("29");
  Get("TeCount")->setText("01");
  Type("TeStartHour", "21");
  Key(Qt::Key_T);
  ASSERT_TRUE(dlg_->registered());
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(sched_.at(1, 1).PgmStart, 20000229210000);
  // PgmWeek uses the same numbers as the boxes, 1 for Sunday to 7 for Saturday. The test ticks no
  // box; the weekday comes from the start date.
  EXPECT_EQ(sched_.at(1, 1).PgmWeek[3], 1) << "29 February 2000 was a Tuesday";
}

TEST_F(EntryDialog, DayOnlyFormRegistersFromTheKeyboard) {
  // Today is 5 March. Day 04 has passed, so it means 4 April, and an end of 01:00 before the 23:30
  // start falls on the 5th. Equal start and end times mean a full 24 hours. Day 00 counts as left
  // empty and becomes today. EL is stored as a count of 100.
  struct Case {
    const char* what;
    const char *day, *sh, *sm, *eh, *em, *count;
    DTNum start, end;
    int16_t pgmCount;
  } cases[] = {
      {"next month, past midnight", "04", "23", "30", "01", "00", "EL", 20240404233000,
       20240405010000, 100},
      {"today, 24 hours", "05", "12", "00", "12", "00", "03", 20240305120000, 20240306120000, 3},
      {"empty day is today", "00", "11", "00", "11", "30", "01", 20240305110000, 20240305113000, 1},
  };
  for (const auto& c : cases) {
    // Emptying the schedule lets each row register into slot 1, where the checks look.
    sched_.Resize(2, 5);
    sched_.SelSys = 1;
    shown_.clear();
    Open(FormKind::Nw);
    Type("TeStartDay", c.day);
    Key(Qt::Key_Tab);
    QTest::keyClicks(Focus(), c.sh);
    Key(Qt::Key_Tab);
    QTest::keyClicks(Focus(), c.sm);
    Key(Qt::Key_Tab);
    QTest::keyClicks(Focus(), c.eh);
    Key(Qt::Key_Tab);
    QTest::keyClicks(Focus(), c.em);
    Key(Qt::Key_Tab);
    // The second Tab steps over the channel field, which keeps its 000.
    Key(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "TeCount");
    if (std::string(c.count) == "EL")
      Key(Qt::Key_E);
    else
      QTest::keyClicks(Focus(), c.count);
    // The count field takes digits and E, so T is free to register the form from here.
    Key(Qt::Key_T);
    EXPECT_TRUE(dlg_->registered()) << c.what << " " << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
    EXPECT_EQ(sched_.at(1, 1).PgmStart, c.start) << c.what;
    EXPECT_EQ(sched_.at(1, 1).PgmEnd, c.end) << c.what;
    EXPECT_EQ(sched_.at(1, 1).PgmCount, c.pgmCount) << c.what;
    EXPECT_EQ(shown_, std::vector<int>{0});
  }
}

TEST_F(EntryDialog, DateFunctionAnswers) {
  // %today$ and %nextweek$ bring up a question: No keeps the form open with nothing stored, Yes
  // stores the entry. %tomorrow$ shows a plain message and is stored without asking, so no answer
  // is queued for it.
  struct Case {
    const char* comment;
    std::optional<bool> answer;
    bool stored;
  } cases[] = {
      {"番組 %today$", false, false},
      {"番組 %nextweek$", true, true},
      {"番組 %tomorrow$", std::nullopt, true},
  };
  for (const auto& c : cases) {
    sched_.Resize(2, 5);
    sched_.SelSys = 1;
    ui_.boxes.clear();
    if (c.answer) ui_.answers.push_back(*c.answer);
    Open(FormKind::Nen);
    Get("TeCount")->setText("01");
    Get<QPlainTextEdit>("TeComment")->setPlainText(c.comment);
    Get<QPushButton>("CoEnd")->click();
    EXPECT_EQ(dlg_->isVisible(), !c.stored) << c.comment;
    EXPECT_EQ(sched_.IsEmpty(1, 1), !c.stored) << c.comment;
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].question, c.answer.has_value());
  }
}

TEST_F(EntryDialog, RealQuestionBoxAnswersToNAndY) {
  QtUi qtUi;
  // Uses the real message box in place of the fake one; the two empty callbacks do without row
  // reports.
  EditContext ctx{sched_, now_, qtUi, dir_, saver_, {}, {}};
  EntryFormDialog d(FormKind::Nen, ctx, fixed_);
  d.findChild<QLineEdit*>("TeCount")->setText("01");
  d.findChild<QPlainTextEdit*>("TeComment")->setPlainText("%today$");
  std::vector<std::string> texts;
  auto answer = [&](Qt::Key k) {
    // k is copied because the parameter is gone by the time the callback fires, while texts
    // outlives the event loop and can be held by reference.
    Later([&, k] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      texts.push_back(box->text().toStdString());
      QTest::keyClick(box, k);
    });
  };
  // Decide blocks inside the message box, so the key that answers it has to be queued before the
  // call. Both rounds run within the exec loop below, the second 50 ms later, once No has closed
  // the first box.
  Later([&] {
    answer(Qt::Key_N);
    d.Decide();
  });
  Later([&] {
    EXPECT_TRUE(d.isVisible()) << "No keeps the form open";
    answer(Qt::Key_Y);
    d.Decide();
  }, 50);
  d.exec();
  EXPECT_TRUE(d.registered());
  EXPECT_EQ(texts, (std::vector<std::string>(2, "この予約には日付関数が含まれています。\n開始日のシフトを行いましたか？")));
}

TEST_F(EntryDialog, CommentKeysTabAndTrailingBlanks) {
  Open(FormKind::Nen);
  auto* comment = Get<QPlainTextEdit>("TeComment");
  comment->setFocus();
  QTest::keyClicks(comment, "TC 1");
  QTest::keyClick(comment, Qt::Key_Return);
  QTest::keyClicks(comment, "ok  ");
  EXPECT_TRUE(dlg_->isVisible()) << "T and C type into the comment";
  // Tab leaves the comment instead of being typed into it, and on the way out the blanks after
  // "ok" are dropped.
  Key(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "CoShiftDec");
  EXPECT_EQ(comment->toPlainText(), "TC 1\nok");
  // The editor holds lines parted by \n, but the entry carries \r\n, the form in which comments
  // are stored.
  EXPECT_EQ(dlg_->Fields().comment, "TC 1\r\nok");
  // The focus is now on a button, so C cancels the form, whereas the C of "TC 1" went into the
  // text.
  Key(Qt::Key_C);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->registered());
}

TEST_F(EntryDialog, WeekdayKeysAndCaptionClicks) {
  Open(FormKind::Nen);
  auto box = [&](int n) { return Get<QCheckBox>(("WeekCheck" + std::to_string(n)).c_str()); };
  box(1)->setFocus();
  Key(Qt::Key_5);  // toggles 木 and moves there
  EXPECT_TRUE(box(5)->isChecked());
  EXPECT_EQ(FocusName(), "WeekCheck5");
  Key(Qt::Key_2, Qt::KeypadModifier);
  EXPECT_TRUE(box(2)->isChecked());
  Key(Qt::Key_Space);
  EXPECT_FALSE(box(2)->isChecked());
  Key(Qt::Key_8);  // not a weekday: nothing
  EXPECT_EQ(FocusName(), "WeekCheck2");

  // Captions: 時 of the end time, ＣＨ, the 曜日 frame (first ticked box).
  for (QLabel* l : dlg_->findChildren<QLabel*>()) {
    if (l->text() == "ＣＨ") {
      Click(l);
      EXPECT_EQ(FocusName(), "TeCh");
    }
  }
  // Box 2 was ticked and cleared again above, so box 5 is the first one still ticked.
  Click(dlg_->findChild<QGroupBox*>("FrameWeek"));
  EXPECT_EQ(FocusName(), "WeekCheck5");
  for (int n = 1; n <= 7; ++n) box(n)->setChecked(false);
  Get("TeStartDay")->setFocus();  // the date fields fill in no weekday
  Click(dlg_->findChild<QGroupBox*>("FrameWeek"));
  EXPECT_EQ(FocusName(), "TeStartDay") << "no ticked box: nothing";
}

TEST_F(EntryDialog, ShiftButtons) {
  // A date that has passed this year belongs to next year. On 5 March, 4 March is nearly a year
  // ahead and one day later would read as today, so that shift is refused, as is going back from
  // today. 1 March back gives 02/29 while 2024 is meant, but 02/28 from April 2024 on, when it
  // means 2025.
  struct Case {
    const char* what;
    DTNum today;
    FormKind kind;
    // An empty month marks the day-only form, where the next such day counts. On 20 April, 30
    // moves to 1 May; 19 means 19 May, and one later would meet today's number, so it is refused.
    // On 10 April, 01 means 1 May and goes back to 30.
    const char *month, *day;
    // The ticked box moves along with the date and wraps from 7 to 1 or from 1 to 7. It isn't
    // worked out afresh: 31 December 2024 is a Tuesday, yet box 7 becomes box 1.
    int weekIn;
    bool later;
    const char* expect;  // month/day after, nullptr refused
    int weekOut;
  } cases[] = {
      {"4 March later crosses today", 20240305100000, FormKind::Nen, "03", "04", 2, true, nullptr, 2},
      {"today earlier", 20240305100000, FormKind::Ed, "03", "05", 3, false, nullptr, 3},
      {"31 Dec Saturday later", 20240305100000, FormKind::Nen, "12", "31", 7, true, "01/01", 1},
      {"1 March earlier, leap", 20240105100000, FormKind::Nen, "03", "01", 6, false, "02/29", 5},
      {"1 March earlier in April: 2025", 20240405100000, FormKind::Nen, "03", "01", 1, false, "02/28", 7},
      {"day-only 30 later on the 20th of April", 20240420100000, FormKind::Nw, "", "30", 3, true, "/01", 4},
      {"day-only 19 later on the 20th", 20240420100000, FormKind::Nw, "", "19", 3, true, nullptr, 3},
      {"day-only 01 earlier on the 10th", 20240410100000, FormKind::Nw, "", "01", 1, false, "/30", 7},
  };
  int tick = 0;
  for (const auto& c : cases) {
    clock_.Set(c.today + ++tick);  // a new second, so RefreshNow reads the date again
    ui_.boxes.clear();
    Open(c.kind);
    if (c.kind != FormKind::Nw) Get("TeStartMonth")->setText(c.month);
    Get("TeStartDay")->setText(c.day);
    // With a box already ticked, no default weekday is added when the focus leaves the date fields
    // for the button.
    Get<QCheckBox>(("WeekCheck" + std::to_string(c.weekIn)).c_str())->setChecked(true);
    auto* button = Get<QPushButton>(c.later ? "CoSiftInc" : "CoShiftDec");
    button->setFocus();
    button->click();
    std::string shown = (c.kind != FormKind::Nw ? Get("TeStartMonth")->text().toStdString() : "") +
                        "/" + Get("TeStartDay")->text().toStdString();
    if (c.expect) {
      EXPECT_EQ(shown, c.expect) << c.what;
      EXPECT_TRUE(ui_.boxes.empty()) << c.what;
    } else {
      EXPECT_EQ(shown, std::string(c.month) + "/" + c.day) << c.what;
      EXPECT_EQ(Boxes(), std::vector<std::string>{
                             "これ以上シフトできません。\r\n開始日を見直してください。"})
          << c.what;
    }
    // Looks at all seven boxes, so a tick left behind on the old weekday would show up as well.
    for (int n = 1; n <= 7; ++n)
      EXPECT_EQ(Get<QCheckBox>(("WeekCheck" + std::to_string(n)).c_str())->isChecked(), n == c.weekOut)
          << c.what << " box " << n;
  }
}

TEST_F(EntryDialog, EditFormWorksInPlace) {
  for (int p = 1; p <= 2; ++p) {
    Pgm& g = sched_.at(1, p);
    g.PgmCount = 100;
    // Times are decimal yyyymmddhhmmss numbers, so adding 10000 is one hour more: slot 1 starts at
    // 21:30:15 and slot 2 at 22:30:15.
    g.PgmStart = 20240310203015 + p * 10000;
    g.PgmEnd = 20240310213000 + p * 10000;
    // Index 1 is Sunday, which 10 March 2024 was; index 0 belongs to no weekday box.
    g.PgmWeek = {0, 1, 0, 0, 0, 0, 0, 0};
    g.PgmCh = 7;
    g.PgmComment = "番組" + std::to_string(p) + "\r\n二行目";
    CalcWindow(sched_, 1, p);
  }
  Open(FormKind::Ed, 2);
  EXPECT_EQ(Get("TeStartMonth")->text() + Get("TeStartDay")->text(), "0310");
  EXPECT_EQ(Get("TeStartHour")->text() + Get("TeStartMin")->text() + Get("TeStartSec")->text(), "223015");
  EXPECT_EQ(Get("TeCount")->text(), "EL");
  EXPECT_EQ(Get("TeCh")->text(), "007");
  EXPECT_EQ(Get<QPlainTextEdit>("TeComment")->toPlainText(), "番組2\n二行目");
  EXPECT_TRUE(Get<QCheckBox>("WeekCheck1")->isChecked());
  // The field keeps its old digits while new ones push in: 007 becomes 071, then 712.
  Type("TeCh", "12");
  Key(Qt::Key_T);
  ASSERT_TRUE(dlg_->registered());
  EXPECT_EQ(sched_.at(1, 2).PgmCh, 712);
  EXPECT_EQ(sched_.at(1, 2).PgmComment, "番組2\r\n二行目");
  // Slot 1 differs from slot 2 in its comment and hours, so an edit that went to the wrong slot
  // would be seen here.
  EXPECT_EQ(sched_.at(1, 1).PgmComment, "番組1\r\n二行目");
  EXPECT_EQ(shown_, std::vector<int>{1});
}

TEST_F(EntryDialog, IdleCloseChangesNothing) {
  // Open isn't used because exec shows the form itself and returns when the idle time is up.
  dlg_ = std::make_unique<EntryFormDialog>(FormKind::Nw, ctx_, fixed_);
  dlg_->SetIdleCloseMs(200);
  EXPECT_EQ(dlg_->exec(), QDialog::Rejected);
  EXPECT_FALSE(dlg_->registered());
  for (int p = 1; p <= 5; ++p) EXPECT_TRUE(sched_.IsEmpty(1, p));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "PGM1.DAT"));
}

TEST_F(EntryDialog, InsertDialogAppendsAndIdleCloseEndsBoth) {
  // Title and text share an index, and row 1 of the list picks index 1.
  fixed_.FixedTitle[1] = "ニュース";
  fixed_.FixedText[1] = "%today$ の\r\nニュース";
  Open(FormKind::Nen);
  Get<QPlainTextEdit>("TeComment")->setPlainText("録音 ");
  std::string caller;
  // The click further down blocks in the insert dialog until it closes, so the steps that work it
  // are queued beforehand.
  Later([&] {
    auto* ins = qobject_cast<InsFixedShapeDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(ins, nullptr);
    caller = ins->fixedCaller();
    EXPECT_EQ(ins->windowTitle(), "定型文の挿入");
    EXPECT_EQ(ins->list()->count(), 10);
    ins->list()->setCurrentRow(1);
    ins->findChild<QPushButton*>("Command_End")->click();
  });
  Get<QPushButton>("CoInsFixedShape")->click();
  EXPECT_EQ(caller, "YoyakuNen");
  // The phrase goes behind the text already there, and its line break comes through as \r\n.
  EXPECT_EQ(dlg_->Fields().comment, "録音 %today$ の\r\nニュース");

  Later([&] {
    auto* ins = qobject_cast<InsFixedShapeDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(ins, nullptr);
    ins->findChild<QPushButton*>("CoCancel")->click();
  });
  Get<QPushButton>("CoInsFixedShape")->click();
  EXPECT_EQ(dlg_->Fields().comment, "録音 %today$ の\r\nニュース");

  // The form's countdown runs on while the insert dialog is open over it.
  dlg_->hide();
  dlg_->SetIdleCloseMs(300);
  bool insertOpen = false;
  // The first callback stays inside the insert dialog's own event loop. The second runs there at
  // 100 ms and notes that the dialog is up, well before the form's 300 ms run out and close both.
  Later([&] { Get<QPushButton>("CoInsFixedShape")->click(); });
  Later([&] { insertOpen = qobject_cast<InsFixedShapeDialog*>(QApplication::activeModalWidget()); }, 100);
  EXPECT_EQ(dlg_->exec(), QDialog::Rejected);
  EXPECT_TRUE(insertOpen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(sched_.IsEmpty(1, 1));
}

}  // namespace
}  // namespace zel
