// The delta-sigma modulator and the converter of a channel to DSD.
//
// BM_Modulate: the modulator alone, real-time multiple per channel on one thread for every
// type at DSD64 to DSD512, double and float input, with the in-band SNR and the stable
// level. "Time" is per block of 65536 samples at the modulator rate; xRT is the real-time
// multiple (rate / samples per second). Beside each figure, computed once per type and
// rate: snr_dB, the 20 Hz - 20 kHz SNR of a 1 kHz sine at -6 dBFS from one Hann-windowed
// FFT of the +-1 symbol stream; max_level, the highest sine level (steps of 0.05 from 0.5
// to 1.0, limiter in place) that runs 0.1 s without a restart. There is no packaged
// modulator; BM_RampLimit times the input stage alone in the form the modulator runs it
// and gives its share of type 6's per-sample time (BM_RampLimitSample: one sample a call).
//
// BM_Convert: clDeltaSigma, PCM 44.1 kHz to DSD64 .. DSD512 by oversampling type with
// modulator type 6, and DSD64 to DSD256 with type 255, in blocks of 8/75 s (the engine's).
// xRT is the whole chain's real-time multiple per channel on one thread (CPU time); os_xRT
// the oversampling share alone (a copy of the chain that drops the modulator's input),
// against soxr_xRT, libsoxr at very high quality resampling the same input to the
// modulator rate (double samples), and os_vs_soxr their ratio. Beside them: setup_s
// (channel 0's Initialize: design, warm-up, prime), copy_s (a later channel's Initialize
// from channel 0), mem_MB (the heap a later channel adds once it has converted a block), delay_ms
// (GetDelay at the input rate) and snr_dB (as above, of the converter's output for a -6 dBFS sine
// near 1 kHz).
//
// BM_Stereo: stereo 44.1 kHz to DSD256 and DSD512 through clDeltaSigma (oversampling type 6), in
// the engine's blocks of 8/75 s, each channel's call on a thread of its own as the engine's
// per-channel jobs run them. Modes: "plain" is the unpipelined calls, one core per channel
// (2 cores); "piped" is, for modulator type 6, MBM2SDMPipelined with the stage worker and
// the modulator worker of each channel on two cores of its own (4 cores), and for the split
// types 9-11 the modulator's own pipeline ("DSP_USE_PIPELINES=1") under MBM2SDM, its two
// workers on the channel's two cores (4 cores). x_realtime is seconds of stereo audio per
// second of wall time; cpu_cores the processor time of the whole process per second of
// wall time (threads that spin show here); cpu_per_core that divided by the cores given;
// snr_dB the 20 Hz - 20 kHz SNR of a -6 dBFS tone near 1 kHz through the same mode.
#include "dsp/modulation/deltasigma.h"
#include "dsp/modulation/deltasigma_modulator.h"
#include "dsp/modulation/limiter.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "foundation/thread.h"
#include "foundation/threadpool.h"
#include "tests/support/band_power.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <soxr.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kBlock = 65536;
constexpr double kPi = 3.141592653589793;

std::vector<double> Sine(int32_t n, double dAmplitude, double dCycles)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        v[static_cast<size_t>(i)] = dAmplitude * std::sin(2 * kPi * dCycles * i);
    return v;
}

// CPU seconds of the calling thread.
double ThreadCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + 1e-9 * static_cast<double>(Now.tv_nsec);
}

