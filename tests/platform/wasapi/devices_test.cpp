// The WASAPI-shaped layer's discovery half: enumeration, the default
// endpoint, the capture endpoint's formats and periods, ALSA PCMs by name
// through a test configuration, injected failures and the live-object count;
// and the capture endpoint's running and manual clocks.
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wasapi/test_hooks.h"
#include "platform/wasapi/wasapi.h"
#include "tests/support/alsa_config.h"

namespace {

// Widens one char to one code unit, which is right for the ASCII names used here but not for
// multi-byte text.
std::u16string U16(const char *cpText)
{
    std::u16string str;
    for (; *cpText != 0; cpText++)
        str.push_back(static_cast<char16_t>(*cpText));
    return str;
}

// Keeps the low byte of each unit, so it too is meant for ASCII.
std::string Narrow(const char16_t *wcpText)
{
    std::string str;
    for (; *wcpText != 0; wcpText++)
        str.push_back(static_cast<char>(*wcpText));
    return str;
}

// Builds a consistent PCM format from the container size, valid bits, rate and channels. Tests
// that need a malformed one change a field afterwards.
WAVEFORMATEXTENSIBLE Format(uint32_t uContainer, uint32_t uValid, uint32_t uRate,
                            uint32_t uChannels)
{
    WAVEFORMATEXTENSIBLE F{};
    F.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    F.Format.nChannels = static_cast<WORD>(uChannels);
    F.Format.nSamplesPerSec = uRate;
    // The block size follows the container and not the valid bits: 32-bit stereo gives 32 / 8 * 2
    // = 8 bytes a frame, and at 44100 Hz that is 352800 bytes a second.
    F.Format.nBlockAlign = static_cast<WORD>(uContainer / 8 * uChannels);
    F.Format.nAvgBytesPerSec = uRate * F.Format.nBlockAlign;
    F.Format.wBitsPerSample = static_cast<WORD>(uContainer);
    // The extensible format adds 22 bytes after the plain WAVEFORMATEX.
    F.Format.cbSize = 22;
    F.Samples.wValidBitsPerSample = static_cast<WORD>(uValid);
    F.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return F;
}

// Gives each test a fresh layer and an enumerator, and expects no live object at the end. A test
// must therefore release whatever it gets from Device, Activate and the calls on them.
class WasapiLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        wasapi_test_reset();
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&pEnum)),
                  S_OK);
    }
    void TearDown() override
    {
        if (pEnum != nullptr) pEnum->Release();
        wasapi_test_reset();
        EXPECT_EQ(wasapi_test_live_objects(), 0);
    }
    // Returns a client that the caller must release. A failure is recorded but does not stop the
    // test, so the result may then be null.
    IAudioClient *Activate(IMMDevice *pDevice)
    {
        IAudioClient *pClient = nullptr;
        EXPECT_EQ(pDevice->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void **>(&pClient)),
                  S_OK);
        return pClient;
    }
    // Opens an endpoint by its identifier, with the same ownership and failure behaviour as
    // Activate.
    IMMDevice *Device(const char *cpId)
    {
        IMMDevice *pDevice = nullptr;
        EXPECT_EQ(pEnum->GetDevice(U16(cpId).c_str(), &pDevice), S_OK) << cpId;
        return pDevice;
    }

    IMMDeviceEnumerator *pEnum = nullptr;
};

