// Decimation, interpolation and resizing.
#include "dsp/dspop/dspop.h"

#include "tests/support/guarded_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Tests of the sample-rate and length-changing operations of clDSPOp, each run for double and
// float. Small factory functions bind a factor or a destination length and return a callable of
// one common shape, so that tables can mix operations that take different parameters. One test
// runs a table of worked examples between guarded arrays; others cover in-place use, exact bit
// preservation, agreement with a straight line and with block averages, and the exceptions for bad
// factors and empty sources. The tests share no data: each works on the object its own fixture
// instance creates.
template <typename T> class DSPResize : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees an object another has used.
    // The tests reach it through this->, because the base class depends on the template parameter
    // and a plain pOp would not be found.
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

using ElementTypes = ::testing::Types<double, float>;
// Has to precede the first TYPED_TEST of the suite. Each test body is then instantiated once per
// listed type, with TypeParam naming it.
TYPED_TEST_SUITE(DSPResize, ElementTypes);

// One call: the operation applied to (dst, src, source count).
template <typename T> using Call = std::function<void(clDSPOp &, T *, const T *, int32_t)>;

template <typename T> Call<T> Decimate(int32_t lFactor)
{
    // The factor is captured by value, so the returned callable stays valid after this function
    // has returned. The pointer type T selects the double or float overload.
    return [lFactor](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.Decimate(pDest, pSrc, lFactor, lCount);
    };
}
template <typename T> Call<T> DecimateAverage(int32_t lFactor)
{
    return [lFactor](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.DecimateAverage(pDest, pSrc, lFactor, lCount);
    };
}
template <typename T> Call<T> Interpolate(int32_t lFactor)
{
    return [lFactor](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.Interpolate(pDest, pSrc, lFactor, lCount);
    };
}
template <typename T> Call<T> InterpolateLinear(int32_t lFactor)
{
    return [lFactor](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.InterpolateLinear(pDest, pSrc, lFactor, lCount);
    };
}
template <typename T> Call<T> InterpolateHold(int32_t lFactor)
{
    return [lFactor](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.InterpolateHold(pDest, pSrc, lFactor, lCount);
    };
}
template <typename T> Call<T> ResizeNearest(int32_t lDestCount)
{
    // Unlike the factor-based factories, this binds the destination length, which the member takes
    // before the source pointer.
    return [lDestCount](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.ResizeNearest(pDest, lDestCount, pSrc, lCount);
    };
}
template <typename T> Call<T> ResizeLinear(int32_t lDestCount)
{
    return [lDestCount](clDSPOp &Op, T *pDest, const T *pSrc, int32_t lCount) {
        Op.ResizeLinear(pDest, lDestCount, pSrc, lCount);
    };
}

// Make fills this aggregate by position, so the order of the members and the order in its return
// statement must change together.
template <typename T> struct Example {
    std::string sName;
    Call<T> fnCall;
    std::vector<T> vSource;
    // The source count passed; the source's size when not given.
    int32_t lCount;
    // Its size is also the size of the destination array, so it must list every element the call
    // is expected to write.
    std::vector<T> vWant;
};

template <typename T>
Example<T> Make(const std::string &sName, Call<T> fnCall, std::vector<T> vSource,
                std::vector<T> vWant, int32_t lCount = -1000)
{
    // -1000 marks a count that was not given, so a case cannot pass -1000 itself. Zero and other
    // negative counts go through unchanged, which is how the non-positive count cases reach the
    // operation with a non-empty source.
    const int32_t lPassed = lCount == -1000 ? static_cast<int32_t>(vSource.size()) : lCount;
    return {sName, fnCall, vSource, lPassed, vWant};
}

