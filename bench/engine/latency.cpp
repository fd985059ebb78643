// The listener's controls as heard on the capture endpoint (tests/support/
// listener_latency.h): Play to the first sound (and the silence after the
// stream started), a volume change, Seek, Next, Pause and Stop, at the default
// settings (44.1 kHz source, 192 kHz PCM) and in SDM mode at DSD256, in ms, with
// the fill target reached and the underruns counted. The peer is the FIFO of
// 1.5 s the output used to start full of: 1500 ms for each of them.
#include <benchmark/benchmark.h>

#include "platform/mmcss/mmcss.h"
#include "tests/support/listener_latency.h"

namespace {

// range(0): 0 PCM at 192 kHz, 1 SDM at DSD256.
void BM_ListenerLatency(benchmark::State &State)
{
    const bool bSDM = State.range(0) == 1;
    mmcss_test_refuse(true);
    listener_latency::clLatencies L;
    for (auto _ : State)
        L = listener_latency::Measure(bSDM);
    mmcss_test_refuse(false);
    if (!L.strError.empty()) {
        State.SkipWithError(L.strError.c_str());
        return;
    }
    State.counters["play_ms"] = L.dPlay * 1e3;
    State.counters["start_silence_ms"] = L.dStartSilence * 1e3;
    State.counters["volume_ms"] = L.dVolume * 1e3;
    State.counters["seek_ms"] = L.dSeek * 1e3;
    State.counters["next_ms"] = L.dNext * 1e3;
    State.counters["pause_ms"] = L.dPause * 1e3;
    State.counters["stop_ms"] = L.dStop * 1e3;
    State.counters["target_ms"] = L.dTarget * 1e3;
    State.counters["underruns"] = static_cast<double>(L.uUnderruns);
    State.counters["peer_ms"] = 1500.0;
}
BENCHMARK(BM_ListenerLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
