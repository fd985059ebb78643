// The output interface: settings, mode, rate and channels, FIFO sizing and
// the pushes, Start/Stop and the FIFO they act on, Reinitialize.
#include "outputs/miniengine.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

#include "outputs/test_hooks.h"
#include "tests/support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so 99.9 ms reads as 99. Lower bounds in the tests sit a little
// under the time-out they check, such as 90 for 100.
long long MsSince(Clock::time_point tpStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tpStart).count();
}

// Shortens the push time-out for one test.
class ShortPushTimeout {
public:
    // The time-out is set through free functions and belongs to no single engine. The old value is
    // read in the initializer, before the body overwrites it.
    explicit ShortPushTimeout(uint32_t uMs) : uOld(miniengine_push_timeout())
    {
        miniengine_set_push_timeout(uMs);
    }
    // Puts the saved value back on each way out of the test, an early return from an ASSERT
    // included, even if the test has set another time-out since.
    ~ShortPushTimeout() { miniengine_set_push_timeout(uOld); }

private:
    uint32_t uOld;
};

// A back-end that can switch modes and lists a fixed set of rates, as the
// device back-ends do.
class StubEngine : public clMiniEngine {
public:
    using clMiniEngine::clMiniEngine;

    void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                    uint32_t uNewPeriodTime) override
    {
        // Counted before the forced failure, so a call that throws counts too.
        iInitializeCalls++;
        if (bFailInitialize) throw clXMiniEngine("StubEngine::Initialize(): boom");
        clMiniEngine::Initialize(strNewDevice, uNewChannels, uNewPeriodTime);
        // Filled after the base call with one rate for the mode: 352800 for PCM, or 16 times that,
        // 5644800, if bSDM is set at this point. The factor matches the one in SetSDM, so the list
        // comes out the same whether the mode is set before or after Initialize.
        vecRates = {352800};
        if (bSDM) vecRates = {5644800};
    }
    void Uninitialize() override
    {
        if (bFailUninitialize) throw clXMiniEngine("StubEngine::Uninitialize(): bang");
    }
    // Returns the mode in effect afterwards, not success: false answers both a refused request and
    // a switch back to PCM. A refusal leaves mode and rates as they were.
    bool SetSDM(bool bWanted) override
    {
        if (!HasSDM()) return false;
        // Rates are scaled on a real change of mode. Without this test, asking twice for SDM would
        // turn 352800 into 5644800 and then multiply by 16 again.
        if (bWanted != bSDM.load()) {
            for (int32_t &iRate : vecRates)
                iRate = bWanted ? iRate * 16 : iRate / 16;
        }
        bSDM = bWanted;
        return bWanted;
    }

    bool bFailInitialize = false;
    bool bFailUninitialize = false;
    int iInitializeCalls = 0;
};

std::vector<int> PullAllPCM(clMiniEngine &Engine)
{
    // Asks for exactly what is stored, which leaves the queue empty. The check below is an EXPECT
    // because ASSERT returns without a value and does not compile in a function that must return
    // one.
    std::vector<int> vecItems(Engine.queuePCM.GetCount());
    EXPECT_EQ(Engine.queuePCM.PullStatus(vecItems.data(), vecItems.size()), 0);
    return vecItems;
}

TEST(MiniEngine, BareOutputListsNothingAndCannotSwitch)
{
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_TRUE(Engine.HasPCM());
    EXPECT_FALSE(Engine.HasSDM());
    EXPECT_FALSE(Engine.SetSDM(true));
    EXPECT_FALSE(Engine.GetSDM());
    for (uint32_t uRate : {44100u, 48000u, 2822400u, 0u})
        EXPECT_FALSE(Engine.IsRateSupported(uRate));
    EXPECT_TRUE(Engine.vecRates.empty());
    EXPECT_EQ(Engine.GetChannels(), 2u);
    EXPECT_EQ(Engine.GetBits(), 0u);
    EXPECT_EQ(Engine.CheckRateChange(), 0u);
    EXPECT_FALSE(Engine.CheckResetRequest());
}

