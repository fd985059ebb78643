#pragma once
// clTestSink: an output for engine tests and benchmarks. It behaves as the
// output interface promises (modes, rates, FIFOs, Start/Stop, pushes), with a
// scripted rate list per mode, switches for what it can take, failures and
// reset requests on demand, and a consumer thread that pulls the FIFO Start
// activated: free-running, on its own clock at the set rate, or stalled. It
// records every call the engine makes, every block pushed and every value
// pulled, each with the rate and mode in force.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "outputs/miniengine.h"

class clTestSink : public clMiniEngine {
public:
    enum class Consumer { FreeRunning, Clocked, Stalled };

    // One run of values pulled or pushed under one mode and rate.
    struct clSegment {
        bool bSDM;
        uint32_t uRate;
        size_t sizeFirst; // index of the run's first value in the record
        size_t sizeCount; // values in the run
    };

    clTestSink() : clMiniEngine(nullptr)
    {
        vecRatesPCM = {44100, 48000, 88200, 96000, 176400, 192000};
        vecRatesSDM = {2822400, 5644800, 11289600};
        uBitsScripted = 24;
        vecRates = vecRatesPCM;
    }
    ~clTestSink() override { StopConsumer(); }

    // Scripted abilities and failures; set them before the engine uses the sink.
    std::vector<int32_t> vecRatesPCM; // the list in PCM mode
    std::vector<int32_t> vecRatesSDM; // the list in SDM mode (one-bit rates)
    bool bHasPCMScripted = true;
    bool bHasSDMScripted = false;
    bool bPackSDMScripted = false;  // "pack_sdm": HasSDM reports it too
    uint32_t uChannelsScripted = 0; // 0: the count Initialize is given
    uint32_t uBitsScripted;
    std::atomic<int> iStartFailures{0}; // Starts that throw clXMiniEngine
    std::atomic<int> iInitFailures{0};  // Initialize calls that throw clXMiniEngine
    std::atomic<int> iPushFailures{0};  // pushes that return false
    bool bKeepRateOnSet = false;        // SetSampleRate leaves the rate alone

