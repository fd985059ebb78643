// The static numeric helpers of clDSPOp and its rounding.
#include "dsp/dspop/dspop.h"
#include "tests/support/dspop_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

// This is -2^63. It is also the correct result for an input of exactly -2^63, so the value alone
// does not tell an overflow from that one input.
constexpr int64_t kIndefinite = std::numeric_limits<int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs Call and turns the outcome into text, so one string comparison checks both that the
// exception came and what it says. Exceptions of other types are not caught here and reach
// googletest.
template <typename Fn> std::string RangeErrorText(Fn &&Call)
{
    try {
        Call();
    } catch (const std::range_error &Error) {
        return Error.what();
    }
    // Reached when Call returns normally. The text matches none of the expected messages, so a
    // missing exception fails the comparison and says why.
    return "(no std::range_error)";
}

// Shared by the next two tests: lExp is the expected exponent for TwosExp but the expected power
// itself for ToPowerOfTwo.
struct PowerCase {
    int32_t lValue;
    int32_t lExp;
};

TEST(DSPNumeric, TwosExpIsTheSmallestSufficientExponent)
{
    // The result is the smallest e with 2^e >= value: 1024 gives 10, and 1025 needs 11. Values of
    // 1 and below, negative ones included, give 0.
    const PowerCase Cases[] = {
        {0, 0},     {1, 0},           {-5, 0},         {std::numeric_limits<int32_t>::min(), 0},
        {2, 1},     {3, 2},           {1000, 10},      {1024, 10},
        {1025, 11}, {1073741823, 30}, {1073741824, 30}};
    for (const PowerCase &Case : Cases)
        EXPECT_EQ(clDSPOp::TwosExp(Case.lValue), Case.lExp) << Case.lValue;
    // 2^30 = 1073741824 is the last accepted value. One more would need 2^31, which an int32_t
    // cannot hold.
    for (int32_t lValue : {1073741825, std::numeric_limits<int32_t>::max()})
        EXPECT_EQ(RangeErrorText([&] { clDSPOp::TwosExp(lValue); }),
                  "clDSPOp::TwosExp(): overflow");
}

TEST(DSPNumeric, ToPowerOfTwoIsTheNextPower)
{
    // A power of two maps to itself, as 4096 does, while 4097 goes up to 8192. Values of 1 and
    // below give 1.
    const PowerCase Cases[] = {{-7, 1},
                               {0, 1},
                               {1, 1},
                               {3, 4},
                               {4096, 4096},
                               {4097, 8192},
                               {536870913, 1073741824},
                               {1073741824, 1073741824}};
    for (const PowerCase &Case : Cases)
        EXPECT_EQ(clDSPOp::ToPowerOfTwo(Case.lValue), Case.lExp) << Case.lValue;
    for (int32_t lValue : {1073741825, std::numeric_limits<int32_t>::max()})
        EXPECT_EQ(RangeErrorText([&] { clDSPOp::ToPowerOfTwo(lValue); }),
                  "clDSPOp::ToPowerOfTwo(): overflow");
}

TEST(DSPNumeric, SmallestCommonMultipleGivesTheFactorsOfTheLcm)
{
    struct Case {
        int32_t lA, lB, lFactorA, lFactorB;
    };
    // The factors bring both inputs to their least common multiple: 44100 * 160 = 48000 * 147 =
    // 7056000. The row with 1048576 has a factor of exactly 2^20, which is still accepted.
    const Case Cases[] = {{44100, 48000, 160, 147},   {96000, 48000, 1, 2},
                          {48000, 96000, 2, 1},       {7, 7, 1, 1},
                          {1, 1048576, 1048576, 1},   {352800, 384000, 160, 147},
                          {11025, 768000, 10240, 147}};
    for (const Case &C : Cases) {
        // No expected factor is -1, so an output that was not written fails the comparison.
        int32_t lFactorA = -1, lFactorB = -1;
        clDSPOp::SmallestCommonMultiple(C.lA, C.lB, &lFactorA, &lFactorB);
        EXPECT_EQ(lFactorA, C.lFactorA) << C.lA << " " << C.lB;
        EXPECT_EQ(lFactorB, C.lFactorB) << C.lA << " " << C.lB;
    }
    // Against the library's lcm over the rates the resamplers pair up.
    const int32_t Rates[] = {8000,   11025,  22050,   32000,   44100,   48000,
                             88200,  96000,  176400,  192000,  352800,  384000,
                             705600, 768000, 2822400, 5644800, 11289600};
    // All 289 ordered pairs are tried, so both argument orders and equal rates are included; equal
    // rates need factors of 1 and 1.
    for (int32_t lA : Rates) {
        for (int32_t lB : Rates) {
            int32_t lFactorA = 0, lFactorB = 0;
            clDSPOp::SmallestCommonMultiple(lA, lB, &lFactorA, &lFactorB);
            // The products below are formed in 64 bits, so even a wrong factor cannot overflow the
            // check itself.
            const int64_t iLcm = std::lcm(static_cast<int64_t>(lA), static_cast<int64_t>(lB));
            EXPECT_EQ(static_cast<int64_t>(lFactorA) * lA, iLcm) << lA << " " << lB;
            EXPECT_EQ(static_cast<int64_t>(lFactorB) * lB, iLcm) << lA << " " << lB;
        }
    }
}

