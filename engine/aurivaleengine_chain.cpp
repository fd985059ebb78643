// The conversion chain set-up of clAurivaleEngine: rates and capacities, the per-channel
// filters, dithers and modulators the listener's choices select, the per-channel resets and
// the block buffers, for PCM and for SDM output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/aurivaleengine.h"
#include "engine/conversiontypes.h"
#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "foundation/log.h"

namespace {

using engine_log::FormatG;
using engine_log::LogInfo;

// Log text of each FilterType index 1-25 (index 5 builds its own); null for none.
const char *const kFilterTexts[26] = {nullptr,
                                      "Filter: IIR",
                                      "Filter: FIR",
                                      "Filter: AsymFIR",
                                      "Filter: MinPhaseFIR",
                                      nullptr,
                                      "Filter: poly sinc",
                                      "Filter: min phase poly sinc",
                                      "Filter: short poly sinc",
                                      "Filter: min phase short poly sinc",
                                      "Filter: ASRC",
                                      "Filter: polynomial 1",
                                      "Filter: polynomial 2",
                                      "Filter: minimum ringing FIR",
                                      "Filter: halfband poly sinc",
                                      "Filter: extended poly sinc",
                                      "Filter: closed form (normal)",
                                      "Filter: closed form (fast)",
                                      "Filter: poly sinc for MQA/HiRes content",
                                      "Filter: min phase poly sinc for MQA/HiRes content",
                                      "Filter: min phase minimum ringing FIR",
                                      "Filter: extreme poly sinc",
                                      "Filter: min phase extreme poly sinc",
                                      "Filter: closed form (1M taps)",
                                      "Filter: extended poly sinc 2",
                                      "Filter: sinc (1M taps)"};

// InitModulators indexes this with the chosen value once OversamplingType::IsKnown has accepted
// it, so the order of the texts must follow the type's values. The default and the DSD rate
// conversion log fixed texts of their own instead.
const char *const kOversamplingTexts[24] = {"Oversampling: poly",
                                            "Oversampling: min phase poly",
                                            "Oversampling: short poly",
                                            "Oversampling: short min phase poly",
                                            "Oversampling: minimum ringing FIR",
                                            "Oversampling: halfband",
                                            "Oversampling: poly (light)",
                                            "Oversampling: min phase poly (light)",
                                            "Oversampling: short poly (light)",
                                            "Oversampling: short min phase poly (light)",
                                            "Oversampling: halfband (light)",
                                            "Oversampling: extended poly",
                                            "Oversampling: closed form (normal)",
                                            "Oversampling: closed form (fast)",
                                            "Oversampling: poly (MQA/HiRes)",
                                            "Oversampling: poly (MQA/HiRes-mp)",
                                            "Oversampling: min phase minimum ringing FIR",
                                            "Oversampling: extreme poly",
                                            "Oversampling: min phase extreme poly",
                                            "Oversampling: extreme poly (light)",
                                            "Oversampling: min phase extreme poly (light)",
                                            "Oversampling: closed form (16M taps)",
                                            "Oversampling: extended poly 2",
                                            "Oversampling: sinc (1M taps)"};

const char *const kModulatorTexts[8] = {"Modulator: fifth order 1-bit",
                                        "Modulator: fifth order 1-bit (2)",
                                        "Modulator: seventh order 1-bit",
                                        "Modulator: fifth order 1-bit 256+fs",
                                        "Modulator: seventh order 1-bit 256+fs",
                                        "Modulator: adaptive fifth order 1-bit",
                                        "Modulator: adaptive seventh order 1-bit",
                                        "Modulator: adaptive seventh order m-bit"};

// Indexed by lIntegrator after IsKnown; an unknown choice is logged as the default and does not
// reach this table.
const char *const kIntegratorTexts[3] = {"Integrator: IIR", "Integrator: FIR", "Integrator: CIC"};

// Indexed by the type InitDither settles on, which is already replaced by the default when the
// selection is unknown. A new dither type needs its name added here at the matching index.
const char *const kDitherNames[9] = {"none",
                                     "1st order noise shaping",
                                     "4th order noise shaping",
                                     "9th order noise shaping",
                                     "rectangular probability density function",
                                     "triangular probability density function",
                                     "frequency shaped dither",
                                     "5th order noise shaping",
                                     "gaussian probability density function"};

// The rec kinds 1-5: stage kind and asymmetry.
struct clRecKind {
    // Handed to the rec stages' Initialize() together with the asymmetry; up and down conversion
    // use the same pair.
    int32_t lStageKind;
    double dAsymmetry;
};
// Read as kRecKinds[lKind - 1], so kind 3 takes the third entry {3, 0.8} and kind 4 the fourth {3,
// 0.0}. Those two share a stage kind and differ in the asymmetry alone.
const clRecKind kRecKinds[5] = {{2, 0.0}, {1, 0.0}, {3, 0.8}, {3, 0.0}, {0, 0.0}};

// Look-ahead of the limiters and the volume ramps, in samples.
constexpr int32_t kLookAhead = 64;

// A rate as the stages take it (32-bit signed).
int32_t RateArg(uint32_t uRate, const char *cpOperation)
{
    // Tested before the cast, because a rate above INT32_MAX would turn negative: 3000000000 would
    // come out as -1294967296.
    if (uRate > static_cast<uint32_t>(INT32_MAX)) engine_fail(cpOperation, "rate out of range");
    return static_cast<int32_t>(uRate);
}

// A capacity as the stages take it (32-bit signed).
int32_t CountArg(uint64_t uCount, const char *cpOperation)
{
    // The same guard for counts: 2147483648 samples would otherwise reach a stage as a negative
    // length.
    if (uCount > static_cast<uint64_t>(INT32_MAX)) engine_fail(cpOperation, "block too large");
    return static_cast<int32_t>(uCount);
}

} // namespace

