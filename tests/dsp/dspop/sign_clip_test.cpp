// Sign, magnitude, roots, squares and clipping: Abs, Sqrt, Negate, Square, Clip, ClipZero,
// ClipUnit.
//
// Every case runs in double and float, in both forms (separate result array and in place),
// on the object dspop_new makes and, where the forms differ, on the base class, over a
// range of counts that covers the packed path and the tail, starting at an odd element.
#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"
#include "tests/support/dspop_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename T> bool SameBits(T First, T Second)
{
    return std::memcmp(&First, &Second, sizeof(T)) == 0;
}

// One operation in its two forms, for both element types.
struct Family {
    const char *cpName;
    std::function<void(clDSPOp &, double *, const double *, int32_t)> SeparateD;
    std::function<void(clDSPOp &, double *, int32_t)> InPlaceD;
    std::function<void(clDSPOp &, float *, const float *, int32_t)> SeparateF;
    std::function<void(clDSPOp &, float *, int32_t)> InPlaceF;

    void Separate(clDSPOp &Op, double *d, const double *s, int32_t n) const
    {
        SeparateD(Op, d, s, n);
    }
    void Separate(clDSPOp &Op, float *d, const float *s, int32_t n) const
    {
        SeparateF(Op, d, s, n);
    }
    void InPlace(clDSPOp &Op, double *v, int32_t n) const { InPlaceD(Op, v, n); }
    void InPlace(clDSPOp &Op, float *v, int32_t n) const { InPlaceF(Op, v, n); }
};

template <typename SeparateFn, typename InPlaceFn>
Family MakeFamily(const char *cpName, SeparateFn Separate, InPlaceFn InPlace)
{
    return {cpName, Separate, InPlace, Separate, InPlace};
}

// The element type of a pointer argument of a generic lambda.
template <typename Pointer> using ElementOf = std::remove_cv_t<std::remove_pointer_t<Pointer>>;

const Family kAbs = MakeFamily(
    "Abs", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Abs(d, s, n); },
    [](clDSPOp &Op, auto *v, int32_t n) { Op.Abs(v, n); });
const Family kSqrt = MakeFamily(
    "Sqrt", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Sqrt(d, s, n); },
    [](clDSPOp &Op, auto *v, int32_t n) { Op.Sqrt(v, n); });
const Family kNegate = MakeFamily(
    "Negate", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Negate(d, s, n); },
    [](clDSPOp &Op, auto *v, int32_t n) { Op.Negate(v, n); });
const Family kSquare = MakeFamily(
    "Square", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Square(d, s, n); },
    [](clDSPOp &Op, auto *v, int32_t n) { Op.Square(v, n); });
const Family kClipZero = MakeFamily(
    "ClipZero", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ClipZero(d, s, n); },
    [](clDSPOp &Op, auto *v, int32_t n) { Op.ClipZero(v, n); });
const Family kClipUnit = MakeFamily(
    "ClipUnit", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ClipUnit(d, s, n); },
    [](clDSPOp &Op, auto *v, int32_t n) { Op.ClipUnit(v, n); });

// Clip to [lo, hi], the bounds given as doubles and passed in the element type.
Family ClipRange(const char *cpName, double dLow, double dHigh)
{
    return MakeFamily(
        cpName,
        [dLow, dHigh](clDSPOp &Op, auto *d, auto *s, int32_t n) {
            using T = ElementOf<decltype(d)>;
            Op.Clip(d, s, static_cast<T>(dLow), static_cast<T>(dHigh), n);
        },
        [dLow, dHigh](clDSPOp &Op, auto *v, int32_t n) {
            using T = ElementOf<decltype(v)>;
            Op.Clip(v, static_cast<T>(dLow), static_cast<T>(dHigh), n);
        });
}

Family ClipLimit(const char *cpName, double dLimit)
{
    return MakeFamily(
        cpName,
        [dLimit](clDSPOp &Op, auto *d, auto *s, int32_t n) {
            Op.Clip(d, s, static_cast<ElementOf<decltype(d)>>(dLimit), n);
        },
        [dLimit](clDSPOp &Op, auto *v, int32_t n) {
            Op.Clip(v, static_cast<ElementOf<decltype(v)>>(dLimit), n);
        });
}

enum class Objects { Both, SseOnly, BaseOnly };

struct Case {
    Family Op;
    Objects Which;
    std::vector<double> In;
    std::vector<double> Out; // NaN: any NaN; otherwise the exact bits, sign of zero included
};

