// FIR filter state and filtering: the streaming, parallel, one-sample and decimating forms
// in float and double, checked against a convolution computed in extended precision, against
// each other, and by the frequency response a listener hears.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/firpolyphase.h"
#include "foundation/cpu.h"
#include "tests/support/dspop_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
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

// y[t] = sum h[k] x[t - k] in extended precision, with inputs before the stream 0, and the
// rounding bound of a sum of L products in T: L * eps * sum |h[k] x[t - k]|.
template <typename T> struct Reference {
    std::vector<long double> Output;
    std::vector<long double> Bound;
};

template <typename T>
Reference<T> Convolve(const std::vector<T> &Coeffs, const std::vector<T> &Input)
{
    Reference<T> Result;
    const long double ldEps = std::numeric_limits<T>::epsilon();
    for (size_t uTime = 0; uTime < Input.size(); uTime++) {
        long double ldSum = 0, ldAbs = 0;
        for (size_t uTap = 0; uTap < Coeffs.size() && uTap <= uTime; uTap++) {
            const long double ldTerm = static_cast<long double>(Coeffs[uTap]) * Input[uTime - uTap];
            ldSum += ldTerm;
            ldAbs += std::fabs(ldTerm);
        }
        Result.Output.push_back(ldSum);
        Result.Bound.push_back(ldEps * (Coeffs.size() + 1) * ldAbs +
                               std::numeric_limits<T>::denorm_min());
    }
    return Result;
}

template <typename T>
void ExpectNear(const std::vector<T> &Actual, const Reference<T> &Expected, const char *cpWhat)
{
    ASSERT_EQ(Actual.size(), Expected.Output.size());
    for (size_t uIndex = 0; uIndex < Actual.size(); uIndex++) {
        ASSERT_LE(std::fabs(Actual[uIndex] - Expected.Output[uIndex]), Expected.Bound[uIndex])
            << cpWhat << " at " << uIndex;
    }
}

template <typename T> class FIRFilterTest : public testing::Test {
};
using ElementTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(FIRFilterTest, ElementTypes);

// Short kernels whose outputs are exact: gain, delay and pass-through, through every form.
TYPED_TEST(FIRFilterTest, ShortKernelsGiveExactSamples)
{
    using T = TypeParam;
    struct Case {
        std::vector<T> Coeffs;
        int iDelay;
        T Gain;
    };
    const Case Cases[] = {
        {{T(0.5)}, 0, T(0.5)},
        {{T(-3)}, 0, T(-3)},
        {{0, 0, 1}, 2, 1},
        {{1, 0, 0}, 0, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25}, 19, T(0.25)}};
    const std::vector<T> Input = RandomVector<T>(50, 1);
    for (const Case &Kernel : Cases) {
        const int32_t lTaps = static_cast<int32_t>(Kernel.Coeffs.size());
        std::vector<T> Expected(Input.size(), 0);
        for (size_t uIndex = Kernel.iDelay; uIndex < Input.size(); uIndex++)
            Expected[uIndex] = Kernel.Gain * Input[uIndex - Kernel.iDelay];

        OpPtr Stream = NewOp(), InPlace = NewOp(), Parallel = NewOp(), Sample = NewOp();
        for (clDSPOp *pOp : {Stream.get(), InPlace.get(), Parallel.get(), Sample.get()})
            pOp->FIRInitialize(Kernel.Coeffs.data(), lTaps);
        std::vector<T> StreamOut(Input.size()), InPlaceOut = Input, ParallelOut = Input;
        std::vector<T> SampleOut;
        Stream->FIRFilter(StreamOut.data(), Input.data(), static_cast<int32_t>(Input.size()));
        InPlace->FIRFilter(InPlaceOut.data(), static_cast<int32_t>(Input.size()));
        Parallel->FIRFilterParallel(ParallelOut.data(), static_cast<int32_t>(Input.size()));
        for (T Value : Input)
            SampleOut.push_back(Sample->FIRFilterSample(Value));
        EXPECT_EQ(StreamOut, Expected) << lTaps << " taps, streaming";
        EXPECT_EQ(InPlaceOut, Expected) << lTaps << " taps, in place";
        EXPECT_EQ(ParallelOut, Expected) << lTaps << " taps, parallel";
        EXPECT_EQ(SampleOut, Expected) << lTaps << " taps, one sample";
    }
}

