// The engine thread: its loop and passes with the try-lock protocol, the
// state callbacks (stop and idle requests, position updates), the position
// report, the stops, and the pool's per-worker start hook.
//
// Locking: the thread takes the engine mutex with a try loop (never waiting
// on it, so a StopNL that holds the mutex can join it) and holds it from the
// read, or the drain's fill, through the block's conversion; it lets go only
// around the push into the output. A control operation that takes the mutex
// therefore lands between two blocks.
#include "engine/aurivaleengine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <omp.h>
#include <sched.h>
#include <string>
#include <thread>

#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "foundation/cpu.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "platform/mmcss/mmcss.h"

namespace {

using engine_log::LogInfo;

// 1 ms on the monotonic clock.
void SleepOneMillisecond()
{
    struct timespec tsDelay = {0, 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &tsDelay, &tsDelay) != 0) {
    }
}

// Seconds split as the sources split them: whole seconds first, then whole
// minutes and the seconds left (both of the value's sign); NaN gives 0 and 0.
void SplitMinutes(double dSeconds, int &iMinutes, int &iSeconds)
{
    iMinutes = 0;
    iSeconds = 0;
    if (std::isnan(dSeconds)) return;
    const double dLimit = static_cast<double>(INT_MAX) * 60.0;
    const long long llWhole =
        static_cast<long long>(std::trunc(std::fmax(-dLimit, std::fmin(dLimit, dSeconds))));
    iMinutes = static_cast<int>(llWhole / 60);
    iSeconds = static_cast<int>(llWhole % 60);
}

// What ReportPosition reported last, for the whole process: only one engine
// thread runs at a time.
std::atomic<int32_t> g_lLastState{0};
std::atomic<int32_t> g_lLastSeconds{0};
std::atomic<int32_t> g_lLastTrack{0};
std::atomic<int32_t> g_lLastSerial{0};

// A pool worker's MMCSS registration, reverted (and its record freed) when the
// worker ends: the pool is made again at every start of the engine thread.
struct clWorkerRegistration {
    HANDLE hTask = nullptr;
    ~clWorkerRegistration()
    {
        if (hTask != nullptr) AvRevertMmThreadCharacteristics(hTask);
    }
};
thread_local clWorkerRegistration t_WorkerRegistration;

} // namespace

void clAurivaleEngine::ThreadInit() {}

void clAurivaleEngine::ThreadClean() {}

bool clAurivaleEngine::IsEngineThread()
{
    return bCreated && pthread_equal(pthread_self(), hThread) != 0;
}

bool clAurivaleEngine::IsCDSelected()
{
    return Transport != nullptr && lTransportType == TRANSPORT_CD;
}

void clAurivaleEngine::StopOutput()
{
    if (AEngine == nullptr) return;
    clSafeMutex Lock(mutexOutputStop);
    AEngine->Stop();
}

bool clAurivaleEngine::LockPass()
{
    int32_t lTries = 0;
    while (!pThreadLock->TryLock()) {
        if (bRun.load() == 0) return false;
        if (lTries < 100) {
            lTries++;
            sched_yield();
        } else {
            SleepOneMillisecond();
        }
    }
    bThreadLockHeld = true;
    if (bRun.load() == 0) {
        UnlockPass();
        return false;
    }
    return true;
}

void clAurivaleEngine::UnlockPass()
{
    if (!bThreadLockHeld) return;
    bThreadLockHeld = false;
    pThreadLock->Unlock();
}

bool clAurivaleEngine::PushPCM(const int32_t *piSamples, uint64_t uFrames)
{
    const bool bRelock = IsEngineThread() && bThreadLockHeld;
    // Made under the engine mutex: a listener's move from now on drops it.
    AEngine->StampBlock();
    const uint64_t uBefore = AEngine->GetPushedItems();
    if (bRelock) UnlockPass();
    const bool bPushed = AEngine->PushPCM(piSamples, uFrames);
    if (bRelock && LockPass()) PlaceMark(uBefore);
    return bPushed;
}

