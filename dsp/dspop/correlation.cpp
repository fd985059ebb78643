// Direct (time-domain) convolution and correlation of real vectors of equal length.
//
// Every sum is kept in the element type, over kLanes partial sums whose grouping depends
// only on the number of terms, so equal data give equal sums. Divisions by a count use the
// count converted to the element type. Destinations of the vector forms must not overlap
// their inputs: each output reads the whole of them.
#include "dsp/dspop/dspop.h"

#include <cmath>

namespace {

constexpr int32_t kLanes = 8;

// Sum of Term(i) for i = 0 .. count - 1: term i goes to partial sum i mod kLanes, and the
// partial sums are added pairwise at the end. A count <= 0 gives +0.
template <typename T, typename Fn> inline T SumOf(int32_t lCount, const Fn &Term)
{
    T aSum[kLanes];
    for (int32_t lLane = 0; lLane < kLanes; lLane++)
        aSum[lLane] = T(0);
    int32_t lIndex = 0;
    for (; lCount - lIndex >= kLanes; lIndex += kLanes) {
#pragma GCC unroll 8
        for (int32_t lLane = 0; lLane < kLanes; lLane++)
            aSum[lLane] += Term(lIndex + lLane);
    }
    for (int32_t lLane = 0; lIndex < lCount; lIndex++, lLane++)
        aSum[lLane] += Term(lIndex);
    for (int32_t lHalf = kLanes / 2; lHalf >= 1; lHalf /= 2) {
        for (int32_t lLane = 0; lLane < lHalf; lLane++)
            aSum[lLane] += aSum[lLane + lHalf];
    }
    return aSum[0];
}

// The full-overlap point of the linear convolution: sum of x[i] y[count - 1 - i].
template <typename T> inline T ConvolvePoint(const T *pX, const T *pY, int32_t lCount)
{
    const T *pYLast = pY + (lCount > 0 ? lCount - 1 : 0);
    return SumOf<T>(lCount, [pX, pYLast](int32_t i) { return pX[i] * pYLast[-i]; });
}

// The first count points of the linear convolution of x and y, both taken as zero outside
// 0 .. count - 1: dst[i] = sum over j = 0 .. i of x[j] y[i - j]. This is x filtered by y
// from rest; its last point dst[count - 1] is the full-overlap point ConvolvePoint gives.
template <typename T> inline void ConvolveVector(T *pDest, const T *pX, const T *pY, int32_t lCount)
{
    for (int32_t lOut = 0; lOut < lCount; lOut++)
        pDest[lOut] = ConvolvePoint(pX, pY, lOut + 1);
}

// dst[k] = (sum over j of x[j] y[(j + k) mod count]) / count for every lag k; the index of
// y wraps in two runs instead of a modulo per term.
template <typename T>
inline void CircularCorrelation(T *pDest, const T *pX, const T *pY, int32_t lCount)
{
    const T Count = static_cast<T>(lCount);
    for (int32_t lLag = 0; lLag < lCount; lLag++) {
        const int32_t lHead = lCount - lLag;
        const T Head = SumOf<T>(lHead, [pX, pY, lLag](int32_t j) { return pX[j] * pY[j + lLag]; });
        const T *pXTail = pX + lHead;
        const T Tail = SumOf<T>(lLag, [pXTail, pY](int32_t j) { return pXTail[j] * pY[j]; });
        pDest[lLag] = (Head + Tail) / Count;
    }
}

// (sum of x[i] y[i]) / count, the division made for every count: 0 gives NaN, a negative
// count -0.
template <typename T> inline T LagZeroCorrelation(const T *pX, const T *pY, int32_t lCount)
{
    return SumOf<T>(lCount, [pX, pY](int32_t i) { return pX[i] * pY[i]; }) / static_cast<T>(lCount);
}

// The coefficient about zero (no centring): (Sxy w) / (w sqrt(Sxx Syy)) with w = 1 / count.
// An empty count or a vector of zero energy gives NaN.
template <typename T> inline T Coefficient(const T *pX, const T *pY, int32_t lCount)
{
    const T Sxy = SumOf<T>(lCount, [pX, pY](int32_t i) { return pX[i] * pY[i]; });
    const T Sxx = SumOf<T>(lCount, [pX](int32_t i) { return pX[i] * pX[i]; });
    const T Syy = SumOf<T>(lCount, [pY](int32_t i) { return pY[i] * pY[i]; });
    const T Weight = T(1) / static_cast<T>(lCount);
    return (Sxy * Weight) / (Weight * std::sqrt(Sxx * Syy));
}

// The coefficient of x[0 .. n - lag - 1] against y[lag .. n - 1]. A lag of n or more leaves
// no overlap, reads nothing and gives NaN.
template <typename T>
inline T LagCoefficient(const T *pX, const T *pY, int32_t lLag, int32_t lLength)
{
    const int32_t lOverlap = lLength - lLag;
    return Coefficient(pX, lOverlap > 0 ? pY + lLag : pY, lOverlap);
}

template <typename T>
inline void LagCoefficients(T *pDest, const T *pX, const T *pY, int32_t lLength,
                            const int32_t *lpLags, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = LagCoefficient(pX, pY, lpLags[lIndex], lLength);
}

} // namespace

