#pragma once
// clCudaStreamOwner: a GPU stage object's own CUDA stream, and the checked forms of what the
// stages queue on it. A failed call waits for the stream before it throws, so that nothing
// queued earlier still reads or writes the caller's memory after the throw; failures throw
// std::runtime_error "<cpWhere>: <call>: <the runtime's error text>".
#include "platform/cuda/cuda.h"

#include <cstddef>
#include <cstdint>

class clCudaStreamOwner {
public:
    clCudaStreamOwner() = default;
    clCudaStreamOwner(const clCudaStreamOwner &) = delete;
    clCudaStreamOwner &operator=(const clCudaStreamOwner &) = delete;
    // Destroy.
    ~clCudaStreamOwner();

    // A new stream (after Destroy of the current one). Throws "<cpWhere>:
    // cudaStreamCreate(): ...".
    void Create(const char *cpWhere);
    // Waits for the stream and destroys it; never throws. Nothing without a stream.
    void Destroy() noexcept;
    clCudaStream Get() const { return Stream; }
    bool Exists() const { return Stream != nullptr; }

    // Queue a copy of uBytes (nothing for 0) or a zero fill of uBytes.
    void Copy(void *vpDest, const void *vpSrc, size_t uBytes, cuda::CopyKind eKind,
              const char *cpWhere);
    void Zero(void *vpDevice, size_t uBytes, const char *cpWhere);
    // Checks a launch result (cpKernel names the kernel in the text).
    void CheckLaunch(int32_t lResult, const char *cpWhere, const char *cpKernel);
    // Checks cuFFT execution results: anything but CUFFT_SUCCESS throws cpText.
    void CheckFft(int32_t lResult, const char *cpText);
    // Waits for everything queued; throws "<cpWhere>: cudaStreamSynchronize(): ...".
    void Wait(const char *cpWhere);
    // Waits, ignoring the result (before a throw, and in releases).
    void Drain() noexcept;

private:
    clCudaStream Stream = nullptr;
};

// cudaMalloc of uBytes; null for 0. Throws std::runtime_error cpText when the device has no
// room.
void *cuda_malloc(size_t uBytes, const char *cpText);
// cudaFree of a buffer and null into its pointer; never throws.
void cuda_free(void *&vpDevice) noexcept;
