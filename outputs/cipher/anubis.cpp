// Anubis: the tables built from the first-submission S-box, the 128-bit key
// schedule and the table-driven round function.

#include "outputs/cipher/anubis.h"

#include "outputs/cipher/context_memory.h"

#include <cstring>

namespace {

// The involutional S-box of the first submission (S[S[x]] == x).
const uint8_t kSbox[256] = {
    0xa7, 0xd3, 0xe6, 0x71, 0xd0, 0xac, 0x4d, 0x79, 0x3a, 0xc9, 0x91, 0xfc, 0x1e, 0x47, 0x54, 0xbd,
    0x8c, 0xa5, 0x7a, 0xfb, 0x63, 0xb8, 0xdd, 0xd4, 0xe5, 0xb3, 0xc5, 0xbe, 0xa9, 0x88, 0x0c, 0xa2,
    0x39, 0xdf, 0x29, 0xda, 0x2b, 0xa8, 0xcb, 0x4c, 0x4b, 0x22, 0xaa, 0x24, 0x41, 0x70, 0xa6, 0xf9,
    0x5a, 0xe2, 0xb0, 0x36, 0x7d, 0xe4, 0x33, 0xff, 0x60, 0x20, 0x08, 0x8b, 0x5e, 0xab, 0x7f, 0x78,
    0x7c, 0x2c, 0x57, 0xd2, 0xdc, 0x6d, 0x7e, 0x0d, 0x53, 0x94, 0xc3, 0x28, 0x27, 0x06, 0x5f, 0xad,
    0x67, 0x5c, 0x55, 0x48, 0x0e, 0x52, 0xea, 0x42, 0x5b, 0x5d, 0x30, 0x58, 0x51, 0x59, 0x3c, 0x4e,
    0x38, 0x8a, 0x72, 0x14, 0xe7, 0xc6, 0xde, 0x50, 0x8e, 0x92, 0xd1, 0x77, 0x93, 0x45, 0x9a, 0xce,
    0x2d, 0x03, 0x62, 0xb6, 0xb9, 0xbf, 0x96, 0x6b, 0x3f, 0x07, 0x12, 0xae, 0x40, 0x34, 0x46, 0x3e,
    0xdb, 0xcf, 0xec, 0xcc, 0xc1, 0xa1, 0xc0, 0xd6, 0x1d, 0xf4, 0x61, 0x3b, 0x10, 0xd8, 0x68, 0xa0,
    0xb1, 0x0a, 0x69, 0x6c, 0x49, 0xfa, 0x76, 0xc4, 0x9e, 0x9b, 0x6e, 0x99, 0xc2, 0xb7, 0x98, 0xbc,
    0x8f, 0x85, 0x1f, 0xb4, 0xf8, 0x11, 0x2e, 0x00, 0x25, 0x1c, 0x2a, 0x3d, 0x05, 0x4f, 0x7b, 0xb2,
    0x32, 0x90, 0xaf, 0x19, 0xa3, 0xf7, 0x73, 0x9d, 0x15, 0x74, 0xee, 0xca, 0x9f, 0x0f, 0x1b, 0x75,
    0x86, 0x84, 0x9c, 0x4a, 0x97, 0x1a, 0x65, 0xf6, 0xed, 0x09, 0xbb, 0x26, 0x83, 0xeb, 0x6f, 0x81,
    0x04, 0x6a, 0x43, 0x01, 0x17, 0xe1, 0x87, 0xf5, 0x8d, 0xe3, 0x23, 0x80, 0x44, 0x16, 0x66, 0x21,
    0xfe, 0xd5, 0x31, 0xd9, 0x35, 0x18, 0x02, 0x64, 0xf2, 0xf1, 0x56, 0xcd, 0x82, 0xc8, 0xba, 0xf0,
    0xef, 0xe9, 0xe8, 0xfd, 0x89, 0xd7, 0xc7, 0xb5, 0xa4, 0x2f, 0x95, 0x13, 0x0b, 0xf3, 0xe0, 0x37,
};

constexpr int kKeyWords = 4;           // N for a 128-bit key
// Twelve rounds use rows 0 to 12 of each round-key array in the context: one key added before the
// first round and one in each round.
constexpr int kRounds = 8 + kKeyWords; // R

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gf_mul(uint8_t uA, uint8_t uB)
{
    // Shift-and-add multiplication: uX runs through uA times 1, 2, 4 and so on, and is reduced as
    // soon as bit 8 appears, so it stays within a byte. For gf_mul(0xa7, 2), 0xa7 doubles to
    // 0x14e, which reduces to 0x53, and the second bit of uB then picks that value.
    unsigned uProduct = 0, uX = uA;
    for (; uB; uB >>= 1) {
        if (uB & 1) uProduct ^= uX;
        uX <<= 1;
        if (uX & 0x100) uX ^= 0x11d;
    }
    return static_cast<uint8_t>(uProduct);
}

uint32_t pack(uint8_t u0, uint8_t u1, uint8_t u2, uint8_t u3)
{
    // The first argument lands in the most significant byte, which byte_of() reads back as index
    // 0. The casts come before the shifts because a byte promoted to int could otherwise be
    // shifted into the sign bit.
    return static_cast<uint32_t>(u0) << 24 | static_cast<uint32_t>(u1) << 16 |
           static_cast<uint32_t>(u2) << 8 | u3;
}

// T0..T3: the S-box spread by the rows of had(1, 2, 4, 6); T4: the S-box in all
// four bytes; T5: a byte times the key-extraction row (1, 2, 6, 8); and the
// round constants, four consecutive S-box entries per round.
struct clAnubisTables {
    uint32_t T[6][256];
    uint32_t uRC[kRounds];

