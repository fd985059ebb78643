// The built-in capture endpoint "capture": takes every pair of container and
// valid bits at the 12 rates with 1 to 32 channels (or the scripted set),
// with periods of 3 ms minimum and 10 ms default (or the scripted ones). Its
// clock ends every period on the monotonic clock without drift (or only when
// a test steps it); once a test has called wasapi_test_reset each released
// buffer is recorded, and when "AURIVALE_CAPTURE_FILE" names a file it is
// appended there raw.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

// How long a wait on the manual clock may go unstepped before it times out
// (ms): the clock's time moves only by steps, so the render thread's own
// time-out (1 s) would otherwise measure how promptly the test thread was
// scheduled; only a test that stopped stepping reaches this one.
constexpr DWORD kUnsteppedMs = 10000;

// What the capture endpoint shares with the tests, under mtx.
struct clCaptureState {
    std::mutex mtx;
    std::condition_variable cvReleased;
    bool bManual = false;
    bool bStalled = false;
    // Off until wasapi_test_reset: as the default output of a machine without playback
    // hardware the endpoint must not grow the process by every buffer it plays.
    bool bRecording = false;
    std::vector<clCaptureFormat> vecFailing;
    std::vector<clCaptureBuffer> vecRecord;
    WAVEFORMATEXTENSIBLE LastFormat{};
    uint64_t uReleases = 0;
    // The event of the stream that is running (between its Start and Stop),
    // which the manual clock steps; null when none runs.
    clEvent *pEvent = nullptr;
    bool bStepPending = false; // a stepped period not yet released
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
        if (pEvent != nullptr) pEvent->SetDeviceWait(nullptr);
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
        if (pEvent != nullptr) pEvent->SetDeviceWait(nullptr);
        pEvent = pNewEvent;
        pEvent->SetDeviceWait([this](DWORD uMilliseconds) { return WaitPeriod(uMilliseconds); });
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
        Buffer.tpReleased = std::chrono::steady_clock::now();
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
        State().bStepPending = false;
        State().cvReleased.notify_all();
        return S_OK;
    }

    HRESULT Start() override
    {
        {
            std::lock_guard<std::mutex> Lock(mtxClock);
            if (bClockRun) return S_OK;
            bClockRun = true;
            tpClockStart = std::chrono::steady_clock::now();
            uNextTick = 1;
        }
        // From now on the manual clock steps this stream: a buffer released
        // before the start (the silent one) is no stepped period.
        std::lock_guard<std::mutex> Lock(State().mtx);
        State().pEvent = pEvent;
        State().bStepPending = false;
        return S_OK;
    }

    HRESULT Stop() override
    {
        StopClock();
        return S_OK;
    }

    HRESULT Reset() override { return S_OK; }

