#pragma once
// Whether a file is a WAV that can stand in for a recording: a sound RIFF (or RF64) header,
// a format chunk, and a data chunk with at least one byte that the file really holds.

#include <string>

namespace zel::postproc {

// True when `path` is such a file; otherwise false with the reason in `why` (when given).
bool IsUsableWav(const std::string& path, std::string* why = nullptr);

}  // namespace zel::postproc