uint32_t clAurivaleEngine::OutputChannels()
{
    // The per-channel arrays have kChannels entries. A device with more channels is therefore
    // served only up to that number, and loops bounded by this result stay inside the arrays.
    return std::min<uint32_t>(AEngine->GetChannels(), kChannels);
}

// Derives the direction (1 up, -1 down, 0 equal) and the whole-number factor from the two rates.
// 44100 to 176400 gives direction 1 and factor 4; 192000 to 48000 gives -1 and 4; 96000 to 44100
// gives -1 and factor 0, because 0 marks a ratio that is not whole. Code that divides by iFactor
// has to allow for that 0.
void clAurivaleEngine::InitRates()
{
    // One channel's values of one block as read (a DSD source's counted x 8).
    sizeFrames = sizeChannelFrame * sizeBlockUnits;
    // uBaseRate must be set and non-zero by now: it is the divisor of dRatio and of the remainder
    // test for upward conversion.
    uInRate = uBaseRate;
    uOutRate = AEngine->GetSampleRate();
    dRatio = static_cast<double>(uOutRate) / static_cast<double>(uInRate);
    iDirection = 0;
    iFactor = 1;
    // Equal rates keep the values set just above, direction 0 and factor 1, so the factor 0 is
    // reserved for ratios that are not whole.
    if (uOutRate == uInRate) return;
    if (dRatio > 1.0) {
        iDirection = 1;
        iFactor = (uOutRate % uInRate == 0) ? static_cast<int32_t>(uOutRate / uInRate) : 0;
    } else {
        iDirection = -1;
        iFactor = (uInRate % uOutRate == 0) ? static_cast<int32_t>(uInRate / uOutRate) : 0;
    }
}

uint64_t clAurivaleEngine::ChainInputCapacity()
{
    // A DSD source on PCM output reaches the filter decimated by channel 0's converter; a
    // block may deliver one sample more than its share (the decimator counts the stream).
    if (Transport != nullptr && Transport->IsDSD() && DSD[0].IsDecimating())
        return (sizeFrames + clDSD::kFactor - 1) / clDSD::kFactor + 1;
    // PCM sources, and DSD that channel 0 does not decimate, reach the filter with the block's
    // full count. The decimated case above rounds up, so a partly filled group of kFactor values
    // still gets room for its sample.
    return sizeFrames;
}

