// The DSD and WAV-family readers' Read of 8 frames in a loop over files held
// in memory, beside memcpy of the same bytes, in one process: stereo DSF and
// DSDIFF at DSD256, 5-channel DSF and DSDIFF through the 6-channel layout
// with the edges muted, 24-bit/192 kHz/8-channel and float64 stereo WAV.
// x_realtime is seconds of audio delivered per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/sources/memory_stream.h"
#include "sources/readdsd.h"
#include "sources/readwav.h"
#include "tests/support/audio_file_writer.h"

namespace {

using namespace audiofile;

// Seconds of audio in each generated file. The x_realtime counters multiply by it, so the data
// sizes and the counters must use the same value.
constexpr uint32_t uSeconds = 2;

struct stFile {
    const char *cpLabel;
    const char *cpName;
    std::string strBytes;
    uint64_t uDataBytes;
};

stFile DSDCase(const char *cpLabel, bool bDSF, uint32_t uChannels)
{
    stDSDSpec Spec;
    Spec.uRate = 11289600;
    Spec.uChannels = uChannels;
    Spec.uChannelType = uChannels == 5 ? 6 : 2;
    // DSD holds one bit per sample, hence the division by 8: 11289600 / 8 * 2 gives 2,822,400
    // bytes per channel.
    Spec.uBytesPerChannel = uint64_t(Spec.uRate / 8) * uSeconds;
    return {cpLabel, bDSF ? "m.dsf" : "m.dff", bDSF ? DSFFile(Spec) : DSDIFFFile(Spec),
            Spec.uBytesPerChannel * uChannels};
}

stFile WAVCase(const char *cpLabel, uint32_t uChannels, uint32_t uRate, uint32_t uBits, bool bFloat)
{
    stWavSpec Spec;
    Spec.uChannels = uChannels;
    Spec.uRate = uRate;
    Spec.uContainerBits = uBits;
    Spec.uValidBits = uBits;
    Spec.bFloat = bFloat;
    Spec.uFrames = uint64_t(uRate) * uSeconds;
    return {cpLabel, "m.wav", WavFile(Spec), Spec.uFrames * uChannels * uBits / 8};
}

// Built once, on the first call, and shared by both benchmarks. The order matters: BM_ReadFile
// takes indices 0 to 3 as DSD and mutes the edges from index 2 on.
const std::vector<stFile> &Files()
{
    static const std::vector<stFile> vecFiles = {
        DSDCase("DSF DSD256 stereo", true, 2),
        DSDCase("DSDIFF DSD256 stereo", false, 2),
        DSDCase("DSF DSD256 5ch muted", true, 5),
        DSDCase("DSDIFF DSD256 5ch muted", false, 5),
        WAVCase("WAV 24/192 8ch", 8, 192000, 24, false),
        WAVCase("WAV float64 stereo", 2, 44100, 64, true),
    };
    return vecFiles;
}

void BM_ReadFile(benchmark::State &State)
{
    const stFile &File = Files()[State.range(0)];
    const bool bDSD = State.range(0) < 4;
    clReadDSD DSD;
    clReadWAV WAV;
    DSD.SetMuteEdges(State.range(0) >= 2);
    // The cast gives both branches a common base type, so one loop can drive either reader.
    clAudioTransport &Reader = bDSD ? static_cast<clAudioTransport &>(DSD) : WAV;
    std::vector<unsigned char> vecBlock;
    for (auto _ : State) {
        if (!Reader.OpenURI(new clMemoryStream(File.strBytes, File.cpName))) {
            State.SkipWithError("OpenURI failed");
            return;
        }
        // The frame size depends on the opened file, so the buffer can only be sized after
        // OpenURI.
        vecBlock.resize(8 * Reader.GetFrameSize());
        // Read's result is compared in values, not frames: a 24-byte frame of 3-byte samples would
        // give 8 * 24 / 3 = 64. The first shorter result ends the loop.
        const uint32_t uValues = 8 * Reader.GetFrameSize() / Reader.GetSampleSize();
        while (Reader.Read(vecBlock.data(), 8) == uValues)
            benchmark::DoNotOptimize(vecBlock.data());
    }
    State.counters["x_realtime"] =
        benchmark::Counter(double(State.iterations()) * uSeconds, benchmark::Counter::kIsRate);
    State.SetLabel(File.cpLabel);
}

void BM_MemcpyFile(benchmark::State &State)
{
    const stFile &File = Files()[State.range(0)];
    std::vector<unsigned char> vecBlock(1 << 16);
    for (auto _ : State) {
        for (uint64_t uAt = 0; uAt < File.uDataBytes; uAt += vecBlock.size()) {
            // The modulo keeps a whole 64 KiB block inside the string, which must therefore be
            // longer than one block. The last block is copied in full too, so 1,411,200 data bytes
            // cost 22 copies.
            std::memcpy(vecBlock.data(),
                        File.strBytes.data() + uAt % (File.strBytes.size() - vecBlock.size()),
                        vecBlock.size());
            benchmark::DoNotOptimize(vecBlock.data());
        }
    }
    State.counters["x_realtime"] =
        benchmark::Counter(double(State.iterations()) * uSeconds, benchmark::Counter::kIsRate);
    State.SetLabel(File.cpLabel);
}

// DenseRange includes both ends, so 0 to 5 must match the six entries of Files().
BENCHMARK(BM_ReadFile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

} // namespace
