// The polyphase interpolating FIR of the rate stages: phase tables, and the kernels of the
// two vector builds, each rounding as the filter's dot product does in that build.
//
// The filter's dot product (fir.cpp) sums product j of a window (tap j of the reversed
// coefficients times window sample j) into partial sum j mod 8, in tap order, and combines
// the eight partial sums as ((c0 + c4) + (c2 + c6)) + ((c1 + c5) + (c3 + c7)) in the fused
// build and as ((c0 + c2) + (c4 + c6)) + ((c1 + c3) + (c5 + c7)) in the baseline build; the
// fused build fuses each product into its sum, the baseline rounds it first. After zero
// insertion by F the window of output phase s holds real samples at the taps p + F n only,
// so partial sum (p + F n) mod 8 receives product n; the kernels below keep exactly those
// products, computing several outputs of one phase side by side (their windows are one real
// sample apart).
#include "dsp/dspop/firpolyphase.h"

#include "foundation/cpu.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include <immintrin.h>

namespace {

constexpr int32_t kChains = 8;

// floor(a / b) for b > 0.
int32_t FloorDiv(int32_t a, int32_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// One phase: lCount outputs of consecutive inputs, output l into pDest[l * lStride], from
// windows pX + l (lTaps real samples each), coefficients pC, the product n going into
// partial sum (lFirst + lFactor * n) mod 8.
struct clPhaseJob {
    double *pDest;
    int32_t lStride;
    const double *pX;
    const double *pC;
    int32_t lTaps;
    int32_t lFirst;
    int32_t lFactor;
    int32_t lCount;
};

// The vector forms of one build: W outputs per vector.
struct clWide {
    using V = __m256d;
    static constexpr int32_t W = 4;
    __attribute__((target("avx2,fma"))) static V Zero() { return _mm256_setzero_pd(); }
    __attribute__((target("avx2,fma"))) static V Load(const double *p)
    {
        return _mm256_loadu_pd(p);
    }
    __attribute__((target("avx2,fma"))) static V Splat(const double *p)
    {
        return _mm256_broadcast_sd(p);
    }
    __attribute__((target("avx2,fma"))) static V MulAdd(V X, V C, V Acc)
    {
        return _mm256_fmadd_pd(X, C, Acc);
    }
    __attribute__((target("avx2,fma"))) static V Add(V A, V B) { return _mm256_add_pd(A, B); }
    __attribute__((target("avx2,fma"))) static V Mul(V A, V B) { return _mm256_mul_pd(A, B); }
    __attribute__((target("avx2,fma"))) static void Store(double *p, int32_t lStride, V A)
    {
        alignas(32) double d[4];
        _mm256_store_pd(d, A);
        for (int32_t i = 0; i < 4; i++)
            p[i * lStride] = d[i];
    }
    __attribute__((target("avx2,fma"))) static double ScalarMulAdd(double x, double c, double a)
    {
        return __builtin_fma(x, c, a);
    }
    // The fused build's pattern.
    template <typename T> __attribute__((target("avx2,fma"))) static T Combine(const T *c)
    {
        return Plus(Plus(Plus(c[0], c[4]), Plus(c[2], c[6])),
                    Plus(Plus(c[1], c[5]), Plus(c[3], c[7])));
    }
    __attribute__((target("avx2,fma"))) static V Plus(V A, V B) { return _mm256_add_pd(A, B); }
    __attribute__((target("avx2,fma"))) static double Plus(double a, double b) { return a + b; }
};

struct clBase {
    using V = __m128d;
    static constexpr int32_t W = 2;
    static V Zero() { return _mm_setzero_pd(); }
    static V Load(const double *p) { return _mm_loadu_pd(p); }
    static V Splat(const double *p) { return _mm_load1_pd(p); }
    // The product rounded, then added.
    static V MulAdd(V X, V C, V Acc) { return _mm_add_pd(Acc, _mm_mul_pd(X, C)); }
    static V Mul(V A, V B) { return _mm_mul_pd(A, B); }
    static void Store(double *p, int32_t lStride, V A)
    {
        _mm_storel_pd(p, A);
        _mm_storeh_pd(p + lStride, A);
    }
    static double ScalarMulAdd(double x, double c, double a) { return a + x * c; }
    // The baseline build's pattern.
    template <typename T> static T Combine(const T *c)
    {
        return Plus(Plus(Plus(c[0], c[2]), Plus(c[4], c[6])),
                    Plus(Plus(c[1], c[3]), Plus(c[5], c[7])));
    }
    static V Plus(V A, V B) { return _mm_add_pd(A, B); }
    static double Plus(double a, double b) { return a + b; }
};

// The kernels, compiled once per build.
namespace wide {
#define AURIVALE_PHASE_ATTR __attribute__((target("avx2,fma")))
#include "dsp/dspop/firpolyphase_kernels.inc"
#undef AURIVALE_PHASE_ATTR
} // namespace wide

namespace base {
#define AURIVALE_PHASE_ATTR
#include "dsp/dspop/firpolyphase_kernels.inc"
#undef AURIVALE_PHASE_ATTR
} // namespace base

// Factor 2 in the fused build: the four partial sums of an output are the four lanes of
// one vector (slot k in lane k, its real samples consecutive), eight outputs side by side
// sharing each coefficient load. Lanes k stand for partial sums (first + 2 k) mod 8, all of
// one parity, so the filter's pattern reduces to (k0 + k2) + (k1 + k3) added to zeros.
// Four outputs' vectors (lanes: their partial-sum slots) to four sums in order: (lo + hi)
// per output, then its two lanes, then the gain; output i to pDest[i x stride].
__attribute__((target("avx2,fma"))) void FinishWide2(const __m256d *Acc, double *pDest,
                                                     int32_t lStride)
{
    const __m256d Gain = _mm256_set1_pd(2.0);
    const __m256d S01 = _mm256_add_pd(_mm256_permute2f128_pd(Acc[0], Acc[1], 0x20),
                                      _mm256_permute2f128_pd(Acc[0], Acc[1], 0x31));
    const __m256d S23 = _mm256_add_pd(_mm256_permute2f128_pd(Acc[2], Acc[3], 0x20),
                                      _mm256_permute2f128_pd(Acc[2], Acc[3], 0x31));
    // r0 r2 r1 r3, put in order.
    const __m256d R = _mm256_permute4x64_pd(_mm256_hadd_pd(S01, S23), 0xD8);
    alignas(32) double d[4];
    _mm256_store_pd(d, _mm256_mul_pd(R, Gain));
    for (int32_t i = 0; i < 4; i++)
        pDest[static_cast<int64_t>(i) * lStride] = d[i];
}

__attribute__((target("avx2,fma"))) void PhasePackedWide2(const clPhaseJob &Job)
{
    const int32_t lMain = Job.lTaps / 4 * 4;
    const int32_t lRest = Job.lTaps - lMain;
    const __m256i Mask =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(lRest), _mm256_setr_epi64x(0, 1, 2, 3));
    int32_t lOut = 0;
    auto Finish = [&](const __m256d *Acc, int32_t lFirst) __attribute__((target("avx2,fma")))
    {
        FinishWide2(Acc, Job.pDest + static_cast<int64_t>(lFirst) * Job.lStride, Job.lStride);
    };
    for (; lOut + 8 <= Job.lCount; lOut += 8) {
        __m256d Acc[8];
        for (int32_t l = 0; l < 8; l++)
            Acc[l] = _mm256_setzero_pd();
        const double *pX = Job.pX + lOut;
        int32_t n = 0;
        for (; n < lMain; n += 4) {
            const __m256d C = _mm256_loadu_pd(Job.pC + n);
            for (int32_t l = 0; l < 8; l++)
                Acc[l] = _mm256_fmadd_pd(_mm256_loadu_pd(pX + l + n), C, Acc[l]);
        }
        if (lRest > 0) {
            const __m256d C = _mm256_maskload_pd(Job.pC + n, Mask);
            for (int32_t l = 0; l < 8; l++)
                Acc[l] = _mm256_fmadd_pd(_mm256_maskload_pd(pX + l + n, Mask), C, Acc[l]);
        }
        Finish(Acc, lOut);
        Finish(Acc + 4, lOut + 4);
    }
    if (lOut < Job.lCount) {
        clPhaseJob Rest = Job;
        Rest.pDest += static_cast<int64_t>(lOut) * Job.lStride;
        Rest.pX += lOut;
        Rest.lCount -= lOut;
        wide::PhaseAny<clWide>(Rest);
    }
}

// PhasePackedWide2 with 8 J outputs a pass in AVX-512 vectors: vector (j, r) holds output
// 8 j + r in its low half and output 8 j + r + 4 in its high half, each half the lanes
// PhasePackedWide2 gives that output, with the same fused products in the same order. The
// windows of the two halves are four samples apart, so eight consecutive samples feed a
// vector; and the samples vector (j, r) takes for its taps n are those vector (0, r) takes
// for its taps n + 8 j, so each load serves J vectors (J coefficient groups in flight).
template <int32_t J>
__attribute__((target("avx512f,avx2,fma"))) void PhasePacked512_2(const clPhaseJob &Job,
                                                                  int32_t &lDone)
{
    const int32_t lMain = Job.lTaps / 4 * 4;
    const int32_t lRest = Job.lTaps - lMain;
    const __m256i Mask =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(lRest), _mm256_setr_epi64x(0, 1, 2, 3));
    const __mmask8 Mask8 = static_cast<__mmask8>(((1u << lRest) - 1) * 0x11u);
    // The last sample offset whose load is whole: within the last output's window.
    const int32_t lEnd = lMain - 4 + 8 * (J - 1);
    int32_t lOut = lDone;
    for (; lOut + 8 * J <= Job.lCount; lOut += 8 * J) {
        __m512d Acc[J][4];
        for (int32_t j = 0; j < J; j++)
            for (int32_t r = 0; r < 4; r++)
                Acc[j][r] = _mm512_setzero_pd();
        const double *pX = Job.pX + lOut;
        // Sample offset k feeds vectors (j, r) with the taps n = k - 8 j that exist: all of
        // them from 8 (J - 1) to lMain - 4, some before and after.
        auto Step = [&](int32_t k, bool bCheck) __attribute__((target("avx512f,avx2,fma")))
        {
            __m512d D[4];
            for (int32_t r = 0; r < 4; r++)
                D[r] = _mm512_loadu_pd(pX + r + k);
            for (int32_t j = 0; j < J; j++) {
                const int32_t n = k - 8 * j;
                if (bCheck && (n < 0 || n >= lMain)) continue;
                const __m512d C = _mm512_maskz_broadcast_f64x4(0xFF, _mm256_loadu_pd(Job.pC + n));
                for (int32_t r = 0; r < 4; r++)
                    Acc[j][r] = _mm512_fmadd_pd(D[r], C, Acc[j][r]);
            }
        };
        const int32_t lSteady = 8 * (J - 1);
        int32_t k = 0;
        for (; k <= lEnd && k < lSteady; k += 4)
            Step(k, true);
        for (; k <= lMain - 4; k += 4)
            Step(k, false);
        for (; k <= lEnd; k += 4)
            Step(k, true);
        if (lRest > 0) {
            const __m512d C =
                _mm512_maskz_broadcast_f64x4(0xFF, _mm256_maskload_pd(Job.pC + lMain, Mask));
            for (int32_t j = 0; j < J; j++)
                for (int32_t r = 0; r < 4; r++)
                    Acc[j][r] = _mm512_fmadd_pd(
                        _mm512_maskz_loadu_pd(Mask8, pX + 8 * j + r + lMain), C, Acc[j][r]);
        }
        for (int32_t j = 0; j < J; j++) {
            // Outputs 8 j .. 8 j + 7 in order: the low halves, then the high halves.
            __m256d Halves[8];
            for (int32_t r = 0; r < 4; r++) {
                alignas(64) double d[8];
                _mm512_store_pd(d, Acc[j][r]);
                Halves[r] = _mm256_load_pd(d);
                Halves[r + 4] = _mm256_load_pd(d + 4);
            }
            double *pDest = Job.pDest + static_cast<int64_t>(lOut + 8 * j) * Job.lStride;
            FinishWide2(Halves, pDest, Job.lStride);
            FinishWide2(Halves + 4, pDest + static_cast<int64_t>(4) * Job.lStride, Job.lStride);
        }
    }
    lDone = lOut;
}

