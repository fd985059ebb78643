// FIR design: the windowed-sinc low-pass and high-pass with a Dolph-Chebyshev, Kaiser or
// flat-top window, its minimum-phase or intermediate-phase form, the 50/15 us emphasis and
// de-emphasis filters and the Lanczos kernel. Each design computes in double in buffers of
// its own and installs the result as the object's FIR filter (FIRInitialize), replacing the
// one installed; the float overloads design in double and install float coefficients.
#include "dsp/dspop/dspop.h"

#include "dsp/dspop/cepstrum.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Coefficients at or below the machine epsilon of the installed type are trimmed from the
// ends; the same value in double decides "no phase mix" in the minimum-phase design.
constexpr double kEpsilonD = 2.220446049250313e-16; // 2^-52

// Windowed-sinc windows: Dolph-Chebyshev with side lobes 2^-24 (about 144.5 dB) below the
// main lobe up to this many taps, Kaiser with alpha 5 above, Kaiser with alpha 7 on request.
constexpr int32_t kLongestChebyshev = 1024;
constexpr double kChebyshevRatio = 5.960464477539063e-08; // 2^-24
constexpr double kKaiserAlphaLong = 5.0;
constexpr double kKaiserAlphaSteep = 7.0;

// Minimum-phase design: the transform is 32 times the filter length or more, which keeps
// the time aliasing of the cepstrum small; the flatness that ends the impulse.
constexpr int64_t kMinimumPhaseOversampling = 32;
constexpr double kFlatnessShort = 2.3283064365386963e-10; // 2^-32, up to 1024 requested taps
constexpr double kFlatnessLong = kEpsilonD;

// Emphasis: 2 pi times the 15 us and 50 us time constants, the level offset standing for
// 20 log10(50/15) and the Kaiser window of the kernel.
constexpr double kTwoPiTau15 = 9.42477796076938e-05;
constexpr double kTwoPiTau50 = 3.141592653589793e-04;
constexpr double kEmphasisOffsetDB = 10.4576;
constexpr double kEmphasisBeta = 14.96454265;

// A work buffer of the designs: a clDSPAlloc block locked in memory like every sample
// buffer, released by its owner on every way out.
template <typename T> T *WorkBuffer(clDSPAlloc &Block, int64_t llCount)
{
    T *pData = dsp_temp_buffer<T>(Block, llCount);
    Block.Lock();
    return pData;
}

// The windowed sinc of N = lTaps (made odd) taps centred at (N - 1)/2, cut-off dCutoff as a
// fraction of the Nyquist frequency (negative: the complementary high-pass), normalised to
// unit gain at 0 Hz (low-pass). Window(w, N) fills the window. Returns N; the kernel is in
// Kernel.
template <typename WindowFn>
int32_t WindowedSinc(clDSPOp &Op, double dCutoff, int32_t lTaps, WindowFn Window,
                     clDSPAlloc &Kernel)
{
    if (lTaps < 1) throw std::range_error("clDSPOp::FIRDesign(): lTaps <= 0");
    const int32_t lCount = (lTaps % 2 == 0) ? lTaps - 1 : lTaps;
    const int32_t lCenter = (lCount - 1) / 2;

    clDSPAlloc WindowBuf;
    double *dpKernel = WorkBuffer<double>(Kernel, lCount);
    double *dpWindow = WorkBuffer<double>(WindowBuf, lCount);

    const double dStep = kPi * std::fabs(dCutoff);
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const double dX = static_cast<double>(lIndex - lCenter) * dStep;
        dpKernel[lIndex] = (lIndex == lCenter) ? 1.0 : std::sin(dX) / dX;
    }

    Window(dpWindow, lCount);
    Op.Mul(dpKernel, dpWindow, lCount);

    const double dSum = Op.Sum(dpKernel, lCount);
    Op.Mul(dpKernel, 1.0 / dSum, lCount);

    if (dCutoff < 0.0) {
        Op.Negate(dpKernel, lCount);
        dpKernel[lCenter] += 1.0;
    }
    return lCount;
}

// Installs the kernel without the leading and trailing coefficients that are not above the
// epsilon of the installed type (all of it when none is).
void InstallTrimmed(clDSPOp &Op, const double *dpKernel, int32_t lCount)
{
    const int32_t lFirst = Op.FirstNonZero(dpKernel, lCount);
    const int32_t lLast = Op.LastNonZero(dpKernel, lCount);
    if (lFirst >= 0)
        Op.FIRInitialize(dpKernel + lFirst, lLast - lFirst + 1);
    else
        Op.FIRInitialize(dpKernel, lCount);
}

