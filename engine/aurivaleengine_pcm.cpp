// PCM block processing of clAurivaleEngine: the block as doubles, one buffer per channel,
// the per-channel jobs of the pool (DSD to PCM, channel filters, the channel chain of
// filter, volume ramp or limiter, speaker delay and dither), the interleave and the push.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/aurivaleengine.h"
#include "engine/conversiontypes.h"
#include "engine/engineerrors.h"
#include "foundation/failure.h"
#include "foundation/log.h"

namespace {

// Full scale maps to 1.0: a 16-bit value of -32768 gives exactly -1.0 and 32767 gives just under
// 1.0. The other two factors do the same for 20-bit and 24-bit values.
constexpr double kScale15 = 1.0 / 32768.0;
constexpr double kScale19 = 1.0 / 524288.0;
constexpr double kScale23 = 1.0 / 8388608.0;

void LogWarning(const std::string &strText)
{
    g_LogFile.Log('!', strText.c_str());
}

// The doubles a buffer holds.
int64_t DoublesIn(const clAlignedAlloc &Block)
{
    // Rounds down to whole doubles, so a count clamped to this result stays inside the buffer. The
    // result is signed so that it compares directly with the signed job and frame counts.
    return static_cast<int64_t>(Block.GetSize()) / static_cast<int64_t>(sizeof(double));
}

// Signed 32-bit values of uBits significant bits, right-aligned: full scale 1.0; with the
// MQA rule only the top 20 bits of a 24- or 32-bit value.
void ConvertInt32(double *dpDest, const int32_t *piSrc, int64_t llCount, uint32_t uBits, bool bMQA)
{
    // The arithmetic shift drops the low bits and keeps the sign, leaving 20 bits in both cases. A
    // 24-bit 4194304 becomes 262144 after the shift by 4, and times 1/524288 that is 0.5. Other
    // widths ignore the rule and take the path below.
    if (bMQA && (uBits == 32 || uBits == 24)) {
        const int iShift = uBits == 32 ? 12 : 4;
        for (int64_t i = 0; i < llCount; i++)
            dpDest[i] = static_cast<double>(piSrc[i] >> iShift) * kScale19;
        return;
    }
    // The scale is 2 to the power of 1 - uBits, for example 2^-23 for 24 bits and 2^-31 for 32.
    // The cast to int comes before the minus sign, because negating the unsigned value would wrap
    // to a huge exponent.
    const double dScale = std::ldexp(1.0, -static_cast<int>(uBits) + 1);
    for (int64_t i = 0; i < llCount; i++)
        dpDest[i] = static_cast<double>(piSrc[i]) * dScale;
}

// Packed signed 24-bit little-endian values: full scale 1.0; with the MQA rule the top 20
// bits.
void ConvertPacked24(double *dpDest, const unsigned char *ucpSrc, int64_t llCount, bool bMQA)
{
    const int iShift = bMQA ? 4 : 0;
    const double dScale = bMQA ? kScale19 : kScale23;
    for (int64_t i = 0; i < llCount; i++) {
        const unsigned char *p = ucpSrc + 3 * i;
        // The three bytes in the top of a 32-bit word, shifted back with their sign.
        const int32_t lValue = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                                    (uint32_t(p[2]) << 24)) >>
                               8;
        // Bytes 00 00 C0 give -4194304, which times 1/8388608 is -0.5. With the MQA rule the same
        // value is shifted to -262144 and scaled by 1/524288, so the level stays -0.5.
        dpDest[i] = static_cast<double>(lValue >> iShift) * dScale;
    }
}

} // namespace

// Runs one block from ReadBuffer to the FIFO. A block that yields no frames ends quietly here,
// while a refused push is reported through engine_fail.
void clAurivaleEngine::ProcessPCM(uint32_t uRate, uint32_t uSrcChannels, uint32_t uSrcBits,
                                  bool bSrcFloat, int32_t lSampleSize, bool bSrcDSD,
                                  uint32_t uFeatures)
{
    (void)uRate;
    const uint64_t uFrames =
        PrepareBlockPCM(uSrcChannels, uSrcBits, bSrcFloat, lSampleSize, bSrcDSD, uFeatures);
    if (uFrames == 0) return;
    if (!PushPCM(static_cast<const int32_t *>(InterleaveBuffer.GetPtr()), uFrames))
        engine_fail("ProcessPCM", "push to FIFO failed");
}

