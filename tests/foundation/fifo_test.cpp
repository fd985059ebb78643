#include "foundation/fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Opens the protected state for inspection and reports when a pusher or a
// puller is about to sleep (the hooks run under the lock just before the wait).
template <typename T> class ProbeQueue : public clSyncQueue<T> {
public:
    size_t PushPos() const { return this->sizePushPos; }
    size_t PullPos() const { return this->sizePullPos; }
    const T *Items() const { return this->pItems; }
    bool OwnsStorage() const { return this->pStorage != nullptr; }
    // Whether a push is copying a block with the lock released.
    bool Copying()
    {
        clSafeMutex Lock(this->mutexQueue);
        return this->bCopying;
    }

    std::atomic<int> lFullCalls{0}, lEmptyCalls{0};

protected:
    void OnFull() override { ++lFullCalls; }
    void OnEmpty() override { ++lEmptyCalls; }
};

template <typename T> std::vector<T> Seq(size_t sizeCount, int iFirst)
{
    std::vector<T> vec(sizeCount);
    for (size_t i = 0; i < sizeCount; ++i)
        vec[i] = static_cast<T>(iFirst + static_cast<int>(i));
    return vec;
}

template <typename Fn> std::string ErrorOf(Fn &&fnCall)
{
    try {
        fnCall();
    } catch (const std::exception &X) {
        return X.what();
    }
    return "no error";
}

template <typename T> class FifoTypedTest : public ::testing::Test {
};
using ItemTypes = ::testing::Types<int, unsigned char>;
TYPED_TEST_SUITE(FifoTypedTest, ItemTypes);

TYPED_TEST(FifoTypedTest, BlockPushWrapsAroundTheEnd)
{
    using T = TypeParam;
    ProbeQueue<T> Queue;
    Queue.SetSizeAligned(8, 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Queue.Items()) % 4096, 0u);
    EXPECT_FALSE(Queue.SetActive(true));
    EXPECT_TRUE(Queue.SetActive(true));

    const std::vector<T> vecFirst = Seq<T>(5, 1), vecSecond = Seq<T>(5, 11),
                         vecThird = Seq<T>(6, 21);
    EXPECT_TRUE(Queue.TryPush(vecFirst.data(), size_t{5}));
    EXPECT_FALSE(Queue.TryPush(vecSecond.data(), size_t{5}));
    EXPECT_FALSE(Queue.Push(vecSecond.data(), size_t{5}, 0u)); // no room within the time-out
    EXPECT_EQ(Queue.GetCount(), 5u);

    std::vector<T> vecOut(8);
    EXPECT_TRUE(Queue.Pull(vecOut.data(), size_t{3}));
    EXPECT_EQ(std::vector<T>(vecOut.begin(), vecOut.begin() + 3), Seq<T>(3, 1));
    EXPECT_TRUE(Queue.Push(vecThird.data(), size_t{6}, 0u)); // 3 slots at the end, 3 at the start
    EXPECT_EQ(Queue.GetCount(), 8u);
    EXPECT_EQ(Queue.PushPos(), 3u);
    EXPECT_EQ(Queue.PullPos(), 3u);

    EXPECT_TRUE(Queue.TryPull(vecOut.data(), size_t{8})); // the pull wraps too
    const std::vector<T> vecWant = {vecFirst[3], vecFirst[4], vecThird[0], vecThird[1],
                                    vecThird[2], vecThird[3], vecThird[4], vecThird[5]};
    EXPECT_EQ(vecOut, vecWant);
    EXPECT_EQ(Queue.GetCount(), 0u);
    EXPECT_EQ(Queue.PullPos(), 3u);
}

TYPED_TEST(FifoTypedTest, SingleItemsWrapAndKeepOrder)
{
    using T = TypeParam;
    clQueue<T> Queue;
    Queue.SetSize(3);
    for (int i = 0; i < 10; ++i) {
        const T Item = static_cast<T>(i);
        EXPECT_TRUE(Queue.TryPush(&Item));
        if (i % 2 == 1) {
            T Out;
            EXPECT_TRUE(Queue.TryPull(&Out));
            EXPECT_TRUE(Queue.TryPull(&Out));
            EXPECT_EQ(Out, static_cast<T>(i));
        }
    }
    EXPECT_EQ(Queue.GetCount(), 0u);
    T Out;
    EXPECT_FALSE(Queue.TryPull(&Out));
}

