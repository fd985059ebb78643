// The IIR rate stages: the elliptic coefficient tables of factors 2 and 3 and their upper
// bands, zero insertion before the cascade in the interpolator, decimation after it in the
// decimator.
#include "dsp/resampling/iirmultirate.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/ratescratch.h"

#include <stdexcept>

namespace {

// One section per row: b0, b1, b2, a1, a2 with the feedback terms added.
// Factor 2: elliptic low-pass of order 19, the last row first order.
constexpr double kFactor2[10][5] = {
    {0.0860883552986558, 0.147454170614253, 0.0860883552986558, 1.13368419454638,
     -0.453315075757942},
    {0.230138726053264, 0.265710323710514, 0.230138726053264, 0.862775228186636,
     -0.588763004003677},
    {0.423332055996105, 0.290943741886257, 0.423332055996105, 0.58841934809913, -0.726027201977596},
    {0.607542248579554, 0.233820176523996, 0.607542248579554, 0.381064569119293,
     -0.829969242802397},
    {0.749928014882175, 0.154162195076207, 0.749928014882175, 0.244691516068237,
     -0.898709740908793},
    {0.846567103431297, 0.0869479806425298, 0.846567103431297, 0.161336299588397,
     -0.94141848709352},
    {0.906783436809245, 0.0409329790075077, 0.906783436809245, 0.112953857197871,
     -0.96745370982387},
    {0.941531243802369, 0.0138152282315155, 0.941531243802369, 0.0868712028407657,
     -0.98374891867702},
    {0.958970880382364, 0.00148441353321557, 0.958970880382364, 0.0756521632465086,
     -0.995078337544452},
    {0.186490176427825, 0.186490176427825, 0, 0.627019647144349, 0},
};

// Factor 3: elliptic low-pass of order 20.
constexpr double kFactor3[10][5] = {
    {0.0195383874094136, 0.034709168326835, 0.0195383874094136, 1.52205680882593,
     -0.595842751971593},
    {0.0775083098356501, 0.0541083468341002, 0.0775083098356501, 1.44727914242865,
     -0.656404108934051},
    {0.215809128218758, -0.0245140773417836, 0.215809128218758, 1.33791094096574,
     -0.745015120061473},
    {0.406997186244864, -0.220384854604817, 0.406997186244864, 1.23493107901914,
     -0.828540596904051},
    {0.593321044027043, -0.451562255861173, 0.593321044027043, 1.15692017679011, -0.89200000898302},
    {0.739192079066588, -0.648281378458115, 0.739192079066588, 1.10471555556931,
     -0.934818335244372},
    {0.838926614711538, -0.788347948422064, 0.838926614711538, 1.07243308238359,
     -0.961938363384599},
    {0.901213028872304, -0.877551640777216, 0.901213028872304, 1.05384328046346,
     -0.978717697430855},
    {0.936888707969357, -0.9289095464048, 0.936888707969357, 1.044465973685, -0.989333843218918},
    {0.954070918585919, -0.953184503752558, 0.954070918585919, 1.04180879307493,
     -0.996766126494216},
};

// Factor 3, upper band: elliptic high-pass of order 17, the last row first order.
constexpr double kFactor3Upper[9][5] = {
    {0.0408188593764457, -0.0492079463009502, 0.0408188593764457, -1.48699558491155,
     -0.617841249965396},
    {0.143685036105185, -0.0227464867454071, 0.143685036105185, -1.39106746929454,
     -0.701184028250316},
    {0.32283718923554, 0.137767246957536, 0.32283718923554, -1.28537867078234, -0.793285802295889},
    {0.521937947915603, 0.374850045712181, 0.521937947915603, -1.19962114304601,
     -0.868646993165034},
    {0.688302531212309, 0.596235253104623, 0.688302531212309, -1.14102044355734,
     -0.921390252877333},
    {0.804169407254514, 0.758312853663764, 0.804169407254514, -1.10560544086235,
     -0.955631401707618},
    {0.874315446101548, 0.858368069397897, 0.874315446101548, -1.08744667187195,
     -0.977709494677148},
    {0.908934502283608, 0.90716977094238, 0.908934502283608, -1.08253416825182, -0.993233401876658},
    {0.118221157568635, -0.118221157568635, 0, -0.763557684862729, 0},
};

// Doubles per table row, in the order clIIRCascade::Initialize reads them. The tables are handed
// over as one flat run of doubles, so a row must hold exactly these five values without padding.
constexpr int32_t kSectionLength = 5;

} // namespace

// The factor of 1 is a placeholder until Initialize. Put of the interpolator and Get of the
// decimator test bInitialized before they use the factor.
clIIRMultiRate::clIIRMultiRate() : lFactor(1) {}

clIIRMultiRate::~clIIRMultiRate() = default;

void clIIRMultiRate::Reset()
{
    clIIRCascade::Reset();
}

