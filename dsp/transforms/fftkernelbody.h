// The bodies of the complex split-radix kernels (fftkernels.h) and of the vector forms
// of the real passes, included by fftkernels.cpp once per build, after the vector
// primitives (fftvectors.h) and the build's widths (fftbuild_*.h). Every build does the
// same arithmetic in the same order, so all give the same bits. No include guard on
// purpose; nothing else includes this file.

// One radix-4 point of a kind-A pass: the points at a[j], a[j+q], a[j+2q], a[j+3q]
// (q is the quarter length in reals) become x0 + x2, x0 - x2, (x1 + i x3) w and
// (x1 - i x3) w^3, with x0 = a0 + a2, x1 = a0 - a2, x2 = a1 + a3, x3 = a1 - a3.
// w = (w1r, w1i); w^3 arrives conjugated, (w3r, w3i) = (cos 3t, -sin 3t), as the table
// keeps it. Conj reads every imaginary part negated.
// Which of the four inputs of the w reals at j, j + q, j + 2q, j + 3q (q the quarter) lie
// wholly in the band [lLow, 4q - lLow) that a pass takes as +0 (none for lLow 0): bit i
// for input i. An input only partly in the band is read from memory.
FFT_INLINE int ZeroInputs(int j, int w, int q, int lLow)
{
    if (lLow <= 0) return 0;
    int uZero = 0;
    for (int i = 0; i < 4; i++) {
        const int lStart = j + i * q;
        if (lStart >= lLow && lStart + w <= 4 * q - lLow) uZero |= 1 << i;
    }
    return uZero;
}

// The point's four inputs as LoadC reads them; those in uZero as LoadC would read +0 (the
// same operations on zeros, so the same signed zeros), without reading memory.
template <bool Conj, typename T>
FFT_INLINE void LoadFour(const T *p0, int q, int uZero, V<T> &a0, V<T> &a1, V<T> &a2, V<T> &a3)
{
    const V<T> z = {};
    const V<T> zc = Conj ? z * V<T>{1, -1} : z;
    a0 = (uZero & 1) != 0 ? zc : LoadC<Conj>(p0);
    a1 = (uZero & 2) != 0 ? zc : LoadC<Conj>(p0 + q);
    a2 = (uZero & 4) != 0 ? zc : LoadC<Conj>(p0 + 2 * q);
    a3 = (uZero & 8) != 0 ? zc : LoadC<Conj>(p0 + 3 * q);
}

template <bool Conj, typename T>
FFT_INLINE void PointA(T *a, int j, int q, T w1r, T w1i, T w3r, T w3i, int lLow = 0)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    V<T> a0, a1, a2, a3;
    LoadFour<Conj>(p0, q, ZeroInputs(j, 2, q, lLow), a0, a1, a2, a3);
    const V<T> x0 = a0 + a2, x1 = a0 - a2, x2 = a1 + a3, x3 = a1 - a3;
    Store(p0, x0 + x2);
    Store(p1, x0 - x2);
    Store(p2, Mul(x1 + MulI<T>(x3), w1r, w1i));
    Store(p3, MulConj(x1 + MulNegI<T>(x3), w3r, w3i));
}

// PointA with all twiddles 1 (point 0 of a pass).
template <bool Conj, typename T> FFT_INLINE void PointA0(T *a, int j, int q, int lLow = 0)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    V<T> a0, a1, a2, a3;
    LoadFour<Conj>(p0, q, ZeroInputs(j, 2, q, lLow), a0, a1, a2, a3);
    const V<T> x0 = a0 + a2, x1 = a0 - a2, x2 = a1 + a3, x3 = a1 - a3;
    Store(p0, x0 + x2);
    Store(p1, x0 - x2);
    Store(p2, x1 + MulI<T>(x3));
    Store(p3, x1 + MulNegI<T>(x3));
}

// PointA at the point whose twiddles are e^(i pi/4) and e^(i 3pi/4); c is cos(pi/4).
template <bool Conj, typename T> FFT_INLINE void PointAHalf(T *a, int j, int q, T c, int lLow = 0)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    V<T> a0, a1, a2, a3;
    LoadFour<Conj>(p0, q, ZeroInputs(j, 2, q, lLow), a0, a1, a2, a3);
    const V<T> x0 = a0 + a2, x1 = a0 - a2, x2 = a1 + a3, x3 = a1 - a3;
    Store(p0, x0 + x2);
    Store(p1, x0 - x2);
    Store(p2, MulW8(x1 + MulI<T>(x3), c));
    Store(p3, MulW8Cubed(x1 + MulNegI<T>(x3), c));
}

// One point of a kind-B pass: with u0 = a0 + i a2, u1 = a0 - i a2, u2 = a1 + i a3,
// u3 = a1 - i a3 the four points become c u0 + d u2, c u0 - d u2, c3 u1 + d3 u3 and
// c3 u1 - d3 u3, where d = c e^(i pi/4) and d3 = c^3 e^(i 3pi/4); c3 and d3 arrive
// conjugated (cosine, minus sine) as the table keeps triple angles.
template <typename T>
FFT_INLINE void PointB(T *a, int j, int q, T cr, T ci, T dr, T di, T c3r, T c3i, T d3r, T d3i)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    const V<T> a0 = Load(p0), a1 = Load(p1), a2 = Load(p2), a3 = Load(p3);
    const V<T> y0 = Mul(a0 + MulI<T>(a2), cr, ci), y2 = Mul(a1 + MulI<T>(a3), dr, di);
    Store(p0, y0 + y2);
    Store(p1, y0 - y2);
    const V<T> y1 = MulConj(a0 + MulNegI<T>(a2), c3r, c3i),
               y3 = MulConj(a1 + MulNegI<T>(a3), d3r, d3i);
    Store(p2, y1 + y3);
    Store(p3, y1 - y3);
}

// PointB at point 0 (c = 1); w is cos(pi/4).
template <typename T> FFT_INLINE void PointB0(T *a, int j, int q, T w)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    const V<T> a0 = Load(p0), a1 = Load(p1), a2 = Load(p2), a3 = Load(p3);
    const V<T> x0 = a0 + MulI<T>(a2), x1 = a0 + MulNegI<T>(a2);
    const V<T> y0 = MulW8(a1 + MulI<T>(a3), w);
    Store(p0, x0 + y0);
    Store(p1, x0 - y0);
    // e^(i 3pi/4) u3 = i (e^(i pi/4) u3)
    const V<T> y1 = MulW8(a1 + MulNegI<T>(a3), w);
    Store(p2, x1 + MulI<T>(y1));
    Store(p3, x1 + MulNegI<T>(y1));
}

