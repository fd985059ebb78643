/*
 * Puts the memory blocks through sizing, zeroing, copying, locking and shared ownership. Most
 * tests write a seeded byte pattern with Fill, change the block, and let Holds check what
 * survived. Refused sizes are recognised by the text or type of the exception, and what the block
 * holds afterwards is checked as well. Shared blocks follow one protocol: the holder whose Release
 * returns true calls Free and then deletes the object. Checks that end a process run as death
 * tests, in a child process.
 */
#include "foundation/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A null pointer passes for any alignment, since 0 % n is 0, so this check alone does not prove
// that memory was allocated. The alignment must not be zero.
bool IsAligned(const void *p, size_t uAlign)
{
    return reinterpret_cast<uintptr_t>(p) % uAlign == 0;
}

// Byte i becomes uSeed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. Because 7 is odd, the
// pattern repeats only after 256 bytes, and shifted contents show up as a mismatch.
void Fill(void *p, int32_t lSize, unsigned char uSeed)
{
    auto *pBytes = static_cast<unsigned char *>(p);
    for (int32_t i = 0; i < lSize; i++)
        pBytes[i] = static_cast<unsigned char>(uSeed + i * 7);
}

// Recomputes the formula of Fill, so size and seed must match the earlier call. A smaller size
// checks just the front part, which is how the shrinking tests use it.
bool Holds(const void *p, int32_t lSize, unsigned char uSeed)
{
    const auto *pBytes = static_cast<const unsigned char *>(p);
    for (int32_t i = 0; i < lSize; i++)
        if (pBytes[i] != static_cast<unsigned char>(uSeed + i * 7)) return false;
    return true;
}

