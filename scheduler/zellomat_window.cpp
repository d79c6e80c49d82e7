/*
 * Builds the main window and links its lists, buttons, keys, timers and tray icon to the
 * scheduler. The selected system is kept in app_.sched.SelSys: a new row in the system list sets
 * it and refills the reservation list, and the commands work on that value. Dialogs pass through
 * RunDialog, which sets inDialog_, holds the system concerned, and ends in AfterDialog to refresh
 * the selection and restart the timers. Timer events drive the scheduler's passes, the clock, the
 * level meter and the free-space watch. A close may have to be asked for several times, because a
 * running macro and open dialogs must end before closeEvent runs onShutDown.
 */
#include "scheduler/zellomat_window.h"

#include "recording/level_meter_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "core/list_lines.h"
#include "core/system_holds.h"
#include "scheduler/history_window.h"
#include "scheduler/sleep_timer.h"
#include "scheduler/sleep_timer_dialog.h"
#include "ui/list_font.h"
#include "ui/zel_dialog.h"

namespace zel {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QPushButton* Button(const char* name, const char* text, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

QIcon AppIcon() {
  // The installed icon (hicolor theme); else a small clock face drawn here.
  const QIcon themed = QIcon::fromTheme(QStringLiteral("zellomat"));
  if (!themed.isNull()) return themed;
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(255, 214, 0));
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.drawEllipse(2, 2, 28, 28);
  // Both hands start at the centre (16,16), one 9 pixels up and one 7 to the right, so the face
  // reads three o'clock.
  p.drawLine(16, 16, 16, 7);
  p.drawLine(16, 16, 23, 16);
  return QIcon(pm);
}

}  // namespace

