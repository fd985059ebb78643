// clDither: the noise of each type, the shapers' recurrences and the ten output forms.
#include "dsp/modulation/dither.h"

#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"
#include "foundation/exception.h"

#include <immintrin.h>

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace {

// The sixth-order Butterworth high-pass of type 6 (-3 dB at 0.36281179 of the rate): b0-b6
// then a0-a6, for y = a0 * (sum b_k x[n-k] - sum a_k y[n-k]).
const double kShapedHighPass[14] = {
    0.0016681683413070879, -0.010009010047842527, 0.025022525119606318,  -0.03336336682614176,
    0.025022525119606318,  -0.010009010047842527, 0.0016681683413070879, 1.0,
    2.6863369274708733,    3.502210408461253,     2.6178638043550397,    1.1676663366598323,
    0.2900643727181562,    0.031151133266637432};

// The work is done in 64 bits so that a rounded value beyond the 32-bit range is still compared
// correctly before a form narrows it. It needs lo <= hi.
int64_t Clip(int64_t y, int64_t lo, int64_t hi)
{
    return y < lo ? lo : (y > hi ? hi : y);
}

// Triangular values 0.5 * (a + b) of consecutive pairs of generator outputs, each on
// [-1, +1] (ToDouble) or, with bHalf, on [-0.5, +0.5] (ToHalf).
constexpr int32_t kPairs = 1024;

// The target attribute lets this body use AVX2 whatever the build flags are, so the caller must
// have checked cpu_features().bAVX2. It reads 2 * lPairs words and writes lPairs doubles, with no
// alignment needed on either side.
__attribute__((target("avx2"))) void PairsAvx2(double *dpDest, const uint32_t *upRaw,
                                               int32_t lPairs, bool bHalf)
{
    // u as a double: (u - 2^31) as a signed word, converted, plus 2^31 (exact).
    const __m128i Flip = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m256d Bias = _mm256_set1_pd(2147483648.0);
    // The factors are 1 / (2^32 - 1) and 2 / (2^32 - 1), so both ends of the range are reached:
    // without bHalf, u = 0 gives -1 and u = 4294967295 gives 2 - 1 = +1.
    const __m256d Scale = _mm256_set1_pd(bHalf ? 2.3283064370807974e-10 : 4.656612874161595e-10);
    const __m256d Offset = _mm256_set1_pd(bHalf ? 0.5 : 1.0);
    const __m256d Half = _mm256_set1_pd(0.5);
    int32_t l = 0;
    for (; l + 4 <= lPairs; l += 4) {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upRaw + 2 * l));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upRaw + 2 * l + 4));
        const __m256d Va = _mm256_sub_pd(
            _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(A, Flip)), Bias), Scale),
            Offset);
        const __m256d Vb = _mm256_sub_pd(
            _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(B, Flip)), Bias), Scale),
            Offset);
        // hadd gives the pairs 0, 2, 1, 3: put back in order.
        const __m256d Sums = _mm256_permute4x64_pd(_mm256_hadd_pd(Va, Vb), 0xD8);
        _mm256_storeu_pd(dpDest + l, _mm256_mul_pd(Half, Sums));
    }
    // The last lPairs % 4 pairs take the scalar conversions, which lets a short final chunk have
    // any length without reading past upRaw.
    for (; l < lPairs; l++) {
        const uint32_t a = upRaw[2 * l], b = upRaw[2 * l + 1];
        dpDest[l] = bHalf ? 0.5 * (clFastPRNG::ToHalf(a) + clFastPRNG::ToHalf(b))
                          : 0.5 * (clFastPRNG::ToDouble(a) + clFastPRNG::ToDouble(b));
    }
}

