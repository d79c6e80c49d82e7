// Dialog_mail: its checks on "OK", the saved file, and the mail test against the real servers.
#include "mail/mail_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cctype>
#include <chrono>

#include "core/file_io.h"
#include "core/rireki.h"
#include "mail/mail_reader.h"
#include "mail/mail_service.h"
#include "support/fakes.h"
#include "support/mail_services.h"
#include "support/qt_app.h"
#include "ui/digit_box_widget.h"

namespace zel {
namespace {

using test::Later;

// Each test gets its own empty data folder and a MailService working on it. The tests drive the
// dialog through its child widgets, found by object name, and read the message boxes back from
// ui.boxes, so nobody has to sit at the screen.
class MailDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QtApp();
    opts.pauseMs = 50;
    opts.bounds = {10000, 5, 15000};  // roomy for a loaded machine; silent servers set their own
    // The key goes to a second temporary folder, so a test that looks through the data folder does
    // not meet it there.
    opts.keyPath = fs::path(config.path().toStdString()) / "mail.key";
    sched.Resize(2, 2);
    // Built last, once opts and sched hold the values it is given.
    service = std::make_unique<MailService>(Dir(), saver, clock, sched, rireki, nullptr, opts);
  }
  fs::path Dir() const { return dir.path().toStdString(); }
  // findChild gives null when the name or the widget type does not match, and the callers
  // dereference the result at once: renaming a widget in the dialog crashes these tests instead of
  // failing an expectation.
  template <class T>
  T* Get(MailDialog& d, const char* name) {
    return d.findChild<T*>(name);
  }
  void Type(MailDialog& d, const char* name, const std::string& text) {
    Get<QLineEdit>(d, name)->setText(QString::fromStdString(text));
  }
  // The folders, clock, schedule, saver and history stand before the service because members are
  // destroyed in reverse order: the service goes first, while what it was given still exists.
  QTemporaryDir dir, config;
  test::FakeClock clock;
  Schedule sched;
  PgmSaver saver;
  std::vector<std::string> rireki = std::vector<std::string>(kRirekiMax);
  MailOptions opts;
  std::unique_ptr<MailService> service;
  test::FakeUi ui;
};

TEST_F(MailDialogTest, OkRefusesBadValuesThenSavesSealed) {
  MailDialog d(*service, ui);
  EXPECT_EQ(Get<DigitBox>(d, "textMail_interval")->text(), "060");
  EXPECT_EQ(Get<QLineEdit>(d, "textMail_Pass")->echoMode(), QLineEdit::Password);
  // Each row must raise exactly one box. In the second row both hours are above 23, yet only the
  // start hour is reported; in the third the start is good, so the end hour 24 is refused. The
  // last row's forward address differs from the own address only in case and still counts as the
  // same.
  struct Case {
    const char *interval, *start, *end, *forward;
    std::string box;
  } cases[] = {
      {"000", "24", "24", "", "メール受信間隔は１分以上です。"},
      {"005", "24", "30", "", "メール確認開始時間は23時以前にしてください。"},
      {"005", "07", "24", "", "メール確認終了時間は23時59分以前にしてください。"},
      {"005", "07", "23", "ZEL@example.jp", "転送先に自分のメールアドレスは指定できません。"},
  };
  Type(d, "textMail_Address", "zel@example.jp");
  for (const Case& c : cases) {
    Get<DigitBox>(d, "textMail_interval")->setText(c.interval);
    Get<DigitBox>(d, "txt_StartTime")->setText(c.start);
    Get<DigitBox>(d, "txt_EndTime")->setText(c.end);
    Type(d, "textMail_Fowerd_Address", c.forward);
    // Emptied before every click, so that the count below belongs to this row alone.
    ui.boxes.clear();
    Get<QPushButton>(d, "CoOK")->click();
    ASSERT_EQ(ui.boxes.size(), 1u) << c.box;
    EXPECT_EQ(ui.boxes[0].title, "設定に誤りがあります");
    EXPECT_EQ(ui.boxes[0].text, c.box);
    EXPECT_FALSE(d.isVisible() && d.result() == QDialog::Accepted);
  }
  // The blanks around the address are there to be trimmed; the saved value below has none.
  Type(d, "textMail_Fowerd_Address", " fw@example.jp ");
  Type(d, "textMail_Pass", "secret1");
  Type(d, "textMail_Reserv_Pass", "secret2");
  Get<DigitBox>(d, "txt_StartTime")->setText("7");
  Get<QCheckBox>(d, "Check_Mail_Enable")->setChecked(true);
  ui.boxes.clear();
  Get<QPushButton>(d, "CoOK")->click();
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  const MailSettings& s = service->Current();
  // The interval box still holds "005" from the last refused row: 5 minutes, kept as 5 * 60 = 300
  // seconds. The hour typed as "7" comes back padded to "07".
  EXPECT_EQ(s.MailIntervalSec, 300);
  EXPECT_EQ(s.MailStartHour, "07");
  EXPECT_EQ(s.ForwardAddress, "fw@example.jp");
  EXPECT_TRUE(s.MailEnable);
  const std::string bytes = *ReadFileBytes(Dir(), kMailFile);
  // Both passwords begin with "secret", so one search covers them.
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  // The file keeps the interval in minutes, as a bare number, while hours are quoted strings.
  EXPECT_NE(bytes.find("\r\n5\r\n\"07\"\r\n"), std::string::npos);
  EXPECT_EQ(LoadMailSettings(Dir(), service->Key()).MailPass, "secret1");
}

