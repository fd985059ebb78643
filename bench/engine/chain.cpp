// The whole PCM chain as it plays: a source through the engine thread, its pool and the
// channel chains (filter, volume ramp, TPDF dither to 24 or 32 bits, interleave) into an
// output whose device side pulls periods as fast as they come and sleeps while none is
// there. Run it pinned to one core (taskset -c N) for the cost on one core; the OpenMP
// runtime waits passively, as in the player (main.cpp). Counters per run:
//   xrt_channel  channels x audio seconds / process CPU seconds (every thread of the process)
//   xrt_wall     audio seconds / wall seconds; cores: CPU seconds / wall seconds
//   cpu_pct      process CPU seconds per audio second, in % of one core
//   x_peer       cpu_pct against the peer's of this run (2 channels): libsoxr to 32-bit
//                integers at the same rate, or the FLAC decode and copy at 44.1 kHz
//   designed_in_run  1 when the run's filter design was made inside the measured time
//   block_p50_ms, block_p99_ms, block_max_ms: wall time per block from the read's end to the
//                the push's return, against block_ms (8/75 s)
// The audio seconds include the idle drain (1.5 s of silence and the chain's delay). In the
// same run, on the same decoded samples (2 channels, doubles, one thread): libsoxr at very
// high quality 44.1 -> 705.6 kHz (to doubles, and to 32-bit integers also at 176.4 kHz),
// a plain copy loop and a bare libFLAC decode of the same file with that copy beside the
// pass-through, and the filter-6 polyphase stage alone, as xrt_channel (and cpu_pct, CPU
// seconds per audio second in % of one core).
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsp/resampling/polyphasedesign.h"
#include "engine/conversiontypes.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "tests/support/flac_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// The filter designs of every engine benchmark go to a design cache of the run's own, never
// the user's: the first chain of a rate pair in a run designs it, later ones read it back.
struct clRunCache {
    TempDir Dir;
    clRunCache() { clEnvironment::SetValue("XDG_CACHE_HOME", Dir.Path().c_str(), true); }
};
const clRunCache RunCache;

// The peers' CPU seconds per audio second of this run, by name (they run before the chains),
// for the chains' ratios.
std::map<std::string, double> &PeerCost()
{
    static std::map<std::string, double> mapCost;
    return mapCost;
}

double ProcessCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec +
           1e-6 * (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec);
}

double ThreadCpuSeconds()
{
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return T.tv_sec + 1e-9 * T.tv_nsec;
}

// An output that takes every rate up to 768 kHz at 24 bits and whose device side pulls 10 ms
// periods as fast as they come, discarding them, and sleeps while none is there.
class clDiscardingOutput : public clMiniEngine {
public:
    explicit clDiscardingOutput(uint32_t uDepth) : clMiniEngine(nullptr), uDepthBits(uDepth) {}
    ~clDiscardingOutput() override { StopConsumer(); }
    void Initialize(const clString &strDevice, uint32_t uChannels, uint32_t uPeriod) override
    {
        clMiniEngine::Initialize(strDevice, uChannels, uPeriod);
        uBits = uDepthBits;
        vecRates = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
    }
    void Start() override
    {
        StopConsumer();
        clMiniEngine::Start();
        bRun = true;
        Consumer = std::thread([this] {
            const size_t sizePeriod = size_t(GetSampleRate() / 100) * GetChannels();
            std::vector<int> vecPeriod(sizePeriod);
            // Sleeps on the queue until a whole period is there (or the queue holds its
            // last items once inactive), as a device's thread waits for its next period,
            // so that its idle time costs no CPU.
            while (bRun.load()) {
                const size_t sizeTaken = queuePCM.PullPartial(vecPeriod.data(), sizePeriod, 50);
                if (sizeTaken == 0 && !queuePCM.IsActive()) return;
            }
        });
    }
    void Stop() override
    {
        clMiniEngine::Stop();
        StopConsumer();
    }

private:
    uint32_t uDepthBits;
    void StopConsumer()
    {
        bRun = false;
        if (Consumer.joinable()) Consumer.join();
    }
    std::atomic<bool> bRun{false};
    std::thread Consumer;
};

