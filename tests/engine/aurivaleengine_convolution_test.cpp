// Convolution: the impulse responses' set-up from the settings (lengths, rates, resampling,
// HF expansion, gain compensation, the log), the measured effect of the filters on the
// channels' blocks, switching them on and off (also during playback on the engine thread),
// and damaged, foreign, huge and remote impulse files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dsp/resampling/filter.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/engine_harness.h"
#include "tests/support/error_text.h"
#include "tests/support/gpu_stages.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engine.h"

namespace {

using Script = clScriptedTransport::clScript;
using Content = clScriptedTransport::Content;
using namespace audiofile;

// A mono (or uChannels) 64-bit float WAV file of these samples.
std::string IRFile(const std::vector<double> &vecSamples, uint32_t uRate, uint32_t uChannels = 1)
{
    // Container and valid bits are both 64 with the float flag set, so the samples are stored as
    // unrounded doubles and later comparisons can be as tight as 1e-12 or exact.
    stWavSpec Spec;
    Spec.uChannels = uChannels;
    Spec.uRate = uRate;
    Spec.uContainerBits = 64;
    Spec.uValidBits = 64;
    Spec.bFloat = true;
    std::string strData;
    // Each sample is written once per channel, next to each other as WAV frames are interleaved:
    // {0.5, 1.0} with two channels becomes 0.5, 0.5, 1.0, 1.0.
    for (double d : vecSamples)
        for (uint32_t c = 0; c < uChannels; c++) {
            uint64_t uBits;
            // The copy takes the double's bit pattern without a conversion or an aliasing
            // violation; PutLE then writes it low byte first, the order WAV files use.
            std::memcpy(&uBits, &d, 8);
            PutLE(strData, uBits, 8);
        }
    const std::string strBody = "WAVE" + Chunk("fmt ", FormatChunk(Spec)) + Chunk("data", strData);
    std::string strFile = "RIFF";
    // The RIFF size counts what follows its own field, so it includes the "WAVE" tag and both
    // chunks but not the first 8 bytes of the file.
    PutLE(strFile, strBody.size(), 4);
    return strFile + strBody;
}

// A unit impulse after uDelay zeros, uLength samples in all.
std::vector<double> DelayedImpulse(size_t uDelay, size_t uLength, double dValue = 1.0)
{
    std::vector<double> vec(uLength, 0.0);
    // The index is not checked, so uDelay must be below uLength. The zeros after the impulse are
    // deliberate test material: the engine's effective length ends at the last non-zero sample.
    vec[uDelay] = dValue;
    return vec;
}

// A decaying noise burst (fixed seed).
std::vector<double> NoiseBurst(size_t uLength)
{
    std::vector<double> vec(uLength);
    // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on every run and
    // platform. Tests that generate the burst twice therefore compare like with like.
    uint32_t uState = 12345;
    for (size_t k = 0; k < uLength; k++) {
        uState = uState * 1664525u + 1013904223u;
        // The division maps the state to -0.5 up to just below 0.5. The envelope falls by a factor
        // e every 200 samples, so near sample 700 it is about 0.03 of its starting value.
        vec[k] = (double(uState) / 4294967296.0 - 0.5) * std::exp(-double(k) / 200.0);
    }
    return vec;
}

// A minimum-phase response: its energy at the very start, decaying.
std::vector<double> MinimumPhase(size_t uLength)
{
    // Sample 0 is 0.9^0 * cos(0) = 1 and sample 1 already only about 0.86, so the peak sits at
    // index 0. The negative shift case of the HF expansion depends on that.
    std::vector<double> vec(uLength);
    for (size_t k = 0; k < uLength; k++)
        vec[k] = std::pow(0.9, double(k)) * std::cos(0.3 * double(k));
    return vec;
}

// The using declarations make inherited engine members public here, so tests can call single steps
// such as ExpandHF without a whole set-up, or set bRun by hand, while the engine code itself stays
// the one under test.
class clConvEngine : public clEngineHarness {
public:
    explicit clConvEngine(clXmlElement *pSettings, uint32_t uChannels = 2)
        : clEngineHarness(uChannels, 24, pSettings)
    {
    }
    using clAurivaleEngine::bExpandHF;
    using clAurivaleEngine::bRun;
    using clAurivaleEngine::ExpandHF;
    using clAurivaleEngine::GetImpulseGain;
    using clAurivaleEngine::GetImpulseLength;
    using clAurivaleEngine::InitConvolution;
    using clAurivaleEngine::IRDesign;
    using clAurivaleEngine::IRPolyphase;
    using clAurivaleEngine::lConvolutionEngine;
    using clAurivaleEngine::LoadImpulse;
    using clAurivaleEngine::uBaseRate;
};

// The engine settings with a convolution element of these attributes and "impulse"
// children (channel, path).
struct clSettings {
    // Builds the tree bottom up: attributes and impulse children go into the convolution element,
    // which is then added to Engine. Channel numbers and paths pass through as text without a
    // check, so a test can hand the engine a channel such as "32".
    clSettings(const std::vector<std::pair<std::string, std::string>> &vecAttributes,
               const std::vector<std::pair<std::string, std::string>> &vecImpulses)
        : Engine("engine")
    {
        pConv = new clXmlElement("convolution");
        for (const auto &A : vecAttributes)
            pConv->SetAttribute(A.first.c_str(), A.second.c_str());
        for (const auto &I : vecImpulses) {
            clXmlElement *pImpulse = new clXmlElement("impulse");
            pImpulse->SetAttribute("channel", I.first.c_str());
            pImpulse->SetAttribute("wav", I.second.c_str());
            pConv->AddElement(pImpulse);
        }
        Engine.AddElement(pConv);
    }
    clXmlElement Engine;
    // Points to the element inside the tree, so a test can still add attributes after
    // construction, such as "enabled" or "gain_comp". This has to happen before an engine is built
    // on the settings.
    clXmlElement *pConv;
};

Script Track(uint32_t uRate, Content eContent = Content::Sine, uint32_t uChannels = 2)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = uChannels;
    S.uSampleSize = 3;
    S.uBits = 24;
    S.eContent = eContent;
    S.dFrequency = 997.0;
    // Thirty seconds of signal, for example 1,323,000 frames at 44.1 kHz.
    S.uLength = uRate * 30;
    return S;
}

