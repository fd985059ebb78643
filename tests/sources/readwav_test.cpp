// Tests of the WAV-family file reader: integer and float formats, RF64 and
// AIFF, channels as stored, seeks, dropped files and refused formats.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "formats/streamreader.h"
#include "foundation/log.h"
#include "sources/readwav.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace audiofile;

// Every value of the open track as int64 (integers) or bit patterns
// converted back to the writer's integers (floats).
std::vector<int64_t> ReadAll(clReadWAV &Reader)
{
    // Collects the track block by block until Read comes up short. SetTrack or OpenURI must have
    // selected a track first, because GetSampleSize throws without an open transport.
    std::vector<int64_t> vecAll;
    const uint32_t uSize = Reader.GetSampleSize();
    std::vector<unsigned char> vecBlock(3 * Reader.GetFrameSize());
    // Read takes its length in frames but returns a count of single values, so a full block is
    // counted in values too. For 44100 Hz stereo with 4-byte samples that is 3 * 4704 / 4 = 3528.
    const uint32_t uValues = 3 * Reader.GetFrameSize() / uSize;
    for (;;) {
        const uint32_t uGot = Reader.Read(vecBlock.data(), 3);
        for (uint32_t i = 0; i < uGot; i++) {
            if (!Reader.IsFloat()) {
                // Integer samples arrive as 32-bit words whatever their width in the file, hence
                // the fixed step of 4 bytes. memcpy reads them from the byte buffer without
                // alignment or aliasing trouble.
                int32_t v;
                std::memcpy(&v, &vecBlock[i * 4], 4);
                vecAll.push_back(v);
            } else if (uSize == 4) {
                float f;
                std::memcpy(&f, &vecBlock[i * 4], 4);
                // Scaling by 32768, a power of two, is exact in binary floating point, so a value
                // stored as n / 32768 comes back as n and the truncating cast loses nothing.
                vecAll.push_back(static_cast<int64_t>(f * 32768.0f));
            } else {
                double d;
                std::memcpy(&d, &vecBlock[i * 8], 8);
                vecAll.push_back(static_cast<int64_t>(d * 32768.0));
            }
        }
        // A short block marks the end. A 3000-frame stereo track at 44100 Hz gives 3528 values and
        // then 2472; a length that fills the last block exactly needs one more read, which returns
        // 0.
        if (uGot < uValues) break;
    }
    return vecAll;
}

TEST(ReadWAV, FormatsDecodeAsStored)
{
    // The uBits column expects the valid bits, not the container width: "20 in 24" must report 20.
    // uSampleSize is the size in memory, which is 4 bytes except for 64-bit floats.
    struct {
        const char *cpName;
        stWavSpec Spec;
        int iContainer; // 0 WAV, 1 RF64, 2 AIFF
        uint32_t uBits, uSampleSize;
    } aCases[] = {
        {"16-bit", {2, 44100, 16, 16, false, false, 3000, "", 0}, 0, 16, 4},
        {"24-bit", {2, 48000, 24, 24, false, false, 3000, "", 0}, 0, 24, 4},
        {"20 in 24", {2, 48000, 24, 20, false, true, 3000, "", 0}, 0, 20, 4},
        {"32-bit", {1, 96000, 32, 32, false, false, 3000, "", 0}, 0, 32, 4},
        {"float32", {2, 44100, 32, 32, true, false, 3000, "", 0}, 0, 32, 4},
        {"float64", {2, 44100, 64, 64, true, false, 3000, "", 0}, 0, 64, 8},
        {"5 channels", {5, 44100, 16, 16, false, false, 3000, "", 0}, 0, 16, 4},
        {"RF64", {2, 44100, 24, 24, false, false, 3000, "", 0}, 1, 24, 4},
        {"AIFF", {2, 44100, 16, 16, false, false, 3000, "", 0}, 2, 16, 4},
        {"AIFF 24", {6, 48000, 24, 24, false, false, 3000, "", 0}, 2, 24, 4},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        TempDir Dir;
        const std::string strFile = Dir / (Case.iContainer == 2 ? "a.aiff" : "a.wav");
        TempDir::WriteBytes(strFile, Case.iContainer == 0   ? WavFile(Case.Spec)
                                     : Case.iContainer == 1 ? RF64File(Case.Spec)
                                                            : AIFFFile(Case.Spec));
        clReadWAV Reader;
        ASSERT_TRUE(Reader.Open(strFile.c_str()));
        // The getters below depend on this call: GetSampleSize throws while a track is merely
        // listed.
        ASSERT_TRUE(Reader.SetTrack(1));
        EXPECT_EQ(Reader.GetBits(), Case.uBits);
        EXPECT_EQ(Reader.GetSampleSize(), Case.uSampleSize);
        EXPECT_EQ(Reader.IsFloat(), Case.Spec.bFloat);
        EXPECT_EQ(Reader.GetChannels(), Case.Spec.uChannels);
        // A frame is 1/75 second of all channels. At 44100 Hz that is 588 samples per channel, so
        // 16-bit stereo gives 4 * 588 * 2 = 4704 bytes and 64-bit float stereo 9408.
        EXPECT_EQ(Reader.GetFrameSize(),
                  Case.uSampleSize * (Case.Spec.uRate / 75) * Case.Spec.uChannels);
        // Compares length, order and values at once, so a missing tail or swapped channels fail as
        // well as a wrong sample.
        EXPECT_TRUE(ReadAll(Reader) == WavValues(Case.Spec));
    }
}

