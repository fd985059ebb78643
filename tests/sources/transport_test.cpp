// Tests of the source interface's base behaviour: the track getters, times,
// navigation and the shared track records.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "sources/transport.h"
#include "tests/support/stub_transport.h"

namespace {

typedef clAudioTransport::clTrack clTrack;

// Runs fn and returns the text of the clXTransport it throws ("" when none).
std::string TransportError(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const clXTransport &X) {
        return X.what();
    }
    return "";
}

// One getter of track n, its result made comparable as text.
struct stGetter {
    const char *cpName;
    std::function<std::string(clAudioTransport &, uint32_t)> fnGet;
};

std::string Text(const char *cpText)
{
    return cpText == nullptr ? "(null)" : cpText;
}

const stGetter aGetters[] = {
    {"GetTrackNumber",
     [](clAudioTransport &T, uint32_t n) { return std::to_string(T.GetTrackNumber(n)); }},
    {"GetTrackFile", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackFile(n)); }},
    {"GetTrackURI", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackURI(n).c_str()); }},
    {"GetTrackFeatures",
     [](clAudioTransport &T, uint32_t n) { return std::to_string(T.GetTrackFeatures(n)); }},
    {"GetTrackExtraInfo",
     [](clAudioTransport &T, uint32_t n) { return std::to_string(T.GetTrackExtraInfo(n)); }},
    {"GetTrackName", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackName(n)); }},
    {"GetTrackArtist", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackArtist(n)); }},
    {"GetTrackPerformer",
     [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackPerformer(n)); }},
    {"GetTrackAlbum", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackAlbum(n)); }},
    {"GetTrackGenre", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackGenre(n)); }},
    {"GetTrackDate", [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackDate(n)); }},
    {"GetTrackAlbumArtist",
     [](clAudioTransport &T, uint32_t n) { return Text(T.GetTrackAlbumArtist(n)); }},
    {"GetTrackPictureType",
     [](clAudioTransport &T, uint32_t n) { return std::to_string(T.GetTrackPictureType(n)); }},
    {"GetTrackPictureSize",
     [](clAudioTransport &T, uint32_t n) { return std::to_string(T.GetTrackPictureSize(n)); }},
    {"GetTrackPicture",
     [](clAudioTransport &T, uint32_t n) {
         const unsigned char *p = T.GetTrackPicture(n);
         return p == nullptr ? std::string("(null)")
                             : std::string(reinterpret_cast<const char *>(p));
     }},
    {"GetTrackLength",
     [](clAudioTransport &T, uint32_t n) { return std::to_string(T.GetTrackLength(n)); }},
};

// Three tracks; the last carries every field.
void FillThree(clStubTransport &Stub)
{
    Stub.Folder() = "/music/album/";
    Stub.Tracks().push_back(clStubTransport::MakeTrack("01.flac", 44100, 441000, 1));
    Stub.Tracks().push_back(clStubTransport::MakeTrack("02.flac", 48000, 96000, 2));
    clTrack Third = clStubTransport::MakeTrack("03.flac", 96000, 288000, 3, "Third");
    Third.Info.uFeatures = 1;
    Third.Info.lExtraInfo = 88200;
    Third.Info.pArtist = clAudioTransport::CopyText("Artist");
    Third.Info.pPerformer = clAudioTransport::CopyText("Performer");
    Third.Info.pAlbum = clAudioTransport::CopyText("Album");
    Third.Info.pGenre = clAudioTransport::CopyText("Genre");
    Third.Info.pDate = clAudioTransport::CopyText("1999");
    Third.Info.pAlbumArtist = clAudioTransport::CopyText("Album Artist");
    Third.Info.pPicture = clAudioTransport::CopyText("PNGDATA");
    Third.Info.uPictureType = TrackPicturePNG;
    Third.Info.uPictureSize = 7;
    Stub.Tracks().push_back(Third);
}

