// Tests of the FLAC reader: bit-exact decoding of files and streams made by
// libFLAC's encoder, channel placement, comments and pictures, dropped
// files, seeking and failed seeks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/streamreader.h"
#include "foundation/log.h"
#include "sources/readflac.h"
#include "tests/support/flac_writer.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace {

// The decoder's output for the encoder's input: source channels placed into
// the output layout, the others 0.
std::vector<int32_t> Placed(const std::vector<int32_t> &vecIn, uint32_t uChannels)
{
    // The index is the source channel, the value its output slot. Four channels leave slots 2 and
    // 3 empty, five leave slot 3 empty; the other channel counts keep their source order.
    static const uint32_t aFour[] = {0, 1, 4, 5};
    static const uint32_t aFive[] = {0, 1, 2, 4, 5};
    // One and two channels stay as they are, 3 to 6 widen to 6, and 7 or 8 give 8. A 7-channel
    // source therefore has slot 7 at 0 in each frame.
    const uint32_t uOut = uChannels < 3 ? uChannels : (uChannels <= 6 ? 6 : 8);
    const size_t uFrames = vecIn.size() / uChannels;
    std::vector<int32_t> vecOut(uFrames * uOut, 0);
    for (size_t k = 0; k < uFrames; k++)
        for (uint32_t c = 0; c < uChannels; c++) {
            const uint32_t d = uChannels == 4 ? aFour[c] : uChannels == 5 ? aFive[c] : c;
            vecOut[k * uOut + d] = vecIn[k * uChannels + c];
        }
    return vecOut;
}

// Reads until a short read; checks that the read after it gives 0.
std::vector<int32_t> ReadAll(clAudioTransport &Source, uint32_t uFrames = 8)
{
    // GetFrameSize() is in bytes and a value takes 4, so a stereo 44100 Hz frame of 4704 bytes
    // holds 1176 values and a read of 8 frames asks for 9408.
    const uint32_t uValues = uFrames * Source.GetFrameSize() / 4;
    std::vector<int32_t> vecAll, vecBlock(uValues);
    for (;;) {
        // The result counts values over all channels, not frames. Past uGot the block still holds
        // values of an earlier read, so just the first uGot are appended.
        const uint32_t uGot = Source.Read(vecBlock.data(), uFrames);
        vecAll.insert(vecAll.end(), vecBlock.begin(), vecBlock.begin() + uGot);
        // If the data ends exactly on a block border, the last full read is followed by one that
        // returns 0, which also counts as short and ends the loop.
        if (uGot < uValues) break;
    }
    EXPECT_EQ(Source.Read(vecBlock.data(), uFrames), 0u);
    return vecAll;
}

// Another reader's bytes with a chosen content type and seekability; fails
// the next iFailSeeks seeks.
class clTestStream : public clStreamReader {
public:
    // The base class gets the same path as the inner reader, so the name the tests expect from
    // GetTrackFile(1) is the file's path.
    clTestStream(const std::string &strPath, const char *cpType, bool bCanSeek, int iFail = 0)
        : clStreamReader(clString(strPath.c_str())),
          pInner(clStreamReader::Create(strPath.c_str())), strType(cpType), bSeekable(bCanSeek),
          iFailSeeks(iFail)
    {
    }
    void Close() override { pInner->Close(); }
    size_t Read(void *vpBuffer, size_t sizeBytes) override
    {
        return pInner->Read(vpBuffer, sizeBytes);
    }
    void Seek(uint64_t uOffset) override
    {
        // A refused seek throws before the inner reader is touched, so its offset stays where it
        // was. With iFailSeeks at 1, one seek is refused and the next one goes through.
        if (iFailSeeks > 0) {
            iFailSeeks--;
            throw clXStreamReader("clTestStream::Seek(): refused");
        }
        pInner->Seek(uOffset);
    }
    uint64_t Tell() override { return pInner->Tell(); }
    uint64_t GetSize() override { return pInner->GetSize(); }
    bool IsEOF() override { return pInner->IsEOF(); }
    // Fixed to true even when the inner reader works on a local file; whether seeking is possible
    // is told separately by IsSeekable().
    bool IsStream() override { return true; }
    bool IsSeekable() override { return bSeekable; }
    const char *GetContentType() override { return strType.c_str(); }

    std::unique_ptr<clStreamReader> pInner;
    std::string strType;
    bool bSeekable;
    // Public and changeable, so that a test can open and read without trouble first and let seeks
    // fail from a chosen moment on.
    int iFailSeeks;
};

// Routes the log into a file while it lives.
class LogCapture {
public:
    explicit LogCapture(const TempDir &Dir) : strPath(Dir / "test.log")
    {
        // The log is one global object that the destructor closes again, so two captures must not
        // be alive at the same time. Dir has to outlive the capture, since the log file lies in
        // it.
        EXPECT_TRUE(g_LogFile.Open(strPath.c_str()));
    }
    ~LogCapture() { g_LogFile.Close(); }
    std::string Text() const { return TempDir::ReadBytes(strPath); }

private:
    std::string strPath;
};

