// PCM block processing up to the push: the conversion of every sample format, the channel
// distribution, the output count of each filter kind, de-emphasis, the limiter's lines and
// events, failing jobs, and a filter selection stored during playback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dsp/resampling/filter.h"
#include "tests/support/engine_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/resample_analysis.h"
#include "tests/support/test_engine.h"

namespace {

using Script = clScriptedTransport::clScript;
using Content = clScriptedTransport::Content;

// uSampleSize is the container in bytes and uBits the number of valid bits in it. (44100, 2, 4,
// 24), for example, describes 24-bit values stored in four bytes each.
Script Track(uint32_t uRate, uint32_t uChannels, uint32_t uSampleSize, uint32_t uBits,
             bool bFloat = false)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = uChannels;
    S.uSampleSize = uSampleSize;
    S.uBits = uBits;
    S.bFloat = bFloat;
    return S;
}

// An engine set up for filter lFilter, no dither, from a source of this format.
struct clChain {
    // The order matters: source, filter and dither have to be in place before SetUp(), which
    // builds the chain from them, and the pool that runs the channel jobs starts afterwards.
    clChain(const Script &S, uint32_t uOutRate, int32_t lFilter, uint32_t uOutChannels = 2)
        : Engine(uOutChannels)
    {
        Engine.UseSource(S);
        Engine.lFilter = lFilter;
        Engine.lDither = 0;
        Engine.SetUp(uOutRate);
        Engine.StartPool();
    }
    // ReadBuffer holds these bytes; the block through the chain.
    uint64_t Block(const std::vector<unsigned char> &vecBytes, const Script &S,
                   uint32_t uFeatures = 0)
    {
        // Nothing checks the size here, so the bytes must fit into the ReadBuffer that the set-up
        // allocated.
        std::memcpy(Engine.ReadBuffer.GetPtr(), vecBytes.data(), vecBytes.size());
        // sizeRead counts samples over all channels, neither bytes nor frames. Twelve bytes of
        // packed 24-bit stereo give 12 / 3 = 4 samples, that is two frames.
        Engine.sizeRead = vecBytes.size() / S.uSampleSize;
        // The format passed on is that of S, which may differ from the one the chain was set up
        // for. The test of unknown sample sizes relies on that.
        return Engine.PrepareBlockPCM(S.uChannels, S.uBits, S.bFloat,
                                      static_cast<int32_t>(S.uSampleSize), S.bDSD, uFeatures);
    }
    clEngineHarness Engine;
};

template <typename T> void Put(std::vector<unsigned char> &vec, T Value)
{
    // Appends the value byte for byte as it lies in memory. The type of the argument decides how
    // many bytes that makes, so callers must pass exactly the type the format needs.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &Value, sizeof(T));
    vec.insert(vec.end(), b, b + sizeof(T));
}

void Put24(std::vector<unsigned char> &vec, uint32_t uValue)
{
    // Lowest byte first, with bits above the 24th ignored. 0x800000 becomes 00 00 80, the most
    // negative 24-bit value.
    vec.push_back(uValue & 0xFF);
    vec.push_back((uValue >> 8) & 0xFF);
    vec.push_back((uValue >> 16) & 0xFF);
}

