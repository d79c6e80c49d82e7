/*
 * Edits the mail settings and tries them out against the real servers. The constructor fills the
 * form from the settings file; Ok checks the fields, saves them and only then gives them to the
 * service. RunTest submits a job to the service's worker with a copy of the typed settings, and
 * from there the window is reached by calls queued to the GUI thread, mostly through TestLink. The
 * job ends early when either the window's stop flag or the worker's own is set. Keys trusted
 * during a test go into loaded_, so they are stored only if OK follows.
 */
#include "mail/mail_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "core/text.h"
#include "core/time_calc.h"
#include "mail/mail_reader.h"
#include "mail/mail_rules.h"
#include "mail/mail_service.h"
#include "mail/mail_transport.h"
#include "ui/digit_box_widget.h"

namespace zel {
namespace {

constexpr const char* kSettingsError = "設定に誤りがあります";
// The text of the box shown at this limit names the number 5 too, so change both together.
constexpr int kTestSendFailures = 5;

QLineEdit* Field(const char* name, QWidget* parent, bool secret = false) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (secret) e->setEchoMode(QLineEdit::Password);
  return e;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QLineEdit* e) { return e->text().toStdString(); }

// The test's link to the window: boxes shown in order on the GUI thread while the job waits.
struct TestLink {
  QPointer<MailDialog> dialog;
  Ui* ui;
  // Shared with the dialog, so the job can still read it after the window has gone.
  std::shared_ptr<std::atomic<bool>> windowStop;
  // Null until the job starts and stores the worker's flag here; Stopped() must not be called
  // earlier.
  const std::atomic<bool>* jobStop;
  bool Stopped() const { return windowStop->load() || jobStop->load() || !dialog; }

  // Runs `fn` on the GUI thread and waits for it; false when the test was stopped meanwhile.
  bool OnGui(std::function<void()> fn) {
    // Shared with the queued call, which may run after a stop has already made this function
    // return.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        dialog.data(),
        [fn = std::move(fn), done] {
          fn();
          *done = true;
        },
        Qt::QueuedConnection);
    // Polling every 20 ms lets a stop end the wait; a blocking call would hold the worker until
    // the GUI thread had run fn.
    while (!done->load()) {
      if (Stopped()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !Stopped();
  }
  bool Box(const std::string& text) {
    return OnGui([this, text] { ui->Message("", text, MsgIcon::Information); });
  }
  bool Ask(const std::string& text, bool* yes) {
    // On the heap for the same reason as done: a late answer must still have somewhere to go. yes
    // is written only when true is returned.
    auto answer = std::make_shared<bool>(false);
    if (!OnGui([this, text, answer] { *answer = ui->AskYesNo("", text, false); })) return false;
    *yes = *answer;
    return true;
  }
  void Line(const std::string& text) {
    QMetaObject::invokeMethod(
        dialog.data(),
        [d = dialog, text] {
          // message_ is private, so the label is found by its object name, which must match the
          // constructor's. Unlike Box, this does not wait.
          if (d) d->findChild<QLabel*>("labelMessage")->setText(Q(text).replace("\r\n", "\n"));
        },
        Qt::QueuedConnection);
  }
};

std::string TrustQuestion(const MailOutcome& o) {
  return "サーバ " + o.untrustedKey + " の証明書を確認できません。\r\n公開鍵の SHA-256:\r\n" +
         PinFingerprint(o.untrustedPin) + "\r\nこの証明書を信頼しますか？";
}

}  // namespace

MailDialog::MailDialog(MailService& service, Ui& ui, QWidget* parent)
    : ZelDialog(parent), service_(service), ui_(ui) {
  setWindowTitle("メール設定");
  setObjectName("Dialog_mail");
  // No close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  auto* grid = new QGridLayout;
  int row = 0;
  auto add = [&](const char* label, QWidget* w) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(w, row++, 1);
  };
  add("POP3サーバ", pop3_ = Field("textPOP3_Server", this));
  add("SMTPサーバ", smtp_ = Field("textSMTP_Server", this));
  add("ユーザー名", user_ = Field("textMail_ID", this));
  add("メールパスワード", pass_ = Field("textMail_Pass", this, true));
  add("メールアドレス", address_ = Field("textMail_Address", this));
  add("予約パスワード", reserv_ = Field("textMail_Reserv_Pass", this, true));
  add("予約外メール転送先", forward_ = Field("textMail_Fowerd_Address", this));

