// Multiply-accumulate, affine maps and dot products.
#include "dsp/dspop/dspop.h"

#include "tests/support/dspop_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using dspop_cases::As;
using dspop_cases::Case;
using dspop_cases::clFlushModes;
using dspop_cases::Expected;
using dspop_cases::kWidth;
using dspop_cases::Overlap;
using dspop_cases::Scalar;

// A product and a sum may be fused into one rounding.
constexpr double kFusedTolerance = 2;

// dst[i] = f(dst[i], src[i]) with the operation's two scalars.
template <typename S, typename Fn>
Case<S> TwoArrayForm(const std::string &sName, void (clDSPOp::*pfnOp)(S *, const S *, S, int32_t),
                     S Gain, double dTolerance, Fn Element)
{
    Case<S> Test;
    Test.sName = sName;
    // Both arrays hold one scalar per element here; the complex form below uses 2 because a
    // complex number is two scalars.
    Test.viWidth = {1, 1};
    Test.dTolerance = dTolerance;
    // The type of pfnOp picks one overload out of several with the same name. The lambdas capture
    // by value because the returned case outlives this call and its parameters. The operation is
    // void, so the run returns 0 and the result is left in ppArg[0].
    Test.fnRun = [pfnOp, Gain](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        (Op.*pfnOp)(ppArg[0], ppArg[1], Gain, lCount);
        return 0;
    };
    // Each element combines its own old dst value with src before it is overwritten, so ppArg[0]
    // must still hold the starting data when the loop begins.
    Test.fnReference = [Element, Gain](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            ppArg[0][lIndex] = Element(ppArg[0][lIndex], ppArg[1][lIndex], Gain);
        return Expected{};
    };
    return Test;
}

// dst[i] = f(src[i]) with two scalars, the first and the second in the operation's order.
template <typename S, typename Fn>
Case<S> MappedForm(const std::string &sName, void (clDSPOp::*pfnOp)(S *, const S *, S, S, int32_t),
                   S First, S Second, double dTolerance, Fn Element)
{
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {1, 1};
    Test.dTolerance = dTolerance;
    // First and Second are passed on in the operation's own order. For MulAdd that is gain then
    // offset, for AddMul offset then gain.
    Test.fnRun = [pfnOp, First, Second](clDSPOp &Op, S *const *ppArg,
                                        int32_t lCount) -> long double {
        (Op.*pfnOp)(ppArg[0], ppArg[1], First, Second, lCount);
        return 0;
    };
    // Element carries its scalars in its own capture, so the formula does not depend on the order
    // in which the operation takes them.
    Test.fnReference = [Element](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            ppArg[0][lIndex] = Element(ppArg[1][lIndex]);
        return Expected{};
    };
    return Test;
}

// v[i] = f(v[i]).
template <typename S, typename Fn>
Case<S> InPlaceForm(const std::string &sName, void (clDSPOp::*pfnOp)(S *, S, S, int32_t), S First,
                    S Second, double dTolerance, Fn Element)
{
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {1};
    Test.dTolerance = dTolerance;
    // One array is both source and destination, so ppArg has a single entry and the overload is
    // the one without a const source pointer.
    Test.fnRun = [pfnOp, First, Second](clDSPOp &Op, S *const *ppArg,
                                        int32_t lCount) -> long double {
        (Op.*pfnOp)(ppArg[0], First, Second, lCount);
        return 0;
    };
    Test.fnReference = [Element](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            ppArg[0][lIndex] = Element(ppArg[0][lIndex]);
        return Expected{};
    };
    return Test;
}

