// A generated file through the engine, its thread and the WASAPI-shaped layer to a device,
// checked in what the device received: the ALSA "file" plug-in (free-running) and the
// built-in capture endpoint (its own clock, real time). DSD arrives as DoP: a DSF file
// passed through, and a PCM file modulated to DSD256 and decoded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsp/resampling/dsd.h"
#include "outputs/filltarget.h"
#include "outputs/test_hooks.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/alsa_config.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/band_power.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/resample_analysis.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engine.h"

namespace {

// The ALSA null device runs free, faster than the engine at the high rates: its
// underruns are the test's own, played as plain silence with nothing faded, so that
// what reached the device compares bit for bit once they are left out.
[[maybe_unused]] const bool g_bPlainUnderruns = [] {
    miniengine_set_underrun_fades(false);
    return true;
}();

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrames = 2 * kRate; // 2 s
const double kLeftAmplitude = std::pow(10.0, -6.0 / 20.0);
const double kRightAmplitude = std::pow(10.0, -12.0 / 20.0);

// The tones of the FLAC file: 1 kHz at -6 dBFS left, 1.5 kHz at -12 dBFS right.
int32_t Tone(uint64_t k, uint32_t c)
{
    const double dFrequency = c == 0 ? 1000.0 : 1500.0;
    const double dAmplitude = c == 0 ? kLeftAmplitude : kRightAmplitude;
    return static_cast<int32_t>(
        std::lround(32768.0 * dAmplitude * std::sin(2.0 * M_PI * dFrequency * k / kRate)));
}

class clEndToEndEngine : public clTestEngine {
public:
    explicit clEndToEndEngine(clXmlElement *pSettings) : clTestEngine(pSettings)
    {
        bRealOutput = true;
        bRecordBlocks = false;
    }
    ~clEndToEndEngine() override
    {
        try {
            Stop();
        } catch (...) {
        }
    }
    // The block processing runs as in the player.
    void ProcessBlock(const clBlockFormat &Format) override
    {
        clAurivaleEngine::ProcessBlock(Format);
    }
    using clAurivaleEngine::lDither;
    using clAurivaleEngine::sizeDelay;
};

// The engine element of a WASAPI output on that endpoint.
void Settings(clXmlElement &Engine, const char *cpEndpoint, uint32_t uDefaultRate,
              bool bVolumeControl, bool bPackSDM = false)
{
    Engine.SetAttribute("type", "wasapi");
    Engine.SetAttribute("channels", "2");
    if (!bVolumeControl) {
        Engine.SetAttribute("volume_limit", "0");
        Engine.SetAttribute("volume_min", "0");
    }
    clXmlElement *pWasapi = new clXmlElement("wasapi");
    pWasapi->SetAttribute("endpoint", cpEndpoint);
    if (bPackSDM) pWasapi->SetAttribute("pack_sdm", "1");
    Engine.AddElement(pWasapi);
    if (uDefaultRate != 0) {
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", std::to_string(uDefaultRate).c_str());
        Engine.AddElement(pDefaults);
    }
}

// Plays the file to its end and through the idle drain; the engine stops then. With bSDM
// the output runs in SDM mode.
void PlayToTheEnd(clEndToEndEngine &Engine, int32_t lType, const std::string &strPath,
                  bool bSDM = false)
{
    clString strType;
    Engine.Initialize(strType);
    if (bSDM) {
        ASSERT_TRUE(Engine.SetSDM(true));
    }
    ASSERT_TRUE(Engine.SetTransport(lType, clString(strPath.c_str())));
    Engine.Play(-1, false);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Engine.CheckStop() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Engine.GetState(), STATE_STOPPED) << "the engine did not stop by itself";
}

// The frames a free-running device took from the engine: its null slave pulls faster than
// the engine pushes, and each period that found the FIFO short was played as silence. The
// stereo frames from the first non-silent one on, those silent periods left out (a frame of
// the test signals is never silent on both channels).
std::vector<int32_t> WithoutUnderruns(const std::vector<int32_t> &vecWords, size_t *pFirst)
{
    std::vector<int32_t> vecOut;
    *pFirst = vecWords.size() / 2;
    for (size_t f = 0; f < vecWords.size() / 2; f++) {
        if (vecWords[2 * f] == 0 && vecWords[2 * f + 1] == 0) continue;
        if (vecOut.empty()) *pFirst = f;
        vecOut.push_back(vecWords[2 * f]);
        vecOut.push_back(vecWords[2 * f + 1]);
    }
    return vecOut;
}

