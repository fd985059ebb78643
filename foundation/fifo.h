#pragma once
// The sample FIFOs. clQueue is a ring buffer for one producer thread and one
// consumer thread whose only shared variable is the atomic fill count, so its
// pushes and pulls take no lock. clSyncQueue adds a lock, two conditions and
// an active flag: blocking pushes and pulls with time-outs, non-blocking
// status pulls, and release of waiting threads when the output stops. A
// clSyncQueue copies a large pushed block into the ring with its lock
// released and publishes it under the lock once whole, so that a pull never
// waits behind the copy of a large push.
// Instantiated for int (32-bit PCM, interleaved) and unsigned char (DSD
// bytes, interleaved); counts are in items.
#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

template <typename T> class clQueue {
    static_assert(std::is_trivially_copyable<T>::value, "queue items are copied as bytes");

public:
    clQueue();
    clQueue(const clQueue &) = delete;
    clQueue &operator=(const clQueue &) = delete;
    virtual ~clQueue();

    // Uses the caller's buffer of sizeCount items (the caller keeps it);
    // the queue is empty.
    virtual void SetBuffer(T *pBuffer, size_t sizeCount);
    // SetSize with twice the larger block.
    virtual void SetSizeForBlocks(size_t sizeBlock1, size_t sizeBlock2);
    // SetSizeAligned with alignment 64.
    virtual void SetSize(size_t sizeCount);
    // Own storage of sizeCount items on a sizeAlign-byte boundary, contents
    // undefined; the queue is empty. The same count on own storage keeps the
    // storage and its bytes. 0 leaves the queue without storage. A failed
    // allocation passes the allocator's exception on and leaves the queue
    // without storage.
    virtual void SetSizeAligned(size_t sizeCount, size_t sizeAlign);
    // Moves the own storage onto large pages or back; the queue is then empty.
    virtual void SetLargePages(bool bEnable);
    virtual void Reset();
    // Own storage only: every slot set to iValue, the queue full.
    virtual void Fill(int iValue);
    virtual size_t GetSize() const { return sizeQueue; }
    virtual size_t GetCount() const { return sizeFill.load(); }
    // Own storage only: frees it; the queue has no storage. A caller's
    // buffer stays in use.
    virtual void Free();
    // Locks the own storage in memory (best effort).
    virtual void LockMemory();
    // Stores the whole block or nothing: false when there is no room. Throws
    // clXQueue "clQueue<>::TryPush(): sizeCount > sizeQueue" for a block
    // larger than the capacity. A block of 0 items succeeds.
    virtual bool TryPush(const T *pSrc, size_t sizeCount);
    // One item; throws clXQueue "clQueue<>::TryPush(): sizeQueue == 0"
    // without storage.
    virtual bool TryPush(const T *pSrc);
    // Takes the whole block or nothing: false when too few items are there.
    virtual bool TryPull(T *pDst, size_t sizeCount);
    virtual bool TryPull(T *pDst);

protected:
    void ResetPositions();
    // Storage in use from now on (own or the caller's), with the queue empty.
    void UseBuffer(T *pBuffer, size_t sizeCount);

    size_t sizeQueue;             // capacity in items; 0 without storage
    size_t sizePushPos;           // producer's slot for the next item
    size_t sizePullPos;           // consumer's slot for the next item
    std::atomic<size_t> sizeFill; // items in the queue; the only field both sides change
    clAlignedAlloc *pStorage;     // own storage, or null
    T *pItems;                    // first slot of the ring
};

