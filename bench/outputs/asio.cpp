// One buffer switch of the ASIO output on the loopback driver: PCM at 768 kHz
// (8 channels, 256 frames) in three sample types, native DSD512 in the three
// DSD types, and DoP at DSD256, each against memcpy of the bytes the switch
// writes into the driver's buffers. Reports p50 and p99 in µs, the period and
// the share of it that p99 takes.
//
// Paused lines: the output held by a pause on the loopback driver's own clock
// (after its fade and the driver's stop), the process's CPU time over 5 s
// as a share of one core, and the buffer switches that ran meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <ctime>

#include "outputs/Win/ASIO/asiominiengine.h"
#include "platform/asio/test_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

struct clCase {
    bool bSDM;
    bool bDoP;
    uint32_t uRate;       // the output rate
    int32_t iBufferSize;  // frames (DSD: bits)
    ASIOSampleType iType; // of every output
};

void SwitchBench(benchmark::State &state, clCase c)
{
    asio_test::ClearRegistry();
    clLoopbackScript script;
    script.strName = "Bench";
    script.bManualClock = true;
    script.iMinSize = 16;
    script.iMaxSize = 65536;
    script.iPreferredSize = c.iBufferSize;
    script.vecPCMTypes.assign(8, c.iType);
    script.vecDSDTypes.assign(8, c.iType);
    script.iRecordLimit = 0;
    asio_test::RegisterDriver(script);
    clXmlElement settings("asio");
    settings.SetAttribute("pack_sdm", c.bDoP ? "1" : "0");
    auto pEngine = std::make_unique<clASIOMiniEngine>(&settings);
    pEngine->Initialize(clString(), 8, 0);
    pEngine->SetSDM(c.bSDM);
    pEngine->SetSampleRate(c.uRate);
    pEngine->SetBufferTime(1.0);
    pEngine->Start();

    // Bytes written into the driver per switch, for the memcpy peer.
    size_t sizePerChannel = 0;
    if (c.bSDM && !c.bDoP)
        sizePerChannel =
            c.iType == ASIOSTDSDInt8NER8 ? size_t(c.iBufferSize) : size_t(c.iBufferSize) / 8;
    else
        sizePerChannel = size_t(c.iBufferSize) * (c.iType == ASIOSTInt24MSB ? 3 : 4);
    const size_t sizeBytes = sizePerChannel * 8;
    std::vector<uint8_t> vecFrom(sizeBytes, 0x5A), vecTo(sizeBytes);

    std::vector<double> vecUs;
    std::vector<double> vecCopyUs;
    int32_t iIndex = 0;
    for (auto _ : state) {
        // Keep the FIFO from running dry (outside the timed part).
        if (c.bSDM ? pEngine->queueSDM.GetCount() < pEngine->queueSDM.GetSize() / 4
                   : pEngine->queuePCM.GetCount() < pEngine->queuePCM.GetSize() / 4)
            pEngine->ResetFIFO();
        const auto tStart = Clock::now();
        ASIOTime *pTime = ASIOME_buffer_switch_timeinfo(nullptr, iIndex, ASIOTrue);
        const auto tEnd = Clock::now();
        benchmark::DoNotOptimize(pTime);
        std::memcpy(vecTo.data(), vecFrom.data(), sizeBytes);
        benchmark::ClobberMemory();
        const auto tCopied = Clock::now();
        iIndex ^= 1;
        const double dUs = std::chrono::duration<double, std::micro>(tEnd - tStart).count();
        vecUs.push_back(dUs);
        vecCopyUs.push_back(std::chrono::duration<double, std::micro>(tCopied - tEnd).count());
        state.SetIterationTime(dUs * 1e-6);
    }
    std::sort(vecUs.begin(), vecUs.end());
    std::sort(vecCopyUs.begin(), vecCopyUs.end());
    const double dDriverRate = c.bDoP ? c.uRate / 16.0 : double(c.uRate);
    const double dPeriodUs = c.iBufferSize / dDriverRate * 1e6;
    if (!vecUs.empty()) {
        const double dP99 = vecUs[std::min(vecUs.size() - 1, vecUs.size() * 99 / 100)];
        state.counters["p50_us"] = vecUs[vecUs.size() / 2];
        state.counters["p99_us"] = dP99;
        state.counters["period_us"] = dPeriodUs;
        state.counters["p99_share_pct"] = 100.0 * dP99 / dPeriodUs;
        state.counters["memcpy_p50_us"] = vecCopyUs[vecCopyUs.size() / 2];
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeBytes));
    pEngine->iPullStatus = 3;
    pEngine->Stop();
    pEngine.reset();
    ASIOExit();
    asio_test::RestoreRegistry();
}

