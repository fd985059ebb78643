// Division, reciprocals and conjugate products.
#include "dsp/dspop/dspop.h"

#include "tests/support/dspop_cases.h"
#include "tests/support/guarded_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using dspop_cases::As;
using dspop_cases::Case;
using dspop_cases::Expected;
using dspop_cases::kWidth;
using dspop_cases::Overlap;
using dspop_cases::Scalar;

// The element formulas of the operations: one IEEE division per real quotient, and complex
// division through the squared magnitude of the divisor, two true divisions by it.
struct Quotient {
    // Quotient is the reference that the division cases are compared with. For (1, 0) / (0, 1) the
    // squared magnitude is 1, the real part is 0 and the imaginary part is 0 * 0 - 1 * 1 = -1. The
    // order of operations matters, because these cases are given a tolerance of 0.
    template <typename T> T operator()(T A, T B) const
    {
        // The choice must be made at compile time: float and double have no re and im members, so
        // the complex branch would not compile for them.
        if constexpr (kWidth<T> == 2) {
            const auto Magnitude2 = B.re * B.re + B.im * B.im;
            return T{(A.re * B.re + A.im * B.im) / Magnitude2,
                     (A.im * B.re - A.re * B.im) / Magnitude2};
        } else {
            return A / B;
        }
    }
};

struct ConjugateProduct {
    template <typename T> T operator()(T A, T B) const
    {
        // Each part is two products and one addition or subtraction. A fused multiply-add skips
        // one rounding there, which is why this formula gets a nonzero tolerance.
        return T{A.re * B.re + A.im * B.im, A.im * B.re - A.re * B.im};
    }
};

// A product and the sum after it may be fused into one step; quotients may not.
template <typename Fn> constexpr double kTolerance = std::is_same_v<Fn, ConjugateProduct> ? 4 : 0;

// dst[i] = a[i] op b[i]; dst may be a or b.
template <typename T, typename Fn>
Case<Scalar<T>> ArrayForm(const std::string &sName,
                          void (clDSPOp::*pfnOp)(T *, const T *, const T *, int32_t), Fn Operation)
{
    using S = Scalar<T>;
    // A case pairs the call under test with a plain loop that computes the same thing. Both
    // receive the same argument layout: index 0 is the destination, 1 and 2 are the sources.
    Case<S> Test;
    Test.sName = sName;
    // One entry for each array argument, in the order of the call, giving the scalars per element:
    // 2 for a complex type, 1 for a real one. It has to match the indices that the two lambdas
    // use.
    Test.viWidth = {kWidth<T>, kWidth<T>, kWidth<T>};
    Test.dTolerance = kTolerance<Fn>;
    // The member pointer is captured by value because the lambda is returned inside the case and
    // outlives this function's parameters.
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(As<T>(ppArg[0]), As<T>(ppArg[1]), As<T>(ppArg[2]), lCount);
        return 0;
    };
    // Both sources are read at an index before the destination is written at it, so the loop also
    // gives the right answer when the destination is one of the sources. A count of 0 or less
    // writes nothing.
    Test.fnReference = [Operation](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            As<T>(ppArg[0])[lIndex] = Operation(As<T>(ppArg[1])[lIndex], As<T>(ppArg[2])[lIndex]);
        return Expected{};
    };
    return Test;
}

// a[i] = a[i] op b[i].
template <typename T, typename Fn>
Case<Scalar<T>> InPlaceForm(const std::string &sName,
                            void (clDSPOp::*pfnOp)(T *, const T *, int32_t), Fn Operation)
{
    using S = Scalar<T>;
    // As in ArrayForm, but argument 0 is both the left operand and the destination, so a case has
    // two arrays.
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {kWidth<T>, kWidth<T>};
    Test.dTolerance = kTolerance<Fn>;
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(As<T>(ppArg[0]), As<T>(ppArg[1]), lCount);
        return 0;
    };
    // Each element is read before it is replaced and not read again, so no copy of the left
    // operand is needed.
    Test.fnReference = [Operation](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            As<T>(ppArg[0])[lIndex] = Operation(As<T>(ppArg[0])[lIndex], As<T>(ppArg[1])[lIndex]);
        return Expected{};
    };
    return Test;
}

