/*
 * Talks to POP3 and SMTP servers through libcurl and builds the outgoing mail. A server field is
 * parsed into URL, pin key and TLS flags; Common puts these on a curl handle with the login, time
 * bounds and stop flag, and the result comes back as a MailOutcome. Pop3Session keeps one handle
 * for its whole life, so its commands can share a connection, while SendMail makes and frees one
 * per mail. The TLS callback leaves the server's key in a per-thread variable that Failure reads,
 * so it is cleared before a transfer and read on the same thread.
 */
#include "mail/mail_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <QByteArray>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/text.h"
#include "core/time_calc.h"
#include "mail/mail_reader.h"

namespace zel {
namespace {

void InitCurl() {
  static std::once_flag once;
  // Global initialisation must not race between threads, so the first caller does it and the
  // others wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string o(s);
  // tolower is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::string NoLineBreaks(std::string_view s) {
  std::string o;
  // Replaces one for one, so "a\r\nb" becomes "a", two blanks, "b" and cannot start a new header
  // line.
  for (char c : s) o += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
  return o;
}

// The public key of the last certificate seen at depth 0 on this thread, as a curl pin.
thread_local std::string tLeafPin;

std::string SpkiPin(X509* cert) {
  // A borrowed reference: the certificate keeps the key, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) return {};
  // The first call with a null target only measures; the second writes into a buffer of that size.
  int len = i2d_PUBKEY(key, nullptr);
  if (len <= 0) return {};
  std::string der(static_cast<size_t>(len), '\0');
  // i2d_PUBKEY moves the pointer it is given past what it wrote, so it gets a copy and `der` still
  // marks the start.
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_PUBKEY(key, &p);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  EVP_Digest(der.data(), der.size(), md, &mdLen, EVP_sha256(), nullptr);
  return "sha256//" + QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(mdLen))
                          .toBase64()
                          .toStdString();
}

// Only watches: it notes the key at depth 0, the server's own certificate, and hands OpenSSL's
// verdict back unchanged. Returning 1 here instead would accept any chain.
int VerifyCallback(int preverifyOk, X509_STORE_CTX* ctx) {
  if (X509_STORE_CTX_get_error_depth(ctx) == 0) {
    if (X509* cert = X509_STORE_CTX_get_current_cert(ctx)) tLeafPin = SpkiPin(cert);
  }
  return preverifyOk;
}

CURLcode SslCtx(CURL*, void* sslCtx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  // Keeps the verify mode that curl has already chosen for this context and swaps in only the
  // callback.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), VerifyCallback);
  return CURLE_OK;
}

int Progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* stop = static_cast<const std::atomic<bool>*>(p);
  // A result other than 0 makes curl abort the transfer. A null flag means that the transfer
  // cannot be stopped.
  return stop && stop->load() ? 1 : 0;
}

size_t Collect(char* data, size_t size, size_t n, void* p) {
  static_cast<std::string*>(p)->append(data, size * n);
  return size * n;
}

// The receiving buffer of Retrieve. `full` tells Run that the write error was caused by the cap
// and not by a real failure.
struct Capped {
  std::string data;
  bool full = false;
};

size_t CollectCapped(char* data, size_t size, size_t n, void* p) {
  auto* c = static_cast<Capped*>(p);
  // Cannot wrap below zero, because no call appends more than the room left. With 10 bytes of room
  // and a block of 16, 10 are kept and `full` is set; a block of exactly 10 fits without setting
  // it.
  const size_t room = kMailRawCap - c->data.size();
  if (size * n > room) {
    c->data.append(data, room);
    c->full = true;
    return 0;  // ends the transfer: the rest is never read
  }
  c->data.append(data, size * n);
  return size * n;
}