// Runs fn and returns the text of the clXReadFLAC it throws, or "(none)" if it returns normally.
// Exceptions of other types are not caught here and fail the test, so a comparison with a text
// also checks the type.
std::string FLACError(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const clXReadFLAC &X) {
        return X.what();
    }
    return "(none)";
}

// The cases below are filled by position, so the order of these fields matters. uFrames counts
// samples per channel, not the 1/75 s frames that Read() takes.
struct stFormatCase {
    uint32_t uChannels, uBits, uRate, uBlockSize;
    uint64_t uFrames;
};

// StreamsDecodeBitExactNativeAndOgg picks entries by index, so keep the order: 0 to 3 are its
// cases, and entry 2 must stay mono because its output is compared with the input directly. The
// first length, 88323, is 150 blocks of 588 and 123 samples more, so the last read is a short one.
const stFormatCase aFormats[] = {
    {2, 16, 44100, 4096, 44100 * 2 + 123},
    {2, 24, 192000, 4608, 100000},
    {1, 16, 48000, 1152, 30001},
    {8, 24, 96000, 4096, 20000},
    {5, 16, 44100, 4096, 9000},
    {3, 16, 44100, 576, 9000},
    {4, 24, 44100, 4096, 9000},
    {7, 16, 44100, 4096, 9000},
    {6, 20, 88200, 2048, 9000},
};

// Sets the format fields alone; comments, pictures and the known total keep the defaults of
// stFlacSpec.
stFlacSpec SpecOf(const stFormatCase &Case, bool bOgg = false)
{
    stFlacSpec Spec;
    Spec.uChannels = Case.uChannels;
    Spec.uBits = Case.uBits;
    Spec.uRate = Case.uRate;
    Spec.uBlockSize = Case.uBlockSize;
    Spec.uFrames = Case.uFrames;
    Spec.bOgg = bOgg;
    return Spec;
}

// The decoded values are compared with the encoder's input as they are, so a 16-bit or 20-bit
// source must keep its own value range and not be scaled up to 32 bits.
TEST(ReadFLAC, FilesDecodeBitExactThroughOpenAndSetTrack)
{
    for (const stFormatCase &Case : aFormats) {
        SCOPED_TRACE(std::to_string(Case.uChannels) + " ch " + std::to_string(Case.uBits) +
                     " bits " + std::to_string(Case.uRate));
        TempDir Dir;
        const std::string strFile = Dir / "a.flac";
        const std::vector<int32_t> vecIn = WriteFlacFile(strFile, SpecOf(Case));
        clReadFLAC Reader;
        ASSERT_TRUE(Reader.Open(strFile.c_str()));
        // After Open() a track is selected before reading, while the tests that use OpenURI() read
        // straight away.
        ASSERT_TRUE(Reader.SetTrack(1));
        EXPECT_EQ(Reader.GetSampleRate(), Case.uRate);
        EXPECT_EQ(Reader.GetBits(), Case.uBits);
        EXPECT_EQ(Reader.GetSourceChannels(), Case.uChannels);
        // The length is samples per channel divided by the rate: for the first case 88323 / 44100,
        // about 2.0028 s.
        EXPECT_DOUBLE_EQ(Reader.GetTrackLength(1), double(Case.uFrames) / Case.uRate);
        const std::vector<int32_t> vecOut = ReadAll(Reader);
        EXPECT_TRUE(vecOut == Placed(vecIn, Case.uChannels));
    }
}

// Runs each format in both containers. The stream is given the content type that fits the file, as
// the reader chooses the container by it.
TEST(ReadFLAC, StreamsDecodeBitExactNativeAndOgg)
{
    for (const stFormatCase &Case : {aFormats[0], aFormats[1], aFormats[2], aFormats[3]}) {
        for (bool bOgg : {false, true}) {
            SCOPED_TRACE(std::to_string(Case.uChannels) + " ch, ogg " + std::to_string(bOgg));
            TempDir Dir;
            const std::string strFile = Dir / "a.flac";
            const std::vector<int32_t> vecIn = WriteFlacFile(strFile, SpecOf(Case, bOgg));
            clReadFLAC Reader;
            ASSERT_TRUE(
                Reader.OpenURI(new clTestStream(strFile, bOgg ? "audio/ogg" : "audio/flac", true)));
            // A stream counts as one track, numbered 1, and can be read without SetTrack().
            EXPECT_EQ(Reader.GetLastTrack(), 1u);
            EXPECT_STREQ(Reader.GetTrackFile(1), strFile.c_str());
            EXPECT_EQ(Reader.GetSampleRate(), Case.uRate);
            EXPECT_TRUE(ReadAll(Reader) == Placed(vecIn, Case.uChannels));
        }
    }
    // A plain file reader too ("application/octet-stream": native).
    TempDir Dir;
    const std::vector<int32_t> vecIn = WriteFlacFile(Dir / "b.flac", SpecOf(aFormats[2]));
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create((Dir / "b.flac").c_str())));
    // Mono output has one channel too, so there is nothing to place and the input itself is the
    // expected result.
    EXPECT_TRUE(ReadAll(Reader) == vecIn);
}

