// The loopback driver: buffers in memory with guard bytes, a clock thread
// that runs the host's buffer switch, and the record of what it saw.
#include "platform/asio/loopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each half-buffer is allocated this much longer than its samples need. A host that writes up to
// 64 bytes too far still stays inside the allocation, and CheckGuards finds the changed bytes
// after the switch.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xE5;

// The file that also receives every recorded half-buffer (headless use), or
// null when "AURIVALE_ASIO_RECORD" is unset or empty.
const char *RecordFilePath()
{
    const char *cpPath = std::getenv("AURIVALE_ASIO_RECORD");
    return (cpPath != nullptr && *cpPath != '\0') ? cpPath : nullptr;
}

// Writes all bytes, looping over short writes; gives up on an error.
void WriteAll(int iFile, const uint8_t *upData, size_t sizeData)
{
    while (sizeData > 0) {
        const ssize_t iDone = ::write(iFile, upData, sizeData);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (iDone < 0 && errno == EINTR) continue;
        if (iDone <= 0) return;
        upData += iDone;
        sizeData -= static_cast<size_t>(iDone);
    }
}

bool HasRate(const std::vector<double> &vecRates, double dRate)
{
    // The doubles are compared exactly. Whole rates such as 44100 have an exact double form, so
    // listed rates are found, while 44100.5 is not.
    return std::find(vecRates.begin(), vecRates.end(), dRate) != vecRates.end();
}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CopyName(char *cpDest, size_t sizeDest, const std::string &strName)
{
    // Leaves room for the NUL: in a field of 32 bytes at most 31 are copied. sizeDest must be at
    // least 1, or the subtraction wraps.
    const size_t sizeCopy = std::min(strName.size(), sizeDest - 1);
    std::memcpy(cpDest, strName.data(), sizeCopy);
    cpDest[sizeCopy] = '\0';
}

} // namespace

std::vector<double> LoopbackPCMRates()
{
    // 32000, 44100 and 48000 Hz, each doubled up to 32 times its base, in ascending order.
    return {32000,  44100,  48000,  64000,  88200,  96000,  128000,  176400,  192000,
            256000, 352800, 384000, 512000, 705600, 768000, 1024000, 1411200, 1536000};
}

std::vector<double> LoopbackDSDRates()
{
    // 64 to 1024 times 32000, 44100 and 48000 in doublings, for example 64 * 44100 = 2822400, with
    // 12000000 and 24000000 added. These are rates of one-bit samples, not of bytes.
    return {2048000,  2822400,  3072000,  4096000,  5644800,  6144000,
            8192000,  11289600, 12000000, 12288000, 16384000, 22579200,
            24000000, 24576000, 32768000, 45158400, 49152000};
}

// ---- the record ----

std::vector<clAsioSwitchRecord> clLoopbackRecord::Switches() const
{
    // Returns a copy made under the lock, because the clock thread may append to the vector while
    // the caller looks at the result.
    std::lock_guard<std::mutex> lock(mtxRecord);
    return vecSwitches;
}

int64_t clLoopbackRecord::SwitchCount() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return iSwitchCount;
}

std::vector<clAsioCallRecord> clLoopbackRecord::Calls() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return vecCalls;
}

int64_t clLoopbackRecord::CallCount(eAsioCall eCall) const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return aiCallCount[static_cast<size_t>(eCall)];
}

void *clLoopbackRecord::SysRef() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return vpSysRef;
}

int32_t clLoopbackRecord::Instances() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return iInstances;
}

int32_t clLoopbackRecord::Releases() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return iReleases;
}

int32_t clLoopbackRecord::Overlaps() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return iOverlaps;
}

int32_t clLoopbackRecord::Overruns() const
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    return iOverruns;
}

void clLoopbackRecord::Clear()
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    vecSwitches.clear();
    iSwitchCount = 0;
    vecCalls.clear();
    // Only the record starts again. The driver counts its calls separately for the forced results,
    // so a result set for the third call still comes on the third call of that driver instance.
    aiCallCount.fill(0);
    vpSysRef = nullptr;
    iInstances = iReleases = iOverlaps = iOverruns = 0;
}

