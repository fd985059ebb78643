// clMiniEngine: settings, mode, rate and channels, the two FIFOs and their pushes.
#include "outputs/miniengine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/log.h"
#include "outputs/test_hooks.h"

namespace {

// Time-out of one wait of a blocking push, in ms; tests shorten it.
std::atomic<uint32_t> g_uPushTimeoutMs{10000};
// Whether pushes time the block production for the fill target; tests fix it.
std::atomic<bool> g_bTimedProduction{true};
// Whether an underrun fades; tests with a free-running device turn it off.
std::atomic<bool> g_bUnderrunFades{true};
// A test's delay of every timed push, ms.
std::atomic<uint32_t> g_uProductionDelayMs{0};

// Reads one unsigned setting; false when the attribute is absent.
bool ReadSetting(clXmlElement *pSettings, const char *cpName, uint32_t &uValue)
{
    // An absent attribute leaves uValue untouched, so the caller's default stands.
    clString *pValue = nullptr;
    if (!pSettings->TryGetAttribute(&pValue, cpName) || pValue == nullptr) return false;
    uValue = pValue->ToUInt();
    return true;
}

void LogNumber(const char *cpText, uint64_t uValue)
{
    clString strLine(cpText);
    clString strNumber;
    strNumber.FromUInt(uValue);
    strLine += strNumber;
    g_LogFile.Log(' ', strLine.c_str());
}

void LogPair(const char *cpText, uint32_t uFirst, uint32_t uSecond)
{
    clString strLine(cpText);
    clString strNumber;
    strNumber.FromUInt(uFirst);
    strLine += strNumber;
    strLine += " (";
    strNumber.FromUInt(uSecond);
    strLine += strNumber;
    strLine += ")";
    g_LogFile.Log(' ', strLine.c_str());
}

// Items of frames x channels, or SIZE_MAX when the product does not fit (such
// a block is larger than any FIFO and is refused by its size check).
size_t BlockItems(uint64_t uFrames, uint32_t uChannels)
{
    if (uChannels != 0 && uFrames > std::numeric_limits<size_t>::max() / uChannels)
        return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(uFrames * uChannels);
}

} // namespace

void miniengine_set_push_timeout(uint32_t uTimeoutMs)
{
    g_uPushTimeoutMs.store(uTimeoutMs);
}

uint32_t miniengine_push_timeout()
{
    return g_uPushTimeoutMs.load();
}

void miniengine_set_timed_production(bool bTimed)
{
    g_bTimedProduction.store(bTimed);
}

bool miniengine_timed_production()
{
    return g_bTimedProduction.load();
}

void miniengine_set_underrun_fades(bool bFades)
{
    g_bUnderrunFades.store(bFades);
}

bool miniengine_underrun_fades()
{
    return g_bUnderrunFades.load(std::memory_order_relaxed);
}

void miniengine_set_production_delay(uint32_t uDelayMs)
{
    g_uProductionDelayMs.store(uDelayMs);
}

uint32_t miniengine_production_delay()
{
    return g_uProductionDelayMs.load(std::memory_order_relaxed);
}

// iStartedQueue is -1 until the first Start(), which makes StartedIsSDM() follow the current mode.
// The gate is open until Start() sets it.
clMiniEngine::clMiniEngine(clXmlElement *pNewSettings)
    : bSDM(false), bDualWire(false), uPeriodTime(0), uDeviceChannels(0), uChannels(0),
      uDeviceRate(0), uSampleRate(0), uBits(0), uDACBits(0), uDoPPhase(0), iPackSDM(0),
      bResetRequest(false), uRateChange(0), pSettings(pNewSettings), iStartedQueue(-1),
      bPauseRequest(false), uDiscardSerial(0), uDiscardBoundary(0), uPushedItems(0), uUnderruns(0),
      dTargetBlock(0.0), bStamped(false), uStampSerial(0), bHaveLastPush(false), iGate(GATE_OPEN),
      uStartItems(0), uRampPos(0), uFadeFrames(0), uSeenDiscard(0), uPulledItems(0), bShort(false)
{
}

clMiniEngine::~clMiniEngine()
{
    try {
        // The derived parts are already gone here, so this class's own Stop() is named outright.
        // An exception leaving the destructor would end the program, hence the catch.
        clMiniEngine::Stop();
    } catch (...) {
    }
}

void clMiniEngine::DeviceLookup() {}

