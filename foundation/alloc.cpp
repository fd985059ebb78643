// The allocator family: plain, shared, typed, aligned and locked buffers, memory locking and large
// pages.
#include "foundation/alloc.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void DefaultMemoryLockWarning(const char *cpText)
{
    std::fprintf(stderr, "%s\n", cpText);
}

// Both globals are atomic because any thread may hit a failed lock while another swaps the
// handler.
std::atomic<MemoryLockWarningHandler> g_pMemoryLockWarning{DefaultMemoryLockWarning};
std::atomic<bool> g_bMemoryLockWarned{false};

// A size from an unsigned form that does not fit the 32-bit signed range is
// refused here instead of being wrapped to a smaller buffer.
int32_t CheckedSize(size_t uAllocSize, const char *cpWhere)
{
    // INT32_MAX itself, 2147483647, still passes. One more, 0x80000000, would turn negative in the
    // cast below, so it throws first.
    if (uAllocSize > static_cast<size_t>(INT32_MAX))
        throw std::runtime_error(std::string(cpWhere) + ": lAllocSize > INT32_MAX");
    return static_cast<int32_t>(uAllocSize);
}

void CheckAlignment(size_t uAlign, const char *cpWhere)
{
    // A power of two shares no bits with itself minus one: 64 & 63 is 0, while 48 & 47 is 32 and
    // is refused. Zero needs its own test because 0 & anything is 0 and would pass.
    if (uAlign == 0 || (uAlign & (uAlign - 1)) != 0)
        throw std::runtime_error(std::string(cpWhere) + ": alignment is not a power of two");
}

bool IsAligned(const void *vpData, size_t uAlign)
{
    // The mask works only for a power of two, so callers run CheckAlignment first. A null pointer
    // counts as aligned to everything, which lets an empty buffer asked for size 0 take the early
    // return in SetSize and Resize.
    return (reinterpret_cast<uintptr_t>(vpData) & (uAlign - 1)) == 0;
}

} // namespace

bool MemoryLock(void *vpData, size_t uSize)
{
    // Nothing to lock counts as success, so an empty buffer never triggers the warning.
    if (vpData == nullptr || uSize == 0) return true;
    if (mlock(vpData, uSize) == 0) return true;
    // exchange returns the previous value, so of several threads failing together only the first
    // sees false and reports. Later failures just return false.
    if (!g_bMemoryLockWarned.exchange(true)) {
        const std::string strText = "memory lock refused (" + std::string(std::strerror(errno)) +
                                    "); sample buffers stay unlocked. Raise the memory-lock limit "
                                    "(ulimit -l) to lock them.";
        MemoryLockWarningHandler pHandler = g_pMemoryLockWarning.load();
        if (pHandler) pHandler(strText.c_str());
    }
    return false;
}

void MemoryUnlock(void *vpData, size_t uSize)
{
    if (vpData != nullptr && uSize != 0) munlock(vpData, uSize);
}

void SetMemoryLockWarningHandler(MemoryLockWarningHandler pHandler)
{
    // Null restores the default handler instead of silencing the warning.
    g_pMemoryLockWarning.store(pHandler ? pHandler : DefaultMemoryLockWarning);
}

// ---------------------------------------------------------------- clAlloc

clAlloc::clAlloc() : bLocked(false), lSize(0), pData(nullptr) {}

// Delegating to the default constructor first gives SetSize valid empty members to work on, and
// means the destructor runs if a later step throws. With a null source the buffer is allocated but
// its bytes stay uninitialised.
clAlloc::clAlloc(const void *vpSource, int32_t lAllocSize) : clAlloc()
{
    void *vpDest = clAlloc::SetSize(lAllocSize);
    if (vpDest && vpSource) std::memcpy(vpDest, vpSource, static_cast<size_t>(lAllocSize));
}

clAlloc::clAlloc(const clAlloc &Other) : clAlloc()
{
    clAlloc::Copy(Other);
}

clAlloc::~clAlloc()
{
    if (bLocked) clAlloc::Unlock();
    std::free(pData);
    pData = nullptr;
    lSize = 0;
    bLocked = false;
}

