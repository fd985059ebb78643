// Transport selection and playback control: the source, play, pause, idle, the track moves,
// seeking, the stored choices and the playlist operations.
#include "engine/aurivaleengine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "engine/engineerrors.h"
#include "foundation/log.h"

// Turns the listener's commands into changes of the selected source, the playback state and the
// playlist, while a thread started through PlayNL plays the audio. The option setters store one
// word atomically; the moves and seeks hold Mutex, act on the source and then drop audio already
// queued, through DiscardQueued when playing or ResetBuffers when paused. A source must be
// selected before playback starts, which is SetTransport's work. Shuffle draws track numbers from
// vecRandom, and the playlist edits renumber that pool in step with the list. Additions to the
// playlist are gathered into a private list without the mutex and merged in ticket order.
void clAurivaleEngine::SetFilter(int32_t lIndex)
{
    // A single word, read by the engine thread at its next set-up.
    __atomic_store_n(&lFilter, lIndex, __ATOMIC_RELAXED);
    g_LogFile.Log(' ', ("Set filter: " + std::to_string(lIndex)).c_str());
}

void clAurivaleEngine::SetOversampling(int32_t lIndex)
{
    // A single word, read by the engine thread at its next set-up.
    __atomic_store_n(&lOversampling, lIndex, __ATOMIC_RELAXED);
    g_LogFile.Log(' ', ("Set oversampling: " + std::to_string(lIndex)).c_str());
}

void clAurivaleEngine::SetDither(int32_t lIndex)
{
    // A single word, read by the engine thread at its next set-up.
    __atomic_store_n(&lDither, lIndex, __ATOMIC_RELAXED);
    g_LogFile.Log(' ', ("Set dither: " + std::to_string(lIndex)).c_str());
}

void clAurivaleEngine::SetModulator(int32_t lIndex)
{
    // A single word, read by the engine thread at its next set-up.
    __atomic_store_n(&lModulator, lIndex, __ATOMIC_RELAXED);
    g_LogFile.Log(' ', ("Set modulator: " + std::to_string(lIndex)).c_str());
}

void clAurivaleEngine::SetConvolution(int32_t lValue)
{
    if (lValue != 0 && lValue != 1) engine_fail("SetConvolution", "unknown convolution value");
    // The stored word is one above the argument: 0 stores 1 and 1 stores 2.
    __atomic_store_n(&lConvolutionEngine, lValue == 0 ? 1 : 2, __ATOMIC_RELAXED);
    g_LogFile.Log(' ', ("Set convolution: " + std::to_string(lValue)).c_str());
}

// Stops the engine, closes the old source, then selects and opens the new one. The stop comes
// first because the engine thread reads through Transport. The result is that of the open; false
// also comes back, with nothing changed, when the engine is not initialized or has no output.
bool clAurivaleEngine::SetTransport(int32_t lType, const clString &strArg)
{
    if (!bInitialized || AEngine == nullptr) return false;
    // A stopping engine is stopped completely too: its thread may still be ending.
    if (lState.load() != STATE_STOPPED) Stop();
    // Selecting the playlist while it is already the source skips the close, so the transport is
    // not torn down just to be selected again. Every other change, including one from a source to
    // itself, closes it first.
    if (Transport != nullptr && !(lType == TRANSPORT_PLAYLIST && IsPlaylist())) {
        g_LogFile.Log(' ', "Close previous transport");
        Transport->Close();
        lTransportType = TRANSPORT_NONE;
        strTransportArg.Clear();
        Transport = nullptr;
    }
    // These values describe the previous source's format, so they are zeroed before the new source
    // is opened, even when the playlist stays selected.
    uBaseRate = 0;
    sizeFrameBytes = 0;
    sizeChannelFrame = 0;
    sizeDrain = 0;
    g_LogFile.Log('&',
                  ("Set transport (" + std::to_string(lType) + "): " + strArg.c_str()).c_str());
    // The type, and below it the pointer and argument, are set before the open and not taken back.
    // After a failed open the new source therefore remains the selected one.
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
    // Any number without a case of its own selects the playlist, TRANSPORT_PLAYLIST included.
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
    // Starts at 0, so the base rate stays 0 unless the open supplies one.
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
    __atomic_store_n(&lDisplayMode, lMode % 3, __ATOMIC_RELAXED);
}

// Stores the mode as given, without the remainder that SetDisplay takes: 4 is kept as 4 here but
// becomes 1 there.
void clAurivaleEngine::SetDisplayMode(int32_t lMode)
{
    __atomic_store_n(&lDisplayMode, lMode, __ATOMIC_RELAXED);
}