// v[i] = v[i] / x, each a true division (a multiplication by 1 / x differs in many
// elements of random data).
template <typename T>
Case<Scalar<T>> ScalarForm(const std::string &sName, void (clDSPOp::*pfnOp)(T *, T, int32_t),
                           T Value)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    // Only the vector counts as an array argument. The divisor is a value, captured by both
    // lambdas, so the call and its reference divide by the same number.
    Test.viWidth = {kWidth<T>};
    Test.fnRun = [pfnOp, Value](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(As<T>(ppArg[0]), Value, lCount);
        return 0;
    };
    // The reference goes through Quotient for each element, so a complex divisor is handled by the
    // same squared-magnitude formula as in the array forms.
    Test.fnReference = [Value](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            As<T>(ppArg[0])[lIndex] = Quotient()(As<T>(ppArg[0])[lIndex], Value);
        return Expected{};
    };
    return Test;
}

// Reciprocals exist here for real types only, so the arguments need no As conversion and each
// width is 1.
template <typename S>
Case<S> ReciprocalForm(const std::string &sName, void (clDSPOp::*pfnOp)(S *, const S *, int32_t))
{
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {1, 1};
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(ppArg[0], ppArg[1], lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            ppArg[0][lIndex] = S(1) / ppArg[1][lIndex];
        return Expected{};
    };
    return Test;
}

// The single array is source and destination, and each element is replaced by its own reciprocal.
template <typename S>
Case<S> ReciprocalInPlaceForm(const std::string &sName, void (clDSPOp::*pfnOp)(S *, int32_t))
{
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {1};
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(ppArg[0], lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            ppArg[0][lIndex] = S(1) / ppArg[0][lIndex];
        return Expected{};
    };
    return Test;
}

// Builds the cases for one precision, S being the real type and C the complex one. Div, MulConj
// and Reciprocal are overloaded, so their addresses are ambiguous alone. The explicit template
// argument fixes the parameter type of each Form function, and that type selects the overload.
template <typename S, typename C>
std::vector<Case<S>> ElementWiseOverloads(const std::string &sType)
{
    const std::string sR = " " + sType, sC = " complex " + sType;
    return {
        ArrayForm<C>("MulConj" + sC + " dst = a conj(b)", &clDSPOp::MulConj, ConjugateProduct()),
        InPlaceForm<C>("MulConj" + sC + " a = a conj(b)", &clDSPOp::MulConj, ConjugateProduct()),
        ArrayForm<C>("Div" + sC + " dst = a / b", &clDSPOp::Div, Quotient()),
        ArrayForm<S>("Div" + sR + " dst = a / b", &clDSPOp::Div, Quotient()),
        InPlaceForm<C>("Div" + sC + " a /= b", &clDSPOp::Div, Quotient()),
        InPlaceForm<S>("Div" + sR + " a /= b", &clDSPOp::Div, Quotient()),
        ScalarForm<C>("Div" + sC + " v /= x", &clDSPOp::Div, C{S(0.3), S(-0.7)}),
        ScalarForm<S>("Div" + sR + " v /= x", &clDSPOp::Div, S(0.3)),
        ReciprocalForm<S>("Reciprocal" + sR + " dst = 1 / src", &clDSPOp::Reciprocal),
        ReciprocalInPlaceForm<S>("Reciprocal" + sR + " v = 1 / v", &clDSPOp::Reciprocal),
    };
}

// The object is created anew for each test. The helper templates take it by reference, so one test
// can run them for both precisions.
class DSPDivision : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

TEST_F(DSPDivision, EveryElementWiseOverloadMatchesItsFormula)
{
    dspop_cases::RunCases(*pOp, ElementWiseOverloads<double, clDSPComplexD>("double"));
    dspop_cases::RunCases(*pOp, ElementWiseOverloads<float, clDSPComplexF>("float"));
}

