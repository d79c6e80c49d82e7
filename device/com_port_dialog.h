#pragma once
// "ＣＯＭポート選択" (SetComPort): the remote controller's port number. Left unanswered for
// kUnansweredStartMs it closes, and zel starts without the controller for this run.

#include <filesystem>
#include <functional>
#include <string>

#include "device/serial_port.h"
#include "ui/zel_dialog.h"

namespace zel {

class DigitBox;

// Which device each port number means here: "COM1 = /dev/ttyUSB0" lines ($ZEL_COM<n> first),
// with the adapter's stable name where it has one.
std::string PortListText(int maxPorts = 8, const KnownDevice& known = {});

class ComPortDialog : public ZelDialog {
  Q_OBJECT
 public:
  // The box opens with `portNo` (the stored number; "00" when none).
  explicit ComPortDialog(std::filesystem::path dir, int portNo = 0, const KnownDevice& known = {},
                         QWidget* parent = nullptr);
  // "決定": PortNo from the box, written to ComPort.DAT (a failed write goes to onSaveFailed;
  // the number still holds for this run).
  void Decide();
  std::function<void(const FileResult&)> onSaveFailed;
  // "起動中止": the program is to end.
  bool aborted() const { return aborted_; }
  // Nobody answered within kUnansweredStartMs.
  bool unanswered() const { return unanswered_; }
  int portNo() const { return portNo_; }
  DigitBox* box() const { return box_; }

 protected:
  void reject() override;

 private:
  std::filesystem::path dir_;
  DigitBox* box_;
  int portNo_ = 0;
  bool aborted_ = false;
  bool unanswered_ = false;
};

}  // namespace zel
