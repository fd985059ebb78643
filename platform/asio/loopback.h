#pragma once
// The loopback driver: plays into memory on its own clock. Its script (what
// it reports and answers) and its record (what the host gave it) are shared
// with the test hooks; the built-in "Loopback" driver runs the defaults.
#include "platform/asio/asio.h"
#include "platform/asio/driver.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The host calls a driver sees, for scripted results and the call record.
enum class eAsioCall : int32_t {
    Init,
    Exit,
    Start,
    Stop,
    GetChannels,
    GetLatencies,
    GetBufferSize,
    CanSampleRate,
    GetSampleRate,
    SetSampleRate,
    GetChannelInfo,
    CreateBuffers,
    DisposeBuffers,
    ControlPanel,
    Future,
    OutputReady,
    Count
};

// The candidate rates the player tests, in Hz: PCM, then DSD (one-bit rate).
std::vector<double> LoopbackPCMRates();
std::vector<double> LoopbackDSDRates();

// What a loopback driver reports and how it answers.
struct clLoopbackScript {
    std::string strName = "Loopback";
    int32_t iInputs = 2;
    int32_t iOutputs = 8;
    // Output names; missing ones are "Loopback 1", "Loopback 2", ...
    std::vector<std::string> vecOutputNames;
    // Sample type per output in each format; missing ones are ASIOSTInt32LSB
    // in PCM and ASIOSTDSDInt8MSB1 in DSD.
    std::vector<ASIOSampleType> vecPCMTypes;
    std::vector<ASIOSampleType> vecDSDTypes;
    // Format selectors: served at all, the answers of kAsioCanDoIoFormat, the
    // format after ASIOInit. A format can be set when it can be done or is
    // the default.
    bool bFormatSelector = true;
    bool bCanDoPCM = true;
    bool bCanDoDSD = true;
    ASIOIoFormatType iDefaultFormat = kASIOPCMFormat;
    // Rates accepted in each format; the rate after ASIOInit.
    std::vector<double> vecPCMRates = LoopbackPCMRates();
    std::vector<double> vecDSDRates = LoopbackDSDRates();
    double dDefaultRate = 44100.0;
    // Buffer sizes in frames (DSD: one-bit samples).
    int32_t iMinSize = 64;
    int32_t iMaxSize = 8192;
    int32_t iPreferredSize = 512;
    int32_t iGranularity = -1;
    int32_t iInputLatency = 512;
    int32_t iOutputLatency = 1024;
    bool bOutputReady = true;
    // The unit of the DSD buffer size for the packed DSD types: 8 (bits, a
    // half-buffer holds size / 8 bytes) or 1 (bytes, size bytes).
    int32_t iDSDUnit = 8;
    // ASIOInit's result and, on failure, its explanation.
    ASIOError iInitResult = ASE_OK;
    std::string strInitMessage;
    // Results forced on the n-th call of a kind (counted from 1 per driver
    // instance; 0 forces every call); the call then does nothing else.
    std::map<std::pair<eAsioCall, int32_t>, ASIOError> mapResults;
    // Manual clock: one switch per step of the test hook, never on its own.
    bool bManualClock = false;
    // A driver whose clock never calls back.
    bool bSilent = false;
    // How long ASIOControlPanel stays inside the driver, in ms.
    int32_t iControlPanelMs = 0;
    // Switches whose half-buffers are kept in the record (the first ones).
    int32_t iRecordLimit = 4096;
};

// One output's half-buffer as the host left it after a switch.
struct clAsioEntryRecord {
    int32_t iChannel = 0;
    std::vector<uint8_t> vecBytes;
    bool bGuardsIntact = true; // both half-buffers' guard bytes unchanged
};

// One buffer switch.
struct clAsioSwitchRecord {
    int32_t iIndex = 0;
    bool bTimeInfo = false;                    // bufferSwitchTimeInfo was called
    ASIOTime timeParams{};                     // the params given to it
    bool bHostTime = false;                    // it returned a record
    ASIOTime timeHost{};                       // a copy of what it returned
    bool bOutputReady = false;                 // ASIOOutputReady came during the switch
    int64_t iSteadyNs = 0;                     // monotonic time of the call
    int64_t iDueNs = 0;                        // own clock: when it fell due; manual: 0
    std::vector<clAsioEntryRecord> vecOutputs; // output entries in list order
};

struct clAsioCallRecord {
    eAsioCall eCall;
    int32_t iArg; // selector, channel or entry count
    double dArg;  // rate or buffer size
};

// What every instance of one registered driver saw; safe to read while a
// driver runs.
class clLoopbackRecord {
public:
    std::vector<clAsioSwitchRecord> Switches() const;
    int64_t SwitchCount() const;
    // Every call but ASIOOutputReady, in order.
    std::vector<clAsioCallRecord> Calls() const;
    int64_t CallCount(eAsioCall eCall) const;
    void *SysRef() const;
    int32_t Instances() const; // drivers created
    int32_t Releases() const;  // drivers released (destroyed)
    int32_t Overlaps() const;  // calls that entered while another was inside
    int32_t Overruns() const;  // guard checks that found changed bytes
    void Clear();

