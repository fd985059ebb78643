// Transport selection and playback control: the source, play, pause, idle, the track moves,
// seeking, the stored choices and the playlist operations.
#include "engine/aurivaleengine.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/engineerrors.h"
#include "foundation/log.h"

void clAurivaleEngine::SetFilter(int32_t)
{
    engine_fail("SetFilter", "not implemented");
}

void clAurivaleEngine::SetOversampling(int32_t)
{
    engine_fail("SetOversampling", "not implemented");
}

void clAurivaleEngine::SetDither(int32_t)
{
    engine_fail("SetDither", "not implemented");
}

void clAurivaleEngine::SetModulator(int32_t)
{
    engine_fail("SetModulator", "not implemented");
}

void clAurivaleEngine::SetConvolution(int32_t)
{
    engine_fail("SetConvolution", "not implemented");
}

bool clAurivaleEngine::SetTransport(int32_t lType, const clString &strArg)
{
    if (!bInitialized || AEngine == nullptr) return false;
    // A stopping engine is stopped completely too: its thread may still be ending.
    if (lState.load() != STATE_STOPPED) Stop();
    if (Transport != nullptr && !(lType == TRANSPORT_PLAYLIST && IsPlaylist())) {
        g_LogFile.Log(' ', "Close previous transport");
        Transport->Close();
        lTransportType = TRANSPORT_NONE;
        strTransportArg.Clear();
        Transport = nullptr;
    }
    uBaseRate = 0;
    sizeFrameBytes = 0;
    sizeChannelFrame = 0;
    sizeDrain = 0;
    g_LogFile.Log('&',
                  ("Set transport (" + std::to_string(lType) + "): " + strArg.c_str()).c_str());
    lTransportType = lType;
    switch (lType) {
    case TRANSPORT_NONE:
        Transport = nullptr;
        break;
    case TRANSPORT_CD:
        Transport = &CDTransport;
        break;
    case TRANSPORT_FLAC:
        Transport = &FLACTransport;
        break;
    case TRANSPORT_DSD:
        Transport = &DSDTransport;
        break;
    case TRANSPORT_WAV:
        Transport = &WAVTransport;
        break;
    case TRANSPORT_NOISE:
        Transport = &NoiseTransport;
        break;
    default:
        Transport = &PlaylistTransport;
        break;
    }
    // The CD source opens the configured drive; the given argument only goes
    // to the log. Windows' device-namespace prefix is the identity here.
    if (lType == TRANSPORT_CD) {
        strTransportArg = strCDDrive;
    } else {
        strTransportArg = strArg;
    }
    uint32_t uRate = 0;
    const bool bOpened = OpenAndGetTransportRate(uRate);
    uBaseRate = uRate;
    return bOpened;
}

int32_t clAurivaleEngine::GetTransportType()
{
    return lTransportType;
}

clString clAurivaleEngine::GetTransportArg()
{
    return strTransportArg;
}

void clAurivaleEngine::SetDisplay(int32_t lMode)
{
    // The remainder keeps the value's sign: -1 stays -1, 4 becomes 1.
    lDisplayMode = lMode % 3;
}

void clAurivaleEngine::SetDisplayMode(int32_t lMode)
{
    lDisplayMode = lMode;
}

int32_t clAurivaleEngine::GetDisplay()
{
    return lDisplayMode >= 0 && lDisplayMode <= 2 ? lDisplayMode : 0;
}

void clAurivaleEngine::SetRepeat(int32_t)
{
    engine_fail("SetRepeat", "not implemented");
}

void clAurivaleEngine::SetRandom(bool)
{
    engine_fail("SetRandom", "not implemented");
}

void clAurivaleEngine::Play(int32_t lTrack, bool bPaused)
{
    clSafeMutex Lock(Mutex);
    try {
        PlayNL(lTrack, bPaused);
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Play(): ");
    }
}

void clAurivaleEngine::PlayLast()
{
    engine_fail("PlayLast", "not implemented");
}

void clAurivaleEngine::PlayTestSignal(int32_t)
{
    engine_fail("PlayTestSignal", "not implemented");
}

void clAurivaleEngine::Pause()
{
    engine_fail("Pause", "not implemented");
}

void clAurivaleEngine::Idle()
{
    engine_fail("Idle", "not implemented");
}

