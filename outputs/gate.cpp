// clMiniEngine's listener controls: the device side's pause and discard gate
// with its fades, and the push that keeps the FIFO's fill at its target.
//
// The engine thread pushes, any thread pauses or discards, one device thread
// pulls. The pushes and Discard meet under mtxPush, which nobody holds while
// waiting; the device side takes it only to wait while a pause holds: it reads
// the discard's serial and boundary as atomics (boundary first written, serial
// last).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/log.h"
#include "outputs/miniengine.h"
#include "outputs/test_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Items(uint64_t uFrames, uint32_t uChannels)
{
    // Saturates instead of wrapping, so that PullGated's comparison with the queue size refuses an
    // oversized count rather than accepting a small wrapped product.
    if (uChannels != 0 && uFrames > std::numeric_limits<size_t>::max() / uChannels)
        return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(uFrames * uChannels);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

template <typename T> constexpr T Silence()
{
    return std::is_same<T, unsigned char>::value ? T(0xAA) : T(0);
}

// The queue emptied and given sizeItems of silence; the device side is stopped.
template <typename T> void RefillSilence(clSyncQueue<T> &Queue, size_t sizeItems)
{
    Queue.Reset();
    // One chunk of at most 65536 items is pushed repeatedly, so a large FIFO needs no equally
    // large temporary. With sizeItems 0 the loop does not run.
    const std::vector<T> vecSilence(std::min<size_t>(sizeItems, 65536), Silence<T>());
    clQueue<T> &Ring = Queue;
    for (size_t sizeDone = 0; sizeDone < sizeItems;) {
        const size_t sizeChunk = std::min(vecSilence.size(), sizeItems - sizeDone);
        // The unlocked push: the FIFO is not active yet.
        Ring.clQueue<T>::TryPush(vecSilence.data(), sizeChunk);
        sizeDone += sizeChunk;
    }
}

} // namespace

// Only sets the request: the device side acts on it at its next PullGated(), which fades out or
// in. The wake lets WaitWhilePauseHolds() see a resume and a waiting PushQueued() see a pause.
void clMiniEngine::SetPaused(bool bPaused)
{
    bPauseRequest.store(bPaused);
    WakePush();
}

uint64_t clMiniEngine::Discard(uint64_t uSkipFrames)
{
    std::lock_guard<std::mutex> Lock(mtxPush);
    // The boundary is an absolute item count on the same scale as uPulledItems. With 1000 items
    // pushed, 50 frames to skip and 2 channels it is 1100, so 100 items that are still to be
    // pushed are dropped as well.
    const uint64_t uBoundary = uPushedItems.load() + Items(uSkipFrames, uChannels);
    // The boundary goes out before the serial: a device thread that sees the new serial through
    // its acquire load then also sees this boundary or a later one. In the other order it could
    // drop up to an outdated boundary and take the discard as done.
    uDiscardBoundary.store(uBoundary, std::memory_order_release);
    uDiscardSerial.fetch_add(1, std::memory_order_acq_rel);
    cvPush.notify_all();
    return uBoundary;
}

// Ties the next block to the discards known now. If Discard() runs between this call and the push,
// PushQueued() drops the block. The stamp serves once: PushQueued() and TakeStaleStamp() both
// clear it.
void clMiniEngine::StampBlock()
{
    bStamped = true;
    uStampSerial = uDiscardSerial.load(std::memory_order_acquire);
}

bool clMiniEngine::TakeStaleStamp()
{
    const bool bStampedNow = bStamped;
    bStamped = false;
    return bStampedNow && uDiscardSerial.load(std::memory_order_acquire) != uStampSerial;
}

// How many of the items still to be pushed fall before the discard boundary: with a boundary of
// 1100 and 1040 pushed, 60. Once the pushes have passed the boundary the result is 0, not a
// wrapped difference.
uint64_t clMiniEngine::DiscardSkipItems() const
{
    const uint64_t uBoundary = uDiscardBoundary.load(std::memory_order_acquire);
    const uint64_t uPushed = uPushedItems.load();
    return uBoundary > uPushed ? uBoundary - uPushed : 0;
}

