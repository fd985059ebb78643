// Multiply-accumulate, affine maps and dot products.
//
// Every element-wise loop computes element i from the input elements of index i alone, in
// the precision of the element type, so a result array may be the very same array as an
// operand. The loops carry no `restrict`; the compiler vectorises them and checks at run
// time that the vector form gives the in-order result.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/vectorbuild.h"

#include <cstdint>

namespace {

// dst[i] = dst[i] + src[i] * gain.
template <typename T> inline void Accumulate(T *pDest, const T *pSrc, T Gain, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = pDest[lIndex] + pSrc[lIndex] * Gain;
    });
}

// dst[i] = src[i] * gain + offset: the product first, then the sum.
template <typename T> inline void Affine(T *pDest, const T *pSrc, T Gain, T Offset, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = pSrc[lIndex] * Gain + Offset;
    });
}

template <typename T> inline void AffineInPlace(T *pVect, T Gain, T Offset, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pVect[lIndex] = pVect[lIndex] * Gain + Offset;
    });
}

// dst[i] = dst[i] + a[i] * b[i] with the plain complex product
// (ar br - ai bi, ar bi + ai br).
template <typename C>
inline void AccumulateComplex(C *pDest, const C *pA, const C *pB, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            const C A = pA[lIndex];
            const C B = pB[lIndex];
            const C Sum = pDest[lIndex];
            pDest[lIndex] =
                C{Sum.re + (A.re * B.re - A.im * B.im), Sum.im + (A.re * B.im + A.im * B.re)};
        }
    });
}

// dst[i] = (dst[i] + src[i]) * gain: the sum is rounded before it is scaled.
template <typename T> inline void SumScale(T *pDest, const T *pSrc, T Gain, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = (pDest[lIndex] + pSrc[lIndex]) * Gain;
    });
}

// dst[i] = (src[i] + offset) * gain.
template <typename T>
inline void OffsetScale(T *pDest, const T *pSrc, T Offset, T Gain, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = (pSrc[lIndex] + Offset) * Gain;
    });
}

template <typename T> inline void OffsetScaleInPlace(T *pVect, T Offset, T Gain, int32_t lCount)
{
    dsp_run_fused([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pVect[lIndex] = (pVect[lIndex] + Offset) * Gain;
    });
}

// The dot products keep their running sums in the element type, in 128 bytes of partial
// sums (kLanes = 16 doubles or 32 floats), each starting at +0.0:
// 1. over the whole blocks of kLanes products, in rising order, product i goes to partial
//    sum i mod kLanes;
// 2. then for h = kLanes / 2, kLanes / 4, ..., 1: the partial sums are folded to h
//    (sum[j] += sum[j + h] for j < h) and, when at least h products remain, the next h
//    products are added to sum[0] .. sum[h - 1];
// 3. sum[0] is the result.
// The grouping depends only on the count, never on the arrays' alignment, so equal data
// give equal sums. Every step works on a fixed number of lanes; the lane loops are unrolled
// outright so that the partial sums live in vector registers for the whole call.
template <typename T, int32_t kHalf, typename Product>
inline void FoldAndTake(T *pSum, int32_t &lIndex, int32_t lCount, const Product &Prod)
{
#pragma GCC unroll 16
    for (int32_t lLane = 0; lLane < kHalf; lLane++)
        pSum[lLane] += pSum[lLane + kHalf];
    if (lCount - lIndex >= kHalf) {
#pragma GCC unroll 16
        for (int32_t lLane = 0; lLane < kHalf; lLane++)
            pSum[lLane] += Prod(lIndex + lLane);
        lIndex += kHalf;
    }
    if constexpr (kHalf > 1) FoldAndTake<T, kHalf / 2>(pSum, lIndex, lCount, Prod);
}

// With bReverse the second array is read backwards: product i is a[i] * b[count - 1 - i].
template <typename T, bool bReverse>
inline T DotProductLoop(const T *pA, const T *pB, int32_t lCount)
{
    constexpr int32_t kLanes = 128 / static_cast<int32_t>(sizeof(T));
    if (lCount <= 0) return T(0);
    // b[count - 1 - i] is pLast[-i].
    const T *pLast = bReverse ? pB + (lCount - 1) : pB;
    const auto Prod = [pA, pLast](int32_t lIndex) {
        return pA[lIndex] * pLast[bReverse ? -lIndex : lIndex];
    };
    T aSum[kLanes];
#pragma GCC unroll 32
    for (int32_t lLane = 0; lLane < kLanes; lLane++)
        aSum[lLane] = T(0);
    int32_t lIndex = 0;
    for (; lCount - lIndex >= kLanes; lIndex += kLanes) {
#pragma GCC unroll 32
        for (int32_t lLane = 0; lLane < kLanes; lLane++)
            aSum[lLane] += Prod(lIndex + lLane);
    }
    FoldAndTake<T, kLanes / 2>(aSum, lIndex, lCount, Prod);
    return aSum[0];
}