bool clAurivaleEngine::PushSDM(const unsigned char *ucpBytes, uint64_t uCount)
{
    const bool bRelock = IsEngineThread() && bThreadLockHeld;
    AEngine->StampBlock();
    const uint64_t uBefore = AEngine->GetPushedItems();
    if (bRelock) UnlockPass();
    const bool bPushed = AEngine->PushSDM(ucpBytes, uCount);
    if (bRelock && LockPass()) PlaceMark(uBefore);
    return bPushed;
}

void clAurivaleEngine::PlaceMark(uint64_t uBefore)
{
    if (!bMarkPending) return;
    bMarkPending = false;
    const uint64_t uAfter = AEngine->GetPushedItems();
    // Dropped by a discard, or queued before the last one: never heard.
    if (uAfter <= uBefore || uAfter <= uHeardFloor) return;
    clHeardMark Mark = PendingMark;
    Mark.uStart = uBefore;
    Mark.uEnd = uAfter;
    dqHeard.push_back(Mark);
    // The FIFO holds at most 1.5 s, some fifteen blocks.
    while (dqHeard.size() > 64)
        dqHeard.pop_front();
}

void clAurivaleEngine::ClearHeard()
{
    dqHeard.clear();
    bMarkPending = false;
}

void clAurivaleEngine::DiscardQueued()
{
    if (AEngine != nullptr && AEngine->IsActive()) {
        // The chain's delay still holds the old position (or, reset, its zeros): the
        // output drops that much of what comes next too, so that the new position is
        // heard from its first frame.
        const bool bSDMNow = AEngine->GetSDM();
        const uint64_t uOut = bSDMNow ? AEngine->GetSampleRate() / 8 : AEngine->GetSampleRate();
        uint64_t uSkip = uBaseRate != 0 ? sizeDelay * uOut / uBaseRate : 0;
        // In PCM the limiter's look-ahead delays the output too, in output frames.
        if (!bSDMNow)
            uSkip += static_cast<uint64_t>(bVolumeControl != 0 ? LimiterRamp[0].GetDelay()
                                                               : Limiter[0].GetDelay());
        uHeardFloor = AEngine->Discard(uSkip);
    }
    ClearHeard();
}

double clAurivaleEngine::ReadPosition()
{
    try {
        return Transport != nullptr ? Transport->GetPosition() : 0.0;
    } catch (const clException &) {
        return 0.0;
    }
}

void clAurivaleEngine::NoteBlockRead(double dStart)
{
    PendingMark = {};
    PendingMark.uTrack = Transport->GetTrack();
    PendingMark.lSerial = static_cast<int32_t>(uTrackSerial.load());
    PendingMark.lQueued = Transport->IsTrackQueued() ? 1 : 0;
    PendingMark.dStart = dStart;
    PendingMark.dEnd = ReadPosition();
    bMarkPending = true;
}

bool clAurivaleEngine::HeardMark(clHeardMark &Mark, double &dPosition)
{
    if (dqHeard.empty() || AEngine == nullptr) return false;
    const uint64_t uPushed = AEngine->GetPushedItems();
    const uint64_t uQueued = AEngine->GetQueuedItems();
    const uint64_t uHeard = std::max(uPushed > uQueued ? uPushed - uQueued : 0, uHeardFloor);
    // Blocks heard whole are dropped; the last one stays for a FIFO that ran empty.
    while (dqHeard.size() > 1 && dqHeard.front().uEnd <= uHeard)
        dqHeard.pop_front();
    Mark = dqHeard.front();
    if (uHeard <= Mark.uStart) {
        dPosition = Mark.dStart;
    } else if (uHeard >= Mark.uEnd) {
        dPosition = Mark.dEnd;
    } else {
        const double dShare = static_cast<double>(uHeard - Mark.uStart) /
                              static_cast<double>(Mark.uEnd - Mark.uStart);
        dPosition = Mark.dStart + (Mark.dEnd - Mark.dStart) * dShare;
    }
    return true;
}

