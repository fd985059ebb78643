// Complex magnitude, phase and polar form.
#include "dsp/dspop/dspop.h"

#include "tests/support/guarded_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Maps a scalar type to its complex struct. The general template is declared but not defined, so
// any type other than double and float fails to compile.
template <typename T> struct ComplexOf;
template <> struct ComplexOf<double> {
    using Type = clDSPComplexD;
};
template <> struct ComplexOf<float> {
    using Type = clDSPComplexF;
};

// Because this is a class template, the typed tests must reach its members as this->pOp and
// TestFixture::C.
template <typename T> class DSPPolar : public ::testing::Test {
protected:
    using C = typename ComplexOf<T>::Type;
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(DSPPolar, ElementTypes);

// Exact comparison for results that may be NaN or a signed zero. NaN matches any NaN, and since
// +0.0 == -0.0 holds, the sign bits are compared as well: 0.0 does not match -0.0.
template <typename T> bool SameValue(T Got, T Want)
{
    if (std::isnan(Want)) return std::isnan(Got);
    return Got == Want && std::signbit(Got) == std::signbit(Want);
}

// Every form of CartToPolar on one element, in the order magnitude, angle.
template <typename T, typename C>
std::vector<std::pair<std::string, C>> ToPolarForms(clDSPOp &Op, C Value)
{
    // Each result is stored as a complex value with the magnitude in re and the angle in im, so
    // the caller can check all forms against one expected pair.
    std::vector<std::pair<std::string, C>> vResults;
    C InPlace[1] = {Value};
    Op.CartToPolar(InPlace, 1);
    vResults.emplace_back("in place", InPlace[0]);
    C Copy[1];
    const C Source[1] = {Value};
    Op.CartToPolar(Copy, Source, 1);
    vResults.emplace_back("copy", Copy[0]);
    T Magn[1], Angle[1];
    Op.CartToPolar(Magn, Angle, Source, 1);
    vResults.emplace_back("split from complex", C{Magn[0], Angle[0]});
    const T Re[1] = {Value.re}, Im[1] = {Value.im};
    // Magn and Angle can be reused because the earlier results were already copied into vResults.
    Op.CartToPolar(Magn, Angle, Re, Im, 1);
    vResults.emplace_back("split from split", C{Magn[0], Angle[0]});
    T ReOver[1] = {Value.re}, ImOver[1] = {Value.im};
    // The outputs are the same arrays as the inputs, so the operation must read both parts of an
    // element before it stores either result.
    Op.CartToPolar(ReOver, ImOver, ReOver, ImOver, 1);
    vResults.emplace_back("split over its sources", C{ReOver[0], ImOver[0]});
    return vResults;
}

template <typename T, typename C>
std::vector<std::pair<std::string, C>> ToCartesianForms(clDSPOp &Op, C Value)
{
    // The counterpart of ToPolarForms: Value.re is taken as the magnitude and Value.im as the
    // angle, and the results are ordinary real and imaginary parts.
    std::vector<std::pair<std::string, C>> vResults;
    C InPlace[1] = {Value};
    Op.PolarToCart(InPlace, 1);
    vResults.emplace_back("in place", InPlace[0]);
    C Copy[1];
    const C Source[1] = {Value};
    Op.PolarToCart(Copy, Source, 1);
    vResults.emplace_back("copy", Copy[0]);
    const T Magn[1] = {Value.re}, Angle[1] = {Value.im};
    Op.PolarToCart(Copy, Magn, Angle, 1);
    vResults.emplace_back("complex from split", Copy[0]);
    T Re[1], Im[1];
    Op.PolarToCart(Re, Im, Magn, Angle, 1);
    vResults.emplace_back("split from split", C{Re[0], Im[0]});
    T MagnOver[1] = {Value.re}, AngleOver[1] = {Value.im};
    // Storing the real part first would destroy the magnitude that the imaginary part still needs,
    // so this call shows that both are read beforehand.
    Op.PolarToCart(MagnOver, AngleOver, MagnOver, AngleOver, 1);
    vResults.emplace_back("split over its sources", C{MagnOver[0], AngleOver[0]});
    return vResults;
}

TYPED_TEST(DSPPolar, CartesianToPolarInEveryForm)
{
    using T = TypeParam;
    using C = typename TestFixture::C;
    // Pi is computed in long double and rounded once to T, so that it can be compared exactly with
    // the angle returned.
    const T Pi = static_cast<T>(std::acos(-1.0L));
    struct Row {
        C Value;
        T Magnitude, Angle;
    };
    // The sign of a zero decides the angle: (-1, +0) gives pi, (-1, -0) gives -pi, and (-0, +0)
    // gives pi although the magnitude is 0. T(-0.0) is written out because the integer -0 is plain
    // 0 and has no sign.
    const Row Rows[] = {
        {{-1, 0}, 1, Pi},
        {{-1, T(-0.0)}, 1, -Pi},
        {{0, -2}, 2, -Pi / 2},
        {{3, 4}, 5, std::atan2(T(4), T(3))},
        {{0, 0}, 0, 0},
        {{T(-0.0), 0}, 0, Pi},
        {{std::numeric_limits<T>::quiet_NaN(), 1},
         std::numeric_limits<T>::quiet_NaN(),
         std::numeric_limits<T>::quiet_NaN()},
    };
    for (const Row &Case : Rows) {
        // T has to be named because the arguments do not determine it; the complex type is deduced
        // from the value.
        for (const auto &[sForm, Result] : ToPolarForms<T>(*this->pOp, Case.Value)) {
            SCOPED_TRACE(sForm + " of (" + std::to_string(Case.Value.re) + ", " +
                         std::to_string(Case.Value.im) + ")");
            EXPECT_TRUE(SameValue(Result.re, Case.Magnitude)) << Result.re;
            EXPECT_TRUE(SameValue(Result.im, Case.Angle)) << Result.im;
        }
    }
}

TEST(DSPPolarKnown, ValuesOfTheDoubleFunctions)
{
    const std::unique_ptr<clDSPOp> pOp(dspop_new());
    const clDSPComplexD Source[] = {{3, 4}};
    double dAngle[1], dLevel[1], dMagn[1];
    pOp->Phase(dAngle, Source, 1);
    EXPECT_EQ(dAngle[0], 0.9272952180016122);
    // The level is 20 * log10(5), about 13.979.
    pOp->MagnitudeDB(dLevel, Source, 1);
    EXPECT_EQ(dLevel[0], 13.979400086720377);
    pOp->Magnitude(dMagn, Source, 1);
    EXPECT_EQ(dMagn[0], 5.0);
    const double dPi = std::acos(-1.0);
    // The double nearest pi / 2 is not exact, so its cosine is about 6.1e-17. Times the magnitude
    // 2 this gives the 1.22e-16 expected below, and not 0.
    for (const auto &[sForm, Result] : ToCartesianForms<double>(*pOp, clDSPComplexD{2, dPi / 2})) {
        SCOPED_TRACE(sForm);
        EXPECT_EQ(Result.re, 1.2246467991473532e-16);
        EXPECT_EQ(Result.im, 2.0);
    }
}

TYPED_TEST(DSPPolar, PolarToCartesianInEveryForm)
{
    using T = TypeParam;
    using C = typename TestFixture::C;
    const T Pi = static_cast<T>(std::acos(-1.0L));
    const C Values[] = {{2, Pi / 2}, {1, -Pi}, {T(0.5), T(2.5)}, {3, 0}, {0, 1}};
    for (const C &Value : Values) {
        // The expected parts are computed in T and not in a wider type, because the comparison
        // below is exact and an extra rounding could change the last bit.
        const C Want{Value.re * std::cos(Value.im), Value.re * std::sin(Value.im)};
        for (const auto &[sForm, Result] : ToCartesianForms<T>(*this->pOp, Value)) {
            SCOPED_TRACE(sForm);
            EXPECT_TRUE(SameValue(Result.re, Want.re)) << Result.re << " want " << Want.re;
            EXPECT_TRUE(SameValue(Result.im, Want.im)) << Result.im << " want " << Want.im;
        }
    }
}

// To polar form and back, in place, gives the values back to within rounding, negative
// real parts included; the angles lie within -pi .. pi.
TYPED_TEST(DSPPolar, RoundTripRestoresTheValues)
{
    using T = TypeParam;
    using C = typename TestFixture::C;
    constexpr int32_t kCount = 257;
    std::mt19937 Random(5);
    std::uniform_real_distribution<T> Values(T(-4), T(4));
    std::vector<C> vValues(kCount);
    for (C &Value : vValues)
        Value = C{Values(Random), Values(Random)};
    // The conversions overwrite vWork, and vValues keeps the originals for the final comparison.
    std::vector<C> vWork(vValues);
    this->pOp->CartToPolar(vWork.data(), kCount);
    const T Pi = static_cast<T>(std::acos(-1.0L));
    // At this point re holds the magnitude and im the angle, so the limits must be checked before
    // the conversion back.
    for (const C &Polar : vWork) {
        EXPECT_GE(Polar.re, T(0));
        EXPECT_LE(std::fabs(Polar.im), Pi);
    }
    this->pOp->PolarToCart(vWork.data(), kCount);
    // Magnitudes up to 4 sqrt 2, angles up to pi: a few units of rounding of each.
    const T Tolerance = 32 * std::numeric_limits<T>::epsilon();
    for (int32_t lIndex = 0; lIndex < kCount; lIndex++) {
        EXPECT_NEAR(vWork[lIndex].re, vValues[lIndex].re, Tolerance) << lIndex;
        EXPECT_NEAR(vWork[lIndex].im, vValues[lIndex].im, Tolerance) << lIndex;
    }
}

TYPED_TEST(DSPPolar, LevelsAndPhases)
{
    using T = TypeParam;
    using C = typename TestFixture::C;
    const T Pi = static_cast<T>(std::acos(-1.0L));
    const T Inf = std::numeric_limits<T>::infinity();
    struct Row {
        C Value;
        T Level, Angle;
    };
    // The level is 20 times the base-10 logarithm of the magnitude: 1 gives 0, 10 gives 20, and a
    // magnitude of 0 gives minus infinity while its phase is still 0.
    const Row Rows[] = {
        {{3, 4}, T(20) * std::log10(T(5)), std::atan2(T(4), T(3))},
        {{1, 0}, 0, 0},
        {{0, 0}, -Inf, 0},
        {{-1, 0}, 0, Pi},
        {{-1, T(-0.0)}, 0, -Pi},
        {{0, 10}, 20, Pi / 2},
    };
    for (const Row &Case : Rows) {
        SCOPED_TRACE(std::to_string(Case.Value.re) + ", " + std::to_string(Case.Value.im));
        const C Source[1] = {Case.Value};
        T Level[1], Angle[1], Both[2];
        this->pOp->MagnitudeDB(Level, Source, 1);
        this->pOp->Phase(Angle, Source, 1);
        EXPECT_TRUE(SameValue(Level[0], Case.Level)) << Level[0];
        EXPECT_TRUE(SameValue(Angle[0], Case.Angle)) << Angle[0];
        // The combined call is held to the same exact values as the two separate calls, so the
        // forms cannot differ even in the last bit.
        this->pOp->MagnitudeDBPhase(&Both[0], &Both[1], Source, 1);
        EXPECT_TRUE(SameValue(Both[0], Case.Level)) << Both[0];
        EXPECT_TRUE(SameValue(Both[1], Case.Angle)) << Both[1];
    }
}

// Magnitude, level and phase may overwrite their own complex source: result i lies at or
// before the real part of element i.
TYPED_TEST(DSPPolar, RealResultsOverTheirOwnSource)
{
    using T = TypeParam;
    using C = typename TestFixture::C;
    constexpr int32_t kCount = 33;
    std::vector<C> vValues(kCount);
    // Element i is (3, -4) times i + 1, so the magnitudes run 5, 10, 15 and so on. A source read
    // after it was overwritten, or a result in the wrong place, therefore shows in them.
    for (int32_t lIndex = 0; lIndex < kCount; lIndex++)
        vValues[lIndex] = C{T(3 * (lIndex + 1)), T(-4 * (lIndex + 1))};
    using Map = void (clDSPOp::*)(T *, const C *, int32_t);
    // The Map type selects the overload that takes a complex source and one real destination,
    // which lets the three operations share one loop.
    const std::pair<const char *, Map> Forms[] = {
        {"Magnitude", &clDSPOp::Magnitude},
        {"MagnitudeDB", &clDSPOp::MagnitudeDB},
        {"Phase", &clDSPOp::Phase},
    };
    for (const auto &[cpName, pfnForm] : Forms) {
        SCOPED_TRACE(cpName);
        // The run into a separate array supplies the expected values for the overlapping run.
        std::vector<T> vSeparate(kCount);
        (this->pOp.get()->*pfnForm)(vSeparate.data(), vValues.data(), kCount);
        // A fresh copy is needed for each form, because the run before has overwritten its source.
        std::vector<C> vOver(vValues);
        // Seen as reals, result i lands in complex element i / 2. The 33 results fill elements 0
        // to 15 and the real part of element 16, so the elements from (33 + 1) / 2 = 17 onwards
        // must keep their values.
        T *pReals = reinterpret_cast<T *>(vOver.data());
        (this->pOp.get()->*pfnForm)(pReals, vOver.data(), kCount);
        for (int32_t lIndex = 0; lIndex < kCount; lIndex++)
            EXPECT_EQ(pReals[lIndex], vSeparate[lIndex]) << lIndex;
        // The second half of the array, past the results, is left as it was.
        for (int32_t lIndex = (kCount + 1) / 2; lIndex < kCount; lIndex++)
            EXPECT_EQ(vOver[lIndex].im, vValues[lIndex].im) << lIndex;
    }
    std::vector<C> vPair = {C{3, 4}, C{6, 8}};
    // The two magnitudes, 5 and 10, land in the real and imaginary parts of the first element.
    // Element 0 must be read completely before result 0 replaces its real part.
    this->pOp->Magnitude(reinterpret_cast<T *>(vPair.data()), vPair.data(), 2);
    EXPECT_EQ(vPair[0].re, T(5));
    EXPECT_EQ(vPair[0].im, T(10));
}

// Counts <= 0 read and write nothing, in every overload.
TYPED_TEST(DSPPolar, EmptyCountsTouchNothing)
{
    using T = TypeParam;
    using C = typename TestFixture::C;
    clDSPOp &Op = *this->pOp;
    for (int32_t lCount : {0, -3}) {
        // The arrays have different fill values, so a stray write or a copy from one to another
        // changes what is read back below.
        clGuardedArray<C> Complex(4, C{1, 2}), Other(4, C{3, 4});
        clGuardedArray<T> RealA(4, T(5)), RealB(4, T(6)), RealC(4, T(7)), RealD(4, T(8));
        Op.CartToPolar(Complex.Data(), lCount);
        Op.CartToPolar(Complex.Data(), Other.Data(), lCount);
        Op.CartToPolar(RealA.Data(), RealB.Data(), Other.Data(), lCount);
        Op.CartToPolar(RealA.Data(), RealB.Data(), RealC.Data(), RealD.Data(), lCount);
        Op.PolarToCart(Complex.Data(), lCount);
        Op.PolarToCart(Complex.Data(), Other.Data(), lCount);
        Op.PolarToCart(Complex.Data(), RealC.Data(), RealD.Data(), lCount);
        Op.PolarToCart(RealA.Data(), RealB.Data(), RealC.Data(), RealD.Data(), lCount);
        Op.Magnitude(RealA.Data(), Other.Data(), lCount);
        Op.MagnitudeDB(RealA.Data(), Other.Data(), lCount);
        Op.Phase(RealA.Data(), Other.Data(), lCount);
        Op.MagnitudeDBPhase(RealA.Data(), RealB.Data(), Other.Data(), lCount);
        // Only the arrays that serve as destinations are checked; Other, RealC and RealD are
        // passed as sources throughout.
        for (size_t uIndex = 0; uIndex < 4; uIndex++) {
            EXPECT_EQ(Complex.Get(uIndex).re, T(1));
            EXPECT_EQ(Complex.Get(uIndex).im, T(2));
            EXPECT_EQ(RealA.Get(uIndex), T(5));
            EXPECT_EQ(RealB.Get(uIndex), T(6));
        }
        // The element checks cover the four values inside, and the guards cover writes just
        // outside them.
        EXPECT_TRUE(Complex.GuardsIntact() && RealA.GuardsIntact() && RealB.GuardsIntact());
    }
}

} // namespace
