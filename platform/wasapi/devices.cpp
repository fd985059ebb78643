// The WASAPI layer's objects: the device enumerator and collection, devices,
// their property stores, and the audio client over an endpoint stream.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/wasapi/endpoint.h"

namespace wasapi {
namespace {

// Six doublings each of 44100 and 48000, in ascending order up to 32 times the base rate. The
// static vector lets callers keep the reference.
const std::vector<uint32_t> &CandidateRates()
{
    static const std::vector<uint32_t> vecRates = {44100,  48000,  88200,   96000,
                                                   176400, 192000, 352800,  384000,
                                                   705600, 768000, 1411200, 1536000};
    return vecRates;
}

// Holds its own copy of the name, so it stays usable after the device that opened it is released.
class clPropertyStore : public clComObject<IPropertyStore> {
public:
    explicit clPropertyStore(std::string strNewName) : strName(std::move(strNewName)) {}
    HRESULT GetValue(const PROPERTYKEY &Key, PROPVARIANT *pVar) override
    {
        const HRESULT hr = Injected("IPropertyStore::GetValue");
        if (FAILED(hr)) return hr;
        if (pVar == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        // The old content is overwritten without being freed, so the caller must pass a value that
        // owns nothing.
        PropVariantInit(pVar);
        if (!(Key.fmtid == PKEY_Device_FriendlyName.fmtid) ||
            Key.pid != PKEY_Device_FriendlyName.pid)
            return S_OK; // an unknown property is empty
        pVar->pwszVal = DupUtf16(strName);
        if (pVar->pwszVal == nullptr) return HRESULT_FROM_ERRNO(ENOMEM);
        // The type is set last: if the copy fails, the value is still VT_EMPTY and can be cleared
        // as usual.
        pVar->vt = VT_LPWSTR;
        return S_OK;
    }

private:
    std::string strName;
};

// The checks of a format's shape shared by IsFormatSupported and Initialize:
// exclusive mode, the extensible PCM form, consistent sizes.
bool ShapeIsValid(AUDCLNT_SHAREMODE eMode, const WAVEFORMATEX &Header)
{
    if (eMode != AUDCLNT_SHAREMODE_EXCLUSIVE) return false;
    // The cast below is valid only for a structure that goes on past WAVEFORMATEX; cbSize counts
    // those extra bytes, and the extensible form has 22 of them.
    if (Header.wFormatTag != WAVE_FORMAT_EXTENSIBLE || Header.cbSize < 22) return false;
    const WAVEFORMATEXTENSIBLE &Format = reinterpret_cast<const WAVEFORMATEXTENSIBLE &>(Header);
    const uint32_t uContainer = Format.Format.wBitsPerSample;
    const uint32_t uValid = Format.Samples.wValidBitsPerSample;
    const uint32_t uChannels = Format.Format.nChannels;
    // Valid bits may be fewer than container bits: 24 in 32 with two channels at 48000 Hz needs a
    // block of 8 bytes and 384000 bytes per second. A zero container fails because uValid must be
    // nonzero and no larger. The rate is multiplied in 64 bits, so a product too big for the
    // 32-bit field cannot wrap round and match.
    return Format.SubFormat == KSDATAFORMAT_SUBTYPE_PCM && uChannels != 0 && uContainer % 8 == 0 &&
           uValid != 0 && uValid <= uContainer &&
           Format.Format.nBlockAlign == uContainer / 8 * uChannels &&
           Format.Format.nAvgBytesPerSec ==
               static_cast<uint64_t>(Format.Format.nSamplesPerSec) * Format.Format.nBlockAlign;
}

class clAudioClient;

// The render client of an initialised audio client; keeps the client alive.
class clRenderClient : public clComObject<IAudioRenderClient> {
public:
    explicit clRenderClient(clAudioClient *pNewClient);
    ~clRenderClient() override;
    HRESULT GetBuffer(UINT32 uFrames, BYTE **ppData) override;
    HRESULT ReleaseBuffer(UINT32 uFrames, DWORD dwFlags) override;

private:
    // A plain pointer whose reference is counted by hand, taken in the constructor and given back
    // in the destructor.
    clAudioClient *pClient;
};

// Begins uninitialised with a stream already opened by clDevice::Activate. Format and period
// queries work at once; buffer size, event, service, Start, Stop and Reset return EBADFD until
// Initialize has succeeded. Each method asks Injected first, so an armed failure returns before
// anything changes.
class clAudioClient : public clComObject<IAudioClient> {
public:
    explicit clAudioClient(std::unique_ptr<clEndpointStream> pNewStream)
        : pStream(std::move(pNewStream))
    {
    }
    ~clAudioClient() override
    {
        // The stream stops its device and forgets the event before it goes.
        pStream.reset();
    }

