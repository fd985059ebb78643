// The processor state: the MXCSR denormal modes and the one feature check.
#include "foundation/cpu.h"

#include <atomic>

#include <xmmintrin.h>

namespace {

// The processor's feature bits, read at the first ask; kUnknown until then.
constexpr uint32_t kUnknown = 0x80000000u;
constexpr uint32_t kAVX2 = 1, kFMA = 2, kAVX512F = 4;
std::atomic<uint32_t> g_uProcessor{kUnknown};
// What cpu_features() reports: the processor's bits, or none while the baseline is forced.
std::atomic<uint32_t> g_uReported{kUnknown};
std::atomic<bool> g_bForceBaseline{false};

uint32_t ProcessorBits()
{
    uint32_t uBits = g_uProcessor.load(std::memory_order_relaxed);
    if (uBits == kUnknown) {
        __builtin_cpu_init();
        uBits = (__builtin_cpu_supports("avx2") ? kAVX2 : 0) |
                (__builtin_cpu_supports("fma") ? kFMA : 0) |
                (__builtin_cpu_supports("avx512f") ? kAVX512F : 0);
        g_uProcessor.store(uBits, std::memory_order_relaxed);
    }
    return uBits;
}

} // namespace

uint32_t cpu_fp_control()
{
    return _mm_getcsr();
}

void cpu_set_fp_control(uint32_t uControl)
{
    _mm_setcsr(uControl);
}

void cpu_flush_denormals()
{
    _mm_setcsr(_mm_getcsr() | kCpuDenormalModes);
}

bool cpu_denormals_flushed()
{
    return (_mm_getcsr() & kCpuDenormalModes) == kCpuDenormalModes;
}

clFlushDenormals::clFlushDenormals(bool bFlush) : uSaved(_mm_getcsr())
{
    _mm_setcsr(bFlush ? (uSaved | kCpuDenormalModes) : (uSaved & ~kCpuDenormalModes));
}

clFlushDenormals::~clFlushDenormals()
{
    _mm_setcsr(uSaved);
}

clCpuFeatures cpu_features()
{
    // One load on the path every kernel call takes.
    uint32_t uBits = g_uReported.load(std::memory_order_relaxed);
    if (uBits == kUnknown) {
        uBits = g_bForceBaseline.load(std::memory_order_relaxed) ? 0 : ProcessorBits();
        g_uReported.store(uBits, std::memory_order_relaxed);
    }
    clCpuFeatures Features;
    Features.bAVX2 = (uBits & kAVX2) != 0;
    Features.bFMA = (uBits & kFMA) != 0;
    Features.bAVX512F = (uBits & kAVX512F) != 0;
    return Features;
}

void cpu_force_baseline(bool bForce)
{
    g_bForceBaseline.store(bForce, std::memory_order_relaxed);
    g_uReported.store(bForce ? 0 : ProcessorBits(), std::memory_order_relaxed);
}
