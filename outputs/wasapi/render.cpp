// clWinMiniEngine8's playing side: Start and Stop, opening the exclusive
// event-driven stream, and the render thread that moves one device period
// from the FIFO into the device buffer at every event.
#include <algorithm>

#include "foundation/log.h"
#include "outputs/wasapi/comref.h"
#include "outputs/wasapi/winminiengine8.h"

using wasapi_output::ErrorOf;
using wasapi_output::Fail;
using wasapi_output::Number;
using wasapi_output::ReleaseRef;

namespace {

constexpr int64_t iUnitsPerSecond = 10000000; // 100-ns units
constexpr int64_t iUnitsPerMs = 10000;
// Silent periods released while a pause holds before the stream stops: the
// device buffer holds two periods, so the fade has played by then.
constexpr uint32_t kHeldPeriodsBeforeStop = 2;

void LogLine(const clString &strLine)
{
    g_LogFile.Log(' ', strLine.c_str());
}

// An 8-bit device sample: the top byte with its sign flipped (0x80 is zero).
void PackUInt8(unsigned char *pDst, const int32_t *pSrc, uint64_t uCount)
{
    for (uint64_t i = 0; i < uCount; i++)
        pDst[i] = static_cast<unsigned char>((static_cast<uint32_t>(pSrc[i]) >> 24) ^ 0x80u);
}

// Gives the buffer uBytes bytes, 64-byte aligned and locked (best effort).
void SizeBuffer(clAlignedAlloc &Buffer, uint64_t uBytes)
{
    AlignedBlockFor<unsigned char>(Buffer, uBytes, 64);
    Buffer.Lock();
}

} // namespace

void clWinMiniEngine8::Start()
{
    if (IsActive()) Stop();
    clMiniEngine::Start();
    clThread::Create();
}

void clWinMiniEngine8::Stop()
{
    if (!IsActive()) return;
    clMiniEngine::Stop();
    clThread::Wait();
}

