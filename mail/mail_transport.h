#pragma once
// The mail transport on libcurl: a POP3 session (STAT, UIDL, RETR, DELE) and sending by SMTP.
// TLS is always verified: pop3s:// and smtps:// speak it from the start, every other form must
// get STARTTLS, except a loopback host (a local relay), which may speak in clear text. A
// self-signed server is trusted only by its pinned public key. Credentials never go into a URL.
// Every transfer is bounded and ends within a second of a stop.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/schedule.h"

namespace zel {

struct MailServer {
  std::string url;      // scheme://host:port/
  std::string key;      // host:port, the name of its pin
  bool implicitTls = false;
  bool loopback = false;
  std::string error;    // not empty when the field does not name a server
};

// host, host:port, pop3://, pop3s://, smtp://, smtps:// with optional port.
MailServer ParseServer(std::string_view field, bool smtp);

struct MailBounds {
  long connectMs = 10000;  // to connect
  long stallSec = 30;      // without progress
  long attemptMs = 120000; // one transfer in all
};

struct MailLogin {
  std::string server, user, pass;
};

struct MailOutcome {
  bool ok = false;
  std::string error;       // what went wrong, for the history and the boxes
  bool permanent = false;  // the server refused for good (5xx)
  // An unverifiable certificate: the server's name and its public key pin ("sha256//...").
  std::string untrustedKey, untrustedPin;
  static MailOutcome Ok() { return {true, {}, false, {}, {}}; }
  static MailOutcome Fail(std::string text, bool permanent = false) {
    return {false, std::move(text), permanent, {}, {}};
  }
};

using Pins = std::map<std::string, std::string>;

// "sha256//" + base64 as a hexadecimal SHA-256 fingerprint "ab:cd:...", for the user's eyes.
std::string PinFingerprint(std::string_view pin);

class Pop3Session {
 public:
  Pop3Session(MailLogin login, const Pins& pins, MailBounds bounds,
              const std::atomic<bool>* stop);
  ~Pop3Session();  // ends the session (QUIT, so that deletions take effect)
  Pop3Session(const Pop3Session&) = delete;
  Pop3Session& operator=(const Pop3Session&) = delete;

  // Number of waiting messages in *count, and the STAT answer's text ("3 1234") in *text.
  MailOutcome Stat(int* count, std::string* text = nullptr);
  MailOutcome Uidl(int n, std::string* uid);
  // The size of message n in bytes.
  MailOutcome List(int n, long long* size);
  // Message n, at most kMailRawCap bytes of it; *cut tells whether it had more.
  MailOutcome Retrieve(int n, std::string* raw, bool* cut = nullptr);
  MailOutcome Delete(int n);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

struct OutMail {
  std::string to, from, subject, body;  // body UTF-8, lines ended by CRLF
  std::string inReplyTo;                // the request's Message-ID for replies
  std::string autoSubmitted = "auto-generated";  // "auto-replied" for replies
};

// The message as it goes out: UTF-8, base64 body, encoded-word subject. Texts from outside never
// bring CR or LF into a header.
std::string ComposeMail(const OutMail& m, DTNum now, std::string_view messageIdHost);

MailOutcome SendMail(const MailLogin& smtp, const Pins& pins, const MailBounds& bounds,
                     const std::atomic<bool>* stop, const OutMail& m, DTNum now);

}  // namespace zel