TEST(TransportGetters, EmptyListGivesNothingWithoutError)
{
    clStubTransport Stub;
    const char *aEmpty[] = {"0",      "(null)", "",       "0",       "0",      "(null)",
                            "(null)", "(null)", "(null)", "(null)",  "(null)", "(null)",
                            "0",      "0",      "(null)", "0.000000"};
    for (size_t i = 0; i < std::size(aGetters); i++) {
        for (uint32_t n : {0u, 1u, 7u})
            EXPECT_EQ(aGetters[i].fnGet(Stub, n), aEmpty[i]) << aGetters[i].cpName << " " << n;
    }
    EXPECT_EQ(Stub.GetTrack(), 1u);
    EXPECT_EQ(Stub.GetCurrentTrackRate(), 0u);
    EXPECT_EQ(Stub.GetPosition(), 0.0);
    EXPECT_EQ(Stub.GetName(), nullptr);
    EXPECT_EQ(Stub.GetPicture(), nullptr);
}

TEST(TransportGetters, OutOfRangeTracksThrowTheirOperationsText)
{
    clStubTransport Stub;
    FillThree(Stub);
    for (const stGetter &Getter : aGetters) {
        const std::string strExpected =
            std::string("clAudioTransport::") + Getter.cpName + "(): invalid track";
        for (uint32_t n : {0u, 4u, 0xFFFFFFFFu})
            EXPECT_EQ(TransportError([&] { Getter.fnGet(Stub, n); }), strExpected)
                << Getter.cpName << " " << n;
        EXPECT_EQ(TransportError([&] { Getter.fnGet(Stub, 3); }), "") << Getter.cpName;
    }
}

TEST(TransportGetters, LastTrackFields)
{
    clStubTransport Stub;
    FillThree(Stub);
    const char *aThird[] = {"3",       "03.flac",   "file:///music/album/03.flac",
                            "1",       "88200",     "Third",
                            "Artist",  "Performer", "Album",
                            "Genre",   "1999",      "Album Artist",
                            "3",       "7",         "PNGDATA",
                            "3.000000"};
    for (size_t i = 0; i < std::size(aGetters); i++)
        EXPECT_EQ(aGetters[i].fnGet(Stub, 3), aThird[i]) << aGetters[i].cpName;
}

TEST(TransportGetters, NameFallsBackToFileAndEmptyFileGivesNull)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("untitled.flac", 44100, 0));
    Stub.Tracks().push_back(clStubTransport::MakeTrack("", 44100, 0));
    EXPECT_STREQ(Stub.GetTrackName(1), "untitled.flac");
    EXPECT_EQ(Stub.GetTrackFile(2), nullptr);
    EXPECT_EQ(Stub.GetTrackName(2), nullptr);
}

TEST(TransportGetters, RateZeroThrowsForLengthAndPosition)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("a.flac", 0, 1000));
    EXPECT_EQ(TransportError([&] { Stub.GetTrackLength(1); }),
              "clAudioTransport::GetTrackLength(): uSampleRate == 0");
    EXPECT_EQ(TransportError([&] { Stub.GetPosition(); }),
              "clAudioTransport::GetPosition(): uSampleRate == 0");
    Stub.SetCurrent(5);
    EXPECT_EQ(TransportError([&] { Stub.GetPosition(); }),
              "clAudioTransport::GetPosition(): invalid track");
    EXPECT_EQ(Stub.GetCurrentTrackRate(), 0u);
}

TEST(TransportGetters, PictureFallsBackToTheFolderCover)
{
    clStubTransport Stub;
    FillThree(Stub);
    Stub.SetFolderPicture(TrackPictureJPEG, "JPEGDATA!");
    Stub.SetCurrent(0);
    EXPECT_EQ(Stub.GetPictureType(), uint32_t(TrackPictureJPEG));
    EXPECT_EQ(Stub.GetPictureSize(), 9u);
    EXPECT_STREQ(reinterpret_cast<const char *>(Stub.GetPicture()), "JPEGDATA!");
    Stub.SetCurrent(2);
    EXPECT_EQ(Stub.GetPictureType(), uint32_t(TrackPicturePNG));
    EXPECT_EQ(Stub.GetPictureSize(), 7u);
    EXPECT_STREQ(reinterpret_cast<const char *>(Stub.GetPicture()), "PNGDATA");
}

