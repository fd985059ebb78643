// Element-wise arithmetic, copies and dot products of the DSP vector library against the
// machine's own limits, timed in the same run on the same buffers.
//
// Element-wise cases (Add, Mul, MulAdd, Copy) report their bandwidth as bytes read plus
// bytes written per second ("GB/s"), next to memcpy of one vector of the same size
// ("memcpy_GB/s", counted the same way: one read and one write per byte) and the ratio
// ("vs_memcpy"). The size argument is the bytes of one vector: 4 KiB stays in L1, 128 KiB
// in L2 (three vectors fit), 64 MiB goes to DRAM.
//
// DotProduct reports nanoseconds per element next to the plain one-accumulator loop.
#include "dsp/dspop/dspop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void *vpBlock) const { std::free(vpBlock); }
};

// Vectors are 64-byte aligned, as clDSPAlloc gives them. The vector in slot k of a case
// starts 1088 k bytes (modulo 4 KiB) after a 4 KiB boundary, so that the vectors of one case
// lie far apart modulo 4 KiB and the layout is the same in every run: a load whose low 12
// address bits match a store to another vector just before it stalls (4 KiB aliasing), an
// accident of layout that would otherwise decide the figures.
template <typename T> class clBenchVector {
public:
    // Filled with ordinary (never denormal) values.
    clBenchVector(size_t uCount, T Seed, int iSlot)
        : uStagger(1088 * static_cast<size_t>(iSlot) % 4096),
          pBlock(static_cast<unsigned char *>(
              std::aligned_alloc(4096, RoundUp(uCount * sizeof(T) + uStagger))))
    {
        if (!pBlock) throw std::bad_alloc();
        pData = reinterpret_cast<T *>(pBlock.get() + uStagger);
        for (size_t uIndex = 0; uIndex < uCount; uIndex++)
            pData[uIndex] = Seed + static_cast<T>(uIndex % 97) * static_cast<T>(0.01);
    }
    T *Get() const { return pData; }

private:
    static size_t RoundUp(size_t uBytes) { return (uBytes + 4095) / 4096 * 4096; }
    size_t uStagger;
    std::unique_ptr<unsigned char, FreeDeleter> pBlock;
    T *pData;
};