int32_t clAurivaleEngine::GetDisplay()
{
    // Loaded once, so that the range test and the result use the same value even if a setter runs
    // in between. Modes outside 0 to 2 read as 0: after SetDisplay(-1) the stored word is -1 and
    // this returns 0.
    const int32_t lMode = __atomic_load_n(&lDisplayMode, __ATOMIC_RELAXED);
    return lMode >= 0 && lMode <= 2 ? lMode : 0;
}

void clAurivaleEngine::SetRepeat(int32_t lMode)
{
    __atomic_store_n(&lRepeat, lMode, __ATOMIC_RELAXED);
}

// Only the flag changes here. The pool that shuffle draws from is filled by PlayNL when it starts
// from stopped or idle.
void clAurivaleEngine::SetRandom(bool bOn)
{
    __atomic_store_n(&bRandom, static_cast<uint8_t>(bOn ? 1 : 0), __ATOMIC_RELAXED);
}

// Takes the mutex on behalf of PlayNL, which does not lock for itself. A negative lTrack asks for
// the source's first track on a start from stopped or idle, and moves nothing while a track is
// playing.
void clAurivaleEngine::Play(int32_t lTrack, bool bPaused)
{
    clSafeMutex Lock(Mutex);
    try {
        PlayNL(lTrack, bPaused);
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Play(): ");
    }
}

// Holds no lock across the call, because GoTo takes the engine mutex itself.
void clAurivaleEngine::PlayLast()
{
    try {
        g_LogFile.Log('&', "PlayLast");
        if (Transport == nullptr) throw clXAurivaleEngine("Transport == NULL");
        GoTo(Transport->GetLastTrack());
    } catch (...) {
        engine_rethrow("clAurivaleEngine::PlayLast(): ");
    }
}

void clAurivaleEngine::PlayTestSignal(int32_t lTrack)
{
    if (!bInitialized || AEngine == nullptr) return;
    // Stored under the engine mutex: the engine thread reads it in its set-ups.
    {
        clSafeMutex Lock(Mutex);
        bSpeakerDelay = 1;
        bTestSignal = 1;
    }
    // When the noise source is already selected it keeps the layout it was opened with, and only
    // the track changes.
    if (Transport != &NoiseTransport) {
        const uint32_t uChannels = AEngine->GetChannels();
        // Two channels give "stereo" and six give "5.1"; any other count gives "7.1".
        const char *cpLayout = uChannels == 2 ? "stereo" : uChannels == 6 ? "5.1" : "7.1";
        SetTransport(TRANSPORT_NOISE, clString(cpLayout));
        // The selection stops a playing engine, and the stop puts the
        // configured speaker processing back: the test signal keeps it on.
        clSafeMutex Lock(Mutex);
        bSpeakerDelay = 1;
        bTestSignal = 1;
    }
    // GoTo starts playback when the engine was stopped by the selection, and otherwise moves the
    // running source to the track.
    GoTo(static_cast<uint32_t>(lTrack));
}

// Works as a toggle: playing becomes paused and paused becomes playing. In any other state it asks
// PlayNL to start at the first track with the output held, so that a second call lets it sound.
void clAurivaleEngine::Pause()
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', "Pause");
        // The output pauses and resumes at once, at the device side.
        const int32_t lNow = lState.load();
        if (lNow == STATE_PLAYING) {
            lState.exchange(STATE_PAUSED);
            AEngine->SetPaused(true);
        } else if (lNow == STATE_PAUSED) {
            // The state changes before the wake, so that whatever was waiting on the pause finds
            // the engine playing.
            lState.exchange(STATE_PLAYING);
            WakePausedPass();
            AEngine->SetPaused(false);
        } else {
            PlayNL(-1, true);
        }
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Pause(): ");
    }
}

// Ends playback without ending the engine thread, which lets PlayNL leave idle later by a change
// of state alone. Calls while stopped, stopping or already idle do nothing.
void clAurivaleEngine::Idle()
{
    if (!bInitialized || AEngine == nullptr) return;
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', "Idle");
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED && lNow != STATE_ERROR) return;
        lState.exchange(STATE_IDLE);
        WakePausedPass();
        ReportPosition(STATE_IDLE);
        lEvents.exchange(0);
        PositionInfo = clPositionInfo();
        // Coming from playing, the audio still queued is left to run out. Coming from paused, it
        // is dropped here, and the output, which was held, has to be released.
        if (lNow == STATE_PAUSED) {
            ResetBuffers();
            // The drain is to play.
            AEngine->SetPaused(false);
        }
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Idle(): ");
    }
}