void clAurivaleEngine::ProcessBlock(const clBlockFormat &Format)
{
    if (AEngine->GetSDM()) {
        ProcessSDM(Format.uRate, Format.uChannels, Format.uBits, Format.bFloat, Format.lSampleSize,
                   Format.bDSD, Format.uFeatures);
    } else {
        ProcessPCM(Format.uRate, Format.uChannels, Format.uBits, Format.bFloat, Format.lSampleSize,
                   Format.bDSD, Format.uFeatures);
    }
}

uint32_t clAurivaleEngine::Execute(void *)
{
    // bRun was set by PlayNL before the thread was made; only StopNL clears it.
    g_LogFile.Log('+', "Playback engine running");
    clFlushDenormals FlushDenormals;
    clSafeMutex ThreadLock(Mutex, false);
    pThreadLock = &ThreadLock;
    bThreadLockHeld = false;
    HANDLE hTask = nullptr;
    bool bLastSync = false;
    clBlockFormat Format = {};
    try {
        if (LockPass()) {
            // A network source still opening has no format yet: its first
            // playing pass synchronises.
            if (Transport->GetReadState(static_cast<uint32_t>(sizeBlockUnits)) ==
                clAudioTransport::READ_READY) {
                bLastSync = SyncTrackFormat();
                if (!bLastSync && !SkipUnplayableNL()) StopRequest();
            }
            UnlockPass();

            DWORD uTaskIndex = 0;
            hTask = AvSetMmThreadCharacteristicsW(u"Pro Audio", &uTaskIndex);
            if (hTask == nullptr) {
                g_LogFile.LogErrno('#',
                                   "clAurivaleEngine::Execute(): AvSetMmThreadCharacteristics()",
                                   static_cast<int>(GetLastError()));
            } else if (!AvSetMmThreadPriority(hTask, AVRT_PRIORITY_HIGH)) {
                g_LogFile.LogErrno('#', "clAurivaleEngine::Execute(): AvSetMmThreadPriority()",
                                   static_cast<int>(GetLastError()));
            }

            omp_set_num_threads(omp_get_num_procs());
            LogInfo("Parallel threads: " + std::to_string(omp_get_max_threads()));
            LogInfo(std::string("Nested parallelism: ") +
                    (omp_get_max_active_levels() > 1 ? "1" : "0"));
            LogInfo("Parallel pipelines: " +
                    std::to_string(AEngine->GetChannels() * (bPipelined ? 2u : 1u)));

            ThreadPoolCreate(static_cast<int32_t>(kChannels));

            while (bRun.load() != 0) {
                if (!LockPass()) break;
                const int32_t lPassState = lState.load();
                // The output pauses exactly while the engine is paused.
                if (AEngine->IsPaused() != (lPassState == STATE_PAUSED))
                    AEngine->SetPaused(lPassState == STATE_PAUSED);
                ReportPosition(static_cast<EngineState>(lPassState));
                if (lPassState == STATE_PLAYING) {
                    PlayingPass(lPassState, Format, bLastSync);
                } else if (lPassState == STATE_PAUSED) {
                    UnlockPass();
                    // 250 ms, or less when a resume or a stop wakes it.
                    std::unique_lock<std::mutex> Wait(mtxPausedPass);
                    cvPausedPass.wait_for(Wait, std::chrono::milliseconds(250), [this] {
                        return lState.load() != STATE_PAUSED || bRun.load() == 0;
                    });
                } else if (lPassState == STATE_STOPPING || lPassState == STATE_IDLE) {
                    if (!DrainPass(lPassState, Format, bLastSync)) break;
                } else {
                    UnlockPass();
                }
            }
        }
    } catch (...) {
        UnlockPass();
        // A push that failed because StopNL stopped the output is the normal end.
        if (bRun.load() != 0) {
            LogCurrentFailure('!', "clAurivaleEngine::Execute(): ");
            if (lState.load() != STATE_STOPPED) {
                SetState(STATE_ERROR);
                StopRequest();
            }
        }
    }
    try {
        // The registration ends with the thread in any case; reverting frees it.
        if (hTask != nullptr) AvRevertMmThreadCharacteristics(hTask);
        hTask = nullptr;
        UnlockPass();
        ThreadPoolDestroy();
        // The last report: without the mutex once bRun is clear, since the
        // StopNL that cleared it holds the mutex while it joins this thread.
        if (LockPass()) {
            ReportPosition(static_cast<EngineState>(lState.load()));
            UnlockPass();
        } else {
            ReportPosition(static_cast<EngineState>(lState.load()));
        }
        StopOutput();
    } catch (...) {
        UnlockPass();
        LogCurrentFailure('!', "clAurivaleEngine::Execute(): ");
    }
    g_LogFile.Log('-', "Playback engine stopped");
    pThreadLock = nullptr;
    return 0;
}

