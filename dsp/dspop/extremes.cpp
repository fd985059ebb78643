// Extremes, ordering and normalisation: MinMax (with the SSE form in force), the non-zero
// and peak scans, Median, Reverse, Normalize, Sort, TruncateZeros and PeakLevel.
#include "dsp/dspop/dspop.h"

#include "foundation/alloc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include <emmintrin.h>

namespace {

constexpr size_t kTempAlign = 64;

// The level of silence, and of a vector with no number in it, in dB. It lies below the
// level of the smallest non-zero magnitude of either type.
constexpr double kLevelFloor = -386.0;

// Below or at this magnitude an element counts as zero: the machine epsilon of the type.
template <typename T> constexpr T ZeroThreshold()
{
    return std::numeric_limits<T>::epsilon();
}

// Start values of MinMax: what an empty (or all-NaN) vector reports.
template <typename T> constexpr T LargestFinite()
{
    return std::numeric_limits<T>::max();
}

// Index order with "an equal element replaces" decides only the sign of a zero extreme:
// the last zero of the vector wins. A pass that took its extremes in another order calls
// this to settle it; Extreme is the value found, and is left alone unless it is a zero.
template <typename T> T LastZeroIfZero(T Extreme, const T *pSrc, int32_t lCount)
{
    if (Extreme != T(0)) return Extreme;
    for (int32_t lIndex = lCount - 1; lIndex >= 0; lIndex--) {
        if (pSrc[lIndex] == T(0)) return pSrc[lIndex];
    }
    return Extreme;
}

// Portable MinMax: one pass in index order. An element replaces the minimum when it is
// not greater (so among +0.0 and -0.0 the later one wins) and the maximum when it is not
// smaller; a NaN compares false both ways and is passed over.
template <typename T> void MinMaxScalar(T *pMin, T *pMax, const T *pSrc, int32_t lCount)
{
    T Min = LargestFinite<T>();
    T Max = -LargestFinite<T>();
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Value = pSrc[lIndex];
        if (Value <= Min) Min = Value;
        if (Value >= Max) Max = Value;
    }
    *pMin = Min;
    *pMax = Max;
}

// The SSE minimum and maximum of one element type. min(x, m) and max(x, m) answer their
// second operand when either is NaN, so with the running extreme second a NaN element
// leaves it as it was.
template <typename T> struct SSELanes;

template <> struct SSELanes<double> {
    using Vector = __m128d;
    static constexpr int32_t kWidth = 2;
    static Vector Load(const double *dpSrc) { return _mm_loadu_pd(dpSrc); }
    static Vector Splat(double dValue) { return _mm_set1_pd(dValue); }
    static Vector Min(Vector X, Vector M) { return _mm_min_pd(X, M); }
    static Vector Max(Vector X, Vector M) { return _mm_max_pd(X, M); }
    static void Store(double *dpDest, Vector V) { _mm_storeu_pd(dpDest, V); }
    static double Min(double dX, double dM)
    {
        return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(dX), _mm_set_sd(dM)));
    }
    static double Max(double dX, double dM)
    {
        return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(dX), _mm_set_sd(dM)));
    }
};

template <> struct SSELanes<float> {
    using Vector = __m128;
    static constexpr int32_t kWidth = 4;
    static Vector Load(const float *fpSrc) { return _mm_loadu_ps(fpSrc); }
    static Vector Splat(float fValue) { return _mm_set1_ps(fValue); }
    static Vector Min(Vector X, Vector M) { return _mm_min_ps(X, M); }
    static Vector Max(Vector X, Vector M) { return _mm_max_ps(X, M); }
    static void Store(float *fpDest, Vector V) { _mm_storeu_ps(fpDest, V); }
    static float Min(float fX, float fM)
    {
        return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(fX), _mm_set_ss(fM)));
    }
    static float Max(float fX, float fM)
    {
        return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(fX), _mm_set_ss(fM)));
    }
};

