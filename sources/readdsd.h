#pragma once
// clReadDSD: the source for 1-bit DSD files, DSF (".dsf") and uncompressed
// DSDIFF (".dff"), and single DSD streams. A track list holds files of one
// format: the first name accepted decides it. Read delivers DSD bytes (8
// one-bit samples of one channel, most significant bit first) interleaved
// by channel, in frames of one block per channel (DSDIFF: 1/75 s; DSF: the
// file's block size); 3 or more stored channels come out as 6 (front left,
// front right, centre, LFE, surround left, surround right), positions the
// file lacks holding 0xAA. With the mute-edges flag set, the first and the
// last frame of every track arrive as DSD silence (0xAA).
#include <cstdint>

#include "formats/dsdiff.h"
#include "formats/dsf.h"
#include "formats/sourcedsd.h"
#include "sources/transport.h"

class clReadDSD : public clAudioTransport {
public:
    clReadDSD();
    // Closes; a failure is logged '#', never thrown.
    ~clReadDSD() override;

    // ".dsf" or ".dff" (letter case ignored), and of the list's format once
    // one name was accepted.
    bool IsSupported(const clString &strDir, const clString &strFile) override;
    // A file or folder: each file's format and ID3v2 tag into its record; a
    // file that cannot be opened, is compressed or has a format the player
    // cannot play (rate 0, 0 or more than 32 channels, block size 0) is
    // logged '#' and dropped. No file stays open: SetTrack opens one.
    bool Open(const char *cpPath) override;
    // One stream by its name's extension or its exact content type; takes it
    // over, also when it fails; leaves its one track ready to Read.
    bool OpenURI(clStreamReader *pNewStream) override;
    void Close() override;
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override { return 1; }
    uint32_t GetBits() override { return 1; }
    bool IsDSD() override { return true; }
    uint32_t GetSampleRate() override { return CurrentRate(); }
    uint32_t GetChannels() override;
    uint32_t GetSourceChannels() override { return CurrentChannels(); }
    // Up to uFrames * GetFrameSize() bytes; the space not delivered holds
    // 0x96. Throws clXReadDSD "clReadDSD::Read(): transport is not open"
    // without an open file.
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    uint32_t GetLastTrack() override { return TrackCount(); }
    // Throws "clReadDSD::SetTrack(): transport is not open" before Open,
    // "clReadDSD::SetTrack(): invalid track" (nothing changed), or the
    // stream's or parser's failure to open the file.
    bool SetTrack(uint32_t n) override;
    // Targets are lowered to a multiple of 8 * GetFrameSize() samples.
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;

    // Whether Read mutes the first and last frame of each track. Survives
    // Close, Open and SetTrack.
    void SetMuteEdges(bool bOn) { bMuteEdges = bOn; }
    bool GetMuteEdges() const { return bMuteEdges; }

protected:
    // Format fields and tag of the current source's open file into Info;
    // throws clXReadDSD "unsupported format" for a format the player cannot
    // play, "compressed file" with cpCompressed for compressed data.
    void FillRecord(clTrackInfo &Info, const char *cpCompressed);
    // Throws "clReadDSD::<cpOperation>(): transport is not open" without an
    // open file.
    void CheckOpen(const char *cpOperation) const;
    // Seeks to the 1-bit sample uTarget, lowered to the seek grid.
    void SeekSample(uint64_t uTarget);

    bool bMuteEdges;
    uint32_t uSourceType; // 0 none, 1 DSF, 2 DSDIFF
    clSourceDSD *pSource; // the parser of uSourceType, or null
    clDSF DSF;
    clDSDIFF DSDIFF;
    bool bFileOpen; // pSource has a file open
};
