// FIR filter state and filtering: installing, querying, resetting and releasing the one FIR
// filter of an object, and running it as a stream, block-wise in parallel, one sample at a
// time and decimating.
//
// Output sample i of a call belongs to input sample i of that call: y[t] = sum over k of
// h[k] * x[t - k], with the inputs before the first one after FIRInitialize or FIRReset
// counting as 0. The history carries over from call to call, so a stream cut into blocks of
// any sizes gives exactly the output of one call. A filter of length 0 outputs zeros and
// stores no input.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"
#include "dsp/dspop/firpolyphase.h"
#include "foundation/cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <immintrin.h>

namespace {

constexpr size_t kAlign = 64;

// Sizes Buffer to llCount elements of T (the allocator refuses negative and oversized
// counts with its own message).
template <typename T> T *SizeBuffer(clDSPAlloc &Buffer, int64_t llCount)
{
    return AlignedBlockFor<T>(Buffer, llCount, kAlign);
}

// Buffer viewed as at least lCount elements of T; throws when it is smaller, which happens
// only when the operations of the other element type are used on the filter or after a
// failed FIRInitialize.
template <typename T> T *View(const clDSPAlloc &Buffer, int32_t lCount, const char *cpWhere)
{
    if (static_cast<size_t>(Buffer.GetSize()) / sizeof(T) < static_cast<size_t>(lCount))
        throw std::runtime_error(std::string(cpWhere) +
                                 ": no filter of this element type installed");
    return static_cast<T *>(Buffer.GetPtr());
}

// The streaming history of type T, checked the same way.
template <typename T>
clItemBuffer<T> &StreamItems(clItemBuffer<T> &Items, int32_t lLength, const char *cpWhere)
{
    if (Items.uSize != static_cast<uint64_t>(lLength))
        throw std::runtime_error(std::string(cpWhere) +
                                 ": no filter of this element type installed");
    return Items;
}

// The SSE forms of the dot product's steps for one element type.
template <typename T> struct Lanes;

template <> struct Lanes<float> {
    using Vector = __m128;
    static constexpr int32_t kWidth = 4;
    static Vector Zero() { return _mm_setzero_ps(); }
    static Vector Product(const float *pA, const float *pB)
    {
        return _mm_mul_ps(_mm_loadu_ps(pA), _mm_loadu_ps(pB));
    }
    static Vector Add(Vector A, Vector B) { return _mm_add_ps(A, B); }
    // The products of the first lCount (1 .. 3) elements in the low lanes, 0 above.
    static Vector PartialProduct(const float *pA, const float *pB, int32_t lCount)
    {
        const float f0 = pA[0] * pB[0];
        const float f1 = lCount > 1 ? pA[1] * pB[1] : 0.0f;
        const float f2 = lCount > 2 ? pA[2] * pB[2] : 0.0f;
        return _mm_setr_ps(f0, f1, f2, 0.0f);
    }
    // (lane 0 + lane 2) + (lane 1 + lane 3).
    static float Sum(Vector V)
    {
        const Vector Pairs = _mm_add_ps(V, _mm_movehl_ps(V, V));
        return _mm_cvtss_f32(_mm_add_ss(Pairs, _mm_shuffle_ps(Pairs, Pairs, 1)));
    }
};

template <> struct Lanes<double> {
    using Vector = __m128d;
    static constexpr int32_t kWidth = 2;
    static Vector Zero() { return _mm_setzero_pd(); }
    static Vector Product(const double *pA, const double *pB)
    {
        return _mm_mul_pd(_mm_loadu_pd(pA), _mm_loadu_pd(pB));
    }
    static Vector Add(Vector A, Vector B) { return _mm_add_pd(A, B); }
    static Vector PartialProduct(const double *pA, const double *pB, int32_t)
    {
        return _mm_set_sd(pA[0] * pB[0]);
    }
    static double Sum(Vector V) { return _mm_cvtsd_f64(_mm_add_sd(V, _mm_unpackhi_pd(V, V))); }
};

// sum of pWindow[j] * pCoeffs[j] for j = 0 .. L - 1, accumulated in T from 0.
//
// Four vector accumulators of W lanes each: product j goes into lane j mod 4W, and the lanes
// are combined in one fixed pattern at the end. The order of the additions therefore depends
// on L alone, never on the addresses or on which thread computes the sum, so every filter
// form and every split of a stream into blocks rounds the same way.
template <typename T> inline T WindowDotBase(const T *pWindow, const T *pCoeffs, int32_t lLength)
{
    using L = Lanes<T>;
    constexpr int32_t kWidth = L::kWidth;
    typename L::Vector Acc[4] = {L::Zero(), L::Zero(), L::Zero(), L::Zero()};
    int32_t lTap = 0;
    for (; lTap + 4 * kWidth <= lLength; lTap += 4 * kWidth) {
        Acc[0] = L::Add(Acc[0], L::Product(pWindow + lTap, pCoeffs + lTap));
        Acc[1] = L::Add(Acc[1], L::Product(pWindow + lTap + kWidth, pCoeffs + lTap + kWidth));
        Acc[2] =
            L::Add(Acc[2], L::Product(pWindow + lTap + 2 * kWidth, pCoeffs + lTap + 2 * kWidth));
        Acc[3] =
            L::Add(Acc[3], L::Product(pWindow + lTap + 3 * kWidth, pCoeffs + lTap + 3 * kWidth));
    }
    // At most three whole vectors and one partial one remain; they continue the lane pattern.
    int32_t lNext = 0;
    for (; lTap + kWidth <= lLength; lTap += kWidth, lNext++)
        Acc[lNext] = L::Add(Acc[lNext], L::Product(pWindow + lTap, pCoeffs + lTap));
    if (lTap < lLength)
        Acc[lNext] =
            L::Add(Acc[lNext], L::PartialProduct(pWindow + lTap, pCoeffs + lTap, lLength - lTap));
    return L::Sum(L::Add(L::Add(Acc[0], Acc[1]), L::Add(Acc[2], Acc[3])));
}

// The AVX2 + FMA form of the dot product: two accumulators of 32 bytes, each product fused
// into its accumulator, product j in lane j mod 2W; the partial last vector is read with a
// mask, so nothing past the arrays is touched. The order of the additions depends on L
// alone, as in the baseline form (whose bits it does not keep: the products are not rounded).
// WideDot<K> computes the sums of K consecutive windows (pWindow + k) at once, sharing the
// coefficient loads; each output gets exactly the operations of WideDot<1>.
template <typename T> struct WideOps;

template <> struct WideOps<float> {
    using V = __m256;
    static constexpr int32_t kWidth = 8;
    __attribute__((target("avx2,fma"))) static V Zero() { return _mm256_setzero_ps(); }
    __attribute__((target("avx2,fma"))) static V Load(const float *p) { return _mm256_loadu_ps(p); }
    __attribute__((target("avx2,fma"))) static V LoadFirst(const float *p, int32_t lCount)
    {
        const __m256i Index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(lCount), Index));
    }
    __attribute__((target("avx2,fma"))) static V MulAdd(V A, V B, V C)
    {
        return _mm256_fmadd_ps(A, B, C);
    }
    __attribute__((target("avx2,fma"))) static float Sum(V A0, V A1, V A2, V A3)
    {
        const __m256 S = _mm256_add_ps(_mm256_add_ps(A0, A1), _mm256_add_ps(A2, A3));
        const __m128 Half = _mm_add_ps(_mm256_castps256_ps128(S), _mm256_extractf128_ps(S, 1));
        const __m128 Pairs = _mm_add_ps(Half, _mm_movehl_ps(Half, Half));
        return _mm_cvtss_f32(_mm_add_ss(Pairs, _mm_shuffle_ps(Pairs, Pairs, 1)));
    }
};

