// The rules of the recorder settings window: option texts, the format list, ManuRec.DAT, the
// buffer field, the manual start and stop.
#include "recording/hdr_set.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

// Starts when told to; remembers what it was asked.
class ScriptedRecorder final : public Recorder {
 public:
  bool ok = true;
  // One text per request in the order they came, so a test can check both what was asked and that
  // nothing was.
  std::vector<std::string> calls;
  // Optional. When set, each call also notes the state as it is at that moment, which shows what
  // was filled in before the recorder was asked.
  RecState* rec = nullptr;
  // The file name and output form are read during the call: a start that set them afterwards would
  // leave them out of the noted text.
  bool StartRecording(int rate, int ch, int bits) override {
    calls.push_back(std::to_string(rate) + "/" + std::to_string(ch) + "/" + std::to_string(bits) +
                    " " + (rec ? rec->RecFileName + " " + rec->RecOutputForm : ""));
    return ok;
  }
  // Notes the name while stopping, so the test can tell that it is cleared after the recorder has
  // stopped and not before.
  void StopRecording() override { calls.push_back("stop " + (rec ? rec->RecFileName : "")); }
};

TEST(HdrSetRules, Mp3OptionTextsReadAndWrittenAlike) {
  struct Case {
    const char* stored;
    Mp3Shape shape;
    // A position in the rate table, not a bit rate: 0 is 160, 1 is 128, 3 is 96 and 9 is 32. Texts
    // without a rate of their own keep the one passed in.
    int rate;
    bool noPsy;
    const char* text;
  } cases[] = {
      {"", Mp3Shape::None, kMp3DefaultRate, false, ""},
      {"Easy -b 96 -nopsy", Mp3Shape::Easy, 3, true, ""},
      {"Easy-b 160", Mp3Shape::Easy, 0, false, ""},
      {"Easy-b 128 -nopsy", Mp3Shape::Easy, 1, true, ""},
      {"Easy -b 32", Mp3Shape::Easy, 9, false, ""},
      {"-b 192 -q 2", Mp3Shape::Detailed, kMp3DefaultRate, false, "-b 192 -q 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The second argument is the choice shown so far; whatever the stored text does not settle is
    // taken from it.
    const Mp3Choice m =
        ParseMp3Opt(c.stored, Mp3Choice{Mp3Shape::None, kMp3DefaultRate, false, {}});
    EXPECT_EQ(m.shape, c.shape);
    EXPECT_EQ(m.rate, c.rate);
    EXPECT_EQ(m.noPsy, c.noPsy);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(Mp3OptText(m), c.stored) << "written back as read";
  }
  // "-nopsy" starts at character 12 for every rate tag.
  for (size_t i = 0; i < kMp3Rates.size(); ++i) {
    // "Easy -b 96 " and "Easy-b 160 " are both 11 characters, so the switch starts at index 11 and
    // the whole text is 11 + 6 = 17 long. A new rate has to be padded to the same width.
    const std::string t = Mp3OptText({Mp3Shape::Easy, int(i), true, {}});
    EXPECT_EQ(t.substr(11), "-nopsy") << t;
    EXPECT_EQ(t.size(), 17u);
  }
  // An Easy text with a tag that matches no rate keeps the rate shown before.
  EXPECT_EQ(ParseMp3Opt("Easy -b 999", Mp3Choice{Mp3Shape::None, 5, false, {}}).rate, 5);
  // The detailed text loses its line breaks and surrounding blanks.
  EXPECT_EQ(Mp3OptText({Mp3Shape::Detailed, 0, false, "  -b 192\r\n -h  \n"}), "-b 192 -h");
}

TEST(HdrSetRules, WmaOptionByEncoder) {
  struct Case {
    const char* stored;
    // The encoder decides the form of the text: 0 stores the bare tag, 1 puts "-a_setting " before
    // it, and 2 keeps the typed text whole, even when it contains a tag, with the rate at 0.
    int encoder;
    int rate;
    const char* text;
  } cases[] = {
      {"128_44_2", 0, 5, ""},
      {"-a_setting 128_44_2", 1, 5, ""},
      {"5_8_1", 0, 32, ""},
      {"192_48_2", 0, 0, ""},
      {"-a_setting 20_16_2", 1, 17, ""},
      {"-a_mode 2 -a_setting 64_44_2", 2, 0, "-a_mode 2 -a_setting 64_44_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const WmaChoice w = ParseWmaOpt(c.stored, c.encoder);
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_EQ(w.text, c.text);
    EXPECT_EQ(WmaOptText(w), c.stored);
  }
  // A typed text under encoder 2 is cleaned; a rate under 1 gets its prefix.
  EXPECT_EQ(WmaOptText({2, 3, " -a_setting 96_44_2\r\n"}), "-a_setting 96_44_2");
  // The text is left out under encoder 1, and rate 3 is left out under encoder 2 above: each
  // encoder uses just one of the two fields. Index 6 is 96_44_2.
  EXPECT_EQ(WmaOptText({1, 6, "ignored"}), "-a_setting 96_44_2");
  // The numbers in the captions are padded with blanks to keep the columns in line, so the blanks
  // are part of the expected text.
  EXPECT_EQ(std::string(kWmaRates[19].caption), "Stereo  8KHz  12Kbps");
  EXPECT_EQ(std::string(kWmaRates[29].caption), "Mono   11KHz   8Kbps");
}

TEST(HdrSetRules, FormatLinesInFormatNumberOrder) {
  EXPECT_EQ(FormatLine(0), "48000Hz Stereo 16bit");
  // The number counts rates first, then channels, then bits: 7 = 6 + 1 is the second rate in mono,
  // and 23 = 18 + 5 the last rate in mono and 8 bit.
  EXPECT_EQ(FormatLine(7), "44100Hz Mono   16bit");
  EXPECT_EQ(FormatLine(23), " 8000Hz Mono    8bit");
  struct Case {
    int index, rate, ch, bits;
  } cases[] = {{0, 48000, 2, 16}, {7, 44100, 1, 16}, {14, 32000, 2, 8},
               {23, 8000, 1, 8},  {24, 0, 0, 0},     {-1, 0, 0, 0}};
  for (const Case& c : cases) {
    // An index outside 0 to 23, such as the -1 of a list with no selection, gives zeros in all
    // three fields, which a manual start can refuse.
    const ManualFormat f = FormatOfIndex(c.index);
    EXPECT_EQ(f.rate, c.rate) << c.index;
    EXPECT_EQ(f.channels, c.ch) << c.index;
    EXPECT_EQ(f.bits, c.bits) << c.index;
  }
}

TEST(HdrSetRules, BufferFieldKeepsOneDigitAndNeverZero) {
  // The result is the whole new field, not an addition to it, which is how it stays at one digit.
  // A key that is no digit gives an empty result.
  EXPECT_EQ(BufferFieldAfterKey('7'), "7");
  EXPECT_EQ(BufferFieldAfterKey('0'), "1");
  EXPECT_EQ(BufferFieldAfterKey('x'), "");
  EXPECT_EQ(BufferMsOfField("7"), 7000);
  EXPECT_EQ(BufferMsOfField(""), 1000) << "an emptied field never writes 0";
  EXPECT_EQ(BufferMsOfField("0"), 1000);
}

TEST(HdrSetRules, ManuRecReadsWhatItWritesAndSkipsBadValues) {
  test::TempDir dir;
  // In order: format, output form, conversion and the two ticks. The values differ from the
  // defaults, so a line that was not read back would show.
  ManualChoice c{13, 4, 2, true, false};
  ASSERT_TRUE(SaveManuRec(dir.path(), c));
  EXPECT_EQ(ReadFileBytes(dir.path(), "ManuRec.DAT").value_or(""), "13\r\n4\r\n2\r\n1\r\n0\r\n");
  ManualChoice back;
  LoadManuRec(dir.path(), back);
  EXPECT_EQ(back.format, 13);
  EXPECT_EQ(back.form, 4);
  EXPECT_EQ(back.conversion, 2);
  EXPECT_TRUE(back.emph);
  EXPECT_FALSE(back.gain);
  // Out of range or missing: the control stays as it was.
  ASSERT_TRUE(WriteFileAtomic(dir.path(), "ManuRec.DAT", "30\r\n8\r\n"));
  // Filled with values the file does not hold, so that kept and read can be told apart. Format 30
  // is beyond 23 and is skipped, form 8 is valid and taken, and the three missing lines change
  // nothing.
  ManualChoice kept{3, 1, 4, true, true};
  LoadManuRec(dir.path(), kept);
  EXPECT_EQ(kept.format, 3);
  EXPECT_EQ(kept.form, 8);
  EXPECT_EQ(kept.conversion, 4);
  EXPECT_TRUE(kept.emph);
}

TEST(HdrSetRules, NormalisationWayLivesBesideManuRecAndMakesTheGainOpt) {
  test::TempDir dir;
  ManualChoice c;
  c.gain = true;
  c.loudness = true;
  c.targetLufs = -23;
  // Two separate saves: the first writes the tick, the second the method and the target. A caller
  // that leaves out the second loses the loudness choice.
  ASSERT_TRUE(SaveManuRec(dir.path(), c));
  ASSERT_TRUE(SaveManuRecGain(dir.path(), c));
  // ManuRec.DAT keeps its five lines; the way and the target go into the file of ours.
  EXPECT_EQ(ReadFileBytes(dir.path(), "ManuRec.DAT").value_or(""), "0\r\n0\r\n0\r\n0\r\n1\r\n");
  EXPECT_EQ(ReadFileBytes(dir.path(), kManuRecGainFile).value_or(""), "normalise=loudness\ntarget_lufs=-23\n");
  ManualChoice back;
  LoadManuRecGain(dir.path(), back);
  EXPECT_TRUE(back.loudness);
  EXPECT_EQ(back.targetLufs, -23);
  // Values not understood leave the choice as it was; CR LF is read as well.
  ASSERT_TRUE(WriteFileAtomic(dir.path(), kManuRecGainFile, "normalise=LOUD\r\ntarget_lufs=-3\r\nx\r\n"));
  // Starts from loudness and -23. "LOUD" is no known word, -3 lies outside the accepted range and
  // "x" has no value, so both fields must come through unchanged.
  ManualChoice kept = back;
  LoadManuRecGain(dir.path(), kept);
  EXPECT_TRUE(kept.loudness);
  EXPECT_EQ(kept.targetLufs, -23);
  ASSERT_TRUE(WriteFileAtomic(dir.path(), kManuRecGainFile, "normalise=peak\r\ntarget_lufs=-40\r\n"));
  LoadManuRecGain(dir.path(), kept);
  // Shows that the CR at the line end is not taken as part of the word; otherwise "peak" would not
  // be recognised and loudness would stay.
  EXPECT_FALSE(kept.loudness);
  EXPECT_EQ(kept.targetLufs, -40);

  struct {
    bool gain, loudness;
    int target;
    // Without the tick the result is "0" whatever the method says. With it, peak gives "1" and
    // loudness gives "R" and the target, so -5 makes "R-5".
    const char* opt;
  } cases[] = {{false, true, -16, "0"}, {true, false, -16, "1"}, {true, true, -16, "R-16"}, {true, true, -5, "R-5"}};
  for (const auto& g : cases) {
    ManualChoice m;
    m.gain = g.gain;
    m.loudness = g.loudness;
    m.targetLufs = g.target;
    EXPECT_EQ(GainOptOf(m), g.opt);
  }
  // A manual start takes it for the recording.
  RecorderSettings s;
  RecState rec;
  ScriptedRecorder r;
  r.rec = &rec;
  ASSERT_EQ(StartManualRecording(rec, r, s, 20240315190005, c), ManualStart::Started);
  EXPECT_EQ(rec.GainOpt, "R-23");
}

TEST(HdrSetRules, ManualStartAndStop) {
  RecorderSettings s;
  // Two-digit year and a time without seconds: 20240315190005 becomes 24_0315_1900.WAV.
  s.NameYear = "2";
  s.NameTime = "hhmm";
  struct Case {
    const char* name;
    bool recording, recorderOk;
    int format;
    ManualStart result;
  } cases[] = {
      {"started", false, true, 1, ManualStart::Started},
      {"already recording", true, true, 1, ManualStart::AlreadyRecording},
      {"recorder fails", false, false, 1, ManualStart::Failed},
      {"no format line", false, true, -1, ManualStart::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecState rec;
    ScriptedRecorder r;
    r.rec = &rec;
    r.ok = c.recorderOk;
    if (c.recording) rec.RecFileName = "ラジオ_2024_0315_180000.WAV";
    const ManualStart got =
        StartManualRecording(rec, r, s, 20240315190005, {c.format, 4, 3, true, false});
    EXPECT_EQ(got, c.result);
    switch (c.result) {
      case ManualStart::Started:
        EXPECT_EQ(rec.RecFileName, "24_0315_1900.WAV");
        // Format 1 is 44100 Hz, stereo, 16 bit. The name and the form in the same text show that
        // both were set before the recorder was called.
        EXPECT_EQ(r.calls, std::vector<std::string>{"44100/2/16 24_0315_1900.WAV WAVE+MP3b"});
        EXPECT_EQ(rec.Fs44Opt, "2");
        EXPECT_EQ(rec.EmphOpt, "1");
        EXPECT_EQ(rec.GainOpt, "0");
        EXPECT_TRUE(StopManualRecording(rec, r));
        EXPECT_EQ(r.calls.back(), "stop 24_0315_1900.WAV");
        EXPECT_FALSE(rec.Recording());
        EXPECT_FALSE(StopManualRecording(rec, r)) << "nothing to stop";
        break;
      case ManualStart::AlreadyRecording:
        EXPECT_EQ(rec.RecFileName, "ラジオ_2024_0315_180000.WAV");
        // The refusal comes before the recorder is asked, so the running recording is not
        // disturbed.
        EXPECT_TRUE(r.calls.empty());
        break;
      // Reached in two ways, a recorder that says no and a format index of -1. In both the state
      // must end idle, or the next start would be refused as already recording.
      case ManualStart::Failed: EXPECT_FALSE(rec.Recording()); break;
    }
  }
  // No conversion, position 0, is stored as "9"; the others are stored as their position less one,
  // so 1 gives "0" and 4 gives "3".
  EXPECT_EQ(Fs44OptOf(0), "9");
  EXPECT_EQ(Fs44OptOf(1), "0");
  EXPECT_EQ(Fs44OptOf(4), "3");
}

}  // namespace
}  // namespace zel
