#pragma once
// The Anubis block cipher (first-submission S-box) for 128-bit keys: 128-bit
// blocks, 12 rounds, over heap contexts. Nothing here throws.

#include <cstdint>

struct anubis_ctx {
    int32_t iKeyBits;             // recorded by anubis_new(), 128 after anubis_keysetup()
    int32_t iRounds;              // R, 12 after anubis_keysetup()
    uint32_t uRoundKeyEnc[19][4]; // encryption round keys 0..R
    uint32_t uRoundKeyDec[19][4]; // decryption round keys 0..R
};

// A new zeroed context recording iKeyBits; null when memory is short.
anubis_ctx *anubis_new(int32_t iKeyBits);

// Sets key bits 128 and rounds 12 and computes both key schedules from the
// 16-byte key (four big-endian 32-bit words).
void anubis_keysetup(anubis_ctx *pCtx, const uint8_t *puKey);

// Encrypts (decrypts) one 16-byte block from puIn into puOut; the two may be the
// same buffer. The context must have had anubis_keysetup().
void anubis_encrypt(const anubis_ctx *pCtx, uint8_t *puOut, const uint8_t *puIn);
void anubis_decrypt(const anubis_ctx *pCtx, uint8_t *puOut, const uint8_t *puIn);

// Wipes the whole context and frees it; null does nothing.
void anubis_free(anubis_ctx *pCtx);

// The S-box and the round constants the tables are built from (for tests).
const uint8_t *anubis_sbox();
uint32_t anubis_round_constant(int iRound);