// SSE MinMax: two vector accumulators per extreme, then the lanes and the remainder in
// scalar steps. The result equals MinMaxScalar's bit for bit: the values agree because a
// minimum does not depend on the order it is taken in, and the sign of a zero extreme is
// settled afterwards by LastZeroIfZero.
template <typename T> void MinMaxSSE(T *pMin, T *pMax, const T *pSrc, int32_t lCount)
{
    using Lanes = SSELanes<T>;
    constexpr int32_t kWidth = Lanes::kWidth;
    typename Lanes::Vector MinA = Lanes::Splat(LargestFinite<T>());
    typename Lanes::Vector MaxA = Lanes::Splat(-LargestFinite<T>());
    typename Lanes::Vector MinB = MinA;
    typename Lanes::Vector MaxB = MaxA;
    int32_t lIndex = 0;
    for (; lCount - lIndex >= 2 * kWidth; lIndex += 2 * kWidth) {
        const typename Lanes::Vector X = Lanes::Load(pSrc + lIndex);
        const typename Lanes::Vector Y = Lanes::Load(pSrc + lIndex + kWidth);
        MinA = Lanes::Min(X, MinA);
        MaxA = Lanes::Max(X, MaxA);
        MinB = Lanes::Min(Y, MinB);
        MaxB = Lanes::Max(Y, MaxB);
    }
    T MinLanes[kWidth];
    T MaxLanes[kWidth];
    Lanes::Store(MinLanes, Lanes::Min(MinA, MinB));
    Lanes::Store(MaxLanes, Lanes::Max(MaxA, MaxB));
    T Min = MinLanes[0];
    T Max = MaxLanes[0];
    for (int32_t lLane = 1; lLane < kWidth; lLane++) {
        Min = Lanes::Min(MinLanes[lLane], Min);
        Max = Lanes::Max(MaxLanes[lLane], Max);
    }
    for (; lIndex < lCount; lIndex++) {
        Min = Lanes::Min(pSrc[lIndex], Min);
        Max = Lanes::Max(pSrc[lIndex], Max);
    }
    *pMin = LastZeroIfZero(Min, pSrc, lCount);
    *pMax = LastZeroIfZero(Max, pSrc, lCount);
}

template <typename T> bool IsNonZero(T Value)
{
    return std::abs(Value) > ZeroThreshold<T>();
}

template <typename T> int32_t FirstNonZeroOf(const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        if (IsNonZero(pSrc[lIndex])) return lIndex;
    }
    return -1;
}

template <typename T> int32_t LastNonZeroOf(const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = lCount - 1; lIndex >= 0; lIndex--) {
        if (IsNonZero(pSrc[lIndex])) return lIndex;
    }
    return -1;
}

// The first index of the largest magnitude; 0 when every magnitude is 0 or NaN.
template <typename T> int32_t PeakIndexOf(const T *pSrc, int32_t lCount)
{
    T Peak = 0;
    int32_t lPeakIndex = 0;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Magnitude = std::abs(pSrc[lIndex]);
        if (Magnitude > Peak) {
            Peak = Magnitude;
            lPeakIndex = lIndex;
        }
    }
    return lPeakIndex;
}

// Three-way comparators for qsort: ascending, +0.0 equal to -0.0, and every NaN after
// every number and equal to every other NaN, so that the order is a total one and where
// NaNs land does not depend on the sort's steps.
int dsp_compare_int(const void *vpA, const void *vpB)
{
    const int32_t lA = *static_cast<const int32_t *>(vpA);
    const int32_t lB = *static_cast<const int32_t *>(vpB);
    return (lA > lB) - (lA < lB);
}

template <typename T> int CompareNaNLast(const void *vpA, const void *vpB)
{
    const T A = *static_cast<const T *>(vpA);
    const T B = *static_cast<const T *>(vpB);
    const bool bNaNA = std::isnan(A);
    const bool bNaNB = std::isnan(B);
    if (bNaNA || bNaNB) return static_cast<int>(bNaNA) - static_cast<int>(bNaNB);
    return (A > B) - (A < B);
}

int dsp_compare_double(const void *vpA, const void *vpB)
{
    return CompareNaNLast<double>(vpA, vpB);
}

int dsp_compare_float(const void *vpA, const void *vpB)
{
    return CompareNaNLast<float>(vpA, vpB);
}

template <typename T>
void SortWith(T *pVect, int32_t lCount, int (*pCompare)(const void *, const void *))
{
    if (lCount <= 1) return;
    std::qsort(pVect, static_cast<size_t>(lCount), sizeof(T), pCompare);
}

// The median of a sorted copy; the input is left as it is. The copy is an aligned
// temporary that is not locked in memory and is freed on every way out.
template <typename T> T MedianOf(clDSPOp &Op, const T *pSrc, int32_t lCount)
{
    if (lCount == 0) return 0;
    clAlignedAlloc Temp;
    if (lCount < 0) {
        // The allocator refuses a negative size; nothing is sorted.
        Temp.SetSize(lCount, kTempAlign);
        return 0;
    }
    // Sized in 64 bits, so that a byte size beyond 2^31 - 1 is refused, not wrapped.
    const size_t uBytes = static_cast<size_t>(lCount) * sizeof(T);
    T *pSorted = static_cast<T *>(Temp.SetSize(uBytes, kTempAlign));
    std::memcpy(pSorted, pSrc, uBytes);
    Op.Sort(pSorted, lCount);
    if (lCount % 2 != 0) return pSorted[(lCount - 1) / 2];
    return (pSorted[lCount / 2 - 1] + pSorted[lCount / 2]) * T(0.5);
}

