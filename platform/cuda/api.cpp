// The choice of back end, the back end of a build without a device, and the error names.
#include "platform/cuda/backend.h"

#include <atomic>

using namespace cuda;

namespace {

// The back end of a build made without the toolkit: there is no device.
class clCudaAbsent final : public clCudaApi {
public:
    // The output is set before the error is returned, so a caller that looks at the count alone
    // also finds no device.
    int32_t GetDeviceCount(int32_t *lpCount) override
    {
        *lpCount = 0;
        return cudaErrorNoDevice;
    }
    int32_t SetDeviceFlags(uint32_t) override { return cudaErrorNoDevice; }
    int32_t ChooseDevice(int32_t *, const clCudaDeviceProp &) override { return cudaErrorNoDevice; }
    int32_t GetDeviceProperties(clCudaDeviceProp *, int32_t) override { return cudaErrorNoDevice; }
    int32_t SetDevice(int32_t) override { return cudaErrorNoDevice; }
    int32_t GetDevice(int32_t *) override { return cudaErrorNoDevice; }
    // Names still work here because the lookup needs no device.
    const char *GetErrorString(int32_t lError) override { return cuda_error_name(lError); }
    // Clears the output, so a caller that frees it on its error path passes null, not a leftover
    // address.
    int32_t Malloc(void **vppDevice, size_t) override
    {
        *vppDevice = nullptr;
        return cudaErrorNoDevice;
    }
    int32_t Free(void *) override { return cudaErrorNoDevice; }
    int32_t Memset(void *, int, size_t) override { return cudaErrorNoDevice; }
    int32_t Memcpy(void *, const void *, size_t, CopyKind) override { return cudaErrorNoDevice; }
    int32_t DeviceSynchronize() override { return cudaErrorNoDevice; }
    int32_t StreamCreate(clCudaStream *pStream) override
    {
        *pStream = nullptr;
        return cudaErrorNoDevice;
    }
    int32_t StreamDestroy(clCudaStream) override { return cudaErrorNoDevice; }
    int32_t StreamSynchronize(clCudaStream) override { return cudaErrorNoDevice; }
    int32_t MemcpyAsync(void *, const void *, size_t, CopyKind, clCudaStream) override
    {
        return cudaErrorNoDevice;
    }
    int32_t MemsetAsync(void *, int, size_t, clCudaStream) override { return cudaErrorNoDevice; }
    int32_t Launch(const clCudaLaunch &) override { return cudaErrorNoDevice; }
    // Answers with cuFFT's own codes, not the runtime's: planning fails at setup and leaves the
    // handle at -1, so the calls below, for which no plan can exist, report an invalid one.
    int32_t FftPlan1d(clCufftHandle *pPlan, int32_t, FftType, int32_t) override
    {
        *pPlan = -1;
        return CUFFT_SETUP_FAILED;
    }
    int32_t FftSetStream(clCufftHandle, clCudaStream) override { return CUFFT_INVALID_PLAN; }
    int32_t FftDestroy(clCufftHandle) override { return CUFFT_INVALID_PLAN; }
    int32_t FftExecD2Z(clCufftHandle, double *, double *) override { return CUFFT_INVALID_PLAN; }
    int32_t FftExecZ2D(clCufftHandle, double *, double *) override { return CUFFT_INVALID_PLAN; }
    int32_t FftExecR2C(clCufftHandle, float *, float *) override { return CUFFT_INVALID_PLAN; }
    int32_t FftExecC2R(clCufftHandle, float *, float *) override { return CUFFT_INVALID_PLAN; }
};

// Borrowed, not owned: whoever installs a back end must keep it alive until another value is
// stored and no call is still using it. Atomic, so a switch on one thread is seen whole on
// another.
std::atomic<clCudaApi *> g_pInstalled{nullptr};

} // namespace

void cuda_set_backend(clCudaApi *pApi)
{
    g_pInstalled.store(pApi);
}

clCudaApi &cuda_api()
{
    // An installed back end wins even over the real one, which lets tests run in a toolkit build.
    if (clCudaApi *pApi = g_pInstalled.load()) return *pApi;
    if (clCudaApi *pReal = cuda_real_backend()) return *pReal;
    // Built on first need; being a static, it stays valid for callers that keep the reference.
    static clCudaAbsent Absent;
    return Absent;
}

bool cuda_toolkit_built()
{
#ifdef AURIVALE_CUDA_TOOLKIT
    return true;
#else
    return false;
#endif
}

#ifndef AURIVALE_CUDA_TOOLKIT
// Defined under this condition alone, so that a toolkit build can provide its own definition
// without a clash at link time.
clCudaApi *cuda_real_backend()
{
    return nullptr;
}
#endif

// Takes runtime codes. cuFFT results share the same small numbers with other meanings:
// CUFFT_INVALID_PLAN is 1 and would come out as "invalid argument". The strings are literals, so
// the caller must not free them.
const char *cuda_error_name(int32_t lError)
{
    switch (lError) {
    case cudaSuccess:
        return "no error";
    case cudaErrorInvalidValue:
        return "invalid argument";
    case cudaErrorMemoryAllocation:
        return "out of memory";
    case cudaErrorInvalidConfiguration:
        return "invalid configuration argument";
    case cudaErrorInsufficientDriver:
        return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorSetOnActiveProcess:
        return "cannot set while device is active in this process";
    case cudaErrorNoDevice:
        return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice:
        return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle:
        return "invalid resource handle";
    case cudaErrorIllegalAddress:
        return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources:
        return "too many resources requested for launch";
    case cudaErrorLaunchFailure:
        return "unspecified launch failure";
    default:
        return "unknown error";
    }
}
