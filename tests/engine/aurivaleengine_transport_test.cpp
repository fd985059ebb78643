// Selecting a source and starting playback: SetTransport with its getters,
// Play and PlayNL, NextNL in sequence and with repeat, and a source that
// fails while the thread plays.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/aurivaleengine.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/error_text.h"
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

TEST_F(EngineTransport, ASourceThatFailsInSetTrackEndsPlaybackThroughTheErrorState)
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
    EXPECT_TRUE(Log.Has('!', "clAurivaleEngine::Execute(): clAurivaleEngine::NextNL(): "
                             "clScriptedTransport::SetTrack(): scripted failure"));
    EXPECT_TRUE(Log.Has(' ', "End of track")); // the read of 0 values ended the track
    EXPECT_TRUE(Log.Has(' ', "Stop request (reset)"));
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
