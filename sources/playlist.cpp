// clPlaylist: the entries, the per-entry reads, playing through the
// embedded readers, navigation over queued entries, and adding entries.
#include "sources/playlist.h"

#include <chrono>

#include <memory>
#include <string>

#include "formats/streamreader.h"
#include "formats/streamreader_http.h"
#include "foundation/dirtree.h"
#include "foundation/fileio.h"
#include "foundation/log.h"

namespace {

// How a location is read: a reader kind, or a nested list.
enum eListKind { kindNone = 0, kindM3U = -1, kindPLS = -2 };

// The kind of a local file by its extension (letter case ignored).
int32_t KindOfFile(const clString &strPath)
{
    // The four entry kinds are the positive values 1 to 4 and the list kinds are negative, so one
    // int32_t carries either without overlap. RAW cannot come out of this function, which lets
    // AddFile treat whatever is neither DSD nor FLAC as WAV.
    if (strPath.EndsWithNoCase(".dff") || strPath.EndsWithNoCase(".dsf")) return PlaylistEntryDSD;
    if (strPath.EndsWithNoCase(".flac")) return PlaylistEntryFLAC;
    if (strPath.EndsWithNoCase(".wav") || strPath.EndsWithNoCase(".w64") ||
        strPath.EndsWithNoCase(".aif") || strPath.EndsWithNoCase(".aiff"))
        return PlaylistEntryWAV;
    if (strPath.EndsWithNoCase(".m3u") || strPath.EndsWithNoCase(".m3u8")) return kindM3U;
    if (strPath.EndsWithNoCase(".pls")) return kindPLS;
    return kindNone;
}

// Exact comparison, letter case included: a type that carries parameters, such as "audio/flac;
// x=1", matches no entry of a list.
bool TypeIn(const std::string &strType, std::initializer_list<const char *> lTypes)
{
    for (const char *cpType : lTypes)
        if (strType == cpType) return true;
    return false;
}

// The kind of a location by its extension, else its whole content type;
// the raw type decides before anything else.
int32_t KindOfURI(const clString &strURI, const std::string &strType)
{
    if (strType == "application/x-aurivale-raw") return PlaylistEntryRAW;
    // From here the extension outranks the content type: a location ending in ".flac" served as
    // "audio/wav" is read as FLAC. The types below count only when no known extension was found.
    if (strURI.EndsWithNoCase(".dff") || strURI.EndsWithNoCase(".dsf")) return PlaylistEntryDSD;
    if (strURI.EndsWithNoCase(".flac")) return PlaylistEntryFLAC;
    if (strURI.EndsWithNoCase(".wav") || strURI.EndsWithNoCase(".aif") ||
        strURI.EndsWithNoCase(".aiff"))
        return PlaylistEntryWAV;
    if (strURI.EndsWithNoCase(".m3u") || strURI.EndsWithNoCase(".m3u8")) return kindM3U;
    if (strURI.EndsWithNoCase(".pls")) return kindPLS;
    if (TypeIn(strType, {"audio/x-dsf", "application/x-dsf", "audio/x-dff", "application/x-dff",
                         "audio/x-dsdiff"}))
        return PlaylistEntryDSD;
    if (TypeIn(strType, {"audio/flac", "audio/x-flac", "application/flac", "application/x-flac",
                         "application/ogg", "audio/ogg"}))
        return PlaylistEntryFLAC;
    if (TypeIn(strType, {"audio/wav", "audio/x-wav", "application/wav", "application/x-wav",
                         "audio/aiff", "audio/x-aiff", "application/aiff", "application/x-aiff"}))
        return PlaylistEntryWAV;
    if (strType == "application/x-mpegurl") return kindM3U;
    if (strType == "audio/x-scpls") return kindPLS;
    return kindNone;
}

// The location without a leading "file://", else without "file:".
clString WithoutFileScheme(const clString &strURI)
{
    if (strURI.StartsWith("file://"))
        return strURI.GetLength() > 7 ? strURI.SubString(7) : clString();
    if (strURI.StartsWith("file:"))
        return strURI.GetLength() > 5 ? strURI.SubString(5) : clString();
    return strURI;
}

clString TextOf(const char *cpText)
{
    return clString(cpText);
}

void LogError(const std::string &strText)
{
    g_LogFile.Log('#', strText.c_str());
}

// The last result of each text read on this thread: the pointer handed out
// stays valid after the entry goes, until the same read runs again here.
const char *HandOut(int iSlot, const clString &strText)
{
    // Each kind of text has a slot of its own (name 0, artist 1, performer 2, album 3), so reading
    // the artist leaves a name pointer intact. The slots belong to the thread and not to a
    // playlist: the same read on another playlist replaces the text too.
    thread_local clString aTexts[5];
    aTexts[iSlot] = strText;
    return aTexts[iSlot].c_str();
}

} // namespace

