// Tests of the ASIO host layer: the driver list, the host calls over the
// loopback driver in PCM and native DSD, its manual clock and injected
// events, the guard check and the serialisation of host calls.
#include "platform/asio/asio.h"
#include "platform/asio/asiodrivers.h"
#include "platform/asio/test_hooks.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A small host: fills every output half-buffer with a pattern that names the
// switch and the entry, and keeps what the driver told it.
struct clTestHost {
    // Borrowed from the fixture's vecInfos, which must not be resized while a driver can still
    // call back. Create sets it anew each time.
    ASIOBufferInfo *pInfos = nullptr;
    std::vector<size_t> vecBytes; // per entry, bytes of one half-buffer
    bool bTimeInfo = true;        // answers kAsioSupportsTimeInfo with 1
    bool bOutputReady = true;     // calls ASIOOutputReady in each switch
    size_t sizeOverrun = 0;       // bytes written past the half-buffer
    // Atomic because the driver's clock raises it while the test polls it. It is also the number
    // that goes into the pattern, so it has to start at zero for each new driver record.
    std::atomic<int32_t> iSwitches{0};
    std::atomic<int32_t> iPlainSwitches{0};
    // Guards the four vectors that the callbacks append to: vecFlags, vecRates, vecMessages and
    // vecRateChanges. Tests take it as well before they read them.
    std::mutex mtxSeen;
    std::vector<uint32_t> vecFlags; // time-info flags per switch
    std::vector<double> vecRates;   // time-info rate per switch
    std::vector<std::pair<int32_t, int32_t>> vecMessages;
    std::vector<double> vecRateChanges;
    // HostSwitchTimeInfo returns a pointer to this, so it is a member that outlives the call, not
    // a local.
    ASIOTime timeHost{};
};

// The callbacks are plain function pointers with no user argument, so they reach the current
// test's host through this global. It is set in SetUp and must stay valid until ASIOExit has
// returned.
clTestHost *pHost = nullptr;

// Makes a byte that differs between neighbouring switches, entries and bytes, so data in the wrong
// half, channel or offset shows up. Switch 9, entry 2, byte 5 gives 279 + 14 + 5 = 298, which the
// cast wraps to 42. ExpectPattern computes the same function, so both sides change together.
uint8_t Pattern(int32_t iSwitch, size_t iEntry, size_t iByte)
{
    return static_cast<uint8_t>(iSwitch * 31 + static_cast<int32_t>(iEntry) * 7 +
                                static_cast<int32_t>(iByte));
}

// Writes one half-buffer for each entry. The switch number is read once at the top, so all entries
// of one switch carry the same number, and the first switch is number 0.
void Fill(int32_t iIndex)
{
    const int32_t iSwitch = pHost->iSwitches.load();
    for (size_t e = 0; e < pHost->vecBytes.size(); e++) {
        auto *upHalf = static_cast<uint8_t *>(pHost->pInfos[e].buffers[iIndex]);
        // A non-zero sizeOverrun deliberately runs past the end of the half-buffer; the pattern
        // simply continues there.
        for (size_t i = 0; i < pHost->vecBytes[e] + pHost->sizeOverrun; i++)
            upHalf[i] = Pattern(iSwitch, e, i);
    }
    // The driver is told the output is ready only after all entries are written. The counter goes
    // up last, so a test that sees iSwitches at n knows that n fills are complete.
    if (pHost->bOutputReady) ASIOOutputReady();
    pHost->iSwitches++;
}

// Form without time info. It has its own counter, so a test can tell which of the two switch
// callbacks the driver chose.
void HostSwitch(int32_t iIndex, ASIOBool)
{
    pHost->iPlainSwitches++;
    Fill(iIndex);
}

// Notes what the driver passed in, then fills the buffers. The inner block releases the lock
// before Fill, so the mutex is not held while Fill calls back into ASIOOutputReady.
ASIOTime *HostSwitchTimeInfo(ASIOTime *pParams, int32_t iIndex, ASIOBool)
{
    {
        std::lock_guard<std::mutex> lock(pHost->mtxSeen);
        pHost->vecFlags.push_back(pParams->timeInfo.flags);
        pHost->vecRates.push_back(pParams->timeInfo.sampleRate);
    }
    pHost->timeHost.timeInfo.speed = 1.0;
    // Holds the switch number, not a real sample position. It is read before Fill raises the
    // counter, so switch s returns s, which the PCM test looks for in the driver's record.
    pHost->timeHost.timeInfo.samplePosition.lo = static_cast<uint32_t>(pHost->iSwitches.load());
    Fill(iIndex);
    return &pHost->timeHost;
}

void HostRateChange(ASIOSampleRate dRate)
{
    std::lock_guard<std::mutex> lock(pHost->mtxSeen);
    pHost->vecRateChanges.push_back(dRate);
}

