// The speaker set-up: delays from the distances at PCM and DSD rates, time alignment, the
// delay lines' exact delays, gains from the levels, the flags, bad and out-of-range values;
// the delays and gains measured in the blocks; and the speaker dialog's test tone, whose
// levels outlast the engine thread's set-ups.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/asio/test_hooks.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/engine_harness.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_engine.h"

namespace {

using Script = clScriptedTransport::clScript;
using Content = clScriptedTransport::Content;

// One "speaker" child: channel, level, distance; a null value leaves the attribute out.
struct clSpeaker {
    const char *cpChannel;
    const char *cpLevel;
    const char *cpDistance;
};

// The engine element with a "speakers" child of these speakers; cpEnabled null: no
// "enabled" attribute.
struct clSpeakerSettings {
    clSpeakerSettings(const std::vector<clSpeaker> &vecSpeakers, const char *cpEnabled = "1")
        : Engine("engine")
    {
        pSpeakers = new clXmlElement("speakers");
        if (cpEnabled != nullptr) pSpeakers->SetAttribute("enabled", cpEnabled);
        for (const clSpeaker &S : vecSpeakers) {
            clXmlElement *pSpeaker = new clXmlElement("speaker");
            if (S.cpChannel != nullptr) pSpeaker->SetAttribute("channel", S.cpChannel);
            if (S.cpLevel != nullptr) pSpeaker->SetAttribute("level", S.cpLevel);
            if (S.cpDistance != nullptr) pSpeaker->SetAttribute("distance", S.cpDistance);
            pSpeakers->AddElement(pSpeaker);
        }
        Engine.AddElement(pSpeakers);
    }
    clXmlElement Engine;
    clXmlElement *pSpeakers;
};

class clSpeakerHarness : public clEngineHarness {
public:
    using clAurivaleEngine::bTestSignal;
    using clAurivaleEngine::InitSpeakers;
    using clEngineHarness::clEngineHarness;
};

Script PCMTrack(uint32_t uChannels = 2, Content eContent = Content::Ramp)
{
    Script S;
    S.uChannels = uChannels;
    S.eContent = eContent;
    S.uLength = 44100 * 10;
    return S;
}

Script DSDTrack(uint32_t uRate = 2822400)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = 2;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    S.eContent = Content::DSDPattern;
    S.uLength = uint64_t{uRate} * 2;
    return S;
}

// An engine of uOut channels set up at uRate (SDM output for a one-bit rate).
struct clSpeakerChain {
    clSpeakerChain(clXmlElement *pSettings, uint32_t uRate, uint32_t uOut = 2)
        : Engine(uOut, 24, pSettings)
    {
        bSDM = uRate >= 2000000;
        if (bSDM) {
            Engine.Sink().bHasSDMScripted = true;
            Engine.Sink().vecRatesSDM = {2822400, 5644800, 11289600};
            Engine.UseSource(DSDTrack(uRate));
        } else {
            Engine.Sink().vecRatesPCM = {44100, 48000, 88200, 96000, 176400, 192000};
            Engine.UseSource(PCMTrack());
        }
        Engine.lFilter = 0;
        Engine.lDither = 0;
        uSetUpRate = uRate;
    }
    void SetUp() { Engine.SetUp(uSetUpRate, bSDM); }
    clSpeakerHarness Engine;
    bool bSDM;
    uint32_t uSetUpRate;
};

