#pragma once
// The seeded random generator: entropy from the system's random source, the
// clock, the cursor and the time-stamp counter, hashed with Whirlpool into an
// Anubis key that encrypts a counter. Nothing here throws.

#include "outputs/cipher/anubis.h"
#include "outputs/cipher/whirlpool.h"

#include <cstdint>

struct cprng_ctx {
    whirlpool_ctx *pHash;    // owned
    anubis_ctx *pCipher;     // owned
    int32_t iSeeded;         // 1 after cprng_seed() and after every cprng_generate()
    uint64_t uCounter[2];    // counter-mode input, low word first
    uint8_t uState[64];      // entropy state, replaced on every generation
    uint8_t uPool[40];       // entropy pool; its first 16 bytes change after every generation
    uint8_t uBlock[16];      // last cipher block, zeroed after use
    uint32_t uLastCursor[2]; // the cursor's two coordinates as last read
};

// A new zeroed generator with its own hash and cipher contexts; null when any
// allocation fails (nothing is left allocated then).
cprng_ctx *cprng_new();

// Fills counter, pool and state from the system's random source. 0 on success;
// -1 when the source is unavailable, -2, -3 or -4 when the 16-, 40- or 64-byte
// request fails (what was filled before stays).
int cprng_seed(cprng_ctx *pCtx);

// Re-keys from fresh entropy and writes cbOut bytes to puOut in counter mode;
// a null puOut or a count of 0 only re-keys. Returns 0.
int cprng_generate(cprng_ctx *pCtx, uint8_t *puOut, uint64_t cbOut);

// Frees both contexts (each wiped), fills the generator with 0xFF bytes and then
// with zeros, and frees it. pCtx must not be null.
void cprng_free(cprng_ctx *pCtx);
