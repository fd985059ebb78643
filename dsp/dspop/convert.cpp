// Sample format conversion between the floating types and the integer sample formats,
// and the packed 24-bit byte-order routines that dsp_init installs.
//
// Floating full scale is +-1.0. Integer to floating scales by a power of two of the
// container (so a full-scale i16 gives +-0.5); floating to integer scales by the format's
// largest value and rounds with the object's Round. ConvertBits and ConvertBitsMsb use
// F(N) = 2^(N-1) - 1 both ways.
//
// Floating to integer saturates: a value beyond full scale (or an infinity) stores the
// nearer end of the format's range instead of wrapping round to the other end, which would
// be a full-scale click; a NaN stores silence.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"
#include "dsp/dspop/element_map.h"
#include "foundation/cpu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

#include <immintrin.h>

namespace {

// Packed 24-bit samples: bits 8-31 of a left-aligned word as three bytes. The shifts go
// through uint32_t so negative samples stay well defined.

inline void Pack24Le(unsigned char *ucpDest, uint32_t uWord)
{
    ucpDest[0] = static_cast<unsigned char>(uWord >> 8);
    ucpDest[1] = static_cast<unsigned char>(uWord >> 16);
    ucpDest[2] = static_cast<unsigned char>(uWord >> 24);
}

inline void Pack24Be(unsigned char *ucpDest, uint32_t uWord)
{
    ucpDest[0] = static_cast<unsigned char>(uWord >> 24);
    ucpDest[1] = static_cast<unsigned char>(uWord >> 16);
    ucpDest[2] = static_cast<unsigned char>(uWord >> 8);
}

inline int32_t Unpack24Le(const unsigned char *ucpSrc)
{
    return static_cast<int32_t>((static_cast<uint32_t>(ucpSrc[0]) << 8) |
                                (static_cast<uint32_t>(ucpSrc[1]) << 16) |
                                (static_cast<uint32_t>(ucpSrc[2]) << 24));
}

inline int32_t Unpack24Be(const unsigned char *ucpSrc)
{
    return static_cast<int32_t>((static_cast<uint32_t>(ucpSrc[2]) << 8) |
                                (static_cast<uint32_t>(ucpSrc[1]) << 16) |
                                (static_cast<uint32_t>(ucpSrc[0]) << 24));
}

// One packed sample from a left-aligned word, and back, with the installed routine's byte
// moves: written out for the two routines of this file so the loops need no call per
// sample, and through the pointer for any other.
struct clPack24Le {
    clDSPPacked24 operator()(int32_t lWord) const
    {
        clDSPPacked24 Packed;
        Pack24Le(Packed.ucBytes, static_cast<uint32_t>(lWord));
        return Packed;
    }
};

struct clPack24Be {
    clDSPPacked24 operator()(int32_t lWord) const
    {
        clDSPPacked24 Packed;
        Pack24Be(Packed.ucBytes, static_cast<uint32_t>(lWord));
        return Packed;
    }
};

struct clPack24Via {
    dsp_pack24_fn pPack;
    clDSPPacked24 operator()(int32_t lWord) const
    {
        clDSPPacked24 Packed;
        pPack(Packed.ucBytes, &lWord);
        return Packed;
    }
};

struct clUnpack24Le {
    int32_t operator()(const clDSPPacked24 &Packed) const { return Unpack24Le(Packed.ucBytes); }
};

struct clUnpack24Be {
    int32_t operator()(const clDSPPacked24 &Packed) const { return Unpack24Be(Packed.ucBytes); }
};

struct clUnpack24Via {
    dsp_unpack24_fn pUnpack;
    int32_t operator()(const clDSPPacked24 &Packed) const
    {
        int32_t lWord;
        pUnpack(&lWord, Packed.ucBytes);
        return lWord;
    }
};

// Runs Body with the byte moves of the installed pack (unpack) routine.
template <typename Body> void WithPack24(Body &&Run)
{
    const dsp_pack24_fn pPack = dsp_pack24_routine();
    if (pPack == dsp_pack24_le)
        Run(clPack24Le{});
    else if (pPack == dsp_pack24_be)
        Run(clPack24Be{});
    else
        Run(clPack24Via{pPack});
}

template <typename Body> void WithUnpack24(Body &&Run)
{
    const dsp_unpack24_fn pUnpack = dsp_unpack24_routine();
    if (pUnpack == dsp_unpack24_le)
        Run(clUnpack24Le{});
    else if (pUnpack == dsp_unpack24_be)
        Run(clUnpack24Be{});
    else
        Run(clUnpack24Via{pUnpack});
}

// The integers a floating-to-integer conversion may store, and the code it stores for NaN.
struct clIntRange {
    int64_t llLow;
    int64_t llHigh;
    int64_t llSilence;
};

// A signed sample of lBits bits (1..32).
constexpr clIntRange SignedRange(int32_t lBits)
{
    return {-(int64_t{1} << (lBits - 1)), (int64_t{1} << (lBits - 1)) - 1, 0};
}

constexpr clIntRange kRangeU8{0, 255, 128}; // offset encoding: 128 is the centre
constexpr clIntRange kRangeI12 = SignedRange(12);
constexpr clIntRange kRangeI16 = SignedRange(16);
constexpr clIntRange kRangeI24 = SignedRange(24);
constexpr clIntRange kRangeI32 = SignedRange(32);

// Round's answer for NaN, infinities and magnitudes of 2^63 or more.
constexpr int64_t kRoundIndefinite = std::numeric_limits<int64_t>::min();

// Round's result for the scaled value, limited to the range. Where Round gave up, the scaled
// value itself tells a NaN (silence) from a value beyond either end.
template <typename T> int64_t Saturate(int64_t llRounded, T Scaled, const clIntRange &Range)
{
    if (llRounded == kRoundIndefinite) {
        if (Scaled != Scaled) return Range.llSilence;
        return Scaled > T(0) ? Range.llHigh : Range.llLow;
    }
    if (llRounded < Range.llLow) return Range.llLow;
    if (llRounded > Range.llHigh) return Range.llHigh;
    return llRounded;
}

// The low 32 bits of a saturated sample shifted left (0..31), as a word.
inline int32_t ShiftedWord(int64_t llSample, uint32_t uShift)
{
    return static_cast<int32_t>(static_cast<uint32_t>(llSample) << uShift);
}

// Which Round an object has: one of the library's two (the object is of that class
// exactly), or another one, which a derived class may have written.
enum class eRound { kOther, kTiesEven, kHalfAway };

eRound RoundOf(const clDSPOp &Op)
{
    if (typeid(Op) == typeid(clDSPOp_SSE)) return eRound::kTiesEven;
    if (typeid(Op) == typeid(clDSPOp)) return eRound::kHalfAway;
    return eRound::kOther;
}

// The scaling before the rounding: Value x Factor, or (Value + Offset) x Factor, each step
// rounded to T.
template <typename T> struct clScale {
    T Offset;
    T Factor;
    bool bOffset;
    T operator()(T Value) const { return bOffset ? (Value + Offset) * Factor : Value * Factor; }
};

template <typename T> clScale<T> Times(T Factor)
{
    return {T(0), Factor, false};
}

// The vector forms of the library's own Round, scaled, saturated and converted to 32 bits
// (every range fits): the same integers as Saturate (Round (Scale (x))), NaN giving
// silence. Ties to even under the thread's rounding mode, as cvtsd2si and cvtss2si round,
// or halves away from zero, as std::round does.
template <eRound Mode> __attribute__((target("avx2"))) inline __m256d RoundVector(__m256d Scaled)
{
    if constexpr (Mode == eRound::kTiesEven) {
        return _mm256_round_pd(Scaled, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    } else {
        const __m256d Whole = _mm256_round_pd(Scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d Sign = _mm256_and_pd(Scaled, _mm256_set1_pd(-0.0));
        const __m256d Part = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(Scaled, Whole));
        const __m256d Up = _mm256_cmp_pd(Part, _mm256_set1_pd(0.5), _CMP_GE_OQ);
        return _mm256_add_pd(Whole, _mm256_and_pd(Up, _mm256_or_pd(Sign, _mm256_set1_pd(1.0))));
    }
}

template <eRound Mode> __attribute__((target("avx2"))) inline __m256 RoundVector(__m256 Scaled)
{
    if constexpr (Mode == eRound::kTiesEven) {
        return _mm256_round_ps(Scaled, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    } else {
        const __m256 Whole = _mm256_round_ps(Scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 Sign = _mm256_and_ps(Scaled, _mm256_set1_ps(-0.0f));
        const __m256 Part = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(Scaled, Whole));
        const __m256 Up = _mm256_cmp_ps(Part, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
        return _mm256_add_ps(Whole, _mm256_and_ps(Up, _mm256_or_ps(Sign, _mm256_set1_ps(1.0f))));
    }
}

// The range as doubles, in registers (the stores of the loops may alias a range in memory).
struct clRangeVector {
    __m256d Low, High, Silence;
};

__attribute__((target("avx2"))) inline clRangeVector RangeVector(const clIntRange &Range)
{
    return {_mm256_set1_pd(static_cast<double>(Range.llLow)),
            _mm256_set1_pd(static_cast<double>(Range.llHigh)),
            _mm256_set1_pd(static_cast<double>(Range.llSilence))};
}

// A rounded value (a whole number, an infinity or NaN) limited to the range as a double,
// NaN as silence, to four 32-bit integers.
__attribute__((target("avx2"))) inline __m128i LimitVector(__m256d Rounded,
                                                           const clRangeVector &Range)
{
    const __m256d Limited = _mm256_min_pd(_mm256_max_pd(Rounded, Range.Low), Range.High);
    const __m256d IsNaN = _mm256_cmp_pd(Rounded, Rounded, _CMP_UNORD_Q);
    return _mm256_cvttpd_epi32(_mm256_blendv_pd(Limited, Range.Silence, IsNaN));
}

// lCount (a multiple of 8) saturated samples of pSrc to lpOut.
template <eRound Mode>
__attribute__((target("avx2"))) void RoundBlockAvx2(int32_t *lpOut, const double *dpSrc,
                                                    int32_t lCount, const clScale<double> &Scale,
                                                    const clIntRange &Range)
{
    const __m256d Offset = _mm256_set1_pd(Scale.Offset), Factor = _mm256_set1_pd(Scale.Factor);
    const bool bOffset = Scale.bOffset;
    const clRangeVector Limits = RangeVector(Range);
    for (int32_t i = 0; i < lCount; i += 4) {
        __m256d Value = _mm256_loadu_pd(dpSrc + i);
        if (bOffset) Value = _mm256_add_pd(Value, Offset);
        const __m256d Rounded = RoundVector<Mode>(_mm256_mul_pd(Value, Factor));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lpOut + i), LimitVector(Rounded, Limits));
    }
}

template <eRound Mode>
__attribute__((target("avx2"))) void RoundBlockAvx2(int32_t *lpOut, const float *fpSrc,
                                                    int32_t lCount, const clScale<float> &Scale,
                                                    const clIntRange &Range)
{
    const __m256 Offset = _mm256_set1_ps(Scale.Offset), Factor = _mm256_set1_ps(Scale.Factor);
    const bool bOffset = Scale.bOffset;
    const clRangeVector Limits = RangeVector(Range);
    for (int32_t i = 0; i < lCount; i += 8) {
        __m256 Value = _mm256_loadu_ps(fpSrc + i);
        if (bOffset) Value = _mm256_add_ps(Value, Offset);
        const __m256 Rounded = RoundVector<Mode>(_mm256_mul_ps(Value, Factor));
        // Widened exactly to double for the limits.
        const __m256d Low = _mm256_cvtps_pd(_mm256_castps256_ps128(Rounded));
        const __m256d High = _mm256_cvtps_pd(_mm256_extractf128_ps(Rounded, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lpOut + i), LimitVector(Low, Limits));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lpOut + i + 4), LimitVector(High, Limits));
    }
}

