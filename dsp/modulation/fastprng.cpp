// The fast pseudo-random generators: seeding of KISS, the fills, and the RC4 keying of
// xorshift128+.
#include "dsp/modulation/fastprng.h"

#include "foundation/cpu.h"

#include <immintrin.h>

#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

// The multiply-with-carry pair as one number S = c * 2^32 + z. A step takes S to
// kMwcMul * (S mod 2^32) + (S >> 32), which is kMwcMul * S modulo kMwcModulus
// (= kMwcMul * 2^32 - 1) for 0 < S < kMwcModulus and keeps 0 and kMwcModulus: n steps are
// one multiplication by kMwcMul^n modulo kMwcModulus.
constexpr uint64_t kMwcMul = 698769069ull;
constexpr uint64_t kMwcModulus = (kMwcMul << 32) - 1;

uint64_t MulMod(uint64_t a, uint64_t b)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % kMwcModulus);
}

uint32_t XorShiftStep(uint32_t y)
{
    y ^= y << 13;
    y ^= y >> 17;
    y ^= y << 5;
    return y;
}

// The jump of each of eight lanes to its place in a run of 8 x lSteps outputs: lane j
// starts j x lSteps steps after the generator's state. The congruential word jumps as
// x * xMul + xAdd, the xorshift word as the linear map whose column b is yColumn[b]
// (lanes side by side), the multiply-with-carry pair as S * sMul modulo kMwcModulus.
struct clKissLanes {
    int32_t lSteps;
    alignas(32) uint32_t xMul[8];
    alignas(32) uint32_t xAdd[8];
    alignas(32) uint32_t yColumn[32][8];
    uint64_t sMul[8];
};

clKissLanes MakeLanes(int32_t lSteps)
{
    clKissLanes L{};
    L.lSteps = lSteps;
    uint32_t m = 1, a = 0;
    uint32_t uColumn[32];
    for (int b = 0; b < 32; b++)
        uColumn[b] = 1u << b;
    uint64_t s = 1;
    for (int j = 0; j < 8; j++) {
        L.xMul[j] = m;
        L.xAdd[j] = a;
        for (int b = 0; b < 32; b++)
            L.yColumn[b][j] = uColumn[b];
        L.sMul[j] = s;
        for (int32_t k = 0; k < lSteps; k++) {
            m *= 69069u;
            a = 69069u * a + 12345u;
            for (int b = 0; b < 32; b++)
                uColumn[b] = XorShiftStep(uColumn[b]);
            s = MulMod(s, kMwcMul);
        }
    }
    return L;
}

// Runs of 8 x 256 outputs, then of 8 x 16; the rest one by one.
const clKissLanes &LongLanes()
{
    static const clKissLanes L = MakeLanes(256);
    return L;
}

const clKissLanes &ShortLanes()
{
    static const clKissLanes L = MakeLanes(16);
    return L;
}