// Blocks of channel c's filtered input, joined: lBlocks blocks of a fresh chain (filter 0 at
// the source rate, no dither) on this settings element.
std::vector<double> RunBlocks(clXmlElement *pSettings, uint32_t uRate, int iBlocks, uint32_t c = 0,
                              const std::function<void(clConvEngine &, int)> &fnBetween = nullptr)
{
    // Every call builds its own engine, so no filter history carries over and two runs can be
    // compared sample by sample. The source, filter and dither are chosen before SetUp, which
    // builds the chain from them.
    clConvEngine Engine(pSettings);
    Engine.UseSource(Track(uRate));
    Engine.lFilter = 0;
    Engine.lDither = 0;
    Engine.SetUp(uRate);
    Engine.StartPool();
    std::vector<double> vecOut;
    for (int b = 0; b < iBlocks; b++) {
        // The hook runs ahead of the block with its index. At index 0 the set-up is done but no
        // audio has passed yet, so a switch made there already applies to the first block.
        if (fnBetween) fnBetween(Engine, b);
        const uint64_t uFrames = Engine.NextBlock();
        EXPECT_GT(uFrames, 0u);
        // Appends sizeFrames samples whatever count NextBlock returned, so that the result divides
        // evenly into blocks and a block's position can be worked out from its index.
        vecOut.insert(vecOut.end(), Engine.Input(c), Engine.Input(c) + Engine.sizeFrames);
    }
    return vecOut;
}

// Tests that use it declare it before their engine, so C++ destroys the directory object after the
// engine that was given paths into it.
struct clIRDir {
    TempDir Dir;
    std::string Write(const std::string &strName, const std::string &strBytes)
    {
        const std::string strPath = Dir / strName;
        TempDir::WriteBytes(strPath, strBytes);
        return strPath;
    }
};

TEST(Convolution, DisabledOrAbsentBuildsNothingAndConvReportsDisabled)
{
    clIRDir Files;
    const std::string strIR = Files.Write("ir.wav", IRFile(DelayedImpulse(3, 16), 44100));
    // The casts give both entries the type const char *; a braced list of "0" and a plain nullptr
    // has no common type for the loop to deduce. The null entry stands for leaving the attribute
    // out.
    for (const char *cpEnabled :
         {static_cast<const char *>("0"), static_cast<const char *>(nullptr)}) {
        clSettings Settings({}, {{"0", strIR}});
        if (cpEnabled != nullptr) Settings.pConv->SetAttribute("enabled", cpEnabled);
        clXmlElement Bare("engine");
        // Bare has no convolution element at all. Together with the outer loop this covers an
        // element switched off, an element without the attribute, and no element, all of which
        // must behave alike.
        for (bool bBare : {false, true}) {
            // A fresh capture for each engine, otherwise the "Convolution disabled" line that
            // Conv(true) logs in one pass would spoil the zero count in the next.
            LogCapture Log;
            clConvEngine Engine(bBare ? &Bare : &Settings.Engine);
            Engine.UseSource(Track(44100));
            Engine.lFilter = 0;
            Engine.SetUp(44100);
            EXPECT_EQ(Engine.bConvolutionReady, 0);
            for (uint32_t c = 0; c < 32; c++)
                EXPECT_EQ(Engine.ConvFilter[c], nullptr);
            EXPECT_EQ(Log.CountPrefix("Convolution"), 0u);
            EXPECT_EQ(Log.CountPrefix("Longest IR"), 0u);
            // Conv returns the state that results, not the one asked for: a request to switch on
            // yields false here because convolution is not enabled in the settings.
            EXPECT_FALSE(Engine.Conv(true));
            EXPECT_TRUE(Log.Has('&', "Convolution disabled"));
            EXPECT_FALSE(Engine.GetConv());
        }
    }
}

TEST(Convolution, TwoChannelsConfiguredLogTheOthersAndSucceed)
{
    clIRDir Files;
    const std::string strIR = Files.Write("ir.wav", IRFile(DelayedImpulse(3, 16), 44100));
    // Channel 32 lies just past the last slot, 31. Its entry must neither fail the set-up nor
    // count as a response for another channel.
    clSettings Settings({{"enabled", "1"}}, {{"0", strIR}, {"1", strIR}, {"32", strIR}});
    LogCapture Log;
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    Engine.SetUp(44100);
    EXPECT_EQ(Engine.bConvolutionReady, 1);
    EXPECT_EQ(Engine.bImpulseLoaded[0], 1);
    EXPECT_EQ(Engine.bImpulseLoaded[1], 1);
    for (uint32_t c = 2; c < 32; c++) {
        EXPECT_EQ(Engine.bImpulseLoaded[c], 0);
        EXPECT_TRUE(Log.Has('#', "No impulse response for channel " + std::to_string(c))) << c;
    }
    // Slots 2 to 31 make 30 lines. The total also rules out duplicates and an extra line for the
    // out-of-range channel, which the checks by name would miss.
    EXPECT_EQ(Log.CountPrefix("No impulse response for channel "), 30u);
    // The file has 16 samples, but the length ends at the last non-zero one: the impulse at index
    // 3 gives 3 + 1 = 4.
    EXPECT_TRUE(Log.Has(' ', "Longest IR: 4"));
    EXPECT_EQ(Log.CountPrefix("Impulse response resampled"), 0u);
    EXPECT_GT(Engine.IRDesign.GetLength(), 0) << "the design is made for equal rates too";
    EXPECT_TRUE(Log.Has(' ', "Convolution engine ready and enabled"));
    // Bit value 2 of uOffload is clear with the filters on the CPU; the emulated GPU test expects
    // the same bit to be set.
    EXPECT_EQ(Engine.uOffload & 2u, 0u);
}