// A track picture of unknown type (kept with type 0) or a typed one without
// bytes never mixes with the folder cover: type, size and bytes come from
// one source.
TEST(TransportGetters, PictureGettersAnswerFromOneSource)
{
    struct {
        const char *cpName;
        uint32_t uTrackType;
        const char *cpTrackBytes; // null: none
        uint32_t uTrackSize;
        bool bFolder;
        uint32_t uType;
        const char *cpBytes;
    } const aCases[] = {
        {"untyped bytes, folder cover", TrackPictureNone, "GIFDATA", 7, true, TrackPictureJPEG,
         "JPEGDATA!"},
        {"typed, no bytes, folder cover", TrackPicturePNG, nullptr, 0, true, TrackPictureJPEG,
         "JPEGDATA!"},
        {"typed, size 0, folder cover", TrackPicturePNG, "PNGDATA", 0, true, TrackPictureJPEG,
         "JPEGDATA!"},
        {"unknown type number", 9, "XDATA", 5, true, TrackPictureJPEG, "JPEGDATA!"},
        {"untyped bytes, no folder cover", TrackPictureNone, "GIFDATA", 7, false, TrackPictureNone,
         nullptr},
        {"track picture", TrackPicturePNG, "PNGDATA", 7, true, TrackPicturePNG, "PNGDATA"},
        {"link", TrackPictureLink, "http://x/c.jpg", 14, true, TrackPictureLink, "http://x/c.jpg"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        clStubTransport Stub;
        clTrack Track = clStubTransport::MakeTrack("01.flac", 44100, 441000, 1);
        Track.Info.uPictureType = Case.uTrackType;
        Track.Info.uPictureSize = Case.uTrackSize;
        if (Case.cpTrackBytes != nullptr)
            Track.Info.pPicture = clAudioTransport::CopyText(Case.cpTrackBytes);
        Stub.Tracks().push_back(Track);
        if (Case.bFolder) Stub.SetFolderPicture(TrackPictureJPEG, "JPEGDATA!");
        Stub.SetCurrent(0);
        EXPECT_EQ(Stub.GetPictureType(), Case.uType);
        if (Case.cpBytes == nullptr) {
            EXPECT_EQ(Stub.GetPictureSize(), 0u);
            EXPECT_EQ(Stub.GetPicture(), nullptr);
        } else {
            EXPECT_EQ(Stub.GetPictureSize(), std::strlen(Case.cpBytes));
            EXPECT_STREQ(reinterpret_cast<const char *>(Stub.GetPicture()), Case.cpBytes);
        }
    }
}

TEST(TransportGetters, CurrentTrackFormsFollowTheCurrentTrack)
{
    clStubTransport Stub;
    FillThree(Stub);
    Stub.SetCurrent(2);
    EXPECT_EQ(Stub.GetTrack(), 3u);
    EXPECT_EQ(Stub.GetCurrentTrackRate(), 96000u);
    EXPECT_STREQ(Stub.GetFile(), "03.flac");
    EXPECT_STREQ(Stub.GetURI().c_str(), "file:///music/album/03.flac");
    EXPECT_STREQ(Stub.GetName(), "Third");
    EXPECT_STREQ(Stub.GetAlbumArtist(), "Album Artist");
    EXPECT_EQ(Stub.GetNumber(), 3u);
    EXPECT_EQ(Stub.GetFeatures(), 1u);
    EXPECT_EQ(Stub.GetExtraInfo(), 88200);
    EXPECT_DOUBLE_EQ(Stub.GetLength(), 3.0);
}

TEST(TransportGetters, SingleFileURIIsThePath)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("/music/one.flac", 44100, 0));
    EXPECT_STREQ(Stub.GetTrackURI(1).c_str(), "file:///music/one.flac");
}

TEST(TransportNavigation, NextAndPrevStopAtTheEnds)
{
    clStubTransport Stub;
    FillThree(Stub);
    EXPECT_FALSE(Stub.Prev());
    EXPECT_EQ(Stub.GetTrack(), 1u);
    EXPECT_TRUE(Stub.Next());
    EXPECT_TRUE(Stub.Next());
    EXPECT_EQ(Stub.GetTrack(), 3u);
    EXPECT_FALSE(Stub.Next());
    EXPECT_EQ(Stub.GetTrack(), 3u);
    EXPECT_TRUE(Stub.Prev());
    EXPECT_EQ(Stub.GetTrack(), 2u);
}

