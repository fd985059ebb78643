// Output format and rate choice: pass-through, the automatic rate, the
// reachability rules, block sizing, the output's start, the PCM and SDM modes,
// the DSD converters' set-up and the mends of the rate and mode requests.
// The engine thread's part runs through the seam: the test holds the engine
// mutex and calls the set-up as the thread does.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_engine.h"

namespace {

using Script = clScriptedTransport::clScript;

// 16-bit PCM. The length follows the rate, so PcmTrack(0) gives a track whose rate and length are
// both zero, which the zero-rate tests rely on.
Script PcmTrack(uint32_t uRate, uint32_t uChannels = 2)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = uChannels;
    S.uSampleSize = 2;
    S.uBits = 16;
    S.uLength = uRate * 2;
    return S;
}

// One-bit samples packed in bytes, hence a sample size of 1 with 1 bit. The default 2822400 is 64
// * 44100, so it belongs to the 44100 family.
Script DsdTrack(uint32_t uRate = 2822400)
{
    Script S;
    S.uRate = uRate;
    S.uChannels = 2;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    S.uLength = uRate;
    S.eContent = clScriptedTransport::Content::DSDPattern;
    return S;
}

// Each test builds its engine with Make, hands it a scripted source with Select and then runs
// Sync. Engine fields such as lFilter or uRequestedRate are written directly between these steps,
// so they must be in place before Sync reads them.
class EngineRates : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmcss_test_refuse(true);
        // DSD-to-PCM converters without a decimating filter: their design
        // takes a tenth of a second each, and these tests do not convert.
        NoConverterDesign(Settings);
    }
    // All three attributes are written because the engine counts them only as a set: with
    // "dsd_6db" missing, the other two would be read as 0.
    static void NoConverterDesign(clXmlElement &Element)
    {
        Element.SetAttribute("pdm_conv", "10");
        Element.SetAttribute("pdm_filt", "0");
        Element.SetAttribute("dsd_6db", "0");
    }

    // An initialised engine on a test sink, the sink set up by fnSink first.
    void Make(std::function<void(clTestSink &)> fnSink = nullptr)
    {
        // The new engine is constructed before reset destroys the old one. Tests that call Make
        // repeatedly therefore reset pEngine first, so that two engines do not exist at once.
        pEngine.reset(new clTestEngine(&Settings));
        // The hook has to be in place before Initialize, after which the sink is already there to
        // be fetched.
        pEngine->fnSetUpSink = fnSink;
        clString strType("null");
        pEngine->Initialize(strType);
        // Borrowed from the current engine and fetched again by every Make; do not use it between
        // pEngine.reset() and the next Make.
        pSink = pEngine->pSink;
    }
    // Replaces the whole track list and opens the source before the engine sees it. The assertion
    // is fatal for this helper alone: on failure it returns here and the calling test carries on.
    void Select(std::vector<Script> vecScripts)
    {
        Source.vecScripts = std::move(vecScripts);
        ASSERT_TRUE(Source.Open("x"));
        pEngine->SelectScripted(Source);
    }
    // The set-up as the engine thread runs it.
    bool Sync()
    {
        // SyncTrackFormat is run with the engine mutex held. The lock is a local object, so it
        // also ends when the set-up throws, which some tests provoke.
        clSafeMutex Lock(pEngine->Mutex);
        return pEngine->SyncTrackFormat();
    }
    // The calls of the sink that change or stop it, in order.
    std::vector<std::string> RateCalls()
    {
        std::vector<std::string> vecOut;
        // rfind with position 0 is a prefix test, needed because the sink records the call with
        // its argument, as in "SetSampleRate 44100".
        for (const std::string &str : pSink->Calls())
            if (str == "Stop" || str == "Start" || str.rfind("SetSampleRate", 0) == 0)
                vecOut.push_back(str);
        return vecOut;
    }

    // The engine gets the address of this element, and tests edit it while the engine lives.
    // Settings and Source are declared before pEngine so that they are destroyed after it.
    clXmlElement Settings{"engine"};
    clScriptedTransport Source;
    std::unique_ptr<clTestEngine> pEngine;
    clTestSink *pSink = nullptr;
};

} // namespace