// Records each message before answering it, so questions answered with 0 are kept too.
int32_t HostMessage(int32_t iSelector, int32_t iValue, void *, double *)
{
    {
        std::lock_guard<std::mutex> lock(pHost->mtxSeen);
        pHost->vecMessages.emplace_back(iSelector, iValue);
    }
    // Values 1 to 7 count as supported selectors; anything else, such as the 99 sent by the manual
    // clock test, gets 0.
    if (iSelector == kAsioSelectorSupported) return iValue >= 1 && iValue <= 7 ? 1 : 0;
    if (iSelector == kAsioSupportsTimeInfo) return pHost->bTimeInfo ? 1 : 0;
    if (iSelector == kAsioEngineVersion) return 2;
    return 0;
}

// The order is fixed by the ASIO structure: switch, rate change, message, switch with time info.
// All tests share this one object, which holds no state of its own.
ASIOCallbacks callbacks = {HostSwitch, HostRateChange, HostMessage, HostSwitchTimeInfo};

// Gives each test a fresh host and driver list and the default registry. The usual order in a test
// is to register a scripted driver, then Load, Create, ASIOStart, ASIOStop, and finally read the
// driver's record.
class AsioHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        asio_test::RestoreRegistry();
        pHost = &host;
    }
    void TearDown() override
    {
        // Must come before pHost is cleared, since the callbacks dereference it without a check.
        // The result is ignored because a test may already have called ASIOExit, which then
        // answers ASE_NotPresent.
        ASIOExit();
        asio_test::RestoreRegistry();
        pHost = nullptr;
    }

    // Loads and initialises a driver by name.
    void Load(const char *cpName, void *vpSysRef = nullptr)
    {
        // A failed ASSERT here leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(drivers.loadDriver(cpName));
        ASIODriverInfo info{};
        info.asioVersion = 2;
        info.sysRef = vpSysRef;
        ASSERT_EQ(ASE_OK, ASIOInit(&info));
    }

    // Creates buffers for the first iOutputs outputs of iSize frames.
    void Create(int32_t iOutputs, int32_t iSize, size_t sizeBytes)
    {
        // Fresh zeroed entries leave isInput at 0, which selects outputs, and clear the pointers
        // of an earlier session.
        vecInfos.assign(static_cast<size_t>(iOutputs), ASIOBufferInfo{});
        for (int32_t i = 0; i < iOutputs; i++)
            vecInfos[i].channelNum = i;
        // Taken after assign, which may move the storage. For the same reason Create must not be
        // called while the clock is running.
        host.pInfos = vecInfos.data();
        // sizeBytes is the size of one half-buffer of one channel, not of the whole set: 64 frames
        // of 32-bit samples make 256.
        host.vecBytes.assign(static_cast<size_t>(iOutputs), sizeBytes);
        ASSERT_EQ(ASE_OK, ASIOCreateBuffers(vecInfos.data(), iOutputs, iSize, &callbacks));
        for (const ASIOBufferInfo &info : vecInfos) {
            EXPECT_NE(nullptr, info.buffers[0]);
            EXPECT_NE(nullptr, info.buffers[1]);
        }
    }

    // Checks that switch s of the record holds the host's pattern.
    static void ExpectPattern(const std::vector<clAsioSwitchRecord> &vecSwitches, size_t sizeBytes)
    {
        // The index s doubles as the host's switch number. This holds only if the record and
        // host.iSwitches both started at zero and no switch was left out of the record.
        for (size_t s = 0; s < vecSwitches.size(); s++) {
            const clAsioSwitchRecord &rec = vecSwitches[s];
            // The halves alternate and the first switch is for half 0, so even switches have index
            // 0 and odd ones index 1.
            EXPECT_EQ(static_cast<int32_t>(s % 2), rec.iIndex) << "switch " << s;
            for (size_t e = 0; e < rec.vecOutputs.size(); e++) {
                const clAsioEntryRecord &out = rec.vecOutputs[e];
                ASSERT_EQ(sizeBytes, out.vecBytes.size());
                EXPECT_TRUE(out.bGuardsIntact);
                for (size_t i = 0; i < sizeBytes; i++)
                    ASSERT_EQ(Pattern(static_cast<int32_t>(s), e, i), out.vecBytes[i])
                        << "switch " << s << " entry " << e << " byte " << i;
            }
        }
    }

    clTestHost host;
    AsioDrivers drivers;
    std::vector<ASIOBufferInfo> vecInfos;
};

