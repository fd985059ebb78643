// The chain set-up: rates and capacities, every FilterType with its arguments read back
// from the objects, the shared designs of several channels, the fallbacks and texts of the
// SDM and dither vocabularies, the GPU offload bit and the per-channel buffer sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/modulation/deltasigma.h"
#include "dsp/resampling/filter.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/engine_harness.h"
#include "tests/support/error_text.h"
#include "tests/support/gpu_stages.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using Script = clScriptedTransport::clScript;

// Only a two-byte sample gives 16 bits; every other uSampleSize is described as 24-bit, so a test
// that wants another depth must set uBits itself after the call.
Script PCMTrack(uint32_t uRate, uint32_t uChannels = 2, uint32_t uSampleSize = 2)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = uChannels;
    S.uSampleSize = uSampleSize;
    S.uBits = uSampleSize == 2 ? 16 : 24;
    return S;
}

// One byte carries eight one-bit samples of one channel, so uRate counts bits per second and
// channel. uFrameSize for 2822400 in stereo is 2822400 / 8 = 352800 bytes per second, / 75 = 4704,
// x 2 channels = 9408. The divisions are integer ones and come first, so a rate that is no
// multiple of 600 would lose its remainder.
Script DSDTrack(uint32_t uRate, uint32_t uChannels = 2)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = uChannels;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    S.uFrameSize = uRate / 8 / 75 * uChannels; // 1/75 s of bytes
    return S;
}

// The doubles a buffer holds.
uint64_t Doubles(const clAlignedAlloc &Block)
{
    // GetSize() is in bytes, so a block of 37632 bytes holds 4704 doubles; an empty block gives 0.
    return static_cast<uint64_t>(Block.GetSize()) / sizeof(double);
}

TEST(ChainSetUp, RatesAndCapacities)
{
    // iDirection is the sign of the rate change. iFactor is the whole-number ratio in that
    // direction, and 0 marks a ratio that has none: 192000 / 44100 is about 4.354.
    struct clCase {
        uint32_t uIn, uOut;
        int32_t iDirection, iFactor;
    } const kCases[] = {
        {44100, 44100, 0, 1}, {44100, 192000, 1, 0}, {44100, 176400, 1, 4}, {88200, 44100, -1, 2}};
    // One engine runs through all the cases, so each set-up must also overwrite the rates, ratio
    // and capacities the case before it left behind.
    clEngineHarness Engine;
    for (const clCase &Case : kCases) {
        SCOPED_TRACE(std::to_string(Case.uIn) + " -> " + std::to_string(Case.uOut));
        LogCapture Log;
        Engine.UseSource(PCMTrack(Case.uIn));
        Engine.lFilter = 0;
        Engine.SetUp(Case.uOut);
        EXPECT_EQ(Engine.uInRate, Case.uIn);
        EXPECT_EQ(Engine.uOutRate, Case.uOut);
        EXPECT_DOUBLE_EQ(Engine.dRatio, double(Case.uOut) / Case.uIn);
        EXPECT_EQ(Engine.iDirection, Case.iDirection);
        EXPECT_EQ(Engine.iFactor, Case.iFactor);
        // One channel's values of one block: 1/75 s x 8.
        const uint64_t sizeIn = Case.uIn / 75 * 8;
        EXPECT_EQ(Engine.sizeFrames, sizeIn);
        uint64_t sizeOut = sizeIn;
        // At 44100 one block is 44100 / 75 x 8 = 4704 values; a factor of 4 makes that 18816. In
        // the other direction 88200 gives 9408 values, halved to 4704. Equal rates match none of
        // the three conditions and keep sizeIn.
        if (Case.iDirection > 0 && Case.iFactor > 0) sizeOut = sizeIn * Case.iFactor;
        if (Case.iDirection < 0) sizeOut = sizeIn / Case.iFactor;
        // Without a whole factor the capacity is rounded up, so that a fractional last sample
        // still has room. In exact arithmetic 4704 x 192000 / 44100 is 20480. The engine's own
        // dRatio goes into the product, after it has been compared with the quotient above.
        if (Case.iFactor == 0) sizeOut = uint64_t(std::ceil(double(sizeIn) * Engine.dRatio));
        EXPECT_EQ(Engine.sizeOutput, sizeOut);
        char cRatio[64];
        // %g prints six significant digits without trailing zeros, so the expected numbers are 1,
        // 4.35374, 4 and 0.5.
        std::snprintf(cRatio, sizeof(cRatio), "Playback engine ratio: %g",
                      double(Case.uOut) / Case.uIn);
        EXPECT_TRUE(Log.Has(' ', cRatio));
    }
    // SDM: the output is channel 0's modulator output for the block.
    Engine.UseSource(PCMTrack(44100));
    Engine.SetUp(2822400, true);
    EXPECT_EQ(Engine.iDirection, 1);
    // 2822400 / 44100 = 64, so the one-bit output counts as upsampling by a whole factor.
    EXPECT_EQ(Engine.iFactor, 64);
    EXPECT_EQ(Engine.sizeOutput,
              uint64_t(Engine.DeltaSigma[0].GetOutputSize(int32_t(Engine.sizeFrames))));
    // The comparison above would also hold if both sides were zero; this rules that out.
    EXPECT_GT(Engine.sizeOutput, 0u);
}

