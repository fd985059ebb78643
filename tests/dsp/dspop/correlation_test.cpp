// Convolution and correlation.
#include "dsp/dspop/dspop.h"

#include "tests/support/guarded_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Fixture built once for double and once for float. Each test gets its own object from dspop_new()
// and its own generator, since gtest constructs a new fixture for every test, so no data or state
// passes from one test to the next. Small whole-number inputs are compared exactly. Random data
// are compared with a long double sum, within a tolerance that grows with the number of terms.
template <typename T> class DSPCorrelation : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pOp{dspop_new()};

    // count values in [-1, 1].
    std::vector<T> Random(int32_t lCount)
    {
        // The range is part of the contract with SumTolerance, whose bound is absolute and
        // supposes that no element exceeds 1 in size.
        std::uniform_real_distribution<T> Values(T(-1), T(1));
        std::vector<T> vValues(lCount);
        for (T &Value : vValues)
            Value = Values(Generator);
        return vValues;
    }

    // The fixed seed makes each run draw the same data. Successive calls of Random() continue one
    // sequence, so two vectors drawn in a row differ.
    std::mt19937 Generator{17};
};

using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(DSPCorrelation, ElementTypes);

// A sum of n products of values within [-1, 1], each product and partial sum rounded once.
template <typename T> double SumTolerance(int32_t lTerms)
{
    // The bound is absolute, so it still works where a sum cancels to nearly zero and a relative
    // bound would vanish. For 40 terms it allows 82 epsilon.
    return 2.0 * (lTerms + 1) * std::numeric_limits<T>::epsilon();
}

// Relative tolerance for values above 1 and absolute below: 14 / 3 gets about 18.7 epsilon, while
// 1 / 3 gets the floor of 4 epsilon. Without the floor, an expected value of 0 would allow no
// error.
template <typename T> T Within(T Want)
{
    return 4 * std::numeric_limits<T>::epsilon() * std::max(T(1), std::fabs(Want));
}

TYPED_TEST(DSPCorrelation, ConvolutionOfKnownVectors)
{
    using T = TypeParam;
    const std::vector<T> vX = {1, 2, 3}, vY = {4, 5, 6};
    // The full-overlap point: 1 * 6 + 2 * 5 + 3 * 4.
    EXPECT_EQ(this->pOp->Convolve(vX.data(), vY.data(), 3), T(28));
    // A sum over no elements is exactly zero, and a negative count is treated as an empty one.
    EXPECT_EQ(this->pOp->Convolve(vX.data(), vY.data(), 0), T(0));
    EXPECT_EQ(this->pOp->Convolve(vX.data(), vY.data(), -2), T(0));
    // The first three points of the linear convolution {4, 13, 28, 27, 18}.
    clGuardedArray<T> Dest(3);
    // Output i uses only elements 0 to i of both vectors, so output 1 is 1 * 5 + 2 * 4 = 13. These
    // whole numbers are exact in float as well, which allows an exact comparison.
    this->pOp->Convolve(Dest.Data(), vX.data(), vY.data(), 3);
    EXPECT_EQ(Dest.Values(), (std::vector<T>{4, 13, 28}));
    EXPECT_TRUE(Dest.GuardsIntact());
    // With no elements to own, the destination consists of nothing that may be written, so a
    // single store for count 0 or -1 would be an error.
    clGuardedArray<T> None(0);
    this->pOp->Convolve(None.Data(), vX.data(), vY.data(), 0);
    this->pOp->Convolve(None.Data(), vX.data(), vY.data(), -1);
    EXPECT_TRUE(None.GuardsIntact());
}

