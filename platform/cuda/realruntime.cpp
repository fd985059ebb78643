// The real back end: the CUDA runtime and cuFFT of the toolkit (built only with it). The
// program uses per-thread default streams, so the synchronous copies and fills run on the
// calling thread's own default stream.
#define CUDA_API_PER_THREAD_DEFAULT_STREAM 1
#include "platform/cuda/backend.h"

#include <cstring>
#include <cuda_runtime_api.h>
#include <cufft.h>

namespace {

// Forwards a backend-neutral device interface to the CUDA runtime and cuFFT, almost one call to
// one call. The overloads here turn the program's own stream and copy-kind types into the
// toolkit's, and the class below uses them wherever such an argument crosses over. Streams and
// plans travel back as opaque handles that the caller keeps and hands in again, so a stream or
// plan must be created before it is used and destroyed by the caller. Failures come back as the
// libraries' integer codes.
cudaStream_t Native(clCudaStream Stream)
{
    return reinterpret_cast<cudaStream_t>(Stream);
}

cudaMemcpyKind Native(cuda::CopyKind eKind)
{
    // The number passes through unchanged, so the values of cuda::CopyKind must stay equal to
    // those of cudaMemcpyKind.
    return static_cast<cudaMemcpyKind>(eKind);
}

// Holds no data members; what persists between calls lives in the CUDA libraries or in the
// caller's handles.
class clCudaRuntime final : public clCudaApi {
public:
    int32_t GetDeviceCount(int32_t *lpCount) override
    {
        int iCount = 0;
        int32_t lResult = cudaGetDeviceCount(&iCount);
        *lpCount = iCount;
        return lResult;
    }
    int32_t SetDeviceFlags(uint32_t uFlags) override { return cudaSetDeviceFlags(uFlags); }
    int32_t ChooseDevice(int32_t *lpDevice, const clCudaDeviceProp &Prop) override
    {
        cudaDeviceProp Native;
        // Zeroed because only four criteria are filled in below; the rest would otherwise reach
        // the runtime as indeterminate values.
        std::memset(&Native, 0, sizeof(Native));
        Native.major = Prop.major;
        Native.minor = Prop.minor;
        Native.unifiedAddressing = Prop.unifiedAddressing;
        Native.managedMemory = Prop.managedMemory;
        int iDevice = *lpDevice;
        int32_t lResult = cudaChooseDevice(&iDevice, &Native);
        // On failure the caller's device number stays as it was.
        if (lResult == cudaSuccess) *lpDevice = iDevice;
        return lResult;
    }
    int32_t GetDeviceProperties(clCudaDeviceProp *pProp, int32_t lDevice) override
    {
        cudaDeviceProp Native;
        int32_t lResult = cudaGetDeviceProperties(&Native, lDevice);
        // Returns before pProp is touched, so a failed query leaves the caller's structure
        // unchanged.
        if (lResult != cudaSuccess) return lResult;
        std::memset(pProp, 0, sizeof(*pProp));
        // Copies one byte less than the field holds; the last byte keeps the zero from the memset,
        // so a longer name is cut but still terminated.
        std::memcpy(pProp->szName, Native.name, sizeof(pProp->szName) - 1);
        pProp->major = Native.major;
        pProp->minor = Native.minor;
        pProp->maxThreadsPerBlock = Native.maxThreadsPerBlock;
        pProp->unifiedAddressing = Native.unifiedAddressing;
        pProp->managedMemory = Native.managedMemory;
        return cudaSuccess;
    }
    int32_t SetDevice(int32_t lDevice) override { return cudaSetDevice(lDevice); }
    int32_t GetDevice(int32_t *lpDevice) override
    {
        int iDevice = 0;
        int32_t lResult = cudaGetDevice(&iDevice);
        *lpDevice = iDevice;
        return lResult;
    }
    const char *GetErrorString(int32_t lError) override
    {
        // Takes runtime codes only. The Fft methods return cuFFT codes, which are numbered
        // separately: 1 is CUFFT_INVALID_PLAN there but cudaErrorInvalidValue here.
        return cudaGetErrorString(static_cast<cudaError_t>(lError));
    }
    int32_t Malloc(void **vppDevice, size_t uBytes) override
    {
        return cudaMalloc(vppDevice, uBytes);
    }
    int32_t Free(void *vpDevice) override { return cudaFree(vpDevice); }
    int32_t Memset(void *vpDevice, int iValue, size_t uBytes) override
    {
        return cudaMemset(vpDevice, iValue, uBytes);
    }
    int32_t Memcpy(void *vpDest, const void *vpSrc, size_t uBytes, cuda::CopyKind eKind) override
    {
        return cudaMemcpy(vpDest, vpSrc, uBytes, Native(eKind));
    }
    int32_t DeviceSynchronize() override { return cudaDeviceSynchronize(); }
    int32_t StreamCreate(clCudaStream *pStream) override
    {
        cudaStream_t Stream = nullptr;
        int32_t lResult = cudaStreamCreate(&Stream);
        *pStream = reinterpret_cast<clCudaStream>(Stream);
        return lResult;
    }
    int32_t StreamDestroy(clCudaStream Stream) override
    {
        return cudaStreamDestroy(Native(Stream));
    }
    int32_t StreamSynchronize(clCudaStream Stream) override
    {
        return cudaStreamSynchronize(Native(Stream));
    }
    int32_t MemcpyAsync(void *vpDest, const void *vpSrc, size_t uBytes, cuda::CopyKind eKind,
                        clCudaStream Stream) override
    {
        // May return before the copy is done, so both buffers must stay valid until the stream has
        // been synchronised.
        return cudaMemcpyAsync(vpDest, vpSrc, uBytes, Native(eKind), Native(Stream));
    }
    int32_t MemsetAsync(void *vpDevice, int iValue, size_t uBytes, clCudaStream Stream) override
    {
        return cudaMemsetAsync(vpDevice, iValue, uBytes, Native(Stream));
    }
    int32_t Launch(const clCudaLaunch &L) override
    {
        // An empty function pointer is reported as an error code instead of being called.
        if (!L.pfnDevice) return cudaErrorInvalidDeviceFunction;
        L.pfnDevice(L.lGrid, L.lBlock, Native(L.Stream), L.vpArgs);
        // The launch's outcome is read from the runtime's last error, which this call also resets
        // to success.
        return cudaGetLastError();
    }
    int32_t FftPlan1d(clCufftHandle *pPlan, int32_t lSize, cuda::FftType eType,
                      int32_t lBatch) override
    {
        cufftHandle Plan = 0;
        // The cast keeps the number, so cuda::FftType must match cufftType. A failed plan is
        // handed back as -1, not as the initial 0.
        int32_t lResult = cufftPlan1d(&Plan, lSize, static_cast<cufftType>(eType), lBatch);
        *pPlan = lResult == CUFFT_SUCCESS ? static_cast<clCufftHandle>(Plan) : -1;
        return lResult;
    }
    int32_t FftSetStream(clCufftHandle Plan, clCudaStream Stream) override
    {
        return cufftSetStream(Plan, Native(Stream));
    }
    int32_t FftDestroy(clCufftHandle Plan) override { return cufftDestroy(Plan); }
    int32_t FftExecD2Z(clCufftHandle Plan, double *dpIn, double *dpOut) override
    {
        // The output is interleaved real and imaginary parts, n/2 + 1 complex values per
        // transform: n = 8 gives 5, so dpOut needs room for 10 doubles.
        return cufftExecD2Z(Plan, dpIn, reinterpret_cast<cufftDoubleComplex *>(dpOut));
    }
    int32_t FftExecZ2D(clCufftHandle Plan, double *dpIn, double *dpOut) override
    {
        // cuFFT does not scale, so a forward and inverse pair multiplies the data by n: with n =
        // 8, 1.5 comes back as 12.
        return cufftExecZ2D(Plan, reinterpret_cast<cufftDoubleComplex *>(dpIn), dpOut);
    }
    int32_t FftExecR2C(clCufftHandle Plan, float *fpIn, float *fpOut) override
    {
        return cufftExecR2C(Plan, fpIn, reinterpret_cast<cufftComplex *>(fpOut));
    }
    int32_t FftExecC2R(clCufftHandle Plan, float *fpIn, float *fpOut) override
    {
        return cufftExecC2R(Plan, reinterpret_cast<cufftComplex *>(fpIn), fpOut);
    }
};

} // namespace

clCudaApi *cuda_real_backend()
{
    // Built on the first call and shared by every later one; the caller must not delete the
    // returned pointer.
    static clCudaRuntime Runtime;
    return &Runtime;
}