TEST(Convolution, RatePairsResampleAndExpand)
{
    clIRDir Files;
    // The ratio is source rate over file rate: 88200 / 44100 = 2 and 44100 / 96000 = 0.459375.
    // Both cases ask for HF expansion, but only the upsampled response has an empty band above its
    // old Nyquist frequency to fill.
    struct clCase {
        uint32_t uFileRate, uSourceRate;
        const char *cpRatio;
        bool bExpanded;
    } const kCases[] = {{44100, 88200, "2", true}, {96000, 44100, "0.459375", false}};
    for (const clCase &Case : kCases) {
        SCOPED_TRACE(Case.cpRatio);
        const std::string strIR = Files.Write("ir" + std::to_string(Case.uFileRate) + ".wav",
                                              IRFile(DelayedImpulse(400, 800), Case.uFileRate));
        clSettings Settings({{"enabled", "1"}, {"expand_hf", "1"}}, {{"0", strIR}});
        LogCapture Log;
        clConvEngine Engine(&Settings.Engine);
        Engine.UseSource(Track(Case.uSourceRate));
        Engine.lFilter = 0;
        Engine.SetUp(Case.uSourceRate);
        EXPECT_EQ(Engine.bConvolutionReady, 1);
        EXPECT_TRUE(
            Log.Has(' ', std::string("Impulse response resampled with ratio: ") + Case.cpRatio));
        // Compares two booleans, so the downsampling case also proves that the expansion line is
        // absent.
        EXPECT_EQ(Log.Has(' ', "HF expansion for channel 0"), Case.bExpanded);
    }
}

TEST(Convolution, UpsampledResponseIsScaledByTheInverseRatio)
{
    // A delayed unit impulse at 44.1 kHz on an 88.2 kHz source: the interpolator doubles the
    // samples' sum, the 1/2 brings the response's gain back to unity.
    clIRDir Files;
    const std::string strIR = Files.Write("ir.wav", IRFile(DelayedImpulse(400, 800), 44100));
    clSettings Settings({{"enabled", "1"}}, {{"0", strIR}});
    LogCapture Log;
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(88200));
    Engine.lFilter = 0;
    Engine.SetUp(88200);
    bool bFound = false;
    for (const std::string &strText : Log.Texts()) {
        // A match at position 0 makes this a prefix test; other log lines are skipped.
        if (strText.rfind("Convolution filter of length ", 0) != 0) continue;
        bFound = true;
        double dGain = 0, dMin = 0, dMax = 0;
        int iLength = 0;
        // Four conversions must succeed. If the wording of the log line changes, the test stops
        // here instead of comparing zeros that were never filled in.
        ASSERT_EQ(std::sscanf(strText.c_str(),
                              "Convolution filter of length %d initialized for channel 0 = %lf "
                              "dB (%lf - %lf)",
                              &iLength, &dGain, &dMin, &dMax),
                  4)
            << strText;
        // The impulse of height 1 keeps a peak of about 1 through the interpolator, and the factor
        // 1/2 leaves 0.5. The samples' sum goes from about 2 to 1, which is 0 dB.
        EXPECT_NEAR(dMax, 0.5, 0.01);
        EXPECT_NEAR(dGain, 0.0, 0.1);
    }
    // Without this the test would pass with no filter line logged at all, since the checks sit
    // inside the loop.
    EXPECT_TRUE(bFound);
}

TEST(Convolution, ExpandHFRaisesTheBandAboveTheOldNyquistFrequency)
{
    clXmlElement Settings("engine");
    clConvEngine Engine(&Settings);
    // No set-up runs in this test, so the base rate, the filter design and the polyphase stage are
    // prepared by hand. The design has to come first because the polyphase stage is initialized
    // from it.
    Engine.uBaseRate = 88200;
    Engine.IRDesign.Initialize(44100, 88200, 7.0);
    Engine.IRPolyphase[0].Initialize(Engine.IRDesign);
    // The upsampled delayed impulse, as LoadImpulse makes it.
    const std::vector<double> vecIn = DelayedImpulse(1000, 2048);
    // Room for 2 * 2048 = 4096 samples from the response plus the interpolator's tail.
    std::vector<double> vecUp(6000, 0.0);
    const int32_t a =
        Engine.IRPolyphase[0].Process(vecUp.data(), 6000, vecIn.data(), int32_t(vecIn.size()));
    // Feeding as many zeros as the interpolator is long pushes out the samples still held in its
    // history. Without them the end of the response would be cut off.
    std::vector<double> vecZeros(size_t(Engine.IRPolyphase[0].GetLength()), 0.0);
    // Continues right behind the first a samples with the capacity reduced by the same amount, so
    // the two parts join into one response of a + b samples.
    const int32_t b = Engine.IRPolyphase[0].Process(vecUp.data() + a, 6000 - a, vecZeros.data(),
                                                    int32_t(vecZeros.size()));
    const int32_t n = a + b;
    clDSPAlloc Impulse;
    double *dp = AlignedBlockFor<double>(Impulse, n, 64);
    for (int32_t k = 0; k < n; k++)
        dp[k] = vecUp[size_t(k)] * 0.5;

    // Evaluates the Fourier sum at a single frequency and returns its magnitude in dB. The
    // magnitude ignores the phase, so a delay of the response does not change the result; a lone
    // unit impulse gives 0 dB at every frequency.
    const auto Level = [](const double *dpX, int32_t lCount, double dFreq) {
        double dRe = 0, dIm = 0;
        for (int32_t k = 0; k < lCount; k++) {
            dRe += dpX[k] * std::cos(2 * M_PI * dFreq * k / 88200.0);
            dIm += dpX[k] * std::sin(2 * M_PI * dFreq * k / 88200.0);
        }
        return 20.0 * std::log10(std::hypot(dRe, dIm));
    };
    // 18 kHz lies inside the original band, which ends at 22.05 kHz, and serves as the reference
    // level for the band to be filled.
    const double dBelow = Level(dp, n, 18000.0);
    EXPECT_LT(Level(dp, n, 35000.0), dBelow - 60.0) << "the band is empty before";

    LogCapture Log;
    const int32_t lNew = Engine.ExpandHF(Impulse, n, 2.0);
    EXPECT_EQ(lNew, std::max(n + 511, clDSPOp::ToPowerOfTwo(n))) << "511 taps designed";
    // The response has grown by at least 511 samples beyond the n the block was made for, so the
    // pointer is fetched again; the old one may no longer be valid.
    dp = static_cast<double *>(Impulse.GetPtr());
    for (double dFreq : {30000.0, 35000.0, 40000.0})
        EXPECT_NEAR(Level(dp, lNew, dFreq), dBelow, 1.0) << dFreq;
    // The expansion must add to the upper band without changing the level of the band that was
    // there already.
    EXPECT_NEAR(Level(dp, lNew, 18000.0), dBelow, 1.0);

    // A minimum-phase response: its peak comes before the high-pass's centre.
    const std::vector<double> vecMin = MinimumPhase(2048);
    clDSPAlloc MinImpulse;
    double *dpMin = AlignedBlockFor<double>(MinImpulse, 2048, 64);
    std::copy(vecMin.begin(), vecMin.end(), dpMin);
    // An expansion that cannot be aligned is skipped: the length comes back unchanged and, as the
    // loop below checks, so does every sample.
    EXPECT_EQ(Engine.ExpandHF(MinImpulse, 2048, 2.0), 2048);
    // Its peak at 0 lies before the high-pass's centre: the shift is minus that centre.
    EXPECT_EQ(Log.CountPrefix("warning: negative shift, would wrap - -2"), 1u);
    for (size_t k = 0; k < vecMin.size(); k++)
        ASSERT_EQ(static_cast<double *>(MinImpulse.GetPtr())[k], vecMin[k]);
}

