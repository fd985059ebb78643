#pragma once
// The core's own multiply-add peak, measured in the running benchmark: a calibration loop
// of independent fused multiply-adds in registers, ten chains of one AVX2 register width
// (enough to cover the unit's latency on current cores). Benchmarks divide it by their own
// time per multiply-add to report the "peak" fraction a loop reaches.
#include "foundation/cpu.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace peak_calibration {

constexpr int kChains = 10;
constexpr int64_t kCalibrationSteps = 2000000;

// Nanoseconds per scalar multiply-add of one float calibration run.
__attribute__((target("avx2,fma"))) inline double PeakNsPerMulAddFloat()
{
    __m256 Acc[kChains];
    const __m256 Mul = _mm256_set1_ps(0.999f), Add = _mm256_set1_ps(0.001f);
    // Distinct starts: chains that start equal are one computation to the compiler, which
    // may then keep a single chain and report more than the units can do.
    for (int i = 0; i < kChains; i++)
        Acc[i] = _mm256_set1_ps(0.999f - 0.0001f * static_cast<float>(i));
    const auto Start = std::chrono::steady_clock::now();
    for (int64_t lStep = 0; lStep < kCalibrationSteps; lStep++) {
        for (int i = 0; i < kChains; i++)
            Acc[i] = _mm256_fmadd_ps(Acc[i], Mul, Add);
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    float fSum = 0;
    for (int i = 0; i < kChains; i++)
        fSum += _mm256_cvtss_f32(Acc[i]);
    benchmark::DoNotOptimize(fSum);
    return dSeconds * 1e9 / (static_cast<double>(kCalibrationSteps) * kChains * 8);
}

// Nanoseconds per scalar multiply-add of one double calibration run.
__attribute__((target("avx2,fma"))) inline double PeakNsPerMulAddDouble()
{
    __m256d Acc[kChains];
    const __m256d Mul = _mm256_set1_pd(0.999), Add = _mm256_set1_pd(0.001);
    for (int i = 0; i < kChains; i++)
        Acc[i] = _mm256_set1_pd(0.999 - 0.0001 * i);
    const auto Start = std::chrono::steady_clock::now();
    for (int64_t lStep = 0; lStep < kCalibrationSteps; lStep++) {
        for (int i = 0; i < kChains; i++)
            Acc[i] = _mm256_fmadd_pd(Acc[i], Mul, Add);
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    double dSum = 0;
    for (int i = 0; i < kChains; i++)
        dSum += _mm256_cvtsd_f64(Acc[i]);
    benchmark::DoNotOptimize(dSum);
    return dSeconds * 1e9 / (static_cast<double>(kCalibrationSteps) * kChains * 4);
}

// The best of five calibrations of T (float or double), taken beside each case so that the
// load of the moment weighs on both; 0 where the processor has no AVX2 + FMA.
template <typename T> double PeakNsPerMulAdd()
{
    const clCpuFeatures Features = cpu_features();
    if (!Features.bAVX2 || !Features.bFMA) return 0.0;
    double dBest = 1e300;
    for (int i = 0; i < 5; i++)
        dBest = std::min(dBest, sizeof(T) == 4 ? PeakNsPerMulAddFloat() : PeakNsPerMulAddDouble());
    return dBest;
}

} // namespace peak_calibration