double Snr(int32_t lRate, int32_t lType)
{
    const int32_t n = 1 << 20;
    const int32_t lLead = 8192;
    clDeltaSigmaModulator M;
    M.Initialize(lRate, lType, 1);
    const double f = std::round(1000.0 * n / lRate) / n;
    const std::vector<double> In = Sine(n + lLead, 0.5, f);
    std::vector<unsigned char> Bytes(static_cast<size_t>(n + lLead) / 4);
    int32_t lLen = static_cast<int32_t>(Bytes.size());
    M.Process(Bytes.data(), &lLen, In.data(), n + lLead, false);
    const uint32_t b = M.GetNBits();
    std::vector<double> Levels(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        const int32_t k = i + lLead;
        if (b == 1) {
            Levels[static_cast<size_t>(i)] =
                (Bytes[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1 ? 1.0 : -1.0;
        } else {
            const int y = (Bytes[static_cast<size_t>(k / 4)] >> (6 - 2 * (k % 4))) & 3;
            Levels[static_cast<size_t>(i)] = y == 3 ? 1.0 : (y == 0 ? -1.0 : 0.0);
        }
    }
    const auto P = band_power::PowerSpectrum(Levels.data(), n);
    const double dSignal = band_power::InBand(P, n, f - 3.5 / n, f + 3.5 / n);
    const double dNoise = band_power::InBand(P, n, 20.0 / lRate, f - 3.5 / n) +
                          band_power::InBand(P, n, f + 3.5 / n, 20000.0 / lRate);
    return 10 * std::log10(dSignal / dNoise);
}

double MaxLevel(int32_t lRate, int32_t lType)
{
    double dBest = 0;
    const int32_t n = lRate / 10;
    for (int32_t lStep = 10; lStep <= 20; lStep++) {
        const double dLevel = lStep * 0.05;
        clDeltaSigmaModulator M;
        M.Initialize(lRate, lType, 1);
        const std::vector<double> In = Sine(n, dLevel, 1000.0 / lRate);
        std::vector<unsigned char> Bytes(static_cast<size_t>(n) / 4 + 1);
        int32_t lLen = static_cast<int32_t>(Bytes.size());
        if (M.Process(Bytes.data(), &lLen, In.data(), n, false) != 0) break;
        dBest = dLevel;
    }
    return dBest;
}

template <typename T> void BM_Modulate(benchmark::State &State)
{
    const int32_t lType = static_cast<int32_t>(State.range(0));
    const int32_t lRate = static_cast<int32_t>(State.range(1));
    clDeltaSigmaModulator M;
    M.Initialize(lRate, lType, 7);
    const std::vector<double> In = Sine(kBlock, 0.5, 1000.0 / lRate);
    const std::vector<T> Src(In.begin(), In.end());
    std::vector<unsigned char> Out(kBlock / 4);
    for (auto _ : State) {
        int32_t lLen = static_cast<int32_t>(Out.size());
        benchmark::DoNotOptimize(M.Process(Out.data(), &lLen, Src.data(), kBlock, false));
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
    State.counters["xRT"] = benchmark::Counter(
        static_cast<double>(State.iterations()) * kBlock / lRate, benchmark::Counter::kIsRate);
    if (sizeof(T) == sizeof(double)) {
        State.counters["snr_dB"] = Snr(lRate, lType);
        State.counters["max_level"] = MaxLevel(lRate, lType);
    }
}

void Rates(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"type", "rate"});
    for (int64_t lType = 0; lType <= 11; lType++) {
        const bool bHighOnly = lType == 3 || lType == 4 || lType == 7 || lType == 8;
        for (int64_t lRate : {2822400, 5644800, 11289600, 22579200}) {
            // Type 8 carries two bits a symbol: its symbol rate is half the bit rate.
            const int64_t lSymbolRate = lType == 8 ? lRate / 2 : lRate;
            if (bHighOnly && lSymbolRate < 10240000) continue;
            pBench->Args({lType, lSymbolRate});
        }
    }
}
BENCHMARK_TEMPLATE(BM_Modulate, double)->Apply(Rates)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Modulate, float)->Apply(Rates)->Unit(benchmark::kMillisecond);

