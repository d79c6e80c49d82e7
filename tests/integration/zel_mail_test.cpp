// zel's mail reservations as a user sets them up: a data folder with a Mail.DAT whose passwords
// are plain quoted lines (as the Windows program's folder has them), the servers of
// scripts/services on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "core/data_files.h"
#include "core/list_lines.h"
#include "core/time_calc.h"
#include "device/macro.h"
#include "support/sim_process.h"
#include "core/file_io.h"
#include "core/text.h"
#include "support/wait_for.h"
#include "support/zel_process.h"
#include "support/mail_services.h"
#include "mail/mail_reader.h"
#include "mail/mail_service.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::ReadHistory;
using test::WaitFor;
using test::ZelProcess;

// True while a TCP connection to 127.0.0.1:`port` stands (a check waiting for its server).
// A connection of process `pid` to `port` on this machine stands (tests side by side may hold
// connections of their own to the same server).
bool ConnectedTo(pid_t pid, int port) {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, ":%04X", port);
  std::istringstream tcp(test::Slurp("/proc/net/tcp"));
  std::string line;
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
    f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, tail) == 0 && st == "01" &&
        sockets.count(inode))
      return true;
  }
  return false;
}

class ZelMail : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEL_NEED_MAIL_SERVICES(svc);
    user = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A mailbox name (a parameterised test's name has a "/").
    for (char& c : user)
      c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '-';
    user += std::to_string(::getpid());
    home = fs::temp_directory_path() / ("zel-mail-home-" + user);
    config = home.string() + ".config";
    fs::remove_all(home);
    fs::remove_all(config);
    fs::create_directories(home);
    SavePortNo(home, -1);
  }
  void TearDown() override {
    if (!home.empty()) {
      fs::remove_all(home);
      fs::remove_all(config);
    }
  }
  void WriteMailDat(const std::string& pop3, const std::string& smtp) {
    const std::string dat = "\"" + pop3 + "\"\r\n\"" + smtp + "\"\r\n\"" + user + "\"\r\n\"" +
                            svc.Password() + "\"\r\n\"zel@example.jp\"\r\n\"" + kReserv +
                            "\"\r\n\"fw" + user + "@example.jp\"\r\n1\r\n1\r\n\"00\"\r\n\"23\"\r\n0\r\n";
    ASSERT_TRUE(WriteFileAtomic(home, "Mail.DAT", ToCp932(dat)));
  }
  std::unique_ptr<ZelProcess> Start() {
    return std::make_unique<ZelProcess>(
        home, std::vector<std::string>{"ZEL_UI_LOG=1", "XDG_CONFIG_HOME=" + config.string(),
                                       kQuickChecks});
  }
  static constexpr const char* kReserv = "yoyaku-pw";
  // A check every ten seconds rather than Mail.DAT's minute: what a check does is the same.
  static constexpr const char* kQuickChecks = "ZEL_MAIL_INTERVAL_SEC=10";
  test::MailServices svc;
  std::string user;
  fs::path home, config;
};

TEST_F(ZelMail, RequestRegisteredAndAnsweredNoPasswordInTheClearOutsideMailDat) {
  WriteMailDat(svc.Pop3(), svc.Smtp());
  const std::string taro = "taro" + user + "@example.jp";
  svc.Deliver(user, "From: " + taro + "\r\nSubject: " + std::string(kReserv) +
                        "\r\nMessage-ID: <q1@example.jp>\r\n\r\n9999\r\n2\r\n1231\r\n1111111\r\n"
                        "2300\r\n2330\r\nメール予約\r\n5\r\n100\r\n");
  auto zel = Start();
  // The first check comes soon after start-up.
  ASSERT_TRUE(WaitFor([&] { return !svc.Sent(taro).empty(); }, 90)) << zel->Err();
  const std::string answer = svc.Sent(taro)[0];
  EXPECT_NE(answer.find("X-Envelope-From: zel@example.jp"), std::string::npos);
  EXPECT_NE(answer.find("In-Reply-To: <q1@example.jp>"), std::string::npos);
  EXPECT_NE(answer.find("Auto-Submitted: auto-replied"), std::string::npos);
  EXPECT_EQ(svc.Waiting(user), 0);
  zel->Signal(SIGTERM);
  ASSERT_EQ(zel->Wait(5), 0);
  Schedule s;
  s.Resize(LoadSysMax(home), LoadPgmMax(home));
  ReadPgmFiles(home, s);
  EXPECT_EQ(s.at(2, 1).PgmCount, 100);
  EXPECT_EQ(TimePart(s.at(2, 1).PgmStart), 230000);
  bool line = false;
  for (const std::string& l : ReadHistory(home))
    line = line || (l.rfind("Mail ", 0) == 0 && l.find("予約受理通知を送信") != std::string::npos);
  EXPECT_TRUE(line);
  // Neither password in the clear anywhere but the Mail.DAT the user wrote, nor on stderr.
  for (const auto& e : fs::directory_iterator(home)) {
    if (e.path().filename() == "Mail.DAT") continue;
    const std::string bytes = test::Slurp(e.path());
    EXPECT_EQ(bytes.find(svc.Password()), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(kReserv), std::string::npos) << e.path();
  }
  EXPECT_EQ(zel->Err().find(svc.Password()), std::string::npos);
  EXPECT_TRUE(fs::exists(config / "zellomat" / "mail.key"));
}

