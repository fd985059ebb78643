#pragma once
// The fast pseudo-random generators of the signal processing: clFastPRNG (the 32-bit KISS
// generator) and clFastPRNG2 (xorshift128+ keyed through an RC4 permutation from KISS).
// Neither is cryptographic; both are plain values with no heap storage.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the state words are read in host order");

// Marsaglia's KISS: a congruential, an xorshift and a multiply-with-carry word summed.
class clFastPRNG {
public:
    // Seeding constants. The constructor starts each word from its kClock constant XOR the
    // low 32 bits of the wall clock in whole seconds; Seed (s) from its kSeed constant XOR s.
    // The carry is then reduced modulo kCarryModulus.
    static constexpr uint32_t kClockX = 0x075BCD15u; // 123456789
    static constexpr uint32_t kClockY = 0x159A55E5u; // 362436069
    static constexpr uint32_t kClockZ = 0x1F123BB5u; // 521288629
    static constexpr uint32_t kClockC = 0x00763A5Eu; // 7748190
    static constexpr uint32_t kSeedX = 0x0012D687u;  // 1234567
    static constexpr uint32_t kSeedY = 0x3ADE68B1u;  // 987654321
    static constexpr uint32_t kSeedZ = 0x0293799Cu;  // 43219356
    static constexpr uint32_t kSeedC = 0x0063D8D1u;  // 6543569
    static constexpr uint32_t kCarryModulus = 698769069u;

    // Seeded from the wall clock: objects made within the same second agree.
    clFastPRNG();
    virtual ~clFastPRNG();

    // Replaces the whole state from the seed; the following outputs depend on it alone.
    void Seed(uint32_t uSeed);

    // The next 32-bit output.
    uint32_t Next()
    {
        x = 69069u * x + 12345u;
        y ^= y << 13;
        y ^= y >> 17;
        y ^= y << 5;
        const uint64_t t = 698769069ull * z + c;
        c = static_cast<uint32_t>(t >> 32);
        z = static_cast<uint32_t>(t);
        return x + y + z;
    }

    // An output u as a double on [-1, +1]: u = 0 gives -1, u = 2^32 - 1 exactly +1.
    static double ToDouble(uint32_t u) { return static_cast<double>(u) * kScale - 1.0; }
    // An output u as a double on [-0.5, +0.5], both ends reachable.
    static double ToHalf(uint32_t u) { return static_cast<double>(u) * kScaleHalf - 0.5; }
    // An output u as a float on [-1, +1]: u rounded to float, times 2^-31, minus 1.
    static float ToFloat(uint32_t u)
    {
        return static_cast<float>(u) * 4.656612873077392578125e-10f - 1.0f;
    }

    // The next output on [-1, +1].
    double NextDouble() { return ToDouble(Next()); }
    // n values, one output each, in order; n <= 0 draws nothing.
    void Fill(float *fpDest, int32_t lCount);
    void Fill(double *dpDest, int32_t lCount);
    // n values on [-0.5, +0.5], one output each, in order; n <= 0 draws nothing.
    void FillHalf(double *dpDest, int32_t lCount);
    // n outputs as n calls of Next give them, in order; n <= 0 draws nothing. Long fills run
    // in vector lanes, each lane starting from the state a jump ahead gives, so the values
    // and the state after the fill are those of the calls one by one.
    void Fill(uint32_t *upDest, int32_t lCount);

    // The four state words, for tests of the seeding.
    uint32_t GetX() const { return x; }
    uint32_t GetY() const { return y; }
    uint32_t GetZ() const { return z; }
    uint32_t GetC() const { return c; }

private:
    // The double nearest 2 / (2^32 - 1) (0x3E00000000100000) and 1 / (2^32 - 1).
    static constexpr double kScale = 4.656612874161595e-10;
    static constexpr double kScaleHalf = 2.3283064370807974e-10;

    uint32_t x; // congruential word
    uint32_t y; // xorshift word
    uint32_t z; // multiply-with-carry word
    uint32_t c; // carry, below kCarryModulus
};

// xorshift128+ (shifts 23, 17, 26) whose 16-byte state is the RC4 key stream of a key
// made of 64 KISS outputs. The modulators' loop filters draw one value per sample.
class clFastPRNG2 {
public:
    // Keys from a clock-seeded clFastPRNG.
    clFastPRNG2();
    // Clears the permutation and its indices; the state keeps its bytes.
    virtual ~clFastPRNG2();

    // Keys anew from a clFastPRNG given Seed (uSeed): the state, and with it every following
    // value, is a function of the seed alone.
    void Reseed(uint32_t uSeed);

    // The next value on the open interval (-1, +1): (k + 0.5) * 2^-53 for an integer k in
    // [-2^53, 2^53 - 1], never 0 and never of magnitude 1.
    double NextDouble()
    {
        uint64_t s0;
        uint64_t s1;
        LoadState(&s0, &s1);
        const double v = Draw(&s0, &s1);
        StoreState(s0, s1);
        return v;
    }

    // The state as two words, for loops that keep them in registers: Draw on the words
    // gives the values NextDouble would, and SetWords stores the words back.
    void GetWords(uint64_t *upS0, uint64_t *upS1) const { LoadState(upS0, upS1); }
    void SetWords(uint64_t uS0, uint64_t uS1) { StoreState(uS0, uS1); }
    // One step of xorshift128+ on the words and its value on (-1, +1), as NextDouble.
    static double Draw(uint64_t *upS0, uint64_t *upS1)
    {
        uint64_t a = *upS0;
        const uint64_t b = *upS1;
        *upS0 = b;
        a ^= a << 23;
        *upS1 = a ^ b ^ (a >> 17) ^ (b >> 26);
        return FromWord(*upS1 + b);
    }

    // A 64-bit output r as (r read signed, shifted right arithmetically by 10, + 0.5) *
    // 2^-53. For |k| >= 2^52 the sum k + 0.5 rounds, and at the two extreme k it rounds to
    // +-2^53: those are kept at the largest magnitude below 1, so the interval stays open.
    static double FromWord(uint64_t r)
    {
        constexpr double kBelowOne = 0.99999999999999988897769753748434595763683319091796875;
        // The compiler's right shift of a negative value is arithmetic.
        const int64_t llShifted = static_cast<int64_t>(r) >> 10;
        const double v =
            (static_cast<double>(llShifted) + 0.5) * 1.1102230246251565404236316680908203125e-16;
        // v is never NaN, so minsd and maxsd clamp exactly as fmin and fmax would, without
        // a library call or a branch.
        return _mm_cvtsd_f64(
            _mm_max_sd(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(kBelowOne)), _mm_set_sd(-kBelowOne)));
    }

    // The 16 state bytes (s0 from bytes 0-7, s1 from bytes 8-15, little-endian).
    const uint8_t *GetState() const { return state; }

private:
    void Key(clFastPRNG &Source);
    // The state's two little-endian words (the host's own order).
    void LoadState(uint64_t *upS0, uint64_t *upS1) const
    {
        std::memcpy(upS0, state, 8);
        std::memcpy(upS1, state + 8, 8);
    }
    void StoreState(uint64_t uS0, uint64_t uS1)
    {
        std::memcpy(state, &uS0, 8);
        std::memcpy(state + 8, &uS1, 8);
    }

    uint8_t state[16];
    uint8_t perm[256];
    uint8_t i;
    uint8_t j;
};