template <> struct WideOps<double> {
    using V = __m256d;
    static constexpr int32_t kWidth = 4;
    __attribute__((target("avx2,fma"))) static V Zero() { return _mm256_setzero_pd(); }
    __attribute__((target("avx2,fma"))) static V Load(const double *p)
    {
        return _mm256_loadu_pd(p);
    }
    __attribute__((target("avx2,fma"))) static V LoadFirst(const double *p, int32_t lCount)
    {
        const __m256i Index = _mm256_setr_epi64x(0, 1, 2, 3);
        return _mm256_maskload_pd(p, _mm256_cmpgt_epi64(_mm256_set1_epi64x(lCount), Index));
    }
    __attribute__((target("avx2,fma"))) static V MulAdd(V A, V B, V C)
    {
        return _mm256_fmadd_pd(A, B, C);
    }
    __attribute__((target("avx2,fma"))) static double Sum(V A0, V A1, V A2, V A3)
    {
        const __m256d S = _mm256_add_pd(_mm256_add_pd(A0, A1), _mm256_add_pd(A2, A3));
        const __m128d Half = _mm_add_pd(_mm256_castpd256_pd128(S), _mm256_extractf128_pd(S, 1));
        return _mm_cvtsd_f64(_mm_add_sd(Half, _mm_unpackhi_pd(Half, Half)));
    }
};

// Accumulators per output: two keep eight chains in flight over four outputs.
constexpr int32_t kWideAccumulators = 2;

