// Tests of playlist editing and the playlist files: removing and moving
// entries while one plays, keeping only the playing one, reading M3U and
// PLS lists from files and HTTP, nesting bounds, and saving as M3U.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/log.h"
#include "sources/playlist.h"
#include "tests/support/error_text.h"
#include "tests/support/flac_writer.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// FLAC files named A, B, C... (titled so) in one folder.
struct Library {
    TempDir Dir;
    explicit Library(const std::string &strNames)
    {
        for (char c : strNames) {
            stFlacSpec Spec;
            // 600 samples are slightly more than the 588 of one CD frame, so a freshly opened
            // entry has enough for the single frame that Playing reads.
            Spec.uFrames = 600;
            // The one-letter titles let Names show a whole list as a short string; the artist
            // turns up in the lines that Save writes.
            Spec.vecComments = {std::string("TITLE=") + c, "ARTIST=Band"};
            WriteFlacFile(Path(c), Spec);
        }
    }
    std::string Path(char c) const { return Dir / (std::string(1, c) + ".flac"); }
};

std::string Names(clPlaylist &List)
{
    // Entries are numbered from 1. The joined titles check order and number at once: "AC" means
    // two entries, A first.
    std::string strNames;
    for (uint32_t n = 1; n <= List.GetLastTrack(); n++)
        strNames += List.GetTrackName(n);
    return strNames;
}

// Whether a reader is open and delivers samples.
bool Playing(clPlaylist &List)
{
    // Room for one frame of 588 stereo samples. The check consumes what it reads, so it moves the
    // current entry forward.
    int32_t aBlock[1176];
    return List.Read(aBlock, 1) > 0;
}