__attribute__((target("avx512f,avx2,fma"))) void PhasePacked512(const clPhaseJob &Job)
{
    int32_t lDone = 0;
    PhasePacked512_2<4>(Job, lDone);
    PhasePacked512_2<1>(Job, lDone);
    if (lDone < Job.lCount) {
        clPhaseJob Rest = Job;
        Rest.pDest += static_cast<int64_t>(lDone) * Job.lStride;
        Rest.pX += lDone;
        Rest.lCount -= lDone;
        PhasePackedWide2(Rest);
    }
}

std::atomic<bool> g_bAllowAvx512{true};

__attribute__((target("avx2,fma"))) void PhaseWide(const clPhaseJob &Job)
{
    if (Job.lFactor == 2) {
        if (cpu_features().bAVX512F && g_bAllowAvx512.load(std::memory_order_relaxed))
            PhasePacked512(Job);
        else
            PhasePackedWide2(Job);
        return;
    }
    wide::PhaseAny<clWide>(Job);
}

void PhaseBase(const clPhaseJob &Job)
{
    base::PhaseAny<clBase>(Job);
}

} // namespace

void fir_kernels_allow_avx512(bool bAllow)
{
    g_bAllowAvx512.store(bAllow, std::memory_order_relaxed);
}

bool fir_kernels_avx512_allowed()
{
    return g_bAllowAvx512.load(std::memory_order_relaxed);
}

