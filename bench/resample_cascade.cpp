// The two-times cascades (IIR, FIR, minimum-phase FIR and FFT stages) against libsoxr at high
// and very high quality on the same jobs in one process.
//
// Cascade lines run one channel through a cascade the way the engine does (primed with
// Prime, then Put of each 8/75 s block and Get of its output)
// on one thread: "x_realtime" is seconds of audio converted per second. Beside it, measured
// once on the same converter's output: passband ripple of tones to 20 kHz (ripple_dB), the
// rejection of images (stop_dB: everything but a 20 kHz tone, below the tone, when
// upsampling) or of aliases (the output level of a 34.1 kHz tone when halving 88.2 kHz), and
// THD+N of a 1 kHz sine (thdn_dB). "dropouts" counts blocks whose Get found too little.
#include "dsp/resampling/reccascade.h"
#include "tests/support/resample_analysis.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One channel in, converted samples appended to Out.
class clChannel {
public:
    virtual ~clChannel() = default;
    virtual void Block(const double *dpIn, int32_t lCount, std::vector<double> &Out) = 0;
    // Output samples at the start that answer no input (priming); skipped by the measures.
    virtual size_t Lead() const { return 0; }
    virtual int64_t Dropouts() const { return 0; }
};

struct clCascadeJob {
    int32_t lKind;
    int32_t lLength;
    double dPhaseMix;
};

class clCascade : public clChannel {
public:
    clCascade(bool bUp, int32_t lFactorP, const clCascadeJob &Job) : bUp(bUp), lFactor(lFactorP)
    {
        const bool bReady =
            bUp ? Up.Initialize(lFactor, Job.lLength, nullptr, 0.0, Job.lKind, Job.dPhaseMix)
                : Down.Initialize(lFactor, Job.lLength, nullptr, 0.0, Job.lKind, Job.dPhaseMix);
        if (!bReady) std::abort();
        if (bUp) Up.Reset();
        if (!bUp) Down.Reset();
        // Primed as the engine primes it, so no block is refused.
        if (bUp)
            Up.Prime();
        else
            Down.Prime();
    }
    void Block(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        const int32_t lOut = bUp ? lCount * lFactor : lCount / lFactor;
        const size_t uOld = Out.size();
        Out.resize(uOld + static_cast<size_t>(lOut));
        bool bGot;
        if (bUp) {
            Up.Put(dpIn, lCount);
            bGot = Up.Get(Out.data() + uOld, lOut);
        } else {
            Down.Put(dpIn, lCount);
            bGot = Down.Get(Out.data() + uOld, lOut);
        }
        // The engine outputs silence for a block that is not ready.
        if (!bGot) {
            std::fill(Out.begin() + static_cast<std::ptrdiff_t>(uOld), Out.end(), 0.0);
            llDropouts++;
        }
    }
    int64_t Dropouts() const override { return llDropouts; }

private:
    bool bUp;
    int32_t lFactor;
    clRecInterpolator Up;
    clRecDecimator Down;
    int64_t llDropouts = 0;
};

class clSoxrChannel : public clChannel {
public:
    clSoxrChannel(double dIn, double dOutP, unsigned long uRecipe) : dRatio(dOutP / dIn)
    {
        const soxr_quality_spec_t Quality = soxr_quality_spec(uRecipe, 0);
        const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        soxr_error_t Error = nullptr;
        Resampler = soxr_create(dIn, dOutP, 1, &Error, &Io, &Quality, nullptr);
        if (Error != nullptr) std::abort();
    }
    ~clSoxrChannel() override { soxr_delete(Resampler); }
    void Block(const double *dpIn, int32_t lCount, std::vector<double> &Out) override
    {
        const size_t uRoom = static_cast<size_t>(std::ceil(lCount * dRatio)) + 64;
        size_t uDone = 0;
        while (uDone < static_cast<size_t>(lCount)) {
            const size_t uOld = Out.size();
            Out.resize(uOld + uRoom);
            size_t uUsed = 0, uMade = 0;
            soxr_process(Resampler, dpIn + uDone, static_cast<size_t>(lCount) - uDone, &uUsed,
                         Out.data() + uOld, uRoom, &uMade);
            Out.resize(uOld + uMade);
            uDone += uUsed;
        }
    }

private:
    soxr_t Resampler;
    double dRatio;
};

using clChannelMaker = std::function<std::unique_ptr<clChannel>()>;

// The engine's block: 8/75 s of source.
size_t EngineBlock(double dRate)
{
    return static_cast<size_t>(dRate * 8 / 75);
}

void Run(clChannel &Channel, const std::vector<double> &In, double dRate, std::vector<double> &Out)
{
    const size_t uBlock = EngineBlock(dRate);
    for (size_t uPos = 0; uPos < In.size(); uPos += uBlock)
        Channel.Block(In.data() + uPos, static_cast<int32_t>(std::min(uBlock, In.size() - uPos)),
                      Out);
}

struct clMeasures {
    double dRipple = 0, dStop = 0, dThdN = 0;
    int64_t llDropouts = 0;
};

