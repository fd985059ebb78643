// The device-memory buffers clCudaAlloc and clWeakCudaAlloc.
#include "dsp/gpu/cudaalloc.h"

#include "dsp/gpu/cudadevice.h"
#include "platform/cuda/cuda.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Checks before narrowing: a size of 2^32 + 16 would otherwise become 16 and pass as a valid small
// buffer.
int32_t CheckedSize(size_t uAllocSize, const char *cpWhere)
{
    if (uAllocSize > static_cast<size_t>(INT32_MAX))
        throw std::runtime_error(std::string(cpWhere) + ": lAllocSize > INT32_MAX");
    return static_cast<int32_t>(uAllocSize);
}

} // namespace

// The members start as null and 0, so the Free inside Copy has nothing to release.
clCudaAlloc::clCudaAlloc(const clCudaAlloc &Other)
{
    Copy(Other);
}

clCudaAlloc::~clCudaAlloc()
{
    Free();
}

void *clCudaAlloc::SetSize(int32_t lAllocSize)
{
    if (lAllocSize == lSize) return vpData;
    // The old buffer goes before the new one is requested, so the two never occupy the device
    // together, but a failure below leaves the object empty rather than with its former contents.
    Free();
    if (lAllocSize == 0) return nullptr;
    if (lAllocSize < 0) throw std::runtime_error("clCudaAlloc::SetSize(): lAllocSize < 0");
    clCudaApi &Api = cuda_api();
    void *vpNew = nullptr;
    if (Api.Malloc(&vpNew, static_cast<size_t>(lAllocSize)) != cuda::cudaSuccess || !vpNew)
        throw std::runtime_error("clCudaAlloc::SetSize(): cudaMalloc()");
    int32_t lResult = Api.DeviceSynchronize();
    if (lResult != cuda::cudaSuccess) {
        // vpNew is not yet stored in vpData, so Free would not reach it and it must be released
        // here before the throw.
        Api.Free(vpNew);
        cuda_check(lResult, "clCudaAlloc::SetSize()", "cudaDeviceSynchronize()");
    }
    vpData = vpNew;
    lSize = lAllocSize;
    return vpData;
}

void *clCudaAlloc::SetSizeZero(int32_t lAllocSize)
{
    void *vpOld = vpData;
    void *vpNew = SetSize(lAllocSize);
    if (vpNew != vpOld) Zero();
    return vpNew;
}

void *clCudaAlloc::SetSize(size_t uAllocSize)
{
    // Releases the buffer before CheckedSize throws, so this failure also leaves the object empty.
    if (uAllocSize > static_cast<size_t>(INT32_MAX)) Free();
    return SetSize(CheckedSize(uAllocSize, "clCudaAlloc::SetSize()"));
}

void *clCudaAlloc::SetSizeZero(size_t uAllocSize)
{
    if (uAllocSize > static_cast<size_t>(INT32_MAX)) Free();
    return SetSizeZero(CheckedSize(uAllocSize, "clCudaAlloc::SetSizeZero()"));
}

void clCudaAlloc::Free()
{
    if (vpData) {
        clCudaApi &Api = cuda_api();
        Api.Free(vpData);
        Api.DeviceSynchronize();
    }
    vpData = nullptr;
    lSize = 0;
}

void clCudaAlloc::Zero()
{
    if (!vpData) return;
    clCudaApi &Api = cuda_api();
    int32_t lResult = Api.Memset(vpData, 0, static_cast<size_t>(lSize));
    const char *cpCall = "cudaMemset()";
    if (lResult == cuda::cudaSuccess) {
        lResult = Api.DeviceSynchronize();
        cpCall = "cudaDeviceSynchronize()";
    }
    if (lResult != cuda::cudaSuccess) {
        // Free runs before the throw so that the caller finds null and size 0; lResult and cpCall
        // keep the original error for the message.
        Free();
        cuda_check(lResult, "clCudaAlloc::Zero()", cpCall);
    }
}

void clCudaAlloc::Copy(const clCudaAlloc &Other)
{
    // Copying a buffer into itself changes nothing (freeing first would lose it).
    if (&Other == this) return;
    // Freeing first sets lSize to 0, so SetSize makes a new buffer even when both sizes match. An
    // empty Other gives null, and the copy ends there.
    Free();
    SetSize(Other.lSize);
    if (!vpData) return;
    clCudaApi &Api = cuda_api();
    int32_t lResult = Api.Memcpy(vpData, Other.vpData, static_cast<size_t>(lSize),
                                 cuda::cudaMemcpyDeviceToDevice);
    const char *cpCall = "cudaMemcpy()";
    if (lResult == cuda::cudaSuccess) {
        lResult = Api.DeviceSynchronize();
        cpCall = "cudaDeviceSynchronize()";
    }
    if (lResult != cuda::cudaSuccess) {
        Free();
        cuda_check(lResult, "clCudaAlloc::Copy()", cpCall);
    }
}

void clCudaAlloc::CopyTo(clCudaAlloc &Other) const
{
    Other.Copy(*this);
}

// Returns a plain clCudaAlloc by value, so cloning through a clWeakCudaAlloc yields a buffer
// without a share count.
clCudaAlloc clCudaAlloc::Clone() const
{
    return clCudaAlloc(*this);
}

clCudaAlloc &clCudaAlloc::operator=(const clCudaAlloc &Other)
{
    Copy(Other);
    return *this;
}

clWeakCudaAlloc::clWeakCudaAlloc(const clWeakCudaAlloc &Other) : clCudaAlloc(Other) {}

clWeakCudaAlloc::~clWeakCudaAlloc()
{
    // The count starts at 1, so even an object that was never shared prints this unless its
    // creator called Release. The base destructor then frees the buffer.
    if (lRefCount.load() != 0)
        std::fputs("clWeakCudaAlloc::~clWeakCudaAlloc(): lRefCount != 0\n", stderr);
}

void clWeakCudaAlloc::Copy(const clWeakCudaAlloc &Other)
{
    // The qualified name selects the base copy; an unqualified call would pick this overload again
    // and recurse without end.
    clCudaAlloc::Copy(Other);
}

clWeakCudaAlloc &clWeakCudaAlloc::operator=(const clWeakCudaAlloc &Other)
{
    Copy(Other);
    return *this;
}
