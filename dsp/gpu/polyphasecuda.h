#pragma once
// clPolyphaseCuda: the polyphase engine with its dot products on a CUDA device. The phase
// stepping and the items stay on the host; the coefficient table (shared by copies), the
// history, the input, the items and the results live on the device, and each call is one
// queue of copies and one kernel launch on the object's own stream, waited for before the
// call returns. No worker pool runs.
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/cudastream.h"
#include "dsp/resampling/polyphase.h"

#include <cstddef>
#include <cstdint>

class clWeakCudaAlloc;

class clPolyphaseCuda : public clPolyphase {
public:
    // No stream, no device buffers, no table; throws what clPolyphase() throws.
    clPolyphaseCuda();
    // Release.
    ~clPolyphaseCuda() override;

    // The design's phase rows, reversed and padded to 32 doubles, into a new device table.
    // Throws std::range_error "clPolyphaseCuda::SetCoeffs(): table too large" above 2^31
    // bytes and the device buffer's allocation and copy failures.
    void SetCoeffs(const clPolyphaseDesign &Design) override;
    // Binds the polyphase kind's device (block size at most 256), allocates and zeroes the
    // device history (taps samples of 8 bytes) and sets the phase accumulator to its start.
    // Throws std::runtime_error "clPolyphaseCuda::IntInit(): cudaMalloc()".
    void IntInit() override;
    // As clPolyphase, computed on the device; the range errors name this class
    // ("clPolyphaseCuda::Interpolate(): lDstCount >= lDstLen", "...: dpPos > dpEnd" for
    // double, "...: fpPos > fpEnd" for float) and are thrown before anything is queued.
    // The device history holds the last call's samples in that call's type; a call of the
    // other type first converts it (one round trip to the host), so an object serves both
    // types, though one of them at a time is the fast path. Device buffers only grow; a failed
    // allocation throws std::runtime_error "clPolyphaseCuda::CheckBufSizes(): cudaMalloc";
    // a failed copy, launch or wait throws with the operation's name first, and no output
    // of that call is valid.
    int32_t Interpolate(double *dpDest, int32_t lDstLen, const double *dpSrc,
                        int32_t lSrcLen) override;
    int32_t Interpolate(float *fpDest, int32_t lDstLen, const float *fpSrc,
                        int32_t lSrcLen) override;
    int32_t Decimate(double *dpDest, int32_t lDstLen, const double *dpSrc,
                     int32_t lSrcLen) override;
    int32_t Decimate(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen) override;
    // Release, a new stream, the design's ratio, SetCoeffs, IntInit. A failure leaves the
    // object released (calls return 0 until a later set-up succeeds).
    void Initialize(const clPolyphaseDesign &Design) override;
    // Zero history and the start position; nothing is reallocated.
    void Reset() override;
    // Makes this object a second runner of another clPolyphaseCuda's design: its table
    // shared on the device, a fresh history. From any other clPolyphase it throws
    // std::runtime_error "clPolyphaseCuda::operator=(): source is not type clPolyphaseCuda"
    // and leaves this object released.
    clPolyphase &operator=(const clPolyphase &Other) override;
    clPolyphaseCuda &operator=(const clPolyphaseCuda &Other)
    {
        operator=(static_cast<const clPolyphase &>(Other));
        return *this;
    }
    clPolyphaseCuda(const clPolyphaseCuda &) = delete;
    bool IsCuda() override;
    // Waits for the stream, frees every device buffer, gives up the table share, destroys
    // the stream. Never throws.
    virtual void Release();

private:
    template <typename T>
    int32_t Run(bool bDecimateRule, T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen);
    void CheckBufSizes(int64_t llInput, int64_t llOutput, int64_t llItems);
    template <typename T> void ConvertHistory(const char *cpWhere);
    void ReleaseCudaTable() noexcept;

    clCudaBinding Binding; // the device and the block size (128 until bound)
    int64_t llTableBytes;
    int64_t llHistoryBytes;
    int64_t llInputBytes;
    int64_t llOutputBytes;
    int64_t llItemBytes;
    void *vpInput;
    void *vpOutput;
    void *vpHistory;
    void *vpItems;
    clCudaStreamOwner Stream;
    clWeakCudaAlloc *pCudaTable; // shared; released by the holder that ends its count
    int32_t lHistoryWidth;       // bytes per history sample; 0 while it is all zeros
};
