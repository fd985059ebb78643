#pragma once
// clTransformT: a small single-threaded real FFT in extended precision (used with
// long double), for designs that need more than double precision through a whole
// chain of transforms, logarithms and exponents.
//
// It computes the real transform of clTransformS::RFFT, with the same packed spectrum
// [R0, R(n/2), R1, I1, ..., R(n/2-1), I(n/2-1)], R[k] + i I[k] = sum_j x[j] e^(+2 pi i jk/n),
// the same inverse and the same missing scale, but with tables of its own (kept in
// bit-reversed order), a bit reversal followed by radix-4 passes of growing span, and
// every number, tables included, in T. The caller reads the members directly: it fills
// pldBuffer (or an array of its own of lSize values), calls
// RFFT(n, sign, data, piWork, pldTable), and multiplies by ldScale after a forward and
// an inverse transform of n = lSize values (by 2/n for a smaller n).
#include "foundation/alloc.h"

#include <cstdint>

template <typename T> class clTransformT {
public:
    clTransformT();
    virtual ~clTransformT();

    // Prepares transforms of n values (a power of two, at least 2): frees the old
    // arrays, sets lSize = n and ldScale = 2/n (real) or 1/n (complex), allocates the
    // buffer (n values, 2n in complex mode), the work array and the table, and builds
    // the tables. Throws std::range_error "clDSPOp::TwosExp(): overflow" for a complex
    // n above 2^30 (no arrays are held then) and the allocators' failures.
    void Initialize(int n, bool real = true);

    // In-place real transform of n <= lSize values with the tables of a real-mode
    // object. sign >= 0: values to packed spectrum; sign < 0: packed spectrum to
    // (R0 + R(n/2) (-1)^j)/2 + sum_{k=1}^{n/2-1} (R[k] cos(2 pi jk/n) + I[k] sin(2 pi jk/n)).
    // Validates nothing.
    void RFFT(int n, int sign, T *data, int *work, T *table);

    int32_t lSize; // the n of Initialize; 0 before and after
    int *piWork;   // [0] twiddles built, [1] cosines built, [2..] bit-reversal scratch
    T ldScale;     // 2/n (real) or 1/n (complex): makes forward and inverse an identity
    T *pldTable;   // twiddles (pairs e^(i (pi/2) rho(q)), q bit-reversed), then cosines
    T *pldBuffer;  // n values (real mode) or 2n (complex mode) for the caller
    clDSPAlloc allocWork;
    clDSPAlloc allocTable;
    clDSPAlloc allocBuffer;

private:
    void BuildTwiddles(int nw, int *work, T *w);
    // Moves complex pair p (p < n/2) to the log2(n/2)-bit reversal of p; ip is scratch.
    void BitReverse(int n, int *ip, T *a);
    // The radix-4 passes over n reals in bit-reversed order; Conj conjugates the
    // result of the last pass.
    template <bool Conj> void Passes(int n, T *a, const T *w);
    void FirstPass(int n, T *a, const T *w);
    void MiddlePass(int n, int l, T *a, const T *w);
    void Free();
};