// Leaves the finished block in InterleaveBuffer and returns its frames per channel, or 0 when
// there is nothing to push. PrepareDoublesBlock must run first: it fills InputBuffer and sets
// sizeFrames, from which the KIND_CONVERT jobs fill IntBuffer, and the interleave then reads
// IntBuffer.
uint64_t clAurivaleEngine::PrepareBlockPCM(uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                                           int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures)
{
    const uint32_t uOut = OutputChannels();
    const uint32_t uSrc = uSrcChannels;
    if (uSrc == 0 || uOut == 0) return 0;
    // With the matrix every output channel may receive a mix, so all are processed. Without it a
    // channel needs both a source and an output: a stereo track on 6 outputs gives 2, and a
    // 6-channel track on 2 outputs also gives 2.
    const uint32_t uProcessed = bMatrix != 0 ? uOut : std::min(uOut, uSrc);
    if (PrepareDoublesBlock(uSrcChannels, uSrcBits, bSrcFloat, lSampleSize, bSrcDSD, uFeatures,
                            false, "clAurivaleEngine::ProcessPCM(): ") == 0)
        return 0;

    // The channel chains.
    for (uint32_t c = 0; c < uProcessed; c++)
        Jobs[c] = {clChannelJob::KIND_CONVERT, static_cast<int64_t>(sizeFrames), 0, 0};
    // The results are read straight after this call, so the code relies on the submit returning
    // only when the whole batch has finished.
    ThreadPoolSubmit(static_cast<int32_t>(uProcessed), JobArgs);
    // Channel 0 sets the length of the block. If its chain gives nothing the block is dropped,
    // even when other channels produced frames.
    sizeOutput = static_cast<uint64_t>(Jobs[0].llResult);
    if (sizeOutput == 0) return 0;

    // Interleave: output channels without a processed channel, and a channel whose chain
    // failed, carry silence. Only the block's frames are written; silence is written only
    // where a channel leaves frames of the block unfilled.
    int32_t *piInterleave = static_cast<int32_t *>(InterleaveBuffer.GetPtr());
    // Caps the frames so that sizeOutput * uOut 32-bit values fit the buffer: 65536 bytes with 2
    // outputs allow 8192 frames.
    sizeOutput = std::min<uint64_t>(sizeOutput,
                                    static_cast<uint64_t>(InterleaveBuffer.GetSize()) / 4 / uOut);
    const auto ChannelFrames = [&](uint32_t c) {
        // A negative result is raised to 0 before the cast, since as an unsigned number it would
        // look like a very long channel and pass the minimum as a full block.
        return std::min<uint64_t>(sizeOutput,
                                  static_cast<uint64_t>(std::max<int64_t>(Jobs[c].llResult, 0)));
    };
    // True only if the copy below overwrites every sample of the block, in which case clearing
    // first would be wasted work. Otherwise values of an earlier block would remain in the gaps,
    // so the block is zeroed.
    bool bWhole = uProcessed == uOut;
    for (uint32_t c = 0; c < uProcessed && bWhole; c++)
        bWhole = ChannelFrames(c) == sizeOutput;
    if (!bWhole)
        std::memset(piInterleave, 0, static_cast<size_t>(sizeOutput * uOut) * sizeof(int32_t));
    // Stereo in a single pass, with the same result as the general loop below. It has no length
    // check per channel, so it depends on bWhole having shown that both channels hold sizeOutput
    // frames.
    if (bWhole && uOut == 2) {
        const int32_t *piLeft = static_cast<const int32_t *>(IntBuffer[0].GetPtr());
        const int32_t *piRight = static_cast<const int32_t *>(IntBuffer[1].GetPtr());
        for (uint64_t k = 0; k < sizeOutput; k++) {
            piInterleave[2 * k] = piLeft[k];
            piInterleave[2 * k + 1] = piRight[k];
        }
        return sizeOutput;
    }
    // The stride is the output channel count, not the processed count: with 6 outputs, frame 10 of
    // channel 1 lands at index 61.
    for (uint32_t c = 0; c < uProcessed; c++) {
        const int32_t *piChannel = static_cast<const int32_t *>(IntBuffer[c].GetPtr());
        const uint64_t uFrames = ChannelFrames(c);
        for (uint64_t k = 0; k < uFrames; k++)
            piInterleave[k * uOut + c] = piChannel[k];
    }
    return sizeOutput;
}

