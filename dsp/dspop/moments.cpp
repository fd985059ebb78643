// Sums, moments and levels: Sum, Mean, Product, Energy, RMS, Variance, StdDev,
// Standardize, Integrate and AlternatingSum. Every operation computes in its element type
// (float stays float throughout) and keeps no state between calls.
#include "dsp/dspop/dspop.h"

#include <cmath>

namespace {

// Σ Term(x[i]) over four interleaved partial sums, added together at the end, so that the
// loop vectorises; the last bits may differ from a strictly sequential sum. 0 for n <= 0.
template <typename T, typename TermFn> T PartialSums(const T *pSrc, int32_t lCount, TermFn Term)
{
    T Sum0 = 0;
    T Sum1 = 0;
    T Sum2 = 0;
    T Sum3 = 0;
    int32_t lIndex = 0;
    for (; lCount - lIndex >= 4; lIndex += 4) {
        Sum0 += Term(pSrc[lIndex]);
        Sum1 += Term(pSrc[lIndex + 1]);
        Sum2 += Term(pSrc[lIndex + 2]);
        Sum3 += Term(pSrc[lIndex + 3]);
    }
    for (; lIndex < lCount; lIndex++)
        Sum0 += Term(pSrc[lIndex]);
    return (Sum0 + Sum1) + (Sum2 + Sum3);
}

template <typename T> T SumOf(const T *pSrc, int32_t lCount)
{
    return PartialSums(pSrc, lCount, [](T Value) { return Value; });
}

template <typename T> T EnergyOf(const T *pSrc, int32_t lCount)
{
    return PartialSums(pSrc, lCount, [](T Value) { return Value * Value; });
}

// One sum, then one division by the count (NaN for an empty vector).
template <typename T> T MeanOf(const T *pSrc, int32_t lCount)
{
    return SumOf(pSrc, lCount) / static_cast<T>(lCount);
}

template <typename T> T ProductOf(const T *pSrc, int32_t lCount)
{
    T Product = 1;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        Product *= pSrc[lIndex];
    return Product;
}

// √(Σ x² / n). An empty block has no level: 0, not the quotient 0 / 0.
template <typename T> T RMSOf(const T *pSrc, int32_t lCount)
{
    if (lCount <= 0) return 0;
    return std::sqrt(EnergyOf(pSrc, lCount) / static_cast<T>(lCount));
}

// Population variance (divided by n) in two passes: the mean, then the squared deviations
// from it. n <= 0 gives 0 / n for both (NaN for n = 0).
template <typename T> T VarianceOf(T *pMean, const T *pSrc, int32_t lCount)
{
    const T Mean = MeanOf(pSrc, lCount);
    const T SquaredDeviations = PartialSums(pSrc, lCount, [Mean](T Value) {
        const T Deviation = Value - Mean;
        return Deviation * Deviation;
    });
    *pMean = Mean;
    return SquaredDeviations / static_cast<T>(lCount);
}

template <typename T> T VarianceTo(T *pVariance, T *pMean, const T *pSrc, int32_t lCount)
{
    T Mean;
    const T Variance = VarianceOf(&Mean, pSrc, lCount);
    if (pVariance != nullptr) *pVariance = Variance;
    if (pMean != nullptr) *pMean = Mean;
    return Variance;
}

template <typename T> void StdDevOf(T *pStdDev, T *pMean, const T *pSrc, int32_t lCount)
{
    T Mean;
    const T Variance = VarianceOf(&Mean, pSrc, lCount);
    *pStdDev = std::sqrt(Variance);
    *pMean = Mean;
}

// (x - mean) / sd element by element, one division each; pDest may be pSrc. The moments
// come from the object's StdDev. A constant source (sd = 0) gives NaN throughout.
template <typename T> void StandardizeOf(clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount)
{
    T StdDev;
    T Mean;
    Op.StdDev(&StdDev, &Mean, pSrc, lCount);
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = (pSrc[lIndex] - Mean) / StdDev;
}

// Running sum with weight one half, in index order, from zero at every call; pDest may be
// pSrc.
template <typename T> void IntegrateOf(T *pDest, const T *pSrc, int32_t lCount)
{
    T Sum = 0;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        Sum = T(0.5) * pSrc[lIndex] + Sum;
        pDest[lIndex] = Sum;
    }
}