void InstallTrimmedFloat(clDSPOp &Op, const double *dpKernel, int32_t lCount)
{
    clDSPAlloc FloatBuf;
    float *fpKernel = WorkBuffer<float>(FloatBuf, lCount);
    Op.Convert(fpKernel, dpKernel, lCount);
    const int32_t lFirst = Op.FirstNonZero(fpKernel, lCount);
    const int32_t lLast = Op.LastNonZero(fpKernel, lCount);
    if (lFirst >= 0)
        Op.FIRInitialize(fpKernel + lFirst, lLast - lFirst + 1);
    else
        Op.FIRInitialize(fpKernel, lCount);
}

// Installs all lCount coefficients as float.
void InstallAsFloat(clDSPOp &Op, const double *dpCoeffs, int32_t lCount)
{
    clDSPAlloc FloatBuf;
    float *fpCoeffs = WorkBuffer<float>(FloatBuf, lCount);
    Op.Convert(fpCoeffs, dpCoeffs, lCount);
    Op.FIRInitialize(fpCoeffs, lCount);
}

// The window of FIRDesign: Dolph-Chebyshev (symmetric about the kernel's centre) for up to
// 1024 taps, else the periodic Kaiser window centred at N/2, half a sample after it.
auto SincWindow(clDSPOp &Op, bool bSteep)
{
    return [&Op, bSteep](double *dpWindow, int32_t lCount) {
        if (bSteep)
            Op.WinKaiserAlpha(dpWindow, kKaiserAlphaSteep, lCount);
        else if (lCount > kLongestChebyshev)
            Op.WinKaiserAlpha(dpWindow, kKaiserAlphaLong, lCount);
        else
            Op.WinDolphChebyshev(dpWindow, kChebyshevRatio, lCount);
    };
}

// The flat-top window of FIRDesignHFT, scaled to a peak of 1 (periodic, peak at N/2). The
// float design takes HFT196D where the double one takes HFT248D.
auto FlatTopWindow(clDSPOp &Op, bool bFlag, bool bFloatDesign)
{
    return [&Op, bFlag, bFloatDesign](double *dpWindow, int32_t lCount) {
        if (!bFlag)
            Op.WinHFT144D(dpWindow, lCount, true);
        else if (bFloatDesign)
            Op.WinHFT196D(dpWindow, lCount, true);
        else
            Op.WinHFT248D(dpWindow, lCount, true);
    };
}

// The 50/15 us emphasis (dSign +1) or de-emphasis (dSign -1) kernel of lCount taps at
// dSampleRate Hz, by frequency sampling: the curve at the bins of an lCount-point transform
// (real, mirrored so that bin i and bin N - i agree), its inverse transform summed directly,
// rotated so that time 0 sits at index N/2, times a Kaiser window. Returns the kernel, in
// Kernel.
double *EmphasisKernel(clDSPOp &Op, double dSampleRate, int32_t lCount, double dSign,
                       const char *cpOperation, clDSPAlloc &Kernel)
{
    // Without taps there is no kernel to write.
    if (lCount < 1) throw std::range_error(std::string(cpOperation) + "(): lTaps <= 0");

    clDSPAlloc SpectrumBuf;
    clDSPAlloc ImpulseBuf;
    clDSPAlloc WindowBuf;
    double *dpKernel = WorkBuffer<double>(Kernel, lCount);
    double *dpSpectrum = WorkBuffer<double>(SpectrumBuf, lCount);
    double *dpImpulse = WorkBuffer<double>(ImpulseBuf, lCount);
    double *dpWindow = WorkBuffer<double>(WindowBuf, lCount);

    // Every bin is real, and bin N - i mirrors bin i (for even N bin N/2 is its own mirror).
    dpSpectrum[0] = 1.0;
    const double dBinWidth = dSampleRate / static_cast<double>(lCount);
    for (int32_t lBin = 1; lBin <= lCount / 2; lBin++) {
        const double dFrequency = static_cast<double>(lBin) * dBinWidth;
        const double dG = dFrequency * kTwoPiTau15;
        const double dP = dFrequency * kTwoPiTau50;
        const double dRatio = (1.0 / (dG * dG) + 1.0) / (1.0 / (dP * dP) + 1.0);
        const double dLevelDB = dSign * (kEmphasisOffsetDB - 10.0 * std::log10(dRatio));
        const double dGain = std::pow(10.0, dLevelDB / 20.0);
        dpSpectrum[lBin] = dGain;
        dpSpectrum[lCount - lBin] = dGain;
    }

    // The real part of the inverse transform; the angle k n 2 pi / N is taken with k n
    // reduced modulo N, exact in integers.
    const int64_t llCount = lCount;
    for (int64_t llTime = 0; llTime < llCount; llTime++) {
        double dSum = 0.0;
        for (int64_t llBin = 0; llBin < llCount; llBin++) {
            const int64_t llTurn = (llBin * llTime) % llCount;
            dSum += dpSpectrum[llBin] *
                    std::cos(kTwoPi * static_cast<double>(llTurn) / static_cast<double>(llCount));
        }
        dpImpulse[llTime] = dSum / static_cast<double>(llCount);
    }

    // Time 0 to index h = N/2.
    const int32_t lShift = lCount / 2;
    for (int32_t lTime = 0; lTime < lCount; lTime++)
        dpKernel[(lTime + lShift) % lCount] = dpImpulse[lTime];

    Op.WinKaiser(dpWindow, kEmphasisBeta, lCount);
    Op.Mul(dpKernel, dpWindow, lCount);
    return dpKernel;
}

