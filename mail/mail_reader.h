#pragma once
// Reading a fetched message: GMime for its structure, transfer encodings and encoded words'
// framing; every charset through our own decoder (ISO-2022-JP as Windows mailers mean it, with
// the NEC specials and the wave dash; Shift_JIS as CP932; UTF-8).

#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Bytes of a fetched message kept at most; the rest is never read.
inline constexpr size_t kMailRawCap = 1 << 20;
// Characters of a body kept at most.
inline constexpr size_t kMailBodyCap = 64 * 1024;
// Bytes of one header's raw value read at most; the text of a longer one ends with the mark.
inline constexpr size_t kMailHeaderCap = 2 * 1024;
inline constexpr const char* kMailHeaderCutMark = "…（以下省略）";

struct ReadMessage {
  // Header texts, decoded, without CR or LF.
  std::string subject, from, replyTo, date;
  // Bare addresses (empty when the header has none that is usable).
  std::string fromAddr, replyToAddr;
  bool hasReplyTo = false;
  std::string messageId;  // with its angle brackets
  std::string autoSubmitted, precedence, listId;
  // nullopt: no Return-Path header; "": an empty one (a delivery report).
  std::optional<std::string> returnPath;
  // The first text/plain part, UTF-8, lines ended by CRLF, at most kMailBodyCap characters.
  std::string body;
  size_t bodyCharsLeftOut = 0;  // characters of it beyond the bound
  // Where replies go: Reply-To when present, else From.
  const std::string& ReplyAddress() const { return hasReplyTo ? replyToAddr : fromAddr; }
};

// Decodes a message; nullopt (and the reason) when it is not one.
std::optional<ReadMessage> ReadMail(std::string_view raw, std::string* error = nullptr);

// Bytes in `charset` -> valid UTF-8 (unknown charsets and bad bytes never fail).
std::string DecodeCharset(std::string_view bytes, std::string_view charset);
// A raw header value -> text: unfolded, encoded words decoded (adjacent words of one charset
// joined before decoding), control characters as blanks.
std::string DecodeHeaderText(std::string_view raw);
// One address without blanks, controls, commas or angle brackets, with one "@" inside.
bool IsSingleAddress(std::string_view a);

}  // namespace zel
