// The processor state: the denormal modes, their guard, and the forced baseline.
#include "foundation/cpu.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace {

// A subnormal product, computed at run time so the compiler cannot fold it.
double TinyProduct(volatile double dValue)
{
    return dValue * 0.5;
}

} // namespace

TEST(CpuModes, GuardSetsOrClearsBothModesAndRestoresTheWholeWord)
{
    const uint32_t uBefore = cpu_fp_control();
    {
        const clFlushDenormals Flush;
        EXPECT_TRUE(cpu_denormals_flushed());
        EXPECT_EQ(TinyProduct(std::numeric_limits<double>::min()), 0.0);
        {
            const clFlushDenormals Keep(false);
            EXPECT_EQ(cpu_fp_control() & kCpuDenormalModes, 0u);
            EXPECT_GT(TinyProduct(std::numeric_limits<double>::min()), 0.0);
        }
        EXPECT_TRUE(cpu_denormals_flushed());
    }
    EXPECT_EQ(cpu_fp_control(), uBefore);
}

TEST(CpuModes, PermanentFormChangesOnlyTheCallingThread)
{
    const uint32_t uBefore = cpu_fp_control();
    cpu_set_fp_control(uBefore & ~kCpuDenormalModes);
    bool bWorkerFlushed = false;
    std::thread Worker([&] {
        cpu_flush_denormals();
        bWorkerFlushed = cpu_denormals_flushed();
    });
    Worker.join();
    EXPECT_TRUE(bWorkerFlushed);
    EXPECT_FALSE(cpu_denormals_flushed());
    EXPECT_EQ(cpu_fp_control() & ~kCpuDenormalModes, uBefore & ~kCpuDenormalModes);
    cpu_set_fp_control(uBefore);
}

TEST(CpuFeatures, ForcedBaselineReportsNothingUntilReleased)
{
    const clCpuFeatures Own = cpu_features();
    cpu_force_baseline(true);
    const clCpuFeatures Forced = cpu_features();
    cpu_force_baseline(false);
    EXPECT_FALSE(Forced.bAVX2 || Forced.bFMA || Forced.bAVX512F);
    const clCpuFeatures Again = cpu_features();
    EXPECT_EQ(Again.bAVX2, Own.bAVX2);
    EXPECT_EQ(Again.bFMA, Own.bFMA);
    EXPECT_EQ(Again.bAVX512F, Own.bAVX512F);
    // AVX-512F and FMA processors have AVX2 as well.
    if (Own.bAVX512F) {
        EXPECT_TRUE(Own.bAVX2);
    }
}

TEST(CpuModes, X87ControlWordReadsBackAndStaysOnItsThread)
{
    const uint16_t uBefore = cpu_x87_control();
    cpu_set_x87_control(0x027F); // 53-bit precision
    EXPECT_EQ(cpu_x87_control(), 0x027F);
    uint16_t uWorker = 0;
    std::thread Worker([&] {
        cpu_set_x87_control(0x137F);
        uWorker = cpu_x87_control();
    });
    Worker.join();
    EXPECT_EQ(uWorker, 0x137F);
    EXPECT_EQ(cpu_x87_control(), 0x027F);
    cpu_set_x87_control(0x137F);
    // 0x1000 (infinity control) is an 8087 bit that later processors keep as written.
    EXPECT_EQ(cpu_x87_control() & 0x0F3F, 0x033F);
    cpu_set_x87_control(uBefore);
}

TEST(CpuFeatures, Leaf1EcxOverrideAndTheProcessorsOwnValue)
{
    const uint32_t uOwn = cpu_cpuid1_ecx();
    // Every x86-64 processor this player runs on reports SSE3 (bit 0).
    EXPECT_NE(uOwn & 1u, 0u);
    cpu_test_cpuid1_ecx(true, 0);
    EXPECT_EQ(cpu_cpuid1_ecx(), 0u);
    cpu_test_cpuid1_ecx(true, 0x800000);
    EXPECT_EQ(cpu_cpuid1_ecx(), 0x800000u);
    cpu_force_baseline(true);
    EXPECT_EQ(cpu_cpuid1_ecx(), 0x800000u);
    cpu_force_baseline(false);
    cpu_test_cpuid1_ecx(false, 0);
    EXPECT_EQ(cpu_cpuid1_ecx(), uOwn);
}