void clFIRPolyphase::Initialize(const double *dpCoeffs, int32_t lLengthP, int32_t lFactorP)
{
    if (lLengthP < 1 || lFactorP < 1)
        throw std::range_error("clFIRPolyphase::Initialize(): length or factor < 1");
    lLength = lLengthP;
    lFactor = lFactorP;
    PhaseCount.assign(static_cast<size_t>(lFactor), 0);
    PhaseFirst.assign(static_cast<size_t>(lFactor), 0);
    PhaseOffset.assign(static_cast<size_t>(lFactor), 0);
    // Output phase s of input i is upsampled sample t = F i + s; its window covers t - L + 1
    // .. t, whose real samples are inputs i + D .. i with D = ceil((s - L + 1) / F), at the
    // taps p + F n with p = F D - (s - L + 1).
    lHistory = 0;
    lPhaseTaps = 1;
    for (int32_t s = 0; s < lFactor; s++) {
        const int32_t a = s - lLength + 1;
        const int32_t D = FloorDiv(a + lFactor - 1, lFactor);
        PhaseOffset[static_cast<size_t>(s)] = D;
        PhaseFirst[static_cast<size_t>(s)] = lFactor * D - a;
        PhaseCount[static_cast<size_t>(s)] = std::max(0, 1 - D);
        lHistory = std::max(lHistory, -D);
        lPhaseTaps = std::max(lPhaseTaps, 1 - D);
    }
    double *dpPhases = AlignedBlockFor<double>(Coeffs, int64_t{lPhaseTaps} * lFactor);
    for (int32_t s = 0; s < lFactor; s++) {
        double *dpPhase = dpPhases + int64_t{lPhaseTaps} * s;
        for (int32_t n = 0; n < lPhaseTaps; n++) {
            // Tap j of the reversed filter is h[L - 1 - j].
            const int32_t j = PhaseFirst[static_cast<size_t>(s)] + lFactor * n;
            dpPhase[n] = n < PhaseCount[static_cast<size_t>(s)] ? dpCoeffs[lLength - 1 - j] : 0.0;
        }
    }
    AlignedBlockFor<double>(Work, int64_t{lHistory} + 1);
    Reset();
}

