// Extremes, ordering and normalisation of clDSPOp.
#include "dsp/dspop/dspop.h"
#include "tests/support/dspop_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Typed tests run clDSPOp's scans, sorting, reversal, normalisation, trimming and level operations
// on double and float, mainly against tables of worked cases held as test-local structs. MinMax is
// also checked against a plain reference loop, on both an object from dspop_new() and one from
// clDSPOpTestAccess::NewBase(). Operations with a copying and an in-place form get the same input
// through both, and the results are held to the same expected values. Sentinels and deliberately
// wrong starting values expose missing or stray writes. Each test makes its own objects, so the
// tests share no state and need no order.
std::unique_ptr<clDSPOp> NewOp()
{
    return std::unique_ptr<clDSPOp>(dspop_new());
}

template <typename T> constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();
template <typename T> constexpr T kEps = std::numeric_limits<T>::epsilon();
// The largest finite value, not infinity. MinMax reports it as the minimum of a vector without
// numbers, and its negative as the maximum.
template <typename T> constexpr T kLargest = std::numeric_limits<T>::max();

// Same value and same sign bit (so +0.0 and -0.0 differ), NaN equal to NaN.
template <typename T> bool SameBits(T A, T B)
{
    // NaN compares unequal even to itself, so it has to be settled before the comparison below.
    // The sign and payload of a NaN are ignored.
    if (std::isnan(A) || std::isnan(B)) return std::isnan(A) && std::isnan(B);
    // +0.0 == -0.0 is true, so only the sign bit tells the two zeros apart.
    return A == B && std::signbit(A) == std::signbit(B);
}

// Builds the text for failure messages. A tiny negative such as -1e-30 can print like a zero; the
// (-0) mark appears only for a true negative zero.
template <typename T> std::string Show(const std::vector<T> &Values)
{
    std::string Text;
    for (T Value : Values)
        Text += std::to_string(Value) + (std::signbit(Value) && Value == 0 ? "(-0) " : " ");
    return Text;
}

// Returns the message of a std::runtime_error or a class derived from it. Other exceptions pass
// through and fail the test, and a call that throws nothing gives a text that matches none of the
// expected messages.
std::string RuntimeErrorText(const std::function<void()> &Call)
{
    try {
        Call();
    } catch (const std::runtime_error &Error) {
        return Error.what();
    }
    return "(no std::runtime_error)";
}

template <typename T> class Extremes : public ::testing::Test {
};
using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Extremes, ElementTypes);

// The index-order rule MinMax promises, with NaNs passed over: an element replaces the
// minimum unless it is greater, the maximum unless it is smaller.
template <typename T> void ReferenceMinMax(T *pMin, T *pMax, const std::vector<T> &Src)
{
    *pMin = kLargest<T>;
    *pMax = -kLargest<T>;
    for (T Value : Src) {
        // Without this skip a NaN would be stored: the comparisons below are false for it, and
        // their negation is true.
        if (std::isnan(Value)) continue;
        // The negated test lets an equal value replace the old one. For {0, 1, -0.0, 2} the
        // minimum goes from +0.0 to -0.0, because -0.0 > 0 is false. A vector holding just
        // +infinity leaves the minimum at kLargest.
        if (!(Value > *pMin)) *pMin = Value;
        if (!(*pMax > Value)) *pMax = Value;
    }
}