class clChainEngine : public clTestEngine {
public:
    clChainEngine(clXmlElement *pSettings, uint32_t uDepth)
        : clTestEngine(pSettings), uDepthBits(uDepth)
    {
        bRecordBlocks = false;
    }
    ~clChainEngine() override
    {
        try {
            Stop();
        } catch (...) {
        }
    }
    std::vector<double> vecBlockSeconds; // engine thread only until the stop
    using clAurivaleEngine::lDither;

protected:
    clMiniEngine *CreateOutput(const clString &) override
    {
        return new clDiscardingOutput(uDepthBits);
    }
    uint32_t uDepthBits;
    clProcessorCounts GetProcessorCounts() override
    {
        return clAurivaleEngine::GetProcessorCounts();
    }
    void ProcessBlock(const clBlockFormat &Format) override
    {
        const auto tStart = Clock::now();
        clAurivaleEngine::ProcessBlock(Format);
        vecBlockSeconds.push_back(std::chrono::duration<double>(Clock::now() - tStart).count());
    }
};

struct clRun {
    const char *cpName;
    int32_t lFilter;
    uint32_t uRate; // "samplerate" of "defaults": the ceiling of the automatic rate
    uint32_t uChannels;
    bool bScripted;      // a scripted 24-bit source instead of the FLAC file
    uint32_t uBits = 24; // the output's depth
};

const clRun kRuns[] = {
    {"flac_filter6_705600_2ch", 6, 705600, 2, false},
    {"scripted24_filter6_705600_2ch", 6, 705600, 2, true},
    {"flac_filter21_705600_2ch", 21, 705600, 2, false},
    {"flac_filter23_705600_2ch", 23, 705600, 2, false},
    {"flac_filter25_705600_2ch", 25, 705600, 2, false},
    {"flac_filter6_192000_2ch", 6, 192000, 2, false},
    {"scripted24_filter6_705600_8ch", 6, 705600, 8, true},
    // The default settings (filter 6, TPDF dither to a 32-bit output), beside libsoxr and
    // the copy loop of the ChainPeer lines.
    {"flac_filter6_705600_2ch_32bit", 6, 705600, 2, false, 32},
    {"flac_filter6_176400_2ch_32bit", 6, 176400, 2, false, 32},
    // The pass-through (no filter: the source's own rate), and filter 6 at the source's
    // rate (its low-pass at 1:1).
    {"flac_passthrough_44100_2ch_32bit", 0, 44100, 2, false, 32},
    {"flac_filter6_44100_2ch_32bit", 6, 44100, 2, false, 32},
};

constexpr uint32_t kRate = 44100;
constexpr uint64_t kSeconds = 30;

// The tones: 1 kHz at -6 dBFS left, 1.5 kHz at -12 dBFS right (other channels: left's).
int32_t Tone(uint64_t k, uint32_t c)
{
    const double dFrequency = c == 1 ? 1500.0 : 1000.0;
    const double dAmplitude = std::pow(10.0, (c == 1 ? -12.0 : -6.0) / 20.0);
    return static_cast<int32_t>(
        std::lround(32768.0 * dAmplitude * std::sin(2.0 * M_PI * dFrequency * k / kRate)));
}

struct clFile {
    TempDir Dir;
    std::string strPath;
    std::vector<int32_t> vecSamples;
    clFile() : strPath(Dir / "tones.flac")
    {
        stFlacSpec Spec;
        Spec.uFrames = kSeconds * kRate;
        Spec.SampleAt = Tone;
        vecSamples = WriteFlacFile(strPath, Spec);
    }
};

clFile &File()
{
    static clFile TheFile;
    return TheFile;
}

void Percentiles(benchmark::State &State, std::vector<double> vec)
{
    if (vec.empty()) return;
    std::sort(vec.begin(), vec.end());
    State.counters["block_p50_ms"] = 1e3 * vec[vec.size() / 2];
    State.counters["block_p99_ms"] = 1e3 * vec[std::min(vec.size() - 1, vec.size() * 99 / 100)];
    State.counters["block_max_ms"] = 1e3 * vec.back();
    State.counters["block_ms"] = 1e3 * 8.0 / 75.0;
    State.counters["blocks"] = double(vec.size());
}

