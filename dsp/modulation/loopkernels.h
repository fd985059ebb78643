#pragma once
// The register forms of the delta-sigma loop filters: one bank held in named locals for
// the modulator's sample loops, and one step of each loop filter on it. Every step computes
// exactly the values of its form in loopfilter.h (same operations, same order, same
// rounding), so the symbols and the state are bit for bit those of the written steps;
// what differs is only where the values live and how the quantisers choose (masks in
// place of branches, which a random symbol stream would mispredict half the time).
//
// Two steps of the written forms are left out because they cannot change a bit: the
// product G0 * e of the adaptive chains (G0 is exactly 1 in every gain set, and 1 * e is e
// for every e) and nothing else.
#include "dsp/modulation/loopfilter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace sdm {

static_assert(kA5.g[0] == 1.0 && kB5.g[0] == 1.0 && kA7.g[0] == 1.0 && kB7.g[0] == 1.0,
              "the register forms take G0 * e as e");

// One bank of twelve values (the layout of loopfilter.h) in locals.
struct clBank {
    double e, i1, i2, i3, i4, i5, i6, i7, u, r1, r2, r3;

    void Load(const double *b)
    {
        e = b[kE];
        i1 = b[1];
        i2 = b[2];
        i3 = b[3];
        i4 = b[4];
        i5 = b[5];
        i6 = b[6];
        i7 = b[7];
        u = b[kU];
        r1 = b[kR1];
        r2 = b[kR2];
        r3 = b[kR3];
    }
    void Store(double *b) const
    {
        b[kE] = e;
        b[1] = i1;
        b[2] = i2;
        b[3] = i3;
        b[4] = i4;
        b[5] = i5;
        b[6] = i6;
        b[7] = i7;
        b[kU] = u;
        b[kR1] = r1;
        b[kR2] = r2;
        b[kR3] = r3;
    }
    double Sum5() const { return (((i1 + i2) + i3) + i4) + i5; }
    double Sum7() const { return (((((i1 + i2) + i3) + i4) + i5) + i6) + i7; }
};

// a where the low lane of the mask M is all ones, else b.
inline double Select(__m128d M, double a, double b)
{
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(M, _mm_set_sd(a)), _mm_andnot_pd(M, _mm_set_sd(b))));
}

// QS with the feedback: symbol 1 when q > 0 (not for NaN), u = -1 then, else +1, and
// e = v + u. Both sums are formed before q is known, so only a compare and a select
// follow q.
inline int FastQSFeedback(double q, double v, double *dpU, double *dpE)
{
    const double eAbove = v + -1.0;
    const double eBelow = v + 1.0;
    const __m128d Above = _mm_cmpgt_sd(_mm_set_sd(q), _mm_setzero_pd());
    *dpU = Select(Above, -1.0, 1.0);
    *dpE = Select(Above, eAbove, eBelow);
    return _mm_movemask_pd(Above) & 1;
}

// QN without a branch: symbol 1 when the sign bit of q is clear; u = -1 then, else +1.
inline int FastQN(double q, double *dpU)
{
    *dpU = std::copysign(1.0, -q);
    return std::signbit(q) ? 0 : 1;
}

// nearbyint in the default rounding mode without the library call: below 2^52 in
// magnitude by adding and removing 2^52 with q's sign, above it (and for NaN) q itself.
// Only the sign of a zero result can differ from nearbyint, which QR's uses ignore.
inline double RoundNearest(double q)
{
    constexpr double kTwo52 = 4503599627370496.0;
    const double t = std::copysign(kTwo52, q);
    return std::fabs(q) < kTwo52 ? (q + t) - t : q;
}

// QR as written: u = 0.5 - R (R rounded q; 0.5 - (-0) is 0.5 - 0), symbol the rounded
// clamp of q to [0, 1].
inline int FastQR(double q, double *dpU)
{
    const double R = RoundNearest(q);
    const double c = q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);
    *dpU = 0.5 - R;
    return static_cast<int>(RoundNearest(c));
}

