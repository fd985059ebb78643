// The resamplers against libsoxr and libsamplerate in one process.
//
// Convert lines run one channel of audio through a converter in the engine's blocks (8/75 s)
// on one thread: "x_realtime" is seconds of audio converted per second; beside it what a
// listener would notice of the same converter, measured once on its output: passband ripple
// of tones to 20 kHz (ripple_dB), the rejection of images and aliases (stop_dB: everything
// but a 20 kHz tone below the tone when upsampling, the output level of a tone just above
// the new Nyquist frequency when downsampling) and THD+N of a 1 kHz sine (thdn_dB). Peers:
// libsoxr at high and very high quality (double samples) and libsamplerate's best sinc
// (float samples, its only form). The polyphase lines add the engine's work per output:
// "ns/output", "ns/tap-output" (one multiply-add per tap of each output) and "peak", the
// fraction of the core's multiply-add peak that it reaches, calibrated in the same run
// (bench/peak_calibration.h).
//
// Engine lines run the polyphase engine and libsoxr very high quality in turns at the
// integer ratios, for a ratio of the two that a busy machine leaves comparable.
//
// Design lines time one polyphase prototype design: "First" on a new object (window
// computed), "Repeated" on an object that has made the same design before (window from
// its cache); beside each ratio, libsoxr's soxr_create at very high quality for the same
// pair in the same run. The window loops are OpenMP loops; the counter "threads" is the
// team size they ran with. "First" designs start from an empty design cache; DesignPair
// lines time the engine's design of each rate pair, uncached and read back from the cache.
// "Repeated" designs and the other lines use a design cache folder of the run's own.
#include "bench/peak_calibration.h"
#include "dsp/resampling/closedinterpolator.h"
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/interpolator.h"
#include "dsp/resampling/polyphase.h"
#include "dsp/resampling/polyphasedesign.h"
#include "dsp/resampling/polyphasevariants.h"
#include "dsp/resampling/resampler.h"
#include "foundation/environment.h"
#include "tests/support/resample_analysis.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct clDesignJob {
    const char *cpName;
    bool bRates;
    int32_t lA, lB; // ratio, or input and output rates
    bool bShort;
    bool bMinPhase;
};

const clDesignJob kDesignJobs[] = {
    {"ratio_2", false, 2, 0, false, false},
    {"ratio_8_short", false, 8, 0, true, false},
    {"ratio_-2", false, -2, 0, false, false},
    {"ratio_-16", false, -16, 0, false, false},
    {"44100_352800", true, 44100, 352800, false, false},
    {"44100_48000", true, 44100, 48000, false, false},
    {"48000_44100", true, 48000, 44100, false, false},
    {"96000_48000", true, 96000, 48000, false, false},
    {"96000_44100_short", true, 96000, 44100, true, false},
    {"44100_44100", true, 44100, 44100, false, false},
    {"ratio_64", false, 64, 0, false, false},
    {"ratio_256", false, 256, 0, false, false},
    {"ratio_512", false, 512, 0, false, false},
    {"44100_352800_minphase", true, 44100, 352800, false, true},
};

void Design(clPolyphaseDesign &Target, const clDesignJob &Job)
{
    if (Job.bRates)
        Target.Initialize(Job.lA, Job.lB, Job.bShort, Job.bMinPhase);
    else
        Target.Initialize(Job.lA, Job.bShort, Job.bMinPhase);
}

// A design cache folder of its own, empty, for one uncached design; the run's own folder
// again afterwards.
struct clFreshCache {
    TempDir Dir;
    const clString strRunCache = clEnvironment::GetValue("XDG_CACHE_HOME");
    clFreshCache() { clEnvironment::SetValue("XDG_CACHE_HOME", Dir.Path().c_str(), true); }
    ~clFreshCache() { clEnvironment::SetValue("XDG_CACHE_HOME", strRunCache.c_str(), true); }
};

void DesignFirst(benchmark::State &State, const clDesignJob &Job)
{
    for (auto _ : State) {
        State.PauseTiming();
        auto pCache = std::make_unique<clFreshCache>();
        State.ResumeTiming();
        clPolyphaseDesign Target;
        Design(Target, Job);
        benchmark::DoNotOptimize(Target.GetCoeffs());
        State.PauseTiming();
        pCache.reset();
        State.ResumeTiming();
    }
    State.counters["threads"] = omp_get_max_threads();
}

// The process's CPU seconds (every thread).
double ProcessCpuSeconds()
{
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + 1e-9 * static_cast<double>(T.tv_nsec);
}

