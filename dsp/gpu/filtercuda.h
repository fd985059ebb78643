#pragma once
// clFilterCuda: the FFT convolution filter with its block transforms (cuFFT), spectral
// multiplication and overlap handling on a CUDA device. Geometry, FIFOs and the response
// designs are the host class's; every response set-up ends in Transform, which puts the
// response on the device, and every completed block is one queue of copies, two
// transforms and one or two kernels on the object's own stream.
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/cudastream.h"
#include "dsp/resampling/filter.h"

#include <cstddef>
#include <cstdint>

class clFilterCuda : public clFilter {
public:
    // No stream, no plans, no device buffers; throws what clFilter() throws.
    clFilterCuda();
    // Releases the device state.
    ~clFilterCuda() override;

    // The response of the N samples at data into the device filter spectrum, scaled by 2/N
    // unless bRaw. The first Transform after an impulse or length set-up (or one of another
    // sample type) sets the device up: binds the filter kind's device (block size at most
    // 128), makes the stream ("clFilterCuda::Init(): cudaStreamCreate()"), the buffers
    // ("clFilterCuda::Init(): cudaMalloc") and the plans ("clFilterCuda::Init(): CUDA init
    // error 1", binding them to the stream "... 2"), and clears the device history; a later
    // one (a new response on the same set-up) keeps the history, as the host filter does.
    // A failure releases the device state and leaves the filter to be set up again.
    void Transform(const double *dpData, bool bRaw) override;
    void Transform(const float *fpData, bool bRaw) override;
    // Frees the device state, then as clFilter::Uninitialize.
    void Uninitialize() override;
    // Zero device history, then as clFilter::Reset.
    void Reset() override;
    // As clFilter::Put, each block filtered on the device; the per-call spectrum (N/2 + 1
    // bins in the DSP library's transform convention) is used for this call's blocks only,
    // the stored response stays. Throws clXFilter "clFilterCuda::Put(): unsupported
    // convolution type" where the host class throws its text, and "clFilterCuda::Put():
    // sample type differs from the set-up" for samples of the other type; a failed transform
    // std::runtime_error "clFilterCuda::Put(): CUDA exec error 1" (forward) or "... 2"
    // (inverse), a failed copy, launch or wait with the operation's name. A failed block's
    // output is lost; the FIFOs keep what they held.
    void Put(const double *dpSrc, int32_t lCount, const clDSPComplexD *cdpSpectrum) override;
    void Put(const float *fpSrc, int32_t lCount, const clDSPComplexF *cfpSpectrum) override;
    void Put(const double *dpSrc, int32_t lCount) override;
    void Put(const float *fpSrc, int32_t lCount) override;
    // As clFilter::GetResponse, read back from the device spectrum.
    void GetResponse(clDSPComplexD *cdpSpectrum) override;
    void GetResponse(clDSPComplexF *cfpSpectrum) override;
    void GetResponse(double *dpValues) override;
    void GetResponse(float *fpValues) override;
    bool IsCuda() override;

protected:
    void OnDiscard() override;

private:
    template <typename T> void TransformT(const T *pData, bool bRaw);
    template <typename T, typename C> void PutT(const T *pSrc, int32_t lCount, const C *pSpectrum);
    void SetUpDevice(size_t uWidth);
    void ReleaseDevice() noexcept;
    void PullResponse();

    clCudaBinding Binding; // the device and the block size (128 until bound)
    size_t uSampleWidth;   // 8 double, 4 float, 0 released
    size_t uComplexWidth;  // 16, 8 or 0
    int32_t lDevSize;      // N and H of the device state
    int32_t lDevHistory;
    void *vpDevHistory;      // H samples
    void *vpDevWork;         // N samples
    void *vpDevFilter;       // N/2 + 1 bins: the stored response
    void *vpDevWorkSpectrum; // N/2 + 1 bins
    void *vpDevCall;         // N/2 + 1 bins: a per-call spectrum, made at its first use
    float fScale;            // 1/N
    double dScale;
    clCudaStreamOwner Stream;
    clCufftHandle ForwardPlan;
    clCufftHandle InversePlan;
    clDSPAlloc CallStaging; // the per-call spectrum conjugated for the device
};
