#pragma once
// clReadFLAC: the source for FLAC files, folders of them and native or Ogg
// FLAC streams, decoded by libFLAC's stream decoder from a clStreamReader.
// Read delivers 32-bit integers holding the samples right-aligned at the
// track's bits, in frames of 1/75 s; 3 to 6 source channels come out as 6
// (front left, front right, centre, LFE, back left, back right), 7 and 8 as
// 8, the channels a file lacks silent.
#include <FLAC/stream_decoder.h>
#include <cstdint>
#include <memory>

#include "foundation/alloc.h"
#include "sources/rebuffer.h"
#include "sources/transport.h"

class clReadFLAC : public clAudioTransport {
public:
    // Throws clXReadFLAC "clReadFLAC::clReadFLAC(): FLAC__stream_decoder_new()".
    clReadFLAC();
    // Finishes the decoder, drops the list and the stream; never throws.
    ~clReadFLAC() override;

    // Names ending in ".flac", letter case ignored.
    bool IsSupported(const clString &strDir, const clString &strFile) override;
    // A file or a folder: each file's format, comments and front cover into
    // its record; a file libFLAC cannot take is logged '#' and dropped. No
    // track is prepared: SetTrack comes before Read.
    bool Open(const char *cpPath) override;
    // One native FLAC stream, or Ogg FLAC when the content type is exactly
    // "application/ogg" or "audio/ogg"; a stream that cannot seek is decoded
    // without seeking. Takes the stream over, also when it fails; leaves its
    // one track ready to Read.
    bool OpenURI(clStreamReader *pNewStream) override;
    void Close() override;
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override { return 4; }
    uint32_t GetBits() override { return CurrentBits(); }
    uint32_t GetSampleRate() override { return CurrentRate(); }
    uint32_t GetChannels() override;
    uint32_t GetSourceChannels() override { return CurrentChannels(); }
    // Throws clXReadFLAC "clReadFLAC::Read(): FLAC error" or the text of the
    // decoder's failed state ("clReadFLAC::Read(): FLAC__STREAM_DECODER_...").
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    uint32_t GetLastTrack() override { return TrackCount(); }
    // Throws "clReadFLAC::SetTrack(): invalid track" (nothing changed) or,
    // logged, "clReadFLAC::SetTrack(): " and the text of a failure to open
    // the file or start the decoder.
    bool SetTrack(uint32_t n) override;
    // A failed seek throws "clReadFLAC::SeekTo(): seek failed" (SeekForward,
    // SeekBackward alike) with the position unchanged; on a stream that
    // cannot seek (not seekable, or over HTTP from a server that has not said
    // it serves byte ranges), and with nothing open, the seeks do nothing and
    // the stream plays on.
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;

    // The steps behind the libFLAC callbacks (called from libFLAC only).
    // Each throws clXReadFLAC "clReadFLAC::<step>(): not a stream" without one.
    size_t ReadStream(void *vpBuffer, size_t sizeBytes);
    void SeekStream(uint64_t uOffset);
    uint64_t TellStream();
    uint64_t LengthStream();
    bool EOFStream();
    // One metadata block into the record of entry uTrack.
    void MetadataBlock(const FLAC__StreamMetadata *pMetadata);
    // Interleaves one decoded frame into the ring.
    void WriteFrame(const FLAC__Frame *pFrame, const FLAC__int32 *const aBuffer[]);

    // STREAMINFO, the Vorbis comments and a front-cover picture into Info.
    static void ReadMetadata(const FLAC__StreamMetadata *pMetadata, clTrackInfo &Info);
    // One comment "NAME=value" of uLength bytes (an embedded NUL ends it).
    static void ParseVorbisComment(const FLAC__byte *pEntry, uint32_t uLength, clTrackInfo &Info);

protected:
    // Finishes the decoder when it is initialised.
    void FinishDecoder();
    // Finishes the decoder when it is initialised; closes and deletes the stream.
    void CloseStream();
    // Initialises the decoder on pStream: all eight callbacks when bSeekable,
    // otherwise read, write, metadata (when bMetadata) and error; Ogg when bOgg.
    void InitDecoder(bool bOgg, bool bSeekable, bool bMetadata);
    // Seeks to the sample uTarget for the operation named cpOperation.
    void SeekSample(uint64_t uTarget, const char *cpOperation);

    struct clDecoderDelete {
        void operator()(FLAC__StreamDecoder *pDecoder) const;
    };
    std::unique_ptr<FLAC__StreamDecoder, clDecoderDelete> pDecoder;
    clReBufferT<int> ReBuffer;
    clStreamReader *pStream;
    clAlignedAlloc allocFrame;
    // A failed seek could not put the stream back where decoding stood:
    // Read refuses until the next SetTrack, OpenURI or Close.
    bool bSeekLost;
};
