#pragma once
// clAudioTransport: the one interface through which the engine, the windows
// and the remote control see a source of audio (a "transport"): a track list
// with formats, lengths, tags and pictures, a current track, a playing
// position and Read, which delivers interleaved samples in frames.
//
// The contract every source follows:
// - Tracks are numbered from 1 to GetLastTrack. SetTrack(n) selects track n,
//   positions at its start and prepares decoding; the file readers need it
//   after Open before the first Read. OpenURI leaves its one track ready.
// - Open of a file reader: Close, BuildTrackList, the format and tags of each
//   file into its record (dropping files that fail, each logged '#'),
//   SortTracks, current track 1. True when a track is left and nothing else
//   failed. Open and OpenURI report failures by logging them with mark '#'
//   ("clReadX::Open(): " and the text) and returning false.
// - Read(buffer, f) writes at most f * GetFrameSize() bytes, interleaved
//   (value k of channel c at index k * GetChannels() + c), and returns the
//   count of values written over all channels; fewer than asked means the
//   track has ended (what was written is still valid). A PCM frame is 1/75 s:
//   floor(rate / 75) samples of every channel. A DSD frame is one block per
//   channel of the source's block size.
// - Values: when IsDSD, bytes of 8 one-bit samples of one channel, most
//   significant bit first; when IsFloat, IEEE floats of GetSampleSize bytes;
//   otherwise signed integers of GetSampleSize bytes holding GetBits-bit
//   samples right-aligned and sign-extended.
// - Read, SetTrack and the seeks throw the reader's own exception class
//   (derived from clXTransport) and hold Mutex for their whole run.
// - Seeks take whole seconds as int and use the magnitude of the argument:
//   readers take it in 64 bits (the magnitude of INT_MIN is 2^31) and form
//   every sample product in 64 bits.
//
// Locking: the engine calls a source with its own mutex held, so a source's
// Mutex is always taken inside the engine's. In this base only
// GetTrackLength and GetPosition take Mutex; the other getters read the list
// unlocked, which is sound because the list changes only in Open, OpenURI,
// Close (and the playlist's editing), all run under the engine's mutex.
// uTrack is an atomic, so GetTrack and GetCurrentTrackRate may read it from
// any thread while another changes it.
//
// Texts are returned as NUL-terminated UTF-8 inside the records' shared
// arrays (or null), pictures as a pointer to their bytes; both stay valid
// until the track list changes.
#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "sources/sharedarray.h"

class clStreamReader;

// Kind of a picture's bytes.
enum TrackPictureType : uint32_t {
    TrackPictureNone = 0,
    TrackPictureLink = 1, // the bytes are a URL text (a FLAC picture of MIME type "-->")
    TrackPictureJPEG = 2,
    TrackPicturePNG = 3
};

class clAudioTransport {
public:
    // The per-track record that the readers fill. Copies share the texts and
    // the picture.
    struct clTrackInfo {
        uint8_t bFloat = 0;       // Read delivers IEEE floats for this track
        uint8_t bDSD = 0;         // a 1-bit DSD track
        uint32_t uSampleRate = 0; // Hz; 0 when the reader found none
        uint32_t uChannels = 0;   // as stored in the file
        uint32_t uBits = 0;       // bits per sample as stored
        uint32_t uBlockSize = 0;  // FLAC: the largest block; DSD: the file's block size
        uint64_t uLength = 0;     // samples per channel
        uint32_t uNumber = 0;     // track number from the tags; 0 = none
        uint64_t uFeatures = 0;   // feature bits; bit 0 = MQA-encoded
        int64_t lExtraInfo = 0;   // Hz of the recording before encoding; 0 = none
        clSharedArray pArtist;
        clSharedArray pPerformer;
        clSharedArray pAlbum;
        clSharedArray pTitle;
        clSharedArray pGenre;
        clSharedArray pDate;
        clSharedArray pAlbumArtist;
        uint32_t uPictureType = TrackPictureNone; // of the embedded picture
        uint32_t uPictureSize = 0;                // bytes of the embedded picture
        clSharedArray pPicture;                   // the embedded picture; null when none
    };

    // One track: its file and its record.
    class clTrack {
    public:
        // A track with an all-zero record.
        explicit clTrack(const clString &strTrackFile) : strFile(strTrackFile) {}
        clTrack(const clString &strTrackFile, const clTrackInfo &TrackInfo)
            : strFile(strTrackFile), Info(TrackInfo)
        {
        }
        clTrack(const clTrack &) = default;
        clTrack &operator=(const clTrack &) = default;
        virtual ~clTrack() {}

        // Relative to strFolder: the bare name in a folder list, the full
        // path of a single file, the URI of a stream.
        clString strFile;
        clTrackInfo Info;
    };