// Floating to integer: dst[i] = Store(saturated Round(Scale(src[i]))), Round being the
// object's own: called once per element where a derived class may have replaced it, else
// its vector build (AVX2), with the same results. The vector build converts blocks of the
// source before storing them, so it runs only where the arrays do not overlap.
template <typename D, typename T, typename StoreFn>
void RoundEach(clDSPOp &Op, D *pDest, const T *pSrc, int32_t lCount, const clScale<T> &Scale,
               const clIntRange &Range, StoreFn Store)
{
    const eRound Mode = RoundOf(Op);
    int32_t lDone = 0;
    if (Mode != eRound::kOther && lCount > 0 && cpu_features().bAVX2 &&
        dsp_disjoint(pDest, pSrc, lCount)) {
        constexpr int32_t kBlock = 256;
        alignas(32) int32_t Samples[kBlock];
        for (; lCount - lDone >= 8; lDone += kBlock) {
            const int32_t lBlock = std::min(kBlock, (lCount - lDone) / 8 * 8);
            if (Mode == eRound::kTiesEven)
                RoundBlockAvx2<eRound::kTiesEven>(Samples, pSrc + lDone, lBlock, Scale, Range);
            else
                RoundBlockAvx2<eRound::kHalfAway>(Samples, pSrc + lDone, lBlock, Scale, Range);
            for (int32_t j = 0; j < lBlock; j++)
                pDest[lDone + j] = Store(int64_t{Samples[j]});
            if (lBlock < kBlock) {
                lDone += lBlock;
                break;
            }
        }
    }
    dsp_map_elements(pDest + lDone, pSrc + lDone, lCount - lDone, [&](T Value) {
        const T Scaled = Scale(Value);
        return Store(Saturate(Op.Round(Scaled), Scaled, Range));
    });
}

