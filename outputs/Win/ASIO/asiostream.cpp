// clASIOMiniEngine: the start, buffers and stop of the ASIO driver, and the
// driver callbacks that fill its half-buffers from the FIFO.
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/log.h"
#include "outputs/Win/ASIO/asiominiengine.h"
#include "outputs/Win/ASIO/asiotext.h"

using asio_text::Log;
using asio_text::Num;
using asio_text::Real;

namespace {

// Builds the same message prefix for each failed driver call in StartAudioClient, so the logged
// text names the call that went wrong.
[[noreturn]] void Throw(const char *cpCall)
{
    throw clXASIOMiniEngine(
        (std::string("clASIOMiniEngine::StartAudioClient(): ") + cpCall).c_str());
}

void SleepMs(int32_t iMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}

// The pauses of the start, asked for in microseconds and slept in whole ms.
void SleepUs(int32_t iUs)
{
    SleepMs(iUs / 1000);
}

// Each DSD byte as 8 NER8 bytes in memory order, earliest sample (bit 7)
// first: 0xFF for a 1, 0x00 for a 0.
struct clNER8Table {
    // Bit 7 - n of the index fills byte lane n of the value, so 0x80 becomes 0x00000000000000FF
    // and 0x01 becomes 0xFF00000000000000. Stored little-endian, the lowest lane comes first in
    // memory, which puts the earliest sample first.
    uint64_t auBytes[256];
    constexpr clNER8Table() : auBytes()
    {
        for (int b = 0; b < 256; b++)
            for (int bit = 0; bit < 8; bit++)
                if ((b >> (7 - bit)) & 1) auBytes[b] |= uint64_t(0xFF) << (8 * bit);
    }
    constexpr const uint64_t &operator[](int b) const { return auBytes[b]; }
};
// ConvertBits copies the 64-bit entries with memcpy. On a big-endian machine the same values would
// lie in memory with the eight samples of each byte in reverse order, so the build is refused
// there.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "NER8 table laid out little-endian");
constexpr clNER8Table kNER8Bytes;

// Silent switches while a pause holds before the driver stops: one for
// each half-buffer, so that the fade has played by then.
constexpr int32_t kHeldSwitchesBeforeStop = 2;

// The rate the driver runs at: the DSD rate / 16 in DoP, else the output's.
uint32_t DriverRate(const clASIOMiniEngine &engine)
{
    // One DoP frame carries 16 DSD bits per channel, so a 2822400 Hz stream runs the driver at
    // 176400 Hz. The start and the buffer switch both compare the driver's reported rate with this
    // value, not with uDeviceRate.
    return (engine.bSDM && engine.iPackSDM == 1) ? engine.uDeviceRate / 16 : engine.uDeviceRate;
}

} // namespace

int32_t clASIOMiniEngine::_ToPowerOfTwo(int32_t n)
{
    // 2^30 is the largest power of two an int32_t holds, so without this test the shift below
    // would overflow. Any n of 1 or less gives 1, 441 gives 512, and 512 stays 512.
    if (n > (1 << 30)) throw std::range_error("_ToPowerOfTwo(): overflow");
    int32_t iPower = 1;
    while (iPower < n)
        iPower <<= 1;
    return iPower;
}

namespace {

// Values of a block of that many frames, saturated (the queue refuses it).
size_t AsioBlockItems(uint64_t uFrames, uint32_t uChannels)
{
    // The test divides instead of multiplying, so it cannot overflow itself. A wrapped product
    // would look like a small block, and the queue would take the wrong number of values.
    if (uChannels != 0 && uFrames > std::numeric_limits<size_t>::max() / uChannels)
        return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(uFrames * uChannels);
}

} // namespace

bool clASIOMiniEngine::PushPCM(const int32_t *pSamples, uint64_t uFrames)
{
    // An empty block succeeds even while a reset request is pending, as it has nothing to lose.
    if (uFrames == 0) return true;
    if (bResetRequest.load()) return false;
    return PushQueued(queuePCM, pSamples, AsioBlockItems(uFrames, uChannels));
}

bool clASIOMiniEngine::PushSDM(const unsigned char *pBytes, uint64_t uCount)
{
    // uCount is bytes per channel, so 1000 in stereo queues 2000 bytes.
    if (uCount == 0) return true;
    if (bResetRequest.load()) return false;
    return PushQueued(queueSDM, pBytes, AsioBlockItems(uCount, uChannels));
}

void clASIOMiniEngine::Start()
{
    // The base class starts first, then the driver. If StartAudioClient throws, the line below is
    // not logged and the exception reaches the caller.
    clMiniEngine::Start();
    StartAudioClient();
    Log('+', "ASIO engine running at: " + Num(uDeviceRate));
}

