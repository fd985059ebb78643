// The chain set-up the listener waits for after every Play and format change: InitPCM for
// the filters of a 705.6 kHz and a 192 kHz output of a 44.1 kHz source, InitSDM for a
// 44.1 kHz source and a DSD64 source on a DSD256 output, each at 2 and 8 channels. "First"
// runs on a new engine (its designs' window caches empty), "Repeated" on one that has made
// the same set-up before. Counters: the bytes of the per-channel and interleave buffers one
// set-up leaves allocated and, of those, locked in memory. Peer: libsoxr's soxr_create at
// very high quality for the same PCM pair (one channel, one call so a lazy design counts).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/log.h"
#include "tests/support/engine_harness.h"

namespace {

struct clSetUp {
    const char *cpName;
    uint32_t uInRate;
    uint32_t uOutRate;
    bool bSDM;
    bool bDSD;
    int32_t lFilter; // PCM; SDM: the oversampling index
};

const clSetUp kSetUps[] = {
    {"pcm_705600_filter6", 44100, 705600, false, false, 6},
    {"pcm_705600_filter7", 44100, 705600, false, false, 7},
    {"pcm_705600_filter21", 44100, 705600, false, false, 21},
    {"pcm_705600_filter23", 44100, 705600, false, false, 23},
    {"pcm_705600_filter25", 44100, 705600, false, false, 25},
    {"pcm_192000_filter6", 44100, 192000, false, false, 6},
    {"sdm_dsd256_os6_mod6", 44100, 11289600, true, false, 6},
    {"sdm_dsd64_to_dsd256", 2822400, 11289600, true, true, 255},
};

clScriptedTransport::clScript Track(const clSetUp &S, uint32_t uChannels)
{
    clScriptedTransport::clScript T;
    T.uRate = S.uInRate;
    T.uChannels = uChannels;
    if (S.bDSD) {
        T.uSampleSize = 1;
        T.uBits = 1;
        T.bDSD = true;
        T.uFrameSize = S.uInRate / 8 / 75 * uChannels;
    }
    return T;
}

std::unique_ptr<clEngineHarness> NewEngine(const clSetUp &S, uint32_t uChannels)
{
    auto Engine = std::make_unique<clEngineHarness>(uChannels, 24);
    Engine->Sink().bHasSDMScripted = S.bSDM;
    Engine->UseSource(Track(S, uChannels));
    Engine->lFilter = S.bSDM ? 0 : S.lFilter;
    Engine->lOversampling = S.bSDM && !S.bDSD ? S.lFilter : 6;
    Engine->lModulator = 6;
    return Engine;
}

void CountBytes(benchmark::State &State, clEngineHarness &Engine)
{
    double dBytes = 0, dLocked = 0;
    const auto Add = [&](const clAlignedAlloc &Block) {
        dBytes += Block.GetSize();
        if (Block.IsLocked()) dLocked += Block.GetSize();
    };
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++) {
        Add(Engine.InputBuffer[c]);
        Add(Engine.MixBuffer[c]);
        Add(Engine.OutputBuffer[c]);
        Add(Engine.IntBuffer[c]);
    }
    Add(Engine.InterleaveBuffer);
    State.counters["bytes"] = dBytes;
    State.counters["locked_bytes"] = dLocked;
}

void SetUpFirst(benchmark::State &State, clSetUp S, uint32_t uChannels)
{
    for (auto _ : State) {
        State.PauseTiming();
        auto Engine = NewEngine(S, uChannels);
        Engine->PrepareFormat(S.uOutRate, S.bSDM);
        State.ResumeTiming();
        Engine->RunSetUp(S.bSDM);
        State.PauseTiming();
        CountBytes(State, *Engine);
        Engine.reset();
        State.ResumeTiming();
    }
}

void SetUpRepeated(benchmark::State &State, clSetUp S, uint32_t uChannels)
{
    auto Engine = NewEngine(S, uChannels);
    Engine->SetUp(S.uOutRate, S.bSDM);
    for (auto _ : State)
        Engine->RunSetUp(S.bSDM);
    CountBytes(State, *Engine);
}

void SoxrCreate(benchmark::State &State, clSetUp S)
{
    const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_VHQ, 0);
    for (auto _ : State) {
        soxr_error_t Error = nullptr;
        soxr_t Resampler =
            soxr_create(S.uInRate, S.uOutRate, 1, &Error, nullptr, &Quality, nullptr);
        if (Error != nullptr) {
            State.SkipWithError(Error);
            break;
        }
        float fIn[64] = {0};
        static float fOut[64 * 16 + 64];
        size_t uDone = 0;
        soxr_process(Resampler, fIn, 64, nullptr, fOut, sizeof(fOut) / sizeof(fOut[0]), &uDone);
        soxr_delete(Resampler);
    }
}

int Register()
{
    for (const clSetUp &S : kSetUps) {
        for (uint32_t uChannels : {2u, 8u}) {
            const std::string strName = std::string(S.cpName) + "/" + std::to_string(uChannels);
            benchmark::RegisterBenchmark(("SetUpFirst/" + strName).c_str(), SetUpFirst, S,
                                         uChannels)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(S.lFilter == 23 || S.lFilter == 25 ? 2 : 3)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("SetUpRepeated/" + strName).c_str(), SetUpRepeated, S,
                                         uChannels)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        if (!S.bSDM)
            benchmark::RegisterBenchmark((std::string("SoxrCreate/") + S.cpName).c_str(),
                                         SoxrCreate, S)
                ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int iRegistered = Register();

} // namespace
