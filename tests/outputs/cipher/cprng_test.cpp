// Tests of the seeded random generator: seeding results with scripted and real
// sources, the output against a step-by-step model, counters and the wipe.

#include "outputs/cipher/cprng.h"

#include "platform/random/random.h"
#include "tests/support/cipher_memory_probe.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <utility>

namespace {

// Installs a script for one test and the real sources again afterwards.
struct ScriptedSources {
    // The destructor also runs when an ASSERT_ macro returns early from a test, so a scripted
    // failure cannot leak into the next test.
    explicit ScriptedSources(const clRandomTestScript &Script) { random_set_test_script(&Script); }
    ~ScriptedSources() { random_set_test_script(nullptr); }
};

// Seeding draws 16 + 40 + 64 bytes counting up from 0x10, so the last one is 0x87 and none is
// zero; the seeding test relies on that to tell filled fields from untouched ones. The eight bytes
// of each time value differ from one another, so a wrong byte order changes the result.
clRandomTestScript fixed_script()
{
    clRandomTestScript Script;
    Script.uFillByte = 0x10;
    Script.uFileTime = 0x01d9a1b2c3d4e5f6ULL;
    Script.uTimeStampCounter = 0x1122334455667788ULL;
    return Script;
}

// Shifting fixes the order as lowest byte first whatever the host's order: 640 in four bytes
// becomes 80 02 00 00. At most eight bytes make sense, since the shift must stay below 64.
void le_bytes(uint64_t uValue, uint8_t *puOut, int cbBytes)
{
    for (int b = 0; b < cbBytes; b++)
        puOut[b] = static_cast<uint8_t>(uValue >> (8 * b));
}

// The generator's algorithm written out step by step from the module's own
// Anubis and Whirlpool, over a copy of the state.
struct Model {
    // One 128-bit counter, with the low word in element 0 and the carry going into element 1.
    uint64_t uCounter[2] = {};
    uint8_t uPool[40] = {};
    uint8_t uState[64] = {};
    bool bSeeded = false;
    bool bHaveCursor = false;
    // Starts at 0,0, so a first cursor position of 0,0 counts as unmoved and is not hashed.
    uint32_t uLastCursor[2] = {};

    // What cprng_seed() does with the fixed script's bytes 0x10, 0x11, ...
    void Seed(const clRandomTestScript &Script)
    {
        // One running value feeds all three fields in this order: the counter gets 0x10 to 0x1f,
        // the pool 0x20 to 0x47 and the state 0x48 to 0x87. Another order would give every field
        // different bytes.
        uint8_t uNext = Script.uFillByte;
        uint8_t uCounterBytes[16];
        for (auto &u : uCounterBytes)
            u = uNext++;
        std::memcpy(uCounter, uCounterBytes, 16);
        for (auto &u : uPool)
            u = uNext++;
        for (auto &u : uState)
            u = uNext++;
        // The time stamp counter is mixed into the first eight pool bytes only, lowest byte first:
        // pool byte 0 becomes 0x20 ^ 0x88 = 0xa8, while bytes 8 to 39 keep their fill.
        uint8_t uTsc[8];
        le_bytes(Script.uTimeStampCounter, uTsc, 8);
        for (int b = 0; b < 8; b++)
            uPool[b] ^= uTsc[b];
        bSeeded = true;
    }

    // The low word wraps from 2^64 - 1 to 0, and only that wrap moves the high word.
    void Increment()
    {
        if (++uCounter[0] == 0) ++uCounter[1];
    }

    // Encrypts the counter as it stands, low word first. Callers must increment before each call,
    // or two blocks under one key would be equal.
    void EncryptCounter(anubis_ctx *pCipher, uint8_t *puOut) const
    {
        uint8_t uIn[16];
        le_bytes(uCounter[0], uIn, 8);
        le_bytes(uCounter[1], uIn + 8, 8);
        anubis_encrypt(pCipher, puOut, uIn);
    }