// The input stage as the modulator runs it (LimitBlock over chunks of 512 samples), with
// ns_per_sample (best block), modulator_ns (type 6's whole per-sample time at DSD64,
// limiter included, best block, same run, same signal) and share_pct, their ratio.
void BM_RampLimit(benchmark::State &State)
{
    constexpr int32_t kChunk = 512;
    clLimiterRamp<double> Lim;
    Lim.SetSize(4096);
    const std::vector<double> In = Sine(kBlock, 0.5, 1000.0 / 2822400);
    std::vector<double> Out(kChunk);
    std::vector<uint8_t> Events(kChunk);
    double dSum = 0;
    // Per sample, the best block of the run: the share compares best with best, so that
    // other load on the machine enters neither figure.
    double dPerSample = 1e9;
    for (auto _ : State) {
        const double dAt = ThreadCpuSeconds();
        for (int32_t i = 0; i < kBlock; i += kChunk) {
            Lim.LimitBlock(Out.data(), Events.data(), In.data() + i, kChunk);
            dSum += Out[0];
        }
        dPerSample = std::min(dPerSample, (ThreadCpuSeconds() - dAt) / kBlock);
    }
    benchmark::DoNotOptimize(dSum);
    State.SetItemsProcessed(State.iterations() * kBlock);
    // Type 6 at DSD64 on the same signal: blocks of the modulator and of the limiter taken
    // in turn, the best of each, so that both see the same conditions.
    clDeltaSigmaModulator M;
    M.Initialize(2822400, 6, 7);
    std::vector<unsigned char> Bytes(kBlock / 8);
    double dBest = 1e9;
    for (int32_t r = 0; r < 50; r++) {
        int32_t lLen = static_cast<int32_t>(Bytes.size());
        double dAt = ThreadCpuSeconds();
        M.Process(Bytes.data(), &lLen, In.data(), kBlock, false);
        dBest = std::min(dBest, (ThreadCpuSeconds() - dAt) / kBlock);
        dAt = ThreadCpuSeconds();
        for (int32_t i = 0; i < kBlock; i += kChunk)
            Lim.LimitBlock(Out.data(), Events.data(), In.data() + i, kChunk);
        dPerSample = std::min(dPerSample, (ThreadCpuSeconds() - dAt) / kBlock);
    }
    State.counters["ns_per_sample"] = 1e9 * dPerSample;
    State.counters["modulator_ns"] = 1e9 * dBest;
    State.counters["share_pct"] = 100.0 * dPerSample / dBest;
}

// The input stage one sample at a time (Limit), as the modulator ran it before.
void BM_RampLimitSample(benchmark::State &State)
{
    clLimiterRamp<double> Lim;
    Lim.SetSize(4096);
    const std::vector<double> In = Sine(kBlock, 0.5, 0.001);
    double dSum = 0;
    for (auto _ : State) {
        for (int32_t i = 0; i < kBlock; i++) {
            double v;
            Lim.Limit(&v, &In[static_cast<size_t>(i)]);
            dSum += v;
        }
    }
    benchmark::DoNotOptimize(dSum);
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_RampLimitSample);
BENCHMARK(BM_RampLimit);

// --- The converter -------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// CPU seconds of the calling thread: the throughput figures, so that other load on the
// machine does not enter them (every stage here runs on the calling thread).
double ThreadSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + 1e-9 * static_cast<double>(Now.tv_nsec);
}

// Heap bytes in use (small blocks and mapped ones).
double HeapBytes()
{
    const struct mallinfo2 Info = mallinfo2();
    return static_cast<double>(Info.uordblks) + static_cast<double>(Info.hblkhd);
}

struct clChain {
    int32_t lIn;  // input rate; DSD input when at least 2822400
    int32_t lOut; // DSD bit rate
    int32_t lType;
};

bool IsDsdInput(const clChain &C)
{
    return C.lIn >= 2822400;
}

// The engine's block: 8/75 s of input (bytes of DSD for DSD input).
int32_t BlockOf(const clChain &C)
{
    return IsDsdInput(C) ? C.lIn / 8 * 8 / 75 : C.lIn * 8 / 75;
}

// One block through the converter; the bytes written.
int32_t Feed(clDeltaSigma &S, const clChain &C, const double *dpPcm, const unsigned char *ucpDsd,
             int32_t n, std::vector<unsigned char> &Out)
{
    const int32_t lRoom = S.GetOutputSize(IsDsdInput(C) ? 8 * n : n);
    if (Out.size() < static_cast<size_t>(lRoom)) Out.resize(static_cast<size_t>(lRoom));
    return IsDsdInput(C) ? S.SDM2SDM(Out.data(), lRoom, ucpDsd, n, nullptr)
                         : S.MBM2SDM(Out.data(), lRoom, dpPcm, n, nullptr);
}

