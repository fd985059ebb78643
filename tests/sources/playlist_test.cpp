// Tests of the playlist: entries and their reads, playing entry after entry
// through the embedded readers, queued entries, adding by file, location and
// folder, and refusals of locations that are no regular files.
#include <functional>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/log.h"
#include "sources/playlist.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/error_text.h"
#include "tests/support/flac_writer.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A FLAC file of uFrames stereo samples at uRate with a title.
std::vector<int32_t> WriteFlac(const std::string &strPath, uint32_t uRate, uint64_t uFrames,
                               const char *cpTitle = nullptr, const char *cpArtist = nullptr)
{
    // A null title or artist adds no comment to the file, not an empty one. The returned samples
    // are what ReadTrack is expected to give back for the same file, and callers that only need
    // the file drop them.
    stFlacSpec Spec;
    Spec.uRate = uRate;
    Spec.uFrames = uFrames;
    if (cpTitle) Spec.vecComments.push_back(std::string("TITLE=") + cpTitle);
    if (cpArtist) Spec.vecComments.push_back(std::string("ARTIST=") + cpArtist);
    return WriteFlacFile(strPath, Spec);
}

// Waits, as the engine does, while a network entry read ahead has no block yet.
void AwaitBlock(clAudioTransport &Source)
{
    // The deadline keeps a stalled server from hanging the test. Running out of time is not
    // reported here: the caller goes on to read, and its own comparison then fails.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Source.GetReadState(8) == clAudioTransport::READ_WAIT &&
           std::chrono::steady_clock::now() < tEnd)
        Source.WaitReadState(8, 20);
}

// Collects the current entry's values until a read comes back short. Read takes a count of frames
// but returns a count of values: a frame at 44100 Hz stereo is 588 * 2 values, so 8 frames fill
// 9408. An entry of 5000 stereo samples has 10000 values and comes as 9408 and then 592, which
// ends the loop. An entry that fills its last block exactly takes one more read, returning 0. An
// entry must be open, or GetFrameSize() throws.
std::vector<int32_t> ReadTrack(clAudioTransport &Source)
{
    // This wait has to come before the buffer is sized, since a network entry may not know its
    // format until it has been opened. With a frame size of 0 the buffer would be empty, and the
    // test for a short read, 0 < 0, could not end the loop.
    AwaitBlock(Source);
    std::vector<int32_t> vecAll, vecBlock(8 * Source.GetFrameSize() / 4);
    for (;;) {
        AwaitBlock(Source);
        const uint32_t uGot = Source.Read(vecBlock.data(), 8);
        vecAll.insert(vecAll.end(), vecBlock.begin(), vecBlock.begin() + uGot);
        if (uGot < vecBlock.size()) break;
    }
    return vecAll;
}

// The entry names in order.
std::vector<std::string> Names(clPlaylist &List)
{
    // Entries are numbered from 1, so an empty list, whose last track is 0, skips the loop. Each
    // entry needs a name that is not null, because a std::string cannot be built from a null
    // pointer.
    std::vector<std::string> vecNames;
    for (uint32_t n = 1; n <= List.GetLastTrack(); n++)
        vecNames.push_back(List.GetTrackName(n));
    return vecNames;
}