// A long asymmetric filter over a random stream matches the extended-precision convolution.
TYPED_TEST(FIRFilterTest, MatchesConvolutionWithinRounding)
{
    using T = TypeParam;
    for (int32_t lTaps : {1, 2, 15, 16, 17, 63, 200}) {
        const std::vector<T> Coeffs = RandomVector<T>(static_cast<size_t>(lTaps), 10 + lTaps);
        const std::vector<T> Input = RandomVector<T>(700, 2);
        const Reference<T> Expected = Convolve(Coeffs, Input);

        OpPtr Stream = NewOp(), Parallel = NewOp();
        Stream->FIRInitialize(Coeffs.data(), lTaps);
        Parallel->FIRInitialize(Coeffs.data(), lTaps);
        std::vector<T> StreamOut(Input.size()), ParallelOut(Input.size());
        Stream->FIRFilter(StreamOut.data(), Input.data(), static_cast<int32_t>(Input.size()));
        Parallel->FIRFilterParallel(ParallelOut.data(), Input.data(),
                                    static_cast<int32_t>(Input.size()));
        ExpectNear(StreamOut, Expected, "streaming");
        ExpectNear(ParallelOut, Expected, "parallel");
    }
}

// Blocks of 1, 7 and 1000 samples, and a mixture, give exactly the output of one call, for
// the streaming and the parallel filter, with short and long filters; the one-sample and
// streaming forms continue one stream.
TYPED_TEST(FIRFilterTest, BlockSplitGivesTheOutputOfOneCall)
{
    using T = TypeParam;
    const std::vector<T> Input = RandomVector<T>(2500, 4);
    const int32_t lTotal = static_cast<int32_t>(Input.size());
    for (int32_t lTaps : {5, 63, 300}) {
        const std::vector<T> Coeffs = RandomVector<T>(static_cast<size_t>(lTaps), 3);
        OpPtr Whole = NewOp(), WholeParallel = NewOp();
        Whole->FIRInitialize(Coeffs.data(), lTaps);
        WholeParallel->FIRInitialize(Coeffs.data(), lTaps);
        std::vector<T> Expected(Input.size()), ExpectedParallel(Input.size());
        Whole->FIRFilter(Expected.data(), Input.data(), lTotal);
        WholeParallel->FIRFilterParallel(ExpectedParallel.data(), Input.data(), lTotal);

        const std::vector<std::vector<int32_t>> Patterns = {
            {1}, {7}, {1000}, {1, 7, 1000, 3, 62, 64}, {65, 513, 130}};
        for (const std::vector<int32_t> &Pattern : Patterns) {
            OpPtr Blocks = NewOp(), Parallel = NewOp(), Mixed = NewOp();
            for (clDSPOp *pOp : {Blocks.get(), Parallel.get(), Mixed.get()})
                pOp->FIRInitialize(Coeffs.data(), lTaps);
            std::vector<T> Out(Input.size()), ParallelOut = Input, MixedOut = Input;
            int32_t lPos = 0;
            for (size_t uBlock = 0; lPos < lTotal; uBlock++) {
                const int32_t lCount = std::min(Pattern[uBlock % Pattern.size()], lTotal - lPos);
                Blocks->FIRFilter(Out.data() + lPos, Input.data() + lPos, lCount);
                Parallel->FIRFilterParallel(ParallelOut.data() + lPos, lCount);
                // Alternate the streaming (in place) and the one-sample form on one stream.
                if (uBlock % 2 == 0) {
                    Mixed->FIRFilter(MixedOut.data() + lPos, lCount);
                } else {
                    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
                        MixedOut[lPos + lIndex] = Mixed->FIRFilterSample(Input[lPos + lIndex]);
                }
                lPos += lCount;
            }
            EXPECT_EQ(Out, Expected) << lTaps << " taps, streaming, first block " << Pattern[0];
            EXPECT_EQ(ParallelOut, ExpectedParallel)
                << lTaps << " taps, parallel, first block " << Pattern[0];
            EXPECT_EQ(MixedOut, Expected)
                << lTaps << " taps, mixed forms, first block " << Pattern[0];
        }
    }
}

