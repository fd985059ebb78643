#pragma once
// The linear passes that turn a complex transform of n/2 points into a real or cosine
// transform of n values. c is the cosine table of nc entries (transforms/tables.h):
// c[i] = cos(i pi / (2 nc)) / 2, so the passes read sines from its far end and need no
// multiplication by 1/2. All arithmetic is done in T.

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
// transform.
template <typename T> inline void RealBackwardMerge(int n, T *a, int nc, const T *c)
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
        const T yr = wkr * xr + wki * xi;
        const T yi = wkr * xi - wki * xr;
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
