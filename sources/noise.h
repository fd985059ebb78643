#pragma once
// clNoiseTransport: the test signal for checking channels and speakers. Two
// tracks of pink noise at 44100 Hz as 32-bit floats in frames of 1/75 s:
// track 1 on every channel at once, track 2 on one channel at a time, each
// in turn for about 5 s. The channel layout is chosen by Open; the source
// never ends by itself and takes no lock of its own.
#include <cstdint>

#include "dsp/dspop/dspop.h"
#include "dsp/modulation/fastprng.h"
#include "dsp/resampling/filter.h"
#include "foundation/alloc.h"
#include "sources/transport.h"

class clNoiseTransport : public clAudioTransport {
public:
    // One past the last track number.
    static constexpr uint32_t NOISE_LAST = 3;
    static constexpr uint32_t uRate = 44100;
    // Seconds every track reports as its length.
    static constexpr double dTrackLength = 5940.0;

    clNoiseTransport();
    ~clNoiseTransport() override;

    bool IsSupported(const clString &strDir, const clString &strFile) override;
    // "stereo" gives 2 channels, "5.1" 6, any other text 8 (compared
    // exactly); prepares the pink-shaping filters; always true.
    bool Open(const char *cpLayout) override;
    // Releases the filters; Read then fails until the next Open.
    void Close() override;
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override { return 4; }
    uint32_t GetBits() override { return 32; }
    bool IsFloat() override { return true; }
    uint32_t GetSampleRate() override { return uRate; }
    uint32_t GetCurrentTrackRate() override { return uRate; }
    uint32_t GetChannels() override { return uChannelCount; }
    // uFrames * 588 samples of every channel, never short. Before the first
    // SetTrack every channel is silent.
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    uint32_t GetLastTrack() override { return 2; }
    // Track 1 or 2; throws clXTransport "clNoiseTransport::SetTrack(): uiTrack
    // == 0" or "...: uiTrack >= NOISE_LAST", nothing changed.
    bool SetTrack(uint32_t n) override;
    uint32_t GetTrack() override { return uCurrentTrack; }
    // "Pink noise on all channels" and "Rotating pink noise"; 0 and from
    // NOISE_LAST up throw as SetTrack does.
    const char *GetTrackName(uint32_t n) override;
    double GetTrackLength(uint32_t n) override;
    double GetPosition() override;

    // Test seam: restarts the generator from a seed.
    void SeedGenerator(uint32_t uSeed) { Generator.Seed(uSeed); }

protected:
    // n filtered samples of channel i into the scratch buffer.
    void Noise(uint32_t i, uint32_t n);

    uint32_t uCurrentTrack;
    uint32_t uActiveChannel;
    uint32_t uChannelCount;
    int32_t lRotationCount;
    uint64_t uFrameLength;
    uint64_t uNoisePosition;
    clDSPAlloc Scratch;
    clDSPOp *pDSP;
    clFastPRNG Generator;
    clFilter aFilters[8];
};