// In-band SNR of the converter's output for a -6 dBFS sine on an analysis bin near 1 kHz,
// after a lead-in of the chain's drain length (at least 1 s, at most 8 s: the drain length
// bounds the latency from above), so that every chain has delivered the tone.
double ConverterSnr(const clChain &C)
{
    const int32_t n = 1 << 20;
    const double dBin = std::round(1000.0 * n / C.lOut);
    const double dTone = dBin * C.lOut / n;
    clDeltaSigma S;
    S.Initialize(C.lIn, C.lOut, C.lType, 6, 0, nullptr);
    const int32_t lLead = std::min(std::max(S.GetDelay(), C.lIn), 8 * C.lIn);
    const int32_t lInputs =
        lLead + static_cast<int32_t>(std::ceil(static_cast<double>(n) * C.lIn / C.lOut)) +
        C.lIn / 10;
    std::vector<unsigned char> Dsd, Out;
    std::vector<double> Pcm;
    if (IsDsdInput(C)) {
        // The source: the same sine modulated at DSD64.
        clDeltaSigmaModulator M;
        M.Initialize(C.lIn, 6, 3);
        const std::vector<double> In = Sine(lInputs, 0.5, dTone / C.lIn);
        Dsd.resize(static_cast<size_t>(lInputs) / 8);
        int32_t lLen = static_cast<int32_t>(Dsd.size());
        M.Process(Dsd.data(), &lLen, In.data(), lInputs / 8 * 8, false);
    } else {
        Pcm = Sine(lInputs, 0.5, dTone / C.lIn);
    }
    std::vector<unsigned char> Stream;
    const int32_t lBlock = BlockOf(C);
    const int32_t lTotal = IsDsdInput(C) ? static_cast<int32_t>(Dsd.size()) : lInputs;
    for (int32_t lAt = 0; lAt < lTotal; lAt += lBlock) {
        const int32_t lCount = std::min(lBlock, lTotal - lAt);
        const int32_t lBytes = Feed(S, C, Pcm.data() + (Pcm.empty() ? 0 : lAt),
                                    Dsd.data() + (Dsd.empty() ? 0 : lAt), lCount, Out);
        Stream.insert(Stream.end(), Out.begin(), Out.begin() + std::max(lBytes, 0));
    }
    // The last n symbols.
    const size_t uFirst = Stream.size() - static_cast<size_t>(n) / 8;
    std::vector<double> Levels(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        Levels[static_cast<size_t>(i)] =
            (Stream[uFirst + static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
    const auto P = band_power::PowerSpectrum(Levels.data(), n);
    const double f = dBin / n;
    const double dSignal = band_power::InBand(P, n, f - 3.5 / n, f + 3.5 / n);
    const double dNoise = band_power::InBand(P, n, 20.0 / C.lOut, f - 3.5 / n) +
                          band_power::InBand(P, n, f + 3.5 / n, 20000.0 / C.lOut);
    return 10 * std::log10(dSignal / dNoise);
}

// libsoxr VHQ resampling lInputs samples from in to the modulator rate; seconds per
// second of input.
double SoxrSecondsPerSecond(const clChain &C, const std::vector<double> &In, int32_t lBlock)
{
    const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_error_t Error = nullptr;
    soxr_t Resampler = soxr_create(C.lIn, C.lOut, 1, &Error, &Io, &Quality, nullptr);
    if (Error != nullptr) std::abort();
    std::vector<double> Out(static_cast<size_t>(static_cast<double>(lBlock) * C.lOut / C.lIn) +
                            4096);
    // A first block outside the timing, so lazy set-up is not counted.
    size_t uIn = 0, uOut = 0;
    soxr_process(Resampler, In.data(), static_cast<size_t>(lBlock), &uIn, Out.data(), Out.size(),
                 &uOut);
    const int32_t lBlocks = 8;
    const double dStart = ThreadSeconds();
    for (int32_t b = 0; b < lBlocks; b++) {
        size_t uTaken = 0;
        while (uTaken < static_cast<size_t>(lBlock)) {
            soxr_process(Resampler, In.data() + uTaken, static_cast<size_t>(lBlock) - uTaken, &uIn,
                         Out.data(), Out.size(), &uOut);
            uTaken += uIn;
        }
    }
    const double dSeconds = ThreadSeconds() - dStart;
    soxr_delete(Resampler);
    return dSeconds / (static_cast<double>(lBlocks) * lBlock / C.lIn);
}

// The chain without its modulator: what reaches the modulator is dropped, so a block's
// time is the oversampling share alone.
class clChainOnly : public clDeltaSigma {
protected:
    int32_t ModulatorProcess(unsigned char *, int32_t *lpDstLen, const double *, int32_t) override
    {
        *lpDstLen = 0;
        return 0;
    }
    int32_t ModulatorProcess(unsigned char *, int32_t *lpDstLen, const float *, int32_t) override
    {
        *lpDstLen = 0;
        return 0;
    }
};

void BM_Convert(benchmark::State &State, clChain C)
{
    const int32_t lInRate = C.lIn;
    const int32_t lBlock = BlockOf(C);
    const int32_t lInSamples = IsDsdInput(C) ? 8 * lBlock : lBlock;
    const double dBlockSeconds = static_cast<double>(lInSamples) / lInRate;
    const std::vector<double> Pcm = Sine(lInSamples, 0.5, 1000.0 / lInRate);
    std::vector<unsigned char> Dsd(static_cast<size_t>(lBlock));
    {
        clDeltaSigmaModulator M;
        M.Initialize(lInRate, 6, 5);
        const std::vector<double> At = Sine(8 * lBlock, 0.5, 1000.0 / lInRate);
        int32_t lLen = lBlock;
        M.Process(Dsd.data(), &lLen, At.data(), 8 * lBlock, false);
    }
    std::vector<unsigned char> Out;

    Clock::time_point Start = Clock::now();
    clDeltaSigma First;
    First.Initialize(lInRate, C.lOut, C.lType, 6, 0, nullptr);
    const double dSetup = Seconds(Start);

    const double dHeap = HeapBytes();
    Start = Clock::now();
    std::unique_ptr<clDeltaSigma> Later(new clDeltaSigma);
    Later->Initialize(lInRate, C.lOut, C.lType, 6, 0, &First);
    const double dCopy = Seconds(Start);
    Feed(*Later, C, Pcm.data(), Dsd.data(), lBlock, Out);
    const double dMemory = HeapBytes() - dHeap;

    // The oversampling share: a copy of the chain whose modulator input is dropped.
    double dOsPerBlock;
    {
        clChainOnly Chain;
        Chain.Initialize(lInRate, C.lOut, C.lType, 6, 0, &First);
        Feed(Chain, C, Pcm.data(), Dsd.data(), lBlock, Out);
        // Enough blocks to cover the chain's own blocks twice (the closed-form chains
        // transform once per quarter of theirs), within reason.
        const double dPerDrain = 2.0 * First.GetDelay() / lInSamples;
        const int32_t lReps =
            static_cast<int32_t>(std::min(std::max(std::ceil(dPerDrain), 4.0), 120.0));
        const double dStart = ThreadSeconds();
        for (int r = 0; r < lReps; r++)
            Feed(Chain, C, Pcm.data(), Dsd.data(), lBlock, Out);
        dOsPerBlock = std::max((ThreadSeconds() - dStart) / lReps, 1e-9);
    }
    // The peer resamples PCM input (or the integrated DSD input, as doubles) itself.
    const std::vector<double> PeerIn = Sine(lInSamples, 0.5, 1000.0 / lInRate);
    const double dSoxr = SoxrSecondsPerSecond(C, PeerIn, lInSamples);

    for (auto _ : State)
        benchmark::DoNotOptimize(Feed(First, C, Pcm.data(), Dsd.data(), lBlock, Out));

    State.SetItemsProcessed(State.iterations() * lInSamples);
    State.counters["xRT"] = benchmark::Counter(
        static_cast<double>(State.iterations()) * dBlockSeconds, benchmark::Counter::kIsRate);
    State.counters["os_xRT"] = dBlockSeconds / dOsPerBlock;
    State.counters["soxr_xRT"] = 1.0 / dSoxr;
    State.counters["os_vs_soxr"] = (dBlockSeconds / dOsPerBlock) * dSoxr;
    State.counters["setup_s"] = dSetup;
    State.counters["copy_s"] = dCopy;
    State.counters["mem_MB"] = dMemory / 1048576.0;
    State.counters["delay_ms"] = 1000.0 * First.GetDelay() / lInRate;
    State.counters["snr_dB"] = ConverterSnr(C);
}

// Set-up alone of the long single-stage chains to DSD256 and DSD512 (Dolph-Chebyshev
// prototypes; types 1 and 3 add their minimum-phase transforms): wall-clock seconds of
// channel 0's Initialize and of a later channel's.
void BM_SetUp(benchmark::State &State, clChain C)
{
    double dFirst = 0, dCopy = 0;
    for (auto _ : State) {
        Clock::time_point Start = Clock::now();
        clDeltaSigma First;
        First.Initialize(C.lIn, C.lOut, C.lType, 6, 0, nullptr);
        dFirst = Seconds(Start);
        Start = Clock::now();
        clDeltaSigma Later;
        Later.Initialize(C.lIn, C.lOut, C.lType, 6, 0, &First);
        dCopy = Seconds(Start);
    }
    State.counters["setup_s"] = dFirst;
    State.counters["copy_s"] = dCopy;
}

void RegisterConverters()
{
    for (int32_t lType : {0, 1, 2, 3, 24}) {
        for (int32_t lOut : {11289600, 22579200}) {
            const clChain C{44100, lOut, lType};
            benchmark::RegisterBenchmark(
                ("SetUp/type" + std::to_string(lType) + "/44100_" + std::to_string(lOut)).c_str(),
                BM_SetUp, C)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();
        }
    }
    for (int32_t lType : {0, 6, 12, 21, 22, 23}) {
        for (int32_t lOut : {2822400, 5644800, 11289600, 22579200}) {
            const clChain C{44100, lOut, lType};
            benchmark::RegisterBenchmark(
                ("Convert/type" + std::to_string(lType) + "/44100_" + std::to_string(lOut)).c_str(),
                BM_Convert, C)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("Convert/type255/2822400_11289600", BM_Convert,
                                 clChain{2822400, 11289600, 255})
        ->Unit(benchmark::kMillisecond);
}

// --- Stereo in real time: the pipelines ---------------------------------------------

constexpr int32_t kInRate = 44100;
constexpr int32_t kEngineBlock = kInRate * 8 / 75;

double ProcessSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + 1e-9 * static_cast<double>(Now.tv_nsec);
}

// Sets or removes the pipeline switch the converters and modulators read at construction.
void UsePipelines(bool bOn)
{
    if (bOn)
        clEnvironment::SetValue("DSP_USE_PIPELINES", "1", true);
    else
        clEnvironment::Remove("DSP_USE_PIPELINES");
}

// Two channels converted block by block, each on a worker of its own (pinned to uCpu[c]
// when not 0), flush-to-zero and denormals-are-zero set as in the engine.
class clStereo : public clThreadPool {
public:
    clStereo(int32_t lRate, int32_t lModulator, bool bPipedP) : bPiped(bPipedP)
    {
        UsePipelines(bPiped && lModulator >= 9);
        bConverterPiped = bPiped && lModulator < 9;
        for (int32_t c = 0; c < 2; c++) {
            Channel[c].reset(new clDeltaSigma);
            // Piped: cores 2c and 2c + 1 for channel c; plain: core c for the caller only.
            Channel[c]->SetAffinity(bPiped ? 3u << (2 * c) : 0u);
            Channel[c]->Initialize(kInRate, lRate, 6, lModulator, 0,
                                   c == 0 ? nullptr : Channel[0].get());
            Channel[c]->SetGain(1.0);
            ulCpu[c] = bPiped ? 1u << (2 * c) : 1u << c;
        }
        UsePipelines(false);
        lRoom = Channel[0]->GetOutputSize(kEngineBlock);
        for (int32_t c = 0; c < 2; c++)
            Out[c].resize(static_cast<size_t>(lRoom));
        ThreadPoolCreate(2);
    }
    ~clStereo() override { ThreadPoolDestroy(); }

    // One block of each channel from In (kEngineBlock samples), both at once.
    void Block(const double *dpIn)
    {
        dpSrc = dpIn;
        ThreadPoolSubmit(2, nullptr);
    }
    const std::vector<unsigned char> &Bytes(int32_t c) const { return Out[c]; }
    int32_t Written(int32_t c) const { return lWritten[c]; }

protected:
    void ThreadPoolInitThread(int32_t lThreadIdx) override
    {
        cpu_flush_denormals();
        cpu_set_affinity(ulCpu[lThreadIdx]);
    }
    void ThreadPoolExecute(int32_t lThreadIdx, void *) override
    {
        clDeltaSigma &S = *Channel[lThreadIdx];
        unsigned char *ucpOut = Out[lThreadIdx].data();
        lWritten[lThreadIdx] = bConverterPiped
                                   ? S.MBM2SDMPipelined(ucpOut, lRoom, dpSrc, kEngineBlock, nullptr)
                                   : S.MBM2SDM(ucpOut, lRoom, dpSrc, kEngineBlock, nullptr);
    }

private:
    bool bPiped;
    bool bConverterPiped = false;
    std::unique_ptr<clDeltaSigma> Channel[2];
    std::vector<unsigned char> Out[2];
    uint32_t ulCpu[2] = {0, 0};
    int32_t lRoom = 0;
    int32_t lWritten[2] = {0, 0};
    const double *dpSrc = nullptr;
};

// The in-band SNR of channel 0 for a -6 dBFS tone on a bin near 1 kHz, past the chain's
// and the pipelines' lag.
double StereoSnr(int32_t lRate, int32_t lModulator, bool bPiped)
{
    const int32_t n = lRate >= 20000000 ? (1 << 21) : (1 << 20);
    const double dCycles = std::round(1000.0 * n / lRate) / n;
    clStereo Pair(lRate, lModulator, bPiped);
    // Blocks skipped: the priming calls, the pipelines' lag and the chain's onset.
    const int32_t lLead = 4;
    const int32_t lBlocks = 64;
    const std::vector<double> In = Sine(kEngineBlock * lBlocks, 0.5, dCycles * lRate / kInRate);
    std::vector<unsigned char> Stream;
    for (int32_t k = 0; k < lBlocks && Stream.size() * 8 < static_cast<size_t>(n); k++) {
        Pair.Block(In.data() + static_cast<size_t>(k) * kEngineBlock);
        if (k >= lLead)
            Stream.insert(Stream.end(), Pair.Bytes(0).begin(),
                          Pair.Bytes(0).begin() + std::max(Pair.Written(0), 0));
    }
    if (Stream.size() * 8 < static_cast<size_t>(n)) return 0;
    std::vector<double> Levels(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        Levels[static_cast<size_t>(i)] =
            (Stream[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
    const auto P = band_power::PowerSpectrum(Levels.data(), n);
    const double dSignal = band_power::InBand(P, n, dCycles - 3.5 / n, dCycles + 3.5 / n);
    const double dNoise = band_power::InBand(P, n, 20.0 / lRate, dCycles - 3.5 / n) +
                          band_power::InBand(P, n, dCycles + 3.5 / n, 20000.0 / lRate);
    return 10 * std::log10(dSignal / dNoise);
}

void BM_Stereo(benchmark::State &State)
{
    const int32_t lRate = static_cast<int32_t>(State.range(0));
    const int32_t lModulator = static_cast<int32_t>(State.range(1));
    const bool bPiped = State.range(2) != 0;
    clStereo Pair(lRate, lModulator, bPiped);
    const std::vector<double> In = Sine(kEngineBlock * 8, 0.5, 1000.0 / kInRate);
    // Past the priming calls before timing.
    for (int32_t k = 0; k < 2; k++)
        Pair.Block(In.data() + static_cast<size_t>(k) * kEngineBlock);
    int64_t llBlock = 0;
    const double dCpuStart = ProcessSeconds();
    const Clock::time_point Start = Clock::now();
    for (auto _ : State) {
        Pair.Block(In.data() + static_cast<size_t>(llBlock % 8) * kEngineBlock);
        llBlock++;
    }
    const double dWall = Seconds(Start);
    const double dCpu = ProcessSeconds() - dCpuStart;
    const double dCores = bPiped ? 4.0 : 2.0;
    State.counters["x_realtime"] = static_cast<double>(llBlock) * 8.0 / 75.0 / dWall;
    State.counters["cpu_cores"] = dCpu / dWall;
    State.counters["cpu_per_core"] = dCpu / dWall / dCores;
    State.counters["cores"] = dCores;
    State.counters["snr_dB"] = StereoSnr(lRate, lModulator, bPiped);
}

// The split types' own pipeline alone, one channel: each call runs the limiter, the first
// loop and the low-pass of a block of 65536 samples on worker 0 beside the second loop and
// the packing of the block before on worker 1. xRT is the wall-clock real-time multiple;
// stage_xRT the multiple the busier worker allows (its processor time alone, so other load
// on the machine does not enter it), first_xRT and second_xRT each worker's.
class clTimedModulator : public clDeltaSigmaModulator {
public:
    double dWorker[2] = {0, 0};

protected:
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override
    {
        const double dAt = ThreadCpuSeconds();
        clDeltaSigmaModulator::ThreadPoolExecute(lThreadIdx, vpArg);
        dWorker[lThreadIdx == 0 ? 0 : 1] += ThreadCpuSeconds() - dAt;
    }
};

void BM_ModulatePiped(benchmark::State &State)
{
    const int32_t lType = static_cast<int32_t>(State.range(0));
    const int32_t lRate = static_cast<int32_t>(State.range(1));
    UsePipelines(true);
    clTimedModulator M;
    UsePipelines(false);
    M.Initialize(lRate, lType, 7);
    const std::vector<double> In = Sine(kBlock, 0.5, 1000.0 / lRate);
    std::vector<unsigned char> Out(kBlock / 4);
    for (int32_t k = 0; k < 2; k++) {
        int32_t lLen = static_cast<int32_t>(Out.size());
        M.Process(Out.data(), &lLen, In.data(), kBlock, false);
    }
    M.dWorker[0] = M.dWorker[1] = 0;
    const Clock::time_point Start = Clock::now();
    for (auto _ : State) {
        int32_t lLen = static_cast<int32_t>(Out.size());
        benchmark::DoNotOptimize(M.Process(Out.data(), &lLen, In.data(), kBlock, false));
    }
    const double dWall = Seconds(Start);
    const double dAudio = static_cast<double>(State.iterations()) * kBlock / lRate;
    State.counters["piped"] = M.RunsPipelined() ? 1 : 0;
    State.counters["xRT"] = dAudio / dWall;
    State.counters["first_xRT"] = dAudio / M.dWorker[0];
    State.counters["second_xRT"] = dAudio / M.dWorker[1];
    State.counters["stage_xRT"] = dAudio / std::max(M.dWorker[0], M.dWorker[1]);
}
BENCHMARK(BM_ModulatePiped)
    ->ArgNames({"type", "rate"})
    ->ArgsProduct({{9, 10, 11}, {11289600, 22579200}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void StereoCases(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"rate", "type", "piped"});
    for (int64_t lRate : {11289600, 22579200})
        for (int64_t lType : {6, 9, 10, 11})
            for (int64_t lPiped : {0, 1})
                pBench->Args({lRate, lType, lPiped});
}
BENCHMARK(BM_Stereo)->Apply(StereoCases)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    RegisterConverters();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
