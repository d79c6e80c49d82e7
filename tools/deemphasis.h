#pragma once
// The 50/15 microsecond de-emphasis as a first-order IIR fitted to the analog curve for one
// sample rate. A bilinear or plain matched-z design drifts by up to 1.6 dB near 0.4 times the
// rate at 32 kHz; a small fit per rate keeps the whole band within a few hundredths of a dB.

namespace zel::wave {

// y[n] = b0 * x[n] + b1 * x[n-1] + a1 * y[n-1]
struct FirstOrderIir {
  double b0 = 1, b1 = 0, a1 = 0;
};

// |H| in dB of the analog de-emphasis (pole at 50 us, zero at 15 us, 0 dB at DC).
double AnalogDeemphasisDb(double freqHz);
// |H| in dB of `f` at frequency `freqHz` for sample rate `rate`.
double IirResponseDb(const FirstOrderIir& f, double freqHz, double rate);
// The filter for `rate` (Hz): unity gain at DC, fitted from 20 Hz to 0.45 times the rate.
FirstOrderIir DesignDeemphasis(double rate);

}  // namespace zel::wave
