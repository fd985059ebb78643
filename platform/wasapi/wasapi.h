#pragma once
// Our WASAPI-shaped audio layer: the device enumerator, devices, property
// stores and audio clients that the WASAPI output calls, COM-shaped
// (reference-counted objects released with Release, HRESULT results of which
// only S_OK and S_FALSE succeed). Endpoints are the machine's ALSA playback
// PCMs (exclusive hw: access), any ALSA PCM named "alsa:<name>", and the
// built-in capture endpoint "capture", which takes buffers on its own clock
// and records them. A failing call's HRESULT carries an errno in its low 16
// bits. Objects are used by one thread at a time.
#include <cstddef>
#include <cstdint>

#include "platform/lasterror.h"

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using UINT32 = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using REFERENCE_TIME = int64_t; // 100-ns units
using LPWSTR = char16_t *;
using LPCWSTR = const char16_t *;
using HANDLE = void *;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
// A failure carrying errno-style code iErrno in its low 16 bits.
constexpr HRESULT HRESULT_FROM_ERRNO(int iErrno)
{
    return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(iErrno) & 0xFFFFu));
}
// The device does not take the format (an errno of EINVAL in a facility of
// its own, so it differs from an invalid argument).
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890000u | 22u);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
bool operator==(const GUID &A, const GUID &B);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IAudioClient;
extern const IID IID_IAudioRenderClient;
extern const GUID KSDATAFORMAT_SUBTYPE_PCM;

constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
// ReleaseBuffer: the period is played as silence, whatever the buffer holds.
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD STGM_READ = 0;
constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
extern const PROPERTYKEY PKEY_Device_FriendlyName;

constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_LPWSTR = 31;
// A property value: empty, or UTF-16 text owned by the variant.
struct PROPVARIANT {
    uint16_t vt;
    LPWSTR pwszVal;
};
void PropVariantInit(PROPVARIANT *pVar);
HRESULT PropVariantClear(PROPVARIANT *pVar);

constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize; // bytes following this header (22 for the extensible form)
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)

// Allocation and release of memory handed across the layer (GetId's text).
void *CoTaskMemAlloc(size_t sizeBytes);
void CoTaskMemFree(void *vpMemory);

struct IUnknown {
    virtual ULONG AddRef() = 0;
    // Drops one reference; the last one destroys the object.
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

struct IPropertyStore : IUnknown {
    // PKEY_Device_FriendlyName only; the caller clears the variant.
    virtual HRESULT GetValue(const PROPERTYKEY &Key, PROPVARIANT *pVar) = 0;
};

struct IAudioRenderClient : IUnknown {
    // The device buffer for uFrames frames (at most the buffer size), valid
    // until ReleaseBuffer.
    virtual HRESULT GetBuffer(UINT32 uFrames, BYTE **ppData) = 0;
    // Hands uFrames frames to the device; AUDCLNT_BUFFERFLAGS_SILENT plays
    // silence instead of the buffer's bytes.
    virtual HRESULT ReleaseBuffer(UINT32 uFrames, DWORD dwFlags) = 0;
};

struct IAudioClient : IUnknown {
    // S_OK when the device takes the format in exclusive mode (interleaved,
    // exact rate, the channels, the container and its valid bits at the
    // top); AUDCLNT_E_UNSUPPORTED_FORMAT otherwise. ppClosest must be null.
    virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE eMode, const WAVEFORMATEX *pFormat,
                                      WAVEFORMATEX **ppClosest) = 0;
    // The default and the shortest period the device offers, 100-ns units.
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME *pDefault, REFERENCE_TIME *pMinimum) = 0;
    // Opens the stream in exclusive, event-driven mode with the format and a
    // period of iPeriodicity (the nearest the device allows). ALSA: two
    // periods of buffer, started only by Start. A format the device does
    // not take gives AUDCLNT_E_UNSUPPORTED_FORMAT.
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE eMode, DWORD dwFlags, REFERENCE_TIME iDuration,
                               REFERENCE_TIME iPeriodicity, const WAVEFORMATEX *pFormat,
                               const GUID *pSession) = 0;
    // Frames of one period: the most one GetBuffer hands out.
    virtual HRESULT GetBufferSize(UINT32 *puFrames) = 0;
    // The event signalled whenever the device can take a period.
    virtual HRESULT SetEventHandle(HANDLE hEvent) = 0;
    // IID_IAudioRenderClient after Initialize.
    virtual HRESULT GetService(REFIID Iid, void **ppv) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    // After Stop: drops what is queued, ready to start again.
    virtual HRESULT Reset() = 0;
};

struct IMMDevice : IUnknown {
    // IID_IAudioClient: an audio client holding the device open (an ALSA
    // PCM opened non-blocking until the client's last Release; a device that
    // another program holds fails with EBUSY).
    virtual HRESULT Activate(REFIID Iid, DWORD dwClsCtx, PROPVARIANT *pParams,
                             void **ppInterface) = 0;
    virtual HRESULT OpenPropertyStore(DWORD dwAccess, IPropertyStore **ppStore) = 0;
    // The identifier as UTF-16, freed by the caller with CoTaskMemFree.
    virtual HRESULT GetId(LPWSTR *ppstrId) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT GetCount(UINT *pcDevices) = 0;
    virtual HRESULT Item(UINT nDevice, IMMDevice **ppDevice) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    // eRender: every playback PCM of every ALSA card ("hw:CARD=<id>,DEV=<n>",
    // "<card name>: <PCM name>"), then the capture endpoint.
    virtual HRESULT EnumAudioEndpoints(EDataFlow eFlow, DWORD dwStateMask,
                                       IMMDeviceCollection **ppDevices) = 0;
    // The first playback PCM, or the capture endpoint on a machine without.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow eFlow, ERole eRole, IMMDevice **ppDevice) = 0;
    // An enumerated identifier, "capture", or "alsa:<PCM name>" for any ALSA
    // PCM (not enumerated). An unknown one fails with ENOENT.
    virtual HRESULT GetDevice(LPCWSTR pwstrId, IMMDevice **ppDevice) = 0;
};

// An auto-reset event (no security attributes, no name). Null on failure,
// with the errno as the last error.
HANDLE CreateEventW(void *pAttributes, bool bManualReset, bool bInitialState, LPCWSTR pwszName);
// WAIT_OBJECT_0 when signalled (the event then resets), WAIT_TIMEOUT after
// uMilliseconds, WAIT_FAILED with the errno as the last error.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD uMilliseconds);
bool SetEvent(HANDLE hEvent);
bool CloseHandle(HANDLE hHandle);

// The calling thread's COM state: S_OK at the first initialisation of a
// thread, S_FALSE when it is initialised already; each success is paired
// with one CoUninitialize.
HRESULT CoInitializeEx(void *pReserved, DWORD dwCoInit);
void CoUninitialize();

// Where the layer's own notices go (an ALSA underrun, at mark '-'); none
// until the caller installs a handler. Process-wide.
using WasapiNoticeHandler = void (*)(char cMark, const char *cpText);
void wasapi_set_notice_handler(WasapiNoticeHandler pHandler);

// CLSID_MMDeviceEnumerator with IID_IMMDeviceEnumerator only.
HRESULT CoCreateInstance(REFCLSID Clsid, IUnknown *pOuter, DWORD dwClsCtx, REFIID Iid, void **ppv);
