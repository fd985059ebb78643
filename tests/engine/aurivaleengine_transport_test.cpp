// Selecting a source and starting playback: SetTransport with its getters,
// Play and PlayNL, NextNL in sequence and with repeat, and a source that
// fails while the thread plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "engine/aurivaleengine.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/cd_image.h"
#include "tests/support/error_text.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engine.h"

namespace {

template <typename F> bool WaitFor(F &&fnDone)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class EngineTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmcss_test_refuse(true);
        Settings.SetAttribute("pdm_conv", "10");
        Settings.SetAttribute("pdm_filt", "0");
        Settings.SetAttribute("dsd_6db", "0");
        Settings.SetAttribute("cd_drive", "/dev/aurivale-no-such-drive");
    }
    void Make()
    {
        pEngine.reset(new clTestEngine(&Settings));
        clString strType("null");
        pEngine->Initialize(strType);
    }
    // The source outlives the engine, whose thread may still read it.
    clXmlElement Settings{"engine"};
    TempDir Dir;
    clScriptedTransport Source;
    std::unique_ptr<clTestEngine> pEngine;
};

clScriptedTransport::clScript Track(uint64_t uFrames)
{
    clScriptedTransport::clScript S;
    S.uLength = uFrames;
    return S;
}

} // namespace

TEST_F(EngineTransport, SelectingAWavFileOpensItAndReadsItsRate)
{
    pEngine.reset(new clTestEngine(&Settings));
    EXPECT_FALSE(pEngine->SetTransport(TRANSPORT_WAV, clString("x"))); // before Initialize
    Make();
    audiofile::stWavSpec Spec;
    Spec.uRate = 48000;
    Spec.uFrames = 4800;
    const std::string strFile = Dir / "a.wav";
    TempDir::WriteBytes(strFile, audiofile::WavFile(Spec));
    LogCapture Log;
    EXPECT_TRUE(pEngine->SetTransport(TRANSPORT_WAV, clString(strFile.c_str())));
    EXPECT_TRUE(Log.Has('&', "Set transport (4): " + strFile));
    EXPECT_EQ(pEngine->GetTransportType(), TRANSPORT_WAV);
    EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strFile.c_str());
    EXPECT_NE(pEngine->GetTransport(), nullptr);
    EXPECT_TRUE(pEngine->IsReady());
    EXPECT_FALSE(pEngine->IsPlaylist());
    EXPECT_EQ(pEngine->GetBaseRate(), 48000u);
    // Another selection closes this one first; the empty playlist opens.
    EXPECT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    EXPECT_TRUE(Log.Has(' ', "Close previous transport"));
    EXPECT_TRUE(pEngine->IsPlaylist());
    EXPECT_EQ(pEngine->GetTransport(), pEngine->GetPlaylist());
    EXPECT_EQ(pEngine->GetBaseRate(), 0u);
}

TEST_F(EngineTransport, FailedSelectionsLeaveNoSource)
{
    Make();
    EXPECT_FALSE(pEngine->SetTransport(TRANSPORT_NONE, clString("")));
    EXPECT_EQ(pEngine->GetTransport(), nullptr);
    EXPECT_EQ(pEngine->GetTransportType(), TRANSPORT_NONE);
    EXPECT_FALSE(pEngine->IsReady());
    const std::string strMissing = Dir / "missing.flac";
    EXPECT_FALSE(pEngine->SetTransport(TRANSPORT_FLAC, clString(strMissing.c_str())));
    EXPECT_EQ(pEngine->GetTransport(), nullptr);
    EXPECT_TRUE(pEngine->GetTransportArg().IsEmpty());
    // The CD source opens the configured drive, whatever argument is given.
    LogCapture Log;
    EXPECT_FALSE(pEngine->SetTransport(TRANSPORT_CD, clString("D:")));
    EXPECT_TRUE(Log.Has('&', "Set transport (1): D:"));
    EXPECT_TRUE(Log.Has('#', "clRipvane::Open(): CreateFile(): /dev/aurivale-no-such-drive"));
    EXPECT_EQ(pEngine->GetTransport(), nullptr);
    EXPECT_EQ(pEngine->GetBaseRate(), 0u);
    // Whatever was refused, with whatever argument: type 0 and an empty argument.
    const std::pair<int32_t, const char *> aRefused[] = {{TRANSPORT_NONE, "stereo"},
                                                         {TRANSPORT_CD, "D:"},
                                                         {TRANSPORT_FLAC, strMissing.c_str()},
                                                         {TRANSPORT_PLAYLIST, "not-a-list.txt"}};
    for (const auto &Refused : aRefused) {
        SCOPED_TRACE(Refused.second);
        ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_NOISE, clString("stereo")));
        EXPECT_FALSE(pEngine->SetTransport(Refused.first, clString(Refused.second)));
        EXPECT_EQ(pEngine->GetTransport(), nullptr);
        EXPECT_EQ(pEngine->GetTransportType(), TRANSPORT_NONE);
        EXPECT_TRUE(pEngine->GetTransportArg().IsEmpty()) << pEngine->GetTransportArg().c_str();
    }
}

TEST_F(EngineTransport, SelectingWhilePlayingStopsFirst)
{
    Make();
    Source.vecScripts = {Track(44100ull * 600)};
    ASSERT_TRUE(Source.Open("x"));
    pEngine->SelectScripted(Source);
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pEngine->BlockCount() > 0; }));
    LogCapture Log;
    EXPECT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    EXPECT_TRUE(Log.Has('&', "...stopped"));
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    EXPECT_EQ(Source.GetLastTrack(), 0u); // the previous source was closed
}

TEST_F(EngineTransport, PlayWhilePlayingJumpsOnlyToTracksInRange)
{
    Make();
    // Pushes into the sink's own clock pace the thread.
    pEngine->pSink->SetConsumer(clTestSink::Consumer::Clocked);
    pEngine->fnProcess = &clTestEngine::PushZeros;
    Source.vecScripts = {Track(44100ull * 600), Track(44100ull * 600), Track(44100ull * 600)};
    ASSERT_TRUE(Source.Open("x"));
    pEngine->SelectScripted(Source);
    pEngine->Play(-1, false);
    EXPECT_EQ(Source.GetTrack(), 1u);
    const uint32_t uSerial = pEngine->uTrackSerial.load();
    pEngine->Play(5, false);
    pEngine->Play(-1, false);
    EXPECT_EQ(Source.GetTrack(), 1u);
    EXPECT_EQ(pEngine->uTrackSerial.load(), uSerial);
    pEngine->Play(3, true);
    EXPECT_EQ(Source.GetTrack(), 3u);
    EXPECT_EQ(pEngine->uTrackSerial.load(), uSerial + 1);
    EXPECT_EQ(pEngine->GetState(), STATE_PLAYING);
    pEngine->Stop();
    // From stopped, paused at the first track; Play again resumes it.
    pEngine->Play(-1, true);
    EXPECT_EQ(pEngine->GetState(), STATE_PAUSED);
    EXPECT_EQ(Source.GetTrack(), 1u);
    pEngine->Play(2, true);
    EXPECT_EQ(pEngine->GetState(), STATE_PLAYING);
    EXPECT_EQ(Source.GetTrack(), 1u);
}

