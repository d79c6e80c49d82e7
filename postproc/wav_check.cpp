/*
 * Walks the chunks of a RIFF or RF64 file by their headers and accepts it at the first data chunk,
 * provided that this is not empty and fits in the file. A usable format chunk must have come
 * before. The samples themselves are not read.
 */
#include "postproc/wav_check.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace zel::postproc {
namespace {

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more would not
// fit a signed int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const unsigned char* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool IsUsableWav(const std::string& path, std::string* why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(why, "cannot be opened");
  f.seekg(0, std::ios::end);
  const uint64_t size = uint64_t(f.tellg());
  f.seekg(0);
  unsigned char h[12];
  if (!f.read(reinterpret_cast<char*>(h), 12)) return Fail(why, "too short for a WAV header");
  const bool rf64 = std::memcmp(h, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(h, "RIFF", 4) != 0) || std::memcmp(h + 8, "WAVE", 4) != 0)
    return Fail(why, "not a RIFF WAVE file");
  bool haveFmt = false;
  uint64_t ds64Data = 0;
  uint64_t pos = 12;
  while (pos + 8 <= size) {
    unsigned char c[8];
    f.seekg(std::streamoff(pos));
    if (!f.read(reinterpret_cast<char*>(c), 8)) break;
    uint64_t len = Le32(c + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(c, "ds64", 4) == 0 && len >= 16) {
      unsigned char d[16];
      if (!f.read(reinterpret_cast<char*>(d), 16)) break;
      // The first eight bytes hold the RIFF size, the next eight the data size.
      ds64Data = Le64(d + 8);
    } else if (std::memcmp(c, "fmt ", 4) == 0) {
      unsigned char fm[16];
      if (len < 16 || !f.read(reinterpret_cast<char*>(fm), 16)) return Fail(why, "format chunk too short");
      uint16_t tag = Le16(fm), channels = Le16(fm + 2), align = Le16(fm + 12);
      uint32_t rate = Le32(fm + 4);
      if (tag != 1 && tag != 3 && tag != 0xFFFE) return Fail(why, "not PCM or floating-point samples");
      if (channels == 0 || rate == 0 || align == 0) return Fail(why, "format chunk says no sound");
      haveFmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!haveFmt) return Fail(why, "data before the format chunk");
      // In RF64 a length of all ones means that the real one is in ds64. If no such chunk came
      // before, ds64Data is still 0 and the next test refuses the file.
      if (rf64 && len == 0xFFFFFFFFu) len = ds64Data;
      if (len == 0) return Fail(why, "no samples");
      if (body + len > size) return Fail(why, "data chunk longer than the file");
      return true;
    }
    // Chunks are padded to an even length: one at 12 with 17 bytes has its body at 20, and the
    // next starts at 38.
    pos = body + len + (len & 1);
  }
  return Fail(why, haveFmt ? "no data chunk" : "no format chunk");
}

}  // namespace zel::postproc