// The interleaved 32-bit values of raw bytes.
std::vector<int32_t> Words(const std::string &strBytes)
{
    std::vector<int32_t> vecWords(strBytes.size() / 4);
    if (!vecWords.empty()) std::memcpy(vecWords.data(), strBytes.data(), vecWords.size() * 4);
    return vecWords;
}

// Channel c of interleaved stereo words as doubles of full scale 1.0.
std::vector<double> Channel(const std::vector<int32_t> &vecWords, uint32_t c)
{
    std::vector<double> vec(vecWords.size() / 2);
    for (size_t k = 0; k < vec.size(); k++)
        vec[k] = std::ldexp(static_cast<double>(vecWords[2 * k + c]), -31);
    return vec;
}

double Db(double dRatio)
{
    return 20.0 * std::log10(dRatio);
}

// Both tones at their levels on their own channels, in a stretch of a second.
void ExpectTones(const std::vector<double> &vecLeft, const std::vector<double> &vecRight,
                 size_t sizeFirst, double dRate)
{
    const size_t sizeCount = static_cast<size_t>(dRate);
    ASSERT_LE(sizeFirst + sizeCount, vecLeft.size());
    const double *dpLeft = vecLeft.data() + sizeFirst;
    const double *dpRight = vecRight.data() + sizeFirst;
    using resample_analysis::ToneAmplitude;
    EXPECT_NEAR(Db(ToneAmplitude(dpLeft, sizeCount, dRate, 1000.0) / kLeftAmplitude), 0.0, 0.1);
    EXPECT_NEAR(Db(ToneAmplitude(dpRight, sizeCount, dRate, 1500.0) / kRightAmplitude), 0.0, 0.1);
    EXPECT_LT(Db(ToneAmplitude(dpLeft, sizeCount, dRate, 1500.0)), -100.0) << "crosstalk";
    EXPECT_LT(Db(ToneAmplitude(dpRight, sizeCount, dRate, 1000.0)), -100.0) << "crosstalk";
}

TEST(EndToEnd, AlsaFilePlugInReceivesAWavFileBitExact)
{
    AlsaTestConfig Alsa;
    TempDir Dir;
    audiofile::stWavSpec Spec;
    Spec.uFrames = kFrames;
    const std::string strPath = Dir / "signal.wav";
    TempDir::WriteBytes(strPath, audiofile::WavFile(Spec));
    const std::vector<int64_t> vecValues = audiofile::WavValues(Spec);

    clXmlElement Element("engine");
    Settings(Element, "alsa:aurivale_file", 0, false);
    {
        clEndToEndEngine Engine(&Element);
        Engine.lFilter = 0;
        Engine.lDither = 0;
        PlayToTheEnd(Engine, TRANSPORT_WAV, strPath);
    }
    size_t sizeFirst = 0;
    const std::vector<int32_t> vecPlayed = WithoutUnderruns(Words(Alsa.Played()), &sizeFirst);
    // After the FIFO's prefill (the latency target's) and the limiter's look-ahead of 63
    // frames.
    EXPECT_GE(sizeFirst, static_cast<size_t>(kRate * clFillTarget::kMargin) + 63);
    ASSERT_EQ(vecPlayed.size(), 2 * kFrames);
    for (uint64_t k = 0; k < kFrames; k++)
        for (uint32_t c = 0; c < 2; c++)
            ASSERT_EQ(vecPlayed[2 * k + c],
                      static_cast<int32_t>(static_cast<uint32_t>(vecValues[2 * k + c]) << 16))
                << "frame " << k << " channel " << c;
}