    // Written by the drivers.
    void AddCall(eAsioCall eCall, int32_t iArg, double dArg);
    void AddSwitch(clAsioSwitchRecord &&rec, int32_t iLimit);
    void SetSysRef(void *vpSysRef);
    void AddInstance();
    void AddRelease();
    void AddOverlap();
    void AddOverrun();

private:
    mutable std::mutex mtxRecord;
    std::vector<clAsioSwitchRecord> vecSwitches;
    int64_t iSwitchCount = 0;
    std::vector<clAsioCallRecord> vecCalls;
    std::array<int64_t, static_cast<size_t>(eAsioCall::Count)> aiCallCount{};
    void *vpSysRef = nullptr;
    int32_t iInstances = 0;
    int32_t iReleases = 0;
    int32_t iOverlaps = 0;
    int32_t iOverruns = 0;
};

class clLoopbackDriver : public clAsioDriver {
public:
    clLoopbackDriver(const clLoopbackScript &scriptDriver,
                     std::shared_ptr<clLoopbackRecord> pRecordDriver);
    ~clLoopbackDriver() override;

    ASIOError Init(ASIODriverInfo *pInfo) override;
    void Exit() override;
    ASIOError Start() override;
    ASIOError Stop() override;
    ASIOError GetChannels(int32_t *piInputs, int32_t *piOutputs) override;
    ASIOError GetLatencies(int32_t *piInput, int32_t *piOutput) override;
    ASIOError GetBufferSize(int32_t *piMin, int32_t *piMax, int32_t *piPreferred,
                            int32_t *piGranularity) override;
    ASIOError CanSampleRate(ASIOSampleRate dRate) override;
    ASIOError GetSampleRate(ASIOSampleRate *pdRate) override;
    ASIOError SetSampleRate(ASIOSampleRate dRate) override;
    ASIOError GetChannelInfo(ASIOChannelInfo *pInfo) override;
    ASIOError CreateBuffers(ASIOBufferInfo *pInfos, int32_t iCount, int32_t iSize,
                            ASIOCallbacks *pCallbacks) override;
    ASIOError DisposeBuffers() override;
    ASIOError ControlPanel() override;
    ASIOError Future(int32_t iSelector, void *vpOpt) override;
    ASIOError OutputReady() override;

    // Test hooks (under the host lock). Step runs iSteps switches of the
    // manual clock and returns how many ran within the time-out.
    int32_t Step(int32_t iSteps, int32_t iTimeoutMs);
    int32_t Message(int32_t iSelector, int32_t iValue, void *vpMessage, double *dpOpt);
    void RateDidChange(double dRate);
    void TimeInfoFlags(uint32_t uFlags, double dRate);
    void SetOwnRate(double dRate);

private:
    struct clEntry {
        ASIOBufferInfo *pInfo; // the host's entry
        bool bInput;
        int32_t iChannel;
        size_t sizeBytes; // of one half-buffer
        std::vector<uint8_t> vecHalf[2];
    };

    // One host call inside the driver: counts and records it, notes an
    // overlap with another call, and knows the result forced on it.
    class clCall;
    friend class clCall;
    const std::vector<double> &Rates() const;
    ASIOSampleType TypeOf(int32_t iOutput) const;
    size_t HalfBytes(ASIOSampleType iType, int32_t iSize) const;
    bool CanSet(ASIOIoFormatType iFormat) const;
    void SetFormat(ASIOIoFormatType iFormat);
    void StopClock();
    void FreeBuffers();
    void ClockMain();
    void RunSwitch(int32_t iIndex, uint32_t uFlags, double dFlagRate, int64_t iDueNs);
    bool CheckGuards(clEntry &entry);

    clLoopbackScript script;
    std::shared_ptr<clLoopbackRecord> pRecord;
    std::array<int32_t, static_cast<size_t>(eAsioCall::Count)> aiCalls{}; // under the host lock
    std::atomic<int32_t> iReadyCalls{0};
    std::atomic<int32_t> iInside{0};
    bool bInitialised = false;
    ASIOIoFormatType iFormat;
    std::atomic<double> dRate;
    // Buffers and callbacks: changed only while the clock is stopped.
    std::vector<clEntry> vecEntries;
    int32_t iBufferSize = 0;
    ASIOCallbacks callbacks{};
    bool bCallbacks = false;
    bool bTimeInfo = false;
    bool bRunning = false;
    int64_t iFramesPlayed = 0; // clock thread only while running
    int iRecordFile = -1;      // clock thread only while running
    std::atomic<bool> bReadyCalled{false};
    // The clock thread and what it is told.
    std::thread thrClock;
    std::mutex mtxClock;
    std::condition_variable cvClock;
    bool bStopClock = false;
    int64_t iStepsWanted = 0;
    int64_t iStepsDone = 0;
    uint32_t uPendingFlags = 0;
    double dPendingRate = 0.0;
};