// dst[i] += a[i] * b[i], complex; the products may be fused into their sums.
template <typename C> Case<Scalar<C>> ComplexAccumulateForm(const std::string &sName)
{
    using S = Scalar<C>;
    Case<S> Test;
    Test.sName = sName;
    // Widths count scalars, and the run and the reference both view the scalar arrays as complex
    // through As before they index them by element.
    Test.viWidth = {2, 2, 2};
    Test.dTolerance = 8;
    Test.fnRun = [](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        Op.MulAddComplex(As<C>(ppArg[0]), As<const C>(ppArg[1]), As<const C>(ppArg[2]), lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        C *pDest = As<C>(ppArg[0]);
        const C *pA = As<C>(ppArg[1]);
        const C *pB = As<C>(ppArg[2]);
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            // The whole sum is formed in a temporary before the store, because both parts of the
            // old destination and of the two factors go into it.
            const std::complex<S> Sum = std::complex<S>(pDest[lIndex].re, pDest[lIndex].im) +
                                        std::complex<S>(pA[lIndex].re, pA[lIndex].im) *
                                            std::complex<S>(pB[lIndex].re, pB[lIndex].im);
            pDest[lIndex] = C{Sum.real(), Sum.imag()};
        }
        return Expected{};
    };
    return Test;
}

// The sum of a[i] * b[index(i)], against the sum in extended precision: any grouping of the
// additions stays within count * epsilon * sum |a[i] b[index(i)]|.
template <typename S>
Case<S> DotForm(const std::string &sName, S (clDSPOp::*pfnOp)(const S *, const S *, int32_t),
                bool bReverse)
{
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {1, 1};
    // No dTolerance is set in this form: the allowed error depends on the data, so the reference
    // returns it beside the sum. Widening the S result to long double loses nothing.
    Test.fnRun = [pfnOp](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        return (Op.*pfnOp)(ppArg[0], ppArg[1], lCount);
    };
    Test.fnReference = [bReverse](S *const *ppArg, int32_t lCount) {
        long double ldSum = 0, ldMagnitude = 0;
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            // The cast comes before the multiplication so that the product itself is formed in
            // long double. Reversed, a count of 3 pairs a[0] with b[2], a[1] with b[1] and a[2]
            // with b[0].
            const long double ldProduct = static_cast<long double>(ppArg[0][lIndex]) *
                                          ppArg[1][bReverse ? lCount - 1 - lIndex : lIndex];
            ldSum += ldProduct;
            ldMagnitude += std::fabs(ldProduct);
        }
        // For {1, 2, 3} and {4, 5, 6} the magnitude is 32, so doubles may differ by 3 * 2^-52 *
        // 32, about 2.1e-14. A count of 0 or below skips the loop, which leaves both the sum and
        // the bound at 0; max only keeps the factor from going to zero or negative.
        return Expected{ldSum,
                        std::max(lCount, 1) * std::numeric_limits<S>::epsilon() * ldMagnitude};
    };
    return Test;
}

// Builds the case list for one precision. Naming S explicitly in each call fixes the parameter
// type of the form, and that is what resolves an overloaded name such as &clDSPOp::MulAdd to a
// single function.
template <typename S, typename C> std::vector<Case<S>> AllOverloads(const std::string &sPrecision)
{
    const std::string sR = " " + sPrecision;
    // 13/16 and -5/16 are exact in binary, so float and double work with the same two scalars and
    // the constants add no rounding of their own.
    const S Gain = S(0.8125), Offset = S(-0.3125);
    // The MulAdd forms allow kFusedTolerance because a product followed by a sum can be fused. The
    // AddMul forms add first and multiply afterwards, which cannot be fused that way, so their
    // tolerance is 0.
    return {
        TwoArrayForm<S>("MulAdd" + sR + " dst += src * gain", &clDSPOp::MulAdd, Gain,
                        kFusedTolerance, [](S Dest, S Src, S G) { return Dest + Src * G; }),
        MappedForm<S>("MulAdd" + sR + " dst = src * gain + offset", &clDSPOp::MulAdd, Gain, Offset,
                      kFusedTolerance, [Gain, Offset](S Src) { return Src * Gain + Offset; }),
        InPlaceForm<S>("MulAdd" + sR + " v = v * gain + offset", &clDSPOp::MulAdd, Gain, Offset,
                       kFusedTolerance, [Gain, Offset](S Value) { return Value * Gain + Offset; }),
        ComplexAccumulateForm<C>("MulAddComplex complex " + sPrecision),
        DotForm<S>("DotProduct" + sR, &clDSPOp::DotProduct, false),
        DotForm<S>("DotProductReverse" + sR, &clDSPOp::DotProductReverse, true),
        TwoArrayForm<S>("AddMul" + sR + " dst = (dst + src) * gain", &clDSPOp::AddMul, Gain, 0,
                        [](S Dest, S Src, S G) { return (Dest + Src) * G; }),
        MappedForm<S>("AddMul" + sR + " dst = (src + offset) * gain", &clDSPOp::AddMul, Offset,
                      Gain, 0, [Gain, Offset](S Src) { return (Src + Offset) * Gain; }),
        InPlaceForm<S>("AddMul" + sR + " v = (v + offset) * gain", &clDSPOp::AddMul, Offset, Gain,
                       0, [Gain, Offset](S Value) { return (Value + Offset) * Gain; }),
        DotForm<S>("InnerProduct" + sR, &clDSPOp::InnerProduct, false),
    };
}

