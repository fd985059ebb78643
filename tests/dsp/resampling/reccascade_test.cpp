// clRecInterpolator and clRecDecimator: the chain plans (factors 3 and 2, band selection),
// block and scratch sizes, delays, refused set-ups, calls before set-up, Reset, and what a
// listener hears: images and aliases through whole chains of each kind.
#include "dsp/resampling/reccascade.h"

#include "tests/support/rate_stage.h"
#include "tests/support/resample_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using rate_stage::ErrorText;

constexpr int32_t kFFT = 0, kFIR = 1, kIIR = 2, kMinimumPhase = 3;

// Reads the chain a cascade planned.
template <typename Cascade> class clProbe : public Cascade {
public:
    int32_t StageCount() const { return this->lStageCount; }
    int32_t Block() const { return this->lBlock; }
    int32_t ScratchSamples() const
    {
        return this->Scratch.GetSize() / static_cast<int32_t>(sizeof(double));
    }
    int32_t Transfer(int32_t lStage) const { return this->TransferBlock(lStage); }
    bool Upper(int32_t lStage) const { return this->ucUpperBand[lStage] != 0; }
    int32_t IIRFactor(int32_t lStage) const { return this->IIRStages[lStage].GetFactor(); }
    int32_t FIRLength(int32_t lStage) const { return this->FIRStages[lStage].GetLength(); }
};

using clInterpolatorProbe = clProbe<clRecInterpolator>;
using clDecimatorProbe = clProbe<clRecDecimator>;