    // Throws clWinException "clMutex::clMutex(): pthread_mutex_init()" when
    // the lock cannot be made.
    clAudioTransport();
    clAudioTransport(const clAudioTransport &) = delete;
    clAudioTransport &operator=(const clAudioTransport &) = delete;

    // The virtual operations, in their fixed order. n counts tracks from 1;
    // the getters of track n return null, 0, an empty string or 0.0 for an
    // empty list and throw clXTransport "clAudioTransport::<operation>():
    // invalid track" for n outside 1 to the track count.

    // False here. A file reader answers whether the name (inside the folder
    // text, empty for a single file) ends with one of its extensions.
    virtual bool IsSupported(const clString &strDir, const clString &strFile);
    // Runs ClearTracks.
    virtual ~clAudioTransport();
    // Opens a file or folder, a drive path or a layout name and builds the
    // track list; false (logged '#') on failure.
    virtual bool Open(const char *cpPath) = 0;
    // Here: current track 1 and false; the stream is not taken. Readers that
    // accept streams take ownership of it, also when they fail.
    virtual bool OpenURI(clStreamReader *pStream);
    virtual void Close() = 0;
    virtual const char *GetFile();
    virtual clString GetURI();
    virtual uint64_t GetFeatures();
    virtual int64_t GetExtraInfo();
    virtual uint32_t GetTrackNumber(uint32_t n);
    virtual uint32_t GetNumber();
    virtual const char *GetName();
    virtual const char *GetArtist();
    virtual const char *GetPerformer();
    virtual const char *GetAlbum();
    virtual const char *GetGenre();
    virtual const char *GetDate();
    virtual const char *GetAlbumArtist();
    // The current track's picture when it has bytes of a known type (link,
    // JPEG or PNG); otherwise the folder's cover. All three from one source.
    virtual uint32_t GetPictureType();
    virtual uint32_t GetPictureSize();
    virtual const unsigned char *GetPicture();
    // Seconds.
    virtual double GetLength();
    // Bytes of one frame of Read's output.
    virtual uint32_t GetFrameSize() = 0;
    // Bytes of one value of Read's output.
    virtual uint32_t GetSampleSize() = 0;
    // Significant bits of one value.
    virtual uint32_t GetBits() = 0;
    virtual bool IsFloat();
    virtual bool IsDSD();
    // Hz of the current track.
    virtual uint32_t GetSampleRate() = 0;
    // The recorded rate of the current entry, 0 when there is none; takes no
    // lock and decodes nothing.
    virtual uint32_t GetCurrentTrackRate();
    // Channels of Read's output.
    virtual uint32_t GetChannels() = 0;
    // Channels as stored; GetChannels here.
    virtual uint32_t GetSourceChannels();
    // Writes at most uFrames * GetFrameSize() bytes; returns the values
    // written, all channels counted.
    virtual uint32_t Read(void *vpBuffer, uint32_t uFrames) = 0;
    virtual uint32_t GetFirstTrack();
    // 1 here; file readers give their track count.
    virtual uint32_t GetLastTrack();
    // False here.
    virtual bool SetTrack(uint32_t n);
    // uTrack + 1.
    virtual uint32_t GetTrack();
    virtual bool IsTrackQueued();
    // The file text of track n; null when it is empty.
    virtual const char *GetTrackFile(uint32_t n);
    // "file://" + strFolder + the file text of track n.
    virtual clString GetTrackURI(uint32_t n);
    virtual uint64_t GetTrackFeatures(uint32_t n);
    virtual int64_t GetTrackExtraInfo(uint32_t n);
    // The title; when there is none, the file text.
    virtual const char *GetTrackName(uint32_t n);
    virtual const char *GetTrackArtist(uint32_t n);
    virtual const char *GetTrackPerformer(uint32_t n);
    virtual const char *GetTrackAlbum(uint32_t n);
    virtual const char *GetTrackGenre(uint32_t n);
    virtual const char *GetTrackDate(uint32_t n);
    virtual const char *GetTrackAlbumArtist(uint32_t n);
    virtual uint32_t GetTrackPictureType(uint32_t n);
    virtual uint32_t GetTrackPictureSize(uint32_t n);
    virtual const unsigned char *GetTrackPicture(uint32_t n);
    // Seconds, read under Mutex; a track of rate 0 throws clXTransport
    // "clAudioTransport::GetTrackLength(): uSampleRate == 0".
    virtual double GetTrackLength(uint32_t n);
    // The four ...MinSec operations split seconds t into whole minutes
    // trunc(t / 60) and seconds trunc(t) - 60 * minutes (both clamped to
    // int; NaN gives 0 and 0; a negative t gives values of its sign).
    virtual void GetTrackLengthMinSec(uint32_t n, int &iMinutes, int &iSeconds);
    // Seconds since the start of the current track or the last seek, read
    // under Mutex; 0.0 for an empty list; throws "clAudioTransport::
    // GetPosition(): invalid track" or "...: uSampleRate == 0".
    virtual double GetPosition();
    virtual void GetPositionMinSec(int &iMinutes, int &iSeconds);
    // Length of the current track minus the position.
    virtual double GetRemaining();
    virtual void GetRemainingMinSec(int &iMinutes, int &iSeconds);
    // GetRemaining plus the lengths of the tracks after the current one.
    virtual double GetTotalRemaining();
    virtual void GetTotalRemainingMinSec(int &iMinutes, int &iSeconds);
    virtual bool HasPreEmphasis(uint32_t n);
    // SetTrack of the track before / after the current one, when there is one.
    virtual bool Prev();
    virtual bool Next();
    // Nothing here; see the contract on seconds above.
    virtual void SeekBackward(int iSeconds);
    virtual void SeekForward(int iSeconds);
    virtual void SeekTo(int iSeconds);

