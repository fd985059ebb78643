// Tests of the pink-noise test signal: layouts and sizes, the turn of the
// rotating track through the channels, the pink spectrum, track numbers and
// reads after Close.
#include <cmath>
#include <complex>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sources/noise.h"

namespace {

// Runs fn and gives back the text of what it throws, so a test can compare the exact message.
// "(none)" stands for a normal return, which makes a missing exception show up as a readable
// mismatch. Anything thrown that is not a std::exception passes through.
std::string NoiseError(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &X) {
        return X.what();
    }
    return "(none)";
}

TEST(Noise, LayoutsAndSizes)
{
    // The last two rows fix the fallback: the match is exact and case-sensitive, so "Stereo" is no
    // error but opens with 8 channels. The frame size is in bytes: 4 per float, 588 samples per
    // channel in 1/75 s at 44100 Hz, so stereo gives 4 * 588 * 2 = 4704.
    struct {
        const char *cpLayout;
        uint32_t uChannels;
    } aCases[] = {{"stereo", 2}, {"5.1", 6}, {"7.1", 8}, {"", 8}, {"Stereo", 8}};
    for (const auto &Case : aCases) {
        clNoiseTransport Noise;
        EXPECT_TRUE(Noise.Open(Case.cpLayout));
        EXPECT_EQ(Noise.GetChannels(), Case.uChannels) << Case.cpLayout;
        EXPECT_EQ(Noise.GetFrameSize(), 4 * 588 * Case.uChannels) << Case.cpLayout;
    }
    // This transport is never opened, so the rate and sample format must hold before Open; the
    // channel count is the part that depends on the layout.
    clNoiseTransport Noise;
    EXPECT_EQ(Noise.GetSampleRate(), 44100u);
    EXPECT_EQ(Noise.GetCurrentTrackRate(), 44100u);
    EXPECT_EQ(Noise.GetSampleSize(), 4u);
    EXPECT_EQ(Noise.GetBits(), 32u);
    EXPECT_TRUE(Noise.IsFloat());
    EXPECT_FALSE(Noise.IsDSD());
    EXPECT_FALSE(Noise.IsSupported(clString(), clString("a.wav")));
}

TEST(Noise, ReadsAreNeverShortAndMoveThePosition)
{
    clNoiseTransport Noise;
    Noise.Open("stereo");
    ASSERT_TRUE(Noise.SetTrack(1));
    std::vector<float> vecBlock(8 * 588 * 2);
    // Read takes a number of frames and returns samples counted over all channels, here 8 * 588 *
    // 2 = 9408. With 75 frames to the second, 75 reads of 8 frames make 600 frames, or 8 s, which
    // leaves 5932 of the track's 5940 s. The total remaining adds the whole second track.
    for (int i = 0; i < 75; i++)
        ASSERT_EQ(Noise.Read(vecBlock.data(), 8), 4704u * 2);
    EXPECT_DOUBLE_EQ(Noise.GetPosition(), 8.0);
    EXPECT_DOUBLE_EQ(Noise.GetRemaining(), 5932.0);
    EXPECT_DOUBLE_EQ(Noise.GetTotalRemaining(), 5932.0 + 5940.0);
    // Seeking leaves the position where it was.
    Noise.SeekForward(10);
    EXPECT_DOUBLE_EQ(Noise.GetPosition(), 8.0);
}

// Which channels carry anything in each block of reads of 8 frames.
std::vector<std::vector<bool>> Activity(clNoiseTransport &Noise, int iBlocks)
{
    // The buffer is sized from the channel count, so the layout must have been opened before the
    // call, and a track set, since reads before SetTrack give zeros.
    const uint32_t uChannels = Noise.GetChannels();
    std::vector<float> vecBlock(8 * 588 * uChannels);
    std::vector<std::vector<bool>> vecActive;
    for (int b = 0; b < iBlocks; b++) {
        Noise.Read(vecBlock.data(), 8);
        std::vector<bool> vecAny(uChannels, false);
        // Samples are interleaved, so k % uChannels is the channel. One non-zero sample is enough
        // to mark it, which is why a block in which the turn passes on shows two active channels.
        for (size_t k = 0; k < vecBlock.size(); k++)
            if (vecBlock[k] != 0.0f) vecAny[k % uChannels] = true;
        vecActive.push_back(vecAny);
    }
    return vecActive;
}