// Each tone lasts dLead + 1.1 s; the measures look at one second of output after dLead
// seconds (start-up and the converter's delay) and 50 ms more.
clMeasures MeasureChannel(const clChannelMaker &Make, double dIn, double dOut, double dLead)
{
    using namespace resample_analysis;
    const size_t uInput = static_cast<size_t>((dLead + 1.1) * dIn);
    const size_t uStart = static_cast<size_t>((dLead + 0.05) * dOut);
    const size_t uLength = static_cast<size_t>(dOut);
    clMeasures Result;
    auto Convert = [&](const std::vector<double> &In) {
        std::unique_ptr<clChannel> Channel = Make();
        std::vector<double> Out;
        Run(*Channel, In, dIn, Out);
        Result.llDropouts += Channel->Dropouts();
        Out.resize(std::max(Out.size(), uStart + uLength), 0.0);
        return std::vector<double>(Out.begin() + static_cast<std::ptrdiff_t>(uStart),
                                   Out.begin() + static_cast<std::ptrdiff_t>(uStart + uLength));
    };
    Result.dRipple =
        RippleDb(Convert, dIn, dOut, {1000, 5000, 10000, 15000, 18000, 20000}, uInput, 0);
    const std::vector<double> Sine1k = Convert(Sine(uInput, dIn, 1000));
    Result.dThdN = ThdNDb(Sine1k.data(), Sine1k.size(), dOut, 1000);
    if (dOut > dIn) {
        const std::vector<double> High = Convert(Sine(uInput, dIn, 20000));
        Result.dStop = -ThdNDb(High.data(), High.size(), dOut, 20000);
    } else {
        // Above the new Nyquist frequency and above its mirror of the band kept to 20 kHz.
        const double dTone = 34100;
        const std::vector<double> Alias = Convert(Sine(uInput, dIn, dTone, 0.5));
        double dPower = 0;
        for (const double d : Alias)
            dPower += d * d;
        const double dRms = std::sqrt(dPower / static_cast<double>(Alias.size()));
        Result.dStop = -20 * std::log10(std::fmax(dRms, 1e-300) / (0.5 / std::sqrt(2.0)));
    }
    return Result;
}

void CascadeBench(benchmark::State &State, clChannelMaker Make, double dIn, double dOut,
                  double dLead)
{
    const std::vector<double> In = resample_analysis::Sine(static_cast<size_t>(dIn), dIn, 997);
    std::unique_ptr<clChannel> Channel = Make();
    std::vector<double> Out;
    Out.reserve(static_cast<size_t>(dOut) + 65536);
    for (auto _ : State) {
        Out.clear();
        Run(*Channel, In, dIn, Out);
        benchmark::DoNotOptimize(Out.data());
    }
    State.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    const clMeasures Measures = MeasureChannel(Make, dIn, dOut, dLead);
    State.counters["ripple_dB"] = Measures.dRipple;
    State.counters["stop_dB"] = Measures.dStop;
    State.counters["thdn_dB"] = Measures.dThdN;
    State.counters["dropouts"] = static_cast<double>(Measures.llDropouts + Channel->Dropouts());
}

struct clKind {
    const char *cpName;
    clCascadeJob Job;
};

// The engine's filters: length 256 (FIR length 255), FFT sizes 256 and 65536.
const clKind kKinds[] = {
    {"IIR", {2, 256, 0.0}},     {"FIR", {1, 256, 0.0}},         {"MinPhaseFIR", {3, 256, 0.0}},
    {"FFT_256", {0, 256, 0.0}}, {"FFT_65536", {0, 65536, 0.0}},
};

struct clRateJob {
    const char *cpName;
    double dIn, dOut;
};

const clRateJob kRateJobs[] = {
    {"44100_88200", 44100, 88200},
    {"44100_352800", 44100, 352800},
    {"88200_44100", 88200, 44100},
};

const int kCascadesRegistered = [] {
    for (const clRateJob &Rates : kRateJobs) {
        const double dIn = Rates.dIn, dOut = Rates.dOut;
        const bool bUp = dOut > dIn;
        const int32_t lFactor = static_cast<int32_t>(std::lround(bUp ? dOut / dIn : dIn / dOut));
        const std::string Suffix = std::string("/") + Rates.cpName;
        for (const clKind &Kind : kKinds) {
            const clCascadeJob Job = Kind.Job;
            const clChannelMaker Make = [bUp, lFactor, Job] {
                return std::unique_ptr<clChannel>(new clCascade(bUp, lFactor, Job));
            };
            // Start-up: the priming and the chain's own delay; 0.1 s for the short chains.
            const double dLead = std::fmax(0.1, 2.0 * Job.lLength * 2 / dIn);
            benchmark::RegisterBenchmark(("Cascade/" + std::string(Kind.cpName) + Suffix).c_str(),
                                         CascadeBench, Make, dIn, dOut, dLead)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3);
        }
        for (const auto &Peer :
             {std::make_pair("soxr_HQ", SOXR_HQ), std::make_pair("soxr_VHQ", SOXR_VHQ)}) {
            const unsigned long uRecipe = Peer.second;
            const clChannelMaker Make = [dIn, dOut, uRecipe] {
                return std::unique_ptr<clChannel>(new clSoxrChannel(dIn, dOut, uRecipe));
            };
            benchmark::RegisterBenchmark(("Cascade/" + std::string(Peer.first) + Suffix).c_str(),
                                         CascadeBench, Make, dIn, dOut, 0.1)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3);
        }
    }
    return 0;
}();

} // namespace
