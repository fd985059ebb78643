/*
 * Reads small folder trees, built in a temporary directory, through ReadDir and ReadTree and
 * compares the names, paths and sizes found. DirNames and FileNames flatten the maps of an entry
 * in iteration order, so a comparison checks the order as well as the content. The link tests
 * cover loops and second ways to a folder, with the log captured to count what the walk skipped.
 * Failures are compared as exception text through Error.
 */
#include "foundation/dirtree.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Creates one level only, so parents must be made first. A failed ASSERT leaves just this helper,
// not the test that called it; the path in the message then tells which step went wrong.
void MakeDir(const std::string &strPath)
{
    ASSERT_EQ(0, mkdir(strPath.c_str(), 0755)) << strPath;
}

// The target is stored as text and resolved from the folder that holds the link, not from the
// working directory. It need not exist, which is how the dangling link is made.
void MakeLink(const char *cpTarget, const std::string &strLink)
{
    ASSERT_EQ(0, symlink(cpTarget, strLink.c_str())) << strLink;
}

std::vector<std::string> DirNames(const clDirEntry &Entry)
{
    std::vector<std::string> vNames;
    for (const auto &Sub : Entry.mapDirs)
        vNames.push_back(Sub.first.c_str());
    return vNames;
}

std::vector<std::string> FileNames(const clDirEntry &Entry)
{
    std::vector<std::string> vNames;
    for (const auto &File : Entry.mapFiles)
        vNames.push_back(File.first.c_str());
    return vNames;
}

