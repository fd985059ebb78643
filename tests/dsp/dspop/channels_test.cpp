// Channel mixing, interleaving, re-blocking and sine.
#include "dsp/dspop/dspop.h"

#include "tests/support/dspop_access.h"
#include "tests/support/guarded_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

template <typename T> class DSPChannels : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(DSPChannels, ElementTypes);

template <typename T> auto BitsOf(T Value)
{
    std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t> uBits;
    std::memcpy(&uBits, &Value, sizeof(T));
    return uBits;
}

TEST(DSPSine, DoubleStepOfHalfPiFromANewObject)
{
    const std::unique_ptr<clDSPOp> pOp(dspop_new());
    // sin(phase - pi) with the phase 0, pi / 2, pi, 3 pi / 2, then back at 0.
    const double dWant[] = {-1.2246467991473532e-16, -1, 0, 1, -1.2246467991473532e-16, -1, 0, 1};
    for (double dSample : dWant)
        EXPECT_EQ(pOp->Sine(0.5), dSample);
}

TEST(DSPSine, FloatRunsInFloatOnItsOwnPhase)
{
    const std::unique_ptr<clDSPOp> pOp(dspop_new());
    // The float pi lies above pi, so sinf(-fPi) is positive.
    EXPECT_EQ(pOp->Sine(0.5f), 8.742278e-08f);
    EXPECT_NEAR(pOp->Sine(0.5f), -1.0f, 1e-6f);
    // The double oscillator has not moved.
    EXPECT_EQ(pOp->Sine(0.5), -1.2246467991473532e-16);
    EXPECT_NEAR(pOp->Sine(0.5f), 0.0f, 1e-6f);
    EXPECT_EQ(pOp->Sine(0.5), -1.0);
}

TYPED_TEST(DSPChannels, SineBlocksContinueTheOneSampleOscillator)
{
    using T = TypeParam;
    const std::unique_ptr<clDSPOp> pSingles(dspop_new());
    const T Step = T(0.37);
    std::vector<T> vBlock(4, T(7));
    // Counts <= 0 write nothing and leave the phase where it is.
    this->pOp->Sine(vBlock.data(), Step, 0);
    this->pOp->Sine(vBlock.data(), Step, -3);
    EXPECT_EQ(vBlock, std::vector<T>(4, T(7)));
    for (int iRound = 0; iRound < 3; iRound++) {
        this->pOp->Sine(vBlock.data(), Step, 4);
        for (int iIndex = 0; iIndex < 4; iIndex++)
            EXPECT_EQ(vBlock[iIndex], pSingles->Sine(Step)) << iRound << ", " << iIndex;
    }
}

// A step of 2 f / fs gives frequency f: sample n is sin(pi step n - pi), the phase kept
// below 2 pi so that its error grows only with the rounding of each step.
TYPED_TEST(DSPChannels, SineHasTheFrequencyOfItsStep)
{
    using T = TypeParam;
    constexpr int32_t kCount = 4000;
    const double dStep = 2.0 * 1000.0 / 48000.0;
    std::vector<T> vSine(kCount);
    this->pOp->Sine(vSine.data(), static_cast<T>(dStep), kCount);
    const long double ldPi = std::acos(-1.0L);
    const long double ldStep = static_cast<T>(dStep);
    const double dTolerance = 8.0 * kCount * std::numeric_limits<T>::epsilon();
    for (int32_t lIndex = 0; lIndex < kCount; lIndex++) {
        const long double ldWant = std::sin(ldPi * ldStep * lIndex - ldPi);
        ASSERT_NEAR(vSine[lIndex], static_cast<double>(ldWant), dTolerance) << lIndex;
    }
}