void clLoopbackRecord::AddCall(eAsioCall eCall, int32_t iArg, double dArg)
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    aiCallCount[static_cast<size_t>(eCall)]++;
    // Output-ready notifications come with every switch; they are counted only.
    if (eCall != eAsioCall::OutputReady) vecCalls.push_back({eCall, iArg, dArg});
}

void clLoopbackRecord::AddSwitch(clAsioSwitchRecord &&rec, int32_t iLimit)
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    // Counts switches past the limit too, so SwitchCount may be larger than the number of records
    // that Switches returns.
    iSwitchCount++;
    if (static_cast<int64_t>(vecSwitches.size()) < iLimit) vecSwitches.push_back(std::move(rec));
}

void clLoopbackRecord::SetSysRef(void *vpSysRefNew)
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    vpSysRef = vpSysRefNew;
}

void clLoopbackRecord::AddInstance()
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    iInstances++;
}

void clLoopbackRecord::AddRelease()
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    iReleases++;
}

void clLoopbackRecord::AddOverlap()
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    iOverlaps++;
}

void clLoopbackRecord::AddOverrun()
{
    std::lock_guard<std::mutex> lock(mtxRecord);
    iOverruns++;
}

// ---- one call inside the driver ----

class clLoopbackDriver::clCall {
public:
    // Stands at the top of the host-facing calls: it logs the call, counts it and looks up a
    // forced result. The method itself must ask IsForced and return early, otherwise the forced
    // result has no effect.
    clCall(clLoopbackDriver &drvCalled, eAsioCall eCall, int32_t iArg = 0, double dArg = 0.0)
        : drv(drvCalled), bForced(false), iResult(ASE_OK)
    {
        // iInside is the number of calls at present inside the driver. Finding it above zero on
        // entry means that a second call came before the first had returned.
        if (drv.iInside.fetch_add(1) != 0) drv.pRecord->AddOverlap();
        drv.pRecord->AddCall(eCall, iArg, dArg);
        // The first call of a kind has number 1, which leaves 0 free as the key for "every call".
        const int32_t iNth = ++drv.aiCalls[static_cast<size_t>(eCall)];
        bForced = Forced(drv.script, eCall, iNth, &iResult);
    }
    ~clCall() { drv.iInside.fetch_sub(1); }
    clCall(const clCall &) = delete;
    clCall &operator=(const clCall &) = delete;

    // The result forced on the iNth call of a kind, if the script has one.
    static bool Forced(const clLoopbackScript &script, eAsioCall eCall, int32_t iNth,
                       ASIOError *piResult)
    {
        // A result for this very call wins over the general one. With entries for {Start, 2} and
        // {Start, 0}, the second Start takes the former and the others take the latter.
        auto iter = script.mapResults.find({eCall, iNth});
        if (iter == script.mapResults.end()) iter = script.mapResults.find({eCall, 0});
        if (iter == script.mapResults.end()) return false;
        *piResult = iter->second;
        return true;
    }

    bool IsForced() const { return bForced; }
    ASIOError Result() const { return iResult; }

private:
    clLoopbackDriver &drv;
    bool bForced;
    ASIOError iResult;
};

// ---- the driver ----

clLoopbackDriver::clLoopbackDriver(const clLoopbackScript &scriptDriver,
                                   std::shared_ptr<clLoopbackRecord> pRecordDriver)
    : script(scriptDriver), pRecord(std::move(pRecordDriver)), iFormat(script.iDefaultFormat),
      dRate(script.dDefaultRate)
{
    // HalfBytes divides by the unit, so it is forced to 1 or 8 here and can never be zero.
    if (script.iDSDUnit != 1) script.iDSDUnit = 8;
    // The scripted default rate may be missing from the rate list of the default format. SetFormat
    // then picks a listed one, unless the list is empty.
    if (!HasRate(Rates(), dRate.load())) SetFormat(iFormat);
    pRecord->AddInstance();
}

clLoopbackDriver::~clLoopbackDriver()
{
    // The clock thread fills and reads the buffers, so it has to be joined before they are freed.
    StopClock();
    FreeBuffers();
    pRecord->AddRelease();
}

const std::vector<double> &clLoopbackDriver::Rates() const
{
    // The list follows the current format, so the answers about rates change when the host
    // switches between PCM and DSD.
    return iFormat == kASIODSDFormat ? script.vecDSDRates : script.vecPCMRates;
}

