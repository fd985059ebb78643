// The channel matrix and the speaker delays in the block processing, each beside the same
// chain without them in the same run (the peer is the engine's own plain chain):
//   PCM: an 8-channel 24-bit source at 44.1 kHz through the whole PCM chain to 176.4 kHz
//        (filter 6, volume ramp, speaker-less, TPDF dither to 24 bits, interleave), plain or
//        through a 16-pipeline matrix: every output the sum of two source channels, the even
//        pipelines through a 4,096-tap impulse response of their own.
//   SDM: the same source modulated to DSD256 on 8 channels, plain or with speaker delays of
//        a few hundred to a few thousand bytes on every channel.
// Counter xrt: audio seconds processed per wall second (blocks of 8/75 s, up to the push).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/audio_file_writer.h"
#include "tests/support/engine_harness.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kChannels = 8;
constexpr double kBlockSeconds = 8.0 / 75.0;

clScriptedTransport::clScript Source()
{
    clScriptedTransport::clScript S;
    S.uRate = 44100;
    S.uChannels = kChannels;
    S.uSampleSize = 3;
    S.uBits = 24;
    S.eContent = clScriptedTransport::Content::Sine;
    S.dFrequency = 997.0;
    S.dAmplitude = 0.25;
    S.uLength = 44100ull * 3600;
    return S;
}

// A mono 64-bit float WAV file of a decaying noise burst of uTaps taps.
std::string ResponseFile(uint32_t uTaps)
{
    using namespace audiofile;
    stWavSpec Spec;
    Spec.uChannels = 1;
    Spec.uRate = 44100;
    Spec.uContainerBits = 64;
    Spec.uValidBits = 64;
    Spec.bFloat = true;
    std::string strData;
    uint32_t uState = 12345;
    for (uint32_t k = 0; k < uTaps; k++) {
        uState = uState * 1664525u + 1013904223u;
        const double d = (double(uState) / 4294967296.0 - 0.5) * std::exp(-double(k) / 800.0);
        uint64_t uBits;
        std::memcpy(&uBits, &d, 8);
        PutLE(strData, uBits, 8);
    }
    const std::string strBody = "WAVE" + Chunk("fmt ", FormatChunk(Spec)) + Chunk("data", strData);
    std::string strFile = "RIFF";
    PutLE(strFile, strBody.size(), 4);
    return strFile + strBody;
}

// The engine element: a matrix of 16 pipelines (pipeline i takes source i mod 8 into output
// i / 2 at -6 dB, the even ones through the response), or speakers on the 8 channels.
std::unique_ptr<clXmlElement> Settings(bool bMatrix, bool bSpeakers, const std::string &strIR)
{
    auto pEngine = std::make_unique<clXmlElement>("engine");
    if (bMatrix) {
        clXmlElement *pMatrix = new clXmlElement("matrix");
        pMatrix->SetAttribute("enabled", "1");
        for (uint32_t i = 0; i < 16; i++) {
            clXmlElement *pPipeline = new clXmlElement("pipeline");
            pPipeline->SetAttribute("channel", std::to_string(i).c_str());
            pPipeline->SetAttribute("source", std::to_string(i % kChannels).c_str());
            pPipeline->SetAttribute("mixdown", std::to_string(i / 2).c_str());
            pPipeline->SetAttribute("gain", "-6");
            if (i % 2 == 0) pPipeline->SetAttribute("process", strIR.c_str());
            pMatrix->AddElement(pPipeline);
        }
        pEngine->AddElement(pMatrix);
    }
    if (bSpeakers) {
        clXmlElement *pSpeakers = new clXmlElement("speakers");
        pSpeakers->SetAttribute("enabled", "1");
        for (uint32_t c = 0; c < kChannels; c++) {
            clXmlElement *pSpeaker = new clXmlElement("speaker");
            pSpeaker->SetAttribute("channel", std::to_string(c).c_str());
            pSpeaker->SetAttribute("level", "-1");
            pSpeaker->SetAttribute("distance", std::to_string(400 - 25 * c).c_str());
            pSpeakers->AddElement(pSpeaker);
        }
        pEngine->AddElement(pSpeakers);
    }
    return pEngine;
}

// One block through the chain up to the push; the source starts again at its end.
uint64_t Block(clEngineHarness &Engine, bool bSDM)
{
    if (Engine.ReadBlock() == 0) {
        Engine.Source.SetTrack(1);
        Engine.ReadBlock();
    }
    clAudioTransport &T = Engine.Source;
    if (!bSDM)
        return Engine.PrepareBlockPCM(T.GetChannels(), T.GetBits(), T.IsFloat(),
                                      static_cast<int32_t>(T.GetSampleSize()), T.IsDSD(),
                                      static_cast<uint32_t>(T.GetFeatures()));
    bool bDirect = false;
    return Engine.PrepareBlockSDM(T.GetChannels(), T.GetBits(), T.IsFloat(),
                                  static_cast<int32_t>(T.GetSampleSize()), T.IsDSD(),
                                  static_cast<uint32_t>(T.GetFeatures()), &bDirect);
}

void Chain(benchmark::State &State, bool bSDM, bool bWith)
{
    TempDir Dir;
    const std::string strIR = Dir / "response.wav";
    TempDir::WriteBytes(strIR, ResponseFile(4096));
    const auto pSettings = Settings(!bSDM && bWith, bSDM && bWith, strIR);
    clEngineHarness Engine(kChannels, 24, pSettings.get());
    Engine.Sink().bHasSDMScripted = bSDM;
    Engine.UseSource(Source());
    Engine.lFilter = 6;
    Engine.lOversampling = 6;
    Engine.lModulator = 6;
    Engine.SetUp(bSDM ? 11289600 : 176400, bSDM);
    Engine.StartPool();
    if (!bSDM && bWith && Engine.bMatrix == 0) {
        State.SkipWithError("the matrix did not turn on");
        return;
    }
    for (int i = 0; i < 3; i++)
        Block(Engine, bSDM);
    for (auto _ : State) {
        if (Block(Engine, bSDM) == 0) {
            State.SkipWithError("a block was dropped");
            break;
        }
    }
    State.counters["xrt"] = benchmark::Counter(
        static_cast<double>(State.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}

int Register()
{
    benchmark::RegisterBenchmark("MatrixPCM/plain", Chain, false, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("MatrixPCM/matrix16", Chain, false, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SpeakersSDM/plain", Chain, true, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SpeakersSDM/delays", Chain, true, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return 0;
}

const int iRegistered = Register();

} // namespace
