/*
 * Finds the machine's serial devices, maps a port number to one of them and moves raw bytes
 * through a non-blocking descriptor. Open resolves the number with SerialDeviceFor; OpenPath then
 * locks the device, configures it and empties its buffers. The byte calls need that first and
 * answer EBADF while fd_ is negative. Failures travel as a SerialStatus with the errno: those of
 * finding or opening a device are mostly Unavailable, those of an open port are Other.
 */
#include "device/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/data_files.h"
#include "core/file_io.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

// Longest wait for room in the kernel's send buffer before a write counts as failed.
constexpr int kWriteRoomMs = 2000;

std::string ErrText(int e) { return std::error_code(e, std::generic_category()).message(); }

// Takes the errno as an argument because callers close the descriptor first, and that may
// overwrite errno.
SerialStatus OpenFailure(int e, const fs::path& dev) {
  std::string what = dev.string() + ": " + ErrText(e);
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
    case ENOTTY:
    case EBUSY:
    case EWOULDBLOCK:
      return SerialStatus::Fail(SerialFault::Unavailable, e, what);
    case EACCES:
    case EPERM:
      return SerialStatus::Fail(SerialFault::Unavailable, e, what,
                                "このユーザーには " + dev.string() +
                                    " を開く権限がありません（dialout グループに入っていますか？）");
    default:
      return SerialStatus::Fail(SerialFault::Other, e, what);
  }
}

SerialStatus IoFailure(const char* op, int e) {
  return SerialStatus::Fail(SerialFault::Other, e, std::string(op) + ": " + ErrText(e));
}

// Rank of a device name in the port numbering, and its number; rank -1 for other names.
std::pair<int, long> DeviceOrder(const std::string& name) {
  // The index is the rank, so ttyUSB3 gives {2, 3}. ListSerialDevices relies on rank 0 being ttyS.
  static const char* kPrefixes[] = {"ttyS", "ttyAMA", "ttyUSB", "ttyACM"};
  for (int r = 0; r < 4; ++r) {
    std::string p = kPrefixes[r];
    if (name.size() > p.size() && name.compare(0, p.size(), p) == 0) {
      // The rest must be digits only: ttySAC0 matches the prefix ttyS but leaves "AC0" and is
      // turned down.
      std::string num = name.substr(p.size());
      if (!std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {-1, 0};
      return {r, std::strtol(num.c_str(), nullptr, 10)};
    }
  }
  return {-1, 0};
}

}  // namespace

std::vector<fs::path> ListSerialDevices(const fs::path& sysClassTty, const fs::path& devDir) {
  struct Entry {
    int rank;
    long num;
    std::string name;
  };
  std::vector<Entry> found;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an end iterator, so the result is
  // an empty list and not an exception.
  for (const auto& e : fs::directory_iterator(sysClassTty, ec)) {
    std::string name = e.path().filename().string();
    auto [rank, num] = DeviceOrder(name);
    if (rank < 0) continue;
    if (!fs::exists(e.path() / "device", ec)) continue;  // no hardware behind it
    if (rank == 0) {
      // The 8250 driver makes ttyS nodes for ports that are not there; their type is 0.
      std::ifstream t(e.path() / "type");
      int type = -1;
      // Only a type that was read and is 0 drops the port; an unreadable type file keeps it.
      if (t >> type && type == 0) continue;
    }
    if (!fs::exists(devDir / name, ec)) continue;
    found.push_back({rank, num, name});
  }
  // Numbers are compared as numbers, so ttyUSB2 comes before ttyUSB10, which sorting by name would
  // reverse.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.num < b.num;
  });
  std::vector<fs::path> out;
  for (const auto& f : found) out.push_back(devDir / f.name);
  return out;
}

fs::path DeviceRoot() {
  const char* r = std::getenv("ZEL_DEV_ROOT");
  return r && *r ? fs::path(r) : fs::path("/");
}

std::vector<fs::path> ListSerialDevices() {
  const fs::path root = DeviceRoot();
  return ListSerialDevices(root / "sys/class/tty", root / "dev");
}