// The engine's design (filter 6) of one rate pair on a new object: uncached_ms with an empty
// design cache (the design and its entry's write), cached_ms read back from that entry; wall
// time, and the process's CPU time as *_cpu_ms (the figure to read on a loaded machine).
void DesignPair(benchmark::State &State, int32_t lIn, int32_t lOut)
{
    using Clock = std::chrono::steady_clock;
    for (auto _ : State) {
        clFreshCache Cache;
        double dCpu[3];
        Clock::time_point tWall[3];
        for (int k = 0; k < 3; k++) {
            dCpu[k] = ProcessCpuSeconds();
            tWall[k] = Clock::now();
            if (k == 2) break;
            clPolyphaseDesign Target;
            Target.Initialize(lIn, lOut, false, false);
            benchmark::DoNotOptimize(Target.GetCoeffs());
        }
        State.SetIterationTime(std::chrono::duration<double>(tWall[2] - tWall[0]).count());
        State.counters["uncached_ms"] =
            1e3 * std::chrono::duration<double>(tWall[1] - tWall[0]).count();
        State.counters["cached_ms"] =
            1e3 * std::chrono::duration<double>(tWall[2] - tWall[1]).count();
        State.counters["uncached_cpu_ms"] = 1e3 * (dCpu[1] - dCpu[0]);
        State.counters["cached_cpu_ms"] = 1e3 * (dCpu[2] - dCpu[1]);
    }
    State.counters["threads"] = omp_get_max_threads();
}

void DesignRepeated(benchmark::State &State, const clDesignJob &Job)
{
    clPolyphaseDesign Target;
    Design(Target, Job);
    for (auto _ : State) {
        Design(Target, Job);
        benchmark::DoNotOptimize(Target.GetCoeffs());
    }
    State.counters["threads"] = omp_get_max_threads();
}

// The variants' longest designs: how one is made and designed again.
struct clVariantJob {
    const char *cpName;
    double dIn, dOut; // the pair libsoxr sets up beside it
    std::function<std::unique_ptr<clPolyphaseDesign>()> Make;
    std::function<void(clPolyphaseDesign &)> Redesign;
};

template <typename D, typename... A>
clVariantJob Variant(const char *cpName, double dIn, double dOut, A... Args)
{
    return clVariantJob{
        cpName, dIn, dOut,
        [=] {
            auto Design = std::make_unique<D>();
            Design->Initialize(Args...);
            return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
        },
        [=](clPolyphaseDesign &Design) { static_cast<D &>(Design).Initialize(Args...); }};
}

void VariantFirst(benchmark::State &State, const clVariantJob &Job)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(Job.Make()->GetCoeffs());
    State.counters["threads"] = omp_get_max_threads();
}

void VariantRepeated(benchmark::State &State, const clVariantJob &Job)
{
    const auto Design = Job.Make();
    for (auto _ : State) {
        Job.Redesign(*Design);
        benchmark::DoNotOptimize(Design->GetCoeffs());
    }
    State.counters["threads"] = omp_get_max_threads();
}

// The rates a ratio job stands for: 44.1 kHz in, ratio x 44.1 kHz out (or / |ratio|).
void RatesOf(const clDesignJob &Job, double &dIn, double &dOut)
{
    if (Job.bRates) {
        dIn = Job.lA;
        dOut = Job.lB;
    } else if (Job.lA > 0) {
        dIn = 44100;
        dOut = 44100.0 * Job.lA;
    } else {
        dIn = 44100.0 * -Job.lA;
        dOut = 44100;
    }
}

void SoxrCreate(benchmark::State &State, const clDesignJob &Job)
{
    double dIn = 0, dOut = 0;
    RatesOf(Job, dIn, dOut);
    const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_VHQ, 0);
    for (auto _ : State) {
        soxr_error_t Error = nullptr;
        soxr_t Resampler = soxr_create(dIn, dOut, 1, &Error, nullptr, &Quality, nullptr);
        if (Error != nullptr) {
            State.SkipWithError(Error);
            break;
        }
        // One call, so a design that libsoxr makes lazily is counted too.
        float fIn[64] = {0};
        float fOut[4096];
        size_t uDone = 0;
        soxr_process(Resampler, fIn, 64, nullptr, fOut, 4096, &uDone);
        soxr_delete(Resampler);
    }
}

// One channel of a converter: Convert appends the outputs of n inputs.
class clConverter {
public:
    virtual ~clConverter() = default;
    virtual void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) = 0;
};

