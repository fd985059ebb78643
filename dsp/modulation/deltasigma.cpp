// clDeltaSigma: construction, the chains of every oversampling type in the rate and the
// ratio form, the copy path of later channels, integrators, CPU masks, sizes, delay,
// priming and reset.
#include "dsp/modulation/deltasigma.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/closedinterpolator.h"
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/polyphase.h"
#include "foundation/cpu.h"
#include "foundation/log.h"
#include "foundation/thread.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// 64 * 44100 Hz. The ratio form of Initialize derives the modulator's rate from it.
constexpr int32_t kDsd64 = 2822400;
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52
// The value of all three level fields until something is metered, and again after priming.
constexpr double kSilence = -386.0;

// Fifth-order Butterworth low-passes (100, 50 and 25 kHz at 2822400 Hz): g, then a1 .. a5;
// b = g x (1, 5, 10, 10, 5, 1), a0 = 1.
constexpr double kIntegratorEqual[6] = {1.2156677227231905e-05, -4.280018837063652,
                                        7.372494351206129,      -6.384373063046675,
                                        2.7779424329039264,     -0.4856558703284568};
constexpr double kIntegratorUp[6] = {4.482113488447903e-07, -4.639849709023014,
                                     8.623402248334285,     -8.024190604927146,
                                     3.7380257110074884,    -0.6973733026284504};
constexpr double kIntegratorDown[6] = {1.5268707027893402e-08, -4.819904604347874,
                                       9.295729103196358,      -8.966876131227872,
                                       4.326212994246403,      -0.83516087326839};

// Window lengths for the rate form and the ratio form. SetUpIntegrators sizes its array by the
// second, so that one must stay the larger.
constexpr int32_t kFirPointsRate = 169;
constexpr int32_t kFirPointsRatio = 181;
constexpr int32_t kCombLength = 8;
constexpr int32_t kCombStages = 8;

// Two-stage chains end in a second polyphase stage, whose factor is a whole number; the other
// groups have one stage.
enum class eGroup { kInvalid, kPolyphase, kTwoStage, kComputed };

// How a later channel gets the chain of a type: polyphase stages copied (one or two),
// or the closed-form and FFT chains built afresh.
eGroup GroupOf(int32_t lType)
{
    // The narrow tests come first, because the range 0 to 29 below would also take these types: 22
    // is two-stage, 23 computed, 24 polyphase, and 30 falls through to invalid.
    if ((lType >= 6 && lType <= 10) || lType == 19 || lType == 20 || lType == 22 ||
        (lType >= 27 && lType <= 29))
        return eGroup::kTwoStage;
    if (lType == 12 || lType == 13 || lType == 21 || lType == 23) return eGroup::kComputed;
    if ((lType >= 0 && lType <= 29) || lType == 254 || lType == 255) return eGroup::kPolyphase;
    return eGroup::kInvalid;
}

[[noreturn]] void ThrowInvalidOversampler()
{
    throw std::range_error("clDeltaSigma::Initialize(): invalid oversampler");
}

// The Ext recipe of types 11, 22 and 24-29.
uint32_t ExtRecipe(int32_t lType)
{
    // The default serves types 26 and 29; the callers pass only the types listed above.
    switch (lType) {
    case 11:
        return 0;
    case 22:
        return 1;
    case 24:
    case 27:
        return 7;
    case 25:
    case 28:
        return 8;
    default:
        return 9;
    }
}

} // namespace

clDeltaSigma::clDeltaSigma()
    : bPipelined(false), bEqualRates(false), bTwoStage(false), bMetering(false), ulSlot(0),
      ulSeed(0), ulAffinity(0), ulStageMask(0), ulModulatorMask(0), lIntegrator(0), lSecondRatio(1),
      lShift(0), lMidCount(0), lOutCount(0), dFirstRatio(0.0), dRatio(0.0), dGain(1.0), Pipe{},
      dPeakHold(kSilence), dPeak(kSilence), dRms(kSilence), pDSP(nullptr), pConvolution(nullptr),
      pStage1(nullptr), pStage2(nullptr), pClosed(nullptr), pFFT(nullptr), pModulator(nullptr),
      bInitialized(false), lOversampling(-1)
{
    // A destructor does not run for an object whose constructor throws, so both pointers are held
    // by unique_ptr until the second allocation has succeeded.
    std::unique_ptr<clDSPOp> DSP(dspop_new());
    // The modulator reads the pipeline settings exactly as this object must.
    std::unique_ptr<clDeltaSigmaModulator> Modulator(new clDeltaSigmaModulator);
    bPipelined = Modulator->IsPipelined();
    pDSP = DSP.release();
    pModulator = Modulator.release();
}