// Only clXDirTree is turned into text; another exception type escapes and fails the test.
std::string Error(const std::function<void()> &Call)
{
    try {
        Call();
    } catch (const clXDirTree &e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(DirTree, TransformPathIsTheIdentity)
{
    // Backslashes, a double leading slash, relative paths and the empty string must all come back
    // untouched.
    for (const char *cpPath :
         {"C:/Music/a.flac", "/music/a.flac", "//nas/music", "Music/a.flac", "a\\b", ""})
        EXPECT_STREQ(cpPath, clDirEntry::TransformPath(cpPath).c_str());
    EXPECT_EQ("clDirEntry::TransformPath(): cpPath == NULL",
              Error([] { clDirEntry::TransformPath(nullptr); }));
}

TEST(DirTree, EntriesIterateInByteOrder)
{
    TempDir Dir;
    for (const char *cpName : {"b.flac", "A.flac", "a.flac", "\xC3\x89t\xC3\xA9.flac", ".hidden"})
        TempDir::WriteBytes(Dir / cpName, "x");
    for (const char *cpName : {"b", "B", "a"})
        MakeDir(Dir / cpName);

    clDirEntry Root;
    Root.ReadDir(clString(Dir.Path().c_str()));
    // The order follows byte values: '.' is 0x2E, 'A' 0x41, 'a' 0x61, and the last name starts
    // with 0xC3. Comparing bytes as signed values would put that name first.
    EXPECT_EQ((std::vector<std::string>{".hidden", "A.flac", "a.flac", "b.flac",
                                        "\xC3\x89t\xC3\xA9.flac"}),
              FileNames(Root));
    EXPECT_EQ((std::vector<std::string>{"B", "a", "b"}), DirNames(Root));
    // The stored path gains a closing slash, so a name can be appended directly.
    EXPECT_EQ(Dir.Path() + "/", Root.strPath.c_str());
}

TEST(DirTree, ReadDirListsOneLevelAndReadTreeAll)
{
    TempDir Dir;
    const std::string strLib = Dir / "Lib";
    MakeDir(strLib);
    MakeDir(strLib + "/Rock");
    MakeDir(strLib + "/Rock/Live");
    TempDir::WriteBytes(strLib + "/Rock/x.flac", "12345");
    TempDir::WriteBytes(strLib + "/Rock/Live/y.flac", "1");

    clDirEntry Level;
    Level.ReadDir(clString(strLib.c_str()));
    ASSERT_EQ(1u, Level.mapDirs.size());
    const clDirEntry *pRock = Level.mapDirs.begin()->second;
    EXPECT_STREQ("Rock", pRock->strName.c_str());
    // A subfolder that is listed but not read carries the path of its parent. Once ReadTree has
    // entered it, strPath is its own path, as checked further down.
    EXPECT_EQ(strLib + "/", pRock->strPath.c_str());
    EXPECT_TRUE(pRock->mapDirs.empty());
    EXPECT_TRUE(pRock->mapFiles.empty());

    clDirEntry Tree;
    // The path is given with its slash this time, and no second one may be added.
    Tree.ReadTree(clString((strLib + "/").c_str()));
    EXPECT_EQ(strLib + "/", Tree.strPath.c_str());
    pRock = Tree.mapDirs.at(clString("Rock"));
    EXPECT_EQ(strLib + "/Rock/", pRock->strPath.c_str());
    // Looking up with at() throws when the name is absent, so a missing entry fails the test
    // instead of dereferencing nothing.
    const clFileEntry *pFile = pRock->mapFiles.at(clString("x.flac"));
    EXPECT_EQ(5, pFile->size);
    EXPECT_TRUE(clDirEntry::IsFile(pRock->strPath + pFile->strName));
    const clDirEntry *pLive = pRock->mapDirs.at(clString("Live"));
    EXPECT_EQ(strLib + "/Rock/Live/", pLive->strPath.c_str());
    EXPECT_EQ((std::vector<std::string>{"y.flac"}), FileNames(*pLive));

    // Reading again replaces the tree; Clear keeps name and path.
    Tree.ReadDir(clString((strLib + "/Rock").c_str()));
    // Only the contents of Rock remain, and Live is empty because ReadDir does not descend. The
    // pointers taken from the earlier tree are not used after this second read.
    EXPECT_EQ((std::vector<std::string>{"Live"}), DirNames(Tree));
    EXPECT_TRUE(Tree.mapDirs.begin()->second->mapFiles.empty());
    Tree.Clear();
    EXPECT_TRUE(Tree.mapDirs.empty() && Tree.mapFiles.empty());
    EXPECT_EQ(strLib + "/Rock/", Tree.strPath.c_str());
}

TEST(DirTree, EmptyAndMissingFolders)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "file", "x");
    clDirEntry Root;
    Root.ReadDir(clString(Dir.Path().c_str()));
    ASSERT_FALSE(Root.mapFiles.empty());

    // An empty path is taken as "/", and the file found by the earlier read must be gone.
    Root.ReadDir(clString(""));
    EXPECT_STREQ("/", Root.strPath.c_str());
    EXPECT_TRUE(Root.mapFiles.empty());

    const std::string strMissing = Dir / "missing";
    EXPECT_EQ("clDirEntry::ReadDir(): opendir()",
              Error([&] { Root.ReadDir(clString(strMissing.c_str())); }));
    // A regular file fails at opendir just as a missing folder does, so both give the same text.
    EXPECT_EQ("clDirEntry::ReadDir(): opendir()",
              Error([&] { Root.ReadDir(clString((Dir / "file").c_str())); }));
    // ReadTree tolerates the missing folder that ReadDir refuses: the entry takes the path and
    // ends up empty.
    EXPECT_EQ("(no exception)", Error([&] { Root.ReadTree(clString(strMissing.c_str())); }));
    EXPECT_EQ(strMissing + "/", Root.strPath.c_str());
    EXPECT_TRUE(Root.mapDirs.empty() && Root.mapFiles.empty());
}

TEST(DirTree, LinksAreFollowedAndOtherKindsSkipped)
{
    TempDir Dir;
    MakeDir(Dir / "real");
    TempDir::WriteBytes(Dir / "real/t.flac", "123");
    MakeLink("real", Dir / "dirlink");
    MakeLink("real/t.flac", Dir / "filelink");
    MakeLink("nowhere", Dir / "dangling");
    // A pipe is neither file nor folder, so it must appear in neither list, like the dangling
    // link.
    ASSERT_EQ(0, mkfifo((Dir / "pipe").c_str(), 0644));

    clDirEntry Root;
    Root.ReadTree(clString(Dir.Path().c_str()));
    EXPECT_EQ((std::vector<std::string>{"dirlink", "real"}), DirNames(Root));
    EXPECT_EQ((std::vector<std::string>{"filelink"}), FileNames(Root));
    // The size is that of the target, 3 bytes; the link itself would report 11, the length of its
    // target text.
    EXPECT_EQ(3, Root.mapFiles.begin()->second->size);
    // Both names lead to one folder, and "dirlink" sorts before "real", so the contents are
    // expected under the link.
    EXPECT_EQ((std::vector<std::string>{"t.flac"}),
              FileNames(*Root.mapDirs.at(clString("dirlink"))));
}

