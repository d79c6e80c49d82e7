// record: the external recorder zel drives through the link (its socket "ZelSoundRecorder").
// Usage: record 1|0   ("1" shows a small window with the file, the time and the frames lost).
// It listens at ZEL_LINK_RECORDER (else "ZelSoundRecorder" in the runtime folder) and refuses to
// run beside another record of that name. Replies go to the socket named by ZEL_LINK_REPLY; the
// sound comes from $ZEL_AUDIO_DEVICE
// (default "default"). It measures the levels as zel's own recorder does and sends them to zel:
// each second "Level=..." and before "Stop:OK" the end figures "Loudness=..." (level_meter.h).
// It exits after "Stop", or closes its file and exits when zel is gone.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "recording/capture.h"
#include "recording/link.h"

namespace {

using namespace zel;

// capture works on *pcm, so it is declared after it and therefore destroyed first.
struct RecordJob {
  std::unique_ptr<Pcm> pcm = MakeAlsaPcm();
  std::unique_ptr<Capture> capture;
  CaptureFormat fmt;
  int bufferMs = 1000;
  std::string file;
  std::string device;
  bool errorSent = false;
};

// Takes the whole string or nothing: "44100" gives 44100, while "44k" and "" give -1, which the
// range checks of every caller reject.
long Number(const std::string& v) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  return end && *end == '\0' && !v.empty() ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a full file fails its write instead of killing us
  QApplication app(argc, argv);
  const bool show = argc > 1 && std::string(argv[1]) == "1";
  const char* dev = std::getenv("ZEL_AUDIO_DEVICE");
  RecordJob r;
  r.device = dev && *dev ? dev : "default";
  const char* reply = std::getenv("ZEL_LINK_REPLY");
  if (!reply || !*reply) {
    std::fprintf(stderr, "record: ZEL_LINK_REPLY is not set (zel starts this program)\n");
    return 2;
  }
  LinkSender toZel(reply);
  LinkReceiver in;
  // The name zel gave: one recorder per data folder.
  const char* named = std::getenv("ZEL_LINK_RECORDER");
  const std::string own =
      named && *named ? named : LinkSocketFolder() + "/" + kRecorderSocketName;
  if (!in.Listen(own)) {
    toZel.Send("Error=録音プログラムは既に動いています");
    return 1;
  }

  QWidget window;
  window.setWindowTitle("ZelSoundRecorder");
  auto* info = new QLabel(&window);
  info->setObjectName("LaInfo");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(info);
  QTimer tick;
  const auto t0 = std::chrono::steady_clock::now();
  int ticks = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // Every two seconds: is zel still there?
    if (++ticks % 4 == 0 && in.onPeerGone) in.onPeerGone();
    if (!r.capture) return;
    for (const LevelSecond& l : r.capture->TakeLevels()) toZel.Send(LevelText(l));
    const CaptureStats s = r.capture->Stats();
    if (s.endedEarly && !r.errorSent) {
      r.errorSent = true;
      toZel.Send("Error=" + s.error);
    }
    if (show) {
      const long long secs = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now() - t0).count();
      info->setText(QString::fromStdString(r.file) +
                    QString::asprintf("\n%lld:%02lld:%02lld  欠落 %llu フレーム", secs / 3600,
                                      (secs / 60) % 60, secs % 60,
                                      static_cast<unsigned long long>(s.xrunFrames + s.overflowFrames)));
    }
  });
  tick.start(500);

  auto finish = [&] {
    if (r.capture) r.capture->Stop();
    r.pcm->Close();
  };
  // zel gone: close the file and leave.
  in.onPeerGone = [&] {
    if (LinkAnswers(reply, 200)) return;
    finish();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
  };
  in.onText = [&](const std::string& t) {
    if (t.empty()) return;
    auto eq = t.find('=');
    const std::string key = eq == std::string::npos ? t : t.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : t.substr(eq + 1);
    if (key == "Fs" && Number(val) > 0) r.fmt.rate = Number(val);
    else if (key == "Ch" && (Number(val) == 1 || Number(val) == 2)) r.fmt.channels = Number(val);
    else if (key == "Bit" && (Number(val) == 8 || Number(val) == 16)) r.fmt.bits = Number(val);
    else if (key == "Input" && val == "0") {}
    else if (key == "Buffer" && Number(val) > 0) r.bufferMs = Number(val);
    else if (key == "FileName" && !val.empty()) r.file = val;
    else if (t == "Start") {
      if (r.capture) {
        toZel.Send("Start:BUSY");
        return;
      }
      PcmStatus st = r.pcm->Open(r.device);
      if (st.ok()) st = r.pcm->SetFormat(r.fmt);
      if (!st.ok()) {
        r.pcm->Close();
        toZel.Send("Error=" + PcmFaultText(st, r.device));
        return;
      }
      CaptureOptions o;
      o.device = r.device;
      o.ringSeconds = static_cast<unsigned>(std::max(10, r.bufferMs / 1000));
      r.capture = std::make_unique<Capture>(*r.pcm, r.fmt, o);
      std::string err;
      if (!r.capture->Start(r.file, err)) {
        r.capture.reset();
        r.pcm->Close();
        toZel.Send("Error=" + err);
        return;
      }
      if (show) window.show();
      toZel.Send("Start:BUSY");
      return;
    } else if (t == "Stop") {
      finish();
      if (r.capture) {
        for (const LevelSecond& l : r.capture->TakeLevels()) toZel.Send(LevelText(l));
        toZel.Send(LoudnessText(r.capture->Loudness()));
      }
      toZel.Send("Stop:OK");
      QTimer::singleShot(0, &app, &QCoreApplication::quit);
      return;
    } else {
      toZel.Send("Error=不明なコマンドです: " + t);
      return;
    }
    toZel.Send(t + ":OK");
  };
  auto open = [&] {
    if (toZel.Send("Open")) return true;
    std::fprintf(stderr, "record: zel does not answer at %s\n", reply);
    return false;
  };
  // ZEL_RECORD_OPEN_DELAY_MS: "Open" comes that late, as from a recorder slow to start (tests).
  const char* delay = std::getenv("ZEL_RECORD_OPEN_DELAY_MS");
  if (delay && Number(delay) > 0) {
    QTimer::singleShot(static_cast<int>(Number(delay)), &app, [&] {
      if (!open()) app.exit(1);
    });
  } else if (!open()) {
    return 1;
  }
  const int rc = app.exec();
  finish();
  toZel.Close();
  return rc;
}
