// The library dialog's reading of one folder: structure only, tags of the
// FLAC, WAV and DSD readers, the tag text rule and the cover written beside
// the music (never over one that is there).
#include "gui/dialogs/dialogpaths.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/audio_file_writer.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

using tAttributes = QHash<QString, QString>;
using tFiles = QMap<QString, QHash<QString, QString>>;

// Encodes a square picture and returns the bytes of the image file. The smooth gradient compresses
// well and gives a small file, while noise hardly compresses: at 256 pixels the colours alone are
// 256 * 256 * 3 = 196608 bytes, so a PNG of it stays large.
std::string image_bytes(const char *cpFormat, int iSize, bool bNoise = false)
{
    QImage Image(iSize, iSize, QImage::Format_RGB32);
    // Seeded with the size, so the same arguments give the same picture in each run and a
    // size-dependent case cannot come and go.
    std::mt19937 Random(iSize);
    for (int y = 0; y < iSize; y++)
        for (int x = 0; x < iSize; x++)
            Image.setPixel(x, y,
                           bNoise ? static_cast<QRgb>(Random())
                                  : qRgb(x * 255 / iSize, 80, y * 255 / iSize));
    // QImage::save() writes to a device, so the buffer lets the file be made in memory. The string
    // is then built with an explicit length, because image data contains zero bytes.
    QByteArray baBytes;
    QBuffer Buffer(&baBytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, cpFormat);
    return std::string(baBytes.constData(), static_cast<size_t>(baBytes.size()));
}

// A FLAC file of 0.1 s with the comments and pictures given.
void write_flac(const std::string &strFile, std::vector<std::string> vecComments,
                std::vector<stFlacPicture> vecPictures = {}, bool bTotalKnown = true)
{
    stFlacSpec Spec;
    // 4410 frames at 44100 Hz are 0.1 s, which is the "length" of "0.1" that the cases expect.
    Spec.uFrames = 4410;
    Spec.vecComments = std::move(vecComments);
    Spec.vecPictures = std::move(vecPictures);
    // When false, the file does not state its total number of frames, and the reader has no length
    // to report.
    Spec.bTotalKnown = bTotalKnown;
    WriteFlacFile(strFile, Spec);
}

// Writes a WAV file of 4410 frames, 0.1 s at the default rate, with strID3 as its ID3 tag. Callers
// pass an empty string for a file without tags, and a rate of 0 for a file the reader must refuse.
void write_wav(const std::string &strFile, const std::string &strID3, uint32_t uRate = 44100)
{
    audiofile::stWavSpec Spec;
    Spec.uFrames = 4410;
    Spec.uRate = uRate;
    Spec.strID3 = strID3;
    TempDir::WriteBytes(strFile, audiofile::WavFile(Spec));
}

