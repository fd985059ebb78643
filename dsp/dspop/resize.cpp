// Decimation, interpolation and resizing of real vectors by an integer factor or to a
// given length. Nothing here filters: band limiting is the caller's business.
//
// Each float overload computes entirely in float (positions, ratios, sums and weights).
// Samples that are only moved keep their bit patterns. Destination indexes are formed in
// 64 bits, so count x factor may exceed the range of a 32-bit count.
#include "dsp/dspop/dspop.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Factors below 1 have no meaning (a factor of 0 would divide by zero, a negative one would
// index before the arrays); they throw "<operation>(): factor below 1".
inline void CheckFactor(const char *cpOperation, int32_t lFactor)
{
    if (lFactor < 1) throw std::range_error(std::string(cpOperation) + "(): factor below 1");
}

// Filling a destination from an empty source has nothing to read.
inline void CheckSource(const char *cpOperation, int32_t lDestCount, int32_t lSrcCount)
{
    if (lDestCount > 0 && lSrcCount <= 0)
        throw std::range_error(std::string(cpOperation) + "(): empty source");
}

// Sum of src[first] .. src[last - 1] in rising order, in the element type.
template <typename T> inline T SumRange(const T *pSrc, int64_t llFirst, int64_t llLast)
{
    T Sum = T(0);
    for (int64_t llIndex = llFirst; llIndex < llLast; llIndex++)
        Sum += pSrc[llIndex];
    return Sum;
}

// ⌊x + 0.5⌋ in the element type, capped at lLimit; x is never negative here.
template <typename T> inline int64_t RoundedPosition(T Position, int64_t llLimit)
{
    const T Rounded = std::floor(Position + T(0.5));
    // Compared before the conversion so that a float position near 2^31 cannot overflow.
    if (Rounded >= static_cast<T>(llLimit)) return llLimit;
    return static_cast<int64_t>(Rounded);
}

// dst[i] = src[i * M] for i < count / M; in place allowed (i * M >= i).
template <typename T>
inline void DecimateKernel(T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount)
{
    CheckFactor("clDSPOp::Decimate", lFactor);
    const int32_t lOutCount = lCount / lFactor;
    for (int32_t lIndex = 0; lIndex < lOutCount; lIndex++)
        pDest[lIndex] = pSrc[static_cast<int64_t>(lIndex) * lFactor];
}

// dst[i] = (sum of block i of M samples) / M; each block is read before dst[i] is written.
template <typename T>
inline void DecimateAverageKernel(T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount)
{
    CheckFactor("clDSPOp::DecimateAverage", lFactor);
    const int32_t lOutCount = lCount / lFactor;
    const T Divisor = static_cast<T>(lFactor);
    for (int32_t lIndex = 0; lIndex < lOutCount; lIndex++) {
        const int64_t llFirst = static_cast<int64_t>(lIndex) * lFactor;
        pDest[lIndex] = SumRange(pSrc, llFirst, llFirst + lFactor) / Divisor;
    }
}

// Zero insertion: src[i] at dst[i * L], +0.0 in the L - 1 places after it.
template <typename T>
inline void InterpolateKernel(T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount)
{
    CheckFactor("clDSPOp::Interpolate", lFactor);
    // In one pass, without a call per sample: the rate stages run this on every block.
    if (lFactor == 2) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            pDest[2 * static_cast<int64_t>(lIndex)] = pSrc[lIndex];
            pDest[2 * static_cast<int64_t>(lIndex) + 1] = T(0);
        }
        return;
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        T *pBlock = pDest + static_cast<int64_t>(lIndex) * lFactor;
        pBlock[0] = pSrc[lIndex];
        for (int32_t lStep = 1; lStep < lFactor; lStep++)
            pBlock[lStep] = T(0);
    }
}

// Sample repetition: dst[i * L] .. dst[i * L + L - 1] = src[i].
template <typename T>
inline void InterpolateHoldKernel(T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount)
{
    CheckFactor("clDSPOp::InterpolateHold", lFactor);
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        T *pBlock = pDest + static_cast<int64_t>(lIndex) * lFactor;
        const T Value = pSrc[lIndex];
        for (int32_t lStep = 0; lStep < lFactor; lStep++)
            pBlock[lStep] = Value;
    }
}

// Straight lines from src[i] towards src[i + 1]; the last line continues the slope of the
// last two samples beyond the end. A single sample has no slope: its line stays level.
template <typename T>
inline void InterpolateLinearKernel(T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount)
{
    CheckFactor("clDSPOp::InterpolateLinear", lFactor);
    const T Length = static_cast<T>(lFactor);
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T A = pSrc[lIndex];
        T B;
        if (lIndex + 1 < lCount)
            B = pSrc[lIndex + 1];
        else if (lIndex > 0)
            B = (A - pSrc[lIndex - 1]) + A;
        else
            B = A;
        T *pBlock = pDest + static_cast<int64_t>(lIndex) * lFactor;
        pBlock[0] = A;
        for (int32_t lStep = 1; lStep < lFactor; lStep++) {
            const T WeightA = static_cast<T>(lFactor - lStep) / Length;
            const T WeightB = static_cast<T>(lStep) / Length;
            pBlock[lStep] = WeightA * A + WeightB * B;
        }
    }
}

