// The delta-sigma modulator: real-time multiple per channel on one thread for every type
// at DSD64 to DSD512, double and float input, with the in-band SNR and the stable level.
//
// "Time" is per block of 65536 samples at the modulator rate; xRT is the real-time
// multiple (rate / samples per second). Beside each figure, computed once per type and
// rate: snr_dB, the 20 Hz - 20 kHz SNR of a 1 kHz sine at -6 dBFS from one Hann-windowed
// FFT of the +-1 symbol stream; max_level, the highest sine level (steps of 0.05 from 0.5
// to 1.0, limiter in place) that runs 0.1 s without a restart. There is no packaged peer;
// BM_RampLimit times the input stage alone against the modulator's per-sample time.
#include "dsp/modulation/deltasigma_modulator.h"
#include "dsp/modulation/limiter.h"
#include "tests/support/band_power.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

void BM_RampLimit(benchmark::State &State)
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
BENCHMARK(BM_RampLimit);

} // namespace

BENCHMARK_MAIN();
