// clWinMiniEngine8: construction, endpoint listing and opening, format and
// rate discovery, and the mode and rate overrides.
#include "outputs/wasapi/winminiengine8.h"

#include <algorithm>

#include "foundation/log.h"
#include "outputs/wasapi/comref.h"

using wasapi_output::clLocalRef;
using wasapi_output::Fail;
using wasapi_output::Number;
using wasapi_output::ReleaseRef;

namespace {

// The 12 candidate rates, in the order they are tested.
const uint32_t uaCandidateRates[] = {44100,  48000,  88200,  96000,  176400,  192000,
                                     352800, 384000, 705600, 768000, 1411200, 1536000};

// One sample layout: uValid significant bits carried in a container of uContainer bits.
struct clPair {
    uint32_t uContainer;
    uint32_t uValid;
};
// (container, valid) pairs in the order of preference of each output type.
const std::vector<clPair> vecPairsSpeakers = {{32, 22}, {32, 20}, {32, 18}, {24, 22}, {24, 20},
                                              {24, 18}, {32, 32}, {32, 24}, {24, 24}, {16, 16},
                                              {32, 16}, {24, 16}, {8, 8}};
const std::vector<clPair> vecPairsSPDIF = {{32, 24}, {32, 22}, {32, 20}, {32, 18},
                                           {24, 24}, {24, 22}, {24, 20}, {24, 18},
                                           {16, 16}, {32, 16}, {24, 16}, {8, 8}};
// Used when the endpoint's name gives no type. The order matters in all three lists: Initialize
// probes pair by pair, and the first accepted pair for a rate is the first one that SetSampleRate
// and FindFormat meet.
const std::vector<clPair> vecPairsDefault = {{32, 32}, {32, 24}, {32, 22}, {32, 20}, {32, 18},
                                             {24, 24}, {24, 22}, {24, 20}, {24, 18}, {16, 16},
                                             {32, 16}, {24, 16}, {8, 8}};

// Guesses the type from the endpoint's display name. The tests run in order and the first hit
// wins, so "Headphones (Digital Audio)" gives 2, not 3. The result chooses the pair list in
// Initialize.
int OutputTypeOf(const clString &strName)
{
    if (strName.Contains("Speakers")) return 1;
    if (strName.Contains("Headphones")) return 2;
    if (strName.Contains("SPDIF") || strName.Contains("S/PDIF") || strName.Contains("Digital"))
        return 3;
    return 0;
}

// The mask has one bit per channel: 4 channels give 0x33, which has four bits set. Other counts,
// such as 3, give 0, which assigns no speaker positions.
uint32_t ChannelMask(uint32_t uChannels)
{
    switch (uChannels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x3F;
    case 8:
        return 0xFF;
    default:
        return 0;
    }
}

void LogLine(const clString &strLine)
{
    g_LogFile.Log(' ', strLine.c_str());
}

// The layer's own notices (an ALSA underrun) go to the log.
void LayerNotice(char cMark, const char *cpText)
{
    g_LogFile.Log(cMark, cpText);
}

} // namespace

clWinMiniEngine8::clWinMiniEngine8() : clWinMiniEngine8(nullptr) {}

clWinMiniEngine8::clWinMiniEngine8(clXmlElement *pNewSettings)
    : clMiniEngine(pNewSettings), clThread(), iFormatIndex(-1), uPullFrames(0), iOutputType(0),
      hEvent(nullptr), uBufferFrames(0), iPeriod(0), pFormat(nullptr), pEnumerator(nullptr),
      pDevice(nullptr), pAudioClient(nullptr), pRenderClient(nullptr)
{
    // The handler is a free function that uses no engine object, so it stays valid after this one
    // is destroyed.
    wasapi_set_notice_handler(LayerNotice);
}

clWinMiniEngine8::~clWinMiniEngine8()
{
    // The thread has to end here, while the members that Execute uses still exist. Exceptions are
    // swallowed because one leaving a destructor would terminate the program.
    try {
        Stop();
        ReleaseDevice();
    } catch (...) {
    }
    // Nothing else holds these once the render thread has ended.
    try {
        ReleaseRef(pAudioClient);
    } catch (...) {
    }
}