// Googletest constructs a new fixture for each test, so the tests do not share an operation
// object.
class DSPMulAdd : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

TEST_F(DSPMulAdd, EveryOverloadMatchesTheScalarLoop)
{
    // The complex type is passed next to the scalar type because AllOverloads needs it for
    // MulAddComplex and does not derive it from S.
    dspop_cases::RunCases(*pOp, AllOverloads<double, clDSPComplexD>("double"));
    dspop_cases::RunCases(*pOp, AllOverloads<float, clDSPComplexF>("float"));
}

TEST_F(DSPMulAdd, KnownResults)
{
    // Small integers and their products are exact in both precisions, so these results can be
    // compared without a tolerance.
    const double dA[] = {1, 2, 3}, dB[] = {4, 5, 6};
    const float fA[] = {1, 2, 3}, fB[] = {4, 5, 6};
    // 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(pOp->DotProduct(dA, dB, 3), 32.0);
    EXPECT_EQ(pOp->InnerProduct(dA, dB, 3), 32.0);
    // Reversing the second array gives 1*6 + 2*5 + 3*4 = 28, which differs from the forward sum,
    // so a mix-up of the two directions shows.
    EXPECT_EQ(pOp->DotProductReverse(dA, dB, 3), 28.0);
    EXPECT_EQ(pOp->DotProduct(fA, fB, 3), 32.0f);
    EXPECT_EQ(pOp->InnerProduct(fA, fB, 3), 32.0f);
    EXPECT_EQ(pOp->DotProductReverse(fA, fB, 3), 28.0f);

    // The float running sum cannot hold 2^24 + 1.
    const float fBig[] = {16777216.0f, 1.0f}, fOnes[] = {1.0f, 1.0f};
    // The exact sum 16777217 lies halfway between two neighbouring floats and rounds to the even
    // one, 16777216.
    EXPECT_EQ(pOp->DotProduct(fBig, fOnes, 2), 16777216.0f);

    clDSPComplexD cdDest[] = {{0, 0}};
    const clDSPComplexD cdA[] = {{1, 2}}, cdB[] = {{3, 4}};
    // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i, and the zero destination leaves the
    // product alone in the result.
    pOp->MulAddComplex(cdDest, cdA, cdB, 1);
    EXPECT_EQ(cdDest[0].re, -5);
    EXPECT_EQ(cdDest[0].im, 10);
    // A destination of 1 + 1i turns the same product into -4 + 11i, which shows that the operation
    // accumulates and does not overwrite.
    clDSPComplexF cfDest[] = {{1, 1}};
    const clDSPComplexF cfA[] = {{1, 2}}, cfB[] = {{3, 4}};
    pOp->MulAddComplex(cfDest, cfA, cfB, 1);
    EXPECT_EQ(cfDest[0].re, -4);
    EXPECT_EQ(cfDest[0].im, 11);

    double dMean[] = {1, 3};
    const double dOther[] = {3, 5};
    // With a gain of 0.5 this form gives the mean of two arrays: (1 + 3) * 0.5 = 2 and (3 + 5) *
    // 0.5 = 4.
    pOp->AddMul(dMean, dOther, 0.5, 2);
    EXPECT_EQ(dMean[0], 2);
    EXPECT_EQ(dMean[1], 4);
}