TEST(Speakers, DistancesBecomeAlignedDelaysAtEveryRate)
{
    struct clCase {
        uint32_t uRate;
        const char *cpFar;
        const char *cpNear;
        int32_t lNear;      // the near channel's record
        int32_t lLineDelay; // its delay line's delay: samples (PCM) or bytes (SDM)
    };
    const std::vector<clCase> vecCases = {
        {44100, "300", "250", 64, 64},
        // Against a speaker at 0 cm: the delays before alignment themselves.
        {44100, "300", "0", 385, 385},
        {44100, "250", "0", 321, 321},
        {96000, "300", "250", 139, 139},
        {96000, "300", "0", 837, 837},
        {96000, "250", "0", 698, 698},
        {2822400, "300", "250", 4103, 513},
        {2822400, "300", "0", 24617, 3077},
        {2822400, "250", "0", 20514, 2564},
        {44100, "250", "250", 0, 0},
    };
    for (const clCase &Case : vecCases) {
        SCOPED_TRACE(std::to_string(Case.uRate) + " Hz, " + Case.cpFar + " and " + Case.cpNear);
        clSpeakerSettings Settings({{"0", "0", Case.cpFar}, {"1", "0", Case.cpNear}});
        clSpeakerChain Chain(&Settings.Engine, Case.uRate);
        LogCapture Log;
        Chain.SetUp();
        EXPECT_EQ(Chain.Engine.Speakers[0].lDelay, 0);
        EXPECT_EQ(Chain.Engine.Speakers[1].lDelay, Case.lNear);
        EXPECT_TRUE(Log.Has(' ', "Channel 0 delay 0 samples, gain 1"));
        EXPECT_TRUE(
            Log.Has(' ', "Channel 1 delay " + std::to_string(Case.lNear) + " samples, gain 1"));
        EXPECT_TRUE(Log.Has(' ', "Multichannel speaker processing enabled"));
        EXPECT_EQ(Chain.Engine.bSpeakers, 1);
        EXPECT_EQ(Chain.Engine.bSpeakerDelay, 1);
        // Each line delays by exactly its record (in whole bytes on SDM output).
        if (Chain.bSDM) {
            EXPECT_EQ(Chain.Engine.DelayLineSDM[0].GetDelay(), 0);
            EXPECT_EQ(Chain.Engine.DelayLineSDM[1].GetDelay(), Case.lLineDelay);
            EXPECT_EQ(Chain.Engine.DelayLine[1].GetSize(), 0);
        } else {
            EXPECT_EQ(Chain.Engine.DelayLine[0].GetDelay(), 0);
            EXPECT_EQ(Chain.Engine.DelayLine[1].GetDelay(), Case.lLineDelay);
            EXPECT_EQ(Chain.Engine.DelayLineSDM[1].GetSize(), 0);
        }
    }
}

TEST(Speakers, EqualDistancesGiveNoDelayAndADelayOfOneSampleDelaysByOne)
{
    clSpeakerSettings Equal({{"0", "0", "275"},
                             {"1", "0", "275"},
                             {"2", "0", "275"},
                             {"3", "0", "275"},
                             {"4", "0", "275"},
                             {"5", "0", "275"}});
    clSpeakerChain Chain(&Equal.Engine, 44100, 6);
    Chain.SetUp();
    for (uint32_t c = 0; c < 6; c++) {
        EXPECT_EQ(Chain.Engine.Speakers[c].lDelay, 0) << c;
        EXPECT_EQ(Chain.Engine.DelayLine[c].GetSize(), 0) << c;
    }
    // 1 cm at 44.1 kHz: 0.0029073486 / 100 x 44100 + 0.5 = 1.78, one sample.
    clSpeakerSettings One({{"0", "0", "1"}, {"1", "0", "0"}});
    clSpeakerChain Near(&One.Engine, 44100);
    Near.SetUp();
    EXPECT_EQ(Near.Engine.Speakers[1].lDelay, 1);
    EXPECT_EQ(Near.Engine.DelayLine[1].GetDelay(), 1);
}

TEST(Speakers, LevelsBecomeSinglePrecisionGains)
{
    clSpeakerSettings Settings(
        {{"0", "-3", "100"}, {"1", "-20", "100"}, {"2", "0", "100"}, {"3", "-1000", "100"}});
    clSpeakerChain Chain(&Settings.Engine, 44100, 4);
    LogCapture Log;
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.Speakers[0].dGain, 0.7079457640647888);
    EXPECT_EQ(Chain.Engine.Speakers[1].dGain, static_cast<double>(0.1f));
    EXPECT_EQ(Chain.Engine.Speakers[2].dGain, 1.0);
    EXPECT_EQ(Chain.Engine.Speakers[3].dGain, 0.0) << "far below: silence, still finite";
    EXPECT_TRUE(Log.Has(' ', "Channel 0 delay 0 samples, gain 0.707946"));
    // Channels no speaker names keep gain 1 and delay 0.
    clSpeakerSettings Partial({{"1", "-6", "300"}});
    clSpeakerChain Other(&Partial.Engine, 44100, 4);
    Other.SetUp();
    EXPECT_EQ(Other.Engine.Speakers[0].dGain, 1.0);
    EXPECT_EQ(Other.Engine.Speakers[0].lDelay, 0);
    EXPECT_EQ(Other.Engine.Speakers[1].lDelay, 0);
}