// Works in a fixed order: check the rate, read the channels, choose the buffer size, build the
// routes, allocate, create the driver's buffers, start. Later steps use the members set by earlier
// ones. A failing driver call throws and leaves in place what was made so far, which Stop then
// frees.
void clASIOMiniEngine::StartAudioClient()
{
    if (timeBeginPeriod(1) != 0) Log('#', "Unable to increase timer precision!");

    ASIOSampleRate dDriverRate = 0.0;
    if (ASIOGetSampleRate(&dDriverRate) != ASE_OK) Throw("ASIOGetSampleRate()");
    // Compared in whole Hz, so a driver reporting a fraction of a hertz beside the nominal rate
    // gives no warning. A real mismatch is logged and the start goes on.
    if (static_cast<int64_t>(dDriverRate) != static_cast<int64_t>(DriverRate(*this)))
        Log('#', "ASIO warning: sample rate mismatch " + Real(dDriverRate) + " vs " +
                     Num(GetSampleRate()));

    if (ASIOGetChannels(&iInputChannels, &iOutputChannels) != ASE_OK) Throw("ASIOGetChannels()");
    Log(' ', "ASIO channels: " + Num(iInputChannels) + " in / " + Num(iOutputChannels) + " out");
    // A negative count from the driver must not become a huge array size in the size_t conversion
    // below.
    const int32_t iOutputs = iOutputChannels < 0 ? 0 : iOutputChannels;
    pChannelInfos.reset(new ASIOChannelInfo[size_t(iOutputs)]);
    vecChannelNames.clear();
    for (int32_t i = 0; i < iOutputs; i++) {
        ASIOChannelInfo &info = pChannelInfos[size_t(i)];
        std::memset(&info, 0, sizeof(info));
        // These two fields are input to ASIOGetChannelInfo and select the channel asked about; the
        // driver fills in the others.
        info.channel = i;
        info.isInput = ASIOFalse;
        if (ASIOGetChannelInfo(&info) != ASE_OK) Throw("ASIOGetChannelInfo()");
        // The driver writes the name, so the terminator is forced before the buffer is read as a
        // string.
        info.name[sizeof(info.name) - 1] = '\0';
        vecChannelNames.push_back(clString(info.name));
        Log(' ', "Output channel " + Num(i) + ": " + info.name);
    }

    int32_t iMin = 0, iMax = 0, iGranularity = 0;
    if (ASIOGetBufferSize(&iMin, &iMax, &iBufferSize, &iGranularity) != ASE_OK)
        Throw("ASIOGetBufferSize()");
    Log(' ', "ASIO buffer sizes: " + Num(iMin) + "/" + Num(iBufferSize) + "/" + Num(iMax) +
                 " granularity: " + Num(iGranularity));

    // With no outputs at all even offset 0 fails here, so the code below can count on at least
    // one. The test also applies when the channel map is used, although the map ignores the
    // offset.
    if (iChannelOffset < 0 || iChannelOffset >= iOutputChannels) Throw("channel offset too high");

    const bool bDoP = bSDM && iPackSDM == 1;
    const bool bNative = bSDM && iPackSDM != 1;
    // Output 0's type decides how the driver's buffer size is counted for the whole start. NER8
    // spends one byte on each DSD sample, so a size there is a number of samples.
    const bool bNER8 = bNative && iOutputs > 0 && pChannelInfos[0].type == ASIOSTDSDInt8NER8;
    if (iPeriodTime < 1) {
        Log(' ', "Using ASIO default buffer size");
    } else {
        // k is the number of whole periods in a second: 10 ms gives 100, and 30 ms gives 33, so
        // the real period is slightly longer than asked. Above 1000 ms the division gives 0, and k
        // = 1 then limits the period to one second and avoids dividing by zero.
        int64_t k = 1000 / iPeriodTime;
        if (k == 0) k = 1;
        // Frames of one period at the rate the driver counts its buffer in:
        // its own rate in DoP, and in native DSD its unit (bits, or bytes).
        int64_t f = 0;
        // For 10 ms at 2822400 Hz, DoP gives 176400 / 100 = 1764 frames. Native DSD gives 28224
        // samples when the driver counts bits or uses NER8, and 28224 / 8 = 3528 when it counts
        // bytes. PCM at 44100 Hz gives 441.
        if (bDoP)
            f = (uDeviceRate / 16) / k;
        else if (bNative)
            f = (uDeviceRate / k) * (bNER8 ? 8 : iDSDUnit) / 8;
        else
            f = uDeviceRate / k;
        if (f > INT32_MAX) f = INT32_MAX;
        int32_t iSize = 0;
        // ASIO drivers report granularity -1 when they accept powers of two only; 0 is handled the
        // same way. 1764 is then rounded up to 2048.
        if (iGranularity < 1) {
            iSize = _ToPowerOfTwo(static_cast<int32_t>(f));
        } else {
            // Rounds down to a multiple of the granularity: 1764 with a step of 64 gives 27 x 64 =
            // 1728. A period shorter than one step would give 0, so at least one step is taken.
            int64_t q = f / iGranularity;
            if (q == 0) q = 1;
            iSize = static_cast<int32_t>(std::min<int64_t>(q * iGranularity, INT32_MAX));
        }
        // Rounding can leave the driver's range, so the clamp comes after it. The preferred size
        // that ASIOGetBufferSize put into iBufferSize is replaced here.
        iBufferSize = std::max(iMin, std::min(iSize, iMax));
        // Block pulls are all-or-nothing: a half-buffer may take at most half
        // the FIFO, so that it and the engine's push never wait on each other.
        uint64_t uCapacity = 0, uPerFrame = 1, uDivisor = 1;
        // Capacity is counted in queue items: bytes in queueSDM, 32-bit values in queuePCM.
        // uPerFrame / uDivisor turns buffer units into items. A DoP frame takes two bytes per
        // channel; a native unit is a whole byte or one eighth of one.
        if (bNative) {
            uCapacity = queueSDM.GetSize();
            uPerFrame = uChannels;
            uDivisor = bNER8 ? 8 : static_cast<uint64_t>(iDSDUnit);
        } else if (bDoP) {
            uCapacity = queueSDM.GetSize();
            uPerFrame = uint64_t(2) * uChannels;
        } else {
            uCapacity = queuePCM.GetSize();
            uPerFrame = uChannels;
        }
        if (uCapacity > 0 && uPerFrame > 0) {
            const uint64_t uItems = uint64_t(iBufferSize) * uPerFrame / uDivisor;
            if (uItems > uCapacity / 2) {
                // The item formula solved for the buffer size. With a PCM FIFO of 8192 values in
                // stereo, 4096 frames would need 8192 items, more than 4096, so the limit becomes
                // 4096 / 2 = 2048 frames.
                const uint64_t uLimit = (uCapacity / 2) * uDivisor / uPerFrame;
                int32_t iCapped = static_cast<int32_t>(std::min<uint64_t>(uLimit, INT32_MAX));
                // The capped size is rounded down, since rounding up would exceed the limit again:
                // 3000 becomes 2048 as a power of two, or 2944 with a step of 64.
                if (iGranularity < 1) {
                    int32_t iPower = 1;
                    while (iPower <= iCapped / 2)
                        iPower <<= 1;
                    iCapped = iPower;
                } else if (iCapped >= iGranularity) {
                    iCapped -= iCapped % iGranularity;
                }
                Log('!', "clASIOMiniEngine::StartAudioClient(): buffer size " + Num(iBufferSize) +
                             " capped to half the FIFO: " + Num(iCapped));
                iBufferSize = std::max(1, iCapped);
            }
        }
    }
    Log(' ', "Using ASIO buffer size: " + Num(iBufferSize));

    // The buffer list and where each source channel plays.
    iBuffers = bUseMap ? iOutputChannels
                       : std::min<int32_t>(iOutputChannels - iChannelOffset,
                                           static_cast<int32_t>(uChannels));
    // Without a map the entries are consecutive outputs from the offset on: 8 outputs, offset 6
    // and 4 source channels give 2 entries. With a map there is one entry for each device output,
    // because a map entry may name any of them.
    if (iBuffers < 0) iBuffers = 0;
    pBufferInfos.reset(new ASIOBufferInfo[size_t(iBuffers)]);
    for (int32_t k = 0; k < iBuffers; k++) {
        std::memset(&pBufferInfos[size_t(k)], 0, sizeof(ASIOBufferInfo));
        pBufferInfos[size_t(k)].isInput = ASIOFalse;
        pBufferInfos[size_t(k)].channelNum = bUseMap ? k : iChannelOffset + k;
    }
    // Each source channel starts as not played, and only those given a place below are changed. In
    // the example of 2 entries, source channels 2 and 3 keep -1 and FillBuffers skips them.
    vecRouteEntry.assign(uChannels, -1);
    vecRouteOutput.assign(uChannels, -1);
    if (!bUseMap) {
        for (int32_t i = 0; i < iBuffers; i++) {
            vecRouteEntry[size_t(i)] = i;
            vecRouteOutput[size_t(i)] = iChannelOffset + i;
        }
    } else {
        for (uint32_t s = 0; s < uChannels; s++) {
            // iChannelMap has 8 entries, so this test must come before the map is read.
            if (s >= 8) {
                Log('!', "clASIOMiniEngine::StartAudioClient(): source channel " + Num(s) +
                             " has no channel map entry, ignored");
                continue;
            }
            if (s >= static_cast<uint32_t>(iBuffers)) continue;
            const int32_t iDst = iChannelMap[s];
            if (iDst < 0 || iDst >= iOutputChannels) {
                Log('!', "clASIOMiniEngine::StartAudioClient(): channel map entry " + Num(s) +
                             " -> " + Num(iDst) + " ignored");
                continue;
            }
            // Of two entries naming one output the later plays.
            for (uint32_t j = 0; j < s; j++)
                if (vecRouteEntry[j] == iDst) vecRouteEntry[j] = vecRouteOutput[j] = -1;
            // With a map, entry k is device output k, so both routes hold the same number. If
            // entries 0 and 1 both name output 2, source 0 has just been set back to -1 and source
            // 1 plays there. FillBuffers does not write outputs that no entry names.
            vecRouteEntry[s] = iDst;
            vecRouteOutput[s] = iDst;
        }
    }

    std::memset(&asioCallbacks, 0, sizeof(asioCallbacks));
    asioCallbacks.bufferSwitch = ASIOME_buffer_switch;
    asioCallbacks.sampleRateDidChange = ASIOME_samplerate_change;
    asioCallbacks.asioMessage = ASIOME_message;
    asioCallbacks.bufferSwitchTimeInfo = ASIOME_buffer_switch_timeinfo;
    // The engine buffers exist before the driver may call back.
    if (bNative) {
        // uDSDBytes counts packed source bytes per channel, whatever the driver's unit. An NER8
        // buffer of 1027 samples gives 128 bytes and a tail of 3. A size of 1024 gives 128 bytes
        // when counted in bits and 1024 when counted in bytes.
        uDSDBytes = static_cast<uint32_t>(bNER8 ? iBufferSize / 8 : iBufferSize / iDSDUnit);
        uNER8Tail = bNER8 ? static_cast<uint32_t>(iBufferSize % 8) : 0;
        allocPull.SetSize(size_t(uChannels) * uDSDBytes, 64);
        allocChannel.SetSize(size_t(uDSDBytes), 64);
    } else {
        uDSDBytes = uNER8Tail = 0;
        // allocPull holds one interleaved block of all source channels and allocChannel a single
        // channel taken out of it. PCM samples and DoP words are both 4 bytes wide, so they share
        // this layout.
        allocPull.SetSize(size_t(uChannels) * size_t(iBufferSize) * 4, 64);
        allocChannel.SetSize(size_t(iBufferSize) * 4, 64);
        if (bDoP) PrepareDoP(static_cast<uint64_t>(iBufferSize));
    }
    allocPull.Lock();
    allocChannel.Lock();
    // Published before ASIOCreateBuffers because the driver may already send messages during that
    // call, and ASIOME_message answers 0 to everything while the pointer is null. A buffer switch
    // coming this early is turned away by bBuffersCreated.
    g_pASIOEngine.store(this);

    // The driver keeps the pointer to the callback table, which is why the table is a member and
    // not a local. On success each entry of pBufferInfos holds the addresses of its two
    // half-buffers.
    if (ASIOCreateBuffers(pBufferInfos.get(), iBuffers, iBufferSize, &asioCallbacks) != ASE_OK)
        Throw("ASIOCreateBuffers()");
    bBuffersCreated = true;

    if (ASIOGetLatencies(&iInputLatency, &iOutputLatency) != ASE_OK) Throw("ASIOGetLatencies()");
    Log(' ', "Latencies: " + Num(iInputLatency) + "/" + Num(iOutputLatency));
    ASIOFuture(kAsioDisableTimeCodeRead, nullptr);

    // ASE_OK here means that the driver supports the notification. BufferSwitch then repeats the
    // call after each fill.
    if (ASIOOutputReady() == ASE_OK) {
        bOutputReady = true;
        Log(' ', "Using ASIO output ready notifications");
    } else {
        bOutputReady = false;
        Log(' ', "Not using ASIO output ready notifications");
    }

    iFramesPlayed = 0;
    // Running, nothing short yet: Stop waits for the first short switch.
    iPullStatus.exchange(0);
    SleepUs(250000);
    // Set before ASIOStart because the first switch may come while that call is still running, and
    // BufferSwitch does not fill buffers without the flag. If the start fails it is cleared, so
    // that Stop makes no ASIOStop call.
    bRunning = true;
    if (ASIOStart() != ASE_OK) {
        bRunning = false;
        Throw("ASIOStart()");
    }
    // A stop wish posted by NoteHeldSwitch before this thread exists is not lost: the flag stays
    // set, and PauseMain tests it before it sleeps.
    StartPauseThread();
    SleepUs(250000);
    Log(' ', "ASIO engine started at " + Real(dDriverRate / 1000.0) + " kHz, " + Num(iBuffers) +
                 " channels, " + Num(iBufferSize) + " sample buffer (" + Num(uChannels) +
                 " channels)");
}

