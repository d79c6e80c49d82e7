/*
 * Fills a fixed 80-byte array from front to back through a small little-endian writer that keeps
 * its own position, choosing 32-bit or 64-bit size fields by the length of the samples.
 */
#include "recording/wav_header.h"

#include <cstring>

namespace zel {

namespace {

struct Out {
  std::array<uint8_t, kWavHeaderBytes> b{};
  unsigned at = 0;
  void Tag(const char* t) {
    std::memcpy(&b[at], t, 4);
    at += 4;
  }
  void U16(unsigned v) {
    b[at++] = v & 0xFF;
    b[at++] = (v >> 8) & 0xFF;
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at++] = (v >> (8 * i)) & 0xFF;
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
};

}  // namespace

std::array<uint8_t, kWavHeaderBytes> WavHeader(const CaptureFormat& f, uint64_t dataBytes) {
  // The RIFF size leaves out its own tag and size field: 1001 data bytes give 72 + 1001 + 1 =
  // 1074.
  const uint64_t riffSize = kWavHeaderBytes - 8 + dataBytes + (dataBytes & 1);
  const bool rf64 = riffSize > 0xFFFFFFFFull || dataBytes > 0xFFFFFFFFull;
  Out o;
  o.Tag(rf64 ? "RF64" : "RIFF");
  o.U32(rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffSize));
  o.Tag("WAVE");
  if (rf64) {
    o.Tag("ds64");
    o.U32(28);
    o.U64(riffSize);
    o.U64(dataBytes);
    o.U64(f.BlockAlign() ? dataBytes / f.BlockAlign() : 0);
    o.U32(0);  // no table
  } else {
    o.Tag("JUNK");
    o.U32(28);
    // The array starts zeroed, so skipping is enough; "fmt " lands at offset 48 in both forms.
    o.at += 28;
  }
  o.Tag("fmt ");
  o.U32(16);
  o.U16(1);  // PCM
  o.U16(f.channels);
  o.U32(f.rate);
  o.U32(f.BytesPerSec());
  o.U16(f.BlockAlign());
  o.U16(f.bits);
  o.Tag("data");
  o.U32(rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return o.b;
}

}  // namespace zel