TEST(DirTree, LinkCyclesEndAndEveryFolderIsReadOnce)
{
    TempDir Dir;
    const std::string strLib = Dir / "Lib";
    MakeDir(strLib);
    MakeDir(strLib + "/a");
    // This link leads back to Lib and the next one to the folder holding it; following either
    // without a check would never end.
    MakeLink("..", strLib + "/a/up");
    MakeLink(".", strLib + "/a/self");
    MakeDir(strLib + "/b");
    MakeDir(strLib + "/b/c");
    TempDir::WriteBytes(strLib + "/b/c/song.flac", "x");
    MakeDir(strLib + "/x");
    MakeLink("../b", strLib + "/x/toB");

    // A link to a sibling folder.
    MakeLink("b", strLib + "/z");

    // Must exist before the walk starts, since the skipped folders are counted from the lines it
    // collects.
    LogCapture Log;
    clDirEntry Root;
    Root.ReadTree(clString(strLib.c_str()));
    const clDirEntry &A = *Root.mapDirs.at(clString("a"));
    EXPECT_EQ((std::vector<std::string>{"self", "up"}), DirNames(A));
    for (const auto &Sub : A.mapDirs)
        EXPECT_TRUE(Sub.second->mapDirs.empty() && Sub.second->mapFiles.empty());
    // The folder itself is read once, where the walk meets it first ...
    const clDirEntry &B = *Root.mapDirs.at(clString("b"));
    EXPECT_EQ((std::vector<std::string>{"song.flac"}), FileNames(*B.mapDirs.at(clString("c"))));
    // ... and a second way to it (a link in another folder, or a sibling
    // link) is listed but left empty, so no track is listed twice.
    const clDirEntry &ToB = *Root.mapDirs.at(clString("x"))->mapDirs.at(clString("toB"));
    EXPECT_TRUE(ToB.mapDirs.empty() && ToB.mapFiles.empty());
    // The link z sorts after b, so the real folder has already been read when the walk gets here.
    const clDirEntry &Z = *Root.mapDirs.at(clString("z"));
    EXPECT_TRUE(Z.mapDirs.empty() && Z.mapFiles.empty());
    int iSkipped = 0;
    for (const LogCapture::Line &Line : Log.Lines())
        if (Line.cMark == '!' && Line.strText.find("folder already walked") != std::string::npos)
            ++iSkipped;
    EXPECT_EQ(iSkipped, 4); // a/self, a/up, x/toB, z
    bool bNamed = false;
    // The log must name the path by which the folder was reached again, z with its closing slash,
    // rather than the folder it points to.
    for (const std::string &strText : Log.Texts())
        if (strText.find(strLib + "/z/") != std::string::npos) bNamed = true;
    EXPECT_TRUE(bNamed);
}

TEST(DirTree, FileSizesAreSixtyFourBits)
{
    TempDir Dir;
    const std::string strFile = Dir / "big.dsf";
    const int iFD = open(strFile.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(iFD, 0);
    // Sets the length without writing data, so the file normally takes hardly any disk space. 5 *
    // 2^30 cut to 32 bits would read as 2^30, which the comparison below would catch.
    ASSERT_EQ(0, ftruncate(iFD, 5ll << 30));
    close(iFD);
    clDirEntry Root;
    Root.ReadDir(clString(Dir.Path().c_str()));
    EXPECT_EQ(5ll << 30, Root.mapFiles.at(clString("big.dsf"))->size);
}

TEST(DirTree, IsFileAndIsDirectory)
{
    TempDir Dir;
    TempDir::WriteBytes(Dir / "f", "x");
    MakeLink("f", Dir / "link");
    // The strings are kept in locals because the table stores bare pointers into them; temporaries
    // would be gone before the loop runs.
    const std::string strFile = Dir / "f", strLink = Dir / "link", strMissing = Dir / "missing";
    // The link to a file counts as a file. The device /dev/null exists but is neither file nor
    // directory.
    const struct {
        const char *cpPath;
        bool bFile;
        bool bDirectory;
    } aCases[] = {
        {strFile.c_str(), true, false},
        {strLink.c_str(), true, false},
        {Dir.Path().c_str(), false, true},
        {strMissing.c_str(), false, false},
        {"", false, false},
        {"/dev/null", false, false},
    };
    for (const auto &Case : aCases) {
        EXPECT_EQ(Case.bFile, clDirEntry::IsFile(clString(Case.cpPath))) << Case.cpPath;
        EXPECT_EQ(Case.bDirectory, clDirEntry::IsDirectory(clString(Case.cpPath))) << Case.cpPath;
    }
}