void clASIOMiniEngine::Stop()
{
    try {
        // The base class is stopped first, then the driver keeps running while the FIFO drains.
        // The wait ends at the first non-zero pull status, or after 25 x 100 ms = 2.5 s if no
        // switch reports one.
        if (IsActive()) {
            clMiniEngine::Stop();
            for (int32_t i = 0; i < 25 && iPullStatus.load() == 0; i++)
                SleepMs(100);
        }
        // Must come before bRunning is read and the driver is stopped. While the pause thread
        // lives it may call ASIOStop or ASIOStart itself and change these flags.
        EndPauseThread();
        // Stopped by a pause: not stopped again.
        const bool bWasRunning = bRunning || bPauseStopped;
        if (bRunning) {
            const ASIOError iStop = ASIOStop();
            bRunning = false;
            if (iStop != ASE_OK) Log('!', "ASIOStop()");
            SleepMs(250);
        }
        bPauseStopped = false;
        if (bBuffersCreated) {
            // Cleared before the buffers are disposed of, so that a switch arriving from now on
            // returns without touching them.
            bBuffersCreated = false;
            ASIODisposeBuffers();
        }
        // No callback comes after the buffers are gone; a late one finds null.
        clASIOMiniEngine *pThis = this;
        // Clears the pointer only while it still names this object. If another engine has
        // published itself since, its callbacks stay connected.
        g_pASIOEngine.compare_exchange_strong(pThis, nullptr);
        pBufferInfos.reset();
        pChannelInfos.reset();
        allocChannel.Free();
        allocPull.Free();
        timeEndPeriod(1);
        if (bWasRunning) Log('-', "ASIO engine stopped");
    } catch (...) {
    }
    // Outside the try block, so the status leaves 0 even when a step above has thrown.
    iPullStatus.exchange(3);
}