// An unchanged size keeps the block, its contents and its lock. Any other size discards the old
// contents before the new block is requested, so a negative size or a failed malloc throws with
// the buffer already empty. A lock on the old block is not carried to the new one.
void *clAlloc::SetSize(int32_t lAllocSize)
{
    if (lAllocSize == lSize) return pData;
    Free();
    if (lAllocSize == 0) return nullptr;
    if (lAllocSize < 0) throw std::runtime_error("clAlloc::SetSize(): lAllocSize < 0");
    pData = std::malloc(static_cast<size_t>(lAllocSize));
    if (pData == nullptr) throw std::runtime_error("clAlloc::SetSize(): malloc()");
    lSize = lAllocSize;
    return pData;
}

void *clAlloc::SetSizeZero(int32_t lAllocSize)
{
    // Must be taken before SetSize, which overwrites lSize. Only a changed size is zeroed; asking
    // for the current size returns the old contents untouched, so call Zero when cleared bytes are
    // needed regardless.
    const bool bNew = lAllocSize != lSize;
    void *vpData = SetSize(lAllocSize);
    if (bNew && vpData) std::memset(vpData, 0, static_cast<size_t>(lSize));
    return vpData;
}

void *clAlloc::SetSize(size_t uAllocSize)
{
    return SetSize(CheckedSize(uAllocSize, "clAlloc::SetSize()"));
}

void *clAlloc::SetSizeZero(size_t uAllocSize)
{
    return SetSizeZero(CheckedSize(uAllocSize, "clAlloc::SetSizeZero()"));
}

void *clAlloc::Resize(size_t uAllocSize)
{
    return Resize(CheckedSize(uAllocSize, "clAlloc::Resize()"));
}

void *clAlloc::Resize(int32_t lAllocSize)
{
    // realloc may move the block, and unlocking needs the old address and size. The lock is not
    // taken again here, even when the size turns out unchanged.
    if (bLocked) Unlock();
    if (lAllocSize == lSize) return pData;
    if (lAllocSize > 0) {
        void *vpNew = std::realloc(pData, static_cast<size_t>(lAllocSize));
        // A failed realloc leaves the old block valid, and pData and lSize still describe it, so
        // the contents survive the exception. When growing, the bytes past the old size are
        // uninitialised.
        if (vpNew == nullptr) throw std::runtime_error("clAlloc::Resize(): realloc()");
        pData = vpNew;
        lSize = lAllocSize;
        return pData;
    }
    Free();
    if (lAllocSize < 0) throw std::runtime_error("clAlloc::Resize(): lAllocSize < 0");
    return nullptr;
}

void clAlloc::Free()
{
    // Unlock reads pData and lSize, so it has to come before the block is freed and the members
    // are cleared.
    if (bLocked) Unlock();
    std::free(pData);
    bLocked = false;
    lSize = 0;
    pData = nullptr;
}

void clAlloc::Zero()
{
    if (pData) std::memset(pData, 0, static_cast<size_t>(lSize));
}

void clAlloc::Lock()
{
    if (pData == nullptr || bLocked) return;
    // The flag is set whatever MemoryLock returns. A refused lock therefore still counts as
    // locked, and further calls do not try again until Unlock or Free clears it.
    bLocked = true;
    MemoryLock(pData, static_cast<size_t>(lSize));
}

void clAlloc::Unlock()
{
    if (pData == nullptr || !bLocked) return;
    bLocked = false;
    MemoryUnlock(pData, static_cast<size_t>(lSize));
}

void clAlloc::Copy(const clAlloc &Other)
{
    // Without this test, copying a buffer onto itself would free the bytes about to be copied.
    if (&Other == this) return;
    Free();
    void *vpDest = SetSize(static_cast<size_t>(Other.lSize));
    if (vpDest) std::memcpy(vpDest, Other.pData, static_cast<size_t>(Other.lSize));
}

void clAlloc::CopyTo(clAlloc &Other) const
{
    Other.Copy(*this);
}

clAlloc clAlloc::Clone() const
{
    return clAlloc(*this);
}

clAlloc &clAlloc::operator=(const clAlloc &Other)
{
    Copy(Other);
    return *this;
}

// ------------------------------------------------------------ clWeakAlloc

clWeakAlloc::clWeakAlloc() : lRefCount(1) {}

// The count belongs to the object, not to the bytes: a copy duplicates the data and starts with
// one holder of its own.
clWeakAlloc::clWeakAlloc(const clWeakAlloc &Other) : clAlloc(Other), lRefCount(1) {}

clWeakAlloc::~clWeakAlloc() = default;

void clWeakAlloc::Copy(const clWeakAlloc &Other)
{
    clAlloc::Copy(Other);
}