// Lists all entries but "." and "..", hidden ones included, so a temporary file left behind by a
// cover write would show up in the comparison. A folder that cannot be opened gives an empty list,
// the same as an empty folder.
std::vector<std::string> names_in(const std::string &strFolder)
{
    std::vector<std::string> vecNames;
    if (DIR *pDir = opendir(strFolder.c_str())) {
        while (dirent *pEntry = readdir(pDir))
            if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
                vecNames.push_back(pEntry->d_name);
        closedir(pDir);
    }
    // readdir() promises no order, so the names are sorted to be compared with a fixed list.
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

// A folder <temp>/Music/Artist/Album (four or more parts).
struct stAlbumFolder {
    // Has to stay the first member: strPath is initialised from it, and members are initialised in
    // the order of their declaration. Its end also marks the end of the folder, so the object must
    // outlive the reads.
    TempDir Dir;
    std::string strPath;
    // mkdir() makes one level at a time, hence the three calls from the outside in.
    stAlbumFolder() : strPath(Dir / "Music/Artist/Album")
    {
        ::mkdir((Dir / "Music").c_str(), 0755);
        ::mkdir((Dir / "Music/Artist").c_str(), 0755);
        ::mkdir(strPath.c_str(), 0755);
    }
    std::string operator/(const std::string &strName) const { return strPath + "/" + strName; }
    QString Path() const { return QString::fromStdString(strPath); }
};

// Gives each case a dialog of its own, so that a mode set in one, such as bStructureOnly, does not
// reach the next. Read() passes the three results by reference, and all of them are input as well:
// what they hold on entry decides what is kept, replaced or skipped.
class DialogPathsMetadata : public ::testing::Test {
protected:
    // Tag mode with covers extracted, as the dialog starts.
    bool Read(const QString &strPath, int iKind, tAttributes &hashAttributes, tFiles &mapFiles,
              QString &strCover)
    {
        // A cover path that is not empty on entry stops the extraction; an empty one is filled
        // when a cover is found or written.
        return Dialog.getPathMetadata(strPath, iKind, &hashAttributes, &mapFiles, &strCover);
    }

    // The order of these members matters. The application must exist before the dialog, which is a
    // widget, and the library before the dialog that points to it; destruction in reverse order
    // then takes the dialog away first.
    QApplication &Application = test_qt_application();
    clLibraryTree Library{"library"};
    clDialogPaths Dialog{&Library};
};

TEST_F(DialogPathsMetadata, StructureOnlyTakesNamesFromThePathAndTheListing)
{
    stAlbumFolder Folder;
    // The files carry tags and an embedded picture on purpose: neither "Tagged" nor a cover.png
    // may turn up, which shows that the files are not opened for their contents.
    const std::string strPNG = image_bytes("PNG", 16);
    write_flac(Folder / "01.flac", {"ARTIST=Tagged", "ALBUM=Tagged"},
               {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/png", strPNG}});
    // The extension in capitals checks that files are matched without regard to case, while the
    // record keeps the name as it is on disk.
    write_flac(Folder / "02.FLAC", {"TITLE=Two"});
    TempDir::WriteBytes(Folder / "cover.jpg", image_bytes("JPEG", 16));
    TempDir::WriteBytes(Folder / "notes.txt", "x");
    Dialog.bStructureOnly = true;
    // Covers are asked for, yet none is expected: structure mode takes precedence and does not
    // even report the cover.jpg that is there.
    Dialog.bExtractCovers = true;

    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover));
    // The last part of the path is the album and the one before it the artist.
    EXPECT_EQ(hashAttributes, (tAttributes{{"album", "Album"}, {"artist", "Artist"}}));
    EXPECT_EQ(mapFiles.keys(), (QStringList{"01.flac", "02.FLAC"}));
    // With no tags read, the file name serves as the song title too. The picture and the text file
    // get no record.
    EXPECT_EQ(mapFiles["01.flac"], (tAttributes{{"name", "01.flac"}, {"song", "01.flac"}}));
    EXPECT_EQ(mapFiles["02.FLAC"], (tAttributes{{"name", "02.FLAC"}, {"song", "02.FLAC"}}));
    EXPECT_TRUE(strCover.isEmpty());
    EXPECT_EQ(names_in(Folder.strPath),
              (std::vector<std::string>{"01.flac", "02.FLAC", "cover.jpg", "notes.txt"}));

    // A rescan keeps the records it is given and lists nothing.
    tAttributes hashAgain{{"artist", "Kept"}};
    tFiles mapAgain{{"old.flac", {{"name", "old.flac"}, {"song", "Old"}}}};
    ASSERT_TRUE(Read(Folder.Path(), 0, hashAgain, mapAgain, strCover));
    EXPECT_EQ(hashAgain, (tAttributes{{"album", "Album"}, {"artist", "Kept"}}));
    EXPECT_EQ(mapAgain.keys(), QStringList{"old.flac"});
}

TEST_F(DialogPathsMetadata, StructureOnlyOnAPathOfTwoPartsGivesOnlyRecords)
{
    TempDir Dir("/tmp");
    // The case depends on a path such as /tmp/name with exactly two parts, so that is made sure of
    // first; a deeper temporary folder would test something else.
    ASSERT_EQ(QString::fromStdString(Dir.Path()).split('/', Qt::SkipEmptyParts).size(), 2);
    write_flac(Dir / "a.flac", {});
    write_wav(Dir / "b.wav", "");
    Dialog.bStructureOnly = true;
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    // Such a short path yields neither artist nor album. Kind 0 takes both the FLAC and the WAV
    // file here, unlike in tag mode, where it settles for the FLAC files of a mixed folder.
    ASSERT_TRUE(Read(QString::fromStdString(Dir.Path()), 0, hashAttributes, mapFiles, strCover));
    EXPECT_TRUE(hashAttributes.isEmpty());
    EXPECT_EQ(mapFiles.keys(), (QStringList{"a.flac", "b.wav"}));
}

TEST_F(DialogPathsMetadata, FlacTagsFillTheFolderAndTheRecords)
{
    stAlbumFolder Folder;
    // The folder's artist comes from ALBUMARTIST, "A". This track's own ARTIST is "B", which
    // differs, so the record has to carry it.
    write_flac(Folder / "01.flac", {"ALBUMARTIST=A", "ARTIST=B", "ALBUM=The \"Best\"  of",
                                    "TITLE=One", "TRACKNUMBER=1", "GENRE=Rock", "DATE=2001"});
    // ARTIST equals the folder's artist and is left out of the record, while the genre "Pop"
    // differs from "Rock" and is kept there. The differing album "x" appears nowhere, since the
    // folder's album is taken from the first track.
    write_flac(Folder / "02.flac",
               {"ALBUMARTIST=A", "ARTIST=A", "ALBUM=x", "TITLE=\tTwo \"quoted\"\n  title ",
                "TRACKNUMBER=2", "GENRE=Pop", "DATE=2001"});
    // The reader sorts by track number: this one, without a number, is its
    // first track, whose texts are the folder's.
    write_flac(
        Folder / "03.flac",
        {"ALBUMARTIST=A", "ALBUM=The \"Best\"  of", "TITLE=Three", "GENRE=Rock", "DATE=2001"}, {},
        false);
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover));
    // The album is cleaned on the way: the double quotes become single ones and the two spaces
    // before "of" become one. Rate, bits and channels come from the audio format, not from tags.
    EXPECT_EQ(hashAttributes, (tAttributes{{"artist", "A"},
                                           {"album", "The 'Best' of"},
                                           {"genre", "Rock"},
                                           {"date", "2001"},
                                           {"rate", "44100"},
                                           {"bits", "16"},
                                           {"channels", "2"}}));
    ASSERT_EQ(mapFiles.keys(), (QStringList{"01.flac", "02.flac", "03.flac"}));
    EXPECT_EQ(mapFiles["01.flac"], (tAttributes{{"name", "01.flac"},
                                                {"song", "One"},
                                                {"number", "1"},
                                                {"length", "0.1"},
                                                {"artist", "B"}}));
    // The title's leading tab and trailing space are gone, and the line break with its two spaces
    // has become one space.
    EXPECT_EQ(mapFiles["02.flac"], (tAttributes{{"name", "02.flac"},
                                                {"song", "Two 'quoted' title"},
                                                {"number", "2"},
                                                {"length", "0.1"},
                                                {"genre", "Pop"}}));
    // No artist tag: an empty artist; unknown length and no number: neither.
    EXPECT_EQ(mapFiles["03.flac"],
              (tAttributes{{"name", "03.flac"}, {"song", "Three"}, {"artist", ""}}));
    EXPECT_TRUE(strCover.isEmpty());
}

