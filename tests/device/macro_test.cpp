/*
 * Checks the labels for device and signal codes, the recording format tables, and how the dial
 * name, signal name and macro files are read and written. A DataDir lets a test plant files or
 * look at the written bytes, so both the CP932 form on disk and the values in memory are compared.
 * Names live in DeviceNames and macros in MacroTable, which SizeMacroTable sizes before ReadMacros
 * or WriteMacros runs, because the size decides which files are touched. Missing or partly
 * unreadable input leaves default values in place.
 */
#include "device/macro.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/field_lines.h"
#include "core/file_io.h"
#include "core/text.h"
#include "device/dial_names.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A temporary data folder with its files read and written as CP932.
struct DataDir : test::TempDir {
  // Returns the raw CP932 bytes, so expected Japanese text has to go through ToCp932 first. A
  // missing file reads as an empty string and shows up as a failed comparison.
  std::string Read(const std::string& name) const { return ReadFileBytes(path(), name).value_or(""); }
  void Write(const std::string& name, const std::string& utf8) const {
    std::ofstream(path() / name, std::ios::binary) << ToCp932(utf8);
  }
};

// ---- labels ----

TEST(SignalLabel, MatchesTheTableByteForByte) {
  DeviceNames names;
  // Labels are 13 bytes wide as counted in CP932, where a full-width character takes two. A
  // recording label joins 5 bytes of format and 8 bytes of form: 836 is form 8 with format 36, and
  // 1016 is form 10 with format 16.
  struct Case {
    int code;
    const char* label;
  } cases[] = {
      {5, "Ｃｈ５       "},  // 6 bytes + 7 blanks
      {10, "Ｃｈ１０     "},
      {13, "←　カーソル "},
      {30, "Function１４ "},
      {37, "録画／録音   "},
      {41, "電源         "},
      {100, "Ch ダイレクト"},
      {101, "Ch １桁目    "},
      {102, "Ch ２桁目    "},
      {103, "Ch ３桁目    "},
      {200, "REC END      "},
      {301, "48S16MP3a    "},
      {202, "44S16WAV     "},
      {836, " 8M 8WAV+WMAa"},
      {1016, " 8M16WAV+WMAb"},
      {409, "WAV+MP3a"},  // FormatNo 9 is no format: the form label alone
      {10000, "Fs44 Fast    "},
      {10003, "Fs44 VeryHigh"},
      {10010, "DeEmphasis   "},
      {10011, "Normalize    "},
      {150, "未定義の信号 "},
      {0, "未定義の信号 "},
      {42, "未定義の信号 "},
      {10004, "未定義の信号 "},
  };
  for (const auto& c : cases) {
    std::string l = SignalLabel(c.code, names);
    EXPECT_EQ(l, c.label) << c.code;
    // Code 409 has no format part, so its label is just the 8 bytes of the form.
    if (c.code != 409) {
      EXPECT_EQ(ByteLen(l), 13) << c.code;
    }
  }
}

TEST(SignalLabel, UsesTheCurrentNamesCutTo13Bytes) {
  DeviceNames names;
  // Signal codes count from 1 and the array from 0, so this name belongs to code 1. A cut name is
  // not padded again, which is why its label may be one byte short of 13.
  names.SigNames[0] = "チャンネル一番です";  // 18 bytes
  names.SigNames[1] = "ab";
  EXPECT_EQ(SignalLabel(1, names), "チャンネル一");  // 12 bytes: the next character would split
  EXPECT_EQ(SignalLabel(2, names), "ab           ");
}

TEST(DeviceLabel, DialsRecorderAndUndefined) {
  DeviceNames names;
  EXPECT_EQ(DeviceLabel(1, names), "ダイヤル １         ");
  EXPECT_EQ(DeviceLabel(6, names), "ダイヤル ６         ");
  EXPECT_EQ(DeviceLabel(1000, names), "ＨＤＤレコーダー    ");
  EXPECT_EQ(DeviceLabel(7, names), "未定義の装置        ");
  EXPECT_EQ(DeviceLabel(0, names), "未定義の装置        ");
  // The width of 20 bytes holds for the undefined device as well, so labels line up in columns
  // whatever the number.
  for (int d : {1, 6, 1000, 7}) EXPECT_EQ(ByteLen(DeviceLabel(d, names)), 20);
}

TEST(RecFormats, TwentyFourFormatsAndNineForms) {
  EXPECT_EQ(RecFormats().size(), 24u);
  const RecFormat* f = FindRecFormat(34);
  // The lookup returns null for an unknown number, so this must stop the test before f is
  // dereferenced.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rate, 22050);
  EXPECT_EQ(f->channels, 1);
  EXPECT_EQ(f->bits, 8);
  EXPECT_STREQ(f->listText, "22050Hz Mono    8bit");
  // Format numbers are codes with gaps and not positions in the list: 34 exists while 7 does not,
  // although there are 24 entries.
  EXPECT_FALSE(FindRecFormat(7));
  EXPECT_EQ(OutputForm(2), "WAVE");
  EXPECT_EQ(OutputForm(10), "WAVE+WMAb");
  // Forms run from 2 to 10. Form 1 has no text, which matches codes such as 150 being labelled as
  // undefined.
  EXPECT_EQ(OutputForm(1), "");
  EXPECT_EQ(OutputFormLabel(8), "WAV+WMAa");
  EXPECT_EQ(OutputFormLabel(7), "WMAa    ");
}

