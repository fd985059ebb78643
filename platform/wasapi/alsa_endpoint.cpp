// ALSA endpoints of the WASAPI layer: the playback PCMs of every card, opened
// as hw: devices (exclusive, no mixing plug-in), or any PCM by name.
#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <poll.h>
#include <string>

#include "platform/wasapi/endpoint.h"

namespace wasapi {
namespace {

// ALSA reports what fails to standard error by default; here every failure
// reaches the caller as an HRESULT instead.
void QuietAlsaErrors(const char *, int, const char *, int, const char *, ...) {}

// The handler is global to the ALSA library, so one installation is enough. The functions below
// that open or list PCMs call this first.
void InstallErrorHandler()
{
    static std::once_flag Once;
    std::call_once(Once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

// The ALSA sample format of a little-endian container, or UNKNOWN.
snd_pcm_format_t ContainerFormat(uint32_t uContainer)
{
    switch (uContainer) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    // Three packed bytes per sample; S24_LE would take four bytes and not match a 24-bit
    // container.
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

// Hardware parameters that free themselves.
class clHwParams {
public:
    // If the allocation fails pParams stays null, so users check Get() before passing it to ALSA.
    clHwParams() { snd_pcm_hw_params_malloc(&pParams); }
    ~clHwParams()
    {
        if (pParams != nullptr) snd_pcm_hw_params_free(pParams);
    }
    // A copy would free the same parameters twice.
    clHwParams(const clHwParams &) = delete;
    clHwParams &operator=(const clHwParams &) = delete;
    snd_pcm_hw_params_t *Get() const { return pParams; }

private:
    snd_pcm_hw_params_t *pParams = nullptr;
};

// One playback PCM, opened non-blocking and owned from construction to destruction. Initialize
// configures it and stores the format and poll descriptors that Write and WaitDevice rely on, so
// it comes before them. SetEvent routes the event's wait to WaitDevice, which reports when a
// period fits; Write then fills it.
class clAlsaStream : public clEndpointStream {
public:
    clAlsaStream(snd_pcm_t *pNewPcm, std::string strNewName)
        : pPcm(pNewPcm), strName(std::move(strNewName))
    {
    }
    ~clAlsaStream() override
    {
        // The event's callback captures this object, so it is removed before the PCM goes away.
        // The event must therefore still exist here.
        if (pEvent != nullptr) pEvent->SetDeviceWait(nullptr);
        // Discards what is still queued instead of playing it out.
        snd_pcm_drop(pPcm);
        snd_pcm_close(pPcm);
    }
    clAlsaStream(const clAlsaStream &) = delete;
    clAlsaStream &operator=(const clAlsaStream &) = delete;

    // Narrows a scratch copy of the device's full configuration space step by step; a step that
    // fails means no match. Nothing is installed on the PCM, so this can be asked before
    // Initialize.
    bool IsFormatSupported(const WAVEFORMATEXTENSIBLE &Format) override
    {
        const snd_pcm_format_t eFormat = ContainerFormat(Format.Format.wBitsPerSample);
        if (eFormat == SND_PCM_FORMAT_UNKNOWN) return false;
        clHwParams Params;
        snd_pcm_hw_params_t *pHw = Params.Get();
        if (pHw == nullptr || snd_pcm_hw_params_any(pPcm, pHw) < 0) return false;
        // Resampling is switched off and the rate set with direction 0, so only a rate the device
        // runs exactly passes, not one a plug-in would convert.
        if (snd_pcm_hw_params_set_rate_resample(pPcm, pHw, 0) < 0 ||
            snd_pcm_hw_params_set_access(pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pPcm, pHw, eFormat) < 0 ||
            snd_pcm_hw_params_set_channels(pPcm, pHw, Format.Format.nChannels) < 0 ||
            snd_pcm_hw_params_set_rate(pPcm, pHw, Format.Format.nSamplesPerSec, 0) < 0)
            return false;
        // The valid bits sit at the top of the container: the device takes
        // (C, V) when V is what it resolves of that container.
        const int iSignificant = snd_pcm_hw_params_get_sbits(pHw);
        if (iSignificant <= 0) return false;
        const uint32_t uContainer = Format.Format.wBitsPerSample;
        // Capped at the container size. A device resolving 24 bits of a 32-bit container takes
        // (32, 24) and refuses (32, 32) and (32, 16).
        const uint32_t uResolved =
            static_cast<uint32_t>(iSignificant) < uContainer ? iSignificant : uContainer;
        return Format.Samples.wValidBitsPerSample == uResolved;
    }

    // Returns 0 or a positive errno, not an HRESULT. Only the access mode is fixed, so the range
    // spans all the formats and rates of the device, and a particular format may allow less.
    int GetDevicePeriod(REFERENCE_TIME &iDefault, REFERENCE_TIME &iMinimum) override
    {
        clHwParams Params;
        snd_pcm_hw_params_t *pHw = Params.Get();
        if (pHw == nullptr) return ENOMEM;
        int iError = snd_pcm_hw_params_any(pPcm, pHw);
        if (iError >= 0)
            iError = snd_pcm_hw_params_set_access(pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED);
        unsigned int uMinUs = 0, uMaxUs = 0;
        int iDir = 0;
        if (iError >= 0) iError = snd_pcm_hw_params_get_period_time_min(pHw, &uMinUs, &iDir);
        iDir = 0;
        if (iError >= 0) iError = snd_pcm_hw_params_get_period_time_max(pHw, &uMaxUs, &iDir);
        if (iError < 0) return -iError;
        // Plug-ins may report no lower bound; a period is at least 1 ms here.
        if (uMinUs < 1000) uMinUs = 1000;
        // The maximum is lifted to the minimum first, so that the two clamps of the default below
        // cannot contradict each other. With a range of 1000 to 5000 us the default of 10000
        // becomes 5000.
        if (uMaxUs < uMinUs) uMaxUs = uMinUs;
        unsigned int uDefaultUs = 10000;
        if (uDefaultUs < uMinUs) uDefaultUs = uMinUs;
        if (uDefaultUs > uMaxUs) uDefaultUs = uMaxUs;
        // Microseconds to 100-ns units: 10000 us becomes 100000.
        iMinimum = static_cast<REFERENCE_TIME>(uMinUs) * 10;
        iDefault = static_cast<REFERENCE_TIME>(uDefaultUs) * 10;
        return 0;
    }

    // Sets hardware parameters, then software parameters, then fetches the poll descriptors. From
    // the first failing ALSA call on, iError stays negative and the remaining steps of that group
    // are skipped. uPeriodFrames is written only after both groups succeeded.
    HRESULT Initialize(const WAVEFORMATEXTENSIBLE &Format, REFERENCE_TIME iPeriodicity,
                       uint32_t &uPeriodFrames) override
    {
        // Kept in the member because Write needs it to produce silence.
        eFormat = ContainerFormat(Format.Format.wBitsPerSample);
        // The full check is needed although the format is set again below: setting it does not
        // compare the valid bits.
        if (eFormat == SND_PCM_FORMAT_UNKNOWN || !IsFormatSupported(Format))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        clHwParams Params;
        snd_pcm_hw_params_t *pHw = Params.Get();
        if (pHw == nullptr) return HRESULT_FROM_ERRNO(ENOMEM);
        // 100-ns units to microseconds: 100000 becomes 10000.
        unsigned int uPeriodUs = static_cast<unsigned int>(iPeriodicity / 10);
        int iDir = 0;
        int iError = snd_pcm_hw_params_any(pPcm, pHw);
        if (iError >= 0) iError = snd_pcm_hw_params_set_rate_resample(pPcm, pHw, 0);
        if (iError >= 0)
            iError = snd_pcm_hw_params_set_access(pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (iError >= 0) iError = snd_pcm_hw_params_set_format(pPcm, pHw, eFormat);
        if (iError >= 0)
            iError = snd_pcm_hw_params_set_channels(pPcm, pHw, Format.Format.nChannels);
        if (iError >= 0)
            iError = snd_pcm_hw_params_set_rate(pPcm, pHw, Format.Format.nSamplesPerSec, 0);
        // The device may choose a neighbouring period, so the length in frames is read back
        // afterwards rather than computed from the request.
        if (iError >= 0)
            iError = snd_pcm_hw_params_set_period_time_near(pPcm, pHw, &uPeriodUs, &iDir);
        snd_pcm_uframes_t uPeriod = 0;
        if (iError >= 0) iError = snd_pcm_hw_params_get_period_size(pHw, &uPeriod, &iDir);
        // Two periods, one playing while the other is filled: 10 ms at 48000 Hz is 480 frames, so
        // a buffer of 960 is requested. The device may settle on a near size.
        snd_pcm_uframes_t uBuffer = uPeriod * 2;
        if (iError >= 0) iError = snd_pcm_hw_params_set_buffer_size_near(pPcm, pHw, &uBuffer);
        // Installs the chosen configuration and leaves the PCM prepared, so it can be written to
        // without a separate prepare.
        if (iError >= 0) iError = snd_pcm_hw_params(pPcm, pHw);
        if (iError < 0) return HRESULT_FROM_ERRNO(-iError);
        snd_pcm_sw_params_t *pSw = nullptr;
        if (snd_pcm_sw_params_malloc(&pSw) < 0) return HRESULT_FROM_ERRNO(ENOMEM);
        snd_pcm_uframes_t uBoundary = 0;
        iError = snd_pcm_sw_params_current(pPcm, pSw);
        if (iError >= 0) iError = snd_pcm_sw_params_get_boundary(pSw, &uBoundary);
        // The stream starts only by Start: the threshold lies beyond the buffer.
        if (iError >= 0) iError = snd_pcm_sw_params_set_start_threshold(pPcm, pSw, uBoundary);
        // The PCM reports ready only once a whole period is free, which is what WaitDevice waits
        // for.
        if (iError >= 0) iError = snd_pcm_sw_params_set_avail_min(pPcm, pSw, uPeriod);
        if (iError >= 0) iError = snd_pcm_sw_params(pPcm, pSw);
        // Freed before the error check, so the failure path does not leak it.
        snd_pcm_sw_params_free(pSw);
        if (iError < 0) return HRESULT_FROM_ERRNO(-iError);
        if (uPeriod == 0 || uPeriod > 0x7FFFFFFF) return HRESULT_FROM_ERRNO(EINVAL);
        uPeriodFrames = static_cast<uint32_t>(uPeriod);
        uChannels = Format.Format.nChannels;
        uBlockAlign = Format.Format.nBlockAlign;
        const int iCount = snd_pcm_poll_descriptors_count(pPcm);
        if (iCount <= 0) return HRESULT_FROM_ERRNO(EINVAL);
        // A PCM may have several descriptors, so the count is asked for; WaitDevice polls this
        // same array each time.
        vecPoll.resize(static_cast<size_t>(iCount));
        if (snd_pcm_poll_descriptors(pPcm, vecPoll.data(), static_cast<unsigned int>(iCount)) < 0)
            return HRESULT_FROM_ERRNO(EINVAL);
        return S_OK;
    }

    // The event is borrowed and must not be null. It has to outlive this stream or be replaced by
    // another call, as both this method and the destructor use the old pointer.
    void SetEvent(clEvent *pNewEvent) override
    {
        if (pEvent != nullptr) pEvent->SetDeviceWait(nullptr);
        pEvent = pNewEvent;
        pEvent->SetDeviceWait([this](DWORD uMilliseconds) { return WaitDevice(uMilliseconds); });
    }

    // Writes all the frames or returns an error. A busy device is waited for and one underrun per
    // call is repaired; a second underrun or another error ends the call, possibly with part of
    // the frames already queued.
    HRESULT Write(BYTE *pData, uint32_t uFrames, bool bSilent) override
    {
        // Overwrites the caller's buffer. The format decides the value, as unsigned 8-bit silence
        // is 0x80, not 0. The count is in samples: 480 stereo frames are 960.
        if (bSilent) snd_pcm_format_set_silence(eFormat, pData, uFrames * uChannels);
        uint32_t uDone = 0;
        bool bRecovered = false;
        int iBusyWaits = 0;
        while (uDone < uFrames) {
            // A write may take only part of the frames: after 200 frames of 4 bytes the next one
            // starts at byte 800.
            const snd_pcm_sframes_t iWritten = snd_pcm_writei(
                pPcm, pData + static_cast<size_t>(uDone) * uBlockAlign, uFrames - uDone);
            if (iWritten >= 0) {
                uDone += static_cast<uint32_t>(iWritten);
                continue;
            }
            // The PCM is non-blocking, so a full buffer gives EAGAIN. Up to 100 waits of 10 ms,
            // about a second in the whole call, are allowed; after that EAGAIN is returned as the
            // error.
            if (iWritten == -EAGAIN && ++iBusyWaits <= 100) {
                snd_pcm_wait(pPcm, 10);
                continue;
            }
            // EPIPE is an underrun: the PCM has stopped and takes no data until it is prepared
            // again. The loop then goes on from uDone.
            if (iWritten == -EPIPE && !bRecovered) {
                if (!bUnderrunNoticed) {
                    Notice('-',
                           ("ALSA underrun on " + strName + ", stream prepared again").c_str());
                    bUnderrunNoticed = true;
                }
                const int iError = snd_pcm_prepare(pPcm);
                if (iError < 0) return HRESULT_FROM_ERRNO(-iError);
                bRecovered = true;
                continue;
            }
            return HRESULT_FROM_ERRNO(static_cast<int>(-iWritten));
        }
        // A prepared stream waits for Start; one that ran before goes on.
        if (bRecovered && bStarted) {
            const int iError = snd_pcm_start(pPcm);
            if (iError < 0) return HRESULT_FROM_ERRNO(-iError);
        }
        return S_OK;
    }

    HRESULT Start() override
    {
        const int iError = snd_pcm_start(pPcm);
        if (iError < 0) return HRESULT_FROM_ERRNO(-iError);
        // Set only after a successful start, so that Write restarts a repaired stream only if it
        // was running.
        bStarted = true;
        return S_OK;
    }

    HRESULT Stop() override
    {
        // Cleared before the drop, so a Write that repairs an underrun afterwards leaves the
        // stream stopped.
        bStarted = false;
        // Drops the queued frames at once. The PCM then has to be prepared again, which Reset
        // does, before it takes new data.
        const int iError = snd_pcm_drop(pPcm);
        return iError < 0 ? HRESULT_FROM_ERRNO(-iError) : S_OK;
    }

    HRESULT Reset() override
    {
        const int iError = snd_pcm_prepare(pPcm);
        return iError < 0 ? HRESULT_FROM_ERRNO(-iError) : S_OK;
    }

private:
    // Waits on the PCM's descriptors until it can take a period (or reports
    // an error, which the next write recovers).
    DWORD WaitDevice(DWORD uMilliseconds)
    {
        using Clock = std::chrono::steady_clock;
        // One fixed deadline for all turns of the loop, so interruptions and wake-ups without a
        // usable event do not lengthen the wait. INFINITE does not use it.
        const Clock::time_point tpEnd = Clock::now() + std::chrono::milliseconds(uMilliseconds);
        for (;;) {
            int iTimeout = -1;
            if (uMilliseconds != INFINITE) {
                const auto tdLeft =
                    std::chrono::duration_cast<std::chrono::milliseconds>(tpEnd - Clock::now());
                // With no time left poll still looks once, so a wait of 0 ms is a plain readiness
                // check.
                iTimeout = tdLeft.count() > 0 ? static_cast<int>(tdLeft.count()) : 0;
            }
            const int iReady = poll(vecPoll.data(), vecPoll.size(), iTimeout);
            if (iReady < 0) {
                if (errno == EINTR) continue;
                return WAIT_FAILED;
            }
            if (iReady == 0) return WAIT_TIMEOUT;
            unsigned short usEvents = 0;
            // The raw poll results may not mean what they say, as a plug-in can signal through a
            // descriptor of another kind; ALSA translates them into events of the PCM.
            const int iError = snd_pcm_poll_descriptors_revents(
                pPcm, vecPoll.data(), static_cast<unsigned int>(vecPoll.size()), &usEvents);
            if (iError < 0) {
                errno = -iError;
                return WAIT_FAILED;
            }
            // Neither event means the wake-up was not for us, and the loop polls again for the
            // time left.
            if ((usEvents & (POLLOUT | POLLERR)) != 0) return WAIT_OBJECT_0;
        }
    }

    snd_pcm_t *pPcm;
    std::string strName;
    snd_pcm_format_t eFormat = SND_PCM_FORMAT_UNKNOWN;
    uint32_t uChannels = 0;
    // Bytes per frame, for the offset into the caller's data; uChannels gives the samples per
    // frame for silence.
    uint32_t uBlockAlign = 0;
    std::vector<struct pollfd> vecPoll;
    clEvent *pEvent = nullptr;
    bool bStarted = false;
    bool bUnderrunNoticed = false; // the underrun notice is given once per stream
};

} // namespace

// Walks the cards and their devices and keeps those with a playback side. A card that cannot be
// opened or queried is left out, so the list may be empty.
std::vector<clEndpointInfo> ListAlsaEndpoints()
{
    InstallErrorHandler();
    std::vector<clEndpointInfo> vecEndpoints;
    int iCard = -1;
    // Starting from -1 gives the first card; the index comes back as -1 after the last. The device
    // loop below works the same way.
    while (snd_card_next(&iCard) == 0 && iCard >= 0) {
        const std::string strCtl = "hw:" + std::to_string(iCard);
        snd_ctl_t *pCtl = nullptr;
        if (snd_ctl_open(&pCtl, strCtl.c_str(), 0) < 0) continue;
        snd_ctl_card_info_t *pCardInfo = nullptr;
        snd_pcm_info_t *pPcmInfo = nullptr;
        // Both pointers start as null and the calls stop at the first failure, so the clean-up
        // below frees only what was allocated.
        if (snd_ctl_card_info_malloc(&pCardInfo) == 0 && snd_pcm_info_malloc(&pPcmInfo) == 0 &&
            snd_ctl_card_info(pCtl, pCardInfo) == 0) {
            const std::string strCardId = snd_ctl_card_info_get_id(pCardInfo);
            const std::string strCardName = snd_ctl_card_info_get_name(pCardInfo);
            int iDevice = -1;
            while (snd_ctl_pcm_next_device(pCtl, &iDevice) == 0 && iDevice >= 0) {
                snd_pcm_info_set_device(pPcmInfo, static_cast<unsigned int>(iDevice));
                snd_pcm_info_set_subdevice(pPcmInfo, 0);
                snd_pcm_info_set_stream(pPcmInfo, SND_PCM_STREAM_PLAYBACK);
                // Fails for a device without a playback stream, such as a capture-only one.
                if (snd_ctl_pcm_info(pCtl, pPcmInfo) < 0) continue;
                // Built from the card's id instead of its index, in a form snd_pcm_open takes,
                // such as "hw:CARD=PCH,DEV=0".
                const std::string strId =
                    "hw:CARD=" + strCardId + ",DEV=" + std::to_string(iDevice);
                vecEndpoints.push_back(
                    clEndpointInfo{eEndpointKind::Alsa, strId,
                                   strCardName + ": " + snd_pcm_info_get_name(pPcmInfo), strId});
            }
        }
        if (pPcmInfo != nullptr) snd_pcm_info_free(pPcmInfo);
        if (pCardInfo != nullptr) snd_ctl_card_info_free(pCardInfo);
        snd_ctl_close(pCtl);
    }
    return vecEndpoints;
}

int ProbeAlsaPcm(const std::string &strPcm)
{
    InstallErrorHandler();
    snd_pcm_t *pPcm = nullptr;
    // Non-blocking, so a device in use answers with EBUSY instead of holding up the caller. The
    // result is a positive errno, or 0.
    const int iError =
        snd_pcm_open(&pPcm, strPcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (iError < 0) return -iError;
    snd_pcm_close(pPcm);
    return 0;
}

bool AlsaDefaultPcm(clEndpointInfo &Info)
{
    InstallErrorHandler();
    // Loads the ALSA configuration into the global snd_config, which the search needs. Only the
    // definition of "pcm.default" is looked up; the PCM is not opened, and Info is untouched on
    // false.
    if (snd_config_update() < 0 || snd_config == nullptr) return false;
    snd_config_t *pNode = nullptr;
    if (snd_config_search(snd_config, "pcm.default", &pNode) < 0) return false;
    Info = clEndpointInfo{eEndpointKind::Alsa, "alsa:default", "default", "default"};
    return true;
}

int OpenAlsaStream(const clEndpointInfo &Info, std::unique_ptr<clEndpointStream> &pStream)
{
    InstallErrorHandler();
    snd_pcm_t *pPcm = nullptr;
    const int iError =
        snd_pcm_open(&pPcm, Info.strPcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (iError < 0) return -iError;
    // The stream takes over the PCM and closes it. On a failed open pStream keeps what it held.
    pStream.reset(new clAlsaStream(pPcm, Info.strPcm));
    return 0;
}

} // namespace wasapi