TEST_F(EngineTransport, NextInSequenceAndWithRepeat)
{
    Make();
    Source.vecScripts = {Track(44100ull * 600), Track(44100ull * 600)};
    ASSERT_TRUE(Source.Open("x"));
    pEngine->SelectScripted(Source);
    {
        clSafeMutex Lock(pEngine->Mutex);
        EXPECT_FALSE(pEngine->NextNL()); // stopped: false, nothing changes
    }
    pEngine->Play(-1, true);
    clSafeMutex Lock(pEngine->Mutex);
    const uint32_t uSerial = pEngine->uTrackSerial.load();
    EXPECT_TRUE(pEngine->NextNL());
    EXPECT_EQ(Source.GetTrack(), 2u);
    EXPECT_FALSE(pEngine->NextNL()); // the last track, repeat off; the serial still rises
    EXPECT_EQ(pEngine->uTrackSerial.load(), uSerial + 2);
    pEngine->lRepeat = REPEAT_ALL;
    EXPECT_TRUE(pEngine->NextNL());
    EXPECT_EQ(Source.GetTrack(), 1u);
    pEngine->lRepeat = REPEAT_TRACK;
    EXPECT_TRUE(pEngine->NextNL());
    EXPECT_EQ(Source.GetTrack(), 1u);
}

// A track that fails to open when the one before ends is passed over with a log
// line; without another one, playback ends as at the end of the source.
TEST_F(EngineTransport, ASourceThatFailsInSetTrackIsSkippedAndPlaybackEndsThroughIdle)
{
    Make();
    clScriptedTransport::clScript Broken = Track(44100);
    Broken.bSetTrackThrows = true;
    Source.vecScripts = {Track(588 * 8), Broken};
    ASSERT_TRUE(Source.Open("x"));
    pEngine->SelectScripted(Source);
    LogCapture Log;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Has('-', "Playback engine stopped"); }));
    EXPECT_TRUE(Log.Has('#', "Track 2 skipped: clAurivaleEngine::NextNL(): "
                             "clScriptedTransport::SetTrack(): scripted failure"));
    EXPECT_EQ(Log.CountPrefix("Track 2 skipped: "), 1u);
    EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::Execute(): clAurivaleEngine::NextNL(): "), 0u);
    EXPECT_TRUE(Log.Has(' ', "End of track")); // the read of 0 values ended the track
    EXPECT_TRUE(Log.Has(' ', "Idle request"));
    EXPECT_TRUE(Log.Has(' ', "Stop request (tail)"));
    EXPECT_TRUE(pEngine->CheckStop());
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
}

TEST_F(EngineTransport, PlayThatCannotStartLeavesTheStateAlone)
{
    Make();
    clScriptedTransport::clScript Broken = Track(44100);
    Broken.bSetTrackThrows = true;
    Source.vecScripts = {Broken};
    ASSERT_TRUE(Source.Open("x"));
    pEngine->SelectScripted(Source);
    EXPECT_EQ(ErrorText([&] { pEngine->Play(-1, false); }),
              "clAurivaleEngine::Play(): clScriptedTransport::SetTrack(): scripted failure");
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    EXPECT_EQ(pEngine->bRun.load(), 0);
    // Random order over a source without tracks.
    Source.vecScripts.clear();
    Source.Open("x");
    pEngine->SelectScripted(Source);
    pEngine->bRandom = 1;
    EXPECT_EQ(ErrorText([&] { pEngine->Play(-1, false); }),
              "clAurivaleEngine::Play(): vecRandom.empty()");
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
}

namespace {

// The descriptors of this process open on the file.
int OpenDescriptors(const std::string &strPath)
{
    int iCount = 0;
    for (int fd = 0; fd < 1024; fd++) {
        char acLink[4096];
        const std::string strFd = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t sizeLink = readlink(strFd.c_str(), acLink, sizeof(acLink) - 1);
        if (sizeLink <= 0) continue;
        if (std::string(acLink, static_cast<size_t>(sizeLink)) == strPath) iCount++;
    }
    return iCount;
}

// The engine set up for the control operations: the sink paces the pushes by
// its own clock, so a playing source does not run out during a test.
class EngineControl : public EngineTransport {
protected:
    void MakePaced(uint32_t uChannels = 0)
    {
        pEngine.reset(new clTestEngine(&Settings));
        pEngine->fnSetUpSink = [uChannels](clTestSink &Sink) {
            Sink.SetConsumer(clTestSink::Consumer::Clocked);
            if (uChannels != 0) Sink.uChannelsScripted = uChannels;
        };
        pEngine->fnProcess = &clTestEngine::PushZeros;
        pEngine->bRecordBlocks = false;
        clString strType("null");
        pEngine->Initialize(strType);
    }
    void UseTracks(size_t sizeTracks, uint64_t uFrames = 44100ull * 600)
    {
        Source.vecScripts.assign(sizeTracks, Track(uFrames));
        ASSERT_TRUE(Source.Open("x"));
        pEngine->SelectScripted(Source);
    }
    std::vector<uint32_t> Pool()
    {
        clSafeMutex Lock(pEngine->Mutex);
        return pEngine->vecRandom;
    }
    // WAV files of one second at 44.1 kHz, one per name, in the temporary folder.
    std::string Wav(const std::string &strName, uint32_t uFrames = 44100)
    {
        audiofile::stWavSpec Spec;
        Spec.uFrames = uFrames;
        const std::string strFile = Dir / strName;
        TempDir::WriteBytes(strFile, audiofile::WavFile(Spec));
        return strFile;
    }
};

// The state the engine is brought into for a case of the state table.
enum class eStart { Stopped, Paused, Playing, Stopping, Idle, Error };

} // namespace

