// clDither and clFastPRNG2 against libswresample's requantisation on the same data in one
// process.
//
// "Time" per block of 4096 samples (ns_sample per sample); items/s are samples per second, and the
// counters x44k1 and x192k give the real-time multiple per channel at 44.1 and 192 kHz on one
// thread. The swr_* lines convert the same doubles to s16 or s32 with libswresample's
// triangular dither and its Shibata noise shaping. The Noise line measures, once, the
// total noise power of TPDF on silence in LSB^2 and the error power of each noise shaper
// below 4 kHz at 44.1 kHz against TPDF's (in dB).
#include "dsp/modulation/dither.h"
#include "dsp/modulation/fastprng.h"
#include "foundation/cpu.h"
#include "tests/support/band_power.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kBlock = 4096;

std::vector<double> Programme(int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[static_cast<size_t>(i)] = 0.5 * std::sin(0.0142 * i) + 0.01 * std::sin(0.9 * i);
    return v;
}

void SetRates(benchmark::State &State)
{
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kBlock);
    const double dSamples = static_cast<double>(State.iterations()) * kBlock;
    State.counters["x44k1"] = benchmark::Counter(dSamples / 44100, benchmark::Counter::kIsRate);
    State.counters["x192k"] = benchmark::Counter(dSamples / 192000, benchmark::Counter::kIsRate);
}

// ProcessMsb double -> int32; arguments: type, bits, wide (0: the baseline build forced,
// the generator and the loop one value at a time as before the vector forms; 1: the widest
// build). ns_sample is the time per sample.
void BM_DitherMsb(benchmark::State &State)
{
    cpu_force_baseline(State.range(2) == 0);
    clDither D;
    D.Initialize(static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)), 7);
    const std::vector<double> In = Programme(kBlock);
    std::vector<int32_t> Out(kBlock);
    for (auto _ : State) {
        D.ProcessMsb(Out.data(), In.data(), kBlock);
        benchmark::DoNotOptimize(Out.data());
    }
    cpu_force_baseline(false);
    SetRates(State);
    State.counters["ns_sample"] =
        benchmark::Counter(static_cast<double>(State.iterations()) * kBlock * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DitherMsb)
    ->ArgNames({"type", "bits", "wide"})
    ->Args({0, 16, 1})
    ->Args({5, 16, 0})
    ->Args({5, 16, 1})
    ->Args({3, 16, 0})
    ->Args({3, 16, 1})
    ->Args({0, 24, 1})
    ->Args({5, 24, 0})
    ->Args({5, 24, 1})
    ->Args({3, 24, 1})
    ->Args({5, 32, 0})
    ->Args({5, 32, 1});

// The KISS generator's raw outputs, one Next at a time and in one Fill; ns_value per output.
void BM_FastPRNGOutputs(benchmark::State &State)
{
    clFastPRNG Gen;
    Gen.Seed(1);
    std::vector<uint32_t> Out(2 * kBlock);
    for (auto _ : State) {
        if (State.range(0) == 0) {
            for (uint32_t &u : Out)
                u = Gen.Next();
        } else {
            Gen.Fill(Out.data(), static_cast<int32_t>(Out.size()));
        }
        benchmark::DoNotOptimize(Out.data());
    }
    State.counters["ns_value"] = benchmark::Counter(
        static_cast<double>(State.iterations()) * static_cast<double>(Out.size()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FastPRNGOutputs)->ArgNames({"fill"})->Arg(0)->Arg(1);

void BM_FastPRNG2NextDouble(benchmark::State &State)
{
    clFastPRNG2 Gen;
    Gen.Reseed(1);
    std::vector<double> Out(kBlock);
    for (auto _ : State) {
        for (double &v : Out)
            v = Gen.NextDouble();
        benchmark::DoNotOptimize(Out.data());
    }
    SetRates(State);
}
BENCHMARK(BM_FastPRNG2NextDouble);

// libswresample at 44.1 kHz, mono double in; arguments: output bits (16 or 32), dither
// method (SWR_DITHER_TRIANGULAR or SWR_DITHER_NS_SHIBATA).
void BM_swr(benchmark::State &State)
{
    const bool b16 = State.range(0) == 16;
    SwrContext *pSwr = nullptr;
    AVChannelLayout Mono = AV_CHANNEL_LAYOUT_MONO;
    swr_alloc_set_opts2(&pSwr, &Mono, b16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32, 44100, &Mono,
                        AV_SAMPLE_FMT_DBL, 44100, 0, nullptr);
    av_opt_set_int(pSwr, "dither_method", State.range(1), 0);
    if (!pSwr || swr_init(pSwr) < 0) {
        State.SkipWithError("swr_init failed");
        swr_free(&pSwr);
        return;
    }
    const std::vector<double> In = Programme(kBlock);
    std::vector<int32_t> Out(kBlock);
    for (auto _ : State) {
        const uint8_t *pIn = reinterpret_cast<const uint8_t *>(In.data());
        uint8_t *pOut = reinterpret_cast<uint8_t *>(Out.data());
        benchmark::DoNotOptimize(swr_convert(pSwr, &pOut, kBlock, &pIn, kBlock));
    }
    swr_free(&pSwr);
    SetRates(State);
}
BENCHMARK(BM_swr)
    ->ArgNames({"bits", "dither"})
    ->Args({16, SWR_DITHER_TRIANGULAR})
    ->Args({16, SWR_DITHER_NS_SHIBATA})
    ->Args({32, SWR_DITHER_TRIANGULAR});

// The measured noise, once.
void BM_Noise(benchmark::State &State)
{
    const int n = 1 << 17;
    auto ErrorPower = [=](int32_t lType, const std::vector<double> &In, double dEdge) {
        clDither D;
        D.Initialize(lType, 16, 2024);
        std::vector<int32_t> Out(static_cast<size_t>(n));
        D.Process(Out.data(), In.data(), n);
        std::vector<double> Error(static_cast<size_t>(n));
        for (size_t i = 0; i < Error.size(); i++)
            Error[i] = Out[i] - In[i] * D.GetScale();
        return band_power::InBand(band_power::PowerSpectrum(Error.data(), n), n, 0, dEdge);
    };
    for (auto _ : State) {
        const std::vector<double> Silence(static_cast<size_t>(n), 0.0);
        std::vector<double> Tone(static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            Tone[static_cast<size_t>(i)] =
                0.01 * std::sin(2 * 3.141592653589793 * 1000 / 44100 * i);
        State.counters["tpdf_LSB2"] = ErrorPower(5, Silence, 0.5);
        const double dTPDF = ErrorPower(5, Tone, 4000.0 / 44100);
        for (int32_t lType : {1, 2, 3, 7})
            State.counters["ns" + std::to_string(lType) + "_4k_dB"] =
                10 * std::log10(ErrorPower(lType, Tone, 4000.0 / 44100) / dTPDF);
    }
}
BENCHMARK(BM_Noise)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