TEST_F(DialogPathsMetadata, TagsWithoutAnAlbumTakeItFromThePath)
{
    stAlbumFolder Folder;
    // Only the artist is tagged, so each missing text must fall back on its own: the album on the
    // folder's name and the title on the file's name.
    write_flac(Folder / "01.flac", {"ARTIST=Tagged"});
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 0, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(hashAttributes.value("artist"), "Tagged");
    EXPECT_EQ(hashAttributes.value("album"), "Album");
    // The reader's records stand; no listing is added.
    EXPECT_EQ(mapFiles.keys(), QStringList{"01.flac"});
    // Without a TITLE the record uses the file name, as in structure mode.
    EXPECT_EQ(mapFiles["01.flac"].value("song"), "01.flac");
}

TEST_F(DialogPathsMetadata, KindAnyReadsOnlyTheFlacFilesOfAMixedFolder)
{
    stAlbumFolder Folder;
    write_flac(Folder / "b.flac", {"ARTIST=F", "ALBUM=FA"});
    // The WAV file sorts first and has complete tags, so a reader chosen by the first file would
    // give "W" and "WA".
    write_wav(Folder / "a.wav", audiofile::ID3Tag({{"TPE1", "W"}, {"TALB", "WA"}}));
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 0, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(mapFiles.keys(), QStringList{"b.flac"});
    EXPECT_EQ(hashAttributes.value("artist"), "F");

    // A kind outside the table reads nothing in tag mode.
    tAttributes hashNone;
    tFiles mapNone;
    // The call fails and leaves both containers empty, so a caller can tell it from a folder that
    // was read.
    EXPECT_FALSE(Read(Folder.Path(), 6, hashNone, mapNone, strCover));
    EXPECT_TRUE(hashNone.isEmpty());
    EXPECT_TRUE(mapNone.isEmpty());
}

