// The listener's controls on the capture endpoint: Play to the first sound, a
// volume change, Seek, Next, Pause and Stop, at the default settings (a
// 44.1 kHz source filtered to 192 kHz PCM) and in SDM mode at DSD256. The
// bounds are generous, so that a loaded machine passes; the figures are
// printed (bench_engine prints them too). On an idle machine they are a few
// tens of ms for Pause, Stop, Seek and Next, and a few hundred for Play and the
// volume, where the FIFO's fill target counts.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/mmcss/mmcss.h"
#include "tests/support/listener_latency.h"

namespace {

void Check(bool bSDM)
{
    mmcss_test_refuse(true);
    const listener_latency::clLatencies L = listener_latency::Measure(bSDM);
    mmcss_test_refuse(false);
    ASSERT_TRUE(L.strError.empty()) << L.strError;
    std::printf("%s: play %.0f ms (%.0f ms after the stream started), volume %.0f ms, seek %.0f "
                "ms, next %.0f ms, pause %.0f ms, "
                "stop %.0f ms; fill target %.0f ms, %llu underruns\n",
                bSDM ? "SDM DSD256" : "PCM 192 kHz", L.dPlay * 1e3, L.dStartSilence * 1e3,
                L.dVolume * 1e3, L.dSeek * 1e3, L.dNext * 1e3, L.dPause * 1e3, L.dStop * 1e3,
                L.dTarget * 1e3, static_cast<unsigned long long>(L.uUnderruns));
    // With the FIFO's 1.5 s in the way every control took 1.45 to 1.6 s.
    for (double dMoves : {L.dSeek, L.dNext, L.dPause, L.dStop}) {
        EXPECT_GE(dMoves, 0.0) << "an effect was not found";
        EXPECT_LT(dMoves, 0.75);
    }
    // The chain's set-up before the stream starts is no FIFO's; the silence after it was
    // the FIFO's 1.5 s.
    EXPECT_GE(L.dPlay, 0.0) << "no first sound";
    EXPECT_GE(L.dStartSilence, 0.0);
    EXPECT_LT(L.dStartSilence, 1.0);
    // Found before the volume went back: in SDM mode a change that never reached the
    // modulators was once read as the next control's (the seek's) effect, 1.9 s later.
    EXPECT_GE(L.dVolume, 0.0) << "the volume change was not found";
    EXPECT_LT(L.dVolume, 1.2);
}

TEST(ListenerLatency, TheControlsAreHeardPromptlyAtTheDefaultSettings)
{
    Check(false);
}

TEST(ListenerLatency, TheControlsAreHeardPromptlyInSDMModeAtDSD256)
{
    Check(true);
}

} // namespace
