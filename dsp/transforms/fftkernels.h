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
// The kernels are built twice, for any x86-64 processor (SSE2) and for AVX2; the first
// call of a kernel picks the AVX2 build when the processor has it. Both builds give
// the same bits.

namespace transforms {

// True when the processor can run the AVX2 build.
bool WideKernelsSupported();

// True when the AVX2 build runs: the processor's choice, or the last SelectWideKernels.
bool WideKernelsSelected();

// From now on runs the AVX2 build (bWide, where supported) or the SSE2 build; lets a
// test compare the two. Call it only while no transform runs.
void SelectWideKernels(bool bWide);

// Radix-4 pass over the whole array (a kind-A block of n/2 points, giving quarters
// of kinds A, B, A, A), odd points' twiddles interpolated from the table for n/4
// entries. The backward form reads the input conjugated.
template <typename T> void FirstPassForward(int n, T *a, const T *t);
template <typename T> void FirstPassBackward(int n, T *a, const T *t);

// The pass on a kind-A block of m reals (t: the table for m/2 entries), giving
// quarters A, B, A, A; on a kind-B block (t: the table for m entries), giving A, B, A, B.
template <typename T> void MiddlePassA(int m, T *a, const T *t);
template <typename T> void MiddlePassB(int m, T *a, const T *t);

// Finishes a leaf of 256 or 512 reals whose own pass is done (kind A if split is 1,
// kind B if 0).
template <typename T> void LeafTransform(int l, int split, T *a, int nw, const T *table);

// Straight-line finishes of 16 points (t: the table for 8 entries for A, for 32 entries
// for B) and of 8 points (t: the table for 8 entries; 8A reads only t[1] = cos(pi/4)).
template <typename T> void Butterfly16A(T *a, const T *t);
template <typename T> void Butterfly16B(T *a, const T *t);
template <typename T> void Butterfly8A(T *a, const T *t);
template <typename T> void Butterfly8B(T *a, const T *t);

// Finishes every block below the first pass of a transform of 512 < n <= 2^18 reals.
template <typename T> void RadixFourRecursion(int n, T *a, int nw, const T *table);

// Runs the passes that end at position j before leaf number k (counted from the end
// of the array); returns the leaf's split flag.
template <typename T> int TreeStep(int l, int j, int k, T *a, int nw, const T *table);

// The recursion restricted to one part of part reals of a transform of n reals;
// B serves the part whose last quarter continues the array's kind-B quarter.
template <typename T> void RecursionJobA(int n, int part, T *a, int nw, const T *table);
template <typename T> void RecursionJobB(int n, int part, T *a, int nw, const T *table);

// Bit-reversal permutation of the n/2 points (work: the index table built with the
// twiddles); the conjugating form also negates every imaginary part exactly once.
template <typename T> void BitReverse(int n, const int *work, T *a);
template <typename T> void BitReverseConj(int n, const int *work, T *a);

// Fixed permutations of 16 and 8 points: position k takes r(k), or, for the Neg
// forms, r((N - k) mod N).
template <typename T> void BitReverse16(T *a);
template <typename T> void BitReverse16Neg(T *a);
template <typename T> void BitReverse8(T *a);
template <typename T> void BitReverse8Neg(T *a);

// The 4-point transforms (8 reals) and the 2-point transform (4 reals).
template <typename T> void Transform8Forward(T *a);
template <typename T> void Transform8Backward(T *a);
template <typename T> void Transform4(T *a);

} // namespace transforms
