/*
 * Checks the lircd side of the transmitter code without a running daemon. Reply blocks are fed to
 * the parser piece by piece, and dial and signal numbers are looked up against a small made-up
 * catalog; both are tables in which a row holds the input and the expected outcome. The map file
 * and the transmitter settings are saved to a temporary folder, read back and compared, and the
 * map reader also gets lines it has to skip. The name check decides which words may go into a
 * command line.
 */
#include "device/lirc.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

// ---- the reply parser ------------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  const char* command;
  std::vector<std::string> pieces;  // the bytes as they arrive
  LircReplyParser::State state;
  // Compared only when `state` is Done; rows that end Partial or Bad leave both at values that are
  // not looked at.
  bool success = false;
  std::vector<std::string> data;
};

// gtest finds this by argument-dependent lookup and prints the row's name in a failure instead of
// the struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class LircReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LircReplies, ReadToTheEndOfTheirBlock) {
  const ReplyCase& c = GetParam();
  LircReplyParser p(c.command);
  for (const std::string& piece : c.pieces) p.Feed(piece);
  ASSERT_EQ(p.state(), c.state) << p.bad();
  // A Partial or Bad parser has no finished reply to compare, so those rows end with the state
  // check.
  if (c.state != LircReplyParser::State::Done) return;
  EXPECT_EQ(p.reply().success, c.success);
  EXPECT_EQ(p.reply().data, c.data);
}

