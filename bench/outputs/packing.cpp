// The output side's per-period work against memcpy of the same bytes: every
// converter, the extract + convert + interleave chain of a device period, the
// DoP pulls, and a FIFO status pull under a concurrent producer.
//
// Converter and chain lines report bytes_per_second over the period's 32-bit
// input and, as ratio_to_memcpy, that rate over memcpy's for the same bytes
// measured in the same run (memcpy_GBps). build 0 = scalar definition,
// 1 = SSE2, 2 = AVX2 (SSE2 on a processor without it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "outputs/miniengine.h"
#include "outputs/packing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int32_t> RandomSamples(size_t sizeCount)
{
    std::mt19937 Random(42);
    std::vector<int32_t> vecSamples(sizeCount);
    for (int32_t &i : vecSamples)
        i = static_cast<int32_t>(Random());
    return vecSamples;
}

// memcpy of sizeBytes, in bytes per second; measured once per size.
double MemcpyRate(size_t sizeBytes)
{
    static std::map<size_t, double> mapRates;
    auto It = mapRates.find(sizeBytes);
    if (It != mapRates.end()) return It->second;
    std::vector<unsigned char> vecSrc(sizeBytes, 1), vecDst(sizeBytes);
    const int iRounds = static_cast<int>(std::max<size_t>(64, (size_t{256} << 20) / sizeBytes));
    double dBest = 0.0;
    for (int iTry = 0; iTry < 5; iTry++) {
        const Clock::time_point tpStart = Clock::now();
        for (int i = 0; i < iRounds; i++) {
            std::memcpy(vecDst.data(), vecSrc.data(), sizeBytes);
            benchmark::ClobberMemory();
        }
        const double dSeconds = std::chrono::duration<double>(Clock::now() - tpStart).count();
        dBest = std::max(dBest, static_cast<double>(sizeBytes) * iRounds / dSeconds);
    }
    mapRates[sizeBytes] = dBest;
    return dBest;
}

void ReportRate(benchmark::State &State, size_t sizeBytes)
{
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * sizeBytes));
    const double dMemcpy = MemcpyRate(sizeBytes);
    State.counters["memcpy_GBps"] = dMemcpy / 1e9;
    State.counters["ratio_to_memcpy"] = benchmark::Counter(
        static_cast<double>(sizeBytes) / dMemcpy, benchmark::Counter::kIsIterationInvariantRate);
}

const clPackKernels &Build(int64_t iBuild)
{
    return packing_kernels(static_cast<ePackBuild>(iBuild));
}

struct ConverterInfo {
    const char *cpName;
    clPackKernels::Convert clPackKernels::*pKernel;
    size_t sizeOut;
};
const ConverterInfo aConverters[] = {
    {"PackInt16LSB", &clPackKernels::PackInt16LSB, 2},
    {"PackInt16MSB", &clPackKernels::PackInt16MSB, 2},
    {"PackInt24LSB", &clPackKernels::PackInt24LSB, 3},
    {"PackInt24MSB", &clPackKernels::PackInt24MSB, 3},
    {"PackInt32LSB", &clPackKernels::PackInt32LSB, 4},
    {"PackInt32MSB", &clPackKernels::PackInt32MSB, 4},
    {"PackInt32LSB24", &clPackKernels::PackInt32LSB24, 4},
    {"PackInt32MSB24", &clPackKernels::PackInt32MSB24, 4},
    {"PackFloat32LSB", &clPackKernels::PackFloat32LSB, 4},
    {"PackFloat32MSB", &clPackKernels::PackFloat32MSB, 4},
    {"PackFloat64LSB", &clPackKernels::PackFloat64LSB, 8},
    {"PackFloat64MSB", &clPackKernels::PackFloat64MSB, 8},
};

// One converter over one channel of a period: range(0) converter, range(1)
// build, range(2) frames.
void BM_Converter(benchmark::State &State)
{
    const ConverterInfo &Info = aConverters[State.range(0)];
    const clPackKernels &Kernels = Build(State.range(1));
    const size_t sizeFrames = static_cast<size_t>(State.range(2));
    const std::vector<int32_t> vecSrc = RandomSamples(sizeFrames);
    std::vector<unsigned char> vecDst(sizeFrames * Info.sizeOut);
    for (auto _ : State) {
        (Kernels.*Info.pKernel)(vecDst.data(), vecSrc.data(), sizeFrames);
        benchmark::ClobberMemory();
    }
    State.SetLabel(Info.cpName);
    ReportRate(State, sizeFrames * 4);
}