// With nothing loaded, each call has to answer ASE_NotPresent, even those given valid arguments.
// The same answer is then checked for a driver that loaded but failed to initialise.
TEST_F(AsioHost, EveryCallWithoutDriverIsNotPresent)
{
    int32_t a = 0, b = 0, c = 0, d = 0;
    double dRate = 0.0;
    ASIODriverInfo info{};
    ASIOChannelInfo chan{};
    ASIOBufferInfo buf{};
    ASIOIoFormat fmt{};
    // Wrapped in lambdas so that the calls run one at a time in the loop, where the printed index,
    // counted from 0, tells which one failed.
    const std::vector<std::function<ASIOError()>> vecCalls = {
        [&] { return ASIOInit(&info); },
        [] { return ASIOExit(); },
        [] { return ASIOStart(); },
        [] { return ASIOStop(); },
        [&] { return ASIOGetChannels(&a, &b); },
        [&] { return ASIOGetLatencies(&a, &b); },
        [&] { return ASIOGetBufferSize(&a, &b, &c, &d); },
        [] { return ASIOCanSampleRate(44100.0); },
        [&] { return ASIOGetSampleRate(&dRate); },
        [] { return ASIOSetSampleRate(44100.0); },
        [&] { return ASIOGetChannelInfo(&chan); },
        [&] { return ASIOCreateBuffers(&buf, 1, 512, &callbacks); },
        [] { return ASIODisposeBuffers(); },
        [] { return ASIOControlPanel(); },
        [&] { return ASIOFuture(kAsioCanDoIoFormat, &fmt); },
        [] { return ASIOOutputReady(); },
    };
    for (size_t i = 0; i < vecCalls.size(); i++)
        EXPECT_EQ(ASE_NotPresent, vecCalls[i]()) << i;

    // A loaded driver that failed ASIOInit answers the same, until ASIOExit.
    clLoopbackScript script;
    script.strName = "Broken";
    script.iInitResult = ASE_HWMalfunction;
    script.strInitMessage = "no hardware";
    auto pRecord = asio_test::RegisterDriver(script);
    ASSERT_TRUE(drivers.loadDriver("Broken"));
    EXPECT_EQ(ASE_HWMalfunction, ASIOInit(&info));
    EXPECT_STREQ("no hardware", info.errorMessage);
    EXPECT_EQ(ASE_NotPresent, ASIOGetChannels(&a, &b));
    // The driver is still loaded after its failed ASIOInit, so the first ASIOExit reaches it and
    // releases it once. The second finds nothing loaded.
    EXPECT_EQ(ASE_OK, ASIOExit());
    EXPECT_EQ(1, pRecord->CallCount(eAsioCall::Exit));
    EXPECT_EQ(1, pRecord->Releases());
    EXPECT_EQ(ASE_NotPresent, ASIOExit());
}

// Covers listing names, loading by name and who releases a driver. The instance and release counts
// in the records show when a driver object comes and goes.
TEST_F(AsioHost, DriverList)
{
    EXPECT_EQ(1, drivers.asioGetNumDev());
    char acName[2][128];
    char *apNames[2] = {acName[0], acName[1]};
    EXPECT_EQ(1, drivers.getDriverNames(apNames, 2));
    EXPECT_STREQ("Loopback", acName[0]);

    // A list made earlier sees the change of the registry.
    asio_test::ClearRegistry();
    EXPECT_EQ(0, drivers.asioGetNumDev());
    EXPECT_EQ(0, drivers.getDriverNames(apNames, 2));
    EXPECT_FALSE(drivers.loadDriver("Loopback"));

    clLoopbackScript scriptA, scriptB, scriptC;
    scriptA.strName = "A";
    scriptB.strName = std::string(200, 'B'); // cut to 127 bytes
    scriptC.strName = "C";
    auto pRecordA = asio_test::RegisterDriver(scriptA);
    auto pRecordB = asio_test::RegisterDriver(scriptB);
    asio_test::RegisterDriver(scriptC);
    EXPECT_EQ(3, drivers.asioGetNumDev());
    // Overwrites both buffers with non-zero bytes, so the comparisons below succeed only if the
    // call writes the terminators itself. The long name then fills 127 bytes plus the terminator
    // of its 128.
    std::memset(acName, 0x7f, sizeof(acName));
    EXPECT_EQ(2, drivers.getDriverNames(apNames, 2)); // at most n
    EXPECT_STREQ("A", acName[0]);
    EXPECT_EQ(std::string(127, 'B'), acName[1]);
    EXPECT_EQ(0, drivers.getDriverNames(apNames, 0));

    EXPECT_FALSE(drivers.loadDriver("a")); // exactly the name
    EXPECT_FALSE(drivers.loadDriver(""));
    EXPECT_TRUE(drivers.loadDriver("A"));
    EXPECT_EQ(1, pRecordA->Instances());
    EXPECT_EQ(0, pRecordA->Releases());
    // Loading a second driver releases the first.
    EXPECT_TRUE(drivers.loadDriver(scriptB.strName.c_str()));
    // The load above used all 200 characters: the cut to 127 applies to the listed name, not to
    // the name that loadDriver compares.
    EXPECT_EQ(1, pRecordA->Releases());
    EXPECT_EQ(1, pRecordB->Instances());
    // A failed load leaves nothing loaded.
    EXPECT_FALSE(drivers.loadDriver("none"));
    EXPECT_EQ(1, pRecordB->Releases());
    EXPECT_FALSE(asio_test::IsLoaded());

    // The list releases the driver loaded through it when it goes.
    {
        AsioDrivers listOwn;
        EXPECT_TRUE(listOwn.loadDriver("A"));
    }
    // The first release came from loading B over A, the second from listOwn going out of scope.
    EXPECT_EQ(2, pRecordA->Releases());
    EXPECT_FALSE(asio_test::IsLoaded());
}

