// Tests of the ASIO output's start, buffers and stop, and of the buffer
// switch with its routing and sample conversion, on scripted loopback
// drivers (manual clock unless a test needs the driver's own).
#include "outputs/Win/ASIO/asiominiengine.h"
#include "outputs/test_hooks.h"
#include "platform/asio/test_hooks.h"
#include "tests/support/fade_runs.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Expected bytes in little-endian order whatever the host uses. The cast to unsigned keeps the
// shifts free of sign bits: -1 gives four bytes of 0xff.
Bytes LE32(std::initializer_list<int32_t> values)
{
    Bytes vecBytes;
    for (int32_t iValue : values)
        for (int b = 0; b < 4; b++)
            vecBytes.push_back(uint8_t(uint32_t(iValue) >> (8 * b)));
    return vecBytes;
}

// Frames of uChannels samples without a zero byte, so that none is silence.
std::vector<int32_t> Pattern(size_t sizeFrames, uint32_t uChannels)
{
    std::vector<int32_t> vecSamples(sizeFrames * uChannels);
    // A fixed start value gives the same samples in each run, so a failure can be repeated.
    uint32_t uState = 12345;
    for (int32_t &i : vecSamples) {
        uState = uState * 1664525u + 1013904223u;
        // Sets the lowest bit of each of the four bytes. No sample, and no byte of one, can then
        // be zero, which the pause test needs to tell data from silence.
        i = static_cast<int32_t>(uState | 0x01010101u);
    }
    return vecSamples;
}