clPlaylistEntry::clPlaylistEntry(int32_t iNewKind, double dNewLength, const clString &strNewURI,
                                 const clString &strNewName, const clString &strNewArtist,
                                 const clString &strNewPerformer, const clString &strNewAlbum,
                                 uint32_t uNewPictureType, uint32_t uNewPictureSize,
                                 const unsigned char *pNewPicture, bool bNewQueued)
    : iKind(iNewKind), dLength(dNewLength), strURI(strNewURI), strName(strNewName),
      strArtist(strNewArtist), strPerformer(strNewPerformer), strAlbum(strNewAlbum),
      uPictureType(0), uPictureSize(0), bQueued(bNewQueued)
{
    // The members start with type and size 0 and no bytes, and SetPicture then fills in all three
    // or leaves them cleared.
    SetPicture(uNewPictureType, uNewPictureSize, pNewPicture);
}

clPlaylistEntry::clPlaylistEntry(const clPlaylistEntry &Other)
    : iKind(Other.iKind), dLength(Other.dLength), strURI(Other.strURI), strName(Other.strName),
      strArtist(Other.strArtist), strPerformer(Other.strPerformer), strAlbum(Other.strAlbum),
      uPictureType(0), uPictureSize(0), bQueued(Other.bQueued)
{
    SetPicture(Other.uPictureType, Other.uPictureSize, Other.pPicture.GetPtr());
}

clPlaylistEntry &clPlaylistEntry::operator=(const clPlaylistEntry &Other)
{
    // Assigning an entry to itself stops here, before the picture would be copied from its own
    // storage.
    if (this == &Other) return *this;
    iKind = Other.iKind;
    dLength = Other.dLength;
    strURI = Other.strURI;
    strName = Other.strName;
    strArtist = Other.strArtist;
    strPerformer = Other.strPerformer;
    strAlbum = Other.strAlbum;
    SetPicture(Other.uPictureType, Other.uPictureSize, Other.pPicture.GetPtr());
    bQueued = Other.bQueued;
    return *this;
}

// Keeps type, size and bytes consistent: either all three are set or all three are cleared. A type
// of 3 with size 0, for example, ends as type 0, size 0 and no bytes.
void clPlaylistEntry::SetPicture(uint32_t uType, uint32_t uSize, const unsigned char *pBytes)
{
    if (uType == 0 || uSize == 0 || pBytes == nullptr) {
        uPictureType = 0;
        uPictureSize = 0;
        pPicture.Reset();
        return;
    }
    // The copy is made before type and size change, so if making it throws, the old picture is
    // still described correctly.
    pPicture = clSharedArray::FromBytes(pBytes, uSize);
    uPictureType = uType;
    uPictureSize = uSize;
}

clPlaylist::clPlaylist() : SubTr(nullptr), uEntryCount(0) {}

clPlaylist::~clPlaylist()
{
    // An exception leaving a destructor would end the program, so every failure of Close stops
    // here; those derived from std::exception are logged first. Called from the destructor, Close
    // and the Clear inside it run as clPlaylist's own versions, even for a derived object.
    try {
        Close();
    } catch (const std::exception &X) {
        g_LogFile.Log('!', (std::string("clPlaylist::~clPlaylist(): ") + X.what()).c_str());
    } catch (...) {
    }
}