TEST(RecCascade, Plans)
{
    struct Case {
        int32_t lFactor;
        double dBandCentre;
        bool bResult;
        std::vector<int32_t> Factors;
        std::vector<bool> Upper;
    };
    const Case Cases[] = {
        {2, 0.0, true, {2}, {false}},
        {6, 0.0, true, {3, 2}, {false, false}},
        {12, 0.0, true, {3, 2, 2}, {false, false, false}},
        {18, 0.0, true, {3, 3, 2}, {false, false, false}},
        {8, 0.0, true, {2, 2, 2}, {false, false, false}},
        {3, 0.0, false, {}, {}},
        {9, 0.0, false, {}, {}},
        {1, 0.0, false, {}, {}},
        {1, 0.3, false, {}, {}},
        // Band selection: the binary digits of the centre (0, 1, 0 for 0.3) in Gray code.
        {8, 0.3, true, {2, 2, 2}, {false, true, true}},
        // log2 6 = 2.58 rounds to three stages, a real factor of 8.
        {6, 0.3, true, {2, 2, 2}, {false, true, true}},
        {4, 0.9, true, {2, 2}, {true, false}},
        {2, 0.6, true, {2}, {true}},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lFactor << " " << C.dBandCentre);
        clInterpolatorProbe Interpolator;
        clDecimatorProbe Decimator;
        ASSERT_EQ(Interpolator.Initialize(C.lFactor, 256, nullptr, C.dBandCentre, kIIR, 0.0),
                  C.bResult);
        ASSERT_EQ(Decimator.Initialize(C.lFactor, 256, nullptr, C.dBandCentre, kIIR, 0.0),
                  C.bResult);
        if (!C.bResult) {
            EXPECT_EQ(Interpolator.StageCount(), 0);
            EXPECT_EQ(Interpolator.GetDelay(), 0);
            continue;
        }
        ASSERT_EQ(Interpolator.StageCount(), static_cast<int32_t>(C.Factors.size()));
        ASSERT_EQ(Decimator.StageCount(), static_cast<int32_t>(C.Factors.size()));
        for (int32_t i = 0; i < Interpolator.StageCount(); i++) {
            EXPECT_EQ(Interpolator.IIRFactor(i), C.Factors[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(Interpolator.Upper(i), C.Upper[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(Decimator.IIRFactor(i), C.Factors[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(Decimator.Upper(i), C.Upper[static_cast<size_t>(i)]) << i;
        }
    }
}

// The engine's FIR chain of 8: 255 taps per stage, blocks of 256 doubling along the chain.
TEST(RecCascade, FIRInterpolatorBlocks)
{
    clInterpolatorProbe Cascade;
    ASSERT_TRUE(Cascade.Initialize(8, 256, nullptr, 0.0, kFIR, 0.0));
    Cascade.Reset();
    EXPECT_EQ(Cascade.Block(), 256);
    EXPECT_EQ(Cascade.FIRLength(0), 255);
    EXPECT_EQ(Cascade.FIRLength(2), 255);
    EXPECT_EQ(Cascade.ScratchSamples(), 1024);
    EXPECT_EQ(Cascade.Transfer(0), 256);
    EXPECT_EQ(Cascade.Transfer(1), 512);
    EXPECT_EQ(Cascade.GetDelay(), 256 + 128 + 85);
    EXPECT_FALSE(Cascade.IsCuda());
    // 127 inputs make 254 samples in stage 0, short of one block: nothing reaches the end.
    const std::vector<double> In(256, 0.25);
    std::vector<double> Out(2048);
    Cascade.Put(In.data(), 127);
    EXPECT_FALSE(Cascade.Get(Out.data(), 1));
    Cascade.Put(In.data(), 1);
    EXPECT_TRUE(Cascade.Get(Out.data(), 1024));
    EXPECT_FALSE(Cascade.Get(Out.data(), 1));
    // After Reset the chain fills again from nothing.
    Cascade.Put(In.data(), 64);
    Cascade.Reset();
    Cascade.Put(In.data(), 64);
    EXPECT_FALSE(Cascade.Get(Out.data(), 1));
    Cascade.Put(In.data(), 64);
    EXPECT_TRUE(Cascade.Get(Out.data(), 1024));
    EXPECT_FALSE(Cascade.Get(Out.data(), 1));
}

TEST(RecCascade, FFTChainBlocks)
{
    clInterpolatorProbe Cascade;
    ASSERT_TRUE(Cascade.Initialize(4, 65536, nullptr, 0.0, kFFT, 0.0));
    EXPECT_EQ(Cascade.StageCount(), 2);
    EXPECT_EQ(Cascade.Block(), 16384);
    EXPECT_EQ(Cascade.Transfer(0), 16384);
    EXPECT_EQ(Cascade.GetDelay(), 65536 + 32768);
    EXPECT_FALSE(Cascade.IsCuda());
    clDecimatorProbe Decimator;
    ASSERT_TRUE(Decimator.Initialize(8, -256, nullptr, 0.0, kFFT, 0.0));
    EXPECT_EQ(Decimator.Block(), 64);
    EXPECT_EQ(Decimator.Transfer(2), 64);
    EXPECT_EQ(Decimator.ScratchSamples(), 64);
}

// The decimator of 4 with IIR stages: blocks of 256 go from stage 0 (512 inputs each) to
// stage 1, whose Get is asked for exactly the caller's count.
TEST(RecCascade, IIRDecimatorBlocks)
{
    clDecimatorProbe Cascade;
    ASSERT_TRUE(Cascade.Initialize(4, 256, nullptr, 0.0, kIIR, 0.0));
    Cascade.Reset();
    EXPECT_EQ(Cascade.Transfer(0), 256);
    EXPECT_EQ(Cascade.ScratchSamples(), 256);
    const std::vector<double> In(512, 0.25);
    std::vector<double> Out(256);
    Cascade.Put(In.data(), 511);
    EXPECT_FALSE(Cascade.Get(Out.data(), 1));
    Cascade.Put(In.data(), 1);
    EXPECT_FALSE(Cascade.Get(Out.data(), 129));
    EXPECT_TRUE(Cascade.Get(Out.data(), 128));
    EXPECT_FALSE(Cascade.Get(Out.data(), 1));
}

TEST(RecCascade, RefusedSetUps)
{
    struct Case {
        const char *cpName;
        bool bDecimator;
        int32_t lFactor;
        int32_t lLength;
        int32_t lKind;
    };
    const Case Cases[] = {
        {"factor 1", false, 1, 256, kFIR},
        {"odd factor", true, 15, 256, kIIR},
        {"kind 4", false, 2, 256, 4},
        {"kind -1", true, 2, 256, -1},
        {"FFT length not a power of two", false, 4, 1000, kFFT},
        {"FFT length not a power of two, decimator", true, 2, 1000, kFFT},
        {"decimator block below one sample", true, 2048, 256, kFIR},
        {"decimator block below one sample, IIR", true, 2048, 256, kIIR},
        {"FFT block of no samples", false, 4, 2, kFFT},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.cpName);
        clRecInterpolator Interpolator;
        clRecDecimator Decimator;
        double dSample = 0;
        if (C.bDecimator) {
            EXPECT_FALSE(Decimator.Initialize(C.lFactor, C.lLength, nullptr, 0.0, C.lKind, 0.0));
            EXPECT_EQ(ErrorText([&] { Decimator.Put(&dSample, 1); }),
                      "clRecDecimator::Put(): !bInitialized");
        } else {
            EXPECT_FALSE(Interpolator.Initialize(C.lFactor, C.lLength, nullptr, 0.0, C.lKind, 0.0));
            EXPECT_EQ(ErrorText([&] { Interpolator.Put(&dSample, 1); }),
                      "clRecInterpolator::Put(): !bInitialized");
        }
    }
    // Ten stages of 2 halve a block of 256 down to 1: still allowed.
    clRecDecimator Longest;
    EXPECT_TRUE(Longest.Initialize(1024, 256, nullptr, 0.0, kFIR, 0.0));
    // A refused second set-up leaves the cascade uninitialised.
    EXPECT_FALSE(Longest.Initialize(3, 256, nullptr, 0.0, kFIR, 0.0));
    double dSample = 0;
    EXPECT_EQ(ErrorText([&] { Longest.Get(&dSample, 1); }), "clRecDecimator::Get(): !bInitialized");
}

TEST(RecCascade, CallsBeforeInitializeThrow)
{
    clRecInterpolator Interpolator;
    clRecDecimator Decimator;
    double dBuf[4] = {0};
    EXPECT_EQ(ErrorText([&] { Interpolator.Put(dBuf, 4); }),
              "clRecInterpolator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Interpolator.Get(dBuf, 4); }),
              "clRecInterpolator::Get(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Decimator.Put(dBuf, 4); }), "clRecDecimator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Decimator.Get(dBuf, 4); }), "clRecDecimator::Get(): !bInitialized");
    EXPECT_EQ(Interpolator.GetDelay(), 0);
    EXPECT_FALSE(Interpolator.IsCuda());
    Interpolator.Reset();
    ASSERT_TRUE(Interpolator.Initialize(2, 256, nullptr, 0.0, kIIR, 0.0));
    Interpolator.Uninitialize();
    EXPECT_EQ(ErrorText([&] { Interpolator.Get(dBuf, 4); }),
              "clRecInterpolator::Get(): !bInitialized");
}

// Whole chains of 8 in the engine's blocks (8/75 s at 44.1 kHz): an 8 kHz tone and what is
// not the tone (images, rounding) in the 352.8 kHz output. Each IIR stage keeps its images
// 124.8 dB down, so three stages leave them within 120 dB; the FIR and FFT figures are
// recorded baselines with 3 dB to spare.
TEST(RecCascade, InterpolatorImages)
{
    struct Case {
        int32_t lKind;
        int32_t lLength;
        double dPhaseMix;
        double dResidualDb;
    };
    const Case Cases[] = {{kFIR, 256, 0.0, -156.8},
                          {kMinimumPhase, 256, 0.0, -158.5},
                          {kMinimumPhase, 256, 0.8, -151.5},
                          {kIIR, 256, 0.0, -120.0},
                          {kFFT, 256, 0.0, -190.0}};
    const double dIn = 44100, dOut = 352800, dTone = 8000;
    const size_t uBlock = 4704;
    const std::vector<double> In = resample_analysis::Sine(uBlock * 8, dIn, dTone, 0.5);
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lKind << " " << C.dPhaseMix);
        clRecInterpolator Cascade;
        ASSERT_TRUE(Cascade.Initialize(8, C.lLength, nullptr, 0.0, C.lKind, C.dPhaseMix));
        Cascade.Reset();
        // Silence for the chain's delay first, as the engine feeds it.
        const std::vector<double> Silence(static_cast<size_t>(Cascade.GetDelay()), 0.0);
        Cascade.Put(Silence.data(), static_cast<int32_t>(Silence.size()));
        std::vector<double> Out(uBlock * 8), All;
        for (size_t uPos = 0; uPos < In.size(); uPos += uBlock) {
            Cascade.Put(In.data() + uPos, static_cast<int32_t>(uBlock));
            ASSERT_TRUE(Cascade.Get(Out.data(), static_cast<int32_t>(uBlock * 8))) << uPos;
            All.insert(All.end(), Out.begin(), Out.end());
        }
        const size_t uSkip = All.size() / 4;
        double dAmplitude = 0;
        const double dResidual = resample_analysis::ThdNDb(All.data() + uSkip, All.size() - uSkip,
                                                           dOut, dTone, &dAmplitude);
        EXPECT_NEAR(20 * std::log10(dAmplitude / 0.5), 0.0, C.lKind == kIIR ? 0.3 : 0.05);
        EXPECT_LT(dResidual, C.dResidualDb);
    }
}