TEST(MiniEngine, DualWireHalvesTheRateAndDoublesTheChannels)
{
    LogCapture Log;
    clXmlElement Settings("wasapi");
    Settings.SetAttribute("dualwire", "1");
    clMiniEngine Engine(&Settings);
    // The caller keeps seeing 2 channels while the device side gets 2 * 2 = 4. SetSampleRate below
    // halves the device rate to match, 705600 / 2 = 352800, so both sides carry 1411200 samples
    // per second.
    Engine.Initialize(clString("dev"), 2, 7);
    EXPECT_TRUE(Engine.bDualWire);
    EXPECT_EQ(Engine.uDeviceChannels, 4u);
    EXPECT_EQ(Engine.uPeriodTime, 7u);
    EXPECT_EQ(Engine.strDevice, "dev");
    Engine.SetSampleRate(705600);
    EXPECT_EQ(Engine.GetSampleRate(), 705600u);
    EXPECT_EQ(Engine.uDeviceRate, 352800u);
    EXPECT_TRUE(Log.Has(' ', "Set channels: 2 (4)"));
    EXPECT_TRUE(Log.Has(' ', "Set sampling rate: 705600 (352800)"));
    EXPECT_TRUE(Log.Has(' ', "Dual wire mode enabled"));
    // An odd rate loses its half in the integer division: 44101 / 2 = 22050.
    Engine.SetSampleRate(44101);
    EXPECT_EQ(Engine.uDeviceRate, 22050u);
    // Rates are listed in output terms, whatever the device rate.
    Engine.vecRates = {705600};
    EXPECT_TRUE(Engine.IsRateSupported(705600));
    EXPECT_FALSE(Engine.IsRateSupported(352800));
}

TEST(MiniEngine, SettingsTable)
{
    struct Case {
        const char *cpName;
        const char *cpValue;
        bool bDual;
        uint32_t uDAC;
        int32_t iPack;
        const char *cpLine; // expected log line, or null
    };
    // The settings are read differently: pack_sdm takes effect at 1 and a 2 counts as off,
    // dualwire is on at 2 as well, and dac_bits keeps the number itself, with 0x10 read as
    // hexadecimal 16.
    const Case aCases[] = {
        {"pack_sdm", "2", false, 0, 0, nullptr},
        {"pack_sdm", "1", false, 0, 1, "SDM packing: 1"},
        {"pack_sdm", "0", false, 0, 0, nullptr},
        {"dac_bits", "0x10", false, 16, 0, "DAC bits: 16"},
        {"dac_bits", "24", false, 24, 0, "DAC bits: 24"},
        {"dualwire", "0", false, 0, 0, nullptr},
        {"dualwire", "2", true, 0, 0, "Dual wire mode enabled"},
    };
    // A new log, settings element and engine for each row keep a line logged for one row from
    // satisfying the next.
    for (const Case &C : aCases) {
        SCOPED_TRACE(std::string(C.cpName) + "=" + C.cpValue);
        LogCapture Log;
        clXmlElement Settings("asio");
        Settings.SetAttribute(C.cpName, C.cpValue);
        clMiniEngine Engine(&Settings);
        Engine.Initialize(clString(""), 2, 0);
        EXPECT_EQ(Engine.bDualWire, C.bDual);
        EXPECT_EQ(Engine.uDACBits, C.uDAC);
        EXPECT_EQ(Engine.iPackSDM, C.iPack);
        EXPECT_EQ(Engine.HasSDM(), C.iPack == 1);
        if (C.cpLine != nullptr) {
            EXPECT_TRUE(Log.Has(' ', C.cpLine));
        }
    }
}

