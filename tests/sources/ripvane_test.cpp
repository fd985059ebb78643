// Tests of the audio CD source on disc images: the table of contents, track
// selection by each track's own entry, lengths and positions, reads to the
// end of a track, seeks clamped to the track, read faults, and a real drive
// when one holds an audio CD.
#include "sources/ripvane.h"
#include "tests/support/cd_image.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <elf.h>
#include <functional>
#include <link.h>
#include <string>
#include <vector>

namespace {

// Turns the outcome of a call into text. A clXRipvane gives its bare message, another standard
// exception gets the prefix "other: ", and no exception gives "", so comparing the text checks the
// exception's type as well.
std::string ThrownText(const std::function<void()> &fnCall)
{
    try {
        fnCall();
    } catch (const clXRipvane &e) {
        return e.what();
    } catch (const std::exception &e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// Tracks 1-12: track 1 at 00:02:00 (sector 0), track 2 at 04:00:00 (sector
// 17850), then every 4 minutes; track 5 a data track, track 7 with
// pre-emphasis; the lead-out at 48:02:00.
CdImage TwelveTracks()
{
    // An entry holds track number, control bits, then minute, second and frame. Disc addresses
    // begin at 00:02:00, so sector = (minute * 60 + second) * 75 + frame - 150; 04:00:00 gives
    // 18000 - 150 = 17850.
    std::vector<CdImageTrack> vecTracks;
    vecTracks.push_back({1, 0, 0, 2, 0});
    // Track t starts at minute 4t - 4. Control bit 4 marks data and bit 1 pre-emphasis.
    for (uint8_t t = 2; t <= 12; t++)
        vecTracks.push_back({t, uint8_t(t == 5 ? 4 : t == 7 ? 1 : 0), uint8_t(t * 4 - 4), 0, 0});
    return CdImage(1, 12, vecTracks, 48, 2, 0);
}

class CDSource : public ::testing::Test {
protected:
    // Writes the image under a new name on each call, so a disc that is still open is not
    // overwritten by the next one. uSectors sets how many sectors are written, independently of
    // what the table of contents claims.
    std::string Image(const CdImage &image, uint32_t uSectors,
                      const std::vector<CdImageFault> &vecFaults = {})
    {
        const std::string strPath = dir / ("disc" + std::to_string(iImages++) + ".img");
        image.Write(strPath, uSectors, vecFaults);
        return strPath;
    }

    // Members are destroyed in reverse order, so cd goes before the directory that holds its
    // image.
    TempDir dir;
    int iImages = 0;
    clRipvane cd;
};

TEST_F(CDSource, TableOfContentsAndTracks)
{
    EXPECT_TRUE(cd.IsEmpty());
    EXPECT_EQ(0u, cd.GetTrack());
    // Four sectors are enough although the table describes 48 minutes: lengths and positions come
    // from the table, not from the size of the image.
    ASSERT_TRUE(cd.Open(Image(TwelveTracks(), 4).c_str()));
    EXPECT_EQ(1u, cd.GetFirstTrack());
    EXPECT_EQ(12u, cd.GetLastTrack());
    EXPECT_FALSE(cd.IsEmpty());
    EXPECT_FALSE(cd.IsSupported(clString(), clString("a.wav")));
    EXPECT_EQ(2352u, cd.GetFrameSize());
    EXPECT_EQ(44100u, cd.GetSampleRate());
    EXPECT_EQ(2u, cd.GetChannels());
    EXPECT_EQ(16u, cd.GetBits());
    // The numbers just outside 1 to 12 on either side.
    for (uint32_t n : {0u, 13u})
        EXPECT_EQ("clRipvane::SetTrack(): invalid track", ThrownText([&] { cd.SetTrack(n); }));
    ASSERT_TRUE(cd.SetTrack(1));
    EXPECT_EQ(1u, cd.GetTrack());
    EXPECT_EQ(1u, cd.GetNumber());
    // Track 1 runs from sector 0 to 17850, and 17850 / 75 = 238 seconds.
    EXPECT_DOUBLE_EQ(238.0, cd.GetTrackLength(1));
    EXPECT_DOUBLE_EQ(0.0, cd.GetPosition());
    EXPECT_DOUBLE_EQ(238.0, cd.GetRemaining());
    // The total runs to the lead-out at sector 216000, which is 2880 seconds. The data track in
    // between is counted although it cannot be selected.
    EXPECT_DOUBLE_EQ((48 * 4500 + 2 * 75 - 150) / 75.0, cd.GetTotalRemaining());
    EXPECT_DOUBLE_EQ(242.0, cd.GetTrackLength(12)); // to the lead-out
    // Asking for the length of a track that is not there gives 0 and does not throw, unlike
    // selecting it.
    EXPECT_DOUBLE_EQ(0.0, cd.GetTrackLength(13));
    EXPECT_DOUBLE_EQ(0.0, cd.GetTrackLength(0));
    // A data track is refused with the selection kept.
    EXPECT_EQ("clRipvane::SetTrack(): data track!", ThrownText([&] { cd.SetTrack(5); }));
    EXPECT_EQ(1u, cd.GetTrack());
    // Pre-emphasis comes from the track's own entry only.
    EXPECT_TRUE(cd.HasPreEmphasis(7));
    EXPECT_FALSE(cd.HasPreEmphasis(6));
    EXPECT_FALSE(cd.HasPreEmphasis(8));
    // A number outside the table answers false instead of reading past the entries.
    EXPECT_FALSE(cd.HasPreEmphasis(99));
    EXPECT_TRUE(cd.Next());
    EXPECT_EQ(2u, cd.GetTrack());
    // The selection stays across Close and Open.
    cd.Close();
    EXPECT_EQ(2u, cd.GetTrack());
    // The table outlives Close as well: track 2 still has its 18000 sectors, or 240 seconds.
    EXPECT_DOUBLE_EQ(240.0, cd.GetRemaining());
}

TEST_F(CDSource, SectorAddresses)
{
    // Minute, second and frame of track 2 all differ, so mixing them up changes the result: (5 *
    // 60 + 10) * 75 + 20 - 150 = 23120.
    const CdImage image(1, 2, {{1, 0, 0, 2, 0}, {2, 0, 5, 10, 20}}, 9, 0, 0);
    ASSERT_TRUE(cd.Open(Image(image, 1).c_str()));
    ASSERT_TRUE(cd.SetTrack(2));
    // 05:10:20 is sector 23120.
    EXPECT_DOUBLE_EQ((9 * 4500 - 150 - 23120) / 75.0, cd.GetRemaining());
    // Track 1 starts at sector 0, so its length is the start of track 2.
    EXPECT_DOUBLE_EQ(23120 / 75.0, cd.GetTrackLength(1));
}

TEST_F(CDSource, InvalidTablesAreRefused)
{
    // Covers a first track of 0, a last track below the first, and numbers above 99, the highest a
    // CD allows.
    struct {
        uint8_t ucFirst, ucLast;
    } const cases[] = {{0, 0}, {0, 5}, {3, 2}, {1, 100}, {100, 100}};
    for (const auto &c : cases) {
        const CdImage image(c.ucFirst, c.ucLast, {{1, 0, 0, 2, 0}}, 1, 0, 0);
        EXPECT_FALSE(cd.Open(Image(image, 1).c_str())) << int(c.ucFirst) << "-" << int(c.ucLast);
    }
    // A missing file, a device that is no disc and an empty path are reported by the return value,
    // not by an exception.
    EXPECT_FALSE(cd.Open((dir / "missing.img").c_str()));
    EXPECT_FALSE(cd.Open("/dev/null"));
    EXPECT_FALSE(cd.Open(""));
}

TEST_F(CDSource, ReadsToTheEndOfTheTrack)
{
    // Track 2 starts at sector 20 and the lead-out is at 75. The 80 sectors written go past both,
    // so the reads below stop because of the track limit and not for lack of data.
    const CdImage image(1, 2, {{1, 0, 0, 2, 0}, {2, 0, 0, 2, 20}}, 0, 3, 0);
    ASSERT_TRUE(cd.Open(Image(image, 80).c_str()));
    ASSERT_TRUE(cd.SetTrack(1)); // sectors 0 to 19
    // A sector is 2352 bytes or 1176 16-bit values, and Read counts its result in these values.
    std::vector<int16_t> vecBuffer(8 * 1176);
    EXPECT_EQ(8u * 1176, cd.Read(vecBuffer.data(), 8));
    EXPECT_EQ(8u * 1176, cd.Read(vecBuffer.data(), 8));
    // The position is now sector 16, a fraction of a second. A seek by zero must keep it there;
    // rounding to whole seconds would go back to sector 0.
    cd.SeekForward(0);
    std::memset(vecBuffer.data(), 0, vecBuffer.size() * 2);
    // Four sectors left; three before the end after one more.
    EXPECT_EQ(1176u, cd.Read(vecBuffer.data(), 1));
    // Eight sectors are asked for and three remain, so 3 * 1176 = 3528 values come back instead of
    // sectors of track 2.
    EXPECT_EQ(3528u, cd.Read(vecBuffer.data(), 8));
    const auto *upBytes = reinterpret_cast<const uint8_t *>(vecBuffer.data());
    // The buffer was cleared before the last two reads, so a match proves that sectors 17 to 19
    // were delivered in this call.
    for (uint32_t i = 0; i < 3 * 2352; i++)
        ASSERT_EQ(CdImage::SectorByte(17 + i / 2352, i % 2352), upBytes[i]) << i;
    // The end of the track is a count of 0, not an exception.
    EXPECT_EQ(0u, cd.Read(vecBuffer.data(), 8));
    EXPECT_DOUBLE_EQ(0.0, cd.GetRemaining());
}

TEST_F(CDSource, TracksFromAFirstTrackAboveOne)
{
    // Tracks 2-5: track 2 is entry 0 and the lead-out entry 4.
    const CdImage image(2, 5, {{2, 1, 0, 2, 0}, {3, 4, 0, 3, 0}, {4, 0, 0, 5, 0}, {5, 1, 0, 6, 0}},
                        0, 9, 0);
    ASSERT_TRUE(cd.Open(Image(image, 600).c_str()));
    // Track 1 must be refused even though the table has an entry at index 1: numbers count from
    // the first track, not from 1.
    EXPECT_EQ("clRipvane::SetTrack(): invalid track", ThrownText([&] { cd.SetTrack(1); }));
    EXPECT_EQ("clRipvane::SetTrack(): data track!", ThrownText([&] { cd.SetTrack(3); }));
    // The starts are sectors 0, 75, 225 and 300 with the lead-out at 525. Neighbouring lengths
    // differ, so taking the wrong entry shows up.
    const double adLength[] = {1.0, 2.0, 1.0, 3.0}; // tracks 2-5
    const bool abEmphasis[] = {true, false, false, true};
    for (uint32_t n = 2; n <= 5; n++) {
        EXPECT_DOUBLE_EQ(adLength[n - 2], cd.GetTrackLength(n)) << n;
        EXPECT_EQ(abEmphasis[n - 2], cd.HasPreEmphasis(n)) << n;
    }
    ASSERT_TRUE(cd.SetTrack(5));
    EXPECT_DOUBLE_EQ(3.0, cd.GetRemaining());
    EXPECT_DOUBLE_EQ(3.0, cd.GetTotalRemaining());
    std::vector<int16_t> vecBuffer(8 * 1176);
    uint32_t uValues = 0, uRead = 0;
    // 225 sectors take 28 full reads of 8 and a last one of 1; the following read returns 0 and
    // ends the loop.
    while ((uRead = cd.Read(vecBuffer.data(), 8)) != 0)
        uValues += uRead;
    EXPECT_EQ(3u * 75 * 1176, uValues); // ends at the lead-out
    ASSERT_TRUE(cd.SetTrack(2));
    EXPECT_DOUBLE_EQ(1.0, cd.GetRemaining());
    // From sector 0 to the lead-out at 525 is 7 seconds, data track included.
    EXPECT_DOUBLE_EQ(7.0, cd.GetTotalRemaining());
}

TEST_F(CDSource, SeeksStayInsideTheTrack)
{
    ASSERT_TRUE(cd.Open(Image(TwelveTracks(), 1).c_str()));
    ASSERT_TRUE(cd.SetTrack(2)); // 240 s
    // The order of the rows matters, as relative seeks start where the row before ended. A
    // negative argument counts by its size alone: SeekTo(-30) gives 30, and SeekBackward(INT_MIN)
    // still goes back. The size of INT_MIN does not fit an int, and INT_MAX seconds times 75
    // sectors does not fit 32 bits.
    struct {
        std::function<void()> fnSeek;
        double dPosition;
    } const cases[] = {
        {[&] { cd.SeekTo(5); }, 5.0},
        {[&] { cd.SeekBackward(10); }, 0.0},
        {[&] { cd.SeekTo(235); }, 235.0},
        {[&] { cd.SeekForward(10); }, 240.0},
        {[&] { cd.SeekTo(-30); }, 30.0},
        {[&] { cd.SeekTo(INT_MIN); }, 240.0},
        {[&] { cd.SeekBackward(INT_MAX); }, 0.0},
        {[&] { cd.SeekForward(INT_MAX); }, 240.0},
        {[&] { cd.SeekBackward(INT_MIN); }, 0.0},
        {[&] { cd.SeekForward(INT_MIN); }, 240.0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        cases[i].fnSeek();
        EXPECT_DOUBLE_EQ(cases[i].dPosition, cd.GetPosition()) << i;
    }
}

// A table whose entries go backwards (a damaged or hostile one) gives empty
// tracks, never negative lengths or times.
TEST_F(CDSource, EntriesThatGoBackwardsGiveEmptyTracks)
{
    // The starts are sectors 150, 0 and 300 with the lead-out at 75. Tracks 1 and 3 end before
    // they begin, and unsigned subtraction would turn that into huge lengths.
    const CdImage image(1, 3, {{1, 0, 0, 4, 0}, {2, 0, 0, 2, 0}, {3, 0, 0, 6, 0}}, 0, 3, 0);
    ASSERT_TRUE(cd.Open(Image(image, 1).c_str()));
    EXPECT_DOUBLE_EQ(cd.GetTrackLength(1), 0.0);
    EXPECT_DOUBLE_EQ(cd.GetTrackLength(2), 4.0);
    EXPECT_DOUBLE_EQ(cd.GetTrackLength(3), 0.0);
    // An empty track can still be selected; reads then return 0 and seeks stay at its start.
    ASSERT_TRUE(cd.SetTrack(1));
    std::vector<int16_t> vecOut(1176);
    EXPECT_EQ(cd.Read(vecOut.data(), 1), 0u);
    cd.SeekTo(3);
    EXPECT_DOUBLE_EQ(cd.GetPosition(), 0.0);
    EXPECT_DOUBLE_EQ(cd.GetRemaining(), 0.0);
    ASSERT_TRUE(cd.SetTrack(3));
    EXPECT_DOUBLE_EQ(cd.GetTotalRemaining(), 0.0);
    EXPECT_DOUBLE_EQ(cd.GetRemaining(), 0.0);
}

TEST_F(CDSource, AFailedReadKeepsThePosition)
{
    const CdImage image(1, 1, {{1, 0, 0, 2, 0}}, 0, 3, 0);
    // Reads of 8 sectors cover 0-7, 8-15 and 16-23, so the first succeeds and the faults at
    // sectors 10 and 20 hit the second and third.
    ASSERT_TRUE(cd.Open(Image(image, 75, {{10, 10, 0, 0, 1}, {20, 20, 1, 1, 1}}).c_str()));
    ASSERT_TRUE(cd.SetTrack(1));
    std::vector<int16_t> vecBuffer(8 * 1176);
    EXPECT_EQ(8u * 1176, cd.Read(vecBuffer.data(), 8));
    for (int i = 0; i < 2; i++) {
        // This is 8 / 75 in the first round and 16 / 75 in the second. A read that fails partway
        // must not count the sectors before the fault.
        const double dBefore = cd.GetPosition();
        EXPECT_EQ("clRipvane::ReadRaw(): cd_read_raw()",
                  ThrownText([&] { cd.Read(vecBuffer.data(), 8); }));
        EXPECT_DOUBLE_EQ(dBefore, cd.GetPosition());
        // The fault lasted one attempt: the same sectors come now.
        EXPECT_EQ(8u * 1176, cd.Read(vecBuffer.data(), 8));
        const auto *upBytes = reinterpret_cast<const uint8_t *>(vecBuffer.data());
        // Adding 0.5 rounds to the nearest sector, because seconds times 75 may come out just
        // below the whole number.
        const uint32_t uFirst = uint32_t(dBefore * 75 + 0.5);
        EXPECT_EQ(CdImage::SectorByte(uFirst, 0), upBytes[0]);
    }
    // A closed drive fails the same way.
    cd.Close();
    EXPECT_EQ("clRipvane::ReadRaw(): cd_read_raw()",
              ThrownText([&] { cd.Read(vecBuffer.data(), 8); }));
}

// The program names the library it links, so it loads with the process.
TEST(CDSourceLinking, TheProgramNeedsLibRipvane)
{
    // Walks the dynamic section of the running program. The first pass finds the string table,
    // which may be listed after the entries that need it; the second collects library names,
    // stored as offsets into that table.
    std::vector<std::string> vecNeeded;
    const char *cpStrings = nullptr;
    for (const ElfW(Dyn) *pDyn = _DYNAMIC; pDyn->d_tag != DT_NULL; pDyn++)
        if (pDyn->d_tag == DT_STRTAB) cpStrings = reinterpret_cast<const char *>(pDyn->d_un.d_ptr);
    ASSERT_NE(nullptr, cpStrings);
    for (const ElfW(Dyn) *pDyn = _DYNAMIC; pDyn->d_tag != DT_NULL; pDyn++)
        if (pDyn->d_tag == DT_NEEDED) vecNeeded.push_back(cpStrings + pDyn->d_un.d_val);
    EXPECT_NE(std::find(vecNeeded.begin(), vecNeeded.end(), "libRipvane.so.1"), vecNeeded.end());
}

TEST(CDSourceDrive, ReadsAnAudioCDWhenOneIsThere)
{
    clRipvane drive;
    // Without a readable audio CD the test is skipped, not failed, so machines with no drive still
    // pass.
    if (!drive.Open("/dev/sr0")) GTEST_SKIP() << "no audio CD in /dev/sr0";
    ASSERT_GE(drive.GetLastTrack(), drive.GetFirstTrack());
    uint32_t n = drive.GetFirstTrack();
    // SetTrack throws for data tracks. The loop stops at the first number it accepts, and that
    // track is then already selected for the reads below.
    while (n <= drive.GetLastTrack() && ThrownText([&] { drive.SetTrack(n); }) != "")
        n++;
    if (n > drive.GetLastTrack()) GTEST_SKIP() << "the disc in /dev/sr0 has no audio track";
    std::vector<int16_t> vecBuffer(8 * 1176);
    uint32_t uValues = 0;
    // Integer division makes this 9 * 2 = 18 reads of 8 sectors, 144 sectors or just under two
    // seconds. A short track may end sooner, so the check asks merely for some data.
    for (int i = 0; i < 75 / 8 * 2; i++)
        uValues += drive.Read(vecBuffer.data(), 8);
    EXPECT_GT(uValues, 0u);
}

} // namespace