// The chain of L5 fixed and L5R; bR2 false leaves r2 out of I4'.
template <bool bR2> inline void FastChain5Fixed(clBank &b)
{
    const double I1 = b.i1, I2 = b.i2, I3 = b.i3, I4 = b.i4, I5 = b.i5;
    b.i5 = 1.25 / 21 * I4 + I5;
    b.i4 = bR2 ? (2.5 / 21 * I3 + I4) + b.r2 : 2.5 / 21 * I3 + I4;
    b.i3 = 5.0 / 21 * I2 + I3;
    b.i2 = (10.0 / 21 * I1 + I2) + b.r1;
    b.i1 = b.e + I1;
}

// L5Fixed.
template <bool bQN> inline int FastL5Fixed(clBank &b, const double *a, double v, double r)
{
    FastChain5Fixed<true>(b);
    const double q = (r * kDitherFixed + v) + b.Sum5();
    double u;
    int y;
    if constexpr (bQN) {
        y = FastQN(q, &u);
        b.e = v + u;
    } else {
        y = FastQSFeedback(q, v, &u, &b.e);
    }
    b.u = u;
    b.r1 = b.i3 * a[0];
    b.r2 = b.i5 * a[1];
    return y;
}

// L5R.
template <int Type> inline int FastL5R(clBank &b, double x, double r)
{
    constexpr double kInput = Type == 1 ? 63.0 / 256 : 1023.0 / 4096;
    constexpr double kD = Type == 1 ? 1.0 / 64 : 1.0 / 1024;
    constexpr double kS = Type == 1 ? 0.5191945530928581 : 0.5281656412334671;
    const double v = x * kInput;
    FastChain5Fixed<Type == 1>(b);
    const double q = ((0.5 + v) + r * kD) + kS * b.Sum5();
    double u;
    int y;
    if (q >= -0.5 && q < 1.5) {
        // R is 0 or 1 (a tie at 0.5 rounds to 0): u = 0.5 - R is 0.5 or -0.5, and both
        // sums e = v + u are formed before q is known.
        const double eLow = v + 0.5;
        const double eHigh = v + -0.5;
        const __m128d High = _mm_cmpgt_sd(_mm_set_sd(q), _mm_set_sd(0.5));
        u = Select(High, -0.5, 0.5);
        b.e = Select(High, eHigh, eLow);
        y = _mm_movemask_pd(High) & 1;
    } else {
        y = FastQR(q, &u);
        b.e = v + u;
    }
    b.u = u;
    if (Type == 1) {
        b.r1 = b.i3 * (-1.0 / 512);
        b.r2 = b.i5 * (-1.0 / 32);
    } else {
        b.r1 = b.i3 * (-1.0 / 2048);
    }
    return y;
}

// L7Fixed.
template <int Type> inline int FastL7Fixed(clBank &b, double x, double r)
{
    constexpr bool bFull = Type == 2;
    const double v = x * kScaleFixed;
    const double I1 = b.i1, I2 = b.i2, I3 = b.i3, I4 = b.i4, I5 = b.i5, I6 = b.i6, I7 = b.i7;
    b.i7 = 1.0 / 26 * I6 + I7;
    b.i6 = bFull ? (1.0 / 25 * I5 + I6) + b.r3 : 1.0 / 25 * I5 + I6;
    b.i5 = 1.0 / 8 * I4 + I5;
    b.i4 = bFull ? (1.0 / 6 * I3 + I4) + b.r2 : 1.0 / 6 * I3 + I4;
    b.i3 = 1.0 / 4 * I2 + I3;
    b.i2 = (1.0 / 2 * I1 + I2) + b.r1;
    b.i1 = b.e + I1;
    const double q = (r * kDitherFixed + v) + b.Sum7();
    double u;
    const int y = FastQSFeedback(q, v, &u, &b.e);
    b.u = u;
    if (bFull) {
        b.r1 = b.i3 * (-1.0 / 768);
        b.r2 = b.i5 * (-1.0 / 96);
        b.r3 = b.i7 * (-1.0 / 12);
    } else {
        b.r1 = b.i3 * (-1.0 / 320);
    }
    return y;
}