TEST_F(WasapiLayer, CaptureEndpointIsEnumeratedLastWithItsNameAndIsTheFallbackDefault)
{
    // The first flag hides the ALSA devices and the second the capture endpoint. With ALSA hidden
    // the result does not depend on the machine's sound cards, and the count below must be 1.
    wasapi_test_hide(true, false);
    IMMDeviceCollection *pCollection = nullptr;
    ASSERT_EQ(pEnum->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &pCollection), S_OK);
    UINT uCount = 0;
    ASSERT_EQ(pCollection->GetCount(&uCount), S_OK);
    ASSERT_EQ(uCount, 1u);
    IMMDevice *pBeyond = nullptr;
    // Index 1 is the first past the end of a one-item collection. Failing HRESULT values are
    // negative, and the output pointer must stay null.
    EXPECT_LT(pCollection->Item(1, &pBeyond), 0);
    EXPECT_EQ(pBeyond, nullptr);
    IMMDevice *pDevice = nullptr;
    ASSERT_EQ(pCollection->Item(0, &pDevice), S_OK);
    LPWSTR pwszId = nullptr;
    ASSERT_EQ(pDevice->GetId(&pwszId), S_OK);
    EXPECT_EQ(Narrow(pwszId), "capture");
    // The identifier is allocated for the caller, who frees it with CoTaskMemFree. pwszId is used
    // again further down.
    CoTaskMemFree(pwszId);
    IPropertyStore *pStore = nullptr;
    ASSERT_EQ(pDevice->OpenPropertyStore(STGM_READ, &pStore), S_OK);
    PROPVARIANT varName;
    PropVariantInit(&varName);
    ASSERT_EQ(pStore->GetValue(PKEY_Device_FriendlyName, &varName), S_OK);
    ASSERT_EQ(varName.vt, VT_LPWSTR);
    EXPECT_EQ(Narrow(varName.pwszVal), "Capture endpoint");
    PropVariantClear(&varName);
    pStore->Release();
    pDevice->Release();
    pCollection->Release();

    IMMDevice *pDefault = nullptr;
    ASSERT_EQ(pEnum->GetDefaultAudioEndpoint(eRender, eMultimedia, &pDefault), S_OK);
    ASSERT_EQ(pDefault->GetId(&pwszId), S_OK);
    EXPECT_EQ(Narrow(pwszId), "capture");
    CoTaskMemFree(pwszId);
    pDefault->Release();

    // With both kinds hidden nothing is left to fall back on. These calls hand out no device, so
    // there is nothing to release after them.
    wasapi_test_hide(true, true);
    EXPECT_EQ(pEnum->GetDefaultAudioEndpoint(eRender, eMultimedia, &pDefault),
              HRESULT_FROM_ERRNO(ENOENT));
    EXPECT_EQ(pEnum->GetDevice(u"capture", &pDefault), HRESULT_FROM_ERRNO(ENOENT));
    EXPECT_EQ(pEnum->GetDevice(u"no such device", &pDefault), HRESULT_FROM_ERRNO(ENOENT));
}

TEST_F(WasapiLayer, CaptureEndpointTakesEveryPairAtTheTwelveRates)
{
    IMMDevice *pDevice = Device("capture");
    IAudioClient *pClient = Activate(pDevice);
    struct Case {
        WAVEFORMATEXTENSIBLE F;
        HRESULT hr;
    };
    // The accepted rows reach up to 32 channels and 1536000 Hz, which is 196608000 bytes a second
    // and still fits the 32-bit field. The refused rows have one channel too many, 12 valid bits
    // in a 16-bit container, more valid bits than the container holds, and a rate of 32000 Hz.
    const Case aCases[] = {
        {Format(32, 32, 44100, 2), S_OK},
        {Format(32, 18, 1536000, 32), S_OK},
        {Format(24, 16, 352800, 1), S_OK},
        {Format(8, 8, 48000, 8), S_OK},
        {Format(16, 16, 44100, 33), AUDCLNT_E_UNSUPPORTED_FORMAT},
        {Format(16, 12, 44100, 2), AUDCLNT_E_UNSUPPORTED_FORMAT},
        {Format(24, 32, 44100, 2), AUDCLNT_E_UNSUPPORTED_FORMAT},
        {Format(32, 24, 32000, 2), AUDCLNT_E_UNSUPPORTED_FORMAT},
    };
    for (const Case &C : aCases)
        EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &C.F.Format, nullptr),
                  C.hr)
            << C.F.Format.wBitsPerSample << "/" << C.F.Samples.wValidBitsPerSample << " "
            << C.F.Format.nSamplesPerSec << " x" << C.F.Format.nChannels;
    // Shared mode, a malformed block size and a plain format are refused.
    WAVEFORMATEXTENSIBLE F = Format(32, 32, 44100, 2);
    EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &F.Format, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    // Two 32-bit channels need 8 bytes a frame, so 6 contradicts the other fields.
    F.Format.nBlockAlign = 6;
    EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &F.Format, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    F = Format(32, 32, 44100, 2);
    // The tag still says extensible, but a size of 0 says that no extension follows.
    F.Format.cbSize = 0;
    EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &F.Format, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    // Times are in units of 100 ns, so the default period of 100000 is 10 ms and the minimum of
    // 30000 is 3 ms.
    REFERENCE_TIME iDefault = 0, iMinimum = 0;
    ASSERT_EQ(pClient->GetDevicePeriod(&iDefault, &iMinimum), S_OK);
    EXPECT_EQ(iDefault, 100000);
    EXPECT_EQ(iMinimum, 30000);
    pClient->Release();
    pDevice->Release();
}

