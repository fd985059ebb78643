// The built-in capture endpoint "capture": takes every pair of container and
// valid bits at the 12 rates with 1 to 32 channels (or the scripted set),
// with periods of 3 ms minimum and 10 ms default (or the scripted ones). Its
// clock signals every period on the monotonic clock without drift (or only
// when a test steps it); each released buffer is recorded and, when
// "AURIVALE_CAPTURE_FILE" names a file, appended there raw.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/wasapi/endpoint.h"

namespace wasapi {
namespace {

// The (container, valid) pairs the capture endpoint takes by default.
bool DefaultPair(uint32_t uContainer, uint32_t uValid)
{
    switch (uContainer) {
    case 32:
        return uValid == 32 || uValid == 24 || uValid == 22 || uValid == 20 || uValid == 18 ||
               uValid == 16;
    case 24:
        return uValid == 24 || uValid == 22 || uValid == 20 || uValid == 18 || uValid == 16;
    case 16:
        return uValid == 16;
    case 8:
        return uValid == 8;
    default:
        return false;
    }
}

bool SameFormat(const clCaptureFormat &F, const WAVEFORMATEXTENSIBLE &Format)
{
    return F.uContainer == Format.Format.wBitsPerSample &&
           F.uValid == Format.Samples.wValidBitsPerSample &&
           F.uRate == Format.Format.nSamplesPerSec && F.uChannels == Format.Format.nChannels;
}

// The file the recorded frames are appended to, from "AURIVALE_CAPTURE_FILE";
// empty when unset.
std::string CaptureFilePath()
{
    const char *cpPath = std::getenv("AURIVALE_CAPTURE_FILE");
    return cpPath != nullptr ? std::string(cpPath) : std::string();
}

// What the capture endpoint shares with the tests, under mtx.
struct clCaptureState {
    std::mutex mtx;
    std::condition_variable cvReleased;
    bool bManual = false;
    bool bStalled = false;
    bool bRecording = true;
    std::vector<clCaptureFormat> vecFailing;
    std::vector<clCaptureBuffer> vecRecord;
    WAVEFORMATEXTENSIBLE LastFormat{};
    uint64_t uReleases = 0;
    clEvent *pEvent = nullptr; // the running stream's event, for the manual clock
};

clCaptureState &State()
{
    static clCaptureState Capture;
    return Capture;
}

class clCaptureStream : public clEndpointStream {
public:
    ~clCaptureStream() override
    {
        StopClock();
        std::lock_guard<std::mutex> Lock(State().mtx);
        if (State().pEvent == pEvent) State().pEvent = nullptr;
        if (pFile != nullptr) std::fclose(pFile);
    }

    bool IsFormatSupported(const WAVEFORMATEXTENSIBLE &Format) override
    {
        const clCaptureScript Script = CaptureScript();
        if (Script.bScripted) {
            for (const clCaptureFormat &F : Script.vecAccepted)
                if (SameFormat(F, Format)) return true;
            return false;
        }
        const uint32_t uChannels = Format.Format.nChannels;
        if (uChannels < 1 || uChannels > 32 ||
            !DefaultPair(Format.Format.wBitsPerSample, Format.Samples.wValidBitsPerSample))
            return false;
        for (uint32_t uCandidate : CaptureRates())
            if (uCandidate == Format.Format.nSamplesPerSec) return true;
        return false;
    }

    int GetDevicePeriod(REFERENCE_TIME &iDefault, REFERENCE_TIME &iMinimum) override
    {
        const clCaptureScript Script = CaptureScript();
        iDefault = Script.iDefaultPeriod;
        iMinimum = Script.iMinimumPeriod;
        return 0;
    }