TEST(Speakers, ChannelsAboveTheOutputTakePartInTheAlignmentOnly)
{
    // Channel 5 is the farthest (400 cm: 513 samples); 40 is ignored; a second entry for
    // channel 1 decides its gain and delay.
    clSpeakerSettings Settings({{"0", "0", "300"},
                                {"1", "-6", "100"},
                                {"5", "0", "400"},
                                {"40", "0", "9000"},
                                {"1", "-3", "250"},
                                {"2", "0", "350"}});
    clSpeakerChain Chain(&Settings.Engine, 44100, 2);
    LogCapture Log;
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.Speakers[0].lDelay, 513 - 385);
    EXPECT_EQ(Chain.Engine.Speakers[1].lDelay, 513 - 321);
    EXPECT_EQ(Chain.Engine.Speakers[1].dGain, 0.7079457640647888);
    EXPECT_EQ(Chain.Engine.Speakers[5].lDelay, 0);
    EXPECT_EQ(Chain.Engine.DelayLine[0].GetDelay(), 128);
    EXPECT_EQ(Chain.Engine.DelayLine[1].GetDelay(), 192);
    for (uint32_t c = 2; c < 32; c++)
        EXPECT_EQ(Chain.Engine.DelayLine[c].GetSize(), 0) << c;
    EXPECT_EQ(Log.CountPrefix("Channel "), 2u);
}

TEST(Speakers, EnabledZeroComputesAndLogsButAppliesNothing)
{
    clSpeakerSettings Settings({{"0", "-6", "300"}, {"1", "-6", "250"}}, "0");
    clSpeakerChain Chain(&Settings.Engine, 44100);
    LogCapture Log;
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.Speakers[1].lDelay, 64);
    EXPECT_EQ(Chain.Engine.DelayLine[1].GetDelay(), 64);
    EXPECT_EQ(Log.CountPrefix("Channel "), 2u);
    EXPECT_TRUE(Log.Has(' ', "Multichannel speaker processing disabled"));
    EXPECT_EQ(Chain.Engine.bSpeakers, 0);
    EXPECT_EQ(Chain.Engine.bSpeakerDelay, 0);
    // The test tone keeps speaker processing on through the set-up, settings or not.
    Chain.Engine.bTestSignal = 1;
    Chain.Engine.bSpeakerDelay = 1;
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.bSpeakers, 0);
    EXPECT_EQ(Chain.Engine.bSpeakerDelay, 1);
}

TEST(Speakers, WithoutSpeakersOrEnabledTheFlagsAndLinesStay)
{
    clSpeakerSettings Settings({{"0", "0", "300"}, {"1", "0", "250"}});
    clSpeakerChain Chain(&Settings.Engine, 44100);
    Chain.SetUp();
    ASSERT_EQ(Chain.Engine.DelayLine[1].GetDelay(), 64);
    // No "enabled": the flags keep their values.
    Settings.pSpeakers->mapAttributes.erase(clString("enabled"));
    Chain.Engine.bSpeakerDelay = 1;
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.bSpeakers, 0) << "cleared at the start of every set-up";
    EXPECT_EQ(Chain.Engine.bSpeakerDelay, 1);
    // No speaker named: the lines keep their sizes, the records go back to the default.
    for (clXmlElement *pChild : Settings.pSpeakers->listElements)
        pChild->strName = "unused";
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.Speakers[1].lDelay, 0);
    EXPECT_EQ(Chain.Engine.DelayLine[1].GetDelay(), 64);
    EXPECT_EQ(Chain.Engine.bSpeakerDelay, 1);
}