bool clAurivaleEngine::Next()
{
    engine_fail("Next", "not implemented");
}

bool clAurivaleEngine::Prev()
{
    engine_fail("Prev", "not implemented");
}

void clAurivaleEngine::GoTo(uint32_t)
{
    engine_fail("GoTo", "not implemented");
}

void clAurivaleEngine::Forw()
{
    engine_fail("Forw", "not implemented");
}

void clAurivaleEngine::Back()
{
    engine_fail("Back", "not implemented");
}

void clAurivaleEngine::Seek(int32_t)
{
    engine_fail("Seek", "not implemented");
}

void clAurivaleEngine::Eject()
{
    engine_fail("Eject", "not implemented");
}

void clAurivaleEngine::GetPositionInfo(clPositionInfo &Info)
{
    clSafeMutex Lock(Mutex);
    Info = PositionInfo;
}

clString clAurivaleEngine::GetPositionText()
{
    clSafeMutex Lock(Mutex);
    // A copy of its own: the engine thread replaces the stored text.
    return clString(strPosition.c_str());
}

uint32_t clAurivaleEngine::GetOffload()
{
    return uOffload;
}

bool clAurivaleEngine::IsPlaylist()
{
    return Transport == &PlaylistTransport;
}

bool clAurivaleEngine::PlaylistLoad(const clString &)
{
    engine_fail("PlaylistLoad", "not implemented");
}

bool clAurivaleEngine::PlaylistAddDirectory(const clString &)
{
    engine_fail("PlaylistAddDirectory", "not implemented");
}

bool clAurivaleEngine::PlaylistAddFile(const clString &)
{
    engine_fail("PlaylistAddFile", "not implemented");
}

bool clAurivaleEngine::PlaylistAddURI(const clString &, bool)
{
    engine_fail("PlaylistAddURI", "not implemented");
}

bool clAurivaleEngine::PlaylistRemove(int32_t)
{
    engine_fail("PlaylistRemove", "not implemented");
}

bool clAurivaleEngine::PlaylistMoveUp(int32_t)
{
    engine_fail("PlaylistMoveUp", "not implemented");
}

bool clAurivaleEngine::PlaylistMoveDown(int32_t)
{
    engine_fail("PlaylistMoveDown", "not implemented");
}

void clAurivaleEngine::PlaylistClear()
{
    engine_fail("PlaylistClear", "not implemented");
}

bool clAurivaleEngine::PlaylistIsEmpty()
{
    engine_fail("PlaylistIsEmpty", "not implemented");
}

bool clAurivaleEngine::PlaylistSave(const clString &)
{
    engine_fail("PlaylistSave", "not implemented");
}

clAudioTransport *clAurivaleEngine::GetTransport()
{
    return Transport;
}

clPlaylist *clAurivaleEngine::GetPlaylist()
{
    return &PlaylistTransport;
}

bool clAurivaleEngine::IsReady()
{
    return Transport != nullptr && AEngine != nullptr;
}

