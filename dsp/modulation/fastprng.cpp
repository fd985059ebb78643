// The fast pseudo-random generators: seeding of KISS, the fills, and the RC4 keying of
// xorshift128+.
#include "dsp/modulation/fastprng.h"

#include <cstring>
#include <ctime>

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

void clFastPRNG::Fill(float *fpDest, int32_t lCount)
{
    for (int32_t l = 0; l < lCount; l++)
        fpDest[l] = ToFloat(Next());
}

void clFastPRNG::Fill(double *dpDest, int32_t lCount)
{
    for (int32_t l = 0; l < lCount; l++)
        dpDest[l] = ToDouble(Next());
}

void clFastPRNG::FillHalf(double *dpDest, int32_t lCount)
{
    for (int32_t l = 0; l < lCount; l++)
        dpDest[l] = ToHalf(Next());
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