// A decimator of 8: a tone at 0.3 of the input's Nyquist frequency passes at its level; one
// just above the output's Nyquist frequency is removed before it folds. With band selection
// around 0.3 (the band 0.25 .. 0.375) the roles turn: 0.3 passes, a tone at 0.1 is removed.
TEST(RecCascade, DecimatorBands)
{
    struct Case {
        int32_t lKind;
        double dBandCentre;
        double dFrequency; // fraction of the input's Nyquist frequency
        double dMaxDb;     // 0: must pass within 0.5 dB
    };
    const Case Cases[] = {
        {kFIR, 0.0, 0.08, 0},      {kFIR, 0.0, 0.14, -140.0},     {kIIR, 0.0, 0.08, 0},
        {kIIR, 0.0, 0.14, -118.0}, {kFFT, 0.0, 0.08, 0},          {kFIR, 0.3, 0.31, 0},
        {kFIR, 0.3, 0.1, -140.0},  {kFIR, 0.3, 0.45, -140.0},     {kIIR, 0.3, 0.31, 0},
        {kIIR, 0.3, 0.1, -118.0},  {kMinimumPhase, 0.3, 0.31, 0}, {kMinimumPhase, 0.3, 0.2, -140.0},
    };
    const double dAmplitude = 0.5;
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lKind << " " << C.dBandCentre << " " << C.dFrequency);
        clRecDecimator Cascade;
        ASSERT_TRUE(Cascade.Initialize(8, 256, nullptr, C.dBandCentre, C.lKind, 0.0));
        Cascade.Reset();
        const std::vector<double> In = rate_stage::Tone(48 * 2048, C.dFrequency, dAmplitude);
        // Blocks of 2048 in; out whatever whole pieces of 64 the chain has ready.
        std::vector<double> Out, Piece(64);
        for (size_t uPos = 0; uPos < In.size(); uPos += 2048) {
            Cascade.Put(In.data() + uPos, 2048);
            while (Cascade.Get(Piece.data(), 64))
                Out.insert(Out.end(), Piece.begin(), Piece.end());
        }
        ASSERT_GT(Out.size(), 8000u);
        // The level of whatever comes out, once the chain has settled.
        double dSum = 0;
        const size_t uSkip = Out.size() / 2;
        for (size_t n = uSkip; n < Out.size(); n++)
            dSum += Out[n] * Out[n];
        const double dRms = std::sqrt(dSum / static_cast<double>(Out.size() - uSkip));
        const double dLevel =
            20 * std::log10(std::fmax(dRms, 1e-300) * std::sqrt(2.0) / dAmplitude);
        if (C.dMaxDb == 0)
            EXPECT_NEAR(dLevel, 0.0, 0.5);
        else
            EXPECT_LT(dLevel, C.dMaxDb);
    }
}