ASIOSampleType clLoopbackDriver::TypeOf(int32_t iOutput) const
{
    const std::vector<ASIOSampleType> &vecTypes =
        iFormat == kASIODSDFormat ? script.vecDSDTypes : script.vecPCMTypes;
    // Outputs beyond the scripted types get the format's default type, so a short or empty list is
    // enough for a driver with many outputs.
    if (iOutput >= 0 && static_cast<size_t>(iOutput) < vecTypes.size()) return vecTypes[iOutput];
    return iFormat == kASIODSDFormat ? ASIOSTDSDInt8MSB1 : ASIOSTInt32LSB;
}

size_t clLoopbackDriver::HalfBytes(ASIOSampleType iType, int32_t iSize) const
{
    const size_t sizeFrames = static_cast<size_t>(iSize);
    switch (iType) {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
        return sizeFrames * 2;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
        return sizeFrames * 3;
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        return sizeFrames * 8;
    case ASIOSTDSDInt8LSB1:
    case ASIOSTDSDInt8MSB1:
        // A frame is a one-bit sample here. With a unit of 8, 512 frames take 64 bytes; with a
        // unit of 1 the size counts bytes and 512 frames take 512.
        return sizeFrames / static_cast<size_t>(script.iDSDUnit);
    case ASIOSTDSDInt8NER8:
        return sizeFrames;
    default: // the 32-bit forms, and 4 bytes for a type the driver does not know
        return sizeFrames * 4;
    }
}

// The default format can always be set, even when the script denies it in the "can do" query, so a
// host that tried the other format can go back.
bool clLoopbackDriver::CanSet(ASIOIoFormatType iFormatWanted) const
{
    if (iFormatWanted == kASIOPCMFormat)
        return script.bCanDoPCM || script.iDefaultFormat == kASIOPCMFormat;
    if (iFormatWanted == kASIODSDFormat)
        return script.bCanDoDSD || script.iDefaultFormat == kASIODSDFormat;
    return false;
}

void clLoopbackDriver::SetFormat(ASIOIoFormatType iFormatNew)
{
    iFormat = iFormatNew;
    const std::vector<double> &vecRates = Rates();
    // The rate survives the change if the new format has it too. With an empty list there is
    // nothing to choose from and the old rate stays.
    if (HasRate(vecRates, dRate.load()) || vecRates.empty()) return;
    const double dUsual = iFormat == kASIODSDFormat ? 2822400.0 : 44100.0;
    // From PCM at 96000 to DSD, 96000 is not in the usual DSD list, so the rate becomes 2822400,
    // or the first listed one if that is missing.
    dRate = HasRate(vecRates, dUsual) ? dUsual : vecRates.front();
}

ASIOError clLoopbackDriver::Init(ASIODriverInfo *pInfo)
{
    clCall call(*this, eAsioCall::Init);
    pRecord->SetSysRef(pInfo->sysRef);
    CopyName(pInfo->name, sizeof(pInfo->name), script.strName);
    pInfo->driverVersion = 1;
    // A result forced on this call goes before the script's general one; either may be a failure,
    // and then the scripted message explains it to the host.
    ASIOError iResult = call.IsForced() ? call.Result() : script.iInitResult;
    if (iResult != ASE_OK) {
        CopyName(pInfo->errorMessage, sizeof(pInfo->errorMessage), script.strInitMessage);
        bInitialised = false;
        return iResult;
    }
    pInfo->errorMessage[0] = '\0';
    bInitialised = true;
    return ASE_OK;
}

void clLoopbackDriver::Exit()
{
    clCall call(*this, eAsioCall::Exit);
}

