// Fill, copy and move.
#include "dsp/dspop/dspop.h"

#include "tests/support/dspop_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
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

// Builds the table entry for a zero fill, pairing the call under test with a plain loop over the
// same arguments. Both sides return an empty result, since a fill's effect is in the array alone.
template <typename T> Case<Scalar<T>> ZeroForm(const std::string &sName)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    // One entry per pointer argument, giving how many scalars each element takes up. Forms with
    // two or three arguments list two or three widths.
    Test.viWidth = {kWidth<T>};
    Test.fnRun = [](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        Op.Zero(As<T>(ppArg[0]), lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        // The array is addressed as scalars here, so the count has to be scaled by the width to
        // clear every part of each element. A zero or negative count leaves the array untouched.
        for (int32_t lIndex = 0; lIndex < lCount * kWidth<T>; lIndex++)
            ppArg[0][lIndex] = S(0);
        return Expected{};
    };
    return Test;
}

template <typename T> Case<Scalar<T>> SetForm(const std::string &sName, T Value)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {kWidth<T>};
    // Value is captured by copy because the lambda is stored in the case and runs after SetForm
    // has returned, when a reference to the parameter would dangle.
    Test.fnRun = [Value](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        Op.Set(As<T>(ppArg[0]), Value, lCount);
        return 0;
    };
    Test.fnReference = [Value](S *const *ppArg, int32_t lCount) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            As<T>(ppArg[0])[lIndex] = Value;
        return Expected{};
    };
    return Test;
}

// The first element and the number of elements of a ranged fill follow from the count, so
// that the table's counts give ranges that start before, at and after element 0 and that
// end before and at the length.
struct Range {
    // lLength is the exclusive upper bound of the writable elements, while lFirst + lNumber may
    // lie beyond it.
    int32_t lFirst, lNumber, lLength;
};

// For counts from 0 up, the first element runs from -2 to 4 and the length never exceeds the
// count, so the fill stays inside an array of lCount elements. A count of 10 gives first 1, number
// 10, length 8: elements 1 to 7 are filled. A count of 7 gives -2, 7, 6: elements 0 to 4 are
// filled and 5 is left alone.
inline Range RangeFor(int32_t lCount)
{
    return {lCount % 7 - 2, lCount, lCount - lCount / 5};
}

template <typename T> Case<Scalar<T>> SetRangeForm(const std::string &sName, T Value)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {kWidth<T>};
    Test.fnRun = [Value](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        // The range is derived from the count in both lambdas by the same function, so the call
        // and the reference loop always work on the same one.
        const Range Fill = RangeFor(lCount);
        Op.Set(As<T>(ppArg[0]), Value, Fill.lFirst, Fill.lNumber, Fill.lLength);
        return 0;
    };
    Test.fnReference = [Value](S *const *ppArg, int32_t lCount) {
        const Range Fill = RangeFor(lCount);
        // Walking the whole length and testing each index cuts the range at both ends without
        // separate clamping, and elements outside the range keep their old values.
        for (int32_t lIndex = 0; lIndex < Fill.lLength; lIndex++) {
            if (lIndex >= Fill.lFirst && lIndex < Fill.lFirst + Fill.lNumber)
                As<T>(ppArg[0])[lIndex] = Value;
        }
        return Expected{};
    };
    return Test;
}

// dst[i] = src[i] in rising order, with that loop's meaning for any overlap.
template <typename T> Case<Scalar<T>> CopyForm(const std::string &sName)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {kWidth<T>, kWidth<T>};
    Test.eOverlap = Overlap::kAny;
    Test.fnRun = [](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        Op.Copy(As<T>(ppArg[0]), As<const T>(ppArg[1]), lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        // A write is seen by later reads. With the destination one element above the source, {1,
        // 2, 3} spreads its first value and the destination becomes {1, 1, 1}, which is where Copy
        // differs from Move.
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            As<T>(ppArg[0])[lIndex] = As<T>(ppArg[1])[lIndex];
        return Expected{};
    };
    return Test;
}