// Taking the mutex keeps the notification from falling between a waiter's check and its wait. The
// caller must not hold mtxPush, which is why Discard() notifies by itself.
void clMiniEngine::WakePush()
{
    std::lock_guard<std::mutex> Lock(mtxPush);
    cvPush.notify_all();
}

void clMiniEngine::SetLatencyTarget(double dBlockSeconds)
{
    // Zero stands for no target: PushQueued() then fills the whole FIFO, and TrimToStartTarget()
    // leaves it as it is.
    const double dBlock = std::isfinite(dBlockSeconds) && dBlockSeconds > 0.0 ? dBlockSeconds : 0.0;
    dTargetBlock.store(dBlock);
    std::lock_guard<std::mutex> Lock(mtxPush);
    const double dRate = GetItemsPerSecond();
    const size_t sizeCapacity = StartedIsSDM() ? queueSDM.GetSize() : queuePCM.GetSize();
    FillTarget.Configure(dBlock, dRate > 0.0 ? static_cast<double>(sizeCapacity) / dRate : 0.0);
}

double clMiniEngine::GetLatencyTarget()
{
    const double dRate = GetItemsPerSecond();
    const size_t sizeCapacity = StartedIsSDM() ? queueSDM.GetSize() : queuePCM.GetSize();
    const double dCapacity = dRate > 0.0 ? static_cast<double>(sizeCapacity) / dRate : 0.0;
    // Without a target pushes wait just for room, so the whole capacity is the latency.
    if (dTargetBlock.load() <= 0.0) return dCapacity;
    std::lock_guard<std::mutex> Lock(mtxPush);
    // The fill target's ceiling does not go below its floor, which can exceed a small FIFO, hence
    // the limit to the capacity.
    return std::min(FillTarget.Target(), dCapacity);
}

uint64_t clMiniEngine::GetQueuedItems()
{
    return StartedIsSDM() ? queueSDM.GetCount() : queuePCM.GetCount();
}

double clMiniEngine::GetItemsPerSecond()
{
    return ItemsPerSecond(StartedIsSDM());
}

double clMiniEngine::ItemsPerSecond(bool bSDMQueue)
{
    // An SDM item is a byte holding eight one-bit samples of one channel: at 2822400 Hz and 2
    // channels that makes 352800 x 2 = 705600 items per second.
    const double dRate =
        bSDMQueue ? static_cast<double>(GetSampleRate() / 8) : static_cast<double>(GetSampleRate());
    return dRate * static_cast<double>(uChannels);
}

// Replaces the silence that SetBufferTime() filled the FIFO with by a shorter stretch, so that the
// first block is not heard a whole FIFO later. It resets the queue, so it must run before the FIFO
// is active.
void clMiniEngine::TrimToStartTarget()
{
    const double dBlock = dTargetBlock.load();
    if (dBlock <= 0.0) return;
    // The mode set now decides, not the queue last started, because Start() has not yet moved
    // iStartedQueue to the new FIFO.
    const bool bNowSDM = GetSDM();
    const double dRate = ItemsPerSecond(bNowSDM);
    const size_t sizeCapacity = bNowSDM ? queueSDM.GetSize() : queuePCM.GetSize();
    if (dRate <= 0.0 || sizeCapacity == 0 || uChannels == 0) return;
    double dSilence;
    {
        std::lock_guard<std::mutex> Lock(mtxPush);
        FillTarget.Configure(dBlock, static_cast<double>(sizeCapacity) / dRate);
        // Leaves room for one block below the target, so the first push fits at once. A 0.5 s
        // block with no held peak has a target of 0.6 s, which leaves about 0.1 s of silence, or
        // some 9600 items at 48000 Hz and 2 channels.
        dSilence = std::max(0.0, FillTarget.Target() - dBlock);
    }
    // Whole frames of silence, at most the capacity.
    size_t sizeItems = static_cast<size_t>(dSilence * dRate / uChannels) * uChannels;
    sizeItems = std::min(sizeItems, sizeCapacity - sizeCapacity % uChannels);
    if (bNowSDM)
        RefillSilence(queueSDM, sizeItems);
    else
        RefillSilence(queuePCM, sizeItems);
    uPushedItems.store(bNowSDM ? queueSDM.GetCount() : queuePCM.GetCount());
    // One item more than the silence: the gate stays in GATE_STARTING until real audio is queued
    // behind it, so the silence is not used up while the first block is still being made.
    uStartItems.store(sizeItems + 1);
}