// Walks one whole session in PCM: probes, rates, channels, buffer limits, a timed run and
// teardown. This one uses the driver's own clock, so its timing checks allow for delays.
TEST_F(AsioHost, PCMSessionOnTheBuiltInDriver)
{
    // Only its address matters: it stands for a window handle and has to arrive unchanged in the
    // driver's record.
    int iWindow = 0;
    Load("Loopback", &iWindow);
    auto pRecord = asio_test::RecordOf("Loopback");
    ASSERT_NE(nullptr, pRecord);
    EXPECT_EQ(&iWindow, pRecord->SysRef());

    // Format probes: both formats, PCM the default.
    ASIOIoFormat fmt{};
    fmt.FormatType = kASIODSDFormat;
    EXPECT_EQ(ASE_SUCCESS, ASIOFuture(kAsioCanDoIoFormat, &fmt));
    fmt.FormatType = kASIOPCMFormat;
    EXPECT_EQ(ASE_SUCCESS, ASIOFuture(kAsioCanDoIoFormat, &fmt));
    // Preset to something other than the expected answer, so the check below proves that
    // kAsioGetIoFormat wrote the field.
    fmt.FormatType = 7;
    EXPECT_EQ(ASE_SUCCESS, ASIOFuture(kAsioGetIoFormat, &fmt));
    EXPECT_EQ(kASIOPCMFormat, fmt.FormatType);
    EXPECT_EQ(ASE_SUCCESS, ASIOFuture(kAsioDisableTimeCodeRead, nullptr));
    EXPECT_NE(ASE_SUCCESS, ASIOFuture(12345, nullptr));

    // Rates: the PCM table in PCM format, nothing else.
    for (double dRate : LoopbackPCMRates())
        EXPECT_EQ(ASE_OK, ASIOCanSampleRate(dRate)) << dRate;
    for (double dRate : {22050.0, 2822400.0, 0.0, -44100.0})
        EXPECT_NE(ASE_OK, ASIOCanSampleRate(dRate)) << dRate;
    EXPECT_NE(ASE_OK, ASIOSetSampleRate(2822400.0));
    // This rate stays in force for the run below and sets the switch period computed there.
    EXPECT_EQ(ASE_OK, ASIOSetSampleRate(48000.0));
    double dRate = 0.0;
    EXPECT_EQ(ASE_OK, ASIOGetSampleRate(&dRate));
    EXPECT_EQ(48000.0, dRate);

    // Channels and names.
    int32_t iInputs = 0, iOutputs = 0;
    EXPECT_EQ(ASE_OK, ASIOGetChannels(&iInputs, &iOutputs));
    EXPECT_EQ(2, iInputs);
    EXPECT_EQ(8, iOutputs);
    for (int32_t i = 0; i < iOutputs; i++) {
        ASIOChannelInfo info{};
        info.channel = i;
        ASSERT_EQ(ASE_OK, ASIOGetChannelInfo(&info));
        EXPECT_EQ(ASIOSTInt32LSB, info.type);
        // Channels count from 0 but names from 1, so channel 0 is "Loopback 1".
        EXPECT_EQ("Loopback " + std::to_string(i + 1), info.name);
    }
    ASIOChannelInfo infoBad{};
    // The first number out of range, as the 8 outputs are 0 to 7.
    infoBad.channel = 8;
    EXPECT_NE(ASE_OK, ASIOGetChannelInfo(&infoBad));

    int32_t iMin = 0, iMax = 0, iPreferred = 0, iGranularity = 0;
    EXPECT_EQ(ASE_OK, ASIOGetBufferSize(&iMin, &iMax, &iPreferred, &iGranularity));
    EXPECT_EQ(64, iMin);
    EXPECT_EQ(8192, iMax);
    EXPECT_EQ(512, iPreferred);
    // In ASIO a granularity of -1 means that sizes go in powers of two, here 64, 128, 256 and so
    // on up to 8192.
    EXPECT_EQ(-1, iGranularity);

    // Buffers for 8 outputs of 256 frames; sizes outside the limits refused.
    std::vector<ASIOBufferInfo> vecBad(1);
    // 32 frames lie below the minimum of 64, and 16384 on the next line above the maximum of 8192.
    EXPECT_NE(ASE_OK, ASIOCreateBuffers(vecBad.data(), 1, 32, &callbacks));
    EXPECT_NE(ASE_OK, ASIOCreateBuffers(vecBad.data(), 1, 16384, &callbacks));
    const int32_t iSize = 256;
    // Four bytes for each 32-bit sample, so a half-buffer is 1024 bytes.
    Create(8, iSize, iSize * 4);
    EXPECT_NE(ASE_OK, ASIOCreateBuffers(vecInfos.data(), 8, iSize, &callbacks)); // twice
    int32_t iInLatency = 0, iOutLatency = 0;
    EXPECT_EQ(ASE_OK, ASIOGetLatencies(&iInLatency, &iOutLatency));
    // With 256 frames the expected latencies are two and four buffers, so they change if iSize
    // does.
    EXPECT_EQ(512, iInLatency);
    EXPECT_EQ(1024, iOutLatency);
    EXPECT_EQ(ASE_OK, ASIOOutputReady());
    // No format change while buffers exist.
    fmt.FormatType = kASIODSDFormat;
    EXPECT_NE(ASE_SUCCESS, ASIOFuture(kAsioSetIoFormat, &fmt));

    const int32_t iWanted = 100;
    // Taken before ASIOStart, so it is a lower bound for the real start and the check on the first
    // due time cannot fail by a small race.
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(ASE_OK, ASIOStart());
    // A period is about 5.3 ms, so 100 switches take roughly half a second. The 20 second limit
    // turns a dead clock into a failure at ASSERT_GE.
    while (host.iSwitches.load() < iWanted &&
           std::chrono::steady_clock::now() - tStart < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ASE_OK, ASIOStop());
    const int32_t iAtStop = host.iSwitches.load();
    ASSERT_GE(iAtStop, iWanted);
    // Longer than five periods, enough for a clock that was still running to show at least one
    // more switch.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(iAtStop, host.iSwitches.load()) << "a switch after ASIOStop returned";
    EXPECT_EQ(0, host.iPlainSwitches.load()) << "the host has the time-info form";

    const std::vector<clAsioSwitchRecord> vecSwitches = pRecord->Switches();
    ASSERT_EQ(static_cast<size_t>(iAtStop), vecSwitches.size());
    ExpectPattern(vecSwitches, iSize * 4);
    // Spacing: on the clock's grid each switch falls due one period (buffer
    // size / rate) after the one before, the first one period after the
    // start, and none is called before it is due. A switch the scheduler
    // delays comes late and the grid keeps its rate; only a delay of more
    // than 100 ms starts a fresh grid, later, never earlier.
    const int64_t iPeriodNs = static_cast<int64_t>(iSize / 48000.0 * 1e9);
    const int64_t iStartNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(tStart.time_since_epoch()).count();
    EXPECT_GE(vecSwitches[0].iDueNs, iStartNs + iPeriodNs);
    for (size_t s = 0; s < vecSwitches.size(); s++) {
        EXPECT_GE(vecSwitches[s].iSteadyNs, vecSwitches[s].iDueNs) << "switch " << s;
        if (s == 0) continue;
        const int64_t iStepNs = vecSwitches[s].iDueNs - vecSwitches[s - 1].iDueNs;
        // One nanosecond of slack covers the fraction lost in iPeriodNs. Any other step has to be
        // a fresh grid: over 105333333 ns, and due no earlier than the moment the previous switch
        // was called.
        if (std::llabs(iStepNs - iPeriodNs) <= 1) continue;
        EXPECT_GT(iStepNs, iPeriodNs + 100000000) << "switch " << s;
        EXPECT_GE(vecSwitches[s].iDueNs, vecSwitches[s - 1].iSteadyNs) << "switch " << s;
    }
    // Time record: positions advance by the buffer size; the host's record
    // and its output-ready calls are seen.
    for (size_t s = 0; s < vecSwitches.size(); s++) {
        const AsioTimeInfo &ti = vecSwitches[s].timeParams.timeInfo;
        // The position is split into two 32-bit halves; hi is widened before the shift so that no
        // bits are lost. Switch 3 must read 768.
        EXPECT_EQ(s * iSize, ti.samplePosition.lo + (uint64_t(ti.samplePosition.hi) << 32));
        EXPECT_EQ(48000.0, ti.sampleRate);
        EXPECT_EQ(kSystemTimeValid | kSamplePositionValid | kSampleRateValid, ti.flags);
        EXPECT_TRUE(vecSwitches[s].bHostTime);
        EXPECT_EQ(s, vecSwitches[s].timeHost.timeInfo.samplePosition.lo);
        EXPECT_TRUE(vecSwitches[s].bOutputReady);
    }
    EXPECT_EQ(0, pRecord->Overruns());

    EXPECT_EQ(ASE_OK, ASIODisposeBuffers());
    // Disposing also clears the pointers in the caller's array, so stale buffers cannot be
    // mistaken for live ones.
    EXPECT_EQ(nullptr, vecInfos[0].buffers[0]);
    EXPECT_NE(ASE_OK, ASIOStart()); // no buffers
    EXPECT_EQ(ASE_OK, ASIOExit());
    EXPECT_EQ(1, pRecord->Releases());
}

