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
#include <type_traits>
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

// The vector build of the library's own Round (AVX2): scaled, rounded, saturated and stored
// in one pass, with the integers of Saturate (Round (Scale (x))).
//
// Rounding, then limiting to the range, gives what limiting the scaled value, then rounding
// gives: both roundings are monotonic and leave the range's integer ends where they are. The
// limited value fits 32 bits, so the packed conversions round it: cvtpd2dq and cvtps2dq in
// the thread's rounding mode, as cvtsd2si and cvtss2si round, and halves away from zero (as
// std::round) as trunc(x + copysign(h, x)), h the largest value below 1/2, which is exact for
// every x of either type. Ranges beyond 2^24 are limited in double precision, float sources
// being widened exactly after their scaling.
//
// NaN: with a finite nonzero factor, NaN is the only source whose scaled value is NaN, and
// a source of 0 scales to a value that rounds to silence in both roundings (0 for the signed
// formats; 127.5, giving 128, for unsigned 8-bit). The limits let NaN through, and a sum of
// the limited values (finite otherwise) shows whether a run of elements met one; only then is
// the run converted again with every NaN source made 0 before its scaling.
constexpr double kHalfBelowD = 0x1.fffffffffffffp-2;
constexpr float kHalfBelowF = 0x1.fffffep-2f;

// The formats the vector loops store: 32-bit samples as they are (kInt32) or shifted left
// by uShift (kWords), 16-bit, unsigned 8-bit and packed 24-bit samples.
enum class eStore { kInt32, kWords, kInt16, kUnsigned8, kPacked24Le, kPacked24Be };

struct clVectorStore {
    eStore Kind;
    uint32_t uShift;
};

// The sums of the limited values of a run, NaN once one of them was: four of each type, so
// that the additions of one loop step do not wait on each other.
struct clSeen {
    __m256d D[4];
    __m256 F[4];
    __attribute__((target("avx2"))) clSeen()
    {
        for (int k = 0; k < 4; k++) {
            D[k] = _mm256_setzero_pd();
            F[k] = _mm256_setzero_ps();
        }
    }
    __attribute__((target("avx2"))) bool SawNaN() const
    {
        const __m256d Doubles = _mm256_add_pd(_mm256_add_pd(D[0], D[1]), _mm256_add_pd(D[2], D[3]));
        const __m256 Floats = _mm256_add_ps(_mm256_add_ps(F[0], F[1]), _mm256_add_ps(F[2], F[3]));
        return (_mm256_movemask_pd(_mm256_cmp_pd(Doubles, Doubles, _CMP_UNORD_Q)) |
                _mm256_movemask_ps(_mm256_cmp_ps(Floats, Floats, _CMP_UNORD_Q))) != 0;
    }
};

// Four double elements to four saturated samples; NaN sources made 0 first (bMasked), or
// summed into Sum.
// bBottom: the range starts at -2^31, which the conversion also gives for everything below
// it (its indefinite code), so only the top is limited.
template <eRound Mode, bool bOffset, bool bMasked, bool bBottom = false> struct clWholeD {
    __m256d Offset, Factor, Low, High;

    __attribute__((target("avx2"))) clWholeD(const clScale<double> &Scale, const clIntRange &Range)
        : Offset(_mm256_set1_pd(Scale.Offset)), Factor(_mm256_set1_pd(Scale.Factor)),
          Low(_mm256_set1_pd(static_cast<double>(Range.llLow))),
          High(_mm256_set1_pd(static_cast<double>(Range.llHigh)))
    {
    }

    // A scaled value limited (NaN passes: the second operand of maxpd and minpd is what
    // they return for it) and rounded.
    __attribute__((target("avx2"))) __m128i Whole(__m256d Scaled, __m256d &Sum) const
    {
        const __m256d Limited = _mm256_min_pd(High, bBottom ? Scaled : _mm256_max_pd(Low, Scaled));
        if constexpr (!bMasked) Sum = _mm256_add_pd(Sum, Limited);
        if constexpr (Mode == eRound::kTiesEven) {
            return _mm256_cvtpd_epi32(Limited);
        } else {
            const __m256d Half = _mm256_or_pd(_mm256_and_pd(Limited, _mm256_set1_pd(-0.0)),
                                              _mm256_set1_pd(kHalfBelowD));
            return _mm256_cvttpd_epi32(_mm256_add_pd(Limited, Half));
        }
    }

    __attribute__((target("avx2"))) __m128i operator()(const double *dpSrc, __m256d &Sum) const
    {
        __m256d Value = _mm256_loadu_pd(dpSrc);
        if constexpr (bMasked)
            Value = _mm256_and_pd(Value, _mm256_cmp_pd(Value, Value, _CMP_ORD_Q));
        if constexpr (bOffset) Value = _mm256_add_pd(Value, Offset);
        return Whole(_mm256_mul_pd(Value, Factor), Sum);
    }
};

