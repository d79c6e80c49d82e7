// ReadMail on any bytes: no crash, valid UTF-8 everywhere, no CR or LF in header texts.
#include <QString>
#include <QStringDecoder>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/mail_reader.h"

namespace {

bool ValidUtf8(const std::string& s) {
  // Building the QString is what runs the decoder, and the error flag means nothing before that.
  // Stateless makes a sequence cut off at the end of the text an error too.
  QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(d.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size()))));
  return !d.hasError();
}

bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::optional<zel::ReadMessage> m = zel::ReadMail(raw);
  // A message that ReadMail declines is an accepted outcome.
  if (!m) return 0;
  for (const std::string* h : {&m->subject, &m->from, &m->replyTo, &m->date, &m->fromAddr,
                               &m->replyToAddr, &m->messageId, &m->autoSubmitted}) {
    if (!ValidUtf8(*h) || !OneLine(*h)) {
      std::fprintf(stderr, "bad header text: \"%s\"\n", h->c_str());
      std::abort();
    }
  }
  if (!ValidUtf8(m->body)) std::abort();
  // An empty reply address is accepted, but one that is present must pass as exactly one address,
  // whatever the input was.
  if (!m->ReplyAddress().empty() && !zel::IsSingleAddress(m->ReplyAddress())) std::abort();
  return 0;
}
