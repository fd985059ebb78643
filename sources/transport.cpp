// clAudioTransport: the base behaviour of the source interface, its track
// getters, times and the track-record helpers.
#include "sources/transport.h"

#include <climits>
#include <cmath>
#include <string>

// Supplies the default behaviour of an audio source, answering from a list of track records that
// derived sources fill. The current track is kept as an index from 0 in uTrack, while the public
// methods count from 1. Current-track getters pass GetTrack() to their per-track forms, which find
// the record through TrackOf; an empty list gives null, zero or an empty text, and a bad number in
// a filled list throws. Lengths and positions are sample counts divided by the record's rate.
// Stepping and seeking do nothing until a source overrides SetTrack and the seek methods.
clAudioTransport::clAudioTransport()
    : uTrack(0), uPosition(0), uPictureType(TrackPictureNone), uPictureSize(0)
{
}

// ClearTracks runs under a catch-all because an exception leaving a destructor would end the
// program.
clAudioTransport::~clAudioTransport()
{
    try {
        ClearTracks();
    } catch (...) {
    }
}

bool clAudioTransport::IsSupported(const clString &, const clString &)
{
    return false;
}

// By default data is ready at once, which is why WaitReadState below returns without waiting.
int clAudioTransport::GetReadState(uint32_t)
{
    return READ_READY;
}

void clAudioTransport::WaitReadState(uint32_t, uint32_t) {}

// Refuses every stream and does not touch the pointer, so the stream is not taken over here,
// unlike in a source such as clReadWAV.
bool clAudioTransport::OpenURI(clStreamReader *)
{
    uTrack.store(0, std::memory_order_relaxed);
    return false;
}

// Finds the record of track n, counted from 1. Null means only that the list is empty, so callers
// must test for it; a number outside a filled list throws clXTransport with the caller's name in
// the text. The pointer goes into vecTracks and is valid until the list changes.
const clAudioTransport::clTrack *clAudioTransport::TrackOf(uint32_t n,
                                                           const char *cpOperation) const
{
    if (vecTracks.empty()) return nullptr;
    // n = 0 wraps to the largest index and is refused with the others.
    if (static_cast<uint32_t>(n - 1) >= vecTracks.size()) {
        const std::string strText =
            std::string("clAudioTransport::") + cpOperation + "(): invalid track";
        throw clXTransport(strText.c_str());
    }
    return &vecTracks[n - 1];
}

// The current-track forms.
const char *clAudioTransport::GetFile()
{
    return GetTrackFile(GetTrack());
}
clString clAudioTransport::GetURI()
{
    return GetTrackURI(GetTrack());
}
uint64_t clAudioTransport::GetFeatures()
{
    return GetTrackFeatures(GetTrack());
}
int64_t clAudioTransport::GetExtraInfo()
{
    return GetTrackExtraInfo(GetTrack());
}
uint32_t clAudioTransport::GetNumber()
{
    return GetTrackNumber(GetTrack());
}
const char *clAudioTransport::GetName()
{
    return GetTrackName(GetTrack());
}
const char *clAudioTransport::GetArtist()
{
    return GetTrackArtist(GetTrack());
}
const char *clAudioTransport::GetPerformer()
{
    return GetTrackPerformer(GetTrack());
}
const char *clAudioTransport::GetAlbum()
{
    return GetTrackAlbum(GetTrack());
}
const char *clAudioTransport::GetGenre()
{
    return GetTrackGenre(GetTrack());
}
const char *clAudioTransport::GetDate()
{
    return GetTrackDate(GetTrack());
}
const char *clAudioTransport::GetAlbumArtist()
{
    return GetTrackAlbumArtist(GetTrack());
}
double clAudioTransport::GetLength()
{
    return GetTrackLength(GetTrack());
}

