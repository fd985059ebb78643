// The FIR rate stages: the designs at the stage cut-offs, zero insertion and filtering in the
// interpolator, filtering at every factor-th sample in the decimator.
#include "dsp/resampling/firmultirate.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/ratescratch.h"

#include <memory>
#include <stdexcept>

namespace {

// One row per supported factor. The low-pass tap count grows with the factor, since the cut-off
// falls, while the default count for the upper band shrinks.
struct clStageDesign {
    int32_t lFactor;
    double dCutoff; // fraction of the higher rate's Nyquist frequency
    int32_t lTaps;
    int32_t lUpperTaps;
};

// The cut-offs are 0.95351 / factor.
constexpr clStageDesign kDesigns[] = {
    {2, 0.476755, 255, 255},
    {3, 0.31783666666666666, 383, 191},
    {4, 0.2383775, 511, 127},
    {8, 0.11918875, 1023, 63},
};

const clStageDesign *DesignFor(int32_t lFactor)
{
    for (const clStageDesign &Entry : kDesigns)
        if (Entry.lFactor == lFactor) return &Entry;
    // Reached for every factor without a row, 1 included; Design turns it into a false return.
    return nullptr;
}

} // namespace

clFIRMultiRate::clFIRMultiRate() : lFactor(1), pFIR(dspop_new()), bInitialized(false) {}

clFIRMultiRate::~clFIRMultiRate()
{
    delete pFIR;
}

void clFIRMultiRate::Reset()
{
    pFIR->FIRReset();
}

int32_t clFIRMultiRate::GetLength() const
{
    // The operator object exists even when no filter is installed, so the flag decides, not the
    // pointer.
    return bInitialized ? pFIR->FIRGetLength() : 0;
}

void clFIRMultiRate::RemoveFilter()
{
    // Counting the removal as well as the installation makes the interpolator's stored design
    // number stale, so its next Put with a filter rebuilds the polyphase form.
    uDesign++;
    bInitialized = false;
    pFIR->FIRUninitialize();
}

bool clFIRMultiRate::Design(int32_t lFactorP, bool bUpperBand, int32_t lTaps, bool bMinimumPhase,
                            double dPhaseMix)
{
    lFactor = lFactorP;
    // Removed before anything can fail: an unknown factor or a throwing design then leaves
    // bInitialized false instead of the old filter running with the new factor.
    RemoveFilter();
    const clStageDesign *pDesign = DesignFor(lFactorP);
    if (pDesign == nullptr) return false;
    if (lTaps == 0) lTaps = bUpperBand ? pDesign->lUpperTaps : pDesign->lTaps;
    if (bMinimumPhase)
        pFIR->FIRDesignMinimumPhase(pDesign->dCutoff, lTaps, dPhaseMix, false);
    else
        pFIR->FIRDesign(pDesign->dCutoff, lTaps, false);
    if (bUpperBand) {
        // H(z) becomes H(-z): the response reflected about half the Nyquist frequency, unit
        // gain moved from 0 to the Nyquist frequency.
        clAlignedAlloc Coeffs;
        // The length is read back because the design may install a different number of taps than
        // was asked for.
        const int32_t lLength = pFIR->FIRGetCoefficients(Coeffs);
        double *dpCoeffs = static_cast<double *>(Coeffs.GetPtr());
        // Negating the odd-numbered taps does the mirroring: for factor 2 the pass band up to
        // 0.476755 becomes one from 0.523245 to 1.
        for (int32_t n = 1; n < lLength; n += 2)
            dpCoeffs[n] = -dpCoeffs[n];
        pFIR->FIRInitialize(dpCoeffs, lLength);
    }
    uDesign++;
    bInitialized = true;
    return true;
}

bool clFIRMultiRate::Initialize(int32_t lFactorP, const double *, bool bUpperBand, int32_t lTaps)
{
    return Design(lFactorP, bUpperBand, lTaps, false, 0.0);
}