// Waits up to 10 s for the condition.
template <typename Condition> bool AwaitTrue(Condition fnHolds)
{
    // The steady clock is used so that a change of the system time can neither shorten nor stretch
    // the wait. The condition is tested before the deadline, so one that holds at once returns
    // without sleeping.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fnHolds()) {
        if (std::chrono::steady_clock::now() >= tEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives an empty text when nothing was thrown.
std::string ThrownText(const std::function<void()> &fnCall)
{
    try {
        fnCall();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// With the manual clock a buffer switch happens only when a test calls Step, so the contents of
// the FIFO and the buffers can be predicted exactly. The record lists what the driver was called
// with and what it received.
class ASIOStream : public ::testing::Test {
protected:
    void SetUp() override { asio_test::ClearRegistry(); }
    void TearDown() override
    {
        // The engine goes first, while its settings and its driver still exist; then the driver is
        // let go and the registry restored. The push timeout is put back because one test shortens
        // it for the whole process.
        pEngine.reset();
        ASIOExit();
        asio_test::RestoreRegistry();
        miniengine_set_push_timeout(10000);
    }

    // A manual-clock driver and an initialised engine with the settings.
    void Make(clLoopbackScript script,
              const std::vector<std::pair<const char *, const char *>> &vecAttributes = {},
              uint32_t uChannels = 2,
              const std::vector<std::pair<const char *, const char *>> &vecRows = {})
    {
        // Name and clock are set here whatever the script says; a test that wants the driver's own
        // clock registers its driver itself.
        script.strName = "Test";
        script.bManualClock = true;
        pRecord = asio_test::RegisterDriver(script);
        // Replaces the element of an earlier Make. The loops destroy the old engine first, so that
        // none is left with a pointer to deleted settings.
        pSettings = std::make_unique<clXmlElement>("asio");
        for (const auto &attribute : vecAttributes)
            pSettings->SetAttribute(attribute.first, attribute.second);
        for (const auto &row : vecRows) {
            auto *pRow = new clXmlElement("channel");
            pRow->SetAttribute("src", row.first);
            pRow->SetAttribute("dst", row.second);
            pSettings->AddElement(pRow);
        }
        // Takes a plain pointer, so pSettings has to outlive the engine.
        pEngine = std::make_unique<clASIOMiniEngine>(pSettings.get());
        pEngine->Initialize(clString(), uChannels, 0);
    }

    // The engine's way to start: mode, rate, a full FIFO, Start.
    void Start(bool bSDM, uint32_t uRate, double dSeconds = 1.0)
    {
        // The mode comes before the rate because the mode decides how the rate is passed to the
        // driver: as it is, or divided by 16 for DoP.
        pEngine->SetSDM(bSDM);
        pEngine->SetSampleRate(uRate);
        pEngine->SetBufferTime(dSeconds);
        pEngine->Start();
    }

    // A stop that needs no drain (the manual clock would never drain).
    void QuickStop()
    {
        // Status 3 is what a short pull from a deactivated FIFO leaves behind. Stored in advance,
        // it makes Stop take the FIFO for drained.
        pEngine->iPullStatus = 3;
        pEngine->Stop();
    }

    // The FIFO holds exactly these PCM frames (capacity 64 frames).
    void QueuePCM(const std::vector<int32_t> &vecSamples)
    {
        // Called after Start, whose prefill must not be in front of the test's samples; the size
        // is set anew for that reason. A failed assertion here leaves only this helper, not the
        // test.
        pEngine->queuePCM.SetSizeAligned(64 * pEngine->uChannels, 64);
        pEngine->queuePCM.SetActive(true);
        ASSERT_TRUE(pEngine->queuePCM.Push(vecSamples.data(), vecSamples.size(), 100));
    }

    void QueueSDM(const Bytes &vecBytes)
    {
        // The same for DSD, counted in bytes: 256 for each channel.
        pEngine->queueSDM.SetSizeAligned(256 * pEngine->uChannels, 64);
        pEngine->queueSDM.SetActive(true);
        ASSERT_TRUE(pEngine->queueSDM.Push(vecBytes.data(), vecBytes.size(), 100));
    }

    // Output entry e of the last recorded switch.
    Bytes Last(size_t e) const
    {
        const std::vector<clAsioSwitchRecord> vecSwitches = pRecord->Switches();
        // Without such an entry the result is empty, so that the caller's comparison fails instead
        // of reading past the list.
        if (vecSwitches.empty() || e >= vecSwitches.back().vecOutputs.size()) return {};
        // The guards lie around the output buffer, so this also catches a conversion that wrote
        // more than one half-buffer.
        EXPECT_TRUE(vecSwitches.back().vecOutputs[e].bGuardsIntact);
        return vecSwitches.back().vecOutputs[e].vecBytes;
    }

    LogCapture Log;
    std::shared_ptr<clLoopbackRecord> pRecord;
    std::unique_ptr<clXmlElement> pSettings;
    // Declared after pSettings and so destroyed before it, should the fixture go without
    // TearDown's reset.
    std::unique_ptr<clASIOMiniEngine> pEngine;
};

// The result is the smallest power of two not below the value, and at least 1: 441 gives 512, 0
// and -5 give 1. The largest one that fits int32_t is 1 << 30, and anything above it throws.
TEST(ASIOPowerOfTwo, Table)
{
    const std::pair<int32_t, int32_t> cases[] = {{0, 1},  {1, 1},     {3, 4},
                                                 {-5, 1}, {441, 512}, {1 << 30, 1 << 30}};
    for (const auto &c : cases)
        EXPECT_EQ(c.second, clASIOMiniEngine::_ToPowerOfTwo(c.first));
    try {
        clASIOMiniEngine::_ToPowerOfTwo((1 << 30) + 1);
        // Reached only when nothing was thrown; it records a failure and does not itself throw
        // into the catch below.
        ADD_FAILURE() << "no range error";
    } catch (const std::range_error &e) {
        EXPECT_STREQ("_ToPowerOfTwo(): overflow", e.what());
    }
}

// The period in frames is fitted to the driver's granularity and limits. 10 ms at 44100 are 441
// frames: steps of 32 give 13 * 32 = 416, powers of two give 512, and a step of 1000 gives one
// whole step. Without a period the driver's preferred size is taken.
TEST_F(ASIOStream, BufferSizeTable)
{
    struct {
        const char *cpCase;
        const char *cpPeriod; // null: absent
        int32_t iMin, iMax, iGranularity;
        bool bSDM;
        const char *cpPackSDM, *cpPdmDiv;
        uint32_t uRate;
        int32_t iSize;
        bool bCapLine;
    } const cases[] = {
        {"10 ms, g 32", "10", 64, 2048, 32, false, "0", "8", 44100, 416, false},
        {"10 ms, powers of two", "10", 64, 2048, -1, false, "0", "8", 44100, 512, false},
        {"10 ms, g 1000", "10", 64, 2048, 1000, false, "0", "8", 44100, 1000, false},
        {"2000 ms, the maximum", "2000", 64, 8192, -1, false, "0", "8", 48000, 8192, false},
        {"2000 ms, half the FIFO", "2000", 64, 65536, -1, false, "0", "8", 48000, 32768, true},
        {"absent", nullptr, 64, 8192, -1, false, "0", "8", 44100, 512, false},
        // DoP: the driver's rate, 176400: f = 1764.
        {"DoP", "10", 64, 8192, 32, true, "1", "8", 2822400, 1760, false},
        // Native DSD counted in bytes: f = 28224 / 8.
        {"native DSD in bytes", "10", 64, 8192, 1, true, "0", "1", 2822400, 3528, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpCase);
        // The driver of the last row must be gone, or its limits would be tested again in place of
        // this row's.
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.iMinSize = c.iMin;
        script.iMaxSize = c.iMax;
        script.iGranularity = c.iGranularity;
        std::vector<std::pair<const char *, const char *>> vecAttributes = {
            {"pack_sdm", c.cpPackSDM}, {"pdm_div", c.cpPdmDiv}};
        if (c.cpPeriod != nullptr) vecAttributes.push_back({"period_time", c.cpPeriod});
        LogCapture logCase;
        Make(script, vecAttributes);
        // The FIFO of 1.5 s holds 72000 frames at 48000, so half of it is 36000. The largest power
        // of two within that is 32768, which is the capped row; the row limited to 8192 stays far
        // below the cap.
        Start(c.bSDM, c.uRate, 1.5);
        EXPECT_EQ(c.iSize, pEngine->iBufferSize);
        EXPECT_TRUE(logCase.Has(' ', "Using ASIO buffer size: " + std::to_string(c.iSize)));
        EXPECT_EQ(c.cpPeriod == nullptr, logCase.Has(' ', "Using ASIO default buffer size"));
        // The line about the cap must appear once in the capped row and not in the others.
        EXPECT_EQ(c.bCapLine,
                  logCase.CountPrefix("clASIOMiniEngine::StartAudioClient(): buffer size") == 1);
        // In the DoP row the driver runs at 176400 while the engine is set to 2822400; the
        // comparison has to use the carrier rate, or it would warn here.
        EXPECT_EQ(0u, logCase.CountPrefix("ASIO warning: sample rate mismatch"));
        // Stop, engine, driver: this order lets the next row load a new driver with nothing left
        // running on the old one.
        QuickStop();
        pEngine.reset();
        ASIOExit();
    }
}

TEST_F(ASIOStream, BufferListsAndEngineBuffers)
{
    // Without a map the buffers start at the offset and cover the source channels as far as
    // outputs exist: offset 2 of 4 outputs gives 2 and 3, and ten channels on eight outputs give
    // eight buffers. With a map all outputs get one. An offset of 4 or -1 names no output, and the
    // start fails.
    struct {
        const char *cpCase;
        int32_t iOutputs;
        uint32_t uChannels;
        const char *cpOffset, *cpMap;
        std::vector<int32_t> vecChannels; // the entries' outputs; empty: the start fails
    } const cases[] = {
        {"offset 2", 4, 2, "2", "0", {2, 3}},
        {"offset 4", 4, 2, "4", "0", {}},
        {"offset -1", 4, 2, "-1", "0", {}},
        {"map on", 8, 2, "0", "1", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"10 channels, 8 outputs", 8, 10, "0", "0", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpCase);
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.iOutputs = c.iOutputs;
        Make(script, {{"channel_offset", c.cpOffset}, {"use_map", c.cpMap}}, c.uChannels);
        // An empty list marks the rows whose start has to throw; both wrong offsets give the same
        // text.
        if (c.vecChannels.empty()) {
            EXPECT_EQ("clASIOMiniEngine::StartAudioClient(): channel offset too high",
                      ThrownText([&] { Start(false, 44100); }));
        } else {
            Start(false, 44100);
            ASSERT_EQ(int32_t(c.vecChannels.size()), pEngine->iBuffers);
            for (size_t k = 0; k < c.vecChannels.size(); k++)
                EXPECT_EQ(c.vecChannels[k], pEngine->pBufferInfos[k].channelNum);
            // The pull buffer is sized by source channels, not by outputs: ten channels need 10 *
            // 512 * 4 = 20480 bytes even with eight outputs. The channel buffer holds a single
            // channel, 2048 bytes.
            EXPECT_EQ(size_t(c.uChannels) * 512 * 4, size_t(pEngine->allocPull.GetSize()));
            EXPECT_EQ(512u * 4, size_t(pEngine->allocChannel.GetSize()));
        }
        QuickStop(); // also after a failed start
        EXPECT_EQ(nullptr, pEngine->pBufferInfos.get());
        pEngine.reset();
        ASIOExit();
    }

    // Native DSD: D per output 0's type.
    struct {
        ASIOSampleType iType;
        int32_t iSize;
        uint32_t uD;
    } const dsd[] = {{ASIOSTDSDInt8MSB1, 2048, 256}, {ASIOSTDSDInt8NER8, 512, 64}};
    // The two types count differently. At one bit for each sample 2048 samples are 2048 / 8 = 256
    // bytes; with a whole byte for each bit 512 samples also hold only 512 bits, which are 64
    // bytes of DSD.
    for (const auto &c : dsd) {
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.iPreferredSize = c.iSize;
        script.vecDSDTypes.assign(8, c.iType);
        Make(script);
        Start(true, 2822400);
        EXPECT_EQ(c.uD, pEngine->uDSDBytes) << c.iType;
        // Two channels here, against one in the channel buffer checked next.
        EXPECT_EQ(2 * c.uD, uint32_t(pEngine->allocPull.GetSize()));
        EXPECT_EQ(c.uD, uint32_t(pEngine->allocChannel.GetSize()));
        QuickStop();
        pEngine.reset();
        ASIOExit();
    }
}

TEST_F(ASIOStream, PCMSwitchConvertsEachOutput)
{
    // Frames are split by output, so 1 to 8 become 1, 3, 5, 7 and 2, 4, 6, 8. As a float 1 << 30
    // is 0.5, bytes 0, 0, 0, 0x3f. For 24 bits the low byte is dropped: 0x12345678 becomes 12 34
    // 56. The 20-bit type gets the same 24-bit value, 0x123456, and the shift keeps the sign, so
    // -256 becomes -1.
    struct {
        const char *cpCase;
        std::vector<ASIOSampleType> vecTypes;
        std::vector<int32_t> vecSamples; // queued frames, interleaved
        Bytes out0, out1;
    } const cases[] = {
        {"Int32LSB",
         {ASIOSTInt32LSB, ASIOSTInt32LSB},
         {1, 2, 3, 4, 5, 6, 7, 8},
         LE32({1, 3, 5, 7}),
         LE32({2, 4, 6, 8})},
        {"Float32LSB and Int24MSB",
         {ASIOSTFloat32LSB, ASIOSTInt24MSB},
         {1 << 30, 0x12345678, 0, -256, 0, 0, 0, 0},
         {0, 0, 0, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x12, 0x34, 0x56, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0}},
        {"Int32LSB20 like LSB24",
         {ASIOSTInt32LSB20, ASIOSTInt32LSB24},
         {0x12345678, -256, 0, 0, 0, 0, 0, 0},
         LE32({0x123456, 0, 0, 0}),
         LE32({-1, 0, 0, 0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpCase);
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.iOutputs = 2;
        // A buffer of 4 frames is exactly what each row queues, so one switch takes all of it.
        script.iMinSize = 4;
        script.iPreferredSize = 4;
        script.vecPCMTypes = c.vecTypes;
        Make(script);
        Start(false, 44100);
        // After Start, so that these samples replace the prefill before the first switch.
        QueuePCM(c.vecSamples);
        // Step returns how many switches the driver really made.
        ASSERT_EQ(1, asio_test::Step(1));
        EXPECT_EQ(c.out0, Last(0));
        EXPECT_EQ(c.out1, Last(1));
        // Status 0 stands for a pull that was served in full.
        EXPECT_EQ(0, pEngine->iPullStatus.load());
        EXPECT_EQ(4, pEngine->iFramesPlayed);
        QuickStop();
        pEngine.reset();
        ASIOExit();
    }
}

TEST_F(ASIOStream, PCMSwitchShortFIFOTimeRecordAndUnknownType)
{
    // The short FIFO's plain form: silence and the frames kept (the fade of what is
    // left is the gate's own test).
    struct clPlainUnderruns {
        // Switched by an object, so that the fades come back even when an assertion leaves the
        // test early; the setting is shared by the whole process.
        clPlainUnderruns() { miniengine_set_underrun_fades(false); }
        ~clPlainUnderruns() { miniengine_set_underrun_fades(true); }
    } PlainUnderruns;
    clLoopbackScript script;
    script.iOutputs = 2;
    script.iMinSize = 4;
    script.iPreferredSize = 4;
    // Type 21 is one the engine cannot convert. The start accepts it, and the error comes only in
    // a switch that has data for that output.
    script.vecPCMTypes = {ASIOSTInt32LSB, 21};
    Make(script);
    Start(false, 44100);
    QueuePCM({1, 2, 3, 4, 5, 6});
    // Three frames: silence, the frames stay queued.
    pEngine->pChannelInfos[1].type = ASIOSTInt32LSB;
    ASSERT_EQ(1, asio_test::Step(1));
    EXPECT_EQ(LE32({0, 0, 0, 0}), Last(0));
    // Status 1 is a short pull with the FIFO still active. A pull takes all or nothing: three
    // frames do not serve a switch of four, so all six samples stay.
    EXPECT_EQ(1, pEngine->iPullStatus.load());
    EXPECT_EQ(6u, pEngine->queuePCM.GetCount());
    // The missing fourth frame, which makes the queued data enough for one switch.
    const int32_t aiMore[2] = {7, 8};
    ASSERT_TRUE(pEngine->queuePCM.Push(aiMore, 2, 100));
    // Output 1 of type 21 warns; output 0 before it is filled.
    pEngine->pChannelInfos[1].type = 21;
    // The switch goes through although the conversion fails: the exception is caught inside the
    // callback and logged, and does not reach the driver.
    ASSERT_EQ(1, asio_test::Step(1));
    EXPECT_EQ(LE32({1, 3, 5, 7}), Last(0));
    EXPECT_TRUE(Log.Has('!', "ASIOME_buffer_switch_timeinfo(): clASIOMiniEngine::ConvertSamples(): "
                             "unknown or invalid ASIO data format"));
    // A failed switch stores no status and writes no record.
    EXPECT_EQ(1, pEngine->iPullStatus.load());
    const std::vector<clAsioSwitchRecord> vecSwitches = pRecord->Switches();
    ASSERT_EQ(2u, vecSwitches.size());
    ASSERT_TRUE(vecSwitches[0].bHostTime);
    EXPECT_FALSE(vecSwitches[1].bHostTime);
    // Taken from the first switch, which was short but still wrote a full time record; its
    // position is 0 because nothing had been played before it.
    const AsioTimeInfo &info = vecSwitches[0].timeHost.timeInfo;
    EXPECT_EQ(44100.0, info.sampleRate);
    EXPECT_EQ(1.0, info.speed);
    EXPECT_EQ(0u, info.samplePosition.lo);
    EXPECT_EQ(kSystemTimeValid | kSamplePositionValid, info.flags);
    // Two switches of 4 frames were made, but only the first is counted. Silence counts as played,
    // a failed conversion does not.
    EXPECT_EQ(4, pEngine->iFramesPlayed);
    // After the FIFO is deactivated a short pull gives 3.
    pEngine->queuePCM.SetActive(false);
    // Takes source channel 1 off its output, so that the unknown type is not converted and this
    // switch can complete and store its status.
    pEngine->vecRouteEntry[1] = -1;
    ASSERT_EQ(1, asio_test::Step(1));
    EXPECT_EQ(3, pEngine->iPullStatus.load());
    QuickStop();
}

// Covers both ways to place channels, the offset and the map, including entries that name an
// output the driver lacks and sources beyond the end of the map.
TEST_F(ASIOStream, Routing)
{
    struct {
        const char *cpCase;
        uint32_t uChannels;
        const char *cpOffset, *cpMap;
        std::vector<std::pair<const char *, const char *>> vecRows;
        std::vector<Bytes> vecOutputs; // per entry of the buffer list
        std::vector<const char *> vecLines;
    } const cases[] = {
        {"offset 2", 2, "2", "0", {}, {LE32({1, 3}), LE32({2, 4})}, {}},
        {"map 0 -> 3, 1 -> 2",
         2,
         "0",
         "1",
         {{"0", "3"}, {"1", "2"}},
         {LE32({0, 0}), LE32({0, 0}), LE32({2, 4}), LE32({1, 3})},
         {}},
        {"map to output 9, ten channels",
         10,
         "0",
         "1",
         {{"0", "9"}, {"1", "0"}},
         {LE32({2, 12}), LE32({0, 0}), LE32({3, 13}), LE32({4, 14})},
         {"clASIOMiniEngine::StartAudioClient(): channel map entry 0 -> 9 ignored",
          "clASIOMiniEngine::StartAudioClient(): source channel 9 has no channel map entry, "
          "ignored"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpCase);
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.iOutputs = 4;
        script.iMinSize = 2;
        script.iPreferredSize = 2;
        LogCapture logCase;
        Make(script, {{"channel_offset", c.cpOffset}, {"use_map", c.cpMap}}, c.uChannels,
             c.vecRows);
        Start(false, 44100);
        std::vector<int32_t> vecSamples;
        // Samples are numbered from 1, so each value names its source: with ten channels, channel
        // 1 is 2 in the first frame and 12 in the second.
        for (int32_t i = 1; i <= int32_t(2 * c.uChannels); i++)
            vecSamples.push_back(i);
        QueuePCM(vecSamples);
        ASSERT_EQ(1, asio_test::Step(1));
        // The index runs over the buffer list, not over the outputs: with offset 2 entry 0 is
        // output 2.
        for (size_t e = 0; e < c.vecOutputs.size(); e++)
            EXPECT_EQ(c.vecOutputs[e], Last(e)) << e;
        for (const char *cpLine : c.vecLines)
            EXPECT_TRUE(logCase.Has('!', cpLine)) << cpLine;
        EXPECT_EQ(0, pRecord->Overruns());
        QuickStop();
        pEngine.reset();
        ASIOExit();
    }
}

// Each type is tested with a full FIFO and then with an empty one. The bytes 0x80 and 0x01 each
// have a single bit at one end, so the bit order shows in the result: kept for MSB1, mirrored for
// LSB1, and spread to one byte per bit, 0xFF or 0, for NER8.
TEST_F(ASIOStream, DSDSwitchConvertsEachType)
{
    struct {
        ASIOSampleType iType;
        Bytes full, shortFIFO;
    } const cases[] = {
        {ASIOSTDSDInt8MSB1, {0x80, 0x01}, {0xAA, 0xAA}},
        {ASIOSTDSDInt8LSB1, {0x01, 0x80}, {0x55, 0x55}},
        {ASIOSTDSDInt8NER8,
         {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
         {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iType);
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.iOutputs = 1;
        script.iMinSize = 16;
        script.iPreferredSize = 16; // bits: D = 2
        script.vecDSDTypes = {c.iType};
        Make(script, {}, 1);
        Start(true, 2822400);
        // Both ways of counting agree: 16 one-bit samples are 2 bytes, and 16 one-byte samples
        // carry 16 bits, again 2 bytes.
        ASSERT_EQ(2u, pEngine->uDSDBytes);
        QueueSDM({0x80, 0x01});
        ASSERT_EQ(1, asio_test::Step(1));
        EXPECT_EQ(c.full, Last(0));
        EXPECT_EQ(0, pEngine->iPullStatus.load());
        // Nothing is queued any more, so the driver gets DSD silence, the pattern 0xAA in the bit
        // order of its type. Zero bytes would not be silence in DSD.
        ASSERT_EQ(1, asio_test::Step(1));
        EXPECT_EQ(c.shortFIFO, Last(0));
        EXPECT_EQ(1, pEngine->iPullStatus.load());
        QuickStop();
        pEngine.reset();
        ASIOExit();
    }
}

// The marker in the top byte alternates between 0x05 and 0xFA from frame to frame, and it must go
// on doing so from one buffer to the next, and from data to silence.
TEST_F(ASIOStream, DoPMarkersRunOnAcrossSwitches)
{
    clLoopbackScript script;
    script.iOutputs = 1;
    // An odd number of frames is needed: after three of them the next marker is 0xFA, while with
    // an even number a restart at each switch would go unnoticed.
    script.iMinSize = 3;
    script.iPreferredSize = 3;
    Make(script, {{"pack_sdm", "1"}}, 1);
    Start(true, 2822400);
    EXPECT_EQ(0u, Log.CountPrefix("ASIO warning: sample rate mismatch"));
    // Two DSD bytes go into each frame, so six bytes fill one switch and leave nothing for the
    // second.
    QueueSDM({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    ASSERT_EQ(1, asio_test::Step(1));
    const Bytes first = Last(0);
    ASSERT_EQ(1, asio_test::Step(1)); // short FIFO: DoP silence
    const Bytes second = Last(0);
    ASSERT_EQ(12u, first.size());
    ASSERT_EQ(12u, second.size());
    // Little-endian words: byte 3 the marker, bytes 2 and 1 the DSD bytes.
    const uint8_t aucMarkers[6] = {0x05, 0xFA, 0x05, 0xFA, 0x05, 0xFA};
    // For w = 1 the data bytes are 0x11 * 3 = 0x33 and 0x11 * 4 = 0x44, the third and fourth byte
    // queued, with the earlier one in the higher byte.
    for (size_t w = 0; w < 3; w++) {
        EXPECT_EQ(aucMarkers[w], first[4 * w + 3]);
        EXPECT_EQ(uint8_t(0x11 * (2 * w + 1)), first[4 * w + 2]);
        EXPECT_EQ(uint8_t(0x11 * (2 * w + 2)), first[4 * w + 1]);
        EXPECT_EQ(aucMarkers[w + 3], second[4 * w + 3]);
        EXPECT_EQ(0xAA, second[4 * w + 2]);
    }
    QuickStop();
}

// Calls the callbacks directly in states a driver could produce at a bad moment: no engine, an
// engine without buffers, and one with buffers that is not running.
TEST_F(ASIOStream, CallbacksWithoutEngineBuffersOrRunning)
{
    clLoopbackScript script;
    Make(script);
    ASSERT_EQ(nullptr, g_pASIOEngine.load());
    EXPECT_EQ(nullptr, ASIOME_buffer_switch_timeinfo(nullptr, 0, ASIOTrue));
    // With no engine registered the new rate is dropped, and the engine made above hears nothing
    // of it.
    ASIOME_samplerate_change(48000.0);
    EXPECT_EQ(0u, pEngine->CheckRateChange());
    // Start normally sets this pointer; set by hand it leads the callbacks to an engine that has
    // no buffers.
    g_pASIOEngine = pEngine.get();
    EXPECT_EQ(nullptr, ASIOME_buffer_switch_timeinfo(nullptr, 0, ASIOTrue));
    EXPECT_TRUE(Log.Has('#', "Buffer switch called without buffers!"));
    // Only the flag and the size are set, no buffers exist. The switch must therefore notice that
    // the engine is stopped before it touches any.
    pEngine->bBuffersCreated = true;
    pEngine->iBufferSize = 16;
    ASIOTime *pTime = ASIOME_buffer_switch_timeinfo(nullptr, 1, ASIOTrue);
    EXPECT_EQ(&pEngine->asioTimeHost, pTime);
    EXPECT_TRUE(Log.Has('#', "Buffer switch called while stopped!"));
    // The position advances by one buffer even while stopped, and the host's time record is still
    // returned.
    EXPECT_EQ(16, pEngine->iFramesPlayed);
    // Taken back before the engine is stopped or destroyed, since there are no buffers to dispose
    // of.
    pEngine->bBuffersCreated = false;

    // The message table.
    struct {
        // iPeriod goes into iPeriodTime and matters for the buffer size only: a new size is
        // accepted while the period is 0 and rejected once one has been set. Selectors up to 7 are
        // reported as supported, and 8 is not.
        int32_t iSelector, iValue, iPeriod, iAnswer;
        char cMark;
        const char *cpLine;
    } const messages[] = {
        {kAsioSelectorSupported, 1, 0, 1, 0, nullptr},
        {kAsioSelectorSupported, 7, 0, 1, 0, nullptr},
        {kAsioSelectorSupported, 8, 0, 0, '%', "ASIO: unknown selector: 8"},
        {kAsioEngineVersion, 0, 0, 2, 0, nullptr},
        {kAsioResetRequest, 0, 0, 1, '%', "ASIO: reset request"},
        {kAsioBufferSizeChange, 256, 0, 1, '%', "ASIO: buffer size changed, accepted"},
        {kAsioBufferSizeChange, 256, 10, 0, '%', "ASIO: buffer size changed, rejected"},
        {kAsioResyncRequest, 0, 0, 1, 0, nullptr},
        {kAsioLatenciesChanged, 0, 0, 1, 0, nullptr},
        {kAsioSupportsTimeInfo, 0, 0, 1, 0, nullptr},
        {kAsioSupportsTimeCode, 0, 0, 0, 0, nullptr},
        {9, 0, 0, 0, '!', "ASIO: unknown message"},
        {0, 0, 0, 0, '!', "ASIO: unknown message"},
    };
    for (const auto &m : messages) {
        pEngine->iPeriodTime = m.iPeriod;
        EXPECT_EQ(m.iAnswer, ASIOME_message(m.iSelector, m.iValue, nullptr, nullptr))
            << m.iSelector << "/" << m.iValue;
        if (m.cpLine != nullptr) {
            EXPECT_TRUE(Log.Has(m.cMark, m.cpLine)) << m.cpLine;
        }
    }
    // Reading the request also clears it, so however many requests the table made, the second call
    // finds none.
    EXPECT_TRUE(pEngine->CheckResetRequest());
    EXPECT_FALSE(pEngine->CheckResetRequest());
    // TearDown is about to destroy the engine, so the pointer set by hand must not remain.
    g_pASIOEngine = nullptr;
}

// Events arrive by three ways, the flags of a time record, the rate callback and the message
// callback. Those that need a restart set the reset request, and pushes are refused until it has
// been taken.
TEST_F(ASIOStream, DriverEventsReachTheEngine)
{
    clLoopbackScript script;
    script.iPreferredSize = 64;
    Make(script);
    Start(false, 44100);
    // Limits the wait of a push that finds no room; TearDown restores the usual value.
    miniengine_set_push_timeout(10);
    const std::vector<int32_t> vecBlock(2 * 64, 0);
    // A reported rate equal to the driver's is no change.
    asio_test::InjectTimeInfoFlags(kSampleRateChanged, 44100.0);
    // The step also frees 64 frames in the prefilled FIFO, so there is room for a block and a
    // refused push later on cannot be blamed on a full FIFO.
    ASSERT_EQ(1, asio_test::Step(1));
    EXPECT_EQ(0u, pEngine->CheckRateChange());
    EXPECT_FALSE(pEngine->bResetRequest.load());
    // Another rate: reported once; pushes fail while the reset request stays
    // pending for the window, which takes it.
    asio_test::InjectTimeInfoFlags(kSampleRateChanged, 48000.0);
    ASSERT_EQ(1, asio_test::Step(1));
    EXPECT_FALSE(pEngine->PushPCM(vecBlock.data(), 64));
    EXPECT_FALSE(pEngine->PushPCM(vecBlock.data(), 64));
    // Taking the request is what lets the next push through; the failed pushes before it left it
    // pending.
    EXPECT_TRUE(pEngine->CheckResetRequest());
    EXPECT_TRUE(pEngine->PushPCM(vecBlock.data(), 64));
    // The new rate is kept apart from the reset request and is still there after that was taken;
    // reading it clears it.
    EXPECT_EQ(48000u, pEngine->CheckRateChange());
    EXPECT_EQ(0u, pEngine->CheckRateChange());
    // A clock source change: likewise.
    asio_test::InjectTimeInfoFlags(kClockSourceChanged);
    ASSERT_EQ(1, asio_test::Step(1));
    EXPECT_FALSE(pEngine->PushPCM(vecBlock.data(), 64));
    EXPECT_FALSE(pEngine->PushPCM(vecBlock.data(), 64));
    EXPECT_TRUE(pEngine->CheckResetRequest());
    EXPECT_TRUE(pEngine->PushPCM(vecBlock.data(), 64));
    asio_test::InjectSampleRateDidChange(48000.0);
    EXPECT_TRUE(Log.Has('#', "ASIO sample rate changed: 48000"));
    EXPECT_EQ(48000u, pEngine->CheckRateChange());
    EXPECT_EQ(1, asio_test::InjectMessage(kAsioResetRequest, 0));
    EXPECT_FALSE(pEngine->PushPCM(vecBlock.data(), 64));
    // The refused push only looked at the request and did not take it.
    EXPECT_TRUE(pEngine->bResetRequest.load());
    QuickStop();
}

TEST_F(ASIOStream, StartAndStop)
{
    // A never-started Stop calls no driver function.
    clLoopbackScript script;
    Make(script);
    const size_t sizeCalls = pRecord->Calls().size();
    pEngine->Stop();
    // A second Stop has to be as harmless as the first.
    pEngine->Stop();
    EXPECT_EQ(sizeCalls, pRecord->Calls().size());
    // Stop leaves the end status even when there was nothing to stop.
    EXPECT_EQ(3, pEngine->iPullStatus.load());
    EXPECT_EQ(0u, Log.CountPrefix("ASIO engine stopped"));

    // A real mismatch is logged and the start goes on.
    pEngine->SetSampleRate(48000);
    // Changes the rate behind the engine's back, after SetSampleRate and before Start, which asks
    // the driver again and compares.
    asio_test::SetDriverRate(44100.0);
    pEngine->SetBufferTime(1.0);
    pEngine->Start();
    EXPECT_TRUE(Log.Has('#', "ASIO warning: sample rate mismatch 44100 vs 48000"));
    // Names the rate the engine was set to, not the 44100 the driver reports.
    EXPECT_TRUE(Log.Has('+', "ASIO engine running at: 48000"));
    EXPECT_TRUE(pEngine->bRunning.load());
    EXPECT_TRUE(Log.Has(' ', "Using ASIO output ready notifications"));
    // Changing the rate while running stops first.
    pEngine->SetSampleRate(96000);
    // The rate change has stopped the engine and disposed of its buffers but does not start it
    // again; that is left to the caller, as the next part does.
    EXPECT_FALSE(pEngine->bRunning.load());
    EXPECT_FALSE(pEngine->bBuffersCreated.load());
    EXPECT_TRUE(Log.Has('-', "ASIO engine stopped"));
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Stop));
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::DisposeBuffers));
    // So does a change of mode.
    pEngine->SetBufferTime(1.0);
    pEngine->Start();
    EXPECT_TRUE(pEngine->SetSDM(true));
    EXPECT_FALSE(pEngine->bRunning.load());
    EXPECT_EQ(2, pRecord->CallCount(eAsioCall::Stop));
    // Cleared by the stop, so that a late callback no longer reaches this engine.
    EXPECT_EQ(nullptr, g_pASIOEngine.load());
}

// A start that throws does not clean up after itself. Stop must do so from whatever stage was
// reached, and each failing call below leaves a different one.
TEST_F(ASIOStream, FailedStartCallsAndOutputReadyRefused)
{
    clLoopbackScript script;
    script.mapResults[{eAsioCall::Start, 0}] = ASE_HWMalfunction;
    script.bOutputReady = false;
    Make(script);
    EXPECT_EQ("clASIOMiniEngine::StartAudioClient(): ASIOStart()",
              ThrownText([&] { Start(false, 44100); }));
    EXPECT_FALSE(pEngine->bRunning.load());
    // The buffers are created before ASIOStart, so they exist although the engine does not run.
    EXPECT_TRUE(pEngine->bBuffersCreated.load());
    EXPECT_TRUE(Log.Has(' ', "Not using ASIO output ready notifications"));
    EXPECT_FALSE(pEngine->bOutputReady.load());
    QuickStop();
    EXPECT_FALSE(pEngine->bBuffersCreated.load());
    // One disposal, made by the stop; the failed start made none.
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::DisposeBuffers));

    const std::pair<eAsioCall, const char *> failures[] = {
        {eAsioCall::GetSampleRate, "clASIOMiniEngine::StartAudioClient(): ASIOGetSampleRate()"},
        {eAsioCall::GetBufferSize, "clASIOMiniEngine::StartAudioClient(): ASIOGetBufferSize()"},
        {eAsioCall::CreateBuffers, "clASIOMiniEngine::StartAudioClient(): ASIOCreateBuffers()"},
        {eAsioCall::GetLatencies, "clASIOMiniEngine::StartAudioClient(): ASIOGetLatencies()"},
    };
    for (const auto &failure : failures) {
        // The first engine was made outside the loop, so each round begins by letting go of what
        // came before it.
        pEngine.reset();
        ASIOExit();
        asio_test::ClearRegistry();
        clLoopbackScript failing;
        failing.mapResults[{failure.first, 0}] = ASE_HWMalfunction;
        Make(failing);
        EXPECT_EQ(failure.second, ThrownText([&] { Start(false, 44100); }));
        QuickStop();
        // The stop has to release the channel data whichever call failed.
        EXPECT_EQ(nullptr, pEngine->pChannelInfos.get());
    }
}

TEST_F(ASIOStream, StopDrainsTheFIFOOnTheDriverClock)
{
    clLoopbackScript script;
    script.strName = "Test";
    // Registered without Make, which would force the manual clock: a drain needs a driver that
    // goes on making switches by itself while Stop waits.
    pRecord = asio_test::RegisterDriver(script); // the driver's own clock
    pSettings = std::make_unique<clXmlElement>("asio");
    pEngine = std::make_unique<clASIOMiniEngine>(pSettings.get());
    pEngine->Initialize(clString(), 2, 0);
    pEngine->SetSampleRate(44100);
    pEngine->SetBufferTime(1.5);
    pEngine->Start();
    const auto tStop = std::chrono::steady_clock::now();
    pEngine->Stop();
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStop).count();
    // The FIFO lasts 1.5 s at the driver's pace, so Stop must take some time, but it has to end
    // within 3.25 s. The count checked next comes from 66150 queued frames less one buffer of 512,
    // that is 65638, which takes at least 129 switches.
    EXPECT_LT(dSeconds, 2.5 + 0.25 + 0.5);
    // The whole FIFO went to the driver (in whole half-buffers).
    EXPECT_GE(pRecord->SwitchCount() * 512, int64_t(1.5 * 44100) - 512);
    const int64_t iAtStop = pRecord->SwitchCount();
    // A buffer of 512 frames lasts about 11.6 ms, so a driver still running would make about four
    // switches in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(iAtStop, pRecord->SwitchCount()) << "a switch after Stop returned";
    EXPECT_EQ(3, pEngine->iPullStatus.load());
}

// A driver that started but makes no switches can never drain the FIFO. Stop must then give up
// waiting after a limited time and still stop the driver.
TEST_F(ASIOStream, SilentDriverMakesStopWaitItsPauses)
{
    clLoopbackScript script;
    script.bSilent = true;
    Make(script);
    Start(false, 44100);
    const auto tStop = std::chrono::steady_clock::now();
    pEngine->Stop();
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStop).count();
    EXPECT_GE(dSeconds, 2.5);
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Stop));
    // Confirms that the wait was not ended by a drain.
    EXPECT_EQ(0, pRecord->SwitchCount());
}

// The pause tests' FIFO: 8 switches of 64 frames, full of prefill at the start.
constexpr double kEightSwitches = 512.0 / 44100.0;

// Pauses in the middle of the data and resumes, then joins everything the driver received and
// compares it with what was pushed: nothing may be lost, repeated or reordered.
TEST_F(ASIOStream, PauseStopsTheDriverAndTheResumeGoesOnFromTheNextItem)
{
    clLoopbackScript script;
    script.iOutputs = 2;
    script.iMinSize = 64;
    script.iPreferredSize = 64;
    Make(script);
    Start(false, 44100, kEightSwitches);
    const std::vector<int32_t> vecData = Pattern(40 * 64, 2);
    const std::vector<int32_t> vecPadding(64 * 2, 0);
    // Written by the pushing thread and read by the stepping one, hence atomic.
    std::atomic<bool> bPushed{false};
    // Pushing needs a thread of its own: the FIFO is full of prefill, so PushPCM blocks until the
    // main thread steps the driver and makes room.
    std::thread Pusher([&] {
        for (size_t b = 0; b < 40; b++)
            EXPECT_TRUE(pEngine->PushPCM(vecData.data() + b * 64 * 2, 64));
        // The pause moves the data against the switches: silence after it
        // lets whole switches take all of it.
        EXPECT_TRUE(pEngine->PushPCM(vecPadding.data(), 64));
        bPushed = true;
    });
    // Counts the switches whose first output holds at least one byte that is not zero. The break
    // leaves the byte loop, so a switch counts once.
    const auto DataSwitches = [&] {
        int iCount = 0;
        for (const clAsioSwitchRecord &rec : pRecord->Switches())
            for (uint8_t uByte : rec.vecOutputs[0].vecBytes)
                if (uByte != 0) {
                    iCount++;
                    break;
                }
        return iCount;
    };
    // A switch only while the FIFO holds one (or all is queued), so that none
    // runs short.
    const auto StepFull = [&] {
        // False when the FIFO does not fill within 10 s or when the driver makes no switch, so the
        // loops that use this end instead of hanging.
        return AwaitTrue([&] { return bPushed || pEngine->queuePCM.GetCount() >= 64 * 2; }) &&
               asio_test::Step(1) == 1;
    };
    bool bStuck = false;
    // The prefill of eight switches is silent and comes first. Ten switches with data put the
    // pause well inside the forty that are pushed.
    while (!bStuck && DataSwitches() < 10)
        bStuck = !StepFull();
    ASSERT_FALSE(bStuck);

    // The pause fades out; once both half-buffers hold silence the driver is
    // stopped (by the pause thread, not by the switch) and no switch comes.
    // The whole fade (221 frames) must be queued first, or a pusher held up by
    // the machine's load would turn its end into an underrun.
    ASSERT_TRUE(AwaitTrue([&] { return bPushed || pEngine->queuePCM.GetCount() >= 4 * 64 * 2; }));
    pEngine->SetPaused(true);
    int iSteps = 0;
    const auto StopWanted = [&] {
        // The wanted flag is plain data guarded by this mutex; the stopped flag is atomic and may
        // be read without it. Either one means that no further step is needed.
        std::lock_guard<std::mutex> Lock(pEngine->mtxPause);
        return pEngine->bPauseStopWanted || pEngine->bPauseStopped.load();
    };
    // Bounded by 100 steps, so that a pause which does not ask for the stop fails the checks below
    // instead of looping on.
    while (!StopWanted() && iSteps < 100)
        if (asio_test::Step(1) == 1) iSteps++;
    // The stop is only asked for in the switch and carried out by another thread, so the test has
    // to wait for it.
    ASSERT_TRUE(AwaitTrue([&] { return pEngine->bPauseStopped.load(); }));
    // The fade's 221 frames end within the first four switches, two silent
    // ones follow.
    EXPECT_GE(iSteps, 3);
    // 221 frames at 64 to a switch take four switches, the last one partly filled; with the two
    // silent ones that makes six at most.
    EXPECT_LE(iSteps, 6);
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Stop));
    EXPECT_FALSE(pEngine->bRunning.load());
    const int64_t iHeld = pRecord->SwitchCount();
    // The stopped driver makes no switch, so Step returns 0 and the count stays.
    EXPECT_EQ(0, asio_test::Step(1));
    EXPECT_EQ(iHeld, pRecord->SwitchCount());

    // The resume starts it again; the rest plays out.
    pEngine->SetPaused(false);
    // The second start call is the resume; the first belonged to Start.
    ASSERT_TRUE(AwaitTrue([&] { return pRecord->CallCount(eAsioCall::Start) == 2; }));
    EXPECT_TRUE(pEngine->bRunning.load());
    // Goes on until all is pushed and less than one switch is left. The rest can only be padding,
    // which is one whole switch long.
    while (!bStuck && !(bPushed && pEngine->queuePCM.GetCount() < 64 * 2))
        bStuck = !StepFull();
    ASSERT_FALSE(bStuck);
    // Joined before the stop, so that no push is under way when the engine stops.
    Pusher.join();
    QuickStop();
    // Stopped once by the pause, once by Stop.
    EXPECT_EQ(2, pRecord->CallCount(eAsioCall::Stop));
    EXPECT_TRUE(Log.Has('-', "ASIO engine stopped"));
    EXPECT_FALSE(Log.Has('#', "Buffer switch called while stopped!"));

    // Without the silent frames the driver got every frame once, in order: bit
    // for bit but for the fade-out and the fade-in, which only lower it.
    std::vector<int32_t> vecHeard;
    // Puts the two outputs together again, frame by frame, in the order of the switches.
    for (const clAsioSwitchRecord &rec : pRecord->Switches()) {
        ASSERT_EQ(2u, rec.vecOutputs.size());
        for (size_t f = 0; f < 64; f++) {
            int32_t aFrame[2];
            // Copied with memcpy because the record holds bytes, which may not be read directly as
            // 32-bit integers.
            std::memcpy(&aFrame[0], rec.vecOutputs[0].vecBytes.data() + 4 * f, 4);
            std::memcpy(&aFrame[1], rec.vecOutputs[1].vecBytes.data() + 4 * f, 4);
            // Drops prefill, pause and padding. The pattern has no zero samples, so a frame of
            // data at full level is not taken for silence.
            if (aFrame[0] != 0 || aFrame[1] != 0)
                vecHeard.insert(vecHeard.end(), aFrame, aFrame + 2);
        }
    }
    // The helper allows for the one fade-out and fade-in and compares the remaining frames
    // exactly.
    ExpectOnePauseFadeRun(vecHeard, vecData);
}