// The Lanczos kernel of a lobes with b samples per lobe: 2ab + 1 taps, x from -a to a in
// steps of 1/b, neither windowed nor normalised (the taps sum to about b).
double *LanczosKernel(int32_t lLobes, int32_t lSamplesPerLobe, clDSPAlloc &Kernel, int32_t &lCount)
{
    const int64_t llCenter = static_cast<int64_t>(lLobes) * lSamplesPerLobe;
    // A count beyond 32 bits reaches the allocator as a negative size.
    const int64_t llCount = (llCenter >= 0 && llCenter < INT32_MAX / 2) ? 2 * llCenter + 1 : -1;
    double *dpKernel = WorkBuffer<double>(Kernel, llCount);
    lCount = static_cast<int32_t>(llCount);

    const double dLobes = static_cast<double>(lLobes);
    const double dStep = dLobes / static_cast<double>(llCenter);
    for (int64_t llIndex = 0; llIndex < llCount; llIndex++) {
        const double dX = static_cast<double>(llIndex - llCenter) * dStep;
        dpKernel[llIndex] = clDSPOp::Lanczos(dX, dLobes);
    }
    return dpKernel;
}

} // namespace

void clDSPOp::FIRDesign(double dCutoff, int32_t lTaps, bool bKaiser)
{
    clDSPAlloc Kernel;
    const int32_t lCount = WindowedSinc(*this, dCutoff, lTaps, SincWindow(*this, bKaiser), Kernel);
    InstallTrimmed(*this, static_cast<const double *>(Kernel.GetPtr()), lCount);
}

void clDSPOp::FIRDesign(float fCutoff, int32_t lTaps, bool bKaiser)
{
    clDSPAlloc Kernel;
    const int32_t lCount = WindowedSinc(*this, static_cast<double>(fCutoff), lTaps,
                                        SincWindow(*this, bKaiser), Kernel);
    InstallTrimmedFloat(*this, static_cast<const double *>(Kernel.GetPtr()), lCount);
}

void clDSPOp::FIRDesignMinimumPhase(double dCutoff, int32_t lTaps, double dPhaseMix, bool bKaiser)
{
    const clFFTSetup Saved =
        dsp_fft_setup(pTransform != nullptr, lFFTSize, bFFTReal, FFTTableDBuf.GetSize());

    FIRDesign(dCutoff, lTaps, bKaiser);
    const int32_t lLength = lFIRLength;

    // 32 * 2^floor(log2 L): 32 for L = 1, 2048 for L = 127.
    int64_t llSize = kMinimumPhaseOversampling;
    for (int32_t lRest = lLength; lRest > 1; lRest /= 2)
        llSize *= 2;

    // Taken before the transform is touched: a size the buffer class refuses leaves the
    // transform set-up as it was.
    clDSPAlloc ImpulseBuf;
    clDSPAlloc ResultBuf;
    clDSPAlloc SpectrumBuf;
    double *dpImpulse = dsp_temp_buffer<double>(ImpulseBuf, llSize);
    double *dpResult = dsp_temp_buffer<double>(ResultBuf, llSize + 1);
    clDSPComplexD *cdpSpectrum = dsp_temp_buffer<clDSPComplexD>(SpectrumBuf, llSize / 2 + 1);
    const int32_t lSize = static_cast<int32_t>(llSize);

    {
        clFFTSetupGuard Guard(*this, Saved);
        FFTInitialize(lSize, true);
        Zero(dpImpulse, lSize);
        Copy(dpImpulse, static_cast<const double *>(FIRCoeffs.GetPtr()), lLength);
        dsp_cepstral_phase(*this, dpImpulse, cdpSpectrum, lSize, dPhaseMix);
        Guard.Restore();
    }

    // Without a phase mix the untrimmed minimum-phase response is installed first; it stays
    // when the trimming below fails.
    if (dPhaseMix < kEpsilonD) FIRInitialize(dpImpulse, lLength);

    const double dFlatness = (lTaps <= kLongestChebyshev) ? kFlatnessShort : kFlatnessLong;
    const clImpulseSpan Span =
        dsp_impulse_span(dpImpulse, lSize, dFlatness, "clDSPOp::FIRDesignMinimumPhase");
    for (int32_t lIndex = 0; lIndex < Span.lLength; lIndex++)
        dpResult[lIndex] = dpImpulse[(Span.lBegin + lIndex) % lSize];
    FIRInitialize(dpResult, Span.lLength);
}