// The DoP words a device received, unpacked: per channel the DSD bytes in order. Frames
// of zero words (periods the device played as silence) are left out; the markers of the
// rest alternate 05/FA, the same on every channel of a frame.
std::vector<std::vector<unsigned char>> UnpackDoP(const std::vector<int32_t> &vecWords,
                                                  uint32_t uChannels)
{
    std::vector<std::vector<unsigned char>> vecBytes(uChannels);
    uint32_t uExpected = 0;
    bool bFirst = true;
    for (size_t f = 0; f + uChannels <= vecWords.size(); f += uChannels) {
        bool bZero = true;
        for (uint32_t c = 0; c < uChannels; c++)
            bZero = bZero && vecWords[f + c] == 0;
        if (bZero) continue;
        const uint32_t uMarker = static_cast<uint32_t>(vecWords[f]) >> 24;
        if (bFirst) {
            EXPECT_TRUE(uMarker == 0x05 || uMarker == 0xFA) << "word " << f;
            uExpected = uMarker;
            bFirst = false;
        }
        for (uint32_t c = 0; c < uChannels; c++) {
            const uint32_t uWord = static_cast<uint32_t>(vecWords[f + c]);
            if ((uWord >> 24) != uExpected || (uWord & 0xFF) != 0) {
                ADD_FAILURE() << "DoP word " << f + c << " is " << std::hex << uWord;
                return vecBytes;
            }
            vecBytes[c].push_back(static_cast<unsigned char>(uWord >> 16));
            vecBytes[c].push_back(static_cast<unsigned char>(uWord >> 8));
        }
        uExpected = uExpected == 0x05 ? 0xFA : 0x05;
    }
    return vecBytes;
}

// The DoP words a device received from the DSF file of Spec: the prefill, the file's bytes
// unchanged on both channels, then only the drain's 0x96.
void ExpectTheDsfBytes(const std::vector<int32_t> &vecWords, const audiofile::stDSDSpec &Spec)
{
    const std::vector<std::vector<unsigned char>> vecBytes = UnpackDoP(vecWords, 2);
    ASSERT_FALSE(vecBytes[0].empty());
    // The FIFO's prefill of DSD silence 0xAA comes first (the file never carries 0xAA).
    EXPECT_EQ(vecBytes[0][0], 0xAA) << "the prefill";
    EXPECT_EQ(vecBytes[1][0], 0xAA) << "the prefill";
    // A device pull that found the FIFO short was packed from 0xAA on every channel (the
    // free-running device pulls faster than the engine pushes). Those frames are left out.
    std::vector<std::vector<unsigned char>> vecSound(2);
    for (size_t k = 0; k < vecBytes[0].size() && k < vecBytes[1].size(); k++) {
        if (vecBytes[0][k] == 0xAA && vecBytes[1][k] == 0xAA) continue;
        vecSound[0].push_back(vecBytes[0][k]);
        vecSound[1].push_back(vecBytes[1][k]);
    }
    for (uint32_t c = 0; c < 2; c++) {
        SCOPED_TRACE("channel " + std::to_string(c));
        // The file's bytes unchanged, then only the drain's 0x96.
        const std::vector<unsigned char> &vec = vecSound[c];
        ASSERT_GE(vec.size(), Spec.uBytesPerChannel);
        for (uint64_t k = 0; k < Spec.uBytesPerChannel; k++)
            ASSERT_EQ(vec[k], audiofile::DSDByte(k, c)) << "byte " << k;
        for (size_t k = Spec.uBytesPerChannel; k < vec.size(); k++)
            ASSERT_EQ(vec[k], 0x96) << "after the file, byte " << k;
    }
}

TEST(EndToEnd, AlsaFilePlugInReceivesADsfFileAsDoPBitExact)
{
    AlsaTestConfig Alsa;
    TempDir Dir;
    audiofile::stDSDSpec Spec;
    Spec.uBytesPerChannel = 2822400 / 8; // 1 s of DSD64
    const std::string strPath = Dir / "signal.dsf";
    TempDir::WriteBytes(strPath, audiofile::DSFFile(Spec));

    clXmlElement Element("engine");
    Settings(Element, "alsa:aurivale_file", 0, false, true);
    {
        clEndToEndEngine Engine(&Element);
        PlayToTheEnd(Engine, TRANSPORT_DSD, strPath, true);
    }
    ExpectTheDsfBytes(Words(Alsa.Played()), Spec);
}

