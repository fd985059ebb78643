// Tests of the ASIO output's driver handling: the driver list, loading and
// initialisation with the settings, the format probes, rates, channels and
// sample types, over scripted loopback drivers.
#include "outputs/Win/ASIO/asiominiengine.h"
#include "outputs/Win/ASIO/mainwindow.h"
#include "platform/asio/test_hooks.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The driver registry, the environment variable and hMainWindow are shared by the whole process,
// so the fixture puts them into a known state before a test and back after it.
class ASIOEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A test then sees just the drivers it registers itself, and the first of them is the one
        // an engine without a device name loads.
        asio_test::ClearRegistry();
        // A value inherited from the shell would change the DSD unit of engines that are built
        // without settings.
        unsetenv("ASIO_SDMDIV");
    }
    void TearDown() override
    {
        unsetenv("ASIO_SDMDIV");
        // Runs after the engines local to the test body are gone, and before the registry is
        // restored, so that a driver still current is let go while its registration is in place.
        ASIOExit();
        asio_test::RestoreRegistry();
        // One test stores the address of a local variable here, which must not be left behind.
        hMainWindow = nullptr;
    }

    // The script comes by value and its own name is replaced by strName. The returned record is
    // shared, so a test can still read call counts after the engine has been destroyed.
    static std::shared_ptr<clLoopbackRecord> Register(const std::string &strName,
                                                      clLoopbackScript script = {})
    {
        script.strName = strName;
        return asio_test::RegisterDriver(script);
    }

    // A settings element with attributes.
    static std::unique_ptr<clXmlElement>
    Settings(const std::vector<std::pair<const char *, const char *>> &vecAttributes)
    {
        // Engines receive this element as a plain pointer, so the test has to keep the returned
        // owner alive for as long as it uses the engine.
        auto pSettings = std::make_unique<clXmlElement>("asio");
        for (const auto &attribute : vecAttributes)
            pSettings->SetAttribute(attribute.first, attribute.second);
        return pSettings;
    }

    // A null argument leaves the attribute out altogether, which is how the tests of incomplete
    // rows are made.
    static void AddRow(clXmlElement &settings, const char *cpSrc, const char *cpDst)
    {
        // Created with new and handed to the settings element, so the helper does not delete it.
        auto *pRow = new clXmlElement("channel");
        if (cpSrc != nullptr) pRow->SetAttribute("src", cpSrc);
        if (cpDst != nullptr) pRow->SetAttribute("dst", cpDst);
        settings.AddElement(pRow);
    }

    // An empty result means that nothing was thrown. Exceptions not derived from std::exception
    // pass through and fail the test.
    static std::string ThrownText(const std::function<void()> &fnCall)
    {
        try {
            fnCall();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "";
    }

    // Collects lines during the whole test, so an earlier step can satisfy a later check; loops
    // that need separate lines make a capture of their own.
    LogCapture Log;
};

TEST_F(ASIOEngine, DeviceLookupListsTheDrivers)
{
    clASIOMiniEngine engine;
    // With no driver registered the lookup throws instead of giving an empty list.
    EXPECT_EQ("clASIOMiniEngine::DeviceLookup(): lDrvs < 0",
              ThrownText([&] { engine.DeviceLookup(); }));
    Register("First");
    Register("Second");
    engine.DeviceLookup();
    EXPECT_TRUE(Log.Has(' ', "ASIO drivers: 2"));
    ASSERT_EQ(2u, engine.vecDevices.size());
    EXPECT_EQ(engine.vecDevices[0], "First");
    EXPECT_EQ(engine.vecDevices[1], "Second");
    // One entry more than the drivers: the default-constructed key stands for "Default", so two
    // drivers give three entries.
    ASSERT_EQ(3u, engine.mapDevices.size());
    EXPECT_EQ(engine.mapDevices[clString()], "Default");
    EXPECT_EQ(engine.mapDevices[clString("Second")], "Second");
    EXPECT_EQ(2, engine.iDriverCount);
    EXPECT_TRUE(Log.Has(' ', "Found ASIO driver: 'First' (0)"));
    EXPECT_TRUE(Log.Has(' ', "Found ASIO driver: 'Second' (1)"));
    // Listing drivers must not load one; that is left to Initialize.
    EXPECT_FALSE(engine.bDriverLoaded);
}