TEST(Noise, RotationPassesThroughEveryChannel)
{
    clNoiseTransport Noise;
    Noise.Open("stereo");
    ASSERT_TRUE(Noise.SetTrack(2));
    const auto vecActive = Activity(Noise, 140);
    // A block holds 4704 samples per channel and a turn ends when the count would reach 220500.
    // After 46 blocks the count is 216384; block 47 would make it 221088, so channel 0 ends there
    // and channel 1 starts in the same block. Channel 1 ends in block 93, but channel 0 has
    // already been passed in that block and resumes in 94.
    for (int b = 1; b <= 140; b++) {
        const bool b0 = (b >= 1 && b <= 47) || b >= 94;
        // Channel 0's last block hands over to channel 1 within block 140.
        const bool b1 = (b >= 47 && b <= 93) || b == 140;
        EXPECT_EQ(vecActive[b - 1][0], b0) << "block " << b;
        EXPECT_EQ(vecActive[b - 1][1], b1) << "block " << b;
    }
    clNoiseTransport Eight;
    Eight.Open("7.1");
    ASSERT_TRUE(Eight.SetTrack(2));
    // Each turn lasts 47 blocks and shares its last block with the next channel, so channel 7 runs
    // from block 323 to 369. Channel 0 is back from 370, and the 378 blocks read here reach well
    // into its second turn.
    const auto vecEight = Activity(Eight, 47 * 8 + 2);
    // The turn as the rule gives it: a channel stays until its count would
    // reach 5 s; the next channel in order starts within the same block.
    uint32_t uActive = 0;
    int64_t llCount = 0;
    for (size_t b = 0; b < vecEight.size(); b++) {
        std::vector<bool> vecWant(8, false);
        // The ascending order matters: when uActive moves on inside the loop, the next channel is
        // still to come and is marked in this block too. From channel 7 back to 0 there is no such
        // overlap. The count restarts at 0, without carrying over the excess.
        for (uint32_t i = 0; i < 8; i++) {
            if (i != uActive) continue;
            vecWant[i] = true;
            if (llCount + 4704 < 220500) {
                llCount += 4704;
            } else {
                llCount = 0;
                uActive = (uActive + 1) % 8;
            }
        }
        ASSERT_EQ(vecEight[b], vecWant) << "block " << b + 1;
    }
    EXPECT_TRUE(vecEight.back()[0]);
}

// An in-place radix-2 complex FFT of a power-of-two size.
void FFT(std::vector<std::complex<double>> &vecData)
{
    const size_t n = vecData.size();
    // Reorders the data by bit-reversed index; j counts like i, but with the carry running from
    // the top bit down. For n = 8, i = 1, 2, 3 give j = 4, 2, 6, so 1 and 4 change places, as do 3
    // and 6. The test i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t uBit = n >> 1;
        for (; j & uBit; uBit >>= 1)
            j ^= uBit;
        j ^= uBit;
        if (i < j) std::swap(vecData[i], vecData[j]);
    }
    // Joins transforms of half the length into longer ones, doubling uLen each pass. The result is
    // not scaled, which does no harm here because the bands are compared as ratios.
    for (size_t uLen = 2; uLen <= n; uLen <<= 1) {
        const std::complex<double> Step = std::polar(1.0, -2 * M_PI / double(uLen));
        for (size_t i = 0; i < n; i += uLen) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < uLen / 2; k++, w *= Step) {
                const std::complex<double> a = vecData[i + k], b = vecData[i + k + uLen / 2] * w;
                vecData[i + k] = a + b;
                vecData[i + k + uLen / 2] = a - b;
            }
        }
    }
}