// L5A.
template <bool bSplit> inline int FastL5A(clBank &b, const double *a, double v, double r)
{
    const double m = std::fabs(v);
    const double d = AdaptiveDither(m);
    const double *G = m <= 0.5 ? kA5.g : kB5.g;
    const double I1 = b.i1, I2 = b.i2, I3 = b.i3, I4 = b.i4, I5 = b.i5;
    b.i5 = G[4] * I4 + I5;
    if (bSplit) {
        b.i4 = (G[3] * I3 + b.r2) + I4;
        b.i3 = G[2] * I2 + I3;
        b.i2 = (G[1] * I1 + b.r1) + I2;
    } else {
        b.i4 = (I4 + b.r2) + G[3] * I3;
        b.i3 = G[2] * I2 + I3;
        b.i2 = (I2 + b.r1) + G[1] * I1;
    }
    b.i1 = b.e + I1;
    const double q = (r * d + v) + b.Sum5();
    double u;
    const int y = FastQN(q, &u);
    b.u = u;
    b.e = v + u;
    b.r1 = b.i3 * a[0];
    b.r2 = b.i5 * a[1];
    return y;
}

// The chain of L7I (gains A7).
inline void FastChain7A(clBank &b)
{
    const double I1 = b.i1, I2 = b.i2, I3 = b.i3, I4 = b.i4, I5 = b.i5, I6 = b.i6, I7 = b.i7;
    b.i2 = (1.0 / 2 * I1 + I2) + b.r1;
    b.i1 = b.e + I1;
    b.i3 = 1.0 / 4 * I2 + I3;
    b.i4 = (1.0 / 6 * I3 + I4) + b.r2;
    b.i5 = 1.0 / 8 * I4 + I5;
    b.i6 = (1.0 / 16 * I5 + I6) + b.r3;
    b.i7 = 1.0 / 17 * I6 + I7;
}

// L7I on one bank.
inline int FastL7I(clBank &b, const double *a, double x, double r)
{
    const double v = x * 0.5;
    const double d = AdaptiveDither(std::fabs(v));
    FastChain7A(b);
    const double q = (r * d + v) + b.Sum7();
    double u;
    const int y = FastQN(q, &u);
    b.u = u;
    b.e = v + u;
    b.r1 = b.i3 * a[0];
    b.r2 = b.i5 * a[1];
    b.r3 = b.i7 * a[2];
    return y;
}

// L7A (type 6, both loops of type 11) with the feedback of the step before resolved one
// step late. Of a step's values only I1' = e + I1 depends on the last symbol (e = v + u
// with u = +-1), so each step computes I1' and the quantiser input q for both values of
// u side by side (two lanes: u = +1, u = -1) and picks the lane once the last symbol is
// known. The long chain of the sum S then no longer waits for the symbol before: two
// steps overlap. Each lane computes exactly the written operations, so the picked values
// are those of FastL7A; Load and Store convert from and to the bank form (a bank loaded
// and stored without a step in between comes back unchanged).
struct clL7ALoop {
    double i1, i2, i3, i4, i5, i6, i7, r1, r2, r3;
    __m128d E;    // e for u = +1 and for u = -1 (both the loaded e before the first step)
    __m128d Pick; // all ones where the last symbol was 0 (u = +1): lane 0, else lane 1
    double dLoadedU;
    bool bStepped;