TEST(EndToEnd, AlsaFilePlugInPlaysAFlacFileAt705k6)
{
    AlsaTestConfig Alsa;
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = kFrames;
    Spec.SampleAt = Tone;
    const std::string strPath = Dir / "tones.flac";
    WriteFlacFile(strPath, Spec);

    clXmlElement Element("engine");
    Settings(Element, "alsa:aurivale_file", 705600, true);
    uint32_t uRate = 0;
    {
        clEndToEndEngine Engine(&Element);
        Engine.lFilter = 6;
        PlayToTheEnd(Engine, TRANSPORT_FLAC, strPath);
        uRate = Engine.GetSampleRate();
    }
    EXPECT_EQ(uRate, 705600u);
    size_t sizeFirst = 0;
    const std::vector<int32_t> vecPlayed = WithoutUnderruns(Words(Alsa.Played()), &sizeFirst);
    const std::vector<double> vecLeft = Channel(vecPlayed, 0), vecRight = Channel(vecPlayed, 1);
    // 2 s of the tones at 705.6 kHz (then the drain's dithered silence).
    ASSERT_GE(vecLeft.size(), size_t(705600 * 2));
    ExpectTones(vecLeft, vecRight, size_t(705600 / 2), 705600.0);
}

// What the capture endpoint played, as interleaved 32-bit words.
std::vector<int32_t> Captured(uint32_t *puValidBits)
{
    std::string strBytes;
    for (const clCaptureBuffer &Buffer : wasapi_test_capture_record())
        strBytes.append(reinterpret_cast<const char *>(Buffer.vecBytes.data()),
                        Buffer.vecBytes.size());
    const WAVEFORMATEXTENSIBLE Format = wasapi_test_capture_format();
    EXPECT_EQ(Format.Format.wBitsPerSample, 32);
    EXPECT_EQ(Format.Format.nChannels, 2);
    *puValidBits = Format.Samples.wValidBitsPerSample;
    return Words(strBytes);
}

TEST(EndToEnd, CaptureEndpointRecordsADsfFileAsDoPBitExact)
{
    wasapi_test_reset();
    TempDir Dir;
    audiofile::stDSDSpec Spec;
    Spec.uBytesPerChannel = 2822400 / 8; // 1 s of DSD64
    const std::string strPath = Dir / "signal.dsf";
    TempDir::WriteBytes(strPath, audiofile::DSFFile(Spec));

    clXmlElement Element("engine");
    Settings(Element, "capture", 0, false, true);
    {
        clEndToEndEngine Engine(&Element);
        PlayToTheEnd(Engine, TRANSPORT_DSD, strPath, true);
        EXPECT_EQ(Engine.GetSampleRate(), 2822400u);
    }
    uint32_t uValidBits = 0;
    ExpectTheDsfBytes(Captured(&uValidBits), Spec);
}

