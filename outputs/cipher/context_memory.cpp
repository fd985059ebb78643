// The cipher module's context allocation, its test seam and the kept wipe.

#include "outputs/cipher/context_memory.h"

#include <cstdlib>
#include <cstring>

namespace {
// Sends context allocation and release through two replaceable function pointers, with calloc and
// free as the fallback while they are null. Exchange them only while no context is held, so that
// each block returns to the allocator it came from.
cipher_alloc_fn g_fnAlloc = nullptr;
cipher_release_fn g_fnRelease = nullptr;
} // namespace

void *cipher_context_alloc(size_t cbSize)
{
    return g_fnAlloc ? g_fnAlloc(cbSize) : std::calloc(1, cbSize);
}

void cipher_context_release(void *pBlock, size_t cbSize)
{
    if (g_fnRelease)
        g_fnRelease(pBlock, cbSize);
    else
        std::free(pBlock);
}

void cipher_set_test_memory(cipher_alloc_fn fnAlloc, cipher_release_fn fnRelease)
{
    g_fnAlloc = fnAlloc;
    g_fnRelease = fnRelease;
}

void cipher_wipe(void *pBlock, size_t cbSize)
{
    explicit_bzero(pBlock, cbSize);
}