TEST(ReadWAV, FolderListsAllKindsAndDropsTheUnreadable)
{
    TempDir Dir;
    stWavSpec Spec;
    TempDir::WriteBytes(Dir / "a.wav", WavFile(Spec));
    TempDir::WriteBytes(Dir / "b.aif", AIFFFile(Spec));
    stWavSpec Adpcm = Spec;
    // Format tag 2 is ADPCM, a compressed format, in an otherwise valid header.
    Adpcm.usFormatTag = 2;
    TempDir::WriteBytes(Dir / "c.wav", WavFile(Adpcm));
    stWavSpec Bad = Spec;
    Bad.uChannels = 0;
    TempDir::WriteBytes(Dir / "d.wav", WavFile(Bad));
    // Starting again from Spec leaves one defect per file, so each drop can be put down to a
    // single cause.
    Bad = Spec;
    Bad.uChannels = 33;
    TempDir::WriteBytes(Dir / "e.wav", WavFile(Bad));
    Bad = Spec;
    Bad.uRate = 0;
    TempDir::WriteBytes(Dir / "f.wav", WavFile(Bad));
    // The capture has to exist before Open, since the dropped files are reported while the folder
    // is being listed.
    LogCapture Log;
    clReadWAV Reader;
    ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
    // Six files go in and four are dropped, leaving a.wav and b.aif. Unreadable neighbours must
    // not make Open itself fail.
    EXPECT_EQ(Reader.GetLastTrack(), 2u);
    for (const char *cpName : {"c.wav", "d.wav", "e.wav", "f.wav"})
        EXPECT_NE(Log.Text().find("clReadWAV::Open(" + (Dir / cpName) + "): "), std::string::npos)
            << cpName;
}

TEST(ReadWAV, ListedStateAndSeeks)
{
    TempDir Dir;
    stWavSpec Spec;
    // 88200 sample frames are two seconds at 44100 Hz; the seek checks below rest on this length.
    Spec.uFrames = 44100 * 2;
    Spec.bFloat = true;
    Spec.uContainerBits = 32;
    TempDir::WriteBytes(Dir / "a.wav", WavFile(Spec));
    clReadWAV Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.wav").c_str()));
    // Room for one frame of stereo floats: 44100 / 75 = 588 samples for each of two channels.
    float aBlock[2 * 588];
    // After Open the track is listed but not yet selected. Reading, seeking and asking for the
    // sample size must throw in this state rather than touch a transport that does not exist.
    EXPECT_EQ(ErrorText([&] { Reader.Read(aBlock, 1); }),
              "clReadWAV::Read(): transport is not open");
    EXPECT_EQ(ErrorText([&] { Reader.SeekTo(1); }), "clReadWAV::SeekTo(): transport is not open");
    EXPECT_EQ(ErrorText([&] { Reader.GetSampleSize(); }),
              "clReadWAV::GetSampleSize(): transport is not open");
    // A single file offers one track, so 2 is just past the range. The failed call leaves the
    // reader usable for the valid selection that follows.
    EXPECT_EQ(ErrorText([&] { Reader.SetTrack(2); }), "clReadWAV::SetTrack(): invalid track");
    ASSERT_TRUE(Reader.SetTrack(1));
    Reader.SeekForward(100);
    // A seek beyond the end stops on the last sample frame, 88199, not at 88200, so there is still
    // something to read.
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), (88200.0 - 1) / 44100);
    // One stereo sample frame is left, so a request for a whole block of 1176 values returns 2.
    EXPECT_EQ(Reader.Read(aBlock, 1), 2u);
    Reader.SeekTo(-1);
    // A negative target is accepted, and in this two-second file -1 lands at one second.
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), 1.0);
    Reader.SeekBackward(5);
    // Going back 5 seconds from 1.0 stops at the start instead of giving a negative position.
    EXPECT_EQ(Reader.GetPosition(), 0.0);
}