// Nothing to sum gives +0.0, and a sum that starts at +0.0 never turns into -0.0.
TEST_F(DSPMulAdd, DotProductsOfNothingAndOfNegativeZerosArePositiveZero)
{
    const double dNegZero[] = {-0.0, -0.0, -0.0}, dOnes[] = {1, 1, 1};
    const float fNegZero[] = {-0.0f, -0.0f, -0.0f}, fOnes[] = {1, 1, 1};
    // -4 and 0 are the empty sums; 1 and 3 add products that are each -0.0, since -0.0 * 1 is
    // -0.0.
    for (int32_t lCount : {-4, 0, 1, 3}) {
        for (double dSum :
             {pOp->DotProduct(dNegZero, dOnes, lCount), pOp->InnerProduct(dNegZero, dOnes, lCount),
              pOp->DotProductReverse(dNegZero, dOnes, lCount)}) {
            EXPECT_EQ(dSum, 0.0) << "count " << lCount;
            // The comparison above holds for -0.0 as well, because the two zeros compare equal, so
            // the sign needs a check of its own.
            EXPECT_FALSE(std::signbit(dSum)) << "count " << lCount;
        }
        for (float fSum :
             {pOp->DotProduct(fNegZero, fOnes, lCount), pOp->InnerProduct(fNegZero, fOnes, lCount),
              pOp->DotProductReverse(fNegZero, fOnes, lCount)}) {
            EXPECT_EQ(fSum, 0.0f) << "count " << lCount;
            EXPECT_FALSE(std::signbit(fSum)) << "count " << lCount;
        }
    }
}

// The grouping of a dot product depends on the count alone: InnerProduct, and the same
// data at another alignment, give the very same bits.
template <typename S> void CheckDotProductsAgree(clDSPOp &Op)
{
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 Random(7);
    std::uniform_real_distribution<S> Values(S(-1), S(1));
    // The shifted copies have ten spare elements. The largest shift is 3, which moves the second
    // array by 6 and ends it at element 146 of 150.
    std::vector<S> vA(140), vB(140), vShiftedA(150), vShiftedB(150);
    for (size_t uIndex = 0; uIndex < vA.size(); uIndex++) {
        vA[uIndex] = Values(Random);
        vB[uIndex] = Values(Random);
    }
    // The second array moves twice as far as the first, so their alignment relative to each other
    // changes too. A shift of 1 with doubles moves them by 8 and 16 bytes.
    for (int32_t lShift = 1; lShift < 4; lShift++) {
        std::copy(vA.begin(), vA.end(), vShiftedA.begin() + lShift);
        std::copy(vB.begin(), vB.end(), vShiftedB.begin() + 2 * lShift);
        // Running through each length from 0 to 140 covers whole groups of elements as well as the
        // remainders left after them.
        for (int32_t lCount = 0; lCount <= 140; lCount++) {
            const S Sum = Op.DotProduct(vA.data(), vB.data(), lCount);
            const S Inner = Op.InnerProduct(vA.data(), vB.data(), lCount);
            const S Shifted =
                Op.DotProduct(vShiftedA.data() + lShift, vShiftedB.data() + 2 * lShift, lCount);
            // Comparing bytes leaves no tolerance, and it would also tell +0.0 from -0.0. Any
            // change in the order of the additions that alters the last bit fails here.
            EXPECT_EQ(std::memcmp(&Sum, &Inner, sizeof(S)), 0) << "count " << lCount;
            EXPECT_EQ(std::memcmp(&Sum, &Shifted, sizeof(S)), 0)
                << "count " << lCount << ", shift " << lShift;
        }
    }
}

TEST_F(DSPMulAdd, DotProductGroupingDependsOnTheCountAlone)
{
    CheckDotProductsAgree<double>(*pOp);
    CheckDotProductsAgree<float>(*pOp);
}