// Eight float elements, scaled in float precision, to eight saturated samples of a range
// within +-2^24 (exact in float).
template <eRound Mode, bool bOffset, bool bMasked> struct clWholeF {
    __m256 Offset, Factor, Low, High;

    __attribute__((target("avx2"))) clWholeF(const clScale<float> &Scale, const clIntRange &Range)
        : Offset(_mm256_set1_ps(Scale.Offset)), Factor(_mm256_set1_ps(Scale.Factor)),
          Low(_mm256_set1_ps(static_cast<float>(Range.llLow))),
          High(_mm256_set1_ps(static_cast<float>(Range.llHigh)))
    {
    }

    __attribute__((target("avx2"))) __m256 Scaled(const float *fpSrc) const
    {
        __m256 Value = _mm256_loadu_ps(fpSrc);
        if constexpr (bMasked)
            Value = _mm256_and_ps(Value, _mm256_cmp_ps(Value, Value, _CMP_ORD_Q));
        if constexpr (bOffset) Value = _mm256_add_ps(Value, Offset);
        return _mm256_mul_ps(Value, Factor);
    }

    __attribute__((target("avx2"))) __m256i operator()(const float *fpSrc, __m256 &Sum) const
    {
        const __m256 Limited = _mm256_min_ps(High, _mm256_max_ps(Low, Scaled(fpSrc)));
        if constexpr (!bMasked) Sum = _mm256_add_ps(Sum, Limited);
        if constexpr (Mode == eRound::kTiesEven) {
            return _mm256_cvtps_epi32(Limited);
        } else {
            const __m256 Half = _mm256_or_ps(_mm256_and_ps(Limited, _mm256_set1_ps(-0.0f)),
                                             _mm256_set1_ps(kHalfBelowF));
            return _mm256_cvttps_epi32(_mm256_add_ps(Limited, Half));
        }
    }
};

// The byte selections of four 24-bit samples (the low three bytes of each 32-bit sample, in
// the order of the byte-order routine) into the low 12 bytes of each 128-bit lane.
__attribute__((target("avx2"))) inline __m256i Packed24Select(eStore Kind)
{
    if (Kind == eStore::kPacked24Le)
        return _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                            4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
}

// Double source: the elements from i on converted and stored in whole groups that end by
// lLimit; returns where they stop. The packed 24-bit stores write 16 bytes for 12, so they
// stop where that would pass the end of the lCount elements.
template <eRound Mode, bool bOffset, bool bMasked, bool bBottom>
__attribute__((target("avx2"))) int32_t
StoreRunAvx2(void *vpDest, const double *dpSrc, int32_t i, int32_t lLimit, int32_t lCount,
             const clScale<double> &Scale, const clIntRange &Range, const clVectorStore &Format,
             clSeen &Seen)
{
    const clWholeD<Mode, bOffset, bMasked, bBottom> Whole(Scale, Range);
    const auto Sample = [&](const double *dpAt, int k) __attribute__((target("avx2")))
    {
        return Whole(dpAt, Seen.D[k]);
    };
    switch (Format.Kind) {
    case eStore::kInt32: {
        int32_t *lpDest = static_cast<int32_t *>(vpDest);
        for (; i + 8 <= lLimit; i += 8) {
            const __m128i A = Sample(dpSrc + i, 0);
            const __m128i B = Sample(dpSrc + i + 4, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + i), A);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + i + 4), B);
        }
        break;
    }
    case eStore::kWords: {
        int32_t *lpDest = static_cast<int32_t *>(vpDest);
        const __m128i Shift = _mm_cvtsi32_si128(static_cast<int>(Format.uShift));
        for (; i + 8 <= lLimit; i += 8) {
            const __m128i A = _mm_sll_epi32(Sample(dpSrc + i, 0), Shift);
            const __m128i B = _mm_sll_epi32(Sample(dpSrc + i + 4, 1), Shift);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + i), A);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + i + 4), B);
        }
        break;
    }
    case eStore::kInt16: {
        int16_t *ipDest = static_cast<int16_t *>(vpDest);
        for (; i + 8 <= lLimit; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ipDest + i),
                             _mm_packs_epi32(Sample(dpSrc + i, 0), Sample(dpSrc + i + 4, 1)));
        break;
    }
    case eStore::kUnsigned8: {
        unsigned char *ucpDest = static_cast<unsigned char *>(vpDest);
        for (; i + 16 <= lLimit; i += 16) {
            const __m128i A = _mm_packs_epi32(Sample(dpSrc + i, 0), Sample(dpSrc + i + 4, 1));
            const __m128i B = _mm_packs_epi32(Sample(dpSrc + i + 8, 2), Sample(dpSrc + i + 12, 3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ucpDest + i), _mm_packus_epi16(A, B));
        }
        break;
    }
    case eStore::kPacked24Le:
    case eStore::kPacked24Be: {
        unsigned char *ucpDest = static_cast<unsigned char *>(vpDest);
        const __m128i Select = _mm256_castsi256_si128(Packed24Select(Format.Kind));
        for (; i + 8 <= lLimit && i + 8 + 2 <= lCount; i += 8) {
            const __m128i A = _mm_shuffle_epi8(Sample(dpSrc + i, 0), Select);
            const __m128i B = _mm_shuffle_epi8(Sample(dpSrc + i + 4, 1), Select);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ucpDest + 3 * i), A);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ucpDest + 3 * i + 12), B);
        }
        break;
    }
    }
    return i;
}