TEST(ReadFLAC, FrameSizesAndShortLastRead)
{
    TempDir Dir;
    stFlacSpec Spec; // 16-bit stereo 44100 Hz, 1 s
    WriteFlacFile(Dir / "a.flac", Spec);
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.flac").c_str()));
    ASSERT_TRUE(Reader.SetTrack(1));
    // One frame is 1/75 s: 44100 / 75 = 588 samples, times 2 channels, times 4 bytes. A 16-bit
    // source still takes 4 bytes per value in the output.
    EXPECT_EQ(Reader.GetFrameSize(), 4704u);
    EXPECT_EQ(Reader.GetSampleSize(), 4u);
    // Room for 8 frames of 1176 values. The 4704 in the checks below is 8 * 588 samples per
    // channel, a different quantity from the frame size in bytes, though the number is the same.
    std::vector<int32_t> vecBlock(9408);
    // 44100 samples per channel = 9 full reads of 4704 and 3764 left.
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(Reader.Read(vecBlock.data(), 8), 9408u);
    // Nine reads use up 9 * 4704 = 42336 samples per channel, so 1764 remain and the tenth returns
    // 3528 values instead of 9408.
    EXPECT_EQ(Reader.Read(vecBlock.data(), 8), 2u * (44100 - 9 * 4704));
    EXPECT_EQ(Reader.Read(vecBlock.data(), 8), 0u);
}

// Read() must carry decoded samples over from one call to the next. A sample lost or repeated
// where a FLAC block and a read do not line up would shift everything after it and fail the final
// comparison.
TEST(ReadFLAC, RandomReadSizesGiveTheSameValues)
{
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uBlockSize = 1000; // frames that do not line up with 1/75 s
    Spec.uFrames = 60000;
    const std::vector<int32_t> vecIn = WriteFlacFile(Dir / "a.flac", Spec);
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.flac").c_str()));
    ASSERT_TRUE(Reader.SetTrack(1));
    // The fixed seed gives the same sequence of read sizes in each run, so a failure can be
    // repeated.
    std::mt19937 Random(7);
    // Sized for the largest request the loop can make, 40 frames; raise it together with the
    // modulus below.
    std::vector<int32_t> vecAll, vecBlock(40 * 1176);
    for (;;) {
        const uint32_t uFrames = 1 + Random() % 40;
        const uint32_t uGot = Reader.Read(vecBlock.data(), uFrames);
        vecAll.insert(vecAll.end(), vecBlock.begin(), vecBlock.begin() + uGot);
        // 60000 samples are 102 frames of 588 and 24 samples more, so the end shows up as a read
        // that returns less than was asked for.
        if (uGot < uFrames * 1176) break;
    }
    EXPECT_TRUE(vecAll == vecIn);
}

TEST(ReadFLAC, ChannelPlacement)
{
    struct {
        uint32_t uChannels, uOut;
    } aCases[] = {{3, 6}, {4, 6}, {5, 6}, {7, 8}};
    for (const auto &Case : aCases) {
        TempDir Dir;
        stFlacSpec Spec;
        Spec.uChannels = Case.uChannels;
        Spec.uFrames = 5000;
        const std::vector<int32_t> vecIn = WriteFlacFile(Dir / "a.flac", Spec);
        clReadFLAC Reader;
        ASSERT_TRUE(Reader.Open((Dir / "a.flac").c_str()));
        ASSERT_TRUE(Reader.SetTrack(1));
        EXPECT_EQ(Reader.GetChannels(), Case.uOut);
        EXPECT_EQ(Reader.GetSourceChannels(), Case.uChannels);
        // The frame size follows the output layout, not the source: three channels take 4 * 6 *
        // 588 = 14112 bytes.
        EXPECT_EQ(Reader.GetFrameSize(), 4 * Case.uOut * 588);
        const std::vector<int32_t> vecOut = ReadAll(Reader);
        ASSERT_EQ(vecOut.size(), 5000u * Case.uOut);
        // Five channels are also checked with the slots written out, so that the test does not
        // rest on the table in Placed() alone: slot 3 is empty and source channels 3 and 4 move to
        // slots 4 and 5.
        if (Case.uChannels == 5) {
            for (size_t k = 0; k < 5000; k++) {
                ASSERT_EQ(vecOut[k * 6 + 3], 0);
                ASSERT_EQ(vecOut[k * 6 + 4], vecIn[k * 5 + 3]);
                ASSERT_EQ(vecOut[k * 6 + 5], vecIn[k * 5 + 4]);
            }
        }
        EXPECT_TRUE(vecOut == Placed(vecIn, Case.uChannels)) << Case.uChannels;
    }
}