ASIOError clLoopbackDriver::Start()
{
    clCall call(*this, eAsioCall::Start);
    if (call.IsForced()) return call.Result();
    // Buffers must exist first, since the clock calls the host's callbacks and takes its period
    // from the buffer size.
    if (!bCallbacks) return ASE_InvalidMode;
    // A second Start must not get as far as the thread: assigning to a std::thread that still runs
    // ends the program.
    if (bRunning) return ASE_OK;
    if (const char *cpPath = RecordFilePath())
        iRecordFile = ::open(cpPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    iFramesPlayed = 0;
    {
        std::lock_guard<std::mutex> lock(mtxClock);
        // StopClock left this true. It is reset before the thread starts, or the new clock would
        // end at once; the step counts are reset so that steps left over from the last run are not
        // carried out.
        bStopClock = false;
        iStepsWanted = iStepsDone = 0;
    }
    bRunning = true;
    // A silent driver reports success but never switches, which lets a test see how the host copes
    // with a device that does not advance.
    if (!script.bSilent) {
        try {
            thrClock = std::thread(&clLoopbackDriver::ClockMain, this);
        } catch (...) {
            bRunning = false;
            return ASE_HWMalfunction;
        }
    }
    return ASE_OK;
}

ASIOError clLoopbackDriver::Stop()
{
    clCall call(*this, eAsioCall::Stop);
    // A forced result returns before StopClock, so the clock goes on running and callbacks still
    // arrive after this Stop.
    if (call.IsForced()) return call.Result();
    StopClock();
    return ASE_OK;
}

// Can be called in any state, also when no thread was started. It must not run on the clock
// thread, which would then be joining itself.
void clLoopbackDriver::StopClock()
{
    {
        // Set under the mutex so that the clock cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mtxClock);
        bStopClock = true;
    }
    cvClock.notify_all();
    // Waits for a switch in progress to end, so no callback runs after this line. A callback that
    // waits for the thread calling Stop would block both.
    if (thrClock.joinable()) thrClock.join();
    bRunning = false;
    if (iRecordFile >= 0) ::close(iRecordFile);
    iRecordFile = -1;
}

void clLoopbackDriver::FreeBuffers()
{
    // Writes into the host's own ASIOBufferInfo array, which therefore has to stay in place from
    // CreateBuffers until the buffers are freed, by DisposeBuffers or by the destructor.
    for (clEntry &entry : vecEntries) {
        entry.pInfo->buffers[0] = nullptr;
        entry.pInfo->buffers[1] = nullptr;
    }
    vecEntries.clear();
    callbacks = ASIOCallbacks{};
    bCallbacks = false;
    bTimeInfo = false;
    iBufferSize = 0;
}

ASIOError clLoopbackDriver::GetChannels(int32_t *piInputs, int32_t *piOutputs)
{
    clCall call(*this, eAsioCall::GetChannels);
    if (call.IsForced()) return call.Result();
    *piInputs = script.iInputs;
    *piOutputs = script.iOutputs;
    return ASE_OK;
}

ASIOError clLoopbackDriver::GetLatencies(int32_t *piInput, int32_t *piOutput)
{
    clCall call(*this, eAsioCall::GetLatencies);
    if (call.IsForced()) return call.Result();
    *piInput = script.iInputLatency;
    *piOutput = script.iOutputLatency;
    return ASE_OK;
}

ASIOError clLoopbackDriver::GetBufferSize(int32_t *piMin, int32_t *piMax, int32_t *piPreferred,
                                          int32_t *piGranularity)
{
    clCall call(*this, eAsioCall::GetBufferSize);
    if (call.IsForced()) return call.Result();
    *piMin = script.iMinSize;
    *piMax = script.iMaxSize;
    *piPreferred = script.iPreferredSize;
    *piGranularity = script.iGranularity;
    return ASE_OK;
}

ASIOError clLoopbackDriver::CanSampleRate(ASIOSampleRate dRateAsked)
{
    clCall call(*this, eAsioCall::CanSampleRate, 0, dRateAsked);
    if (call.IsForced()) return call.Result();
    // Asks about the format set now, so a host has to set DSD before it can learn the DSD rates.
    return HasRate(Rates(), dRateAsked) ? ASE_OK : ASE_NoClock;
}

ASIOError clLoopbackDriver::GetSampleRate(ASIOSampleRate *pdRate)
{
    clCall call(*this, eAsioCall::GetSampleRate);
    if (call.IsForced()) return call.Result();
    *pdRate = dRate.load();
    return ASE_OK;
}

ASIOError clLoopbackDriver::SetSampleRate(ASIOSampleRate dRateNew)
{
    clCall call(*this, eAsioCall::SetSampleRate, 0, dRateNew);
    if (call.IsForced()) return call.Result();
    if (!HasRate(Rates(), dRateNew)) return ASE_NoClock;
    // A running clock reads the rate again for each period, so the new one shows from the next
    // period it works out.
    dRate = dRateNew;
    return ASE_OK;
}

ASIOError clLoopbackDriver::GetChannelInfo(ASIOChannelInfo *pInfo)
{
    clCall call(*this, eAsioCall::GetChannelInfo, pInfo->channel);
    if (call.IsForced()) return call.Result();
    const bool bInput = pInfo->isInput != ASIOFalse;
    const int32_t iChannel = pInfo->channel;
    if (iChannel < 0 || iChannel >= (bInput ? script.iInputs : script.iOutputs))
        return ASE_InvalidParameter;
    std::string strName;
    if (bInput) {
        strName = "Loopback In " + std::to_string(iChannel + 1);
        pInfo->type = iFormat == kASIODSDFormat ? ASIOSTDSDInt8MSB1 : ASIOSTInt32LSB;
    } else {
        strName = static_cast<size_t>(iChannel) < script.vecOutputNames.size()
                      ? script.vecOutputNames[iChannel]
                      : "Loopback " + std::to_string(iChannel + 1);
        pInfo->type = TypeOf(iChannel);
    }
    pInfo->isActive = ASIOFalse;
    // A channel is active only while it has buffers, so the same query gives another answer after
    // CreateBuffers and after DisposeBuffers.
    for (const clEntry &entry : vecEntries)
        if (entry.bInput == bInput && entry.iChannel == iChannel) pInfo->isActive = ASIOTrue;
    pInfo->channelGroup = 0;
    CopyName(pInfo->name, sizeof(pInfo->name), strName);
    return ASE_OK;
}

ASIOError clLoopbackDriver::CreateBuffers(ASIOBufferInfo *pInfos, int32_t iCount, int32_t iSize,
                                          ASIOCallbacks *pCallbacks)
{
    clCall call(*this, eAsioCall::CreateBuffers, iCount, iSize);
    if (call.IsForced()) return call.Result();
    // One set of buffers at a time: the host must dispose of the old ones before it creates new
    // ones.
    if (bCallbacks) return ASE_InvalidMode;
    if (iCount < 1 ||
        (pCallbacks->bufferSwitch == nullptr && pCallbacks->bufferSwitchTimeInfo == nullptr))
        return ASE_InvalidParameter;
    if (iSize < script.iMinSize || iSize > script.iMaxSize) return ASE_InvalidMode;
    for (int32_t i = 0; i < iCount; i++) {
        const bool bInput = pInfos[i].isInput != ASIOFalse;
        const int32_t iChannel = pInfos[i].channelNum;
        if (iChannel < 0 || iChannel >= (bInput ? script.iInputs : script.iOutputs))
            return ASE_InvalidParameter;
        // Compares each entry with those before it and refuses the same channel twice. Input 0 and
        // output 0 are different channels and may both be listed.
        for (int32_t j = 0; j < i; j++)
            if ((pInfos[j].isInput != ASIOFalse) == bInput && pInfos[j].channelNum == iChannel)
                return ASE_InvalidParameter;
    }
    try {
        vecEntries.reserve(static_cast<size_t>(iCount));
        for (int32_t i = 0; i < iCount; i++) {
            clEntry entry;
            entry.pInfo = &pInfos[i];
            entry.bInput = pInfos[i].isInput != ASIOFalse;
            entry.iChannel = pInfos[i].channelNum;
            const ASIOSampleType iType =
                entry.bInput ? (iFormat == kASIODSDFormat ? ASIOSTDSDInt8MSB1 : ASIOSTInt32LSB)
                             : TypeOf(entry.iChannel);
            entry.sizeBytes = HalfBytes(iType, iSize);
            for (std::vector<uint8_t> &vecHalf : entry.vecHalf) {
                // The samples start as zero bytes; the tail behind sizeBytes is then overwritten
                // with the guard value.
                vecHalf.assign(entry.sizeBytes + kGuardBytes, 0);
                std::fill(vecHalf.begin() + static_cast<long>(entry.sizeBytes), vecHalf.end(),
                          kGuardByte);
            }
            vecEntries.push_back(std::move(entry));
        }
    } catch (...) {
        // The host's array has not been touched yet, as the addresses are handed out only after
        // every allocation has succeeded.
        vecEntries.clear();
        return ASE_NoMemory;
    }
    for (clEntry &entry : vecEntries) {
        entry.pInfo->buffers[0] = entry.vecHalf[0].data();
        entry.pInfo->buffers[1] = entry.vecHalf[1].data();
    }
    callbacks = *pCallbacks;
    bCallbacks = true;
    iBufferSize = iSize;
    // The time-info form is used when the host says it has it.
    bTimeInfo = false;
    // The host must answer 1 to both questions, that it knows the selector and that it supports
    // time info. Any other answer leads to the plain bufferSwitch.
    if (callbacks.bufferSwitchTimeInfo != nullptr && callbacks.asioMessage != nullptr)
        bTimeInfo = callbacks.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr,
                                          nullptr) == 1 &&
                    callbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    // The host offered only the time-info callback but did not confirm it, so there is nothing the
    // clock could call and the buffers are taken back.
    if (!bTimeInfo && callbacks.bufferSwitch == nullptr) {
        FreeBuffers();
        return ASE_InvalidParameter;
    }
    return ASE_OK;
}