// The queue with a lock. Every operation of this class holds mutexQueue from
// start to return, except while it sleeps in a wait and while a push copies a
// block of more than sizeLockedCopyBytes bytes into free slots: such a
// block is counted (seen by pulls) only once it is whole, in push order. The
// block and single-item forms of Push and Pull share their names with the
// timed single-item forms: pass block counts as size_t, since an unsigned
// 32-bit second argument selects the single-item form with that time-out.
template <typename T> class clSyncQueue : public clQueue<T> {
public:
    // Pushed blocks up to this many bytes are copied with the lock held; a
    // pull waits behind at most a copy of this size.
    static constexpr size_t sizeLockedCopyBytes = 4096;

    clSyncQueue();
    ~clSyncQueue() override;

    // Both first wait for a push copy in progress to end (a bounded wait).
    void Reset() override;
    void Fill(int iValue) override;
    // Locked pushes: false at once while the queue is inactive.
    bool TryPush(const T *pSrc, size_t sizeCount) override;
    bool TryPush(const T *pSrc) override;
    // Locked pulls that wake a waiting pusher, as Pull does.
    bool TryPull(T *pDst, size_t sizeCount) override;
    bool TryPull(T *pDst) override;

protected:
    virtual void ResetI();
    // Called under the lock when a push finds no room / a pull too few items.
    virtual void OnFull();
    virtual void OnEmpty();
    // Asked under the lock before a pull takes items.
    virtual bool CanPull();

public:
    // Returns the previous state. Setting false wakes a waiting pusher and
    // puller, which see the queue inactive and return.
    virtual bool SetActive(bool bNewActive);
    virtual bool IsActive() const { return bActive.load(); }

    // Stores the block (item) once there is room. False at once while the
    // queue is inactive, when uTimeoutMs pass without any pull or other
    // wake-up (each one starts the time-out again), and when the queue
    // becomes inactive while it waits. Size checks as TryPush. A failed wait throws
    // clWinException "clCondition::Wait()".
    virtual bool Push(const T *pSrc, size_t sizeCount, uint32_t uTimeoutMs);
    virtual bool Push(const T *pSrc, size_t sizeCount);
    virtual bool Push(const T *pSrc, uint32_t uTimeoutMs);
    virtual bool Push(const T *pSrc);
    // Takes the block (item) once it is there, also from an inactive queue;
    // false after a time-out, or when too few items are there and the queue
    // is inactive.
    virtual bool Pull(T *pDst, size_t sizeCount, uint32_t uTimeoutMs);
    virtual bool Pull(T *pDst, size_t sizeCount);
    virtual bool Pull(T *pDst, uint32_t uTimeoutMs);
    virtual bool Pull(T *pDst);
    // As the block Pull, but an inactive queue gives what it holds (maybe
    // nothing). Returns the items taken; 0 after a time-out.
    virtual size_t PullPartial(T *pDst, size_t sizeCount, uint32_t uTimeoutMs);
    virtual size_t PullPartial(T *pDst, size_t sizeCount);
    // Never wait. 0 = taken / stored; 1 = too few items, active; 2 = no room,
    // active; 3 = too few items or no room, inactive. PushStatus stores also
    // into an inactive queue.
    virtual int PullStatus(T *pDst, size_t sizeCount);
    virtual int PullStatus(T *pDst);
    virtual int PushStatus(const T *pSrc, size_t sizeCount);
    virtual int PushStatus(const T *pSrc);

protected:
    bool PushI(const T *pSrc, size_t sizeCount, bool bSingle, uint32_t uTimeoutMs);
    bool PullI(T *pDst, size_t sizeCount, bool bSingle, uint32_t uTimeoutMs);
    size_t PullPartialI(T *pDst, size_t sizeCount, uint32_t uTimeoutMs);
    int PullStatusI(T *pDst, size_t sizeCount, bool bSingle);
    int PushStatusI(const T *pSrc, size_t sizeCount, bool bSingle);
    // Stores as the base TryPush does, with its checks; called and returning
    // with Lock held. A block above sizeLockedCopyBytes is copied with Lock
    // released and counted once whole.
    bool StoreI(clSafeMutex &Lock, const T *pSrc, size_t sizeCount, bool bSingle);
    // Waits, Lock held, until no push copy is in progress.
    void AwaitCopiedI();
    // A pusher's wait for room for sizeCount items, Lock held: true after a
    // wake-up or once the room is there, false once uTimeoutMs pass without
    // any pull. A pull wakes the pusher only when the room then suffices, so
    // that the device side does not pay a wake-up per period; one that does
    // not restarts the time-out from its own time. When the pulls' pace
    // says that the room takes a while, the pusher also sets itself a
    // wake-up for a little after the room is due (tpOwnWake, dOwnWaitSet
    // seconds after it began to wait).
    bool AwaitRoomI(size_t sizeCount, uint32_t uTimeoutMs);
    // Called by every pull that took sizeTaken items, Lock held: whether the
    // waiting pusher has its room now and is to be woken (condNotFull
    // signalled). A pusher whose own wake-up is near, with enough items left
    // to cover the wait, is left to it, so that the pull that completes the
    // room does not pay the wake-up of another thread.
    bool RoomMadeI(size_t sizeTaken);
    // Seconds until the room for sizeCount items is due at the pulls' pace,
    // plus two pull intervals; 0 when that pace is unknown or the wait short.
    double OwnWaitI(size_t sizeCount) const;
    bool TakeI(T *pDst, size_t sizeCount, bool bSingle)
    {
        return bSingle ? clQueue<T>::TryPull(pDst) : clQueue<T>::TryPull(pDst, sizeCount);
    }

    std::atomic<bool> bActive;
    clMutex mutexQueue;
    clCondition condNotFull;  // a pusher waits here for room
    clCondition condNotEmpty; // a puller waits here for items
    bool bCopying;            // under mutexQueue: a push copies into free slots unlocked
    clCondition condCopied;   // Reset, Fill and a second pusher wait here for the copy
    // Under mutexQueue: the room the waiting pusher needs (0: none waits),
    // and whether and when a pull since it began to wait left it asleep.
    size_t sizeRoomWanted;
    bool bPulledUnwoken;
    std::chrono::steady_clock::time_point tpPulledUnwoken;
    // Under mutexQueue: the waiting pusher's own wake-up, if it set one.
    bool bOwnWake;
    std::chrono::steady_clock::time_point tpOwnWake;
    double dOwnWaitSet;
    // Under mutexQueue: the pulls' pace, as running means of the items a pull
    // takes and of the seconds between pulls (valid once bPaceKnown).
    bool bHavePull, bPaceKnown;
    std::chrono::steady_clock::time_point tpLastPull;
    double dMeanItems, dMeanInterval;
};

