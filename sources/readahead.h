#pragma once
// clReadAhead: a network entry played through one of the file readers, opened
// and read ahead on a thread of its own into a bounded ring of blocks, so that
// the engine's block read takes from memory and never waits on a socket. The
// engine asks GetReadState before it reads and, while the ring is dry, waits
// in WaitReadState without holding its mutex. A stream from which no full
// block has come within the reader's bound (clStreamReaderHTTP::
// StreamTimeoutMs) ends, with a log line naming the server and the reason;
// what the ring held is still delivered.
//
// Locking: mutexState guards the state below it; the ring is the foundation's
// locked FIFO. The reader given to Start is used by this object's thread only,
// from Start until Close returns.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/fifo.h"
#include "foundation/socket.h"
#include "foundation/thread.h"
#include "sources/transport.h"

class clReadAhead : public clAudioTransport {
public:
    // Frames (1/75 s for PCM) of one block read on the thread: the engine's block.
    static constexpr uint32_t uBlockFrames = 8;
    // The ring holds this many blocks, at most sizeRingMax bytes (2 blocks at least).
    static constexpr uint32_t uRingBlocks = 32;
    static constexpr size_t sizeRingMax = 32u * 1024 * 1024;

    clReadAhead();
    // Closes.
    ~clReadAhead() override;

    // Closes what was open, then opens strURI through Reader on the thread and
    // returns at once; Reader (one of the owner's readers) takes the stream.
    void Start(clAudioTransport &Reader, const clString &strURI);
    // Not used: false.
    bool Open(const char *) override { return false; }
    // Ends the thread at once (its socket waits are cancelled) and closes the
    // reader; the ring is emptied.
    void Close() override;

    // The format the reader reported when it opened; 0 before.
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override;
    uint32_t GetBits() override;
    bool IsFloat() override;
    bool IsDSD() override;
    uint32_t GetSampleRate() override;
    uint32_t GetCurrentTrackRate() override { return GetSampleRate(); }
    uint32_t GetChannels() override;
    uint32_t GetSourceChannels() override;
    uint64_t GetFeatures() override;
    // Takes up to uFrames frames from the ring without waiting: all of them
    // when they are there; fewer (maybe 0) only once the stream has ended.
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    // READ_READY when uFrames frames are in the ring or the stream has ended
    // after it opened, READ_NONE when it ended before, else READ_WAIT. A wait
    // that has lasted the reader's bound ends the stream here.
    int GetReadState(uint32_t uFrames) override;
    // Returns once the state is not READ_WAIT, or after uMs ms.
    void WaitReadState(uint32_t uFrames, uint32_t uMs) override;
    // Seconds of what Read delivered since the start or the last seek.
    double GetPosition() override;
    // The reader's length in seconds, 0 when unknown.
    double GetLength() override;
    // Handed to the thread, which seeks the reader before its next block; the
    // ring is emptied and the state waits until the thread has sought.
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;

    // "host:port" of a location "http://host:port/...", else the location.
    static clString ServerOf(const clString &strURI);

private:
    class clAheadThread : public clThread {
    public:
        explicit clAheadThread(clReadAhead &Owner) : Owner(Owner) {}

    protected:
        uint32_t Execute(void *) override;

    private:
        clReadAhead &Owner;
    };

    // The thread's work: open, then read blocks until the end or Close.
    void Run();
    // Reads blocks into the ring; returns at the end of the stream or on Close.
    void ReadBlocks();
    // A pending seek carried out on the thread; false on Close.
    void ApplySeek();
    // Marks the end (under mutexState) and logs cpReason unless it ended already.
    void EndNL(const std::string &strReason);
    int StateNL(uint32_t uFrames);
    void RequestSeek(int iMode, int iSeconds);

    clAheadThread Thread;
    clSyncQueue<unsigned char> Ring;
    clSocketCancel Cancel;
    clAlignedAlloc allocBlock; // one block, on the thread
    clAudioTransport *pReader; // set from Start to Close
    clString strLocation;
    clString strServer;
    std::atomic<bool> bStop;

    clMutex mutexState;
    clCondition condState;
    // Under mutexState.
    bool bStarted; // from Start until Close has ended the thread
    bool bOpened;  // the format below is valid
    bool bEnded;   // nothing more comes into the ring
    uint32_t uFrameSize, uSampleSize, uBits, uSampleRate, uChannels, uSourceChannels;
    bool bFloat, bDSD;
    uint64_t uFeatures;
    double dLength;
    // When the thread began the block it reads now (or the open).
    std::chrono::steady_clock::time_point tpBlockStart;
    bool bSeekPending;
    int iSeekMode; // 0 to, 1 forward, 2 backward
    int iSeekSeconds;
    double dBase;        // seconds at the ring's first value
    uint64_t uDelivered; // values Read gave since then
    unsigned uBoundMs;   // the reader's bound at Start
};
