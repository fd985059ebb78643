// Floating-to-integer sample conversion of the DSP vector library against memcpy, timed in
// the same run on the same buffers.
//
// Each case converts one vector of double or float samples (a 997 Hz tone at -1 dBFS with
// one sample in 64 beyond full scale, so that the saturation is exercised) to 32-bit,
// 16-bit, unsigned 8-bit or packed 24-bit samples with dspop_new's object, and reports the
// bytes read plus bytes written per second ("GB/s"), next to memcpy of the source vector
// ("memcpy_GB/s", one read and one write per byte), their ratio ("vs_memcpy") and the same
// conversion by an object whose Round is dspop_new's rounding replaced by a derived class,
// which the library calls element by element ("elem_GB/s"). The size argument is the bytes
// of the source vector: 4 KiB stays in L1, 128 KiB in L2.
#include "dsp/dspop/dspop.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void *vpBlock) const { std::free(vpBlock); }
};

// 64-byte aligned blocks, staggered by slot (1088 bytes apart modulo 4 KiB) so that a load
// never shares its low 12 address bits with the store just before it.
class clBenchBlock {
public:
    clBenchBlock(size_t uBytes, int iSlot)
        : uStagger(1088 * static_cast<size_t>(iSlot) % 4096),
          pBlock(static_cast<unsigned char *>(
              std::aligned_alloc(4096, (uBytes + uStagger + 4095) / 4096 * 4096)))
    {
        if (!pBlock) throw std::bad_alloc();
        std::memset(pBlock.get(), 0, (uBytes + uStagger + 4095) / 4096 * 4096);
    }
    template <typename T> T *As() const { return reinterpret_cast<T *>(pBlock.get() + uStagger); }

private:
    size_t uStagger;
    std::unique_ptr<unsigned char, FreeDeleter> pBlock;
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

// Rounds of each side taken in turn after the benchmark loop; each reports its best round.
constexpr int kRounds = 7;

clDSPOp &Op()
{
    static const std::unique_ptr<clDSPOp> pOp(dspop_new());
    return *pOp;
}

// dspop_new's rounding (cvtsd2si / cvtss2si) in a derived class: the library calls it for
// every element, as it did for its own objects before their vector build.
class clElementRound : public clDSPOp {
public:
    int64_t Round(double dValue) override { return _mm_cvtsd_si64(_mm_set_sd(dValue)); }
    int64_t Round(float fValue) override { return _mm_cvtss_si64(_mm_set_ss(fValue)); }
};

clDSPOp &ElementOp()
{
    static clElementRound Object;
    return Object;
}

enum class eFormat { kInt32, kInt16, kUnsigned8, kPacked24 };

size_t SampleBytes(eFormat Format)
{
    switch (Format) {
    case eFormat::kInt32:
        return 4;
    case eFormat::kInt16:
        return 2;
    case eFormat::kUnsigned8:
        return 1;
    case eFormat::kPacked24:
        return 3;
    }
    return 0;
}

template <typename T>
void Convert(clDSPOp &Object, eFormat Format, void *vpDest, const T *pSrc, int32_t lCount)
{
    switch (Format) {
    case eFormat::kInt32:
        Object.Convert(static_cast<int32_t *>(vpDest), pSrc, lCount, false);
        break;
    case eFormat::kInt16:
        Object.Convert(static_cast<int16_t *>(vpDest), pSrc, lCount, false);
        break;
    case eFormat::kUnsigned8:
        Object.Convert(static_cast<unsigned char *>(vpDest), pSrc, lCount);
        break;
    case eFormat::kPacked24:
        Object.Convert(static_cast<clDSPPacked24 *>(vpDest), pSrc, lCount);
        break;
    }
}

const char *SizeLabel(int64_t lBytes)
{
    return lBytes <= 32 * 1024 ? "L1" : "L2";
}

template <typename T, eFormat Format> void BM_ConvertToInteger(benchmark::State &State)
{
    const size_t uSrcBytes = static_cast<size_t>(State.range(0));
    const int32_t lCount = static_cast<int32_t>(uSrcBytes / sizeof(T));
    const size_t uDestBytes = static_cast<size_t>(lCount) * SampleBytes(Format);
    clBenchBlock Src(uSrcBytes, 0), Dest(uSrcBytes, 1), Copy(uSrcBytes, 2);
    T *pSrc = Src.As<T>();
    for (int32_t i = 0; i < lCount; i++)
        pSrc[i] = static_cast<T>(i % 64 == 63 ? 1.25 : 0.891 * std::sin(0.142 * i));
    void *vpDest = Dest.As<void>();

    const auto Ours = [&] { Convert(Op(), Format, vpDest, pSrc, lCount); };
    const auto Element = [&] { Convert(ElementOp(), Format, vpDest, pSrc, lCount); };
    const auto Memcpy = [&] {
        std::memcpy(Copy.As<void>(), pSrc, uSrcBytes);
        benchmark::DoNotOptimize(Copy.As<void>());
    };
    for (auto _ : State) {
        Ours();
        benchmark::ClobberMemory();
    }
    const benchmark::IterationCount lCalls =
        std::max<benchmark::IterationCount>(1, State.iterations() / kRounds);
    double dOurs = 1e300, dPeer = 1e300, dElement = 1e300;
    for (int iRound = 0; iRound < kRounds; iRound++) {
        dOurs = std::min(dOurs, SecondsFor(lCalls, Ours));
        dPeer = std::min(dPeer, SecondsFor(lCalls, Memcpy));
        dElement = std::min(
            dElement, SecondsFor(std::max<benchmark::IterationCount>(1, lCalls / 8), Element) *
                          static_cast<double>(lCalls) /
                          static_cast<double>(std::max<benchmark::IterationCount>(1, lCalls / 8)));
    }
    const double dCalls = static_cast<double>(lCalls);
    const double dBytes = static_cast<double>(uSrcBytes + uDestBytes);
    const double dOursRate = dCalls * dBytes / dOurs / 1e9;
    const double dPeerRate = dCalls * 2.0 * static_cast<double>(uSrcBytes) / dPeer / 1e9;
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(uSrcBytes + uDestBytes));
    State.counters["GB/s"] = dOursRate;
    State.counters["memcpy_GB/s"] = dPeerRate;
    State.counters["vs_memcpy"] = dOursRate / dPeerRate;
    State.counters["elem_GB/s"] = dCalls * dBytes / dElement / 1e9;
    State.counters["ns/sample"] = dOurs / (dCalls * lCount) * 1e9;
    State.SetLabel(SizeLabel(static_cast<int64_t>(uSrcBytes)));
}

void ConvertSizes(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgName("bytes")->Arg(4 * 1024)->Arg(128 * 1024);
}

} // namespace

BENCHMARK_TEMPLATE(BM_ConvertToInteger, double, eFormat::kInt32)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, double, eFormat::kInt16)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, double, eFormat::kUnsigned8)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, double, eFormat::kPacked24)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, float, eFormat::kInt32)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, float, eFormat::kInt16)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, float, eFormat::kUnsigned8)->Apply(ConvertSizes);
BENCHMARK_TEMPLATE(BM_ConvertToInteger, float, eFormat::kPacked24)->Apply(ConvertSizes);