void clWinMiniEngine8::StartAudioClient()
{
    const uint32_t uCarrier = bStreamSDM ? uDeviceRate / 16 : uDeviceRate;
    HRESULT hr = pDevice->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void **>(&pAudioClient));
    if (FAILED(hr)) {
        pAudioClient = nullptr;
        Fail("clWinMiniEngine8::StartAudioClient(): IMMDevice::Activate(IAudioClient)", hr);
    }
    REFERENCE_TIME iDefault = 0, iMinimum = 0;
    hr = pAudioClient->GetDevicePeriod(&iDefault, &iMinimum);
    if (FAILED(hr))
        Fail("clWinMiniEngine8::StartAudioClient(): IAudioClient::GetDevicePeriod()", hr);
    LogLine(clString("WASAPI device period (default/min, ms): ") +
            Number(int64_t{iDefault / iUnitsPerMs}) + "/" +
            Number(int64_t{iMinimum / iUnitsPerMs}));
    if (iPeriod <= 0) {
        iPeriod = iDefault;
        g_LogFile.Log(' ', "Using device default WASAPI period size");
    }
    iPeriod = std::max<int64_t>(iPeriod, iMinimum);
    // The FIFO's block pulls are all or nothing: a period whose pull takes
    // more than half the FIFO and a waiting engine push would wait on each
    // other, so a long period is brought down to fit.
    const uint64_t uCapacity = bStreamSDM ? queueSDM.GetSize() : queuePCM.GetSize();
    const uint64_t uItemsPerFrame =
        static_cast<uint64_t>(uChannels) * (bStreamSDM ? 2 : 1) * (bDualWire ? 2 : 1);
    if (uCapacity > 0 && uItemsPerFrame > 0 && uCarrier > 0) {
        const uint64_t uMaxFrames = uCapacity / 2 / uItemsPerFrame;
        const int64_t iLongest =
            static_cast<int64_t>(uMaxFrames * static_cast<uint64_t>(iUnitsPerSecond) / uCarrier);
        if (iPeriod > iLongest && iLongest >= iMinimum) {
            iPeriod = iLongest;
            g_LogFile.Log('!', (clString("Period time lowered to ") +
                                Number(int64_t{iPeriod / iUnitsPerMs}) +
                                " ms: one period must fit in half the FIFO")
                                   .c_str());
        }
    }
    LogLine(clString("Trying to use ") + Number(int64_t{iPeriod / iUnitsPerMs}) +
            " ms for WASAPI period size.");

    int iIndex = -1;
    for (;;) {
        iIndex = FindFormat(iIndex, uCarrier);
        if (iIndex < 0)
            throw clXWinMiniEngine8("clWinMiniEngine8::StartAudioClient(): no formats available");
        iFormatIndex = iIndex;
        pFormat = &vecDeviceFormats[static_cast<size_t>(iIndex)];
        hr =
            pAudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &pFormat->Format, nullptr);
        if (hr != S_OK)
            Fail("clWinMiniEngine8::StartAudioClient(): IAudioClient::IsFormatSupported()", hr);
        LogLine(clString("Initialize audio device using ") +
                Number(uint64_t{pFormat->Format.nSamplesPerSec}) + "/" +
                Number(uint64_t{pFormat->Samples.wValidBitsPerSample}) + " (" +
                Number(uint64_t{pFormat->Format.wBitsPerSample}) + "), " +
                Number(uint64_t{pFormat->Format.nChannels}) + " channels");
        hr =
            pAudioClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     iPeriod, iPeriod, &pFormat->Format, nullptr);
        if (SUCCEEDED(hr)) break;
        g_LogFile.Log('#', "Failed, trying another format (if available)");
    }

    hEvent = CreateEventW(nullptr, false, false, nullptr);
    if (hEvent == nullptr)
        throw clXWinMiniEngine8("clWinMiniEngine8::StartAudioClient(): CreateEvent()",
                                static_cast<int>(GetLastError()));
    hr = pAudioClient->SetEventHandle(hEvent);
    if (FAILED(hr))
        Fail("clWinMiniEngine8::StartAudioClient(): IAudioClient::SetEventHandle()", hr);
    UINT32 uFrames = 0;
    hr = pAudioClient->GetBufferSize(&uFrames);
    if (FAILED(hr)) Fail("clWinMiniEngine8::StartAudioClient(): IAudioClient::GetBufferSize()", hr);
    uBufferFrames = uFrames;

    uPullFrames = bDualWire ? 2 * static_cast<uint64_t>(uBufferFrames) : uBufferFrames;
    const uint64_t uContainerBytes = pFormat->Format.wBitsPerSample / 8;
    SizeBuffer(allocPull, uPullFrames * 4 * uChannels);
    SizeBuffer(allocChannel, uPullFrames * 4);
    SizeBuffer(allocPacked, uContainerBytes * uPullFrames);

    hr =
        pAudioClient->GetService(IID_IAudioRenderClient, reinterpret_cast<void **>(&pRenderClient));
    if (FAILED(hr)) {
        pRenderClient = nullptr;
        Fail("clWinMiniEngine8::StartAudioClient(): IAudioClient::GetService(IAudioRenderClient)",
             hr);
    }

    const int64_t iFramesPerPeriod = iPeriod * static_cast<int64_t>(uCarrier) / iUnitsPerSecond;
    clString strLine("WASAPI engine started at ");
    if (bStreamSDM) {
        strLine += clString(static_cast<double>(uDeviceRate) / 1000.0) + " kHz / 1 bits / " +
                   Number(uint64_t{pFormat->Format.nChannels}) + " channels, " +
                   Number(int64_t{iFramesPerPeriod * 16});
    } else {
        const uint32_t uShownBits = uDACBits != 0 ? uDACBits : pFormat->Samples.wValidBitsPerSample;
        strLine += clString(static_cast<double>(uCarrier) / 1000.0) + " kHz / " +
                   Number(uint64_t{uShownBits}) + " bits / " +
                   Number(uint64_t{pFormat->Format.nChannels}) + " channels, " +
                   Number(int64_t{iFramesPerPeriod});
    }
    strLine += clString(" frames buffer (") + Number(uint64_t{uChannels}) + "/" +
               Number(uint64_t{uDeviceChannels}) + " channels)";
    LogLine(strLine);
}

