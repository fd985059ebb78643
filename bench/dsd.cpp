// DSD to PCM: clDSD for every conversion type 0-9 with filter types 0 and 4, at DSD64 and
// DSD128, against libsoxr at very high quality decimating the same ±1 samples by 16.
//
// Each line runs one second of one channel's DSD stream through its converter in the
// engine's blocks (8/75 s) on one thread, as an engine worker does (flush-to-zero and
// denormals-are-zero on): clDSD::Convert expands the packed bits of the block to ±1, then
// clDSD::Process, or soxr_process, decimates them by 16. "x_realtime" is seconds of DSD
// converted per second. The stream is a -6 dBFS sine near 1 kHz from the delta-sigma
// modulator (clDeltaSigmaModulator type 6, the engine's default); beside each speed,
// measured once on the same converter's output of that stream: snr_dB, the 20 Hz - 20 kHz
// signal-to-noise ratio (harmonics count as noise) from one Hann-windowed FFT of the last
// 2^16 (DSD64) or 2^17 (DSD128) outputs, and level_dB, the decoded tone against the level
// the modulator encoded (type 6 modulates half its input, v = x / 2: the -6 dBFS input is
// a -12.04 dBFS tone in the ±1 stream; 0 is the right level).
#include "dsp/resampling/dsd.h"
#include "dsp/modulation/deltasigma_modulator.h"
#include "foundation/cpu.h"
#include "tests/support/band_power.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kDSD64 = 2822400.0;
constexpr double kAmplitude = 0.5;
constexpr int32_t kModulator = 6;
// The tone's amplitude in the ±1 stream: the loop's scaled input.
constexpr double kEncoded = kAmplitude * 0.5;
constexpr int32_t kFactor = clDSD::kFactor;

// The FFT length of the measure at a DSD rate: bins of 2822400 / 16 / 65536 Hz at both.
int32_t FFTLengthOf(double dRate)
{
    return static_cast<int32_t>(65536 * (dRate / kDSD64));
}

// The test tone: the bin of the measure's FFT nearest 1 kHz, so no window leakage reaches
// the noise band.
double ToneOf(double dRate)
{
    const double dBin = dRate / kFactor / FFTLengthOf(dRate);
    return std::round(1000.0 / dBin) * dBin;
}

// One second of the modulated tone at the DSD rate, packed most significant bit first.
const std::vector<unsigned char> &StreamOf(double dRate)
{
    static std::map<double, std::vector<unsigned char>> Streams;
    std::vector<unsigned char> &Bytes = Streams[dRate];
    if (!Bytes.empty()) return Bytes;
    const int32_t lCount = static_cast<int32_t>(dRate);
    std::vector<double> Sine(static_cast<size_t>(lCount));
    const double dStep = 2 * std::acos(-1.0) * ToneOf(dRate) / dRate;
    for (int32_t n = 0; n < lCount; n++)
        Sine[static_cast<size_t>(n)] = kAmplitude * std::sin(dStep * n);
    clDeltaSigmaModulator Modulator;
    Modulator.Initialize(static_cast<int32_t>(dRate), kModulator, 1);
    Bytes.resize(static_cast<size_t>(lCount / 8));
    int32_t lBytes = static_cast<int32_t>(Bytes.size());
    // A limited sample or a restart would put a fault of the stream into every figure.
    if (Modulator.Process(Bytes.data(), &lBytes, Sine.data(), lCount, false) != 0) {
        std::fprintf(stderr, "bench_dsd: the modulator limited or restarted\n");
        std::abort();
    }
    Bytes.resize(static_cast<size_t>(lBytes));
    return Bytes;
}

// One channel's decimator by 16: Decimate turns count ±1 samples in buf into the outputs
// it appends.
class clDecimator {
public:
    virtual ~clDecimator() = default;
    virtual void Decimate(double *dpBuf, int32_t lCount, std::vector<double> &Out) = 0;
};

class clOurs : public clDecimator {
public:
    clOurs(int32_t lConv, int32_t lFilter) { Object.Initialize(lConv, lFilter, false, true); }
    void Decimate(double *dpBuf, int32_t lCount, std::vector<double> &Out) override
    {
        const int lGot = Object.Process(dpBuf, lCount);
        Out.insert(Out.end(), dpBuf, dpBuf + lGot);
    }

private:
    clDSD Object;
};

class clSoxr : public clDecimator {
public:
    explicit clSoxr(double dRate)
    {
        const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        soxr_error_t Error = nullptr;
        Resampler = soxr_create(dRate, dRate / kFactor, 1, &Error, &Io, &Quality, nullptr);
        if (Error != nullptr) std::abort();
    }
    ~clSoxr() override { soxr_delete(Resampler); }
    // libsoxr takes a whole block in one call and keeps what does not fit the room for the
    // next; the room leaves it ample margin over count / 16.
    void Decimate(double *dpBuf, int32_t lCount, std::vector<double> &Out) override
    {
        const size_t uRoom = static_cast<size_t>(lCount / kFactor) + 4096;
        const size_t uOld = Out.size();
        Out.resize(uOld + uRoom);
        size_t uIn = 0, uOut = 0;
        soxr_process(Resampler, dpBuf, static_cast<size_t>(lCount), &uIn, Out.data() + uOld, uRoom,
                     &uOut);
        if (uIn != static_cast<size_t>(lCount)) std::abort();
        Out.resize(uOld + uOut);
    }

private:
    soxr_t Resampler;
};