// Catches std::runtime_error and what derives from it; another exception type passes through and
// fails the test in the framework. The fallback text equals none of the expected messages, so a
// missing throw fails the comparison.
std::string ThrownText(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(Alloc, SetSizeKeepsTheBufferOnlyForAnUnchangedSize)
{
    clAlloc a;
    void *p = a.SetSize(100);
    Fill(p, 100, 3);
    a.Lock();
    // Asking for the size the block already has must be a no-op: same address, still locked, same
    // bytes. The new size below drops the lock.
    EXPECT_EQ(p, a.SetSize(100));
    EXPECT_TRUE(a.IsLocked());
    EXPECT_TRUE(Holds(a.GetPtr(), 100, 3));
    a.SetSize(200);
    EXPECT_FALSE(a.IsLocked());
    EXPECT_EQ(200, a.GetSize());
}

TEST(Alloc, SetSizeZeroAlwaysGivesZeroesForANewSize)
{
    clAlloc a;
    clAlignedAlloc b;
    for (int round = 0; round < 4; round++) {
        // Free and allocate again: the heap may hand back the address just freed.
        Fill(a.SetSize(64 + round), 64 + round, 9);
        Fill(b.SetSize(64 + round, 64), 64 + round, 9);
        // Here the size goes from 64 + round to 128 + round, so the shortcut for an unchanged size
        // cannot apply. The pattern written just before makes recycled memory visibly non-zero.
        const auto *pa = static_cast<unsigned char *>(a.SetSizeZero(128 + round));
        const auto *pb = static_cast<unsigned char *>(b.SetSizeZero(128 + round, 64));
        for (int i = 0; i < 128 + round; i++) {
            // ASSERT stops at the first wrong byte instead of reporting up to 131 of them.
            ASSERT_EQ(0, pa[i]);
            ASSERT_EQ(0, pb[i]);
        }
    }
}

TEST(Alloc, ResizeKeepsContentsAndLeavesAPlainBufferUnlocked)
{
    clAlloc a;
    Fill(a.SetSize(50), 50, 1);
    a.Lock();
    a.Resize(50);
    EXPECT_FALSE(a.IsLocked()) << "Resize unlocks even at an unchanged size";
    // Growing promises only the old 50 bytes; what the added 4950 hold is not checked. Shrinking
    // to 10 then keeps the first 10.
    a.Resize(5000);
    EXPECT_TRUE(Holds(a.GetPtr(), 50, 1));
    a.Resize(10);
    EXPECT_TRUE(Holds(a.GetPtr(), 10, 1));
    EXPECT_EQ(nullptr, a.Resize(0));
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(nullptr, a.GetPtr());
}

TEST(Alloc, NegativeAndOversizedSizesAreRefused)
{
    clAlloc a;
    a.SetSize(16);
    EXPECT_EQ("clAlloc::SetSize(): lAllocSize < 0", ThrownText([&] { a.SetSize(-1); }));
    // The refused negative size still costs the block its 16 bytes: it ends empty with a null
    // pointer.
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(nullptr, a.GetPtr());
    EXPECT_EQ("clAlloc::Resize(): lAllocSize < 0", ThrownText([&] { a.Resize(-5); }));

    clAlignedAlloc b;
    EXPECT_EQ("clAlignedAlloc::SetSize(): lAllocSize < 0", ThrownText([&] { b.SetSize(-1, 64); }));
    EXPECT_EQ("clAlignedAlloc::Resize(): lAllocSize < 0", ThrownText([&] { b.Resize(-1, 64); }));

    // Unsigned sizes of 2^31 and more never wrap to a smaller buffer.
    const size_t big[] = {size_t(1) << 31, (size_t(1) << 32) + 16, SIZE_MAX};
    // Cut to 32 bits, these sizes would become the lowest negative value, 16 and -1. The middle
    // one is the treacherous case, because 16 would look like a valid request.
    for (size_t n : big) {
        clAlloc c;
        c.SetSize(8);
        EXPECT_THROW(c.SetSize(n), std::runtime_error);
        EXPECT_THROW(c.Resize(n), std::runtime_error);
        // Either outcome of the refusal is accepted here: the old 8 bytes kept, or an empty block.
        EXPECT_LE(c.GetSize(), 8);
        clDSPAlloc d;
        EXPECT_THROW(d.SetSize(n, 64), std::runtime_error);
        EXPECT_EQ(0, d.GetSize());
    }
}

TEST(Alloc, CopyCloneAndSelfCopy)
{
    clAlloc a;
    Fill(a.SetSize(33), 33, 5);
    clAlloc b = a.Clone();
    EXPECT_NE(a.GetPtr(), b.GetPtr());
    EXPECT_TRUE(Holds(b.GetPtr(), 33, 5));
    // An implementation that released the destination before reading the source would lose the 33
    // bytes here.
    a.Copy(a);
    EXPECT_EQ(33, a.GetSize());
    EXPECT_TRUE(Holds(a.GetPtr(), 33, 5)) << "copy onto itself keeps the data";
    clAlloc &ra = a;
    // The reference names the same object, so this runs the assignment operator with source and
    // destination identical.
    a = ra;
    EXPECT_TRUE(Holds(a.GetPtr(), 33, 5));
    clAlloc empty;
    // Copying from an empty block must release what the destination held, not leave its 33 bytes
    // in place.
    b.Copy(empty);
    EXPECT_EQ(0, b.GetSize());
    EXPECT_EQ(nullptr, b.GetPtr());
    clAlloc c;
    a.CopyTo(c);
    EXPECT_TRUE(Holds(c.GetPtr(), 33, 5));

    clAlignedAlloc x;
    Fill(x.SetSize(70, 64), 70, 8);
    x.Copy(x);
    EXPECT_TRUE(Holds(x.GetPtr(), 70, 8));
    clAlignedAlloc y = x.Clone();
    // The clone has to carry over the alignment as well as the bytes; no alignment is passed to
    // Clone.
    EXPECT_TRUE(IsAligned(y.GetPtr(), 64));
    EXPECT_TRUE(Holds(y.GetPtr(), 70, 8));
}

TEST(Alloc, TypedCountsInElements)
{
    clAllocT<char16_t> w;
    w.SetSize(10);
    // Ten bytes hold five two-byte elements. SetCount(7) below works the other way and gives 14
    // bytes.
    EXPECT_EQ(5u, w.GetCount());
    char16_t *p = w.SetCount(7);
    EXPECT_EQ(p, w.GetPtrT());
    EXPECT_EQ(14, w.GetSize());
    // Index 6 is the last of the seven elements, so growing to nine must copy the old buffer to
    // its very end.
    p[6] = u'z';
    w.ResizeCount(9);
    EXPECT_EQ(u'z', w.GetPtrT()[6]);
}

TEST(Alloc, TypedCountsWhoseByteSizeWrapsAreRefused)
{
    // SIZE_MAX / 2 + 2 elements of two bytes would wrap to a 2-byte buffer.
    const size_t uWrapping = SIZE_MAX / 2 + 2;
    clAllocT<char16_t> w;
    w.SetCount(4);
    // The count has to be checked before it is multiplied, since afterwards the product is
    // indistinguishable from a small valid size.
    EXPECT_THROW(w.SetCount(uWrapping), std::runtime_error);
    EXPECT_THROW(w.ResizeCount(uWrapping), std::runtime_error);
    EXPECT_EQ(8, w.GetSize()); // a refused count leaves the buffer as it was
}

struct AlignCase {
    size_t uAlign;
    int32_t lSize;
};

class AlignedAllocTable : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignedAllocTable, EveryPathHonoursTheRequestedAlignment)
{
    const AlignCase c = GetParam();
    clAlignedAlloc a;
    EXPECT_TRUE(IsAligned(a.Resize(c.lSize, c.uAlign), c.uAlign)) << "Resize from empty";
    Fill(a.GetPtr(), c.lSize, 2);
    // Tripling the size, for example 64 to 192 bytes, forces a real change. Only the first c.lSize
    // bytes were filled, so only those are compared.
    EXPECT_TRUE(IsAligned(a.Resize(c.lSize * 3, c.uAlign), c.uAlign));
    EXPECT_TRUE(Holds(a.GetPtr(), c.lSize, 2));