TEST_F(ZelMail, KilledOnceTheAnswerIsStored_OneReservationOneAnswerAfterARestart) {
  // The answer cannot go (a silent server): it is stored as the pending mail; zel is killed.
  WriteMailDat(svc.Pop3(), svc.Silent());
  const std::string taro = "taro" + user + "@example.jp";
  svc.Deliver(user, "From: " + taro + "\r\nSubject: " + std::string(kReserv) +
                        "\r\n\r\n9990\r\n3\r\n\r\n\r\n2300\r\n2330\r\n\r\n\r\n1\r\n");
  {
    auto zel = Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home / "MailPending.DAT"); }, 60)) << zel->Err();
    // The request is deleted from the mailbox once the answer is stored (a kill between the two
    // is the ZelMailKilled case "stored").
    EXPECT_TRUE(WaitFor([&] { return svc.Waiting(user) == 0; }, 10)) << zel->Err();
    zel->Signal(SIGKILL);
    zel->Wait(5);
  }
  // Restarted with a server that answers: the stored answer goes, once; nothing is fetched twice.
  WriteMailDat(svc.Pop3(), svc.Smtp());
  auto zel = Start();
  ASSERT_TRUE(WaitFor([&] { return !svc.Sent(taro).empty(); }, 60)) << zel->Err();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(home / "MailPending.DAT"); }, 10));
  zel->Signal(SIGTERM);
  ASSERT_EQ(zel->Wait(5), 0);
  EXPECT_EQ(svc.Sent(taro).size(), 1u);
  EXPECT_NE(svc.Sent(taro)[0].find("Auto-Submitted: auto-replied"), std::string::npos);
  Schedule s;
  s.Resize(LoadSysMax(home), LoadPgmMax(home));
  ReadPgmFiles(home, s);
  EXPECT_EQ(s.at(3, 1).PgmCount, 1);
  EXPECT_EQ(s.at(3, 2).PgmCount, 0);
}

// zel killed at each point between fetching a request and its answer having gone, then started
// again: one reservation, and every answer the one stored ("予約受理"), never a conflict with
// the sender's own reservation. Killed after the server took the answer but before zel noted
// it, the stored answer goes once more.
class ZelMailKilled : public ZelMail, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZelMailKilled, OneReservationOneAnswerNoConflictAgainstItself) {
  WriteMailDat(svc.Pop3(), svc.Smtp());
  const std::string taro = "taro" + user + "@example.jp";
  svc.Deliver(user, "From: " + taro + "\r\nSubject: " + std::string(kReserv) +
                        "\r\n\r\n9999\r\n2\r\n1231\r\n1111111\r\n2300\r\n2330\r\n\r\n5\r\n3\r\n");
  {
    ZelProcess zel(home, {"ZEL_UI_LOG=1", "XDG_CONFIG_HOME=" + config.string(), kQuickChecks,
                          std::string("ZEL_MAIL_KILL_AT=") + GetParam()});
    ASSERT_EQ(zel.Wait(90), 128 + SIGKILL) << zel.Err();
  }
  const size_t answers = GetParam() == std::string(kMailAtSent) ? 2 : 1;
  auto zel = Start();
  ASSERT_TRUE(WaitFor([&] {
    return svc.Sent(taro).size() >= answers && !fs::exists(home / kMailPendingFile) &&
           svc.Waiting(user) == 0;
  }, 150)) << zel->Err();
  zel->Signal(SIGTERM);
  ASSERT_EQ(zel->Wait(5), 0);
  const std::vector<std::string> sent = svc.Sent(taro);
  EXPECT_EQ(sent.size(), answers);
  for (const std::string& raw : sent) {
    std::optional<ReadMessage> m = ReadMail(raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, "予約受理") << m->body;
    EXPECT_EQ(m->body.find("予約重複"), std::string::npos) << m->body;
  }
  Schedule s;
  s.Resize(LoadSysMax(home), LoadPgmMax(home));
  ReadPgmFiles(home, s);
  EXPECT_EQ(s.at(2, 1).PgmCount, 3);
  EXPECT_EQ(s.at(2, 2).PgmCount, 0) << "registered twice";
}

