/*
 * Builds the tabbed settings menu and runs the one dialog chosen in it. A button and its key share
 * one action; apart from the volume and back buttons, that action ends in Open, which stores a
 * callable in next_ and accepts the menu. RunSettingsMenu calls the stored callable only after
 * exec() has returned, so the two dialogs are never on the screen as nested modal loops. Volume
 * starts the mixer and leaves the menu open. UseRemocon asks its questions through ctx.ui, then
 * changes the context and saves the port number.
 */
#include "settings/settings_menu_dialog.h"

#include "device/lirc.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "editing/fixed_phrases_dialog.h"
#include "settings/fry_over_dialog.h"
#include "settings/group_dialog.h"
#include "settings/set_max_dialog.h"
#include "settings/settings.h"
#include "settings/sysname_dialog.h"
#include "ui/metrics.h"

namespace zel {

namespace {

QWidget* Page(QTabWidget* tabs, const char* title) {
  auto* page = new QWidget(tabs);
  auto* layout = new QVBoxLayout(page);
  layout->setAlignment(Qt::AlignTop);
  tabs->addTab(page, QString::fromUtf8(title));
  return page;
}

// The dialog is built when the callable runs, not when the button is made. Only the context is
// captured, by reference, so it must outlive the callable; nothing here depends on the menu
// widget.
template <class D>
std::function<void()> Run(SettingsContext& ctx) {
  return [&ctx] {
    D d(ctx);
    d.exec();
  };
}

}  // namespace

SettingsMenuDialog::SettingsMenuDialog(SettingsContext& ctx, QWidget* parent)
    : ZelDialog(parent), ctx_(ctx) {
  setObjectName("SetMain");
  setWindowTitle(QStringLiteral("設定変更"));
  SetIdleCloseMs(ctx.idleMs);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("SSTab1");
  QWidget* init = Page(tabs_, "初期設定");
  QWidget* remocon = Page(tabs_, "赤外線リモコン");
  QWidget* rec = Page(tabs_, "録音");
  QWidget* mail = Page(tabs_, "メール予約");

  // Copies f, so a button keeps the function the context held when the menu was built. An empty f
  // is harmless only because the same AddButton call passes bool(f) as `enabled`.
  auto hook = [this](const std::function<void()>& f) {
    return [this, f] { Open(f); };
  };
  AddButton(init, "CoSysName", "システム名称の設定(N)", 'N', [this] { Open(Run<SysnameDialog>(ctx_)); });
  AddButton(init, "CoGroup", "グループの設定(G)", 'G', [this] { Open(Run<GroupDialog>(ctx_)); });
  AddButton(init, "CoFryOver", "フライング／オーバーランの設定(F)", 'F',
            [this] { Open(Run<FryOverDialog>(ctx_)); });
  AddButton(init, "CoMacroEdit", "マクロ編集(M)", 'M', hook(ctx.macroEdit), bool(ctx.macroEdit));
  AddButton(init, "CoSetMax", "最大数の設定(S)", 'S', [this] { Open(Run<SetMaxDialog>(ctx_)); });
  AddButton(init, "CoFixedShape", "定型文の編集", 0, [this] {
    // The init capture binds to the context itself rather than to `this`. FixedShapeDialog
    // receives single parts of the context, so its idle time has to be set by hand.
    Open([&ctx = ctx_] {
      FixedShapeDialog d(ctx.fixed, ctx.dir, ctx.ui, ctx.history);
      d.SetIdleCloseMs(ctx.idleMs);
      d.exec();
    });
  });
  AddButton(remocon, "CoSetRemoconName", "ダイヤル名称と信号名称の設定(D)", 'D', hook(ctx.dialNames),
            bool(ctx.dialNames));
  AddButton(remocon, "CoUseRemocon", "学習リモコンの使用・不使用(R)", 'R',
            [this] { Open([&ctx = ctx_] { UseRemocon(ctx); }); });
  AddButton(rec, "CoVolume", "録音ボリュームの設定(V)", 'V', [this] { Volume(); });
  AddButton(rec, "CoHddRecorder", "ＨＤＤ録音設定(H)", 'H', hook(ctx.hddRecorder),
            bool(ctx.hddRecorder));
  AddButton(mail, "CoMail", "メール設定", 0, hook(ctx.mailSettings), bool(ctx.mailSettings));

  auto* cancel = new QPushButton(QStringLiteral("戻る(Q)"), this);
  cancel->setObjectName("CoCancel");
  cancel->setAutoDefault(false);
  // reject() leaves next_ empty, which is how RunSettingsMenu knows that nothing is to follow.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  BindKey('Q', [this] { reject(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(cancel);
  layout->addLayout(bottom);
  tabs_->setCurrentIndex(0);
  resize(TextSize(font(), 52, 16));
}

QPushButton* SettingsMenuDialog::AddButton(QWidget* page, const char* name, const char* text,
                                           int key, std::function<void()> action, bool enabled) {
  auto* b = new QPushButton(QString::fromUtf8(text), page);
  b->setObjectName(name);
  b->setAutoDefault(false);
  b->setEnabled(enabled);
  page->layout()->addWidget(b);
  connect(b, &QPushButton::clicked, this, action);
  // Key 0 means the button has no key. The key calls the action directly and not through a click,
  // so it must test isEnabled() itself, or it would run an unset function behind a disabled
  // button.
  if (key)
    BindKey(key, [b, action] {
      if (b->isEnabled()) action();
    });
  return b;
}

void SettingsMenuDialog::Open(std::function<void()> dialog) {
  // Stored before accept(), because the caller of exec() reads it as soon as the menu has closed.
  next_ = std::move(dialog);
  accept();
}

void SettingsMenuDialog::Volume() {
  RestartIdle();
  // A context without startMixer falls back to the real mixer; one that has it decides alone, and
  // its false also brings the message.
  const bool started = ctx_.startMixer ? ctx_.startMixer() : StartRecordingMixer();
  if (!started)
    ctx_.ui.Message("エラー発生",
                    "録音ボリュームの設定を開けません。\rpavucontrol をインストールして下さい。",
                    MsgIcon::Warning);
}

void RunSettingsMenu(SettingsContext& ctx, QWidget* parent) {
  SettingsMenuDialog menu(ctx, parent);
  menu.exec();
  // next() returns a reference into `menu`, so the closed menu has to stay in scope until the
  // chosen dialog returns.
  if (menu.next()) menu.next()();
}

void UseRemocon(SettingsContext& ctx) {
  const Answer a =
      ctx.ui.Ask("選択して下さい！", "学習リモコンで外部機器を制御しますか？", true, ctx.idleMs);
  // Unanswered, nothing changes: the schedule must not wait for an answer.
  if (a == Answer::Unanswered) return;
  const bool yes = a == Answer::Yes;
  bool lircd = false;
  if (yes) {
    const Answer b = ctx.ui.Ask("選択して下さい！", kAskLircdText, false, ctx.idleMs);
    if (b == Answer::Unanswered) return;
    lircd = b == Answer::Yes;
    TransmitterSettings t = LoadTransmitterSettings(ctx.dir);
    // The file is written only when the kind really changes. A failed write returns before the
    // port number or RemoteInUse is touched, so the running state still matches the disk.
    if ((t.kind == TransmitterKind::Lircd) != lircd) {
      t.kind = lircd ? TransmitterKind::Lircd : TransmitterKind::Serial;
      if (FileResult r = SaveTransmitterSettings(ctx.dir, t); !r) {
        TellSaveFailed(ctx.ui, r);
        return;
      }
    }
  }
  // Only -1 (not used) becomes 0 (not chosen); a port number picked earlier, say 3, is kept
  // although lircd does not need it.
  if (yes && lircd) {
    // lircd needs no restart: checked now, used at once when it answers.
    if (ctx.PortNo == -1) ctx.PortNo = 0;
    ctx.RemoteInUse = ctx.useTransmitter ? ctx.useTransmitter(true) : false;
  } else if (yes) {
    // The port is opened and checked at start-up only: with it closed, the controller comes
    // with the restart the message asks for.
    ctx.RemoteInUse = ctx.useTransmitter ? ctx.useTransmitter(false) : ctx.portOpen && ctx.portOpen();
    if (ctx.PortNo == -1) ctx.PortNo = 0;
  } else {
    // Refusing the controller also drops the port number: -1 replaces it in memory and, below, on
    // disk.
    ctx.RemoteInUse = false;
    ctx.PortNo = -1;
  }
  // All three branches end here. The restart message follows only a successful save, and only for
  // the serial port.
  if (FileResult r = SavePortNo(ctx.dir, ctx.PortNo); !r)
    TellSaveFailed(ctx.ui, r);
  else if (yes && !lircd)
    ctx.ui.Message("再起動して下さい",
                   "学習リモコンを使用できるようにするためには、本ソフトの再起動が必要です！",
                   MsgIcon::Warning);
}

}  // namespace zel