    clAlignedAlloc b;
    // Starts with an alignment of 8 so that the second call changes the alignment alone, with the
    // size left equal.
    Fill(b.SetSize(c.lSize, 8), c.lSize, 4);
    // An unchanged size with a stricter alignment still honours it and keeps the bytes.
    EXPECT_TRUE(IsAligned(b.SetSize(c.lSize, c.uAlign), c.uAlign));
    EXPECT_TRUE(Holds(b.GetPtr(), c.lSize, 4));

    clDSPAlloc d;
    EXPECT_TRUE(IsAligned(d.SetSizeZero(c.lSize, c.uAlign), c.uAlign));
    EXPECT_TRUE(d.IsLocked());
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlignedAllocTable,
                         ::testing::Values(AlignCase{64, 1}, AlignCase{64, 1000},
                                           AlignCase{4096, 24}, AlignCase{4096, 1 << 20},
                                           AlignCase{16, 3}));

TEST(Alloc, NonPowerOfTwoAlignmentIsRefused)
{
    clAlignedAlloc a;
    EXPECT_THROW(a.SetSize(10, 48), std::runtime_error);
}

TEST(Alloc, DSPAllocIsLockedAfterEverySizeChange)
{
    clDSPAlloc d;
    d.SetSize(256, 64);
    EXPECT_TRUE(d.IsLocked());
    // Repeats the size on purpose: the path that keeps the buffer must leave it locked too.
    d.SetSize(256, 64);
    EXPECT_TRUE(d.IsLocked());
    d.Resize(512, 64);
    EXPECT_TRUE(d.IsLocked()) << "Resize unlocks, the sample buffer locks again";
    d.SetSizeZero(1024, 64);
    EXPECT_TRUE(d.IsLocked());
    clDSPAlloc e;
    // The target has no buffer before this, so its lock can only come from the assignment.
    e = d;
    EXPECT_TRUE(e.IsLocked());
    clDSPAlloc f(d);
    EXPECT_TRUE(f.IsLocked());
    // With size zero there is no memory left to lock, so the block must report itself unlocked.
    d.SetSize(0, 64);
    EXPECT_FALSE(d.IsLocked());
}

TEST(Alloc, LargePagesKeepTheContentsWhereverTheBufferLives)
{
    clAlignedAlloc empty;
    empty.SetLargePages(true);
    EXPECT_EQ(nullptr, empty.GetPtr());

    clAlignedAlloc a;
    Fill(a.SetSize(1, 64), 1, 6);
    a.SetLargePages(true);
    // The reported size stays the requested single byte, even if a whole large page now backs it.
    EXPECT_EQ(1, a.GetSize());
    EXPECT_TRUE(Holds(a.GetPtr(), 1, 6));
    // The checks above hold with or without large pages; those below need the block to be on one.
    if (!a.IsOnLargePages())
        GTEST_SKIP() << "no large pages configured here (vm.nr_hugepages is 0): the buffer stays "
                        "on the heap, as it must";
    EXPECT_TRUE(IsAligned(a.GetPtr(), clAlignedAlloc::GetLargePageMinimum()));
    a.Resize(4096, 64);
    EXPECT_FALSE(a.IsOnLargePages());
    EXPECT_TRUE(IsAligned(a.GetPtr(), 64));
    EXPECT_TRUE(Holds(a.GetPtr(), 1, 6)) << "Resize off large pages keeps the contents";
}

TEST(Alloc, WeakAssignmentKeepsTheHolderCount)
{
    auto *pShared = new clWeakAlloc;
    Fill(pShared->SetSize(20), 20, 7);
    pShared->AddRef();
    pShared->AddRef();
    clWeakAlloc other;
    Fill(other.SetSize(5), 5, 1);
    *pShared = other;
    // A new block counts its creator, so two AddRef calls make three. The assignment copies the
    // bytes but not the count of the source, which has one holder; taking it over would free the
    // block under two holders.
    EXPECT_EQ(3, pShared->GetRefCount()) << "three holders still share the block";
    EXPECT_TRUE(Holds(pShared->GetPtr(), 5, 1));
    for (int i = 0; i < 3; i++)
        if (pShared->Release()) {
            pShared->Free();
            delete pShared;
        }
}