TYPED_TEST(Extremes, MinMaxPassesOverNaNs)
{
    using T = TypeParam;
    const T N = kNaN<T>;
    struct Case {
        std::vector<T> Src;
        T Min, Max;
    };
    // The row with 7 at index 10 starts with ten NaNs, so a scan has to get past a long stretch
    // without any extreme. The last two rows show that all-NaN and empty input give the same
    // answer.
    const Case Cases[] = {
        {{1, N, 2}, 1, 2},
        {{1, 2, N}, 1, 2},
        {{N, -3, N, 5, N}, -3, 5},
        {{N, N, N, N, N, N, N, N, N, N, 7, N}, 7, 7},
        {{N}, kLargest<T>, -kLargest<T>},
        {{}, kLargest<T>, -kLargest<T>},
    };
    auto Sse = NewOp();
    auto Base = clDSPOpTestAccess::NewBase();
    for (clDSPOp *Op : {Sse.get(), Base.get()}) {
        for (const Case &C : Cases) {
            // No row expects 0, so a call that fails to write a result is noticed.
            T Min = 0, Max = 0;
            Op->MinMax(&Min, &Max, C.Src.data(), static_cast<int32_t>(C.Src.size()));
            EXPECT_TRUE(SameBits(Min, C.Min)) << Show(C.Src) << "min " << Min;
            EXPECT_TRUE(SameBits(Max, C.Max)) << Show(C.Src) << "max " << Max;
        }
        T Min = 0, Max = 0;
        // A readable 1 stands behind the negative count: if it were read, the minimum would be 1
        // instead of the empty answer.
        const T One = 1;
        Op->MinMax(&Min, &Max, &One, -5);
        EXPECT_EQ(Min, kLargest<T>);
        EXPECT_EQ(Max, -kLargest<T>);
    }
}

// The SSE form takes its extremes lane by lane; its answer, the sign of a zero extreme
// included (the later zero wins), must be the index-order one for every length and
// position, and the base form's as well.
TYPED_TEST(Extremes, MinMaxFollowsTheIndexOrderRule)
{
    using T = TypeParam;
    // The nine-element row has its last zero, a -0.0, at index 7, so its minimum must be -0.0. In
    // {-1, 0, -0.0} the same rule decides the maximum.
    const std::vector<std::vector<T>> Fixed = {
        {T(0), 1, T(-0.0), 2},
        {T(-0.0), 3, T(0)},
        {-1, T(0), T(-0.0)},
        {T(-0.0), -1, T(0), -2},
        {T(0), T(-0.0), T(0), T(-0.0), T(0), T(-0.0), T(0), T(-0.0), 1},
        {std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity()},
    };
    // The fixed seed makes a failure repeatable with the same standard library. Lengths 0 to 40
    // with 8 rounds each add 328 vectors to the 6 fixed ones.
    std::mt19937 Random(20240611u);
    std::uniform_int_distribution<int> Pick(0, 9);
    std::vector<std::vector<T>> Cases = Fixed;
    for (int iLength = 0; iLength <= 40; iLength++) {
        for (int iRound = 0; iRound < 8; iRound++) {
            std::vector<T> Src(static_cast<size_t>(iLength));
            for (T &Value : Src) {
                // Kinds 0 to 2 give a NaN or a signed zero; the other seven draw again for a
                // magnitude from 1 to 10, positive in even rounds and negative in odd ones.
                const int iKind = Pick(Random);
                Value = iKind == 0   ? kNaN<T>
                        : iKind == 1 ? T(0)
                        : iKind == 2 ? T(-0.0)
                        // Non-negative or non-positive runs, so that zero extremes occur.
                        : iRound % 2 == 0 ? T(Pick(Random) + 1)
                                          : -T(Pick(Random) + 1);
            }
            Cases.push_back(Src);
        }
    }
    auto Sse = NewOp();
    auto Base = clDSPOpTestAccess::NewBase();
    for (const std::vector<T> &Src : Cases) {
        T WantMin, WantMax;
        ReferenceMinMax(&WantMin, &WantMax, Src);
        for (clDSPOp *Op : {Sse.get(), Base.get()}) {
            T Min = 0, Max = 0;
            Op->MinMax(&Min, &Max, Src.data(), static_cast<int32_t>(Src.size()));
            EXPECT_TRUE(SameBits(Min, WantMin)) << Show(Src) << "min " << Min;
            EXPECT_TRUE(SameBits(Max, WantMax)) << Show(Src) << "max " << Max;
        }
    }
}