class clOurs : public clConverter {
public:
    clOurs(const clPolyphaseDesign &Design) : Engine(polyphase_new())
    {
        Engine->Initialize(Design);
        Design.GetRatio(lUp, lDown);
    }
    clOurs(const clPolyphase &Source, const clPolyphaseDesign &Design) : Engine(polyphase_new())
    {
        *Engine = Source;
        Design.GetRatio(lUp, lDown);
    }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        const int32_t lRoom = static_cast<int32_t>((int64_t{lCount} * lUp + lDown - 1) / lDown) + 1;
        const size_t uOld = Out.size();
        Out.resize(uOld + static_cast<size_t>(lRoom));
        const int32_t lGot = Engine->Process(Out.data() + uOld, lRoom, dpIn, lCount);
        Out.resize(uOld + static_cast<size_t>(lGot));
    }
    clPolyphase &Get() { return *Engine; }

private:
    std::unique_ptr<clPolyphase> Engine;
    int32_t lUp = 1, lDown = 1;
};

class clSoxr : public clConverter {
public:
    clSoxr(double dIn, double dOut, unsigned long uRecipe) : dRatio(dOut / dIn)
    {
        const soxr_quality_spec_t Quality = soxr_quality_spec(uRecipe, 0);
        const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        soxr_error_t Error = nullptr;
        Resampler = soxr_create(dIn, dOut, 1, &Error, &Io, &Quality, nullptr);
        if (Error != nullptr) std::abort();
    }
    ~clSoxr() override { soxr_delete(Resampler); }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        size_t uTaken = 0;
        while (uTaken < static_cast<size_t>(lCount)) {
            const size_t uRoom = static_cast<size_t>(lCount * dRatio) + 64;
            const size_t uOld = Out.size();
            Out.resize(uOld + uRoom);
            size_t uIn = 0, uOut = 0;
            soxr_process(Resampler, dpIn + uTaken, static_cast<size_t>(lCount) - uTaken, &uIn,
                         Out.data() + uOld, uRoom, &uOut);
            Out.resize(uOld + uOut);
            uTaken += uIn;
        }
    }

private:
    soxr_t Resampler;
    double dRatio;
};

class clLsr : public clConverter {
public:
    clLsr(double dIn, double dOut) : dRatio(dOut / dIn)
    {
        int iError = 0;
        pState = src_new(SRC_SINC_BEST_QUALITY, 1, &iError);
        if (pState == nullptr) std::abort();
    }
    ~clLsr() override { src_delete(pState); }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        In.assign(dpIn, dpIn + lCount);
        size_t uTaken = 0;
        while (uTaken < In.size()) {
            const size_t uRoom = static_cast<size_t>(lCount * dRatio) + 64;
            Buffer.resize(uRoom);
            SRC_DATA Data{};
            Data.data_in = In.data() + uTaken;
            Data.input_frames = static_cast<long>(In.size() - uTaken);
            Data.data_out = Buffer.data();
            Data.output_frames = static_cast<long>(uRoom);
            Data.src_ratio = dRatio;
            src_process(pState, &Data);
            Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + Data.output_frames_gen);
            uTaken += static_cast<size_t>(Data.input_frames_used);
            if (Data.input_frames_used == 0 && Data.output_frames_gen == 0) break;
        }
    }

private:
    SRC_STATE *pState;
    double dRatio;
    std::vector<float> In;
    std::vector<float> Buffer;
};

// The closed-form interpolator in double samples, or (bFloat) in float samples, converted
// from and to double around each call as a float caller would hold them.
class clClosed : public clConverter {
public:
    clClosed(int32_t lFactor, int32_t lLength, int32_t bNormal, bool bFloat = false)
        : Object(closedinterpolator_new()), lFactor(lFactor), bFloat(bFloat)
    {
        Object->Initialize(lFactor, lLength, bNormal);
    }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        const size_t uOld = Out.size();
        const size_t uMade = static_cast<size_t>(lCount) * lFactor;
        Out.resize(uOld + uMade);
        if (!bFloat) {
            if (!Object->Process(Out.data() + uOld, lCount * lFactor, dpIn, lCount))
                Out.resize(uOld);
            return;
        }
        In.assign(dpIn, dpIn + lCount);
        Made.resize(uMade);
        if (!Object->Process(Made.data(), lCount * lFactor, In.data(), lCount)) {
            Out.resize(uOld);
            return;
        }
        std::copy(Made.begin(), Made.end(), Out.begin() + static_cast<std::ptrdiff_t>(uOld));
    }

private:
    std::unique_ptr<clClosedInterpolator> Object;
    int32_t lFactor;
    bool bFloat;
    std::vector<float> In;
    std::vector<float> Made;
};

