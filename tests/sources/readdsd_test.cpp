// Tests of the DSD file reader: track lists of one format, dropped files,
// muted edges, the 6-channel layout, seeks on the block grid and refused
// formats.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/streamreader.h"
#include "foundation/log.h"
#include "sources/readdsd.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace audiofile;

// The bytes a reader delivers for a stereo or mono test file: interleaved.
std::string Interleaved(const stDSDSpec &Spec)
{
    // Byte k of every channel comes before byte k + 1 of any, so stereo runs left 0, right 0, left
    // 1, right 1. DSF files store whole blocks per channel instead, so for them the reader has to
    // reorder the bytes to match this.
    std::string strBytes;
    for (uint64_t k = 0; k < Spec.uBytesPerChannel; k++)
        for (uint32_t c = 0; c < Spec.uChannels; c++)
            strBytes.push_back(static_cast<char>(DSDByte(k, c)));
    return strBytes;
}

// Reads from the current position to the end in steps of uFrames. For DSD the count returned by
// Read is in bytes. Only that many are kept, so whatever fill follows the last data byte in the
// block stays out of the result. A track has to be open.
std::string ReadAll(clReadDSD &Reader, uint32_t uFrames)
{
    std::string strAll;
    std::string strBlock(uFrames * Reader.GetFrameSize(), '\0');
    for (;;) {
        const uint32_t uGot = Reader.Read(&strBlock[0], uFrames);
        strAll.append(strBlock, 0, uGot);
        if (uGot < strBlock.size()) break;
    }
    return strAll;
}

// A folder gives a list of one format only: with a .dff and a .dsf side by side, the .dff alone is
// listed. A damaged file is left out and the numbers close up, so five files with a bad third one
// become tracks 1 to 4.
TEST(ReadDSD, ListsOneFormatAndDropsDamagedFiles)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.uBytesPerChannel = 8192;
    TempDir::WriteBytes(Dir / "1.dff", DSDIFFFile(Spec));
    TempDir::WriteBytes(Dir / "2.dsf", DSFFile(Spec));
    clReadDSD Reader;
    ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
    EXPECT_EQ(Reader.GetLastTrack(), 1u);
    EXPECT_STREQ(Reader.GetTrackFile(1), "1.dff");

    TempDir Five;
    for (int i = 1; i <= 5; i++)
        TempDir::WriteBytes(Five / ("t" + std::to_string(i) + ".dsf"),
                            i == 3 ? std::string("DSD garbage") : DSFFile(Spec));
    LogCapture Log;
    // The same reader is opened again without a Close, and the new list has to replace the old
    // one.
    ASSERT_TRUE(Reader.Open(Five.Path().c_str()));
    EXPECT_EQ(Reader.GetLastTrack(), 4u);
    for (uint32_t n = 1; n <= 4; n++) {
        EXPECT_EQ(Reader.GetSampleRate(), 2822400u);
        // A DSD byte holds 8 samples of one channel, so 8192 bytes are 65536 samples, about 0.023
        // s at 2822400 Hz.
        EXPECT_DOUBLE_EQ(Reader.GetTrackLength(n), 8192.0 * 8 / 2822400);
    }
    const std::string strLog = Log.Text();
    const std::string strLine = "clReadDSD::Open(" + (Five / "t3.dsf") + "): ";
    EXPECT_NE(strLog.find(strLine), std::string::npos) << strLog;
    // The first and the last match are at the same place, so the dropped file was logged exactly
    // once.
    EXPECT_EQ(strLog.find(strLine), strLog.rfind(strLine));
}

// In a folder the compressed file is dropped like a damaged one, and Open returns false because no
// track remains. OpenURI refuses it with a message of its own.
TEST(ReadDSD, CompressedDSDIFFIsRefused)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.bCompressed = true;
    TempDir::WriteBytes(Dir / "a.dff", DSDIFFFile(Spec));
    LogCapture Log;
    clReadDSD Reader;
    EXPECT_FALSE(Reader.Open(Dir.Path().c_str()));
    EXPECT_NE(Log.Text().find("compressed file"), std::string::npos) << Log.Text();
    EXPECT_FALSE(Reader.OpenURI(clStreamReader::Create((Dir / "a.dff").c_str())));
    EXPECT_NE(Log.Text().find("clReadDSD::OpenURI(): compressed, not supported"),
              std::string::npos);
}

