#pragma once
// clReBufferT: a growable ring FIFO of sample values between a decoder's
// callback, which puts whole decoded frames, and a reader, which takes as
// many values as it was asked for. The storage is 64-byte aligned, locked in
// memory, grows to powers of two and never shrinks, so steady decoding
// allocates nothing. One thread uses it at a time.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "foundation/alloc.h"

template <typename T> class clReBufferT {
public:
    clReBufferT() : uSize(0), iPut(0), iGet(0), iCount(0) {}
    virtual ~clReBufferT() {}
    clReBufferT(const clReBufferT &) = delete;
    clReBufferT &operator=(const clReBufferT &) = delete;

    // Empties the ring; the storage stays.
    virtual void Reset()
    {
        iPut = 0;
        iGet = 0;
        iCount = 0;
    }

    // Values held.
    int32_t GetCount() const { return iCount; }
    // Capacity in values.
    uint32_t GetSize() const { return uSize; }

    // Appends iPutCount values, growing the storage when they do not fit.
    // Throws std::runtime_error when the storage cannot be had (the ring is
    // unchanged then).
    void Put(const T *pSource, int32_t iPutCount)
    {
        if (iPutCount <= 0) return;
        const int64_t llBytes = (static_cast<int64_t>(iCount) + iPutCount) * int64_t(sizeof(T));
        if (llBytes > Buffer.GetSize()) Grow(llBytes);
        if (static_cast<uint32_t>(iPut) >= uSize) iPut = 0;
        T *pData = static_cast<T *>(Buffer.GetPtr());
        const int32_t iFirst = std::min<int32_t>(iPutCount, static_cast<int32_t>(uSize) - iPut);
        std::memcpy(pData + iPut, pSource, static_cast<size_t>(iFirst) * sizeof(T));
        std::memcpy(pData, pSource + iFirst, static_cast<size_t>(iPutCount - iFirst) * sizeof(T));
        iPut = static_cast<int32_t>((static_cast<uint32_t>(iPut) + iPutCount) % uSize);
        iCount += iPutCount;
    }

    // Moves up to iGetCount of the oldest values to pDest (in at most two
    // pieces) and returns how many it moved.
    int32_t Get(T *pDest, int32_t iGetCount)
    {
        const int32_t n = std::min(iGetCount, iCount);
        if (n <= 0) return 0;
        if (static_cast<uint32_t>(iGet) >= uSize) iGet = 0;
        const T *pData = static_cast<const T *>(Buffer.GetPtr());
        const int32_t iFirst = std::min<int32_t>(n, static_cast<int32_t>(uSize) - iGet);
        std::memcpy(pDest, pData + iGet, static_cast<size_t>(iFirst) * sizeof(T));
        std::memcpy(pDest + iFirst, pData, static_cast<size_t>(n - iFirst) * sizeof(T));
        iGet = static_cast<int32_t>((static_cast<uint32_t>(iGet) + n) % uSize);
        iCount -= n;
        return n;
    }

protected:
    // Storage of the smallest power of two strictly above llNeeded bytes,
    // the values kept in ring order: a part that wrapped to the start of the
    // old storage moves to just behind the old end.
    void Grow(int64_t llNeeded)
    {
        int64_t llBytes = 1;
        while (llBytes <= llNeeded)
            llBytes <<= 1;
        if (llBytes > INT32_MAX) throw std::runtime_error("clReBufferT<>::Put(): buffer too large");
        const uint32_t uOldSize = uSize;
        T *pData = static_cast<T *>(Buffer.Resize(static_cast<int32_t>(llBytes), 64));
        const uint32_t uTail = uOldSize - static_cast<uint32_t>(iGet);
        if (iCount > 0 && static_cast<uint32_t>(iCount) > uTail) {
            const uint32_t uWrapped = static_cast<uint32_t>(iCount) - uTail;
            std::memcpy(pData + uOldSize, pData, uWrapped * sizeof(T));
        }
        uSize = static_cast<uint32_t>(llBytes / int64_t(sizeof(T)));
        if (iCount == 0) iGet = 0;
        iPut = static_cast<int32_t>((static_cast<uint32_t>(iGet) + iCount) % uSize);
    }

    uint32_t uSize; // capacity in values
    int32_t iPut;   // where the next value goes
    int32_t iGet;   // the oldest value
    int32_t iCount; // values held
    clDSPAlloc Buffer;
};