// Creates the widgets before the connections and the application-wide event filter, since the
// handlers use the widget pointers without checking them. The timers for the schedule, the clock
// and the free space are only connected here; the meter's timer is the one started.
MainWindow::MainWindow(App& app, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      app_(app) {
  setObjectName("Zellomat");
  setWindowIcon(AppIcon());
  const QFont listFont = ListFont();

  laSysHead_ = new QLabel(Q(kSysListHeading), this);
  laSysHead_->setObjectName("LaSysHead");
  laSysHead_->setFont(listFont);
  listSys_ = new QListWidget(this);
  listSys_->setObjectName("ListSys");
  listSys_->setFont(listFont);

  auto* clockFrame = new QFrame(this);
  clockFrame->setObjectName("FrameClock");
  clockFrame->setFrameShape(QFrame::StyledPanel);
  laDate_ = new QLabel(clockFrame);
  laDate_->setObjectName("LaDate");
  laTime_ = new QLabel(clockFrame);
  laTime_->setObjectName("LaTime");
  QFont big = font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  laTime_->setFont(big);
  for (QLabel* l : {laDate_, laTime_}) l->setAlignment(Qt::AlignCenter);
  auto* clockLayout = new QVBoxLayout(clockFrame);
  clockLayout->addWidget(laDate_);
  clockLayout->addWidget(laTime_);

  coNew_ = Button("CoNew", "新規予約(N)", this);
  coNenyoyaku_ = Button("CoNenyoyaku", "詳細予約(Y)", this);
  coSleepTM_ = Button("CoSleepTM", "スリープ(S)", this);
  coRireki_ = Button("CoRireki", "履歴(R)", this);
  coSonota_ = Button("CoSonota", "その他(O)", this);

  laPgmHead_ = new QLabel(Q(kPgmListHeading), this);
  laPgmHead_->setObjectName("LaPgmHead");
  laPgmHead_->setFont(listFont);
  listPgm_ = new QListWidget(this);
  listPgm_->setObjectName("ListPgm");
  listPgm_->setFont(listFont);

  // The external recorder's command and reply: disabled, borderless, on the background colour,
  // one line of readable text at any scale.
  txtSendCommand_ = new QLineEdit(this);
  txtSendCommand_->setObjectName("txtSendCommand");
  txtRecCommand_ = new QLineEdit(this);
  txtRecCommand_->setObjectName("txtRecCommand");
  for (QLineEdit* t : {txtSendCommand_, txtRecCommand_}) {
    QPalette pal = t->palette();
    // The fields are disabled, so Qt would draw them from the Disabled group in grey; setting all
    // three groups keeps the text readable in whatever state the window is.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      pal.setColor(group, QPalette::Base, palette().color(QPalette::Window));
      pal.setColor(group, QPalette::Text, palette().color(QPalette::Active, QPalette::WindowText));
    }
    t->setPalette(pal);
    t->setEnabled(false);
    t->setFrame(false);
    t->setFocusPolicy(Qt::NoFocus);
    t->setFixedHeight(t->fontMetrics().height() + 2);
  }
  // textChanged also fires when the program sets the text, which is what matters here because the
  // user cannot type into a disabled field.
  connect(txtSendCommand_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (onSendCommand) onSendCommand(t);
  });

  // Fixed sizes: the lists show whole lines in the list font.
  const int frame = 2 * listSys_->frameWidth() + 24;  // frame and vertical scroll bar
  const int rowH = QFontMetrics(listFont).height() + 2;
  // Heights are counted in rows plus 6 pixels: with a rowH of 18, nine systems need 9 * 18 + 6 =
  // 168 pixels. A longer list scrolls, and the width already has room for the scroll bar.
  listSys_->setFixedSize(ColumnsWidth(listFont, 36) + frame, rowH * 9 + 6);
  listPgm_->setFixedSize(ColumnsWidth(listFont, 76) + frame, rowH * 12 + 6);
  listPgm_->setUniformItemSizes(true);
  listSys_->setUniformItemSizes(true);

  auto* buttons = new QGridLayout;
  buttons->addWidget(coNew_, 0, 0);
  buttons->addWidget(coNenyoyaku_, 0, 1);
  buttons->addWidget(coSleepTM_, 1, 0);
  buttons->addWidget(coRireki_, 1, 1);
  buttons->addWidget(coSonota_, 2, 0, 1, 2);
  auto* right = new QVBoxLayout;
  right->addWidget(clockFrame);
  right->addLayout(buttons);
  meter_ = new LevelMeterWidget(true, this);
  meter_->hide();
  right->addWidget(meter_);
  right->addStretch();
  auto* sysCol = new QVBoxLayout;
  sysCol->setSpacing(2);
  sysCol->addWidget(laSysHead_);
  sysCol->addWidget(listSys_);
  auto* top = new QHBoxLayout;
  top->addLayout(sysCol);
  top->addLayout(right, 1);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addSpacing(4);
  main->addWidget(laPgmHead_);
  main->setSpacing(2);
  main->addWidget(listPgm_);
  main->addWidget(txtSendCommand_);
  main->addWidget(txtRecCommand_);
  // The window follows its layout's size hint and cannot be resized by the user, so it grows when
  // the meter appears and shrinks again when it is hidden.
  main->setSizeConstraint(QLayout::SetFixedSize);

  // The later dialogs enable their buttons when they are set (SetDialogs).
  for (QPushButton* b : {coNew_, coNenyoyaku_, coSonota_}) b->setEnabled(false);

  connect(coNew_, &QPushButton::clicked, this, &MainWindow::NewReservation);
  connect(coNenyoyaku_, &QPushButton::clicked, this, &MainWindow::DetailedReservation);
  connect(coSleepTM_, &QPushButton::clicked, this, &MainWindow::SleepTimer);
  connect(coRireki_, &QPushButton::clicked, this, &MainWindow::History);
  connect(coSonota_, &QPushButton::clicked, this, &MainWindow::SettingsMenu);
  // Qt reports row -1 when no item is current, and that must not become SelSys. Systems count from
  // 0, so SysMax itself is still a valid row.
  connect(listSys_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || row > app_.sched.SysMax) return;
    app_.sched.SelSys = row;
    ShowPgmList();
  });
  // A double click or Enter only: desktops set to single-click activation would otherwise open
  // the menu on every click.
  connect(listPgm_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // List rows count from 0 and slots from 1: row 0 is slot 1.
    Operations(listPgm_->row(item) + 1);
  });

  tiCheckPgm_.setObjectName("TiCheckPgm");
  tiTokei_.setObjectName("TiTokei");
  tiCheckFreeSpace_.setObjectName("TiCheckFreeSpace");
  connect(&tiCheckPgm_, &QTimer::timeout, this, [this] {
    // A requested close comes before any further start.
    if (closeRequested_ && !(scheduler_ && scheduler_->InMacro())) {
      RequestClose();
      return;
    }
    if (scheduler_) scheduler_->Tick();
  });
  connect(&tiTokei_, &QTimer::timeout, this, &MainWindow::ClockTick);
  // Its own timer: the meter moves while a macro runs too.
  tiMeter_.setObjectName("TiMeter");
  connect(&tiMeter_, &QTimer::timeout, this, &MainWindow::ShowMeter);
  // Runs for the window's whole life: PauseTimers and SchedulerTimerOff leave it alone, and
  // ShowMeter does little while nothing records.
  tiMeter_.start(200);
  connect(&tiCheckFreeSpace_, &QTimer::timeout, this, [this] {
    if (scheduler_) scheduler_->FreeSpaceWatch();
  });

  for (QWidget* w : {static_cast<QWidget*>(laSysHead_), static_cast<QWidget*>(laPgmHead_)})
    w->installEventFilter(this);
  // Filtering at the application shows key presses before the focused widget gets them, so the
  // letter keys work wherever the focus is in this window. Events of other windows arrive too,
  // which is why eventFilter checks the window.
  qApp->installEventFilter(this);
  setWindowTitle("Zellomat");
  // Boxes shown while the scheduler timer is off close themselves after their idle time.
  ScreenHold::SetHeld([this] { return inDialog_ || !tiCheckPgm_.isActive(); });
}