// The state x operation table: each operation, from each of the six states, on a
// three-track source playing track 2. The engine mutex is held by the test while
// the state is held (the thread takes it only between blocks), so the engine
// thread cannot move the state on in the middle of a case.
TEST_F(EngineControl, StateTimesOperationTable)
{
    struct clCase {
        const char *cpOperation;
        // Expected state and track after the operation, per start state.
        EngineState aState[6];
        uint32_t aTrack[6];
    };
    const EngineState S = STATE_STOPPED, P = STATE_PAUSED, L = STATE_PLAYING, T = STATE_STOPPING,
                      I = STATE_IDLE, E = STATE_ERROR;
    // From stopped/stopping playback starts (at the first track or at the one named),
    // paused and playing move on, the others stay.
    const clCase aCases[] = {
        {"Play3", {L, L, L, L, L, E}, {3, 2, 3, 3, 3, 2}},
        {"Pause", {P, L, P, P, P, E}, {1, 2, 2, 1, 1, 2}},
        {"Next", {S, P, L, T, I, E}, {2, 3, 3, 2, 2, 2}},
        {"Prev", {S, P, L, T, I, E}, {2, 1, 1, 2, 2, 2}},
        {"GoTo3", {L, P, L, L, L, E}, {3, 3, 3, 3, 3, 2}},
        {"GoTo9", {L, P, L, L, L, E}, {9, 2, 2, 9, 9, 2}},
        {"Seek", {S, P, L, T, I, E}, {2, 2, 2, 2, 2, 2}},
        {"Idle", {S, I, I, T, I, I}, {2, 2, 2, 2, 2, 2}},
    };
    MakePaced();
    for (const clCase &Case : aCases) {
        for (int iStart = 0; iStart < 6; iStart++) {
            SCOPED_TRACE(std::string(Case.cpOperation) + " from state " + std::to_string(iStart));
            clScriptedTransport::clScript Broken = Track(44100ull * 600);
            Broken.iThrowOnRead = 0;
            Source.vecScripts = {Track(44100ull * 600), Track(44100ull * 600),
                                 Track(44100ull * 600)};
            if (iStart == int(eStart::Error)) Source.vecScripts[1] = Broken;
            ASSERT_TRUE(Source.Open("x"));
            pEngine->SelectScripted(Source);
            // The error state is held where the thread requests its stop.
            std::atomic<bool> bRelease{false};
            std::atomic<bool> bHeld{false};
            pEngine->fnBeforeStopRequest = [&](clTestEngine &Engine) {
                if (!Engine.IsEngineThread() || Engine.GetState() != STATE_ERROR) return;
                bHeld = true;
                while (!bRelease.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            std::unique_ptr<clSafeMutex> pHold;
            const eStart eFrom = static_cast<eStart>(iStart);
            if (eFrom != eStart::Stopped) {
                pEngine->Play(2, eFrom == eStart::Paused);
                if (eFrom == eStart::Error) {
                    ASSERT_TRUE(WaitFor([&] { return bHeld.load(); }));
                    pHold.reset(new clSafeMutex(pEngine->Mutex));
                } else {
                    pHold.reset(new clSafeMutex(pEngine->Mutex));
                    if (eFrom == eStart::Stopping) pEngine->StopRequest();
                    if (eFrom == eStart::Idle) pEngine->IdleRequest();
                }
                // Play from stopped starts at the first track; move to track 2.
                if (Source.GetTrack() != 2) Source.SetTrack(2);
            } else {
                Source.SetTrack(2);
            }
            ASSERT_EQ(pEngine->GetState(), static_cast<EngineState>(iStart));
            const std::string strOp = Case.cpOperation;
            // The operations from stopping complete the stop first, which joins the
            // thread: the test lets go of the mutex for them.
            if (eFrom == eStart::Stopping &&
                (strOp == "Play3" || strOp == "Pause" || strOp.compare(0, 4, "GoTo") == 0))
                pHold.reset();
            if (strOp == "Play3") pEngine->Play(3, false);
            if (strOp == "Pause") pEngine->Pause();
            if (strOp == "Next") pEngine->Next();
            if (strOp == "Prev") pEngine->Prev();
            if (strOp == "GoTo3") pEngine->GoTo(3);
            if (strOp == "GoTo9") {
                // Out of range: a start selects it anyway (the source refuses it),
                // a jump does not happen.
                pEngine->GoTo(9);
            }
            if (strOp == "Seek") pEngine->Seek(30);
            if (strOp == "Idle") pEngine->Idle();
            EXPECT_EQ(pEngine->GetState(), Case.aState[iStart]);
            const uint32_t uExpectedTrack = Case.aTrack[iStart] == 9 ? 2 : Case.aTrack[iStart];
            if (strOp != "Pause" || (iStart != 0 && iStart != 3))
                EXPECT_EQ(Source.GetTrack(), uExpectedTrack);
            else
                EXPECT_EQ(Source.GetTrack(), 1u);
            if (strOp == "Seek") {
                const bool bSeeks = iStart == 1 || iStart == 2;
                EXPECT_EQ(Source.GetPosition() >= 30.0, bSeeks);
            }
            pHold.reset();
            bRelease = true;
            pEngine->Stop();
            pEngine->CheckStop();
            ASSERT_EQ(pEngine->GetState(), STATE_STOPPED);
            pEngine->fnBeforeStopRequest = nullptr;
        }
    }
}

TEST_F(EngineControl, PlaylistClearKeepsThePlayingEntryOnlyWhileItPlays)
{
    MakePaced();
    const std::string strA = Wav("a.wav", 44100 * 60), strB = Wav("b.wav", 44100 * 60),
                      strC = Wav("c.wav", 44100 * 60);
    struct clCase {
        int iStart; // 0 stopped, 1 paused, 2 playing, 3 stopping, 4 idle, 5 not current
        uint32_t uLeft;
    };
    for (const clCase &Case :
         {clCase{0, 0}, clCase{1, 1}, clCase{2, 1}, clCase{3, 0}, clCase{4, 0}, clCase{5, 0}}) {
        SCOPED_TRACE(Case.iStart);
        ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
        for (const std::string &strFile : {strA, strB, strC})
            ASSERT_TRUE(pEngine->PlaylistAddFile(clString(strFile.c_str())));
        std::unique_ptr<clSafeMutex> pHold;
        if (Case.iStart == 5) {
            UseTracks(2);
            pEngine->Play(-1, false);
        } else if (Case.iStart != 0) {
            pEngine->Play(2, Case.iStart == 1);
            pHold.reset(new clSafeMutex(pEngine->Mutex));
            if (Case.iStart == 3) pEngine->StopRequest();
            if (Case.iStart == 4) pEngine->IdleRequest();
        }
        pEngine->PlaylistClear();
        EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), Case.uLeft);
        if (Case.uLeft == 1) {
            EXPECT_EQ(pEngine->GetPlaylist()->GetTrack(), 1u);
            EXPECT_STREQ(pEngine->GetPlaylist()->GetTrackFileName(1).c_str(),
                         ("file://" + strB).c_str());
        }
        pHold.reset();
        pEngine->Stop();
        pEngine->CheckStop();
    }
}

