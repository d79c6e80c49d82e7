#pragma once
// The targets of loudness normalisation (EBU R128) that zel offers, sondrix passes on and
// waveconv accepts, in LUFS, and the ceiling of the true peak after scaling.

namespace zel {

inline constexpr int kLoudnessTargetMin = -40, kLoudnessTargetMax = -5;
inline constexpr int kLoudnessTargetDefault = -16;
inline constexpr double kTruePeakCeilingDbtp = -1;

}  // namespace zel