// Filter 0 asks for the source's own rate and nothing else. 44100 passes with {44100, 48000} but
// fails with {48000, 96000}, although another filter could convert to 48000.
TEST_F(EngineRates, PassThroughAsATable)
{
    struct Case {
        bool bDSD;
        int32_t lFilter;
        std::vector<int32_t> vecRates;
        // Both makes the sink capable of SDM and switches the engine to SDM before the track is
        // selected.
        bool bSDM;
        bool bExpected;
        // 0 where the set-up is refused: a fresh sink has no rate, and the refusal must leave it
        // that way.
        uint32_t uRate; // the output's rate afterwards
    };
    const Case Cases[] = {
        {false, 0, {44100, 48000}, false, true, 44100},
        {false, 0, {48000, 96000}, false, false, 0},
        {true, 0, {2822400, 5644800}, true, true, 2822400},
        {true, 0, {5644800}, true, false, 0},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(std::to_string(C.vecRates.front()) + (C.bDSD ? " DSD" : " PCM"));
        Make([&](clTestSink &Sink) {
            Sink.bHasSDMScripted = C.bSDM;
            // Both lists get the same rates, so the row holds whichever mode the engine consults.
            Sink.vecRatesPCM = C.vecRates;
            Sink.vecRatesSDM = C.vecRates;
        });
        if (C.bSDM) {
            ASSERT_TRUE(pEngine->SetSDM(true));
        }
        pEngine->lFilter = C.lFilter;
        Select({C.bDSD ? DsdTrack() : PcmTrack(44100)});
        LogCapture Log;
        EXPECT_EQ(Sync(), C.bExpected);
        EXPECT_EQ(pSink->GetSampleRate(), C.uRate);
        // Neither refusal text may appear, even in the rows that fail: pass-through gives up
        // without these lines.
        EXPECT_EQ(Log.CountPrefix("No suitable output rate"), 0u);
        EXPECT_EQ(Log.CountPrefix("Requested filter not possible"), 0u);
        if (C.bExpected) {
            // Stopped before the rate change, then started.
            EXPECT_EQ(RateCalls(),
                      std::vector<std::string>(
                          {"Stop", "SetSampleRate " + std::to_string(C.uRate), "Start"}));
            EXPECT_TRUE(pSink->IsActive());
            // The same format again changes nothing.
            pSink->ClearRecords();
            // The remembered format matches and the sink is active, so this set-up succeeds
            // without a Stop, a rate change or a Start.
            EXPECT_TRUE(Sync());
            EXPECT_TRUE(RateCalls().empty());
        }
        pEngine.reset();
    }
}

TEST_F(EngineRates, AnOutputAlreadyAtTheRateIsNotStopped)
{
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {44100}; });
    // Set outside the engine, so the sink has the right rate but is still idle. The set-up then
    // has just the start left to do.
    pSink->SetSampleRate(44100);
    Select({PcmTrack(44100)});
    pSink->ClearRecords();
    EXPECT_TRUE(Sync());
    EXPECT_EQ(RateCalls(), std::vector<std::string>({"Start"}));
}

// The ceiling is 192000 in all three cases. Filter 1 needs a power-of-two ratio, so it ends at 4 *
// 44100 = 176400. Filter 10 converts between families and takes 192000 itself, unless bAutoFamily
// holds it to multiples of 44100, which gives 176400 again.
TEST_F(EngineRates, AutomaticChoiceForTheExample)
{
    struct Case {
        int32_t lFilter;
        bool bFamily;
        uint32_t uExpected;
    };
    for (const Case &C :
         {Case{1, false, 176400}, Case{10, false, 192000}, Case{10, true, 176400}}) {
        SCOPED_TRACE("filter " + std::to_string(C.lFilter) + (C.bFamily ? " family" : ""));
        Make();
        pEngine->uDefaultRate = 192000;
        pEngine->lFilter = C.lFilter;
        pEngine->bAutoFamily = C.bFamily ? 1 : 0;
        Select({PcmTrack(44100)});
        LogCapture Log;
        EXPECT_TRUE(Sync());
        EXPECT_EQ(pSink->GetSampleRate(), C.uExpected);
        EXPECT_TRUE(Log.Has(' ', "Automatic output rate: " + std::to_string(C.uExpected)));
        // Chosen again at the same rate: no change, no line.
        LogCapture Again;
        {
            // AutoRatePCM is called directly here rather than through Sync, so the test takes the
            // mutex itself.
            clSafeMutex Lock(pEngine->Mutex);
            EXPECT_TRUE(pEngine->AutoRatePCM(C.lFilter));
        }
        EXPECT_EQ(Again.CountPrefix("Automatic output rate: "), 0u);
        pEngine.reset();
    }
}

TEST_F(EngineRates, NoReachableRateStops)
{
    // Neither rate can be reached from 44100 with filter 1: 48000 / 44100 is about 1.09 and 96000
    // / 44100 about 2.18.
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {48000, 96000}; });
    pEngine->lFilter = 1;
    Select({PcmTrack(44100)});
    LogCapture Log;
    EXPECT_FALSE(Sync());
    EXPECT_TRUE(Log.Has(' ', "No suitable output rate for 44100, stop"));
    EXPECT_EQ(pSink->iStarts.load(), 0);
}

TEST_F(EngineRates, RatesAboveTheCeilingAreSkipped)
{
    Make();
    // Filter 10 could convert 44100 to 48000. What rules it out is the ceiling, since uDefaultRate
    // is left alone here, where the automatic choice test raises it to 192000.
    pEngine->lFilter = 10;
    Select({PcmTrack(44100)});
    LogCapture Log;
    // Ceiling 44100: 48000 and up are skipped, and 44100 is no ASRC conversion.
    EXPECT_FALSE(Sync());
    EXPECT_TRUE(Log.Has(' ', "No suitable output rate for 44100, stop"));
    EXPECT_EQ(pSink->GetSampleRate(), 0u);
}

