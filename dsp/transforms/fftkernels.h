#pragma once
// The complex split-radix kernels behind clTransformS, for float and double.
//
// An array of n reals holds N = n/2 complex points as (re, im) pairs; every length
// and offset below counts reals. The transform is a decimation in frequency: a
// radix-4 pass over the whole array, a depth-first recursion of radix-4 passes down
// to leaves of 256 or 512 reals, fixed 16- and 8-point networks inside the leaves,
// and a final bit-reversal permutation into natural order.
//
// Block kinds: a block of M points is finished as kind A when position k holds
// sum_j x[j] e^(+2 pi i j r(k) / M), as kind B when it holds
// sum_j x[j] e^(+2 pi i j (r(k) + 1/2) / M), r(k) being k with its log2 M bits reversed.
//
// "The table for s entries" is table + nw - s (the twiddle table keeps a complete
// table for every smaller power of two at its end). No kernel allocates, checks its
// arguments or keeps state; all arithmetic is done in T.
//
// The kernels are built for any x86-64 processor (SSE2) and for AVX2; every call runs
// the AVX2 build when cpu_features() reports AVX2 (foundation/cpu.h, which also lets a
// test force the baseline). Both builds give the same bits. The kernels and their
// promises are listed once, in fftkernels.def.
namespace transforms {

#define FFT_KERNEL(R, NAME, PARAMS, ARGS) template <typename T> R NAME PARAMS;
#include "dsp/transforms/fftkernels.def"
#undef FFT_KERNEL

} // namespace transforms