// Plain dither (I + d rounded) of the leading samples into 32-bit words shifted left by
// uShift; returns how many it did (a multiple of four). The same operations as the loop of
// ConvertShaped: the clamp as maxpd/minpd (which agree with its selects for every number;
// NaN samples are made I = 0 and code 0 as there), the code range applied before the
// rounding, which gives Clip (Round (t)) since both are monotonic and the range's ends are
// integers, and cvtpd2dq rounding in the thread's mode as cvtsd2si does.
template <typename Src>
__attribute__((target("avx2"))) int32_t
PlainWordsAvx2(int32_t *lpDest, const Src *pSrc, const double *dpNoise, int32_t lCount,
               double dScale, double dLow, double dHigh, uint32_t uShift)
{
    const __m256d MinusOne = _mm256_set1_pd(-1.0);
    const __m256d One = _mm256_set1_pd(1.0);
    const __m256d Scale = _mm256_set1_pd(dScale);
    const __m256d Low = _mm256_set1_pd(dLow);
    const __m256d High = _mm256_set1_pd(dHigh);
    const __m128i Shift = _mm_cvtsi32_si128(static_cast<int32_t>(uShift));
    int32_t l = 0;
    for (; l + 4 <= lCount; l += 4) {
        __m256d X;
        if constexpr (std::is_same_v<Src, float>)
            X = _mm256_cvtps_pd(_mm_loadu_ps(pSrc + l));
        else
            X = _mm256_loadu_pd(pSrc + l);
        // The mask has to be taken from X itself: maxpd returns its second operand for a NaN, so
        // after the clamp the sample would look like an ordinary -1.
        const __m256d NaN = _mm256_cmp_pd(X, X, _CMP_UNORD_Q);
        const __m256d V = _mm256_min_pd(_mm256_max_pd(X, MinusOne), One);
        const __m256d I = _mm256_andnot_pd(NaN, _mm256_mul_pd(V, Scale));
        const __m256d T = _mm256_add_pd(I, _mm256_loadu_pd(dpNoise + l));
        // Limiting first also protects the conversion, since cvtpd2dq turns a value above
        // 2147483647 into 0x80000000, the negative end. The mask is applied again because a NaN
        // sample has T equal to the bare noise, which could round to a code other than 0.
        const __m256d Limited = _mm256_andnot_pd(NaN, _mm256_min_pd(_mm256_max_pd(T, Low), High));
        const __m128i Y = _mm_sll_epi32(_mm256_cvtpd_epi32(Limited), Shift);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lpDest + l), Y);
    }
    // Up to three samples are left over; the caller's scalar loop goes on from this index in both
    // the source and the noise.
    return l;
}

// lCount triangular values from the generator, as lCount pairs of Fill (or FillHalf)
// values taken in order.
void FillTriangular(clFastPRNG &Generator, double *dpDest, int32_t lCount, bool bHalf)
{
    // Two words go into one value, so the buffer holds 2048 words on the stack and longer blocks
    // are done in chunks: 2500 values are made as 1024, 1024 and 452.
    uint32_t uRaw[2 * kPairs];
    const bool bWide = cpu_features().bAVX2;
    for (int32_t l = 0; l < lCount; l += kPairs) {
        const int32_t lPairs = lCount - l < kPairs ? lCount - l : kPairs;
        Generator.Fill(uRaw, 2 * lPairs);
        if (bWide) {
            PairsAvx2(dpDest + l, uRaw, lPairs, bHalf);
            continue;
        }
        for (int32_t k = 0; k < lPairs; k++) {
            const uint32_t a = uRaw[2 * k], b = uRaw[2 * k + 1];
            dpDest[l + k] = bHalf ? 0.5 * (clFastPRNG::ToHalf(a) + clFastPRNG::ToHalf(b))
                                  : 0.5 * (clFastPRNG::ToDouble(a) + clFastPRNG::ToDouble(b));
        }
    }
}

} // namespace

// Output forms: how a code y (already within the code range) is stored at index l.
struct clDither::clFormInt32 {
    using Dest = int32_t;
    // The code is stored right-aligned and sign-extended, so the depth does not matter here: -5 is
    // 0xFFFFFFFB at 16 bits as well as at 24.
    static void Store(Dest *p, int32_t l, int64_t y, int32_t)
    {
        p[l] = static_cast<int32_t>(static_cast<uint32_t>(y));
    }
};

// Right-aligned like the 32-bit form. Cutting to 16 bits loses nothing because Convert refuses
// depths above 16 for this form.
struct clDither::clFormInt16 {
    using Dest = int16_t;
    static void Store(Dest *p, int32_t l, int64_t y, int32_t)
    {
        p[l] = static_cast<int16_t>(static_cast<uint16_t>(y));
    }
};