TYPED_TEST(DSPChannels, MixAveragesChannels)
{
    using T = TypeParam;
    clDSPOp &Op = *this->pOp;

    const std::vector<T> vThree = {1, 2, 3};
    clGuardedArray<T> One(1);
    Op.Mix(One.Data(), vThree.data(), 3, 1);
    EXPECT_EQ(One.Get(0), T(2));
    EXPECT_TRUE(One.GuardsIntact());

    // Two frames of four channels, in place: each frame is read before its mean is written.
    std::vector<T> vFrames = {1, 2, 3, 6, -4, -4, 0, 0};
    Op.Mix(vFrames.data(), vFrames.data(), 4, 2);
    EXPECT_EQ(vFrames, (std::vector<T>{3, -2, 3, 6, -4, -4, 0, 0}));

    std::vector<T> vA = {1, 2, 3}, vB = {3, -2, 0.5};
    Op.Mix(vA.data(), vA.data(), vB.data(), 3);
    EXPECT_EQ(vA, (std::vector<T>{2, 0, 1.75}));

    std::vector<T> vStereo = {1, 3, -1, -2, 8, 0};
    Op.Mix(vStereo.data(), vStereo.data(), 3);
    EXPECT_EQ(vStereo, (std::vector<T>{2, -1.5, 4, -2, 8, 0}));

    // No channels: nothing is read and the mean of nothing is 0 * (1 / 0).
    Op.Mix(One.Data(), vThree.data(), 0, 1);
    EXPECT_TRUE(std::isnan(One.Get(0)));

    clGuardedArray<T> None(0);
    Op.Mix(None.Data(), vThree.data(), 3, 0);
    Op.Mix(None.Data(), vThree.data(), vThree.data(), -1);
    Op.Mix(None.Data(), vThree.data(), 0);
    EXPECT_TRUE(None.GuardsIntact());
}

// The inverted copy differs in the sign bit alone: +0 gives -0 and a NaN keeps its payload.
TYPED_TEST(DSPChannels, DifferentialFlipsTheSignBitOnly)
{
    using T = TypeParam;
    const std::vector<T> vSource = {T(0.0), T(-1.5), std::numeric_limits<T>::quiet_NaN(),
                                    -std::numeric_limits<T>::infinity()};
    const int32_t lCount = static_cast<int32_t>(vSource.size());
    const auto Flipped = [](T Value) { return BitsOf(Value) ^ BitsOf(T(-0.0)); };

    clGuardedArray<T> Pairs(2 * lCount);
    this->pOp->Differential(Pairs.Data(), vSource.data(), lCount);
    EXPECT_TRUE(Pairs.GuardsIntact());
    std::vector<T> vDest(lCount), vInverted(lCount);
    this->pOp->Differential(vDest.data(), vInverted.data(), vSource.data(), lCount);
    // Both results over the source itself.
    std::vector<T> vOverDest(vSource), vOverInverted(vSource);
    this->pOp->Differential(vOverDest.data(), vInverted.data(), vOverDest.data(), lCount);
    std::vector<T> vScratch(lCount);
    this->pOp->Differential(vScratch.data(), vOverInverted.data(), vOverInverted.data(), lCount);
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        SCOPED_TRACE(lIndex);
        EXPECT_EQ(BitsOf(Pairs.Get(2 * lIndex)), BitsOf(vSource[lIndex]));
        EXPECT_EQ(BitsOf(Pairs.Get(2 * lIndex + 1)), Flipped(vSource[lIndex]));
        EXPECT_EQ(BitsOf(vDest[lIndex]), BitsOf(vSource[lIndex]));
        EXPECT_EQ(BitsOf(vInverted[lIndex]), Flipped(vSource[lIndex]));
        EXPECT_EQ(BitsOf(vOverDest[lIndex]), BitsOf(vSource[lIndex]));
        EXPECT_EQ(BitsOf(vOverInverted[lIndex]), Flipped(vSource[lIndex]));
    }
}