TEST(Convolution, InconsistentRatesAndForeignFilesFail)
{
    clIRDir Files;
    const std::string str44 = Files.Write("a.wav", IRFile(DelayedImpulse(3, 16), 44100));
    const std::string str48 = Files.Write("b.wav", IRFile(DelayedImpulse(3, 16), 48000));
    const std::string strStereo = Files.Write("s.wav", IRFile(DelayedImpulse(3, 16), 44100, 2));
    const std::string kInconsistent =
        "clAurivaleEngine::InitConvolution(): inconsistent impulse response sampling rates";
    // The first pair differs in rate. In the second both files are 44.1 kHz, but the stereo one is
    // refused when it is read, and next to a good file that is reported as inconsistent rates too.
    for (const auto &Pair :
         std::vector<std::pair<std::string, std::string>>{{str44, str48}, {str44, strStereo}}) {
        clSettings Settings({{"enabled", "1"}}, {{"0", Pair.first}, {"1", Pair.second}});
        clConvEngine Engine(&Settings.Engine);
        Engine.UseSource(Track(44100));
        Engine.lFilter = 0;
        EXPECT_EQ(ErrorText([&] { Engine.SetUp(44100); }), kInconsistent);
        EXPECT_EQ(Engine.bConvolutionReady, 0);
    }
    // Alone, the same stereo file has no other rate to disagree with. The set-up then completes
    // without an exception, logs the reason and leaves convolution not ready.
    clSettings Settings({{"enabled", "1"}}, {{"0", strStereo}});
    LogCapture Log;
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    Engine.SetUp(44100);
    EXPECT_TRUE(Log.Has('?', "Zero length impulse responses"));
    EXPECT_TRUE(Log.Has('#', "Retrieving impulse length for file '" + strStereo +
                                 "' failed: channels > 1"));
    EXPECT_EQ(Engine.bConvolutionReady, 0);
}

TEST(Convolution, DamagedHugeAndMissingFiles)
{
    clIRDir Files;
    const std::string strGood = Files.Write("good.wav", IRFile(DelayedImpulse(3, 16), 44100));
    // A data chunk declaring more than the file holds.
    std::string strCut = IRFile(DelayedImpulse(3, 1000), 44100);
    // The header still declares 8000 bytes for 1000 samples while 4000 remain. The impulse at
    // index 3 lies in the part that is kept, so the response is still usable.
    strCut.resize(strCut.size() - 4000);
    const std::string strCutPath = Files.Write("cut.wav", strCut);
    // A declared count whose buffer would reach 2^31 bytes (a sparse file of that size).
    std::string strHuge = IRFile(DelayedImpulse(3, 16), 44100);
    // 2^31 is one more than INT32_MAX, the limit named in the expected error, and still fits the
    // unsigned 32-bit size field of a WAV chunk.
    const uint64_t uHugeData = uint64_t(1) << 31;
    // Drops the 16 samples of 8 bytes each, leaving the headers alone. The data chunk's size field
    // is then the last four bytes of the string.
    std::string strHeader = strHuge.substr(0, strHuge.size() - 16 * 8);
    // Patch the data size and the RIFF size.
    const size_t sizeData = strHeader.size() - 4;
    // Writes the size low byte first, so 2^31 is stored as the bytes 00 00 00 80.
    for (int i = 0; i < 4; i++)
        strHeader[sizeData + i] = char((uHugeData >> (8 * i)) & 0xFF);
    // The size of the whole file less the 8 bytes of the RIFF tag and its size field; it is
    // patched in at offset 4.
    const uint64_t uRiff = strHeader.size() - 8 + uHugeData;
    for (int i = 0; i < 4; i++)
        strHeader[4 + i] = char((uRiff >> (8 * i)) & 0xFF);
    const std::string strHugePath = Files.Write("huge.wav", strHeader);
    // Extends the file to the length its header declares. Otherwise it would be just another cut
    // file and the buffer limit would not be what is tested.
    ASSERT_EQ(truncate(strHugePath.c_str(), off_t(strHeader.size() + uHugeData)), 0);
    const std::string strJunk = Files.Write("junk.wav", std::string(300, 'x'));

    struct clCase {
        std::string strPath;
        std::string strError; // the set-up's failure
        std::string strLine;  // in the length query's '#' line, empty: no such line
        bool bReady;          // the response loads
    } const kCases[] = {
        // The reader delivers what a cut file holds: its first 500 samples.
        {strCutPath, "(no error)", "", true},
        {strHugePath,
         "clAurivaleEngine::InitConvolution(): clAlignedAlloc::SetSize(): lAllocSize > INT32_MAX",
         "", false},
        {strJunk, "(no error)", "' failed: clWaveIO::Open(): ", false},
        {Files.Dir / "missing.wav", "(no error)", "' failed: ", false},
    };
    for (const clCase &Case : kCases) {
        SCOPED_TRACE(Case.strPath);
        clSettings Settings({{"enabled", "1"}}, {{"0", Case.strPath}});
        LogCapture Log;
        clConvEngine Engine(&Settings.Engine);
        Engine.UseSource(Track(44100));
        Engine.lFilter = 0;
        EXPECT_EQ(ErrorText([&] { Engine.SetUp(44100); }), Case.strError);
        if (Case.strError == "(no error)") {
            // Only looked at when the set-up returned normally. The huge file ends in an
            // exception, for which this line is not specified here.
            EXPECT_EQ(Log.Has('?', "Zero length impulse responses"), !Case.bReady);
        }
        if (!Case.strLine.empty()) {
            bool bFound = false;
            // The prefix and the cause are matched separately because the path stands between them
            // and the end of the reader's message is left open.
            for (const auto &L : Log.Lines())
                bFound =
                    bFound || (L.cMark == '#' &&
                               L.strText.rfind("Retrieving impulse length for file '", 0) == 0 &&
                               L.strText.find(Case.strLine) != std::string::npos);
            EXPECT_TRUE(bFound) << Case.strLine;
        }
        EXPECT_EQ(Engine.bConvolutionReady, Case.bReady ? 1 : 0);
    }
    // An unreadable file after a good one: the rate comparison fails the set-up.
    clSettings Settings({{"enabled", "1"}}, {{"0", strGood}, {"1", strJunk}});
    // The junk file alone, in the cases above, lets the set-up finish. It is the good file on
    // channel 0 that gives the set-up a rate to compare with.
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    EXPECT_EQ(ErrorText([&] { Engine.SetUp(44100); }),
              "clAurivaleEngine::InitConvolution(): inconsistent impulse response sampling rates");
}

