// clFIRInterpolator and clFIRDecimator: design lengths and refusals, unit gain, pass band and
// stop band of the lower and upper bands in both phase forms, block-size independence and
// the decimator's all-or-nothing Get.
#include "dsp/resampling/firmultirate.h"

#include "dsp/dspop/dspop.h"

#include "tests/support/rate_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using rate_stage::ErrorText;
using rate_stage::LevelDb;
using rate_stage::Tone;

// The windows' side lobes lie 2^-24 (144.5 dB) below the main lobe; the stop bands of the
// designs are at least that far down once past the transition.
constexpr double kDesignStopDb = -144.0;

TEST(FIRMultiRate, DesignLengthsAndRefusals)
{
    struct Case {
        int32_t lFactor;
        bool bUpper;
        int32_t lTaps;
        bool bResult;
        int32_t lLength;
    };
    const Case Cases[] = {
        {2, false, 0, true, 255},  {2, true, 0, true, 255},  {3, false, 0, true, 383},
        {3, true, 0, true, 191},   {4, false, 0, true, 511}, {4, true, 0, true, 127},
        {8, false, 0, true, 1023}, {8, true, 0, true, 63},   {2, false, 100, true, 99},
        {5, false, 0, false, 0},   {1, false, 0, false, 0},  {16, true, 0, false, 0},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lFactor << " " << C.bUpper << " " << C.lTaps);
        clFIRInterpolator Interpolator;
        clFIRDecimator Decimator;
        EXPECT_EQ(Interpolator.Initialize(C.lFactor, nullptr, C.bUpper, C.lTaps), C.bResult);
        EXPECT_EQ(Decimator.Initialize(C.lFactor, nullptr, C.bUpper, C.lTaps), C.bResult);
        EXPECT_EQ(Interpolator.GetFactor(), C.lFactor);
        EXPECT_EQ(Interpolator.GetLength(), C.lLength);
        EXPECT_EQ(Decimator.GetLength(), C.lLength);
        double dSample = 0;
        if (!C.bResult) {
            EXPECT_EQ(ErrorText([&] { Interpolator.Put(&dSample, 1); }),
                      "clFIRInterpolator::Put(): !bInitialized");
            EXPECT_EQ(ErrorText([&] { Decimator.Put(&dSample, 1); }),
                      "clFIRDecimator::Put(): !bInitialized");
            EXPECT_EQ(ErrorText([&] { Decimator.Get(&dSample, 1); }),
                      "clFIRDecimator::Get(): !bInitialized");
        }
    }
    // A good design replaced by a refused one leaves no filter behind.
    clFIRInterpolator Replaced;
    ASSERT_TRUE(Replaced.Initialize(2, nullptr, false, 0));
    EXPECT_FALSE(Replaced.InitializeMinimumPhase(6, nullptr, false, 0, 0.0));
    double dSample = 0;
    EXPECT_EQ(ErrorText([&] { Replaced.Put(&dSample, 1); }),
              "clFIRInterpolator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Replaced.Initialize(2, nullptr, false, -5); }),
              "clDSPOp::FIRDesign(): lTaps <= 0");
    EXPECT_EQ(ErrorText([&] { Replaced.Put(&dSample, 1); }),
              "clFIRInterpolator::Put(): !bInitialized");
    // Uninitialize removes the filter but keeps what the FIFO holds.
    ASSERT_TRUE(Replaced.Initialize(2, nullptr, false, 0));
    Replaced.Put(&dSample, 1);
    Replaced.Uninitialize();
    double dOut[2];
    EXPECT_TRUE(Replaced.Get(dOut, 2));
    EXPECT_EQ(Replaced.GetLength(), 0);
}

// Zero insertion leaves 1 / factor of the mean; the unit-sum design and the gain restore
// it. What is left is the image of 0 Hz at multiples of the input rate, in the stop band.
TEST(FIRMultiRate, ConstantSettlesAtOne)
{
    for (const int32_t lFactor : {2, 3, 4, 8}) {
        for (const bool bMinimum : {false, true}) {
            SCOPED_TRACE(testing::Message() << lFactor << (bMinimum ? " minimum" : " linear"));
            clFIRInterpolator Interpolator;
            ASSERT_TRUE(bMinimum
                            ? Interpolator.InitializeMinimumPhase(lFactor, nullptr, false, 0, 0.0)
                            : Interpolator.Initialize(lFactor, nullptr, false, 0));
            const std::vector<double> Out =
                rate_stage::Upsample(Interpolator, lFactor, std::vector<double>(1024, 1.0), 256);
            ASSERT_EQ(Out.size(), 1024u * static_cast<size_t>(lFactor));
            double dWorst = 0;
            for (size_t n = 1024; n < Out.size(); n++)
                dWorst = std::fmax(dWorst, std::fabs(Out[n] - 1.0));
            EXPECT_LT(dWorst, 1e-6);
        }
    }
}