TEST(MiniEngine, SettingThatIsNoUnsignedNumberFailsInitialize)
{
    // One value per way to fail: a sign, no digits, 2^32 as the first number past 32 bits, and a
    // fraction. The error arrives as clXString with the text of the conversion and no prefix from
    // Initialize.
    for (const char *cpValue : {"-1", "abc", "4294967296", "1.5"}) {
        SCOPED_TRACE(cpValue);
        clXmlElement Settings("wasapi");
        Settings.SetAttribute("dualwire", "1");
        Settings.SetAttribute("pack_sdm", cpValue);
        clMiniEngine Engine(&Settings);
        try {
            Engine.Initialize(clString(""), 2, 0);
            FAIL() << "no exception";
        } catch (const clXString &e) {
            EXPECT_STREQ(e.what(), "clString::ToUInt(): not an integer");
        }
        // Read before the bad one ("dac_bits" and "dualwire" come first).
        EXPECT_TRUE(Engine.bDualWire);
    }
}

TEST(MiniEngine, GetBitsIsCappedByDacBits)
{
    // Pairs of cap and expected result for 24 bits: 0 means no cap, 16 lowers the result, and 32
    // cannot raise it.
    const uint32_t aCaps[][2] = {{0, 24}, {16, 16}, {24, 24}, {32, 24}};
    for (const auto &Cap : aCaps) {
        clMiniEngine Engine;
        Engine.uBits = 24;
        Engine.uDACBits = Cap[0];
        EXPECT_EQ(Engine.GetBits(), Cap[1]) << Cap[0];
    }
}

TEST(MiniEngine, SetBufferTimeSizesAndFillsTheFifoOfTheMode)
{
    struct Case {
        bool bSDM;
        uint32_t uRate;
        size_t sizeItems;
    };
    // Worked for 1.5 s and 2 channels: 44100 * 1.5 = 66150 frames, and 44101 * 1.5 = 66151.5
    // becomes 66152. SDM items are bytes of 8 one-bit samples, so 2822400 * 1.5 / 8 = 529200 per
    // channel.
    const Case aCases[] = {
        {false, 44100, 2 * 66150},
        {false, 44101, 2 * 66152},
        {true, 2822400, 2 * 529200},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.uRate);
        clMiniEngine Engine;
        Engine.Initialize(clString(""), 2, 0);
        // Set directly, since SetSDM(true) is refused by the bare engine. It has to precede
        // SetBufferTime, which picks the queue by mode and leaves the other one without storage.
        Engine.bSDM = C.bSDM;
        Engine.SetSampleRate(C.uRate);
        Engine.SetBufferTime(1.5);
        if (C.bSDM) {
            ASSERT_EQ(Engine.queueSDM.GetSize(), C.sizeItems);
            EXPECT_EQ(Engine.queueSDM.GetCount(), C.sizeItems);
            EXPECT_EQ(Engine.queuePCM.GetSize(), 0u);
            std::vector<unsigned char> vecBytes(C.sizeItems);
            EXPECT_EQ(Engine.queueSDM.PullStatus(vecBytes.data(), vecBytes.size()), 0);
            // SDM silence is the alternating bit pattern 10101010, not zero bytes as in PCM.
            for (unsigned char ucByte : vecBytes)
                ASSERT_EQ(ucByte, 0xAA);
        } else {
            ASSERT_EQ(Engine.queuePCM.GetSize(), C.sizeItems);
            EXPECT_EQ(Engine.queuePCM.GetCount(), C.sizeItems);
            EXPECT_EQ(Engine.queueSDM.GetSize(), 0u);
            for (int iItem : PullAllPCM(Engine))
                ASSERT_EQ(iItem, 0);
        }
    }
}