// Float source, a range within +-2^24.
template <eRound Mode, bool bOffset, bool bMasked, bool bBottom>
__attribute__((target("avx2"))) int32_t
StoreRunAvx2(void *vpDest, const float *fpSrc, int32_t i, int32_t lLimit, int32_t lCount,
             const clScale<float> &Scale, const clIntRange &Range, const clVectorStore &Format,
             clSeen &Seen)
{
    const clWholeF<Mode, bOffset, bMasked> Whole(Scale, Range);
    const auto Sample = [&](const float *fpAt, int k) __attribute__((target("avx2")))
    {
        return Whole(fpAt, Seen.F[k]);
    };
    switch (Format.Kind) {
    case eStore::kInt32: {
        int32_t *lpDest = static_cast<int32_t *>(vpDest);
        for (; i + 16 <= lLimit; i += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i), Sample(fpSrc + i, 0));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i + 8),
                                Sample(fpSrc + i + 8, 1));
        }
        for (; i + 8 <= lLimit; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i), Sample(fpSrc + i, 0));
        break;
    }
    case eStore::kWords: {
        int32_t *lpDest = static_cast<int32_t *>(vpDest);
        const __m128i Shift = _mm_cvtsi32_si128(static_cast<int>(Format.uShift));
        for (; i + 16 <= lLimit; i += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i),
                                _mm256_sll_epi32(Sample(fpSrc + i, 0), Shift));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i + 8),
                                _mm256_sll_epi32(Sample(fpSrc + i + 8, 1), Shift));
        }
        for (; i + 8 <= lLimit; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i),
                                _mm256_sll_epi32(Sample(fpSrc + i, 0), Shift));
        break;
    }
    case eStore::kInt16: {
        int16_t *ipDest = static_cast<int16_t *>(vpDest);
        for (; i + 16 <= lLimit; i += 16) {
            const __m256i Packed =
                _mm256_packs_epi32(Sample(fpSrc + i, 0), Sample(fpSrc + i + 8, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(ipDest + i),
                                _mm256_permute4x64_epi64(Packed, 0xd8));
        }
        break;
    }
    case eStore::kUnsigned8: {
        unsigned char *ucpDest = static_cast<unsigned char *>(vpDest);
        const __m256i Order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; i + 32 <= lLimit; i += 32) {
            const __m256i A = _mm256_packs_epi32(Sample(fpSrc + i, 0), Sample(fpSrc + i + 8, 1));
            const __m256i B =
                _mm256_packs_epi32(Sample(fpSrc + i + 16, 2), Sample(fpSrc + i + 24, 3));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(ucpDest + i),
                                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(A, B), Order));
        }
        break;
    }
    case eStore::kPacked24Le:
    case eStore::kPacked24Be: {
        // 24 bytes of every eight samples brought together, stored as 32.
        unsigned char *ucpDest = static_cast<unsigned char *>(vpDest);
        const __m256i Select = Packed24Select(Format.Kind);
        const __m256i Together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
        const auto Store8 = [&](int32_t j, int k) __attribute__((target("avx2")))
        {
            const __m256i Bytes = _mm256_shuffle_epi8(Sample(fpSrc + j, k), Select);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(ucpDest + 3 * j),
                                _mm256_permutevar8x32_epi32(Bytes, Together));
        };
        for (; i + 16 <= lLimit && i + 16 + 3 <= lCount; i += 16) {
            Store8(i, 0);
            Store8(i + 8, 1);
        }
        for (; i + 8 <= lLimit && i + 8 + 3 <= lCount; i += 8)
            Store8(i, 0);
        break;
    }
    }
    return i;
}

