// The engine thread: its states and transitions, the end of the last track
// and the drain, failures in the thread, position reports, pre-emphasis,
// MMCSS, and the mends of the start, the stop and the destruction. The
// thread runs for real, with the scripted source, the test sink and filter 0,
// and hands its blocks to the test engine's recorder instead of the block
// processing (no OpenMP region runs, so the program also runs under TSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/aurivaleengine.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_engine.h"

namespace {

using Script = clScriptedTransport::clScript;

// Waits up to 20 s for the condition.
template <typename F> bool WaitFor(F &&fnDone, int iSeconds = 20)
{
    // The steady clock cannot be set back or forward, so a change of the system time neither cuts
    // the wait short nor stretches it.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    // The condition is tested before the deadline, so one that already holds succeeds without a
    // sleep. It runs on the test's thread while the engine thread is working, so whatever it reads
    // has to be synchronized.
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs fnBody on another thread; a body that does not end within the bound
// fails the test and ends the program (a hang cannot be recovered).
void WithWatchdog(int iSeconds, const std::function<void()> &fnBody)
{
    std::packaged_task<void()> Task(fnBody);
    // The future has to be taken before the task is moved into the thread; afterwards Task no
    // longer has a state to give one.
    std::future<void> Done = Task.get_future();
    std::thread Runner(std::move(Task));
    if (Done.wait_for(std::chrono::seconds(iSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "watchdog: no end after " << iSeconds << " s";
        std::fprintf(stderr, "watchdog expired\n");
        // Leaves without running destructors. Returning normally would destroy a thread that is
        // still joinable, which ends in std::terminate, and joining it would hang along with the
        // body.
        std::_Exit(1);
    }
    // The join comes before get(), because get() rethrows what the body threw, and unwinding past
    // a joinable thread would terminate the program.
    Runner.join();
    Done.get();
}

// The length is in frames, not values: a stereo track of 588 * 8 = 4704 frames yields 9408 values,
// which is the size of one whole block in these tests.
Script PcmTrack(uint32_t uRate, uint64_t uFrames)
{
    Script S;
    S.uRate = uRate;
    S.uLength = uFrames;
    return S;
}

Script DsdTrack(uint64_t uBytesPerChannel)
{
    Script S;
    S.uRate = 2822400;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    // The length is counted in one-bit samples per channel, eight to a byte: 4096 * 8 bytes make
    // 262144 samples.
    S.uLength = uBytesPerChannel * 8;
    S.eContent = clScriptedTransport::Content::DSDPattern;
    S.ucPattern = 0x5A;
    return S;
}

// The block pushed as the block processing pushes it.
const auto PushBlock = &clTestEngine::PushZeros;

// Make builds the engine and its sink, Select hands it the scripted tracks, and the test then
// drives Play and Stop while the engine's own thread runs. Shared state is read through the
// accessors, through atomics or under the engine's mutex.
class EngineThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmcss_test_refuse(true);
        Settings.SetAttribute("pdm_conv", "10");
        Settings.SetAttribute("pdm_filt", "0");
        Settings.SetAttribute("dsd_6db", "0");
    }
    // fnSink has to be in place before Initialize, which creates the sink and applies it. Calling
    // Make again replaces the previous engine, whose destructor joins its thread, and pSink is
    // then taken anew.
    void Make(std::function<void(clTestSink &)> fnSink = nullptr)
    {
        pEngine.reset(new clTestEngine(&Settings));
        pEngine->fnSetUpSink = fnSink;
        clString strType("null");
        pEngine->Initialize(strType);
        pSink = pEngine->pSink;
    }
    void Select(std::vector<Script> vecScripts)
    {
        Source.vecScripts = std::move(vecScripts);
        // An assertion in a helper returns only from the helper. If Open fails, the test body goes
        // on without a source, although the failure is recorded.
        ASSERT_TRUE(Source.Open("x"));
        pEngine->SelectScripted(Source);
    }
    EngineState State() { return pEngine->GetState(); }
    // A text that is not found gives vecTexts.size(), which is larger than any valid index. An
    // order check therefore also needs the last index compared with the size.
    static size_t IndexOf(const std::vector<std::string> &vecTexts, const std::string &strText)
    {
        return static_cast<size_t>(std::find(vecTexts.begin(), vecTexts.end(), strText) -
                                   vecTexts.begin());
    }

    // The source outlives the engine, whose thread may still read it.
    clXmlElement Settings{"engine"};
    clScriptedTransport Source;
    std::unique_ptr<clTestEngine> pEngine;
    // Belongs to the current engine, so it dangles once pEngine is reset and until the next Make.
    clTestSink *pSink = nullptr;
};

} // namespace

TEST_F(EngineThread, StopWithoutAThreadLogsOnlyItsFirstLine)
{
    Make();
    LogCapture Log;
    pEngine->Stop();
    EXPECT_TRUE(Log.Has('&', "Stop..."));
    EXPECT_FALSE(Log.Has('&', "...stopped"));
    // CheckStop reports true only when it completes a requested stop; here no thread ever ran, so
    // there is nothing to complete.
    EXPECT_FALSE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_STOPPED);
}

