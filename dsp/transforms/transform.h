#pragma once
// clTransformS: in-place fast Fourier and cosine transforms of power-of-two length in
// single and double precision.
//
// The object owns no data. Every entry point has the shape (n, sign, data, work,
// table): it transforms the n values of data in place with an integer work array and
// a twiddle table that the caller owns, sets work[0] = work[1] = 0 before the first
// call, and keeps. The first call of a size fills them; they then serve every
// transform up to that size, and a larger call rebuilds them. Sizes the caller
// provides (2^e = n/2 for CFFT, 2^e >= n for RFFT):
//   CFFT: table n/4 values, work 2 + 2^floor(e/2) ints;
//   RFFT: table n/2 values, work 2 + 2^floor(e/2) ints;
//   DCT:  table 5n/4 values, work ceil(2 + sqrt(n/2)) ints.
//
// Direction: sign >= 0 is forward, with the kernel e^(+2 pi i jk/N); sign < 0 is
// backward, e^(-2 pi i jk/N). Nothing is scaled: forward then backward multiplies by
// N (by n/2 for the real transform). Nothing is checked either: n must be a power of
// two (at least 2 for RFFT and DCT) and the arrays as large as above.
//
// Complex transforms above 2^18 reals run their recursion in two (up to 2^20 reals)
// or four parts; with the environment variable DSP_USE_THREADPOOLS set to a non-zero
// integer the object has a pool of 4 workers that run the parts, otherwise they run
// one after another on the calling thread. Both give the same bits. One transform at
// a time per object.
#include "foundation/threadpool.h"

#include <cstdint>

// One part of a large complex transform, as a pool worker runs it.
struct TransformJob {
    int n;               // length of the whole transform, in reals
    int part;            // length of this part, in reals: n/2 or n/4
    void *partData;      // start of this part: data + part * job index
    int nw;              // the twiddle table's size, work[0]
    const void *table;   // the twiddle table
    int selector;        // the job that continues the kind-B quarter: 0 of 2, 1 of 4
    int64_t elementSize; // 4 for float, 8 for double
};

class clTransformS : public clThreadPool {
public:
    // Reads DSP_USE_THREADPOOLS and starts the pool when it asks for one. Throws
    // the environment's clXEnvironment, clXString "clString::ToInt(): not an
    // integer" for a value that is not an integer, and the pool's start failures.
    clTransformS();
    ~clTransformS() override;

    // Complex transform of the n/2 points stored as (re, im) pairs:
    // data[k] <- sum_j x[j] e^(+-2 pi i jk/(n/2)), natural order. n < 4 changes nothing.
    void CFFT(int n, int sign, float *data, int *work, float *table);
    void CFFT(int n, int sign, double *data, int *work, double *table);

    // Real transform of n values. sign >= 0: data becomes the packed spectrum
    // [R0, R(n/2), R1, I1, ..., R(n/2-1), I(n/2-1)] with R[k] + i I[k] =
    // sum_j x[j] e^(+2 pi i jk/n). sign < 0: from that layout,
    // x[j] = (R0 + R(n/2) (-1)^j)/2 + sum_{k=1}^{n/2-1} (R[k] cos(2 pi jk/n) + I[k] sin(2 pi
    // jk/n)). The cosine table (n/4 entries) follows the twiddles in table; work[1] holds its size.
    void RFFT(int n, int sign, float *data, int *work, float *table);
    void RFFT(int n, int sign, double *data, int *work, double *table);
    // RFFT(n, -1, data, work, table) for a packed spectrum whose values from data[lZeroFrom]
    // on (2 <= lZeroFrom) are +0, whatever data holds there: the same bits as RFFT on the
    // spectrum with those zeros written. When lZeroFrom is small beside n the zeros are
    // mostly neither written nor read: the linear pass skips the steps that would combine
    // zeros into zeros, and the first complex pass computes its inputs of zeros in place.
    void RFFTBackwardLow(int n, float *data, int *work, float *table, int lZeroFrom);
    void RFFTBackwardLow(int n, double *data, int *work, double *table, int lZeroFrom);

    // Cosine transform of n values. sign >= 0: C[k] = sum_j a[j] cos(pi j (k + 1/2)/n);
    // sign < 0: C[k] = sum_j a[j] cos(pi (j + 1/2) k/n), its transpose. The cosine table
    // (n entries) follows the twiddles in table.
    void DCT(int n, int sign, float *data, int *work, float *table);
    void DCT(int n, int sign, double *data, int *work, double *table);

    bool bUseThreadPools; // true when the object runs its large transforms on its pool

protected:
    // Sets flush-to-zero and denormals-are-zero on each worker.
    void ThreadPoolInitThread(int32_t lThreadIdx) override;
    // Runs one TransformJob.
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override;

private:
    template <typename T> void Complex(int n, int sign, T *data, int *work, T *table);
    template <typename T> void ComplexForward(int n, T *a, int *work, int nw, T *table);
    // lLow > 0: the first pass takes a[lLow .. n - lLow) as +0 (FirstPassBackwardLow).
    template <typename T>
    void ComplexBackward(int n, T *a, int *work, int nw, T *table, int lLow = 0);
    template <typename T> void MiddlePasses(int n, T *a, int nw, T *table);
    template <typename T> void ParallelRecursion(int n, T *a, int nw, T *table);
    template <typename T>
    void Real(int n, int sign, T *data, int *work, T *table, int lZeroFrom = -1);
    template <typename T> void Cosine(int n, int sign, T *data, int *work, T *table);
};