// ---- the held pause ----

void clASIOMiniEngine::StartPauseThread()
{
    // Assigning to a std::thread that is still joinable ends the program, so an older thread is
    // joined first.
    EndPauseThread();
    {
        std::lock_guard<std::mutex> Lock(mtxPause);
        // EndPauseThread leaves this flag set. Without the reset a new thread would return at
        // once.
        bPauseQuit = false;
    }
    bPauseStopped = false;
    thrPause = std::thread(&clASIOMiniEngine::PauseMain, this);
}

void clASIOMiniEngine::EndPauseThread()
{
    if (!thrPause.joinable()) return;
    {
        std::lock_guard<std::mutex> Lock(mtxPause);
        bPauseQuit = true;
    }
    cvPause.notify_all();
    thrPause.join();
    // Drops a wish the ended thread did not serve, which would otherwise stop the driver early in
    // the next run.
    std::lock_guard<std::mutex> Lock(mtxPause);
    bPauseStopWanted = false;
}

void clASIOMiniEngine::NoteHeldSwitch(int iStatus)
{
    // Both conditions must hold on consecutive switches. Any other status, or a lifted pause,
    // starts the count again at 0.
    iHeldSwitches = iStatus == 1 && PauseHolds() ? iHeldSwitches + 1 : 0;
    if (iHeldSwitches < kHeldSwitchesBeforeStop) return;
    // Starts again at 0 after asking, so if ASIOStop fails and the switches go on, the wish is
    // raised again two silent switches later.
    iHeldSwitches = 0;
    {
        std::lock_guard<std::mutex> Lock(mtxPause);
        bPauseStopWanted = true;
    }
    cvPause.notify_all();
}