INSTANTIATE_TEST_SUITE_P(AtEachPoint, ZelMailKilled,
                         ::testing::Values(kMailAtFetched, kMailAtStored, kMailAtDeleted, kMailAtSent),
                         [](const auto& info) { return std::string(info.param); });

// A stranger's mails that once held zel for minutes: a subject of 1 MB of unclosed encoded words,
// and 10,000 header lines over a 5 MB body. Each is forwarded, the second with the line saying
// what was left out, and neither stays on the server.
TEST_F(ZelMail, HugeMailsAreForwardedWithWhatTheyLeftOut) {
  WriteMailDat(svc.Pop3(), svc.Smtp());
  std::string subject, raw;
  while (subject.size() < (1 << 20)) subject += "=?a?B?x";
  svc.Deliver(user, "From: x@example.jp\r\nSubject: " + subject + "\r\n\r\nsmall body\r\n");
  raw = "From: y@example.jp\r\nSubject: big\r\n";
  for (int i = 0; i < 10000; ++i) raw += "X-Line-" + std::to_string(i) + ": =?a?B?x\r\n";
  raw += "\r\n";
  while (raw.size() < (5u << 20)) raw += "本文の行です。0123456789\r\n";
  svc.Deliver(user, raw);
  const std::string fw = "fw" + user + "@example.jp";
  auto zel = Start();
  // One message a check: the second a check after the first.
  ASSERT_TRUE(WaitFor([&] { return svc.Sent(fw).size() == 2; }, 150)) << zel->Err();
  zel->Signal(SIGTERM);
  ASSERT_EQ(zel->Wait(5), 0);
  EXPECT_EQ(svc.Waiting(user), 0);
  std::optional<ReadMessage> a = ReadMail(svc.Sent(fw)[0]), b = ReadMail(svc.Sent(fw)[1]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->subject.rfind("Fw: =?a?B?x", 0), 0u);
  EXPECT_NE(a->subject.find(kMailHeaderCutMark), std::string::npos);
  EXPECT_EQ(b->subject, "Fw: big");
  // The forward is longer than our own reader keeps: its base64 body is read whole.
  const std::string sent = svc.Sent(fw)[1];
  const std::string body =
      QByteArray::fromBase64(QByteArray::fromStdString(sent.substr(sent.find("\r\n\r\n") + 4))).toStdString();
  const std::string mark = "※長すぎるため省略して転送しています：本文の残り ";
  const size_t at = body.find(mark);
  ASSERT_NE(at, std::string::npos) << body.substr(body.size() - 300);
  EXPECT_NE(body.find(" 文字、受信しなかった残り ", at), std::string::npos) << body.substr(at);
  EXPECT_EQ(body.rfind("\r\n" + mark, at - 2), at - 2) << "the mark begins a line of its own";
  EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
}