TEST(Convolution, LongestLengthForEveryFilter)
{
    clIRDir Files;
    const std::string strShort = Files.Write("s.wav", IRFile(DelayedImpulse(9, 64), 44100));
    const std::string strLong = Files.Write("l.wav", IRFile(NoiseBurst(700), 44100));
    clSettings Settings({{"enabled", "1"}}, {{"0", strShort}, {"1", strLong}});
    LogCapture Log;
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    Engine.SetUp(44100);
    EXPECT_TRUE(Log.Has(' ', "Longest IR: 700"));
    // The short response is only 10 samples long up to its impulse at index 9, yet its filter gets
    // 700 as well: all channels share the longest length.
    EXPECT_EQ(Log.CountPrefix("Convolution filter of length 700 initialized for channel "), 2u);
}

TEST(Convolution, OneTapResponsesHaveLengthOne)
{
    clIRDir Files;
    clXmlElement Bare("engine");
    clConvEngine Engine(&Bare);
    // The length is the index of the last non-zero sample plus one: {-1, 0, 0} gives 1, {0, 0.25}
    // gives 2, and a response of zeros only gives 0.
    struct clCase {
        std::vector<double> vec;
        uint64_t uLength;
    } const kCases[] = {{{0.5}, 1}, {{-1.0, 0.0, 0.0}, 1}, {{0.0, 0.0}, 0}, {{0.0, 0.25}, 2}};
    int i = 0;
    for (const clCase &Case : kCases) {
        const std::string strPath =
            Files.Write(std::to_string(i++) + ".wav", IRFile(Case.vec, 48000));
        // Reset for each case, so the check below proves that the call itself wrote the rate, even
        // for the response whose length is 0.
        int32_t lRate = 0;
        EXPECT_EQ(Engine.GetImpulseLength(clString(strPath.c_str()), &lRate), Case.uLength);
        EXPECT_EQ(lRate, 48000);
    }
}

// Measurements of the filter step on channel 0 of a 44.1 kHz sine through filter 0.
class ConvolutionMeasured : public ::testing::Test {
protected:
    // Six blocks allow the off, on, off test two blocks for each state.
    static constexpr int kBlocks = 6;
    std::vector<double> Reference()
    {
        // The same source and block count without any convolution element, so that the other runs
        // can be compared with it index by index.
        clXmlElement Bare("engine");
        return RunBlocks(&Bare, 44100, kBlocks);
    }
    // The latency of a filter of this type and response length, primed as the set-up primes
    // it: where a unit impulse put after the priming comes out.
    static int32_t OwnLatency(int32_t lLength, int32_t lType)
    {
        std::unique_ptr<clFilter> Filter(filter_new());
        std::vector<double> vecIR(size_t(lLength), 0.0);
        // With a unit impulse as its response the filter passes its input unchanged, so the
        // position of the output peak is the filter's latency and nothing else.
        vecIR[0] = 1.0;
        EXPECT_TRUE(Filter->SetImpulse(vecIR.data(), lLength, lType));
        // Put accepts these zeros ahead of the signal, so the 8192 samples that follow are enough
        // for Get to deliver a full block of 8192.
        std::vector<double> vecZeros(size_t(Filter->GetDelay()), 0.0);
        Filter->Put(vecZeros.data(), int32_t(vecZeros.size()));
        std::vector<double> vecBlock(8192, 0.0);
        vecBlock[0] = 1.0;
        Filter->Put(vecBlock.data(), 8192);
        EXPECT_TRUE(Filter->Get(vecBlock.data(), 8192));
        int32_t lAt = 0;
        // The strict comparison keeps the first of equal peaks; rounding noise around the impulse
        // is far too small to win.
        for (int32_t k = 0; k < 8192; k++)
            if (std::fabs(vecBlock[size_t(k)]) > std::fabs(vecBlock[size_t(lAt)])) lAt = k;
        return lAt;
    }
    // The convolved channel with this response, engine kind "0" or "1", switched on;
    // *plDelay: the latency of the filter itself for the response's effective length.
    std::vector<double>
    Convolved(const std::vector<double> &vecIR, const char *cpEngine, int32_t *plDelay,
              const char *cpGain = nullptr,
              const std::function<void(clConvEngine &, int)> &fnBetween = nullptr, bool bOn = true)
    {
        const std::string strPath = Files.Write("ir.wav", IRFile(vecIR, 44100));
        clSettings Settings({{"enabled", "1"}, {"engine", cpEngine}},
                            {{"0", strPath}, {"1", strPath}});
        // Left out when null, so that the other tests run with the engine's own default for the
        // gain.
        if (cpGain != nullptr) Settings.pConv->SetAttribute("gain_comp", cpGain);
        // The lambda refers to this function's arguments and locals. That holds because RunBlocks
        // calls it only before it returns.
        return RunBlocks(&Settings.Engine, 44100, kBlocks, 0, [&](clConvEngine &Engine, int b) {
            if (b == 0) {
                if (bOn) Engine.Conv(true);
                // The latency depends on the filter's length, and the engine drops trailing zeros.
                // The same trimming is done here: an impulse at 37 in 64 samples counts as 38.
                size_t sizeLength = vecIR.size();
                while (sizeLength > 0 && vecIR[sizeLength - 1] == 0.0)
                    sizeLength--;
                *plDelay = OwnLatency(int32_t(sizeLength), Engine.lConvolutionEngine);
            }
            // The test's own hook comes after the switch above, so at block 0 it can still
            // override it or inspect the finished filters.
            if (fnBetween) fnBetween(Engine, b);
        });
    }
    clIRDir Files;
};