// Float source, a range beyond +-2^24 (32-bit samples, shifted left or not): scaled in
// float, limited in double.
template <eRound Mode, bool bMasked, bool bShift>
__attribute__((target("avx2"))) int32_t
StoreWideRunAvx2(int32_t *lpDest, const float *fpSrc, int32_t i, int32_t lLimit,
                 const clScale<float> &Scale, const clIntRange &Range, uint32_t uShift,
                 clSeen &Seen)
{
    const __m256 Factor = _mm256_set1_ps(Scale.Factor);
    const clWholeD<Mode, false, bMasked> Whole(clScale<double>{0.0, 1.0, false}, Range);
    const __m128i Shift = _mm_cvtsi32_si128(static_cast<int>(uShift));
    for (; i + 8 <= lLimit; i += 8) {
        __m256 Value = _mm256_loadu_ps(fpSrc + i);
        if constexpr (bMasked)
            Value = _mm256_and_ps(Value, _mm256_cmp_ps(Value, Value, _CMP_ORD_Q));
        Value = _mm256_mul_ps(Value, Factor);
        const __m128i A = Whole.Whole(_mm256_cvtps_pd(_mm256_castps256_ps128(Value)), Seen.D[0]);
        const __m128i B = Whole.Whole(_mm256_cvtps_pd(_mm256_extractf128_ps(Value, 1)), Seen.D[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + i),
                         bShift ? _mm_sll_epi32(A, Shift) : A);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + i + 4),
                         bShift ? _mm_sll_epi32(B, Shift) : B);
    }
    return i;
}

// Float source, the whole 32-bit range (32-bit samples, shifted left or not). Every float
// below 2^31 is a whole number from 2^24 on, so the conversion's own range is the format's
// but for the values of 2^31 or more, whose indefinite code (0x80000000) turns into the top
// (0x7fffffff) by an exclusive or with their mask; values at or below -2^31 give the bottom,
// 0x80000000, either way. The sums of the scaled values show NaN (two infinities of opposite
// signs also look like one, which only costs the run a second pass).
template <eRound Mode, bool bMasked, bool bShift>
__attribute__((target("avx2"))) int32_t
StoreFullRunAvx2(int32_t *lpDest, const float *fpSrc, int32_t i, int32_t lLimit,
                 const clScale<float> &Scale, uint32_t uShift, clSeen &Seen)
{
    const __m256 Factor = _mm256_set1_ps(Scale.Factor), Top = _mm256_set1_ps(0x1p31f);
    const __m128i Shift = _mm_cvtsi32_si128(static_cast<int>(uShift));
    const auto Sample = [&](const float *fpAt, __m256 &Sum) __attribute__((target("avx2")))
    {
        __m256 Value = _mm256_loadu_ps(fpAt);
        if constexpr (bMasked)
            Value = _mm256_and_ps(Value, _mm256_cmp_ps(Value, Value, _CMP_ORD_Q));
        const __m256 Scaled = _mm256_mul_ps(Value, Factor);
        if constexpr (!bMasked) Sum = _mm256_add_ps(Sum, Scaled);
        __m256i Whole;
        if constexpr (Mode == eRound::kTiesEven) {
            Whole = _mm256_cvtps_epi32(Scaled);
        } else {
            const __m256 Half = _mm256_or_ps(_mm256_and_ps(Scaled, _mm256_set1_ps(-0.0f)),
                                             _mm256_set1_ps(kHalfBelowF));
            Whole = _mm256_cvttps_epi32(_mm256_add_ps(Scaled, Half));
        }
        Whole =
            _mm256_xor_si256(Whole, _mm256_castps_si256(_mm256_cmp_ps(Scaled, Top, _CMP_GE_OQ)));
        return bShift ? _mm256_sll_epi32(Whole, Shift) : Whole;
    };
    for (; i + 16 <= lLimit; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i), Sample(fpSrc + i, Seen.F[0]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i + 8),
                            Sample(fpSrc + i + 8, Seen.F[1]));
    }
    for (; i + 8 <= lLimit; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lpDest + i), Sample(fpSrc + i, Seen.F[0]));
    return i;
}

