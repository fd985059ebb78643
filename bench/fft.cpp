// clTransformS against FFTW 3 on the same data in one process.
//
// Every line times both: "Time" is ours per transform, fftw_ns FFTW's, ratio = ours /
// FFTW (below 1: ours is faster), and MFLOPS by the usual convention, 5 N log2 N / t for
// a complex transform of N points and 2.5 N log2 N / t for a real one of N values.
// Both transforms are in place and compute the same thing: ours forward, e^(+2 pi i jk/N),
// against FFTW_BACKWARD (FFTW's e^(+...) direction), and our packed real spectrum
// against FFTW's in-place r2c (the same numbers, conjugated, in n + 2 values). FFTW
// plans with FFTW_MEASURE on one thread. The Pooled lines run our large complex
// transforms on the object's four workers and report the speed-up over one thread.
#include "dsp/transforms/transform.h"
#include "foundation/environment.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// FFTW's two precisions behind one interface.
template <typename T> struct Fftw;

template <> struct Fftw<double> {
    using Plan = fftw_plan;
    static void *Malloc(size_t bytes) { return fftw_malloc(bytes); }
    static void Free(void *p) { fftw_free(p); }
    static Plan Complex(int N, double *a)
    {
        fftw_complex *c = reinterpret_cast<fftw_complex *>(a);
        return fftw_plan_dft_1d(N, c, c, FFTW_BACKWARD, FFTW_MEASURE);
    }
    static Plan Real(int N, double *a)
    {
        return fftw_plan_dft_r2c_1d(N, a, reinterpret_cast<fftw_complex *>(a), FFTW_MEASURE);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

template <> struct Fftw<float> {
    using Plan = fftwf_plan;
    static void *Malloc(size_t bytes) { return fftwf_malloc(bytes); }
    static void Free(void *p) { fftwf_free(p); }
    static Plan Complex(int N, float *a)
    {
        fftwf_complex *c = reinterpret_cast<fftwf_complex *>(a);
        return fftwf_plan_dft_1d(N, c, c, FFTW_BACKWARD, FFTW_MEASURE);
    }
    static Plan Real(int N, float *a)
    {
        return fftwf_plan_dft_r2c_1d(N, a, reinterpret_cast<fftwf_complex *>(a), FFTW_MEASURE);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <typename T> struct Buffer {
    explicit Buffer(size_t count)
        : p(static_cast<T *>(Fftw<T>::Malloc(count * sizeof(T))), Fftw<T>::Free)
    {
    }
    T *get() const { return p.get(); }
    std::unique_ptr<T, void (*)(void *)> p;
};

// A transform object with the pool switched on or off, whatever the environment says.
std::unique_ptr<clTransformS> MakeTransform(bool bPooled)
{
    const clString strOld = clEnvironment::GetValue("DSP_USE_THREADPOOLS");
    clEnvironment::SetValue("DSP_USE_THREADPOOLS", bPooled ? "1" : "0", true);
    auto transform = std::make_unique<clTransformS>();
    if (strOld.IsEmpty())
        clEnvironment::Remove("DSP_USE_THREADPOOLS");
    else
        clEnvironment::SetValue("DSP_USE_THREADPOOLS", strOld.c_str(), true);
    return transform;
}

// Transforms per timed batch: enough to dwarf the clock's cost, few enough that the
// growth by sqrt(N) per transform stays far from overflow in float.
int BatchSize(int64_t N)
{
    const double dGrowth = 0.5 * std::log10(static_cast<double>(N));
    return std::max(1, std::min(64, static_cast<int>(28 / dGrowth)));
}

template <typename F> double TimeBatch(int count, F &&run)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; i++)
        run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Kind { Complex, Real };

// FFTW's buffer and plan for one kind and size, planned once per process: the
// benchmark library runs each case several times, and FFTW_MEASURE is slow.
template <typename T> struct Peer {
    explicit Peer(size_t values) : buffer(values) {}
    ~Peer()
    {
        if (plan) Fftw<T>::Destroy(plan);
    }
    Buffer<T> buffer;
    typename Fftw<T>::Plan plan = nullptr;
};

template <typename T> Peer<T> &PeerFor(Kind kind, int64_t N, size_t values)
{
    static std::map<std::pair<int, int64_t>, std::unique_ptr<Peer<T>>> peers;
    std::unique_ptr<Peer<T>> &peer = peers[{static_cast<int>(kind), N}];
    if (!peer) {
        peer = std::make_unique<Peer<T>>(values);
        peer->plan = kind == Kind::Complex
                         ? Fftw<T>::Complex(static_cast<int>(N), peer->buffer.get())
                         : Fftw<T>::Real(static_cast<int>(N), peer->buffer.get());
    }
    return *peer;
}

// One size: ours (optionally pooled) and FFTW on the same input, refilled before each
// batch.
template <typename T> void Compare(benchmark::State &state, Kind kind, bool bPooled)
{
    const int64_t N = state.range(0); // complex points or real values
    const int n = static_cast<int>(kind == Kind::Complex ? 2 * N : N);
    const size_t fftwValues =
        kind == Kind::Complex ? static_cast<size_t>(n) : static_cast<size_t>(n) + 2;

    std::vector<T> input(static_cast<size_t>(n));
    std::mt19937 gen(1);
    std::uniform_real_distribution<T> dist(-1, 1);
    for (T &v : input)
        v = dist(gen);

    Buffer<T> ours(static_cast<size_t>(n));
    Peer<T> &peer = PeerFor<T>(kind, N, fftwValues);
    T *theirs = peer.buffer.get();
    std::vector<int> work(static_cast<size_t>(2 + std::sqrt(static_cast<double>(n)) + 1), 0);
    std::vector<T> table(static_cast<size_t>(std::max(n / 2, 1)), T(0));
    std::unique_ptr<clTransformS> transform = MakeTransform(bPooled);
    std::unique_ptr<clTransformS> serial = bPooled ? MakeTransform(false) : nullptr;
    auto runOurs = [&](clTransformS &t) {
        if (kind == Kind::Complex)
            t.CFFT(n, 1, ours.get(), work.data(), table.data());
        else
            t.RFFT(n, 1, ours.get(), work.data(), table.data());
    };
    runOurs(*transform); // builds the tables

    const int batch = BatchSize(N);
    double dOurs = 0, dTheirs = 0, dSerial = 0;
    for (auto _ : state) {
        std::memcpy(ours.get(), input.data(), input.size() * sizeof(T));
        const double dBatch = TimeBatch(batch, [&] { runOurs(*transform); });
        benchmark::DoNotOptimize(ours.get()[0]);
        std::memcpy(theirs, input.data(), input.size() * sizeof(T));
        dTheirs += TimeBatch(batch, [&] { Fftw<T>::Execute(peer.plan); });
        benchmark::DoNotOptimize(theirs[0]);
        if (serial) {
            std::memcpy(ours.get(), input.data(), input.size() * sizeof(T));
            dSerial += TimeBatch(batch, [&] { runOurs(*serial); });
        }
        dOurs += dBatch;
        state.SetIterationTime(dBatch / batch);
    }

    const double dCount = static_cast<double>(state.iterations()) * batch;
    const double dFlops = (kind == Kind::Complex ? 5.0 : 2.5) * static_cast<double>(N) *
                          std::log2(static_cast<double>(N));
    state.counters["fftw_ns"] = 1e9 * dTheirs / dCount;
    state.counters["ratio"] = dOurs / dTheirs;
    state.counters["MFLOPS"] = dFlops * dCount / dOurs / 1e6;
    state.counters["fftw_MFLOPS"] = dFlops * dCount / dTheirs / 1e6;
    if (serial) state.counters["speedup"] = dSerial / dOurs;
}

template <typename T> void BM_ComplexForward(benchmark::State &state)
{
    Compare<T>(state, Kind::Complex, false);
}

template <typename T> void BM_RealForward(benchmark::State &state)
{
    Compare<T>(state, Kind::Real, false);
}

template <typename T> void BM_ComplexForwardPooled(benchmark::State &state)
{
    Compare<T>(state, Kind::Complex, true);
}

} // namespace

BENCHMARK_TEMPLATE(BM_ComplexForward, float)
    ->RangeMultiplier(2)
    ->Range(1 << 6, 1 << 22)
    ->UseManualTime();
BENCHMARK_TEMPLATE(BM_ComplexForward, double)
    ->RangeMultiplier(2)
    ->Range(1 << 6, 1 << 22)
    ->UseManualTime();
BENCHMARK_TEMPLATE(BM_RealForward, float)
    ->RangeMultiplier(2)
    ->Range(1 << 6, 1 << 22)
    ->UseManualTime();
BENCHMARK_TEMPLATE(BM_RealForward, double)
    ->RangeMultiplier(2)
    ->Range(1 << 6, 1 << 22)
    ->UseManualTime();
BENCHMARK_TEMPLATE(BM_ComplexForwardPooled, float)
    ->RangeMultiplier(2)
    ->Range(1 << 19, 1 << 22)
    ->UseManualTime();
BENCHMARK_TEMPLATE(BM_ComplexForwardPooled, double)
    ->RangeMultiplier(2)
    ->Range(1 << 19, 1 << 22)
    ->UseManualTime();

BENCHMARK_MAIN();
