/*
 * Lets the user choose a port number, with a list of the devices found beside the box. It ends in
 * one of three ways: Decide stores the number and accepts, while the stop button and the idle
 * close both reject and differ by the aborted_ or unanswered_ flag, which the caller has to check.
 */
#include "device/com_port_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/data_files.h"
#include "device/serial_port.h"
#include "ui/digit_box_widget.h"

namespace zel {

std::string PortListText(int maxPorts, const KnownDevice& known) {
  std::string out;
  for (int n = 1; n <= maxPorts; ++n) {
    const std::filesystem::path dev = SerialDeviceFor(n, known);
    // Numbers without a device are left out, so the list can have gaps.
    if (dev.empty()) continue;
    if (!out.empty()) out += "\n";
    out += "COM" + std::to_string(n) + " = " + dev.string();
    const std::filesystem::path stable = StableDevicePath(dev);
    if (stable != dev) out += "  (" + stable.filename().string() + ")";
  }
  if (out.empty()) out = "シリアルポートが見つかりません";
  return out;
}

ComPortDialog::ComPortDialog(std::filesystem::path dir, int portNo, const KnownDevice& known,
                             QWidget* parent)
    : ZelDialog(parent), dir_(std::move(dir)) {
  setObjectName("SetComPort");
  setWindowTitle("ＣＯＭポート選択");
  SetIdleCloseMs(kUnansweredStartMs);
  connect(this, &ZelDialog::idleClosed, this, [this] {
    unanswered_ = true;
    // done() is called directly because reject() is overridden to do nothing and would leave the
    // dialog open.
    done(QDialog::Rejected);
  });

  auto* label = new QLabel("ＣＯＭポート番号＝", this);
  box_ = new DigitBox(2, this);
  box_->setObjectName("Text_Port_No");
  // A stored number outside 1..99 is shown as 00.
  box_->setText(QString::asprintf("%02d", portNo > 0 && portNo < 100 ? portNo : 0));
  box_->SetCaretToEndOnFocus(true);
  box_->setFixedWidth(box_->fontMetrics().horizontalAdvance("000") + 12);
  auto* devices = new QLabel(QString::fromStdString(PortListText(8, known)), this);
  devices->setObjectName("LaDevices");
  auto* ok = new QPushButton("決定", this);
  ok->setObjectName("CoComPort");
  ok->setDefault(true);
  auto* stop = new QPushButton("起動中止", this);
  stop->setObjectName("CoEnd");
  // Keeps 決定 the default button even while this one has the focus.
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
    done(QDialog::Rejected);
  });
  box_->setFocus();
}

void ComPortDialog::Decide() {
  portNo_ = box_->Value();
  // A failed save does not stop the accept below; it is reported through onSaveFailed when that is
  // set.
  if (FileResult r = SavePortNo(dir_, portNo_); !r && onSaveFailed) onSaveFailed(r);
  accept();
}

void ComPortDialog::reject() {
  // Escape and the window manager's close do nothing: the dialog ends by its two buttons.
}

}  // namespace zel
