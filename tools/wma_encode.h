#pragma once
// The WMA encoders wm8eutil and wmcmd: thin adapters over ffmpeg's wmav2 encoder in an ASF
// file, with the argument forms of the Windows tools.
//
// A rate tag is "kbps_kHz_channels" ("128_44_2"; 44 means 44100, 22 means 22050, 11 means
// 11025). wmav2 refuses requests under 24 kbit/s and codes whole frames of block_align bytes,
// and the ASF muxer pads every packet to a fixed size; left alone that writes 138 kbit/s for
// 128 and 276 for 192. So the request and the packet size are chosen together so that the
// bytes written per second come nearest the tag; a tag under the encoder's floor gets the floor.

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel::wma {

struct RateTag {
  int kbps = 0;
  int rate = 0;  // Hz
  int channels = 0;
};

// "128_44_2" -> {128, 44100, 2}; nullopt with `error` set when it is no CBR tag we can honour.
std::optional<RateTag> ParseRateTag(const std::string& tag, std::string* error);

// What to ask of ffmpeg for a tag.
struct Plan {
  int requestBps = 0;     // -b:a
  int packetSize = 0;     // ASF packet size in bytes
  double expectedBps = 0;  // the data rate the file will have
};
Plan PlanFor(const RateTag& tag);

// Bytes per second of the data object of an ASF file over `seconds`; -1 when it is no ASF file.
double AsfDataBitsPerSecond(const std::string& path, double seconds);

struct EncodeJob {
  std::string input, output;
  RateTag tag;
  std::map<std::string, std::string> metadata;  // ffmpeg/ASF keys: title, author, copyright, comment
};

// Encodes through ffmpeg (beside this program first, then on PATH) into a temporary file in
// the output's folder, renamed onto the output when complete. Warnings (the rate differs from
// the tag by more than 15%) and errors go to `log`. `stop` set during the run ends ffmpeg.
bool Encode(const EncodeJob& job, std::string* error, const std::atomic<bool>* stop = nullptr);

// Arguments of the Windows tools: "-name value" pairs. `allowed` are the names taken; anything
// else is an option we cannot honour. False with `error` set on an unknown or incomplete one.
bool ParseOptionPairs(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                      std::map<std::string, std::string>* out, std::string* error);

// The shared main of both tools after their own options were read into `opts`.
int RunAdapter(const char* tool, const std::map<std::string, std::string>& opts,
               const std::map<std::string, std::string>& metadata);

}  // namespace zel::wma