TEST_F(ASIOEngine, InitializeLoadsTheFirstDriverWithTheWindowHandle)
{
    Register("First");
    auto pSecond = Register("Second");
    // Only the address matters: the test compares it with what the driver was given as its system
    // reference.
    int iWindow = 0;
    hMainWindow = &iWindow;
    auto pSettings = Settings({{"device", ""}, {"channel_offset", ""}});
    clASIOMiniEngine engine(pSettings.get());
    engine.Initialize(clString(), 2, 0);
    EXPECT_TRUE(Log.Has(' ', "Loaded ASIO driver: First"));
    EXPECT_EQ(0, engine.iChannelOffset);
    EXPECT_EQ(0, engine.iPeriodTime);
    EXPECT_TRUE(Log.Has(' ', "Period time not set, using default"));
    // The handle has to reach the driver when it is initialised, so hMainWindow is set before
    // Initialize.
    EXPECT_EQ(&iWindow, asio_test::RecordOf("First")->SysRef());
    // The loopback driver as scripted by default accepts 18 rates and has 8 outputs; other tests
    // here count on the 18 as well.
    EXPECT_EQ(18u, engine.vecRates.size());
    EXPECT_EQ(8u, engine.vecChannelNames.size());
    EXPECT_EQ(32u, engine.uBits);

    // By name, with the settings.
    auto pNamed = Settings({{"device", "Second"}, {"channel_offset", "2"}, {"period_time", "10"}});
    // The first engine still exists when this one is initialised, so loading by name is tested
    // with another driver already in use.
    clASIOMiniEngine named(pNamed.get());
    named.Initialize(clString(), 2, 0);
    EXPECT_EQ(1, pSecond->Instances());
    EXPECT_EQ(2, named.iChannelOffset);
    EXPECT_EQ(10, named.iPeriodTime);
    EXPECT_TRUE(Log.Has(' ', "Period time set"));
}

// A name that matches no driver is no exception: Initialize logs it and returns, and the caller
// can tell by bDriverLoaded and the empty rate list.
TEST_F(ASIOEngine, UnknownDriverIsLoggedAndLeavesNoRates)
{
    Register("First");
    auto pSettings = Settings({{"device", "Missing"}});
    clASIOMiniEngine engine(pSettings.get());
    engine.Initialize(clString(), 2, 0);
    EXPECT_TRUE(Log.Has('#', "..\\Win\\ASIO\\ASIOMiniEngine: AsioDrivers::loadDriver()"));
    EXPECT_FALSE(engine.bDriverLoaded);
    EXPECT_TRUE(engine.vecRates.empty());
    // Calling the discovery directly without a driver gives 0 as well and does not throw.
    EXPECT_EQ(0, engine.DiscoverRates());
}

TEST_F(ASIOEngine, DSDUnitFromSettingsOrEnvironment)
{
    Register("First");
    // Units of 1 and 8 are accepted; the value 4 logs an error and gives 8. The variable is read
    // more loosely than an attribute: " 1x" counts as 1, while the attribute value "10ms" in the
    // next test is refused by clString::ToInt().
    struct {
        const char *cpPdmDiv;   // null: no attribute
        const char *cpVariable; // null: not set
        bool bElement;
        int32_t iUnit;
        const char *cpError; // the error line, or null
    } const cases[] = {
        {"4", nullptr, true, 8, "clASIOMiniEngine::InitAudioBase(): invalid value for pdm_div"},
        {"1", nullptr, true, 1, nullptr},
        {"8", nullptr, true, 8, nullptr},
        {nullptr, "1", true, 8, nullptr}, // with an element the variable is ignored
        {nullptr, " 1x", false, 1, nullptr},
        {nullptr, "4", false, 8,
         "clASIOMiniEngine::InitAudioBase(): invalid value for ASIO_SDMDIV"},
        {nullptr, nullptr, false, 8, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cpPdmDiv ? c.cpPdmDiv : "-") + " / " +
                     (c.cpVariable ? c.cpVariable : "-"));
        // Set or removed for each row, since the environment would otherwise carry the value of
        // the row before.
        if (c.cpVariable != nullptr)
            setenv("ASIO_SDMDIV", c.cpVariable, 1);
        else
            unsetenv("ASIO_SDMDIV");
        auto pSettings = Settings({});
        if (c.cpPdmDiv != nullptr) pSettings->SetAttribute("pdm_div", c.cpPdmDiv);
        // A capture for this row alone, so that the error line of an earlier row neither satisfies
        // nor spoils its check.
        LogCapture logCase;
        // The null pointer is the case without an element, the one in which the variable is looked
        // at.
        clASIOMiniEngine engine(c.bElement ? pSettings.get() : nullptr);
        engine.Initialize(clString(), 2, 0);
        EXPECT_EQ(c.iUnit, engine.iDSDUnit);
        if (c.cpError != nullptr)
            EXPECT_TRUE(logCase.Has('#', c.cpError));
        else
            EXPECT_EQ(0u, logCase.CountPrefix("clASIOMiniEngine::InitAudioBase(): invalid"));
    }
}

