// The network engine's pushes of one engine block (4704 frames) into a
// simulated endpoint on loopback that reads and discards, beside memcpy of the
// same bytes: PCM in single and dual wire (stream frames), SDM as DoP "data"
// operations and as stream frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tests/support/net_session.h"

namespace {

constexpr uint64_t kFrames = 4704;

enum Kind { kPCM, kPCMDualWire, kDoPData, kSDMStream };

// Formats and settings for the kind at 44100 Hz (PCM) or 2822400 Hz (SDM).
std::unique_ptr<NetSession> MakeSession(Kind eKind, uint32_t uChannels)
{
    SimEndpoint::Script Discard;
    Discard.bRecordAudio = false;
    std::string strFormats;
    switch (eKind) {
    case kPCM:
        strFormats = NetFormat(44100, 32, uChannels, "pcm=\"1\"");
        break;
    case kPCMDualWire:
        strFormats = NetFormat(22050, 32, 2 * uChannels, "pcm=\"1\"");
        break;
    case kDoPData:
        strFormats = NetFormat(176400, 24, uChannels);
        break;
    case kSDMStream:
        strFormats = NetFormat(2822400, 1, uChannels, "dsd=\"1\" sdm=\"1\"");
        break;
    }
    auto pSession = std::make_unique<NetSession>(strFormats, Discard);
    if (eKind == kPCMDualWire) pSession->Settings.SetAttribute("dualwire", "1");
    if (eKind == kDoPData) pSession->Settings.SetAttribute("pack_sdm", "1");
    pSession->Init(uChannels, 0);
    const bool bSDM = eKind == kDoPData || eKind == kSDMStream;
    pSession->StartAt(bSDM, bSDM ? 2822400 : 44100);
    return pSession;
}

void BM_NetPush(benchmark::State &State)
{
    const auto eKind = static_cast<Kind>(State.range(0));
    const auto uChannels = static_cast<uint32_t>(State.range(1));
    auto pSession = MakeSession(eKind, uChannels);
    const bool bSDM = eKind == kDoPData || eKind == kSDMStream;
    std::vector<int32_t> vecPCM(kFrames * uChannels, 0x12345600);
    std::vector<unsigned char> vecSDM(kFrames * uChannels, 0x69);
    for (auto _ : State) {
        const bool bPushed = bSDM ? pSession->Engine().PushSDM(vecSDM.data(), kFrames)
                                  : pSession->Engine().PushPCM(vecPCM.data(), kFrames);
        if (!bPushed) {
            State.SkipWithError("push failed");
            break;
        }
    }
    const int64_t llBytes = static_cast<int64_t>(bSDM ? vecSDM.size() : vecPCM.size() * 4);
    State.SetBytesProcessed(State.iterations() * llBytes);
    pSession->Engine().Stop();
}

// memcpy of the bytes one push hands over.
void BM_Memcpy(benchmark::State &State)
{
    const auto eKind = static_cast<Kind>(State.range(0));
    const auto uChannels = static_cast<uint32_t>(State.range(1));
    const bool bSDM = eKind == kDoPData || eKind == kSDMStream;
    const size_t sizeBytes = kFrames * uChannels * (bSDM ? 1 : 4);
    std::vector<unsigned char> vecSource(sizeBytes, 1), vecTarget(sizeBytes);
    for (auto _ : State) {
        std::memcpy(vecTarget.data(), vecSource.data(), sizeBytes);
        benchmark::DoNotOptimize(vecTarget.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(sizeBytes));
}

void Cases(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"kind", "channels"});
    for (int iKind : {kPCM, kPCMDualWire, kDoPData, kSDMStream})
        for (int iChannels : {2, 8})
            pBench->Args({iKind, iChannels});
    pBench->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_NetPush)->Apply(Cases);
BENCHMARK(BM_Memcpy)->Apply(Cases);