// The held test captures this window and ScreenHold is reached through static calls, so the test
// is taken out before the object goes. The closing mark is reset as well, or it would stay set
// after this window.
MainWindow::~MainWindow() {
  ScreenHold::SetHeld({});
  ScreenHold::SetClosing(false);
  qApp->removeEventFilter(this);
}

// A callback left empty keeps its button disabled. The keyboard bypasses the buttons, so the
// methods behind them test their callback again.
void MainWindow::SetDialogs(Dialogs d) {
  dialogs_ = std::move(d);
  coNew_->setEnabled(bool(dialogs_.newReservation));
  coNenyoyaku_->setEnabled(bool(dialogs_.detailedReservation));
  coSonota_->setEnabled(bool(dialogs_.settingsMenu));
}

// Stops the scheduler's passes and the clock; the meter and the free-space watch go on.
void MainWindow::PauseTimers() {
  tiCheckPgm_.stop();
  tiTokei_.stop();
}

// Starting a QTimer that already runs merely restarts its interval, so this may be called without
// a PauseTimers before it, as AfterDialog does.
void MainWindow::ResumeTimers() {
  tiCheckPgm_.start(kSchedulerTimerMs);
  tiTokei_.start(kClockTimerMs);
  // Passes go on under a dialog: only its close lets the boxes wait their idle time again.
  if (!inDialog_) ScreenHold::Resumed();
}

// Stops the passes while the clock goes on. From here the held test given to ScreenHold is true
// until ResumeTimers starts the timer again.
void MainWindow::SchedulerTimerOff() { tiCheckPgm_.stop(); }

