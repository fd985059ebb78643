// The library tree read into the dialog's two maps and written back: the
// round trip of every attribute rule, a damaged tree that loses nothing, and
// a large generated library.
#include "gui/dialogs/librarydocument.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

// The file form of the root (CR LF line ends).
std::string file_bytes(clLibraryTree &Root)
{
    // Goes through a real file because the line ends and the declaration are part of what is
    // compared. The bytes are read back while Dir still exists.
    TempDir Dir;
    const std::string strFile = Dir / "library.xml";
    Root.WriteFile(strFile.c_str());
    return TempDir::ReadBytes(strFile);
}

// The file form with "\n" line ends and without the declaration line.
std::string body(clLibraryTree &Root)
{
    // Only a CR directly before an LF is dropped, so a stray CR elsewhere in the output would
    // still make a comparison fail. The text up to the first LF is the declaration; without any
    // LF, npos + 1 wraps to 0 and the whole text is returned.
    std::string strBytes = file_bytes(Root);
    std::string strOut;
    for (size_t i = 0; i < strBytes.size(); i++)
        if (!(strBytes[i] == '\r' && i + 1 < strBytes.size() && strBytes[i + 1] == '\n'))
            strOut += strBytes[i];
    const size_t sizeFirstLine = strOut.find('\n');
    return strOut.substr(sizeFirstLine + 1);
}

// Tree (one-line document) -> maps -> tree -> file.
std::string round_trip(const std::string &strDocument)
{
    // Read() and Write() work on the same tree, so whatever Write() failed to replace would show
    // up beside the new folders in the result.
    clLibraryTree Root;
    Root.ParseString(clString(strDocument));
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    Document.Read(mapAttributes, mapFiles);
    Document.Write(mapAttributes, mapFiles);
    return body(Root);
}