template <typename T> std::vector<Example<T>> Examples()
{
    const std::vector<T> vTen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<T> vFour = {10, 20, 30, 40};
    // Decimation yields whole groups only: 10 samples by 3 give 10 / 3 = 3 outputs, and sample 9
    // is dropped. InterpolateLinear has no right neighbour for its last sample and continues the
    // preceding slope: {0, 3, 4} by 2 ends in 4, 4.5; a single sample is held instead.
    // ResizeNearest from 4 to 8 reads positions 0.5 k rounded half up, and the last, 3.5, is held
    // at index 3 and gives 40.
    return {
        Make<T>("Decimate 10 by 3", Decimate<T>(3), vTen, {0, 3, 6}),
        Make<T>("Decimate 2 by 3", Decimate<T>(3), {1, 2}, {}),
        Make<T>("Decimate by 1", Decimate<T>(1), {4, 5, 6}, {4, 5, 6}),
        Make<T>("Decimate count 0", Decimate<T>(2), vTen, {}, 0),
        Make<T>("Decimate count -4", Decimate<T>(2), vTen, {}, -4),
        Make<T>("DecimateAverage by 2", DecimateAverage<T>(2), {1, 2, 3, 4, 5}, {1.5, 3.5}),
        Make<T>("DecimateAverage by 3", DecimateAverage<T>(3), vTen, {1, 4, 7}),
        Make<T>("DecimateAverage count -6", DecimateAverage<T>(3), vTen, {}, -6),
        Make<T>("Interpolate by 3", Interpolate<T>(3), {1, 2}, {1, 0, 0, 2, 0, 0}),
        Make<T>("Interpolate by 1", Interpolate<T>(1), {1, 2}, {1, 2}),
        Make<T>("Interpolate count 0", Interpolate<T>(3), {1, 2}, {}, 0),
        Make<T>("InterpolateHold by 3", InterpolateHold<T>(3), {1, 2}, {1, 1, 1, 2, 2, 2}),
        Make<T>("InterpolateHold count -1", InterpolateHold<T>(3), {1, 2}, {}, -1),
        Make<T>("InterpolateLinear by 3", InterpolateLinear<T>(3), {0, 3, 6},
                {0, 1, 2, 3, 4, 5, 6, 7, 8}),
        Make<T>("InterpolateLinear by 2", InterpolateLinear<T>(2), {0, 3, 4},
                {0, 1.5, 3, 3.5, 4, 4.5}),
        Make<T>("InterpolateLinear of one sample", InterpolateLinear<T>(3), {5}, {5, 5, 5}),
        Make<T>("InterpolateLinear count 0", InterpolateLinear<T>(2), {1}, {}, 0),
        Make<T>("ResizeNearest 4 to 2", ResizeNearest<T>(2), vFour, {10, 30}),
        Make<T>("ResizeNearest 4 to 8", ResizeNearest<T>(8), vFour,
                {10, 20, 20, 30, 30, 40, 40, 40}),
        Make<T>("ResizeNearest to 0", ResizeNearest<T>(0), vFour, {}),
        Make<T>("ResizeNearest to -2", ResizeNearest<T>(-2), vFour, {}),
        // Output k at source position 0.75 k, between its two neighbours.
        Make<T>("ResizeLinear 3 to 4", ResizeLinear<T>(4), {0, 10, 20}, {0, 7.5, 15, 20}),
        Make<T>("ResizeLinear 2 to 5", ResizeLinear<T>(5), {0, 10}, {0, 4, 8, 10, 10}),
        Make<T>("ResizeLinear 5 to 5", ResizeLinear<T>(5), {1, -2, 3, -4, 5}, {1, -2, 3, -4, 5}),
        // Windows [0, 2), [2, 4) and, ending at the source's end, [4, 6).
        Make<T>("ResizeLinear 6 to 3", ResizeLinear<T>(3), {1, 2, 3, 4, 5, 6}, {1.5, 3.5, 5.5}),
        // r = 2.5: windows [0, 3) and [3, 5).
        Make<T>("ResizeLinear 5 to 2", ResizeLinear<T>(2), {1, 2, 3, 4, 5}, {2, 4.5}),
        Make<T>("ResizeLinear 4 to 1", ResizeLinear<T>(1), vFour, {25}),
        Make<T>("ResizeLinear to 0", ResizeLinear<T>(0), vFour, {}),
        Make<T>("ResizeLinear to -1", ResizeLinear<T>(-1), vFour, {}),
    };
}