// Division by a scalar divides; it does not multiply by the reciprocal.
TEST_F(DSPDivision, DivisionByAScalarIsExact)
{
    // 3 / 10 rounds to the double nearest 0.3, while 3 * 0.1 rounds to the next double above it.
    // These operands therefore show which of the two was computed.
    double dByScalar[] = {3.0, 3.0};
    pOp->Div(dByScalar, 10.0, 2);
    // Dividing by a one-element vector must give the same bits as dividing by the scalar.
    double dByVector[] = {3.0};
    const double dTen[] = {10.0};
    pOp->Div(dByVector, dTen, 1);
    EXPECT_EQ(dByScalar[0], 0.3);
    EXPECT_EQ(dByScalar[1], 0.3);
    EXPECT_EQ(dByVector[0], 0.3);
    EXPECT_NE(dByScalar[0], 3.0 * 0.1);
    // In float, 3 * 0.1 also rounds to 0.3f, so there is no matching inequality here. The double
    // values are the ones that tell the two methods apart.
    float fByScalar[] = {3.0f};
    pOp->Div(fByScalar, 10.0f, 1);
    EXPECT_EQ(fByScalar[0], 0.3f);
}

// Stricter than == for zeros and looser for NaN: +0 and -0 count as different, while two NaNs
// match whatever their sign or payload.
template <typename C> bool Same(C Got, C Want)
{
    const auto SamePart = [](auto dGot, auto dWant) {
        return std::isnan(dWant) ? std::isnan(dGot)
                                 : dGot == dWant && std::signbit(dGot) == std::signbit(dWant);
    };
    return SamePart(Got.re, Want.re) && SamePart(Got.im, Want.im);
}

// The complex quotient through the divisor's squared magnitude, unscaled, in each form.
template <typename S, typename C> void CheckComplexQuotients(clDSPOp &Op, S Big)
{
    const S NaN = std::numeric_limits<S>::quiet_NaN();
    struct Row {
        const char *cpName;
        C A, B, Want;
    };
    // In the last row the divisor's squared magnitude is infinite. The real part becomes infinity
    // / infinity, which is NaN, and the imaginary part 0 / infinity, which is 0. A division that
    // scaled its operands first would give (1, 0) here, so these rows hold the formula in place.
    const Row Rows[] = {
        {"(3, 4) / (3, 4)", {3, 4}, {3, 4}, {1, 0}},
        {"(1, 0) / (0, 1)", {1, 0}, {0, 1}, {0, -1}},
        {"(1, 2) / (0, 0)", {1, 2}, {0, 0}, {NaN, NaN}},
        {"(0, 0) / (0, 0)", {0, 0}, {0, 0}, {NaN, NaN}},
        // The squared magnitude of the divisor overflows to infinity.
        {"(1, 0) / (big, 0)", {1, 0}, {Big, 0}, {0, 0}},
        {"(big, 0) / (big, 0)", {Big, 0}, {Big, 0}, {NaN, 0}},
    };
    for (const Row &Case : Rows) {
        SCOPED_TRACE(Case.cpName);
        // The value -7 is not among the expected results, so an element that was never written
        // fails the comparison.
        C Dest[1] = {{-7, -7}};
        const C A[1] = {Case.A}, B[1] = {Case.B};
        Op.Div(Dest, A, B, 1);
        EXPECT_TRUE(Same(Dest[0], Case.Want)) << Dest[0].re << ", " << Dest[0].im;
        // The in-place forms overwrite their numerator, so each one starts from its own copy of
        // Case.A.
        C InPlace[1] = {Case.A};
        Op.Div(InPlace, B, 1);
        EXPECT_TRUE(Same(InPlace[0], Case.Want)) << InPlace[0].re << ", " << InPlace[0].im;
        C ByScalar[1] = {Case.A};
        // Passing the divisor as one complex value instead of an array selects the scalar
        // overload.
        Op.Div(ByScalar, Case.B, 1);
        EXPECT_TRUE(Same(ByScalar[0], Case.Want)) << ByScalar[0].re << ", " << ByScalar[0].im;
    }
}

