#include "core/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace zel {
namespace {

std::string Hex(const std::string& b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

TEST(Cp932, ConvertsJapaneseAsWindowsDoes) {
  // Wave dash as Windows writes it (U+FF5E <-> 81 60), katakana, full-width digits.
  EXPECT_EQ(Hex(ToCp932("ニュース～０")), "83 6A 83 85 81 5B 83 58 81 60 82 4F ");
  EXPECT_EQ(FromCp932(ToCp932("ニュース～０①")), "ニュース～０①");
  EXPECT_EQ(FromCp932("\x81\x60"), "～");
}

TEST(Cp932, UnrepresentableCharacterBecomesGetaMarkAndKeepsTheRest) {
  std::string in = "録画\xF0\x9F\x98\x80済み";  // an emoji between two words
  EXPECT_EQ(FromCp932(ToCp932(in)), "録画〓済み");
  EXPECT_EQ(ByteLen(in), 10);
  // Invalid UTF-8 costs only itself.
  EXPECT_EQ(FromCp932(ToCp932("a\xFF" "b")), "a〓b");
}

// Each character's bytes are remembered after the first conversion: every character of the
// Basic Multilingual Plane, alone, in one long text and a second time, converts as iconv does
// (or to the substitute where iconv refuses); overlong and surrogate sequences are no characters.
TEST(Cp932, EveryCharacterConvertsAsIconvDoesTheSecondTimeToo) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  auto viaIconv = [&](const std::string& in) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string buf(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = buf.data();
    size_t srcLeft = in.size(), dstLeft = buf.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return std::string();
    buf.resize(buf.size() - dstLeft);
    return buf;
  };
  const std::string geta = "\x81\xAC";
  std::string all, allWant;
  for (int pass = 0; pass < 2; ++pass)
    for (char32_t c = 1; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string ch = FromU32(std::u32string(1, c));
      std::string want = viaIconv(ch);
      if (want.empty()) want = geta;
      ASSERT_EQ(Hex(ToCp932(ch)), Hex(want)) << "U+" << std::hex << static_cast<int>(c);
      if (pass == 0) all += ch, allWant += want;
    }
  EXPECT_TRUE(ToCp932(all) == allWant);
  iconv_close(cd);
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80"})
    EXPECT_EQ(Hex(ToCp932(std::string("予") + bad)), Hex(ToCp932("予") + geta))
        << Hex(bad);
}

TEST(Cp932, UndecodableBytesNeverStopReading) {
  std::string out = FromCp932(std::string("ab\x85\x40" "cd\x82", 7));
  EXPECT_EQ(out.substr(0, 2), "ab");
  EXPECT_NE(out.find("cd"), std::string::npos);
}

TEST(CutToBytes, CountsCp932BytesAndNeverSplitsACharacter) {
  struct Case {
    std::string in;
    int n;
    std::string out;
  } cases[] = {
      {"ABCDEF", 4, "ABCD"},
      {"あいう", 5, "あい"},     // 6 bytes, the third character would be split
      {"aあいう", 4, "aあ"},     // 1+2+2 > 4
      {"ｱｲｳｴｵ", 3, "ｱｲｳ"},      // half-width katakana are 1 byte each
      {"", 0, ""},
      {"あ", 1, ""},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(CutToBytes(s, c.n), c.out) << c.in << " " << c.n;
    EXPECT_EQ(s, c.out);
  }
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "録";
  CutToBytes(hundred, 128);
  EXPECT_EQ(ToU32(hundred).size(), 64u);
}

TEST(OneLineCut, RemovesCrLfPairsOnly) {
  EXPECT_EQ(OneLineCut("ABC\r\nDEF", 18), "ABCDEF");
  EXPECT_EQ(OneLineCut("A\rB\nC", 18), "A\rB\nC");
  EXPECT_EQ(OneLineCut("一二三四五六七八九十十一十二", 18), "一二三四五六七八九");
}

}  // namespace
}  // namespace zel