// The record of a one-file stream with these comments and pictures.
clAudioTransport::clTrackInfo InfoOf(const std::vector<std::string> &vecComments,
                                     const std::vector<stFlacPicture> &vecPictures = {})
{
    // The directory and the reader are gone when the function returns, so texts and picture bytes
    // are put into arrays of the record instead of returning the reader's pointers.
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = 1000;
    Spec.vecComments = vecComments;
    Spec.vecPictures = vecPictures;
    WriteFlacFile(Dir / "a.flac", Spec);
    clReadFLAC Reader;
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns one. No track is selected: Open() alone has to supply the comments
    // and pictures.
    EXPECT_TRUE(Reader.Open((Dir / "a.flac").c_str()));
    clAudioTransport::clTrackInfo Info;
    Info.pArtist = clAudioTransport::CopyText(Reader.GetTrackArtist(1));
    Info.pAlbumArtist = clAudioTransport::CopyText(Reader.GetTrackAlbumArtist(1));
    Info.pTitle = clAudioTransport::CopyText(Reader.GetTrackName(1));
    Info.pAlbum = clAudioTransport::CopyText(Reader.GetTrackAlbum(1));
    Info.pPerformer = clAudioTransport::CopyText(Reader.GetTrackPerformer(1));
    Info.pGenre = clAudioTransport::CopyText(Reader.GetTrackGenre(1));
    Info.pDate = clAudioTransport::CopyText(Reader.GetTrackDate(1));
    Info.uNumber = Reader.GetTrackNumber(1);
    Info.uFeatures = Reader.GetTrackFeatures(1);
    Info.lExtraInfo = Reader.GetTrackExtraInfo(1);
    Info.uPictureType = Reader.GetTrackPictureType(1);
    Info.uPictureSize = Reader.GetTrackPictureSize(1);
    // Without picture data pPicture stays null. The size must be read before this step, since it
    // tells how many bytes to take.
    if (Reader.GetTrackPicture(1) != nullptr)
        Info.pPicture = clSharedArray::FromBytes(Reader.GetTrackPicture(1), Info.uPictureSize);
    return Info;
}

// Makes a missing text, "(null)", distinguishable from an empty one. The conversion from c_str()
// stops at the first zero byte.
std::string Text(const clSharedArray &Array)
{
    return Array.IsNull() ? "(null)" : Array.c_str();
}

TEST(ReadFLAC, VorbisComments)
{
    // ARTIST and COMPOSER feed the same field and the one that comes first in the file wins,
    // whichever of the two it is.
    EXPECT_EQ(Text(InfoOf({"artist=A", "ARTIST=B", "COMPOSER=C"}).pArtist), "A");
    EXPECT_EQ(Text(InfoOf({"COMPOSER=C", "ARTIST=B"}).pArtist), "C");
    // The album artist works the other way round: the later comment replaces the earlier one.
    // Names match regardless of case.
    EXPECT_EQ(Text(InfoOf({"ALBUMARTIST=X", "AlbumArtist=Y"}).pAlbumArtist), "Y");
    // Parsing skips a leading blank, accepts a plus sign and stops at the first character that is
    // no digit, so "3/12" gives 3. Negative numbers and text give 0, and a number beyond 32 bits
    // gives the largest value instead of wrapping.
    struct {
        const char *cpValue;
        uint32_t uNumber;
    } aNumbers[] = {{"3/12", 3}, {" 7", 7}, {"-2", 0},
                    {"x", 0},    {"+4", 4}, {"99999999999", UINT32_MAX}};
    for (const auto &Case : aNumbers)
        EXPECT_EQ(InfoOf({std::string("TRACKNUMBER=") + Case.cpValue}).uNumber, Case.uNumber)
            << Case.cpValue;
    // The last track number wins, as with the album artist.
    EXPECT_EQ(InfoOf({"TRACKNUMBER=5", "tracknumber=6"}).uNumber, 6u);
    // The presence of the comment is enough; its value may be empty.
    EXPECT_EQ(InfoOf({"MQAENCODER="}).uFeatures, 1u);
    EXPECT_EQ(InfoOf({"ORIGINALSAMPLERATE=352800"}).lExtraInfo, 352800);
    EXPECT_EQ(InfoOf({"ORIGINALSAMPLERATE=-1"}).lExtraInfo, 0);
    // An empty value does not occupy the field, so a later comment with text can still fill it.
    EXPECT_EQ(Text(InfoOf({"TITLE=", "TITLE=T"}).pTitle), "T");
    // The name ends at the first "="; further ones belong to the value.
    EXPECT_EQ(Text(InfoOf({"TITLE=a=b"}).pTitle), "a=b");
    // Without "=", nothing; the title then falls back to the file name.
    const std::string strName = Text(InfoOf({"TITLE"}).pTitle);
    // The fallback is the whole path, so its last 7 characters are compared. A shorter text such
    // as "(null)" would make substr() throw and fail the test that way.
    EXPECT_EQ(strName.substr(strName.size() - 7), "/a.flac");
    // The length is given because the string holds a zero byte: 6 characters for "TITLE=" and 5
    // for the value. Without it the constructor would stop after "ab" and the case would test
    // nothing new.
    EXPECT_EQ(Text(InfoOf({std::string("TITLE=ab\0cd", 11)}).pTitle), "ab");
    // For these fields the first comment wins, so "performer=Q" and "ALBUM=Other" change nothing.
    // PERFORMER does not stand in for a missing artist.
    const clAudioTransport::clTrackInfo All =
        InfoOf({"PERFORMER=P", "ALBUM=Al", "GENRE=G", "DATE=2001", "performer=Q", "ALBUM=Other"});
    EXPECT_EQ(Text(All.pPerformer), "P");
    EXPECT_EQ(Text(All.pAlbum), "Al");
    EXPECT_EQ(Text(All.pGenre), "G");
    EXPECT_EQ(Text(All.pDate), "2001");
    EXPECT_EQ(Text(All.pArtist), "(null)");
}