// Each source element read once, written to dst2, then to dst1.
template <typename S> Case<S> CopyTwiceForm(const std::string &sName)
{
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {1, 1, 1};
    Test.eOverlap = Overlap::kAny;
    Test.fnRun = [](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        Op.Copy(ppArg[0], ppArg[1], ppArg[2], lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        // Both destinations advance together, which matters under overlap. If dst2 starts one
        // element above the source, index 0 overwrites source element 1 before it is read, so dst1
        // also receives the first value throughout; two separate full copies could give another
        // result.
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            const S Value = ppArg[2][lIndex];
            ppArg[1][lIndex] = Value;
            ppArg[0][lIndex] = Value;
        }
        return Expected{};
    };
    return Test;
}

// The destination ends up equal to the source as it was before the call.
template <typename T> Case<Scalar<T>> MoveForm(const std::string &sName)
{
    using S = Scalar<T>;
    Case<S> Test;
    Test.sName = sName;
    Test.viWidth = {kWidth<T>, kWidth<T>};
    Test.eOverlap = Overlap::kAny;
    Test.fnRun = [](clDSPOp &Op, S *const *ppArg, int32_t lCount) -> long double {
        Op.Move(As<T>(ppArg[0]), As<const T>(ppArg[1]), lCount);
        return 0;
    };
    Test.fnReference = [](S *const *ppArg, int32_t lCount) {
        // A negative count would hand the vector constructor a reversed pointer range, so nothing
        // may be built from it.
        if (lCount <= 0) return Expected{};
        // The snapshot makes the reference independent of overlap direction, as no write can reach
        // a value still to be read.
        const std::vector<T> vBefore(As<T>(ppArg[1]), As<T>(ppArg[1]) + lCount);
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            As<T>(ppArg[0])[lIndex] = vBefore[lIndex];
        return Expected{};
    };
    return Test;
}

// C must be the complex type whose scalar is S, as the real and complex forms share one vector of
// Case<S>. sPrecision only goes into the case names, such as "Set ranged complex double".
template <typename S, typename C> std::vector<Case<S>> AllOverloads(const std::string &sPrecision)
{
    const std::string sR = " " + sPrecision;
    const std::string sC = " complex " + sPrecision;
    // The constants are sums of a few powers of two, so float and double both hold them exactly.
    // The two parts differ, so swapped or duplicated parts would show.
    const C Complex{S(0.625), S(-0.375)};
    const S Real = S(-0.8125);
    return {
        ZeroForm<C>("Zero" + sC),
        ZeroForm<S>("Zero" + sR),
        SetRangeForm<C>("Set ranged" + sC, Complex),
        SetRangeForm<S>("Set ranged" + sR, Real),
        SetForm<C>("Set" + sC, Complex),
        SetForm<S>("Set" + sR, Real),
        CopyTwiceForm<S>("Copy to two" + sR),
        CopyForm<C>("Copy" + sC),
        CopyForm<S>("Copy" + sR),
        MoveForm<C>("Move" + sC),
        MoveForm<S>("Move" + sR),
    };
}

// GoogleTest constructs the fixture afresh for each test, so every test owns its own operator
// object and releases it at the end.
class DSPFill : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

TEST_F(DSPFill, EveryOverloadMatchesTheScalarLoop)
{
    dspop_cases::RunCases(*pOp, AllOverloads<double, clDSPComplexD>("double"));
    dspop_cases::RunCases(*pOp, AllOverloads<float, clDSPComplexF>("float"));
}

// Bit patterns that arithmetic would change: signed zero, NaNs with payloads (quiet and
// signalling), denormals and infinity.
const uint64_t kDoublePatterns[] = {0x8000000000000000u, 0x7ff8000000012345u, 0xfff0000000000abcu,
                                    0x0000000000000001u, 0x800fffffffffffffu, 0x7ff0000000000000u};
// The same kinds of value in the same order as the double table. Both tables have an even number
// of entries, so the scalars pair up into complex elements with none left over.
const uint32_t kFloatPatterns[] = {0x80000000u, 0x7fc01234u, 0xff800abcu,
                                   0x00000001u, 0x807fffffu, 0x7f800000u};

