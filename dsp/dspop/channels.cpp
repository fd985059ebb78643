// Channel mixing, interleaving, re-blocking and sine.
//
// Interleaved buffers are frame-major: channel c of frame i lies at index i * channels + c.
// Sine and ReBuffer keep their state in the object (the oscillator phases, the re-blocking
// positions); the other operations touch only the caller's arrays. Indexes into interleaved
// buffers are formed in 64 bits.
#include "dsp/dspop/dspop.h"

#include <cmath>
#include <stdexcept>

namespace {

// One oscillator sample: sin(phase - pi), then the phase advances by step * pi radians
// and is reduced with fmod to below 2 pi in magnitude. The float form stays in float.
template <typename T> inline T SineSample(T &Phase, T Pi, T Step)
{
    const T Sample = std::sin(Phase - Pi);
    Phase = std::fmod(Phase + Step * Pi, T(2) * Pi);
    return Sample;
}

// dst[i] = the object's own one-sample Sine, called through the virtual function.
template <typename T> inline void SineBlock(clDSPOp &Op, T *pDest, T Step, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = Op.Sine(Step);
}

// dst[i] = mean of the channels of frame i, as the sum times 1 / channels. Each frame is
// read before its result is written, so dst may be src. With channels <= 0 nothing is read
// and every result is 0 * (1 / channels).
template <typename T>
inline void MixFrames(T *pDest, const T *pSrc, int32_t lChannels, int32_t lFrames)
{
    const T Reciprocal = T(1) / static_cast<T>(lChannels);
    for (int32_t lFrame = 0; lFrame < lFrames; lFrame++) {
        const T *pFrame = pSrc + static_cast<int64_t>(lFrame) * lChannels;
        T Sum = T(0);
        for (int32_t lChannel = 0; lChannel < lChannels; lChannel++)
            Sum += pFrame[lChannel];
        pDest[lFrame] = Sum * Reciprocal;
    }
}

// dst[i] = (a[i] + b[i]) * 0.5; dst may be a or b.
template <typename T> inline void MixPair(T *pDest, const T *pA, const T *pB, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = (pA[lIndex] + pB[lIndex]) * T(0.5);
}

// dst[i] = (src[2i] + src[2i + 1]) * 0.5; dst may be src.
template <typename T> inline void MixStereo(T *pDest, const T *pSrc, int32_t lFrames)
{
    for (int32_t lFrame = 0; lFrame < lFrames; lFrame++) {
        const int64_t llLeft = 2 * static_cast<int64_t>(lFrame);
        pDest[lFrame] = (pSrc[llLeft] + pSrc[llLeft + 1]) * T(0.5);
    }
}

// Negation flips the sign bit only: 0 gives -0, and a NaN keeps its payload.
template <typename T> inline void DifferentialInterleaved(T *pDest, const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Value = pSrc[lIndex];
        pDest[2 * static_cast<int64_t>(lIndex)] = Value;
        pDest[2 * static_cast<int64_t>(lIndex) + 1] = -Value;
    }
}

// src[i] is read before either result is written, so dst or inverted may be src.
template <typename T>
inline void DifferentialSplit(T *pDest, T *pInverted, const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Value = pSrc[lIndex];
        pDest[lIndex] = Value;
        pInverted[lIndex] = -Value;
    }
}

// dst[i] = src[i * channels + channel] for the total / channels whole frames of src.
// Fewer than one channel has no frames to count and throws.
template <typename T>
inline void ExtractChannel(T *pDest, const T *pSrc, int32_t lChannel, int32_t lChannels,
                           int32_t lTotal)
{
    if (lChannels < 1) throw std::range_error("clDSPOp::Extract(): channels below 1");
    const int32_t lFrames = lTotal / lChannels;
    for (int32_t lFrame = 0; lFrame < lFrames; lFrame++)
        pDest[lFrame] = pSrc[static_cast<int64_t>(lFrame) * lChannels + lChannel];
}

// dst[i * channels + channel] = src[i]; the other channels of dst are left as they are.
template <typename T>
inline void PackChannel(T *pDest, const T *pSrc, int32_t lChannel, int32_t lChannels,
                        int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[static_cast<int64_t>(lIndex) * lChannels + lChannel] = pSrc[lIndex];
}