void clASIOMiniEngine::PauseMain()
{
    // An exception leaving a thread function ends the program, so both handlers log it and let the
    // thread finish.
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> Lock(mtxPause);
                cvPause.wait(Lock, [this] { return bPauseStopWanted || bPauseQuit; });
                // Quitting wins over a pending stop wish. bRunning is then still true, and Stop
                // calls ASIOStop itself after the join.
                if (bPauseQuit) return;
            }
            // The wish stays visible until the driver has stopped, so that a
            // waiter never sees neither the wish nor the stop.
            const bool bStopped = ASIOStop() == ASE_OK;
            if (bStopped) bRunning = false;
            {
                std::lock_guard<std::mutex> Lock(mtxPause);
                bPauseStopWanted = false;
                // No switch comes now: the device side's state is this thread's.
                if (bStopped) bPauseStopped = true;
            }
            // The driver is still running and bRunning is still true, so playback continues and
            // the loop waits for the next wish.
            if (!bStopped) {
                Log('!', "ASIOStop()");
                continue;
            }
            // mtxPause is not held during this wait, so EndPauseThread can set its flag meanwhile.
            WaitWhilePauseHolds();
            // Stopped while paused: the held FIFO gives nothing more to play.
            if (IsPaused() && !clMiniEngine::IsActive()) {
                // bPauseStopped stays true on this way out. Stop therefore finds bRunning false,
                // skips ASIOStop, and still logs that the engine has stopped.
                iPullStatus.exchange(3);
                return;
            }
            // The half-buffers hold silence; the gate fades in from the next item.
            iHeldSwitches = 0;
            // Same order as in StartAudioClient: the flag first, as a switch may come before
            // ASIOStart returns.
            bRunning = true;
            if (ASIOStart() != ASE_OK) {
                bRunning = false;
                Log('!', "ASIOStart()");
                iPullStatus.exchange(3);
                return;
            }
            bPauseStopped = false;
        }
    } catch (const std::exception &e) {
        LogError("clASIOMiniEngine::PauseMain", e.what());
    } catch (...) {
        LogError("clASIOMiniEngine::PauseMain", "unknown exception");
    }
}