TEST_F(ASIOEngine, ChannelRowsAndBadSettings)
{
    Register("First");
    // The map is switched on by "use_map", and the rows then change single entries of it.
    auto pSettings = Settings({{"use_map", "1"}});
    AddRow(*pSettings, "9", "0"); // ignored
    AddRow(*pSettings, "1", "5");
    AddRow(*pSettings, "3", "6");
    AddRow(*pSettings, "3", "7"); // the later row wins
    clASIOMiniEngine engine(pSettings.get());
    engine.Initialize(clString(), 8, 0);
    EXPECT_TRUE(engine.bUseMap);
    // The map starts with each channel on itself and the rows overwrite it: 1 goes to 5, 3 first
    // to 6 and then to 7, and source 9 lies outside the eight entries. Outputs 5 and 7 now appear
    // twice, which the map itself allows.
    const int32_t aiExpected[8] = {0, 5, 2, 7, 4, 5, 6, 7};
    for (int32_t i = 0; i < 8; i++)
        EXPECT_EQ(aiExpected[i], engine.iChannelMap[i]) << i;

    // Numbers in the settings are parsed strictly, and the parser's exception leaves Initialize
    // unchanged. The first four rows have a bad attribute, the next two a channel row with one
    // half missing, and the last a source that is no number.
    struct {
        const char *cpName, *cpValue;
        const char *cpSrc, *cpDst; // a row, when cpSrc or cpDst is set
        const char *cpText;
    } const bad[] = {
        {"channel_offset", "two", nullptr, nullptr, "clString::ToInt(): not an integer"},
        {"period_time", "10ms", nullptr, nullptr, "clString::ToInt(): not an integer"},
        {"use_map", "yes", nullptr, nullptr, "clString::ToInt(): not an integer"},
        {"pdm_div", "0x", nullptr, nullptr, "clString::ToInt(): not an integer"},
        {nullptr, nullptr, "1", nullptr, "clXmlElement::GetAttribute(): not found"},
        {nullptr, nullptr, nullptr, "1", "clXmlElement::GetAttribute(): not found"},
        {nullptr, nullptr, "x", "1", "clString::ToInt(): not an integer"},
    };
    for (const auto &c : bad) {
        auto pBad = Settings({});
        if (c.cpName != nullptr) pBad->SetAttribute(c.cpName, c.cpValue);
        // Rows of the table with neither src nor dst test an attribute, and get no channel
        // element.
        if (c.cpSrc != nullptr || c.cpDst != nullptr) AddRow(*pBad, c.cpSrc, c.cpDst);
        // A new engine for each row, so that nothing set before an exception carries over.
        clASIOMiniEngine engineBad(pBad.get());
        EXPECT_EQ(c.cpText, ThrownText([&] { engineBad.Initialize(clString(), 2, 0); }));
    }
}

