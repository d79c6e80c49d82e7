#pragma once
// The infrared transmitter behind the macro steps: the serial controller (TORVAN2) or the LIRC
// daemon. The runner drives either through the same five operations of a step, so the step's
// timing is the runner's alone.

#include <string>

#include "device/torvan.h"

namespace zel {

struct TxStatus {
  enum class Fault {
    None,
    // The serial line failed: the runner's port failure box, once per run.
    Port,
    // One signal did not go out (lircd refused it, never answered, ...): a history line.
    Step,
  };
  Fault fault = Fault::None;
  std::string why;

  bool ok() const { return fault == Fault::None; }
  static TxStatus Ok() { return {}; }
  static TxStatus Port(std::string why) { return {Fault::Port, std::move(why)}; }
  static TxStatus Step(std::string why) { return {Fault::Step, std::move(why)}; }
};

// The head of the history line of a signal that did not go out.
inline constexpr char kTxStepFailedText[] = "赤外線送信に失敗しました";

class Transmitter {
 public:
  virtual ~Transmitter() = default;
  // Before a step (serial: CR CR).
  virtual TxStatus Prepare() = 0;
  // The check command of a step (serial: "/c").
  virtual TxStatus SendCheck() = 0;
  // Whether the check was answered; `status` tells a failure of the reading itself.
  virtual bool CheckAnswered(TxStatus& status) = 0;
  // Sends signal `signal` of dial `dial`, both zero-based.
  virtual TxStatus Send(int dial, int signal) = 0;
  // Ends the signal sent last (serial: CR CR; lircd: its reply to the send).
  virtual TxStatus EndSignal() = 0;
};

// The serial controller: the bytes and the order of the controller protocol, unchanged.
class SerialTransmitter final : public Transmitter {
 public:
  explicit SerialTransmitter(Torvan& torvan) : torvan_(torvan) {}
  Torvan& torvan() { return torvan_; }

  TxStatus Prepare() override { return From(torvan_.SendCrCr()); }
  TxStatus SendCheck() override { return From(torvan_.SendCheck()); }
  bool CheckAnswered(TxStatus& status) override {
    SerialStatus s;
    const std::string text = torvan_.ReadText(s);
    status = From(s);
    return Torvan::IsCheckAnswer(text);
  }
  TxStatus Send(int dial, int signal) override { return From(torvan_.SendSignal(dial, signal)); }
  TxStatus EndSignal() override { return From(torvan_.SendCrCr()); }

  static TxStatus From(const SerialStatus& s) {
    return s.ok() ? TxStatus::Ok() : TxStatus::Port(s.message);
  }

 private:
  Torvan& torvan_;
};

}  // namespace zel
