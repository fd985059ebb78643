#pragma once
// The delta-sigma loop filters: the quantisers and one step of each of the twelve
// modulator types, on one bank of twelve state values. Every step follows the written
// order of its sums and updates exactly (the code must not be built with fast-math).
//
// Bank layout: [0] e (scaled input plus last feedback, integrated by I1), [1]-[7] the
// integrators I1-I7, [8] u (the last feedback value), [9]-[11] the resonator terms r1-r3.
// r is the step's random value on (-1, +1); a[] the resonator coefficients.
#include <cmath>
#include <cstdint>

namespace sdm {

enum : int { kE = 0, kI1 = 1, kU = 8, kR1 = 9, kR2 = 10, kR3 = 11, kBank = 12 };

// Symbol 1 when q > 0, else 0; u = -1 for symbol 1, +1 for symbol 0.
inline int QS(double q, double *dpU)
{
    const int y = q > 0.0 ? 1 : 0;
    *dpU = y ? -1.0 : 1.0;
    return y;
}

// Symbol 1 when the sign bit of q is clear (-0 counts as negative); u as in QS.
inline int QN(double q, double *dpU)
{
    const int y = std::signbit(q) ? 0 : 1;
    *dpU = y ? -1.0 : 1.0;
    return y;
}

// R = q rounded to nearest, ties to even; symbol = min (1, max (0, q)) rounded the same
// way; u = 0.5 - R from the unclamped R.
inline int QR(double q, double *dpU)
{
    const double R = std::nearbyint(q);
    const double c = q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);
    *dpU = 0.5 - R;
    return static_cast<int>(std::nearbyint(c));
}

// Three levels in 2-bit symbols: 3 (u = -1) above 1/3, 0 (u = +1) below -1/3, otherwise 1
// or 2 by the sign bit of q (u = 0).
inline int Q3(double q, double *dpU)
{
    constexpr double kThird = 1.0 / 3.0;
    if (q > kThird) {
        *dpU = -1.0;
        return 3;
    }
    if (q < -kThird) {
        *dpU = 1.0;
        return 0;
    }
    *dpU = 0.0;
    return std::signbit(q) ? 2 : 1;
}

// The input scales and fixed dither factor.
constexpr double kScaleFixed = 0.4999995231628418;   // (2^20 - 1) / 2^21
constexpr double kDitherFixed = 9.5367431640625e-07; // 2^-20

// Adaptive dither amplitude for |v| = m: (0.5 - m) / 8 below 0.5, else 0.
inline double AdaptiveDither(double m)
{
    return m < 0.5 ? (0.5 - m) * 0.125 : 0.0;
}

// Stage gains.
struct clGains5 {
    double g[5];
};
struct clGains7 {
    double g[7];
};
constexpr clGains5 kA5 = {{1.0, 10.0 / 21, 5.0 / 21, 2.5 / 21, 1.25 / 21}};
constexpr clGains5 kB5 = {{1.0, 2.0 / 5, 2.0 / 11, 2.0 / 23, 2.0 / 47}};
constexpr clGains7 kA7 = {{1.0, 1.0 / 2, 1.0 / 4, 1.0 / 6, 1.0 / 8, 1.0 / 16, 1.0 / 17}};
constexpr clGains7 kB7 = {{1.0, 5.0 / 11, 5.0 / 22, 5.0 / 33, 5.0 / 44, 1.0 / 16, 1.0 / 17}};

// The integrators of L5 fixed and L5R: I5' I4' I3' I2' I1' from the values before the step.
// bR2 false leaves r2 out of I4' (type 3).
inline void Chain5Fixed(double *b, bool bR2)
{
    const double I1 = b[1], I2 = b[2], I3 = b[3], I4 = b[4], I5 = b[5];
    b[5] = 1.25 / 21 * I4 + I5;
    b[4] = bR2 ? (2.5 / 21 * I3 + I4) + b[kR2] : 2.5 / 21 * I3 + I4;
    b[3] = 5.0 / 21 * I2 + I3;
    b[2] = (10.0 / 21 * I1 + I2) + b[kR1];
    b[1] = b[kE] + I1;
}