    void Load(const double *b)
    {
        i1 = b[1];
        i2 = b[2];
        i3 = b[3];
        i4 = b[4];
        i5 = b[5];
        i6 = b[6];
        i7 = b[7];
        r1 = b[kR1];
        r2 = b[kR2];
        r3 = b[kR3];
        E = _mm_set1_pd(b[kE]);
        Pick = _mm_setzero_pd();
        dLoadedU = b[kU];
        bStepped = false;
    }
    void Store(double *b) const
    {
        b[kE] = Lane(E);
        b[1] = i1;
        b[2] = i2;
        b[3] = i3;
        b[4] = i4;
        b[5] = i5;
        b[6] = i6;
        b[7] = i7;
        b[kU] = bStepped ? (_mm_movemask_pd(Pick) & 1 ? 1.0 : -1.0) : dLoadedU;
        b[kR1] = r1;
        b[kR2] = r2;
        b[kR3] = r3;
    }
    // The lane of V that Pick selects.
    double Lane(__m128d V) const
    {
        return _mm_cvtsd_f64(
            _mm_or_pd(_mm_and_pd(Pick, V), _mm_andnot_pd(Pick, _mm_unpackhi_pd(V, V))));
    }
    // One step on the scaled input v with random value r; returns the symbol.
    int Step(const double *a, double v, double r)
    {
        const double m = std::fabs(v);
        const double d = AdaptiveDither(m);
        const double *G = m <= 0.5 ? kA7.g : kB7.g;
        const double I1 = i1, I2 = i2, I3 = i3, I4 = i4, I5 = i5, I6 = i6, I7 = i7;
        i7 = G[6] * I6 + I7;
        i6 = (I6 + r3) + G[5] * I5;
        i5 = G[4] * I4 + I5;
        i4 = (I4 + r2) + G[3] * I3;
        i3 = G[2] * I2 + I3;
        i2 = (I2 + r1) + G[1] * I1;
        // I1' = e + I1 and the sum from it, once per lane.
        const __m128d One = _mm_add_pd(E, _mm_set1_pd(I1));
        __m128d S = _mm_add_pd(One, _mm_set1_pd(i2));
        S = _mm_add_pd(S, _mm_set1_pd(i3));
        S = _mm_add_pd(S, _mm_set1_pd(i4));
        S = _mm_add_pd(S, _mm_set1_pd(i5));
        S = _mm_add_pd(S, _mm_set1_pd(i6));
        S = _mm_add_pd(S, _mm_set1_pd(i7));
        const __m128d Q = _mm_add_pd(_mm_set1_pd(r * d + v), S);
        // The last symbol decides the lane.
        const double q = Lane(Q);
        i1 = Lane(One);
        const __m128d Qd = _mm_set_sd(q);
        Pick = _mm_castsi128_pd(
            _mm_srai_epi32(_mm_shuffle_epi32(_mm_castpd_si128(Qd), _MM_SHUFFLE(1, 1, 1, 1)), 31));
        E = _mm_add_pd(_mm_set1_pd(v), _mm_set_pd(-1.0, 1.0));
        bStepped = true;
        r1 = i3 * a[0];
        r2 = i5 * a[1];
        r3 = i7 * a[2];
        return std::signbit(q) ? 0 : 1;
    }
};

// L7M (type 8) with the feedback of the step before resolved one step late, as clL7ALoop
// does for L7A: Q3's feedback u is -1, +1 or 0, so I1' and q are computed for the three
// values side by side (lanes A: u = -1, u = +1; lane B: u = 0) and the last step's masks
// pick one.
struct clL7MLoop {
    double i1, i2, i3, i4, i5, i6, i7, r1, r2, r3;
    __m128d EA;   // e for u = -1 and u = +1
    __m128d EB;   // e for u = 0 (low lane)
    __m128d High; // all ones where the last q was above 1/3 (u = -1)
    __m128d Low;  // all ones where the last q was below -1/3 (u = +1)
    double dLoadedU;
    bool bStepped;