TEST(EndToEnd, CaptureEndpointRecordsTheFilteredTonesInRealTime)
{
    wasapi_test_reset();
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uFrames = kFrames;
    Spec.SampleAt = Tone;
    const std::string strPath = Dir / "tones.flac";
    const std::vector<int32_t> vecSource = WriteFlacFile(strPath, Spec);

    clXmlElement Element("engine");
    Settings(Element, "capture", 705600, true);
    uint64_t sizeDelay = 0;
    uint64_t uUnderruns = 0;
    {
        clEndToEndEngine Engine(&Element);
        Engine.lFilter = 6;
        Engine.lDither = 5;
        PlayToTheEnd(Engine, TRANSPORT_FLAC, strPath);
        EXPECT_EQ(Engine.GetSampleRate(), 705600u);
        sizeDelay = Engine.sizeDelay;
        uUnderruns = Engine.GetOutputEngine()->GetUnderruns();
    }
    uint32_t uValidBits = 0;
    const std::vector<int32_t> vecWords = Captured(&uValidBits);
    const std::vector<double> vecLeft = Channel(vecWords, 0), vecRight = Channel(vecWords, 1);
    // The FIFO starts with the silence that lets the first block fit under the latency
    // target's floor.
    const size_t sizePrefill = static_cast<size_t>(705600 * clFillTarget::kMargin);
    const size_t sizeBlock = 705600 * 8 / 75;
    const size_t sizeAudio = 705600 * 2;
    ASSERT_GE(vecLeft.size(), sizePrefill + sizeAudio);
    // The prefill is silence; the tones start after the chain's delay, within one block.
    size_t sizeOnset = 0;
    while (sizeOnset < vecLeft.size() && std::fabs(vecLeft[sizeOnset]) < 1e-4)
        sizeOnset++;
    EXPECT_GE(sizeOnset, sizePrefill);
    // A first block that came late on a loaded machine (the device played silence
    // meanwhile) moves the onset by the wait.
    if (uUnderruns == 0)
        EXPECT_LE(sizeOnset, sizePrefill + sizeDelay * 16 + sizeBlock);
    else
        std::printf("%llu underruns; the onset at %zu\n",
                    static_cast<unsigned long long>(uUnderruns), sizeOnset);
    ExpectTones(vecLeft, vecRight, sizeOnset + 705600 / 2, 705600.0);
    // After the 2 s the drain's silence follows (dither of at most a few steps).
    const size_t sizeEnd = sizeOnset + sizeAudio + sizeBlock;
    ASSERT_LT(sizeEnd + 1000, vecLeft.size()) << "no drain recorded";
    for (size_t k = sizeEnd; k < sizeEnd + 1000; k++)
        ASSERT_LT(std::fabs(vecLeft[k]), 1e-6) << k;

    // Images above 22.05 kHz, and what the chain adds beyond the filter's own output.
    const int32_t lLength = 1 << 18;
    const size_t sizeStart = sizeOnset + 705600 / 2;
    for (uint32_t c = 0; c < 2; c++) {
        const std::vector<double> &vec = c == 0 ? vecLeft : vecRight;
        const double dTone = c == 0 ? kLeftAmplitude : kRightAmplitude;
        const std::vector<double> Power =
            band_power::PowerSpectrum(vec.data() + sizeStart, lLength);
        // The tone's images at n x 44.1 kHz +- f, each within +-100 Hz.
        const double dFrequency = c == 0 ? 1000.0 : 1500.0;
        double dImages = 0;
        for (int n = 1; n <= 8; n++)
            for (double dImage : {n * 44100.0 - dFrequency, n * 44100.0 + dFrequency})
                if (dImage < 352800.0)
                    dImages += band_power::InBand(Power, lLength, (dImage - 100) / 705600,
                                                  (dImage + 100) / 705600);
        const double dPower = dTone * dTone / 2;
        EXPECT_LT(10.0 * std::log10(dImages / dPower), -150.0) << "channel " << c;
        // Everything above 22.05 kHz: the images of the source's own 16-bit noise in the
        // filter's transition band lie about 149 dB down.
        const double dAbove = band_power::InBand(Power, lLength, 22050.0 / 705600, 0.5);
        EXPECT_LT(10.0 * std::log10(dAbove / dPower), -140.0) << "channel " << c;
        std::printf("channel %u: tone images %.1f dB, all above 22.05 kHz %.1f dB\n", c,
                    10.0 * std::log10(dImages / dPower), 10.0 * std::log10(dAbove / dPower));
    }
    // The reference: the same decoded samples through a polyphase filter of the same design,
    // aligned with the record by correlation around the onset.
    clPolyphaseDesign Design;
    Design.Initialize(44100, 705600, false, false);
    clPolyphase Reference;
    Reference.Initialize(Design);
    std::vector<double> vecIn(kFrames), vecRef(kFrames * 16 + 64);
    for (uint64_t k = 0; k < kFrames; k++)
        vecIn[k] = vecSource[2 * k] / 32768.0;
    const int32_t lRef =
        Reference.Process(vecRef.data(), int32_t(vecRef.size()), vecIn.data(), int32_t(kFrames));
    const size_t sizeWindow = 705600 / 2;
    const size_t sizeRefStart = 705600 / 2;
    ASSERT_GT(size_t(lRef), sizeRefStart + sizeWindow);
    size_t sizeLag = 0;
    double dBest = 1e300;
    for (size_t sizeCandidate = sizePrefill; sizeCandidate <= sizeOnset + 2; sizeCandidate++) {
        double dResidual = 0;
        for (size_t k = 0; k < 4096 && dResidual < dBest; k++) {
            const double e = vecLeft[sizeCandidate + sizeRefStart + k] - vecRef[sizeRefStart + k];
            dResidual += e * e;
        }
        if (dResidual < dBest) {
            dBest = dResidual;
            sizeLag = sizeCandidate;
        }
    }
    double dResidual = 0, dSignal = 0;
    for (size_t k = 0; k < sizeWindow; k++) {
        const double e = vecLeft[sizeLag + sizeRefStart + k] - vecRef[sizeRefStart + k];
        dResidual += e * e;
        dSignal += vecRef[sizeRefStart + k] * vecRef[sizeRefStart + k];
    }
    EXPECT_LT(10.0 * std::log10(dResidual / dSignal), -150.0)
        << "valid bits " << uValidBits << ", lag " << sizeLag;
    std::printf("beyond the filter: %.1f dB (valid bits %u, lag %zu, onset %zu)\n",
                10.0 * std::log10(dResidual / dSignal), uValidBits, sizeLag, sizeOnset);
}

} // namespace

