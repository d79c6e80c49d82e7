/*
 * Turns the raw bytes of a mail into a ReadMessage whose texts are UTF-8. GMime splits the message
 * into headers and parts; the header values are then taken raw and decoded here, and the first
 * plain-text part that is not an attachment becomes the body. Both paths meet in DecodeCharset,
 * which goes by the named charset and guesses from the bytes when none is given. An unusable
 * Reply-To or Message-ID is dropped instead of failing the mail; ReadMail fails only when GMime
 * yields no message.
 */
#include "mail/mail_reader.h"

#include <gmime/gmime.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/text.h"

namespace zel {
namespace {

void InitGMime() {
  // GMime must be initialised before its other calls; ReadMail asks for it on each call, and the
  // flag lets just the first one through, also when threads compete.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

bool ValidUtf8(std::string_view s) {
  // Stateless makes a sequence cut off at the end an error instead of input to be continued. The
  // decoder works lazily: without the conversion to QString, hasError would have nothing to
  // report.
  QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(d.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size()))));
  return !d.hasError();
}

std::string Utf8Clean(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// Text outside encoded words, and bodies without a charset: UTF-8 when it is, else CP932.
std::string Guess(std::string_view bytes) {
  // UTF-8 is tried first because its byte pattern is strict and CP932 text seldom fits it by
  // chance.
  if (ValidUtf8(bytes)) return std::string(bytes);
  return FromCp932(bytes);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQ(std::string_view s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      o += ' ';
    } else if (s[i] == '=' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      // "=E3" becomes the byte 0xE3. An escape that is cut short or not hexadecimal stays in the
      // text as it is.
      o += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      o += s[i];
    }
  }
  return o;
}

std::string DecodeB(std::string_view s) {
  QByteArray in(s.data(), static_cast<qsizetype>(s.size()));
  return QByteArray::fromBase64(in).toStdString();
}

struct Word {
  std::string charset, bytes;
  size_t end = 0;
};

// An encoded word at `p` ("=?cs?B?..?="), or nullopt.
std::optional<Word> EncodedWord(std::string_view s, size_t p) {
  if (s.compare(p, 2, "=?") != 0) return std::nullopt;
  // In "=?utf-8?B?44GC?=" with p at 0, q1 is 7, the encoding letter stands at 8, the text starts
  // at 10 and end becomes 16.
  size_t q1 = s.find('?', p + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  const char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
  if (enc != 'B' && enc != 'Q') return std::nullopt;
  // The search starts behind the third question mark: in "?Q?=E3" that mark and the escape's "="
  // would otherwise pass for the closing "?=".
  size_t e = s.find("?=", q1 + 3);
  if (e == std::string_view::npos) return std::nullopt;
  std::string_view text = s.substr(q1 + 3, e - q1 - 3);
  if (text.find(' ') != std::string_view::npos) return std::nullopt;
  Word w;
  w.charset = Lower(s.substr(p + 2, q1 - p - 2));
  if (size_t star = w.charset.find('*'); star != std::string::npos) w.charset.resize(star);
  w.bytes = enc == 'B' ? DecodeB(text) : DecodeQ(text);
  w.end = e + 2;
  return w;
}

std::string Header(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  GMimeHeader* h = g_mime_header_list_get_header(list, name);
  if (!h) return {};
  const char* raw = g_mime_header_get_raw_value(h);
  return raw ? raw : "";
}

bool HasHeader(GMimeObject* obj, const char* name) {
  return g_mime_header_list_contains(g_mime_object_get_header_list(obj), name);
}

std::string FirstAddress(const std::string& raw) {
  std::string a;
  if (raw.empty()) return a;
  InternetAddressList* list = internet_address_list_parse(nullptr, raw.c_str());
  if (!list) return a;
  // Takes the first mailbox that passes IsSingleAddress and skips groups. The result is a copy, so
  // it outlives the list released below.
  for (int i = 0; i < internet_address_list_length(list) && a.empty(); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      if (addr && IsSingleAddress(addr)) a = addr;
    }
  }
  g_object_unref(list);
  return a;
}

