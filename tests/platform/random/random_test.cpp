// Tests of the entropy sources: the real random source, the file-time clock and
// the scripted stand-in.

#include "platform/random/random.h"

#include <gtest/gtest.h>
#include <time.h>
#include <vector>

TEST(RandomSource, RealSourceFillsLargeRequests)
{
    // The source is opened before the first fill.
    ASSERT_TRUE(random_source_open());
    std::vector<uint8_t> vecA(100000, 0), vecB(100000, 0);
    ASSERT_TRUE(random_source_fill(vecA.data(), vecA.size()));
    ASSERT_TRUE(random_source_fill(vecB.data(), vecB.size()));
    EXPECT_NE(vecA, vecB);
    // Both buffers start as zeros, so a fill that stopped early would leave a zero tail and push
    // this count over the limit.
    size_t uZeros = 0;
    for (uint8_t u : vecA)
        uZeros += u == 0;
    EXPECT_LT(uZeros, 1000U); // about 390 expected
    // An empty request succeeds even with a null pointer.
    EXPECT_TRUE(random_source_fill(nullptr, 0));
}

TEST(RandomSource, FileTimeCountsFrom1601In100Nanoseconds)
{
    const uint64_t uFileTime = random_system_file_time();
    const auto uUnix = static_cast<uint64_t>(::time(nullptr));
    // Ten million 100 ns units make a second, and 11644473600 seconds lie between the start of
    // 1601 and that of 1970.
    const uint64_t uSeconds = uFileTime / 10000000ULL - 11644473600ULL;
    // Takes the smaller from the larger because an unsigned difference would wrap. The two seconds
    // allow for the clocks being read one after the other.
    EXPECT_LE(uSeconds > uUnix ? uSeconds - uUnix : uUnix - uSeconds, 2U);
    int32_t iX = 1, iY = 1;
    EXPECT_FALSE(random_cursor_pos(&iX, &iY));
    const uint64_t uA = random_time_stamp_counter();
    EXPECT_GT(random_time_stamp_counter(), uA);
}

TEST(RandomSource, ScriptReplacesEverySource)
{
    clRandomTestScript Script;
    Script.uFillByte = 0xfe;
    Script.iFailRequest = 3;
    Script.uFileTime = 42;
    Script.uTimeStampCounter = 7;
    Script.bCursor = true;
    Script.iCursorX = -5;
    Script.iCursorY = 9;
    random_set_test_script(&Script);
    uint8_t uBytes[3];
    EXPECT_TRUE(random_source_open());
    EXPECT_TRUE(random_source_fill(uBytes, 2));
    EXPECT_TRUE(random_source_fill(uBytes + 2, 1));
    EXPECT_EQ(uBytes[0], 0xfe);
    // The bytes count up across requests and wrap: 0xfe and 0xff from the first, 0x00 from the
    // second. The third request is the one set to fail.
    EXPECT_EQ(uBytes[1], 0xff);
    EXPECT_EQ(uBytes[2], 0x00);
    EXPECT_FALSE(random_source_fill(uBytes, 1));
    EXPECT_EQ(random_system_file_time(), 42U);
    EXPECT_EQ(random_time_stamp_counter(), 7U);
    int32_t iX = 0, iY = 0;
    EXPECT_TRUE(random_cursor_pos(&iX, &iY));
    EXPECT_EQ(iX, -5);
    EXPECT_EQ(iY, 9);
    Script.bAvailable = false;
    random_set_test_script(&Script);
    EXPECT_FALSE(random_source_open());
    // Null brings the real sources back, so later tests in this process do not run on the script.
    random_set_test_script(nullptr);
    EXPECT_TRUE(random_source_open());
    EXPECT_FALSE(random_cursor_pos(&iX, &iY));
}