// The factor is stored and the old cascade removed before the factor is examined. After a false
// return GetFactor therefore reports the refused factor while bInitialized is false, and filtering
// throws instead of running with the previous design. The FIFO of a derived class is not touched,
// so a caller changing the design in mid-stream needs Reset to drop old samples.
bool clIIRMultiRate::Initialize(int32_t lFactorP, const double *, bool bUpperBand)
{
    lFactor = lFactorP;
    clIIRCascade::Uninitialize();
    if (lFactorP == 2) {
        if (!bUpperBand) {
            clIIRCascade::Initialize(&kFactor2[0][0], 10);
            return true;
        }
        // z -> -z: b1 and a1 change sign, the response mirrors about half the Nyquist
        // frequency.
        double dMirror[10][5];
        // Row 0 shows the change: b1 goes from 0.14745 to -0.14745 and a1 from 1.13368 to
        // -1.13368, while b0, b2 and a2 belong to even powers of z and stay. The first-order last
        // row becomes 0.18649, -0.18649, which moves its zero from the Nyquist frequency to DC.
        // kFactor2 is constexpr, hence the local copy.
        for (int32_t s = 0; s < 10; s++) {
            for (int32_t c = 0; c < kSectionLength; c++)
                dMirror[s][c] = kFactor2[s][c];
            dMirror[s][1] = -dMirror[s][1];
            dMirror[s][3] = -dMirror[s][3];
        }
        clIIRCascade::Initialize(&dMirror[0][0], 10);
        return true;
    }
    // The section count passed must equal the number of rows in the chosen table: the high-pass
    // has 9 rows, the low-pass 10, and a larger count would read past the array.
    if (lFactorP == 3) {
        if (bUpperBand)
            clIIRCascade::Initialize(&kFactor3Upper[0][0], 9);
        else
            clIIRCascade::Initialize(&kFactor3[0][0], 10);
        return true;
    }
    return false;
}

clIIRInterpolator::clIIRInterpolator() : pOp(dspop_new()) {}

clIIRInterpolator::~clIIRInterpolator()
{
    delete pOp;
}

void clIIRInterpolator::Reset()
{
    clIIRMultiRate::Reset();
    Fifo.Reset();
}

// Get does not test for a filter, so samples already produced can still be fetched after this
// call. Use Reset as well if they are to be dropped.
void clIIRInterpolator::Uninitialize()
{
    Scratch.Free();
    clIIRCascade::Uninitialize();
}

// The filter test comes before the count test, so even an empty block throws when no filter is
// installed. Filtering happens here, and Get merely copies finished samples out.
void clIIRInterpolator::Put(const double *dpSrc, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    if (lCount <= 0) return;
    const int32_t lOut = lCount * lFactor;
    // Straight into the FIFO where its room runs unbroken, else through the scratch.
    double *dpRoom = Fifo.Reserve(lOut);
    double *dpWork = dpRoom != nullptr ? dpRoom : RateScratch(Scratch, lCount, lFactor);
    // Three samples at factor 2 fill six slots, three of them zero. The inserted zeros create
    // images of the input band, which the cascade then removes or, with the upper band design,
    // selects.
    pOp->Interpolate(dpWork, dpSrc, lFactor, lCount);
    Process(dpWork, lOut);
    // A constant input of 1 at factor 2 averages 0.5 once the zeros are in, and the low-pass
    // returns that average. Multiplying by 2 brings the level back to 1.
    pOp->Mul(dpWork, static_cast<double>(lFactor), lOut);
    // With reserved room the samples already lie in the FIFO and only need to be counted in;
    // otherwise they are copied from the scratch buffer.
    if (dpRoom != nullptr)
        Fifo.Commit(lOut);
    else
        Fifo.Put(dpWork, lOut);
}

bool clIIRInterpolator::Get(double *dpDest, int32_t lCount)
{
    if (lCount < 0) return false;
    return Fifo.Get(dpDest, lCount);
}

clIIRDecimator::clIIRDecimator() : pOp(dspop_new()) {}

clIIRDecimator::~clIIRDecimator()
{
    delete pOp;
}

void clIIRDecimator::Reset()
{
    clIIRMultiRate::Reset();
    Fifo.Reset();
}

void clIIRDecimator::Uninitialize()
{
    Scratch.Free();
    clIIRCascade::Uninitialize();
}

// Samples are stored unfiltered and without a test for a filter. The cascade runs in Get, when a
// full set for the requested outputs is present.
void clIIRDecimator::Put(const double *dpSrc, int32_t lCount)
{
    if (lCount > 0) Fifo.Put(dpSrc, lCount);
}

bool clIIRDecimator::Get(double *dpDest, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    if (lCount < 0) return false;
    // Five outputs at factor 3 need 15 stored samples; with 14 the call returns false and the FIFO
    // and filter state stay as they were. The product is formed in 64 bits so that a large request
    // fails the comparison instead of wrapping round.
    const int64_t llIn = int64_t{lCount} * lFactor;
    if (llIn > Fifo.GetCount()) return false;
    if (lCount == 0) return true;
    double *dpWork = RateScratch(Scratch, lCount, lFactor);
    Fifo.Get(dpWork, static_cast<int32_t>(llIn));
    // All samples go through the cascade although most may be dropped afterwards, because each
    // recursion needs its own preceding outputs. Skipping any would corrupt the state carried to
    // the next call.
    Process(dpWork, static_cast<int32_t>(llIn));
    // The length given here is that of the source, lCount x lFactor, from which lCount samples are
    // kept.
    pOp->Decimate(dpDest, dpWork, lFactor, static_cast<int32_t>(llIn));
    return true;
}
