/*
 * Exercises the Linux serial layer: opening a port, its line settings, moving bytes, the two kinds
 * of failure, and the way from a port number to a device path. Pseudo-terminals take the place of
 * hardware, with the test on the master side and TermiosPort on the device path. The listing and
 * numbering tests open no device at all; they build small sys and dev trees in a temporary
 * directory and pass them in as arguments or through ZEL_DEV_ROOT.
 */
#include "device/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data_files.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal: the test holds the far end, the port opens the device end.
struct Pty {
  int master = -1;
  std::string path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // Both calls must come before anyone opens the device end. ptsname returns a static buffer, so
    // the path is copied into a string at once.
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
  }
  ~Pty() { CloseMaster(); }
  // Resetting master to -1 lets a test close the far end early without the destructor closing the
  // same descriptor number again.
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  // Bytes waiting on the device end to be taken (a second descriptor sees the same queue).
  int Waiting() const {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // FIONREAD counts the bytes without taking them, so they stay for the port under test. -1
    // means the device could not be asked and matches no expected count.
    int n = -1;
    if (fd >= 0 && ioctl(fd, FIONREAD, &n) != 0) n = -1;
    if (fd >= 0) close(fd);
    return n;
  }
  // Waits up to waitMs for the first bytes, then only 50 ms after each piece, so a message that
  // arrives in parts is joined. Silence gives an empty string.
  std::string ReadFar(int waitMs = 500) {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, waitMs) > 0) {
      char b[256];
      ssize_t n = read(master, b, sizeof b);
      if (n <= 0) break;
      out.append(b, static_cast<size_t>(n));
      waitMs = 50;
    }
    return out;
  }
};

TEST(TermiosPort, OpensAPseudoTerminalRawAt9600AndMovesBytesBothWays) {
  Pty pty;
  TermiosPort port;
  SerialStatus s = port.OpenPath(pty.path);
  ASSERT_TRUE(s.ok()) << s.message;  // DTR/RTS refused by a pty is no failure
  termios t{};
  // Line settings belong to the terminal, not to the descriptor, so a second one reads back what
  // the port has set.
  int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  // With ICRNL on, the "Ok\r\n" below would arrive as "Ok\n\n"; with IXON on, XON and XOFF bytes
  // would vanish from the data.
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_oflag & OPOST);

  ASSERT_TRUE(port.Write("/t0,4\r").ok());
  EXPECT_EQ(pty.ReadFar(), "/t0,4\r");
  EXPECT_EQ(port.OutQueue(s), 0);
  EXPECT_TRUE(s.ok());

  ASSERT_EQ(write(pty.master, "Ok\r\n", 4), 4);
  // Bytes written to the master may reach the device queue a moment later; reading at once could
  // find only part of them.
  ASSERT_TRUE(test::WaitFor([&] { return pty.Waiting() == 4; }, 5));
  EXPECT_EQ(port.TakeReceived(s), "Ok\r\n");
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(port.TakeReceived(s), "");

  ASSERT_EQ(write(pty.master, "junk", 4), 4);
  ASSERT_TRUE(test::WaitFor([&] { return pty.Waiting() == 4; }, 5));
  EXPECT_TRUE(port.DiscardIn().ok());
  EXPECT_EQ(port.TakeReceived(s), "");
}

TEST(TermiosPort, FailuresUsersCanFixAreUnavailableTheRestOther) {
  Pty pty;
  TermiosPort first;
  ASSERT_TRUE(first.OpenPath(pty.path).ok());
  TermiosPort second;
  SerialStatus busy = second.OpenPath(pty.path);
  EXPECT_EQ(busy.fault, SerialFault::Unavailable);
  EXPECT_EQ(busy.code, EBUSY);
  first.Close();
  EXPECT_TRUE(second.OpenPath(pty.path).ok());

  TermiosPort p;
  EXPECT_EQ(p.OpenPath("/dev/no-such-tty").fault, SerialFault::Unavailable);
  EXPECT_EQ(p.OpenPath("/dev/null").fault, SerialFault::Unavailable);  // not a serial device
  EXPECT_FALSE(p.IsOpen());
  EXPECT_EQ(p.Open(0).fault, SerialFault::Unavailable);  // no port 0
  EXPECT_EQ(p.Open(-1).fault, SerialFault::Unavailable);
  EXPECT_FALSE(p.Write("x").ok());  // not open
}

TEST(TermiosPort, PortNumberMapsThroughZelComFirst) {
  Pty pty;
  {
    test::EnvGuard com7("ZEL_COM7", pty.path);
    EXPECT_EQ(SerialDeviceFor(7), fs::path(pty.path));
    TermiosPort port;
    EXPECT_TRUE(port.Open(7).ok());
    EXPECT_EQ(port.device(), fs::path(pty.path));
  }
  EXPECT_EQ(SerialDeviceFor(0), fs::path());
}

