// The seeded random generator over Anubis, Whirlpool and the platform's entropy sources.

#include "outputs/cipher/cprng.h"

#include "outputs/cipher/context_memory.h"
#include "platform/random/random.h"

#include <cstring>

namespace {

// Produces random bytes by encrypting a 128-bit counter under a key that is renewed on every
// request. A generation hashes the clock, a moved cursor, the pool and the old state into a new
// state, keys the cipher from its first 16 bytes and hashes the state once more. Output blocks
// follow, and one further block becomes both the start of the pool and the next key. The counter
// steps before each encryption, and its high word advances when the low word wraps to 0.
void increment_counter(cprng_ctx *pCtx)
{
    if (++pCtx->uCounter[0] == 0) ++pCtx->uCounter[1];
}

// The counter's 16 bytes as they lie in memory on the reference machine: the
// low word first, each word little-endian.
void counter_bytes(const cprng_ctx *pCtx, uint8_t puBytes[16])
{
    for (int w = 0; w < 2; w++)
        for (int b = 0; b < 8; b++)
            puBytes[8 * w + b] = static_cast<uint8_t>(pCtx->uCounter[w] >> (8 * b));
}

void encrypt_counter(cprng_ctx *pCtx, uint8_t puOut[16])
{
    uint8_t uIn[16];
    counter_bytes(pCtx, uIn);
    anubis_encrypt(pCtx->pCipher, puOut, uIn);
    cipher_wipe(uIn, sizeof(uIn));
}

} // namespace

cprng_ctx *cprng_new()
{
    auto *pCtx = static_cast<cprng_ctx *>(cipher_context_alloc(sizeof(cprng_ctx)));
    if (!pCtx) return nullptr;
    std::memset(pCtx, 0, sizeof(*pCtx));
    pCtx->pHash = whirlpool_new();
    pCtx->pCipher = anubis_new(320);
    // Both allocations are attempted before the check, and both free functions accept null, so one
    // cleanup path covers every combination of failures.
    if (!pCtx->pHash || !pCtx->pCipher) {
        whirlpool_free(pCtx->pHash);
        anubis_free(pCtx->pCipher);
        cipher_wipe(pCtx, sizeof(*pCtx));
        cipher_context_release(pCtx, sizeof(*pCtx));
        return nullptr;
    }
    return pCtx;
}

int cprng_seed(cprng_ctx *pCtx)
{
    if (!random_source_open()) return -1;
    uint8_t uCounter[16];
    if (!random_source_fill(uCounter, sizeof(uCounter))) return -2;
    std::memcpy(pCtx->uCounter, uCounter, sizeof(uCounter));
    cipher_wipe(uCounter, sizeof(uCounter));
    if (!random_source_fill(pCtx->uPool, sizeof(pCtx->uPool))) return -3;
    if (!random_source_fill(pCtx->uState, sizeof(pCtx->uState))) return -4;
    // The time stamp is XORed into the first 8 pool bytes, so it mixes with the random bytes there
    // and does not replace them.
    const uint64_t uTsc = random_time_stamp_counter();
    for (int b = 0; b < 8; b++)
        pCtx->uPool[b] ^= static_cast<uint8_t>(uTsc >> (8 * b));
    // Reached only when all three requests succeeded; a failed call leaves the flag as it was.
    pCtx->iSeeded = 1;
    return 0;
}

int cprng_generate(cprng_ctx *pCtx, uint8_t *puOut, uint64_t cbOut)
{
    whirlpool_ctx *pHash = pCtx->pHash;
    whirlpool_init(pHash);

    uint8_t uLocal[8];
    const uint64_t uTime = random_system_file_time();
    for (int b = 0; b < 8; b++)
        uLocal[b] = static_cast<uint8_t>(uTime >> (8 * b));
    whirlpool_add(pHash, uLocal, sizeof(uLocal));
    cipher_wipe(uLocal, sizeof(uLocal));

    int32_t iX = 0, iY = 0;
    if (random_cursor_pos(&iX, &iY)) {
        const uint32_t uCursor[2] = {static_cast<uint32_t>(iX), static_cast<uint32_t>(iY)};
        // A cursor that has not moved since the last reading adds nothing to the hash. A new
        // context compares against zeros, so a first position of (0, 0) counts as not moved.
        if (uCursor[0] != pCtx->uLastCursor[0] || uCursor[1] != pCtx->uLastCursor[1]) {
            for (int w = 0; w < 2; w++)
                for (int b = 0; b < 4; b++)
                    uLocal[4 * w + b] = static_cast<uint8_t>(uCursor[w] >> (8 * b));
            whirlpool_add(pHash, uLocal, sizeof(uLocal));
        }
        pCtx->uLastCursor[0] = uCursor[0];
        pCtx->uLastCursor[1] = uCursor[1];
    }
    cipher_wipe(uLocal, sizeof(uLocal));
    iX = iY = 0;

    whirlpool_add(pHash, pCtx->uPool, sizeof(pCtx->uPool));
    // Without a seed, only bytes 40 to 63 of the state are hashed.
    if (pCtx->iSeeded)
        whirlpool_add(pHash, pCtx->uState, sizeof(pCtx->uState));
    else
        whirlpool_add(pHash, pCtx->uState + 40, 24);
    pCtx->iSeeded = 0;
    whirlpool_finalize(pHash, pCtx->uState);

    whirlpool_init(pHash);
    // The key must be taken before the next line replaces the state with its own digest;
    // afterwards the stored state no longer contains the key bytes.
    anubis_keysetup(pCtx->pCipher, pCtx->uState);
    whirlpool_digest(pHash, pCtx->uState, pCtx->uState, sizeof(pCtx->uState));
    // This also clears the chaining value, which equals the digest just stored in uState.
    whirlpool_init(pHash);
    pCtx->iSeeded = 1;

    if (!puOut || cbOut == 0) return 0;

    while (cbOut) {
        increment_counter(pCtx);
        encrypt_counter(pCtx, pCtx->uBlock);
        // A request for 40 bytes takes 16, 16 and 8; the rest of the last block is discarded.
        const uint64_t cbTake = cbOut < 16 ? cbOut : 16;
        std::memcpy(puOut, pCtx->uBlock, static_cast<size_t>(cbTake));
        puOut += cbTake;
        cbOut -= cbTake;
    }
    cipher_wipe(pCtx->uBlock, sizeof(pCtx->uBlock));
    // The extra block overwrites the first 16 pool bytes and then becomes the key, so the context
    // no longer holds the key that produced this output.
    increment_counter(pCtx);
    encrypt_counter(pCtx, pCtx->uPool);
    anubis_keysetup(pCtx->pCipher, pCtx->uPool);
    return 0;
}

void cprng_free(cprng_ctx *pCtx)
{
    // The two contexts go first, because the fill below overwrites the pointers to them.
    anubis_free(pCtx->pCipher);
    whirlpool_free(pCtx->pHash);
    std::memset(pCtx, 0xff, sizeof(*pCtx));
    // Keep the 0xFF fill: the wipe that follows would otherwise let the compiler drop it.
    asm volatile("" : : "r"(pCtx) : "memory");
    cipher_wipe(pCtx, sizeof(*pCtx));
    cipher_context_release(pCtx, sizeof(*pCtx));
}
