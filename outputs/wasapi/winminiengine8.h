#pragma once
// clWinMiniEngine8: the output back-end that plays on a WASAPI endpoint in
// exclusive, event-driven mode (here the WASAPI-shaped layer over ALSA and
// the capture endpoint). It lists endpoints for the settings dialog, learns
// the exclusive formats and rates of the chosen one in the order of
// preference of its output type, and runs its own render thread.
#include <cstdint>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "foundation/xml.h"
#include "outputs/miniengine.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/wasapi.h"

class clWinMiniEngine8 : public clMiniEngine, public clThread {
public:
    // Without settings (the settings dialog), or with the "wasapi" element
    // (not owned, may be null). Neither touches the device.
    clWinMiniEngine8();
    explicit clWinMiniEngine8(clXmlElement *pNewSettings);
    // Stops, releases what is held and logs "WinMiniEngine8 uninitialized";
    // never throws.
    ~clWinMiniEngine8() override;

    // Empties and refills vecDevices ("Default endpoint", then the friendly
    // names) and mapDevices (identifier -> name, "" -> "Default endpoint"),
    // releasing every object afterwards. Throws clXWinMiniEngine8.
    void DeviceLookup() override;
    // Opens the endpoint (the "endpoint" setting, or strNewDevice, or the
    // default one), lists its accepted formats and rates in the order of
    // preference of its output type, and closes it again. No accepted format
    // logs "No rates available!" at '#' and leaves the lists empty. In SDM
    // mode the rates are listed in 1-bit terms (x 16). Throws
    // clXWinMiniEngine8, or the clXString of a "period_time" that is no integer.
    void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                    uint32_t uNewPeriodTime) override;
    // Stops, releases the device and the enumerator.
    void Uninitialize() override;
    // With "pack_sdm" 1: switches the mode, scaling vecRates by 16 (to SDM)
    // or 1/16; returns the mode. Without: false, nothing changed.
    bool SetSDM(bool bWanted) override;
    // The base's, then uBits from the first device format at uDeviceRate.
    void SetSampleRate(uint32_t uRate) override;
    // Stops a running stream, activates the FIFO and starts the render
    // thread, which opens the device; its failures go to the log, and the
    // engine notices them through the FIFO (the next push times out).
    void Start() override;
    // When active: deactivates the FIFO and joins the render thread, which
    // plays out what is queued first.
    void Stop() override;
    // One '#' line "where: what".
    virtual void LogError(const char *cpWhere, const char *cpWhat);
    // Tests the 12 rates with one (container, valid bits) pair on
    // pAudioClient, recording each accepted one; returns vecRates' size.
    virtual uint32_t DiscoverRates(uint32_t uContainer, uint32_t uValid);

    // Creates pEnumerator, enumerates when mapDevices is empty and, unless
    // bListOnly, reads the settings and opens pDevice. Throws
    // clXWinMiniEngine8 (or clXString for "period_time").
    void InitAudioBase(bool bListOnly);
    // Index of the first device format after iAfter at uRate; -1 when none.
    int FindFormat(int iAfter, uint32_t uRate);
    // On the render thread, after InitAudioBase: activates pAudioClient,
    // chooses the period (the device default, or "period_time"; never below
    // the minimum, never so long that one period's pull takes more than
    // half the FIFO) and the first format at the carrier rate that opens,
    // creates hEvent, sizes the buffers and gets pRenderClient. Throws
    // clXWinMiniEngine8.
    void StartAudioClient();

    int32_t iFormatIndex;   // format the stream was opened with; -1 none
    uint64_t uPullFrames;   // frames taken from the FIFO per device period
    int32_t iOutputType;    // 0 default, 1 speakers, 2 headphones, 3 S/PDIF
    HANDLE hEvent;          // the stream's buffer event, or null
    uint32_t uBufferFrames; // frames of the device buffer; 0 without a stream
    int64_t iPeriod;        // period to ask for, 100-ns units; <= 0: the default
    WAVEFORMATEXTENSIBLE *pFormat;
    std::vector<WAVEFORMATEXTENSIBLE> vecDeviceFormats; // accepted, in discovery order
    IMMDeviceEnumerator *pEnumerator;
    IMMDevice *pDevice;
    IAudioClient *pAudioClient;
    IAudioRenderClient *pRenderClient;
    clString strEndpoint;     // identifier to open; empty for the default endpoint
    clString strEndpointName; // friendly name of the opened endpoint
    clAlignedAlloc allocPull, allocChannel, allocPacked;

protected:
    // The render thread.
    uint32_t Execute(void *vpArg) override;

private:
    // Releases pDevice and pEnumerator, uBufferFrames = 0, logs.
    void ReleaseDevice();
    // One device period from the FIFO into the device buffer (a render pass
    // after the wait); returns the pull status.
    int RenderPeriod(BYTE *pData, DWORD &dwFlags);
    // Releases one silent buffer and starts the stream. Throws clXWinMiniEngine8.
    void PrefillAndStart();
    // While a pause holds: stops the stream, waits without a period loop
    // until the pause is lifted, a discard comes or Stop deactivates the
    // FIFO, then resets and restarts it; false (the stream left stopped)
    // when Stop came while still paused. Throws clXWinMiniEngine8.
    bool PauseStream();

    // The mode the running stream was opened for, read once per stream.
    bool bStreamSDM = false;
};