// Turns the raw block in ReadBuffer into one block of doubles per channel in InputBuffer, and
// returns the frames per channel, or 0 to drop the block. The order matters: DSD must become PCM
// before the channel filters run, and the filters must run before the mix, because each pipeline
// has its own impulse response and cannot be separated once summed. bSDMMode affects the MQA rule
// and which output buffer the mix resets.
uint64_t clAurivaleEngine::PrepareDoublesBlock(uint32_t uSrcChannels, uint32_t uSrcBits,
                                               bool bSrcFloat, int32_t lSampleSize, bool bSrcDSD,
                                               uint32_t uFeatures, bool bSDMMode,
                                               const char *cpWhere)
{
    const uint32_t uOut = OutputChannels();
    const uint32_t uSrc = uSrcChannels;
    if (uSrc == 0 || uOut == 0) return 0;
    const uint32_t uProcessed = bMatrix != 0 ? uOut : std::min(uOut, uSrc);

    // The block as doubles. Nothing is read past what the read filled or past the buffers.
    if (lSampleSize != 1 && lSampleSize != 2 && lSampleSize != 3 && lSampleSize != 4 &&
        lSampleSize != 8) {
        const int64_t llSerial = static_cast<int64_t>(uTrackSerial.load());
        // Remembers the track's serial so that an unsupported format is logged once per track
        // instead of once per block.
        if (llSerial != llSizeWarnedSerial) {
            llSizeWarnedSerial = llSerial;
            LogWarning(std::string(cpWhere) + "unsupported sample size " +
                       std::to_string(lSampleSize));
        }
        return 0;
    }
    // On SDM output the rule holds whatever the filter (the modulators take no filter).
    const bool bMQA = (uFeatures & 1u) != 0 && (bSDMMode || lFilterBuilt != FilterType::kNone);
    double *dpBlock = static_cast<double *>(BlockDoubles.GetPtr());
    const uint64_t uBlockDoubles = static_cast<uint64_t>(DoublesIn(BlockDoubles));
    const uint64_t uReadBytes = static_cast<uint64_t>(ReadBuffer.GetSize());
    // A one-byte sample expands to 8 doubles, so the block buffer takes only an eighth as many
    // input values in that case.
    const uint32_t uMultiplier = lSampleSize == 1 ? 8 : 1;
    // sizeRead counts values, not bytes, which is why the buffer's byte size is divided by the
    // sample size before the two are compared.
    uint64_t uValues = std::min<uint64_t>(sizeRead, uReadBytes / uint64_t(lSampleSize));
    uValues = std::min<uint64_t>(uValues, uBlockDoubles / uMultiplier);
    uValues -= uValues % uSrc; // whole frames only
    const void *vpRead = ReadBuffer.GetPtr();
    const int64_t llValues = static_cast<int64_t>(uValues);
    switch (lSampleSize) {
    case 1:
        // The converter of channel 0 expands the interleaved bytes of all source channels. The
        // result is still interleaved, so the distribution below treats it like any other format.
        DSD[0].Convert(dpBlock, uBlockDoubles, static_cast<const unsigned char *>(vpRead), uValues,
                       uSrc);
        break;
    case 2: {
        const int16_t *piSrc = static_cast<const int16_t *>(vpRead);
        for (int64_t i = 0; i < llValues; i++)
            dpBlock[i] = static_cast<double>(piSrc[i]) * kScale15;
        break;
    }
    case 3:
        ConvertPacked24(dpBlock, static_cast<const unsigned char *>(vpRead), llValues, bMQA);
        break;
    case 4:
        // Floats ignore uSrcBits. For integers it sets full scale, so 24-bit values right-aligned
        // in 4 bytes are scaled by 2^-23, and a width outside 1 to 32 is taken as 32.
        if (bSrcFloat)
            DSPOp->Convert(dpBlock, static_cast<const float *>(vpRead),
                           static_cast<int32_t>(llValues));
        else
            ConvertInt32(dpBlock, static_cast<const int32_t *>(vpRead), llValues,
                         (uSrcBits >= 1 && uSrcBits <= 32) ? uSrcBits : 32, bMQA);
        break;
    default: // 8
        std::memcpy(dpBlock, vpRead, uValues * sizeof(double));
        break;
    }
    // For example, 4097 one-byte values of a stereo track are cut to 4096 above, which is 2048 per
    // channel and therefore 16384 frames.
    sizeFrames = uint64_t(uMultiplier) * (uValues / uSrc);

    // Distribution: channel c, or matrix entry c, takes its source channel's values.
    const auto Distribute = [&](uint32_t c, uint32_t uSource) {
        double *dpInput = static_cast<double *>(InputBuffer[c].GetPtr());
        const uint64_t uFrames = std::min<uint64_t>(sizeFrames, DoublesIn(InputBuffer[c]));
        // With 6 source channels, source 2 is read from indexes 2, 8, 14 and so on. Several matrix
        // entries may take the same source, as the block itself is left unchanged.
        for (uint64_t k = 0; k < uFrames; k++)
            dpInput[k] = dpBlock[k * uSrc + uSource];
    };
    // From here one frame count serves all channels. The mix uses it without a further clamp, so
    // the other input buffers and the mix buffers must be at least as large as InputBuffer[0].
    sizeFrames = std::min<uint64_t>(sizeFrames, static_cast<uint64_t>(DoublesIn(InputBuffer[0])));
    int32_t lHighestActive = -1;
    if (bMatrix == 0) {
        for (uint32_t c = 0; c < uProcessed; c++)
            Distribute(c, c);
    } else {
        // Goes through every pipeline, not just uProcessed, because a pipeline with a high index
        // can still feed a low output channel. bActive is worked out again for each block: a
        // pipeline reading source 5 is inactive on a stereo track, and its input is zeroed so that
        // no old samples remain.
        for (uint32_t i = 0; i < kChannels; i++) {
            const int32_t lSource = Matrix[i].lSource;
            if (lSource >= 0 && static_cast<uint32_t>(lSource) < uSrc) {
                Distribute(i, static_cast<uint32_t>(lSource));
                Matrix[i].bActive = 1;
                lHighestActive = static_cast<int32_t>(i);
            } else {
                DSPOp->Zero(static_cast<double *>(InputBuffer[i].GetPtr()),
                            static_cast<int32_t>(std::min<uint64_t>(
                                sizeFrames, static_cast<uint64_t>(DoublesIn(InputBuffer[i])))));
                Matrix[i].bActive = 0;
            }
        }
    }

    // DSD to PCM.
    if (bSrcDSD) {
        // Jobs are numbered from 0 without gaps, so the batch reaches up to the highest active
        // pipeline. With pipelines 0, 1 and 5 active, 6 jobs run and those for 2 to 4 work on
        // silence.
        const int32_t lJobs = bMatrix == 0 ? static_cast<int32_t>(uProcessed) : lHighestActive + 1;
        if (lJobs <= 0) return 0; // no active matrix entry: nothing to convert
        for (int32_t i = 0; i < lJobs; i++)
            Jobs[i] = {clChannelJob::KIND_DSD2PCM, static_cast<int64_t>(sizeFrames), 0, 1};
        ThreadPoolSubmit(lJobs, JobArgs);
        // The conversion changes the number of frames in place, and channel 0's count becomes the
        // count for every channel in the steps that follow.
        sizeFrames = static_cast<uint64_t>(Jobs[0].llResult);
        if (sizeFrames == 0) return 0;
    }

    // Channel filters: convolution or the matrix's impulse responses.
    if (bMatrix != 0 || bConvolutionReady != 0) {
        int32_t lHighestLoaded = -1;
        for (uint32_t i = 0; i < kChannels; i++)
            if (bImpulseLoaded[i] != 0) lHighestLoaded = static_cast<int32_t>(i);
        // Without a loaded response the batch is skipped. Otherwise it includes channels below the
        // highest loaded one that have no response themselves; their jobs leave the filter out.
        if (lHighestLoaded >= 0) {
            for (int32_t i = 0; i <= lHighestLoaded; i++)
                Jobs[i] = {clChannelJob::KIND_FILTER, static_cast<int64_t>(sizeFrames), 0, 0};
            ThreadPoolSubmit(lHighestLoaded + 1, JobArgs);
            // Filter jobs do not change the frame count, so the result serves only to detect an
            // empty or failed channel 0.
            if (Jobs[0].llResult == 0) return 0;
        }
    }

    // The matrix mix on this thread, between the batches.
    if (bMatrix != 0) {
        const int32_t lFrames = static_cast<int32_t>(sizeFrames);
        // The sums are built in separate buffers because InputBuffer is still being read. If
        // pipeline 0 feeds output 1 and pipeline 1 feeds output 0, writing into InputBuffer[1]
        // directly would destroy pipeline 1's input before its turn.
        for (uint32_t j = 0; j < uOut; j++)
            DSPOp->Zero(static_cast<double *>(MixBuffer[j].GetPtr()), lFrames);
        for (uint32_t i = 0; i < kChannels; i++) {
            const int32_t lDest = Matrix[i].lMixdown;
            if (Matrix[i].bActive == 0 || lDest < 0 || static_cast<uint32_t>(lDest) >= uOut)
                continue;
            // Pipelines with the same mixdown channel add up. Two of them at -6 dB have a factor
            // of about 0.501 each, so two inputs of 0.5 sum to about 0.501. Since they share a
            // destination, running this as parallel jobs would need locking.
            DSPOp->MulAdd(static_cast<double *>(MixBuffer[lDest].GetPtr()),
                          static_cast<const double *>(InputBuffer[i].GetPtr()), Matrix[i].dGain,
                          lFrames);
        }
        for (uint32_t j = 0; j < uOut; j++) {
            DSPOp->Copy(static_cast<double *>(InputBuffer[j].GetPtr()),
                        static_cast<const double *>(MixBuffer[j].GetPtr()), lFrames);
            // Resets the buffer that the following conversion jobs write to, over its full size
            // and not just this block's frames: OutputBuffer for SDM output, IntBuffer for PCM.
            if (bSDMMode) {
                std::memset(OutputBuffer[j].GetPtr(), 0x96,
                            static_cast<size_t>(OutputBuffer[j].GetSize()));
            } else {
                IntBuffer[j].Zero();
            }
        }
    }
    return sizeFrames;
}