// ----------------------------------------------------------------- clQueue

template <typename T>
clQueue<T>::clQueue()
    : sizeQueue(0), sizePushPos(0), sizePullPos(0), sizeFill(0), pStorage(nullptr), pItems(nullptr)
{
}

template <typename T> clQueue<T>::~clQueue()
{
    try {
        clQueue<T>::Free();
    } catch (...) {
    }
}

template <typename T> void clQueue<T>::ResetPositions()
{
    sizePushPos = 0;
    sizePullPos = 0;
    sizeFill.store(0);
}

template <typename T> void clQueue<T>::UseBuffer(T *pBuffer, size_t sizeCount)
{
    pItems = pBuffer;
    sizeQueue = sizeCount;
    ResetPositions();
}

template <typename T> void clQueue<T>::SetBuffer(T *pBuffer, size_t sizeCount)
{
    Free();
    UseBuffer(pBuffer, sizeCount);
}

template <typename T> void clQueue<T>::SetSizeForBlocks(size_t sizeBlock1, size_t sizeBlock2)
{
    const size_t sizeLarger = std::max(sizeBlock1, sizeBlock2);
    const size_t sizeMax = std::numeric_limits<size_t>::max();
    SetSize(sizeLarger > sizeMax / 2 ? sizeMax : sizeLarger * 2);
}

template <typename T> void clQueue<T>::SetSize(size_t sizeCount)
{
    SetSizeAligned(sizeCount, 64);
}

template <typename T> void clQueue<T>::SetSizeAligned(size_t sizeCount, size_t sizeAlign)
{
    // Only own storage is kept: a caller's buffer of the same size is left
    // for new storage, so that the caller may free its buffer afterwards.
    if (sizeCount == sizeQueue && pStorage != nullptr) {
        ResetPositions();
        return;
    }
    Free();
    UseBuffer(nullptr, 0);
    if (sizeCount == 0) return;
    // A count whose byte size does not fit is refused by the allocator.
    clAlignedAlloc *pNew = new clAlignedAlloc;
    try {
        AlignedBlockFor<T>(*pNew, sizeCount, sizeAlign);
    } catch (...) {
        delete pNew;
        throw;
    }
    pStorage = pNew;
    UseBuffer(static_cast<T *>(pNew->GetPtr()), sizeCount);
}

