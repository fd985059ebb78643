// The polyphase dot products built for AVX2 and FMA: one output, and a whole call's
// outputs in groups of up to four that share a row.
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

__attribute__((target("avx2,fma"))) void RunAvx2(const clPolyphaseRun &Run, int32_t lFirst,
                                                 int32_t lLast, double *dpDest, float *fpDest)
{
    polyphase_for_each_group(Run, lFirst, lLast, clGroupAvx2{Run, dpDest, fpDest});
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
