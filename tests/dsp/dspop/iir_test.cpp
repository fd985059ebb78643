// IIR filtering: the general direct-form filter in float, double and float through double,
// and the second-order section, checked by exact impulse and step responses, by the
// frequency response at chosen frequencies, and by the stream properties (blocks of any
// size, sample by sample, reset).
#include "dsp/dspop/dspop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using OpPtr = std::unique_ptr<clDSPOp>;

OpPtr NewOp()
{
    return OpPtr(dspop_new());
}

template <typename T> std::vector<T> RandomVector(size_t uCount, unsigned uSeed)
{
    std::mt19937 Generator(uSeed);
    std::uniform_real_distribution<double> Uniform(-1.0, 1.0);
    std::vector<T> Values(uCount);
    for (T &Value : Values)
        Value = static_cast<T>(Uniform(Generator));
    return Values;
}

template <typename To, typename From> std::vector<To> Cast(const std::vector<From> &Values)
{
    return std::vector<To>(Values.begin(), Values.end());
}

// One way of running an installed filter over a whole signal.
enum class Form { TwoArrays, InPlace, SampleBySample };

// The filter kinds of the object: general filter in T, float through the double filter,
// section in T.
enum class Kind { General, HiPrec, Section };

// Installs the filter of kind K (coefficients in double, converted to the element type) and
// filters Input through it with the given form.
template <typename T>
void Install(clDSPOp &Op, Kind K, const std::vector<double> &Coeffs, int32_t lOrder)
{
    if (K == Kind::Section) {
        const std::vector<T> Section = Cast<T>(Coeffs);
        Op.IIRInitialize(Section.data());
    } else if (K == Kind::HiPrec) {
        Op.IIRInitialize(Coeffs.data(), lOrder);
    } else {
        const std::vector<T> General = Cast<T>(Coeffs);
        Op.IIRInitialize(General.data(), lOrder);
    }
}

template <typename T>
void RunFilter(clDSPOp &Op, Kind K, Form F, T *pDest, const T *pSrc, int32_t lCount)
{
    if (F == Form::SampleBySample) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            if constexpr (std::is_same_v<T, float>) {
                pDest[lIndex] = K == Kind::HiPrec ? Op.IIRFilterSampleHiPrec(pSrc[lIndex])
                                                  : Op.IIRFilterSample(pSrc[lIndex]);
            } else {
                pDest[lIndex] = Op.IIRFilterSample(pSrc[lIndex]);
            }
        }
        return;
    }
    if (F == Form::InPlace) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = pSrc[lIndex];
    }
    const T *pInput = F == Form::InPlace ? pDest : pSrc;
    switch (K) {
    case Kind::General:
        if (F == Form::InPlace)
            Op.IIRFilter(pDest, lCount);
        else
            Op.IIRFilter(pDest, pInput, lCount);
        break;
    case Kind::HiPrec:
        if constexpr (std::is_same_v<T, float>) {
            if (F == Form::InPlace)
                Op.IIRFilterHiPrec(pDest, lCount);
            else
                Op.IIRFilterHiPrec(pDest, pInput, lCount);
        }
        break;
    case Kind::Section:
        if (F == Form::InPlace)
            Op.IIRFilterBiquad(pDest, lCount);
        else
            Op.IIRFilterBiquad(pDest, pInput, lCount);
        break;
    }
}

// The forms a kind offers (the section has no one-sample form).
std::vector<Form> FormsOf(Kind K)
{
    if (K == Kind::Section) return {Form::TwoArrays, Form::InPlace};
    return {Form::TwoArrays, Form::InPlace, Form::SampleBySample};
}

// Every (element type, kind) the object offers, as a runner over one signal in double.
struct Variant {
    const char *cpName;
    Kind K;
    bool bFloat;
};
const Variant kGeneralVariants[] = {{"double", Kind::General, false},
                                    {"float", Kind::General, true},
                                    {"hiprec", Kind::HiPrec, true}};
const Variant kSectionVariants[] = {{"double section", Kind::Section, false},
                                    {"float section", Kind::Section, true}};

