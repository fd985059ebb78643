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
    // Puts zeros through the chain so that from then on every Get of the caller's share
    // (count x factor outputs after a Put of count in an interpolator, count / factor in a
    // decimator) succeeds, from the first call on and whatever the sizes of the calls: no
    // stage then waits for a block to fill. Call after Initialize and Reset, before the
    // first Put; GetDelay then includes the zeros. Throws like Put.
    void Prime();
    // The silence that flushes the chain, including what Prime put in. Interpolator: the
    // sum of |length| / i over the stages i = 1 .. count plus the primed zeros, in input
    // samples; fed as input it brings out more than the chain's delay. Decimator: the true
    // delay in output samples, from an input sample's instant to the peak of its response
    // in the outputs Get delivers (refused Gets not counted; Prime makes none); feed
    // GetDelay x factor input samples of silence to flush it. 0 when not initialised.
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
    // Sets up Stage as stage lStage of the plan with the kind's call; its result.
    template <typename Stage>
    bool InitializeOne(Stage &Object, int32_t lStageFactor, bool bUpperBand, int32_t lSignedLength,
                       const double *dpResponse, double dPhaseMix) const;
    // The decimating chain's delay in output samples (see GetDelay), without priming.
    int32_t DecimatorDelay(int32_t lSignedLength, const double *dpResponse, double dPhaseMix);
    // The product of the stage factors: the chain's real factor.
    int64_t TotalFactor() const;
    // Input zeros after which no Get of the caller's share is refused (see Prime).
    int64_t PrimeLength();

    bool bInitialized;
    int32_t lKindInUse;
    int32_t lFactor;
    int32_t lLength;
    int32_t lStageCount;
    int32_t lBlock;
    unsigned char ucUpperBand[kMaxStages];
    int32_t lStageFactors[kMaxStages];
    int32_t lFilterDelay; // decimator: the chain's delay in output samples
    int64_t llPrimed;     // zeros Prime put in since Initialize or Reset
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
