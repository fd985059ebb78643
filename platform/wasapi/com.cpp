// The COM-shaped basics of the WASAPI layer: identifiers, memory and property
// values handed across it, text conversion, and the test hooks' state.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/wasapi/endpoint.h"

// Identifiers of our own; they only have to differ from each other.
const CLSID CLSID_MMDeviceEnumerator = {0x41757269, 0x0001, 0x0001, {1, 0, 0, 0, 0, 0, 0, 1}};
const IID IID_IMMDeviceEnumerator = {0x41757269, 0x0002, 0x0001, {1, 0, 0, 0, 0, 0, 0, 2}};
const IID IID_IAudioClient = {0x41757269, 0x0003, 0x0001, {1, 0, 0, 0, 0, 0, 0, 3}};
const IID IID_IAudioRenderClient = {0x41757269, 0x0004, 0x0001, {1, 0, 0, 0, 0, 0, 0, 4}};
// This one is the standard PCM subformat value, so a caller's WAVEFORMATEXTENSIBLE that names PCM
// in the usual way matches it byte for byte in ShapeIsValid.
const GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const PROPERTYKEY PKEY_Device_FriendlyName = {
    {0x41757269, 0x0005, 0x0001, {1, 0, 0, 0, 0, 0, 0, 5}}, 14};

bool operator==(const GUID &A, const GUID &B)
{
    return std::memcmp(&A, &B, sizeof(GUID)) == 0;
}

// A zero size is raised to one byte because malloc(0) may return null; null here therefore means
// that memory ran out.
void *CoTaskMemAlloc(size_t sizeBytes)
{
    return std::malloc(sizeBytes == 0 ? 1 : sizeBytes);
}

void CoTaskMemFree(void *vpMemory)
{
    std::free(vpMemory);
}

void PropVariantInit(PROPVARIANT *pVar)
{
    if (pVar == nullptr) return;
    pVar->vt = VT_EMPTY;
    pVar->pwszVal = nullptr;
}

// VT_LPWSTR is the one type whose pointer is freed. The value is then made empty again, so a
// second clear finds nothing to free.
HRESULT PropVariantClear(PROPVARIANT *pVar)
{
    if (pVar == nullptr) return HRESULT_FROM_ERRNO(EINVAL);
    if (pVar->vt == VT_LPWSTR) CoTaskMemFree(pVar->pwszVal);
    PropVariantInit(pVar);
    return S_OK;
}

namespace wasapi {

std::atomic<long> g_lLiveObjects{0};

namespace {

// One armed failure fires once: Injected removes it when uCalls reaches uNth, so uNth = 1 fails
// the next call of that method.
struct clArmedFailure {
    uint32_t uNth;   // the call that fails, counted from the arming
    uint32_t uCalls; // calls since the arming
    HRESULT hr;
};

struct clHookState {
    std::mutex mtx;
    bool bAlsaHidden = false;
    bool bCaptureHidden = false;
    clCaptureScript Capture = DefaultCapture();
    // Keyed by method name. The transparent std::less<> lets Injected search with a plain C string
    // without building a std::string.
    std::map<std::string, clArmedFailure, std::less<>> mapFailures;
    // mapFailures' size, read without the lock: every method call of the
    // render loop asks, and none is armed outside the tests.
    std::atomic<size_t> sizeArmed{0};