private:
    using tClock = std::chrono::steady_clock;

    // Whether the free-running clock ticks: started, neither manual nor stalled.
    bool ClockTicks()
    {
        {
            std::lock_guard<std::mutex> Lock(mtxClock);
            if (!bClockRun) return false;
        }
        std::lock_guard<std::mutex> Lock(State().mtx);
        return !State().bManual && !State().bStalled;
    }

    // The render thread's wait on the event. The running clock's periods end
    // at start + k periods (absolute deadlines, so no drift); the wait itself
    // sleeps until the next one, so that a period costs the render thread's
    // wake-up alone. Periods that passed while nobody waited count as one, as
    // a signalled event does. A Signal ends the wait early. On the manual
    // clock the time between steps is no device time: a timed wait times out
    // after its milliseconds only while the clock is stalled, else after
    // kUnsteppedMs (a poll stays a poll).
    DWORD WaitPeriod(DWORD uMilliseconds)
    {
        const tClock::time_point tpBegin = tClock::now();
        if (ClockTicks()) {
            tClock::time_point tpTick;
            {
                std::lock_guard<std::mutex> Lock(mtxClock);
                tpTick = tpClockStart + tdPeriod() * uNextTick;
            }
            const bool bBounded = uMilliseconds != INFINITE;
            const tClock::time_point tpLimit =
                bBounded ? tpBegin + std::chrono::milliseconds(uMilliseconds) : tpTick;
            const bool bTickFirst = !bBounded || tpTick <= tpLimit;
            const DWORD uSignal = pEvent->WaitSignalUntil(bTickFirst ? tpTick : tpLimit);
            const tClock::time_point tpNow = tClock::now();
            if (tpNow >= tpTick && ClockTicks()) {
                NextTick(tpNow);
                return WAIT_OBJECT_0;
            }
            if (uSignal == WAIT_OBJECT_0) return WAIT_OBJECT_0;
            if (!bTickFirst) return WAIT_TIMEOUT;
            // Stopped, stepped or stalled meanwhile: the rest of the wait on the flag.
            if (bBounded) {
                const auto llLeftMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(tpLimit - tpNow).count();
                uMilliseconds = llLeftMs > 0 ? static_cast<DWORD>(llLeftMs) : 0;
            }
        }
        bool bStepped;
        {
            std::lock_guard<std::mutex> Lock(State().mtx);
            bStepped = State().bManual && !State().bStalled;
        }
        if (bStepped && uMilliseconds != 0 && uMilliseconds != INFINITE)
            uMilliseconds = std::max(uMilliseconds, kUnsteppedMs);
        return pEvent->WaitSignal(uMilliseconds);
    }

    tClock::duration tdPeriod() const
    {
        return std::chrono::duration_cast<tClock::duration>(
            std::chrono::duration<double>(dPeriodSeconds));
    }

    // After the period that ended at or before tpNow: the next deadline is
    // the first one after tpNow.
    void NextTick(tClock::time_point tpNow)
    {
        std::lock_guard<std::mutex> Lock(mtxClock);
        const tClock::duration tdOne = tdPeriod();
        if (tdOne.count() <= 0) return;
        const uint64_t uPassed = static_cast<uint64_t>((tpNow - tpClockStart) / tdOne);
        uNextTick = std::max(uNextTick + 1, uPassed + 1);
    }

    void StopClock()
    {
        {
            std::lock_guard<std::mutex> Lock(mtxClock);
            bClockRun = false;
        }
        // A step waiting on this stream gives up at once.
        std::lock_guard<std::mutex> Lock(State().mtx);
        if (State().pEvent != nullptr && State().pEvent == pEvent) {
            State().pEvent = nullptr;
            State().bStepPending = false;
            State().cvReleased.notify_all();
        }
    }

    clEvent *pEvent = nullptr;
    uint32_t uBlockAlign = 0;
    double dPeriodSeconds = 0.01;
    FILE *pFile = nullptr;
    std::mutex mtxClock;
    bool bClockRun = false;          // under mtxClock: started and not stopped
    tClock::time_point tpClockStart; // under mtxClock: the start's time
    uint64_t uNextTick = 1;          // under mtxClock: the period that ends next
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
    wasapi::clCaptureState &Capture = wasapi::State();
    std::unique_lock<std::mutex> Lock(Capture.mtx);
    wasapi::clEvent *pRunning = Capture.pEvent;
    if (pRunning == nullptr || Capture.bStalled) return false;
    const uint64_t uBefore = Capture.uReleases;
    // The period an earlier step signalled and gave up on is still due: it
    // is waited for instead of signalling another, so that a step retried
    // after a time-out does not make two periods.
    if (!Capture.bStepPending) {
        Capture.bStepPending = true;
        pRunning->Signal();
    }
    Capture.cvReleased.wait_for(Lock, std::chrono::milliseconds(uTimeoutMs), [&] {
        return Capture.uReleases > uBefore || Capture.pEvent != pRunning;
    });
    return Capture.uReleases > uBefore;
}

bool wasapi_test_capture_running()
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    return wasapi::State().pEvent != nullptr;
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

std::vector<clCaptureBuffer> wasapi_test_capture_take()
{
    std::vector<clCaptureBuffer> vecTaken;
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    vecTaken.swap(wasapi::State().vecRecord);
    return vecTaken;
}

void wasapi_test_capture_recording(bool bRecord)
{
    std::lock_guard<std::mutex> Lock(wasapi::State().mtx);
    wasapi::State().bRecording = bRecord;
}
