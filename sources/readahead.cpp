// clReadAhead: a network entry opened and read ahead on its own thread into a
// bounded ring, the engine's reads served from memory.
#include "sources/readahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "formats/streamreader_http.h"
#include "foundation/log.h"

namespace {

// Moves a network stream's opening, reading and seeking onto one worker thread, and hands its data
// to the engine through a bounded ring. Start resets the state and creates the thread; Run opens
// the reader and publishes the format, then ReadBlocks pushes block after block until the end or a
// stop. On the engine's side GetReadState decides whether Read may take data, and a seek is left
// as a request that the thread carries out between two blocks. Flags, format and position are
// shared under mutexState, and the condition is signalled when they change. Close must have ended
// one thread before the next Start reuses the reader and the ring.
constexpr int iSeekTo = 0;
constexpr int iSeekForward = 1;
constexpr int iSeekBackward = 2;

// The pusher's wait for room between its looks at a stop or a seek, ms.
constexpr uint32_t uPushSliceMs = 50;

} // namespace

uint32_t clReadAhead::clAheadThread::Execute(void *)
{
    Owner.Run();
    return 0;
}

clReadAhead::clReadAhead()
    : Thread(*this), pReader(nullptr), bStop(false), bStarted(false), bOpened(false), bEnded(false),
      uFrameSize(0), uSampleSize(0), uBits(0), uSampleRate(0), uChannels(0), uSourceChannels(0),
      bFloat(false), bDSD(false), uFeatures(0), dLength(0.0), bSeekPending(false),
      iSeekMode(iSeekTo), iSeekSeconds(0), dBase(0.0), uDelivered(0),
      uBoundMs(clStreamReaderHTTP::DEFAULT_TIMEOUT_MS)
{
}

// An exception leaving a destructor would end the program, so whatever Close throws stops here.
clReadAhead::~clReadAhead()
{
    try {
        Close();
    } catch (...) {
    }
}

clString clReadAhead::ServerOf(const clString &strURI)
{
    const std::string strText = strURI.c_str();
    const size_t sizeScheme = strText.find("://");
    if (sizeScheme == std::string::npos) return strURI;
    const size_t sizeStart = sizeScheme + 3;
    const size_t sizeEnd = strText.find('/', sizeStart);
    return clString(strText
                        .substr(sizeStart, sizeEnd == std::string::npos ? std::string::npos
                                                                        : sizeEnd - sizeStart)
                        .c_str());
}

void clReadAhead::Start(clAudioTransport &Reader, const clString &strURI)
{
    // Joins an earlier thread first. After that no thread uses pReader and the two strings, so
    // they are set without the lock.
    Close();
    pReader = &Reader;
    strLocation = strURI;
    strServer = ServerOf(strURI);
    {
        clSafeMutex Lock(mutexState);
        bOpened = false;
        bEnded = false;
        uFrameSize = uSampleSize = uBits = uSampleRate = uChannels = uSourceChannels = 0;
        bFloat = bDSD = false;
        uFeatures = 0;
        dLength = 0.0;
        bSeekPending = false;
        dBase = 0.0;
        uDelivered = 0;
        uBoundMs = clStreamReaderHTTP::StreamTimeoutMs();
        // The bound covers the opening too, so a server that does not answer counts from here.
        tpBlockStart = std::chrono::steady_clock::now();
    }
    // The last Close left the stop flag set, the cancel raised and the ring inactive. All three
    // are undone before the thread exists, or it would stop at once.
    bStop = false;
    Cancel.Clear();
    Ring.SetActive(true);
    Thread.Create();
    // Set after Create: if that throws, bStarted stays false, the state reads READ_NONE and Close
    // has nothing to join.
    clSafeMutex Lock(mutexState);
    bStarted = true;
}