const std::vector<Case> &Cases()
{
    const double dRoot2 = std::sqrt(2.0); // correctly rounded, also after rounding to float
    static const std::vector<Case> All = {
        {kAbs,
         Objects::Both,
         {-0.0, 0.0, -kInf, -1.5, 3.0, kNaN},
         {0.0, 0.0, kInf, 1.5, 3.0, kNaN}},
        {kNegate, Objects::Both, {0.0, -0.0, 1.5, -kInf, kNaN}, {-0.0, 0.0, -1.5, kInf, kNaN}},
        {kSqrt,
         Objects::Both,
         {4.0, 2.0, -4.0, -0.0, 0.0, kInf, 0.25, -kInf, kNaN},
         {2.0, dRoot2, kNaN, -0.0, 0.0, kInf, 0.5, kNaN, kNaN}},
        {kSquare,
         Objects::Both,
         {3.0, -2.0, 1e200, -0.0, 1.5, -kInf},
         {9.0, 4.0, kInf, 0.0, 2.25, kInf}},
        {ClipRange("Clip [-0.5, 0.5]", -0.5, 0.5),
         Objects::Both,
         {-1.0, -0.5, 0.0, 0.7, kNaN, 0.5, -kInf, kInf},
         {-0.5, -0.5, 0.0, 0.5, kNaN, 0.5, -0.5, 0.5}},
        // lo > hi: min(hi, max(lo, x)) is hi for everything but NaN; the compare-and-select
        // form gives lo below lo and hi above it.
        {ClipRange("Clip [1, -1]", 1.0, -1.0),
         Objects::SseOnly,
         {-2.0, 0.0, 0.5, 1.0, 2.0, kNaN},
         {-1.0, -1.0, -1.0, -1.0, -1.0, kNaN}},
        {ClipRange("Clip [1, -1]", 1.0, -1.0),
         Objects::BaseOnly,
         {-2.0, 0.0, 0.5, 1.0, 2.0, kNaN},
         {1.0, 1.0, 1.0, -1.0, -1.0, kNaN}},
        // A NaN bound is ignored: the clamp works from the other side only.
        {ClipRange("Clip [NaN, 1]", kNaN, 1.0),
         Objects::Both,
         {-5.0, 0.0, 5.0, kNaN},
         {-5.0, 0.0, 1.0, kNaN}},
        {ClipRange("Clip [-1, NaN]", -1.0, kNaN),
         Objects::Both,
         {-5.0, 0.0, 5.0, kNaN},
         {-1.0, 0.0, 5.0, kNaN}},
        // An element equal to a bound keeps its own value and sign.
        {ClipRange("Clip [0, 1]", 0.0, 1.0), Objects::Both, {-0.0, 0.0, -1.0}, {-0.0, 0.0, 0.0}},
        {ClipRange("Clip [-0, 1]", -0.0, 1.0), Objects::Both, {0.0, -0.0, -1.0}, {0.0, -0.0, -0.0}},
        {ClipRange("Clip [-1, 0]", -1.0, 0.0), Objects::Both, {-0.0, 0.0, 2.0}, {-0.0, 0.0, 0.0}},
        {ClipLimit("Clip to 1", 1.0),
         Objects::Both,
         {kNaN, 2.0, 0.5, 1.0, -kInf, kInf},
         {kNaN, 1.0, 0.5, 1.0, -kInf, 1.0}},
        {ClipLimit("Clip to NaN", kNaN), Objects::Both, {-3.0, 3.0, kNaN}, {-3.0, 3.0, kNaN}},
        {ClipLimit("Clip to 0", 0.0), Objects::Both, {-0.0, 0.0, 1.0}, {-0.0, 0.0, 0.0}},
        {kClipZero,
         Objects::Both,
         {-2.0, -0.0, 3.0, kNaN, -kInf, 0.0},
         {0.0, -0.0, 3.0, kNaN, 0.0, 0.0}},
        {kClipUnit,
         Objects::Both,
         {-1.5, 1.5, 0.25, kNaN, -1.0, 1.0, kInf, -kInf, -0.0},
         {-1.0, 1.0, 0.25, kNaN, -1.0, 1.0, 1.0, -1.0, -0.0}},
    };
    return All;
}

class DSPSignClip : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pSse{dspop_new()};
    std::unique_ptr<clDSPOp> pBase{clDSPOpTestAccess::NewBase()};

    std::vector<clDSPOp *> ObjectsFor(Objects Which)
    {
        switch (Which) {
        case Objects::SseOnly:
            return {pSse.get()};
        case Objects::BaseOnly:
            return {pBase.get()};
        default:
            return {pSse.get(), pBase.get()};
        }
    }
};