// The outputs of the parallel filter do not depend on the size of its team.
TYPED_TEST(FIRFilterTest, ParallelOutputDoesNotDependOnTheThreadCount)
{
    using T = TypeParam;
    constexpr int32_t kTaps = 257;
    const std::vector<T> Coeffs = RandomVector<T>(kTaps, 5);
    const std::vector<T> Input = RandomVector<T>(3001, 6);
    std::vector<T> First;
    for (int32_t lThreads : {1, 2, 3, 4, 8}) {
        OpPtr Op = NewOp();
        clDSPOpTestAccess::SetThreadCount(*Op, lThreads);
        Op->FIRInitialize(Coeffs.data(), kTaps);
        std::vector<T> Out(Input.size());
        // Two calls, so the carried history is part of the comparison.
        Op->FIRFilterParallel(Out.data(), Input.data(), 1000);
        Op->FIRFilterParallel(Out.data() + 1000, Input.data() + 1000, 2001);
        if (First.empty())
            First = Out;
        else
            EXPECT_EQ(Out, First) << lThreads << " threads";
    }
}

// A sine at a chosen frequency comes out, once the filter is full, scaled and shifted by the
// filter's response at that frequency: a low-pass passes its passband and removes its
// stopband as its coefficients say.
TYPED_TEST(FIRFilterTest, SineComesOutWithTheFilterResponse)
{
    using T = TypeParam;
    constexpr int32_t kTaps = 101;
    constexpr long double kPi = 3.141592653589793238462643383279502884L;
    // Windowed-sinc low-pass, cut-off at a quarter of the sample rate, Blackman window.
    std::vector<T> Coeffs(kTaps);
    long double ldAbsSum = 0;
    for (int32_t lTap = 0; lTap < kTaps; lTap++) {
        const long double ldX = lTap - (kTaps - 1) / 2.0L;
        const long double ldSinc = ldX == 0 ? 0.5L : std::sin(kPi * 0.5L * ldX) / (kPi * ldX);
        const long double ldPhase = 2 * kPi * lTap / (kTaps - 1);
        const long double ldWindow =
            0.42L - 0.5L * std::cos(ldPhase) + 0.08L * std::cos(2 * ldPhase);
        Coeffs[lTap] = static_cast<T>(ldSinc * ldWindow);
        ldAbsSum += std::fabs(static_cast<long double>(Coeffs[lTap]));
    }
    struct Probe {
        long double ldFrequency; // cycles per sample
        double dMinGainDB, dMaxGainDB;
    };
    const Probe Probes[] = {{0.01L, -0.01, 0.01},
                            {0.2L, -0.01, 0.01},
                            {0.25L, -6.5, -5.5},
                            {0.3L, -200, -60},
                            {0.45L, -200, -60}};
    const long double ldEps = std::numeric_limits<T>::epsilon();
    for (const Probe &Test : Probes) {
        const long double ldOmega = 2 * kPi * Test.ldFrequency;
        long double ldRe = 0, ldIm = 0;
        for (int32_t lTap = 0; lTap < kTaps; lTap++) {
            ldRe += Coeffs[lTap] * std::cos(ldOmega * lTap);
            ldIm -= Coeffs[lTap] * std::sin(ldOmega * lTap);
        }
        const long double ldGain = std::hypot(ldRe, ldIm);
        const long double ldPhase = std::atan2(ldIm, ldRe);
        const double dGainDB = 20 * std::log10(static_cast<double>(ldGain));
        EXPECT_GE(dGainDB, Test.dMinGainDB) << Test.ldFrequency;
        EXPECT_LE(dGainDB, Test.dMaxGainDB) << Test.ldFrequency;

        std::vector<T> Signal(2000);
        for (size_t uIndex = 0; uIndex < Signal.size(); uIndex++)
            Signal[uIndex] = static_cast<T>(std::sin(ldOmega * uIndex));
        OpPtr Op = NewOp();
        Op->FIRInitialize(Coeffs.data(), kTaps);
        Op->FIRFilter(Signal.data(), static_cast<int32_t>(Signal.size()));
        // Input rounding (half an epsilon per sample) plus the rounding of the sums.
        const long double ldTolerance = ldEps * (kTaps + 1) * ldAbsSum;
        for (size_t uIndex = kTaps - 1; uIndex < Signal.size(); uIndex++) {
            const long double ldExpected = ldGain * std::sin(ldOmega * uIndex + ldPhase);
            ASSERT_NEAR(Signal[uIndex], ldExpected, ldTolerance)
                << Test.ldFrequency << " at " << uIndex;
        }
    }
}

