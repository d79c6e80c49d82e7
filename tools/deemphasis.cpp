/*
 * Designs a one-pole, one-zero digital filter whose response follows the analog de-emphasis curve
 * at a given sample rate. DesignDeemphasis searches over the pole and zero; each candidate becomes
 * a filter with unity gain at DC and is scored by comparing the digital and analog responses in dB
 * over a set of frequencies. The functions share no state, and the result depends on the rate
 * alone.
 */
#include "tools/deemphasis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zel::wave {
namespace {

constexpr double kTauPole = 50e-6;
constexpr double kTauZero = 15e-6;
constexpr double kPi = 3.14159265358979323846;

// Pole p and zero z of H(z) = g (1 - z/x) / (1 - p/x), g chosen for unity gain at DC.
FirstOrderIir FromPoleZero(double p, double z) {
  FirstOrderIir f;
  // At DC the gain is (b0 + b1) / (1 - a1) = g (1 - z) / (1 - p), which this g makes 1. z must not
  // be 1.
  double g = (1 - p) / (1 - z);
  f.b0 = g;
  f.b1 = -g * z;
  f.a1 = p;
  return f;
}

// Largest deviation from the analog curve over `freqs`, smoothed into a high power mean so
// that the simplex search below has a continuous target that still tracks the worst point.
double FitError(double p, double z, const std::vector<double>& freqs, double rate) {
  // Keeps the pole inside the unit circle, where the filter is stable; the huge score drives the
  // simplex back.
  if (p <= -0.999 || p >= 0.999 || z <= -0.999 || z >= 0.999) return 1e9;
  FirstOrderIir f = FromPoleZero(p, z);
  double sum = 0;
  for (double fr : freqs) {
    double e = IirResponseDb(f, fr, rate) - AnalogDeemphasisDb(fr);
    double e2 = e * e;
    sum += e2 * e2 * e2 * e2;
  }
  // With one of 96 points off by 0.1 dB and the rest exact, this gives about 0.057, where a root
  // mean square would give 0.010.
  return std::pow(sum / freqs.size(), 1.0 / 8);
}

}  // namespace

double AnalogDeemphasisDb(double freqHz) {
  double w = 2 * kPi * freqHz;
  double num = 1 + (w * kTauZero) * (w * kTauZero);
  double den = 1 + (w * kTauPole) * (w * kTauPole);
  return 10 * std::log10(num / den);
}

double IirResponseDb(const FirstOrderIir& f, double freqHz, double rate) {
  double w = 2 * kPi * freqHz / rate;
  double c = std::cos(w);
  double num = f.b0 * f.b0 + f.b1 * f.b1 + 2 * f.b0 * f.b1 * c;
  double den = 1 + f.a1 * f.a1 - 2 * f.a1 * c;
  return 10 * std::log10(num / den);
}

FirstOrderIir DesignDeemphasis(double rate) {
  std::vector<double> freqs;
  const double lo = 20, hi = 0.45 * rate;
  const int n = 96;
  for (int i = 0; i < n; ++i) freqs.push_back(lo * std::pow(hi / lo, double(i) / (n - 1)));

  // Nelder-Mead over (pole, zero), starting from the matched-z design.
  using Pt = std::array<double, 2>;
  // At 44100 Hz this starts near pole 0.635 and zero 0.220. The other two corners each shift one
  // coordinate, as the simplex needs a real triangle to move in both directions.
  Pt start{std::exp(-1 / (rate * kTauPole)), std::exp(-1 / (rate * kTauZero))};
  std::array<Pt, 3> s{start, Pt{start[0] + 0.02, start[1]}, Pt{start[0], start[1] + 0.02}};
  std::array<double, 3> v;
  auto err = [&](const Pt& x) { return FitError(x[0], x[1], freqs, rate); };
  for (int i = 0; i < 3; ++i) v[i] = err(s[i]);
  for (int iter = 0; iter < 400; ++iter) {
    std::array<int, 3> o{0, 1, 2};
    std::sort(o.begin(), o.end(), [&](int a, int b) { return v[a] < v[b]; });
    int best = o[0], mid = o[1], worst = o[2];
    Pt c{(s[best][0] + s[mid][0]) / 2, (s[best][1] + s[mid][1]) / 2};
    // t = 1 is the worst corner and 0 the midpoint of the other two; -1 reflects, -2 expands and
    // 0.5 contracts.
    auto along = [&](double t) { return Pt{c[0] + t * (s[worst][0] - c[0]), c[1] + t * (s[worst][1] - c[1])}; };
    Pt r = along(-1);
    double vr = err(r);
    if (vr < v[best]) {
      Pt e = along(-2);
      double ve = err(e);
      if (ve < vr) { s[worst] = e; v[worst] = ve; } else { s[worst] = r; v[worst] = vr; }
    } else if (vr < v[mid]) {
      s[worst] = r; v[worst] = vr;
    } else {
      Pt k = along(0.5);
      double vk = err(k);
      if (vk < v[worst]) {
        s[worst] = k; v[worst] = vk;
      } else {
        // Nothing along the line helped, so both other corners move half-way to the best, whose
        // score stays valid.
        for (int i : {mid, worst}) {
          s[i] = Pt{(s[i][0] + s[best][0]) / 2, (s[i][1] + s[best][1]) / 2};
          v[i] = err(s[i]);
        }
      }
    }
  }
  int best = int(std::min_element(v.begin(), v.end()) - v.begin());
  return FromPoleZero(s[best][0], s[best][1]);
}

}  // namespace zel::wave
