// A GPU stage object's own stream and its checked queueing.
#include "dsp/gpu/cudastream.h"

#include "dsp/gpu/cudadevice.h"

#include <stdexcept>

// Owns one CUDA stream and turns failed calls on it into exceptions. Copy and Zero queue work in
// order, so callers use Wait before they read results or reuse host memory. When queueing, a
// launch or a transform fails, the stream is drained before the throw, so earlier work no longer
// touches buffers the caller may then release.
clCudaStreamOwner::~clCudaStreamOwner()
{
    Destroy();
}

void clCudaStreamOwner::Create(const char *cpWhere)
{
    Destroy();
    clCudaStream New = nullptr;
    cuda_check(cuda_api().StreamCreate(&New), cpWhere, "cudaStreamCreate()");
    Stream = New;
}

void clCudaStreamOwner::Destroy() noexcept
{
    if (Stream == nullptr) return;
    clCudaApi &Api = cuda_api();
    // Queued work is finished before the handle goes; the result is ignored because release must
    // not throw.
    Api.StreamSynchronize(Stream);
    Api.StreamDestroy(Stream);
    Stream = nullptr;
}

void clCudaStreamOwner::Drain() noexcept
{
    if (Stream != nullptr) cuda_api().StreamSynchronize(Stream);
}

void clCudaStreamOwner::Copy(void *vpDest, const void *vpSrc, size_t uBytes, cuda::CopyKind eKind,
                             const char *cpWhere)
{
    if (uBytes == 0) return;
    int32_t lResult = cuda_api().MemcpyAsync(vpDest, vpSrc, uBytes, eKind, Stream);
    if (lResult == cuda::cudaSuccess) return;
    // lResult was saved beforehand, so the error reported is that of the copy and not of the
    // drain.
    Drain();
    cuda_check(lResult, cpWhere, "cudaMemcpyAsync()");
}

void clCudaStreamOwner::Zero(void *vpDevice, size_t uBytes, const char *cpWhere)
{
    if (uBytes == 0) return;
    int32_t lResult = cuda_api().MemsetAsync(vpDevice, 0, uBytes, Stream);
    if (lResult == cuda::cudaSuccess) return;
    Drain();
    cuda_check(lResult, cpWhere, "cudaMemsetAsync()");
}

void clCudaStreamOwner::CheckLaunch(int32_t lResult, const char *cpWhere, const char *cpKernel)
{
    if (lResult == cuda::cudaSuccess) return;
    Drain();
    cuda_check(lResult, cpWhere, cpKernel);
}

void clCudaStreamOwner::CheckFft(int32_t lResult, const char *cpText)
{
    if (lResult == cuda::CUFFT_SUCCESS) return;
    Drain();
    cufft_check(lResult, cpText);
}

void clCudaStreamOwner::Wait(const char *cpWhere)
{
    cuda_check(cuda_api().StreamSynchronize(Stream), cpWhere, "cudaStreamSynchronize()");
}

void *cuda_malloc(size_t uBytes, const char *cpText)
{
    if (uBytes == 0) return nullptr;
    void *vpDevice = nullptr;
    if (cuda_api().Malloc(&vpDevice, uBytes) != cuda::cudaSuccess || vpDevice == nullptr)
        throw std::runtime_error(cpText);
    return vpDevice;
}

// Takes the pointer by reference and nulls it, so a second call on the same variable does nothing;
// other copies of the address are not cleared.
void cuda_free(void *&vpDevice) noexcept
{
    if (vpDevice != nullptr) cuda_api().Free(vpDevice);
    vpDevice = nullptr;
}
