// The vector primitives of the transform kernels: a complex point, two points and four
// points as one vector, with loads, stores, lane swaps and complex products. Which of
// the widths a build has is the build's own header (fftbuild_*.h); fftkernels.cpp
// includes this file in the namespace of every build. No include guard on purpose.

// A complex point as one vector (re, im). Every operation below does, element by
// element, exactly the scalar arithmetic written beside it (a - b is a + (-b), and
// products with -1 and 1 are exact), so the vectors only shorten the code the
// processor runs.
template <typename T> struct Vec;
template <> struct Vec<double> {
    typedef double V __attribute__((vector_size(16)));
    typedef long long M __attribute__((vector_size(16)));
};
template <> struct Vec<float> {
    typedef float V __attribute__((vector_size(8)));
    typedef int M __attribute__((vector_size(8)));
};
template <typename T> using V = typename Vec<T>::V;
template <typename T> using M = typename Vec<T>::M;

template <typename T> FFT_INLINE V<T> Load(const T *p)
{
    V<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> FFT_INLINE void Store(T *p, V<T> v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// (re, -im) when Conj.
template <bool Conj, typename T> FFT_INLINE V<T> LoadC(const T *p)
{
    return Conj ? Load(p) * V<T>{1, -1} : Load(p);
}

template <typename T> FFT_INLINE V<T> Flip(V<T> v)
{
    return __builtin_shufflevector(v, v, 1, 0);
}

// i x = (-x.im, x.re)
template <typename T> FFT_INLINE V<T> MulI(V<T> x)
{
    return Flip<T>(x) * V<T>{-1, 1};
}

// -i x = (x.im, -x.re)
template <typename T> FFT_INLINE V<T> MulNegI(V<T> x)
{
    return Flip<T>(x) * V<T>{1, -1};
}

// x w = (wr x.re - wi x.im, wr x.im + wi x.re)
template <typename T> FFT_INLINE V<T> Mul(V<T> x, T wr, T wi)
{
    return x * V<T>{wr, wr} + Flip<T>(x) * V<T>{-wi, wi};
}

// x conj(c) = (cr x.re + ci x.im, cr x.im - ci x.re)
template <typename T> FFT_INLINE V<T> MulConj(V<T> x, T cr, T ci)
{
    return x * V<T>{cr, cr} + Flip<T>(x) * V<T>{ci, -ci};
}

// x e^(i pi/4) with c = cos(pi/4): (c (x.re - x.im), c (x.im + x.re))
template <typename T> FFT_INLINE V<T> MulW8(V<T> x, T c)
{
    return (x + Flip<T>(x) * V<T>{-1, 1}) * V<T>{c, c};
}

// x e^(i 3pi/4) with c = cos(pi/4): (-c (x.re + x.im), -c (x.im - x.re))
template <typename T> FFT_INLINE V<T> MulW8Cubed(V<T> x, T c)
{
    return (x + Flip<T>(x) * V<T>{1, -1}) * V<T>{-c, -c};
}

// Two consecutive points as one vector (re0, im0, re1, im1), for the loops of the
// passes; element by element the same arithmetic as the one-point helpers. A build that
// has them sets kPairs<T> and defines Vec2<T>.
template <typename T> constexpr bool kPairs = false;
template <typename T> struct Vec2;
template <typename T> using V2 = typename Vec2<T>::V;
template <typename T> using M2 = typename Vec2<T>::M;

template <typename T> FFT_INLINE V2<T> Load2(const T *p)
{
    V2<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> FFT_INLINE void Store2(T *p, V2<T> v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <bool Conj, typename T> FFT_INLINE V2<T> LoadC2(const T *p)
{
    return Conj ? Load2(p) * V2<T>{1, -1, 1, -1} : Load2(p);
}

// The four-lane pattern (a, b, c, d) repeated over a vector W of whole pairs of points
// (V2, or V4 holding one pair of each of two blocks), and the lanes (A, B, C, D) of every
// pair picked within that pair.
template <typename T, typename W> FFT_INLINE W Rep(T a, T b, T c, T d)
{
    if constexpr (sizeof(W) == 4 * sizeof(T))
        return W{a, b, c, d};
    else
        return W{a, b, c, d, a, b, c, d};
}

template <int A, int B, int C, int D, typename T, typename W> FFT_INLINE W Shuf(W v)
{
    if constexpr (sizeof(W) == 4 * sizeof(T))
        return __builtin_shufflevector(v, v, A, B, C, D);
    else
        return __builtin_shufflevector(v, v, A, B, C, D, A + 4, B + 4, C + 4, D + 4);
}

template <typename T, typename W> FFT_INLINE W Flip2(W v)
{
    return Shuf<1, 0, 3, 2, T>(v);
}

template <typename T, typename W> FFT_INLINE W MulI2(W x)
{
    return Flip2<T>(x) * Rep<T, W>(-1, 1, -1, 1);
}

template <typename T, typename W> FFT_INLINE W MulNegI2(W x)
{
    return Flip2<T>(x) * Rep<T, W>(1, -1, 1, -1);
}

// Each point times its own twiddle of w = (wr0, wi0, wr1, wi1), as Mul.
template <typename T, typename W> FFT_INLINE W Mul2(W x, W w)
{
    const W wr = Shuf<0, 0, 2, 2, T>(w);
    const W wi = Shuf<1, 1, 3, 3, T>(w);
    return x * wr + Flip2<T>(x) * (wi * Rep<T, W>(-1, 1, -1, 1));
}

// Each point times the conjugate of its twiddle, as MulConj.
template <typename T, typename W> FFT_INLINE W MulConj2(W x, W c)
{
    const W cr = Shuf<0, 0, 2, 2, T>(c);
    const W ci = Shuf<1, 1, 3, 3, T>(c);
    return x * cr + Flip2<T>(x) * (ci * Rep<T, W>(1, -1, 1, -1));
}

// Four lanes picked from the four of a and the four of b (indices 4..7).
template <typename T, int I0, int I1, int I2, int I3> FFT_INLINE V2<T> Pick(V2<T> a, V2<T> b)
{
    return __builtin_shufflevector(a, b, I0, I1, I2, I3);
}

// Four consecutive points as one vector, for the loops of the passes; element by element
// the same arithmetic as the one-point helpers. A build that has them sets kQuads<T> and
// defines Vec4<T>.
template <typename T> constexpr bool kQuads = false;
template <typename T> struct Vec4;
template <typename T> using V4 = typename Vec4<T>::V;
template <typename T> using M4 = typename Vec4<T>::M;

template <typename T> FFT_INLINE V4<T> Load4(const T *p)
{
    V4<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> FFT_INLINE void Store4(T *p, V4<T> v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <typename T> FFT_INLINE V4<T> Flip4(V4<T> v)
{
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
}

template <typename T> FFT_INLINE V4<T> MulI4(V4<T> x)
{
    return Flip4<T>(x) * V4<T>{-1, 1, -1, 1, -1, 1, -1, 1};
}

template <typename T> FFT_INLINE V4<T> MulNegI4(V4<T> x)
{
    return Flip4<T>(x) * V4<T>{1, -1, 1, -1, 1, -1, 1, -1};
}

template <typename T> FFT_INLINE V4<T> Mul4(V4<T> x, V4<T> w)
{
    const V4<T> wr = __builtin_shufflevector(w, w, 0, 0, 2, 2, 4, 4, 6, 6);
    const V4<T> wi = __builtin_shufflevector(w, w, 1, 1, 3, 3, 5, 5, 7, 7);
    return x * wr + Flip4<T>(x) * (wi * V4<T>{-1, 1, -1, 1, -1, 1, -1, 1});
}

template <typename T> FFT_INLINE V4<T> MulConj4(V4<T> x, V4<T> c)
{
    const V4<T> cr = __builtin_shufflevector(c, c, 0, 0, 2, 2, 4, 4, 6, 6);
    const V4<T> ci = __builtin_shufflevector(c, c, 1, 1, 3, 3, 5, 5, 7, 7);
    return x * cr + Flip4<T>(x) * (ci * V4<T>{1, -1, 1, -1, 1, -1, 1, -1});
}

// Eight lanes picked from the eight of a and the eight of b (indices 8..15).
template <typename T, int I0, int I1, int I2, int I3, int I4, int I5, int I6, int I7>
FFT_INLINE V4<T> Pick4(V4<T> a, V4<T> b)
{
    return __builtin_shufflevector(a, b, I0, I1, I2, I3, I4, I5, I6, I7);
}

template <bool Conj, typename T> FFT_INLINE V4<T> LoadC4(const T *p)
{
    return Conj ? Load4(p) * V4<T>{1, -1, 1, -1, 1, -1, 1, -1} : Load4(p);
}