TEST(FifoTest, NewSyncQueueIsInactive)
{
    ProbeQueue<int> Queue;
    const int aiItems[2] = {1, 2};
    EXPECT_FALSE(Queue.IsActive());
    EXPECT_FALSE(Queue.Push(aiItems, size_t{2}));
    EXPECT_FALSE(Queue.Push(aiItems));
    EXPECT_FALSE(Queue.TryPush(aiItems, size_t{2}));
    EXPECT_EQ(ErrorOf([&] { Queue.PushStatus(aiItems); }), "clQueue<>::TryPush(): sizeQueue == 0");
    Queue.SetSize(4);
    int iOut;
    EXPECT_EQ(Queue.PullStatus(&iOut), 3);
}

TEST(FifoTest, SizeChecksThrowEvenOnAnEmptyQueue)
{
    ProbeQueue<int> Queue;
    std::vector<int> vec(9);
    int iOut = 0;
    EXPECT_EQ(ErrorOf([&] { Queue.clQueue<int>::TryPull(&iOut); }),
              "clQueue<>::TryPull(): sizeQueue == 0");
    EXPECT_EQ(ErrorOf([&] { Queue.clQueue<int>::TryPush(&iOut); }),
              "clQueue<>::TryPush(): sizeQueue == 0");
    Queue.SetSize(8);
    Queue.SetActive(true);
    EXPECT_EQ(ErrorOf([&] { Queue.clQueue<int>::TryPush(vec.data(), size_t{9}); }),
              "clQueue<>::TryPush(): sizeCount > sizeQueue");
    EXPECT_EQ(ErrorOf([&] { Queue.Push(vec.data(), size_t{9}, 10u); }),
              "clQueue<>::TryPush(): sizeCount > sizeQueue");
    EXPECT_EQ(ErrorOf([&] { Queue.PushStatus(vec.data(), size_t{9}); }),
              "clQueue<>::TryPush(): sizeCount > sizeQueue");
    EXPECT_EQ(ErrorOf([&] { Queue.clQueue<int>::TryPull(vec.data(), size_t{9}); }),
              "clQueue<>::TryPull(): sizeCount > sizeQueue");
    EXPECT_EQ(ErrorOf([&] { Queue.PullStatus(vec.data(), size_t{9}); }),
              "clQueue<>::TryPull(): sizeCount > sizeQueue");
    EXPECT_EQ(ErrorOf([&] { Queue.Pull(vec.data(), size_t{9}, 10u); }),
              "clQueue<>::TryPull(): sizeCount > sizeQueue");
    EXPECT_EQ(Queue.GetCount(), 0u);
    // An inactive queue refuses a push before any check.
    Queue.SetActive(false);
    EXPECT_FALSE(Queue.Push(vec.data(), size_t{9}, 10u));
}

TEST(FifoTest, ZeroItemBlocksSucceedAndChangeNothing)
{
    ProbeQueue<int> Queue;
    int iDummy = 0;
    EXPECT_TRUE(Queue.clQueue<int>::TryPush(&iDummy, size_t{0})); // also without storage
    EXPECT_TRUE(Queue.clQueue<int>::TryPull(&iDummy, size_t{0}));
    Queue.SetSize(4);
    Queue.SetActive(true);
    const int aiItems[2] = {5, 6};
    Queue.Push(aiItems, size_t{2});
    EXPECT_TRUE(Queue.TryPush(&iDummy, size_t{0}));
    EXPECT_TRUE(Queue.TryPull(&iDummy, size_t{0}));
    EXPECT_TRUE(Queue.Push(&iDummy, size_t{0}));
    EXPECT_TRUE(Queue.Pull(&iDummy, size_t{0}));
    EXPECT_EQ(Queue.PullStatus(&iDummy, size_t{0}), 0);
    EXPECT_EQ(Queue.PushStatus(&iDummy, size_t{0}), 0);
    EXPECT_EQ(Queue.PullPartial(&iDummy, size_t{0}), 0u);
    EXPECT_EQ(Queue.GetCount(), 2u);
    EXPECT_EQ(Queue.PushPos(), 2u);
    EXPECT_EQ(Queue.PullPos(), 0u);
    EXPECT_EQ(iDummy, 0);
}