TEST(TermiosPort, AVanishedFarEndMakesOperationsFail) {
  Pty pty;
  TermiosPort port;
  ASSERT_TRUE(port.OpenPath(pty.path).ok());
  // Closing the master hangs up the device end while the port still holds its descriptor, much
  // like an adapter being unplugged.
  pty.CloseMaster();
  SerialStatus s;
  EXPECT_EQ(port.Write("\r\r").fault, SerialFault::Other);
  port.TakeReceived(s);
  EXPECT_EQ(s.fault, SerialFault::Other);
}

TEST(SerialDevices, RealUartsThenUsbAdaptersInNaturalOrder) {
  test::TempDir tmp;
  const fs::path& root = tmp.path();
  fs::path sys = root / "sys", dev = root / "dev";
  fs::create_directories(dev);
  // Makes one device: a directory under sys, a "device" entry if asked for, a "type" file unless
  // type is negative, and a plain file under dev.
  auto node = [&](const std::string& name, bool device, int type = -1) {
    fs::create_directories(sys / name);
    if (device) fs::create_directories(sys / name / "device");
    if (type >= 0) std::ofstream(sys / name / "type") << type << "\n";
    std::ofstream(dev / name) << "";
  };
  node("ttyS0", true, 4);
  node("ttyS1", true, 0);  // no UART behind it
  node("ttyS10", true, 4);
  node("ttyS2", true, 4);
  node("ttyUSB0", true);
  node("ttyACM1", true);
  node("ttyACM0", true);
  node("tty0", false);
  node("ttyprintk", true);
  node("ttyS3", false, 4);  // no device link
  // ttyS10 follows ttyS2 because the numbers are compared as numbers; a text sort would put it
  // straight after ttyS0. tty0 and ttyprintk are left out as well.
  std::vector<fs::path> want = {dev / "ttyS0", dev / "ttyS2", dev / "ttyS10", dev / "ttyUSB0",
                                dev / "ttyACM0", dev / "ttyACM1"};
  EXPECT_EQ(ListSerialDevices(sys, dev), want);
}

TEST(SerialDevices, ANumberKeepsItsDeviceThroughTheSideFileUntilComPortDatIsRewritten) {
  test::TempDir tmp;
  const fs::path& root = tmp.path();
  fs::path sys = root / "sys/class/tty", dev = root / "dev", byId = root / "dev/serial/by-id";
  fs::create_directories(byId);
  for (const char* name : {"ttyUSB0", "ttyUSB1"}) {
    fs::create_directories(sys / name / "device");
    std::ofstream(dev / name) << "";
  }
  // The relative target is resolved from by-id, two levels up, and so lands on dev/ttyUSB1.
  fs::create_symlink("../../ttyUSB1", byId / "usb-FTDI_TORVAN2-if00-port0");
  test::EnvGuard devRoot("ZEL_DEV_ROOT", root.string());
  test::EnvGuard com2("ZEL_COM2", nullptr);

  // The adapter the user chose is known by its stable name.
  EXPECT_EQ(StableDevicePath(dev / "ttyUSB1"), byId / "usb-FTDI_TORVAN2-if00-port0");
  EXPECT_EQ(StableDevicePath(dev / "ttyUSB0"), dev / "ttyUSB0");

  fs::path data = root / "data";
  fs::create_directories(data);
  ASSERT_TRUE(SaveKnownDevice(data, {2, byId / "usb-FTDI_TORVAN2-if00-port0"}));
  const KnownDevice k = LoadKnownDevice(data);
  EXPECT_EQ(k.portNo, 2);
  // The list here is ttyUSB0, ttyUSB1, so number 2 alone gives ttyUSB1. A known device wins only
  // when its own number is asked for: {1, link} gives the link, while {2, link} is passed over for
  // number 1. ZEL_COM2 beats both.
  struct Case {
    const char* what;
    int portNo;
    KnownDevice known;
    const char* envCom2;
    fs::path want;
  } cases[] = {
      {"the list alone", 2, {}, nullptr, dev / "ttyUSB1"},
      {"the side file for this number", 1, {1, k.device}, nullptr, k.device},
      {"the side file for another number", 1, k, nullptr, dev / "ttyUSB0"},
      {"the environment first", 2, k, "/dev/pts/77", "/dev/pts/77"},
  };
  for (const Case& c : cases) {
    com2.Set(c.envCom2 ? std::optional<std::string>(c.envCom2) : std::nullopt);
    EXPECT_EQ(SerialDeviceFor(c.portNo, c.known), c.want) << c.what;
    com2.Set(std::nullopt);
  }
  // Writing ComPort.DAT forgets the side file.
  ASSERT_TRUE(SavePortNo(data, 2));
  // 0 is no valid port number, so it stands for "nothing known".
  EXPECT_EQ(LoadKnownDevice(data).portNo, 0);
}

}  // namespace
}  // namespace zel