bool clPlaylist::IsSupported(const clString &, const clString &)
{
    return false;
}

void clPlaylist::Close()
{
    Clear();
}

// The caller holds the mutex. Does nothing when no reader is open.
void clPlaylist::CloseSubTr()
{
    if (SubTr == nullptr) return;
    clAudioTransport *pOld = SubTr;
    // SubTr is cleared before Close runs, so a Close that throws still leaves the playlist without
    // an open reader.
    SubTr = nullptr;
    pOld->Close();
}

void clPlaylist::Clear()
{
    clSafeMutex SafeMutex(Mutex);
    // The reader is closed while the entries still exist; if closing throws, the entries and
    // uTrack stay as they were.
    CloseSubTr();
    ClearNL();
}

void clPlaylist::ClearNL()
{
    // Swapping with an empty deque hands the old entries to a temporary that is destroyed at the
    // end of the statement. With no entries, uTrack 0 equals the count, which is the state of
    // having no current entry.
    std::deque<clPlaylistEntry>().swap(dequeEntries);
    uTrack = 0;
    UpdateCount();
}

bool clPlaylist::IsEmpty()
{
    return uEntryCount.load() == 0;
}

uint32_t clPlaylist::GetLastTrack()
{
    clSafeMutex SafeMutex(Mutex);
    return static_cast<uint32_t>(dequeEntries.size());
}

// Turns the 1-based number into the 0-based index: 1 reads index 0, and with three entries 4
// throws. The reference points into the deque, so it may be used only while the caller holds the
// mutex.
const clPlaylistEntry &clPlaylist::EntryOf(uint32_t n, const char *cpOperation) const
{
    if (n == 0 || n > dequeEntries.size())
        throw clXTransport(
            (std::string("clPlaylist::") + cpOperation + "(): trackn > last").c_str());
    return dequeEntries[n - 1];
}

clString clPlaylist::GetTrackURI(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    // The string to return is built before SafeMutex is destroyed, so the entry is read entirely
    // under the lock.
    return EntryOf(n, "GetTrackURI").strURI;
}

clString clPlaylist::GetTrackFileName(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return EntryOf(n, "GetTrackFileName").strURI;
}

const char *clPlaylist::GetTrackName(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return HandOut(0, EntryOf(n, "GetTrackName").strName);
}

const char *clPlaylist::GetTrackArtist(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return HandOut(1, EntryOf(n, "GetTrackArtist").strArtist);
}

const char *clPlaylist::GetTrackPerformer(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    const clPlaylistEntry &Entry = EntryOf(n, "GetTrackPerformer");
    if (Entry.strPerformer.IsEmpty()) return nullptr;
    return HandOut(2, Entry.strPerformer);
}

const char *clPlaylist::GetTrackAlbum(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return HandOut(3, EntryOf(n, "GetTrackAlbum").strAlbum);
}

uint32_t clPlaylist::GetTrackPictureType(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return EntryOf(n, "GetTrackPictureType").uPictureType;
}

uint32_t clPlaylist::GetTrackPictureSize(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return EntryOf(n, "GetTrackPictureSize").uPictureSize;
}

const unsigned char *clPlaylist::GetTrackPicture(uint32_t n)
{
    thread_local clSharedArray Picture;
    clSafeMutex SafeMutex(Mutex);
    // EntryOf throws before the assignment when n is out of range, so the previous result of this
    // thread is then still held.
    Picture = EntryOf(n, "GetTrackPicture").pPicture;
    return Picture.GetPtr();
}

double clPlaylist::GetTrackLength(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    return EntryOf(n, "GetTrackLength").dLength;
}

// Common gate of the forwarded calls that need an open reader. The caller must hold the mutex for
// as long as it uses the reference, since selecting another entry closes that reader.
clAudioTransport &clPlaylist::Sub()
{
    if (SubTr == nullptr) throw clXTransport("SubTr == NULL");
    return *SubTr;
}

uint32_t clPlaylist::GetFrameSize()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetFrameSize();
}

