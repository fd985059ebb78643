#pragma once
// clSharedArray: an immutable byte array shared between copies through an
// atomic holder count, used for the tag texts and pictures of the track
// records. Copies may live and die on different threads.
#include <cstddef>
#include <cstdint>
#include <memory>

class clSharedArray {
public:
    // The null array: no bytes, c_str() and GetPtr() give null.
    clSharedArray() : sizeData(0) {}

    // A new array of uSize bytes, zeroed, followed by one NUL byte that is not
    // counted (so a text can be read through c_str()). The creator fills it
    // through GetWritable before it shares the array. Throws std::bad_alloc.
    static clSharedArray Allocate(size_t uSize);
    // A new array holding a copy of uSize bytes at vpData, followed by NUL.
    static clSharedArray FromBytes(const void *vpData, size_t uSize);

    // The bytes as NUL-terminated text; null for the null array.
    const char *c_str() const { return reinterpret_cast<const char *>(pData.get()); }
    // The bytes; null for the null array.
    const unsigned char *GetPtr() const { return pData.get(); }
    // Write access for the creator, before any copy is made.
    unsigned char *GetWritable() { return pData.get(); }
    // Bytes held, the terminating NUL not counted.
    size_t GetSize() const { return sizeData; }
    bool IsNull() const { return !pData; }
    // Drops this holder's share; the last holder frees the bytes.
    void Reset()
    {
        pData.reset();
        sizeData = 0;
    }
    // Holders of the bytes (0 for the null array).
    long GetHolderCount() const { return pData.use_count(); }

private:
    std::shared_ptr<unsigned char[]> pData;
    size_t sizeData;
};