TEST(ReadFLAC, FrontCoverPictures)
{
    const auto Front = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    // A front cover with an unsupported type, here GIF, keeps its size but is reported as
    // TrackPictureNone. A back cover is passed over, so its size is 0 as well. For a link the data
    // is the address text, 14 characters long.
    struct {
        stFlacPicture Picture;
        uint32_t uType, uSize;
    } aCases[] = {
        {{Front, "image/jpeg", "JPEGDATA"}, TrackPictureJPEG, 8},
        {{Front, "image/png", "PNG"}, TrackPicturePNG, 3},
        {{Front, "-->", "http://x/c.jpg"}, TrackPictureLink, 14},
        {{Front, "image/gif", "GIF89a"}, TrackPictureNone, 6},
        {{FLAC__STREAM_METADATA_PICTURE_TYPE_BACK_COVER, "image/jpeg", "BACK"},
         TrackPictureNone,
         0},
    };
    for (const auto &Case : aCases) {
        const clAudioTransport::clTrackInfo Info = InfoOf({}, {Case.Picture});
        EXPECT_EQ(Info.uPictureType, Case.uType) << Case.Picture.strMime;
        EXPECT_EQ(Info.uPictureSize, Case.uSize) << Case.Picture.strMime;
        // Size 0 means that there is no picture data to compare.
        if (Case.uSize > 0) {
            EXPECT_EQ(Text(Info.pPicture), Case.Picture.strData);
        }
    }
}

TEST(ReadFLAC, FolderDropsAFileWithoutFLACData)
{
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = 2000;
    // The track numbers run against the file names, which shows that the tracks are ordered by
    // number: 3.flac comes first and 1.flac second.
    Spec.vecComments = {"TITLE=One", "TRACKNUMBER=2"};
    WriteFlacFile(Dir / "1.flac", Spec);
    TempDir::WriteBytes(Dir / "2.flac", "this is no FLAC data, only text\n");
    Spec.vecComments = {"TITLE=Three", "TRACKNUMBER=1"};
    WriteFlacFile(Dir / "3.flac", Spec);
    // The log file is created inside the folder about to be opened. It must not count as a track,
    // which the expected 2 checks too.
    LogCapture Log(Dir);
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
    ASSERT_EQ(Reader.GetLastTrack(), 2u);
    EXPECT_STREQ(Reader.GetTrackName(1), "Three");
    EXPECT_STREQ(Reader.GetTrackName(2), "One");
    EXPECT_EQ(Reader.GetTrackNumber(2), 2u);
    // A successful Open() leaves the first track as the current one.
    EXPECT_EQ(Reader.GetTrack(), 1u);
    const std::string strLog = Log.Text();
    EXPECT_NE(strLog.find("# "), std::string::npos);
    EXPECT_NE(strLog.find("clReadFLAC::Open(" + (Dir / "2.flac") + "): "), std::string::npos)
        << strLog;

    TempDir Bad;
    TempDir::WriteBytes(Bad / "x.flac", std::string(5000, '\x5a'));
    // With its one file dropped the folder has no tracks left and Open() fails. The two tracks of
    // the earlier success must be gone as well, as the next check shows.
    EXPECT_FALSE(Reader.Open(Bad.Path().c_str()));
    EXPECT_EQ(Reader.GetLastTrack(), 0u);
    // A file that cannot be opened (empty: the stream reader refuses it).
    TempDir::WriteBytes(Dir / "4.flac", "");
    // Unlike 2.flac, which is merely left out, a file that cannot be opened makes the whole Open()
    // fail, although 1.flac and 3.flac can be read.
    EXPECT_FALSE(Reader.Open(Dir.Path().c_str()));
    EXPECT_FALSE(Reader.Open((Dir / "missing.flac").c_str()));
}

TEST(ReadFLAC, ContainerByExactContentType)
{
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = 3000;
    Spec.bOgg = true;
    const std::vector<int32_t> vecIn = WriteFlacFile(Dir / "a.oga", Spec);
    clReadFLAC Reader;
    // "application/ogg" selects the Ogg container just as "audio/ogg" does, and the file extension
    // plays no part in it.
    ASSERT_TRUE(Reader.OpenURI(new clTestStream(Dir / "a.oga", "application/ogg", true)));
    EXPECT_TRUE(ReadAll(Reader) == vecIn);
    LogCapture Log(Dir);
    // The comparison is case-sensitive, so this type does not select Ogg; the same bytes that
    // played above are then refused, with a false result and a log entry instead of an exception.
    EXPECT_FALSE(Reader.OpenURI(new clTestStream(Dir / "a.oga", "Audio/Ogg", true)));
    EXPECT_NE(Log.Text().find("clReadFLAC::OpenURI(): "), std::string::npos);
    EXPECT_FALSE(Reader.OpenURI(nullptr));
}