// Waits until the block fits below the fill target, then queues it. False means a stopped FIFO or
// a time-out. A block made stale by a discard is dropped but still gives true, so the caller goes
// on with the next one.
template <typename T>
bool clMiniEngine::PushQueued(clSyncQueue<T> &Queue, const T *pSrc, size_t sizeItems)
{
    // The stamp is taken into locals and cleared first, so that no way out of this method leaves
    // it to a later block.
    const bool bStampedNow = bStamped;
    const uint32_t uStamp = uStampSerial;
    bStamped = false;
    const auto Stale = [&] {
        return bStampedNow && uDiscardSerial.load(std::memory_order_acquire) != uStamp;
    };
    const double dBlock = dTargetBlock.load();
    const size_t sizeCapacity = Queue.GetSize();
    const double dRate = ItemsPerSecond(static_cast<void *>(&Queue) == &queueSDM);
    if (dBlock <= 0.0 || dRate <= 0.0) {
        // No target: the FIFO's own wait for room.
        if (Stale()) return true;
        const bool bPushed = Queue.Push(pSrc, sizeItems, miniengine_push_timeout());
        if (bPushed) uPushedItems.fetch_add(sizeItems);
        return bPushed;
    }
    if (!Queue.IsActive()) return false;
    // Such a block could not fit at any fill, so it is refused here instead of waiting for the
    // time-out.
    if (sizeItems > sizeCapacity) throw clXQueue("clQueue<>::TryPush(): sizeCount > sizeQueue");

    if (const uint32_t uDelayMs = miniengine_production_delay())
        std::this_thread::sleep_for(std::chrono::milliseconds(uDelayMs));
    // Read before the lock, so that waiting for mtxPush does not count as production time.
    const Clock::time_point tpArrive = Clock::now();
    std::unique_lock<std::mutex> Lock(mtxPush);
    if (bHaveLastPush && miniengine_timed_production()) {
        const double dBefore = FillTarget.Target();
        // The target follows any growth, but a line is logged just for a jump of more than a
        // quarter: from 600 ms, 700 ms passes silently and 800 ms is logged.
        if (FillTarget.BlockArrived(Seconds(tpArrive - tpLastPush),
                                    Seconds(tpArrive.time_since_epoch())) &&
            FillTarget.Target() > dBefore * 1.25) {
            g_LogFile.Log(' ',
                          ("Output latency target: " +
                           std::to_string(static_cast<int>(FillTarget.Target() * 1000.0)) + " ms")
                              .c_str());
        }
    }
    // The target in items, for example 0.6 s x 96000 = 57600. It is at least the block's own size,
    // so that a block longer than the target still goes into an empty FIFO.
    const size_t sizeTarget = std::min(
        sizeCapacity, std::max(sizeItems, static_cast<size_t>(FillTarget.Target() * dRate)));
    const uint32_t uTimeoutMs = miniengine_push_timeout();
    size_t sizeLastCount = Queue.GetCount();
    Clock::time_point tpProgress = Clock::now();
    for (;;) {
        if (!Queue.IsActive()) return false;
        if (Stale()) return true;
        const size_t sizeCount = Queue.GetCount();
        if (sizeCount + sizeItems <= sizeTarget) {
            // The device side only takes items: the room stays.
            if (!Queue.TryPush(pSrc, sizeItems)) {
                if (!Queue.IsActive()) return false;
                continue;
            }
            uPushedItems.fetch_add(sizeItems);
            break;
        }
        const Clock::time_point tpNow = Clock::now();
        // The time-out runs from the last sign of progress, not from the start of the push. Any
        // drop in the count restarts it, and so does a pause, during which the device rightly
        // takes nothing.
        if (sizeCount < sizeLastCount || bPauseRequest.load()) {
            sizeLastCount = sizeCount;
            tpProgress = tpNow;
        } else if (tpNow - tpProgress > std::chrono::milliseconds(uTimeoutMs)) {
            return false;
        }
        // Until the device has taken what is in the way, at its rate.
        const double dWait = static_cast<double>(sizeCount + sizeItems - sizeTarget) / dRate;
        // The wait is timed because PullGated() does not signal cvPush. With 9600 items in the way
        // at 96000 per second the estimate is 0.1 s, cut to 0.05 s. Waiting releases mtxPush, so
        // Discard() and SetPaused() can get in meanwhile.
        cvPush.wait_for(Lock, std::chrono::duration<double>(std::clamp(dWait, 0.0005, 0.05)));
    }
    // Taken after the push, so the next production time leaves out the wait for room in this one.
    tpLastPush = Clock::now();
    bHaveLastPush = true;
    return true;
}

