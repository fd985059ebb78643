// The DSD-to-PCM decimator: bit expansion, the ten decimator designs, the pre- and
// post-filters, and the running state they carry between blocks.
#include "dsp/resampling/dsd.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/polyphase.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

namespace {

// Both type fields hold this value while nothing is set up. It has no case of its own in Decimate
// or PreFilter, so it falls to their defaults.
constexpr int32_t kNone = 10;
constexpr size_t kAlign = 64;

// Order-5 Butterworth low-pass at 50 kHz of 2.8224 MHz (B row, then A row with a leading 1).
constexpr double kButter50k5[12] = {4.482113488447903e-07,
                                    5 * 4.482113488447903e-07,
                                    10 * 4.482113488447903e-07,
                                    10 * 4.482113488447903e-07,
                                    5 * 4.482113488447903e-07,
                                    4.482113488447903e-07,
                                    1.0,
                                    -4.6398497090230144,
                                    8.6234022483342851,
                                    -8.0241906049271456,
                                    3.7380257110074884,
                                    -0.69737330262845043};
// Order-5 Butterworth low-pass at 25 kHz of 2.8224 MHz.
constexpr double kButter25k5[12] = {1.5268707027893402e-08,
                                    5 * 1.5268707027893402e-08,
                                    10 * 1.5268707027893402e-08,
                                    10 * 1.5268707027893402e-08,
                                    5 * 1.5268707027893402e-08,
                                    1.5268707027893402e-08,
                                    1.0,
                                    -4.8199046043478742,
                                    9.2957291031963578,
                                    -8.9668761312278722,
                                    4.3262129942464034,
                                    -0.83516087326838995};
// Order-4 Butterworth low-pass at 50 kHz of 2.8224 MHz, behind the moving average.
constexpr double kButter50k4[10] = {8.3291627012635483e-06,     4 * 8.3291627012635483e-06,
                                    6 * 8.3291627012635483e-06, 4 * 8.3291627012635483e-06,
                                    8.3291627012635483e-06,     1.0,
                                    -3.7092073773285055,        5.1691582295246326,
                                    -3.2073024224544908,        0.74748483686158396};

constexpr int32_t kFlatTopTaps = 181;
constexpr int32_t kCombLength = 8;
constexpr int32_t kCombStages = 8;

std::string Prefixed(const char *cpPrefix, const std::exception &X)
{
    return std::string(cpPrefix) + X.what();
}

} // namespace

// The moving average's length and scale belong together: 0.03125 is 1 / 32. The length must stay a
// power of two, since MovingAverage wraps its index with a mask.
clDSD::clDSD()
    : bDecimate(false), bGain(false), lMovingLength(32), lConversionType(kNone), lFilterType(kNone),
      dMovingScale(0.03125), lMovingIndex(0),
      pDSP(nullptr), pStage{nullptr, nullptr, nullptr, nullptr}, pIIR(nullptr), pFIR(nullptr),
      pFFTDecimator(nullptr), pPolyphase(nullptr), llFFTInputs(0), llFFTOutputs(0)
{
    pDSP = dspop_new();
}

clDSD::~clDSD()
{
    // No exception may leave a destructor. If Uninitialize stops early, the ReleaseStages call
    // after it deletes what is left; if not, it finds only null pointers and does nothing.
    try {
        Uninitialize();
    } catch (...) {
    }
    ReleaseStages();
    delete pDSP;
}

void clDSD::ReleaseStages()
{
    // The loop variable is a reference to the pointer, so that the member itself is set to null
    // and a second call cannot delete a stage twice.
    for (clDSPOp *&pOne : pStage) {
        delete pOne;
        pOne = nullptr;
    }
    delete pIIR;
    pIIR = nullptr;
    delete pFIR;
    pFIR = nullptr;
    delete pFFTDecimator;
    pFFTDecimator = nullptr;
    delete pPolyphase;
    pPolyphase = nullptr;
}

void clDSD::Initialize(int32_t lConvType, int32_t lFilterTypeP, bool bGainP, bool bDecimateP)
{
    Uninitialize();
    // The types are stored before building because BuildDecimator and BuildFilter read them from
    // the members.
    lConversionType = lConvType;
    lFilterType = lFilterTypeP;
    bGain = bGainP;
    bDecimate = bDecimateP;
    try {
        try {
            BuildDecimator();
            BuildFilter();
        } catch (const clException &X) {
            // Only failures of the clException family are given the prefix; others, such as
            // std::bad_alloc, go through the outer handler and reach the caller unchanged.
            throw clXDSD(Prefixed("clDSD::Initialize(): ", X).c_str());
        }
    } catch (...) {
        // The stages built so far stay owned; the object processes as none until a
        // set-up succeeds, so no missing stage is ever run.
        lConversionType = kNone;
        lFilterType = kNone;
        throw;
    }
}