// The parallel filter has its own history: it does not see the inputs of the streaming
// filter, nor they its inputs.
TYPED_TEST(FIRFilterTest, ParallelHistoryIsSeparate)
{
    using T = TypeParam;
    const std::vector<T> Coeffs = {1, 1, 1};
    OpPtr Op = NewOp();
    Op->FIRInitialize(Coeffs.data(), 3);
    const std::vector<T> First = {1, 2, 3};
    std::vector<T> Out(3);
    Op->FIRFilter(Out.data(), First.data(), 3);
    EXPECT_EQ(Out, (std::vector<T>{1, 3, 6}));
    const std::vector<T> Second = {10, 20, 30};
    Op->FIRFilterParallel(Out.data(), Second.data(), 3);
    EXPECT_EQ(Out, (std::vector<T>{10, 30, 60}));
    // The streaming filter continues from 2, 3.
    EXPECT_EQ(Op->FIRFilterSample(T(100)), T(105));
    // A block shorter than the history keeps the last L - 1 inputs: 30, then 5.
    const T Single = 5;
    Op->FIRFilterParallel(Out.data(), &Single, 1);
    EXPECT_EQ(Out[0], T(55));
    Op->FIRFilterParallel(Out.data(), &Single, 1);
    EXPECT_EQ(Out[0], T(40));
}

TYPED_TEST(FIRFilterTest, DecimateKeepsItsPhaseAcrossCalls)
{
    using T = TypeParam;
    const std::vector<T> Coeffs = {1, T(0.5), T(0.25)};
    const std::vector<T> Input = RandomVector<T>(9, 7);
    OpPtr Full = NewOp(), Op = NewOp();
    Full->FIRInitialize(Coeffs.data(), 3);
    Op->FIRInitialize(Coeffs.data(), 3);
    std::vector<T> FullOut(Input.size());
    Full->FIRFilter(FullOut.data(), Input.data(), 9);

    std::vector<T> Out(9, T(-99));
    EXPECT_EQ(Op->FIRDecimate(Out.data(), Input.data(), 2, 5), 3);
    EXPECT_EQ(Out[0], FullOut[0]);
    EXPECT_EQ(Out[1], FullOut[2]);
    EXPECT_EQ(Out[2], FullOut[4]);
    EXPECT_EQ(Out[3], T(-99));
    // Count 0 writes nothing and keeps the phase.
    EXPECT_EQ(Op->FIRDecimate(Out.data(), Input.data(), 2, 0), 0);
    EXPECT_EQ(Op->FIRDecimate(Out.data(), Input.data() + 5, 2, 4), 2);
    EXPECT_EQ(Out[0], FullOut[6]);
    EXPECT_EQ(Out[1], FullOut[8]);
}

// M * k inputs give exactly k outputs from any phase; the outputs are those of the full-rate
// filter at every M-th input; the in-place form writes them to the front of the array.
TYPED_TEST(FIRFilterTest, DecimateCountsAndValues)
{
    using T = TypeParam;
    const std::vector<T> Coeffs = RandomVector<T>(31, 8);
    const std::vector<T> Input = RandomVector<T>(600, 9);
    for (int32_t lFactor : {1, 2, 3, 5}) {
        OpPtr Full = NewOp(), Op = NewOp(), InPlace = NewOp();
        for (clDSPOp *pOp : {Full.get(), Op.get(), InPlace.get()})
            pOp->FIRInitialize(Coeffs.data(), 31);
        std::vector<T> FullOut(Input.size());
        Full->FIRFilter(FullOut.data(), Input.data(), static_cast<int32_t>(Input.size()));

        std::vector<T> Out, Block;
        std::vector<T> Work = Input;
        int32_t lPos = 0, lInPlaceOut = 0;
        // Start off phase with one input, then blocks of M * k inputs.
        for (int32_t lCount : {1, lFactor * 4, lFactor * 7, lFactor, lFactor * 13}) {
            Block.assign(static_cast<size_t>(lCount), T(0));
            const int32_t lWritten =
                Op->FIRDecimate(Block.data(), Input.data() + lPos, lFactor, lCount);
            if (lCount % lFactor == 0) {
                EXPECT_EQ(lWritten, lCount / lFactor) << lFactor;
            }
            Out.insert(Out.end(), Block.begin(), Block.begin() + lWritten);

            const int32_t lInPlace = InPlace->FIRDecimate(Work.data() + lPos, lFactor, lCount);
            EXPECT_EQ(lInPlace, lWritten);
            for (int32_t lIndex = 0; lIndex < lInPlace; lIndex++)
                EXPECT_EQ(Work[lPos + lIndex], Out[lInPlaceOut + lIndex]);
            lInPlaceOut += lInPlace;
            lPos += lCount;
        }
        ASSERT_EQ(Out.size(), static_cast<size_t>((lPos + lFactor - 1) / lFactor));
        for (size_t uOut = 0; uOut < Out.size(); uOut++)
            EXPECT_EQ(Out[uOut], FullOut[uOut * lFactor]) << lFactor << " output " << uOut;
        EXPECT_EQ(clDSPOpTestAccess::DecimPhase(*Op), lPos % lFactor);
    }
}

