#pragma once
// The element-wise loops of the DSP vector library, shared by its families; not for users
// of the library. Each is one in-order loop without `restrict`, so a result may be the very
// same array as an operand: element i is read as it stands when the loop reaches it. The
// compiler vectorises the loops and checks overlap at run time. Each runs in the widest
// exact build (vectorbuild.h): no build fuses operations, so all give the same bits.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/vectorbuild.h"

#include <cstdint>
#include <type_traits>

namespace dspop_detail {

template <typename T> struct IsComplex : std::false_type {
};
template <> struct IsComplex<clDSPComplexD> : std::true_type {
};
template <> struct IsComplex<clDSPComplexF> : std::true_type {
};

// pDest[i] = pA[i] op pB[i].
template <typename Op, typename T>
inline void ApplyArrays(T *pDest, const T *pA, const T *pB, int32_t lCount)
{
    dsp_run_exact([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = Op()(pA[lIndex], pB[lIndex]);
    });
}

// pVect[i] = pVect[i] op pSrc[i]; the second operand may be real where pVect is complex.
template <typename Op, typename T, typename U>
inline void ApplyInPlace(T *pVect, const U *pSrc, int32_t lCount)
{
    dsp_run_exact([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pVect[lIndex] = Op()(pVect[lIndex], pSrc[lIndex]);
    });
}

// pDest[i] = pSrc[i] op Value; with pDest == pSrc the in-place scalar form.
template <typename Op, typename T, typename U>
inline void ApplyScalar(T *pDest, const T *pSrc, U Value, int32_t lCount)
{
    dsp_run_exact([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pDest[lIndex] = Op()(pSrc[lIndex], Value);
    });
}

// pVect[i] = pVect[i] op Value. Kept apart from ApplyScalar so that the compiler sees one
// array and needs no overlap check.
template <typename Op, typename T, typename U>
inline void ApplyScalarInPlace(T *pVect, U Value, int32_t lCount)
{
    dsp_run_exact([=] {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
            pVect[lIndex] = Op()(pVect[lIndex], Value);
    });
}

} // namespace dspop_detail