TEST(Speakers, MissingBadAndOutOfRangeValuesFailTheSetUp)
{
    const std::string strPrefix = "clAurivaleEngine::InitSpeakers(): ";
    struct clCase {
        clSpeaker Speaker;
        const char *cpEnabled;
        std::string strText;
    };
    const std::vector<clCase> vecCases = {
        {{"1", "0", nullptr}, "1", "clXmlElement::GetAttribute(): not found"},
        {{"1", nullptr, "100"}, "1", "clXmlElement::GetAttribute(): not found"},
        {{nullptr, "0", "100"}, "1", "clXmlElement::GetAttribute(): not found"},
        {{"left", "0", "100"}, "1", "clString::ToUInt(): not an integer"},
        {{"1", "loud", "100"}, "1", "clString::ToDouble(): not a double"},
        {{"1", "0", "3 m"}, "1", "clString::ToDouble(): not a double"},
        {{"1", "0", "100"}, "on", "clString::ToInt(): not an integer"},
        {{"1", "0", "1e30"}, "1", "invalid speaker distance"},
        {{"1", "0", "-5"}, "1", "invalid speaker distance"},
        {{"1", "0", "nan"}, "1", "invalid speaker distance"},
        {{"1", "0", "inf"}, "1", "invalid speaker distance"},
        {{"1", "0", "10000.5"}, "1", "invalid speaker distance"},
        {{"1", "1000", "100"}, "1", "invalid speaker level"},
        {{"1", "nan", "100"}, "1", "invalid speaker level"},
    };
    for (const clCase &Case : vecCases) {
        SCOPED_TRACE(Case.strText + " " + (Case.Speaker.cpDistance ? Case.Speaker.cpDistance : ""));
        clSpeakerSettings Settings({{"0", "0", "200"}, Case.Speaker}, Case.cpEnabled);
        clSpeakerChain Chain(&Settings.Engine, 44100);
        EXPECT_EQ(ErrorText([&] { Chain.SetUp(); }), strPrefix + Case.strText);
        // Nothing was sized for a refused value (the "enabled" flag is read after the lines).
        if (Case.strText.rfind("invalid", 0) == 0) {
            EXPECT_EQ(Chain.Engine.DelayLine[0].GetSize(), 0);
            EXPECT_EQ(Chain.Engine.DelayLine[1].GetSize(), 0);
        }
    }
    // The bounds themselves are taken: 0 and 10,000 cm.
    clSpeakerSettings Bounds({{"0", "0", "0"}, {"1", "0", "10000"}});
    clSpeakerChain Chain(&Bounds.Engine, 44100);
    Chain.SetUp();
    EXPECT_EQ(Chain.Engine.Speakers[0].lDelay, 12821);
}

// The frames of channel c from the interleaved blocks.
std::vector<int32_t> ChannelOf(const std::vector<int32_t> &vecFrames, uint32_t uChannels,
                               uint32_t c)
{
    std::vector<int32_t> vec;
    for (size_t k = c; k < vecFrames.size(); k += uChannels)
        vec.push_back(vecFrames[k]);
    return vec;
}

size_t FirstNonZero(const std::vector<int32_t> &vec)
{
    size_t k = 0;
    while (k < vec.size() && vec[k] == 0)
        k++;
    return k;
}

TEST(SpeakerBlocks, AnImpulseOnAllChannelsArrivesTimeAlignedAtTheSpeakersGains)
{
    clSpeakerSettings Settings({{"0", "0", "300"}, {"1", "-6", "250"}});
    clSpeakerHarness Engine(2, 24, &Settings.Engine);
    Engine.UseSource(PCMTrack(2, Content::Impulse));
    Engine.lFilter = 0;
    Engine.lDither = 0;
    Engine.bVolumeControl = 0; // the limiter: unity, no ramp
    Engine.SetUp(44100);
    Engine.StartPool();
    std::vector<int32_t> vecFrames;
    for (int b = 0; b < 2; b++) {
        const uint64_t uFrames = Engine.NextBlock();
        ASSERT_GT(uFrames, 0u);
        vecFrames.insert(vecFrames.end(), Engine.Interleaved(), Engine.Interleaved() + 2 * uFrames);
    }
    const std::vector<int32_t> vecFar = ChannelOf(vecFrames, 2, 0);
    const std::vector<int32_t> vecNear = ChannelOf(vecFrames, 2, 1);
    const size_t sizeFar = FirstNonZero(vecFar);
    ASSERT_LT(sizeFar, vecFar.size());
    EXPECT_EQ(FirstNonZero(vecNear), sizeFar + 64);
    // The level: the speaker gain only takes effect through the volume; with volume control
    // off the limiter passes the impulse at its own level on both channels.
    EXPECT_EQ(vecNear[sizeFar + 64], vecFar[sizeFar]);
}