TEST_F(EngineThread, TransitionsOfPlayIdleAndStop)
{
    // A stalled output holds the thread in its first push, so it is playing
    // however slowly this test runs; then pushes into an output on its own
    // clock pace the thread, and a long chain delay keeps it idle for a
    // minute of drain.
    Make([](clTestSink &Sink) { Sink.SetConsumer(clTestSink::Consumer::Stalled); });
    // The default recorder does not push to the sink. Without this the stalled or clocked output
    // could not hold the thread back.
    pEngine->fnProcess = PushBlock;
    // 44100 * 60 = 2646000 frames, which adds a minute to the drain, so the idle state lasts long
    // enough to be seen and left again.
    pEngine->sizeDelay = 44100 * 60;
    Select({PcmTrack(44100, 588 * 8 * 3)});
    pEngine->Play(-1, false);
    // Play sets the state before it returns, so no wait is needed here.
    EXPECT_EQ(State(), STATE_PLAYING);
    ASSERT_TRUE(WaitFor([&] { return pSink->PushWaiting(); }));
    // While the engine plays, CheckStop has nothing to finish and must leave the state alone. The
    // same holds when paused, below.
    EXPECT_FALSE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_PLAYING);
    pSink->SetConsumer(clTestSink::Consumer::Clocked);
    // The track's end: idle, the thread draining.
    ASSERT_TRUE(WaitFor([&] { return State() == STATE_IDLE; }));
    // From idle, paused: the same thread goes on.
    pEngine->Play(-1, true);
    EXPECT_EQ(State(), STATE_PAUSED);
    EXPECT_FALSE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_PAUSED);
    // Takes the extra minute away before playback resumes. With the output no longer pacing the
    // thread, the drain then ends quickly.
    pEngine->sizeDelay = 0;
    pSink->SetConsumer(clTestSink::Consumer::FreeRunning);
    pEngine->Play(-1, false); // paused -> playing
    EXPECT_EQ(State(), STATE_PLAYING);
    // The end again, the drain, then the stop request and CheckStop.
    ASSERT_TRUE(WaitFor([&] { return State() == STATE_STOPPING; }));
    // The thread only gets as far as STOPPING by itself; CheckStop makes the step to STOPPED. It
    // returns true for that one call, and false again afterwards.
    EXPECT_TRUE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_STOPPED);
    EXPECT_FALSE(pEngine->CheckStop());
}

TEST_F(EngineThread, FailedFormatSynchronisationStops)
{
    // The output offers only 48000 while the track has 44100, so the format set-up fails before
    // any block is processed.
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {48000}; });
    Select({PcmTrack(44100, 44100)});
    LogCapture Log;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Has('-', "Playback engine stopped"); }));
    EXPECT_EQ(State(), STATE_STOPPING);
    // A failed set-up takes the same "(tail)" request as a normal end. "(reset)" marks a stop that
    // comes from the error state, as in AFailureInTheThreadEndsThroughErrorAndStopping.
    EXPECT_TRUE(Log.Has(' ', "Stop request (tail)"));
    EXPECT_EQ(pEngine->BlockCount(), 0u);
    EXPECT_TRUE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_STOPPED);
}