int clWinMiniEngine8::RenderPeriod(BYTE *pData, DWORD &dwFlags)
{
    int32_t *pPull = static_cast<int32_t *>(allocPull.GetPtr());
    int iStatus;
    if (!bStreamSDM) {
        // Through the pause and discard gate: a fade plays as data.
        iStatus = PullPCM(pPull, uPullFrames);
        if (iStatus != 0) dwFlags = AUDCLNT_BUFFERFLAGS_SILENT;
    } else {
        // A short FIFO gives the DoP idle pattern, still played (no silent flag).
        uint32_t *pWords = reinterpret_cast<uint32_t *>(pPull);
        iStatus = bDualWire ? PullDoPDualWire(pWords, uPullFrames) : PullDoP(pWords, uPullFrames);
    }
    const uint32_t uContainer = pFormat->Format.wBitsPerSample;
    if (!bDualWire && uDeviceChannels == uChannels) {
        // Single wire, channel i to device channel i: extracting every
        // channel and interleaving it back is the identity, so the whole
        // period converts in one pass, with the same bytes as channel by
        // channel.
        const uint64_t uValues = uPullFrames * uChannels;
        switch (uContainer) {
        case 16:
            PackInt16LSB(pData, pPull, uValues);
            break;
        case 24:
            PackInt24LSB(pData, pPull, uValues);
            break;
        case 32:
            PackInt32LSB(pData, pPull, uValues);
            break;
        case 8:
            PackUInt8(pData, pPull, uValues);
            break;
        default:
            break;
        }
        return iStatus;
    }
    int32_t *pChannel = static_cast<int32_t *>(allocChannel.GetPtr());
    unsigned char *pPacked = static_cast<unsigned char *>(allocPacked.GetPtr());
    for (uint32_t i = 0; i < uChannels; i++) {
        ExtractChannelInt32(pChannel, pPull, i, uChannels, uPullFrames);
        switch (uContainer) {
        case 16:
            PackInt16LSB(pPacked, pChannel, uPullFrames);
            (bDualWire ? InterleavePairInt16 : InterleaveInt16)(pData, pPacked, i, uDeviceChannels,
                                                                uPullFrames);
            break;
        case 24:
            PackInt24LSB(pPacked, pChannel, uPullFrames);
            (bDualWire ? InterleavePairInt24 : InterleaveInt24)(pData, pPacked, i, uDeviceChannels,
                                                                uPullFrames);
            break;
        case 32:
            PackInt32LSB(pPacked, pChannel, uPullFrames);
            (bDualWire ? InterleavePairInt32 : InterleaveInt32)(pData, pPacked, i, uDeviceChannels,
                                                                uPullFrames);
            break;
        case 8:
            PackUInt8(pPacked, pChannel, uPullFrames);
            (bDualWire ? InterleavePairBytes : InterleaveBytes)(pData, pPacked, i, uDeviceChannels,
                                                                uPullFrames);
            break;
        default:
            break;
        }
    }
    return iStatus;
}

void clWinMiniEngine8::PrefillAndStart()
{
    BYTE *pData = nullptr;
    pRenderClient->GetBuffer(uBufferFrames, &pData);
    pRenderClient->ReleaseBuffer(uBufferFrames, AUDCLNT_BUFFERFLAGS_SILENT);
    const HRESULT hr = pAudioClient->Start();
    if (FAILED(hr)) throw clXWinMiniEngine8("IAudioClient::Start()", ErrorOf(hr));
}

bool clWinMiniEngine8::PauseStream()
{
    HRESULT hr = pAudioClient->Stop();
    if (FAILED(hr)) Fail("IAudioClient::Stop()", hr);
    WaitWhilePauseHolds();
    // Stopped while paused: the held FIFO gives nothing more to play.
    if (IsPaused() && !clMiniEngine::IsActive()) return false;
    // The silence still queued is dropped; the restart plays a silent buffer
    // first, as a start does, and then the gate fades in from the next item.
    hr = pAudioClient->Reset();
    if (FAILED(hr)) Fail("IAudioClient::Reset()", hr);
    PrefillAndStart();
    return true;
}

