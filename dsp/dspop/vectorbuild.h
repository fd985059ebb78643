#pragma once
// The vector builds of the library's hot loops; not for users of the library.
//
// A loop written once (as a lambda or functor) is compiled into each build by inlining it
// into a function of that build's target: the baseline x86-64 build (SSE2), an AVX2 build
// without fused multiply-add for operations whose results are exact today, and an AVX2 +
// FMA build for those whose results carry a rounding bound (multiply-add, dot products,
// filters, reductions). dsp_run picks the widest build cpu_features() reports, so a test
// that forces the baseline runs the baseline build.
#include "foundation/cpu.h"

namespace dspop_detail {

template <typename Fn> __attribute__((flatten)) void RunBaseline(const Fn &Loop)
{
    Loop();
}

template <typename Fn> __attribute__((target("avx2"), flatten)) void RunAvx2(const Fn &Loop)
{
    Loop();
}

template <typename Fn> __attribute__((target("avx2,fma"), flatten)) void RunAvx2Fma(const Fn &Loop)
{
    Loop();
}

} // namespace dspop_detail

// Runs Loop in the widest build without fused multiply-add: the same bits in every build.
template <typename Fn> inline void dsp_run_exact(const Fn &Loop)
{
    if (cpu_features().bAVX2)
        dspop_detail::RunAvx2(Loop);
    else
        dspop_detail::RunBaseline(Loop);
}

// Runs Loop in the widest build, fused multiply-add included where the processor has it:
// results within the rounding bound of the operation, not always the baseline's bits.
template <typename Fn> inline void dsp_run_fused(const Fn &Loop)
{
    const clCpuFeatures Features = cpu_features();
    if (Features.bAVX2 && Features.bFMA)
        dspop_detail::RunAvx2Fma(Loop);
    else if (Features.bAVX2)
        dspop_detail::RunAvx2(Loop);
    else
        dspop_detail::RunBaseline(Loop);
}