void clAurivaleEngine::PlayingPass(int32_t lPassState, clBlockFormat &Format, bool &bLastSync)
{
    // A source read ahead from the network without a full block: the wait
    // is made without the mutex (the device plays what it holds, then
    // silence); one that ended before it had a format ends its track.
    const uint32_t uBlockUnits = static_cast<uint32_t>(sizeBlockUnits);
    const int iReadState = Transport->GetReadState(uBlockUnits);
    if (iReadState == clAudioTransport::READ_WAIT) {
        UnlockPass();
        Transport->WaitReadState(uBlockUnits, 20);
        return;
    }
    if (iReadState == clAudioTransport::READ_NONE) {
        LogInfo("End of track");
        ReportPosition(static_cast<EngineState>(lPassState));
        if (!NextPlayableNL()) IdleRequest();
        UnlockPass();
        return;
    }
    // The track's pre-emphasis: a change of it asks for the de-emphasis FIR.
    const uint32_t uTrack = Transport->GetTrack();
    const bool bEmphasis = Transport->HasPreEmphasis(uTrack);
    bool bDesign = false;
    if (bEmphasis != (bPreEmphasis != 0)) {
        bPreEmphasis = bEmphasis ? 1 : 0;
        if (bEmphasis) {
            const uint32_t uOutputs = std::min(AEngine->GetChannels(), kChannels);
            for (uint32_t c = 0; c < uOutputs; c++)
                LogInfo("Track " + std::to_string(uTrack) +
                        " has pre-emphasis, de-emphasis enabled (FIR)");
            bDesign = true;
        }
    }

    // Before a change of format, what the chain still holds of the track before
    // (filter delays, the limiter's look-ahead) goes out behind silence of that
    // track's format: its delay in blocks, and one block more.
    if (bLastSync && sizeFrameBytes != 0 && Format.lSampleSize != 0 && Format.uChannels != 0 &&
        TrackFormatChanged()) {
        if (!bTailFlushing) {
            bTailFlushing = true;
            const double dBlocks = uBaseRate != 0
                                       ? static_cast<double>(sizeDelay) * 75.0 /
                                             (static_cast<double>(sizeBlockUnits) * uBaseRate)
                                       : 0.0;
            // At most 1.5 s: a delay beyond it is no chain's.
            uTailBlocks = 1 + static_cast<uint32_t>(std::min(std::ceil(dBlocks), 14.0));
        }
        if (uTailBlocks > 0) {
            uTailBlocks--;
            SilenceBlock(Format);
            UnlockPass();
            return;
        }
    }
    bTailFlushing = false;

    // The chain follows the track's format. A set-up clears the flag; the track keeps its
    // pre-emphasis.
    try {
        bLastSync = SyncTrackFormat();
    } catch (const std::exception &Failure) {
        g_LogFile.Log(
            '#', (std::string("clAurivaleEngine::SyncTrackFormat(): ") + Failure.what()).c_str());
        bLastSync = false;
    }
    if (!bLastSync) {
        if (!SkipUnplayableNL()) StopRequest();
        UnlockPass();
        return;
    }
    uSkippedTracks = 0;
    if (bEmphasis && bPreEmphasis == 0) {
        bPreEmphasis = 1;
        bDesign = true;
    }
    if (bDesign) {
        // The de-emphasis FIR for the rate the chain now runs at, before its first block.
        const uint32_t uOutputs = std::min(AEngine->GetChannels(), kChannels);
        for (uint32_t c = 0; c < uOutputs; c++) {
            ChannelOp[c]->FIRDesignDeemphasis(static_cast<double>(uBaseRate), 257);
            ChannelOp[c]->FIRReset();
        }
    }

    // The block's format, then the read.
    Format.uRate = Transport->GetSampleRate();
    Format.uChannels = Transport->GetChannels();
    Format.uBits = Transport->GetBits();
    Format.bFloat = Transport->IsFloat();
    Format.lSampleSize = static_cast<int32_t>(Transport->GetSampleSize());
    Format.bDSD = Transport->IsDSD();
    Format.uFeatures = static_cast<uint32_t>(Transport->GetFeatures());
    Format.uFrameSize = Transport->GetFrameSize();
    const double dReadStart = ReadPosition();
    sizeRead = Transport->Read(ReadBuffer.GetPtr(), static_cast<uint32_t>(sizeBlockUnits));
    NoteBlockRead(dReadStart);

    // A short read ends the track.
    const uint64_t uFull = Format.lSampleSize > 0
                               ? static_cast<uint64_t>(Format.uFrameSize) /
                                     static_cast<uint64_t>(Format.lSampleSize) * sizeBlockUnits
                               : 0;
    if (sizeRead < uFull) {
        LogInfo("End of track");
        ReportPosition(static_cast<EngineState>(lPassState));
        if (!NextPlayableNL()) IdleRequest();
    }

    // The block is converted under the mutex; the push lets go of it.
    if (sizeRead != 0) ProcessBlock(Format);
    UnlockPass();
}