TEST(PlaylistEdit, RemoveAndMoveKeepTheCurrentEntry)
{
    Library Lib("ABCDE");
    // Fills the list and makes entry uCurrent the playing one. The ASSERT macros return from the
    // lambda alone, so after a failure here the calling test still runs on.
    auto Make = [&Lib](const std::string &strNames, uint32_t uCurrent, clPlaylist &List) {
        for (char c : strNames)
            ASSERT_TRUE(List.AddFile(Lib.Path(c).c_str()));
        ASSERT_TRUE(List.SetTrack(uCurrent));
    };
    {
        clPlaylist List;
        // C plays as entry 3; removing B before it must change the number to 2 while the same
        // reader stays usable. An index past the end gives false, whereas 0 throws, since entries
        // count from 1.
        Make("ABC", 3, List);
        EXPECT_TRUE(List.Remove(2));
        EXPECT_EQ(Names(List), "AC");
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_TRUE(Playing(List));
        EXPECT_FALSE(List.Remove(3));
        EXPECT_EQ(ErrorText([&] { List.Remove(0); }), "clPlaylist::Remove(): uRemoveIdx == 0");
        EXPECT_EQ(ErrorText([&] { List.MoveUp(0); }), "clPlaylist::MoveUp(): uMoveTrack == 0");
        EXPECT_EQ(ErrorText([&] { List.MoveDown(0); }), "clPlaylist::MoveDown(): uMoveTrack == 0");
    }
    {
        // Removing the playing entry opens the next; the last leaves none.
        clPlaylist List;
        Make("ABC", 2, List);
        EXPECT_TRUE(List.Remove(2));
        EXPECT_EQ(Names(List), "AC");
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_TRUE(Playing(List));
        // C is now the last entry and playing. Once it is removed just A is left, yet GetTrack
        // stays at 2, one past the end, and reads deliver nothing. Code that uses the track number
        // must allow for this state.
        EXPECT_TRUE(List.Remove(2));
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_FALSE(Playing(List));
    }
    {
        clPlaylist List;
        Make("ABC", 2, List);
        EXPECT_TRUE(List.MoveUp(3)); // A C B, B still current
        EXPECT_EQ(Names(List), "ACB");
        EXPECT_EQ(List.GetTrack(), 3u);
        // B has become the last entry, so there is nothing to go on to. The three moves after this
        // have no neighbour to change places with, or name an entry that does not exist, and give
        // false instead of throwing.
        EXPECT_FALSE(List.Next());
        EXPECT_FALSE(List.MoveUp(1));
        EXPECT_FALSE(List.MoveDown(3));
        EXPECT_FALSE(List.MoveUp(4));
    }
    {
        clPlaylist List;
        Make("ABC", 2, List);
        // The current entry can be displaced by moving its neighbour as well as by moving itself:
        // A going down pushes B from 2 to 1, and B going down then takes it back to 2.
        EXPECT_TRUE(List.MoveDown(1)); // B A C, B current as entry 1
        EXPECT_EQ(Names(List), "BAC");
        EXPECT_EQ(List.GetTrack(), 1u);
        EXPECT_TRUE(List.MoveDown(1)); // A B C, B current as entry 2
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_TRUE(Playing(List));
    }
    {
        clPlaylist Empty;
        EXPECT_FALSE(Empty.MoveDown(1));
    }
    {
        clPlaylist List;
        Make("ABCDE", 3, List);
        // The kept entry is renumbered from 3 to 1 and must still be readable afterwards.
        List.ClearOthers();
        EXPECT_EQ(Names(List), "C");
        EXPECT_EQ(List.GetTrack(), 1u);
        EXPECT_TRUE(Playing(List));
    }
    {
        // A queued last entry played: no current entry is left.
        clPlaylist List;
        ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
        ASSERT_TRUE(List.AddURI(Lib.Path('B').c_str(), true));
        ASSERT_TRUE(List.SetTrack(2));
        EXPECT_FALSE(List.Next());
        // With no current entry there is nothing to keep, so the call empties the list.
        List.ClearOthers();
        EXPECT_TRUE(List.IsEmpty());
    }
    {
        clPlaylist List;
        ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
        ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
        ASSERT_TRUE(List.AddFile(Lib.Path('B').c_str()));
        EXPECT_TRUE(List.RemoveURI(Lib.Path('A').c_str()));
        EXPECT_EQ(Names(List), "AB");
        EXPECT_TRUE(List.RemoveURI(("file://" + Lib.Path('B')).c_str()));
        EXPECT_FALSE(List.RemoveURI("/nowhere.flac"));
        EXPECT_EQ(Names(List), "A");
    }
}

// Locations added by an M3U file of the given bytes, as names.
std::string M3UNames(const Library &Lib, const std::string &strBytes)
{
    // The list lies in the same folder as the audio files, which is what lets the case with the
    // bare name "A.flac" resolve. Each call overwrites it and starts with a new playlist.
    const std::string strList = Lib.Dir / "list.m3u";
    TempDir::WriteBytes(strList, strBytes);
    clPlaylist List;
    // The result of Open is left aside; a case is judged by the names that were added.
    List.Open(strList.c_str());
    return Names(List);
}