TEST_F(EngineThread, EndOfTheLastTrackDrainsZerosThenStops)
{
    Make();
    // Two whole blocks and a short one of 100 frames.
    Select({PcmTrack(44100, 588 * 8 * 2 + 100)});
    LogCapture Log;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return State() == STATE_STOPPING; }));
    // A separate wait, because the state changes to STOPPING before the thread has written its
    // last line.
    ASSERT_TRUE(WaitFor([&] { return Log.Has('-', "Playback engine stopped"); }));
    const std::vector<clTestEngine::clBlock> vecBlocks = pEngine->Blocks();
    // Fatal, since the three track blocks are indexed directly below.
    ASSERT_GE(vecBlocks.size(), 3u);
    // 588 * 8 frames times 2 channels = 9408 values. The short block has 100 frames, so 200
    // values.
    EXPECT_EQ(vecBlocks[0].sizeValues, 9408u);
    EXPECT_EQ(vecBlocks[1].sizeValues, 9408u);
    EXPECT_EQ(vecBlocks[2].sizeValues, 200u); // the short block is processed
    // The ramp goes on where the second block ended.
    ASSERT_GE(vecBlocks[2].vecBytes.size(), 2u);
    // Rebuilds the first 16-bit sample from its bytes, low byte first. It has to be the ramp at
    // frame 588 * 8 * 2 = 9408, channel 0; a lost or repeated frame would shift it.
    EXPECT_EQ(vecBlocks[2].vecBytes[0] | (vecBlocks[2].vecBytes[1] << 8),
              clScriptedTransport::RampValue(588 * 8 * 2, 0));
    uint64_t uDrained = 0;
    for (size_t i = 3; i < vecBlocks.size(); i++) {
        uDrained += vecBlocks[i].sizeValues;
        EXPECT_TRUE(std::all_of(vecBlocks[i].vecBytes.begin(), vecBlocks[i].vecBytes.end(),
                                [](unsigned char b) { return b == 0; }));
    }
    // 1.5 x 44100 = 66150 frames, times 2 channels = 132300 values of zeros, however they are
    // divided into blocks.
    EXPECT_EQ(uDrained, 66150u * 2); // 1.5 s of source frames, no chain delay
    const std::vector<std::string> vecTexts = Log.Texts();
    const size_t sizeEnd = IndexOf(vecTexts, "End of track");
    const size_t sizeIdle = IndexOf(vecTexts, "Idle request");
    const size_t sizeTail = IndexOf(vecTexts, "Stop request (tail)");
    EXPECT_LT(sizeEnd, sizeIdle);
    EXPECT_LT(sizeIdle, sizeTail);
    // Catches a missing line: IndexOf gives the size for a text that is not there, and the two
    // order checks above would accept that for the last one.
    EXPECT_LT(sizeTail, vecTexts.size());
    EXPECT_TRUE(pEngine->CheckStop());
}

TEST_F(EngineThread, DsdDrainIsOneAndAHalfSecondsOf0x96OnBothOutputModes)
{
    for (bool bSDM : {true, false}) {
        SCOPED_TRACE(bSDM ? "SDM output" : "PCM output");
        Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
        if (bSDM) {
            // Set before the track is selected, so that the whole playback uses the SDM output.
            ASSERT_TRUE(pEngine->SetSDM(true));
        } else {
            pEngine->uDefaultRate = 192000; // the decimated rate, 176400, as output rate
        }
        // The 32768 bytes per channel fit into a single block, so block 0 is the track and the
        // blocks from index 1 on are the drain.
        Select({DsdTrack(4096 * 8)});
        pEngine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return State() == STATE_STOPPING; }));
        EXPECT_TRUE(pEngine->CheckStop());
        const std::vector<clTestEngine::clBlock> vecBlocks = pEngine->Blocks();
        ASSERT_GE(vecBlocks.size(), 2u);
        EXPECT_EQ(vecBlocks[0].vecBytes[0], 0x5A);
        uint64_t uDrained = 0;
        for (size_t i = 1; i < vecBlocks.size(); i++) {
            EXPECT_EQ(vecBlocks[i].bSDMOutput, bSDM);
            uDrained += vecBlocks[i].sizeValues;
            EXPECT_TRUE(std::all_of(vecBlocks[i].vecBytes.begin(), vecBlocks[i].vecBytes.end(),
                                    [](unsigned char b) { return b == 0x96; }));
        }
        // 1.5 x 2822400 / 8 bytes per channel and the chain's delay in the same unit.
        const uint64_t uDelayBytes = pEngine->sizeDelay * 352800 / pEngine->uBaseRate;
        // 1.5 x 352800 = 529200 bytes per channel plus the delay, times 2 channels.
        EXPECT_EQ(uDrained, (529200u + uDelayBytes) * 2);
        pEngine.reset();
    }
}

