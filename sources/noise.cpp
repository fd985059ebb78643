// clNoiseTransport: pink noise on every channel or on one channel in turn.
#include "sources/noise.h"

#include <cmath>
#include <cstring>

namespace {

// Generates pink noise block by block instead of decoding a file, so IsSupported refuses
// everything. Open fixes the channel count and prepares one filter per channel, and SetTrack picks
// noise everywhere or noise that moves round the channels. Read then takes the channels in turn,
// filling a shared scratch buffer with filtered noise or zeros and packing it into the output.
// Open must come before Read; until SetTrack is called, Read delivers silence.
const char *const aNames[] = {"Pink noise on all channels", "Rotating pink noise"};

// Throws the texts for a track number outside 1 and 2.
void CheckTrack(uint32_t n, const char *cpOperation)
{
    if (n == 0)
        throw clXTransport(
            (std::string("clNoiseTransport::") + cpOperation + "(): uiTrack == 0").c_str());
    if (n >= clNoiseTransport::NOISE_LAST)
        throw clXTransport(
            (std::string("clNoiseTransport::") + cpOperation + "(): uiTrack >= NOISE_LAST")
                .c_str());
}

} // namespace

clNoiseTransport::clNoiseTransport()
    : uCurrentTrack(0), uActiveChannel(0), uChannelCount(0), lRotationCount(0),
      uFrameLength(uRate / 75), uNoisePosition(0), pDSP(dspop_new())
{
}

clNoiseTransport::~clNoiseTransport()
{
    delete pDSP;
}

bool clNoiseTransport::IsSupported(const clString &, const clString &)
{
    return false;
}

bool clNoiseTransport::Open(const char *cpLayout)
{
    const std::string strLayout = cpLayout != nullptr ? cpLayout : "";
    // A null or unknown layout falls through to 8 channels.
    uChannelCount = strLayout == "stereo" ? 2 : strLayout == "5.1" ? 6 : 8;
    // Samples per channel in 1/75 s: 588 at 44100 Hz.
    uFrameLength = GetSampleRate() / 75;
    for (uint32_t i = 0; i < uChannelCount; i++) {
        aFilters[i].Initialize(1024, static_cast<const float *>(nullptr), 0.75f,
                               std::ldexp(1.0f, -24), 3, 2);
        aFilters[i].SetPinkResponse(static_cast<float>(GetSampleRate()));
    }
    uActiveChannel = 0;
    lRotationCount = 0;
    uNoisePosition = 0;
    return true;
}

void clNoiseTransport::Close()
{
    for (uint32_t i = 0; i < uChannelCount; i++)
        aFilters[i].Uninitialize();
}

uint32_t clNoiseTransport::GetFrameSize()
{
    return static_cast<uint32_t>(GetSampleSize() * uFrameLength * uChannelCount);
}

void clNoiseTransport::Noise(uint32_t i, uint32_t n)
{
    float *fpScratch = static_cast<float *>(Scratch.GetPtr());
    const int32_t lCount = static_cast<int32_t>(n);
    // Get can fail until the filter has taken enough input, so fresh samples are put until a block
    // comes out. Scratch must already hold n floats.
    do {
        Generator.Fill(fpScratch, lCount);
        aFilters[i].Put(fpScratch, lCount);
    } while (!aFilters[i].Get(fpScratch, lCount));
}

uint32_t clNoiseTransport::Read(void *vpBuffer, uint32_t uFrames)
{
    const uint64_t uSamples = uint64_t(uFrames) * uFrameLength;
    // Tested in 64 bits, before the casts below narrow the counts to 32.
    if (uSamples * uChannelCount > INT32_MAX / 4)
        throw clXTransport("clNoiseTransport::Read(): too many frames");
    const uint32_t n = static_cast<uint32_t>(uSamples);
    const size_t sizeScratch = size_t(n) * sizeof(float);
    if (static_cast<size_t>(Scratch.GetSize()) != sizeScratch) Scratch.SetSize(sizeScratch, 64);
    float *fpOut = static_cast<float *>(vpBuffer);
    float *fpScratch = static_cast<float *>(Scratch.GetPtr());
    const int32_t lChannels = static_cast<int32_t>(uChannelCount);
    for (uint32_t i = 0; i < uChannelCount; i++) {
        bool bNoise = uCurrentTrack == 1;
        if (uCurrentTrack == 2 && i == uActiveChannel) {
            bNoise = true;
            // At 44100 Hz with one-frame reads, 374 blocks bring the count to 219912; the next
            // would reach 220500, five seconds, so it resets the count and moves on. That block is
            // still noise on the old channel.
            if (lRotationCount + int64_t(n) < 5 * int64_t(GetSampleRate())) {
                lRotationCount += static_cast<int32_t>(n);
            } else {
                lRotationCount = 0;
                uActiveChannel = (uActiveChannel + 1) % uChannelCount;
            }
        }
        // Scratch still holds the previous channel's samples, so a silent channel has to be zeroed
        // before packing.
        if (bNoise)
            Noise(i, n);
        else
            std::memset(fpScratch, 0, sizeScratch);
        pDSP->Pack(fpOut, fpScratch, static_cast<int32_t>(i), lChannels, static_cast<int32_t>(n));
    }
    // Position counts samples per channel, the result counts them across channels: one stereo
    // frame of 588 adds 588 and returns 1176.
    uNoisePosition += n;
    return uChannelCount * n;
}

bool clNoiseTransport::SetTrack(uint32_t n)
{
    // Throws before any state changes, so a bad number leaves the current track playing.
    CheckTrack(n, "SetTrack");
    uCurrentTrack = n;
    uActiveChannel = 0;
    lRotationCount = 0;
    uNoisePosition = 0;
    return true;
}

const char *clNoiseTransport::GetTrackName(uint32_t n)
{
    CheckTrack(n, "GetTrackName");
    return aNames[n - 1];
}

double clNoiseTransport::GetTrackLength(uint32_t)
{
    return dTrackLength;
}

double clNoiseTransport::GetPosition()
{
    return double(uNoisePosition) / GetSampleRate();
}