// Long blocks take the kept outputs' windows from a copy, four or more at a time, in each
// kernel the processor offers: the outputs stay those of the full-rate filter for every
// length (main part, tail vectors and partial vector) and block split.
TYPED_TEST(FIRFilterTest, DecimateLongBlocksMatchTheFullRateFilter)
{
    using T = TypeParam;
    const std::vector<T> Input = RandomVector<T>(4000, 21);
    const int32_t Blocks[] = {64, 1, 500, 65, 1023, 7, 2048, 130};
    for (const bool bAvx512 : {true, false}) {
        fir_kernels_allow_avx512(bAvx512);
        for (const int32_t lLength : {1, 7, 8, 9, 12, 16, 17, 31, 64, 127, 255, 256, 300}) {
            const std::vector<T> Coeffs = RandomVector<T>(static_cast<size_t>(lLength), 22);
            for (const int32_t lFactor : {2, 3}) {
                SCOPED_TRACE(testing::Message() << lLength << " taps, factor " << lFactor
                                                << (bAvx512 ? "" : ", no AVX-512"));
                OpPtr Full = NewOp(), Op = NewOp();
                Full->FIRInitialize(Coeffs.data(), lLength);
                Op->FIRInitialize(Coeffs.data(), lLength);
                std::vector<T> FullOut(Input.size());
                Full->FIRFilter(FullOut.data(), Input.data(), static_cast<int32_t>(Input.size()));
                std::vector<T> Out, Block;
                size_t uPos = 0, uBlock = 0;
                while (uPos < Input.size()) {
                    const int32_t lCount = static_cast<int32_t>(
                        std::min<size_t>(static_cast<size_t>(Blocks[uBlock++ % std::size(Blocks)]),
                                         Input.size() - uPos));
                    Block.assign(static_cast<size_t>(lCount), T(0));
                    const int32_t lWritten =
                        Op->FIRDecimate(Block.data(), Input.data() + uPos, lFactor, lCount);
                    Out.insert(Out.end(), Block.begin(), Block.begin() + lWritten);
                    uPos += static_cast<size_t>(lCount);
                }
                ASSERT_EQ(Out.size(), (Input.size() + lFactor - 1) / lFactor);
                for (size_t uOut = 0; uOut < Out.size(); uOut++)
                    ASSERT_EQ(Out[uOut], FullOut[uOut * lFactor]) << "output " << uOut;
            }
        }
    }
    fir_kernels_allow_avx512(true);
}

TYPED_TEST(FIRFilterTest, DecimateRefusesAFactorBelowOne)
{
    using T = TypeParam;
    const std::vector<T> Coeffs = {1, 2};
    OpPtr Op = NewOp();
    Op->FIRInitialize(Coeffs.data(), 2);
    std::vector<T> Data(4, 1);
    for (int32_t lFactor : {0, -2}) {
        try {
            Op->FIRDecimate(Data.data(), lFactor, 4);
            ADD_FAILURE() << "factor " << lFactor << " accepted";
        } catch (const std::range_error &Error) {
            EXPECT_STREQ(Error.what(), "clDSPOp::FIRDecimate(): factor < 1");
        }
    }
    // Nothing was stored: the next output sees only its own input.
    EXPECT_EQ(Op->FIRFilterSample(T(3)), T(3));
}