TEST_F(EngineThread, AFailureInTheThreadEndsThroughErrorAndStopping)
{
    Make();
    Script S = PcmTrack(44100, 44100);
    // The source throws on the engine thread, where no caller could catch it, so the failure has
    // to become a log line and a state change.
    S.iThrowOnRead = 1;
    Select({S});
    LogCapture Log;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Has('-', "Playback engine stopped"); }));
    EXPECT_TRUE(
        Log.Has('!', "clAurivaleEngine::Execute(): clScriptedTransport::Read(): scripted failure"));
    EXPECT_TRUE(Log.Has(' ', "Stop request (reset)")); // from the error state
    EXPECT_EQ(State(), STATE_STOPPING);
    // An atomic counter, because the request is made on the engine thread and read here.
    EXPECT_GE(pEngine->iStopRequests.load(), 1);
    EXPECT_TRUE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_STOPPED);
}

TEST_F(EngineThread, APushFailureEndsThroughErrorAndStopping)
{
    Make([](clTestSink &Sink) { Sink.iPushFailures = 1; });
    // Needed for the failure to happen at all: the recorder alone does not push, so the sink's
    // scripted push failure would go unused.
    pEngine->fnProcess = PushBlock;
    Select({PcmTrack(44100, 44100)});
    LogCapture Log;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Has('-', "Playback engine stopped"); }));
    EXPECT_TRUE(Log.Has(
        '!', "clAurivaleEngine::Execute(): clAurivaleEngine::ProcessPCM(): push to FIFO failed"));
    EXPECT_TRUE(Log.Has(' ', "Stop request (reset)"));
    EXPECT_TRUE(pEngine->CheckStop());
    EXPECT_EQ(State(), STATE_STOPPED);
}

