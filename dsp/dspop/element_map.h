#pragma once
// The element loop of the one-source element-wise operations (sample format conversion,
// sign, roots, squares and clamps); not for users of the library. The vectorised loops run
// in the widest exact build (vectorbuild.h), so every build gives the same bits.
#include "dsp/dspop/vectorbuild.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// True when the count elements of the two arrays share no byte.
template <typename D, typename S>
inline bool dsp_disjoint(const D *pDest, const S *pSrc, int32_t lCount)
{
    const uintptr_t uDest = reinterpret_cast<uintptr_t>(pDest);
    const uintptr_t uSrc = reinterpret_cast<uintptr_t>(pSrc);
    const uintptr_t uCount = static_cast<uintptr_t>(lCount);
    return uDest + uCount * sizeof(D) <= uSrc || uSrc + uCount * sizeof(S) <= uDest;
}

// True when converting a block of elements at a time (all of a block's source elements read
// before any of its destination elements is written) gives exactly the results of the plain
// loop in rising order: the arrays are disjoint, or the destination starts no later than the
// source and its elements are no larger, so writing dst[i] never touches a source element
// after i. Every other overlap needs the plain loop.
template <typename D, typename S>
inline bool dsp_block_safe(const D *pDest, const S *pSrc, int32_t lCount)
{
    return dsp_disjoint(pDest, pSrc, lCount) ||
           (sizeof(D) <= sizeof(S) &&
            reinterpret_cast<uintptr_t>(pDest) <= reinterpret_cast<uintptr_t>(pSrc));
}

// The loop over arrays that do not overlap, which the compiler may vectorise freely.
template <typename D, typename S, typename Fn>
inline void dsp_map_disjoint(D *__restrict pDest, const S *__restrict pSrc, int32_t lCount, Fn Map)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = Map(pSrc[lIndex]);
}

// dst[i] = Map(src[i]) for i from 0 to count - 1, with the results of the plain loop in
// rising order in which each source element is read before the destination element is
// written; a count <= 0 touches nothing. Disjoint arrays, and one array in place, run a loop
// the compiler vectorises; other overlaps that allow it go through Map a block at a time.
//
// Where the arrays overlap, source elements are read with memcpy: callers may pass the same
// storage as two element types (float <- int32 in place), and a byte-wise read keeps every
// read of the source ordered before the later writes of the destination.
template <typename D, typename S, typename Fn>
inline void dsp_map_elements(D *pDest, const S *pSrc, int32_t lCount, Fn Map)
{
    if (lCount <= 0) return;
    if (dsp_disjoint(pDest, pSrc, lCount)) {
        dsp_run_exact([=] { dsp_map_disjoint(pDest, pSrc, lCount, Map); });
        return;
    }
    if constexpr (std::is_same_v<D, S>) {
        if (pDest == pSrc) {
            dsp_run_exact([=] {
                for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
                    pDest[lIndex] = Map(pDest[lIndex]);
            });
            return;
        }
    }
    int32_t lIndex = 0;
    if (dsp_block_safe(pDest, pSrc, lCount)) {
        constexpr int32_t kBlock = 16;
        for (; lCount - lIndex >= kBlock; lIndex += kBlock) {
            S Src[kBlock];
            std::memcpy(Src, pSrc + lIndex, sizeof(Src));
            for (int32_t j = 0; j < kBlock; j++)
                pDest[lIndex + j] = Map(Src[j]);
        }
    }
    for (; lIndex < lCount; lIndex++) {
        S Src;
        std::memcpy(&Src, pSrc + lIndex, sizeof(Src));
        pDest[lIndex] = Map(Src);
    }
}
