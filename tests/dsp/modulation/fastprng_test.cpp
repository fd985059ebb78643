// The fast generators: KISS and its seeding, the scalings to [-1, +1] and [-0.5, +0.5], the
// fills, and the RC4-keyed xorshift128+ (its keying, its step and its open interval).
#include "dsp/modulation/fastprng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Checks the two generators against plain scalar models written out in the tests, mostly by exact
// equality. For the first, a seed sets four state words, each step yields one 32-bit output, and
// the scalings and fills are views of that one sequence, so objects with equal seeds are run side
// by side through different calls. For the second, the 16 state bytes are compared after keying
// and after each step. Statistical tests then check mean and variance with limits derived from the
// sample count.
TEST(FastPRNG, SeedZeroLeavesTheSeedingConstants)
{
    clFastPRNG Gen;
    Gen.Seed(0);
    EXPECT_EQ(Gen.GetX(), clFastPRNG::kSeedX);
    EXPECT_EQ(Gen.GetY(), clFastPRNG::kSeedY);
    EXPECT_EQ(Gen.GetZ(), clFastPRNG::kSeedZ);
    EXPECT_EQ(Gen.GetC(), clFastPRNG::kSeedC % clFastPRNG::kCarryModulus);
    // A seed that sets the carry's high bits still leaves it below the modulus.
    Gen.Seed(0xFFFFFFFFu);
    EXPECT_LT(Gen.GetC(), clFastPRNG::kCarryModulus);
    EXPECT_EQ(Gen.GetX(), clFastPRNG::kSeedX ^ 0xFFFFFFFFu);
}

// The model copies the state after seeding and steps it by itself: a linear congruential x, a
// xorshift y and a multiply-with-carry z with carry c. The output is the sum of the three after
// the step, modulo 2^32.
TEST(FastPRNG, StepIsMarsagliasKiss)
{
    clFastPRNG Gen;
    Gen.Seed(20240613u);
    uint32_t x = Gen.GetX(), y = Gen.GetY(), z = Gen.GetZ(), c = Gen.GetC();
    for (int n = 0; n < 1000; n++) {
        x = 69069u * x + 12345u;
        y ^= y << 13;
        y ^= y >> 17;
        y ^= y << 5;
        // The product needs 64 bits: the low half is the new z and the high half the new carry.
        // Even the largest z and c cannot overflow it, as the multiplier is well below 2^32.
        const uint64_t t = 698769069ull * z + c;
        c = static_cast<uint32_t>(t >> 32);
        z = static_cast<uint32_t>(t);
        ASSERT_EQ(Gen.Next(), x + y + z) << "step " << n;
    }
}

TEST(FastPRNG, SameSeedSameSequenceInEveryForm)
{
    clFastPRNG A, B, C, D;
    A.Seed(77);
    B.Seed(77);
    C.Seed(77);
    D.Seed(77);
    // 1001 is odd, so a fill that works in vectors must also finish a remainder correctly.
    std::vector<double> Filled(1001);
    B.Fill(Filled.data(), static_cast<int32_t>(Filled.size()));
    std::vector<double> Halves(1001);
    C.FillHalf(Halves.data(), static_cast<int32_t>(Halves.size()));
    std::vector<float> Floats(1001);
    D.Fill(Floats.data(), static_cast<int32_t>(Floats.size()));
    clFastPRNG Raw;
    Raw.Seed(77);
    // Each value uses up exactly one raw output whatever its type, so a single raw sequence serves
    // to check the four other objects.
    for (size_t i = 0; i < Filled.size(); i++) {
        const uint32_t u = Raw.Next();
        ASSERT_EQ(A.NextDouble(), Filled[i]);
        ASSERT_EQ(clFastPRNG::ToDouble(u), Filled[i]);
        ASSERT_EQ(clFastPRNG::ToHalf(u), Halves[i]);
        ASSERT_EQ(clFastPRNG::ToFloat(u), Floats[i]);
    }
    clFastPRNG Other;
    Other.Seed(78);
    EXPECT_NE(Other.NextDouble(), Filled[0]);
}