namespace {

// Per channel, the DSD bytes of unpacked DoP with the device's silence left out: the FIFO's
// prefill and the pulls that found it short, each at least a period of 0xAA on every channel.
// A run of 64 such frames is never modulated sound.
std::vector<std::vector<unsigned char>>
WithoutSDMSilence(const std::vector<std::vector<unsigned char>> &vecBytes, size_t *pRuns)
{
    const size_t sizeMinRun = 128; // bytes: 64 DoP frames
    const size_t sizeCount = std::min(vecBytes[0].size(), vecBytes[1].size());
    std::vector<std::vector<unsigned char>> vecOut(2);
    *pRuns = 0;
    size_t k = 0;
    while (k < sizeCount) {
        size_t sizeRun = 0;
        while (k + sizeRun < sizeCount && vecBytes[0][k + sizeRun] == 0xAA &&
               vecBytes[1][k + sizeRun] == 0xAA)
            sizeRun++;
        if (sizeRun >= sizeMinRun) {
            (*pRuns)++;
            k += sizeRun;
            continue;
        }
        for (size_t j = 0; j < std::max<size_t>(sizeRun, 1) && k < sizeCount; j++, k++) {
            vecOut[0].push_back(vecBytes[0][k]);
            vecOut[1].push_back(vecBytes[1][k]);
        }
    }
    return vecOut;
}

// One channel's DSD bytes decoded to PCM at a 16th of the bit rate.
std::vector<double> DecodeDSD(const std::vector<unsigned char> &vecBytes)
{
    clDSD Decoder;
    Decoder.Initialize(0, 10, false, true);
    std::vector<double> vecPcm(vecBytes.size() * 8);
    Decoder.Convert(vecPcm.data(), vecPcm.size(), vecBytes.data(), vecBytes.size(), 1);
    const int iDecoded = Decoder.Process(vecPcm.data(), static_cast<int>(vecPcm.size()));
    vecPcm.resize(static_cast<size_t>(std::max(iDecoded, 0)));
    return vecPcm;
}

// The ratio of a 1 kHz tone's power to the noise of 20 Hz - 20 kHz outside the tone's
// window skirt (700 - 1300 Hz), in dB, over a power-of-two stretch.
double InBandSNR(const double *dpSignal, int32_t lLength, double dRate)
{
    const std::vector<double> P = band_power::PowerSpectrum(dpSignal, lLength);
    const double dTone = band_power::InBand(P, lLength, 990.0 / dRate, 1010.0 / dRate);
    const double dNoise = band_power::InBand(P, lLength, 20.0 / dRate, 700.0 / dRate) +
                          band_power::InBand(P, lLength, 1300.0 / dRate, 20000.0 / dRate);
    return 10.0 * std::log10(dTone / dNoise);
}

} // namespace

