#pragma once
// "メール設定" (Dialog_mail): the mail settings and the mail test. The test runs its network steps
// on the mail worker (after stopping a check in progress), so the window stays responsive; its
// boxes come one after the other as the steps go.

#include <QPointer>
#include <atomic>
#include <memory>
#include <string>

#include "core/ui_port.h"
#include "mail/mail_settings.h"
#include "ui/zel_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zel {

class DigitBox;
class MailService;

class MailDialog : public ZelDialog {
  Q_OBJECT
 public:
  MailDialog(MailService& service, Ui& ui, QWidget* parent = nullptr);
  ~MailDialog() override;

  // "メールテスト", "OK" and "キャンセル" off / on.
  void ButtonFalse();
  void ButtonEnable();
  bool TestRunning() const { return testRunning_; }
  // The settings as typed (pins: those loaded and those trusted in this window).
  MailSettings Typed() const;
  // Called on the GUI thread by the test's job.
  void TestEnded();
  void AddPin(const std::string& key, const std::string& pin);

 private:
  void Fill(const MailSettings& s);
  void Ok();
  void Cancel();
  void RunTest();
  void StopTest();

  MailService& service_;
  Ui& ui_;
  MailSettings loaded_;
  QLineEdit *pop3_, *smtp_, *user_, *pass_, *address_, *reserv_, *forward_;
  QCheckBox *enable_, *skipRec_;
  DigitBox *interval_, *startHour_, *endHour_;
  QLabel* message_;
  QPushButton *test_, *ok_, *cancel_;
  bool testRunning_ = false;
  // Shared with the test's job: its stop, and the answers of the boxes it waits for.
  std::shared_ptr<std::atomic<bool>> testStop_;
};

// Opens the window modally (the settings menu's entry). True when "OK" stored new settings.
bool OpenMailDialog(MailService& service, Ui& ui, QWidget* parent = nullptr);

}  // namespace zel
