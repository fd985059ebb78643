// Tests of the closed-form interpolator on the emulated CUDA device: the CPU class's call
// results and samples, the refused set-ups, the float form, Reset and device failures.
#include "dsp/gpu/closedinterpolatorcuda.h"

#include "tests/support/error_text.h"
#include "tests/support/gpu_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace cuda_test;

namespace {

// The seed fixes the sequence, so both classes can be fed identical input and a failing run
// repeats. The samples stay within plus or minus 0.9.
std::vector<double> Noise(size_t uCount, uint64_t uSeed)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-0.9, 0.9);
    std::vector<double> Values(uCount);
    for (double &dValue : Values)
        dValue = Dist(Gen);
    return Values;
}

// Feeds the input in calls of lChunk and asks lChunk x factor outputs a call; the call
// results and every output delivered.
struct clRun {
    std::vector<bool> Results;
    std::vector<double> Out;
};
clRun RunCalls(clClosedInterpolator &Object, const std::vector<double> &Input, int32_t lFactor,
               int32_t lChunk)
{
    clRun R;
    std::vector<double> Out(size_t(lChunk) * size_t(lFactor));
    // A tail shorter than lChunk is not fed; the callers pass whole multiples, such as 4704 x 5
    // samples.
    for (size_t uPos = 0; uPos + size_t(lChunk) <= Input.size(); uPos += size_t(lChunk)) {
        const bool bGot = Object.Process(Out.data(), lChunk * lFactor, Input.data() + uPos, lChunk);
        R.Results.push_back(bGot);
        if (bGot) R.Out.insert(R.Out.end(), Out.begin(), Out.end());
    }
    return R;
}

void ExpectSameRun(const clRun &Gpu, const clRun &Cpu, double dTolerance)
{
    EXPECT_EQ(Gpu.Results, Cpu.Results);
    // A size mismatch has to leave this helper here, because the loop below indexes both vectors
    // by the device's size.
    ASSERT_EQ(Gpu.Out.size(), Cpu.Out.size());
    double dWorst = 0;
    for (size_t i = 0; i < Gpu.Out.size(); i++)
        dWorst = std::max(dWorst, std::fabs(Gpu.Out[i] - Cpu.Out[i]));
    EXPECT_LE(dWorst, dTolerance);
}

} // namespace

