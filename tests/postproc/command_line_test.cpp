/*
 * Checks the text handling behind a command line made of keyed segments: a segment opens with "/"
 * and its key, runs straight into the value and closes with "/#" and the same key. One fixed line
 * and a table of edge cases, run as a parameterised test, cover reading a value by key. Two
 * further tests cover joining separate arguments into one line and splitting a value into words.
 * The tests work on strings alone and share only the constant example line, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include "postproc/command_line.h"

namespace zel::postproc {
namespace {

// The example line zel sends, with Linux folders.
const std::string kExample =
    "/fs441/#fs44/emph0/#emph/gain1/#gain/waveニュース_2024_0315_190000.WAV/#wave"
    "/path/home/taro/REC/#path/formWAVE+MP3a/#form/opti-b 128 -nopsy/#opti/comp/home/taro/MP3/#comp";

TEST(GetCommandString, ReadsEveryValueOfTheExampleLine) {
  EXPECT_EQ(GetCommandString(kExample, "fs44"), "1");
  EXPECT_EQ(GetCommandString(kExample, "emph"), "0");
  EXPECT_EQ(GetCommandString(kExample, "gain"), "1");
  EXPECT_EQ(GetCommandString(kExample, "wave"), "ニュース_2024_0315_190000.WAV");
  EXPECT_EQ(GetCommandString(kExample, "path"), "/home/taro/REC");
  EXPECT_EQ(GetCommandString(kExample, "form"), "WAVE+MP3a");
  EXPECT_EQ(GetCommandString(kExample, "opti"), "-b 128 -nopsy");
  EXPECT_EQ(GetCommandString(kExample, "comp"), "/home/taro/MP3");
}

// One row of the lookup table. The description in what is printed on failure and is also turned
// into the test's name, so it must stay unique after everything but letters and digits has become
// "_".
struct Case {
  const char* what;
  std::string cmd;
  std::string key;
  std::string value;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class GetCommandStringCases : public ::testing::TestWithParam<Case> {};

TEST_P(GetCommandStringCases, GivesTheDocumentedValue) {
  EXPECT_EQ(GetCommandString(GetParam().cmd, GetParam().key), GetParam().value) << GetParam().cmd;
}

// The malformed rows fix how far a mistake reaches. In "/fs442/#fs44/waveA.WAV/formWAVE/#form" the
// wave segment never closes, so wave and the later form both read as empty, while fs44 before it
// still gives "2". A missing opening marker costs only its own segment. In
// "/path/data/form/opti/#path/formMP3a/#form" the "/form" inside the folder is not taken as an
// opening marker, because it lies within the path value.
INSTANTIATE_TEST_SUITE_P(
    Lines, GetCommandStringCases,
    ::testing::Values(
        // Values are trimmed: both spellings of "no conversion" read "9".
        Case{"blanks", "/fs44 9 /#fs44/emph0/#emph/gain0/#gain", "fs44", "9"},
        Case{"no blanks", "/fs449/#fs44/emph0/#emph", "fs44", "9"},
        Case{"after blanks", "/fs44 9 /#fs44/emph0/#emph/gain0/#gain", "gain", "0"},
        Case{"empty opti", "/formWAVE/#form/opti/#opti", "opti", ""},
        Case{"no comp for WAVE", "/formWAVE/#form/opti/#opti", "comp", ""},
        Case{"case matters", kExample, "FS44", ""},
        Case{"unknown key", kExample, "fs", ""},
        Case{"folder with blanks", "/path/home/taro/録音 フォルダ/#path/formWAVE/#form", "path",
             "/home/taro/録音 フォルダ"},
        // A value may hold "/#" + its key when that is not followed by "/" or the end.
        Case{"marker-like folder", "/path/mnt/#pathology/x/#path/formWAVE/#form", "path",
             "/mnt/#pathology/x"},
        Case{"trailing blank", "/formWAVE/#form ", "form", "WAVE"},
        // Blanks are trimmed as zel trims names, nothing else: a TAB stays part of the value.
        Case{"tab kept", "/wave\tA.WAV/#wave", "wave", "\tA.WAV"},
        Case{"value naming another key", "/path/data/form/opti/#path/formMP3a/#form", "form", "MP3a"},
        Case{"value naming another key 2", "/path/data/form/opti/#path/formMP3a/#form", "path",
             "/data/form/opti"},
        Case{"arguments joined by blanks", "/fs442/#fs44 /emph1/#emph /formWAVE/#form", "emph", "1"},
        // Malformed lines.
        Case{"closing marker missing", "/fs442/#fs44/waveA.WAV/formWAVE/#form", "wave", ""},
        Case{"nothing after an unclosed segment", "/fs442/#fs44/waveA.WAV/formWAVE/#form", "form", ""},
        Case{"before an unclosed segment", "/fs442/#fs44/waveA.WAV/formWAVE/#form", "fs44", "2"},
        Case{"opening marker missing", "2/#fs44/emph1/#emph", "fs44", ""},
        Case{"opening marker missing, rest read", "2/#fs44/emph1/#emph", "emph", "1"},
        Case{"markers in the wrong order", "/#fs442/fs44/emph1/#emph", "fs44", ""},
        Case{"key twice: the first counts", "/formMP3a/#form/formWAVE/#form", "form", "MP3a"},
        Case{"empty line", "", "wave", ""},
        Case{"slashes only", "///#/#", "wave", ""},
        Case{"marker only", "/wave", "wave", ""},
        Case{"closing marker only", "/#wave", "wave", ""}),
    [](const auto& i) {
      // GoogleTest accepts only letters, digits and underscores here, so "no blanks" becomes
      // "no_blanks".
      std::string n = i.param.what;
      // The cast below matters for bytes above 127: as a signed char they would be negative, which
      // isalnum does not allow.
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// No quoting is added: "b c" as one argument gives the same text as "b" and "c" apart. A line that
// was split at single blanks therefore comes back whole.
TEST(JoinArguments, JoinsWithOneBlank) {
  EXPECT_EQ(JoinArguments({}), "");
  EXPECT_EQ(JoinArguments({"/fs449/#fs44"}), "/fs449/#fs44");
  EXPECT_EQ(JoinArguments({"/a", "b c", "d"}), "/a b c d");
}

// Quotes group and vanish but do not end a word, so a"b c"d is the single word "ab cd", and a pair
// of empty quotes is an empty word. Variables, wildcards, backquotes and ";" stay plain text.
TEST(SplitWords, SplitsLikeAShellWithoutExpanding) {
  struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"-b 128 -nopsy", {"-b", "128", "-nopsy"}},
      {"  -b\t128  ", {"-b", "128"}},
      {"--tt \"Night News\" --ta 'A  B'", {"--tt", "Night News", "--ta", "A  B"}},
      {"--tt \"say \\\"hi\\\"\"", {"--tt", "say \"hi\""}},
      {"a\\ b c", {"a b", "c"}},
      {"'$HOME' \"$HOME\" *.wav ~ `x`", {"$HOME", "$HOME", "*.wav", "~", "`x`"}},
      {"x;rm -rf /", {"x;rm", "-rf", "/"}},
      {"\"\" ''", {"", ""}},
      {"a\"b c\"d", {"ab cd"}},
  };
  for (const auto& c : cases) {
    // Starts as true so that the check below proves the flag is cleared on success and not merely
    // left alone.
    bool unclosed = true;
    EXPECT_EQ(SplitWords(c.text, &unclosed), c.words) << c.text;
    EXPECT_FALSE(unclosed) << c.text;
  }
  // The opposite start value, for the same reason. An open quote still yields its words: the text
  // up to the end becomes the last one.
  bool unclosed = false;
  EXPECT_EQ(SplitWords("--tt \"open end", &unclosed), (std::vector<std::string>{"--tt", "open end"}));
  EXPECT_TRUE(unclosed);
}

}  // namespace
}  // namespace zel::postproc
