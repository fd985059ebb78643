// The limiters and the delay line against memcpy bandwidth on the same buffers in one
// process.
//
// Block lines process 65536 samples in place ("Time" per block, items/s samples per
// second); BM_memcpy copies the same buffer and sets the bandwidth the block forms are
// measured against. BM_RampSample is clLimiterRamp's per-sample call as the modulator's
// input stage makes it (at ring 64, the engine's size, what its block form cost before it
// took runs at rest a run at a time). BM_Event times one limiting event of clLimiter (the rescale
// of the look-ahead) at look-ahead 64 and 4096, beside a sample without one.
#include "dsp/modulation/limiter.h"
#include "dsp/modulation/delayline.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kBlock = 65536;

std::vector<double> Programme()
{
    std::vector<double> v(kBlock);
    for (int i = 0; i < kBlock; i++)
        v[static_cast<size_t>(i)] = 0.7 * std::sin(0.01 * i);
    return v;
}

void BM_memcpy(benchmark::State &State)
{
    const std::vector<double> In = Programme();
    std::vector<double> Out(kBlock);
    for (auto _ : State) {
        std::memcpy(Out.data(), In.data(), kBlock * sizeof(double));
        benchmark::DoNotOptimize(Out.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_memcpy);

void BM_LimiterBlock(benchmark::State &State)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    const std::vector<double> In = Programme();
    std::vector<double> Out(kBlock);
    for (auto _ : State)
        benchmark::DoNotOptimize(Lim.Process(Out.data(), In.data(), kBlock));
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_LimiterBlock);

void BM_LimiterRampBlock(benchmark::State &State)
{
    clLimiterRamp<double> Lim;
    Lim.SetSize(64);
    const std::vector<double> In = Programme();
    std::vector<double> Out(kBlock);
    for (auto _ : State)
        benchmark::DoNotOptimize(Lim.Process(Out.data(), In.data(), kBlock));
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_LimiterRampBlock);

void BM_RampSample(benchmark::State &State)
{
    clLimiterRamp<double> Lim;
    Lim.SetSize(static_cast<int32_t>(State.range(0)));
    const std::vector<double> In = Programme();
    double dSum = 0;
    for (auto _ : State) {
        for (int i = 0; i < kBlock; i++) {
            double v;
            Lim.Limit(&v, &In[static_cast<size_t>(i)]);
            dSum += v;
        }
    }
    benchmark::DoNotOptimize(dSum);
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_RampSample)->ArgName("ring")->Arg(64)->Arg(4096);

void BM_DelayLineBlock(benchmark::State &State)
{
    clDelayLine<double> Line;
    Line.SetSize(441, 0.0);
    const std::vector<double> In = Programme();
    std::vector<double> Out(kBlock);
    for (auto _ : State) {
        Line.Process(Out.data(), In.data(), kBlock);
        benchmark::DoNotOptimize(Out.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_DelayLineBlock);

// One sample with an event (argument 1) or without (0) at a look-ahead; Reset between
// iterations keeps every event the first one.
void BM_Event(benchmark::State &State)
{
    clLimiter<double> Lim;
    Lim.SetSize(static_cast<int32_t>(State.range(0)));
    const double dPeak = State.range(1) ? 2.0 : 0.5;
    for (auto _ : State) {
        State.PauseTiming();
        Lim.Reset();
        State.ResumeTiming();
        double v = dPeak;
        benchmark::DoNotOptimize(Lim.ProcessSample(&v));
    }
}
BENCHMARK(BM_Event)
    ->ArgNames({"lookahead", "event"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({4096, 0})
    ->Args({4096, 1});

} // namespace

BENCHMARK_MAIN();