BENCHMARK_CAPTURE(SwitchBench, pcm768k_Int32LSB, clCase{false, false, 768000, 256, ASIOSTInt32LSB})
    ->UseManualTime();
BENCHMARK_CAPTURE(SwitchBench, pcm768k_Float32LSB,
                  clCase{false, false, 768000, 256, ASIOSTFloat32LSB})
    ->UseManualTime();
BENCHMARK_CAPTURE(SwitchBench, pcm768k_Int24MSB, clCase{false, false, 768000, 256, ASIOSTInt24MSB})
    ->UseManualTime();
BENCHMARK_CAPTURE(SwitchBench, dsd512_MSB1, clCase{true, false, 22579200, 8192, ASIOSTDSDInt8MSB1})
    ->UseManualTime();
BENCHMARK_CAPTURE(SwitchBench, dsd512_LSB1, clCase{true, false, 22579200, 8192, ASIOSTDSDInt8LSB1})
    ->UseManualTime();
BENCHMARK_CAPTURE(SwitchBench, dsd512_NER8, clCase{true, false, 22579200, 8192, ASIOSTDSDInt8NER8})
    ->UseManualTime();
BENCHMARK_CAPTURE(SwitchBench, dop256_Int32LSB, clCase{true, true, 11289600, 256, ASIOSTInt32LSB})
    ->UseManualTime();

// The process's CPU seconds (every thread).
double ProcessCpuSeconds()
{
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + 1e-9 * static_cast<double>(T.tv_nsec);
}

void PausedBench(benchmark::State &state, uint32_t uRate, uint32_t uChannels, int32_t iBufferSize)
{
    asio_test::ClearRegistry();
    clLoopbackScript script;
    script.strName = "Bench";
    script.iMinSize = 16;
    script.iMaxSize = 65536;
    script.iPreferredSize = iBufferSize;
    script.iRecordLimit = 0;
    const auto pRecord = asio_test::RegisterDriver(script);
    clXmlElement settings("asio");
    auto pEngine = std::make_unique<clASIOMiniEngine>(&settings);
    pEngine->Initialize(clString(), uChannels, 0);
    pEngine->SetSampleRate(uRate);
    pEngine->SetBufferTime(0.5);
    pEngine->Start();
    pEngine->SetPaused(true);
    // The fade and the two silent switches, and the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        const double dCpu = ProcessCpuSeconds();
        const int64_t iSwitches = pRecord->SwitchCount();
        const auto tStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
        state.SetIterationTime(dWall);
        state.counters["cpu_pct_of_core"] = 100.0 * (ProcessCpuSeconds() - dCpu) / dWall;
        state.counters["switches_per_s"] =
            static_cast<double>(pRecord->SwitchCount() - iSwitches) / dWall;
    }
    pEngine->iPullStatus = 3;
    pEngine->Stop();
    pEngine.reset();
    ASIOExit();
    asio_test::RestoreRegistry();
}

BENCHMARK_CAPTURE(PausedBench, pcm44k1_2ch_512, 44100u, 2u, 512)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PausedBench, pcm768k_8ch_256, 768000u, 8u, 256)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
