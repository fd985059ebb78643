// SDM block processing as the engine thread runs it: a block of the scripted in-memory source
// read into the engine's buffer and taken through PrepareBlockSDM (the multi-bit path with
// its per-channel converter jobs on the engine's pool, the re-modulation path, or the pass-
// through), the interleaved bytes ready for the push. Counters per run:
//   x_realtime  audio seconds / wall seconds of PrepareBlockSDM (the source's read left out)
//   x_with_read audio seconds / wall seconds of the read and PrepareBlockSDM
//   cpu_cores   process CPU seconds / wall seconds of the loop (every thread, spinning ones
//               included)
//   cores       the processors the process was confined to (its CPU mask during the run)
// BM_EngineSDM: 44.1 kHz stereo 24-bit to DSD256 or DSD512 (oversampling 6, modulator 6),
// pipelined (bPipelined, as "multicore" gives on 4 cores or more) or not. BM_EngineReModulate:
// DSD64 stereo to DSD256 with direct-SDM off. BM_EnginePassThrough: DSD64 stereo with
// direct-SDM on, beside BM_MemcpyPassThrough, memcpy of the same bytes per block. The bare
// converters (bench_sdm's BM_Stereo) are the peer of BM_EngineSDM: run both in one session.
// BM_PlayToFirstByte: Play to the first modulated block in the free-running test sink (the
// engine thread's set-up, the converters' warm-up and the pipeline's first call) at DSD256,
// 44.1 kHz stereo 24-bit, 4 cores; median_ms of 5.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/mmcss/mmcss.h"
#include "tests/support/cpu_masks.h"
#include "tests/support/engine_harness.h"
#include "tests/support/test_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using Script = clScriptedTransport::clScript;

double ProcessCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec);
}

// Confines the calling thread (and every thread it makes afterwards) to the first uCores
// processors it may use; the old mask comes back at the end of the scope.
class clConfined {
public:
    explicit clConfined(size_t uCores)
    {
        sched_getaffinity(0, sizeof(Old), &Old);
        cpu_set_t Set;
        CPU_ZERO(&Set);
        for (uint32_t uBit : cpu_masks::FirstUsable(uCores, 32))
            for (int i = 0; i < 32; i++)
                if (uBit == (1u << i)) {
                    CPU_SET(i, &Set);
                    uCount++;
                }
        if (uCount != 0) sched_setaffinity(0, sizeof(Set), &Set);
    }
    ~clConfined() { sched_setaffinity(0, sizeof(Old), &Old); }
    clConfined(const clConfined &) = delete;
    clConfined &operator=(const clConfined &) = delete;
    size_t Cores() const { return uCount; }

private:
    cpu_set_t Old;
    size_t uCount = 0;
};

Script PCMSource()
{
    Script S;
    S.uRate = 44100;
    S.uChannels = 2;
    S.uSampleSize = 4;
    S.uBits = 24;
    S.eContent = clScriptedTransport::Content::Sine;
    S.dFrequency = 1000.0;
    S.dAmplitude = 0.5;
    S.uLength = uint64_t{44100} * 3600;
    return S;
}

Script DSDSource()
{
    Script S;
    S.uRate = 2822400;
    S.uChannels = 2;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    S.eContent = clScriptedTransport::Content::DSDPattern;
    S.uLength = uint64_t{2822400} * 3600;
    return S;
}

// An engine set up on SDM output at uRate for the source, its pool started.
struct clSDMBench {
    clSDMBench(const Script &S, uint32_t uRate, bool bDirect, bool bPipelinedP) : Source(S)
    {
        Engine.Sink().bHasSDMScripted = true;
        Engine.Sink().vecRatesSDM = {2822400, 5644800, 11289600, 22579200};
        Engine.UseSource(S);
        Engine.bDirectSDM = bDirect ? 1 : 0;
        Engine.bPipelined = bPipelinedP ? 1 : 0;
        Engine.lOversampling = 6;
        Engine.lModulator = 6;
        Engine.SetUp(uRate, true);
        Engine.StartPool();
    }
    // One block: read, then taken through the block processing (timed into dPrepare).
    uint64_t Block()
    {
        if (Engine.ReadBlock() == 0) {
            Engine.UseSource(Source);
            Engine.ReadBlock();
        }
        bool bDirect = false;
        const Clock::time_point tStart = Clock::now();
        const uint64_t uBytes = Engine.PrepareBlockSDM(
            Source.uChannels, Source.uBits, Source.bFloat, static_cast<int32_t>(Source.uSampleSize),
            Source.bDSD, 0, &bDirect);
        dPrepare += std::chrono::duration<double>(Clock::now() - tStart).count();
        return uBytes;
    }
    double dPrepare = 0;
    Script Source;
    clEngineHarness Engine;
};