// The raw fill (vector lanes that start from jumps ahead) gives the outputs and leaves the
// state of the same number of Next calls, for lengths around every run size, for a sequence
// of fills of mixed lengths and for seeds that put the carry near its ends.
TEST(FastPRNG, RawFillIsTheSequenceOfNext)
{
    const int32_t kLengths[] = {1,    7,    8,    127,  128,  129,   255,   2047,  2048,
                                2049, 2175, 2176, 4095, 4096, 10007, 65536, 262147};
    // The carry starts at 0 and at its largest value for the last two seeds.
    const uint32_t kSeeds[] = {1u,
                               77u,
                               0xFFFFFFFFu,
                               0x9E3779B9u,
                               clFastPRNG::kSeedC,
                               clFastPRNG::kSeedC ^ (clFastPRNG::kCarryModulus - 1u)};
    for (uint32_t uSeed : kSeeds) {
        clFastPRNG Filled, Stepped;
        Filled.Seed(uSeed);
        Stepped.Seed(uSeed);
        for (int32_t lCount : kLengths) {
            // One word more than asked for; it must keep its pattern, or the fill wrote beyond
            // lCount.
            std::vector<uint32_t> Out(static_cast<size_t>(lCount) + 1, 0xA5A5A5A5u);
            Filled.Fill(Out.data(), lCount);
            for (int32_t l = 0; l < lCount; l++)
                ASSERT_EQ(Out[static_cast<size_t>(l)], Stepped.Next())
                    << "seed " << uSeed << " length " << lCount << " at " << l;
            EXPECT_EQ(Out.back(), 0xA5A5A5A5u);
            // Equal outputs are not enough. The state must match as well, since the next fill
            // starts from it without a new seed.
            ASSERT_EQ(Filled.GetX(), Stepped.GetX());
            ASSERT_EQ(Filled.GetY(), Stepped.GetY());
            ASSERT_EQ(Filled.GetZ(), Stepped.GetZ());
            ASSERT_EQ(Filled.GetC(), Stepped.GetC());
        }
        // The long fills of doubles, halves and floats follow the same sequence.
        std::vector<double> D(5001), H(5001);
        std::vector<float> F(5001);
        // The three fills draw one after another from the same generator, so the checks below must
        // step the model in the same order: doubles, halves, floats.
        Filled.Fill(D.data(), 5001);
        Filled.FillHalf(H.data(), 5001);
        Filled.Fill(F.data(), 5001);
        for (double d : D)
            ASSERT_EQ(d, clFastPRNG::ToDouble(Stepped.Next()));
        for (double h : H)
            ASSERT_EQ(h, clFastPRNG::ToHalf(Stepped.Next()));
        for (float f : F)
            ASSERT_EQ(f, clFastPRNG::ToFloat(Stepped.Next()));
        EXPECT_EQ(Filled.Next(), Stepped.Next());
    }
}

// A count of zero or less must neither write nor advance the state. The comparison of Next at the
// end would show a single output drawn by any of the twelve calls.
TEST(FastPRNG, EmptyFillsDrawNothing)
{
    clFastPRNG A, B;
    A.Seed(5);
    B.Seed(5);
    double d = 7.0;
    float f = 7.0f;
    uint32_t u = 7;
    for (int32_t n : {0, -1, -1000}) {
        A.Fill(&d, n);
        A.Fill(&f, n);
        A.FillHalf(&d, n);
        A.Fill(&u, n);
    }
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(A.Next(), B.Next());
}

// The scalings cover closed intervals: the smallest and the largest word land exactly on the ends.
// The dither's noise bounds of 1 and 0.5 depend on no value going past them.
TEST(FastPRNG, ScalingsReachBothEnds)
{
    EXPECT_EQ(clFastPRNG::ToDouble(0), -1.0);
    EXPECT_EQ(clFastPRNG::ToDouble(0xFFFFFFFFu), 1.0);
    EXPECT_EQ(clFastPRNG::ToHalf(0), -0.5);
    EXPECT_EQ(clFastPRNG::ToHalf(0xFFFFFFFFu), 0.5);
    EXPECT_EQ(clFastPRNG::ToFloat(0), -1.0f);
    EXPECT_EQ(clFastPRNG::ToFloat(0xFFFFFFFFu), 1.0f);
    // The midpoint sits at (nearly) zero.
    EXPECT_NEAR(clFastPRNG::ToDouble(0x80000000u), 0.0, 1e-9);
}

