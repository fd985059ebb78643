// Element-wise addition, subtraction and multiplication of real and complex vectors.
#include "dsp/dspop/dspop.h"

#include "tests/support/dspop_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using dspop_cases::As;
using dspop_cases::Case;
using dspop_cases::clFlushModes;
using dspop_cases::Expected;
using dspop_cases::kWidth;
using dspop_cases::Overlap;
using dspop_cases::Scalar;

// The reference arithmetic: the scalar operators, and std::complex for complex elements.
template <typename T> auto ToStd(T Value)
{
    // The branch not taken is discarded for each T, so a plain float or double never needs members
    // re and im. Real values pass through unchanged.
    if constexpr (kWidth<T> == 2)
        return std::complex<Scalar<T>>(Value.re, Value.im);
    else
        return Value;
}

// T must be named by the caller because it appears only in the result; V is deduced from the
// value. This undoes ToStd, so a reference loop can store its result in the library's own element
// type.
template <typename T, typename V> T FromStd(V Value)
{
    if constexpr (kWidth<T> == 2)
        return T{Value.real(), Value.imag()};
    else
        return Value;
}

// The operands have separate types so that a std::complex can be combined with a plain real, as
// the complex-by-real products need.
struct Plus {
    template <typename A, typename B> auto operator()(A a, B b) const { return a + b; }
};
struct Minus {
    template <typename A, typename B> auto operator()(A a, B b) const { return a - b; }
};
struct Times {
    template <typename A, typename B> auto operator()(A a, B b) const { return a * b; }
};

// Complex products may fuse a product into the sum that combines them.
template <typename T> double ProductTolerance()
{
    // A complex product's real part is re * re - im * im, and fusing skips one rounding, so its
    // last bits may differ from the reference. A real product is rounded once and must match
    // exactly.
    return kWidth<T> == 2 ? 4 : 0;
}

template <typename T> double ToleranceFor(bool bProduct)
{
    return bProduct ? ProductTolerance<T>() : 0;
}

// The choice is made by the type Times alone. Another functor that multiplies would be given
// tolerance 0 unless it is added here.
template <typename Fn> constexpr bool kIsProduct = std::is_same<Fn, Times>::value;

// destination[i] = a[i] op b[i].
template <typename T, typename Fn>
Case<Scalar<T>> ArrayForm(const std::string &sName,
                          void (clDSPOp::*pfnOp)(T *, const T *, const T *, int32_t), Fn Operation,
                          Overlap eOverlap)
{
    using S = Scalar<T>;
    // ppArg follows the parameter order of the tested call: destination, first operand, second
    // operand. viWidth gives the scalars per element of each, so 2, 2, 2 for complex vectors and
    // 1, 1, 1 for real ones.
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {kWidth<T>, kWidth<T>, kWidth<T>};
    Test.eOverlap = eOverlap;
    Test.dTolerance = ToleranceFor<T>(kIsProduct<Fn>);
    // The captures are by value because the lambda is kept in the returned Case and runs after
    // this function's parameters are gone.
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(As<T>(ppArg[0]), As<T>(ppArg[1]), As<T>(ppArg[2]), lCount);
        return 0;
    };
    Test.fnReference = [Operation](S *const *ppArg, int32_t lCount) {
        T *pDest = As<T>(ppArg[0]);
        const T *pA = As<T>(ppArg[1]);
        const T *pB = As<T>(ppArg[2]);
        // The ascending order is part of the expected result. When the arrays overlap, a value
        // written at one index can be read at a later one, and the tested call has to give what
        // this loop gives.
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = FromStd<T>(Operation(ToStd(pA[lIndex]), ToStd(pB[lIndex])));
        return Expected{};
    };
    return Test;
}

