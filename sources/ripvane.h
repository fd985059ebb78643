#pragma once
// clRipvane: the audio CD source. It reads a disc's table of contents and
// its raw CD-DA sectors through the CD-reading library and delivers the
// disc's tracks as 16-bit stereo at 44100 Hz, one sector (1/75 s) a frame.
#include <cstdint>
#include <memory>

#include "platform/cdrom/cdrom.h"
#include "sources/transport.h"

class clRipvane : public clAudioTransport {
public:
    clRipvane();
    // Closes the drive.
    ~clRipvane() override;

    // False for every path: a CD is opened by its drive.
    bool IsSupported(const clString &strDir, const clString &strFile) override;
    // Opens a drive ("/dev/sr0") or a disc image and reads the table of
    // contents; false (logged '#') when it cannot be opened, read, or its
    // track numbers are outside 1 to 99 or reversed. The selected track and
    // its sectors stay as they were.
    bool Open(const char *cpPath) override;
    // Closes the drive; the table of contents and the position stay.
    void Close() override;
    uint32_t GetTrackNumber(uint32_t n) override;
    // 2352: one sector of 588 stereo 16-bit frames.
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override;
    uint32_t GetBits() override;
    uint32_t GetSampleRate() override;
    uint32_t GetCurrentTrackRate() override;
    uint32_t GetChannels() override;
    // Reads up to uFrames sectors of the selected track into the buffer
    // (uFrames x 1176 16-bit values) and returns the values written; 0 at the
    // end of the track. A short or failed read throws clXRipvane
    // "clRipvane::ReadRaw(): cd_read_raw()" and keeps the position.
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    uint32_t GetFirstTrack() override;
    uint32_t GetLastTrack() override;
    // Selects track n of the disc at its start. Throws clXRipvane
    // "clRipvane::SetTrack(): invalid track" outside the disc's tracks and
    // "clRipvane::SetTrack(): data track!" for a data track; the selection
    // stays.
    bool SetTrack(uint32_t n) override;
    uint32_t GetTrack() override;
    // Seconds; 0.0 for a number outside the disc's tracks.
    double GetTrackLength(uint32_t n) override;
    double GetPosition() override;
    double GetRemaining() override;
    // To the end of the disc (the lead-out).
    double GetTotalRemaining() override;
    // The track's own entry marks pre-emphasis; false outside the disc.
    bool HasPreEmphasis(uint32_t n) override;
    // Seconds by magnitude (in 64 bits), clamped to the selected track.
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;
    // True when the table lists no track.
    virtual bool IsEmpty();

private:
    struct clDrive {
        int hDevice = kCdromInvalidHandle;
        CDROM_TOC Toc{};
    };

    // The table entry of track n (n - FirstTrack), or null outside the disc.
    const TRACK_DATA *EntryOfTrack(uint32_t n) const;
    // The lead-out entry (after the last track).
    const TRACK_DATA &LeadOut() const;
    static int32_t AddressOf(const TRACK_DATA &Entry);

    std::unique_ptr<clDrive> pDrive;
    uint32_t uCurrentTrack;
    int32_t iStartSector;
    int32_t iEndSector;
    int32_t iCurrentSector;
};