void clMiniEngine::Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                              uint32_t uNewPeriodTime)
{
    strDevice = strNewDevice;
    uPeriodTime = uNewPeriodTime;
    if (pSettings != nullptr) {
        uint32_t uValue = 0;
        if (ReadSetting(pSettings, "dualwire", uValue)) bDualWire = uValue != 0;
        if (ReadSetting(pSettings, "dac_bits", uValue)) uDACBits = uValue;
        // Just the value 1 turns packing on; 2, for example, counts as off.
        if (ReadSetting(pSettings, "pack_sdm", uValue)) iPackSDM = uValue == 1 ? 1 : 0;
    }
    // Must follow the reading of dualwire, because SetChannels() derives the device's channel
    // count from bDualWire.
    SetChannels(uNewChannels);
    if (bDualWire) g_LogFile.Log(' ', "Dual wire mode enabled");
    if (uDACBits != 0) LogNumber("DAC bits: ", uDACBits);
    if (iPackSDM != 0) LogNumber("SDM packing: ", static_cast<uint64_t>(iPackSDM));
}

// Takes the device down and up again with the same device, channels, period, mode and rate. A
// failure to uninitialize is just logged, so the new attempt still happens; a failure to
// initialize is thrown on as clXMiniEngine. Neither SetBufferTime() nor Start() is called here.
void clMiniEngine::Reinitialize()
{
    // Mode and rate are saved before the teardown and set again after Initialize(), which takes
    // neither as an argument.
    const bool bOldSDM = GetSDM();
    const uint32_t uOldRate = GetSampleRate();
    g_LogFile.Log(' ', "Attempting to uninitialize...");
    try {
        Uninitialize();
    } catch (const std::exception &e) {
        clString strLine("clMiniEngine::Reinitialize(): ");
        strLine += e.what();
        g_LogFile.Log('#', strLine.c_str());
    }
    g_LogFile.Log(' ', "Attempting to initialize...");
    try {
        // A copy: a back-end's Initialize assigns strDevice from its argument.
        const clString strKeptDevice(strDevice);
        Initialize(strKeptDevice, uChannels, uPeriodTime);
        SetSDM(bOldSDM);
        SetSampleRate(uOldRate);
    } catch (const std::exception &e) {
        clString strText("clMiniEngine::Reinitialize(): ");
        strText += e.what();
        throw clXMiniEngine(strText.c_str());
    }
}

void clMiniEngine::Uninitialize() {}

void clMiniEngine::DiscoverFormats() {}

bool clMiniEngine::CheckResetRequest()
{
    // Reading and clearing in one atomic step reports a request once and loses none that arrives
    // in between.
    return bResetRequest.exchange(false);
}

uint32_t clMiniEngine::CheckRateChange()
{
    return uRateChange.exchange(0);
}

bool clMiniEngine::HasPCM()
{
    return true;
}

bool clMiniEngine::HasSDM()
{
    return iPackSDM != 0;
}

// The argument is ignored here; the result is the mode in effect, which callers should check
// instead of assuming the switch took place.
bool clMiniEngine::SetSDM(bool)
{
    return GetSDM();
}

bool clMiniEngine::GetSDM()
{
    return bSDM.load(std::memory_order_relaxed);
}

bool clMiniEngine::IsRateSupported(uint32_t uRate)
{
    // Both sides are widened to 64 bits, so a negative entry cannot match a large unsigned rate.
    return std::any_of(vecRates.begin(), vecRates.end(), [uRate](int32_t iRate) {
        return static_cast<int64_t>(iRate) == static_cast<int64_t>(uRate);
    });
}

void clMiniEngine::SetSampleRate(uint32_t uRate)
{
    uSampleRate = uRate;
    // Dual wire spreads one channel over two device channels at half the rate: 352800 Hz with 2
    // channels runs as 176400 Hz with 4.
    uDeviceRate = bDualWire ? uRate / 2 : uRate;
    LogPair("Set sampling rate: ", uSampleRate, uDeviceRate);
}

uint32_t clMiniEngine::GetSampleRate()
{
    return uSampleRate;
}

void clMiniEngine::SetChannels(uint32_t uNewChannels)
{
    uChannels = uNewChannels;
    uDeviceChannels = bDualWire ? uNewChannels * 2 : uNewChannels;
    LogPair("Set channels: ", uChannels, uDeviceChannels);
}

uint32_t clMiniEngine::GetChannels()
{
    return uChannels;
}

uint32_t clMiniEngine::GetBits()
{
    // The setting can lower the reported depth but not raise it: 24 against a format of 32 bits
    // gives 24, against 16 bits it gives 16.
    return (uDACBits != 0 && uDACBits <= uBits) ? uDACBits : uBits;
}