// v[i] = v[i] op b[i]; b may be real where v is complex.
template <typename T, typename U, typename Fn>
Case<Scalar<T>> InPlaceForm(const std::string &sName,
                            void (clDSPOp::*pfnOp)(T *, const U *, int32_t), Fn Operation,
                            Overlap eOverlap)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    // The two widths differ in the mixed form: a complex v with a real b has 2 and 1, so element i
    // of b scales both parts of element i of v.
    Test.viWidth = {kWidth<T>, kWidth<U>};
    Test.eOverlap = eOverlap;
    // The tolerance follows U, not T. Complex times real multiplies each part by one factor with
    // one rounding, so it has to match exactly; only a complex second operand brings in the sum of
    // products.
    Test.dTolerance = ToleranceFor<U>(kIsProduct<Fn>);
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(As<T>(ppArg[0]), As<U>(ppArg[1]), lCount);
        return 0;
    };
    Test.fnReference = [Operation](S *const *ppArg, int32_t lCount) {
        T *pVect = As<T>(ppArg[0]);
        const U *pB = As<U>(ppArg[1]);
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pVect[lIndex] = FromStd<T>(Operation(ToStd(pVect[lIndex]), ToStd(pB[lIndex])));
        return Expected{};
    };
    return Test;
}

// v[i] = v[i] op x.
template <typename T, typename U, typename Fn>
Case<Scalar<T>> ScalarForm(const std::string &sName, void (clDSPOp::*pfnOp)(T *, U, int32_t),
                           U Value, Fn Operation)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    // The scalar operand is captured and is no array argument, so there is a single width and no
    // overlap to set. As in the in-place form, the type of the operand decides the tolerance.
    Test.viWidth = {kWidth<T>};
    Test.dTolerance = ToleranceFor<U>(kIsProduct<Fn>);
    Test.fnRun = [pfnOp, Value](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(As<T>(ppArg[0]), Value, lCount);
        return 0;
    };
    Test.fnReference = [Operation, Value](S *const *ppArg, int32_t lCount) {
        T *pVect = As<T>(ppArg[0]);
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pVect[lIndex] = FromStd<T>(Operation(ToStd(pVect[lIndex]), ToStd(Value)));
        return Expected{};
    };
    return Test;
}

// destination[i] = source[i] * x.
template <typename T>
Case<T> ScaledCopyForm(const std::string &sName, void (clDSPOp::*pfnOp)(T *, const T *, T, int32_t),
                       T Value)
{
    // T is a real type here, which is why both widths are 1 and the loop multiplies without ToStd
    // and FromStd. Overlap and tolerance stay at the defaults of Case.
    Case<T> Test;
    Test.sName = sName;
    Test.viWidth = {1, 1};
    Test.fnRun = [pfnOp, Value](clDSPOp &Op, T *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(ppArg[0], ppArg[1], Value, lCount);
        return 0;
    };
    Test.fnReference = [Value](T *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            ppArg[0][lIndex] = ppArg[1][lIndex] * Value;
        return Expected{};
    };
    return Test;
}

// Every overload of one precision: S is the real type, C its complex type.
template <typename S, typename C> std::vector<Case<S>> AllOverloads(const std::string &sPrecision)
{
    const std::string sR = " " + sPrecision;
    const std::string sC = " complex " + sPrecision;
    // 5/8, -3/8 and 13/16 are exact in both float and double, so the two precisions are tested
    // with the same operands.
    const C Complex{S(0.625), S(-0.375)};
    const S Real = S(0.8125);
    // Add, Sub and Mul each name a set of overloads. The explicit template arguments fix the
    // parameter type of pfnOp, and that selects exactly one: <C, S> with &clDSPOp::Mul takes the
    // complex vector with real factors. A new overload is covered only once it has a row here. The
    // array forms of Add and Sub are run with Overlap::kAny, those of Mul with Overlap::kNone.
    return {
        ArrayForm<C>("Add" + sC + " dst = a + b", &clDSPOp::Add, Plus(), Overlap::kAny),
        ArrayForm<S>("Add" + sR + " dst = a + b", &clDSPOp::Add, Plus(), Overlap::kAny),
        InPlaceForm<C, C>("Add" + sC + " a += b", &clDSPOp::Add, Plus(), Overlap::kAny),
        InPlaceForm<S, S>("Add" + sR + " a += b", &clDSPOp::Add, Plus(), Overlap::kAny),
        ScalarForm<C, C>("Add" + sC + " v += x", &clDSPOp::Add, Complex, Plus()),
        ScalarForm<S, S>("Add" + sR + " v += x", &clDSPOp::Add, Real, Plus()),
        ArrayForm<C>("Sub" + sC + " dst = a - b", &clDSPOp::Sub, Minus(), Overlap::kAny),
        ArrayForm<S>("Sub" + sR + " dst = a - b", &clDSPOp::Sub, Minus(), Overlap::kAny),
        InPlaceForm<C, C>("Sub" + sC + " a -= b", &clDSPOp::Sub, Minus(), Overlap::kAny),
        InPlaceForm<S, S>("Sub" + sR + " a -= b", &clDSPOp::Sub, Minus(), Overlap::kAny),
        ScalarForm<C, C>("Sub" + sC + " v -= x", &clDSPOp::Sub, Complex, Minus()),
        ScalarForm<S, S>("Sub" + sR + " v -= x", &clDSPOp::Sub, Real, Minus()),
        ArrayForm<C>("Mul" + sC + " dst = a * b", &clDSPOp::Mul, Times(), Overlap::kNone),
        ArrayForm<S>("Mul" + sR + " dst = a * b", &clDSPOp::Mul, Times(), Overlap::kNone),
        InPlaceForm<C, C>("Mul" + sC + " a *= b", &clDSPOp::Mul, Times(), Overlap::kNone),
        InPlaceForm<C, S>("Mul" + sC + " a *= b real", &clDSPOp::Mul, Times(), Overlap::kNone),
        InPlaceForm<S, S>("Mul" + sR + " a *= b", &clDSPOp::Mul, Times(), Overlap::kNone),
        ScaledCopyForm<S>("Mul" + sR + " dst = src * x", &clDSPOp::Mul, Real),
        ScalarForm<C, C>("Mul" + sC + " v *= x", &clDSPOp::Mul, Complex, Times()),
        ScalarForm<C, S>("Mul" + sC + " v *= x real", &clDSPOp::Mul, Real, Times()),
        ScalarForm<S, S>("Mul" + sR + " v *= x", &clDSPOp::Mul, Real, Times()),
    };
}