bool clAurivaleEngine::Next()
{
    clSafeMutex Lock(Mutex);
    try {
        // Set before the move, so that it already applies when the source changes track. Next and
        // Prev both do this.
        if (Transport == &DSDTransport) DSDTransport.SetMuteEdges(true);
        const bool bPlaying = lState.load() == STATE_PLAYING;
        const bool bSelected = NextNL();
        // The listener's move is heard at once (paused, NextNL's reset drops the queue).
        if (bSelected && bPlaying) DiscardQueued();
        return bSelected;
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Next(): ");
    }
}

// Follows the pattern of Next, but asks the source directly: repeat mode and the shuffle pool play
// no part in going back.
bool clAurivaleEngine::Prev()
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', "Prev");
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED) return false;
        if (Transport == &DSDTransport) DSDTransport.SetMuteEdges(true);
        const bool bSelected = Transport->Prev();
        // Counted even when the source refuses the move, as NextNL does.
        uTrackSerial.fetch_add(1);
        if (lNow == STATE_PAUSED) ResetBuffers();
        if (lNow == STATE_PLAYING && bSelected) DiscardQueued();
        return bSelected;
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Prev(): ");
    }
}

// Moves a playing or paused source to the track, or starts playback there in the other states. It
// takes the mutex itself, so callers such as PlayLast must not already hold it.
void clAurivaleEngine::GoTo(uint32_t uTrack)
{
    try {
        g_LogFile.Log('&', ("GoTo " + std::to_string(uTrack)).c_str());
        if (Transport == nullptr) throw clXAurivaleEngine("Transport == NULL");
        clSafeMutex Lock(Mutex);
        const int32_t lNow = lState.load();
        if (lNow == STATE_PLAYING || lNow == STATE_PAUSED) {
            // A track outside the source's range is ignored while playing or paused; the current
            // track, its serial and, when playing, the queue stay as they are.
            if (uTrack >= Transport->GetFirstTrack() && uTrack <= Transport->GetLastTrack()) {
                Transport->SetTrack(uTrack);
                uTrackSerial.fetch_add(1);
                if (lNow == STATE_PLAYING) DiscardQueued();
            }
            if (lNow == STATE_PAUSED) ResetBuffers();
        } else {
            // The cast brings a negative number back: PlayTestSignal(-1) arrives as 4294967295,
            // turns into -1 again here, and PlayNL takes that as the first track.
            PlayNL(static_cast<int32_t>(uTrack), false);
        }
    } catch (...) {
        engine_rethrow("clAurivaleEngine::GoTo(): ");
    }
}

void clAurivaleEngine::Forw()
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', "Forw");
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED) return;
        // A seek stays within the track, so uTrackSerial is not raised as it is for a track move.
        // What was queued comes from the old place and is dropped below, in the way that fits the
        // state.
        Transport->SeekForward(10);
        if (lNow == STATE_PAUSED) ResetBuffers();
        if (lNow == STATE_PLAYING) DiscardQueued();
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Forw(): ");
    }
}

void clAurivaleEngine::Back()
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', "Back");
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED) return;
        Transport->SeekBackward(10);
        if (lNow == STATE_PAUSED) ResetBuffers();
        if (lNow == STATE_PLAYING) DiscardQueued();
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Back(): ");
    }
}

// Passes the target to the source unchecked, then drops queued audio as Forw and Back do. It has
// no effect unless playing or paused.
void clAurivaleEngine::Seek(int32_t lSeconds)
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', ("Seek to: " + std::to_string(lSeconds)).c_str());
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED) return;
        Transport->SeekTo(lSeconds);
        if (lNow == STATE_PAUSED) ResetBuffers();
        if (lNow == STATE_PLAYING) DiscardQueued();
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Seek(): ");
    }
}

// Only writes the log line; the source and the playback state are untouched.
void clAurivaleEngine::Eject()
{
    try {
        g_LogFile.Log('&', "Eject");
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Eject(): ");
    }
}

// Copies the whole structure under the mutex, so that the caller never sees half of an update made
// under the same mutex.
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
    return __atomic_load_n(&uOffload, __ATOMIC_RELAXED);
}

// Compares addresses, not the stored type number. The playlist can be edited while another source
// is selected, and this test keeps such edits away from that source's argument and shuffle pool.
bool clAurivaleEngine::IsPlaylist()
{
    return Transport == &PlaylistTransport;
}

// Passing no turn makes GatherIntoPlaylist take one as it begins, so direct calls are ordered by
// when they arrive. The three methods below do the same.
bool clAurivaleEngine::PlaylistLoad(const clString &strPath)
{
    return PlaylistLoadInTurn(strPath, nullptr);
}

bool clAurivaleEngine::PlaylistAddDirectory(const clString &strPath)
{
    return PlaylistAddDirectoryInTurn(strPath, nullptr);
}