clDeltaSigma::~clDeltaSigma()
{
    // An exception leaving a destructor would end the program, so it stops here. Uninitialize
    // still uses pModulator, which is why the modulator is deleted afterwards.
    try {
        Uninitialize();
    } catch (...) {
    }
    delete pModulator;
    delete pDSP;
}

// Gives each pool thread its share of the CPUs: index 0 takes the stage mask, other indexes the
// modulator mask. A mask of 0 leaves the thread unpinned, and a failed pinning is logged without
// stopping the conversion.
void clDeltaSigma::ThreadPoolInitThread(int32_t lThreadIdx)
{
    cpu_flush_denormals();
    const uint32_t ulMask = lThreadIdx == 0 ? ulStageMask : ulModulatorMask;
    if (ulMask != 0 && cpu_set_affinity(ulMask) != 0)
        g_LogFile.Log('!', "cpu_set_affinity() failed");
}

// Seconds since the epoch, cut to their low 32 bits. Initialize takes this seed for a first
// channel; later channels count on from the first one's.
uint32_t clDeltaSigma::GetTimeSeed()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
}

// Stored only. The mask takes effect at the next Initialize, which splits it before building the
// stages.
void clDeltaSigma::SetAffinity(uint32_t ulMask)
{
    ulAffinity = ulMask;
}

// Moves the lowest allowed CPUs to the modulator and leaves the rest to the stages. Mask 1111
// (binary) gives the modulator 0011 and the stages 1100 for types 9 to 11 when pipelined, and 0001
// and 1110 otherwise.
void clDeltaSigma::SplitAffinity(int32_t lModulator)
{
    ulStageMask = ulModulatorMask = 0;
    const uint32_t ulMask = ulAffinity;
    if (ulMask == 0) return;
    // Clearing the lowest set bit leaves 0 when there is just one: a single CPU cannot be divided,
    // so both sides get it.
    if ((ulMask & (ulMask - 1)) == 0) {
        ulStageMask = ulModulatorMask = ulMask;
        return;
    }
    const int32_t lWanted = (lModulator >= 9 && lModulator <= 11 && bPipelined) ? 2 : 1;
    int32_t lMoved = 0;
    uint32_t ulRest = ulMask;
    // The limit of 32 keeps the shift below inside the mask's width.
    const int32_t lCpus = std::min(dsp_cpu_count(), 32);
    for (int32_t i = 0; i < lCpus && lMoved < lWanted; i++) {
        const uint32_t ulBit = 1u << i;
        if ((ulRest & ulBit) == 0) continue;
        ulModulatorMask |= ulBit;
        ulRest &= ~ulBit;
        lMoved++;
    }
    ulStageMask = ulRest;
}

// Brings the object back to its unbuilt state but keeps the DSP object and the modulator. Each
// pointer is cleared after its delete, so repeated calls are harmless; both forms of Initialize
// rely on that, at their start and when they fail.
void clDeltaSigma::Uninitialize()
{
    // Cleared first: from now on CopyChain refuses this object as a first channel.
    bInitialized = false;
    lOversampling = -1;
    // The pool's threads must have stopped before the stages are deleted.
    ThreadPoolDestroy();
    delete pStage1;
    pStage1 = nullptr;
    delete pStage2;
    pStage2 = nullptr;
    delete pClosed;
    pClosed = nullptr;
    delete pFFT;
    pFFT = nullptr;
    // The conversion calls refuse to run until the next Initialize, so the modulator's
    // loop is never entered with the old set-up.
    pModulator->ThreadPoolDestroy();
}