class DSPArith : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test works on its own object, which
    // is released with the fixture.
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

TEST_F(DSPArith, EveryOverloadMatchesTheScalarLoop)
{
    // A Case is tied to one scalar type, so double and float need separate lists and separate
    // runs.
    dspop_cases::RunCases(*pOp, AllOverloads<double, clDSPComplexD>("double"));
    dspop_cases::RunCases(*pOp, AllOverloads<float, clDSPComplexF>("float"));
}

TEST_F(DSPArith, KnownResults)
{
    // 5 - 3 shows the operand order: swapped operands would give -2. The in-place call changes dA
    // itself, so the scalar form below starts from a fresh 5.
    double dA[] = {5}, dB[] = {3}, dDest[] = {0};
    pOp->Sub(dDest, dA, dB, 1);
    EXPECT_EQ(dDest[0], 2);
    pOp->Sub(dA, dB, 1);
    EXPECT_EQ(dA[0], 2);
    double dV[] = {5};
    pOp->Sub(dV, 3.0, 1);
    EXPECT_EQ(dV[0], 2);

    clDSPComplexD cdA[] = {{1, 2}}, cdB[] = {{3, 4}}, cdDest[] = {{0, 0}};
    // (1 + 2i)(3 + 4i) has the real part 3 - 8 = -5 and the imaginary part 4 + 6 = 10. All terms
    // are small integers, so exact comparison holds even if products are fused.
    pOp->Mul(cdDest, cdA, cdB, 1);
    EXPECT_EQ(cdDest[0].re, -5);
    EXPECT_EQ(cdDest[0].im, 10);
    clDSPComplexD cdOne[] = {{1, 0}};
    pOp->Mul(cdOne, clDSPComplexD{0, 1}, 1);
    EXPECT_EQ(cdOne[0].re, 0);
    EXPECT_EQ(cdOne[0].im, 1);
    clDSPComplexD cdScaled[] = {{1, 2}};
    pOp->Mul(cdScaled, 3.0, 1);
    EXPECT_EQ(cdScaled[0].re, 3);
    EXPECT_EQ(cdScaled[0].im, 6);
    clDSPComplexD cdPairs[] = {{1, 2}, {3, 4}};
    const double dFactors[] = {2, 0.5};
    // The count is in complex elements, so two factors serve four scalars: 2 scales (1, 2) to (2,
    // 4) and 0.5 scales (3, 4) to (1.5, 2).
    pOp->Mul(cdPairs, dFactors, 2);
    EXPECT_EQ(cdPairs[0].re, 2);
    EXPECT_EQ(cdPairs[0].im, 4);
    EXPECT_EQ(cdPairs[1].re, 1.5);
    EXPECT_EQ(cdPairs[1].im, 2);

    clDSPComplexF cfA[] = {{1, 2}}, cfB[] = {{3, 4}};
    pOp->Mul(cfA, cfB, 1);
    EXPECT_EQ(cfA[0].re, -5);
    EXPECT_EQ(cfA[0].im, 10);

    // Float rounds in float: 2^24 + 1 is not a float.
    const float fBig[] = {16777216.0f}, fOne[] = {1.0f};
    float fSum[] = {0};
    pOp->Add(fSum, fBig, fOne, 1);
    EXPECT_EQ(fSum[0], 16777216.0f);

    // The destination, the first and the second operand all one array: squares in place.
    std::vector<double> vdSquare = {1, -2, 3, 0.5, -0.25, 7};
    // Each value is a small multiple of a power of two, so its square is exact and the vectors can
    // be compared with ==.
    pOp->Mul(vdSquare.data(), vdSquare.data(), vdSquare.data(), 6);
    EXPECT_EQ(vdSquare, (std::vector<double>{1, 4, 9, 0.25, 0.0625, 49}));
}