// A design made outside the engine with the same arguments.
std::unique_ptr<clPolyphaseDesign> ReferenceDesign(int32_t lKind, int32_t lIn, int32_t lOut)
{
    // The case groups mirror how filter numbers map to design classes and arguments. Numbers in
    // one group share a class and differ in a flag or an index, so a new polyphase filter needs
    // its own case here as well as a place in kKinds.
    switch (lKind) {
    case 6:
    case 7:
    case 8:
    case 9: {
        auto D = std::make_unique<clPolyphaseDesign>();
        // The two flags span the group: the third argument is true for the short filters 8 and 9,
        // the fourth for the minimum phase filters 7 and 9. Filter 6 has neither and 9 has both.
        D->Initialize(lIn, lOut, lKind == 8 || lKind == 9, lKind == 7 || lKind == 9);
        return D;
    }
    case 13:
    case 20: {
        auto D = std::make_unique<clPolyphaseLanczos>();
        D->Initialize(lIn, lOut, uint16_t(23), lKind == 20);
        return D;
    }
    case 14: {
        auto D = std::make_unique<clPolyphaseHalfband>();
        D->Initialize(lIn, lOut, 7.0);
        return D;
    }
    case 15:
    case 24: {
        auto D = std::make_unique<clPolyphaseExt>();
        D->Initialize(lIn, lOut, lKind == 15 ? 0u : 1u);
        return D;
    }
    case 18:
    case 19: {
        auto D = std::make_unique<clPolyphaseMQA>();
        D->Initialize(lIn, lOut, lKind == 19);
        return D;
    }
    // Meant for filters 21 and 22, of which 22 sets the flag. Any number not listed above also
    // ends here, so callers must pass polyphase kinds only.
    default: {
        auto D = std::make_unique<clPolyphaseXtr>();
        D->Initialize(lIn, lOut, lKind == 22);
        return D;
    }
    }
}