// Installs the variant, filters Input block-wise (block sizes repeat from Blocks) with form F
// and returns the output in double.
std::vector<double> Filter(const Variant &V, Form F, const std::vector<double> &Coeffs,
                           int32_t lOrder, const std::vector<double> &Input,
                           const std::vector<int32_t> &Blocks = {1 << 30})
{
    OpPtr Op = NewOp();
    auto Body = [&](auto Zero) {
        using T = decltype(Zero);
        Install<T>(*Op, V.K, Coeffs, lOrder);
        const std::vector<T> Src = Cast<T>(Input);
        std::vector<T> Dest(Src.size());
        const int32_t lTotal = static_cast<int32_t>(Src.size());
        int32_t lPos = 0;
        for (size_t uBlock = 0; lPos < lTotal; uBlock++) {
            const int32_t lCount = std::min(Blocks[uBlock % Blocks.size()], lTotal - lPos);
            RunFilter<T>(*Op, V.K, F, Dest.data() + lPos, Src.data() + lPos, lCount);
            lPos += lCount;
        }
        return Cast<double>(Dest);
    };
    return V.bFloat ? Body(0.0f) : Body(0.0);
}

struct ResponseCase {
    const char *cpName;
    bool bSection;
    std::vector<double> Coeffs;
    int32_t lOrder;
    std::vector<double> Input;
    std::vector<double> Expected;
};

// Responses whose every value is exact in float.
const ResponseCase kResponses[] = {
    {"feedback is subtracted", false, {1, 0, 1, 0.5}, 1, {1, 0, 0, 0}, {1, -0.5, 0.25, -0.125}},
    {"A[0] scales the result", false, {1, 0, 2, 0}, 1, {1, -3, 0.5, 2}, {2, -6, 1, 4}},
    {"feedback sees the scaled output", false, {1, 0, 2, 0.5}, 1, {1, 0, 0, 0}, {2, -2, 2, -2}},
    {"feed-forward taps", false, {1, 2, 3, 1, 0, 0}, 2, {1, 0, 0, 0, 0}, {1, 2, 3, 0, 0}},
    {"order 2 feedback",
     false,
     {1, 0, 0, 1, 0, -0.25},
     2,
     {1, 0, 0, 0, 0},
     {1, 0, 0.25, 0, 0.0625}},
    {"section feedback is added", true, {1, 0, 0, 0.5, 0}, 2, {1, 0, 0, 0}, {1, 0.5, 0.25, 0.125}},
    {"section step response",
     true,
     {0.25, 0.5, 0.25, 0, 0},
     2,
     {1, 1, 1, 1, 1},
     {0.25, 0.75, 1, 1, 1}},
    {"section second feedback", true, {1, 0, 0, 0, 0.5}, 2, {1, 0, 0, 0, 0}, {1, 0, 0.5, 0, 0.25}},
};

TEST(IIRFilter, ExactResponses)
{
    for (const ResponseCase &Case : kResponses) {
        const Variant *pFirst =
            Case.bSection ? std::begin(kSectionVariants) : std::begin(kGeneralVariants);
        const Variant *pLast =
            Case.bSection ? std::end(kSectionVariants) : std::end(kGeneralVariants);
        for (const Variant *pVariant = pFirst; pVariant != pLast; pVariant++) {
            const Variant &V = *pVariant;
            for (Form F : FormsOf(V.K)) {
                EXPECT_EQ(Filter(V, F, Case.Coeffs, Case.lOrder, Case.Input), Case.Expected)
                    << Case.cpName << ", " << V.cpName << ", form " << static_cast<int>(F);
            }
        }
    }
}

// A fourth-order filter with poles 0.9, -0.5 and 0.3 +- 0.4i, denominator
// (1 - 0.9 z^-1)(1 + 0.5 z^-1)(1 - 0.6 z^-1 + 0.25 z^-2) = 1 - z^-1 + 0.04 z^-2 + 0.17 z^-3
// - 0.1125 z^-4, written with A[0] = 0.5 (so A[k] = 2 a[k]): coefficients that are not
// exact in float.
std::vector<double> FourthOrder()
{
    return {0.3, -0.2, 0.1, 0.05, -0.01, 0.5, -2.0, 0.08, 0.34, -0.225};
}