// The rule-based filters are checked against a written table, the design-based ones against the
// CanConvert of their own class. A change to a design's limits thus needs no edit here, while a
// change to a rule does.
TEST_F(EngineRates, PcmReachabilityAsATable)
{
    Make();
    struct Pair {
        uint32_t uIn;
        uint32_t uOut;
    };
    // The pairs cover equal rates, factors of 2, 4 and 16 up, a change of family in both
    // directions, a factor of 2 down, and a factor of 3 up. The order matters: vecExpected is
    // indexed by position in this list.
    const Pair Pairs[] = {{44100, 44100}, {44100, 88200}, {44100, 176400}, {44100, 705600},
                          {44100, 48000}, {48000, 44100}, {88200, 44100},  {44100, 132300}};
    // Expected answers of the rule-based indices, one column per pair above.
    struct Rule {
        std::vector<int32_t> vecFilters;
        std::vector<bool> vecExpected;
    };
    // Read a row across the pairs. Filters 1 to 5 take powers of two up and 2:1 down, but not
    // equal rates or the factor 3. Filters 11 and 12 add the factor 3 and drop the way down.
    // Filter 26 takes all eight pairs, and filter 10 all but the equal one. The last row holds
    // indices that are refused throughout.
    const Rule Rules[] = {
        {{0}, {true, false, false, false, false, false, false, false}},
        {{1, 2, 3, 4, 5}, {false, true, true, true, false, false, true, false}},
        {{10}, {false, true, true, true, true, true, true, true}},
        {{11, 12}, {false, true, true, true, false, false, false, true}},
        {{16, 17, 23}, {true, true, true, true, false, false, false, false}},
        {{25}, {true, true, true, true, false, false, true, false}},
        {{26}, {true, true, true, true, true, true, true, true}},
        {{27, -1, 100}, {false, false, false, false, false, false, false, false}},
    };
    for (size_t p = 0; p < sizeof(Pairs) / sizeof(Pairs[0]); p++) {
        // The input rate is not an argument of IsRatePossiblePCM; it comes from the selected
        // source, so each pair needs its own track.
        Select({PcmTrack(Pairs[p].uIn)});
        const int32_t lIn = static_cast<int32_t>(Pairs[p].uIn);
        const int32_t lOut = static_cast<int32_t>(Pairs[p].uOut);
        for (const Rule &R : Rules) {
            for (int32_t lFilter : R.vecFilters) {
                SCOPED_TRACE(std::to_string(Pairs[p].uIn) + " -> " + std::to_string(Pairs[p].uOut) +
                             ", filter " + std::to_string(lFilter));
                EXPECT_EQ(pEngine->IsRatePossiblePCM(Pairs[p].uOut, lFilter), R.vecExpected[p]);
            }
        }
        // The design-based indices ask their design's own check.
        for (int32_t lFilter : {6, 7, 8, 9, 14, 21, 22})
            EXPECT_EQ(pEngine->IsRatePossiblePCM(Pairs[p].uOut, lFilter),
                      clPolyphaseDesign::CanConvert(lIn, lOut));
        for (int32_t lFilter : {13, 20})
            EXPECT_EQ(pEngine->IsRatePossiblePCM(Pairs[p].uOut, lFilter),
                      clPolyphaseLanczos::CanConvert(lIn, lOut));
        // Filters 15 and 24 share one design class and differ in the last argument, 0 against 1.
        EXPECT_EQ(pEngine->IsRatePossiblePCM(Pairs[p].uOut, 15),
                  clPolyphaseExt::CanConvert(lIn, lOut, 0));
        EXPECT_EQ(pEngine->IsRatePossiblePCM(Pairs[p].uOut, 24),
                  clPolyphaseExt::CanConvert(lIn, lOut, 1));
        for (int32_t lFilter : {18, 19})
            EXPECT_EQ(pEngine->IsRatePossiblePCM(Pairs[p].uOut, lFilter),
                      clPolyphaseMQA::CanConvert(lIn, lOut));
        // The check refreshes the base rate.
        EXPECT_EQ(pEngine->GetBaseRate(), Pairs[p].uIn);
    }
    // A rate of 0, a source of rate 0 and no source at all are never possible.
    EXPECT_FALSE(pEngine->IsRatePossiblePCM(0, 26));
    // Filter 26 accepted every pair above, so a refusal here comes from the zero rate and not from
    // the filter's rule. The same holds for the two checks around it.
    Select({PcmTrack(0)});
    EXPECT_FALSE(pEngine->IsRatePossiblePCM(44100, 26));
    pEngine->Transport = nullptr;
    EXPECT_FALSE(pEngine->IsRatePossiblePCM(44100, 26));
}