    // Each call hashes the time, a moved cursor, the pool and the old state into a fresh key,
    // replaces the state, and then encrypts successive counter values as output. Pool, state,
    // counter and last cursor carry over, so the model must see the same sequence of calls as the
    // real context.
    std::vector<uint8_t> Generate(const clRandomTestScript &Script, uint64_t cbOut)
    {
        whirlpool_ctx *pHash = whirlpool_new();
        anubis_ctx *pCipher = anubis_new(320);
        uint8_t uTime[8];
        le_bytes(Script.uFileTime, uTime, 8);
        whirlpool_add(pHash, uTime, 8);
        if (Script.bCursor) {
            // The signed coordinates are compared and hashed as 32-bit patterns, so -3 becomes
            // 0xfffffffd.
            const uint32_t uCursor[2] = {static_cast<uint32_t>(Script.iCursorX),
                                         static_cast<uint32_t>(Script.iCursorY)};
            // An unmoved cursor adds nothing to the hash. With the script's constant 640, -3 the
            // first call hashes eight extra bytes and the later calls none.
            if (uCursor[0] != uLastCursor[0] || uCursor[1] != uLastCursor[1]) {
                uint8_t uBytes[8];
                le_bytes(uCursor[0], uBytes, 4);
                le_bytes(uCursor[1], uBytes + 4, 4);
                whirlpool_add(pHash, uBytes, 8);
            }
            uLastCursor[0] = uCursor[0];
            uLastCursor[1] = uCursor[1];
        }
        whirlpool_add(pHash, uPool, 40);
        // Without a seed or an earlier call only the last 24 state bytes, 40 to 63, go in. Seed()
        // sets bSeeded, so the comparison below takes the 64-byte path from its first call.
        whirlpool_add(pHash, bSeeded ? uState : uState + 40, bSeeded ? 64 : 24);
        whirlpool_finalize(pHash, uState);
        // The key must be taken here, while uState still holds the first digest; the next step
        // overwrites it. The 320-bit key is 40 bytes, which the 64-byte digest covers.
        anubis_keysetup(pCipher, uState);
        // The state kept for the next call is the hash of the digest that supplied the key, not
        // that digest itself.
        uint8_t uNewState[64];
        whirlpool_digest(pHash, uNewState, uState, 64);
        std::memcpy(uState, uNewState, 64);
        bSeeded = true;
        std::vector<uint8_t> vecOut;
        // With no output the key and state have already changed, but the counter and the pool stay
        // as they were.
        if (cbOut) {
            while (vecOut.size() < cbOut) {
                Increment();
                uint8_t uBlock[16];
                EncryptCounter(pCipher, uBlock);
                // The last block is cut to what is still wanted: 33 bytes take 16, 16 and 1, and
                // the other 15 bytes are dropped.
                const size_t cbTake = std::min<size_t>(16, cbOut - vecOut.size());
                vecOut.insert(vecOut.end(), uBlock, uBlock + cbTake);
            }
            // One more counter value is spent on a block that is never output. It replaces the
            // first 16 of the 40 pool bytes and so feeds the next call's key.
            Increment();
            EncryptCounter(pCipher, uPool);
        }
        whirlpool_free(pHash);
        anubis_free(pCipher);
        return vecOut;
    }
};

} // namespace

TEST(Cprng, SeedResultsForEachScriptedFailure)
{
    // The columns are whether the source is available, which request fails (0 for none) and the
    // expected result. Failing request n gives -(n + 1), and an unavailable source gives -1.
    struct {
        bool bAvailable;
        int iFailRequest;
        int iResult;
    } const kCases[] = {{true, 0, 0}, {false, 0, -1}, {true, 1, -2}, {true, 2, -3}, {true, 3, -4}};
    for (const auto &Case : kCases) {
        clRandomTestScript Script = fixed_script();
        Script.bAvailable = Case.bAvailable;
        Script.iFailRequest = Case.iFailRequest;
        ScriptedSources Sources(Script);
        cprng_ctx *pCtx = cprng_new();
        ASSERT_NE(pCtx, nullptr);
        EXPECT_EQ(cprng_seed(pCtx), Case.iResult) << Case.iFailRequest;
        EXPECT_EQ(pCtx->iSeeded, Case.iResult == 0 ? 1 : 0);
        // What was filled before the failure stays; the rest is still zero.
        const int iFilled = Case.iResult == 0 ? 3 : (Case.iResult == -1 ? 0 : -Case.iResult - 2);
        // Results -2, -3 and -4 mean 0, 1 and 2 fields filled. The last byte of the pool and of
        // the state is checked, so a partial fill would not pass as complete.
        EXPECT_EQ(pCtx->uCounter[0] != 0, iFilled >= 1);
        EXPECT_EQ(pCtx->uPool[39] != 0, iFilled >= 2);
        EXPECT_EQ(pCtx->uState[63] != 0, iFilled >= 3);
        cprng_free(pCtx);
    }
}