TEST(SpeakerBlocks, TheDSDPassThroughDelaysTheNearChannelByItsBytes)
{
    clSpeakerSettings Settings({{"0", "0", "300"}, {"1", "0", "250"}});
    clSpeakerChain Chain(&Settings.Engine, 2822400);
    Chain.SetUp();
    Chain.Engine.StartPool();
    std::vector<unsigned char> vecFar, vecNear;
    for (int b = 0; b < 2; b++) {
        Chain.Engine.ReadBlock();
        bool bDirect = false;
        const uint64_t uBytes = Chain.Engine.PrepareBlockSDM(2, 1, false, 1, true, 0, &bDirect);
        ASSERT_TRUE(bDirect);
        const unsigned char *p =
            static_cast<const unsigned char *>(Chain.Engine.DirectBuffer.GetPtr());
        for (uint64_t k = 0; k < uBytes; k++) {
            vecFar.push_back(p[2 * k]);
            vecNear.push_back(p[2 * k + 1]);
        }
    }
    EXPECT_EQ(vecFar[0], 0x69);
    for (size_t k = 0; k < 513; k++)
        ASSERT_EQ(vecNear[k], 0xAA) << k;
    EXPECT_EQ(vecNear[513], 0x69);
}

// The engine thread for real: its set-ups, the noise test signal, the test sink, filter 0
// and no impulse response (no OpenMP region runs, so this runs under ThreadSanitizer too).
class clToneEngine : public clTestEngine {
public:
    using clAurivaleEngine::LimiterRamp;
    using clTestEngine::clTestEngine;
};

// What the engine thread found before one block of the tone: the set-up it followed, the
// speaker flag and gains in force, and the gains the channels' volume ramps apply.
struct clToneBlock {
    int iSetUp;
    uint8_t bSpeakerDelay;
    double dSpeakerGain[2];
    double dRampGain[2];
};

TEST(SpeakerThreads, TheDialogsLevelsPlayThroughEverySetUpOfTheTestTone)
{
    // Saved levels 0 and -3 dB, speaker processing switched off in the settings.
    clSpeakerSettings Settings({{"0", "0", "300"}, {"1", "-3", "250"}}, "0");
    Settings.Engine.SetAttribute("filter", "0");
    Settings.Engine.SetAttribute("channels", "2");
    clToneEngine Engine(&Settings.Engine);
    clString strType("null");
    Engine.Initialize(strType);
    Engine.lFilter = 0;
    Engine.bRecordBlocks = false;
    Engine.bRealProcessing = true;
    // The dialog's gains arrive before the thread's first set-up.
    Engine.iThreadStartDelayUs = 100000;
    std::mutex mtxBlocks;
    std::vector<clToneBlock> vecBlocks;
    int iSetUp = 1;
    Engine.fnProcess = [&](clTestEngine &, const clAurivaleEngine::clBlockFormat &) {
        std::lock_guard<std::mutex> Lock(mtxBlocks);
        vecBlocks.push_back({iSetUp,
                             Engine.bSpeakerDelay,
                             {Engine.Speakers[0].dGain, Engine.Speakers[1].dGain},
                             {Engine.LimiterRamp[0].GetGain(), Engine.LimiterRamp[1].GetGain()}});
        // After six blocks a second set-up (as a format change would make one).
        if (vecBlocks.size() == 6) {
            Engine.sizeFrameBytes = 0;
            iSetUp = 2;
        }
    };
    const auto Blocks = [&] {
        std::lock_guard<std::mutex> Lock(mtxBlocks);
        return vecBlocks.size();
    };

    LogCapture Log;
    Engine.PlayTestSignal(1);
    const double dGains[] = {0.0, -10.0};
    Engine.SetChannelGains(dGains, 2);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Blocks() < 14 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Engine.Stop();
    ASSERT_GE(Blocks(), 14u) << "the tone did not play";
    EXPECT_EQ(Log.CountPrefix("Rate or blocksize change triggered"), 2u);

    const double dTen = std::pow(10.0, -10.0 / 20.0);
    int iSince = 0;
    int iLast = 0;
    for (size_t b = 0; b < vecBlocks.size(); b++) {
        SCOPED_TRACE("block " + std::to_string(b));
        const clToneBlock &Block = vecBlocks[b];
        iSince = Block.iSetUp == iLast ? iSince + 1 : 0;
        iLast = Block.iSetUp;
        EXPECT_EQ(Block.bSpeakerDelay, 1);
        EXPECT_EQ(Block.dSpeakerGain[0], 1.0);
        EXPECT_EQ(Block.dSpeakerGain[1], dTen);
        // Once a set-up's volume ramps have risen from silence: -10 dB against channel 0.
        if (iSince >= 2) {
            EXPECT_NEAR(Block.dRampGain[0], 1.0, 1e-9);
            EXPECT_NEAR(Block.dRampGain[1], dTen, 1e-9);
        }
    }
    // The stop returns to the saved levels and to the settings' speaker processing (off).
    EXPECT_EQ(Engine.Speakers[1].dGain, static_cast<double>(std::pow(10.0f, -3.0f / 20.0f)));
    EXPECT_EQ(Engine.bSpeakerDelay, 0);
}

