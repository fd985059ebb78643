#pragma once
// clDSD: the DSD-to-PCM decimator (1-bit streams expanded to ±1 doubles, then one channel
// decimated by 16 through one of ten designs with an optional low-pass before or after, or
// only low-pass filtered at the DSD rate); and clCombFilter, a cascade of moving sums.
#include "dsp/resampling/polyphasedesign.h"
#include "dsp/resampling/polyphasevariants.h"
#include "foundation/alloc.h"
#include "foundation/exception.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

class clDSPOp;
class clFFTDecimator;
class clPolyphase;

// S moving sums of L samples in cascade (a CIC filter without rate change), scaled by
// 1 / L^S for unit gain at DC. L must be a power of two.
template <typename T> class clCombFilter {
public:
    clCombFilter()
        : lLength(0), lStages(0), lpIndex(nullptr), Gain(0), pSum(nullptr), pRing(nullptr)
    {
    }
    virtual ~clCombFilter() {}
    clCombFilter(const clCombFilter &) = delete;
    clCombFilter &operator=(const clCombFilter &) = delete;

    // Frees the old state, then sets L and S and zeroes new rings, sums and indices. Throws
    // std::range_error "clCombFilter::Initialize(): ..." for an L that is not a power of two
    // or an S below 1, the allocators' failures.
    void Initialize(int32_t lLengthP, int32_t lStagesP)
    {
        Release();
        if (lLengthP < 1 || (lLengthP & (lLengthP - 1)) != 0)
            throw std::range_error("clCombFilter::Initialize(): length not a power of two");
        if (lStagesP < 1) throw std::range_error("clCombFilter::Initialize(): stages < 1");
        T Gain1 = T(1);
        for (int32_t s = 0; s < lStagesP; s++)
            Gain1 /= static_cast<T>(lLengthP);
        lpIndex = AlignedBlockFor<int32_t>(IndexBuf, lStagesP);
        pSum = AlignedBlockFor<T>(SumBuf, lStagesP);
        pRing = AlignedBlockFor<T>(RingBuf, int64_t{lStagesP} * lLengthP);
        IndexBuf.Zero();
        SumBuf.Zero();
        RingBuf.Zero();
        lLength = lLengthP;
        lStages = lStagesP;
        Gain = Gain1;
    }
    // L and S to 0, buffers freed.
    void Release()
    {
        lLength = 0;
        lStages = 0;
        lpIndex = nullptr;
        pSum = nullptr;
        pRing = nullptr;
        IndexBuf.Free();
        SumBuf.Free();
        RingBuf.Free();
    }
    // Rings, sums and indices to zero.
    void Reset()
    {
        IndexBuf.Zero();
        SumBuf.Zero();
        RingBuf.Zero();
    }
    // Filters count samples in place (nothing when not initialised).
    void Process(T *pData, int32_t lCount)
    {
        const int32_t lMask = lLength - 1;
        for (int32_t i = 0; i < lCount && lStages > 0; i++) {
            T Value = pData[i];
            for (int32_t s = 0; s < lStages; s++) {
                T *pStageRing = pRing + static_cast<size_t>(s) * lLength;
                const T Old = pStageRing[lpIndex[s]];
                pStageRing[lpIndex[s]] = Value;
                lpIndex[s] = (lpIndex[s] + 1) & lMask;
                // Subtract before adding, as the sums were specified.
                pSum[s] -= Old;
                pSum[s] += Value;
                Value = pSum[s];
            }
            pData[i] = Value * Gain;
        }
    }
    int32_t GetLength() const { return lLength; }
    int32_t GetStages() const { return lStages; }
    T GetGain() const { return Gain; }

private:
    int32_t lLength;
    int32_t lStages;
    int32_t *lpIndex;
    T Gain;
    T *pSum;
    T *pRing; // stage s at s x L
    clDSPAlloc IndexBuf;
    clDSPAlloc SumBuf;
    clDSPAlloc RingBuf;
};

class clDSD {
public:
    // Types 10 and 10 (none), both flags off, no stages. Throws what dspop_new throws.
    clDSD();
    virtual ~clDSD();
    clDSD(const clDSD &) = delete;
    clDSD &operator=(const clDSD &) = delete;

    // Builds the decimator of the conversion type (0-9, 10 none; other values build type 0
    // but process as none) and the filter of the filter type (0-9, others none). Stage
    // failures of the exception family arrive as clXDSD "clDSD::Initialize(): ...".
    virtual void Initialize(int32_t lConvType, int32_t lFilterType, bool bGainP, bool bDecimateP);
    // Deletes every stage; both types back to 10; the flags stay.
    virtual void Uninitialize();
    // Clears the history of every stage, so the next output equals a fresh object's.
    virtual void Reset();

    // Expands srcLen bytes of byte-interleaved packed bits (most significant bit first) of
    // whole frames of channels bytes into interleaved ±1 (±2 with the gain flag) doubles;
    // a partial trailing frame is ignored. Returns the doubles written (8 x the bytes of
    // whole frames). Throws clXDSD "clDSD::Convert(): sizeDst < (sizeSrc << 3)" (nothing
    // written) and "clDSD::Convert(): invalid channel count" for 0 channels.
    int Convert(double *dpDest, size_t sizeDst, const unsigned char *ucpSrc, size_t sizeSrc,
                size_t sizeChannels);
    // Processes count samples of one channel in place; returns the output count now at the
    // start of buf (count / 16 total-aligned when decimating, else count). A count of 0 or
    // less returns 0 with buf untouched. Failures arrive as clXDSD "clDSD::Process(): ...".
    int Process(double *dpBuf, int lCount);

    bool IsDecimating() const { return bDecimate; }
    bool GetGain() const { return bGain; }
    int32_t GetConversionType() const { return lConversionType; }
    int32_t GetFilterType() const { return lFilterType; }

    static constexpr int32_t kFactor = 16;

protected:
    void Build();
    void BuildDecimator();
    void BuildFilter();
    void PreFilter(double *dpBuf, int32_t lCount);
    int32_t Decimate(double *dpBuf, int32_t lCount);
    int32_t DecimateFFT(double *dpBuf, int32_t lCount);
    void MovingAverage(double *dpBuf, int32_t lCount);
    void PrimeFFT();
    void ReleaseStages();

    bool bDecimate;
    bool bGain;
    int32_t lMovingLength;
    int32_t lConversionType;
    int32_t lFilterType;
    double dMovingScale;
    int32_t lMovingIndex;
    clDSPAlloc Scratch;
    clDSPAlloc Ring;
    clDSPOp *pDSP;
    clDSPOp *pStage[4];
    clDSPOp *pIIR;
    clDSPOp *pFIR;
    clFFTDecimator *pFFTDecimator;
    clPolyphase *pPolyphase;
    clPolyphaseDesign Design;
    clPolyphaseXtr DesignXtr;
    clPolyphaseExt DesignExt;
    clCombFilter<double> Comb;
    // Inputs put into and outputs taken from the FFT decimator since the last set-up or
    // Reset: every call delivers floor(inputs / 16) - outputs, whatever the block size.
    int64_t llFFTInputs;
    int64_t llFFTOutputs;
};