TYPED_TEST(FIRFilterTest, ResetRestartsFromSilenceAndKeepsCoefficients)
{
    using T = TypeParam;
    const std::vector<T> Coeffs = RandomVector<T>(20, 11);
    const std::vector<T> Input = RandomVector<T>(50, 12);
    OpPtr Fresh = NewOp(), Op = NewOp();
    Fresh->FIRInitialize(Coeffs.data(), 20);
    Op->FIRInitialize(Coeffs.data(), 20);
    std::vector<T> Expected(50), ExpectedParallel(50), Out(50), Decimated(50);
    Fresh->FIRFilter(Expected.data(), Input.data(), 50);
    Fresh->FIRReset();
    Fresh->FIRFilterParallel(ExpectedParallel.data(), Input.data(), 50);

    Op->FIRFilter(Out.data(), Input.data(), 33);
    Op->FIRFilterParallel(Out.data(), Input.data(), 33);
    Op->FIRDecimate(Out.data(), Input.data(), 3, 7);
    Op->FIRReset();
    EXPECT_EQ(clDSPOpTestAccess::Work(*Op).GetSize(), 0);
    EXPECT_EQ(clDSPOpTestAccess::DecimPhase(*Op), 0);
    EXPECT_EQ(Op->FIRGetLength(), 20);
    Op->FIRFilter(Out.data(), Input.data(), 50);
    EXPECT_EQ(Out, Expected);
    Op->FIRFilterParallel(Out.data(), Input.data(), 50);
    EXPECT_EQ(Out, ExpectedParallel);
    Op->FIRReset();
    EXPECT_EQ(Op->FIRDecimate(Decimated.data(), Input.data(), 2, 50), 25);
    for (int iOut = 0; iOut < 25; iOut++)
        EXPECT_EQ(Decimated[iOut], Expected[2 * iOut]);

    clAlignedAlloc Copy;
    EXPECT_EQ(Op->FIRGetCoefficients(Copy), 20);
    ASSERT_EQ(Copy.GetSize(), static_cast<int32_t>(20 * sizeof(T)));
    EXPECT_EQ(std::memcmp(Copy.GetPtr(), Coeffs.data(), 20 * sizeof(T)), 0);
}

// New coefficients apply from the next output on, with the inputs already held.
TYPED_TEST(FIRFilterTest, SetCoefficientsContinuesTheStream)
{
    using T = TypeParam;
    const std::vector<T> Old = {1, 0, 0};
    const std::vector<T> New = {0, 0, 1};
    OpPtr Op = NewOp();
    Op->FIRInitialize(Old.data(), 3);
    std::vector<T> Data = {1, 2, 3};
    Op->FIRFilter(Data.data(), 3);
    EXPECT_EQ(Data, (std::vector<T>{1, 2, 3}));
    Op->FIRSetCoefficients(New.data());
    Data = {4, 5};
    Op->FIRFilter(Data.data(), 2);
    EXPECT_EQ(Data, (std::vector<T>{2, 3}));

    clAlignedAlloc Copy;
    Op->FIRGetCoefficients(Copy);
    EXPECT_EQ(std::memcmp(Copy.GetPtr(), New.data(), 3 * sizeof(T)), 0);

    // A null pointer at FIRInitialize sizes the filter; FIRSetCoefficients fills it.
    OpPtr Later = NewOp();
    Later->FIRInitialize(static_cast<const T *>(nullptr), 3);
    Later->FIRSetCoefficients(New.data());
    Data = {7, 8, 9, 10};
    Later->FIRFilterParallel(Data.data(), 4);
    EXPECT_EQ(Data, (std::vector<T>{0, 0, 7, 8}));
}

// The one-sample form with given coefficients pairs them as FIRInitialize does: h[k]
// multiplies the input k samples back. It shares the stream of the installed filter.
TYPED_TEST(FIRFilterTest, SampleWithGivenCoefficients)
{
    using T = TypeParam;
    const std::vector<T> Installed = {9, 9, 9};
    const std::vector<T> Given = {1, 10, 100};
    OpPtr Op = NewOp();
    Op->FIRInitialize(Installed.data(), 3);
    EXPECT_EQ(Op->FIRFilterSample(T(1), Given.data()), T(1));
    EXPECT_EQ(Op->FIRFilterSample(T(2), Given.data()), T(12));
    EXPECT_EQ(Op->FIRFilterSample(T(3), Given.data()), T(123));
    EXPECT_EQ(Op->FIRFilterSample(T(0)), T(45));
}

