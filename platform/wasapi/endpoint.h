#pragma once
// Inside the WASAPI-shaped layer: what an endpoint is (its identity and how
// it opens), the per-client stream behind an IAudioClient, the process-wide
// hook state and the COM object base that counts live objects.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wasapi/test_hooks.h"
#include "platform/wasapi/wasapi.h"

namespace wasapi {

enum class eEndpointKind { Alsa, Capture };

// One endpoint as the enumerator lists it.
struct clEndpointInfo {
    eEndpointKind eKind;
    std::string strId;   // UTF-8 identifier
    std::string strName; // UTF-8 friendly name
    std::string strPcm;  // ALSA PCM name to open (Alsa only)
};

// Objects of the layer alive now.
extern std::atomic<long> g_lLiveObjects;

// An event handle: an auto-reset flag, or, while a stream waits on its
// device's own descriptors or clock, that stream's wait.
class clEvent {
public:
    clEvent() { g_lLiveObjects.fetch_add(1); }
    ~clEvent() { g_lLiveObjects.fetch_sub(1); }
    clEvent(const clEvent &) = delete;
    clEvent &operator=(const clEvent &) = delete;

    void Signal();
    // WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with errno set.
    DWORD Wait(DWORD uMilliseconds);
    // The wait on the flag alone (what Wait does without a device wait), for
    // a device wait that still waits for Signal.
    DWORD WaitSignal(DWORD uMilliseconds);
    // WaitSignal until a time on the monotonic clock: WAIT_OBJECT_0 when
    // signalled before it, else WAIT_TIMEOUT.
    DWORD WaitSignalUntil(std::chrono::steady_clock::time_point tpDeadline);
    // The device wait that replaces the flag (empty: the flag again).
    void SetDeviceWait(std::function<DWORD(DWORD)> fnNewWait);

private:
    std::mutex mtx;
    std::condition_variable cv;
    bool bSignalled = false;
    std::function<DWORD(DWORD)> fnDeviceWait;
};

// The device as one audio client holds it.
class clEndpointStream {
public:
    virtual ~clEndpointStream() = default;
    // Whether the device takes the format (already checked for shape).
    virtual bool IsFormatSupported(const WAVEFORMATEXTENSIBLE &Format) = 0;
    // 0 or an errno; periods in 100-ns units.
    virtual int GetDevicePeriod(REFERENCE_TIME &iDefault, REFERENCE_TIME &iMinimum) = 0;
    // Opens the stream with a period near iPeriodicity; uPeriodFrames gets
    // the period the device chose.
    virtual HRESULT Initialize(const WAVEFORMATEXTENSIBLE &Format, REFERENCE_TIME iPeriodicity,
                               uint32_t &uPeriodFrames) = 0;
    // The event to signal when the device can take a period (not owned).
    virtual void SetEvent(clEvent *pEvent) = 0;
    // Plays uFrames frames of pData (interleaved, the stream's format);
    // bSilent: silence instead. pData may be overwritten.
    virtual HRESULT Write(BYTE *pData, uint32_t uFrames, bool bSilent) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reset() = 0;
};

// Opens the endpoint for one client: 0 and the stream, or an errno.
int OpenAlsaStream(const clEndpointInfo &Info, std::unique_ptr<clEndpointStream> &pStream);
int OpenCaptureStream(std::unique_ptr<clEndpointStream> &pStream);

// The ALSA playback PCMs of every card, in card and device order.
std::vector<clEndpointInfo> ListAlsaEndpoints();
// 0 when the PCM can be opened for playback now (it is closed again at
// once), else the errno of the failed open (EBUSY: another client holds it).
int ProbeAlsaPcm(const std::string &strPcm);
// The entry of the configuration's "default" PCM ("alsa:default") when the
// configuration defines one.
bool AlsaDefaultPcm(clEndpointInfo &Info);
// The capture endpoint's entry (its name may be scripted).
clEndpointInfo CaptureEndpoint();
// The capture endpoint's test state back to its start.
void ResetCaptureState();

// The 12 rates the capture endpoint takes by default, ascending.
const std::vector<uint32_t> &CaptureRates();

// The hook state, under its own lock.
struct clCaptureScript {
    std::string strName;
    bool bScripted; // false: every pair at the 12 rates, 1 to 32 channels
    std::vector<clCaptureFormat> vecAccepted;
    REFERENCE_TIME iMinimumPeriod;
    REFERENCE_TIME iDefaultPeriod;
};
bool AlsaHidden();
bool CaptureHidden();
clCaptureScript CaptureScript();
// S_OK, or the failure armed for this call of the method.
HRESULT Injected(const char *cpMethod);

// UTF-8 <-> UTF-16 for identifiers and names (ill-formed input gives U+FFFD).
std::u16string Utf16(const std::string &strText);
std::string Utf8(const char16_t *wcpText);
// A CoTaskMemAlloc copy of the text as UTF-16; null when out of memory.
LPWSTR DupUtf16(const std::string &strText);

// A notice of the layer through the installed handler (if any).
void Notice(char cMark, const char *cpText);

// The base of every object of the layer: the reference count, and the
// process-wide count of live objects.
template <typename Interface> class clComObject : public Interface {
public:
    clComObject() { g_lLiveObjects.fetch_add(1); }
    ULONG AddRef() override { return ++uRefs; }
    ULONG Release() override
    {
        const ULONG uLeft = --uRefs;
        if (uLeft == 0) delete this;
        return uLeft;
    }

protected:
    ~clComObject() override { g_lLiveObjects.fetch_sub(1); }

private:
    std::atomic<ULONG> uRefs{1};
};

} // namespace wasapi