uint32_t clPlaylist::GetSampleSize()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetSampleSize();
}

uint32_t clPlaylist::GetBits()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetBits();
}

bool clPlaylist::IsFloat()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().IsFloat();
}

bool clPlaylist::IsDSD()
{
    clSafeMutex SafeMutex(Mutex);
    if (SubTr == nullptr || uTrack >= dequeEntries.size()) return false;
    return SubTr->IsDSD();
}

uint32_t clPlaylist::GetSampleRate()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetSampleRate();
}

uint32_t clPlaylist::GetCurrentTrackRate()
{
    clSafeMutex SafeMutex(Mutex);
    if (SubTr == nullptr || dequeEntries.empty()) return 0;
    return SubTr->GetCurrentTrackRate();
}

uint32_t clPlaylist::GetChannels()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetChannels();
}

uint32_t clPlaylist::GetSourceChannels()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetSourceChannels();
}

// The mutex is held through the reader's own Read, so the entry cannot be changed or closed in the
// middle of a block.
uint32_t clPlaylist::Read(void *vpBuffer, uint32_t uFrames)
{
    clSafeMutex SafeMutex(Mutex);
    if (SubTr == nullptr) return 0;
    return SubTr->Read(vpBuffer, uFrames);
}

int clPlaylist::GetReadState(uint32_t uFrames)
{
    clSafeMutex SafeMutex(Mutex);
    // Without an open reader the answer is ready, since Read would return 0 at once and there is
    // nothing to wait for.
    return SubTr == nullptr ? READ_READY : SubTr->GetReadState(uFrames);
}

// Waiting under the mutex would hold up every other operation on the list for as long as the wait
// lasts.
void clPlaylist::WaitReadState(uint32_t uFrames, uint32_t uMs)
{
    // Only the read-ahead waits; when it is not the open reader its wait
    // ends after uMs at most.
    ReadAhead.WaitReadState(uFrames, uMs);
}

double clPlaylist::GetPosition()
{
    clSafeMutex SafeMutex(Mutex);
    return Sub().GetPosition();
}

void clPlaylist::SeekBackward(int iSeconds)
{
    clSafeMutex SafeMutex(Mutex);
    Sub().SeekBackward(iSeconds);
}

void clPlaylist::SeekForward(int iSeconds)
{
    clSafeMutex SafeMutex(Mutex);
    Sub().SeekForward(iSeconds);
}

void clPlaylist::SeekTo(int iSeconds)
{
    clSafeMutex SafeMutex(Mutex);
    Sub().SeekTo(iSeconds);
}

bool clPlaylist::SetTrack(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    // The two-argument overload does the work and expects the mutex to be held. Operations here
    // that already hold it call that overload directly.
    return SetTrack(n, 0);
}

// The flag has no effect here: the calls with 0 and with 1 do the same. Both range checks come
// before CloseSubTr, so a bad number leaves the playing entry alone.
bool clPlaylist::SetTrack(uint32_t n, int)
{
    if (n == 0) throw clXTransport("clPlaylist::SetTrack(): uiTrack == 0");
    if (n > dequeEntries.size()) throw clXTransport("clPlaylist::SetTrack(): uiTrack > last track");
    CloseSubTr();
    // uTrack moves before the open is tried. After a failed open the chosen entry therefore
    // remains the current one, and Next goes on from it.
    uTrack = n - 1;
    const clPlaylistEntry &Entry = dequeEntries[n - 1];
    switch (Entry.iKind) {
    case PlaylistEntryDSD:
        ReadDSD.SetMuteEdges(true);
        SubTr = &ReadDSD;
        break;
    case PlaylistEntryFLAC:
        SubTr = &ReadFLAC;
        break;
    case PlaylistEntryWAV:
        SubTr = &ReadWAV;
        break;
    case PlaylistEntryRAW:
        SubTr = &ReadRAW;
        break;
    default:
        // SubTr is still null at this point, so an entry of unknown kind leaves no reader open.
        throw clXTransport("clPlaylist::SetTrack(): unsupported format");
    }
    if (Entry.strURI.StartsWith("http:")) {
        // Opened on the read-ahead thread: a slow server holds up nobody.
        clAudioTransport &Reader = *SubTr;
        // The reader of the entry's kind is saved in Reader first, because SubTr now names the
        // read-ahead and all forwarded calls go through it. The true returned below means only
        // that opening has been started; a failure to reach the server does not show here.
        SubTr = &ReadAhead;
        ReadAhead.Start(Reader, Entry.strURI);
        return true;
    }
    if (!SubTr->OpenURI(clStreamReader::Create(Entry.strURI.c_str())))
        throw clXTransport("clPlaylist::SetTrack(): clAudioTransport::OpenURI() failed");
    return true;
}

