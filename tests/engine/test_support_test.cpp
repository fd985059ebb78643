// The engine tests' own output and source: the test sink (rate lists, switches,
// scripted failures, the three consumers and the records) and the scripted
// source (formats, content, tags, failures).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/error_text.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/test_sink.h"

namespace {

// Waits up to 10 s for the condition.
template <typename F> bool WaitFor(F &&fnDone)
{
    // The condition is tested before the deadline, so one that already holds returns true without
    // a sleep. A consumer that never delivers ends in false instead of a hang.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A sink initialised for stereo at 44100 Hz with a FIFO of dSeconds.
void Prepare(clTestSink &Sink, double dSeconds = 0.1)
{
    // At 44100 Hz the default 0.1 s comes to 4410 frames, the length of prefill that the
    // free-running test counts.
    Sink.Initialize(clString(""), 2, 0);
    Sink.SetSampleRate(44100);
    Sink.SetBufferTime(dSeconds);
}

} // namespace

TEST(TestSink, RateListsModesAndSwitches)
{
    clTestSink Sink;
    Sink.vecRatesPCM = {44100, 96000};
    Sink.vecRatesSDM = {2822400};
    Sink.uBitsScripted = 16;
    Sink.uChannelsScripted = 6;
    Sink.Initialize(clString(""), 2, 0);
    // The scripted channel count wins over the 2 passed to Initialize.
    EXPECT_EQ(Sink.GetChannels(), 6u);
    EXPECT_EQ(Sink.GetBits(), 16u);
    EXPECT_TRUE(Sink.IsRateSupported(96000));
    EXPECT_FALSE(Sink.IsRateSupported(48000));
    // No SDM: the mode stays PCM.
    EXPECT_FALSE(Sink.HasSDM());
    // SetSDM returns the mode in force afterwards, not success. Here false means still PCM;
    // further down, a request for PCM that returns true means the sink stayed in SDM.
    EXPECT_FALSE(Sink.SetSDM(true));
    Sink.bHasSDMScripted = true;
    EXPECT_TRUE(Sink.SetSDM(true));
    // vecRates holds the list of the current mode, so a switch replaces the PCM rates.
    EXPECT_EQ(Sink.vecRates, std::vector<int32_t>({2822400}));
    EXPECT_TRUE(Sink.IsRateSupported(2822400));
    Sink.bHasPCMScripted = false;
    EXPECT_FALSE(Sink.HasPCM());
    EXPECT_TRUE(Sink.SetSDM(false)); // cannot go back to PCM
    // Packed SDM alone is enough for HasSDM, even with the native ability switched off.
    Sink.bHasSDMScripted = false;
    Sink.bPackSDMScripted = true;
    EXPECT_TRUE(Sink.HasSDM());
    const std::vector<std::string> vecCalls = Sink.Calls();
    ASSERT_FALSE(vecCalls.empty());
    EXPECT_EQ(vecCalls.front(), "Initialize");
    // The request that could not be met is recorded too, while the HasSDM query after it leaves no
    // entry.
    EXPECT_EQ(vecCalls.back(), "SetSDM 0");
}

TEST(TestSink, ScriptedStartAndInitializeFailures)
{
    clTestSink Sink;
    // The counter covers one call: this Initialize throws, and the one inside Prepare then
    // succeeds on the same sink.
    Sink.iInitFailures = 1;
    EXPECT_EQ(ErrorText([&] { Sink.Initialize(clString(""), 2, 0); }),
              "clTestSink::Initialize(): scripted failure");
    Prepare(Sink);
    Sink.iStartFailures = 1;
    EXPECT_EQ(ErrorText([&] { Sink.Start(); }), "clTestSink::Start(): scripted failure");
    EXPECT_FALSE(Sink.IsActive());
    // A failed start leaves the sink usable, and only the successful one is counted in iStarts.
    Sink.Start();
    EXPECT_TRUE(Sink.IsActive());
    EXPECT_EQ(Sink.iStarts.load(), 1);
    Sink.Stop();
    EXPECT_FALSE(Sink.IsActive());
    EXPECT_EQ(Sink.iStops.load(), 1);
}

TEST(TestSink, FreeRunningConsumerPullsWhatWasPushedWithRateAndMode)
{
    clTestSink Sink;
    Prepare(Sink);
    Sink.Start();
    // 441 stereo frames make 882 words with the values 1 to 882. None is 0, so pushed data cannot
    // be mistaken for the prefill's silence.
    std::vector<int32_t> vecBlock(2 * 441);
    for (size_t i = 0; i < vecBlock.size(); i++)
        vecBlock[i] = static_cast<int32_t>(i + 1);
    // Twenty blocks are 8820 frames, twice what 0.1 s holds, so the later pushes succeed only
    // because the consumer keeps draining.
    for (int i = 0; i < 20; i++)
        ASSERT_TRUE(Sink.PushPCM(vecBlock.data(), 441));
    EXPECT_EQ(Sink.PushCount(), 20u);
    const std::vector<int32_t> vecPushed = Sink.PushedPCM();
    ASSERT_EQ(vecPushed.size(), 20u * vecBlock.size());
    EXPECT_EQ(std::vector<int32_t>(vecPushed.begin(), vecPushed.begin() + 882), vecBlock);
    // Rate and mode stay the same over all twenty pushes, so they share one segment.
    const auto vecSegments = Sink.PushedSegments();
    ASSERT_EQ(vecSegments.size(), 1u);
    EXPECT_FALSE(vecSegments[0].bSDM);
    EXPECT_EQ(vecSegments[0].uRate, 44100u);
    // The prefill (0.1 s of silence) comes first, then the pushed values.
    ASSERT_TRUE(WaitFor([&] { return Sink.PulledPCM().size() >= 4410u * 2 + 20u * 882; }));
    const std::vector<int32_t> vecPulled = Sink.PulledPCM();
    for (size_t i = 0; i < 4410u * 2; i++)
        ASSERT_EQ(vecPulled[i], 0);
    // Indices count words, not frames: the prefill takes 4410 * 2 = 8820 words, so word 8820 is
    // the first pushed value and word 9701 the last of the first block.
    EXPECT_EQ(vecPulled[4410 * 2], 1);
    EXPECT_EQ(vecPulled[4410 * 2 + 881], 882);
    EXPECT_EQ(Sink.PulledSegments().front().uRate, 44100u);
    Sink.Stop();
}

TEST(TestSink, ClockedConsumerPullsPeriodsOnItsOwnClock)
{
    clTestSink Sink;
    Sink.SetConsumer(clTestSink::Consumer::Clocked);
    // A prefill of 1 s lasts for a hundred periods, so the three awaited below arrive without a
    // single push.
    Prepare(Sink, 1.0);
    Sink.Start();
    // 10 ms periods of 441 frames: the prefill drains period by period.
    ASSERT_TRUE(WaitFor([&] { return Sink.PulledPCM().size() >= 3u * 882; }));
    // A remainder would mean that a period had been recorded in part.
    EXPECT_EQ(Sink.PulledPCM().size() % 882, 0u);
    Sink.Stop();
}

TEST(TestSink, StalledConsumerHoldsAPushUntilStop)
{
    clTestSink Sink;
    Sink.SetConsumer(clTestSink::Consumer::Stalled);
    // The prefill occupies the FIFO and this consumer takes nothing, so even one block of 441
    // frames finds no room.
    Prepare(Sink, 0.05);
    Sink.Start();
    std::vector<int32_t> vecBlock(2 * 441, 7);
    bool bResult = true;
    std::thread Pusher([&] { bResult = Sink.PushPCM(vecBlock.data(), 441); });
    // Stop must not come before the push is really waiting, or the release of a blocked push would
    // go untested.
    ASSERT_TRUE(WaitFor([&] { return Sink.PushWaiting(); }));
    EXPECT_TRUE(Sink.PulledPCM().empty());
    Sink.Stop(); // deactivates the FIFO: the push returns false at once
    // bResult is a plain bool written by the other thread; it may be read only after the join.
    Pusher.join();
    EXPECT_FALSE(bResult);
    // A push that was given up leaves no trace in the record.
    EXPECT_EQ(Sink.PushCount(), 0u);
}

TEST(TestSink, ResetRequestAndPushFailuresFailOnePushEach)
{
    clTestSink Sink;
    Prepare(Sink);
    Sink.Start();
    std::vector<int32_t> vecBlock(2 * 10, 1);
    // The request is used up by the next push, which returns false; the one after it goes through
    // without a restart. iPushFailures counts down in the same way.
    Sink.RequestReset();
    EXPECT_FALSE(Sink.PushPCM(vecBlock.data(), 10));
    EXPECT_TRUE(Sink.PushPCM(vecBlock.data(), 10));
    Sink.iPushFailures = 1;
    EXPECT_FALSE(Sink.PushPCM(vecBlock.data(), 10));
    EXPECT_TRUE(Sink.PushPCM(vecBlock.data(), 10));
    Sink.Stop();
}

TEST(TestSink, SDMPushesAreRecordedInTheirMode)
{
    clTestSink Sink;
    Sink.bHasSDMScripted = true;
    Sink.Initialize(clString(""), 2, 0);
    ASSERT_TRUE(Sink.SetSDM(true));
    // The mode is chosen first, then a rate from the SDM list.
    Sink.SetSampleRate(2822400);
    Sink.SetBufferTime(0.1);
    Sink.Start();
    // The count given to PushSDM is bytes per channel: 64 for each of two channels makes 128
    // bytes.
    std::vector<unsigned char> vecBytes(2 * 64, 0x96);
    ASSERT_TRUE(Sink.PushSDM(vecBytes.data(), 64));
    EXPECT_EQ(Sink.PushedSDM(), vecBytes);
    ASSERT_EQ(Sink.PushedSegments().size(), 1u);
    EXPECT_TRUE(Sink.PushedSegments()[0].bSDM);
    EXPECT_EQ(Sink.PushedSegments()[0].uRate, 2822400u);
    // 0.1 s at 2822400 one-bit samples per second is 282240 bits, or 35280 bytes per channel.
    ASSERT_TRUE(WaitFor([&] { return Sink.PulledSDM().size() >= 2u * 35280; }));
    EXPECT_EQ(Sink.PulledSDM()[0], 0xAA); // the FIFO's prefill
    Sink.Stop();
}

TEST(ScriptedTransport, FormatsAndReadsAsScripted)
{
    clScriptedTransport Source;
    clScriptedTransport::clScript Pcm;
    Pcm.uRate = 48000;
    Pcm.uChannels = 2;
    Pcm.uSampleSize = 3;
    Pcm.uBits = 24;
    // A unit is 1/75 s, here 640 frames, so the track has 1930 frames and ends inside its fourth
    // unit.
    Pcm.uLength = 48000 / 75 * 3 + 10; // three units and a bit
    Pcm.strArtist = "artist";
    Pcm.strAlbum = "album";
    Pcm.strTitle = "title";
    Pcm.strPicture = "JPEGBYTES";
    clScriptedTransport::clScript Dsd;
    Dsd.bDSD = true;
    Dsd.uRate = 2822400;
    Dsd.uSampleSize = 1;
    Dsd.uBits = 1;
    // The length counts one-bit samples per channel: 32768 of them fill 4096 bytes.
    Dsd.uLength = 4096 * 8;
    Dsd.eContent = clScriptedTransport::Content::DSDPattern;
    Dsd.ucPattern = 0x5A;
    Dsd.bPreEmphasis = true;
    Source.vecScripts = {Pcm, Dsd};
    ASSERT_TRUE(Source.Open("x"));
    EXPECT_EQ(Source.GetLastTrack(), 2u);
    EXPECT_EQ(Source.GetSampleRate(), 48000u);
    EXPECT_EQ(Source.GetCurrentTrackRate(), 48000u);
    EXPECT_EQ(Source.GetFrameSize(), 3u * 2 * 640);
    EXPECT_STREQ(Source.GetArtist(), "artist");
    EXPECT_STREQ(Source.GetAlbum(), "album");
    EXPECT_STREQ(Source.GetTrackName(1), "title");
    EXPECT_EQ(Source.GetPictureSize(), 9u);
    EXPECT_FALSE(Source.HasPreEmphasis(1));
    // Eight PCM units of 3840 bytes make 30720 bytes, which also has room for the 8192 bytes read
    // from the DSD track later.
    std::vector<unsigned char> vecBuffer(Source.GetFrameSize() * 8);
    // Two units, then the rest of the track: one unit and 10 frames.
    EXPECT_EQ(Source.Read(vecBuffer.data(), 2), 2u * 640 * 2);
    // Three little-endian bytes are joined without sign extension, so this comparison works only
    // for a ramp value that is not negative.
    const int32_t lFirst = vecBuffer[0] | (vecBuffer[1] << 8) | (vecBuffer[2] << 16);
    EXPECT_EQ(lFirst, clScriptedTransport::RampValue(0, 0));
    // Asking for more than is left gives a short read: 1930 - 1280 = 650 frames, returned as 1300
    // samples over both channels. The read after that returns 0, which marks the end of the track.
    EXPECT_EQ(Source.Read(vecBuffer.data(), 8), (640u + 10) * 2);
    EXPECT_EQ(Source.Read(vecBuffer.data(), 8), 0u);

    ASSERT_TRUE(Source.SetTrack(2));
    EXPECT_TRUE(Source.IsDSD());
    EXPECT_TRUE(Source.HasPreEmphasis(2));
    // For DSD a unit is 4096 bytes per channel, so this whole track is a single unit and Read
    // counts bytes instead of samples.
    EXPECT_EQ(Source.GetFrameSize(), 8192u);
    EXPECT_EQ(Source.Read(vecBuffer.data(), 8), 8192u); // 4096 bytes per channel in all
    EXPECT_EQ(vecBuffer[0], 0x5A);
    EXPECT_EQ(vecBuffer[8191], 0x5A);
}

TEST(ScriptedTransport, FailuresOnDemand)
{
    clScriptedTransport Source;
    clScriptedTransport::clScript Throws;
    // The index starts at 0: the first read delivers its 588 frames (1/75 s at 44100 Hz) and the
    // second throws.
    Throws.iThrowOnRead = 1;
    clScriptedTransport::clScript Refuses;
    Refuses.bSetTrackFails = true;
    clScriptedTransport::clScript Breaks;
    Breaks.bSetTrackThrows = true;
    Source.vecScripts = {Throws, Refuses, Breaks};
    ASSERT_TRUE(Source.Open("x"));
    std::vector<unsigned char> vecBuffer(Source.GetFrameSize());
    EXPECT_EQ(Source.Read(vecBuffer.data(), 1), 588u * 2);
    EXPECT_EQ(ErrorText([&] { Source.Read(vecBuffer.data(), 1); }),
              "clScriptedTransport::Read(): scripted failure");
    EXPECT_FALSE(Source.SetTrack(2));
    // A refused SetTrack leaves the current track as it was.
    EXPECT_EQ(Source.GetTrack(), 1u);
    EXPECT_EQ(ErrorText([&] { Source.SetTrack(3); }),
              "clScriptedTransport::SetTrack(): scripted failure");
    Source.bOpenFails = true;
    EXPECT_FALSE(Source.Open("x"));
    // A failed Open also drops the three tracks of the earlier successful one.
    EXPECT_EQ(Source.GetLastTrack(), 0u);
}
