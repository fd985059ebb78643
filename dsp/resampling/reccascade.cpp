// The two-times cascades: planning the chain, setting up its stages and moving blocks from
// stage to stage.
#include "dsp/resampling/reccascade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

} // namespace

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::clRecCascade()
    : bInitialized(false), lKindInUse(kKindFIR), lFactor(1), lLength(0), lStageCount(0),
      lBlock(0), ucUpperBand{}
{
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::~clRecCascade()
{
    try {
        if (bInitialized) Uninitialize();
    } catch (...) {
    }
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
template <typename Fn>
decltype(auto) clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::WithStages(Fn &&Body)
{
    switch (lKindInUse) {
    case kKindFFT:
        return Body(FFTStages);
    case kKindIIR:
        return Body(IIRStages);
    default:
        return Body(FIRStages);
    }
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
bool clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::InitializeStage(
    int32_t lStage, int32_t lStageFactor, bool bUpperBand, int32_t lSignedLength,
    const double *dpResponse, double dPhaseMix)
{
    // The FIR length: |length| when odd, else one less.
    const int32_t lFIRLength = (lLength % 2 != 0) ? lLength : lLength - 1;
    switch (lKindInUse) {
    case kKindFFT:
        return FFTStages[lStage].Initialize(lStageFactor, lSignedLength, dpResponse, bUpperBand);
    case kKindIIR:
        return IIRStages[lStage].Initialize(lStageFactor, dpResponse, bUpperBand);
    case kKindFIR:
        return FIRStages[lStage].Initialize(lStageFactor, dpResponse, bUpperBand, lFIRLength);
    default:
        return FIRStages[lStage].InitializeMinimumPhase(lStageFactor, dpResponse, bUpperBand,
                                                        lFIRLength, dPhaseMix);
    }
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
bool clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::Initialize(
    int32_t lFactorP, int32_t lLengthP, const double *dpResponse, double dBandCentre, int32_t lKind,
    double dPhaseMix)
{
    if (bInitialized) Uninitialize();
    if (lFactorP < 2) return false;
    if (lKind < kKindFFT || lKind > kKindMinimumPhaseFIR) return false;
    // |INT32_MIN| does not exist; no filter is that long.
    if (lLengthP == std::numeric_limits<int32_t>::min()) return false;
    lKindInUse = lKind;
    lFactor = lFactorP;
    lLength = lLengthP < 0 ? -lLengthP : lLengthP;

    // The plan: a factor and a band per stage.
    int32_t lPlanFactors[kMaxStages];
    int32_t lStages = 0;
    if (std::fabs(dBandCentre) < kEpsilon) {
        if (lFactorP % 2 != 0) return false;
        int32_t lLeft = lFactorP;
        while (lLeft > 1) {
            if (lStages == kMaxStages) return false;
            const int32_t lStageFactor = (lLeft % 3 == 0) ? 3 : 2;
            lPlanFactors[lStages] = lStageFactor;
            ucUpperBand[lStages] = 0;
            lStages++;
            lLeft /= lStageFactor;
        }
    } else {
        lStages = static_cast<int32_t>(std::log2(static_cast<double>(lFactorP)) + 0.5);
        if (lStages > kMaxStages) return false;
        // The base-2 digits of the band centre, and their Gray code as the band flags: after
        // a stage that keeps the upper half band the spectrum arrives mirrored, so the next
        // choice is inverted.
        double dThreshold = 0.5;
        double dStep = 0.25;
        int32_t lPrevious = 0;
        for (int32_t k = 0; k < lStages; k++) {
            const int32_t lBit = dBandCentre > dThreshold ? 1 : 0;
            lPlanFactors[k] = 2;
            ucUpperBand[k] = static_cast<unsigned char>(lBit ^ lPrevious);
            dThreshold += lBit ? dStep : -dStep;
            dStep /= 2;
            lPrevious = lBit;
        }
    }

    lBlock = (lKind == kKindFFT) ? static_cast<int32_t>(lLength * 0.25) : lLength;
    // Transfers of no samples would never end; a decimating FIR or IIR chain halves its
    // transfer block at every stage.
    if (lStages > 1) {
        const int32_t lSmallest =
            (bInterpolating || lKind == kKindFFT) ? lBlock : (lBlock >> (lStages - 2));
        if (lSmallest < 1) return false;
    }

    try {
        for (int32_t i = 0; i < lStages; i++) {
            // Counted first, so that Uninitialize covers a stage whose set-up fails midway.
            lStageCount = i + 1;
            if (!InitializeStage(i, lPlanFactors[i], ucUpperBand[i] != 0, lLengthP, dpResponse,
                                 dPhaseMix)) {
                Uninitialize();
                return false;
            }
        }
        const int64_t llScratch =
            bInterpolating ? (int64_t{lBlock} << (lStages - 1)) : int64_t{lBlock};
        AlignedBlockFor<double>(Scratch, llScratch);
    } catch (...) {
        Uninitialize();
        throw;
    }
    bInitialized = true;
    return true;
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
void clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::Uninitialize()
{
    Scratch.Free();
    WithStages([this](auto &Stages) {
        for (int32_t i = 0; i < lStageCount; i++)
            Stages[i].Uninitialize();
    });
    lStageCount = 0;
    bInitialized = false;
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
void clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::Reset()
{
    if (!bInitialized) return;
    WithStages([this](auto &Stages) {
        for (int32_t i = 0; i < lStageCount; i++)
            Stages[i].Reset();
    });
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
bool clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::IsCuda()
{
    return bInitialized && lKindInUse == kKindFFT && FFTStages[0].IsCuda();
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
int32_t
clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::TransferBlock(int32_t lStage) const
{
    if (lKindInUse == kKindFFT) return lBlock;
    return bInterpolating ? (lBlock << lStage) : (lBlock >> lStage);
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
void clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::Put(const double *dpSrc,
                                                                     int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error(PutError());
    double *dpScratch = static_cast<double *>(Scratch.GetPtr());
    WithStages([&](auto &Stages) {
        Stages[0].Put(dpSrc, lCount);
        for (int32_t i = 0; i + 1 < lStageCount; i++) {
            const int32_t lTransfer = TransferBlock(i);
            while (Stages[i].Get(dpScratch, lTransfer))
                Stages[i + 1].Put(dpScratch, lTransfer);
        }
    });
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
bool clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::Get(double *dpDest, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error(GetError());
    return WithStages([&](auto &Stages) { return Stages[lStageCount - 1].Get(dpDest, lCount); });
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
int32_t clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::GetDelay()
{
    int64_t llDelay = 0;
    for (int32_t i = 1; i <= lStageCount; i++)
        llDelay += lLength / i;
    return static_cast<int32_t>(std::min<int64_t>(llDelay, std::numeric_limits<int32_t>::max()));
}

template class clRecCascade<clFFTInterpolator, clFIRInterpolator, clIIRInterpolator, true>;
template class clRecCascade<clFFTDecimator, clFIRDecimator, clIIRDecimator, false>;

clRecInterpolator::~clRecInterpolator() = default;

const char *clRecInterpolator::PutError() const
{
    return "clRecInterpolator::Put(): !bInitialized";
}

const char *clRecInterpolator::GetError() const
{
    return "clRecInterpolator::Get(): !bInitialized";
}

clRecDecimator::~clRecDecimator() = default;

const char *clRecDecimator::PutError() const
{
    return "clRecDecimator::Put(): !bInitialized";
}

const char *clRecDecimator::GetError() const
{
    return "clRecDecimator::Get(): !bInitialized";
}