using clMaker = std::function<std::unique_ptr<clDecimator>()>;

// The whole stream in engine blocks: each block expanded by Convert, then decimated.
void DecodeInto(clDSD &Expander, clDecimator &Target, const std::vector<unsigned char> &Bytes,
                double dRate, std::vector<double> &Buf, std::vector<double> &Out)
{
    const size_t uBlockBytes = static_cast<size_t>(dRate * 8 / 75) / 8;
    Buf.resize(uBlockBytes * 8);
    for (size_t uPos = 0; uPos < Bytes.size(); uPos += uBlockBytes) {
        const size_t uNow = std::min(uBlockBytes, Bytes.size() - uPos);
        const int lCount = Expander.Convert(Buf.data(), Buf.size(), Bytes.data() + uPos, uNow, 1);
        Target.Decimate(Buf.data(), lCount, Out);
    }
}

// In-band SNR and level (dB against the encoded level) of a fresh converter's output.
void Measure(const clMaker &Make, double dRate, double &dSnr, double &dLevel)
{
    const std::vector<unsigned char> &Bytes = StreamOf(dRate);
    clDSD Expander;
    std::unique_ptr<clDecimator> Target = Make();
    std::vector<double> Buf, Out;
    DecodeInto(Expander, *Target, Bytes, dRate, Buf, Out);
    const int32_t lLength = FFTLengthOf(dRate);
    if (Out.size() < static_cast<size_t>(lLength)) {
        dSnr = dLevel = 0;
        return;
    }
    const std::vector<double> Power = band_power::PowerSpectrum(
        Out.data() + (Out.size() - static_cast<size_t>(lLength)), lLength);
    const double dOutRate = dRate / kFactor;
    const double dTone = ToneOf(dRate) / dOutRate;
    const double dBins = 3.5 / lLength;
    const double dSignal = band_power::InBand(Power, lLength, dTone - dBins, dTone + dBins);
    const double dNoise = band_power::InBand(Power, lLength, 20.0 / dOutRate, dTone - dBins) +
                          band_power::InBand(Power, lLength, dTone + dBins, 20000.0 / dOutRate);
    dSnr = 10 * std::log10(dSignal / dNoise);
    // The tone's bins hold its power, amplitude^2 / 2.
    dLevel = 10 * std::log10(2 * dSignal / (kEncoded * kEncoded));
}

void DecimateBench(benchmark::State &State, clMaker Make, double dRate)
{
    const clFlushDenormals Flush;
    const std::vector<unsigned char> &Bytes = StreamOf(dRate);
    clDSD Expander;
    std::unique_ptr<clDecimator> Target = Make();
    std::vector<double> Buf, Out;
    Out.reserve(static_cast<size_t>(dRate / kFactor) + 1024);
    for (auto _ : State) {
        Out.clear();
        DecodeInto(Expander, *Target, Bytes, dRate, Buf, Out);
        benchmark::DoNotOptimize(Out.data());
    }
    State.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(State.iterations()) * static_cast<double>(Bytes.size()) * 8 / dRate,
        benchmark::Counter::kIsRate);
    double dSnr = 0, dLevel = 0;
    Measure(Make, dRate, dSnr, dLevel);
    State.counters["snr_dB"] = dSnr;
    State.counters["level_dB"] = dLevel;
}

const int kRegistered = [] {
    struct clRate {
        const char *cpName;
        double dRate;
    };
    static const clRate kRates[] = {{"DSD64", kDSD64}, {"DSD128", 2 * kDSD64}};
    for (const clRate &Rate : kRates) {
        const double dRate = Rate.dRate;
        const std::string Name(Rate.cpName);
        const clMaker Soxr = [dRate] { return std::unique_ptr<clDecimator>(new clSoxr(dRate)); };
        benchmark::RegisterBenchmark(("Decimate/soxr_VHQ/" + Name).c_str(), DecimateBench, Soxr,
                                     dRate)
            ->Unit(benchmark::kMillisecond);
        for (int32_t lFilter : {0, 4}) {
            for (int32_t lConv = 0; lConv <= 9; lConv++) {
                const clMaker Ours = [lConv, lFilter] {
                    return std::unique_ptr<clDecimator>(new clOurs(lConv, lFilter));
                };
                benchmark::RegisterBenchmark(("Decimate/dsd/" + Name + "/conv_" +
                                              std::to_string(lConv) + "/filter_" +
                                              std::to_string(lFilter))
                                                 .c_str(),
                                             DecimateBench, Ours, dRate)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
