#pragma once
// Band powers of a real signal from one Hann-windowed FFT: what the modulation tests measure
// noise shaping and in-band signal-to-noise ratios with.
#include "dsp/dspop/dspop.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace band_power {

// The power spectrum of the first n samples (n a power of two) under a Hann window, one
// value per bin 0 .. n/2, normalised so that the sum over all bins of white noise of
// variance s^2 is about s^2 (the window's noise bandwidth divided out).
inline std::vector<double> PowerSpectrum(const double *dpSignal, int32_t lLength)
{
    std::unique_ptr<clDSPOp> pDSP(dspop_new());
    std::vector<double> Windowed(static_cast<size_t>(lLength));
    double dWindowPower = 0;
    const double dPi = std::acos(-1.0);
    for (int32_t i = 0; i < lLength; i++) {
        const double w = 0.5 - 0.5 * std::cos(2 * dPi * i / lLength);
        Windowed[static_cast<size_t>(i)] = dpSignal[i] * w;
        dWindowPower += w * w;
    }
    pDSP->FFTInitialize(lLength, true);
    std::vector<clDSPComplexD> Bins(static_cast<size_t>(lLength / 2 + 1));
    pDSP->FFTForward(Bins.data(), Windowed.data());
    // FFTForward scales by 2/n: undo it, then divide by the window's power so that the
    // bins of white noise sum to its variance.
    std::vector<double> Power(Bins.size());
    const double dUnscale = lLength / 2.0;
    for (size_t k = 0; k < Bins.size(); k++) {
        const double re = Bins[k].re * dUnscale;
        const double im = Bins[k].im * dUnscale;
        const double dBoth = (k == 0 || k == Bins.size() - 1) ? 1.0 : 2.0;
        Power[k] = dBoth * (re * re + im * im) / (dWindowPower * lLength);
    }
    return Power;
}

// Sum of the bins from frequency dLow to dHigh (both as fractions of the sample rate).
inline double InBand(const std::vector<double> &Power, int32_t lLength, double dLow, double dHigh)
{
    double dSum = 0;
    for (size_t k = 0; k < Power.size(); k++) {
        const double f = static_cast<double>(k) / lLength;
        if (f >= dLow && f <= dHigh) dSum += Power[k];
    }
    return dSum;
}

} // namespace band_power