// Settings every transfer shares.
void Common(CURL* h, const MailServer& server, const MailLogin& login, const Pins& pins,
            const MailBounds& b, const std::atomic<bool>* stop, char* errbuf) {
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, b.connectMs);
  // Together with the next option: less than 1 byte per second over stallSec seconds ends the
  // transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, b.stallSec);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, b.attemptMs);
  // Bounds every wait for a server answer, QUIT at clean-up included (the progress callback
  // is not consulted there), so a stop never waits for a silent server.
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(b.stallSec));
  // Curl skips the progress callback by default; without this line the stop flag would never be
  // looked at.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "pop3,pop3s,smtp,smtps");
  // With no user name the login is left out altogether, as for a relay that asks for none.
  if (!login.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, login.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, login.pass.c_str());
  }
  // Pins are found by the exact "host:port" text that ParseServer built, so another port or
  // another spelling of the host is another entry.
  auto pin = pins.find(server.key);
  const bool pinned = pin != pins.end();
  // CURLUSESSL_ALL fails the transfer when the server offers no STARTTLS. A loopback host gets
  // clear text only while it has no pin, since a pin can be checked only over TLS.
  if (!server.implicitTls)
    curl_easy_setopt(h, CURLOPT_USE_SSL,
                     server.loopback && !pinned ? static_cast<long>(CURLUSESSL_NONE)
                                                : static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, SslCtx);
  if (pinned) {
    // A self-signed server the user trusted: its key is the check.
    curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, pin->second.c_str());
    // The chain and name checks would refuse a self-signed certificate before the pin could count.
    // They are dropped only in this branch, where the pin takes their place.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
}

MailOutcome Failure(CURLcode rc, const char* errbuf, const MailServer& server,
                    const std::atomic<bool>* stop) {
  MailOutcome o;
  // Comes first, so that an abort by the user is not reported as a network error.
  if (stop && stop->load()) {
    o.error = "中止しました";
    return o;
  }
  o.error = errbuf && *errbuf ? std::string(errbuf) : curl_easy_strerror(rc);
  // Offers the seen key to the caller only when verification failed. A pinned server that shows a
  // different key gives another curl code, so its new key is not offered here.
  if (rc == CURLE_PEER_FAILED_VERIFICATION && !tLeafPin.empty()) {
    o.untrustedKey = server.key;
    o.untrustedPin = tLeafPin;
  }
  return o;
}

// Only a literal loopback address (or "localhost") may go in clear text: a host name that
// merely starts with "127." resolves wherever its owner likes.
bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A POP3 answer line "+OK ..." -> what follows "+OK ".
std::string OkText(const std::string& headers) {
  // `headers` can hold the greeting and login answers too, so the last "+OK" is the one for the
  // command. "+OK 3 1234\r\n" gives "3 1234".
  size_t p = headers.rfind("+OK");
  if (p == std::string::npos) return {};
  size_t e = headers.find_first_of("\r\n", p);
  std::string t = headers.substr(p + 3, e == std::string::npos ? std::string::npos : e - p - 3);
  return TrimBlanks(t);
}

}  // namespace

// Cuts the field into scheme, host and port, in that order, and fills in what is left out. On an
// error only `error` is set, so callers must check it before they use `url` or `key`.
MailServer ParseServer(std::string_view field, bool smtp) {
  MailServer s;
  std::string f = TrimBlanks(field);
  std::string scheme = smtp ? "smtp" : "pop3";
  size_t sep = f.find("://");
  if (sep != std::string::npos) {
    scheme = Lower(f.substr(0, sep));
    f = f.substr(sep + 3);
    const bool okScheme = smtp ? (scheme == "smtp" || scheme == "smtps")
                               : (scheme == "pop3" || scheme == "pop3s");
    if (!okScheme) {
      s.error = "サーバの指定が正しくありません: " + std::string(field);
      return s;
    }
  }
  if (!f.empty() && f.back() == '/') f.pop_back();
  std::string host = f;
  int port = 0;
  size_t colon = f.rfind(':');
  // Splits off a port only at a single colon with no "]" about: "host:995" gives port 995, while
  // the colons of "[::1]" stay in the host.
  if (colon != std::string::npos && f.find(']') == std::string::npos && f.find(':') == colon) {
    host = f.substr(0, colon);
    const std::string p = f.substr(colon + 1);
    // Length and digits are tested before stoi, so it can neither throw nor overflow; "99999"
    // passes them and fails the range.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(p) < 1 || std::stoi(p) > 65535) {
      s.error = "サーバの指定が正しくありません: " + std::string(field);
      return s;
    }
    port = std::stoi(p);
  }
  // These characters would give the URL a path, a query or a user part, and the host would no
  // longer be what was typed.
  if (host.empty() || host.find_first_of(" /?#@\\\r\n\t") != std::string::npos) {
    s.error = "サーバの指定が正しくありません: " + std::string(field);
    return s;
  }
  s.implicitTls = scheme == "pop3s" || scheme == "smtps";
  // 0 means that no port was given, as a typed 0 has been refused above.
  if (port == 0) port = scheme == "pop3" ? 110 : scheme == "pop3s" ? 995 : scheme == "smtps" ? 465 : 587;
  if (port == 0) port = 25;
  s.loopback = IsLoopback(host);
  s.key = host + ":" + std::to_string(port);
  s.url = scheme + "://" + s.key + "/";
  return s;
}