TEST(FifoTest, FillMakesTheOwnStorageFullOfTheValue)
{
    ProbeQueue<unsigned char> Queue;
    Queue.SetSize(6);
    const unsigned char aucItems[4] = {1, 2, 3, 4};
    unsigned char aucOut[2];
    Queue.PushStatus(aucItems, size_t{4});
    Queue.PullStatus(aucOut, size_t{2});
    Queue.Fill(0xAA);
    EXPECT_EQ(Queue.GetCount(), 6u);
    EXPECT_EQ(Queue.PushPos(), 0u);
    EXPECT_EQ(Queue.PullPos(), 0u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(Queue.Items()[i], 0xAA);

    unsigned char aucBuffer[6] = {9, 9, 9, 9, 9, 9};
    Queue.SetBuffer(aucBuffer, 6);
    EXPECT_FALSE(Queue.OwnsStorage());
    Queue.Fill(0x55); // a caller's buffer is not filled
    EXPECT_EQ(Queue.GetCount(), 0u);
    for (unsigned char uc : aucBuffer)
        EXPECT_EQ(uc, 9);
    Queue.Free(); // and not freed
    EXPECT_EQ(Queue.GetSize(), 6u);
    EXPECT_EQ(Queue.Items(), aucBuffer);
}

TEST(FifoTest, ResizingToTheSameCapacityKeepsTheStorageButEmptiesTheQueue)
{
    ProbeQueue<int> Queue;
    Queue.SetSizeAligned(5, 4096);
    Queue.Fill(77);
    const int *pBefore = Queue.Items();
    Queue.SetSizeAligned(5, 4096);
    EXPECT_EQ(Queue.Items(), pBefore);
    EXPECT_EQ(Queue.GetCount(), 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Queue.Items()[i], 77);

    Queue.SetSizeForBlocks(3, 7);
    EXPECT_EQ(Queue.GetSize(), 14u);
    Queue.SetSizeAligned(0, 64);
    EXPECT_EQ(Queue.GetSize(), 0u);
    EXPECT_FALSE(Queue.OwnsStorage());
}

TEST(FifoTest, SizingOnACallersBufferTakesOwnStorage)
{
    ProbeQueue<int> Queue;
    int aiBuffer[4] = {};
    Queue.SetBuffer(aiBuffer, 4);
    Queue.SetSize(4); // the caller may free its buffer after this
    EXPECT_TRUE(Queue.OwnsStorage());
    EXPECT_NE(Queue.Items(), aiBuffer);
    const int aiItems[4] = {1, 2, 3, 4};
    EXPECT_EQ(Queue.PushStatus(aiItems, size_t{4}), 0);
    for (int i : aiBuffer)
        EXPECT_EQ(i, 0);
}

TEST(FifoTest, OversizedStorageIsRefusedAndLeavesNoStorage)
{
    ProbeQueue<int> Queue;
    Queue.SetSize(16);
    EXPECT_THROW(Queue.SetSizeAligned(size_t{1} << 29, 64), std::runtime_error); // 2^31 bytes
    EXPECT_EQ(Queue.GetSize(), 0u);
    EXPECT_FALSE(Queue.OwnsStorage());
    EXPECT_THROW(Queue.SetSizeAligned(~size_t{0}, 64),
                 std::runtime_error); // bytes overflow 64 bits
    EXPECT_EQ(Queue.GetSize(), 0u);
}

TEST(FifoTest, LargePageSwitchKeepsTheCapacityAndEmptiesTheQueue)
{
    ProbeQueue<int> Queue;
    Queue.SetSize(1024);
    Queue.LockMemory();
    Queue.Fill(3);
    for (bool bLarge : {true, false}) {
        Queue.SetLargePages(bLarge);
        EXPECT_EQ(Queue.GetSize(), 1024u);
        EXPECT_EQ(Queue.GetCount(), 0u);
        const std::vector<int> vecIn = Seq<int>(1024, 0);
        std::vector<int> vecOut(1024);
        EXPECT_EQ(Queue.PushStatus(vecIn.data(), size_t{1024}), 0);
        EXPECT_EQ(Queue.PullStatus(vecOut.data(), size_t{1024}), 0);
        EXPECT_EQ(vecOut, vecIn);
    }
}

// The status forms on a queue of capacity 4.
struct StatusCase {
    bool bActive;
    size_t sizeFilled; // items in the queue before the call
    bool bPull;
    size_t sizeCount;
    int iStatus;
    size_t sizeAfter; // items in the queue after the call
};

class FifoStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FifoStatusTest, ReportsWhyNothingMoved)
{
    const StatusCase &Case = GetParam();
    ProbeQueue<int> Queue;
    Queue.SetSize(4);
    const std::vector<int> vecIn = Seq<int>(4, 1);
    std::vector<int> vecOut(4, 0);
    ASSERT_EQ(Queue.PushStatus(vecIn.data(), Case.sizeFilled), 0);
    Queue.SetActive(Case.bActive);
    const int iStatus = Case.bPull ? Queue.PullStatus(vecOut.data(), Case.sizeCount)
                                   : Queue.PushStatus(vecIn.data(), Case.sizeCount);
    EXPECT_EQ(iStatus, Case.iStatus);
    EXPECT_EQ(Queue.GetCount(), Case.sizeAfter);
    if (Case.bPull && iStatus == 0) {
        EXPECT_EQ(std::vector<int>(vecOut.begin(), vecOut.begin() + Case.sizeCount),
                  Seq<int>(Case.sizeCount, 1));
    }
    EXPECT_EQ((Case.bPull ? Queue.lEmptyCalls : Queue.lFullCalls).load(), iStatus != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FifoStatusTest,
    ::testing::Values(StatusCase{true, 3, true, 2, 0, 1}, StatusCase{false, 3, true, 3, 0, 0},
                      StatusCase{true, 1, true, 2, 1, 1}, StatusCase{false, 1, true, 2, 3, 1},
                      StatusCase{true, 1, false, 3, 0, 4}, StatusCase{false, 1, false, 3, 0, 4},
                      StatusCase{true, 2, false, 3, 2, 2}, StatusCase{false, 4, false, 1, 3, 4}));

TEST(FifoTest, InactiveQueueDrainsWhatIsLeft)
{
    ProbeQueue<int> Queue;
    Queue.SetSize(8);
    const std::vector<int> vecIn = Seq<int>(5, 1);
    std::vector<int> vecOut(8, 0);
    ASSERT_EQ(Queue.PushStatus(vecIn.data(), size_t{5}), 0);
    EXPECT_FALSE(Queue.Pull(vecOut.data(), size_t{6}));
    EXPECT_EQ(Queue.GetCount(), 5u);
    EXPECT_TRUE(Queue.Pull(vecOut.data(), size_t{5}));
    EXPECT_EQ(std::vector<int>(vecOut.begin(), vecOut.begin() + 5), vecIn);

    ASSERT_EQ(Queue.PushStatus(vecIn.data(), size_t{5}), 0);
    EXPECT_EQ(Queue.PullPartial(vecOut.data(), size_t{6}), 5u);
    EXPECT_EQ(Queue.PullPartial(vecOut.data(), size_t{6}), 0u);
    EXPECT_EQ(Queue.PullPartial(vecOut.data(), size_t{100}), 0u); // shrinks before the size check
    int iOut;
    EXPECT_FALSE(Queue.Pull(&iOut));
}

// Block sizes (int items) on both sides of the bound above which a push
// copies with the lock released.
constexpr size_t kLargeBlock = clSyncQueue<int>::sizeLockedCopyBytes / sizeof(int) + 37;
constexpr size_t kBlockSizes[] = {2, kLargeBlock};

TEST(FifoTest, TimedPushWithoutAnyPullFails)
{
    for (size_t sizeBlock : kBlockSizes) {
        SCOPED_TRACE(sizeBlock);
        ProbeQueue<int> Queue;
        Queue.SetSize(sizeBlock);
        Queue.SetActive(true);
        Queue.Fill(0);
        const std::vector<int> vecItems = Seq<int>(sizeBlock, 1);
        EXPECT_FALSE(Queue.Push(vecItems.data(), size_t{1}, 30u));
        EXPECT_FALSE(Queue.Push(vecItems.data(), sizeBlock, 30u));
        EXPECT_FALSE(Queue.Push(vecItems.data(), 30u));
        EXPECT_EQ(Queue.lFullCalls, 3);
        EXPECT_EQ(Queue.GetCount(), sizeBlock);
        std::vector<int> vecOut(sizeBlock, -1);
        EXPECT_TRUE(Queue.Pull(vecOut.data(), sizeBlock, 0u));
        // Nothing of the failed pushes was stored.
        EXPECT_EQ(vecOut, std::vector<int>(sizeBlock, 0));
    }
}

TEST(FifoTest, TimedPushWaitsOnWhilePullsComeWithinTheTimeOut)
{
    // The time-out bounds the time without any pull: pulls too small to make
    // room for the block keep the push waiting past one time-out, and the
    // pull that makes room lets it store.
    ProbeQueue<int> Queue;
    Queue.SetSize(5);
    Queue.SetActive(true);
    Queue.Fill(0);
    std::thread Puller([&] {
        int iOut = 0;
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            EXPECT_EQ(Queue.PullStatus(&iOut, size_t{1}), 0);
        }
    });
    const std::vector<int> vecItems = Seq<int>(5, 1);
    EXPECT_TRUE(Queue.Push(vecItems.data(), size_t{5}, 1000u));
    Puller.join();
    std::vector<int> vecOut(5);
    EXPECT_TRUE(Queue.TryPull(vecOut.data(), size_t{5}));
    EXPECT_EQ(vecOut, vecItems);
}