    // Counters and the call record ("Start", "Stop", "SetSampleRate 96000",
    // "SetSDM 1", "Reinitialize", "SetBufferTime", "Initialize").
    std::atomic<int> iStarts{0};
    std::atomic<int> iStops{0};
    std::atomic<int> iReinitializes{0};

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecCalls;
    }
    // What the engine pushed, PCM values and SDM bytes, with their runs.
    std::vector<int32_t> PushedPCM()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecPushedPCM;
    }
    std::vector<unsigned char> PushedSDM()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecPushedSDM;
    }
    std::vector<clSegment> PushedSegments()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecPushSegments;
    }
    size_t PushCount()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return sizePushes;
    }
    // What the consumer pulled, with its runs.
    std::vector<int32_t> PulledPCM()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecPulledPCM;
    }
    std::vector<unsigned char> PulledSDM()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecPulledSDM;
    }
    std::vector<clSegment> PulledSegments()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        return vecPullSegments;
    }
    void ClearRecords()
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        vecCalls.clear();
        vecPushedPCM.clear();
        vecPushedSDM.clear();
        vecPushSegments.clear();
        vecPulledPCM.clear();
        vecPulledSDM.clear();
        vecPullSegments.clear();
        sizePushes = 0;
    }

    // The consumer's behaviour; may change while it runs.
    void SetConsumer(Consumer eMode)
    {
        {
            std::lock_guard<std::mutex> Lock(mtxConsumer);
            eConsumer = eMode;
        }
        cvConsumer.notify_all();
    }
    // Asks the engine for a reset: the next push consumes it and fails.
    void RequestReset() { bResetRequest.store(true); }
    // Whether a push is waiting for room right now.
    bool PushWaiting() const { return iPushesInFlight.load() > 0; }

    // The output interface.
    void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                    uint32_t uNewPeriodTime) override
    {
        Record("Initialize");
        if (iInitFailures.load() > 0) {
            iInitFailures--;
            throw clXMiniEngine("clTestSink::Initialize(): scripted failure");
        }
        clMiniEngine::Initialize(strNewDevice,
                                 uChannelsScripted != 0 ? uChannelsScripted : uNewChannels,
                                 uNewPeriodTime);
        uBits = uBitsScripted;
        iPackSDM = bPackSDMScripted ? 1 : 0;
        vecRates = GetSDM() ? vecRatesSDM : vecRatesPCM;
    }
    void Reinitialize() override
    {
        iReinitializes++;
        Record("Reinitialize");
        clMiniEngine::Reinitialize();
    }
    bool HasPCM() override { return bHasPCMScripted; }
    bool HasSDM() override { return bHasSDMScripted || bPackSDMScripted; }
    bool SetSDM(bool bWanted) override
    {
        Record(std::string("SetSDM ") + (bWanted ? "1" : "0"));
        if (bWanted && HasSDM()) bSDM.store(true);
        if (!bWanted && HasPCM()) bSDM.store(false);
        vecRates = GetSDM() ? vecRatesSDM : vecRatesPCM;
        return GetSDM();
    }
    void SetSampleRate(uint32_t uRate) override
    {
        Record("SetSampleRate " + std::to_string(uRate));
        if (!bKeepRateOnSet) clMiniEngine::SetSampleRate(uRate);
    }
    void SetBufferTime(double dSeconds) override
    {
        Record("SetBufferTime");
        clMiniEngine::SetBufferTime(dSeconds);
    }
    void Start() override
    {
        Record("Start");
        if (iStartFailures.load() > 0) {
            iStartFailures--;
            throw clXMiniEngine("clTestSink::Start(): scripted failure");
        }
        StopConsumer();
        clMiniEngine::Start();
        iStarts++;
        bConsumerSDM = GetSDM();
        uConsumerRate = GetSampleRate();
        bConsumerRun = true;
        thrConsumer = std::thread([this] { ConsumerLoop(); });
    }
    void Stop() override
    {
        if (iStopsInFlight.fetch_add(1) != 0) bStopsOverlapped = true;
        Record("Stop");
        iStops++;
        const int iDelay = iStopDelayMs.load();
        if (iDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(iDelay));
        clMiniEngine::Stop();
        StopConsumer();
        iStopsInFlight--;
    }
    // Milliseconds each Stop takes; whether two Stops ever ran at once.
    std::atomic<int> iStopDelayMs{0};
    std::atomic<bool> bStopsOverlapped{false};
    bool PushPCM(const int32_t *pSamples, uint64_t uFrames) override
    {
        if (iPushFailures.load() > 0) {
            iPushFailures--;
            return false;
        }
        iPushesInFlight++;
        const bool bPushed = clMiniEngine::PushPCM(pSamples, uFrames);
        iPushesInFlight--;
        if (bPushed) {
            std::lock_guard<std::mutex> Lock(mtxRecord);
            const size_t sizeValues = static_cast<size_t>(uFrames) * GetChannels();
            AddSegment(vecPushSegments, false, vecPushedPCM.size(), sizeValues);
            vecPushedPCM.insert(vecPushedPCM.end(), pSamples, pSamples + sizeValues);
            sizePushes++;
        }
        return bPushed;
    }
    bool PushSDM(const unsigned char *pBytes, uint64_t uCount) override
    {
        if (iPushFailures.load() > 0) {
            iPushFailures--;
            return false;
        }
        iPushesInFlight++;
        const bool bPushed = clMiniEngine::PushSDM(pBytes, uCount);
        iPushesInFlight--;
        if (bPushed) {
            std::lock_guard<std::mutex> Lock(mtxRecord);
            const size_t sizeValues = static_cast<size_t>(uCount) * GetChannels();
            AddSegment(vecPushSegments, true, vecPushedSDM.size(), sizeValues);
            vecPushedSDM.insert(vecPushedSDM.end(), pBytes, pBytes + sizeValues);
            sizePushes++;
        }
        return bPushed;
    }

