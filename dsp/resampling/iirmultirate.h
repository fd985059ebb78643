#pragma once
// clIIRMultiRate and its rate changers clIIRInterpolator and clIIRDecimator: one channel of
// doubles raised or lowered in rate by 2 or 3 through a fixed elliptic IIR cascade, in
// blocks of any size through a FIFO.
#include "dsp/resampling/iircascade.h"
#include "dsp/resampling/rebuffer.h"
#include "foundation/alloc.h"

#include <cstdint>

class clDSPOp;

class clIIRMultiRate : public clIIRCascade {
public:
    clIIRMultiRate();
    ~clIIRMultiRate() override;

    // The cascade's states to zero; the coefficients stay.
    void Reset() override;

    // Stores the factor and installs its elliptic design, frequencies as fractions of the
    // higher rate's Nyquist frequency: factor 2 passes 0 .. 0.4875 within 0.1 dB and stops
    // 0.5 .. 1 by 124.8 dB or more; factor 3 passes 0 .. 0.325 and stops 1/3 .. 1 by 125.4
    // dB. With bUpperBand the upper band passes instead: factor 2 the mirror image of its
    // low-pass (0.5125 .. 1 passes, 0 .. 0.5 stopped), factor 3 a high-pass stopping 0 ..
    // 2/3 by 121.3 dB and passing from 0.6833. Returns false for another factor (kept, with
    // no filter installed). pUnused is not read.
    bool Initialize(int32_t lFactorP, const double *pUnused, bool bUpperBand);

    int32_t GetFactor() const { return lFactor; }

protected:
    int32_t lFactor;
};

class clIIRInterpolator : public clIIRMultiRate {
public:
    clIIRInterpolator();
    ~clIIRInterpolator() override;

    // Cascade states to zero and the output FIFO emptied.
    void Reset() override;
    // Frees the scratch buffer and removes the filter; the FIFO keeps its contents.
    void Uninitialize();
    // Zero-inserts count samples to factor x count, filters them and restores the gain lost
    // by the zeros; the result goes to the output FIFO. Throws std::runtime_error
    // "clIIRCascade::Process(): !bInitialized" without a filter, nothing changed.
    void Put(const double *dpSrc, int32_t lCount);
    // Count output samples from the FIFO to dst: true, or false with nothing taken.
    bool Get(double *dpDest, int32_t lCount);

protected:
    clDSPAlloc Scratch;
    clDSPOp *pOp; // owned: zero insertion and gain
    clReBuffer Fifo;
};

class clIIRDecimator : public clIIRMultiRate {
public:
    clIIRDecimator();
    ~clIIRDecimator() override;

    // Cascade states to zero and the input FIFO emptied.
    void Reset() override;
    // Frees the scratch buffer and removes the filter; the FIFO keeps its contents.
    void Uninitialize();
    // Stores count input samples.
    void Put(const double *dpSrc, int32_t lCount);
    // Filters factor x count stored samples and keeps every factor-th: true with count
    // outputs in dst, or false with nothing taken when fewer are stored. Throws
    // std::runtime_error "clIIRCascade::Process(): !bInitialized" without a filter, nothing
    // taken.
    bool Get(double *dpDest, int32_t lCount);

protected:
    clDSPAlloc Scratch;
    clDSPOp *pOp; // owned: decimation
    clReBuffer Fifo;
};
