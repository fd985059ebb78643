// SDM block processing: the three paths (pass-through, re-modulation, multi-bit), the
// silence of unwritten bytes, speaker delays on bytes, the MQA rule on SDM output, events,
// refused and failing converters, failed pushes and the pipelined forms' one-block lag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "tests/support/engine_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace {

using Script = clScriptedTransport::clScript;
using Content = clScriptedTransport::Content;

// One-bit source with one byte per channel in each frame, so uSampleSize is 1 although uBits is 1
// as well. The default rate equals the lowest rate of vecRatesSDM, which lets the same track serve
// both the pass-through and the re-modulation tests.
Script DSDTrack(uint32_t uChannels = 2, uint32_t uRate = 2822400)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = uChannels;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    S.eContent = Content::DSDPattern;
    S.uLength = uint64_t{uRate} * 2;
    return S;
}

Script PCMTrack(uint32_t uBits = 24, uint32_t uSampleSize = 4)
{
    Script S;
    S.uRate = 44100;
    S.uChannels = 2;
    S.uSampleSize = uSampleSize;
    S.uBits = uBits;
    S.eContent = Content::Sine;
    S.dFrequency = 1000.0;
    S.dAmplitude = 0.5;
    S.uLength = 44100 * 2;
    return S;
}

// Distinct bytes for frame k and channel c of a DSD block.
unsigned char SourceByte(uint64_t k, uint32_t c)
{
    // The k >> 8 term breaks the 256-byte period that k * 7 alone would have: for channel 0, byte
    // 0 is 0 and byte 256 is 1, so a block shifted by 256 bytes can't compare equal. The factor
    // 101 keeps the channels apart, which exposes a swap.
    return static_cast<unsigned char>((k * 7 + c * 101 + (k >> 8)) & 0xFF);
}

// An engine on SDM output with uOutChannels channels, set up for this source at uRate.
struct clSDMChain {
    // The sink's abilities, the source and the switches must be in place before SetUp, which
    // configures the engine from them; the pool starts last. A test that changes converters,
    // buffers or delay lines does so after construction, on the finished set-up.
    clSDMChain(const Script &S, uint32_t uRate, uint32_t uOutChannels = 2, bool bDirect = true,
               bool bPipelinedP = false, int32_t lModulator = 6)
        : Engine(uOutChannels)
    {
        Engine.Sink().bHasSDMScripted = true;
        Engine.Sink().vecRatesSDM = {2822400, 5644800, 11289600};
        Engine.UseSource(S);
        Engine.bDirectSDM = bDirect ? 1 : 0;
        Engine.bPipelined = bPipelinedP ? 1 : 0;
        Engine.lOversampling = 6;
        Engine.lModulator = lModulator;
        Engine.SetUp(uRate, true);
        Engine.StartPool();
    }
    // ReadBuffer filled with distinct DSD bytes for uBytes bytes per channel.
    void FillDSD(uint32_t uChannels, uint64_t uBytes)
    {
        unsigned char *p = static_cast<unsigned char *>(Engine.ReadBuffer.GetPtr());
        for (uint64_t k = 0; k < uBytes; k++)
            for (uint32_t c = 0; c < uChannels; c++)
                p[k * uChannels + c] = SourceByte(k, c);
        // sizeRead counts samples over all channels, not frames: 4096 bytes for each of two
        // channels give 8192. The PCM tests count the same way, with 588 * 2 samples of four or
        // eight bytes.
        Engine.sizeRead = uBytes * uChannels;
    }
    // Returns the bytes per channel, not the total over the channels; 0 means that there is no
    // output for this call. pbDirect receives the path taken, and Bytes() needs that value to pick
    // the right buffer.
    uint64_t Block(const Script &S, bool *pbDirect, uint32_t uFeatures = 0)
    {
        return Engine.PrepareBlockSDM(S.uChannels, S.uBits, S.bFloat,
                                      static_cast<int32_t>(S.uSampleSize), S.bDSD, uFeatures,
                                      pbDirect);
    }
    // Both buffers are interleaved by the engine's output channels, not the source's, so a stereo
    // source on four outputs is read with a stride of 4.
    const unsigned char *Bytes(bool bDirect) const
    {
        return static_cast<const unsigned char *>(bDirect ? Engine.DirectBuffer.GetPtr()
                                                          : Engine.InterleaveBuffer.GetPtr());
    }
    clEngineHarness Engine;
};

