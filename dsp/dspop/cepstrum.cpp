// The real-cepstrum phase transformation shared by the minimum-phase FIR design and the
// impulse phase analysis, with the transform set-up guard and the impulse span search.
#include "dsp/dspop/cepstrum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Magnitudes at or below this count as this: ln of it is about -36 (-313 dB), so a bin
// without energy stays without energy instead of becoming 0 dB.
constexpr double kMagnitudeFloor = 2.220446049250313e-16; // 2^-52

// A linear phase of pi/2 per bin is a delay of a quarter of the transform length.
constexpr double kQuarterDelaySlope = 1.5707963267948966;

[[noreturn]] void ThrowSpanError(const char *cpOperation, const char *cpReason)
{
    throw std::runtime_error(std::string(cpOperation) + "(): " + cpReason);
}

} // namespace

clFFTSetup dsp_fft_setup(bool bEngine, int32_t lSize, bool bReal, int32_t lTableBytes)
{
    if (!bEngine || lSize <= 0) return clFFTSetup{clFFTKind::kNone, 0};
    const int64_t llDouble = static_cast<int64_t>(sizeof(double));
    const int64_t llCosineTable = 5 * static_cast<int64_t>(lSize) / 4 * llDouble;
    const int64_t llFourierTable = static_cast<int64_t>(lSize) / 2 * llDouble;
    if (lTableBytes == llCosineTable && llCosineTable != llFourierTable)
        return clFFTSetup{clFFTKind::kCosine, lSize};
    return clFFTSetup{bReal ? clFFTKind::kReal : clFFTKind::kComplex, lSize};
}

void clFFTSetupGuard::Restore()
{
    // Marked first: a failed set-up is not tried a second time by the destructor.
    bRestored = true;
    switch (Setup.eKind) {
    case clFFTKind::kNone:
        Op.FFTUninitialize();
        break;
    case clFFTKind::kReal:
        Op.FFTInitialize(Setup.lSize, true);
        break;
    case clFFTKind::kComplex:
        Op.FFTInitialize(Setup.lSize, false);
        break;
    case clFFTKind::kCosine:
        Op.DCTInitialize(Setup.lSize);
        break;
    }
}

clFFTSetupGuard::~clFFTSetupGuard()
{
    if (bRestored) return;
    try {
        Restore();
    } catch (...) {
        // The failed set-up left no transform installed; the exception already on its way
        // out is the one the caller sees.
    }
}

void dsp_cepstral_phase(clDSPOp &Op, double *dpTime, clDSPComplexD *cdpSpectrum, int32_t lSize,
                        double dMix)
{
    const int32_t lHalf = lSize / 2;

    // Log-magnitude spectrum; the input's own phase is discarded.
    Op.FFTForwardRaw(cdpSpectrum, dpTime);
    for (int32_t k = 0; k <= lHalf; k++) {
        const double dRe = cdpSpectrum[k].re;
        const double dIm = cdpSpectrum[k].im;
        const double dMagnitude = std::sqrt(dRe * dRe + dIm * dIm);
        cdpSpectrum[k].re = std::log(std::max(dMagnitude, kMagnitudeFloor));
        cdpSpectrum[k].im = 0.0;
    }

    // The real cepstrum (the raw inverse times the scale undoes the raw forward).
    Op.FFTInverseRaw(dpTime, cdpSpectrum);
    Op.Mul(dpTime, Op.FFTGetScale(), lSize);

    // Folding the anti-causal half onto the causal one gives the minimum-phase cepstrum.
    for (int32_t k = 1; k < lHalf; k++) {
        dpTime[k] *= 2.0;
        dpTime[lHalf + k] = 0.0;
    }

    // Each bin now holds (log-magnitude, minimum phase); blend the phase with the linear one.
    Op.FFTForwardRaw(cdpSpectrum, dpTime);
    for (int32_t k = 0; k <= lHalf; k++) {
        cdpSpectrum[k].im =
            static_cast<double>(k) * kQuarterDelaySlope * dMix + cdpSpectrum[k].im * (1.0 - dMix);
    }

    for (int32_t k = 0; k <= lHalf; k++) {
        const double dGain = std::exp(cdpSpectrum[k].re);
        const double dPhase = cdpSpectrum[k].im;
        cdpSpectrum[k].re = dGain * std::cos(dPhase);
        cdpSpectrum[k].im = dGain * std::sin(dPhase);
    }

    Op.FFTInverseRaw(dpTime, cdpSpectrum);
    Op.Mul(dpTime, Op.FFTGetScale(), lSize);
}

clImpulseSpan dsp_impulse_span(const double *dpImpulse, int32_t lSize, double dFlatness,
                               const char *cpOperation)
{
    auto Previous = [lSize](int32_t lIndex) { return lIndex == 0 ? lSize - 1 : lIndex - 1; };
    auto Next = [lSize](int32_t lIndex) { return lIndex == lSize - 1 ? 0 : lIndex + 1; };

    int32_t lCenter = -1;
    double dPeak = 0.0;
    for (int32_t lIndex = 0; lIndex < lSize; lIndex++) {
        if (dpImpulse[lIndex] > dPeak) {
            dPeak = dpImpulse[lIndex];
            lCenter = lIndex;
        }
    }
    if (lCenter < 0) ThrowSpanError(cpOperation, "center not found");

    int32_t lBegin = -1;
    for (int32_t lIndex = Previous(lCenter); lIndex != lCenter; lIndex = Previous(lIndex)) {
        if (std::fabs(dpImpulse[lIndex] - dpImpulse[Previous(lIndex)]) <= dFlatness) {
            lBegin = lIndex;
            break;
        }
    }
    if (lBegin < 0) ThrowSpanError(cpOperation, "begin not found");

    int32_t lEnd = -1;
    for (int32_t lIndex = Next(lCenter); lIndex != lCenter; lIndex = Next(lIndex)) {
        if (std::fabs(dpImpulse[lIndex] - dpImpulse[Next(lIndex)]) <= dFlatness) {
            lEnd = lIndex;
            break;
        }
    }
    if (lEnd < 0) ThrowSpanError(cpOperation, "end not found");

    const int32_t lLength = (lEnd - lBegin + lSize) % lSize + 1;
    return clImpulseSpan{lBegin, lEnd, lLength};
}