  enable_ = new QCheckBox("メール予約を行う", this);
  enable_->setObjectName("Check_Mail_Enable");
  skipRec_ = new QCheckBox("録音中はメールチェックしない", this);
  skipRec_->setObjectName("Check_Mail_If_Recording");
  interval_ = new DigitBox(3, this);
  interval_->setObjectName("textMail_interval");
  startHour_ = new DigitBox(2, this);
  startHour_->setObjectName("txt_StartTime");
  endHour_ = new DigitBox(2, this);
  endHour_->setObjectName("txt_EndTime");
  for (DigitBox* b : {interval_, startHour_, endHour_}) b->SetCaretToEndOnFocus(true);

  auto* intervalRow = new QHBoxLayout;
  intervalRow->addWidget(new QLabel("メール確認間隔（分）", this));
  intervalRow->addWidget(interval_);
  intervalRow->addStretch();
  auto* hoursRow = new QHBoxLayout;
  hoursRow->addWidget(new QLabel("メール確認時間帯は", this));
  hoursRow->addWidget(startHour_);
  hoursRow->addWidget(new QLabel("時00分から", this));
  hoursRow->addWidget(endHour_);
  hoursRow->addWidget(new QLabel("時59分まで", this));
  hoursRow->addStretch();

  message_ = new QLabel(this);
  message_->setObjectName("labelMessage");
  message_->setMinimumHeight(message_->fontMetrics().height() * 3);

  test_ = new QPushButton("メールテスト", this);
  test_->setObjectName("CoMailTest");
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("CoOK");
  cancel_ = new QPushButton("キャンセル", this);
  cancel_->setObjectName("CoCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(test_);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(enable_);
  v->addLayout(intervalRow);
  v->addLayout(hoursRow);
  v->addWidget(skipRec_);
  v->addWidget(message_);
  v->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &MailDialog::Ok);
  connect(cancel_, &QPushButton::clicked, this, &MailDialog::Cancel);
  connect(test_, &QPushButton::clicked, this, &MailDialog::RunTest);
  // Idle close: as "キャンセル", a running test stopped first.
  connect(this, &ZelDialog::idleClosed, this, &MailDialog::StopTest);

  // Opening: the file as it is now.
  loaded_ = LoadMailSettings(service_.Dir(), service_.Key());
  Fill(loaded_);
  message_->clear();
}

MailDialog::~MailDialog() { StopTest(); }

void MailDialog::Fill(const MailSettings& s) {
  pop3_->setText(Q(s.Pop3Server));
  smtp_->setText(Q(s.SmtpServer));
  user_->setText(Q(s.MailUser));
  pass_->setText(Q(s.MailPass));
  address_->setText(Q(s.MailAddress));
  reserv_->setText(Q(s.ReservPass));
  forward_->setText(Q(s.ForwardAddress));
  enable_->setChecked(s.MailEnable);
  skipRec_->setChecked(s.MailSkipWhileRec);
  // The settings keep seconds and the form minutes: 300 shows as 5, and Typed turns 5 back into
  // 300.
  interval_->SetValue(s.MailIntervalSec / 60);
  startHour_->setText(Q(s.MailStartHour));
  endHour_->setText(Q(s.MailEndHour));
}

MailSettings MailDialog::Typed() const {
  // Starting from loaded_ carries over what has no field in the form, such as the pins.
  MailSettings s = loaded_;
  s.Pop3Server = TrimBlanks(S(pop3_));
  s.SmtpServer = TrimBlanks(S(smtp_));
  s.MailUser = TrimBlanks(S(user_));
  s.MailPass = TrimBlanks(S(pass_));
  s.MailAddress = TrimBlanks(S(address_));
  s.ReservPass = TrimBlanks(S(reserv_));
  s.ForwardAddress = TrimBlanks(S(forward_));
  s.MailEnable = enable_->isChecked();
  s.MailSkipWhileRec = skipRec_->isChecked();
  s.MailIntervalSec = interval_->Value() * 60;
  auto hour = [](const QLineEdit* e) {
    // Pads to two digits by keeping the last two: "7" becomes "007" and then "07", an empty field
    // "00".
    const std::string t = "00" + e->text().toStdString();
    return t.substr(t.size() - 2);
  };
  s.MailStartHour = hour(startHour_);
  s.MailEndHour = hour(endHour_);
  return s;
}

void MailDialog::ButtonFalse() {
  for (QPushButton* b : {test_, ok_, cancel_}) b->setEnabled(false);
}

void MailDialog::ButtonEnable() {
  for (QPushButton* b : {test_, ok_, cancel_}) b->setEnabled(true);
}

