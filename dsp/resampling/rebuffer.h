#pragma once
// clReBuffer: the growable ring FIFO of double or float samples through which the filters
// take input and give output in blocks of any size while they work in blocks of their own.
#include "foundation/alloc.h"

#include <cstdint>

class clReBuffer {
public:
    clReBuffer();
    virtual ~clReBuffer();
    clReBuffer(const clReBuffer &) = delete;
    clReBuffer &operator=(const clReBuffer &) = delete;

    // Empties the FIFO; capacity and storage stay.
    virtual void Reset();

    // Appends lCount elements (lCount >= 0), growing the storage to the smallest power of two
    // of bytes strictly above what the stored and new elements need. A failing growth throws
    // the allocator's exception before anything changes. One FIFO holds one element type.
    void Put(const double *dpSrc, int32_t lCount);
    void Put(const float *fpSrc, int32_t lCount);
    // Moves the lCount oldest elements to dst and returns true; with fewer stored returns
    // false and changes nothing (dst untouched). A count of 0 is always true.
    bool Get(double *dpDest, int32_t lCount);
    bool Get(float *fpDest, int32_t lCount);
    // Room for lPut doubles written in place: a pointer to lPut free elements of storage
    // that Commit(lPut) then appends as Put would, or nullptr (for a count of 0 or below,
    // or when the room at the write position wraps: use Put). The storage grows as for a
    // Put of lPut, with the same exceptions; an empty FIFO starts again at the front. Until
    // Commit the FIFO holds what it held. Not for a FIFO of floats.
    double *Reserve(int32_t lPut);
    // Appends the lPut elements written at the pointer the last Reserve of at least lPut
    // returned.
    void Commit(int32_t lPut);
    // Reset, then the storage freed: the next Put allocates again.
    void Clear();

    // Elements stored.
    int32_t GetCount() const { return lCount; }

protected:
    // Grows the storage for lPut more elements (see Put) and puts the write position in
    // range.
    template <typename T> void GrowFor(int32_t lPut);
    template <typename T> void PutT(const T *pSrc, int32_t lPut);
    template <typename T> bool GetT(T *pDest, int32_t lTake);

    int32_t lCapacity; // elements the storage holds
    int32_t lWritePos;
    int32_t lReadPos;
    int32_t lCount;
    clDSPAlloc Storage;
};