// Replaces the bytes only. The reference count stays, since the holders of this object are still
// the same.
clWeakAlloc &clWeakAlloc::operator=(const clWeakAlloc &Other)
{
    Copy(Other);
    return *this;
}

// --------------------------------------------------------- clAlignedAlloc

clAlignedAlloc::clAlignedAlloc()
    : bLocked(false), lSize(0), pData(nullptr), pLargePages(nullptr), sizeLargePages(0)
{
}

clAlignedAlloc::clAlignedAlloc(const clAlignedAlloc &Other) : clAlignedAlloc()
{
    // A copy is a plain aligned buffer: no virtual dispatch during construction.
    if (Other.lSize > 0) {
        // The copy gets 64-byte alignment whatever the source used, and takes over neither its
        // lock nor its large pages.
        pData = AllocateAligned(Other.lSize, 64, "clAlignedAlloc::SetSize()");
        lSize = Other.lSize;
        std::memcpy(pData, Other.pData, static_cast<size_t>(lSize));
    }
}

clAlignedAlloc::~clAlignedAlloc()
{
    if (bLocked) MemoryUnlock(pData, static_cast<size_t>(lSize));
    ReleaseBlock();
    bLocked = false;
    lSize = 0;
    pData = nullptr;
}

// Returns a heap block that must be released with std::free, and touches no members, so callers
// can allocate before giving up the old buffer.
void *clAlignedAlloc::AllocateAligned(int32_t lAllocSize, size_t uAlign, const char *cpWhere)
{
    CheckAlignment(uAlign, cpWhere);
    // posix_memalign rejects alignments smaller than a pointer. On a 64-bit system a request for 4
    // is raised to 8, which still satisfies it.
    const size_t uEffective = uAlign < sizeof(void *) ? sizeof(void *) : uAlign;
    void *vpData = nullptr;
    if (posix_memalign(&vpData, uEffective, static_cast<size_t>(lAllocSize)) != 0 || !vpData)
        throw std::runtime_error(std::string(cpWhere) + ": posix_memalign()");
    return vpData;
}

void clAlignedAlloc::ReleaseBlock()
{
    // With large pages, pData and pLargePages hold the same mmap address, which must go to munmap
    // and never to free. pData is left dangling here, so each caller clears or replaces it
    // straight afterwards.
    if (pLargePages) {
        munmap(pLargePages, sizeLargePages);
    } else {
        std::free(pData);
    }
    pLargePages = nullptr;
    sizeLargePages = 0;
}

void *clAlignedAlloc::SetSize(size_t uAllocSize, size_t uAlign)
{
    return SetSize(CheckedSize(uAllocSize, "clAlignedAlloc::SetSize()"), uAlign);
}

void *clAlignedAlloc::SetSize(uint32_t uAllocSize, size_t uAlign)
{
    // Widening to size_t sends the value through the range check, so 3000000000 is refused instead
    // of arriving as a negative int32_t.
    return SetSize(static_cast<size_t>(uAllocSize), uAlign);
}

void *clAlignedAlloc::SetSize(int32_t lAllocSize, size_t uAlign)
{
    CheckAlignment(uAlign, "clAlignedAlloc::SetSize()");
    if (lAllocSize == lSize && IsAligned(pData, uAlign)) return pData;
    if (lAllocSize == lSize && lSize > 0) {
        // Same size but the caller asks for a stricter alignment: move the
        // buffer, keeping its contents as an unchanged size promises.
        void *vpNew = AllocateAligned(lAllocSize, uAlign, "clAlignedAlloc::SetSize()");
        std::memcpy(vpNew, pData, static_cast<size_t>(lSize));
        // Free clears the lock flag, so it is saved first. The new block was allocated and filled
        // before this point, so a failed allocation leaves the old buffer intact.
        const bool bWasLocked = bLocked;
        Free();
        pData = vpNew;
        lSize = lAllocSize;
        if (bWasLocked) Lock();
        return pData;
    }
    Free();
    if (lAllocSize == 0) return nullptr;
    if (lAllocSize < 0) throw std::runtime_error("clAlignedAlloc::SetSize(): lAllocSize < 0");
    pData = AllocateAligned(lAllocSize, uAlign, "clAlignedAlloc::SetSize()");
    lSize = lAllocSize;
    return pData;
}