TEST(Noise, AllChannelsPinkAndDistinct)
{
    clNoiseTransport Noise;
    Noise.SeedGenerator(1);
    Noise.Open("5.1");
    ASSERT_TRUE(Noise.SetTrack(1));
    const int iBlock = 8 * 588;
    std::vector<float> vecBlock(iBlock * 6);
    // Power per octave band of channel 0 over many blocks, through a plain
    // DFT of 4096-sample stretches.
    const int iN = 4096;
    std::vector<double> vecBand(6, 0.0);
    std::vector<float> vecChannel;
    for (int b = 0; b < 120; b++) {
        ASSERT_EQ(Noise.Read(vecBlock.data(), 8), uint32_t(iBlock * 6));
        // Every channel carries noise in every block (the filters' start-up
        // aside), each a stretch of its own.
        for (int c = 0; c < 6; c++) {
            int iSame = 0, iZero = 0;
            for (int k = 0; k < iBlock; k++) {
                iZero += vecBlock[k * 6 + c] == 0.0f;
                // Compares with the neighbouring channel of the same sample time. The c > 0 test
                // must come first, or k = 0 would read before the start of the buffer.
                iSame += c > 0 && vecBlock[k * 6 + c] == vecBlock[k * 6 + c - 1];
            }
            ASSERT_LT(iZero, b == 0 ? iBlock : 10) << "block " << b << " channel " << c;
            ASSERT_LT(iSame, 10) << "block " << b << " channel " << c;
        }
        for (int k = 0; k < iBlock; k++)
            vecChannel.push_back(vecBlock[k * 6]);
    }
    const double aCentres[] = {250, 500, 1000, 2000, 4000, 8000};
    int iFrames = 0;
    std::vector<std::complex<double>> vecFrame(iN);
    for (size_t uStart = 0; uStart + iN <= vecChannel.size(); uStart += iN, iFrames++) {
        // The Hann window limits leakage, so the strong low frequencies do not spill into the
        // weaker high bins and lift their sums.
        for (int t = 0; t < iN; t++)
            vecFrame[t] = (0.5 - 0.5 * std::cos(2 * M_PI * t / iN)) * vecChannel[uStart + t];
        FFT(vecFrame);
        for (int o = 0; o < 6; o++) {
            // Turns the band edges, half an octave either side of the centre, into bins of about
            // 10.8 Hz. For 250 Hz that gives 16 to 33, and the 500 Hz band starts at 33; as the
            // upper edge is left out, no bin counts twice.
            const int iLow = int(std::lround(aCentres[o] / std::sqrt(2.0) * iN / 44100));
            const int iHigh = int(std::lround(aCentres[o] * std::sqrt(2.0) * iN / 44100));
            for (int f = iLow; f < iHigh; f++)
                vecBand[o] += std::norm(vecFrame[f]);
        }
    }
    ASSERT_GT(iFrames, 10);
    for (int o = 1; o < 6; o++) {
        // Pink noise has equal power in each octave, so each band should match the 250 Hz band at
        // 0 dB. The 0.5 dB allowed is about 12 % in power.
        const double dDB = 10 * std::log10(vecBand[o] / vecBand[0]);
        EXPECT_NEAR(dDB, 0.0, 0.5) << aCentres[o];
    }
}

TEST(Noise, TrackNumbersAndNames)
{
    clNoiseTransport Noise;
    Noise.Open("stereo");
    EXPECT_EQ(NoiseError([&] { Noise.SetTrack(0); }), "clNoiseTransport::SetTrack(): uiTrack == 0");
    EXPECT_EQ(NoiseError([&] { Noise.SetTrack(3); }),
              "clNoiseTransport::SetTrack(): uiTrack >= NOISE_LAST");
    EXPECT_EQ(NoiseError([&] { Noise.GetTrackName(0); }),
              "clNoiseTransport::GetTrackName(): uiTrack == 0");
    EXPECT_EQ(NoiseError([&] { Noise.GetTrackName(3); }),
              "clNoiseTransport::GetTrackName(): uiTrack >= NOISE_LAST");
    EXPECT_STREQ(Noise.GetTrackName(1), "Pink noise on all channels");
    EXPECT_STREQ(Noise.GetTrackName(2), "Rotating pink noise");
    // Unlike SetTrack and GetTrackName, the length query does not refuse a number past the last
    // track.
    EXPECT_EQ(Noise.GetTrackLength(7), 5940.0);
    EXPECT_EQ(Noise.GetLastTrack(), 2u);
    ASSERT_TRUE(Noise.SetTrack(1));
    EXPECT_TRUE(Noise.Next());
    EXPECT_EQ(Noise.GetTrack(), 2u);
    EXPECT_TRUE(Noise.Prev());
    EXPECT_EQ(Noise.GetTrack(), 1u);
}

TEST(Noise, BeforeSetTrackSilentAfterCloseRefused)
{
    clNoiseTransport Noise;
    Noise.Open("stereo");
    // Filled with ones so that the zeros checked below must have been written by Read. The
    // position still advances by one frame, 1/75 s, although no track is set.
    std::vector<float> vecBlock(588 * 2, 1.0f);
    ASSERT_EQ(Noise.Read(vecBlock.data(), 1), 1176u);
    for (float f : vecBlock)
        ASSERT_EQ(f, 0.0f);
    EXPECT_DOUBLE_EQ(Noise.GetPosition(), 588 / 44100.0);
    ASSERT_TRUE(Noise.SetTrack(1));
    Noise.Close();
    EXPECT_EQ(NoiseError([&] { Noise.Read(vecBlock.data(), 1); }),
              "clFilter::Put(): unsupported convolution type");
    // A second Open with another layout prepares the filters again.
    Noise.Open("5.1");
    std::vector<float> vecSix(588 * 6);
    EXPECT_EQ(Noise.Read(vecSix.data(), 1), 588u * 6);
}

} // namespace