// Builds the PCM chain in dependency order: rates, output capacity, filter and dither, then the
// per-channel state, the buffers and at last convolution and matrix. Each step reads members that
// earlier ones set, such as sizeFrames, dRatio and sizeOutput, so moving one usually means
// checking what it reads.
void clAurivaleEngine::InitPCM()
{
    // Has to come first, since ChainInputCapacity works from the sizeFrames that is set here.
    InitRates();
    const uint64_t sizeIn = ChainInputCapacity();
    // Equal rates pass the count through. With 4096 samples in, a whole factor of 4 gives 16384
    // going up and 1024 going down. A ratio that is not whole is rounded up: 44100 to 48000 turns
    // 4096 into 4458.23 and so into 4459.
    if (iDirection == 0)
        sizeOutput = sizeIn;
    else if (iFactor != 0)
        sizeOutput = iDirection > 0 ? sizeIn * static_cast<uint64_t>(iFactor)
                                    : sizeIn / static_cast<uint64_t>(iFactor);
    else
        sizeOutput = static_cast<uint64_t>(std::ceil(static_cast<double>(sizeIn) * dRatio));
    LogInfo("Playback engine ratio: " + FormatG(dRatio));

    InitFilter();
    InitDither();
    // The de-emphasis FIRs, designed before any block they may apply to: a later track of
    // the same source may carry pre-emphasis (a CD's table of contents flags it per track).
    bool bEmphasis = false;
    // The scan covers the tracks from first to last and stops at the first one with pre-emphasis.
    // Without a transport, or without such a track, no de-emphasis FIR is designed.
    if (Transport != nullptr) {
        const uint32_t uLast = Transport->GetLastTrack();
        for (uint32_t t = Transport->GetFirstTrack(); t <= uLast && !bEmphasis; t++)
            bEmphasis = Transport->HasPreEmphasis(t);
    }
    // Designed for uBaseRate, the source's rate, and not for the device's.
    for (uint32_t c = 0; c < OutputChannels() && bEmphasis; c++)
        ChannelOp[c]->FIRDesignDeemphasis(static_cast<double>(uBaseRate), 257);
    InitSpeakers(false);
    ResetChannelChains();
    // Follows ResetChannelChains, which sets the ramps' gain to 0.0. It passes on the volume and
    // phase setting the engine already holds.
    SetVolume(dVolume, bInvertPhase != 0, false);
    SizeBuffers(false);
    InitConvolution();
    InitMatrix();
    // Must stay last. SizeBuffers gives the channels beyond the output an input size of 0, and
    // this call may give them room again, depending on the flags that InitConvolution and the
    // matrix set-up leave behind.
    SizeJobInputs();
}

// The SDM counterpart of InitPCM. InitFilter and InitDither are not called, because the DeltaSigma
// stages take both rates and convert and modulate in one go.
void clAurivaleEngine::InitSDM()
{
    InitRates();
    InitModulators();
    // The output capacity is asked of channel 0's modulator, so InitModulators has to run before
    // this. A negative answer is raised to 0, as the cast to an unsigned 64-bit size would make it
    // enormous.
    sizeOutput = static_cast<uint64_t>(
        std::max(0, DeltaSigma[0].GetOutputSize(CountArg(sizeFrames, "InitSDM"))));
    LogInfo("Playback engine ratio: " + FormatG(dRatio));

    InitSpeakers(true);
    ResetChannelChains();
    SetVolume(dVolume, bInvertPhase != 0, false);
    SizeBuffers(true);
    // Comes after InitModulators, which detaches the convolution from each modulator; LoadImpulse
    // attaches the new filters when convolution is active or the matrix is on.
    InitConvolution();
    InitMatrix();
    SizeJobInputs();
}

// Puts the output channels' limiters, ramps and delay lines into their starting state. Both delay
// lines are cleared whichever output mode is being set up, so nothing from an earlier stream is
// left in either.
void clAurivaleEngine::ResetChannelChains()
{
    const uint32_t uChannels = OutputChannels();
    for (uint32_t c = 0; c < uChannels; c++) {
        // Limiter and ramp take the same look-ahead; changing one size without the other would
        // give them different lengths.
        Limiter[c].SetSize(kLookAhead);
        Limiter[c].Reset();
        LimiterRamp[c].SetSize(kLookAhead);
        LimiterRamp[c].SetGain(0.0); // the volume ramp starts from silence
        DelayLine[c].Clear(0.0);
        // 0xAA is 10101010 in binary. Half of its bits are set, which a 1-bit stream reads as zero
        // level, so this matches the 0.0 of the PCM line.
        DelayLineSDM[c].Clear(0xAA);
    }
}