// A destination one element ahead of its source sees each value it has just written.
TEST_F(DSPArith, AddWithTheDestinationOneAheadRepeatsTheFirstElement)
{
    // The counts run from a single element to 33, with even and odd ones, so that short runs,
    // longer blocks and leftovers are all exercised.
    for (int32_t lCount : {1, 2, 3, 7, 16, 33}) {
        std::vector<double> vdArray(lCount + 1), vdZeros(lCount, 0.0);
        for (int32_t lIndex = 0; lIndex <= lCount; lIndex++)
            vdArray[lIndex] = 10.0 + lIndex;
        // With count 3 the array starts as 10, 11, 12, 13. Element 0 is written to 1, the new
        // element 1 to 2, and so on, giving 10 throughout. Loading several elements before storing
        // any would give 10, 10, 11, 12 instead.
        pOp->Add(vdArray.data() + 1, vdArray.data(), vdZeros.data(), lCount);
        for (int32_t lIndex = 0; lIndex <= lCount; lIndex++)
            EXPECT_EQ(vdArray[lIndex], 10.0) << "count " << lCount << ", element " << lIndex;
    }
}

TEST_F(DSPArith, SignedZerosNaNAndInfinitiesFollowIEEE)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char *cpName;
        double dA, dB, dSum, dDifference, dProduct;
    };
    // The zero rows fix the sign rules: -0 + -0 stays -0, but -0 - -0 is +0, and +0 times -0 is
    // -0. Infinity times 0 and infinity minus infinity have no value and give NaN.
    const Row Rows[] = {
        {"-0 and -0", -0.0, -0.0, -0.0, 0.0, 0.0},  {"+0 and -0", 0.0, -0.0, 0.0, 0.0, -0.0},
        {"-1 and +0", -1.0, 0.0, -1.0, -1.0, -0.0}, {"x and x", 0.75, 0.75, 1.5, 0.0, 0.5625},
        {"inf and 0", kInf, 0.0, kInf, kInf, kNaN}, {"inf and inf", kInf, kInf, kInf, kNaN, kInf},
        {"NaN and 1", kNaN, 1.0, kNaN, kNaN, kNaN}, {"overflow", 1e308, 1e308, kInf, 0.0, kInf},
    };
    // Plain == is not enough here: NaN differs from itself, and +0 equals -0. So NaN is matched by
    // kind, whatever its sign, and other values must agree in value and sign bit.
    const auto Same = [](double dGot, double dWant) {
        return std::isnan(dWant) ? std::isnan(dGot)
                                 : dGot == dWant && std::signbit(dGot) == std::signbit(dWant);
    };
    // Five elements, so that both the vector steps and the remainder see each value.
    constexpr int32_t kCount = 5;
    for (const Row &Case : Rows) {
        const std::vector<double> vdA(kCount, Case.dA), vdB(kCount, Case.dB);
        std::vector<double> vdSum(kCount), vdDifference(kCount), vdProduct(kCount);
        pOp->Add(vdSum.data(), vdA.data(), vdB.data(), kCount);
        pOp->Sub(vdDifference.data(), vdA.data(), vdB.data(), kCount);
        pOp->Mul(vdProduct.data(), vdA.data(), vdB.data(), kCount);
        // vfProduct starts as a copy of vfA because the call below multiplies in place by a
        // scalar. The double calls above use the three-array forms, so this row also covers
        // another overload and the other precision.
        std::vector<float> vfA(kCount, static_cast<float>(Case.dA)), vfProduct(vfA);
        pOp->Mul(vfProduct.data(), static_cast<float>(Case.dB), kCount);
        for (int32_t lIndex = 0; lIndex < kCount; lIndex++) {
            EXPECT_TRUE(Same(vdSum[lIndex], Case.dSum)) << Case.cpName << ": sum " << vdSum[lIndex];
            EXPECT_TRUE(Same(vdDifference[lIndex], Case.dDifference))
                << Case.cpName << ": difference " << vdDifference[lIndex];
            EXPECT_TRUE(Same(vdProduct[lIndex], Case.dProduct))
                << Case.cpName << ": product " << vdProduct[lIndex];
            EXPECT_TRUE(Same(vfProduct[lIndex], static_cast<float>(Case.dProduct)))
                << Case.cpName << ": float product " << vfProduct[lIndex];
        }
    }
}

