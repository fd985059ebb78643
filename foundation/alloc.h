#pragma once
// The allocator family: every buffer of the player is held by one of these.
// Sizes are 32-bit signed byte counts; negative sizes and sizes that do not
// fit are refused, never wrapped. Failures throw std::runtime_error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

// A plain heap buffer. SetSize discards the contents, Resize keeps them.
class clAlloc {
public:
    clAlloc();
    clAlloc(const void *vpSource, int32_t lAllocSize);
    clAlloc(const clAlloc &Other);
    virtual ~clAlloc();

    virtual void *SetSize(int32_t lAllocSize);
    virtual void *SetSizeZero(int32_t lAllocSize);
    virtual void *SetSize(size_t uAllocSize);
    virtual void *SetSizeZero(size_t uAllocSize);
    virtual void *Resize(size_t uAllocSize);
    virtual void *Resize(int32_t lAllocSize);
    virtual void Free();
    virtual void Zero();
    virtual void *GetPtr() const { return pData; }
    virtual void Lock();
    virtual void Unlock();
    virtual void Copy(const clAlloc &Other);
    virtual void CopyTo(clAlloc &Other) const;
    virtual clAlloc Clone() const;
    virtual clAlloc &operator=(const clAlloc &Other);

    // 32-bit unsigned counts resolve here instead of being ambiguous.
    void *SetSize(uint32_t uAllocSize) { return SetSize(static_cast<size_t>(uAllocSize)); }
    void *SetSizeZero(uint32_t uAllocSize) { return SetSizeZero(static_cast<size_t>(uAllocSize)); }
    void *Resize(uint32_t uAllocSize) { return Resize(static_cast<size_t>(uAllocSize)); }

    int32_t GetSize() const { return lSize; }
    bool IsLocked() const { return bLocked; }

protected:
    bool bLocked;
    int32_t lSize;
    void *pData;
};

// A clAlloc shared by several holders. A holder raises lRefCount before it
// starts sharing and lowers it when it stops; the holder whose decrement
// brings the count to zero frees the buffer and deletes the object.
class clWeakAlloc : public clAlloc {
public:
    clWeakAlloc();
    clWeakAlloc(const clWeakAlloc &Other);
    ~clWeakAlloc() override;

    // Copies size and bytes. The holder count is left as it is: the count
    // belongs to the holders of this object, not to the buffer copied in.
    virtual void Copy(const clWeakAlloc &Other);
    virtual clWeakAlloc &operator=(const clWeakAlloc &Other);
    using clAlloc::Copy;

    // Atomic, sequentially consistent. Release returns true for the holder
    // that brought the count to zero: it must Free and delete the object.
    int32_t AddRef() { return ++lRefCount; }
    bool Release() { return --lRefCount == 0; }
    int32_t GetRefCount() const { return lRefCount.load(); }

    std::atomic<int32_t> lRefCount;
};

// A typed view that sizes in elements.
template <typename T> class clAllocT : public clAlloc {
public:
    virtual T *SetCount(size_t uCount)
    {
        return static_cast<T *>(clAlloc::SetSize(ByteSize(uCount)));
    }
    virtual T *ResizeCount(size_t uCount)
    {
        return static_cast<T *>(clAlloc::Resize(ByteSize(uCount)));
    }
    virtual T *GetPtrT() const { return static_cast<T *>(pData); }
    virtual size_t GetCount() const { return static_cast<size_t>(lSize) / sizeof(T); }

private:
    // A count whose byte size does not fit size_t is refused, not wrapped.
    static size_t ByteSize(size_t uCount)
    {
        if (uCount > SIZE_MAX / sizeof(T)) throw std::runtime_error("clAllocT<>: uCount too large");
        return uCount * sizeof(T);
    }
};

// An aligned buffer for sample data (64 bytes; 4096 for the output FIFOs),
// optionally on large pages. The alignment is a power of two.
class clAlignedAlloc {
public:
    clAlignedAlloc();
    clAlignedAlloc(const clAlignedAlloc &Other);
    virtual ~clAlignedAlloc();

