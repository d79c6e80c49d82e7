#pragma once
// The serial line to the remote controller: a port with one real implementation (termios on a
// tty path) and in-memory fakes in tests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"

namespace zel {

// How a failure of the serial service can be told apart by its callers.
enum class SerialFault {
  None,
  // The device is missing, busy (held by another program), not permitted, or the port number
  // is invalid: the user should choose another port.
  Unavailable,
  // Anything else (an I/O error of an open port, a send buffer that never drains, ...).
  Other,
};

struct SerialStatus {
  SerialFault fault = SerialFault::None;
  int code = 0;         // errno of the failing call, 0 when none applies
  std::string message;  // what failed, for the error box
  std::string detail;   // a hint for the user (e.g. the dialout group), may be empty

  bool ok() const { return fault == SerialFault::None; }
  static SerialStatus Ok() { return {}; }
  static SerialStatus Fail(SerialFault f, int code, std::string message, std::string detail = {}) {
    return {f, code, std::move(message), std::move(detail)};
  }
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens COM port `portNo` (see SerialDeviceFor), sets "9600,n,8,1" without handshaking,
  // switches DTR and RTS on and discards both buffers. An open port is closed first.
  virtual SerialStatus Open(int portNo) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Sets "9600,n,8,1", raw, no handshaking again.
  virtual SerialStatus Configure() = 0;
  virtual SerialStatus DiscardIn() = 0;
  virtual SerialStatus DiscardOut() = 0;
  // Queues bytes for sending.
  virtual SerialStatus Write(std::string_view bytes) = 0;
  // Bytes still waiting in the send buffer; -1 with `status` set on failure.
  virtual int OutQueue(SerialStatus& status) = 0;
  // Everything received so far; the receive buffer is empty afterwards.
  virtual std::string TakeReceived(SerialStatus& status) = 0;
};

// Serial devices of this machine in the order the port numbers count them (COM1 is the first):
// real UARTs (ttyS, ttyAMA) before USB adapters (ttyUSB, ttyACM), numbers in natural order.
// A ttyS node without hardware behind it is left out. `sysClassTty` is for tests.
std::vector<std::filesystem::path> ListSerialDevices(const std::filesystem::path& sysClassTty,
                                                     const std::filesystem::path& devDir);
// The same under DeviceRoot(): its sys/class/tty and dev.
std::vector<std::filesystem::path> ListSerialDevices();

// Where the device list and the by-id links are read: "/", or $ZEL_DEV_ROOT (tests; machines
// without udev have no /dev/serial/by-id).
std::filesystem::path DeviceRoot();

// The stable name of `device`: its link in dev/serial/by-id under DeviceRoot() when one leads
// to it, else `device` itself.
std::filesystem::path StableDevicePath(const std::filesystem::path& device);

// A number's device as the user chose it last time (the side file beside ComPort.DAT): it keeps
// a re-plugged adapter on its number whatever order the kernel lists it in.
struct KnownDevice {
  int portNo = 0;
  std::filesystem::path device;
};

// The device of COM port n: $ZEL_COM<n> when set, else `known`'s device when it is for n, else
// entry n-1 of ListSerialDevices. Empty when n < 1 or no device has that number.
std::filesystem::path SerialDeviceFor(int portNo, const KnownDevice& known = {});

// The side file beside ComPort.DAT (kComPortDeviceFile): read, and written atomically.
KnownDevice LoadKnownDevice(const std::filesystem::path& dir);
FileResult SaveKnownDevice(const std::filesystem::path& dir, const KnownDevice& k);

// True for a failure that a device appearing later could mend (missing, not yet there).
bool DeviceMissing(const SerialStatus& s);

// The real port: termios on a tty device, taken exclusively with flock.
class TermiosPort final : public SerialPort {
 public:
  TermiosPort() = default;
  ~TermiosPort() override;
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  SerialStatus Open(int portNo) override;
  // Opens a device by path, as Open does for a port number.
  SerialStatus OpenPath(const std::filesystem::path& device);
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  SerialStatus Configure() override;
  SerialStatus DiscardIn() override;
  SerialStatus DiscardOut() override;
  SerialStatus Write(std::string_view bytes) override;
  int OutQueue(SerialStatus& status) override;
  std::string TakeReceived(SerialStatus& status) override;

  const std::filesystem::path& device() const { return device_; }
  // The device the user chose for a number (see SerialDeviceFor).
  void SetKnownDevice(KnownDevice k) { known_ = std::move(k); }

 private:
  int fd_ = -1;
  KnownDevice known_;
  std::filesystem::path device_;
};

}  // namespace zel