TEST(EndToEnd, CaptureEndpointRecordsAFlacFileModulatedToDSD256)
{
    wasapi_test_reset();
    TempDir Dir;
    stFlacSpec Spec;
    Spec.uBits = 24;
    Spec.uFrames = kFrames;
    // 1 kHz at half of full scale (-6 dBFS) on both channels.
    Spec.SampleAt = [](uint64_t k, uint32_t) {
        return static_cast<int32_t>(
            std::lround(8388608.0 * 0.5 * std::sin(2.0 * M_PI * 1000.0 * k / kRate)));
    };
    const std::string strPath = Dir / "tone24.flac";
    const std::vector<int32_t> vecSource = WriteFlacFile(strPath, Spec);

    clXmlElement Element("engine");
    Settings(Element, "capture", 0, false, true);
    clXmlElement *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("bitrate", "11289600");
    Element.AddElement(pDefaults);
    uint64_t sizeDelay = 0;
    uint32_t uRate = 0;
    bool bPipelined = false;
    {
        clEndToEndEngine Engine(&Element);
        PlayToTheEnd(Engine, TRANSPORT_FLAC, strPath, true);
        uRate = Engine.GetSampleRate();
        sizeDelay = Engine.sizeDelay;
        bPipelined = Engine.bPipelined != 0;
    }
    ASSERT_EQ(uRate, 11289600u);
    uint32_t uValidBits = 0;
    const std::vector<std::vector<unsigned char>> vecBytes = UnpackDoP(Captured(&uValidBits), 2);
    size_t sizeRuns = 0;
    const std::vector<std::vector<unsigned char>> vecSound = WithoutSDMSilence(vecBytes, &sizeRuns);
    const double dBytesPerSecond = 11289600.0 / 8;
    std::printf("recorded %.3f s, sound %.3f s, %zu silent runs, chain delay %llu\n",
                static_cast<double>(vecBytes[0].size()) / dBytesPerSecond,
                static_cast<double>(vecSound[0].size()) / dBytesPerSecond, sizeRuns,
                static_cast<unsigned long long>(sizeDelay));
    // The file's 2 s, then the idle drain: the chain's delay and a block of 8/75 s (two
    // when the channels run pipelined), the FIFO playing out at the stop; the pipelined
    // modulators hold back at most a block of 8/75 s (the drain's last one).
    const double dExpected =
        2.0 + (bPipelined ? 2.0 : 1.0) * 8.0 / 75 + static_cast<double>(sizeDelay) / kRate;
    const double dSound = static_cast<double>(vecSound[0].size()) / dBytesPerSecond;
    EXPECT_LE(dSound, dExpected + 0.001);
    EXPECT_GE(dSound, dExpected - 8.0 / 75 - 0.001);
    EXPECT_EQ(vecSound[0].size(), vecSound[1].size());

    const double dRate = 11289600.0 / 16;
    // The file's own SNR, measured alike on its decoded left channel.
    std::vector<double> vecFile(kFrames);
    for (uint64_t k = 0; k < kFrames; k++)
        vecFile[k] = vecSource[2 * k] / 8388608.0;
    const double dFileSNR = InBandSNR(vecFile.data() + kRate / 4, 65536, kRate);
    for (uint32_t c = 0; c < 2; c++) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const std::vector<double> vecPcm = DecodeDSD(vecSound[c]);
        const int32_t lLength = 1 << 19;
        const size_t sizeStart = static_cast<size_t>(dRate * 0.5);
        ASSERT_GE(vecPcm.size(), sizeStart + lLength);
        const double *dp = vecPcm.data() + sizeStart;
        const double dAmplitude =
            resample_analysis::ToneAmplitude(dp, static_cast<size_t>(lLength), dRate, 1000.0);
        EXPECT_NEAR(Db(dAmplitude / (0.5 * 0.7071067811865475 * 0.5)), 0.0, 0.2);
        const double dSNR = InBandSNR(dp, lLength, dRate);
        EXPECT_NEAR(dSNR, dFileSNR, 3.0);
        std::printf("channel %u: tone %.2f dB, SNR %.1f dB (the file's %.1f dB)\n", c,
                    Db(dAmplitude / (0.5 * 0.7071067811865475 * 0.5)), dSNR, dFileSNR);
    }
}