TEST_F(EngineControl, PlayPauseAndTheirCases)
{
    // Before Initialize nothing happens and nothing is logged.
    pEngine.reset(new clTestEngine(&Settings));
    {
        LogCapture Log;
        pEngine->Play(-1, false);
        pEngine->Idle();
        EXPECT_TRUE(Log.Texts().empty());
    }
    MakePaced();
    EXPECT_EQ(ErrorText([&] { pEngine->Play(-1, false); }),
              "clAurivaleEngine::Play(): Transport == NULL");
    EXPECT_EQ(ErrorText([&] { pEngine->GoTo(1); }), "clAurivaleEngine::GoTo(): Transport == NULL");
    EXPECT_EQ(ErrorText([&] { pEngine->PlayLast(); }),
              "clAurivaleEngine::PlayLast(): Transport == NULL");
    UseTracks(3);
    // Pause from stopped starts paused at the first track; a second Pause plays.
    LogCapture Log;
    pEngine->Pause();
    EXPECT_TRUE(Log.Has('&', "Pause"));
    EXPECT_EQ(pEngine->GetState(), STATE_PAUSED);
    EXPECT_EQ(Source.GetTrack(), 1u);
    pEngine->Pause();
    EXPECT_EQ(pEngine->GetState(), STATE_PLAYING);
    // PlayLast jumps to the last track.
    pEngine->PlayLast();
    EXPECT_EQ(Source.GetTrack(), 3u);
    EXPECT_TRUE(Log.Has('&', "PlayLast"));
    EXPECT_TRUE(Log.Has('&', "GoTo 3"));
    pEngine->Eject();
    EXPECT_TRUE(Log.Has('&', "Eject"));
    EXPECT_EQ(pEngine->GetState(), STATE_PLAYING);
    // Forw and Back move by ten seconds, Seek of any int takes its magnitude.
    pEngine->Pause();
    const uint32_t uSerial = pEngine->uTrackSerial.load();
    pEngine->Seek(30);
    EXPECT_TRUE(Log.Has('&', "Seek to: 30"));
    pEngine->Forw();
    EXPECT_DOUBLE_EQ(Source.GetPosition(), 40.0);
    pEngine->Back();
    EXPECT_DOUBLE_EQ(Source.GetPosition(), 30.0);
    EXPECT_TRUE(Log.Has('&', "Forw"));
    EXPECT_TRUE(Log.Has('&', "Back"));
    pEngine->Seek(-20);
    EXPECT_DOUBLE_EQ(Source.GetPosition(), 20.0);
    pEngine->Seek(INT32_MIN);
    EXPECT_DOUBLE_EQ(Source.GetPosition(), 600.0); // past the end: at the end
    EXPECT_EQ(pEngine->uTrackSerial.load(), uSerial);
    EXPECT_EQ(pEngine->GetState(), STATE_PAUSED);
    // Prev at the first track is false; Next at the last is false with the serial up.
    pEngine->GoTo(1);
    EXPECT_FALSE(pEngine->Prev());
    pEngine->GoTo(3);
    const uint32_t uBefore = pEngine->uTrackSerial.load();
    EXPECT_FALSE(pEngine->Next());
    EXPECT_EQ(pEngine->uTrackSerial.load(), uBefore + 1);
    pEngine->SetRepeat(REPEAT_ALL);
    EXPECT_TRUE(pEngine->Next());
    EXPECT_EQ(Source.GetTrack(), 1u);
    pEngine->SetRepeat(REPEAT_TRACK);
    EXPECT_TRUE(pEngine->Next());
    EXPECT_EQ(Source.GetTrack(), 1u);
    EXPECT_EQ(pEngine->GetRepeat(), REPEAT_TRACK);
}

TEST_F(EngineControl, StoredChoicesAndTheDisplayMode)
{
    MakePaced();
    LogCapture Log;
    pEngine->SetFilter(7);
    pEngine->SetOversampling(-3);
    pEngine->SetDither(2);
    pEngine->SetModulator(4);
    EXPECT_EQ(pEngine->lFilter, 7);
    EXPECT_EQ(pEngine->lOversampling, -3);
    EXPECT_EQ(pEngine->lDither, 2);
    EXPECT_EQ(pEngine->lModulator, 4);
    for (const char *cpLine :
         {"Set filter: 7", "Set oversampling: -3", "Set dither: 2", "Set modulator: 4"})
        EXPECT_TRUE(Log.Has(' ', cpLine)) << cpLine;
    pEngine->SetConvolution(0);
    EXPECT_EQ(pEngine->lConvolutionEngine, 1);
    pEngine->SetConvolution(1);
    EXPECT_EQ(pEngine->lConvolutionEngine, 2);
    EXPECT_TRUE(Log.Has(' ', "Set convolution: 1"));
    const size_t sizeLines = Log.Texts().size();
    for (int32_t lBad : {2, -1, INT32_MIN})
        EXPECT_EQ(ErrorText([&] { pEngine->SetConvolution(lBad); }),
                  "clAurivaleEngine::SetConvolution(): unknown convolution value");
    EXPECT_EQ(pEngine->lConvolutionEngine, 2);
    EXPECT_EQ(Log.Texts().size(), sizeLines);
    // SetDisplay stores the remainder with the value's sign, SetDisplayMode
    // the value itself; GetDisplay gives 0 for anything outside 0 to 2.
    struct clDisplay {
        int32_t lValue;
        bool bModulo;
        int32_t lStored;
        int32_t lShown;
    };
    for (const clDisplay &D :
         {clDisplay{4, true, 1, 1}, clDisplay{-1, true, -1, 0}, clDisplay{-5, true, -2, 0},
          clDisplay{INT32_MIN, true, -2, 0}, clDisplay{2, true, 2, 2}, clDisplay{7, false, 7, 0},
          clDisplay{-1, false, -1, 0}, clDisplay{1, false, 1, 1}}) {
        if (D.bModulo)
            pEngine->SetDisplay(D.lValue);
        else
            pEngine->SetDisplayMode(D.lValue);
        EXPECT_EQ(pEngine->lDisplayMode, D.lStored) << D.lValue;
        EXPECT_EQ(pEngine->GetDisplay(), D.lShown) << D.lValue;
    }
    pEngine->uOffload = 3;
    EXPECT_EQ(pEngine->GetOffload(), 3u);
}

TEST_F(EngineControl, DisplayOfTotalRemainingTimeAndGoToWhilePaused)
{
    MakePaced();
    UseTracks(3, 44100ull * 240);
    pEngine->SetDisplay(2);
    pEngine->Play(-1, true);
    pEngine->Seek(120);
    {
        clSafeMutex Lock(pEngine->Mutex);
        pEngine->ReportPosition(STATE_PAUSED);
        // 2:00 left in track 1, then two tracks of 4:00.
        EXPECT_EQ(pEngine->PositionInfo.lDisplayMinutes, 10);
        EXPECT_EQ(pEngine->PositionInfo.lDisplaySeconds, 0);
    }
    pEngine->SetDisplay(0);
    // A jump while paused to a track shown at 0:00 is reported.
    pEngine->GoTo(2);
    clSafeMutex Lock(pEngine->Mutex);
    pEngine->ReportPosition(STATE_PAUSED);
    EXPECT_EQ(pEngine->PositionInfo.lTrack, 2);
    EXPECT_EQ(pEngine->PositionInfo.lDisplayMinutes, 0);
    EXPECT_EQ(pEngine->PositionInfo.lDisplaySeconds, 0);
}

