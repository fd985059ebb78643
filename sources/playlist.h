#pragma once
// clPlaylist: the source that plays a list of independent files and streams.
// Each entry names a location, the kind of reader that plays it and the
// metadata read once when it was added. The playlist owns one reader of
// each kind and opens the current entry through the matching one, to which
// it forwards the format queries, Read and the seeks. A network entry is
// opened and read ahead on a thread (clReadAhead) through the reader of its
// kind, so that selecting or reading it never waits on its server.
//
// Entries are numbered from 1; uTrack is the 0-based index of the current
// entry, and uTrack equal to the entry count means there is none. SubTr is
// the embedded reader that has the current entry open, or null.
//
// Locking: the playlist's mutex (the base Mutex) guards the entries, uTrack
// and SubTr; every operation takes it for its whole run except IsEmpty and
// GetTrack (atomic reads), ClearNL and SetTrack(n, flag) (their callers hold
// it), and the metadata reading of AddFile and AddURI, which runs on a
// reader of their own before they take it. Lock order: the engine's mutex,
// the playlist's, then the current reader's.
//
// The text and picture reads return pointers that stay valid after the
// entry is removed: each read keeps its last result per thread, so a
// pointer lives until the same read runs again on the same thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "sources/readahead.h"
#include "sources/readdsd.h"
#include "sources/readflac.h"
#include "sources/readraw.h"
#include "sources/readwav.h"
#include "sources/transport.h"

// The reader kind of an entry.
enum PlaylistEntryKind : int32_t {
    PlaylistEntryDSD = 1,
    PlaylistEntryFLAC = 2,
    PlaylistEntryWAV = 3,
    PlaylistEntryRAW = 4
};

class clPlaylistEntry {
public:
    // The picture is kept only when type, size and bytes are all present,
    // as a fresh copy of uNewPictureSize bytes.
    clPlaylistEntry(int32_t iNewKind, double dNewLength, const clString &strNewURI,
                    const clString &strNewName, const clString &strNewArtist,
                    const clString &strNewPerformer, const clString &strNewAlbum,
                    uint32_t uNewPictureType, uint32_t uNewPictureSize,
                    const unsigned char *pNewPicture, bool bNewQueued);
    // Copies every field, the picture as a fresh copy by the same rule: two
    // entries never share picture storage.
    clPlaylistEntry(const clPlaylistEntry &Other);
    clPlaylistEntry &operator=(const clPlaylistEntry &Other);
    virtual ~clPlaylistEntry() {}

    int32_t iKind;
    double dLength;  // seconds, as the reader reported it
    clString strURI; // the location as added
    clString strName;
    clString strArtist;
    clString strPerformer;
    clString strAlbum;
    uint32_t uPictureType;
    uint32_t uPictureSize;
    clSharedArray pPicture; // held by this entry alone
    bool bQueued;           // removed once it has played

private:
    void SetPicture(uint32_t uType, uint32_t uSize, const unsigned char *pBytes);
};

class clPlaylist : public clAudioTransport {
public:
    clPlaylist();
    // Closes (a failure is logged '!'), then drops the entries and readers.
    ~clPlaylist() override;

    bool IsSupported(const clString &strDir, const clString &strFile) override;
    // Close, then loads an M3U, M3U8 or PLS file. "" gives an empty list
    // and true; another extension false.
    bool Open(const char *cpPath) override;
    // Close, then loads a playlist from a stream (taken over).
    bool OpenURI(clStreamReader *pNewStream) override;
    // Closes the open reader and drops every entry.
    void Close() override;

    // Forwarded to the open reader; without one they throw clXTransport
    // "SubTr == NULL", except IsDSD (false), GetCurrentTrackRate (0) and
    // Read (0 values).
    uint32_t GetFrameSize() override;
    uint32_t GetSampleSize() override;
    uint32_t GetBits() override;
    bool IsFloat() override;
    bool IsDSD() override;
    uint32_t GetSampleRate() override;
    uint32_t GetCurrentTrackRate() override;
    uint32_t GetChannels() override;
    uint32_t GetSourceChannels() override;
    uint32_t Read(void *vpBuffer, uint32_t uFrames) override;
    // The open reader's; READ_READY without one.
    int GetReadState(uint32_t uFrames) override;
    // The network entries' reader's wait; takes no lock of the playlist.
    void WaitReadState(uint32_t uFrames, uint32_t uMs) override;

    uint32_t GetFirstTrack() override { return 1; }
    // The number of entries.
    uint32_t GetLastTrack() override;
    // Selects and opens entry n (SetTrack(n, 0) under the mutex).
    bool SetTrack(uint32_t n) override;
    // True without a current entry, else whether the current one is queued.
    bool IsTrackQueued() override;

    // Per-entry reads; n outside 1 to the count throws clXTransport
    // "clPlaylist::<operation>(): trackn > last".
    clString GetTrackURI(uint32_t n) override;
    const char *GetTrackName(uint32_t n) override;
    const char *GetTrackArtist(uint32_t n) override;
    // Null when the performer is empty.
    const char *GetTrackPerformer(uint32_t n) override;
    const char *GetTrackAlbum(uint32_t n) override;
    uint32_t GetTrackPictureType(uint32_t n) override;
    uint32_t GetTrackPictureSize(uint32_t n) override;
    const unsigned char *GetTrackPicture(uint32_t n) override;
    double GetTrackLength(uint32_t n) override;

