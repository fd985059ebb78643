#pragma once
// The Whirlpool hash (ISO/IEC 10118-3 final version, 512-bit digest) over heap
// contexts. Nothing here throws.

#include <cstdint>

struct whirlpool_ctx {
    uint8_t uBitLength[32]; // message bits hashed so far, a 256-bit big-endian integer
    uint8_t uBuffer[64];    // the block being filled
    int32_t iBufferBits;    // bits held in the buffer
    int32_t iBufferPos;     // index of the byte being filled
    uint64_t uHash[8];      // the chaining value
};

// A new zeroed context, ready to hash; null when memory is short.
whirlpool_ctx *whirlpool_new();

// Starts a new message; returns 0.
int whirlpool_init(whirlpool_ctx *pCtx);

// Appends cbData bytes, compressing every completed 64-byte block. The length is
// counted in 64 bits within the 256-bit total, so a call may take any count.
void whirlpool_add(whirlpool_ctx *pCtx, const uint8_t *puData, uint32_t cbData);

// Pads, compresses the last block or blocks and writes the 64-byte digest. The
// context needs whirlpool_init() before it hashes another message.
void whirlpool_finalize(whirlpool_ctx *pCtx, uint8_t *puDigest);

// whirlpool_init(), whirlpool_add() and whirlpool_finalize() in one call; the
// digest may be written over the data's own buffer.
void whirlpool_digest(whirlpool_ctx *pCtx, uint8_t *puDigest, const uint8_t *puData,
                      uint32_t cbData);

// The digest size in bytes: 64.
int whirlpool_digest_size();

// Wipes the whole context and frees it; null does nothing.
void whirlpool_free(whirlpool_ctx *pCtx);

// The S-box the tables are built from (for tests).
const uint8_t *whirlpool_sbox();