// Runs a full session for each pairing of DSD sample type and size unit, checking that the
// half-buffers have the expected number of bytes.
TEST_F(AsioHost, NativeDSDBuffers)
{
    // With unit 8 a one-bit type packs eight samples into a byte, so size 2048 gives 2048 / 8 =
    // 256 bytes; with unit 1 the same size gives 2048 bytes. The NER8 type uses a whole byte per
    // sample, so 512 stays 512 with both units.
    struct {
        ASIOSampleType iType;
        int32_t iUnit;
        int32_t iSize;
        size_t sizeBytes;
    } const cases[] = {
        {ASIOSTDSDInt8MSB1, 8, 2048, 256},  {ASIOSTDSDInt8LSB1, 8, 2048, 256},
        {ASIOSTDSDInt8MSB1, 1, 2048, 2048}, {ASIOSTDSDInt8NER8, 8, 512, 512},
        {ASIOSTDSDInt8NER8, 1, 512, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.iType) + " unit " + std::to_string(c.iUnit));
        // Each pass registers a driver under the same name, so the previous one is removed first.
        asio_test::ClearRegistry();
        clLoopbackScript script;
        script.strName = "DSD";
        script.vecDSDTypes.assign(8, c.iType);
        script.iDSDUnit = c.iUnit;
        auto pRecord = asio_test::RegisterDriver(script);
        // The host lives through all passes while each driver's record starts empty. Without the
        // reset the pattern would carry on from the last pass and ExpectPattern would fail.
        host.iSwitches = 0;
        Load("DSD");
        ASIOIoFormat fmt{};
        fmt.FormatType = kASIODSDFormat;
        // The format has to be set before Create, because a change is refused once buffers exist.
        ASSERT_EQ(ASE_SUCCESS, ASIOFuture(kAsioSetIoFormat, &fmt));
        // Set to the wrong format on purpose, so that reading back DSD shows the driver answered.
        fmt.FormatType = kASIOPCMFormat;
        ASSERT_EQ(ASE_SUCCESS, ASIOFuture(kAsioGetIoFormat, &fmt));
        EXPECT_EQ(kASIODSDFormat, fmt.FormatType);
        // DSD rates now, and the usual one after the switch.
        double dRate = 0.0;
        EXPECT_EQ(ASE_OK, ASIOGetSampleRate(&dRate));
        EXPECT_EQ(2822400.0, dRate);
        EXPECT_NE(ASE_OK, ASIOCanSampleRate(44100.0));
        EXPECT_EQ(ASE_OK, ASIOCanSampleRate(11289600.0));
        ASIOChannelInfo info{};
        info.channel = 3;
        ASSERT_EQ(ASE_OK, ASIOGetChannelInfo(&info));
        EXPECT_EQ(c.iType, info.type);

        Create(8, c.iSize, c.sizeBytes);
        ASSERT_EQ(ASE_OK, ASIOStart());
        const auto tStart = std::chrono::steady_clock::now();
        while (host.iSwitches.load() < 20 &&
               std::chrono::steady_clock::now() - tStart < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(ASE_OK, ASIOStop());
        const std::vector<clAsioSwitchRecord> vecSwitches = pRecord->Switches();
        // At least, not exactly: the clock may make further switches between the last poll and
        // ASIOStop.
        ASSERT_GE(vecSwitches.size(), 20u);
        ExpectPattern(vecSwitches, c.sizeBytes);
        EXPECT_EQ(2822400.0, vecSwitches[0].timeParams.timeInfo.sampleRate);
        ASSERT_EQ(ASE_OK, ASIODisposeBuffers());
        ASSERT_EQ(ASE_OK, ASIOExit());
    }
}

