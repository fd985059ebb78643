// Kaiser, Kaiser-Bessel-derived, Dolph-Chebyshev, Gaussian, Tukey, exponential, Bartlett
// and cosine-tapered windows, and the cosine taper of a signal's two ends.
//
// Each window is written to elements 0 .. n - 1 of the caller's vector (n <= 0 writes
// nothing) and keeps no state. The Kaiser and Dolph-Chebyshev windows are OpenMP loops over
// the elements with the runtime's default team (short windows stay on the calling thread):
// the Kaiser windows in chunks dealt out as threads come free (an element's series is
// longer the nearer it lies to the centre), Dolph-Chebyshev with the static schedule; every element
// is a function of its index, the length and the parameter alone, so the result is the same bit for
// bit whatever the number of threads. Every value comes from the scalar functions of the maths
// library in the precision named per window (the extended-precision Kaiser elements are
// decided without the power function where that gives its bits: see exact::Elements).
#include "dsp/dspop/dspop.h"

#include "foundation/alloc.h"
#include "foundation/cpu.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Below these lengths a window is computed on the calling thread alone: waking a team costs
// more than the elements (about 90 us each for a Kaiser window, n/2 cosines each for
// Dolph-Chebyshev). The values are the same either way.
constexpr int32_t kKaiserParallelMin = 8;
constexpr int32_t kDolphParallelMin = 64;
// Kaiser elements a thread takes at a time.
constexpr int32_t kKaiserChunk = 128;

// I0(2y), the modified Bessel function of the first kind of order zero at x = 2y, by the
// power series sum over k = 0 .. 64 of (y^k / k!)^2. All 65 terms are added, in rising k,
// each formed on its own with the power function (no recurrence, no convergence test);
// k! is the running product held as a double, as it is for every working precision C.
//
// A term that lies below half a unit in the last place of the sum leaves the sum as it is
// (rounding to nearest), so it is not formed: y^k / k! is followed in double precision
// (r = r y / k, within 3k + 1 units of double rounding of its value, so its square within
// 2^-44 of the term's) and a term whose square lies below that half unit less a margin of
// 2^-20 is skipped. Past k = y the terms fall, and the sum no longer grows once one is
// skipped, so every later term is skipped too: the loop ends there. Most terms go that way
// for most arguments, and every sum keeps its bits.
template <typename C> C BesselI0Half(C Half)
{
    C Sum = 0;
    double dFactorial = 1.0;
    double dRatio = 1.0; // y^k / k!, estimated
    const double dHalf = static_cast<double>(Half);
    for (int32_t k = 0; k <= 64; k++) {
        if (k > 0) {
            dFactorial *= k;
            dRatio = dRatio * dHalf / k;
            // Half a unit in the last place of Sum (>= 1 from the first term), less 2^-20 of
            // it; frexp of the sum itself, whose binade a rounding to double could pass.
            int iExponent = 0;
            (void)std::frexp(Sum, &iExponent);
            const double dBound =
                std::ldexp(1.0 - 0x1p-20, iExponent - std::numeric_limits<C>::digits - 1);
            if (dRatio * dRatio < dBound) {
                if (static_cast<double>(k) > dHalf + 1.0) break;
                continue;
            }
        }
        Sum += std::pow(std::pow(Half, static_cast<C>(k)) / static_cast<C>(dFactorial), C(2));
    }
    return Sum;
}