template <typename T> void clQueue<T>::SetLargePages(bool bEnable)
{
    if (pStorage == nullptr) return;
    pStorage->SetLargePages(bEnable);
    UseBuffer(static_cast<T *>(pStorage->GetPtr()), sizeQueue);
}

template <typename T> void clQueue<T>::Reset()
{
    ResetPositions();
}

template <typename T> void clQueue<T>::Fill(int iValue)
{
    if (pStorage == nullptr) return;
    ResetPositions();
    std::fill_n(pItems, sizeQueue, static_cast<T>(iValue));
    sizeFill.store(sizeQueue);
}

template <typename T> void clQueue<T>::Free()
{
    if (pStorage == nullptr) return;
    clAlignedAlloc *pOld = pStorage;
    pStorage = nullptr;
    UseBuffer(nullptr, 0);
    delete pOld;
}

template <typename T> void clQueue<T>::LockMemory()
{
    if (pStorage != nullptr) pStorage->Lock();
}

template <typename T> bool clQueue<T>::TryPush(const T *pSrc, size_t sizeCount)
{
    if (sizeCount > sizeQueue) throw clXQueue("clQueue<>::TryPush(): sizeCount > sizeQueue");
    if (sizeCount == 0) return true;
    if (sizeQueue - sizeFill.load(std::memory_order_acquire) < sizeCount) return false;
    const size_t sizeHead = sizePushPos;
    const size_t sizeFirst = std::min(sizeCount, sizeQueue - sizePushPos);
    std::memcpy(pItems + sizePushPos, pSrc, sizeFirst * sizeof(T));
    sizePushPos += sizeFirst;
    if (sizePushPos == sizeQueue) sizePushPos = 0;
    sizeFill.fetch_add(sizeFirst);
    if (sizeFirst == sizeCount) return true;
    // The rest wraps to the start of the ring.
    if (sizePushPos != 0) throw clXQueue("clQueue<>::TryPush(): sizePushPos != 0");
    const size_t sizeRest = sizeCount - sizeFirst;
    if (sizeRest > sizeHead) throw clXQueue("clQueue<>::TryPush(): sizeCount > sizeHead");
    std::memcpy(pItems, pSrc + sizeFirst, sizeRest * sizeof(T));
    sizePushPos = sizeRest;
    sizeFill.fetch_add(sizeRest);
    return true;
}

template <typename T> bool clQueue<T>::TryPush(const T *pSrc)
{
    if (sizeQueue == 0) throw clXQueue("clQueue<>::TryPush(): sizeQueue == 0");
    if (sizeFill.load(std::memory_order_acquire) == sizeQueue) return false;
    pItems[sizePushPos] = *pSrc;
    if (++sizePushPos == sizeQueue) sizePushPos = 0;
    sizeFill.fetch_add(1);
    return true;
}

template <typename T> bool clQueue<T>::TryPull(T *pDst, size_t sizeCount)
{
    if (sizeCount > sizeQueue) throw clXQueue("clQueue<>::TryPull(): sizeCount > sizeQueue");
    if (sizeCount == 0) return true;
    if (sizeFill.load(std::memory_order_acquire) < sizeCount) return false;
    const size_t sizeTail = sizePullPos;
    const size_t sizeFirst = std::min(sizeCount, sizeQueue - sizePullPos);
    std::memcpy(pDst, pItems + sizePullPos, sizeFirst * sizeof(T));
    sizePullPos += sizeFirst;
    if (sizePullPos == sizeQueue) sizePullPos = 0;
    sizeFill.fetch_sub(sizeFirst);
    if (sizeFirst == sizeCount) return true;
    if (sizePullPos != 0) throw clXQueue("clQueue<>::TryPull(): sizePullPos != 0");
    const size_t sizeRest = sizeCount - sizeFirst;
    if (sizeRest > sizeTail) throw clXQueue("clQueue<>::TryPull(): sizeCount > sizeTail");
    std::memcpy(pDst + sizeFirst, pItems, sizeRest * sizeof(T));
    sizePullPos = sizeRest;
    sizeFill.fetch_sub(sizeRest);
    return true;
}

