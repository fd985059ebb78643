// Event handles, the per-thread COM state and the layer's notices.
#include <atomic>
#include <chrono>
#include <new>

#include "platform/wasapi/endpoint.h"

namespace wasapi {
namespace {

// Implements waitable events over a mutex-guarded flag, and the handle functions that validate,
// fail on request and then forward to them. A signal sets the flag and a successful wait clears
// it, while an installed device wait takes over WaitForSingleObject entirely. The notice handler
// is shared by the whole process; the COM initialisation count belongs to one thread.
std::atomic<WasapiNoticeHandler> g_pNoticeHandler{nullptr};
thread_local int t_iComInits = 0;

} // namespace

void Notice(char cMark, const char *cpText)
{
    // Loaded once, so the null test and the call see the same handler even if another thread swaps
    // it in between.
    const WasapiNoticeHandler pHandler = g_pNoticeHandler.load();
    if (pHandler != nullptr) pHandler(cMark, cpText);
}

void clEvent::Signal()
{
    std::lock_guard<std::mutex> Lock(mtx);
    // Signals do not add up: two before a wait release one wait.
    bSignalled = true;
    cv.notify_one();
}

void clEvent::SetDeviceWait(std::function<DWORD(DWORD)> fnNewWait)
{
    std::lock_guard<std::mutex> Lock(mtx);
    fnDeviceWait = std::move(fnNewWait);
}

DWORD clEvent::Wait(DWORD uMilliseconds)
{
    std::unique_lock<std::mutex> Lock(mtx);
    if (fnDeviceWait) {
        // Called as a copy with the lock dropped, because the device wait may itself call
        // WaitSignal, which takes the same mutex.
        const std::function<DWORD(DWORD)> fnWait = fnDeviceWait;
        Lock.unlock();
        return fnWait(uMilliseconds);
    }
    Lock.unlock();
    return WaitSignal(uMilliseconds);
}

DWORD clEvent::WaitSignal(DWORD uMilliseconds)
{
    std::unique_lock<std::mutex> Lock(mtx);
    auto fnReady = [this] { return bSignalled; };
    // INFINITE needs its own branch: as a number it would time out after about 49.7 days.
    if (uMilliseconds == INFINITE)
        cv.wait(Lock, fnReady);
    else if (!cv.wait_for(Lock, std::chrono::milliseconds(uMilliseconds), fnReady))
        return WAIT_TIMEOUT;
    bSignalled = false;
    return WAIT_OBJECT_0;
}

DWORD clEvent::WaitSignalUntil(std::chrono::steady_clock::time_point tpDeadline)
{
    std::unique_lock<std::mutex> Lock(mtx);
    if (!cv.wait_until(Lock, tpDeadline, [this] { return bSignalled; })) return WAIT_TIMEOUT;
    bSignalled = false;
    return WAIT_OBJECT_0;
}

} // namespace wasapi

void wasapi_set_notice_handler(WasapiNoticeHandler pHandler)
{
    wasapi::g_pNoticeHandler.store(pHandler);
}

HANDLE CreateEventW(void *, bool, bool bInitialState, LPCWSTR)
{
    if (wasapi::Injected("CreateEventW") != S_OK) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    wasapi::clEvent *pEvent = new (std::nothrow) wasapi::clEvent;
    if (pEvent == nullptr) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    if (bInitialState) pEvent->Signal();
    return pEvent;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD uMilliseconds)
{
    const HRESULT hr = wasapi::Injected("WaitForSingleObject");
    if (FAILED(hr)) {
        // The low 16 bits hold the errno: 0x80070005 gives 5.
        SetLastError(static_cast<DWORD>(hr) & 0xFFFFu);
        return WAIT_FAILED;
    }
    if (hHandle == nullptr) {
        SetLastError(EINVAL);
        return WAIT_FAILED;
    }
    return static_cast<wasapi::clEvent *>(hHandle)->Wait(uMilliseconds);
}

bool SetEvent(HANDLE hEvent)
{
    if (hEvent == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    static_cast<wasapi::clEvent *>(hEvent)->Signal();
    return true;
}

bool CloseHandle(HANDLE hHandle)
{
    if (hHandle == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    delete static_cast<wasapi::clEvent *>(hHandle);
    return true;
}

HRESULT CoInitializeEx(void *, DWORD)
{
    const HRESULT hr = wasapi::Injected("CoInitializeEx");
    if (hr != S_OK) return hr;
    // The first call on a thread returns S_OK, a nested one S_FALSE; both raise the count.
    return wasapi::t_iComInits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (wasapi::t_iComInits > 0) wasapi::t_iComInits--;
}