// Builds uRepeat copies of the whole table, one after another. Bits may also be S itself, which
// turns a raw scalar array into a vector.
template <typename S, typename Bits>
std::vector<S> FromBits(const Bits *pBits, size_t uCount, size_t uRepeat)
{
    std::vector<S> vValues;
    for (size_t uTimes = 0; uTimes < uRepeat; uTimes++) {
        for (size_t uIndex = 0; uIndex < uCount; uIndex++) {
            S Value;
            // Copying the bytes keeps the pattern, where a conversion from the integer would yield
            // its numeric value instead. Bits must be at least as large as S.
            std::memcpy(&Value, &pBits[uIndex], sizeof(S));
            vValues.push_back(Value);
        }
    }
    return vValues;
}

// Compares bytes because == would call equal NaNs different and the two signed zeros the same. The
// sizes are compared first, so memcmp never reads beyond the shorter vector.
template <typename S> bool SameBits(const std::vector<S> &vGot, const std::vector<S> &vWant)
{
    return vGot.size() == vWant.size() &&
           std::memcmp(vGot.data(), vWant.data(), vGot.size() * sizeof(S)) == 0;
}

// Copies, moves and fills carry every pattern unchanged, also under flush-to-zero and
// denormals-are-zero; 6 and 30 elements (3 and 15 complex) take the element loop and the
// block copy.
template <typename S, typename C, typename Bits>
void CheckPatternsSurvive(clDSPOp &Op, const Bits *pPatterns, size_t uPatterns)
{
    for (size_t uRepeat : {size_t(1), size_t(5)}) {
        const std::vector<S> vSource = FromBits<S>(pPatterns, uPatterns, uRepeat);
        const int32_t lCount = static_cast<int32_t>(vSource.size());
        // The targets start as all zero bits, which no pattern in the tables equals, so a skipped
        // element fails the comparison.
        std::vector<S> vCopy(lCount), vFirst(lCount), vSecond(lCount);
        Op.Copy(vCopy.data(), vSource.data(), lCount);
        EXPECT_TRUE(SameBits(vCopy, vSource)) << "Copy of " << lCount;
        Op.Copy(vFirst.data(), vSecond.data(), vSource.data(), lCount);
        EXPECT_TRUE(SameBits(vFirst, vSource) && SameBits(vSecond, vSource))
            << "Copy to two of " << lCount;
        std::vector<C> vComplexSource(lCount / 2), vComplexCopy(lCount / 2);
        // This relies on C being two adjacent scalars without padding: 6 scalars become 3 complex
        // values, the first made of patterns 0 and 1.
        std::memcpy(vComplexSource.data(), vSource.data(), lCount / 2 * sizeof(C));
        Op.Copy(vComplexCopy.data(), vComplexSource.data(), lCount / 2);
        EXPECT_EQ(std::memcmp(vComplexCopy.data(), vSource.data(), lCount / 2 * sizeof(C)), 0)
            << "complex Copy of " << lCount / 2;

        // Shift up by one in place: element i + 1 receives element i.
        std::vector<S> vShift(lCount + 1);
        // The extra element at the end gives the shifted data room. A rising element-by-element
        // copy would fill the vector with the first pattern, so this also checks that Move
        // respects the overlap.
        std::memcpy(vShift.data(), vSource.data(), lCount * sizeof(S));
        Op.Move(vShift.data() + 1, vShift.data(), lCount);
        EXPECT_TRUE(SameBits(std::vector<S>(vShift.begin() + 1, vShift.end()), vSource))
            << "Move of " << lCount;
    }
    for (size_t uIndex = 0; uIndex < uPatterns; uIndex++) {
        const std::vector<S> vOne = FromBits<S>(pPatterns + uIndex, 1, 1);
        // Neither starting value, 0 or 1, is among the patterns, so elements that were not written
        // stand out.
        std::vector<S> vFilled(9), vRanged(9, S(1));
        Op.Set(vFilled.data(), vOne[0], 9);
        EXPECT_TRUE(SameBits(vFilled, std::vector<S>(9, vOne[0]))) << "Set of pattern " << uIndex;
        Op.Set(vRanged.data(), vOne[0], 0, 9, 9);
        EXPECT_TRUE(SameBits(vRanged, std::vector<S>(9, vOne[0])))
            << "ranged Set of pattern " << uIndex;
        std::vector<C> vComplex(5);
        // With the same pattern in both parts, the 5 complex elements can be checked as 10
        // identical scalars.
        Op.Set(vComplex.data(), C{vOne[0], vOne[0]}, 5);
        EXPECT_TRUE(SameBits(FromBits<S>(reinterpret_cast<const S *>(vComplex.data()), 10, 1),
                             std::vector<S>(10, vOne[0])))
            << "complex Set of pattern " << uIndex;
    }
}