TYPED_TEST(FIRFilterTest, PeakIndexIsOneBased)
{
    using T = TypeParam;
    OpPtr Op = NewOp();
    const std::vector<T> Coeffs = {0, T(0.5), -1, 1};
    EXPECT_EQ(Op->FIRPeakIndex(Coeffs.data(), 4), 3);
    const std::vector<T> Zeros = {0, 0, 0};
    EXPECT_EQ(Op->FIRPeakIndex(Zeros.data(), 3), 1);
    EXPECT_EQ(Op->FIRPeakIndex(Zeros.data(), 0), 1);
    const std::vector<T> Installed = {T(0.1), T(-0.2), T(0.7), T(0.7), 0};
    Op->FIRInitialize(Installed.data(), 5);
    EXPECT_EQ(Op->FIRPeakIndex(static_cast<const T *>(nullptr), 99), 3);
}

// A filter of no taps outputs zeros and stores nothing; after FIRUninitialize the same.
TYPED_TEST(FIRFilterTest, EmptyFilterOutputsZerosAndTouchesNothing)
{
    using T = TypeParam;
    const std::vector<T> Coeffs = {1};
    OpPtr Op = NewOp();
    for (int iRound = 0; iRound < 2; iRound++) {
        if (iRound == 0) {
            Op->FIRInitialize(Coeffs.data(), 0);
        } else {
            Op->FIRInitialize(Coeffs.data(), 1);
            Op->FIRUninitialize();
            EXPECT_EQ(clDSPOpTestAccess::ItemsF(*Op).pItems, nullptr);
            EXPECT_EQ(clDSPOpTestAccess::ItemsD(*Op).pItems, nullptr);
            EXPECT_EQ(clDSPOpTestAccess::ItemsD(*Op).uSize, 0u);
        }
        EXPECT_EQ(Op->FIRGetLength(), 0);
        std::vector<T> Data = {1, 2, 3}, Out(3, T(7));
        Op->FIRFilter(Out.data(), Data.data(), 3);
        EXPECT_EQ(Out, (std::vector<T>(3, 0)));
        Op->FIRFilter(Data.data(), 3);
        EXPECT_EQ(Data, (std::vector<T>(3, 0)));
        Data = {1, 2, 3};
        Op->FIRFilterParallel(Data.data(), 3);
        EXPECT_EQ(Data, (std::vector<T>(3, 0)));
        EXPECT_EQ(clDSPOpTestAccess::Work(*Op).GetSize(), 0);
        EXPECT_EQ(Op->FIRFilterSample(T(5)), T(0));
        EXPECT_EQ(Op->FIRFilterSample(T(5), Coeffs.data()), T(0));
        Data = {1, 2, 3};
        EXPECT_EQ(Op->FIRDecimate(Data.data(), 2, 3), 2);
        EXPECT_EQ(Data, (std::vector<T>{0, 0, 3}));
        EXPECT_EQ(Op->FIRPeakIndex(static_cast<const T *>(nullptr), 0), 1);
        clAlignedAlloc Copy;
        EXPECT_EQ(Op->FIRGetCoefficients(Copy), 0);
        EXPECT_EQ(Copy.GetSize(), 0);
        Op->FIRReset();
    }
}

