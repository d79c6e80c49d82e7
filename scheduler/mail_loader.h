#pragma once
// The mail module (kMailModuleFile) beside the running program's real path, loaded on first
// need and kept for the rest of the run.

#include <memory>
#include <string>

#include "mail/mail_module.h"

namespace zel {

// The history's note when the module could not be loaded (the reason follows in brackets).
inline constexpr char kMailModuleMissingNote[] =
    "メールの部品を読み込めないため、メール予約とメールの通知を使わずに起動しました";

// The mail object from the module in `folder`; null with the reason in `why` when the file is
// missing, is no module of this build, or its factory refused.
std::unique_ptr<MailModule> LoadMailModule(const std::string& folder, const MailModuleArgs& args,
                                           std::string* why);

}  // namespace zel