// The index is the filter number, so the order must not change. Filter 5 logs its FFT size as part
// of the text, and the test that covers it spells that text out instead of looking it up here.
const char *const kTexts[] = {"",
                              "Filter: IIR",
                              "Filter: FIR",
                              "Filter: AsymFIR",
                              "Filter: MinPhaseFIR",
                              "",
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

TEST(ChainSetUp, EveryPolyphaseKindGetsItsDesignOnceAndSharesIt)
{
    // These are exactly the numbers ReferenceDesign() can build. The remaining filters run on
    // other stage classes and have tests of their own below.
    const int32_t kKinds[] = {6, 7, 8, 9, 13, 14, 15, 18, 19, 20, 21, 22, 24};
    clEngineHarness Engine(8);
    Engine.UseSource(PCMTrack(44100, 8));
    for (int32_t lKind : kKinds) {
        SCOPED_TRACE("filter " + std::to_string(lKind));
        LogCapture Log;
        Engine.lFilter = lKind;
        // The counter is cleared before each set-up, so the 1 expected below means one design for
        // all eight channels and not one per channel.
        Engine.iDesigns = 0;
        Engine.SetUp(88200);
        EXPECT_TRUE(Log.Has(' ', kTexts[lKind]));
        EXPECT_EQ(Engine.iDesigns.load(), 1);
        EXPECT_EQ(Engine.lFilterBuilt, lKind);
        const auto Reference = ReferenceDesign(lKind, 44100, 88200);
        EXPECT_EQ(Engine.sizeDelay, uint64_t(Reference->GetTaps()));
        // Channel 7 is the last of the eight. This has to be an ASSERT because the loop below
        // dereferences the pointers; channel 8 must stay empty.
        ASSERT_NE(Engine.Polyphase[7], nullptr);
        EXPECT_EQ(Engine.Polyphase[8], nullptr);
        // Channel 0's table is the reference design's coefficients, and every channel runs
        // it from a cleared history: the same input gives the same output on all eight.
        clPolyphase Expected;
        Expected.Initialize(*Reference);
        // Doubling the rate turns 300 inputs into about 600 outputs, so 700 leaves headroom. Only
        // the first lWant values are compared, since the rest of the buffers is not output.
        std::vector<double> vecIn(300), vecWant(700), vecGot(700);
        for (size_t i = 0; i < vecIn.size(); i++)
            vecIn[i] = std::sin(0.05 * double(i)) * 0.5;
        const int32_t lWant = Expected.Process(vecWant.data(), 700, vecIn.data(), 300);
        for (int c = 0; c < 8; c++) {
            EXPECT_EQ(Engine.Polyphase[c]->GetLength(), Reference->GetTaps());
            // Each call moves on the history of the object it runs on. If two channels shared one
            // object, or a channel started with old samples in it, its output would differ from
            // the reference, which is compared bit for bit.
            ASSERT_EQ(Engine.Polyphase[c]->Process(vecGot.data(), 700, vecIn.data(), 300), lWant);
            EXPECT_TRUE(std::equal(vecWant.begin(), vecWant.begin() + lWant, vecGot.begin()))
                << "channel " << c;
        }
    }
    // A second set-up designs once more and replaces the objects.
    Engine.SetUp(88200);
    // The last round of the loop left the counter at 1, so 2 means that the repeated set-up made
    // one design, not eight, and did not reuse the earlier one.
    EXPECT_EQ(Engine.iDesigns.load(), 2);
}

TEST(ChainSetUp, RecursiveKindsTakeTheirStageKindsAndLengths)
{
    clXmlElement Settings("engine");
    // Of the kinds tested here only filter 5 takes its length from this attribute; the table below
    // expects filters 1 to 4 to stay at 256 although 512 is set.
    Settings.SetAttribute("fft_size", "512");
    // The last three fields are the arguments the engine must hand to the cascade. Filters 3 and 4
    // use the same stage kind 3 and differ only in the asymmetry, 0.8 against 0.0, so mixing them
    // up shows in the samples and not in the kind.
    struct clCase {
        int32_t lKind;
        uint32_t uIn, uOut;
        int32_t lStageKind, lLength;
        double dAsymmetry;
    } const kCases[] = {{1, 44100, 88200, 2, 256, 0.0},  {2, 44100, 176400, 1, 256, 0.0},
                        {3, 44100, 88200, 3, 256, 0.8},  {4, 44100, 88200, 3, 256, 0.0},
                        {5, 44100, 88200, 0, 512, 0.0},  {2, 88200, 44100, 1, 256, 0.0},
                        {4, 176400, 44100, 3, 256, 0.0}, {5, 176400, 44100, 0, 512, 0.0}};
    clEngineHarness Engine(2, 24, &Settings);
    for (const clCase &Case : kCases) {
        SCOPED_TRACE("filter " + std::to_string(Case.lKind) + " " + std::to_string(Case.uOut));
        LogCapture Log;
        Engine.UseSource(PCMTrack(Case.uIn));
        Engine.lFilter = Case.lKind;
        Engine.SetUp(Case.uOut);
        EXPECT_TRUE(Log.Has(' ', Case.lKind == 5 ? "Filter: FFT (512)" : kTexts[Case.lKind]));
        const bool bUp = Case.uOut > Case.uIn;
        const int32_t lFactor = bUp ? Case.uOut / Case.uIn : Case.uIn / Case.uOut;
        // The buffers are sized for the largest factor in the table, 4. A decimating case fills
        // far less of them: 2048 / 4 = 512 values.
        std::vector<double> vecIn(2048), vecWant(2048 * 4), vecGot(2048 * 4);
        for (size_t i = 0; i < vecIn.size(); i++)
            vecIn[i] = std::sin(0.01 * double(i)) * 0.5;
        const int32_t lOut = bUp ? 2048 * lFactor : 2048 / lFactor;
        // The reference is built anew for each channel. Put() and Get() change a cascade's state,
        // so one reference reused for channel 1 would no longer start where the engine's second
        // cascade does.
        for (int c = 0; c < 2; c++) {
            bool bWant, bGot;
            if (bUp) {
                clRecInterpolator Reference;
                ASSERT_TRUE(Reference.Initialize(lFactor, Case.lLength, nullptr, 0.0,
                                                 Case.lStageKind, Case.dAsymmetry));
                // The set-up primes the cascade: every block delivers its share.
                Reference.Prime();
                EXPECT_EQ(Engine.sizeDelay, uint64_t(Reference.GetDelay()));
                Reference.Put(vecIn.data(), 2048);
                bWant = Reference.Get(vecWant.data(), lOut);
                EXPECT_TRUE(bWant);
                Engine.RecInterpolator[c].Put(vecIn.data(), 2048);
                bGot = Engine.RecInterpolator[c].Get(vecGot.data(), lOut);
            } else {
                clRecDecimator Reference;
                ASSERT_TRUE(Reference.Initialize(lFactor, Case.lLength, nullptr, 0.0,
                                                 Case.lStageKind, Case.dAsymmetry));
                // The reference needs the same priming as the engine's stage, otherwise the two
                // would hold different amounts of input and their outputs would be shifted against
                // each other.
                Reference.Prime();
                // The decimator's delay is in output samples, the engine's in source samples.
                EXPECT_EQ(Engine.sizeDelay, uint64_t(Reference.GetDelay()) * uint64_t(lFactor));
                Reference.Put(vecIn.data(), 2048);
                bWant = Reference.Get(vecWant.data(), lOut);
                EXPECT_TRUE(bWant);
                Engine.RecDecimator[c].Put(vecIn.data(), 2048);
                bGot = Engine.RecDecimator[c].Get(vecGot.data(), lOut);
            }
            // Both sides must agree on whether the block was delivered before the samples are
            // worth comparing; after a refusal vecGot would not hold this block's output.
            ASSERT_EQ(bGot, bWant);
            if (bWant) {
                EXPECT_TRUE(std::equal(vecWant.begin(), vecWant.begin() + lOut, vecGot.begin()));
            }
        }
    }
}

TEST(ChainSetUp, PrimedRateStagesDeliverEveryEngineSizedBlock)
{
    // Once a stage has delivered output, every later block of the same size delivers its
    // share: a refused block would come out as a block of silence in the middle of the tone.
    clXmlElement Settings("engine");
    Settings.SetAttribute("fft_size", "512");
    struct clCase {
        int32_t lKind;
        uint32_t uIn, uOut;
        // The tone first has to travel through the stage's delay. Filter 25 has by far the longest
        // one, hence its 100 and 70 blocks; with too few blocks bStarted would stay false and the
        // test would stop at its ASSERT.
        int iBlocks;
    } const kCases[] = {
        {1, 44100, 176400, 12},  {2, 44100, 176400, 12},   {3, 44100, 176400, 12},
        {4, 44100, 176400, 12},  {5, 44100, 176400, 12},   {1, 176400, 44100, 12},
        {2, 176400, 44100, 12},  {3, 176400, 44100, 12},   {4, 176400, 44100, 12},
        {5, 176400, 44100, 12},  {16, 44100, 88200, 12},   {17, 44100, 88200, 12},
        {23, 44100, 705600, 12}, {25, 176400, 44100, 100}, {25, 176400, 352800, 70}};
    for (const clCase &Case : kCases) {
        SCOPED_TRACE("filter " + std::to_string(Case.lKind) + " " + std::to_string(Case.uIn) +
                     " -> " + std::to_string(Case.uOut));
        Script S = PCMTrack(Case.uIn);
        S.eContent = clScriptedTransport::Content::Sine;
        S.dFrequency = 1000.0;
        S.dAmplitude = 0.5;
        // One block more than the loop reads, so the end of the track cannot bring silence into
        // the last block checked.
        S.uLength = uint64_t{Case.uIn} / 75 * 8 * uint64_t(Case.iBlocks + 1);
        clEngineHarness Engine(2, 24, &Settings);
        Engine.UseSource(S);
        Engine.lFilter = Case.lKind;
        Engine.lDither = 0;
        Engine.SetUp(Case.uOut);
        // The pool has to run before NextBlock() is called; tests that only inspect the set-up do
        // without it.
        Engine.StartPool();
        // The output counterpart of one input block: 44100 / 75 x 8 = 4704 samples per channel, or
        // 18816 at 176400. Every NextBlock() must return exactly this many.
        const uint64_t uShare = uint64_t{Case.uOut} / 75 * 8;
        bool bStarted = false;
        uint64_t uRun = 0, uLongest = 0;
        for (int b = 0; b < Case.iBlocks; b++) {
            ASSERT_EQ(Engine.NextBlock(), uShare) << "block " << b;
            for (uint64_t k = 0; k < uShare; k++) {
                // The output is interleaved stereo, so 2 * k picks the first channel.
                const int32_t lValue = Engine.Interleaved()[2 * k];
                // Samples sit in the top bits of an int32, so a half-scale tone peaks near 1 <<
                // 30. Anything under 1 << 8 is as good as silence, and 1 << 29, half the peak, can
                // only be the tone itself.
                const bool bQuiet = std::abs(lValue) < (1 << 8);
                if (std::abs(lValue) > (1 << 29)) bStarted = true; // the tone, not its pre-echo
                // uRun carries over from block to block, so a gap across a block boundary is
                // counted whole. The loud sample that sets bStarted also resets uRun to 0 first,
                // so the silence before the tone never enters uLongest.
                uRun = bQuiet ? uRun + 1 : 0;
                if (bStarted) uLongest = std::max(uLongest, uRun);
            }
        }
        // Without a start uLongest would still be 0 and the limit below would hold for an output
        // that is silent throughout. That limit is a tenth of a millisecond, 4 samples at 44100 or
        // 17 at 176400, while one silent block would be thousands of samples long.
        ASSERT_TRUE(bStarted);
        // A 1 kHz tone at half scale is quiet only near its zero crossings.
        EXPECT_LT(uLongest, uint64_t{Case.uOut} / 10000) << "a gap after the output started";

        // Set up again: the stage itself delivers every engine-sized block from the first
        // call on (a refusal would be a block of silence); and so it does after the reset
        // of a seek or a stop, with the chain's delay unchanged.
        Engine.SetUp(Case.uOut);
        const uint64_t sizeDelay = Engine.sizeDelay;
        const int32_t lIn = static_cast<int32_t>(Case.uIn / 75 * 8);
        const int32_t lOut = static_cast<int32_t>(uShare);
        // A constant input is enough here: only the return values are checked, not the samples.
        std::vector<double> vecIn(static_cast<size_t>(lIn), 0.25), vecOut(uShare);
        const bool bUp = Case.uOut > Case.uIn;
        for (int b = 0; b < 12; b++) {
            // Six calls run on the state of the set-up and six on the state after ResetBuffers().
            // A reset that cleared the stage without priming it again would show as a refusal in
            // call 6.
            if (b == 6) {
                Engine.ResetBuffers();
                EXPECT_EQ(Engine.sizeDelay, sizeDelay) << "after the reset";
            }
            bool bDelivered;
            // The filter number decides which member holds the stage: 1 to 5 use the recursive
            // cascades, 25 the FFT stages, and what is left, 16, 17 and 23, the closed forms. The
            // cascades and FFT stages take input and give output in two calls, the closed forms do
            // both in Process().
            if (Case.lKind <= 5 && bUp) {
                Engine.RecInterpolator[0].Put(vecIn.data(), lIn);
                bDelivered = Engine.RecInterpolator[0].Get(vecOut.data(), lOut);
            } else if (Case.lKind <= 5) {
                Engine.RecDecimator[0].Put(vecIn.data(), lIn);
                bDelivered = Engine.RecDecimator[0].Get(vecOut.data(), lOut);
            } else if (Case.lKind == 25 && bUp) {
                Engine.FFTInterpolator[0].Put(vecIn.data(), lIn);
                bDelivered = Engine.FFTInterpolator[0].Get(vecOut.data(), lOut);
            } else if (Case.lKind == 25) {
                Engine.FFTDecimator[0].Put(vecIn.data(), lIn);
                bDelivered = Engine.FFTDecimator[0].Get(vecOut.data(), lOut);
            } else {
                bDelivered =
                    Engine.ClosedInterpolator[0]->Process(vecOut.data(), lOut, vecIn.data(), lIn);
            }
            ASSERT_TRUE(bDelivered) << "call " << b;
        }
    }
}

TEST(ChainSetUp, FFTFilterNeedsAPowerOfTwoSizeFromTheSettings)
{
    clXmlElement Settings("engine");
    {
        clEngineHarness Engine(2, 24, &Settings);
        Engine.UseSource(PCMTrack(44100));
        Engine.lFilter = 5;
        // Filter 5 has no default size: the missing attribute ends the set-up with the settings
        // class's own error.
        EXPECT_EQ(ErrorText([&] { Engine.SetUp(88200); }),
                  "clXmlElement::GetAttribute(): not found");
    }
    Settings.SetAttribute("fft_size", "1000");
    // A fresh engine, so that lFilterBuilt cannot hold a value from an earlier set-up when it is
    // checked at the end.
    clEngineHarness Engine(2, 24, &Settings);
    Engine.UseSource(PCMTrack(44100));
    Engine.lFilter = 5;
    LogCapture Log;
    EXPECT_EQ(ErrorText([&] { Engine.SetUp(88200); }),
              "clAurivaleEngine::InitFilter(): clRecInterpolator::Initialize() failed");
    // The text is logged before the stage is initialised, so it appears even though the set-up
    // then fails.
    EXPECT_TRUE(Log.Has(' ', "Filter: FFT (1000)"));
    EXPECT_NE(Engine.lFilterBuilt, 5) << "a failed set-up records no built filter";
}

// The input samples an interpolating stage by lFactor must take, an impulse first and zeros
// after it, until the last output the impulse moves has come out (lHorizon inputs at most).
uint64_t InputsUntilImpulseOut(clClosedInterpolator &Stage, int32_t lFactor, int32_t lHorizon)
{
    const int32_t lBlock = 1024;
    std::vector<double> vecIn(size_t(lBlock), 0.0), vecOut(size_t(lBlock) * size_t(lFactor));
    vecIn[0] = 1.0;
    int64_t llLast = -1;
    // Input goes in whole blocks of 1024. The horizons used below are multiples of that, for
    // example 3 x 0x4000 = 49152 samples in 48 blocks; any other value would be rounded up to the
    // next block.
    for (int64_t llDone = 0; llDone < lHorizon; llDone += lBlock) {
        // A refused block gives 0, the same result as an impulse that never appears.
        if (!Stage.Process(vecOut.data(), lBlock * lFactor, vecIn.data(), lBlock)) return 0;
        // Every output that is not exactly zero counts, however small, so llLast ends on the very
        // last sample the impulse touches, counted from the first output of the first block.
        for (size_t j = 0; j < vecOut.size(); j++)
            if (vecOut[j] != 0.0) llLast = llDone * lFactor + int64_t(j);
        // Only the first block carries the impulse; left in place, it would start a new response
        // with every block and the end would never come.
        vecIn[0] = 0.0;
    }
    // Converts an output index into a count of inputs. With a factor of 2, output 9 belongs to
    // input 4 (9 / 2), so five inputs must have gone in.
    return llLast < 0 ? 0 : uint64_t(llLast / lFactor + 1);
}

TEST(ChainSetUp, ResamplerInterpolatorsAndClosedForms)
{
    clEngineHarness Engine;
    {
        LogCapture Log;
        Engine.UseSource(PCMTrack(88200));
        Engine.lFilter = 10;
        Engine.SetUp(44100);
        EXPECT_TRUE(Log.Has(' ', "Filter: ASRC"));
        // The delay is the resampler's own figure, taken over without scaling even though this
        // case halves the rate.
        EXPECT_EQ(Engine.sizeDelay, 253u);
        EXPECT_EQ(Engine.ReSampler[1].GetDelay(), 253);
    }
    for (int32_t lKind : {11, 12}) {
        LogCapture Log;
        Engine.UseSource(PCMTrack(44100));
        Engine.lFilter = lKind;
        Engine.SetUp(176400);
        EXPECT_TRUE(Log.Has(' ', kTexts[lKind]));
        EXPECT_EQ(Engine.sizeDelay, 4u);
        clInterpolator Reference;
        // Filters 11 and 12 differ only in the first argument, 1 or 3; the second is the rate
        // ratio, 176400 / 44100 = 4.
        Reference.Initialize(lKind == 11 ? 1 : 3, 4.0);
        std::vector<double> vecIn(100), vecWant(400), vecGot(400);
        for (size_t i = 0; i < vecIn.size(); i++)
            vecIn[i] = std::cos(0.2 * double(i));
        const int32_t lWant = Reference.Process(vecWant.data(), 400, vecIn.data(), 100);
        // Channel 1 is used rather than channel 0, which shows that the set-up reached the last
        // output channel too.
        ASSERT_EQ(Engine.Interpolator[1].Process(vecGot.data(), 400, vecIn.data(), 100), lWant);
        EXPECT_TRUE(std::equal(vecWant.begin(), vecWant.begin() + lWant, vecGot.begin()));
    }
    // lLength is the length per input sample. For filter 23 the million taps are spread over the
    // factor 705600 / 44100 = 16, which leaves 0x100000 / 16 = 65536; filters 16 and 17 have
    // 0x4000 = 16384.
    struct clClosed {
        int32_t lKind;
        uint32_t uOut;
        int32_t lLength;
    } const kClosed[] = {{16, 88200, 0x4000}, {17, 88200, 0x4000}, {23, 705600, 0x100000 / 16}};
    for (const clClosed &Case : kClosed) {
        SCOPED_TRACE("filter " + std::to_string(Case.lKind));
        LogCapture Log;
        Engine.UseSource(PCMTrack(44100));
        Engine.lFilter = Case.lKind;
        Engine.SetUp(Case.uOut);
        EXPECT_TRUE(Log.Has(' ', kTexts[Case.lKind]));
        ASSERT_NE(Engine.ClosedInterpolator[1], nullptr);
        EXPECT_EQ(Engine.ClosedInterpolator[1]->GetLength(), Case.lLength);
        // The delay, measured: an impulse first into channel 1's primed stage has wholly come
        // out once sizeDelay input samples have gone in, and not a hop of the fast scheme
        // (half a block) earlier.
        const uint64_t uMeasured = InputsUntilImpulseOut(
            *Engine.ClosedInterpolator[1], int32_t(Case.uOut / 44100), 3 * Case.lLength);
        // The measured count is the lower limit: with a smaller sizeDelay the end of a track would
        // be cut off. The slack allowed above it is half a length, 8192 samples for filters 16 and
        // 17 and 32768 for filter 23.
        EXPECT_GE(Engine.sizeDelay, uMeasured);
        EXPECT_LE(Engine.sizeDelay, uMeasured + uint64_t(Case.lLength / 2));
        // The scheme: a reference with the same arguments, primed as the set-up primes,
        // gives the same samples.
        const int32_t lFactor = int32_t(Case.uOut / 44100);
        clClosedInterpolator Reference;
        // The last argument is false for filter 17 alone, which selects the fast scheme; 16 and 23
        // use the normal one.
        Reference.Initialize(lFactor, Case.lLength, Case.lKind != 17);
        Reference.Prime();
        const int32_t lIn = Case.lLength * 2;
        std::vector<double> vecIn(lIn), vecWant(size_t(lIn) * lFactor), vecGot(vecWant.size());
        for (int32_t i = 0; i < lIn; i++)
            vecIn[i] = std::sin(0.03 * i);
        const bool bWant = Reference.Process(vecWant.data(), lIn * lFactor, vecIn.data(), lIn);
        // This must be channel 0. Channel 1 has already taken the impulse and the zeros of the
        // measurement, so it is no longer in the freshly primed state the reference starts from.
        ASSERT_EQ(
            Engine.ClosedInterpolator[0]->Process(vecGot.data(), lIn * lFactor, vecIn.data(), lIn),
            bWant);
        EXPECT_TRUE(vecWant == vecGot);
    }
}

TEST(ChainSetUp, OneMillionTapSincIsPrimedWithZeros)
{
    // Interpolating: L / factor zeros; decimating: L zeros. A reference primed the same way
    // gives the same output from the first block on.
    struct clCase {
        uint32_t uIn, uOut;
    } const kCases[] = {{44100, 705600}, {705600, 44100}};
    for (const clCase &Case : kCases) {
        SCOPED_TRACE(std::to_string(Case.uIn) + " -> " + std::to_string(Case.uOut));
        LogCapture Log;
        // One channel is enough, as the test is about priming, and it keeps the memory for a
        // filter this long down.
        clEngineHarness Engine(1);
        Engine.UseSource(PCMTrack(Case.uIn, 1));
        Engine.lFilter = 25;
        Engine.SetUp(Case.uOut);
        EXPECT_TRUE(Log.Has(' ', "Filter: sinc (1M taps)"));
        const bool bUp = Case.uOut > Case.uIn;
        const int32_t lFactor = 16;
        // Both stages derive from clFFTMultiRate, so after this line the two directions share the
        // same code. Binding a reference matters: the calls below must work on the engine's own
        // stage and its primed state.
        clFFTMultiRate &Stage = bUp ? static_cast<clFFTMultiRate &>(Engine.FFTInterpolator[0])
                                    : static_cast<clFFTMultiRate &>(Engine.FFTDecimator[0]);
        const int32_t lLength = Stage.GetLength();
        EXPECT_EQ(lLength, 1 << 20);
        // Interpolating, 1048576 / 16 = 65536 zeros fill the filter, since each input stands for
        // 16 outputs; decimating, it takes all 1048576. In both directions the count is in source
        // samples, the unit of sizeDelay.
        const int32_t lPrime = bUp ? lLength / lFactor : lLength;
        EXPECT_EQ(Engine.sizeDelay, uint64_t(lPrime));

        std::unique_ptr<clFFTMultiRate> Reference;
        if (bUp)
            Reference = std::make_unique<clFFTInterpolator>();
        else
            Reference = std::make_unique<clFFTDecimator>();
        ASSERT_TRUE(Reference->InitializePrototype(lFactor, 0, (const double *)nullptr, false));
        std::vector<double> vecZeros(size_t(lPrime), 0.0);
        // These zeros are never read back; they only bring the reference to the fill level the
        // engine's stage should have after the set-up.
        Reference->Put(vecZeros.data(), lPrime);
        // Either way the low-rate side is 4096 samples and the high-rate side 65536, so both
        // directions do the same amount of filtering.
        const int32_t lIn = bUp ? 4096 : 4096 * lFactor;
        const int32_t lOut = bUp ? lIn * lFactor : lIn / lFactor;
        std::vector<double> vecIn(static_cast<size_t>(lIn));
        std::vector<double> vecWant(static_cast<size_t>(lOut)), vecGot(static_cast<size_t>(lOut));
        for (int32_t i = 0; i < lIn; i++)
            vecIn[i] = std::sin(0.001 * i);
        Reference->Put(vecIn.data(), lIn);
        ASSERT_TRUE(Reference->Get(vecWant.data(), lOut));
        Stage.Put(vecIn.data(), lIn);
        // Get() refuses when too little input is held, so a stage that had not received its zeros
        // would fail here before any sample is compared.
        ASSERT_TRUE(Stage.Get(vecGot.data(), lOut)) << "not primed";
        EXPECT_TRUE(vecWant == vecGot);
    }
}

TEST(ChainSetUp, FilterZeroAndAboveTwentyFiveBuildNothing)
{
    clEngineHarness Engine;
    Engine.UseSource(PCMTrack(44100));
    for (int32_t lKind : {0, 26, 40}) {
        LogCapture Log;
        Engine.lFilter = lKind;
        // A value no set-up here produces, so the 0 expected below proves that the set-up writes
        // the delay even when it builds no filter.
        Engine.sizeDelay = 99;
        // Filter 0 is tested without a rate change; 26 and 40 are tested with one, which shows
        // that an unknown number is passed over without an error.
        Engine.SetUp(lKind == 0 ? 44100 : 88200);
        EXPECT_EQ(Log.CountPrefix("Filter: "), 0u) << lKind;
        EXPECT_EQ(Engine.sizeDelay, 0u);
        EXPECT_EQ(Engine.Polyphase[0], nullptr);
        // The number is recorded although nothing was built for it, unlike in a set-up that fails.
        EXPECT_EQ(Engine.lFilterBuilt, lKind);
    }
}

TEST(ChainSetUp, SixChannelsInitialiseSixChannels)
{
    clEngineHarness Engine(6);
    Engine.UseSource(PCMTrack(44100, 6));
    Engine.lFilter = 6;
    Engine.SetUp(88200);
    EXPECT_NE(Engine.Polyphase[5], nullptr);
    EXPECT_EQ(Engine.Polyphase[6], nullptr);
    EXPECT_EQ(Engine.Dither[5].GetBits(), 24);
    // Zero bits means that the dither of the first channel above the outputs was never
    // initialised.
    EXPECT_EQ(Engine.Dither[6].GetBits(), 0);

    // A second engine, because SDM output uses the modulators instead of the dithers checked
    // above.
    clEngineHarness SDM(6);
    SDM.UseSource(PCMTrack(44100, 6));
    SDM.SetUp(2822400, true);
    std::vector<unsigned char> vecOut(1 << 16);
    std::vector<double> vecIn(512, 0.0);
    EXPECT_GT(SDM.DeltaSigma[5].MBM2SDM(vecOut.data(), int32_t(vecOut.size()), vecIn.data(), 512,
                                        nullptr),
              0);
    // An uninitialised modulator raises an error when used, and the condition named in its text is
    // the proof that channel 6 was left alone. Only that part of the text is matched, not the
    // whole message.
    EXPECT_EQ(ErrorText([&] {
                  SDM.DeltaSigma[6].MBM2SDM(vecOut.data(), int32_t(vecOut.size()), vecIn.data(),
                                            512, nullptr);
              }).find("!bInitialized") != std::string::npos,
              true);
}

// The delay and block output of a modulator made outside the engine.
void ExpectModulatorLike(clDeltaSigma &Modulator, int32_t lIn, int32_t lOut, int32_t lOs,
                         int32_t lMod)
{
    // The arguments are compared through what they lead to: a different oversampling or rate shows
    // as another delay or output size. 4704 is the block of a 44100 source, 44100 / 75 x 8.
    clDeltaSigma Reference;
    Reference.Initialize(lIn, lOut, lOs, lMod, 0, nullptr);
    EXPECT_EQ(Modulator.GetDelay(), Reference.GetDelay());
    EXPECT_EQ(Modulator.GetOutputSize(4704), Reference.GetOutputSize(4704));
}

TEST(ChainSetUp, SDMVocabulariesFallBackWithTheirTexts)
{
    {
        LogCapture Log;
        clEngineHarness Engine;
        Engine.UseSource(PCMTrack(44100));
        // All three numbers lie outside their vocabularies. The set-up must go on with the
        // defaults and say so in the log, not fail.
        Engine.lOversampling = 99;
        Engine.lModulator = 99;
        Engine.lIntegrator = 7;
        Engine.SetUp(2822400, true);
        EXPECT_TRUE(Log.Has(' ', "Oversampling: default"));
        EXPECT_TRUE(Log.Has(' ', "Modulator: default"));
        EXPECT_TRUE(Log.Has(' ', "Integrator: default"));
        // The last two arguments are the defaults in effect: oversampling 6 and modulator 6.
        ExpectModulatorLike(Engine.DeltaSigma[0], 44100, 2822400, 6, 6);
        EXPECT_EQ(Engine.sizeDelay, uint64_t(Engine.DeltaSigma[0].GetDelay()));
    }
    {
        LogCapture Log;
        clEngineHarness Engine;
        Engine.UseSource(PCMTrack(44100));
        Engine.lOversampling = 5;
        Engine.lModulator = 0;
        Engine.lIntegrator = 2;
        Engine.SetUp(2822400, true);
        EXPECT_TRUE(Log.Has(' ', "Oversampling: halfband"));
        EXPECT_TRUE(Log.Has(' ', "Modulator: fifth order 1-bit"));
        EXPECT_TRUE(Log.Has(' ', "Integrator: CIC"));
        // Read from channel 1, so the chosen values must have reached more than the first
        // modulator.
        ExpectModulatorLike(Engine.DeltaSigma[1], 44100, 2822400, 5, 0);
    }
    // A DSD source: rate conversion of the DSD stream, whatever oversampling is chosen.
    LogCapture Log;
    clEngineHarness Engine;
    Engine.UseSource(DSDTrack(2822400));
    Engine.lOversampling = 3;
    Engine.SetUp(5644800, true);
    EXPECT_TRUE(Log.Has(' ', "SDM rate conversion"));
    EXPECT_EQ(Log.CountPrefix("Oversampling: "), 0u);
    // Oversampling 3 is overridden: the reference uses 255, the value that stands for converting a
    // one-bit stream. The modulator was not set by this test and compares with number 6.
    ExpectModulatorLike(Engine.DeltaSigma[0], 2822400, 5644800, 255, 6);
}

TEST(ChainSetUp, DitherTypesBitsAndSeeds)
{
    {
        LogCapture Log;
        // Three output channels on a stereo source: the dithers follow the outputs, so channel 2
        // must be set up and seeded as well.
        clEngineHarness Engine(3, 24);
        Engine.UseSource(PCMTrack(44100));
        // 9 is outside the vocabulary and falls back to type 5, the triangular dither named in the
        // log text.
        Engine.lDither = 9;
        // A fixed clock makes the seeds predictable: 777, 778 and 779 for the three channels.
        // Without it the noise could not be compared with a reference.
        Engine.uClock = 777;
        Engine.SetUp(44100);
        EXPECT_TRUE(Log.Has(' ', "Dither: triangular probability density function for 24-bit"));
        // Channel c is seeded with the clock's seconds + c: its codes equal a reference's.
        std::vector<double> vecIn(1000);
        for (size_t i = 0; i < vecIn.size(); i++)
            vecIn[i] = 0.3 * std::sin(0.01 * double(i));
        for (uint32_t c = 0; c < 3; c++) {
            EXPECT_EQ(Engine.Dither[c].GetType(), 5u);
            clDither Reference;
            Reference.Initialize(5, 24, 777 + c);
            std::vector<int32_t> vecWant(1000), vecGot(1000);
            Reference.ProcessMsb(vecWant.data(), vecIn.data(), 1000);
            // Each channel is compared with a reference seeded for it alone. With one seed for
            // all, channels 1 and 2 would fail here, as their noise would repeat channel 0's.
            Engine.Dither[c].ProcessMsb(vecGot.data(), vecIn.data(), 1000);
            EXPECT_TRUE(vecWant == vecGot) << "channel " << c;
        }
    }
    {
        LogCapture Log;
        clEngineHarness Engine(2, 16);
        Engine.UseSource(PCMTrack(44100));
        Engine.lDither = 2;
        Engine.SetUp(44100);
        EXPECT_TRUE(Log.Has(' ', "Dither: 4th order noise shaping for 16-bit"));
        EXPECT_EQ(Engine.Dither[1].GetType(), 2u);
    }
    // A depth of 0 bits is not corrected: the dither refuses it and its error ends the set-up.
    clEngineHarness Engine(2, 0);
    Engine.UseSource(PCMTrack(44100));
    EXPECT_EQ(ErrorText([&] { Engine.SetUp(44100); }), "clDither::Initialize(): bits out of range");
}

TEST(ChainSetUp, GpuStagesSetTheOffloadBitAndACpuSetUpClearsIt)
{
    clEngineHarness Engine;
    Engine.UseSource(PCMTrack(44100));
    Engine.lFilter = 6;
    {
        // GPU stages are on only while this object lives. The braces end that before the second
        // set-up, which therefore has to build CPU stages.
        cuda_test::clGpuStagesOn Gpu;
        Engine.SetUp(88200);
        EXPECT_TRUE(Engine.Polyphase[0]->IsCuda());
        EXPECT_EQ(Engine.uOffload & OFFLOAD_RESAMPLER, uint32_t(OFFLOAD_RESAMPLER));
        // Set by hand, as no convolution is configured here; it gives the second set-up a stale
        // bit to clear.
        Engine.uOffload |= OFFLOAD_CONVOLUTION;
        // The GPU objects are destroyed while Gpu is still alive. The pointers must be set to
        // null, or the next set-up would delete them a second time; for channels that were never
        // built the delete does nothing.
        for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++) {
            delete Engine.Polyphase[c];
            Engine.Polyphase[c] = nullptr;
        }
    }
    Engine.SetUp(88200);
    EXPECT_FALSE(Engine.Polyphase[0]->IsCuda());
    EXPECT_EQ(Engine.uOffload & OFFLOAD_RESAMPLER, 0u);
    // Bit 1 is the convolution set-up's: with no filter on the GPU it clears it.
    EXPECT_EQ(Engine.uOffload, 0u);
}

