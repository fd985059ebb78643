// The polyphase dot products built for AVX2 and FMA: one output, and a whole call's
// outputs in groups of up to six that share a row or, at integer upsampling by a multiple
// of 4, in tiles of three windows by four rows.
#include "dsp/resampling/polyphasekernel.h"

#include "foundation/cpu.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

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
#pragma GCC unroll 8
    for (int k = 0; k < K; k++)
        pOut[k] = Finish(_mm256_add_pd(s01[k], _mm256_add_pd(s2[k], s3[k])), pW[k], r, i, n);
}

// The whole run: groups from polyphase_for_each_group, each group's outputs stored at
// their places (every up-th output).
struct clGroupAvx2 {
    const clPolyphaseRun &Run;
    double *dpDest;
    float *fpDest;

    __attribute__((target("avx2,fma"))) void operator()(int32_t lCount, int64_t llOut,
                                                        const double *dpRow, int64_t llPos) const
    {
        const double *pW[kPolyphaseGroup];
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
        for (int32_t k = 0; k < lCount; k++) {
            const int64_t llAt = llOut + static_cast<int64_t>(k) * Run.lUp;
            if (dpDest != nullptr)
                dpDest[llAt] = aOut[k];
            else
                fpDest[llAt] = static_cast<float>(aOut[k]);
        }
    }
};

// One pass of a tile over the products from lFrom to lTo in steps of lStep: accumulator
// [w][r] takes window w against row r, four products at a time, each row loaded once for
// the W windows.
template <int W, int R>
__attribute__((target("avx2,fma"))) inline void
TilePass(const double *const *pW, const double *const *pR, int32_t lFrom, int32_t lTo,
         int32_t lStep, __m256d (&Acc)[W][R])
{
#pragma GCC unroll 8
    for (int w = 0; w < W; w++)
#pragma GCC unroll 8
        for (int r = 0; r < R; r++)
            Acc[w][r] = _mm256_setzero_pd();
    for (int32_t i = lFrom; i < lTo; i += lStep) {
        __m256d x[W];
#pragma GCC unroll 8
        for (int w = 0; w < W; w++)
            x[w] = _mm256_loadu_pd(pW[w] + i);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            const __m256d y = _mm256_loadu_pd(pR[r] + i);
#pragma GCC unroll 8
            for (int w = 0; w < W; w++)
                Acc[w][r] = _mm256_fmadd_pd(x[w], y, Acc[w][r]);
        }
    }
}

// Element k of rows b[0..3].
__attribute__((target("avx2,fma"))) inline __m256d RowValues(const double *const *b, int32_t k)
{
    return _mm256_set_pd(b[3][k], b[2][k], b[1][k], b[0][k]);
}

// The end of four outputs that share window a, against rows b[0..3]: for each, the order of
// Finish (the lanes' sums (s[0] + s[2]) + (s[1] + s[3]), then the last products), four at a
// time. Returns the outputs in row order.
__attribute__((target("avx2,fma"))) inline __m256d
Finish4(const __m256d (&s)[4], const double *a, const double *const *b, int32_t i, int32_t n)
{
    const __m256d u = _mm256_add_pd(_mm256_permute2f128_pd(s[0], s[2], 0x20),
                                    _mm256_permute2f128_pd(s[0], s[2], 0x31));
    const __m256d v = _mm256_add_pd(_mm256_permute2f128_pd(s[1], s[3], 0x20),
                                    _mm256_permute2f128_pd(s[1], s[3], 0x31));
    __m256d d = _mm256_hadd_pd(u, v);
    if (n - i >= 2) {
        // Each product is rounded before its sum: the empty asm keeps the compiler from
        // fusing the multiply into the add.
        __m256d p0 = _mm256_mul_pd(_mm256_set1_pd(a[i]), RowValues(b, i));
        __m256d p1 = _mm256_mul_pd(_mm256_set1_pd(a[i + 1]), RowValues(b, i + 1));
        asm("" : "+x"(p0), "+x"(p1));
        d = _mm256_add_pd(_mm256_add_pd(d, p0), p1);
        i += 2;
    }
    if (i < n) d = _mm256_fmadd_pd(_mm256_set1_pd(a[i]), RowValues(b, i), d);
    return d;
}