TEST_F(ConvolutionMeasured, DelayEchoAndBothEnginesAgree)
{
    const std::vector<double> vecRef = Reference();
    // The last tap at index 150 gives an effective length of 151; the zeros behind it do not
    // count.
    std::vector<double> vecEcho(200, 0.0);
    vecEcho[0] = 0.5;
    vecEcho[150] = -0.25;
    std::vector<double> vecOut[2];
    int32_t lDelay[2] = {0, 0};
    for (int e = 0; e < 2; e++) {
        SCOPED_TRACE(e);
        const char *cpEngine = e == 0 ? "0" : "1";
        // A delayed unit impulse: the channel exactly delayed after the filter's own delay.
        int32_t lOwn = 0;
        const std::vector<double> vecDelayed = Convolved(DelayedImpulse(37, 64), cpEngine, &lOwn);
        ASSERT_EQ(vecDelayed.size(), vecRef.size());
        // The total shift is the filter's latency plus the 37 samples of the response. Samples
        // before it must be silent, and from there on the reference reappears.
        const size_t sizeShift = size_t(lOwn) + 37;
        // Keeps at least half of the samples available for the comparison with the shifted
        // reference; a larger latency would leave mostly silence to check.
        ASSERT_LT(sizeShift, vecRef.size() / 2);
        {
            size_t f1 = 0, f2 = 0;
            while (vecDelayed[f1] == 0.0)
                f1++;
            while (vecRef[f2] == 0.0)
                f2++;
        }
        for (size_t k = 0; k < vecRef.size(); k++) {
            const double dWant = k >= sizeShift ? vecRef[k - sizeShift] : 0.0;
            ASSERT_NEAR(vecDelayed[k], dWant, 1e-12) << k;
        }
        // A two-tap echo.
        vecOut[e] = Convolved(vecEcho, cpEngine, &lDelay[e]);
        for (size_t k = size_t(lDelay[e]); k < vecRef.size(); k++) {
            const size_t j = k - size_t(lDelay[e]);
            // Until the echo has had time to arrive, only the first tap contributes: at j = 100
            // the value is 0.5 * ref[100], at j = 200 it is 0.5 * ref[200] - 0.25 * ref[50].
            const double dWant = 0.5 * vecRef[j] - (j >= 150 ? 0.25 * vecRef[j - 150] : 0.0);
            ASSERT_NEAR(vecOut[e][k], dWant, 1e-12) << k;
        }
    }
    // Overlap-save and overlap-add give the same output, each after its own delay.
    for (size_t j = 0; j + size_t(std::max(lDelay[0], lDelay[1])) < vecRef.size(); j++)
        ASSERT_NEAR(vecOut[0][j + size_t(lDelay[0])], vecOut[1][j + size_t(lDelay[1])], 1e-12);
}

TEST_F(ConvolutionMeasured, EmulatedGpuFiltersGiveTheCpuOutput)
{
    const std::vector<double> vecIR = NoiseBurst(300);
    int32_t lDelay = 0;
    const std::vector<double> vecCpu = Convolved(vecIR, "1", &lDelay);
    std::vector<double> vecGpu;
    {
        // Has to exist before Convolved builds its engine and to outlast it. The CPU reference
        // above is computed outside this scope for the same reason.
        cuda_test::clGpuStagesOn Gpu;
        // The checks inside run once the set-up is complete. Without them a silent fall-back to
        // the CPU would compare the CPU output with itself and pass.
        vecGpu = Convolved(vecIR, "1", &lDelay, nullptr, [](clConvEngine &Engine, int b) {
            if (b != 0) return;
            for (uint32_t c = 0; c < 2; c++) {
                ASSERT_NE(Engine.ConvFilter[c], nullptr);
                EXPECT_TRUE(Engine.ConvFilter[c]->IsCuda()) << c;
            }
            EXPECT_NE(Engine.uOffload & 2u, 0u);
        });
    }
    ASSERT_EQ(vecGpu.size(), vecCpu.size());
    for (size_t k = 0; k < vecCpu.size(); k++)
        ASSERT_NEAR(vecGpu[k], vecCpu[k], 1e-12) << k;
}