// An empty list reports current track 1 and last track 0: a current number above the last one
// means that there is no current entry.
TEST(Playlist, NewPlaylistAndNothingOpen)
{
    clPlaylist List;
    EXPECT_TRUE(List.IsEmpty());
    EXPECT_EQ(List.GetLastTrack(), 0u);
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_EQ(ErrorText([&] { List.GetTrackName(1); }),
              "clPlaylist::GetTrackName(): trackn > last");
    EXPECT_EQ(ErrorText([&] { List.GetTrackName(0); }),
              "clPlaylist::GetTrackName(): trackn > last");
    int32_t aBlock[16];
    // Read answers 0 with nothing open instead of throwing, so a player can treat it like the end
    // of an entry. IsDSD and GetCurrentTrackRate also have a plain answer for this state.
    EXPECT_EQ(List.Read(aBlock, 1), 0u);
    EXPECT_FALSE(List.IsDSD());
    EXPECT_EQ(List.GetCurrentTrackRate(), 0u);
    // These calls are answered by the reader of the current entry, so without one each must throw
    // the same error and not return a made-up value.
    for (const auto &fn : std::vector<std::function<void()>>{
             [&] { List.GetFrameSize(); }, [&] { List.GetSampleSize(); }, [&] { List.GetBits(); },
             [&] { List.IsFloat(); }, [&] { List.GetSampleRate(); }, [&] { List.GetChannels(); },
             [&] { List.GetSourceChannels(); }, [&] { List.GetPosition(); },
             [&] { List.SeekTo(1); }, [&] { List.SeekForward(1); }, [&] { List.SeekBackward(1); }})
        EXPECT_EQ(ErrorText(fn), "SubTr == NULL");
    EXPECT_FALSE(List.IsSupported(clString(), clString("a.m3u")));
    // With no current entry the answer is true, so a caller cannot take true as proof that an
    // entry exists.
    EXPECT_TRUE(List.IsTrackQueued());
}

// An entry keeps a picture only when it has both a type and bytes; if either is missing, the size
// becomes 0. Copies own their bytes.
TEST(Playlist, EntryPictureRuleAndCopies)
{
    const unsigned char aBytes[] = {1, 2, 3};
    // The type 2 and the size 3 are given, but the bytes are null, so both numbers must be reset.
    // Otherwise a reader of the entry would trust a size with no memory behind it.
    const clPlaylistEntry NoBytes(2, 1.0, "u", "n", "a", "", "al", 2, 3, nullptr, false);
    EXPECT_EQ(NoBytes.uPictureType, 0u);
    EXPECT_EQ(NoBytes.uPictureSize, 0u);
    EXPECT_TRUE(NoBytes.pPicture.IsNull());
    const clPlaylistEntry NoType(2, 1.0, "u", "n", "a", "", "al", 0, 3, aBytes, false);
    EXPECT_EQ(NoType.uPictureSize, 0u);
    // The original lives on the heap so that it can be deleted before the copies are looked at. A
    // copy that shared its bytes would then point to freed memory.
    clPlaylistEntry *pOriginal =
        new clPlaylistEntry(2, 1.0, "u", "n", "a", "", "al", 3, 3, aBytes, true);
    clPlaylistEntry Copy(*pOriginal);
    EXPECT_NE(Copy.pPicture.GetPtr(), pOriginal->pPicture.GetPtr());
    // Assignment starts from an entry without a picture, so the operator has to allocate bytes and
    // not merely overwrite old ones.
    clPlaylistEntry Assigned = NoBytes;
    Assigned = *pOriginal;
    delete pOriginal;
    EXPECT_EQ(Copy.pPicture.GetPtr()[2], 3);
    EXPECT_EQ(Assigned.pPicture.GetPtr()[0], 1);
    EXPECT_TRUE(Copy.bQueued);
}