// ---- conversion ----

void clASIOMiniEngine::ConvertSamples(void *vpDst, const int32_t *pSrc, ASIOSampleType iType)
{
    // iBufferSize is also the count FillBuffers extracted for this channel, so source and
    // destination have the same length.
    const uint64_t uCount = static_cast<uint64_t>(iBufferSize);
    switch (iType) {
    case ASIOSTInt16MSB:
        return PackInt16MSB(vpDst, pSrc, uCount);
    case ASIOSTInt24MSB:
        return PackInt24MSB(vpDst, pSrc, uCount);
    case ASIOSTInt32MSB:
        return PackInt32MSB(vpDst, pSrc, uCount);
    case ASIOSTFloat32MSB:
        return PackFloat32MSB(vpDst, pSrc, uCount);
    case ASIOSTFloat64MSB:
        return PackFloat64MSB(vpDst, pSrc, uCount);
    // These types are 32-bit containers that differ in the number of valid bits. They share one
    // routine, as do their LSB counterparts below.
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24:
        return PackInt32MSB24(vpDst, pSrc, uCount);
    case ASIOSTInt16LSB:
        return PackInt16LSB(vpDst, pSrc, uCount);
    case ASIOSTInt24LSB:
        return PackInt24LSB(vpDst, pSrc, uCount);
    case ASIOSTInt32LSB:
        return PackInt32LSB(vpDst, pSrc, uCount);
    case ASIOSTFloat32LSB:
        return PackFloat32LSB(vpDst, pSrc, uCount);
    case ASIOSTFloat64LSB:
        return PackFloat64LSB(vpDst, pSrc, uCount);
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
        return PackInt32LSB24(vpDst, pSrc, uCount);
    default:
        throw clXASIOMiniEngine(
            "clASIOMiniEngine::ConvertSamples(): unknown or invalid ASIO data format");
    }
}

void clASIOMiniEngine::ConvertBits(void *vpDst, const unsigned char *pSrc, uint32_t uBytes,
                                   ASIOSampleType iType)
{
    auto *pDst = static_cast<unsigned char *>(vpDst);
    switch (iType) {
    case ASIOSTDSDInt8LSB1:
        // The source has its earliest sample in bit 7 and LSB1 wants it in bit 0, so a source byte
        // 0x01 has to arrive as 0x80.
        for (uint32_t i = 0; i < uBytes; i++)
            pDst[i] = ucBitReverse[pSrc[i]];
        return;
    case ASIOSTDSDInt8MSB1:
        std::memcpy(pDst, pSrc, uBytes);
        return;
    case ASIOSTDSDInt8NER8:
        // Each source byte advances the destination by 8, so pDst stands right behind the last
        // full group when the tail is written. A tail of 3 becomes 0xFF, 0x00, 0xFF, as many ones
        // as zeros to within one sample.
        for (uint32_t i = 0; i < uBytes; i++, pDst += 8)
            std::memcpy(pDst, &kNER8Bytes[pSrc[i]], 8);
        // The samples of a buffer size that is no multiple of 8: silence.
        for (uint32_t i = 0; i < uNER8Tail; i++)
            *pDst++ = (i % 2 == 0) ? 0xFF : 0x00;
        return;
    default:
        throw clXASIOMiniEngine("clASIOMiniEngine::ConvertBits(): unknown ASIO data format");
    }
}

