#include "core/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zel {
namespace {

struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

// Converts one whole piece; returns false when iconv refuses any part of it.
bool ConvertAll(iconv_t cd, std::string_view in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  std::string buf(in.size() * 4 + 16, '\0');
  char* dst = buf.data();
  size_t dstLeft = buf.size();
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  out.append(buf.data(), buf.size() - dstLeft);
  return true;
}

std::mutex gMutex;

iconv_t ToCd() {
  static Converter c("CP932", "UTF-8");
  return c.cd;
}
iconv_t FromCd() {
  static Converter c("UTF-8", "CP932");
  return c.cd;
}

// Length of the UTF-8 sequence starting with byte b (1 for invalid lead bytes).
int Utf8Len(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

bool AllAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The CP932 bytes of each character of the Basic Multilingual Plane, asked of iconv once each:
// 0 not asked yet, kNoCp932 not convertible, else the length (1 or 2) << 16 | the bytes.
constexpr uint32_t kNoCp932 = 3u << 16;
uint32_t* Cp932Memo() {
  static std::vector<uint32_t> memo(0x10000, 0);
  return memo.data();
}

// The code point of the well-formed (shortest, no surrogate) sequence of 1 to 3 bytes at s[i],
// or -1: one code point has one such sequence, so a memo entry stands for those bytes alone.
int32_t Bmp(std::string_view s, size_t i, int& n) {
  const unsigned char b = s[i];
  auto cont = [&](size_t k, unsigned char lo, unsigned char hi) {
    if (i + k >= s.size()) return false;
    const unsigned char c = s[i + k];
    return c >= lo && c <= hi;
  };
  if (b < 0x80) {
    n = 1;
    return b;
  }
  if (b >= 0xC2 && b <= 0xDF && cont(1, 0x80, 0xBF)) {
    n = 2;
    return (b & 0x1F) << 6 | (s[i + 1] & 0x3F);
  }
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return -1;
    n = 3;
    return (b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
  }
  return -1;
}

// The conversion character by character through the memo (CP932 keeps no state between
// characters, so this is the whole piece's conversion); false when a character is beyond the
// memo or not convertible. Called under gMutex.
bool ConvertByMemo(std::string_view utf8, std::string& out) {
  uint32_t* memo = Cp932Memo();
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    int n = 0;
    const int32_t c = Bmp(utf8, i, n);
    if (c < 0) return false;
    uint32_t& m = memo[c];
    if (m == 0) {
      std::string one;
      if (ConvertAll(ToCd(), utf8.substr(i, n), one) && (one.size() == 1 || one.size() == 2)) {
        const uint32_t first = static_cast<unsigned char>(one[0]);
        m = one.size() == 1 ? 1u << 16 | first
                            : 2u << 16 | first << 8 | static_cast<unsigned char>(one[1]);
      } else {
        m = kNoCp932;
      }
    }
    if (m == kNoCp932) return false;
    if (m >> 16 == 1) {
      out.push_back(static_cast<char>(m & 0xFF));
    } else {
      out.push_back(static_cast<char>(m >> 8 & 0xFF));
      out.push_back(static_cast<char>(m & 0xFF));
    }
    i += n;
  }
  return true;
}

}  // namespace

std::string ToCp932(std::string_view utf8) {
  if (AllAscii(utf8)) return std::string(utf8);
  std::lock_guard lock(gMutex);
  std::string out;
  if (ConvertByMemo(utf8, out)) return out;
  out.clear();
  if (ConvertAll(ToCd(), utf8, out)) return out;
  // Character by character, so one bad character costs only itself.
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    int n = Utf8Len(static_cast<unsigned char>(utf8[i]));
    if (i + n > utf8.size()) n = 1;
    std::string_view ch = utf8.substr(i, n);
    if (!ConvertAll(ToCd(), ch, out)) ConvertAll(ToCd(), kCp932Substitute, out);
    i += n;
  }
  return out;
}

std::string FromCp932(std::string_view cp932) {
  if (AllAscii(cp932)) return std::string(cp932);
  std::lock_guard lock(gMutex);
  std::string out;
  if (ConvertAll(FromCd(), cp932, out)) return out;
  out.clear();
  size_t i = 0;
  while (i < cp932.size()) {
    unsigned char b = cp932[i];
    // Lead bytes of double-byte characters.
    size_t n = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
    if (i + n > cp932.size()) n = 1;
    if (!ConvertAll(FromCd(), cp932.substr(i, n), out)) {
      out += "\xEF\xBF\xBD";
      n = 1;
    }
    i += n;
  }
  return out;
}

int ByteLen(std::string_view utf8) {
  return static_cast<int>(ToCp932(utf8).size());
}

std::u32string ToU32(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = s[i];
    int n = Utf8Len(b);
    if (i + n > s.size()) n = 1;
    char32_t c;
    if (n == 1) {
      c = b < 0x80 ? b : 0xFFFD;
    } else {
      c = b & (0xFF >> (n + 1));
      for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string FromU32(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string& CutToBytes(std::string& text, int n) {
  if (static_cast<int>(text.size()) <= n && AllAscii(text)) return text;
  std::u32string chars = ToU32(text);
  // Byte length per character, summed once: O(length).
  int total = 0;
  std::vector<int> lens;
  lens.reserve(chars.size());
  for (char32_t c : chars) {
    int l = c < 0x80 ? 1 : ByteLen(FromU32(std::u32string_view(&c, 1)));
    lens.push_back(l);
    total += l;
  }
  size_t keep = chars.size();
  while (total > n && keep > 0) total -= lens[--keep];
  if (keep != chars.size()) text = FromU32(std::u32string_view(chars).substr(0, keep));
  return text;
}

std::string OneLineCut(std::string text, int n) {
  text = ReplaceAll(std::move(text), "\r\n", "");
  CutToBytes(text, n);
  return text;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace zel
