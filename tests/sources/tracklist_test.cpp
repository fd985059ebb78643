// Tests of track lists built from files and folders: the supported files,
// the folder cover picture and the play order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/log.h"
#include "sources/transport.h"
#include "tests/support/stub_transport.h"
#include "tests/support/temp_dir.h"

namespace {

// The file texts of the list in order.
std::vector<std::string> Files(clStubTransport &Stub)
{
    std::vector<std::string> vecFiles;
    for (const auto &Track : Stub.Tracks())
        vecFiles.push_back(Track.strFile.c_str());
    return vecFiles;
}

// Routes the log into a file of the test folder while it lives.
class LogCapture {
public:
    explicit LogCapture(const TempDir &Dir) : strPath(Dir / "test.log")
    {
        EXPECT_TRUE(g_LogFile.Open(strPath.c_str()));
    }
    ~LogCapture() { g_LogFile.Close(); }
    std::string Text() const { return TempDir::ReadBytes(strPath); }

private:
    std::string strPath;
};

TEST(TrackList, SingleSupportedFileIsOneTrackOfTheFullPath)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "a.FLAC", "x");
    clStubTransport Stub;
    ASSERT_TRUE(Stub.Open((Dir / "a.FLAC").c_str()));
    EXPECT_EQ(Files(Stub), std::vector<std::string>{Dir / "a.FLAC"});
    EXPECT_TRUE(Stub.Folder().IsEmpty());
    EXPECT_EQ(Stub.GetTrackURI(1), ("file://" + (Dir / "a.FLAC")).c_str());
}

TEST(TrackList, UnsupportedFileIsListedAsAFolderAndFails)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "notes.txt", "text");
    clStubTransport Stub;
    try {
        Stub.BuildTrackList((Dir / "notes.txt").c_str());
        FAIL() << "no listing failure";
    } catch (const clXDirTree &X) {
        EXPECT_EQ(std::string(X.what()).rfind("clDirEntry::ReadDir(): opendir()", 0), 0u)
            << X.what();
    }
    EXPECT_FALSE(Stub.Open((Dir / "notes.txt").c_str()));
    EXPECT_FALSE(Stub.Open((Dir / "missing").c_str()));
    EXPECT_EQ(Stub.GetLastTrack(), 0u);
}

TEST(TrackList, NullOrEmptyPathGivesAnEmptyList)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("old.flac", 44100, 0));
    Stub.BuildTrackList(nullptr);
    EXPECT_TRUE(Stub.Tracks().empty());
    Stub.BuildTrackList("");
    EXPECT_TRUE(Stub.Tracks().empty());
}

TEST(TrackList, FolderGivesBareNamesAndItsCover)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "02.flac", "x");
    TempDir::WriteBytes(Dir / "01.flac", "x");
    TempDir::WriteBytes(Dir / "cover.jpg", "JPEGBYTES");
    mkdir((Dir / "subfolder").c_str(), 0755);
    TempDir::WriteBytes(Dir / "subfolder/03.flac", "x");
    clStubTransport Stub;
    ASSERT_TRUE(Stub.Open(Dir.Path().c_str()));
    EXPECT_EQ(Files(Stub), (std::vector<std::string>{"01.flac", "02.flac"}));
    EXPECT_EQ(Stub.Folder(), (Dir.Path() + "/").c_str());
    EXPECT_EQ(Stub.GetTrackURI(2), ("file://" + Dir.Path() + "/02.flac").c_str());
    EXPECT_EQ(Stub.GetPictureType(), uint32_t(TrackPictureJPEG));
    EXPECT_EQ(Stub.GetPictureSize(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Stub.GetPicture()), 9), "JPEGBYTES");

    // A folder path given with its "/" gets no second one.
    ASSERT_TRUE(Stub.Open((Dir.Path() + "/").c_str()));
    EXPECT_EQ(Stub.Folder(), (Dir.Path() + "/").c_str());
}

TEST(TrackList, WhichNamesCountAsCovers)
{
    struct {
        std::vector<std::string> vecNames;
        uint32_t uType;     // of the folder picture
        std::string strWho; // the file whose bytes it holds
    } aCases[] = {
        {{"FrontCover.JPEG"}, TrackPictureJPEG, "FrontCover.JPEG"},
        {{"my folder art.png"}, TrackPicturePNG, "my folder art.png"},
        {{"front.jpg"}, TrackPictureNone, ""},
        {{"cover.gif", "folder.bmp"}, TrackPictureNone, ""},
        {{"Cover.png", "folder.jpg"}, TrackPicturePNG, "Cover.png"},
        {{"album-folder.jpeg", "cover.png"}, TrackPictureJPEG, "album-folder.jpeg"},
    };
    for (const auto &Case : aCases) {
        TempDir Dir;
        TempDir::WriteBytes(Dir / "a.flac", "x");
        TempDir::WriteBytes(Dir / "cover.flac", "x");
        for (const std::string &strName : Case.vecNames)
            TempDir::WriteBytes(Dir / strName, strName);
        clStubTransport Stub;
        ASSERT_TRUE(Stub.Open(Dir.Path().c_str()));
        EXPECT_EQ(Files(Stub), (std::vector<std::string>{"a.flac", "cover.flac"}));
        EXPECT_EQ(Stub.FolderPictureType(), Case.uType) << Case.vecNames[0];
        if (Case.uType == TrackPictureNone) {
            EXPECT_TRUE(Stub.FolderPicture().IsNull());
            EXPECT_EQ(Stub.FolderPictureSize(), 0u);
        } else {
            EXPECT_EQ(Stub.FolderPicture().c_str(), Case.strWho) << Case.vecNames[0];
            EXPECT_EQ(Stub.FolderPictureSize(), Case.strWho.size());
        }
    }
}