// Left-aligned: the code's sign bit lands in bit 31 and the low 32 - lBits bits are 0. At 24 bits
// the code 1 is stored as 256.
struct clDither::clFormMsb32 {
    using Dest = int32_t;
    static void Store(Dest *p, int32_t l, int64_t y, int32_t lBits)
    {
        // The shift is made on an unsigned word so that negative codes shift cleanly. The mask
        // keeps the count below 32 even while bits is still 0 from the constructor.
        p[l] = static_cast<int32_t>(static_cast<uint32_t>(y) << ((32 - lBits) & 31));
    }
};

// Left-aligned in 16 bits, for depths up to 16. At 12 bits the code -1 becomes 0xFFFF << 4 =
// 0xFFFF0, cut to 0xFFF0, which is -16.
struct clDither::clFormMsb16 {
    using Dest = int16_t;
    static void Store(Dest *p, int32_t l, int64_t y, int32_t lBits)
    {
        const uint32_t u = static_cast<uint16_t>(y);
        p[l] = static_cast<int16_t>(static_cast<uint16_t>(u << (16 - lBits)));
    }
};

// Three bytes a sample: the code is left-aligned in a 32-bit word first, as in clFormMsb32, and
// then packed.
struct clDither::clFormPacked {
    using Dest = unsigned char;
    static void Store(Dest *p, int32_t l, int64_t y, int32_t lBits)
    {
        const int32_t lWord = static_cast<int32_t>(static_cast<uint32_t>(y) << ((32 - lBits) & 31));
        // The index is widened before the multiplication, because 3 * l would overflow 32 bits
        // beyond sample 715,827,882.
        dsp_pack24_le(p + 3 * static_cast<ptrdiff_t>(l), &lWord);
    }
};

// Shapers: Target (I, d) advances the accumulators and gives the value to round; Feed (e)
// takes the error of the stored code. Each works on a copy of the object's state.
struct clDither::clShapePlain {
    // Plain dither carries nothing from one sample to the next, so there is no state to load or
    // save and the error is dropped.
    explicit clShapePlain(clDither &) {}
    double Target(double I, double d) { return I + d; }
    void Feed(double) {}
    void Save(clDither &) {}
};

struct clDither::clShapeNS1 {
    double e;
    explicit clShapeNS1(clDither &D) : e(D.error) {}
    double Target(double I, double d) { return (0.9 * e + I) + d; }
    void Feed(double dError) { e = dError; }
    void Save(clDither &D) { D.error = e; }
};

// The feedback F is a weighted sum of the last five errors, with h[9] the newest. A single error
// of 1 adds 1, 0.5, 0.25, 0.125 and 0.0625 to the next five targets and then nothing.
struct clDither::clShapeNS4 {
    double F;
    double h[10];
    explicit clShapeNS4(clDither &D) : F(D.error)
    {
        for (int k = 0; k < 10; k++)
            h[k] = D.historyA[k];
    }
    double Target(double I, double d) { return (F + I) + d; }
    void Feed(double dError)
    {
        // The history moves down before the new error goes into h[9], so the weights below always
        // meet errors of the same age.
        for (int k = 0; k < 9; k++)
            h[k] = h[k + 1];
        h[9] = dError;
        F = 0.5 * h[8] + 0.25 * h[7] + 0.125 * h[6] + 0.0625 * h[5] + h[9];
    }
    void Save(clDither &D)
    {
        // The error member holds the finished sum F here, not the last error as for clShapeNS1.
        // Without it the first sample of the next block would miss its feedback.
        D.error = F;
        for (int k = 0; k < 10; k++)
            D.historyA[k] = h[k];
    }
};

