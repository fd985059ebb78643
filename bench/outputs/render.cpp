// One WASAPI render pass on the capture endpoint's manual clock: 8 channels
// at 768 kHz (for DoP the carrier, 1-bit rate 12.288 MHz), 3 ms period, 32-
// and 24-bit containers, PCM and DoP, single and dual wire.
//
// Each iteration signals one period and waits until the render thread has
// released its buffer, so a pass here includes the thread's wake-up.
// p50_us and p99_us are the pass times, p99_share the p99 over the period,
// memcpy_us a memcpy of the period's device bytes in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "outputs/wasapi/winminiengine8.h"
#include "platform/wasapi/test_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

double MemcpyMicros(size_t sizeBytes)
{
    std::vector<unsigned char> vecSrc(sizeBytes, 1), vecDst(sizeBytes);
    double dBest = 1e9;
    for (int iTry = 0; iTry < 200; iTry++) {
        const Clock::time_point tpStart = Clock::now();
        std::memcpy(vecDst.data(), vecSrc.data(), sizeBytes);
        benchmark::ClobberMemory();
        dBest = std::min(dBest,
                         std::chrono::duration<double, std::micro>(Clock::now() - tpStart).count());
    }
    return dBest;
}

// range(0) container bits (32, 24), range(1) DoP, range(2) dual wire.
void BM_RenderPass(benchmark::State &State)
{
    const uint32_t uContainer = static_cast<uint32_t>(State.range(0));
    const bool bDoP = State.range(1) != 0;
    const bool bDual = State.range(2) != 0;
    const uint32_t uChannels = 8;
    const uint32_t uDeviceChannels = bDual ? 16 : 8;
    const uint32_t uCarrier = 768000;
    const uint32_t uOutputRate = bDoP ? uCarrier * 16 : uCarrier;
    const uint32_t uDeviceRate = bDual ? uCarrier / 2 : uCarrier;
    wasapi_test_reset();
    wasapi_test_hide(true, false);
    wasapi_test_capture_manual_clock(true);
    wasapi_test_capture_recording(false);
    wasapi_test_script_capture("Bench", {{uContainer, 24, uDeviceRate, uDeviceChannels}}, 30000,
                               30000);
    clXmlElement Settings("wasapi");
    Settings.SetAttribute("endpoint", "capture");
    if (bDoP) Settings.SetAttribute("pack_sdm", "1");
    if (bDual) Settings.SetAttribute("dualwire", "1");
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), uChannels, 0);
    if (bDoP) Engine.SetSDM(true);
    Engine.SetSampleRate(uOutputRate);
    Engine.SetBufferTime(0.1);
    Engine.Start();
    while (!wasapi_test_capture_step(100)) {
    }
    std::vector<double> vecMicros;
    vecMicros.reserve(1 << 16);
    for (auto _ : State) {
        const Clock::time_point tpStart = Clock::now();
        const bool bDone = wasapi_test_capture_step(1000);
        vecMicros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - tpStart).count());
        if (!bDone) State.SkipWithError("no pass");
    }
    std::atomic<bool> bStopped{false};
    std::thread Stopper([&] {
        Engine.Stop();
        bStopped = true;
    });
    while (!bStopped)
        wasapi_test_capture_step(10);
    Stopper.join();
    std::sort(vecMicros.begin(), vecMicros.end());
    const double dPeriodMicros = 3000.0;
    if (!vecMicros.empty()) {
        State.counters["p50_us"] = vecMicros[vecMicros.size() / 2];
        State.counters["p99_us"] = vecMicros[vecMicros.size() * 99 / 100];
        State.counters["p99_share"] = vecMicros[vecMicros.size() * 99 / 100] / dPeriodMicros;
    }
    const size_t sizeDeviceBytes =
        static_cast<size_t>(uDeviceRate) * 3 / 1000 * uDeviceChannels * (uContainer / 8);
    State.counters["memcpy_us"] = MemcpyMicros(sizeDeviceBytes);
    wasapi_test_reset();
}

} // namespace

BENCHMARK(BM_RenderPass)
    ->ArgsProduct({{32, 24}, {0, 1}, {0, 1}})
    ->ArgNames({"bits", "dop", "dual"})
    ->Iterations(2000)
    ->UseRealTime();