// The engine's blocks (4704 frames) through primed chains of every kind: every call from the
// first to the hundredth delivers its share, and the stream equals one long call's.
TEST(RecCascade, PrimedChainsDeliverEveryBlock)
{
    struct Case {
        int32_t lKind;
        int32_t lLength;
        int32_t lFactor;
    };
    const Case Cases[] = {
        {kFFT, 65536, 4}, {kFIR, 256, 8}, {kIIR, 256, 6}, {kMinimumPhase, 256, 4}};
    constexpr int32_t kBlock = 4704, kCalls = 100;
    const std::vector<double> In = rate_stage::Tone(size_t{kBlock} * kCalls, 0.05, 0.5);
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lKind << " x" << C.lFactor);
        {
            clRecInterpolator Blocks, Long;
            for (clRecInterpolator *pCascade : {&Blocks, &Long}) {
                ASSERT_TRUE(pCascade->Initialize(C.lFactor, C.lLength, nullptr, 0.0, C.lKind, 0));
                pCascade->Reset();
                pCascade->Prime();
            }
            const int32_t lOut = kBlock * C.lFactor;
            std::vector<double> Stream(In.size() * static_cast<size_t>(C.lFactor));
            for (int32_t lCall = 0; lCall < kCalls; lCall++) {
                Blocks.Put(In.data() + size_t{kBlock} * lCall, kBlock);
                ASSERT_TRUE(Blocks.Get(Stream.data() + size_t(lOut) * lCall, lOut)) << lCall;
            }
            std::vector<double> Whole(Stream.size());
            Long.Put(In.data(), static_cast<int32_t>(In.size()));
            ASSERT_TRUE(Long.Get(Whole.data(), static_cast<int32_t>(Whole.size())));
            EXPECT_EQ(Stream, Whole);
        }
        {
            clRecDecimator Blocks, Long;
            for (clRecDecimator *pCascade : {&Blocks, &Long}) {
                ASSERT_TRUE(pCascade->Initialize(C.lFactor, C.lLength, nullptr, 0.0, C.lKind, 0));
                pCascade->Reset();
                pCascade->Prime();
            }
            const int32_t lOut = kBlock / C.lFactor;
            std::vector<double> Stream(In.size() / static_cast<size_t>(C.lFactor));
            for (int32_t lCall = 0; lCall < kCalls; lCall++) {
                Blocks.Put(In.data() + size_t{kBlock} * lCall, kBlock);
                ASSERT_TRUE(Blocks.Get(Stream.data() + size_t(lOut) * lCall, lOut)) << lCall;
            }
            std::vector<double> Whole(Stream.size());
            Long.Put(In.data(), static_cast<int32_t>(In.size()));
            ASSERT_TRUE(Long.Get(Whole.data(), static_cast<int32_t>(Whole.size())));
            EXPECT_EQ(Stream, Whole);
        }
    }
}