// x[0] - x[1] + x[2] - ..., in index order.
template <typename T> T AlternatingSumOf(const T *pSrc, int32_t lCount)
{
    T Sum = 0;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        if (lIndex % 2 == 0)
            Sum = Sum + pSrc[lIndex];
        else
            Sum = Sum - pSrc[lIndex];
    }
    return Sum;
}

} // namespace

double clDSPOp::Mean(const double *dpSrc, int32_t lCount)
{
    return MeanOf(dpSrc, lCount);
}

float clDSPOp::Mean(const float *fpSrc, int32_t lCount)
{
    return MeanOf(fpSrc, lCount);
}

void clDSPOp::Standardize(double *dpDest, const double *dpSrc, int32_t lCount)
{
    StandardizeOf(*this, dpDest, dpSrc, lCount);
}

void clDSPOp::Standardize(float *fpDest, const float *fpSrc, int32_t lCount)
{
    StandardizeOf(*this, fpDest, fpSrc, lCount);
}

void clDSPOp::Standardize(double *dpVect, int32_t lCount)
{
    StandardizeOf(*this, dpVect, dpVect, lCount);
}

void clDSPOp::Standardize(float *fpVect, int32_t lCount)
{
    StandardizeOf(*this, fpVect, fpVect, lCount);
}

double clDSPOp::Product(const double *dpSrc, int32_t lCount)
{
    return ProductOf(dpSrc, lCount);
}

float clDSPOp::Product(const float *fpSrc, int32_t lCount)
{
    return ProductOf(fpSrc, lCount);
}

void clDSPOp::StdDev(double *dpStdDev, double *dpMean, const double *dpSrc, int32_t lCount)
{
    StdDevOf(dpStdDev, dpMean, dpSrc, lCount);
}

void clDSPOp::StdDev(float *fpStdDev, float *fpMean, const float *fpSrc, int32_t lCount)
{
    StdDevOf(fpStdDev, fpMean, fpSrc, lCount);
}

double clDSPOp::Sum(const double *dpSrc, int32_t lCount)
{
    return SumOf(dpSrc, lCount);
}

float clDSPOp::Sum(const float *fpSrc, int32_t lCount)
{
    return SumOf(fpSrc, lCount);
}

void clDSPOp::Integrate(double *dpDest, const double *dpSrc, int32_t lCount)
{
    IntegrateOf(dpDest, dpSrc, lCount);
}

void clDSPOp::Integrate(float *fpDest, const float *fpSrc, int32_t lCount)
{
    IntegrateOf(fpDest, fpSrc, lCount);
}

double clDSPOp::AlternatingSum(const double *dpSrc, int32_t lCount)
{
    return AlternatingSumOf(dpSrc, lCount);
}

float clDSPOp::AlternatingSum(const float *fpSrc, int32_t lCount)
{
    return AlternatingSumOf(fpSrc, lCount);
}

double clDSPOp::Energy(const double *dpSrc, int32_t lCount)
{
    return EnergyOf(dpSrc, lCount);
}

float clDSPOp::Energy(const float *fpSrc, int32_t lCount)
{
    return EnergyOf(fpSrc, lCount);
}

double clDSPOp::RMS(const double *dpSrc, int32_t lCount)
{
    return RMSOf(dpSrc, lCount);
}

float clDSPOp::RMS(const float *fpSrc, int32_t lCount)
{
    return RMSOf(fpSrc, lCount);
}

double clDSPOp::Variance(double *dpVariance, double *dpMean, const double *dpSrc, int32_t lCount)
{
    return VarianceTo(dpVariance, dpMean, dpSrc, lCount);
}

float clDSPOp::Variance(float *fpVariance, float *fpMean, const float *fpSrc, int32_t lCount)
{
    return VarianceTo(fpVariance, fpMean, fpSrc, lCount);
}