TEST_F(EngineControl, IdleFromTheErrorStateZeroesTheRecord)
{
    MakePaced();
    clScriptedTransport::clScript Broken = Track(44100ull * 600);
    Broken.iThrowOnRead = 3;
    Source.vecScripts = {Broken};
    ASSERT_TRUE(Source.Open("x"));
    pEngine->SelectScripted(Source);
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bHeld{false};
    pEngine->fnBeforeStopRequest = [&](clTestEngine &Engine) {
        if (!Engine.IsEngineThread() || Engine.GetState() != STATE_ERROR) return;
        bHeld = true;
        while (!bRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return bHeld.load(); }));
    {
        clSafeMutex Lock(pEngine->Mutex);
        pEngine->lEvents = 5;
        pEngine->PositionInfo.lTrack = 1;
    }
    pEngine->Idle();
    EXPECT_EQ(pEngine->GetState(), STATE_IDLE);
    clPositionInfo Info;
    pEngine->GetPositionInfo(Info);
    const clPositionInfo Zero = {};
    EXPECT_EQ(std::memcmp(&Info, &Zero, sizeof(Info)), 0);
    EXPECT_EQ(pEngine->lEvents.load(), 0);
    bRelease = true;
    pEngine->Stop();
}

TEST_F(EngineControl, RandomOrderWithAFixedSeed)
{
    MakePaced();
    const uint32_t uTracks = 7;
    UseTracks(uTracks);
    pEngine->SetRandom(true);
    EXPECT_TRUE(pEngine->GetRandom());
    // GoTo from stopped starts at a drawn track: the draw is the seed's.
    clFastPRNG Reference;
    Reference.Seed(pEngine->uRandomSeed);
    const uint32_t uFirst = 1 + Reference.Next() % uTracks;
    pEngine->GoTo(uFirst == 1 ? 2 : 1);
    EXPECT_EQ(Source.GetTrack(), uFirst);
    std::vector<uint32_t> vecPlayed = {Source.GetTrack()};
    {
        clSafeMutex Lock(pEngine->Mutex);
        while (pEngine->NextNL())
            vecPlayed.push_back(Source.GetTrack());
    }
    std::sort(vecPlayed.begin(), vecPlayed.end());
    EXPECT_EQ(vecPlayed.size(), uTracks);
    EXPECT_EQ(std::unique(vecPlayed.begin(), vecPlayed.end()), vecPlayed.end());
    EXPECT_TRUE(Pool().empty());
    // The thread goes idle and then stops after the last track.
    pEngine->Stop();
    // Repeat all keeps all numbers.
    pEngine->SetRepeat(REPEAT_ALL);
    pEngine->Play(-1, true);
    {
        clSafeMutex Lock(pEngine->Mutex);
        for (int i = 0; i < 20; i++)
            EXPECT_TRUE(pEngine->NextNL());
    }
    EXPECT_EQ(Pool().size(), uTracks);
    pEngine->Stop();
    // Repeat single: the drawn track restarts.
    pEngine->SetRepeat(REPEAT_TRACK);
    pEngine->Play(-1, true);
    const uint32_t uDrawn = Source.GetTrack();
    EXPECT_TRUE(pEngine->Next());
    EXPECT_EQ(Source.GetTrack(), uDrawn);
}

TEST_F(EngineControl, RandomPlaybackEndsIdleAfterEveryTrackOnce)
{
    MakePaced();
    // Short tracks: the thread plays through them and goes idle, then stops.
    UseTracks(4, 588 * 4);
    pEngine->SetRandom(true);
    Source.iSetTracks = 0;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pEngine->GetState() == STATE_STOPPING; }));
    EXPECT_EQ(Source.iSetTracks.load(), 4);
    EXPECT_TRUE(pEngine->CheckStop());
    // Four tracks selected: the first draw and three by NextNL.
    EXPECT_TRUE(Pool().empty());
}

TEST_F(EngineControl, RandomStartsThatCannotStart)
{
    MakePaced();
    // No tracks.
    Source.vecScripts.clear();
    Source.Open("x");
    pEngine->SelectScripted(Source);
    pEngine->SetRandom(true);
    EXPECT_EQ(ErrorText([&] { pEngine->Pause(); }), "clAurivaleEngine::Pause(): vecRandom.empty()");
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    EXPECT_EQ(pEngine->bRun.load(), 0);
    // A disc image removed between the selection and the start.
    std::vector<CdImageTrack> vecTracks = {{1, 0, 0, 2, 0}, {2, 0, 0, 5, 0}};
    const std::string strImage = Dir / "disc.img";
    CdImage(1, 2, vecTracks, 0, 8, 0).Write(strImage, 8 * 75);
    Settings.SetAttribute("cd_drive", strImage.c_str());
    MakePaced();
    LogCapture Log;
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_CD, clString("/etc/passwd")));
    EXPECT_TRUE(Log.Has('&', "Set transport (1): /etc/passwd"));
    EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strImage.c_str());
    EXPECT_EQ(pEngine->GetBaseRate(), 44100u);
    // Opened for its rate and closed again: no descriptor of this process names it.
    EXPECT_EQ(OpenDescriptors(strImage), 0);
    std::remove(strImage.c_str());
    EXPECT_EQ(ErrorText([&] { pEngine->Play(-1, false); }),
              "clAurivaleEngine::Play(): clAudioTransport::Open(): failed");
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    EXPECT_EQ(pEngine->bRun.load(), 0);
}

TEST_F(EngineControl, CdDriveSettingIsWhatTheCdSourceOpens)
{
    Settings.SetAttribute("cd_drive", "/dev/sr0");
    MakePaced();
    LogCapture Log;
    pEngine->SetTransport(TRANSPORT_CD, clString("/etc/passwd"));
    EXPECT_TRUE(Log.Has('&', "Set transport (1): /etc/passwd"));
    for (const std::string &strText : Log.Texts())
        if (strText.find("Set transport") == std::string::npos) {
            EXPECT_EQ(strText.find("/etc/passwd"), std::string::npos) << strText;
        }
    // Opening /dev/sr0 fails on this machine or reads a disc: either way the stored
    // argument is the drive when a source is left selected.
    if (pEngine->GetTransport() != nullptr) {
        EXPECT_STREQ(pEngine->GetTransportArg().c_str(), "/dev/sr0");
    }
    EXPECT_STREQ(pEngine->strCDDrive.c_str(), "/dev/sr0");
}

TEST_F(EngineControl, TestSignalLayoutFollowsTheOutputChannels)
{
    for (const auto &Case : {std::make_pair(2u, "stereo"), std::make_pair(6u, "5.1"),
                             std::make_pair(8u, "7.1"), std::make_pair(4u, "7.1")}) {
        SCOPED_TRACE(Case.second);
        MakePaced(Case.first);
        UseTracks(2);
        pEngine->Play(-1, false);
        pEngine->bSpeakers = 0;
        LogCapture Log;
        pEngine->PlayTestSignal(1);
        EXPECT_TRUE(Log.Has('&', std::string("Set transport (255): ") + Case.second));
        EXPECT_EQ(pEngine->GetTransportType(), TRANSPORT_NOISE);
        EXPECT_EQ(pEngine->GetState(), STATE_PLAYING);
        EXPECT_EQ(pEngine->bSpeakerDelay, 1);
        pEngine->Stop();
        EXPECT_EQ(pEngine->bSpeakerDelay, 0);
    }
}