TEST(PlaylistFiles, M3ULines)
{
    Library Lib("ABC");
    const std::string a = Lib.Path('A'), b = Lib.Path('B');
    // The cases cover LF, CRLF, a lone CR and a NUL byte as line ends, a UTF-8 byte order mark
    // before the first location, blank lines, and spaces around comments and locations. The NUL is
    // added as a std::string because a literal would end at it.
    struct {
        std::string strBytes, strNames;
    } aCases[] = {
        {"#EXTM3U\n" + a + "\n" + b + "\n", "AB"},
        {"#EXTM3U\r\n" + a + "\r\n\r\n" + b + "\r\n", "AB"},
        {a + "\r" + b, "AB"},
        {"\xEF\xBB\xBF" + a + "\n\n\n" + b, "AB"},
        {"  #EXTINF:10,x\n  " + a + "  \n", "A"},
        {a + std::string(1, '\0') + b, "AB"},
        {"A.flac\nfile://" + b + "\n", "AB"}, // relative to the list's folder
        {"#only comments\n", ""},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(M3UNames(Lib, Case.strBytes), Case.strNames) << Case.strBytes;
    // Given directly, a relative location is relative to the current directory.
    clPlaylist List;
    EXPECT_FALSE(List.AddURI("C.flac", false));
}

TEST(PlaylistFiles, PLSKeys)
{
    Library Lib("AB");
    // Returns the names and hands the result of Open back through bResult, so that a refused list
    // can be told from one that loads nothing.
    auto Load = [&Lib](const std::string &strBytes, bool &bResult) {
        const std::string strList = Lib.Dir / "list.pls";
        TempDir::WriteBytes(strList, strBytes);
        clPlaylist List;
        bResult = List.Open(strList.c_str());
        return Names(List);
    };
    bool bResult = false;
    // Section and key names match whatever their case, and an empty File1 is passed over without
    // ending the list.
    EXPECT_EQ(Load("[PlayList]\nNumberOfEntries=2\nFile1=\nFile2=" + Lib.Path('B') + "\n", bResult),
              "B");
    EXPECT_TRUE(bResult);
    // The leading zero makes the count octal: 010 is 8, so of the ten File lines the first eight
    // are taken and the names stop at "ABABABAB".
    std::string strMany = "[playlist]\nnumberofentries=010\n";
    for (int i = 1; i <= 10; i++)
        strMany += "File" + std::to_string(i) + "=" + Lib.Path(i % 2 ? 'A' : 'B') + "\n";
    EXPECT_EQ(Load(strMany, bResult), "ABABABAB");
    // The count may far exceed the entries present; loading must still end and keep the two that
    // exist. "file01" is not taken as another spelling of "file1", or B would appear elsewhere in
    // the result.
    EXPECT_EQ(Load("[playlist]\nnumberofentries=4000000000\nfile1=" + Lib.Path('A') +
                       "\nfile2=" + Lib.Path('B') + "\nfile01=" + Lib.Path('B') + "\n",
                   bResult),
              "AB");
    // Must exist before the faulty lists are loaded, since the message about "ten" is looked up in
    // it afterwards.
    LogCapture Log;
    EXPECT_EQ(Load("[playlist]\nnumberofentries=ten\nfile1=" + Lib.Path('A') + "\n", bResult), "");
    EXPECT_FALSE(bResult);
    // Without the section line the keys do not count, even though both are well formed.
    EXPECT_EQ(Load("numberofentries=1\nfile1=" + Lib.Path('A') + "\n", bResult), "");
    EXPECT_NE(Log.Text().find("clPlaylist::LoadPLS(): clString::ToUInt(): not an integer"),
              std::string::npos);
}

TEST(PlaylistFiles, OpenByExtension)
{
    Library Lib("A");
    clPlaylist List;
    ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
    EXPECT_TRUE(List.Open(""));
    EXPECT_TRUE(List.IsEmpty());
    ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
    // Open clears the list before it fails: the entry added above is gone although the result is
    // false. A caller that wants to keep its entries has to load into another list.
    EXPECT_FALSE(List.Open((Lib.Dir / "x.txt").c_str()));
    EXPECT_TRUE(List.IsEmpty());
}

TEST(PlaylistFiles, NestedListsEnd)
{
    Library Lib("AB");
    // One list names itself, the other two name each other. Following one.m3u gives A, then B from
    // two.m3u, and the way back into one.m3u is refused. The refusal is logged and skips just that
    // line, so Open still succeeds with "AB".
    TempDir::WriteBytes(Lib.Dir / "self.m3u", Lib.Path('A') + "\n" + (Lib.Dir / "self.m3u") + "\n");
    TempDir::WriteBytes(Lib.Dir / "one.m3u", Lib.Path('A') + "\n" + (Lib.Dir / "two.m3u") + "\n");
    TempDir::WriteBytes(Lib.Dir / "two.m3u", Lib.Path('B') + "\n" + (Lib.Dir / "one.m3u") + "\n");
    LogCapture Log;
    clPlaylist List;
    EXPECT_TRUE(List.Open((Lib.Dir / "self.m3u").c_str()));
    EXPECT_EQ(Names(List), "A");
    EXPECT_TRUE(List.Open((Lib.Dir / "one.m3u").c_str()));
    EXPECT_EQ(Names(List), "AB");
    EXPECT_NE(Log.Text().find("nesting refused"), std::string::npos);
}

TEST(PlaylistFiles, SaveAndReadBack)
{
    Library Lib("AB");
    clPlaylist List;
    ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
    ASSERT_TRUE(List.AddFile(Lib.Path('B').c_str()));
    const std::string strList = Lib.Dir / "saved.m3u8";
    ASSERT_TRUE(List.Save(strList.c_str()));
    char szLength[32];
    // The length is rounded to whole seconds: 600 / 44100 is about 0.014, plus 0.5 and cut off
    // gives 0, so the lines read "#EXTINF:0,".
    std::snprintf(szLength, sizeof(szLength), "%u", unsigned(600 / 44100.0 + 0.5));
    EXPECT_EQ(TempDir::ReadBytes(strList),
              std::string("#EXTM3U\r\n") + "#EXTINF:" + szLength + ",Band - A\r\n" + Lib.Path('A') +
                  "\r\n#EXTINF:" + szLength + ",Band - B\r\n" + Lib.Path('B') + "\r\n");
    clPlaylist Back;
    ASSERT_TRUE(Back.Open(strList.c_str()));
    EXPECT_EQ(Names(Back), "AB");
    EXPECT_EQ(Back.GetTrackFileName(1), Lib.Path('A').c_str());
    // An empty list: the header alone. A missing folder: false, nothing written.
    clPlaylist Empty;
    ASSERT_TRUE(Empty.Save(strList.c_str()));
    EXPECT_EQ(TempDir::ReadBytes(strList), "#EXTM3U\r\n");
    EXPECT_FALSE(List.Save((Lib.Dir / "missing/x.m3u").c_str()));
    EXPECT_FALSE(List.Save(""));
}

TEST(PlaylistFiles, FailedSaveKeepsTheOldFile)
{
    Library Lib("A");
    clPlaylist List;
    ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
    const std::string strList = Lib.Dir / "current.m3u8";
    TempDir::WriteBytes(strList, "old contents\n");
    // A child with a tiny file-size limit cannot write the new list.
    const pid_t iChild = fork();
    ASSERT_GE(iChild, 0);
    if (iChild == 0) {
        // By default this signal ends the process at the first write past the limit. Ignored, it
        // lets the write fail with an error that Save can report.
        signal(SIGXFSZ, SIG_IGN);
        // 4 bytes are fewer than the 9 of the header line "#EXTM3U" with its CRLF, so not even the
        // start of a list fits.
        rlimit Limit{4, 4};
        setrlimit(RLIMIT_FSIZE, &Limit);
        // _exit leaves without running destructors or exit handlers, which belong to the parent's
        // copy of the test. Status 0 means that Save returned false, the result wanted here.
        _exit(List.Save(strList.c_str()) ? 1 : 0);
    }
    int iStatus = 0;
    waitpid(iChild, &iStatus, 0);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    EXPECT_EQ(TempDir::ReadBytes(strList), "old contents\n");
}

TEST(PlaylistFiles, ListsOverHTTP)
{
    Library Lib("A");
    stFlacSpec Spec;
    Spec.uFrames = 600;
    Spec.vecComments = {"TITLE=Web"};
    WriteFlacFile(Lib.Dir / "web.flac", Spec);
    const std::string strFlac = TempDir::ReadBytes(Lib.Dir / "web.flac");
    std::string strList;
    bool bLength = true;
    std::string strListType = "application/x-mpegurl";
    // The handler captures by reference, so each later change of strList, strListType or bLength
    // alters what the server sends next. A HEAD request gets the same headers with an empty body.
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        const bool bHead = Request.strMethod == "HEAD";
        if (Request.strTarget == "/web.flac")
            return MakeHttpReply(
                "200 OK",
                {"Content-Type: audio/flac", "Content-Length: " + std::to_string(strFlac.size())},
                bHead ? "" : strFlac);
        std::vector<std::string> vecHeaders{"Content-Type: " + strListType};
        if (bLength) vecHeaders.push_back("Content-Length: " + std::to_string(strList.size()));
        return MakeHttpReply("200 OK", vecHeaders, bHead ? "" : strList);
    });
    strList = "/etc/passwd\nfile://" + Lib.Path('A') + "\nrelative.flac\n" +
              Server.Url("/web.flac") + "\n";
    LogCapture Log;
    clPlaylist List;
    ASSERT_TRUE(List.OpenURI(clStreamReader::Create(Server.Url("/list").c_str())));
    EXPECT_EQ(Names(List), "Web");
    EXPECT_NE(Log.Text().find("refused: /etc/passwd"), std::string::npos) << Log.Text();
    // Without Content-Length, and as a nested list through AddURI.
    bLength = false;
    strListType = "audio/x-scpls";
    strList = "[playlist]\nnumberofentries=1\nfile1=" + Server.Url("/web.flac") + "\n";
    // AddURI appends, hence "WebWeb". The queue flag is passed as true, yet no queued track may
    // result.
    ASSERT_TRUE(List.AddURI(Server.Url("/list2").c_str(), true));
    EXPECT_EQ(Names(List), "WebWeb");
    EXPECT_FALSE(List.IsTrackQueued());
    // A list of 20 MiB is refused.
    strListType = "application/x-mpegurl";
    // bLength is still false, so no size is announced and the limit has to take effect on the body
    // itself.
    strList = std::string(20 * 1024 * 1024, '#');
    EXPECT_FALSE(List.OpenURI(clStreamReader::Create(Server.Url("/big").c_str())));
    EXPECT_NE(Log.Text().find("playlist too large"), std::string::npos);
}

} // namespace