// PushPCM() and PushSDM() call these from miniengine.cpp, where the template's body is not
// visible, so both versions must be instantiated here.
template bool clMiniEngine::PushQueued<int>(clSyncQueue<int> &, const int *, size_t);
template bool clMiniEngine::PushQueued<unsigned char>(clSyncQueue<unsigned char> &,
                                                      const unsigned char *, size_t);

// Applies a raised-cosine fade in place and advances uRampPos, so one fade can run over several
// periods. For a length of 4 the fade-in gains are about 0.04, 0.31, 0.69 and 0.96; the fade-out
// has them reversed.
void clMiniEngine::ApplyRamp(int32_t *pValues, uint64_t uFrames, bool bFadeIn)
{
    const uint64_t uLength = uFadeFrames;
    for (uint64_t f = 0; f < uFrames; f++) {
        double dGain;
        if (uRampPos < uLength) {
            const double dCos = std::cos(M_PI * (static_cast<double>(uRampPos) + 0.5) /
                                         static_cast<double>(uLength));
            dGain = bFadeIn ? 0.5 - 0.5 * dCos : 0.5 + 0.5 * dCos;
            uRampPos++;
        } else {
            // Past its end a fade-in leaves the samples untouched, while a fade-out silences them.
            if (bFadeIn) return;
            dGain = 0.0;
        }
        int32_t *pFrame = pValues + f * uChannels;
        for (uint32_t c = 0; c < uChannels; c++)
            pFrame[c] = static_cast<int32_t>(std::lround(static_cast<double>(pFrame[c]) * dGain));
    }
}

// Fits a whole fade from dLevel down to near zero into uFrames frames, however few they are.
// Unlike ApplyRamp() it leaves uRampPos alone.
void clMiniEngine::FadeOutOver(int32_t *pValues, uint64_t uFrames, double dLevel)
{
    for (uint64_t f = 0; f < uFrames; f++) {
        const double dGain = dLevel * (0.5 + 0.5 * std::cos(M_PI * (static_cast<double>(f) + 0.5) /
                                                            static_cast<double>(uFrames)));
        int32_t *pFrame = pValues + f * uChannels;
        for (uint32_t c = 0; c < uChannels; c++)
            pFrame[c] = static_cast<int32_t>(std::lround(static_cast<double>(pFrame[c]) * dGain));
    }
}

// Pulls and throws away items until uPulledItems reaches the boundary. False means the FIFO ran
// out first, since the boundary may lie beyond what has been pushed; the next pull carries on from
// there. The contents of pScratch are overwritten.
template <typename T>
bool clMiniEngine::DropTo(clSyncQueue<T> &Queue, uint64_t uBoundary, T *pScratch,
                          size_t sizeScratch)
{
    while (uPulledItems.load() < uBoundary) {
        const uint64_t uWanted = uBoundary - uPulledItems.load();
        const size_t sizeChunk = static_cast<size_t>(
            std::min<uint64_t>({uWanted, sizeScratch, static_cast<uint64_t>(Queue.GetCount())}));
        if (sizeChunk == 0 || Queue.PullStatus(pScratch, sizeChunk) != 0) return false;
        uPulledItems.fetch_add(sizeChunk);
    }
    return true;
}