// The first file added to an empty list is opened at once, so its format can be asked without a
// call of SetTrack. The upper-case extension shows that the case of the name does not matter.
TEST(Playlist, AddFileOpensTheFirstEntry)
{
    TempDir Dir;
    // 4800 samples at 48000 Hz make the 0.1 s expected of GetTrackLength below.
    WriteFlac(Dir / "a.FLAC", 48000, 4800, "Alpha", "Art");
    clPlaylist List;
    {
        // A folder and a missing file are both refused by the return value. The capture has its
        // own scope, so it covers these two calls and not the successful add after them.
        LogCapture Log;
        EXPECT_FALSE(List.AddFile(Dir.Path().c_str()));
        EXPECT_FALSE(List.AddFile((Dir / "missing.flac").c_str()));
        EXPECT_EQ(Log.Text().find("# "), std::string::npos);
    }
    ASSERT_TRUE(List.AddFile((Dir / "a.FLAC").c_str()));
    EXPECT_FALSE(List.IsEmpty());
    EXPECT_EQ(List.GetSampleRate(), 48000u);
    EXPECT_EQ(List.GetTrackFileName(1), ("file://" + (Dir / "a.FLAC")).c_str());
    EXPECT_EQ(List.GetTrackURI(1), List.GetTrackFileName(1));
    EXPECT_STREQ(List.GetTrackName(1), "Alpha");
    EXPECT_STREQ(List.GetTrackArtist(1), "Art");
    // Absent texts differ by field: a missing performer is a null pointer, a missing album is an
    // empty string. Callers have to check the performer before using it.
    EXPECT_EQ(List.GetTrackPerformer(1), nullptr);
    EXPECT_STREQ(List.GetTrackAlbum(1), "");
    EXPECT_DOUBLE_EQ(List.GetTrackLength(1), 0.1);
    EXPECT_FALSE(List.IsTrackQueued());
    // A text handed out stays valid after its entry is gone.
    const char *cpName = List.GetTrackName(1);
    // Clear also closes the reader and sets the current track back to 1, the same state as in a
    // new list.
    List.Clear();
    EXPECT_STREQ(cpName, "Alpha");
    EXPECT_TRUE(List.IsEmpty());
    EXPECT_EQ(List.GetTrack(), 1u);
    int32_t aBlock[16];
    EXPECT_EQ(List.Read(aBlock, 1), 0u);
}

// The three files have different rates, so a reader left on the previous entry shows up in
// GetSampleRate as well as in the samples.
TEST(Playlist, PlaysEntryAfterEntry)
{
    TempDir Dir;
    const std::vector<int32_t> vecA = WriteFlac(Dir / "a.flac", 44100, 5000, "A");
    const std::vector<int32_t> vecB = WriteFlac(Dir / "b.flac", 96000, 7000, "B");
    const std::vector<int32_t> vecC = WriteFlac(Dir / "c.flac", 48000, 3000, "C");
    clPlaylist List;
    for (const char *cpName : {"a.flac", "b.flac", "c.flac"})
        ASSERT_TRUE(List.AddFile((Dir / cpName).c_str()));
    // Reading to the end of an entry does not move on to the next one: Read stays short until the
    // caller calls Next.
    EXPECT_TRUE(ReadTrack(List) == vecA);
    ASSERT_TRUE(List.Next());
    EXPECT_EQ(List.GetSampleRate(), 96000u);
    EXPECT_TRUE(ReadTrack(List) == vecB);
    ASSERT_TRUE(List.Next());
    EXPECT_EQ(List.GetSampleRate(), 48000u);
    EXPECT_TRUE(ReadTrack(List) == vecC);
    // Next on the last entry returns false and leaves nothing open, but the entries themselves
    // stay in the list.
    EXPECT_FALSE(List.Next());
    int32_t aBlock[16];
    EXPECT_EQ(List.Read(aBlock, 1), 0u);
    // An add after running off the end opens entry 1 again.
    ASSERT_TRUE(List.AddFile((Dir / "a.flac").c_str()));
    // The list now holds a, b, c and a again. The current entry is the first, not the one just
    // added as number 4.
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_EQ(List.GetSampleRate(), 44100u);
    ASSERT_TRUE(List.SetTrack(2));
    EXPECT_TRUE(List.Prev());
    EXPECT_EQ(List.GetTrack(), 1u);
    // Prev on entry 1 has nowhere to go: it returns false and closes the reader, so the read after
    // it gives nothing.
    EXPECT_FALSE(List.Prev());
    EXPECT_EQ(List.Read(aBlock, 1), 0u);
}