// For the 44100 source, 2822400 is 64 times the rate and passes. 1411200 is 32 times and too low,
// and 3072000 is 64 * 48000, no whole multiple of 44100. The other refusals keep the good rate and
// vary one index: 24 or -1 as the second argument, 8 as the third.
TEST_F(EngineRates, SdmReachability)
{
    Make();
    Select({PcmTrack(44100)});
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(1411200, 6, 6));
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(2822400, 24, 6));
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(2822400, 6, 8));
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(2822400, -1, 6));
    EXPECT_TRUE(pEngine->IsRatePossibleSDM(2822400, 12, 6));
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(3072000, 12, 6));
    // A DSD source with direct SDM: only its own rate (the converters set for SDM).
    pEngine->IntegratorM(true);
    Select({DsdTrack(2822400)});
    EXPECT_TRUE(pEngine->IsRatePossibleSDM(2822400, 6, 6));
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(5644800, 6, 6));
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(1411200, 6, 6));
    // With direct SDM off, the second index counts again: 23 passes at equal rates, while 24 is
    // refused for the doubled rate.
    pEngine->bDirectSDM = 0;
    EXPECT_TRUE(pEngine->IsRatePossibleSDM(2822400, 24 - 1, 6)); // equal rates
    EXPECT_FALSE(pEngine->IsRatePossibleSDM(5644800, 24, 6));
}

// The sink's refusal comes before the filter check. Filter 1 could not reach 48000 from 44100
// either, yet no "Requested filter" line is logged. The output is left stopped at its old rate,
// with no rate change recorded.
TEST_F(EngineRates, ARequestedRateTheOutputRefusesStopsAfterStoppingTheOutput)
{
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {44100, 96000}; });
    pEngine->lFilter = 1;
    pSink->SetSampleRate(44100);
    pEngine->uRequestedRate = 48000;
    Select({PcmTrack(44100)});
    pSink->ClearRecords();
    LogCapture Log;
    EXPECT_FALSE(Sync());
    EXPECT_EQ(RateCalls(), std::vector<std::string>({"Stop"}));
    EXPECT_EQ(pSink->GetSampleRate(), 44100u);
    EXPECT_EQ(Log.CountPrefix("Requested filter"), 0u);
}

TEST_F(EngineRates, AFixedRateTheFilterCannotReachIsLogged)
{
    // Here the sink does take 48000, so the set-up gets as far as the filter check. That failure
    // is logged with '#', where the missing automatic rate uses ' '.
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {44100, 48000}; });
    pEngine->lFilter = 1;
    pEngine->uRequestedRate = 48000;
    Select({PcmTrack(44100)});
    LogCapture Log;
    EXPECT_FALSE(Sync());
    EXPECT_TRUE(
        Log.Has('#', "Requested filter not possible with this rate combination 44100/48000, stop"));
}

TEST_F(EngineRates, ARequestedRateWithTheOutputAtZeroIsSetOrRefused)
{
    // The requested rate, not the default, and only when the output takes it.
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {44100, 88200}; });
    pEngine->lFilter = 1;
    pEngine->uRequestedRate = 88200;
    Select({PcmTrack(44100)});
    EXPECT_TRUE(Sync());
    EXPECT_EQ(pSink->GetSampleRate(), 88200u);
    pEngine.reset();

    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {44100, 88200}; });
    pEngine->lFilter = 1;
    // 4 * 44100 is within reach of filter 1, so the refusal is due to the sink's list alone. The
    // set-up does not fall back to 88200, which would have worked.
    pEngine->uRequestedRate = 176400;
    Select({PcmTrack(44100)});
    EXPECT_FALSE(Sync());
    EXPECT_EQ(pSink->GetSampleRate(), 0u);
    EXPECT_EQ(pSink->iStarts.load(), 0);
}

// Each step meets the condition that failed before, so the next check in line becomes visible:
// source, output, base rate, output rate. The texts arrive without the name of any caller in
// front.
TEST_F(EngineRates, InitChecksInOrderUnwrapped)
{
    // Without an output: the engine is not initialised.
    {
        // Initialize is not called, so this engine has no output. Select cannot be used, as it
        // works on pEngine, and the source is therefore opened by hand.
        std::unique_ptr<clTestEngine> pBare(new clTestEngine(&Settings));
        EXPECT_EQ(ErrorText([&] { pBare->Init(); }), "clAurivaleEngine::Init(): Transport == NULL");
        Source.vecScripts = {PcmTrack(44100)};
        ASSERT_TRUE(Source.Open("x"));
        pBare->SelectScripted(Source);
        EXPECT_EQ(ErrorText([&] { pBare->Init(); }), "clAurivaleEngine::Init(): AEngine == NULL");
    }
    Make();
    Select({PcmTrack(44100)});
    EXPECT_EQ(ErrorText([&] { pEngine->Init(); }), "clAurivaleEngine::Init(): uBaseRate == 0");
    pEngine->uBaseRate = 44100;
    EXPECT_EQ(ErrorText([&] { pEngine->Init(); }), "clAurivaleEngine::Init(): AEngine rate == 0");
}