// One period for the device. The gate goes from OPEN through CLOSING to CLOSED and back through
// OPENING, and all of its state changes happen here on the device thread, apart from the set-up in
// Start(). Returns 0 when items were taken; otherwise the period is silence, with status 1 while
// the FIFO is active and 3 from a closed gate once it is stopped.
template <typename T> int clMiniEngine::PullGated(clSyncQueue<T> &Queue, T *pOut, uint64_t uFrames)
{
    const size_t sizeItems = Items(uFrames, uChannels);
    if (sizeItems == 0) return 0;
    if (sizeItems > Queue.GetSize()) throw clXQueue("clQueue<>::TryPull(): sizeCount > sizeQueue");
    if (!bPulled.load(std::memory_order_relaxed)) bPulled.store(true, std::memory_order_relaxed);
    // Just PCM can be scaled. For SDM bytes the length is 0, so the gate opens and closes at once.
    const uint64_t uLength = std::is_same<T, int32_t>::value ? uFadeFrames : 0;
    const uint32_t uSerial = uDiscardSerial.load(std::memory_order_acquire);
    const bool bHold = bPauseRequest.load() || uSerial != uSeenDiscard;
    const auto Quiet = [&](int iStatus) {
        std::fill_n(pOut, sizeItems, Silence<T>());
        return iStatus;
    };

    if (iGate == GATE_STARTING) {
        if (bHold) {
            // Nothing but silence has been played yet, so there is nothing to fade.
            iGate = GATE_CLOSED;
        } else if (Queue.GetCount() < uStartItems.load() && Queue.IsActive()) {
            return Quiet(1);
        } else {
            iGate = GATE_OPEN;
        }
    }
    // A change of direction in the middle of a fade goes on from the level reached.
    if (bHold && (iGate == GATE_OPEN || iGate == GATE_OPENING)) {
        // Turns the ramp round at equal gain: a fade-in that has done 30 of 100 frames goes on as
        // a fade-out at position 70, whose gain equals that of the last frame played, at position
        // 29.
        uRampPos = iGate == GATE_OPENING ? uLength - std::min(uRampPos, uLength) : 0;
        iGate = uLength > 0 ? GATE_CLOSING : GATE_CLOSED;
    } else if (!bHold && iGate == GATE_CLOSING) {
        uRampPos = uLength - std::min(uRampPos, uLength);
        iGate = GATE_OPENING;
    }

    if (iGate == GATE_CLOSING) {
        // Only what the fade covers is taken; the rest of the period is silence, so that
        // the resume goes on from the item after the fade.
        const uint64_t uTake = std::min<uint64_t>(uFrames, uLength - std::min(uRampPos, uLength));
        const size_t sizeTake = Items(uTake, uChannels);
        if (Queue.PullStatus(pOut, sizeTake) == 0) {
            uPulledItems.fetch_add(sizeTake);
            std::fill(pOut + sizeTake, pOut + sizeItems, Silence<T>());
            if constexpr (std::is_same<T, int32_t>::value) ApplyRamp(pOut, uTake, false);
            if (uRampPos >= uLength) iGate = GATE_CLOSED;
            return 0;
        }
        // Nothing to fade: the FIFO ran short, silence is playing already.
        iGate = GATE_CLOSED;
    }

    if (iGate == GATE_CLOSED) {
        // Items are dropped once the gate is closed, so the cut is not heard. pOut serves as
        // scratch space and is filled again below. The serial counts as seen only when the
        // boundary is reached; until then the discard keeps holding the gate.
        if (uSerial != uSeenDiscard &&
            DropTo(Queue, uDiscardBoundary.load(std::memory_order_acquire), pOut, sizeItems))
            uSeenDiscard = uSerial;
        // Both are read again because a pause or another discard may have come during the drop;
        // opening now would play items that are to be thrown away.
        const bool bStillHeld =
            bPauseRequest.load() || uDiscardSerial.load(std::memory_order_acquire) != uSeenDiscard;
        if (bStillHeld || Queue.GetCount() < sizeItems) {
            const bool bActive = Queue.IsActive();
            // After an underrun, each further period without enough data counts as another one.
            // Silence owed to a pause, a discard or a stop does not.
            if (bShort && !bStillHeld && bActive) uUnderruns.fetch_add(1);
            return Quiet(bActive ? 1 : 3);
        }
        // Goes on to the normal pull below, so this same period already carries the start of the
        // fade-in.
        iGate = uLength > 0 ? GATE_OPENING : GATE_OPEN;
        uRampPos = 0;
        bShort = false;
    }

    const int iStatus = Queue.PullStatus(pOut, sizeItems);
    if (iStatus != 0) {
        if (iStatus == 1 && (iGate == GATE_OPEN || iGate == GATE_OPENING) &&
            !miniengine_underrun_fades()) {
            uUnderruns.fetch_add(1);
        } else if (iStatus == 1 && (iGate == GATE_OPEN || iGate == GATE_OPENING)) {
            // Short in the middle of playback: what is there fades out (a bitstream stops
            // at once), and the restart fades in from the next item, so that no step
            // reaches the device. A stopped FIFO (status 3) drains as it is: a stream's
            // end stays exact.
            uUnderruns.fetch_add(1);
            bShort = true;
            // The gain reached so far: full when open, and 0.5 halfway through a fade-in. Starting
            // the fade-out there avoids a jump.
            const double dLevel =
                iGate == GATE_OPEN
                    ? 1.0
                    : 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(std::min(uRampPos, uLength)) /
                                           static_cast<double>(std::max<uint64_t>(uLength, 1)));
            iGate = GATE_CLOSED;
            uRampPos = 0;
            if constexpr (std::is_same<T, int32_t>::value) {
                // At most one fade length is taken; what remains in the FIFO is kept for the
                // restart.
                const uint64_t uHave =
                    std::min<uint64_t>(uChannels != 0 ? Queue.GetCount() / uChannels : 0, uLength);
                const size_t sizeHave = Items(uHave, uChannels);
                if (uHave > 0 && Queue.PullStatus(pOut, sizeHave) == 0) {
                    uPulledItems.fetch_add(sizeHave);
                    std::fill(pOut + sizeHave, pOut + sizeItems, Silence<T>());
                    FadeOutOver(pOut, uHave, dLevel);
                    return 0;
                }
            }
        }
        return Quiet(iStatus);
    }
    uPulledItems.fetch_add(sizeItems);
    if (iGate == GATE_OPENING) {
        if constexpr (std::is_same<T, int32_t>::value) ApplyRamp(pOut, uFrames, true);
        if (uRampPos >= uLength) iGate = GATE_OPEN;
    }
    return 0;
}