// Two kinds of failure leave different states. A number out of range is refused before anything
// changes, while a file that fails to open has already become the current track.
TEST(Playlist, SetTrackRefusalsAndFailures)
{
    TempDir Dir;
    WriteFlac(Dir / "a.flac", 44100, 5000);
    WriteFlac(Dir / "b.flac", 44100, 5000);
    clPlaylist List;
    ASSERT_TRUE(List.AddFile((Dir / "a.flac").c_str()));
    ASSERT_TRUE(List.AddFile((Dir / "b.flac").c_str()));
    EXPECT_EQ(ErrorText([&] { List.SetTrack(0); }), "clPlaylist::SetTrack(): uiTrack == 0");
    EXPECT_EQ(ErrorText([&] { List.SetTrack(3); }), "clPlaylist::SetTrack(): uiTrack > last track");
    EXPECT_EQ(List.GetSampleRate(), 44100u); // still open
    // The file is removed after it was added, so the list still has the entry and the failure
    // comes only when SetTrack opens it.
    std::remove((Dir / "b.flac").c_str());
    const std::string strError = ErrorText([&] { List.SetTrack(2); });
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(strError.rfind("clStreamReaderFile", 0), 0u) << strError;
    EXPECT_EQ(List.GetTrack(), 2u);
    // SubTr stays on the FLAC reader, which has nothing open.
    EXPECT_EQ(List.GetSampleRate(), 0u);
}

// Entries a, b, c... as FLAC files; the queued ones through AddURI.
struct QueueFixture {
    // Dir is declared before List and so is destroyed after it: the list lets go of its files
    // before the folder is removed.
    TempDir Dir;
    clPlaylist List;
    explicit QueueFixture(const std::vector<std::pair<std::string, bool>> &vecEntries)
    {
        for (const auto &Entry : vecEntries) {
            WriteFlac(Dir / (Entry.first + ".flac"), 44100, 1000, Entry.first.c_str());
            // Entries go in through AddURI because it takes the queued flag, which AddFile has no
            // parameter for.
            EXPECT_TRUE(List.AddURI((Dir / (Entry.first + ".flac")).c_str(), Entry.second));
        }
    }
};

// A queued entry is dropped from the list once it is left, while an ordinary one stays. Each case
// runs on a fresh list twice, once with Next and once with RemovePlayed.
TEST(Playlist, QueuedEntries)
{
    // In the third row the current entry is Q, number 2 of A, Q, C. Leaving it removes Q, C slides
    // into its place, and the current number stays 2. In the second row the removed B was last, so
    // number 2 is now past the end of a list of one and the result is false.
    struct {
        std::vector<std::pair<std::string, bool>> vecEntries;
        uint32_t uCurrent;                 // 1-based
        std::vector<std::string> vecAfter; // after Next
        bool bResult;
        uint32_t uTrackAfter;
        bool bOpen;
    } aCases[] = {
        {{{"Q1", true}, {"Q2", true}, {"C", false}}, 1, {"Q2", "C"}, true, 1, true},
        {{{"A", false}, {"B", true}}, 2, {"A"}, false, 2, false},
        {{{"A", false}, {"Q", true}, {"C", false}}, 2, {"A", "C"}, true, 2, true},
        {{{"A", false}, {"B", false}}, 2, {"A", "B"}, false, 2, false},
    };
    for (const auto &Case : aCases) {
        for (bool bRemovePlayed : {false, true}) {
            QueueFixture F(Case.vecEntries);
            ASSERT_TRUE(F.List.SetTrack(Case.uCurrent));
            const bool bResult = bRemovePlayed ? F.List.RemovePlayed() : F.List.Next();
            // RemovePlayed acts on queued entries only, so for an ordinary current entry it must
            // return false whatever the row says about Next. The last row is the one with such an
            // entry.
            const bool bExpected =
                bRemovePlayed && !Case.vecEntries[Case.uCurrent - 1].second ? false : Case.bResult;
            EXPECT_EQ(bResult, bExpected) << Case.vecEntries[0].first << bRemovePlayed;
            if (!bRemovePlayed || Case.vecEntries[Case.uCurrent - 1].second) {
                EXPECT_EQ(Names(F.List), Case.vecAfter);
                EXPECT_EQ(F.List.GetTrack(), Case.uTrackAfter);
            }
            // One frame at 44100 Hz stereo is 588 * 2 = 1176 values. The buffer needs the full
            // size here, since some cases do have an entry open; the smaller blocks elsewhere
            // serve reads that return 0.
            int32_t aBlock[1176];
            EXPECT_EQ(F.List.Read(aBlock, 1) > 0, bExpected);
        }
    }
    // A list ending in a queued entry ends with no current entry.
    QueueFixture F({{"A", false}, {"B", true}});
    ASSERT_TRUE(F.List.SetTrack(2));
    EXPECT_TRUE(F.List.IsTrackQueued());
    EXPECT_FALSE(F.List.Prev());
    EXPECT_FALSE(F.List.Next());
    // This is true for another reason than two lines up: B was a queued entry then, and now it is
    // gone and no entry is current.
    EXPECT_TRUE(F.List.IsTrackQueued());
    EXPECT_EQ(Names(F.List), std::vector<std::string>{"A"});
    // Prev on the first entry closes the reader.
    ASSERT_TRUE(F.List.SetTrack(1));
    EXPECT_FALSE(F.List.Prev());
    int32_t aBlock[16];
    EXPECT_EQ(F.List.Read(aBlock, 1), 0u);
}