void MainWindow::ShowPgmList() {
  // The row must be read before clear(), which drops the current item. If the refilled list has
  // become shorter than that row, nothing is selected.
  const std::vector<std::string> lines = PgmListLines(app_.sched, app_.sched.SelSys);
  // Under a dialog the scheduler's refills keep the line the dialog works on.
  const int row = inDialog_ ? listPgm_->currentRow() : -1;
  listPgm_->clear();
  for (const std::string& l : lines) listPgm_->addItem(QString::fromStdString(l));
  if (row >= 0 && row < listPgm_->count()) listPgm_->setCurrentRow(row);
}

void MainWindow::ShowSysList() {
  // Without the blocker a refill could reach the currentRowChanged handler, change SelSys and
  // refill the reservation list halfway through.
  const QSignalBlocker block(listSys_);
  listSys_->clear();
  for (const std::string& l : SysListLines(app_.sched)) listSys_->addItem(QString::fromStdString(l));
}

// Makes `s` the selected system and shows its reservations; a number outside 0 to SysMax changes
// nothing. With SysMax 3 the list must have four lines, and any other count means it is stale and
// is refilled first.
void MainWindow::SelectSystem(int s) {
  if (s < 0 || s > app_.sched.SysMax) return;
  if (listSys_->count() != app_.sched.SysMax + 1) ShowSysList();
  app_.sched.SelSys = s;
  // Setting the row that is already current emits no signal, so the reservation list has to be
  // filled directly in that case.
  if (listSys_->currentRow() == s)
    ShowPgmList();
  else
    listSys_->setCurrentRow(s);  // fills the reservation list
}

MainView MainWindow::View() const {
  // Tested first because a window minimised to the tray is hidden too, and would otherwise count
  // as HiddenNotMinimised.
  if (isMinimized()) return MainView::Minimised;
  return isVisible() ? MainView::Shown : MainView::HiddenNotMinimised;
}

void MainWindow::AfterDialog() {
  // Reselecting the same system keeps the row the dialog left selected.
  const int row = listSys_->currentRow() == app_.sched.SelSys ? listPgm_->currentRow() : -1;
  SelectSystem(app_.sched.SelSys);
  if (row >= 0 && row < listPgm_->count()) listPgm_->setCurrentRow(row);
  ResumeTimers();
}

void MainWindow::ClearClock() {
  laDate_->clear();
  laTime_->clear();
  // The remembered texts go too, otherwise a ClockTick within the same second or day would see no
  // change and leave the labels empty.
  shownTime_.clear();
  shownDate_.clear();
}

// The meter is visible just while a recording supplies levels. Without a recording, a liveLevels
// callback or a value from it, `l` is empty and the meter is hidden.
void MainWindow::ShowMeter() {
  const std::optional<LiveLevels> l =
      app_.rec.Recording() && app_.liveLevels ? app_.liveLevels() : std::nullopt;
  if (l) {
    meter_->SetLevels(l);
    meter_->SetElapsed(app_.recordingSeconds ? app_.recordingSeconds() : 0);
  }
  if (meter_->isVisible() != l.has_value()) meter_->setVisible(l.has_value());
}

void MainWindow::ClockTick() {
  const LocalTime t = app_.clock.Now();
  // The hour has no leading zero: five past nine and three seconds gives 9:05:03.
  const QString time = QString::asprintf("%d:%02d:%02d", t.hour, t.minute, t.second);
  if (time != shownTime_) {
    shownTime_ = time;
    laTime_->setText(time);
  }
  const QString date = QString::asprintf("%04d-%02d-%02d", t.year, t.month, t.day);
  if (date != shownDate_) {
    shownDate_ = date;
    // WeekdayOf takes the date as one number: 7 March 2024 is 2024 * 10000 + 3 * 100 + 7 =
    // 20240307.
    const int wd = WeekdayOf(t.year * 10000 + t.month * 100 + t.day);
    laDate_->setText(date + QStringLiteral("（") + QString::fromStdString(WeekdayChar(wd)) +
                     QStringLiteral("）"));
  }
}