    // After the operations of the fixed order: whether Read of uFrames frames would wait on
    // anything but memory or a local file: READ_READY it would not (always, here); READ_WAIT a
    // source read ahead from the network has no full block yet; READ_NONE it ended before it had a
    // format (Read gives 0). Does not wait.
    enum ReadState : int { READ_READY = 0, READ_WAIT = 1, READ_NONE = 2 };
    virtual int GetReadState(uint32_t uFrames);
    // Waits at most uMs ms for the state to leave READ_WAIT; called without
    // the engine's mutex. Returns at once here.
    virtual void WaitReadState(uint32_t uFrames, uint32_t uMs);

    // Resets the position, the current track, the folder, the list and the
    // folder picture.
    void ClearTracks();
    // Resets the record of every track (numbers, flags, texts, picture); the
    // file texts stay.
    void ClearTrackInfo();
    // A new shared copy of a NUL-terminated text; null for null or "".
    static clSharedArray CopyText(const char *cpText);

    // Builds the track list of a path: one track of the whole path when it is
    // a regular file that IsSupported accepts (strFolder empty); otherwise
    // the path is listed as a folder, one level: one track per supported file
    // by its bare name, in byte order of the names, strFolder the folder
    // followed by "/". The first file in name order whose lower-cased name
    // contains "cover" or "folder" and ends in ".jpg"/".jpeg" (JPEG) or
    // ".png" (PNG) becomes the folder picture; one that cannot be read, is
    // empty or is larger than 64 MiB is skipped with a '!' log line. A null
    // or empty path gives an empty list. A failed listing throws clXDirTree.
    void BuildTrackList(const char *cpPath);
    // Orders the list by track number, then by file text in byte order (the
    // key "%08x" of the number followed by the file text); a track whose key
    // equals an earlier one's is dropped. uTrack is not changed.
    void SortTracks();

    // Largest folder picture read, in bytes.
    static constexpr uint64_t uMaxPictureSize = 64ull * 1024 * 1024;

protected:
    // Seconds t split into minutes and seconds as the ...MinSec operations do.
    static void SplitMinSec(double dSeconds, int &iMinutes, int &iSeconds);
    // The entry of track n for the getter cpOperation: null for an empty
    // list; throws clXTransport "clAudioTransport::<cpOperation>(): invalid
    // track" for n outside the list.
    const clTrack *TrackOf(uint32_t n, const char *cpOperation) const;
    // The record of the current entry; null when the list has none (uTrack beyond it).
    const clTrackInfo *CurrentInfo() const;
    // The current entry's significant bits, rate in Hz and stored channels; 0 without one.
    uint32_t CurrentBits() const;
    uint32_t CurrentRate() const;
    uint32_t CurrentChannels() const;
    // The entries of the list (a file reader's last track).
    uint32_t TrackCount() const;
    // Reads one folder picture file; false (logged '!') when it is skipped.
    bool ReadFolderPicture(const clString &strPath, uint32_t uType);
    // The current track has picture bytes of a known type.
    bool TrackPictureUsable();

    clMutex Mutex;
    std::atomic<uint32_t> uTrack; // index of the current track, from 0
    uint64_t uPosition;           // samples per channel since the track start or last seek
    clString strFolder;           // ends in "/", or empty
    std::vector<clTrack> vecTracks;
    uint32_t uPictureType; // of the folder cover; 0 = none
    uint32_t uPictureSize;
    clSharedArray pPicture; // the folder cover; null when none
};