TEST_F(WasapiLayer, ScriptedCaptureEndpoint)
{
    // The format's four numbers come in the order that Format takes them. The periods are given
    // minimum first, 2 ms and then 5 ms, while GetDevicePeriod returns the default first.
    wasapi_test_script_capture("Digital Out", {{24, 24, 96000, 2}}, 20000, 50000);
    IMMDevice *pDevice = Device("capture");
    IAudioClient *pClient = Activate(pDevice);
    const WAVEFORMATEXTENSIBLE Yes = Format(24, 24, 96000, 2);
    // Differs from the scripted format in its rate alone, which shows that the script replaces the
    // endpoint's usual formats and does not add to them.
    const WAVEFORMATEXTENSIBLE No = Format(24, 24, 48000, 2);
    EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &Yes.Format, nullptr), S_OK);
    EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &No.Format, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    REFERENCE_TIME iDefault = 0, iMinimum = 0;
    ASSERT_EQ(pClient->GetDevicePeriod(&iDefault, &iMinimum), S_OK);
    EXPECT_EQ(iDefault, 50000);
    EXPECT_EQ(iMinimum, 20000);
    IPropertyStore *pStore = nullptr;
    ASSERT_EQ(pDevice->OpenPropertyStore(STGM_READ, &pStore), S_OK);
    PROPVARIANT varName;
    ASSERT_EQ(pStore->GetValue(PKEY_Device_FriendlyName, &varName), S_OK);
    EXPECT_EQ(Narrow(varName.pwszVal), "Digital Out");
    PropVariantClear(&varName);
    pStore->Release();
    pClient->Release();
    pDevice->Release();
}

TEST_F(WasapiLayer, InjectedFailureHitsTheNthCallOnly)
{
    // Counting starts when the failure is armed and goes by the call's name, so the GetDevice made
    // by Device does not use up a turn.
    wasapi_test_fail("IMMDevice::GetId", 2, HRESULT_FROM_ERRNO(EIO));
    IMMDevice *pDevice = Device("capture");
    LPWSTR pwszId = nullptr;
    ASSERT_EQ(pDevice->GetId(&pwszId), S_OK);
    CoTaskMemFree(pwszId);
    EXPECT_EQ(pDevice->GetId(&pwszId), HRESULT_FROM_ERRNO(EIO));
    ASSERT_EQ(pDevice->GetId(&pwszId), S_OK);
    CoTaskMemFree(pwszId);
    // The enumerator made in SetUp came before this was armed, so the next creation is call 1. It
    // must leave pOther null and add no live object.
    wasapi_test_fail("CoCreateInstance", 1, HRESULT_FROM_ERRNO(ENOMEM));
    IMMDeviceEnumerator *pOther = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&pOther)),
              HRESULT_FROM_ERRNO(ENOMEM));
    EXPECT_EQ(pOther, nullptr);
    EXPECT_EQ(wasapi_test_live_objects(), 2); // the enumerator and the device
    pDevice->Release();
}

// A step plays one period of the running stream and no other: none before
// IAudioClient::Start (the silent buffer released there is no stepped
// period) or after Stop, and a step retried after a time-out does not signal
// the period it is still waiting for a second time.
TEST_F(WasapiLayer, ManualClockStepsOnePeriodOfTheRunningStreamOnly)
{
    // Periods now come from wasapi_test_capture_step and not from time passing, so a wait of 0 ms
    // gives a definite answer.
    wasapi_test_capture_manual_clock(true);
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    IMMDevice *pDevice = Device("capture");
    IAudioClient *pClient = Activate(pDevice);
    const WAVEFORMATEXTENSIBLE F = Format(32, 32, 44100, 2);
    // 100000 units are 10 ms, which at 44100 Hz is 441 frames, the size of the buffers released
    // below.
    ASSERT_EQ(pClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                  100000, 100000, &F.Format, nullptr),
              S_OK);
    // An auto-reset event that starts unset: a successful wait uses up its signal, so a second
    // wait succeeds only if the event was signalled again.
    HANDLE hEvent = CreateEventW(nullptr, false, false, nullptr);
    ASSERT_NE(hEvent, nullptr);
    ASSERT_EQ(pClient->SetEventHandle(hEvent), S_OK);
    IAudioRenderClient *pRender = nullptr;
    ASSERT_EQ(pClient->GetService(IID_IAudioRenderClient, reinterpret_cast<void **>(&pRender)),
              S_OK);
    // Plays the renderer's part by filling one period. An ASSERT in here leaves just the lambda,
    // and the test itself goes on.
    const auto Release = [&](DWORD dwFlags) {
        BYTE *pData = nullptr;
        ASSERT_EQ(pRender->GetBuffer(441, &pData), S_OK);
        ASSERT_EQ(pRender->ReleaseBuffer(441, dwFlags), S_OK);
    };
    Release(AUDCLNT_BUFFERFLAGS_SILENT);
    EXPECT_FALSE(wasapi_test_capture_step(100));
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "a step before the start";

    ASSERT_EQ(pClient->Start(), S_OK);
    // Nothing renders here: the step times out with its period signalled.
    EXPECT_FALSE(wasapi_test_capture_step(10));
    // Takes the signal the step gave. The next step still waits for the same period, so the wait
    // after it must find nothing.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(wasapi_test_capture_step(10));
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "one period signalled twice";
    Release(0);
    // The silent buffer released before the start is recorded as well, which makes two.
    EXPECT_EQ(wasapi_test_capture_record().size(), 2u);

    ASSERT_EQ(pClient->Stop(), S_OK);
    EXPECT_FALSE(wasapi_test_capture_step(100));
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "a step after the stop";
    pRender->Release();
    pClient->Release();
    pDevice->Release();
    // Closed after the client is released, because the client was given this handle.
    CloseHandle(hEvent);
}