template <typename T> bool clQueue<T>::TryPull(T *pDst)
{
    if (sizeQueue == 0) throw clXQueue("clQueue<>::TryPull(): sizeQueue == 0");
    if (sizeFill.load(std::memory_order_acquire) == 0) return false;
    *pDst = pItems[sizePullPos];
    if (++sizePullPos == sizeQueue) sizePullPos = 0;
    sizeFill.fetch_sub(1);
    return true;
}

// ------------------------------------------------------------- clSyncQueue

template <typename T>
clSyncQueue<T>::clSyncQueue()
    : clQueue<T>(), bActive(false), bCopying(false), sizeRoomWanted(0), bPulledUnwoken(false),
      bOwnWake(false), dOwnWaitSet(0), bHavePull(false), bPaceKnown(false), dMeanItems(0),
      dMeanInterval(0)
{
}

template <typename T> clSyncQueue<T>::~clSyncQueue() = default;

template <typename T> void clSyncQueue<T>::ResetI()
{
    clQueue<T>::Reset();
}

template <typename T> void clSyncQueue<T>::OnFull() {}

template <typename T> void clSyncQueue<T>::OnEmpty() {}

template <typename T> bool clSyncQueue<T>::CanPull()
{
    return true;
}

template <typename T> void clSyncQueue<T>::AwaitCopiedI()
{
    if (!bCopying) return;
    while (bCopying)
        condCopied.Wait(mutexQueue);
    // A signal wakes one waiter: pass the end of the copy on to the next.
    condCopied.Signal();
}

template <typename T>
bool clSyncQueue<T>::StoreI(clSafeMutex &Lock, const T *pSrc, size_t sizeCount, bool bSingle)
{
    // With one producer no copy is in progress here; a second pusher waits
    // for it rather than store into the same slots.
    AwaitCopiedI();
    if (bSingle) return clQueue<T>::TryPush(pSrc);
    if (sizeCount <= sizeLockedCopyBytes / sizeof(T)) return clQueue<T>::TryPush(pSrc, sizeCount);
    const size_t sizeQueue = this->sizeQueue;
    if (sizeCount > sizeQueue) throw clXQueue("clQueue<>::TryPush(): sizeCount > sizeQueue");
    if (sizeQueue - this->sizeFill.load(std::memory_order_acquire) < sizeCount) return false;
    // The slots from the push position on are free and stay free while the
    // lock is released: the consumer only takes counted items, so the room
    // can only grow, and Reset and Fill wait for the copy.
    T *const pItems = this->pItems;
    const size_t sizeStart = this->sizePushPos;
    const size_t sizeFirst = std::min(sizeCount, sizeQueue - sizeStart);
    bCopying = true;
    Lock.Unlock();
    std::memcpy(pItems + sizeStart, pSrc, sizeFirst * sizeof(T));
    if (sizeFirst < sizeCount)
        std::memcpy(pItems, pSrc + sizeFirst, (sizeCount - sizeFirst) * sizeof(T));
    Lock.Lock();
    bCopying = false;
    const size_t sizeEnd = sizeStart + sizeCount;
    this->sizePushPos = sizeEnd >= sizeQueue ? sizeEnd - sizeQueue : sizeEnd;
    this->sizeFill.fetch_add(sizeCount);
    condCopied.Signal();
    return true;
}

template <typename T> double clSyncQueue<T>::OwnWaitI(size_t sizeCount) const
{
    if (!bPaceKnown || dMeanItems <= 0 || dMeanInterval <= 0) return 0;
    // Pulls that paused for a second or more set no pace.
    if (std::chrono::steady_clock::now() - tpLastPull >= std::chrono::seconds(1)) return 0;
    const size_t sizeRoom = this->sizeQueue - this->sizeFill.load();
    if (sizeRoom >= sizeCount) return 0;
    const double dWait =
        static_cast<double>(sizeCount - sizeRoom) * dMeanInterval / dMeanItems + 2 * dMeanInterval;
    // Waits count whole milliseconds: a short one is left to the pulls' wake-up.
    return dWait >= 0.002 ? dWait : 0;
}

