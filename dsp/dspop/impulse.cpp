// Impulse phase analysis: an impulse response with the same magnitude response and a phase
// between minimum phase (0) and linear phase (1), cut out of the circular result.
#include "dsp/dspop/dspop.h"

#include "dsp/dspop/cepstrum.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

// Transform length: 64 times the largest power of two not above the count (32 for none),
// so the circular result is 32 to 64 times longer than the input.
constexpr int64_t kEmptyTransform = 32;
constexpr int64_t kOversampling = 64;

// Where the waveform counts as flat on either side of the impulse.
constexpr double kFlatness = 2.3283064365386963e-10; // 2^-32

int64_t TransformLength(int32_t lCount)
{
    if (lCount <= 0) return kEmptyTransform;
    int64_t llLength = kOversampling;
    for (int32_t lRest = lCount; lRest > 1; lRest /= 2)
        llLength *= 2;
    return llLength;
}

} // namespace

void clDSPOp::ImpulsePhase(double *dpDest, const double *dpSrc, int32_t lCount, double dPhase)
{
    const clFFTSetup Saved =
        dsp_fft_setup(pTransform != nullptr, lFFTSize, bFFTReal, FFTTableDBuf.GetSize());

    // The temporaries come first: a length the buffer class refuses (from 2^22 input
    // samples on) leaves the transform set-up as it was.
    const int64_t llLength = TransformLength(lCount);
    clDSPAlloc TimeBuf;
    clDSPAlloc ExtractBuf;
    clDSPAlloc SpectrumBuf;
    double *dpTime = dsp_temp_buffer<double>(TimeBuf, llLength);
    double *dpExtract = dsp_temp_buffer<double>(ExtractBuf, llLength);
    clDSPComplexD *cdpSpectrum = dsp_temp_buffer<clDSPComplexD>(SpectrumBuf, llLength / 2 + 1);
    const int32_t lLength = static_cast<int32_t>(llLength);

    {
        clFFTSetupGuard Guard(*this, Saved);
        FFTInitialize(lLength, true);
        Zero(dpTime, lLength);
        Copy(dpTime, dpSrc, lCount);
        dsp_cepstral_phase(*this, dpTime, cdpSpectrum, lLength, dPhase);
        Guard.Restore();
    }

    const clImpulseSpan Span =
        dsp_impulse_span(dpTime, lLength, kFlatness, "clDSPOp::ImpulsePhase");
    // The circular walk visits every index at most once; this guards the buffer only.
    if (Span.lLength > lLength) throw std::runtime_error("clDSPOp::ImpulsePhase(): vector overrun");
    for (int32_t lIndex = 0; lIndex < Span.lLength; lIndex++)
        dpExtract[lIndex] = dpTime[(Span.lBegin + lIndex) % lLength];

    Zero(dpDest, lCount);
    Copy(dpDest, dpExtract, std::min(Span.lLength, lCount));
}

void clDSPOp::ImpulsePhase(float *fpDest, const float *fpSrc, int32_t lCount, float fPhase)
{
    // A count <= 0 writes nothing; its temporaries are empty.
    const int32_t lTemp = std::max(lCount, int32_t{0});
    clDSPAlloc SrcBuf;
    clDSPAlloc DestBuf;
    double *dpSrc = dsp_temp_buffer<double>(SrcBuf, lTemp);
    double *dpDest = dsp_temp_buffer<double>(DestBuf, lTemp);
    Convert(dpSrc, fpSrc, lCount);
    ImpulsePhase(dpDest, static_cast<const double *>(dpSrc), lCount, static_cast<double>(fPhase));
    Convert(fpDest, static_cast<const double *>(dpDest), lCount);
}
