// clInterpolator: the formulas' worked values, the stepping, refused calls, and the rounding
// edges of long streams at ratio 6 and 160/147.
#include "dsp/resampling/interpolator.h"

#include "foundation/exception.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Interpolator, WorkedValues)
{
    clInterpolator Linear;
    Linear.Initialize(0, 2.0);
    const double dIn[3] = {2, 4, 6};
    double dOut[8];
    ASSERT_EQ(Linear.Process(dOut, 6, dIn, 3), 6);
    const double dExpected[6] = {0, 0, 1, 2, 3, 4};
    for (int i = 0; i < 6; i++)
        EXPECT_DOUBLE_EQ(dOut[i], dExpected[i]) << i;

    // Ratio 4: outputs at x = 0.25, 0.5, 0.75, 1 between y1 and y2 (linear shows x).
    clInterpolator Four;
    Four.Initialize(0, 4.0);
    const double dStep[2] = {0, 1};
    ASSERT_EQ(Four.Process(dOut, 8, dStep, 2), 8);
    EXPECT_DOUBLE_EQ(dOut[4], 0.0);
    EXPECT_DOUBLE_EQ(dOut[7], 0.0);
    const double dNext[1] = {0};
    ASSERT_EQ(Four.Process(dOut, 4, dNext, 1), 4);
    EXPECT_DOUBLE_EQ(dOut[0], 0.25);
    EXPECT_DOUBLE_EQ(dOut[1], 0.5);
    EXPECT_DOUBLE_EQ(dOut[2], 0.75);
    EXPECT_DOUBLE_EQ(dOut[3], 1.0);

    // Hermite with tension and bias 0 is Catmull-Rom; the quadratic B-spline at x = 0.
    const double y[4] = {0.3, -0.7, 0.9, 0.2};
    auto ValueAt = [&](int32_t lType, double dRatio, int32_t lOutput) {
        clInterpolator Object;
        Object.Initialize(lType, dRatio);
        std::vector<double> Out(64);
        int32_t lGot = 0;
        for (int i = 0; i < 4; i++)
            lGot += Object.Process(Out.data() + lGot, 8, &y[i], 1);
        return Out[static_cast<size_t>(lOutput)];
    };
    // Ratio 2: the outputs after the fourth input are at x = 0.5 and 1 with y0 .. y3 = y.
    const double x = 0.5;
    const double dCatmull =
        0.5 * ((2 * y[1]) + (-y[0] + y[2]) * x + (2 * y[0] - 5 * y[1] + 4 * y[2] - y[3]) * x * x +
               (-y[0] + 3 * y[1] - 3 * y[2] + y[3]) * x * x * x);
    EXPECT_NEAR(ValueAt(3, 2.0, 6), dCatmull, 1e-15);
    // Ratio 1 gives x = 1 only; the quadratic formula at x = 0 is reached through the phase
    // that ratio 2 leaves: its second output of an input is at x = 1, (y1 + y2)/2.
    EXPECT_NEAR(ValueAt(4, 2.0, 7), (y[1] + y[2]) / 2, 1e-15);
    EXPECT_NEAR(
        ValueAt(4, 2.0, 6),
        [&] {
            const double c = (0.5 + 1) / 2;
            return (c + 0.5 - c * c) * y[2] + (c * c / 2) * y[1] + ((1 - c) * (1 - c) / 2) * y[3];
        }(),
        1e-15);
}

TEST(Interpolator, QuadraticAtZeroAndCosineInFloat)
{
    // x = 0 is never an output (the phase steps first), so the formula's value there is
    // read as the limit of small steps: ratio 1e6 gives x = 1e-6.
    const double y[4] = {0.3, -0.7, 0.9, 0.2};
    clInterpolator Quadratic;
    Quadratic.Initialize(4, 1e6);
    std::vector<double> Out(4000010);
    int32_t lGot = 0;
    for (int i = 0; i < 3; i++)
        lGot += Quadratic.Process(Out.data(), 1000001, &y[i], 1);
    lGot = Quadratic.Process(Out.data(), 1000001, &y[3], 1);
    ASSERT_GE(lGot, 1);
    EXPECT_NEAR(Out[0], y[1] / 8 + 3 * y[2] / 4 + y[3] / 8, 1e-5);

    clInterpolator Cosine;
    Cosine.Initialize(1, 2.0);
    const float fIn[2] = {1.0f, 3.0f};
    float fOut[4];
    ASSERT_EQ(Cosine.Process(fOut, 4, fIn, 2), 4);
    // After 1, 3 the history is 0, 0, 1, 3: between y1 = 0 and y2 = 1 at x = 0.5 and 1, with
    // the float pi.
    const float fM = (1.0f - std::cos(3.1415927f * 0.5f)) / 2.0f;
    EXPECT_EQ(fOut[2], fM);
    EXPECT_FLOAT_EQ(fOut[3], 1.0f);
}

