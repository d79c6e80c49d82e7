#pragma once
// "ＣＯＭポート選択" (SetComPort): the remote controller's port number. Never closes on its own.

#include <filesystem>
#include <string>

#include "ui/zel_dialog.h"

namespace zel {

class DigitBox;

// Which device each port number means here: "COM1 = /dev/ttyUSB0" lines ($ZEL_COM<n> first).
std::string PortListText(int maxPorts = 8);

class ComPortDialog : public ZelDialog {
  Q_OBJECT
 public:
  explicit ComPortDialog(std::filesystem::path dir, QWidget* parent = nullptr);
  // "決定": PortNo from the box, written to ComPort.DAT.
  void Decide();
  // "起動中止": the program is to end.
  bool aborted() const { return aborted_; }
  int portNo() const { return portNo_; }
  DigitBox* box() const { return box_; }

 protected:
  void reject() override;

 private:
  std::filesystem::path dir_;
  DigitBox* box_;
  int portNo_ = 0;
  bool aborted_ = false;
};

}  // namespace zel