bool clFIRMultiRate::InitializeMinimumPhase(int32_t lFactorP, const double *, bool bUpperBand,
                                            int32_t lTaps, double dPhaseMix)
{
    return Design(lFactorP, bUpperBand, lTaps, true, dPhaseMix);
}

// If dspop_new throws here, the base class is already built and its destructor frees pFIR.
clFIRInterpolator::clFIRInterpolator() : pOp(dspop_new()) {}

clFIRInterpolator::~clFIRInterpolator()
{
    delete pOp;
}

void clFIRInterpolator::Reset()
{
    clFIRMultiRate::Reset();
    Fifo.Reset();
    // Put filters through Phases, which has its own history, so clearing pFIR in the base Reset is
    // not enough.
    Phases.Reset();
}

void clFIRInterpolator::Uninitialize()
{
    Scratch.Free();
    RemoveFilter();
}

void clFIRInterpolator::Put(const double *dpSrc, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFIRInterpolator::Put(): !bInitialized");
    if (lCount <= 0) return;
    // From a fresh object, a first design takes uDesign from 0 to 2 (removal, then installation),
    // so 3 is stored here. The next design makes it 4, and 3 against 5 forces a rebuild. The
    // offset of one keeps the initial 0 from matching a count of 0.
    if (uPhaseDesign != uDesign + 1) {
        // A new design: its coefficients in polyphase form, with an empty history as the
        // design leaves the filter's.
        clAlignedAlloc Coeffs;
        const int32_t lTaps = pFIR->FIRGetCoefficients(Coeffs);
        Phases.Initialize(static_cast<const double *>(Coeffs.GetPtr()), lTaps, lFactor);
        uPhaseDesign = uDesign + 1;
    }
    const int32_t lOut = lCount * lFactor;
    // Straight into the FIFO where its room runs unbroken, else through the scratch.
    if (double *dpRoom = Fifo.Reserve(lOut)) {
        Phases.Process(dpRoom, dpSrc, lCount);
        Fifo.Commit(lOut);
        return;
    }
    double *dpWork = RateScratch(Scratch, lCount, lFactor);
    Phases.Process(dpWork, dpSrc, lCount);
    Fifo.Put(dpWork, lOut);
}

bool clFIRInterpolator::Get(double *dpDest, int32_t lCount)
{
    if (lCount < 0) return false;
    return Fifo.Get(dpDest, lCount);
}

clFIRDecimator::clFIRDecimator() : pOp(dspop_new()) {}

clFIRDecimator::~clFIRDecimator()
{
    delete pOp;
}

void clFIRDecimator::Reset()
{
    clFIRMultiRate::Reset();
    Fifo.Reset();
}

void clFIRDecimator::Uninitialize()
{
    Scratch.Free();
    RemoveFilter();
}

void clFIRDecimator::Put(const double *dpSrc, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFIRDecimator::Put(): !bInitialized");
    // Samples are stored unfiltered and Get does the filtering, so samples still waiting when a
    // new design is installed go through the new filter.
    if (lCount > 0) Fifo.Put(dpSrc, lCount);
}

bool clFIRDecimator::Get(double *dpDest, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFIRDecimator::Get(): !bInitialized");
    if (lCount < 0) return false;
    // Widened before multiplying: 300,000,000 outputs at factor 8 need 2,400,000,000 inputs, more
    // than an int32_t holds. The comparison below then refuses such a request.
    const int64_t llIn = int64_t{lCount} * lFactor;
    if (llIn > Fifo.GetCount()) return false;
    if (lCount == 0) return true;
    double *dpWork = RateScratch(Scratch, lCount, lFactor);
    Fifo.Get(dpWork, static_cast<int32_t>(llIn));
    // The input is always a whole multiple of the factor, so the decimation phase is the same at
    // the start of each call and exactly lCount outputs are expected. On a mismatch the input has
    // already left the FIFO.
    const int32_t lOut = pFIR->FIRDecimate(dpDest, dpWork, lFactor, static_cast<int32_t>(llIn));
    if (lOut != lCount) throw std::runtime_error("clFIRDecimator::Get(): result size mismatch");
    return true;
}