// The decimator is built from the conversion type alone, whether or not bDecimate is set; Process
// decides by that flag whether it runs.
void clDSD::BuildDecimator()
{
    switch (lConversionType) {
    case 1:
    case 2:
    case 9: {
        pFFTDecimator = new clFFTDecimator;
        const int32_t lLength = lConversionType == 1 ? 4096 : lConversionType == 2 ? 2048 : 0;
        if (!pFFTDecimator->Initialize(kFactor, lLength, static_cast<const double *>(nullptr),
                                       false))
            throw clXDSD("clDSD::Initialize(): FFT decimator set-up failed");
        // The counters start at 0 and PrimeFFT does not advance them, so the priming zeros are
        // never counted as stream input.
        llFFTInputs = 0;
        llFFTOutputs = 0;
        PrimeFFT();
        break;
    }
    case 3:
    case 4:
    case 5:
    case 6:
        // Types 3 to 6 are the four combinations of the two flags: 3 is false/false, 4 false/true,
        // 5 true/false and 6 true/true.
        Design.Initialize(-kFactor, lConversionType >= 5,
                          lConversionType == 4 || lConversionType == 6);
        pPolyphase = new clPolyphase;
        pPolyphase->Initialize(Design);
        break;
    case 7:
        DesignXtr.Initialize(-kFactor, false);
        pPolyphase = new clPolyphase;
        pPolyphase->Initialize(DesignXtr);
        break;
    case 8:
        DesignExt.Initialize(-kFactor, 1u);
        pPolyphase = new clPolyphase;
        pPolyphase->Initialize(DesignExt);
        break;
    case kNone:
        break;
    default: {
        // Type 0, and the stages other values build (they are never run).
        static const double kCutoff[4] = {0.333, 0.333, 0.39, 0.35};
        // Each of the four stages decimates by 2, together 2^4 = 16. The longest filter comes
        // last, where its input rate has already fallen to an eighth.
        static const int32_t kTaps[4] = {37, 37, 47, 75};
        for (int32_t i = 0; i < 4; i++) {
            pStage[i] = dspop_new();
            pStage[i]->FIRDesign(kCutoff[i], kTaps[i], false);
        }
        break;
    }
    }
}

// Types 2 to 5 build filters that Process runs after decimation, at the low rate. The other types
// are run by PreFilter at the DSD rate, ahead of the decimator.
void clDSD::BuildFilter()
{
    switch (lFilterType) {
    case 1:
        pIIR = dspop_new();
        pIIR->IIRInitialize(kButter25k5, 5);
        break;
    case 2:
    case 3:
    case 4:
    case 5: {
        // Types 2 and 3 share one cutoff and length, 4 and 5 another; within each pair the even
        // type uses FIRDesign and the odd one the minimum-phase design.
        const double dCutoff = lFilterType <= 3 ? 0.375 : 0.453514739;
        const int32_t lTaps = lFilterType <= 3 ? 39 : 127;
        pFIR = dspop_new();
        if (lFilterType == 2 || lFilterType == 4)
            pFIR->FIRDesign(dCutoff, lTaps, false);
        else
            pFIR->FIRDesignMinimumPhase(dCutoff, lTaps, 0.0, false);
        break;
    }
    case 6:
        pFIR = dspop_new();
        pFIR->FIRDesign(0.0248015873015873, 511, false);
        break;
    case 7:
        // The ring holds the last 32 input samples. It has to start as zeros, because
        // MovingAverage sums all of it even before 32 samples have arrived.
        AlignedBlockFor<double>(Ring, lMovingLength, kAlign);
        Ring.Zero();
        lMovingIndex = 0;
        pIIR = dspop_new();
        pIIR->IIRInitialize(kButter50k4, 4);
        break;
    case 8: {
        clDSPAlloc Window;
        double *dpWindow = AlignedBlockFor<double>(Window, kFlatTopTaps, kAlign);
        pDSP->WinHFT248D(dpWindow, kFlatTopTaps, false);
        // The window itself serves as the filter's coefficients. Dividing by their sum makes them
        // add up to 1, which is unit gain at DC.
        pDSP->Mul(dpWindow, 1.0 / pDSP->Sum(dpWindow, kFlatTopTaps), kFlatTopTaps);
        pFIR = dspop_new();
        pFIR->FIRInitialize(dpWindow, kFlatTopTaps);
        break;
    }
    case 9:
        // Eight cascaded sums of 8 samples reach back over 8 x 7 + 1 = 57 inputs, and the gain is
        // 1 / 8^8 = 2^-24. For inputs of ±1 the sums are whole numbers of at most 2^24, which
        // doubles hold exactly.
        Comb.Initialize(kCombLength, kCombStages);
        break;
    default:
        // Type 0, and the filter other values build (never run).
        pIIR = dspop_new();
        pIIR->IIRInitialize(kButter50k5, 5);
        break;
    }
}

