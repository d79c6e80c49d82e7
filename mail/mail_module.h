#pragma once
// The mail code as the program sees it: one object behind the tick's and the notices' ports,
// made by a C factory. zel loads it from the module beside its own real path once its window
// has painted (the mail libraries are loaded only then); test programs that link the mail
// library call the factory directly. Nothing here needs the mail library to compile.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/data_files.h"
#include "core/mail_tick.h"
#include "core/schedule.h"
#include "core/start_notice.h"
#include "core/ui_port.h"

class QWidget;

namespace zel {

class MailModule : public MailTickPort, public StartNotice {
 public:
  // Stops the mail worker within about a second (see MailService::Shutdown).
  virtual void Shutdown() = 0;
  // "メール設定", modally; returns when the dialog has closed.
  virtual void OpenSettings(Ui& ui, QWidget* parent) = 0;
};

// What the mail worker works on; all of it outlives the module's object.
struct MailModuleArgs {
  std::filesystem::path dir;
  // The one saver of the program's reservation files.
  PgmSaver* saver = nullptr;
  const Clock* clock = nullptr;
  Schedule* sched = nullptr;
  std::vector<std::string>* rireki = nullptr;
  // Selects a system in the main window and shows its list.
  std::function<void(int)> showRegistered;
  // Called at each point of handling a mail (crash tests); may be empty.
  std::function<void(std::string_view point)> at;
};

// Raised whenever MailModule or MailModuleArgs change: a module of another build is refused.
inline constexpr int kMailModuleVersion = 2;
// The module's file, beside zel, and its factory's name.
inline constexpr char kMailModuleFile[] = "zel-mail.so";
inline constexpr char kMailModuleFactory[] = "zel_mail_module_create";

// The factory: the mail object (owned by the caller, deleted through the interface) or null
// with the reason in `why`.
using MailModuleFactory = MailModule* (*)(int version, const MailModuleArgs* args, std::string* why);

}  // namespace zel

extern "C" zel::MailModule* zel_mail_module_create(int version, const zel::MailModuleArgs* args,
                                                  std::string* why);