// Every output is a whole sum of x[j] y[i - j]: an impulse gives back the other vector, and
// random data match the sum in long double.
TYPED_TEST(DSPCorrelation, ConvolutionIsTheLinearConvolution)
{
    using T = TypeParam;
    // The counts include ones below 8, the multiples 8 and 40, and 9 and 17, which leave one
    // element over. A routine that works in blocks therefore meets whole blocks, leftovers and
    // both together.
    for (int32_t lCount : {1, 2, 5, 8, 9, 17, 40}) {
        SCOPED_TRACE(lCount);
        const std::vector<T> vX = this->Random(lCount), vY = this->Random(lCount);
        std::vector<T> vImpulse(lCount, T(0));
        // With the 1 at index 0, each output has one nonzero product, y[i] * 1, and adding zeros
        // does not round. That is why both argument orders must give back the vector exactly.
        vImpulse[0] = T(1);
        std::vector<T> vEcho(lCount);
        this->pOp->Convolve(vEcho.data(), vImpulse.data(), vY.data(), lCount);
        EXPECT_EQ(vEcho, vY);
        this->pOp->Convolve(vEcho.data(), vY.data(), vImpulse.data(), lCount);
        EXPECT_EQ(vEcho, vY);

        clGuardedArray<T> Dest(lCount);
        this->pOp->Convolve(Dest.Data(), vX.data(), vY.data(), lCount);
        EXPECT_TRUE(Dest.GuardsIntact());
        for (int32_t lOut = 0; lOut < lCount; lOut++) {
            // The inner loop stops at lOut so that the index lOut - j never goes below 0. Output
            // 2, for instance, is x[0] y[2] + x[1] y[1] + x[2] y[0].
            long double ldWant = 0;
            for (int32_t j = 0; j <= lOut; j++)
                ldWant += static_cast<long double>(vX[j]) * vY[lOut - j];
            EXPECT_NEAR(Dest.Get(lOut), static_cast<double>(ldWant), SumTolerance<T>(lOut + 1))
                << "output " << lOut;
        }
        // The last output is the full-overlap point.
        EXPECT_EQ(Dest.Get(lCount - 1), this->pOp->Convolve(vX.data(), vY.data(), lCount));
    }
}

TYPED_TEST(DSPCorrelation, CircularCorrelationOfKnownVectors)
{
    using T = TypeParam;
    // In a typed test, members of the fixture have to be reached through this->, and the reference
    // saves repeating that.
    clDSPOp &Op = *this->pOp;
    const std::vector<T> vY = {1, 2, 3};
    struct Row {
        std::vector<T> vX, vWant;
    };
    // A vector with a single 1 at index j picks y[(j + lag) mod 3] / 3. With j = 2 the lags 0, 1
    // and 2 pick y[2], y[0] and y[1], giving 1, 1 / 3 and 2 / 3, which fixes both the direction of
    // the lag and the wrap.
    const Row Rows[] = {
        {{1, 0, 0}, {T(1) / 3, T(2) / 3, 1}},
        {{0, 0, 1}, {1, T(1) / 3, T(2) / 3}},
    };
    for (const Row &Case : Rows) {
        clGuardedArray<T> Dest(3);
        Op.CrossCorr(Dest.Data(), Case.vX.data(), vY.data(), 3);
        EXPECT_TRUE(Dest.GuardsIntact());
        for (int iLag = 0; iLag < 3; iLag++)
            EXPECT_NEAR(Dest.Get(iLag), Case.vWant[iLag], Within(Case.vWant[iLag])) << iLag;
    }
    clGuardedArray<T> Auto(3);
    Op.AutoCorr(Auto.Data(), vY.data(), 3);
    EXPECT_TRUE(Auto.GuardsIntact());
    // Lag 0 is (1 + 4 + 9) / 3. Lag 1 is (1 * 2 + 2 * 3 + 3 * 1) / 3, and lag 2 has the same
    // products in another order.
    const T Want[] = {T(14) / 3, T(11) / 3, T(11) / 3};
    for (int iLag = 0; iLag < 3; iLag++)
        EXPECT_NEAR(Auto.Get(iLag), Want[iLag], Within(Want[iLag])) << iLag;

    EXPECT_NEAR(Op.AutoCorr(vY.data(), 3), T(14) / 3, Within(T(14) / 3));
    // The single-value forms give lag 0 of the array forms: here 3 * 1 / 3 = 1.
    EXPECT_NEAR(Op.CrossCorr(vY.data(), Rows[1].vX.data(), 3), T(1), Within(T(1)));
    // The division by the count is made for empty counts too.
    EXPECT_TRUE(std::isnan(Op.AutoCorr(vY.data(), 0)));
    EXPECT_TRUE(std::isnan(Op.CrossCorr(vY.data(), vY.data(), 0)));
    // For a negative count the sum stays at +0, and dividing it by -2 gives -0. Since -0 == 0 is
    // true, the sign has to be checked separately with signbit.
    const T NegativeAuto = Op.AutoCorr(vY.data(), -2);
    const T NegativeCross = Op.CrossCorr(vY.data(), vY.data(), -2);
    EXPECT_TRUE(NegativeAuto == 0 && std::signbit(NegativeAuto));
    EXPECT_TRUE(NegativeCross == 0 && std::signbit(NegativeCross));

    // Unlike the single-value forms, the array forms have no result to return for an empty count,
    // so they must leave the destination alone.
    clGuardedArray<T> None(0);
    Op.CrossCorr(None.Data(), vY.data(), vY.data(), 0);
    Op.AutoCorr(None.Data(), vY.data(), -3);
    EXPECT_TRUE(None.GuardsIntact());
}

