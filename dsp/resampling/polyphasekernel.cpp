// The polyphase dot product built for AVX2 and FMA.
#include "dsp/resampling/polyphasekernel.h"

#include "foundation/cpu.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// Four accumulators of four doubles with fused multiply-adds; the tail of fewer than 16
// products in order after them.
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
    const __m256d s = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    double dSum = _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
    for (; i < n; i++)
        dSum += a[i] * b[i];
    return dSum;
}

} // namespace

clPolyphaseDot polyphase_dot()
{
    const clCpuFeatures Features = cpu_features();
    return Features.bAVX2 && Features.bFMA ? DotAvx2 : nullptr;
}