    virtual void *SetSize(size_t uAllocSize, size_t uAlign);
    virtual void *SetSize(int32_t lAllocSize, size_t uAlign);
    virtual void *SetSizeZero(size_t uAllocSize, size_t uAlign);
    virtual void *SetSizeZero(int32_t lAllocSize, size_t uAlign);
    virtual void *SetSize(uint32_t uAllocSize, size_t uAlign);
    virtual void *SetSizeZero(uint32_t uAllocSize, size_t uAlign);
    virtual void *Resize(size_t uAllocSize, size_t uAlign);
    virtual void *Resize(int32_t lAllocSize, size_t uAlign);
    virtual void Free();
    virtual void Zero();
    virtual void Lock();
    virtual void Unlock();
    // Moves the buffer onto large pages (true) or back to the heap (false),
    // keeping its contents. Nothing happens when large pages are unavailable.
    virtual void SetLargePages(bool bEnable);
    virtual void Copy(const clAlignedAlloc &Other);
    virtual clAlignedAlloc Clone() const;
    virtual clAlignedAlloc &operator=(const clAlignedAlloc &Other);

    void *GetPtr() const { return pData; }
    int32_t GetSize() const { return lSize; }
    bool IsLocked() const { return bLocked; }
    bool IsOnLargePages() const { return pLargePages != nullptr; }

    // Large-page size of the system, 0 when none are configured.
    static size_t GetLargePageMinimum();

protected:
    bool bLocked;
    int32_t lSize;
    void *pData;
    void *pLargePages;
    size_t sizeLargePages; // mapped length of the large-page block

private:
    void *AllocateAligned(int32_t lAllocSize, size_t uAlign, const char *cpWhere);
    void ReleaseBlock();
};

// An aligned sample buffer that is locked in memory after every size change.
class clDSPAlloc : public clAlignedAlloc {
public:
    clDSPAlloc();
    clDSPAlloc(const clDSPAlloc &Other);
    clDSPAlloc &operator=(const clDSPAlloc &Other) = default;
    using clAlignedAlloc::Resize;
    using clAlignedAlloc::SetSize;
    using clAlignedAlloc::SetSizeZero;
    void *SetSize(int32_t lAllocSize, size_t uAlign) override;
    void *SetSizeZero(int32_t lAllocSize, size_t uAlign) override;
    void *Resize(int32_t lAllocSize, size_t uAlign) override;
};

// Sizes Block to Count elements of T at uAlign bytes and returns it typed; the contents
// are not kept. The byte size is computed without overflow: a negative count is refused
// as a negative size ("...SetSize(): lAllocSize < 0"), a byte size of 2^31 or more as
// too large ("...SetSize(): lAllocSize > INT32_MAX"). A count of 0 frees the block.
template <typename T, typename C>
T *AlignedBlockFor(clAlignedAlloc &Block, C Count, size_t uAlign = 64)
{
    static_assert(std::is_integral_v<C>, "counts are integers");
    if constexpr (std::is_signed_v<C>) {
        if (Count < 0) return static_cast<T *>(Block.SetSize(int32_t(-1), uAlign));
    }
    constexpr uint64_t kFirstRefused = uint64_t(INT32_MAX) + 1;
    const uint64_t uCount = static_cast<uint64_t>(Count);
    const uint64_t uBytes =
        uCount > kFirstRefused / sizeof(T) ? kFirstRefused : uCount * uint64_t(sizeof(T));
    return static_cast<T *>(Block.SetSize(static_cast<size_t>(uBytes), uAlign));
}

// A clAlignedAlloc shared by several holders, with the protocol of clWeakAlloc. Deleting it
// while its count is not 0 (a holder still relies on it) ends the process.
class clWeakAlignedAlloc : public clAlignedAlloc {
public:
    clWeakAlignedAlloc();
    ~clWeakAlignedAlloc() override;

    virtual void Copy(const clWeakAlignedAlloc &Other);
    virtual clWeakAlignedAlloc &operator=(const clWeakAlignedAlloc &Other);
    using clAlignedAlloc::Copy;

    int32_t AddRef() { return ++lRefCount; }
    bool Release() { return --lRefCount == 0; }
    int32_t GetRefCount() const { return lRefCount.load(); }

    std::atomic<int32_t> lRefCount;
};

// Best-effort locking of memory in RAM. A refused lock is reported once
// through the warning handler (standard error until the log installs one)
// and never fails the caller.
bool MemoryLock(void *vpData, size_t uSize);
void MemoryUnlock(void *vpData, size_t uSize);
using MemoryLockWarningHandler = void (*)(const char *cpText);
void SetMemoryLockWarningHandler(MemoryLockWarningHandler pHandler);