TEST_F(EngineControl, PlaylistOperationsAndThePool)
{
    MakePaced();
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    pEngine->SetRandom(true);
    LogCapture Log;
    const std::string strA = Wav("a.wav");
    EXPECT_TRUE(pEngine->PlaylistAddFile(clString(strA.c_str())));
    EXPECT_TRUE(Log.Has('&', "Playlist add file: " + strA));
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1}));
    EXPECT_FALSE(pEngine->PlaylistIsEmpty());
    // Save sets the argument even when writing failed; the next change empties it.
    const std::string strBad = Dir / "no-such-folder/list.m3u";
    EXPECT_FALSE(pEngine->PlaylistSave(clString(strBad.c_str())));
    EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strBad.c_str());
    const std::string strList = Dir / "list.m3u";
    EXPECT_TRUE(pEngine->PlaylistSave(clString(strList.c_str())));
    EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strList.c_str());
    const std::string strB = Wav("b.wav"), strC = Wav("c.wav");
    EXPECT_TRUE(pEngine->PlaylistAddURI(clString(("file://" + strB).c_str()), false));
    EXPECT_TRUE(pEngine->GetTransportArg().IsEmpty());
    EXPECT_TRUE(pEngine->PlaylistAddFile(clString(strC.c_str())));
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1, 2, 3}));
    // Bad entry numbers: the playlist's texts, or false; nothing changes.
    EXPECT_EQ(ErrorText([&] { pEngine->PlaylistRemove(0); }),
              "clAurivaleEngine::PlaylistRemove(): clPlaylist::Remove(): uRemoveIdx == 0");
    EXPECT_EQ(ErrorText([&] { pEngine->PlaylistMoveUp(0); }),
              "clAurivaleEngine::PlaylistMoveUp(): clPlaylist::MoveUp(): uMoveTrack == 0");
    EXPECT_EQ(ErrorText([&] { pEngine->PlaylistMoveDown(0); }),
              "clAurivaleEngine::PlaylistMoveDown(): clPlaylist::MoveDown(): uMoveTrack == 0");
    for (int32_t lBad : {-1, 4, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(pEngine->PlaylistRemove(lBad));
        EXPECT_FALSE(pEngine->PlaylistMoveUp(lBad));
        EXPECT_FALSE(pEngine->PlaylistMoveDown(lBad));
    }
    EXPECT_FALSE(pEngine->PlaylistMoveDown(3));
    EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), 3u);
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1, 2, 3}));
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    // A local location that is not a regular file is refused.
    EXPECT_FALSE(pEngine->PlaylistAddURI(clString(Dir.Path().c_str()), false));
    // Removal drops the number and lowers those above; moves swap two numbers.
    EXPECT_TRUE(pEngine->PlaylistRemove(2));
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1, 2}));
    EXPECT_TRUE(Log.Has('&', "Playlist remove: 2"));
    {
        clSafeMutex Lock(pEngine->Mutex);
        pEngine->vecRandom = {2};
    }
    EXPECT_TRUE(pEngine->PlaylistMoveUp(2));
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1}));
    EXPECT_TRUE(pEngine->PlaylistMoveDown(1));
    EXPECT_EQ(Pool(), std::vector<uint32_t>({2}));
    EXPECT_TRUE(Log.Has('&', "Playlist move up: 2"));
    EXPECT_TRUE(Log.Has('&', "Playlist move down: 1"));
    // Loading rebuilds the pool from the list.
    EXPECT_TRUE(pEngine->PlaylistLoad(clString(strList.c_str())));
    EXPECT_TRUE(Log.Has('&', "Playlist load: " + strList));
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1}));
    EXPECT_TRUE(pEngine->PlaylistAddDirectory(clString(Dir.Path().c_str())));
    EXPECT_TRUE(Log.Has('&', "Playlist add directory: " + Dir.Path()));
    // The folder: a, b, c and the saved list, which names a again.
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1, 2, 3, 4, 5}));
    pEngine->PlaylistClear();
    EXPECT_TRUE(Log.Has('&', "Playlist clear"));
    EXPECT_TRUE(pEngine->PlaylistIsEmpty());
    EXPECT_TRUE(Pool().empty());
}

TEST_F(EngineControl, PlaylistEditsLeaveAnotherSourcesArgumentAlone)
{
    MakePaced();
    const std::string strA = Wav("a.wav");
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_WAV, clString(strA.c_str())));
    EXPECT_TRUE(pEngine->PlaylistAddFile(clString(strA.c_str())));
    EXPECT_TRUE(pEngine->PlaylistSave(clString((Dir / "l.m3u").c_str())));
    EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strA.c_str());
    EXPECT_TRUE(Pool().empty());
}

// A refused edit (no such entry) changes nothing at all, also while the list plays:
// no log line; the list file's name, the entries, the pool, the current entry and
// the state stay as they were.
TEST_F(EngineControl, RefusedPlaylistEditsChangeNothing)
{
    MakePaced();
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    pEngine->SetRandom(true);
    for (const char *cpName : {"a.wav", "b.wav", "c.wav"})
        ASSERT_TRUE(pEngine->PlaylistAddFile(clString(Wav(cpName, 44100 * 30).c_str())));
    const std::string strList = Dir / "list.m3u";
    ASSERT_TRUE(pEngine->PlaylistSave(clString(strList.c_str())));
    clPlaylist &List = *pEngine->GetPlaylist();
    const auto Entries = [&] {
        std::vector<std::string> vecNames;
        for (uint32_t n = 1; n <= List.GetLastTrack(); n++)
            vecNames.push_back(List.GetTrackFileName(n).c_str());
        return vecNames;
    };
    const std::vector<std::string> vecBefore = Entries();
    struct Edit {
        const char *cpName;
        bool (clAurivaleEngine::*pEdit)(int32_t);
        std::vector<int32_t> vecRefused;
    };
    const Edit Edits[] = {
        {"remove", &clAurivaleEngine::PlaylistRemove, {-5, -1, 4, 99, INT32_MIN, INT32_MAX}},
        {"move up", &clAurivaleEngine::PlaylistMoveUp, {-5, 1, 4, 99}},
        {"move down", &clAurivaleEngine::PlaylistMoveDown, {-5, 3, 4, 99}},
    };
    for (bool bPlaying : {false, true}) {
        SCOPED_TRACE(bPlaying);
        if (bPlaying) {
            pEngine->Play(2, false);
            ASSERT_EQ(pEngine->GetState(), STATE_PLAYING);
        }
        LogCapture Log;
        std::vector<uint32_t> vecPool;
        uint32_t uTrack = 0;
        {
            clSafeMutex Lock(pEngine->Mutex);
            vecPool = pEngine->vecRandom;
            uTrack = List.GetTrack();
        }
        for (const Edit &E : Edits)
            for (int32_t lEntry : E.vecRefused) {
                SCOPED_TRACE(std::string(E.cpName) + " " + std::to_string(lEntry));
                const EngineState eState = pEngine->GetState();
                EXPECT_FALSE(((*pEngine).*E.pEdit)(lEntry));
                EXPECT_EQ(pEngine->GetState(), eState);
                EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strList.c_str());
                EXPECT_EQ(Entries(), vecBefore);
                clSafeMutex Lock(pEngine->Mutex);
                EXPECT_EQ(pEngine->vecRandom, vecPool);
                EXPECT_EQ(List.GetTrack(), uTrack);
            }
        // Entry 0 is the list's error, and refused as well.
        EXPECT_EQ(ErrorText([&] { pEngine->PlaylistRemove(0); }),
                  "clAurivaleEngine::PlaylistRemove(): clPlaylist::Remove(): uRemoveIdx == 0");
        EXPECT_STREQ(pEngine->GetTransportArg().c_str(), strList.c_str());
        EXPECT_EQ(Log.CountPrefix("Playlist "), 0u);
        EXPECT_EQ(Entries(), vecBefore);
    }
    pEngine->Stop();
    // An edit that is made still says so and forgets the list file.
    LogCapture Log;
    EXPECT_TRUE(pEngine->PlaylistMoveDown(1));
    EXPECT_TRUE(Log.Has('&', "Playlist move down: 1"));
    EXPECT_TRUE(pEngine->GetTransportArg().IsEmpty());
}