TYPED_TEST(DSPChannels, ExtractAndPackMoveOneChannel)
{
    using T = TypeParam;
    clDSPOp &Op = *this->pOp;
    const std::vector<T> vInterleaved = {0, 1, 2, 3, 4, 5, 6};
    // Total 7 in 2 channels: 3 whole frames, the odd sample ignored.
    for (int32_t lChannel : {0, 1}) {
        clGuardedArray<T> Channel(3);
        Op.Extract(Channel.Data(), vInterleaved.data(), lChannel, 2, 7);
        EXPECT_TRUE(Channel.GuardsIntact());
        EXPECT_EQ(Channel.Values(),
                  (std::vector<T>{T(lChannel), T(lChannel + 2), T(lChannel + 4)}));
    }
    clGuardedArray<T> None(0);
    Op.Extract(None.Data(), vInterleaved.data(), 0, 3, 2);
    Op.Extract(None.Data(), vInterleaved.data(), 0, 2, -4);
    EXPECT_TRUE(None.GuardsIntact());

    // Pack writes only its own channel's positions.
    const std::vector<T> vOnes = {1, 1, 1}, vTwos = {2, 2, 2};
    clGuardedArray<T> Pairs(6, T(9));
    Op.Pack(Pairs.Data(), vOnes.data(), 0, 2, 3);
    EXPECT_EQ(Pairs.Values(), (std::vector<T>{1, 9, 1, 9, 1, 9}));
    Op.Pack(Pairs.Data(), vTwos.data(), 1, 2, 3);
    EXPECT_EQ(Pairs.Values(), (std::vector<T>{1, 2, 1, 2, 1, 2}));
    Op.Pack(Pairs.Data(), vTwos.data(), 0, 2, 0);
    Op.Pack(Pairs.Data(), vTwos.data(), 0, 2, -2);
    EXPECT_EQ(Pairs.Values(), (std::vector<T>{1, 2, 1, 2, 1, 2}));
    EXPECT_TRUE(Pairs.GuardsIntact());

    // Packing three channels and extracting them again gives them back bit for bit.
    constexpr int32_t kFrames = 37;
    std::vector<std::vector<T>> vvChannels(3, std::vector<T>(kFrames));
    std::mt19937 Random(7);
    std::uniform_real_distribution<T> Values(T(-1), T(1));
    for (auto &vChannel : vvChannels)
        for (T &Value : vChannel)
            Value = Values(Random);
    std::vector<T> vBuffer(3 * kFrames);
    for (int32_t lChannel = 0; lChannel < 3; lChannel++)
        Op.Pack(vBuffer.data(), vvChannels[lChannel].data(), lChannel, 3, kFrames);
    for (int32_t lChannel = 0; lChannel < 3; lChannel++) {
        std::vector<T> vBack(kFrames);
        Op.Extract(vBack.data(), vBuffer.data(), lChannel, 3, 3 * kFrames);
        EXPECT_EQ(vBack, vvChannels[lChannel]) << lChannel;
    }
}

// Fewer than one channel would divide the frame count by zero (or index backwards).
TYPED_TEST(DSPChannels, ExtractFromFewerThanOneChannelThrows)
{
    using T = TypeParam;
    const std::vector<T> vSource = {1, 2, 3, 4};
    for (int32_t lChannels : {0, -2}) {
        for (int32_t lTotal : {4, -4, 0}) {
            clGuardedArray<T> Dest(4, T(5));
            try {
                this->pOp->Extract(Dest.Data(), vSource.data(), 0, lChannels, lTotal);
                ADD_FAILURE() << "no exception for " << lChannels << " channels";
            } catch (const std::range_error &Error) {
                EXPECT_STREQ(Error.what(), "clDSPOp::Extract(): channels below 1");
            }
            EXPECT_EQ(Dest.Values(), std::vector<T>(4, T(5)));
            EXPECT_TRUE(Dest.GuardsIntact());
        }
    }
}

// Destination blocks of 4 from source blocks of 3: 0 source used up, 2 destination full,
// 1 both at once after 12 samples.
TYPED_TEST(DSPChannels, ReBufferFourFromThree)
{
    using T = TypeParam;
    const int32_t lWant[] = {0, 2, 0, 2, 0, 1, 0, 2};
    std::vector<T> vEmitted;
    std::vector<T> vDest(4, T(-1));
    T Next = 0;
    std::vector<T> vSource = {Next, Next + 1, Next + 2};
    for (int32_t lResult : lWant) {
        ASSERT_EQ(this->pOp->ReBuffer(vDest.data(), vSource.data(), 4, 3), lResult);
        if (lResult != 0) {
            vEmitted.insert(vEmitted.end(), vDest.begin(), vDest.end());
            vDest.assign(4, T(-1));
        }
        if (lResult != 2) {
            Next += 3;
            vSource = {Next, Next + 1, Next + 2};
        }
    }
    ASSERT_EQ(vEmitted.size(), 16u);
    for (size_t uIndex = 0; uIndex < vEmitted.size(); uIndex++)
        EXPECT_EQ(vEmitted[uIndex], T(uIndex)) << uIndex;
}

