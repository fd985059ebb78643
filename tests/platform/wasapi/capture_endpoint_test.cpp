// The capture endpoint's in-memory record: off when the process starts (the endpoint is
// the default output of a machine without playback hardware), on from the first
// wasapi_test_reset. This program must make its first release before any reset, so it
// holds this one test alone.
#include <gtest/gtest.h>

#include "platform/wasapi/test_hooks.h"
#include "platform/wasapi/wasapi.h"

namespace {

// Releases one 441-frame buffer of 32-bit stereo at 44.1 kHz on the capture endpoint.
void ReleaseOneBuffer()
{
    IMMDeviceEnumerator *pEnum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&pEnum)),
              S_OK);
    IMMDevice *pDevice = nullptr;
    ASSERT_EQ(pEnum->GetDevice(u"capture", &pDevice), S_OK);
    IAudioClient *pClient = nullptr;
    ASSERT_EQ(pDevice->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                reinterpret_cast<void **>(&pClient)),
              S_OK);
    WAVEFORMATEXTENSIBLE F{};
    F.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    F.Format.nChannels = 2;
    F.Format.nSamplesPerSec = 44100;
    F.Format.nBlockAlign = 8;
    F.Format.nAvgBytesPerSec = 44100 * 8;
    F.Format.wBitsPerSample = 32;
    F.Format.cbSize = 22;
    F.Samples.wValidBitsPerSample = 32;
    F.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ASSERT_EQ(pClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                  100000, 100000, &F.Format, nullptr),
              S_OK);
    IAudioRenderClient *pRender = nullptr;
    ASSERT_EQ(pClient->GetService(IID_IAudioRenderClient, reinterpret_cast<void **>(&pRender)),
              S_OK);
    BYTE *pData = nullptr;
    ASSERT_EQ(pRender->GetBuffer(441, &pData), S_OK);
    for (uint32_t i = 0; i < 441 * 8; i++)
        pData[i] = static_cast<BYTE>(i);
    ASSERT_EQ(pRender->ReleaseBuffer(441, 0), S_OK);
    pRender->Release();
    pClient->Release();
    pDevice->Release();
    pEnum->Release();
}

TEST(CaptureEndpoint, KeepsNoRecordUntilTheFirstTestReset)
{
    ReleaseOneBuffer();
    EXPECT_TRUE(wasapi_test_capture_record().empty()) << "recorded before any reset";

    wasapi_test_reset();
    ReleaseOneBuffer();
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    ASSERT_EQ(vecRecord.size(), 1u);
    EXPECT_EQ(vecRecord[0].uFrames, 441u);
    ASSERT_EQ(vecRecord[0].vecBytes.size(), 441u * 8);
    EXPECT_EQ(vecRecord[0].vecBytes[5], 5);
    wasapi_test_reset();
    EXPECT_EQ(wasapi_test_live_objects(), 0);
}

} // namespace