TEST(Alloc, SharedBlockIsFreedExactlyOnceByTheLastOfSeveralThreads)
{
    // A race in the counting shows only under some timings, hence the many rounds with a fresh
    // block.
    for (int round = 0; round < 200; round++) {
        auto *pShared = new clWeakAlloc;
        pShared->SetSize(64);
        pShared->AddRef();
        pShared->AddRef();
        std::atomic<int> frees{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> holders;
        for (int t = 0; t < 3; t++)
            holders.emplace_back([&] {
                // The threads spin until all three exist, so that their Release calls collide as
                // closely as possible.
                while (!go.load()) {
                }
                // Release is true for the last holder alone. A thread that gets false must not
                // touch pShared again, as another may already have deleted it.
                if (pShared->Release()) {
                    frees++;
                    pShared->Free();
                    delete pShared;
                }
            });
        go = true;
        for (auto &h : holders)
            h.join();
        ASSERT_EQ(1, frees.load());
    }
}

namespace {
// Lives at namespace scope because the handler is a plain function and cannot capture a local
// counter.
std::atomic<int> g_iWarnings{0};
void CountWarning(const char *)
{
    g_iWarnings++;
}
} // namespace

TEST(AllocDeathTest, RefusedLockWarnsOnceAndIsNotFatal)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer replaces mlock with a call that always succeeds";
#endif
    // The block runs in a child process, so the handler and counter changed there do not reach
    // this one. The exit status carries the verdict: 0 means both locks were refused and exactly
    // one warning was counted.
    EXPECT_EXIT(
        {
            SetMemoryLockWarningHandler(CountWarning);
            // The page at 4096 lies below the lowest address the kernel lets a
            // process map: mlock refuses it even for root.
            const long lPage = sysconf(_SC_PAGESIZE);
            void *p = reinterpret_cast<void *>(4096);
            const bool b1 = MemoryLock(p, lPage);
            const bool b2 = MemoryLock(p, lPage);
            std::_Exit(!b1 && !b2 && g_iWarnings.load() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The typed sizing of aligned blocks: element counts of any integer type, byte sizes
// computed without wrapping.
TEST(AlignedAlloc, BlockForCountsElementsAndRefusesWhatDoesNotFit)
{
    clDSPAlloc Block;
    double *dpBlock = AlignedBlockFor<double>(Block, int32_t(5), 128);
    // Five doubles of 8 bytes make 40; the alignment of 128 does not round the size up.
    EXPECT_EQ(Block.GetSize(), 40);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dpBlock) % 128, 0u);

    // A generic lambda lets the count arrive in its own type, so signed and unsigned counts both
    // reach the check unconverted.
    const auto Refusal = [&](auto Count) {
        try {
            AlignedBlockFor<double>(Block, Count);
        } catch (const std::runtime_error &Error) {
            return std::string(Error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(Refusal(int64_t(-1)), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    // 2^28 doubles are 2^31 bytes; a count near 2^61 would wrap to a small size.
    EXPECT_EQ(Refusal(int64_t(1) << 28), "clAlignedAlloc::SetSize(): lAllocSize > INT32_MAX");
    // Times 8 this is 2^64 + 8, which would wrap to an 8-byte block.
    EXPECT_EQ(Refusal((size_t(1) << 61) + 1), "clAlignedAlloc::SetSize(): lAllocSize > INT32_MAX");
    EXPECT_EQ(Refusal(SIZE_MAX), "clAlignedAlloc::SetSize(): lAllocSize > INT32_MAX");

    // A count of zero is not refused: it returns null and leaves the block empty.
    EXPECT_EQ(AlignedBlockFor<double>(Block, 0u), nullptr);
    EXPECT_EQ(Block.GetSize(), 0);
}

// The shared buffer's last holder frees it; deleting it while it is still counted ends the
// process rather than leave the other holders reading freed memory.
TEST(WeakAlignedAlloc, LastReleaseFreesAndAnEarlyDeleteAborts)
{
    auto *pShared = new clWeakAlignedAlloc;
    ASSERT_NE(pShared->SetSizeZero(size_t{64}, size_t{64}), nullptr);
    // The creator is the first holder, so the first AddRef returns 2 and two Release calls are
    // needed to reach the last.
    EXPECT_EQ(pShared->AddRef(), 2);
    EXPECT_FALSE(pShared->Release());
    EXPECT_TRUE(pShared->Release());
    pShared->Free();
    delete pShared;

    // Held leaves its scope with its creator still counted, so its destructor has to end the child
    // process.
    EXPECT_DEATH(
        {
            clWeakAlignedAlloc Held;
            Held.SetSize(size_t{64}, size_t{64});
        },
        "");
}