TEST(Cprng, SeedFromTheRealSourceAndTwoGeneratorsDiffer)
{
    cprng_ctx *pA = cprng_new();
    cprng_ctx *pB = cprng_new();
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(cprng_seed(pA), 0);
    EXPECT_EQ(cprng_seed(pB), 0);
    uint8_t uA[64], uB[64];
    EXPECT_EQ(cprng_generate(pA, uA, sizeof(uA)), 0);
    EXPECT_EQ(cprng_generate(pB, uB, sizeof(uB)), 0);
    EXPECT_NE(std::memcmp(uA, uB, sizeof(uA)), 0);
    cprng_free(pA);
    cprng_free(pB);
}

TEST(Cprng, OutputEqualsTheStepByStepModel)
{
    for (bool bCursor : {false, true}) {
        clRandomTestScript Script = fixed_script();
        Script.bCursor = bCursor;
        Script.iCursorX = 640;
        Script.iCursorY = -3;
        ScriptedSources Sources(Script);
        cprng_ctx *pCtx = cprng_new();
        ASSERT_NE(pCtx, nullptr);
        ASSERT_EQ(cprng_seed(pCtx), 0);
        Model Ref;
        Ref.Seed(Script);
        // The sizes cover a cut block, a re-key alone, a single byte, an exact block and longer
        // runs. They share one context, so an error in the state left by one call also shows in
        // the next.
        for (uint64_t cbOut : {20ULL, 0ULL, 1ULL, 16ULL, 33ULL, 100ULL}) {
            // The extra byte is a guard against writing too far, and it keeps the vector from
            // being empty when cbOut is 0.
            std::vector<uint8_t> vecOut(cbOut + 1, 0xee);
            ASSERT_EQ(cprng_generate(pCtx, vecOut.data(), cbOut), 0);
            const std::vector<uint8_t> vecModel = Ref.Generate(Script, cbOut);
            EXPECT_EQ(std::vector<uint8_t>(vecOut.begin(), vecOut.end() - 1), vecModel) << cbOut;
            EXPECT_EQ(vecOut.back(), 0xee) << "written past " << cbOut << " bytes";
            EXPECT_EQ(pCtx->uCounter[0], Ref.uCounter[0]);
            EXPECT_EQ(std::memcmp(pCtx->uPool, Ref.uPool, 40), 0);
            EXPECT_EQ(std::memcmp(pCtx->uState, Ref.uState, 64), 0);
        }
        cprng_free(pCtx);
    }
}

TEST(Cprng, CountsOfBlocksAndTheRekeyWithoutOutput)
{
    ScriptedSources Sources(fixed_script());
    cprng_ctx *pCtx = cprng_new();
    ASSERT_NE(pCtx, nullptr);
    ASSERT_EQ(cprng_seed(pCtx), 0);
    const uint64_t uStart = pCtx->uCounter[0];
    uint8_t uOut[20];
    EXPECT_EQ(cprng_generate(pCtx, uOut, 20), 0);
    EXPECT_EQ(pCtx->uCounter[0] - uStart, 3U); // two blocks and the re-key
    // Of the second block only 4 bytes were output; the other 12 must not remain in the context.
    for (uint8_t u : pCtx->uBlock)
        EXPECT_EQ(u, 0);

    // No output: the key and the state still change; the counter does not.
    uint8_t uState[64];
    anubis_ctx KeyBefore = *pCtx->pCipher;
    std::memcpy(uState, pCtx->uState, 64);
    // A null buffer counts as no output even with a length of 16, and the call still succeeds.
    EXPECT_EQ(cprng_generate(pCtx, nullptr, 16), 0);
    EXPECT_EQ(pCtx->uCounter[0] - uStart, 3U);
    EXPECT_NE(std::memcmp(&KeyBefore, pCtx->pCipher, sizeof(KeyBefore)), 0);
    EXPECT_NE(std::memcmp(uState, pCtx->uState, 64), 0);
    KeyBefore = *pCtx->pCipher;
    EXPECT_EQ(cprng_generate(pCtx, uOut, 0), 0);
    EXPECT_NE(std::memcmp(&KeyBefore, pCtx->pCipher, sizeof(KeyBefore)), 0);
    EXPECT_EQ(pCtx->iSeeded, 1);
    cprng_free(pCtx);
}