TEST(MiniEngine, SetBufferTimeRefusesTimesThatAreNotPositiveAndFinite)
{
    // NaN compares false with every number, so a test for dSeconds <= 0 alone would let it
    // through, as it would positive infinity.
    const double aBad[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
    for (double dSeconds : aBad) {
        SCOPED_TRACE(dSeconds);
        clMiniEngine Engine;
        Engine.Initialize(clString(""), 2, 0);
        Engine.SetSampleRate(44100);
        // A valid size comes first so that the checks after the throw show something: a refused
        // time also gives up the storage the queue had.
        Engine.SetBufferTime(1.5);
        try {
            Engine.SetBufferTime(dSeconds);
            FAIL() << "no exception";
        } catch (const clXMiniEngine &e) {
            EXPECT_STREQ(e.what(), "clMiniEngine::SetBufferTime(): invalid buffer time");
        }
        EXPECT_EQ(Engine.queuePCM.GetSize(), 0u);
        EXPECT_EQ(Engine.queueSDM.GetSize(), 0u);
    }
}

TEST(MiniEngine, PushOfNothingSucceedsEvenWhenStopped)
{
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_TRUE(Engine.PushPCM(nullptr, 0));
    EXPECT_TRUE(Engine.PushSDM(nullptr, 0));
    // Stopped, a real block is refused; started without storage, the FIFO's
    // size check refuses it.
    const int32_t aSamples[2] = {1, 2};
    EXPECT_FALSE(Engine.PushPCM(aSamples, 1));
    Engine.Start();
    EXPECT_THROW(Engine.PushPCM(aSamples, 1), clXQueue);
}

TEST(MiniEngine, ResetRequestFailsOnePushAndTheNextProceeds)
{
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(1000);
    Engine.SetBufferTime(0.01); // 10 frames
    Engine.Start();
    // SetBufferTime left all 20 items filled with silence. Without this pull the pushes below
    // would find no room and end in the time-out.
    std::vector<int> vecOut(20);
    ASSERT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), vecOut.size()), 0);
    const int32_t aSamples[4] = {1, 2, 3, 4};
    Engine.bResetRequest = true;
    // The push that fails on the request also clears it, so the same block goes in on the next
    // try. The count of 4 after that shows the refused push stored nothing.
    EXPECT_FALSE(Engine.PushPCM(aSamples, 2));
    EXPECT_FALSE(Engine.bResetRequest.load());
    EXPECT_TRUE(Engine.PushPCM(aSamples, 2));
    EXPECT_EQ(Engine.queuePCM.GetCount(), 4u);
    // A request that arrives while stopped is discarded by Start.
    Engine.Stop();
    Engine.bResetRequest = true;
    // Start drops a pending rate change along with the reset request, so CheckRateChange below
    // reads 0 and not 48000.
    Engine.uRateChange = 48000;
    Engine.Start();
    EXPECT_TRUE(Engine.PushPCM(aSamples, 2));
    EXPECT_EQ(Engine.CheckRateChange(), 0u);
}

TEST(MiniEngine, PushLargerThanTheFifoThrowsAndMovesNothing)
{
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(1000);
    Engine.SetBufferTime(0.01);
    Engine.Start();
    std::vector<int> vecOut(20);
    ASSERT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), vecOut.size()), 0);
    // 22 items are 11 frames against a capacity of 10. The queue is empty by now, so the refusal
    // is about size, not room, and waiting could not help. The last check passes 2^63 frames:
    // times 2 channels that is 2^64, which wraps to 0 in 64 bits and would look like a push of
    // nothing.
    std::vector<int32_t> vecBlock(22, 7);
    try {
        Engine.PushPCM(vecBlock.data(), 11);
        FAIL() << "no exception";
    } catch (const clXQueue &e) {
        EXPECT_STREQ(e.what(), "clQueue<>::TryPush(): sizeCount > sizeQueue");
    }
    EXPECT_EQ(Engine.queuePCM.GetCount(), 0u);
    // A frame count whose item count does not fit is refused the same way.
    EXPECT_THROW(Engine.PushPCM(vecBlock.data(), std::numeric_limits<uint64_t>::max() / 2 + 1),
                 clXQueue);
}

