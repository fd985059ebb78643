// Whirlpool: the S-box from its mini-boxes, the eight 64-bit tables, the
// compression function and the padding.

#include "outputs/cipher/whirlpool.h"

#include "outputs/cipher/context_memory.h"

#include <cstring>

namespace {

// Computes 64-byte digests over data that arrives in pieces of any size. whirlpool_init() resets a
// context, whirlpool_add() counts the bits and collects bytes in a 64-byte buffer, and
// whirlpool_finalize() pads the message and writes the digest. Each full buffer goes through
// compress(), which updates the chaining value with lookups in tables built once on first use. A
// context must pass through whirlpool_init() before each new message, which whirlpool_digest()
// does itself.
constexpr int kRounds = 10;

uint8_t gf_mul(uint8_t uA, uint8_t uB)
{
    // uX holds uA times the power of two that matches the current bit of uB, reduced at each
    // doubling. For gf_mul(0x18, 9), bits 0 and 3 contribute 0x18 and 0xc0, which gives 0xd8.
    unsigned uProduct = 0, uX = uA;
    for (; uB; uB >>= 1) {
        if (uB & 1) uProduct ^= uX;
        uX <<= 1;
        if (uX & 0x100) uX ^= 0x11d;
    }
    return static_cast<uint8_t>(uProduct);
}

// The S-box from the nibble boxes E, its inverse and R, as the hash defines it;
// the tables C0..C7 (the S-box times the circulant row (1, 1, 4, 1, 8, 5, 2, 9),
// each rotated one byte further) and the round constants, eight S-box entries a round.
struct clWhirlpoolTables {
    uint8_t uSbox[256];
    uint64_t C[8][256];
    uint64_t uRC[kRounds + 1];

