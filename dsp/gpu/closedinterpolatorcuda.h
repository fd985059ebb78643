#pragma once
// clClosedInterpolatorCuda: the closed-form interpolator with its block transforms and the
// overlap averaging on a CUDA device (cuFFT). The block geometry, the FIFOs and the tail
// carried between blocks stay on the host; the window, the long spectrum and the
// up-sampled block live on the device. Double samples only.
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/cudastream.h"
#include "dsp/resampling/closedinterpolator.h"

#include <cstdint>

class clClosedInterpolatorCuda : public clClosedInterpolator {
public:
    // No stream, no plans, no device buffers; throws what clClosedInterpolator() throws.
    clClosedInterpolatorCuda();
    // Releases the device state.
    ~clClosedInterpolatorCuda() override;

    // As clClosedInterpolator::Initialize, with this class's name in the range errors
    // (thrown after the previous device state is released, so the object then holds none).
    // Binds the closed-form kind's device (block size at most 128), makes the stream, the
    // device buffers (failure: std::runtime_error "clClosedInterpolatorCuda::Initialize():
    // cudaMalloc()"), the forward plan of L and the inverse plan of L x factor points
    // ("clClosedInterpolatorCuda::Initialize(): CUDA init error") and the window; empties the
    // FIFOs. After a failure the object is unusable (Process returns false) until a later
    // Initialize succeeds.
    void Initialize(int32_t lFactor, int32_t lLength, int32_t bNormalP) override;
    // As clClosedInterpolator::Process, each block computed on the device. A failed
    // transform throws std::runtime_error "clClosedInterpolatorCuda::Process(): CUDA exec
    // error 1" (forward) or "... 2" (inverse), a failed copy, launch or wait throws with the
    // operation's name; that block's output is not delivered.
    bool Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen) override;
    // Always throws std::runtime_error "clClosedInterpolatorCuda::Initialize(): float not
    // supported"; nothing is consumed or produced.
    bool Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen) override;
    // Drops all buffered signal (host and device); the window stays. Throws
    // std::runtime_error "clClosedInterpolatorCuda::Reset(): cudaMemset()" when a device
    // fill fails.
    void Reset() override;
    bool IsCuda() override;

private:
    void ReleaseDevice() noexcept;

    clCudaBinding Binding; // the device and the block size (128 until bound)
    double *dpDevOverlap;  // M >> shift: the second estimate of the normal scheme
    double *dpDevWork;     // M
    double *dpDevSpectrum; // bins complex values (interleaved)
    double *dpDevWindow;   // L: the Tukey window times 1/L
    clCufftHandle ForwardPlan;
    clCufftHandle InversePlan;
    clCudaStreamOwner Stream;
};
