#pragma once
// The header of the WAV files the recorder writes: plain PCM RIFF WAVE (format tag 1, readable by
// every WAV reader) with a 28-byte JUNK chunk after the RIFF header. When the file outgrows the
// 32-bit sizes the JUNK chunk becomes "ds64" and "RIFF" becomes "RF64" in place (EBU Tech 3306),
// so the header never moves and the samples stay where they were written.

#include <array>
#include <cstdint>

namespace zel {

struct CaptureFormat {
  unsigned rate = 44100;
  unsigned channels = 2;
  unsigned bits = 16;
  unsigned BlockAlign() const { return channels * bits / 8; }
  unsigned BytesPerSec() const { return BlockAlign() * rate; }
};

// Bytes before the samples: RIFF(12) JUNK/ds64(8+28) fmt(8+16) data(8).
inline constexpr unsigned kWavHeaderBytes = 80;

// The header for `dataBytes` bytes of samples (the pad byte of an odd size counts in the RIFF
// size; the caller writes it).
std::array<uint8_t, kWavHeaderBytes> WavHeader(const CaptureFormat& f, uint64_t dataBytes);

}  // namespace zel