TEST(LibraryDocument, TheEmptyLibraryIsTheDeclarationAndTheRoot)
{
    clLibraryTree Root("library");
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    Document.Read(mapAttributes, mapFiles);
    EXPECT_TRUE(mapAttributes.isEmpty());
    EXPECT_TRUE(mapFiles.isEmpty());
    // Writing empty maps must leave the root without children, which gives the short form
    // <library/> instead of a start and an end tag.
    Document.Write(mapAttributes, mapFiles);
    EXPECT_EQ(file_bytes(Root), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library/>\r\n");
}

// One row of the table: cpWhat is printed when the row fails, strIn is the document to parse, and
// strOut is the expected text in the form body() returns, with LF line ends, tabs and no
// declaration.
struct stRoundTripCase {
    const char *cpWhat;
    std::string strIn;
    std::string strOut;
};

// Attributes come out in name order. artist and album of a folder and song of a file are written
// even when empty, other known attributes only with a value. For equal paths the later attributes
// replace the earlier ones as a whole: with artist 1 and genre G first and artist 2 second, the
// genre is gone too. The files of the earlier folder stay unless the later one has files of its
// own. A \x escape takes in every hex digit after it, so a name with a letter from a to f right
// behind one needs its literal split there.
const stRoundTripCase aCases[] = {
    {"artist and album are always written", "<library><directory path=\"/m/a\"/></library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/a\"/>\n</library>\n"},
    {"song always, empty number dropped",
     "<library><directory path=\"/m/a\" artist=\"X\" album=\"Y\" genre=\"\">"
     "<file name=\"01.flac\" number=\"\" length=\"245.333\"/></directory></library>",
     "<library>\n\t<directory album=\"Y\" artist=\"X\" path=\"/m/a\">\n"
     "\t\t<file length=\"245.333\" name=\"01.flac\" song=\"\"/>\n\t</directory>\n</library>\n"},
    {"every known attribute kept",
     "<library><directory path=\"/m/a\" artist=\"A\" album=\"B\" performer=\"P\" genre=\"G\" "
     "date=\"1999\" rate=\"44100\" bits=\"16\" channels=\"2\" cover=\"file:///m/a/cover.jpg\">"
     "<file name=\"1.flac\" song=\"S\" number=\"1\" length=\"3600\" artist=\"a\" performer=\"p\" "
     "genre=\"g\" date=\"d\"/></directory></library>",
     "<library>\n\t<directory album=\"B\" artist=\"A\" bits=\"16\" channels=\"2\" "
     "cover=\"file:///m/a/cover.jpg\" date=\"1999\" genre=\"G\" path=\"/m/a\" performer=\"P\" "
     "rate=\"44100\">\n\t\t<file artist=\"a\" date=\"d\" genre=\"g\" length=\"3600\" "
     "name=\"1.flac\" number=\"1\" performer=\"p\" song=\"S\"/>\n\t</directory>\n</library>\n"},
    {"equal paths: later attributes win, files replaced only by some",
     "<library><directory path=\"/m/a\" artist=\"1\" genre=\"G\"><file name=\"x\"/></directory>"
     "<directory path=\"/m/a\" artist=\"2\"/></library>",
     "<library>\n\t<directory album=\"\" artist=\"2\" path=\"/m/a\">\n"
     "\t\t<file name=\"x\" song=\"\"/>\n\t</directory>\n</library>\n"},
    {"equal paths: a later folder with files replaces them",
     "<library><directory path=\"/m/a\"><file name=\"x\"/></directory>"
     "<directory path=\"/m/a\"><file name=\"y\"/></directory></library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/a\">\n"
     "\t\t<file name=\"y\" song=\"\"/>\n\t</directory>\n</library>\n"},
    {"two files with one name: the later one",
     "<library><directory path=\"/m/a\"><file name=\"x\" song=\"1\" number=\"4\"/>"
     "<file name=\"x\" song=\"2\"/></directory></library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/a\">\n"
     "\t\t<file name=\"x\" song=\"2\"/>\n\t</directory>\n</library>\n"},
    {"other children, text and unknown attributes disappear",
     "<library version=\"2\">text<folder path=\"/m/b\"/><directory path=\"/m/a\" rating=\"5\">"
     "inner<image name=\"c\"/><file name=\"x\" bpm=\"120\"/></directory></library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/a\">\n"
     "\t\t<file name=\"x\" song=\"\"/>\n\t</directory>\n</library>\n"},
    {"the five entities",
     "<library><directory path=\"/m/&quot;&amp;&apos;&lt;&gt;\" album=\"a&amp;b\"/></library>",
     "<library>\n\t<directory album=\"a&amp;b\" artist=\"\" path=\"/m/&quot;&amp;&apos;&lt;&gt;\"/>"
     "\n</library>\n"},
    {"UTF-16 order, case-sensitive, case-different paths stay two",
     "<library><directory path=\"/m/a\"/><directory path=\"/m/B\"/><directory path=\"/m/A\"/>"
     "</library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/A\"/>\n"
     "\t<directory album=\"\" artist=\"\" path=\"/m/B\"/>\n"
     "\t<directory album=\"\" artist=\"\" path=\"/m/a\"/>\n</library>\n"},
    // U+FF21 is EF BC A1 in UTF-8 and U+1F600 F0 9F 98 80, but in UTF-16 the
    // surrogate D83D comes before FF21.
    {"UTF-16 order where it differs from byte order",
     "<library><directory path=\"/m/\xEF\xBC\xA1\"/><directory path=\"/m/\xF0\x9F\x98\x80\"/>"
     "</library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/\xF0\x9F\x98\x80\"/>\n"
     "\t<directory album=\"\" artist=\"\" path=\"/m/\xEF\xBC\xA1\"/>\n</library>\n"},
    {"a playlist entry with only its album",
     "<library><directory path=\"/m/list.m3u\" album=\"list.m3u\"/></library>",
     "<library>\n\t<directory album=\"list.m3u\" artist=\"\" path=\"/m/list.m3u\"/>\n</library>\n"},
    {"non-ASCII names",
     "<library><directory path=\"/m/Bj\xC3\xB6rk/Homog\xC3\xA9nic\" artist=\"Bj\xC3\xB6rk\">"
     "<file name=\"01 J\xC3\xB3ga.flac\" song=\"J\xC3\xB3ga\"/><file name=\"02 "
     "\xE6\x9D\xB1.flac\"/>"
     "</directory></library>",
     "<library>\n\t<directory album=\"\" artist=\"Bj\xC3\xB6rk\" "
     "path=\"/m/Bj\xC3\xB6rk/Homog\xC3\xA9nic\">\n"
     "\t\t<file name=\"01 J\xC3\xB3ga.flac\" song=\"J\xC3\xB3ga\"/>\n"
     "\t\t<file name=\"02 \xE6\x9D\xB1.flac\" song=\"\"/>\n\t</directory>\n</library>\n"},
    {"a value that is not UTF-8 reads with U+FFFD",
     "<library><directory path=\"/m/\xFF\" /></library>",
     "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/\xEF\xBF\xBD\"/>\n</library>\n"},
};

TEST(LibraryDocument, RoundTripTable)
{
    // EXPECT rather than ASSERT, so one failing rule does not hide the rows after it.
    for (const stRoundTripCase &Case : aCases)
        EXPECT_EQ(round_trip(Case.strIn), Case.strOut) << Case.cpWhat;
}

// The table cannot show this: a reader and a writer that both left entities alone would pass its
// round trip. Here the map key itself must hold the five characters.
TEST(LibraryDocument, EntitiesReadBackAsTheCharacters)
{
    clLibraryTree Root;
    Root.ParseString(
        clString("<library><directory path=\"/m/&quot;&amp;&apos;&lt;&gt;\"/></library>"));
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    Document.Read(mapAttributes, mapFiles);
    // firstKey() needs a map that is not empty, so the test has to end here if nothing was read.
    ASSERT_EQ(mapAttributes.size(), 1);
    EXPECT_EQ(mapAttributes.firstKey(), QString("/m/\"&'<>"));
}

TEST(LibraryDocument, FilesWithoutAnAttributeEntryAreNotWritten)
{
    clLibraryTree Root("library");
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    // The maps are filled by hand and nothing is read. Write() goes by the attribute map: "/m/a"
    // is in both maps and is written with its file, while "/m/gone" has files only and leaves no
    // trace in the output.
    mapAttributes["/m/a"] = {{"artist", "A"}, {"album", ""}};
    mapFiles["/m/a"]["x.flac"] = {{"name", "x.flac"}, {"song", "X"}};
    mapFiles["/m/gone"]["y.flac"] = {{"name", "y.flac"}, {"song", "Y"}};
    Document.Write(mapAttributes, mapFiles);
    EXPECT_EQ(body(Root), "<library>\n\t<directory album=\"\" artist=\"A\" path=\"/m/a\">\n"
                          "\t\t<file name=\"x.flac\" song=\"X\"/>\n\t</directory>\n</library>\n");
}

// The first folder is sound, the second fails at its second file after a readable one, and the
// third is sound but comes after the failure. rating, bpm and the other element would be dropped
// by a normal round trip, so they show whether an unread part is kept as it stood.
const char *const cpDamaged =
    "<library><directory path=\"/m/1\" artist=\"One\"><file name=\"a\"/></directory>"
    "<directory path=\"/m/2\" artist=\"Two\" rating=\"5\"><file name=\"b\" bpm=\"9\"/>"
    "<file song=\"nameless\"/></directory>"
    "<directory path=\"/m/3\"><file name=\"c\"/></directory><other x=\"1\"/></library>";

TEST(LibraryDocument, AFileWithoutNameStopsTheReadingAndLosesNothing)
{
    clLibraryTree Original;
    Original.ParseString(clString(cpDamaged));
    // Taken from a second tree that is never read, so it shows the document as the writer puts it
    // out. The source text itself would not do for the comparison, as it has no line breaks or
    // indentation.
    const std::string strOriginal = body(Original);

    clLibraryTree Root;
    Root.ParseString(clString(cpDamaged));
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    try {
        Document.Read(mapAttributes, mapFiles);
        // Reached only if Read() does not throw. FAIL() returns from the test and throws nothing,
        // so the handler below does not see it.
        FAIL() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "clXmlElement::GetAttribute(): not found");
    }
    EXPECT_TRUE(Document.HasUnread());
    // The second folder must be missing altogether, although its path, its artist and its first
    // file could be read. A half-filled entry would be written in place of the full one in the
    // tree.
    EXPECT_EQ(mapAttributes.keys(), QStringList{"/m/1"});
    EXPECT_EQ(mapFiles.keys(), QStringList{"/m/1"});
    // The tree is untouched by the reading.
    EXPECT_EQ(body(Root), strOriginal);

    // The two sources are joined here. "/m/1" comes from the maps and gains the empty album and
    // song, while everything from the failing folder on comes from the tree as it was: rating, bpm
    // and the nameless file are there, and no album or song is added.
    Document.Write(mapAttributes, mapFiles);
    EXPECT_EQ(body(Root),
              "<library>\n\t<directory album=\"\" artist=\"One\" path=\"/m/1\">\n"
              "\t\t<file name=\"a\" song=\"\"/>\n\t</directory>\n"
              "\t<directory artist=\"Two\" path=\"/m/2\" rating=\"5\">\n"
              "\t\t<file bpm=\"9\" name=\"b\"/>\n\t\t<file song=\"nameless\"/>\n\t</directory>\n"
              "\t<directory path=\"/m/3\">\n\t\t<file name=\"c\"/>\n\t</directory>\n"
              "\t<other x=\"1\"/>\n</library>\n");
}

