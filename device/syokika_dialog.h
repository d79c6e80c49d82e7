#pragma once
// "トルバン２接続確認" (Syokika): checks that the controller answers and guides the user through
// its initialisation when it does not. Its instructions wait kUnansweredStartMs for somebody.

#include <QTimer>
#include <filesystem>

#include "device/port_check.h"
#include "ui/zel_dialog.h"

class QLabel;
class QPushButton;

namespace zel {

class SyokikaDialog : public ZelDialog {
  Q_OBJECT
 public:
  // Unanswered: the instructions waited kUnansweredStartMs for somebody.
  enum class Result { Passed, NoController, ChangePort, Quit, Failed, Unanswered };

  SyokikaDialog(Torvan& torvan, Ui& ui, std::filesystem::path dir, QWidget* parent = nullptr);
  Result result() const { return result_; }
  const PortCheck& check() const { return check_; }
  // The three buttons.
  void NoController();  // "トルバン２を使わない"
  void ChangePort();    // "ＣＯＭポート変更"
  void Quit();          // "終了"

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override {}

 private:
  void OnTimer();
  void Show();
  void Finish(Result r);

  PortCheck check_;
  Ui& ui_;
  std::filesystem::path dir_;
  QTimer timer1_;
  QLabel* mes_;
  QLabel* rec_;
  QPushButton* coSetComPort_;
  QPushButton* coNoSyokika_;
  QPushButton* coCancel_;
  Result result_ = Result::Failed;
  bool started_ = false;
  bool waiting_ = false;  // the instructions are shown and the buttons take input
};

}  // namespace zel