void clDSD::Uninitialize()
{
    try {
        ReleaseStages();
        Comb.Release();
        Scratch.Free();
        Ring.Free();
    } catch (const clException &X) {
        throw clXDSD(Prefixed("clDSD::Uninitialize(): ", X).c_str());
    }
    // From here on the object processes as none. The two flags keep their values, and pDSP stays
    // because Process still needs it to write silence.
    lMovingIndex = 0;
    lConversionType = kNone;
    lFilterType = kNone;
    llFFTInputs = 0;
    llFFTOutputs = 0;
}

void clDSD::PrimeFFT()
{
    // The zeros of the filter's block delay make every later Get of what was put succeed,
    // so the output never has gaps inside the stream.
    int32_t lLeft = pFFTDecimator->GetFilterDelay();
    const int32_t lChunk = 4096;
    clDSPAlloc Zeros;
    double *dpZeros = AlignedBlockFor<double>(Zeros, lChunk, kAlign);
    pDSP->Zero(dpZeros, lChunk);
    while (lLeft > 0) {
        // The delay is fed in pieces of at most 4096 zeros: a delay of 10000 goes in as 4096, 4096
        // and 1808.
        const int32_t lNow = std::min(lLeft, lChunk);
        pFFTDecimator->Put(dpZeros, lNow);
        lLeft -= lNow;
    }
}

void clDSD::Reset()
{
    for (clDSPOp *pOne : pStage)
        if (pOne) pOne->FIRReset();
    if (pFFTDecimator) {
        // The decimator's Reset comes first and the priming after it, so that the fresh zeros
        // stand ahead of the next input, as they do after Initialize.
        pFFTDecimator->Reset();
        llFFTInputs = 0;
        llFFTOutputs = 0;
        PrimeFFT();
    }
    if (pPolyphase) pPolyphase->Reset();
    if (pIIR) pIIR->IIRReset();
    if (pFIR) pFIR->FIRReset();
    // The ring is allocated only for filter type 7; for the other types its pointer is tested so
    // that no missing buffer is cleared.
    if (Ring.GetPtr()) Ring.Zero();
    lMovingIndex = 0;
    Comb.Reset();
}

int clDSD::Convert(double *dpDest, size_t sizeDst, const unsigned char *ucpSrc, size_t sizeSrc,
                   size_t sizeChannels)
{
    // The room is checked against all source bytes, including those of a partial last frame that
    // is then not converted.
    if (sizeDst < (sizeSrc << 3)) throw clXDSD("clDSD::Convert(): sizeDst < (sizeSrc << 3)");
    if (sizeChannels == 0) throw clXDSD("clDSD::Convert(): invalid channel count");
    const double dLevel = bGain ? 2.0 : 1.0;
    const double dValues[2] = {-dLevel, dLevel};
    const size_t sizeFrames = sizeSrc / sizeChannels;
    for (size_t g = 0; g < sizeFrames; g++) {
        const unsigned char *ucpFrame = ucpSrc + g * sizeChannels;
        double *dpFrame = dpDest + g * 8 * sizeChannels;
        for (size_t j = 0; j < sizeChannels; j++) {
            const unsigned int uByte = ucpFrame[j];
            // Bit 7 is the earliest sample. Without gain, a byte of 0x80 becomes 1 followed by
            // seven times -1. With two channels, bit 6 of channel 1 lands at offset 1 x 2 + 1 = 3
            // of its frame.
            for (int b = 7; b >= 0; b--)
                dpFrame[static_cast<size_t>(7 - b) * sizeChannels + j] = dValues[(uByte >> b) & 1u];
        }
    }
    return static_cast<int>(sizeFrames * sizeChannels * 8);
}

void clDSD::MovingAverage(double *dpBuf, int32_t lCount)
{
    double *dpRing = static_cast<double *>(Ring.GetPtr());
    const int32_t lMask = lMovingLength - 1;
    // The sum is taken afresh from the ring on every call, so rounding errors of the running
    // update below do not build up from one block to the next.
    double dSum = pDSP->Sum(dpRing, lMovingLength);
    for (int32_t i = 0; i < lCount; i++) {
        const double dX = dpBuf[i];
        // The slot at the index holds the oldest sample, which must be read before the new one
        // replaces it. From a cleared ring, a first input of 1 gives 1 / 32 = 0.03125.
        const double dOld = dpRing[lMovingIndex];
        dpRing[lMovingIndex] = dX;
        lMovingIndex = (lMovingIndex + 1) & lMask;
        dSum = dSum + dX - dOld;
        dpBuf[i] = dSum * dMovingScale;
    }
}