TEST(ClosedInterpolatorCuda, GivesTheCpuClassesCallsAndSamples)
{
    // Declared before the interpolators in each test, so they are destroyed while the emulated
    // device still exists.
    clGpuStagesOn Gpu;
    struct clCase {
        int32_t lFactor, lLength, bNormal, lChunk, lCalls;
    };
    // The normal-scheme example (false, then true), factor 1, and the fast scheme.
    const clCase Cases[] = {{16, 16384, 1, 4704, 5}, {1, 1024, 1, 333, 30}, {4, 2048, 0, 700, 12}};
    for (const clCase &Case : Cases) {
        SCOPED_TRACE(Case.lFactor);
        const std::vector<double> Input = Noise(size_t(Case.lChunk) * size_t(Case.lCalls), 5);
        clClosedInterpolator Cpu;
        Cpu.Initialize(Case.lFactor, Case.lLength, Case.bNormal);
        std::unique_ptr<clClosedInterpolator> Device(closedinterpolator_new());
        // Without this check a factory that fell back to the CPU class would be compared with its
        // own kind and pass.
        ASSERT_TRUE(Device->IsCuda());
        Device->Initialize(Case.lFactor, Case.lLength, Case.bNormal);
        const clRun Expected = RunCalls(Cpu, Input, Case.lFactor, Case.lChunk);
        const clRun Got = RunCalls(*Device, Input, Case.lFactor, Case.lChunk);
        // Comparing the two classes would also pass if neither delivered anything, so this case
        // pins the pattern itself: 4704 samples cannot yet serve the 4704 x 16 = 75264 outputs
        // asked, but the second call can.
        if (Case.lFactor == 16) {
            ASSERT_GE(Got.Results.size(), 2u);
            EXPECT_FALSE(Got.Results[0]);
            EXPECT_TRUE(Got.Results[1]);
        }
        ExpectSameRun(Got, Expected, 1e-12);

        // Reset keeps the window: both classes continue alike after it.
        Cpu.Reset();
        Device->Reset();
        ExpectSameRun(RunCalls(*Device, Input, Case.lFactor, Case.lChunk),
                      RunCalls(Cpu, Input, Case.lFactor, Case.lChunk), 1e-12);
    }
    // Both interpolators of every case are gone by now, so the count covers their release as well
    // as their work.
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(ClosedInterpolatorCuda, RefusesWhatTheCpuClassRefuses)
{
    clGpuStagesOn Gpu;
    clClosedInterpolatorCuda Object;
    // A valid set-up comes first so that the refused one has buffers, streams and plans to give
    // back; the counts below must drop to zero.
    Object.Initialize(2, 1024, 1);
    EXPECT_GT(Gpu->LiveAllocations(), 0);
    EXPECT_EQ(ErrorText([&] { Object.Initialize(0, 1024, 1); }),
              "clClosedInterpolatorCuda::Initialize(): lFactor <= 0");
    EXPECT_EQ(Gpu->LiveAllocations(), 0);
    EXPECT_EQ(Gpu->LiveStreams(), 0);
    EXPECT_EQ(Gpu->LivePlans(), 0);
    std::vector<double> In(2048, 0.25), Out(4096);
    // 2048 samples at factor 2 would far exceed the 16 outputs asked, so false shows that a
    // refused object stays unusable.
    EXPECT_FALSE(Object.Process(Out.data(), 16, In.data(), 2048));

    const std::string strPower =
        "clClosedInterpolatorCuda::Initialize(): lFactor or lLength not a power of two";
    // Each call breaks the rule with one argument only: 3 as the factor, then 1000 as the length.
    EXPECT_EQ(ErrorText([&] { Object.Initialize(3, 16384, 1); }), strPower);
    EXPECT_EQ(ErrorText([&] { Object.Initialize(2, 1000, 1); }), strPower);
    // Both values are powers of two and pass the previous check. Their product, 2^10 x 2^17 =
    // 2^27, still fits in 32 bits, so a size limit refuses it and not an overflow.
    EXPECT_EQ(ErrorText([&] { Object.Initialize(1024, 1 << 17, 1); }),
              "clClosedInterpolatorCuda::Initialize(): lFactor * lLength too large");

    Object.Initialize(2, 1024, 1);
    std::vector<float> InF(2048, 0.25f), OutF(4096);
    EXPECT_EQ(ErrorText([&] { Object.Process(OutF.data(), 16, InF.data(), 2048); }),
              "clClosedInterpolatorCuda::Initialize(): float not supported");
    // Nothing was consumed by the float call: the double form starts primed as new.
    clClosedInterpolator Cpu;
    Cpu.Initialize(2, 1024, 1);
    const std::vector<double> Input = Noise(4096, 2);
    // Had the float call taken its 2048 samples, the device object would be ahead of the new CPU
    // object, and the call results or samples would differ.
    ExpectSameRun(RunCalls(Object, Input, 2, 512), RunCalls(Cpu, Input, 2, 512), 1e-12);
}

TEST(ClosedInterpolatorCuda, DeviceFailuresThrowAndDeliverNothing)
{
    clGpuStagesOn Gpu;
    const std::vector<double> Input = Noise(1024, 3);
    std::vector<double> Out(2048, 0.0);
    clClosedInterpolatorCuda Object;
    // Lets the first allocations through and fails a later one, so Initialize() stops with buffers
    // already held.
    Gpu->Config().lMallocFailAfter = 2;
    EXPECT_EQ(ErrorText([&] { Object.Initialize(2, 1024, 1); }),
              "clClosedInterpolatorCuda::Initialize(): cudaMalloc()");
    Gpu->Config().lMallocFailAfter = -1;
    EXPECT_FALSE(Object.Process(Out.data(), 16, Input.data(), 1024));
    Gpu->Config().lPlanResult = cuda::CUFFT_ALLOC_FAILED;
    EXPECT_EQ(ErrorText([&] { Object.Initialize(2, 1024, 1); }),
              "clClosedInterpolatorCuda::Initialize(): CUDA init error");
    Gpu->Config().lPlanResult = cuda::CUFFT_SUCCESS;
    // Checked before the next successful set-up, whose own buffers would hide any left over from
    // the two failures.
    EXPECT_EQ(Gpu->LiveAllocations(), 0);

    Object.Initialize(2, 1024, 1);
    Gpu->Config().lExecResult = cuda::CUFFT_EXEC_FAILED;
    // One block of L/4 new samples, whose transform fails.
    EXPECT_EQ(ErrorText([&] { Object.Process(Out.data(), 512, Input.data(), 256); }),
              "clClosedInterpolatorCuda::Process(): CUDA exec error 1");
    Gpu->Config().lExecResult = cuda::CUFFT_SUCCESS;
    // The failed block's output was not delivered: nothing is held.
    EXPECT_FALSE(Object.Process(Out.data(), 1, Input.data(), 0));

    // A new set-up on the same object clears what the failed transform left, so the launch failure
    // is tested from a known state.
    Object.Initialize(2, 1024, 1);
    Gpu->Config().lLaunchError = cuda::cudaErrorLaunchFailure;
    // Only the start of the message is compared, since the device's own error text follows it;
    // rfind() from position 0 returns 0 only for a prefix.
    EXPECT_EQ(ErrorText([&] {
                  Object.Process(Out.data(), 2048, Input.data(), 1024);
              }).rfind("clClosedInterpolatorCuda::Process(): VecMul: ", 0),
              0u);
    Gpu->Config().lLaunchError = cuda::cudaSuccess;
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(ClosedInterpolatorCuda, ProcessingThreadUsesTheChosenDevice)
{
    clEmuConfig Config = ConfigWithTransforms();
    clEmuDevice Second;
    Second.lMajor = 8;
    Config.Devices.push_back(Second);
    clGpuStagesOn Gpu(Config);
    // The chosen device must not be 0, the one a new thread starts on in CUDA; otherwise the test
    // would pass without Process() selecting anything.
    ASSERT_EQ(closedinterpolator_cuda_device(), 1);
    clClosedInterpolatorCuda Object;
    Object.Initialize(2, 256, 1);
    const std::vector<double> Input = Noise(256, 4);
    int32_t lDevice = -1;
    bool bGot = false;
    std::thread Worker([&] {
        std::vector<double> Out(512);
        bGot = Object.Process(Out.data(), 64, Input.data(), 256);
        // The current device belongs to the calling thread, so it has to be read inside the
        // worker. The join below makes both results safe to read.
        lDevice = Gpu->CurrentDevice();
    });
    Worker.join();
    EXPECT_TRUE(bGot);
    EXPECT_EQ(lDevice, 1);
}