// Each case feeds two stereo frames and compares the channel inputs exactly. Integer scaling
// divides by powers of two, so the expected values have no rounding error.
TEST(PCMBlock, ConversionTable)
{
    struct clCase {
        const char *cpName;
        Script S;
        std::vector<unsigned char> vecBytes; // two stereo frames
        std::vector<double> vecWant;         // left, right of frame 0, then frame 1
        uint32_t uFeatures;
        int32_t lFilter;
    };
    std::vector<clCase> vecCases;
    {
        // Full scale is 32768, which makes the range lopsided: the lowest value gives exactly
        // -1.0, and the highest stays one step below 1.0.
        clCase C{"16-bit", Track(44100, 2, 2, 16), {}, {-1.0, 32767.0 / 32768, 1.0 / 32768, 0.0}, 0,
                 0};
        // The casts keep the list at two bytes per value. Plain int literals would make Put append
        // four.
        for (int16_t v : {int16_t(-32768), int16_t(32767), int16_t(1), int16_t(0)})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // The three bytes have to be sign-extended: 0xFFFFFF means -1 and becomes -2^-23, not a
        // value close to 2.
        clCase C{"packed 24-bit",
                 Track(44100, 2, 3, 24),
                 {},
                 {-1.0, 1.0 - std::ldexp(1.0, -23), std::ldexp(1.0, -23), -std::ldexp(1.0, -23)},
                 0,
                 0};
        for (uint32_t v : {0x800000u, 0x7FFFFFu, 0x000001u, 0xFFFFFFu})
            Put24(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // With filter 0 the feature flag changes nothing. 0x012345 keeps all of its 24 bits and is
        // scaled by 2^-23.
        clCase C{"MQA 24-bit, filter 0",
                 Track(44100, 2, 3, 24),
                 {},
                 {std::ldexp(0x12345, -23), -std::ldexp(1.0, -23), 0.5, -1.0},
                 1,
                 0};
        for (uint32_t v : {0x012345u, 0xFFFFFFu, 0x400000u, 0x800000u})
            Put24(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // The low four bits dropped before the filter.
        clCase C{"MQA 24-bit, filter 6",
                 Track(44100, 2, 3, 24),
                 {},
                 {std::ldexp(0x1234, -19), -std::ldexp(1.0, -19), 0.5, -1.0},
                 1,
                 6};
        // Dropping four bits turns 0x012345 into 0x1234, scaled by 2^-19. 0xFFFFFF is -1 and stays
        // -1 after an arithmetic shift, giving -2^-19: negative values round down, not towards
        // zero.
        for (uint32_t v : {0x012345u, 0xFFFFFFu, 0x400000u, 0x800000u})
            Put24(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // The value sits in the low bits of the container, and the scale follows the valid bits.
        // 32767 is divided by 32768, not by 2^31.
        clCase C{"16 bits in 32",
                 Track(44100, 2, 4, 16),
                 {},
                 {-1.0, 32767.0 / 32768, 1.0 / 32768, 0.0},
                 0,
                 0};
        for (int32_t v : {-32768, 32767, 1, 0})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        clCase C{"24 bits in 32",
                 Track(44100, 2, 4, 24),
                 {},
                 {-1.0, 1.0 - std::ldexp(1.0, -23), std::ldexp(1.0, -23), 0.0},
                 0,
                 0};
        for (int32_t v : {-8388608, 8388607, 1, 0})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // Twenty bits remain here too, so twelve are dropped from the 32. INT32_MAX becomes
        // 0x7FFFF, 0xFFF vanishes to 0, and -1 stays -1 and gives -2^-19.
        clCase C{"MQA 32 bits, filter 6",
                 Track(44100, 2, 4, 32),
                 {},
                 {-1.0, std::ldexp(0x7FFFF, -19), 0.0, -std::ldexp(1.0, -19)},
                 1,
                 6};
        for (int32_t v : {INT32_MIN, INT32_MAX, 0xFFF, -1})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // Sixteen valid bits already lie below the twenty that are kept. The flag and filter 6
        // therefore leave these samples as they are.
        clCase C{"MQA 16 bits in 32, filter 6",
                 Track(44100, 2, 4, 16),
                 {},
                 {-1.0, 32767.0 / 32768, 1.0 / 32768, 0.0},
                 1,
                 6};
        for (int32_t v : {-32768, 32767, 1, 0})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // The 1.5 must come through unclipped, since limiting belongs to a later stage. All four
        // values are exact in a float, so widening them to double changes nothing.
        clCase C{"float", Track(44100, 2, 4, 32, true), {}, {-1.0, 0.25, 1.5, -0.125}, 0, 0};
        for (float v : {-1.0f, 0.25f, 1.5f, -0.125f})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    {
        // 1e-300 would turn into zero in a float, and 0.1 would change its last digits. Either
        // would show a detour through single precision.
        clCase C{"double", Track(44100, 2, 8, 64, true), {}, {-1.0, 0.1, 1e-300, 0.7}, 0, 0};
        for (double v : {-1.0, 0.1, 1e-300, 0.7})
            Put(C.vecBytes, v);
        vecCases.push_back(C);
    }
    for (const clCase &C : vecCases) {
        SCOPED_TRACE(C.cpName);
        // Filter 0 runs at equal rates, the other filter of the table at twice the source rate.
        // Input() holds the converted samples from before the filter, so the same comparison
        // serves both.
        clChain Chain(C.S, C.lFilter == 0 ? 44100 : 88200, C.lFilter);
        EXPECT_GT(Chain.Block(C.vecBytes, C.S, C.uFeatures), 0u);
        EXPECT_EQ(Chain.Engine.sizeFrames, 2u);
        for (uint32_t k = 0; k < 2; k++)
            for (uint32_t c = 0; c < 2; c++)
                EXPECT_EQ(Chain.Engine.Input(c)[k], C.vecWant[k * 2 + c]) << k << " " << c;
    }
}

TEST(PCMBlock, ChannelsBeyondTheSourceAreSilentAndSurplusSourceChannelsDropped)
{
    {
        // First half: a stereo source on eight outputs. Channels 2 to 7 must be exactly zero,
        // which requires dither to be off.
        Script S = Track(44100, 2, 2, 16);
        S.eContent = Content::Ramp;
        clEngineHarness Engine(8);
        Engine.UseSource(S);
        Engine.lDither = 0;
        Engine.SetUp(44100);
        Engine.StartPool();
        for (int b = 0; b < 2; b++) {
            const uint64_t uFrames = Engine.NextBlock();
            ASSERT_EQ(uFrames, 4704u);
            const int32_t *pi = Engine.Interleaved();
            for (uint64_t k = 0; k < uFrames; k++)
                for (uint32_t c = 2; c < 8; c++)
                    ASSERT_EQ(pi[k * 8 + c], 0) << k << " " << c;
            // The ramp has risen: the source's channels carry signal.
            EXPECT_NE(pi[(uFrames - 1) * 8 + 1], 0);
        }
    }
    // Second half: a six-channel source on two outputs. Frames still have to be stepped over six
    // samples at a time, or the ramp values of channels 0 and 1 would not match.
    Script S = Track(44100, 6, 2, 16);
    S.eContent = Content::Ramp;
    clEngineHarness Engine(2);
    Engine.UseSource(S);
    Engine.lDither = 0;
    Engine.SetUp(44100);
    Engine.StartPool();
    ASSERT_EQ(Engine.NextBlock(), 4704u);
    for (uint64_t k = 0; k < 4704; k++) {
        ASSERT_EQ(Engine.Input(0)[k], clScriptedTransport::RampValue(k, 0) / 32768.0) << k;
        ASSERT_EQ(Engine.Input(1)[k], clScriptedTransport::RampValue(k, 1) / 32768.0) << k;
    }
    // Only the two processed channels ran their chain.
    EXPECT_EQ(Engine.Jobs[0].lKind, clChannelJob::KIND_CONVERT);
    // The job's result is the number of frames its channel delivered, one full block here.
    EXPECT_EQ(Engine.Jobs[1].llResult, 4704);
}

TEST(PCMBlock, OutputCountsOfEachFilterKindFitTheCapacities)
{
    clXmlElement Settings("engine");
    struct clCase {
        int32_t lFilter;
        uint32_t uIn, uOut;
        bool bSilentStart; // the first block is full length and starts with silence
    } const kCases[] = {{2, 44100, 88200, false},  {2, 88200, 44100, false},
                        {6, 44100, 192000, false}, {6, 96000, 44100, false},
                        {10, 44100, 48000, false}, {11, 44100, 88200, false},
                        {16, 44100, 88200, true},  {25, 176400, 44100, false}};
    for (const clCase &Case : kCases) {
        SCOPED_TRACE("filter " + std::to_string(Case.lFilter) + " " + std::to_string(Case.uIn) +
                     " -> " + std::to_string(Case.uOut));
        Script S = Track(Case.uIn, 2, 2, 16);
        S.eContent = Content::Sine;
        // Two seconds at each source rate. Four blocks take about 0.43 seconds of that, so the end
        // of the source never shortens a count.
        S.uLength = Case.uIn * 2;
        clEngineHarness Engine(2, 24, &Settings);
        Engine.UseSource(S);
        Engine.lFilter = Case.lFilter;
        Engine.lDither = 0;
        Engine.SetUp(Case.uOut);
        // Read after the set-up, which sizes the buffers for this pair of rates.
        const uint64_t uCapacity = Engine.sizeOutput;
        Engine.StartPool();
        uint64_t uTotal = 0;
        for (int b = 0; b < 4; b++) {
            const uint64_t uFrames = Engine.NextBlock();
            // Filters may give slightly uneven counts from block to block. One frame above the
            // computed capacity is still accepted.
            EXPECT_LE(uFrames, uCapacity + 1) << "block " << b;
            uTotal += uFrames;
            if (b == 0 && Case.bSilentStart) {
                // The primed closed form delivers from the first block: its primed zeros
                // (a quarter of its 16384-sample block, times the factor) come out first,
                // then the signal.
                ASSERT_EQ(uFrames, uCapacity);
                // For 44100 to 88200 this is 4096 * 2 = 8192 frames. The first block has 9408, so
                // the signal must begin within its last 1216.
                const uint64_t uLead = uint64_t(16384 / 4) * (Case.uOut / Case.uIn);
                uint64_t uFirst = 0;
                // Samples are left-aligned in 32 bits, which puts the threshold of 2^8 at 2^-23 of
                // full scale. uFirst counts interleaved samples, hence the factor two in the
                // comparisons that follow.
                while (uFirst < uFrames * 2 && std::abs(Engine.Interleaved()[uFirst]) < (1 << 8))
                    uFirst++;
                EXPECT_GE(uFirst, 2 * uLead);
                EXPECT_LT(uFirst, uFrames * 2) << "the first block carries the signal's start";
            }
        }
        // Four blocks make four blocks' worth at the output rate, give or take the filter's
        // start.
        const double dExpected = 4.0 * (Case.uIn / 75 * 8) * Case.uOut / Case.uIn;
        // Example: 96000 to 44100 reads 4 * 10240 frames and should give 18816. The tolerance is
        // then about 190 frames, one per cent plus two.
        EXPECT_NEAR(double(uTotal), dExpected, dExpected * 0.01 + 2);
    }
}

TEST(PCMBlock, SincOneMillionTapsStartsWithSilence)
{
    Script S = Track(44100, 1, 2, 16);
    S.eContent = Content::Sine;
    S.dAmplitude = 0.9;
    S.uLength = 44100 * 4;
    clEngineHarness Engine(1);
    Engine.UseSource(S);
    Engine.lFilter = 25;
    Engine.lDither = 0;
    Engine.SetUp(88200);
    Engine.StartPool();
    // The prototype's centre lies L / 2 output samples in: its first blocks are silence.
    const uint64_t uSilent = (1u << 20) / 2;
    uint64_t uDone = 0;
    // Only the first half of the stretch before the centre is examined, as the tails of the filter
    // grow towards it. With 262144 frames as the limit, 27 blocks of 9408 are checked.
    while (uDone + 9408 <= uSilent / 2) {
        ASSERT_EQ(Engine.NextBlock(), 9408u);
        for (uint64_t k = 0; k < 9408; k++)
            ASSERT_LT(std::abs(Engine.Interleaved()[k]), 1 << 8) << uDone + k;
        uDone += 9408;
    }
}

TEST(PCMBlock, AFilterAboveTwentyFiveDropsTheBlockSilently)
{
    // Started before the chain is built, so a line written by the set-up would be counted as well.
    LogCapture Log;
    clChain Chain(Track(44100, 2, 2, 16), 88200, 26);
    Chain.Engine.Source.vecScripts[0].eContent = Content::Ramp;
    EXPECT_EQ(Chain.Engine.NextBlock(), 0u);
    EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::"), 0u);
}

// The level of the de-emphasis curve (50/15 us) at f, relative to DC, in dB.
double DeemphasisDb(double dFrequency)
{
    // At 10 kHz the two products are 0.942 and 3.142, giving 1.888 / 10.870 or about -7.60 dB. At
    // 1 kHz the result is about -0.37 dB.
    const double w = 2.0 * M_PI * dFrequency;
    return 10.0 * std::log10((1.0 + std::pow(w * 15e-6, 2)) / (1.0 + std::pow(w * 50e-6, 2)));
}

// The level of a tone through the chain after a few blocks, in dB of full scale.
double ToneLevelDb(clEngineHarness &Engine, double dFrequency)
{
    std::vector<double> vecLeft;
    for (int b = 0; b < 4; b++) {
        const uint64_t uFrames = Engine.NextBlock();
        // The first two blocks are left out because they hold the start of the filters and, after
        // a track change, remains of the previous tone. Each call therefore moves the source on by
        // four blocks but measures two.
        if (b < 2) continue;
        for (uint64_t k = 0; k < uFrames; k++)
            vecLeft.push_back(std::ldexp(double(Engine.Interleaved()[k * 2]), -31));
    }
    return 20.0 * std::log10(resample_analysis::ToneAmplitude(vecLeft.data(), vecLeft.size(), 44100,
                                                              dFrequency));
}

TEST(PCMBlock, PreEmphasisTracksAreDeemphasised)
{
    // Track 1 without, tracks 2 and 3 with pre-emphasis (a CD's table of contents).
    std::vector<Script> vecTracks(3, Track(44100, 2, 2, 16));
    for (Script &S : vecTracks) {
        S.eContent = Content::Sine;
        S.dAmplitude = 0.5;
        S.uLength = 44100 * 2;
    }
    // Tracks are numbered from 1, the vector from 0: SetTrack(2) selects vecTracks[1].
    vecTracks[0].dFrequency = 10000.0;
    vecTracks[1].dFrequency = 1000.0;
    vecTracks[1].bPreEmphasis = true;
    vecTracks[2].dFrequency = 10000.0;
    vecTracks[2].bPreEmphasis = true;
    clEngineHarness Engine(2);
    Engine.UseTracks(vecTracks);
    Engine.lDither = 0;
    Engine.SetUp(44100);
    Engine.StartPool();
    const double dFull = 20.0 * std::log10(0.5);
    EXPECT_NEAR(ToneLevelDb(Engine, 10000.0), dFull, 0.01) << "track 1 plays unchanged";
    // At a track with pre-emphasis the engine thread switches the FIRs on and clears them.
    ASSERT_TRUE(Engine.Source.SetTrack(2));
    // The test calls the blocks directly, without the engine thread, and so has to do that
    // thread's part at the track change itself.
    Engine.bPreEmphasis = 1;
    for (uint32_t c = 0; c < 2; c++)
        Engine.ChannelOp[c]->FIRReset();
    const double d1k = ToneLevelDb(Engine, 1000.0);
    // This track has pre-emphasis as well, so the flag stays set. The FIRs are not cleared this
    // time; the blocks skipped in ToneLevelDb flush the old tone out of them.
    ASSERT_TRUE(Engine.Source.SetTrack(3));
    const double d10k = ToneLevelDb(Engine, 10000.0);
    // Taking the difference of two tones cancels any gain common to both. The curve predicts -7.60
    // + 0.37 = -7.23 dB.
    EXPECT_NEAR(d10k - d1k, DeemphasisDb(10000.0) - DeemphasisDb(1000.0), 0.2);
    EXPECT_LT(d10k - d1k, -7.0);
}

TEST(PCMBlock, ALimiterWorkingInEveryBlockLogsEveryChannelAndBlock)
{
    for (bool bInvert : {false, true}) {
        SCOPED_TRACE(bInvert ? "inverted" : "plain");
        // A float source whose level grows from block to block beyond full scale.
        const Script S = Track(44100, 2, 4, 32, true);
        clChain Chain(S, 44100, 0);
        Chain.Engine.SetVolume(0.0, bInvert, true);
        // Builds one block of 4704 stereo frames. The phase offset c gives the channels different
        // samples, but both come close to the full amplitude within the block.
        const auto Block = [&](double dAmplitude) {
            std::vector<unsigned char> vecBytes;
            for (int k = 0; k < 4704; k++)
                for (int c = 0; c < 2; c++)
                    Put(vecBytes, float(dAmplitude * std::sin(0.1 * k + c)));
            return Chain.Block(vecBytes, S);
        };
        // A block below full scale goes first, ahead of the capture and the event count, so the
        // figures below concern the loud blocks only.
        ASSERT_GT(Block(0.5), 0u);
        LogCapture Log;
        const int32_t lBefore = Chain.Engine.lEvents.load();
        // The amplitudes are 1.5, 2.5 and 3.5. Bringing them back to full scale takes about -3.5,
        // -8.0 and -10.9 dB, which explains the bounds used below.
        for (int b = 0; b < 3; b++)
            ASSERT_GT(Block(1.5 + b), 0u);
        // Three blocks times two channels, one event for each line.
        EXPECT_EQ(Chain.Engine.lEvents.load() - lBefore, 6);
        EXPECT_EQ(Log.CountPrefix("Limiting for channel 0 gain "), 3u);
        EXPECT_EQ(Log.CountPrefix("Limiting for channel 1 gain "), 3u);
        for (const LogCapture::Line &L : Log.Lines()) {
            if (L.strText.rfind("Limiting", 0) != 0) continue;
            EXPECT_EQ(L.cMark, ' ');
            // The gain that keeps the block at full scale, in dB of its magnitude.
            const double dGain = std::stod(L.strText.substr(L.strText.find("gain ") + 5));
            EXPECT_LT(dGain, -3.0) << L.strText;
            EXPECT_GT(dGain, -12.1) << L.strText;
            EXPECT_EQ(L.strText.substr(L.strText.size() - 3), " dB");
        }
    }
}

TEST(PCMBlock, AFailingChannelChainLogsAndTheOthersGoOn)
{
    Script S = Track(44100, 2, 2, 16);
    S.eContent = Content::Ramp;
    clEngineHarness Engine(2);
    Engine.UseSource(S);
    Engine.lDither = 0;
    Engine.SetUp(44100);
    Engine.StartPool();
    // One good block first, so that the failure arises in the middle of playback and not at the
    // start.
    Engine.NextBlock();
    AlignedBlockFor<double>(Engine.OutputBuffer[1], 16, 64); // channel 1's chain refuses
    LogCapture Log;
    ASSERT_EQ(Engine.NextBlock(), 4704u);
    // One line for the failing channel, and the block is still delivered at its full length.
    EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::InnerLoopPCM(): "), 1u);
    for (const LogCapture::Line &L : Log.Lines())
        EXPECT_EQ(L.cMark, '!') << L.strText;
    bool bLeft = false;
    for (uint64_t k = 0; k < 4704; k++) {
        ASSERT_EQ(Engine.Interleaved()[k * 2 + 1], 0) << k;
        // The ramp may pass through zero, so a single non-zero sample in the block is enough to
        // show that channel 0 still plays.
        bLeft = bLeft || Engine.Interleaved()[k * 2] != 0;
    }
    EXPECT_TRUE(bLeft) << "channel 0 plays on";
    // Channel 0's failure drops the block.
    AlignedBlockFor<double>(Engine.OutputBuffer[0], 16, 64);
    // The channels are not equal here: a failure of channel 0 gives no block at all, whereas a
    // failure of channel 1 only silences that channel.
    EXPECT_EQ(Engine.NextBlock(), 0u);
}

// A convolution filter that refuses every block.
class clRefusingFilter : public clFilter {
public:
    // The exception is thrown inside a job of the thread pool. Its text must turn up in the log
    // behind the pool function's name instead of ending the program.
    void Put(const double *, int32_t) override { throw std::runtime_error("scripted refusal"); }
};

TEST(PCMBlock, AFailingChannelFilterEndsItsBatch)
{
    Script S = Track(44100, 2, 2, 16);
    S.eContent = Content::Ramp;
    clEngineHarness Engine(2);
    Engine.UseSource(S);
    Engine.lDither = 0;
    // After the set-up: its convolution set-up clears the filters and flags.
    Engine.SetUp(44100);
    // The filter runs only with the convolution ready and active and an impulse marked as loaded
    // for its channel, so all three are set by hand.
    Engine.bConvolutionReady = 1;
    Engine.bConvolutionActive = 1;
    Engine.bImpulseLoaded[1] = 1;
    Engine.ConvFilter[1] = new clRefusingFilter;
    Engine.StartPool();
    // This block is refused too. Its line falls before the capture starts, so the check below
    // concerns the following block.
    Engine.NextBlock();
    LogCapture Log;
    ASSERT_EQ(Engine.NextBlock(), 4704u) << "channel 1 gives silence";
    EXPECT_TRUE(Log.Has('!', "clAurivaleEngine::ThreadPoolExecute(): scripted refusal"));
    for (uint64_t k = 0; k < 4704; k++)
        ASSERT_EQ(Engine.Interleaved()[k * 2 + 1], 0) << k;
    // On channel 0 the block is dropped.
    Engine.bImpulseLoaded[0] = 1;
    // Both channels refuse now, and channel 0 decides: the block is dropped instead of being
    // played as silence.
    Engine.ConvFilter[0] = new clRefusingFilter;
    EXPECT_EQ(Engine.NextBlock(), 0u);
}

TEST(PCMBlock, UnknownSampleSizesDropTheBlockWithOneLinePerTrack)
{
    // The chain itself is set up for ordinary 16-bit stereo. The odd format arrives only with the
    // block, past the checks of the set-up.
    clChain Chain(Track(44100, 2, 2, 16), 44100, 0);
    LogCapture Log;
    // Sixty bytes at five bytes per sample make twelve samples, or six whole stereo frames.
    // Nothing but the sample size is odd about them.
    std::vector<unsigned char> vecBytes(60, 1);
    Script Odd = Track(44100, 2, 5, 40);
    EXPECT_EQ(Chain.Block(vecBytes, Odd), 0u);
    EXPECT_EQ(Chain.Block(vecBytes, Odd), 0u);
    EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::ProcessPCM(): "), 1u);
    // Acts as the start of another track. The message is held back per track serial, so the same
    // format is reported once more.
    Chain.Engine.uTrackSerial++;
    EXPECT_EQ(Chain.Block(vecBytes, Odd), 0u);
    EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::ProcessPCM(): "), 2u);
    EXPECT_TRUE(Log.Has('!', "clAurivaleEngine::ProcessPCM(): unsupported sample size 5"));
}

// The left-aligned output of a chain over n blocks.
std::vector<int32_t> RunChain(int32_t lFilter, int iBlocks, bool bStoreSelections)
{
    Script S = Track(44100, 2, 2, 16);
    S.eContent = Content::Sine;
    S.uLength = 44100 * 4;
    clEngineHarness Engine(2);
    Engine.UseSource(S);
    Engine.lFilter = lFilter;
    Engine.SetUp(88200);
    Engine.StartPool();
    std::vector<int32_t> vecOut;
    for (int b = 0; b < iBlocks; b++) {
        // Thirty blocks store every number from 0 to 26 at least once. That includes 26, which
        // would drop its block if the engine took it up before the next set-up.
        if (bStoreSelections) Engine.lFilter = b % 27; // as a SetFilter during playback
        const uint64_t uFrames = Engine.NextBlock();
        vecOut.insert(vecOut.end(), Engine.Interleaved(), Engine.Interleaved() + uFrames * 2);
    }
    return vecOut;
}

TEST(PCMBlock, AFilterStoredDuringPlaybackWaitsForTheNextSetUp)
{
    const std::vector<int32_t> vecPlain = RunChain(6, 30, false);
    // Two empty vectors would compare equal, so an engine that delivered nothing must fail here
    // first.
    ASSERT_FALSE(vecPlain.empty());
    // Compared as a bool on purpose: EXPECT_EQ would print vectors of more than half a million
    // samples on a mismatch. Dither keeps its default in both runs, so equality also needs it to
    // repeat exactly.
    EXPECT_TRUE(RunChain(6, 30, true) == vecPlain);
}

TEST(PCMBlockThreads, VolumeDuringPlaybackIsSerialisedWithTheBlocks)
{
    // The engine thread converts its blocks holding the engine mutex (it lets go of it for
    // the push only); the window sets the volume meanwhile.
    Script S = Track(44100, 2, 2, 16);
    S.eContent = Content::Sine;
    // Forty blocks use about 4.3 seconds, so the source can't run out while the volume is
    // changing.
    S.uLength = 44100 * 60;
    clEngineHarness Engine(2);
    Engine.UseSource(S);
    Engine.SetUp(44100);
    Engine.StartPool();
    std::atomic<bool> bRun{true};
    std::thread Blocks([&] {
        for (int b = 0; b < 40; b++) {
            // The lock lasts for a single pass of the loop. Between two blocks the mutex is free,
            // which gives the other thread its chance.
            clSafeMutex Lock(Engine.Mutex);
            Engine.NextBlock();
        }
        bRun = false;
    });
    int iCalls = 0;
    // Goes on for as long as blocks are converted, but for ten calls at least, in case the other
    // thread finishes first. The volume steps through 0 to -39 while the inversion changes with
    // every call.
    while (bRun.load() || iCalls < 10) {
        Engine.SetVolume(-double(iCalls % 40), (iCalls & 1) != 0, true);
        iCalls++;
    }
    // The thread uses Engine and bRun by reference, so it must have ended before they go out of
    // scope.
    Blocks.join();
    EXPECT_GE(iCalls, 10);
}

} // namespace

namespace {

// The engine with its thread, on a test sink, processing the blocks as the player does.
class clPlayingEngine : public clTestEngine {
public:
    explicit clPlayingEngine(clXmlElement *pSettings) : clTestEngine(pSettings)
    {
        bRecordBlocks = false;
    }
    // The thread calls the ProcessBlock override below, so it is stopped while this part of the
    // object still exists. An exception leaving a destructor would end the program, hence the
    // empty handler.
    ~clPlayingEngine() override
    {
        try {
            Stop();
        } catch (...) {
        }
    }
    void ProcessBlock(const clBlockFormat &Format) override
    {
        // Names the engine's own class to skip the version in clTestEngine, so the blocks really
        // pass through the chain to the sink.
        clAurivaleEngine::ProcessBlock(Format);
    }
};

TEST(PCMBlockThreads, VolumeWhilePlaying)
{
    clXmlElement Settings("engine");
    clPlayingEngine Engine(&Settings);
    // Initialize's steps that matter here, without the DSD converters' design (an OpenMP
    // loop, which ThreadSanitizer cannot follow): a sink as the output.
    Engine.pSink = new clTestSink;
    // The engine plays through AEngine while the test keeps watching through pSink. Both point to
    // the same sink.
    Engine.AEngine = Engine.pSink;
    Engine.pSink->Initialize(clString(""), 2, 0);
    Engine.bInitialized = 1;
    clScriptedTransport Source;
    Script S = Track(44100, 2, 2, 16);
    S.eContent = Content::Sine;
    S.uLength = 44100 * 3;
    Source.vecScripts = {S};
    ASSERT_TRUE(Source.Open(""));
    Engine.SelectScripted(Source);
    Engine.Play(-1, false);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int iCalls = 0;
    // Ten pushes are well within the 28 or so blocks of a three-second source. The deadline ends
    // the loop should the engine get stuck, and the check after it then fails.
    while (Engine.pSink->PushCount() < 10 && std::chrono::steady_clock::now() < tEnd) {
        Engine.SetVolume(-double(iCalls % 40), (iCalls & 1) != 0, true);
        iCalls++;
    }
    EXPECT_GE(Engine.pSink->PushCount(), 10u);
    // Source is declared after Engine and is therefore destroyed first. Playback has to end here,
    // as the engine's destructor would stop it too late.
    Engine.Stop();
    EXPECT_GT(iCalls, 0);
}

} // namespace

namespace {

TEST(PCMPlaying, ASecondTrackWithPreEmphasisIsDeemphasisedFromItsFirstBlock)
{
    clXmlElement Settings("engine");
    clPlayingEngine Engine(&Settings);
    Engine.pSink = new clTestSink;
    Engine.AEngine = Engine.pSink;
    Engine.pSink->Initialize(clString(""), 2, 0);
    Engine.bInitialized = 1;
    Engine.bVolumeControl = 0; // the plain limiter: unity gain from the first sample
    // A scripted CD: two 1 s tracks of a 10 kHz tone, the second with pre-emphasis.
    std::vector<Script> vecTracks(2, Track(44100, 2, 2, 16));
    for (Script &S : vecTracks) {
        S.eContent = Content::Sine;
        S.dFrequency = 10000.0;
        S.dAmplitude = 0.5;
        S.uLength = 44100;
    }
    // Both tracks carry the same tone at the same level, so any difference between them comes from
    // the de-emphasis.
    vecTracks[1].bPreEmphasis = true;
    clScriptedTransport Source;
    Source.vecScripts = vecTracks;
    ASSERT_TRUE(Source.Open(""));
    Engine.SelectScripted(Source, TRANSPORT_CD);
    Engine.Play(-1, false);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until playback has ended by itself, so that both tracks have been pushed completely
    // before the samples are read.
    while (!Engine.CheckStop() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<int32_t> vecPushed = Engine.pSink->PushedPCM();
    // Two tracks of 44100 stereo frames make 176400 interleaved samples.
    ASSERT_GE(vecPushed.size(), size_t(2 * 88200));
    std::vector<double> vecLeft(vecPushed.size() / 2);
    for (size_t k = 0; k < vecLeft.size(); k++)
        vecLeft[k] = std::ldexp(double(vecPushed[2 * k]), -31);
    // Both tracks' first blocks, past the limiter's look-ahead and the FIR's 257 taps.
    const size_t sizeSkip = 63 + 257;
    // 4704 - 320 = 4384 frames remain. They lie within the first block of a track, so a
    // de-emphasis that started one block late would show up.
    const size_t sizeCount = 4704 - sizeSkip;
    const double dFirst = 20.0 * std::log10(resample_analysis::ToneAmplitude(
                                     vecLeft.data() + sizeSkip, sizeCount, 44100, 10000.0));
    // The second track begins at frame 44100 of the pushed stream, which holds only if the first
    // comes out complete with nothing inserted between the two.
    const double dSecond =
        20.0 * std::log10(resample_analysis::ToneAmplitude(vecLeft.data() + 44100 + sizeSkip,
                                                           sizeCount, 44100, 10000.0));
    EXPECT_NEAR(dFirst, 20.0 * std::log10(0.5), 0.05) << "the first track plays unchanged";
    // The curve gives about -7.60 dB at 10 kHz. The tolerance is wider than in the block test
    // because one short block is measured here.
    EXPECT_NEAR(dSecond - dFirst, DeemphasisDb(10000.0), 0.3);
}

} // namespace