void clAurivaleEngine::SilenceBlock(const clBlockFormat &Format)
{
    const uint64_t uValues = static_cast<uint64_t>(Format.uFrameSize) /
                             static_cast<uint64_t>(Format.lSampleSize) * sizeBlockUnits;
    sizeRead = uValues;
    unsigned char *ucpRead = static_cast<unsigned char *>(ReadBuffer.GetPtr());
    if (ucpRead == nullptr || uValues == 0) return;
    std::memset(ucpRead, Format.bDSD ? 0x96 : 0,
                static_cast<size_t>(uValues) * static_cast<size_t>(Format.lSampleSize));
    ProcessBlock(Format);
}

bool clAurivaleEngine::NextPlayableNL()
{
    if (Transport == nullptr) return NextNL();
    const uint32_t uTries = Transport->GetLastTrack() + 1;
    for (uint32_t i = 0; i < uTries; i++) {
        const uint32_t uBefore = Transport->GetTrack();
        std::string strFailure;
        try {
            return NextNL();
        } catch (const std::exception &Failure) {
            strFailure = Failure.what();
        } catch (...) {
            strFailure = "unknown exception";
        }
        // A source that moves to the entry before opening it (the playlist) is
        // asked again; one that stays where it was has nothing else to offer.
        const uint32_t uAfter = Transport->GetTrack();
        const uint32_t uFailed = uAfter != uBefore ? uAfter : uBefore + 1;
        g_LogFile.Log('#',
                      ("Track " + std::to_string(uFailed) + " skipped: " + strFailure).c_str());
        if (uAfter == uBefore) return false;
    }
    return false;
}

bool clAurivaleEngine::SkipUnplayableNL()
{
    if (Transport == nullptr) return false;
    std::string strFormat;
    try {
        strFormat = " (" + std::to_string(Transport->GetSampleRate()) + " Hz, " +
                    std::to_string(Transport->GetChannels()) + " channels, " +
                    std::to_string(Transport->GetBits()) + " bits)";
    } catch (...) {
    }
    g_LogFile.Log('#', ("Track " + std::to_string(Transport->GetTrack()) +
                        " skipped: its format cannot be played" + strFormat)
                           .c_str());
    // The failed set-up may have stopped the output or changed its rate: the
    // next track sets everything up anew.
    uBaseRate = 0;
    sizeFrameBytes = 0;
    sizeChannelFrame = 0;
    bTailFlushing = false;
    // A source whose every track fails (or one track repeated) ends here.
    if (++uSkippedTracks > Transport->GetLastTrack()) return false;
    return NextPlayableNL();
}