std::string PinFingerprint(std::string_view pin) {
  // A text without the prefix is shown as it is. Otherwise the base64 is decoded and written in
  // hex: "sha256//qrs=" gives "AA:BB".
  if (pin.substr(0, 8) != "sha256//") return std::string(pin);
  QByteArray raw = QByteArray::fromBase64(QByteArray(pin.data() + 8, static_cast<int>(pin.size() - 8)));
  QByteArray hex = raw.toHex(':').toUpper();
  return hex.toStdString();
}

// The session's state. curl keeps pointers to `errbuf` and `stop`, so `errbuf` lives here beside
// the handle, and the caller's flag must outlive the session.
struct Pop3Session::Impl {
  MailLogin login;
  MailServer server;
  Pins pins;
  MailBounds bounds;
  const std::atomic<bool>* stop;
  CURL* h = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  MailOutcome Run(const std::string& path, const char* command, bool noBody, std::string* headers,
                  Capped* body) {
    // A bad server field makes each command fail here, before any connection is tried.
    if (!server.error.empty()) return MailOutcome::Fail(server.error);
    InitCurl();
    if (!h) h = curl_easy_init();
    if (!h) return MailOutcome::Fail("curl を初期化できません");
    // Clears the options of the previous command but keeps the open connection, so the POP3
    // session and its message numbers go on.
    curl_easy_reset(h);
    errbuf[0] = 0;
    // A reused connection makes no new handshake, so a key left from an earlier transfer must not
    // be taken for this one's.
    tLeafPin.clear();
    Common(h, server, login, pins, bounds, stop, errbuf);
    const std::string url = server.url + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (command) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(h, CURLOPT_NOBODY, noBody ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, body ? CollectCapped : Collect);
    // Takes body bytes that a command without a body buffer might still bring; otherwise curl
    // would write them to stdout.
    std::string sink;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body ? static_cast<void*>(body) : &sink);
    CURLcode rc = curl_easy_perform(h);
    // CollectCapped ended the transfer on purpose, so a message cut at the cap counts as a
    // success.
    if (rc == CURLE_WRITE_ERROR && body && body->full) return MailOutcome::Ok();
    if (rc != CURLE_OK) return Failure(rc, errbuf, server, stop);
    return MailOutcome::Ok();
  }
};

Pop3Session::Pop3Session(MailLogin login, const Pins& pins, MailBounds bounds,
                         const std::atomic<bool>* stop)
    : d_(std::make_unique<Impl>()) {
  // Must stand before the move below, which empties `login`.
  d_->server = ParseServer(login.server, false);
  d_->login = std::move(login);
  d_->pins = pins;
  d_->bounds = bounds;
  d_->stop = stop;
}

Pop3Session::~Pop3Session() {
  // Runs while `d_` still exists, as curl may use the error buffer and the stop flag during the
  // clean-up.
  if (d_->h) curl_easy_cleanup(d_->h);  // sends QUIT on the open connection
}