// With the manual clock, switches happen only in Step, so exact counts and the effect of an
// injected event on a given switch can be checked.
TEST_F(AsioHost, ManualClockAndInjectedEvents)
{
    clLoopbackScript script;
    script.strName = "Manual";
    script.bManualClock = true;
    auto pRecord = asio_test::RegisterDriver(script);
    Load("Manual");
    Create(2, 64, 256);
    // Before the start: no clock to step; messages reach the host already.
    EXPECT_EQ(0, asio_test::Step(1, 100));
    // The 2 is HostMessage's own answer, handed back through the driver.
    EXPECT_EQ(2, asio_test::InjectMessage(kAsioEngineVersion, 0));
    ASSERT_EQ(ASE_OK, ASIOStart());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, host.iSwitches.load()) << "the manual clock ran on its own";
    // Odd step counts make each later call begin on the other half, so the alternation checked at
    // the end has to continue across calls. The counter is compared straight after Step, which
    // must therefore return only when its switches are done.
    for (int32_t k : {1, 3, 7}) {
        const int32_t iBefore = host.iSwitches.load();
        EXPECT_EQ(k, asio_test::Step(k));
        EXPECT_EQ(iBefore + k, host.iSwitches.load());
    }
    EXPECT_EQ(11, pRecord->SwitchCount());

    // Messages and rate changes reach the host's callbacks.
    EXPECT_EQ(1, asio_test::InjectMessage(kAsioSelectorSupported, kAsioResetRequest));
    EXPECT_EQ(0, asio_test::InjectMessage(kAsioSelectorSupported, 99));
    asio_test::InjectSampleRateDidChange(96000.0);
    {
        std::lock_guard<std::mutex> lock(host.mtxSeen);
        // A minimum only, since the driver may have asked questions of its own; the injected 99 is
        // the latest and so the last entry.
        ASSERT_GE(host.vecMessages.size(), 2u);
        EXPECT_EQ(std::make_pair(int32_t(kAsioSelectorSupported), int32_t(99)),
                  host.vecMessages.back());
        ASSERT_EQ(1u, host.vecRateChanges.size());
        EXPECT_EQ(96000.0, host.vecRateChanges[0]);
    }

    // Time-info flags arrive in the next switch's params only.
    asio_test::InjectTimeInfoFlags(kSampleRateChanged, 48000.0);
    asio_test::InjectTimeInfoFlags(kClockSourceChanged);
    ASSERT_EQ(2, asio_test::Step(2));
    asio_test::SetDriverRate(88200.0);
    ASSERT_EQ(1, asio_test::Step(1));
    {
        std::lock_guard<std::mutex> lock(host.mtxSeen);
        // 11 switches came before, then 2 and 1. Index 11 is the first switch after the injection,
        // 12 the one after it, and 13 the one after SetDriverRate.
        ASSERT_EQ(14u, host.vecFlags.size());
        // The mask keeps the two change flags and drops the validity flags that come with ordinary
        // switches.
        EXPECT_EQ(kSampleRateChanged | kClockSourceChanged, host.vecFlags[11] & 0x30u);
        EXPECT_EQ(48000.0, host.vecRates[11]);
        EXPECT_EQ(0u, host.vecFlags[12] & 0x30u);
        // Back at the driver's own rate: an injected rate lasts for one switch, whereas
        // SetDriverRate on the next line persists and is also what ASIOGetSampleRate reports.
        EXPECT_EQ(44100.0, host.vecRates[12]);
        EXPECT_EQ(88200.0, host.vecRates[13]);
    }
    double dRate = 0.0;
    EXPECT_EQ(ASE_OK, ASIOGetSampleRate(&dRate));
    EXPECT_EQ(88200.0, dRate);
    ASSERT_EQ(ASE_OK, ASIOStop());
    EXPECT_EQ(0, asio_test::Step(1, 100));
    ExpectPattern(pRecord->Switches(), 256);
}