// A chain of nine accumulators fed by the last error, with the sum of them all added to the
// sample. Two negative feedbacks, from s[3] into s[2] and from s[5] into s[4], act one sample
// later. Element 0 of s and c is a placeholder so that the indices match the stage numbers.
struct clDither::clShapeNS9 {
    double e;
    double s[10]; // s[1] .. s[9]
    double f2;
    double f4;
    double c[10]; // c[1] .. c[9]
    explicit clShapeNS9(clDither &D) : e(D.historyB[0]), f2(D.historyA[1]), f4(D.historyA[2])
    {
        for (int k = 1; k < 10; k++) {
            s[k] = D.historyB[k];
            c[k] = D.coeffs[k - 1];
        }
        s[0] = 0.0;
        c[0] = 0.0;
    }
    double Target(double I, double d)
    {
        // The new values are built aside because each stage must see its predecessor as it was
        // after the last sample. From rest, e = 1 gives s[1] = 1 and nothing else; with e = 0 on
        // the next sample s[1] stays 1 and s[2] becomes 0.5 * 1 = 0.5. Updating in place would
        // send the error through the whole chain at once.
        double n[10];
        n[1] = s[1] + c[1] * e;
        n[2] = s[2] + c[2] * s[1] + f2;
        n[3] = s[3] + c[3] * s[2];
        n[4] = s[4] + c[4] * s[3] + f4;
        for (int k = 5; k < 10; k++)
            n[k] = s[k] + c[k] * s[k - 1];
        double t = I + d;
        for (int k = 1; k < 10; k++) {
            s[k] = n[k];
            t += s[k];
        }
        return t;
    }
    void Feed(double dError)
    {
        e = dError;
        // These use the accumulators that Target has just advanced, so Feed must come after Target
        // for the same sample; the results enter the next Target.
        f2 = -0.5 * s[3];
        f4 = -0.0625 * s[5];
    }
    void Save(clDither &D)
    {
        D.historyB[0] = e;
        for (int k = 1; k < 10; k++)
            D.historyB[k] = s[k];
        // The feedbacks are stored along with the accumulators so that a stream cut into blocks
        // goes on as if it were one.
        D.historyA[1] = f2;
        D.historyA[2] = f4;
    }
};

// The same scheme as clShapeNS9 with five stages and fixed weights that halve from 1 to 0.0625.
// The second feedback enters stage 3 here, so historyA[2] has a different meaning for the two
// shapers.
struct clDither::clShapeNS5 {
    double e;
    double s[6]; // s[1] .. s[5]
    double f2;
    double f3;
    explicit clShapeNS5(clDither &D) : e(D.historyB[0]), f2(D.historyA[1]), f3(D.historyA[2])
    {
        for (int k = 1; k < 6; k++)
            s[k] = D.historyB[k];
        s[0] = 0.0;
    }
    double Target(double I, double d)
    {
        // All five sums are taken from the old accumulators before the first is overwritten; the
        // order of these two groups must be kept.
        const double n1 = s[1] + e;
        const double n2 = s[2] + 0.5 * s[1] + f2;
        const double n3 = s[3] + 0.25 * s[2] + f3;
        const double n4 = s[4] + 0.125 * s[3];
        const double n5 = s[5] + 0.0625 * s[4];
        s[1] = n1;
        s[2] = n2;
        s[3] = n3;
        s[4] = n4;
        s[5] = n5;
        return I + d + n1 + n2 + n3 + n4 + n5;
    }
    void Feed(double dError)
    {
        e = dError;
        f2 = -0.0625 * s[3];
        f3 = -0.125 * s[4];
    }
    void Save(clDither &D)
    {
        D.historyB[0] = e;
        for (int k = 1; k < 6; k++)
            D.historyB[k] = s[k];
        D.historyA[1] = f2;
        D.historyA[2] = f3;
    }
};

// With scale and both code limits at 0, ConvertNone would store code 0 for every input, so the
// members are defined before Initialize sets a depth.
clDither::clDither()
    : bits(0), type(kDitherNone), clipMax(0), clipMin(0), scale(0.0), error(0.0), noise(nullptr),
      pDSP(dspop_new()), pDSPHigh(dspop_new())
{
    pDSP->Zero(historyA, 10);
    pDSP->Zero(historyB, 10);
    pDSP->Zero(coeffs, 9);
}

clDither::~clDither() = default;

