/*
 * Turns the two settings files into a MailSettings and back. Loading takes the records in the same
 * order in which saving writes them, so a line added or moved on one side must change on the other
 * too. Passwords go through Secret on the way in and through a sealing step on the way out, and
 * both depend on the caller's key.
 */
#include "mail/mail_settings.h"

#include "core/field_lines.h"
#include "core/file_io.h"
#include "core/file_set.h"

namespace zel {
namespace {

// Gives two digits: "7" becomes "07", "23" stays, "24" and "7a" give the fallback. The length is
// checked first, so stoi sees one or two digits and cannot throw.
std::string Hour(const std::optional<std::string>& text, const char* fallback) {
  if (!text || text->empty() || text->size() > 2) return fallback;
  for (char c : *text)
    if (c < '0' || c > '9') return fallback;
  const int h = std::stoi(*text);
  if (h > 23) return fallback;
  return text->size() == 1 ? "0" + *text : *text;
}

std::string Secret(const std::optional<std::string>& text, const std::optional<UserKey>& key) {
  if (!text) return {};
  if (!IsSealed(*text)) return *text;  // a plain line of an older folder
  if (!key) return {};
  return OpenText(*key, *text).value_or(std::string());
}

}  // namespace

MailSettings LoadMailSettings(const std::filesystem::path& dir, const std::optional<UserKey>& key) {
  MailSettings s;
  FieldReader r = FieldReader::Open(dir, kMailFile);
  auto text = [&]() {
    std::optional<std::string> t = r.Text();
    r.EndRecord();
    return t;
  };
  // A missing or unreadable number, or one other than 1, counts as false.
  auto flag = [&]() {
    std::optional<int64_t> v = r.Int();
    r.EndRecord();
    return v.value_or(0) == 1;
  };
  s.Pop3Server = text().value_or("");
  s.SmtpServer = text().value_or("");
  s.MailUser = text().value_or("");
  s.MailPass = Secret(text(), key);
  s.MailAddress = text().value_or("");
  s.ReservPass = Secret(text(), key);
  s.ForwardAddress = text().value_or("");
  s.MailEnable = flag();
  std::optional<int64_t> minutes = r.Int(INT32_MIN, INT32_MAX);
  r.EndRecord();
  int m = static_cast<int>(minutes.value_or(0));
  // 30 minutes gives 1800 seconds; 1000 falls back to 60 and gives 3600.
  if (m >= 1000 || m <= 0) m = 60;
  s.MailIntervalSec = m * 60;
  s.MailStartHour = Hour(text(), "00");
  s.MailEndHour = Hour(text(), "23");
  s.MailSkipWhileRec = flag();

  FieldReader p = FieldReader::Open(dir, kMailPinFile);
  while (!p.atEnd()) {
    std::optional<std::string> server = p.Text(), pin = p.Text();
    p.EndRecord();
    // A pin without the curl prefix is dropped; a later line for the same server replaces an
    // earlier one.
    if (server && pin && !server->empty() && pin->rfind("sha256//", 0) == 0) s.pins[*server] = *pin;
  }
  return s;
}

bool SaveMailSettings(const std::filesystem::path& dir, const MailSettings& s,
                      const std::optional<UserKey>& key) {
  // Without a key nothing is written, even when both passwords are empty.
  if (!key) return false;
  auto seal = [&](const std::string& plain) {
    return plain.empty() ? std::string() : SealText(*key, plain);
  };
  const std::string pass = seal(s.MailPass), reserv = seal(s.ReservPass);
  // An empty seal of a non-empty password means sealing failed; returning here leaves both files
  // as they were.
  if ((!s.MailPass.empty() && pass.empty()) || (!s.ReservPass.empty() && reserv.empty()))
    return false;
  FieldWriter w;
  w.Text(s.Pop3Server).EndLine();
  w.Text(s.SmtpServer).EndLine();
  w.Text(s.MailUser).EndLine();
  w.Text(pass).EndLine();
  w.Text(s.MailAddress).EndLine();
  w.Text(reserv).EndLine();
  w.Text(s.ForwardAddress).EndLine();
  w.Num(s.MailEnable ? 1 : 0).EndLine();
  w.Num(s.MailIntervalSec / 60).EndLine();
  w.Text(s.MailStartHour).EndLine();
  w.Text(s.MailEndHour).EndLine();
  w.Num(s.MailSkipWhileRec ? 1 : 0).EndLine();
  FieldWriter pw;
  for (const auto& [server, pin] : s.pins) pw.Text(server).Text(pin).EndLine();
  // One set: a crash between the two must not pair new servers with old pins. No pins is an
  // empty MailPin.DAT.
  return SaveFileSet(dir, {{kMailFile, w.bytes()}, {kMailPinFile, pw.bytes()}}).ok;
}

}  // namespace zel
