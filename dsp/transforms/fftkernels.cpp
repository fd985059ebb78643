// The complex split-radix kernels of clTransformS (see fftkernels.h for the block
// kinds and the table addressing) and the vector forms of the real passes. Every
// kernel exists for float and double with the same steps, in one namespace per build:
// the body (fftkernelbody.h) over the vector primitives (fftvectors.h) with the widths
// of the build (fftbuild_*.h). Each call runs the widest build the processor has; no
// build enables FMA or any other change of the arithmetic, so all give the same bits.
#include "dsp/transforms/fftkernels.h"

#include "dsp/transforms/realkernels.h"
#include "foundation/cpu.h"

#define FFT_INLINE inline __attribute__((always_inline))

// The explicit instantiations of one build for one element type, so that every kernel
// is compiled under the target options in force where its build is included.
#define FFT_KERNEL(R, NAME, PARAMS, ARGS) template R NAME<T> PARAMS;

namespace transforms {
namespace {

namespace base {
#include "dsp/transforms/fftvectors.h"

#include "dsp/transforms/fftbuild_sse2.h"

#include "dsp/transforms/fftkernelbody.h"
#define T float
#include "dsp/transforms/fftkernels.def"
#undef T
#define T double
#include "dsp/transforms/fftkernels.def"
#undef T
} // namespace base

// The wide build's kernels are compiled for AVX2 (clang and GCC spell the region
// differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide {
#include "dsp/transforms/fftvectors.h"

#include "dsp/transforms/fftbuild_avx2.h"

#include "dsp/transforms/fftkernelbody.h"
#define T float
#include "dsp/transforms/fftkernels.def"
#undef T
#define T double
#include "dsp/transforms/fftkernels.def"
#undef T
} // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

FFT_INLINE bool RunWide()
{
    return cpu_features().bAVX2;
}

} // namespace

// Every entry point runs the build chosen for this processor.
#undef FFT_KERNEL
#define FFT_KERNEL(R, NAME, PARAMS, ARGS)                                                          \
    template <typename T> R NAME PARAMS                                                            \
    {                                                                                              \
        if (RunWide()) return wide::NAME ARGS;                                                     \
        return base::NAME ARGS;                                                                    \
    }
#include "dsp/transforms/fftkernels.def"
#undef FFT_KERNEL

#define FFT_KERNEL(R, NAME, PARAMS, ARGS) template R NAME<T> PARAMS;
#define T float
#include "dsp/transforms/fftkernels.def"
#undef T
#define T double
#include "dsp/transforms/fftkernels.def"
#undef T
#undef FFT_KERNEL

} // namespace transforms
