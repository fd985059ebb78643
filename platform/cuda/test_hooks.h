#pragma once
// For tests only: the CPU emulation of the CUDA runtime and cuFFT, installed in place of
// the build's own back end. Its devices, driver and faults are configurable; device
// memory is a tagged arena of host memory against which every copy, fill, launch and
// transform argument is checked (a violation is written to the standard error stream
// and ends the process unless the configuration asks to count it instead); asynchronous
// work waits in its stream's queue until that stream or the device is synchronised; a
// launch runs every block x thread, the blocks in a seeded shuffled order.
#include "platform/cuda/cuda.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cuda_test {

struct clEmuDevice {
    std::string strName = "Aurivale emulated device";
    int32_t lMajor = 7;
    int32_t lMinor = 5;
    int32_t lMaxThreadsPerBlock = 1024;
    bool bPropertiesFail = false; // cudaGetDeviceProperties fails for this device
};

// Unscaled real transforms of n values (n a power of two), in the conventions of the
// caller's own transform library; the emulated cuFFT plans are computed with them.
//   Forward: X[k] = sum_j x[j] e^(+2 pi i jk/n) for k = 0 .. n/2, interleaved (n + 2 values).
//   Inverse: x[j] = sum_{k=0}^{n-1} X[k] e^(-2 pi i jk/n) over the Hermitian spectrum that
//            X[0 .. n/2] gives, the imaginary parts of X[0] and X[n/2] ignored.
// In and out never overlap. Without them plan creation fails with CUFFT_SETUP_FAILED.
template <typename T> struct clEmuRealTransform {
    std::function<void(int32_t n, const T *x, T *X)> fnForward;
    std::function<void(int32_t n, const T *X, T *x)> fnInverse;
};

struct clEmuConfig {
    std::vector<clEmuDevice> Devices = {clEmuDevice()};
    bool bOldDriver = false;    // cudaGetDeviceCount: cudaErrorInsufficientDriver
    bool bFlagsRefused = false; // cudaSetDeviceFlags: cudaErrorInvalidValue
    bool bChooseFails = false;  // cudaChooseDevice: cudaErrorInvalidValue
    uint64_t uSeed = 1;         // the shuffle of launch blocks
    clEmuRealTransform<double> TransformD;
    clEmuRealTransform<float> TransformF;

    // Fault injection. Allocations after lMallocFailAfter successful ones fail (-1:
    // never); the other codes, when not success, are the results of every such call.
    int32_t lMallocFailAfter = -1;
    int32_t lLaunchError = cuda::cudaSuccess;
    int32_t lSyncError = cuda::cudaSuccess; // stream and device synchronisation
    int32_t lPlanResult = cuda::CUFFT_SUCCESS;
    int32_t lSetStreamResult = cuda::CUFFT_SUCCESS;
    int32_t lExecResult = cuda::CUFFT_SUCCESS; // the output then holds NaN

    bool bAbortOnViolation = true;
};

// The installed emulation, for a test's checks and for changing its faults.
class clEmulation {
public:
    virtual ~clEmulation() = default;
    // The configuration in force; a test may change its fault fields while installed.
    virtual clEmuConfig &Config() = 0;
    // Runtime and cuFFT calls made since installation.
    virtual int64_t CallCount() const = 0;
    // The calling thread's current device (0 until cudaSetDevice).
    virtual int32_t CurrentDevice() const = 0;
    virtual int32_t LiveAllocations() const = 0;
    virtual int32_t LiveStreams() const = 0;
    virtual int32_t LivePlans() const = 0;
    // Checks that were violated (only counted with bAbortOnViolation false), and the last.
    virtual int32_t Violations() const = 0;
    virtual std::string LastViolation() const = 0;
};

// Replaces the back end with a fresh emulation (ending an installed one) and returns it.
clEmulation &InstallEmulation(const clEmuConfig &Config = clEmuConfig());
// Ends the emulation; the build's own back end serves again.
void RemoveEmulation();

// Installs the emulation for a scope.
class clScopedEmulation {
public:
    explicit clScopedEmulation(const clEmuConfig &Config = clEmuConfig())
        : pEmu(&InstallEmulation(Config))
    {
    }
    clScopedEmulation(const clScopedEmulation &) = delete;
    clScopedEmulation &operator=(const clScopedEmulation &) = delete;
    ~clScopedEmulation() { RemoveEmulation(); }
    clEmulation *operator->() const { return pEmu; }
    clEmulation &operator*() const { return *pEmu; }

private:
    clEmulation *pEmu;
};

} // namespace cuda_test