// A reservation falls due while a check reads a stranger's mail with a 1 MB subject of
// unclosed encoded words (which once held the scheduler's thread for minutes): it starts within
// two seconds of its time, and the mail is forwarded with its subject cut and marked.
TEST_F(ZelMail, AStartDueWhileAHugeMailIsReadIsOnTime) {
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(lib)) GTEST_SKIP() << "faketime not installed";
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  SavePortNo(home, 1);
  WriteMailDat(svc.Pop3(), svc.Smtp());
  std::string subject;
  while (subject.size() < (1 << 20) - 100) subject += "=?a?B?x";
  svc.Deliver(user, "From: x@example.jp\r\nSubject: " + subject + "\r\n\r\nsmall body\r\n");
  const DTNum real = ToDT(SystemClock().Now());
  DTNum due = AddSeconds(real, 15 * 60);
  if (TimePart(due) % 100 == 0) due = AddSeconds(due, 1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Pgm& g = s.at(1, 1);
  g.PgmStart = due;
  g.PgmEnd = AddSeconds(due, 600);
  g.PgmCount = 1;
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
  ASSERT_TRUE(SavePgmFiles(home, s));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = {1, 5, 300, 0, "電源"};
  ASSERT_TRUE(WriteMacros(home, macros));

  const fs::path stamp = home.string() + ".faketime";
  std::ofstream(stamp) << "+0\n";
  ZelProcess zel(home, {"ZEL_UI_LOG=1", "ZEL_COM1=" + sim.path(), "XDG_CONFIG_HOME=" + config.string(),
                        std::string("LD_PRELOAD=") + lib, "FAKETIME_TIMESTAMP_FILE=" + stamp.string(),
                        "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                        "FAKETIME_DONT_RESET=1"});
  // The check has begun (its session stands through the pause before the message is fetched):
  // the clock moves on to eight seconds before the start, which falls due while the mail is read.
  ASSERT_TRUE(WaitFor([&] { return ConnectedTo(zel.pid(), std::stoi(svc.Get("POP3_PORT"))); }, 60)) << zel.Err();
  std::tm tm{};
  tm.tm_year = DatePart(due) / 10000 - 1900;
  tm.tm_mon = DatePart(due) / 100 % 100 - 1;
  tm.tm_mday = DatePart(due) % 100;
  tm.tm_hour = TimePart(due) / 10000;
  tm.tm_min = TimePart(due) / 100 % 100;
  tm.tm_sec = TimePart(due) % 100;
  tm.tm_isdst = -1;
  std::ofstream(stamp) << "+" << (std::mktime(&tm) - 8 - std::time(nullptr)) << "\n";
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& l : ReadHistory(home))
      if (l.rfind("開始 ", 0) == 0) return true;
    return false;
  }, 30)) << zel.Err();
  std::string start;
  for (const auto& l : ReadHistory(home))
    if (l.rfind("開始 ", 0) == 0) start = l;
  bool onTime = false;
  for (int late = 0; late <= 2; ++late)
    onTime = onTime || start.find(TimeText(TimePart(AddSeconds(due, late)))) != std::string::npos;
  EXPECT_TRUE(onTime) << start << " (due " << TimeText(TimePart(due)) << ")";
  const std::string fw = "fw" + user + "@example.jp";
  ASSERT_TRUE(WaitFor([&] { return svc.Sent(fw).size() == 1; }, 60)) << zel.Err();
  std::optional<ReadMessage> f = ReadMail(svc.Sent(fw)[0]);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->subject.rfind("Fw: =?a?B?x", 0), 0u);
  EXPECT_EQ(svc.Waiting(user), 0);
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(5), 0);
  fs::remove(stamp);
}