// dst[i] = src[⌊i * S / N + 0.5⌋], the position capped at S - 1.
template <typename T>
inline void ResizeNearestKernel(T *pDest, int32_t lDestCount, const T *pSrc, int32_t lSrcCount)
{
    CheckSource("clDSPOp::ResizeNearest", lDestCount, lSrcCount);
    if (lDestCount <= 0) return;
    const T Ratio = static_cast<T>(lSrcCount) / static_cast<T>(lDestCount);
    const int64_t llLast = lSrcCount - 1;
    for (int32_t lIndex = 0; lIndex < lDestCount; lIndex++)
        pDest[lIndex] = pSrc[RoundedPosition(static_cast<T>(lIndex) * Ratio, llLast)];
}

// Any length to any length with r = S / N:
// - equal lengths: the object's Copy;
// - lengthening: output k lies at source position x = k * r and is the straight line
//   between src[⌊x⌋] and the next sample (the last sample held beyond the end), weighted by
//   the fraction of x;
// - shortening: output k is the mean of the source window [⌊k r + 0.5⌋, ⌊(k + 1) r + 0.5⌋),
//   consecutive windows sharing their bounds; the last window ends at S, so every source
//   sample takes part in exactly one window.
template <typename T>
inline void ResizeLinearKernel(clDSPOp &Op, T *pDest, int32_t lDestCount, const T *pSrc,
                               int32_t lSrcCount)
{
    if (lDestCount == lSrcCount) {
        Op.Copy(pDest, pSrc, lDestCount);
        return;
    }
    CheckSource("clDSPOp::ResizeLinear", lDestCount, lSrcCount);
    if (lDestCount <= 0) return;
    const T Ratio = static_cast<T>(lSrcCount) / static_cast<T>(lDestCount);
    const int64_t llLast = lSrcCount - 1;
    if (lDestCount > lSrcCount) {
        for (int32_t lIndex = 0; lIndex < lDestCount; lIndex++) {
            const T Position = static_cast<T>(lIndex) * Ratio;
            const T Whole = std::floor(Position);
            const int64_t llLeft = static_cast<int64_t>(Whole);
            const T Fraction = Position - Whole;
            // On a source sample, or past the last one, the sample itself.
            if (llLeft >= llLast || Fraction == T(0)) {
                pDest[lIndex] = pSrc[llLeft < llLast ? llLeft : llLast];
                continue;
            }
            const T Left = pSrc[llLeft];
            pDest[lIndex] = Left + (pSrc[llLeft + 1] - Left) * Fraction;
        }
        return;
    }
    for (int32_t lIndex = 0; lIndex < lDestCount; lIndex++) {
        const int64_t llFirst = RoundedPosition(static_cast<T>(lIndex) * Ratio, llLast);
        const int64_t llEnd = (lIndex + 1 == lDestCount)
                                  ? lSrcCount
                                  : RoundedPosition(static_cast<T>(lIndex + 1) * Ratio, lSrcCount);
        if (llEnd - llFirst < 1)
            pDest[lIndex] = pSrc[llFirst];
        else
            pDest[lIndex] = SumRange(pSrc, llFirst, llEnd) / static_cast<T>(llEnd - llFirst);
    }
}

} // namespace

void clDSPOp::Decimate(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    DecimateKernel(dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::Decimate(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    DecimateKernel(fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::DecimateAverage(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    DecimateAverageKernel(dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::DecimateAverage(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    DecimateAverageKernel(fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::Interpolate(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    InterpolateKernel(dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::Interpolate(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    InterpolateKernel(fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateLinear(double *dpDest, const double *dpSrc, int32_t lFactor,
                                int32_t lCount)
{
    InterpolateLinearKernel(dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateLinear(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    InterpolateLinearKernel(fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateHold(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    InterpolateHoldKernel(dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateHold(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    InterpolateHoldKernel(fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::ResizeNearest(double *dpDest, int32_t lDestCount, const double *dpSrc,
                            int32_t lSrcCount)
{
    ResizeNearestKernel(dpDest, lDestCount, dpSrc, lSrcCount);
}

void clDSPOp::ResizeNearest(float *fpDest, int32_t lDestCount, const float *fpSrc,
                            int32_t lSrcCount)
{
    ResizeNearestKernel(fpDest, lDestCount, fpSrc, lSrcCount);
}

void clDSPOp::ResizeLinear(double *dpDest, int32_t lDestCount, const double *dpSrc,
                           int32_t lSrcCount)
{
    ResizeLinearKernel(*this, dpDest, lDestCount, dpSrc, lSrcCount);
}

void clDSPOp::ResizeLinear(float *fpDest, int32_t lDestCount, const float *fpSrc, int32_t lSrcCount)
{
    ResizeLinearKernel(*this, fpDest, lDestCount, fpSrc, lSrcCount);
}