// Gives each channel's buffers their size and element type for the output mode. OutputBuffer and
// InterleaveBuffer hold bytes for SDM but doubles and 32-bit integers for PCM, so code that reads
// them must go by the mode they were last sized for.
void clAurivaleEngine::SizeBuffers(bool bSDMMode)
{
    const uint32_t uChannels = OutputChannels();
    // Room for one value more than the capacity: a polyphase call may write
    // ceil(n x ratio) + 1 samples.
    const uint64_t sizeRoom = bSDMMode ? sizeOutput : sizeOutput + 1;
    // Runs over all kChannels and not just the output channels, so channels an earlier set-up used
    // are brought down to size 0.
    for (uint32_t c = 0; c < kChannels; c++) {
        const bool bOutput = c < uChannels;
        AlignedBlockFor<double>(InputBuffer[c], bOutput ? sizeFrames : 0, 64);
        if (bSDMMode) {
            AlignedBlockFor<unsigned char>(OutputBuffer[c], bOutput ? sizeRoom : 0, 64);
            AlignedBlockFor<int32_t>(IntBuffer[c], 0, 64);
        } else {
            AlignedBlockFor<double>(OutputBuffer[c], bOutput ? sizeRoom : 0, 64);
            AlignedBlockFor<int32_t>(IntBuffer[c], bOutput ? sizeRoom : 0, 64);
        }
    }
    // The interleave buffer gets a defined content before the first block: 0x96 bytes for SDM, a
    // pattern with four of its eight bits set, and zeros for PCM.
    if (bSDMMode) {
        unsigned char *ucpInterleave =
            AlignedBlockFor<unsigned char>(InterleaveBuffer, uint64_t{uChannels} * sizeRoom, 64);
        std::fill_n(ucpInterleave, uint64_t{uChannels} * sizeRoom,
                    static_cast<unsigned char>(0x96));
    } else {
        AlignedBlockFor<int32_t>(InterleaveBuffer, uint64_t{uChannels} * sizeRoom, 64);
        InterleaveBuffer.Zero();
    }
}

void clAurivaleEngine::SizeJobInputs()
{
    // Kind-2 jobs run up to channel 31 while the matrix is on or a response is loaded.
    bool bAllChannels = bMatrix != 0;
    // Stops at the first loaded response, as one is enough to need input room on every channel.
    // bImpulseLoaded must therefore be up to date, which is why ReInitConvolution calls this
    // method again after loading.
    for (uint32_t c = 0; c < kChannels && !bAllChannels; c++)
        bAllChannels = bImpulseLoaded[c] != 0;
    const uint32_t uChannels = OutputChannels();
    for (uint32_t c = uChannels; c < kChannels; c++)
        AlignedBlockFor<double>(InputBuffer[c], bAllChannels ? sizeFrames : 0, 64);
    // The matrix mixes the converted block into the output channels.
    const uint64_t sizeMix = bMatrix != 0 ? ChainInputCapacity() : 0;
    for (uint32_t c = 0; c < kChannels; c++)
        AlignedBlockFor<double>(MixBuffer[c], c < uChannels ? sizeMix : 0, 64);
}