TEST_F(ZelMail, SigtermEndsZelWhileACheckHangs) {
  WriteMailDat(svc.Silent(), svc.Smtp());
  auto zel = Start();
  // The check is under way once a connection to the silent server stands.
  auto hanging = [&] { return ConnectedTo(zel->pid(), std::stoi(svc.Get("SILENT_PORT"))); };
  ASSERT_TRUE(WaitFor(hanging, 60)) << zel->Err();
  ASSERT_TRUE(zel->Running()) << zel->Err();
  const auto t0 = std::chrono::steady_clock::now();
  zel->Signal(SIGTERM);
  EXPECT_EQ(zel->Wait(5), 0) << zel->Err();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(ZelMail, AHungCheckNeverDelaysAStart_NorDoesANoticeToASilentServer) {
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(lib)) GTEST_SKIP() << "faketime not installed";
  test::SimProcess sim({});
  ASSERT_FALSE(sim.path().empty());
  SavePortNo(home, 1);
  WriteMailDat(svc.Silent(), svc.Silent());
  // Due a quarter of an hour ahead, so the check may begin; its notice goes to the silent server.
  const DTNum real = ToDT(SystemClock().Now());
  DTNum due = AddSeconds(real, 15 * 60);
  if (TimePart(due) % 100 == 0) due = AddSeconds(due, 1);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Pgm& g = s.at(1, 1);
  g.PgmStart = due;
  g.PgmEnd = AddSeconds(due, 600);
  g.PgmCount = 1;
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
  g.PgmComment = "開始通知\r\nmailto:n@example.jp";
  ASSERT_TRUE(SavePgmFiles(home, s));
  MacroTable macros;
  SizeMacroTable(macros, kDefaultSysMax);
  macros.Step(1, kMacroStart, 0) = {1, 5, 300, 0, "電源"};
  ASSERT_TRUE(WriteMacros(home, macros));

  const fs::path stamp = home.string() + ".faketime";
  std::ofstream(stamp) << "+0\n";
  ZelProcess zel(home, {"ZEL_UI_LOG=1", "ZEL_COM1=" + sim.path(), "XDG_CONFIG_HOME=" + config.string(),
                        std::string("LD_PRELOAD=") + lib, "FAKETIME_TIMESTAMP_FILE=" + stamp.string(),
                        "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                        "FAKETIME_DONT_RESET=1"});
  auto hanging = [&] { return ConnectedTo(zel.pid(), std::stoi(svc.Get("SILENT_PORT"))); };
  ASSERT_TRUE(WaitFor(hanging, 60)) << zel.Err();
  // The clock moves on to three seconds before the start while the check hangs.
  std::tm tm{};
  tm.tm_year = DatePart(due) / 10000 - 1900;
  tm.tm_mon = DatePart(due) / 100 % 100 - 1;
  tm.tm_mday = DatePart(due) % 100;
  tm.tm_hour = TimePart(due) / 10000;
  tm.tm_min = TimePart(due) / 100 % 100;
  tm.tm_sec = TimePart(due) % 100;
  tm.tm_isdst = -1;
  std::ofstream(stamp) << "+" << (std::mktime(&tm) - 3 - std::time(nullptr)) << "\n";
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& l : ReadHistory(home))
      if (l.rfind("開始 ", 0) == 0) return true;
    return false;
  }, 30)) << zel.Err();
  EXPECT_FALSE(sim.Events("SIGNAL 0,4").empty());
  // Started in its own second, and its bookkeeping was not held by the notice.
  const std::string start = ReadHistory(home)[0];
  EXPECT_NE(start.find(TimeText(TimePart(due))), std::string::npos) << start;
  EXPECT_TRUE(hanging());  // the check is still waiting for its server
  zel.Signal(SIGTERM);
  EXPECT_EQ(zel.Wait(5), 0);
  fs::remove(stamp);
}

// A one-minute window that passed while zel was not running: a history line at the next start and
// the notice its comment asks for, marked as not run.
TEST_F(ZelMail, AWindowLostWhileZelWasNotRunningIsToldAndMailed) {
  WriteMailDat(svc.Pop3(), svc.Smtp());
  const std::string to = "lost" + user + "@example.jp";
  const DTNum real = ToDT(SystemClock().Now());
  const DTNum from = SubSeconds(real, 30 * 60);
  Schedule s;
  s.Resize(kDefaultSysMax, kDefaultPgmMax);
  Pgm& g = s.at(2, 1);
  g.PgmStart = from;
  g.PgmEnd = AddSeconds(from, 60);
  FixEndDate(g);
  g.PgmCount = 5;
  for (int w = 1; w <= 7; ++w) g.PgmWeek[w] = 1;
  g.PgmComment = "深夜便\r\nmailto:" + to + "\r\n%system$ %start$";
  ASSERT_TRUE(SavePgmFiles(home, s));

  auto zel = Start();
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& l : ReadHistory(home))
      if (l.rfind("◆", 0) == 0 && l.find("予約が実行されませんでした") != std::string::npos) return true;
    return false;
  }, 20)) << zel->Err();
  std::string line;
  for (const auto& l : ReadHistory(home))
    if (l.find("予約が実行されませんでした") != std::string::npos) line = l;
  EXPECT_NE(line.find("深夜便"), std::string::npos) << line;
  EXPECT_NE(line.find(TimeText(TimePart(from)).substr(0, 5)), std::string::npos) << line;
  EXPECT_NE(line.find("ＺＥＬが動いていないかパソコンが休止中だったため・1回分"), std::string::npos)
      << line;
  ASSERT_TRUE(WaitFor([&] { return !svc.Sent(to).empty(); }, 60)) << zel->Err();
  const std::optional<ReadMessage> m = ReadMail(svc.Sent(to)[0]);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->subject, "【未実行】深夜便");
  EXPECT_NE(m->body.find("ＺＥＬが動いていない"), std::string::npos) << m->body;
  zel->Signal(SIGTERM);
  EXPECT_EQ(zel->Wait(5), 0);
  // Moved on to its next window, its runs left as they were.
  Schedule after;
  after.Resize(kDefaultSysMax, kDefaultPgmMax);
  ReadPgmFiles(home, after);
  EXPECT_GT(after.at(2, 1).PgmStart, real);
  EXPECT_EQ(after.at(2, 1).PgmCount, 5);
}

}  // namespace
}  // namespace zel