TEST(ReadFLAC, StreamThatCannotSeekPlaysAndIgnoresSeeks)
{
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = 20000;
    const std::vector<int32_t> vecIn = WriteFlacFile(Dir / "a.flac", Spec);
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.OpenURI(new clTestStream(Dir / "a.flac", "audio/flac", false)));
    std::vector<int32_t> vecBlock(2 * 588);
    // One frame is read first, so that the seeks below meet a decoder in the middle of playing and
    // not at its start.
    ASSERT_EQ(Reader.Read(vecBlock.data(), 1), 1176u);
    // None of the three may throw or move the stream. A seek carried out would leave a gap or a
    // repeat in the samples joined below.
    Reader.SeekTo(0);
    Reader.SeekForward(10);
    Reader.SeekBackward(10);
    std::vector<int32_t> vecAll(vecBlock);
    const std::vector<int32_t> vecRest = ReadAll(Reader);
    vecAll.insert(vecAll.end(), vecRest.begin(), vecRest.end());
    EXPECT_TRUE(vecAll == vecIn);
}

TEST(ReadFLAC, SetTrackChecksAndReportsFailures)
{
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = 1000;
    WriteFlacFile(Dir / "a.flac", Spec);
    WriteFlacFile(Dir / "b.flac", Spec);
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.Open(Dir.Path().c_str()));
    // Tracks count from 1, so with two files 0 and 3 are the nearest invalid numbers. The refusal
    // comes before any change, and the current track stays 1.
    EXPECT_EQ(FLACError([&] { Reader.SetTrack(0); }), "clReadFLAC::SetTrack(): invalid track");
    EXPECT_EQ(FLACError([&] { Reader.SetTrack(3); }), "clReadFLAC::SetTrack(): invalid track");
    EXPECT_EQ(Reader.GetTrack(), 1u);
    // Removed after Open() has listed it, so the failure arises in SetTrack(), which has to open
    // the file again.
    std::remove((Dir / "b.flac").c_str());
    LogCapture Log(Dir);
    const std::string strError = FLACError([&] { Reader.SetTrack(2); });
    // rfind() with position 0 can match at the start of the string alone, so this is a prefix
    // test. The rest of the text depends on the stream reader.
    EXPECT_EQ(strError.rfind("clReadFLAC::SetTrack(): clStreamReaderFile", 0), 0u) << strError;
    EXPECT_NE(Log.Text().find(strError), std::string::npos);
    // The failed track still becomes the current one, unlike an invalid number, which leaves the
    // current track alone.
    EXPECT_EQ(Reader.GetTrack(), 2u);
    // Reading without a prepared decoder fails with a text, never crashes.
    int32_t aBlock[1176];
    EXPECT_NE(FLACError([&] { Reader.Read(aBlock, 1); }), "(none)");
    // The failure is not final: selecting a readable track prepares a decoder and reading works
    // again.
    ASSERT_TRUE(Reader.SetTrack(1));
    EXPECT_EQ(Reader.Read(aBlock, 1), 1176u);
}

// A stereo file of 10 s at 7500 Hz (frames of 100 samples) in FLAC blocks of 256.
struct SeekFixture {
    TempDir Dir;
    stFlacSpec Spec;
    std::vector<int32_t> vecIn;
    SeekFixture()
    {
        Spec.uRate = 7500; // frames of 100 samples per channel
        Spec.uBlockSize = 256;
        // 75000 samples per channel make 292 full FLAC blocks and a last one of 248. The seek
        // tests derive their expected positions from these three numbers.
        Spec.uFrames = 7500 * 10;
        vecIn = WriteFlacFile(Dir / "a.flac", Spec);
    }
    // Sample k of both channels.
    std::vector<int32_t> At(uint64_t k, size_t uCount) const
    {
        // k counts samples per channel but uCount counts values, so At(300, 200) is the 100 stereo
        // samples from 300 on. There is no range check: k * 2 + uCount must not exceed the size of
        // vecIn.
        return std::vector<int32_t>(vecIn.begin() + k * 2, vecIn.begin() + (k * 2 + uCount));
    }
};

// The result is cut to what Read() delivered, so the end of the data shows as a shorter or empty
// vector.
std::vector<int32_t> ReadValues(clReadFLAC &Reader, uint32_t uFrames)
{
    std::vector<int32_t> vecBlock(uFrames * Reader.GetFrameSize() / 4);
    vecBlock.resize(Reader.Read(vecBlock.data(), uFrames));
    return vecBlock;
}