// The 1M-tap sinc interpolator (the extended-sinc prototype run as FFT fast convolution),
// primed as callers prime it; a Get that finds too little output gives zeros, as in the
// engine.
class clFFT : public clConverter {
public:
    explicit clFFT(int32_t lFactorP) : lFactor(lFactorP)
    {
        if (!Object.InitializePrototype(lFactor, 0, static_cast<const double *>(nullptr), false))
            std::abort();
        const std::vector<double> Zeros(static_cast<size_t>(Object.GetInputLength()), 0.0);
        Object.Put(Zeros.data(), Object.GetInputLength());
    }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        Object.Put(dpIn, lCount);
        const size_t uOld = Out.size();
        Out.resize(uOld + static_cast<size_t>(lCount) * lFactor);
        if (!Object.Get(Out.data() + uOld, lCount * lFactor))
            std::fill(Out.begin() + static_cast<std::ptrdiff_t>(uOld), Out.end(), 0.0);
    }

private:
    clFFTInterpolator Object;
    int32_t lFactor;
};

// The arbitrary-ratio resampler and the point interpolators, with the engine's dstLen.
class clAsrc : public clConverter {
public:
    explicit clAsrc(double dRatioP) : dRatio(dRatioP) { Object.Initialize(dRatioP); }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        const size_t uOld = Out.size();
        Out.resize(uOld + static_cast<size_t>(std::ceil(lCount * dRatio)));
        const int32_t lRoom = static_cast<int32_t>(Out.size() - uOld);
        Out.resize(uOld +
                   static_cast<size_t>(Object.Process(Out.data() + uOld, lRoom, dpIn, lCount)));
    }

private:
    clReSampler Object;
    double dRatio;
};

class clPoint : public clConverter {
public:
    clPoint(int32_t lType, double dRatioP) : dRatio(dRatioP) { Object.Initialize(lType, dRatioP); }
    void Convert(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        const size_t uOld = Out.size();
        Out.resize(uOld + static_cast<size_t>(std::ceil(lCount * dRatio)));
        const int32_t lRoom = static_cast<int32_t>(Out.size() - uOld);
        Out.resize(uOld +
                   static_cast<size_t>(Object.Process(Out.data() + uOld, lRoom, dpIn, lCount)));
    }

private:
    clInterpolator Object;
    double dRatio;
};

using clMaker = std::function<std::unique_ptr<clConverter>()>;

// The input of one engine block: 8/75 s.
int32_t BlockOf(double dRate)
{
    return static_cast<int32_t>(dRate * 8 / 75);
}

std::vector<double> ConvertAll(const clMaker &Make, const std::vector<double> &In, double dInRate)
{
    std::unique_ptr<clConverter> Converter = Make();
    std::vector<double> Out;
    const int32_t lBlock = BlockOf(dInRate);
    for (size_t uPos = 0; uPos < In.size(); uPos += static_cast<size_t>(lBlock))
        Converter->Convert(In.data() + uPos,
                           static_cast<int32_t>(std::min<size_t>(lBlock, In.size() - uPos)), Out);
    return Out;
}

struct clQuality {
    double dRipple = 0, dStop = 0, dThdN = 0;
};

// dDelay: the converter's delay in seconds; the measures skip it and 50 ms more at both ends
// and look at one second of steady output.
clQuality Measure(const clMaker &Make, double dIn, double dOut, double dDelay)
{
    using namespace resample_analysis;
    const double dSkip = dDelay + 0.05;
    const size_t uCount = static_cast<size_t>((1 + 2 * dSkip + dDelay) * dIn);
    const size_t uSkip = static_cast<size_t>(dSkip * dOut);
    clQuality Quality;
    auto Run = [&](const std::vector<double> &In) { return ConvertAll(Make, In, dIn); };
    Quality.dRipple =
        RippleDb(Run, dIn, dOut, {1000, 5000, 10000, 15000, 18000, 20000}, uCount, uSkip);
    {
        const std::vector<double> Out = Run(Sine(uCount, dIn, 1000));
        Quality.dThdN = ThdNDb(Out.data() + uSkip, Out.size() - 2 * uSkip, dOut, 1000);
    }
    if (dOut > dIn) {
        const std::vector<double> Out = Run(Sine(uCount, dIn, 20000));
        Quality.dStop = -ThdNDb(Out.data() + uSkip, Out.size() - 2 * uSkip, dOut, 20000);
    } else {
        // A tone between the new Nyquist frequency and the band that must be kept clean.
        const double dTone = dOut - 20000 + (dIn / 2 - (dOut - 20000)) / 2;
        const std::vector<double> Out = Run(Sine(uCount, dIn, dTone, 0.5));
        double dSum = 0;
        for (size_t n = uSkip; n + uSkip < Out.size(); n++)
            dSum += Out[n] * Out[n];
        const double dRms = std::sqrt(dSum / static_cast<double>(Out.size() - 2 * uSkip));
        Quality.dStop = -20 * std::log10(dRms / (0.5 / std::sqrt(2.0)));
    }
    return Quality;
}

