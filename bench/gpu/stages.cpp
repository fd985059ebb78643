// The three GPU stages against their CPU classes in one run, on a real CUDA device: the
// polyphase engine 44.1 -> 705.6 kHz, the closed-form interpolator x16 with blocks of 2^20
// inputs, and the convolution filter with a 2^20-tap impulse, each for 2 and 8 channels
// run one after another on the benchmark thread. Reported per case: xRealTime (seconds of
// audio per channel over the wall time, so above 1 the channels keep up) and HostCpu (the
// benchmark thread's processor time over the wall time, what the host still spends). Runs
// only when the device selection picks a device; otherwise every case says so.
#include "dsp/gpu/closedinterpolatorcuda.h"
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/filtercuda.h"
#include "dsp/gpu/polyphasecuda.h"
#include "dsp/resampling/polyphasedesign.h"
#include "foundation/environment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

// GPU use switched on for every kind; true when each kind selected a device.
bool DeviceSelected()
{
    static const bool bSelected = [] {
        clEnvironment::SetValue("DSP_USE_CUDA", "1", false);
        return cuda_toolkit_built() && polyphase_cuda_device() >= 0 &&
               closedinterpolator_cuda_device() >= 0 && filter_cuda_device() >= 0;
    }();
    return bSelected;
}

double ThreadSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) + 1e-9 * double(Now.tv_nsec);
}

std::vector<double> Noise(size_t uCount)
{
    std::mt19937_64 Gen(1);
    std::uniform_real_distribution<double> Dist(-0.5, 0.5);
    std::vector<double> Values(uCount);
    for (double &dValue : Values)
        dValue = Dist(Gen);
    return Values;
}

// Runs fnBlock(channel) for every channel per iteration; lFrames input frames a block.
template <typename F>
void RunChannels(benchmark::State &State, int32_t lChannels, int32_t lFrames, F &&fnBlock)
{
    double dCpu = 0, dWall = 0;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        const double dCpuStart = ThreadSeconds();
        for (int32_t c = 0; c < lChannels; c++)
            fnBlock(c);
        dCpu += ThreadSeconds() - dCpuStart;
        const double dSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        dWall += dSeconds;
        State.SetIterationTime(dSeconds);
    }
    const double dAudio = double(State.iterations()) * lFrames / kRate;
    State.counters["xRealTime"] = dWall > 0 ? dAudio / dWall : 0;
    State.counters["HostCpu"] = dWall > 0 ? dCpu / dWall : 0;
}

bool Skip(benchmark::State &State)
{
    if (DeviceSelected()) return false;
    State.SkipWithError("no CUDA device selected");
    return true;
}

// range(0): channels; range(1): 1 for the GPU class, 0 for the CPU class.
void BM_Polyphase(benchmark::State &State)
{
    if (Skip(State)) return;
    const int32_t lChannels = int32_t(State.range(0));
    const bool bGpu = State.range(1) != 0;
    constexpr int32_t lFrames = 4096;
    clPolyphaseDesign Design;
    Design.Initialize(44100, 705600, false, false);
    std::vector<std::unique_ptr<clPolyphase>> Engines;
    for (int32_t c = 0; c < lChannels; c++) {
        Engines.emplace_back(bGpu ? new clPolyphaseCuda : new clPolyphase);
        if (c == 0)
            Engines[0]->Initialize(Design);
        else
            *Engines[size_t(c)] = *Engines[0];
    }
    const std::vector<double> In = Noise(lFrames);
    std::vector<double> Out(size_t(lFrames) * 16 + 1);
    RunChannels(State, lChannels, lFrames, [&](int32_t c) {
        benchmark::DoNotOptimize(
            Engines[size_t(c)]->Process(Out.data(), int32_t(Out.size()), In.data(), lFrames));
    });
}

void BM_ClosedInterpolator(benchmark::State &State)
{
    if (Skip(State)) return;
    const int32_t lChannels = int32_t(State.range(0));
    const bool bGpu = State.range(1) != 0;
    constexpr int32_t lLength = 1 << 20;
    constexpr int32_t lFrames = lLength / 4; // one block of the normal scheme
    std::vector<std::unique_ptr<clClosedInterpolator>> Objects;
    for (int32_t c = 0; c < lChannels; c++) {
        Objects.emplace_back(bGpu ? new clClosedInterpolatorCuda : new clClosedInterpolator);
        Objects.back()->Initialize(16, lLength, 1);
    }
    const std::vector<double> In = Noise(lFrames);
    std::vector<double> Out(size_t(lFrames) * 16);
    RunChannels(State, lChannels, lFrames, [&](int32_t c) {
        benchmark::DoNotOptimize(
            Objects[size_t(c)]->Process(Out.data(), int32_t(Out.size()), In.data(), lFrames));
    });
}

void BM_Convolution(benchmark::State &State)
{
    if (Skip(State)) return;
    const int32_t lChannels = int32_t(State.range(0));
    const bool bGpu = State.range(1) != 0;
    constexpr int32_t lTaps = 1 << 20;
    const std::vector<double> Impulse = Noise(lTaps);
    std::vector<std::unique_ptr<clFilter>> Filters;
    for (int32_t c = 0; c < lChannels; c++) {
        Filters.emplace_back(bGpu ? new clFilterCuda : new clFilter);
        Filters.back()->SetImpulse(Impulse.data(), lTaps, 2);
    }
    const int32_t lFrames = Filters[0]->GetDelay(); // one block of N/2
    const std::vector<double> In = Noise(static_cast<size_t>(lFrames));
    std::vector<double> Out(static_cast<size_t>(lFrames));
    RunChannels(State, lChannels, lFrames, [&](int32_t c) {
        Filters[size_t(c)]->Put(In.data(), lFrames);
        benchmark::DoNotOptimize(Filters[size_t(c)]->Get(Out.data(), lFrames));
    });
}

void Cases(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"channels", "gpu"});
    for (int64_t llChannels : {2, 8})
        for (int64_t llGpu : {1, 0})
            pBench->Args({llChannels, llGpu});
    pBench->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Polyphase)->Apply(Cases);
BENCHMARK(BM_ClosedInterpolator)->Apply(Cases);
BENCHMARK(BM_Convolution)->Apply(Cases);
