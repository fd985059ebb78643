// Tests of the GPU branch of the resampling factories: the GPU classes with the selection
// on and the makers installed, the CPU classes otherwise.
#include "dsp/gpu/gpufactories.h"

#include "dsp/gpu/closedinterpolatorcuda.h"
#include "dsp/gpu/filtercuda.h"
#include "dsp/gpu/polyphasecuda.h"
#include "dsp/resampling/fftmultirate.h"
#include "foundation/environment.h"
#include "tests/support/gpu_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace cuda_test;

namespace {

// Asks the three factory functions for objects while the variables, the installed makers and the
// emulated devices change, and checks whether GPU or CPU classes come back. clMade calls the
// factories as it is constructed, so each one shows the state at that moment and must be made
// after the change under test. The last test runs a whole FFT interpolator both ways and compares
// the samples.
struct clMade {
    std::unique_ptr<clPolyphase> Polyphase{polyphase_new()};
    std::unique_ptr<clClosedInterpolator> Closed{closedinterpolator_new()};
    std::unique_ptr<clFilter> Filter{filter_new()};
};

} // namespace

TEST(GpuFactories, HandOutTheGpuClassesWhileTheSelectionIsOn)
{
    clGpuStagesOn Gpu;
    {
        clMade Made;
        EXPECT_TRUE(Made.Polyphase->IsCuda());
        EXPECT_TRUE(Made.Closed->IsCuda());
        EXPECT_TRUE(Made.Filter->IsCuda());
        // The casts check the real class, where IsCuda() only reports what the object says of
        // itself.
        EXPECT_NE(dynamic_cast<clPolyphaseCuda *>(Made.Polyphase.get()), nullptr);
        EXPECT_NE(dynamic_cast<clClosedInterpolatorCuda *>(Made.Closed.get()), nullptr);
        EXPECT_NE(dynamic_cast<clFilterCuda *>(Made.Filter.get()), nullptr);
    }
    // Each kind switched off alone by its own variable.
    clEnvironment::SetValue("DSP_FILTER_USE_CUDA", "0", true);
    {
        clMade Made;
        EXPECT_TRUE(Made.Polyphase->IsCuda());
        EXPECT_TRUE(Made.Closed->IsCuda());
        EXPECT_FALSE(Made.Filter->IsCuda());
    }
    // Removed so that the following steps depend on the general variable alone.
    clEnvironment::Remove("DSP_FILTER_USE_CUDA");
    // All off.
    clEnvironment::SetValue("DSP_USE_CUDA", "0", true);
    {
        clMade Made;
        EXPECT_FALSE(Made.Polyphase->IsCuda());
        EXPECT_FALSE(Made.Closed->IsCuda());
        EXPECT_FALSE(Made.Filter->IsCuda());
    }
    // On, but the makers taken out: the CPU classes.
    clEnvironment::SetValue("DSP_USE_CUDA", "1", true);
    // The selection still finds a device here, so the CPU classes below can only come from the
    // missing makers.
    gpu_remove_factories();
    {
        clMade Made;
        EXPECT_FALSE(Made.Polyphase->IsCuda());
        EXPECT_FALSE(Made.Closed->IsCuda());
        EXPECT_FALSE(Made.Filter->IsCuda());
    }
    // Putting the makers back must restore the GPU classes, which shows that removal can be
    // undone.
    gpu_install_factories();
    EXPECT_TRUE(clMade().Filter->IsCuda());
}

TEST(GpuFactories, NoDeviceGivesTheCpuClasses)
{
    clEmuConfig Config = ConfigWithTransforms();
    Config.Devices.clear();
    // Emulation, makers and variable are set by hand here, and are undone in reverse order at the
    // end so that later tests start clean.
    InstallEmulation(Config);
    gpu_install_factories();
    clEnvironment::SetValue("DSP_USE_CUDA", "1", true);
    {
        clMade Made;
        EXPECT_FALSE(Made.Polyphase->IsCuda());
        EXPECT_FALSE(Made.Closed->IsCuda());
        EXPECT_FALSE(Made.Filter->IsCuda());
    }
    clEnvironment::Remove("DSP_USE_CUDA");
    gpu_remove_factories();
    RemoveEmulation();
}

// The FFT interpolator builds its filter through filter_new: on the GPU it filters as on
// the CPU.
TEST(GpuFactories, FftInterpolatorRunsItsFilterOnTheGpu)
{
    clGpuStagesOn Gpu;
    clFFTInterpolator Device;
    // The interpolator picks its filter when it is constructed. Taking the makers out between the
    // two constructions gives one of each kind, and the first keeps its GPU filter.
    gpu_remove_factories();
    clFFTInterpolator Cpu;
    gpu_install_factories();
    EXPECT_TRUE(Device.IsCuda());
    EXPECT_FALSE(Cpu.IsCuda());
    ASSERT_TRUE(Device.Initialize(4, 512, static_cast<const double *>(nullptr), false));
    ASSERT_TRUE(Cpu.Initialize(4, 512, static_cast<const double *>(nullptr), false));
    std::mt19937_64 Gen(3);
    std::uniform_real_distribution<double> Dist(-0.9, 0.9);
    std::vector<double> In(400), A(1600), B(1600);
    // Each call puts 400 samples and asks for 4 x 400 = 1600, and the filter history runs on from
    // call to call.
    for (int32_t lCall = 0; lCall < 12; lCall++) {
        for (double &dValue : In)
            dValue = Dist(Gen);
        Device.Put(In.data(), 400);
        Cpu.Put(In.data(), 400);
        const bool bGot = Cpu.Get(B.data(), 1600);
        // Early calls may have too little output because of the delay. Both sides must then refuse
        // alike, and the samples are compared only when both deliver.
        ASSERT_EQ(Device.Get(A.data(), 1600), bGot) << lCall;
        if (!bGot) continue;
        for (size_t i = 0; i < A.size(); i++)
            ASSERT_NEAR(A[i], B[i], 1e-12) << lCall << " " << i;
    }
}