// The running clock ends a period at each of its deadlines: a poll before
// the first finds none, periods that passed unwaited count as one, a Signal
// ends a wait at once, and after Stop a wait times out.
TEST_F(WasapiLayer, CaptureClockEndsPeriodsAtItsDeadlinesAndCoalescesMissedOnes)
{
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    IMMDevice *pDevice = Device("capture");
    IAudioClient *pClient = Activate(pDevice);
    const WAVEFORMATEXTENSIBLE F = Format(32, 32, 44100, 2);
    // A period of 2 s, so that the checks between two deadlines have time.
    ASSERT_EQ(pClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                  20000000, 20000000, &F.Format, nullptr),
              S_OK);
    HANDLE hEvent = CreateEventW(nullptr, false, false, nullptr);
    ASSERT_NE(hEvent, nullptr);
    ASSERT_EQ(pClient->SetEventHandle(hEvent), S_OK);
    // Taken before Start, so the first deadline cannot come less than 2 s after it and the lower
    // bound checked below holds on a slow machine too.
    const auto tpStart = std::chrono::steady_clock::now();
    ASSERT_EQ(pClient->Start(), S_OK);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "a period before its deadline";
    // Sets the event by hand long before the first deadline. The wait after it uses that signal
    // up, so the following wait can end only at the deadline.
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_EQ(WaitForSingleObject(hEvent, 10000), WAIT_OBJECT_0) << "a Signal ends the wait";
    // The first deadline passes during this wait (it may wait up to 10 s).
    EXPECT_EQ(WaitForSingleObject(hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_GE(std::chrono::steady_clock::now() - tpStart, std::chrono::seconds(2));
    // Two more deadlines pass unwaited: one period is due, not two.
    std::this_thread::sleep_until(tpStart + std::chrono::milliseconds(6200));
    // Deadlines fall about 2, 4 and 6 s after the start. The first was waited for, and those at 4
    // and 6 have passed by 6.2 s. The next comes near 8 s, which leaves about 1.8 s for both
    // polls.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "missed periods counted twice";
    ASSERT_EQ(pClient->Stop(), S_OK);
    EXPECT_EQ(WaitForSingleObject(hEvent, 50), WAIT_TIMEOUT) << "a period after the stop";
    pClient->Release();
    pDevice->Release();
    CloseHandle(hEvent);
}

TEST_F(WasapiLayer, AlsaPcmByNameMapsFormatsToItsSampleFormats)
{
    // Created before the device is opened, because the PCM named below comes from this test
    // configuration and not from the machine.
    AlsaTestConfig Config;
    IMMDevice *pDevice = Device("alsa:aurivale_null");
    IAudioClient *pClient = Activate(pDevice);
    // The null PCM resolves every bit of each container.
    struct Case {
        uint32_t uContainer, uValid;
        HRESULT hr;
    };
    // For this PCM the valid bits must equal the container, unlike the capture endpoint, which
    // accepts 24/16. The last row has equal sizes too, but 12 bits is no container the layer can
    // map.
    const Case aCases[] = {
        {32, 32, S_OK},
        {32, 24, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {24, 24, S_OK},
        {24, 20, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {16, 16, S_OK},
        {8, 8, S_OK},
        {12, 12, AUDCLNT_E_UNSUPPORTED_FORMAT},
    };
    for (const Case &C : aCases) {
        const WAVEFORMATEXTENSIBLE F = Format(C.uContainer, C.uValid, 192000, 8);
        EXPECT_EQ(pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &F.Format, nullptr), C.hr)
            << C.uContainer << "/" << C.uValid;
    }
    REFERENCE_TIME iDefault = 0, iMinimum = 0;
    ASSERT_EQ(pClient->GetDevicePeriod(&iDefault, &iMinimum), S_OK);
    // Just a lower bound of 1 ms is checked for the minimum, while the default must be exactly 10
    // ms.
    EXPECT_GE(iMinimum, 10000);
    EXPECT_EQ(iDefault, 100000);
    pClient->Release();
    pDevice->Release();

    // A PCM the configuration does not define fails at Activate.
    IMMDevice *pMissing = Device("alsa:aurivale_missing");
    // Getting the device succeeds even for an undefined name, so the error appears on activation.
    // The client pointer must stay null, which leaves the device alone to release.
    IAudioClient *pClient2 = nullptr;
    EXPECT_LT(pMissing->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void **>(&pClient2)),
              0);
    EXPECT_EQ(pClient2, nullptr);
    pMissing->Release();
}

} // namespace
