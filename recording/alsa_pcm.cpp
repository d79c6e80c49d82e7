/*
 * Implements the Pcm interface on an ALSA capture device opened in non-blocking mode. The caller
 * opens the device, sets a format, starts it and then reads repeatedly. A read waits for a bounded
 * time and reports frames, nothing yet, a recovered overrun or a lost device; library errors are
 * translated into the interface's faults.
 */
#include <alsa/asoundlib.h>

#include <cerrno>

#include "recording/pcm.h"

namespace zel {

namespace {

PcmStatus FromErr(int err) {
  PcmStatus s;
  s.detail = snd_strerror(err);
  // ALSA returns negative errno values, hence the negation: -EBUSY becomes Busy.
  switch (-err) {
    case ENOENT: case ENODEV: case ENXIO: s.fault = PcmFault::Missing; break;
    case EBUSY: s.fault = PcmFault::Busy; break;
    case EACCES: case EPERM: s.fault = PcmFault::NotPermitted; break;
    default: s.fault = PcmFault::Other; break;
  }
  return s;
}

class AlsaPcm final : public Pcm {
 public:
  ~AlsaPcm() override { Close(); }

  PcmStatus Open(const std::string& device) override {
    Close();
    int err = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
      // Keeps IsOpen and Close correct after a failed open.
      pcm_ = nullptr;
      return FromErr(err);
    }
    const snd_pcm_type_t t = snd_pcm_type(pcm_);
    // These two types are not paced by a sound card, so the capture loop must do the pacing
    // itself.
    clockless_ = t == SND_PCM_TYPE_FILE || t == SND_PCM_TYPE_NULL;
    return {};
  }

  PcmStatus SetFormat(const CaptureFormat& f) override {
    if (!pcm_) return {PcmFault::Other, "not open"};
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    PcmStatus refused{PcmFault::FormatRefused, FormatText(f)};
    if (snd_pcm_hw_params_any(pcm_, hw) < 0) return refused;
    if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return refused;
    const snd_pcm_format_t fmt = f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // Any depth other than 8 picked the 16-bit format above; a depth such as 24 is turned away
    // here.
    if ((f.bits != 8 && f.bits != 16) || snd_pcm_hw_params_set_format(pcm_, hw, fmt) < 0)
      return refused;
    if (snd_pcm_hw_params_set_channels(pcm_, hw, f.channels) < 0) return refused;
    // Direction 0 demands the exact rate: a device limited to 48000 Hz refuses 44100 instead of
    // recording at another speed.
    if (snd_pcm_hw_params_set_rate(pcm_, hw, f.rate, 0) < 0) return refused;
    // Half a second of buffer and 50 ms periods are only wishes. The device takes the nearest it
    // can, and the granted period is read back below; at 44100 Hz the wish is 2205 frames.
    unsigned bufferUs = 500000, periodUs = 50000;
    snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodUs, nullptr);
    if (int err = snd_pcm_hw_params(pcm_, hw); err < 0) {
      refused.detail += std::string(": ") + snd_strerror(err);
      return refused;
    }
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    period_ = period > 0 ? static_cast<long>(period) : 1024;
    frameBytes_ = f.BlockAlign();
    return {};
  }

  PcmStatus Start() override {
    if (!pcm_) return {PcmFault::Other, "not open"};
    int err = snd_pcm_start(pcm_);
    // EBADFD means the stream is in the wrong state for a start, for instance because it already
    // runs, and is not treated as a failure.
    if (err < 0 && err != -EBADFD) return FromErr(err);
    return {};
  }

  bool Clockless() const override { return clockless_; }
  long PeriodFrames() const override { return period_; }

  long Read(void* buf, long frames, int waitMs, PcmStatus& status) override {
    if (!pcm_) {
      status = {PcmFault::Lost, "not open"};
      return kLost;
    }
    snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf, frames);
    if (n == -EAGAIN) {
      int w = snd_pcm_wait(pcm_, waitMs);
      if (w == 0) return 0;
      // An overrun or suspend reported by the wait passes through, so that the second read returns
      // it and the recovery below deals with it.
      if (w < 0 && w != -EPIPE && w != -ESTRPIPE) {
        status = FromErr(w);
        status.fault = PcmFault::Lost;
        return kLost;
      }
      n = snd_pcm_readi(pcm_, buf, frames);
      if (n == -EAGAIN) return 0;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {
      int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      // Recovery only prepares the stream again; capturing has to be started explicitly. The
      // caller gets kXrun even on success, so that it can account for the gap.
      if (err >= 0) err = snd_pcm_start(pcm_);
      if (err < 0 && err != -EBADFD) {
        status = FromErr(err);
        status.fault = PcmFault::Lost;
        return kLost;
      }
      return kXrun;
    }
    if (n < 0) {
      status = FromErr(static_cast<int>(n));
      status.fault = PcmFault::Lost;
      return kLost;
    }
    // This may be fewer frames than were asked for.
    return static_cast<long>(n);
  }

  void Close() override {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  bool IsOpen() const override { return pcm_ != nullptr; }

 private:
  snd_pcm_t* pcm_ = nullptr;
  bool clockless_ = false;
  long period_ = 1024;
  unsigned frameBytes_ = 4;
};

}  // namespace

std::unique_ptr<Pcm> MakeAlsaPcm() { return std::make_unique<AlsaPcm>(); }

std::string FormatText(const CaptureFormat& f) {
  return std::to_string(f.rate) + "Hz " + std::to_string(f.channels) + "ch " +
         std::to_string(f.bits) + "bit";
}

}  // namespace zel