// True once the device side has nothing left to do for a pause: the fade-out is over and the last
// discard is carried out. Before that it must keep pulling, and a stopped FIFO ends the hold. It
// reads the gate, so it belongs on the device thread.
bool clMiniEngine::PauseHolds()
{
    return iGate == GATE_CLOSED && bPauseRequest.load() &&
           uDiscardSerial.load(std::memory_order_acquire) == uSeenDiscard &&
           (StartedIsSDM() ? queueSDM.IsActive() : queuePCM.IsActive());
}

void clMiniEngine::WaitWhilePauseHolds()
{
    // SetPaused, Discard and SetActive(false) change what PauseHolds reads
    // before they notify under mtxPush, so no change is missed.
    std::unique_lock<std::mutex> Lock(mtxPush);
    cvPush.wait(Lock, [this] { return !PauseHolds(); });
}

int clMiniEngine::PullPCM(int32_t *pOut, uint64_t uFrames)
{
    return PullGated(queuePCM, pOut, uFrames);
}

int clMiniEngine::PullSDM(unsigned char *pOut, uint64_t uFrames)
{
    return PullGated(queueSDM, pOut, uFrames);
}

// PullDoPI() in dop.cpp needs this version; the int32_t one is instantiated by PullPCM() above.
template int clMiniEngine::PullGated<unsigned char>(clSyncQueue<unsigned char> &, unsigned char *,
                                                    uint64_t);
