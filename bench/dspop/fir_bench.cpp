// FIR filtering of the DSP vector library against the plain convolution loop, timed in the
// same run on the same data.
//
// Every case filters blocks of 4096 samples (the streaming filter FIRFilter, or the
// block-wise parallel filter FIRFilterParallel with a team of 1, 2, 4 or 8 threads) with a
// windowed-sinc low-pass of 16 to 16384 taps, and reports nanoseconds per tap and output
// sample ("ns/tap-sample": wall time of a call divided by taps times samples), the same for
// the plain loop ("naive_ns/tap-sample": one running sum, one product at a time, on one
// thread), and their ratio ("speedup"). "peak" is the fraction of the core's own
// multiply-add peak that the streaming filter reaches (one multiply-add per tap-sample),
// the peak measured in the same run by a calibration loop of independent multiply-adds in
// registers.
#include "bench/peak_calibration.h"
#include "dsp/dspop/dspop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

// The team size of the parallel filter is fixed by dspop_new (at least 2); the benchmark
// sets it directly to time a team of one thread too.
class clDSPOpTestAccess {
public:
    static void SetThreadCount(clDSPOp &Op, int32_t lThreads) { Op.lThreadCount = lThreads; }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kBlock = 4096;

// Rounds of our operation and of the peer, taken in turn after the benchmark loop; each side
// reports its best round, so that a burst of load elsewhere does not land on one side only.
constexpr int kRounds = 5;

template <typename Body> double SecondsFor(benchmark::IterationCount lCalls, Body &&Run)
{
    const Clock::time_point Start = Clock::now();
    for (benchmark::IterationCount lCall = 0; lCall < lCalls; lCall++) {
        Run();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// A low-pass at a quarter of the sample rate, Hann-windowed, of unit gain at DC.
template <typename T> std::vector<T> LowPass(int32_t lTaps)
{
    const double dPi = 3.141592653589793;
    std::vector<double> Coeffs(static_cast<size_t>(lTaps));
    double dSum = 0;
    for (int32_t lTap = 0; lTap < lTaps; lTap++) {
        const double dX = lTap - (lTaps - 1) / 2.0;
        const double dSinc = dX == 0 ? 0.5 : std::sin(dPi * 0.5 * dX) / (dPi * dX);
        const double dWindow = 0.5 - 0.5 * std::cos(2 * dPi * (lTap + 0.5) / lTaps);
        Coeffs[lTap] = dSinc * dWindow;
        dSum += Coeffs[lTap];
    }
    std::vector<T> Result(Coeffs.size());
    for (size_t uTap = 0; uTap < Coeffs.size(); uTap++)
        Result[uTap] = static_cast<T>(Coeffs[uTap] / dSum);
    return Result;
}

// Ordinary (never denormal) samples.
template <typename T> std::vector<T> Signal(size_t uCount)
{
    std::vector<T> Values(uCount);
    for (size_t uIndex = 0; uIndex < uCount; uIndex++)
        Values[uIndex] = static_cast<T>(std::sin(0.01 * uIndex) + 0.25 * std::sin(1.3 * uIndex));
    return Values;
}

// The plain convolution over a block that follows its L - 1 history inputs:
// dst[i] = sum_k h[k] * x[i + L - 1 - k], one running sum.
template <typename T>
__attribute__((noinline)) void NaiveFIR(T *pDest, const T *pInput, const T *pCoeffs, int32_t lTaps,
                                        int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        T Sum = 0;
        for (int32_t lTap = 0; lTap < lTaps; lTap++)
            Sum += pCoeffs[lTap] * pInput[lIndex + lTaps - 1 - lTap];
        pDest[lIndex] = Sum;
    }
}

// lThreads 0 times the streaming filter, otherwise the parallel filter with that team.
template <typename T> void RunCase(benchmark::State &State, int32_t lThreads)
{
    const int32_t lTaps = static_cast<int32_t>(State.range(0));
    const std::vector<T> Coeffs = LowPass<T>(lTaps);
    const std::vector<T> Input = Signal<T>(static_cast<size_t>(lTaps - 1 + kBlock));
    std::vector<T> Dest(kBlock);
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    if (lThreads > 0) clDSPOpTestAccess::SetThreadCount(*pOp, lThreads);
    pOp->FIRInitialize(Coeffs.data(), lTaps);

    const T *pBlock = Input.data() + (lTaps - 1);
    const auto Ours = [&] {
        if (lThreads > 0)
            pOp->FIRFilterParallel(Dest.data(), pBlock, kBlock);
        else
            pOp->FIRFilter(Dest.data(), pBlock, kBlock);
        benchmark::DoNotOptimize(Dest.data());
    };
    const auto Naive = [&] {
        const T *pInput = Input.data();
        benchmark::DoNotOptimize(pInput);
        NaiveFIR(Dest.data(), pInput, Coeffs.data(), lTaps, kBlock);
        benchmark::DoNotOptimize(Dest.data());
    };

    for (auto _ : State) {
        Ours();
        benchmark::ClobberMemory();
    }
    const benchmark::IterationCount lCalls =
        std::max<benchmark::IterationCount>(1, State.iterations() / kRounds);
    double dOurs = 1e300, dPeer = 1e300;
    for (int iRound = 0; iRound < kRounds; iRound++) {
        dOurs = std::min(dOurs, SecondsFor(lCalls, Ours));
        dPeer = std::min(dPeer, SecondsFor(lCalls, Naive));
    }
    const double dTapSamples = static_cast<double>(lCalls) * lTaps * kBlock;
    State.SetItemsProcessed(State.iterations() * kBlock);
    State.counters["ns/tap-sample"] = dOurs / dTapSamples * 1e9;
    State.counters["naive_ns/tap-sample"] = dPeer / dTapSamples * 1e9;
    State.counters["speedup"] = dPeer / dOurs;
    const double dPeak = lThreads == 0 ? peak_calibration::PeakNsPerMulAdd<T>() : 0.0;
    if (dPeak > 0) State.counters["peak"] = dPeak / (dOurs / dTapSamples * 1e9);
}

template <typename T> void BM_FIRFilter(benchmark::State &State)
{
    RunCase<T>(State, 0);
}

template <typename T> void BM_FIRFilterParallel(benchmark::State &State)
{
    RunCase<T>(State, static_cast<int32_t>(State.range(1)));
}

void Taps(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgName("taps");
    for (int64_t lTaps : {16, 64, 256, 1024, 4096, 16384})
        pBench->Arg(lTaps);
}

void TapsAndThreads(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"taps", "threads"});
    for (int64_t lTaps : {16, 64, 256, 1024, 4096, 16384}) {
        for (int64_t lThreads : {1, 2, 4, 8})
            pBench->Args({lTaps, lThreads});
    }
}

} // namespace

BENCHMARK_TEMPLATE(BM_FIRFilter, float)->Apply(Taps)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FIRFilter, double)->Apply(Taps)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FIRFilterParallel, double)->Apply(TapsAndThreads)->UseRealTime();