TEST_F(EngineThread, PositionReportsOnChangesAndInTheDrainStates)
{
    Make();
    // 130 seconds, so the expected length is 2 minutes and 10 seconds.
    Script One = PcmTrack(44100, 44100 * 130);
    One.strArtist = "artist";
    One.strAlbum = "album";
    One.strTitle = "title";
    Script Two = PcmTrack(44100, 44100 * 10);
    Select({One, Two});
    ASSERT_TRUE(Source.SetTrack(1));
    // The memory of the last report is shared by the whole process, so an earlier test could
    // otherwise suppress the first PLAYING report here.
    pEngine->ReportPosition(STATE_STOPPED); // the process-wide memory from a known start
    const size_t sizeStart = pEngine->Positions().size();
    pEngine->ReportPosition(STATE_PLAYING);
    // The same state, second, track and serial as in the call before, so it adds no report.
    pEngine->ReportPosition(STATE_PLAYING);
    std::vector<clTestEngine::clPosition> vecPos = pEngine->Positions();
    ASSERT_EQ(vecPos.size(), sizeStart + 1);
    EXPECT_EQ(vecPos.back().strText, "artist - album - title");
    EXPECT_EQ(vecPos.back().Info.lState, STATE_PLAYING);
    EXPECT_EQ(vecPos.back().Info.lTrack, 1);
    EXPECT_EQ(vecPos.back().Info.lLastTrack, 2);
    EXPECT_EQ(vecPos.back().Info.lLengthMinutes, 2);
    EXPECT_EQ(vecPos.back().Info.lLengthSeconds, 10);
    // A new second, state, serial or track is reported.
    Source.SeekTo(121); // 2:01
    pEngine->ReportPosition(STATE_PLAYING);
    EXPECT_EQ(pEngine->Positions().back().Info.lElapsedMinutes, 2);
    EXPECT_EQ(pEngine->Positions().back().Info.lElapsedSeconds, 1);
    Source.SeekTo(120); // 2:00
    pEngine->ReportPosition(STATE_PLAYING);
    EXPECT_EQ(pEngine->Positions().back().Info.lDisplaySeconds, 0);
    ASSERT_TRUE(Source.SetTrack(2)); // 0:00: the same displayed seconds, another track
    pEngine->ReportPosition(STATE_PLAYING);
    vecPos = pEngine->Positions();
    EXPECT_EQ(vecPos.back().Info.lTrack, 2);
    EXPECT_EQ(vecPos.back().strText, "track2"); // no tags: the file text
    // The serial stands for a new start of a track. Nothing else differs from the last report, yet
    // the position must be sent again.
    pEngine->uTrackSerial++;
    pEngine->ReportPosition(STATE_PLAYING);
    pEngine->ReportPosition(STATE_PAUSED);
    pEngine->ReportPosition(STATE_PAUSED);
    vecPos = pEngine->Positions();
    // Six reports: the first PLAYING, 2:01, 2:00, track 2, the new serial and the first PAUSED.
    // The repeated PLAYING and the repeated PAUSED added none.
    ASSERT_EQ(vecPos.size(), sizeStart + 6);
    EXPECT_EQ(vecPos.back().Info.lState, STATE_PAUSED);
    // Stopping, idle and stopped: every call, all fields but the state 0.
    for (EngineState eState : {STATE_STOPPING, STATE_STOPPING, STATE_IDLE, STATE_STOPPED}) {
        const size_t sizeBefore = pEngine->Positions().size();
        pEngine->ReportPosition(eState);
        vecPos = pEngine->Positions();
        ASSERT_EQ(vecPos.size(), sizeBefore + 1);
        clPositionInfo Expected = {};
        Expected.lState = eState;
        EXPECT_EQ(std::memcmp(&vecPos.back().Info, &Expected, sizeof(Expected)), 0);
        EXPECT_TRUE(vecPos.back().strText.empty());
    }
}

TEST_F(EngineThread, TheCDWithoutTextsIsCalledCD)
{
    Make();
    Script S = PcmTrack(44100, 44100);
    // No tags and no file text remain to build a title from, so only the transport type can supply
    // a name.
    S.bFileText = false;
    Select({S});
    pEngine->lTransportType = TRANSPORT_CD;
    // A STOPPED report in between makes the next PLAYING count as a change. Without it, the second
    // half of the test would see no new report after the switch to FLAC.
    pEngine->ReportPosition(STATE_STOPPED);
    pEngine->ReportPosition(STATE_PLAYING);
    EXPECT_EQ(pEngine->Positions().back().strText, "CD");
    pEngine->lTransportType = TRANSPORT_FLAC;
    pEngine->ReportPosition(STATE_STOPPED);
    pEngine->ReportPosition(STATE_PLAYING);
    EXPECT_EQ(pEngine->Positions().back().strText, "");
}

TEST_F(EngineThread, PausedReportsOnlyOnChangeAndAStopReportsLast)
{
    Make();
    Select({PcmTrack(44100, 44100 * 60), PcmTrack(44100, 44100 * 60)});
    pEngine->Play(-1, true);
    ASSERT_TRUE(WaitFor([&] { return !pEngine->Positions().empty(); }));
    const size_t sizeFirst = pEngine->Positions().size();
    // Three more passes: nothing new while nothing changes.
    const int iReads = Source.iPositionReads.load();
    ASSERT_TRUE(WaitFor([&] { return Source.iPositionReads.load() >= iReads + 3; }));
    EXPECT_EQ(pEngine->Positions().size(), sizeFirst);
    // A jump to another track at the same second is reported.
    {
        // The engine thread reads the source under this mutex. Track and serial change under one
        // lock, so the thread cannot see one without the other.
        clSafeMutex Lock(pEngine->Mutex);
        ASSERT_TRUE(Source.SetTrack(2));
        pEngine->uTrackSerial++;
    }
    ASSERT_TRUE(WaitFor([&] { return pEngine->Positions().back().Info.lTrack == 2; }));
    EXPECT_EQ(pEngine->Positions().back().Info.lState, STATE_PAUSED);
    pEngine->Stop();
    const std::vector<clTestEngine::clPosition> vecPos = pEngine->Positions();
    clPositionInfo Zero = {};
    // The last report is zero throughout, the state field included, and GetPositionInfo must
    // return the same.
    EXPECT_EQ(std::memcmp(&vecPos.back().Info, &Zero, sizeof(Zero)), 0);
    clPositionInfo Stored = {};
    pEngine->GetPositionInfo(Stored);
    EXPECT_EQ(std::memcmp(&Stored, &Zero, sizeof(Zero)), 0);
}