    void Load(const double *b)
    {
        i1 = b[1];
        i2 = b[2];
        i3 = b[3];
        i4 = b[4];
        i5 = b[5];
        i6 = b[6];
        i7 = b[7];
        r1 = b[kR1];
        r2 = b[kR2];
        r3 = b[kR3];
        EA = _mm_set1_pd(b[kE]);
        EB = EA;
        High = _mm_setzero_pd();
        Low = _mm_setzero_pd();
        dLoadedU = b[kU];
        bStepped = false;
    }
    void Store(double *b) const
    {
        b[kE] = Pick(EA, EB);
        b[1] = i1;
        b[2] = i2;
        b[3] = i3;
        b[4] = i4;
        b[5] = i5;
        b[6] = i6;
        b[7] = i7;
        b[kU] = bStepped ? Select(High, -1.0, Select(Low, 1.0, 0.0)) : dLoadedU;
        b[kR1] = r1;
        b[kR2] = r2;
        b[kR3] = r3;
    }
    // The candidate the last step's masks select: A's low lane (u = -1), A's high lane
    // (u = +1) or B's low lane (u = 0).
    double Pick(__m128d A, __m128d B) const
    {
        const __m128d Mid = _mm_andnot_pd(_mm_or_pd(High, Low), B);
        const __m128d FromLow = _mm_and_pd(Low, _mm_unpackhi_pd(A, A));
        return _mm_cvtsd_f64(_mm_or_pd(_mm_or_pd(_mm_and_pd(High, A), FromLow), Mid));
    }
    int Step(double x, double r)
    {
        const double v = x * 0.5;
        const double d = AdaptiveDither(std::fabs(v));
        const double I1 = i1, I2 = i2, I3 = i3, I4 = i4, I5 = i5, I6 = i6, I7 = i7;
        i2 = (1.0 / 2 * I1 + I2) + r1;
        i3 = 1.0 / 4 * I2 + I3;
        i4 = (1.0 / 6 * I3 + I4) + r2;
        i5 = 1.0 / 8 * I4 + I5;
        i6 = (1.0 / 16 * I5 + I6) + r3;
        i7 = 1.0 / 17 * I6 + I7;
        const __m128d I1V = _mm_set1_pd(I1);
        const __m128d OneA = _mm_add_pd(EA, I1V);
        const __m128d OneB = _mm_add_pd(EB, I1V);
        __m128d SA = _mm_add_pd(OneA, _mm_set1_pd(i2));
        __m128d SB = _mm_add_pd(OneB, _mm_set1_pd(i2));
        SA = _mm_add_pd(SA, _mm_set1_pd(i3));
        SB = _mm_add_pd(SB, _mm_set1_pd(i3));
        SA = _mm_add_pd(SA, _mm_set1_pd(i4));
        SB = _mm_add_pd(SB, _mm_set1_pd(i4));
        SA = _mm_add_pd(SA, _mm_set1_pd(i5));
        SB = _mm_add_pd(SB, _mm_set1_pd(i5));
        SA = _mm_add_pd(SA, _mm_set1_pd(i6));
        SB = _mm_add_pd(SB, _mm_set1_pd(i6));
        SA = _mm_add_pd(SA, _mm_set1_pd(i7));
        SB = _mm_add_pd(SB, _mm_set1_pd(i7));
        const __m128d Base = _mm_set1_pd(r * d + v);
        const double q = Pick(_mm_add_pd(Base, SA), _mm_add_pd(Base, SB));
        i1 = Pick(OneA, OneB);
        constexpr double kThird = 1.0 / 3.0;
        const __m128d Q = _mm_set_sd(q);
        High = _mm_cmpgt_sd(Q, _mm_set_sd(kThird));
        Low = _mm_cmplt_sd(Q, _mm_set_sd(-kThird));
        EA = _mm_add_pd(_mm_set1_pd(v), _mm_set_pd(1.0, -1.0));
        EB = _mm_add_pd(_mm_set1_pd(v), _mm_setzero_pd());
        bStepped = true;
        r1 = i3 * (-1.0 / 144);
        r2 = i5 * (-1.0 / 128);
        r3 = i7 * (-1.0 / 256);
        const int iHigh = _mm_movemask_pd(High) & 1;
        const int iLow = _mm_movemask_pd(Low) & 1;
        return 3 * iHigh + ((iHigh | iLow) ^ 1) * (std::signbit(q) ? 2 : 1);
    }
};

} // namespace sdm