// dst[k] = (sum over j of x[j] y[(j + k) mod count]) / count on random data.
TYPED_TEST(DSPCorrelation, CircularCorrelationWrapsTheSecondVector)
{
    using T = TypeParam;
    for (int32_t lCount : {1, 2, 7, 8, 23, 40}) {
        SCOPED_TRACE(lCount);
        const std::vector<T> vX = this->Random(lCount), vY = this->Random(lCount);
        std::vector<T> vCross(lCount), vAuto(lCount);
        this->pOp->CrossCorr(vCross.data(), vX.data(), vY.data(), lCount);
        this->pOp->AutoCorr(vAuto.data(), vX.data(), lCount);
        for (int32_t lLag = 0; lLag < lCount; lLag++) {
            long double ldCross = 0, ldAuto = 0;
            for (int32_t j = 0; j < lCount; j++) {
                // The index wraps in the second factor only: with count 7, j = 5 and lag 4 it is 9
                // mod 7 = 2.
                ldCross += static_cast<long double>(vX[j]) * vY[(j + lLag) % lCount];
                ldAuto += static_cast<long double>(vX[j]) * vX[(j + lLag) % lCount];
            }
            // The tolerance is that of the sum before the division by the count, so it is wider
            // than the mean itself would need.
            EXPECT_NEAR(vCross[lLag], static_cast<double>(ldCross / lCount),
                        SumTolerance<T>(lCount))
                << "lag " << lLag;
            EXPECT_NEAR(vAuto[lLag], static_cast<double>(ldAuto / lCount), SumTolerance<T>(lCount))
                << "lag " << lLag;
        }
        // Here a tolerance is used, so the single-value form may add its terms in another order
        // than lag 0 of the array form.
        EXPECT_NEAR(vAuto[0], this->pOp->AutoCorr(vX.data(), lCount), SumTolerance<T>(lCount));
    }
}

TYPED_TEST(DSPCorrelation, CoefficientAboutZero)
{
    using T = TypeParam;
    clDSPOp &Op = *this->pOp;
    const std::vector<T> vX = {1, 2, 3};
    struct Row {
        std::vector<T> vY;
        T Want;
    };
    // The third row gives 6 / sqrt(42), about 0.926. Subtracting the means first would turn {1, 1,
    // 1} into zeros and leave 0 / 0 instead.
    const Row Rows[] = {
        {{2, 4, 6}, 1},
        {{-1, -2, -3}, -1},
        // Not centred: the cosine of the angle between the vectors.
        {{1, 1, 1}, static_cast<T>(6 / std::sqrt(14.0 * 3.0))},
    };
    for (const Row &Case : Rows)
        EXPECT_NEAR(Op.CorrCoef(vX.data(), Case.vY.data(), 3), Case.Want, Within(Case.Want));
    // A vector of zeros makes both the product sum and the norm product 0, and 0 / 0 is NaN. Empty
    // and negative counts end the same way, as nothing is summed.
    const std::vector<T> vZero = {0, 0, 0};
    EXPECT_TRUE(std::isnan(Op.CorrCoef(vX.data(), vZero.data(), 3)));
    EXPECT_TRUE(std::isnan(Op.CorrCoef(vX.data(), vX.data(), 0)));
    EXPECT_TRUE(std::isnan(Op.CorrCoef(vX.data(), vX.data(), -1)));
}