TEST_F(AsioHost, PlainSwitchWithoutTimeInfoAndWithoutOutputReady)
{
    clLoopbackScript script;
    script.strName = "Plain";
    script.bManualClock = true;
    script.bOutputReady = false;
    auto pRecord = asio_test::RegisterDriver(script);
    // Set before the driver is loaded, so that it gets the same answer whenever it asks about time
    // info.
    host.bTimeInfo = false;
    Load("Plain");
    EXPECT_NE(ASE_OK, ASIOOutputReady());
    // The driver has just refused ASIOOutputReady, so the host stops calling it, as a real host
    // would.
    host.bOutputReady = false;
    Create(1, 64, 256);
    ASSERT_EQ(ASE_OK, ASIOStart());
    ASSERT_EQ(4, asio_test::Step(4));
    ASSERT_EQ(ASE_OK, ASIOStop());
    EXPECT_EQ(4, host.iPlainSwitches.load());
    for (const clAsioSwitchRecord &rec : pRecord->Switches()) {
        EXPECT_FALSE(rec.bTimeInfo);
        EXPECT_FALSE(rec.bOutputReady);
    }
}

// The second part of the key is the call number counted from 1, and 0 stands for every call. So
// only the second ASIOGetChannels fails, while ASIOStart fails both times.
TEST_F(AsioHost, ScriptedResultsOnTheNthCall)
{
    clLoopbackScript script;
    script.strName = "Flaky";
    script.mapResults[{eAsioCall::GetChannels, 2}] = ASE_HWMalfunction;
    script.mapResults[{eAsioCall::Start, 0}] = ASE_NoClock;
    auto pRecord = asio_test::RegisterDriver(script);
    Load("Flaky");
    int32_t a = 0, b = 0;
    EXPECT_EQ(ASE_OK, ASIOGetChannels(&a, &b));
    EXPECT_EQ(ASE_HWMalfunction, ASIOGetChannels(&a, &b));
    EXPECT_EQ(ASE_OK, ASIOGetChannels(&a, &b));
    Create(1, 64, 256);
    EXPECT_EQ(ASE_NoClock, ASIOStart());
    EXPECT_EQ(ASE_NoClock, ASIOStart());
    // Calls with a scripted failure are counted too.
    EXPECT_EQ(3, pRecord->CallCount(eAsioCall::GetChannels));
    EXPECT_EQ(0, pRecord->SwitchCount());
}

// Three single steps, with the overrun only in the middle one, show that the damage is reported
// for the switch that did it and not for the next.
TEST_F(AsioHost, WritePastTheHalfBufferIsCaught)
{
    clLoopbackScript script;
    script.strName = "Guarded";
    script.bManualClock = true;
    auto pRecord = asio_test::RegisterDriver(script);
    Load("Guarded");
    Create(2, 64, 256);
    ASSERT_EQ(ASE_OK, ASIOStart());
    ASSERT_EQ(1, asio_test::Step(1));
    // One byte too many in each half-buffer is enough to be noticed. It can be set here without a
    // lock, as no switch runs between steps.
    host.sizeOverrun = 1;
    ASSERT_EQ(1, asio_test::Step(1));
    host.sizeOverrun = 0;
    ASSERT_EQ(1, asio_test::Step(1));
    ASSERT_EQ(ASE_OK, ASIOStop());
    const std::vector<clAsioSwitchRecord> vecSwitches = pRecord->Switches();
    ASSERT_EQ(3u, vecSwitches.size());
    EXPECT_TRUE(vecSwitches[0].vecOutputs[0].bGuardsIntact);
    EXPECT_FALSE(vecSwitches[1].vecOutputs[0].bGuardsIntact);
    EXPECT_FALSE(vecSwitches[1].vecOutputs[1].bGuardsIntact);
    EXPECT_TRUE(vecSwitches[2].vecOutputs[0].bGuardsIntact); // guards restored
    // Counted per entry, not per switch: one bad switch with two outputs gives 2.
    EXPECT_EQ(2, pRecord->Overruns());
}