// Entry point of each pool job; the thread index doubles as the channel number and selects the
// buffers and filters. The outcome goes back through Job.llResult, which the submitting method
// reads after the batch.
void clAurivaleEngine::ThreadPoolExecute(int32_t lThreadIdx, void *vpArg)
{
    clChannelJob &Job = *static_cast<clChannelJob *>(vpArg);
    const uint32_t c = static_cast<uint32_t>(lThreadIdx);
    switch (Job.lKind) {
    case clChannelJob::KIND_CONVERT:
        if (AEngine->GetSDM()) {
            if (bSDM2SDM != 0)
                InnerLoopSDM2SDM(lThreadIdx, Job.llCount, Job.llResult);
            else
                InnerLoopMBM2SDM(lThreadIdx, Job.llCount, Job.llResult);
        } else {
            InnerLoopPCM(lThreadIdx, Job.llCount, Job.llResult);
        }
        return;
    case clChannelJob::KIND_DSD2PCM:
    case clChannelJob::KIND_FILTER: {
        double *dpInput = static_cast<double *>(InputBuffer[c].GetPtr());
        const int32_t lCount = static_cast<int32_t>(
            std::min<int64_t>(std::max<int64_t>(Job.llCount, 0), DoublesIn(InputBuffer[c])));
        try {
            if (Job.lKind == clChannelJob::KIND_DSD2PCM) {
                // Process works in place and returns the number of frames left in the buffer; a
                // negative return counts as 0. With bDSD at 0 the samples and the count pass
                // through unchanged.
                Job.llResult =
                    Job.bDSD != 0 ? std::max(0, DSD[c].Process(dpInput, lCount)) : lCount;
                return;
            }
            // Set before any filtering, so a channel that needs no filter still reports its full
            // count and is not mistaken for a failed one.
            Job.llResult = lCount;
            const auto Filter = [&] {
                if (bImpulseLoaded[c] == 0 || ConvFilter[c] == nullptr) return;
                ConvFilter[c]->Put(dpInput, lCount);
                // When the filter has no block to give, the channel gets silence of the same
                // length, which keeps it in step with the others.
                if (!ConvFilter[c]->Get(dpInput, lCount)) std::fill_n(dpInput, lCount, 0.0);
            };
            // The matrix takes precedence and filters its active pipelines only. Without it, an
            // active convolution filters the channel; when convolution is not active, a
            // compensation above 1 is applied as plain attenuation, so a dGainComp of 2.0 halves
            // the samples.
            if (bMatrix != 0) {
                if (Matrix[c].bActive != 0) Filter();
            } else if (bConvolutionActive != 0) {
                Filter();
            } else if (dGainComp > 1.0) {
                ChannelOp[c]->Mul(dpInput, 1.0 / dGainComp, lCount);
            }
        } catch (...) {
            // The batch goes on; this channel gives silence, channel 0 drops the block.
            LogWarning("clAurivaleEngine::ThreadPoolExecute(): " + CurrentFailureText());
            Job.llResult = 0;
            if (dpInput != nullptr) std::fill_n(dpInput, lCount, 0.0);
        }
        return;
    }
    default:
        Job.llResult = 0;
        return;
    }
}