// May be called repeatedly: without a started thread it returns at once. A thread that ended by
// itself still counts as started, so its reader is closed here as well.
void clReadAhead::Close()
{
    {
        clSafeMutex Lock(mutexState);
        if (!bStarted) return;
    }
    bStop = true;
    // Wakes the thread wherever it waits: on a socket, or for room in the ring.
    Cancel.Raise();
    Ring.SetActive(false);
    {
        clSafeMutex Lock(mutexState);
        condState.Signal();
    }
    // Waits without mutexState, because the thread takes that mutex on its way out and the two
    // would block each other. The reader is closed after the join, when the thread can no longer
    // be inside it.
    Thread.Wait();
    clAudioTransport *pOld = pReader;
    pReader = nullptr;
    {
        clSafeMutex Lock(mutexState);
        bStarted = false;
        bEnded = true;
        condState.Signal();
    }
    Ring.Reset();
    if (pOld != nullptr) pOld->Close();
}

// Exceptions from opening, reading or seeking are caught here and become the end of the stream
// with a logged reason, so that none leaves the thread.
void clReadAhead::Run()
{
    try {
        clStreamReader *pStream = clStreamReader::Create(strLocation.c_str(), &Cancel);
        // The reader takes the stream over, also when it refuses it.
        if (!pReader->OpenURI(pStream)) {
            clSafeMutex Lock(mutexState);
            EndNL("the stream could not be opened");
            return;
        }
        const uint32_t uNewFrameSize = pReader->GetFrameSize();
        const uint32_t uNewSampleSize = pReader->GetSampleSize();
        // Both sizes are divisors later, the frame size for the ring's block count and the sample
        // size in Read, so zero must not get past this point.
        if (uNewFrameSize == 0 || uNewSampleSize == 0) {
            clSafeMutex Lock(mutexState);
            EndNL("the stream has no format");
            return;
        }
        // With 2352-byte frames a block is 18816 bytes; the byte limit would allow 1783 blocks, so
        // the 32 of uRingBlocks apply and the ring takes 602112 bytes. Blocks above 1 MiB lower
        // the count, down to two.
        const size_t sizeBlock = static_cast<size_t>(uNewFrameSize) * uBlockFrames;
        const size_t sizeBlocks =
            std::max<size_t>(2, std::min<size_t>(uRingBlocks, sizeRingMax / sizeBlock));
        Ring.SetSize(sizeBlock * sizeBlocks);
        AlignedBlockFor<unsigned char>(allocBlock, sizeBlock, 64);
        {
            // The format is published in one step with bOpened, after the ring has its size, so a
            // caller that sees bOpened finds both ready. The bound starts anew for the first
            // block.
            clSafeMutex Lock(mutexState);
            uFrameSize = uNewFrameSize;
            uSampleSize = uNewSampleSize;
            uBits = pReader->GetBits();
            uSampleRate = pReader->GetSampleRate();
            uChannels = pReader->GetChannels();
            uSourceChannels = pReader->GetSourceChannels();
            bFloat = pReader->IsFloat();
            bDSD = pReader->IsDSD();
            uFeatures = pReader->GetFeatures();
            dLength = pReader->GetLength();
            bOpened = true;
            tpBlockStart = std::chrono::steady_clock::now();
            condState.Signal();
        }
        ReadBlocks();
    } catch (const std::exception &Failure) {
        clSafeMutex Lock(mutexState);
        EndNL(Failure.what());
    } catch (...) {
        clSafeMutex Lock(mutexState);
        EndNL("unknown exception");
    }
    // Also reached when ReadBlocks returns because of a stop; the end is then marked without a log
    // line.
    clSafeMutex Lock(mutexState);
    bEnded = true;
    condState.Signal();
}

void clReadAhead::ReadBlocks()
{
    unsigned char *ucpBlock = static_cast<unsigned char *>(allocBlock.GetPtr());
    for (;;) {
        if (bStop.load()) return;
        // Seeks are applied between reads, so the reader is not moved while it fills the block.
        ApplySeek();
        const uint32_t uValues = pReader->Read(ucpBlock, uBlockFrames);
        const size_t sizeBytes = static_cast<size_t>(uValues) * uSampleSize;
        const size_t sizeFull = static_cast<size_t>(uFrameSize) * uBlockFrames;
        bool bDropped = false;
        // Waits for room in short slices, so that a stop or a new seek is noticed while the ring
        // is full. An empty read skips the push and ends the stream below.
        while (sizeBytes > 0 && !Ring.Push(ucpBlock, sizeBytes, uPushSliceMs)) {
            if (bStop.load() || !Ring.IsActive()) return;
            clSafeMutex Lock(mutexState);
            if (bSeekPending) {
                // Read before the seek: not wanted any more.
                bDropped = true;
                break;
            }
        }
        clSafeMutex Lock(mutexState);
        tpBlockStart = std::chrono::steady_clock::now();
        condState.Signal();
        // A dropped block does not count as the end: a seek back requested while the last, short
        // block waits for room must go on reading.
        if (!bDropped && sizeBytes < sizeFull) {
            // A short block is the end of the stream.
            bEnded = true;
            return;
        }
    }
}