TEST_F(DSPDivision, ComplexQuotientsAreUnscaled)
{
    // 2^512 is finite but its square, 2^1024, is just beyond the largest double. For float, 2^64
    // and 2^128 play the same parts.
    CheckComplexQuotients<double, clDSPComplexD>(*pOp, std::ldexp(1.0, 512));
    CheckComplexQuotients<float, clDSPComplexF>(*pOp, std::ldexp(1.0f, 64));
}

TEST_F(DSPDivision, RealQuotientsFollowIEEE)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Column by column: 1 / 0 is infinity, 1 / -0 is minus infinity, 0 / 0 is NaN and -3 /
    // infinity is -0. The signs of the zeros count on both the input and the output side.
    const double dA[] = {1, 1, 0, -3};
    const double dB[] = {0.0, -0.0, 0.0, kInf};
    const double dWant[] = {kInf, -kInf, std::nan(""), -0.0};
    double dQuotient[4];
    pOp->Div(dQuotient, dA, dB, 4);
    const double dSource[] = {0.0, -0.0, kInf, -kInf};
    const double dReciprocalWant[] = {kInf, -kInf, 0.0, -0.0};
    double dReciprocal[4];
    pOp->Reciprocal(dReciprocal, dSource, 4);
    // The float values go through the in-place overload and the double ones through the form with
    // a separate destination, so the four special inputs reach both.
    float fReciprocal[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    pOp->Reciprocal(fReciprocal, 4);
    for (int iIndex = 0; iIndex < 4; iIndex++) {
        SCOPED_TRACE(iIndex);
        // Wrapping a real number as the real part of a complex one lets Same() check NaN and the
        // sign of zero. The imaginary parts are both 0 and match.
        EXPECT_TRUE(Same(clDSPComplexD{dQuotient[iIndex], 0}, clDSPComplexD{dWant[iIndex], 0}));
        EXPECT_TRUE(
            Same(clDSPComplexD{dReciprocal[iIndex], 0}, clDSPComplexD{dReciprocalWant[iIndex], 0}));
        // The expected values are infinities and signed zeros, which convert from double to float
        // without change.
        EXPECT_TRUE(Same(clDSPComplexF{fReciprocal[iIndex], 0},
                         clDSPComplexF{static_cast<float>(dReciprocalWant[iIndex]), 0}));
    }
}

TEST_F(DSPDivision, ConjugateProductOfKnownValues)
{
    // (1, 2) times the conjugate (3, -4) is (3 + 8, 6 - 4) = (11, 2). Without the conjugation it
    // would be (-5, 10), so the two cannot be confused.
    const clDSPComplexD A[] = {{1, 2}}, B[] = {{3, 4}};
    clDSPComplexD Dest[1];
    pOp->MulConj(Dest, A, B, 1);
    EXPECT_TRUE(Same(Dest[0], clDSPComplexD{11, 2}));
    clDSPComplexF InPlace[] = {{1, 2}};
    const clDSPComplexF BF[] = {{3, 4}};
    pOp->MulConj(InPlace, BF, 1);
    EXPECT_TRUE(Same(InPlace[0], clDSPComplexF{11, 2}));
}

