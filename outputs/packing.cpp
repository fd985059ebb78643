// The sample-packing kernels of clMiniEngine in three builds of one body
// (packingbody.h): scalar, baseline SSE2 and AVX2, the widest one the
// processor has run by the clMiniEngine statics.
#include "outputs/packing.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "foundation/cpu.h"
#include "outputs/miniengine.h"

namespace {

// GCC builds the scalar body with its vectoriser off and the other two with it on;
// clang has no such regions, so there only the target differs. Every build gives the
// same bytes either way.
#if defined(__clang__)
#define PACK_SCALAR_BEGIN
#define PACK_BASE_BEGIN
#define PACK_WIDE_BEGIN                                                                            \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define PACK_SCALAR_END
#define PACK_BASE_END
#define PACK_WIDE_END _Pragma("clang attribute pop")
#else
// The push saves the current options, so what follows applies only up to the matching pop.
#define PACK_SCALAR_BEGIN _Pragma("GCC push_options") _Pragma("GCC optimize(\"no-tree-vectorize\")")
#define PACK_BASE_BEGIN _Pragma("GCC push_options") _Pragma("GCC optimize(\"tree-vectorize\")")
#define PACK_WIDE_BEGIN                                                                            \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")                                    \
        _Pragma("GCC optimize(\"tree-vectorize\")")
#define PACK_SCALAR_END _Pragma("GCC pop_options")
#define PACK_BASE_END _Pragma("GCC pop_options")
// Without this pop, Active() and the functions after it would be built for AVX2 too and could
// fault on a processor that lacks it, before any choice is made.
#define PACK_WIDE_END _Pragma("GCC pop_options")
#endif

PACK_SCALAR_BEGIN
namespace scalar {
#define PACK_SHUFFLE 0
#include "outputs/packingbody.h"
#undef PACK_SHUFFLE
} // namespace scalar
PACK_SCALAR_END

PACK_BASE_BEGIN
namespace base {
// Keeps the byte-shuffle intrinsic out of this build: it needs SSSE3, which the x86-64 baseline
// does not include.
#define PACK_SHUFFLE 0
#include "outputs/packingbody.h"
#undef PACK_SHUFFLE
} // namespace base
PACK_BASE_END

PACK_WIDE_BEGIN
namespace wide {
// The AVX2 target includes SSSE3, so the shuffle forms compile here. The separate namespace gives
// the templates distinct instantiations, so no AVX2 code can stand in for a baseline kernel.
#define PACK_SHUFFLE 1
#include "outputs/packingbody.h"
#undef PACK_SHUFFLE
} // namespace wide
PACK_WIDE_END

const clPackKernels &Active()
{
    // The processor is asked before the wide table is used, since its kernels may hold
    // instructions that an older one cannot execute.
    return cpu_features().bAVX2 ? wide::g_Kernels : base::g_Kernels;
}

} // namespace

const clPackKernels &packing_kernels(ePackBuild eBuild)
{
    switch (eBuild) {
    case ePackBuild::Scalar:
        return scalar::g_Kernels;
    case ePackBuild::AVX2:
        // Without AVX2 this returns the very table that SSE2 gives, so a comparison of the two
        // builds then compares one with itself.
        return cpu_features().bAVX2 ? wide::g_Kernels : base::g_Kernels;
    case ePackBuild::SSE2:
    default:
        return base::g_Kernels;
    }
}

// Uses the same test as Active(); the two must change together, or the reported build would not be
// the one running.
ePackBuild packing_build()
{
    return cpu_features().bAVX2 ? ePackBuild::AVX2 : ePackBuild::SSE2;
}

// Name is both the static method and the table field, so a name missing from either does not
// compile.
#define PACK_CONVERT(Name)                                                                         \
    void clMiniEngine::Name(void *vpDst, const int32_t *pSrc, uint64_t uCount)                     \
    {                                                                                              \
        Active().Name(vpDst, pSrc, uCount);                                                        \
    }
// uIndex and uStep count values, not bytes: InterleaveInt24 with index 1 and step 2 writes at byte
// offsets 3, 9, 15.
#define PACK_SPREAD(Name)                                                                          \
    void clMiniEngine::Name(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,       \
                            uint64_t uCount)                                                       \
    {                                                                                              \
        Active().Name(vpDst, vpSrc, uIndex, uStep, uCount);                                        \
    }

// A new kernel also needs a field in clPackKernels and an entry at the same position in g_Kernels,
// which is filled by order. For sample 0x12345678, PackInt24LSB writes 56 34 12 and PackInt24MSB
// writes 12 34 56.
PACK_CONVERT(PackInt16LSB)
PACK_CONVERT(PackInt16MSB)
PACK_CONVERT(PackInt24LSB)
PACK_CONVERT(PackInt24MSB)
PACK_CONVERT(PackInt32LSB)
PACK_CONVERT(PackInt32MSB)
PACK_CONVERT(PackInt32LSB24)
PACK_CONVERT(PackInt32MSB24)
PACK_CONVERT(PackFloat32LSB)
PACK_CONVERT(PackFloat32MSB)
PACK_CONVERT(PackFloat64LSB)
PACK_CONVERT(PackFloat64MSB)
PACK_SPREAD(InterleaveBytes)
PACK_SPREAD(InterleaveInt16)
PACK_SPREAD(InterleaveInt24)
PACK_SPREAD(InterleaveInt32)
PACK_SPREAD(InterleavePairBytes)
PACK_SPREAD(InterleavePairInt16)
PACK_SPREAD(InterleavePairInt24)
PACK_SPREAD(InterleavePairInt32)

#undef PACK_CONVERT
#undef PACK_SPREAD

void clMiniEngine::ExtractChannelInt32(int32_t *pDst, const int32_t *pSrc, uint32_t uIndex,
                                       uint32_t uChannels, uint64_t uCount)
{
    // Written out because the typed pointers fit neither macro. uChannels is the distance between
    // samples read: index 1 of 2 channels takes source values 1, 3, 5.
    Active().ExtractChannelInt32(pDst, pSrc, uIndex, uChannels, uCount);
}

void clMiniEngine::ExtractChannelBytes(unsigned char *pDst, const unsigned char *pSrc,
                                       uint32_t uIndex, uint32_t uChannels, uint64_t uCount)
{
    Active().ExtractChannelBytes(pDst, pSrc, uIndex, uChannels, uCount);
}