// The three picture getters answer from one source: the current track's own
// picture when it has bytes of a known type, else the folder cover, so that
// the type handed out is always the type of the bytes handed out.
bool clAudioTransport::TrackPictureUsable()
{
    const uint32_t n = GetTrack();
    const uint32_t uType = GetTrackPictureType(n);
    // ImportID3Tag keeps a picture of another MIME type with its bytes but as TrackPictureNone.
    // Such a picture is passed over here in favour of the folder cover.
    if (uType != TrackPictureLink && uType != TrackPictureJPEG && uType != TrackPicturePNG)
        return false;
    return GetTrackPictureSize(n) != 0 && GetTrackPicture(n) != nullptr;
}

uint32_t clAudioTransport::GetPictureType()
{
    // All three picture getters must decide through TrackPictureUsable; one that skipped it could
    // pair the track's type with the folder's bytes.
    return TrackPictureUsable() ? GetTrackPictureType(GetTrack()) : uPictureType;
}

uint32_t clAudioTransport::GetPictureSize()
{
    return TrackPictureUsable() ? GetTrackPictureSize(GetTrack()) : uPictureSize;
}

const unsigned char *clAudioTransport::GetPicture()
{
    return TrackPictureUsable() ? GetTrackPicture(GetTrack()) : pPicture.GetPtr();
}

bool clAudioTransport::IsFloat()
{
    return false;
}
bool clAudioTransport::IsDSD()
{
    return false;
}

uint32_t clAudioTransport::GetCurrentTrackRate()
{
    return CurrentRate();
}

// Unlike TrackOf this never throws: an index outside the list gives null, and the three getters
// below turn that into 0.
const clAudioTransport::clTrackInfo *clAudioTransport::CurrentInfo() const
{
    const uint32_t uIndex = uTrack.load(std::memory_order_relaxed);
    return uIndex < vecTracks.size() ? &vecTracks[uIndex].Info : nullptr;
}

uint32_t clAudioTransport::CurrentBits() const
{
    const clTrackInfo *pInfo = CurrentInfo();
    return pInfo != nullptr ? pInfo->uBits : 0;
}

uint32_t clAudioTransport::CurrentRate() const
{
    const clTrackInfo *pInfo = CurrentInfo();
    return pInfo != nullptr ? pInfo->uSampleRate : 0;
}

uint32_t clAudioTransport::CurrentChannels() const
{
    const clTrackInfo *pInfo = CurrentInfo();
    return pInfo != nullptr ? pInfo->uChannels : 0;
}

uint32_t clAudioTransport::TrackCount() const
{
    return static_cast<uint32_t>(vecTracks.size());
}

uint32_t clAudioTransport::GetSourceChannels()
{
    return GetChannels();
}
// The defaults describe a source with one track, numbered 1. Prev and Next then find no neighbour
// and return false.
uint32_t clAudioTransport::GetFirstTrack()
{
    return 1;
}
uint32_t clAudioTransport::GetLastTrack()
{
    return 1;
}
bool clAudioTransport::SetTrack(uint32_t)
{
    return false;
}
// An override may keep its own number, as clRipvane does; the current-track getters follow it
// because they ask here and not uTrack.
uint32_t clAudioTransport::GetTrack()
{
    return uTrack.load(std::memory_order_relaxed) + 1;
}
bool clAudioTransport::IsTrackQueued()
{
    return false;
}

const char *clAudioTransport::GetTrackFile(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackFile");
    if (pTrack == nullptr || pTrack->strFile.IsEmpty()) return nullptr;
    return pTrack->strFile.c_str();
}

clString clAudioTransport::GetTrackURI(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackURI");
    if (pTrack == nullptr) return clString();
    // strFolder and strFile are joined without a separator, so a folder path has to bring its own
    // at the end.
    return clString("file://") + strFolder + pTrack->strFile;
}

uint32_t clAudioTransport::GetTrackNumber(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackNumber");
    return pTrack != nullptr ? pTrack->Info.uNumber : 0;
}

uint64_t clAudioTransport::GetTrackFeatures(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackFeatures");
    return pTrack != nullptr ? pTrack->Info.uFeatures : 0;
}

int64_t clAudioTransport::GetTrackExtraInfo(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackExtraInfo");
    return pTrack != nullptr ? pTrack->Info.lExtraInfo : 0;
}