// RBJ low-pass at fFrequency cycles per sample with Q = 1/sqrt(2): {b0, b1, b2, -a1, -a2}
// normalised by a0.
std::vector<double> LowPassSection(double dFrequency)
{
    const double dOmega = 2 * 3.141592653589793 * dFrequency;
    const double dAlpha = std::sin(dOmega) / (2 / std::sqrt(2.0));
    const double dA0 = 1 + dAlpha;
    const double dB0 = (1 - std::cos(dOmega)) / 2 / dA0;
    return {dB0, 2 * dB0, dB0, 2 * std::cos(dOmega) / dA0, -(1 - dAlpha) / dA0};
}

// Blocks of 1, 7, 1000, 3 + 5 and the sample-by-sample form give exactly the output of one
// call, for every kind and element type.
TEST(IIRFilter, BlockSplitGivesTheOutputOfOneCall)
{
    const std::vector<double> Input = RandomVector<double>(2500, 1);
    struct FilterSetup {
        const Variant *pVariants;
        size_t uVariants;
        std::vector<double> Coeffs;
        int32_t lOrder;
    };
    const FilterSetup Filters[] = {{kGeneralVariants, 3, FourthOrder(), 4},
                                   {kSectionVariants, 2, LowPassSection(0.1), 2}};
    const std::vector<std::vector<int32_t>> Patterns = {{1}, {7}, {1000}, {3, 5}, {0, 13, 0, 2}};
    for (const FilterSetup &Setup : Filters) {
        for (size_t uVariant = 0; uVariant < Setup.uVariants; uVariant++) {
            const Variant &V = Setup.pVariants[uVariant];
            const std::vector<double> Whole =
                Filter(V, Form::TwoArrays, Setup.Coeffs, Setup.lOrder, Input);
            for (Form F : FormsOf(V.K)) {
                for (const std::vector<int32_t> &Blocks : Patterns) {
                    EXPECT_EQ(Filter(V, F, Setup.Coeffs, Setup.lOrder, Input, Blocks), Whole)
                        << V.cpName << ", form " << static_cast<int>(F) << ", first block "
                        << Blocks[0];
                }
            }
        }
    }
}

TEST(IIRFilter, ResetRestartsFromSilence)
{
    const std::vector<double> Input = RandomVector<double>(40, 2);
    for (const Variant &V : {kGeneralVariants[0], kGeneralVariants[1], kGeneralVariants[2],
                             kSectionVariants[0], kSectionVariants[1]}) {
        const bool bSection = V.K == Kind::Section;
        const std::vector<double> Coeffs = bSection ? LowPassSection(0.2) : FourthOrder();
        const int32_t lOrder = bSection ? 2 : 4;
        const std::vector<double> Expected = Filter(V, Form::TwoArrays, Coeffs, lOrder, Input);
        OpPtr Op = NewOp();
        auto Body = [&](auto Zero) {
            using T = decltype(Zero);
            Install<T>(*Op, V.K, Coeffs, lOrder);
            std::vector<T> Src = Cast<T>(Input), Dest(Src.size());
            RunFilter<T>(*Op, V.K, Form::TwoArrays, Dest.data(), Src.data(), 17);
            Op->IIRReset();
            RunFilter<T>(*Op, V.K, Form::TwoArrays, Dest.data(), Src.data(), 40);
            EXPECT_EQ(Cast<double>(Dest), Expected) << V.cpName;
        };
        if (V.bFloat)
            Body(0.0f);
        else
            Body(0.0);
    }
}

// Float samples through the double filter: every output is the double filter's output for
// the widened inputs, rounded to float; no float rounding enters the history.
TEST(IIRFilter, HighPrecisionEqualsTheDoubleFilterRounded)
{
    const std::vector<float> Input = RandomVector<float>(3000, 3);
    const std::vector<double> Coeffs = FourthOrder();
    const std::vector<double> Reference =
        Filter({"double", Kind::General, false}, Form::TwoArrays, Coeffs, 4, Cast<double>(Input));
    const std::vector<double> HiPrec =
        Filter({"hiprec", Kind::HiPrec, true}, Form::TwoArrays, Coeffs, 4, Cast<double>(Input));
    const std::vector<double> Float =
        Filter({"float", Kind::General, true}, Form::TwoArrays, Coeffs, 4, Cast<double>(Input));
    size_t uFloatDiffers = 0;
    for (size_t uIndex = 0; uIndex < Input.size(); uIndex++) {
        ASSERT_EQ(static_cast<float>(HiPrec[uIndex]), static_cast<float>(Reference[uIndex]))
            << uIndex;
        if (Float[uIndex] != HiPrec[uIndex]) uFloatDiffers++;
    }
    // The all-float filter rounds its history: it cannot agree everywhere.
    EXPECT_GT(uFloatDiffers, Input.size() / 2);
}