// The re-blocking copy: copies as much as both the current destination block and the
// current source block still hold, from the positions reached in them, and reports which of
// the two reached its end: 0 the source block is used up (call again with the same
// destination block and the next source block), 2 the destination block is full (hand it
// on; call again with a new one and the same source block), 1 both at once.
//
// The copy always reaches one of the two ends unless a block passed is shorter than the
// position already reached in it, which breaks the protocol above. That throws
// "clDSPOp::ReBuffer(): Fatal error; bug found" with nothing copied and both positions
// unchanged, rather than returning 0, which the caller would take for "source used up" and
// so lose samples.
template <typename T>
inline int32_t ReBufferKernel(clDSPOp &Op, int32_t &lDstIdx, int32_t &lSrcIdx, T *pDest,
                              const T *pSrc, int32_t lDestLength, int32_t lSrcLength)
{
    const int64_t llDestLeft = static_cast<int64_t>(lDestLength) - lDstIdx;
    const int64_t llSrcLeft = static_cast<int64_t>(lSrcLength) - lSrcIdx;
    const int64_t llCopy = llDestLeft < llSrcLeft ? llDestLeft : llSrcLeft;
    if (llCopy < 0) throw std::runtime_error("clDSPOp::ReBuffer(): Fatal error; bug found");
    Op.Copy(pDest + lDstIdx, pSrc + lSrcIdx, static_cast<int32_t>(llCopy));
    const bool bDestFull = llCopy == llDestLeft;
    const bool bSrcUsed = llCopy == llSrcLeft;
    if (bDestFull && bSrcUsed) {
        lDstIdx = 0;
        lSrcIdx = 0;
        return 1;
    }
    if (bDestFull) {
        lSrcIdx = static_cast<int32_t>(lSrcIdx + llCopy);
        lDstIdx = 0;
        return 2;
    }
    lDstIdx = static_cast<int32_t>(lDstIdx + llCopy);
    lSrcIdx = 0;
    return 0;
}

} // namespace

void clDSPOp::Sine(double *dpDest, double dStep, int32_t lCount)
{
    SineBlock(*this, dpDest, dStep, lCount);
}

void clDSPOp::Sine(float *fpDest, float fStep, int32_t lCount)
{
    SineBlock(*this, fpDest, fStep, lCount);
}

double clDSPOp::Sine(double dStep)
{
    return SineSample(dSinePhase, dPi, dStep);
}

float clDSPOp::Sine(float fStep)
{
    return SineSample(fSinePhase, fPi, fStep);
}

void clDSPOp::Mix(double *dpDest, const double *dpSrc, int32_t lChannels, int32_t lFrames)
{
    MixFrames(dpDest, dpSrc, lChannels, lFrames);
}

void clDSPOp::Mix(float *fpDest, const float *fpSrc, int32_t lChannels, int32_t lFrames)
{
    MixFrames(fpDest, fpSrc, lChannels, lFrames);
}

void clDSPOp::Mix(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    MixPair(dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Mix(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    MixPair(fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Mix(double *dpDest, const double *dpSrc, int32_t lFrames)
{
    MixStereo(dpDest, dpSrc, lFrames);
}

void clDSPOp::Mix(float *fpDest, const float *fpSrc, int32_t lFrames)
{
    MixStereo(fpDest, fpSrc, lFrames);
}

void clDSPOp::Differential(double *dpDest, const double *dpSrc, int32_t lCount)
{
    DifferentialInterleaved(dpDest, dpSrc, lCount);
}

void clDSPOp::Differential(float *fpDest, const float *fpSrc, int32_t lCount)
{
    DifferentialInterleaved(fpDest, fpSrc, lCount);
}

void clDSPOp::Differential(double *dpDest, double *dpInverted, const double *dpSrc, int32_t lCount)
{
    DifferentialSplit(dpDest, dpInverted, dpSrc, lCount);
}

void clDSPOp::Differential(float *fpDest, float *fpInverted, const float *fpSrc, int32_t lCount)
{
    DifferentialSplit(fpDest, fpInverted, fpSrc, lCount);
}

void clDSPOp::Extract(double *dpDest, const double *dpSrc, int32_t lChannel, int32_t lChannels,
                      int32_t lTotal)
{
    ExtractChannel(dpDest, dpSrc, lChannel, lChannels, lTotal);
}

void clDSPOp::Extract(float *fpDest, const float *fpSrc, int32_t lChannel, int32_t lChannels,
                      int32_t lTotal)
{
    ExtractChannel(fpDest, fpSrc, lChannel, lChannels, lTotal);
}

void clDSPOp::Pack(double *dpDest, const double *dpSrc, int32_t lChannel, int32_t lChannels,
                   int32_t lCount)
{
    PackChannel(dpDest, dpSrc, lChannel, lChannels, lCount);
}

void clDSPOp::Pack(float *fpDest, const float *fpSrc, int32_t lChannel, int32_t lChannels,
                   int32_t lCount)
{
    PackChannel(fpDest, fpSrc, lChannel, lChannels, lCount);
}

int32_t clDSPOp::ReBuffer(double *dpDest, const double *dpSrc, int32_t lDestLength,
                          int32_t lSrcLength)
{
    return ReBufferKernel(*this, lReBufDstIdx, lReBufSrcIdx, dpDest, dpSrc, lDestLength,
                          lSrcLength);
}

int32_t clDSPOp::ReBuffer(float *fpDest, const float *fpSrc, int32_t lDestLength,
                          int32_t lSrcLength)
{
    return ReBufferKernel(*this, lReBufDstIdx, lReBufSrcIdx, fpDest, fpSrc, lDestLength,
                          lSrcLength);
}