// Non-zero means a magnitude strictly above the type's epsilon; a NaN never counts.
TYPED_TEST(Extremes, NonZeroScansUseTheEpsilonThreshold)
{
    using T = TypeParam;
    const T Eps = kEps<T>;
    // The next representable value after epsilon, to pin the threshold from both sides: Eps must
    // not count and Above must.
    const T Above = std::nextafter(Eps, T(1));
    struct Case {
        std::vector<T> Src;
        int32_t lFirst, lLast;
    };
    // In the second row Eps at index 1 and -Eps at index 6 are passed over, so the scans stop at
    // -Above (2) and Above (5). Without a hit both return -1.
    const Case Cases[] = {
        {{0, Eps / 20, Eps * T(1.35), 0}, 2, 2},
        {{0, Eps, -Above, Eps, kNaN<T>, Above, -Eps}, 2, 5},
        {{T(-0.5), 0, 0, 0, 1}, 0, 4},
        {{0, 0}, -1, -1},
        {{kNaN<T>, Eps, -Eps}, -1, -1},
        {{}, -1, -1},
    };
    auto Op = NewOp();
    for (const Case &C : Cases) {
        const int32_t lCount = static_cast<int32_t>(C.Src.size());
        EXPECT_EQ(Op->FirstNonZero(C.Src.data(), lCount), C.lFirst) << Show(C.Src);
        EXPECT_EQ(Op->LastNonZero(C.Src.data(), lCount), C.lLast) << Show(C.Src);
    }
    const T One = 1;
    EXPECT_EQ(Op->FirstNonZero(&One, -1), -1);
    EXPECT_EQ(Op->LastNonZero(&One, -1), -1);
}

// Double's epsilon is about 2.2e-16, so 1e-17 counts as zero and 3e-16 does not. Float's epsilon
// is far larger and both would count as zero, so this case is for double alone.
TEST(ExtremesDouble, FirstNonZeroOfTinyValues)
{
    const double Src[] = {0, 1e-17, 3e-16, 0};
    auto Op = NewOp();
    EXPECT_EQ(Op->FirstNonZero(Src, 4), 2);
    EXPECT_EQ(Op->LastNonZero(Src, 4), 2);
}

TYPED_TEST(Extremes, PeakIndexIsTheFirstLargestMagnitude)
{
    using T = TypeParam;
    struct Case {
        std::vector<T> Src;
        int32_t lIndex;
    };
    // Ties go to the earlier index: -3 at 1 beats 3 at 2. The last row has no epsilon threshold,
    // unlike the non-zero scans, so -2e-30 wins at index 2. Index 0 is also the answer for empty
    // and all-NaN input.
    const Case Cases[] = {
        {{1, -3, 3, 2}, 1},
        {{0, 0, 0}, 0},
        {{}, 0},
        {{kNaN<T>, T(0.5), kNaN<T>, T(-0.75), T(0.75)}, 3},
        {{kNaN<T>, kNaN<T>}, 0},
        {{T(1e-30), 0, T(-2e-30)}, 2},
    };
    auto Op = NewOp();
    for (const Case &C : Cases)
        EXPECT_EQ(Op->PeakIndex(C.Src.data(), static_cast<int32_t>(C.Src.size())), C.lIndex)
            << Show(C.Src);
    const T One = 1;
    EXPECT_EQ(Op->PeakIndex(&One, -2), 0);
}

TYPED_TEST(Extremes, MedianOfOddAndEvenCountsLeavesTheInput)
{
    using T = TypeParam;
    struct Case {
        std::vector<T> Src;
        T Median;
    };
    // An even count takes the mean of the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5. A
    // NaN still counts as an element, so its row has four entries and the middle pair is again 2
    // and 3.
    const Case Cases[] = {
        {{3, 1, 2}, 2},
        {{4, 1, 3, 2}, T(2.5)},
        {{7}, 7},
        {{-1, 5}, 2},
        // The sort puts the NaN last: sorted (1, 2, 3, NaN).
        {{kNaN<T>, 3, 1, 2}, T(2.5)},
        {{}, 0},
    };
    auto Op = NewOp();
    for (const Case &C : Cases) {
        const std::vector<T> Input = C.Src;
        EXPECT_EQ(Op->Median(Input.data(), static_cast<int32_t>(Input.size())), C.Median)
            << Show(C.Src);
        // The comparison goes by SameBits because the row with a NaN would fail a plain equality
        // even when untouched.
        for (size_t uIndex = 0; uIndex < Input.size(); uIndex++)
            EXPECT_TRUE(SameBits(Input[uIndex], C.Src[uIndex])) << Show(C.Src);
    }
}