TEST(ReadFLAC, SeeksLandWhereThePositionSays)
{
    SeekFixture F;
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.Open((F.Dir / "a.flac").c_str()));
    ASSERT_TRUE(Reader.SetTrack(1));
    // 4 s in, then 10 s back: the start.
    for (int i = 0; i < 300; i++)
        ReadValues(Reader, 1);
    // The position counts what the decoder delivered: whole FLAC frames.
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), 118 * 256 / 7500.0);
    // 300 reads of 100 samples need 30000, which takes 118 FLAC blocks or 30208 samples, hence
    // about 4.03 s. Ten seconds back from there would be negative and stops at 0.
    Reader.SeekBackward(10);
    EXPECT_EQ(Reader.GetPosition(), 0.0);
    // After SeekTo(s) the first value is the start of the next FLAC frame.
    Reader.SeekTo(3);
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), 3.0);
    // 3 s is sample 22500, inside block 87 (22500 / 256 = 87.9). The next block starts at 88 * 256
    // = 22528, so playing resumes 28 samples after the position reported.
    const uint64_t uNextFrame = (22500 / 256 + 1) * 256;
    EXPECT_TRUE(ReadValues(Reader, 1) == F.At(uNextFrame, 200));
    // Beyond the end: the last sample, then the end.
    Reader.SeekTo(60);
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), (75000.0 - 1) / 7500);
    // The target is the last sample, 74999. No FLAC block follows the one that holds it, so there
    // is nothing to read.
    EXPECT_EQ(ReadValues(Reader, 1).size(), 0u);
    Reader.SeekTo(1);
    Reader.SeekForward(-2); // the magnitude counts
    // The position is 1 s and the sign of -2 is dropped, which gives 1 + 2 = 3.
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), 3.0);
    // INT_MIN is 2^31 s: far beyond the end, no overflow.
    Reader.SeekTo(INT_MIN);
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), (75000.0 - 1) / 7500);
    // Now the step is added to a position already at the last sample; the sum too must be limited
    // to the end and not wrap.
    Reader.SeekForward(INT_MIN);
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), (75000.0 - 1) / 7500);
}

TEST(ReadFLAC, FailedSeekKeepsThePositionAndThePlace)
{
    SeekFixture F;
    clReadFLAC Reader;
    // The first seek fails; putting the stream back succeeds.
    clTestStream *pStream = new clTestStream(F.Dir / "a.flac", "audio/flac", true);
    ASSERT_TRUE(Reader.OpenURI(pStream));
    std::vector<int32_t> vecStart = ReadValues(Reader, 3);
    ASSERT_TRUE(vecStart == F.At(0, 600));
    // Three reads took 300 samples but needed two blocks, so by the rule for positions this is 512
    // / 7500 and not 300 / 7500.
    const double dPosition = Reader.GetPosition();
    // Set through the raw pointer while the reader has the stream open, so pStream must not be
    // used after the reader closes or is destroyed.
    pStream->iFailSeeks = 1;
    EXPECT_EQ(FLACError([&] { Reader.SeekTo(5); }), "clReadFLAC::SeekTo(): seek failed");
    EXPECT_EQ(Reader.GetPosition(), dPosition);
    // Reading goes on at sample 300, in the middle of a FLAC block, so putting the stream back has
    // to restore the exact sample and not just a block border.
    EXPECT_TRUE(ReadValues(Reader, 1) == F.At(300, 200));

    // Every seek fails: the place is lost, and Read says so.
    pStream->iFailSeeks = 1000;
    // The count of 1000 outlasts all attempts made here, including those to put the stream back.
    // Each message names the method that was called.
    EXPECT_EQ(FLACError([&] { Reader.SeekForward(1); }), "clReadFLAC::SeekForward(): seek failed");
    EXPECT_EQ(FLACError([&] { Reader.SeekBackward(1); }),
              "clReadFLAC::SeekBackward(): seek failed");
    EXPECT_EQ(FLACError([&] { ReadValues(Reader, 1); }),
              "clReadFLAC::Read(): FLAC__STREAM_DECODER_SEEK_ERROR");
}

// Serves a file's bytes over HTTP; with ranges (seekable) or without any
// length (not seekable); bRangeFails answers range requests with 500;
// bLengthOnly gives the length but no ranges (a range request gets the
// whole body with 200, as a server without byte ranges answers it).
struct FileResource {
    std::string strBody;
    bool bRanges = true;
    bool bRangeFails = false;
    bool bLengthOnly = false;
    HttpReply operator()(const HttpRequest &Request) const
    {
        const std::string strRange = Request.Header("Range");
        std::vector<std::string> vecHeaders{"Content-Type: audio/flac"};
        // Tested first, so this flag overrides bRanges and bRangeFails.
        if (bLengthOnly) {
            vecHeaders.push_back("Content-Length: " + std::to_string(strBody.size()));
            return MakeHttpReply("200 OK", vecHeaders, Request.strMethod == "HEAD" ? "" : strBody);
        }
        if (!bRanges) {
            // No Content-Length is added, which leaves the client without a size for the body.
            HttpReply Reply =
                MakeHttpReply("200 OK", vecHeaders, Request.strMethod == "HEAD" ? "" : strBody);
            return Reply;
        }
        size_t sizeFrom = 0;
        std::string strStatus = "200 OK";
        if (!strRange.empty()) {
            // Just requests with a Range header fail. Opening and playing from the start still
            // work, so the trouble appears at the first seek.
            if (bRangeFails)
                return MakeHttpReply("500 Internal Server Error", {"Content-Length: 0"});
            // Skips the 6 characters of "bytes="; stoull() then stops at the dash, so "bytes=500-"
            // gives 500. An end given in the request is ignored and the body runs to its last
            // byte.
            sizeFrom = std::stoull(strRange.substr(6));
            strStatus = "206 Partial Content";
            // For a body of 1000 bytes from 500 on this gives "bytes 500-999/1000", since the last
            // position is inclusive, and the Content-Length below is 500.
            vecHeaders.push_back("Content-Range: bytes " + std::to_string(sizeFrom) + "-" +
                                 std::to_string(strBody.size() - 1) + "/" +
                                 std::to_string(strBody.size()));
        }
        vecHeaders.push_back("Accept-Ranges: bytes");
        vecHeaders.push_back("Content-Length: " + std::to_string(strBody.size() - sizeFrom));
        return MakeHttpReply(strStatus, vecHeaders,
                             Request.strMethod == "HEAD" ? "" : strBody.substr(sizeFrom));
    }
};

