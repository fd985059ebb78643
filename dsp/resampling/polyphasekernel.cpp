// The polyphase dot products built for AVX2 and FMA: one output, and a whole call's
// outputs in groups of up to six that share a row, or pairs of such groups that share
// their windows too.
#include "dsp/resampling/polyphasekernel.h"

#include "foundation/cpu.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// The end of one output's sum, in the order the header states: the accumulators' total s,
// its four lanes, then the last 0 to 3 products from index i on. Written with explicit
// operations so that no product of the tail is fused unless the order says so.
__attribute__((target("avx2,fma"))) inline double Finish(__m256d s, const double *a,
                                                         const double *b, int32_t i, int32_t n)
{
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    __m128d d = _mm_add_sd(h, _mm_unpackhi_pd(h, h));
    if (n - i >= 2) {
        const __m128d p = _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i));
        d = _mm_add_sd(d, p);
        d = _mm_add_sd(d, _mm_unpackhi_pd(p, p));
        i += 2;
    }
    if (i < n) d = _mm_fmadd_sd(_mm_load_sd(a + i), _mm_load_sd(b + i), d);
    return _mm_cvtsd_f64(d);
}

// Keeps v in a register as it stands: without it the compiler folds the load of a vector
// used twice into both multiply-adds (loading it twice), and may fuse a product with the
// sum that takes it.
__attribute__((target("avx2,fma"))) inline void InRegister(__m256d &v)
{
    asm("" : "+x"(v));
}

// [p[0][j], p[1][j], p[2][j], p[3][j]].
__attribute__((target("avx2,fma"))) inline __m256d Lanes(const double *const *p, int32_t j)
{
    return _mm256_set_pd(p[3][j], p[2][j], p[1][j], p[0][j]);
}

// Finish for four outputs at once, lane m for output m: the accumulators' totals s[m], then
// the last products of windows a[m] and rows b[m] from index i on, each lane with the
// operations of Finish in its order (the lanes of a total are added as Finish adds them,
// low half plus high half, then the two sums).
__attribute__((target("avx2,fma"))) inline __m256d
Finish4(const __m256d *s, const double *const *a, const double *const *b, int32_t i, int32_t n)
{
    // h01 = [s0[0] + s0[2], s0[1] + s0[3], s1[0] + s1[2], s1[1] + s1[3]], h23 alike; the
    // horizontal add gives [d0, d2, d1, d3].
    const __m256d h01 = _mm256_add_pd(_mm256_permute2f128_pd(s[0], s[1], 0x20),
                                      _mm256_permute2f128_pd(s[0], s[1], 0x31));
    const __m256d h23 = _mm256_add_pd(_mm256_permute2f128_pd(s[2], s[3], 0x20),
                                      _mm256_permute2f128_pd(s[2], s[3], 0x31));
    __m256d d = _mm256_permute4x64_pd(_mm256_hadd_pd(h01, h23), 0xd8);
    if (n - i >= 2) {
        // Each product rounded on its own: the barrier keeps the compiler from fusing the
        // multiply into the add.
        __m256d p0 = _mm256_mul_pd(Lanes(a, i), Lanes(b, i));
        __m256d p1 = _mm256_mul_pd(Lanes(a, i + 1), Lanes(b, i + 1));
        InRegister(p0);
        InRegister(p1);
        d = _mm256_add_pd(d, p0);
        d = _mm256_add_pd(d, p1);
        i += 2;
    }
    if (i < n) d = _mm256_fmadd_pd(Lanes(a, i), Lanes(b, i), d);
    return d;
}

// Finish for M outputs: pOut[m] from the totals s[m], windows a[m] and rows b[m]; four at a
// time, the rest one by one.
template <int M>
__attribute__((target("avx2,fma"))) inline void FinishAll(const __m256d *s, const double *const *a,
                                                          const double *const *b, int32_t i,
                                                          int32_t n, double *pOut)
{
    int m = 0;
#pragma GCC unroll 4
    for (; m + 4 <= M; m += 4)
        _mm256_storeu_pd(pOut + m, Finish4(s + m, a + m, b + m, i, n));
#pragma GCC unroll 4
    for (; m < M; m++)
        pOut[m] = Finish(s[m], a[m], b[m], i, n);
}

// Four accumulators of four doubles with fused multiply-adds.
__attribute__((target("avx2,fma"))) double DotAvx2(const double *a, const double *b, int32_t n)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4), s1);
        s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8), s2);
        s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12), s3);
    }
    for (; i + 4 <= n; i += 4)
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
    return Finish(_mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)), a, b, i, n);
}