// Runs blocks of 8/75 s while the state lasts; the counters.
void Run(benchmark::State &State, clSDMBench &Bench, size_t uCores)
{
    for (int k = 0; k < 3; k++)
        Bench.Block(); // past the pipelines' first calls and the first touches
    int64_t llBlocks = 0;
    Bench.dPrepare = 0;
    const double dCpu = ProcessCpuSeconds();
    const Clock::time_point tStart = Clock::now();
    for (auto _ : State) {
        benchmark::DoNotOptimize(Bench.Block());
        llBlocks++;
    }
    const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
    const double dAudio = static_cast<double>(llBlocks) * 8.0 / 75.0;
    State.counters["x_realtime"] = dAudio / Bench.dPrepare;
    State.counters["x_with_read"] = dAudio / dWall;
    State.counters["cpu_cores"] = (ProcessCpuSeconds() - dCpu) / dWall;
    State.counters["cores"] = static_cast<double>(uCores);
}

void BM_EngineSDM(benchmark::State &State)
{
    const uint32_t uRate = static_cast<uint32_t>(State.range(0));
    const bool bPiped = State.range(1) != 0;
    clConfined Cores(static_cast<size_t>(State.range(2)));
    clSDMBench Bench(PCMSource(), uRate, true, bPiped);
    Run(State, Bench, Cores.Cores());
}
BENCHMARK(BM_EngineSDM)
    ->ArgNames({"rate", "piped", "cores"})
    ->Args({11289600, 1, 4})
    ->Args({11289600, 0, 4})
    ->Args({11289600, 0, 2})
    ->Args({22579200, 1, 8})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

void BM_EngineReModulate(benchmark::State &State)
{
    clConfined Cores(4);
    clSDMBench Bench(DSDSource(), 11289600, false, true);
    Run(State, Bench, Cores.Cores());
}
BENCHMARK(BM_EngineReModulate)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_EnginePassThrough(benchmark::State &State)
{
    clConfined Cores(4);
    clSDMBench Bench(DSDSource(), 2822400, true, false);
    Run(State, Bench, Cores.Cores());
}
BENCHMARK(BM_EnginePassThrough)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

// The same bytes as a pass-through block (8/75 s of stereo DSD64), copied once.
void BM_MemcpyPassThrough(benchmark::State &State)
{
    const size_t sizeBytes = size_t{2822400} / 8 * 8 / 75 * 2;
    std::vector<unsigned char> vecFrom(sizeBytes, 0x69), vecTo(sizeBytes);
    int64_t llBlocks = 0;
    const Clock::time_point tStart = Clock::now();
    for (auto _ : State) {
        std::memcpy(vecTo.data(), vecFrom.data(), sizeBytes);
        benchmark::DoNotOptimize(vecTo.data());
        benchmark::ClobberMemory();
        llBlocks++;
    }
    const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
    State.counters["x_realtime"] = static_cast<double>(llBlocks) * 8.0 / 75.0 / dWall;
}
BENCHMARK(BM_MemcpyPassThrough)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

void BM_PlayToFirstByte(benchmark::State &State)
{
    clConfined Cores(4);
    mmcss_test_refuse(true);
    clXmlElement Settings("engine");
    Settings.SetAttribute("pdm_conv", "10");
    clXmlElement *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("bitrate", "11289600");
    Settings.AddElement(pDefaults);
    clTestEngine Engine(&Settings);
    Engine.Counts = {4, 4, 4};
    Engine.bRecordBlocks = false;
    Engine.bRealProcessing = true;
    Engine.fnSetUpSink = [](clTestSink &Sink) {
        Sink.bHasSDMScripted = true;
        Sink.vecRatesSDM = {2822400, 5644800, 11289600};
        Sink.SetConsumer(clTestSink::Consumer::FreeRunning);
    };
    clString strType("null");
    Engine.Initialize(strType);
    if (!Engine.SetSDM(true)) {
        State.SkipWithError("no SDM output");
        return;
    }
    clScriptedTransport Source;
    Source.vecScripts = {PCMSource()};
    Source.Open("x");
    Engine.SelectScripted(Source);
    std::vector<double> vecTimes;
    for (auto _ : State) {
        Engine.pSink->ClearRecords();
        const Clock::time_point tStart = Clock::now();
        Engine.Play(-1, false);
        const Clock::time_point tLimit = tStart + std::chrono::seconds(60);
        while (Engine.pSink->PushCount() == 0 && Clock::now() < tLimit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double dTime = std::chrono::duration<double>(Clock::now() - tStart).count();
        State.SetIterationTime(dTime);
        vecTimes.push_back(dTime * 1000.0);
        Engine.Stop();
    }
    std::sort(vecTimes.begin(), vecTimes.end());
    State.counters["median_ms"] = vecTimes.empty() ? 0.0 : vecTimes[vecTimes.size() / 2];
    State.counters["cores"] = static_cast<double>(Cores.Cores());
    mmcss_test_refuse(false);
}
BENCHMARK(BM_PlayToFirstByte)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
