// The FFT convolution filter against an overlap-save convolver built on FFTW in one process.
//
// Each line convolves one channel with a random impulse response (64k or 1M taps) at 44.1 or
// 192 kHz, fed in the engine's blocks (8/75 s) on one thread, for at least one second of audio
// and four convolution blocks. "x_realtime" is seconds of audio per second of CPU time;
// beside it the latency the scheme adds (GetDelay and the block, in ms) and, for our filter,
// the RMS error of 256 output samples against a direct long-double convolution, relative to
// their RMS. The FFTW convolver uses r2c/c2r plans made with FFTW_MEASURE, transforms of 2P
// points and blocks of P, P the power of two of at least the taps: the block of our
// overlap-add filter and of our overlap-save one (which transforms 4P points).
#include "dsp/resampling/filter.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

template <typename T> std::vector<T> Random(size_t count, uint64_t uSeed, double dScale)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-dScale, dScale);
    std::vector<T> Values(count);
    for (T &Value : Values)
        Value = static_cast<T>(Dist(Gen));
    return Values;
}

int64_t PowerOfTwo(int64_t llValue)
{
    int64_t llPower = 1;
    while (llPower < llValue)
        llPower *= 2;
    return llPower;
}

// The samples one run converts: at least a second and four blocks, so that the accuracy
// stretch lies past the response and the overlap-save lag of 2.5 blocks.
size_t RunLength(double dRate, int64_t llBlock)
{
    return static_cast<size_t>(std::max<double>(dRate, 4.0 * static_cast<double>(llBlock) + 512));
}

template <typename T> void Ours(benchmark::State &State, int32_t lTaps, double dRate, int32_t lType)
{
    const std::vector<T> Impulse = Random<T>(static_cast<size_t>(lTaps), 1, 1.0 / std::sqrt(lTaps));
    clFilter Filter;
    if (!Filter.SetImpulse(Impulse.data(), lTaps, lType)) {
        State.SkipWithError("SetImpulse refused");
        return;
    }
    const int32_t lDelay = Filter.GetDelay();
    const int64_t llBlock = PowerOfTwo(lTaps);
    const size_t uCount = RunLength(dRate, llBlock);
    const std::vector<T> In = Random<T>(uCount, 2, 0.5);
    const std::vector<T> Zeros(static_cast<size_t>(lDelay), T(0));
    Filter.Put(Zeros.data(), lDelay);
    const int32_t lChunk = static_cast<int32_t>(dRate * 8 / 75);
    std::vector<T> Out(uCount);
    for (auto _ : State) {
        for (size_t uPos = 0; uPos < uCount; uPos += static_cast<size_t>(lChunk)) {
            const int32_t lLen = static_cast<int32_t>(std::min<size_t>(lChunk, uCount - uPos));
            Filter.Put(In.data() + uPos, lLen);
            Filter.Get(Out.data() + uPos, lLen);
        }
        benchmark::DoNotOptimize(Out.data());
    }
    State.counters["x_realtime"] = benchmark::Counter(static_cast<double>(State.iterations()) *
                                                          static_cast<double>(uCount) / dRate,
                                                      benchmark::Counter::kIsRate);
    State.counters["delay_ms"] = 1000.0 * lDelay / dRate;
    State.counters["block_ms"] = 1000.0 * static_cast<double>(llBlock) / dRate;

    // Accuracy: a fresh filter over a known stretch, 256 outputs against the direct sum.
    clFilter Check;
    Check.SetImpulse(Impulse.data(), lTaps, lType);
    Check.Put(Zeros.data(), lDelay);
    std::vector<T> Stream(uCount);
    for (size_t uPos = 0; uPos < uCount; uPos += static_cast<size_t>(lChunk)) {
        const int32_t lLen = static_cast<int32_t>(std::min<size_t>(lChunk, uCount - uPos));
        Check.Put(In.data() + uPos, lLen);
        Check.Get(Stream.data() + uPos, lLen);
    }
    const size_t uLag = static_cast<size_t>(lDelay + (lType == 1 ? 3 * llBlock / 2 : 0));
    const size_t uFirst = std::min(uCount - 256, static_cast<size_t>(lTaps) + uLag);
    long double ldError = 0, ldSignal = 0;
    for (size_t o = uFirst; o < uFirst + 256; o++) {
        const size_t n = o - uLag;
        long double ldSum = 0;
        for (size_t k = 0; k < Impulse.size() && k <= n; k++)
            ldSum += static_cast<long double>(Impulse[k]) * In[n - k];
        ldError += (Stream[o] - ldSum) * (Stream[o] - ldSum);
        ldSignal += ldSum * ldSum;
    }
    State.counters["rms_error_dB"] = static_cast<double>(10 * std::log10(ldError / ldSignal));
}

template <typename T> struct clFftw;
template <> struct clFftw<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static Plan Forward(int n, double *r, Complex *c)
    {
        return fftw_plan_dft_r2c_1d(n, r, c, FFTW_MEASURE);
    }
    static Plan Inverse(int n, Complex *c, double *r)
    {
        return fftw_plan_dft_c2r_1d(n, c, r, FFTW_MEASURE);
    }
    static void Run(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};