TEST(ReadWAV, EmptyDataAndEightBit)
{
    TempDir Dir;
    stWavSpec Empty;
    Empty.uFrames = 0;
    TempDir::WriteBytes(Dir / "a.wav", WavFile(Empty));
    clReadWAV Reader;
    {
        // The parser may refuse an empty data chunk at Open already; either
        // way the seek's text names it.
        LogCapture Log;
        // Both outcomes are accepted, but the same message must appear: as the seek's exception if
        // the file opens, or in the log if it is refused.
        if (Reader.Open((Dir / "a.wav").c_str())) {
            ASSERT_TRUE(Reader.SetTrack(1));
            EXPECT_NE(ErrorText([&] {
                          Reader.SeekTo(0);
                      }).find("clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk"),
                      std::string::npos);
        } else {
            EXPECT_NE(Log.Text().find("clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk"),
                      std::string::npos);
        }
    }
    stWavSpec Eight;
    Eight.uContainerBits = 8;
    Eight.uValidBits = 8;
    TempDir::WriteBytes(Dir / "b.wav", WavFile(Eight));
    // The same reader is used again after the empty file. A refusal at Open also passes; the
    // checks inside apply if the file is listed.
    if (Reader.Open((Dir / "b.wav").c_str())) {
        ASSERT_TRUE(Reader.SetTrack(1));
        int32_t aBlock[2 * 588];
        // Any error text will do here, but the read must not succeed, and the position must stay
        // at 0.
        EXPECT_NE(ErrorText([&] { Reader.Read(aBlock, 1); }), "(no error)");
        EXPECT_EQ(Reader.GetPosition(), 0.0);
    }
}

// A 16-bit stereo file whose "fmt " chunk then names another rate, bit count or
// channel count: what a damaged or hand-made header says.
std::string PatchedHeader(uint32_t uRate, uint16_t usBits, uint16_t usChannels, uint16_t usTag = 1)
{
    // The offsets below fit a canonical header whose "fmt " data starts at byte 20: tag at 20,
    // channels at 22, rate at 24, bits at 34. Byte rate, block alignment and sample data keep
    // their 16-bit stereo values, so the header may contradict itself.
    stWavSpec Spec;
    std::string strFile = WavFile(Spec);
    // Writes the low bytes of uValue in little-endian order, as RIFF requires: 44100 (0xAC44) in 4
    // bytes becomes 44 AC 00 00.
    const auto fnPut = [&strFile](size_t uOffset, uint64_t uValue, int iBytes) {
        for (int i = 0; i < iBytes; i++)
            strFile[uOffset + i] = static_cast<char>((uValue >> (8 * i)) & 0xFF);
    };
    fnPut(20, usTag, 2);
    fnPut(22, usChannels, 2);
    fnPut(24, uRate, 4);
    fnPut(34, usBits, 2);
    return strFile;
}