private:
    void Record(const std::string &strCall)
    {
        std::lock_guard<std::mutex> Lock(mtxRecord);
        vecCalls.push_back(strCall);
    }
    // Extends the last run when mode and rate are the same; caller holds mtxRecord.
    void AddSegment(std::vector<clSegment> &vecSegments, bool bSegSDM, size_t sizeFirst,
                    size_t sizeCount)
    {
        const uint32_t uRate = GetSampleRate();
        if (!vecSegments.empty() && vecSegments.back().bSDM == bSegSDM &&
            vecSegments.back().uRate == uRate &&
            vecSegments.back().sizeFirst + vecSegments.back().sizeCount == sizeFirst) {
            vecSegments.back().sizeCount += sizeCount;
            return;
        }
        vecSegments.push_back({bSegSDM, uRate, sizeFirst, sizeCount});
    }
    void StopConsumer()
    {
        {
            std::lock_guard<std::mutex> Lock(mtxConsumer);
            bConsumerRun = false;
        }
        cvConsumer.notify_all();
        if (thrConsumer.joinable()) thrConsumer.join();
    }
    // Pulls one period (10 ms) at a time from the FIFO Start activated.
    void ConsumerLoop()
    {
        const uint32_t uChannelCount = GetChannels() != 0 ? GetChannels() : 1;
        const uint32_t uRate = uConsumerRate != 0 ? uConsumerRate : 44100;
        // SDM FIFOs hold bytes of eight one-bit samples per channel.
        const size_t sizePeriod =
            static_cast<size_t>(bConsumerSDM ? uRate / 800 : uRate / 100) * uChannelCount;
        std::vector<int32_t> vecPCM(sizePeriod);
        std::vector<unsigned char> vecSDM(sizePeriod);
        auto tNext = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock<std::mutex> Lock(mtxConsumer);
                if (!bConsumerRun) return;
                if (eConsumer == Consumer::Stalled) {
                    cvConsumer.wait_for(Lock, std::chrono::milliseconds(50));
                    tNext = std::chrono::steady_clock::now();
                    continue;
                }
                if (eConsumer == Consumer::Clocked) {
                    tNext += std::chrono::milliseconds(10);
                    cvConsumer.wait_until(Lock, tNext, [this] { return !bConsumerRun; });
                    if (!bConsumerRun) return;
                }
            }
            const int iStatus = bConsumerSDM ? queueSDM.PullStatus(vecSDM.data(), sizePeriod)
                                             : queuePCM.PullStatus(vecPCM.data(), sizePeriod);
            if (iStatus == 0) {
                std::lock_guard<std::mutex> Lock(mtxRecord);
                if (bConsumerSDM) {
                    AddPull(true, vecPulledSDM.size(), sizePeriod);
                    vecPulledSDM.insert(vecPulledSDM.end(), vecSDM.begin(), vecSDM.end());
                } else {
                    AddPull(false, vecPulledPCM.size(), sizePeriod);
                    vecPulledPCM.insert(vecPulledPCM.end(), vecPCM.begin(), vecPCM.end());
                }
            } else if (iStatus == 3) {
                return; // stopped and drained
            } else if (eConsumer == Consumer::FreeRunning) {
                std::this_thread::yield();
            }
        }
    }
    void AddPull(bool bPullSDM, size_t sizeFirst, size_t sizeCount)
    {
        if (!vecPullSegments.empty() && vecPullSegments.back().bSDM == bPullSDM &&
            vecPullSegments.back().uRate == uConsumerRate) {
            vecPullSegments.back().sizeCount += sizeCount;
            return;
        }
        vecPullSegments.push_back({bPullSDM, uConsumerRate, sizeFirst, sizeCount});
    }

    std::mutex mtxRecord;
    std::vector<std::string> vecCalls;
    std::vector<int32_t> vecPushedPCM;
    std::vector<unsigned char> vecPushedSDM;
    std::vector<clSegment> vecPushSegments;
    std::vector<int32_t> vecPulledPCM;
    std::vector<unsigned char> vecPulledSDM;
    std::vector<clSegment> vecPullSegments;
    size_t sizePushes = 0;
    std::atomic<int> iPushesInFlight{0};
    std::atomic<int> iStopsInFlight{0};

    std::mutex mtxConsumer;
    std::condition_variable cvConsumer;
    Consumer eConsumer = Consumer::FreeRunning;
    bool bConsumerRun = false;
    bool bConsumerSDM = false;
    uint32_t uConsumerRate = 0;
    std::thread thrConsumer;
};