ASIOError clLoopbackDriver::DisposeBuffers()
{
    clCall call(*this, eAsioCall::DisposeBuffers);
    if (call.IsForced()) return call.Result();
    if (!bCallbacks) return ASE_InvalidMode;
    StopClock();
    FreeBuffers();
    return ASE_OK;
}

ASIOError clLoopbackDriver::ControlPanel()
{
    clCall call(*this, eAsioCall::ControlPanel);
    if (call.IsForced()) return call.Result();
    // Sleeps like a panel left open. Through ASIOControlPanel the host lock is held all that time,
    // and other host calls wait in line.
    if (script.iControlPanelMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.iControlPanelMs));
    return ASE_OK;
}

ASIOError clLoopbackDriver::Future(int32_t iSelector, void *vpOpt)
{
    auto *pFormat = static_cast<ASIOIoFormat *>(vpOpt);
    // The format asked for goes into the record as the call's number argument, with 0 when no
    // format was passed.
    clCall call(*this, eAsioCall::Future, iSelector, pFormat != nullptr ? pFormat->FormatType : 0);
    if (call.IsForced()) return call.Result();
    switch (iSelector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
        return ASE_SUCCESS;
    case kAsioCanDoIoFormat:
    case kAsioGetIoFormat:
    case kAsioSetIoFormat:
        break;
    default:
        return ASE_InvalidParameter;
    }
    if (!script.bFormatSelector) return ASE_NotPresent;
    if (pFormat == nullptr) return ASE_InvalidParameter;
    if (iSelector == kAsioGetIoFormat) {
        pFormat->FormatType = iFormat;
        return ASE_SUCCESS;
    }
    if (iSelector == kAsioCanDoIoFormat) {
        if (pFormat->FormatType == kASIOPCMFormat)
            return script.bCanDoPCM ? ASE_SUCCESS : ASE_InvalidMode;
        if (pFormat->FormatType == kASIODSDFormat)
            return script.bCanDoDSD ? ASE_SUCCESS : ASE_InvalidMode;
        return ASE_InvalidParameter;
    }
    // Buffer sizes and sample types were fixed from the old format, so it cannot change until
    // DisposeBuffers.
    if (bCallbacks || !CanSet(pFormat->FormatType)) return ASE_InvalidMode;
    SetFormat(pFormat->FormatType);
    return ASE_SUCCESS;
}

