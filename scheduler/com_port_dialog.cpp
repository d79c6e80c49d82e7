/*
 * Asks for the remote controller's port number and shows which device each number stands for. The
 * constructor builds the number box and two buttons: one stores the number and accepts, the other
 * sets a flag and rejects. The outcome stays readable through portNo() and aborted() after the
 * dialog has closed.
 */
#include "scheduler/com_port_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/data_files.h"
#include "device/serial_port.h"
#include "ui/digit_box_widget.h"

namespace zel {

std::string PortListText(int maxPorts) {
  std::string out;
  const auto devices = ListSerialDevices();
  for (int n = 1; n <= maxPorts; ++n) {
    const std::filesystem::path dev = SerialDeviceFor(n);
    // Numbers without a device are left out, so the list can have gaps: devices at 1 and 3 give
    // just the COM1 and COM3 lines.
    if (dev.empty()) continue;
    if (!out.empty()) out += "\n";
    out += "COM" + std::to_string(n) + " = " + dev.string();
  }
  if (out.empty()) out = "シリアルポートが見つかりません";
  (void)devices;
  return out;
}

ComPortDialog::ComPortDialog(std::filesystem::path dir, QWidget* parent)
    : ZelDialog(parent), dir_(std::move(dir)) {
  setObjectName("SetComPort");
  setWindowTitle("ＣＯＭポート選択");
  SetIdleCloseMs(0);  // waits for the user however long it takes

  auto* label = new QLabel("ＣＯＭポート番号＝", this);
  box_ = new DigitBox(2, this);
  box_->setObjectName("Text_Port_No");
  box_->setText("00");
  box_->SetCaretToEndOnFocus(true);
  box_->setFixedWidth(box_->fontMetrics().horizontalAdvance("000") + 12);
  auto* devices = new QLabel(QString::fromStdString(PortListText()), this);
  devices->setObjectName("LaDevices");
  auto* ok = new QPushButton("決定", this);
  ok->setObjectName("CoComPort");
  ok->setDefault(true);
  auto* stop = new QPushButton("起動中止", this);
  stop->setObjectName("CoEnd");
  // Without auto-default this button does not take over Enter when focused; Enter keeps meaning
  // the default button.
  stop->setAutoDefault(false);

  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(box_);
  row->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(stop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(devices);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(ok, &QPushButton::clicked, this, &ComPortDialog::Decide);
  connect(stop, &QPushButton::clicked, this, [this] {
    aborted_ = true;
    // Goes to done() directly because reject() is overridden to do nothing and would leave the
    // dialog open.
    done(QDialog::Rejected);
  });
  box_->setFocus();
}

void ComPortDialog::Decide() {
  portNo_ = box_->Value();
  SavePortNo(dir_, portNo_);
  accept();
}

void ComPortDialog::reject() {
  // Escape and the window manager's close do nothing: the dialog ends by its two buttons.
}

}  // namespace zel