// Pulls one interleaved block for all source channels, then takes out each routed channel and
// converts it to its own output's type. One pull per switch keeps the channels in step.
int clASIOMiniEngine::FillBuffers(int32_t iIndex)
{
    const bool bNative = bSDM && iPackSDM != 1;
    int iStatus = 0;
    if (bNative) {
        auto *pPull = static_cast<unsigned char *>(allocPull.GetPtr());
        // A half-buffer shorter than one DSD byte gives 0 here; nothing is pulled and the status
        // stays 0.
        const size_t sizeBytes = size_t(uChannels) * uDSDBytes;
        // Through the pause and discard gate, which gives the idle pattern when it takes nothing.
        iStatus = sizeBytes > 0 ? PullSDM(pPull, uDSDBytes) : 0;
        auto *pChannel = static_cast<unsigned char *>(allocChannel.GetPtr());
        for (size_t i = 0; i < vecRouteEntry.size(); i++) {
            if (vecRouteEntry[i] < 0) continue;
            ExtractChannelBytes(pChannel, pPull, uint32_t(i), uChannels, uDSDBytes);
            // The two routes index different arrays: the entry selects the driver buffer, the
            // output selects the sample type. With offset 2 and no map, source 0 uses entry 0 but
            // the type of output 2.
            ConvertBits(pBufferInfos[size_t(vecRouteEntry[i])].buffers[iIndex], pChannel, uDSDBytes,
                        pChannelInfos[size_t(vecRouteOutput[i])].type);
        }
        return iStatus;
    }
    auto *pPull = static_cast<int32_t *>(allocPull.GetPtr());
    // In DoP the block holds finished 32-bit words, so from here on they take the same path as PCM
    // samples.
    if (bSDM) {
        iStatus = PullDoP(reinterpret_cast<uint32_t *>(pPull), uint64_t(iBufferSize));
    } else {
        iStatus = PullPCM(pPull, uint64_t(iBufferSize));
    }
    auto *pChannel = static_cast<int32_t *>(allocChannel.GetPtr());
    for (size_t i = 0; i < vecRouteEntry.size(); i++) {
        if (vecRouteEntry[i] < 0) continue;
        ExtractChannelInt32(pChannel, pPull, uint32_t(i), uChannels, uint64_t(iBufferSize));
        ConvertSamples(pBufferInfos[size_t(vecRouteEntry[i])].buffers[iIndex], pChannel,
                       pChannelInfos[size_t(vecRouteOutput[i])].type);
    }
    return iStatus;
}

// ---- the callbacks ----

namespace {

// Both forms of the buffer switch; null when nothing was done.
ASIOTime *BufferSwitch(ASIOTime *pParams, int32_t iIndex, const char *cpWhere)
{
    // Read once, so the whole switch works with one engine even if Stop clears the global pointer
    // meanwhile.
    clASIOMiniEngine *pEngine = g_pASIOEngine.load();
    if (pEngine == nullptr) return nullptr;
    try {
        if (!pEngine->bBuffersCreated) {
            g_LogFile.Log('#', "Buffer switch called without buffers!");
            return nullptr;
        }
        const uint32_t uDriverRate = DriverRate(*pEngine);
        if (pParams != nullptr) {
            const AsioTimeInfo &info = pParams->timeInfo;
            // The driver may raise the flag for a rate that is already in force, so a reset is
            // asked for only when the whole-Hz values differ.
            if ((info.flags & kSampleRateChanged) &&
                static_cast<int64_t>(info.sampleRate) != static_cast<int64_t>(uDriverRate)) {
                // The engine would play at the wrong speed: it is told to stop.
                pEngine->uRateChange.exchange(static_cast<uint32_t>(info.sampleRate));
                pEngine->bResetRequest.exchange(true);
            }
            if (info.flags & kClockSourceChanged) pEngine->bResetRequest.exchange(true);
        }
        // timeGetTime counts milliseconds in 32 bits. It is widened before the multiplication,
        // because the nanosecond value would overflow 32 bits after about 4 s.
        const uint64_t uTimeNs = uint64_t(timeGetTime()) * 1000000u;
        if (!pEngine->bRunning) {
            g_LogFile.Log('#', "Buffer switch called while stopped!");
        } else {
            // The mask keeps the index at 0 or 1, the two half-buffers of each entry.
            const int iStatus = pEngine->FillBuffers(iIndex & 1);
            pEngine->iPullStatus.exchange(iStatus);
            pEngine->NoteHeldSwitch(iStatus);
        }
        if (pEngine->bOutputReady) ASIOOutputReady();
        // The record is a member because its address is returned to the driver and must stay valid
        // after this function ends.
        ASIOTime &rec = pEngine->asioTimeHost;
        std::memset(&rec, 0, sizeof(rec));
        rec.timeInfo.speed = 1.0;
        rec.timeInfo.systemTime.hi = static_cast<uint32_t>(uTimeNs >> 32);
        rec.timeInfo.systemTime.lo = static_cast<uint32_t>(uTimeNs);
        // Taken before the counter advances, so it is the position of this half-buffer's first
        // frame: with 512 frames the switches report 0, 512, 1024.
        const uint64_t uPosition = static_cast<uint64_t>(pEngine->iFramesPlayed);
        rec.timeInfo.samplePosition.hi = static_cast<uint32_t>(uPosition >> 32);
        rec.timeInfo.samplePosition.lo = static_cast<uint32_t>(uPosition);
        rec.timeInfo.sampleRate = static_cast<double>(uDriverRate);
        rec.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
        pEngine->iFramesPlayed += pEngine->iBufferSize;
        return &rec;
    } catch (const std::exception &e) {
        g_LogFile.Log('!', (std::string(cpWhere) + e.what()).c_str());
    } catch (...) {
        g_LogFile.Log('!', (std::string(cpWhere) + "unknown exception").c_str());
    }
    return nullptr;
}

} // namespace