bool clAurivaleEngine::PlaylistAddFile(const clString &strPath)
{
    return PlaylistAddFileInTurn(strPath, nullptr);
}

bool clAurivaleEngine::PlaylistAddURI(const clString &strURI, bool bQueued)
{
    return PlaylistAddURIInTurn(strURI, bQueued, nullptr);
}

bool clAurivaleEngine::PlaylistLoadInTurn(const clString &strPath,
                                          std::unique_ptr<clPlaylistTurn> pTurn)
{
    g_LogFile.Log('&', ("Playlist load: " + std::string(strPath.c_str())).c_str());
    const clString strFile(strPath.c_str());
    return GatherIntoPlaylist(
        "clAurivaleEngine::PlaylistLoad(): ",
        [&strFile](clPlaylist &List) { return List.Open(strFile.c_str()); }, true,
        std::move(pTurn));
}

bool clAurivaleEngine::PlaylistAddDirectoryInTurn(const clString &strPath,
                                                  std::unique_ptr<clPlaylistTurn> pTurn)
{
    g_LogFile.Log('&', ("Playlist add directory: " + std::string(strPath.c_str())).c_str());
    const clString strFolder(strPath.c_str());
    return GatherIntoPlaylist(
        "clAurivaleEngine::PlaylistAddDirectory(): ",
        [&strFolder](clPlaylist &List) { return List.AddDirectory(strFolder.c_str()); }, false,
        std::move(pTurn));
}

bool clAurivaleEngine::PlaylistAddFileInTurn(const clString &strPath,
                                             std::unique_ptr<clPlaylistTurn> pTurn)
{
    g_LogFile.Log('&', ("Playlist add file: " + std::string(strPath.c_str())).c_str());
    const clString strFile(strPath.c_str());
    return GatherIntoPlaylist(
        "clAurivaleEngine::PlaylistAddFile(): ",
        [&strFile](clPlaylist &List) { return List.AddFile(strFile.c_str()); }, false,
        std::move(pTurn));
}

bool clAurivaleEngine::PlaylistAddURIInTurn(const clString &strURI, bool bQueued,
                                            std::unique_ptr<clPlaylistTurn> pTurn)
{
    g_LogFile.Log('&', ("Playlist add URI: " + std::string(strURI.c_str())).c_str());
    const clString strLocation(strURI.c_str());
    return GatherIntoPlaylist(
        "clAurivaleEngine::PlaylistAddURI(): ",
        [&strLocation, bQueued](clPlaylist &List) {
            return List.AddURI(strLocation.c_str(), bQueued);
        },
        false, std::move(pTurn));
}

bool clAurivaleEngine::PlaylistRemove(int32_t lEntry)
{
    clSafeMutex Lock(Mutex);
    try {
        // Entries are unsigned: a negative number names none. A refused edit (no such
        // entry; entry 0 throws) changes nothing: no log line, the argument and marks kept.
        if (lEntry < 0) return false;
        const uint32_t n = static_cast<uint32_t>(lEntry);
        if (!PlaylistTransport.Remove(n)) return false;
        g_LogFile.Log('&', ("Playlist remove: " + std::to_string(lEntry)).c_str());
        EntriesChanging();
        // Runs after the removal succeeded, so the pool follows the new numbering. With another
        // source selected the pool holds that source's tracks and must not be touched.
        if (IsPlaylist()) PoolRemoved(n);
        return true;
    } catch (const clException &Failure) {
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::PlaylistRemove(): ") + Failure.what()).c_str());
    }
}

bool clAurivaleEngine::PlaylistMoveUp(int32_t lEntry)
{
    clSafeMutex Lock(Mutex);
    try {
        if (lEntry < 0) return false;
        const uint32_t n = static_cast<uint32_t>(lEntry);
        if (!PlaylistTransport.MoveUp(n)) return false;
        g_LogFile.Log('&', ("Playlist move up: " + std::to_string(lEntry)).c_str());
        EntriesChanging();
        // The entry changed places with the one before it: moving 5 up exchanges the numbers 4 and
        // 5 in the pool.
        if (IsPlaylist()) PoolSwapped(n - 1, n);
        return true;
    } catch (const clException &Failure) {
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::PlaylistMoveUp(): ") + Failure.what()).c_str());
    }
}

bool clAurivaleEngine::PlaylistMoveDown(int32_t lEntry)
{
    clSafeMutex Lock(Mutex);
    try {
        if (lEntry < 0) return false;
        const uint32_t n = static_cast<uint32_t>(lEntry);
        if (!PlaylistTransport.MoveDown(n)) return false;
        g_LogFile.Log('&', ("Playlist move down: " + std::to_string(lEntry)).c_str());
        EntriesChanging();
        // The mirror of moving up: moving 5 down exchanges 5 and 6.
        if (IsPlaylist()) PoolSwapped(n, n + 1);
        return true;
    } catch (const clException &Failure) {
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::PlaylistMoveDown(): ") + Failure.what()).c_str());
    }
}