// ---- dial and signal names ----

TEST(DialNames, DefaultsAndFileRules) {
  DataDir dir;
  DeviceNames names;
  ReadDialNames(dir.path(), names);  // no file
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(names.DialNames[k], DefaultDialName(k));
    EXPECT_EQ(ByteLen(names.DialNames[k]), 20);
  }
  EXPECT_EQ(names.DialNames[3], "ダイヤル ３         ");

  // Three records: dials 4..6 keep their defaults. A 30-byte name is cut in memory.
  dir.Write("DIALNAME.DAT", "\"チューナー\"\r\n\"ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯ\"\r\n\"x\"\r\n");
  // Names are padded or cut to 20 bytes on reading. The second record has 15 full-width letters,
  // 30 bytes, of which the first 10 letters remain.
  ReadDialNames(dir.path(), names);
  EXPECT_EQ(names.DialNames[1], "チューナー          ");
  EXPECT_EQ(names.DialNames[2], "ＡＢＣＤＥＦＧＨＩＪ");
  EXPECT_EQ(names.DialNames[3], "x                   ");
  EXPECT_EQ(names.DialNames[4], DefaultDialName(4));

  // The dialog stores the long name, writes it in full, then reads back the 20-byte form.
  names.DialNames[2] = "ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯ";
  ASSERT_TRUE(WriteDialNames(dir.path(), names));
  EXPECT_NE(dir.Read("DIALNAME.DAT").find(ToCp932("\"ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯ\"\r\n")),
            std::string::npos);
  ReadDialNames(dir.path(), names);
  EXPECT_EQ(names.DialNames[2], "ＡＢＣＤＥＦＧＨＩＪ");
}

TEST(SigNames, DefaultsAndAllOrNothing) {
  DeviceNames names;
  EXPECT_EQ(names.SigNames[0], "Ｃｈ１");
  EXPECT_EQ(names.SigNames[11], "Ｃｈ１２");
  EXPECT_EQ(names.SigNames[15], "↓　カーソル");
  EXPECT_EQ(names.SigNames[16], "Function１");
  EXPECT_EQ(names.SigNames[29], "Function１４");
  EXPECT_EQ(names.SigNames[30], "音量大");
  EXPECT_EQ(names.SigNames[40], "電源");

  DataDir dir;
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\"n" + std::to_string(i) + "\"\r\n";
  // Forty records are one short of the 41 names, so none of them is taken. Dial names differ:
  // there a short file replaces the names it has.
  dir.Write("SigName.DAT", forty);
  ReadSigNames(dir.path(), names);
  for (int i = 0; i < 41; ++i) EXPECT_EQ(names.SigNames[i], DefaultSigName(i)) << i;

  dir.Write("SigName.DAT", forty + "\"録画／録音12\"\r\n");
  ReadSigNames(dir.path(), names);
  EXPECT_EQ(names.SigNames[0], "n0");
  EXPECT_EQ(names.SigNames[40], "録画／録音12");

  // Written names read back unchanged (file name found without regard to case).
  names.SigNames[5] = "音声切替";
  ASSERT_TRUE(WriteSigNames(dir.path(), names));
  DeviceNames back;
  ReadSigNames(dir.path(), back);
  EXPECT_EQ(back.SigNames, names.SigNames);
}

// ---- macro files ----

TEST(MacroFiles, MissingFilesGiveEmptyMacrosAndAreWrittenWhole) {
  DataDir dir;
  MacroTable t;
  SizeMacroTable(t, 2);
  ReadMacros(dir.path(), t);
  EXPECT_EQ(t.at(1, kMacroStart), Macro{});
  ASSERT_TRUE(WriteMacros(dir.path(), t));
  for (const char* f : {"Macro0S.DAT", "Macro2S.DAT", "Macro0E.DAT", "Macro2E.DAT"}) {
    std::string b = dir.Read(f);
    // An untouched macro is still written in full, as an empty description and 100 zero steps. The
    // table sized with 2 covers systems 0 to 2, so no file for system 3 may appear.
    std::string want = "\"\"\r\n";
    for (int i = 0; i < 100; ++i) want += "0,0,0,0,\"\"\r\n";
    EXPECT_EQ(b, want) << f;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "Macro3S.DAT"));
}