// One run: unmasked, then again masked where it met a NaN.
template <eRound Mode, bool bOffset, typename T>
__attribute__((target("avx2"))) int32_t
StoreRunChecked(void *vpDest, const T *pSrc, int32_t i, int32_t lLimit, int32_t lCount,
                const clScale<T> &Scale, const clIntRange &Range, const clVectorStore &Format)
{
    constexpr int64_t kExact = int64_t{1} << 24;
    clSeen Seen, Unused;
    if (std::is_same_v<T, float> && (Range.llHigh > kExact || Range.llLow < -kExact)) {
        if constexpr (std::is_same_v<T, float> && !bOffset) {
            int32_t *lpDest = static_cast<int32_t *>(vpDest);
            const bool bFull = Range.llLow == kRangeI32.llLow && Range.llHigh == kRangeI32.llHigh;
            const auto Run = [&](auto Shifted) __attribute__((target("avx2")))
            {
                constexpr bool bShift = decltype(Shifted)::value;
                if (bFull) {
                    const int32_t lEnd = StoreFullRunAvx2<Mode, false, bShift>(
                        lpDest, pSrc, i, lLimit, Scale, Format.uShift, Seen);
                    if (Seen.SawNaN())
                        StoreFullRunAvx2<Mode, true, bShift>(lpDest, pSrc, i, lEnd, Scale,
                                                             Format.uShift, Unused);
                    return lEnd;
                }
                const int32_t lEnd = StoreWideRunAvx2<Mode, false, bShift>(
                    lpDest, pSrc, i, lLimit, Scale, Range, Format.uShift, Seen);
                if (Seen.SawNaN())
                    StoreWideRunAvx2<Mode, true, bShift>(lpDest, pSrc, i, lEnd, Scale, Range,
                                                         Format.uShift, Unused);
                return lEnd;
            };
            if (Format.Kind == eStore::kInt32) return Run(std::false_type{});
            if (Format.Kind == eStore::kWords) return Run(std::true_type{});
        }
        return i;
    }
    const auto Run = [&](auto Bottom) __attribute__((target("avx2")))
    {
        constexpr bool bBottom = decltype(Bottom)::value;
        const int32_t lEnd = StoreRunAvx2<Mode, bOffset, false, bBottom>(
            vpDest, pSrc, i, lLimit, lCount, Scale, Range, Format, Seen);
        if (Seen.SawNaN())
            StoreRunAvx2<Mode, bOffset, true, bBottom>(vpDest, pSrc, i, lEnd, lCount, Scale, Range,
                                                       Format, Unused);
        return lEnd;
    };
    if (Range.llLow == kRangeI32.llLow) return Run(std::true_type{});
    return Run(std::false_type{});
}

// The leading elements in runs of up to 512; returns how many were converted. Float
// sources of ranges beyond +-2^24 have only the words format.
template <eRound Mode, bool bOffset, typename T>
__attribute__((target("avx2"))) int32_t StoreAvx2(void *vpDest, const T *pSrc, int32_t lCount,
                                                  const clScale<T> &Scale, const clIntRange &Range,
                                                  const clVectorStore &Format)
{
    constexpr int32_t kRun = 512;
    int32_t i = 0;
    while (i < lCount) {
        const int32_t lLimit = std::min(lCount, i + kRun);
        const int32_t lEnd =
            StoreRunChecked<Mode, bOffset>(vpDest, pSrc, i, lLimit, lCount, Scale, Range, Format);
        if (lEnd < lLimit || lEnd == i) return lEnd;
        i = lEnd;
    }
    return i;
}