TEST_F(DSPFill, BitPatternsSurviveWhateverTheFlushModes)
{
    for (bool bFlush : {false, true}) {
        SCOPED_TRACE(bFlush ? "flush-to-zero and denormals-are-zero on" : "flush modes off");
        // The object needs a name to live until the end of the loop pass; a temporary would be
        // gone before the checks below run.
        const clFlushModes Modes(bFlush);
        CheckPatternsSurvive<double, clDSPComplexD>(*pOp, kDoublePatterns,
                                                    std::size(kDoublePatterns));
        CheckPatternsSurvive<float, clDSPComplexF>(*pOp, kFloatPatterns, std::size(kFloatPatterns));
    }
}

TEST_F(DSPFill, MoveShiftsByOneEitherWay)
{
    std::vector<double> vdUp(11), vdDown(11);
    for (int iIndex = 0; iIndex < 11; iIndex++)
        vdUp[iIndex] = vdDown[iIndex] = iIndex;
    // Elements 0 to 9 land on 1 to 10. Element 0 is outside the destination and keeps its value,
    // hence the doubled 0.
    pOp->Move(vdUp.data() + 1, vdUp.data(), 10);
    EXPECT_EQ(vdUp, (std::vector<double>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Here the last element is outside the destination, so 10 appears twice.
    pOp->Move(vdDown.data(), vdDown.data() + 1, 10);
    EXPECT_EQ(vdDown, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
}

// The ranged Set fills count elements from the first one, cut to the length and to
// element 0.
TEST_F(DSPFill, RangedSetFillsFromTheFirstElementWithinTheLength)
{
    // The extreme rows need the end of the range worked out without 32-bit wrap-around: kMax +
    // kMax does not fit in int32_t, and kMin + kMin would wrap to 0.
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Row {
        int32_t lFirst, lNumber, lLength;
        const char *cpWant; // '#' filled, '.' untouched, over 10 elements
    };
    // In {-2, 5, 10} the range covers -2 to 2, so three elements remain. In {3, 10, 8} the end,
    // 13, is cut to 8, leaving 3 to 7. {kMin, kMax, 10} ends at -1 and fills nothing, whereas {-1,
    // kMax, 10} reaches far past the length and fills all ten.
    const Row Rows[] = {
        {0, 5, 10, "#####....."},       {3, 4, 10, "...####..."},
        {3, 10, 8, "...#####.."},       {-2, 5, 10, "###......."},
        {0, 10, 10, "##########"},      {5, 0, 10, ".........."},
        {5, -1, 10, ".........."},      {-5, 3, 10, ".........."},
        {2, 5, 0, ".........."},        {2, 5, -3, ".........."},
        {8, 5, 10, "........##"},       {10, 5, 10, ".........."},
        {kMax, kMax, 10, ".........."}, {kMin, kMin, 10, ".........."},
        {kMin, kMax, 10, ".........."}, {-1, kMax, 10, "##########"},
    };
    for (const Row &Case : Rows) {
        // The vector has ten elements whatever the row's length, so a fill running past a length
        // of 8 shows up in the string. No row may use a length above 10.
        std::vector<float> vfVect(10, 0.0f);
        pOp->Set(vfVect.data(), 1.0f, Case.lFirst, Case.lNumber, Case.lLength);
        std::string sGot;
        for (float fValue : vfVect)
            sGot += fValue == 1.0f ? '#' : '.';
        EXPECT_EQ(sGot, Case.cpWant) << "first " << Case.lFirst << ", number " << Case.lNumber
                                     << ", length " << Case.lLength;
    }
}

} // namespace