TEST(Interpolator, RefusedCalls)
{
    clInterpolator Object;
    Object.Initialize(0, 2.0);
    const double dIn[3] = {1, 2, 3};
    double dOut[8] = {0};
    EXPECT_EQ(ErrorText([&] { Object.Process(dOut, 5, dIn, 3); }),
              "clInterpolator::Process(): destination too short");
    // Nothing changed: the next call with room gives what a fresh object gives.
    clInterpolator Fresh;
    Fresh.Initialize(0, 2.0);
    double dExpected[8] = {0};
    ASSERT_EQ(Object.Process(dOut, 6, dIn, 3), 6);
    ASSERT_EQ(Fresh.Process(dExpected, 6, dIn, 3), 6);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(dOut[i], dExpected[i]);
    EXPECT_EQ(Object.Process(dOut, 6, dIn, 0), 0);
    EXPECT_EQ(ErrorText([&] { Object.SetRatio(0.99); }),
              "clInterpolator::SetRatio(): incorrect ratio");
    EXPECT_EQ(ErrorText([&] { Object.SetRatio(std::nan("")); }),
              "clInterpolator::SetRatio(): incorrect ratio");
    EXPECT_EQ(ErrorText([&] { Object.SetRatio(INFINITY); }),
              "clInterpolator::SetRatio(): incorrect ratio");
    EXPECT_EQ(ErrorText([&] { Object.SetType(5); }), "clInterpolator::SetType(): unknown type");
    EXPECT_EQ(ErrorText([&] { Object.SetType(-1); }), "clInterpolator::SetType(): unknown type");
    // A copy takes type and ratio with a fresh state.
    clInterpolator Copy;
    Copy = Object;
    Object.Reset();
    double dA[8], dB[8];
    ASSERT_EQ(Copy.Process(dA, 6, dIn, 3), Object.Process(dB, 6, dIn, 3));
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(dA[i], dB[i]);
}

// Ratio 6 (32 -> 192, 8 -> 48, 44.1 -> 264.6 kHz) and 160/147 in 3000 blocks of the engine's
// 8/75 s with dstLen = ceil(srcLen x ratio): no call throws or loses an output, and the stream
// begins with what one long call over its first 300 blocks gives (up to outputs that call
// still keeps at its end).
TEST(Interpolator, RoundingEdgesLoseNothing)
{
    struct clCase {
        double dIn, dOut;
    };
    const clCase Cases[] = {{32000, 192000}, {8000, 48000}, {44100, 264600}, {44100, 48000}};
    std::mt19937_64 Gen(5);
    std::uniform_real_distribution<double> Dist(-1, 1);
    for (const clCase &Case : Cases) {
        const double dRatio = Case.dOut / Case.dIn;
        const int32_t lBlock = static_cast<int32_t>(Case.dIn * 8 / 75);
        std::vector<double> In(static_cast<size_t>(lBlock) * 3000);
        for (double &Value : In)
            Value = Dist(Gen);
        for (const int32_t lType : {1, 3}) {
            clInterpolator Split, Whole;
            Split.Initialize(lType, dRatio);
            Whole.Initialize(lType, dRatio);
            // One long call over the first 300 blocks: the split stream must begin with it.
            const int32_t lPrefix = 300 * lBlock;
            std::vector<double> Expected(static_cast<size_t>(std::ceil(lPrefix * dRatio)));
            const int32_t lAll = Whole.Process(
                Expected.data(), static_cast<int32_t>(Expected.size()), In.data(), lPrefix);
            Expected.resize(static_cast<size_t>(lAll));
            std::vector<double> Buffer(static_cast<size_t>(std::ceil(lBlock * dRatio)));
            size_t uTotal = 0;
            bool bSame = true;
            for (size_t uPos = 0; uPos < In.size(); uPos += static_cast<size_t>(lBlock)) {
                int32_t lOut = 0;
                ASSERT_NO_THROW(lOut = Split.Process(Buffer.data(),
                                                     static_cast<int32_t>(Buffer.size()),
                                                     In.data() + uPos, lBlock));
                for (int32_t i = 0; i < lOut; i++, uTotal++)
                    if (uTotal < Expected.size() &&
                        Buffer[static_cast<size_t>(i)] != Expected[uTotal])
                        bSame = false;
            }
            EXPECT_TRUE(bSame) << dRatio << " type " << lType;
            // Every input made its outputs: none was dropped (at most two still kept).
            EXPECT_GE(static_cast<double>(uTotal), In.size() * dRatio - 2) << dRatio;
            EXPECT_LE(static_cast<double>(uTotal), std::ceil(In.size() * dRatio)) << dRatio;
        }
    }
}

} // namespace