ASIOError clLoopbackDriver::OutputReady()
{
    // Logs directly instead of through clCall: it comes from the clock thread without the host
    // lock, and would count as an overlap whenever it met a call such as Stop.
    pRecord->AddCall(eAsioCall::OutputReady, 0, 0.0);
    // Tells RunSwitch, which called the host further up on this same thread, that the notification
    // came during this switch.
    bReadyCalled.store(true);
    ASIOError iResult = ASE_OK;
    if (clCall::Forced(script, eAsioCall::OutputReady, ++iReadyCalls, &iResult)) return iResult;
    return script.bOutputReady ? ASE_OK : ASE_NotPresent;
}

// ---- the clock ----

void clLoopbackDriver::ClockMain()
{
    using clock = std::chrono::steady_clock;
    auto Period = [this] {
        const double dNow = dRate.load();
        // 512 frames at 44100 Hz last about 11.6 ms. A rate of zero or less gives 10 ms instead of
        // a division that has no useful result.
        const double dSeconds = dNow > 0.0 ? iBufferSize / dNow : 0.01;
        return std::chrono::nanoseconds(static_cast<int64_t>(dSeconds * 1e9));
    };
    // The first switch comes one full period after Start, for half 0.
    clock::time_point tNext = clock::now() + Period();
    int32_t iIndex = 0;
    std::unique_lock<std::mutex> lock(mtxClock);
    for (;;) {
        // With the manual clock nothing happens until Step asks for more switches; otherwise the
        // thread sleeps until the next due time, and only a stop ends that sleep early.
        if (script.bManualClock)
            cvClock.wait(lock, [this] { return bStopClock || iStepsDone < iStepsWanted; });
        else
            cvClock.wait_until(lock, tNext, [this] { return bStopClock; });
        if (bStopClock) break;
        // Taken and cleared under the lock, so flags set by TimeInfoFlags reach exactly one
        // switch.
        const uint32_t uFlags = uPendingFlags;
        const double dFlagRate = dPendingRate;
        uPendingFlags = 0;
        const int64_t iDueNs =
            script.bManualClock
                ? 0
                : std::chrono::duration_cast<std::chrono::nanoseconds>(tNext.time_since_epoch())
                      .count();
        // The host's callback runs without the mutex, so StopClock and the test hooks can do their
        // part while a switch is in progress.
        lock.unlock();
        RunSwitch(iIndex, uFlags, dFlagRate, iDueNs);
        iIndex ^= 1;
        lock.lock();
        if (script.bManualClock) {
            // Counted after the switch is finished and recorded, so a caller returning from Step
            // finds it in the record.
            iStepsDone++;
            cvClock.notify_all();
        } else {
            // Like a device clock the grid keeps its rate: switches delayed by
            // the scheduler are caught up, unless the clock fell so far behind
            // (100 ms) that it starts a fresh grid.
            tNext += Period();
            const clock::time_point tNow = clock::now();
            // With a period of 10 ms, a clock 40 ms behind keeps its due time and switches without
            // pause until it has caught up. At 120 ms behind, the next switch is due now and the
            // lost periods are dropped.
            if (tNow > tNext + std::chrono::milliseconds(100)) tNext = tNow;
        }
    }
}