fs::path StableDevicePath(const fs::path& device) {
  std::error_code ec;
  // Both sides are resolved to their real path, so a link matches even when the device was itself
  // given as a link.
  const fs::path target = fs::canonical(device, ec);
  if (ec) return device;
  // Without a by-id directory the loop has no entries and the given path is returned.
  for (const auto& e : fs::directory_iterator(DeviceRoot() / "dev/serial/by-id", ec)) {
    std::error_code ec2;
    if (e.is_symlink(ec2) && fs::canonical(e.path(), ec2) == target && !ec2) return e.path();
  }
  return device;
}

fs::path SerialDeviceFor(int portNo, const KnownDevice& known) {
  if (portNo < 1) return {};
  std::string var = "ZEL_COM" + std::to_string(portNo);
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  // Returned without a check that it exists: while the adapter is unplugged, opening fails as
  // missing instead of quietly taking another device.
  if (known.portNo == portNo && !known.device.empty()) return known.device;
  auto list = ListSerialDevices();
  // portNo is at least 1 here, so the cast cannot wrap. With two devices listed, 2 picks list[1]
  // and 3 gives the empty path.
  if (static_cast<size_t>(portNo) > list.size()) return {};
  return list[portNo - 1];
}

// Reads one line such as "3 /dev/ttyUSB0", split at the first space, so the path may contain
// spaces. A missing or malformed file gives port number 0, which SerialDeviceFor never matches.
KnownDevice LoadKnownDevice(const fs::path& dir) {
  KnownDevice k;
  std::optional<std::string> bytes = ReadFileBytes(dir, kComPortDeviceFile);
  if (!bytes) return k;
  std::string line = bytes->substr(0, bytes->find_first_of("\r\n"));
  const size_t sp = line.find(' ');
  if (sp == std::string::npos || sp == 0 || sp + 1 >= line.size()) return k;
  int n = 0;
  for (size_t i = 0; i < sp; ++i) {
    // The limit is tested before the next digit is added, so n stays at or below 10009 and cannot
    // overflow.
    if (line[i] < '0' || line[i] > '9' || n > 1000) return k;
    n = n * 10 + (line[i] - '0');
  }
  k.portNo = n;
  k.device = line.substr(sp + 1);
  return k;
}

FileResult SaveKnownDevice(const fs::path& dir, const KnownDevice& k) {
  return WriteFileAtomic(dir, kComPortDeviceFile,
                         std::to_string(k.portNo) + " " + k.device.string() + "\r\n");
}

// A number without a device counts too, since Open reports it as ENODEV. Busy or forbidden devices
// do not: they are already there.
bool DeviceMissing(const SerialStatus& s) {
  return s.fault == SerialFault::Unavailable &&
         (s.code == ENOENT || s.code == ENODEV || s.code == ENXIO);
}

TermiosPort::~TermiosPort() { Close(); }

SerialStatus TermiosPort::Open(int portNo) {
  Close();
  fs::path dev = SerialDeviceFor(portNo, known_);
  if (dev.empty())
    return SerialStatus::Fail(SerialFault::Unavailable, ENODEV,
                              "COM" + std::to_string(portNo) + ": no such port");
  return OpenPath(dev);
}