// A sine at a chosen frequency comes out, once the start has died away, scaled and shifted
// by the response of the section, H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 - c3 z^-1 - c4 z^-2);
// the same filter in general form (A[0] = 1, A[k] = -c) gives the same samples.
TEST(IIRFilter, SineComesOutWithTheSectionResponse)
{
    constexpr long double kPi = 3.141592653589793238462643383279502884L;
    const std::vector<double> Section = LowPassSection(0.1);
    const std::vector<double> General = {Section[0], Section[1],  Section[2],
                                         1,          -Section[3], -Section[4]};
    struct Probe {
        double dFrequency;
        double dMinGainDB, dMaxGainDB;
    };
    const Probe Probes[] = {
        {0.01, -0.01, 0.01}, {0.1, -3.2, -2.8}, {0.3, -40, -20}, {0.45, -80, -40}};
    for (const Probe &Test : Probes) {
        const long double ldOmega = 2 * kPi * Test.dFrequency;
        auto Poly = [&](long double ld0, long double ld1, long double ld2, long double &ldRe,
                        long double &ldIm) {
            ldRe = ld0 + ld1 * std::cos(ldOmega) + ld2 * std::cos(2 * ldOmega);
            ldIm = -ld1 * std::sin(ldOmega) - ld2 * std::sin(2 * ldOmega);
        };
        long double ldNumRe, ldNumIm, ldDenRe, ldDenIm;
        Poly(Section[0], Section[1], Section[2], ldNumRe, ldNumIm);
        Poly(1, -Section[3], -Section[4], ldDenRe, ldDenIm);
        const long double ldGain = std::hypot(ldNumRe, ldNumIm) / std::hypot(ldDenRe, ldDenIm);
        const long double ldPhase = std::atan2(ldNumIm, ldNumRe) - std::atan2(ldDenIm, ldDenRe);
        const double dGainDB = 20 * std::log10(static_cast<double>(ldGain));
        EXPECT_GE(dGainDB, Test.dMinGainDB) << Test.dFrequency;
        EXPECT_LE(dGainDB, Test.dMaxGainDB) << Test.dFrequency;

        std::vector<double> Input(3000);
        for (size_t uIndex = 0; uIndex < Input.size(); uIndex++)
            Input[uIndex] = static_cast<double>(std::sin(ldOmega * uIndex));
        for (const Variant &V : kSectionVariants) {
            // The poles have radius about 0.64: after 500 samples the start is below 1e-90.
            // Each output carries a few roundings of its element type, amplified by at most
            // the sum of the impulse response's magnitudes (below 2 here).
            const double dEps = V.bFloat ? std::numeric_limits<float>::epsilon()
                                         : std::numeric_limits<double>::epsilon();
            const double dTolerance = 32 * dEps;
            const std::vector<double> Out = Filter(V, Form::TwoArrays, Section, 2, Input);
            const Variant GeneralVariant = {"general", Kind::General, V.bFloat};
            const std::vector<double> OutGeneral =
                Filter(GeneralVariant, Form::TwoArrays, General, 2, Input);
            for (size_t uIndex = 500; uIndex < Input.size(); uIndex++) {
                const double dExpected =
                    static_cast<double>(ldGain * std::sin(ldOmega * uIndex + ldPhase));
                ASSERT_NEAR(Out[uIndex], dExpected, dTolerance)
                    << V.cpName << " " << Test.dFrequency;
                ASSERT_NEAR(OutGeneral[uIndex], dExpected, dTolerance)
                    << V.cpName << " " << Test.dFrequency;
            }
        }
    }
}

