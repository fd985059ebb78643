#pragma once
// The CUDA runtime and cuFFT calls the GPU stages make, behind one small interface with
// two back ends: the real runtime (in builds made with the CUDA toolkit) and a CPU
// emulation that tests install (platform/cuda/test_hooks.h). Without the toolkit and
// without an installed emulation every call reports that there is no device.
//
// Error and result codes carry the runtime's and cuFFT's own numbers, so callers compare
// them with the names below whichever back end runs. The names sit in namespace cuda so
// that the real back end can include the toolkit's headers beside this one.

#include <cstddef>
#include <cstdint>

namespace cuda {

// Runtime error codes (cudaError_t).
enum : int32_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInsufficientDriver = 35,
    cudaErrorSetOnActiveProcess = 36,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchFailure = 719,
};

// cuFFT result codes (cufftResult).
enum : int32_t {
    CUFFT_SUCCESS = 0,
    CUFFT_INVALID_PLAN = 1,
    CUFFT_ALLOC_FAILED = 2,
    CUFFT_INVALID_VALUE = 4,
    CUFFT_INTERNAL_ERROR = 5,
    CUFFT_EXEC_FAILED = 6,
    CUFFT_SETUP_FAILED = 7,
    CUFFT_INVALID_SIZE = 8,
};

// cuFFT transform types (cufftType), with cuFFT's own values.
enum FftType : int32_t {
    CUFFT_R2C = 0x2a,
    CUFFT_C2R = 0x2c,
    CUFFT_D2Z = 0x6a,
    CUFFT_Z2D = 0x6c,
};

// Copy directions (cudaMemcpyKind).
enum CopyKind : int32_t {
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
};

// Device flags for cudaSetDeviceFlags.
constexpr uint32_t cudaDeviceScheduleBlockingSync = 0x04;
constexpr uint32_t cudaDeviceLmemResizeToMax = 0x10;

} // namespace cuda

// The device properties the stages read or ask for (a subset of cudaDeviceProp).
struct clCudaDeviceProp {
    char szName[256];
    int32_t major;
    int32_t minor;
    int32_t maxThreadsPerBlock;
    int32_t unifiedAddressing;
    int32_t managedMemory;
};

// A stream of the running back end; null is the calling thread's default stream.
struct clCudaStreamImpl;
typedef clCudaStreamImpl *clCudaStream;

// A cuFFT plan handle; -1 means no plan.
typedef int32_t clCufftHandle;

// One device range a kernel reads or writes, listed for the emulation's checks.
struct clCudaRange {
    const void *vpDevice;
    int64_t lBytes;
    bool bWrite;
};

// One kernel launch: lGrid blocks of lBlock threads on a stream. pfnDevice is the host
// launch stub of the compiled device kernel (null in a build without the toolkit);
// pfnElement runs element i on the host (the emulation calls it for every block x thread,
// the body itself skips i not below its count). vpArgs is the kernel's argument record
// (uArgsBytes bytes, copied at launch as the runtime copies kernel arguments) that both
// receive; pRanges are the device ranges it touches.
struct clCudaLaunch {
    int32_t lGrid;
    int32_t lBlock;
    clCudaStream Stream;
    void (*pfnDevice)(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs);
    void (*pfnElement)(const void *vpArgs, int32_t lIndex);
    const void *vpArgs;
    size_t uArgsBytes;
    const clCudaRange *pRanges;
    int32_t lRangeCount;
};

// The runtime and cuFFT calls, one virtual per call, with the runtime's parameters.
class clCudaApi {
public:
    virtual ~clCudaApi() = default;

    virtual int32_t GetDeviceCount(int32_t *lpCount) = 0;
    virtual int32_t SetDeviceFlags(uint32_t uFlags) = 0;
    // The device that best matches Prop (major, unifiedAddressing, managedMemory).
    virtual int32_t ChooseDevice(int32_t *lpDevice, const clCudaDeviceProp &Prop) = 0;
    virtual int32_t GetDeviceProperties(clCudaDeviceProp *pProp, int32_t lDevice) = 0;
    // Makes lDevice current on the calling thread.
    virtual int32_t SetDevice(int32_t lDevice) = 0;
    virtual int32_t GetDevice(int32_t *lpDevice) = 0;
    virtual const char *GetErrorString(int32_t lError) = 0;

    virtual int32_t Malloc(void **vppDevice, size_t uBytes) = 0;
    virtual int32_t Free(void *vpDevice) = 0;
    virtual int32_t Memset(void *vpDevice, int iValue, size_t uBytes) = 0;
    virtual int32_t Memcpy(void *vpDest, const void *vpSrc, size_t uBytes,
                           cuda::CopyKind eKind) = 0;
    virtual int32_t DeviceSynchronize() = 0;

    virtual int32_t StreamCreate(clCudaStream *pStream) = 0;
    virtual int32_t StreamDestroy(clCudaStream Stream) = 0;
    virtual int32_t StreamSynchronize(clCudaStream Stream) = 0;
    virtual int32_t MemcpyAsync(void *vpDest, const void *vpSrc, size_t uBytes,
                                cuda::CopyKind eKind, clCudaStream Stream) = 0;
    virtual int32_t MemsetAsync(void *vpDevice, int iValue, size_t uBytes, clCudaStream Stream) = 0;
    // Queues the kernel; the result is the launch error (cudaGetLastError after it).
    virtual int32_t Launch(const clCudaLaunch &Launch) = 0;

    // One-dimensional plans of a single transform (batch 1).
    virtual int32_t FftPlan1d(clCufftHandle *pPlan, int32_t lSize, cuda::FftType eType,
                              int32_t lBatch) = 0;
    virtual int32_t FftSetStream(clCufftHandle Plan, clCudaStream Stream) = 0;
    virtual int32_t FftDestroy(clCufftHandle Plan) = 0;
    // Complex data are interleaved (re, im) pairs; lSize reals give lSize / 2 + 1 bins.
    virtual int32_t FftExecD2Z(clCufftHandle Plan, double *dpIn, double *dpOut) = 0;
    virtual int32_t FftExecZ2D(clCufftHandle Plan, double *dpIn, double *dpOut) = 0;
    virtual int32_t FftExecR2C(clCufftHandle Plan, float *fpIn, float *fpOut) = 0;
    virtual int32_t FftExecC2R(clCufftHandle Plan, float *fpIn, float *fpOut) = 0;

    // For the emulation: reports whether a kernel may touch the lBytes at vpDevice (a
    // live device allocation; bWrite for a write). The real runtime cannot tell: true.
    virtual bool CheckRange(const void *vpDevice, int64_t lBytes, bool bWrite)
    {
        (void)vpDevice;
        (void)lBytes;
        (void)bWrite;
        return true;
    }
};

// The back end in use: the installed emulation, else the real runtime in a toolkit build,
// else one that has no device. Never null.
clCudaApi &cuda_api();

// True in a build made with the CUDA toolkit (the real back end and the device kernels).
bool cuda_toolkit_built();