TYPED_TEST(DSPCorrelation, CoefficientAtLags)
{
    using T = TypeParam;
    clDSPOp &Op = *this->pOp;
    // The 9 makes the direction of the lag visible. Shifting the second vector pairs {1, 2} with
    // {1, 2} and gives 1, while shifting the first would pair {2, 3} with {9, 1} and give about
    // 0.64.
    const std::vector<T> vX = {1, 2, 3}, vY = {9, 1, 2};
    // Lag 1: {1, 2} against {1, 2}.
    EXPECT_NEAR(Op.CorrCoefLag(vX.data(), vY.data(), 1, 3), T(1), Within(T(1)));
    EXPECT_EQ(Op.CorrCoefLag(vX.data(), vY.data(), 0, 3), Op.CorrCoef(vX.data(), vY.data(), 3));
    // A lag equal to the count or beyond it leaves no overlapping pair, so the result is NaN.
    EXPECT_TRUE(std::isnan(Op.CorrCoefLag(vX.data(), vY.data(), 3, 3)));
    EXPECT_TRUE(std::isnan(Op.CorrCoefLag(vX.data(), vY.data(), 7, 3)));

    // The lags are unsorted and have out-of-range values among valid ones. Results must follow the
    // order of the list, and the NaN for lag 3 must not stop the computation of lag 2 after it.
    const int32_t lLags[] = {0, 1, 3, 2, 9};
    clGuardedArray<T> Dest(5);
    Op.CorrCoefLag(Dest.Data(), vX.data(), vY.data(), 3, lLags, 5);
    EXPECT_TRUE(Dest.GuardsIntact());
    for (int iIndex = 0; iIndex < 5; iIndex++) {
        const T Single = Op.CorrCoefLag(vX.data(), vY.data(), lLags[iIndex], 3);
        // NaN is unequal to itself, so EXPECT_EQ would fail even where both forms agree.
        if (std::isnan(Single))
            EXPECT_TRUE(std::isnan(Dest.Get(iIndex))) << iIndex;
        else
            EXPECT_EQ(Dest.Get(iIndex), Single) << iIndex;
    }
    EXPECT_TRUE(std::isnan(Dest.Get(2)));
    clGuardedArray<T> None(0);
    Op.CorrCoefLag(None.Data(), vX.data(), vY.data(), 3, lLags, 0);
    Op.CorrCoefLag(None.Data(), vX.data(), vY.data(), 3, lLags, -2);
    EXPECT_TRUE(None.GuardsIntact());

    // A random signal against itself delayed by 5 samples correlates fully at lag 5 only.
    const std::vector<T> vSignal = this->Random(64);
    // The length is 64 + 5, which lets the whole delayed signal fit. At lag 5 exactly 64 pairs
    // overlap, and each pairs a sample with itself.
    std::vector<T> vDelayed(69, T(0));
    for (size_t uIndex = 0; uIndex < vSignal.size(); uIndex++)
        vDelayed[uIndex + 5] = vSignal[uIndex];
    std::vector<T> vLonger(vSignal);
    vLonger.resize(69, T(0));
    const int32_t lScan[] = {0, 1, 4, 5, 6, 10};
    std::vector<T> vCoef(6);
    Op.CorrCoefLag(vCoef.data(), vLonger.data(), vDelayed.data(), 69, lScan, 6);
    // At the other lags a finite random signal still has a small chance correlation, so the test
    // asks only for less than 0.5 and not for zero.
    for (int iIndex = 0; iIndex < 6; iIndex++) {
        if (lScan[iIndex] == 5)
            EXPECT_NEAR(vCoef[iIndex], T(1), 64 * std::numeric_limits<T>::epsilon());
        else
            EXPECT_LT(std::fabs(vCoef[iIndex]), T(0.5)) << "lag " << lScan[iIndex];
    }
}

} // namespace