// Can be called repeatedly, since ReleaseRef skips null pointers. Clearing pEnumerator is what
// allows the next InitAudioBase. The audio and render clients are not touched; whoever activated
// them releases them.
void clWinMiniEngine8::ReleaseDevice()
{
    ReleaseRef(pDevice);
    ReleaseRef(pEnumerator);
    uBufferFrames = 0;
    g_LogFile.Log(' ', "WinMiniEngine8 uninitialized");
}

void clWinMiniEngine8::LogError(const char *cpWhere, const char *cpWhat)
{
    g_LogFile.LogDetail('#', cpWhere, cpWhat);
}

// Forces a new listing: InitAudioBase enumerates only while mapDevices is empty. With true it
// returns before opening an endpoint, and ReleaseDevice then drops the enumerator it created.
void clWinMiniEngine8::DeviceLookup()
{
    vecDevices.clear();
    mapDevices.clear();
    InitAudioBase(true);
    ReleaseDevice();
}

// Creates the enumerator, fills the endpoint list if it is empty and, unless bListOnly is set,
// opens the endpoint and derives its type. On success pEnumerator, and pDevice if opened, stay
// held until ReleaseDevice.
void clWinMiniEngine8::InitAudioBase(bool bListOnly)
{
    // Starts from the endpoint given to Initialize; an "endpoint" attribute in the settings
    // replaces it. An empty result selects the default endpoint.
    clString v(strEndpoint);
    if (pEnumerator != nullptr)
        throw clXWinMiniEngine8("clWinMiniEngine::InitAudioBase(): multi-entry");
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                  IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&pEnumerator));
    if (FAILED(hr)) {
        pEnumerator = nullptr;
        Fail("clWinMiniEngine8::InitAudioBase(): CoCreateInstance(IMMDeviceEnumerator)", hr);
    }

    // A filled list is reused, so Initialize and the render thread do not enumerate again.
    // Endpoints that appear later are seen only after DeviceLookup clears the map.
    if (mapDevices.empty()) {
        clLocalRef<IMMDeviceCollection> Collection;
        hr = pEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE | DEVICE_STATE_UNPLUGGED,
                                             Collection.Out());
        if (FAILED(hr))
            Fail("clWinMiniEngine8::InitAudioBase(): IMMDeviceEnumerator::EnumAudioEndpoints()",
                 hr);
        UINT uCount = 0;
        hr = Collection->GetCount(&uCount);
        if (FAILED(hr))
            Fail("clWinMiniEngine8::InitAudioBase(): IMMDeviceCollection::GetCount()", hr);
        vecDevices.clear();
        mapDevices.clear();
        vecDevices.push_back(clString("Default endpoint"));
        // The empty id gets an entry too, so the map is not empty after a listing, even with no
        // endpoints found, and the look-up of an empty v below succeeds.
        mapDevices[clString("")] = clString("Default endpoint");
        uint64_t uFound = 0;
        for (UINT uIndex = 0; uIndex < uCount; uIndex++) {
            clLocalRef<IMMDevice> Endpoint;
            // An endpoint that fails at one of these steps is left out, and the listing goes on.
            // The local references release themselves on each continue.
            if (FAILED(Collection->Item(uIndex, Endpoint.Out()))) continue;
            LPWSTR pwszId = nullptr;
            if (FAILED(Endpoint->GetId(&pwszId))) continue;
            const clString strId(static_cast<const char16_t *>(pwszId));
            // GetId hands over memory that the caller must free, so the id is taken into strId
            // first.
            CoTaskMemFree(pwszId);
            clLocalRef<IPropertyStore> Store;
            if (FAILED(Endpoint->OpenPropertyStore(STGM_READ, Store.Out()))) continue;
            PROPVARIANT varName;
            PropVariantInit(&varName);
            if (FAILED(Store->GetValue(PKEY_Device_FriendlyName, &varName))) continue;
            const clString strName(varName.vt == VT_LPWSTR ? varName.pwszVal : u"");
            PropVariantClear(&varName);
            vecDevices.push_back(strName);
            // Keyed by id, so two endpoints with the same name remain distinct here, while
            // vecDevices simply lists the name twice.
            mapDevices[strId] = strName;
            LogLine(clString("Found WASAPI endpoint: '") + strName + "' (" + Number(uFound) + ")");
            uFound++;
        }
    }
    if (bListOnly) return;

    if (pSettings != nullptr) {
        clString *pValue = nullptr;
        if (pSettings->TryGetAttribute(&pValue, "endpoint") && pValue != nullptr) v = *pValue;
        if (pSettings->TryGetAttribute(&pValue, "period_time") && pValue != nullptr) {
            // Milliseconds to 100-ns units: 10 becomes 100000. When there are settings they
            // override the period passed to Initialize, and a missing attribute gives 0, which
            // StartAudioClient replaces with the device's default period.
            iPeriod = static_cast<int64_t>(pValue->ToInt()) * 10000;
            g_LogFile.Log(' ', "Period time set");
        } else {
            iPeriod = 0;
            g_LogFile.Log(' ', "Period time not set, using default");
        }
    }
    if (!v.IsEmpty()) {
        LogLine(clString("Open WASAPI endpoint GUID: ") + v);
        hr = pEnumerator->GetDevice(v.wc_str(), &pDevice);
        if (FAILED(hr)) {
            pDevice = nullptr;
            Fail("clWinMiniEngine8::InitAudioBase(): IMMDeviceEnumerator::GetDevice()", hr);
        }
    } else {
        g_LogFile.Log(' ', "Open default WASAPI audio endpoint");
        hr = pEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &pDevice);
        if (FAILED(hr)) {
            pDevice = nullptr;
            Fail(
                "clWinMiniEngine8::InitAudioBase(): IMMDeviceEnumerator::GetDefaultAudioEndpoint()",
                hr);
        }
    }
    // Reset first, because an id from the settings may open without being in the map; it must not
    // inherit the previous endpoint's name and type.
    iOutputType = 0;
    strEndpointName.Clear();
    // For the default endpoint this finds "Default endpoint", which contains none of the type
    // words, so the type is 0 whatever device is behind it.
    auto It = mapDevices.find(v);
    if (It != mapDevices.end()) {
        strEndpointName = It->second;
        LogLine(clString("Currently using: '") + strEndpointName + "'");
        iOutputType = OutputTypeOf(strEndpointName);
    }
    switch (iOutputType) {
    case 1:
        g_LogFile.Log(' ', "Output type: Speakers");
        break;
    case 2:
        g_LogFile.Log(' ', "Output type: Headphones");
        break;
    case 3:
        g_LogFile.Log(' ', "Output type: S/PDIF");
        break;
    default:
        g_LogFile.Log(' ', "Output type: Default");
        break;
    }
    g_LogFile.Log(' ', "WinMiniEngine8 initialized");
}