template <typename Body> double SecondsFor(benchmark::IterationCount lCalls, Body &&Run)
{
    const Clock::time_point Start = Clock::now();
    for (benchmark::IterationCount lCall = 0; lCall < lCalls; lCall++) {
        Run();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

const char *SizeLabel(int64_t lBytes)
{
    if (lBytes <= 32 * 1024) return "L1";
    if (lBytes <= 512 * 1024) return "L2";
    return "DRAM";
}

// Rounds of our operation and of the peer, taken in turn after the benchmark loop; each
// side reports its best round, so that a burst of load elsewhere on the machine does not
// land on one side only.
constexpr int kRounds = 7;

// Times Run in the benchmark loop, then in rounds against memcpy of one vector of the same
// size, and reports both bandwidths and their ratio. iArraysTouched counts the vectors that
// one call reads or writes (a vector both read and written counts twice).
template <typename Body>
void RunAgainstMemcpy(benchmark::State &State, size_t uVectorBytes, int iArraysTouched, Body &&Run)
{
    for (auto _ : State) {
        Run();
        benchmark::ClobberMemory();
    }
    clBenchVector<unsigned char> From(uVectorBytes, 1, 0), To(uVectorBytes, 2, 1);
    const auto Memcpy = [&] {
        std::memcpy(To.Get(), From.Get(), uVectorBytes);
        benchmark::DoNotOptimize(To.Get());
    };
    const benchmark::IterationCount lCalls =
        std::max<benchmark::IterationCount>(1, State.iterations() / kRounds);
    double dOurs = 1e300, dPeer = 1e300;
    for (int iRound = 0; iRound < kRounds; iRound++) {
        dOurs = std::min(dOurs, SecondsFor(lCalls, Run));
        dPeer = std::min(dPeer, SecondsFor(lCalls, Memcpy));
    }
    const double dCalls = static_cast<double>(lCalls);
    const double dOursRate = dCalls * iArraysTouched * uVectorBytes / dOurs / 1e9;
    const double dPeerRate = dCalls * 2.0 * uVectorBytes / dPeer / 1e9;
    State.SetBytesProcessed(State.iterations() * iArraysTouched *
                            static_cast<int64_t>(uVectorBytes));
    State.counters["GB/s"] = dOursRate;
    State.counters["memcpy_GB/s"] = dPeerRate;
    State.counters["vs_memcpy"] = dOursRate / dPeerRate;
    State.SetLabel(SizeLabel(static_cast<int64_t>(uVectorBytes)));
}

struct OpHolder {
    OpHolder() : pOp(dspop_new()) {}
    std::unique_ptr<clDSPOp> pOp;
};

clDSPOp &Op()
{
    static OpHolder Holder;
    return *Holder.pOp;
}

template <typename T> int32_t CountFor(const benchmark::State &State)
{
    return static_cast<int32_t>(State.range(0) / static_cast<int64_t>(sizeof(T)));
}

// dst = a + b: reads two vectors, writes one.
template <typename T> void BM_Add(benchmark::State &State)
{
    const int32_t lCount = CountFor<T>(State);
    clBenchVector<T> A(lCount, 1, 0), B(lCount, 2, 1), Dest(lCount, 0, 2);
    RunAgainstMemcpy(State, lCount * sizeof(T), 3,
                     [&] { Op().Add(Dest.Get(), A.Get(), B.Get(), lCount); });
}

// dst = a * b.
template <typename T> void BM_Mul(benchmark::State &State)
{
    const int32_t lCount = CountFor<T>(State);
    clBenchVector<T> A(lCount, 1, 0), B(lCount, 1, 1), Dest(lCount, 0, 2);
    RunAgainstMemcpy(State, lCount * sizeof(T), 3,
                     [&] { Op().Mul(Dest.Get(), A.Get(), B.Get(), lCount); });
}

// dst += src * gain, the mixing step: reads two vectors, writes one.
template <typename T> void BM_MulAdd(benchmark::State &State)
{
    const int32_t lCount = CountFor<T>(State);
    clBenchVector<T> Src(lCount, 1, 0), Dest(lCount, 0, 1);
    RunAgainstMemcpy(State, lCount * sizeof(T), 3,
                     [&] { Op().MulAdd(Dest.Get(), Src.Get(), static_cast<T>(1e-9), lCount); });
}

// dst = src: reads one vector, writes one.
template <typename T> void BM_Copy(benchmark::State &State)
{
    const int32_t lCount = CountFor<T>(State);
    clBenchVector<T> Src(lCount, 1, 0), Dest(lCount, 0, 1);
    RunAgainstMemcpy(State, lCount * sizeof(T), 2,
                     [&] { Op().Copy(Dest.Get(), Src.Get(), lCount); });
}

// Sample conversion of 32-bit integer samples to float and back (the sizes match, so one
// vector is read and one written), and the clamp to [-1, 1].
void BM_ConvertInt32ToFloat(benchmark::State &State)
{
    const int32_t lCount = CountFor<float>(State);
    clBenchVector<int32_t> Src(lCount, 1000, 0);
    clBenchVector<float> Dest(lCount, 0, 1);
    RunAgainstMemcpy(State, lCount * sizeof(float), 2,
                     [&] { Op().Convert(Dest.Get(), Src.Get(), lCount, false); });
}

void BM_ConvertFloatToInt32(benchmark::State &State)
{
    const int32_t lCount = CountFor<float>(State);
    clBenchVector<float> Src(lCount, 0.25f, 0);
    clBenchVector<int32_t> Dest(lCount, 0, 1);
    RunAgainstMemcpy(State, lCount * sizeof(float), 2,
                     [&] { Op().Convert(Dest.Get(), Src.Get(), lCount, false); });
}

template <typename T> void BM_ClipUnit(benchmark::State &State)
{
    const int32_t lCount = CountFor<T>(State);
    clBenchVector<T> Src(lCount, static_cast<T>(0.5), 0), Dest(lCount, 0, 1);
    RunAgainstMemcpy(State, lCount * sizeof(T), 2,
                     [&] { Op().ClipUnit(Dest.Get(), Src.Get(), lCount); });
}

// The plain dot product: one running sum, one product at a time.
template <typename T>
__attribute__((noinline)) T NaiveDotProduct(const T *pA, const T *pB, int32_t lCount)
{
    T Sum = 0;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        Sum += pA[lIndex] * pB[lIndex];
    return Sum;
}

// The argument is the element count (filter lengths of the resamplers and beyond).
template <typename T> void BM_DotProduct(benchmark::State &State)
{
    const int32_t lCount = static_cast<int32_t>(State.range(0));
    clBenchVector<T> A(lCount, 1, 0), B(lCount, static_cast<T>(0.5), 1);
    for (auto _ : State)
        benchmark::DoNotOptimize(Op().DotProduct(A.Get(), B.Get(), lCount));
    const auto Ours = [&] { benchmark::DoNotOptimize(Op().DotProduct(A.Get(), B.Get(), lCount)); };
    const auto Naive = [&] {
        const T *pA = A.Get();
        benchmark::DoNotOptimize(pA);
        benchmark::DoNotOptimize(NaiveDotProduct(pA, B.Get(), lCount));
    };
    const benchmark::IterationCount lCalls =
        std::max<benchmark::IterationCount>(1, State.iterations() / kRounds);
    double dOurs = 1e300, dPeer = 1e300;
    for (int iRound = 0; iRound < kRounds; iRound++) {
        dOurs = std::min(dOurs, SecondsFor(lCalls, Ours));
        dPeer = std::min(dPeer, SecondsFor(lCalls, Naive));
    }

    const double dElements = static_cast<double>(lCalls) * lCount;
    State.SetItemsProcessed(State.iterations() * lCount);
    State.counters["ns/elem"] = dOurs / dElements * 1e9;
    State.counters["naive_ns/elem"] = dPeer / dElements * 1e9;
    State.counters["speedup"] = dPeer / dOurs;
}

constexpr int64_t kL1Bytes = 4 * 1024;
constexpr int64_t kL2Bytes = 128 * 1024;
constexpr int64_t kDRAMBytes = 64 * 1024 * 1024;

void VectorSizes(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgName("bytes")->Arg(kL1Bytes)->Arg(kL2Bytes)->Arg(kDRAMBytes);
}

void DotSizes(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgName("n")->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384);
}

} // namespace

BENCHMARK_TEMPLATE(BM_Add, float)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_Add, double)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_Mul, float)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_Mul, double)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_MulAdd, float)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_MulAdd, double)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_Copy, float)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_Copy, double)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_DotProduct, float)->Apply(DotSizes);
BENCHMARK_TEMPLATE(BM_DotProduct, double)->Apply(DotSizes);
BENCHMARK(BM_ConvertInt32ToFloat)->Apply(VectorSizes);
BENCHMARK(BM_ConvertFloatToInt32)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_ClipUnit, float)->Apply(VectorSizes);
BENCHMARK_TEMPLATE(BM_ClipUnit, double)->Apply(VectorSizes);