// Floating to a signed integer type: Round(x * scale) within the range.
template <typename I, typename T>
void ToSigned(clDSPOp &Op, I *pDest, const T *pSrc, int32_t lCount, T Scale,
              const clIntRange &Range)
{
    RoundEach(Op, pDest, pSrc, lCount, Times(Scale), Range,
              [](int64_t llSample) { return static_cast<I>(llSample); });
}

// Floating to N-bit samples in the high bits of 32-bit words: Round(x * scale) within the
// range, shifted left.
template <typename T>
void ToShiftedWords(clDSPOp &Op, int32_t *lpDest, const T *pSrc, int32_t lCount, T Scale,
                    const clIntRange &Range, uint32_t uShift)
{
    RoundEach(Op, lpDest, pSrc, lCount, Times(Scale), Range,
              [uShift](int64_t llSample) { return ShiftedWord(llSample, uShift); });
}

// Floating to unsigned 8-bit: Round((x + 1) * 127.5), the sum and the product each rounded
// to the source's precision.
template <typename T>
void ToUnsigned8(clDSPOp &Op, unsigned char *ucpDest, const T *pSrc, int32_t lCount)
{
    RoundEach(Op, ucpDest, pSrc, lCount, clScale<T>{T(1), T(127.5), true}, kRangeU8,
              [](int64_t llSample) { return static_cast<unsigned char>(llSample); });
}

