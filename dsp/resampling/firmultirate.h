#pragma once
// clFIRMultiRate and its rate changers clFIRInterpolator and clFIRDecimator: one channel of
// doubles raised or lowered in rate by 2, 3, 4 or 8 through a linear-phase or minimum-phase
// windowed-sinc FIR, in blocks of any size through a FIFO.
#include "dsp/dspop/firpolyphase.h"
#include "dsp/resampling/rebuffer.h"
#include "foundation/alloc.h"

#include <cstdint>

class clDSPOp;

class clFIRMultiRate {
public:
    // Factor 1, no filter. Throws what dspop_new throws.
    clFIRMultiRate();
    virtual ~clFIRMultiRate();
    clFIRMultiRate(const clFIRMultiRate &) = delete;
    clFIRMultiRate &operator=(const clFIRMultiRate &) = delete;

    // Clears the FIR history (and the decimation phase); the coefficients stay.
    virtual void Reset();

    // Stores the factor and designs a linear-phase low-pass at 0.95351 / factor of the higher
    // rate's Nyquist frequency with lTaps taps (made odd; 0: 255, 383, 511 or 1023 for the
    // factors 2, 3, 4, 8). With bUpperBand the filter keeps the upper band instead: the mirror
    // image of the low-pass (coefficient n times (-1)^n) at lTaps or, for 0, 255, 191, 127 or
    // 63 taps, so the band between 1 - 0.95351 / factor and 1 passes. pUnused is not read.
    // Returns false for another factor (kept, with no filter installed); lTaps below 0 throws
    // the design's std::range_error, no filter installed. Neither touches the FIFO.
    bool Initialize(int32_t lFactorP, const double *pUnused, bool bUpperBand, int32_t lTaps);
    // As Initialize with the minimum-phase design: dPhaseMix 0 minimum phase, up to 1 blending
    // towards linear phase. The installed length may differ from lTaps.
    bool InitializeMinimumPhase(int32_t lFactorP, const double *pUnused, bool bUpperBand,
                                int32_t lTaps, double dPhaseMix);

    int32_t GetFactor() const { return lFactor; }
    // Taps of the installed filter, 0 when none.
    int32_t GetLength() const;

protected:
    bool Design(int32_t lFactorP, bool bUpperBand, int32_t lTaps, bool bMinimumPhase,
                double dPhaseMix);
    // Removes the filter; Put and Get then throw.
    void RemoveFilter();

    int32_t lFactor;
    clDSPOp *pFIR; // owned: coefficients and streaming state
    bool bInitialized;
    uint32_t uDesign = 0; // counts the designs installed and removed
};

class clFIRInterpolator : public clFIRMultiRate {
public:
    clFIRInterpolator();
    ~clFIRInterpolator() override;

    // FIR state cleared and the output FIFO emptied.
    void Reset() override;
    // Frees the scratch buffer and removes the filter; the FIFO keeps its contents.
    void Uninitialize();
    // Zero-inserts count samples to factor x count, filters them and restores the gain lost
    // by the zeros; the result goes to the output FIFO. The filter runs in polyphase form,
    // with the results of filtering the zero-inserted stream. Throws std::runtime_error
    // "clFIRInterpolator::Put(): !bInitialized" without a filter.
    void Put(const double *dpSrc, int32_t lCount);
    // Count output samples from the FIFO to dst: true, or false with nothing taken.
    bool Get(double *dpDest, int32_t lCount);

protected:
    clDSPAlloc Scratch;
    clDSPOp *pOp; // owned: zero insertion and gain
    clReBuffer Fifo;
    clFIRPolyphase Phases;     // the installed filter in polyphase form
    uint32_t uPhaseDesign = 0; // the design Phases was built from, offset by one
};

class clFIRDecimator : public clFIRMultiRate {
public:
    clFIRDecimator();
    ~clFIRDecimator() override;

    // FIR state cleared and the input FIFO emptied.
    void Reset() override;
    // Frees the scratch buffer and removes the filter; the FIFO keeps its contents.
    void Uninitialize();
    // Stores count input samples. Throws std::runtime_error
    // "clFIRDecimator::Put(): !bInitialized" without a filter.
    void Put(const double *dpSrc, int32_t lCount);
    // Filters factor x count stored samples into count outputs at the lower rate: true, or
    // false with nothing taken when fewer are stored. Throws std::runtime_error
    // "clFIRDecimator::Get(): !bInitialized" without a filter and
    // "clFIRDecimator::Get(): result size mismatch" when the filter yields another count.
    bool Get(double *dpDest, int32_t lCount);

protected:
    clDSPAlloc Scratch;
    clDSPOp *pOp; // owned
    clReBuffer Fifo;
};