// Fills the design member that belongs to the filter kind and returns a reference to it. The
// object stays owned by the engine, and the next call for the same family overwrites it. Both
// rates go through RateArg first.
const clPolyphaseDesign &clAurivaleEngine::DesignPolyphase(int32_t lKind)
{
    const int32_t lIn = RateArg(uInRate, "InitFilter");
    const int32_t lOut = RateArg(uOutRate, "InitFilter");
    switch (lKind) {
    case FilterType::kPolySinc:
    case FilterType::kPolySincMP:
    case FilterType::kPolySincShort:
    case FilterType::kPolySincShortMP:
        // The two flags are short and minimum phase. kPolySinc passes false and false,
        // kPolySincShortMP true and true.
        PolyphaseDesign.Initialize(
            lIn, lOut, lKind == FilterType::kPolySincShort || lKind == FilterType::kPolySincShortMP,
            lKind == FilterType::kPolySincMP || lKind == FilterType::kPolySincShortMP);
        return PolyphaseDesign;
    case FilterType::kMinRingFIR:
    case FilterType::kMinRingFIRMP:
        PolyphaseLanczos.Initialize(lIn, lOut, static_cast<uint16_t>(23),
                                    lKind == FilterType::kMinRingFIRMP);
        return PolyphaseLanczos;
    case FilterType::kPolySincHB:
        PolyphaseHalfband.Initialize(lIn, lOut, 7.0);
        return PolyphaseHalfband;
    case FilterType::kPolySincExt:
    case FilterType::kPolySincExt2:
        PolyphaseExt.Initialize(lIn, lOut, lKind == FilterType::kPolySincExt ? 0u : 1u);
        return PolyphaseExt;
    case FilterType::kPolySincMQA:
    case FilterType::kPolySincMQAMP:
        PolyphaseMQA.Initialize(lIn, lOut, lKind == FilterType::kPolySincMQAMP);
        return PolyphaseMQA;
    // BuildFilter calls this only for kinds that IsPolyphaseKind accepts. A new polyphase kind
    // without a case of its own would end up here and get the extreme design.
    default: // kPolySincXtr, kPolySincXtrMP
        PolyphaseXtr.Initialize(lIn, lOut, lKind == FilterType::kPolySincXtrMP);
        return PolyphaseXtr;
    }
}

// Whole seconds of the system clock, cut to 32 bits. Two set-ups within the same second get the
// same value, and so the same dither and modulator seeds.
uint32_t clAurivaleEngine::GetDitherTime()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

// Tears down the previous rate stages, builds the selected filter and primes it. sizeDelay starts
// at 0, gets a first value from BuildFilter and, for some kinds, its final one from
// PrimeRateStages.
void clAurivaleEngine::InitFilter()
{
    for (uint32_t c = 0; c < kChannels; c++) {
        // Deleting a null pointer does nothing, so this also works on channels without a stage.
        // Clearing the pointer straight away means a build that fails later leaves null here and
        // not a freed object.
        delete Polyphase[c];
        Polyphase[c] = nullptr;
        delete ClosedInterpolator[c];
        ClosedInterpolator[c] = nullptr;
        RecDecimator[c].Uninitialize();
        RecInterpolator[c].Uninitialize();
        FFTDecimator[c].Uninitialize();
        FFTInterpolator[c].Uninitialize();
    }
    // Clears the resampler's bit alone; the convolution's bit in the same word is kept.
    uOffload &= ~static_cast<uint32_t>(OFFLOAD_RESAMPLER);
    sizeDelay = 0;
    // Block processing follows what was built here, never a selection made since; until the
    // chain is complete it builds nothing.
    lFilterBuilt = kFilterNone;
    // The selection is read once, so the kind that is built and the kind that is recorded are the
    // same even if lFilter changes in between.
    const int32_t lKind = lFilter;
    BuildFilter(lKind);
    // Set after BuildFilter has returned, so a build that throws leaves kFilterNone.
    // PrimeRateStages reads this member and must come after it.
    lFilterBuilt = lKind;
    PrimeRateStages();
}