// Floating to packed 24-bit: Round(x * 8388607) within 24 bits, left-aligned and packed.
template <typename T>
void ToPacked24(clDSPOp &Op, clDSPPacked24 *pDest, const T *pSrc, int32_t lCount)
{
    WithPack24([&](auto Pack) {
        RoundEach(Op, pDest, pSrc, lCount, Times(T(8388607)), kRangeI24,
                  [Pack](int64_t llSample) { return Pack(ShiftedWord(llSample, 8)); });
    });
}

// Integer to floating: dst[i] = T(Read(src[i])) * scale, in the destination's precision.
template <typename T, typename S, typename ReadFn>
void ToFloating(T *pDest, const S *pSrc, int32_t lCount, T Scale, ReadFn Read)
{
    dsp_map_elements(pDest, pSrc, lCount,
                     [Scale, Read](S Value) { return static_cast<T>(Read(Value)) * Scale; });
}

template <typename T, typename S> void ToFloating(T *pDest, const S *pSrc, int32_t lCount, T Scale)
{
    ToFloating(pDest, pSrc, lCount, Scale, [](S Value) { return Value; });
}

// The sign-preserving shift of a 32-bit word (g++ shifts negative values arithmetically).
inline int32_t ShiftRight(int32_t lWord, uint32_t uShift)
{
    return lWord >> uShift;
}