template <int32_t K, typename T>
__attribute__((target("avx2,fma"))) void WideDot(T *pOut, const T *pWindow, const T *pCoeffs,
                                                 int32_t lLength, int32_t lStride = 1)
{
    using O = WideOps<T>;
    using V = typename O::V;
    constexpr int32_t kWidth = O::kWidth;
    V Acc[K][4];
    for (int32_t k = 0; k < K; k++)
        for (int32_t a = 0; a < 4; a++)
            Acc[k][a] = O::Zero();
    int32_t lTap = 0;
    constexpr int32_t kAcc = kWideAccumulators;
    // Window k starts lStride x k elements after the first.
    const T *pWindows[K];
    for (int32_t k = 0; k < K; k++)
        pWindows[k] = pWindow + static_cast<int64_t>(k) * lStride;
    for (; lTap + kAcc * kWidth <= lLength; lTap += kAcc * kWidth) {
        for (int32_t a = 0; a < kAcc; a++) {
            const V Coeffs = O::Load(pCoeffs + lTap + a * kWidth);
            for (int32_t k = 0; k < K; k++)
                Acc[k][a] = O::MulAdd(O::Load(pWindows[k] + lTap + a * kWidth), Coeffs, Acc[k][a]);
        }
    }
    int32_t lNext = 0;
    for (; lTap + kWidth <= lLength; lTap += kWidth, lNext++) {
        const V Coeffs = O::Load(pCoeffs + lTap);
        for (int32_t k = 0; k < K; k++)
            Acc[k][lNext] = O::MulAdd(O::Load(pWindows[k] + lTap), Coeffs, Acc[k][lNext]);
    }
    if (lTap < lLength) {
        const V Coeffs = O::LoadFirst(pCoeffs + lTap, lLength - lTap);
        for (int32_t k = 0; k < K; k++)
            Acc[k][lNext] =
                O::MulAdd(O::LoadFirst(pWindows[k] + lTap, lLength - lTap), Coeffs, Acc[k][lNext]);
    }
    for (int32_t k = 0; k < K; k++)
        pOut[k] = O::Sum(Acc[k][0], Acc[k][1], Acc[k][2], Acc[k][3]);
}

// One output, in the widest build the processor has.
template <typename T>
__attribute__((target("avx2,fma"))) T WindowDotWide(const T *pWindow, const T *pCoeffs,
                                                    int32_t lLength)
{
    T Out;
    WideDot<1>(&Out, pWindow, pCoeffs, lLength);
    return Out;
}

// dst[i] = the dot product of pWork + i for i < lCount: the outputs of windows that lie one
// after another in memory, four at a time in the wide build.
template <typename T>
__attribute__((target("avx2,fma"))) void
ConsecutiveDotsWide(T *pDest, const T *pWork, const T *pCoeffs, int32_t lLength, int32_t lCount)
{
    int32_t lIndex = 0;
    for (; lIndex + 4 <= lCount; lIndex += 4)
        WideDot<4>(pDest + lIndex, pWork + lIndex, pCoeffs, lLength);
    for (; lIndex < lCount; lIndex++)
        WideDot<1>(pDest + lIndex, pWork + lIndex, pCoeffs, lLength);
}