// Results of a few roundings of exactly representable values.
template <typename T> T Tolerance(T Want)
{
    // The error bound is relative for large values and absolute below 1, so an expected 0 still
    // has some room: 0 allows 4 epsilon, 25 allows 100 epsilon.
    return 4 * std::numeric_limits<T>::epsilon() * std::max(T(1), std::fabs(Want));
}

TYPED_TEST(DSPResize, ExamplesGiveTheirValuesAndWriteNothingElse)
{
    using T = TypeParam;
    for (const Example<T> &Case : Examples<T>()) {
        SCOPED_TRACE(Case.sName);
        clGuardedArray<T> Source(Case.vSource);
        // No expected value is near this fill, so an element the call fails to write shows up in
        // the comparison below.
        const T Untouched = T(-12345);
        // Sized to exactly the expected result. For a case that expects nothing the array has no
        // elements, so any write at all falls outside it.
        clGuardedArray<T> Dest(Case.vWant.size(), Untouched);
        Case.fnCall(*this->pOp, Dest.Data(), Source.Data(), Case.lCount);
        EXPECT_TRUE(Dest.GuardsIntact());
        EXPECT_EQ(Source.Values(), Case.vSource);
        for (size_t uIndex = 0; uIndex < Case.vWant.size(); uIndex++)
            EXPECT_NEAR(Dest.Get(uIndex), Case.vWant[uIndex], Tolerance(Case.vWant[uIndex]))
                << "element " << uIndex;
    }
}

TYPED_TEST(DSPResize, DecimationRunsInPlace)
{
    using T = TypeParam;
    std::vector<T> vKeep = {1, 2, 3, 4, 5, 6, 7, 8};
    this->pOp->Decimate(vKeep.data(), vKeep.data(), 3, 8);
    // 8 / 3 = 2 outputs, taken from indices 0 and 3. Elements from index 2 on keep their old
    // values, so the call must not clear the rest of the buffer.
    EXPECT_EQ(vKeep, (std::vector<T>{1, 4, 3, 4, 5, 6, 7, 8}));
    std::vector<T> vMean = {1, 2, 3, 4, 5};
    this->pOp->DecimateAverage(vMean.data(), vMean.data(), 2, 5);
    // The pairs (1, 2) and (3, 4) give 1.5 and 3.5; the fifth sample forms no whole pair and is
    // left out. Each mean has to be read before its slot is overwritten.
    EXPECT_EQ(vMean, (std::vector<T>{1.5, 3.5, 3, 4, 5}));
}

