#pragma once
// The choice, per GPU stage kind, of whether a CUDA device is used and which; the binding
// of a stage object to its kind's device; the checks of runtime results; and the flag
// that asks a hybrid-graphics driver for the discrete GPU.
#include "platform/cuda/cuda.h"

#include <cstdint>

// Selection results: 0 or more a device index; -1 GPU use off for the kind, or a driver
// too old for the runtime; -2 no CUDA device; -3 the device flags could not be set; -4 no
// device that this build's kernels run on (compute capability 7.5 or newer).
//
// Each reads "DSP_USE_CUDA" and its own variable ("DSP_POLYPHASE_USE_CUDA",
// "DSP_CLOSEDINTERPOLATOR_USE_CUDA", "DSP_FILTER_USE_CUDA") under the DSP library's
// mutex; the kind's own variable, when set and not empty, decides alone, else
// "DSP_USE_CUDA" does; a non-zero integer means on. A chosen device is cached and
// returned again without asking the runtime while the kind stays on; off resets the
// cache, and the failures leave it unset, so the next call probes again. Never throws
// for a missing GPU; a value that is not a 32-bit integer throws clXString
// "clString::ToInt(): not an integer".
int32_t polyphase_cuda_device();
int32_t closedinterpolator_cuda_device();
int32_t filter_cuda_device();

enum class clCudaKind { Polyphase, ClosedInterpolator, Filter };

// The kind's cached selection, read without the mutex (-1 when none).
int32_t cuda_cached_device(clCudaKind eKind);

// The smallest compute capability the device modules are built for.
constexpr int32_t lCudaMinMajor = 7;
constexpr int32_t lCudaMinMinor = 5;

// A stage object's device: the kind's cached device at set-up, made current on the
// set-up thread and again at the start of each processing call (which may run on another
// thread), and the block size its launches use.
class clCudaBinding {
public:
    // Takes the kind's cached device; when there is one, makes it current and sets the
    // block size to the smaller of the device's maxThreadsPerBlock and lCap (it stays
    // lBlockSize, 128 at first, when the properties cannot be read). Throws
    // std::runtime_error "<cpWhere>: cudaSetDevice(): <error>" when the device cannot be
    // made current.
    void Bind(clCudaKind eKind, int32_t lCap, const char *cpWhere);
    // Makes the bound device current on the calling thread; nothing when none is bound.
    // Throws as Bind.
    void MakeCurrent(const char *cpWhere) const;

    int32_t GetDevice() const { return lDevice; }
    int32_t GetBlockSize() const { return lBlockSize; }

private:
    int32_t lDevice = -1;
    int32_t lBlockSize = 128;
};

// Throws std::runtime_error "<cpWhere>: <cpCall>: <the runtime's error text>" unless
// lResult is cuda::cudaSuccess.
void cuda_check(int32_t lResult, const char *cpWhere, const char *cpCall);
// Only CUFFT_SUCCESS is a successful transform; any other result (CUFFT_EXEC_FAILED
// included) throws std::runtime_error cpText.
void cufft_check(int32_t lResult, const char *cpText);

// Read by NVIDIA's driver on hybrid-graphics machines to run the program's CUDA work on
// the discrete GPU; 1, exported by name, read by nothing in the program.
extern "C" int32_t NvOptimusEnablementCuda;