TEST(TransportNavigation, BaseOpenURIRefusesAndSelectsTrackOne)
{
    clStubTransport Stub;
    FillThree(Stub);
    Stub.SetCurrent(2);
    EXPECT_FALSE(Stub.OpenURI(nullptr));
    EXPECT_EQ(Stub.GetTrack(), 1u);
    EXPECT_EQ(Stub.clAudioTransport::GetLastTrack(), 1u);
    EXPECT_EQ(Stub.GetFirstTrack(), 1u);
    EXPECT_FALSE(Stub.clAudioTransport::SetTrack(1));
    EXPECT_FALSE(Stub.HasPreEmphasis(1));
    EXPECT_FALSE(Stub.IsTrackQueued());
    EXPECT_EQ(Stub.GetSourceChannels(), Stub.GetChannels());
}

TEST(TransportTimes, TotalRemainingAddsTheFollowingTracks)
{
    clStubTransport Stub;
    for (int i = 1; i <= 4; i++)
        Stub.Tracks().push_back(clStubTransport::MakeTrack("t.flac", 1000, 10000 * i, i));
    Stub.SetCurrent(1);
    Stub.Position() = 2500; // 2.5 s into track 2 (20 s)
    EXPECT_DOUBLE_EQ(Stub.GetPosition(), 2.5);
    EXPECT_DOUBLE_EQ(Stub.GetRemaining(), 17.5);
    EXPECT_DOUBLE_EQ(Stub.GetTotalRemaining(), 17.5 + 30 + 40);
    Stub.SetCurrent(3);
    EXPECT_DOUBLE_EQ(Stub.GetTotalRemaining(), Stub.GetRemaining());
    EXPECT_DOUBLE_EQ(Stub.GetTotalRemaining(), 37.5);
    int iMin = -1, iSec = -1;
    Stub.GetTotalRemainingMinSec(iMin, iSec);
    EXPECT_EQ(iMin, 0);
    EXPECT_EQ(iSec, 37);
    Stub.GetPositionMinSec(iMin, iSec);
    EXPECT_EQ(iSec, 2);
    // Past the end of the track the remaining time is negative.
    Stub.Position() = 65500;
    Stub.GetRemainingMinSec(iMin, iSec);
    EXPECT_EQ(iMin, 0);
    EXPECT_EQ(iSec, -25);
}

// Splits through GetTrackLengthMinSec of a one-track list of the given length.
void MinSecOf(double dSeconds, int &iMin, int &iSec)
{
    clStubTransport Stub;
    // Rate 1000 Hz: a length of dSeconds is dSeconds * 1000 samples.
    Stub.Tracks().push_back(clStubTransport::MakeTrack(
        "t.flac", 1000, static_cast<uint64_t>(std::llround(dSeconds * 1000))));
    Stub.GetTrackLengthMinSec(1, iMin, iSec);
}

TEST(TransportTimes, MinSecTable)
{
    struct {
        double dSeconds;
        int iMin, iSec;
    } aCases[] = {{0, 0, 0},     {59.99, 0, 59}, {60, 1, 0},    {65, 1, 5},
                  {125.9, 2, 5}, {3599, 59, 59}, {3600, 60, 0}, {3661.5, 61, 1}};
    for (const auto &Case : aCases) {
        int iMin = -1, iSec = -1;
        MinSecOf(Case.dSeconds, iMin, iSec);
        EXPECT_EQ(iMin, Case.iMin) << Case.dSeconds;
        EXPECT_EQ(iSec, Case.iSec) << Case.dSeconds;
    }
}

TEST(TransportTimes, EveryWholeSecondSplitsLikeIntegerDivision)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("t.flac", 44100, 0));
    for (uint64_t t = 0; t <= 4000; t++) {
        Stub.Tracks()[0].Info.uLength = t * 44100;
        int iMin = -1, iSec = -1;
        Stub.GetTrackLengthMinSec(1, iMin, iSec);
        ASSERT_EQ(iMin, static_cast<int>(t / 60)) << t;
        ASSERT_EQ(iSec, static_cast<int>(t % 60)) << t;
    }
}