void clAurivaleEngine::PlaylistClear()
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', "Playlist clear");
        // A clear is not refused as the other edits can be, so the argument and marks are dropped
        // before it is known which entries go.
        EntriesChanging();
        const int32_t lNow = lState.load();
        // While idle nothing is being played, so every entry can go. The engine thread still
        // exists, and the format values are left as they are.
        if (lNow == STATE_IDLE) {
            PlaylistTransport.Clear();
            if (IsPlaylist()) PoolKept(0);
        } else if (lNow == STATE_STOPPED || lNow == STATE_STOPPING || !IsPlaylist()) {
            PlaylistTransport.Clear();
            if (IsPlaylist()) {
                PoolKept(0);
                uBaseRate = 0;
                sizeFrameBytes = 0;
                sizeChannelFrame = 0;
                sizeDrain = 0;
            }
        } else {
            // The list is in use, so the current entry is kept and only the others go.
            const uint32_t uCurrent = PlaylistTransport.GetTrack();
            // The track number can lie past the last entry, and then no entry is current. Passing
            // 0 to PoolKept stands for that and leaves the pool empty.
            const bool bCurrent = uCurrent <= PlaylistTransport.GetLastTrack();
            PlaylistTransport.ClearOthers();
            PoolKept(bCurrent ? uCurrent : 0);
        }
    } catch (const clException &Failure) {
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::PlaylistClear(): ") + Failure.what()).c_str());
    }
}

bool clAurivaleEngine::PlaylistIsEmpty()
{
    clSafeMutex Lock(Mutex);
    try {
        return PlaylistTransport.IsEmpty();
    } catch (const std::exception &Failure) {
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::PlaylistIsEmpty(): ") + Failure.what()).c_str());
    }
}

bool clAurivaleEngine::PlaylistSave(const clString &strPath)
{
    clSafeMutex Lock(Mutex);
    try {
        g_LogFile.Log('&', ("Playlist save: " + std::string(strPath.c_str())).c_str());
        bool bSaved = false;
        try {
            bSaved = PlaylistTransport.Save(strPath.c_str());
        } catch (...) {
            if (IsPlaylist()) strTransportArg = strPath;
            throw;
        }
        // The argument names the list even when writing failed.
        if (IsPlaylist()) strTransportArg = strPath;
        return bSaved;
    } catch (const clException &Failure) {
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::PlaylistSave(): ") + Failure.what()).c_str());
    }
}

// May be null when no source is selected, and the pointer is read without the mutex.
clAudioTransport *clAurivaleEngine::GetTransport()
{
    return Transport;
}

// Points at a member of the engine, so it is never null, is valid only as long as the engine
// lives, and is returned whichever source is selected.
clPlaylist *clAurivaleEngine::GetPlaylist()
{
    return &PlaylistTransport;
}

bool clAurivaleEngine::IsReady()
{
    return Transport != nullptr && AEngine != nullptr;
}

// The start and resume logic shared by Play, Pause and GoTo, run with Mutex held. Stopped starts a
// new thread, idle reuses the one there, playing only changes track and paused only resumes. A
// stop still under way is finished first and the state read again.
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
        // A selected CD is opened again at every start from stopped or idle, with the drive that
        // SetTransport stored as the argument.
        if (IsCDSelected() && !Transport->Open(strTransportArg.c_str()))
            throw clXAurivaleEngine("clAudioTransport::Open(): failed");
        // With shuffle on, lTrack is not used: the pool is filled with the source's whole range
        // and the first track is drawn from it. Tracks 1 to 3 give the pool {1, 2, 3}.
        if (__atomic_load_n(&bRandom, __ATOMIC_RELAXED) != 0) {
            vecRandom.clear();
            RandomGen.Seed(GetRandomSeed());
            PoolAppended(Transport->GetFirstTrack(), Transport->GetLastTrack());
            // A source without tracks leaves the pool empty, and DrawRandom would then divide by
            // zero.
            if (vecRandom.empty()) throw clXAurivaleEngine("vecRandom.empty()");
            DrawRandom();
            uTrackSerial.fetch_add(1);
        } else {
            Transport->SetTrack(lTrack < 0 ? Transport->GetFirstTrack()
                                           : static_cast<uint32_t>(lTrack));
            uTrackSerial.fetch_add(1);
        }
        const EngineState eNew = bPaused ? STATE_PAUSED : STATE_PLAYING;
        AEngine->SetPaused(bPaused);
        // The engine thread is already running in idle, so it gets the new state and no second
        // thread is created.
        if (lNow == STATE_IDLE) {
            // The drain still queued is not to be waited for.
            DiscardQueued();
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
            // Both marks are undone, so a failed start leaves the engine stopped and a later Play
            // can try again.
            bRun.exchange(0);
            lState.exchange(lNow);
            throw;
        }
    } else if (lNow == STATE_PLAYING) {
        // Widened to 64 bits because lTrack is signed and the track numbers are unsigned. Compared
        // as 32-bit unsigned numbers, -1 would count as 4294967295 instead of lying below the
        // first track.
        const int64_t llFirst = Transport->GetFirstTrack();
        const int64_t llLast = Transport->GetLastTrack();
        if (lTrack >= llFirst && lTrack <= llLast) {
            Transport->SetTrack(static_cast<uint32_t>(lTrack));
            uTrackSerial.fetch_add(1);
            DiscardQueued();
        }
    } else if (lNow == STATE_PAUSED) {
        // Resumes where the source stands; neither lTrack nor bPaused is looked at in this state.
        lState.exchange(STATE_PLAYING);
        WakePausedPass();
        AEngine->SetPaused(false);
    }
}