MailOutcome Pop3Session::Stat(int* count, std::string* text) {
  std::string headers;
  MailOutcome o = d_->Run("", "STAT", true, &headers, nullptr);
  if (!o.ok) return o;
  const std::string t = OkText(headers);
  // Set before the check, so the caller gets the answer's text even when it holds no count.
  if (text) *text = t;
  if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0])))
    return MailOutcome::Fail("STAT の応答が正しくありません: " + NoLineBreaks(headers));
  *count = std::atoi(t.c_str());
  return o;
}

MailOutcome Pop3Session::Uidl(int n, std::string* uid) {
  std::string headers;
  MailOutcome o = d_->Run(std::to_string(n), "UIDL", true, &headers, nullptr);
  if (!o.ok) return o;
  const std::string t = OkText(headers);
  // The answer repeats the message number: "1 abc" gives the id "abc".
  size_t sp = t.find(' ');
  *uid = sp == std::string::npos ? std::string() : TrimBlanks(t.substr(sp + 1));
  if (uid->empty()) return MailOutcome::Fail("UIDL の応答が正しくありません");
  return o;
}

MailOutcome Pop3Session::List(int n, long long* size) {
  std::string headers;
  MailOutcome o = d_->Run(std::to_string(n), "LIST", true, &headers, nullptr);
  if (!o.ok) return o;
  const std::string t = OkText(headers);  // "1 5242880"
  const size_t sp = t.find(' ');
  char* end = nullptr;
  // -1 stands for an answer without a second field; the test below then fails on v < 0 before it
  // looks at `end`, which is still null.
  const long long v = sp == std::string::npos ? -1 : std::strtoll(t.c_str() + sp + 1, &end, 10);
  if (v < 0 || end == t.c_str() + sp + 1) return MailOutcome::Fail("LIST の応答が正しくありません");
  *size = v;
  return o;
}

MailOutcome Pop3Session::Retrieve(int n, std::string* raw, bool* cut) {
  std::string headers;
  Capped body;
  // No command, so curl does its default for a URL with a message number, which is RETR.
  MailOutcome o = d_->Run(std::to_string(n), nullptr, false, &headers, &body);
  // On a failure *raw stays as it was, and *cut becomes false.
  if (o.ok) *raw = std::move(body.data);
  if (cut) *cut = o.ok && body.full;
  return o;
}

MailOutcome Pop3Session::Delete(int n) {
  std::string headers;
  return d_->Run(std::to_string(n), "DELE", true, &headers, nullptr);
}

std::string ComposeMail(const OutMail& m, DTNum now, std::string_view messageIdHost) {
  auto b64 = [](std::string_view s) {
    return QByteArray(s.data(), static_cast<int>(s.size())).toBase64().toStdString();
  };
  // Subject: encoded words of at most 45 bytes each, never splitting a character.
  std::string subject;
  // Line breaks go first, then the text is taken by code points, so that a cut never falls inside
  // a UTF-8 sequence.
  const std::u32string chars = ToU32(NoLineBreaks(m.subject));
  std::string chunk;
  auto flushChunk = [&] {
    if (chunk.empty()) return;
    // The line is folded between two encoded words. Decoders drop the blank there, so the pieces
    // join without a gap.
    if (!subject.empty()) subject += "\r\n ";
    subject += "=?UTF-8?B?" + b64(chunk) + "?=";
    chunk.clear();
  };
  for (char32_t c : chars) {
    std::string one = FromU32(std::u32string(1, c));
    // 45 bytes make 60 base64 characters, 72 with the 12 of the frame, under the limit of 75 for
    // an encoded word. Sixteen characters of 3 bytes split into 15 and 1.
    if (chunk.size() + one.size() > 45) flushChunk();
    chunk += one;
  }
  flushChunk();

  const DateNum d = DatePart(now);
  const int t = TimePart(now);
  std::tm tm{};
  // The number is yyyymmdd, while tm counts years from 1900 and months from 0. The time is hhmmss:
  // 93005 gives 9, 30 and 5.
  tm.tm_year = d / 10000 - 1900;
  tm.tm_mon = d / 100 % 100 - 1;
  tm.tm_mday = d % 100;
  tm.tm_hour = t / 10000;
  tm.tm_min = t / 100 % 100;
  tm.tm_sec = t % 100;
  // Lets mktime find out whether summer time holds, so that %z below prints the right offset.
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  std::tm local{};
  localtime_r(&tt, &local);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &local);

  unsigned char rnd[12];
  // Twelve random bytes, 24 hex digits, keep the ids apart when two mails are composed with the
  // same `now`.
  randombytes_buf(rnd, sizeof rnd);
  std::string id = QByteArray(reinterpret_cast<const char*>(rnd), sizeof rnd).toHex().toStdString();

  std::string out;
  out += "From: " + NoLineBreaks(m.from) + "\r\n";
  out += "To: " + NoLineBreaks(m.to) + "\r\n";
  out += "Subject: " + subject + "\r\n";
  out += std::string("Date: ") + date + "\r\n";
  out += "Message-ID: <" + std::to_string(now) + "." + id + "@" +
         NoLineBreaks(messageIdHost.empty() ? "zellomat.localhost" : messageIdHost) + ">\r\n";
  // An id with a blank or line break is left out, not cleaned, since a changed id would refer to
  // no message.
  if (!m.inReplyTo.empty() && m.inReplyTo.find_first_of(" \r\n\t") == std::string::npos)
    out += "In-Reply-To: " + m.inReplyTo + "\r\nReferences: " + m.inReplyTo + "\r\n";
  out += "Auto-Submitted: " + NoLineBreaks(m.autoSubmitted) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string body = b64(m.body);
  // Base64 lines may have at most 76 characters: 100 characters go out as lines of 76 and 24.
  for (size_t i = 0; i < body.size(); i += 76) out += body.substr(i, 76) + "\r\n";
  return out;
}