void clAurivaleEngine::InnerLoopPCM(int32_t lChannel, int64_t llCount, int64_t &llResult)
{
    // Starting from 0 means that an early return or an exception reports no frames.
    // PrepareBlockPCM then fills this channel with silence, or drops the block if it is channel 0.
    llResult = 0;
    const uint32_t c = static_cast<uint32_t>(lChannel);
    try {
        double *dpOutput = static_cast<double *>(OutputBuffer[c].GetPtr());
        double *dpInput = static_cast<double *>(InputBuffer[c].GetPtr());
        const int32_t lCount =
            static_cast<int32_t>(std::min<int64_t>(llCount, DoublesIn(InputBuffer[c])));
        // The frame count can change here, so every later step uses lMade. The input buffer may be
        // altered too, as the de-emphasis runs in place on it.
        const int32_t lMade = FilterChannel(dpOutput, dpInput, lCount, lChannel, bPreEmphasis != 0);
        // An empty block: the limiters refuse it, and there is nothing to dither.
        if (lMade <= 0) return;
        bool bLimited;
        double dGain;
        // One of the two limiters runs, never both: with volume control on, LimiterRamp covers the
        // volume ramp and the limiting together. Both work in place on the output doubles.
        if (bVolumeControl != 0) {
            bLimited = LimiterRamp[c].Process(dpOutput, lMade);
            dGain = LimiterRamp[c].GetGain();
        } else {
            bLimited = Limiter[c].Process(dpOutput, lMade);
            dGain = Limiter[c].GetGain();
        }
        if (bLimited) {
            // The inverted ramp keeps the gain's sign: the line gives its magnitude.
            char cLine[96];
            // The logarithm of a negative gain is not a number, hence the absolute value: a gain
            // of -0.5 is logged as about -6.02 dB.
            std::snprintf(cLine, sizeof(cLine), "Limiting for channel %d gain %g dB", lChannel,
                          20.0 * std::log10(std::fabs(dGain)));
            g_LogFile.Log(' ', cLine);
            // Channels run at the same time and share this counter, so it is raised atomically.
            lEvents.fetch_add(1);
        }
        // Delay comes before dither because dither is the step that turns the doubles into the
        // 32-bit integers of IntBuffer, which the interleave reads.
        if (bSpeakerDelay != 0) DelayLine[c].Process(dpOutput, lMade);
        Dither[c].ProcessMsb(static_cast<int32_t *>(IntBuffer[c].GetPtr()), dpOutput, lMade);
        llResult = lMade;
    } catch (...) {
        llResult = 0;
        LogWarning("clAurivaleEngine::InnerLoopPCM(): " + CurrentFailureText());
    }
}