TEST_F(DialogPathsMetadata, WavTagsGiveArtistAndPerformer)
{
    stAlbumFolder Folder;
    // TPE1 becomes the artist and TPE2 the performer, TALB the album and TIT2 the song.
    write_wav(Folder / "01.wav",
              audiofile::ID3Tag(
                  {{"TPE1", "Lead"}, {"TPE2", "Band"}, {"TALB", "Live"}, {"TIT2", "Song"}}));
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 2, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(hashAttributes.value("artist"), "Lead");
    EXPECT_EQ(hashAttributes.value("performer"), "Band");
    EXPECT_EQ(hashAttributes.value("album"), "Live");
    EXPECT_EQ(mapFiles["01.wav"].value("song"), "Song");
    // With one track its artist and performer are also the folder's, and a record holds these two
    // only where they differ.
    EXPECT_FALSE(mapFiles["01.wav"].contains("artist"));
    EXPECT_FALSE(mapFiles["01.wav"].contains("performer"));
}

TEST_F(DialogPathsMetadata, ADsfFolderGivesOneBitAndTheDsdRate)
{
    stAlbumFolder Folder;
    audiofile::stDSDSpec Spec;
    Spec.strID3 = audiofile::ID3Tag({{"TPE1", "D"}, {"TALB", "DA"}});
    TempDir::WriteBytes(Folder / "01.dsf", audiofile::DSFFile(Spec));
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 5, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(hashAttributes.value("bits"), "1");
    // 2822400 is 64 * 44100, the basic DSD rate, and each sample is one bit. The rate must arrive
    // as it is, not converted to a PCM rate.
    EXPECT_EQ(hashAttributes.value("rate"), "2822400");
    EXPECT_EQ(hashAttributes.value("channels"), "2");
    EXPECT_EQ(mapFiles.keys(), QStringList{"01.dsf"});
}