void Chain(benchmark::State &State, clRun Run)
{
    clFile &Source = File();
    for (auto _ : State) {
        clXmlElement Settings("engine");
        Settings.SetAttribute("channels", std::to_string(Run.uChannels).c_str());
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", std::to_string(Run.uRate).c_str());
        Settings.AddElement(pDefaults);
        clChainEngine Engine(&Settings, Run.uBits);
        clString strType("null");
        Engine.Initialize(strType);
        Engine.lFilter = Run.lFilter;
        Engine.lDither = 5;
        clScriptedTransport Scripted;
        if (Run.bScripted) {
            clScriptedTransport::clScript S;
            S.uChannels = Run.uChannels;
            S.uSampleSize = 3;
            S.uBits = 24;
            S.eContent = clScriptedTransport::Content::Sine;
            S.uLength = kSeconds * kRate;
            Scripted.vecScripts = {S};
            Scripted.Open("");
            Engine.SelectScripted(Scripted);
        } else if (!Engine.SetTransport(TRANSPORT_FLAC, clString(Source.strPath.c_str()))) {
            State.SkipWithError("SetTransport failed");
            return;
        }
        // The per-second cost is measured, not the first design of a rate pair (the Design
        // benchmarks time that): the default filter's design is made and cached first.
        if (Run.lFilter == FilterType::kPolySinc && Run.uRate != kRate &&
            !Engine.IsDesignCached()) {
            const clFlushDenormals Flush; // as the engine thread designs
            clPolyphaseDesign Design;
            Design.Initialize(int32_t(kRate), int32_t(Run.uRate), false, false);
        }
        State.counters["designed_in_run"] = Engine.IsDesignCached() ? 0.0 : 1.0;
        const double dCpu0 = ProcessCpuSeconds();
        const auto tStart = Clock::now();
        Engine.Play(-1, false);
        const auto tEnd = Clock::now() + std::chrono::seconds(300);
        // The run's end is looked for every 20 ms: the poll is the benchmark's, not the
        // player's, and a finer one would add its own wake-ups to the process CPU measured.
        while (!Engine.CheckStop() && Clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
        const double dCpu = ProcessCpuSeconds() - dCpu0;
        const double dAudio = double(kSeconds) + 1.5 + double(Engine.sizeDelay) / kRate;
        State.SetIterationTime(dWall);
        State.counters["xrt_channel"] = Run.uChannels * dAudio / dCpu;
        State.counters["xrt_wall"] = dAudio / dWall;
        State.counters["cores"] = dCpu / dWall;
        State.counters["cpu_pct"] = 100.0 * dCpu / dAudio;
        State.counters["rate"] = Engine.GetSampleRate();
        // Ours against the peers of the same run on the same samples (CPU per audio second):
        // libsoxr to 32-bit integers at the same rate, the FLAC decode and copy beside the
        // pass-through.
        const uint32_t uRateOut = Engine.GetSampleRate();
        const std::string strPeer =
            uRateOut == kRate ? std::string("flac_copy") : "soxr_int32_" + std::to_string(uRateOut);
        const auto itPeer = PeerCost().find(strPeer);
        if (Run.uChannels == 2 && itPeer != PeerCost().end() && itPeer->second > 0)
            State.counters["x_peer"] = (dCpu / dAudio) / itPeer->second;
        Percentiles(State, Engine.vecBlockSeconds);
    }
}

// The same decoded samples through libsoxr (very high quality, one thread), 2 channels, to
// lOut Hz as doubles or as 32-bit integers (libsoxr's own conversion, undithered).
void SoxrPeer(benchmark::State &State, uint32_t uOut, bool bInt32)
{
    const std::vector<int32_t> &vecSamples = File().vecSamples;
    std::vector<double> vecIn(vecSamples.size());
    for (size_t i = 0; i < vecIn.size(); i++)
        vecIn[i] = vecSamples[i] / 32768.0;
    const size_t sizeFrames = vecIn.size() / 2;
    const size_t sizeBlock = 4704;
    const size_t sizeRoom = sizeBlock * (uOut / kRate + 1) + 1024;
    std::vector<double> vecOut(sizeRoom * 2);
    std::vector<int32_t> vecWords(sizeRoom * 2);
    for (auto _ : State) {
        const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_io_spec_t Io =
            soxr_io_spec(SOXR_FLOAT64_I, bInt32 ? SOXR_INT32_I : SOXR_FLOAT64_I);
        const soxr_runtime_spec_t Runtime = soxr_runtime_spec(1);
        soxr_error_t Error = nullptr;
        const double dCpu0 = ThreadCpuSeconds();
        soxr_t Resampler = soxr_create(kRate, uOut, 2, &Error, &Io, &Quality, &Runtime);
        void *vpOut = bInt32 ? static_cast<void *>(vecWords.data()) : vecOut.data();
        for (size_t f = 0; f < sizeFrames && Error == nullptr; f += sizeBlock) {
            size_t sizeDone = 0;
            Error =
                soxr_process(Resampler, vecIn.data() + 2 * f, std::min(sizeBlock, sizeFrames - f),
                             nullptr, vpOut, sizeRoom, &sizeDone);
            benchmark::DoNotOptimize(vpOut);
        }
        soxr_delete(Resampler);
        const double dCpu = ThreadCpuSeconds() - dCpu0;
        State.SetIterationTime(dCpu);
        State.counters["xrt_channel"] = 2.0 * kSeconds / dCpu;
        State.counters["cpu_pct"] = 100.0 * dCpu / kSeconds;
        if (bInt32) PeerCost()["soxr_int32_" + std::to_string(uOut)] = dCpu / kSeconds;
    }
}

// A plain copy loop over the same samples: the 2-channel 32-bit words of each block of the
// pass-through copied into an interleaved output block, as cheap as a player's pass-through
// can be.
void CopyPeer(benchmark::State &State)
{
    const std::vector<int32_t> &vecSamples = File().vecSamples;
    const size_t sizeBlock = 4704 * 2;
    std::vector<int32_t> vecOut(sizeBlock);
    for (auto _ : State) {
        const double dCpu0 = ThreadCpuSeconds();
        for (size_t f = 0; f < vecSamples.size(); f += sizeBlock) {
            const size_t sizeCount = std::min(sizeBlock, vecSamples.size() - f);
            for (size_t i = 0; i < sizeCount; i++)
                vecOut[i] = vecSamples[f + i] << 16;
            benchmark::DoNotOptimize(vecOut.data());
        }
        const double dCpu = ThreadCpuSeconds() - dCpu0;
        State.SetIterationTime(dCpu);
        State.counters["xrt_channel"] = 2.0 * kSeconds / dCpu;
        State.counters["cpu_pct"] = 100.0 * dCpu / kSeconds;
        PeerCost()["copy"] = dCpu / kSeconds;
    }
}

// The bare libFLAC decode of the same file with the copy loop in its write callback (the
// 16-bit values as left-aligned 32-bit words, interleaved into the output block): what a
// plain player's pass-through of the file costs.
struct clDecodeCopy {
    std::vector<int32_t> vecOut;
    uint64_t uFrames = 0;
};

FLAC__StreamDecoderWriteStatus DecodeCopyCB(const FLAC__StreamDecoder *, const FLAC__Frame *pFrame,
                                            const FLAC__int32 *const ppBuffer[], void *vpClient)
{
    clDecodeCopy &Copy = *static_cast<clDecodeCopy *>(vpClient);
    const uint32_t uChannels = pFrame->header.channels;
    const uint32_t uCount = pFrame->header.blocksize;
    Copy.vecOut.resize(size_t(uCount) * uChannels);
    for (uint32_t k = 0; k < uCount; k++)
        for (uint32_t c = 0; c < uChannels; c++)
            Copy.vecOut[size_t(k) * uChannels + c] = ppBuffer[c][k] << 16;
    benchmark::DoNotOptimize(Copy.vecOut.data());
    Copy.uFrames += uCount;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void DecodeErrorCB(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

void FlacCopyPeer(benchmark::State &State)
{
    const std::string &strPath = File().strPath;
    for (auto _ : State) {
        clDecodeCopy Copy;
        const double dCpu0 = ThreadCpuSeconds();
        FLAC__StreamDecoder *pDecoder = FLAC__stream_decoder_new();
        const bool bOk = pDecoder != nullptr &&
                         FLAC__stream_decoder_init_file(pDecoder, strPath.c_str(), DecodeCopyCB,
                                                        nullptr, DecodeErrorCB, &Copy) ==
                             FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                         FLAC__stream_decoder_process_until_end_of_stream(pDecoder);
        if (pDecoder != nullptr) FLAC__stream_decoder_delete(pDecoder);
        const double dCpu = ThreadCpuSeconds() - dCpu0;
        if (!bOk || Copy.uFrames != kSeconds * kRate) {
            State.SkipWithError("FLAC decode failed");
            return;
        }
        State.SetIterationTime(dCpu);
        State.counters["xrt_channel"] = 2.0 * kSeconds / dCpu;
        State.counters["cpu_pct"] = 100.0 * dCpu / kSeconds;
        PeerCost()["flac_copy"] = dCpu / kSeconds;
    }
}

// The filter-6 polyphase stage alone, one thread, both channels one after the other.
void PolyphasePeer(benchmark::State &State)
{
    const std::vector<int32_t> &vecSamples = File().vecSamples;
    const size_t sizeFrames = vecSamples.size() / 2;
    std::vector<double> vecIn[2];
    for (int c = 0; c < 2; c++) {
        vecIn[c].resize(sizeFrames);
        for (size_t k = 0; k < sizeFrames; k++)
            vecIn[c][k] = vecSamples[2 * k + c] / 32768.0;
    }
    const clString strPools = clEnvironment::GetValue("DSP_USE_THREADPOOLS");
    clEnvironment::Remove("DSP_USE_THREADPOOLS");
    clPolyphaseDesign Design;
    Design.Initialize(44100, 705600, false, false);
    std::unique_ptr<clPolyphase> pStage[2] = {std::make_unique<clPolyphase>(),
                                              std::make_unique<clPolyphase>()};
    if (strPools.GetLength() != 0)
        clEnvironment::SetValue("DSP_USE_THREADPOOLS", strPools.c_str(), true);
    const int32_t lBlock = 4704;
    std::vector<double> vecOut(lBlock * 16 + 64);
    for (auto _ : State) {
        const double dCpu0 = ThreadCpuSeconds();
        for (int c = 0; c < 2; c++) {
            pStage[c]->Initialize(Design);
            for (size_t f = 0; f < sizeFrames; f += lBlock)
                pStage[c]->Process(vecOut.data(), int32_t(vecOut.size()), vecIn[c].data() + f,
                                   int32_t(std::min<size_t>(lBlock, sizeFrames - f)));
        }
        const double dCpu = ThreadCpuSeconds() - dCpu0;
        State.SetIterationTime(dCpu);
        State.counters["xrt_channel"] = 2.0 * kSeconds / dCpu;
    }
}

int Register()
{
    benchmark::RegisterBenchmark("ChainPeer/soxr_vhq_705600_2ch", SoxrPeer, 705600u, false)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const uint32_t uOut : {705600u, 176400u})
        benchmark::RegisterBenchmark(
            ("ChainPeer/soxr_vhq_int32_" + std::to_string(uOut) + "_2ch").c_str(), SoxrPeer, uOut,
            true)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ChainPeer/copy_loop_44100_2ch", CopyPeer)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ChainPeer/flac_decode_copy_44100_2ch", FlacCopyPeer)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ChainPeer/polyphase_filter6_705600_2ch", PolyphasePeer)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const clRun &Run : kRuns)
        benchmark::RegisterBenchmark((std::string("Chain/") + Run.cpName).c_str(), Chain, Run)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}

const int iRegistered = Register();

} // namespace
