// Sums, moments and levels of clDSPOp.
#include "dsp/dspop/dspop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Checks the sums, moments and levels of clDSPOp against values small enough to work out by hand,
// then against an extended-precision reference for lengths up to 4097. The typed tests run once
// with double and once with float, and each test makes its own object, so nothing carries over
// between them. The last test is float only, because it depends on where single precision stops
// holding odd integers.
std::unique_ptr<clDSPOp> NewOp()
{
    return std::unique_ptr<clDSPOp>(dspop_new());
}

template <typename T> constexpr T kEps = std::numeric_limits<T>::epsilon();

template <typename T> class Moments : public ::testing::Test {
};
using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Moments, ElementTypes);

TYPED_TEST(Moments, EmptyInputs)
{
    using T = TypeParam;
    auto Op = NewOp();
    T Data[2] = {3, 4};
    for (int32_t lCount : {0, -4}) {
        EXPECT_EQ(Op->Sum(Data, lCount), 0) << lCount;
        EXPECT_EQ(Op->Energy(Data, lCount), 0) << lCount;
        // The product of nothing is 1, the neutral factor, where the sums start from 0.
        EXPECT_EQ(Op->Product(Data, lCount), 1) << lCount;
        EXPECT_EQ(Op->AlternatingSum(Data, lCount), 0) << lCount;
        // An empty block has no level: 0, which the modulators can use.
        EXPECT_EQ(Op->RMS(Data, lCount), 0) << lCount;
        // The 7s mark a destination that must stay unwritten when the count is zero or negative.
        T Dest[2] = {7, 7};
        Op->Integrate(Dest, Data, lCount);
        Op->Standardize(Dest, Data, lCount);
        Op->Standardize(Data, lCount);
        EXPECT_EQ(Dest[0], 7);
        EXPECT_EQ(Data[0], 3);
    }
    // The moments of nothing are 0 / 0.
    EXPECT_TRUE(std::isnan(Op->Mean(Data, 0)));
    // Starting from 1 shows that the NaN was written by the call, even for a count of 0.
    T Variance = 1, Mean = 1, StdDev = 1;
    EXPECT_TRUE(std::isnan(Op->Variance(&Variance, &Mean, Data, 0)));
    EXPECT_TRUE(std::isnan(Variance));
    EXPECT_TRUE(std::isnan(Mean));
    Op->StdDev(&StdDev, &Mean, Data, 0);
    EXPECT_TRUE(std::isnan(StdDev));
    EXPECT_TRUE(std::isnan(Mean));
}

TYPED_TEST(Moments, SmallVectorsGiveTheirExactValues)
{
    using T = TypeParam;
    auto Op = NewOp();
    // Small integers and their sums are exact in both types, so exact comparison is justified.
    const T Four[] = {1, 2, 3, 4};
    const T Five[] = {1, 2, 3, 4, 5};
    const T ThreeFour[] = {3, 4};
    EXPECT_EQ(Op->Sum(Five, 5), 15);
    EXPECT_EQ(Op->Mean(Four, 4), T(2.5));
    EXPECT_EQ(Op->Product(Five, 5), 120);
    EXPECT_EQ(Op->Energy(ThreeFour, 2), 25);
    EXPECT_EQ(Op->RMS(ThreeFour, 2), std::sqrt(T(12.5)));
    // The first item counts positive: 1 - 2 + 3 - 4 + 5 = 3, and an even count ends on a
    // subtraction, as in 1 - 2 = -1.
    EXPECT_EQ(Op->AlternatingSum(Five, 5), 3);
    EXPECT_EQ(Op->AlternatingSum(Four, 2), -1);
    EXPECT_EQ(Op->AlternatingSum(Four, 4), -2);
}

TYPED_TEST(Moments, VarianceIsThePopulationVarianceInTwoPasses)
{
    using T = TypeParam;
    auto Op = NewOp();
    const T Four[] = {1, 2, 3, 4};
    T Variance = 0, Mean = 0;
    // The squared deviations from 2.5 are 2.25 + 0.25 + 0.25 + 2.25 = 5; divided by 4 that is
    // 1.25, whereas dividing by n - 1 would give 5/3.
    EXPECT_EQ(Op->Variance(&Variance, &Mean, Four, 4), T(1.25));
    EXPECT_EQ(Variance, T(1.25));
    EXPECT_EQ(Mean, T(2.5));
    // Either output may be null without affecting the other or the returned value; the 9 proves
    // the remaining one is written.
    Mean = 9;
    EXPECT_EQ(Op->Variance(nullptr, &Mean, Four, 4), T(1.25));
    EXPECT_EQ(Mean, T(2.5));
    Variance = 9;
    EXPECT_EQ(Op->Variance(&Variance, nullptr, Four, 4), T(1.25));
    EXPECT_EQ(Variance, T(1.25));
    EXPECT_EQ(Op->Variance(nullptr, nullptr, Four, 4), T(1.25));

    T StdDev = 0;
    Op->StdDev(&StdDev, &Mean, Four, 4);
    EXPECT_EQ(StdDev, std::sqrt(T(1.25)));
    EXPECT_NEAR(StdDev, T(1.118033988749895), 2 * kEps<T>);
    EXPECT_EQ(Mean, T(2.5));

    // Deviations are taken from the mean, so a large common offset costs nothing (the
    // mean of squares minus the squared mean would lose every digit here).
    const T Offset = sizeof(T) == sizeof(double) ? T(1e8) : T(4096);
    // The squares of these items exceed the range where T holds every integer, yet their sum and
    // mean are still exact.
    const T Shifted[] = {Offset + 1, Offset + 2, Offset + 3, Offset + 4};
    EXPECT_EQ(Op->Variance(nullptr, &Mean, Shifted, 4), T(1.25));
    EXPECT_EQ(Mean, Offset + T(2.5));
}