// Runs one dialog at a time: an empty callback or a call made while another dialog is open returns
// at once. The call blocks until the dialog ends, while timer events go on in the dialog's event
// loop.
void MainWindow::RunDialog(const std::function<void()>& dialog, bool hideMain, int holdSys) {
  if (!dialog || inDialog_) return;
  inDialog_ = true;
  if (hideMain) hide();
  {
    // The schedule runs on; only the system the dialog can change waits for it.
    SystemHold hold;
    hold.Add(holdSys);
    dialog();
  }
  if (hideMain && !closing_) show();
  // Cleared before AfterDialog, because ResumeTimers tells ScreenHold of the resumption only when
  // no dialog is open.
  inDialog_ = false;
  AfterDialog();
}

// True means the user has been told there is no room and the caller must stop.
bool MainWindow::RefuseWhenFull() {
  if (!app_.sched.IsFull(app_.sched.SelSys)) return false;
  app_.ui.Message("注意！", NoRoomText(app_.sched, app_.sched.SelSys));
  return true;
}

void MainWindow::NewReservation() {
  if (!dialogs_.newReservation || RefuseWhenFull()) return;
  RunDialog(dialogs_.newReservation, false, app_.sched.SelSys);
}

void MainWindow::DetailedReservation() {
  if (!dialogs_.detailedReservation || RefuseWhenFull()) return;
  RunDialog(dialogs_.detailedReservation, false, app_.sched.SelSys);
}

void MainWindow::SleepTimer() {
  // RunDialog tests this as well, but by then the refusal box below could already have appeared
  // over the open dialog.
  if (inDialog_) return;
  const int s = app_.sched.SelSys;
  if (auto refusal = SleepTimerRefusal(app_.sched, s)) {
    app_.ui.Message(refusal->title, refusal->text);
    return;
  }
  RunDialog([&] {
    SleepTimerDialog d(app_, this);
    d.exec();
    // The new reservation in slot 1 stays selected (AfterDialog keeps the row).
    if (d.created()) {
      // The refill comes first so that row 0 is the new reservation and not the line that stood
      // there before.
      ShowPgmList();
      listPgm_->setCurrentRow(0);
    }
  }, false, s);
}

void MainWindow::History() {
  RunDialog(
      [&] {
        HistoryWindow w(app_.rireki, app_.ui, app_.dir);
        w.exec();
      },
      true);
}

void MainWindow::SettingsMenu() {
  if (!dialogs_.settingsMenu) return;
  RunDialog(dialogs_.settingsMenu, true);
}

void MainWindow::Operations(int slot) {
  if (!dialogs_.operations || slot < 1 || slot > app_.sched.PgmMax) return;
  // A slot with a PgmCount of 0 opens no menu, so a double click on such a line does nothing.
  if (app_.sched.at(app_.sched.SelSys, slot).PgmCount == 0) return;
  RunDialog([&] { dialogs_.operations(slot); }, false, app_.sched.SelSys);
}

void MainWindow::FocusPgmList() {
  listPgm_->setFocus();
  if (listPgm_->currentRow() < 0 && listPgm_->count() > 0) listPgm_->setCurrentRow(0);
}

// Returns whether the key is used up. Combinations with Ctrl, Alt or Meta are passed on untouched,
// while Shift does not stop a command.
bool MainWindow::HandleKey(QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const int code = DialogKeyCode(e);
  if (code >= '0' && code <= '9') {
    // The key '2' selects system 2. With SysMax 1 it selects nothing, yet as a character key it
    // still does not reach the list.
    const int s = code - '0';
    if (s <= app_.sched.SysMax) {
      listSys_->setFocus();
      SelectSystem(s);
    }
  } else {
    switch (code) {
      case 'L': FocusPgmList(); break;
      case 'M': listSys_->setFocus(); break;
      case 'N': NewReservation(); break;
      case 'O': SettingsMenu(); break;
      case 'R': History(); break;
      case 'S': SleepTimer(); break;
      case 'Y': DetailedReservation(); break;
      default: break;
    }
  }
  // Every character key ends here, so the lists never jump to an item by its first letter.
  return IsCharacterKey(e);
}