TEST_F(DialogPathsMetadata, AWavFileOfRateZeroIsLeftOut)
{
    stAlbumFolder Folder;
    write_wav(Folder / "01.wav", audiofile::ID3Tag({{"TPE1", "A"}, {"TALB", "B"}}));
    // The refused file stands between two good ones, so the case shows that the reading goes on
    // after it and not just up to it.
    write_wav(Folder / "02.wav", "", 0);
    write_wav(Folder / "03.wav", audiofile::ID3Tag({{"TPE1", "A"}, {"TALB", "B"}}));
    LogCapture Log;
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 2, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(mapFiles.keys(), (QStringList{"01.wav", "03.wav"}));
    bool bLogged = false;
    // The line is matched by its pieces because the text between them holds the path of a
    // temporary folder, which differs from run to run.
    for (const LogCapture::Line &Line : Log.Lines())
        if (Line.cMark == '#' && Line.strText.rfind("clReadWAV::Open(", 0) == 0 &&
            Line.strText.find("02.wav") != std::string::npos &&
            Line.strText.find("unsupported format") != std::string::npos)
            bLogged = true;
    EXPECT_TRUE(bLogged);

    // When the only file is refused nothing is left to read, and the call returns false instead of
    // giving an empty album.
    stAlbumFolder Only;
    write_wav(Only / "01.wav", "", 0);
    tAttributes hashOnly;
    tFiles mapOnly;
    EXPECT_FALSE(Read(Only.Path(), 2, hashOnly, mapOnly, strCover));
}

TEST_F(DialogPathsMetadata, ASecondReadRefreshesGenreAndFormatOnly)
{
    stAlbumFolder Folder;
    write_flac(Folder / "01.flac",
               {"ARTIST=New", "PERFORMER=NewP", "ALBUM=NewA", "GENRE=Jazz", "DATE=1970"});
    // Each value differs from what the file holds, so the result shows for each key which side
    // won. Artist, performer, album and cover are kept; genre, date, rate, bits and channels
    // follow the file.
    tAttributes hashAttributes{
        {"artist", "Old"}, {"performer", "OldP"}, {"album", "OldA"},
        {"genre", "Rock"}, {"date", "1960"},      {"rate", "96000"},
        {"bits", "24"},    {"channels", "6"},     {"cover", "file:///c.jpg"}};
    // The first record has the name of the file on disk and a number the file lacks; the second
    // belongs to a file that does not exist.
    tFiles mapFiles{{"01.flac", {{"name", "01.flac"}, {"song", "stale"}, {"number", "9"}}},
                    {"gone.flac", {{"name", "gone.flac"}, {"song", "Gone"}}}};
    // A path that is set keeps the cover search out of this case.
    QString strCover = "/elsewhere/c.jpg";
    // The new record gets no artist although the file's "New" differs from the "Old" that the
    // folder keeps, as the comparison below shows.
    ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(hashAttributes, (tAttributes{{"artist", "Old"},
                                           {"performer", "OldP"},
                                           {"album", "OldA"},
                                           {"genre", "Jazz"},
                                           {"date", "1970"},
                                           {"rate", "44100"},
                                           {"bits", "16"},
                                           {"channels", "2"},
                                           {"cover", "file:///c.jpg"}}));
    // A record of the same name is replaced whole; others stay.
    EXPECT_EQ(mapFiles["01.flac"],
              (tAttributes{{"name", "01.flac"}, {"song", "01.flac"}, {"length", "0.1"}}));
    // A record is not dropped because its file is gone; this call adds and replaces but does not
    // remove.
    EXPECT_TRUE(mapFiles.contains("gone.flac"));
}

TEST(CleanTagText, Table)
{
    // Pairs of raw tag text and the expected result. In "a  \t\n\r b" the six blanks, tabs and
    // line ends between the letters become a single space. The last case checks that the bytes are
    // decoded as UTF-8.
    const struct {
        const char *cpIn;
        QString strOut;
    } aCases[] = {
        {nullptr, ""},
        {"", ""},
        {"plain", "plain"},
        {"say \"hi\"", "say 'hi'"},
        {"  lead and trail \t", "lead and trail"},
        {"a  \t\n\r b", "a b"},
        {"line\r\nbreak", "line break"},
        {"Bj\xC3\xB6rk \xE6\x9D\xB1\xE4\xBA\xAC",
         QString::fromUtf8("Bj\xC3\xB6rk \xE6\x9D\xB1\xE4\xBA\xAC")},
    };
    for (const auto &Case : aCases) {
        EXPECT_EQ(cleanTagText(Case.cpIn), Case.strOut) << (Case.cpIn ? Case.cpIn : "(null)");
        // QString compares a null string and an empty one as equal, so the check above cannot tell
        // them apart. Text that is present but empty must give an empty string that is not null.
        EXPECT_FALSE(cleanTagText(Case.cpIn).isNull() && Case.cpIn != nullptr);
    }
    EXPECT_TRUE(cleanTagText(nullptr).isEmpty());
}