// The read buffer holds 8 blocks and the direct buffer 32 * 8. BlockDoubles depends on the samples
// in a block: 2352 bytes of 2-byte PCM are 1176 samples, but 8192 bytes of DSD are 65536, as each
// byte carries eight one-bit samples.
TEST_F(EngineRates, InitSizesTheBlockBuffers)
{
    struct Case {
        Script Track;
        int32_t lRead;
        int32_t lDirect;
        int32_t lDoubles;
        const char *cpLine;
    };
    const Case Cases[] = {
        {PcmTrack(44100), 2352 * 8, 2352 * 32 * 8, 1176 * 8 * 8, "Block size: 2352 (sample: 2)"},
        {DsdTrack(2822400), 8192 * 8, 8192 * 32 * 8, 65536 * 8 * 8, "Block size: 8192 (sample: 1)"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.cpLine);
        Make();
        Select({C.Track});
        // Init is called without SyncTrackFormat, so the base rate and the output rate it insists
        // on are supplied by hand.
        pEngine->uBaseRate = pEngine->GetTransportRate();
        pSink->SetSampleRate(44100);
        // Set beforehand so that the reset to 0 by Init can be seen.
        pEngine->bPreEmphasis = 1;
        LogCapture Log;
        pEngine->Init();
        EXPECT_EQ(pEngine->bPreEmphasis, 0);
        EXPECT_EQ(pEngine->ReadBuffer.GetSize(), C.lRead);
        EXPECT_EQ(pEngine->DirectBuffer.GetSize(), C.lDirect);
        EXPECT_EQ(pEngine->BlockDoubles.GetSize(), C.lDoubles);
        // The read buffer must start on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pEngine->ReadBuffer.GetPtr()) % 64, 0u);
        EXPECT_TRUE(Log.Has(' ', C.cpLine));
        // The remembered size is one block, an eighth of the read buffer. SyncTrackFormat compares
        // against it to notice a new format.
        EXPECT_EQ(pEngine->sizeFrameBytes, static_cast<uint64_t>(C.lRead / 8));
        pEngine.reset();
    }
}

TEST_F(EngineRates, SetUpLogsItsSteps)
{
    Make();
    Select({PcmTrack(44100)});
    LogCapture Log;
    ASSERT_TRUE(Sync());
    const std::vector<std::string> vecTexts = Log.Texts();
    // Gives the position of a line in the log, or the number of lines if it is missing.
    const auto Find = [&](const std::string &str) {
        return std::find(vecTexts.begin(), vecTexts.end(), str) - vecTexts.begin();
    };
    const auto lTriggered = Find("Rate or blocksize change triggered");
    // 588 is the number of frames in a block: 2352 bytes / (2 channels * 2 bytes).
    const auto lRate = Find("Rate: 44100, block size: 2352, frame size: 588");
    const auto lBlock = Find("Block size: 2352 (sample: 2)");
    const auto lComplete = Find("Initialization complete, starting audio engine");
    // This one bound is enough to prove all four lines present. A missing line would get the
    // position vecTexts.size(), and the strict comparisons below would then fail.
    ASSERT_LT(lComplete, static_cast<long>(vecTexts.size()));
    EXPECT_LT(lTriggered, lRate);
    EXPECT_LT(lRate, lBlock);
    EXPECT_LT(lBlock, lComplete);
}

TEST_F(EngineRates, AFailedStartIsRetriedOnceAfterReinitialising)
{
    // One failure uses up the first Start, so the attempt after Reinitialize succeeds. The first
    // error is logged and does not reach the caller.
    Make([](clTestSink &Sink) { Sink.iStartFailures = 1; });
    Select({PcmTrack(44100)});
    LogCapture Log;
    EXPECT_TRUE(Sync());
    EXPECT_TRUE(
        Log.Has('#', "clAurivaleEngine::SyncTrackFormat(): clTestSink::Start(): scripted failure"));
    EXPECT_TRUE(Log.Has(' ', "Starting backend failed, attempt to reinitialize..."));
    EXPECT_EQ(pSink->iReinitializes.load(), 1);
    EXPECT_TRUE(pSink->IsActive());
    EXPECT_EQ(pSink->GetSampleRate(), 44100u); // Reinitialize keeps the rate
    pEngine.reset();

    // Two failures also defeat the second attempt. There is no third: the error leaves Sync as an
    // exception and the output stays inactive.
    Make([](clTestSink &Sink) { Sink.iStartFailures = 2; });
    Select({PcmTrack(44100)});
    EXPECT_EQ(ErrorText([&] { Sync(); }), "clTestSink::Start(): scripted failure");
    EXPECT_FALSE(pSink->IsActive());
}

TEST_F(EngineRates, AnActiveOutputIsNotRestartedByANewSetUp)
{
    Make();
    // Both tracks have the same rate and differ in channels, which changes the block format but
    // gives the sink no reason to stop.
    Select({PcmTrack(44100, 2), PcmTrack(44100, 1)});
    ASSERT_TRUE(Sync());
    // Track numbers start at 1, so 2 is the mono track.
    ASSERT_TRUE(Source.SetTrack(2));
    LogCapture Log;
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(Log.Has(' ', "Rate or blocksize change triggered"));
    EXPECT_EQ(pSink->iStarts.load(), 1);
    EXPECT_EQ(pSink->iStops.load(), 1); // only the one before the first rate
    EXPECT_TRUE(pSink->IsActive());
}