TEST(ReadWAV, ImpossibleFormatsAreRefusedWhenOpenedWithTheirReason)
{
    struct Case {
        const char *cpName;
        uint32_t uRate;
        uint16_t usBits, usChannels, usTag;
        const char *cpReason; // empty: the file opens
    };
    // Rates are tried on both sides of each limit: 7999 and 8000, 1536000 and 1536001. The
    // container size in the messages is bits / 8 rounded down, so 13 bits give 1 byte. Tag 3 marks
    // floats, which need 32 bits or more here.
    const Case aCases[] = {
        {"4294967295 Hz", 4294967295u, 16, 2, 1,
         "unsupported format: sample rate 4294967295 Hz (8000 to 1536000 Hz play)"},
        {"1 Hz", 1, 16, 2, 1, "unsupported format: sample rate 1 Hz (8000 to 1536000 Hz play)"},
        {"0 Hz", 0, 16, 2, 1, "unsupported format: sample rate 0 Hz (8000 to 1536000 Hz play)"},
        {"7999 Hz", 7999, 16, 2, 1,
         "unsupported format: sample rate 7999 Hz (8000 to 1536000 Hz play)"},
        {"1536001 Hz", 1536001, 16, 2, 1,
         "unsupported format: sample rate 1536001 Hz (8000 to 1536000 Hz play)"},
        {"0 bits", 44100, 0, 2, 1,
         "unsupported format: 0-bit integer samples in 0-byte containers"},
        {"13 bits", 44100, 13, 2, 1,
         "unsupported format: 13-bit integer samples in 1-byte containers"},
        {"64-bit integers", 44100, 64, 2, 1,
         "unsupported format: 64-bit integer samples in 8-byte containers"},
        {"8 bits", 44100, 8, 2, 1,
         "unsupported format: 8-bit integer samples in 1-byte containers"},
        {"16-bit floats", 44100, 16, 2, 3,
         "unsupported format: 16-bit float samples in 2-byte containers"},
        {"0 channels", 44100, 16, 0, 1, "unsupported format: 0 channels (1 to 32 play)"},
        {"33 channels", 44100, 16, 33, 1, "unsupported format: 33 channels (1 to 32 play)"},
        {"8000 Hz", 8000, 16, 2, 1, ""},
        {"1536000 Hz", 1536000, 16, 2, 1, ""},
        {"32-bit floats", 44100, 32, 2, 3, ""},
        {"mono", 44100, 16, 1, 1, ""},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        TempDir Dir;
        const std::string strFile = Dir / "a.wav";
        TempDir::WriteBytes(strFile, PatchedHeader(C.uRate, C.usBits, C.usChannels, C.usTag));
        LogCapture Log;
        clReadWAV Reader;
        const bool bOpened = Reader.OpenURI(clStreamReader::Create(strFile.c_str()));
        // An empty reason stands for a file that must open, so this one comparison covers both
        // kinds of row.
        EXPECT_EQ(bOpened, *C.cpReason == '\0');
        if (*C.cpReason != '\0') {
            EXPECT_NE(Log.Text().find(std::string("clReadWAV::OpenURI(): ") + C.cpReason),
                      std::string::npos)
                << Log.Text();
            // A refused file must not stay behind as a listed track.
            EXPECT_EQ(Reader.GetLastTrack(), 0u);
        }
        // A folder source leaves the file out with the same reason.
        EXPECT_EQ(Reader.Open(Dir.Path().c_str()), *C.cpReason == '\0');
    }
}

TEST(ReadWAV, OpenURIAndTags)
{
    TempDir Dir;
    stWavSpec Spec;
    Spec.strID3 = ID3Tag({{"TIT2", "Song"}, {"TPE1", "Band"}, {"TRCK", "7"}}, "image/jpeg", "JP");
    TempDir::WriteBytes(Dir / "a.wav", WavFile(Spec));
    clReadWAV Reader;
    // OpenURI also selects the track: the tags and ReadAll below work without a call to SetTrack.
    ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create((Dir / "a.wav").c_str())));
    EXPECT_STREQ(Reader.GetName(), "Song");
    EXPECT_STREQ(Reader.GetArtist(), "Band");
    EXPECT_EQ(Reader.GetNumber(), 7u);
    EXPECT_EQ(Reader.GetPictureType(), uint32_t(TrackPictureJPEG));
    // The samples must be unaffected by the tag stored in the same file.
    EXPECT_TRUE(ReadAll(Reader) == WavValues(Spec));
    TempDir::WriteBytes(Dir / "b.wav", "not a wave file at all");
    LogCapture Log;
    EXPECT_FALSE(Reader.OpenURI(clStreamReader::Create((Dir / "b.wav").c_str())));
    EXPECT_NE(Log.Text().find("clReadWAV::OpenURI(): "), std::string::npos);
    // The reader still had a.wav open before this call. A failed OpenURI must drop that track too,
    // not fall back to it.
    EXPECT_EQ(Reader.GetLastTrack(), 0u);
}

} // namespace