// The request is logged and dropped, not treated as fatal: the device keeps its 2 channels, and
// 96000 reaches it as 96000.
TEST_F(ASIOEngine, DualWireIsRefused)
{
    Register("First");
    auto pSettings = Settings({{"dualwire", "1"}});
    clASIOMiniEngine engine(pSettings.get());
    engine.Initialize(clString(), 2, 0);
    EXPECT_TRUE(Log.Has('#', "Dual wire not supported for ASIO"));
    EXPECT_FALSE(engine.bDualWire);
    EXPECT_EQ(2u, engine.uDeviceChannels);
    engine.SetSampleRate(96000);
    EXPECT_EQ(96000u, engine.uDeviceRate);
}

// The same driver failure has two outcomes: an exception when the engine was given settings, and
// an engine without rates when it was not.
TEST_F(ASIOEngine, FailedInitThrowsOnlyWithSettings)
{
    clLoopbackScript script;
    script.iInitResult = ASE_HWMalfunction;
    script.strInitMessage = "no device";
    auto pRecord = Register("Broken", script);
    {
        auto pSettings = Settings({});
        clASIOMiniEngine engine(pSettings.get());
        // The text joins the failing call, the driver's error number and the driver's own message.
        EXPECT_EQ("clASIOMiniEngine::InitAudioBase(): ASIOInit(): (-999) no device",
                  ThrownText([&] { engine.Initialize(clString(), 2, 0); }));
        // The driver was loaded before its initialisation failed, so it still has to be released.
        // Uninitialize does that with one exit call, counted before the engine's destructor runs.
        EXPECT_TRUE(engine.bDriverLoaded);
        engine.Uninitialize();
        EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Exit));
    }
    // Created after the inner block has destroyed the first engine, so that the two do not hold
    // the driver together.
    clASIOMiniEngine quiet;
    quiet.Initialize(clString(), 2, 0);
    EXPECT_TRUE(quiet.vecRates.empty());
    EXPECT_TRUE(quiet.bDriverLoaded);
}