// The first and last frame's worth of bytes must come out as 0xAA, whatever the number of frames
// per read. The sizes 1, 3 and 8 make the muted parts begin and end at different places within a
// call.
TEST(ReadDSD, MutedEdgesForAnyReadSize)
{
    for (bool bDSF : {false, true}) {
        for (uint32_t uFrames : {1u, 3u, 8u}) {
            TempDir Dir;
            stDSDSpec Spec;
            // The odd tail makes the last block a partial one. For the .dff that is 42386 bytes
            // per channel, 84772 in all, with 9408 per frame. The mute is counted back from the
            // end of the data and starts at 75364, which is 100 bytes into the ninth frame, so it
            // spans two frames.
            Spec.uBytesPerChannel = bDSF ? 4096 * 7 + 100 : 4704 * 9 + 50;
            TempDir::WriteBytes(Dir / (bDSF ? "a.dsf" : "a.dff"),
                                bDSF ? DSFFile(Spec) : DSDIFFFile(Spec));
            clReadDSD Reader;
            Reader.SetMuteEdges(true);
            ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
            ASSERT_TRUE(Reader.SetTrack(1));
            const uint32_t d = Reader.GetFrameSize();
            // The DSF frame follows the file's block of 4096 bytes per channel. The DSDIFF frame
            // is 1/75 s: 2822400 / 8 / 75 = 4704 bytes per channel.
            EXPECT_EQ(d, bDSF ? 2 * 4096u : 2 * 4704u);
            std::string strWant = Interleaved(Spec);
            strWant.replace(0, d, std::string(d, '\xAA'));
            strWant.replace(strWant.size() - d, d, std::string(d, '\xAA'));
            EXPECT_TRUE(ReadAll(Reader, uFrames) == strWant) << bDSF << " " << uFrames;
        }
    }
}

// The flag belongs to the reader and not to the open file: it is set once before the first Open,
// and the first block after a Close and a second Open must still be muted.
TEST(ReadDSD, FlagSurvivesCloseAndOpen)
{
    TempDir Dir;
    stDSDSpec Spec;
    TempDir::WriteBytes(Dir / "a.dff", DSDIFFFile(Spec));
    clReadDSD Reader;
    Reader.SetMuteEdges(true);
    ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
    Reader.Close();
    ASSERT_TRUE(Reader.Open((Dir / "a.dff").c_str()));
    ASSERT_TRUE(Reader.SetTrack(1));
    std::string strBlock(Reader.GetFrameSize(), '\0');
    ASSERT_EQ(Reader.Read(&strBlock[0], 1), strBlock.size());
    EXPECT_EQ(strBlock, std::string(strBlock.size(), '\xAA'));
    EXPECT_TRUE(Reader.GetMuteEdges());
}

// Five channels are delivered as six, with the fourth slot filled with 0xAA. GetChannels gives the
// delivered count, GetSourceChannels that of the file.
TEST(ReadDSD, FiveChannelDSFGivesSixWithSilentLFE)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.uChannels = 5;
    Spec.uChannelType = 6; // 5.0: positions 0, 1, 2, 4, 5
    Spec.uBytesPerChannel = 4096 * 2;
    TempDir::WriteBytes(Dir / "a.dsf", DSFFile(Spec));
    clReadDSD Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.dsf").c_str()));
    ASSERT_TRUE(Reader.SetTrack(1));
    EXPECT_EQ(Reader.GetChannels(), 6u);
    EXPECT_EQ(Reader.GetSourceChannels(), 5u);
    const std::string strAll = ReadAll(Reader, 1);
    ASSERT_EQ(strAll.size(), 6u * 8192);
    // Maps a channel of the file to its slot in the output: the file's channel 3 goes to slot 4,
    // since slot 3 is the silent one.
    static const uint32_t aPositions[] = {0, 1, 2, 4, 5};
    for (uint64_t k = 0; k < 8192; k++) {
        ASSERT_EQ(static_cast<uint8_t>(strAll[k * 6 + 3]), 0xAA);
        for (uint32_t c = 0; c < 5; c++)
            ASSERT_EQ(static_cast<uint8_t>(strAll[k * 6 + aPositions[c]]), DSDByte(k, c));
    }
}