// What an element becomes when the vector is reversed: itself for real elements, its
// conjugate (imaginary sign bit flipped, so 0.0 and -0.0 trade places) for complex ones.
template <typename T> T Mirrored(T Value)
{
    return Value;
}

clDSPComplexD Mirrored(clDSPComplexD cdValue)
{
    return {cdValue.re, -cdValue.im};
}

clDSPComplexF Mirrored(clDSPComplexF cfValue)
{
    return {cfValue.re, -cfValue.im};
}

// pDest and pSrc must not overlap.
template <typename T> void ReverseCopy(T *pDest, const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = Mirrored(pSrc[lCount - 1 - lIndex]);
}

// Gives what ReverseCopy would, in place; the middle element of an odd count is mirrored
// where it stands.
template <typename T> void ReverseInPlace(T *pVect, int32_t lCount)
{
    if (lCount <= 0) return;
    for (int32_t lIndex = 0; lIndex < lCount / 2; lIndex++) {
        const T Front = pVect[lIndex];
        pVect[lIndex] = Mirrored(pVect[lCount - 1 - lIndex]);
        pVect[lCount - 1 - lIndex] = Mirrored(Front);
    }
    if (lCount % 2 != 0) pVect[lCount / 2] = Mirrored(pVect[lCount / 2]);
}

// Maps [min, max] of the source onto [0, 1] (the minimum lands on 0 exactly) or onto
// [-1, 1] (the maximum lands on +1 exactly): dst = src * scale + offset, product first.
// pDest may be pSrc. NaN elements stay NaN; a constant source gives NaN throughout.
template <typename T>
void Rescale(clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount, bool bBipolar)
{
    if (lCount <= 0) return;
    T Min;
    T Max;
    Op.MinMax(&Min, &Max, pSrc, lCount);
    T Scale;
    T Offset;
    if (bBipolar) {
        Scale = T(2) / (Max - Min);
        Offset = T(1) - Max * Scale;
    } else {
        Scale = T(1) / (Max - Min);
        Offset = -(Min * Scale);
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Product = pSrc[lIndex] * Scale;
        pDest[lIndex] = Product + Offset;
    }
}

// Moves the stretch from the first to the last non-zero element to the start of pDest
// (which may be pSrc itself) and returns its length; 0, with nothing written, when there
// is no non-zero element. Elements beyond the kept length are not touched.
template <typename T> int32_t TrimZeros(clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount)
{
    const int32_t lFirst = Op.FirstNonZero(pSrc, lCount);
    const int32_t lLast = Op.LastNonZero(pSrc, lCount);
    if (lFirst < 0 || lLast < lFirst) return 0;
    const int32_t lKept = lLast - lFirst + 1;
    if (pDest != pSrc + lFirst)
        std::memmove(pDest, pSrc + lFirst, static_cast<size_t>(lKept) * sizeof(T));
    return lKept;
}

// 20 log10 of the largest magnitude, in dB; the floor for silence (magnitudes below the
// zero threshold) and for a vector without a number in it (empty, or only NaNs).
template <typename T> T PeakLevelOf(clDSPOp &Op, const T *pSrc, int32_t lCount)
{
    T Min;
    T Max;
    Op.MinMax(&Min, &Max, pSrc, lCount);
    // Only MinMax's start values have Min > Max: no element was taken.
    if (!(Min <= Max)) return T(kLevelFloor);
    const T Peak = std::fmax(std::abs(Min), std::abs(Max));
    if (Peak < ZeroThreshold<T>()) return T(kLevelFloor);
    return T(20) * std::log10(Peak);
}

} // namespace

void clDSPOp::MinMax(double *dpMin, double *dpMax, const double *dpSrc, int32_t lCount)
{
    MinMaxScalar(dpMin, dpMax, dpSrc, lCount);
}

void clDSPOp_SSE::MinMax(double *dpMin, double *dpMax, const double *dpSrc, int32_t lCount)
{
    MinMaxSSE(dpMin, dpMax, dpSrc, lCount);
}

void clDSPOp::MinMax(float *fpMin, float *fpMax, const float *fpSrc, int32_t lCount)
{
    MinMaxScalar(fpMin, fpMax, fpSrc, lCount);
}

void clDSPOp_SSE::MinMax(float *fpMin, float *fpMax, const float *fpSrc, int32_t lCount)
{
    MinMaxSSE(fpMin, fpMax, fpSrc, lCount);
}

int32_t clDSPOp::FirstNonZero(const double *dpSrc, int32_t lCount)
{
    return FirstNonZeroOf(dpSrc, lCount);
}

