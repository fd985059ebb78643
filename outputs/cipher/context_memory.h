#pragma once
// Where the cipher module's contexts come from and go to: the process heap,
// unless a test replaces both ends to fail allocations or inspect what is freed.

#include <cstddef>

// Allocates cbSize bytes for a context; null when memory is short.
void *cipher_context_alloc(size_t cbSize);

// Releases a block from cipher_context_alloc() of cbSize bytes (the caller has wiped it).
void cipher_context_release(void *pBlock, size_t cbSize);

// For tests only: replaces the allocation and the release (both null: the heap again).
// The release sees each block with its size before it is handed back.
using cipher_alloc_fn = void *(*)(size_t cbSize);
using cipher_release_fn = void (*)(void *pBlock, size_t cbSize);
void cipher_set_test_memory(cipher_alloc_fn fnAlloc, cipher_release_fn fnRelease);

// Overwrites cbSize bytes with zeros in a way the compiler keeps.
void cipher_wipe(void *pBlock, size_t cbSize);