TEST_F(ASIOEngine, FormatProbes)
{
    // PCM counts as available even when its probe fails, and also without a format selector. DSD
    // needs the selector and a driver that accepts it. The mode after Initialize follows the
    // driver's default format, provided that it can be read.
    struct {
        const char *cpCase;
        bool bCanDoPCM, bCanDoDSD, bSelector;
        ASIOIoFormatType iDefault;
        bool bHasPCM, bHasDSD, bSDM;
        // Keyed by the call and its number counted from 1, so {Future, 3} changes the result of
        // the third ASIOFuture call and leaves the first two as they are.
        std::map<std::pair<eAsioCall, int32_t>, ASIOError> mapResults;
    } const cases[] = {
        {"both", true, true, true, kASIOPCMFormat, true, true, false, {}},
        {"PCM probe fails, PCM default", false, true, true, kASIOPCMFormat, true, true, false, {}},
        {"DSD refused", true, false, true, kASIOPCMFormat, true, false, false, {}},
        {"DSD default", true, true, true, kASIODSDFormat, true, true, true, {}},
        {"no selector", true, true, false, kASIOPCMFormat, true, false, false, {}},
        // The third Future call is kAsioGetIoFormat: failing keeps PCM mode.
        {"get fails",
         true,
         true,
         true,
         kASIODSDFormat,
         true,
         true,
         false,
         {{{eAsioCall::Future, 3}, ASE_HWMalfunction}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpCase);
        // The engine below names no device, so the driver of the previous case must be gone for
        // "Probe" to be the first one.
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.bCanDoPCM = c.bCanDoPCM;
        script.bCanDoDSD = c.bCanDoDSD;
        script.bFormatSelector = c.bSelector;
        script.iDefaultFormat = c.iDefault;
        script.mapResults = c.mapResults;
        Register("Probe", script);
        LogCapture logCase;
        clASIOMiniEngine engine;
        engine.Initialize(clString(), 2, 0);
        EXPECT_EQ(c.bHasPCM, engine.HasPCM());
        EXPECT_EQ(c.bHasDSD, engine.HasSDM());
        EXPECT_EQ(c.bSDM, engine.GetSDM());
        // The log line is compared with the expected flag in both directions: it must be missing
        // when DSD is not available.
        EXPECT_EQ(c.bHasDSD, logCase.Has(' ', "ASIO device supports DSD"));
        if (c.bSDM) {
            EXPECT_TRUE(logCase.Has(' ', "ASIO default format is DSD"));
        }
        ASIOExit();
    }
}

// One script gives different rate lists in PCM and in DoP mode, because in DoP the driver is only
// asked for PCM carrier rates.
TEST_F(ASIOEngine, RatesInEachMode)
{
    clLoopbackScript script;
    // Deliberately out of order: the engine lists rates in the order of its own table, not in the
    // driver's.
    script.vecPCMRates = {44100, 176400, 352800, 96000};
    script.vecDSDRates = {2822400, 5644800};
    auto pRecord = Register("Rates", script);
    auto pSettings = Settings({{"pack_sdm", "1"}});
    clASIOMiniEngine engine(pSettings.get());
    engine.Initialize(clString(), 2, 0);
    // PCM: table order.
    EXPECT_EQ((std::vector<int32_t>{44100, 96000, 176400, 352800}), engine.vecRates);
    EXPECT_TRUE(Log.Has(' ', "Rate available: 96000"));
    // DoP: no driver call for the mode; DSD rates asked at their carrier rate.
    const auto sizeCalls = pRecord->Calls().size();
    EXPECT_TRUE(engine.SetSDM(true));
    EXPECT_EQ(eAsioCall::CanSampleRate, pRecord->Calls()[sizeCalls].eCall);
    // A DoP carrier runs at a sixteenth of the DSD rate. 705600 / 16 = 44100, 1536000 / 16 =
    // 96000, 2822400 / 16 = 176400 and 5644800 / 16 = 352800, which are the four PCM rates of the
    // script; its DSD rates play no part.
    EXPECT_EQ((std::vector<int32_t>{705600, 1536000, 2822400, 5644800}), engine.vecRates);
    engine.SetSampleRate(5644800);
    const std::vector<clAsioCallRecord> vecCalls = pRecord->Calls();
    // Overwritten at each SetSampleRate call, so it ends up telling about the last one: 5644800 /
    // 16 = 352800.
    bool bAsked = false;
    for (const clAsioCallRecord &call : vecCalls)
        if (call.eCall == eAsioCall::SetSampleRate) bAsked = call.dArg == 352800.0;
    EXPECT_TRUE(bAsked);
    // The engine reports the DSD rate, not the carrier rate the driver was set to.
    EXPECT_EQ(5644800u, engine.GetSampleRate());
    EXPECT_EQ("clASIOMiniEngine::SetSampleRate(): ASIOSetSampleRate()",
              ThrownText([&] { engine.SetSampleRate(44100); })); // 2756 at the driver
}

// Without "pack_sdm" the mode change goes to the driver itself, and the rates, the bit depth and
// the sample type are found anew after it.
TEST_F(ASIOEngine, NativeDSDSwitchesTheDriver)
{
    clLoopbackScript script;
    script.vecDSDRates = {2822400, 11289600};
    Register("Native", script);
    clASIOMiniEngine engine;
    engine.Initialize(clString(), 2, 0);
    EXPECT_TRUE(engine.SetSDM(true));
    EXPECT_TRUE(Log.Has(' ', "ASIO format set to DSD"));
    EXPECT_TRUE(Log.Has(' ', "ASIO DSD buffer size is in bits"));
    EXPECT_TRUE(Log.Has(' ', "ASIO DSD format MSB1"));
    EXPECT_EQ((std::vector<int32_t>{2822400, 11289600}), engine.vecRates);
    EXPECT_EQ(1u, engine.uBits);
    // SetSDM returns the mode that is now in force, not whether the call succeeded: false is the
    // right answer to a request for PCM.
    EXPECT_FALSE(engine.SetSDM(false));
    EXPECT_TRUE(Log.Has(' ', "ASIO format set to PCM"));
    EXPECT_EQ(18u, engine.vecRates.size());

    asio_test::ClearRegistry();
    clLoopbackScript refusing;
    refusing.bCanDoDSD = false;
    refusing.vecPCMRates = {};
    Register("Refusing", refusing);
    clASIOMiniEngine pcmOnly;
    pcmOnly.Initialize(clString(), 2, 0);
    EXPECT_TRUE(Log.Has('!', "ASIO: no sampling rates available"));
    // Here false means that DSD was asked for and the engine stayed in PCM.
    EXPECT_FALSE(pcmOnly.SetSDM(true));
    EXPECT_TRUE(Log.Has(' ', "ASIO failed to change format to DSD"));
}

TEST_F(ASIOEngine, ChannelsAndSampleTypes)
{
    clLoopbackScript script;
    script.iOutputs = 3;
    script.vecOutputNames = {"Left", "Right", "Centre"};
    Register("Names", script);
    // The limit shows in GetBits() only; uBits goes on following the sample type, as the table
    // below shows with values above 20.
    auto pSettings = Settings({{"dac_bits", "20"}});
    clASIOMiniEngine engine(pSettings.get());
    engine.Initialize(clString(), 2, 0);
    ASSERT_EQ(3u, engine.vecChannelNames.size());
    EXPECT_EQ(engine.vecChannelNames[2], "Centre");
    EXPECT_TRUE(Log.Has(' ', "ASIO output channel 1: Right"));
    EXPECT_TRUE(Log.Has(' ', "ASIO channels: 2 in / 3 out"));
    EXPECT_EQ(20u, engine.GetBits()); // capped by "dac_bits"

    // The rows run in order on one engine. The unknown type 21 leaves the bit depth alone and so
    // shows the 18 of the row before it; moving that row changes what it must expect. A null line
    // means that the log is not checked.
    struct {
        bool bNative;
        ASIOSampleType iType;
        uint32_t uBits;
        const char *cpLine;
    } const cases[] = {
        {false, ASIOSTFloat32LSB, 24, "ASIO SampleFormat 19, 24-bit"},
        {false, ASIOSTInt32LSB16, 16, "ASIO SampleFormat 24, 16-bit"},
        {false, ASIOSTInt32MSB20, 20, "ASIO SampleFormat 10, 20-bit"},
        {false, ASIOSTInt24MSB, 24, nullptr},
        {false, ASIOSTFloat64LSB, 32, nullptr},
        {false, ASIOSTInt32MSB18, 18, nullptr},
        {false, 21, 18, "ASIO SampleFormat 21, 18-bit"}, // unchanged
        {true, ASIOSTDSDInt8LSB1, 1, "ASIO DSD format LSB1"},
        {true, ASIOSTDSDInt8NER8, 8, "ASIO DSD format NER8"},
        {true, ASIOSTDSDInt8MSB1, 1, "ASIO DSD format MSB1"},
        {true, ASIOSTInt32LSB, 1, "ASIO DSD format unknown"},
    };
    for (const auto &c : cases) {
        // Set directly, so that SetSampleType reads the type as PCM or as DSD without a format
        // change at the driver.
        engine.bSDM = c.bNative;
        engine.SetSampleType(c.iType);
        EXPECT_EQ(c.uBits, engine.uBits) << c.iType;
        if (c.cpLine != nullptr) {
            EXPECT_TRUE(Log.Has(' ', c.cpLine)) << c.cpLine;
        }
    }
    // Brings the flag back in line with the driver, which stayed in PCM throughout the loop.
    engine.bSDM = false;

    // Both channel queries are needed: a failure of either leaves Initialize as an exception, even
    // though these engines have no settings.
    for (eAsioCall eCall : {eAsioCall::GetChannels, eAsioCall::GetChannelInfo}) {
        asio_test::ClearRegistry();
        clLoopbackScript failing;
        failing.mapResults[{eCall, 0}] = ASE_HWMalfunction;
        Register("Failing", failing);
        clASIOMiniEngine engineFailing;
        EXPECT_EQ(eCall == eAsioCall::GetChannels
                      ? "clASIOMiniEngine::DiscoverChannels(): ASIOGetChannels()"
                      : "clASIOMiniEngine::DiscoverChannels(): ASIOGetChannelInfo()",
                  ThrownText([&] { engineFailing.Initialize(clString(), 2, 0); }));
    }
}

// The discovery has to visit DSD mode to learn its rates, so the test also checks that it comes
// back.
TEST_F(ASIOEngine, DiscoverFormatsLeavesThePCMFormat)
{
    clLoopbackScript script;
    script.vecPCMRates = {44100, 96000};
    script.vecDSDRates = {2822400};
    Register("Formats", script);
    clASIOMiniEngine engine;
    engine.Initialize(clString(), 2, 0);
    engine.DiscoverFormats();
    // Two PCM rates and one DSD rate give three formats, the PCM ones first.
    ASSERT_EQ(3u, engine.vecFormats.size());
    EXPECT_FALSE(engine.vecFormats[0].bSDM);
    EXPECT_EQ(96000u, engine.vecFormats[1].uRate);
    EXPECT_TRUE(engine.vecFormats[2].bSDM);
    EXPECT_EQ(2822400u, engine.vecFormats[2].uRate);
    // The three numbers are rate, bits and channels.
    EXPECT_TRUE(Log.Has(' ', "ASIO PCM format available: 44100/32/2"));
    EXPECT_TRUE(Log.Has(' ', "ASIO DSD format available: 2822400/1/2"));
    // Asks the driver directly instead of the engine, so that a wrong flag in the engine could not
    // hide a driver left in DSD.
    ASIOIoFormat fmt{};
    ASSERT_EQ(ASE_SUCCESS, ASIOFuture(kAsioGetIoFormat, &fmt));
    EXPECT_EQ(kASIOPCMFormat, fmt.FormatType);

    // Without a selector the list holds only PCM formats, here the single rate of 48000.
    asio_test::ClearRegistry();
    clLoopbackScript noSelector;
    noSelector.bFormatSelector = false;
    noSelector.vecPCMRates = {48000};
    Register("Plain", noSelector);
    clASIOMiniEngine plain;
    plain.Initialize(clString(), 2, 0);
    plain.DiscoverFormats();
    EXPECT_TRUE(Log.Has(' ', "ASIO format selector not supported, assuming PCM"));
    ASSERT_EQ(1u, plain.vecFormats.size());
    EXPECT_EQ(48000u, plain.vecFormats[0].uRate);
}

// The engine's destructor alone must exit and release the driver, each exactly once; no
// Uninitialize is called.
TEST_F(ASIOEngine, DestructorReleasesTheDriver)
{
    auto pRecord = Register("First");
    {
        clASIOMiniEngine engine;
        engine.Initialize(clString(), 2, 0);
        EXPECT_EQ(0, pRecord->Releases());
    }
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Exit));
    EXPECT_EQ(1, pRecord->Releases());
    // The driver callbacks carry no engine argument and find it through this pointer, so it must
    // be null once the engine is gone.
    EXPECT_EQ(nullptr, g_pASIOEngine.load());
    // A late callback finds no engine.
    ASIOME_buffer_switch(0, ASIOTrue);
    EXPECT_EQ(nullptr, ASIOME_buffer_switch_timeinfo(nullptr, 0, ASIOTrue));
    // With an engine in place the same question is answered with 2; 0 is the answer without one.
    EXPECT_EQ(0, ASIOME_message(kAsioEngineVersion, 0, nullptr, nullptr));
}

// The table belongs to the engine object and needs no driver, so this test does without the
// fixture.
TEST(ASIOEngineBits, BitReverseTable)
{
    clASIOMiniEngine engine;
    EXPECT_EQ(0x01, engine.ucBitReverse[0x80]);
    EXPECT_EQ(0x80, engine.ucBitReverse[0x01]);
    EXPECT_EQ(0x55, engine.ucBitReverse[0xAA]);
    // 0x13 is 00010011 in binary, and read backwards 11001000, which is 0xC8. Unlike a palindrome
    // this value also catches a swap of only the two halves.
    EXPECT_EQ(0xC8, engine.ucBitReverse[0x13]);
    // Reversing twice gives back the start value, which also proves that no two entries are equal.
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(b, engine.ucBitReverse[engine.ucBitReverse[b]]);
}

} // namespace