// WideDot<1> of double windows 2 i after pWork for i from lIndex on, 4 J at a time while
// they last (lIndex advanced past them), in AVX-512 vectors where WideDot has two AVX2
// accumulators: lane j of output i's vector is the low accumulator's lane j and the high
// one's lane j - 4, taking the same fused products in the same order, then split back
// into the two for WideDot's tail and sum. Windows 8 apart are outputs 4 apart, so the
// samples output i + 4 j takes for taps n are those output i takes for taps n + 8 j: each
// load feeds J outputs, their coefficient groups in flight.
template <int32_t J>
__attribute__((target("avx512f,avx2,fma"))) void
StridedDots512By2(double *pDest, const double *pWork, const double *pCoeffs, int32_t lLength,
                  int32_t lCount, int32_t &lIndex)
{
    using O = WideOps<double>;
    const int32_t lMain = lLength / 8 * 8;
    // The last sample offset whose load feeds a whole group: within the last window.
    const int32_t lEnd = lMain - 8 + 8 * (J - 1);
    for (; lIndex + 4 * J <= lCount; lIndex += 4 * J) {
        const double *pBase = pWork + 2 * static_cast<int64_t>(lIndex);
        __m512d Acc[J][4];
        for (int32_t j = 0; j < J; j++)
            for (int32_t k = 0; k < 4; k++)
                Acc[j][k] = _mm512_setzero_pd();
        // Offset t feeds output (j, k) = 4 j + k with the taps t - 8 j that exist: all of
        // them from 8 (J - 1) to lMain - 8, some before and after.
        auto Step = [&](int32_t t, bool bCheck) __attribute__((target("avx512f,avx2,fma")))
        {
            __m512d D[4];
            for (int32_t k = 0; k < 4; k++)
                D[k] = _mm512_loadu_pd(pBase + 2 * k + t);
            for (int32_t j = 0; j < J; j++) {
                const int32_t n = t - 8 * j;
                if (bCheck && (n < 0 || n >= lMain)) continue;
                const __m512d C = _mm512_loadu_pd(pCoeffs + n);
                for (int32_t k = 0; k < 4; k++)
                    Acc[j][k] = _mm512_fmadd_pd(D[k], C, Acc[j][k]);
            }
        };
        const int32_t lSteady = 8 * (J - 1);
        int32_t t = 0;
        for (; t <= lEnd && t < lSteady; t += 8)
            Step(t, true);
        for (; t <= lMain - 8; t += 8)
            Step(t, false);
        for (; t <= lEnd; t += 8)
            Step(t, true);
        for (int32_t j = 0; j < J; j++) {
            for (int32_t k = 0; k < 4; k++) {
                const int32_t lOut = 4 * j + k;
                const double *pWindow = pBase + 2 * lOut;
                alignas(64) double d[8];
                _mm512_store_pd(d, Acc[j][k]);
                __m256d Tail[4] = {_mm256_load_pd(d), _mm256_load_pd(d + 4), O::Zero(), O::Zero()};
                int32_t lTap = lMain;
                int32_t lNext = 0;
                for (; lTap + 4 <= lLength; lTap += 4, lNext++)
                    Tail[lNext] =
                        O::MulAdd(O::Load(pWindow + lTap), O::Load(pCoeffs + lTap), Tail[lNext]);
                if (lTap < lLength)
                    Tail[lNext] =
                        O::MulAdd(O::LoadFirst(pWindow + lTap, lLength - lTap),
                                  O::LoadFirst(pCoeffs + lTap, lLength - lTap), Tail[lNext]);
                pDest[lIndex + lOut] = O::Sum(Tail[0], Tail[1], Tail[2], Tail[3]);
            }
        }
    }
}

// dst[i] = the dot product of pWork + i x lStride for i < lCount, four at a time.
template <typename T>
__attribute__((target("avx2,fma"))) void StridedDotsWide(T *pDest, const T *pWork, int32_t lStride,
                                                         const T *pCoeffs, int32_t lLength,
                                                         int32_t lCount)
{
    int32_t lIndex = 0;
    for (; lIndex + 4 <= lCount; lIndex += 4)
        WideDot<4>(pDest + lIndex, pWork + static_cast<int64_t>(lIndex) * lStride, pCoeffs, lLength,
                   lStride);
    for (; lIndex < lCount; lIndex++)
        WideDot<1>(pDest + lIndex, pWork + static_cast<int64_t>(lIndex) * lStride, pCoeffs,
                   lLength);
}

// The dot product of every filter form, in the widest build the processor has, so that all
// forms and every split of a stream round alike within one build.
template <typename T> inline T WindowDot(const T *pWindow, const T *pCoeffs, int32_t lLength)
{
    const clCpuFeatures Features = cpu_features();
    if (Features.bAVX2 && Features.bFMA) return WindowDotWide(pWindow, pCoeffs, lLength);
    return WindowDotBase(pWindow, pCoeffs, lLength);
}

