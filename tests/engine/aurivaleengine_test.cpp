// The engine object: construction, Initialize's settings as tables, its
// failures, the accessors and the converters' MMCSS registration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "foundation/environment.h"
#include "outputs/net/netminiengine.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/netns.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_engine.h"

namespace {

// Variables that Initialize writes or removes, or that a test plants. They outlive an engine, so
// TearDown removes every one, or a value left by one test would steer the engine built by the
// next.
const char *const kEnvNames[] = {"DSP_USE_THREADPOOLS",
                                 "DSP_USE_CUDA",
                                 "DSP_FILTER_USE_CUDA",
                                 "CUDA_ENABLE_COREDUMP_ON_EXCEPTION",
                                 "CUDA_ENABLE_CPU_COREDUMP_ON_EXCEPTION",
                                 "CUDA_COREDUMP_FILE"};

// The engine receives a pointer to Settings, not its own element, so the element is a fixture
// member: engines held in a test body's locals are destroyed before it.
class EngineObject : public ::testing::Test {
protected:
    // With registration refused, each attempt leaves a log line, and
    // ConverterWorkersTryMMCSSOnceEach counts those lines.
    void SetUp() override { mmcss_test_refuse(true); }
    // Some tests also call this by hand between cases that share one body, so it has to work when
    // a variable is already absent.
    void TearDown() override
    {
        for (const char *cpName : kEnvNames)
            clEnvironment::Remove(cpName);
    }
    // An engine on a settings element with these attributes.
    std::unique_ptr<clTestEngine>
    Make(const std::vector<std::pair<const char *, const char *>> &vecAttrs)
    {
        // DSD-to-PCM converters without a decimating filter, whose design
        // takes a tenth of a second each; these tests do not convert.
        Settings.SetAttribute("pdm_conv", "10");
        Settings.SetAttribute("pdm_filt", "0");
        Settings.SetAttribute("dsd_6db", "0");
        // The caller's attributes go in last, so they can replace the three defaults above.
        // Attributes stay in Settings after the engine is gone, which is why a test that builds
        // several engines calls Settings.Clear() before each Make.
        for (const auto &Attr : vecAttrs)
            Settings.SetAttribute(Attr.first, Attr.second);
        return std::unique_ptr<clTestEngine>(new clTestEngine(&Settings));
    }
    static bool Contains(const std::vector<std::string> &vecTexts, const std::string &strText)
    {
        for (const std::string &str : vecTexts)
            if (str == strText) return true;
        return false;
    }
    clXmlElement Settings{"engine"};
};

} // namespace

TEST_F(EngineObject, ConstructionSetsTheFirstValues)
{
    // The capture has to exist before Make, because the version line is written during
    // construction and not by Initialize.
    LogCapture Log;
    auto pEngine = Make({});
    EXPECT_TRUE(Log.Has(' ', "libVarda version 21.3.3"));
    for (uint32_t i = 0; i < clAurivaleEngine::kChannels; i++) {
        EXPECT_EQ(pEngine->DeltaSigma[i].GetGain(), 0.7071067811865475);
        // The first routing is the identity: channel 5 takes source 5 and mixes down to 5, at gain
        // 1.0 but inactive. The cast matches the signed fields, so that the comparison does not
        // mix signedness.
        EXPECT_EQ(pEngine->Matrix[i].lSource, static_cast<int32_t>(i));
        EXPECT_EQ(pEngine->Matrix[i].lMixdown, static_cast<int32_t>(i));
        EXPECT_EQ(pEngine->Matrix[i].dGain, 1.0);
        EXPECT_EQ(pEngine->Matrix[i].bActive, 0);
        EXPECT_EQ(pEngine->Speakers[i].dGain, 1.0);
        EXPECT_EQ(pEngine->Speakers[i].lDelay, 0);
        EXPECT_NE(pEngine->ChannelOp[i], nullptr);
    }
    EXPECT_FALSE(pEngine->GetAutoSDM());
    EXPECT_EQ(pEngine->GetRepeat(), 0);
    EXPECT_FALSE(pEngine->GetRandom());
    EXPECT_FALSE(pEngine->GetConv());
    EXPECT_FALSE(pEngine->IsConvolutionEnabled());
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    // There is no output until Initialize creates one, so code that runs between construction and
    // Initialize must cope with a null AEngine.
    EXPECT_EQ(pEngine->AEngine, nullptr);
    EXPECT_EQ(pEngine->GetTransport(), nullptr);
    EXPECT_EQ(pEngine->uDefaultRate, 44100u);
    // The default one-bit rate is 64 times the default PCM rate: 64 x 44100 = 2822400.
    EXPECT_EQ(pEngine->uDefaultSDMRate, 2822400u);
    clPositionInfo Zero{};
    // Comparing raw bytes covers every field, including ones added later, but also any padding in
    // the structure.
    EXPECT_EQ(std::memcmp(&pEngine->PositionInfo, &Zero, sizeof(Zero)), 0);
}