// Tones through each stage: frequencies as fractions of the higher rate's Nyquist
// frequency. An interpolator of 2 turns an input tone at f into f and its image 1 - f; the
// lower band keeps f, the upper band keeps 1 - f. A decimator folds its input at 0.5.
TEST(FIRMultiRate, PassAndStopBands)
{
    struct Case {
        const char *cpName;
        int32_t lFactor;
        bool bUpper;
        bool bMinimum;
        double dKept;    // output component that must pass within 0.05 dB
        double dRemoved; // output component that must be below the design's stop band
    };
    const Case Cases[] = {
        {"lower", 2, false, false, 0.45, 0.55},
        {"lower, minimum phase", 2, false, true, 0.45, 0.55},
        {"upper", 2, true, false, 0.9, 0.1},
        {"upper, image near the edge", 2, true, false, 0.55, 0.45},
        {"upper, minimum phase", 2, true, true, 0.9, 0.1},
        {"factor 3", 3, false, false, 0.25, 2.0 / 3 - 0.25},
        {"factor 4", 4, false, false, 0.2, 0.5 - 0.2},
    };
    const double dAmplitude = 0.5;
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.cpName);
        clFIRInterpolator Interpolator;
        ASSERT_TRUE(C.bMinimum
                        ? Interpolator.InitializeMinimumPhase(C.lFactor, nullptr, C.bUpper, 0, 0.0)
                        : Interpolator.Initialize(C.lFactor, nullptr, C.bUpper, 0));
        // The input tone, at the input rate's scale.
        const double dInput = (C.bUpper ? C.dRemoved : C.dKept) * C.lFactor;
        const std::vector<double> Out =
            rate_stage::Upsample(Interpolator, C.lFactor, Tone(8192, dInput, dAmplitude), 1024);
        ASSERT_FALSE(Out.empty());
        const size_t uSkip = 4096;
        EXPECT_NEAR(LevelDb(Out, uSkip, C.dKept, dAmplitude), 0.0, 0.05);
        EXPECT_LT(LevelDb(Out, uSkip, C.dRemoved, dAmplitude), kDesignStopDb);
    }
    // The decimator of 2: 0.45 passes, 0.55 (folding onto 0.45) is removed.
    for (const bool bMinimum : {false, true}) {
        SCOPED_TRACE(bMinimum ? "decimator, minimum phase" : "decimator");
        clFIRDecimator Decimator;
        ASSERT_TRUE(bMinimum ? Decimator.InitializeMinimumPhase(2, nullptr, false, 0, 0.0)
                             : Decimator.Initialize(2, nullptr, false, 0));
        const std::vector<double> Passed =
            rate_stage::Downsample(Decimator, 2, Tone(16384, 0.45, dAmplitude), 4096);
        Decimator.Reset();
        const std::vector<double> Folded =
            rate_stage::Downsample(Decimator, 2, Tone(16384, 0.55, dAmplitude), 4096);
        ASSERT_EQ(Passed.size(), 8192u);
        ASSERT_EQ(Folded.size(), 8192u);
        EXPECT_NEAR(LevelDb(Passed, 2048, 0.9, dAmplitude), 0.0, 0.05);
        EXPECT_LT(LevelDb(Folded, 2048, 0.9, dAmplitude), kDesignStopDb);
    }
}