// Filters or resamples one channel and returns the number of doubles written to dpDst, 0 meaning
// no output. dpDst must be this channel's OutputBuffer, because the capacity check measures that
// buffer. Kinds with a whole-number factor return a fixed count and fill it with silence if the
// filter has nothing ready; the others return what the resampler made.
int32_t clAurivaleEngine::FilterChannel(double *dpDst, double *dpSrc, int32_t lCount,
                                        int32_t lChannel, bool bDeemphasis)
{
    const uint32_t c = static_cast<uint32_t>(lChannel);
    if (lCount <= 0) return 0;
    if (bDeemphasis) ChannelOp[c]->FIRFilter(dpSrc, lCount);
    // What the destination holds; a step that would write more is refused, not run.
    const int64_t llRoom = DoublesIn(OutputBuffer[c]);
    const auto Room = [&](int64_t llNeeded) {
        if (llNeeded > llRoom)
            throw std::length_error("clAurivaleEngine::FilterChannel(): block exceeds the "
                                    "set-up's capacity");
        return static_cast<int32_t>(llNeeded);
    };
    // A capacity of ceil(n x ratio); a polyphase call may write one more.
    const int64_t llCeil = static_cast<int64_t>(std::ceil(static_cast<double>(lCount) * dRatio));
    const int32_t lKind = lFilterBuilt;
    if (lKind == FilterType::kNone) {
        std::memcpy(dpDst, dpSrc, static_cast<size_t>(Room(lCount)) * sizeof(double));
        return lCount;
    }
    if (FilterType::IsRecKind(lKind)) {
        // A missing direction or factor gives no output, and it also keeps the division by iFactor
        // below from dividing by zero.
        if (iDirection == 0 || iFactor <= 0) return 0;
        if (iDirection > 0) {
            // The product is formed in 64 bits, so a large block times the factor cannot overflow
            // before Room checks it.
            const int32_t lMade = Room(int64_t{lCount} * iFactor);
            RecInterpolator[c].Put(dpSrc, lCount);
            if (!RecInterpolator[c].Get(dpDst, lMade)) std::fill_n(dpDst, lMade, 0.0);
            return lMade;
        }
        // Decimation by 4 turns 4096 input frames into 1024, while the filter still receives all
        // 4096.
        const int32_t lMade = Room(lCount / iFactor);
        RecDecimator[c].Put(dpSrc, lCount);
        if (!RecDecimator[c].Get(dpDst, lMade)) std::fill_n(dpDst, lMade, 0.0);
        return lMade;
    }
    if (FilterType::IsPolyphaseKind(lKind)) {
        if (Polyphase[c] == nullptr) return 0;
        // For 1000 frames at a ratio of 48000/44100, llCeil is 1089 and the call is offered room
        // for 1090. The minimum with llRoom keeps that one spare frame from raising the length
        // error when the buffer holds exactly 1089.
        return Polyphase[c]->Process(dpDst, Room(std::min(llCeil + 1, llRoom)), dpSrc, lCount);
    }
    switch (lKind) {
    case FilterType::kASRC:
        return ReSampler[c].Process(dpDst, Room(llCeil), dpSrc, lCount);
    case FilterType::kPolynomial1:
    case FilterType::kPolynomial2:
        return Interpolator[c].Process(dpDst, Room(llCeil), dpSrc, lCount);
    case FilterType::kClosedForm:
    case FilterType::kClosedFormFast:
    case FilterType::kClosedFormM: {
        if (ClosedInterpolator[c] == nullptr || iFactor <= 0) return 0;
        const int32_t lMade = Room(int64_t{lCount} * iFactor);
        if (!ClosedInterpolator[c]->Process(dpDst, lMade, dpSrc, lCount))
            std::fill_n(dpDst, lMade, 0.0);
        return lMade;
    }
    case FilterType::kSincM: {
        if (iFactor <= 0) return 0;
        // Unlike the Rec kinds above, a direction of 0 is accepted here and goes through the
        // interpolator.
        if (iDirection >= 0) {
            const int32_t lMade = Room(int64_t{lCount} * iFactor);
            FFTInterpolator[c].Put(dpSrc, lCount);
            if (!FFTInterpolator[c].Get(dpDst, lMade)) std::fill_n(dpDst, lMade, 0.0);
            return lMade;
        }
        const int32_t lMade = Room(lCount / iFactor);
        FFTDecimator[c].Put(dpSrc, lCount);
        if (!FFTDecimator[c].Get(dpDst, lMade)) std::fill_n(dpDst, lMade, 0.0);
        return lMade;
    }
    default: // above 25: nothing
        return 0;
    }
}