TEST(ReadFLAC, HTTPStreams)
{
    SeekFixture F;
    FileResource Resource;
    Resource.strBody = TempDir::ReadBytes(F.Dir / "a.flac");
    // The server's handler shares this object, so the flags can be switched between the blocks
    // below while the server keeps running.
    auto pResource = std::make_shared<FileResource>(Resource);
    ScriptedHttpServer Server([pResource](const HttpRequest &R) { return (*pResource)(R); });
    const std::string strUrl = Server.Url("/a.flac");
    {
        clReadFLAC Reader;
        ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create(strUrl.c_str())));
        EXPECT_STREQ(Reader.GetTrackFile(1), strUrl.c_str());
        Reader.SeekTo(3);
        EXPECT_TRUE(ReadValues(Reader, 1) == F.At((22500 / 256 + 1) * 256, 200));
        // Playing resumes with the FLAC frame after the one holding the target.
        Reader.SeekTo(0);
        // Even a seek to 0 resumes with the next block, so the first 256 samples of both channels,
        // 512 values, are missing from the rest.
        EXPECT_TRUE(ReadAll(Reader, 8) == F.At(256, F.vecIn.size() - 512));
    }
    {
        pResource->bRanges = false;
        clReadFLAC Reader;
        ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create(strUrl.c_str())));
        // Without a length the stream cannot seek, so the call is ignored and the whole file
        // follows from its first sample.
        Reader.SeekTo(3);
        EXPECT_TRUE(ReadAll(Reader, 8) == F.vecIn);
    }
    {
        // No byte ranges: the seeks are not tried and the stream plays on
        // from where it was, every sample once.
        pResource->bLengthOnly = true;
        clReadFLAC Reader;
        ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create(strUrl.c_str())));
        ASSERT_TRUE(ReadValues(Reader, 1) == F.At(0, 200));
        const double dPosition = Reader.GetPosition();
        Reader.SeekForward(2);
        Reader.SeekTo(5);
        Reader.SeekBackward(1);
        // Three ignored seeks in both directions leave the position unchanged, and none of them
        // throws.
        EXPECT_EQ(Reader.GetPosition(), dPosition);
        std::vector<int32_t> vecAll = F.At(0, 200);
        const std::vector<int32_t> vecRest = ReadAll(Reader, 8);
        vecAll.insert(vecAll.end(), vecRest.begin(), vecRest.end());
        EXPECT_TRUE(vecAll == F.vecIn);
        // Must be reset, because FileResource checks this flag first and the next block would not
        // get its failing ranges.
        pResource->bLengthOnly = false;
    }
    {
        pResource->bRanges = true;
        pResource->bRangeFails = true;
        clReadFLAC Reader;
        ASSERT_TRUE(Reader.OpenURI(clStreamReader::Create(strUrl.c_str())));
        ASSERT_TRUE(ReadValues(Reader, 1) == F.At(0, 200));
        const double dPosition = Reader.GetPosition();
        // The stream counts as seekable here, so the seek is tried and its failure reported,
        // unlike the ignored seeks above.
        EXPECT_EQ(FLACError([&] { Reader.SeekTo(5); }), "clReadFLAC::SeekTo(): seek failed");
        EXPECT_EQ(Reader.GetPosition(), dPosition);
        // The next read either goes on from where it was or says why not.
        try {
            EXPECT_TRUE(ReadValues(Reader, 1) == F.At(100, 200));
        } catch (const clXReadFLAC &X) {
            EXPECT_STREQ(X.what(), "clReadFLAC::Read(): FLAC__STREAM_DECODER_SEEK_ERROR");
        }
    }
}

TEST(ReadFLAC, UnknownTotalIsNotClamped)
{
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = 20000;
    Spec.bTotalKnown = false;
    const std::vector<int32_t> vecIn = WriteFlacFile(Dir / "a.flac", Spec);
    clReadFLAC Reader;
    ASSERT_TRUE(Reader.Open((Dir / "a.flac").c_str()));
    // A length of 0 stands for an unknown total, not an empty track: all 20000 samples are still
    // decoded below.
    EXPECT_EQ(Reader.GetTrackLength(1), 0.0);
    ASSERT_TRUE(Reader.SetTrack(1));
    EXPECT_TRUE(ReadAll(Reader) == vecIn);
    Reader.SeekTo(0);
    // A seek must work without a total to limit the target against, and the position has to be the
    // target itself.
    EXPECT_EQ(Reader.GetPosition(), 0.0);
}

} // namespace