TEST_F(DialogPathsMetadata, AnEmbeddedPngBecomesCoverPng)
{
    stAlbumFolder Folder;
    const std::string strPNG = image_bytes("PNG", 32);
    write_flac(Folder / "01.flac", {"ARTIST=A", "ALBUM=B"},
               {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/png", strPNG}});
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover));
    EXPECT_EQ(strCover, QString::fromStdString(Folder / "cover.png"));
    // The embedded bytes are written as they are; decoding the picture and encoding it again could
    // change them.
    EXPECT_EQ(TempDir::ReadBytes(Folder / "cover.png"), strPNG);
    EXPECT_EQ(names_in(Folder.strPath), (std::vector<std::string>{"01.flac", "cover.png"}));

    // A cover already known extracts nothing.
    ASSERT_EQ(0, ::unlink((Folder / "cover.png").c_str()));
    // The path does not exist, and that does not matter here: a name that is set is enough to stop
    // the extraction, and it comes back unchanged.
    QString strKnown = "/somewhere/front.jpg";
    ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strKnown));
    EXPECT_EQ(strKnown, "/somewhere/front.jpg");
    EXPECT_EQ(names_in(Folder.strPath), std::vector<std::string>{"01.flac"});
}

TEST_F(DialogPathsMetadata, AFolderImageIsCopiedToCoverJpg)
{
    stAlbumFolder Folder;
    const std::string strJPEG = image_bytes("JPEG", 32);
    // The track has no picture of its own, which leaves folder.jpg as the only source.
    write_flac(Folder / "01.flac", {"ARTIST=A", "ALBUM=B"});
    TempDir::WriteBytes(Folder / "folder.jpg", strJPEG);
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 0, hashAttributes, mapFiles, strCover));
    // The cover reported is the copy, not folder.jpg, and it has the same bytes.
    EXPECT_EQ(strCover, QString::fromStdString(Folder / "cover.jpg"));
    EXPECT_EQ(TempDir::ReadBytes(Folder / "cover.jpg"), strJPEG);
}

TEST_F(DialogPathsMetadata, PicturesOfTypeNoneOrLinkWriteNothing)
{
    // In a FLAC picture block the MIME type "-->" means that the data is a link and not an image.
    // The second case is a real image type that is not taken over as a cover. Neither may make the
    // reading fail.
    const struct {
        const char *cpMime;
        std::string strData;
    } aCases[] = {{"-->", "http://example.invalid/cover.jpg"}, {"image/gif", "GIF89a...."}};
    for (const auto &Case : aCases) {
        // A new folder for each case, so that a file written in the first cannot influence the
        // second.
        stAlbumFolder Folder;
        write_flac(Folder / "01.flac", {"ARTIST=A", "ALBUM=B"},
                   {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, Case.cpMime, Case.strData}});
        tAttributes hashAttributes;
        tFiles mapFiles;
        QString strCover;
        ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover)) << Case.cpMime;
        EXPECT_TRUE(strCover.isEmpty()) << Case.cpMime;
        EXPECT_EQ(names_in(Folder.strPath), std::vector<std::string>{"01.flac"}) << Case.cpMime;
    }
}