bool clAurivaleEngine::DrainPass(int32_t lPassState, const clBlockFormat &Format, bool bLastSync)
{
    if (sizeDrain > 0 && bLastSync && Format.lSampleSize != 0 && Format.uChannels != 0) {
        const uint64_t uChannels = Format.uChannels;
        const uint64_t uBlock = static_cast<uint64_t>(Format.uFrameSize) /
                                static_cast<uint64_t>(Format.lSampleSize) * sizeBlockUnits;
        const uint64_t uValues = std::min(sizeDrain * uChannels, uBlock);
        sizeRead = uValues;
        unsigned char *ucpRead = static_cast<unsigned char *>(ReadBuffer.GetPtr());
        if (ucpRead != nullptr && uValues != 0)
            std::memset(ucpRead, Format.bDSD ? 0x96 : 0,
                        static_cast<size_t>(uValues) * static_cast<size_t>(Format.lSampleSize));
        sizeDrain -= uValues / uChannels;
        if (uValues != 0) ProcessBlock(Format);
        UnlockPass();
        return true;
    }
    if (lPassState == STATE_IDLE) {
        StopRequest();
        UnlockPass();
        return true;
    }
    UnlockPass();
    return false;
}

void clAurivaleEngine::StopRequest()
{
    const int32_t lNow = lState.load();
    if (lNow == STATE_PLAYING || lNow == STATE_IDLE) {
        sizeDrain = 0;
        lState.exchange(STATE_STOPPING);
        g_LogFile.Log(' ', "Stop request (tail)");
    } else if (lNow == STATE_PAUSED || lNow == STATE_ERROR) {
        sizeDrain = 0;
        lState.exchange(STATE_STOPPING);
        WakePausedPass();
        g_LogFile.Log(' ', "Stop request (reset)");
    }
}

void clAurivaleEngine::IdleRequest()
{
    const int32_t lNow = lState.load();
    if (lNow == STATE_PLAYING) {
        // An output whose device side plays from the FIFO plays what is queued to its
        // last item at the stop: the drain only pushes the chain's tail out (its delay,
        // the limiter's look-ahead) and a block more, so that the device's last period,
        // which a stop may cut, holds only silence. An output that sends each block on
        // itself gets the buffer time, 1.5 s, as well. Source time, in values per
        // channel; for a DSD source in bytes of eight one-bit samples.
        const bool bPlaysQueue = AEngine != nullptr && AEngine->IsPulled();
        uint64_t uDelay = sizeDelay;
        if (bPlaysQueue && AEngine->GetSampleRate() != 0 && !AEngine->GetSDM()) {
            const uint64_t uLookAhead = static_cast<uint64_t>(
                bVolumeControl != 0 ? LimiterRamp[0].GetDelay() : Limiter[0].GetDelay());
            uDelay +=
                (uLookAhead * uBaseRate + AEngine->GetSampleRate() - 1) / AEngine->GetSampleRate();
        }
        // Pipelined channels hold the last block back: one block more. Seconds.
        const double dBlock = static_cast<double>(sizeBlockUnits) / 75.0;
        const double dMargin = bPlaysQueue ? (bPipelined != 0 ? 2.0 : 1.0) * dBlock : 1.5;
        if (Transport != nullptr && Transport->IsDSD()) {
            const uint64_t uBytesPerSecond = Transport->GetCurrentTrackRate() / 8;
            const uint64_t uDelayBytes = uBaseRate != 0 ? uDelay * uBytesPerSecond / uBaseRate : 0;
            sizeDrain =
                static_cast<uint64_t>(dMargin * static_cast<double>(uBytesPerSecond)) + uDelayBytes;
        } else {
            sizeDrain = static_cast<uint64_t>(dMargin * static_cast<double>(uBaseRate)) + uDelay;
        }
        lState.exchange(STATE_IDLE);
        g_LogFile.Log(' ', "Idle request");
    } else if (lNow == STATE_PAUSED) {
        StopRequest();
    }
}