void clDSPOp::FIRDesignMinimumPhase(float fCutoff, int32_t lTaps, float fPhaseMix, bool bKaiser)
{
    FIRDesignMinimumPhase(static_cast<double>(fCutoff), lTaps, static_cast<double>(fPhaseMix),
                          bKaiser);
    InstallAsFloat(*this, static_cast<const double *>(FIRCoeffs.GetPtr()), lFIRLength);
}

void clDSPOp::FIRDesignEmphasis(double dSampleRate, int32_t lTaps)
{
    clDSPAlloc Kernel;
    const double *dpKernel =
        EmphasisKernel(*this, dSampleRate, lTaps, 1.0, "clDSPOp::FIRDesignEmphasis", Kernel);
    FIRInitialize(dpKernel, lTaps);
}

void clDSPOp::FIRDesignEmphasis(float fSampleRate, int32_t lTaps)
{
    clDSPAlloc Kernel;
    const double *dpKernel = EmphasisKernel(*this, static_cast<double>(fSampleRate), lTaps, 1.0,
                                            "clDSPOp::FIRDesignEmphasis", Kernel);
    InstallAsFloat(*this, dpKernel, lTaps);
}

void clDSPOp::FIRDesignDeemphasis(double dSampleRate, int32_t lTaps)
{
    clDSPAlloc Kernel;
    const double *dpKernel =
        EmphasisKernel(*this, dSampleRate, lTaps, -1.0, "clDSPOp::FIRDesignDeemphasis", Kernel);
    FIRInitialize(dpKernel, lTaps);
}

void clDSPOp::FIRDesignDeemphasis(float fSampleRate, int32_t lTaps)
{
    clDSPAlloc Kernel;
    const double *dpKernel = EmphasisKernel(*this, static_cast<double>(fSampleRate), lTaps, -1.0,
                                            "clDSPOp::FIRDesignDeemphasis", Kernel);
    InstallAsFloat(*this, dpKernel, lTaps);
}

// The leading argument is not used.
void clDSPOp::FIRDesignLanczos(double, int32_t lLobes, int32_t lSamplesPerLobe)
{
    clDSPAlloc Kernel;
    int32_t lCount = 0;
    const double *dpKernel = LanczosKernel(lLobes, lSamplesPerLobe, Kernel, lCount);
    FIRInitialize(dpKernel, lCount);
}

void clDSPOp::FIRDesignLanczos(float, int32_t lLobes, int32_t lSamplesPerLobe)
{
    clDSPAlloc Kernel;
    int32_t lCount = 0;
    const double *dpKernel = LanczosKernel(lLobes, lSamplesPerLobe, Kernel, lCount);
    InstallAsFloat(*this, dpKernel, lCount);
}

void clDSPOp::FIRDesignHFT(double dCutoff, int32_t lTaps, bool bFlag)
{
    clDSPAlloc Kernel;
    const int32_t lCount =
        WindowedSinc(*this, dCutoff, lTaps, FlatTopWindow(*this, bFlag, false), Kernel);
    InstallTrimmed(*this, static_cast<const double *>(Kernel.GetPtr()), lCount);
}

void clDSPOp::FIRDesignHFT(float fCutoff, int32_t lTaps, bool bFlag)
{
    clDSPAlloc Kernel;
    const int32_t lCount = WindowedSinc(*this, static_cast<double>(fCutoff), lTaps,
                                        FlatTopWindow(*this, bFlag, true), Kernel);
    InstallTrimmedFloat(*this, static_cast<const double *>(Kernel.GetPtr()), lCount);
}