TEST_F(EngineThread, PreEmphasisIsAnnouncedPerChannelAndDesignedBeforeTheFirstBlock)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the de-emphasis design runs an OpenMP region, which is not instrumented";
#endif
    Make();
    Script One = PcmTrack(44100, 588 * 8 * 2);
    One.eContent = clScriptedTransport::Content::Silence;
    Script Two = PcmTrack(44100, 588 * 8 * 2);
    Two.bPreEmphasis = true;
    Select({One, Two});
    // Atomics, because the hook writes them on the engine thread and the test reads them here.
    std::atomic<int> iChecked{0};
    std::atomic<bool> bDesigned{true};
    // Designs the same 257-tap filter for the same rate on its own, so the taps can be compared
    // bit for bit without a tolerance.
    std::unique_ptr<clDSPOp> pReference(dspop_new());
    pReference->FIRDesignDeemphasis(44100.0, 257);
    clAlignedAlloc ReferenceTaps;
    pReference->FIRGetCoefficients(ReferenceTaps);
    pEngine->fnProcess = [&](clTestEngine &E, const clAurivaleEngine::clBlockFormat &) {
        // Only the first block of track 2 matters: the filter has to be ready by then, and later
        // blocks could hide a late design.
        if (E.Transport->GetTrack() != 2 || iChecked.load() != 0) return;
        iChecked++;
        bDesigned = E.bPreEmphasis != 0;
        for (uint32_t c = 0; c < 2; c++) {
            clAlignedAlloc Taps;
            if (E.ChannelOp[c]->FIRGetLength() != 257 ||
                E.ChannelOp[c]->FIRGetCoefficients(Taps) != 257 ||
                std::memcmp(Taps.GetPtr(), ReferenceTaps.GetPtr(), 257 * sizeof(double)) != 0)
                bDesigned = false;
        }
    };
    LogCapture Log;
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return State() == STATE_STOPPING; }));
    // bDesigned starts as true, so it would also pass if the hook had not reached track 2. This
    // count rules that out.
    EXPECT_EQ(iChecked.load(), 1);
    EXPECT_TRUE(bDesigned.load());
    // One line for each of the two channels.
    EXPECT_EQ(Log.CountPrefix("Track 2 has pre-emphasis, de-emphasis enabled (FIR)"), 2u);
    EXPECT_EQ(Log.CountPrefix("Track 1 has pre-emphasis"), 0u);
}

TEST_F(EngineThread, MMCSSRefusalsNameTheThreadAndTheFirstWorkers)
{
    struct Case {
        const char *cpChannels;
        int iWorkers;
    };
    // At least 8 workers are registered, and more when there are more channels: 2 channels still
    // give 8, and 12 give 12.
    for (const Case &C : {Case{"2", 8}, Case{"12", 12}}) {
        SCOPED_TRACE(C.cpChannels);
        Settings.SetAttribute("channels", C.cpChannels);
        Make([](clTestSink &Sink) { Sink.uChannelsScripted = 0; });
        Select({PcmTrack(44100, 44100)});
        LogCapture Log;
        pEngine->Play(-1, false);
        // By the first block both the engine thread and its workers have made their attempts, so
        // the counts below are final.
        ASSERT_TRUE(WaitFor([&] { return pEngine->BlockCount() > 0; }));
        EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::Execute(): AvSetMmThreadCharacteristics()"),
                  1u);
        for (const LogCapture::Line &L : Log.Lines()) {
            if (L.strText.rfind("clAurivaleEngine::", 0) == 0) {
                EXPECT_EQ(L.cMark, '#');
            }
        }
        // Goes past the expected workers to show that the rest logged nothing. The closing bracket
        // belongs to the prefix, so worker 1 is not also counted for worker 12.
        for (int i = 0; i < 32; i++)
            EXPECT_EQ(Log.CountPrefix("clAurivaleEngine::ThreadPoolInitThread(" +
                                      std::to_string(i) + "): AvSetMmThreadCharacteristics()"),
                      i < C.iWorkers ? 1u : 0u)
                << "worker " << i;
        pEngine->Stop();
        pEngine.reset();
    }
}