// Returning true keeps the event from its widget. Clicks on the headings only move the focus and
// are passed on, as are Tab and Backtab, which Qt needs for moving between widgets.
bool MainWindow::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress) {
    if (obj == laPgmHead_) {
      FocusPgmList();
      return false;
    }
    if (obj == laSysHead_) {
      listSys_->setFocus();
      return false;
    }
  }
  // The isWidgetType test must precede the cast, since an application filter also sees objects
  // that are not widgets. Comparing window() leaves typing in dialogs alone.
  if (e->type() == QEvent::KeyPress && obj->isWidgetType() &&
      static_cast<QWidget*>(obj)->window() == this) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
    // Enter on the number pad carries KeypadModifier, so that one is masked out; with any other
    // modifier the key goes on to HandleKey.
    if (obj == listPgm_ && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
        !(k->modifiers() & ~Qt::KeypadModifier)) {
      if (listPgm_->currentRow() >= 0) Operations(listPgm_->currentRow() + 1);
      return true;
    }
    return HandleKey(*k);
  }
  return QWidget::eventFilter(obj, e);
}

// A second call, or a desktop without a tray, leaves everything as it is; tray_ then stays null
// and minimising does not hide the window.
void MainWindow::AddTrayIcon() {
  if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setToolTip("Zellomat");
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context ||
        r == QSystemTrayIcon::DoubleClick)
      RestoreFromTray();
  });
  tray_->show();
}

void MainWindow::RemoveTrayIcon() {
  if (!tray_) return;
  tray_->hide();
  delete tray_;
  // changeEvent and AddTrayIcon take a non-null tray_ to mean the icon exists.
  tray_ = nullptr;
}

// Does nothing when the window is already on screen; otherwise showNormal ends both the hidden and
// the minimised state.
void MainWindow::RestoreFromTray() {
  if (!isMinimized() && isVisible()) return;
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Minimised, the window lives in the tray alone; without a tray it stays in the task bar.
  if (e->type() == QEvent::WindowStateChange && isMinimized() && tray_)
    QTimer::singleShot(0, this, [this] {
      // The hiding waits until the state change has been handled, and the window may have been
      // restored by then, hence the second test.
      if (isMinimized()) hide();
    });
}

// May be called repeatedly, and each call goes as far as it can. closeRequested_ is set first so
// that the scheduler's timer event can take the close up again when this call has to give way to a
// macro.
void MainWindow::RequestClose() {
  closeRequested_ = true;
  if (closing_) return;
  // Boxes open now close and later ones are not shown: the close waits for nobody.
  ScreenHold::SetClosing(true);
  // A macro finishes first (the scheduler's bookkeeping then saves its result); the timer
  // event after the pass comes back here.
  if (scheduler_ && scheduler_->InMacro()) return;
  // Closes one modal dialog per call and returns to the event loop so that its exec() can end.
  // With two dialogs nested, the one on top goes first and the next call meets the other.
  if (QWidget* top = QApplication::activeModalWidget(); top && top != this) {
    top->close();
    QTimer::singleShot(0, this, &MainWindow::RequestClose);
    return;
  }
  close();
}

// The one place where the shutdown is run, whoever asked for the close. A further close event
// finds closing_ set and is accepted without running onShutDown twice.
void MainWindow::closeEvent(QCloseEvent* e) {
  if (closing_) {
    e->accept();
    return;
  }
  // A modal dialog is still open (a window-manager close of the hidden main window, say):
  // close it first and come back.
  if (inDialog_ || (scheduler_ && scheduler_->InMacro())) {
    e->ignore();
    RequestClose();
    return;
  }
  // Set before onShutDown, so that a RequestClose arriving meanwhile returns early. The timers
  // stop first as well, so no pass starts during the shutdown.
  closing_ = true;
  PauseTimers();
  tiCheckFreeSpace_.stop();
  if (onShutDown) onShutDown();
  e->accept();
}

}  // namespace zel