// MulPair: dst1 = src1 w is written before dst2 = src2 w reads its operands, so dst1 may be
// src1 and dst2 may be src1, src2 or w.
template <typename T> void CheckMulPair(clDSPOp &Op)
{
    // The names are indices into vArrays and vvWant, and kArrays at the end is their number.
    enum { kDest1, kDest2, kSrc1, kSrc2, kWin, kArrays };
    // Which array each argument uses, in argument order.
    const int Layouts[][kArrays] = {
        {kDest1, kDest2, kSrc1, kSrc2, kWin}, {kSrc1, kDest2, kSrc1, kSrc2, kWin},
        {kDest1, kSrc1, kSrc1, kSrc2, kWin},  {kDest1, kSrc2, kSrc1, kSrc2, kWin},
        {kDest1, kWin, kSrc1, kSrc2, kWin},   {kSrc1, kSrc2, kSrc1, kSrc2, kWin},
        {kSrc1, kWin, kSrc1, kSrc2, kWin},
    };
    std::mt19937 Random(3);
    std::uniform_real_distribution<T> Values(T(-1), T(1));
    for (const auto &Layout : Layouts) {
        // For -3 and 0 the loop that fills in the expected values does not run, so every array
        // must come back unchanged.
        for (int32_t lCount : {-3, 0, 1, 7, 33}) {
            // The arrays are longer than the largest count, 33, so elements 33 to 39 also show
            // whether the call writes past the count.
            const size_t uSize = 40;
            std::vector<clGuardedArray<T>> vArrays;
            for (int iArray = 0; iArray < kArrays; iArray++) {
                vArrays.emplace_back(uSize);
                for (size_t uIndex = 0; uIndex < uSize; uIndex++)
                    vArrays.back().Set(uIndex, Values(Random));
            }
            // The expected contents start as a copy of all five arrays, and only the two outputs
            // are changed below. Inputs that are not also outputs are thereby checked for being
            // left alone.
            std::vector<std::vector<T>> vvWant;
            for (const clGuardedArray<T> &Array : vArrays)
                vvWant.push_back(Array.Values());
            // These copies keep the inputs apart from the expected outputs, which share an array
            // in the layouts with overlap.
            const std::vector<T> vSrc1 = vArrays[kSrc1].Values();
            const std::vector<T> vSrc2 = vArrays[kSrc2].Values();
            const std::vector<T> vWin = vArrays[kWin].Values();
            for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
                vvWant[Layout[0]][lIndex] = vSrc1[lIndex] * vWin[lIndex];
                vvWant[Layout[1]][lIndex] = vSrc2[lIndex] * vWin[lIndex];
            }
            // The same pointer is passed twice wherever a layout repeats an index, which is how
            // the overlap comes about.
            Op.MulPair(vArrays[Layout[0]].Data(), vArrays[Layout[1]].Data(),
                       vArrays[Layout[2]].Data(), vArrays[Layout[3]].Data(),
                       vArrays[Layout[4]].Data(), lCount);
            for (int iArray = 0; iArray < kArrays; iArray++) {
                EXPECT_TRUE(vArrays[iArray].GuardsIntact());
                // Layout is a reference into Layouts, so the pointer difference in the message is
                // the row number. With a copy it would be meaningless.
                EXPECT_EQ(vArrays[iArray].Values(), vvWant[iArray])
                    << "layout " << (&Layout - Layouts) << ", count " << lCount << ", array "
                    << iArray;
            }
        }
    }
    // In place: a *= w, b *= w.
    for (int32_t lCount : {-1, 0, 5}) {
        // The weights 1 to 5 differ at each position, so a shifted index shows: element 2 must
        // become 0.5 * 3 = 1.5 and -3 * 3 = -9. All products are exact.
        clGuardedArray<T> A(5, T(0.5)), B(5, T(-3)), W(std::vector<T>{1, 2, 3, 4, 5});
        Op.MulPair(A.Data(), B.Data(), W.Data(), lCount);
        for (int32_t lIndex = 0; lIndex < 5; lIndex++) {
            // False for every index when the count is -1 or 0, so both vectors must then keep
            // their starting values.
            const bool bDone = lIndex < lCount;
            EXPECT_EQ(A.Get(lIndex), bDone ? T(0.5) * T(lIndex + 1) : T(0.5));
            EXPECT_EQ(B.Get(lIndex), bDone ? T(-3) * T(lIndex + 1) : T(-3));
        }
        EXPECT_TRUE(A.GuardsIntact() && B.GuardsIntact());
        // The weights are an input only and must be intact after both vectors have been scaled.
        EXPECT_EQ(W.Values(), (std::vector<T>{1, 2, 3, 4, 5}));
    }
}

TEST_F(DSPDivision, MulPairScalesBothVectorsByOneWeight)
{
    CheckMulPair<double>(*pOp);
    CheckMulPair<float>(*pOp);
}

} // namespace