void clWinMiniEngine8::Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                                  uint32_t uNewPeriodTime)
{
    // Ends a running stream and releases the enumerator; with one still held, InitAudioBase would
    // throw.
    Uninitialize();
    clMiniEngine::Initialize(strNewDevice, uNewChannels, uNewPeriodTime);
    strEndpoint = strNewDevice;
    iPeriod = static_cast<int64_t>(uNewPeriodTime) * 10000;
    InitAudioBase(false);
    // This client only answers format queries. It is released below, and the render thread opens
    // the device again with a client of its own.
    HRESULT hr = pDevice->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void **>(&pAudioClient));
    if (FAILED(hr)) {
        pAudioClient = nullptr;
        Fail("clWinMiniEngine8::Initialize(): IMMDevice::Activate(IAudioClient)", hr);
    }
    vecRates.clear();
    vecFormats.clear();
    vecDeviceFormats.clear();
    LogLine(clString("Discover rates for ") + Number(uint64_t{uDeviceChannels}) + " channels");
    const std::vector<clPair> &vecPairs = (iOutputType == 1 || iOutputType == 2) ? vecPairsSpeakers
                                          : iOutputType == 3                     ? vecPairsSPDIF
                                                                                 : vecPairsDefault;
    // Pairs outside, rates inside: the formats of any one rate end up in order of preference,
    // which the searches from the front rely on.
    for (const clPair &Pair : vecPairs)
        DiscoverRates(Pair.uContainer, Pair.uValid);
    if (vecRates.empty()) LogError("clWinMiniEngine8::Initialize", "No rates available!");
    if (!vecDeviceFormats.empty()) uBits = vecDeviceFormats.front().Samples.wValidBitsPerSample;
    ReleaseRef(pAudioClient);
    ReleaseDevice();
    g_LogFile.Log(' ', "Format discovery complete");
    // The lists hold PCM rates; an output still in SDM mode (a
    // reinitialisation after a failed start) gets them in 1-bit terms, so
    // that mode and list agree.
    if (bSDM.load()) {
        for (int32_t &iRate : vecRates)
            iRate *= 16;
    }
}