// The pause has already stopped the driver, but the buffers and the engine's state are still there
// for Stop to clear away.
TEST_F(ASIOStream, StopWhilePausedEndsWithTheDriverStoppedOnce)
{
    clLoopbackScript script;
    script.iPreferredSize = 64;
    Make(script);
    Start(false, 44100, kEightSwitches);
    // Paused on the prefill: the FIFO stays full of it.
    pEngine->SetPaused(true);
    // Steps until the pause has taken effect, 100 at most; once the driver is stopped a further
    // Step does nothing.
    for (int i = 0; i < 100 && !pEngine->bPauseStopped.load(); i++)
        asio_test::Step(1);
    ASSERT_TRUE(AwaitTrue([&] { return pEngine->bPauseStopped.load(); }));
    // Data is left, so a Stop that waited for an empty FIFO would have something to wait for.
    EXPECT_GT(pEngine->queuePCM.GetCount(), 0u);
    // Stop waits for no drain the held pause will not give, and does not stop
    // the stopped driver again.
    const auto tStop = std::chrono::steady_clock::now();
    pEngine->Stop();
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStop).count();
    // Below the 2.5 s that Stop spends on a silent driver, so it cannot have gone through that
    // wait.
    EXPECT_LT(dSeconds, 2.0);
    // This one stop was made by the pause. The start count checked next shows that Stop does not
    // wake the driver to drain it, and the disposal that the buffers are still given back.
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Stop));
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Start));
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::DisposeBuffers));
    EXPECT_EQ(3, pEngine->iPullStatus.load());
    EXPECT_FALSE(pEngine->bRunning.load());
    EXPECT_TRUE(Log.Has('-', "ASIO engine stopped"));
}

} // namespace
