#pragma once
// clRecInterpolator and clRecDecimator: one channel raised or lowered in rate by an integer
// factor through a chain of single-factor stages of one kind (FFT, linear-phase FIR,
// elliptic IIR or minimum-phase FIR), planned from the factors 3 and 2, or as factor-2
// stages that each keep the lower or the upper half band so the chain selects one band.
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/firmultirate.h"
#include "dsp/resampling/iirmultirate.h"
#include "foundation/alloc.h"

#include <cstdint>

// The chain shared by both directions; FFTStage, FIRStage and IIRStage are the stage classes
// of the direction, bInterpolating whether the rate rises along the chain.
template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
class clRecCascade {
public:
    // The stage kinds.
    static constexpr int32_t kKindFFT = 0;
    static constexpr int32_t kKindFIR = 1;
    static constexpr int32_t kKindIIR = 2;
    static constexpr int32_t kKindMinimumPhaseFIR = 3;
    static constexpr int32_t kMaxStages = 32;

    // Not initialised, factor 1; all stages of every kind constructed. Throws what the stages'
    // constructors throw.
    clRecCascade();
    virtual ~clRecCascade();
    clRecCascade(const clRecCascade &) = delete;
    clRecCascade &operator=(const clRecCascade &) = delete;

    // Plans and sets up the chain, uninitialising first. lLength is the FFT size of FFT stages
    // (its sign passed on) and the FIR length of FIR stages (|length|, made odd by taking one
    // off); dpResponse goes to the FFT stages; dPhaseMix to minimum-phase FIR stages.
    // With |dBandCentre| below the double epsilon the factor must be even and the chain is
    // stages of 3 while 3 divides what is left, then 2; otherwise it is
    // round(log2(factor)) factor-2 stages keeping the band around dBandCentre (a fraction
    // of the higher rate's Nyquist frequency, 0 .. 1), a real factor of 2^stages.
    // Blocks move between stages in |length| / 4 samples (FFT) or |length| samples at the
    // first stage, doubling along an interpolator and halving along a decimator.
    // Returns false, not initialised, for a factor below 2, an odd factor with band centre
    // 0, more than 32 stages, a kind outside 0 .. 3, a chain whose transfer block would fall
    // below one sample, or a stage that refuses its set-up. Stage and allocator exceptions
    // pass through, the cascade then not initialised.
    bool Initialize(int32_t lFactorP, int32_t lLengthP, const double *dpResponse,
                    double dBandCentre, int32_t lKind, double dPhaseMix);
    // Frees the scratch buffer and the stages' designs; not initialised afterwards.
    void Uninitialize();
    // When initialised, clears every used stage's filter state and FIFO; designs stay.
    void Reset();
    // Kind 0: whether the first FFT stage runs on the GPU; else false.
    bool IsCuda();
    // Feeds count input samples through the chain as far as whole transfer blocks allow.
    // Throws std::runtime_error "<class>::Put(): !bInitialized"; stage exceptions pass.
    void Put(const double *dpSrc, int32_t lCount);
    // Count output samples from the last stage: true, or false with nothing taken when fewer
    // are ready. Throws std::runtime_error "<class>::Get(): !bInitialized".
    bool Get(double *dpDest, int32_t lCount);
    // The sum of |length| / i over the stages i = 1 .. count, in input samples: the silence
    // to feed after the end of a stream to flush it.
    int32_t GetDelay();

protected:
    virtual const char *PutError() const = 0;
    virtual const char *GetError() const = 0;
    // The samples moved from stage i to stage i + 1 at a time.
    int32_t TransferBlock(int32_t lStage) const;
    // Calls Body with the stage array of the kind in use.
    template <typename Fn> decltype(auto) WithStages(Fn &&Body);
    // Sets up stage lStage of the kind in use; its result.
    bool InitializeStage(int32_t lStage, int32_t lStageFactor, bool bUpperBand,
                         int32_t lSignedLength, const double *dpResponse, double dPhaseMix);

    bool bInitialized;
    int32_t lKindInUse;
    int32_t lFactor;
    int32_t lLength;
    int32_t lStageCount;
    int32_t lBlock;
    unsigned char ucUpperBand[kMaxStages];
    clDSPAlloc Scratch;
    FFTStage FFTStages[kMaxStages];
    FIRStage FIRStages[kMaxStages];
    IIRStage IIRStages[kMaxStages];
};

class clRecInterpolator
    : public clRecCascade<clFFTInterpolator, clFIRInterpolator, clIIRInterpolator, true> {
public:
    ~clRecInterpolator() override;

protected:
    const char *PutError() const override;
    const char *GetError() const override;
};

class clRecDecimator : public clRecCascade<clFFTDecimator, clFIRDecimator, clIIRDecimator, false> {
public:
    ~clRecDecimator() override;

protected:
    const char *PutError() const override;
    const char *GetError() const override;
};