// An old Mail.DAT holds both passwords in clear: once "OK" has sealed them, no file in the data
// folder, hidden ones included, holds either of them.
TEST_F(MailDialogTest, OkOverAPlainOldMailDatLeavesNoPasswordInTheFolder) {
  // One value a line, strings in quotes and numbers bare. It is written after SetUp has made the
  // service, and the dialog still shows its password: the settings are read no earlier than the
  // dialog's construction.
  ASSERT_TRUE(WriteFileAtomic(Dir(), kMailFile,
                              "\"pop\"\r\n\"smtp\"\r\n\"user\"\r\n\"plain-mail-pw\"\r\n"
                              "\"zel@example.jp\"\r\n\"plain-reserv-pw\"\r\n\"\"\r\n1\r\n10\r\n"
                              "\"00\"\r\n\"23\"\r\n0\r\n"));
  MailDialog d(*service, ui);
  EXPECT_EQ(Get<QLineEdit>(d, "textMail_Pass")->text(), "plain-mail-pw");
  Get<QPushButton>(d, "CoOK")->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(LoadMailSettings(Dir(), service->Key()).ReservPass, "plain-reserv-pw");
  // Goes through whatever files the save left behind, so a backup or temporary copy of the old
  // bytes fails the test just as Mail.DAT would. Both passwords share the prefix "plain-".
  for (const auto& e : fs::directory_iterator(Dir())) {
    const std::string bytes = *ReadFileBytes(Dir(), e.path().filename().string());
    EXPECT_EQ(bytes.find("plain-"), std::string::npos) << e.path();
  }
}

// The same fixture against real mail servers. The mailbox name is the test's name in lower case
// plus the process id, so tests and parallel runs do not read each other's mail.
class MailTestRun : public MailDialogTest {
 protected:
  void SetUp() override {
    ZEL_NEED_MAIL_SERVICES(svc);
    MailDialogTest::SetUp();
    user = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    user += std::to_string(::getpid());
  }
  // Sets the reservation password to "pw": a mail with the subject "pw" is answered as a request,
  // one with "other" takes the forwarding path. The forward address carries the user name too,
  // which keeps forwarded mail apart between runs.
  void Fill(MailDialog& d, const std::string& pop3, const std::string& smtp) {
    Type(d, "textPOP3_Server", pop3);
    Type(d, "textSMTP_Server", smtp);
    Type(d, "textMail_ID", user);
    Type(d, "textMail_Pass", svc.Password());
    Type(d, "textMail_Address", "zel@example.jp");
    Type(d, "textMail_Reserv_Pass", "pw");
    Type(d, "textMail_Fowerd_Address", "fw" + user + "@example.jp");
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : ui.boxes) t.push_back(b.text);
    return t;
  }
  test::MailServices svc;
  std::string user;
};