// Sets depth, type and scale and clears the shaper state. A depth outside 2 to 32 throws before
// anything is changed.
void clDither::Initialize(int32_t lType, int32_t lBits, uint32_t uSeed)
{
    if (lBits < 2 || lBits > 32)
        throw std::range_error("clDither::Initialize(): bits out of range");
    // As an unsigned number a negative type becomes a large one, so a single range test sends it
    // to the undithered path along with the types above 8.
    const uint32_t uType = static_cast<uint32_t>(lType);
    const bool bDithered = uType >= 1 && uType <= 8;
    // Type 6 installs its filter first: a failure there leaves the object as it was.
    if (uType == kDitherShaped) pDSPHigh->IIRInitialize(kShapedHighPass, 6);
    bits = lBits;
    type = uType;
    // The code range of the depth, computed in 64 bits, cut to 32 and sign-extended.
    const int64_t M = int64_t(1) << (lBits - 1);
    clipMax = static_cast<int32_t>(static_cast<uint32_t>(M - 1));
    clipMin = static_cast<int32_t>(static_cast<uint32_t>(-M));
    if (!bDithered) {
        // Without dither full scale is M itself: at 16 bits -1.0 gives exactly -32768, while +1.0
        // gives 32768 and is saturated to 32767.
        scale = static_cast<double>(M);
    } else {
        const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(M) - 1u);
        const bool bShaper = uType == kDitherNS1 || uType == kDitherNS4 || uType == kDitherNS9 ||
                             uType == kDitherNS5;
        // Dithered types scale a little lower to leave room for the added noise. At 16 bits m is
        // 32767, so the plain types use 32766, where a dither of +1 still reaches just 32767, and
        // the error-feedback types use 32765.
        scale = static_cast<double>(bShaper ? int64_t(m) - 2 : int64_t(m) - 1);
        if (uType == kDitherNS9) {
            double dFactorial = 1.0;
            for (int k = 1; k <= 9; k++) {
                dFactorial *= k;
                // The stage weights are 1 / k!: 1, 0.5, 0.1667 and so on down to 1 / 362880.
                coeffs[k - 1] = 1.0 / dFactorial;
            }
        }
    }
    // A seed of 0 leaves the generator where it is, so a new set-up goes on with the running noise
    // sequence.
    if (uSeed != 0) Generator.Seed(uSeed);
    // The shapers share these members with different meanings, so values left by one type must not
    // be picked up by another.
    error = 0.0;
    pDSP->Zero(historyA, 10);
    pDSP->Zero(historyB, 10);
}

// Fills NoiseBuf with one value a sample, in units of one output code. Convert calls it before the
// samples are touched, so the shapers can read the noise by sample index.
void clDither::GenNoise(int32_t lCount)
{
    if (type < 1 || type > 8) throw clXDither("clDither::GenNoise(): BUG!");
    if (lCount < 0) lCount = 0;
    // The storage is reallocated only when the block length changes.
    const size_t uBytes = static_cast<size_t>(lCount) * sizeof(double);
    if (static_cast<size_t>(NoiseBuf.GetSize()) != uBytes) NoiseBuf.SetSize(uBytes, 64);
    // The pointer is fetched again after the size check, since a resize may have moved the
    // storage.
    noise = static_cast<double *>(NoiseBuf.GetPtr());
    switch (type) {
    case kDitherNS1:
        // Half the width of the other triangular types: these values stay within +-0.5 of a code.
        FillTriangular(Generator, noise, lCount, true);
        break;
    case kDitherNS4:
    case kDitherNS9:
    case kDitherTPDF:
    case kDitherNS5:
        FillTriangular(Generator, noise, lCount, false);
        break;
    case kDitherRPDF:
        Generator.Fill(noise, lCount);
        break;
    case kDitherShaped:
        FillTriangular(Generator, noise, lCount, false);
        // The filter works in place on the triangular values, so the result is no longer bound to
        // +-1.
        pDSPHigh->IIRFilter(noise, lCount);
        break;
    case kDitherGauss1:
        // Marsaglia's polar method, one value of each accepted pair.
        for (int32_t l = 0; l < lCount; l++) {
            for (;;) {
                double u[2];
                Generator.Fill(u, 2);
                const double s = u[0] * u[0] + u[1] * u[1];
                // A point outside the unit circle would spoil the distribution, and s = 0 would
                // divide by zero in log(s) / s.
                if (s >= 1.0 || s == 0.0) continue;
                // The factor 1/3 makes the standard deviation a third of a code. For u = 0.6 and
                // 0, s is 0.36, the root about 2.382 and d about 0.476.
                const double d = u[0] * (1.0 / 3.0) * std::sqrt(-2.0 * std::log(s) / s);
                // Values beyond three standard deviations are drawn again rather than clipped,
                // which would pile them up at +-1. The number of generator values a sample uses
                // therefore varies.
                if (std::fabs(d) > 1.0) continue;
                noise[l] = d;
                break;
            }
        }
        break;
    default:
        throw clXDither("clDither::GenNoise(): BUG!");
    }
}