// Repeats the case's values over count elements starting at element 1 of the storage, runs
// both forms and checks each element. Counts from 1 to 101 put every value both in packed
// steps and in the element-by-element tail.
template <typename T> void RunCase(clDSPOp &Op, const Case &C, size_t uCount)
{
    std::vector<T> Src(uCount + 2), Expected(uCount + 2);
    for (size_t i = 0; i < uCount; i++) {
        Src[i + 1] = static_cast<T>(C.In[i % C.In.size()]);
        Expected[i + 1] = static_cast<T>(C.Out[i % C.Out.size()]);
    }
    const int32_t lCount = static_cast<int32_t>(uCount);
    std::vector<T> Separate(uCount + 2, T(7));
    C.Op.Separate(Op, Separate.data() + 1, Src.data() + 1, lCount);
    std::vector<T> InPlace = Src;
    C.Op.InPlace(Op, InPlace.data() + 1, lCount);
    for (const std::vector<T> *pResult : {&Separate, &InPlace}) {
        const char *cpForm = pResult == &Separate ? "separate" : "in place";
        for (size_t i = 1; i <= uCount; i++) {
            const T Got = (*pResult)[i];
            if (std::isnan(Expected[i]))
                ASSERT_TRUE(std::isnan(Got)) << cpForm << " element " << i << " of " << Src[i];
            else
                ASSERT_TRUE(SameBits(Got, Expected[i]))
                    << cpForm << " count " << uCount << " element " << i << ": " << Src[i]
                    << " gave " << Got << ", not " << Expected[i];
        }
    }
    // Nothing outside the destination is written.
    EXPECT_EQ(Separate.front(), T(7));
    EXPECT_EQ(Separate.back(), T(7));
    EXPECT_TRUE(SameBits(InPlace.back(), Src.back()));
}

TEST_F(DSPSignClip, ElementsFollowTheRules)
{
    for (const Case &C : Cases()) {
        for (clDSPOp *pOp : ObjectsFor(C.Which)) {
            SCOPED_TRACE(std::string(C.Op.cpName) + (pOp == pSse.get() ? " (SSE)" : " (base)"));
            for (size_t uCount = 1; uCount <= 101; uCount++) {
                RunCase<double>(*pOp, C, uCount);
                RunCase<float>(*pOp, C, uCount);
            }
        }
    }
}

// Abs and Negate work on the sign bit alone: NaN payloads survive, and denormals keep their
// magnitude even with flush-to-zero and denormals-are-zero switched on.
template <typename T, typename Bits>
void ExpectSignBitOnly(clDSPOp &Op, Bits uSign, Bits uPayloadNaN)
{
    const Bits uDenormal = 1; // the smallest positive denormal
    const Bits uInputs[] = {uPayloadNaN, uPayloadNaN | uSign, uDenormal, uDenormal | uSign};
    constexpr size_t kCount = 67;
    std::vector<T> Src(kCount);
    for (size_t i = 0; i < kCount; i++)
        std::memcpy(&Src[i], &uInputs[i % 4], sizeof(T));
    std::vector<T> Abs(kCount), Negated(kCount);
    Op.Abs(Abs.data(), Src.data(), kCount);
    Op.Negate(Negated.data(), Src.data(), kCount);
    for (size_t i = 0; i < kCount; i++) {
        Bits uAbs, uNegated;
        std::memcpy(&uAbs, &Abs[i], sizeof(T));
        std::memcpy(&uNegated, &Negated[i], sizeof(T));
        EXPECT_EQ(uAbs, uInputs[i % 4] & ~uSign) << i;
        EXPECT_EQ(uNegated, uInputs[i % 4] ^ uSign) << i;
    }
}

TEST_F(DSPSignClip, AbsAndNegateTouchOnlyTheSignBit)
{
    const clFlushDenormals Modes;
    ExpectSignBitOnly<double, uint64_t>(*pSse, 0x8000000000000000ull, 0x7ff4000000abcdefull);
    ExpectSignBitOnly<float, uint32_t>(*pSse, 0x80000000u, 0x7fa12345u);
}

TEST_F(DSPSignClip, NonPositiveCountsWriteNothing)
{
    for (const Case &C : Cases()) {
        for (clDSPOp *pOp : ObjectsFor(C.Which)) {
            for (int32_t lCount : {0, -3}) {
                double dSrc[4] = {-2, -2, -2, -2}, dDest[4] = {5, 5, 5, 5};
                float fSrc[4] = {-2, -2, -2, -2}, fDest[4] = {5, 5, 5, 5};
                C.Op.Separate(*pOp, dDest, dSrc, lCount);
                C.Op.Separate(*pOp, fDest, fSrc, lCount);
                C.Op.InPlace(*pOp, dSrc, lCount);
                C.Op.InPlace(*pOp, fSrc, lCount);
                for (int i = 0; i < 4; i++) {
                    EXPECT_EQ(dDest[i], 5.0) << C.Op.cpName << " " << lCount;
                    EXPECT_EQ(fDest[i], 5.0f) << C.Op.cpName << " " << lCount;
                    EXPECT_EQ(dSrc[i], -2.0) << C.Op.cpName << " " << lCount;
                    EXPECT_EQ(fSrc[i], -2.0f) << C.Op.cpName << " " << lCount;
                }
            }
        }
    }
}

} // namespace
