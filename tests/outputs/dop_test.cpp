// The DoP pulls: word layout, the single- and dual-wire marker cycles, short
// and stopped FIFOs, oversized pulls and the allocation-free steady state.
#include "outputs/miniengine.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// An SDM output of uChannels channels whose FIFO holds uCapacity bytes,
// started and empty.
class DoPFixture : public ::testing::Test {
protected:
    // The FIFO size is in bytes, not frames: a DoP frame takes two bytes per channel, so 64 bytes
    // hold 16 stereo frames. SetSize() has to come before any pull, since a FIFO without storage
    // makes the pull throw.
    void Open(uint32_t uChannels, size_t sizeCapacity)
    {
        Engine.Initialize(clString(""), uChannels, 0);
        Engine.bSDM = true;
        Engine.queueSDM.SetSize(sizeCapacity);
        Engine.Start();
    }
    void Queue(const Bytes &vecBytes)
    {
        // A failed ASSERT_ leaves only this helper; the calling test goes on.
        ASSERT_EQ(Engine.queueSDM.PushStatus(vecBytes.data(), vecBytes.size()), 0);
    }
    // The memory bytes of each word.
    static std::vector<Bytes> WordBytes(const std::vector<uint32_t> &vecWords)
    {
        // Copying keeps the host's memory order. The expected values below assume a little-endian
        // host, where the marker in the top eight bits comes last.
        std::vector<Bytes> vecOut;
        for (uint32_t uWord : vecWords) {
            Bytes b(4);
            std::memcpy(b.data(), &uWord, 4);
            vecOut.push_back(b);
        }
        return vecOut;
    }
    // Reads the first channel's word of each frame, so the result has one marker per frame.
    static std::vector<uint32_t> Markers(const std::vector<uint32_t> &vecWords, uint32_t uChannels)
    {
        std::vector<uint32_t> vecOut;
        for (size_t i = 0; i < vecWords.size(); i += uChannels)
            vecOut.push_back(vecWords[i] >> 24);
        return vecOut;
    }

    // The framework builds a new fixture for each test, so the marker cycle starts at phase 0
    // every time.
    clMiniEngine Engine;
};