TEST_F(EngineThread, PlayThenStopFromAnotherThreadAThousandTimes)
{
    Make();
    Select({PcmTrack(44100, 44100 * 60)});
    WithWatchdog(240, [&] {
        for (int i = 0; i < 1000; i++) {
            // Half the rounds hold the new thread back before its first step.
            pEngine->iThreadStartDelayUs = (i % 2) ? 300 : 0;
            pEngine->Play(-1, false);
            pEngine->Stop();
            // Stop has to finish the whole way by itself: the state must be STOPPED, not STOPPING,
            // without a call to CheckStop, and the next Play must find bRun cleared.
            ASSERT_EQ(State(), STATE_STOPPED) << "round " << i;
            ASSERT_EQ(pEngine->bRun.load(), 0) << "round " << i;
        }
    });
}

TEST_F(EngineThread, DeletingAnEngineInAnyStateJoinsItsThreadFirst)
{
    for (EngineState eState : {STATE_PLAYING, STATE_PAUSED, STATE_IDLE, STATE_STOPPING}) {
        SCOPED_TRACE(eState);
        Make([eState](clTestSink &Sink) {
            // A stalled output keeps the engine in PLAYING or PAUSED for as long as needed. IDLE
            // is reached only when the track ends, so there the output has to move.
            Sink.SetConsumer(eState == STATE_IDLE ? clTestSink::Consumer::Clocked
                                                  : clTestSink::Consumer::Stalled);
            if (eState == STATE_STOPPING) Sink.vecRatesPCM = {48000}; // the set-up fails
        });
        pEngine->fnProcess = PushBlock;
        pEngine->sizeDelay = 44100 * 60; // a minute of drain once idle
        // The idle case uses 588 * 4 = 2352 frames, which end almost at once; the others get 30
        // seconds, so the track cannot run out first.
        Select({PcmTrack(44100, eState == STATE_IDLE ? 588 * 4 : 44100 * 30)});
        pEngine->Play(-1, eState == STATE_PAUSED);
        ASSERT_TRUE(WaitFor([&] { return State() == eState; }));
        // The bound of 30 s is shorter than the minute of drain, so a destructor that waited for
        // the drain to end would fail here.
        WithWatchdog(30, [&] { pEngine.reset(); });
    }
}

TEST_F(EngineThread, StopAgainstAStalledOutputDoesNotWaitOutThePush)
{
    Make([](clTestSink &Sink) { Sink.SetConsumer(clTestSink::Consumer::Stalled); });
    pEngine->fnProcess = PushBlock;
    Select({PcmTrack(44100, 44100 * 60)});
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pSink->PushWaiting(); }));
    LogCapture Log;
    // Nothing empties the stalled output, so Stop can meet this bound only if the waiting push is
    // released.
    WithWatchdog(5, [&] { pEngine->Stop(); });
    EXPECT_EQ(State(), STATE_STOPPED);
    // The push given up during a stop is expected, so it must not show up as an error or a
    // warning. The capture began only after the push was waiting, so these lines belong to the
    // stop.
    for (const LogCapture::Line &L : Log.Lines()) {
        EXPECT_NE(L.cMark, '!') << L.strText;
        EXPECT_NE(L.cMark, '#') << L.strText;
    }
    EXPECT_TRUE(Log.Has('&', "...stopped"));
}

