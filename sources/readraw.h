#pragma once
// clReadRAW: a headerless PCM or DSD stream over HTTP, described by the
// response headers of the raw stream protocol:
//   "X-Aurivale-Raw-Format"          "float32le", "float64le", "int16le",
//                                    "int24le", "int32le" or "dsd1msb" (required)
//   "X-Aurivale-Raw-SampleRate"      Hz; for DSD the 1-bit rate (required)
//   "X-Aurivale-Raw-Channels"        channels in the body (required)
//   "X-Aurivale-Raw-ChannelMapping"  "2.1", "3.0", "3.1", "4.0", "4.1" or
//                                    "5.0" for 3 to 5 channels (optional)
//   "X-Aurivale-Raw-Title"           the stream's title (optional)
// Header names and values are matched exactly. The body is frames of one
// sample (DSD: one byte) of every channel; the reader passes the samples on
// in their own encoding, one silent 1/75 s first, and places 3 to 5
// channels into the 6-channel layout (front left, front right, centre, LFE,
// surround left, surround right). One track, no length, no seeking.
#include <cstdint>

#include "foundation/alloc.h"
#include "sources/transport.h"

class clReadRAW : public clAudioTransport {
public:
    // Highest channel count the engine plays.
    static constexpr uint32_t uMaxChannels = 32;
    // Rates accepted, Hz.
    static constexpr uint32_t uMinPCMRate = 75;
    static constexpr uint32_t uMaxPCMRate = 1536000;
    static constexpr uint32_t uMinDSDRate = 600;
    static constexpr uint32_t uMaxDSDRate = 49152000;

    clReadRAW();
    // Deletes the stream; failures are logged '#', never thrown.
    ~clReadRAW() override;

    // Makes a stream reader for the location and opens it as OpenURI does.
    bool Open(const char *cpPath) override;
    // Takes the stream over and reads the protocol headers. A stream that is
    // not HTTP, a missing or malformed header, a format outside the six, a
    // channel count of 0 or above 32, or a rate outside 75 to 1536000 Hz
    // (DSD: 600 to 49152000) is logged '#' after "clReadRAW::Open(): ", the
    // stream deleted, and false returned.
    bool OpenURI(clStreamReader *pNewStream) override;
    // Deletes the stream; the format stays as it was.
    void Close() override;
    // The stream's name (its URI, or the last redirect's URL); empty without one.
    clString GetURI() override;
    // "X-Aurivale-Raw-Title" when received, else the URI; null without a stream.
    const char *GetName() override;
    // Bytes of 1/75 s in the output layout; 0 while no format is set.
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override;
    uint32_t GetBits() override { return uBits; }
    bool IsFloat() override { return bFloat; }
    bool IsDSD() override { return uBits != 0 && uBits <= 8; }
    uint32_t GetSampleRate() override { return uSampleRate; }
    uint32_t GetCurrentTrackRate() override { return uSampleRate; }
    // 6 for 3 to 6 stream channels, else the stream's count.
    uint32_t GetChannels() override;
    uint32_t GetSourceChannels() override { return uChannels; }
    // Delivers up to uFrames * 1/75 s; returns the values (DSD: bytes) in
    // the output layout. The space not filled holds 0x96 (DSD) or zeros.
    // Throws clXReadRAW "clReadRAW::Read(): Stream == NULL" without a stream;
    // a failure of the stream passes through, the position unchanged.
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    // Seconds delivered since OpenURI; 0 without a rate.
    double GetPosition() override;

protected:
    // Bytes of one 1/75 s block of the stream.
    uint64_t StreamBlockSize() const;
    // Deletes the stream, logging a failure with cpPrefix.
    void DeleteStream(const char *cpPrefix);

    bool bFirstBlock;
    bool bFloat;
    uint32_t uBits;
    uint32_t uSampleRate;
    uint32_t uChannels;
    const uint32_t *pMapping; // output positions of the stream channels, or null
    clStreamReader *pStream;
    clAlignedAlloc allocWork; // one block of stream bytes, with a mapping only
};