TYPED_TEST(Extremes, MedianRefusesSizesTheAllocatorCannotHold)
{
    using T = TypeParam;
    auto Op = NewOp();
    const T One = 1;
    // A negative count throws here, whereas MinMax, Sort and PeakIndex accept one as empty.
    EXPECT_EQ(RuntimeErrorText([&] { Op->Median(&One, -3); }),
              "clAlignedAlloc::SetSize(): lAllocSize < 0");
    // 2^31 bytes: refused before anything is read, not wrapped to a small buffer.
    const int32_t lTooMany = static_cast<int32_t>((int64_t(1) << 31) / int64_t(sizeof(T)));
    // The count is 2^28 for double and 2^29 for float, in both cases one byte more than INT32_MAX.
    // Only one element really exists, so the refusal has to come before the read.
    EXPECT_EQ(RuntimeErrorText([&] { Op->Median(&One, lTooMany); }),
              "clAlignedAlloc::SetSize(): lAllocSize > INT32_MAX");
}

template <typename C> class ExtremesComplex : public ::testing::Test {
};
using ComplexTypes = ::testing::Types<clDSPComplexD, clDSPComplexF>;
TYPED_TEST_SUITE(ExtremesComplex, ComplexTypes);

TYPED_TEST(ExtremesComplex, ReverseConjugatesEveryElement)
{
    using C = TypeParam;
    using T = decltype(C::re);
    auto Op = NewOp();
    for (int32_t lCount = 0; lCount <= 6; lCount++) {
        std::vector<C> Src(static_cast<size_t>(lCount));
        // Element 1 gets a +0.0 imaginary part, which exercises the sign of a conjugated zero from
        // length 2 on.
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            Src[lIndex] = {T(lIndex + 1), lIndex == 1 ? T(0) : T(lIndex + 1)};
        std::vector<C> Copied(Src.size(), C{-9, -9});
        std::vector<C> InPlace = Src;
        Op->Reverse(Copied.data(), Src.data(), lCount);
        Op->Reverse(InPlace.data(), lCount);
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            const C &From = Src[lCount - 1 - lIndex];
            for (const C &Got : {Copied[lIndex], InPlace[lIndex]}) {
                EXPECT_EQ(Got.re, From.re) << lCount << " " << lIndex;
                // A zero imaginary part comes back as -0.0.
                EXPECT_TRUE(SameBits(Got.im, T(-From.im))) << lCount << " " << lIndex;
            }
        }
    }
    // With an odd length the middle element has no partner to swap with, yet it must still be
    // conjugated: (2, 2) becomes (2, -2).
    std::vector<C> Three = {{1, 1}, {2, 2}, {3, 3}};
    Op->Reverse(Three.data(), 3);
    const C Want[] = {{3, -3}, {2, -2}, {1, -1}};
    for (int iIndex = 0; iIndex < 3; iIndex++) {
        EXPECT_EQ(Three[iIndex].re, Want[iIndex].re);
        EXPECT_EQ(Three[iIndex].im, Want[iIndex].im);
    }
}