// Moved samples keep their bits: signed zeros, infinities and NaN payloads included.
TYPED_TEST(DSPResize, MovedSamplesKeepTheirBitPatterns)
{
    using T = TypeParam;
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    const auto FromBits = [](Bits uBits) {
        T Value;
        std::memcpy(&Value, &uBits, sizeof(T));
        return Value;
    };
    // Bits are compared because floating-point equality would fail for equal NaNs and would accept
    // +0 in place of -0.
    const auto BitsOf = [](T Value) {
        Bits uBits;
        std::memcpy(&uBits, &Value, sizeof(T));
        return uBits;
    };
    // The top fraction bit is clear here, which makes this a signalling NaN. Arithmetic on it
    // would normally return a quiet NaN with different bits, so only a plain copy passes.
    const Bits uNaNPayload = sizeof(T) == 8 ? Bits(0x7ff4000000001234ull) : Bits(0x7fa01234u);
    const Bits uNegNaN = sizeof(T) == 8 ? Bits(0xfff8000000000abcull) : Bits(0xffc00abcu);
    const std::vector<T> vSource = {T(-0.0), FromBits(uNaNPayload),
                                    std::numeric_limits<T>::infinity(), FromBits(uNegNaN), T(1.25)};
    const int32_t lCount = static_cast<int32_t>(vSource.size());
    clDSPOp &Op = *this->pOp;

    std::vector<T> vDecimated(lCount);
    Op.Decimate(vDecimated.data(), vSource.data(), 1, lCount);
    // Factor 2 and a destination of 2 * lCount give all three results the same length, so one loop
    // can check them: source sample i belongs at output 2i in each.
    std::vector<T> vStuffed(2 * lCount), vHeld(2 * lCount), vNearest(2 * lCount);
    Op.Interpolate(vStuffed.data(), vSource.data(), 2, lCount);
    Op.InterpolateHold(vHeld.data(), vSource.data(), 2, lCount);
    Op.ResizeNearest(vNearest.data(), 2 * lCount, vSource.data(), lCount);
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const Bits uWant = BitsOf(vSource[lIndex]);
        EXPECT_EQ(BitsOf(vDecimated[lIndex]), uWant) << lIndex;
        EXPECT_EQ(BitsOf(vStuffed[2 * lIndex]), uWant) << lIndex;
        EXPECT_EQ(BitsOf(vStuffed[2 * lIndex + 1]), Bits(0)) << "inserted zeros are +0";
        EXPECT_EQ(BitsOf(vHeld[2 * lIndex]), uWant) << lIndex;
        EXPECT_EQ(BitsOf(vHeld[2 * lIndex + 1]), uWant) << lIndex;
        // Positions 0.5 i rounded half up: sample i at output 2i - 1 and 2i.
        EXPECT_EQ(BitsOf(vNearest[2 * lIndex]), uWant) << lIndex;
    }
}

// Lengthening a straight line gives the line at every output position k * S / N; past the
// last source sample the last sample holds.
TYPED_TEST(DSPResize, ResizeLinearLengtheningFollowsAStraightLine)
{
    using T = TypeParam;
    const auto Line = [](T Position) { return T(3) + T(0.5) * Position; };
    for (int32_t lSrcCount : {2, 3, 7, 10}) {
        // Every destination count exceeds its source count, which keeps these calls on the
        // interpolating side; shortening averages windows instead and would not follow the line.
        for (int32_t lDestCount : {lSrcCount + 1, 2 * lSrcCount, 3 * lSrcCount + 1, 100}) {
            std::vector<T> vSource(lSrcCount);
            for (int32_t lIndex = 0; lIndex < lSrcCount; lIndex++)
                vSource[lIndex] = Line(T(lIndex));
            clGuardedArray<T> Dest(lDestCount);
            this->pOp->ResizeLinear(Dest.Data(), lDestCount, vSource.data(), lSrcCount);
            EXPECT_TRUE(Dest.GuardsIntact());
            for (int32_t lIndex = 0; lIndex < lDestCount; lIndex++) {
                // The position is limited to the last source index. From 2 to 100 samples, output
                // 99 lies at 99 * 2 / 100 = 1.98 and is held at 1, so 3.5 is expected.
                const double dPosition =
                    std::min(static_cast<double>(lIndex) * lSrcCount / lDestCount,
                             static_cast<double>(lSrcCount - 1));
                const double dWant = 3 + 0.5 * dPosition;
                EXPECT_NEAR(Dest.Get(lIndex), dWant, 4 * Tolerance(static_cast<T>(dWant)))
                    << lSrcCount << " to " << lDestCount << ", output " << lIndex;
            }
        }
    }
}