TEST_F(DoPFixture, SingleWireWordsCarryTheMarkerAndTwoBytesPerChannel)
{
    Open(2, 64);
    // The bytes are interleaved by channel, so channel 0 gets 0x11 and 0x33 in the first frame.
    // The earlier byte goes into the higher bits, which gives the word 0x05113300; the second
    // frame carries the other marker, 0xFA.
    Queue({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // The fill pattern would show up in any word the pull failed to write.
    std::vector<uint32_t> vecWords(4, 0xDEADBEEF);
    EXPECT_EQ(Engine.PullDoP(vecWords.data(), 2), 0);
    const std::vector<Bytes> vecBytes = WordBytes(vecWords);
    EXPECT_EQ(vecBytes[0], (Bytes{0x00, 0x33, 0x11, 0x05}));
    EXPECT_EQ(vecBytes[1], (Bytes{0x00, 0x44, 0x22, 0x05}));
    EXPECT_EQ(vecBytes[2], (Bytes{0x00, 0x77, 0x55, 0xFA}));
    EXPECT_EQ(vecBytes[3], (Bytes{0x00, 0x88, 0x66, 0xFA}));
    EXPECT_EQ(Engine.queueSDM.GetCount(), 0u);
    // The word through the 24-bit packing is the DoP sample.
    unsigned char aPacked[3];
    // The packing drops the word's lowest byte, which is zero in a DoP word, so no data is lost.
    clMiniEngine::PackInt24LSB(aPacked, reinterpret_cast<const int32_t *>(vecWords.data()), 1);
    EXPECT_EQ(Bytes(aPacked, aPacked + 3), (Bytes{0x33, 0x11, 0x05}));
}

TEST_F(DoPFixture, DualWireCycleOverSixFrames)
{
    Open(1, 64);
    // Six frames of one channel at two bytes each use up the 12 bytes exactly.
    Queue(Bytes(12, 0x69));
    std::vector<uint32_t> vecWords(6);
    EXPECT_EQ(Engine.PullDoPDualWire(vecWords.data(), 6), 0);
    // Each marker is held for two frames here, so the cycle is four frames long and six frames
    // show it starting again.
    EXPECT_EQ(Markers(vecWords, 1), (std::vector<uint32_t>{0x06, 0x06, 0xF9, 0xF9, 0x06, 0x06}));
    EXPECT_EQ(vecWords[0] & 0x00FFFFFF, 0x696900u);
}

TEST_F(DoPFixture, SplitPullsEqualOnePull)
{
    Bytes vecData(16);
    // Gives 16 different values from 1 to 106, so a swapped, lost or repeated byte changes the
    // words.
    for (size_t i = 0; i < vecData.size(); i++)
        vecData[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<uint32_t> vecWhole(8), vecSplit(8);
    for (bool bDual : {false, true}) {
        SCOPED_TRACE(bDual);
        clMiniEngine One, Two;
        for (clMiniEngine *p : {&One, &Two}) {
            p->Initialize(clString(""), 2, 0);
            p->bSDM = true;
            p->queueSDM.SetSize(64);
            p->Start();
            ASSERT_EQ(p->queueSDM.PushStatus(vecData.data(), vecData.size()), 0);
        }
        auto Pull = [bDual](clMiniEngine &E, uint32_t *pOut, uint64_t uFrames) {
            return bDual ? E.PullDoPDualWire(pOut, uFrames) : E.PullDoP(pOut, uFrames);
        };
        EXPECT_EQ(Pull(One, vecWhole.data(), 4), 0);
        // The split after three frames falls between the two frames that share the marker 0xF9 in
        // dual-wire mode, so the phase must survive from one call to the next. The second pull
        // writes at word 6, three frames of two channels on.
        EXPECT_EQ(Pull(Two, vecSplit.data(), 3), 0);
        EXPECT_EQ(Pull(Two, vecSplit.data() + 6, 1), 0);
        EXPECT_EQ(vecWhole, vecSplit);
        EXPECT_EQ(One.uDoPPhase, Two.uDoPPhase);
    }
}

TEST_F(DoPFixture, ZeroFramesMoveNothing)
{
    Open(2, 64);
    Queue({1, 2, 3, 4});
    uint32_t uWord = 0x12345678;
    EXPECT_EQ(Engine.PullDoP(&uWord, 0), 0);
    EXPECT_EQ(Engine.PullDoPDualWire(&uWord, 0), 0);
    EXPECT_EQ(uWord, 0x12345678u);
    EXPECT_EQ(Engine.uDoPPhase, 0u);
    EXPECT_EQ(Engine.queueSDM.GetCount(), 4u);
}

TEST_F(DoPFixture, ShortFifoGivesDoPSilenceAndKeepsItsBytes)
{
    Open(2, 64);
    Queue({0x11, 0x22, 0x33}); // one frame of two needs 4 bytes
    std::vector<uint32_t> vecWords(4);
    // Two frames need 8 bytes and only 3 are queued. The whole pull becomes silence with status 1
    // and nothing is taken, so no frame is split, yet the markers still advance.
    EXPECT_EQ(Engine.PullDoP(vecWords.data(), 2), 1);
    EXPECT_EQ(vecWords, (std::vector<uint32_t>{0x05AAAA00, 0x05AAAA00, 0xFAAAAA00, 0xFAAAAA00}));
    EXPECT_EQ(Engine.queueSDM.GetCount(), 3u);
    Engine.Stop();
    // Status 3 instead of 1 tells a stopped FIFO that is short from a running one.
    EXPECT_EQ(Engine.PullDoP(vecWords.data(), 1), 3);
    EXPECT_EQ(vecWords[0], 0x05AAAA00u); // the cycle runs on
    // Enough bytes after Stop are still taken whole.
    Engine.queueSDM.PushStatus(reinterpret_cast<const unsigned char *>("\x44"), 1);
    // The byte just pushed completes the frame with the three that were kept, and the silent frame
    // before it moved the marker on to 0xFA.
    EXPECT_EQ(Engine.PullDoP(vecWords.data(), 1), 0);
    EXPECT_EQ(vecWords[0], 0xFA113300u);
    EXPECT_EQ(vecWords[1], 0xFA224400u);
}

TEST_F(DoPFixture, PullLargerThanTheFifoThrowsWithThePhaseUnchanged)
{
    Open(2, 16);
    std::vector<uint32_t> vecWords(64);
    // Moves the phase off 0, so the check below can tell an unchanged phase from a reset one.
    EXPECT_EQ(Engine.PullDoP(vecWords.data(), 1), 1); // phase 0 -> 1
    // Five stereo frames need 20 bytes, more than the 16 the FIFO can ever hold, so waiting could
    // not help and the pull throws. The pull above was only short of data and returned 1.
    for (bool bDual : {false, true}) {
        try {
            if (bDual)
                Engine.PullDoPDualWire(vecWords.data(), 5);
            else
                Engine.PullDoP(vecWords.data(), 5);
            FAIL() << "no exception";
        } catch (const clXQueue &e) {
            EXPECT_STREQ(e.what(), "clQueue<>::TryPull(): sizeCount > sizeQueue");
        }
        EXPECT_EQ(Engine.uDoPPhase, 1u);
    }
    // A FIFO without storage refuses every pull the same way.
    clMiniEngine Bare;
    // SetSize() is not called, so even the 4 bytes of one frame exceed the capacity.
    Bare.Initialize(clString(""), 2, 0);
    EXPECT_THROW(Bare.PullDoP(vecWords.data(), 1), clXQueue);
}

TEST_F(DoPFixture, PreparedWorkAreasStayInPlace)
{
    Open(8, 4096);
    // The byte area holds one pull of 96 frames: 2 * 96 * 8 = 1536 bytes, which also fits the
    // 4096-byte FIFO, so the pulls below do not throw.
    Engine.PrepareDoP(96);
    const void *pWords = Engine.allocDoPWords.GetPtr();
    const void *pBytes = Engine.allocDoPBytes.GetPtr();
    ASSERT_NE(pBytes, nullptr);
    EXPECT_EQ(Engine.allocDoPBytes.GetSize(), 2 * 96 * 8);
    EXPECT_EQ(Engine.allocDoPWords.GetSize(), 8 * 4);
    std::vector<uint32_t> vecWords(96 * 8);
    for (int i = 0; i < 3; i++) {
        // The FIFO is empty, so this is the silent path; it too must use the prepared areas
        // without moving them.
        EXPECT_EQ(Engine.PullDoP(vecWords.data(), 96), 1);
        EXPECT_EQ(Engine.allocDoPWords.GetPtr(), pWords);
        EXPECT_EQ(Engine.allocDoPBytes.GetPtr(), pBytes);
    }
}

} // namespace