using S = LircReplyParser::State;
// The split row cuts inside BEGIN, inside SUCCESS and before the last newline, so the parser has
// to keep an unfinished line between calls to Feed. A button event and a SIGHUP block ahead of the
// answer are passed over. With a count of 1, the second data line "b" stands where END is due,
// which makes the block Bad. 5000 bytes without a newline are Bad too, so a line cannot grow
// without limit. The row names become test names, so they must be unique and without blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, LircReplies,
    ::testing::Values(
        ReplyCase{"Success", "SEND_ONCE tv KEY_1", {"BEGIN\nSEND_ONCE tv KEY_1\nSUCCESS\nEND\n"}, S::Done, true, {}},
        ReplyCase{"ErrorWithItsText", "SEND_ONCE tv X",
                  {"BEGIN\nSEND_ONCE tv X\nERROR\nDATA\n1\nunknown command: \"X\"\nEND\n"},
                  S::Done, false, {"unknown command: \"X\""}},
        ReplyCase{"DataInPiecesAndCrLf", "LIST",
                  {"BEG", "IN\r\nLIST\r\nSUCC", "ESS\nDATA\n2\ntuner\n", "deck\nEND", "\n"},
                  S::Done, true, {"tuner", "deck"}},
        ReplyCase{"ButtonEventsAndASighupBlockBefore", "VERSION",
                  {"0000000000f40bf0 00 KEY_UP tuner\nBEGIN\nSIGHUP\nEND\n"
                   "BEGIN\nVERSION\nSUCCESS\nDATA\n1\n0.10.1\nEND\n"},
                  S::Done, true, {"0.10.1"}},
        ReplyCase{"TrailingBlanksOfTheEchoedCommand", "LIST", {"BEGIN\nLIST  \nSUCCESS\nEND\n"}, S::Done, true, {}},
        ReplyCase{"NoEndYet", "LIST", {"BEGIN\nLIST\nSUCCESS\nDATA\n2\ntuner\n"}, S::Partial, false, {}},
        ReplyCase{"NothingYet", "LIST", {}, S::Partial, false, {}},
        ReplyCase{"GarbageForTheStatus", "LIST", {"BEGIN\nLIST\nhello\n"}, S::Bad, false, {}},
        ReplyCase{"CountNotANumber", "LIST", {"BEGIN\nLIST\nSUCCESS\nDATA\nx\n"}, S::Bad, false, {}},
        ReplyCase{"MoreDataThanCounted", "LIST", {"BEGIN\nLIST\nSUCCESS\nDATA\n1\na\nb\nEND\n"}, S::Bad, false, {}},
        ReplyCase{"EndlessLine", "LIST", {std::string(5000, 'x')}, S::Bad, false, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the mapping -----------------------------------------------------------------------------

struct MapCase {
  const char* name;
  int dial, signal;
  std::optional<LircKey> key;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class LircMapping : public ::testing::TestWithParam<MapCase> {
 protected:
  // Dial names are indexed by the dial number itself, signal names by the signal number less one:
  // SigNames[1] is signal 2. Map keys are pairs of dial and signal.
  LircMapping() {
    names.DialNames[1] = FitDialName("tuner");
    names.DialNames[2] = FitDialName("deck");    // a remote, but the map names another
    names.DialNames[3] = FitDialName("ビデオ");  // no such remote
    names.SigNames[0] = "KEY_1";
    names.SigNames[1] = "KEY_RECORD";  // a key of deck, not of tuner
    known.remotes = {"tuner", "deck", "vcr"};
    known.keys["tuner"] = {"KEY_1", "KEY_2", "KEY_POWER"};
    known.keys["deck"] = {"KEY_RECORD"};
    known.keys["vcr"] = {"KEY_1", "KEY_RECORD"};
    map.remote[2] = "vcr";
    map.key[{1, 41}] = "KEY_POWER";
    map.key[{1, 305}] = "KEY_2";
  }
  DeviceNames names;
  LircCatalog known;
  LircMap map;
};

TEST_P(LircMapping, NamesMapByThemselvesAndTheMapRules) {
  const MapCase& c = GetParam();
  EXPECT_EQ(MappedKey(map, names, known, c.dial, c.signal), c.key);
}

// Dial 1, signal 2: the dial gives "tuner", the signal gives KEY_RECORD, tuner has no such key, so
// nothing is sent. Dial 2, signal 2: deck and vcr both know KEY_RECORD, so the remote in the
// answer shows that the map won over the dial's name.
INSTANTIATE_TEST_SUITE_P(
    Table, LircMapping,
    ::testing::Values(
        MapCase{"DialAndSignalNamedAfterRemoteAndKey", 1, 1, LircKey{"tuner", "KEY_1"}},
        MapCase{"SignalNameNotAKeyOfThatRemote", 1, 2, std::nullopt},
        MapCase{"MappedKeyOverTheName", 1, 41, LircKey{"tuner", "KEY_POWER"}},
        MapCase{"ChannelNumberBeyondTheNamesOnlyByTheMap", 1, 305, LircKey{"tuner", "KEY_2"}},
        MapCase{"MappedRemoteOverTheDialName", 2, 2, LircKey{"vcr", "KEY_RECORD"}},
        MapCase{"DialNamedAfterNoRemote", 3, 1, std::nullopt},
        MapCase{"DefaultDialNameWithItsBlank", 4, 1, std::nullopt},
        MapCase{"NoSuchDial", 7, 1, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LircMapFile, RoundTripAndLinesItCannotUse) {
  test::TempDir dir;
  LircMap map;
  map.remote[1] = "tuner";
  map.remote[6] = "テレビ";
  map.key[{1, 5}] = "KEY_5";
  map.key[{6, 305}] = "KEY_POWER";
  ASSERT_TRUE(SaveLircMap(dir.path(), map));
  EXPECT_EQ(LoadLircMap(dir.path()), map);

  ASSERT_TRUE(WriteFileAtomic(dir.path(), kLircMapFile,
                              "# a note\r\nremote 2 deck\r\nremote 7 far\r\nkey 2 x KEY_1\r\n"
                              "key 2 3\r\nbogus\r\n\r\nkey 2 3 KEY_3\r\n"));
  std::vector<int> bad;
  LircMap read = LoadLircMap(dir.path(), &bad);
  EXPECT_EQ(bad, (std::vector<int>{3, 4, 5, 6}));
  LircMap want;
  want.remote[2] = "deck";
  want.key[{2, 3}] = "KEY_3";
  EXPECT_EQ(read, want);
  // No file: everything by name.
  EXPECT_EQ(LoadLircMap(dir.path() / "none"), LircMap{});
}

TEST(LircNames, OnlyOneWordWithoutControlBytesIsSent) {
  EXPECT_TRUE(IsLircName("KEY_1"));
  EXPECT_TRUE(IsLircName("テレビ"));
  // Commands are lines of words, so a blank in a name would shift the words after it and a newline
  // would begin a second command.
  for (const char* bad : {"", "KEY 1", "KEY_1\nSEND_ONCE x y", "a\tb", "\x7f"})
    EXPECT_FALSE(IsLircName(bad)) << bad;
}

TEST(TransmitterFile, KindAndSocketReadBackSerialWithout) {
  test::TempDir dir;
  // Nothing has been saved yet: a missing file gives the serial kind and the default socket rather
  // than an error.
  EXPECT_EQ(LoadTransmitterSettings(dir.path()).kind, TransmitterKind::Serial);
  EXPECT_EQ(LoadTransmitterSettings(dir.path()).socket, kDefaultLircSocket);
  ASSERT_TRUE(SaveTransmitterSettings(dir.path(), {TransmitterKind::Lircd, "/tmp/x/lircd"}));
  const TransmitterSettings s = LoadTransmitterSettings(dir.path());
  EXPECT_EQ(s.kind, TransmitterKind::Lircd);
  EXPECT_EQ(s.socket, "/tmp/x/lircd");
}

}  // namespace
}  // namespace zel
