// clReadFLAC: FLAC files, folders and streams through libFLAC's stream
// decoder, its callbacks, the metadata and comment parsing, and seeking.
#include "sources/readflac.h"

#include <climits>
#include <cstring>
#include <string>

#include "formats/streamreader.h"
#include "formats/streamreader_http.h"
#include "foundation/failure.h"
#include "foundation/log.h"

namespace {

void LogError(const std::string &strText)
{
    g_LogFile.Log('#', strText.c_str());
}

// The client pointer is the this that InitDecoder hands to libFLAC, which passes it back to the
// callbacks.
clReadFLAC *Reader(void *vpClient)
{
    return static_cast<clReadFLAC *>(vpClient);
}

// Runs the step behind one libFLAC callback and returns its status; a failure never reaches
// libFLAC: a failure of the standard family is logged '!' with the callback's prefix, any
// other is dropped, and the callback answers Fallback.
template <typename Status, typename Step>
Status Callback(const char *cpPrefix, Status Fallback, Step fnStep) noexcept
{
    // libFLAC is C code, and an exception must not unwind through its frames. The callbacks
    // therefore do their work inside this wrapper, and the methods they call are free to throw.
    try {
        return fnStep();
    } catch (const std::exception &X) {
        LogFailure('!', cpPrefix, &X);
    } catch (...) {
    }
    return Fallback;
}

FLAC__StreamDecoderReadStatus ReadFLACReadCB(const FLAC__StreamDecoder *, FLAC__byte aBuffer[],
                                             size_t *pBytes, void *vpClient)
{
    const FLAC__StreamDecoderReadStatus Status =
        Callback("ReadFLACReadCB(): ", FLAC__STREAM_DECODER_READ_STATUS_ABORT, [&] {
            // A request for zero bytes is refused, since a read of nothing could not be told apart
            // from the end of the stream below.
            if (*pBytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            *pBytes = Reader(vpClient)->ReadStream(aBuffer, *pBytes);
            // A short read is fine and decoding goes on with what arrived; zero bytes from the
            // stream mean its end.
            return *pBytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        });
    // After a throw *pBytes still holds the size libFLAC asked for, so it is set to 0 to report
    // that nothing was delivered.
    if (Status == FLAC__STREAM_DECODER_READ_STATUS_ABORT) *pBytes = 0;
    return Status;
}

FLAC__StreamDecoderSeekStatus ReadFLACSeekCB(const FLAC__StreamDecoder *, FLAC__uint64 uOffset,
                                             void *vpClient)
{
    return Callback("ReadFLACSeekCB(): ", FLAC__STREAM_DECODER_SEEK_STATUS_ERROR, [&] {
        Reader(vpClient)->SeekStream(uOffset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    });
}

FLAC__StreamDecoderTellStatus ReadFLACTellCB(const FLAC__StreamDecoder *, FLAC__uint64 *pOffset,
                                             void *vpClient)
{
    return Callback("ReadFLACTellCB(): ", FLAC__STREAM_DECODER_TELL_STATUS_ERROR, [&] {
        *pOffset = Reader(vpClient)->TellStream();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    });
}

FLAC__StreamDecoderLengthStatus ReadFLACLengthCB(const FLAC__StreamDecoder *, FLAC__uint64 *pLength,
                                                 void *vpClient)
{
    return Callback("ReadFLACLengthCB(): ", FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR, [&] {
        *pLength = Reader(vpClient)->LengthStream();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    });
}

FLAC__bool ReadFLACEofCB(const FLAC__StreamDecoder *, void *vpClient)
{
    // A failure answers true, so a stream that cannot be asked counts as finished and the decoder
    // does not go on reading from it.
    return Callback("ReadFLACEofCB(): ", FLAC__bool(true),
                    [&] { return FLAC__bool(Reader(vpClient)->EOFStream()); });
}

FLAC__StreamDecoderWriteStatus ReadFLACWriteCB(const FLAC__StreamDecoder *,
                                               const FLAC__Frame *pFrame,
                                               const FLAC__int32 *const aBuffer[], void *vpClient)
{
    // Runs inside the libFLAC call that decodes the frame. A frame that WriteFrame refuses aborts
    // the decoder, and Read then throws.
    return Callback("ReadFLACWriteCB(): ", FLAC__STREAM_DECODER_WRITE_STATUS_ABORT, [&] {
        Reader(vpClient)->WriteFrame(pFrame, aBuffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    });
}

void ReadFLACMetadataCB(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *pMetadata,
                        void *vpClient)
{
    // This callback has no status to return, so the bool merely satisfies the wrapper. A metadata
    // block that fails is logged or dropped, and decoding goes on.
    Callback("ReadFLACMetadataCB(): ", false, [&] {
        Reader(vpClient)->MetadataBlock(pMetadata);
        return true;
    });
}

void ReadFLACErrorCB(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus Status, void *)
{
    // Errors reported here are logged without stopping the decoder, which looks for the next valid
    // frame by itself. Failures that end playback show up in Read through the decoder's result and
    // state.
    const char *cpText;
    switch (Status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        cpText = "ReadFLACErrorCB(): lost sync";
        break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        cpText = "ReadFLACErrorCB(): bad/corrupted frame header";
        break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        cpText = "ReadFLACErrorCB(): CRC error";
        break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        cpText = "ReadFLACErrorCB(): unparseable stream";
        break;
    default:
        cpText = "ReadFLACErrorCB(): unknown error";
        break;
    }
    g_LogFile.Log('#', cpText);
}

// Output channels for a count of source channels.
uint32_t OutputChannels(uint32_t uChannels)
{
    // Mono and stereo stay as they are, 3 to 6 channels come out as 6, and 7 or 8, the FLAC
    // maximum, as 8.
    if (uChannels < 3) return uChannels;
    return uChannels <= 6 ? 6 : 8;
}

// Destination of source channel i in a frame of uChannels channels.
uint32_t ChannelPlacement(uint32_t uChannels, uint32_t i)
{
    // FLAC orders four channels as front left, front right, back left, back right, so the back
    // pair moves to 4 and 5. With five channels the centre stays at 2 and slot 3, the LFE, is left
    // free. Other counts keep their order. The index i must be below uChannels, or the tables are
    // read past their end.
    static const uint32_t aFour[] = {0, 1, 4, 5};
    static const uint32_t aFive[] = {0, 1, 2, 4, 5};
    if (uChannels == 4) return aFour[i];
    if (uChannels == 5) return aFive[i];
    return i;
}

// The leading decimal integer of a text: blanks skipped, an optional sign,
// digits up to the first other character; 0 without digits. Saturates.
int64_t LeadingInteger(const char *cpText)
{
    while (*cpText == ' ' || *cpText == '\t')
        cpText++;
    bool bNegative = false;
    if (*cpText == '+' || *cpText == '-') bNegative = *cpText++ == '-';
    int64_t llValue = 0;
    for (; *cpText >= '0' && *cpText <= '9'; cpText++) {
        // The limit leaves room for one more digit of up to 9. Once saturated, the value stays
        // above the limit, so further digits are consumed without changing it.
        if (llValue > (INT64_MAX - 9) / 10) {
            llValue = INT64_MAX;
            continue;
        }
        llValue = llValue * 10 + (*cpText - '0');
    }
    // The negation cannot overflow, because the magnitude is at most INT64_MAX. "7/12" gives 7 and
    // "-3" gives -3.
    return bNegative ? -llValue : llValue;
}

bool NameIs(const clString &strName, const char *cpName)
{
    // Vorbis comment field names are case-insensitive, so "Artist" and "ARTIST" are the same
    // field.
    return strName.CompareNoCase(cpName) == 0;
}

} // namespace

void clReadFLAC::clDecoderDelete::operator()(FLAC__StreamDecoder *pDecoder) const
{
    // libFLAC allocated the decoder together with its internal buffers, so it has to be released
    // by the library's own function and not by operator delete.
    FLAC__stream_decoder_delete(pDecoder);
}

clReadFLAC::clReadFLAC() : pDecoder(FLAC__stream_decoder_new()), pStream(nullptr), bSeekLost(false)
{
    // libFLAC returns null when memory runs out. The other methods use the decoder without testing
    // it, so construction must fail here.
    if (pDecoder == nullptr)
        throw clXReadFLAC("clReadFLAC::clReadFLAC(): FLAC__stream_decoder_new()");
}

clReadFLAC::~clReadFLAC()
{
    try {
        // The decoder is finished while the stream still exists, because its callbacks reach the
        // stream through pStream.
        FinishDecoder();
        ClearTracks();
        if (pStream != nullptr) {
            clStreamReader *pOld = pStream;
            pStream = nullptr;
            // The inner try keeps a failing Close from skipping the delete that follows.
            try {
                pOld->Close();
            } catch (const std::exception &X) {
                LogFailure('!', "clReadFLAC::~clReadFLAC(): ", &X);
            }
            delete pOld;
        }
    } catch (...) {
    }
}

bool clReadFLAC::IsSupported(const clString &, const clString &strFile)
{
    // Only native FLAC is accepted by file name; Open and SetTrack initialise the decoder without
    // Ogg. Ogg FLAC comes in through OpenURI, by content type.
    return strFile.EndsWithNoCase(".flac");
}

void clReadFLAC::FinishDecoder()
{
    // Finishing returns the decoder to the uninitialised state, which the next init requires. It
    // also resets the decoder's settings to their defaults, so the metadata choice has to be made
    // again before the next InitDecoder.
    if (FLAC__stream_decoder_get_state(pDecoder.get()) != FLAC__STREAM_DECODER_UNINITIALIZED)
        FLAC__stream_decoder_finish(pDecoder.get());
}

void clReadFLAC::CloseStream()
{
    FinishDecoder();
    if (pStream == nullptr) return;
    clStreamReader *pOld = pStream;
    // pStream is cleared before the stream is closed and deleted, so a Close that throws cannot
    // leave it pointing at a deleted object. The stream is deleted on both paths and the failure
    // still reaches the caller.
    pStream = nullptr;
    try {
        pOld->Close();
    } catch (...) {
        delete pOld;
        throw;
    }
    delete pOld;
}

void clReadFLAC::InitDecoder(bool bOgg, bool bSeekable, bool bMetadata)
{
    // libFLAC rejects a seek callback that comes without tell, length and eof, so one flag
    // switches the four together. With null callbacks the decoder treats the input as a plain
    // forward stream.
    FLAC__StreamDecoderSeekCallback pSeek = bSeekable ? ReadFLACSeekCB : nullptr;
    FLAC__StreamDecoderTellCallback pTell = bSeekable ? ReadFLACTellCB : nullptr;
    FLAC__StreamDecoderLengthCallback pLength = bSeekable ? ReadFLACLengthCB : nullptr;
    FLAC__StreamDecoderEofCallback pEof = bSeekable ? ReadFLACEofCB : nullptr;
    // Open and OpenURI ask for metadata to fill the track records. SetTrack leaves it off, because
    // Open has already filled them.
    FLAC__StreamDecoderMetadataCallback pMetadata = bMetadata ? ReadFLACMetadataCB : nullptr;
    const FLAC__StreamDecoderInitStatus Status =
        bOgg ? FLAC__stream_decoder_init_ogg_stream(pDecoder.get(), ReadFLACReadCB, pSeek, pTell,
                                                    pLength, pEof, ReadFLACWriteCB, pMetadata,
                                                    ReadFLACErrorCB, this)
             : FLAC__stream_decoder_init_stream(pDecoder.get(), ReadFLACReadCB, pSeek, pTell,
                                                pLength, pEof, ReadFLACWriteCB, pMetadata,
                                                ReadFLACErrorCB, this);
    // Init fails on a decoder that is already in use, so callers run CloseStream, directly or
    // through Close, before they come here.
    if (Status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw clXReadFLAC(bOgg ? "FLAC__stream_decoder_init_ogg_stream()"
                               : "FLAC__stream_decoder_init_stream()");
}

bool clReadFLAC::Open(const char *cpPath)
{
    bool bResult = true;
    try {
        Close();
        BuildTrackList(cpPath);
        size_t i = 0;
        while (i < vecTracks.size()) {
            // MetadataBlock uses uTrack to find the record to fill, so it has to follow the loop
            // before decoding starts.
            uTrack = static_cast<uint32_t>(i);
            CloseStream();
            const clString strFile = strFolder + vecTracks[i].strFile;
            pStream = clStreamReader::Create(strFile.c_str());
            try {
                // Has to precede init and be repeated for each file, since finishing the previous
                // one reset it. Without it libFLAC reports STREAMINFO alone, and tags and pictures
                // would be missing.
                if (!FLAC__stream_decoder_set_metadata_respond_all(pDecoder.get()))
                    throw clXReadFLAC("FLAC__stream_decoder_set_metadata_respond_all()");
                InitDecoder(false, true, true);
                // The track record is filled during this call: libFLAC runs ReadFLACMetadataCB for
                // each block, which leads through MetadataBlock to ReadMetadata. No audio is
                // decoded yet.
                if (!FLAC__stream_decoder_process_until_end_of_metadata(pDecoder.get()))
                    throw clXReadFLAC("FLAC__stream_decoder_process_until_end_of_metadata()");
                // Every FLAC stream opens with STREAMINFO; without one the
                // file has no rate, length or channels to play by.
                if (vecTracks[i].Info.uSampleRate == 0 || vecTracks[i].Info.uChannels == 0)
                    throw clXReadFLAC("no STREAMINFO");
                CloseStream();
                i++;
            } catch (const clXReadFLAC &X) {
                LogError(std::string("clReadFLAC::Open(") + strFile.c_str() + "): " + X.what());
                CloseStream();
                // Dropping an entry clears the records, so the scan begins again at the first file
                // and reads the good ones anew. Each failure removes one entry, which bounds the
                // number of restarts.
                vecTracks.erase(vecTracks.begin() + static_cast<std::ptrdiff_t>(i));
                ClearTrackInfo();
                i = 0;
            }
        }
        SortTracks();
    } catch (...) {
        LogCurrentFailure('#', "clReadFLAC::Open(): ");
        bResult = false;
    }
    try {
        // After a failure a stream may still be open. In either case no file stays open after this
        // method; SetTrack opens the one to play.
        CloseStream();
    } catch (...) {
    }
    // The loop used uTrack as its cursor, so it is set back to the first track.
    uTrack = 0;
    return bResult && !vecTracks.empty();
}

bool clReadFLAC::OpenURI(clStreamReader *pNewStream)
{
    try {
        try {
            Close();
        } catch (...) {
            // pStream does not hold the new stream yet, so nothing else would release it if Close
            // fails.
            delete pNewStream;
            throw;
        }
        // From here on the stream is owned through pStream and is released by CloseStream or the
        // destructor.
        pStream = pNewStream;
        if (pStream == nullptr) throw clXReadFLAC("no stream");
        if (!FLAC__stream_decoder_set_metadata_respond_all(pDecoder.get()))
            throw clXReadFLAC("FLAC__stream_decoder_set_metadata_respond_all()");
        const char *cpType = pStream->GetContentType();
        // A stream without a content type is taken as native FLAC.
        const bool bOgg = cpType != nullptr && (std::strcmp(cpType, "application/ogg") == 0 ||
                                                std::strcmp(cpType, "audio/ogg") == 0);
        InitDecoder(bOgg, pStream->IsSeekable(), true);
        // The record must exist before the metadata is processed, because MetadataBlock throws
        // when uTrack lies outside the list.
        vecTracks.emplace_back(pStream->strName);
        uTrack = 0;
        if (!FLAC__stream_decoder_process_until_end_of_metadata(pDecoder.get()))
            throw clXReadFLAC("FLAC__stream_decoder_process_until_end_of_metadata()");
        uPosition = 0;
        ReBuffer.Reset();
        uTrack = 0;
        return true;
    } catch (...) {
        LogCurrentFailure('#', "clReadFLAC::OpenURI(): ");
    }
    return false;
}

void clReadFLAC::Close()
{
    // The simple state is reset first and the stream closed last: CloseStream can throw, and by
    // then the tracks, buffer and position are already cleared.
    bSeekLost = false;
    ClearTracks();
    ReBuffer.Reset();
    uPosition = 0;
    CloseStream();
}

uint32_t clReadFLAC::GetFrameSize()
{
    // One frame is 1/75 second of 4-byte samples: 44100 Hz stereo gives 4 * 2 * 588 = 4704 bytes.
    // Dividing first keeps whole samples per channel: 8000 / 75 is cut to 106, so a mono frame
    // there has 424 bytes.
    return 4 * GetChannels() * (GetSampleRate() / 75);
}

uint32_t clReadFLAC::GetChannels()
{
    return OutputChannels(GetSourceChannels());
}

bool clReadFLAC::SetTrack(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    // Checked before anything changes, so an invalid number leaves the current track playing.
    if (n < GetFirstTrack() || n > GetLastTrack())
        throw clXReadFLAC("clReadFLAC::SetTrack(): invalid track");
    uTrack = n - 1;
    bSeekLost = false;
    try {
        CloseStream();
        const clString strFile = strFolder + vecTracks[n - 1].strFile;
        pStream = clStreamReader::Create(strFile.c_str());
        InitDecoder(false, true, false);
    } catch (const std::exception &X) {
        // Whatever failed, the caller gets a clXReadFLAC naming this method. The stream is closed
        // first, which also leaves the decoder uninitialised, a state in which Read refuses to
        // decode.
        const std::string strText = std::string("clReadFLAC::SetTrack(): ") + X.what();
        LogError(strText);
        try {
            CloseStream();
        } catch (...) {
        }
        throw clXReadFLAC(strText.c_str());
    }
    uPosition = 0;
    // Samples still buffered from the previous track must not be heard at the start of this one.
    ReBuffer.Reset();
    return true;
}

uint32_t clReadFLAC::Read(void *vpBuffer, uint32_t uFrames)
{
    clSafeMutex SafeMutex(Mutex);
    // Set by SeekSample when a failed seek left the stream at an unknown place; decoding from
    // there would deliver audio from the wrong position. SetTrack and Close clear it.
    if (bSeekLost) throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_SEEK_ERROR");
    // Counted in single samples, not bytes: one 44100 Hz stereo frame of 4704 bytes is 1176
    // samples.
    const uint64_t uWanted = static_cast<uint64_t>(uFrames) * (GetFrameSize() / 4);
    // The bound keeps the byte count, four times this number, within a signed 32-bit value.
    if (uWanted > static_cast<uint64_t>(INT32_MAX) / 4)
        throw clXReadFLAC("clReadFLAC::Read(): too many frames");
    const int32_t iWanted = static_cast<int32_t>(uWanted);
    // A request the buffer can meet needs no decoder, so an uninitialised one is an error only
    // when more samples have to be decoded.
    if (iWanted > ReBuffer.GetCount() &&
        FLAC__stream_decoder_get_state(pDecoder.get()) == FLAC__STREAM_DECODER_UNINITIALIZED)
        throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_UNINITIALIZED");
    bool bEnd = false;
    // A pass decodes one frame or metadata block, and WriteFrame appends the samples to ReBuffer
    // from inside the call. A stereo block of 4096 adds 8192 samples, enough for six reads of 1176
    // before the seventh needs another block.
    while (!bEnd && ReBuffer.GetCount() < iWanted) {
        if (!FLAC__stream_decoder_process_single(pDecoder.get()))
            throw clXReadFLAC("clReadFLAC::Read(): FLAC error");
        switch (FLAC__stream_decoder_get_state(pDecoder.get())) {
        case FLAC__STREAM_DECODER_END_OF_STREAM:
            // The end is not an error: the loop stops and the samples still buffered are handed
            // out, even when they are fewer than asked for.
            bEnd = true;
            break;
        case FLAC__STREAM_DECODER_OGG_ERROR:
            throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_OGG_ERROR");
        case FLAC__STREAM_DECODER_SEEK_ERROR:
            // A decoder in the seek error state cannot decode until it is flushed, so it is made
            // usable again before the failure is reported.
            FLAC__stream_decoder_flush(pDecoder.get());
            throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_SEEK_ERROR");
        case FLAC__STREAM_DECODER_ABORTED:
            throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_ABORTED");
        case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR:
            throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR");
        case FLAC__STREAM_DECODER_UNINITIALIZED:
            throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_UNINITIALIZED");
        default:
            // The remaining states belong to normal decoding, such as searching for the next
            // frame, so the loop carries on.
            break;
        }
    }
    return static_cast<uint32_t>(ReBuffer.Get(static_cast<int *>(vpBuffer), iWanted));
}

namespace {

// Whether a seek may be tried on the stream at all: it must be seekable and,
// over HTTP, its server must have said that it serves byte ranges (its
// "Accept-Ranges: bytes", or a range it answered). A server without them
// answers a range request with the whole body or an error, and the request
// that was playing would be gone; such a stream is never sought in.
bool MaySeek(clStreamReader &Stream)
{
    if (!Stream.IsSeekable()) return false;
    // A stream that is not HTTP gives null here, and being seekable is then enough.
    const clStreamReaderHTTP *pHTTP = dynamic_cast<const clStreamReaderHTTP *>(&Stream);
    return pHTTP == nullptr || pHTTP->ServesRanges();
}

} // namespace

void clReadFLAC::SeekSample(uint64_t uTarget, const char *cpOperation)
{
    // A stream that cannot seek plays on: neither the decoder nor the samples
    // it buffered are touched.
    if (pStream == nullptr || !MaySeek(*pStream)) return;
    // Where decoding stands, to put the stream back there when a seek fails
    // half-way (libFLAC may have moved it while it searched).
    FLAC__uint64 uDecodePosition = 0;
    // The position is a byte offset in the compressed stream. It is asked for before the seek,
    // because a failed search would have changed it.
    const bool bKnown = FLAC__stream_decoder_get_decode_position(pDecoder.get(), &uDecodePosition);
    if (FLAC__stream_decoder_seek_absolute(pDecoder.get(), uTarget)) {
        uPosition = uTarget;
        ReBuffer.Reset();
        return;
    }
    if (FLAC__stream_decoder_get_state(pDecoder.get()) == FLAC__STREAM_DECODER_SEEK_ERROR) {
        // The flush takes the decoder out of its error state and drops input it had already read.
        // The stream can then be set back to the saved offset and decoding continues from there.
        FLAC__stream_decoder_flush(pDecoder.get());
        bool bRestored = false;
        if (bKnown) {
            try {
                pStream->Seek(uDecodePosition);
                bRestored = true;
            } catch (...) {
            }
        }
        // An offset that was not known counts as lost, just like a Seek that threw, and Read then
        // refuses to go on.
        bSeekLost = !bRestored;
    }
    // Thrown even when the old place was restored: the caller learns that the seek failed, while
    // playback can continue.
    throw clXReadFLAC((std::string("clReadFLAC::") + cpOperation + "(): seek failed").c_str());
}

namespace {

// The magnitude of a seek argument in whole seconds, in 64 bits.
uint64_t Magnitude(int iSeconds)
{
    // The cast comes before the minus sign because negating INT_MIN as an int would overflow.
    return iSeconds < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(iSeconds))
                        : static_cast<uint64_t>(iSeconds);
}

} // namespace

void clReadFLAC::SeekBackward(int iSeconds)
{
    clSafeMutex SafeMutex(Mutex);
    const clTrackInfo *pInfo = CurrentInfo();
    // Without a current track there is nothing to seek in, and the call returns quietly.
    if (pInfo == nullptr) return;
    const uint64_t uDistance = Magnitude(iSeconds) * pInfo->uSampleRate;
    // Avoids unsigned wrap-around: at 44100 Hz, 15 seconds back from sample 441000 would be 661500
    // samples, so the target becomes 0.
    SeekSample(uPosition > uDistance ? uPosition - uDistance : 0, "SeekBackward");
}

void clReadFLAC::SeekForward(int iSeconds)
{
    clSafeMutex SafeMutex(Mutex);
    const clTrackInfo *pInfo = CurrentInfo();
    if (pInfo == nullptr) return;
    uint64_t uTarget = uPosition + Magnitude(iSeconds) * pInfo->uSampleRate;
    // A total of 0 in STREAMINFO means that the length is unknown. Such a track gets no clamp, and
    // libFLAC decides whether the target can be reached. Otherwise a target past the end becomes
    // the last sample.
    if (pInfo->uLength > 0 && uTarget >= pInfo->uLength) uTarget = pInfo->uLength - 1;
    SeekSample(uTarget, "SeekForward");
}

void clReadFLAC::SeekTo(int iSeconds)
{
    clSafeMutex SafeMutex(Mutex);
    const clTrackInfo *pInfo = CurrentInfo();
    if (pInfo == nullptr) return;
    // The position is absolute and the sign is ignored, so -10 seeks to second 10.
    uint64_t uTarget = Magnitude(iSeconds) * pInfo->uSampleRate;
    if (pInfo->uLength > 0 && uTarget >= pInfo->uLength) uTarget = pInfo->uLength - 1;
    SeekSample(uTarget, "SeekTo");
}

size_t clReadFLAC::ReadStream(void *vpBuffer, size_t sizeBytes)
{
    // Reached from ReadFLACReadCB. The throw ends in the Callback wrapper, which logs it if it
    // belongs to the standard family and tells libFLAC to abort. The four stream methods below
    // fail in the same way, each with its own callback's fallback.
    if (pStream == nullptr) throw clXReadFLAC("clReadFLAC::ReadStream(): not a stream");
    return pStream->Read(vpBuffer, sizeBytes);
}

void clReadFLAC::SeekStream(uint64_t uOffset)
{
    if (pStream == nullptr) throw clXReadFLAC("clReadFLAC::SeekStream(): not a stream");
    pStream->Seek(uOffset);
}

uint64_t clReadFLAC::TellStream()
{
    if (pStream == nullptr) throw clXReadFLAC("clReadFLAC::TellStream(): not a stream");
    return pStream->Tell();
}

uint64_t clReadFLAC::LengthStream()
{
    if (pStream == nullptr) throw clXReadFLAC("clReadFLAC::LengthStream(): not a stream");
    // libFLAC uses this length to bound its search when it seeks.
    return pStream->GetSize();
}

bool clReadFLAC::EOFStream()
{
    if (pStream == nullptr) throw clXReadFLAC("clReadFLAC::EOFStream(): not a stream");
    return pStream->IsEOF();
}

void clReadFLAC::MetadataBlock(const FLAC__StreamMetadata *pMetadata)
{
    const uint32_t uIndex = uTrack.load(std::memory_order_relaxed);
    // Guards the index below. The exception does not reach Open or OpenURI, because the metadata
    // callback absorbs it, so the block is skipped.
    if (uIndex >= vecTracks.size()) throw clXReadFLAC("clReadFLAC::ReadMetadata(): invalid track");
    ReadMetadata(pMetadata, vecTracks[uIndex].Info);
}

void clReadFLAC::WriteFrame(const FLAC__Frame *pFrame, const FLAC__int32 *const aBuffer[])
{
    const uint32_t uBlock = pFrame->header.blocksize;
    uPosition += uBlock;
    // The output layout comes from the track's record and the channel count from the frame itself;
    // the two may differ. Taking the smaller as uUsed keeps the loop within the planes libFLAC
    // supplied.
    const uint32_t uOut = GetChannels();
    const uint32_t uFrameChannels = pFrame->header.channels;
    const uint32_t uUsed = uFrameChannels < uOut ? uFrameChannels : uOut;
    const uint64_t uCount = static_cast<uint64_t>(uOut) * uBlock;
    // Computed in 64 bits before the narrowing. The largest FLAC block, 65535 samples, takes 65535
    // * 8 * 4 = 2097120 bytes with 8 channels, far below the bound.
    if (uCount * 4 > static_cast<uint64_t>(INT32_MAX))
        throw clXReadFLAC("clReadFLAC::WriteFrame(): frame too large");
    const int32_t lBytes = static_cast<int32_t>(uCount * 4);
    // The scratch buffer is kept from frame to frame and resized when the byte count changes, as
    // it typically does for the shorter last block of a file.
    if (allocFrame.GetSize() != lBytes) {
        allocFrame.SetSize(lBytes, 64);
        allocFrame.Lock();
    }
    if (uCount == 0) return;
    int *pDest = static_cast<int *>(allocFrame.GetPtr());
    if (uFrameChannels == 2 && uOut == 2) {
        // The common case in one pass.
        const FLAC__int32 *pLeft = aBuffer[0];
        const FLAC__int32 *pRight = aBuffer[1];
        // libFLAC delivers one array per channel, while the output alternates left and right.
        // Samples are copied unscaled, at the bit depth that ReadMetadata stores in uBits.
        for (uint32_t k = 0; k < uBlock; k++) {
            pDest[2 * k] = pLeft[k];
            pDest[2 * k + 1] = pRight[k];
        }
    } else {
        // Channels the frame does not fill stay silent.
        if (uFrameChannels != uOut) allocFrame.Zero();
        for (uint32_t i = 0; i < uUsed; i++) {
            // A frame whose channel count differs from the stream's is placed
            // by its own count; a destination beyond the output is left out.
            const uint32_t d = ChannelPlacement(uFrameChannels, i);
            if (d >= uOut) continue;
            const FLAC__int32 *pSource = aBuffer[i];
            // Writes one channel with a stride of uOut. In a four-channel frame with 6 outputs,
            // source channel 2 has d = 4, so its sample k lands at k * 6 + 4.
            for (uint32_t k = 0; k < uBlock; k++)
                pDest[static_cast<size_t>(k) * uOut + d] = pSource[k];
        }
    }
    // The count covers whole sample groups, uOut values for each of the uBlock samples, so the
    // channel order in ReBuffer stays aligned from one block to the next.
    ReBuffer.Put(pDest, static_cast<int32_t>(uCount));
}

void clReadFLAC::ReadMetadata(const FLAC__StreamMetadata *pMetadata, clTrackInfo &Info)
{
    switch (pMetadata->type) {
    case FLAC__METADATA_TYPE_STREAMINFO: {
        const FLAC__StreamMetadata_StreamInfo &Stream = pMetadata->data.stream_info;
        Info.uSampleRate = Stream.sample_rate;
        Info.uChannels = Stream.channels;
        Info.uBits = Stream.bits_per_sample;
        Info.uBlockSize = Stream.max_blocksize;
        // Counted per channel, the same unit as uPosition and the seek targets.
        Info.uLength = Stream.total_samples;
        break;
    }
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
        const FLAC__StreamMetadata_VorbisComment &Comments = pMetadata->data.vorbis_comment;
        // Entries are handled in file order, which matters because ParseVorbisComment keeps the
        // first value of most fields.
        for (FLAC__uint32 i = 0; i < Comments.num_comments; i++)
            ParseVorbisComment(Comments.comments[i].entry, Comments.comments[i].length, Info);
        break;
    }
    case FLAC__METADATA_TYPE_PICTURE: {
        const FLAC__StreamMetadata_Picture &Picture = pMetadata->data.picture;
        // Other pictures, such as a back cover or an artist photo, are skipped, so they cannot
        // replace the front cover.
        if (Picture.type != FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER) break;
        const char *cpMime = Picture.mime_type != nullptr ? Picture.mime_type : "";
        // The FLAC format uses the MIME type "-->" for a picture whose data is a URL and not an
        // image. An unlisted type leaves uPictureType as it was, though the data is still stored.
        if (std::strcmp(cpMime, "-->") == 0)
            Info.uPictureType = TrackPictureLink;
        else if (std::strcmp(cpMime, "image/jpeg") == 0)
            Info.uPictureType = TrackPictureJPEG;
        else if (std::strcmp(cpMime, "image/png") == 0)
            Info.uPictureType = TrackPicturePNG;
        if (Picture.data_length != 0 && Picture.data != nullptr) {
            Info.uPictureSize = Picture.data_length;
            // The metadata block belongs to libFLAC and is valid only during the callback.
            Info.pPicture = clSharedArray::FromBytes(Picture.data, Picture.data_length);
        }
        break;
    }
    // Asking for all metadata also brings in blocks such as padding and seek tables, which add
    // nothing to the record.
    default:
        break;
    }
}

void clReadFLAC::ParseVorbisComment(const FLAC__byte *pEntry, uint32_t uLength, clTrackInfo &Info)
{
    if (pEntry == nullptr) return;
    // The counted bytes as a NUL-terminated text: an embedded NUL ends it.
    const std::string strEntry(reinterpret_cast<const char *>(pEntry), uLength);
    const char *cpEntry = strEntry.c_str();
    const char *cpEquals = std::strchr(cpEntry, '=');
    // An entry without '=' has no field name and is ignored.
    if (cpEquals == nullptr) return;
    // The first '=' separates name and value, so "TITLE=a=b" gives the name TITLE and the value
    // "a=b".
    const clString strName(cpEntry, static_cast<size_t>(cpEquals - cpEntry), 0);
    const char *cpValue = cpEquals + 1;
    // The null tests let the first value win. COMPOSER fills the same field as ARTIST, so
    // whichever comes first in the file is kept. A repeated field fails its test, matches none of
    // the later names and is dropped.
    if (NameIs(strName, "ARTIST") && Info.pArtist.IsNull())
        Info.pArtist = CopyText(cpValue);
    else if (NameIs(strName, "COMPOSER") && Info.pArtist.IsNull())
        Info.pArtist = CopyText(cpValue);
    else if (NameIs(strName, "PERFORMER") && Info.pPerformer.IsNull())
        Info.pPerformer = CopyText(cpValue);
    else if (NameIs(strName, "ALBUM") && Info.pAlbum.IsNull())
        Info.pAlbum = CopyText(cpValue);
    else if (NameIs(strName, "TITLE") && Info.pTitle.IsNull())
        Info.pTitle = CopyText(cpValue);
    else if (NameIs(strName, "GENRE") && Info.pGenre.IsNull())
        Info.pGenre = CopyText(cpValue);
    else if (NameIs(strName, "DATE") && Info.pDate.IsNull())
        Info.pDate = CopyText(cpValue);
    else if (NameIs(strName, "TRACKNUMBER")) {
        // Unlike the text fields above, a later TRACKNUMBER replaces an earlier one. "3/12" gives
        // 3, "A1" and "-2" give 0, and 99999999999 is cut to UINT32_MAX.
        const int64_t llNumber = LeadingInteger(cpValue);
        Info.uNumber =
            llNumber > 0 ? static_cast<uint32_t>(std::min<int64_t>(llNumber, UINT32_MAX)) : 0;
    } else if (NameIs(strName, "MQAENCODER"))
        Info.uFeatures |= 1;
    else if (NameIs(strName, "ORIGINALSAMPLERATE")) {
        // A value without leading digits, or a negative one, is stored as 0.
        const int64_t llRate = LeadingInteger(cpValue);
        Info.lExtraInfo = llRate > 0 ? llRate : 0;
    } else if (NameIs(strName, "ALBUMARTIST") && *cpValue != '\0')
        Info.pAlbumArtist = CopyText(cpValue);
}