// Removing, moving and clearing entries and dropping a played queued entry while
// random playback runs: no draw names a missing entry, and with repeat off every
// remaining entry plays once before the engine goes idle.
TEST_F(EngineControl, RandomPoolFollowsTheEntriesWhilePlaying)
{
    MakePaced();
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    std::vector<std::string> vecFiles;
    for (int i = 0; i < 8; i++)
        vecFiles.push_back(Wav("t" + std::to_string(i) + ".wav", 44100 * 30));
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(pEngine->PlaylistAddFile(clString(vecFiles[size_t(i)].c_str())));
    ASSERT_TRUE(pEngine->PlaylistAddURI(clString(vecFiles[7].c_str()), true)); // queued
    pEngine->SetRandom(true);
    for (uint32_t uSeed = 1; uSeed <= 12; uSeed++) {
        SCOPED_TRACE(uSeed);
        pEngine->uRandomSeed = uSeed;
        pEngine->Play(-1, true);
        clPlaylist &List = *pEngine->GetPlaylist();
        std::vector<std::string> vecPlayed = {List.GetTrackFileName(List.GetTrack()).c_str()};
        // Edits that move entries around the current one.
        const uint32_t uCurrent = List.GetTrack();
        const uint32_t uOther = uCurrent == 1 ? 2 : 1;
        const std::string strRemoved = List.GetTrackFileName(uOther).c_str();
        EXPECT_TRUE(pEngine->PlaylistRemove(static_cast<int32_t>(uOther)));
        EXPECT_TRUE(pEngine->PlaylistMoveUp(static_cast<int32_t>(List.GetLastTrack())));
        EXPECT_TRUE(pEngine->PlaylistMoveDown(1));
        std::vector<std::string> vecRemaining;
        for (uint32_t n = 1; n <= List.GetLastTrack(); n++)
            vecRemaining.push_back(List.GetTrackFileName(n).c_str());
        {
            clSafeMutex Lock(pEngine->Mutex);
            for (uint32_t u : pEngine->vecRandom)
                ASSERT_TRUE(u >= 1 && u <= List.GetLastTrack());
            while (pEngine->NextNL())
                vecPlayed.push_back(List.GetTrackFileName(List.GetTrack()).c_str());
        }
        std::sort(vecPlayed.begin(), vecPlayed.end());
        std::sort(vecRemaining.begin(), vecRemaining.end());
        EXPECT_EQ(vecPlayed, vecRemaining);
        EXPECT_EQ(std::find(vecPlayed.begin(), vecPlayed.end(), strRemoved), vecPlayed.end());
        // A played queued entry dropped at the stop: the pool follows it.
        pEngine->Stop();
        pEngine->PlaylistClear();
        for (int i = 0; i < 7; i++)
            ASSERT_TRUE(pEngine->PlaylistAddFile(clString(vecFiles[size_t(i)].c_str())));
        ASSERT_TRUE(pEngine->PlaylistAddURI(clString(vecFiles[7].c_str()), true));
    }
    // The queued entry current at a stop is dropped; the numbers above it move down.
    pEngine->SetRandom(false);
    pEngine->Play(8, true);
    pEngine->Stop();
    EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), 7u);
    pEngine->SetRandom(true);
    pEngine->Play(-1, true);
    {
        clSafeMutex Lock(pEngine->Mutex);
        // Make the queued entry current by hand with the pool holding its neighbours.
        ASSERT_TRUE(pEngine->PlaylistAddURI(clString(vecFiles[7].c_str()), true));
    }
    pEngine->Stop();
    pEngine->SetRandom(true);
    ASSERT_TRUE(pEngine->PlaylistMoveUp(8)); // queued entry now 7
    pEngine->SetRandom(false);
    pEngine->Play(7, true);
    {
        clSafeMutex Lock(pEngine->Mutex);
        pEngine->vecRandom = {1, 6, 7, 8};
    }
    pEngine->Stop();
    EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), 7u);
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1, 6, 7}));
    // Clearing while playing keeps only the playing entry, renumbered; it was drawn
    // already, so nothing is left to draw.
    pEngine->SetRandom(true);
    pEngine->Play(-1, true);
    pEngine->PlaylistClear();
    EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), 1u);
    EXPECT_TRUE(Pool().empty());
    EXPECT_FALSE(pEngine->Next());
}

// Next, Seek and Idle right after Pause, against a chain in conversion: each waits
// for the block the thread converts (they hold the engine mutex) before it resets.
TEST(EngineControlThreads, TrackMovesRightAfterPauseAgainstTheConversion)
{
    mmcss_test_refuse(true);
    clXmlElement Settings("engine");
    Settings.SetAttribute("pdm_conv", "10");
    Settings.SetAttribute("pdm_filt", "0");
    Settings.SetAttribute("dsd_6db", "0");
    clScriptedTransport Source;
    clScriptedTransport::clScript S;
    S.uLength = 44100ull * 3600;
    S.eContent = clScriptedTransport::Content::Sine;
    Source.vecScripts = {S, S, S};
    ASSERT_TRUE(Source.Open("x"));
    clTestEngine Engine(&Settings);
    Engine.bRecordBlocks = false;
    Engine.bRealProcessing = true;
    clString strType("null");
    Engine.Initialize(strType);
    Engine.SetFilter(6);
    Engine.SelectScripted(Source);
    Engine.SetRepeat(REPEAT_ALL);
    Engine.Play(-1, false);
    // The chain converts: the sink has taken blocks of the filter's output.
    ASSERT_TRUE(WaitFor([&] { return Engine.pSink->PushedPCM().size() > 0; }));
    for (int i = 0; i < 1000; i++) {
        Engine.Pause();
        switch (i % 3) {
        case 0:
            Engine.Next();
            break;
        case 1:
            Engine.Seek(i);
            break;
        default:
            Engine.Idle();
            break;
        }
        // Back to playing for the next round.
        if (Engine.GetState() == STATE_IDLE || Engine.GetState() == STATE_STOPPING) {
            Engine.Stop();
            Engine.Play(-1, false);
        } else {
            Engine.Pause();
        }
    }
    Engine.Stop();
    EXPECT_EQ(Engine.GetState(), STATE_STOPPED);
}