TEST_F(EngineRates, AutoSDMNeedsAnOutputThatTakesSDM)
{
    Make();
    EXPECT_FALSE(pEngine->SetAutoSDM(true));
    EXPECT_FALSE(pEngine->GetAutoSDM());
    pEngine.reset();
    Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
    LogCapture Log;
    EXPECT_TRUE(pEngine->SetAutoSDM(true));
    EXPECT_TRUE(pEngine->GetAutoSDM());
    EXPECT_TRUE(Log.Has(' ', "AutoSDM enabled"));
    // The result is the setting in force and not a success flag, so switching off returns false as
    // well.
    EXPECT_FALSE(pEngine->SetAutoSDM(false));
    EXPECT_TRUE(Log.Has(' ', "AutoSDM disabled"));
}

TEST_F(EngineRates, SetSDMZeroesTheRememberedFormatAndLogsTheModeInForce)
{
    Make();
    Select({PcmTrack(44100)});
    ASSERT_TRUE(Sync());
    // Makes sure there is a remembered format to lose, otherwise the zero checks below would prove
    // nothing.
    EXPECT_NE(pEngine->sizeFrameBytes, 0u);
    LogCapture Log;
    EXPECT_FALSE(pEngine->SetSDM(true)); // this output cannot take SDM
    // With these sizes at zero, the next SyncTrackFormat sees a changed format and sets everything
    // up again for the new mode.
    EXPECT_EQ(pEngine->sizeFrameBytes, 0u);
    EXPECT_EQ(pEngine->sizeChannelFrame, 0u);
    EXPECT_EQ(pEngine->sizeDrain, 0u);
    EXPECT_EQ(pEngine->GetBaseRate(), 44100u); // the transport rate again
    EXPECT_TRUE(Log.Has(' ', "Audio engine PCM mode enabled"));
    pEngine.reset();
    Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
    LogCapture Log2;
    EXPECT_TRUE(pEngine->SetSDM(true));
    EXPECT_TRUE(Log2.Has(' ', "Audio engine SDM mode enabled"));
    EXPECT_TRUE(pEngine->GetSDM());
}

TEST_F(EngineRates, AutoSwitchLogsTheModeThatTook)
{
    // A PCM source on an SDM output that can go back to PCM.
    Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
    // Starts in SDM so that the PCM track really causes a switch.
    ASSERT_TRUE(pEngine->SetSDM(true));
    Select({PcmTrack(44100)});
    LogCapture Log;
    pEngine->AutoSwitchSDM();
    EXPECT_TRUE(Log.Has(' ', "Auto-switch to PCM mode"));
    EXPECT_FALSE(pEngine->GetSDM());
    // A DSD source switches to SDM.
    Select({DsdTrack()});
    pEngine->AutoSwitchSDM();
    EXPECT_TRUE(Log.Has(' ', "Auto-switch to SDM mode"));
    EXPECT_TRUE(pEngine->GetSDM());
    pEngine.reset();
    // An output that cannot leave SDM stays there.
    Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
    ASSERT_TRUE(pEngine->SetSDM(true));
    // Cleared after the engine has entered SDM. The PCM track asks for PCM, the sink stays in SDM,
    // and the line logged names the actual mode, not the wanted one.
    pSink->bHasPCMScripted = false;
    Select({PcmTrack(44100)});
    LogCapture Log2;
    pEngine->AutoSwitchSDM();
    EXPECT_TRUE(Log2.Has(' ', "Auto-switch to SDM mode"));
}

// The order of the checks shows in the texts: without source and output, FullSDM complains about
// the source first, and about the output once a source is selected.
TEST_F(EngineRates, ModeQueriesThrowTheirTexts)
{
    std::unique_ptr<clTestEngine> pBare(new clTestEngine(&Settings));
    EXPECT_EQ(ErrorText([&] { pBare->IsModeSDM(); }),
              "clAurivaleEngine::IsModeSDM(): not initialized");
    EXPECT_EQ(ErrorText([&] { pBare->FullSDM(); }),
              "clAurivaleEngine::FullSDM(): Transport == NULL");
    EXPECT_EQ(ErrorText([&] { pBare->GetSDM(); }), "clAurivaleEngine::GetSDM(): AEngine == NULL");
    EXPECT_EQ(ErrorText([&] { pBare->SetSDM(true); }),
              "clAurivaleEngine::SetSDM(): AEngine == NULL");
    EXPECT_EQ(ErrorText([&] { pBare->GetSampleRate(); }),
              "clAurivaleEngine::GetSampleRate(): AEngine == NULL");
    EXPECT_EQ(ErrorText([&] { pBare->SetAutoSDM(true); }),
              "clAurivaleEngine::SetAutoSDM(): AEngine == NULL");
    Source.vecScripts = {DsdTrack()};
    ASSERT_TRUE(Source.Open("x"));
    pBare->SelectScripted(Source);
    EXPECT_EQ(ErrorText([&] { pBare->FullSDM(); }), "clAurivaleEngine::FullSDM(): AEngine == NULL");
    Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
    EXPECT_EQ(ErrorText([&] { pEngine->IsModeSDM(); }),
              "clAurivaleEngine::IsModeSDM(): Transport == NULL");
    Select({DsdTrack()});
    // IsModeSDM answers for the source, so a DSD track is enough while the output is still in PCM.
    // FullSDM also needs the output in SDM and the matrix off.
    EXPECT_TRUE(pEngine->IsModeSDM());
    EXPECT_FALSE(pEngine->FullSDM());
    ASSERT_TRUE(pEngine->SetSDM(true));
    EXPECT_TRUE(pEngine->FullSDM());
    pEngine->bMatrix = 1;
    EXPECT_FALSE(pEngine->FullSDM());
}

