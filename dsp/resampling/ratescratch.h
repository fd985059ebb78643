#pragma once
// The scratch buffer of the single-factor rate stages: grown, never shrunk, to factor x
// count samples of double; and their zero insertion.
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

// Zero insertion by lFactor (1 or more): pDest[i x factor] = pSrc[i], the factor - 1 samples
// after each +0.0, the values clDSPOp::Interpolate writes, in one pass without a call per
// sample. pDest holds lCount x factor elements and does not overlap pSrc.
template <typename T>
inline void RateZeroInsert(T *pDest, const T *pSrc, int32_t lFactor, int32_t lCount)
{
    if (lFactor == 2) {
        for (int32_t i = 0; i < lCount; i++) {
            pDest[2 * static_cast<int64_t>(i)] = pSrc[i];
            pDest[2 * static_cast<int64_t>(i) + 1] = T(0);
        }
        return;
    }
    for (int32_t i = 0; i < lCount; i++) {
        T *pBlock = pDest + static_cast<int64_t>(i) * lFactor;
        pBlock[0] = pSrc[i];
        for (int32_t k = 1; k < lFactor; k++)
            pBlock[k] = T(0);
    }
}