    clWhirlpoolTables()
    {
        static const uint8_t kE[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3,
                                       0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
        static const uint8_t kR[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF,
                                       0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};
        uint8_t uEInv[16];
        for (int i = 0; i < 16; i++)
            uEInv[kE[i]] = static_cast<uint8_t>(i);
        for (int x = 0; x < 256; x++) {
            // The high nibble goes through E and the low one through its inverse, and R of their
            // XOR is mixed into both before a second pass. For x = 0, a is 1, b is 15 and r is
            // kR[14] = 1, so the entry is kE[0] << 4 | uEInv[14] = 0x18.
            const uint8_t a = kE[x >> 4], b = uEInv[x & 15];
            const uint8_t r = kR[a ^ b];
            uSbox[x] = static_cast<uint8_t>(kE[a ^ r] << 4 | uEInv[b ^ r]);
        }
        static const uint8_t kRow[8] = {1, 1, 4, 1, 8, 5, 2, 9};
        for (int x = 0; x < 256; x++) {
            uint64_t uWord = 0;
            // The row's first factor ends in the top byte: for x = 0 the word is
            // 0x18186018c07830d8.
            for (int j = 0; j < 8; j++)
                uWord = uWord << 8 | gf_mul(uSbox[x], kRow[j]);
            // Table 0 is taken unrotated because its left shift would be by 64 bits, which is
            // undefined for a 64-bit value. Table 1 holds the word rotated right by 8, so entry 0
            // there starts with 0xd8.
            for (int t = 0; t < 8; t++)
                C[t][x] = t ? (uWord >> (8 * t) | uWord << (64 - 8 * t)) : uWord;
        }
        // Entry 0 is a filler that lets the rounds count from 1; round 10 uses S-box entries 72 to
        // 79.
        uRC[0] = 0;
        for (int r = 1; r <= kRounds; r++) {
            uint64_t uWord = 0;
            for (int j = 0; j < 8; j++)
                uWord = uWord << 8 | uSbox[8 * (r - 1) + j];
            uRC[r] = uWord;
        }
    }
};

const clWhirlpoolTables &tables()
{
    static const clWhirlpoolTables Tables;
    return Tables;
}

// One row of the round: byte t of the output word i comes from word i - t.
void round_step(const uint64_t uIn[8], uint64_t uOut[8], const uint64_t uAdd[8])
{
    const clWhirlpoolTables &Tb = tables();
    for (int i = 0; i < 8; i++) {
        uint64_t uWord = uAdd[i];
        // The mask wraps the index, so word 0 takes its byte 1 from word 7. uOut must not overlap
        // uIn, since later output words still read all of the input.
        for (int t = 0; t < 8; t++)
            uWord ^= Tb.C[t][(uIn[(i - t) & 7] >> (56 - 8 * t)) & 0xff];
        uOut[i] = uWord;
    }
}

// Miyaguchi-Preneel compression of the full buffer into the chaining value.
void compress(whirlpool_ctx *pCtx)
{
    const clWhirlpoolTables &Tb = tables();
    uint64_t uBlock[8], uK[8], uState[8], uL[8];
    // The block is read as eight big-endian words, and the chaining value from the previous block
    // serves as the initial key.
    for (int i = 0; i < 8; i++) {
        uint64_t uWord = 0;
        for (int j = 0; j < 8; j++)
            uWord = uWord << 8 | pCtx->uBuffer[8 * i + j];
        uBlock[i] = uWord;
        uK[i] = pCtx->uHash[i];
        uState[i] = uBlock[i] ^ uK[i];
    }
    const uint64_t uZero[8] = {};
    for (int r = 1; r <= kRounds; r++) {
        // The key goes through the same round function as the state, with nothing added but a
        // constant in word 0. It has to advance first because the state's round adds the key just
        // computed.
        round_step(uK, uL, uZero);
        uL[0] ^= Tb.uRC[r];
        std::memcpy(uK, uL, sizeof(uK));
        round_step(uState, uL, uK);
        std::memcpy(uState, uL, sizeof(uState));
    }
    // The old chaining value and the message block are both XORed into the cipher's result, so
    // uBlock has to stay unchanged through the rounds.
    for (int i = 0; i < 8; i++)
        pCtx->uHash[i] ^= uState[i] ^ uBlock[i];
    cipher_wipe(uBlock, sizeof(uBlock));
    cipher_wipe(uK, sizeof(uK));
    cipher_wipe(uState, sizeof(uState));
    cipher_wipe(uL, sizeof(uL));
}

// Adds a bit count to the 256-bit big-endian length.
void add_length(whirlpool_ctx *pCtx, uint64_t uBits)
{
    unsigned uCarry = 0;
    // Works from the last byte upwards and stops when neither bits nor carry remain. Adding 256
    // bits to a zero length leaves byte 31 at 0 and sets byte 30 to 1. A carry out of byte 0 is
    // dropped.
    for (int i = 31; i >= 0 && (uBits || uCarry); i--) {
        const unsigned uSum = pCtx->uBitLength[i] + static_cast<unsigned>(uBits & 0xff) + uCarry;
        pCtx->uBitLength[i] = static_cast<uint8_t>(uSum);
        uCarry = uSum >> 8;
        uBits >>= 8;
    }
}

} // namespace

whirlpool_ctx *whirlpool_new()
{
    auto *pCtx = static_cast<whirlpool_ctx *>(cipher_context_alloc(sizeof(whirlpool_ctx)));
    if (!pCtx) return nullptr;
    std::memset(pCtx, 0, sizeof(*pCtx));
    return pCtx;
}

int whirlpool_init(whirlpool_ctx *pCtx)
{
    std::memset(pCtx->uBitLength, 0, sizeof(pCtx->uBitLength));
    pCtx->iBufferBits = 0;
    pCtx->iBufferPos = 0;
    // The other buffer bytes may keep old data: whirlpool_add() overwrites what it uses and
    // whirlpool_finalize() clears the rest before compressing.
    pCtx->uBuffer[0] = 0;
    std::memset(pCtx->uHash, 0, sizeof(pCtx->uHash));
    return 0;
}

void whirlpool_add(whirlpool_ctx *pCtx, const uint8_t *puData, uint32_t cbData)
{
    // Widening before the multiplication keeps the bit count right for inputs of 512 MiB and more,
    // which would overflow 32 bits.
    add_length(pCtx, static_cast<uint64_t>(cbData) * 8U);
    while (cbData) {
        const uint32_t cbRoom = 64U - static_cast<uint32_t>(pCtx->iBufferPos);
        const uint32_t cbTake = cbData < cbRoom ? cbData : cbRoom;
        std::memcpy(pCtx->uBuffer + pCtx->iBufferPos, puData, cbTake);
        pCtx->iBufferPos += static_cast<int32_t>(cbTake);
        puData += cbTake;
        cbData -= cbTake;
        // Compressing as soon as the buffer is full keeps iBufferPos at 0 to 63 between calls, so
        // whirlpool_finalize() has room for its padding byte.
        if (pCtx->iBufferPos == 64) {
            compress(pCtx);
            pCtx->iBufferPos = 0;
        }
        pCtx->iBufferBits = pCtx->iBufferPos * 8;
    }
}

void whirlpool_finalize(whirlpool_ctx *pCtx, uint8_t *puDigest)
{
    // A single 1 bit, zeros up to the last 32 bytes of a block, and the length.
    int iPos = pCtx->iBufferPos;
    pCtx->uBuffer[iPos++] = 0x80;
    // The length needs the last 32 bytes. With 31 bytes buffered, the padding byte brings iPos to
    // 32 and one block is enough; with 32 buffered it reaches 33, so this block is zero-filled and
    // compressed and the length goes into another one.
    if (iPos > 32) {
        std::memset(pCtx->uBuffer + iPos, 0, static_cast<size_t>(64 - iPos));
        compress(pCtx);
        iPos = 0;
    }
    std::memset(pCtx->uBuffer + iPos, 0, static_cast<size_t>(32 - iPos));
    std::memcpy(pCtx->uBuffer + 32, pCtx->uBitLength, 32);
    compress(pCtx);
    // The digest is written only after the last compression, so puDigest may be the buffer the
    // message came from, as cprng_generate() relies on.
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            puDigest[8 * i + j] = static_cast<uint8_t>(pCtx->uHash[i] >> (56 - 8 * j));
    pCtx->iBufferPos = 0;
    pCtx->iBufferBits = 0;
}

void whirlpool_digest(whirlpool_ctx *pCtx, uint8_t *puDigest, const uint8_t *puData,
                      uint32_t cbData)
{
    whirlpool_init(pCtx);
    whirlpool_add(pCtx, puData, cbData);
    whirlpool_finalize(pCtx, puDigest);
}

int whirlpool_digest_size()
{
    return 64;
}

void whirlpool_free(whirlpool_ctx *pCtx)
{
    if (!pCtx) return;
    cipher_wipe(pCtx, sizeof(*pCtx));
    cipher_context_release(pCtx, sizeof(*pCtx));
}

const uint8_t *whirlpool_sbox()
{
    return tables().uSbox;
}