// Kind-A and kind-B finishes of 4 points (8 reals) and of 2 points (4 reals).
template <typename T> FFT_INLINE void Finish4A(T *a)
{
    PointA0<false>(a, 0, 2);
}
template <typename T> FFT_INLINE void Finish4B(T *a, T w)
{
    PointB0(a, 0, 2, w);
}

template <typename T> FFT_INLINE void Finish2A(T *a)
{
    const V<T> x0 = Load(a), x1 = Load(a + 2);
    Store(a, x0 + x1);
    Store(a + 2, x0 - x1);
}

template <typename T> FFT_INLINE void Finish2B(T *a)
{
    const V<T> x0 = Load(a), x1 = Load(a + 2);
    Store(a, x0 + MulI<T>(x1));
    Store(a + 2, x0 + MulNegI<T>(x1));
}

// Where a straight-line network reads and writes its pairs of points: one block, in
// V2; or the same offsets of two blocks at once, in V4 (block a in the low half), which
// gives every point of both blocks exactly the arithmetic of the one-block form.
template <typename T> struct OneBlock {
    typedef V2<T> W;
    T *a;
    FFT_INLINE W Load(int off) const { return Load2(a + off); }
    FFT_INLINE void Store(int off, W v) const { Store2(a + off, v); }
};

template <typename T> struct TwoBlocks {
    typedef V4<T> W;
    T *a, *b;
    FFT_INLINE W Load(int off) const
    {
        return __builtin_shufflevector(Load2(a + off), Load2(b + off), 0, 1, 2, 3, 4, 5, 6, 7);
    }
    FFT_INLINE void Store(int off, W v) const
    {
        Store2(a + off, __builtin_shufflevector(v, v, 0, 1, 2, 3));
        Store2(b + off, __builtin_shufflevector(v, v, 4, 5, 6, 7));
    }
};

// The first point of every pair of a, the second of b.
template <typename T, typename W> FFT_INLINE W Blend(W a, W b)
{
    if constexpr (sizeof(W) == 4 * sizeof(T))
        return __builtin_shufflevector(a, b, 0, 1, 6, 7);
    else
        return __builtin_shufflevector(a, b, 0, 1, 10, 11, 4, 5, 14, 15);
}

template <typename T, typename W> FFT_INLINE W MulW8Pair(W x, T c)
{
    return (x + Flip2<T>(x) * Rep<T, W>(-1, 1, -1, 1)) * Rep<T, W>(c, c, c, c);
}

template <typename T, typename W> FFT_INLINE W MulW8CubedPair(W x, T c)
{
    return (x + Flip2<T>(x) * Rep<T, W>(1, -1, 1, -1)) * Rep<T, W>(-c, -c, -c, -c);
}

// Finish2A and Finish2B of the two points of every pair.
template <typename T, typename W> FFT_INLINE W Finish2APair(W v)
{
    const W lo = Shuf<0, 1, 0, 1, T>(v), hi = Shuf<2, 3, 2, 3, T>(v);
    return lo + hi * Rep<T, W>(1, 1, -1, -1);
}

template <typename T, typename W> FFT_INLINE W Finish2BPair(W v)
{
    const W lo = Shuf<0, 1, 0, 1, T>(v), hi = Shuf<2, 3, 2, 3, T>(v);
    return lo + MulI2<T>(hi) * Rep<T, W>(1, 1, -1, -1);
}

// Finish4A and Finish4B of the four points lo = (0, 1), hi = (2, 3), stored at off.
template <typename T, typename IO, typename W>
FFT_INLINE void Finish4APair(const IO &io, int off, W lo, W hi)
{
    io.Store(off, Finish2APair<T>(lo + hi));
    io.Store(off + 4, Finish2BPair<T>(lo - hi));
}

template <typename T, typename IO, typename W>
FFT_INLINE void Finish4BPair(const IO &io, int off, W lo, W hi, T w)
{
    const W u = lo + MulI2<T>(hi), ud = lo + MulNegI2<T>(hi);
    io.Store(off, Finish2APair<T>(Blend<T>(u, MulW8Pair(u, w))));
    io.Store(off + 4, Finish2BPair<T>(Blend<T>(ud, MulW8Pair(ud, w))));
}

// The four outputs of a kind-A or kind-B pass over one pair of points.
template <typename W> struct PairOut {
    W p0, p1, p2, p3;
};

template <typename W> FFT_INLINE PairOut<W> PairOutB(W y0, W y1, W y2, W y3)
{
    return {y0 + y2, y0 - y2, y1 + y3, y1 - y3};
}

// The straight-line networks on pairs of points: a lane that the one-point form
// handles without multiplication (point 0) or with cos(pi/4) alone takes that result
// through Blend, so every point gets exactly its one-point arithmetic.
template <typename T, typename IO> FFT_INLINE void Butterfly8APair(const IO &io, T w)
{
    typedef typename IO::W W;
    const W a0 = io.Load(0), a1 = io.Load(4), a2 = io.Load(8), a3 = io.Load(12);
    const W x0 = a0 + a2, x1 = a0 - a2, x2 = a1 + a3, x3 = a1 - a3;
    const W y = x1 + MulI2<T>(x3), z = x1 + MulNegI2<T>(x3);
    io.Store(0, Finish2APair<T>(x0 + x2));
    io.Store(4, Finish2BPair<T>(x0 - x2));
    io.Store(8, Finish2APair<T>(Blend<T>(y, MulW8Pair(y, w))));
    io.Store(12, Finish2APair<T>(Blend<T>(z, MulW8CubedPair(z, w))));
}

template <typename T, typename IO> FFT_INLINE void Butterfly8BPair(const IO &io, T w, T c, T s)
{
    typedef typename IO::W W;
    const W a0 = io.Load(0), a1 = io.Load(4), a2 = io.Load(8), a3 = io.Load(12);
    const W u0 = a0 + MulI2<T>(a2), u1 = a0 + MulNegI2<T>(a2);
    const W u2 = a1 + MulI2<T>(a3), u3 = a1 + MulNegI2<T>(a3);
    const W y0 = Blend<T>(u0, Mul2<T>(u0, Rep<T, W>(c, s, c, s)));
    const W y2 = Blend<T>(MulW8Pair(u2, w), Mul2<T>(u2, Rep<T, W>(s, c, s, c)));
    const W y1 = Blend<T>(u1, MulConj2<T>(u1, Rep<T, W>(s, -c, s, -c)));
    const W y3 = Blend<T>(MulI2<T>(MulW8Pair(u3, w)), MulConj2<T>(u3, Rep<T, W>(-c, s, -c, s)));
    const PairOut<W> o = PairOutB(y0, y1, y2, y3);
    io.Store(0, Finish2APair<T>(o.p0));
    io.Store(4, Finish2BPair<T>(o.p1));
    io.Store(8, Finish2APair<T>(o.p2));
    io.Store(12, Finish2BPair<T>(o.p3));
}