TEST(ChainSetUp, BuffersHoldOneChannelOfOneBlock)
{
    // A stereo DSD256 source on a 705.6 kHz PCM output: the input side holds one channel's
    // bits as doubles, the output side what the filter makes of the decimated block.
    clEngineHarness Engine;
    Engine.UseSource(DSDTrack(11289600));
    Engine.lFilter = 0;
    Engine.SetUp(705600);
    // 11289600 / 75 x 8 = 1204224 one-bit samples, each held as a double, which makes about 9.6
    // million bytes per channel.
    const uint64_t sizeBits = 11289600 / 75 * 8; // per channel and block
    EXPECT_EQ(Engine.sizeFrames, sizeBits);
    uint64_t sizeBytes = 0;
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++) {
        const bool bOutput = c < 2;
        EXPECT_EQ(Doubles(Engine.InputBuffer[c]), bOutput ? sizeBits : 0) << c;
        // The source is decimated by 11289600 / 705600 = 16, so 1204224 / 16 = 75264 doubles are
        // needed. Up to two more are accepted as spare; channels above the outputs must hold
        // nothing.
        EXPECT_GE(Doubles(Engine.OutputBuffer[c]), bOutput ? sizeBits / 16 : 0) << c;
        EXPECT_LE(Doubles(Engine.OutputBuffer[c]), bOutput ? sizeBits / 16 + 2 : 0) << c;
        // Neither a matrix nor a convolution is configured, so no channel needs a mix buffer.
        EXPECT_EQ(Engine.MixBuffer[c].GetSize(), 0) << c;
        sizeBytes += Engine.InputBuffer[c].GetSize() + Engine.OutputBuffer[c].GetSize() +
                     Engine.IntBuffer[c].GetSize() + Engine.MixBuffer[c].GetSize();
    }
    sizeBytes += Engine.InterleaveBuffer.GetSize();
    // An upper limit of 128 MiB for all buffers together. The two input buffers take about 19 MB
    // of it; buffers sized for every channel instead of the two in use would go far beyond.
    EXPECT_LT(sizeBytes, 128u << 20);
    // The buffer holds int32 samples, hence the division by 4, and must take sizeOutput of them
    // for each of the two channels.
    EXPECT_GE(Engine.InterleaveBuffer.GetSize() / 4, 2 * Engine.sizeOutput);

    // A PCM source: input, output and integer buffers of the output channels.
    clEngineHarness PCM(2);
    PCM.UseSource(PCMTrack(44100));
    PCM.lFilter = 6;
    PCM.SetUp(192000);
    EXPECT_EQ(Doubles(PCM.InputBuffer[1]), 4704u);
    EXPECT_GE(Doubles(PCM.OutputBuffer[1]), PCM.sizeOutput);
    EXPECT_GE(uint64_t(PCM.IntBuffer[1].GetSize()) / 4, PCM.sizeOutput);
    EXPECT_EQ(PCM.InputBuffer[2].GetSize(), 0);
    const int32_t *piInterleave = static_cast<const int32_t *>(PCM.InterleaveBuffer.GetPtr());
    // The whole buffer is cleared, spare room included, so reading it before the first block gives
    // silence.
    EXPECT_TRUE(std::all_of(piInterleave, piInterleave + PCM.InterleaveBuffer.GetSize() / 4,
                            [](int32_t v) { return v == 0; }));
}

