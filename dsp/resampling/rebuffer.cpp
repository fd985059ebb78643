// The re-buffer FIFO: power-of-two growth that keeps a wrapped stretch in order, and block
// copies of at most two pieces.
#include "dsp/resampling/rebuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

// Samples are held in a ring addressed by a read and a write position; lCount tells a full ring
// from an empty one, since the positions can coincide in both. Put has GrowFor make room before it
// copies, while Get refuses a request larger than lCount. Reserve and Commit split a Put in two,
// so that the caller writes straight into the storage. Either position may rest at lCapacity after
// a transfer that ends there, and is folded to 0 on later use.
clReBuffer::clReBuffer() : lCapacity(0), lWritePos(0), lReadPos(0), lCount(0) {}

clReBuffer::~clReBuffer()
{
    // An exception leaving a destructor would end the program, so it is swallowed here.
    try {
        Clear();
    } catch (...) {
    }
}

void clReBuffer::Reset()
{
    lWritePos = 0;
    lReadPos = 0;
    lCount = 0;
}

void clReBuffer::Clear()
{
    Reset();
    lCapacity = 0;
    Storage.Free();
}

template <typename T> void clReBuffer::GrowFor(int32_t lPut)
{
    const int64_t llElement = static_cast<int64_t>(sizeof(T));
    const int64_t llNeeded = (static_cast<int64_t>(lPut) + lCount) * llElement;
    if (llNeeded > Storage.GetSize()) {
        int64_t llNewSize = 1;
        while (llNewSize <= llNeeded)
            llNewSize *= 2;
        // Thrown before the storage or a position changes, so the stored elements survive; the
        // largest storage is thus 2^30 bytes.
        if (llNewSize > INT32_MAX)
            throw std::runtime_error("clReBuffer::Put(): lAllocSize > INT32_MAX");
        T *pData = static_cast<T *>(Storage.Resize(static_cast<int32_t>(llNewSize), size_t{64}));
        const int32_t lOldCapacity = lCapacity;
        const int32_t lNewCapacity = static_cast<int32_t>(llNewSize / llElement);
        const int32_t lRead = lReadPos >= lOldCapacity ? 0 : lReadPos;
        // With 8 doubles of capacity, read position 6 and 5 stored, a Put of 4 needs 72 bytes and
        // grows to 128. The 3 wrapped elements move from 0..2 to 8..10, and writing goes on at 11.
        // Capacity at least doubles, so they always fit.
        if (lCount > lOldCapacity - lRead) {
            const int32_t lWrapped = lCount - (lOldCapacity - lRead);
            std::memmove(pData + lOldCapacity, pData, static_cast<size_t>(lWrapped) * sizeof(T));
        }
        // The stored elements now run from lRead without a wrap (also when the read position
        // has just been moved back to 0 from the end), so the write position follows them.
        lWritePos = static_cast<int32_t>((static_cast<int64_t>(lRead) + lCount) % lNewCapacity);
        lReadPos = lRead;
        lCapacity = lNewCapacity;
    }
    if (lWritePos >= lCapacity) lWritePos = 0;
}

template <typename T> void clReBuffer::PutT(const T *pSrc, int32_t lPut)
{
    if (lPut <= 0) return;
    GrowFor<T>(lPut);
    T *pData = static_cast<T *>(Storage.GetPtr());
    // At capacity 8 and write position 6, a Put of 5 places 2 at the end and 3 at the front,
    // leaving the position at 3.
    const int32_t lFirst = std::min(lPut, lCapacity - lWritePos);
    std::memcpy(pData + lWritePos, pSrc, static_cast<size_t>(lFirst) * sizeof(T));
    if (lFirst < lPut) {
        std::memcpy(pData, pSrc + lFirst, static_cast<size_t>(lPut - lFirst) * sizeof(T));
        lWritePos = lPut - lFirst;
    } else {
        lWritePos += lFirst;
    }
    lCount += lPut;
}

double *clReBuffer::Reserve(int32_t lPut)
{
    if (lPut <= 0) return nullptr;
    // An empty FIFO starts again at the front, so the room runs unbroken as far as it can.
    if (lCount == 0) {
        lReadPos = 0;
        lWritePos = 0;
    }
    GrowFor<double>(lPut);
    // GrowFor assures enough free elements in total, not that they lie in one run.
    if (lCapacity - lWritePos < lPut) return nullptr;
    return static_cast<double *>(Storage.GetPtr()) + lWritePos;
}

void clReBuffer::Commit(int32_t lPut)
{
    if (lPut <= 0) return;
    lWritePos += lPut;
    lCount += lPut;
}

template <typename T> bool clReBuffer::GetT(T *pDest, int32_t lTake)
{
    if (lTake <= 0) return true;
    // Tested before any copy, so a short FIFO leaves pDest and the read position untouched.
    if (lCount < lTake) return false;
    const T *pData = static_cast<const T *>(Storage.GetPtr());
    if (lReadPos >= lCapacity) lReadPos = 0;
    const int32_t lFirst = std::min(lTake, lCapacity - lReadPos);
    std::memcpy(pDest, pData + lReadPos, static_cast<size_t>(lFirst) * sizeof(T));
    if (lFirst < lTake) {
        std::memcpy(pDest + lFirst, pData, static_cast<size_t>(lTake - lFirst) * sizeof(T));
        lReadPos = lTake - lFirst;
    } else {
        lReadPos += lFirst;
    }
    lCount -= lTake;
    return true;
}

void clReBuffer::Put(const double *dpSrc, int32_t lPut)
{
    PutT(dpSrc, lPut);
}

void clReBuffer::Put(const float *fpSrc, int32_t lPut)
{
    PutT(fpSrc, lPut);
}

bool clReBuffer::Get(double *dpDest, int32_t lTake)
{
    return GetT(dpDest, lTake);
}

bool clReBuffer::Get(float *fpDest, int32_t lTake)
{
    return GetT(fpDest, lTake);
}