// Denormal inputs and results pass through when the modes are off; with flush-to-zero and
// denormals-are-zero on, inputs count as zero and results become zero.
TEST_F(DSPArith, DenormalsFollowTheThreadsFlushModes)
{
    // Doubles are normal down to 2^-1022 and floats down to 2^-126, so both values are denormal.
    // As powers of two above the smallest denormals, 2^-1074 and 2^-149, they are still exact,
    // which allows comparison with ==.
    const double dTiny = std::ldexp(1.0, -1040);
    const float fTiny = std::ldexp(1.0f, -140);
    constexpr int32_t kCount = 5;
    for (bool bFlush : {false, true}) {
        // Must be constructed before the operations, since the modes have to be in force while
        // they run. A new object is made for each pass of the loop.
        const clFlushModes Modes(bFlush);
        const double dWant = bFlush ? 0.0 : dTiny;
        const float fWant = bFlush ? 0.0f : fTiny;

        // The arrays named Passed begin with denormal inputs and add or subtract zero, so a result
        // other than the input or 0 is an error. Those named Made begin with normal inputs and
        // become denormal only in the product: 2^-1000 * 2^-40 = 2^-1040.
        std::vector<double> vdPassed(kCount, dTiny);
        pOp->Add(vdPassed.data(), 0.0, kCount);
        std::vector<double> vdMade(kCount, std::ldexp(1.0, -1000));
        pOp->Mul(vdMade.data(), std::ldexp(1.0, -40), kCount);
        std::vector<float> vfPassed(kCount, fTiny), vfZero(kCount, 0.0f);
        pOp->Sub(vfPassed.data(), vfZero.data(), kCount);
        // The float product is 2^-100 * 2^-40 = 2^-140, the value of fTiny; both factors are
        // normal floats.
        std::vector<float> vfMade(kCount, std::ldexp(1.0f, -100)),
            vfFactor(kCount, std::ldexp(1.0f, -40));
        pOp->Mul(vfMade.data(), vfMade.data(), vfFactor.data(), kCount);
        // Both imaginary parts are 0, so the real part is 2^-1040 minus zero and can be compared
        // with the same dWant as the real vectors.
        std::vector<clDSPComplexD> vcdMade(kCount, clDSPComplexD{std::ldexp(1.0, -1000), 0});
        pOp->Mul(vcdMade.data(), clDSPComplexD{std::ldexp(1.0, -40), 0}, kCount);

        for (int32_t lIndex = 0; lIndex < kCount; lIndex++) {
            EXPECT_EQ(vdPassed[lIndex], dWant) << "flush " << bFlush;
            EXPECT_EQ(vdMade[lIndex], dWant) << "flush " << bFlush;
            EXPECT_EQ(vfPassed[lIndex], fWant) << "flush " << bFlush;
            EXPECT_EQ(vfMade[lIndex], fWant) << "flush " << bFlush;
            EXPECT_EQ(vcdMade[lIndex].re, dWant) << "flush " << bFlush;
        }
    }
}

} // namespace