namespace {

// The engine playing a long scripted track into the paced sink, with the time
// of every block the thread hands on.
class EngineNetworkAdd : public EngineControl {
protected:
    void StartPlaying()
    {
        MakePaced();
        pEngine->fnProcess = [this](clTestEngine &Engine,
                                    const clAurivaleEngine::clBlockFormat &Format) {
            {
                std::lock_guard<std::mutex> Lock(mtxTimes);
                vecBlockTimes.push_back(std::chrono::steady_clock::now());
            }
            clTestEngine::PushZeros(Engine, Format);
        };
        UseTracks(1, 44100ull * 3600);
        pEngine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return Blocks() > 10; }));
    }
    size_t Blocks()
    {
        std::lock_guard<std::mutex> Lock(mtxTimes);
        return vecBlockTimes.size();
    }
    // The longest time between two blocks handed on since block uFrom, in ms.
    double LongestGapMs(size_t sizeFrom)
    {
        std::lock_guard<std::mutex> Lock(mtxTimes);
        double dLongest = 0.0;
        for (size_t i = sizeFrom + 1; i < vecBlockTimes.size(); i++)
            dLongest = std::max(dLongest, std::chrono::duration<double, std::milli>(
                                              vecBlockTimes[i] - vecBlockTimes[i - 1])
                                              .count());
        return dLongest;
    }
    // Runs fnAdd on its own thread and, until it returns, reads the position
    // record as the remote Status does; the longest read in ms.
    double WhileAdding(const std::function<void()> &fnAdd)
    {
        std::atomic<bool> bDone{false};
        std::thread Adder([&] {
            fnAdd();
            bDone = true;
        });
        double dLongest = 0.0;
        while (!bDone.load()) {
            const auto tStart = std::chrono::steady_clock::now();
            clPositionInfo Info;
            pEngine->GetPositionInfo(Info);
            pEngine->GetPositionText();
            dLongest = std::max(dLongest, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - tStart)
                                              .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Adder.join();
        return dLongest;
    }
    std::mutex mtxTimes;
    std::vector<std::chrono::steady_clock::time_point> vecBlockTimes;
};

std::string WavBytes(uint32_t uFrames)
{
    audiofile::stWavSpec Spec;
    Spec.uFrames = uFrames;
    return audiofile::WavFile(Spec);
}

} // namespace

// A server that accepts and then says nothing for 8 s: the blocks go on, the
// position is read at once, and the entry appears after the stall.
TEST_F(EngineNetworkAdd, StalledServerHoldsNothingUp)
{
    const std::string strWav = WavBytes(44100);
    std::atomic<int> iStalls{0};
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        HttpReply Reply = MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strWav.size())},
            Request.strMethod == "HEAD" ? std::string() : strWav);
        if (iStalls++ == 0) {
            Reply.sizeStallAt = 0;
            Reply.uStallMs = 8000;
        }
        return Reply;
    });
    StartPlaying();
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    // The playlist is current but stopped now: play the scripted source again.
    pEngine->SelectScripted(Source);
    Source.Open("x");
    pEngine->Play(-1, false);
    const size_t sizeFrom = Blocks();
    bool bAdded = false;
    const std::string strUrl = Server.Url("/stream.wav");
    const double dLongestRead =
        WhileAdding([&] { bAdded = pEngine->PlaylistAddURI(clString(strUrl.c_str()), false); });
    EXPECT_TRUE(bAdded);
    EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), 1u);
    EXPECT_GT(Blocks() - sizeFrom, 40u); // 8 s of blocks went on
    EXPECT_LT(LongestGapMs(sizeFrom), 1000.0);
    EXPECT_LT(dLongestRead, 1000.0);
}

// A server that trickles its reply head one byte a second and then gives up:
// nothing waits for it but the addition, which is refused.
TEST_F(EngineNetworkAdd, TricklingServerHoldsNothingUp)
{
    ScriptedHttpServer Server([&](const HttpRequest &) {
        HttpReply Reply;
        Reply.strBytes = "HTTP/";
        Reply.sizeStallAt = Reply.strBytes.size();
        Reply.uByteIntervalMs = 1000;
        Reply.uStallMs = 1;
        return Reply;
    });
    StartPlaying();
    const size_t sizeFrom = Blocks();
    bool bAdded = true;
    LogCapture Log;
    const std::string strUrl = Server.Url("/slow.wav");
    const double dLongestRead =
        WhileAdding([&] { bAdded = pEngine->PlaylistAddURI(clString(strUrl.c_str()), false); });
    EXPECT_FALSE(bAdded);
    EXPECT_EQ(pEngine->GetPlaylist()->GetLastTrack(), 0u);
    EXPECT_EQ(Log.CountPrefix("clPlaylist::AddURI(\"" + strUrl + "\"): "), 1u);
    EXPECT_LT(LongestGapMs(sizeFrom), 1000.0);
    EXPECT_LT(dLongestRead, 1000.0);
}

// Additions keep the order of their calls: a stalled stream added before a local
// file stands before it, though the file was read long before the stream.
TEST_F(EngineNetworkAdd, EntriesKeepTheOrderOfTheirAdditions)
{
    const std::string strWav = WavBytes(44100);
    std::atomic<bool> bRequested{false};
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        HttpReply Reply = MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strWav.size())},
            Request.strMethod == "HEAD" ? std::string() : strWav);
        if (Request.strMethod == "HEAD") {
            bRequested = true;
            Reply.sizeStallAt = 0;
            Reply.uStallMs = 2000;
        }
        return Reply;
    });
    MakePaced();
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_PLAYLIST, clString("")));
    pEngine->SetRandom(true);
    const std::string strFile = Wav("local.wav");
    const std::string strUrl = Server.Url("/first.wav");
    std::thread Stream(
        [&] { EXPECT_TRUE(pEngine->PlaylistAddURI(clString(strUrl.c_str()), false)); });
    ASSERT_TRUE(WaitFor([&] { return bRequested.load(); }));
    EXPECT_TRUE(pEngine->PlaylistAddFile(clString(strFile.c_str())));
    Stream.join();
    clPlaylist &List = *pEngine->GetPlaylist();
    ASSERT_EQ(List.GetLastTrack(), 2u);
    EXPECT_STREQ(List.GetTrackFileName(1).c_str(), strUrl.c_str());
    EXPECT_STREQ(List.GetTrackFileName(2).c_str(), ("file://" + strFile).c_str());
    EXPECT_EQ(Pool(), std::vector<uint32_t>({1, 2}));
    // The stream, entry 1, is opened after the engine mutex was let go, on
    // the read-ahead's own thread.
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_TRUE(WaitFor([&] {
        List.WaitReadState(8, 20);
        return List.GetReadState(8) != clAudioTransport::READ_WAIT;
    }));
    EXPECT_EQ(List.GetSampleRate(), 44100u);
}