struct BodySearch {
  GMimePart* part = nullptr;
};

void FindPlain(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* s = static_cast<BodySearch*>(data);
  // The walk over the parts cannot be ended from here, so once a part is found the later calls
  // just return.
  if (s->part || !GMIME_IS_PART(part)) return;
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  if (!ct || !g_mime_content_type_is_type(ct, "text", "plain")) return;
  if (g_mime_part_is_attachment(GMIME_PART(part))) return;
  s->part = GMIME_PART(part);
}

std::string CrLf(std::string_view s) {
  std::string o;
  o.reserve(s.size() + s.size() / 32);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      o += "\r\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      o += "\r\n";
    } else {
      o += s[i];
    }
  }
  return o;
}

}  // namespace

bool IsSingleAddress(std::string_view a) {
  if (a.empty() || a.size() > 254) return false;
  size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size() ||
      a.find('@', at + 1) != std::string_view::npos)
    return false;
  // unsigned char matters: a signed byte above 0x7f would be negative and fall under c <= ' '. The
  // characters refused include those that could turn one address into a list, a comment or a
  // second line.
  for (unsigned char c : a)
    if (c <= ' ' || c == 0x7f || c == ',' || c == '<' || c == '>' || c == ';' || c == '"' ||
        c == '(' || c == ')' || c == '\\')
      return false;
  return true;
}