// pTaps: for a polyphase converter its design, whose taps per phase give the work per
// output; null for the others.
void ConvertCase(benchmark::State &State, clMaker Make, double dIn, double dOut, double dDelay,
                 const clPolyphaseDesign *pTaps)
{
    const std::vector<double> In = resample_analysis::Sine(static_cast<size_t>(dIn), dIn, 997);
    std::unique_ptr<clConverter> Converter = Make();
    const int32_t lBlock = BlockOf(dIn);
    std::vector<double> Out;
    Out.reserve(static_cast<size_t>(dOut) + 1024);
    const auto Start = std::chrono::steady_clock::now();
    for (auto _ : State) {
        Out.clear();
        for (size_t uPos = 0; uPos < In.size(); uPos += static_cast<size_t>(lBlock))
            Converter->Convert(In.data() + uPos,
                               static_cast<int32_t>(std::min<size_t>(lBlock, In.size() - uPos)),
                               Out);
        benchmark::DoNotOptimize(Out.data());
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    if (pTaps != nullptr && !Out.empty() && State.iterations() > 0) {
        // The polyphase engine's work: one multiply-add per tap of every output, against
        // the core's calibrated multiply-add peak measured beside it.
        const double dNsPerOutput = dSeconds * 1e9 / static_cast<double>(State.iterations()) /
                                    static_cast<double>(Out.size());
        const double dNsPerTap = dNsPerOutput / pTaps->GetTaps();
        State.counters["ns/output"] = dNsPerOutput;
        State.counters["ns/tap-output"] = dNsPerTap;
        const double dPeak = peak_calibration::PeakNsPerMulAdd<double>();
        if (dPeak > 0) State.counters["peak"] = dPeak / dNsPerTap;
    }
    const clQuality Quality = Measure(Make, dIn, dOut, dDelay);
    State.counters["ripple_dB"] = Quality.dRipple;
    State.counters["stop_dB"] = Quality.dStop;
    State.counters["thdn_dB"] = Quality.dThdN;
}

// The polyphase engine and libsoxr at very high quality on the same second of audio in
// turns (one channel, the engine's blocks, one thread), each timed on its own: a load that
// slows the machine in the run slows both, so "vs_soxr_VHQ" (ours / libsoxr's time) stays
// comparable between runs. Manual time is ours.
void EngineVsSoxr(benchmark::State &State, const clPolyphaseDesign *pDesign, double dIn,
                  double dOut)
{
    const std::vector<double> In = resample_analysis::Sine(static_cast<size_t>(dIn), dIn, 997);
    clOurs Ours(*pDesign);
    clSoxr Soxr(dIn, dOut, SOXR_VHQ);
    const int32_t lBlock = BlockOf(dIn);
    std::vector<double> Out;
    Out.reserve(static_cast<size_t>(dOut) + 1024);
    auto Run = [&](clConverter &Converter) {
        Out.clear();
        const auto Start = std::chrono::steady_clock::now();
        for (size_t uPos = 0; uPos < In.size(); uPos += static_cast<size_t>(lBlock))
            Converter.Convert(In.data() + uPos,
                              static_cast<int32_t>(std::min<size_t>(lBlock, In.size() - uPos)),
                              Out);
        benchmark::DoNotOptimize(Out.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    };
    double dOurs = 0, dSoxr = 0;
    size_t uOurs = 0, uSoxr = 0;
    for (auto _ : State) {
        const double dTime = Run(Ours);
        uOurs += Out.size();
        dOurs += dTime;
        State.SetIterationTime(dTime);
        dSoxr += Run(Soxr);
        uSoxr += Out.size();
    }
    if (uOurs == 0 || uSoxr == 0) return;
    const double dNsOurs = dOurs * 1e9 / static_cast<double>(uOurs);
    const double dNsSoxr = dSoxr * 1e9 / static_cast<double>(uSoxr);
    State.counters["ns/output"] = dNsOurs;
    State.counters["soxr_ns/output"] = dNsSoxr;
    State.counters["vs_soxr_VHQ"] = dNsOurs / dNsSoxr;
    const double dPeak = peak_calibration::PeakNsPerMulAdd<double>();
    if (dPeak > 0) State.counters["peak"] = dPeak / (dNsOurs / pDesign->GetTaps());
}

void ConvertBench(benchmark::State &State, clMaker Make, double dIn, double dOut, double dDelay)
{
    ConvertCase(State, std::move(Make), dIn, dOut, dDelay, nullptr);
}

// Several channels, one object each sharing channel 0's table, run one after another on
// the calling thread; with workers each object spreads its dot products over its own pool.
// x_realtime counts seconds of all channels together.
void ChannelsBench(benchmark::State &State, int32_t lChannels, const char *cpWorkers)
{
    if (cpWorkers != nullptr)
        setenv("DSP_USE_THREADPOOLS", cpWorkers, 1);
    else
        unsetenv("DSP_USE_THREADPOOLS");
    const double dIn = 44100;
    clPolyphaseDesign Design;
    Design.Initialize(44100, 352800, false, false);
    std::vector<std::unique_ptr<clOurs>> Channels;
    Channels.push_back(std::make_unique<clOurs>(Design));
    for (int32_t c = 1; c < lChannels; c++)
        Channels.push_back(std::make_unique<clOurs>(Channels[0]->Get(), Design));
    unsetenv("DSP_USE_THREADPOOLS");
    const std::vector<double> In = resample_analysis::Sine(static_cast<size_t>(dIn), dIn, 997);
    const int32_t lBlock = BlockOf(dIn);
    std::vector<double> Out;
    for (auto _ : State) {
        for (auto &Channel : Channels) {
            Out.clear();
            for (size_t uPos = 0; uPos < In.size(); uPos += static_cast<size_t>(lBlock))
                Channel->Convert(In.data() + uPos,
                                 static_cast<int32_t>(std::min<size_t>(lBlock, In.size() - uPos)),
                                 Out);
        }
        benchmark::DoNotOptimize(Out.data());
    }
    State.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(State.iterations()) * lChannels, benchmark::Counter::kIsRate);
    State.counters["workers"] = cpWorkers != nullptr ? std::atoi(cpWorkers) : 0;
    // The table is shared; each channel holds its history (taps) and its work buffer: the
    // taps + block samples in four copies shifted by 0 to 3 samples.
    const double dTable =
        static_cast<double>((Design.GetTaps() + 7) / 8 * 8) * Design.GetPhases() * 8;
    const double dChannel = (Design.GetTaps() + 4.0 * (Design.GetTaps() + lBlock + 8)) * 8;
    State.counters["table_KiB"] = dTable / 1024;
    State.counters["per_channel_KiB"] = (dChannel + dTable / lChannels) / 1024;
}

struct clRatePair {
    const char *cpName;
    double dIn, dOut;
};

const clRatePair kConvertJobs[] = {
    {"44100_48000", 44100, 48000},   {"48000_44100", 48000, 44100},
    {"44100_88200", 44100, 88200},   {"44100_176400", 44100, 176400},
    {"44100_352800", 44100, 352800}, {"44100_705600", 44100, 705600},
};

std::vector<std::unique_ptr<clPolyphaseDesign>> g_Designs;

const int kRegistered = [] {
    for (const clRatePair &Job : kConvertJobs) {
        const std::string Name(Job.cpName);
        g_Designs.push_back(std::make_unique<clPolyphaseDesign>());
        clPolyphaseDesign *pDesign = g_Designs.back().get();
        const double dIn = Job.dIn, dOut = Job.dOut;
        const clMaker Ours = [pDesign, dIn, dOut] {
            if (pDesign->GetLength() == 0)
                pDesign->Initialize(static_cast<int32_t>(dIn), static_cast<int32_t>(dOut), false,
                                    false);
            return std::unique_ptr<clConverter>(new clOurs(*pDesign));
        };
        const clMaker SoxrHQ = [dIn, dOut] {
            return std::unique_ptr<clConverter>(new clSoxr(dIn, dOut, SOXR_HQ));
        };
        const clMaker SoxrVHQ = [dIn, dOut] {
            return std::unique_ptr<clConverter>(new clSoxr(dIn, dOut, SOXR_VHQ));
        };
        const clMaker Lsr = [dIn, dOut] {
            return std::unique_ptr<clConverter>(new clLsr(dIn, dOut));
        };
        benchmark::RegisterBenchmark(("Convert/polyphase/" + Name).c_str(), ConvertCase, Ours, dIn,
                                     dOut, 0.0, pDesign)
            ->Unit(benchmark::kMillisecond);
        if (dOut > dIn && static_cast<int64_t>(dOut) % static_cast<int64_t>(dIn) == 0)
            benchmark::RegisterBenchmark(("Engine/polyphase_vs_soxr_VHQ/" + Name).c_str(),
                                         [pDesign, dIn, dOut](benchmark::State &State) {
                                             if (pDesign->GetLength() == 0)
                                                 pDesign->Initialize(static_cast<int32_t>(dIn),
                                                                     static_cast<int32_t>(dOut),
                                                                     false, false);
                                             EngineVsSoxr(State, pDesign, dIn, dOut);
                                         })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Convert/soxr_HQ/" + Name).c_str(), ConvertBench, SoxrHQ, dIn,
                                     dOut, 0.0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Convert/soxr_VHQ/" + Name).c_str(), ConvertBench, SoxrVHQ,
                                     dIn, dOut, 0.0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Convert/lsr_SINC_BEST/" + Name).c_str(), ConvertBench, Lsr,
                                     dIn, dOut, 0.0)
            ->Unit(benchmark::kMillisecond);
    }
    // The arbitrary-ratio resampler against the peers; the point interpolators for the record.
    static const clRatePair kAsrcJobs[] = {{"44100_48000", 44100, 48000},
                                           {"48000_44100", 48000, 44100},
                                           {"44100_96000", 44100, 96000}};
    for (const clRatePair &Job : kAsrcJobs) {
        const double dIn = Job.dIn, dOut = Job.dOut;
        const std::string Name(Job.cpName);
        const clMaker Asrc = [dIn, dOut] {
            return std::unique_ptr<clConverter>(new clAsrc(dOut / dIn));
        };
        benchmark::RegisterBenchmark(("Convert/asrc/" + Name).c_str(), ConvertBench, Asrc, dIn,
                                     dOut, 0.0)
            ->Unit(benchmark::kMillisecond);
        if (dOut > dIn) {
            for (const int32_t lType : {1, 3}) {
                const clMaker Point = [lType, dIn, dOut] {
                    return std::unique_ptr<clConverter>(new clPoint(lType, dOut / dIn));
                };
                benchmark::RegisterBenchmark(
                    ("Convert/polynomial_" + std::to_string(lType) + "/" + Name).c_str(),
                    ConvertBench, Point, dIn, dOut, 0.0)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    {
        const clMaker Lsr = [] { return std::unique_ptr<clConverter>(new clLsr(44100, 96000)); };
        const clMaker Soxr = [] {
            return std::unique_ptr<clConverter>(new clSoxr(44100, 96000, SOXR_VHQ));
        };
        benchmark::RegisterBenchmark("Convert/lsr_SINC_BEST/44100_96000", ConvertBench, Lsr,
                                     44100.0, 96000.0, 0.0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Convert/soxr_VHQ/44100_96000", ConvertBench, Soxr, 44100.0,
                                     96000.0, 0.0)
            ->Unit(benchmark::kMillisecond);
    }

    // The closed-form interpolator: L 16384 normal and fast, the 1M form (L = 2^20 / factor).
    struct clClosedJob {
        const char *cpName;
        int32_t lFactor, lLength, bNormal;
    };
    static const clClosedJob kClosedJobs[] = {
        {"44100_705600/normal_16384", 16, 16384, 1}, {"44100_705600/fast_16384", 16, 16384, 0},
        {"44100_705600/1M", 16, 65536, 1},           {"44100_176400/normal_16384", 4, 16384, 1},
        {"44100_176400/fast_16384", 4, 16384, 0},    {"44100_176400/1M", 4, 262144, 1},
    };
    for (const clClosedJob &Job : kClosedJobs) {
        const clClosedJob Copy = Job;
        const clMaker Make = [Copy] {
            return std::unique_ptr<clConverter>(
                new clClosed(Copy.lFactor, Copy.lLength, Copy.bNormal));
        };
        const clMaker MakeFloat = [Copy] {
            return std::unique_ptr<clConverter>(
                new clClosed(Copy.lFactor, Copy.lLength, Copy.bNormal, true));
        };
        // What the measures skip: the delay, L/2 (normal) or L/4 (fast) plus the zeros that
        // prime the first call (the L/4 or L/2 new samples of a block, or one engine block
        // when that is longer), and one block L more, since the response reaches about 2/3 L
        // either side of its peak (the onset would otherwise count as distortion).
        const double dNew = Job.bNormal ? Job.lLength / 4.0 : Job.lLength / 2.0;
        const double dPrimed = std::max<double>(dNew, BlockOf(44100));
        const double dDelay =
            ((Job.bNormal ? Job.lLength / 2.0 : Job.lLength / 4.0) + dPrimed + Job.lLength) / 44100;
        benchmark::RegisterBenchmark((std::string("Convert/closed/") + Job.cpName).c_str(),
                                     ConvertBench, Make, 44100.0, 44100.0 * Job.lFactor, dDelay)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Convert/closed_float/") + Job.cpName).c_str(),
                                     ConvertBench, MakeFloat, 44100.0, 44100.0 * Job.lFactor,
                                     dDelay)
            ->Unit(benchmark::kMillisecond);
        // Memory per channel: Work M (two for the normal scheme), Tail, two windows, the
        // long transform's tables in both precisions (M/2 doubles and M/2 floats) and the
        // short one's, the FIFOs.
        const double dBlock = static_cast<double>(Job.lFactor) * Job.lLength;
        const double dBytes =
            8 * (dBlock * (Job.bNormal ? 2 : 1) + dBlock * 0.75 + Job.lLength * 2.25);
        benchmark::RegisterBenchmark(
            (std::string("Setup/closed/") + Job.cpName).c_str(),
            [Copy, dBytes](benchmark::State &State) {
                for (auto _ : State) {
                    std::unique_ptr<clClosedInterpolator> Object(closedinterpolator_new());
                    Object->Initialize(Copy.lFactor, Copy.lLength, Copy.bNormal);
                }
                State.counters["approx_MiB_per_channel"] = dBytes / 1048576;
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Setup/closed/16M_x64",
                                 [](benchmark::State &State) {
                                     for (auto _ : State) {
                                         std::unique_ptr<clClosedInterpolator> Object(
                                             closedinterpolator_new());
                                         Object->Initialize(64, 16777216 / 64, 1);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();

    // The 1M-tap sinc interpolator x16 beside Convert/soxr_VHQ/44100_705600 above. What the
    // measures skip: the priming (GetInputLength, 2^20 / 16 inputs) and the whole prototype
    // of (2^20 / 16 - 1) x 16 taps, so that every tap sees the tone (its 0.74 s onset would
    // otherwise count as distortion); both known without the design, which takes a while.
    {
        const clMaker Make = [] { return std::unique_ptr<clConverter>(new clFFT(16)); };
        const double dDelay = 65536 / 44100.0 + 65535.0 * 16 / 705600.0;
        benchmark::RegisterBenchmark("Convert/fft_1M/44100_705600", ConvertBench, Make, 44100.0,
                                     705600.0, dDelay)
            ->Unit(benchmark::kMillisecond);
    }

    static const clVariantJob kVariantJobs[] = {
        Variant<clPolyphaseExt>("Ext2_x16", 44100, 705600, 16, 2u),
        Variant<clPolyphaseExt>("Ext7_48000_44100", 48000, 44100, 48000, 44100, 7u),
        Variant<clPolyphaseExt>("Ext7_44100_48000", 44100, 48000, 44100, 48000, 7u),
        Variant<clPolyphaseExt>("Ext7_x256", 44100, 44100.0 * 256, 256, 7u),
        Variant<clPolyphaseExt>("Ext7_x512", 44100, 44100.0 * 512, 512, 7u),
        Variant<clPolyphaseXtr>("Xtr_44100_48000", 44100, 48000, 44100, 48000, false),
    };
    for (const clVariantJob &Job : kVariantJobs) {
        const std::string Name(Job.cpName);
        benchmark::RegisterBenchmark(("Design/First/" + Name).c_str(), VariantFirst, Job)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Design/Repeated/" + Name).c_str(), VariantRepeated, Job)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
        const clDesignJob Pair{
            Job.cpName, true, static_cast<int32_t>(Job.dIn), static_cast<int32_t>(Job.dOut),
            false,      false};
        benchmark::RegisterBenchmark(("Design/soxr_create_VHQ/" + Name).c_str(), SoxrCreate, Pair)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
    for (const int32_t lChannels : {2, 6}) {
        for (const char *cpWorkers : {static_cast<const char *>(nullptr), "4"}) {
            const std::string Name = "Channels/polyphase_44100_352800/" +
                                     std::to_string(lChannels) +
                                     (cpWorkers ? "/workers_4" : "/workers_off");
            benchmark::RegisterBenchmark(Name.c_str(), ChannelsBench, lChannels, cpWorkers)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    // Every pair of the window's rate list from 44.1 and 48 kHz.
    for (const int32_t lIn : {44100, 48000})
        for (const int32_t lOut : {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000,
                                   705600, 768000, 1411200, 1536000})
            benchmark::RegisterBenchmark(
                ("DesignPair/" + std::to_string(lIn) + "_" + std::to_string(lOut)).c_str(),
                DesignPair, lIn, lOut)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    for (const clDesignJob &Job : kDesignJobs) {
        const std::string Name(Job.cpName);
        benchmark::RegisterBenchmark(("Design/First/" + Name).c_str(), DesignFirst, Job)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(("Design/Repeated/" + Name).c_str(), DesignRepeated, Job)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(("Design/soxr_create_VHQ/" + Name).c_str(), SoxrCreate, Job)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
    return 0;
}();

} // namespace

int main(int argc, char **argv)
{
    // Designs made by the benchmarks go to a cache of the run's own, never the user's.
    const TempDir RunCache;
    clEnvironment::SetValue("XDG_CACHE_HOME", RunCache.Path().c_str(), true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