// dst[i] = WindowDot(pWork + i, ...) for i < lCount, with the same bits; dst must not
// overlap pWork.
template <typename T>
inline void ConsecutiveDots(T *pDest, const T *pWork, const T *pCoeffs, int32_t lLength,
                            int32_t lCount)
{
    const clCpuFeatures Features = cpu_features();
    if (Features.bAVX2 && Features.bFMA) {
        ConsecutiveDotsWide(pDest, pWork, pCoeffs, lLength, lCount);
        return;
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = WindowDotBase(pWork + lIndex, pCoeffs, lLength);
}

// dst[i] = WindowDot(pWork + i x lStride, ...) for i < lCount, with the same bits.
template <typename T>
inline void StridedDots(T *pDest, const T *pWork, int32_t lStride, const T *pCoeffs,
                        int32_t lLength, int32_t lCount)
{
    const clCpuFeatures Features = cpu_features();
    if (Features.bAVX2 && Features.bFMA) {
        int32_t lDone = 0;
        if constexpr (std::is_same_v<T, double>) {
            if (lStride == 2 && lLength >= 8 && Features.bAVX512F && fir_kernels_avx512_allowed()) {
                StridedDots512By2<4>(pDest, pWork, pCoeffs, lLength, lCount, lDone);
                StridedDots512By2<1>(pDest, pWork, pCoeffs, lLength, lCount, lDone);
            }
        }
        StridedDotsWide(pDest + lDone, pWork + static_cast<int64_t>(lDone) * lStride, lStride,
                        pCoeffs, lLength, lCount - lDone);
        return;
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] =
            WindowDotBase(pWork + static_cast<int64_t>(lIndex) * lStride, pCoeffs, lLength);
}

template <typename T>
void Install(clDSPAlloc &Coeffs, clDSPAlloc &CoeffsRev, clDSPAlloc &History, clItemBuffer<T> &Items,
             const T *pSource, int32_t lCount)
{
    T *pCoeffs = SizeBuffer<T>(Coeffs, lCount);
    T *pCoeffsRev = SizeBuffer<T>(CoeffsRev, lCount);
    T *pHistory = SizeBuffer<T>(History, lCount);
    if (lCount > 0) std::memset(pHistory, 0, static_cast<size_t>(lCount) * sizeof(T));
    if (pSource && lCount > 0) {
        std::memcpy(pCoeffs, pSource, static_cast<size_t>(lCount) * sizeof(T));
        for (int32_t lTap = 0; lTap < lCount; lTap++)
            pCoeffsRev[lTap] = pSource[lCount - 1 - lTap];
    }
    Items.SetSize(static_cast<uint64_t>(lCount));
}

// Back to the empty state of a default-constructed buffer.
template <typename T> void ReleaseItems(clItemBuffer<T> &Items)
{
    delete[] Items.pItems;
    Items.pItems = nullptr;
    Items.uSize = 0;
    Items.uPos = 0;
}

template <typename T>
void SetCoefficients(clDSPAlloc &Coeffs, clDSPAlloc &CoeffsRev, const T *pSource, int32_t lLength)
{
    if (lLength <= 0) return;
    T *pCoeffs = View<T>(Coeffs, lLength, "clDSPOp::FIRSetCoefficients()");
    T *pCoeffsRev = View<T>(CoeffsRev, lLength, "clDSPOp::FIRSetCoefficients()");
    std::memcpy(pCoeffs, pSource, static_cast<size_t>(lLength) * sizeof(T));
    for (int32_t lTap = 0; lTap < lLength; lTap++)
        pCoeffsRev[lTap] = pSource[lLength - 1 - lTap];
}

// 1 + the index of the first element of largest magnitude; 1 when none is above 0.
template <typename T> int32_t PeakPosition(const T *pCoeffs, int32_t lCount)
{
    T Peak = 0;
    int32_t lPeak = 0;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Magnitude = std::fabs(pCoeffs[lIndex]);
        if (Magnitude > Peak) {
            Peak = Magnitude;
            lPeak = lIndex;
        }
    }
    return lPeak + 1;
}

// Blocks take this path: the window of an output that was put a moment ago would be read
// back while the processor still holds the stores of the newest items, which costs more
// than the dot product itself for short filters, and consecutive windows in one array let
// the wide build compute four outputs per pass. The block is filtered from a copy (the last
// L - 1 inputs followed by up to kChunk new ones; on the stack for short filters, in the
// filter's work buffer for long ones), and the history is brought to the state that
// putting every input would have left. Every output is the same dot product as the
// sample-by-sample path computes, so the split of a stream does not change a bit.
constexpr int32_t kShortTaps = 128;
constexpr int32_t kChunk = 512;
// Long filters take the block path from this many samples on; shorter calls put each
// sample, which copies no history.
constexpr int32_t kLongBlock = 64;

template <typename T>
void StreamFilterChunked(clItemBuffer<T> &Items, const T *pCoeffsRev, int32_t lLength, T *pDest,
                         const T *pSrc, int32_t lCount, T *Work)
{
    const int32_t lHistory = lLength - 1;
    const T *pWindow = Items.GetWindow();
    for (int32_t lIndex = 0; lIndex < lHistory; lIndex++)
        Work[lIndex] = pWindow[lIndex + 1];
    int32_t lChunkCount = 0;
    for (int32_t lDone = 0; lDone < lCount; lDone += lChunkCount) {
        lChunkCount = std::min(kChunk, lCount - lDone);
        if (lDone > 0) std::memmove(Work, Work + kChunk, static_cast<size_t>(lHistory) * sizeof(T));
        // The chunk's inputs are read before any of its outputs is written: dst may be src.
        std::memcpy(Work + lHistory, pSrc + lDone, static_cast<size_t>(lChunkCount) * sizeof(T));
        ConsecutiveDots(pDest + lDone, Work, pCoeffsRev, lLength, lChunkCount);
    }
    // The last min(count, L) inputs end at Work[lHistory + lChunkCount - 1]; the earlier
    // ones of this call would have been overwritten by them.
    const int32_t lKeep = std::min(lCount, lLength);
    Items.uPos = (Items.uPos + static_cast<uint64_t>(lCount - lKeep)) % Items.uSize;
    for (int32_t lIndex = lHistory + lChunkCount - lKeep; lIndex < lHistory + lChunkCount; lIndex++)
        Items.Put(Work[lIndex]);
}