TEST(Cprng, CounterCarriesIntoTheHighWordAndNeverRepeats)
{
    ScriptedSources Sources(fixed_script());
    cprng_ctx *pCtx = cprng_new();
    ASSERT_NE(pCtx, nullptr);
    ASSERT_EQ(cprng_seed(pCtx), 0);
    // Starts at 2^64 - 2, so the two output blocks use 2^64 - 1 and 0, and the re-key uses 1. The
    // carry thus falls in the middle of a call.
    pCtx->uCounter[0] = ~0ULL - 1;
    const uint64_t uHigh = pCtx->uCounter[1];
    uint8_t uOut[32];
    cprng_generate(pCtx, uOut, 32);
    EXPECT_EQ(pCtx->uCounter[0], 1U);
    EXPECT_EQ(pCtx->uCounter[1], uHigh + 1);

    // Every block of 10,000 calls of random sizes: no counter value (and so no
    // block under one key) twice, and no 16-byte output block twice.
    std::mt19937 Rng(3);
    std::set<std::pair<uint64_t, uint64_t>> setCounters;
    std::set<std::string> setBlocks;
    std::vector<uint8_t> vecOut;
    for (int iCall = 0; iCall < 10000; iCall++) {
        const uint64_t cbOut = Rng() % 64;
        vecOut.assign(cbOut, 0);
        const std::pair<uint64_t, uint64_t> Before{pCtx->uCounter[1], pCtx->uCounter[0]};
        cprng_generate(pCtx, vecOut.data(), cbOut);
        // Sizes run from 0 to 63: 0 bytes use no counter value, 1 to 16 use two, and 63 use four
        // for output and one for the re-key.
        const uint64_t uBlocks = cbOut ? (cbOut + 15) / 16 + 1 : 0;
        ASSERT_EQ(pCtx->uCounter[0] - Before.second, uBlocks);
        // The high word can be taken from before the call: the low word starts at 1 and grows by
        // at most 5 in each of 10,000 calls, so it does not wrap here.
        for (uint64_t i = 1; i <= uBlocks; i++)
            EXPECT_TRUE(setCounters.insert({Before.first, Before.second + i}).second);
        // Only whole blocks are compared, because a short tail could repeat by chance.
        for (uint64_t u = 0; u + 16 <= cbOut; u += 16)
            EXPECT_TRUE(
                setBlocks.insert(std::string(vecOut.begin() + u, vecOut.begin() + u + 16)).second);
    }
    cprng_free(pCtx);
}

TEST(Cprng, AllocationFailuresLeaveNothingAndFreeWipesEverything)
{
    CipherMemoryProbe Probe;
    for (int iFail = 1; iFail <= 3; iFail++) {
        // The count restarts each round so that iFail names the first, second or third allocation
        // within cprng_new(). Whatever was allocated before the failure has to be released again.
        Probe.iAllocs = 0;
        Probe.iFailAlloc = iFail;
        EXPECT_EQ(cprng_new(), nullptr) << iFail;
        EXPECT_EQ(Probe.iLive, 0) << iFail;
    }
    Probe.iAllocs = 0;
    Probe.iFailAlloc = 0;
    // The failing rounds released blocks too, so these counts must restart before the full life of
    // one context is measured.
    Probe.iReleased = Probe.iReleasedDirty = 0;
    cprng_ctx *pCtx = cprng_new();
    ASSERT_NE(pCtx, nullptr);
    EXPECT_EQ(pCtx->pCipher->iKeyBits, 320);
    EXPECT_EQ(pCtx->iSeeded, 0);
    uint8_t uOut[40];
    // Seeding and generating put data into the context, the cipher and the hash, so the check for
    // dirty releases has something to find.
    cprng_seed(pCtx);
    cprng_generate(pCtx, uOut, sizeof(uOut));
    cprng_free(pCtx);
    EXPECT_EQ(Probe.iReleased, 3);
    EXPECT_EQ(Probe.iReleasedDirty, 0);
    EXPECT_EQ(Probe.iLive, 0);
}