TEST_F(ConvolutionMeasured, OneTapResponsesTrimAndInvert)
{
    const std::vector<double> vecRef = Reference();
    // 0.5 only lowers the level and -1 only inverts the polarity, so the expected output is the
    // delayed reference times the tap.
    for (double dTap : {0.5, -1.0}) {
        SCOPED_TRACE(dTap);
        int32_t lDelay = 0;
        const std::vector<double> vecOut = Convolved({dTap}, "1", &lDelay);
        for (size_t k = size_t(lDelay); k < vecRef.size(); k++)
            ASSERT_NEAR(vecOut[k], dTap * vecRef[k - size_t(lDelay)], 1e-12) << k;
    }
}

TEST_F(ConvolutionMeasured, GainCompensation)
{
    const std::vector<double> vecRef = Reference();
    int32_t lDelay = 0;
    // -6 dB: the coefficients are scaled, the convolved signal is lower.
    const std::vector<double> vecLow = Convolved({1.0}, "1", &lDelay, "-6");
    // 10^(-6/20) is about 0.501187, the factor for amplitudes; a power ratio would divide by 10
    // instead.
    const double dLow = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(dLow, 0.501187, 1e-6);
    for (size_t k = size_t(lDelay); k < vecRef.size(); k++)
        ASSERT_NEAR(vecLow[k], dLow * vecRef[k - size_t(lDelay)], 1e-12) << k;
    // +6 dB with convolution off: the filtered channel's blocks are divided by 1.995262...
    const std::vector<double> vecOff = Convolved({1.0}, "1", &lDelay, "6", nullptr, false);
    // 10^(6/20) is about 1.995262. A positive gain with convolution off lowers the plain signal by
    // that factor, so a reference sample of 0.5 comes out as about 0.2506.
    const double dHigh = std::pow(10.0, 6.0 / 20.0);
    EXPECT_NEAR(dHigh, 1.995262, 1e-6);
    // Starts at index 0, unlike the loop above, because with convolution off the filter's latency
    // is not in the signal.
    for (size_t k = 0; k < vecRef.size(); k++)
        ASSERT_NEAR(vecOff[k], vecRef[k] / dHigh, 1e-12) << k;
}

TEST_F(ConvolutionMeasured, OffOnOffLeavesTheSignalAsBefore)
{
    const std::vector<double> vecRef = Reference();
    int32_t lDelay = 0;
    const std::vector<double> vecOut = Convolved(
        NoiseBurst(300), "1", &lDelay, nullptr,
        [](clConvEngine &Engine, int b) {
            // Undoes the switch-on that Convolved has just made for block 0, so blocks 0 and 1
            // pass unfiltered, 2 and 3 are convolved, and 4 and 5 pass unfiltered again.
            if (b == 0) Engine.Conv(false);
            if (b == 2) Engine.Conv(true);
            if (b == 4) Engine.Conv(false);
        },
        true);
    // All blocks have the same size, so block b starts at b * sizeBlock in the joined output.
    const size_t sizeBlock = vecRef.size() / kBlocks;
    // Off: untouched.
    for (size_t k = 0; k < 2 * sizeBlock; k++)
        ASSERT_EQ(vecOut[k], vecRef[k]) << k;
    // On after a reset: silence only while the filter cannot fill a block, then sound.
    size_t sizeSilent = 0;
    // The scan is limited to the two convolved blocks, so a filter that never delivers ends the
    // loop and fails the next check instead of running on.
    while (sizeSilent < 2 * sizeBlock && vecOut[2 * sizeBlock + sizeSilent] == 0.0)
        sizeSilent++;
    EXPECT_LT(sizeSilent, 2 * sizeBlock);
    // A filter that cannot yet fill a block must yield a silent block, not a partly filled one. No
    // silence at all satisfies this check too.
    EXPECT_EQ(sizeSilent % sizeBlock, 0u) << "whole blocks of silence";
    // Off again: untouched.
    for (size_t k = 4 * sizeBlock; k < vecRef.size(); k++)
        ASSERT_EQ(vecOut[k], vecRef[k]) << k;
}

TEST(Convolution, ConvBeforePlaybackAttachesAtTheFirstSetUp)
{
    clIRDir Files;
    const std::string strIR = Files.Write("ir.wav", IRFile(DelayedImpulse(3, 16), 44100));
    clSettings Settings({{"enabled", "1"}}, {{"0", strIR}});
    clConvEngine Engine(&Settings.Engine);
    // The switch is accepted and remembered although there is no source and no filter yet;
    // bConvolutionReady, which tells whether responses are loaded, stays 0 until the set-up.
    EXPECT_TRUE(Engine.Conv(true));
    EXPECT_TRUE(Engine.GetConv());
    EXPECT_EQ(Engine.bConvolutionReady, 0);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    Engine.SetUp(44100);
    EXPECT_EQ(Engine.bConvolutionReady, 1);
    EXPECT_TRUE(Engine.GetConv()) << "a set-up leaves the switch alone";
    EXPECT_FALSE(Engine.Conv(false));
}

TEST(Convolution, ReInitWhileTheThreadRunsIsRefused)
{
    clIRDir Files;
    const std::string strIR = Files.Write("ir.wav", IRFile(DelayedImpulse(3, 16), 44100));
    clSettings Settings({{"enabled", "1"}}, {{"0", strIR}});
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    Engine.SetUp(44100);
    clFilter *pBefore = Engine.ConvFilter[0];
    ASSERT_NE(pBefore, nullptr);
    // Set by hand to imitate a running engine thread, which keeps the test free of timing.
    Engine.bRun = 1;
    EXPECT_EQ(ErrorText([&] { Engine.ReInitConvolution(); }),
              "clAurivaleEngine::ReInitConvolution(): engine running");
    // The refusal has to come before anything is torn down. The same pointer and an unchanged
    // ready flag show that a thread using the filter would not lose it.
    EXPECT_EQ(Engine.ConvFilter[0], pBefore);
    EXPECT_EQ(Engine.bConvolutionReady, 1);
    // With the flag cleared the same call goes through, which shows that the flag was the only
    // obstacle.
    Engine.bRun = 0;
    Engine.ReInitConvolution();
    EXPECT_EQ(Engine.bConvolutionReady, 1);
}