// The engine with the registry's output and its own block processing, for recordings.
class clRecordingEngine : public clTestEngine {
public:
    explicit clRecordingEngine(clXmlElement *pSettings) : clTestEngine(pSettings)
    {
        bRealOutput = true;
        bRecordBlocks = false;
        bRealProcessing = true;
    }
    ~clRecordingEngine() override
    {
        try {
            Stop();
        } catch (...) {
        }
    }
    // Plays the scripted source to its end and through the drain; false when the engine did
    // not stop by itself within a minute.
    bool PlayToTheEnd(clScriptedTransport &Source)
    {
        SelectScripted(Source);
        Play(-1, false);
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!CheckStop() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return GetState() == STATE_STOPPED;
    }
};

// Speakers at 300 cm (channel 0) and 250 cm (channel 1, at -6 dB), enabled.
void AddSpeakers(clXmlElement &Engine)
{
    clXmlElement *pSpeakers = new clXmlElement("speakers");
    pSpeakers->SetAttribute("enabled", "1");
    const char *const cpSpeakers[2][3] = {{"0", "0", "300"}, {"1", "-6", "250"}};
    for (const auto &Row : cpSpeakers) {
        clXmlElement *pSpeaker = new clXmlElement("speaker");
        pSpeaker->SetAttribute("channel", Row[0]);
        pSpeaker->SetAttribute("level", Row[1]);
        pSpeaker->SetAttribute("distance", Row[2]);
        pSpeakers->AddElement(pSpeaker);
    }
    Engine.AddElement(pSpeakers);
}

TEST(SpeakerRecordings, ThePCMCaptureEndpointRecordsTheNearChannel64SamplesLate)
{
    wasapi_test_reset();
    clXmlElement Settings("engine");
    Settings.SetAttribute("type", "wasapi");
    Settings.SetAttribute("channels", "2");
    Settings.SetAttribute("filter", "0");
    clXmlElement *pWasapi = new clXmlElement("wasapi");
    pWasapi->SetAttribute("endpoint", "capture");
    Settings.AddElement(pWasapi);
    AddSpeakers(Settings);
    // Silence first, so that the volume ramps of the set-up have risen when the impulse of
    // the second track (same format: no new set-up) arrives on both channels.
    clScriptedTransport Source;
    Script Quiet = PCMTrack(2, Content::Silence);
    Quiet.uLength = 44100 / 4;
    Script Impulse = PCMTrack(2, Content::Impulse);
    Impulse.uLength = 44100 / 4;
    Source.vecScripts = {Quiet, Impulse};
    ASSERT_TRUE(Source.Open(""));
    {
        clRecordingEngine Engine(&Settings);
        Engine.lDither = 0;
        clString strType;
        Engine.Initialize(strType);
        ASSERT_TRUE(Engine.PlayToTheEnd(Source)) << "the engine did not stop by itself";
        EXPECT_EQ(Engine.GetSampleRate(), 44100u);
    }
    std::vector<int32_t> vecWords;
    for (const clCaptureBuffer &Buffer : wasapi_test_capture_record()) {
        const size_t sizeWords = Buffer.vecBytes.size() / 4;
        const size_t sizeAt = vecWords.size();
        vecWords.resize(sizeAt + sizeWords);
        std::memcpy(vecWords.data() + sizeAt, Buffer.vecBytes.data(), sizeWords * 4);
    }
    ASSERT_EQ(wasapi_test_capture_format().Format.nChannels, 2);
    const std::vector<int32_t> vecFar = ChannelOf(vecWords, 2, 0);
    const std::vector<int32_t> vecNear = ChannelOf(vecWords, 2, 1);
    const size_t sizeFar = FirstNonZero(vecFar);
    ASSERT_LT(sizeFar + 64, vecNear.size()) << "no impulse recorded";
    EXPECT_EQ(FirstNonZero(vecNear), sizeFar + 64);
    // One impulse each, the near one at the speaker's gain.
    EXPECT_EQ(FirstNonZero(std::vector<int32_t>(vecFar.begin() + sizeFar + 1, vecFar.end())),
              vecFar.size() - sizeFar - 1);
    const double dRatio = static_cast<double>(vecNear[sizeFar + 64]) / vecFar[sizeFar];
    EXPECT_NEAR(dRatio, static_cast<double>(std::pow(10.0f, -6.0f / 20.0f)), 1e-5);
}