TEST(MiniEngine, PushWithoutRoomTimesOutOrFailsAtOnceAfterStop)
{
    ShortPushTimeout Timeout(100);
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(1000);
    Engine.SetBufferTime(0.01); // full of silence
    Engine.Start();
    const int32_t aSamples[2] = {5, 6};
    Clock::time_point tpStart = Clock::now();
    EXPECT_FALSE(Engine.PushPCM(aSamples, 1));
    EXPECT_GE(MsSince(tpStart), 90);

    // A waiting push is released by Stop from another thread.
    miniengine_set_push_timeout(10000);
    // The pause gives the push below time to start waiting. Should Stop run first, the push fails
    // at once and the checks still hold.
    std::thread Stopper([&Engine] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Engine.Stop();
    });
    tpStart = Clock::now();
    EXPECT_FALSE(Engine.PushPCM(aSamples, 1));
    Stopper.join();
    // Far below the 10000 ms now set, so it was Stop and not the time-out that ended the wait.
    EXPECT_LT(MsSince(tpStart), 5000);
    tpStart = Clock::now();
    EXPECT_FALSE(Engine.PushPCM(aSamples, 1));
    EXPECT_LT(MsSince(tpStart), 50);
    // Still the 20 items of silence: none of the three failed pushes stored part of its block.
    EXPECT_EQ(Engine.queuePCM.GetCount(), 20u);
}

TEST(MiniEngine, PushAndPullBeyondTheCapacityEndInTheTimeOutWithNothingLost)
{
    ShortPushTimeout Timeout(150);
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 1, 0);
    Engine.SetSampleRate(1000);
    Engine.SetBufferTime(0.01); // 10 items
    Engine.Start();
    std::vector<int> vecOut(10);
    ASSERT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), 6), 0); // 4 left, room 6
    // A blocking pull of 7 (needs 3 more) and a push of 8 (needs 2 more room)
    // wait on each other: together they exceed the 10 items.
    bool bPulled = true;
    // The pull may wait 400 ms against 150 ms for the push, so neither can be rescued by the
    // other. bPulled starts as true so that a false must come from Pull, and it may be read only
    // after the join.
    std::thread Puller(
        [&] { bPulled = Engine.queuePCM.Pull(vecOut.data(), size_t(7), uint32_t(400)); });
    std::vector<int32_t> vecBlock(8, 9);
    const Clock::time_point tpStart = Clock::now();
    EXPECT_FALSE(Engine.PushPCM(vecBlock.data(), 8));
    EXPECT_GE(MsSince(tpStart), 140);
    Puller.join();
    EXPECT_FALSE(bPulled);
    // Neither side moved a part of its block: the pull left the 4 items it could have had, and the
    // zeros below show that no 9 got in.
    ASSERT_EQ(Engine.queuePCM.GetCount(), 4u);
    EXPECT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), 4), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(vecOut[i], 0);
}

TEST(MiniEngine, StopLeavesWholeBlocksPullableThenStatusThree)
{
    clMiniEngine Engine;
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(1000);
    Engine.SetBufferTime(0.01);
    Engine.Start();
    EXPECT_TRUE(Engine.IsActive());
    std::vector<int> vecOut(20);
    ASSERT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), 20), 0);
    const int32_t aSamples[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(Engine.PushPCM(aSamples, 6));
    Engine.Stop();
    EXPECT_FALSE(Engine.IsActive());
    // 12 items were pushed, so this pull of 8 is still served in full and leaves 4. The next one
    // wants 8, which cannot arrive after Stop: it returns 3 and leaves the 4 in place.
    EXPECT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), 8), 0);
    EXPECT_EQ(vecOut[7], 8);
    EXPECT_EQ(Engine.queuePCM.PullStatus(vecOut.data(), 8), 3);
    EXPECT_EQ(Engine.queuePCM.GetCount(), 4u);
    // ResetFIFO refills with silence and leaves the FIFO full.
    Engine.ResetFIFO();
    EXPECT_EQ(Engine.queuePCM.GetCount(), 20u);
    // The leftover items 9 to 12 are gone, so a reset starts over and does not just top up the
    // queue.
    for (int iItem : PullAllPCM(Engine))
        ASSERT_EQ(iItem, 0);
    // SetActive returns the previous flag.
    EXPECT_FALSE(Engine.SetActive(true));
    EXPECT_TRUE(Engine.SetActive(false));
}