template <typename T, typename IO> FFT_INLINE void Butterfly16APair(const IO &io, T w, T c, T s)
{
    typedef typename IO::W W;
    // lo: points 0 and 1 of each quarter (twiddles 1 and e^(i pi/8)); hi: points 2 and
    // 3 (e^(i pi/4) and e^(i 3pi/8)).
    const W l0 = io.Load(0), l1 = io.Load(8), l2 = io.Load(16), l3 = io.Load(24);
    const W h0 = io.Load(4), h1 = io.Load(12), h2 = io.Load(20), h3 = io.Load(28);
    const W lx0 = l0 + l2, lx1 = l0 - l2, lx2 = l1 + l3, lx3 = l1 - l3;
    const W hx0 = h0 + h2, hx1 = h0 - h2, hx2 = h1 + h3, hx3 = h1 - h3;
    const W ly = lx1 + MulI2<T>(lx3), lz = lx1 + MulNegI2<T>(lx3);
    const W hy = hx1 + MulI2<T>(hx3), hz = hx1 + MulNegI2<T>(hx3);
    Finish4APair<T>(io, 0, lx0 + lx2, hx0 + hx2);
    Finish4BPair<T>(io, 8, lx0 - lx2, hx0 - hx2, w);
    Finish4APair<T>(io, 16, Blend<T>(ly, Mul2<T>(ly, Rep<T, W>(c, s, c, s))),
                    Blend<T>(MulW8Pair(hy, w), Mul2<T>(hy, Rep<T, W>(s, c, s, c))));
    Finish4APair<T>(io, 24, Blend<T>(lz, MulConj2<T>(lz, Rep<T, W>(s, -c, s, -c))),
                    Blend<T>(MulW8CubedPair(hz, w), MulConj2<T>(hz, Rep<T, W>(-c, s, -c, s))));
}

template <typename T, typename IO> FFT_INLINE void Butterfly16BPair(const IO &io, const T *t)
{
    typedef typename IO::W W;
    const T w = t[1];
    const T c1 = t[4], s1 = t[5], c3 = t[6], s3 = t[7], c2 = t[8], s2 = t[9];
    const W l0 = io.Load(0), l1 = io.Load(8), l2 = io.Load(16), l3 = io.Load(24);
    const W h0 = io.Load(4), h1 = io.Load(12), h2 = io.Load(20), h3 = io.Load(28);
    const W lu0 = l0 + MulI2<T>(l2), lu1 = l0 + MulNegI2<T>(l2);
    const W lu2 = l1 + MulI2<T>(l3), lu3 = l1 + MulNegI2<T>(l3);
    const W hu0 = h0 + MulI2<T>(h2), hu1 = h0 + MulNegI2<T>(h2);
    const W hu2 = h1 + MulI2<T>(h3), hu3 = h1 + MulNegI2<T>(h3);
    // Points 0 and 1.
    const PairOut<W> lo = PairOutB(
        Blend<T>(lu0, Mul2<T>(lu0, Rep<T, W>(c1, s1, c1, s1))),
        Blend<T>(lu1, MulConj2<T>(lu1, Rep<T, W>(c3, s3, c3, s3))),
        Blend<T>(MulW8Pair(lu2, w), Mul2<T>(lu2, Rep<T, W>(-s3, c3, -s3, c3))),
        Blend<T>(MulI2<T>(MulW8Pair(lu3, w)), MulConj2<T>(lu3, Rep<T, W>(-c1, -s1, -c1, -s1))));
    // Points 2 and 3.
    const PairOut<W> hi = PairOutB(
        Mul2<T>(hu0, Rep<T, W>(c2, s2, c3, -s3)), MulConj2<T>(hu1, Rep<T, W>(s2, -c2, -s1, -c1)),
        Mul2<T>(hu2, Rep<T, W>(s2, c2, s1, c1)), MulConj2<T>(hu3, Rep<T, W>(-c2, s2, s3, c3)));
    Finish4APair<T>(io, 0, lo.p0, hi.p0);
    Finish4BPair<T>(io, 8, lo.p1, hi.p1, w);
    Finish4APair<T>(io, 16, lo.p2, hi.p2);
    Finish4BPair<T>(io, 24, lo.p3, hi.p3, w);
}

// The passes on whole vectors of points (m >= 64): W is V4 (four points) or V2 (two).
template <typename T, typename W> constexpr int kGroup = sizeof(W) / (2 * sizeof(T));

