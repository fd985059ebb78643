// clReBuffer: against a deque over random block sizes in both element types, its growth
// rule and wrap-around move, and the empty, failing and reset cases.
#include "dsp/resampling/rebuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

// Tests a sample FIFO by running it beside a std::deque that receives the same samples, and by
// fixed examples whose capacity and positions are known in advance. Put, or Reserve followed by
// Commit, adds samples at the write position, and Get removes them only when the full count is
// there. This subclass opens the protected state, so the tests can see when storage grows and
// where samples lie. Capacity is counted in samples, Bytes in bytes.
class clReBufferAccess : public clReBuffer {
public:
    int32_t Capacity() const { return lCapacity; }
    int32_t ReadPos() const { return lReadPos; }
    int32_t WritePos() const { return lWritePos; }
    int32_t Bytes() const { return Storage.GetSize(); }
    const double *Data() const { return static_cast<const double *>(Storage.GetPtr()); }
};

template <typename T> class ReBufferTyped : public ::testing::Test {
};
using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(ReBufferTyped, ElementTypes);

TYPED_TEST(ReBufferTyped, BehavesAsADeque)
{
    using T = TypeParam;
    // The fixed seed repeats the same sequence of calls on every run.
    std::mt19937_64 Gen(5);
    std::uniform_int_distribution<int32_t> Size(0, 300);
    clReBuffer Fifo;
    std::deque<T> Model;
    // Each sample is the next whole number, so a lost, repeated or swapped one shows. At most 3000
    // x 300 = 900,000 are made, below 2^24, so float still holds each of them exactly.
    T Next = 0;
    for (int32_t lStep = 0; lStep < 3000; lStep++) {
        if (Gen() % 2 == 0) {
            std::vector<T> In(static_cast<size_t>(Size(Gen)));
            for (T &Value : In)
                Value = Next++;
            Fifo.Put(In.data(), static_cast<int32_t>(In.size()));
            Model.insert(Model.end(), In.begin(), In.end());
        } else {
            const int32_t lTake = Size(Gen);
            std::vector<T> Out(static_cast<size_t>(lTake), T(-1));
            // A request for 0 samples counts as satisfied, even on an empty FIFO.
            const bool bEnough = Model.size() >= static_cast<size_t>(lTake);
            ASSERT_EQ(Fifo.Get(Out.data(), lTake), bEnough) << lStep;
            if (bEnough) {
                for (int32_t i = 0; i < lTake; i++) {
                    ASSERT_EQ(Out[static_cast<size_t>(i)], Model.front()) << lStep;
                    Model.pop_front();
                }
            } else {
                for (const T &Value : Out)
                    ASSERT_EQ(Value, T(-1)); // dst untouched
            }
        }
        ASSERT_EQ(Fifo.GetCount(), static_cast<int32_t>(Model.size()));
    }
}

// Writes in place (Reserve, then Commit) mixed with Put and Get keep the FIFO a deque; a
// refused Reserve changes nothing but the storage, and an empty FIFO's room starts at the
// front.
TEST(ReBuffer, InPlaceWritesBehaveAsPuts)
{
    std::mt19937_64 Gen(9);
    std::uniform_int_distribution<int32_t> Size(0, 700);
    clReBufferAccess Fifo;
    std::deque<double> Model;
    double Next = 0;
    int32_t lInPlace = 0, lRefused = 0;
    for (int32_t lStep = 0; lStep < 4000; lStep++) {
        const uint64_t uAction = Gen() % 3;
        const int32_t lSize = Size(Gen);
        if (uAction == 0) {
            // Reserve returns null both for a size of 0 and when it has no room to offer; only the
            // second case counts as a refusal. Neither may change the stored count, so the model
            // is left alone.
            double *dpRoom = Fifo.Reserve(lSize);
            if (lSize <= 0) {
                EXPECT_EQ(dpRoom, nullptr);
                continue;
            }
            if (dpRoom == nullptr) {
                lRefused++;
                EXPECT_EQ(Fifo.GetCount(), static_cast<int32_t>(Model.size()));
                continue;
            }
            lInPlace++;
            // The room must be one unbroken run from the write position to the end of the storage,
            // because the loop below writes through a plain pointer.
            EXPECT_GE(Fifo.Capacity() - Fifo.WritePos(), lSize);
            for (int32_t i = 0; i < lSize; i++) {
                dpRoom[i] = Next;
                Model.push_back(Next++);
            }
            // The samples join the FIFO only here, after they have been written.
            Fifo.Commit(lSize);
        } else if (uAction == 1) {
            std::vector<double> In(static_cast<size_t>(lSize));
            for (double &Value : In) {
                Value = Next;
                Model.push_back(Next++);
            }
            Fifo.Put(In.data(), lSize);
        } else {
            std::vector<double> Out(static_cast<size_t>(lSize), -1.0);
            const bool bEnough = static_cast<size_t>(lSize) <= Model.size();
            ASSERT_EQ(Fifo.Get(Out.data(), lSize), bEnough);
            if (!bEnough) continue;
            for (const double Value : Out) {
                ASSERT_EQ(Value, Model.front());
                Model.pop_front();
            }
        }
        ASSERT_EQ(Fifo.GetCount(), static_cast<int32_t>(Model.size()));
    }
    // These two guard the test itself: the random sequence must really have taken both the
    // in-place path and the refusal.
    EXPECT_GT(lInPlace, 100);
    EXPECT_GT(lRefused, 0);
    // Drained, the room starts at the front whatever the positions were.
    std::vector<double> Rest(Model.size());
    ASSERT_TRUE(Fifo.Get(Rest.data(), static_cast<int32_t>(Rest.size())));
    // Asking for the whole capacity can only fit if the room starts at index 0. Without a Commit
    // the count stays 0.
    ASSERT_NE(Fifo.Reserve(Fifo.Capacity()), nullptr);
    EXPECT_EQ(Fifo.WritePos(), 0);
    EXPECT_EQ(Fifo.GetCount(), 0);
}