TYPED_TEST(Extremes, ReverseRealCopiesAndSwaps)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (int32_t lCount = -1; lCount <= 7; lCount++) {
        // The clamp keeps the count of -1 from turning into a huge vector size, while the call
        // itself still receives -1.
        const size_t uSize = static_cast<size_t>(std::max(lCount, 0));
        std::vector<T> Src(uSize);
        for (size_t uIndex = 0; uIndex < uSize; uIndex++)
            Src[uIndex] = T(uIndex) * T(1.5) - 2;
        // One element more than needed, so that a write past the end changes the -9 checked below.
        std::vector<T> Copied(uSize + 1, T(-9));
        std::vector<T> InPlace = Src;
        Op->Reverse(Copied.data(), Src.data(), lCount);
        Op->Reverse(InPlace.data(), lCount);
        for (size_t uIndex = 0; uIndex < uSize; uIndex++) {
            EXPECT_EQ(Copied[uIndex], Src[uSize - 1 - uIndex]) << lCount;
            EXPECT_EQ(InPlace[uIndex], Src[uSize - 1 - uIndex]) << lCount;
        }
        EXPECT_EQ(Copied[uSize], T(-9)) << lCount;
    }
}

TYPED_TEST(Extremes, NormalizeMapsTheExtremesOntoTheRange)
{
    using T = TypeParam;
    const T N = kNaN<T>;
    struct Case {
        std::vector<T> Src;
        std::vector<T> Unipolar, Bipolar;
    };
    // In the second row the minimum is -3 and the range 8, so -1 maps to (-1 + 3) / 8 = 0.25, and
    // in the bipolar form to 2 * 0.25 - 1 = -0.5.
    const Case Cases[] = {
        {{2, 4, 6}, {0, T(0.5), 1}, {-1, 0, 1}},
        {{-3, 1, 5, -1}, {0, T(0.5), 1, T(0.25)}, {-1, 0, 1, T(-0.5)}},
        // NaN elements stay NaN and take no part in the extremes.
        {{2, N, 6, 4}, {0, N, 1, T(0.5)}, {-1, N, 1, 0}},
        // A constant vector has no range.
        {{5, 5}, {N, N}, {N, N}},
    };
    auto Op = NewOp();
    for (const Case &C : Cases) {
        const int32_t lCount = static_cast<int32_t>(C.Src.size());
        for (bool bBipolar : {false, true}) {
            const std::vector<T> &Want = bBipolar ? C.Bipolar : C.Unipolar;
            std::vector<T> Copied(C.Src.size());
            std::vector<T> InPlace = C.Src;
            if (bBipolar) {
                Op->NormalizeBipolar(Copied.data(), C.Src.data(), lCount);
                Op->NormalizeBipolar(InPlace.data(), lCount);
            } else {
                Op->Normalize(Copied.data(), C.Src.data(), lCount);
                Op->Normalize(InPlace.data(), lCount);
            }
            // SameBits lets the expected NaNs match and also requires zero results to be +0.0.
            for (size_t uIndex = 0; uIndex < Want.size(); uIndex++) {
                EXPECT_TRUE(SameBits(Copied[uIndex], Want[uIndex]))
                    << Show(C.Src) << bBipolar << " " << Copied[uIndex];
                EXPECT_TRUE(SameBits(InPlace[uIndex], Want[uIndex]))
                    << Show(C.Src) << bBipolar << " " << InPlace[uIndex];
            }
        }
    }
    T Untouched[2] = {3, 4};
    for (int32_t lCount : {0, -2}) {
        Op->Normalize(Untouched, lCount);
        Op->NormalizeBipolar(Untouched, Untouched, lCount);
    }
    EXPECT_EQ(Untouched[0], 3);
    EXPECT_EQ(Untouched[1], 4);
}

