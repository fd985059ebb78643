#pragma once
// The scratch buffer of the single-factor rate stages: grown, never shrunk, to factor x
// count samples of double.
#include "foundation/alloc.h"

#include <cstdint>

// Block grown to at least lCount x lFactor doubles (64-byte aligned, contents not kept) and
// returned. A size of 2^31 bytes or more throws the allocator's std::runtime_error.
inline double *RateScratch(clDSPAlloc &Block, int32_t lCount, int32_t lFactor)
{
    const int64_t llCount = int64_t{lCount} * lFactor;
    if (Block.GetPtr() != nullptr && int64_t{Block.GetSize()} >= llCount * int64_t{sizeof(double)})
        return static_cast<double *>(Block.GetPtr());
    return AlignedBlockFor<double>(Block, llCount);
}
