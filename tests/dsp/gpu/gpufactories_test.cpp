// Tests of the GPU branch of the resampling factories: the GPU classes with the selection
// on and the makers installed, the CPU classes otherwise.
#include "dsp/gpu/gpufactories.h"

#include "dsp/gpu/closedinterpolatorcuda.h"
#include "dsp/gpu/filtercuda.h"
#include "dsp/gpu/polyphasecuda.h"
#include "foundation/environment.h"
#include "tests/support/gpu_stages.h"

#include <gtest/gtest.h>

#include <memory>

using namespace cuda_test;

namespace {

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
    gpu_remove_factories();
    {
        clMade Made;
        EXPECT_FALSE(Made.Polyphase->IsCuda());
        EXPECT_FALSE(Made.Closed->IsCuda());
        EXPECT_FALSE(Made.Filter->IsCuda());
    }
    gpu_install_factories();
    EXPECT_TRUE(clMade().Filter->IsCuda());
}

TEST(GpuFactories, NoDeviceGivesTheCpuClasses)
{
    clEmuConfig Config = ConfigWithTransforms();
    Config.Devices.clear();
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