void *clAlignedAlloc::SetSizeZero(size_t uAllocSize, size_t uAlign)
{
    return SetSizeZero(CheckedSize(uAllocSize, "clAlignedAlloc::SetSizeZero()"), uAlign);
}

void *clAlignedAlloc::SetSizeZero(uint32_t uAllocSize, size_t uAlign)
{
    return SetSizeZero(static_cast<size_t>(uAllocSize), uAlign);
}

void *clAlignedAlloc::SetSizeZero(int32_t lAllocSize, size_t uAlign)
{
    const bool bNew = lAllocSize != lSize;
    // The qualified call keeps a derived SetSize from running in the middle; clDSPAlloc takes its
    // lock once, after this returns. A same-size request that only moves to a stricter alignment
    // keeps its contents and is not zeroed.
    void *vpData = clAlignedAlloc::SetSize(lAllocSize, uAlign);
    if (bNew) Zero();
    return vpData;
}

void *clAlignedAlloc::Resize(size_t uAllocSize, size_t uAlign)
{
    return Resize(CheckedSize(uAllocSize, "clAlignedAlloc::Resize()"), uAlign);
}

void *clAlignedAlloc::Resize(int32_t lAllocSize, size_t uAlign)
{
    CheckAlignment(uAlign, "clAlignedAlloc::Resize()");
    if (bLocked) Unlock();
    if (lAllocSize == lSize && IsAligned(pData, uAlign)) return pData;
    if (lAllocSize > 0) {
        // Allocate, copy, then free: a failure leaves the old buffer as it was,
        // and a buffer on large pages keeps its contents when it moves.
        void *vpNew = AllocateAligned(lAllocSize, uAlign, "clAlignedAlloc::Resize()");
        // Shrinking from 100 to 40 bytes keeps the first 40. Growing from 40 to 100 copies 40 and
        // leaves the other 60 uninitialised. Unlike SetSize, a lock is not restored on the new
        // block.
        const int32_t lKeep = lAllocSize < lSize ? lAllocSize : lSize;
        if (pData && lKeep > 0) std::memcpy(vpNew, pData, static_cast<size_t>(lKeep));
        ReleaseBlock();
        pData = vpNew;
        lSize = lAllocSize;
        return pData;
    }
    Free();
    if (lAllocSize < 0) throw std::runtime_error("clAlignedAlloc::Resize(): lAllocSize < 0");
    return nullptr;
}

void clAlignedAlloc::Free()
{
    if (bLocked) Unlock();
    ReleaseBlock();
    bLocked = false;
    lSize = 0;
    pData = nullptr;
}

void clAlignedAlloc::Zero()
{
    if (pData) std::memset(pData, 0, static_cast<size_t>(lSize));
}

void clAlignedAlloc::Lock()
{
    if (pData == nullptr || bLocked) return;
    bLocked = true;
    MemoryLock(pData, static_cast<size_t>(lSize));
}

void clAlignedAlloc::Unlock()
{
    if (pData == nullptr || !bLocked) return;
    bLocked = false;
    MemoryUnlock(pData, static_cast<size_t>(lSize));
}

size_t clAlignedAlloc::GetLargePageMinimum()
{
    // The function-local static reads the file once, on first use, and later calls return the
    // stored value. A line "Hugepagesize: 2048 kB" gives 2048 * 1024 = 2097152 bytes. If the entry
    // is absent the result is 0, which SetLargePages takes as unavailable.
    static const size_t uPageSize = [] {
        std::ifstream Meminfo("/proc/meminfo");
        std::string strKey;
        while (Meminfo >> strKey) {
            if (strKey == "Hugepagesize:") {
                size_t uKiB = 0;
                Meminfo >> uKiB;
                return uKiB * 1024;
            }
            // Drops the value and unit, so the next extraction starts at the key of the following
            // line.
            Meminfo.ignore(1 << 16, '\n');
        }
        return size_t(0);
    }();
    return uPageSize;
}

