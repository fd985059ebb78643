#pragma once
// clReadWAV: the source for uncompressed PCM files of the WAV family (WAV
// and RF64 ".wav", Wave64 ".w64", AIFF ".aif"/".aiff") and single such
// streams. Read delivers the stored channels interleaved, as stored (never
// widened): integer files as 32-bit integers at their valid bits,
// right-aligned and sign-extended; float files as 32- or 64-bit floats. A
// frame is 1/75 s.
#include <cstdint>

#include "formats/waveio.h"
#include "sources/transport.h"

class clReadWAV : public clAudioTransport {
public:
    clReadWAV();
    // Closes; a failure is logged '#', never thrown.
    ~clReadWAV() override;

    // ".wav", ".w64", ".aif" or ".aiff", letter case ignored.
    bool IsSupported(const clString &strDir, const clString &strFile) override;
    // A file or folder: each file's format and ID3v2 tag into its record; a
    // file that cannot be opened or parsed, or has a format the player
    // cannot play (CheckPlayable), is logged '#' and dropped. No file stays open: SetTrack opens
    // one.
    bool Open(const char *cpPath) override;
    // One stream (its content type is not looked at); takes it over, also
    // when it fails; leaves its one track ready to Read.
    bool OpenURI(clStreamReader *pNewStream) override;
    void Close() override;

    // The PCM rates a file may have, in Hz: up to the highest PCM rate any output
    // path plays, down to the lowest rate the chain's rate conversion is made for.
    static constexpr uint32_t uMinSampleRate = 8000;
    static constexpr uint32_t uMaxSampleRate = 1536000;
    static constexpr uint32_t uMaxChannels = 32;

    uint32_t GetFrameSize() override;
    // 4, or the float size of the open file; a float track without an open
    // file throws "clReadWAV::GetSampleSize(): transport is not open".
    uint32_t GetSampleSize() override;
    uint32_t GetBits() override { return CurrentBits(); }
    bool IsFloat() override;
    uint32_t GetSampleRate() override { return CurrentRate(); }
    uint32_t GetChannels() override { return CurrentChannels(); }
    // Up to uFrames * 1/75 s of values; the space not delivered holds zeros.
    // Throws clXReadWAV "clReadWAV::Read(): transport is not open" without
    // an open file; a parser failure passes through, the position unchanged.
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    uint32_t GetLastTrack() override { return TrackCount(); }
    // Throws "clReadWAV::SetTrack(): invalid track" (nothing changed), or the
    // stream's or parser's failure to open the file.
    bool SetTrack(uint32_t n) override;
    // Unaligned seeks; a target beyond the data throws the parser's text.
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;

protected:
    // Format fields and tag of the open file into Info; throws clXReadWAV
    // "unsupported format: " and the fault for a format the player cannot play.
    void FillRecord(clTrackInfo &Info);
    // Throws clXReadWAV "unsupported format: " and the fault unless the format
    // is one the reader delivers and the chain can bring to an output: rate
    // uMinSampleRate to uMaxSampleRate, 1 to uMaxChannels channels, 32- or
    // 64-bit floats or integers of 2 to 4 bytes (uBytes) with 8 or more valid bits.
    static void CheckPlayable(bool bFloat, uint32_t uRate, uint32_t uChannels, uint32_t uBytes,
                              uint32_t uBits);
    // Throws "clReadWAV::<cpOperation>(): transport is not open" without an
    // open file.
    void CheckOpen(const char *cpOperation) const;
    void SeekSample(uint64_t uTarget);

    clWaveIO WaveIO;
    bool bFileOpen; // WaveIO has a file open
};