    clAnubisTables()
    {
        for (int x = 0; x < 256; x++) {
            const uint8_t s = kSbox[x];
            // For x = 0 the S-box gives 0xa7, its multiples are 0x53, 0xa6 and 0xf5, and T[0][0]
            // becomes 0xa753a6f5. T1 to T3 hold the same four bytes in the order of the other
            // matrix rows.
            const uint8_t s2 = gf_mul(s, 2), s4 = gf_mul(s, 4), s6 = gf_mul(s, 6);
            T[0][x] = pack(s, s2, s4, s6);
            T[1][x] = pack(s2, s, s6, s4);
            T[2][x] = pack(s4, s6, s, s2);
            T[3][x] = pack(s6, s4, s2, s);
            T[4][x] = pack(s, s, s, s);
            const auto u = static_cast<uint8_t>(x);
            // T5 is indexed by the plain byte, not its S-box value, because key extraction
            // multiplies bytes that have already been substituted.
            T[5][x] = pack(u, gf_mul(u, 2), gf_mul(u, 6), gf_mul(u, 8));
        }
        // Round r takes entries 4r to 4r + 3, so round 0 gets 0xa7d3e671 and the last constant
        // ends at entry 47.
        for (int r = 0; r < kRounds; r++)
            uRC[r] = pack(kSbox[4 * r], kSbox[4 * r + 1], kSbox[4 * r + 2], kSbox[4 * r + 3]);
    }
};

const clAnubisTables &tables()
{
    // Built on the first call and shared from then on; the language makes the initialization of a
    // local static happen once even when threads race for it.
    static const clAnubisTables Tables;
    return Tables;
}

uint32_t byte_of(uint32_t uWord, int iByte)
{
    return (uWord >> (24 - 8 * iByte)) & 0xff;
}

// One encryption or decryption with the given round keys: key addition, R - 1
// full rounds, and a last round without the diffusion.
void crypt(const uint32_t uRoundKey[19][4], uint8_t *puOut, const uint8_t *puIn)
{
    const clAnubisTables &Tb = tables();
    uint32_t uState[4], uInter[4];
    for (int i = 0; i < 4; i++)
        uState[i] =
            pack(puIn[4 * i], puIn[4 * i + 1], puIn[4 * i + 2], puIn[4 * i + 3]) ^ uRoundKey[0][i];
    // Output word i gathers byte i of all four state words, so one pass of lookups does the
    // substitution, the transposition and the diffusion. The result goes to uInter because each
    // later word still needs the whole old state.
    for (int r = 1; r < kRounds; r++) {
        for (int i = 0; i < 4; i++)
            uInter[i] = Tb.T[0][byte_of(uState[0], i)] ^ Tb.T[1][byte_of(uState[1], i)] ^
                        Tb.T[2][byte_of(uState[2], i)] ^ Tb.T[3][byte_of(uState[3], i)] ^
                        uRoundKey[r][i];
        std::memcpy(uState, uInter, sizeof(uState));
    }
    // Each mask keeps the one byte of its table entry that holds the S-box value times 1: the top
    // byte in T0, the next in T1, and so on. That leaves substitution and transposition without
    // the diffusion, and no separate table is needed.
    for (int i = 0; i < 4; i++)
        uInter[i] = (Tb.T[0][byte_of(uState[0], i)] & 0xff000000U) ^
                    (Tb.T[1][byte_of(uState[1], i)] & 0x00ff0000U) ^
                    (Tb.T[2][byte_of(uState[2], i)] & 0x0000ff00U) ^
                    (Tb.T[3][byte_of(uState[3], i)] & 0x000000ffU) ^ uRoundKey[kRounds][i];
    // The input was read completely into uState at the start, so writing here is correct even when
    // puOut and puIn are the same buffer.
    for (int i = 0; i < 4; i++) {
        puOut[4 * i] = static_cast<uint8_t>(uInter[i] >> 24);
        puOut[4 * i + 1] = static_cast<uint8_t>(uInter[i] >> 16);
        puOut[4 * i + 2] = static_cast<uint8_t>(uInter[i] >> 8);
        puOut[4 * i + 3] = static_cast<uint8_t>(uInter[i]);
    }
    cipher_wipe(uState, sizeof(uState));
    cipher_wipe(uInter, sizeof(uInter));
}

} // namespace