void MailDialog::Ok() {
  // The typed interval is tested, so a "000" never makes a check due at every pass.
  if (interval_->Value() < 1) {
    ui_.Message(kSettingsError, "メール受信間隔は１分以上です。");
    return;
  }
  if (startHour_->Value() >= 24) {
    ui_.Message(kSettingsError, "メール確認開始時間は23時以前にしてください。");
    return;
  }
  if (endHour_->Value() >= 24) {
    ui_.Message(kSettingsError, "メール確認終了時間は23時59分以前にしてください。");
    return;
  }
  MailSettings s = Typed();
  // Forwarding to the own address would put each forwarded mail back into the mailbox being
  // checked. Upper and lower case count as equal, and the test is skipped when either address is
  // empty.
  if (!s.ForwardAddress.empty() && !s.MailAddress.empty() &&
      QString::fromStdString(s.ForwardAddress).compare(Q(s.MailAddress), Qt::CaseInsensitive) == 0) {
    ui_.Message(kSettingsError, "転送先に自分のメールアドレスは指定できません。");
    return;
  }
  // A failed save is told and the dialog stays open: settings no file holds would vanish at
  // the next start (no user key means nothing is written, never a password in the clear).
  if (!SaveMailSettings(service_.Dir(), s, service_.Key())) {
    ui_.Message("エラー発生",
                "設定を保存できませんでした。\rディスクの空きと書き込みの権限、"
                "鍵ファイル（~/.config/zellomat/mail.key）を確かめてください。\rMail.DAT",
                MsgIcon::Critical);
    return;
  }
  // Comes after the save, so a failed save leaves the service on its former settings.
  service_.Apply(s);
  accept();
}

void MailDialog::Cancel() { reject(); }

// The flag ends the job's waits for boxes and pauses; StopCheck is for the network step it may be
// in. testRunning_ stays true until TestEnded arrives.
void MailDialog::StopTest() {
  if (!testRunning_) return;
  if (testStop_) *testStop_ = true;
  service_.StopCheck();
}