// Prepares all three integrators, whichever lIntegrator selects. It reads bEqualRates and dRatio,
// so both must be set before the call. The ratio form never takes the down table, because its
// ratio is at least 1.
void clDeltaSigma::SetUpIntegrators(bool bRateForm)
{
    const double *dpTable = bEqualRates                   ? kIntegratorEqual
                            : (bRateForm && dRatio < 1.0) ? kIntegratorDown
                                                          : kIntegratorUp;
    static constexpr double kBinomial[6] = {1, 5, 10, 10, 5, 1};
    double dCoeffs[12];
    // Array layout: b0 to b5, then a0 = 1, then a1 to a5. The gain at 0 Hz is the sum of b over
    // the sum of a: for the equal-rate table 32 * 1.21567e-05 = 3.890e-04, and 1 + a1 + ... + a5
    // is 3.890e-04 as well, so a constant passes unchanged.
    for (int i = 0; i < 6; i++)
        dCoeffs[i] = dpTable[0] * kBinomial[i];
    dCoeffs[6] = 1.0;
    for (int i = 1; i < 6; i++)
        dCoeffs[6 + i] = dpTable[i];
    pDSP->IIRInitialize(dCoeffs, 5);

    const int32_t lPoints = bRateForm ? kFirPointsRate : kFirPointsRatio;
    double dWindow[kFirPointsRatio];
    // The window itself serves as the FIR low-pass. Dividing it by its own sum makes the taps add
    // up to 1, so this filter keeps a constant level too.
    pDSP->WinHFT248D(dWindow, lPoints, false);
    pDSP->Mul(dWindow, 1.0 / pDSP->Sum(dWindow, lPoints), lPoints);
    pDSP->FIRInitialize(dWindow, lPoints);

    Comb.Initialize(kCombLength, kCombStages);
}

// The stage is stored in its member before it is initialised, so if Initialize throws, the
// caller's Uninitialize deletes it. The CPU mask is set first so that it is in place when the
// stage sets itself up.
void clDeltaSigma::NewStage1(const clPolyphaseDesign &DesignP)
{
    pStage1 = polyphase_new();
    pStage1->SetAffinity(ulStageMask);
    pStage1->Initialize(DesignP);
}

// Also raises bTwoStage, on which the size, fill and delay calculations depend.
void clDeltaSigma::NewStage2(const clPolyphaseDesign &DesignP)
{
    bTwoStage = true;
    pStage2 = polyphase_new();
    pStage2->SetAffinity(ulStageMask);
    pStage2->Initialize(DesignP);
}

void clDeltaSigma::NewClosed(int32_t lFactor, int32_t lLength, int32_t lNormal)
{
    pClosed = closedinterpolator_new();
    pClosed->Initialize(lFactor, lLength, lNormal);
    // Only closed-form chains set the shift; for the others it stays at the 0 that Initialize gave
    // it.
    lShift = clDSPOp::TwosExp(lFactor);
}

void clDeltaSigma::NewFFT(int32_t lFactor)
{
    pFFT = new clFFTInterpolator;
    // This set-up reports failure by its return value. Throwing turns it into the same path as the
    // other stages' errors, which ends in Uninitialize.
    if (!pFFT->InitializePrototype(lFactor, 0, static_cast<const double *>(nullptr), false))
        throw std::runtime_error("clDeltaSigma::Initialize(): clFFTInterpolator::"
                                 "InitializePrototype() failed");
}