void ASIOME_buffer_switch(int32_t doubleBufferIndex, ASIOBool)
{
    // This form has no time record, so the rate and clock checks are skipped and the returned
    // record is dropped.
    BufferSwitch(nullptr, doubleBufferIndex, "ASIOME_buffer_switch(): ");
}

ASIOTime *ASIOME_buffer_switch_timeinfo(ASIOTime *params, int32_t doubleBufferIndex, ASIOBool)
{
    return BufferSwitch(params, doubleBufferIndex, "ASIOME_buffer_switch_timeinfo(): ");
}

void ASIOME_samplerate_change(ASIOSampleRate sRate)
{
    clASIOMiniEngine *pEngine = g_pASIOEngine.load();
    if (pEngine == nullptr) return;
    try {
        // Records the new rate without raising bResetRequest, so this callback alone does not make
        // the pushes fail.
        pEngine->uRateChange.exchange(static_cast<uint32_t>(sRate));
        g_LogFile.Log('#', ("ASIO sample rate changed: " + Real(sRate)).c_str());
    } catch (const std::exception &e) {
        g_LogFile.Log('!', (std::string("ASIOME_samplerate_change(): ") + e.what()).c_str());
    } catch (...) {
        g_LogFile.Log('!', "ASIOME_samplerate_change(): unknown exception");
    }
}

int32_t ASIOME_message(int32_t selector, int32_t value, void *, double *)
{
    clASIOMiniEngine *pEngine = g_pASIOEngine.load();
    if (pEngine == nullptr) return 0;
    try {
        switch (selector) {
        case kAsioSelectorSupported:
            // In the SDK's numbering, 1 to 7 run from kAsioSelectorSupported to
            // kAsioSupportsTimeInfo. Time code comes next and is refused here as well as in its
            // own case below.
            if (value >= 1 && value <= 7) return 1;
            g_LogFile.Log('%', ("ASIO: unknown selector: " + Num(value)).c_str());
            return 0;
        case kAsioEngineVersion:
            // Tells the driver that the host follows version 2 of the ASIO interface.
            return 2;
        case kAsioResetRequest:
            g_LogFile.Log('%', "ASIO: reset request");
            // Only sets the flag. The driver must not be torn down from inside its own callback,
            // so the rebuild happens elsewhere; until then PushPCM and PushSDM refuse data.
            pEngine->bResetRequest.exchange(true);
            return 1;
        case kAsioBufferSizeChange:
            if (pEngine->iPeriodTime == 0) {
                g_LogFile.Log('%', "ASIO: buffer size changed, accepted");
                return 1;
            }
            g_LogFile.Log('%', "ASIO: buffer size changed, rejected");
            return 0;
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
        case kAsioSupportsTimeInfo:
            // Answering 1 to kAsioSupportsTimeInfo lets the driver use bufferSwitchTimeInfo, the
            // form that brings the rate and clock flags.
            return 1;
        case kAsioSupportsTimeCode:
            return 0;
        default:
            g_LogFile.Log('!', "ASIO: unknown message");
            return 0;
        }
    } catch (const std::exception &e) {
        g_LogFile.Log('!', (std::string("ASIOME_message(): ") + e.what()).c_str());
    } catch (...) {
        g_LogFile.Log('!', "ASIOME_message(): unknown exception");
    }
    // Reached only after a caught exception, as each case above returns by itself; the driver then
    // sees the message as not handled.
    return 0;
}
