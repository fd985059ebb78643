// SDM block processing of clAurivaleEngine: DSD passed through unchanged, DSD re-modulated by
// each channel's converter, or any other block as doubles (the PCM steps) modulated per
// channel; the bytes interleaved by channel and pushed to the output's byte FIFO.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "engine/aurivaleengine.h"
#include "engine/engineerrors.h"
#include "foundation/failure.h"
#include "foundation/log.h"

namespace {

// The byte that DSD silence is made of; it fills every byte no channel writes.
constexpr unsigned char kSilenceSDM = 0x96;

int32_t ClampInt32(int64_t llValue)
{
    // The converters take 32-bit counts. A negative value becomes 0 and 3000000000 becomes
    // 2147483647, where a bare cast could turn a large size negative.
    return static_cast<int32_t>(
        std::clamp<int64_t>(llValue, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

void clAurivaleEngine::ProcessSDM(uint32_t uRate, uint32_t uSrcChannels, uint32_t uSrcBits,
                                  bool bSrcFloat, int32_t lSampleSize, bool bSrcDSD,
                                  uint32_t uFeatures)
{
    (void)uRate;
    bool bDirect = false;
    // The result counts bytes per output channel, not the whole interleaved block.
    const uint64_t uBytes = PrepareBlockSDM(uSrcChannels, uSrcBits, bSrcFloat, lSampleSize, bSrcDSD,
                                            uFeatures, &bDirect);
    // Zero means there is nothing to push for this block and is not an error; only a refused push
    // is.
    if (uBytes == 0) return;
    const clDSPAlloc &Block = bDirect ? DirectBuffer : InterleaveBuffer;
    if (!PushSDM(static_cast<const unsigned char *>(Block.GetPtr()), uBytes))
        engine_fail("ProcessSDM", "push to FIFO failed");
}

// Fills one interleaved block and returns its bytes per channel. DSD without the matrix is either
// copied into DirectBuffer or split into the channels' input buffers for re-modulation; everything
// else, including DSD with the matrix on, arrives as doubles. pbDirect tells the caller which
// buffer holds the result.
uint64_t clAurivaleEngine::PrepareBlockSDM(uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                                           int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures,
                                           bool *pbDirect)
{
    *pbDirect = false;
    const uint32_t uOut = OutputChannels();
    const uint32_t uSrc = uSrcChannels;
    if (uSrc == 0 || uOut == 0) return 0;
    // The matrix yields every output channel. Without it, six source channels on a stereo output
    // leave two to process, and a stereo source on six outputs leaves four silent.
    const uint32_t uProcessed = bMatrix != 0 ? uOut : std::min(uOut, uSrc);

    if (bMatrix == 0 && bSrcDSD) {
        // Bytes per channel: whole frames of what the read filled, never past the buffer.
        const uint64_t uReadBytes = std::min<uint64_t>(sizeRead, ReadBuffer.GetSize());
        const unsigned char *ucpRead = static_cast<const unsigned char *>(ReadBuffer.GetPtr());
        if (bDirectSDM != 0) {
            // The division drops an incomplete last frame: 9409 bytes of stereo give 4704 per
            // channel. The second limit matters when the output has more channels than the source
            // and so needs more room than was read.
            const uint64_t uBytes = std::min<uint64_t>(
                uReadBytes / uSrc, static_cast<uint64_t>(DirectBuffer.GetSize()) / uOut);
            if (uBytes == 0) return 0;
            unsigned char *ucpDirect = static_cast<unsigned char *>(DirectBuffer.GetPtr());
            std::memset(ucpDirect, kSilenceSDM, static_cast<size_t>(uBytes * uOut));
            for (uint32_t c = 0; c < uProcessed; c++) {
                if (bSpeakerDelay != 0) {
                    // The channel's bytes, delayed in place in its input buffer.
                    unsigned char *ucpChannel =
                        static_cast<unsigned char *>(InputBuffer[c].GetPtr());
                    const uint64_t uRun =
                        std::min<uint64_t>(uBytes, static_cast<uint64_t>(InputBuffer[c].GetSize()));
                    // Picks one channel out of the interleaved bytes: with two channels, byte 3 of
                    // channel 1 is at 3 * 2 + 1 = 7. Bytes beyond uRun keep the silence written
                    // above.
                    for (uint64_t k = 0; k < uRun; k++)
                        ucpChannel[k] = ucpRead[k * uSrc + c];
                    DelayLineSDM[c].Process(ucpChannel, ClampInt32(static_cast<int64_t>(uRun)));
                    for (uint64_t k = 0; k < uRun; k++)
                        ucpDirect[k * uOut + c] = ucpChannel[k];
                } else {
                    for (uint64_t k = 0; k < uBytes; k++)
                        ucpDirect[k * uOut + c] = ucpRead[k * uSrc + c];
                }
            }
            *pbDirect = true;
            return uBytes;
        }
        // Re-modulation: each channel's raw bytes to its converter.
        uint64_t uBytes = uReadBytes / uSrc;
        // The smallest input buffer limits all channels, so every converter gets the same count
        // and the channels stay aligned.
        for (uint32_t c = 0; c < uProcessed; c++)
            uBytes = std::min<uint64_t>(uBytes, static_cast<uint64_t>(InputBuffer[c].GetSize()));
        if (uBytes == 0) return 0;
        for (uint32_t c = 0; c < uProcessed; c++) {
            unsigned char *ucpChannel = static_cast<unsigned char *>(InputBuffer[c].GetPtr());
            for (uint64_t k = 0; k < uBytes; k++)
                ucpChannel[k] = ucpRead[k * uSrc + c];
        }
        // Here sizeFrames counts bytes of one channel. It becomes the count of the conversion
        // jobs, whose unit has to match the input: bytes for DSD, doubles on the other path.
        sizeFrames = uBytes;
        bSDM2SDM = 1;
    } else {
        bSDM2SDM = 0;
        if (PrepareDoublesBlock(uSrcChannels, uSrcBits, bSrcFloat, lSampleSize, bSrcDSD, uFeatures,
                                true, "clAurivaleEngine::ProcessSDM(): ") == 0)
            return 0;
    }

    // The converters.
    for (uint32_t c = 0; c < uProcessed; c++)
        Jobs[c] = {clChannelJob::KIND_CONVERT, static_cast<int64_t>(sizeFrames), 0, 0};
    // The job results are read right after this call, so it must not return before all the jobs
    // have finished.
    ThreadPoolSubmit(static_cast<int32_t>(uProcessed), JobArgs);
    // Channel 0 sets the length of the block. When it delivers nothing, the whole block is
    // dropped, whatever the other channels produced.
    sizeOutput = static_cast<uint64_t>(std::max<int64_t>(Jobs[0].llResult, 0));
    if (sizeOutput == 0) return 0;

    // Interleave: output channels without a processed channel, and the bytes a channel did
    // not write (its job failed or its pipeline was emptied), carry silence.
    unsigned char *ucpInterleave = static_cast<unsigned char *>(InterleaveBuffer.GetPtr());
    sizeOutput =
        std::min<uint64_t>(sizeOutput, static_cast<uint64_t>(InterleaveBuffer.GetSize()) / uOut);
    std::memset(ucpInterleave, kSilenceSDM, static_cast<size_t>(InterleaveBuffer.GetSize()));
    for (uint32_t c = 0; c < uProcessed; c++) {
        const unsigned char *ucpChannel =
            static_cast<const unsigned char *>(OutputBuffer[c].GetPtr());
        // A channel contributes no more than it produced: with sizeOutput at 4704 and a result of
        // 4000, its last 704 positions keep the silence byte.
        const uint64_t uRun = std::min<uint64_t>(
            {sizeOutput, static_cast<uint64_t>(std::max<int64_t>(Jobs[c].llResult, 0)),
             static_cast<uint64_t>(OutputBuffer[c].GetSize())});
        for (uint64_t k = 0; k < uRun; k++)
            ucpInterleave[k * uOut + c] = ucpChannel[k];
    }
    return sizeOutput;
}

void clAurivaleEngine::InnerLoopSDM2SDM(int32_t lChannel, int64_t llCount, int64_t &llResult)
{
    InnerLoopToSDM(lChannel, llCount, llResult, true);
}

void clAurivaleEngine::InnerLoopMBM2SDM(int32_t lChannel, int64_t llCount, int64_t &llResult)
{
    InnerLoopToSDM(lChannel, llCount, llResult, false);
}

// Converts one channel's block from its input to its output buffer, as a pool job. llResult is the
// number of bytes written; it stays 0 when the converter has nothing to give yet or fails, and the
// interleaving then treats the channel as silent.
void clAurivaleEngine::InnerLoopToSDM(int32_t lChannel, int64_t llCount, int64_t &llResult,
                                      bool bFromSDM)
{
    llResult = 0;
    const uint32_t c = static_cast<uint32_t>(lChannel);
    try {
        clAurivaleDeltaSigma &Converter = DeltaSigma[c];
        unsigned char *ucpOutput = static_cast<unsigned char *>(OutputBuffer[c].GetPtr());
        // The whole buffer is the room: a block waiting in a pipeline may be longer than the
        // one in hand (a track's short last block).
        const int32_t lRoom = ClampInt32(static_cast<int64_t>(OutputBuffer[c].GetSize()));
        bool bReset = false;
        int32_t lBytes;
        if (bFromSDM) {
            const unsigned char *ucpInput =
                static_cast<const unsigned char *>(InputBuffer[c].GetPtr());
            const int32_t lCount = ClampInt32(
                std::min<int64_t>(llCount, static_cast<int64_t>(InputBuffer[c].GetSize())));
            lBytes = bPipelined != 0
                         ? Converter.SDM2SDMPipelined(ucpOutput, lRoom, ucpInput, lCount, &bReset)
                         : Converter.SDM2SDM(ucpOutput, lRoom, ucpInput, lCount, &bReset);
        } else {
            const double *dpInput = static_cast<const double *>(InputBuffer[c].GetPtr());
            // The buffer size is in bytes and the count in doubles, so 65536 bytes allow at most
            // 8192 values.
            const int32_t lCount = ClampInt32(
                std::min<int64_t>(llCount, static_cast<int64_t>(InputBuffer[c].GetSize()) /
                                               static_cast<int64_t>(sizeof(double))));
            lBytes = bPipelined != 0
                         ? Converter.MBM2SDMPipelined(ucpOutput, lRoom, dpInput, lCount, &bReset)
                         : Converter.MBM2SDM(ucpOutput, lRoom, dpInput, lCount, &bReset);
        }
        // Returning here also leaves the delay line untouched, so it advances only with bytes that
        // are really output.
        if (lBytes < 1) return;
        // The speaker delay works on the finished DSD bytes, with the same delay lines the direct
        // path uses.
        if (bSpeakerDelay != 0) DelayLineSDM[c].Process(ucpOutput, lBytes);
        llResult = lBytes;
        // Atomic, because the jobs of several channels may report a reset at the same time.
        if (bReset) lEvents.fetch_add(1);
    } catch (...) {
        // The exception ends here, so one failing channel does not take the other jobs down. The
        // result is cleared again because it may already have been set.
        llResult = 0;
        g_LogFile.Log('!', (std::string(bFromSDM ? "clAurivaleEngine::InnerLoopSDM2SDM(): "
                                                 : "clAurivaleEngine::InnerLoopMBM2SDM(): ") +
                            CurrentFailureText())
                               .c_str());
    }
}
