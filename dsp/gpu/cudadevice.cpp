// The selection of a CUDA device per stage kind, the device binding and the result checks.
#include "dsp/gpu/cudadevice.h"

#include "dsp/dspop/dspop.h"
#include "foundation/environment.h"
#include "foundation/text.h"
#include "foundation/thread.h"

#include <atomic>
#include <stdexcept>
#include <string>

__attribute__((visibility("default"), used)) int32_t NvOptimusEnablementCuda = 1;

namespace {

// The per-kind caches, written only under g_DSPMutex.
std::atomic<int32_t> g_lPolyphaseDevice{-1};
std::atomic<int32_t> g_lClosedInterpolatorDevice{-1};
std::atomic<int32_t> g_lFilterDevice{-1};

// A switch setting: -1 when absent or empty, else 1 for a non-zero integer, 0 for zero.
int32_t SwitchSetting(const char *cpName)
{
    clString strValue = clEnvironment::GetValue(cpName);
    if (strValue.IsEmpty()) return -1;
    return strValue.ToInt() != 0 ? 1 : 0;
}

// "DSP_USE_CUDA": GPU use for every kind that has no setting of its own.
int32_t SettingUseCuda()
{
    return SwitchSetting("DSP_USE_CUDA");
}

// "DSP_POLYPHASE_USE_CUDA": GPU use for the polyphase resampler.
int32_t SettingPolyphaseUseCuda()
{
    return SwitchSetting("DSP_POLYPHASE_USE_CUDA");
}

// "DSP_CLOSEDINTERPOLATOR_USE_CUDA": GPU use for the closed-form interpolator.
int32_t SettingClosedInterpolatorUseCuda()
{
    return SwitchSetting("DSP_CLOSEDINTERPOLATOR_USE_CUDA");
}

// "DSP_FILTER_USE_CUDA": GPU use for the convolution filter.
int32_t SettingFilterUseCuda()
{
    return SwitchSetting("DSP_FILTER_USE_CUDA");
}

// Whether the device's properties can be read and its capability runs our kernels.
bool Usable(clCudaApi &Api, int32_t lDevice)
{
    clCudaDeviceProp Prop{};
    if (Api.GetDeviceProperties(&Prop, lDevice) != cuda::cudaSuccess) return false;
    return Prop.major > lCudaMinMajor ||
           (Prop.major == lCudaMinMajor && Prop.minor >= lCudaMinMinor);
}

// The runtime's probe: a usable device index, or -1 (old driver), -2, -3, -4.
int32_t Probe()
{
    clCudaApi &Api = cuda_api();
    int32_t lCount = 0;
    int32_t lResult = Api.GetDeviceCount(&lCount);
    if (lResult == cuda::cudaErrorInsufficientDriver) return -1;
    if (lResult == cuda::cudaErrorNoDevice) return -2;
    lResult =
        Api.SetDeviceFlags(cuda::cudaDeviceScheduleBlockingSync | cuda::cudaDeviceLmemResizeToMax);
    if (lResult != cuda::cudaSuccess && lResult != cuda::cudaErrorSetOnActiveProcess) return -3;
    clCudaDeviceProp Want{};
    Want.major = lCudaMinMajor;
    Want.minor = lCudaMinMinor;
    Want.unifiedAddressing = 1;
    Want.managedMemory = 1;
    int32_t lChosen = -1;
    // The runtime returns its closest match even when nothing meets the request.
    if (Api.ChooseDevice(&lChosen, Want) == cuda::cudaSuccess && Usable(Api, lChosen))
        return lChosen;
    for (int32_t lDevice = 0; lDevice < lCount; lDevice++)
        if (Usable(Api, lDevice)) return lDevice;
    return -4;
}

int32_t Select(std::atomic<int32_t> &Cache, int32_t (*pfnKindSetting)())
{
    clSafeMutex Lock(g_DSPMutex);
    int32_t lAll = SettingUseCuda();
    int32_t lKind = pfnKindSetting();
    bool bOn = lKind >= 0 ? lKind == 1 : lAll == 1;
    if (!bOn) {
        Cache.store(-1);
        return -1;
    }
    int32_t lCached = Cache.load();
    if (lCached >= 0) return lCached;
    int32_t lDevice = Probe();
    if (lDevice >= 0) Cache.store(lDevice);
    return lDevice;
}

std::atomic<int32_t> &CacheOf(clCudaKind eKind)
{
    switch (eKind) {
    case clCudaKind::Polyphase:
        return g_lPolyphaseDevice;
    case clCudaKind::ClosedInterpolator:
        return g_lClosedInterpolatorDevice;
    case clCudaKind::Filter:
        break;
    }
    return g_lFilterDevice;
}

} // namespace

int32_t polyphase_cuda_device()
{
    return Select(g_lPolyphaseDevice, SettingPolyphaseUseCuda);
}

int32_t closedinterpolator_cuda_device()
{
    return Select(g_lClosedInterpolatorDevice, SettingClosedInterpolatorUseCuda);
}

int32_t filter_cuda_device()
{
    return Select(g_lFilterDevice, SettingFilterUseCuda);
}

int32_t cuda_cached_device(clCudaKind eKind)
{
    return CacheOf(eKind).load();
}

void clCudaBinding::Bind(clCudaKind eKind, int32_t lCap, const char *cpWhere)
{
    lDevice = cuda_cached_device(eKind);
    if (lDevice < 0) return;
    MakeCurrent(cpWhere);
    clCudaDeviceProp Prop{};
    if (cuda_api().GetDeviceProperties(&Prop, lDevice) == cuda::cudaSuccess &&
        Prop.maxThreadsPerBlock > 0)
        lBlockSize = Prop.maxThreadsPerBlock < lCap ? Prop.maxThreadsPerBlock : lCap;
}

void clCudaBinding::MakeCurrent(const char *cpWhere) const
{
    if (lDevice >= 0) cuda_check(cuda_api().SetDevice(lDevice), cpWhere, "cudaSetDevice()");
}

void cuda_check(int32_t lResult, const char *cpWhere, const char *cpCall)
{
    if (lResult == cuda::cudaSuccess) return;
    throw std::runtime_error(std::string(cpWhere) + ": " + cpCall + ": " +
                             cuda_api().GetErrorString(lResult));
}

void cufft_check(int32_t lResult, const char *cpText)
{
    if (lResult != cuda::CUFFT_SUCCESS) throw std::runtime_error(cpText);
}