// The minimum-phase design answers at once; the linear-phase one waits half its length.
TEST(FIRMultiRate, MinimumPhaseAnswersEarly)
{
    struct Case {
        bool bMinimum;
        double dMix;
        int32_t lPeakFirst, lPeakLast;
    };
    const Case Cases[] = {{false, 0.0, 127, 127}, {true, 0.0, 0, 24}, {true, 1.0, 100, 140}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.bMinimum << " " << C.dMix);
        clFIRInterpolator Interpolator;
        ASSERT_TRUE(C.bMinimum ? Interpolator.InitializeMinimumPhase(2, nullptr, false, 0, C.dMix)
                               : Interpolator.Initialize(2, nullptr, false, 0));
        std::vector<double> Impulse(256, 0.0);
        Impulse[0] = 1.0;
        const std::vector<double> Out = rate_stage::Upsample(Interpolator, 2, Impulse, 256);
        int32_t lPeak = 0;
        for (int32_t n = 0; n < static_cast<int32_t>(Out.size()); n++)
            if (std::fabs(Out[static_cast<size_t>(n)]) > std::fabs(Out[static_cast<size_t>(lPeak)]))
                lPeak = n;
        EXPECT_GE(lPeak, C.lPeakFirst);
        EXPECT_LE(lPeak, C.lPeakLast);
    }
}

TEST(FIRMultiRate, BlockSizesGiveIdenticalOutput)
{
    const std::vector<double> In = Tone(3000, 0.3, 0.5);
    for (const int32_t lFactor : {2, 3}) {
        SCOPED_TRACE(lFactor);
        std::vector<double> UpFirst, DownFirst;
        for (const size_t uBlock : {1000, 7, 1}) {
            clFIRInterpolator Interpolator;
            clFIRDecimator Decimator;
            ASSERT_TRUE(Interpolator.Initialize(lFactor, nullptr, false, 0));
            ASSERT_TRUE(Decimator.Initialize(lFactor, nullptr, false, 0));
            const std::vector<double> Up = rate_stage::Upsample(Interpolator, lFactor, In, uBlock);
            const std::vector<double> Down = rate_stage::Downsample(Decimator, lFactor, In, uBlock);
            ASSERT_EQ(Up.size(), In.size() * static_cast<size_t>(lFactor));
            ASSERT_EQ(Down.size(), In.size() / static_cast<size_t>(lFactor));
            if (UpFirst.empty()) {
                UpFirst = Up;
                DownFirst = Down;
                continue;
            }
            EXPECT_EQ(Up, UpFirst) << uBlock;
            EXPECT_EQ(Down, DownFirst) << uBlock;
        }
    }
}

TEST(FIRMultiRate, DecimatorGetIsAllOrNothing)
{
    clFIRDecimator Decimator;
    ASSERT_TRUE(Decimator.Initialize(2, nullptr, false, 0));
    const std::vector<double> In(20, 0.25);
    std::vector<double> Out(10, 7.0);
    Decimator.Put(In.data(), 19);
    EXPECT_FALSE(Decimator.Get(Out.data(), 10));
    EXPECT_EQ(Out, std::vector<double>(10, 7.0));
    Decimator.Put(In.data(), 1);
    EXPECT_TRUE(Decimator.Get(Out.data(), 10));
    // Nothing kept: one more sample is not enough for one output.
    Decimator.Put(In.data(), 1);
    EXPECT_FALSE(Decimator.Get(Out.data(), 1));
    // Reset empties the FIFO and the history: the same input gives the same output again.
    Decimator.Reset();
    Decimator.Put(In.data(), 20);
    std::vector<double> Again(10);
    EXPECT_TRUE(Decimator.Get(Again.data(), 10));
    EXPECT_EQ(Again, Out);
}

// The stages' coefficients, read through their filter object.
template <typename Stage> class clFIRProbe : public Stage {
public:
    std::vector<double> Coefficients() const
    {
        clAlignedAlloc Coeffs;
        const int32_t lTaps = this->pFIR->FIRGetCoefficients(Coeffs);
        const double *dpCoeffs = static_cast<const double *>(Coeffs.GetPtr());
        return std::vector<double>(dpCoeffs, dpCoeffs + lTaps);
    }
};