// Builds a first channel's chain from L to M, either directly or through the middle rate m. The
// design objects are members used as scratch: each is filled and then handed to the stage.
void clDeltaSigma::BuildRateChain(int32_t lInRate, int32_t lRate, int32_t lType)
{
    const int32_t L = lInRate;
    const int32_t M = lRate;
    // The second stage multiplies by a whole number, so m has to divide M. Testing m <= 0 first
    // keeps the remainder from dividing by zero. The check applies to single-stage types as well.
    const int32_t m = clPolyphaseDesign::GetMidRate(L, M, lType == 22 ? 16 : 8);
    if (m <= 0 || M % m != 0)
        throw std::runtime_error("clDeltaSigma::Initialize(): lOutRate % lMidRate != 0");
    // Whole-number division: it gives 0 when the output rate is below the input rate, which is why
    // type 21 tests f before dividing by it.
    const int32_t f = M / L;
    const eGroup Group = GroupOf(lType);
    if (Group == eGroup::kInvalid) ThrowInvalidOversampler();
    // The stage that ends at the modulator rate, or at m for two-stage chains.
    const int32_t lTo = Group == eGroup::kTwoStage ? m : M;
    switch (lType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 9: {
        // Types 6 to 9 are the two-stage twins of 0 to 3, and the two low bits are the design's
        // flags: type 8 gives 2, so the first flag is true and the second false.
        const int32_t lBits = lType >= 6 ? lType - 6 : lType;
        Design.Initialize(L, lTo, (lBits & 2) != 0, (lBits & 1) != 0);
        NewStage1(Design);
        break;
    }
    case 4:
    case 16:
        Lanczos.Initialize(L, M, 23, lType == 16);
        NewStage1(Lanczos);
        break;
    case 5:
    case 10:
        Halfband.Initialize(L, lTo, 7.0);
        NewStage1(Halfband);
        break;
    case 11:
    case 22:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
        Ext.Initialize(L, lTo, ExtRecipe(lType));
        NewStage1(Ext);
        break;
    case 12:
    case 13:
        NewClosed(f, 16384, lType == 12 ? 1 : 0);
        break;
    case 21:
        // The length shrinks as the factor grows, so that their product stays at 2^24: a factor of
        // 64 gives 262144.
        NewClosed(f, f > 0 ? 16777216 / f : 0, 1);
        break;
    case 14:
    case 15:
        MQA.Initialize(L, M, lType == 15);
        NewStage1(MQA);
        break;
    case 17:
    case 18:
    case 19:
    case 20:
        Xtr.Initialize(L, lTo, lType == 18 || lType == 20);
        NewStage1(Xtr);
        break;
    case 23:
        NewFFT(f);
        break;
    case 254:
    case 255:
        Octa.Initialize(L, M, true, lType == 254);
        NewStage1(Octa);
        break;
    default:
        ThrowInvalidOversampler();
    }
    // From 44100 to 2822400 Hz with m = 352800, dFirstRatio becomes 8 and lSecondRatio 2822400 /
    // 352800 = 8. Until here dFirstRatio held the ratio of the whole chain.
    if (Group == eGroup::kTwoStage) {
        dFirstRatio = static_cast<double>(m) / L;
        lSecondRatio = M / m;
        Octa.Initialize(m, M, false, false);
        NewStage2(Octa);
    }
}

// The ratio form's counterpart of BuildRateChain. Without rates there is no middle rate, so the
// ratio itself is split into a first factor and a power of two.
void clDeltaSigma::BuildRatioChain(int32_t lOsRatio, int32_t lType)
{
    const eGroup Group = GroupOf(lType);
    if (Group == eGroup::kInvalid) ThrowInvalidOversampler();
    int32_t lFirst = lOsRatio;
    int32_t lP = 0;
    if (Group == eGroup::kTwoStage) {
        const double dLog = std::log(static_cast<double>(lOsRatio)) / std::log(2.0);
        // Leaves the first stage a factor of about 8, or 16 for type 22. Ratio 64 has log2 = 6, so
        // lP = 3 and the stages are 8 and 8; type 22 gets lP = 2, hence 16 and 4. Ratio 4 would
        // give -1, which is raised to 0: the first stage does all the work and the second has
        // factor 1.
        lP = std::max(0, static_cast<int32_t>(std::floor(dLog - (lType == 22 ? 4.0 : 3.0))));
        lFirst = lOsRatio / (1 << lP);
    }
    switch (lType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 9: {
        const int32_t lBits = lType >= 6 ? lType - 6 : lType;
        Design.Initialize(lFirst, (lBits & 2) != 0, (lBits & 1) != 0);
        NewStage1(Design);
        break;
    }
    case 4:
    case 16:
        Lanczos.Initialize(lFirst, 23, lType == 16);
        NewStage1(Lanczos);
        break;
    case 5:
    case 10:
        Halfband.Initialize(lFirst, 7.0);
        NewStage1(Halfband);
        break;
    case 11:
    case 22:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
        Ext.Initialize(lFirst, ExtRecipe(lType));
        NewStage1(Ext);
        break;
    case 12:
    case 13:
        NewClosed(lOsRatio, 16384, lType == 12 ? 1 : 0);
        break;
    case 21:
        // No test for 0 is needed here, because Initialize has already refused ratios below 1.
        NewClosed(lOsRatio, 16777216 / lOsRatio, 1);
        break;
    case 14:
    case 15:
        MQA.Initialize(lFirst, lType == 15);
        NewStage1(MQA);
        break;
    case 17:
    case 18:
    case 19:
    case 20:
        Xtr.Initialize(lFirst, lType == 18 || lType == 20);
        NewStage1(Xtr);
        break;
    case 23:
        NewFFT(lOsRatio);
        break;
    case 254:
    case 255:
        Octa.Initialize(lOsRatio, true, lType == 254);
        NewStage1(Octa);
        break;
    default:
        ThrowInvalidOversampler();
    }
    if (Group == eGroup::kTwoStage) {
        dFirstRatio = lFirst;
        lSecondRatio = 1 << lP;
        Octa.Initialize(lSecondRatio, false, false);
        NewStage2(Octa);
    }
}