TEST_F(MailTestRun, AnswersARequestAndTrustsASelfSignedServerOnYes) {
  svc.Deliver(user, "From: taro" + user + "@example.jp\r\nSubject: pw\r\n\r\nhi\r\n");
  MailDialog d(*service, ui);
  Fill(d, svc.Pop3s(), svc.Smtp());
  // Queued before the click, since the question comes up while the mail test is already running.
  ui.answers.push_back(true);  // "この証明書を信頼しますか？"
  Get<QPushButton>(d, "CoMailTest")->click();
  EXPECT_FALSE(Get<QPushButton>(d, "CoOK")->isEnabled());
  // The click returns with the test still under way; this wait keeps the event loop turning until
  // it ends.
  QTRY_VERIFY_WITH_TIMEOUT(!d.TestRunning(), 30000);
  EXPECT_TRUE(Get<QPushButton>(d, "CoOK")->isEnabled());
  const std::vector<std::string> t = Texts();
  ASSERT_EQ(t.size(), 5u) << ::testing::PrintToString(t);
  EXPECT_NE(t[0].find("この証明書を信頼しますか？"), std::string::npos);
  EXPECT_TRUE(ui.boxes[0].question);
  EXPECT_EQ(t[1].substr(0, 2), "1 ");
  EXPECT_NE(t[1].find("\r\nメールが届いています"), std::string::npos);
  // Compared to the last blank: an empty reply-to leaves nothing after its colon, an empty date
  // leaves one space.
  EXPECT_EQ(t[2], "受信したメールの内容\r\nsubject: pw\r\nfrom: taro" + user +
                      "@example.jp\r\nreply-to:\r\ndate: \r\nhi\r\n");
  EXPECT_EQ(t[3], "返信先は\r\ntaro" + user + "@example.jp");
  EXPECT_EQ(t[4], "taro" + user + "@example.jpに返信メールを送りました｡");
  EXPECT_EQ(svc.Waiting(user), 0);
  std::vector<std::string> sent = svc.Sent("taro" + user + "@example.jp");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReadMail(sent[0])->subject, "受信応答");
  // The trusted key is kept by "OK".
  Get<QPushButton>(d, "CoOK")->click();
  // Read back from the file, not from the dialog, so the key has really been stored.
  EXPECT_EQ(LoadMailSettings(Dir(), service->Key()).pins.size(), 1u);
}

TEST_F(MailTestRun, NoMail_NoForwardAddress_FiveSendFailures) {
  MailDialog d(*service, ui);
  Fill(d, svc.Pop3(), svc.Smtp());
  Get<QPushButton>(d, "CoMailTest")->click();
  QTRY_VERIFY_WITH_TIMEOUT(!d.TestRunning(), 30000);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0].substr(0, 2), "0 ");
  EXPECT_NE(Texts()[0].find("\r\nメールがありません"), std::string::npos);

  svc.Deliver(user, "From: a@example.jp\r\nSubject: other\r\n\r\nx\r\n");
  Type(d, "textMail_Fowerd_Address", "");
  ui.boxes.clear();
  Get<QPushButton>(d, "CoMailTest")->click();
  QTRY_VERIFY_WITH_TIMEOUT(!d.TestRunning(), 30000);
  // Boxes for the received mail may come first, so only the last two are compared.
  ASSERT_GE(Texts().size(), 2u);
  EXPECT_EQ(Texts()[Texts().size() - 2], "予約パスワードが一致しないメールを転送します。");
  EXPECT_EQ(Texts().back(), "転送先が無いので転送しません。");

  svc.Deliver(user, "From: a@example.jp\r\nSubject: other\r\n\r\nx\r\n");
  // Fill also puts the forward address back, which the step before had emptied; without it no
  // sending would be tried and the retries could not be seen.
  Fill(d, svc.Pop3(), svc.Silent());
  ui.boxes.clear();
  Get<QPushButton>(d, "CoMailTest")->click();
  // The retry label has to be caught while the test runs, because it is empty again at the end.
  QTRY_VERIFY_WITH_TIMEOUT(
      d.findChild<QLabel*>("labelMessage")->text().startsWith("送信リトライ中\n"), 30000);
  QTRY_VERIFY_WITH_TIMEOUT(!d.TestRunning(), 60000);
  EXPECT_EQ(Texts().back(), "送信に5回続けて失敗したため終了します。");
  EXPECT_EQ(d.findChild<QLabel*>("labelMessage")->text(), "");
}

TEST_F(MailTestRun, IdleCloseStopsATestThatHangs) {
  MailDialog d(*service, ui);
  Fill(d, svc.Silent(), svc.Smtp());
  d.SetIdleCloseMs(500);
  // exec() does not return until the dialog closes, so the click is handed over beforehand to
  // happen inside its event loop.
  Later([&] { Get<QPushButton>(d, "CoMailTest")->click(); });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_TRUE(service->WaitIdle(3000));  // the worker is free again
  // Covers both waits: 0.5 s of idle time and at most 3 s for the worker stay well under the
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zel