namespace {
struct Reader {
  const std::string* data;
  size_t pos = 0;
};
// Hands out the message piece by piece; at its end `len` is 0, which tells curl that the upload is
// complete.
size_t ReadBody(char* buf, size_t size, size_t n, void* p) {
  auto* r = static_cast<Reader*>(p);
  size_t len = std::min(size * n, r->data->size() - r->pos);
  std::memcpy(buf, r->data->data() + r->pos, len);
  r->pos += len;
  return len;
}
}  // namespace

MailOutcome SendMail(const MailLogin& smtp, const Pins& pins, const MailBounds& bounds,
                     const std::atomic<bool>* stop, const OutMail& m, DTNum now) {
  const MailServer server = ParseServer(smtp.server, true);
  if (!server.error.empty()) return MailOutcome::Fail(server.error);
  // Marked permanent, because another try with the same address would fail again.
  if (!IsSingleAddress(m.to)) return MailOutcome::Fail("宛先が正しくありません: " + NoLineBreaks(m.to), true);
  if (!IsSingleAddress(m.from))
    return MailOutcome::Fail("送信者のアドレスが正しくありません: " + NoLineBreaks(m.from), true);
  InitCurl();
  CURL* h = curl_easy_init();
  if (!h) return MailOutcome::Fail("curl を初期化できません");
  char errbuf[CURL_ERROR_SIZE] = {};
  tLeafPin.clear();
  Common(h, server, smtp, pins, bounds, stop, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, server.url.c_str());
  const std::string from = "<" + m.from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  // curl does not copy this list, so it is freed only after the transfer.
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  const std::string host = m.from.substr(m.from.find('@') + 1);
  const std::string message = ComposeMail(m, now, host);
  // Holds only a pointer: `message` must stay alive and unchanged until curl_easy_perform returns.
  Reader reader{&message};
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBody);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  CURLcode rc = curl_easy_perform(h);
  MailOutcome o = MailOutcome::Ok();
  if (rc != CURLE_OK) {
    o = Failure(rc, errbuf, server, stop);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // A 550 is permanent and a 421 is not. A refused login is left out even with a 5xx code, since
    // it concerns the account and not the mail.
    o.permanent = rc != CURLE_LOGIN_DENIED && code >= 500 && code < 600 && !(stop && stop->load());
    if (code > 0) o.error += " (" + std::to_string(code) + ")";
  }
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(h);
  return o;
}

}  // namespace zel