TYPED_TEST(DSPChannels, ReBufferOfEqualLengthsCopiesEachBlockWhole)
{
    using T = TypeParam;
    for (int iRound = 0; iRound < 4; iRound++) {
        const std::vector<T> vSource = {T(iRound), T(iRound + 10), T(iRound + 20)};
        clGuardedArray<T> Dest(3);
        EXPECT_EQ(this->pOp->ReBuffer(Dest.Data(), vSource.data(), 3, 3), 1);
        EXPECT_EQ(Dest.Values(), vSource);
        EXPECT_TRUE(Dest.GuardsIntact());
    }
}

// A stream cut into source blocks of random lengths comes out of destination blocks of other
// random lengths in order, with no sample lost or repeated.
TYPED_TEST(DSPChannels, ReBufferKeepsAStreamWhole)
{
    using T = TypeParam;
    constexpr int32_t kTotal = 3000;
    std::mt19937 Random(11);
    std::uniform_int_distribution<int32_t> SourceLength(1, 13), DestLength(1, 11);
    int32_t lConsumed = 0;
    std::vector<T> vSource, vEmitted;
    const auto NextSource = [&] {
        vSource.resize(SourceLength(Random));
        for (T &Value : vSource)
            Value = T(lConsumed++);
    };
    NextSource();
    clGuardedArray<T> Dest(DestLength(Random), T(-1));
    while (lConsumed < kTotal) {
        const int32_t lResult =
            this->pOp->ReBuffer(Dest.Data(), vSource.data(), static_cast<int32_t>(Dest.Size()),
                                static_cast<int32_t>(vSource.size()));
        ASSERT_TRUE(Dest.GuardsIntact());
        if (lResult != 0) {
            const std::vector<T> vBlock = Dest.Values();
            vEmitted.insert(vEmitted.end(), vBlock.begin(), vBlock.end());
            Dest = clGuardedArray<T>(DestLength(Random), T(-1));
        }
        if (lResult != 2) NextSource();
    }
    ASSERT_GT(vEmitted.size(), size_t(kTotal) - 30);
    for (size_t uIndex = 0; uIndex < vEmitted.size(); uIndex++)
        ASSERT_EQ(vEmitted[uIndex], T(uIndex)) << uIndex;
}

// A block shorter than the position already reached in it breaks the protocol: the call
// throws, copies nothing and keeps its positions, so the sequence can go on correctly.
TYPED_TEST(DSPChannels, ReBufferPastABlocksEndThrowsAndKeepsItsPlace)
{
    using T = TypeParam;
    clDSPOp &Op = *this->pOp;
    const std::vector<T> vSource = {1, 2, 3};
    std::vector<T> vDest(4, T(0));
    ASSERT_EQ(Op.ReBuffer(vDest.data(), vSource.data(), 4, 3), 0);
    std::vector<T> vShort(2, T(-1));
    try {
        Op.ReBuffer(vShort.data(), vSource.data(), 2, 3);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &Error) {
        EXPECT_STREQ(Error.what(), "clDSPOp::ReBuffer(): Fatal error; bug found");
    }
    EXPECT_EQ(vShort, std::vector<T>(2, T(-1)));
    EXPECT_EQ(clDSPOpTestAccess::DestPosition(Op), 3);
    EXPECT_EQ(clDSPOpTestAccess::SourcePosition(Op), 0);
    const std::vector<T> vMore = {4, 5, 6};
    EXPECT_EQ(Op.ReBuffer(vDest.data(), vMore.data(), 4, 3), 2);
    EXPECT_EQ(vDest, (std::vector<T>{1, 2, 3, 4}));
    // A negative length from the start is shorter than position 0.
    const std::unique_ptr<clDSPOp> pFresh(dspop_new());
    EXPECT_THROW(pFresh->ReBuffer(vDest.data(), vSource.data(), -1, 3), std::runtime_error);
}

} // namespace