// Shortening by a whole ratio M averages blocks of M, exactly as DecimateAverage does: every
// source sample counts once, the last ones included.
TYPED_TEST(DSPResize, ResizeLinearShorteningByAWholeRatioAveragesBlocks)
{
    using T = TypeParam;
    for (int32_t lFactor : {2, 3, 5, 8}) {
        for (int32_t lDestCount : {1, 2, 7, 16}) {
            const int32_t lSrcCount = lFactor * lDestCount;
            std::vector<T> vSource(lSrcCount);
            // Yields scattered whole numbers from -5 to 5, starting -5, -1, 3, -4. Their block
            // sums are exact in both types whatever the order of adding, so only the final scaling
            // can round, and the exact comparison below requires both operations to round it
            // alike.
            for (int32_t lIndex = 0; lIndex < lSrcCount; lIndex++)
                vSource[lIndex] = T((lIndex * 37) % 11) - T(5);
            std::vector<T> vResized(lDestCount), vAveraged(lDestCount);
            this->pOp->ResizeLinear(vResized.data(), lDestCount, vSource.data(), lSrcCount);
            this->pOp->DecimateAverage(vAveraged.data(), vSource.data(), lFactor, lSrcCount);
            EXPECT_EQ(vResized, vAveraged) << lSrcCount << " to " << lDestCount;
        }
    }
}

// Factors below 1 and empty sources have no result; they throw before touching anything.
TYPED_TEST(DSPResize, FactorsBelowOneAndEmptySourcesThrow)
{
    using T = TypeParam;
    struct Row {
        const char *cpWhat;
        Call<T> fnCall;
    };
    const Row Rows[] = {
        {"clDSPOp::Decimate(): factor below 1", Decimate<T>(0)},
        {"clDSPOp::Decimate(): factor below 1", Decimate<T>(-3)},
        {"clDSPOp::DecimateAverage(): factor below 1", DecimateAverage<T>(0)},
        {"clDSPOp::Interpolate(): factor below 1", Interpolate<T>(0)},
        {"clDSPOp::InterpolateLinear(): factor below 1", InterpolateLinear<T>(-1)},
        {"clDSPOp::InterpolateHold(): factor below 1", InterpolateHold<T>(0)},
    };
    for (const Row &Case : Rows) {
        // Counts of 0 and -6 would otherwise write nothing and return, so these rows require the
        // factor to be checked before the count.
        for (int32_t lCount : {6, -6, 0}) {
            clGuardedArray<T> Source(6, T(1));
            clGuardedArray<T> Dest(6, T(2));
            // Written out rather than with EXPECT_THROW because the message is compared too. An
            // exception of another type passes this handler and fails the test.
            try {
                Case.fnCall(*this->pOp, Dest.Data(), Source.Data(), lCount);
                ADD_FAILURE() << Case.cpWhat << ": no exception, count " << lCount;
            } catch (const std::range_error &Error) {
                EXPECT_STREQ(Error.what(), Case.cpWhat);
            }
            EXPECT_TRUE(Dest.GuardsIntact());
            // The fill value 2 differs from the source's 1, so a partial copy before the throw
            // would be noticed.
            EXPECT_EQ(Dest.Values(), std::vector<T>(6, T(2)));
        }
    }
    // Serves as both source and destination below, since none of these calls may read or write a
    // sample.
    clGuardedArray<T> Dest(4, T(2));
    for (int32_t lSrcCount : {0, -3}) {
        EXPECT_THROW(this->pOp->ResizeNearest(Dest.Data(), 4, Dest.Data(), lSrcCount),
                     std::range_error);
        EXPECT_THROW(this->pOp->ResizeLinear(Dest.Data(), 4, Dest.Data(), lSrcCount),
                     std::range_error);
        // No destination: nothing to fill, nothing to throw.
        this->pOp->ResizeNearest(Dest.Data(), 0, Dest.Data(), lSrcCount);
        // With both counts non-positive the call must return quietly, so the destination count has
        // to be tested before the source count.
        this->pOp->ResizeLinear(Dest.Data(), 0, Dest.Data(), lSrcCount);
    }
    EXPECT_EQ(Dest.Values(), std::vector<T>(4, T(2)));
    // The loop above already requires this same call to throw; here only the text of the message
    // is compared.
    try {
        this->pOp->ResizeLinear(Dest.Data(), 4, Dest.Data(), 0);
    } catch (const std::range_error &Error) {
        EXPECT_STREQ(Error.what(), "clDSPOp::ResizeLinear(): empty source");
    }
}

} // namespace
