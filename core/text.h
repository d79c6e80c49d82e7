#pragma once
// Text in memory is UTF-8; on disk and for every byte count it is CP932.

#include <string>
#include <string_view>

namespace zel {

// Substitute written for a character that CP932 cannot hold (an emoji from a mail, say):
// the geta mark "〓" (CP932 0x81 0xAC), the customary stand-in in Japanese text.
inline constexpr std::string_view kCp932Substitute = "\xE3\x80\x93";

// UTF-8 -> CP932 bytes. Unrepresentable characters and invalid UTF-8 become the substitute.
std::string ToCp932(std::string_view utf8);
// CP932 bytes -> UTF-8. Bytes that do not decode become U+FFFD (reading never fails).
std::string FromCp932(std::string_view cp932);

// Length in CP932 bytes (half-width 1, full-width 2, substitutes counted as written).
int ByteLen(std::string_view utf8);

// Splits UTF-8 into characters (each a complete code-point sequence).
std::u32string ToU32(std::string_view utf8);
std::string FromU32(std::u32string_view s);

// While the CP932 length exceeds n, drops the last character. Never splits a character.
std::string& CutToBytes(std::string& text, int n);
// Removes every CR LF pair, then CutToBytes. Lone CR or LF stay.
std::string OneLineCut(std::string text, int n);

// Replaces every occurrence of `from` by `to`.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
// Removes leading and trailing blanks (half-width spaces).
std::string TrimBlanks(std::string_view s);

}  // namespace zel
