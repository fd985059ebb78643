// The processor state: the MXCSR denormal modes and the one feature check.
#include "foundation/cpu.h"

#include <atomic>

#include <xmmintrin.h>

namespace {

std::atomic<bool> g_bForceBaseline{false};

clCpuFeatures ReadFeatures()
{
    __builtin_cpu_init();
    clCpuFeatures Features;
    Features.bAVX2 = __builtin_cpu_supports("avx2") != 0;
    Features.bFMA = __builtin_cpu_supports("fma") != 0;
    Features.bAVX512F = __builtin_cpu_supports("avx512f") != 0;
    return Features;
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
    static const clCpuFeatures Features = ReadFeatures();
    if (g_bForceBaseline.load(std::memory_order_relaxed)) return clCpuFeatures();
    return Features;
}

void cpu_force_baseline(bool bForce)
{
    g_bForceBaseline.store(bForce, std::memory_order_relaxed);
}
