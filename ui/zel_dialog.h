#pragma once
// The habits every dialog of the program shares: modal, centred on the screen, closed by itself
// after a time without user activity, and operated by the single letters of its captions.
//
// Keys are seen by the dialog before its controls (the key preview of the original program):
// a key bound with BindKey runs its action and goes no further; other keys reach the focused
// control as usual.

#include <QDialog>
#include <QTimer>
#include <functional>
#include <map>

class QKeyEvent;

namespace zel {

inline constexpr int kIdleCloseMs = 65000;
inline constexpr int kEditorIdleCloseMs = 10 * 60 * 1000;
// The start-up question and the port dialogs wait this long for somebody; then zel starts
// without the controller for this run.
inline constexpr int kUnansweredStartMs = 10 * 60 * 1000;

// The idle time to use for `ms`: ZEL_IDLE_MS in the environment, when set, replaces every idle
// time of dialogs and boxes (tests of the built program); 0 (never) stays 0.
int KitIdleMs(int ms);

// Windows virtual-key code of a key event: letters 65..90 (either case), digits 48..57, keypad
// digits 96..105, Backspace 8, Tab 9, Enter 13, Escape 27, Space 32; 0 for anything else.
int VirtualKeyCode(const QKeyEvent& e);
// VirtualKeyCode through NormalizeKeyCode: keypad digits count as digits.
int DialogKeyCode(const QKeyEvent& e);
// A key that types a character (so a list would jump to an item by it).
bool IsCharacterKey(const QKeyEvent& e);

class ZelDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ZelDialog(QWidget* parent = nullptr);
  ~ZelDialog() override;

  // 0: the dialog never closes on its own (the port dialogs).
  void SetIdleCloseMs(int ms);
  int IdleCloseMs() const { return idleMs_; }
  // Activity: the idle time starts again.
  void RestartIdle();
  bool IdleRunning() const { return idle_.isActive(); }

  // `code` is a DialogKeyCode ('T', '0', ...). The action runs on key press.
  void BindKey(int code, std::function<void()> action);

 signals:
  void idleClosed();

 protected:
  // Called for every key the dialog sees first; return true to swallow it. The default looks up
  // the bound keys.
  virtual bool PreviewKey(QKeyEvent& e);
  // What counts as activity besides keys and clicks: a focus change by default.
  virtual bool IsActivity(QObject* target, QEvent* e);

  bool eventFilter(QObject* obj, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void IdleTimeout();
  bool Owns(QObject* obj) const;

  QTimer idle_;
  int idleMs_ = kIdleCloseMs;
  std::map<int, std::function<void()>> keys_;
  bool filtering_ = false;
  bool centred_ = false;
};

// Centres a top-level widget on its screen (the primary one when it has none): the one way every
// window and box of the program is centred.
void CentreOnScreen(QWidget& w);

// Set on a box that closed without an answer.
inline constexpr char kUnansweredProperty[] = "zelUnanswered";

// Nothing on the screen may hold the schedule. The program that owns a scheduler says when the
// schedule waits for the screen (its scheduler timer is off); message boxes and questions shown
// meanwhile close themselves after their idle time. After a dialog has closed by idle time, the
// boxes that the interrupted code goes on to show close at once, until the schedule runs again.
class ScreenHold {
 public:
  // Unset (start-up, a program without a scheduler): the schedule is taken as waiting.
  static void SetHeld(std::function<bool()> held);
  static bool Held();
  // The scheduler timer is on again, or a dialog opens with an idle time of its own.
  static void Resumed();
  // A dialog closed by its idle time.
  static void NoteIdleClose();
  // The program is closing: boxes open now close, later ones are not shown.
  static void SetClosing(bool closing);
  // A box to be shown now closes at once (closing, or an idle close while the schedule waits).
  static bool CloseAtOnce();
  // Closes the message boxes and questions that are open.
  static void CloseBoxes();
};

}  // namespace zel