template <typename T, typename W> FFT_INLINE W LoadW(const T *p)
{
    W v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T, typename W> FFT_INLINE void StoreW(T *p, W v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// LoadW, every imaginary part negated when Conj.
template <bool Conj, typename T, typename W> FFT_INLINE W LoadCW(const T *p)
{
    if constexpr (Conj)
        return LoadW<T, W>(p) * Rep<T, W>(1, -1, 1, -1);
    else
        return LoadW<T, W>(p);
}

// The first point of s, the others of g.
template <typename T, typename W> FFT_INLINE W FirstOf(W s, W g)
{
    if constexpr (kGroup<T, W> == 4)
        return __builtin_shufflevector(s, g, 0, 1, 10, 11, 12, 13, 14, 15);
    else
        return __builtin_shufflevector(s, g, 0, 1, 6, 7);
}

// From the quads of table entries (four each) of the points of one vector, read at t:
// the first two (E = 0) or last two (E = 2) entries of every quad, in the order of the
// points (Rev false), or in the reverse order with each pair exchanged (Rev true).
template <int E, bool Rev, typename T, typename W> FFT_INLINE W Gather(const T *t)
{
    const W lo = LoadW<T, W>(t), hi = LoadW<T, W>(t + 2 * kGroup<T, W>);
    if constexpr (kGroup<T, W> == 4) {
        if constexpr (Rev)
            return __builtin_shufflevector(lo, hi, 13 + E, 12 + E, 9 + E, 8 + E, 5 + E, 4 + E,
                                           1 + E, E);
        else
            return __builtin_shufflevector(lo, hi, E, 1 + E, 4 + E, 5 + E, 8 + E, 9 + E, 12 + E,
                                           13 + E);
    } else {
        if constexpr (Rev)
            return __builtin_shufflevector(lo, hi, 5 + E, 4 + E, 1 + E, E);
        else
            return __builtin_shufflevector(lo, hi, E, 1 + E, 4 + E, 5 + E);
    }
}

// Gather over the quads ending with the one at t (the last quad in the order of the
// points, the first in the reverse order).
template <int E, bool Rev, typename T, typename W> FFT_INLINE W GatherDown(const T *t)
{
    return Gather<E, Rev, T, W>(t - 4 * (kGroup<T, W> - 1));
}

// PointA on the points of one vector at j; Edge 1 finishes the first point as PointA0,
// Edge 2 as PointAHalf (c = cos(pi/4)).
// The inputs in the band of lLow (ZeroInputs) are what LoadCW would read from +0, and
// are not read.
template <int Edge, bool Conj, typename T, typename W>
FFT_INLINE void GroupA(T *a, int j, int q, W w1, W w3, T c, int lLow = 0)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    const int uZero = ZeroInputs(j, 2 * kGroup<T, W>, q, lLow);
    const W zero = {};
    const W zc = Conj ? zero * Rep<T, W>(1, -1, 1, -1) : zero;
    const W a0 = (uZero & 1) != 0 ? zc : LoadCW<Conj, T, W>(p0);
    const W a1 = (uZero & 2) != 0 ? zc : LoadCW<Conj, T, W>(p1);
    const W a2 = (uZero & 4) != 0 ? zc : LoadCW<Conj, T, W>(p2);
    const W a3 = (uZero & 8) != 0 ? zc : LoadCW<Conj, T, W>(p3);
    const W x0 = a0 + a2, x1 = a0 - a2, x2 = a1 + a3, x3 = a1 - a3;
    StoreW(p0, x0 + x2);
    StoreW(p1, x0 - x2);
    const W y = x1 + MulI2<T>(x3), z = x1 + MulNegI2<T>(x3);
    const W gy = Mul2<T>(y, w1), gz = MulConj2<T>(z, w3);
    if constexpr (Edge == 2) {
        StoreW(p2, FirstOf<T>(MulW8Pair(y, c), gy));
        StoreW(p3, FirstOf<T>(MulW8CubedPair(z, c), gz));
    } else if constexpr (Edge == 1) {
        StoreW(p2, FirstOf<T>(y, gy));
        StoreW(p3, FirstOf<T>(z, gz));
    } else {
        StoreW(p2, gy);
        StoreW(p3, gz);
    }
}

// PointA on the points at j, j + 2 (reals) and, in four-point vectors, j + 4, j + 6;
// Conj reads every imaginary part negated.
template <bool Conj, typename T>
FFT_INLINE void PairA(T *a, int j, int q, V2<T> w1, V2<T> w3, int lLow = 0)
{
    GroupA<0, Conj>(a, j, q, w1, w3, T(0), lLow);
}

template <bool Conj, typename T>
FFT_INLINE void QuadA(T *a, int j, int q, V4<T> w1, V4<T> w3, int lLow = 0)
{
    GroupA<0, Conj>(a, j, q, w1, w3, T(0), lLow);
}

// PointB on the points of one vector at j; Edge finishes the first point (point 0) as
// PointB0 (w = cos(pi/4)).
template <bool Edge, typename T, typename W>
FFT_INLINE void GroupB(T *a, int j, int q, W c, W d, W c3, W d3, T w)
{
    T *p0 = a + j, *p1 = p0 + q, *p2 = p1 + q, *p3 = p2 + q;
    const W a0 = LoadW<T, W>(p0), a1 = LoadW<T, W>(p1), a2 = LoadW<T, W>(p2), a3 = LoadW<T, W>(p3);
    const W u0 = a0 + MulI2<T>(a2), u2 = a1 + MulI2<T>(a3);
    const W g0 = Mul2<T>(u0, c), g2 = Mul2<T>(u2, d);
    const W y0 = Edge ? FirstOf<T>(u0, g0) : g0;
    const W y2 = Edge ? FirstOf<T>(MulW8Pair(u2, w), g2) : g2;
    StoreW(p0, y0 + y2);
    StoreW(p1, y0 - y2);
    // e^(i 3pi/4) u3 = i (e^(i pi/4) u3), and x - i y = x + (-i y).
    const W u1 = a0 + MulNegI2<T>(a2), u3 = a1 + MulNegI2<T>(a3);
    const W g1 = MulConj2<T>(u1, c3), g3 = MulConj2<T>(u3, d3);
    const W y1 = Edge ? FirstOf<T>(u1, g1) : g1;
    const W y3 = Edge ? FirstOf<T>(MulI2<T>(MulW8Pair(u3, w)), g3) : g3;
    StoreW(p2, y1 + y3);
    StoreW(p3, y1 - y3);
}

// MiddlePassA on whole vectors: the vectors at points p = 0, G, .., Q/2 - G take the
// twiddles of quads 4p, 4p + 4, .. as they stand; those at points Q - p - G .. Q - p - 1
// the twiddles of their mirrors p + G .. p + 1, cosine and sine exchanged. Point 0 and
// point Q/2 are the first of the first and of the last such vector.
template <typename T, typename W> FFT_INLINE void MiddlePassAGroups(int m, T *a, const T *t)
{
    constexpr int G = kGroup<T, W>;
    const int q = m >> 2, half = m >> 4; // Q/2 in points
    const T c = t[1];
    GroupA<1, false>(a, 0, q, Gather<0, false, T, W>(t), Gather<2, false, T, W>(t), c);
    for (int p = G; p < half; p += G)
        GroupA<0, false>(a, 2 * p, q, Gather<0, false, T, W>(t + 4 * p),
                         Gather<2, false, T, W>(t + 4 * p), c);
    for (int p = 0; p < half - G; p += G)
        GroupA<0, false>(a, q - 2 * p - 2 * G, q, Gather<0, true, T, W>(t + 4 * p + 4),
                         Gather<2, true, T, W>(t + 4 * p + 4), c);
    const T *th = t + 4 * (half - G) + 4;
    GroupA<2, false>(a, q >> 1, q, Gather<0, true, T, W>(th), Gather<2, true, T, W>(th), c);
}

// MiddlePassB on whole vectors, in the order of MiddlePassAGroups: point p takes c and
// c^3 from quad 4p and d, d^3 from quad M - 4p (cosine and sine exchanged); its mirror
// Q - p exchanges the roles. Point Q/2 takes c = e^(i pi/8) from entry M/2.
template <typename T, typename W> FFT_INLINE void MiddlePassBGroups(int m, T *a, const T *t)
{
    constexpr int G = kGroup<T, W>;
    const int q = m >> 2, half = m >> 4, mq = m >> 1;
    const T w = t[1];
    for (int p = 0; p < half; p += G) {
        const T *tk = t + 4 * p, *tr = t + mq - 4 * p;
        const W c = Gather<0, false, T, W>(tk), c3 = Gather<2, false, T, W>(tk);
        const W d = GatherDown<0, true, T, W>(tr), d3 = GatherDown<2, true, T, W>(tr);
        if (p == 0)
            GroupB<true>(a, 0, q, c, d, c3, d3, w);
        else
            GroupB<false>(a, 2 * p, q, c, d, c3, d3, w);
    }
    for (int p = 0; p < half; p += G) {
        const T *tk = t + 4 * p + 4, *tr = t + mq - 4 * p - 4;
        W c = GatherDown<0, false, T, W>(tr), c3 = GatherDown<2, false, T, W>(tr);
        W d = Gather<0, true, T, W>(tk), d3 = Gather<2, true, T, W>(tk);
        if (p == half - G) {
            const T cr = t[q], ci = t[q + 1];
            c[0] = cr;
            c[1] = ci;
            d[0] = ci;
            d[1] = cr;
            c3[0] = ci;
            c3[1] = -cr;
            d3[0] = -cr;
            d3[1] = ci;
        }
        GroupB<false>(a, q - 2 * p - 2 * G, q, c, d, c3, d3, w);
    }
}

// The arithmetic of the first pass; Conj reads the input conjugated. lLow > 0: the inputs
// wholly inside a[lLow .. n - lLow) are taken as +0 and not read (the same operations on
// zeros, so the same bits as reading +0 there); inputs only partly inside are read.
template <bool Conj, typename T> FFT_INLINE void FirstPass(int n, T *a, const T *t, int lLow = 0)
{
    const int q = n >> 2;  // quarter, in reals
    const int mh = n >> 3; // the point Q/2, in reals
    PointA0<Conj>(a, 0, q, lLow);
    const T wn4r = t[1], csc1 = t[2], csc3 = t[3];
    T wd1r = 1, wd1i = 0, wd3r = 1, wd3i = 0;
    int k = 0;
    // Points p (odd, twiddles interpolated from its even neighbours) and p + 1 (read
    // from quad 2(p + 1)), and their mirrors Q - p and Q - p - 1 (cosine and sine
    // exchanged).
    if constexpr (kPairs<T>) {
        V2<T> wd = {1, 0, 1, 0};
        const V2<T> csc = {csc1, csc1, csc3, csc3};
        int j = 2;
        if constexpr (kQuads<T>) {
            // Two steps of the loop below at once: quads k + 4 and k + 8 (in lanes 8..15
            // of the picks), each with its interpolated predecessor (lanes 0..7).
            V4<T> wq = {0, 0, 0, 0, 1, 0, 1, 0};
            const V4<T> csc4 = {csc1, csc1, csc3, csc3, csc1, csc1, csc3, csc3};
            for (; j + 4 < mh - 2; j += 8) {
                const V4<T> quads = Load4(t + k + 4);
                k += 8;
                const V4<T> wk = csc4 * (Pick4<T, 4, 5, 6, 7, 8, 9, 10, 11>(wq, quads) + quads);
                wq = quads;
                QuadA<Conj>(a, j, q, Pick4<T, 0, 1, 8, 9, 4, 5, 12, 13>(wk, quads),
                            Pick4<T, 2, 3, 10, 11, 6, 7, 14, 15>(wk, quads), lLow);
                QuadA<Conj>(a, q - j - 6, q, Pick4<T, 13, 12, 5, 4, 9, 8, 1, 0>(wk, quads),
                            Pick4<T, 15, 14, 7, 6, 11, 10, 3, 2>(wk, quads), lLow);
            }
            wd = V2<T>{wq[4], wq[5], wq[6], wq[7]};
        }
        for (; j < mh - 2; j += 4) {
            k += 4;
            const V2<T> quad = Load2(t + k);
            const V2<T> wk = csc * (wd + quad);
            wd = quad;
            PairA<Conj>(a, j, q, Pick<T, 0, 1, 4, 5>(wk, wd), Pick<T, 2, 3, 6, 7>(wk, wd), lLow);
            PairA<Conj>(a, q - j - 2, q, Pick<T, 5, 4, 1, 0>(wk, wd), Pick<T, 7, 6, 3, 2>(wk, wd),
                        lLow);
        }
        wd1r = wd[0];
        wd1i = wd[1];
        wd3r = wd[2];
        wd3i = wd[3];
    } else {
        for (int j = 2; j < mh - 2; j += 4) {
            k += 4;
            const T wk1r = csc1 * (wd1r + t[k]);
            const T wk1i = csc1 * (wd1i + t[k + 1]);
            const T wk3r = csc3 * (wd3r + t[k + 2]);
            const T wk3i = csc3 * (wd3i + t[k + 3]);
            wd1r = t[k];
            wd1i = t[k + 1];
            wd3r = t[k + 2];
            wd3i = t[k + 3];
            PointA<Conj>(a, j, q, wk1r, wk1i, wk3r, wk3i, lLow);
            PointA<Conj>(a, j + 2, q, wd1r, wd1i, wd3r, wd3i, lLow);
            PointA<Conj>(a, q - j, q, wk1i, wk1r, wk3i, wk3r, lLow);
            PointA<Conj>(a, q - j - 2, q, wd1i, wd1r, wd3i, wd3r, lLow);
        }
    }
    // Q/2 - 1 is interpolated between the last quad and e^(i pi/4), e^(i 3pi/4).
    const T wk1r = csc1 * (wd1r + wn4r);
    const T wk1i = csc1 * (wd1i + wn4r);
    const T wk3r = csc3 * (wd3r - wn4r);
    const T wk3i = csc3 * (wd3i - wn4r);
    PointA<Conj>(a, mh - 2, q, wk1r, wk1i, wk3r, wk3i, lLow);
    PointAHalf<Conj>(a, mh, q, wn4r, lLow);
    PointA<Conj>(a, mh + 2, q, wk1i, wk1r, wk3i, wk3r, lLow);
}

// The bit reversal by blocks of 16 points. With N = 2^b points, point h N/4 + 4m + l
// (h, l < 4) goes to r2(l) N/4 + 4 rb(m) + r2(h), r2 and rb reversing 2 and b - 4 bits:
// block m (rows h = 0..3 of four consecutive points, a quarter apart) moves to block
// rb(m) with its rows and columns exchanged, both in the order 0, 2, 1, 3. The points
// per vector of the build: four, two or one.
template <typename T> constexpr int kRevPoints = kQuads<T> ? 4 : kPairs<T> ? 2 : 1;
template <typename T, int P> struct RevRows;
template <typename T> struct RevRows<T, 4> {
    V4<T> r[4];
};
template <typename T> struct RevRows<T, 2> {
    V2<T> r[8];
};
template <typename T> struct RevRows<T, 1> {
    V<T> r[16];
};

// Reads the block at a (rows s reals apart) as the rows it is written as.
template <bool Conj, typename T> FFT_INLINE RevRows<T, kRevPoints<T>> RevRead(const T *a, int s)
{
    RevRows<T, kRevPoints<T>> o;
    if constexpr (kRevPoints<T> == 4) {
        const V4<T> v0 = LoadC4<Conj>(a), v1 = LoadC4<Conj>(a + 2 * s), v2 = LoadC4<Conj>(a + s),
                    v3 = LoadC4<Conj>(a + 3 * s);
        const V4<T> t0 = Pick4<T, 0, 1, 8, 9, 4, 5, 12, 13>(v0, v1),
                    t1 = Pick4<T, 2, 3, 10, 11, 6, 7, 14, 15>(v0, v1),
                    t2 = Pick4<T, 0, 1, 8, 9, 4, 5, 12, 13>(v2, v3),
                    t3 = Pick4<T, 2, 3, 10, 11, 6, 7, 14, 15>(v2, v3);
        o.r[0] = Pick4<T, 0, 1, 2, 3, 8, 9, 10, 11>(t0, t2);
        o.r[1] = Pick4<T, 4, 5, 6, 7, 12, 13, 14, 15>(t0, t2);
        o.r[2] = Pick4<T, 0, 1, 2, 3, 8, 9, 10, 11>(t1, t3);
        o.r[3] = Pick4<T, 4, 5, 6, 7, 12, 13, 14, 15>(t1, t3);
    } else if constexpr (kRevPoints<T> == 2) {
        // Row R is point r2(R) of the rows 0, 2, 1, 3; halves of two points each.
        static constexpr int kRow[4] = {0, 2, 1, 3};
        V2<T> v[4][2];
        for (int h = 0; h < 4; h++) {
            v[h][0] = LoadC2<Conj>(a + kRow[h] * s);
            v[h][1] = LoadC2<Conj>(a + kRow[h] * s + 4);
        }
        for (int R = 0; R < 4; R++) {
            const int x = kRow[R], half = x >> 1;
            if (x & 1) {
                o.r[2 * R] = Pick<T, 2, 3, 6, 7>(v[0][half], v[1][half]);
                o.r[2 * R + 1] = Pick<T, 2, 3, 6, 7>(v[2][half], v[3][half]);
            } else {
                o.r[2 * R] = Pick<T, 0, 1, 4, 5>(v[0][half], v[1][half]);
                o.r[2 * R + 1] = Pick<T, 0, 1, 4, 5>(v[2][half], v[3][half]);
            }
        }
    } else {
        static constexpr int kRow[4] = {0, 2, 1, 3};
        for (int R = 0; R < 4; R++)
            for (int C = 0; C < 4; C++)
                o.r[4 * R + C] = LoadC<Conj>(a + kRow[C] * s + 2 * kRow[R]);
    }
    return o;
}

template <typename T> FFT_INLINE void RevWrite(T *a, int s, const RevRows<T, kRevPoints<T>> &o)
{
    for (int R = 0; R < 4; R++) {
        if constexpr (kRevPoints<T> == 4) {
            Store4(a + R * s, o.r[R]);
        } else if constexpr (kRevPoints<T> == 2) {
            Store2(a + R * s, o.r[2 * R]);
            Store2(a + R * s + 4, o.r[2 * R + 1]);
        } else {
            for (int C = 0; C < 4; C++)
                Store(a + R * s + 2 * C, o.r[4 * R + C]);
        }
    }
}

template <bool Conj, typename T> void BitReverseBlocks(int n, T *a)
{
    const int s = n >> 2, blocks = n >> 5;
    // r = rb(m): one more in m is one more at the top bit of r, carried downwards.
    for (int m = 0, r = 0; m < blocks; m++) {
        if (m != 0) {
            int bit = blocks >> 1;
            for (; (r & bit) != 0; bit >>= 1)
                r ^= bit;
            r |= bit;
        }
        if (r < m) continue;
        const RevRows<T, kRevPoints<T>> x = RevRead<Conj>(a + 8 * m, s);
        if (r == m) {
            RevWrite(a + 8 * m, s, x);
            continue;
        }
        const RevRows<T, kRevPoints<T>> y = RevRead<Conj>(a + 8 * r, s);
        RevWrite(a + 8 * r, s, x);
        RevWrite(a + 8 * m, s, y);
    }
}

// Position k of the result takes point kSource[k] of the input.
template <int Points, typename T> FFT_INLINE void Permute(T *a, const int (&kSource)[Points])
{
    T tmp[2 * Points];
    for (int k = 0; k < 2 * Points; k++)
        tmp[k] = a[k];
    for (int k = 0; k < Points; k++) {
        a[2 * k] = tmp[2 * kSource[k]];
        a[2 * k + 1] = tmp[2 * kSource[k] + 1];
    }
}

template <typename T> void FirstPassForward(int n, T *a, const T *t)
{
    FirstPass<false>(n, a, t);
}

template <typename T> void FirstPassBackward(int n, T *a, const T *t)
{
    FirstPass<true>(n, a, t);
}

template <typename T> void FirstPassBackwardLow(int n, T *a, const T *t, int lLow)
{
    FirstPass<true>(n, a, t, lLow);
}

template <typename T> void MiddlePassA(int m, T *a, const T *t)
{
    if constexpr (kQuads<T>)
        return MiddlePassAGroups<T, V4<T>>(m, a, t);
    else if constexpr (kPairs<T>)
        return MiddlePassAGroups<T, V2<T>>(m, a, t);
    const int q = m >> 2;
    const int mh = m >> 3;
    PointA0<false>(a, 0, q);
    // Point p uses quad 4p as it stands; its mirror Q - p the same numbers with cosine
    // and sine exchanged (e^(2 pi i (Q - p)/M) = i conj(w)).
    int j = 2, k = 4;
    for (; j < mh; j += 2, k += 4) {
        PointA<false>(a, j, q, t[k], t[k + 1], t[k + 2], t[k + 3]);
        PointA<false>(a, q - j, q, t[k + 1], t[k], t[k + 3], t[k + 2]);
    }
    PointAHalf<false>(a, mh, q, t[1]);
}

template <typename T> void MiddlePassB(int m, T *a, const T *t)
{
    if constexpr (kQuads<T>)
        return MiddlePassBGroups<T, V4<T>>(m, a, t);
    else if constexpr (kPairs<T>)
        return MiddlePassBGroups<T, V2<T>>(m, a, t);
    const int q = m >> 2;
    const int mh = m >> 3;
    PointB0(a, 0, q, t[1]);
    // Quad 4p holds c and c^3; the quad at M - 4p, cosine and sine exchanged, holds
    // c e^(i pi/4) and c^3 e^(i 3pi/4). The mirror Q - p exchanges the roles again.
    int j = 2, k = 4, kr = (m >> 1) - 4;
    for (; j < mh; j += 2, k += 4, kr -= 4) {
        PointB(a, j, q, t[k], t[k + 1], t[kr + 1], t[kr], t[k + 2], t[k + 3], t[kr + 3], t[kr + 2]);
        PointB(a, q - j, q, t[kr], t[kr + 1], t[k + 1], t[k], t[kr + 2], t[kr + 3], t[k + 3],
               t[k + 2]);
    }
    // Point Q/2: c = e^(i pi/8) at entry M/2.
    const T cr = t[q], ci = t[q + 1];
    PointB(a, mh, q, cr, ci, ci, cr, ci, -cr, -cr, ci);
}

template <typename T> void Butterfly16A(T *a, const T *t)
{
    const T w = t[1], c = t[2], s = t[3]; // cos(pi/4), cos(pi/8), sin(pi/8)
    if constexpr (kPairs<T>) return Butterfly16APair(OneBlock<T>{a}, w, c, s);
    PointA0<false>(a, 0, 8);
    PointA<false>(a, 2, 8, c, s, s, -c);
    PointAHalf<false>(a, 4, 8, w);
    PointA<false>(a, 6, 8, s, c, -c, s);
    Finish4A(a);
    Finish4B(a + 8, w);
    Finish4A(a + 16);
    Finish4A(a + 24);
}

template <typename T> void Butterfly16B(T *a, const T *t)
{
    // e^(i pi/16) = (t4, t5), conj(e^(i 3pi/16)) = (t6, t7), e^(i pi/8) = (t8, t9).
    const T w = t[1];
    const T c1 = t[4], s1 = t[5], c3 = t[6], s3 = t[7], c2 = t[8], s2 = t[9];
    if constexpr (kPairs<T>) return Butterfly16BPair(OneBlock<T>{a}, t);
    PointB0(a, 0, 8, w);
    PointB(a, 2, 8, c1, s1, -s3, c3, c3, s3, -c1, -s1);
    PointB(a, 4, 8, c2, s2, s2, c2, s2, -c2, -c2, s2);
    PointB(a, 6, 8, c3, -s3, s1, c1, -s1, -c1, s3, c3);
    Finish4A(a);
    Finish4B(a + 8, w);
    Finish4A(a + 16);
    Finish4B(a + 24, w);
}

template <typename T> void Butterfly8A(T *a, const T *t)
{
    if constexpr (kPairs<T>) return Butterfly8APair(OneBlock<T>{a}, t[1]);
    PointA0<false>(a, 0, 4);
    PointAHalf<false>(a, 2, 4, t[1]);
    Finish2A(a);
    Finish2B(a + 4);
    Finish2A(a + 8);
    Finish2A(a + 12);
}

template <typename T> void Butterfly8B(T *a, const T *t)
{
    const T c = t[2], s = t[3]; // cos(pi/8), sin(pi/8)
    if constexpr (kPairs<T>) return Butterfly8BPair(OneBlock<T>{a}, t[1], c, s);
    PointB0(a, 0, 4, t[1]);
    PointB(a, 2, 4, c, s, s, c, s, -c, -c, s);
    Finish2A(a);
    Finish2B(a + 4);
    Finish2A(a + 8);
    Finish2B(a + 12);
}

// The 16-point finishes of kind A at the offsets in kA and of kind B at those in kB (in
// reals from a), two blocks per vector where the build has four points per vector.
template <typename T, int NA, int NB>
FFT_INLINE void Butterflies16(T *a, const T *t8, const T *t32, const int (&kA)[NA],
                              const int (&kB)[NB])
{
    const T w = t8[1], c = t8[2], s = t8[3];
    int i = 0, k = 0;
    if constexpr (kQuads<T>) {
        for (; i + 1 < NA; i += 2)
            Butterfly16APair(TwoBlocks<T>{a + kA[i], a + kA[i + 1]}, w, c, s);
        for (; k + 1 < NB; k += 2)
            Butterfly16BPair(TwoBlocks<T>{a + kB[k], a + kB[k + 1]}, t32);
    }
    for (; i < NA; i++)
        Butterfly16A(a + kA[i], t8);
    for (; k < NB; k++)
        Butterfly16B(a + kB[k], t32);
}

// The 8-point finishes, as Butterflies16.
template <typename T, int NA, int NB>
FFT_INLINE void Butterflies8(T *a, const T *t8, const int (&kA)[NA], const int (&kB)[NB])
{
    const T w = t8[1], c = t8[2], s = t8[3];
    int i = 0, k = 0;
    if constexpr (kQuads<T>) {
        for (; i + 1 < NA; i += 2)
            Butterfly8APair(TwoBlocks<T>{a + kA[i], a + kA[i + 1]}, w);
        for (; k + 1 < NB; k += 2)
            Butterfly8BPair(TwoBlocks<T>{a + kB[k], a + kB[k + 1]}, w, c, s);
    }
    for (; i < NA; i++)
        Butterfly8A(a + kA[i], t8);
    for (; k < NB; k++)
        Butterfly8B(a + kB[k], t8);
}

// Each pass touches only its own quarter of the leaf and each finish only its own
// block, so the passes run first and the finishes after them, in any order.
template <typename T> void LeafTransform(int l, int split, T *a, int nw, const T *table)
{
    const T *t8 = table + nw - 8, *t32 = table + nw - 32, *t64 = table + nw - 64;
    if (l == 512) {
        const T *t128 = table + nw - 128;
        MiddlePassA(128, a, t64);
        MiddlePassB(128, a + 128, t128);
        MiddlePassA(128, a + 256, t64);
        if (split != 0) {
            MiddlePassA(128, a + 384, t64);
            static constexpr int kA[] = {0, 64, 96, 128, 192, 256, 320, 352, 384, 448, 480};
            static constexpr int kB[] = {32, 160, 224, 288, 416};
            Butterflies16(a, t8, t32, kA, kB);
        } else {
            MiddlePassB(128, a + 384, t128);
            static constexpr int kA[] = {0, 64, 96, 128, 192, 256, 320, 352, 384, 448};
            static constexpr int kB[] = {32, 160, 224, 288, 416, 480};
            Butterflies16(a, t8, t32, kA, kB);
        }
    } else if (l == 128) {
        static constexpr int kA[] = {0, 64, 96};
        static constexpr int kB[] = {32};
        Butterflies16(a, t8, t32, kA, kB);
    } else if (l == 64) {
        static constexpr int kA[] = {0, 32, 48};
        static constexpr int kB[] = {16};
        Butterflies8(a, t8, kA, kB);
    } else {
        MiddlePassA(64, a, t32);
        MiddlePassB(64, a + 64, t64);
        MiddlePassA(64, a + 128, t32);
        if (split != 0) {
            MiddlePassA(64, a + 192, t32);
            static constexpr int kA[] = {0, 32, 48, 64, 96, 128, 160, 176, 192, 224, 240};
            static constexpr int kB[] = {16, 80, 112, 144, 208};
            Butterflies8(a, t8, kA, kB);
        } else {
            MiddlePassB(64, a + 192, t64);
            static constexpr int kA[] = {0, 32, 48, 64, 96, 128, 160, 176, 192, 224};
            static constexpr int kB[] = {16, 80, 112, 144, 208, 240};
            Butterflies8(a, t8, kA, kB);
        }
    }
}

template <typename T> int TreeStep(int l, int j, int k, T *a, int nw, const T *table)
{
    if ((k & 3) != 0) {
        const int split = k & 1;
        if (split != 0)
            MiddlePassA(l, a + j - l, table + nw - (l >> 1));
        else
            MiddlePassB(l, a + j - l, table + nw - l);
        return split;
    }
    int m = l, i = k;
    while ((i & 3) == 0) {
        m <<= 2;
        i >>= 2;
    }
    // i mod 4 = 1 or 3: the block is the third or first quarter of its parent (kind A);
    // 2: the second quarter (kind B). A last quarter keeps its parent's kind.
    const int split = i & 1;
    if (split != 0) {
        for (; m > 128; m >>= 2)
            MiddlePassA(m, a + j - m, table + nw - (m >> 1));
    } else {
        for (; m > 128; m >>= 2)
            MiddlePassB(m, a + j - m, table + nw - m);
    }
    return split;
}

template <typename T> void RecursionJobA(int n, int part, T *a, int nw, const T *table)
{
    int m = n;
    while (m > 512) {
        m >>= 2;
        MiddlePassA(m, a + part - m, table + nw - (m >> 1));
    }
    LeafTransform(m, 1, a + part - m, nw, table);
    int k = 0;
    for (int j = part - m; j > 0; j -= m) {
        k++;
        const int split = TreeStep(m, j, k, a, nw, table);
        LeafTransform(m, split, a + j - m, nw, table);
    }
}

template <typename T> void RecursionJobB(int n, int part, T *a, int nw, const T *table)
{
    // k continues the numbering the serial walk gives the leaves of this part.
    int m = n, k = 1;
    while (m > 512) {
        m >>= 2;
        k <<= 2;
        MiddlePassB(m, a + part - m, table + nw - m);
    }
    LeafTransform(m, 0, a + part - m, nw, table);
    k >>= 1;
    for (int j = part - m; j > 0; j -= m) {
        k++;
        const int split = TreeStep(m, j, k, a, nw, table);
        LeafTransform(m, split, a + j - m, nw, table);
    }
}

template <typename T> void RadixFourRecursion(int n, T *a, int nw, const T *table)
{
    RecursionJobA(n, n, a, nw, table);
}

template <typename T> void BitReverse(int n, const int * /*work*/, T *a)
{
    BitReverseBlocks<false>(n, a);
}

template <typename T> void BitReverseConj(int n, const int * /*work*/, T *a)
{
    BitReverseBlocks<true>(n, a);
}

template <typename T> void BitReverse16(T *a)
{
    static constexpr int kSource[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    Permute<16>(a, kSource);
}

template <typename T> void BitReverse16Neg(T *a)
{
    static constexpr int kSource[16] = {0, 15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8};
    Permute<16>(a, kSource);
}

template <typename T> void BitReverse8(T *a)
{
    static constexpr int kSource[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    Permute<8>(a, kSource);
}

template <typename T> void BitReverse8Neg(T *a)
{
    static constexpr int kSource[8] = {0, 7, 3, 5, 1, 6, 2, 4};
    Permute<8>(a, kSource);
}

template <typename T> void Transform8Forward(T *a)
{
    const T x0r = a[0] + a[4], x0i = a[1] + a[5];
    const T x1r = a[0] - a[4], x1i = a[1] - a[5];
    const T x2r = a[2] + a[6], x2i = a[3] + a[7];
    const T x3r = a[2] - a[6], x3i = a[3] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;
}

template <typename T> void Transform8Backward(T *a)
{
    const T x0r = a[0] + a[4], x0i = a[1] + a[5];
    const T x1r = a[0] - a[4], x1i = a[1] - a[5];
    const T x2r = a[2] + a[6], x2i = a[3] + a[7];
    const T x3r = a[2] - a[6], x3i = a[3] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[2] = x1r + x3i;
    a[3] = x1i - x3r;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[6] = x1r - x3i;
    a[7] = x1i + x3r;
}

template <typename T> void Transform4(T *a)
{
    const T x0r = a[0] - a[2], x0i = a[1] - a[3];
    a[0] += a[2];
    a[1] += a[3];
    a[2] = x0r;
    a[3] = x0i;
}

template <typename T> void RealSplitForward(int n, T *a, int nc, const T *c)
{
    if constexpr (kRealPoints < T >> 1)
        RealSplitSteps<false, kRealPoints<T>>(n, a, nc, c, n);
    else
        RealForwardSplit(n, a, nc, c);
}

template <typename T> void RealMergeBackwardPart(int n, T *a, int nc, const T *c, int jEnd)
{
    if constexpr (kRealPoints < T >> 1)
        RealSplitSteps<true, kRealPoints<T>>(n, a, nc, c, jEnd);
    else
        RealBackwardMerge(n, a, nc, c, jEnd);
}

template <typename T> void RealMergeBackward(int n, T *a, int nc, const T *c)
{
    RealMergeBackwardPart(n, a, nc, c, n);
}