// The file has 4714 bytes per channel, and two frames of 4704 are asked for. The count covers the
// real data only, 9428 bytes.
TEST(ReadDSD, ShortReadAtTheEndKeepsTheFill)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.uBytesPerChannel = 4704 + 10;
    TempDir::WriteBytes(Dir / "a.dff", DSDIFFFile(Spec));
    clReadDSD Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.dff").c_str()));
    ASSERT_TRUE(Reader.SetTrack(1));
    std::string strBlock(2 * Reader.GetFrameSize(), '\0');
    EXPECT_EQ(Reader.Read(&strBlock[0], 2), 2u * (4704 + 10));
    // The first byte behind the data must be one of two fill values and not the 0 the buffer
    // started with, so a caller that plays the whole block does not play stale bytes.
    const char cRest = strBlock[2 * (4704 + 10)];
    EXPECT_TRUE(cRest == '\x96' || cRest == '\xAA');
    EXPECT_EQ(Reader.Read(&strBlock[0], 2), 0u);
}

// A seek goes down to a multiple of eight times the frame size, counted in samples: 8 * 9408 =
// 75264.
TEST(ReadDSD, SeeksLandOnTheGrid)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.uBytesPerChannel = 4704 * 75 * 2 + 99; // a little over 2 s
    TempDir::WriteBytes(Dir / "a.dff", DSDIFFFile(Spec));
    clReadDSD Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.dff").c_str()));
    // Open only builds the list. Until SetTrack has chosen a track, seeking and reading both
    // throw.
    EXPECT_EQ(ErrorText([&] { Reader.SeekTo(1); }), "clReadDSD::SeekTo(): transport is not open");
    EXPECT_EQ(ErrorText([&] {
                  char c;
                  Reader.Read(&c, 1);
              }),
              "clReadDSD::Read(): transport is not open");
    ASSERT_TRUE(Reader.SetTrack(1));
    const uint64_t uGrid = 8 * uint64_t(Reader.GetFrameSize());
    const uint64_t uLength = Spec.uBytesPerChannel * 8;
    Reader.SeekTo(60);
    // A seek past the end lands on the last grid point before it. The file has 5645592 samples;
    // 5645591 / 75264 gives 75, and 75 * 75264 = 5644800 samples, which is 2 s.
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), double((uLength - 1) / uGrid * uGrid) / 2822400);
    Reader.SeekTo(-1);
    const double dOne = Reader.GetPosition();
    Reader.SeekTo(1);
    EXPECT_EQ(Reader.GetPosition(), dOne);
    // 2822400 / 75264 is 37.5, cut to 37, so a seek to 1 s lands at sample 2784768, about 0.987 s.
    EXPECT_DOUBLE_EQ(dOne, double(2822400 / uGrid * uGrid) / 2822400);
    // The bytes after a seek are the file's from there.
    std::string strBlock(Reader.GetFrameSize(), '\0');
    ASSERT_EQ(Reader.Read(&strBlock[0], 1), strBlock.size());
    // Divided by 8, that sample number becomes the byte index in each channel, 348096. Comparing
    // both channels also shows that the seek kept them in order.
    const uint64_t k0 = 2822400 / uGrid * uGrid / 8;
    EXPECT_EQ(static_cast<uint8_t>(strBlock[0]), DSDByte(k0, 0));
    EXPECT_EQ(static_cast<uint8_t>(strBlock[1]), DSDByte(k0, 1));
    // Going back further than the start stops at 0 and does not throw.
    Reader.SeekBackward(100);
    EXPECT_EQ(Reader.GetPosition(), 0.0);
    EXPECT_EQ(ErrorText([&] { Reader.SetTrack(0); }), "clReadDSD::SetTrack(): invalid track");
    EXPECT_EQ(ErrorText([&] { Reader.SetTrack(2); }), "clReadDSD::SetTrack(): invalid track");
}