inline double Sum5(const double *b)
{
    return (((b[1] + b[2]) + b[3]) + b[4]) + b[5];
}

inline double Sum7(const double *b)
{
    return (((((b[1] + b[2]) + b[3]) + b[4]) + b[5]) + b[6]) + b[7];
}

// L5 fixed (type 0 with QS, both loops of type 9 with QN) on the scaled input v. Returns
// the symbol; *dpU the feedback.
template <bool bQN> inline int L5Fixed(double *b, const double *a, double v, double r)
{
    Chain5Fixed(b, true);
    const double q = (r * kDitherFixed + v) + Sum5(b);
    double u;
    const int y = bQN ? QN(q, &u) : QS(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    b[kR1] = b[3] * a[0];
    b[kR2] = b[5] * a[1];
    return y;
}

// L5R (types 1 and 3): the rounded quantiser around 0.5.
template <int Type> inline int L5R(double *b, double x, double r)
{
    constexpr double kInput = Type == 1 ? 63.0 / 256 : 1023.0 / 4096;
    constexpr double kD = Type == 1 ? 1.0 / 64 : 1.0 / 1024;
    constexpr double kS = Type == 1 ? 0.5191945530928581 : 0.5281656412334671;
    const double v = x * kInput;
    Chain5Fixed(b, Type == 1);
    const double q = ((0.5 + v) + r * kD) + kS * Sum5(b);
    double u;
    const int y = QR(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    if (Type == 1) {
        b[kR1] = b[3] * (-1.0 / 512);
        b[kR2] = b[5] * (-1.0 / 32);
    } else {
        b[kR1] = b[3] * (-1.0 / 2048);
    }
    return y;
}

// L7 fixed (types 2 and 4, gains C7).
template <int Type> inline int L7Fixed(double *b, double x, double r)
{
    constexpr bool bFull = Type == 2;
    const double v = x * kScaleFixed;
    const double I1 = b[1], I2 = b[2], I3 = b[3], I4 = b[4], I5 = b[5], I6 = b[6], I7 = b[7];
    b[7] = 1.0 / 26 * I6 + I7;
    b[6] = bFull ? (1.0 / 25 * I5 + I6) + b[kR3] : 1.0 / 25 * I5 + I6;
    b[5] = 1.0 / 8 * I4 + I5;
    b[4] = bFull ? (1.0 / 6 * I3 + I4) + b[kR2] : 1.0 / 6 * I3 + I4;
    b[3] = 1.0 / 4 * I2 + I3;
    b[2] = (1.0 / 2 * I1 + I2) + b[kR1];
    b[1] = b[kE] + I1;
    const double q = (r * kDitherFixed + v) + Sum7(b);
    double u;
    const int y = QS(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    if (bFull) {
        b[kR1] = b[3] * (-1.0 / 768);
        b[kR2] = b[5] * (-1.0 / 96);
        b[kR3] = b[7] * (-1.0 / 12);
    } else {
        b[kR1] = b[3] * (-1.0 / 320);
    }
    return y;
}

// L5A (type 5; both loops of type 10 with bSplit) on the scaled input v: gains A5 when
// |v| <= 0.5, else B5, and adaptive dither.
template <bool bSplit> inline int L5A(double *b, const double *a, double v, double r)
{
    const double m = std::fabs(v);
    const double d = AdaptiveDither(m);
    const double *G = m <= 0.5 ? kA5.g : kB5.g;
    const double I1 = b[1], I2 = b[2], I3 = b[3], I4 = b[4], I5 = b[5];
    b[5] = G[4] * I4 + I5;
    if (bSplit) {
        b[4] = (G[3] * I3 + b[kR2]) + I4;
        b[3] = G[2] * I2 + I3;
        b[2] = (G[1] * I1 + b[kR1]) + I2;
    } else {
        b[4] = (I4 + b[kR2]) + G[3] * I3;
        b[3] = G[2] * I2 + I3;
        b[2] = (I2 + b[kR1]) + G[1] * I1;
    }
    b[1] = b[kE] * G[0] + I1;
    const double q = (r * d + v) + Sum5(b);
    double u;
    const int y = QN(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    b[kR1] = b[3] * a[0];
    b[kR2] = b[5] * a[1];
    return y;
}

// The seven-stage chain of L7A with gains G.
inline void Chain7Adaptive(double *b, const double *G)
{
    const double I1 = b[1], I2 = b[2], I3 = b[3], I4 = b[4], I5 = b[5], I6 = b[6], I7 = b[7];
    b[7] = G[6] * I6 + I7;
    b[6] = (I6 + b[kR3]) + G[5] * I5;
    b[5] = G[4] * I4 + I5;
    b[4] = (I4 + b[kR2]) + G[3] * I3;
    b[3] = G[2] * I2 + I3;
    b[2] = (I2 + b[kR1]) + G[1] * I1;
    b[1] = G[0] * b[kE] + I1;
}

// L7A (type 6, both loops of type 11) on the scaled input v.
inline int L7A(double *b, const double *a, double v, double r)
{
    const double m = std::fabs(v);
    const double d = AdaptiveDither(m);
    Chain7Adaptive(b, m <= 0.5 ? kA7.g : kB7.g);
    const double q = (r * d + v) + Sum7(b);
    double u;
    const int y = QN(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    b[kR1] = b[3] * a[0];
    b[kR2] = b[5] * a[1];
    b[kR3] = b[7] * a[2];
    return y;
}

// The seven-stage chain of L7I and L7M (gains A7).
inline void Chain7A(double *b)
{
    const double I1 = b[1], I2 = b[2], I3 = b[3], I4 = b[4], I5 = b[5], I6 = b[6], I7 = b[7];
    b[2] = (1.0 / 2 * I1 + I2) + b[kR1];
    b[1] = b[kE] + I1;
    b[3] = 1.0 / 4 * I2 + I3;
    b[4] = (1.0 / 6 * I3 + I4) + b[kR2];
    b[5] = 1.0 / 8 * I4 + I5;
    b[6] = (1.0 / 16 * I5 + I6) + b[kR3];
    b[7] = 1.0 / 17 * I6 + I7;
}

// One loop of L7I (type 7) on bank b with resonators a (R7 high for bank 0, low for 1).
inline int L7I(double *b, const double *a, double x, double r)
{
    const double v = x * 0.5;
    const double d = AdaptiveDither(std::fabs(v));
    Chain7A(b);
    const double q = (r * d + v) + Sum7(b);
    double u;
    const int y = QN(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    b[kR1] = b[3] * a[0];
    b[kR2] = b[5] * a[1];
    b[kR3] = b[7] * a[2];
    return y;
}

// L7M (type 8): three levels, fixed resonators.
inline int L7M(double *b, double x, double r)
{
    const double v = x * 0.5;
    const double d = AdaptiveDither(std::fabs(v));
    Chain7A(b);
    const double q = (r * d + v) + Sum7(b);
    double u;
    const int y = Q3(q, &u);
    b[kU] = u;
    b[kE] = v + u;
    b[kR1] = b[3] * (-1.0 / 144);
    b[kR2] = b[5] * (-1.0 / 128);
    b[kR3] = b[7] * (-1.0 / 256);
    return y;
}

// Resonator tables: low below 10240000 Hz, high from there.
inline constexpr double kR5Low[3] = {-1.0 / 512, -1.0 / 32, 0.0};
inline constexpr double kR5High[3] = {-1.0 / 2048, -1.0 / 48, 0.0};
inline constexpr double kR7Low[3] = {-1.0 / 144, -1.0 / 128, -1.0 / 256};
inline constexpr double kR7High[3] = {-1.0 / 112, -1.0 / 160, -1.0 / 320};
constexpr int32_t kHighRate = 10240000;

} // namespace sdm