template <typename T> bool clSyncQueue<T>::AwaitRoomI(size_t sizeCount, uint32_t uTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool bForever = uTimeoutMs == clCondition::uWaitForever;
    sizeRoomWanted = sizeCount;
    bPulledUnwoken = false;
    Clock::time_point tpTimeOut = Clock::now() + std::chrono::milliseconds(uTimeoutMs);
    uint32_t uWaitMs = uTimeoutMs;
    bool bWoken;
    for (;;) {
        bOwnWake = false;
        const double dOwnWait = OwnWaitI(sizeCount);
        if (dOwnWait > 0) {
            const double dOwnMs = std::ceil(dOwnWait * 1000);
            if (dOwnMs < static_cast<double>(uWaitMs)) {
                uWaitMs = static_cast<uint32_t>(dOwnMs);
                bOwnWake = true;
                dOwnWaitSet = dOwnMs / 1000;
                tpOwnWake = Clock::now() + std::chrono::milliseconds(uWaitMs);
            }
        }
        bWoken = condNotFull.Wait(mutexQueue, uWaitMs);
        if (bWoken) break;
        // The own wake-up (or a pull that left the pusher to it) made the room.
        if (this->sizeQueue - this->sizeFill.load() >= sizeCount) {
            bWoken = true;
            break;
        }
        // A pull came while we slept: the time-out runs from the last one.
        if (bPulledUnwoken) {
            bPulledUnwoken = false;
            tpTimeOut = tpPulledUnwoken + std::chrono::milliseconds(uTimeoutMs);
        }
        if (bForever) {
            uWaitMs = clCondition::uWaitForever;
            continue;
        }
        const auto llLeftMs =
            std::chrono::ceil<std::chrono::milliseconds>(tpTimeOut - Clock::now()).count();
        if (llLeftMs <= 0) break;
        uWaitMs = static_cast<uint32_t>(llLeftMs);
    }
    bOwnWake = false;
    sizeRoomWanted = 0;
    return bWoken;
}

template <typename T> bool clSyncQueue<T>::RoomMadeI(size_t sizeTaken)
{
    const auto tpNow = std::chrono::steady_clock::now();
    // The pace: a pause of a second or more starts it again.
    if (bHavePull) {
        const double dInterval = std::chrono::duration<double>(tpNow - tpLastPull).count();
        if (dInterval > 0 && dInterval < 1.0) {
            const double dItems = static_cast<double>(sizeTaken);
            if (bPaceKnown) {
                dMeanItems += (dItems - dMeanItems) / 16;
                dMeanInterval += (dInterval - dMeanInterval) / 16;
            } else {
                dMeanItems = dItems;
                dMeanInterval = dInterval;
                bPaceKnown = true;
            }
        } else if (dInterval >= 1.0) {
            bPaceKnown = false;
        }
    }
    bHavePull = true;
    tpLastPull = tpNow;
    if (sizeRoomWanted == 0) return false;
    const size_t sizeFill = this->sizeFill.load();
    if (this->sizeQueue - sizeFill >= sizeRoomWanted) {
        if (!bOwnWake || !bPaceKnown || dMeanItems <= 0) return true;
        // Left to its own wake-up when that is within four pull intervals and
        // a millisecond (its rounding), or a quarter of the wait (the error of
        // the pace), at most 10 ms, and the items left last four times as long.
        const double dToWake = std::chrono::duration<double>(tpOwnWake - tpNow).count();
        const double dLast = static_cast<double>(sizeFill) * dMeanInterval / dMeanItems;
        const double dSlack =
            std::min({std::max(4 * dMeanInterval + 0.001, dOwnWaitSet / 4), 0.010, dLast / 4});
        if (dToWake > dSlack) return true;
    }
    bPulledUnwoken = true;
    tpPulledUnwoken = tpNow;
    return false;
}