void clAurivaleEngine::PlayNL(int32_t lTrack, bool bPaused)
{
    if (!bInitialized || AEngine == nullptr) return;
    g_LogFile.Log('&', "Play");
    if (Transport == nullptr) throw clXAurivaleEngine("Transport == NULL");
    int32_t lNow = lState.load();
    if (lNow == STATE_STOPPING) {
        StopNL();
        lNow = lState.load();
    }
    if (lNow == STATE_STOPPED || lNow == STATE_IDLE) {
        if (IsCDSelected() && !Transport->Open(strTransportArg.c_str()))
            throw clXAurivaleEngine("clAudioTransport::Open(): failed");
        if (bRandom) {
            vecRandom.clear();
            std::srand(static_cast<unsigned>(std::time(nullptr)));
            const uint32_t uFirst = Transport->GetFirstTrack();
            const uint32_t uLast = Transport->GetLastTrack();
            for (uint32_t u = uFirst; u <= uLast && u != 0; u++) {
                vecRandom.push_back(u);
                if (u == UINT32_MAX) break;
            }
            if (vecRandom.empty()) throw clXAurivaleEngine("vecRandom.empty()");
            DrawRandom();
            uTrackSerial.fetch_add(1);
        } else {
            Transport->SetTrack(lTrack < 0 ? Transport->GetFirstTrack()
                                           : static_cast<uint32_t>(lTrack));
            uTrackSerial.fetch_add(1);
        }
        const EngineState eNew = bPaused ? STATE_PAUSED : STATE_PLAYING;
        if (lNow == STATE_IDLE) {
            lState.exchange(eNew);
            return;
        }
        uBaseRate = 0;
        sizeFrameBytes = 0;
        sizeChannelFrame = 0;
        sizeDrain = 0;
        // The run flag comes before the thread, so that a stop at any moment
        // after this finds it set and joins the thread.
        bRun.exchange(1);
        lState.exchange(eNew);
        try {
            Create();
        } catch (...) {
            bRun.exchange(0);
            lState.exchange(lNow);
            throw;
        }
    } else if (lNow == STATE_PLAYING) {
        const int64_t llFirst = Transport->GetFirstTrack();
        const int64_t llLast = Transport->GetLastTrack();
        if (lTrack >= llFirst && lTrack <= llLast) {
            Transport->SetTrack(static_cast<uint32_t>(lTrack));
            uTrackSerial.fetch_add(1);
        }
    } else if (lNow == STATE_PAUSED) {
        lState.exchange(STATE_PLAYING);
    }
}

bool clAurivaleEngine::NextNL()
{
    try {
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED) return false;
        g_LogFile.Log('&', "Next");
        bool bSelected = false;
        if (lRepeat == REPEAT_TRACK) {
            bSelected = Transport->SetTrack(Transport->GetTrack());
        } else if (bRandom) {
            if (vecRandom.empty()) return false;
            bSelected = DrawRandom();
        } else if (Transport->GetTrack() == Transport->GetLastTrack() && lRepeat == REPEAT_ALL) {
            bSelected = Transport->SetTrack(Transport->GetFirstTrack());
        } else {
            bSelected = Transport->Next();
        }
        uTrackSerial.fetch_add(1);
        if (lNow == STATE_PAUSED) ResetBuffers();
        return bSelected;
    } catch (...) {
        engine_rethrow("clAurivaleEngine::NextNL(): ");
    }
}

void clAurivaleEngine::ResetBuffers()
{
    try {
        for (uint32_t i = 0; i < kChannels; i++)
            DSD[i].Reset();
        if (AEngine == nullptr) return;
        AEngine->ResetFIFO();
        // The channel count is read again for every channel.
        for (uint32_t c = 0; c < kChannels && c < AEngine->GetChannels(); c++) {
            Limiter[c].Reset();
            LimiterRamp[c].Reset();
            DelayLine[c].Clear(0.0);
            DelayLineSDM[c].Clear(0xAA);
            DeltaSigma[c].Reset();
            Interpolator[c].Reset();
            RecDecimator[c].Reset();
            RecInterpolator[c].Reset();
            FFTDecimator[c].Reset();
            FFTInterpolator[c].Reset();
            ReSampler[c].Reset();
            if (Polyphase[c] != nullptr) Polyphase[c]->Reset();
            if (ClosedInterpolator[c] != nullptr) ClosedInterpolator[c]->Reset();
            if ((bMatrix || bConvolutionReady) && ConvFilter[c] != nullptr) {
                // Primed with as many zeros as the filter delays.
                ConvFilter[c]->Reset();
                const int32_t lDelay = ConvFilter[c]->GetDelay();
                if (lDelay > 0) {
                    double *dpZeros = AlignedBlockFor<double>(WorkBuffer, lDelay);
                    std::memset(dpZeros, 0, static_cast<size_t>(lDelay) * sizeof(double));
                    ConvFilter[c]->Put(dpZeros, lDelay);
                }
            }
        }
    } catch (...) {
        engine_rethrow("clAurivaleEngine::ResetBuffers(): ");
    }
}
bool clAurivaleEngine::DrawRandom()
{
    const size_t sizeIndex = static_cast<size_t>(std::rand()) % vecRandom.size();
    const bool bSelected = Transport->SetTrack(vecRandom[sizeIndex]);
    if (lRepeat == REPEAT_OFF)
        vecRandom.erase(vecRandom.begin() + static_cast<std::ptrdiff_t>(sizeIndex));
    return bSelected;
}
