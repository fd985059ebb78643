// clIIRInterpolator and clIIRDecimator: the elliptic tables' pass and stop bands (lower and
// upper, factors 2 and 3), unit gain, images and aliases through the stages, block-size
// independence, the decimator's all-or-nothing Get and calls without a filter.
#include "dsp/resampling/iirmultirate.h"

#include "tests/support/rate_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using rate_stage::ErrorText;
using rate_stage::LevelDb;
using rate_stage::Tone;

// The poles nearest the unit circle (radius about 0.9984) decay by 130 dB in some 10000
// samples; the measures start after that.
constexpr size_t kSettle = 12000;
// The coefficients have 15 significant digits: the ripple reaches 0.1 dB at the band edges to
// within 1e-8 dB.
constexpr double kPassRippleDb = 0.1 + 1e-6;

TEST(IIRMultiRate, InitializeAndRefusals)
{
    struct Case {
        int32_t lFactor;
        bool bUpper;
        bool bResult;
    };
    const Case Cases[] = {{2, false, true},  {2, true, true},   {3, false, true}, {3, true, true},
                          {1, false, false}, {4, false, false}, {8, true, false}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lFactor << " " << C.bUpper);
        clIIRInterpolator Interpolator;
        clIIRDecimator Decimator;
        EXPECT_EQ(Interpolator.Initialize(C.lFactor, nullptr, C.bUpper), C.bResult);
        EXPECT_EQ(Decimator.Initialize(C.lFactor, nullptr, C.bUpper), C.bResult);
        EXPECT_EQ(Decimator.GetFactor(), C.lFactor);
        if (C.bResult) continue;
        double dSample = 0;
        EXPECT_EQ(ErrorText([&] { Interpolator.Put(&dSample, 1); }),
                  "clIIRCascade::Process(): !bInitialized");
        const std::vector<double> In(8, 1.0);
        Decimator.Put(In.data(), 8);
        EXPECT_EQ(ErrorText([&] { Decimator.Get(&dSample, 1); }),
                  "clIIRCascade::Process(): !bInitialized");
    }
    // A refused factor removes the filter installed before.
    clIIRDecimator Replaced;
    ASSERT_TRUE(Replaced.Initialize(2, nullptr, false));
    EXPECT_FALSE(Replaced.Initialize(5, nullptr, false));
    const std::vector<double> In(10, 1.0);
    Replaced.Put(In.data(), 10);
    double dOut = 0;
    EXPECT_EQ(ErrorText([&] { Replaced.Get(&dOut, 1); }), "clIIRCascade::Process(): !bInitialized");
    // Nothing was taken: with a filter again the stored samples come out.
    ASSERT_TRUE(Replaced.Initialize(2, nullptr, false));
    EXPECT_TRUE(Replaced.Get(&dOut, 5));
}

// The tables applied at the higher rate: frequencies as fractions of its Nyquist frequency.
TEST(IIRMultiRate, TablesPassAndStop)
{
    struct Case {
        int32_t lFactor;
        bool bUpper;
        double dFrequency;
        double dStopDb; // 0: must pass within the ripple
    };
    const Case Cases[] = {
        {2, false, 0.1, 0},
        {2, false, 0.45, 0},
        {2, false, 0.4875, 0},
        {2, false, 0.5, -124.8},
        {2, false, 0.55, -124.8},
        {2, false, 0.9, -124.8},
        {2, true, 0.9, 0},
        {2, true, 0.55, 0},
        {2, true, 0.5125, 0},
        {2, true, 0.5, -124.8},
        {2, true, 0.45, -124.8},
        {2, true, 0.1, -124.8},
        {3, false, 0.05, 0},
        {3, false, 0.3, 0},
        {3, false, 0.325, 0},
        {3, false, 0.34, -125.4},
        {3, false, 0.6, -125.4},
        {3, false, 0.95, -125.4},
        {3, true, 0.685, 0},
        {3, true, 0.8, 0},
        {3, true, 0.95, 0},
        // The high-pass's stop band reaches 121.298 dB.
        {3, true, 0.66, -121.29},
        {3, true, 0.4, -121.29},
        {3, true, 0.05, -121.29},
    };
    const double dAmplitude = 0.5;
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lFactor << " " << C.bUpper << " " << C.dFrequency);
        clIIRMultiRate Filter;
        ASSERT_TRUE(Filter.Initialize(C.lFactor, nullptr, C.bUpper));
        std::vector<double> Signal = Tone(kSettle + 16384, C.dFrequency, dAmplitude);
        Filter.Process(Signal.data(), static_cast<int32_t>(Signal.size()));
        const double dLevel = LevelDb(Signal, kSettle, C.dFrequency, dAmplitude);
        if (C.dStopDb == 0)
            EXPECT_NEAR(dLevel, 0.0, kPassRippleDb);
        else
            EXPECT_LT(dLevel, C.dStopDb);
    }
}