// Gives the largest absolute value among the saved errors, feedbacks and accumulators: 0 after
// Initialize, and a growing figure when a shaper's loop runs away. The shapers work on copies, so
// it shows the state at the end of the last block.
double clDither::GetStateMagnitude() const
{
    double dLargest = std::fabs(error);
    for (int k = 0; k < 10; k++)
        dLargest = std::fmax(dLargest, std::fmax(std::fabs(historyA[k]), std::fabs(historyB[k])));
    return dLargest;
}

template <typename Form, typename Src>
void clDither::ConvertNone(typename Form::Dest *pDest, const Src *pSrc, int32_t lCount)
{
    const double dMax = static_cast<double>(clipMax);
    const double dMin = static_cast<double>(clipMin);
    for (int32_t l = 0; l < lCount; l++) {
        // The sample is not clamped to +-1 first; the comparisons below deal with anything too
        // large. At 16 bits 0.5 gives 16384.
        const double v = static_cast<double>(pSrc[l]) * scale;
        int64_t y;
        // Saturate before rounding: beyond the range (or infinite) is the end code, NaN 0.
        if (v >= dMax)
            y = clipMax;
        else if (v <= dMin)
            y = clipMin;
        else if (v == v)
            y = Clip(pDSP->Round(v), clipMin, clipMax);
        else
            y = 0;
        Form::Store(pDest, l, y, bits);
    }
}

// Runs one block through a shaper on the stack, which the compiler can keep in registers, and
// stores its state back at the end. GenNoise must have filled at least lCount values beforehand.
template <typename Shape, typename Form, typename Src>
void clDither::ConvertShaped(typename Form::Dest *pDest, const Src *pSrc, int32_t lCount)
{
    Shape S(*this);
    const double *dpNoise = noise;
    int32_t l = 0;
    // Plain dither into 32-bit words with the library's own Round: four samples a step.
    if constexpr (std::is_same_v<Shape, clShapePlain> &&
                  (std::is_same_v<Form, clFormInt32> || std::is_same_v<Form, clFormMsb32>)) {
        const clDSPOp &DSP = *pDSP;
        // The exact class is compared, not just the base, because another implementation may round
        // differently; the scalar loop then calls its Round for the whole block.
        if (cpu_features().bAVX2 && typeid(DSP) == typeid(clDSPOp_SSE)) {
            const uint32_t uShift =
                std::is_same_v<Form, clFormMsb32> ? static_cast<uint32_t>(32 - bits) & 31u : 0u;
            l = PlainWordsAvx2(pDest, pSrc, dpNoise, lCount, scale, static_cast<double>(clipMin),
                               static_cast<double>(clipMax), uShift);
        }
    }
    for (; l < lCount; l++) {
        const double x = static_cast<double>(pSrc[l]);
        const bool bNaN = x != x;
        double v = (-1.0 > x) ? -1.0 : x;
        v = (v < 1.0) ? v : 1.0;
        const double I = bNaN ? 0.0 : v * scale;
        // Noise is indexed by sample and used up even for a NaN, so later samples get the same
        // dither either way.
        int64_t y = Clip(pDSP->Round(S.Target(I, dpNoise[l])), clipMin, clipMax);
        if (bNaN) y = 0;
        // The error is input minus stored code, measured after clipping, so it holds the dither,
        // the rounding and any overload. A NaN feeds 0, which keeps it out of the state that later
        // samples depend on.
        S.Feed(bNaN ? 0.0 : I - static_cast<double>(y));
        Form::Store(pDest, l, y, bits);
    }
    S.Save(*this);
}