void clReadAhead::ApplySeek()
{
    int iMode;
    int iSeconds;
    {
        clSafeMutex Lock(mutexState);
        if (!bSeekPending) return;
        iMode = iSeekMode;
        iSeconds = iSeekSeconds;
    }
    // The lock is released during the seek, which may wait on the network, so the engine can still
    // ask for the state. The position is then taken from the reader, as it may land elsewhere than
    // asked.
    if (iMode == iSeekForward)
        pReader->SeekForward(iSeconds);
    else if (iMode == iSeekBackward)
        pReader->SeekBackward(iSeconds);
    else
        pReader->SeekTo(iSeconds);
    const double dNow = pReader->GetPosition();
    // Whatever was pushed before the seek goes; the engine reads nothing
    // until the pending flag is clear.
    Ring.Reset();
    clSafeMutex Lock(mutexState);
    dBase = dNow;
    uDelivered = 0;
    bSeekPending = false;
    tpBlockStart = std::chrono::steady_clock::now();
    condState.Signal();
}

// Logs the first end and stays silent during Close. After a timeout the cancelled read may fail
// too, and that second reason is not logged.
void clReadAhead::EndNL(const std::string &strReason)
{
    if (!bEnded && !bStop.load())
        g_LogFile.Log('#', (std::string("Stream ended (server ") + strServer.c_str() + ", " +
                            strLocation.c_str() + "): " + strReason)
                               .c_str());
    bEnded = true;
    condState.Signal();
}

// The caller holds mutexState. During a seek the ring's content does not count, as it may date
// from before it. An ended stream that had opened reports READ_READY even with an empty ring, so
// the engine goes on to Read and learns of the end from a short or zero result.
int clReadAhead::StateNL(uint32_t uFrames)
{
    if (!bStarted) return READ_NONE;
    if (bOpened && !bSeekPending &&
        Ring.GetCount() >= static_cast<size_t>(uFrames) * static_cast<size_t>(uFrameSize))
        return READ_READY;
    if (bEnded) return bOpened ? READ_READY : READ_NONE;
    return READ_WAIT;
}

int clReadAhead::GetReadState(uint32_t uFrames)
{
    clSafeMutex Lock(mutexState);
    const int iState = StateNL(uFrames);
    if (iState != READ_WAIT) return iState;
    // Measured from the last finished block, opening, seek or start. It matters just when the ring
    // holds too little: with enough data the state was returned above, however long the thread has
    // waited for room.
    const auto tWaited = std::chrono::steady_clock::now() - tpBlockStart;
    if (tWaited < std::chrono::milliseconds(uBoundMs)) return READ_WAIT;
    // No full block within the bound: the stream ends here, whatever the
    // thread waits on.
    EndNL("no full block within " + std::to_string(uBoundMs) + " ms");
    Cancel.Raise();
    return bOpened ? READ_READY : READ_NONE;
}

// Waits once, and any signal ends the wait, so the caller must ask GetReadState again; the bound
// is applied there and not here. Checking and waiting under the same mutex keeps a signal from
// slipping in between.
void clReadAhead::WaitReadState(uint32_t uFrames, uint32_t uMs)
{
    clSafeMutex Lock(mutexState);
    if (StateNL(uFrames) != READ_WAIT) return;
    condState.Wait(mutexState, uMs);
}

