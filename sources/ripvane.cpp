// clRipvane: the audio CD source over the CD-reading library.
#include "sources/ripvane.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/log.h"

// The two exports of the CD-reading library, which the program links.
extern "C" {
// Open takes 0 as success and any other value as a failed read of the table.
int32_t cd_read_toc(int hDevice, CDROM_TOC *pToc);
// Read takes only a return value equal to uCount as success.
int32_t cd_read_raw(int hDevice, uint32_t uLBA, void *vpBuffer, uint32_t uCount);
}

namespace {

constexpr double kSecondsPerSector = 1.0 / 75.0;
// One sector in 16-bit values over both channels: 2352 / 2 = 1176. Read returns its result in this
// unit, not in sectors.
constexpr uint32_t kValuesPerSector = kCdromRawSectorBytes / 2;

void LogOpenFailure(const char *cpPath, const char *cpWhat)
{
    const std::string strLine =
        std::string("clRipvane::Open(): ") + cpWhat + ": " + (cpPath != nullptr ? cpPath : "");
    g_LogFile.Log('#', strLine.c_str());
}

} // namespace

clRipvane::clRipvane()
    : pDrive(new clDrive), uCurrentTrack(0), iStartSector(0), iEndSector(0), iCurrentSector(0)
{
}

clRipvane::~clRipvane()
{
    // An exception that left the destructor would end the program, so it is swallowed here.
    try {
        Close();
    } catch (...) {
    }
}

bool clRipvane::IsSupported(const clString &, const clString &)
{
    return false;
}

bool clRipvane::Open(const char *cpPath)
{
    Close();
    // Cleared before the drive is opened, so that after a failed CdromCreateFile IsEmpty reports
    // true instead of the previous disc's tracks staying listed.
    std::memset(&pDrive->Toc, 0, sizeof(pDrive->Toc));
    pDrive->hDevice = CdromCreateFile(cpPath);
    if (pDrive->hDevice == kCdromInvalidHandle) {
        LogOpenFailure(cpPath, "CreateFile()");
        return false;
    }
    if (cd_read_toc(pDrive->hDevice, &pDrive->Toc) != 0) {
        LogOpenFailure(cpPath, "cd_read_toc()");
        return false;
    }
    const uint32_t uFirst = pDrive->Toc.FirstTrack;
    const uint32_t uLast = pDrive->Toc.LastTrack;
    // Tracks 1 to 99 can use entries 0 to 98, which leaves entry 99 for the lead-out behind a full
    // disc.
    if (uFirst == 0 || uLast == 0 || uFirst > 99 || uLast > 99 || uFirst > uLast) {
        LogOpenFailure(cpPath, "invalid table of contents");
        return false;
    }
    return true;
}

void clRipvane::Close()
{
    // The handle is marked invalid below, so a second Close, or the destructor after an explicit
    // one, does nothing.
    if (pDrive->hDevice == kCdromInvalidHandle) return;
    CdromCloseHandle(pDrive->hDevice);
    pDrive->hDevice = kCdromInvalidHandle;
}

// The disc's own number stands for the record's number that the base class would look up in
// vecTracks.
uint32_t clRipvane::GetTrackNumber(uint32_t n)
{
    return n;
}

uint32_t clRipvane::GetFrameSize()
{
    return kCdromRawSectorBytes;
}

uint32_t clRipvane::GetSampleSize()
{
    return 2;
}

uint32_t clRipvane::GetBits()
{
    return 16;
}

uint32_t clRipvane::GetSampleRate()
{
    return 44100;
}

uint32_t clRipvane::GetCurrentTrackRate()
{
    return 44100;
}

uint32_t clRipvane::GetChannels()
{
    return 2;
}

const TRACK_DATA *clRipvane::EntryOfTrack(uint32_t n) const
{
    // The table lists the tracks from FirstTrack on at index 0.
    const uint32_t uFirst = pDrive->Toc.FirstTrack;
    // n < uFirst is tested before the subtraction, which would wrap otherwise. On a disc with
    // tracks 5 to 8, track 7 is entry 2. The index ends at 98, so the entry after it, which
    // SetTrack and GetTrackLength read, is at most 99.
    if (n == 0 || n < uFirst || n > pDrive->Toc.LastTrack || n - uFirst >= 99) return nullptr;
    return &pDrive->Toc.TrackData[n - uFirst];
}

const TRACK_DATA &clRipvane::LeadOut() const
{
    const uint32_t uFirst = pDrive->Toc.FirstTrack;
    const uint32_t uLast = pDrive->Toc.LastTrack;
    // Tracks 1 to 12 put the lead-out at entry 12.
    const uint32_t uIndex = (uFirst == 0 || uLast < uFirst) ? 0 : std::min(uLast - uFirst + 1, 99u);
    return pDrive->Toc.TrackData[uIndex];
}