TEST(MiniEngine, StopActsOnTheFifoStartActivatedAfterAModeSwitch)
{
    clXmlElement Settings("wasapi");
    Settings.SetAttribute("pack_sdm", "1");
    StubEngine Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(1.5);
    Engine.Start();
    ASSERT_TRUE(Engine.queuePCM.IsActive());
    ASSERT_TRUE(Engine.SetSDM(true));
    EXPECT_TRUE(Engine.IsActive());
    // Stop has to act on the queue that Start activated. Choosing by the current mode would pick
    // queueSDM and leave a reader of queuePCM with a queue that still looks active.
    Engine.Stop();
    EXPECT_FALSE(Engine.queuePCM.IsActive());
    EXPECT_FALSE(Engine.IsActive());
    // The next Start follows the new mode.
    Engine.SetSampleRate(2822400);
    // The earlier sizing was made in PCM mode and gave queueSDM no storage, so it has to be
    // repeated before Start.
    Engine.SetBufferTime(1.5);
    Engine.Start();
    EXPECT_TRUE(Engine.queueSDM.IsActive());
    EXPECT_FALSE(Engine.queuePCM.IsActive());
    Engine.Stop();
    EXPECT_FALSE(Engine.queueSDM.IsActive());
}

TEST(MiniEngine, StartFormatConfiguresAndStarts)
{
    clXmlElement Settings("asio");
    Settings.SetAttribute("pack_sdm", "1");
    StubEngine Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    // Mode and rate must be in place before the buffer is sized: 2822400 * 0.5 / 8 = 176400 bytes
    // per channel, in queueSDM.
    Engine.StartFormat({true, 2822400, 1, 2}, 0.5);
    EXPECT_TRUE(Engine.GetSDM());
    EXPECT_EQ(Engine.GetSampleRate(), 2822400u);
    EXPECT_EQ(Engine.queueSDM.GetSize(), 2u * 176400);
    EXPECT_TRUE(Engine.IsActive());
}

TEST(MiniEngine, ReinitializeRestoresModeAndRate)
{
    LogCapture Log;
    clXmlElement Settings("wasapi");
    Settings.SetAttribute("pack_sdm", "1");
    StubEngine Engine(&Settings);
    Engine.Initialize(clString("card"), 2, 5);
    ASSERT_TRUE(Engine.SetSDM(true));
    Engine.SetSampleRate(5644800);
    // From here on Uninitialize throws. Reinitialize logs that text behind its own prefix and goes
    // on to Initialize, so a device that fails to close can still be reopened.
    Engine.bFailUninitialize = true;
    Engine.Reinitialize();
    EXPECT_TRUE(Engine.GetSDM());
    EXPECT_EQ(Engine.GetSampleRate(), 5644800u);
    // The list was refilled by Initialize and still ends up scaled by 16 just once.
    EXPECT_TRUE(Engine.IsRateSupported(5644800));
    EXPECT_EQ(Engine.strDevice, "card");
    EXPECT_EQ(Engine.uPeriodTime, 5u);
    EXPECT_EQ(Engine.iInitializeCalls, 2);
    EXPECT_TRUE(Log.Has(' ', "Attempting to uninitialize..."));
    EXPECT_TRUE(Log.Has('#', "clMiniEngine::Reinitialize(): StubEngine::Uninitialize(): bang"));
    EXPECT_TRUE(Log.Has(' ', "Attempting to initialize..."));

    // Unlike a failed Uninitialize, a failed Initialize ends the call: the error is thrown on with
    // the prefix of Reinitialize in front.
    Engine.bFailInitialize = true;
    try {
        Engine.Reinitialize();
        FAIL() << "no exception";
    } catch (const clXMiniEngine &e) {
        EXPECT_STREQ(e.what(), "clMiniEngine::Reinitialize(): StubEngine::Initialize(): boom");
    }
}

} // namespace