TEST_F(EngineThread, TheTwoStopsOfTheOutputNeverOverlap)
{
    Make([](clTestSink &Sink) { Sink.SetConsumer(clTestSink::Consumer::Clocked); });
    pEngine->fnProcess = PushBlock;
    Select({PcmTrack(44100, 44100 * 60)});
    // Makes each stop of the sink last 5 ms, so that two stops running at once would very likely
    // meet and set the flag.
    pSink->iStopDelayMs = 5;
    for (int i = 0; i < 20; i++) {
        pEngine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return pEngine->BlockCount() > 0; }));
        pEngine->Stop();
    }
    EXPECT_FALSE(pSink->bStopsOverlapped.load());
}

TEST_F(EngineThread, ARateRequestDuringPlaybackWaitsForTheNextSetUp)
{
    Make([](clTestSink &Sink) { Sink.SetConsumer(clTestSink::Consumer::Clocked); });
    pEngine->fnProcess = PushBlock;
    pEngine->lFilter = 1;
    // Under this limit the 48000 track plays at 192000. Once the limit is 96000, the 24000 track
    // gets 96000, four times its own rate in both cases.
    pEngine->uDefaultRate = 192000;
    Select({PcmTrack(48000, 48000 * 3), PcmTrack(24000, 24000 * 30)});
    pEngine->Play(-1, false);
    // The output's rate changes on the engine thread under the engine mutex.
    const auto SinkRate = [&] {
        clSafeMutex Lock(pEngine->Mutex);
        return pSink->GetSampleRate();
    };
    ASSERT_TRUE(WaitFor([&] { return pSink->PushCount() > 0; }));
    ASSERT_EQ(SinkRate(), 192000u);
    // Drops the calls of the first set-up, so the list checked at the end holds only those made
    // after the rate request.
    pSink->ClearRecords();
    pEngine->SetSampleRate(96000);
    // The request is only stored for now: the output keeps its rate and stays active while the
    // first track plays.
    EXPECT_EQ(SinkRate(), 192000u);
    EXPECT_TRUE(pSink->IsActive());
    // The second track's set-up stops the output, sets the rate and starts it.
    ASSERT_TRUE(WaitFor([&] { return SinkRate() == 96000u && pSink->IsActive(); }));
    std::vector<std::string> vecCalls;
    for (const std::string &str : pSink->Calls())
        if (str == "Stop" || str == "Start" || str.rfind("SetSampleRate", 0) == 0)
            vecCalls.push_back(str);
    // The order matters: the output is stopped before its rate changes and started only
    // afterwards, each exactly once.
    EXPECT_EQ(vecCalls, std::vector<std::string>({"Stop", "SetSampleRate 96000", "Start"}));
    pEngine->Stop();
}

TEST_F(EngineThread, SetSDMDuringPlaybackStopsFirst)
{
    Make([](clTestSink &Sink) {
        Sink.bHasSDMScripted = true;
        Sink.SetConsumer(clTestSink::Consumer::Clocked);
    });
    pEngine->fnProcess = PushBlock;
    Select({PcmTrack(44100, 44100 * 60)});
    pEngine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pEngine->BlockCount() > 0; }));
    EXPECT_TRUE(pEngine->SetSDM(true));
    // STOPPED and not STOPPING: SetSDM waits for the thread to end before it switches the output
    // mode, so no block meets a change of format.
    EXPECT_EQ(State(), STATE_STOPPED);
    EXPECT_EQ(pEngine->bRun.load(), 0);
    EXPECT_TRUE(pSink->GetSDM());
}

TEST_F(EngineThread, PlayWithoutASourceOrBeforeInitializeFails)
{
    std::unique_ptr<clTestEngine> pBare(new clTestEngine(&Settings));
    LogCapture Log;
    pBare->Play(-1, false); // before Initialize: nothing, not even the line
    // Before Initialize, Play returns quietly. After it, a missing source is an error that throws,
    // as checked below, and the state stays STOPPED.
    EXPECT_FALSE(Log.Has('&', "Play"));
    Make();
    EXPECT_EQ(ErrorText([&] { pEngine->Play(-1, false); }),
              "clAurivaleEngine::Play(): Transport == NULL");
    EXPECT_EQ(State(), STATE_STOPPED);
}