// Turns minutes, seconds and frames into a sector number: 4500 sectors a minute, 75 a second, and
// sector 0 at 00:02:00. 03:10:20 gives 13500 + 750 + 20 - 150 = 14120.
int32_t clRipvane::AddressOf(const TRACK_DATA &Entry)
{
    return int32_t(Entry.Address[1]) * 4500 + int32_t(Entry.Address[2]) * 75 +
           int32_t(Entry.Address[3]) - 150;
}

uint32_t clRipvane::Read(void *vpBuffer, uint32_t uFrames)
{
    clSafeMutex Lock(Mutex);
    if (iCurrentSector >= iEndSector) return 0;
    // With 10 sectors left, a request for 16 reads 10 and returns 11760 values; the next call
    // returns 0. The 64-bit minimum holds any uFrames without overflow.
    const uint32_t uCount =
        static_cast<uint32_t>(std::min<int64_t>(int64_t(iEndSector) - iCurrentSector, uFrames));
    if (uCount == 0) return 0;
    if (cd_read_raw(pDrive->hDevice, static_cast<uint32_t>(iCurrentSector), vpBuffer, uCount) !=
        static_cast<int32_t>(uCount))
        throw clXRipvane("clRipvane::ReadRaw(): cd_read_raw()");
    iCurrentSector += static_cast<int32_t>(uCount);
    return uCount * kValuesPerSector;
}

uint32_t clRipvane::GetFirstTrack()
{
    return pDrive->Toc.FirstTrack;
}

uint32_t clRipvane::GetLastTrack()
{
    return pDrive->Toc.LastTrack;
}

bool clRipvane::SetTrack(uint32_t n)
{
    clSafeMutex Lock(Mutex);
    // Both checks come before the first assignment, so a refused track leaves the old selection
    // whole.
    const TRACK_DATA *pEntry = EntryOfTrack(n);
    if (pEntry == nullptr) throw clXRipvane("clRipvane::SetTrack(): invalid track");
    if (pEntry->ucControlAdr & 0x04) throw clXRipvane("clRipvane::SetTrack(): data track!");
    uCurrentTrack = n;
    // The track runs up to the address of the next table entry, which for the last track is the
    // lead-out.
    iStartSector = iCurrentSector = AddressOf(*pEntry);
    // A table whose next entry lies before this one gives an empty track, so
    // that start <= current <= end holds.
    iEndSector = std::max(AddressOf(*(pEntry + 1)), iStartSector);
    return true;
}

uint32_t clRipvane::GetTrack()
{
    return uCurrentTrack;
}

double clRipvane::GetTrackLength(uint32_t n)
{
    const TRACK_DATA *pEntry = EntryOfTrack(n);
    if (pEntry == nullptr) return 0.0;
    return std::max(AddressOf(*(pEntry + 1)) - AddressOf(*pEntry), 0) * kSecondsPerSector;
}

double clRipvane::GetPosition()
{
    return (iCurrentSector - iStartSector) * kSecondsPerSector;
}

double clRipvane::GetRemaining()
{
    return (iEndSector - iCurrentSector) * kSecondsPerSector;
}

double clRipvane::GetTotalRemaining()
{
    return std::max(AddressOf(LeadOut()) - iCurrentSector, 0) * kSecondsPerSector;
}

bool clRipvane::HasPreEmphasis(uint32_t n)
{
    const TRACK_DATA *pEntry = EntryOfTrack(n);
    return pEntry != nullptr && (pEntry->ucControlAdr & 0x01) != 0;
}

namespace {

// Sectors of |iSeconds| seconds, in 64 bits (|INT_MIN| is 2^31).
int64_t SectorsOf(int iSeconds)
{
    const int64_t iMagnitude = iSeconds < 0 ? -int64_t(iSeconds) : int64_t(iSeconds);
    return iMagnitude * 75;
}

} // namespace

void clRipvane::SeekBackward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    // From sector 1500 of a track that starts at 1000, 10 seconds back would be 750 and becomes
    // 1000.
    iCurrentSector = static_cast<int32_t>(
        std::max<int64_t>(int64_t(iCurrentSector) - SectorsOf(iSeconds), iStartSector));
}

void clRipvane::SeekForward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    // A seek past the end stops at iEndSector, where Read returns 0.
    iCurrentSector = static_cast<int32_t>(
        std::min<int64_t>(int64_t(iCurrentSector) + SectorsOf(iSeconds), iEndSector));
}

void clRipvane::SeekTo(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    // Counts from the track's start. SectorsOf drops the sign, so -10 lands at 10 seconds just as
    // 10 does.
    iCurrentSector = static_cast<int32_t>(
        std::min<int64_t>(int64_t(iStartSector) + SectorsOf(iSeconds), iEndSector));
}

bool clRipvane::IsEmpty()
{
    return pDrive->Toc.FirstTrack == 0 && pDrive->Toc.LastTrack == 0;
}