TEST(Convolution, HttpResponsesLoadAndAStallFailsWithinTheTimeOut)
{
    const std::string strBytes = IRFile(DelayedImpulse(3, 16), 44100);
    // Written by the test body and read in the server's request handler; being atomic, it may be
    // used from different threads without a data race.
    std::atomic<bool> bStall{false};
    ScriptedHttpServer Server([&](const HttpRequest &) {
        HttpReply Reply = MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strBytes.size())},
            strBytes);
        if (bStall.load()) {
            // The reply's size less the file's size is the length of the HTTP header, so 20 bytes
            // of the file get through: the RIFF header, the "WAVE" tag and the format chunk's id
            // and size, but none of its content.
            Reply.sizeStallAt = Reply.strBytes.size() - strBytes.size() + 20;
            Reply.uStallMs = 15000;
        }
        return Reply;
    });
    clSettings Settings({{"enabled", "1"}}, {{"0", Server.Url("/ir.wav")}});
    {
        // This engine lives in its own scope and is gone before the server is told to stall.
        clConvEngine Engine(&Settings.Engine);
        Engine.UseSource(Track(44100));
        Engine.lFilter = 0;
        Engine.SetUp(44100);
        EXPECT_EQ(Engine.bConvolutionReady, 1);
        EXPECT_EQ(Engine.bImpulseLoaded[0], 1);
    }
    bStall = true;
    LogCapture Log;
    clConvEngine Engine(&Settings.Engine);
    Engine.UseSource(Track(44100));
    Engine.lFilter = 0;
    // The steady clock is not moved by adjustments of the system time, so the measured duration
    // can be relied on.
    const auto tStart = std::chrono::steady_clock::now();
    Engine.SetUp(44100);
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_EQ(Engine.bConvolutionReady, 0);
    EXPECT_TRUE(Log.Has('?', "Zero length impulse responses"));
    // The server stalls for 15 s, so finishing in under 14 s means that the set-up gave up by
    // itself and did not merely wait until the reply went on.
    EXPECT_LT(dSeconds, 14.0);
    std::printf("stalled HTTP response: set-up failed after %.2f s\n", dSeconds);
}

// The engine thread on a test sink, convolving, while the window switches convolution on
// and off every few milliseconds.
class clPlayingEngine : public clTestEngine {
public:
    explicit clPlayingEngine(clXmlElement *pSettings) : clTestEngine(pSettings)
    {
        bRecordBlocks = false;
    }
    // Stops playback while this object is still a complete clPlayingEngine; once this destructor
    // has finished, virtual calls no longer reach the ProcessBlock below. The catch is needed
    // because an exception leaving a destructor would end the program.
    ~clPlayingEngine() override
    {
        try {
            Stop();
        } catch (...) {
        }
    }
    // Calls the engine's own implementation directly and so bypasses whatever clTestEngine does in
    // its place, which lets the real filter step run on the playback thread.
    void ProcessBlock(const clBlockFormat &Format) override
    {
        clAurivaleEngine::ProcessBlock(Format);
    }
};

TEST(ConvolutionThreads, TogglingDuringPlaybackIsCleanAndKeepsTheSound)
{
    clIRDir Files;
    std::vector<double> vecIR = NoiseBurst(256);
    // The burst stays within 0.5, so a first tap of 1 makes the direct signal the strongest single
    // part of the output.
    vecIR[0] = 1.0;
    const std::string strIR = Files.Write("ir.wav", IRFile(vecIR, 44100));
    clSettings Settings({{"enabled", "1"}, {"engine", "1"}}, {{"0", strIR}, {"1", strIR}});
    Settings.Engine.SetAttribute("filter", "0");
    clPlayingEngine Engine(&Settings.Engine);
    // The sink is attached and initialized by hand, and bInitialized is then set to match. pSink
    // and AEngine name the same object, so the test can count the pushes the engine makes.
    Engine.pSink = new clTestSink;
    Engine.AEngine = Engine.pSink;
    Engine.pSink->Initialize(clString(""), 2, 0);
    Engine.bInitialized = 1;
    Engine.lFilter = 0;
    // Declared after Engine and therefore destroyed before it. Playback has to be stopped while
    // this object still exists, which the explicit Stop further down takes care of.
    clScriptedTransport Source;
    Script S = Track(44100);
    // Ten minutes, 26,460,000 frames, in place of Track's thirty seconds, to keep the track from
    // ending while the switching goes on.
    S.uLength = 44100 * 600;
    Source.vecScripts = {S};
    ASSERT_TRUE(Source.Open(""));
    Engine.SelectScripted(Source);
    Engine.Play(-1, false);
    // One deadline serves both waiting loops, so a stuck engine makes the test fail on its counts
    // instead of hanging.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int iToggles = 0;
    // Both counts must be reached: 40 pushes alone could arrive before many switches were made,
    // and 20 switches alone before much audio had passed.
    while ((Engine.pSink->PushCount() < 40 || iToggles < 20) &&
           std::chrono::steady_clock::now() < tEnd) {
        // Even counts switch on and odd ones off, starting with on.
        Engine.Conv((iToggles & 1) == 0);
        iToggles++;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The loop may end in either state, so convolution is switched on for good and six more pushes
    // are awaited. The end of the recording then comes from the convolved state.
    Engine.Conv(true);
    const size_t sizeBefore = Engine.pSink->PushCount();
    while (Engine.pSink->PushCount() < sizeBefore + 6 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopping first means that the recorded samples are read when the engine thread no longer
    // adds to them.
    Engine.Stop();
    EXPECT_GE(Engine.pSink->PushCount(), 40u);
    EXPECT_GE(iToggles, 20);
    // The last pushes, convolution on, carry sound.
    const std::vector<int32_t> vecPushed = Engine.pSink->PushedPCM();
    ASSERT_GT(vecPushed.size(), size_t(20000));
    bool bSound = false;
    // One non-zero value is enough: the check is for a filter left silent by the switching, not
    // for the exact waveform, which depends on when each switch took effect.
    for (size_t k = vecPushed.size() - 20000; k < vecPushed.size(); k++)
        bSound = bSound || vecPushed[k] != 0;
    EXPECT_TRUE(bSound);
}

} // namespace