// Packed 24-bit to floating: the unpacked left-aligned word shifted right, then scaled.
template <typename T>
void FromPacked24(T *pDest, const clDSPPacked24 *pSrc, int32_t lCount, T Scale, uint32_t uShift)
{
    WithUnpack24([&](auto Unpack) {
        ToFloating(pDest, pSrc, lCount, Scale, [Unpack, uShift](const clDSPPacked24 &Packed) {
            return ShiftRight(Unpack(Packed), uShift);
        });
    });
}

// Unsigned 8-bit to floating: (u * (1/255) - 0.5) * 2, each step rounded to the
// destination's precision.
template <typename T> void FromUnsigned8(T *pDest, const unsigned char *ucpSrc, int32_t lCount)
{
    constexpr T kStep = T(1) / T(255);
    dsp_map_elements(pDest, ucpSrc, lCount, [](unsigned char ucValue) {
        return (static_cast<T>(ucValue) * kStep - T(0.5)) * T(2);
    });
}

// TwosPower(e): the word whose e lowest bits are set (e from 0 to 32; 32 gives -1). The
// exponent is taken without sign, so what wrapped below 0 fails too.
int32_t TwosPower(uint32_t uExp)
{
    if (uExp > 32u) throw std::range_error("clDSPOp::TwosPower(): overflow");
    if (uExp == 32u) return -1;
    return static_cast<int32_t>((uint32_t{1} << uExp) - 1u);
}

// F(N) = TwosPower(N - 1), the full-scale value of an N-bit sample; N <= 0 and N >= 34 throw.
int32_t FullScale(int32_t lBits)
{
    return TwosPower(static_cast<uint32_t>(lBits) - 1u);
}

// The range of an N-bit sample, for an N that FullScale accepted (33 keeps 32 bits).
clIntRange BitsRange(int32_t lBits)
{
    return SignedRange(lBits > 32 ? 32 : lBits);
}

// The shift between an N-bit sample and the top of a 32-bit word, modulo 32.
uint32_t MsbShift(int32_t lBits)
{
    return (32u - static_cast<uint32_t>(lBits)) & 31u;
}

// Floating to N-bit samples, right-aligned (shift 0) or in the high bits of the word.
template <typename T>
void ToBits(clDSPOp &Op, int32_t *lpDest, const T *pSrc, int32_t lCount, int32_t lBits,
            uint32_t uShift)
{
    const T Scale = static_cast<T>(FullScale(lBits));
    ToShiftedWords(Op, lpDest, pSrc, lCount, Scale, BitsRange(lBits), uShift);
}

// N-bit samples (shifted right first) to floating: v * (1 / F) with the reciprocal formed
// once in the destination's precision.
template <typename T>
void FromBits(T *pDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits, uint32_t uShift)
{
    const T Reciprocal = T(1) / static_cast<T>(FullScale(lBits));
    if (uShift == 0)
        ToFloating(pDest, lpSrc, lCount, Reciprocal);
    else
        ToFloating(pDest, lpSrc, lCount, Reciprocal,
                   [uShift](int32_t lValue) { return ShiftRight(lValue, uShift); });
}

} // namespace

void dsp_pack24_le(unsigned char *ucpDest, const int32_t *lpWord)
{
    Pack24Le(ucpDest, static_cast<uint32_t>(*lpWord));
}

void dsp_pack24_be(unsigned char *ucpDest, const int32_t *lpWord)
{
    Pack24Be(ucpDest, static_cast<uint32_t>(*lpWord));
}

void dsp_unpack24_le(int32_t *lpWord, const unsigned char *ucpSrc)
{
    *lpWord = Unpack24Le(ucpSrc);
}

void dsp_unpack24_be(int32_t *lpWord, const unsigned char *ucpSrc)
{
    *lpWord = Unpack24Be(ucpSrc);
}

void clDSPOp::Convert(double *dpDest, const double *dpSrc, int32_t lCount)
{
    Copy(dpDest, dpSrc, lCount);
}

void clDSPOp::Convert(float *fpDest, const float *fpSrc, int32_t lCount)
{
    Copy(fpDest, fpSrc, lCount);
}

void clDSPOp::Convert(clDSPPacked24 *pDest, const double *dpSrc, int32_t lCount)
{
    ToPacked24(*this, pDest, dpSrc, lCount);
}