void MailDialog::RunTest() {
  ButtonFalse();
  testRunning_ = true;
  testStop_ = std::make_shared<std::atomic<bool>>(false);
  service_.StopCheck();  // never queue behind a hung server
  const MailSettings typed = Typed();
  auto link = std::make_shared<TestLink>();
  link->dialog = this;
  link->ui = &ui_;
  link->windowStop = testStop_;
  MailService* svc = &service_;
  // The job captures the service but not the dialog, which may be gone before it ends; the service
  // must outlive the job.
  service_.Submit([svc, typed, link](const std::atomic<bool>& stop) mutable {
    link->jobStop = &stop;
    MailSettings s = typed;
    const MailBounds bounds = svc->Options().bounds;
    auto pause = [&] {
      // The worker's pause, ended by either stop.
      for (int waited = 0; waited < svc->Options().pauseMs; waited += 100) {
        if (link->Stopped()) return false;
        // Slices of 100 ms keep the reaction to a stop short. A pause of 250 takes three slices,
        // 300 ms in all; one of 50 is a single 50 ms sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, svc->Options().pauseMs)));
      }
      return !link->Stopped();
    };
    // An unverifiable server: ask, and on Yes pin its key for this window.
    auto trusted = [&](const MailOutcome& o) {
      if (o.untrustedPin.empty()) return false;
      bool yes = false;
      if (!link->Ask(TrustQuestion(o), &yes) || !yes) return false;
      // The job's own copy makes the key count for the rest of this test; loaded_ belongs to the
      // GUI thread, so AddPin is queued to it.
      s.pins[o.untrustedKey] = o.untrustedPin;
      QMetaObject::invokeMethod(
          link->dialog.data(),
          [d = link->dialog, key = o.untrustedKey, pin = o.untrustedPin] {
            if (d) d->AddPin(key, pin);
          },
          Qt::QueuedConnection);
      return true;
    };
    // Tries until the mail is sent, the test is stopped or the fifth failure is reached. A Yes to
    // the trust question retries at once without counting as a failure, and after that an
    // untrusted server is not asked about again in this send.
    auto send = [&](const OutMail& m) {
      int failures = 0;
      bool askedTrust = false;
      for (;;) {
        MailOutcome o = SendMail({s.SmtpServer, s.MailUser, s.MailPass}, s.pins, bounds, &stop, m,
                                 ToDT(SystemClock().Now()));
        if (o.ok) return true;
        if (link->Stopped()) return false;
        if (!askedTrust && trusted(o)) {
          askedTrust = true;
          continue;
        }
        ++failures;
        link->Line("送信リトライ中\r\n" + o.error + "\r\n" + std::to_string(failures));
        if (failures >= kTestSendFailures) {
          link->Box("送信に5回続けて失敗したため終了します。");
          return false;
        }
        if (!pause()) return false;
      }
    };
    // Called on the spot: each return inside ends the test steps but still reaches the TestEnded
    // call below, without which the buttons would stay off.
    [&] {
      std::string text, raw;
      int count = 0;
      std::optional<Pop3Session> pop;
      pop.emplace(MailLogin{s.Pop3Server, s.MailUser, s.MailPass}, s.pins, bounds, &stop);
      MailOutcome o = pop->Stat(&count, &text);
      if (!o.ok && !link->Stopped() && trusted(o)) {
        pop.emplace(MailLogin{s.Pop3Server, s.MailUser, s.MailPass}, s.pins, bounds, &stop);
        o = pop->Stat(&count, &text);
      }
      if (link->Stopped()) return;
      if (!o.ok) {
        link->Box(o.error);
        return;
      }
      // Goes by the first character of the reply text: "0 0" is an empty mailbox, while "10 4096"
      // starts with 1 and goes on.
      if (TrimBlanks(text).rfind('0', 0) == 0) {
        link->Box(text + "\r\nメールがありません");
        return;
      }
      if (!link->Box(text + "\r\nメールが届いています") || !pause()) return;
      o = pop->Retrieve(1, &raw);
      if (!o.ok) {
        if (!link->Stopped()) link->Box(o.error);
        return;
      }
      std::string error;
      std::optional<ReadMessage> m = ReadMail(raw, &error);
      if (!m) {
        link->Box(error);
        return;
      }
      const std::string replyLine = m->hasReplyTo ? "reply-to: " + m->replyTo : "reply-to:";
      if (!link->Box("受信したメールの内容\r\nsubject: " + m->subject + "\r\nfrom: " + m->from +
                     "\r\n" + replyLine + "\r\ndate: " + m->date + "\r\n" + m->body))
        return;
      if (!link->Box("返信先は\r\n" + m->ReplyAddress())) return;
      // The test takes the message off the mailbox as a real check does.
      pop->Delete(1);
      // POP3 only marks a deleted message until the session quits, so the session is ended here,
      // not held through the retries of the sending. What is needed later is already in m.
      pop.reset();
      if (!pause()) return;
      // An empty password matches nothing; otherwise a mail without a subject would count as a
      // reservation. The comparison is exact, upper and lower case included.
      if (!s.ReservPass.empty() && TrimBlanks(m->subject) == s.ReservPass) {
        OutMail r{m->ReplyAddress(), s.MailAddress, "受信応答",
                  "こんにちは。\r\nさようなら\r\n" + MailDateTime(ToDT(SystemClock().Now())),
                  m->messageId, "auto-replied"};
        if (send(r)) link->Box(m->ReplyAddress() + "に返信メールを送りました｡");
        return;
      }
      if (!link->Box("予約パスワードが一致しないメールを転送します。")) return;
      if (s.ForwardAddress.empty()) {
        link->Box("転送先が無いので転送しません。");
        return;
      }
      if (!link->Box("転送先は " + s.ForwardAddress + " です。")) return;
      OutMail f{s.ForwardAddress, s.MailAddress, "FW: " + m->subject,
                "from: " + m->from + "\r\n" + replyLine + "\r\ndate: " + m->date + "\r\n" + m->body,
                m->messageId, "auto-generated"};
      if (send(f)) link->Box(s.ForwardAddress + "に転送メールを送りました｡");
    }();
    // Queued after the status lines already sent, so TestEnded's clearing of the message comes
    // last.
    QMetaObject::invokeMethod(
        link->dialog.data(),
        [d = link->dialog] {
          if (d) d->TestEnded();
        },
        Qt::QueuedConnection);
  });
}

void MailDialog::TestEnded() {
  message_->clear();
  testRunning_ = false;
  ButtonEnable();
  RestartIdle();
}

// Typed copies loaded_, so the pin is saved by "OK" and dropped by "キャンセル".
void MailDialog::AddPin(const std::string& key, const std::string& pin) { loaded_.pins[key] = pin; }

bool OpenMailDialog(MailService& service, Ui& ui, QWidget* parent) {
  // On the stack: the destructor stops a test still running when exec returns.
  MailDialog d(service, ui, parent);
  return d.exec() == QDialog::Accepted;
}

}  // namespace zel
