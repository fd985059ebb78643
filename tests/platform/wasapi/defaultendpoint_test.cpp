// The default render endpoint: the first ALSA playback device that opens, else
// the configuration's "default" PCM, else the capture endpoint, with one
// notice naming the choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wasapi/test_hooks.h"
#include "platform/wasapi/wasapi.h"
#include "tests/support/temp_dir.h"

namespace {

std::mutex g_mtxNotices;
std::vector<std::string> g_vecNotices;

void CollectNotice(char cMark, const char *cpText)
{
    std::lock_guard<std::mutex> Lock(g_mtxNotices);
    g_vecNotices.push_back(std::string(1, cMark) + cpText);
}

std::string Narrow(const char16_t *wcpText)
{
    std::string str;
    for (; *wcpText != 0; wcpText++)
        str.push_back(static_cast<char>(*wcpText));
    return str;
}

// The default endpoint's identifier, "" when there is none.
std::string DefaultId()
{
    IMMDeviceEnumerator *pEnum = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&pEnum)),
              S_OK);
    IMMDevice *pDevice = nullptr;
    std::string strId;
    if (pEnum->GetDefaultAudioEndpoint(eRender, eMultimedia, &pDevice) == S_OK) {
        LPWSTR pwszId = nullptr;
        EXPECT_EQ(pDevice->GetId(&pwszId), S_OK);
        strId = Narrow(pwszId);
        CoTaskMemFree(pwszId);
        pDevice->Release();
    }
    pEnum->Release();
    return strId;
}

// Whether an ALSA card of the machine would be chosen first.
bool MachineHasCards()
{
    wasapi_test_hide(false, true);
    const std::string strId = DefaultId();
    wasapi_test_reset();
    return strId.compare(0, 3, "hw:") == 0;
}

} // namespace

TEST(DefaultEndpoint, ConfiguredDefaultPcmComesBeforeTheCaptureEndpoint)
{
    TempDir Dir;
    const std::string strConfig = Dir / "asound.conf";
    TempDir::WriteBytes(strConfig, "pcm.default { type null }\n");
    setenv("ALSA_CONFIG_PATH", strConfig.c_str(), 1);
    wasapi_test_reset();
    if (MachineHasCards()) GTEST_SKIP() << "a sound card of this machine opens first";
    wasapi_set_notice_handler(CollectNotice);
    EXPECT_EQ(DefaultId(), "alsa:default");
    {
        std::lock_guard<std::mutex> Lock(g_mtxNotices);
        ASSERT_FALSE(g_vecNotices.empty());
        EXPECT_EQ(g_vecNotices.back().substr(0, 31), " Default audio endpoint: alsa:d");
    }
    // A named endpoint is that one or its error, never a substitute.
    IMMDeviceEnumerator *pEnum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&pEnum)),
              S_OK);
    IMMDevice *pDevice = nullptr;
    EXPECT_NE(pEnum->GetDevice(u"hw:CARD=none,DEV=0", &pDevice), S_OK);
    EXPECT_EQ(pDevice, nullptr);
    pEnum->Release();

    // Hiding the ALSA side leaves the capture endpoint.
    wasapi_test_hide(true, false);
    EXPECT_EQ(DefaultId(), "capture");
    wasapi_set_notice_handler(nullptr);
    wasapi_test_reset();
    unsetenv("ALSA_CONFIG_PATH");
}