template <> struct clFftw<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static Plan Forward(int n, float *r, Complex *c)
    {
        return fftwf_plan_dft_r2c_1d(n, r, c, FFTW_MEASURE);
    }
    static Plan Inverse(int n, Complex *c, float *r)
    {
        return fftwf_plan_dft_c2r_1d(n, c, r, FFTW_MEASURE);
    }
    static void Run(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

// Plain overlap-save: transforms of N = 2P, P new samples per block, the last P of each
// inverse kept; input and output regrouped by the engine's block size.
template <typename T> void Fftw(benchmark::State &State, int32_t lTaps, double dRate)
{
    using F = clFftw<T>;
    const int64_t llBlock = PowerOfTwo(lTaps);
    const int lSize = static_cast<int>(2 * llBlock);
    const int lBins = lSize / 2 + 1;
    std::vector<T> Time(static_cast<size_t>(lSize), T(0)),
        Saved(static_cast<size_t>(llBlock), T(0));
    // std::complex has FFTW's layout, as FFTW's manual allows.
    std::vector<std::complex<T>> Spec(static_cast<size_t>(lBins)),
        Filter(static_cast<size_t>(lBins));
    auto *pSpec = reinterpret_cast<typename F::Complex *>(Spec.data());
    auto Forward = F::Forward(lSize, Time.data(), pSpec);
    auto Inverse = F::Inverse(lSize, pSpec, Time.data());
    const std::vector<T> Impulse = Random<T>(static_cast<size_t>(lTaps), 1, 1.0 / std::sqrt(lTaps));
    std::fill(Time.begin(), Time.end(), T(0));
    std::copy(Impulse.begin(), Impulse.end(), Time.begin());
    F::Run(Forward);
    std::copy(Spec.begin(), Spec.end(), Filter.begin());
    const size_t uCount = RunLength(dRate, llBlock);
    const std::vector<T> In = Random<T>(uCount, 2, 0.5);
    const size_t uChunk = static_cast<size_t>(dRate * 8 / 75);
    std::vector<T> Pending, Ready, Out(uCount);
    const T Scale = T(1) / static_cast<T>(lSize);
    for (auto _ : State) {
        Pending.clear();
        Ready.clear();
        for (size_t uPos = 0; uPos < uCount; uPos += uChunk) {
            const size_t uLen = std::min(uChunk, uCount - uPos);
            Pending.insert(Pending.end(), In.begin() + static_cast<std::ptrdiff_t>(uPos),
                           In.begin() + static_cast<std::ptrdiff_t>(uPos + uLen));
            while (Pending.size() >= static_cast<size_t>(llBlock)) {
                std::copy(Saved.begin(), Saved.end(), Time.begin());
                std::copy(Pending.begin(), Pending.begin() + llBlock, Time.begin() + llBlock);
                std::copy(Time.begin() + llBlock, Time.end(), Saved.begin());
                Pending.erase(Pending.begin(), Pending.begin() + llBlock);
                F::Run(Forward);
                for (int k = 0; k < lBins; k++)
                    Spec[static_cast<size_t>(k)] *= Filter[static_cast<size_t>(k)] * Scale;
                F::Run(Inverse);
                Ready.insert(Ready.end(), Time.begin() + llBlock, Time.end());
            }
            const size_t uTake = std::min(uLen, Ready.size());
            std::copy(Ready.begin(), Ready.begin() + static_cast<std::ptrdiff_t>(uTake),
                      Out.begin() + static_cast<std::ptrdiff_t>(uPos));
            Ready.erase(Ready.begin(), Ready.begin() + static_cast<std::ptrdiff_t>(uTake));
        }
        benchmark::DoNotOptimize(Out.data());
    }
    F::Destroy(Forward);
    F::Destroy(Inverse);
    State.counters["x_realtime"] = benchmark::Counter(static_cast<double>(State.iterations()) *
                                                          static_cast<double>(uCount) / dRate,
                                                      benchmark::Counter::kIsRate);
    State.counters["block_ms"] = 1000.0 * static_cast<double>(llBlock) / dRate;
}

const int kRegistered = [] {
    for (const int32_t lTaps : {65536, 1048576}) {
        for (const double dRate : {44100.0, 192000.0}) {
            const std::string Name =
                std::to_string(lTaps) + "_taps/" + std::to_string(static_cast<int>(dRate));
            for (const int32_t lType : {1, 2}) {
                const std::string Kind = lType == 1 ? "/overlap_save" : "/overlap_add";
                benchmark::RegisterBenchmark(("Convolve/ours_double/" + Name + Kind).c_str(),
                                             Ours<double>, lTaps, dRate, lType)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(2);
                benchmark::RegisterBenchmark(("Convolve/ours_float/" + Name + Kind).c_str(),
                                             Ours<float>, lTaps, dRate, lType)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(2);
            }
            benchmark::RegisterBenchmark(("Convolve/fftw_double/" + Name).c_str(), Fftw<double>,
                                         lTaps, dRate)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
            benchmark::RegisterBenchmark(("Convolve/fftw_float/" + Name).c_str(), Fftw<float>,
                                         lTaps, dRate)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
        }
    }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