// Gives a later channel the chain of the first. Polyphase stages are assigned from pFirst, which
// spares designing the filter again; closed-form and FFT chains are built anew from lFactor, which
// the polyphase types ignore.
void clDeltaSigma::CopyChain(const clDeltaSigma *pFirst, int32_t lType, int32_t lFactor)
{
    const eGroup Group = GroupOf(lType);
    if (Group == eGroup::kInvalid) ThrowInvalidOversampler();
    const bool bPolyphase = Group != eGroup::kComputed;
    // The first channel must be fully set up with the same type, since its stages are taken over
    // unexamined. Computed types need no stage pointer, because nothing is copied from them.
    if (!pFirst->bInitialized || pFirst->lOversampling != lType ||
        (bPolyphase && pFirst->pStage1 == nullptr) ||
        (Group == eGroup::kTwoStage && pFirst->pStage2 == nullptr))
        throw std::runtime_error("clDeltaSigma::Initialize(): pFirst not initialized");
    if (bPolyphase) {
        pStage1 = polyphase_new();
        pStage1->SetAffinity(ulStageMask);
        *pStage1 = *pFirst->pStage1;
        if (Group == eGroup::kTwoStage) {
            // These fields normally come from the chain builders, which this path skips, so they
            // are taken from the first channel.
            bTwoStage = true;
            dFirstRatio = pFirst->dFirstRatio;
            lSecondRatio = pFirst->lSecondRatio;
            pStage2 = polyphase_new();
            pStage2->SetAffinity(ulStageMask);
            *pStage2 = *pFirst->pStage2;
        }
    } else if (lType == 23) {
        NewFFT(lFactor);
    } else if (lType == 21) {
        NewClosed(lFactor, lFactor > 0 ? 16777216 / lFactor : 0, 1);
    } else {
        NewClosed(lFactor, 16384, lType == 12 ? 1 : 0);
    }
}

// Empties both pipeline records and restarts at slot 0. Initialize and Reset do this before
// priming, so no block from an earlier stream can come out.
void clDeltaSigma::ClearPipeline()
{
    Pipe[0] = clPipeRecord{};
    Pipe[1] = clPipeRecord{};
    ulSlot = 0;
}

// The common end of both Initialize forms. The chain must exist already, because Prime runs
// samples through it.
void clDeltaSigma::Finish(int32_t lModRate, int32_t lModulator, int32_t lType)
{
    pModulator->SetAffinity(ulModulatorMask);
    pModulator->Initialize(lModRate, lModulator, ulSeed);
    Prime();
    // Two threads, one for the stages and one for the modulator, matching the two masks in
    // ThreadPoolInitThread.
    ThreadPoolCreate(2);
    lOversampling = lType;
    // Set last, so a throw in any earlier step leaves the object marked as not ready.
    bInitialized = true;
}