// A list that only gathers opens nothing; its entries appended to another keep
// their order, and the other opens entry 1 only when asked to.
TEST(PlaylistGather, GatheredEntriesAppendInOrder)
{
    Library Lib("ABC");
    clPlaylist Gathered;
    // Must be set before the first AddFile, as it governs what happens on appending.
    Gathered.bSelectOnAppend = false;
    ASSERT_TRUE(Gathered.AddFile(Lib.Path('B').c_str()));
    ASSERT_TRUE(Gathered.AddFile(Lib.Path('C').c_str()));
    // GetSampleRate needs an open reader, so its exception serves here as proof that no entry was
    // opened.
    EXPECT_EQ(ErrorText([&] { Gathered.GetSampleRate(); }), "SubTr == NULL");
    clPlaylist List;
    List.bSelectOnAppend = false;
    ASSERT_TRUE(List.AddFile(Lib.Path('A').c_str()));
    EXPECT_TRUE(List.AppendEntries(Gathered, false));
    EXPECT_EQ(Names(List), "ABC");
    // Appending leaves the source as it was, which is why Gathered can be used again below.
    EXPECT_EQ(Gathered.GetLastTrack(), 2u);
    EXPECT_EQ(ErrorText([&] { List.GetSampleRate(); }), "SubTr == NULL");
    List.SelectFirstIfNone();
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_NE(List.GetSampleRate(), 0u);
    // An empty gathering appends nothing; selecting appends with entry 1 open.
    clPlaylist Empty;
    EXPECT_FALSE(List.AppendEntries(Empty, true));
    clPlaylist Other;
    EXPECT_TRUE(Other.AppendEntries(Gathered, true));
    EXPECT_EQ(Names(Other), "BC");
    EXPECT_NE(Other.GetSampleRate(), 0u);
    // A list cannot be appended to itself, even though it has entries.
    EXPECT_FALSE(List.AppendEntries(List, true));
}
