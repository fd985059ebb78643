#pragma once
// clMiniEngine: the one interface between the playback engine and a sound
// output. The engine sets mode, rate and channels, starts the output and
// pushes interleaved blocks into one of two FIFOs (32-bit PCM samples or SDM
// bytes); the back-end's device side pulls whole periods out of them. The
// class also holds what the engine and the settings dialogs learn of a device
// (rates, formats, bits, device names) and the packing kernels every device
// side shares. A bare clMiniEngine opens nothing and lists no rates.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/fifo.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "foundation/xml.h"
#include "outputs/filltarget.h"

class clMiniEngine {
public:
    // One device format.
    struct clFormat {
        bool bSDM;          // the format carries 1-bit data
        uint32_t uRate;     // Hz, in the engine's terms (the 1-bit rate for SDM)
        uint32_t uBits;     // valid bits per sample
        uint32_t uChannels; // channels the engine delivers
    };

    // pNewSettings is the back-end's settings element ("wasapi", "asio",
    // "network" under "engine"), not owned, or null. Nothing is opened.
    // Throws clWinException from the locks' construction.
    explicit clMiniEngine(clXmlElement *pNewSettings = nullptr);
    clMiniEngine(const clMiniEngine &) = delete;
    clMiniEngine &operator=(const clMiniEngine &) = delete;

    // The virtual operations, in slot order.