TEST(FastPRNG, OutputsAreUniform)
{
    clFastPRNG Gen;
    Gen.Seed(123);
    const int n = 1 << 20;
    double dSum = 0, dSquares = 0;
    int lBins[16] = {};
    for (int i = 0; i < n; i++) {
        const double v = Gen.NextDouble();
        ASSERT_GE(v, -1.0);
        ASSERT_LE(v, 1.0);
        dSum += v;
        dSquares += v * v;
        // The range of width 2 is cut into 16 bins. The value 1.0 itself gives index 16, so the
        // minimum puts it into the last bin.
        lBins[std::min(15, static_cast<int>((v + 1.0) * 8.0))]++;
    }
    // Mean 0 and variance 1/3, each within five standard errors.
    EXPECT_NEAR(dSum / n, 0.0, 5 * std::sqrt(1.0 / 3 / n));
    // The variance of v * v is E(v^4) - E(v^2)^2 = 1/5 - 1/9 = 4/45.
    EXPECT_NEAR(dSquares / n, 1.0 / 3, 5 * std::sqrt(4.0 / 45 / n));
    // 65536 values are expected in each bin with a deviation of about 256, so the limit is 1280
    // counts either way.
    for (int b = 0; b < 16; b++)
        EXPECT_NEAR(lBins[b], n / 16.0, 5 * std::sqrt(n / 16.0)) << "bin " << b;
}

// RC4 keyed from 64 KISS outputs, 1024 steps discarded, 16 bytes kept.
std::vector<uint8_t> ReferenceKeying(uint32_t uSeed)
{
    clFastPRNG Source;
    Source.Seed(uSeed);
    uint8_t Key[256];
    for (int k = 0; k < 64; k++) {
        const uint32_t u = Source.Next();
        // Each output supplies four key bytes in the machine's own byte order, which fills the
        // 256-byte key completely. The key schedule below can therefore index it by k without
        // wrapping.
        std::memcpy(Key + 4 * k, &u, 4);
    }
    uint8_t S[256];
    for (int k = 0; k < 256; k++)
        S[k] = static_cast<uint8_t>(k);
    for (int k = 0, J = 0; k < 256; k++) {
        J = (J + S[k] + Key[k]) % 256;
        std::swap(S[k], S[J]);
    }
    int i = 0, j = 0;
    std::vector<uint8_t> Out;
    // The indices i and j and the permutation run on through the discarded part. Just the bytes
    // for k from 1024 to 1039 are kept, 16 in all, the size of the state.
    for (int k = 0; k < 1024 + 16; k++) {
        i = (i + 1) % 256;
        j = (j + S[i]) % 256;
        std::swap(S[i], S[j]);
        if (k >= 1024) Out.push_back(S[(S[i] + S[j]) % 256]);
    }
    return Out;
}

TEST(FastPRNG2, ReseedKeysTheStateFromRc4)
{
    for (uint32_t uSeed : {0u, 1u, 0xDEADBEEFu}) {
        clFastPRNG2 Gen;
        Gen.Reseed(uSeed);
        const std::vector<uint8_t> Expected = ReferenceKeying(uSeed);
        EXPECT_EQ(std::vector<uint8_t>(Gen.GetState(), Gen.GetState() + 16), Expected);
    }
}