    // The last two values are the minimum and default periods in 100 ns units: 30000 is 3 ms and
    // 100000 is 10 ms.
    static clCaptureScript DefaultCapture()
    {
        return clCaptureScript{"Capture endpoint", false, {}, 30000, 100000};
    }
};

// The state is built on first use, so it is ready even for a call made during another file's
// static initialisation.
clHookState &Hooks()
{
    static clHookState State;
    return State;
}

} // namespace

bool AlsaHidden()
{
    std::lock_guard<std::mutex> Lock(Hooks().mtx);
    return Hooks().bAlsaHidden;
}

bool CaptureHidden()
{
    std::lock_guard<std::mutex> Lock(Hooks().mtx);
    return Hooks().bCaptureHidden;
}

// Returns a copy made under the lock, so a caller's script stays whole when a test replaces it
// meanwhile.
clCaptureScript CaptureScript()
{
    std::lock_guard<std::mutex> Lock(Hooks().mtx);
    return Hooks().Capture;
}

// Counts the call against the failure armed under this name and returns its HRESULT when the count
// is reached. Armed with uNth = 2, the first call returns S_OK, the second returns hr and disarms
// it, and the third returns S_OK again.
HRESULT Injected(const char *cpMethod)
{
    if (Hooks().sizeArmed.load(std::memory_order_acquire) == 0) return S_OK;
    std::lock_guard<std::mutex> Lock(Hooks().mtx);
    auto It = Hooks().mapFailures.find(cpMethod);
    if (It == Hooks().mapFailures.end()) return S_OK;
    clArmedFailure &Armed = It->second;
    if (++Armed.uCalls != Armed.uNth) return S_OK;
    // Armed refers into the map entry, so its result must be copied before the erase.
    const HRESULT hr = Armed.hr;
    Hooks().mapFailures.erase(It);
    Hooks().sizeArmed.store(Hooks().mapFailures.size(), std::memory_order_release);
    return hr;
}

// Decodes UTF-8 strictly. Each byte that starts no valid sequence becomes U+FFFD and decoding
// resumes at the next byte, so a text cut off after E2 82 gives two replacement characters.
std::u16string Utf16(const std::string &strText)
{
    std::u16string strOut;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(strText.data());
    const unsigned char *pEnd = p + strText.size();
    while (p < pEnd) {
        char32_t cp = 0xFFFD;
        size_t sizeLen = 1;
        const unsigned char c = *p;
        if (c < 0x80) {
            cp = c;
        } else {
            // Stray continuation bytes and the lead bytes C0 and C1 get 0. F5 and above fall into
            // the 3 case and are turned away by the next test.
            const size_t sizeNeed = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (sizeNeed != 0 && c < 0xF5 && static_cast<size_t>(pEnd - p) >= sizeNeed) {
                // The mask keeps the lead byte's payload bits. For E2 82 AC it leaves 2, and the
                // loop makes that 0x82 and then 0x20AC.
                char32_t v = c & (0x7F >> sizeNeed);
                bool bGood = true;
                for (size_t i = 1; i < sizeNeed; i++) {
                    if ((p[i] & 0xC0) != 0x80) bGood = false;
                    v = (v << 6) | (p[i] & 0x3F);
                }
                // The smallest value that needs this length; anything below it is an overlong
                // form, such as E0 80 80 for zero.
                const char32_t cpMin = sizeNeed == 2 ? 0x80 : sizeNeed == 3 ? 0x800 : 0x10000;
                if (bGood && v >= cpMin && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    sizeLen = sizeNeed;
                }
            }
        }
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
            // D83D and DE00.
            strOut.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            strOut.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            strOut.push_back(static_cast<char16_t>(cp));
        }
        p += sizeLen;
    }
    return strOut;
}

std::string Utf8(const char16_t *wcpText)
{
    std::string strOut;
    if (wcpText == nullptr) return strOut;
    for (const char16_t *p = wcpText; *p != 0; p++) {
        char32_t cp = *p;
        // Reading p[1] stays within the text because *p is not the terminator. D83D DE00 joins to
        // 0x1F600, while a surrogate without its partner becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            p++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            strOut.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            strOut.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            strOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            strOut.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            strOut.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            strOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            strOut.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            strOut.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            strOut.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            strOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return strOut;
}

// The copy includes the terminator and belongs to the caller, who frees it with CoTaskMemFree;
// null means the allocation failed.
LPWSTR DupUtf16(const std::string &strText)
{
    const std::u16string strWide = Utf16(strText);
    LPWSTR pOut = static_cast<LPWSTR>(CoTaskMemAlloc((strWide.size() + 1) * sizeof(char16_t)));
    if (pOut == nullptr) return nullptr;
    std::memcpy(pOut, strWide.c_str(), (strWide.size() + 1) * sizeof(char16_t));
    return pOut;
}

} // namespace wasapi

void wasapi_test_reset()
{
    std::lock_guard<std::mutex> Lock(wasapi::Hooks().mtx);
    wasapi::Hooks().bAlsaHidden = false;
    wasapi::Hooks().bCaptureHidden = false;
    wasapi::Hooks().Capture = wasapi::clHookState::DefaultCapture();
    wasapi::Hooks().mapFailures.clear();
    wasapi::Hooks().sizeArmed.store(0, std::memory_order_release);
    // Runs with the hook mutex held. That mutex is not recursive, so nothing called from here may
    // take it again.
    wasapi::ResetCaptureState();
}

void wasapi_test_hide(bool bAlsaCards, bool bCapture)
{
    std::lock_guard<std::mutex> Lock(wasapi::Hooks().mtx);
    wasapi::Hooks().bAlsaHidden = bAlsaCards;
    wasapi::Hooks().bCaptureHidden = bCapture;
}

void wasapi_test_script_capture(const char *cpName, const std::vector<clCaptureFormat> &vecAccepted,
                                REFERENCE_TIME iMinimumPeriod, REFERENCE_TIME iDefaultPeriod)
{
    std::lock_guard<std::mutex> Lock(wasapi::Hooks().mtx);
    wasapi::Hooks().Capture = wasapi::clCaptureScript{cpName != nullptr ? cpName : "", true,
                                                      vecAccepted, iMinimumPeriod, iDefaultPeriod};
}

// Arming a method again replaces its entry and starts its count from zero.
void wasapi_test_fail(const char *cpMethod, uint32_t uNth, HRESULT hr)
{
    std::lock_guard<std::mutex> Lock(wasapi::Hooks().mtx);
    wasapi::Hooks().mapFailures[cpMethod] = wasapi::clArmedFailure{uNth, 0, hr};
    // Taken from the map's size because re-arming adds no entry. The release store pairs with the
    // acquire load in Injected.
    wasapi::Hooks().sizeArmed.store(wasapi::Hooks().mapFailures.size(), std::memory_order_release);
}

long wasapi_test_live_objects()
{
    return wasapi::g_lLiveObjects.load();
}