void clLoopbackDriver::RunSwitch(int32_t iIndex, uint32_t uFlags, double dFlagRate, int64_t iDueNs)
{
    clAsioSwitchRecord rec;
    rec.iIndex = iIndex;
    rec.iSteadyNs = SteadyNs();
    rec.iDueNs = iDueNs;
    ASIOTime &params = rec.timeParams;
    params.timeInfo.speed = 1.0;
    const uint64_t uNs = static_cast<uint64_t>(rec.iSteadyNs);
    // The 64-bit count is split for the host: the upper 32 bits go to hi, the lower 32 to lo. The
    // sample position below is split the same way.
    params.timeInfo.systemTime = {static_cast<uint32_t>(uNs >> 32), static_cast<uint32_t>(uNs)};
    const uint64_t uPos = static_cast<uint64_t>(iFramesPlayed);
    params.timeInfo.samplePosition = {static_cast<uint32_t>(uPos >> 32),
                                      static_cast<uint32_t>(uPos)};
    // A simulated rate change reports the rate given with the flag, while the driver's own rate
    // and its clock stay as they are.
    params.timeInfo.sampleRate = (uFlags & kSampleRateChanged) ? dFlagRate : dRate.load();
    params.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | uFlags;
    // Cleared before the callback, so a notification left from earlier is not credited to this
    // switch.
    bReadyCalled.store(false);
    if (bTimeInfo) {
        rec.bTimeInfo = true;
        ASIOTime timeGiven = params; // the host may write into what it is given
        const ASIOTime *pHost = callbacks.bufferSwitchTimeInfo(&timeGiven, iIndex, ASIOTrue);
        if (pHost != nullptr) {
            rec.bHostTime = true;
            rec.timeHost = *pHost;
        }
    } else {
        callbacks.bufferSwitch(iIndex, ASIOTrue);
    }
    rec.bOutputReady = bReadyCalled.exchange(false);
    // Past the limit the bytes are not copied, since AddSwitch would drop them. Guards are still
    // checked and the file is still written for each switch.
    const bool bKeep = pRecord->SwitchCount() < script.iRecordLimit;
    for (clEntry &entry : vecEntries) {
        if (entry.bInput) continue;
        const bool bIntact = CheckGuards(entry);
        const uint8_t *upHalf = entry.vecHalf[iIndex].data();
        // Each output's half goes out as one block, in the order of the buffer list, so the
        // channels are not interleaved in the file.
        if (iRecordFile >= 0) WriteAll(iRecordFile, upHalf, entry.sizeBytes);
        if (!bKeep) continue;
        clAsioEntryRecord recEntry;
        recEntry.iChannel = entry.iChannel;
        recEntry.vecBytes.assign(upHalf, upHalf + entry.sizeBytes);
        recEntry.bGuardsIntact = bIntact;
        rec.vecOutputs.push_back(std::move(recEntry));
    }
    // Added after the callback, so the first switch reports position 0 and, with 512 frames, the
    // second reports 512.
    iFramesPlayed += iBufferSize;
    pRecord->AddSwitch(std::move(rec), script.iRecordLimit);
}