TEST_F(DSPMulAdd, GainsAndOffsetsGetNoSpecialTreatment)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // A gain of 0 still multiplies: infinity times 0 is NaN.
    const double dSrc[] = {kInf, -kInf, kNaN, 1.0, -3.0};
    // The first three become NaN through the product or the NaN source. For the last two the
    // product is +0.0 and -0.0, and adding either zero leaves -7.5 and 1e-300 unchanged.
    double dDest[] = {2.0, 2.0, 2.0, -7.5, 1e-300};
    pOp->MulAdd(dDest, dSrc, 0.0, 5);
    EXPECT_TRUE(std::isnan(dDest[0]));
    EXPECT_TRUE(std::isnan(dDest[1]));
    EXPECT_TRUE(std::isnan(dDest[2]));
    EXPECT_EQ(dDest[3], -7.5);
    EXPECT_EQ(dDest[4], 1e-300);
    const float fSrc[] = {std::numeric_limits<float>::infinity(), 1.0f};
    float fDest[] = {2.0f, 2.0f};
    pOp->MulAdd(fDest, fSrc, 0.0f, 2);
    EXPECT_TRUE(std::isnan(fDest[0]));
    EXPECT_EQ(fDest[1], 2.0f);

    // Gain 1 and offset 0 still add: -0.0 + 0.0 is +0.0.
    double dVect[] = {-0.0, 1.5, -2.25, 1e-300, -1e300};
    // A shortcut that returned early for gain 1 and offset 0 would leave the -0.0 in place, and
    // the sign check below would catch it.
    pOp->MulAdd(dVect, 1.0, 0.0, 5);
    EXPECT_EQ(dVect[0], 0.0);
    EXPECT_FALSE(std::signbit(dVect[0]));
    EXPECT_EQ(dVect[1], 1.5);
    EXPECT_EQ(dVect[2], -2.25);
    EXPECT_EQ(dVect[3], 1e-300);
    EXPECT_EQ(dVect[4], -1e300);
    // 3e38f is close to the largest float, about 3.4e38, so it also shows that a neutral gain and
    // offset cause no overflow.
    float fVect[] = {-0.0f, 3e38f};
    pOp->MulAdd(fVect, 1.0f, 0.0f, 2);
    EXPECT_FALSE(std::signbit(fVect[0]));
    EXPECT_EQ(fVect[1], 3e38f);
}

// Denormal inputs and results pass through when the modes are off, and are zero with
// flush-to-zero and denormals-are-zero on.
TEST_F(DSPMulAdd, DenormalsFollowTheThreadsFlushModes)
{
    // 2^-1050 lies below the smallest normal double, 2^-1022, and above the smallest denormal,
    // 2^-1074. For float, 2^-140 lies between 2^-149 and 2^-126 in the same way.
    const double dTiny = std::ldexp(1.0, -1050);
    const float fTiny = std::ldexp(1.0f, -140);
    // Five is not a multiple of 2 or 4, so work done in groups of that size leaves a remainder
    // that must follow the modes too.
    constexpr int32_t kCount = 5;
    for (bool bFlush : {false, true}) {
        // Modes must be constructed before the operations run, and it lives until the end of this
        // loop pass.
        const clFlushModes Modes(bFlush);
        const double dWant = bFlush ? 0.0 : dTiny;
        const float fWant = bFlush ? 0.0f : fTiny;

        std::vector<double> vdDest(kCount, 0.0), vdSrc(kCount, dTiny);
        pOp->MulAdd(vdDest.data(), vdSrc.data(), 1.0, kCount);
        std::vector<float> vfVect(kCount, fTiny);
        // The scalars are offset then gain, so this computes (v + 0) * 1 and keeps a denormal
        // input unless the modes turn it to zero.
        pOp->AddMul(vfVect.data(), 0.0f, 1.0f, kCount);
        // Both factors are normal numbers and only their product, 2^-1050, is denormal. This
        // covers a flushed result, while the calls above start from denormal inputs.
        const std::vector<double> vdA(1, std::ldexp(1.0, -530)), vdB(1, std::ldexp(1.0, -520));
        for (int32_t lIndex = 0; lIndex < kCount; lIndex++) {
            EXPECT_EQ(vdDest[lIndex], dWant) << "flush " << bFlush;
            EXPECT_EQ(vfVect[lIndex], fWant) << "flush " << bFlush;
        }
        EXPECT_EQ(pOp->DotProduct(vdA.data(), vdB.data(), 1), dWant) << "flush " << bFlush;
    }
}

} // namespace