// The WASAPI device side's per-period chain: for each channel extract,
// convert to the container and interleave into the device buffer.
// range(0) container bytes (2, 3, 4), range(1) build, range(2) frames,
// range(3) channels, range(4): 0 single wire, 1 dual wire, 2 single wire in
// one pass over the whole period (what the render thread does when channel
// i goes to device channel i: the same bytes as the chain).
void BM_Chain(benchmark::State &State)
{
    const int iWidth = static_cast<int>(State.range(0));
    const clPackKernels &Kernels = Build(State.range(1));
    const size_t sizeFrames = static_cast<size_t>(State.range(2));
    const uint32_t uChannels = static_cast<uint32_t>(State.range(3));
    const bool bDual = State.range(4) == 1;
    const bool bOnePass = State.range(4) == 2;
    const std::vector<int32_t> vecPull = RandomSamples(sizeFrames * uChannels);
    std::vector<int32_t> vecChannel(sizeFrames);
    std::vector<unsigned char> vecPacked(sizeFrames * 4);
    std::vector<unsigned char> vecDevice(sizeFrames * uChannels * iWidth);
    const clPackKernels::Convert Convert = iWidth == 2   ? Kernels.PackInt16LSB
                                           : iWidth == 3 ? Kernels.PackInt24LSB
                                                         : Kernels.PackInt32LSB;
    clPackKernels::Spread Spread;
    if (bDual)
        Spread = iWidth == 2   ? Kernels.InterleavePairInt16
                 : iWidth == 3 ? Kernels.InterleavePairInt24
                               : Kernels.InterleavePairInt32;
    else
        Spread = iWidth == 2   ? Kernels.InterleaveInt16
                 : iWidth == 3 ? Kernels.InterleaveInt24
                               : Kernels.InterleaveInt32;
    const uint32_t uDeviceChannels = bDual ? 2 * uChannels : uChannels;
    for (auto _ : State) {
        if (bOnePass) {
            Convert(vecDevice.data(), vecPull.data(), sizeFrames * uChannels);
            benchmark::ClobberMemory();
            continue;
        }
        for (uint32_t c = 0; c < uChannels; c++) {
            Kernels.ExtractChannelInt32(vecChannel.data(), vecPull.data(), c, uChannels,
                                        sizeFrames);
            Convert(vecPacked.data(), vecChannel.data(), sizeFrames);
            Spread(vecDevice.data(), vecPacked.data(), c, uDeviceChannels, sizeFrames);
        }
        benchmark::ClobberMemory();
    }
    ReportRate(State, sizeFrames * uChannels * 4);
}

// PullDoP / PullDoPDualWire of one period from a FIFO that always holds it:
// range(0) frames, range(1) channels, range(2) dual wire.
void BM_PullDoP(benchmark::State &State)
{
    const uint64_t uFrames = static_cast<uint64_t>(State.range(0));
    const uint32_t uChannels = static_cast<uint32_t>(State.range(1));
    const bool bDual = State.range(2) != 0;
    clMiniEngine Engine;
    Engine.Initialize(clString(""), uChannels, 0);
    Engine.bSDM = true;
    const size_t sizeBytes = static_cast<size_t>(uFrames) * 2 * uChannels;
    Engine.queueSDM.SetSize(sizeBytes * 2);
    Engine.Start();
    Engine.PrepareDoP(uFrames);
    std::vector<unsigned char> vecBytes(sizeBytes, 0x69);
    std::vector<uint32_t> vecWords(static_cast<size_t>(uFrames) * uChannels);
    for (auto _ : State) {
        Engine.queueSDM.PushStatus(vecBytes.data(), sizeBytes);
        const int iStatus = bDual ? Engine.PullDoPDualWire(vecWords.data(), uFrames)
                                  : Engine.PullDoP(vecWords.data(), uFrames);
        benchmark::DoNotOptimize(iStatus);
    }
    ReportRate(State, sizeBytes);
}

