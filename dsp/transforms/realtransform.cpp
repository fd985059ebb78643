// clTransformS: the real and cosine transforms, each a complex transform of n/2 points
// plus linear passes, sharing the caller's twiddle table and keeping a cosine table
// behind it.
#include "dsp/transforms/fftkernels.h"
#include "dsp/transforms/realkernels.h"
#include "dsp/transforms/tables.h"
#include "dsp/transforms/transform.h"

#include <algorithm>

void clTransformS::RFFT(int n, int sign, float *data, int *work, float *table)
{
    Real(n, sign, data, work, table);
}

void clTransformS::RFFT(int n, int sign, double *data, int *work, double *table)
{
    Real(n, sign, data, work, table);
}

void clTransformS::RFFTBackwardLow(int n, float *data, int *work, float *table, int lZeroFrom)
{
    Real(n, -1, data, work, table, lZeroFrom);
}

void clTransformS::RFFTBackwardLow(int n, double *data, int *work, double *table, int lZeroFrom)
{
    Real(n, -1, data, work, table, lZeroFrom);
}

void clTransformS::DCT(int n, int sign, float *data, int *work, float *table)
{
    Cosine(n, sign, data, work, table);
}

void clTransformS::DCT(int n, int sign, double *data, int *work, double *table)
{
    Cosine(n, sign, data, work, table);
}

// lZeroFrom >= 2 (backward only): a[lZeroFrom ..] are +0 whatever a holds there. Every merge
// step whose point j is at or above lZeroFrom (its mirror n - j lies higher still) would
// write +0 back, so the merge stops there, and it reads zeros only at the top. With room
// for it, only the top lZeroFrom + 8 values and the 8 above lZeroFrom are written as zeros
// (what the merge reads, and what the first pass reads of the inputs it cannot take whole
// as zeros, eight reals at most); the first pass computes the band between from zeros.
template <typename T>
void clTransformS::Real(int n, int sign, T *a, int *work, T *table, int lZeroFrom)
{
    using namespace transforms;
    // A twiddle rebuild sets work[1] = 1, so the cosine table follows it.
    if (4 * work[0] < n) BuildTwiddleTable(n >> 2, work, table);
    if (4 * work[1] < n) {
        work[1] = n >> 2;
        BuildCosineTable(work[1], table + work[0]);
    }
    const int nw = work[0], nc = work[1];
    const T *c = table + nw;
    if (sign >= 0) {
        if (n > 4) {
            ComplexForward(n, a, work, nw, table);
            RealSplitForward(n, a, nc, c);
        } else if (n == 4) {
            ComplexForward(n, a, work, nw, table);
        }
        const T t = a[0] - a[1];
        a[0] += a[1];
        a[1] = t;
    } else {
        int lLow = 0;
        if (lZeroFrom >= 2 && lZeroFrom < n) {
            const bool bBand = n > 32 && 2 * (lZeroFrom + 8) <= n;
            if (bBand) {
                std::fill(a + lZeroFrom, a + lZeroFrom + 8, T(0));
                std::fill(a + n - lZeroFrom - 8, a + n, T(0));
                lLow = lZeroFrom;
            } else {
                std::fill(a + lZeroFrom, a + n, T(0));
            }
        }
        a[1] = T(0.5) * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            if (lZeroFrom >= 2)
                RealMergeBackwardPart(n, a, nc, c, lZeroFrom);
            else
                RealMergeBackward(n, a, nc, c);
            ComplexBackward(n, a, work, nw, table, lLow);
        } else if (n == 4) {
            ComplexBackward(n, a, work, nw, table);
        }
    }
}

template <typename T> void clTransformS::Cosine(int n, int sign, T *a, int *work, T *table)
{
    using namespace transforms;
    if (4 * work[0] < n) BuildTwiddleTable(n >> 2, work, table);
    if (work[1] < n) {
        work[1] = n;
        BuildCosineTable(n, table + work[0]);
    }
    const int nw = work[0], nc = work[1];
    const T *c = table + nw;
    if (sign < 0) {
        // Descending: each step reads a[j - 1] before the next one overwrites it.
        const T t = a[n - 1];
        for (int j = n - 2; j >= 2; j -= 2) {
            a[j + 1] = a[j] - a[j - 1];
            a[j] += a[j - 1];
        }
        a[1] = a[0] - t;
        a[0] += t;
        if (n > 4) {
            RealMergeBackward(n, a, nc, c);
            ComplexBackward(n, a, work, nw, table);
        } else if (n == 4) {
            ComplexBackward(n, a, work, nw, table);
        }
        CosineRotation(n, a, nc, c);
    } else {
        CosineRotation(n, a, nc, c);
        if (n > 4) {
            ComplexForward(n, a, work, nw, table);
            RealSplitForward(n, a, nc, c);
        } else if (n == 4) {
            ComplexForward(n, a, work, nw, table);
        }
        // Ascending, for the same reason.
        const T t = a[0] - a[1];
        a[0] += a[1];
        for (int j = 2; j < n; j += 2) {
            a[j - 1] = a[j] - a[j + 1];
            a[j] += a[j + 1];
        }
        a[n - 1] = t;
    }
}
