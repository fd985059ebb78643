// Tests of the DSD file base: the bit-reversal table and the channel reorder.
#include "formats/sourcedsd.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises the helpers that clSourceDSD gives its subclasses: bit reversal by table, in place or
// into a copy, and the placing of interleaved channels into a wider or reordered frame. BareDSD
// fills in the overrides with empty bodies just so that an object can be made. The reorder
// function is static and is tested without one.
class BareDSD : public clSourceDSD {
public:
    void Open(clStreamReader *) override {}
    void Close() override {}
    size_t Read(unsigned char *, size_t) override { return 0; }
    size_t Read_5_1(unsigned char *, size_t) override { return 0; }
    unsigned GetBlockSize() override { return 0; }
    unsigned GetSampleRate() override { return 0; }
    unsigned GetChannels() override { return 0; }
    uint64_t GetSampleCount() override { return 0; }
    uint64_t GetFrameCount() override { return 0; }
    void SeekSample(uint64_t) override {}
    void SeekFrame(uint64_t) override {}
    uint64_t GetPosition() override { return 0; }
    uint64_t GetDataSize() override { return 0; }
};

TEST(SourceDSDTest, TheTableReversesTheBitsOfEveryByte)
{
    BareDSD DSD;
    const struct {
        // Bit 0 swaps with bit 7, bit 1 with bit 6 and so on: 0x35 is 00110101 and becomes
        // 10101100, which is 0xac.
        unsigned uIn, uOut;
    } aCases[] = {{0, 0}, {1, 128}, {2, 64}, {3, 192}, {15, 240}, {255, 255}, {0x35, 0xac}};
    for (const auto &Case : aCases)
        EXPECT_EQ(DSD.ucBitReverse[Case.uIn], Case.uOut) << Case.uIn;
    unsigned char ucData[3] = {1, 2, 15};
    unsigned char ucCopy[3];
    // The copy must come first, since the in-place call overwrites its source.
    DSD.ReverseBitsCopy(ucCopy, ucData, 3);
    DSD.ReverseBits(ucData, 3);
    EXPECT_EQ(std::vector<unsigned char>(ucData, ucData + 3),
              (std::vector<unsigned char>{128, 64, 240}));
    EXPECT_EQ(std::vector<unsigned char>(ucCopy, ucCopy + 3),
              (std::vector<unsigned char>{128, 64, 240}));
    // BareDSD overrides neither getter, so these are the defaults of the base class.
    EXPECT_EQ(DSD.GetCompression(), 0u);
    EXPECT_EQ(DSD.GetID3Tag(), nullptr);
}

TEST(SourceDSDTest, ReorderChannelsPlacesEachChannel)
{
    const unsigned char ucSwap[6] = {1, 2, 3, 4, 5, 6};
    unsigned char ucOut[6] = {};
    // Entry i is the output place of input channel i, so each pair is swapped.
    const unsigned aSwap[2] = {1, 0};
    EXPECT_EQ(clSourceDSD::ReorderChannels(ucOut, ucSwap, 3, aSwap, 2, 2), 2u);
    EXPECT_EQ(std::vector<unsigned char>(ucOut, ucOut + 6),
              (std::vector<unsigned char>{2, 1, 4, 3, 6, 5}));

    const unsigned char ucQuad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<unsigned char> vOut(12, 0xaa);
    // Channels 2 and 3 go to places 4 and 5 of a six-wide frame. Places 2 and 3 are not written
    // and keep the 0xaa fill; clearing them is left to the caller.
    const unsigned aQuad[4] = {0, 1, 4, 5};
    EXPECT_EQ(clSourceDSD::ReorderChannels(vOut.data(), ucQuad, 2, aQuad, 6, 4), 4u);
    EXPECT_EQ(vOut, (std::vector<unsigned char>{1, 2, 0xaa, 0xaa, 3, 4, 5, 6, 0xaa, 0xaa, 7, 8}));

    // A channel without a place in the frame is dropped, never written past it.
    std::vector<unsigned char> vSmall(2, 0);
    const unsigned aFar[2] = {0, 6};
    const unsigned char ucTwo[2] = {9, 8};
    clSourceDSD::ReorderChannels(vSmall.data(), ucTwo, 1, aFar, 2, 2);
    // The 9 lands in place 0, and place 1 keeps its old value.
    EXPECT_EQ(vSmall, (std::vector<unsigned char>{9, 0}));
}

} // namespace