// The old set-up is gone before the rates are checked, so even a refused call leaves the object
// uninitialised.
void clDeltaSigma::Initialize(int32_t lInRate, int32_t lOutRate, int32_t lType, int32_t lModulator,
                              int32_t lIntegratorP, clDeltaSigma *pFirst)
{
    Uninitialize();
    SplitAffinity(lModulator);
    // A 2-bit modulator runs at half the bit rate; a symbol rate of 0 is no rate either.
    const int32_t M = lModulator == 8 ? lOutRate / 2 : lOutRate;
    if (lInRate <= 0 || lOutRate <= 0 || M <= 0)
        throw std::range_error("clDeltaSigma::Initialize(): invalid rate");
    // Must precede SetUpIntegrators, which picks its table from these values. The chain builders
    // change dFirstRatio again for two-stage types.
    dRatio = dFirstRatio = static_cast<double>(M) / lInRate;
    bEqualRates = lInRate == M;
    bTwoStage = false;
    lSecondRatio = 1;
    lShift = 0;
    ClearPipeline();
    lIntegrator = lIntegratorP;
    try {
        SetUpIntegrators(true);
        if (pFirst == nullptr) {
            BuildRateChain(lInRate, M, lType);
            ulSeed = GetTimeSeed();
        } else {
            CopyChain(pFirst, lType, M / lInRate);
            // Raises the first channel's counter and takes the result, so channels get different
            // seeds: after a first seed of 100, the next two have 101 and 102.
            ulSeed = ++pFirst->ulSeed;
        }
        Finish(M, lModulator, lType);
    } catch (...) {
        // Removes whatever part of the chain was built before the failure; the caller still gets
        // the original exception.
        Uninitialize();
        throw;
    }
}

void clDeltaSigma::Initialize(int32_t lOsRatio, int32_t lType, int32_t lModulator,
                              int32_t lIntegratorP, clDeltaSigma *pFirst)
{
    Uninitialize();
    SplitAffinity(lModulator);
    if (lOsRatio <= 0) throw std::range_error("clDeltaSigma::Initialize(): lOsRatio <= 0");
    if (lModulator == 8) lOsRatio /= 2;
    // Tested again because halving can reach 0: a ratio of 1 with modulator 8 ends here.
    if (lOsRatio <= 0) throw std::range_error("clDeltaSigma::Initialize(): lOsRatio <= 0");
    dRatio = dFirstRatio = lOsRatio;
    bEqualRates = lOsRatio == 1;
    bTwoStage = false;
    lSecondRatio = 1;
    lShift = 0;
    ClearPipeline();
    lIntegrator = lIntegratorP;
    try {
        SetUpIntegrators(false);
        if (pFirst == nullptr) {
            BuildRatioChain(lOsRatio, lType);
            ulSeed = GetTimeSeed();
        } else {
            CopyChain(pFirst, lType, lOsRatio);
            ulSeed = ++pFirst->ulSeed;
        }
        // For types 254 and 255 the input is taken to run at kDsd64 already, so the ratio
        // multiplies it directly. Otherwise the ratio is rounded up to whole multiples of 64: 64
        // gives 2822400 Hz, 65 to 128 give 5644800 Hz. The product is formed in 64 bits; 760 *
        // kDsd64 = 2145024000 still fits int32_t, 761 does not.
        const int64_t llRate = (lType == 254 || lType == 255)
                                   ? int64_t{lOsRatio} * kDsd64
                                   : ((int64_t{lOsRatio} + 63) / 64) * kDsd64;
        if (llRate > std::numeric_limits<int32_t>::max())
            throw std::range_error("clDeltaSigma::Initialize(): lOsRatio too large");
        Finish(static_cast<int32_t>(llRate), lModulator, lType);
    } catch (...) {
        Uninitialize();
        throw;
    }
}