TEST_F(EngineRates, OpenAndGetTransportRate)
{
    Make();
    // The source is left unopened on purpose, since OpenAndGetTransportRate opens it itself.
    Source.vecScripts = {PcmTrack(48000)};
    pEngine->SelectScripted(Source);
    uint32_t uRate = 1;
    EXPECT_TRUE(pEngine->OpenAndGetTransportRate(uRate));
    EXPECT_EQ(uRate, 48000u);
    EXPECT_EQ(Source.iCloses.load(), 1); // Open closes first, nothing after
    // The CD source: its rate, then it is closed again.
    pEngine->SelectScripted(Source, TRANSPORT_CD);
    EXPECT_TRUE(pEngine->OpenAndGetTransportRate(uRate));
    EXPECT_EQ(uRate, 48000u);
    // Two more closes than before: one made by the open and one after the rate was read.
    EXPECT_EQ(Source.iCloses.load(), 3);
    EXPECT_EQ(Source.GetLastTrack(), 0u);
    // A failed open clears the selection.
    Source.bOpenFails = true;
    pEngine->SelectScripted(Source);
    // A failure writes 0 to uRate, replacing the 48000 of the previous call, and drops source,
    // type and argument together. The last call below then fails for want of a selection.
    EXPECT_FALSE(pEngine->OpenAndGetTransportRate(uRate));
    EXPECT_EQ(uRate, 0u);
    EXPECT_EQ(pEngine->GetTransport(), nullptr);
    EXPECT_EQ(pEngine->GetTransportType(), TRANSPORT_NONE);
    EXPECT_TRUE(pEngine->GetTransportArg().IsEmpty());
    EXPECT_FALSE(pEngine->OpenAndGetTransportRate(uRate));
}

// Set for PCM, the converters bring 2822400 down by 16 to 176400, and that is the rate the engine
// reports for the source. Set for SDM, the source keeps its own rate.
TEST_F(EngineRates, DsdRateFollowsTheConvertersMode)
{
    Make();
    Select({DsdTrack(2822400)});
    LogCapture Log;
    pEngine->IntegratorM(false);
    EXPECT_EQ(pEngine->GetTransportRate(), 176400u);
    EXPECT_TRUE(Log.Has(' ', "SDM conversion parameters (10, 0)"));
    EXPECT_TRUE(Log.Has(' ', "DSD 6 dB gain disabled"));
    pEngine->IntegratorM(true);
    EXPECT_EQ(pEngine->GetTransportRate(), 2822400u);
    EXPECT_TRUE(Log.Has(' ', "IntegratorM: IIR"));
    for (uint32_t i = 0; i < clAurivaleEngine::kChannels; i++) {
        EXPECT_FALSE(pEngine->DSD[i].IsDecimating());
        // The gain is on in SDM mode although the fixture sets "dsd_6db" to 0: the attribute
        // governs the PCM set-up.
        EXPECT_TRUE(pEngine->DSD[i].GetGain());
    }
}

TEST_F(EngineRates, ConverterAttributesCountOnlyTogether)
{
    // Without "dsd_6db" the other two count as 0 (Initialize's own set-up).
    Settings.Clear();
    Settings.SetAttribute("pdm_conv", "10");
    Settings.SetAttribute("pdm_filt", "2");
    LogCapture Log;
    Make();
    EXPECT_TRUE(Log.Has(' ', "SDM conversion parameters (0, 0)"));
    // A high index is checked, not just the first converter, to show that the set-up reaches
    // beyond the channels of a stereo track.
    EXPECT_EQ(pEngine->DSD[31].GetConversionType(), 0);
    Settings.SetAttribute("dsd_6db", "1");
    // IntegratorM reads the attributes anew on each call, so an edit of Settings takes effect
    // without building another engine.
    pEngine->IntegratorM(false);
    EXPECT_TRUE(Log.Has(' ', "SDM conversion parameters (10, 2)"));
    EXPECT_TRUE(Log.Has(' ', "DSD 6 dB gain enabled"));
    EXPECT_EQ(pEngine->DSD[31].GetConversionType(), 10);
    EXPECT_EQ(pEngine->DSD[31].GetFilterType(), 2);
    EXPECT_TRUE(pEngine->DSD[31].GetGain());
    // 9 is not accepted as a filter from the settings and becomes 0, while the conversion type 10
    // is kept.
    Settings.SetAttribute("pdm_filt", "9");
    pEngine->IntegratorM(false);
    EXPECT_TRUE(Log.Has(' ', "SDM conversion parameters (10, 0)"));
}