TEST(FifoTest, PushBehindPacedPullsStoresInOrderAndTimesOutOnceTheyStop)
{
    // Pulls of 64 items about once a millisecond set a pace at which the
    // room for a 2048-item block takes some 30 ms, long enough for the
    // pusher to set itself a wake-up for when the room is due. Every block
    // arrives whole and in order; once the pulls stop, a timed push fails,
    // and not before its time-out.
    constexpr size_t sizeBlock = 2048, sizeBlocks = 20, sizePull = 64;
    ProbeQueue<int> Queue;
    Queue.SetSize(2 * sizeBlock);
    Queue.SetActive(true);
    std::thread Producer([&] {
        for (size_t k = 0; k < sizeBlocks; ++k) {
            const std::vector<int> vecBlock = Seq<int>(sizeBlock, static_cast<int>(k * sizeBlock));
            EXPECT_TRUE(Queue.Push(vecBlock.data(), sizeBlock, 10000u));
        }
    });
    std::vector<int> vecPeriod(sizePull);
    int iNext = 0;
    size_t sizeWrong = 0;
    const auto tpGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (iNext < static_cast<int>(sizeBlocks * sizeBlock) &&
           std::chrono::steady_clock::now() < tpGiveUp) {
        if (Queue.PullStatus(vecPeriod.data(), sizePull) == 0) {
            for (int iItem : vecPeriod)
                if (iItem != iNext++) ++sizeWrong;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Producer.join();
    EXPECT_EQ(iNext, static_cast<int>(sizeBlocks * sizeBlock));
    EXPECT_EQ(sizeWrong, 0u);

    // The pace is still known; no pull comes any more.
    const std::vector<int> vecBlock = Seq<int>(sizeBlock, 0);
    EXPECT_TRUE(Queue.TryPush(vecBlock.data(), sizeBlock));
    EXPECT_TRUE(Queue.TryPush(vecBlock.data(), sizeBlock));
    const auto tpStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(Queue.Push(vecBlock.data(), sizeBlock, 300u));
    EXPECT_GE(std::chrono::steady_clock::now() - tpStart, std::chrono::milliseconds(300));
    EXPECT_EQ(Queue.GetCount(), 2 * sizeBlock);
}

// A second thread blocks in the given wait; the main thread waits until it
// sleeps, then wakes it with fnRelease and returns the blocked call's result.
template <typename Blocked, typename Release>
bool BlockThenRelease(ProbeQueue<int> &Queue, bool bOnFull, Blocked &&fnBlocked,
                      Release &&fnRelease)
{
    std::atomic<bool> bResult{false};
    std::thread Waiter([&] { bResult = fnBlocked(); });
    while ((bOnFull ? Queue.lFullCalls : Queue.lEmptyCalls).load() == 0)
        std::this_thread::yield();
    fnRelease(); // takes the lock, so the waiter is asleep by now
    Waiter.join();
    return bResult;
}

TEST(FifoTest, DeactivationReleasesAWaitingPushAndPull)
{
    for (size_t sizeBlock : kBlockSizes) {
        SCOPED_TRACE(sizeBlock);
        ProbeQueue<int> Queue;
        Queue.SetSize(sizeBlock);
        Queue.SetActive(true);
        Queue.Fill(0);
        const std::vector<int> vecItems = Seq<int>(sizeBlock, 1);
        EXPECT_FALSE(BlockThenRelease(
            Queue, true, [&] { return Queue.Push(vecItems.data(), sizeBlock); },
            [&] { Queue.SetActive(false); }));
        EXPECT_EQ(Queue.GetCount(), sizeBlock);

        std::vector<int> vecOut(sizeBlock);
        Queue.Reset();
        Queue.SetActive(true);
        EXPECT_FALSE(BlockThenRelease(
            Queue, false, [&] { return Queue.Pull(vecOut.data(), sizeBlock); },
            [&] { Queue.SetActive(false); }));
    }
}

struct WakeCase {
    const char *cpName;
    bool bPusherWaits; // else a puller waits
    int lRelease;      // 0 TryPull, 1 Reset, 2 PullStatus, 3 Fill, 4 TryPush, 5 PushStatus
};

class FifoWakeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(FifoWakeTest, EveryChangeThatMakesRoomOrItemsWakesTheWaiter)
{
    const WakeCase &Case = GetParam();
    for (size_t sizeBlock : kBlockSizes) {
        SCOPED_TRACE(sizeBlock);
        ProbeQueue<int> Queue;
        Queue.SetSize(2 * sizeBlock);
        Queue.SetActive(true);
        if (Case.bPusherWaits) Queue.Fill(0);
        const std::vector<int> vecItems = Seq<int>(2 * sizeBlock, 1);
        std::vector<int> vecOut(2 * sizeBlock);
        // A missed wake-up shows as a time-out: the waiter would give up
        // after 10 s. The waiter asks for more than half the ring.
        const size_t sizeWaiter = sizeBlock + 1;
        const bool bDone = BlockThenRelease(
            Queue, Case.bPusherWaits,
            [&] {
                return Case.bPusherWaits ? Queue.Push(vecItems.data(), sizeWaiter, 10000u)
                                         : Queue.Pull(vecOut.data(), sizeWaiter, 10000u);
            },
            [&] {
                switch (Case.lRelease) {
                case 0:
                    Queue.TryPull(vecOut.data(), sizeWaiter);
                    break;
                case 1:
                    Queue.Reset();
                    break;
                case 2:
                    Queue.PullStatus(vecOut.data(), sizeWaiter);
                    break;
                case 3:
                    Queue.Fill(9);
                    break;
                case 4:
                    Queue.TryPush(vecItems.data(), sizeWaiter);
                    break;
                default:
                    Queue.PushStatus(vecItems.data(), sizeWaiter);
                    break;
                }
            });
        EXPECT_TRUE(bDone) << Case.cpName;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Releases, FifoWakeTest,
    ::testing::Values(WakeCase{"TryPull", true, 0}, WakeCase{"Reset", true, 1},
                      WakeCase{"PullStatus", true, 2}, WakeCase{"Fill", false, 3},
                      WakeCase{"TryPush", false, 4}, WakeCase{"PushStatus", false, 5}),
    [](const ::testing::TestParamInfo<WakeCase> &Info) { return Info.param.cpName; });

// One producer and one consumer move sequence-numbered items in blocks of
// varying sizes through a small ring, so that blocks wrap often. Blocks stay
// within half the ring: a push and a pull that each wait for more than the
// other can leave would wait for each other.
template <typename T, typename Push, typename Pull>
void StressInOrder(size_t sizeRing, Push &&fnPush, Pull &&fnPull, size_t sizeItems = 200000)
{
    std::thread Producer([&] {
        std::vector<T> vecBlock(sizeRing);
        size_t sizeSent = 0;
        for (size_t k = 0; sizeSent < sizeItems; ++k) {
            const size_t sizeBlock = std::min(1 + (k * 7) % (sizeRing / 2), sizeItems - sizeSent);
            for (size_t i = 0; i < sizeBlock; ++i)
                vecBlock[i] = static_cast<T>(sizeSent + i);
            fnPush(vecBlock.data(), sizeBlock);
            sizeSent += sizeBlock;
        }
    });
    std::vector<T> vecBlock(sizeRing);
    size_t sizeReceived = 0, sizeWrong = 0;
    for (size_t k = 0; sizeReceived < sizeItems; ++k) {
        const size_t sizeBlock = std::min(1 + (k * 5) % (sizeRing / 2), sizeItems - sizeReceived);
        fnPull(vecBlock.data(), sizeBlock);
        for (size_t i = 0; i < sizeBlock; ++i)
            sizeWrong += vecBlock[i] != static_cast<T>(sizeReceived + i);
        sizeReceived += sizeBlock;
    }
    Producer.join();
    EXPECT_EQ(sizeWrong, 0u);
}

TYPED_TEST(FifoTypedTest, BlockingPushAndPullKeepOrder)
{
    using T = TypeParam;
    clSyncQueue<T> Queue;
    Queue.SetSizeAligned(61, 4096);
    Queue.SetActive(true);
    StressInOrder<T>(
        61, [&](const T *p, size_t n) { ASSERT_TRUE(Queue.Push(p, n, 10000u)); },
        [&](T *p, size_t n) { ASSERT_TRUE(Queue.Pull(p, n, 10000u)); });
    EXPECT_EQ(Queue.GetCount(), 0u);
}

TYPED_TEST(FifoTypedTest, TimedPushAndStatusPullKeepOrder)
{
    // The output's own pattern: the device side polls without waiting.
    using T = TypeParam;
    clSyncQueue<T> Queue;
    Queue.SetSize(64);
    Queue.SetActive(true);
    StressInOrder<T>(
        64, [&](const T *p, size_t n) { ASSERT_TRUE(Queue.Push(p, n, 10000u)); },
        [&](T *p, size_t n) {
            while (Queue.PullStatus(p, n) != 0)
                std::this_thread::yield();
        });
}

// Rings whose blocks run from one item to well past the bound above which a
// push copies with the lock released, so that pulls run during those copies.
template <typename T> constexpr size_t LargeRing()
{
    return 5 * clSyncQueue<T>::sizeLockedCopyBytes / sizeof(T) + 3;
}

TYPED_TEST(FifoTypedTest, LargeBlocksCopiedUnlockedKeepOrder)
{
    using T = TypeParam;
    const size_t sizeRing = LargeRing<T>();
    clSyncQueue<T> Queue;
    Queue.SetSizeAligned(sizeRing, 4096);
    Queue.SetActive(true);
    StressInOrder<T>(
        sizeRing, [&](const T *p, size_t n) { ASSERT_TRUE(Queue.Push(p, n, 10000u)); },
        [&](T *p, size_t n) { ASSERT_TRUE(Queue.Pull(p, n, 10000u)); }, 100 * sizeRing);
    EXPECT_EQ(Queue.GetCount(), 0u);
}

TYPED_TEST(FifoTypedTest, LargeBlocksUnderStatusPullsKeepOrder)
{
    // The device side's pattern with engine-sized pushes: status pulls and
    // the producer's locked try and status pushes.
    using T = TypeParam;
    const size_t sizeRing = LargeRing<T>();
    clSyncQueue<T> Queue;
    Queue.SetSize(sizeRing);
    Queue.SetActive(true);
    size_t sizeTurn = 0;
    StressInOrder<T>(
        sizeRing,
        [&](const T *p, size_t n) {
            for (;;) {
                const bool bStored =
                    ++sizeTurn % 2 == 0 ? Queue.TryPush(p, n) : Queue.PushStatus(p, n) == 0;
                if (bStored) return;
                std::this_thread::yield();
            }
        },
        [&](T *p, size_t n) {
            while (Queue.PullStatus(p, n) != 0)
                std::this_thread::yield();
        },
        100 * sizeRing);
}

TEST(FifoTest, ResetAndFillDuringLargePushesLeaveWholeBlocksInOrder)
{
    // The producer pushes blocks of sequence numbers (block k holds k * B to
    // k * B + B - 1) while a third thread, each time it finds a push copying
    // with the lock released, refills or empties the queue, and the consumer
    // takes periods with status pulls. Whatever the interleaving, a pull sees
    // the fill value or whole pushed blocks in push order: a number follows
    // the one before, or starts a later block (after a fill item or a
    // dropped rest, only that).
    // After each refill or emptying the third thread waits until the consumer
    // has taken a number of a block pushed after it, so numbers reach the
    // consumer however the threads are scheduled. The producer goes on past
    // its first blocks until the third thread has found a copy for each kind
    // of change, within a generous bound.
    constexpr size_t sizeBlock = 32768 + 5;
    constexpr size_t sizeRing = 4 * sizeBlock;
    constexpr size_t sizePeriod = 251;
    constexpr int iFillValue = -7;
    constexpr size_t sizeMinBlocks = 200;
    constexpr size_t sizeMaxBlocks = 60000; // numbers stay within int
    constexpr unsigned uHitsWanted = 2;     // a refill and an emptying
    ProbeQueue<int> Queue;
    Queue.SetSize(sizeRing);
    Queue.Fill(iFillValue);
    Queue.SetActive(true);
    std::atomic<bool> bProducing{true};
    std::atomic<size_t> sizePushing{0}; // the block the producer pushes
    std::atomic<long long> llTaken{-1}; // the last number the consumer took
    std::atomic<unsigned> uHits{0};     // refills and emptyings during a copy
    std::thread Producer([&] {
        const auto tpGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<int> vecBlock(sizeBlock);
        for (size_t k = 0; k < sizeMaxBlocks; ++k) {
            if (k >= sizeMinBlocks &&
                (uHits >= uHitsWanted || std::chrono::steady_clock::now() > tpGiveUp))
                break;
            std::iota(vecBlock.begin(), vecBlock.end(), static_cast<int>(k * sizeBlock));
            sizePushing = k;
            EXPECT_TRUE(Queue.Push(vecBlock.data(), sizeBlock, 10000u));
        }
        bProducing = false;
    });
    std::thread Disturber([&] {
        while (bProducing) {
            while (bProducing && !Queue.Copying())
                std::this_thread::yield();
            if (!bProducing) break;
            if (uHits % 2 == 0)
                Queue.Fill(iFillValue);
            else
                Queue.Reset();
            ++uHits;
            // Blocks after the one being pushed now start after the change.
            const long long llNext = static_cast<long long>(sizePushing + 1) * sizeBlock;
            while (bProducing && llTaken < llNext)
                std::this_thread::yield();
        }
    });
    std::vector<int> vecPeriod(sizePeriod);
    long long llLast = -1; // the last number taken; -1 before any
    bool bAfterFill = true;
    size_t sizeWrong = 0, sizeNumbers = 0;
    while (bProducing || Queue.GetCount() >= sizePeriod) {
        if (Queue.PullStatus(vecPeriod.data(), sizePeriod) != 0) {
            std::this_thread::yield();
            continue;
        }
        for (int iItem : vecPeriod) {
            if (iItem == iFillValue) {
                bAfterFill = true;
                continue;
            }
            ++sizeNumbers;
            const bool bFollows = !bAfterFill && iItem == llLast + 1;
            const bool bStartsLater = iItem > llLast && iItem % static_cast<int>(sizeBlock) == 0;
            if (!bFollows && !bStartsLater) ++sizeWrong;
            llLast = iItem;
            bAfterFill = false;
        }
        llTaken = llLast;
    }
    Producer.join();
    Disturber.join();
    EXPECT_EQ(sizeWrong, 0u);
    EXPECT_GT(sizeNumbers, 0u);
    EXPECT_GE(uHits.load(), uHitsWanted);
    EXPECT_LE(Queue.GetCount(), Queue.GetSize());
}

TYPED_TEST(FifoTypedTest, LockFreeRingKeepsOrder)
{
    using T = TypeParam;
    clQueue<T> Queue;
    Queue.SetSize(53);
    StressInOrder<T>(
        53,
        [&](const T *p, size_t n) {
            while (!Queue.TryPush(p, n))
                std::this_thread::yield();
        },
        [&](T *p, size_t n) {
            while (!Queue.TryPull(p, n))
                std::this_thread::yield();
        });
}

} // namespace