std::string DecodeCharset(std::string_view bytes, std::string_view charset) {
  const std::string cs = Lower(charset);
  if (cs.empty() || cs == "us-ascii" || cs == "ascii") return Guess(bytes);
  if (cs == "utf-8" || cs == "utf8") return Utf8Clean(bytes);
  if (cs == "shift_jis" || cs == "shift-jis" || cs == "sjis" || cs == "x-sjis" || cs == "cp932" ||
      cs == "windows-31j" || cs == "ms_kanji" || cs == "x-ms-cp932")
    return FromCp932(bytes);
  // Variants with a suffix are read as plain ISO-2022-JP. Without that decoder the code falls
  // through to the general lookup and at last to Latin-1, which accepts any byte.
  if (cs.rfind("iso-2022-jp", 0) == 0) {
    QStringDecoder d("ISO-2022-JP");
    if (d.isValid())
      return QString(d.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))))
          .toStdString();
  }
  QStringDecoder d(cs.c_str());
  if (d.isValid())
    return QString(d.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))))
        .toStdString();
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string DecodeHeaderText(std::string_view raw) {
  std::string out;
  std::string pendingCs, pendingBytes;  // adjacent encoded words of one charset
  std::string gap;                      // blanks after an encoded word
  bool afterWord = false;
  auto flush = [&] {
    if (!pendingBytes.empty() || !pendingCs.empty()) out += DecodeCharset(pendingBytes, pendingCs);
    pendingCs.clear();
    pendingBytes.clear();
  };
  std::string plain;
  size_t i = 0;
  while (i < raw.size()) {
    if (auto w = EncodedWord(raw, i)) {
      if (!plain.empty()) {
        out += Guess(plain);
        plain.clear();
      }
      if (!(afterWord && w->charset == pendingCs)) {
        flush();  // blanks between encoded words vanish either way
        pendingCs = w->charset;
      }
      // Bytes are joined before decoding because a character can be split between two words: E3 81
      // in one and 82 in the next give "あ" only together.
      pendingBytes += w->bytes;
      gap.clear();
      afterWord = true;
      i = w->end;
      continue;
    }
    const char c = raw[i];
    if (afterWord && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      // Blanks after an encoded word wait here: they are dropped when another word follows and
      // given back when plain text does.
      gap += c;
      ++i;
      continue;
    }
    if (afterWord) {
      flush();
      plain += gap;
      gap.clear();
      afterWord = false;
    }
    plain += c;
    ++i;
  }
  flush();
  if (!plain.empty()) out += Guess(plain);
  // Unfolding removes the line breaks; every other control character becomes a blank.
  std::string clean;
  clean.reserve(out.size());
  for (size_t k = 0; k < out.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(out[k]);
    // Runs on the decoded text, since an encoded word can itself hold a line break. "a\r\n b"
    // becomes "a b".
    if (c == '\r' && k + 1 < out.size() && out[k + 1] == '\n') continue;
    if (c == '\n' && k + 1 < out.size() && (out[k + 1] == ' ' || out[k + 1] == '\t')) continue;
    clean += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  return TrimBlanks(clean);
}

std::optional<ReadMessage> ReadMail(std::string_view raw, std::string* error) {
  InitGMime();
  if (raw.size() > kMailRawCap) raw = raw.substr(0, kMailRawCap);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!msg) {
    if (error) *error = "メールを読めません";
    return std::nullopt;
  }
  GMimeObject* top = GMIME_OBJECT(msg);
  ReadMessage m;
  m.subject = DecodeHeaderText(Header(top, "Subject"));
  m.from = DecodeHeaderText(Header(top, "From"));
  m.hasReplyTo = HasHeader(top, "Reply-To");
  m.replyTo = DecodeHeaderText(Header(top, "Reply-To"));
  m.date = DecodeHeaderText(Header(top, "Date"));
  m.fromAddr = FirstAddress(Header(top, "From"));
  m.replyToAddr = FirstAddress(Header(top, "Reply-To"));
  if (m.hasReplyTo && m.replyToAddr.empty()) m.hasReplyTo = false;  // unusable: use From
  m.messageId = DecodeHeaderText(Header(top, "Message-ID"));
  if (!m.messageId.empty() && (m.messageId.front() != '<' || m.messageId.back() != '>' ||
                               m.messageId.find(' ') != std::string::npos))
    m.messageId.clear();
  m.autoSubmitted = DecodeHeaderText(Header(top, "Auto-Submitted"));
  m.precedence = DecodeHeaderText(Header(top, "Precedence"));
  m.listId = DecodeHeaderText(Header(top, "List-Id"));
  if (HasHeader(top, "Return-Path")) {
    std::string rp = DecodeHeaderText(Header(top, "Return-Path"));
    rp.erase(std::remove(rp.begin(), rp.end(), ' '), rp.end());
    // "<>", the empty return path of bounces, becomes an empty string; a mail without the header
    // leaves returnPath as it was.
    if (rp.size() >= 2 && rp.front() == '<' && rp.back() == '>') rp = rp.substr(1, rp.size() - 2);
    m.returnPath = rp;
  }

  BodySearch s;
  GMimeObject* body = g_mime_message_get_mime_part(msg);
  if (body) {
    if (GMIME_IS_MULTIPART(body))
      g_mime_multipart_foreach(GMIME_MULTIPART(body), FindPlain, &s);
    else
      FindPlain(nullptr, body, &s);
  }
  if (s.part) {
    GMimeDataWrapper* dw = g_mime_part_get_content(s.part);
    if (dw) {
      GMimeStream* out = g_mime_stream_mem_new();
      g_mime_data_wrapper_write_to_stream(dw, out);
      GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
      // A view into out's buffer, so out is released only after the text has been converted.
      std::string_view bytes(reinterpret_cast<const char*>(arr->data), arr->len);
      const char* cs = g_mime_object_get_content_type_parameter(GMIME_OBJECT(s.part), "charset");
      std::u32string text = ToU32(DecodeCharset(bytes, cs ? cs : ""));
      // Cut in code points, so no UTF-8 sequence is split. CrLf comes later and can make the body
      // longer than the cap.
      if (text.size() > kMailBodyCap) text.resize(kMailBodyCap);
      m.body = CrLf(FromU32(text));
      g_object_unref(out);
    }
  }
  // top, body and s.part belong to msg, so it must go last.
  g_object_unref(msg);
  return m;
}

}  // namespace zel