// The vector loop of the object's own Round over the leading elements; returns how many it
// converted (0 where it does not apply).
template <typename T>
int32_t StoreOwnRound(eRound Mode, void *vpDest, const T *pSrc, int32_t lCount,
                      const clScale<T> &Scale, const clIntRange &Range, const clVectorStore &Format)
{
    if (Scale.Factor == T(0) || !std::isfinite(Scale.Factor)) return 0;
    if (Mode == eRound::kTiesEven)
        return Scale.bOffset
                   ? StoreAvx2<eRound::kTiesEven, true>(vpDest, pSrc, lCount, Scale, Range, Format)
                   : StoreAvx2<eRound::kTiesEven, false>(vpDest, pSrc, lCount, Scale, Range,
                                                         Format);
    return Scale.bOffset
               ? StoreAvx2<eRound::kHalfAway, true>(vpDest, pSrc, lCount, Scale, Range, Format)
               : StoreAvx2<eRound::kHalfAway, false>(vpDest, pSrc, lCount, Scale, Range, Format);
}

// Floating to integer: dst[i] = Store(saturated Round(Scale(src[i]))), Round being the
// object's own: called once per element where a derived class may have replaced it, else
// its vector build (AVX2), with the same results, over all but the last few elements. The
// vector build runs only where the arrays do not overlap. pVector names the stored format
// for it; a null pVector (a byte-order routine of another kind) keeps the element loop.
template <typename D, typename T, typename StoreFn>
void RoundEach(clDSPOp &Op, D *pDest, const T *pSrc, int32_t lCount, const clScale<T> &Scale,
               const clIntRange &Range, StoreFn Store, const clVectorStore *pVector)
{
    const eRound Mode = RoundOf(Op);
    int32_t lDone = 0;
    if (pVector && Mode != eRound::kOther && lCount > 0 && cpu_features().bAVX2 &&
        dsp_disjoint(pDest, pSrc, lCount))
        lDone =
            StoreOwnRound(Mode, static_cast<void *>(pDest), pSrc, lCount, Scale, Range, *pVector);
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
    static_assert(std::is_same_v<I, int16_t> || std::is_same_v<I, int32_t>);
    const clVectorStore Vector{sizeof(I) == 2 ? eStore::kInt16 : eStore::kInt32, 0};
    RoundEach(
        Op, pDest, pSrc, lCount, Times(Scale), Range,
        [](int64_t llSample) { return static_cast<I>(llSample); }, &Vector);
}

// Floating to N-bit samples in the high bits of 32-bit words: Round(x * scale) within the
// range, shifted left.
template <typename T>
void ToShiftedWords(clDSPOp &Op, int32_t *lpDest, const T *pSrc, int32_t lCount, T Scale,
                    const clIntRange &Range, uint32_t uShift)
{
    const clVectorStore Vector{uShift == 0 ? eStore::kInt32 : eStore::kWords, uShift};
    RoundEach(
        Op, lpDest, pSrc, lCount, Times(Scale), Range,
        [uShift](int64_t llSample) { return ShiftedWord(llSample, uShift); }, &Vector);
}

// Floating to unsigned 8-bit: Round((x + 1) * 127.5), the sum and the product each rounded
// to the source's precision.
template <typename T>
void ToUnsigned8(clDSPOp &Op, unsigned char *ucpDest, const T *pSrc, int32_t lCount)
{
    const clVectorStore Vector{eStore::kUnsigned8, 0};
    RoundEach(
        Op, ucpDest, pSrc, lCount, clScale<T>{T(1), T(127.5), true}, kRangeU8,
        [](int64_t llSample) { return static_cast<unsigned char>(llSample); }, &Vector);
}

// Floating to packed 24-bit: Round(x * 8388607) within 24 bits, left-aligned and packed.
template <typename T>
void ToPacked24(clDSPOp &Op, clDSPPacked24 *pDest, const T *pSrc, int32_t lCount)
{
    WithPack24([&](auto Pack) {
        using Packer = decltype(Pack);
        const clVectorStore Le{eStore::kPacked24Le, 0}, Be{eStore::kPacked24Be, 0};
        const clVectorStore *pVector = std::is_same_v<Packer, clPack24Le>   ? &Le
                                       : std::is_same_v<Packer, clPack24Be> ? &Be
                                                                            : nullptr;
        RoundEach(
            Op, pDest, pSrc, lCount, Times(T(8388607)), kRangeI24,
            [Pack](int64_t llSample) { return Pack(ShiftedWord(llSample, 8)); }, pVector);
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