int32_t clDSPOp::FirstNonZero(const float *fpSrc, int32_t lCount)
{
    return FirstNonZeroOf(fpSrc, lCount);
}

int32_t clDSPOp::LastNonZero(const double *dpSrc, int32_t lCount)
{
    return LastNonZeroOf(dpSrc, lCount);
}

int32_t clDSPOp::LastNonZero(const float *fpSrc, int32_t lCount)
{
    return LastNonZeroOf(fpSrc, lCount);
}

int32_t clDSPOp::PeakIndex(const double *dpSrc, int32_t lCount)
{
    return PeakIndexOf(dpSrc, lCount);
}

int32_t clDSPOp::PeakIndex(const float *fpSrc, int32_t lCount)
{
    return PeakIndexOf(fpSrc, lCount);
}

double clDSPOp::Median(const double *dpSrc, int32_t lCount)
{
    return MedianOf(*this, dpSrc, lCount);
}

float clDSPOp::Median(const float *fpSrc, int32_t lCount)
{
    return MedianOf(*this, fpSrc, lCount);
}

void clDSPOp::Reverse(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ReverseCopy(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Reverse(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ReverseCopy(cfpDest, cfpSrc, lCount);
}

void clDSPOp::Reverse(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ReverseCopy(dpDest, dpSrc, lCount);
}

void clDSPOp::Reverse(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ReverseCopy(fpDest, fpSrc, lCount);
}

void clDSPOp::Reverse(clDSPComplexD *cdpVect, int32_t lCount)
{
    ReverseInPlace(cdpVect, lCount);
}

void clDSPOp::Reverse(clDSPComplexF *cfpVect, int32_t lCount)
{
    ReverseInPlace(cfpVect, lCount);
}

void clDSPOp::Reverse(double *dpVect, int32_t lCount)
{
    ReverseInPlace(dpVect, lCount);
}

void clDSPOp::Reverse(float *fpVect, int32_t lCount)
{
    ReverseInPlace(fpVect, lCount);
}

void clDSPOp::NormalizeBipolar(double *dpDest, const double *dpSrc, int32_t lCount)
{
    Rescale(*this, dpDest, dpSrc, lCount, true);
}

void clDSPOp::NormalizeBipolar(float *fpDest, const float *fpSrc, int32_t lCount)
{
    Rescale(*this, fpDest, fpSrc, lCount, true);
}

void clDSPOp::NormalizeBipolar(double *dpVect, int32_t lCount)
{
    Rescale(*this, dpVect, dpVect, lCount, true);
}

void clDSPOp::NormalizeBipolar(float *fpVect, int32_t lCount)
{
    Rescale(*this, fpVect, fpVect, lCount, true);
}

void clDSPOp::Normalize(double *dpDest, const double *dpSrc, int32_t lCount)
{
    Rescale(*this, dpDest, dpSrc, lCount, false);
}

void clDSPOp::Normalize(float *fpDest, const float *fpSrc, int32_t lCount)
{
    Rescale(*this, fpDest, fpSrc, lCount, false);
}

void clDSPOp::Normalize(double *dpVect, int32_t lCount)
{
    Rescale(*this, dpVect, dpVect, lCount, false);
}

void clDSPOp::Normalize(float *fpVect, int32_t lCount)
{
    Rescale(*this, fpVect, fpVect, lCount, false);
}

void clDSPOp::Sort(int32_t *lpVect, int32_t lCount)
{
    SortWith(lpVect, lCount, dsp_compare_int);
}

void clDSPOp::Sort(double *dpVect, int32_t lCount)
{
    SortWith(dpVect, lCount, dsp_compare_double);
}

void clDSPOp::Sort(float *fpVect, int32_t lCount)
{
    SortWith(fpVect, lCount, dsp_compare_float);
}

int32_t clDSPOp::TruncateZeros(double *dpDest, const double *dpSrc, int32_t lCount)
{
    return TrimZeros(*this, dpDest, dpSrc, lCount);
}

int32_t clDSPOp::TruncateZeros(float *fpDest, const float *fpSrc, int32_t lCount)
{
    return TrimZeros(*this, fpDest, fpSrc, lCount);
}

int32_t clDSPOp::TruncateZeros(double *dpVect, int32_t lCount)
{
    return TrimZeros(*this, dpVect, dpVect, lCount);
}

int32_t clDSPOp::TruncateZeros(float *fpVect, int32_t lCount)
{
    return TrimZeros(*this, fpVect, fpVect, lCount);
}

double clDSPOp::PeakLevel(const double *dpSrc, int32_t lCount)
{
    return PeakLevelOf(*this, dpSrc, lCount);
}

float clDSPOp::PeakLevel(const float *fpSrc, int32_t lCount)
{
    return PeakLevelOf(*this, fpSrc, lCount);
}