TYPED_TEST(Extremes, SortIsAscendingWithNaNsLast)
{
    using T = TypeParam;
    const T N = kNaN<T>;
    auto Op = NewOp();
    std::vector<T> Small = {3, -1, 2};
    Op->Sort(Small.data(), 3);
    EXPECT_EQ(Small, (std::vector<T>{-1, 2, 3}));

    // -N is a NaN with its sign bit flipped; it must go to the end like the others, not ahead of
    // -infinity.
    std::vector<T> WithNaN = {N, 3, -N, -1, T(-0.0), N, 2, -std::numeric_limits<T>::infinity()};
    Op->Sort(WithNaN.data(), static_cast<int32_t>(WithNaN.size()));
    // The 0 here matches the -0.0 of the input, since EXPECT_EQ compares by value.
    const T Numbers[] = {-std::numeric_limits<T>::infinity(), -1, 0, 2, 3};
    for (size_t uIndex = 0; uIndex < 5; uIndex++)
        EXPECT_EQ(WithNaN[uIndex], Numbers[uIndex]) << Show(WithNaN);
    for (size_t uIndex = 5; uIndex < WithNaN.size(); uIndex++)
        EXPECT_TRUE(std::isnan(WithNaN[uIndex])) << Show(WithNaN);

    // Many NaNs among many numbers: every number ahead of every NaN, ascending.
    std::mt19937 Random(7u);
    std::uniform_int_distribution<int> Pick(-50, 50);
    std::vector<T> Mixed(2000);
    size_t uNaNs = 0;
    for (T &Value : Mixed) {
        const int iPick = Pick(Random);
        // Multiples of 5 become NaN, 21 of the 101 possible picks, so about a fifth of the vector.
        // Zero is among them and never occurs as a number.
        Value = iPick % 5 == 0 ? N : T(iPick);
        uNaNs += std::isnan(Value) ? 1 : 0;
    }
    Op->Sort(Mixed.data(), static_cast<int32_t>(Mixed.size()));
    const size_t uNumbers = Mixed.size() - uNaNs;
    for (size_t uIndex = 0; uIndex < Mixed.size(); uIndex++) {
        // The NaN test must flip exactly at uNumbers, which also proves that no NaN was lost or
        // added.
        ASSERT_EQ(std::isnan(Mixed[uIndex]), uIndex >= uNumbers) << uIndex;
        if (uIndex > 0 && uIndex < uNumbers) {
            ASSERT_LE(Mixed[uIndex - 1], Mixed[uIndex]) << uIndex;
        }
    }

    // The pair is out of order on purpose: sorting it would put 3 first, so checking element 0 is
    // enough.
    T Untouched[2] = {4, 3};
    Op->Sort(Untouched, -2);
    Op->Sort(Untouched, 0);
    EXPECT_EQ(Untouched[0], 4);
}

TEST(ExtremesInt, SortHandlesTheWholeRange)
{
    auto Op = NewOp();
    const int32_t lMin = std::numeric_limits<int32_t>::min();
    const int32_t lMax = std::numeric_limits<int32_t>::max();
    // Both ends of the range occur twice. An ordering by subtraction would overflow between lMin
    // and lMax.
    std::vector<int32_t> Values = {3, lMax, -1, lMin, 2, 0, lMin, lMax};
    Op->Sort(Values.data(), static_cast<int32_t>(Values.size()));
    EXPECT_EQ(Values, (std::vector<int32_t>{lMin, lMin, -1, 0, 2, 3, lMax, lMax}));
}