template <typename T> void clSyncQueue<T>::Reset()
{
    clSafeMutex Lock(mutexQueue);
    AwaitCopiedI();
    ResetI();
    // The queue now has room: a waiting pusher must not sleep on.
    condNotFull.Signal();
}

template <typename T> void clSyncQueue<T>::Fill(int iValue)
{
    clSafeMutex Lock(mutexQueue);
    AwaitCopiedI();
    clQueue<T>::Fill(iValue);
    // The queue now holds items: a waiting puller must not sleep on.
    if (this->pStorage != nullptr) condNotEmpty.Signal();
}

template <typename T> bool clSyncQueue<T>::TryPush(const T *pSrc, size_t sizeCount)
{
    clSafeMutex Lock(mutexQueue);
    if (!bActive.load()) return false;
    if (!StoreI(Lock, pSrc, sizeCount, false)) {
        OnFull();
        return false;
    }
    condNotEmpty.Signal();
    return true;
}

template <typename T> bool clSyncQueue<T>::TryPush(const T *pSrc)
{
    clSafeMutex Lock(mutexQueue);
    if (!bActive.load()) return false;
    if (!StoreI(Lock, pSrc, 1, true)) {
        OnFull();
        return false;
    }
    condNotEmpty.Signal();
    return true;
}

template <typename T> bool clSyncQueue<T>::TryPull(T *pDst, size_t sizeCount)
{
    clSafeMutex Lock(mutexQueue);
    if (!TakeI(pDst, sizeCount, false)) return false;
    if (RoomMadeI(sizeCount)) condNotFull.Signal();
    return true;
}

template <typename T> bool clSyncQueue<T>::TryPull(T *pDst)
{
    clSafeMutex Lock(mutexQueue);
    if (!TakeI(pDst, 1, true)) return false;
    if (RoomMadeI(1)) condNotFull.Signal();
    return true;
}

template <typename T> bool clSyncQueue<T>::SetActive(bool bNewActive)
{
    clSafeMutex Lock(mutexQueue);
    const bool bPrevious = bActive.exchange(bNewActive);
    if (!bNewActive) {
        condNotFull.Signal();
        condNotEmpty.Signal();
    }
    return bPrevious;
}

template <typename T>
bool clSyncQueue<T>::PushI(const T *pSrc, size_t sizeCount, bool bSingle, uint32_t uTimeoutMs)
{
    clSafeMutex Lock(mutexQueue);
    if (!bActive.load()) return false;
    for (;;) {
        if (StoreI(Lock, pSrc, sizeCount, bSingle)) {
            condNotEmpty.Signal();
            return true;
        }
        OnFull();
        if (!AwaitRoomI(bSingle ? 1 : sizeCount, uTimeoutMs)) return false;
        if (!bActive.load()) return false;
    }
}

template <typename T>
bool clSyncQueue<T>::PullI(T *pDst, size_t sizeCount, bool bSingle, uint32_t uTimeoutMs)
{
    clSafeMutex Lock(mutexQueue);
    for (;;) {
        if (CanPull()) {
            if (TakeI(pDst, sizeCount, bSingle)) {
                if (RoomMadeI(bSingle ? 1 : sizeCount)) condNotFull.Signal();
                return true;
            }
            OnEmpty();
        }
        if (!bActive.load()) return false;
        if (!condNotEmpty.Wait(mutexQueue, uTimeoutMs)) return false;
    }
}

template <typename T>
size_t clSyncQueue<T>::PullPartialI(T *pDst, size_t sizeCount, uint32_t uTimeoutMs)
{
    clSafeMutex Lock(mutexQueue);
    for (;;) {
        // SetActive takes the lock, so the flag holds still while we hold it.
        const bool bNowActive = bActive.load();
        size_t sizeWant = sizeCount;
        if (!bNowActive) sizeWant = std::min(sizeWant, this->sizeFill.load());
        if (CanPull()) {
            if (TakeI(pDst, sizeWant, false)) {
                if (RoomMadeI(sizeWant)) condNotFull.Signal();
                return sizeWant;
            }
            OnEmpty();
        }
        if (!bNowActive) return 0;
        if (!condNotEmpty.Wait(mutexQueue, uTimeoutMs)) return 0;
    }
}