// Feeds zeros into the stages that hold back input and sets sizeDelay to match. The polyphase,
// ASRC and polynomial kinds are not touched and keep the delay BuildFilter stored.
void clAurivaleEngine::PrimeRateStages()
{
    const uint32_t uChannels = OutputChannels();
    const int32_t lKind = lFilterBuilt;
    // At equal rates BuildFilter creates no rec stages, so this branch is skipped and the delay
    // stays 0.
    if (FilterType::IsRecKind(lKind) && iDirection != 0) {
        for (uint32_t c = 0; c < uChannels; c++) {
            if (iDirection > 0) {
                RecInterpolator[c].Prime();
                // Input samples, the primed zeros included.
                sizeDelay = static_cast<uint64_t>(RecInterpolator[c].GetDelay());
            } else {
                // A delay of 100 output samples at factor 4 is counted as 400 source samples. The
                // lower limit of 1 keeps a factor of 0 from wiping out the delay.
                RecDecimator[c].Prime();
                // The decimator's delay is in output samples; the drain counts source samples.
                sizeDelay = static_cast<uint64_t>(RecDecimator[c].GetDelay()) *
                            static_cast<uint64_t>(std::max(iFactor, 1));
            }
        }
        return;
    }
    if (FilterType::IsClosedFormKind(lKind)) {
        for (uint32_t c = 0; c < uChannels; c++) {
            if (ClosedInterpolator[c] == nullptr) continue;
            ClosedInterpolator[c]->Prime();
            // The block length, plus the primed zeros: one block's new input, a quarter of
            // the block in the normal form (three quarters kept), half of it in the fast one.
            const uint64_t uLength = static_cast<uint64_t>(ClosedInterpolator[c]->GetLength());
            // For a length of 16384 the normal form adds 16384 - 12288 = 4096 and gives 20480. The
            // fast form adds 16384 - 8192 = 8192 and gives 24576.
            sizeDelay = uLength + (lKind != FilterType::kClosedFormFast ? uLength - uLength / 4 * 3
                                                                        : uLength - uLength / 2);
        }
        return;
    }
    // A ratio that is not whole has factor 0 and is left out, which also protects the division
    // below. Equal rates have factor 1 and take the interpolator, just as in BuildFilter.
    if (lKind == FilterType::kSincM && iFactor > 0) {
        // The 1M-tap sinc: zeros ahead of the stream, as many as the filter holds back.
        const bool bUp = iDirection >= 0;
        clAlignedAlloc Zeros;
        for (uint32_t c = 0; c < uChannels; c++) {
            clFFTMultiRate &Stage = bUp ? static_cast<clFFTMultiRate &>(FFTInterpolator[c])
                                        : static_cast<clFFTMultiRate &>(FFTDecimator[c]);
            const int32_t lLength = Stage.GetLength();
            // Going up, the length is divided by the factor to get input samples: 1048576 at
            // factor 4 needs 262144 zeros. Going down, the whole length is fed in.
            const int32_t lPrime = bUp ? lLength / iFactor : lLength;
            if (lPrime <= 0) continue;
            // One block of zeros serves all channels and is replaced only when a stage needs a
            // longer one.
            if (Zeros.GetSize() < lPrime * static_cast<int32_t>(sizeof(double))) {
                AlignedBlockFor<double>(Zeros, lPrime, 64);
                Zeros.Zero();
            }
            Stage.Put(static_cast<const double *>(Zeros.GetPtr()), lPrime);
            sizeDelay = static_cast<uint64_t>(lPrime);
        }
    }
}