TEST(SDMBlock, PassThroughCarriesTheSourceBytesAndSilenceElsewhere)
{
    const Script S = DSDTrack();
    clSDMChain Chain(S, 2822400, 4);
    Chain.FillDSD(2, 4096);
    bool bDirect = false;
    ASSERT_EQ(Chain.Block(S, &bDirect), 4096u);
    ASSERT_TRUE(bDirect);
    const unsigned char *p = Chain.Bytes(true);
    for (uint64_t k = 0; k < 4096; k++) {
        ASSERT_EQ(p[k * 4 + 0], SourceByte(k, 0)) << k;
        ASSERT_EQ(p[k * 4 + 1], SourceByte(k, 1)) << k;
        // The source has no channels 2 and 3. Their silence is 0x96, binary 10010110, with as many
        // ones as zeros; a zero byte would be full negative level in one-bit audio.
        ASSERT_EQ(p[k * 4 + 2], 0x96) << k;
        ASSERT_EQ(p[k * 4 + 3], 0x96) << k;
    }
}

TEST(SDMBlock, PassThroughDelaysOneChannelByItsBytes)
{
    const Script S = DSDTrack();
    clSDMChain Chain(S, 2822400, 2);
    // Nine entries give a delay of 8 bytes, which is 64 one-bit samples. The fill 0xAA differs
    // from the 0x96 of unwritten channels, so the bytes that come out of the line can be told from
    // those.
    Chain.Engine.DelayLineSDM[1].SetSize(9, 0xAA); // a line of n delays by n - 1
    Chain.Engine.DelayLineSDM[1].Clear(0xAA);
    Chain.Engine.bSpeakerDelay = 1;
    std::vector<unsigned char> vecLeft, vecRight;
    // Two blocks show that the line carries its contents over the block boundary: the right
    // channel's byte 4096, the first of the second block, must be source byte 4088 of the first.
    for (int b = 0; b < 2; b++) {
        Chain.FillDSD(2, 4096);
        bool bDirect = false;
        ASSERT_EQ(Chain.Block(S, &bDirect), 4096u);
        const unsigned char *p = Chain.Bytes(true);
        for (uint64_t k = 0; k < 4096; k++) {
            vecLeft.push_back(p[2 * k]);
            vecRight.push_back(p[2 * k + 1]);
        }
    }
    for (uint64_t k = 0; k < 8192; k++) {
        ASSERT_EQ(vecLeft[k], SourceByte(k % 4096, 0)) << k;
        ASSERT_EQ(vecRight[k], k < 8 ? 0xAA : SourceByte((k - 8) % 4096, 1)) << k;
    }
}

TEST(SDMBlock, ABlockOfPartFramesIsCutToWholeFrames)
{
    const Script S = DSDTrack();
    clSDMChain Chain(S, 2822400, 2);
    Chain.FillDSD(2, 100);
    // 201 bytes over two channels make 100 whole frames; the odd byte is dropped instead of
    // shifting the channels against each other.
    Chain.Engine.sizeRead = 201; // half a frame more
    bool bDirect = false;
    EXPECT_EQ(Chain.Block(S, &bDirect), 100u);
}

TEST(SDMBlock, DirectOffReModulatesAndLeavesOtherChannelsSilent)
{
    const Script S = DSDTrack();
    clSDMChain Chain(S, 11289600, 4, false);
    Chain.FillDSD(2, 4096);
    // Starts as the opposite of the expected result, so the check below also proves that the call
    // writes it.
    bool bDirect = true;
    const uint64_t uBytes = Chain.Block(S, &bDirect);
    EXPECT_FALSE(bDirect);
    EXPECT_EQ(Chain.Engine.bSDM2SDM, 1);
    ASSERT_EQ(uBytes, uint64_t(4 * 4096)) << "DSD64 to DSD256: four bytes per source byte";
    const unsigned char *p = Chain.Bytes(false);
    bool bChanged = false;
    for (uint64_t k = 0; k < uBytes; k++) {
        ASSERT_EQ(p[k * 4 + 2], 0x96);
        ASSERT_EQ(p[k * 4 + 3], 0x96);
        // The modulator's exact bytes aren't compared; it is enough that channel 0 holds something
        // other than silence.
        bChanged = bChanged || p[k * 4] != 0x96;
    }
    EXPECT_TRUE(bChanged);
}