void clDSD::PreFilter(double *dpBuf, int32_t lCount)
{
    switch (lFilterType) {
    case 0:
    case 1:
        pIIR->IIRFilter(dpBuf, lCount);
        break;
    case 6:
    case 8:
        pFIR->FIRFilter(dpBuf, lCount);
        break;
    case 7:
        MovingAverage(dpBuf, lCount);
        pIIR->IIRFilter(dpBuf, lCount);
        break;
    case 9:
        Comb.Process(dpBuf, lCount);
        break;
    // Types 2 to 5 and none leave the samples unchanged here; when decimating, Process applies 2
    // to 5 to the output instead.
    default:
        break;
    }
}

int32_t clDSD::DecimateFFT(double *dpBuf, int32_t lCount)
{
    // The input is handed over before any output is written, since both use dpBuf.
    pFFTDecimator->Put(dpBuf, lCount);
    llFFTInputs += lCount;
    // What the total input allows, so a block size that is not a multiple of 16 leaves
    // nothing behind to pile up in the decimator.
    const int32_t lOut = static_cast<int32_t>(llFFTInputs / kFactor - llFFTOutputs);
    if (lOut > 0 && !pFFTDecimator->Get(dpBuf, lOut)) pDSP->Zero(dpBuf, lOut);
    // The count advances even when Get failed and zeros took the place of the output, so later
    // calls stay in step with the input. Two calls of 24 samples give 24 / 16 = 1 and then 48 / 16
    // - 1 = 2 outputs.
    llFFTOutputs += lOut;
    return lOut;
}

int32_t clDSD::Decimate(double *dpBuf, int32_t lCount)
{
    switch (lConversionType) {
    case 0:
        PreFilter(dpBuf, lCount);
        // The stages work in place one after another, and the count returned by one is the input
        // count of the next.
        for (clDSPOp *pOne : pStage)
            lCount = pOne->FIRDecimate(dpBuf, 2, lCount);
        return lCount;
    case 1:
    case 2:
    case 9:
        PreFilter(dpBuf, lCount);
        return DecimateFFT(dpBuf, lCount);
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: {
        PreFilter(dpBuf, lCount);
        // The engine may write ceil(count / 16) + 1 samples; count covers that from 2 on.
        const int32_t lCapacity = std::max(lCount, lCount / kFactor + 2);
        // The scratch block is allocated again only when the needed size differs from the present
        // one, so equal block sizes reuse it.
        if (Scratch.GetSize() != lCapacity * static_cast<int32_t>(sizeof(double)))
            AlignedBlockFor<double>(Scratch, lCapacity, kAlign);
        double *dpScratch = static_cast<double *>(Scratch.GetPtr());
        // The engine writes to the scratch block rather than over its own input; the result is
        // then copied to the start of dpBuf, where the caller expects it.
        const int32_t lOut = pPolyphase->Process(dpScratch, lCapacity, dpBuf, lCount);
        pDSP->Copy(dpBuf, dpScratch, lOut);
        return lOut;
    }
    default:
        pDSP->Zero(dpBuf, lCount);
        // -1 tells Process that the buffer was silenced. It has to differ from 0, which is a
        // normal result for a block too short to complete an output sample.
        return -1;
    }
}

// The filters and decimators keep one history, so an object serves one channel: interleaved data
// from Convert has to be separated first, with an object for each channel.
int clDSD::Process(double *dpBuf, int lCount)
{
    if (lCount <= 0) return 0;
    try {
        if (!bDecimate) {
            // Without decimation only the filters that PreFilter knows can run; types 2 to 5 and
            // none give silence of the input's length.
            switch (lFilterType) {
            case 0:
            case 1:
            case 6:
            case 7:
            case 8:
            case 9:
                PreFilter(dpBuf, lCount);
                break;
            default:
                pDSP->Zero(dpBuf, lCount);
                break;
            }
            return lCount;
        }
        const int32_t lOut = Decimate(dpBuf, lCount);
        // Other conversion types (none included) give silence of the input's length.
        if (lOut < 0) return lCount;
        // These filters see only the lOut decimated samples, so their cutoffs relate to a
        // sixteenth of the DSD rate.
        if (lFilterType >= 2 && lFilterType <= 5) pFIR->FIRFilter(dpBuf, lOut);
        return lOut;
    } catch (const std::exception &X) {
        // A failure may come after some steps have already worked in place, so dpBuf can hold
        // partly processed samples when this is thrown.
        throw clXDSD(Prefixed("clDSD::Process(): ", X).c_str());
    }
}