// An HTTP server of one FLAC file under any path, with a chosen type.
struct FlacServer {
    // Body and type are looked up at each request, so a test can change them between two adds.
    // Server is declared last, so it is built after the strings its callback reads and destroyed
    // before them. The callback holds this, so the struct must stay where it is.
    std::string strBody;
    std::string strType = "text/plain";
    ScriptedHttpServer Server{[this](const HttpRequest &Request) {
        return MakeHttpReply(
            "200 OK",
            {"Content-Type: " + strType, "Content-Length: " + std::to_string(strBody.size())},
            Request.strMethod == "HEAD" ? "" : strBody);
    }};
};

// The kind of a location comes from its name or from the server's type. A refused location is
// logged and leaves no entry, which the final count of 2 confirms.
TEST(Playlist, AddURIKinds)
{
    TempDir Dir;
    const std::vector<int32_t> vecA = WriteFlac(Dir / "a.flac", 44100, 3000, "Web");
    TempDir::WriteBytes(Dir / "a.w64", "riff");
    clPlaylist List;
    {
        LogCapture Log;
        EXPECT_FALSE(List.AddURI((Dir / "a.w64").c_str(), false));
        EXPECT_NE(
            Log.Text().find("clPlaylist::AddURI(): unknown mime type: application/octet-stream"),
            std::string::npos);
    }
    FlacServer Web;
    Web.strBody = TempDir::ReadBytes(Dir / "a.flac");
    // The server says text/plain here, so it is the .flac ending of the address that gets the
    // entry accepted.
    ASSERT_TRUE(List.AddURI(Web.Server.Url("/x.flac").c_str(), true));
    EXPECT_TRUE(List.IsTrackQueued());
    EXPECT_STREQ(List.GetTrackName(1), "Web");
    EXPECT_TRUE(ReadTrack(List) == vecA);
    // The address no longer has an ending, so the type has to decide. With a parameter after it,
    // the type is not recognised, and the log shows it in full.
    Web.strType = "audio/flac; charset=x";
    {
        LogCapture Log;
        EXPECT_FALSE(List.AddURI(Web.Server.Url("/stream").c_str(), false));
        EXPECT_NE(Log.Text().find("unknown mime type: audio/flac; charset=x"), std::string::npos);
    }
    Web.strType = "audio/x-flac";
    EXPECT_TRUE(List.AddURI(Web.Server.Url("/stream").c_str(), false));
    EXPECT_EQ(List.GetLastTrack(), 2u);
}

// Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end. The refusal
// therefore has to happen before the location is opened, or this test would hang.
TEST(Playlist, AddURIRefusesWhatIsNoRegularFile)
{
    TempDir Dir;
    ASSERT_EQ(mkfifo((Dir / "pipe.flac").c_str(), 0600), 0);
    clPlaylist List;
    LogCapture Log;
    for (const std::string &strURI : {Dir / "pipe.flac", "file://" + (Dir / "pipe.flac"),
                                      std::string("/dev/zero"), Dir.Path() + "/"}) {
        EXPECT_FALSE(List.AddURI(strURI.c_str(), false));
        EXPECT_NE(Log.Text().find("clPlaylist::AddURI(\"" + strURI + "\"): not a regular file"),
                  std::string::npos)
            << strURI;
    }
    EXPECT_TRUE(List.IsEmpty());
    // A missing file fails in the stream reader.
    EXPECT_FALSE(List.AddURI((Dir / "missing.flac").c_str(), false));
    EXPECT_NE(Log.Text().find("clPlaylist::AddURI(\"" + (Dir / "missing.flac") + "\"): "),
              std::string::npos);
}

// Folders and files are created out of order, b before a and a2 before a1, so the expected order
// must come from the walk and not from the order of creation.
TEST(Playlist, AddDirectoryWalksSubfoldersFirst)
{
    TempDir Dir;
    mkdir((Dir / "b").c_str(), 0755);
    mkdir((Dir / "a").c_str(), 0755);
    WriteFlac(Dir / "own.flac", 44100, 500, "own");
    WriteFlac(Dir / "b/b1.flac", 44100, 500, "b1");
    WriteFlac(Dir / "a/a2.flac", 44100, 500, "a2");
    WriteFlac(Dir / "a/a1.flac", 44100, 500, "a1");
    TempDir::WriteBytes(Dir / "a/notes.txt", "text");
    clPlaylist List;
    // An empty path is refused, whereas a folder that does not exist, at the end of the test,
    // still returns true.
    EXPECT_FALSE(List.AddDirectory(""));
    ASSERT_TRUE(List.AddDirectory(Dir.Path().c_str()));
    EXPECT_EQ(Names(List), (std::vector<std::string>{"a1", "a2", "b1", "own"}));
    EXPECT_EQ(List.GetTrackFileName(4), ("file://" + Dir.Path() + "/own.flac").c_str());
    EXPECT_TRUE(List.AddDirectory((Dir / "missing").c_str()));
}

// When no reader fits an entry, SubTr ends up null and the getters throw. This differs from a file
// that fails to open, where the reader stays set and reports a rate of 0.
TEST(Playlist, UnknownKindIsRefusedAfterTheOldReaderClosed)
{
    TempDir Dir;
    WriteFlac(Dir / "a.flac", 44100, 3000);
    class clOddPlaylist : public clPlaylist {
    public:
        void AddOdd()
        {
            // The entry is pushed straight into the deque, because AddFile and AddURI would not
            // let in one of an unsupported kind such as 9.
            dequeEntries.push_back(
                clPlaylistEntry(9, 0, "x", "", "", "", "", 0, 0, nullptr, false));
        }
    } List;
    ASSERT_TRUE(List.AddFile((Dir / "a.flac").c_str()));
    List.AddOdd();
    EXPECT_EQ(ErrorText([&] { List.SetTrack(2); }), "clPlaylist::SetTrack(): unsupported format");
    EXPECT_EQ(List.GetTrack(), 2u);
    EXPECT_EQ(ErrorText([&] { List.GetSampleRate(); }), "SubTr == NULL");
}