// Chooses the following track, with Mutex held by the caller. Repeating one track comes before
// shuffle, shuffle before the return from the last track to the first, and only then does the
// source step on by itself.
bool clAurivaleEngine::NextNL()
{
    try {
        const int32_t lNow = lState.load();
        if (lNow != STATE_PLAYING && lNow != STATE_PAUSED) return false;
        g_LogFile.Log('&', "Next");
        bool bSelected = false;
        const int32_t lRepeatNow = __atomic_load_n(&lRepeat, __ATOMIC_RELAXED);
        if (lRepeatNow == REPEAT_TRACK) {
            bSelected = Transport->SetTrack(Transport->GetTrack());
        } else if (__atomic_load_n(&bRandom, __ATOMIC_RELAXED) != 0) {
            // The pool has run out, so there is no next track; the serial and the buffers stay
            // unchanged.
            if (vecRandom.empty()) return false;
            bSelected = DrawRandom();
        } else if (Transport->GetTrack() == Transport->GetLastTrack() && lRepeatNow == REPEAT_ALL) {
            bSelected = Transport->SetTrack(Transport->GetFirstTrack());
        } else if (IsPlaylist()) {
            // The playlist drops a queued entry that has played as it moves on.
            const uint32_t uCurrent = PlaylistTransport.GetTrack();
            const uint32_t uBefore = PlaylistTransport.GetLastTrack();
            // Asked before the move, because afterwards the entry may be gone. The range test
            // comes first, so the question is not put when no entry is current.
            const bool bQueued = uCurrent <= uBefore && PlaylistTransport.IsTrackQueued();
            bSelected = Transport->Next();
            // The list shrank by exactly one, which shows that the played entry was dropped: with
            // 5 entries before and 4 after, 4 + 1 equals 5. The numbers after it then move down in
            // the pool.
            if (bQueued && PlaylistTransport.GetLastTrack() + 1 == uBefore) PoolRemoved(uCurrent);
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

// Clears the audio held between source and output, so that nothing from before a move or seek
// sounds after it. The DSD buffers are cleared even without an output; the stages after them need
// its channel count.
void clAurivaleEngine::ResetBuffers()
{
    try {
        for (uint32_t i = 0; i < kChannels; i++)
            DSD[i].Reset();
        if (AEngine == nullptr) return;
        // A running output drops what is queued after its fade; a stopped one is filled
        // with silence.
        if (AEngine->IsActive())
            DiscardQueued();
        else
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
            // These stages may not exist for a channel, so the pointers are tested first.
            if (Polyphase[c] != nullptr) Polyphase[c]->Reset();
            if (ClosedInterpolator[c] != nullptr) ClosedInterpolator[c]->Reset();
            if ((bMatrix || bConvolutionReady) && ConvFilter[c] != nullptr) {
                // Primed with as many zeros as the filter delays.
                ConvFilter[c]->Reset();
                const int32_t lDelay = ConvFilter[c]->GetDelay();
                if (lDelay > 0) {
                    double *dpZeros = AlignedBlockFor<double>(WorkBuffer, lDelay);
                    // The size is in bytes: a delay of 512 samples clears 512 * 8 = 4096 bytes.
                    std::memset(dpZeros, 0, static_cast<size_t>(lDelay) * sizeof(double));
                    ConvFilter[c]->Put(dpZeros, lDelay);
                }
            }
        }
        // The rate stages were emptied: primed again as the set-up primes them, so the first
        // blocks after a seek or a restart deliver their whole share. The chain's delay stays
        // what the set-up found (in SDM mode the modulators', and no rate stage runs).
        if (!AEngine->GetSDM()) {
            const uint64_t sizeKept = sizeDelay;
            PrimeRateStages();
            sizeDelay = sizeKept;
        }
    } catch (...) {
        engine_rethrow("clAurivaleEngine::ResetBuffers(): ");
    }
}
bool clAurivaleEngine::DrawRandom()
{
    // The pool must not be empty, since the remainder by zero is undefined; PlayNL and NextNL both
    // check this first. With the pool {1, 2, 3} and a drawn value of 7, 7 % 3 = 1 picks track 2.
    const size_t sizeIndex = static_cast<size_t>(RandomGen.Next() % vecRandom.size());
    const bool bSelected = Transport->SetTrack(vecRandom[sizeIndex]);
    // Without repeat each number leaves the pool once drawn, here giving {1, 3}, until NextNL
    // finds it empty. In the repeat modes it stays and can be drawn again.
    if (__atomic_load_n(&lRepeat, __ATOMIC_RELAXED) == REPEAT_OFF)
        vecRandom.erase(vecRandom.begin() + static_cast<std::ptrdiff_t>(sizeIndex));
    return bSelected;
}

uint32_t clAurivaleEngine::GetRandomSeed()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

// Brings the pool in line after entry n has left the list. Removing 3 from {2, 3, 5} gives {2, 4}:
// 3 goes and 5 becomes 4. If n was already drawn, only the renumbering happens.
void clAurivaleEngine::PoolRemoved(uint32_t n)
{
    std::vector<uint32_t>::iterator itFound = std::find(vecRandom.begin(), vecRandom.end(), n);
    if (itFound != vecRandom.end()) vecRandom.erase(itFound);
    for (uint32_t &uNumber : vecRandom)
        if (uNumber > n) uNumber--;
}

void clAurivaleEngine::PoolSwapped(uint32_t n, uint32_t m)
{
    for (uint32_t &uNumber : vecRandom) {
        // One pass with an else, so that a number just changed to m is not changed straight back.
        if (uNumber == n)
            uNumber = m;
        else if (uNumber == m)
            uNumber = n;
    }
}

// Brings the pool in line when at most entry n survives a clear. The survivor is then entry 1, so
// 1 is stored, but only if n had not been drawn yet. It is looked up before the pool is emptied; n
// = 0 means no survivor.
void clAurivaleEngine::PoolKept(uint32_t n)
{
    const bool bHeld =
        n != 0 && std::find(vecRandom.begin(), vecRandom.end(), n) != vecRandom.end();
    vecRandom.clear();
    if (bHeld) vecRandom.push_back(1);
}

void clAurivaleEngine::PoolAppended(uint32_t uFrom, uint32_t uTo)
{
    // Track numbers start at 1, so a start of 0 adds nothing, which also covers uBefore + 1
    // wrapping round. A start above uTo adds nothing either. The break ends a range reaching
    // UINT32_MAX before the counter wraps.
    for (uint32_t u = uFrom; u != 0 && u <= uTo; u++) {
        vecRandom.push_back(u);
        if (u == UINT32_MAX) break;
    }
}

void clAurivaleEngine::RemovePlayedNL()
{
    const uint32_t uCurrent = PlaylistTransport.GetTrack();
    const uint32_t uBefore = PlaylistTransport.GetLastTrack();
    // Read before the removal for the same reason as in NextNL, and the count is compared in the
    // same way to tell whether the entry really went.
    const bool bQueued = uCurrent <= uBefore && PlaylistTransport.IsTrackQueued();
    PlaylistTransport.RemovePlayed();
    if (bQueued && PlaylistTransport.GetLastTrack() + 1 == uBefore) PoolRemoved(uCurrent);
}

// Every caller here holds Mutex. The editing methods call it after an accepted change, the clear
// and the merge just before theirs.
void clAurivaleEngine::EntriesChanging()
{
    // The argument names the list file the entries came from; it names
    // nothing once they change. Another source's argument is its own.
    if (IsPlaylist()) strTransportArg.Clear();
    // The marks name entries by number, which an edit may change: until the blocks
    // read after it play, the position comes from where the list reads.
    if (IsPlaylist()) ClearHeard();
}

clAurivaleEngine::clPlaylistTurn::clPlaylistTurn(clAurivaleEngine &Engine) : Engine(Engine)
{
    std::lock_guard<std::mutex> Lock(Engine.mtxAddOrder);
    // The ticket fixes this addition's place. With tickets 7 and 8 handed out, 8 waits until
    // uAddServing reaches 8, even if its gathering finished first. Each ticket must be served in
    // the end, or all later ones would wait for good.
    uTicket = Engine.uAddTicket++;
}

clAurivaleEngine::clPlaylistTurn::~clPlaylistTurn()
{
    // Waits for its turn before it hands it on, so that a failed addition
    // never lets a later one pass an earlier one.
    std::unique_lock<std::mutex> Lock(Engine.mtxAddOrder);
    // After WaitTurn this passes at once, since uAddServing stays at this ticket until the line
    // below raises it.
    Engine.cvAddOrder.wait(Lock, [this] { return Engine.uAddServing == uTicket; });
    Engine.uAddServing++;
    // All waiters are woken because each waits for a different number; waking just one could pick
    // a thread whose turn has not come.
    Engine.cvAddOrder.notify_all();
}

void clAurivaleEngine::clPlaylistTurn::WaitTurn()
{
    std::unique_lock<std::mutex> Lock(Engine.mtxAddOrder);
    Engine.cvAddOrder.wait(Lock, [this] { return Engine.uAddServing == uTicket; });
}

// Lets a caller reserve its place before the work begins and pass it to one of the InTurn methods
// later. The turn refers to the engine, so it must not outlive it.
std::unique_ptr<clAurivaleEngine::clPlaylistTurn> clAurivaleEngine::PlaylistTakeTurn()
{
    return std::unique_ptr<clPlaylistTurn>(new clPlaylistTurn(*this));
}

// Merges in three steps: gather into a private list without any lock, append under the mutex when
// the turn comes, and open a streamed first entry after the mutex is released. The turn ends when
// pTurn is destroyed, on return or on an exception, so the next addition waits for the last step
// too.
bool clAurivaleEngine::GatherIntoPlaylist(const char *cpPrefix,
                                          const std::function<bool(clPlaylist &)> &fnGather,
                                          bool bReplace, std::unique_ptr<clPlaylistTurn> pTurn)
{
    if (!pTurn) pTurn = PlaylistTakeTurn();
    clPlaylistTurn &Turn = *pTurn;
    bool bSelectAfter = false;
    bool bResult = false;
    try {
        // Opening and reading the locations may wait on the network or a slow
        // disk for as long as the readers' time-outs allow: the engine thread
        // and the other controls go on meanwhile.
        std::unique_ptr<clPlaylist> pGathered(new clPlaylist);
        // The private list only collects; choosing an entry to open is left to the steps after the
        // merge.
        pGathered->bSelectOnAppend = false;
        pGathered->pAddCancel = &AddCancel;
        // A false result does not stop the merge: whatever was gathered is still appended, and
        // false is returned at the end.
        bResult = fnGather(*pGathered);
        // Waited for before the mutex is taken. An earlier addition needs that mutex to append, so
        // waiting while holding it would block both for good.
        Turn.WaitTurn();
        clSafeMutex Lock(Mutex);
        EntriesChanging();
        if (bReplace) PlaylistTransport.Clear();
        const uint32_t uBefore = PlaylistTransport.GetLastTrack();
        // Entry 1 is opened here only when it is local; a stream is opened
        // below without the engine mutex, or when playback selects it.
        clString strFirst;
        // Entry 1 of the merged list is the existing first entry if there is one, otherwise the
        // first one gathered.
        if (uBefore > 0)
            strFirst = PlaylistTransport.GetTrackFileName(1);
        else if (pGathered->GetLastTrack() > 0)
            strFirst = pGathered->GetTrackFileName(1);
        const bool bFirstLocal = !strFirst.StartsWith("http:");
        PlaylistTransport.AppendEntries(*pGathered, bFirstLocal);
        if (IsPlaylist() && __atomic_load_n(&bRandom, __ATOMIC_RELAXED) != 0) {
            if (bReplace) vecRandom.clear();
            // Only the new numbers join the pool: two entries added to a list of 5 put in 6 and 7.
            PoolAppended(uBefore + 1, PlaylistTransport.GetLastTrack());
        }
        // Without the engine thread reading the list, the stream is opened
        // after the engine mutex is let go.
        bSelectAfter = !bFirstLocal && (!IsPlaylist() || lState.load() == STATE_STOPPED);
    } catch (const clException &Failure) {
        throw clXAurivaleEngine((std::string(cpPrefix) + Failure.what()).c_str());
    }
    if (bSelectAfter) {
        try {
            // The entries are already in the list, so a failure to open the first one is logged
            // and does not change the result.
            PlaylistTransport.SelectFirstIfNone();
        } catch (const std::exception &Failure) {
            g_LogFile.Log('#', (std::string(cpPrefix) + Failure.what()).c_str());
        }
    }
    return bResult;
}