// The W x R outputs of windows pW[0..W-1] against rows pR[0..R-1], each exactly the products
// and order of DotAvx2: one accumulator per output in each of four passes (lane group g of
// every block of 16; the first pass then takes the remaining blocks of 4), summed
// (s0 + s1) + (s2 + s3). Output [w][r] goes to pOut[w x llStride + r].
template <int W, int R, typename T>
__attribute__((target("avx2,fma"))) inline void
Tile(const double *const *pW, const double *const *pR, int32_t n, T *pOut, int64_t llStride)
{
    static_assert(R == 4, "a tile's end takes four rows at a time");
    const int32_t lBlocks = n / 16 * 16;
    const int32_t lQuads = lBlocks + (n - lBlocks) / 4 * 4;
    __m256d s01[W][R], s[W][R], s3[W][R];
    TilePass<W, R>(pW, pR, 0, lBlocks, 16, s01);
    {
        __m256d q[W][R];
        // The blocks of 4 continue accumulator 0 after its blocks of 16.
        for (int32_t i = lBlocks; i < lQuads; i += 4) {
#pragma GCC unroll 8
            for (int r = 0; r < R; r++) {
                const __m256d y = _mm256_loadu_pd(pR[r] + i);
#pragma GCC unroll 8
                for (int w = 0; w < W; w++)
                    s01[w][r] = _mm256_fmadd_pd(_mm256_loadu_pd(pW[w] + i), y, s01[w][r]);
            }
        }
        TilePass<W, R>(pW, pR, 4, lBlocks, 16, q);
#pragma GCC unroll 8
        for (int w = 0; w < W; w++)
#pragma GCC unroll 8
            for (int r = 0; r < R; r++)
                s01[w][r] = _mm256_add_pd(s01[w][r], q[w][r]);
    }
    TilePass<W, R>(pW, pR, 8, lBlocks, 16, s);
    TilePass<W, R>(pW, pR, 12, lBlocks, 16, s3);
#pragma GCC unroll 8
    for (int w = 0; w < W; w++) {
        __m256d t[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; r++)
            t[r] = _mm256_add_pd(s01[w][r], _mm256_add_pd(s[w][r], s3[w][r]));
        const __m256d d = Finish4(t, pW[w], pR, lQuads, n);
        T *pTo = pOut + static_cast<int64_t>(w) * llStride;
        if constexpr (std::is_same_v<T, double>)
            _mm256_storeu_pd(pTo, d);
        else
            _mm_storeu_ps(pTo, _mm256_cvtpd_ps(d));
    }
}

// Outputs llBegin .. llEnd - 1 of an integer upsampling run (down 1, R dividing up), in
// tiles of W windows x R rows: output j has window floor((start + j) / up) and phase
// (start + j) mod up, so each window serves up consecutive outputs, one per row. llBegin has
// phase 0 and the range is whole spans of W x up outputs.
template <int W, int R, typename T>
__attribute__((target("avx2,fma"))) void RunTiles(const clPolyphaseRun &Run, int64_t llBegin,
                                                  int64_t llEnd, T *pDest)
{
    const int64_t llUp = Run.lUp;
    for (int64_t llOut = llBegin; llOut < llEnd; llOut += W * llUp) {
        const int64_t llPos = (Run.llStart + llOut) / llUp;
        const double *pW[W];
#pragma GCC unroll 8
        for (int w = 0; w < W; w++)
            pW[w] = polyphase_window(Run, llPos + w);
        for (int32_t q = 0; q < Run.lUp; q += R) {
            const double *pR[R];
#pragma GCC unroll 8
            for (int r = 0; r < R; r++) {
                const int32_t lPhase = q + r;
                pR[r] = Run.dppRows[lPhase < Run.lPhases ? lPhase : lPhase % Run.lPhases];
            }
            Tile<W, R>(pW, pR, Run.lTaps, pDest + llOut + q, llUp);
        }
    }
}

__attribute__((target("avx2,fma"))) void RunAvx2(const clPolyphaseRun &Run, int32_t lFirst,
                                                 int32_t lLast, double *dpDest, float *fpDest)
{
    // Integer upsampling by a multiple of 4 goes in tiles of 3 windows x 4 rows (12 sums
    // that load 7 vectors for 12 multiply-adds, where a group loads 14) over the whole
    // spans of windows from the first phase 0 on, and the groups take what is left on either
    // side of them; every other ratio goes in groups.
    if (Run.lDown != 1 || Run.lUp % 4 != 0 || lFirst >= lLast) {
        polyphase_for_each_group(Run, lFirst, lLast, clGroupAvx2{Run, dpDest, fpDest});
        return;
    }
    constexpr int W = 3;
    const int64_t llUp = Run.lUp;
    const int64_t llLead = (llUp - (Run.llStart + lFirst) % llUp) % llUp;
    const int64_t llBegin = std::min<int64_t>(lFirst + llLead, lLast);
    const int64_t llSpan = W * llUp;
    const int64_t llEnd = llBegin + (lLast - llBegin) / llSpan * llSpan;
    if (dpDest != nullptr)
        RunTiles<W, 4>(Run, llBegin, llEnd, dpDest);
    else
        RunTiles<W, 4>(Run, llBegin, llEnd, fpDest);
    const clGroupAvx2 Groups{Run, dpDest, fpDest};
    polyphase_for_each_group(Run, lFirst, llBegin, Groups);
    polyphase_for_each_group(Run, llEnd, lLast, Groups);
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