// Each stage gives, number for number, what the filter object gives for the textbook form
// of its job in the same vector build: the interpolator what zero insertion, FIRFilter over
// the zeros and the gain give; the decimator what FIRDecimate gives sample by sample.
TEST(FIRMultiRate, StagesMatchTheTextbookForms)
{
    struct Case {
        int32_t lFactor;
        bool bUpper;
        int32_t lTaps;
        bool bMinimumPhase;
    };
    const Case Cases[] = {{2, false, 0, false},  {2, true, 0, false},   {3, false, 0, false},
                          {3, true, 255, false}, {4, false, 0, false},  {8, false, 0, true},
                          {2, false, 255, true}, {3, false, 31, false}, {8, true, 9, false}};
    std::mt19937 Random(7);
    std::uniform_real_distribution<double> Sample(-1.0, 1.0);
    std::vector<double> In(6000);
    for (double &d : In)
        d = Sample(Random);
    const size_t Blocks[] = {1, 2, 3, 63, 64, 65, 500, 1024, 7};
    // Every kernel the processor offers: the AVX-512 one (where present) and the others.
    for (const bool bAvx512 : {true, false})
        for (const Case &C : Cases) {
            SCOPED_TRACE(testing::Message() << C.lFactor << (C.bUpper ? " upper " : " lower ")
                                            << C.lTaps << (C.bMinimumPhase ? " minimum phase" : "")
                                            << (bAvx512 ? "" : " no AVX-512"));
            fir_kernels_allow_avx512(bAvx512);
            clFIRProbe<clFIRInterpolator> Interpolator;
            clFIRProbe<clFIRDecimator> Decimator;
            if (C.bMinimumPhase) {
                ASSERT_TRUE(Interpolator.InitializeMinimumPhase(C.lFactor, nullptr, C.bUpper,
                                                                C.lTaps, 0.0));
                ASSERT_TRUE(
                    Decimator.InitializeMinimumPhase(C.lFactor, nullptr, C.bUpper, C.lTaps, 0.0));
            } else {
                ASSERT_TRUE(Interpolator.Initialize(C.lFactor, nullptr, C.bUpper, C.lTaps));
                ASSERT_TRUE(Decimator.Initialize(C.lFactor, nullptr, C.bUpper, C.lTaps));
            }
            const std::vector<double> Coeffs = Interpolator.Coefficients();
            std::unique_ptr<clDSPOp> Up(dspop_new()), Down(dspop_new());
            Up->FIRInitialize(Coeffs.data(), static_cast<int32_t>(Coeffs.size()));
            Down->FIRInitialize(Coeffs.data(), static_cast<int32_t>(Coeffs.size()));
            size_t uPos = 0, uBlock = 0;
            std::vector<double> Expected, Got;
            while (uPos < In.size()) {
                const size_t uCount =
                    std::min(Blocks[uBlock++ % std::size(Blocks)], In.size() - uPos);
                const int32_t lCount = static_cast<int32_t>(uCount);
                const int32_t lUp = lCount * C.lFactor;
                Expected.assign(static_cast<size_t>(lUp), 0.0);
                Up->Interpolate(Expected.data(), In.data() + uPos, C.lFactor, lCount);
                Up->FIRFilter(Expected.data(), lUp);
                Up->Mul(Expected.data(), static_cast<double>(C.lFactor), lUp);
                Got.assign(static_cast<size_t>(lUp), 0.0);
                Interpolator.Put(In.data() + uPos, lCount);
                ASSERT_TRUE(Interpolator.Get(Got.data(), lUp));
                ASSERT_EQ(Got, Expected) << uPos;
                uPos += uCount;
            }
            // The decimator in blocks of whole output counts.
            std::vector<double> Whole(In.size() / static_cast<size_t>(C.lFactor));
            Whole.resize(static_cast<size_t>(Down->FIRDecimate(Whole.data(), In.data(), C.lFactor,
                                                               static_cast<int32_t>(In.size()))));
            std::vector<double> Streamed;
            uPos = 0;
            uBlock = 0;
            while (uPos + static_cast<size_t>(C.lFactor) <= In.size()) {
                const size_t uOut = std::min(Blocks[uBlock++ % std::size(Blocks)],
                                             (In.size() - uPos) / static_cast<size_t>(C.lFactor));
                const size_t uIn = uOut * static_cast<size_t>(C.lFactor);
                Decimator.Put(In.data() + uPos, static_cast<int32_t>(uIn));
                Got.assign(uOut, 0.0);
                ASSERT_TRUE(Decimator.Get(Got.data(), static_cast<int32_t>(uOut)));
                Streamed.insert(Streamed.end(), Got.begin(), Got.end());
                uPos += uIn;
            }
            Streamed.resize(std::min(Streamed.size(), Whole.size()));
            Whole.resize(Streamed.size());
            EXPECT_EQ(Streamed, Whole);
        }
    fir_kernels_allow_avx512(true);
}

} // namespace
