#pragma once
// clItemBuffer: a circular history of N items stored twice over, so that the last N items
// are always contiguous in memory (the window of a streaming FIR filter or of the
// arbitrary-ratio resampler).
#include <cstddef>
#include <cstdint>

template <typename T> class clItemBuffer {
public:
    clItemBuffer() = default;
    clItemBuffer(const clItemBuffer &) = delete;
    clItemBuffer &operator=(const clItemBuffer &) = delete;

    virtual ~clItemBuffer()
    {
        delete[] pItems;
        pItems = nullptr;
        uSize = 0;
        uPos = 0;
    }

    // Window length N: 2N items, all 0, position 0. The old array is released first.
    void SetSize(uint64_t uNewSize)
    {
        delete[] pItems;
        pItems = nullptr;
        uSize = 0;
        uPos = 0;
        pItems = new T[static_cast<size_t>(2 * uNewSize)]();
        uSize = uNewSize;
    }

    // Position 0 and every item 0; the size stays.
    void Clear()
    {
        uPos = 0;
        for (uint64_t uItem = 0; uItem < 2 * uSize; uItem++)
            pItems[uItem] = T(0);
    }

    // Appends one item; afterwards GetWindow()[N - 1] is that item. N must be at least 1:
    // a buffer of size 0 has no item to write (callers skip Put for an empty window).
    void Put(T Item)
    {
        pItems[uPos] = Item;
        pItems[uPos + uSize] = Item;
        if (++uPos >= uSize) uPos = 0;
    }

    // The last N items, oldest first; items not yet put read as 0. The window is contiguous
    // because every item is stored twice.
    T *GetWindow() const { return pItems + uPos; }

    // Public so that a user that manages the array itself can replace it.
    uint64_t uSize = 0;  // N, the window length
    uint64_t uPos = 0;   // next write position, 0 .. N-1
    T *pItems = nullptr; // 2N items, owned (array new and delete)
};
