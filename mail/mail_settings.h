#pragma once
// The mail settings (Mail.DAT, twelve lines) and the pinned server keys beside them
// (MailPin.DAT): what the mail check, the notices and the mail dialog share.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "mail/sealed_text.h"

namespace zel {

inline constexpr const char* kMailFile = "Mail.DAT";
inline constexpr const char* kMailPinFile = "MailPin.DAT";

struct MailSettings {
  std::string Pop3Server, SmtpServer, MailUser, MailPass, MailAddress, ReservPass, ForwardAddress;
  bool MailEnable = false;
  int MailIntervalSec = 3600;
  std::string MailStartHour = "00", MailEndHour = "23";
  bool MailSkipWhileRec = false;
  // Trusted public keys of self-signed servers: "host:port" -> "sha256//" + base64.
  std::map<std::string, std::string> pins;

  bool operator==(const MailSettings&) const = default;
};

// Reads Mail.DAT and MailPin.DAT. A line that cannot be read leaves its setting empty or 0; the
// interval (minutes) becomes 60 when it is 1000 or more, or 0 or less; a start hour empty or
// outside 0..23 becomes "00", such an end hour "23". A password line may be plain (read as it
// is) or sealed; a sealed one that does not open with `key` reads empty.
MailSettings LoadMailSettings(const std::filesystem::path& dir, const std::optional<UserKey>& key);

// Writes both files as one set (SaveFileSet; no pins is an empty MailPin.DAT), the passwords
// sealed with `key`. False when anything failed (a password is never written in the clear).
bool SaveMailSettings(const std::filesystem::path& dir, const MailSettings& s,
                      const std::optional<UserKey>& key);

}  // namespace zel