TEST_F(EngineObject, AThreadPoolSettingThatIsNoIntegerFailsTheConstruction)
{
    // The variable is read during construction, so the error text lacks the
    // "clAurivaleEngine::Initialize():" prefix that failures inside Initialize carry.
    clScopedEnv Pools("DSP_USE_THREADPOOLS", "x");
    EXPECT_EQ(ErrorText([&] { Make({}); }), "clString::ToInt(): not an integer");
}

TEST_F(EngineObject, ThreadPoolsAndPipeliningAsATable)
{
    // Each row gives the settings and core count, then the expected pipelining and pool count.
    // With no multicore setting, 8 cores give 3 pools and 4 cores give none, but 4 cores with cuda
    // give 2. With multicore "0", cuda brings pipelining back but not the pools. With "auto", 3
    // cores get neither.
    struct Case {
        const char *cpMulticore; // null: absent
        int32_t lCores;
        const char *cpChannels;
        const char *cpCuda;
        bool bPipelined;
        const char *cpPools;
        const char *cpPoolLine;
    };
    const Case Cases[] = {
        {nullptr, 8, "2", nullptr, true, "3", "DSP thread pools enabled (3)"},
        {nullptr, 4, "2", nullptr, true, "0", "DSP thread pools disabled"},
        {"1", 6, "2", nullptr, true, "3", "DSP thread pools enabled (3)"},
        {nullptr, 4, "2", "1", true, "2", "DSP thread pools enabled (2)"},
        {"0", 8, "2", nullptr, false, "0", "DSP thread pools disabled"},
        {"0", 8, "2", "1", true, "0", "DSP thread pools disabled"},
        {"auto", 3, "2", nullptr, false, "0", "DSP thread pools disabled"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(std::to_string(C.lCores) + " cores, multicore " +
                     (C.cpMulticore ? C.cpMulticore : "absent") + ", cuda " +
                     (C.cpCuda ? C.cpCuda : "absent"));
        // Absent attributes are part of the table, so whatever the previous row set has to go
        // first; otherwise its "multicore" or "cuda" would still apply.
        Settings.Clear();
        std::vector<std::pair<const char *, const char *>> vecAttrs = {{"channels", C.cpChannels}};
        if (C.cpMulticore) vecAttrs.push_back({"multicore", C.cpMulticore});
        if (C.cpCuda) vecAttrs.push_back({"cuda", C.cpCuda});
        LogCapture Log;
        auto pEngine = Make(vecAttrs);
        // Replaces the machine's own counts before Initialize reads them, so the rows hold on any
        // host. The order is processor cores, initial parallel threads, logical cores.
        pEngine->Counts = {C.lCores, 4, 4};
        clString strType("null");
        pEngine->Initialize(strType);
        EXPECT_EQ(pEngine->bPipelined != 0, C.bPipelined);
        // The pool count is handed on through the environment: "3" stands for three pools and "0"
        // for none.
        EXPECT_STREQ(clEnvironment::GetValue("DSP_USE_THREADPOOLS").c_str(), C.cpPools);
        EXPECT_TRUE(Log.Has(' ', "Number of processor cores: " + std::to_string(C.lCores)));
        EXPECT_TRUE(Log.Has(' ', C.cpPoolLine));
        EXPECT_TRUE(
            Log.Has(' ', C.bPipelined ? "Pipelined DSP enabled" : "Pipelined DSP disabled"));
        EXPECT_EQ(Log.Has(' ', "CUDA offload requested"), C.cpCuda != nullptr);
        // The constructor reads DSP_USE_THREADPOOLS, so the count this row stored would otherwise
        // reach the next row's engine.
        TearDown();
    }
}

TEST_F(EngineObject, ChannelCountIsCappedDefaultedAndZeroRefused)
{
    struct Case {
        const char *cpChannels;
        uint32_t uExpected; // 0: refused
    };
    // A request for 40 channels is cut to 32 without an error, an absent setting gives 2, and 6
    // passes unchanged. Only an explicit 0 is refused.
    for (const Case &C : {Case{"40", 32}, Case{nullptr, 2}, Case{"6", 6}, Case{"0", 0}}) {
        SCOPED_TRACE(C.cpChannels ? C.cpChannels : "absent");
        Settings.Clear();
        auto pEngine = C.cpChannels ? Make({{"channels", C.cpChannels}}) : Make({});
        clString strType("null");
        if (C.uExpected == 0) {
            EXPECT_EQ(ErrorText([&] { pEngine->Initialize(strType); }),
                      "clAurivaleEngine::Initialize(): invalid channel count");
            // The count is checked before the output is created, so a refused call leaves neither
            // an output nor the initialized flag behind.
            EXPECT_EQ(pEngine->AEngine, nullptr);
            EXPECT_EQ(pEngine->bInitialized, 0);
        } else {
            pEngine->Initialize(strType);
            // A fatal check, because the next line dereferences the sink.
            ASSERT_NE(pEngine->pSink, nullptr);
            EXPECT_EQ(pEngine->pSink->GetChannels(), C.uExpected);
        }
    }
}

TEST_F(EngineObject, CudaSettingWritesAndRemovesTheVariables)
{
    {
        auto pEngine = Make({{"cuda", "convolution"}});
        // Planted between construction and Initialize, so its absence afterwards shows that
        // Initialize removed it.
        clEnvironment::SetValue("CUDA_COREDUMP_FILE", "core", true);
        LogCapture Log;
        clString strType("null");
        pEngine->Initialize(strType);
        // "convolution" moves only the filters to CUDA: the filter variable becomes "1" while the
        // general one is written as "0" rather than left absent.
        EXPECT_STREQ(clEnvironment::GetValue("DSP_FILTER_USE_CUDA").c_str(), "1");
        EXPECT_STREQ(clEnvironment::GetValue("DSP_USE_CUDA").c_str(), "0");
        EXPECT_FALSE(clEnvironment::Exists("CUDA_COREDUMP_FILE"));
        EXPECT_TRUE(Log.Has(' ', "CUDA convolution offload requested"));
    }
    TearDown();
    {
        Settings.Clear();
        // A value left from an earlier "convolution" run. Plain "cuda" set to 1 has to remove it,
        // and not merely set DSP_USE_CUDA beside it.
        clEnvironment::SetValue("DSP_FILTER_USE_CUDA", "1", true);
        auto pEngine = Make({{"cuda", "1"}});
        clString strType("null");
        pEngine->Initialize(strType);
        EXPECT_FALSE(clEnvironment::Exists("DSP_FILTER_USE_CUDA"));
        EXPECT_STREQ(clEnvironment::GetValue("DSP_USE_CUDA").c_str(), "1");
    }
    TearDown();
    {
        Settings.Clear();
        // Without a cuda attribute the environment belongs to the user: the odd value "7" must
        // come through unchanged, the core dump name must stay, and DSP_USE_CUDA must not appear.
        clEnvironment::SetValue("DSP_FILTER_USE_CUDA", "7", true);
        clEnvironment::SetValue("CUDA_COREDUMP_FILE", "core", true);
        auto pEngine = Make({});
        clString strType("null");
        pEngine->Initialize(strType);
        EXPECT_STREQ(clEnvironment::GetValue("DSP_FILTER_USE_CUDA").c_str(), "7");
        EXPECT_FALSE(clEnvironment::Exists("DSP_USE_CUDA"));
        EXPECT_STREQ(clEnvironment::GetValue("CUDA_COREDUMP_FILE").c_str(), "core");
    }
}

TEST_F(EngineObject, TypeChoosesTheOutputAndIsFilledInWhenEmpty)
{
    struct Case {
        const char *cpSetting; // "type" attribute; null: absent
        const char *cpArgument;
        const char *cpType;
    };
    // A non-empty argument wins over the attribute, as with "asio" against "null". An empty
    // argument is filled in from the attribute, or with "null" when the attribute is absent. An
    // attribute that is present but empty counts as given, so the type stays empty.
    const Case Cases[] = {{nullptr, "", "null"},
                          {"alsa", "", "alsa"},
                          {"", "", ""},
                          {"asio", "null", "null"},
                          {"wasapi", "alsa", "alsa"}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(std::string(C.cpSetting ? C.cpSetting : "absent") + " / " + C.cpArgument);
        Settings.Clear();
        auto pEngine = C.cpSetting ? Make({{"type", C.cpSetting}}) : Make({});
        // Makes the engine create its real output instead of the test sink, so that the type of
        // the object can be checked.
        pEngine->bRealOutput = true;
        LogCapture Log;
        clString strType(C.cpArgument);
        pEngine->Initialize(strType);
        EXPECT_STREQ(strType.c_str(), C.cpType);
        EXPECT_TRUE(Log.Has(' ', std::string("Audio engine: ") + C.cpType));
        // Fatal, because typeid on a dereferenced null pointer throws. The check after it uses
        // typeid and not dynamic_cast so that a class derived from clMiniEngine would fail it.
        ASSERT_NE(pEngine->AEngine, nullptr);
        // Every type outside the registry gives the device-less output.
        EXPECT_EQ(typeid(*pEngine->AEngine), typeid(clMiniEngine));
        EXPECT_TRUE(pEngine->AEngine->vecRates.empty());
    }
}

TEST_F(EngineObject, NetworkOutputDiscoversThenFailsWithoutAnAdapter)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([this] {
        auto pEngine = Make({{"type", "network"}});
        pEngine->bRealOutput = true;
        LogCapture Log;
        // Left empty, so the type comes from the "network" attribute.
        clString strType;
        // Each layer puts its own name in front of the text it passes on, so the message shows the
        // path of the failure: the output's Initialize, called from the engine's.
        EXPECT_EQ(
            ErrorText([&] { pEngine->Initialize(strType); }),
            "clAurivaleEngine::Initialize(): clNetMiniEngine::Initialize(): adapter not found");
        EXPECT_TRUE(Log.Has(' ', "Discovered 0 Tethras"));
        // The failed output stays attached to the engine, as in
        // OutputInitializeFailureKeepsTheOutputForDeletion.
        EXPECT_NE(dynamic_cast<clNetMiniEngine *>(pEngine->AEngine), nullptr);
        EXPECT_EQ(pEngine->bInitialized, 0);
    });
    // A host that does not allow the private network skips the test with the reason, instead of
    // reporting a failure of the engine.
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

TEST_F(EngineObject, DefaultsVolumeAndModeSettings)
{
    // The default rates sit on a child element, not on the engine element. Make only sets
    // attributes, so the child is still there when the engine reads its settings.
    clXmlElement *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("samplerate", "96000");
    pDefaults->SetAttribute("bitrate", "5644800");
    Settings.AddElement(pDefaults);
    auto pEngine = Make({{"volume_limit", "0.4"},
                         {"volume_min", "-0.9"},
                         {"auto_family", "1"},
                         {"direct_sdm", "0"},
                         {"sdm_integrator", "7"},
                         {"cd_drive", "D:"}});
    // A value that is neither the default nor the setting. The out-of-range "7" must end as 0, and
    // without this the test could not tell a reset from a field left untouched.
    pEngine->lIntegrator = 2;
    LogCapture Log;
    clString strType("null");
    pEngine->Initialize(strType);
    EXPECT_EQ(pEngine->uDefaultRate, 96000u);
    EXPECT_EQ(pEngine->uDefaultSDMRate, 5644800u);
    // The limit is stored and logged even though this pair of settings switches volume control
    // off.
    EXPECT_EQ(pEngine->bVolumeControl, 0);
    EXPECT_EQ(pEngine->dVolumeLimit, 0.4);
    EXPECT_TRUE(Log.Has(' ', "Volume limit: 0.4"));
    EXPECT_TRUE(Log.Has(' ', "Volume control disabled"));
    EXPECT_EQ(pEngine->bAutoFamily, 1);
    EXPECT_TRUE(Log.Has(' ', "Automatic rate family enabled"));
    EXPECT_EQ(pEngine->bDirectSDM, 0);
    EXPECT_TRUE(Log.Has(' ', "DirectSDM disabled"));
    EXPECT_EQ(pEngine->lIntegrator, 0);
    EXPECT_STREQ(pEngine->strCDDrive.c_str(), "D:");

    // The other way round: -3 with 0 keeps volume control; absent settings.
    Settings.Clear();
    auto pOther = Make({{"volume_limit", "-3"}, {"volume_min", "0"}, {"sdm_integrator", "1"}});
    // A second capture, so that the check for a missing "Volume control disabled" line is not
    // spoiled by the first engine, which did log it.
    LogCapture Log2;
    clString strType2("null");
    pOther->Initialize(strType2);
    EXPECT_EQ(pOther->bVolumeControl, 1);
    EXPECT_TRUE(Log2.Has(' ', "Volume limit: -3"));
    EXPECT_FALSE(Log2.Has(' ', "Volume control disabled"));
    // Settings.Clear() also dropped the "defaults" child, so the rate is back at its built-in
    // value.
    EXPECT_EQ(pOther->uDefaultRate, 44100u);
    EXPECT_EQ(pOther->bAutoFamily, 0);
    EXPECT_TRUE(Log2.Has(' ', "Automatic rate family disabled"));
    EXPECT_EQ(pOther->bDirectSDM, 1);
    EXPECT_TRUE(Log2.Has(' ', "DirectSDM enabled"));
    EXPECT_EQ(pOther->lIntegrator, 1);
}

TEST_F(EngineObject, InitializeClearsTheSelectionAndEndsWithTheOpenMPLines)
{
    auto pEngine = Make({});
    clScriptedTransport Source;
    // Written straight into the members, so that Initialize has a selection to clear. Source is
    // declared after the engine and destroyed before it, so the engine must have let go of it by
    // the end of the test.
    pEngine->Transport = &Source;
    pEngine->lTransportType = TRANSPORT_FLAC;
    pEngine->strTransportArg = "x";
    // Three different numbers, so that a mix-up between the two lines checked at the end would
    // show.
    pEngine->Counts = {4, 6, 12};
    LogCapture Log;
    clString strType("null");
    pEngine->Initialize(strType);
    EXPECT_EQ(pEngine->GetTransport(), nullptr);
    EXPECT_EQ(pEngine->lTransportType, TRANSPORT_NONE);
    EXPECT_TRUE(pEngine->strTransportArg.IsEmpty());
    EXPECT_EQ(pEngine->bInitialized, 1);
    const std::vector<std::string> vecTexts = Log.Texts();
    // With fewer than two lines, size() - 2 would wrap round to a huge unsigned index.
    ASSERT_GE(vecTexts.size(), 2u);
    EXPECT_EQ(vecTexts[vecTexts.size() - 2], "Initial parallel threads: 6");
    EXPECT_EQ(vecTexts.back(), "Number of logical cores: 12");
}

TEST_F(EngineObject, SecondInitializeIsRefusedAndChangesNothing)
{
    auto pEngine = Make({});
    clString strType("null");
    pEngine->Initialize(strType);
    clMiniEngine *pFirst = pEngine->AEngine;
    // Changed after the first Initialize. If the refused call still applied settings, the output
    // would no longer have 2 channels.
    Settings.SetAttribute("channels", "6");
    clString strAgain("asio");
    EXPECT_EQ(ErrorText([&] { pEngine->Initialize(strAgain); }),
              "clAurivaleEngine::Initialize(): re-entrancy");
    EXPECT_EQ(pEngine->AEngine, pFirst);
    EXPECT_EQ(pEngine->AEngine->GetChannels(), 2u);
    EXPECT_STREQ(strAgain.c_str(), "asio");
}

TEST_F(EngineObject, NonIntegerAttributesFailWithTheConversionText)
{
    // Each attribute is tried alone. Make runs outside ErrorText, so the construction itself has
    // to accept the bad text and only Initialize may fail on it.
    for (const char *cpName :
         {"multicore", "channels", "cuda", "auto_family", "direct_sdm", "sdm_integrator"}) {
        SCOPED_TRACE(cpName);
        Settings.Clear();
        auto pEngine = Make({{cpName, "x1"}});
        clString strType("null");
        const std::string strError = ErrorText([&] { pEngine->Initialize(strType); });
        // rfind with position 0 is a test for a prefix. Both conversion names are accepted, since
        // some attributes are read as signed and others as unsigned.
        EXPECT_EQ(
            strError.rfind("clAurivaleEngine::Initialize(): clString::ToInt(): not an integer",
                           0) == 0 ||
                strError.rfind("clAurivaleEngine::Initialize(): clString::ToUInt(): not an integer",
                               0) == 0,
            true)
            << strError;
        EXPECT_EQ(pEngine->bInitialized, 0);
    }
}

TEST_F(EngineObject, OutputInitializeFailureKeepsTheOutputForDeletion)
{
    auto pEngine = Make({});
    // The hook reaches the sink before its Initialize runs, so the failure comes from the output
    // and not from the engine's own checks.
    pEngine->fnSetUpSink = [](clTestSink &Sink) { Sink.iInitFailures = 1; };
    clString strType("null");
    EXPECT_EQ(ErrorText([&] { pEngine->Initialize(strType); }),
              "clAurivaleEngine::Initialize(): clTestSink::Initialize(): scripted failure");
    EXPECT_EQ(pEngine->bInitialized, 0);
    EXPECT_NE(pEngine->AEngine, nullptr);
    pEngine.reset(); // frees the output cleanly (sanitizer build)
}

TEST_F(EngineObject, ConvolutionEnabledAsATable)
{
    struct Case {
        bool bChild;
        const char *cpEnabled; // null: absent
        bool bExpected;
    };
    for (const Case &C : {Case{false, nullptr, false}, Case{true, nullptr, false},
                          Case{true, "0", false}, Case{true, "1", true}}) {
        Settings.Clear();
        if (C.bChild) {
            clXmlElement *pConv = new clXmlElement("convolution");
            if (C.cpEnabled) pConv->SetAttribute("enabled", C.cpEnabled);
            Settings.AddElement(pConv);
        }
        // Initialize is not called: the answer comes from the settings element, and a
        // "convolution" child without "enabled" counts as off.
        auto pEngine = Make({});
        EXPECT_EQ(pEngine->IsConvolutionEnabled(), C.bExpected);
    }
}

TEST_F(EngineObject, ConverterWorkersTryMMCSSOnceEach)
{
    LogCapture Log;
    {
        // The inner scope destroys the converter before the log is counted.
        clAurivaleDeltaSigma Converter;
        Converter.Initialize(44100, 2822400, 6, 6, 0, nullptr);
    }
    EXPECT_EQ(Log.CountPrefix("clAurivaleDeltaSigma::ThreadPoolInitThread(): "
                              "AvSetMmThreadCharacteristics()"),
              2u);
    // Only the converter's own lines are examined. A refusal is logged with the mark '#', not with
    // '!', which the engine's failures use.
    for (const LogCapture::Line &L : Log.Lines())
        if (L.strText.rfind("clAurivaleDeltaSigma::", 0) == 0) {
            EXPECT_EQ(L.cMark, '#');
        }
}
