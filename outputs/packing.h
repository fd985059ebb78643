#pragma once
// The builds of the sample-packing kernels of clMiniEngine: one table of the
// kernels per build, so that tests and benchmarks can run each build beside
// the scalar definition. The player calls the clMiniEngine static kernels,
// which run the widest build the processor has (cpu_features()).
#include <cstdint>

struct clPackKernels {
    using Convert = void (*)(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    using Extract32 = void (*)(int32_t *pDst, const int32_t *pSrc, uint32_t uIndex,
                               uint32_t uChannels, uint64_t uCount);
    using Extract8 = void (*)(unsigned char *pDst, const unsigned char *pSrc, uint32_t uIndex,
                              uint32_t uChannels, uint64_t uCount);
    using Spread = void (*)(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                            uint64_t uCount);

    Convert PackInt16LSB, PackInt16MSB, PackInt24LSB, PackInt24MSB, PackInt32LSB, PackInt32MSB,
        PackInt32LSB24, PackInt32MSB24, PackFloat32LSB, PackFloat32MSB, PackFloat64LSB,
        PackFloat64MSB;
    Extract32 ExtractChannelInt32;
    Extract8 ExtractChannelBytes;
    Spread InterleaveBytes, InterleaveInt16, InterleaveInt24, InterleaveInt32;
    Spread InterleavePairBytes, InterleavePairInt16, InterleavePairInt24, InterleavePairInt32;
};

enum class ePackBuild {
    Scalar, // plain loops, not vectorised: the definition
    SSE2,   // the baseline x86-64 build, vectorised
    AVX2,   // vectorised for AVX2; SSE2 on a processor without it
};

// The table of one build.
const clPackKernels &packing_kernels(ePackBuild eBuild);
// The build the clMiniEngine kernels run now.
ePackBuild packing_build();
