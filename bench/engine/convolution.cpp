// Convolution in the chain: the 2-channel 44.1 -> 705.6 kHz filter-6 chain with a
// 65,536-tap impulse response per channel (overlap-save and overlap-add) against the same
// chain without convolution, beside the bare filter on the same blocks (counters: x real
// time per channel, and the silence a listener hears at every start, the filter's latency);
// and the set-up the listener waits for at every track start (read, resample 44.1 -> 88.2
// kHz with and without HF expansion, load, prime) for 2 and 32 channels. The FFTW peer of
// the bare filter is bench_convolve's overlap-save convolver.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsp/resampling/filter.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/engine_harness.h"

namespace {

constexpr size_t kTaps = 65536;

std::vector<double> Response()
{
    std::vector<double> vec(kTaps);
    uint32_t uState = 12345;
    for (size_t k = 0; k < kTaps; k++) {
        uState = uState * 1664525u + 1013904223u;
        vec[k] = (double(uState) / 4294967296.0 - 0.5) * std::exp(-double(k) / 8000.0);
    }
    vec[0] = 1.0;
    return vec;
}

// The response as a mono 64-bit float WAV file at 44.1 kHz, written once.
const std::string &ResponseFile()
{
    static const std::string strPath = [] {
        char cTemplate[] = "/tmp/aurivale-convbench-XXXXXX";
        const char *cpDir = mkdtemp(cTemplate);
        const std::string strFile = std::string(cpDir != nullptr ? cpDir : "/tmp") + "/ir.wav";
        audiofile::stWavSpec Spec;
        Spec.uChannels = 1;
        Spec.uRate = 44100;
        Spec.uContainerBits = 64;
        Spec.uValidBits = 64;
        Spec.bFloat = true;
        std::string strData;
        for (double d : Response()) {
            uint64_t uBits;
            std::memcpy(&uBits, &d, 8);
            audiofile::PutLE(strData, uBits, 8);
        }
        const std::string strBody = "WAVE" +
                                    audiofile::Chunk("fmt ", audiofile::FormatChunk(Spec)) +
                                    audiofile::Chunk("data", strData);
        std::string strBytes = "RIFF";
        audiofile::PutLE(strBytes, strBody.size(), 4);
        strBytes += strBody;
        FILE *pFile = std::fopen(strFile.c_str(), "wb");
        if (pFile != nullptr) {
            std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
            std::fclose(pFile);
        }
        return strFile;
    }();
    return strPath;
}

// Engine settings with convolution of every channel 0 to uChannels - 1.
std::unique_ptr<clXmlElement> Settings(const char *cpEngine, uint32_t uChannels, bool bExpand)
{
    auto Engine = std::make_unique<clXmlElement>("engine");
    clXmlElement *pConv = new clXmlElement("convolution");
    pConv->SetAttribute("enabled", "1");
    pConv->SetAttribute("engine", cpEngine);
    pConv->SetAttribute("expand_hf", bExpand ? "1" : "0");
    for (uint32_t c = 0; c < uChannels; c++) {
        clXmlElement *pImpulse = new clXmlElement("impulse");
        pImpulse->SetAttribute("channel", std::to_string(c).c_str());
        pImpulse->SetAttribute("wav", ResponseFile().c_str());
        pConv->AddElement(pImpulse);
    }
    Engine->AddElement(pConv);
    return Engine;
}

clScriptedTransport::clScript Track(uint32_t uRate)
{
    clScriptedTransport::clScript T;
    T.uRate = uRate;
    T.uChannels = 2;
    T.uSampleSize = 3;
    T.uBits = 24;
    T.eContent = clScriptedTransport::Content::Sine;
    T.uLength = uint64_t(uRate) * 3600;
    return T;
}

// The chain's blocks; lKind 0: no convolution, 1 overlap-save, 2 overlap-add.
void Chain(benchmark::State &State, int32_t lKind)
{
    auto pSettings = Settings(lKind == 1 ? "0" : "1", lKind == 0 ? 0 : 2, false);
    clEngineHarness Engine(2, 24, pSettings.get());
    Engine.UseSource(Track(44100));
    Engine.lFilter = 6;
    Engine.lDither = 0;
    Engine.SetUp(705600);
    Engine.StartPool();
    if (lKind != 0) {
        Engine.Conv(true);
        State.counters["start_silence_s"] = double(Engine.ConvFilter[0]->GetDelay()) / 44100.0;
    }
    double dAudio = 0;
    for (auto _ : State) {
        Engine.NextBlock();
        dAudio += double(Engine.sizeFrames) / 44100.0;
    }
    State.counters["xrt_per_channel"] =
        benchmark::Counter(dAudio * 2.0, benchmark::Counter::kIsRate);
}

// The bare filter on the same block length, one channel.
void BareFilter(benchmark::State &State, int32_t lType)
{
    const std::vector<double> vecIR = Response();
    std::unique_ptr<clFilter> Filter(filter_new());
    if (!Filter->SetImpulse(vecIR.data(), int32_t(kTaps), lType)) {
        State.SkipWithError("SetImpulse");
        return;
    }
    std::vector<double> vecPrime(size_t(Filter->GetDelay()), 0.0);
    Filter->Put(vecPrime.data(), int32_t(vecPrime.size()));
    std::vector<double> vecBlock(4704);
    for (size_t k = 0; k < vecBlock.size(); k++)
        vecBlock[k] = std::sin(0.1 * double(k));
    double dAudio = 0;
    for (auto _ : State) {
        Filter->Put(vecBlock.data(), int32_t(vecBlock.size()));
        benchmark::DoNotOptimize(Filter->Get(vecBlock.data(), int32_t(vecBlock.size())));
        dAudio += double(vecBlock.size()) / 44100.0;
    }
    State.counters["xrt_per_channel"] = benchmark::Counter(dAudio, benchmark::Counter::kIsRate);
}

// One chain set-up (filter 0) of an 88.2 kHz source with uChannels responses at 44.1 kHz.
void SetUp(benchmark::State &State, uint32_t uChannels, bool bExpand)
{
    auto pSettings = Settings("1", uChannels, bExpand);
    clEngineHarness Engine(2, 24, pSettings.get());
    Engine.UseSource(Track(88200));
    Engine.lFilter = 0;
    Engine.PrepareFormat(88200, false);
    for (auto _ : State)
        Engine.RunSetUp(false);
}

int Register()
{
    benchmark::RegisterBenchmark("ConvChain/none", Chain, 0)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("ConvChain/overlap_save", Chain, 1)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("ConvChain/overlap_add", Chain, 2)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("ConvFilter/overlap_save", BareFilter, 1)->UseRealTime();
    benchmark::RegisterBenchmark("ConvFilter/overlap_add", BareFilter, 2)->UseRealTime();
    for (uint32_t uChannels : {2u, 32u})
        for (bool bExpand : {false, true})
            benchmark::RegisterBenchmark(
                ("ConvSetUp/" + std::to_string(uChannels) + (bExpand ? "/expand_hf" : "/plain"))
                    .c_str(),
                SetUp, uChannels, bExpand)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3)
                ->UseRealTime();
    return 0;
}

const int iRegistered = Register();

} // namespace