TEST(ChainSetUp, ALoadedResponseOnAChannelAboveTheOutputsHasItsInput)
{
    // A mono impulse response file for channel 5.
    TempDir Dir;
    audiofile::stWavSpec Spec;
    Spec.uChannels = 1;
    Spec.uFrames = 16;
    // A single non-zero sample at index 2: a valid response that is easy to recognise and shorter
    // than one block.
    Spec.SampleAt = [](uint64_t k, uint32_t) { return k == 2 ? 16384 : 0; };
    TempDir::WriteBytes(Dir / "ir.wav", audiofile::WavFile(Spec));
    clXmlElement Settings("engine");
    // AddElement() takes the pointer into the settings tree, so the test does not delete it. It
    // stays usable, and the change to "enabled" further down goes through it to the element the
    // engine reads.
    clXmlElement *pConv = new clXmlElement("convolution");
    pConv->SetAttribute("enabled", "1");
    clXmlElement *pImpulse = new clXmlElement("impulse");
    pImpulse->SetAttribute("channel", "5");
    pImpulse->SetAttribute("wav", (Dir / "ir.wav").c_str());
    pConv->AddElement(pImpulse);
    Settings.AddElement(pConv);
    clEngineHarness Engine(2, 24, &Settings);
    Engine.UseSource(PCMTrack(44100));
    Engine.SetUp(44100);
    ASSERT_EQ(Engine.bImpulseLoaded[5], 1);
    // One response above the outputs is enough to give every channel an input buffer, not just
    // channel 5.
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++)
        EXPECT_EQ(Doubles(Engine.InputBuffer[c]), Engine.sizeFrames) << c;
    // With the convolution off and the matrix on, the input buffers checked next can only be there
    // because of the matrix.
    pConv->SetAttribute("enabled", "0");
    clXmlElement *pMatrix = new clXmlElement("matrix");
    pMatrix->SetAttribute("enabled", "1");
    Settings.AddElement(pMatrix);
    Engine.SetUp(44100);
    ASSERT_EQ(Engine.bMatrix, 1);
    EXPECT_EQ(Doubles(Engine.InputBuffer[31]), Engine.sizeFrames);
    // The matrix also needs mix buffers for the outputs, each as long as one input block; without
    // it they stay empty, as the test above shows.
    EXPECT_EQ(Doubles(Engine.MixBuffer[1]), Engine.sizeFrames);
}

TEST(ChainSetUp, SetUpResetsTheChannelChains)
{
    clEngineHarness Engine(2);
    Engine.UseSource(PCMTrack(44100));
    Engine.SetUp(44100);
    // Read from channel 1, the last output, so the loop over the channels must have covered it.
    // The ramp's delay is one less than the look-ahead, 64 - 1 = 63.
    EXPECT_EQ(Engine.Limiter[1].GetLookAhead(), 64);
    EXPECT_EQ(Engine.LimiterRamp[1].GetDelay(), 63);
}

} // namespace