// The common path of the public methods: checks, noise for the whole block, then the loop for the
// type. The form fixes the storage and cpWhere is given just for 16-bit destinations.
template <typename Form, typename Src>
void clDither::Convert(typename Form::Dest *pDest, const Src *pSrc, int32_t lCount,
                       const char *cpWhere)
{
    // Tested before the length, so a depth that does not fit is reported even for an empty block.
    if (cpWhere != nullptr && bits > 16) throw clXDither(cpWhere);
    // An empty block draws no noise and leaves the shaper state alone.
    if (lCount <= 0) return;
    if (type < 1 || type > 8) {
        // The undithered path makes no noise, so the pointer is cleared rather than left on an
        // earlier block's values.
        noise = nullptr;
        ConvertNone<Form>(pDest, pSrc, lCount);
        return;
    }
    GenNoise(lCount);
    switch (type) {
    case kDitherNS1:
        ConvertShaped<clShapeNS1, Form>(pDest, pSrc, lCount);
        break;
    case kDitherNS4:
        ConvertShaped<clShapeNS4, Form>(pDest, pSrc, lCount);
        break;
    case kDitherNS9:
        ConvertShaped<clShapeNS9, Form>(pDest, pSrc, lCount);
        break;
    case kDitherNS5:
        ConvertShaped<clShapeNS5, Form>(pDest, pSrc, lCount);
        break;
    default:
        // The remaining types differ just in the noise GenNoise made for them; none feeds its
        // error back.
        ConvertShaped<clShapePlain, Form>(pDest, pSrc, lCount);
        break;
    }
}

// Codes are right-aligned, one 32-bit word a sample, at any depth Initialize accepts.
void clDither::Process(int32_t *lpDest, const double *dpSrc, int32_t lCount)
{
    Convert<clFormInt32>(lpDest, dpSrc, lCount, nullptr);
}

// Float samples are widened to double, which is exact, so they give the same codes as equal double
// samples from the same state.
void clDither::Process(int32_t *lpDest, const float *fpSrc, int32_t lCount)
{
    Convert<clFormInt32>(lpDest, fpSrc, lCount, nullptr);
}

// A depth above 16 throws clXDither with this text and nothing is written.
void clDither::Process(int16_t *ipDest, const double *dpSrc, int32_t lCount)
{
    Convert<clFormInt16>(ipDest, dpSrc, lCount, "clDither::Process(): bits > 16");
}

void clDither::Process(int16_t *ipDest, const float *fpSrc, int32_t lCount)
{
    Convert<clFormInt16>(ipDest, fpSrc, lCount, "clDither::Process(): bits > 16");
}

// Codes are left-aligned: at 20 bits the code 1 is stored as 4096.
void clDither::ProcessMsb(int32_t *lpDest, const double *dpSrc, int32_t lCount)
{
    Convert<clFormMsb32>(lpDest, dpSrc, lCount, nullptr);
}

void clDither::ProcessMsb(int32_t *lpDest, const float *fpSrc, int32_t lCount)
{
    Convert<clFormMsb32>(lpDest, fpSrc, lCount, nullptr);
}

// At 16 bits the shift is 0 and the result equals that of Process; lower depths leave zero bits at
// the bottom.
void clDither::ProcessMsb(int16_t *ipDest, const double *dpSrc, int32_t lCount)
{
    Convert<clFormMsb16>(ipDest, dpSrc, lCount, "clDither::ProcessMsb(): bits > 16");
}

void clDither::ProcessMsb(int16_t *ipDest, const float *fpSrc, int32_t lCount)
{
    Convert<clFormMsb16>(ipDest, fpSrc, lCount, "clDither::ProcessMsb(): bits > 16");
}

// The destination needs 3 * lCount bytes, whatever the depth.
void clDither::ProcessPacked(unsigned char *ucpDest, const double *dpSrc, int32_t lCount)
{
    Convert<clFormPacked>(ucpDest, dpSrc, lCount, nullptr);
}

void clDither::ProcessPacked(unsigned char *ucpDest, const float *fpSrc, int32_t lCount)
{
    Convert<clFormPacked>(ucpDest, fpSrc, lCount, nullptr);
}