TEST(IIRMultiRate, ConstantSettlesAtOne)
{
    for (const int32_t lFactor : {2, 3}) {
        SCOPED_TRACE(lFactor);
        clIIRInterpolator Interpolator;
        ASSERT_TRUE(Interpolator.Initialize(lFactor, nullptr, false));
        const std::vector<double> Out =
            rate_stage::Upsample(Interpolator, lFactor, std::vector<double>(kSettle, 1.0), 1000);
        ASSERT_EQ(Out.size(), kSettle * static_cast<size_t>(lFactor));
        double dWorst = 0;
        for (size_t n = Out.size() / 2; n < Out.size(); n++)
            dWorst = std::fmax(dWorst, std::fabs(Out[n] - 1.0));
        // 0 dB at 0 Hz; what is left are the images of 0 Hz at multiples of the input rate,
        // of amplitude up to 2 before the stop band takes them 124.8 dB or more down.
        EXPECT_LT(dWorst, 2 * std::pow(10.0, -124.8 / 20));
    }
}

// Through the stages of 2: the interpolator passes an input at 0.9 of its Nyquist frequency
// (0.45 of the output's) and puts its image at 0.55 at least 124.8 dB down; the upper band
// keeps the image instead. The decimator passes 0.45 and removes 0.55 before it folds.
TEST(IIRMultiRate, ImagesAndAliases)
{
    const double dAmplitude = 0.5;
    for (const bool bUpper : {false, true}) {
        SCOPED_TRACE(bUpper ? "upper" : "lower");
        clIIRInterpolator Interpolator;
        ASSERT_TRUE(Interpolator.Initialize(2, nullptr, bUpper));
        const std::vector<double> Out =
            rate_stage::Upsample(Interpolator, 2, Tone(kSettle + 8192, 0.9, dAmplitude), 1024);
        ASSERT_FALSE(Out.empty());
        const double dKept = bUpper ? 0.55 : 0.45;
        EXPECT_NEAR(LevelDb(Out, 2 * kSettle, dKept, dAmplitude), 0.0, kPassRippleDb);
        EXPECT_LT(LevelDb(Out, 2 * kSettle, 1.0 - dKept, dAmplitude), -124.8);
    }
    clIIRDecimator Decimator;
    ASSERT_TRUE(Decimator.Initialize(2, nullptr, false));
    const std::vector<double> Passed =
        rate_stage::Downsample(Decimator, 2, Tone(2 * kSettle + 16384, 0.45, dAmplitude), 4096);
    Decimator.Reset();
    const std::vector<double> Folded =
        rate_stage::Downsample(Decimator, 2, Tone(2 * kSettle + 16384, 0.55, dAmplitude), 4096);
    EXPECT_NEAR(LevelDb(Passed, kSettle, 0.9, dAmplitude), 0.0, kPassRippleDb);
    EXPECT_LT(LevelDb(Folded, kSettle, 0.9, dAmplitude), -124.8);
}

TEST(IIRMultiRate, BlockSizesGiveIdenticalOutput)
{
    const std::vector<double> In = Tone(3000, 0.3, 0.5);
    for (const int32_t lFactor : {2, 3}) {
        SCOPED_TRACE(lFactor);
        std::vector<double> UpFirst, DownFirst;
        for (const size_t uBlock : {1000, 7, 1}) {
            clIIRInterpolator Interpolator;
            clIIRDecimator Decimator;
            ASSERT_TRUE(Interpolator.Initialize(lFactor, nullptr, true));
            ASSERT_TRUE(Decimator.Initialize(lFactor, nullptr, false));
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

TEST(IIRMultiRate, DecimatorGetIsAllOrNothing)
{
    clIIRDecimator Decimator;
    ASSERT_TRUE(Decimator.Initialize(2, nullptr, false));
    const std::vector<double> In(20, 0.25);
    std::vector<double> Out(10, 7.0);
    Decimator.Put(In.data(), 19);
    EXPECT_FALSE(Decimator.Get(Out.data(), 10));
    EXPECT_EQ(Out, std::vector<double>(10, 7.0));
    Decimator.Put(In.data(), 1);
    EXPECT_TRUE(Decimator.Get(Out.data(), 10));
    Decimator.Put(In.data(), 1);
    EXPECT_FALSE(Decimator.Get(Out.data(), 1));
}

} // namespace