void clAurivaleEngine::PositionUpdate(const clPositionInfo &Info, const char *cpText)
{
    PositionInfo = Info;
    strPosition = cpText != nullptr ? cpText : "";
}

void clAurivaleEngine::ReportPosition(EngineState eState)
{
    if (eState == STATE_STOPPED || eState == STATE_STOPPING || eState == STATE_IDLE ||
        Transport == nullptr) {
        clPositionInfo Info = {};
        Info.lState = eState;
        PositionUpdate(Info, nullptr);
        g_lLastState = eState;
        g_lLastSeconds = 0;
        g_lLastTrack = 0;
        g_lLastSerial = 0;
        return;
    }
    // What is heard: the mark of the block the output plays now, else (nothing pushed
    // since the last start or discard) where the source reads.
    clHeardMark Heard = {};
    double dHeard = 0.0;
    bool bHeard = HeardMark(Heard, dHeard);
    if (bHeard &&
        (Heard.uTrack < Transport->GetFirstTrack() || Heard.uTrack > Transport->GetLastTrack()))
        bHeard = false;
    const uint32_t uTrack = bHeard ? Heard.uTrack : Transport->GetTrack();
    const int32_t lSerial = bHeard ? Heard.lSerial : static_cast<int32_t>(uTrackSerial.load());
    int iDisplayMinutes = 0;
    int iDisplaySeconds = 0;
    const int32_t lMode = __atomic_load_n(&lDisplayMode, __ATOMIC_RELAXED);
    if (bHeard) {
        const double dLength = Transport->GetTrackLength(uTrack);
        double dShown = 0.0;
        if (lMode == DISPLAY_ELAPSED) {
            dShown = dHeard;
        } else if (lMode == DISPLAY_REMAINING) {
            dShown = dLength - dHeard;
        } else if (lMode == DISPLAY_TOTAL_REMAINING) {
            dShown = dLength - dHeard;
            for (uint32_t n = uTrack + 1; n <= Transport->GetLastTrack(); n++)
                dShown += Transport->GetTrackLength(n);
        }
        if (lMode >= DISPLAY_ELAPSED && lMode <= DISPLAY_TOTAL_REMAINING)
            SplitMinutes(dShown, iDisplayMinutes, iDisplaySeconds);
    } else {
        switch (lMode) {
        case DISPLAY_ELAPSED:
            Transport->GetPositionMinSec(iDisplayMinutes, iDisplaySeconds);
            break;
        case DISPLAY_REMAINING:
            Transport->GetRemainingMinSec(iDisplayMinutes, iDisplaySeconds);
            break;
        case DISPLAY_TOTAL_REMAINING:
            Transport->GetTotalRemainingMinSec(iDisplayMinutes, iDisplaySeconds);
            break;
        default:
            break;
        }
    }
    // A new state, second, track or serial is reported; a jump to another
    // track at the same displayed second is a change too.
    if (g_lLastState.load() == eState && g_lLastSeconds.load() == iDisplaySeconds &&
        g_lLastTrack.load() == static_cast<int32_t>(uTrack) && g_lLastSerial.load() == lSerial)
        return;

    clPositionInfo Info = {};
    Info.lState = eState;
    Info.lTrack = static_cast<int32_t>(uTrack);
    Info.lLastTrack = static_cast<int32_t>(Transport->GetLastTrack());
    Info.lSerial = lSerial;
    Info.lQueued = bHeard ? Heard.lQueued : (Transport->IsTrackQueued() ? 1 : 0);
    Info.lDisplayMinutes = iDisplayMinutes;
    Info.lDisplaySeconds = iDisplaySeconds;
    int iMinutes = 0;
    int iSeconds = 0;
    if (bHeard)
        SplitMinutes(dHeard, iMinutes, iSeconds);
    else
        Transport->GetPositionMinSec(iMinutes, iSeconds);
    Info.lElapsedMinutes = iMinutes;
    Info.lElapsedSeconds = iSeconds;
    Transport->GetTrackLengthMinSec(uTrack, iMinutes, iSeconds);
    Info.lLengthMinutes = iMinutes;
    Info.lLengthSeconds = iSeconds;
    Info.lEvents = lEvents.load();

    std::string strText;
    if (const char *cpArtist = Transport->GetArtist()) {
        strText = std::string(cpArtist) + " - ";
        if (const char *cpAlbum = Transport->GetAlbum()) strText += std::string(cpAlbum) + " - ";
    }
    if (const char *cpTitle = Transport->GetTrackName(uTrack)) strText += cpTitle;
    if (strText.empty() && IsCDSelected()) strText = "CD";
    PositionUpdate(Info, strText.c_str());
    g_lLastState = eState;
    g_lLastSeconds = iDisplaySeconds;
    g_lLastTrack = static_cast<int32_t>(uTrack);
    g_lLastSerial = lSerial;
}