void clDSPOp::Convolve(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    ConvolveVector(dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Convolve(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    ConvolveVector(fpDest, fpSrc1, fpSrc2, lCount);
}

double clDSPOp::Convolve(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    return ConvolvePoint(dpSrc1, dpSrc2, lCount);
}

float clDSPOp::Convolve(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    return ConvolvePoint(fpSrc1, fpSrc2, lCount);
}

void clDSPOp::CrossCorr(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    CircularCorrelation(dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::CrossCorr(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    CircularCorrelation(fpDest, fpSrc1, fpSrc2, lCount);
}

double clDSPOp::CrossCorr(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    return LagZeroCorrelation(dpSrc1, dpSrc2, lCount);
}

float clDSPOp::CrossCorr(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    return LagZeroCorrelation(fpSrc1, fpSrc2, lCount);
}

void clDSPOp::AutoCorr(double *dpDest, const double *dpSrc, int32_t lCount)
{
    CircularCorrelation(dpDest, dpSrc, dpSrc, lCount);
}

void clDSPOp::AutoCorr(float *fpDest, const float *fpSrc, int32_t lCount)
{
    CircularCorrelation(fpDest, fpSrc, fpSrc, lCount);
}

double clDSPOp::AutoCorr(const double *dpSrc, int32_t lCount)
{
    return LagZeroCorrelation(dpSrc, dpSrc, lCount);
}

float clDSPOp::AutoCorr(const float *fpSrc, int32_t lCount)
{
    return LagZeroCorrelation(fpSrc, fpSrc, lCount);
}

double clDSPOp::CorrCoef(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    return Coefficient(dpSrc1, dpSrc2, lCount);
}

float clDSPOp::CorrCoef(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    return Coefficient(fpSrc1, fpSrc2, lCount);
}

void clDSPOp::CorrCoefLag(double *dpDest, const double *dpSrc1, const double *dpSrc2,
                          int32_t lLength, const int32_t *lpLags, int32_t lCount)
{
    LagCoefficients(dpDest, dpSrc1, dpSrc2, lLength, lpLags, lCount);
}

void clDSPOp::CorrCoefLag(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lLength,
                          const int32_t *lpLags, int32_t lCount)
{
    LagCoefficients(fpDest, fpSrc1, fpSrc2, lLength, lpLags, lCount);
}

double clDSPOp::CorrCoefLag(const double *dpSrc1, const double *dpSrc2, int32_t lLag,
                            int32_t lLength)
{
    const int32_t lOverlap = lLength - lLag;
    return CorrCoef(dpSrc1, lOverlap > 0 ? dpSrc2 + lLag : dpSrc2, lOverlap);
}

float clDSPOp::CorrCoefLag(const float *fpSrc1, const float *fpSrc2, int32_t lLag, int32_t lLength)
{
    const int32_t lOverlap = lLength - lLag;
    return CorrCoef(fpSrc1, lOverlap > 0 ? fpSrc2 + lLag : fpSrc2, lOverlap);
}