TEST(SDMBlock, PCMTakesTheMultiBitPathAndFlaggedBlocksAreCutTo20Bits)
{
    const Script S = PCMTrack(24, 4);
    clSDMChain Chain(S, 11289600, 2);
    Chain.Engine.lFilter = 0;
    // Full 24-bit values: the low four bits set.
    int32_t *piRead = static_cast<int32_t *>(Chain.Engine.ReadBuffer.GetPtr());
    // Even entries are the left channel and odd ones the right, as 24-bit values in the low bits
    // of 32-bit words.
    for (int k = 0; k < 588 * 2; k++)
        piRead[k] = (k % 2 == 0 ? 0x123457 : -0x0ABCDF);
    Chain.Engine.sizeRead = 588 * 2;
    bool bDirect = true;
    const uint64_t uBytes = Chain.Block(S, &bDirect, 1);
    EXPECT_FALSE(bDirect);
    EXPECT_EQ(Chain.Engine.bSDM2SDM, 0);
    EXPECT_EQ(uBytes, static_cast<uint64_t>(Chain.Engine.DeltaSigma[0].GetOutputSize(588)));
    const double *dpLeft = Chain.Engine.Input(0);
    // The flagged block loses its low four bits and is scaled by 2^19: 0x123457 becomes 0x12345,
    // which is 74565 / 524288.
    EXPECT_EQ(dpLeft[0], static_cast<double>(0x123457 >> 4) / 524288.0);
    // The shift rounds towards minus infinity: -703711 >> 4 is -43982, not -43981.
    EXPECT_EQ(Chain.Engine.Input(1)[0], static_cast<double>(-0x0ABCDF >> 4) / 524288.0);
    // Unflagged: every bit.
    ASSERT_GT(Chain.Block(S, &bDirect, 0), 0u);
    // The second call converts the same ReadBuffer contents, now scaled by 2^23. dpLeft was
    // fetched before that call, so this also relies on the input buffer staying where it is.
    EXPECT_EQ(dpLeft[0], static_cast<double>(0x123457) / 8388608.0);
}

TEST(SDMBlock, AModulatorResetCountsOneEventPerChannelAndBlock)
{
    // Doubles far beyond full scale make the modulators limit or restart.
    Script S = PCMTrack(64, 8);
    S.bFloat = true;
    clSDMChain Chain(S, 11289600, 2);
    double *dpRead = static_cast<double *>(Chain.Engine.ReadBuffer.GetPtr());
    for (int k = 0; k < 588 * 2; k++)
        dpRead[k] = 40.0;
    Chain.Engine.sizeRead = 588 * 2;
    // Cleared after the set-up, so that only this block's events count. The expected 2 is one for
    // each channel, however many of the 588 samples are beyond full scale.
    Chain.Engine.lEvents = 0;
    bool bDirect = false;
    ASSERT_GT(Chain.Block(S, &bDirect), 0u);
    EXPECT_EQ(Chain.Engine.lEvents.load(), 2);
}

TEST(SDMBlock, ARoomTooSmallDropsTheBlock)
{
    const Script S = PCMTrack();
    clSDMChain Chain(S, 11289600, 2);
    const int32_t lNeeded = Chain.Engine.DeltaSigma[0].GetOutputSize(588);
    // Each channel's room is one byte short of what the converter asks for. The block has to be
    // given up as a whole, with a return of 0, rather than written in part or past the end.
    for (uint32_t c = 0; c < 2; c++)
        AlignedBlockFor<unsigned char>(Chain.Engine.OutputBuffer[c],
                                       static_cast<uint64_t>(lNeeded - 1), 64);
    Chain.Engine.sizeRead = 588 * 2;
    std::memset(Chain.Engine.ReadBuffer.GetPtr(), 0, 588 * 2 * 4);
    bool bDirect = false;
    EXPECT_EQ(Chain.Block(S, &bDirect), 0u);
}

TEST(SDMBlock, AThrowingConverterLogsAndDropsTheBlock)
{
    struct clCase {
        bool bDSD;
        const char *cpPrefix;
    };
    for (const clCase &Case : {clCase{false, "clAurivaleEngine::InnerLoopMBM2SDM(): "},
                               clCase{true, "clAurivaleEngine::InnerLoopSDM2SDM(): "}}) {
        const Script S = Case.bDSD ? DSDTrack() : PCMTrack();
        clSDMChain Chain(S, 11289600, 2, false);
        // Only channel 0's converter is taken down; one failing channel is enough to drop the
        // block for both, with a single log line.
        Chain.Engine.DeltaSigma[0].Uninitialize();
        if (Case.bDSD) {
            Chain.FillDSD(2, 4096);
        } else {
            std::memset(Chain.Engine.ReadBuffer.GetPtr(), 0, 588 * 2 * 4);
            Chain.Engine.sizeRead = 588 * 2;
        }
        // Capture starts after the chain is built, so lines logged by the set-up aren't counted.
        LogCapture Log;
        bool bDirect = false;
        EXPECT_EQ(Chain.Block(S, &bDirect), 0u) << Case.cpPrefix;
        EXPECT_EQ(Log.CountPrefix(Case.cpPrefix), 1u) << Case.cpPrefix;
    }
}