TEST(TrackList, OversizedCoverIsSkippedWithItsLine)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "01.flac", "x");
    // 65 MiB, sparse: nothing is written.
    const int hFD = open((Dir / "cover.jpg").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(hFD, 0);
    ASSERT_EQ(ftruncate(hFD, 65ll * 1024 * 1024), 0);
    close(hFD);
    TempDir::WriteBytes(Dir / "folder.png", "PNG");
    LogCapture Log(Dir);
    clStubTransport Stub;
    ASSERT_TRUE(Stub.Open(Dir.Path().c_str()));
    EXPECT_EQ(Files(Stub), std::vector<std::string>{"01.flac"});
    // The next candidate in name order is taken instead.
    EXPECT_EQ(Stub.FolderPictureType(), uint32_t(TrackPicturePNG));
    EXPECT_STREQ(Stub.FolderPicture().c_str(), "PNG");
    const std::string strLog = Log.Text();
    EXPECT_NE(strLog.find("! "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find(Dir / "cover.jpg"), std::string::npos) << strLog;
}

TEST(TrackList, UnreadableCoverIsSkippedAndTheTracksStay)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    TempDir Dir;
    TempDir::WriteBytes(Dir / "01.flac", "x");
    TempDir::WriteBytes(Dir / "02.flac", "x");
    TempDir::WriteBytes(Dir / "cover.jpg", "JPEG");
    chmod((Dir / "cover.jpg").c_str(), 0);
    LogCapture Log(Dir);
    clStubTransport Stub;
    ASSERT_TRUE(Stub.Open(Dir.Path().c_str()));
    EXPECT_EQ(Files(Stub), (std::vector<std::string>{"01.flac", "02.flac"}));
    EXPECT_EQ(Stub.FolderPictureType(), 0u);
    EXPECT_NE(Log.Text().find(Dir / "cover.jpg"), std::string::npos);
}

TEST(TrackList, EmptyCoverIsSkipped)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "01.flac", "x");
    TempDir::WriteBytes(Dir / "cover.jpg", "");
    clStubTransport Stub;
    ASSERT_TRUE(Stub.Open(Dir.Path().c_str()));
    EXPECT_EQ(Stub.FolderPictureType(), 0u);
    EXPECT_EQ(Stub.GetPicture(), nullptr);
}

TEST(TrackList, FolderWithoutSupportedFilesIsEmpty)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "a.wav", "x");
    clStubTransport Stub;
    EXPECT_FALSE(Stub.Open(Dir.Path().c_str()));
    EXPECT_EQ(Stub.GetTrackName(1), nullptr);
}

// Sorts tracks of the given files and numbers.
std::vector<std::string> Sorted(const std::vector<std::pair<const char *, uint32_t>> &vecTracks)
{
    clStubTransport Stub;
    for (const auto &Track : vecTracks)
        Stub.Tracks().push_back(clStubTransport::MakeTrack(Track.first, 44100, 0, Track.second));
    Stub.SortTracks();
    return Files(Stub);
}

TEST(TrackSort, ByNumberThenFileBytes)
{
    EXPECT_EQ(Sorted({{"b.flac", 2}, {"c.flac", 1}, {"a.flac", 0}}),
              (std::vector<std::string>{"a.flac", "c.flac", "b.flac"}));
    EXPECT_EQ(Sorted({{"a.flac", 3}, {"B.flac", 3}}),
              (std::vector<std::string>{"B.flac", "a.flac"}));
    // Hexadecimal keys: 0000000f < 00000010 < 00000011.
    EXPECT_EQ(Sorted({{"x17", 17}, {"x16", 16}, {"x15", 15}}),
              (std::vector<std::string>{"x15", "x16", "x17"}));
    // Bytes above 0x7F sort after ASCII.
    EXPECT_EQ(Sorted({{"\xC3\xA9t\xC3\xA9.flac", 0}, {"z.flac", 0}}),
              (std::vector<std::string>{"z.flac", "\xC3\xA9t\xC3\xA9.flac"}));
}

TEST(TrackSort, EqualKeyIsAddedOnce)
{
    clStubTransport Stub;
    Stub.Tracks().push_back(clStubTransport::MakeTrack("a.flac", 44100, 0, 1, "first"));
    Stub.Tracks().push_back(clStubTransport::MakeTrack("a.flac", 44100, 0, 1, "second"));
    Stub.Tracks().push_back(clStubTransport::MakeTrack("a.flac", 44100, 0, 2));
    Stub.SetCurrent(1);
    Stub.SortTracks();
    ASSERT_EQ(Stub.Tracks().size(), 2u);
    EXPECT_STREQ(Stub.GetTrackName(1), "first");
    EXPECT_EQ(Stub.GetTrackNumber(2), 2u);
    EXPECT_EQ(Stub.GetTrack(), 2u);
}

} // namespace
