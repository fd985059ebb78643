// Tests of the network engine's construction: the handshake key file, the
// contexts, the seeding failure, and what construction leaves behind.
#include "outputs/net/netminiengine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/random/random.h"
#include "tests/support/net_fixture.h"

namespace {

// The count includes the "." and ".." entries and the descriptor opendir() itself holds. These are
// the same in every call, so only differences between two counts mean anything.
int OpenDescriptors()
{
    int iCount = 0;
    DIR *pDir = opendir("/proc/self/fd");
    while (readdir(pDir) != nullptr)
        iCount++;
    closedir(pDir);
    return iCount;
}

} // namespace

TEST(NetMiniEngine, KeyFileCasesEachLogTheirLineAndLeaveNoCipher)
{
    const std::string strKey = test_endpoint_key_hex();
    struct Case {
        const char *cpName;
        std::string strContent; // empty: no file
        mode_t Mode;
        bool bOtherOwner;
        const char *cpLine; // null: the key is used
    };
    // A usable file belongs to the expected owner, gives no access to group or others, and holds
    // exactly 32 hex digits in either case, with white space allowed only around them. The
    // "non-hex" and "two words" cases keep 32 characters or digits, so the length alone cannot
    // refuse them.
    const Case kCases[] = {
        {"missing", "", 0600, false, "clNetMiniEngine::Init(): no endpoint key configured"},
        {"0644", strKey, 0644, false,
         "clNetMiniEngine::Init(): endpoint key file has unsafe permissions"},
        {"0660", strKey, 0660, false,
         "clNetMiniEngine::Init(): endpoint key file has unsafe permissions"},
        {"other owner", strKey, 0600, true,
         "clNetMiniEngine::Init(): endpoint key file has unsafe permissions"},
        {"31 digits", strKey.substr(0, 31), 0600, false,
         "clNetMiniEngine::Init(): endpoint key file is malformed"},
        {"33 digits", strKey + "0", 0600, false,
         "clNetMiniEngine::Init(): endpoint key file is malformed"},
        {"non-hex", strKey.substr(0, 31) + "g", 0600, false,
         "clNetMiniEngine::Init(): endpoint key file is malformed"},
        {"two words", strKey.substr(0, 16) + " " + strKey.substr(16), 0600, false,
         "clNetMiniEngine::Init(): endpoint key file is malformed"},
        {"mode 0600", strKey, 0600, false, nullptr},
        {"white space around", "  \t" + strKey + " \r\n\n", 0400, false, nullptr},
        {"upper case", "3C9107E45AB2681FD34E802B9675C10A", 0600, false, nullptr},
    };
    for (const Case &C : kCases) {
        SCOPED_TRACE(C.cpName);
        LogCapture Log;
        // Log and the key file both have to be in place before the engine, whose constructor reads
        // the file and writes the line looked for.
        TestEndpointKey Key(C.strContent.empty() ? nullptr : C.strContent.c_str(), C.Mode, false);
        // Changing the owner needs privileges; without them this one case is skipped and the
        // others still run.
        if (C.bOtherOwner && chown(Key.Path().c_str(), 65534, 65534) != 0) {
            std::cout << "[ skipped ] " << C.cpName << ": cannot change the owner\n";
            continue;
        }
        clNetMiniEngine Engine;
        EXPECT_EQ(Engine.pCipher != nullptr, C.cpLine == nullptr);
        // A refused key costs the engine its cipher only: construction succeeds, with hash and
        // random generator present.
        EXPECT_NE(Engine.pHash, nullptr);
        EXPECT_NE(Engine.pRandom, nullptr);
        if (C.cpLine != nullptr) {
            EXPECT_EQ(count_log_lines(Log, '#', C.cpLine), 1) << log_text(Log);
        } else {
            // "endpoint key" occurs in each of the refusal lines above, so one search rules them
            // all out.
            EXPECT_EQ(count_log_lines(Log, '#', "endpoint key"), 0) << log_text(Log);
            EXPECT_EQ(Engine.pCipher->iKeyBits, 128);
        }
        const std::string strText = log_text(Log);
        EXPECT_EQ(strText.find(strKey), std::string::npos);
        // Stricter than the check before: not even the first 8 digits of the key may reach the
        // log, whether the key was used or refused.
        EXPECT_EQ(strText.find(strKey.substr(0, 8)), std::string::npos);
    }
}