// K outputs against one row r: output k's window starts at pW[k]. Each output's
// accumulators take exactly the products and order of DotAvx2; the row is loaded once for
// all of them. Two passes over the row (accumulators 0 and 1, then 2 and 3) keep the
// 4 x K sums in registers.
template <int K>
__attribute__((target("avx2,fma"))) inline void DotGroup(const double *const *pW, const double *r,
                                                         int32_t n, double *pOut)
{
    __m256d s0[K], s1[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; k++)
        s0[k] = s1[k] = _mm256_setzero_pd();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256d r0 = _mm256_loadu_pd(r + i), r1 = _mm256_loadu_pd(r + i + 4);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            s0[k] = _mm256_fmadd_pd(_mm256_loadu_pd(pW[k] + i), r0, s0[k]);
            s1[k] = _mm256_fmadd_pd(_mm256_loadu_pd(pW[k] + i + 4), r1, s1[k]);
        }
    }
    const int32_t lBlocks = i;
    for (; i + 4 <= n; i += 4) {
        const __m256d r0 = _mm256_loadu_pd(r + i);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++)
            s0[k] = _mm256_fmadd_pd(_mm256_loadu_pd(pW[k] + i), r0, s0[k]);
    }
    __m256d s01[K], s2[K], s3[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; k++) {
        s01[k] = _mm256_add_pd(s0[k], s1[k]);
        s2[k] = s3[k] = _mm256_setzero_pd();
    }
    for (int32_t j = 0; j < lBlocks; j += 16) {
        const __m256d r2 = _mm256_loadu_pd(r + j + 8), r3 = _mm256_loadu_pd(r + j + 12);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            s2[k] = _mm256_fmadd_pd(_mm256_loadu_pd(pW[k] + j + 8), r2, s2[k]);
            s3[k] = _mm256_fmadd_pd(_mm256_loadu_pd(pW[k] + j + 12), r3, s3[k]);
        }
    }
    __m256d aTotal[K];
    const double *aRow[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; k++) {
        aTotal[k] = _mm256_add_pd(s01[k], _mm256_add_pd(s2[k], s3[k]));
        aRow[k] = r;
    }
    FinishAll<K>(aTotal, pW, aRow, i, n, pOut);
}

// One accumulator q (0 .. 3) of K windows against two rows a and b over the whole blocks
// of 16 (lBlocks doubles): product i of block j goes to sa[k] (row a) or sb[k] (row b) in
// rising order, as accumulator q of DotAvx2 takes it. Each window vector is loaded once for
// both rows.
template <int K>
__attribute__((target("avx2,fma"))) inline void PairPass(const double *const *pW, const double *a,
                                                         const double *b, int32_t lBlocks,
                                                         int32_t q, __m256d *sa, __m256d *sb)
{
#pragma GCC unroll 8
    for (int k = 0; k < K; k++)
        sa[k] = sb[k] = _mm256_setzero_pd();
    for (int32_t j = 4 * q; j < lBlocks; j += 16) {
        const __m256d ra = _mm256_loadu_pd(a + j), rb = _mm256_loadu_pd(b + j);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            __m256d w = _mm256_loadu_pd(pW[k] + j);
            InRegister(w);
            sa[k] = _mm256_fmadd_pd(w, ra, sa[k]);
            sb[k] = _mm256_fmadd_pd(w, rb, sb[k]);
        }
    }
}

// K windows against two rows a and b: outputs pOut[k] (row a) and pOut[K + k] (row b), each
// with exactly the products and order of DotAvx2. Four passes over the rows, one
// accumulator each, keep the 2 x K sums of a pass and the two row vectors in registers;
// the sums of the passes meet as DotAvx2 adds them, (s0 + s1) + (s2 + s3).
template <int K>
__attribute__((target("avx2,fma"))) inline void DotPair(const double *const *pW, const double *a,
                                                        const double *b, int32_t n, double *pOut)
{
    const int32_t lBlocks = n / 16 * 16;
    __m256d s01a[K], s01b[K], s2a[K], s2b[K], ta[K], tb[K];
    PairPass<K>(pW, a, b, lBlocks, 0, s01a, s01b);
    // The remaining whole blocks of 4 into accumulator 0.
    int32_t i = lBlocks;
    for (; i + 4 <= n; i += 4) {
        const __m256d ra = _mm256_loadu_pd(a + i), rb = _mm256_loadu_pd(b + i);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            __m256d w = _mm256_loadu_pd(pW[k] + i);
            InRegister(w);
            s01a[k] = _mm256_fmadd_pd(w, ra, s01a[k]);
            s01b[k] = _mm256_fmadd_pd(w, rb, s01b[k]);
        }
    }
    PairPass<K>(pW, a, b, lBlocks, 1, ta, tb);