void clFIRPolyphase::Reset()
{
    if (lFactor > 0) Work.Zero();
}

void clFIRPolyphase::Process(double *dpDest, const double *dpSrc, int32_t lCount)
{
    if (lFactor < 1 || lCount <= 0) return;
    const int64_t llNeeded = int64_t{lHistory} + lCount;
    if (static_cast<int64_t>(Work.GetSize()) < llNeeded * int64_t{sizeof(double)}) {
        // Grown with the history kept.
        std::vector<double> Kept(static_cast<const double *>(Work.GetPtr()),
                                 static_cast<const double *>(Work.GetPtr()) + lHistory);
        double *dpWork = AlignedBlockFor<double>(Work, llNeeded);
        std::copy(Kept.begin(), Kept.end(), dpWork);
    }
    double *dpWork = static_cast<double *>(Work.GetPtr());
    std::memcpy(dpWork + lHistory, dpSrc, static_cast<size_t>(lCount) * sizeof(double));
    const bool bWide = [] {
        const clCpuFeatures Features = cpu_features();
        return Features.bAVX2 && Features.bFMA;
    }();
    const double *dpPhases = static_cast<const double *>(Coeffs.GetPtr());
    for (int32_t s = 0; s < lFactor; s++) {
        const size_t uPhase = static_cast<size_t>(s);
        clPhaseJob Job{dpDest + s,
                       lFactor,
                       dpWork + lHistory + PhaseOffset[uPhase],
                       dpPhases + int64_t{lPhaseTaps} * s,
                       PhaseCount[uPhase],
                       PhaseFirst[uPhase],
                       lFactor,
                       lCount};
        if (bWide)
            PhaseWide(Job);
        else
            PhaseBase(Job);
    }
    // The newest lHistory inputs become the history of the next block.
    std::memmove(dpWork, dpWork + lCount, static_cast<size_t>(lHistory) * sizeof(double));
}