    // Stops the FIFO Start activated and frees everything; never throws.
    virtual ~clMiniEngine();
    // Fills vecDevices and mapDevices; the base finds nothing.
    virtual void DeviceLookup();
    // Keeps the device name and the period time (ms; 0 = the back-end's own
    // choice), reads "dualwire", "dac_bits" and "pack_sdm" from pSettings
    // (clString::ToUInt; its clXString text for a value that is no unsigned
    // number, members read before it keep their new values) and sets the
    // channels. Back-ends open the device and learn its rates and formats.
    virtual void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                            uint32_t uNewPeriodTime);
    // Uninitialize (a failure is logged) and Initialize with the kept
    // arguments, then the old mode and rate again. Throws clXMiniEngine
    // "clMiniEngine::Reinitialize(): " + the inner text. Sizes no FIFO.
    virtual void Reinitialize();
    virtual void Uninitialize();
    virtual void DiscoverFormats();
    // Reads and clears the device's reset request / reported rate change
    // (0 = none), atomically, so each is seen once.
    virtual bool CheckResetRequest();
    virtual uint32_t CheckRateChange();
    virtual bool HasPCM();
    // True when SDM output is possible; the base: "pack_sdm" was 1.
    virtual bool HasSDM();
    // Asks for SDM (true) or PCM mode; returns the mode in force afterwards.
    // The base cannot switch and returns GetSDM.
    virtual bool SetSDM(bool bWanted);
    virtual bool GetSDM();
    // Whether the rate (in output terms) is an entry of vecRates.
    virtual bool IsRateSupported(uint32_t uRate);
    // uSampleRate = rate, uDeviceRate = rate (halved, rounded down, in dual
    // wire); logs "Set sampling rate: r (device rate)".
    virtual void SetSampleRate(uint32_t uRate);
    virtual uint32_t GetSampleRate();
    // uChannels = n, uDeviceChannels = n (doubled in dual wire); logs.
    virtual void SetChannels(uint32_t uNewChannels);
    virtual uint32_t GetChannels();
    // uDACBits when it is set and not above uBits, else uBits.
    virtual uint32_t GetBits();
    // Frees both FIFOs and gives the one of the current mode room for that
    // many seconds at GetSampleRate and uChannels (SDM: rate / 8 bytes per
    // second and channel), page-aligned, locked best effort and full of
    // silence (0, or 0xAA for SDM). Seconds that are not positive and finite
    // throw clXMiniEngine "clMiniEngine::SetBufferTime(): invalid buffer
    // time", both FIFOs then without storage. Call only while the device
    // side is stopped.
    virtual void SetBufferTime(double dSeconds);
    // Sets the active flag of the FIFO that Start activated (before any
    // Start: that of the current mode); returns the previous flag.
    virtual bool SetActive(bool bActive);
    // SetSDM, SetChannels, SetSampleRate from the record, SetBufferTime, Start.
    virtual void StartFormat(const clFormat &Format, double dSeconds);
    // Clears both request flags and activates the FIFO of the current mode,
    // which Stop, IsActive and SetActive then act on until the next Start
    // (so a mode switch while running does not lose the running FIFO).
    virtual void Start();
    // Deactivates that FIFO: a waiting push returns false; whole blocks stay
    // pullable (status 0), then pulls give status 3. Contents stay.
    virtual void Stop();
    virtual bool IsActive();
    // Fills the FIFO of the current mode with its silence and marks it full.
    virtual void ResetFIFO();
    // Queues uFrames x uChannels samples into queuePCM (PushSDM: uCount x
    // uChannels bytes into queueSDM), the whole block or nothing, waiting
    // for room up to 10000 ms per wait. True when queued and for 0 frames
    // (even when stopped); false on a pending reset request (which this
    // consumes), a wait without room, or an inactive FIFO. A block larger
    // than the FIFO throws clXQueue "clQueue<>::TryPush(): sizeCount >
    // sizeQueue" and moves nothing.
    virtual bool PushPCM(const int32_t *pSamples, uint64_t uFrames);
    virtual bool PushSDM(const unsigned char *pBytes, uint64_t uCount);
    // Device side: uFrames x uChannels DoP words (interleaved by channel)
    // from 2 x uFrames SDM frames of queueSDM. Returns the FIFO's pull
    // status: 0 taken; 1 too few bytes, active; 3 too few bytes, inactive;
    // a short FIFO gives DoP silence (data bytes 0xAA) and takes nothing.
    // The marker cycle (05 FA, dual wire 06 06 F9 F9) advances one place per
    // frame and is never reset. 0 frames returns 0 and changes nothing. A
    // pull larger than the FIFO throws clXQueue "clQueue<>::TryPull():
    // sizeCount > sizeQueue" with the marker position unchanged.
    virtual int PullDoP(uint32_t *pOut, uint64_t uFrames);
    virtual int PullDoPDualWire(uint32_t *pOut, uint64_t uFrames);

    // Sizes the DoP work areas for pulls of uFrames frames, so that the
    // first pull on the device thread allocates nothing. Back-ends call it
    // when they set up a stream.
    void PrepareDoP(uint64_t uFrames);

    // The listener's controls at the device side. A pause or a discard is
    // heard within a device period: the device side (PullPCM, PullSDM, the
    // DoP pulls) fades out what it plays, over kFadeSeconds with a raised
    // cosine in PCM and at once, at a byte boundary, in SDM (a bitstream has
    // no fade; DoP keeps its marker cycle), and then plays silence.

    // PCM fade length, seconds.
    static constexpr double kFadeSeconds = 0.005;
    // true: fade out, then silence without taking anything from the FIFO;
    // false: fade in again from exactly the next queued item, so that nothing
    // is lost or repeated. Any thread.
    void SetPaused(bool bPaused);
    bool IsPaused() const { return bPauseRequest.load(); }
    // Drops what is queued: the device side fades out, discards every item
    // pushed before this call and the first uSkipFrames frames pushed after
    // it (what the engine's chain still holds of the old position), and fades
    // in what follows. A push of a block stamped (StampBlock) before the
    // call, waiting or not yet begun, returns true without queueing it.
    // Returns the index of the first item that will be heard (items counted
    // as GetPushedItems counts them). Any thread.
    uint64_t Discard(uint64_t uSkipFrames = 0);
    // The block this thread pushes next was made now: a Discard from now on
    // drops it. The next push consumes the stamp; an unstamped push is
    // never dropped.
    void StampBlock();
    // Pushes keep the FIFO's fill at an adaptive target (clFillTarget) for
    // blocks of dBlockSeconds instead of filling it to capacity, so that
    // what is pushed is heard soon; SetBufferTime then leaves only the
    // silence that lets the first block fit under the start target. 0
    // switches it off (pushes wait for room only). The learned peak stays.
    void SetLatencyTarget(double dBlockSeconds);
    // The target now, seconds (the capacity's when off).
    double GetLatencyTarget();
    // Items pushed since SetBufferTime, its silence included; items queued
    // now in the FIFO Start activated; items of one second there.
    uint64_t GetPushedItems() const { return uPushedItems.load(); }
    uint64_t GetQueuedItems();
    double GetItemsPerSecond();
    // Whether a device side has asked the FIFO for a period since SetBufferTime:
    // the output plays from the FIFO, and its Stop lets what is queued play out.
    bool IsPulled() const { return bPulled.load(std::memory_order_relaxed); }
    // Periods the device side found the FIFO short while it played. Such a
    // period plays what the FIFO still holds (up to a fade's length) faded out
    // and then silence; the restart fades in from the next item (PCM).
    uint64_t GetUnderruns() const { return uUnderruns.load(); }

    // Device side: uFrames frames (uFrames x uChannels values or bytes)
    // through the controls above. Returns the FIFO's pull status: 0 the
    // buffer holds what plays (faded where a fade runs); 1 silence (0, or
    // 0xAA for SDM) while the FIFO is short, paused or discarding; 3 the
    // same once the FIFO is inactive (Stop): the device side ends. Throws
    // clXQueue for a pull larger than the FIFO.
    int PullPCM(int32_t *pOut, uint64_t uFrames);
    int PullSDM(unsigned char *pOut, uint64_t uFrames);
    // Device side, between pulls: whether the gate is closed and held by a
    // pause alone (its fade has played, no discard waits, the FIFO is
    // active), so that the device may stop until PauseHolds turns false.
    bool PauseHolds();
    // Device side: waits without polling until the pause is lifted, a
    // discard comes or the FIFO is stopped.
    void WaitWhilePauseHolds();

    // The packing kernels (stateless, allocation-free; packing.cpp). Counts
    // are elements; count 0 writes nothing; source and destination must not
    // overlap. Samples are signed 32-bit at full scale 2^31.

    // Converters (dst, src, count): count values packed without gaps.
    // Narrowing keeps the top bits (truncation toward minus infinity).
    // LSB kernels write little-endian, MSB big-endian. Float kernels write
    // float(s) x 2^-31.
    static void PackInt16LSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackInt16MSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackInt24LSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackInt24MSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackInt32LSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackInt32MSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    // 24 valid bits right-justified (s >> 8, sign-extended) in 32 bits.
    static void PackInt32LSB24(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackInt32MSB24(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackFloat32LSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackFloat32MSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackFloat64LSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    static void PackFloat64MSB(void *vpDst, const int32_t *pSrc, uint64_t uCount);
    // dst[j] = src[uIndex + j x uChannels], j < count.
    static void ExtractChannelInt32(int32_t *pDst, const int32_t *pSrc, uint32_t uIndex,
                                    uint32_t uChannels, uint64_t uCount);
    static void ExtractChannelBytes(unsigned char *pDst, const unsigned char *pSrc, uint32_t uIndex,
                                    uint32_t uChannels, uint64_t uCount);
    // Value i of src (packed, in the kernel's unit: 1, 2, 3 or 4 bytes) to
    // value position uIndex + i x uStep of dst; uStep is the device's
    // channel count.
    static void InterleaveBytes(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                uint64_t uCount);
    static void InterleaveInt16(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                uint64_t uCount);
    static void InterleaveInt24(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                uint64_t uCount);
    static void InterleaveInt32(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                uint64_t uCount);
    // Dual wire: for k < count / 2, src[2k] to value position k x uStep +
    // 2 x uIndex and src[2k+1] to the one after it (source channel uIndex on
    // its two wires); an odd last value is not written.
    static void InterleavePairBytes(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                    uint64_t uCount);
    static void InterleavePairInt16(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                    uint64_t uCount);
    static void InterleavePairInt24(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                    uint64_t uCount);
    static void InterleavePairInt32(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                                    uint64_t uCount);

    // Members. The engine, the dialogs and the back-ends read them directly.
    std::atomic<bool> bSDM;   // SDM mode; read by a running device side (relaxed)
    bool bDualWire;           // "dualwire"
    uint32_t uPeriodTime;     // ms given to Initialize
    uint32_t uDeviceChannels; // uChannels, doubled in dual wire
    uint32_t uChannels;       // channels the engine delivers
    uint32_t uDeviceRate;     // uSampleRate, halved in dual wire
    uint32_t uSampleRate;     // output rate (the 1-bit rate in SDM mode)
    uint32_t uBits;           // bits of the device format in use; 0 in the base
    uint32_t uDACBits;        // "dac_bits"; 0 = no cap
    uint32_t uDoPPhase;       // position in the DoP marker cycle; device side only
    int32_t iPackSDM;         // 1 when "pack_sdm" is 1
    std::atomic<bool> bResetRequest;
    std::atomic<uint32_t> uRateChange;
    clString strDevice;
    clAlignedAlloc allocDoPWords; // one 32-bit word per channel
    clAlignedAlloc allocDoPBytes; // the SDM bytes of one DoP pull
    clMutex mutexEngine;          // never taken here; for the back-ends
    clXmlElement *pSettings;
    std::vector<clString> vecDevices;
    std::map<clString, clString> mapDevices; // identifier -> description
    std::vector<clString> vecChannelNames;
    std::vector<int32_t> vecRates; // output rates of the current mode, as found
    std::vector<clFormat> vecFormats;
    clSyncQueue<int> queuePCM;
    clSyncQueue<unsigned char> queueSDM;

protected:
    // The FIFO that Start activated: 0 PCM, 1 SDM, -1 before any Start.
    std::atomic<int> iStartedQueue;

    // The push of every back-end that queues: waits until the block fits
    // under the fill target (or into the FIFO when the target is off), up
    // to the push time-out without progress (none counts while paused);
    // false when the FIFO is or becomes inactive or the wait times out; true
    // when queued or dropped by a Discard after its stamp.
    template <typename T> bool PushQueued(clSyncQueue<T> &Queue, const T *pSrc, size_t sizeItems);

    // For a back-end that sends each block itself (no FIFO): consumes the stamp of the
    // block pushed now; true when the block was stamped before the last Discard (it is
    // to be dropped).
    bool TakeStaleStamp();
    // The serial of the last Discard (counting from 0), and the items of blocks pushed
    // after it that it asked to drop, for a back-end whose pushes leave GetPushedItems
    // as it is.
    uint32_t DiscardSerial() const { return uDiscardSerial.load(std::memory_order_acquire); }
    uint64_t DiscardSkipItems() const;

private:
    // The FIFO Stop, IsActive and SetActive act on.
    bool StartedIsSDM() const;
    template <bool bDual> int PullDoPI(uint32_t *pOut, uint64_t uFrames);
    // The device side's pull through the pause and discard gate: PCM values
    // fade, bitstream bytes switch at once. Fills silence itself when it
    // takes nothing.
    template <typename T> int PullGated(clSyncQueue<T> &Queue, T *pOut, uint64_t uFrames);
    // Drops queued items until uPulledItems reaches uBoundary, through pScratch
    // of sizeScratch items; false while items before the boundary are still
    // to come.
    template <typename T>
    bool DropTo(clSyncQueue<T> &Queue, uint64_t uBoundary, T *pScratch, size_t sizeScratch);
    // The fade over the frames just pulled; advances uRampPos.
    void ApplyRamp(int32_t *pValues, uint64_t uFrames, bool bFadeIn);
    // A raised-cosine fade from dLevel to 0 over exactly uFrames frames (what a short
    // FIFO still held).
    void FadeOutOver(int32_t *pValues, uint64_t uFrames, double dLevel);
    // Leaves only the start target's silence in the FIFO of the current mode.
    void TrimToStartTarget();
    // Wakes a push that waits (stop, pause, discard).
    void WakePush();
    // Items of one second in the SDM (true) or PCM FIFO at the current rate.
    double ItemsPerSecond(bool bSDMQueue);

    // Engine side.
    std::atomic<bool> bPauseRequest;
    std::atomic<uint32_t> uDiscardSerial;
    std::atomic<uint64_t> uDiscardBoundary;
    std::atomic<uint64_t> uPushedItems;
    std::atomic<uint64_t> uUnderruns;
    std::atomic<double> dTargetBlock; // s; 0 = no fill target
    bool bStamped;                    // the pushing thread's stamp
    uint32_t uStampSerial;
    std::mutex mtxPush; // a push's check and store against Discard; never held while waiting
    std::condition_variable cvPush;
    clFillTarget FillTarget; // under mtxPush
    bool bHaveLastPush;
    std::chrono::steady_clock::time_point tpLastPush;

    // Device side (the device thread only, reset by Start).
    // GATE_STARTING: after Start, silence until the first block is queued after the
    // start's silence, so that a slow first block is no underrun.
    enum : int { GATE_OPEN, GATE_CLOSING, GATE_CLOSED, GATE_OPENING, GATE_STARTING };
    int iGate;
    std::atomic<uint64_t> uStartItems; // items queued once the first block is in
    uint64_t uRampPos;                 // frames into the fade that runs
    uint64_t uFadeFrames;              // PCM fade length; 0 in SDM mode
    uint32_t uSeenDiscard;
    std::atomic<uint64_t> uPulledItems;
    bool bShort; // closed because the FIFO ran short while it played
    std::atomic<bool> bPulled;
};
