/*
 * Finds out whether the controller answers, by setting up the port and repeating a check exchange
 * until an answer comes or the tries run out. After that it waits for the controller to send GO,
 * sends it the initialisation block and begins the tries again. A serial failure caught by Fail
 * ends the check, and Tick then does nothing until Open is called again.
 */
#include "device/port_check.h"

namespace zel {

const char kSyokikaInstructions[] =
    "トルバン２の初期化を行います。\r\n"
    "トルバン２のＲＥＣボタン(赤)を押しながら\r\n"
    "ＰＯＷＥＲボタン(青)を押して下さい。\r\n"
    "ランプ点滅後、ロータリーダイアルの左列一番下を押して下さい。";

PortCheck::PortCheck(Torvan& torvan, Ui& ui) : torvan_(torvan), ui_(ui) {}

int PortCheck::Open() {
  rec_.clear();
  mes_ = kSyokikaChecking;
  state_ = CheckStep::Configure;
  retry_ = 0;
  interval_ = 100;
  buttons_ = false;
  outcome_ = Outcome::Running;
  return interval_;
}

bool PortCheck::Fail(const SerialStatus& s) {
  if (s.ok()) return false;
  failure_ = s;
  outcome_ = Outcome::Failed;
  return true;
}

std::optional<int> PortCheck::Tick() {
  if (outcome_ != Outcome::Running) return std::nullopt;
  SerialPort& port = torvan_.port();
  switch (state_) {
    case CheckStep::Configure:
      if (Fail(port.Configure())) return std::nullopt;
      state_ = CheckStep::ResetRetries;
      interval_ = 100;
      break;
    case CheckStep::ResetRetries:
      retry_ = 0;
      state_ = CheckStep::SendCrCr;
      interval_ = 100;
      break;
    case CheckStep::SendCrCr:
      if (Fail(torvan_.SendCrCr())) return std::nullopt;
      state_ = CheckStep::SendCheck;
      interval_ = 500;
      break;
    case CheckStep::SendCheck: {
      // Old input is thrown away before the check command goes out, so that what ReadAnswer reads
      // belongs to this try.
      if (Fail(port.DiscardIn())) return std::nullopt;
      SerialStatus s;
      recv_ = torvan_.ReadText(s);
      if (Fail(s) || Fail(torvan_.SendCheck())) return std::nullopt;
      state_ = CheckStep::ReadAnswer;
      interval_ = 1000;
      break;
    }
    case CheckStep::ReadAnswer: {
      SerialStatus s;
      recv_ = torvan_.ReadText(s);
      if (Fail(s)) return std::nullopt;
      if (Torvan::IsCheckAnswer(recv_)) {
        rec_ = "Ok";
        mes_ = kSyokikaConfirmed;
        state_ = CheckStep::Passed;
        interval_ = 2000;
      } else if (retry_ > 2) {
        if (Fail(port.DiscardIn())) return std::nullopt;
        torvan_.ReadText(s);
        recv_.clear();
        rec_.clear();
        mes_ = kSyokikaInstructions;
        ui_.Beep();
        buttons_ = true;
        state_ = CheckStep::WaitForGo;
        interval_ = 10;
      } else {
        ++retry_;
        // interval_ stays at 1000, so a retry starts a second later.
        state_ = CheckStep::SendCrCr;
      }
      break;
    }
    case CheckStep::Passed:
      state_ = CheckStep::Configure;
      outcome_ = Outcome::Passed;
      return std::nullopt;
    case CheckStep::WaitForGo: {
      SerialStatus s;
      std::string text = recv_ + torvan_.ReadText(s);
      if (Fail(s)) return std::nullopt;
      // Keeping the last two characters finds a GO split over two reads: "xG" followed by "O"
      // still ends in "GO". Until then the port is polled every 10 ms.
      recv_ = text.size() > 2 ? text.substr(text.size() - 2) : text;
      if (recv_ == "GO") {
        mes_ = kSyokikaInitialising;
        rec_ = "GO";
        buttons_ = false;
        if (Fail(torvan_.SendInitBlock())) return std::nullopt;
        ui_.Beep();
        recv_.clear();
        // The port settings are kept; only the retry count starts afresh.
        state_ = CheckStep::ResetRetries;
      }
      break;
    }
  }
  return interval_;
}

}  // namespace zel