// Each entry needs another reader than the one before it, so every Next has to swap SubTr along
// with the sample size, channel count and DSD flag that go with it.
TEST(Playlist, MixedKindsPlayThroughTheirOwnReaders)
{
    TempDir Dir;
    const std::vector<int32_t> vecFlac = WriteFlac(Dir / "a.flac", 44100, 3000, "Flac");
    audiofile::stDSDSpec DSD;
    DSD.uBytesPerChannel = 4096 * 3;
    TempDir::WriteBytes(Dir / "b.dsf", audiofile::DSFFile(DSD));
    audiofile::stWavSpec Wav;
    Wav.uChannels = 5;
    Wav.uRate = 48000;
    Wav.uContainerBits = Wav.uValidBits = 24;
    TempDir::WriteBytes(Dir / "c.wav", audiofile::WavFile(Wav));
    // One frame at 44100 Hz is 588 samples of 4 bytes, or 2352 bytes, so the body holds four
    // frames.
    const std::string strRaw(2352 * 4, '\x11');
    ScriptedHttpServer Raw([&strRaw](const HttpRequest &Request) {
        return MakeHttpReply("200 OK",
                             {"Content-Type: application/x-aurivale-raw",
                              "X-Aurivale-Raw-Format: int16le", "X-Aurivale-Raw-SampleRate: 44100",
                              "X-Aurivale-Raw-Channels: 2", "X-Aurivale-Raw-Title: Radio",
                              "Content-Length: " + std::to_string(strRaw.size())},
                             Request.strMethod == "HEAD" ? "" : strRaw);
    });
    FlacServer Web;
    Web.strBody = TempDir::ReadBytes(Dir / "a.flac");
    clPlaylist List;
    ASSERT_TRUE(List.AddFile((Dir / "a.flac").c_str()));
    ASSERT_TRUE(List.AddFile((Dir / "b.dsf").c_str()));
    ASSERT_TRUE(List.AddURI((Dir / "c.wav").c_str(), false));
    ASSERT_TRUE(List.AddURI(Raw.Url("/live").c_str(), false));
    ASSERT_TRUE(List.AddURI(Web.Server.Url("/web.flac").c_str(), false));
    EXPECT_EQ(Names(List)[3], "Radio");
    EXPECT_TRUE(ReadTrack(List) == vecFlac);
    ASSERT_TRUE(List.Next());
    EXPECT_TRUE(List.IsDSD());
    EXPECT_EQ(List.GetSampleRate(), 2822400u);
    std::vector<unsigned char> vecBlock(List.GetFrameSize());
    // The returned count is in units of the reader's own sample size: bytes for DSD, 4-byte values
    // for the WAV entry below.
    ASSERT_EQ(List.Read(vecBlock.data(), 1), vecBlock.size());
    // The DSD reader mutes the edges of playlist entries.
    EXPECT_EQ(vecBlock[0], 0xAA);
    ASSERT_TRUE(List.Next());
    EXPECT_FALSE(List.IsDSD());
    EXPECT_EQ(List.GetChannels(), 5u);
    EXPECT_EQ(List.GetSampleRate(), 48000u);
    std::vector<int32_t> vecWav(List.GetFrameSize() / 4);
    ASSERT_EQ(List.Read(vecWav.data(), 1), vecWav.size());
    // With 5 channels, index 7 is 1 * 5 + 2: the second sample of the third channel.
    EXPECT_EQ(vecWav[7], audiofile::Sample(1, 2, 24));
    ASSERT_TRUE(List.Next());
    // The raw entry comes from the network, so its format is asked for only after a block has
    // arrived.
    AwaitBlock(List);
    EXPECT_EQ(List.GetSampleSize(), 2u);
    EXPECT_STREQ(List.GetName(), "Radio");
    // The raw entry is left without being read. Moving on must drop it and start the web file at
    // its first sample.
    ASSERT_TRUE(List.Next());
    EXPECT_TRUE(ReadTrack(List) == vecFlac);
    EXPECT_FALSE(List.Next());
}

} // namespace