void clDSPOp::Convert(clDSPPacked24 *pDest, const float *fpSrc, int32_t lCount)
{
    ToPacked24(*this, pDest, fpSrc, lCount);
}

void clDSPOp::Convert(double *dpDest, const clDSPPacked24 *pSrc, int32_t lCount)
{
    FromPacked24(dpDest, pSrc, lCount, 0x1p-24, 8);
}

void clDSPOp::Convert(float *fpDest, const clDSPPacked24 *pSrc, int32_t lCount)
{
    FromPacked24(fpDest, pSrc, lCount, 0x1p-24f, 8);
}

void clDSPOp::Convert(int32_t *lpDest, const double *dpSrc, int32_t lCount, bool b24Bit)
{
    if (b24Bit)
        ToShiftedWords(*this, lpDest, dpSrc, lCount, 8388607.0, kRangeI24, 8);
    else
        ToSigned(*this, lpDest, dpSrc, lCount, 2147483647.0, kRangeI32);
}

// 2^31 is the float nearest to 2147483647; +1.0 saturates to 2147483647.
void clDSPOp::Convert(int32_t *lpDest, const float *fpSrc, int32_t lCount, bool b24Bit)
{
    if (b24Bit)
        ToShiftedWords(*this, lpDest, fpSrc, lCount, 8388607.0f, kRangeI24, 8);
    else
        ToSigned(*this, lpDest, fpSrc, lCount, 2147483648.0f, kRangeI32);
}

void clDSPOp::Convert(int16_t *ipDest, const double *dpSrc, int32_t lCount, bool b12Bit)
{
    if (b12Bit)
        ToSigned(*this, ipDest, dpSrc, lCount, 2047.0, kRangeI12);
    else
        ToSigned(*this, ipDest, dpSrc, lCount, 32767.0, kRangeI16);
}

void clDSPOp::Convert(int16_t *ipDest, const float *fpSrc, int32_t lCount, bool b12Bit)
{
    if (b12Bit)
        ToSigned(*this, ipDest, fpSrc, lCount, 2047.0f, kRangeI12);
    else
        ToSigned(*this, ipDest, fpSrc, lCount, 32767.0f, kRangeI16);
}

void clDSPOp::Convert(unsigned char *ucpDest, const double *dpSrc, int32_t lCount)
{
    ToUnsigned8(*this, ucpDest, dpSrc, lCount);
}

void clDSPOp::Convert(unsigned char *ucpDest, const float *fpSrc, int32_t lCount)
{
    ToUnsigned8(*this, ucpDest, fpSrc, lCount);
}

void clDSPOp::Convert(double *dpDest, const float *fpSrc, int32_t lCount)
{
    dsp_map_elements(dpDest, fpSrc, lCount, [](float fValue) { return double{fValue}; });
}

void clDSPOp::Convert(double *dpDest, const int32_t *lpSrc, int32_t lCount, bool b24Bit)
{
    if (b24Bit)
        ToFloating(dpDest, lpSrc, lCount, 0x1p-24,
                   [](int32_t lValue) { return ShiftRight(lValue, 8); });
    else
        ToFloating(dpDest, lpSrc, lCount, 0x1p-32);
}

void clDSPOp::Convert(double *dpDest, const int16_t *ipSrc, int32_t lCount, bool b12Bit)
{
    ToFloating(dpDest, ipSrc, lCount, b12Bit ? 0x1p-12 : 0x1p-16);
}

void clDSPOp::Convert(double *dpDest, const unsigned char *ucpSrc, int32_t lCount)
{
    FromUnsigned8(dpDest, ucpSrc, lCount);
}

// Narrowing rounds to the nearest float; values beyond the float range become infinities.
void clDSPOp::Convert(float *fpDest, const double *dpSrc, int32_t lCount)
{
    dsp_map_elements(fpDest, dpSrc, lCount,
                     [](double dValue) { return static_cast<float>(dValue); });
}

void clDSPOp::Convert(float *fpDest, const int32_t *lpSrc, int32_t lCount, bool b24Bit)
{
    if (b24Bit)
        ToFloating(fpDest, lpSrc, lCount, 0x1p-24f,
                   [](int32_t lValue) { return ShiftRight(lValue, 8); });
    else
        ToFloating(fpDest, lpSrc, lCount, 0x1p-32f);
}