    double GetPosition() override;
    bool HasPreEmphasis(uint32_t) override { return false; }
    // Closes the open reader; then opens the previous entry when there is a
    // current, unqueued entry that is not the first.
    bool Prev() override;
    // Closes the open reader; a queued current entry is removed; then opens
    // the entry that follows, when there is one.
    bool Next() override;
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;

    // The playlist's own operations.

    // Writes the entries as an M3U file (CR LF line ends, UTF-8).
    virtual bool Save(const char *cpPath);
    // Selects and opens entry n without taking the mutex (the caller holds
    // it). Throws clXTransport "clPlaylist::SetTrack(): uiTrack == 0",
    // "clPlaylist::SetTrack(): uiTrack > last track" (nothing changed),
    // "clPlaylist::SetTrack(): unsupported format" or "clPlaylist::SetTrack():
    // clAudioTransport::OpenURI() failed"; a failure to make the stream
    // passes through, SubTr then naming the reader of the entry's kind.
    virtual bool SetTrack(uint32_t n, int iFlag);
    // The entry's location unchanged (a "file://" prefix stays).
    virtual clString GetTrackFileName(uint32_t n);
    // Adds the supported files of a folder tree, depth first, each folder's
    // subfolders before its own files, in byte order of the names.
    virtual bool AddDirectory(const char *cpPath);
    // Adds one regular file by its extension, or the entries of a nested
    // playlist file.
    virtual bool AddFile(const char *cpPath);
    // Adds one location by its extension or content type; bQueued entries
    // are removed once they have played.
    virtual bool AddURI(const char *cpURI, bool bQueued);
    virtual bool Remove(uint32_t n);
    virtual bool RemoveURI(const char *cpURI);
    virtual bool MoveUp(uint32_t n);
    virtual bool MoveDown(uint32_t n);
    // Closes the open reader and drops every entry.
    virtual void Clear();
    // Drops every entry; the caller holds the mutex.
    virtual void ClearNL();
    // Keeps only the current entry, which goes on playing as entry 1.
    virtual void ClearOthers();
    // No entry; reads an atomic count without the mutex.
    virtual bool IsEmpty();
    // When the current entry is queued: removes it and opens the one that
    // followed it.
    virtual bool RemovePlayed();

    // Appends copies of every entry of Other (whose entries stay), in order,
    // under this list's mutex; with bSelect, entry 1 is selected and opened
    // when no entry is open, as an addition does. True when any was appended.
    virtual bool AppendEntries(const clPlaylist &Other, bool bSelect);
    // Selects and opens entry 1 when no entry is open and there is one.
    virtual void SelectFirstIfNone();
    // Whether an addition selects and opens entry 1 when no entry is open (on
    // by default). A list that only gathers entries for another turns it off,
    // so that gathering opens nothing twice.
    bool bSelectOnAppend = true;
    // Watched by the socket waits of AddURI's streams (null: none), so that
    // an addition can be ended at once.
    clSocketCancel *pAddCancel = nullptr;

    // Nested list files are read at most this deep.
    static constexpr int iMaxNesting = 8;
    // Largest playlist file or stream read, in bytes.
    static constexpr uint64_t uMaxListSize = 16ull * 1024 * 1024;

    // Loads list lines from a file (LoadM3U, LoadPLS) or from bytes.
    bool LoadM3U(const char *cpPath);
    bool LoadPLS(const char *cpPath);
    bool LoadM3UBytes(clAlloc &Bytes, const clString &strBase, bool bRemote);
    bool LoadPLSBytes(clAlloc &Bytes, const clString &strBase, bool bRemote);

protected:
    // The entry of n for the read cpOperation; throws "trackn > last".
    const clPlaylistEntry &EntryOf(uint32_t n, const char *cpOperation) const;
    // Closes the open reader, if any.
    void CloseSubTr();
    // The open reader, or throws "SubTr == NULL".
    clAudioTransport &Sub();
    // Erases entry index uIndex and keeps uTrack and SubTr in step: the
    // current entry removed while open opens the one that followed it.
    void EraseEntry(size_t uIndex);
    // Appends an entry and selects entry 1 when nothing is open.
    void Append(const clPlaylistEntry &Entry);
    void UpdateCount() { uEntryCount.store(dequeEntries.size()); }
    // Reads a list from a stream (taken over) to its end and loads it as
    // M3U (bM3U) or PLS; a list already being read, or nested too deep, is
    // refused with "<cpWhere>: nesting refused".
    bool LoadListStream(clStreamReader *pStream, bool bM3U, const char *cpWhere);
    // A list file read whole (at most uMaxListSize bytes).
    static void ReadListFile(const char *cpPath, clAlloc &Bytes);
    // A list stream read to its end (at most uMaxListSize bytes).
    static void ReadListStream(clStreamReader &Stream, clAlloc &Bytes, const char *cpWhere);
    // Adds one line of a list file read from strBase's folder (remote lists
    // take only "http:" locations).
    bool AddListLine(const clString &strLine, const clString &strBase, bool bRemote,
                     const char *cpWhere);

    clAudioTransport *SubTr;
    clReadDSD ReadDSD;
    clReadFLAC ReadFLAC;
    clReadRAW ReadRAW;
    clReadWAV ReadWAV;
    // Opens and reads an "http:" entry through the reader of its kind.
    clReadAhead ReadAhead;
    std::deque<clPlaylistEntry> dequeEntries;
    std::atomic<size_t> uEntryCount;
};