// Builds the FIFO for the current mode, so mode, channels and rate must be set first. The device
// side must be stopped, as the queues and the counts are replaced without a lock.
void clMiniEngine::SetBufferTime(double dSeconds)
{
    // Both queues go before the argument is checked, so an invalid time leaves no FIFO at all.
    queuePCM.Free();
    queueSDM.Free();
    // Written as a negated comparison so that NaN is refused too.
    if (!(dSeconds > 0.0) || !std::isfinite(dSeconds))
        throw clXMiniEngine("clMiniEngine::SetBufferTime(): invalid buffer time");
    const bool bNowSDM = GetSDM();
    const uint32_t uRate = GetSampleRate();
    // An SDM frame is one byte per channel, eight samples. The 0.5 rounds to the nearest frame:
    // 44100 Hz for 0.1 s gives 4410.
    const double dFrames = static_cast<double>(bNowSDM ? uRate / 8 : uRate) * dSeconds + 0.5;
    // Beyond 2^63 frames no capacity could be had; the cast would be undefined.
    if (dFrames >= 9.2e18)
        throw clXMiniEngine("clMiniEngine::SetBufferTime(): invalid buffer time");
    const uint64_t uFrames = static_cast<uint64_t>(dFrames);
    const size_t sizeCapacity = BlockItems(uFrames, uChannels);
    if (bNowSDM) {
        queueSDM.SetSizeAligned(sizeCapacity, 4096);
        queueSDM.LockMemory();
        queueSDM.Fill(0xAA);
    } else {
        queuePCM.SetSizeAligned(sizeCapacity, 4096);
        queuePCM.LockMemory();
        queuePCM.Fill(0);
    }
    // The counts of the new FIFO; a discard still pending has nothing left to drop.
    uPulledItems.store(0);
    // The silence filling the FIFO counts as pushed, which keeps the pushed minus the pulled items
    // equal to what is queued.
    uPushedItems.store(sizeCapacity);
    uDiscardBoundary.store(0);
    // With 0 the gate opens at the first pull. TrimToStartTarget() raises it when a latency target
    // is set, so it has to run after these stores.
    uStartItems.store(0);
    bPulled.store(false, std::memory_order_relaxed);
    // The gap since the old FIFO's last push is not production time and must not raise the fill
    // target.
    bHaveLastPush = false;
    TrimToStartTarget();
}

// Stays with the queue that was last started even if the mode changes afterwards, so that a stop
// reaches the FIFO the device is really pulling from.
bool clMiniEngine::StartedIsSDM() const
{
    const int iStarted = iStartedQueue.load();
    return iStarted < 0 ? bSDM.load(std::memory_order_relaxed) : iStarted == 1;
}

bool clMiniEngine::SetActive(bool bActive)
{
    const bool bWas = StartedIsSDM() ? queueSDM.SetActive(bActive) : queuePCM.SetActive(bActive);
    // A stop must wake a push that waits for room and a device thread held by a pause; both then
    // find the FIFO inactive.
    if (!bActive) WakePush();
    return bWas;
}

// The order matters: SetBufferTime() sizes the FIFO from the mode, channels and rate, and Start()
// activates that FIFO.
void clMiniEngine::StartFormat(const clFormat &Format, double dSeconds)
{
    SetSDM(Format.bSDM);
    SetChannels(Format.uChannels);
    SetSampleRate(Format.uRate);
    SetBufferTime(dSeconds);
    Start();
}

void clMiniEngine::Start()
{
    // Requests left over from the previous run must not stop the new one.
    bResetRequest.exchange(false);
    uRateChange.exchange(0);
    // Comes before SetActive(), which chooses its queue by this value.
    iStartedQueue.store(GetSDM() ? 1 : 0);
    // The device side starts with nothing to discard, paused when asked to be.
    iGate = bPauseRequest.load() ? GATE_CLOSED : GATE_STARTING;
    uRampPos = 0;
    bShort = false;
    // Earlier discards count as done, since their items went with the old FIFO.
    uSeenDiscard = uDiscardSerial.load();
    uFadeFrames = GetSDM() ? 0
                           : static_cast<uint64_t>(
                                 std::lround(kFadeSeconds * static_cast<double>(GetSampleRate())));
    // Activation comes last, when the gate and its counters are ready.
    clMiniEngine::SetActive(true);
}

void clMiniEngine::Stop()
{
    clMiniEngine::SetActive(false);
}

bool clMiniEngine::IsActive()
{
    return StartedIsSDM() ? queueSDM.IsActive() : queuePCM.IsActive();
}

void clMiniEngine::ResetFIFO()
{
    if (GetSDM())
        queueSDM.Fill(0xAA);
    else
        queuePCM.Fill(0);
    // Restores the balance of pushed, pulled and queued items after the refill, on which the
    // boundaries set by Discard() rest.
    uPushedItems.store(uPulledItems.load() + GetQueuedItems());
}

bool clMiniEngine::PushPCM(const int32_t *pSamples, uint64_t uFrames)
{
    if (uFrames == 0) return true;
    // Consumes the request: this push fails and its block is not queued, while the next push goes
    // through unless another request has come.
    if (CheckResetRequest()) return false;
    return PushQueued(queuePCM, pSamples, BlockItems(uFrames, uChannels));
}

bool clMiniEngine::PushSDM(const unsigned char *pBytes, uint64_t uCount)
{
    if (uCount == 0) return true;
    if (CheckResetRequest()) return false;
    // uCount is in bytes per channel, so 100 with 2 channels queues 200 bytes.
    return PushQueued(queueSDM, pBytes, BlockItems(uCount, uChannels));
}