uint32_t clWinMiniEngine8::Execute(void *)
{
    g_LogFile.Log('+', "WASAPI engine running...");
    const HRESULT hrCom = CoInitializeEx(
        nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY);
    if (hrCom != S_OK) {
        LogError("clWinMiniEngine8::Execute", "CoInitializeEx()");
        return 0;
    }
    // The stream keeps the mode it is opened for; a switch takes effect at
    // the next Start.
    bStreamSDM = bSDM.load();
    HANDLE hTask = nullptr;
    bool bStarted = false;
    bool bStreamStopped = false; // left stopped by a pause that a Stop ended
    try {
        InitAudioBase(false);
        StartAudioClient();
        if (bStreamSDM) PrepareDoP(uPullFrames);
        DWORD uTaskIndex = 0;
        hTask = AvSetMmThreadCharacteristicsW(u"Pro Audio", &uTaskIndex);
        if (hTask == nullptr) {
            g_LogFile.LogErrno('#', "clWinMiniEngine8::Execute(): AvSetMmThreadCharacteristics()",
                               static_cast<int>(GetLastError()));
        } else if (!AvSetMmThreadPriority(hTask, AVRT_PRIORITY_CRITICAL)) {
            g_LogFile.LogErrno('#', "clWinMiniEngine8::Execute(): AvSetMmThreadPriority()",
                               static_cast<int>(GetLastError()));
        }
        LogLine(clString("WASAPI engine starting at: ") + Number(uint64_t{GetSampleRate()}));
        PrefillAndStart();
        bStarted = true;
    } catch (const std::exception &e) {
        LogError("clWinMiniEngine8::Execute", e.what());
    } catch (...) {
        LogError("clWinMiniEngine8::Execute", "unknown exception");
    }

    if (bStarted) {
        try {
            uint32_t uHeldPeriods = 0;
            for (;;) {
                const DWORD uWait = WaitForSingleObject(hEvent, 1000);
                if (uWait == WAIT_TIMEOUT) {
                    g_LogFile.Log('-', "Engine stalled...");
                    // A device without events never reaches a pull of status
                    // 3; after Stop the thread ends here instead.
                    if (!IsActive()) break;
                    continue;
                }
                if (uWait != WAIT_OBJECT_0)
                    throw clXWinMiniEngine8("WaitForSingleObject()",
                                            static_cast<int>(GetLastError()));
                BYTE *pData = nullptr;
                HRESULT hr = pRenderClient->GetBuffer(uBufferFrames, &pData);
                if (FAILED(hr)) Fail("IAudioRenderClient::GetBuffer()", hr);
                DWORD dwFlags = 0;
                const int iStatus = RenderPeriod(pData, dwFlags);
                hr = pRenderClient->ReleaseBuffer(uBufferFrames, dwFlags);
                if (FAILED(hr)) Fail("IAudioRenderClient::ReleaseBuffer()", hr);
                if (iStatus == 3) break;
                // Once the device buffer holds only silence after a pause's
                // fade, the stream stops until the pause is lifted.
                uHeldPeriods = iStatus == 1 && PauseHolds() ? uHeldPeriods + 1 : 0;
                if (uHeldPeriods >= kHeldPeriodsBeforeStop) {
                    uHeldPeriods = 0;
                    if (!PauseStream()) {
                        bStreamStopped = true;
                        break;
                    }
                }
            }
        } catch (const std::exception &e) {
            LogError("clWinMiniEngine8::Execute", e.what());
        } catch (...) {
            LogError("clWinMiniEngine8::Execute", "unknown exception");
        }
        if (!bStreamStopped && FAILED(pAudioClient->Stop()))
            g_LogFile.Log('!', "IAudioClient::Stop()");
        if (FAILED(pAudioClient->Reset())) g_LogFile.Log('!', "IAudioClient::Reset()");
    }
    // Also after a failed opening, so that the thread's scheduling and the
    // registration are not left behind.
    if (hTask != nullptr) AvRevertMmThreadCharacteristics(hTask);

    ReleaseRef(pRenderClient);
    ReleaseRef(pAudioClient);
    if (hEvent != nullptr) {
        CloseHandle(hEvent);
        hEvent = nullptr;
    }
    ReleaseDevice();
    CoUninitialize();
    g_LogFile.Log('-', "WASAPI engine stopped");
    return 0;
}