// Eight vectors of eight words to their transpose: row j holds word j of every input.
__attribute__((target("avx2"))) inline void Transpose8(__m256i *R)
{
    const __m256i t0 = _mm256_unpacklo_epi32(R[0], R[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(R[0], R[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(R[2], R[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(R[2], R[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(R[4], R[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(R[4], R[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(R[6], R[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(R[6], R[7]);
    const __m256i s0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i s1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i s2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i s3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i s4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i s5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i s6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i s7 = _mm256_unpackhi_epi64(t5, t7);
    R[0] = _mm256_permute2x128_si256(s0, s4, 0x20);
    R[1] = _mm256_permute2x128_si256(s1, s5, 0x20);
    R[2] = _mm256_permute2x128_si256(s2, s6, 0x20);
    R[3] = _mm256_permute2x128_si256(s3, s7, 0x20);
    R[4] = _mm256_permute2x128_si256(s0, s4, 0x31);
    R[5] = _mm256_permute2x128_si256(s1, s5, 0x31);
    R[6] = _mm256_permute2x128_si256(s2, s6, 0x31);
    R[7] = _mm256_permute2x128_si256(s3, s7, 0x31);
}

// 8 x L.lSteps outputs from the state (x, y, z, c), which moves past them. Lane j makes the
// outputs j x lSteps .. (j + 1) x lSteps - 1; every eight steps the lanes' words are
// transposed into eight runs of eight. The words of lanes 0, 2, 4, 6 and of lanes 1, 3, 5, 7
// are kept as 64-bit pairs S, whose low half is z.
__attribute__((target("avx2"))) void KissLanesAvx2(uint32_t *upDest, uint32_t &x, uint32_t &y,
                                                   uint32_t &z, uint32_t &c, const clKissLanes &L)
{
    const int32_t lSteps = L.lSteps;
    __m256i Y = _mm256_setzero_si256();
    for (int b = 0; b < 32; b++) {
        const __m256i Bit = _mm256_set1_epi32(-static_cast<int32_t>((y >> b) & 1u));
        Y = _mm256_xor_si256(
            Y, _mm256_and_si256(
                   Bit, _mm256_load_si256(reinterpret_cast<const __m256i *>(L.yColumn[b]))));
    }
    __m256i X = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(x)),
                           _mm256_load_si256(reinterpret_cast<const __m256i *>(L.xMul))),
        _mm256_load_si256(reinterpret_cast<const __m256i *>(L.xAdd)));
    const uint64_t uS = (static_cast<uint64_t>(c) << 32) | z;
    long long llS[8];
    for (int j = 0; j < 8; j++)
        llS[j] = static_cast<long long>(uS == kMwcModulus ? uS : MulMod(uS, L.sMul[j]));
    __m256i SA = _mm256_set_epi64x(llS[6], llS[4], llS[2], llS[0]);
    __m256i SB = _mm256_set_epi64x(llS[7], llS[5], llS[3], llS[1]);
    const __m256i LcgMul = _mm256_set1_epi32(69069);
    const __m256i LcgAdd = _mm256_set1_epi32(12345);
    const __m256i MwcMul = _mm256_set1_epi64x(static_cast<long long>(kMwcMul));
    for (int32_t t = 0; t < lSteps; t += 8) {
        __m256i U[8];
        for (int k = 0; k < 8; k++) {
            X = _mm256_add_epi32(_mm256_mullo_epi32(X, LcgMul), LcgAdd);
            Y = _mm256_xor_si256(Y, _mm256_slli_epi32(Y, 13));
            Y = _mm256_xor_si256(Y, _mm256_srli_epi32(Y, 17));
            Y = _mm256_xor_si256(Y, _mm256_slli_epi32(Y, 5));
            SA = _mm256_add_epi64(_mm256_mul_epu32(SA, MwcMul), _mm256_srli_epi64(SA, 32));
            SB = _mm256_add_epi64(_mm256_mul_epu32(SB, MwcMul), _mm256_srli_epi64(SB, 32));
            const __m256i Z = _mm256_blend_epi32(SA, _mm256_slli_epi64(SB, 32), 0xAA);
            U[k] = _mm256_add_epi32(_mm256_add_epi32(X, Y), Z);
        }
        Transpose8(U);
        for (int j = 0; j < 8; j++)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(upDest + j * lSteps + t), U[j]);
    }
    x = static_cast<uint32_t>(_mm256_extract_epi32(X, 7));
    y = static_cast<uint32_t>(_mm256_extract_epi32(Y, 7));
    const uint64_t uLast = static_cast<uint64_t>(_mm256_extract_epi64(SB, 3));
    z = static_cast<uint32_t>(uLast);
    c = static_cast<uint32_t>(uLast >> 32);
}

// The raw outputs of a fill are made in pieces of this many words.
constexpr int32_t kPiece = 2048;

} // namespace

clFastPRNG::clFastPRNG()
{
    const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    x = kClockX ^ t;
    y = kClockY ^ t;
    z = kClockZ ^ t;
    c = (kClockC ^ t) % kCarryModulus;
}

clFastPRNG::~clFastPRNG() = default;

void clFastPRNG::Seed(uint32_t uSeed)
{
    x = kSeedX ^ uSeed;
    y = kSeedY ^ uSeed;
    z = kSeedZ ^ uSeed;
    c = (kSeedC ^ uSeed) % kCarryModulus;
}

void clFastPRNG::Fill(uint32_t *upDest, int32_t lCount)
{
    int32_t l = 0;
    if (lCount >= 8 * 16 && cpu_features().bAVX2) {
        for (const clKissLanes *pLanes : {&LongLanes(), &ShortLanes()}) {
            const int32_t lRun = 8 * pLanes->lSteps;
            for (; lCount - l >= lRun; l += lRun)
                KissLanesAvx2(upDest + l, x, y, z, c, *pLanes);
        }
    }
    for (; l < lCount; l++)
        upDest[l] = Next();
}

void clFastPRNG::Fill(float *fpDest, int32_t lCount)
{
    uint32_t uRaw[kPiece];
    for (int32_t l = 0; l < lCount; l += kPiece) {
        const int32_t lPiece = lCount - l < kPiece ? lCount - l : kPiece;
        Fill(uRaw, lPiece);
        for (int32_t k = 0; k < lPiece; k++)
            fpDest[l + k] = ToFloat(uRaw[k]);
    }
}

void clFastPRNG::Fill(double *dpDest, int32_t lCount)
{
    uint32_t uRaw[kPiece];
    for (int32_t l = 0; l < lCount; l += kPiece) {
        const int32_t lPiece = lCount - l < kPiece ? lCount - l : kPiece;
        Fill(uRaw, lPiece);
        for (int32_t k = 0; k < lPiece; k++)
            dpDest[l + k] = ToDouble(uRaw[k]);
    }
}

void clFastPRNG::FillHalf(double *dpDest, int32_t lCount)
{
    uint32_t uRaw[kPiece];
    for (int32_t l = 0; l < lCount; l += kPiece) {
        const int32_t lPiece = lCount - l < kPiece ? lCount - l : kPiece;
        Fill(uRaw, lPiece);
        for (int32_t k = 0; k < lPiece; k++)
            dpDest[l + k] = ToHalf(uRaw[k]);
    }
}

clFastPRNG2::clFastPRNG2()
{
    clFastPRNG Source;
    Key(Source);
}

clFastPRNG2::~clFastPRNG2()
{
    std::memset(perm, 0, sizeof(perm));
    i = 0;
    j = 0;
}

void clFastPRNG2::Reseed(uint32_t uSeed)
{
    clFastPRNG Source;
    Source.Seed(uSeed);
    Key(Source);
}

void clFastPRNG2::Key(clFastPRNG &Source)
{
    uint8_t ucKey[256];
    for (int k = 0; k < 64; k++) {
        const uint32_t u = Source.Next();
        ucKey[4 * k] = static_cast<uint8_t>(u);
        ucKey[4 * k + 1] = static_cast<uint8_t>(u >> 8);
        ucKey[4 * k + 2] = static_cast<uint8_t>(u >> 16);
        ucKey[4 * k + 3] = static_cast<uint8_t>(u >> 24);
    }
    for (int k = 0; k < 256; k++)
        perm[k] = static_cast<uint8_t>(k);
    i = 0;
    j = 0;
    uint8_t J = 0;
    for (int k = 0; k < 256; k++) {
        J = static_cast<uint8_t>(J + perm[k] + ucKey[k]);
        const uint8_t t = perm[k];
        perm[k] = perm[J];
        perm[J] = t;
    }
    auto Step = [this]() {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + perm[i]);
        const uint8_t t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
    };
    for (int k = 0; k < 1024; k++)
        Step();
    for (int k = 0; k < 16; k++) {
        Step();
        state[k] = perm[static_cast<uint8_t>(perm[i] + perm[j])];
    }
}