TEST(DSPNumeric, SmallestCommonMultipleFailuresLeaveTheOutputs)
{
    struct Case {
        int32_t lA, lB;
        const char *cpText;
    };
    // Negative inputs get the same message as 0. In the fourth row the factor is 1048577, one past
    // 2^20. In the last row the common divisor 2 is taken out first, and the remaining factor
    // 1048583 is still too large.
    const Case Cases[] = {
        {0, 48000, "clDSPOp::SmallestCommonMultiple(): either input is 0"},
        {44100, -1, "clDSPOp::SmallestCommonMultiple(): either input is 0"},
        {-44100, -48000, "clDSPOp::SmallestCommonMultiple(): either input is 0"},
        {1, 1048577, "clDSPOp::SmallestCommonMultiple(): maximum factor exceeded"},
        {2, 2 * 1048583, "clDSPOp::SmallestCommonMultiple(): maximum factor exceeded"},
    };
    for (const Case &C : Cases) {
        // Two different starting values show whether either output was written before the
        // exception was thrown.
        int32_t lFactorA = 11, lFactorB = 13;
        EXPECT_EQ(RangeErrorText(
                      [&] { clDSPOp::SmallestCommonMultiple(C.lA, C.lB, &lFactorA, &lFactorB); }),
                  C.cpText)
            << C.lA << " " << C.lB;
        EXPECT_EQ(lFactorA, 11);
        EXPECT_EQ(lFactorB, 13);
    }
}

TEST(DSPNumeric, SincUsesTheDoubleNearestPiWithoutACentreCase)
{
    // Sinc(x) is sin(pi x) / (pi x). At 0.5 that is 1 / (pi / 2) = 2 / pi; at -1.5 the sine is 1
    // and the divisor -1.5 pi.
    EXPECT_DOUBLE_EQ(clDSPOp::Sinc(0.5), 2.0 / M_PI);
    EXPECT_DOUBLE_EQ(clDSPOp::Sinc(-1.5), -2.0 / (3.0 * M_PI));
    // sin of the double nearest pi is about 1.2e-16, not 0.
    const double dAtOne = clDSPOp::Sinc(1.0);
    // About 1.2e-16 divided by pi is 3.9e-17, which lies inside the two bounds below. A special
    // case returning 0 for whole numbers would fail.
    EXPECT_EQ(dAtOne, std::sin(M_PI) / M_PI);
    EXPECT_GT(dAtOne, 3.8e-17);
    EXPECT_LT(dAtOne, 4.0e-17);
    // At 0 the formula is 0 / 0, so a caller that needs the limit value 1 has to handle the centre
    // itself.
    EXPECT_TRUE(std::isnan(clDSPOp::Sinc(0.0)));
    // Close to 0 the result differs from 1 by about (pi x)^2 / 6, here roughly 1.6e-18, far below
    // double resolution.
    EXPECT_NEAR(clDSPOp::Sinc(1e-9), 1.0, 1e-15);
}