TEST(NetMiniEngine, TheKeyIsTheOneTheFileNames)
{
    TestEndpointKey Key;
    clNetMiniEngine Engine;
    ASSERT_NE(Engine.pCipher, nullptr);
    // The reference is set up from the key's raw bytes, without the file. Equal output for one
    // block shows that the hex digits were turned into the same bytes in the same order.
    anubis_ctx *pReference = anubis_new(128);
    anubis_keysetup(pReference, test_endpoint_key());
    const uint8_t uBlock[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t uA[16], uB[16];
    anubis_encrypt(Engine.pCipher, uA, uBlock);
    anubis_encrypt(pReference, uB, uBlock);
    EXPECT_EQ(std::memcmp(uA, uB, 16), 0);
    // Freed by hand, so no ASSERT may stand between anubis_new() and here: it would return early
    // and leak the context.
    anubis_free(pReference);
}

TEST(NetMiniEngine, MembersAfterConstruction)
{
    TestEndpointKey Key;
    // The engine keeps this pointer and no copy, so Settings is declared first and outlives it.
    clXmlElement Settings("network");
    clNetMiniEngine Engine(&Settings);
    EXPECT_EQ(Engine.pSettings, &Settings);
    EXPECT_EQ(Engine.uEndpointPeriod, 100U);
    EXPECT_EQ(Engine.uSendDoPPhase, 0U);
    EXPECT_FALSE(Engine.bStreamPCM);
    EXPECT_FALSE(Engine.bStreamSDM);
    EXPECT_TRUE(Engine.bIPv6);
    EXPECT_EQ(Engine.spEndpoint, nullptr);
    EXPECT_TRUE(Engine.mapEndpoints.empty());
    EXPECT_NE(Engine.pWinsock, nullptr);
    EXPECT_EQ(Engine.pRandom->iSeeded, 1);
    EXPECT_FALSE(Engine.IsActive());
    // Destruction of an engine that never connected logs no failure.
    LogCapture Log;
    {
        // The inner braces run the destructor before the log is examined.
        clNetMiniEngine Other;
    }
    EXPECT_EQ(count_log_lines(Log, '!', "~clNetMiniEngine"), 0) << log_text(Log);
}

TEST(NetMiniEngine, ASourceThatCannotSeedMakesTheConstructorThrow)
{
    TestEndpointKey Key;
    // 0 makes the source unavailable altogether; 1 to 3 leave it available and select the request
    // that fails.
    for (int iFail : {0, 1, 2, 3}) {
        clRandomTestScript Script;
        Script.bAvailable = iFail != 0;
        Script.iFailRequest = iFail;
        random_set_test_script(&Script);
        try {
            clNetMiniEngine Engine;
            ADD_FAILURE() << "no exception for failure " << iFail;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "clNetMiniEngine::Init()");
        }
        // The hook holds a pointer to the local Script, so it has to be cleared before the pass
        // ends. ADD_FAILURE() does not return, so this line is reached after a missing exception
        // too.
        random_set_test_script(nullptr);
    }
}

TEST(NetMiniEngine, AThousandEnginesLeaveNoDescriptor)
{
    TestEndpointKey Key;
    const int iBefore = OpenDescriptors();
    for (int i = 0; i < 1000; i++) {
        clNetMiniEngine Engine;
        // Makes sure that the key file was really read each time; engines without a key would
        // prove little about its descriptor.
        ASSERT_NE(Engine.pCipher, nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), iBefore);
}
