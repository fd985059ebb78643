// Tests of the Anubis cipher: published vectors, the tables, inversion and the wipe.

#include "outputs/cipher/anubis.h"

#include "tests/support/cipher_memory_probe.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Returns the text between "name=" and the next space, so "key" on "key=00ff plain=11" gives uAt
// 0, uStart 4 and "00ff". The name must be present in the line, since the result of find is used
// unchecked. For the last field the second find returns npos, and substr clamps the huge length to
// the end of the line.
std::string field(const std::string &strLine, const std::string &strName)
{
    const size_t uAt = strLine.find(strName + "=");
    const size_t uStart = uAt + strName.size() + 1;
    return strLine.substr(uStart, strLine.find(' ', uStart) - uStart);
}

} // namespace

TEST(Anubis, PublishedVectorsEncryptAndDecrypt)
{
    const auto vecLines = test_data_lines("outputs/data/anubis-128-vectors.txt");
    // Without this count an empty fixture would skip the loop and the test would pass having
    // checked nothing.
    ASSERT_EQ(vecLines.size(), 2U);
    anubis_ctx *pCtx = anubis_new(256);
    ASSERT_NE(pCtx, nullptr);
    for (const std::string &strLine : vecLines) {
        const auto vecKey = hex_bytes(field(strLine, "key"));
        const auto vecPlain = hex_bytes(field(strLine, "plain"));
        const std::string strCipher = field(strLine, "cipher");
        anubis_keysetup(pCtx, vecKey.data());
        uint8_t uOut[16], uBack[16];
        anubis_encrypt(pCtx, uOut, vecPlain.data());
        EXPECT_EQ(bytes_hex(uOut, 16), strCipher) << strLine;
        anubis_decrypt(pCtx, uBack, uOut);
        EXPECT_EQ(bytes_hex(uBack, 16), bytes_hex(vecPlain.data(), 16)) << strLine;
    }
    anubis_free(pCtx);
}

TEST(Anubis, SboxMatchesFixtureAndIsAnInvolution)
{
    const auto vecLines = test_data_lines("outputs/data/anubis-original-sbox.txt");
    std::string strAll;
    // The added space keeps the last byte of one line apart from the first byte of the next.
    for (const auto &strLine : vecLines)
        strAll += strLine + " ";
    const auto vecSbox = hex_bytes(strAll);
    // Must be fatal, because the loop below indexes vecSbox up to 255.
    ASSERT_EQ(vecSbox.size(), 256U);
    const uint8_t *puSbox = anubis_sbox();
    for (int x = 0; x < 256; x++) {
        EXPECT_EQ(puSbox[x], vecSbox[x]) << x;
        EXPECT_EQ(puSbox[puSbox[x]], x) << x;
    }
    EXPECT_EQ(anubis_round_constant(0), 0xa7d3e671U);
    EXPECT_EQ(anubis_round_constant(1), 0xd0ac4d79U);
    EXPECT_EQ(anubis_round_constant(11), 0x4170a6f9U);
}

TEST(Anubis, KeySetupFixesBitsAndRoundsAndInvertsForRandomData)
{
    // The fixed seed repeats the same keys and blocks on every run, so a failure can be
    // reproduced.
    std::mt19937 Rng(7);
    for (int32_t iBits : {256, 320}) {
        anubis_ctx *pCtx = anubis_new(iBits);
        ASSERT_NE(pCtx, nullptr);
        EXPECT_EQ(pCtx->iKeyBits, iBits);
        for (int iCase = 0; iCase < 200; iCase++) {
            uint8_t uKey[16], uPlain[16], uOut[16], uInPlace[16], uBack[16];
            for (int i = 0; i < 16; i++) {
                uKey[i] = static_cast<uint8_t>(Rng());
                uPlain[i] = static_cast<uint8_t>(Rng());
            }
            anubis_keysetup(pCtx, uKey);
            // Key setup replaces the size given to anubis_new, 256 or 320, with 128. The round
            // count follows from that: 8 + 128 / 32 = 12.
            EXPECT_EQ(pCtx->iKeyBits, 128);
            EXPECT_EQ(pCtx->iRounds, 12);
            anubis_encrypt(pCtx, uOut, uPlain);
            std::memcpy(uInPlace, uPlain, 16);
            // Output and input are the same buffer here, so the cipher must not overwrite input
            // bytes it still has to read.
            anubis_encrypt(pCtx, uInPlace, uInPlace);
            EXPECT_EQ(std::memcmp(uOut, uInPlace, 16), 0);
            EXPECT_NE(std::memcmp(uOut, uPlain, 16), 0);
            anubis_decrypt(pCtx, uBack, uOut);
            EXPECT_EQ(std::memcmp(uBack, uPlain, 16), 0);
            anubis_decrypt(pCtx, uInPlace, uInPlace);
            EXPECT_EQ(std::memcmp(uInPlace, uPlain, 16), 0);
        }
        anubis_free(pCtx);
    }
}

TEST(Anubis, NewZeroesFreeWipesAndNullIsHarmless)
{
    CipherMemoryProbe Probe;
    anubis_free(nullptr);
    EXPECT_EQ(Probe.iReleased, 0);

    anubis_ctx *pCtx = anubis_new(256);
    ASSERT_NE(pCtx, nullptr);
    EXPECT_EQ(pCtx->iRounds, 0);
    EXPECT_EQ(pCtx->uRoundKeyEnc[18][3], 0U);
    const uint8_t uKey[16] = {1, 2, 3};
    // Loads key material first; otherwise the context would still be mostly zero and the clean
    // release below would prove little.
    anubis_keysetup(pCtx, uKey);
    anubis_free(pCtx);
    EXPECT_EQ(Probe.iReleased, 1);
    EXPECT_EQ(Probe.iReleasedDirty, 0);
    EXPECT_EQ(Probe.iLive, 0);

    // Makes the very next allocation fail, for example number 2 after one so far, and anubis_new
    // must report that as null.
    Probe.iFailAlloc = Probe.iAllocs + 1;
    EXPECT_EQ(anubis_new(256), nullptr);
}