template <typename T>
void StreamFilter(clItemBuffer<T> &ItemsMember, const clDSPAlloc &CoeffsRev, clDSPAlloc &Work,
                  int32_t lLength, T *pDest, const T *pSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    if (lLength <= 0) {
        std::fill(pDest, pDest + lCount, T(0));
        return;
    }
    clItemBuffer<T> &Items = StreamItems(ItemsMember, lLength, "clDSPOp::FIRFilter()");
    const T *pCoeffsRev = View<T>(CoeffsRev, lLength, "clDSPOp::FIRFilter()");
    if (lLength <= kShortTaps) {
        T ShortWork[kShortTaps - 1 + kChunk];
        StreamFilterChunked(Items, pCoeffsRev, lLength, pDest, pSrc, lCount, ShortWork);
        return;
    }
    if (lCount >= kLongBlock) {
        T *pWork = SizeBuffer<T>(Work, int64_t(lLength) - 1 + kChunk);
        StreamFilterChunked(Items, pCoeffsRev, lLength, pDest, pSrc, lCount, pWork);
        return;
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        Items.Put(pSrc[lIndex]);
        pDest[lIndex] = WindowDot(Items.GetWindow(), pCoeffsRev, lLength);
    }
}

template <typename T>
T SampleFilter(clItemBuffer<T> &ItemsMember, const clDSPAlloc &CoeffsRev, int32_t lLength, T Sample)
{
    if (lLength <= 0) return T(0);
    clItemBuffer<T> &Items = StreamItems(ItemsMember, lLength, "clDSPOp::FIRFilterSample()");
    const T *pCoeffsRev = View<T>(CoeffsRev, lLength, "clDSPOp::FIRFilterSample()");
    Items.Put(Sample);
    return WindowDot(Items.GetWindow(), pCoeffsRev, lLength);
}

// The given coefficients are in the order FIRInitialize takes them: h[k] multiplies the
// input k samples back, as with the installed filter.
template <typename T>
T SampleFilterWith(clItemBuffer<T> &ItemsMember, int32_t lLength, T Sample, const T *pCoeffs)
{
    if (lLength <= 0) return T(0);
    clItemBuffer<T> &Items = StreamItems(ItemsMember, lLength, "clDSPOp::FIRFilterSample()");
    Items.Put(Sample);
    const T *pWindow = Items.GetWindow();
    T Sum = 0;
    for (int32_t lTap = 0; lTap < lLength; lTap++)
        Sum += pCoeffs[lTap] * pWindow[lLength - 1 - lTap];
    return Sum;
}

// With a work buffer, calls of kLongBlock samples or more filter from a copy of the block
// (dst may then be src: the block is copied before any output is written).
template <typename T>
int32_t DecimateFilter(clItemBuffer<T> &ItemsMember, const clDSPAlloc &CoeffsRev, int32_t lLength,
                       int32_t &lPhase, T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount,
                       clDSPAlloc *pWorkBuffer)
{
    if (lFactor < 1) throw std::range_error("clDSPOp::FIRDecimate(): factor < 1");
    if (lCount <= 0) return 0;
    int32_t lOutputs = 0;
    if (lLength <= 0) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            if (lPhase == 0) pDest[lOutputs++] = T(0);
            lPhase = (lPhase + 1) % lFactor;
        }
        return lOutputs;
    }
    clItemBuffer<T> &Items = StreamItems(ItemsMember, lLength, "clDSPOp::FIRDecimate()");
    const T *pCoeffsRev = View<T>(CoeffsRev, lLength, "clDSPOp::FIRDecimate()");
    if (lCount >= kLongBlock && pWorkBuffer != nullptr) {
        // As StreamFilterChunked: the kept outputs' windows from a copy of the history and
        // the block, the history then brought to the state putting every input leaves.
        const int32_t lHistory = lLength - 1;
        // Grown, never shrunk: the calls of a rate stage alternate between sizes.
        const int64_t llWork = int64_t(lHistory) + lCount;
        T *Work = static_cast<T *>(pWorkBuffer->GetPtr());
        if (Work == nullptr || int64_t(pWorkBuffer->GetSize()) < llWork * int64_t(sizeof(T)))
            Work = SizeBuffer<T>(*pWorkBuffer, llWork);
        const T *pWindow = Items.GetWindow();
        for (int32_t lIndex = 0; lIndex < lHistory; lIndex++)
            Work[lIndex] = pWindow[lIndex + 1];
        std::memcpy(Work + lHistory, pSrc, static_cast<size_t>(lCount) * sizeof(T));
        // Input k is kept when (phase + k) mod factor is 0; its window ends at Work[L - 1 + k].
        const int32_t lFirst = (lFactor - lPhase) % lFactor;
        if (lFirst < lCount) lOutputs = (lCount - 1 - lFirst) / lFactor + 1;
        StridedDots(pDest, Work + lFirst, lFactor, pCoeffsRev, lLength, lOutputs);
        lPhase = static_cast<int32_t>((int64_t{lPhase} + lCount) % lFactor);
        const int32_t lKeep = std::min(lCount, lLength);
        Items.uPos = (Items.uPos + static_cast<uint64_t>(lCount - lKeep)) % Items.uSize;
        for (int32_t lIndex = lHistory + lCount - lKeep; lIndex < lHistory + lCount; lIndex++)
            Items.Put(Work[lIndex]);
        return lOutputs;
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        Items.Put(pSrc[lIndex]);
        if (lPhase == 0) pDest[lOutputs++] = WindowDot(Items.GetWindow(), pCoeffsRev, lLength);
        lPhase = (lPhase + 1) % lFactor;
    }
    return lOutputs;
}