// The decision of extended-precision window elements I0(2y) / I0(beta), rounded to double,
// without the power function where that is safe; the values are BesselI0Half's bit for bit.
//
// BesselI0Half's sum is S = the rounded sum of the terms T_k = ((y^k)' / k!)^2 it does not
// skip, each with a relative error of at most 2 eps_p + 3u from t_k = (y^k / k!)^2 (eps_p the
// power function's, u = 2^-64 per rounding; k! the same double as there), every addition
// within half a unit of its result and within its term, and every skipped term below 2^-64
// of the sum. Here S' = sum of t_k is formed in double-double arithmetic (about 2^-100), so
// the window's value r = S / I0(beta) rounded to extended precision lies within a bound of
// S' / I0(beta) that those errors give. When the whole interval rounds to one double,
// rounding being monotone, that double is the element's value. The elements it leaves open
// (a few per cent, those nearest the middle between two doubles) are replayed on
// intervals (Replay), which leaves fewer still to the series itself. The power function is
// taken to be within 2^-62 of its value (2 to 4 units in its last place; glibc documents 1).
// Several elements go through the first test side by side (vector lanes), by fused
// multiply-adds where the processor has them.
namespace exact {

constexpr int32_t kTerms = 65;
constexpr int32_t kLanes = 8;
constexpr double kSplit = 134217729.0; // 2^27 + 1: halves of a double's significand
constexpr double kPowError = 0x1p-62;
constexpr double kUnit = 0x1p-64;
// Arguments above this are left to the series (the double-double terms stay far from
// overflow below it).
constexpr long double kMaxHalf = 256.0L;

inline void Split(double a, double &h, double &l)
{
    const double c = kSplit * a;
    h = c - (c - a);
    l = a - h;
}

// a b = p + e exactly (Dekker), with b split already, barring overflow and underflow.
inline void TwoProduct(double a, double bh, double bl, double &p, double &e)
{
    double ah, al;
    Split(a, ah, al);
    p = a * (bh + bl);
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// a + b = s + e exactly (Knuth).
inline void TwoSum(double a, double b, double &s, double &e)
{
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// The largest power of two not above x, for normal x >= 0.
inline double PowerOfTwoBelow(double x)
{
    uint64_t uBits = 0;
    std::memcpy(&uBits, &x, sizeof(uBits));
    uBits &= 0x7FF0000000000000u;
    std::memcpy(&x, &uBits, sizeof(x));
    return x;
}

// 1 / k!^2 for the double k! of the series, as double-double.
struct clInverseSquares {
    double dHi[kTerms], dLo[kTerms];
    clInverseSquares()
    {
        double dFactorial = 1.0;
        for (int32_t k = 0; k < kTerms; k++) {
            if (k > 0) dFactorial *= k;
            // 1 / k! = h + l, then its square.
            const double h = 1.0 / dFactorial;
            double fh, fl, p, e;
            Split(dFactorial, fh, fl);
            TwoProduct(h, fh, fl, p, e);
            const double l = ((1.0 - p) - e) / dFactorial;
            double hh, hl;
            Split(h, hh, hl);
            TwoProduct(h, hh, hl, p, e);
            e += 2.0 * h * l;
            dHi[k] = p + e;
            dLo[k] = e - (dHi[k] - p);
        }
    }
};

// True where extended arithmetic is what the bounds assume: a 64-bit significand rounded to
// nearest (the x87 precision and rounding fields), and doubles rounded to nearest.
bool Exact()
{
#if defined(__x86_64__) || defined(__i386__)
    if (std::numeric_limits<long double>::digits != 64) return false;
    const uint16_t uControl = cpu_x87_control();
    return ((uControl >> 8) & 0x3u) == 0x3u && ((uControl >> 10) & 0x3u) == 0x0u &&
           ((cpu_fp_control() >> 13) & 0x3u) == 0x0u;
#else
    return false;
#endif
}

// a b = p + e exactly, with b's halves from Split: by the fused multiply-add where the
// build has it, else by Dekker's product (the same p and e).
template <bool bFused>
inline __attribute__((always_inline)) void Product(double a, double b, double bh, double bl,
                                                   double &p, double &e)
{
    if constexpr (bFused) {
        p = a * b;
        e = std::fma(a, b, -p);
    } else {
        TwoProduct(a, bh, bl, p, e);
    }
}

// The series itself replayed on intervals, for an element the bounds below leave open: y^k
// in double-double, the power function's result within 2^-62 of it (exact for k < 4, where
// it multiplies as here), and every later step of the series (quotient, square, sum, the
// skipping by the sum's binade, the window's quotient) applied to both ends, which rounding
// to nearest keeps around the series' own values. True with the element's double when both
// ends give the same one; false where the ends part (or a sum's binade is open).
template <bool bFused>
inline __attribute__((always_inline)) bool Replay(long double ldHalf, long double ldNorm,
                                                  double &dValue)
{
    const double h = static_cast<double>(ldHalf);
    const double l = static_cast<double>(ldHalf - static_cast<long double>(h));
    double hh, hl;
    Split(h, hh, hl);
    double pHi = 1.0, pLo = 0.0; // y^k
    long double ldLow = 0.0L, ldHigh = 0.0L;
    double dFactorial = 1.0;
    double dRatio = 1.0;
    const double dHalf = static_cast<double>(ldHalf);
    for (int32_t k = 0; k <= 64; k++) {
        if (k > 0) {
            double p, e;
            Product<bFused>(pHi, h, hh, hl, p, e);
            e += pHi * l + pLo * h;
            pHi = p + e;
            pLo = e - (pHi - p);
            dFactorial *= k;
            dRatio = dRatio * dHalf / k;
            int iLow = 0, iHigh = 0;
            (void)std::frexp(ldLow, &iLow);
            (void)std::frexp(ldHigh, &iHigh);
            if (iLow != iHigh) return false;
            const double dBound =
                std::ldexp(1.0 - 0x1p-20, iLow - std::numeric_limits<long double>::digits - 1);
            if (dRatio * dRatio < dBound) {
                if (static_cast<double>(k) > dHalf + 1.0) break;
                continue;
            }
        }
        long double ldPowLow, ldPowHigh;
        if (k == 0) {
            ldPowLow = ldPowHigh = 1.0L;
        } else if (k == 1) {
            ldPowLow = ldPowHigh = ldHalf;
        } else if (k == 2) {
            ldPowLow = ldPowHigh = ldHalf * ldHalf;
        } else if (k == 3) {
            const long double ldSquare = ldHalf * ldHalf;
            ldPowLow = ldPowHigh = ldHalf * ldSquare;
        } else {
            const long double ldPower =
                static_cast<long double>(pHi) + static_cast<long double>(pLo);
            ldPowLow = ldPower * (1.0L - 0x1p-61L);
            ldPowHigh = ldPower * (1.0L + 0x1p-61L);
        }
        const long double ldFactorial = dFactorial;
        const long double ldQuotientLow = ldPowLow / ldFactorial;
        const long double ldQuotientHigh = ldPowHigh / ldFactorial;
        ldLow += ldQuotientLow * ldQuotientLow;
        ldHigh += ldQuotientHigh * ldQuotientHigh;
    }
    const double dLow = static_cast<double>(ldLow / ldNorm);
    const double dHigh = static_cast<double>(ldHigh / ldNorm);
    if (dLow != dHigh) return false;
    dValue = dLow;
    return true;
}

// The elements' doubles where the bounds decide them (bDecided), for n <= kLanes arguments.
// The terms and partial sums the bounds read are followed in double precision (within 2^-44
// of theirs); S' is the polynomial sum of (y^2)^k / k!^2 by Horner's rule in double-double
// (every value positive, about 2^-100 in all).
template <bool bFused>
inline __attribute__((always_inline)) void ElementsOf(const long double *ldpHalf, int32_t n,
                                                      long double ldNorm, double *dpValue,
                                                      bool *bpDecided)
{
    static const clInverseSquares Inverse;
    double dHalf[kLanes], dSquareHi[kLanes], dSquareLo[kLanes], dSquareH[kLanes], dSquareL[kLanes];
    double dRatio[kLanes], dSum[kLanes], sHi[kLanes], sLo[kLanes];
    double dTerm[kTerms][kLanes], dPartial[kTerms][kLanes];
    long double ldMax = 0.0L;
    for (int32_t j = 0; j < kLanes; j++) {
        const long double ldHalf = j < n ? ldpHalf[j] : 0.0L;
        const bool bUsable = ldHalf >= 0.0L && ldHalf <= kMaxHalf;
        bpDecided[j] = false;
        // The argument exactly as two doubles (64 bits of 106), and y^2 from them.
        const double h = bUsable ? static_cast<double>(ldHalf) : 0.0;
        const double l = bUsable ? static_cast<double>(ldHalf - static_cast<long double>(h)) : 0.0;
        double hh, hl, p, e;
        Split(h, hh, hl);
        Product<bFused>(h, h, hh, hl, p, e);
        e += 2.0 * h * l + l * l;
        dHalf[j] = h;
        dSquareHi[j] = p + e;
        dSquareLo[j] = e - (dSquareHi[j] - p);
        Split(dSquareHi[j], dSquareH[j], dSquareL[j]);
        dRatio[j] = 1.0;
        dSum[j] = 0.0;
        if (bUsable && ldHalf > ldMax) ldMax = ldHalf;
    }
    if (!Exact() || !(ldNorm >= 1.0L)) return;
    int32_t lCount = 0;
    for (int32_t k = 0; k < kTerms; k++) {
        bool bSmall = true;
        const double dInverse = k > 0 ? 1.0 / k : 1.0;
        for (int32_t j = 0; j < kLanes; j++) {
            if (k > 0) dRatio[j] = dRatio[j] * dHalf[j] * dInverse;
            const double t = dRatio[j] * dRatio[j];
            dSum[j] += t;
            dTerm[k][j] = t;
            dPartial[k][j] = dSum[j];
            bSmall = bSmall && t < 0x1p-72 * dSum[j];
        }
        lCount = k + 1;
        // Past the peak the terms fall: the rest are each below this one.
        if (bSmall && static_cast<long double>(k) > ldMax + 1.0L) break;
    }
    // S' = sum over k < lCount of a_k x^k, a_k = 1 / k!^2, x = y^2.
    for (int32_t j = 0; j < kLanes; j++) {
        sHi[j] = Inverse.dHi[lCount - 1];
        sLo[j] = Inverse.dLo[lCount - 1];
    }
    for (int32_t k = lCount - 2; k >= 0; k--) {
        const double ah = Inverse.dHi[k], al = Inverse.dLo[k];
        for (int32_t j = 0; j < kLanes; j++) {
            double p, e;
            Product<bFused>(sHi[j], dSquareHi[j], dSquareH[j], dSquareL[j], p, e);
            e += dSquareHi[j] * sLo[j] + dSquareLo[j] * sHi[j];
            double ss, se;
            TwoSum(p, ah, ss, se);
            se += e + al;
            sHi[j] = ss + se;
            sLo[j] = se - (sHi[j] - ss);
        }
    }
    for (int32_t j = 0; j < n; j++) {
        const long double ldHalf = ldpHalf[j];
        if (!(ldHalf >= 0.0L && ldHalf <= kMaxHalf)) continue;
        const double dTotal = sHi[j];
        // The bound of |S - S'|: term errors, additions, skipped terms, the tail not formed
        // and the double-double arithmetic.
        double dError = (2.0 * kPowError + 3.0 * kUnit) * dTotal;
        for (int32_t k = 0; k < lCount; k++) {
            // An addition's rounding is within half a unit of its result and within the
            // term itself; a skipped term (below 2^-64 of the sum) is lost whole.
            const double dHalfUnit = PowerOfTwoBelow(dPartial[k][j] * (1.0 + 0x1p-40)) * 0x1p-64;
            dError += std::min(dHalfUnit, dTerm[k][j]) * (1.0 + 0x1p-40);
        }
        dError += dTerm[lCount - 1][j] * (1.0 + 0x1p-40) * (kTerms - lCount) + 0x1p-88 * dTotal;
        // r = (S / I0(beta))(1 + d), |d| <= u; the quotient below within 2u of S' / I0(beta),
        // and each end's own rounding.
        const long double ldRelative =
            static_cast<long double>(dError / dTotal * (1.0 + 0x1p-20)) + 5.0L * kUnit;
        const long double ldSum =
            static_cast<long double>(dTotal) + static_cast<long double>(sLo[j]);
        const long double ldQuotient = ldSum / ldNorm;
        const double dLow = static_cast<double>(ldQuotient - ldQuotient * ldRelative);
        const double dHigh = static_cast<double>(ldQuotient + ldQuotient * ldRelative);
        if (dTotal >= 1.0 && dLow == dHigh) {
            dpValue[j] = dLow;
            bpDecided[j] = true;
        } else {
            bpDecided[j] = Replay<bFused>(ldHalf, ldNorm, dpValue[j]);
        }
    }
}

void ElementsBaseline(const long double *ldpHalf, int32_t n, long double ldNorm, double *dpValue,
                      bool *bpDecided)
{
    ElementsOf<false>(ldpHalf, n, ldNorm, dpValue, bpDecided);
}

__attribute__((target("avx2,fma"))) void ElementsFused(const long double *ldpHalf, int32_t n,
                                                       long double ldNorm, double *dpValue,
                                                       bool *bpDecided)
{
    ElementsOf<true>(ldpHalf, n, ldNorm, dpValue, bpDecided);
}

// The form the processor can run: the same decisions' values either way.
void Elements(const long double *ldpHalf, int32_t n, long double ldNorm, double *dpValue,
              bool *bpDecided)
{
    const clCpuFeatures Features = cpu_features();
    if (Features.bFMA && Features.bAVX2)
        ElementsFused(ldpHalf, n, ldNorm, dpValue, bpDecided);
    else
        ElementsBaseline(ldpHalf, n, ldNorm, dpValue, bpDecided);
}

} // namespace exact

// Elements lBegin .. lEnd - 1 of a Kaiser window in element precision: I0(2 Half(i)) / Norm
// rounded to T, by the bounds where they decide it (extended precision, double elements),
// else by the series.
template <typename T, typename C, typename HalfOf>
void KaiserElements(T *pWin, int32_t lBegin, int32_t lEnd, C Norm, HalfOf HalfAt)
{
    for (int32_t lStart = lBegin; lStart < lEnd; lStart += exact::kLanes) {
        const int32_t lCount = std::min(exact::kLanes, lEnd - lStart);
        C Half[exact::kLanes];
        for (int32_t j = 0; j < lCount; j++)
            Half[j] = HalfAt(lStart + j);
        if constexpr (std::is_same_v<T, double> && std::is_same_v<C, long double>) {
            double dValue[exact::kLanes];
            bool bDecided[exact::kLanes];
            exact::Elements(Half, lCount, Norm, dValue, bDecided);
            for (int32_t j = 0; j < lCount; j++)
                pWin[lStart + j] =
                    bDecided[j] ? dValue[j] : static_cast<T>(BesselI0Half(Half[j]) / Norm);
        } else {
            for (int32_t j = 0; j < lCount; j++)
                pWin[lStart + j] = static_cast<T>(BesselI0Half(Half[j]) / Norm);
        }
    }
}

// The Kaiser window periodic over n in working precision C: w[i] = I0(x) / I0(beta) with
// t = |1 - 2i/n| and x = beta sqrt(1 - t^2). Even n gives exactly 1 at i = n/2, where both
// series see the same argument.
template <typename T, typename C> void Kaiser(T *pWin, C Beta, int32_t lLength)
{
    if (lLength <= 0) return;
    const C Norm = BesselI0Half(Beta / C(2));
    const C Length = static_cast<C>(lLength);
    auto HalfAt = [&](int32_t lIndex) {
        const C t = std::fabs(C(1) - C(2) * static_cast<C>(lIndex) / Length);
        return Beta * std::sqrt(C(1) - t * t) / C(2);
    };
#pragma omp parallel for schedule(dynamic, 1) if (lLength >= kKaiserParallelMin)
    for (int32_t lChunk = 0; lChunk < (lLength + kKaiserChunk - 1) / kKaiserChunk; lChunk++)
        KaiserElements(pWin, lChunk * kKaiserChunk, std::min(lLength, (lChunk + 1) * kKaiserChunk),
                       Norm, HalfAt);
}

// (d)^2 as the double Kaiser-alpha window forms it (extended power function) and as the
// float one does (a product in double).
struct SquareByPow {
    template <typename C> C operator()(C Value) const { return std::pow(Value, C(2)); }
};
struct SquareByProduct {
    template <typename C> C operator()(C Value) const { return Value * Value; }
};

// The Kaiser window by its centre c = n/2 (an exact half for odd n): q = ((i - c)/c)^2,
// x = beta sqrt(1 - q), w[i] = I0(x) / I0(beta). Equals Kaiser(beta) up to rounding.
//
// Element n - i (0 < i <= n/2) has the offset c - i, the exact negation of element i's, so
// the same quotient up to its sign, the same square and the same value: only elements
// 0 .. n/2 are computed, and the rest copied from their mirror.
template <typename T, typename C, typename Square>
void KaiserAlpha(T *pWin, C Beta, int32_t lLength, Square SquareOf)
{
    if (lLength <= 0) return;
    const C Norm = BesselI0Half(Beta / C(2));
    const C Centre = static_cast<C>(lLength) / C(2);
    const int32_t lComputed = lLength / 2 + 1 < lLength ? lLength / 2 + 1 : lLength;
    auto HalfAt = [&](int32_t lIndex) {
        const C q = SquareOf((static_cast<C>(lIndex) - Centre) / Centre);
        return Beta * std::sqrt(C(1) - q) / C(2);
    };
#pragma omp parallel for schedule(dynamic, 1) if (lLength >= kKaiserParallelMin)
    for (int32_t lChunk = 0; lChunk < (lComputed + kKaiserChunk - 1) / kKaiserChunk; lChunk++)
        KaiserElements(pWin, lChunk * kKaiserChunk,
                       std::min(lComputed, (lChunk + 1) * kKaiserChunk), Norm, HalfAt);
    for (int32_t lIndex = lComputed; lIndex < lLength; lIndex++)
        pWin[lIndex] = pWin[lLength - lIndex];
}

// The Kaiser-Bessel-derived window of length n in element precision: with h = n/2 and v the
// object's own Kaiser window of length h + 1, w[i] = sqrt(S(i)/S(h)) and w[h + i] =
// sqrt(S(h - 1 - i)/S(h)) for i < h, where S(i) sums v[0 .. i - 1] from element 0 upward
// (v[h] is not used). The vector is cleared first, so an odd n leaves its last element 0.
// The work buffer's allocation may throw (a length of -4 or below asks for a negative size);
// the vector is cleared by then.
template <typename T> void KaiserBesselDerived(clDSPOp &Op, T *pWin, T Beta, int32_t lLength)
{
    Op.Zero(pWin, lLength);
    const int32_t lHalf = lLength / 2;
    clDSPAlloc Work;
    T *pKaiser = AlignedBlockFor<T>(Work, static_cast<int64_t>(lHalf) + 1);
    Op.WinKaiser(pKaiser, Beta, lHalf + 1);

    T Total = 0;
    for (int32_t j = 0; j < lHalf; j++)
        Total += pKaiser[j];
    T Partial = 0;
    for (int32_t i = 0; i < lHalf; i++) {
        pWin[i] = std::sqrt(Partial / Total);
        Partial += pKaiser[i];
    }
    // w[h + i] = sqrt(S(h - 1 - i) / T), the value already stored at h - 1 - i.
    for (int32_t i = 0; i < lHalf; i++)
        pWin[lHalf + i] = pWin[lHalf - 1 - i];
}

// The Chebyshev polynomial of degree "Order" at y, for y >= -1.
template <typename C> C Chebyshev(C Order, C y)
{
    if (std::fabs(y) <= C(1)) return std::cos(Order * std::acos(y));
    return std::cosh(Order * std::acosh(y));
}

// The unscaled Dolph-Chebyshev window in working precision C:
//   w[i] = InvLength (1 + 2 r S(i)),
//   S(i) = sum over k = 1 .. n/2 of Tn-1(x0 cos(pi k/n)) cos((pi (2i - n + 1)/n) k),
// the sum direct and in rising k. InvLength is the caller's 1/n in its own precision.
//
// Two exact rearrangements keep the O(n^2) cost down without changing a bit of the result:
// the polynomial factor of term k, the same for every element, is evaluated once per block
// of elements instead of once per element (each element still adds its terms in rising k
// with the same operations); and only the first half is computed, since element n - 1 - i
// has the negated phase of element i, whose products and cosines are the same values.
template <typename T, typename C>
void DolphChebyshevSums(T *pWin, C Ratio, int32_t lLength, C Pi, C InvLength)
{
    const C Length = static_cast<C>(lLength);
    const C Order = static_cast<C>(lLength - 1);
    // x0 = cosh(acosh(1/r) / (n - 1)); a single element has no terms that would use it.
    const C X0 = lLength > 1 ? std::cosh(std::acosh(C(1) / Ratio) * (C(1) / Order)) : C(1);
    const int32_t lTerms = lLength / 2;
    const int64_t lFirstHalf = (static_cast<int64_t>(lLength) + 1) / 2;
    constexpr int32_t kBlock = 16;

#pragma omp parallel if (lLength >= kDolphParallelMin)
    {
        // The static schedule's split of the first half: one contiguous block of nearly
        // equal size per thread.
        const int64_t lThreads = omp_get_num_threads();
        const int64_t lThread = omp_get_thread_num();
        const int64_t lBegin = lFirstHalf * lThread / lThreads;
        const int64_t lEnd = lFirstHalf * (lThread + 1) / lThreads;

        for (int64_t lStart = lBegin; lStart < lEnd; lStart += kBlock) {
            const int32_t lCount = static_cast<int32_t>(std::min<int64_t>(kBlock, lEnd - lStart));
            C Phase[kBlock];
            C Sum[kBlock];
            for (int32_t j = 0; j < lCount; j++) {
                const C Offset = C(2) * static_cast<C>(lStart + j) - Length + C(1);
                Phase[j] = Pi * Offset / Length;
                Sum[j] = 0;
            }
            for (int32_t k = 1; k <= lTerms; k++) {
                const C Term = static_cast<C>(k);
                const C Poly = Chebyshev(Order, X0 * std::cos(C(2) * Pi * Term / Length / C(2)));
                for (int32_t j = 0; j < lCount; j++)
                    Sum[j] += Poly * std::cos(Phase[j] * Term);
            }
            for (int32_t j = 0; j < lCount; j++) {
                const T Value = static_cast<T>(InvLength * (C(1) + C(2) * Ratio * Sum[j]));
                const int64_t lIndex = lStart + j;
                pWin[lIndex] = Value;
                pWin[lLength - 1 - lIndex] = Value;
            }
        }
    }
}

// The same window as DolphChebyshevSums in extended precision, with every angle reduced
// exactly. Element i has the phase pi b k / n in term k, with b = |2i - n + 1|; the integer
// m = b k mod 2n steps by b from term to term, and cos(pi m / n) is read from a table of the
// n + 1 values for m <= n (cos(pi (2n - m) / n) is the same value). For even n the elements
// pair up: b and n - b have the same cosines, the second with the sign (-1)^k, so one pass
// over the terms sums the even and the odd terms apart and gives both (E + O and E - O).
// The cost falls from one extended cosine of an argument of up to pi n / 2 radians per term
// and element to one table read per term and pair; the values differ from the direct sums
// only by the rounding of those large arguments and of the split sum. Every element is a
// function of its index, the length and the ratio alone, so the result is the same whatever
// the number of threads.
void DolphChebyshevTable(double *dpWin, long double ldRatio, int32_t lLength, long double ldPi,
                         long double ldInvLength)
{
    const long double ldLength = static_cast<long double>(lLength);
    const long double ldOrder = static_cast<long double>(lLength - 1);
    const long double ldX0 =
        lLength > 1 ? std::cosh(std::acosh(1.0L / ldRatio) * (1.0L / ldOrder)) : 1.0L;
    const int32_t lTerms = lLength / 2;
    const int64_t lN = lLength;
    const int64_t lPeriod = 2 * lN;
    const bool bPairs = lLength % 2 == 0;
    // The b of the tasks: every odd b up to n/2 for even n (each with its partner n - b when
    // that differs), every even b up to n - 1 for odd n.
    const int64_t lTasks = bPairs ? (lN / 2 + 1) / 2 : (lN + 1) / 2;
    constexpr int32_t kBlock = 16;

    clAllocT<long double> CosineBuf;
    clAllocT<long double> PolyBuf;
    long double *ldpCosine = CosineBuf.SetCount(static_cast<size_t>(lN) + 1);
    long double *ldpPoly = PolyBuf.SetCount(static_cast<size_t>(lTerms) + 1);

    auto Store = [&](int64_t lB, long double ldSum) {
        const double dValue = static_cast<double>(ldInvLength * (1.0L + 2.0L * ldRatio * ldSum));
        const int64_t lIndex = (lN - 1 - lB) / 2;
        dpWin[lIndex] = dValue;
        dpWin[lN - 1 - lIndex] = dValue;
    };

#pragma omp parallel if (lLength >= kDolphParallelMin)
    {
#pragma omp for schedule(static)
        for (int64_t m = 0; m <= lN; m++)
            ldpCosine[m] = std::cos(ldPi * static_cast<long double>(m) / ldLength);
#pragma omp for schedule(static)
        for (int32_t k = 1; k <= lTerms; k++)
            ldpPoly[k] =
                Chebyshev(ldOrder, ldX0 * std::cos(2.0L * ldPi * static_cast<long double>(k) /
                                                   ldLength / 2.0L));

        const int64_t lThreads = omp_get_num_threads();
        const int64_t lThread = omp_get_thread_num();
        const int64_t lBegin = lTasks * lThread / lThreads;
        const int64_t lEnd = lTasks * (lThread + 1) / lThreads;
        for (int64_t lStart = lBegin; lStart < lEnd; lStart += kBlock) {
            const int32_t lCount = static_cast<int32_t>(std::min<int64_t>(kBlock, lEnd - lStart));
            int64_t lStep[kBlock];
            int64_t lAngle[kBlock];
            long double ldEven[kBlock];
            long double ldOdd[kBlock];
            for (int32_t j = 0; j < lCount; j++) {
                lStep[j] = bPairs ? 2 * (lStart + j) + 1 : 2 * (lStart + j);
                lAngle[j] = 0;
                ldEven[j] = 0;
                ldOdd[j] = 0;
            }
            for (int32_t k = 1; k <= lTerms; k++) {
                const long double ldPoly = ldpPoly[k];
                long double *ldpSum = (k % 2 == 0) ? ldEven : ldOdd;
                for (int32_t j = 0; j < lCount; j++) {
                    int64_t lNext = lAngle[j] + lStep[j];
                    if (lNext >= lPeriod) lNext -= lPeriod;
                    lAngle[j] = lNext;
                    ldpSum[j] += ldPoly * ldpCosine[lNext <= lN ? lNext : lPeriod - lNext];
                }
            }
            for (int32_t j = 0; j < lCount; j++) {
                const int64_t lB = lStep[j];
                Store(lB, ldEven[j] + ldOdd[j]);
                if (bPairs && lN - lB != lB) Store(lN - lB, ldEven[j] - ldOdd[j]);
            }
        }
    }
}

// The peak of the window, as the object's MinMax finds it.
template <typename T> T PeakOf(clDSPOp &Op, const T *pWin, int32_t lLength)
{
    T Min;
    T Max;
    Op.MinMax(&Min, &Max, pWin, lLength);
    return Max;
}

// Tukey window in element precision with L = trunc((alpha/2) n) and kappa = 2 pi/alpha:
// raised-cosine flanks of L elements at each end around a flat part of ones. Alpha outside
// 0 .. 2 is not a Tukey window; its flanks are kept inside the n elements.
template <typename T> void Tukey(T *pWin, T Alpha, int32_t lLength, T Pi)
{
    if (lLength <= 0) return;
    const T Length = static_cast<T>(lLength);
    const T Flank = Alpha / T(2) * Length;
    int32_t lFlank = 0;
    if (Flank >= Length)
        lFlank = lLength;
    else if (Flank > T(0))
        lFlank = static_cast<int32_t>(Flank);
    const T Kappa = T(2) * Pi / Alpha;

    for (int32_t i = 0; i < lFlank; i++)
        pWin[i] = T(0.5) * (T(1) + std::cos(Kappa * (static_cast<T>(i) / Length - Alpha / T(2))));
    for (int32_t i = lFlank; i < lLength - lFlank; i++)
        pWin[i] = T(1);
    for (int32_t i = std::max(lFlank, lLength - lFlank); i < lLength; i++)
        pWin[i] =
            T(0.5) *
            (T(1) + std::cos(Kappa * ((static_cast<T>(i) + T(1)) / Length - T(1) + Alpha / T(2))));
}

// Cosine-tapered window periodic over n in element precision: with a = alpha/2 and
// t = i/n, a raised cosine where t < a, its mirror where t >= 1 - a (the first rule wins
// where they overlap), 1 elsewhere.
template <typename T> void TaperedCosine(T *pWin, int32_t lLength, T Alpha, T Pi)
{
    if (lLength <= 0) return;
    const T Half = Alpha / T(2);
    const T Step = T(1) / static_cast<T>(lLength);
    for (int32_t i = 0; i < lLength; i++) {
        const T t = static_cast<T>(i) * Step;
        if (t < Half)
            pWin[i] = T(0.5) * (T(1) + std::cos((t - Half) * T(2) * Pi / Alpha));
        else if (t >= T(1) - Half)
            pWin[i] = T(0.5) * (T(1) + std::cos((t - T(1) + Half) * T(2) * Pi / Alpha));
        else
            pWin[i] = T(1);
    }
}

// The number of elements the cosine taper treats at each end: Round(n/10) by the object's
// own rounding (halves to the even neighbour).
template <typename T> int64_t TaperLength(clDSPOp &Op, int32_t lLength)
{
    return Op.Round(static_cast<T>(lLength) / T(10));
}

// dst[i] = (src[i] / 2)(1 - cos(2 pi i/n)) for i < m and i > n - m, dst[i] = src[i]
// otherwise: m elements tapered at the start, m - 1 at the end.
template <typename T>
void CosineTaperCopy(T *pDest, const T *pSrc, int32_t lLength, int64_t lTaper, T Pi)
{
    const T Length = static_cast<T>(lLength);
    for (int32_t i = 0; i < lLength; i++) {
        if (i < lTaper || i > lLength - lTaper)
            pDest[i] =
                (pSrc[i] * T(0.5)) * (T(1) - std::cos(T(2) * Pi * static_cast<T>(i) / Length));
        else
            pDest[i] = pSrc[i];
    }
}

// v[i] *= (1 - cos(2 pi i/n)) / 2 for i < m and i >= n - m: m elements at each end.
template <typename T> void CosineTaperInPlace(T *pVect, int32_t lLength, int64_t lTaper, T Pi)
{
    const T Length = static_cast<T>(lLength);
    for (int32_t i = 0; i < lLength; i++) {
        if (i < lTaper || i >= lLength - lTaper)
            pVect[i] *= T(0.5) * (T(1) - std::cos(T(2) * Pi * static_cast<T>(i) / Length));
    }
}

// Triangle of the symmetric convention: w[i] = 2i/(n - 1) up to the middle, then
// 2 - 2i/(n - 1).
template <typename T> void Bartlett(T *pWin, int32_t lLength)
{
    if (lLength <= 0) return;
    const int32_t lMiddle = (lLength - 1) / 2;
    const T Span = static_cast<T>(lLength - 1);
    for (int32_t i = 0; i <= lMiddle; i++)
        pWin[i] = T(2) * static_cast<T>(i) / Span;
    for (int32_t i = lMiddle + 1; i < lLength; i++)
        pWin[i] = T(2) - T(2) * static_cast<T>(i) / Span;
}

// Exponential window: e = exp(ln(p + 1)/(n/2) i) - 1 for i = 0 .. n/2 in rising order,
// stored to w[n - 1 - i] and then to w[i]; later stores replace earlier ones, so even n has
// p in both middle elements.
template <typename T> void Exponential(T *pWin, T Power, int32_t lLength)
{
    if (lLength <= 0) return;
    const T Rate = std::log(Power + T(1)) / (static_cast<T>(lLength) * T(0.5));
    for (int32_t i = 0; i <= lLength / 2; i++) {
        const T Value = std::exp(Rate * static_cast<T>(i)) - T(1);
        pWin[lLength - 1 - i] = Value;
        pWin[i] = Value;
    }
}

// Gaussian centred on the integer c = (n - 1)/2: w[i] = exp(-((i - c)/(c sigma))^2 / 2).
template <typename T> void Gaussian(T *pWin, T Sigma, int32_t lLength)
{
    if (lLength <= 0) return;
    const int32_t lCentre = (lLength - 1) / 2;
    const T Width = static_cast<T>(lCentre) * Sigma;
    for (int32_t i = 0; i < lLength; i++) {
        const T Distance = static_cast<T>(i - lCentre) / Width;
        pWin[i] = std::exp(T(-0.5) * (Distance * Distance));
    }
}

} // namespace

void clDSPOp::WinBartlett(double *dpWin, int32_t lLength)
{
    Bartlett(dpWin, lLength);
}

void clDSPOp::WinBartlett(float *fpWin, int32_t lLength)
{
    Bartlett(fpWin, lLength);
}

void clDSPOp::WinTaperedCosine(double *dpWin, int32_t lLength, double dAlpha)
{
    TaperedCosine(dpWin, lLength, dAlpha, dPi);
}

void clDSPOp::WinTaperedCosine(float *fpWin, int32_t lLength, float fAlpha)
{
    TaperedCosine(fpWin, lLength, fAlpha, fPi);
}

void clDSPOp::CosineTaper(double *dpDest, const double *dpSrc, int32_t lLength)
{
    CosineTaperCopy(dpDest, dpSrc, lLength, TaperLength<double>(*this, lLength), dPi);
}

void clDSPOp::CosineTaper(float *fpDest, const float *fpSrc, int32_t lLength)
{
    CosineTaperCopy(fpDest, fpSrc, lLength, TaperLength<float>(*this, lLength), fPi);
}

void clDSPOp::CosineTaper(double *dpVect, int32_t lLength)
{
    CosineTaperInPlace(dpVect, lLength, TaperLength<double>(*this, lLength), dPi);
}

void clDSPOp::CosineTaper(float *fpVect, int32_t lLength)
{
    CosineTaperInPlace(fpVect, lLength, TaperLength<float>(*this, lLength), fPi);
}

void clDSPOp::WinExponential(double *dpWin, double dPower, int32_t lLength)
{
    Exponential(dpWin, dPower, lLength);
}

void clDSPOp::WinExponential(float *fpWin, float fPower, int32_t lLength)
{
    Exponential(fpWin, fPower, lLength);
}

// Extended precision, rounded to double when stored.
void clDSPOp::WinKaiser(double *dpWin, double dBeta, int32_t lLength)
{
    Kaiser(dpWin, static_cast<long double>(dBeta), lLength);
}

// Double precision, rounded to float when stored.
void clDSPOp::WinKaiser(float *fpWin, float fBeta, int32_t lLength)
{
    Kaiser(fpWin, static_cast<double>(fBeta), lLength);
}

void clDSPOp::WinKaiserBesselDerived(double *dpWin, double dBeta, int32_t lLength)
{
    KaiserBesselDerived(*this, dpWin, dBeta, lLength);
}

void clDSPOp::WinKaiserBesselDerived(float *fpWin, float fBeta, int32_t lLength)
{
    KaiserBesselDerived(*this, fpWin, fBeta, lLength);
}

// beta = pi alpha with the extended pi; extended precision throughout.
void clDSPOp::WinKaiserAlpha(double *dpWin, double dAlpha, int32_t lLength)
{
    KaiserAlpha(dpWin, ldPi * static_cast<long double>(dAlpha), lLength, SquareByPow());
}

// beta = pi alpha with the double pi; double precision throughout.
void clDSPOp::WinKaiserAlpha(float *fpWin, float fAlpha, int32_t lLength)
{
    KaiserAlpha(fpWin, static_cast<double>(fAlpha) * dPi, lLength, SquareByProduct());
}

void clDSPOp::WinTukey(double *dpWin, double dAlpha, int32_t lLength)
{
    Tukey(dpWin, dAlpha, lLength, dPi);
}

void clDSPOp::WinTukey(float *fpWin, float fAlpha, int32_t lLength)
{
    Tukey(fpWin, fAlpha, lLength, fPi);
}

// The sums in extended precision with the extended pi and exactly reduced angles, 1/n as a
// double; the peak is then scaled to 1 by a double factor.
void clDSPOp::WinDolphChebyshev(double *dpWin, double dRatio, int32_t lLength)
{
    if (lLength <= 0) return;
    DolphChebyshevTable(dpWin, static_cast<long double>(dRatio), lLength, ldPi,
                        static_cast<long double>(1.0 / lLength));
    Mul(dpWin, 1.0 / PeakOf(*this, dpWin, lLength), lLength);
}

// The sums in double with the double pi, 1/n as a float; peak and factor in float.
void clDSPOp::WinDolphChebyshev(float *fpWin, float fRatio, int32_t lLength)
{
    if (lLength <= 0) return;
    DolphChebyshevSums(fpWin, static_cast<double>(fRatio), lLength, dPi,
                       static_cast<double>(1.0f / static_cast<float>(lLength)));
    Mul(fpWin, 1.0f / PeakOf(*this, fpWin, lLength), lLength);
}

void clDSPOp::WinGaussian(double *dpWin, double dSigma, int32_t lLength)
{
    Gaussian(dpWin, dSigma, lLength);
}

void clDSPOp::WinGaussian(float *fpWin, float fSigma, int32_t lLength)
{
    Gaussian(fpWin, fSigma, lLength);
}