// A playlist of three WAV files at 44.1 kHz on the capture endpoint, passed through
// unchanged; the second changes after it was added. An entry that cannot be opened or
// set up when it is reached is passed over with a log line and the third plays; one
// that plays at another rate plays whole. No frame of any track that plays is lost,
// at the change of format either (the limiter's look-ahead holds 63 of them).
TEST(EndToEnd, AnEntryThatFailsWhenReachedIsSkippedAndNoFrameIsLost)
{
    struct Case {
        const char *cpName;
        uint32_t uRate; // the second file's new rate; 0: the file is removed
        bool bPlays;
        const char *cpLog; // the line that names the skip
    };
    const Case aCases[] = {
        {"header damaged to 1 Hz", 1, false,
         "Track 2 skipped: clAurivaleEngine::NextNL(): clPlaylist::SetTrack(): "
         "clAudioTransport::OpenURI() failed"},
        {"removed", 0, false, "Track 2 skipped: clAurivaleEngine::NextNL(): "},
        {"8000 Hz, which the output does not take", 8000, false,
         "Track 2 skipped: its format cannot be played (8000 Hz, 2 channels, 16 bits)"},
        {"88.2 kHz, which it takes", 88200, true, nullptr},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        LogCapture Log;
        wasapi_test_reset();
        TempDir Dir;
        audiofile::stWavSpec First, Second, Third;
        First.uFrames = Second.uFrames = Third.uFrames = 22050;
        Second.SampleAt = [](uint64_t k, uint32_t c) {
            return audiofile::Sample(k + 50000, c, 16);
        };
        Third.SampleAt = [](uint64_t k, uint32_t c) {
            return audiofile::Sample(k + 999983, c, 16);
        };
        const std::string strList = Dir / "list.m3u";
        TempDir::WriteBytes(Dir / "1.wav", audiofile::WavFile(First));
        TempDir::WriteBytes(Dir / "2.wav", audiofile::WavFile(Second));
        TempDir::WriteBytes(Dir / "3.wav", audiofile::WavFile(Third));
        TempDir::WriteBytes(strList, Dir / "1.wav" + "\n" + Dir / "2.wav" + "\n" + Dir / "3.wav");
        clXmlElement Element("engine");
        Settings(Element, "capture", 0, false);
        {
            clEndToEndEngine Engine(&Element);
            Engine.lFilter = 0;
            Engine.lDither = 0;
            clString strType;
            Engine.Initialize(strType);
            ASSERT_TRUE(Engine.SetTransport(TRANSPORT_PLAYLIST, clString(strList.c_str())));
            ASSERT_EQ(Engine.GetPlaylist()->GetLastTrack(), 3u);
            if (C.uRate == 0) {
                ASSERT_EQ(std::remove((Dir / "2.wav").c_str()), 0);
            } else {
                Second.uRate = C.uRate;
                TempDir::WriteBytes(Dir / "2.wav", audiofile::WavFile(Second));
            }
            Engine.Play(-1, false);
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!Engine.CheckStop() && std::chrono::steady_clock::now() < tEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(Engine.GetState(), STATE_STOPPED) << "the engine did not stop by itself";
        }
        if (C.cpLog != nullptr) {
            EXPECT_EQ(Log.CountPrefix(C.cpLog), 1u) << C.cpLog;
        }
        // Every frame of the tracks that played, in order, and nothing else.
        std::vector<int64_t> vecExpected = audiofile::WavValues(First);
        if (C.bPlays) {
            const std::vector<int64_t> vecSecond = audiofile::WavValues(Second);
            vecExpected.insert(vecExpected.end(), vecSecond.begin(), vecSecond.end());
        }
        const std::vector<int64_t> vecThird = audiofile::WavValues(Third);
        vecExpected.insert(vecExpected.end(), vecThird.begin(), vecThird.end());
        uint32_t uValidBits = 0;
        size_t sizeFirst = 0;
        const std::vector<int32_t> vecPlayed = WithoutUnderruns(Captured(&uValidBits), &sizeFirst);
        std::printf("%s: %zu frames played of %zu\n", C.cpName, vecPlayed.size() / 2,
                    vecExpected.size() / 2);
        ASSERT_EQ(vecPlayed.size(), vecExpected.size());
        for (size_t i = 0; i < vecExpected.size(); i++)
            ASSERT_EQ(vecPlayed[i],
                      static_cast<int32_t>(static_cast<uint32_t>(vecExpected[i]) << 16))
                << "value " << i;
    }
}