// Two threads call the host layer while the driver's clock runs. Overlaps must stay 0, meaning the
// driver saw no two of these calls at once.
TEST_F(AsioHost, ControlPanelIsSerialisedWithTheEngineCalls)
{
    clLoopbackScript script;
    script.strName = "Panel";
    script.iControlPanelMs = 1;
    auto pRecord = asio_test::RegisterDriver(script);
    Load("Panel");
    Create(8, 64, 256);
    ASSERT_EQ(ASE_OK, ASIOStart());

    // Set by the engine task only after ASIOStop has returned, so the panel task keeps calling
    // throughout the stop.
    std::atomic<bool> bDone{false};
    // Bounded: a deadlock fails the test instead of hanging it.
    auto futEngine = std::async(std::launch::async, [&] {
        int32_t a = 0, b = 0, c = 0, d = 0;
        double dRate = 0.0;
        const auto tStart = std::chrono::steady_clock::now();
        // Waits until the clock has made three switches, so that the calls below compete with a
        // running session. The time limit lets the task end if it never starts.
        while (pRecord->SwitchCount() < 3 &&
               std::chrono::steady_clock::now() - tStart < std::chrono::seconds(10))
            ASIOGetChannels(&a, &b);
        for (int i = 0; i < 300; i++) {
            ASIOGetChannels(&a, &b);
            ASIOGetSampleRate(&dRate);
            ASIOCanSampleRate(96000.0);
            ASIOGetBufferSize(&a, &b, &c, &d);
        }
        // Stop the running clock while the panel is being called.
        const ASIOError iStop = ASIOStop();
        bDone = true;
        return iStop;
    });
    auto futPanel = std::async(std::launch::async, [&] {
        int32_t iCalls = 0;
        // Runs until the engine is done and at least 20 calls were made, even if the engine
        // finishes first. A failed call returns -1, which the check for 20 then catches.
        while (!bDone.load() || iCalls < 20) {
            if (ASIOControlPanel() != ASE_OK) return -1;
            iCalls++;
        }
        return iCalls;
    });
    ASSERT_EQ(std::future_status::ready, futEngine.wait_for(std::chrono::seconds(30)));
    ASSERT_EQ(std::future_status::ready, futPanel.wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(ASE_OK, futEngine.get());
    const int32_t iPanelCalls = futPanel.get();
    EXPECT_GE(iPanelCalls, 20);
    // Each call has to reach the driver exactly once: none dropped and none repeated while the
    // other thread was busy.
    EXPECT_EQ(iPanelCalls, pRecord->CallCount(eAsioCall::ControlPanel));
    EXPECT_EQ(0, pRecord->Overlaps());
    EXPECT_GE(pRecord->SwitchCount(), 3);
}

TEST_F(AsioHost, RecordFileReceivesTheHalfBuffers)
{
    TempDir dir;
    const std::string strFile = dir / "asio.raw";
    // Set before the driver is registered and loaded, and kept until after ASIOStop, so the whole
    // session runs with it.
    ASSERT_EQ(0, setenv("AURIVALE_ASIO_RECORD", strFile.c_str(), 1));
    clLoopbackScript script;
    script.strName = "Headless";
    // Exactly two switches are stepped, so the file size can be checked exactly: 2 * 3 * 256 =
    // 1536 bytes.
    script.bManualClock = true;
    asio_test::RegisterDriver(script);
    Load("Headless");
    Create(3, 64, 256);
    ASSERT_EQ(ASE_OK, ASIOStart());
    ASSERT_EQ(2, asio_test::Step(2));
    ASSERT_EQ(ASE_OK, ASIOStop());
    // The environment belongs to the whole process, so the variable is removed to keep later tests
    // from recording.
    unsetenv("AURIVALE_ASIO_RECORD");
    // Read while the driver is still loaded: the bytes have to be in the file once ASIOStop
    // returns, without waiting for ASIOExit.
    std::ifstream file(strFile, std::ios::binary);
    const std::vector<uint8_t> vecBytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
    ASSERT_EQ(2u * 3u * 256u, vecBytes.size());
    for (size_t s = 0; s < 2; s++)
        for (size_t e = 0; e < 3; e++)
            for (size_t i = 0; i < 256; i++)
                ASSERT_EQ(Pattern(int32_t(s), e, i), vecBytes[(s * 3 + e) * 256 + i]);
}

TEST(AsioTimer, PeriodsAndMilliseconds)
{
    EXPECT_EQ(0u, timeBeginPeriod(1));
    EXPECT_EQ(0u, timeEndPeriod(1));
    const uint32_t uStart = timeGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x22 gives 50.
    const uint32_t uElapsed = timeGetTime() - uStart; // wraps like the clock
    // One less than the 50 ms slept, because both readings are whole milliseconds. The upper limit
    // is wide so that a busy machine does not fail the test.
    EXPECT_GE(uElapsed, 49u);
    EXPECT_LT(uElapsed, 5000u);
}

} // namespace