// Returns single values, not frames: 18816 bytes of 2-byte samples give 9408. While the stream
// runs, a ring with less than the request gives 0 and keeps its data.
uint32_t clReadAhead::Read(void *vpBuffer, uint32_t uFrames)
{
    size_t sizeWanted;
    size_t sizeValue;
    {
        clSafeMutex Lock(mutexState);
        if (!bOpened || bSeekPending) return 0;
        sizeWanted = static_cast<size_t>(uFrames) * uFrameSize;
        sizeValue = uSampleSize;
    }
    size_t sizeTaken = 0;
    if (Ring.GetCount() >= sizeWanted) {
        if (Ring.TryPull(static_cast<unsigned char *>(vpBuffer), sizeWanted))
            sizeTaken = sizeWanted;
    } else {
        bool bEndedNow;
        {
            clSafeMutex Lock(mutexState);
            bEndedNow = bEnded;
        }
        // Once the stream has ended, what is left (whole values) is the last block.
        if (bEndedNow) {
            // Counted again after bEnded was seen: ReadBlocks pushes its last block before it sets
            // the flag, so the first count may have missed it.
            const size_t sizeLeft = Ring.GetCount() / sizeValue * sizeValue;
            if (sizeLeft > 0 && Ring.TryPull(static_cast<unsigned char *>(vpBuffer), sizeLeft))
                sizeTaken = sizeLeft;
        }
    }
    const uint32_t uValues = static_cast<uint32_t>(sizeTaken / sizeValue);
    clSafeMutex Lock(mutexState);
    uDelivered += uValues;
    return uValues;
}

// 88200 values in two channels at 44100 Hz are 44100 samples each, one second after dBase. For DSD
// at 2822400 Hz, 705600 values in two channels are 352800 bytes each, times 8 again one second.
double clReadAhead::GetPosition()
{
    clSafeMutex Lock(mutexState);
    if (uChannels == 0 || uSampleRate == 0) return dBase;
    const double dFrames = static_cast<double>(uDelivered) / static_cast<double>(uChannels);
    // A DSD value is a byte of eight one-bit samples.
    const double dSamples = bDSD ? dFrames * 8.0 : dFrames;
    return dBase + dSamples / static_cast<double>(uSampleRate);
}

double clReadAhead::GetLength()
{
    clSafeMutex Lock(mutexState);
    return dLength;
}

// Ignored before the stream has opened and after it has ended, when no thread would carry it out.
// A request made before the thread has picked up the previous one replaces it. The bound starts
// anew, so the seek gets the full time.
void clReadAhead::RequestSeek(int iMode, int iSeconds)
{
    {
        clSafeMutex Lock(mutexState);
        if (!bStarted || bEnded || !bOpened) return;
        bSeekPending = true;
        tpBlockStart = std::chrono::steady_clock::now();
        iSeekMode = iMode;
        iSeekSeconds = iSeconds;
        condState.Signal();
    }
    // Room for a push that waits, which then sees the seek.
    Ring.Reset();
}

void clReadAhead::SeekBackward(int iSeconds)
{
    RequestSeek(iSeekBackward, iSeconds);
}

void clReadAhead::SeekForward(int iSeconds)
{
    RequestSeek(iSeekForward, iSeconds);
}

void clReadAhead::SeekTo(int iSeconds)
{
    RequestSeek(iSeekTo, iSeconds);
}

// Each getter locks, because Run fills these fields on the other thread while the engine may
// already be asking.
#define CL_READAHEAD_GETTER(Type, Name, Field)                                                     \
    Type clReadAhead::Name()                                                                       \
    {                                                                                              \
        clSafeMutex Lock(mutexState);                                                              \
        return Field;                                                                              \
    }
CL_READAHEAD_GETTER(uint32_t, GetFrameSize, uFrameSize)
CL_READAHEAD_GETTER(uint32_t, GetSampleSize, uSampleSize)
CL_READAHEAD_GETTER(uint32_t, GetBits, uBits)
CL_READAHEAD_GETTER(bool, IsFloat, bFloat)
CL_READAHEAD_GETTER(bool, IsDSD, bDSD)
CL_READAHEAD_GETTER(uint32_t, GetSampleRate, uSampleRate)
CL_READAHEAD_GETTER(uint32_t, GetChannels, uChannels)
CL_READAHEAD_GETTER(uint32_t, GetSourceChannels, uSourceChannels)
CL_READAHEAD_GETTER(uint64_t, GetFeatures, uFeatures)
#undef CL_READAHEAD_GETTER