// PullStatus of one period (768 kHz, 3 ms = 2304 frames) of range(0)
// channels while a producer thread pushes engine-sized blocks (8/75 s =
// 81920 frames) with blocking pushes into a FIFO of 1.5 s, as the engine
// does; the pulls are paced at about one per period. Reports p50 and p99 of
// the pull in us, and as memcpy_p50_us / memcpy_p99_us those of a plain
// memcpy of the same period from a ring of the same size, made beside each
// pull under the same producer: the floor a pull's own copy sets.
void BM_PullStatusUnderProducer(benchmark::State &State)
{
    const size_t sizeChannels = static_cast<size_t>(State.range(0));
    const size_t sizePeriod = 2304 * sizeChannels;
    const size_t sizeBlock = 768000 * 8 / 75 * sizeChannels;
    clSyncQueue<int> Queue;
    Queue.SetSize(768000 * 3 / 2 * sizeChannels);
    Queue.SetActive(true);
    std::atomic<bool> bRun{true};
    std::thread Producer([&] {
        std::vector<int> vecBlock(sizeBlock, 3);
        while (bRun.load())
            Queue.Push(vecBlock.data(), vecBlock.size(), uint32_t(100));
    });
    std::vector<int> vecPeriod(sizePeriod);
    std::vector<int> vecRing(Queue.GetSize(), 1);
    size_t sizeRingPos = 0;
    std::vector<double> vecMicros, vecCopyMicros;
    vecMicros.reserve(100000);
    vecCopyMicros.reserve(100000);
    bool bPullFirst = true;
    for (auto _ : State) {
        // The pull and the floor's copy take turns at coming first after the
        // pause, so that neither alone pays for the wake from it.
        const auto fnPull = [&] {
            const Clock::time_point tpStart = Clock::now();
            const int iStatus = Queue.PullStatus(vecPeriod.data(), sizePeriod);
            const Clock::time_point tpEnd = Clock::now();
            benchmark::DoNotOptimize(iStatus);
            vecMicros.push_back(std::chrono::duration<double, std::micro>(tpEnd - tpStart).count());
        };
        const auto fnCopy = [&] {
            if (sizeRingPos + sizePeriod > vecRing.size()) sizeRingPos = 0;
            const Clock::time_point tpCopy = Clock::now();
            std::memcpy(vecPeriod.data(), vecRing.data() + sizeRingPos, sizePeriod * sizeof(int));
            benchmark::ClobberMemory();
            vecCopyMicros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - tpCopy).count());
            sizeRingPos += sizePeriod;
        };
        if (bPullFirst) {
            fnPull();
            fnCopy();
        } else {
            fnCopy();
            fnPull();
        }
        bPullFirst = !bPullFirst;
        // A short pause stands for the rest of the device period.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bRun.store(false);
    Queue.SetActive(false);
    Producer.join();
    std::sort(vecMicros.begin(), vecMicros.end());
    std::sort(vecCopyMicros.begin(), vecCopyMicros.end());
    if (!vecMicros.empty()) {
        State.counters["p50_us"] = vecMicros[vecMicros.size() / 2];
        State.counters["p99_us"] = vecMicros[vecMicros.size() * 99 / 100];
        State.counters["memcpy_p50_us"] = vecCopyMicros[vecCopyMicros.size() / 2];
        State.counters["memcpy_p99_us"] = vecCopyMicros[vecCopyMicros.size() * 99 / 100];
    }
}

void ConverterArgs(benchmark::internal::Benchmark *pBench)
{
    for (int64_t iConverter = 0; iConverter < 12; iConverter++)
        for (int64_t iBuild = 0; iBuild < 3; iBuild++)
            for (int64_t iFrames : {256, 1024, 4096})
                pBench->Args({iConverter, iBuild, iFrames});
}

void ChainArgs(benchmark::internal::Benchmark *pBench)
{
    for (int64_t iWidth : {2, 3, 4})
        for (int64_t iBuild = 0; iBuild < 3; iBuild++)
            for (int64_t iFrames : {256, 1024, 4096})
                for (int64_t iChannels : {2, 8, 32})
                    for (int64_t iMode : {0, 2})
                        pBench->Args({iWidth, iBuild, iFrames, iChannels, iMode});
    for (int64_t iBuild = 0; iBuild < 3; iBuild++)
        pBench->Args({4, iBuild, 1024, 8, 1});
}

} // namespace

BENCHMARK(BM_Converter)->Apply(ConverterArgs)->ArgNames({"conv", "build", "frames"});
BENCHMARK(BM_Chain)->Apply(ChainArgs)->ArgNames({"bytes", "build", "frames", "channels", "wire"});
BENCHMARK(BM_PullDoP)
    ->ArgsProduct({{256, 1024, 4096}, {2, 8}, {0, 1}})
    ->ArgNames({"frames", "channels", "dual"});
BENCHMARK(BM_PullStatusUnderProducer)
    ->Arg(2)
    ->Arg(8)
    ->ArgName("channels")
    ->Iterations(3000)
    ->UseRealTime();