    HRESULT Initialize(const WAVEFORMATEXTENSIBLE &Format, REFERENCE_TIME iPeriodicity,
                       uint32_t &uPeriodFrames) override
    {
        if (!IsFormatSupported(Format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        {
            std::lock_guard<std::mutex> Lock(State().mtx);
            for (const clCaptureFormat &F : State().vecFailing)
                if (SameFormat(F, Format)) return HRESULT_FROM_ERRNO(EIO);
            State().LastFormat = Format;
        }
        const uint64_t uRate = Format.Format.nSamplesPerSec;
        uint64_t uFrames = (static_cast<uint64_t>(iPeriodicity) * uRate + 5000000) / 10000000;
        if (uFrames == 0) uFrames = 1;
        if (uFrames > 0x7FFFFFFF) return HRESULT_FROM_ERRNO(EINVAL);
        uPeriodFrames = static_cast<uint32_t>(uFrames);
        uBlockAlign = Format.Format.nBlockAlign;
        dPeriodSeconds = static_cast<double>(uFrames) / static_cast<double>(uRate);
        const std::string strPath = CaptureFilePath();
        if (!strPath.empty()) {
            pFile = std::fopen(strPath.c_str(), "ab");
            if (pFile == nullptr) return HRESULT_FROM_ERRNO(errno);
        }
        return S_OK;
    }

    void SetEvent(clEvent *pNewEvent) override
    {
        pEvent = pNewEvent;
        std::lock_guard<std::mutex> Lock(State().mtx);
        State().pEvent = pNewEvent;
    }

    HRESULT Write(BYTE *pData, uint32_t uFrames, bool bSilent) override
    {
        bool bRecording;
        {
            std::lock_guard<std::mutex> Lock(State().mtx);
            bRecording = State().bRecording;
        }
        clCaptureBuffer Buffer;
        Buffer.uFrames = uFrames;
        Buffer.uFlags = bSilent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
        if (bRecording || pFile != nullptr) {
            const size_t sizeBytes = static_cast<size_t>(uFrames) * uBlockAlign;
            if (bSilent)
                Buffer.vecBytes.assign(sizeBytes, 0);
            else
                Buffer.vecBytes.assign(pData, pData + sizeBytes);
            if (pFile != nullptr &&
                (std::fwrite(Buffer.vecBytes.data(), 1, sizeBytes, pFile) != sizeBytes ||
                 std::fflush(pFile) != 0))
                return HRESULT_FROM_ERRNO(errno != 0 ? errno : EIO);
        }
        std::lock_guard<std::mutex> Lock(State().mtx);
        if (bRecording) State().vecRecord.push_back(std::move(Buffer));
        State().uReleases++;
        State().cvReleased.notify_all();
        return S_OK;
    }

    HRESULT Start() override
    {
        if (Clock.joinable()) return S_OK;
        {
            std::lock_guard<std::mutex> Lock(mtxClock);
            bClockRun = true;
        }
        Clock = std::thread([this] { RunClock(); });
        return S_OK;
    }

    HRESULT Stop() override
    {
        StopClock();
        return S_OK;
    }

    HRESULT Reset() override { return S_OK; }

private:
    // Signals the event at start + k periods (absolute deadlines, so no
    // drift), unless the clock is manual or stalled.
    void RunClock()
    {
        using Clock = std::chrono::steady_clock;
        const auto tdPeriod = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(dPeriodSeconds));
        const Clock::time_point tpStart = Clock::now();
        std::unique_lock<std::mutex> Lock(mtxClock);
        for (uint64_t uTick = 1; bClockRun; uTick++) {
            if (cvClock.wait_until(Lock, tpStart + tdPeriod * uTick, [this] { return !bClockRun; }))
                break;
            bool bSignal;
            {
                std::lock_guard<std::mutex> StateLock(State().mtx);
                bSignal = !State().bManual && !State().bStalled;
            }
            if (bSignal && pEvent != nullptr) pEvent->Signal();
        }
    }

    void StopClock()
    {
        {
            std::lock_guard<std::mutex> Lock(mtxClock);
            bClockRun = false;
        }
        cvClock.notify_all();
        if (Clock.joinable()) Clock.join();
    }

    clEvent *pEvent = nullptr;
    uint32_t uBlockAlign = 0;
    double dPeriodSeconds = 0.01;
    FILE *pFile = nullptr;
    std::thread Clock;
    std::mutex mtxClock;
    std::condition_variable cvClock;
    bool bClockRun = false;
};

} // namespace

clEndpointInfo CaptureEndpoint()
{
    return clEndpointInfo{eEndpointKind::Capture, "capture", CaptureScript().strName, ""};
}

int OpenCaptureStream(std::unique_ptr<clEndpointStream> &pStream)
{
    pStream.reset(new clCaptureStream);
    return 0;
}

void ResetCaptureState()
{
    std::lock_guard<std::mutex> Lock(State().mtx);
    State().bManual = false;
    State().bStalled = false;
    State().bRecording = true;
    State().vecFailing.clear();
    State().vecRecord.clear();
    State().LastFormat = WAVEFORMATEXTENSIBLE{};
}

} // namespace wasapi

void wasapi_test_capture_manual_clock(bool bManual)
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    wasapi::State().bManual = bManual;
}

bool wasapi_test_capture_step(uint32_t uTimeoutMs)
{
    std::unique_lock<std::mutex> Lock(wasapi::State().mtx);
    if (wasapi::State().pEvent == nullptr || wasapi::State().bStalled) return false;
    const uint64_t uBefore = wasapi::State().uReleases;
    wasapi::State().pEvent->Signal();
    return wasapi::State().cvReleased.wait_for(Lock, std::chrono::milliseconds(uTimeoutMs),
                                               [&] { return wasapi::State().uReleases > uBefore; });
}

void wasapi_test_capture_stall(bool bStalled)
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    wasapi::State().bStalled = bStalled;
}

void wasapi_test_capture_fail_initialize(const std::vector<clCaptureFormat> &vecFormats)
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    wasapi::State().vecFailing = vecFormats;
}

std::vector<clCaptureBuffer> wasapi_test_capture_record()
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    return wasapi::State().vecRecord;
}

WAVEFORMATEXTENSIBLE wasapi_test_capture_format()
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    return wasapi::State().LastFormat;
}

void wasapi_test_capture_clear()
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    wasapi::State().vecRecord.clear();
}

void wasapi_test_capture_recording(bool bRecord)
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    wasapi::State().bRecording = bRecord;
}
