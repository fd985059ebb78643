// The processor state: the MXCSR denormal modes and the one feature check.
#include "foundation/cpu.h"

#include <atomic>

#include <cpuid.h>
#include <fpu_control.h>
#include <xmmintrin.h>

namespace {

// The processor's feature bits, read at the first ask; kUnknown until then.
constexpr uint32_t kUnknown = 0x80000000u;
constexpr uint32_t kAVX2 = 1, kFMA = 2, kAVX512F = 4;
std::atomic<uint32_t> g_uProcessor{kUnknown};
// What cpu_features() reports: the processor's bits, or none while the baseline is forced.
std::atomic<uint32_t> g_uReported{kUnknown};
std::atomic<bool> g_bForceBaseline{false};
// The CPUID leaf 1 ECX a test put in place of the processor's (bit 32 set: none).
constexpr uint64_t kNoOverride = 1ull << 32;
std::atomic<uint64_t> g_uEcxOverride{kNoOverride};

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

uint16_t cpu_x87_control()
{
    fpu_control_t uControl;
    _FPU_GETCW(uControl);
    return static_cast<uint16_t>(uControl);
}

void cpu_set_x87_control(uint16_t uControl)
{
    fpu_control_t uWord = uControl;
    _FPU_SETCW(uWord);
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

uint32_t cpu_cpuid1_ecx()
{
    const uint64_t uOverride = g_uEcxOverride.load(std::memory_order_relaxed);
    if (uOverride != kNoOverride) return static_cast<uint32_t>(uOverride);
    unsigned uEax = 0, uEbx = 0, uEcx = 0, uEdx = 0;
    if (__get_cpuid(1, &uEax, &uEbx, &uEcx, &uEdx) == 0) return 0;
    return uEcx;
}

void cpu_test_cpuid1_ecx(bool bOverride, uint32_t uEcx)
{
    g_uEcxOverride.store(bOverride ? uEcx : kNoOverride, std::memory_order_relaxed);
}
