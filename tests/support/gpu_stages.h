#pragma once
// For the GPU stage tests: a scope in which the CUDA emulation (with the project's
// transforms) serves, GPU use is switched on for every stage kind with the selections
// cached, and the factories hand out the GPU classes; all undone at its end. Header only:
// the including test links dsp_gpu.
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/gpufactories.h"
#include "foundation/environment.h"
#include "tests/support/cuda_emulation.h"

#include <gtest/gtest.h>

namespace cuda_test {

class clGpuStagesOn {
public:
    explicit clGpuStagesOn(const clEmuConfig &Config = ConfigWithTransforms())
        : Emu(InstallEmulation(Config))
    {
        clEnvironment::SetValue("DSP_USE_CUDA", "1", true);
        EXPECT_GE(polyphase_cuda_device(), 0);
        EXPECT_GE(closedinterpolator_cuda_device(), 0);
        EXPECT_GE(filter_cuda_device(), 0);
        gpu_install_factories();
    }
    clGpuStagesOn(const clGpuStagesOn &) = delete;
    clGpuStagesOn &operator=(const clGpuStagesOn &) = delete;
    ~clGpuStagesOn()
    {
        gpu_remove_factories();
        clEnvironment::Remove("DSP_USE_CUDA");
        // The kinds switched off reset their caches.
        polyphase_cuda_device();
        closedinterpolator_cuda_device();
        filter_cuda_device();
        RemoveEmulation();
    }
    clEmulation *operator->() const { return &Emu; }

private:
    clEmulation &Emu;
};

} // namespace cuda_test