TEST(ReBuffer, GrowthExamples)
{
    const std::vector<double> Ten(10, 1.0);
    clReBufferAccess First;
    // Ten doubles need 80 bytes, and the next power of two is 128, or 16 doubles.
    First.Put(Ten.data(), 10);
    EXPECT_EQ(First.Bytes(), 128);
    EXPECT_EQ(First.Capacity(), 16);
    clReBufferAccess Eight;
    // Exactly 64 bytes still go up to 128: growth takes the power of two above the need, not the
    // one equal to it.
    Eight.Put(Ten.data(), 8);
    EXPECT_EQ(Eight.Capacity(), 16);

    // Capacity 8, read position 6, four stored (6, 7, 0, 1): a Put of 5 grows to 16, moves
    // indices 0 and 1 to 8 and 9 and writes the new five at 10 .. 14.
    clReBufferAccess Wrap;
    const double dSix[6] = {0, 0, 0, 0, 0, 0};
    double dSink[16];
    Wrap.Put(dSix, 6);
    ASSERT_EQ(Wrap.Capacity(), 8);
    // This empties the FIFO but leaves both positions at 6. Put does not move them back to the
    // front, so the next four samples wrap, which the growth case needs.
    ASSERT_TRUE(Wrap.Get(dSink, 6));
    const double dFour[4] = {1, 2, 3, 4};
    Wrap.Put(dFour, 4);
    ASSERT_EQ(Wrap.ReadPos(), 6);
    ASSERT_EQ(Wrap.WritePos(), 2);
    const double dFive[5] = {5, 6, 7, 8, 9};
    Wrap.Put(dFive, 5);
    EXPECT_EQ(Wrap.Capacity(), 16);
    EXPECT_EQ(Wrap.Data()[8], 3);
    EXPECT_EQ(Wrap.Data()[9], 4);
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(Wrap.Data()[10 + i], 5 + i);
    // Reading all nine across the old wrap point shows that the move kept their order.
    ASSERT_TRUE(Wrap.Get(dSink, 9));
    for (int32_t i = 0; i < 9; i++)
        EXPECT_EQ(dSink[i], i + 1);
}

TEST(ReBuffer, EmptyFailingResetAndClear)
{
    clReBufferAccess Fifo;
    double dOut[4] = {7, 7, 7, 7};
    EXPECT_TRUE(Fifo.Get(dOut, 0));
    EXPECT_FALSE(Fifo.Get(dOut, 1));
    EXPECT_EQ(dOut[0], 7);
    const double dIn[3] = {1, 2, 3};
    Fifo.Put(dIn, 3);
    EXPECT_FALSE(Fifo.Get(dOut, 4));
    EXPECT_EQ(Fifo.GetCount(), 3);
    EXPECT_EQ(dOut[0], 7);
    EXPECT_TRUE(Fifo.Get(dOut, 0));
    // Reset drops the three stored samples but keeps the 32 bytes of storage; Clear below gives
    // the storage up as well, and the next Put allocates it again.
    Fifo.Reset();
    EXPECT_FALSE(Fifo.Get(dOut, 1));
    EXPECT_EQ(Fifo.Bytes(), 32);
    Fifo.Put(dIn, 2);
    EXPECT_TRUE(Fifo.Get(dOut, 2));
    EXPECT_EQ(dOut[1], 2);
    Fifo.Clear();
    EXPECT_EQ(Fifo.Bytes(), 0);
    EXPECT_EQ(Fifo.Capacity(), 0);
    Fifo.Put(dIn, 3);
    EXPECT_EQ(Fifo.Bytes(), 32);
    EXPECT_TRUE(Fifo.Get(dOut, 3));
    EXPECT_EQ(dOut[2], 3);
}

// Filled to capacity and drained, the read position sits at the end; the growth that the
// next Put causes must write where it reads (at 0), not after the old end.
TEST(ReBuffer, GrowthAfterDrainingAFullFifo)
{
    clReBufferAccess Fifo;
    std::vector<double> In(8, 1.0), Out(16, 0.0);
    // Two Puts of 4 are needed: the first grows to 8 and the second fills it exactly. One Put of 8
    // would grow to 16 and leave the read position short of the end.
    Fifo.Put(In.data(), 4);
    Fifo.Put(In.data(), 4);
    ASSERT_EQ(Fifo.Capacity(), 8);
    ASSERT_TRUE(Fifo.Get(Out.data(), 8));
    ASSERT_EQ(Fifo.GetCount(), 0);
    // The values 10 to 21 differ from the old 1.0 and from the 0.0 in Out, so stale or unwritten
    // samples cannot pass for new ones.
    std::vector<double> Next(12);
    for (size_t i = 0; i < Next.size(); i++)
        Next[i] = static_cast<double>(i + 10);
    Fifo.Put(Next.data(), 12);
    ASSERT_TRUE(Fifo.Get(Out.data(), 12));
    for (size_t i = 0; i < Next.size(); i++)
        EXPECT_EQ(Out[i], Next[i]) << i;
}

} // namespace