TEST(LibraryDocument, AFolderWithoutPathStopsTheReadingAndLosesNothing)
{
    clLibraryTree Root;
    Root.ParseString(clString("<library><directory path=\"/m/1\"/><directory artist=\"X\">"
                              "<file name=\"f\"/></directory></library>"));
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    // Here the folder itself lacks its key, so the failure comes before any of its files count.
    // The maps end at the folder before it.
    EXPECT_THROW(Document.Read(mapAttributes, mapFiles), clXXml);
    EXPECT_EQ(mapAttributes.keys(), QStringList{"/m/1"});
    Document.Write(mapAttributes, mapFiles);
    // The folder without a path is written back with its artist and file, even though it could
    // never have been a map entry.
    EXPECT_EQ(body(Root), "<library>\n\t<directory album=\"\" artist=\"\" path=\"/m/1\"/>\n"
                          "\t<directory artist=\"X\">\n\t\t<file name=\"f\"/>\n\t</directory>\n"
                          "</library>\n");
}

// When a path is both in the maps and in the unread rest, the entry in the maps wins.
TEST(LibraryDocument, ASessionEntryForAnUnreadPathIsWrittenOnce)
{
    clLibraryTree Root;
    Root.ParseString(clString(cpDamaged));
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    EXPECT_THROW(Document.Read(mapAttributes, mapFiles), clXXml);
    // The session scans the second folder again.
    mapAttributes["/m/2"] = {{"artist", "Two"}, {"album", "Again"}};
    mapFiles["/m/2"]["b"] = {{"name", "b"}, {"song", "B"}};
    Document.Write(mapAttributes, mapFiles);
    // "/m/2" appears once, with the new album and song. Its old rating, its bpm and the nameless
    // file went with the unread version. "/m/3" has no new entry and is still written as it stood,
    // without album or artist.
    EXPECT_EQ(body(Root), "<library>\n\t<directory album=\"\" artist=\"One\" path=\"/m/1\">\n"
                          "\t\t<file name=\"a\" song=\"\"/>\n\t</directory>\n"
                          "\t<directory album=\"Again\" artist=\"Two\" path=\"/m/2\">\n"
                          "\t\t<file name=\"b\" song=\"B\"/>\n\t</directory>\n"
                          "\t<directory path=\"/m/3\">\n\t\t<file name=\"c\"/>\n\t</directory>\n"
                          "\t<other x=\"1\"/>\n</library>\n");
}

