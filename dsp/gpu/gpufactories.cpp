// The GPU makers installed into the resampling factories.
#include "dsp/gpu/gpufactories.h"

#include "dsp/gpu/closedinterpolatorcuda.h"
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/filtercuda.h"
#include "dsp/gpu/polyphasecuda.h"
#include "dsp/resampling/gpumakers.h"

namespace {

// Offers the resampling factories one maker per stage kind; each asks for its kind's device at
// every call and returns null for a negative index, so that no GPU object is built.
clPolyphase *MakePolyphase()
{
    return polyphase_cuda_device() >= 0 ? new clPolyphaseCuda : nullptr;
}

clClosedInterpolator *MakeClosedInterpolator()
{
    return closedinterpolator_cuda_device() >= 0 ? new clClosedInterpolatorCuda : nullptr;
}

clFilter *MakeFilter()
{
    return filter_cuda_device() >= 0 ? new clFilterCuda : nullptr;
}

// Initialised by position, so the order must follow the fields of clGpuMakers.
const clGpuMakers g_Makers = {MakePolyphase, MakeClosedInterpolator, MakeFilter};

} // namespace

void gpu_install_factories()
{
    resampling_set_gpu_makers(&g_Makers);
}

void gpu_remove_factories()
{
    resampling_set_gpu_makers(nullptr);
}