bool clPlaylist::IsTrackQueued()
{
    clSafeMutex SafeMutex(Mutex);
    // Covers an empty list as well as a list played past its end, where uTrack equals the count.
    if (uTrack >= dequeEntries.size()) return true;
    return dequeEntries[uTrack].bQueued;
}

bool clPlaylist::Prev()
{
    clSafeMutex SafeMutex(Mutex);
    CloseSubTr();
    const uint32_t uCurrent = uTrack;
    if (uCurrent >= dequeEntries.size()) return false;
    if (dequeEntries[uCurrent].bQueued) return false;
    if (uCurrent == 0) return false;
    // The 0-based index of the current entry is also the 1-based number of the one before it: with
    // uTrack 2, the third entry, this opens entry 2.
    return SetTrack(uCurrent, 0);
}

// With entries A, B, C and B current (uTrack 1), a queued B is erased, C moves to index 1 and
// SetTrack(2) opens it; an unqueued B stays and SetTrack(3) opens C. At the end of the list an
// erased last entry leaves uTrack equal to the count, so no entry is current, while an unqueued
// one stays current but closed.
bool clPlaylist::Next()
{
    clSafeMutex SafeMutex(Mutex);
    CloseSubTr();
    const uint32_t uCurrent = uTrack;
    if (uCurrent >= dequeEntries.size()) return false;
    if (dequeEntries[uCurrent].bQueued) {
        // The entry that has just played is the current one, wherever it
        // stands; the one that followed it moves into its place.
        dequeEntries.erase(dequeEntries.begin() + uCurrent);
        UpdateCount();
        if (uCurrent < dequeEntries.size()) return SetTrack(uCurrent + 1, 0);
        return false;
    }
    if (uCurrent + 1 < dequeEntries.size()) return SetTrack(uCurrent + 2, 0);
    return false;
}

// Differs from Next for an unqueued entry, which is neither removed nor followed by another. The
// open reader is closed in either case, even when the result is false.
bool clPlaylist::RemovePlayed()
{
    clSafeMutex SafeMutex(Mutex);
    CloseSubTr();
    const uint32_t uCurrent = uTrack;
    if (uCurrent >= dequeEntries.size() || !dequeEntries[uCurrent].bQueued) return false;
    dequeEntries.erase(dequeEntries.begin() + uCurrent);
    UpdateCount();
    if (uCurrent < dequeEntries.size()) return SetTrack(uCurrent + 1, 0);
    return false;
}

// The caller holds the mutex. The entry is stored and counted before the selection, so it stays in
// the list when opening throws. What gets opened is entry 1, which is the new entry only if the
// list was empty.
void clPlaylist::Append(const clPlaylistEntry &Entry)
{
    dequeEntries.push_back(Entry);
    UpdateCount();
    if (SubTr == nullptr && bSelectOnAppend) SetTrack(1, 1);
}

bool clPlaylist::AppendEntries(const clPlaylist &Other, bool bSelect)
{
    // Appending a list to itself is refused, because push_back would invalidate the iterators of
    // the loop below.
    if (&Other == this) return false;
    clSafeMutex SafeMutex(Mutex);
    // Only this list's mutex is held, so the caller must keep Other's entries unchanged during the
    // copy.
    for (const clPlaylistEntry &Entry : Other.dequeEntries)
        dequeEntries.push_back(Entry);
    UpdateCount();
    if (bSelect && SubTr == nullptr && !dequeEntries.empty()) SetTrack(1, 1);
    return !Other.dequeEntries.empty();
}