// The dot product in the widest build; with fused multiply-add each partial sum takes its
// products unrounded, the grouping unchanged.
template <typename T, bool bReverse>
inline T DotProductKernel(const T *pA, const T *pB, int32_t lCount)
{
    T Result = T(0);
    dsp_run_fused([&] { Result = DotProductLoop<T, bReverse>(pA, pB, lCount); });
    return Result;
}

} // namespace

void clDSPOp::MulAdd(double *dpDest, const double *dpSrc, double dGain, int32_t lCount)
{
    Accumulate(dpDest, dpSrc, dGain, lCount);
}

void clDSPOp::MulAdd(float *fpDest, const float *fpSrc, float fGain, int32_t lCount)
{
    Accumulate(fpDest, fpSrc, fGain, lCount);
}

void clDSPOp::MulAdd(double *dpDest, const double *dpSrc, double dGain, double dOffset,
                     int32_t lCount)
{
    Affine(dpDest, dpSrc, dGain, dOffset, lCount);
}

void clDSPOp::MulAdd(float *fpDest, const float *fpSrc, float fGain, float fOffset, int32_t lCount)
{
    Affine(fpDest, fpSrc, fGain, fOffset, lCount);
}

void clDSPOp::MulAdd(double *dpVect, double dGain, double dOffset, int32_t lCount)
{
    AffineInPlace(dpVect, dGain, dOffset, lCount);
}

void clDSPOp::MulAdd(float *fpVect, float fGain, float fOffset, int32_t lCount)
{
    AffineInPlace(fpVect, fGain, fOffset, lCount);
}

void clDSPOp::MulAddComplex(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                            const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    AccumulateComplex(cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::MulAddComplex(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                            const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    AccumulateComplex(cfpDest, cfpSrc1, cfpSrc2, lCount);
}

double clDSPOp::DotProduct(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    return DotProductKernel<double, false>(dpSrc1, dpSrc2, lCount);
}

float clDSPOp::DotProduct(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    return DotProductKernel<float, false>(fpSrc1, fpSrc2, lCount);
}

double clDSPOp::DotProductReverse(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    return DotProductKernel<double, true>(dpSrc1, dpSrc2, lCount);
}

float clDSPOp::DotProductReverse(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    return DotProductKernel<float, true>(fpSrc1, fpSrc2, lCount);
}

void clDSPOp::AddMul(double *dpDest, const double *dpSrc, double dGain, int32_t lCount)
{
    SumScale(dpDest, dpSrc, dGain, lCount);
}

void clDSPOp::AddMul(float *fpDest, const float *fpSrc, float fGain, int32_t lCount)
{
    SumScale(fpDest, fpSrc, fGain, lCount);
}

void clDSPOp::AddMul(double *dpDest, const double *dpSrc, double dOffset, double dGain,
                     int32_t lCount)
{
    OffsetScale(dpDest, dpSrc, dOffset, dGain, lCount);
}

void clDSPOp::AddMul(float *fpDest, const float *fpSrc, float fOffset, float fGain, int32_t lCount)
{
    OffsetScale(fpDest, fpSrc, fOffset, fGain, lCount);
}

void clDSPOp::AddMul(double *dpVect, double dOffset, double dGain, int32_t lCount)
{
    OffsetScaleInPlace(dpVect, dOffset, dGain, lCount);
}

void clDSPOp::AddMul(float *fpVect, float fOffset, float fGain, int32_t lCount)
{
    OffsetScaleInPlace(fpVect, fOffset, fGain, lCount);
}

// The same operation as DotProduct, with identical results.
double clDSPOp::InnerProduct(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    return DotProductKernel<double, false>(dpSrc1, dpSrc2, lCount);
}

float clDSPOp::InnerProduct(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    return DotProductKernel<float, false>(fpSrc1, fpSrc2, lCount);
}