// Creates and initializes the rate stages for one filter kind on the output channels. It expects
// InitRates to have run and the old stages to be gone, as InitFilter arranges; the pointers it
// assigns are not freed here first.
void clAurivaleEngine::BuildFilter(int32_t lKind)
{
    if (lKind == FilterType::kNone || !FilterType::IsKnown(lKind)) return;

    const uint32_t uChannels = OutputChannels();
    // Only ever sets the bit, so a single channel on the GPU is enough to mark the resampler as
    // offloaded.
    const auto Offload = [this](bool bCuda) {
        if (bCuda) uOffload |= OFFLOAD_RESAMPLER;
    };
    if (FilterType::IsRecKind(lKind)) {
        // The length for the four rec kinds other than FFT, which takes its own from the settings.
        int32_t lLength = 256;
        if (lKind == FilterType::kFFT) {
            // Required with this filter: a missing attribute fails with the settings' text.
            clXmlElement NoSettings;
            lLength =
                (pSettings != nullptr ? pSettings : &NoSettings)->GetAttribute("fft_size").ToInt();
            LogInfo("Filter: FFT (" + std::to_string(lLength) + ")");
        } else {
            LogInfo(kFilterTexts[lKind]);
        }
        const clRecKind &Rec = kRecKinds[lKind - 1];
        for (uint32_t c = 0; c < uChannels && iDirection != 0; c++) {
            if (iDirection > 0) {
                if (!RecInterpolator[c].Initialize(iFactor, lLength, nullptr, 0.0, Rec.lStageKind,
                                                   Rec.dAsymmetry))
                    engine_fail("InitFilter", "clRecInterpolator::Initialize() failed");
                RecInterpolator[c].Reset();
                Offload(RecInterpolator[c].IsCuda());
                // A first value only; PrimeRateStages replaces it once the zeros are in.
                sizeDelay = static_cast<uint64_t>(RecInterpolator[c].GetDelay());
            } else {
                if (!RecDecimator[c].Initialize(iFactor, lLength, nullptr, 0.0, Rec.lStageKind,
                                                Rec.dAsymmetry))
                    engine_fail("InitFilter", "clRecDecimator::Initialize() failed");
                RecDecimator[c].Reset();
                Offload(RecDecimator[c].IsCuda());
                sizeDelay = static_cast<uint64_t>(RecDecimator[c].GetDelay());
            }
        }
        return;
    }
    LogInfo(kFilterTexts[lKind]);
    if (FilterType::IsPolyphaseKind(lKind)) {
        for (uint32_t c = 0; c < uChannels; c++)
            Polyphase[c] = polyphase_new();
        // The filter is designed and initialized once, for channel 0, and the other channels are
        // copied from that. The Reset() loop afterwards starts each channel with its own cleared
        // state.
        const clPolyphaseDesign &Design = DesignPolyphase(lKind);
        Polyphase[0]->Initialize(Design);
        Offload(Polyphase[0]->IsCuda());
        sizeDelay = static_cast<uint64_t>(Design.GetTaps());
        for (uint32_t c = 1; c < uChannels; c++)
            *Polyphase[c] = *Polyphase[0];
        for (uint32_t c = 0; c < uChannels; c++)
            Polyphase[c]->Reset();
        return;
    }
    switch (lKind) {
    case FilterType::kASRC:
        for (uint32_t c = 0; c < uChannels; c++) {
            ReSampler[c].Initialize(dRatio);
            ReSampler[c].Reset();
            sizeDelay = static_cast<uint64_t>(ReSampler[c].GetDelay());
        }
        break;
    case FilterType::kPolynomial1:
    case FilterType::kPolynomial2:
        for (uint32_t c = 0; c < uChannels; c++) {
            Interpolator[c].Initialize(lKind == FilterType::kPolynomial1 ? 1 : 3, dRatio);
            Interpolator[c].Reset();
        }
        // A fixed delay for both polynomial kinds, whatever the ratio.
        sizeDelay = 4;
        break;
    case FilterType::kClosedForm:
    case FilterType::kClosedFormFast:
    case FilterType::kClosedFormM: {
        // The whole part of the ratio: 4 for 44100 to 176400, but 0 when the output rate is the
        // lower one. The 1M-tap form checks for that 0 before dividing; at 4 it gets a length of
        // 1048576 / 4 = 262144, while the other two forms use 16384 throughout.
        const int32_t lUp = static_cast<int32_t>(uOutRate / uInRate);
        const int32_t lLength =
            lKind == FilterType::kClosedFormM ? (lUp > 0 ? 0x100000 / lUp : 0) : 0x4000;
        for (uint32_t c = 0; c < uChannels; c++) {
            ClosedInterpolator[c] = closedinterpolator_new();
            ClosedInterpolator[c]->Initialize(lUp, lLength,
                                              lKind != FilterType::kClosedFormFast ? 1 : 0);
            Offload(ClosedInterpolator[c]->IsCuda());
            sizeDelay = static_cast<uint64_t>(ClosedInterpolator[c]->GetLength());
        }
        break;
    }
    default: { // kSincM: the 1M-tap sinc (primed with zeros by PrimeRateStages)
        // Both stages share the base clFFTMultiRate, so the set-up is written once.
        // PrimeRateStages picks the stage by the same test, and the two must agree or the zeros
        // would go into the wrong one.
        const bool bUp = iDirection >= 0;
        for (uint32_t c = 0; c < uChannels; c++) {
            clFFTMultiRate &Stage = bUp ? static_cast<clFFTMultiRate &>(FFTInterpolator[c])
                                        : static_cast<clFFTMultiRate &>(FFTDecimator[c]);
            if (!Stage.InitializePrototype(iFactor, 0, static_cast<const double *>(nullptr), false))
                engine_fail("InitFilter", bUp ? "clFFTInterpolator::InitializePrototype() failed"
                                              : "clFFTDecimator::InitializePrototype() failed");
            Offload(Stage.IsCuda());
        }
        break;
    }
    }
}