// Probes one pair at every candidate rate and appends what the device accepts. The result is the
// number of distinct rates gathered so far over all pairs, not those this call added.
uint32_t clWinMiniEngine8::DiscoverRates(uint32_t uContainer, uint32_t uValid)
{
    for (uint32_t uRate : uaCandidateRates) {
        WAVEFORMATEXTENSIBLE Format{};
        Format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        Format.Format.nChannels = static_cast<WORD>(uDeviceChannels);
        Format.Format.nSamplesPerSec = uRate;
        // For 44100 Hz, 32-bit containers and 2 channels this is 44100 * 4 * 2 = 352800 bytes per
        // second, with a block of 8 bytes.
        Format.Format.nAvgBytesPerSec = uRate * (uContainer / 8) * uDeviceChannels;
        Format.Format.nBlockAlign = static_cast<WORD>(uContainer * uDeviceChannels / 8);
        Format.Format.wBitsPerSample = static_cast<WORD>(uContainer);
        // The size of what follows the plain WAVEFORMATEX part: 2 bytes of samples, 4 of channel
        // mask and 16 of GUID.
        Format.Format.cbSize = 22;
        Format.Samples.wValidBitsPerSample = static_cast<WORD>(uValid);
        Format.dwChannelMask = ChannelMask(uDeviceChannels);
        Format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        // Compared with S_OK rather than tested with FAILED, because S_FALSE is a success code
        // that still means the format is not supported.
        if (pAudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &Format.Format, nullptr) !=
            S_OK)
            continue;
        // Dual wire spreads one channel over two device channels, so a device at 96000 offers
        // 192000. vecDeviceFormats keeps the device's own 96000.
        const uint32_t uOutputRate = bDualWire ? 2 * uRate : uRate;
        // Several pairs can accept the same rate; it is listed once, while the format lists get an
        // entry per pair.
        if (std::find(vecRates.begin(), vecRates.end(), static_cast<int32_t>(uOutputRate)) ==
            vecRates.end())
            vecRates.push_back(static_cast<int32_t>(uOutputRate));
        vecDeviceFormats.push_back(Format);
        LogLine(clString("Format available: ") + Number(uint64_t{uOutputRate}) + "/" +
                Number(uint64_t{uValid}) + " (" + Number(uint64_t{uContainer}) + ")");
        vecFormats.push_back(clFormat{false, uOutputRate, uValid, uChannels});
    }
    return static_cast<uint32_t>(vecRates.size());
}

void clWinMiniEngine8::SetSampleRate(uint32_t uRate)
{
    clMiniEngine::SetSampleRate(uRate);
    // Compares the device's rate, not the requested one, as the two can differ. The first match is
    // the preferred pair; without a match uBits keeps its value.
    for (const WAVEFORMATEXTENSIBLE &Format : vecDeviceFormats) {
        if (Format.Format.nSamplesPerSec == uDeviceRate) {
            uBits = Format.Samples.wValidBitsPerSample;
            break;
        }
    }
}

// Returns the resulting mode, not success: false also answers a granted switch to PCM. Without SDM
// support nothing changes.
bool clWinMiniEngine8::SetSDM(bool bWanted)
{
    if (!HasSDM()) return false;
    // Scales only on a real change, since a repeated call would multiply again. 176400 becomes
    // 2822400 for SDM and returns to 176400 for PCM.
    if (bWanted != bSDM.load()) {
        for (int32_t &iRate : vecRates)
            iRate = bWanted ? iRate * 16 : iRate / 16;
    }
    bSDM.store(bWanted);
    return bWanted;
}

void clWinMiniEngine8::Uninitialize()
{
    // Must come before ReleaseDevice: Stop waits for the render thread, which uses pDevice and
    // releases it on its way out.
    Stop();
    ReleaseDevice();
}

// Pass -1 for the first search and the last index to continue after it. StartAudioClient does this
// when Initialize refuses a format, moving to the next pair at the same rate until -1 ends the
// search. uRate is the device's rate, not the doubled dual-wire one.
int clWinMiniEngine8::FindFormat(int iAfter, uint32_t uRate)
{
    for (size_t i = static_cast<size_t>(std::max(iAfter + 1, 0)); i < vecDeviceFormats.size(); i++)
        if (vecDeviceFormats[i].Format.nSamplesPerSec == uRate) return static_cast<int>(i);
    return -1;
}