TEST(DSPNumeric, LanczosKernelValues)
{
    // These two are the taps of a two-lobe kernel at half-sample steps.
    EXPECT_NEAR(clDSPOp::Lanczos(0.5, 2.0), 0.5731591682507563, 1e-16);
    // The kernel is Sinc(x) * Sinc(x / a): at 1.5 with a = 2 that is about -0.2122 * 0.3001 =
    // -0.0637.
    EXPECT_NEAR(clDSPOp::Lanczos(1.5, 2.0), -0.0636843520278618, 1e-16);
    // The centre is 1 whatever the second argument is, even NaN, so x = 0 takes precedence over
    // the width.
    for (double dA : {3.0, 1.0, 0.0, -2.0, kNaN}) {
        EXPECT_EQ(clDSPOp::Lanczos(0.0, dA), 1.0) << dA;
        EXPECT_EQ(clDSPOp::Lanczos(-0.0, dA), 1.0) << dA;
    }
    // From |x| = a outwards the result is exactly 0, without the small remainder that sin of a
    // rounded pi would leave. Widths of 0 and -1 put x = 0.25 outside as well.
    EXPECT_EQ(clDSPOp::Lanczos(3.0, 3.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(-3.0, 3.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(7.25, 3.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(0.25, 0.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(0.25, -1.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(-2.5, 3.0), clDSPOp::Lanczos(2.5, 3.0));
    // Between 1 and 2 the outer sinc is negative and between 2 and 3 positive, while the window
    // stays positive inside the width of 3.
    EXPECT_LT(clDSPOp::Lanczos(1.5, 3.0), 0.0);
    EXPECT_GT(clDSPOp::Lanczos(2.5, 3.0), 0.0);
    // Away from the centre, a NaN in either argument must come through and not be taken for a
    // point outside the kernel.
    EXPECT_TRUE(std::isnan(clDSPOp::Lanczos(kNaN, 3.0)));
    EXPECT_TRUE(std::isnan(clDSPOp::Lanczos(1.0, kNaN)));
}

TEST(DSPNumeric, ComplexToPolar)
{
    struct Case {
        clDSPComplexD Value;
        double dMagnitude, dAngle;
    };
    // The last row would overflow if the parts were squared, since 1e600 is beyond the double
    // range, although the magnitude itself fits.
    const Case Cases[] = {{{0.0, 0.0}, 0.0, 0.0},
                          {{-1.0, 0.0}, 1.0, M_PI},
                          {{0.0, -2.0}, 2.0, -M_PI / 2.0},
                          {{3.0, 4.0}, 5.0, std::atan2(4.0, 3.0)},
                          {{1e300, 1e300}, std::hypot(1e300, 1e300), M_PI / 4.0}};
    for (const Case &C : Cases) {
        double dMagnitude = -1.0, dAngle = -1.0;
        clDSPOp::ComplexToPolar(&dMagnitude, &dAngle, &C.Value);
        EXPECT_DOUBLE_EQ(dMagnitude, C.dMagnitude) << C.Value.re << " " << C.Value.im;
        EXPECT_DOUBLE_EQ(dAngle, C.dAngle) << C.Value.re << " " << C.Value.im;
    }
}

TEST(DSPNumeric, ExtendedComplexHelpersKeepExtendedPrecision)
{
    const clDSPComplexL Pythagoras = {3.0L, 4.0L};
    EXPECT_EQ(clDSPOp::ComplexAbsL(&Pythagoras), 5.0L);
    // Beyond the double range, and without overflow in the squares.
    const clDSPComplexL Huge = {1e4000L, 1e4000L};
    // 1e4000 squared would also exceed the 80-bit long double range, which ends near 1e4932.
    // Dividing by 1e4000L first brings the result down to sqrt 2, so the cast to double is
    // possible.
    EXPECT_NEAR(static_cast<double>(clDSPOp::ComplexAbsL(&Huge) / 1e4000L), std::sqrt(2.0), 1e-15);
    // A difference below double resolution survives.
    const clDSPComplexL Fine = {1.0L + 0x1p-60L, 0.0L};
    // 1 + 2^-60 needs 61 significant bits, more than the 53 of a double, so a detour through
    // double would return exactly 1.
    EXPECT_EQ(clDSPOp::ComplexAbsL(&Fine), 1.0L + 0x1p-60L);

    // M_PI has only double precision, and its error would be larger than the 1e-18 tolerances
    // below.
    const long double ldPi = std::acos(-1.0L);
    clDSPComplexL Result;
    const clDSPComplexL E = {1.0L, 0.0L};
    clDSPOp::ComplexExpL(&Result, &E);
    // The difference is taken in long double before the cast; rounding the two values to double
    // first would hide an error of this size.
    EXPECT_NEAR(static_cast<double>(Result.re - std::exp(1.0L)), 0.0, 1e-18);
    EXPECT_EQ(Result.im, 0.0L);
    // exp(ln 2 + i pi) = 2 (cos pi + i sin pi) = -2. The imaginary part is only near 0 because
    // ldPi is itself rounded.
    const clDSPComplexL HalfTurn = {std::log(2.0L), ldPi};
    clDSPOp::ComplexExpL(&Result, &HalfTurn);
    EXPECT_NEAR(static_cast<double>(Result.re), -2.0, 1e-18);
    EXPECT_NEAR(static_cast<double>(Result.im), 0.0, 1e-18);
    const clDSPComplexL QuarterTurn = {0.0L, ldPi / 2.0L};
    clDSPOp::ComplexExpL(&Result, &QuarterTurn);
    EXPECT_NEAR(static_cast<double>(Result.re), 0.0, 1e-18);
    EXPECT_NEAR(static_cast<double>(Result.im), 1.0, 1e-18);
}

// One table serves both rounding rules, so the two columns differ only where a value lies exactly
// halfway between integers.
struct RoundCase {
    double dValue;
    int64_t iNearestEven; // the object dspop_new makes
    int64_t iHalfAway;    // the base class
};

// 2.5 gives 2 or 3 and -0.5 gives 0 or -1. At 4503599627370497, which is 2^52 + 1, doubles are 1
// apart, so adding 0.5 before truncating would give the next even number. 9223372036854774784 is
// the largest double below 2^63, and from 2^63 upwards the result is kIndefinite.
const RoundCase kRoundCases[] = {
    {2.5, 2, 3},
    {3.5, 4, 4},
    {-2.5, -2, -3},
    {0.5, 0, 1},
    {-0.49, 0, 0},
    {-0.5, 0, -1},
    {1.4999999999999998, 1, 1},
    {-7.75, -8, -8},
    {4503599627370497.0, 4503599627370497, 4503599627370497},
    {9223372036854774784.0, 9223372036854774784, 9223372036854774784},
    {-9223372036854775808.0, kIndefinite, kIndefinite},
    {9223372036854775808.0, kIndefinite, kIndefinite},
    {1e19, kIndefinite, kIndefinite},
    {-1e19, kIndefinite, kIndefinite},
    {kNaN, kIndefinite, kIndefinite},
    {kInf, kIndefinite, kIndefinite},
    {-kInf, kIndefinite, kIndefinite},
};

TEST(DSPNumeric, RoundIsNearestEvenWithTheIndefiniteValueOutOfRange)
{
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    for (const RoundCase &Case : kRoundCases)
        EXPECT_EQ(pOp->Round(Case.dValue), Case.iNearestEven) << Case.dValue;
}

TEST(DSPNumeric, RoundFloatFormMatches)
{
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    EXPECT_EQ(pOp->Round(2.5f), 2);
    EXPECT_EQ(pOp->Round(3.5f), 4);
    EXPECT_EQ(pOp->Round(-2.5f), -2);
    EXPECT_EQ(pOp->Round(-0.49f), 0);
    // 2^23 + 1 is the float counterpart of the 2^52 + 1 row: floats are 1 apart there, so adding a
    // half first would change the integer.
    EXPECT_EQ(pOp->Round(8388609.0f), 8388609);
    EXPECT_EQ(pOp->Round(1e19f), kIndefinite);
    EXPECT_EQ(pOp->Round(std::numeric_limits<float>::quiet_NaN()), kIndefinite);
    EXPECT_EQ(pOp->Round(-std::numeric_limits<float>::infinity()), kIndefinite);
}

TEST(DSPNumeric, BaseRoundGoesHalfAwayFromZero)
{
    // The object comes from the test access class and not from dspop_new, because the iHalfAway
    // column describes the base class's rounding.
    std::unique_ptr<clDSPOp> pOp = clDSPOpTestAccess::NewBase();
    for (const RoundCase &Case : kRoundCases) {
        EXPECT_EQ(pOp->Round(Case.dValue), Case.iHalfAway) << Case.dValue;
        const float fValue = static_cast<float>(Case.dValue);
        // Rows that a float cannot hold are skipped, since the conversion changes the question:
        // 1.4999999999999998 becomes 1.5f, which rounds to 2 and not 1. NaN is named separately
        // because it does not compare equal to itself.
        if (std::isnan(Case.dValue) || static_cast<double>(fValue) == Case.dValue) {
            EXPECT_EQ(pOp->Round(fValue), Case.iHalfAway) << Case.dValue;
        }
    }
}

} // namespace
