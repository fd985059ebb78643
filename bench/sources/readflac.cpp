// The FLAC reader's Read of 8 frames in a loop against a bare libFLAC decode
// loop (a write callback that only counts samples), both over the same file
// held in memory, in one process. The counter x_realtime is seconds of audio
// decoded per second; ours / bare near 1 means the reader adds little.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sources/memory_stream.h"
#include "formats/streamreader.h"
#include "sources/readflac.h"

namespace {

struct stFormat {
    uint32_t uChannels, uBits, uRate;
};

// The benchmark argument is an index into this table, so a new entry also needs a wider DenseRange
// at the registrations below.
const stFormat aFormats[] = {{2, 16, 44100}, {2, 24, 192000}, {8, 24, 96000}, {5, 16, 44100}};
constexpr uint32_t uSeconds = 10;

// The client pointer is the std::string being filled. Bytes are only ever appended, which suits an
// encoder that was given no seek callback.
FLAC__StreamEncoderWriteStatus AppendCB(const FLAC__StreamEncoder *, const FLAC__byte aBuffer[],
                                        size_t sizeBytes, uint32_t, uint32_t, void *vpClient)
{
    static_cast<std::string *>(vpClient)->append(reinterpret_cast<const char *>(aBuffer),
                                                 sizeBytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Music-like test material: two tones per channel and a little noise.
const std::string &EncodedFile(const stFormat &Format)
{
    static std::string aFiles[std::size(aFormats)];
    // The slot is found by pointer difference, so Format must be a reference to an element of
    // aFormats itself; a copy would give a meaningless index.
    std::string &strFile = aFiles[&Format - aFormats];
    // A non-empty string marks a format already encoded, so the two benchmarks share one encoding
    // and decode identical bytes.
    if (!strFile.empty()) return strFile;
    const uint64_t uFrames = uint64_t(Format.uRate) * uSeconds;
    std::vector<FLAC__int32> vecSamples(uFrames * Format.uChannels);
    // Full scale times 0.4: for 16 bits, 0.4 * 32768 = 13107.2. The tones and noise sum to at most
    // 1.255 times that, about 16450, so the samples cannot clip.
    const double dScale = std::ldexp(0.4, int(Format.uBits) - 1);
    uint32_t uNoise = 1;
    for (uint64_t k = 0; k < uFrames; k++)
        for (uint32_t c = 0; c < Format.uChannels; c++) {
            const double t = double(k) / Format.uRate;
            // Unsigned wraparound is intended here. The fixed start value makes the noise the same
            // in every run, and the state runs on across channels.
            uNoise = uNoise * 1664525u + 1013904223u;
            // The upper 24 bits become a fraction from 0 up to but not including 1, which is then
            // centred and scaled to within 0.005 of zero.
            const double dNoise = (double(uNoise >> 8) / double(1u << 24) - 0.5) * 0.01;
            vecSamples[k * Format.uChannels + c] =
                static_cast<FLAC__int32>(dScale * (std::sin(2 * M_PI * (220 + 30 * c) * t) +
                                                   0.25 * std::sin(2 * M_PI * 3150 * t) + dNoise));
        }
    FLAC__StreamEncoder *pEncoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(pEncoder, Format.uChannels);
    FLAC__stream_encoder_set_bits_per_sample(pEncoder, Format.uBits);
    FLAC__stream_encoder_set_sample_rate(pEncoder, Format.uRate);
    FLAC__stream_encoder_set_compression_level(pEncoder, 5);
    // Without a seek callback the encoder cannot go back to complete the stream header, so the
    // length has to be given before encoding starts.
    FLAC__stream_encoder_set_total_samples_estimate(pEncoder, uFrames);
    FLAC__stream_encoder_init_stream(pEncoder, AppendCB, nullptr, nullptr, nullptr, &strFile);
    // The count is in samples per channel, not in interleaved values.
    FLAC__stream_encoder_process_interleaved(pEncoder, vecSamples.data(),
                                             static_cast<uint32_t>(uFrames));
    // Finishing flushes the last, partly filled block through AppendCB, so strFile is complete
    // only after this call.
    FLAC__stream_encoder_finish(pEncoder);
    FLAC__stream_encoder_delete(pEncoder);
    return strFile;
}

void BM_ReadFLAC(benchmark::State &State)
{
    const stFormat &Format = aFormats[State.range(0)];
    // Encoding happens before the timed loop. The returned string is static, so it outlives the
    // streams that refer to it.
    const std::string &strFile = EncodedFile(Format);
    clReadFLAC Reader;
    std::vector<int> vecBlock;
    uint64_t uValues = 0;
    for (auto _ : State) {
        Reader.OpenURI(new clMemoryStream(strFile));
        // The frame size is in bytes and the buffer holds 4-byte ints, so the division by 4 leaves
        // room for 8 frames.
        vecBlock.resize(8 * Reader.GetFrameSize() / 4);
        uint32_t uGot;
        while ((uGot = Reader.Read(vecBlock.data(), 8)) > 0)
            uValues += uGot;
        benchmark::DoNotOptimize(vecBlock.data());
    }
    State.counters["x_realtime"] =
        benchmark::Counter(double(State.iterations()) * uSeconds, benchmark::Counter::kIsRate);
    State.SetLabel(std::to_string(Format.uChannels) + "ch/" + std::to_string(Format.uBits) +
                   "bit/" + std::to_string(Format.uRate));
    benchmark::DoNotOptimize(uValues);
}

// The client state of the bare decoder: uPosition is reset for each pass, while uSamples adds up
// over all passes.
struct stBare {
    const std::string *pBytes;
    size_t uPosition;
    uint64_t uSamples;
};

FLAC__StreamDecoderReadStatus BareReadCB(const FLAC__StreamDecoder *, FLAC__byte aBuffer[],
                                         size_t *pBytes, void *vpClient)
{
    stBare &Bare = *static_cast<stBare *>(vpClient);
    // On entry *pBytes is the room in the buffer; on return it is the number of bytes delivered.
    // Zero occurs at the end of the data and is reported as end of stream.
    const size_t n = std::min(*pBytes, Bare.pBytes->size() - Bare.uPosition);
    std::memcpy(aBuffer, Bare.pBytes->data() + Bare.uPosition, n);
    Bare.uPosition += n;
    *pBytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus BareWriteCB(const FLAC__StreamDecoder *, const FLAC__Frame *pFrame,
                                           const FLAC__int32 *const[], void *vpClient)
{
    // The block size counts samples per channel, and the decoded channel arrays are left
    // untouched, so nearly all the time is libFLAC's own.
    static_cast<stBare *>(vpClient)->uSamples += pFrame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise a stream decoder without an error callback, so an empty one is
// supplied.
void BareErrorCB(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

void BM_BareLibFLAC(benchmark::State &State)
{
    const stFormat &Format = aFormats[State.range(0)];
    stBare Bare{&EncodedFile(Format), 0, 0};
    FLAC__StreamDecoder *pDecoder = FLAC__stream_decoder_new();
    for (auto _ : State) {
        Bare.uPosition = 0;
        FLAC__stream_decoder_init_stream(pDecoder, BareReadCB, nullptr, nullptr, nullptr, nullptr,
                                         BareWriteCB, nullptr, BareErrorCB, &Bare);
        FLAC__stream_decoder_process_until_end_of_stream(pDecoder);
        // Finishing returns the decoder to its uninitialised state, which is what lets the next
        // pass initialise the same object again.
        FLAC__stream_decoder_finish(pDecoder);
    }
    FLAC__stream_decoder_delete(pDecoder);
    State.counters["x_realtime"] =
        benchmark::Counter(double(State.iterations()) * uSeconds, benchmark::Counter::kIsRate);
    State.SetLabel(std::to_string(Format.uChannels) + "ch/" + std::to_string(Format.uBits) +
                   "bit/" + std::to_string(Format.uRate));
    benchmark::DoNotOptimize(Bare.uSamples);
}

BENCHMARK(BM_ReadFLAC)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibFLAC)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, so only one source file of a program may contain it.
BENCHMARK_MAIN();