TEST(SpeakerRecordings, TheASIOLoopbackRecordsTheNearChannel513BytesLateInNativeDSD)
{
    asio_test::ClearRegistry();
    clLoopbackScript Driver;
    Driver.strName = "Speaker loopback";
    Driver.iPreferredSize = 8192; // one-bit samples: 1024 bytes a switch
    Driver.iRecordLimit = 1 << 16;
    std::shared_ptr<clLoopbackRecord> pRecord = asio_test::RegisterDriver(Driver);
    clXmlElement Settings("engine");
    Settings.SetAttribute("type", "asio");
    Settings.SetAttribute("channels", "2");
    clXmlElement *pAsio = new clXmlElement("asio");
    pAsio->SetAttribute("device", "Speaker loopback");
    Settings.AddElement(pAsio);
    AddSpeakers(Settings);
    clScriptedTransport Source;
    Script DSD = DSDTrack();
    DSD.uLength = 2822400 / 4;
    Source.vecScripts = {DSD};
    ASSERT_TRUE(Source.Open(""));
    {
        clRecordingEngine Engine(&Settings);
        clString strType;
        LogCapture Log;
        Engine.Initialize(strType);
        ASSERT_TRUE(Engine.SetSDM(true));
        EXPECT_TRUE(Log.Has(' ', "ASIO format set to DSD")) << "native DSD, not DoP";
        ASSERT_TRUE(Engine.PlayToTheEnd(Source)) << "the engine did not stop by itself";
        EXPECT_EQ(Engine.GetSampleRate(), 2822400u);
    }
    std::vector<unsigned char> vecBytes[2];
    for (const clAsioSwitchRecord &Switch : pRecord->Switches())
        for (const clAsioEntryRecord &Entry : Switch.vecOutputs)
            if (Entry.iChannel >= 0 && Entry.iChannel < 2)
                vecBytes[Entry.iChannel].insert(vecBytes[Entry.iChannel].end(),
                                                Entry.vecBytes.begin(), Entry.vecBytes.end());
    asio_test::RestoreRegistry();
    // The prefill and the near channel's delay line carry DSD silence; the source's pattern
    // starts 513 bytes later on the near channel.
    ASSERT_FALSE(vecBytes[0].empty());
    const unsigned char ucSilence = vecBytes[0][0];
    const auto FirstSound = [&](const std::vector<unsigned char> &vec) {
        size_t k = 0;
        while (k < vec.size() && vec[k] == ucSilence)
            k++;
        return k;
    };
    const size_t sizeFar = FirstSound(vecBytes[0]);
    ASSERT_LT(sizeFar + 513, vecBytes[1].size()) << "no sound recorded";
    EXPECT_EQ(FirstSound(vecBytes[1]), sizeFar + 513);
    EXPECT_EQ(vecBytes[1][sizeFar + 513], vecBytes[0][sizeFar]);
}

} // namespace