void clPlaylist::SelectFirstIfNone()
{
    clSafeMutex SafeMutex(Mutex);
    if (SubTr == nullptr && !dequeEntries.empty()) SetTrack(1, 1);
}

bool clPlaylist::AddFile(const char *cpPath)
{
    const clString strPath(cpPath);
    try {
        if (!clDirEntry::IsFile(strPath)) return false;
        const clString strURI = clString("file://") + strPath;
        // Nested lists branch off before any audio reader is made and before this function takes
        // the mutex; they are loaded line by line through LoadM3U or LoadPLS.
        const int32_t iKind = KindOfFile(strPath);
        if (iKind == kindM3U) return LoadM3U(cpPath);
        if (iKind == kindPLS) return LoadPLS(cpPath);
        if (iKind == kindNone) return false;
        // A separate reader gathers the metadata, so the readers of the playlist, one of which may
        // be playing, are not disturbed.
        std::unique_ptr<clAudioTransport> pLocal;
        if (iKind == PlaylistEntryDSD)
            pLocal.reset(new clReadDSD);
        else if (iKind == PlaylistEntryFLAC)
            pLocal.reset(new clReadFLAC);
        else
            pLocal.reset(new clReadWAV);
        if (!pLocal->OpenURI(clStreamReader::Create(strURI.c_str()))) return false;

        clSafeMutex SafeMutex(Mutex);
        const uint32_t t = pLocal->GetTrack();
        uint32_t uType = pLocal->GetTrackPictureType(t);
        uint32_t uSize = pLocal->GetTrackPictureSize(t);
        const unsigned char *pBytes = pLocal->GetTrackPicture(t);
        // Where the track has no picture value of its own, the one of the whole file is used. The
        // three values fall back one by one, and SetPicture drops the picture if one of them is
        // still missing.
        if (uType == 0) uType = pLocal->GetPictureType();
        if (uSize == 0) uSize = pLocal->GetPictureSize();
        if (pBytes == nullptr) pBytes = pLocal->GetPicture();
        const clPlaylistEntry Entry(
            iKind, pLocal->GetTrackLength(t), strURI, TextOf(pLocal->GetTrackName(t)),
            TextOf(pLocal->GetTrackArtist(t)), TextOf(pLocal->GetTrackPerformer(t)),
            TextOf(pLocal->GetTrackAlbum(t)), uType, uSize, pBytes, false);
        // The entry holds its own copies by now, so the reader whose pointers were used can go. It
        // goes before Append, which may open the same file again through a reader of the playlist.
        pLocal.reset();
        Append(Entry);
        return true;
    } catch (const clException &X) {
        LogError(std::string("clPlaylist::AddFile(\"") + strPath.c_str() + "\"): " + X.what());
    }
    return false;
}