// The index of the largest magnitude in Signal.
size_t PeakIndex(const std::vector<double> &Signal)
{
    size_t uPeak = 0;
    for (size_t n = 1; n < Signal.size(); n++)
        if (std::fabs(Signal[n]) > std::fabs(Signal[uPeak])) uPeak = n;
    return uPeak;
}

// A decimator's GetDelay is where an impulse's response peaks in its output, primed or not;
// an interpolator's, fed as input silence after the impulse, brings that peak out.
TEST(RecCascade, DelaysMeasuredWithAnImpulse)
{
    struct Case {
        int32_t lKind;
        int32_t lLength;
        int32_t lFactor;
        double dPhaseMix;
    };
    const Case Cases[] = {{kFIR, 256, 2, 0},
                          {kFIR, 256, 8, 0},
                          {kFIR, 256, 6, 0},
                          {kIIR, 256, 4, 0},
                          {kIIR, 256, 18, 0},
                          {kMinimumPhase, 256, 8, 0},
                          {kMinimumPhase, 256, 2, 0.8},
                          {kFFT, 4096, 8, 0},
                          {kFFT, 4096, 6, 0},
                          {kFFT, -4096, 2, 0}};
    constexpr int32_t kBlock = 4704;
    for (const Case &C : Cases) {
        for (const bool bPrime : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << C.lKind << " x" << C.lFactor << (bPrime ? " primed" : ""));
            clRecDecimator Decimator;
            ASSERT_TRUE(
                Decimator.Initialize(C.lFactor, C.lLength, nullptr, 0.0, C.lKind, C.dPhaseMix));
            Decimator.Reset();
            if (bPrime) Decimator.Prime();
            const int32_t lDelay = Decimator.GetDelay();
            std::vector<double> In(size_t{kBlock} * 12, 0.0);
            In[0] = 1.0;
            // Only what Get delivers: a refused call takes nothing and delays nothing.
            std::vector<double> Out;
            double dPiece = 0;
            for (size_t uPos = 0; uPos < In.size(); uPos += kBlock) {
                Decimator.Put(In.data() + uPos, kBlock);
                while (Decimator.Get(&dPiece, 1))
                    Out.push_back(dPiece);
            }
            ASSERT_GT(Out.size(), static_cast<size_t>(lDelay) + 64);
            EXPECT_EQ(PeakIndex(Out), static_cast<size_t>(lDelay));

            // The interpolator: the impulse, GetDelay samples of silence, everything Get
            // then delivers; against the same chain fed far more silence.
            std::vector<double> Drained[2];
            for (int32_t lRun = 0; lRun < 2; lRun++) {
                clRecInterpolator Interpolator;
                ASSERT_TRUE(Interpolator.Initialize(C.lFactor, C.lLength, nullptr, 0.0, C.lKind,
                                                    C.dPhaseMix));
                Interpolator.Reset();
                if (bPrime) Interpolator.Prime();
                const size_t uSilence =
                    static_cast<size_t>(Interpolator.GetDelay()) * (lRun == 0 ? 1 : 4) +
                    (lRun == 0 ? 0 : 8192);
                std::vector<double> Impulse(uSilence + 1, 0.0), Piece(1);
                Impulse[0] = 1.0;
                Interpolator.Put(Impulse.data(), static_cast<int32_t>(Impulse.size()));
                while (Interpolator.Get(Piece.data(), 1))
                    Drained[lRun].push_back(Piece[0]);
            }
            const size_t uPeak = PeakIndex(Drained[1]);
            ASSERT_LT(uPeak, Drained[0].size());
            EXPECT_EQ(Drained[0][uPeak], Drained[1][uPeak]);
        }
    }
}

} // namespace