void clAurivaleEngine::Stop()
{
    clSafeMutex Lock(Mutex);
    // The listener's stop is heard at once: what is queued is dropped after its fade.
    // A stop the engine asked for (CheckStop) plays what is queued to its end.
    if (bInitialized && bRun.load() != 0) DiscardQueued();
    StopNL();
}

void clAurivaleEngine::StopNL()
{
    if (!bInitialized || AEngine == nullptr) return;
    try {
        g_LogFile.Log('&', "Stop...");
        if (bRun.exchange(0) == 0) return;
        WakePausedPass();
        // Stopping the output deactivates its FIFO, which wakes a push that
        // waits on a stalled device at once; the thread then ends.
        StopOutput();
        Wait();
        lState.exchange(STATE_STOPPED);
        ReportPosition(STATE_STOPPED);
        g_LogFile.Log('&', "...stopped");
        // The test tone's levels give way to the settings' again.
        for (uint32_t c = 0; c < kChannels; c++)
            if (bTestGain[c] != 0) Speakers[c].dGain = dSettingsGain[c];
        std::fill_n(bTestGain, kChannels, uint8_t{0});
        bTestSignal = 0;
        bSpeakerDelay = bSpeakers;
        SetVolume(dVolume, bInvertPhase != 0, false);
        if (IsCDSelected()) Transport->Close();
        if (IsPlaylist()) RemovePlayedNL();
        lEvents.exchange(0);
        PositionInfo = clPositionInfo();
        AEngine->SetPaused(false);
        ClearHeard();
        uHeardFloor = 0;
        ResetBuffers();
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Stop(): ");
    }
}

bool clAurivaleEngine::CheckStop()
{
    clSafeMutex Lock(Mutex);
    if (lState.load() != STATE_STOPPING) return false;
    StopNL();
    return true;
}

EngineState clAurivaleEngine::GetState()
{
    return static_cast<EngineState>(lState.load());
}

void clAurivaleEngine::SetState(EngineState eState)
{
    lState.exchange(eState);
    WakePausedPass();
}

void clAurivaleEngine::WakePausedPass()
{
    // Under the waiter's mutex: a change made before this is seen by its
    // check or wakes its wait.
    std::lock_guard<std::mutex> Lock(mtxPausedPass);
    cvPausedPass.notify_all();
}

void clAurivaleEngine::ThreadPoolInitThread(int32_t lThreadIdx)
{
    cpu_flush_denormals();
    const uint32_t uChannels = AEngine != nullptr ? AEngine->GetChannels() : 0;
    const int32_t lRegistered = static_cast<int32_t>(std::max(uChannels, 8u));
    if (lThreadIdx >= lRegistered) return;
    if (t_WorkerRegistration.hTask != nullptr) return; // registered already
    DWORD uTaskIndex = 0;
    t_WorkerRegistration.hTask = AvSetMmThreadCharacteristicsW(u"Pro Audio", &uTaskIndex);
    if (t_WorkerRegistration.hTask == nullptr) {
        g_LogFile.LogErrno('#',
                           ("clAurivaleEngine::ThreadPoolInitThread(" + std::to_string(lThreadIdx) +
                            "): AvSetMmThreadCharacteristics()")
                               .c_str(),
                           static_cast<int>(GetLastError()));
    }
}