// The second folder has a path already in the maps and fails at its file. Its attributes may go
// into the map only once all its files are read; entered earlier, artist B would have replaced A
// before the failure.
TEST(LibraryDocument, AFailingFolderWithAnEarlierEqualPathKeepsTheEarlierEntry)
{
    clLibraryTree Root;
    Root.ParseString(
        clString("<library><directory path=\"/m/1\" artist=\"A\"/>"
                 "<directory path=\"/m/1\" artist=\"B\"><file/></directory></library>"));
    clLibraryDocument Document(&Root);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    EXPECT_THROW(Document.Read(mapAttributes, mapFiles), clXXml);
    // operator[] would insert an empty entry for a missing key, so the keys are checked first.
    ASSERT_EQ(mapAttributes.keys(), QStringList{"/m/1"});
    EXPECT_EQ(mapAttributes["/m/1"]["artist"], "A");
}

TEST(LibraryDocument, AGeneratedLargeLibraryRoundTrips)
{
    clXmlElement Built("library");
    for (int iFolder = 0; iFolder < 10000; iFolder++) {
        auto *pDirectory = new clXmlElement("directory");
        // The remainder repeats 97 artists, but the album number is different for each folder. No
        // two paths are equal, so none of the 10000 folders are merged in the maps.
        const std::string strPath =
            "/music/Artist " + std::to_string(iFolder % 97) + "/Album " + std::to_string(iFolder);
        pDirectory->SetAttribute("path", strPath.c_str());
        pDirectory->SetAttribute("artist",
                                 ("Artist \"" + std::to_string(iFolder % 97) + "\"").c_str());
        pDirectory->SetAttribute("genre", "Rock & Roll");
        pDirectory->SetAttribute("rate", "44100");
        for (int iFile = 0; iFile < 12; iFile++) {
            auto *pFile = new clXmlElement("file");
            // Quotes in the artist, "&" in the genre and "<" and ">" in the file names make the
            // writer escape something in each folder and each file.
            const std::string strName =
                std::to_string(iFile + 1) + " Song <" + std::to_string(iFile) + ">.flac";
            pFile->SetAttribute("name", strName.c_str());
            pFile->SetAttribute("number", std::to_string(iFile + 1).c_str());
            pFile->SetAttribute("length", "245.333");
            pDirectory->AddElement(pFile);
        }
        Built.AddElement(pDirectory);
    }
    clLibraryTree Root = clLibraryTree::FromElement(Built);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    clLibraryDocument First(&Root);
    First.Read(mapAttributes, mapFiles);
    EXPECT_EQ(mapAttributes.size(), 10000);
    EXPECT_EQ(mapFiles.size(), 10000);
    First.Write(mapAttributes, mapFiles);
    // The first pass may change the document: it adds the empty album and song and puts folders
    // and files in map order, where "10 Song" comes before "2 Song". The reference is therefore
    // this output and not Built.
    const std::string strFirst = file_bytes(Root);

    clLibraryTree Again;
    TempDir Dir;
    const std::string strFile = Dir / "library.xml";
    // The exact bytes, CR LF included, go through ParseFile(), so this pass starts from a file as
    // the writer leaves it. Reading and writing it again must not change a byte.
    TempDir::WriteBytes(strFile, strFirst);
    Again.ParseFile(strFile.c_str());
    clLibraryDocument Second(&Again);
    Second.Read(mapAttributes, mapFiles);
    Second.Write(mapAttributes, mapFiles);
    EXPECT_EQ(file_bytes(Again), strFirst);
    // One root, and for each of the 10000 folders the folder itself and its 12 files: 1 + 10000 *
    // 13 = 130001 elements.
    EXPECT_EQ(Again.ElementCount(), 1u + 10000u * 13u);
}

} // namespace
