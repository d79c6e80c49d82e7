/*
 * Turns the raw bytes of a fetched mail into a ReadMessage of UTF-8 strings. ReadMail drives it:
 * the input is capped, BoundHeaders shortens long fields, GMime parses the result, and the pieces
 * are copied out while the GMime message is alive. Header texts pass through DecodeHeaderText,
 * where WordFinder picks out the encoded words; the body is the part FindPlain settles on, with
 * its transfer encoding undone by GMime. Encoded words and body bytes meet in DecodeCharset, which
 * falls back to Latin-1 for a charset it cannot place. Between calls nothing is kept but the
 * one-time GMime setup.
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

// GMime must be initialised before its first use; call_once makes a second thread wait until the
// first has finished doing so.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Works byte by byte. The cast to unsigned char matters: std::tolower is undefined for the
// negative values that a signed char gives for bytes above 0x7F.
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

bool ValidUtf8(std::string_view s) {
  // decode() is lazy: turning its result into a QString is what runs it and sets the error flag.
  // Stateless makes a character cut off at the end count as an error instead of waiting for more
  // input.
  QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(d.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size()))));
  return !d.hasError();
}

// The round trip through UTF-16 replaces malformed bytes by U+FFFD, so the result is valid UTF-8
// whatever came in.
std::string Utf8Clean(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// Text outside encoded words, and bodies without a charset: UTF-8 when it is, else CP932.
std::string Guess(std::string_view bytes) {
  if (ValidUtf8(bytes)) return std::string(bytes);
  return FromCp932(bytes);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the "Q" encoding: "_" is a blank and "=E3" is the byte 14 * 16 + 3 = 227. A "=" without
// two hex digits after it, such as a final "=4", is copied as it stands rather than refused.
std::string DecodeQ(std::string_view s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      o += ' ';
    } else if (s[i] == '=' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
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

// `bytes` are still in `charset`, since one character may be split over two words; `end` is the
// index just past the closing "?=".
struct Word {
  std::string charset, bytes;
  size_t end = 0;
};

// Finds encoded words ("=?cs?B?..?=") in one header. Each search ahead (for the "?=" that ends a
// word and the blank that rules one out) is made once and kept for the later starts, so a header
// full of unclosed words is read in one pass, not searched to its end at every "=?".
class WordFinder {
 public:
  // Only a view is kept, so the header text must outlive the finder.
  explicit WordFinder(std::string_view s) : s_(s) {}
  // The encoded word at `p`, or nullopt; `p` never decreases between calls.
  std::optional<Word> At(size_t p) {
    const std::string_view s = s_;
    if (s.compare(p, 2, "=?") != 0) return std::nullopt;
    // For "=?utf-8?B?44GC?=" at p = 0, q1 is 7, the encoding letter is at 8, the text starts at
    // 10, the closing "?=" is at 14 and `end` becomes 16.
    const size_t q1 = Next(p + 2, "?", question_);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
    const char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
    if (enc != 'B' && enc != 'Q') return std::nullopt;
    // The search starts behind the "?" that follows the encoding letter. Otherwise Q text that
    // begins with "=", as in "?Q?=41?=", would be taken for the end of the word.
    const size_t e = Next(q1 + 3, "?=", close_);
    if (e == std::string_view::npos) return std::nullopt;
    // A blank before the end rules the word out. With no blank left Next gives npos, the largest
    // value, and the test passes.
    if (Next(q1 + 3, " ", blank_) < e) return std::nullopt;
    std::string_view text = s.substr(q1 + 3, e - q1 - 3);
    Word w;
    w.charset = Lower(s.substr(p + 2, q1 - p - 2));
    // A language tag may follow the charset: "us-ascii*en" is cut to "us-ascii".
    if (size_t star = w.charset.find('*'); star != std::string::npos) w.charset.resize(star);
    w.bytes = enc == 'B' ? DecodeB(text) : DecodeQ(text);
    w.end = e + 2;
    return w;
  }

 private:
  struct Found {
    size_t from = 0, at = 0;  // `what` first occurs at `at` (npos: nowhere) on or after `from`
    bool known = false;
  };
  // The first `what` on or after `from`, searched only past what an earlier call saw.
  size_t Next(size_t from, std::string_view what, Found& f) {
    // Nothing lies between f.from and f.at, so a start in that range has the same answer: after a
    // search from 10 that hit 50, a start at 20 returns 50 at once, and only a start past 50
    // searches again.
    if (f.known && from >= f.from && (f.at == std::string_view::npos || f.at >= from)) return f.at;
    f = {from, s_.find(what, from), true};
    return f.at;
  }
  std::string_view s_;
  // One memory for each searched text. Found does not record what it looked for, so sharing one
  // between two texts would return wrong positions.
  Found question_, close_, blank_;
};

// Gives the undecoded value, leaving the charset work to DecodeHeaderText. A missing header and an
// empty one both give ""; HasHeader tells them apart.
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

// Takes the first mailbox whose address passes IsSingleAddress; groups and unusable addresses are
// passed over. The address is copied into `a` before the list that owns it is released.
std::string FirstAddress(const std::string& raw) {
  std::string a;
  if (raw.empty()) return a;
  InternetAddressList* list = internet_address_list_parse(nullptr, raw.c_str());
  if (!list) return a;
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

// `prefix` must be given in lower case, as only `s` is lowered.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

// Where to cut a field of `line` bytes that may keep `room` more: at the last blank near the
// bound, else not inside a UTF-8 character.
size_t CutPoint(std::string_view line, size_t room) {
  if (room >= line.size()) return line.size();
  // Looks back over at most 256 positions. With room 2048, k runs from 2048 down to 1793; the
  // blank that is found is itself left out.
  for (size_t k = room; k > 0 && k + 256 > room; --k)
    if (line[k - 1] == ' ' || line[k - 1] == '\t') return k - 1;
  // Bytes of the form 10xxxxxx continue a character. If one starts at 2047 and room is 2048,
  // line[2048] is such a byte, so the cut moves back to 2047.
  size_t k = room;
  while (k > 0 && (static_cast<unsigned char>(line[k]) & 0xC0) == 0x80) --k;
  return k;
}

// The message with every header field (of the message and, in a multipart one, of its parts)
// cut to kMailHeaderCap bytes: the MIME library's own decoding of a field takes time that grows
// with the square of its length. The lower-case names of the message's own fields that were cut
// go to *cut.
std::string BoundHeaders(std::string_view raw, std::vector<std::string>* cut) {
  std::string out;
  out.reserve(raw.size());
  // `top` holds until the first empty line, that is, for the message's own header. `skipping`
  // means the current field has been cut and its remaining continuation lines are to be dropped.
  bool inHeader = true, top = true, multipart = false, skipping = false;
  size_t fieldLen = 0;
  std::string fieldName;
  for (size_t p = 0; p < raw.size();) {
    size_t e = raw.find('\n', p);
    e = e == std::string_view::npos ? raw.size() : e + 1;
    const std::string_view line = raw.substr(p, e - p);
    p = e;
    const std::string_view text = line.substr(0, line.find_first_of("\r\n"));
    if (!inHeader) {
      out += line;
      // Such a line may also be ordinary body text, a signature mark for one. Lines are then still
      // copied unchanged up to the cap, and the next empty line switches back.
      if (multipart && text.rfind("--", 0) == 0) inHeader = true;  // a part's header may follow
      continue;
    }
    if (text.empty()) {
      inHeader = top = skipping = false;
      out += line;
      continue;
    }
    const bool continued = text[0] == ' ' || text[0] == '\t';
    if (!continued) {
      skipping = false;
      fieldLen = 0;
      fieldName = Lower(text.substr(0, text.find(':')));
      // 13 is the length of "content-type" and its colon, so the value starts there.
      if (top && fieldName == "content-type" && text.size() > 13 &&
          StartsNoCase(TrimBlanks(text.substr(13)), "multipart"))
        multipart = true;
    }
    if (skipping) continue;
    if (fieldLen + text.size() <= kMailHeaderCap) {
      // fieldLen adds up all lines of a folded field and never passes the cap, so the subtraction
      // below cannot wrap. Lines of 1500 and 1000 bytes: the first is kept whole, the second has
      // room for 548.
      fieldLen += text.size();
      out += line;
      continue;
    }
    // A piece of blanks alone would be an empty line: the header's end.
    const std::string_view piece = text.substr(0, CutPoint(text, kMailHeaderCap - fieldLen));
    if (piece.find_first_not_of(" \t") != std::string_view::npos) {
      out += piece;
      out += "\r\n";
    }
    skipping = true;
    if (top && cut) cut->push_back(fieldName);
  }
  return out;
}

struct BodySearch {
  // Borrowed from the message, with no reference taken: valid only until the message is released.
  GMimePart* part = nullptr;
};

// Called for the parts in turn. The walk cannot be stopped from here, so once a part is found the
// later calls return at once. A text/plain part marked as an attachment is not the body.
void FindPlain(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* s = static_cast<BodySearch*>(data);
  if (s->part || !GMIME_IS_PART(part)) return;
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  if (!ct || !g_mime_content_type_is_type(ct, "text", "plain")) return;
  if (g_mime_part_is_attachment(GMIME_PART(part))) return;
  s->part = GMIME_PART(part);
}

// A lone CR, a lone LF and a CRLF each become one CRLF. CheckMailRequest depends on it: it finds
// its header and its lines by "\r\n".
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
  // The bytes are compared unsigned; as signed chars, those above 0x7F would be negative and fail
  // the first test.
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
  // The prefix also catches variants such as "iso-2022-jp-2". If Qt has no such decoder, control
  // falls through to the general lookup and then to Latin-1.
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
  // Latin-1 gives every byte a character, so this last resort cannot fail.
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// Bytes of adjacent words are gathered before decoding because a character may be split between
// them: "=?utf-8?B?44E=?= =?utf-8?B?gg==?=" gives E3 81 and 82, which only together are "あ". Plain
// text and words are emitted in turn, so at most one of `plain` and `pendingBytes` holds anything
// when a step ends.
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
  WordFinder words(raw);
  size_t i = 0;
  while (i < raw.size()) {
    if (auto w = words.At(i)) {
      if (!plain.empty()) {
        out += Guess(plain);
        plain.clear();
      }
      if (!(afterWord && w->charset == pendingCs)) {
        flush();  // blanks between encoded words vanish either way
        pendingCs = w->charset;
      }
      pendingBytes += w->bytes;
      gap.clear();
      afterWord = true;
      i = w->end;
      continue;
    }
    const char c = raw[i];
    if (afterWord && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      // Held back until it is known what follows: another word drops the blanks, plain text gets
      // them back.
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
  // Runs after decoding, so a line break hidden in an encoded word is removed too. "a\r\n b"
  // becomes "a b": the CR goes because of the LF, the LF because of the blank.
  for (size_t k = 0; k < out.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(out[k]);
    if (c == '\r' && k + 1 < out.size() && out[k + 1] == '\n') continue;
    if (c == '\n' && k + 1 < out.size() && (out[k + 1] == ' ' || out[k + 1] == '\t')) continue;
    clean += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  return TrimBlanks(clean);
}

std::optional<ReadMessage> ReadMail(std::string_view raw, std::string* error) {
  InitGMime();
  // Done before parsing, so the time and memory spent below are bounded by kMailRawCap.
  if (raw.size() > kMailRawCap) raw = raw.substr(0, kMailRawCap);
  std::vector<std::string> cut;
  const std::string bounded = BoundHeaders(raw, &cut);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bounded.data(), bounded.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!msg) {
    if (error) *error = "メールを読めません";
    return std::nullopt;
  }
  GMimeObject* top = GMIME_OBJECT(msg);
  // A header's text, decoded; one that was cut ends with the mark.
  const auto HeaderText = [&](const char* name) {
    std::string text = DecodeHeaderText(Header(top, name));
    if (std::find(cut.begin(), cut.end(), Lower(name)) != cut.end()) text += kMailHeaderCutMark;
    return text;
  };
  ReadMessage m;
  m.subject = HeaderText("Subject");
  m.from = HeaderText("From");
  m.hasReplyTo = HasHeader(top, "Reply-To");
  m.replyTo = HeaderText("Reply-To");
  m.date = HeaderText("Date");
  m.fromAddr = FirstAddress(Header(top, "From"));
  m.replyToAddr = FirstAddress(Header(top, "Reply-To"));
  if (m.hasReplyTo && m.replyToAddr.empty()) m.hasReplyTo = false;  // unusable: use From
  m.messageId = DecodeHeaderText(Header(top, "Message-ID"));
  // DecodeHeaderText has turned control characters into blanks, so the search for a blank rejects
  // an id that held one inside.
  if (!m.messageId.empty() && (m.messageId.front() != '<' || m.messageId.back() != '>' ||
                               m.messageId.find(' ') != std::string::npos))
    m.messageId.clear();
  m.autoSubmitted = DecodeHeaderText(Header(top, "Auto-Submitted"));
  m.precedence = DecodeHeaderText(Header(top, "Precedence"));
  m.listId = DecodeHeaderText(Header(top, "List-Id"));
  if (HasHeader(top, "Return-Path")) {
    std::string rp = DecodeHeaderText(Header(top, "Return-Path"));
    rp.erase(std::remove(rp.begin(), rp.end(), ' '), rp.end());
    // "<>" becomes "", which differs from the nullopt of a mail without the header.
    if (rp.size() >= 2 && rp.front() == '<' && rp.back() == '>') rp = rp.substr(1, rp.size() - 2);
    m.returnPath = rp;
  }

  BodySearch s;
  GMimeObject* body = g_mime_message_get_mime_part(msg);
  if (body) {
    // The foreach takes a multipart only; a single-part body is handed to FindPlain directly.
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
      // The array belongs to `out` and `bytes` is a view into it, so `out` is released only after
      // the text has been decoded.
      GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
      std::string_view bytes(reinterpret_cast<const char*>(arr->data), arr->len);
      const char* cs = g_mime_object_get_content_type_parameter(GMIME_OBJECT(s.part), "charset");
      // Counted in UTF-32 so that the bound falls between characters: of 65546 characters 65536
      // stay and bodyCharsLeftOut is 10.
      std::u32string text = ToU32(DecodeCharset(bytes, cs ? cs : ""));
      if (text.size() > kMailBodyCap) {
        m.bodyCharsLeftOut = text.size() - kMailBodyCap;
        text.resize(kMailBodyCap);
      }
      m.body = CrLf(FromU32(text));
      g_object_unref(out);
    }
  }
  // Releases the body part as well; `m` holds copies only.
  g_object_unref(msg);
  return m;
}

}  // namespace zel