TYPED_TEST(Moments, StandardizeGivesZeroMeanAndUnitDeviation)
{
    using T = TypeParam;
    auto Op = NewOp();
    const T Src[] = {1, 2, 3, 4};
    const T StdDev = std::sqrt(T(1.25));
    T Copied[4];
    T InPlace[4] = {1, 2, 3, 4};
    Op->Standardize(Copied, Src, 4);
    Op->Standardize(InPlace, 4);
    for (int iIndex = 0; iIndex < 4; iIndex++) {
        // Exact equality holds only for this order of operations: multiplying by a reciprocal
        // could differ in the last bit.
        const T Want = (Src[iIndex] - T(2.5)) / StdDev;
        EXPECT_EQ(Copied[iIndex], Want) << iIndex;
        EXPECT_EQ(InPlace[iIndex], Want) << iIndex;
    }
    // Equal items have zero deviation and zero spread, so each result is 0 / 0.
    T Constant[3] = {5, 5, 5};
    Op->Standardize(Constant, 3);
    for (T Value : Constant)
        EXPECT_TRUE(std::isnan(Value));
}

TYPED_TEST(Moments, IntegrateStartsFromZeroAtEveryCall)
{
    using T = TypeParam;
    auto Op = NewOp();
    const T Twos[] = {2, 2, 2};
    T Dest[3] = {};
    // Each output is half the running sum: 2, 4, 6 become 1, 2, 3.
    Op->Integrate(Dest, Twos, 3);
    EXPECT_EQ(Dest[0], 1);
    EXPECT_EQ(Dest[1], 2);
    EXPECT_EQ(Dest[2], 3);
    T Again = 0;
    // A sum kept from the previous call would give (6 + 2) / 2 = 4 here.
    Op->Integrate(&Again, Twos, 1);
    EXPECT_EQ(Again, 1);
    // In place, adding in index order.
    T InPlace[] = {4, -2, 6, 1};
    // The running sums are 4, 2, 8, 9; each item has to be read before its slot is overwritten.
    Op->Integrate(InPlace, InPlace, 4);
    EXPECT_EQ(InPlace[0], 2);
    EXPECT_EQ(InPlace[1], 1);
    EXPECT_EQ(InPlace[2], 4);
    EXPECT_EQ(InPlace[3], T(4.5));
}

// Long vectors against an extended-precision reference: the partial sums may reorder the
// additions, so each result is allowed n roundings of the largest running magnitude.
TYPED_TEST(Moments, LongSumsAgreeWithAnExactReference)
{
    using T = TypeParam;
    auto Op = NewOp();
    std::mt19937 Random(42u);
    std::uniform_real_distribution<double> Uniform(-1.0, 1.0);
    // Lengths just beside 4 and 8 leave a remainder if items are added in groups.
    for (int32_t lCount : {1, 3, 4, 5, 7, 8, 9, 31, 1000, 4097}) {
        std::vector<T> Src(static_cast<size_t>(lCount));
        long double ldSum = 0, ldAbsSum = 0, ldEnergy = 0;
        for (T &Value : Src) {
            Value = static_cast<T>(Uniform(Random) + 0.25);
            // The reference adds the value already rounded to T, so the conversion from double
            // does not count as an error.
            ldSum += Value;
            ldAbsSum += std::fabs(static_cast<long double>(Value));
            ldEnergy += static_cast<long double>(Value) * Value;
        }
        const long double ldMean = ldSum / lCount;
        long double ldDeviations = 0;
        for (T Value : Src)
            ldDeviations += (Value - ldMean) * (Value - ldMean);
        const long double ldBound = static_cast<long double>(kEps<T>) * (lCount + 2);
        // Scaled by the sum of absolute values, since items of opposite sign can cancel and leave
        // a total far smaller than the partial sums.
        EXPECT_NEAR(Op->Sum(Src.data(), lCount), ldSum, ldBound * ldAbsSum) << lCount;
        EXPECT_NEAR(Op->Energy(Src.data(), lCount), ldEnergy, ldBound * ldEnergy) << lCount;
        EXPECT_NEAR(Op->Mean(Src.data(), lCount), ldMean, ldBound * ldAbsSum / lCount) << lCount;
        EXPECT_NEAR(Op->RMS(Src.data(), lCount), std::sqrt(ldEnergy / lCount),
                    ldBound * std::sqrt(ldEnergy / lCount))
            << lCount;
        T Mean = 0;
        // The wider bound also leaves room for the rounding of the mean that enters the
        // deviations.
        EXPECT_NEAR(Op->Variance(nullptr, &Mean, Src.data(), lCount), ldDeviations / lCount,
                    4 * ldBound * (ldEnergy + ldAbsSum * ldAbsSum / lCount) / lCount)
            << lCount;
    }
}

// The float operations stay in float: in double the sum would reach 16777218 and the
// running integral 8388609.
TEST(MomentsFloat, SumsAreFormedInSinglePrecision)
{
    auto Op = NewOp();
    // 16777216 is 2^24, above which floats are 2 apart: adding 1 is a tie that rounds back to
    // even, twice. Adding the two ones together first would give 16777218, so the order matters as
    // well.
    const float Src[] = {16777216.0f, 1.0f, 1.0f};
    EXPECT_EQ(Op->Sum(Src, 3), 16777216.0f);
    float Dest[3];
    Op->Integrate(Dest, Src, 3);
    EXPECT_EQ(Dest[2], 8388608.0f);
}

} // namespace
