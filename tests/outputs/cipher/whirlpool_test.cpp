// Tests of the Whirlpool hash: published vectors through every way of feeding
// it, the digest in place, re-initialisation and the wipe.

#include "outputs/cipher/whirlpool.h"

#include "tests/support/cipher_memory_probe.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct clVector {
    std::string strMessage;
    // Compared as text with the output of bytes_hex(), so the fixture must use the same letter
    // case.
    std::string strDigest;
};

// Fixture lines: msg=empty string | msg="text" | msg=N times "text", then hex=digest.
std::vector<clVector> load_vectors()
{
    std::vector<clVector> vecCases;
    for (const std::string &strLine : test_data_lines("outputs/data/whirlpool-vectors.txt")) {
        // Searching from the end keeps a message that itself contains the separator intact. The
        // offsets 4 and 5 skip "msg=" and " hex=".
        const size_t uHex = strLine.rfind(" hex=");
        std::string strMsg = strLine.substr(4, uHex - 4);
        clVector Case;
        Case.strDigest = strLine.substr(uHex + 5);
        if (strMsg != "empty string") {
            size_t uRepeat = 1;
            const size_t uTimes = strMsg.find(" times ");
            if (uTimes != std::string::npos) {
                // A line with 3 times "ab" gives ababab; the 7 skips " times ". A quoted text that
                // itself contained " times " would make std::stoul throw, so the fixture must not
                // have one.
                uRepeat = std::stoul(strMsg.substr(0, uTimes));
                strMsg = strMsg.substr(uTimes + 7);
            }
            // Drops the opening and closing quotes.
            const std::string strUnit = strMsg.substr(1, strMsg.size() - 2);
            for (size_t i = 0; i < uRepeat; i++)
                Case.strMessage += strUnit;
        }
        vecCases.push_back(Case);
    }
    return vecCases;
}

// The pointer is valid only while the string lives and is not changed.
const uint8_t *bytes(const std::string &str)
{
    return reinterpret_cast<const uint8_t *>(str.data());
}

} // namespace

TEST(Whirlpool, SboxAndDigestSize)
{
    // Only the first eight table entries are checked here; the vectors exercise the table as a
    // whole.
    const uint8_t kStart[8] = {0x18, 0x23, 0xc6, 0xe8, 0x87, 0xb8, 0x01, 0x4f};
    EXPECT_EQ(std::memcmp(whirlpool_sbox(), kStart, 8), 0);
    EXPECT_EQ(whirlpool_digest_size(), 64);
}

TEST(Whirlpool, PublishedVectorsThroughEveryFeed)
{
    const auto vecCases = load_vectors();
    // The other tests pick vectors by index (0, 2, 3 and 5), so the order of the fixture lines
    // matters as well as their number.
    ASSERT_EQ(vecCases.size(), 8U);
    EXPECT_EQ(vecCases.back().strMessage.size(), 1000000U);
    whirlpool_ctx *pCtx = whirlpool_new();
    ASSERT_NE(pCtx, nullptr);
    std::mt19937 Rng(11);
    uint8_t uDigest[64];
    for (const clVector &Case : vecCases) {
        const auto cbMessage = static_cast<uint32_t>(Case.strMessage.size());
        // From the second vector on, the context arrives here already finalized and without
        // whirlpool_init(), so this also checks that the one-call digest starts afresh by itself.
        whirlpool_digest(pCtx, uDigest, bytes(Case.strMessage), cbMessage);
        EXPECT_EQ(bytes_hex(uDigest, 64), Case.strDigest) << "digest, " << cbMessage << " bytes";

        whirlpool_init(pCtx);
        whirlpool_add(pCtx, bytes(Case.strMessage), cbMessage);
        whirlpool_finalize(pCtx, uDigest);
        EXPECT_EQ(bytes_hex(uDigest, 64), Case.strDigest) << "one add, " << cbMessage << " bytes";

        whirlpool_init(pCtx);
        for (uint32_t uDone = 0; uDone < cbMessage;) {
            // Parts of 0 to 200 bytes start and end at varying places in the hash's 64-byte
            // blocks, so partly filled, exactly filled and several whole blocks all occur. The
            // generator's fixed seed makes a failure repeatable.
            const uint32_t cbPart = std::min<uint32_t>(Rng() % 201, cbMessage - uDone);
            whirlpool_add(pCtx, bytes(Case.strMessage) + uDone, cbPart);
            uDone += cbPart;
            // An add of nothing with a null pointer must leave the running hash unchanged at
            // whatever point it comes.
            if (Rng() % 4 == 0) whirlpool_add(pCtx, nullptr, 0);
        }
        whirlpool_finalize(pCtx, uDigest);
        EXPECT_EQ(bytes_hex(uDigest, 64), Case.strDigest) << "splits, " << cbMessage << " bytes";
    }
    whirlpool_free(pCtx);
}

TEST(Whirlpool, DigestInPlaceAndAfterReinitialising)
{
    const auto vecCases = load_vectors();
    whirlpool_ctx *pCtx = whirlpool_new();
    ASSERT_NE(pCtx, nullptr);
    // "abc" then "message digest" on one context, the second after whirlpool_init().
    whirlpool_add(pCtx, bytes(vecCases[2].strMessage), 3);
    uint8_t uDigest[64];
    whirlpool_finalize(pCtx, uDigest);
    EXPECT_EQ(bytes_hex(uDigest, 64), vecCases[2].strDigest);
    // A finalized context needs this before the next message when it is fed by whirlpool_add().
    whirlpool_init(pCtx);
    whirlpool_add(pCtx, bytes(vecCases[3].strMessage), 14);
    whirlpool_finalize(pCtx, uDigest);
    EXPECT_EQ(bytes_hex(uDigest, 64), vecCases[3].strDigest);

    // The 62 alphanumerics hashed over their own buffer (64 bytes, the digest's size).
    uint8_t uBuffer[64] = {};
    std::memcpy(uBuffer, vecCases[5].strMessage.data(), 62);
    // The message must be fully read before the digest is written over it. The digest is two bytes
    // longer than the message, hence the buffer of 64 rather than 62.
    whirlpool_digest(pCtx, uBuffer, uBuffer, 62);
    EXPECT_EQ(bytes_hex(uBuffer, 64), vecCases[5].strDigest);
    whirlpool_free(pCtx);
}

TEST(Whirlpool, NewIsReadyFreeWipesAndNullIsHarmless)
{
    CipherMemoryProbe Probe;
    whirlpool_free(nullptr);
    EXPECT_EQ(Probe.iReleased, 0);
    whirlpool_ctx *pCtx = whirlpool_new();
    ASSERT_NE(pCtx, nullptr);
    uint8_t uDigest[64];
    whirlpool_finalize(pCtx, uDigest); // the empty message, without whirlpool_init()
    EXPECT_EQ(bytes_hex(uDigest, 64), load_vectors()[0].strDigest);
    // Leaves message data in the context so that the wipe has something to clear; no digest is
    // taken from it.
    whirlpool_add(pCtx, uDigest, 64);
    whirlpool_free(pCtx);
    EXPECT_EQ(Probe.iReleased, 1);
    EXPECT_EQ(Probe.iReleasedDirty, 0);
    EXPECT_EQ(Probe.iLive, 0);
    // The allocation count is not reset here, so one more than the current count makes the very
    // next allocation fail.
    Probe.iFailAlloc = Probe.iAllocs + 1;
    EXPECT_EQ(whirlpool_new(), nullptr);
}