// Answers without building anything. It halves the rate for modulator 8 as Initialize does, so the
// tests see the rate the chain would really run at.
bool clDeltaSigma::CanConvert(int32_t lInRate, int32_t lOutRate, int32_t lType, int32_t lModulator)
{
    if (lModulator == 8) lOutRate /= 2;
    // Rates below 1 never convert (a negative rate would otherwise reach GetMidRate).
    if (lInRate <= 0 || lOutRate <= 0) return false;
    // These modulators need at least 10.24 MHz, measured after the halving: 11289600 Hz is enough
    // for modulator 3, but modulator 8 would run at 5644800 Hz and is refused.
    if ((lModulator == 3 || lModulator == 4 || lModulator == 7 || lModulator == 8) &&
        lOutRate < 10240000)
        return false;
    const int32_t m = clPolyphaseDesign::GetMidRate(lInRate, lOutRate, lType == 22 ? 16 : 8);
    // Applies the given test to the step from the input rate to m, and the Octa test to the step
    // from m to the output. When m already is the output rate there is no second step to check.
    auto TwoStage = [&](auto Test) {
        if (m <= 0) return false;
        if (lOutRate / m == 1) return Test(lInRate, m);
        return Test(lInRate, m) && clPolyphaseOcta::CanConvert(m, lOutRate, false);
    };
    auto Base = [](int32_t a, int32_t b) { return clPolyphaseDesign::CanConvert(a, b); };
    auto ExtTest = [](uint32_t uType) {
        return [uType](int32_t a, int32_t b) { return clPolyphaseExt::CanConvert(a, b, uType); };
    };
    switch (lType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 17:
    case 18:
        return Base(lInRate, lOutRate);
    case 4:
    case 16:
        return clPolyphaseLanczos::CanConvert(lInRate, lOutRate);
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 19:
    case 20:
        return TwoStage(Base);
    case 11:
        return clPolyphaseExt::CanConvert(lInRate, lOutRate, 0);
    case 12:
    case 13:
    case 21:
        // The remainder test comes first so that the quotient is exact. It also turns down output
        // rates below the input rate, whose remainder is not 0.
        return lOutRate % lInRate == 0 && IsPowerOfTwo(lOutRate / lInRate);
    case 14:
    case 15:
        return clPolyphaseMQA::CanConvert(lInRate, lOutRate);
    case 22:
        return TwoStage(ExtTest(1));
    case 23: {
        if (lOutRate % lInRate != 0) return false;
        const double dLog = std::log(static_cast<double>(lOutRate) / lInRate) / std::log(2.0);
        // A power of two has a whole logarithm: 64 gives 6 and passes, 48 gives about 5.585 and
        // fails.
        return dLog - std::floor(dLog) <= kEpsilon;
    }
    case 24:
    case 27:
        return TwoStage(ExtTest(7));
    case 25:
    case 28:
        return TwoStage(ExtTest(8));
    case 26:
    case 29:
        return TwoStage(ExtTest(9));
    case 254:
    case 255:
        return lInRate >= 2000000 && clPolyphaseOcta::CanConvert(lInRate, lOutRate, true);
    default:
        throw std::range_error("clDeltaSigma::CanConvert(): invalid oversampler");
    }
}

// The gain is held by this object, by the modulator and as the limiter's target, and the three
// must change together.
void clDeltaSigma::SetGain(double dGainP)
{
    dGain = dGainP;
    pModulator->dGain = dGainP;
    pModulator->Limiter.SetTarget(dGainP);
}

// Bytes of output for lCount input samples, with a partial byte counted as a whole one. Two-stage
// chains round up after the first stage, as whole samples enter the second: 3 samples at ratios
// 2.5 and 8 give ceil(7.5) * 8 = 64, not 60. At one bit each, that is 8 bytes.
int32_t clDeltaSigma::GetOutputSize(int32_t lCount)
{
    const int64_t llSamples =
        bTwoStage ? static_cast<int64_t>(std::ceil(lCount * dFirstRatio)) * lSecondRatio
                  : static_cast<int64_t>(std::ceil(lCount * dRatio));
    if (llSamples <= 0) return 0;
    const int64_t llBytes = (llSamples * pModulator->GetNBits() + 7) / 8;
    return static_cast<int32_t>(std::min<int64_t>(llBytes, std::numeric_limits<int32_t>::max()));
}