// OpenURI makes its track current at once, so reading needs no SetTrack, unlike after Open.
TEST(ReadDSD, OpenURIByNameAndType)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.uBytesPerChannel = 4096;
    TempDir::WriteBytes(Dir / "a.dsf", DSFFile(Spec));
    TempDir::WriteBytes(Dir / "b.dff", DSDIFFFile(Spec));
    TempDir::WriteBytes(Dir / "c.bin", DSDIFFFile(Spec));
    clReadDSD Reader;
    ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create((Dir / "a.dsf").c_str())));
    EXPECT_EQ(ReadAll(Reader, 8), Interleaved(Spec));
    ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create((Dir / "b.dff").c_str())));
    // The file holds 4096 bytes per channel, less than one frame of 4704, so the whole track comes
    // in a single short read.
    EXPECT_EQ(Reader.GetFrameSize(), 2 * 4704u);
    EXPECT_EQ(ReadAll(Reader, 8), Interleaved(Spec));
    LogCapture Log;
    // The content is valid DSDIFF, but the .bin name gives no known type, and the reader goes by
    // the type. The failed call also empties the list left by the previous open.
    EXPECT_FALSE(Reader.OpenURI(clStreamReader::Create((Dir / "c.bin").c_str())));
    EXPECT_NE(Log.Text().find("clReadDSD::OpenURI(): unknown mime type"), std::string::npos);
    EXPECT_EQ(Reader.GetLastTrack(), 0u);
}

// The track number is the part of "4/9" before the slash, and the picture size is the 7 bytes of
// PNGDATA. The tag has no album artist, which gives a null pointer.
TEST(ReadDSD, TagImport)
{
    TempDir Dir;
    stDSDSpec Spec;
    Spec.uBytesPerChannel = 4096;
    Spec.strID3 = ID3Tag({{"TIT2", "Title"},
                          {"TPE1", "Artist"},
                          {"TALB", "Album"},
                          {"TRCK", "4/9"},
                          {"TCON", "Jazz"}},
                         "image/png", "PNGDATA");
    TempDir::WriteBytes(Dir / "a.dsf", DSFFile(Spec));
    clReadDSD Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.dsf").c_str()));
    EXPECT_STREQ(Reader.GetTrackName(1), "Title");
    EXPECT_STREQ(Reader.GetTrackArtist(1), "Artist");
    EXPECT_STREQ(Reader.GetTrackAlbum(1), "Album");
    EXPECT_STREQ(Reader.GetTrackGenre(1), "Jazz");
    EXPECT_EQ(Reader.GetTrackNumber(1), 4u);
    EXPECT_EQ(Reader.GetTrackPictureType(1), uint32_t(TrackPicturePNG));
    EXPECT_EQ(Reader.GetTrackPictureSize(1), 7u);
    EXPECT_EQ(Reader.GetTrackAlbumArtist(1), nullptr);
}

// Each bad file is a copy of the good one with a single property made unplayable: no channels, 33
// channels, no rate, or no block size. They must be dropped when the folder is opened, before
// their values are used for reading.
TEST(ReadDSD, UnplayableHeadersAreDropped)
{
    TempDir Dir;
    stDSDSpec Good;
    Good.uBytesPerChannel = 4096;
    stDSDSpec NoChannels = Good, Many = Good, NoRate = Good, NoBlock = Good;
    NoChannels.uChannels = 0;
    Many.uChannels = 33;
    NoRate.uRate = 0;
    NoBlock.uBlockSize = 0;
    NoBlock.uBytesPerChannel = 0;
    TempDir::WriteBytes(Dir / "0.dsf", DSFFile(Good));
    TempDir::WriteBytes(Dir / "1.dsf", DSFFile(NoChannels));
    TempDir::WriteBytes(Dir / "2.dsf", DSFFile(Many));
    TempDir::WriteBytes(Dir / "3.dsf", DSFFile(NoRate));
    TempDir::WriteBytes(Dir / "4.dsf", DSFFile(NoBlock));
    LogCapture Log;
    clReadDSD Reader;
    ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
    EXPECT_EQ(Reader.GetLastTrack(), 1u);
    EXPECT_STREQ(Reader.GetTrackFile(1), "0.dsf");
    for (int i = 1; i <= 4; i++)
        EXPECT_NE(
            Log.Text().find("clReadDSD::Open(" + (Dir / (std::to_string(i) + ".dsf")) + "): "),
            std::string::npos)
            << i << Log.Text();
    // The remaining file must still play in full, so headers that were rejected after it leave no
    // trace in the reader.
    ASSERT_TRUE(Reader.SetTrack(1));
    EXPECT_EQ(ReadAll(Reader, 2), Interleaved(Good));
}

} // namespace