void clAurivaleEngine::InitDither()
{
    const uint32_t uTime = GetDitherTime();
    // An unknown selection falls back to the default type, which also keeps the index into
    // kDitherNames in step with a known type.
    const int32_t lType = DitherType::IsKnown(lDither) ? lDither : DitherType::kDefault;
    // A depth beyond every container still reaches the dither's own range check.
    const int32_t lBits = static_cast<int32_t>(std::min<uint32_t>(AEngine->GetBits(), 1024));
    const uint32_t uChannels = OutputChannels();
    // The channel number is added to the time so that no two channels of one set-up share a seed:
    // a time of 1000 gives channel 0 the value 1000 and channel 3 the value 1003.
    for (uint32_t c = 0; c < uChannels; c++)
        Dither[c].Initialize(lType, lBits, uTime + c);
    LogInfo(std::string("Dither: ") + kDitherNames[lType] + " for " + std::to_string(lBits) +
            "-bit");
}

// Settles the three modulator choices, replacing unknown ones by their defaults, and initializes
// one DeltaSigma stage per output channel. It also sets sizeDelay and the resampler's offload bit,
// which InitFilter does for PCM.
void clAurivaleEngine::InitModulators()
{
    uOffload &= ~static_cast<uint32_t>(OFFLOAD_RESAMPLER);
    int32_t lOs = OversamplingType::kDefault;
    // A DSD source overrides the listener's oversampling choice, known or not.
    if (Transport != nullptr && Transport->IsDSD()) {
        lOs = OversamplingType::kDSDRate;
        LogInfo("SDM rate conversion");
    } else if (OversamplingType::IsKnown(lOversampling)) {
        lOs = lOversampling;
        LogInfo(kOversamplingTexts[lOs]);
    } else {
        LogInfo("Oversampling: default");
    }
    int32_t lMod = ModulatorType::kDefault;
    if (ModulatorType::IsKnown(lModulator)) {
        lMod = lModulator;
        LogInfo(kModulatorTexts[lMod]);
    } else {
        LogInfo("Modulator: default");
    }
    int32_t lInt = IntegratorType::kDefault;
    if (IntegratorType::IsKnown(lIntegrator)) {
        lInt = lIntegrator;
        LogInfo(kIntegratorTexts[lInt]);
    } else {
        LogInfo("Integrator: default");
    }
    const int32_t lIn = RateArg(uInRate, "InitModulators");
    const int32_t lOut = RateArg(uOutRate, "InitModulators");
    const uint32_t uChannels = OutputChannels();
    // Channel 0's seed comes from the engine's clock (a seam for tests).
    DeltaSigma[0].SetClock([this] { return GetDitherTime(); });
    // Channel 0 goes first and without a model. The others receive a pointer to it, so they can
    // only be initialized once it is complete, and its clock has to be set before this call.
    DeltaSigma[0].Initialize(lIn, lOut, lOs, lMod, lInt, nullptr);
    if (DeltaSigma[0].IsCuda()) uOffload |= OFFLOAD_RESAMPLER;
    // Delay and offload bit are taken from channel 0 alone, and a negative delay counts as 0.
    sizeDelay = static_cast<uint64_t>(std::max(0, DeltaSigma[0].GetDelay()));
    for (uint32_t c = 1; c < uChannels; c++)
        DeltaSigma[c].Initialize(lIn, lOut, lOs, lMod, lInt, &DeltaSigma[0]);
    // The convolution set-up, later in the same set-up, attaches the filters again.
    for (uint32_t c = 0; c < kChannels; c++)
        DeltaSigma[c].SetConvolution(nullptr);
}
