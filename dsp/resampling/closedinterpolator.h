#pragma once
// clClosedInterpolator: integer upsampling done in the frequency domain. Overlapping Tukey-
// windowed blocks of L input samples are transformed, their spectrum placed at the bottom of
// one factor times longer and transformed back; only the part under the window's flat middle
// is kept (normal scheme: a block every L/4 inputs, each output the mean of two estimates;
// fast scheme: a block every L/2 inputs). With its factory closedinterpolator_new and
// IsPowerOfTwo.
#include "dsp/resampling/rebuffer.h"
#include "foundation/alloc.h"

#include <cstdint>

class clDSPOp;
class clTransformS;

// True when n >= 1 has exactly one bit set.
bool IsPowerOfTwo(int32_t lValue);

class clClosedInterpolator {
public:
    // Throws what dspop_new throws.
    clClosedInterpolator();
    virtual ~clClosedInterpolator();
    clClosedInterpolator(const clClosedInterpolator &) = delete;
    clClosedInterpolator &operator=(const clClosedInterpolator &) = delete;

    // Upsampling by lFactor with blocks of lLength input samples; bNormal non-zero selects
    // the normal scheme. Throws std::range_error "clClosedInterpolator::Initialize():
    // lFactor <= 0" for a factor below 1, "...: lFactor or lLength not a power of two" for a
    // factor or length that is not a power of two or a length below 4, and "...: lFactor *
    // lLength too large" above 2^26 output samples per block, all before anything changes.
    // Allocation and transform set-up failures pass through and leave the object unusable
    // (Process returns false) until the next successful Initialize. Samples already in the
    // FIFOs stay.
    virtual void Initialize(int32_t lFactor, int32_t lLength, int32_t bNormalP);
    // Feeds lSrcLen input samples (a negative count is taken as 0) and takes lDstLen outputs:
    // true when dst was filled with exactly lDstLen samples, false when fewer are ready (dst
    // not written, nothing taken). The first call after Initialize puts zeros ahead of its
    // input up to one block's worth. One object serves one sample type. Before a successful
    // Initialize returns false and touches nothing.
    virtual bool Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen);
    virtual bool Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen);
    // Drops all buffered signal; the next call is not primed.
    virtual void Reset();
    // Puts N = L - K zeros (one block's new input) ahead of the stream, through Process, so
    // that every later call with lDstLen = lSrcLen x factor succeeds whatever the sizes of
    // the calls: a block's output is never waited for. Call after Initialize or Reset,
    // before the first Process; the output then comes N input samples later than without.
    // Prime serves the double form, PrimeFloat the float form. Nothing before a successful
    // Initialize.
    void Prime();
    void PrimeFloat();
    virtual bool IsCuda();
    // L, the block length in input samples.
    int32_t GetLength() const { return lLength; }

protected:
    // The integer work array and the table of one transform length in one precision, as
    // clTransformS takes them.
    struct clTables {
        clDSPAlloc WorkInts;
        clDSPAlloc Table;
    };

    template <typename T> void PrimeT();
    template <typename T>
    bool ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen, const T *pWindow,
                  clTables &Short, clTables &Long);
    // Sizes Tables for real transforms of lSize values of T and fills them.
    template <typename T> void SetUpTables(clTables &Tables, int32_t lSize);

    int32_t bNormal;
    bool bPrimed;
    bool bReady; // the last Initialize succeeded
    int32_t lLength;
    int32_t lKeep;
    int32_t lBins;
    int32_t lBlock;
    int32_t lShift;
    int32_t lCurrent; // which of Work and WorkOther the next block goes to (0: Work)
    clDSPOp *pDSP;
    clTransformS *pTransform; // both lengths, both precisions; made by Initialize
    // The block: L windowed inputs, transformed in place to the short spectrum, laid out
    // as the long one and transformed back. The normal scheme alternates the two, so that
    // the second estimate of the last block stays where it was computed.
    clDSPAlloc Work;
    clDSPAlloc WorkOther;
    clDSPAlloc Tail;
    clDSPAlloc WindowF;
    clDSPAlloc WindowD;
    clTables ShortD, LongD, ShortF, LongF;
    clReBuffer InFifo;
    clReBuffer OutFifo;
};

// A new closed-form interpolator, owned by the caller and deleted through the virtual
// destructor: the GPU class when a GPU library's makers are installed (gpumakers.h) and
// its device selection gives a device, else the CPU class. The selection's failures pass
// to the caller.
clClosedInterpolator *closedinterpolator_new();