template <typename T>
void ParallelFilter(clDSPAlloc &Work, clDSPAlloc &HistoryMember, const clDSPAlloc &CoeffsRev,
                    int32_t lLength, int32_t lThreads, T *pDest, const T *pSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    if (lLength <= 0) {
        std::fill(pDest, pDest + lCount, T(0));
        return;
    }
    const T *pCoeffsRev = View<T>(CoeffsRev, lLength, "clDSPOp::FIRFilterParallel()");
    T *pHistory = View<T>(HistoryMember, lLength, "clDSPOp::FIRFilterParallel()");
    const size_t uHistory = static_cast<size_t>(lLength - 1);
    T *pWork = SizeBuffer<T>(Work, int64_t(lLength) - 1 + lCount);

    // Work holds the last L - 1 inputs followed by this block; the whole source is read here,
    // before any output is written, so the destination may be the source.
    if (uHistory > 0) std::memcpy(pWork, pHistory, uHistory * sizeof(T));
    std::memcpy(pWork + uHistory, pSrc, static_cast<size_t>(lCount) * sizeof(T));

    // Each thread sets flush-to-zero and denormals-are-zero for its share and restores its
    // own control word afterwards, so every output is computed the same way whichever
    // thread computes it, and no thread keeps a changed mode.
#pragma omp parallel num_threads(std::max(lThreads, 1)) proc_bind(close)
    {
        const clFlushDenormals Modes;
        // Runs of consecutive outputs, so the wide build can take four per pass.
        constexpr int32_t kRun = 64;
        const int32_t lRuns = (lCount + kRun - 1) / kRun;
#pragma omp for schedule(static)
        for (int32_t lRun = 0; lRun < lRuns; lRun++) {
            const int32_t lFirst = lRun * kRun;
            ConsecutiveDots(pDest + lFirst, pWork + lFirst, pCoeffsRev, lLength,
                            std::min(kRun, lCount - lFirst));
        }
    }

    // The last L - 1 inputs, also when the block is shorter than that.
    if (uHistory > 0) std::memcpy(pHistory, pWork + lCount, uHistory * sizeof(T));
}

} // namespace

void clDSPOp::FIRInitialize(const double *dpCoeffs, int32_t lCount)
{
    lFIRLength = lCount;
    lFIRDecimPhase = 0;
    Install(FIRCoeffs, FIRCoeffsRev, FIRHistory, FIRItemsD, dpCoeffs, lCount);
}

void clDSPOp::FIRInitialize(const float *fpCoeffs, int32_t lCount)
{
    lFIRLength = lCount;
    lFIRDecimPhase = 0;
    Install(FIRCoeffs, FIRCoeffsRev, FIRHistory, FIRItemsF, fpCoeffs, lCount);
}

void clDSPOp::FIRReset()
{
    lFIRDecimPhase = 0;
    FIRHistory.Zero();
    FIRWork.Free();
    FIRItemsF.Clear();
    FIRItemsD.Clear();
}

void clDSPOp::FIRSetCoefficients(const double *dpCoeffs)
{
    SetCoefficients(FIRCoeffs, FIRCoeffsRev, dpCoeffs, lFIRLength);
}

void clDSPOp::FIRSetCoefficients(const float *fpCoeffs)
{
    SetCoefficients(FIRCoeffs, FIRCoeffsRev, fpCoeffs, lFIRLength);
}

int32_t clDSPOp::FIRGetLength()
{
    return lFIRLength;
}

int32_t clDSPOp::FIRPeakIndex(const double *dpCoeffs, int32_t lCount)
{
    if (!dpCoeffs) {
        lCount = std::max(lFIRLength, 0);
        dpCoeffs = View<double>(FIRCoeffs, lCount, "clDSPOp::FIRPeakIndex()");
    }
    return PeakPosition(dpCoeffs, lCount);
}