TEST(TransportTimes, NegativeAndNonFiniteRemainingTimes)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("t.flac", 1000, 10000));
    int iMin = 7, iSec = 7;
    Stub.Position() = 75000; // 65 s past the end of a 10 s track
    Stub.GetRemainingMinSec(iMin, iSec);
    EXPECT_EQ(iMin, -1);
    EXPECT_EQ(iSec, -5);

    // A NaN and an infinite time, from a subclass that returns them.
    class clNaNStub : public clStubTransport {
    public:
        double GetRemaining() override { return std::numeric_limits<double>::quiet_NaN(); }
        double GetTotalRemaining() override { return std::numeric_limits<double>::infinity(); }
    } NaNStub;
    NaNStub.Tracks().push_back(clStubTransport::MakeTrack("t.flac", 1000, 10000));
    NaNStub.GetRemainingMinSec(iMin, iSec);
    EXPECT_EQ(iMin, 0);
    EXPECT_EQ(iSec, 0);
    NaNStub.GetTotalRemainingMinSec(iMin, iSec);
    EXPECT_EQ(iMin, INT_MAX);
    EXPECT_EQ(iSec, 0);
}

TEST(TransportRecords, CopyTextOfNullAndEmptyIsNull)
{
    EXPECT_TRUE(clAudioTransport::CopyText(nullptr).IsNull());
    EXPECT_TRUE(clAudioTransport::CopyText("").IsNull());
    clSharedArray Text = clAudioTransport::CopyText("Grüße");
    EXPECT_STREQ(Text.c_str(), "Grüße");
    EXPECT_EQ(Text.GetSize(), std::strlen("Grüße"));
}

TEST(TransportRecords, CopiesShareTextsAndOutliveTheOriginal)
{
    clTrack *pOriginal = new clTrack(clStubTransport::MakeTrack("a.flac", 44100, 1, 1, "Title"));
    pOriginal->Info.pPicture = clSharedArray::FromBytes("\xFF\xD8\xFF", 3);
    clTrack Copy(*pOriginal);
    EXPECT_EQ(Copy.Info.pTitle.c_str(), pOriginal->Info.pTitle.c_str());
    EXPECT_EQ(Copy.Info.pTitle.GetHolderCount(), 2);
    delete pOriginal;
    EXPECT_STREQ(Copy.Info.pTitle.c_str(), "Title");
    EXPECT_EQ(Copy.Info.pPicture.GetPtr()[1], 0xD8);
    EXPECT_EQ(Copy.Info.pTitle.GetHolderCount(), 1);
}

TEST(TransportRecords, ClearTrackInfoKeepsTheFilesAndClearTracksEmpties)
{
    clStubTransport Stub;
    FillThree(Stub);
    Stub.SetFolderPicture(TrackPictureJPEG, "x");
    Stub.ClearTrackInfo();
    ASSERT_EQ(Stub.Tracks().size(), 3u);
    EXPECT_STREQ(Stub.GetTrackFile(3), "03.flac");
    EXPECT_STREQ(Stub.GetTrackName(3), "03.flac");
    EXPECT_EQ(Stub.GetTrackArtist(3), nullptr);
    EXPECT_EQ(Stub.GetTrackNumber(3), 0u);
    EXPECT_EQ(Stub.GetTrackPicture(3), nullptr);
    EXPECT_EQ(Stub.GetPictureType(), uint32_t(TrackPictureJPEG));

    Stub.SetCurrent(2);
    Stub.Position() = 99;
    Stub.ClearTracks();
    EXPECT_TRUE(Stub.Tracks().empty());
    EXPECT_TRUE(Stub.Folder().IsEmpty());
    EXPECT_EQ(Stub.GetTrack(), 1u);
    EXPECT_EQ(Stub.Position(), 0u);
    EXPECT_TRUE(Stub.FolderPicture().IsNull());
    EXPECT_EQ(Stub.GetPictureType(), 0u);
    EXPECT_EQ(Stub.GetPictureSize(), 0u);
}

} // namespace