anubis_ctx *anubis_new(int32_t iKeyBits)
{
    auto *pCtx = static_cast<anubis_ctx *>(cipher_context_alloc(sizeof(anubis_ctx)));
    if (!pCtx) return nullptr;
    // The heap allocator returns zeroed memory, but a replacement set through
    // cipher_set_test_memory() need not, so the context is cleared here as well.
    std::memset(pCtx, 0, sizeof(*pCtx));
    pCtx->iKeyBits = iKeyBits;
    return pCtx;
}

void anubis_keysetup(anubis_ctx *pCtx, const uint8_t *puKey)
{
    const clAnubisTables &Tb = tables();
    pCtx->iKeyBits = 128;
    pCtx->iRounds = kRounds;
    uint32_t uKappa[kKeyWords], uInter[kKeyWords];
    for (int i = 0; i < kKeyWords; i++)
        uKappa[i] = pack(puKey[4 * i], puKey[4 * i + 1], puKey[4 * i + 2], puKey[4 * i + 3]);

    // The loop runs 13 times to produce keys 0 to 12, while the key state advances only 12 times
    // between them.
    for (int r = 0; r <= kRounds; r++) {
        // Key extraction: the S-box on every byte, then each byte column
        // evaluated with the row (1, 2, 6, 8) by Horner's rule.
        uint32_t uK[4];
        // Horner's rule starts from the highest coefficient, which is the last key word.
        for (int b = 0; b < 4; b++)
            uK[b] = Tb.T[4][byte_of(uKappa[kKeyWords - 1], b)];
        // Each step multiplies the four bytes of uK[b] by 1, 2, 6 and 8 and adds the next key
        // word's substituted byte. With s0 to s3 as the substituted bytes at position b of the
        // four words, the top byte ends as s0 ^ s1 ^ s2 ^ s3 and the second as s0 ^ 2*s1 ^ 4*s2 ^
        // 8*s3.
        for (int i = kKeyWords - 2; i >= 0; i--)
            for (int b = 0; b < 4; b++)
                uK[b] = Tb.T[4][byte_of(uKappa[i], b)] ^
                        (Tb.T[5][byte_of(uK[b], 0)] & 0xff000000U) ^
                        (Tb.T[5][byte_of(uK[b], 1)] & 0x00ff0000U) ^
                        (Tb.T[5][byte_of(uK[b], 2)] & 0x0000ff00U) ^
                        (Tb.T[5][byte_of(uK[b], 3)] & 0x000000ffU);
        std::memcpy(pCtx->uRoundKeyEnc[r], uK, sizeof(uK));
        cipher_wipe(uK, sizeof(uK));
        // Nothing follows the last round key, and uRC has entries only for 0 to kRounds - 1.
        if (r == kRounds) break;

        // The next key state: S-box, the cyclic shift of the columns, the
        // diffusion, and the round constant.
        for (int i = 0; i < kKeyWords; i++) {
            // Byte t comes from the word t places back, so word 0 reads words 0, 3, 2 and 1.
            // Adding kKeyWords before the remainder keeps the index from going negative. All four
            // words read the old uKappa, which is why it is replaced only after the loop.
            uInter[i] = Tb.T[0][byte_of(uKappa[i], 0)] ^
                        Tb.T[1][byte_of(uKappa[(i + kKeyWords - 1) % kKeyWords], 1)] ^
                        Tb.T[2][byte_of(uKappa[(i + kKeyWords - 2) % kKeyWords], 2)] ^
                        Tb.T[3][byte_of(uKappa[(i + kKeyWords - 3) % kKeyWords], 3)];
        }
        // The round constant enters word 0 alone; the other words are copied unchanged.
        uKappa[0] = uInter[0] ^ Tb.uRC[r];
        for (int i = 1; i < kKeyWords; i++)
            uKappa[i] = uInter[i];
    }

    // Decryption keys: the first and last swapped, each middle one the
    // diffusion of the mirrored encryption key (T0..T3 of S[S[x]] == x).
    for (int i = 0; i < 4; i++) {
        // Decryption walks the encryption keys backwards, so its first added key is the last one
        // of encryption.
        pCtx->uRoundKeyDec[0][i] = pCtx->uRoundKeyEnc[kRounds][i];
        pCtx->uRoundKeyDec[kRounds][i] = pCtx->uRoundKeyEnc[0][i];
    }
    for (int r = 1; r < kRounds; r++)
        for (int i = 0; i < 4; i++) {
            const uint32_t v = pCtx->uRoundKeyEnc[kRounds - r][i];
            // T4 substitutes the byte and T0 to T3 substitute it again, which cancels out and
            // leaves just the diffusion of the key word. The keys need it because decryption runs
            // the same order of steps as encryption, with the diffusion ahead of the key addition.
            // Row 1, for example, is the diffused encryption key 11.
            pCtx->uRoundKeyDec[r][i] =
                Tb.T[0][Tb.T[4][byte_of(v, 0)] & 0xff] ^ Tb.T[1][Tb.T[4][byte_of(v, 1)] & 0xff] ^
                Tb.T[2][Tb.T[4][byte_of(v, 2)] & 0xff] ^ Tb.T[3][Tb.T[4][byte_of(v, 3)] & 0xff];
        }
    cipher_wipe(uKappa, sizeof(uKappa));
    cipher_wipe(uInter, sizeof(uInter));
}

void anubis_encrypt(const anubis_ctx *pCtx, uint8_t *puOut, const uint8_t *puIn)
{
    crypt(pCtx->uRoundKeyEnc, puOut, puIn);
}

void anubis_decrypt(const anubis_ctx *pCtx, uint8_t *puOut, const uint8_t *puIn)
{
    // The S-box and the matrix had(1, 2, 4, 6) are each their own inverse, so the encryption
    // routine also decrypts once it is given the reversed keys.
    crypt(pCtx->uRoundKeyDec, puOut, puIn);
}

void anubis_free(anubis_ctx *pCtx)
{
    if (!pCtx) return;
    cipher_wipe(pCtx, sizeof(*pCtx));
    cipher_context_release(pCtx, sizeof(*pCtx));
}

const uint8_t *anubis_sbox()
{
    return kSbox;
}

uint32_t anubis_round_constant(int iRound)
{
    // iRound must lie in 0 to kRounds - 1.
    return tables().uRC[iRound];
}
