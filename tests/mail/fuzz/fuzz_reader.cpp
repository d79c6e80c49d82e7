// ReadMail on any bytes: no crash, valid UTF-8 everywhere, no CR or LF in header texts, and
// no input read slower than its length allows.
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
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
  std::optional<zel::ReadMessage> m;
  // The input as a message, and repeated to a subject and a body of 16 KB each: a reading whose
  // time grows faster than its input shows there.
  zel::fuzz::WithinCpuMs(100, "reading the message", [&] {
    m = zel::ReadMail(raw);
    if (size == 0) return;
    std::string big;
    while (big.size() < (16u << 10)) big += raw;
    std::string line = big;
    std::replace(line.begin(), line.end(), '\n', ' ');
    (void)zel::ReadMail("Subject: " + line + "\r\n\r\n" + big);
  });
  if (!m) return 0;
  for (const std::string* h : {&m->subject, &m->from, &m->replyTo, &m->date, &m->fromAddr,
                               &m->replyToAddr, &m->messageId, &m->autoSubmitted}) {
    if (!ValidUtf8(*h) || !OneLine(*h)) {
      std::fprintf(stderr, "bad header text: \"%s\"\n", h->c_str());
      std::abort();
    }
  }
  if (!ValidUtf8(m->body)) std::abort();
  if (!m->ReplyAddress().empty() && !zel::IsSingleAddress(m->ReplyAddress())) std::abort();
  return 0;
}