// In SDM mode lIntegrator picks the filter type, 0, 8 or 9, and "pdm_filt" from the settings has
// no say. The conversion type is 10 in each case.
TEST_F(EngineRates, IntegratorChoiceForSDM)
{
    struct Case {
        int32_t lIntegrator;
        int32_t lFilter;
        const char *cpLine;
    };
    Make();
    for (const Case &C : {Case{0, 0, "IntegratorM: IIR"}, Case{1, 8, "IntegratorM: FIR"},
                          Case{2, 9, "IntegratorM: CIC"}}) {
        pEngine->lIntegrator = C.lIntegrator;
        LogCapture Log;
        pEngine->IntegratorM(true);
        EXPECT_TRUE(Log.Has(' ', C.cpLine));
        EXPECT_EQ(pEngine->DSD[0].GetFilterType(), C.lFilter);
        EXPECT_EQ(pEngine->DSD[0].GetConversionType(), 10);
    }
}

TEST_F(EngineRates, ARateRequestWhileTheThreadRunsWaitsForTheNextSetUp)
{
    Make();
    pEngine->lFilter = 1;
    pEngine->uDefaultRate = 192000;
    Select({PcmTrack(48000)});
    ASSERT_TRUE(Sync());
    ASSERT_EQ(pSink->GetSampleRate(), 192000u);
    // No thread is started; the flag alone makes SetSampleRate store the request and leave the
    // running output untouched.
    pEngine->bRun = 1; // the seam: the engine thread runs
    LogCapture Log;
    pEngine->SetSampleRate(96000);
    EXPECT_TRUE(Log.Has(' ', "Requested output rate: 96000"));
    EXPECT_EQ(pSink->GetSampleRate(), 192000u);
    EXPECT_TRUE(pSink->IsActive());
    // The next set-up stops the sink, sets the rate and starts it again.
    pEngine->sizeFrameBytes = 0;
    pSink->ClearRecords();
    ASSERT_TRUE(Sync());
    EXPECT_EQ(RateCalls(), std::vector<std::string>({"Stop", "SetSampleRate 96000", "Start"}));
    pEngine->bRun = 0;
    // Without the thread the request reaches the output at once.
    pEngine->SetSampleRate(48000);
    EXPECT_EQ(pSink->GetSampleRate(), 48000u);
    // 0 withdraws the request and hands the choice back to the automatic rate.
    pEngine->SetSampleRate(0);
    EXPECT_TRUE(Log.Has(' ', "Automatic output rate switching enabled"));
    EXPECT_EQ(pEngine->uRequestedRate, 0u);
}

TEST_F(EngineRates, SetSDMWhileTheThreadRunsStopsFirst)
{
    Make([](clTestSink &Sink) { Sink.bHasSDMScripted = true; });
    pEngine->bRun = 1; // the seam: the engine thread runs
    LogCapture Log;
    EXPECT_TRUE(pEngine->SetSDM(true));
    // SetSDM has ended the run itself. The log positions below show that the stop came before the
    // mode change and not after it.
    EXPECT_EQ(pEngine->bRun.load(), 0);
    const std::vector<std::string> vecTexts = Log.Texts();
    const auto itStop = std::find(vecTexts.begin(), vecTexts.end(), "Stop...");
    const auto itMode =
        std::find(vecTexts.begin(), vecTexts.end(), "Audio engine SDM mode enabled");
    ASSERT_NE(itStop, vecTexts.end());
    ASSERT_NE(itMode, vecTexts.end());
    EXPECT_LT(itStop, itMode);
}

TEST_F(EngineRates, ASourceRateOfZeroNeverDivides)
{
    Make([](clTestSink &Sink) { Sink.vecRatesPCM = {44100}; });
    Select({PcmTrack(0)});
    LogCapture Log;
    EXPECT_TRUE(Sync()); // a format of zeros: nothing to set up
    // Pass-through: the output's rate 0 equals the source's, and Init refuses.
    pEngine->sizeFrameBytes = 1;
    EXPECT_EQ(ErrorText([&] { Sync(); }), "clAurivaleEngine::Init(): uBaseRate == 0");
    // With a converting filter the automatic choice runs instead of pass-through. It finds no rate
    // for a source of 0 and returns false, where pass-through ended in an exception.
    pEngine->lFilter = 1;
    pEngine->sizeFrameBytes = 1;
    EXPECT_FALSE(Sync());
    EXPECT_TRUE(Log.Has(' ', "No suitable output rate for 0, stop"));
}
