/*
 * Feeds raw mail text to ReadMail and checks what comes out: subject, body, reply address, the
 * headers that mark automatic mail, and the cuts made on oversized input. The raw messages are put
 * together at run time, with B64 and ToCp932 producing the encoded parts, so the expected text can
 * stand readable beside them. ReadMail returns an optional, and each test asserts that it holds a
 * message before looking inside. The tests share only constants and can run in any order.
 */
#include "mail/mail_reader.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace zel {
namespace {

// Plain Base64 with padding and no line breaks. "a" is 0x61, so v is 0x610000: the top six bits
// give 24, "Y", the next six give 16, "Q", and the result is "YQ==".
std::string B64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for strings shorter than two
  // bytes.
  for (; i + 2 < s.size(); i += 3) {
    // Without the casts a byte from 0x80 up could turn negative where char is signed, and the
    // index would leave the table.
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
    o += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (s.size() - i == 1) {
    unsigned v = (unsigned char)s[i] << 16;
    o += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (s.size() - i == 2) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
    o += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return o;
}

// "〜①" as Japanese Windows mailers send it: JIS X 0208 0x2141 and NEC row 13 0x2D21.
const std::string kJisWaveCircle = "\x1b$B\x21\x41\x2d\x21\x1b(B";

// The iso-2022-jp row leaves subject and body empty because the loop compares that row as CP932
// bytes. The expected reply is the Reply-To address if there is one, else the From address, else
// empty.
struct Case {
  const char* name;
  std::string raw, subject, body, reply;
};

TEST(MailReader, Corpus) {
  const std::string utf8 = "予約\r\n9999\r\n";
  // Some expectations are easy to break. The split subject puts the first byte of 約 (E7) in one
  // encoded word and B4 84 in the next, so bytes must be joined before they are decoded. The
  // LF-only mail still yields CRLF in its body. In the multipart row the line break before the
  // boundary belongs to the boundary, hence "plain" without one. The encoded CR LF in the last row
  // becomes a single space.
  const Case cases[] = {
      {"iso-2022-jp with wave dash and circled one",
       "From: Taro <taro@example.jp>\r\nSubject: =?ISO-2022-JP?B?" + B64(kJisWaveCircle) +
           "?=\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" + kJisWaveCircle + "\r\n",
       "", "", "taro@example.jp"},
      {"shift_jis 8bit",
       "From: a@example.jp\r\nReply-To: r@example.jp\r\nSubject: pass\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text/plain; charset=Shift_JIS\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           ToCp932("こんにちは～\r\n9999") + "\r\n",
       "pass", "こんにちは～\r\n9999\r\n", "r@example.jp"},
      {"utf-8 quoted-printable, LF line ends",
       "From: q@example.jp\nSubject: =?UTF-8?Q?=E4=BA=88=E7=B4=84_x?=\nMIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
       "=E4=BA=88=E7=B4=84\n9999\n",
       "予約 x", utf8, "q@example.jp"},
      {"utf-8 base64, subject split inside a character",
       "From: <b@example.jp>\r\nSubject: =?UTF-8?B?" + B64("予\xe7") + "?=\r\n =?UTF-8?B?" +
           B64("\xb4\x84") + "?=\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + B64(utf8) + "\r\n",
       "予約", utf8, "b@example.jp"},
      {"multipart/alternative: the first text/plain",
       "From: m@example.jp\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/alternative; boundary=XX\r\n\r\n--XX\r\n"
       "Content-Type: text/html; charset=UTF-8\r\n\r\n<p>html</p>\r\n--XX\r\n"
       "Content-Type: text/plain; charset=UTF-8\r\n\r\nplain\r\n--XX--\r\n",
       "s", "plain", "m@example.jp"},
      {"broken MIME: no closing boundary, no From",
       "Subject: =?UTF-8?B?!!!?=\r\nContent-Type: multipart/mixed; boundary=Q\r\n\r\n--Q\r\n"
       "Content-Type: text/plain\r\n\r\nstill here\r\n",
       "", "still here\r\n", ""},
      {"header injection stays in the header text",
       "From: x@example.jp\r\nSubject: =?UTF-8?Q?a=0D=0ABcc:_evil@example.jp?=\r\n\r\nb",
       "a Bcc: evil@example.jp", "b", "x@example.jp"},
  };
  for (const Case& c : cases) {
    std::optional<ReadMessage> m = ReadMail(c.raw);
    ASSERT_TRUE(m) << c.name;
    // The row is picked by the start of its name; renamed, it would be compared with its empty
    // strings and fail.
    if (std::string(c.name).rfind("iso", 0) == 0) {
      // Both decode to what CP932 writes as 81 60 and 87 40.
      EXPECT_EQ(ToCp932(m->subject), "\x81\x60\x87\x40") << m->subject;
      EXPECT_EQ(ToCp932(m->body), "\x81\x60\x87\x40\r\n") << m->body;
    } else {
      EXPECT_EQ(m->subject, c.subject) << c.name;
      EXPECT_EQ(m->body, c.body) << c.name;
    }
    EXPECT_EQ(m->ReplyAddress(), c.reply) << c.name;
    EXPECT_EQ(m->subject.find_first_of("\r\n"), std::string::npos) << c.name;
  }
}

TEST(MailReader, LoopHeadersReturnPathAndSizeCap) {
  std::optional<ReadMessage> m = ReadMail(
      "Return-Path: <>\r\nFrom: MAILER-DAEMON@example.jp\r\nAuto-Submitted: auto-replied\r\n"
      "Precedence: bulk\r\nList-Id: <l.example.jp>\r\nMessage-ID: <id1@example.jp>\r\n"
      "Subject: s\r\n\r\nx");
  ASSERT_TRUE(m);
  // "<>" gives a value that is present but empty, the null sender used by bounces.
  ASSERT_TRUE(m->returnPath);
  EXPECT_EQ(*m->returnPath, "");
  EXPECT_EQ(m->autoSubmitted, "auto-replied");
  EXPECT_EQ(m->precedence, "bulk");
  EXPECT_EQ(m->listId, "<l.example.jp>");
  EXPECT_EQ(m->messageId, "<id1@example.jp>");
  m = ReadMail("From: a@example.jp\r\nSubject: s\r\n\r\n" + std::string(3 << 20, 'x'));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->returnPath);  // missing is not empty
  EXPECT_EQ(m->body.size(), kMailBodyCap);
  // Only the first 1 << 20 = 1048576 bytes count, so the other 2 MiB of the body do not appear in
  // the number left out. The body is all "x", which makes bytes and characters the same.
  EXPECT_NEAR(static_cast<double>(m->bodyCharsLeftOut), double((1 << 20) - 36 - kMailBodyCap), 4)
      << "the 1 MiB read, less the header, less what was kept";
}

// A header over the bound is cut with the mark, whatever it holds: unclosed encoded words (the
// case whose search once grew with the square of its length), a folded Japanese subject, a
// sender; headers after it and the body are read as usual.
TEST(MailReader, HeadersOverTheBoundAreCutWithTheMark) {
  // Each "=?a?B?x" opens an encoded word that is never closed. Half a MiB of them stays below the
  // 1 MiB that is read, so the Message-ID and body behind the subject are still reached.
  std::string unclosed, folded, from = "a@example.jp";
  while (unclosed.size() < (1 << 19)) unclosed += "=?a?B?x";
  while (folded.size() < 3 * kMailHeaderCap) folded += "=?UTF-8?B?" + B64("予約予約") + "?=\r\n ";
  while (from.size() < 2 * kMailHeaderCap) from += " (comment)";
  struct Case {
    const char* name;
    std::string subject, from;
  } cases[] = {{"unclosed words", unclosed, "a@example.jp"},
               {"folded words", folded, "a@example.jp"},
               {"long sender", "s", from}};
  for (const Case& c : cases) {
    std::optional<ReadMessage> m = ReadMail("From: " + c.from + "\r\nSubject: " + c.subject +
                                            "\r\nMessage-ID: <x@example.jp>\r\n\r\nbody\r\n");
    ASSERT_TRUE(m) << c.name;
    // Picks the header that was made too long: the sender in the row whose subject is "s", the
    // subject in the others.
    const std::string& cut = c.subject.size() > kMailHeaderCap ? m->subject : m->from;
    EXPECT_LE(cut.size(), kMailHeaderCap * 2) << c.name;
    // The mark must be the very end of the text, not merely somewhere in it.
    EXPECT_EQ(cut.rfind(kMailHeaderCutMark), cut.size() - std::string(kMailHeaderCutMark).size()) << c.name;
    // Compared through std::string, as == on two char pointers would compare addresses.
    if (c.name == std::string("folded words")) {
      EXPECT_EQ(m->subject.rfind("予約予約", 0), 0u) << m->subject.substr(0, 40);
    }
    // Holds for the long sender too: the address stands before its comments.
    EXPECT_EQ(m->fromAddr, "a@example.jp") << c.name;
    EXPECT_EQ(m->messageId, "<x@example.jp>") << c.name;
    EXPECT_EQ(m->body, "body\r\n") << c.name;
  }
}

// Lists, line breaks, angle brackets and blanks are refused, so an accepted text can be only one
// bare address. The reader's fuzz test holds every non-empty ReplyAddress() to this check.
TEST(MailReader, SingleAddress) {
  EXPECT_TRUE(IsSingleAddress("a.b@example.jp"));
  for (const char* bad : {"", "a", "@x", "a@", "a@b@c", "a@b, c@d", "a@b\r\nBcc: c@d", "<a@b>",
                          "a b@c"})
    EXPECT_FALSE(IsSingleAddress(bad)) << bad;
}

}  // namespace
}  // namespace zel