void clDSPOp::Convert(float *fpDest, const int16_t *ipSrc, int32_t lCount, bool b12Bit)
{
    ToFloating(fpDest, ipSrc, lCount, b12Bit ? 0x1p-12f : 0x1p-16f);
}

void clDSPOp::Convert(float *fpDest, const unsigned char *ucpSrc, int32_t lCount)
{
    FromUnsigned8(fpDest, ucpSrc, lCount);
}

// Right-aligned N-bit samples to packed 24-bit: shifted to the top of the word, so that
// N <= 24 leaves the low 24 - N bits of the packed sample zero and N > 24 drops the low
// N - 24 bits of the sample.
void clDSPOp::ConvertBits(clDSPPacked24 *pDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    const uint32_t uShift = MsbShift(lBits);
    WithPack24([&](auto Pack) {
        dsp_map_elements(pDest, lpSrc, lCount, [Pack, uShift](int32_t lValue) {
            return Pack(ShiftedWord(lValue, uShift));
        });
    });
}

// Packed 24-bit to right-aligned N-bit samples: N = 24 gives the sign-extended 24-bit value,
// N = 16 its top 16 bits, N = 32 the left-aligned word.
void clDSPOp::ConvertBits(int32_t *lpDest, const clDSPPacked24 *pSrc, int32_t lCount, int32_t lBits)
{
    const uint32_t uShift = MsbShift(lBits);
    WithUnpack24([&](auto Unpack) {
        dsp_map_elements(lpDest, pSrc, lCount, [Unpack, uShift](const clDSPPacked24 &Packed) {
            return ShiftRight(Unpack(Packed), uShift);
        });
    });
}

void clDSPOp::ConvertBits(int32_t *lpDest, const double *dpSrc, int32_t lCount, int32_t lBits)
{
    ToBits(*this, lpDest, dpSrc, lCount, lBits, 0);
}

void clDSPOp::ConvertBits(int32_t *lpDest, const float *fpSrc, int32_t lCount, int32_t lBits)
{
    ToBits(*this, lpDest, fpSrc, lCount, lBits, 0);
}

void clDSPOp::ConvertBits(double *dpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    FromBits(dpDest, lpSrc, lCount, lBits, 0);
}

void clDSPOp::ConvertBits(float *fpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    FromBits(fpDest, lpSrc, lCount, lBits, 0);
}

// Left-aligned words to packed 24-bit: bits 8-31 of each word.
void clDSPOp::ConvertBitsMsb(clDSPPacked24 *pDest, const int32_t *lpSrc, int32_t lCount)
{
    WithPack24([&](auto Pack) {
        dsp_map_elements(pDest, lpSrc, lCount, [Pack](int32_t lValue) {
            return Pack(static_cast<int32_t>(static_cast<uint32_t>(lValue) & ~0xffu));
        });
    });
}

// Packed 24-bit to left-aligned words (bits 0-7 zero).
void clDSPOp::ConvertBitsMsb(int32_t *lpDest, const clDSPPacked24 *pSrc, int32_t lCount)
{
    WithUnpack24([&](auto Unpack) {
        dsp_map_elements(lpDest, pSrc, lCount,
                         [Unpack](const clDSPPacked24 &Packed) { return Unpack(Packed); });
    });
}

void clDSPOp::ConvertBitsMsb(int32_t *lpDest, const double *dpSrc, int32_t lCount, int32_t lBits)
{
    ToBits(*this, lpDest, dpSrc, lCount, lBits, MsbShift(lBits));
}

void clDSPOp::ConvertBitsMsb(int32_t *lpDest, const float *fpSrc, int32_t lCount, int32_t lBits)
{
    ToBits(*this, lpDest, fpSrc, lCount, lBits, MsbShift(lBits));
}

void clDSPOp::ConvertBitsMsb(double *dpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    FromBits(dpDest, lpSrc, lCount, lBits, MsbShift(lBits));
}

void clDSPOp::ConvertBitsMsb(float *fpDest, const int32_t *lpSrc, int32_t lCount, int32_t lBits)
{
    FromBits(fpDest, lpSrc, lCount, lBits, MsbShift(lBits));
}