template <typename T> int clSyncQueue<T>::PullStatusI(T *pDst, size_t sizeCount, bool bSingle)
{
    clSafeMutex Lock(mutexQueue);
    if (CanPull()) {
        if (TakeI(pDst, sizeCount, bSingle)) {
            // The pusher is woken after the lock is left, so that it does not
            // wake only to wait for the lock and make leaving it wake it again.
            const bool bWake = RoomMadeI(bSingle ? 1 : sizeCount);
            Lock.Unlock();
            if (bWake) condNotFull.Signal();
            return 0;
        }
        OnEmpty();
    }
    return bActive.load() ? 1 : 3;
}

template <typename T> int clSyncQueue<T>::PushStatusI(const T *pSrc, size_t sizeCount, bool bSingle)
{
    clSafeMutex Lock(mutexQueue);
    if (StoreI(Lock, pSrc, sizeCount, bSingle)) {
        condNotEmpty.Signal();
        return 0;
    }
    OnFull();
    return bActive.load() ? 2 : 3;
}

template <typename T>
bool clSyncQueue<T>::Push(const T *pSrc, size_t sizeCount, uint32_t uTimeoutMs)
{
    return PushI(pSrc, sizeCount, false, uTimeoutMs);
}

template <typename T> bool clSyncQueue<T>::Push(const T *pSrc, size_t sizeCount)
{
    return PushI(pSrc, sizeCount, false, clCondition::uWaitForever);
}

template <typename T> bool clSyncQueue<T>::Push(const T *pSrc, uint32_t uTimeoutMs)
{
    return PushI(pSrc, 1, true, uTimeoutMs);
}

template <typename T> bool clSyncQueue<T>::Push(const T *pSrc)
{
    return PushI(pSrc, 1, true, clCondition::uWaitForever);
}

template <typename T> bool clSyncQueue<T>::Pull(T *pDst, size_t sizeCount, uint32_t uTimeoutMs)
{
    return PullI(pDst, sizeCount, false, uTimeoutMs);
}

template <typename T> bool clSyncQueue<T>::Pull(T *pDst, size_t sizeCount)
{
    return PullI(pDst, sizeCount, false, clCondition::uWaitForever);
}

template <typename T> bool clSyncQueue<T>::Pull(T *pDst, uint32_t uTimeoutMs)
{
    return PullI(pDst, 1, true, uTimeoutMs);
}

template <typename T> bool clSyncQueue<T>::Pull(T *pDst)
{
    return PullI(pDst, 1, true, clCondition::uWaitForever);
}

template <typename T>
size_t clSyncQueue<T>::PullPartial(T *pDst, size_t sizeCount, uint32_t uTimeoutMs)
{
    return PullPartialI(pDst, sizeCount, uTimeoutMs);
}

template <typename T> size_t clSyncQueue<T>::PullPartial(T *pDst, size_t sizeCount)
{
    return PullPartialI(pDst, sizeCount, clCondition::uWaitForever);
}

template <typename T> int clSyncQueue<T>::PullStatus(T *pDst, size_t sizeCount)
{
    return PullStatusI(pDst, sizeCount, false);
}

template <typename T> int clSyncQueue<T>::PullStatus(T *pDst)
{
    return PullStatusI(pDst, 1, true);
}

template <typename T> int clSyncQueue<T>::PushStatus(const T *pSrc, size_t sizeCount)
{
    return PushStatusI(pSrc, sizeCount, false);
}

template <typename T> int clSyncQueue<T>::PushStatus(const T *pSrc)
{
    return PushStatusI(pSrc, 1, true);
}

// The two instances the player uses are compiled once, in fifo.cpp.
extern template class clQueue<int>;
extern template class clQueue<unsigned char>;
extern template class clSyncQueue<int>;
extern template class clSyncQueue<unsigned char>;