// The title when there is one, else the file name, else null. CopyText turns an empty text into
// the null array, so an empty title also falls back to the file name.
const char *clAudioTransport::GetTrackName(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackName");
    if (pTrack == nullptr) return nullptr;
    if (!pTrack->Info.pTitle.IsNull()) return pTrack->Info.pTitle.c_str();
    return pTrack->strFile.IsEmpty() ? nullptr : pTrack->strFile.c_str();
}

// The text getters differ only in the field they read.
#define CL_TRACK_TEXT_GETTER(Operation, Field)                                                     \
    const char *clAudioTransport::Operation(uint32_t n)                                            \
    {                                                                                              \
        const clTrack *pTrack = TrackOf(n, #Operation);                                            \
        return pTrack != nullptr ? pTrack->Info.Field.c_str() : nullptr;                           \
    }
// The operation's name also goes to TrackOf as the text for its exception. A field that was not
// set is the null array, whose c_str() gives null, so callers must expect null even for a valid
// track.
CL_TRACK_TEXT_GETTER(GetTrackArtist, pArtist)
CL_TRACK_TEXT_GETTER(GetTrackPerformer, pPerformer)
CL_TRACK_TEXT_GETTER(GetTrackAlbum, pAlbum)
CL_TRACK_TEXT_GETTER(GetTrackGenre, pGenre)
CL_TRACK_TEXT_GETTER(GetTrackDate, pDate)
CL_TRACK_TEXT_GETTER(GetTrackAlbumArtist, pAlbumArtist)
#undef CL_TRACK_TEXT_GETTER

uint32_t clAudioTransport::GetTrackPictureType(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackPictureType");
    return pTrack != nullptr ? pTrack->Info.uPictureType : 0;
}

uint32_t clAudioTransport::GetTrackPictureSize(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackPictureSize");
    return pTrack != nullptr ? pTrack->Info.uPictureSize : 0;
}

const unsigned char *clAudioTransport::GetTrackPicture(uint32_t n)
{
    const clTrack *pTrack = TrackOf(n, "GetTrackPicture");
    return pTrack != nullptr ? pTrack->Info.pPicture.GetPtr() : nullptr;
}

double clAudioTransport::GetTrackLength(uint32_t n)
{
    // Takes Mutex, as GetPosition does.
    clSafeMutex SafeMutex(Mutex);
    const clTrack *pTrack = TrackOf(n, "GetTrackLength");
    if (pTrack == nullptr) return 0.0;
    // Division by a zero rate would give infinity or NaN, so a record without a format is reported
    // instead. Otherwise 13230000 samples at 44100 Hz give 300.0 seconds.
    if (pTrack->Info.uSampleRate == 0)
        throw clXTransport("clAudioTransport::GetTrackLength(): uSampleRate == 0");
    return static_cast<double>(pTrack->Info.uLength) /
           static_cast<double>(pTrack->Info.uSampleRate);
}

// Splits seconds into whole minutes and seconds, dropping the fraction: 125.7 gives 2 and 5. For a
// negative time both parts carry the sign: -65.5 gives -1 and -5.
void clAudioTransport::SplitMinSec(double dSeconds, int &iMinutes, int &iSeconds)
{
    iMinutes = 0;
    iSeconds = 0;
    // Must come before the limits below: fmin ignores a NaN and would return dLimit, which would
    // show as INT_MAX minutes.
    if (std::isnan(dSeconds)) return;
    // Whole seconds first, then integer division: splitting the fraction
    // t / 60 - minutes loses a second to rounding (65 s would show 1:04).
    const double dLimit = static_cast<double>(INT_MAX) * 60.0;
    // The limit of INT_MAX minutes keeps infinite and huge values within what the casts below can
    // hold.
    const double dWhole = std::trunc(std::fmax(-dLimit, std::fmin(dLimit, dSeconds)));
    const long long llWhole = static_cast<long long>(dWhole);
    iMinutes = static_cast<int>(llWhole / 60);
    iSeconds = static_cast<int>(llWhole % 60);
}

void clAudioTransport::GetTrackLengthMinSec(uint32_t n, int &iMinutes, int &iSeconds)
{
    SplitMinSec(GetTrackLength(n), iMinutes, iSeconds);
}

double clAudioTransport::GetPosition()
{
    clSafeMutex SafeMutex(Mutex);
    if (vecTracks.empty()) return 0.0;
    const uint32_t uIndex = uTrack.load(std::memory_order_relaxed);
    // The index is checked again because uTrack is stored apart from the list and the direct
    // access below has no bounds check.
    if (uIndex >= vecTracks.size())
        throw clXTransport("clAudioTransport::GetPosition(): invalid track");
    const uint32_t uRate = vecTracks[uIndex].Info.uSampleRate;
    if (uRate == 0) throw clXTransport("clAudioTransport::GetPosition(): uSampleRate == 0");
    return static_cast<double>(uPosition) / static_cast<double>(uRate);
}

void clAudioTransport::GetPositionMinSec(int &iMinutes, int &iSeconds)
{
    SplitMinSec(GetPosition(), iMinutes, iSeconds);
}

double clAudioTransport::GetRemaining()
{
    // Holds no lock itself, as both base methods take Mutex on their own.
    return GetTrackLength(GetTrack()) - GetPosition();
}

void clAudioTransport::GetRemainingMinSec(int &iMinutes, int &iSeconds)
{
    SplitMinSec(GetRemaining(), iMinutes, iSeconds);
}

double clAudioTransport::GetTotalRemaining()
{
    // On track 3 of 5 this is the rest of track 3 plus the full lengths of tracks 4 and 5. A
    // following track whose rate is 0 makes the whole call throw.
    const double dRemaining = GetRemaining();
    double dFollowing = 0.0;
    // The last track is asked again at every step: a playlist may change.
    for (uint32_t n = GetTrack() + 1; n <= GetLastTrack(); n++)
        dFollowing += GetTrackLength(n);
    return dRemaining + dFollowing;
}

void clAudioTransport::GetTotalRemainingMinSec(int &iMinutes, int &iSeconds)
{
    SplitMinSec(GetTotalRemaining(), iMinutes, iSeconds);
}

bool clAudioTransport::HasPreEmphasis(uint32_t)
{
    return false;
}

// Returns false at the first track without calling SetTrack; otherwise the result, or the
// exception, is that of SetTrack.
bool clAudioTransport::Prev()
{
    const uint32_t uCurrent = GetTrack();
    if (uCurrent <= GetFirstTrack()) return false;
    return SetTrack(uCurrent - 1);
}

bool clAudioTransport::Next()
{
    const uint32_t uCurrent = GetTrack();
    // GetLastTrack is asked at each call, so a track added meanwhile can be reached.
    if (uCurrent >= GetLastTrack()) return false;
    return SetTrack(uCurrent + 1);
}

void clAudioTransport::SeekBackward(int) {}
void clAudioTransport::SeekForward(int) {}
void clAudioTransport::SeekTo(int) {}

// Returns to the state after construction: no tracks, index 0, no folder and no cover.
// BuildTrackList calls it first, so nothing of an earlier path is left. Pointers handed out by the
// getters must not be used afterwards.
void clAudioTransport::ClearTracks()
{
    uPosition = 0;
    uTrack.store(0, std::memory_order_relaxed);
    strFolder.Clear();
    vecTracks.clear();
    pPicture.Reset();
    uPictureType = TrackPictureNone;
    uPictureSize = 0;
}

// Empties the records but keeps the files, their order and the current index.
void clAudioTransport::ClearTrackInfo()
{
    for (clTrack &Track : vecTracks)
        Track.Info = clTrackInfo();
}

clSharedArray clAudioTransport::CopyText(const char *cpText)
{
    // Null and empty text both become the null array, so that IsNull alone tells whether a text is
    // set. The length leaves out the NUL, which FromBytes adds.
    if (cpText == nullptr || *cpText == '\0') return clSharedArray();
    return clSharedArray::FromBytes(cpText, std::char_traits<char>::length(cpText));
}
