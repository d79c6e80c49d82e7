/*
 * Edits the two maxima on disk and leaves the loaded schedule untouched. The boxes start from the
 * files, typing in them holds all systems, and Decide checks the values against the present
 * reservations before it saves. A refusal or a failed save keeps the dialog open with the typed
 * values; success gives up the hold, asks for a restart and closes.
 */
#include "settings/set_max_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/field_lines.h"
#include "settings/settings.h"
#include "ui/digit_box_widget.h"

namespace zel {

namespace {

// The number in a maxima file as it stands on disk; 0 when missing or out of 0..max.
int StoredNumber(const std::filesystem::path& dir, const char* name, int max) {
  // The 0 that stands for an unusable file is below the smallest accepted value of 2, so Decide
  // refuses it until a real number is typed.
  FieldReader r = FieldReader::Open(dir, name);
  return static_cast<int>(r.Int(0, max).value_or(0));
}

DigitBox* Field(QWidget* parent, QVBoxLayout* into, const char* frame, const char* name,
                int width = 2) {
  auto* box = new QGroupBox(QString::fromUtf8(frame), parent);
  auto* d = new DigitBox(width, box);
  d->setObjectName(name);
  d->SetCaretToEndOnFocus(true);
  // Measured for three digits whatever `width` is, so both boxes come out equally wide.
  d->setFixedWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12);
  auto* l = new QHBoxLayout(box);
  l->addWidget(d);
  l->addStretch();
  into->addWidget(box);
  return d;
}

}  // namespace

SetMaxDialog::SetMaxDialog(SettingsContext& ctx, QWidget* parent) : ZelDialog(parent), ctx_(ctx) {
  setObjectName("SetMax");
  setWindowTitle(QStringLiteral("最大数の設定"));
  SetIdleCloseMs(ctx.idleMs);

  auto* layout = new QVBoxLayout(this);
  // 100 systems (the most a file may hold) cannot show in two digits: that box has three then.
  storedSystems_ = StoredNumber(ctx.dir, "Sys_Max.DAT", 100);
  textSystemMax_ = Field(this, layout, "システム(S)", "TextSystemMax", storedSystems_ == 100 ? 3 : 2);
  textProgramMax_ = Field(this, layout, "予約(P)", "TextProgramMax");
  coEnd_ = new QPushButton(QStringLiteral("決定(T)"), this);
  coEnd_->setObjectName("CoEnd");
  coCancel_ = new QPushButton(QStringLiteral("キャンセル(C)"), this);
  coCancel_->setObjectName("CoCancel");
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {coEnd_, coCancel_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);

  textSystemMax_->SetValue(storedSystems_);
  textProgramMax_->SetValue(StoredNumber(ctx.dir, "PGM_Max.DAT", 99));

  // textEdited reports typing but not values set by the program, so merely opening the dialog
  // holds nothing.
  for (DigitBox* d : {textSystemMax_, textProgramMax_})
    connect(d, &QLineEdit::textEdited, this, [this] { hold_.AddAll(); });
  connect(coEnd_, &QPushButton::clicked, this, &SetMaxDialog::Decide);
  connect(coCancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Events still waiting are handled before Decide reads the boxes.
  BindKey('T', [this] {
    QApplication::processEvents();
    coEnd_->setFocus();
    Decide();
  });
  BindKey('C', [this] {
    coCancel_->setFocus();
    reject();
  });
  BindKey('P', [this] { textProgramMax_->setFocus(); });
  BindKey('S', [this] { textSystemMax_->setFocus(); });
}

void SetMaxDialog::Decide() {
  // This is a count, while systems are numbered from 0: 10 systems are saved with 9 as the highest
  // number. Slots are numbered from 1, so their count is passed on unchanged.
  const int systems = textSystemMax_->Value();
  const int pgms = textProgramMax_->Value();
  // The 100 systems the files hold stay as they are (the box takes 2..99 otherwise).
  const int most = systems == 100 && storedSystems_ == 100 ? 100 : 99;
  if (auto refusal = MaximaRefusal(ctx_.sched, systems, pgms, most)) {
    ctx_.ui.Message(refusal->title, refusal->text, MsgIcon::Warning);
    (MaximaRefusalField(systems) == 'S' ? textSystemMax_ : textProgramMax_)->setFocus();
    RestartIdle();
    return;
  }
  // The running program keeps its maxima and table sizes until the restart.
  SetResult r = SaveMaxima(ctx_.dir, systems - 1, pgms);
  // After a failed save the hold stays, since the dialog is still open with an undecided change.
  if (!r) {
    TellSaveFailed(ctx_.ui, {kSettingsWhat, r});
    RestartIdle();
    return;
  }
  // Released before the message, so the systems are not held while the box waits for an answer.
  hold_.Release();
  ctx_.ui.Message("再起動して下さい!", "システム数と予約数の変更は、再起動後に有効となります。",
                  MsgIcon::Warning);
  accept();
}

}  // namespace zel