// How many input samples Prime must feed to fill the chain's filters.
int32_t clDeltaSigma::FillLength()
{
    int64_t llLength = 0;
    if (pStage1 != nullptr)
        llLength = pStage1->GetLength();
    else if (pClosed != nullptr)
        llLength = pClosed->GetLength();
    else if (pFFT != nullptr)
        llLength = pFFT->GetInputLength();
    // The second stage's length counts samples at the middle rate, so it is divided by the first
    // ratio to get input samples: 100 at ratio 8 adds ceil(12.5) = 13. The test keeps a ratio near
    // 0 out of the division.
    if (bTwoStage && pStage2 != nullptr && std::fabs(dFirstRatio) > kEpsilon)
        llLength += static_cast<int64_t>(std::ceil(pStage2->GetLength() / dFirstRatio));
    return static_cast<int32_t>(std::min<int64_t>(llLength, std::numeric_limits<int32_t>::max()));
}

// Differs from FillLength in two ways: the FFT chain is measured by taps and blocks scaled to the
// input rate, and the modulator's own delay is added.
int32_t clDeltaSigma::GetDelay()
{
    int64_t llDelay = 0;
    if (pStage1 != nullptr)
        llDelay = pStage1->GetLength();
    else if (pClosed != nullptr)
        llDelay = pClosed->GetLength();
    else if (pFFT != nullptr && std::fabs(dFirstRatio) > kEpsilon)
        // The FFT filter's taps and block are counted at the output rate; the drain is
        // counted in input samples (otherwise a DSD64 chain would drain 71 s of silence).
        llDelay = static_cast<int64_t>(
            std::ceil((pFFT->GetTaps() + 2.0 * pFFT->GetLength()) / dFirstRatio));
    if (bTwoStage && pStage2 != nullptr && std::fabs(dFirstRatio) > kEpsilon)
        llDelay += static_cast<int64_t>(std::ceil(pStage2->GetLength() / dFirstRatio));
    llDelay += pModulator->GetDelay();
    return static_cast<int32_t>(std::min<int64_t>(llDelay, std::numeric_limits<int32_t>::max()));
}

// Initialize builds just one of these three, so the first that exists answers for the chain. The
// second stage is not asked.
bool clDeltaSigma::IsCuda()
{
    if (pStage1 != nullptr) return pStage1->IsCuda();
    if (pClosed != nullptr) return pClosed->IsCuda();
    if (pFFT != nullptr) return pFFT->IsCuda();
    return false;
}

// Feeds silence through the chain and drops the result, so that the filters' start-up is over
// before the first real sample arrives. It calls Oversample directly, since Finish runs it while
// bInitialized is still false.
void clDeltaSigma::Prime()
{
    if (pStage1 == nullptr && pClosed == nullptr && pFFT == nullptr) return;
    const int32_t n = FillLength();
    if (n <= 0) return;
    clDSPAlloc Zeros;
    double *dpZeros = AlignedBlockFor<double>(Zeros, n);
    pDSP->Zero(dpZeros, n);
    double *dpOut = SizeOutput<double>(n, OutBuf);
    Oversample(dpOut, dpZeros, n);
    // The zeros must not leave a trace in the levels that GetLevels reports.
    dPeakHold = dPeak = dRms = kSilence;
}

// Restarts the stream with the same chain: nothing is redesigned and ulSeed is kept. Every stage
// is cleared before the final Prime, which would otherwise mix old samples into the new start.
void clDeltaSigma::Reset()
{
    if (pDSP == nullptr) return;
    pModulator->Reset();
    if (pStage1 != nullptr) pStage1->Reset();
    if (pStage2 != nullptr) pStage2->Reset();
    pDSP->IIRReset();
    pDSP->FIRReset();
    // Initialising the comb again with the same sizes serves as its reset.
    Comb.Initialize(kCombLength, kCombStages);
    if (pClosed != nullptr) pClosed->Reset();
    if (pFFT != nullptr) pFFT->Reset();
    ClearPipeline();
    Prime();
}

// The filter is borrowed: this class does not delete it, so the caller must keep it alive while it
// is set.
void clDeltaSigma::SetConvolution(clFilter *pFilter)
{
    pConvolution = pFilter;
}

void clDeltaSigma::SetMetering(bool bOn)
{
    bMetering = bOn;
}

void clDeltaSigma::GetLevels(double *dpPeakHold, double *dpPeak, double *dpRms)
{
    *dpPeakHold = dPeakHold;
    *dpPeak = dPeak;
    *dpRms = dRms;
}