SerialStatus TermiosPort::OpenPath(const fs::path& device) {
  Close();
  // O_NONBLOCK keeps the open from waiting for a carrier and leaves all waiting to poll. O_NOCTTY
  // stops the line from becoming the controlling terminal, and O_CLOEXEC keeps programs started
  // later from inheriting the descriptor and its lock.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailure(errno, device);
  // flock rather than TIOCEXCL: the latter does not bind root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    return OpenFailure(e == EWOULDBLOCK ? EBUSY : e, device);
  }
  // Shows that the path is a terminal at all: a plain file fails with ENOTTY and is reported as
  // Unavailable, whereas Configure would report Other.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    int e = errno;
    ::close(fd);
    return OpenFailure(e, device);
  }
  // From here Close() owns the descriptor; the earlier exits have to close it themselves.
  fd_ = fd;
  device_ = device;
  if (SerialStatus s = Configure(); !s.ok()) {
    Close();
    return s;
  }
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIS, &bits) != 0 && errno != ENOTTY && errno != EINVAL) {
    // A pseudo-terminal has no modem lines (ENOTTY/EINVAL): that is no failure.
    int e = errno;
    Close();
    return IoFailure("DTR/RTS", e);
  }
  // Comes after the setup, so bytes received under the former settings are gone when the open
  // returns.
  if (::tcflush(fd_, TCIOFLUSH) != 0) {
    int e = errno;
    Close();
    return IoFailure("tcflush", e);
  }
  return SerialStatus::Ok();
}

void TermiosPort::Close() {
  if (fd_ >= 0) ::close(fd_);  // closing also releases the lock
  fd_ = -1;
  device_.clear();
}

SerialStatus TermiosPort::Configure() {
  if (fd_ < 0) return IoFailure("configure", EBADF);
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return IoFailure("tcgetattr", errno);
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  // CSIZE is a mask of several bits and must be cleared before CS8 is set.
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem's carrier line; without CREAD nothing would be received.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return IoFailure("tcsetattr", errno);
  return SerialStatus::Ok();
}

SerialStatus TermiosPort::DiscardIn() {
  if (fd_ < 0) return IoFailure("discard input", EBADF);
  if (::tcflush(fd_, TCIFLUSH) != 0) return IoFailure("discard input", errno);
  return SerialStatus::Ok();
}

SerialStatus TermiosPort::DiscardOut() {
  if (fd_ < 0) return IoFailure("discard output", EBADF);
  if (::tcflush(fd_, TCOFLUSH) != 0) return IoFailure("discard output", errno);
  return SerialStatus::Ok();
}

// The kernel may take only part of the bytes, so the loop goes on from `done`. The time limit
// applies to each wait, not to the whole write. After a failure some bytes may already be queued.
SerialStatus TermiosPort::Write(std::string_view bytes) {
  if (fd_ < 0) return IoFailure("write", EBADF);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return IoFailure("write", errno);
    // Reached when the buffer is full (EAGAIN) or nothing was taken. If poll is interrupted, the
    // loop simply tries the write again.
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, kWriteRoomMs);
    if (r == 0) return IoFailure("write", ETIMEDOUT);
    if (r < 0 && errno != EINTR) return IoFailure("write", errno);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT))
      return IoFailure("write", EIO);
  }
  return SerialStatus::Ok();
}

int TermiosPort::OutQueue(SerialStatus& status) {
  status = SerialStatus::Ok();
  if (fd_ < 0) {
    status = IoFailure("output queue", EBADF);
    return -1;
  }
  int n = 0;
  if (::ioctl(fd_, TIOCOUTQ, &n) != 0) {
    status = IoFailure("output queue", errno);
    return -1;
  }
  return n;
}

// Reads until poll reports nothing more, without ever waiting. Bytes gathered before a failure are
// still returned, together with the failing status.
std::string TermiosPort::TakeReceived(SerialStatus& status) {
  status = SerialStatus::Ok();
  std::string out;
  if (fd_ < 0) {
    status = IoFailure("read", EBADF);
    return out;
  }
  char buf[1024];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      status = IoFailure("read", errno);
      return out;
    }
    if (r == 0) return out;
    // Kept for after the read: a hung-up line may still hold data, which is taken first. Only when
    // no more comes is the hang-up reported.
    bool hungUp = p.revents & (POLLHUP | POLLERR | POLLNVAL);
    ssize_t n = (p.revents & POLLIN) ? ::read(fd_, buf, sizeof buf) : 0;
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN)
      status = IoFailure("read", errno);
    else if (hungUp)  // the device was pulled, or the far end of a pseudo-terminal closed
      status = IoFailure("read", EIO);
    return out;
  }
}

}  // namespace zel