bool clPlaylist::AddURI(const char *cpURI, bool bQueued)
{
    const clString strGiven(cpURI);
    try {
        if (!strGiven.StartsWith("http:")) {
            // A local location must be a regular file: a FIFO would block the
            // engine in open() for ever, and a device would be read as audio.
            const clString strPath = WithoutFileScheme(strGiven);
            // A path that does not exist passes this test and is left to clStreamReader::Create;
            // only something present that is not a regular file, a folder included, is refused
            // here.
            if (clFileIO::Exists(strPath.c_str()) && !clDirEntry::IsFile(strPath)) {
                LogError(std::string("clPlaylist::AddURI(\"") + strGiven.c_str() +
                         "\"): not a regular file");
                return false;
            }
        }
        // The whole addition of a stream, its probe, its body request and the
        // reading of its format, ends within the reader's bound.
        const auto tpLimit = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(clStreamReaderHTTP::StreamTimeoutMs());
        // The limit was taken before this call, so time spent in Create counts against it. The
        // steady clock keeps the bound unaffected by changes to the system time.
        std::unique_ptr<clStreamReader> pStream(
            clStreamReader::Create(strGiven.c_str(), pAddCancel));
        pStream->SetDeadline(tpLimit);
        const char *cpType = pStream->GetContentType();
        const std::string strType = cpType != nullptr ? cpType : "";
        // The kind is judged from the name the stream reports, while the entry further down stores
        // the location as it was given.
        const clString strURI = pStream->strName;
        const int32_t iKind = KindOfURI(strURI, strType);
        if (iKind == kindNone) {
            LogError("clPlaylist::AddURI(): unknown mime type: " + strType);
            return false;
        }
        if (iKind == kindM3U || iKind == kindPLS) {
            pStream->Open();
            // release() gives the stream to LoadListStream, which owns it from here on whatever
            // the result.
            if (!LoadListStream(pStream.release(), iKind == kindM3U, "clPlaylist::AddURI()"))
                return false;
            clSafeMutex SafeMutex(Mutex);
            // Selection waits until the whole list is loaded. The test for entries is needed
            // because a list may add none, and SetTrack(1, 1) would then throw.
            if (SubTr == nullptr && bSelectOnAppend && !dequeEntries.empty()) SetTrack(1, 1);
            return true;
        }
        std::unique_ptr<clAudioTransport> pLocal;
        if (iKind == PlaylistEntryDSD)
            pLocal.reset(new clReadDSD);
        else if (iKind == PlaylistEntryFLAC)
            pLocal.reset(new clReadFLAC);
        else if (iKind == PlaylistEntryWAV)
            pLocal.reset(new clReadWAV);
        else
            pLocal.reset(new clReadRAW);
        // Streams of the other kinds are opened before the reader takes them over; a raw stream is
        // handed on without that call.
        if (iKind != PlaylistEntryRAW) pStream->Open();
        if (!pLocal->OpenURI(pStream.release())) return false;

        clSafeMutex SafeMutex(Mutex);
        // For a raw stream only the length and the name are taken from the reader; artist,
        // performer, album and picture stay empty.
        const bool bRaw = iKind == PlaylistEntryRAW;
        const clPlaylistEntry Entry(
            iKind, pLocal->GetLength(), strGiven, TextOf(pLocal->GetName()),
            bRaw ? clString() : TextOf(pLocal->GetArtist()),
            bRaw ? clString() : TextOf(pLocal->GetPerformer()),
            bRaw ? clString() : TextOf(pLocal->GetAlbum()), bRaw ? 0 : pLocal->GetPictureType(),
            bRaw ? 0 : pLocal->GetPictureSize(), bRaw ? nullptr : pLocal->GetPicture(), bQueued);
        pLocal.reset();
        Append(Entry);
        return true;
    } catch (const clException &X) {
        LogError(std::string("clPlaylist::AddURI(\"") + strGiven.c_str() + "\"): " + X.what());
    }
    return false;
}

namespace {

// Offers every file of a read tree to fnAdd, each folder's subfolders
// (in name order) before its own files.
template <typename Fn> void WalkTree(const clDirEntry &Dir, Fn &fnAdd)
{
    for (const auto &Sub : Dir.mapDirs)
        WalkTree(*Sub.second, fnAdd);
    for (const auto &File : Dir.mapFiles)
        fnAdd(Dir.strPath + File.first);
}

} // namespace

// The tree is read completely before the first file is added. The results of AddFile are ignored,
// so unsupported or failing files are passed over and true means only that the tree could be read.
bool clPlaylist::AddDirectory(const char *cpPath)
{
    if (cpPath == nullptr || *cpPath == '\0') return false;
    try {
        clDirEntry Tree;
        Tree.ReadTree(clString(cpPath));
        auto fnAdd = [this](const clString &strFile) { AddFile(strFile.c_str()); };
        WalkTree(Tree, fnAdd);
        return true;
    } catch (const clException &X) {
        LogError(std::string("clPlaylist::AddDirectory(\"") + cpPath + "\"): " + X.what());
    }
    return false;
}

