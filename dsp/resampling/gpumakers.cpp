// The installed GPU makers of the resampling factories.
#include "dsp/resampling/gpumakers.h"

#include <atomic>

namespace {

std::atomic<const clGpuMakers *> g_pMakers{nullptr};

} // namespace

void resampling_set_gpu_makers(const clGpuMakers *pMakers)
{
    g_pMakers.store(pMakers);
}

const clGpuMakers *resampling_gpu_makers()
{
    return g_pMakers.load();
}
