// The two-times cascades: planning the chain, setting up its stages and moving blocks from
// stage to stage.
#include "dsp/resampling/reccascade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

} // namespace

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::clRecCascade()
    : bInitialized(false), lKindInUse(kKindFIR), lFactor(1), lLength(0), lStageCount(0),
      lBlock(0), ucUpperBand{}, lStageFactors{}, lFilterDelay(0), llPrimed(0)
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
template <typename Stage>
bool clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::InitializeOne(
    Stage &Object, int32_t lStageFactor, bool bUpperBand, int32_t lSignedLength,
    const double *dpResponse, double dPhaseMix) const
{
    // The FIR length: |length| when odd, else one less.
    const int32_t lFIRLength = (lLength % 2 != 0) ? lLength : lLength - 1;
    if constexpr (std::is_same_v<Stage, FFTStage>) {
        return Object.Initialize(lStageFactor, lSignedLength, dpResponse, bUpperBand);
    } else if constexpr (std::is_same_v<Stage, IIRStage>) {
        return Object.Initialize(lStageFactor, dpResponse, bUpperBand);
    } else {
        if (lKindInUse == kKindFIR)
            return Object.Initialize(lStageFactor, dpResponse, bUpperBand, lFIRLength);
        return Object.InitializeMinimumPhase(lStageFactor, dpResponse, bUpperBand, lFIRLength,
                                             dPhaseMix);
    }
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
bool clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::InitializeStage(
    int32_t lStage, int32_t lStageFactor, bool bUpperBand, int32_t lSignedLength,
    const double *dpResponse, double dPhaseMix)
{
    return WithStages([&](auto &Stages) {
        return InitializeOne(Stages[lStage], lStageFactor, bUpperBand, lSignedLength, dpResponse,
                             dPhaseMix);
    });
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
int64_t clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::TotalFactor() const
{
    int64_t llTotal = 1;
    for (int32_t i = 0; i < lStageCount; i++)
        llTotal *= lStageFactors[i];
    return llTotal;
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
int32_t clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::DecimatorDelay(
    int32_t lSignedLength, const double *dpResponse, double dPhaseMix)
{
    if (lKindInUse == kKindFFT && lSignedLength > 0) {
        // Linear-phase stages of lLength taps: lLength / 2 samples at each stage's input
        // rate, which is the product of the factors from that stage on times the output
        // rate. The nearest output sample, a tie going to the earlier one, carries the peak.
        double dDelay = 0;
        double dRate = static_cast<double>(TotalFactor());
        for (int32_t i = 0; i < lStageCount; i++) {
            dDelay += (lLength / 2) / dRate;
            dRate /= lStageFactors[i];
        }
        return static_cast<int32_t>(std::ceil(dDelay - 0.5));
    }
    // Otherwise measured: an impulse through stages set up as these, the position of the
    // largest output. The chain runs as Put runs it, so the decimation phases are the same.
    return WithStages([&](auto &Stages) -> int32_t {
        using Stage = std::remove_reference_t<decltype(Stages[0])>;
        std::unique_ptr<Stage[]> Probe(new Stage[static_cast<size_t>(lStageCount)]);
        for (int32_t i = 0; i < lStageCount; i++) {
            if (!InitializeOne(Probe[i], lStageFactors[i], ucUpperBand[i] != 0, lSignedLength,
                               dpResponse, dPhaseMix))
                return 0;
            Probe[i].Reset();
        }
        const int64_t llTotal = TotalFactor();
        const int64_t llOutputs = 2 * (int64_t{lLength} + 2 * int64_t{lBlock}) + 64;
        constexpr int32_t kChunk = 4096;
        std::vector<double> In(kChunk, 0.0), Scratch(static_cast<size_t>(lBlock));
        double dPeak = -1;
        int64_t llPeak = 0, llOut = 0;
        In[0] = 1.0;
        for (int64_t llIn = 0; llIn < llOutputs * llTotal; llIn += kChunk) {
            Probe[0].Put(In.data(), kChunk);
            In[0] = 0.0;
            for (int32_t i = 0; i + 1 < lStageCount; i++) {
                const int32_t lTransfer = TransferBlock(i);
                while (Probe[i].Get(Scratch.data(), lTransfer))
                    Probe[i + 1].Put(Scratch.data(), lTransfer);
            }
            double dOut = 0;
            while (Probe[lStageCount - 1].Get(&dOut, 1)) {
                if (std::fabs(dOut) > dPeak) {
                    dPeak = std::fabs(dOut);
                    llPeak = llOut;
                }
                llOut++;
            }
        }
        for (int32_t i = 0; i < lStageCount; i++)
            Probe[i].Uninitialize();
        return static_cast<int32_t>(llPeak);
    });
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
    int32_t lStages = 0;
    if (std::fabs(dBandCentre) < kEpsilon) {
        if (lFactorP % 2 != 0) return false;
        int32_t lLeft = lFactorP;
        while (lLeft > 1) {
            if (lStages == kMaxStages) return false;
            const int32_t lStageFactor = (lLeft % 3 == 0) ? 3 : 2;
            lStageFactors[lStages] = lStageFactor;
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
            lStageFactors[k] = 2;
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
            if (!InitializeStage(i, lStageFactors[i], ucUpperBand[i] != 0, lLengthP, dpResponse,
                                 dPhaseMix)) {
                Uninitialize();
                return false;
            }
        }
        const int64_t llScratch =
            bInterpolating ? (int64_t{lBlock} << (lStages - 1)) : int64_t{lBlock};
        AlignedBlockFor<double>(Scratch, llScratch);
        if (!bInterpolating) lFilterDelay = DecimatorDelay(lLengthP, dpResponse, dPhaseMix);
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
    lFilterDelay = 0;
    llPrimed = 0;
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
    llPrimed = 0;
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
int64_t clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::PrimeLength()
{
    // Each stage holds back less than one of its blocks: an FFT stage its filter's block
    // delay, a stage that hands on transfer blocks one block less a sample, counted at the
    // rate where it is held. The output the caller may take lags the input by at most the
    // sum in input samples; that many zeros ahead cover every request.
    double dLag = 0;
    double dRate = 1; // input samples per sample at the point of the chain
    WithStages([&](auto &Stages) {
        for (int32_t i = 0; i < lStageCount; i++) {
            const int32_t lStageFactor = lStageFactors[i];
            const bool bLast = i + 1 == lStageCount;
            double dHeld = 0;
            if constexpr (std::is_same_v<std::remove_reference_t<decltype(Stages[0])>, FFTStage>)
                dHeld += Stages[i].GetFilterDelay();
            if (bInterpolating) {
                // Held at the stage's output rate.
                const double dOutRate = dRate / lStageFactor;
                if (!bLast) dHeld += TransferBlock(i) - 1;
                dLag += dHeld * dOutRate;
                dRate = dOutRate;
            } else {
                // Held at the stage's input rate.
                if (!bLast) dHeld += double(TransferBlock(i)) * lStageFactor - 1;
                dLag += dHeld * dRate;
                dRate *= lStageFactor;
            }
        }
    });
    int64_t llZeros = static_cast<int64_t>(std::ceil(dLag));
    if (!bInterpolating) {
        // Whole output samples, so the decimation phase and the delay stay whole.
        const int64_t llTotal = TotalFactor();
        llZeros = (llZeros + llTotal - 1) / llTotal * llTotal;
    }
    return llZeros;
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
void clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::Prime()
{
    if (!bInitialized) throw std::runtime_error(PutError());
    const int64_t llZeros = PrimeLength();
    constexpr int32_t kChunk = 4096;
    const std::vector<double> Zeros(kChunk, 0.0);
    for (int64_t llDone = 0; llDone < llZeros; llDone += kChunk)
        Put(Zeros.data(), static_cast<int32_t>(std::min<int64_t>(kChunk, llZeros - llDone)));
    llPrimed += llZeros;
}

template <typename FFTStage, typename FIRStage, typename IIRStage, bool bInterpolating>
int32_t clRecCascade<FFTStage, FIRStage, IIRStage, bInterpolating>::GetDelay()
{
    int64_t llDelay = 0;
    if (bInterpolating) {
        for (int32_t i = 1; i <= lStageCount; i++)
            llDelay += lLength / i;
        llDelay += llPrimed;
    } else if (lStageCount > 0) {
        llDelay = lFilterDelay + llPrimed / TotalFactor();
    }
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