// An empty call writes nothing and the stream continues as if it had not happened; a
// negative count is an empty call too.
TEST(IIRFilter, EmptyCallsChangeNothing)
{
    const std::vector<double> Input = RandomVector<double>(10, 4);
    const std::vector<double> Coeffs = FourthOrder();
    const std::vector<double> Expected =
        Filter(kGeneralVariants[0], Form::TwoArrays, Coeffs, 4, Input);
    OpPtr Op = NewOp();
    Op->IIRInitialize(Coeffs.data(), 4);
    std::vector<double> Out(10, 99.0);
    Op->IIRFilter(Out.data(), Input.data(), 4);
    for (int32_t lCount : {0, -5}) {
        Op->IIRFilter(Out.data() + 4, Input.data() + 4, lCount);
        Op->IIRFilter(Out.data() + 4, lCount);
    }
    EXPECT_EQ(Out[4], 99.0);
    Op->IIRFilter(Out.data() + 4, Input.data() + 4, 6);
    EXPECT_EQ(Out, Expected);

    const std::vector<float> Section = Cast<float>(LowPassSection(0.1));
    Op->IIRInitialize(Section.data());
    std::vector<float> Data = {1, 2};
    Op->IIRFilterBiquad(Data.data(), -1);
    EXPECT_EQ(Data, (std::vector<float>{1, 2}));
}

// Order 0 would leave the output history without an element: it is refused and the filter
// installed before stays as it was.
TEST(IIRFilter, OrderBelowOneIsRefused)
{
    const std::vector<double> Coeffs = {1, 0, 1, 0.5};
    OpPtr Op = NewOp();
    Op->IIRInitialize(Coeffs.data(), 1);
    EXPECT_EQ(Op->IIRFilterSample(1.0), 1.0);
    const std::vector<float> FloatCoeffs = {1, 1, 1, 1};
    for (int32_t lOrder : {0, -1}) {
        for (bool bFloat : {false, true}) {
            try {
                if (bFloat)
                    Op->IIRInitialize(FloatCoeffs.data(), lOrder);
                else
                    Op->IIRInitialize(Coeffs.data(), lOrder);
                ADD_FAILURE() << "order " << lOrder << " accepted";
            } catch (const std::range_error &Error) {
                EXPECT_STREQ(Error.what(), "clDSPOp::IIRInitialize(): order < 1");
            }
        }
    }
    EXPECT_EQ(Op->IIRFilterSample(0.0), -0.5);
    EXPECT_EQ(Op->IIRFilterSample(0.0), 0.25);
}

// Calls whose filter is not installed are refused instead of reading outside the buffers:
// nothing installed yet, after IIRUninitialize, the double filter after a float one, a
// general filter of order 1 run as a section.
TEST(IIRFilter, CallsWithoutAFittingFilterAreRefused)
{
    std::vector<double> Data(4, 1.0);
    std::vector<float> FloatData(4, 1.0f);
    OpPtr Op = NewOp();
    EXPECT_THROW(Op->IIRFilter(Data.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->IIRFilterSample(1.0), std::runtime_error);
    EXPECT_THROW(Op->IIRFilterBiquad(Data.data(), 4), std::runtime_error);

    const std::vector<float> FloatCoeffs = {1, 0.5f, 1, 0.25f};
    Op->IIRInitialize(FloatCoeffs.data(), 1);
    EXPECT_THROW(Op->IIRFilter(Data.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->IIRFilterHiPrec(FloatData.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->IIRFilterSampleHiPrec(1.0f), std::runtime_error);
    EXPECT_THROW(Op->IIRFilterBiquad(FloatData.data(), 4), std::runtime_error);
    EXPECT_EQ(FloatData, std::vector<float>(4, 1.0f));
    Op->IIRFilter(FloatData.data(), 2);
    EXPECT_EQ(FloatData[0], 1.0f);

    const std::vector<double> Section = {1, 0, 0, 0.5, 0};
    Op->IIRInitialize(Section.data());
    Op->IIRFilterBiquad(Data.data(), 2);
    EXPECT_EQ(Data[1], 1.5);
    Op->IIRUninitialize();
    EXPECT_THROW(Op->IIRFilterBiquad(Data.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->IIRFilter(Data.data(), 4), std::runtime_error);
    // Reset with nothing installed is harmless.
    Op->IIRReset();
    EXPECT_EQ(Data, (std::vector<double>{1, 1.5, 1, 1}));
}

} // namespace