int32_t clDSPOp::FIRPeakIndex(const float *fpCoeffs, int32_t lCount)
{
    if (!fpCoeffs) {
        lCount = std::max(lFIRLength, 0);
        fpCoeffs = View<float>(FIRCoeffs, lCount, "clDSPOp::FIRPeakIndex()");
    }
    return PeakPosition(fpCoeffs, lCount);
}

int32_t clDSPOp::FIRGetCoefficients(clAlignedAlloc &Dest)
{
    Dest.Copy(FIRCoeffs);
    return lFIRLength;
}

void clDSPOp::FIRFilter(double *dpDest, const double *dpSrc, int32_t lCount)
{
    StreamFilter(FIRItemsD, FIRCoeffsRev, FIRWork, lFIRLength, dpDest, dpSrc, lCount);
}

void clDSPOp::FIRFilter(float *fpDest, const float *fpSrc, int32_t lCount)
{
    StreamFilter(FIRItemsF, FIRCoeffsRev, FIRWork, lFIRLength, fpDest, fpSrc, lCount);
}

void clDSPOp::FIRFilter(double *dpVect, int32_t lCount)
{
    StreamFilter(FIRItemsD, FIRCoeffsRev, FIRWork, lFIRLength, dpVect, dpVect, lCount);
}

void clDSPOp::FIRFilter(float *fpVect, int32_t lCount)
{
    StreamFilter(FIRItemsF, FIRCoeffsRev, FIRWork, lFIRLength, fpVect, fpVect, lCount);
}

void clDSPOp::FIRFilterParallel(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ParallelFilter(FIRWork, FIRHistory, FIRCoeffsRev, lFIRLength, lThreadCount, dpDest, dpSrc,
                   lCount);
}

void clDSPOp::FIRFilterParallel(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ParallelFilter(FIRWork, FIRHistory, FIRCoeffsRev, lFIRLength, lThreadCount, fpDest, fpSrc,
                   lCount);
}

void clDSPOp::FIRFilterParallel(double *dpVect, int32_t lCount)
{
    ParallelFilter(FIRWork, FIRHistory, FIRCoeffsRev, lFIRLength, lThreadCount, dpVect, dpVect,
                   lCount);
}

void clDSPOp::FIRFilterParallel(float *fpVect, int32_t lCount)
{
    ParallelFilter(FIRWork, FIRHistory, FIRCoeffsRev, lFIRLength, lThreadCount, fpVect, fpVect,
                   lCount);
}

double clDSPOp::FIRFilterSample(double dSample)
{
    return SampleFilter(FIRItemsD, FIRCoeffsRev, lFIRLength, dSample);
}

float clDSPOp::FIRFilterSample(float fSample)
{
    return SampleFilter(FIRItemsF, FIRCoeffsRev, lFIRLength, fSample);
}

double clDSPOp::FIRFilterSample(double dSample, const double *dpCoeffs)
{
    return SampleFilterWith(FIRItemsD, lFIRLength, dSample, dpCoeffs);
}

float clDSPOp::FIRFilterSample(float fSample, const float *fpCoeffs)
{
    return SampleFilterWith(FIRItemsF, lFIRLength, fSample, fpCoeffs);
}

int32_t clDSPOp::FIRDecimate(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    return DecimateFilter(FIRItemsD, FIRCoeffsRev, lFIRLength, lFIRDecimPhase, dpDest, dpSrc,
                          lFactor, lCount, &FIRWork);
}

int32_t clDSPOp::FIRDecimate(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    return DecimateFilter(FIRItemsF, FIRCoeffsRev, lFIRLength, lFIRDecimPhase, fpDest, fpSrc,
                          lFactor, lCount, &FIRWork);
}

int32_t clDSPOp::FIRDecimate(double *dpVect, int32_t lFactor, int32_t lCount)
{
    return DecimateFilter(FIRItemsD, FIRCoeffsRev, lFIRLength, lFIRDecimPhase, dpVect, dpVect,
                          lFactor, lCount, &FIRWork);
}

int32_t clDSPOp::FIRDecimate(float *fpVect, int32_t lFactor, int32_t lCount)
{
    return DecimateFilter(FIRItemsF, FIRCoeffsRev, lFIRLength, lFIRDecimPhase, fpVect, fpVect,
                          lFactor, lCount, &FIRWork);
}

void clDSPOp::FIRUninitialize()
{
    lFIRLength = 0;
    lFIRDecimPhase = 0;
    FIRCoeffs.Free();
    FIRCoeffsRev.Free();
    ReleaseItems(FIRItemsF);
    ReleaseItems(FIRItemsD);
}
