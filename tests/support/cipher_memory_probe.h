#pragma once
// A stand-in for the cipher module's context memory: counts live blocks, fails
// chosen allocations, hands out blocks full of 0xA5 (so a context that is not
// zeroed shows) and checks that every released block was wiped to zeros.
#include "outputs/cipher/context_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct CipherMemoryProbe {
    static inline int iLive = 0;
    static inline int iAllocs = 0;
    static inline int iFailAlloc = 0;     // the allocation number (from 1) that fails
    static inline int iReleasedDirty = 0; // released blocks with a non-zero byte
    static inline int iReleased = 0;

    CipherMemoryProbe()
    {
        iLive = iAllocs = iFailAlloc = iReleasedDirty = iReleased = 0;
        cipher_set_test_memory(&Alloc, &Release);
    }
    ~CipherMemoryProbe() { cipher_set_test_memory(nullptr, nullptr); }

    static void *Alloc(size_t cbSize)
    {
        if (++iAllocs == iFailAlloc) return nullptr;
        void *pBlock = std::malloc(cbSize);
        if (pBlock) {
            std::memset(pBlock, 0xa5, cbSize);
            iLive++;
        }
        return pBlock;
    }
    static void Release(void *pBlock, size_t cbSize)
    {
        const auto *puBytes = static_cast<const uint8_t *>(pBlock);
        for (size_t i = 0; i < cbSize; i++)
            if (puBytes[i] != 0) {
                iReleasedDirty++;
                break;
            }
        iReleased++;
        iLive--;
        std::free(pBlock);
    }
};