TEST_F(DialogPathsMetadata, TheListenersCoverIsKeptAndNamed)
{
    stAlbumFolder Folder;
    write_flac(
        Folder / "01.flac", {"ARTIST=A", "ALBUM=B"},
        {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/png", image_bytes("PNG", 8)}});
    // The listener's picture differs from the embedded one in size and content, so comparing the
    // bytes shows whether it was overwritten.
    const std::string strMine = image_bytes("PNG", 64, true);
    TempDir::WriteBytes(Folder / "cover.png", strMine);
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    ASSERT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover));
    // The existing file is still reported as the cover, although nothing was written.
    EXPECT_EQ(strCover, QString::fromStdString(Folder / "cover.png"));
    EXPECT_EQ(TempDir::ReadBytes(Folder / "cover.png"), strMine);
    EXPECT_EQ(names_in(Folder.strPath), (std::vector<std::string>{"01.flac", "cover.png"}));
}

TEST_F(DialogPathsMetadata, AFailedCoverWriteLeavesNothingAndTheFolderIsRead)
{
    stAlbumFolder Folder;
    const std::string strPNG = image_bytes("PNG", 256, true);
    // The picture must be clearly larger than the 65536 bytes allowed below, or the write would
    // succeed and the case would test nothing.
    ASSERT_GT(strPNG.size(), 100000u);
    // Written before the limit is lowered, as this file is itself larger than the limit.
    write_flac(Folder / "01.flac", {"ARTIST=A", "ALBUM=B"},
               {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/png", strPNG}});
    LogCapture Log;
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    // A disk that fills up: writes beyond 64 KiB fail with EFBIG.
    struct rlimit Saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &Saved));
    struct rlimit Small = Saved;
    // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
    // raise the soft one again afterwards.
    Small.rlim_cur = 65536;
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // write() fails with EFBIG instead, and the code under test can deal with it.
    void (*pOldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &Small));
    // The result is stored and checked after the limit is restored: an assertion that returned
    // from here would leave the limit in force for the cases that follow.
    const bool bRead = Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover);
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, pOldHandler);

    EXPECT_TRUE(bRead);
    EXPECT_TRUE(strCover.isEmpty());
    EXPECT_EQ(hashAttributes.value("artist"), "A");
    EXPECT_EQ(mapFiles.keys(), QStringList{"01.flac"});
    // The part of cover.png that fitted under the limit must have been removed again.
    EXPECT_EQ(names_in(Folder.strPath), std::vector<std::string>{"01.flac"});
    // The system's message is asked of strerror() because its wording depends on the C library and
    // the locale.
    EXPECT_TRUE(Log.Has('!', std::string("clDialogPaths::getPathMetadata(): clFileIO::CreateNew(): "
                                         "write(): ") +
                                 std::strerror(EFBIG)));
}

TEST_F(DialogPathsMetadata, AReadOnlyFolderIsReadWithoutACover)
{
    // Root is not held back by the permission bits, so the cover would be written and the
    // expectations below would fail.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    stAlbumFolder Folder;
    write_flac(
        Folder / "01.flac", {"ARTIST=A", "ALBUM=B"},
        {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/png", image_bytes("PNG", 8)}});
    // 0555 allows listing and reading but no new files. The track has to be written before this.
    ASSERT_EQ(0, ::chmod(Folder.strPath.c_str(), 0555));
    LogCapture Log;
    tAttributes hashAttributes;
    tFiles mapFiles;
    QString strCover;
    // An EXPECT, so that a failure does not return before the permissions are restored; without
    // them the temporary folder could not be emptied.
    EXPECT_TRUE(Read(Folder.Path(), 1, hashAttributes, mapFiles, strCover));
    ::chmod(Folder.strPath.c_str(), 0755);
    EXPECT_TRUE(strCover.isEmpty());
    EXPECT_EQ(mapFiles.keys(), QStringList{"01.flac"});
    EXPECT_EQ(names_in(Folder.strPath), std::vector<std::string>{"01.flac"});
    // Exactly one line is expected, and it names open(): the attempt fails when the file is to be
    // created, before any byte is written.
    EXPECT_EQ(Log.CountPrefix("clDialogPaths::getPathMetadata(): clFileIO::CreateNew(): open()"),
              1u);
}

} // namespace
