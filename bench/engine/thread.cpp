// The engine thread's try-lock protocol as a control operation sees it, and
// the Stop latency.
//
// BM_ControlWait: while the thread plays a scripted source into the clocked
// test sink (each block pushed as the block processing does), another thread
// takes the engine mutex through GetPositionInfo; p50_us and p99_us are its
// waits. BM_StdMutexWait is the peer: a std::mutex held by a thread for the
// same source reads, taken the same way.
// BM_StopLatency: Stop to the thread joined, with a draining sink (free-
// running consumer), a stalled one (the push waits for room) and the WASAPI
// output on the capture endpoint's real clock (Stop returns once the queued
// blocks have played, up to the FIFO's 1.5 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mmcss/mmcss.h"
#include "tests/support/test_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct clPlayer {
    clXmlElement Settings{"engine"};
    std::unique_ptr<clTestEngine> pEngine;
    clScriptedTransport Source;

    explicit clPlayer(clTestSink::Consumer eConsumer, bool bCapture = false)
    {
        mmcss_test_refuse(true);
        Settings.SetAttribute("pdm_conv", "10");
        Settings.SetAttribute("pdm_filt", "0");
        Settings.SetAttribute("dsd_6db", "0");
        pEngine.reset(new clTestEngine(&Settings));
        pEngine->bRealOutput = bCapture;
        pEngine->fnSetUpSink = [eConsumer](clTestSink &Sink) { Sink.SetConsumer(eConsumer); };
        pEngine->bRecordBlocks = false;
        pEngine->fnProcess = &clTestEngine::PushZeros;
        clString strType(bCapture ? "wasapi" : "null");
        pEngine->Initialize(strType);
        clScriptedTransport::clScript Track;
        Track.uLength = 44100ull * 3600;
        Source.vecScripts = {Track};
        Source.Open("x");
        pEngine->SelectScripted(Source);
    }
};

double Percentile(std::vector<double> vecValues, double dShare)
{
    if (vecValues.empty()) return 0.0;
    std::sort(vecValues.begin(), vecValues.end());
    const size_t sizeIndex = std::min(
        vecValues.size() - 1, static_cast<size_t>(dShare * static_cast<double>(vecValues.size())));
    return vecValues[sizeIndex];
}

void BM_ControlWait(benchmark::State &State)
{
    clPlayer Player(clTestSink::Consumer::Clocked);
    Player.pEngine->Play(-1, false);
    std::vector<double> vecWaits;
    for (auto _ : State) {
        const Clock::time_point tpStart = Clock::now();
        clPositionInfo Info;
        Player.pEngine->GetPositionInfo(Info);
        vecWaits.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - tpStart).count());
        benchmark::DoNotOptimize(Info);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    State.counters["p50_us"] = Percentile(vecWaits, 0.5);
    State.counters["p99_us"] = Percentile(vecWaits, 0.99);
    Player.pEngine->Stop();
}
BENCHMARK(BM_ControlWait)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_StdMutexWait(benchmark::State &State)
{
    clScriptedTransport Source;
    clScriptedTransport::clScript Track;
    Track.uLength = 44100ull * 3600;
    Source.vecScripts = {Track};
    Source.Open("x");
    std::vector<unsigned char> vecBlock(Source.GetFrameSize() * 8);
    std::mutex mtxPeer;
    std::atomic<bool> bRun{true};
    std::thread Reader([&] {
        while (bRun) {
            {
                std::lock_guard<std::mutex> Lock(mtxPeer);
                Source.Read(vecBlock.data(), 8);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<double> vecWaits;
    for (auto _ : State) {
        const Clock::time_point tpStart = Clock::now();
        {
            std::lock_guard<std::mutex> Lock(mtxPeer);
        }
        vecWaits.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - tpStart).count());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    bRun = false;
    Reader.join();
    State.counters["p50_us"] = Percentile(vecWaits, 0.5);
    State.counters["p99_us"] = Percentile(vecWaits, 0.99);
}
BENCHMARK(BM_StdMutexWait)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// range(0): 0 draining sink, 1 stalled sink, 2 the capture endpoint.
void BM_StopLatency(benchmark::State &State)
{
    const int iKind = static_cast<int>(State.range(0));
    clPlayer Player(iKind == 1 ? clTestSink::Consumer::Stalled : clTestSink::Consumer::FreeRunning,
                    iKind == 2);
    for (auto _ : State) {
        Player.pEngine->Play(-1, false);
        // Wait until blocks flow (or the push waits on the stalled sink).
        const Clock::time_point tpLimit = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < tpLimit && Player.Source.iReads.load() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Clock::time_point tpStart = Clock::now();
        Player.pEngine->Stop();
        State.SetIterationTime(std::chrono::duration<double>(Clock::now() - tpStart).count());
        Player.Source.iReads = 0;
    }
}
BENCHMARK(BM_StopLatency)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