TEST(MacroFiles, RoundTripWithMultiLineDescriptionAndCp932) {
  DataDir dir;
  MacroTable t;
  SizeMacroTable(t, 12);
  t.MacroDesc(12, kMacroEnd) = "録画を止める\r\n二行目";
  t.Step(12, kMacroEnd, 0) = {1, 5, 300, 1000, "ダイヤル １ Ｃｈ５"};
  t.Step(12, kMacroEnd, 1) = {1000, 200, 1000, 500, "REC END"};
  // Fills the last slot with values above 32767, which would come back changed if lengths or
  // intervals passed through a signed 16-bit number.
  t.Step(12, kMacroEnd, 99) = {6, 41, 65000, 65000, "last"};
  ASSERT_TRUE(WriteMacros(dir.path(), t));
  std::string b = dir.Read("Macro12E.DAT");
  // Everything before the first step is the description record. Its line break stays inside the
  // quotes, so the record covers two lines of the file.
  EXPECT_EQ(b.substr(0, b.find("1,5")),
            ToCp932("\"録画を止める\r\n二行目\"\r\n"));
  EXPECT_NE(b.find(ToCp932("1,5,300,1000,\"ダイヤル １ Ｃｈ５\"\r\n1000,200,1000,500,\"REC END\"\r\n")),
            std::string::npos);

  MacroTable back;
  SizeMacroTable(back, 12);
  ReadMacros(dir.path(), back);
  EXPECT_EQ(back.at(12, kMacroEnd), t.at(12, kMacroEnd));
  EXPECT_EQ(back.at(12, kMacroStart), Macro{});
}

TEST(MacroFiles, PartialAndDamagedFilesFillWhatTheyCan) {
  DataDir dir;
  // The name is in lower case on purpose, as files are found whatever their case. The unreadable x
  // costs one field; the length, interval and comment after it are still taken.
  dir.Write("macro1s.dat", "\"desc\"\r\n1,3,200,300,\"a\"\r\n2,x,400,500,\"b\"\r\n");
  MacroTable t;
  SizeMacroTable(t, 1);
  ReadMacros(dir.path(), t);
  const Macro& m = t.at(1, kMacroStart);
  EXPECT_EQ(m.MacroDesc, "desc");
  EXPECT_EQ(m.steps[0], (MacroStep{1, 3, 200, 300, "a"}));
  EXPECT_EQ(m.steps[1], (MacroStep{2, 0, 400, 500, "b"}));  // the bad field keeps its value
  EXPECT_EQ(m.steps[2], MacroStep{});
}

TEST(MacroFiles, SystemsAboveSysMaxAreLeftAlone) {
  DataDir dir;
  dir.Write("Macro5S.DAT", "\"keep me\"\r\n");
  MacroTable t;
  SizeMacroTable(t, 3);
  // Reading and writing with a table that ends at system 3 must not touch the file of system 5, so
  // its macro is there again once the table grows.
  ReadMacros(dir.path(), t);
  ASSERT_TRUE(WriteMacros(dir.path(), t));
  EXPECT_EQ(dir.Read("Macro5S.DAT"), "\"keep me\"\r\n");
  MacroTable big;
  SizeMacroTable(big, 5);
  ReadMacros(dir.path(), big);
  EXPECT_EQ(big.MacroDesc(5, kMacroStart), "keep me");
}

TEST(MacroFiles, QuotesInTextsSurviveAFileRoundTrip) {
  DataDir dir;
  MacroTable t;
  SizeMacroTable(t, 0);
  t.Step(0, kMacroStart, 0) = {1, 1, 100, 300, "say \"hi\""};
  ASSERT_TRUE(WriteMacros(dir.path(), t));
  MacroTable back;
  SizeMacroTable(back, 0);
  ReadMacros(dir.path(), back);
  // Plain quotes would end the quoted field early, so they are stored as full-width ones and do
  // not come back as typed. The blank next step shows that the reader did not lose its place.
  EXPECT_EQ(back.Step(0, kMacroStart, 0).StepComment, "say ＂hi＂");
  EXPECT_EQ(back.Step(0, kMacroStart, 1), MacroStep{});
}

TEST(MacroFiles, AQuoteInTheDescriptionLeavesTheStepsAndUnreadableStepsMarkTheMacro) {
  DataDir dir;
  // Length 70000 and interval -5 lie outside 0 to 65000 and are pulled to the nearest limit. That
  // alone does not mark the macro as damaged, as the first case shows.
  const std::string steps = "1,5,500,1000,\"" + ToCp932("電源") + "\"\r\n2,7,70000,-5,\"x\"\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"quote across two lines", ToCp932("\"録画 \"開始\r\n二行目\"\r\n") + steps, false},
      {"a step line that does not read", ToCp932("\"説明\"\r\n") + steps + "x,y,z\r\n", true},
  };
  for (const Case& c : cases) {
    // The bytes are already CP932, so they go out directly; DataDir::Write would convert them a
    // second time.
    std::ofstream(dir.path() / "Macro0S.DAT", std::ios::binary | std::ios::trunc) << c.bytes;
    Macro m;
    ReadMacroFile(dir.path(), 0, kMacroStart, m);
    EXPECT_EQ(m.damaged, c.damaged) << c.name;
    EXPECT_EQ(m.steps[0], (MacroStep{1, 5, 500, 1000, "電源"})) << c.name;
    // Lengths and intervals as the editor takes them.
    EXPECT_EQ(m.steps[1].StepLength, 65000) << c.name;
    EXPECT_EQ(m.steps[1].StepInterval, 0) << c.name;
  }
}

}  // namespace
}  // namespace zel