TYPED_TEST(FIRFilterTest, FailedInitialisationLeavesAnUnusableFilter)
{
    using T = TypeParam;
    OpPtr Op = NewOp();
    try {
        Op->FIRInitialize(static_cast<const T *>(nullptr), -1);
        ADD_FAILURE() << "negative length accepted";
    } catch (const std::runtime_error &Error) {
        EXPECT_STREQ(Error.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    std::vector<T> Data(4, 1);
    Op->FIRFilter(Data.data(), 4);
    EXPECT_EQ(Data, (std::vector<T>(4, 0)));

    // A length whose buffers cannot exist: the filter operations refuse to run instead of
    // reading buffers of the old size.
    const std::vector<T> Coeffs = {2};
    Op->FIRInitialize(Coeffs.data(), 1);
    EXPECT_THROW(Op->FIRInitialize(static_cast<const T *>(nullptr), 0x40000000),
                 std::runtime_error);
    EXPECT_EQ(Op->FIRGetLength(), 0x40000000);
    Data.assign(4, 1);
    EXPECT_THROW(Op->FIRFilter(Data.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->FIRFilterParallel(Data.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->FIRFilterSample(T(1)), std::runtime_error);
    EXPECT_THROW(Op->FIRDecimate(Data.data(), 2, 4), std::runtime_error);
    EXPECT_THROW(Op->FIRSetCoefficients(Coeffs.data()), std::runtime_error);
    EXPECT_EQ(Data, (std::vector<T>(4, 1)));

    Op->FIRInitialize(Coeffs.data(), 1);
    Op->FIRFilter(Data.data(), 4);
    EXPECT_EQ(Data, (std::vector<T>(4, 2)));
}

// One object holds one filter of one element type; each type keeps its own streaming
// history, and operations of the type not installed are refused where they would read past
// the buffers.
TEST(FIRFilterState, EachTypeKeepsItsOwnItemBuffer)
{
    OpPtr Op = NewOp();
    const std::vector<float> FloatCoeffs(31, 0.5f);
    Op->FIRInitialize(FloatCoeffs.data(), 31);
    for (float fValue : {1.0f, 2.0f, 3.0f})
        Op->FIRFilterSample(fValue);
    clAlignedAlloc Copy;
    EXPECT_EQ(Op->FIRGetCoefficients(Copy), 31);
    EXPECT_EQ(Copy.GetSize(), 124);

    const clItemBuffer<float> &ItemsF = clDSPOpTestAccess::ItemsF(*Op);
    const std::vector<float> Before(ItemsF.pItems, ItemsF.pItems + 2 * ItemsF.uSize);
    const uint64_t uPos = ItemsF.uPos;

    // A double filter after the float one: the double streaming filter needs 8-byte
    // coefficients, so before the double filter is installed it is refused.
    std::vector<double> Data(4, 1.0);
    EXPECT_THROW(Op->FIRFilter(Data.data(), 4), std::runtime_error);
    EXPECT_THROW(Op->FIRFilterParallel(Data.data(), 4), std::runtime_error);
    const std::vector<double> DoubleCoeffs = {0.25, 0.5};
    Op->FIRInitialize(DoubleCoeffs.data(), 2);
    EXPECT_EQ(ItemsF.uSize, 31u);
    EXPECT_EQ(ItemsF.uPos, uPos);
    EXPECT_EQ(std::vector<float>(ItemsF.pItems, ItemsF.pItems + 62), Before);
    EXPECT_EQ(clDSPOpTestAccess::ItemsD(*Op).uSize, 2u);
    EXPECT_EQ(clDSPOpTestAccess::History(*Op).GetSize(), 16);
    EXPECT_EQ(Op->FIRFilterSample(4.0), 1.0);
    EXPECT_EQ(Op->FIRFilterSample(8.0), 4.0);
}

// Inside the parallel region every thread flushes denormals, whatever the caller's mode;
// the caller's control word is the same afterwards.
TEST(FIRFilterState, ParallelRegionFlushesDenormalsAndRestoresTheCaller)
{
    // Made first: the first dspop_new of a process sets the calling thread's mode.
    OpPtr Op = NewOp();
    const uint32_t uSaved = cpu_fp_control();
    cpu_set_fp_control(uSaved & ~kCpuDenormalModes);
    const uint32_t uCaller = cpu_fp_control();

    clDSPOpTestAccess::SetThreadCount(*Op, 4);
    const std::vector<double> Coeffs = {1.0};
    Op->FIRInitialize(Coeffs.data(), 1);
    const double dTiny = std::numeric_limits<double>::denorm_min() * 8;
    std::vector<double> Data(64, dTiny);
    Op->FIRFilterParallel(Data.data(), 64);
    const uint32_t uAfter = cpu_fp_control();
    cpu_set_fp_control(uSaved);

    EXPECT_EQ(uAfter, uCaller);
    EXPECT_EQ(Data, std::vector<double>(64, 0.0));
}

} // namespace