TEST(FastPRNG2, StepIsXorshift128Plus)
{
    clFastPRNG2 Gen;
    Gen.Reseed(99);
    for (int n = 0; n < 1000; n++) {
        uint64_t s0, s1;
        // The state is copied out before the step, since NextDouble overwrites it. memcpy reads
        // the bytes as words without asking for alignment.
        std::memcpy(&s0, Gen.GetState(), 8);
        std::memcpy(&s1, Gen.GetState() + 8, 8);
        uint64_t a = s0;
        const uint64_t b = s1;
        a ^= a << 23;
        const uint64_t uNew = a ^ b ^ (a >> 17) ^ (b >> 26);
        const uint64_t r = uNew + b;
        // Rounds the quotient down, where C++ division rounds towards zero. For r = -1 it gives 0
        // - 1 = -1, and for r = -1024 the remainder is 0 and the result stays -1.
        const int64_t k = static_cast<int64_t>(r) / 1024 - ((static_cast<int64_t>(r) % 1024) < 0);
        // Takes the middle of step k, so the results lie symmetrically around zero, then holds
        // them one double inside +-1 for the largest |k|.
        const double dExpected =
            std::fmax(std::fmin((static_cast<double>(k) + 0.5) * std::ldexp(1.0, -53),
                                std::nextafter(1.0, 0.0)),
                      -std::nextafter(1.0, 0.0));
        ASSERT_EQ(Gen.NextDouble(), dExpected) << "step " << n;
        uint64_t uS0, uS1;
        std::memcpy(&uS0, Gen.GetState(), 8);
        std::memcpy(&uS1, Gen.GetState() + 8, 8);
        // The old second word moves to the first place and the new word takes the second.
        ASSERT_EQ(uS0, b);
        ASSERT_EQ(uS1, uNew);
    }
}

TEST(FastPRNG2, ExtremeWordsStayInsideTheOpenInterval)
{
    // Half of the step 2^-53, hence the smallest magnitude that can occur: the words 0 and ~0 give
    // k = 0 and k = -1, that is +0.5 and -0.5 steps.
    const double dHalfStep = std::ldexp(1.0, -54);
    EXPECT_EQ(clFastPRNG2::FromWord(0), dHalfStep);
    EXPECT_EQ(clFastPRNG2::FromWord(~0ull), -dHalfStep);
    // k + 0.5 is not a double at the extremes k = 2^53 - 1 and -2^53: they round to +-2^53
    // and are kept just inside +-1.
    const double dBelowOne = std::nextafter(1.0, 0.0);
    EXPECT_EQ(clFastPRNG2::FromWord(0x7FFFFFFFFFFFFFFFull), dBelowOne);
    EXPECT_EQ(clFastPRNG2::FromWord(0x8000000000000000ull), -dBelowOne);
    // The low 10 bits of a word are dropped. 0x3FF is still k = 0, while 0x400 is k = 1 and gives
    // 1.5 steps or 3 half steps.
    EXPECT_EQ(clFastPRNG2::FromWord(0x3FFull), dHalfStep);
    EXPECT_EQ(clFastPRNG2::FromWord(0x400ull), 3 * dHalfStep);
}

TEST(FastPRNG2, SameSeedAgreesAndValuesStayInsideTheOpenInterval)
{
    clFastPRNG2 A, B, C;
    A.Reseed(4242);
    B.Reseed(4242);
    C.Reseed(4243);
    EXPECT_EQ(0, std::memcmp(A.GetState(), B.GetState(), 16));
    EXPECT_NE(0, std::memcmp(A.GetState(), C.GetState(), 16));
    double dSum = 0, dSquares = 0;
    const int n = 1 << 21;
    for (int i = 0; i < n; i++) {
        const double v = A.NextDouble();
        ASSERT_EQ(v, B.NextDouble());
        // Zero cannot occur, because k + 0.5 is never 0 for an integer k.
        ASSERT_NE(v, 0.0);
        ASSERT_LT(std::fabs(v), 1.0);
        dSum += v;
        dSquares += v * v;
    }
    // Limits of five standard errors again: for n = 2^21 the mean may be off by about 0.002.
    EXPECT_NEAR(dSum / n, 0.0, 5 * std::sqrt(1.0 / 3 / n));
    EXPECT_NEAR(dSquares / n, 1.0 / 3, 5 * std::sqrt(4.0 / 45 / n));
}

} // namespace