TEST(SDMBlock, AFailedPushThrows)
{
    const Script S = DSDTrack();
    clSDMChain Chain(S, 2822400, 2);
    Chain.FillDSD(2, 4096);
    Chain.Engine.Sink().iPushFailures = 1;
    try {
        // ProcessSDM is called here because PrepareBlockSDM only prepares the bytes, while the
        // push to the sink happens in ProcessSDM. Unlike a converter's failure, which is logged
        // and drops the block, this one reaches the caller as an exception.
        Chain.Engine.ProcessSDM(2822400, 2, 1, false, 1, true, 0);
        FAIL() << "no throw";
    } catch (const clXAurivaleEngine &Failure) {
        EXPECT_STREQ(Failure.what(), "clAurivaleEngine::ProcessSDM(): push to FIFO failed");
    }
}

// The bytes of uBlocks blocks of the source's blocks through PrepareBlockSDM, channel 0.
std::vector<unsigned char> RunBlocks(clSDMChain &Chain, const Script &S, int iBlocks)
{
    // The stride of 2 below needs a chain with two output channels. A call that returns 0 adds
    // nothing, so a pipelined run's bytes start directly with its first block.
    std::vector<unsigned char> vecOut;
    for (int b = 0; b < iBlocks; b++) {
        Chain.Engine.ReadBlock();
        bool bDirect = false;
        const uint64_t uBytes = Chain.Block(S, &bDirect);
        const unsigned char *p = Chain.Bytes(bDirect);
        for (uint64_t k = 0; k < uBytes; k++)
            vecOut.push_back(p[2 * k]);
    }
    return vecOut;
}

TEST(SDMBlock, PipelinedFormsGiveTheSameBytesOneBlockLater)
{
    for (const bool bDSD : {false, true}) {
        const Script S = bDSD ? DSDTrack() : PCMTrack();
        clSDMChain Plain(S, 11289600, 2, false, false);
        clSDMChain Piped(S, 11289600, 2, false, true);
        const std::vector<unsigned char> vecPlain = RunBlocks(Plain, S, 4);
        const std::vector<unsigned char> vecPiped = RunBlocks(Piped, S, 4);
        ASSERT_GT(vecPlain.size(), 0u);
        // Four calls yield three blocks, as the fourth is still in the pipeline. This must be an
        // ASSERT ahead of std::equal, which reads as many bytes from vecPlain as vecPiped holds.
        ASSERT_EQ(vecPiped.size(), vecPlain.size() * 3 / 4) << "the first call returns 0";
        EXPECT_TRUE(std::equal(vecPiped.begin(), vecPiped.end(), vecPlain.begin()))
            << (bDSD ? "DSD" : "PCM");
    }
}

TEST(SDMBlock, AShortLastBlockIsConvertedPipelined)
{
    // Modulator 9, a split type, pipelines itself as well under "DSP_USE_PIPELINES" (read
    // when the converters are made). The engine's vocabulary offers 0-7 only, so its
    // converters are set up again with type 9 as InitModulators would.
    for (const int32_t lModulator : {6, 9}) {
        SCOPED_TRACE("modulator " + std::to_string(lModulator));
        // Has to be set before Chain is built and stay set through the Initialize calls below,
        // since both make converters.
        clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
        Script S = PCMTrack();
        S.uLength = 4704 * 2 + 1000; // two full blocks and a short one
        clSDMChain Chain(S, 11289600, 2, false, true, 6);
        clEngineHarness &Engine = Chain.Engine;
        // Channel 1 is given a pointer to channel 0's converter, so channel 0 has to be
        // initialised first.
        if (lModulator != 6) {
            for (uint32_t c = 0; c < 2; c++)
                Engine.DeltaSigma[c].Initialize(
                    static_cast<int32_t>(Engine.uInRate), static_cast<int32_t>(Engine.uOutRate), 6,
                    lModulator, 0, c == 0 ? nullptr : &Engine.DeltaSigma[0]);
        }
        std::vector<uint64_t> vecBytes;
        for (int b = 0; b < 4; b++) {
            if (Engine.ReadBlock() == 0) break;
            bool bDirect = false;
            vecBytes.push_back(Chain.Block(S, &bDirect));
        }
        // The reads give 4704, 4704 and 1000 frames, and the fourth returns 0 and ends the loop.
        ASSERT_EQ(vecBytes.size(), 3u);
        EXPECT_EQ(vecBytes[0], 0u) << "the pipeline's first call";
        // The short block's call hands out the full block before it: not refused.
        EXPECT_GT(vecBytes[1], 0u);
        // Calls two and three hand out the two full blocks, hence equal sizes; the short block's
        // own bytes are not among these results.
        EXPECT_EQ(vecBytes[2], vecBytes[1]);
    }
}

} // namespace