bool clLoopbackDriver::CheckGuards(clEntry &entry)
{
    bool bIntact = true;
    // Looks at both halves, as the host may have written past the half that was not its turn.
    for (std::vector<uint8_t> &vecHalf : entry.vecHalf) {
        auto iterGuard = vecHalf.begin() + static_cast<long>(entry.sizeBytes);
        if (std::all_of(iterGuard, vecHalf.end(), [](uint8_t u) { return u == kGuardByte; }))
            continue;
        bIntact = false;
        // The guard is restored so that one stray write is counted in one switch only and not
        // again in those that follow.
        std::fill(iterGuard, vecHalf.end(), kGuardByte);
    }
    if (!bIntact) pRecord->AddOverrun();
    return bIntact;
}

// ---- test hooks ----

int32_t clLoopbackDriver::Step(int32_t iSteps, int32_t iTimeoutMs)
{
    if (!bRunning || script.bSilent || !script.bManualClock || iSteps <= 0) return 0;
    std::unique_lock<std::mutex> lock(mtxClock);
    const int64_t iBase = iStepsDone;
    // Steps still open from a call that timed out are kept: with 3 done and 5 wanted, two more
    // make the target 7.
    iStepsWanted = std::max(iStepsWanted, iStepsDone) + iSteps;
    const int64_t iTarget = iStepsWanted;
    cvClock.notify_all();
    cvClock.wait_for(lock, std::chrono::milliseconds(iTimeoutMs),
                     [&] { return iStepsDone >= iTarget || bStopClock; });
    // Older steps finished during the wait do not count as extra ones. In that case 4 switches
    // ran, but the result is at most the 2 asked for; after a timeout or a stop it may be less.
    return static_cast<int32_t>(std::min<int64_t>(iStepsDone - iBase, iSteps));
}

int32_t clLoopbackDriver::Message(int32_t iSelector, int32_t iValue, void *vpMessage, double *dpOpt)
{
    // Without buffers there are no callbacks, and the answer is 0, the same as from a host that
    // does not know the selector.
    if (!bCallbacks || callbacks.asioMessage == nullptr) return 0;
    return callbacks.asioMessage(iSelector, iValue, vpMessage, dpOpt);
}

void clLoopbackDriver::RateDidChange(double dRateNew)
{
    if (bCallbacks && callbacks.sampleRateDidChange != nullptr)
        callbacks.sampleRateDidChange(dRateNew);
}

void clLoopbackDriver::TimeInfoFlags(uint32_t uFlags, double dRateFlag)
{
    std::lock_guard<std::mutex> lock(mtxClock);
    // Flags from several calls before the next switch add up; of several rates the last one
    // counts.
    uPendingFlags |= uFlags;
    if (uFlags & kSampleRateChanged) dPendingRate = dRateFlag;
}

void clLoopbackDriver::SetOwnRate(double dRateNew)
{
    // Changes the rate without checking the list and without calling the host, like a device whose
    // clock was changed from outside. Use RateDidChange to tell the host as well.
    dRate = dRateNew;
}