// Moves the buffer between heap and large pages with size, contents and lock preserved. Enabling
// is best effort: it returns silently and stays on the heap when large pages can't be had. A
// successful move changes the address, so pointers fetched earlier become invalid.
void clAlignedAlloc::SetLargePages(bool bEnable)
{
    if (pData == nullptr || lSize <= 0) return;
    if (bEnable) {
        if (pLargePages) return;
        const uint64_t uMinimum = GetLargePageMinimum();
        if (uMinimum == 0) return;
        // 64-bit arithmetic: the rounded size of a buffer near 2^31 must not wrap.
        const uint64_t uRounded =
            (static_cast<uint64_t>(lSize) + uMinimum - 1) / uMinimum * uMinimum;
        if (uRounded > SIZE_MAX) return;
        void *vpBlock = mmap(nullptr, static_cast<size_t>(uRounded), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
        if (vpBlock == MAP_FAILED) return; // no large pages configured: stay on the heap
        // Free resets size and lock flag, so both are saved beforehand and put back on the new
        // block.
        const int32_t lOldSize = lSize;
        const bool bWasLocked = bLocked;
        std::memcpy(vpBlock, pData, static_cast<size_t>(lOldSize));
        Free();
        pLargePages = pData = vpBlock;
        // munmap needs the full rounded length for a large-page mapping, so it is kept apart from
        // lSize, which stays the size the caller asked for.
        sizeLargePages = static_cast<size_t>(uRounded);
        lSize = lOldSize;
        // A locked sample buffer stays locked wherever it lives.
        if (bWasLocked) Lock();
    } else {
        if (!pLargePages) return;
        const int32_t lOldSize = lSize;
        const bool bWasLocked = bLocked;
        // Allocated before the mapping is released: if this throws, the buffer is still on its
        // large pages with its contents.
        void *vpNew = AllocateAligned(lOldSize, 64, "clAlignedAlloc::SetLargePages()");
        std::memcpy(vpNew, pData, static_cast<size_t>(lOldSize));
        Free();
        pData = vpNew;
        lSize = lOldSize;
        // Back on the heap the buffer can be paged out again: keep a lock it had.
        if (bWasLocked) Lock();
    }
}

void clAlignedAlloc::Copy(const clAlignedAlloc &Other)
{
    if (&Other == this) return;
    Free();
    void *vpDest = SetSize(Other.lSize, 64);
    if (vpDest) std::memcpy(vpDest, Other.pData, static_cast<size_t>(Other.lSize));
}

clAlignedAlloc clAlignedAlloc::Clone() const
{
    return clAlignedAlloc(*this);
}

clAlignedAlloc &clAlignedAlloc::operator=(const clAlignedAlloc &Other)
{
    Copy(Other);
    return *this;
}

// ------------------------------------------------------------- clDSPAlloc

clDSPAlloc::clDSPAlloc() = default;

// The base copy constructor brings over only the bytes, so the lock is taken here.
clDSPAlloc::clDSPAlloc(const clDSPAlloc &Other) : clAlignedAlloc(Other)
{
    Lock();
}

void *clDSPAlloc::SetSize(int32_t lAllocSize, size_t uAlign)
{
    void *vpData = clAlignedAlloc::SetSize(lAllocSize, uAlign);
    // A new block arrives unlocked, while an unchanged size may return the buffer with its lock
    // still held. For size 0 there is no data and Lock does nothing.
    if (!bLocked) Lock();
    return vpData;
}

void *clDSPAlloc::SetSizeZero(int32_t lAllocSize, size_t uAlign)
{
    void *vpData = clAlignedAlloc::SetSizeZero(lAllocSize, uAlign);
    if (!bLocked) Lock();
    return vpData;
}

void *clDSPAlloc::Resize(int32_t lAllocSize, size_t uAlign)
{
    void *vpData = clAlignedAlloc::Resize(lAllocSize, uAlign);
    // The base Resize drops the lock on each path, even when the size is unchanged, so it has to
    // be taken again here.
    if (!bLocked) Lock();
    return vpData;
}

// ----------------------------------------------------- clWeakAlignedAlloc

clWeakAlignedAlloc::clWeakAlignedAlloc() : lRefCount(1) {}

// A holder that deletes the buffer while others still count on it would leave them reading
// freed memory: end the process instead.
clWeakAlignedAlloc::~clWeakAlignedAlloc()
{
    // The count starts at 1, so the last holder must bring it down to 0 before the object is
    // destroyed. This also applies to an instance that was never shared.
    if (lRefCount.load() != 0) std::abort();
}

void clWeakAlignedAlloc::Copy(const clWeakAlignedAlloc &Other)
{
    clAlignedAlloc::Copy(Other);
}

// The count is left alone, as existing holders keep their claim on this object and simply see the
// new contents, possibly at a new address.
clWeakAlignedAlloc &clWeakAlignedAlloc::operator=(const clWeakAlignedAlloc &Other)
{
    Copy(Other);
    return *this;
}
