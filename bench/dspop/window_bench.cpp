// Set-up cost of the filter-design windows at the lengths the resamplers use (10^4 to 10^5
// taps), in wall time with the OpenMP team the library gets by default.
//
// Dolph-Chebyshev is an O(n^2) sum in extended precision; next to the library it runs the
// plain form of the same sum (every term with its own Chebyshev polynomial and cosines,
// element by element, on the same team) where that finishes in reasonable time, and reports
// the ratio ("speedup"). The Kaiser and HFT flat-top windows cost O(n) and are timed alone.
#include "dsp/dspop/dspop.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct WindowOpHolder {
    WindowOpHolder() : pOp(dspop_new()) {}
    std::unique_ptr<clDSPOp> pOp;
};

clDSPOp &WindowOp()
{
    static WindowOpHolder Holder;
    return *Holder.pOp;
}

double SecondsSince(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// The double Dolph-Chebyshev window as its formula reads, term by term for each element, in
// extended precision on the default team, unscaled.
__attribute__((noinline)) void DirectDolphChebyshev(double *dpWin, double dRatio, int32_t lLength)
{
    const long double Pi = std::acos(-1.0L);
    const long double Length = lLength;
    const long double Order = lLength - 1;
    const long double X0 = std::cosh(std::acosh(1 / static_cast<long double>(dRatio)) / Order);
#pragma omp parallel for schedule(static)
    for (int32_t i = 0; i < lLength; i++) {
        long double Sum = 0;
        for (int32_t k = 1; k <= lLength / 2; k++) {
            const long double y = X0 * std::cos(Pi * k / Length);
            const long double Poly = std::fabs(y) <= 1 ? std::cos(Order * std::acos(y))
                                                       : std::cosh(Order * std::acosh(y));
            Sum += Poly * std::cos(Pi * (2.0L * i - Length + 1) / Length * k);
        }
        dpWin[i] = static_cast<double>((1 + 2 * dRatio * Sum) / Length);
    }
}

void Report(benchmark::State &State, int32_t lLength)
{
    State.counters["taps"] = lLength;
    State.counters["threads"] = omp_get_max_threads();
}

// r = 2^-24, the level of the FIR designs (about -144.5 dB side lobes).
template <typename T> void BM_DolphChebyshev(benchmark::State &State)
{
    const int32_t lLength = static_cast<int32_t>(State.range(0));
    std::vector<T> Win(static_cast<size_t>(lLength));
    const T Ratio = static_cast<T>(std::ldexp(1.0, -24));
    const Clock::time_point Start = Clock::now();
    for (auto _ : State) {
        WindowOp().WinDolphChebyshev(Win.data(), Ratio, lLength);
        benchmark::DoNotOptimize(Win.data());
    }
    const double dOurs = SecondsSince(Start) / static_cast<double>(State.iterations());
    Report(State, lLength);
    if (std::is_same_v<T, double> && lLength <= 10000) {
        std::vector<double> Direct(static_cast<size_t>(lLength));
        const Clock::time_point PeerStart = Clock::now();
        DirectDolphChebyshev(Direct.data(), static_cast<double>(Ratio), lLength);
        benchmark::DoNotOptimize(Direct.data());
        const double dPeer = SecondsSince(PeerStart);
        State.counters["direct_s"] = dPeer;
        State.counters["speedup"] = dPeer / dOurs;
    }
}

// alpha = 8.75, the resamplers' steepest design.
template <typename T> void BM_KaiserAlpha(benchmark::State &State)
{
    const int32_t lLength = static_cast<int32_t>(State.range(0));
    std::vector<T> Win(static_cast<size_t>(lLength));
    for (auto _ : State) {
        WindowOp().WinKaiserAlpha(Win.data(), T(8.75), lLength);
        benchmark::DoNotOptimize(Win.data());
    }
    Report(State, lLength);
}

template <typename T> void BM_HFT248D(benchmark::State &State)
{
    const int32_t lLength = static_cast<int32_t>(State.range(0));
    std::vector<T> Win(static_cast<size_t>(lLength));
    for (auto _ : State) {
        WindowOp().WinHFT248D(Win.data(), lLength, true);
        benchmark::DoNotOptimize(Win.data());
    }
    Report(State, lLength);
}

void DesignLengths(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgName("n")->Arg(10000)->Arg(30000)->Arg(100000)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}

} // namespace

// One pass each: a 10^5-tap Dolph-Chebyshev window takes seconds.
BENCHMARK_TEMPLATE(BM_DolphChebyshev, double)->Apply(DesignLengths)->Iterations(1);
BENCHMARK_TEMPLATE(BM_DolphChebyshev, float)->Apply(DesignLengths)->Iterations(1);
BENCHMARK_TEMPLATE(BM_KaiserAlpha, double)->Apply(DesignLengths);
BENCHMARK_TEMPLATE(BM_KaiserAlpha, float)->Apply(DesignLengths);
BENCHMARK_TEMPLATE(BM_HFT248D, double)->Apply(DesignLengths);
BENCHMARK_TEMPLATE(BM_HFT248D, float)->Apply(DesignLengths);
