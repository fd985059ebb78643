// clTransformT: the extended-precision real transform.
#include "dsp/transforms/transformt.h"

#include "dsp/transforms/exponent.h"
#include "dsp/transforms/realkernels.h"
#include "dsp/transforms/tables.h"

#include <cmath>

namespace {

constexpr long double kPi4L = 0.785398163397448309615660845819875721L;

// One radix-4 butterfly of a pass over points in bit-reversed order, on the points at
// a[j], a[j+l], a[j+2l], a[j+3l] (l in reals): with s0 = u0 + u1, d0 = u0 - u1,
// s1 = u2 + u3, d1 = u2 - u3 they become s0 + s1, W1 (d0 + i d1), W2 (s0 - s1) and
// W3 (d0 - i d1).
template <typename T>
inline void Butterfly(T *a, int j, int l, T w1r, T w1i, T w2r, T w2i, T w3r, T w3i)
{
    T *p0 = a + j, *p1 = p0 + l, *p2 = p1 + l, *p3 = p2 + l;
    const T x0r = p0[0] + p1[0], x0i = p0[1] + p1[1];
    const T x1r = p0[0] - p1[0], x1i = p0[1] - p1[1];
    const T x2r = p2[0] + p3[0], x2i = p2[1] + p3[1];
    const T x3r = p2[0] - p3[0], x3i = p2[1] - p3[1];
    p0[0] = x0r + x2r;
    p0[1] = x0i + x2i;
    T yr = x0r - x2r, yi = x0i - x2i;
    p2[0] = w2r * yr - w2i * yi;
    p2[1] = w2r * yi + w2i * yr;
    yr = x1r - x3i;
    yi = x1i + x3r;
    p1[0] = w1r * yr - w1i * yi;
    p1[1] = w1r * yi + w1i * yr;
    yr = x1r + x3i;
    yi = x1i - x3r;
    p3[0] = w3r * yr - w3i * yi;
    p3[1] = w3r * yi + w3i * yr;
}

// The butterfly with all twiddles 1.
template <typename T> inline void Butterfly0(T *a, int j, int l)
{
    T *p0 = a + j, *p1 = p0 + l, *p2 = p1 + l, *p3 = p2 + l;
    const T x0r = p0[0] + p1[0], x0i = p0[1] + p1[1];
    const T x1r = p0[0] - p1[0], x1i = p0[1] - p1[1];
    const T x2r = p2[0] + p3[0], x2i = p2[1] + p3[1];
    const T x3r = p2[0] - p3[0], x3i = p2[1] - p3[1];
    p0[0] = x0r + x2r;
    p0[1] = x0i + x2i;
    p2[0] = x0r - x2r;
    p2[1] = x0i - x2i;
    p1[0] = x1r - x3i;
    p1[1] = x1i + x3r;
    p3[0] = x1r + x3i;
    p3[1] = x1i - x3r;
}

// The butterfly of block 1 (theta = pi/4), with c1 = cos(pi/4) only: W2 (s0 - s1) is
// i (s0 - s1) exactly.
template <typename T> inline void Butterfly1(T *a, int j, int l, T c1)
{
    T *p0 = a + j, *p1 = p0 + l, *p2 = p1 + l, *p3 = p2 + l;
    const T x0r = p0[0] + p1[0], x0i = p0[1] + p1[1];
    const T x1r = p0[0] - p1[0], x1i = p0[1] - p1[1];
    const T x2r = p2[0] + p3[0], x2i = p2[1] + p3[1];
    const T x3r = p2[0] - p3[0], x3i = p2[1] - p3[1];
    p0[0] = x0r + x2r;
    p0[1] = x0i + x2i;
    p2[0] = x2i - x0i;
    p2[1] = x0r - x2r;
    T vr = x1r - x3i, vi = x1i + x3r; // v = d0 + i d1
    p1[0] = c1 * (vr - vi);
    p1[1] = c1 * (vr + vi);
    vr = x1r + x3i; // u = d0 - i d1
    vi = x1i - x3r;
    p3[0] = c1 * (-vr - vi);
    p3[1] = c1 * (vr - vi);
}

// The merge of clTransformS's backward real transform with its results stored
// conjugated, so that the forward passes can follow.
template <typename T> void RealBackwardMergeConj(int n, T *a, int nc, const T *c)
{
    a[1] = -a[1];
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2) {
        const int k = n - j;
        kk += ks;
        const T wkr = T(0.5) - c[nc - kk];
        const T wki = c[kk];
        const T xr = a[j] - a[k];
        const T xi = a[j + 1] + a[k + 1];
        const T yr = wkr * xr + wki * xi;
        const T yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

} // namespace

template <typename T>
clTransformT<T>::clTransformT()
    : lSize(0), piWork(nullptr), ldScale(0), pldTable(nullptr), pldBuffer(nullptr)
{
}

template <typename T> clTransformT<T>::~clTransformT()
{
    Free();
}

template <typename T> void clTransformT<T>::Free()
{
    lSize = 0;
    piWork = nullptr;
    pldTable = nullptr;
    pldBuffer = nullptr;
    allocWork.Free();
    allocTable.Free();
    allocBuffer.Free();
}

template <typename T> void clTransformT<T>::Initialize(int n, bool real)
{
    Free();
    lSize = n;
    ldScale = (real ? T(2) : T(1)) / static_cast<T>(n);
    const int e = transforms::TwosExp(real ? n / 2 : n);
    const size_t uBufferValues = real ? static_cast<size_t>(n) : 2 * static_cast<size_t>(n);
    const size_t uWorkInts = 2 + (static_cast<size_t>(1) << (e / 2));
    const size_t uTableValues = static_cast<size_t>(n / 2);
    T *pBuffer = static_cast<T *>(allocBuffer.SetSizeZero(uBufferValues * sizeof(T), 64));
    int *pWork = static_cast<int *>(allocWork.SetSizeZero(uWorkInts * sizeof(int), 64));
    T *pTable = static_cast<T *>(allocTable.SetSizeZero(uTableValues * sizeof(T), 64));
    pldBuffer = pBuffer;
    piWork = pWork;
    pldTable = pTable;
    piWork[0] = 0;
    piWork[1] = 0;
    if (real) {
        RFFT(n, 1, pldBuffer, piWork, pldTable);
    } else {
        const int nw = n / 2;
        piWork[0] = nw;
        piWork[1] = 1;
        BuildTwiddles(nw, piWork, pldTable);
        // One forward complex transform of the n points of the buffer.
        const int lReals = 2 * n;
        if (lReals > 4) BitReverse(lReals, piWork + 2, pldBuffer);
        if (lReals >= 4) Passes<false>(lReals, pldBuffer, pldTable);
    }
}

template <typename T> void clTransformT<T>::RFFT(int n, int sign, T *data, int *work, T *table)
{
    if (4 * work[0] < n) {
        work[0] = n / 4;
        work[1] = 1;
        BuildTwiddles(work[0], work, table);
    }
    if (4 * work[1] < n) {
        work[1] = n / 4;
        transforms::BuildCosineTable(work[1], table + work[0]);
    }
    const int nw = work[0], nc = work[1];
    const T *c = table + nw;
    if (sign >= 0) {
        if (n > 4) {
            BitReverse(n, work + 2, data);
            Passes<false>(n, data, table);
            transforms::RealForwardSplit(n, data, nc, c);
        } else if (n == 4) {
            Passes<false>(n, data, table);
        }
        const T t = data[0] - data[1];
        data[0] += data[1];
        data[1] = t;
    } else {
        data[1] = T(0.5) * (data[0] - data[1]);
        data[0] -= data[1];
        if (n > 4) {
            RealBackwardMergeConj(n, data, nc, c);
            BitReverse(n, work + 2, data);
            Passes<true>(n, data, table);
        } else if (n == 4) {
            // For two points both directions agree.
            Passes<false>(n, data, table);
        }
    }
}

// Pair q holds e^(i (pi/2) rho(q)), rho(q) being q's bits reversed behind the binary
// point: built in natural order, then permuted like the data.
template <typename T> void clTransformT<T>::BuildTwiddles(int nw, int *work, T *w)
{
    if (nw <= 2) return;
    const int nwh = nw / 2;
    const T delta = kPi4L / nwh;
    w[0] = 1;
    w[1] = 0;
    w[nwh] = std::cos(nwh * delta);
    w[nwh + 1] = w[nwh];
    if (nwh > 2) {
        for (int j = 2; j < nwh; j += 2) {
            const T x = std::cos(j * delta);
            const T y = std::sin(j * delta);
            w[j] = x;
            w[j + 1] = y;
            w[nw - j] = y;
            w[nw - j + 1] = x;
        }
        BitReverse(nw, work + 2, w);
    }
}

template <typename T> void clTransformT<T>::BitReverse(int n, int *ip, T *a)
{
    ip[0] = 0;
    int l = n, m = 1;
    while ((m << 3) < l) {
        l >>= 1;
        for (int j = 0; j < m; j++)
            ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    auto swap = [a](int j1, int k1) {
        const T xr = a[j1], xi = a[j1 + 1];
        a[j1] = a[k1];
        a[j1 + 1] = a[k1 + 1];
        a[k1] = xr;
        a[k1 + 1] = xi;
    };
    const int m2 = 2 * m;
    if ((m << 3) == l) {
        for (int k = 0; k < m; k++) {
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swap(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap(j1, k1);
                j1 += m2;
                k1 -= m2;
                swap(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap(j1, k1);
            }
            const int j1 = 2 * k + m2 + ip[k];
            swap(j1, j1 + m2);
        }
    } else {
        for (int k = 1; k < m; k++) {
            for (int j = 0; j < k; j++) {
                const int j1 = 2 * j + ip[k];
                const int k1 = 2 * k + ip[j];
                swap(j1, k1);
                swap(j1 + m2, k1 + m2);
            }
        }
    }
}

template <typename T> template <bool Conj> void clTransformT<T>::Passes(int n, T *a, const T *w)
{
    int l = 2;
    if (n > 8) {
        FirstPass(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            MiddlePass(n, l, a, w);
            l <<= 2;
        }
    }
    if ((l << 2) == n) {
        for (int j = 0; j < l; j += 2)
            Butterfly0(a, j, l);
    } else {
        for (int j = 0; j < l; j += 2) {
            const int j1 = j + l;
            const T x0r = a[j] - a[j1], x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
    if (Conj) {
        // The last pass stores the conjugate of what it computes.
        const int lEnd = (l << 2) == n ? 4 * l : 2 * l;
        for (int j = 1; j < lEnd; j += 2)
            a[j] = -a[j];
    }
}

template <typename T> void clTransformT<T>::FirstPass(int n, T *a, const T *w)
{
    MiddlePass(n, 2, a, w);
}

// A pass of span l reals over blocks of 4l reals; block b's twiddles come from table
// pair b (W1) and pair b/2 (W2, times i for odd b), W3 = W1 W2.
template <typename T> void clTransformT<T>::MiddlePass(int n, int l, T *a, const T *w)
{
    const int m = l << 2;
    for (int j = 0; j < l; j += 2)
        Butterfly0(a, j, l);
    const T c1 = w[2];
    for (int j = m; j < l + m; j += 2)
        Butterfly1(a, j, l, c1);
    int k1 = 0;
    const int m2 = 2 * m;
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        const int k2 = 2 * k1;
        const T w2r = w[k1], w2i = w[k1 + 1];
        T w1r = w[k2], w1i = w[k2 + 1];
        T w3r = w1r - 2 * w2i * w1i;
        T w3i = 2 * w2i * w1r - w1i;
        for (int j = k; j < l + k; j += 2)
            Butterfly(a, j, l, w1r, w1i, w2r, w2i, w3r, w3i);
        // The odd block: W2 = i (w2r, w2i).
        w1r = w[k2 + 2];
        w1i = w[k2 + 3];
        w3r = w1r - 2 * w2r * w1i;
        w3i = 2 * w2r * w1r - w1i;
        for (int j = k + m; j < l + (k + m); j += 2)
            Butterfly(a, j, l, w1r, w1i, -w2i, w2r, w3r, w3i);
    }
}

template class clTransformT<long double>;