#pragma GCC unroll 8
    for (int k = 0; k < K; k++) {
        s01a[k] = _mm256_add_pd(s01a[k], ta[k]);
        s01b[k] = _mm256_add_pd(s01b[k], tb[k]);
    }
    PairPass<K>(pW, a, b, lBlocks, 2, s2a, s2b);
    PairPass<K>(pW, a, b, lBlocks, 3, ta, tb);
    // Outputs 0 .. K - 1 are row a's, K .. 2K - 1 row b's, into pOut in that order.
    __m256d aTotal[2 * K];
    const double *aWindow[2 * K], *aRow[2 * K];
#pragma GCC unroll 8
    for (int k = 0; k < K; k++) {
        aTotal[k] = _mm256_add_pd(s01a[k], _mm256_add_pd(s2a[k], ta[k]));
        aTotal[K + k] = _mm256_add_pd(s01b[k], _mm256_add_pd(s2b[k], tb[k]));
        aWindow[k] = aWindow[K + k] = pW[k];
        aRow[k] = a;
        aRow[K + k] = b;
    }
    FinishAll<2 * K>(aTotal, aWindow, aRow, i, n, pOut);
}

// The whole run: groups and pairs of groups from polyphase_for_each_tile, each group's
// outputs stored at their places (every up-th output).
struct clGroupAvx2 {
    const clPolyphaseRun &Run;
    double *dpDest;
    float *fpDest;

    __attribute__((target("avx2,fma"))) void operator()(int32_t lCount, int64_t llOut,
                                                        const double *dpRow, int64_t llPos) const
    {
        const double *pW[kPolyphaseGroup] = {};
        for (int32_t k = 0; k < lCount; k++)
            pW[k] = polyphase_window(Run, llPos + static_cast<int64_t>(k) * Run.lDown);
        double aOut[kPolyphaseGroup];
        switch (lCount) {
        case 6:
            DotGroup<6>(pW, dpRow, Run.lTaps, aOut);
            break;
        case 5:
            DotGroup<5>(pW, dpRow, Run.lTaps, aOut);
            break;
        case 4:
            DotGroup<4>(pW, dpRow, Run.lTaps, aOut);
            break;
        case 3:
            DotGroup<3>(pW, dpRow, Run.lTaps, aOut);
            break;
        case 2:
            DotGroup<2>(pW, dpRow, Run.lTaps, aOut);
            break;
        default:
            aOut[0] = DotAvx2(pW[0], dpRow, Run.lTaps);
            break;
        }
        Store(lCount, llOut, aOut);
    }

    __attribute__((target("avx2,fma"))) void operator()(int32_t lCount, int64_t llOut,
                                                        const double *dpRowA, const double *dpRowB,
                                                        int64_t llPos) const
    {
        const double *pW[kPolyphaseGroup] = {};
        for (int32_t k = 0; k < lCount; k++)
            pW[k] = polyphase_window(Run, llPos + static_cast<int64_t>(k) * Run.lDown);
        double aOut[2 * kPolyphaseGroup];
        switch (lCount) {
        case 6:
            DotPair<6>(pW, dpRowA, dpRowB, Run.lTaps, aOut);
            break;
        case 5:
            DotPair<5>(pW, dpRowA, dpRowB, Run.lTaps, aOut);
            break;
        case 4:
            DotPair<4>(pW, dpRowA, dpRowB, Run.lTaps, aOut);
            break;
        case 3:
            DotPair<3>(pW, dpRowA, dpRowB, Run.lTaps, aOut);
            break;
        case 2:
            DotPair<2>(pW, dpRowA, dpRowB, Run.lTaps, aOut);
            break;
        default:
            DotPair<1>(pW, dpRowA, dpRowB, Run.lTaps, aOut);
            break;
        }
        Store(lCount, llOut, aOut);
        Store(lCount, llOut + 1, aOut + lCount);
    }

    // Output llOut + k x up takes pOut[k].
    void Store(int32_t lCount, int64_t llOut, const double *pOut) const
    {
        for (int32_t k = 0; k < lCount; k++) {
            const int64_t llAt = llOut + static_cast<int64_t>(k) * Run.lUp;
            if (dpDest != nullptr)
                dpDest[llAt] = pOut[k];
            else
                fpDest[llAt] = static_cast<float>(pOut[k]);
        }
    }
};

__attribute__((target("avx2,fma"))) void RunAvx2(const clPolyphaseRun &Run, int32_t lFirst,
                                                 int32_t lLast, double *dpDest, float *fpDest)
{
    const clGroupAvx2 Kernel{Run, dpDest, fpDest};
    polyphase_for_each_tile(Run, lFirst, lLast, Kernel, Kernel);
}

bool HasAvx2Fma()
{
    const clCpuFeatures Features = cpu_features();
    return Features.bAVX2 && Features.bFMA;
}

} // namespace

clPolyphaseDot polyphase_dot()
{
    return HasAvx2Fma() ? DotAvx2 : nullptr;
}

clPolyphaseRunner polyphase_runner()
{
    return HasAvx2Fma() ? RunAvx2 : nullptr;
}