TYPED_TEST(Extremes, TruncateZerosKeepsTheStretchBetweenNonZeros)
{
    using T = TypeParam;
    const T Tiny = kEps<T> / 4;
    struct Case {
        std::vector<T> Src;
        std::vector<T> Kept;
    };
    // In the third row the ends go because Tiny is below the threshold, but the Tiny between 5 and
    // 6 stays, giving indices 2 to 4 and a length of 3.
    const Case Cases[] = {
        {{0, 0, 1, 2, 0}, {1, 2}},
        {{1, 0, 2, 0}, {1, 0, 2}},
        {{Tiny, 0, 5, Tiny, 6, -Tiny}, {5, Tiny, 6}},
        {{9}, {9}},
        {{0, 0, 0}, {}},
        {{Tiny, -Tiny}, {}},
        {{}, {}},
    };
    auto Op = NewOp();
    for (const Case &C : Cases) {
        const int32_t lCount = static_cast<int32_t>(C.Src.size());
        const T Sentinel = -77;
        std::vector<T> Copied(C.Src.size() + 1, Sentinel);
        std::vector<T> InPlace = C.Src;
        InPlace.push_back(Sentinel);
        const int32_t lCopied = Op->TruncateZeros(Copied.data(), C.Src.data(), lCount);
        const int32_t lInPlace = Op->TruncateZeros(InPlace.data(), lCount);
        ASSERT_EQ(lCopied, static_cast<int32_t>(C.Kept.size())) << Show(C.Src);
        ASSERT_EQ(lInPlace, lCopied) << Show(C.Src);
        for (size_t uIndex = 0; uIndex < C.Kept.size(); uIndex++) {
            EXPECT_EQ(Copied[uIndex], C.Kept[uIndex]) << Show(C.Src);
            EXPECT_EQ(InPlace[uIndex], C.Kept[uIndex]) << Show(C.Src);
        }
        // Beyond the kept length nothing is written.
        for (size_t uIndex = C.Kept.size(); uIndex <= C.Src.size(); uIndex++) {
            EXPECT_EQ(Copied[uIndex], Sentinel) << Show(C.Src);
            // The in-place form leaves the old elements behind the kept ones: {0, 0, 1, 2, 0}
            // becomes {1, 2, 1, 2, 0} with a returned length of 2.
            const T Before = uIndex < C.Src.size() ? C.Src[uIndex] : Sentinel;
            EXPECT_TRUE(SameBits(InPlace[uIndex], Before)) << Show(C.Src) << uIndex;
        }
    }
    const T One = 1;
    T Dest = 5;
    EXPECT_EQ(Op->TruncateZeros(&Dest, &One, -3), 0);
    EXPECT_EQ(Dest, 5);
}

TYPED_TEST(Extremes, PeakLevelInDecibels)
{
    using T = TypeParam;
    const T N = kNaN<T>;
    const T Floor = T(-386);
    struct Case {
        std::vector<T> Src;
        T Level;
        // Zero demands the exact value; the other rows allow 16 epsilons scaled by the size of the
        // level.
        T Tolerance;
    };
    // The level is 20 log10 of the largest magnitude: 0.1 gives -20, and -0.25 gives about -12.04
    // with the NaN passed over. A peak below epsilon gives the floor.
    const Case Cases[] = {
        {{T(0.5), T(-1.0)}, 0, 0},
        {{T(0.1)}, -20, T(16) * kEps<T> * 20},
        {{T(-0.25), T(0.125), N}, T(-12.041199826559248), T(16) * kEps<T> * 12},
        {{T(1e-30), 0}, Floor, 0},
        {{0, 0, 0}, Floor, 0},
        {{kEps<T> / 2}, Floor, 0},
        // Exactly the threshold takes the logarithm.
        {{kEps<T>}, T(20) * std::log10(kEps<T>), 0},
        // Nothing to measure: the floor, as for silence.
        {{}, Floor, 0},
        {{N, N}, Floor, 0},
    };
    auto Op = NewOp();
    for (const Case &C : Cases)
        EXPECT_NEAR(Op->PeakLevel(C.Src.data(), static_cast<int32_t>(C.Src.size())), C.Level,
                    C.Tolerance)
            << Show(C.Src);
    // The value 1 would read as level 0, so the floor shows that it was not measured.
    const T One = 1;
    EXPECT_EQ(Op->PeakLevel(&One, -1), Floor);
}

TEST(ExtremesDouble, PeakLevelOfTheSmallestNonZeroLevels)
{
    auto Op = NewOp();
    // The logarithm would give -6000 here; the peak is below epsilon, so the floor is returned
    // instead.
    const double dTiny = 1e-300;
    EXPECT_EQ(Op->PeakLevel(&dTiny, 1), -386.0);
    const double dEps = std::numeric_limits<double>::epsilon();
    EXPECT_NEAR(Op->PeakLevel(&dEps, 1), -313.07, 0.005);
    // The float pointer selects the float form with its own epsilon, so its lowest level above the
    // floor is about -138.47, against -313.07 for double.
    const float fEps = std::numeric_limits<float>::epsilon();
    EXPECT_NEAR(Op->PeakLevel(&fEps, 1), -138.47f, 0.005f);
}

} // namespace