// The caller holds the mutex and passes a valid 0-based index. Removing an entry behind the
// current one needs no adjustment.
void clPlaylist::EraseEntry(size_t uIndex)
{
    dequeEntries.erase(dequeEntries.begin() + static_cast<std::ptrdiff_t>(uIndex));
    UpdateCount();
    // uTrack still holds the index from before the erase. If it named the removed entry, it now
    // names the follower, or equals the count when the last entry went; an open reader is then
    // closed and the follower opened, while a closed list stays closed.
    const uint32_t uCurrent = uTrack;
    if (uIndex == uCurrent) {
        if (SubTr != nullptr) {
            CloseSubTr();
            if (uCurrent < dequeEntries.size()) SetTrack(uCurrent + 1, 0);
        }
    } else if (uIndex < uCurrent) {
        // With uTrack 3, erasing index 1 shifts the current entry to index 2. The state without a
        // current entry survives too: three entries with uTrack 3 become two with uTrack 2.
        uTrack = uCurrent - 1;
    }
}

bool clPlaylist::Remove(uint32_t n)
{
    if (n == 0) throw clXTransport("clPlaylist::Remove(): uRemoveIdx == 0");
    clSafeMutex SafeMutex(Mutex);
    if (n > dequeEntries.size()) return false;
    EraseEntry(n - 1);
    return true;
}

bool clPlaylist::RemoveURI(const char *cpURI)
{
    // A null location is treated as an empty text, since a std::string must not be built from
    // null.
    const std::string strWanted = cpURI != nullptr ? cpURI : "";
    clSafeMutex SafeMutex(Mutex);
    for (size_t i = 0; i < dequeEntries.size(); i++) {
        const clString &strURI = dequeEntries[i].strURI;
        if (strWanted == strURI.c_str() || strWanted == WithoutFileScheme(strURI).c_str()) {
            EraseEntry(i);
            return true;
        }
    }
    return false;
}

// Reorders without touching SubTr: the reader goes on playing, and only the index that names its
// entry is corrected.
bool clPlaylist::MoveUp(uint32_t n)
{
    if (n == 0) throw clXTransport("clPlaylist::MoveUp(): uMoveTrack == 0");
    if (n == 1) return false;
    clSafeMutex SafeMutex(Mutex);
    if (n > dequeEntries.size()) return false;
    std::swap(dequeEntries[n - 2], dequeEntries[n - 1]);
    // The current index follows the playing entry when it is one of the two.
    const uint32_t uCurrent = uTrack;
    // For n = 3, indexes 1 and 2 change places: a current index of 2 becomes 1, and 1 becomes 2.
    // Any other index stays.
    if (uCurrent == n - 1)
        uTrack = n - 2;
    else if (uCurrent == n - 2)
        uTrack = n - 1;
    return true;
}

bool clPlaylist::MoveDown(uint32_t n)
{
    if (n == 0) throw clXTransport("clPlaylist::MoveDown(): uMoveTrack == 0");
    clSafeMutex SafeMutex(Mutex);
    // The last entry has nothing below it to change places with, so n equal to the count is
    // refused along with larger numbers.
    if (n >= dequeEntries.size()) return false;
    std::swap(dequeEntries[n - 1], dequeEntries[n]);
    const uint32_t uCurrent = uTrack;
    if (uCurrent == n - 1)
        uTrack = n;
    else if (uCurrent == n)
        uTrack = n - 1;
    return true;
}

void clPlaylist::ClearOthers()
{
    clSafeMutex SafeMutex(Mutex);
    const uint32_t uCurrent = uTrack;
    if (uCurrent >= dequeEntries.size()) {
        dequeEntries.clear();
    } else {
        // Dropping the entries before the current one brings it to index 0, and the rest is then
        // cut off behind it. SubTr is left alone, so playback continues.
        dequeEntries.erase(dequeEntries.begin(), dequeEntries.begin() + uCurrent);
        // clPlaylistEntry has no default constructor, so resize needs a value to compile. The
        // deque holds at least the current entry here, so it only shrinks and the value is not
        // inserted.
        dequeEntries.resize(1, dequeEntries.front());
    }
    uTrack = 0;
    UpdateCount();
}
