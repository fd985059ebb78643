#pragma once
// The linear passes that turn a complex transform of n/2 points into a real or cosine
// transform of n values. c is the cosine table of nc entries (transforms/tables.h):
// c[i] = cos(i pi / (2 nc)) / 2, so the passes read sines from its far end and need no
// multiplication by 1/2. All arithmetic is done in T.
#include <utility>

namespace transforms {

// After a forward complex transform of the n/2 points: separates the spectra of the
// even and odd samples into bins 1 .. n/4 - 1 and their mirrors (bin n/4 needs nothing).
template <typename T> inline void RealForwardSplit(int n, T *a, int nc, const T *c)
{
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
        const T yr = wkr * xr - wki * xi;
        const T yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// The inverse of RealForwardSplit (up to the factor 2), run before a backward complex
// transform. Only the points j < jEnd (and their mirrors) when jEnd < n/2: the steps are
// independent, so the points it does are exactly what the whole pass gives them.
template <typename T> inline void RealBackwardMerge(int n, T *a, int nc, const T *c, int jEnd)
{
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    const int lEnd = jEnd < m ? jEnd : m;
    int kk = 0;
    for (int j = 2; j < lEnd; j += 2) {
        const int k = n - j;
        kk += ks;
        const T wkr = T(0.5) - c[nc - kk];
        const T wki = c[kk];
        const T xr = a[j] - a[k];
        const T xi = a[j + 1] + a[k + 1];
        const T yr = wkr * xr + wki * xi;
        const T yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// RealForwardSplit (Backward false) or RealBackwardMerge (true) on the points j < jEnd
// (all when jEnd >= n/2) and their mirrors n - j, P per step, P * 2 values of T making one vector
// of 16 or 32 bytes; the points the steps leave over run through the one-point loop. Element by
// element the same arithmetic (a - b is a + (-b), products with -1 and 1 are exact), so the same
// bits.
template <typename T> struct RealLane;
template <> struct RealLane<float> {
    typedef int I;
};
template <> struct RealLane<double> {
    typedef long long I;
};
template <typename T, int P> struct RealVec {
    typedef T V __attribute__((vector_size(2 * P * sizeof(T))));
    typedef typename RealLane<T>::I M __attribute__((vector_size(2 * P * sizeof(T))));
};

// The lanes of a vector of P points in reverse point order (each point's two lanes kept
// in order), and each point's two lanes exchanged. The vectors pass by reference: these
// helpers lie outside the wide build's target region, whose kernels inline them.
template <int P, typename V, int... I>
inline __attribute__((always_inline)) void ReversePoints(V &v, std::integer_sequence<int, I...>)
{
    v = __builtin_shufflevector(v, v, (2 * (P - 1 - I / 2) + (I & 1))...);
}
template <typename V, int... I>
inline __attribute__((always_inline)) void FlipLanes(V &out, const V &v,
                                                     std::integer_sequence<int, I...>)
{
    out = __builtin_shufflevector(v, v, (I ^ 1)...);
}

template <bool Backward, int P, typename T>
inline __attribute__((always_inline)) void RealSplitSteps(int n, T *a, int nc, const T *c, int jEnd)
{
    typedef typename RealVec<T, P>::V V;
    constexpr int kLanes = 2 * P;
    // Lanes of opposite points: the mirrors of P ascending points lie descending.
    const std::make_integer_sequence<int, kLanes> lanes;
    V sign, conj;
    for (int i = 0; i < kLanes; i++) {
        sign[i] = ((i & 1) == 0) == Backward ? T(1) : T(-1);
        conj[i] = (i & 1) == 0 ? T(1) : T(-1);
    }
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    const int lEnd = jEnd < m ? jEnd : m;
    int kk = 0;
    int j = 2;
    for (; j + kLanes - 2 < lEnd; j += kLanes) {
        V wr, wi, aj, ak;
        for (int i = 0; i < P; i++) {
            kk += ks;
            wr[2 * i] = wr[2 * i + 1] = T(0.5) - c[nc - kk];
            wi[2 * i] = wi[2 * i + 1] = c[kk];
        }
        T *pk = a + (n - j - kLanes + 2);
        __builtin_memcpy(&aj, a + j, sizeof aj);
        __builtin_memcpy(&ak, pk, sizeof ak);
        ReversePoints<P>(ak, lanes);
        const V x = aj + ak * -conj;
        V flipped;
        FlipLanes(flipped, x, lanes);
        const V y = wr * x + wi * (flipped * sign);
        aj -= y;
        ak += y * conj;
        ReversePoints<P>(ak, lanes);
        __builtin_memcpy(a + j, &aj, sizeof aj);
        __builtin_memcpy(pk, &ak, sizeof ak);
    }
    for (; j < lEnd; j += 2) {
        const int k = n - j;
        kk += ks;
        const T wkr = T(0.5) - c[nc - kk];
        const T wki = c[kk];
        const T xr = a[j] - a[k];
        const T xi = a[j + 1] + a[k + 1];
        const T yr = Backward ? wkr * xr + wki * xi : wkr * xr - wki * xi;
        const T yi = Backward ? wkr * xi - wki * xr : wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// The rotation pass of the cosine transform: values j and n - j are rotated by the
// angle j pi / (2n), and the middle value is scaled by cos(pi/4).
template <typename T> inline void CosineRotation(int n, T *a, int nc, const T *c)
{
    const int m = n >> 1;
    const int ks = nc / n;
    int kk = 0;
    for (int j = 1; j < m; j++) {
        const int k = n - j;
        kk += ks;
        const T wkr = c[kk] - c[nc - kk];
        const T wki = c[kk] + c[nc - kk];
        const T t = wki * a[j] - wkr * a[k];
        a[j] = wkr * a[j] + wki * a[k];
        a[k] = t;
    }
    a[m] = a[m] * c[0];
}

} // namespace transforms