    // The buffer duration, flags and session arguments are ignored; the periodicity alone goes to
    // the stream. Success is final, and a second call returns EALREADY. After a failure
    // bInitialized is still false, so the caller may try another format.
    HRESULT Initialize(AUDCLNT_SHAREMODE eMode, DWORD, REFERENCE_TIME, REFERENCE_TIME iPeriodicity,
                       const WAVEFORMATEX *pFormat, const GUID *) override
    {
        const HRESULT hr = Injected("IAudioClient::Initialize");
        if (FAILED(hr)) return hr;
        if (pFormat == nullptr || iPeriodicity <= 0) return HRESULT_FROM_ERRNO(EINVAL);
        if (bInitialized) return HRESULT_FROM_ERRNO(EALREADY);
        if (!ShapeIsValid(eMode, *pFormat)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const WAVEFORMATEXTENSIBLE &Format =
            *reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(pFormat);
        uint32_t uFrames = 0;
        const HRESULT hrOpen = pStream->Initialize(Format, iPeriodicity, uFrames);
        if (FAILED(hrOpen)) return hrOpen;
        uPeriodFrames = uFrames;
        uBlockAlign = Format.Format.nBlockAlign;
        // Room for one period in bytes: 480 frames of 8 bytes take 3840. It is sized only here,
        // and Initialize succeeds once, so the pointer GetBuffer hands out stays valid for the
        // client's life.
        vecBuffer.assign(static_cast<size_t>(uPeriodFrames) * uBlockAlign, 0);
        bInitialized = true;
        return S_OK;
    }

    // The answer is in frames, not bytes, and is the period length the stream settled on in
    // Initialize.
    HRESULT GetBufferSize(UINT32 *puFrames) override
    {
        const HRESULT hr = Injected("IAudioClient::GetBufferSize");
        if (FAILED(hr)) return hr;
        if (puFrames == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        if (!bInitialized) return HRESULT_FROM_ERRNO(EBADFD);
        *puFrames = uPeriodFrames;
        return S_OK;
    }

    HRESULT SetEventHandle(HANDLE hEvent) override
    {
        const HRESULT hr = Injected("IAudioClient::SetEventHandle");
        if (FAILED(hr)) return hr;
        if (hEvent == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        if (!bInitialized) return HRESULT_FROM_ERRNO(EBADFD);
        // The handle is taken to be a clEvent without any check, so it must come from this layer's
        // own events.
        pStream->SetEvent(static_cast<clEvent *>(hEvent));
        return S_OK;
    }

    // Each successful call makes a new render client, and all of them share this client's single
    // buffer and its bHeld flag.
    HRESULT GetService(REFIID Iid, void **ppv) override
    {
        const HRESULT hr = Injected("IAudioClient::GetService");
        if (FAILED(hr)) return hr;
        if (ppv == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppv = nullptr;
        if (!(Iid == IID_IAudioRenderClient)) return HRESULT_FROM_ERRNO(ENOSYS);
        // Since clRenderClient objects are made only below, this check also covers GetBuffer and
        // ReleaseBuffer, which do not test bInitialized themselves.
        if (!bInitialized) return HRESULT_FROM_ERRNO(EBADFD);
        *ppv = static_cast<IAudioRenderClient *>(new clRenderClient(this));
        return S_OK;
    }

    HRESULT Start() override
    {
        const HRESULT hr = Injected("IAudioClient::Start");
        if (FAILED(hr)) return hr;
        return bInitialized ? pStream->Start() : HRESULT_FROM_ERRNO(EBADFD);
    }

    HRESULT Stop() override
    {
        const HRESULT hr = Injected("IAudioClient::Stop");
        if (FAILED(hr)) return hr;
        return bInitialized ? pStream->Stop() : HRESULT_FROM_ERRNO(EBADFD);
    }

    // Only the stream is reset; the format, the period and the buffer chosen by Initialize stay in
    // force.
    HRESULT Reset() override
    {
        const HRESULT hr = Injected("IAudioClient::Reset");
        if (FAILED(hr)) return hr;
        return bInitialized ? pStream->Reset() : HRESULT_FROM_ERRNO(EBADFD);
    }

    // Reached through clRenderClient. It hands out the start of the one-period buffer, which still
    // holds whatever was last written there. A request larger than a period, or a second one
    // before ReleaseBuffer, gets EINVAL and a null pointer.
    HRESULT GetBuffer(UINT32 uFrames, BYTE **ppData)
    {
        const HRESULT hr = Injected("IAudioRenderClient::GetBuffer");
        if (FAILED(hr)) return hr;
        if (ppData == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppData = nullptr;
        if (uFrames > uPeriodFrames || bHeld) return HRESULT_FROM_ERRNO(EINVAL);
        bHeld = true;
        *ppData = vecBuffer.data();
        return S_OK;
    }

    HRESULT ReleaseBuffer(UINT32 uFrames, DWORD dwFlags)
    {
        const HRESULT hr = Injected("IAudioRenderClient::ReleaseBuffer");
        if (FAILED(hr)) return hr;
        // A count that is too large leaves the buffer held, so the caller can still release it
        // with a proper one.
        if (!bHeld || uFrames > uPeriodFrames) return HRESULT_FROM_ERRNO(EINVAL);
        // Cleared before the write, so the buffer is free again even when the stream reports an
        // error.
        bHeld = false;
        // Releasing zero frames gives the buffer back without passing anything to the stream.
        if (uFrames == 0) return S_OK;
        return pStream->Write(vecBuffer.data(), uFrames,
                              (dwFlags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
    }

    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE eMode, const WAVEFORMATEX *pFormat,
                              WAVEFORMATEX **ppClosest) override
    {
        const HRESULT hr = Injected("IAudioClient::IsFormatSupported");
        if (FAILED(hr)) return hr;
        // No closest match is ever offered, so a caller that asks for one by passing ppClosest is
        // refused.
        if (pFormat == nullptr || ppClosest != nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        if (!ShapeIsValid(eMode, *pFormat)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const WAVEFORMATEXTENSIBLE &Format =
            *reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(pFormat);
        // The shape was checked without the device; whether this endpoint takes the rate, width
        // and channels is the stream's answer.
        return pStream->IsFormatSupported(Format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    HRESULT GetDevicePeriod(REFERENCE_TIME *pDefault, REFERENCE_TIME *pMinimum) override
    {
        const HRESULT hr = Injected("IAudioClient::GetDevicePeriod");
        if (FAILED(hr)) return hr;
        // Filled locally first, so the caller's variables are untouched on failure. Either pointer
        // may be null when only one period is wanted.
        REFERENCE_TIME iDefault = 0, iMinimum = 0;
        const int iError = pStream->GetDevicePeriod(iDefault, iMinimum);
        if (iError != 0) return HRESULT_FROM_ERRNO(iError);
        if (pDefault != nullptr) *pDefault = iDefault;
        if (pMinimum != nullptr) *pMinimum = iMinimum;
        return S_OK;
    }

private:
    std::unique_ptr<clEndpointStream> pStream;
    // Set once by Initialize and not cleared afterwards, not even by Stop or Reset.
    bool bInitialized = false;
    bool bHeld = false; // a GetBuffer awaits its ReleaseBuffer
    uint32_t uPeriodFrames = 0;
    // Bytes per frame, used to size vecBuffer.
    uint32_t uBlockAlign = 0;
    std::vector<BYTE> vecBuffer; // one period, handed out by GetBuffer
};

clRenderClient::clRenderClient(clAudioClient *pNewClient) : pClient(pNewClient)
{
    // This reference keeps the stream and the buffer alive when the caller releases the audio
    // client before the render client.
    pClient->AddRef();
}

clRenderClient::~clRenderClient()
{
    pClient->Release();
}

HRESULT clRenderClient::GetBuffer(UINT32 uFrames, BYTE **ppData)
{
    // Injected is asked inside the client's method and not here, so one call counts once towards
    // an armed failure.
    return pClient->GetBuffer(uFrames, ppData);
}

HRESULT clRenderClient::ReleaseBuffer(UINT32 uFrames, DWORD dwFlags)
{
    return pClient->ReleaseBuffer(uFrames, dwFlags);
}

// Holds a copy of the endpoint's description and opens nothing until Activate.
class clDevice : public clComObject<IMMDevice> {
public:
    explicit clDevice(clEndpointInfo NewInfo) : Info(std::move(NewInfo)) {}

    // Each call opens a stream of its own and hands it to a new audio client. The context and
    // activation parameters are ignored, and IAudioClient is the one interface on offer.
    HRESULT Activate(REFIID Iid, DWORD, PROPVARIANT *, void **ppInterface) override
    {
        const HRESULT hr = Injected("IMMDevice::Activate");
        if (FAILED(hr)) return hr;
        if (ppInterface == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppInterface = nullptr;
        if (!(Iid == IID_IAudioClient)) return HRESULT_FROM_ERRNO(ENOSYS);
        std::unique_ptr<clEndpointStream> pStream;
        // Both openers return zero or an errno value. After an error no client is made and
        // *ppInterface stays null.
        const int iError = Info.eKind == eEndpointKind::Alsa ? OpenAlsaStream(Info, pStream)
                                                             : OpenCaptureStream(pStream);
        if (iError != 0) return HRESULT_FROM_ERRNO(iError);
        *ppInterface = static_cast<IAudioClient *>(new clAudioClient(std::move(pStream)));
        return S_OK;
    }

    HRESULT OpenPropertyStore(DWORD, IPropertyStore **ppStore) override
    {
        const HRESULT hr = Injected("IMMDevice::OpenPropertyStore");
        if (FAILED(hr)) return hr;
        if (ppStore == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppStore = new clPropertyStore(Info.strName);
        return S_OK;
    }

    // The caller owns the string and frees it with CoTaskMemFree. The same id can be given to
    // GetDevice later to find the endpoint again.
    HRESULT GetId(LPWSTR *ppstrId) override
    {
        const HRESULT hr = Injected("IMMDevice::GetId");
        if (FAILED(hr)) return hr;
        if (ppstrId == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppstrId = DupUtf16(Info.strId);
        return *ppstrId != nullptr ? S_OK : HRESULT_FROM_ERRNO(ENOMEM);
    }

private:
    clEndpointInfo Info;
};

// A snapshot taken when the collection is made, so the count and the order behind each index do
// not change while a caller walks it.
class clDeviceCollection : public clComObject<IMMDeviceCollection> {
public:
    explicit clDeviceCollection(std::vector<clEndpointInfo> vecNew)
        : vecEndpoints(std::move(vecNew))
    {
    }

    HRESULT GetCount(UINT *pcDevices) override
    {
        const HRESULT hr = Injected("IMMDeviceCollection::GetCount");
        if (FAILED(hr)) return hr;
        if (pcDevices == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *pcDevices = static_cast<UINT>(vecEndpoints.size());
        return S_OK;
    }

    HRESULT Item(UINT nDevice, IMMDevice **ppDevice) override
    {
        const HRESULT hr = Injected("IMMDeviceCollection::Item");
        if (FAILED(hr)) return hr;
        if (ppDevice == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppDevice = nullptr;
        // The index is unsigned, so this one test covers the whole range; in an empty collection
        // it refuses index 0 too.
        if (nDevice >= vecEndpoints.size()) return HRESULT_FROM_ERRNO(EINVAL);
        *ppDevice = new clDevice(vecEndpoints[nDevice]);
        return S_OK;
    }

private:
    std::vector<clEndpointInfo> vecEndpoints;
};

// The endpoints in enumeration order: ALSA playback PCMs, then the capture endpoint.
std::vector<clEndpointInfo> Endpoints()
{
    std::vector<clEndpointInfo> vecEndpoints;
    // When ALSA is hidden its devices are not even listed, so a test's result does not depend on
    // the machine's sound cards.
    if (!AlsaHidden()) vecEndpoints = ListAlsaEndpoints();
    if (!CaptureHidden()) vecEndpoints.push_back(CaptureEndpoint());
    return vecEndpoints;
}

// The default render endpoint: the first ALSA playback device that opens now,
// else the configuration's "default" PCM when it is defined and opens, else
// the capture endpoint. One notice names the choice and why the endpoints
// before it were passed over. False when nothing is left.
bool ChooseDefault(clEndpointInfo &Chosen)
{
    std::string strPassed;
    // Adds one "id: reason" entry, with "; " between entries. The returned pointer of strerror_r
    // is used, not cpText, because the GNU form may return a fixed string and leave the buffer
    // alone.
    auto PassOver = [&strPassed](const std::string &strId, int iError) {
        strPassed += strPassed.empty() ? "" : "; ";
        char cpText[128];
        strPassed += strId + ": " + strerror_r(iError, cpText, sizeof(cpText));
    };
    bool bFound = false;
    if (!AlsaHidden()) {
        for (const clEndpointInfo &Info : ListAlsaEndpoints()) {
            const int iError = ProbeAlsaPcm(Info.strPcm);
            if (iError == 0) {
                Chosen = Info;
                bFound = true;
                // The first device that opens ends the search, so those after it are not probed
                // and do not appear in the notice.
                break;
            }
            PassOver(Info.strId, iError);
        }
        clEndpointInfo Default;
        // The configuration's PCM is looked up only when no listed device opened.
        if (!bFound && AlsaDefaultPcm(Default)) {
            const int iError = ProbeAlsaPcm(Default.strPcm);
            if (iError == 0) {
                Chosen = Default;
                bFound = true;
            } else {
                PassOver(Default.strId, iError);
            }
        }
    }
    if (!bFound && !CaptureHidden()) {
        // Taken without a probe, so unless it is hidden there is always a default endpoint.
        Chosen = CaptureEndpoint();
        bFound = true;
    }
    std::string strLine = bFound ? "Default audio endpoint: " + Chosen.strId
                                 : std::string("No default audio endpoint");
    // With one busy device ahead of the choice, the line ends in "(passed over", its id and the
    // system's text for the error.
    if (!strPassed.empty()) strLine += " (passed over " + strPassed + ")";
    Notice(bFound ? ' ' : '#', strLine.c_str());
    return bFound;
}

// Keeps no state: each call lists or probes the endpoints afresh, so two calls can differ when
// devices come, go or become busy.
class clDeviceEnumerator : public clComObject<IMMDeviceEnumerator> {
public:
    HRESULT EnumAudioEndpoints(EDataFlow eFlow, DWORD, IMMDeviceCollection **ppDevices) override
    {
        const HRESULT hr = Injected("IMMDeviceEnumerator::EnumAudioEndpoints");
        if (FAILED(hr)) return hr;
        if (ppDevices == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        std::vector<clEndpointInfo> vecEndpoints;
        // The endpoints here, the one named capture included, are for rendering. A request for
        // eCapture therefore succeeds with an empty collection, and the state mask is ignored.
        if (eFlow != eCapture) vecEndpoints = Endpoints();
        *ppDevices = new clDeviceCollection(std::move(vecEndpoints));
        return S_OK;
    }

    HRESULT GetDefaultAudioEndpoint(EDataFlow eFlow, ERole, IMMDevice **ppDevice) override
    {
        const HRESULT hr = Injected("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
        if (FAILED(hr)) return hr;
        if (ppDevice == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppDevice = nullptr;
        if (eFlow == eCapture) return HRESULT_FROM_ERRNO(ENOENT);
        clEndpointInfo Chosen;
        // This probes devices by opening them and writes a notice each time, so callers should not
        // use it as a cheap query. The role makes no difference to the choice.
        if (!ChooseDefault(Chosen)) return HRESULT_FROM_ERRNO(ENOENT);
        *ppDevice = new clDevice(Chosen);
        return S_OK;
    }

    HRESULT GetDevice(LPCWSTR pwstrId, IMMDevice **ppDevice) override
    {
        const HRESULT hr = Injected("IMMDeviceEnumerator::GetDevice");
        if (FAILED(hr)) return hr;
        if (ppDevice == nullptr || pwstrId == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
        *ppDevice = nullptr;
        const std::string strId = Utf8(pwstrId);
        // An id with this prefix is accepted without a lookup, so a PCM absent from the list can
        // still be named. "alsa:hw:1" gives the PCM "hw:1"; whether it opens shows only in
        // Activate. A bare "alsa:" goes on to the search below.
        if (strId.compare(0, 5, "alsa:") == 0 && strId.size() > 5) {
            *ppDevice = new clDevice(
                clEndpointInfo{eEndpointKind::Alsa, strId, strId.substr(5), strId.substr(5)});
            return S_OK;
        }
        for (const clEndpointInfo &Info : Endpoints()) {
            // Other ids must match a current endpoint exactly; if none does, the result is ENOENT.
            if (Info.strId == strId) {
                *ppDevice = new clDevice(Info);
                return S_OK;
            }
        }
        return HRESULT_FROM_ERRNO(ENOENT);
    }
};

} // namespace

// Makes the list available outside this file, since CandidateRates sits in the unnamed namespace.
const std::vector<uint32_t> &CaptureRates()
{
    return CandidateRates();
}

} // namespace wasapi

// The entry point to the layer: from the enumerator made here a caller reaches devices, then audio
// clients, then render clients. The class context is ignored.
HRESULT CoCreateInstance(REFCLSID Clsid, IUnknown *pOuter, DWORD, REFIID Iid, void **ppv)
{
    const HRESULT hr = wasapi::Injected("CoCreateInstance");
    if (FAILED(hr)) return hr;
    if (ppv == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
    *ppv = nullptr;
    // Aggregation is not supported, so an outer object is refused.
    if (pOuter != nullptr) return HRESULT_FROM_ERRNO(EINVAL);
    // Both identifiers must match. Asking for the enumerator class through another interface, even
    // IUnknown, returns ENOSYS.
    if (!(Clsid == CLSID_MMDeviceEnumerator) || !(Iid == IID_IMMDeviceEnumerator))
        return HRESULT_FROM_ERRNO(ENOSYS);
    *ppv = static_cast<IMMDeviceEnumerator *>(new wasapi::clDeviceEnumerator);
    return S_OK;
}
