// The CD-ROM driver layer over Linux cdrom ioctls, and the disc-image back
// end that stands in for a drive.
#include "platform/cdrom/cdrom.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Gives callers two controls, reading the table of contents and reading raw audio sectors, over
// either a real drive or an image file. CdromDeviceIoControl checks the arguments, looks at
// whether the handle is a regular file, and passes the request to the Image or Drive functions. A
// raw read of an image loads its fault table afresh, then works out how many sectors to deliver.
// Failures are returned as false with errno set. The attempt counts of limited faults are the
// state shared between calls, guarded by a mutex.
constexpr char kImageMagic[16] = {'R', 'I', 'P', 'V', 'A', 'N',  'E',  '-',
                                  'I', 'M', 'A', 'G', 'E', '\0', '\0', '\1'};
constexpr off_t kImageTocOffset = 16;
// The magic takes 16 bytes and the table of contents 804, so the fault count sits at byte 820.
constexpr off_t kImageFaultOffset = kImageTocOffset + sizeof(CDROM_TOC);
constexpr uint32_t kImageFaultBytes = 20;
constexpr uint32_t kImageMaxFaults = 65536;
// Sectors a drive is asked for at once.
constexpr uint32_t kDriveChunk = 75;

struct clFault {
    uint32_t uFirst;
    uint32_t uLast;
    uint32_t uKind; // 0 fail, 1 short
    uint32_t uBytes;
    uint32_t uAttempts; // 0: always
};

// Reads that met each lasting fault, per image file (device, inode, time of
// the last change, so a file written anew starts afresh) and fault.
std::mutex mtxAttempts;
// Entries are not removed, so counts last for the life of the process and across reopened handles.
std::map<std::tuple<dev_t, ino_t, int64_t, int64_t, uint32_t>, uint32_t> mapAttempts;

uint32_t LE32(const uint8_t *upBytes)
{
    return uint32_t(upBytes[0]) | uint32_t(upBytes[1]) << 8 | uint32_t(upBytes[2]) << 16 |
           uint32_t(upBytes[3]) << 24;
}

// Reads exactly sizeBytes at an offset, looping over short reads; returns the
// bytes read (fewer at the end of the file), or -1 on an error.
ssize_t ReadAt(int hFile, void *vpDest, size_t sizeBytes, off_t offPos)
{
    size_t sizeDone = 0;
    while (sizeDone < sizeBytes) {
        const ssize_t iRead = ::pread(hFile, static_cast<uint8_t *>(vpDest) + sizeDone,
                                      sizeBytes - sizeDone, offPos + off_t(sizeDone));
        if (iRead < 0 && errno == EINTR) continue;
        if (iRead < 0) return -1;
        if (iRead == 0) break;
        sizeDone += size_t(iRead);
    }
    return ssize_t(sizeDone);
}

bool Fail(int iError)
{
    errno = iError;
    return false;
}

bool ReadImageHeader(int hFile)
{
    char acMagic[16];
    if (ReadAt(hFile, acMagic, sizeof(acMagic), 0) != ssize_t(sizeof(acMagic))) return false;
    return std::memcmp(acMagic, kImageMagic, sizeof(acMagic)) == 0;
}

bool ReadImageFaults(int hFile, std::vector<clFault> &vecFaults)
{
    uint8_t aucCount[4];
    if (ReadAt(hFile, aucCount, 4, kImageFaultOffset) != 4) return false;
    const uint32_t uCount = LE32(aucCount);
    // Checked before the buffer is sized, so a damaged count can ask for at most 65536 x 20 bytes,
    // about 1.3 MB.
    if (uCount > kImageMaxFaults) return false;
    std::vector<uint8_t> vecBytes(size_t(uCount) * kImageFaultBytes);
    if (ReadAt(hFile, vecBytes.data(), vecBytes.size(), kImageFaultOffset + 4) !=
        ssize_t(vecBytes.size()))
        return false;
    vecFaults.resize(uCount);
    for (uint32_t i = 0; i < uCount; i++) {
        const uint8_t *upEntry = vecBytes.data() + size_t(i) * kImageFaultBytes;
        vecFaults[i] = {LE32(upEntry), LE32(upEntry + 4), LE32(upEntry + 8), LE32(upEntry + 12),
                        LE32(upEntry + 16)};
    }
    return true;
}

// Whether a fault that a read meets is still in force; counts the attempt.
bool FaultActive(const struct stat &st, uint32_t uIndex, const clFault &fault)
{
    if (fault.uAttempts == 0) return true;
    std::lock_guard<std::mutex> lock(mtxAttempts);
    uint32_t &uUsed = mapAttempts[std::make_tuple(st.st_dev, st.st_ino, int64_t(st.st_mtim.tv_sec),
                                                  int64_t(st.st_mtim.tv_nsec), uIndex)];
    // A new key starts at zero. With uAttempts 2, the first two reads that meet the fault see it
    // and the third passes.
    if (uUsed >= fault.uAttempts) return false;
    uUsed++;
    return true;
}

bool ImageReadToc(int hFile, void *vpOut, uint32_t *puBytes)
{
    if (!ReadImageHeader(hFile)) return Fail(EIO);
    CDROM_TOC toc;
    if (ReadAt(hFile, &toc, sizeof(toc), kImageTocOffset) != ssize_t(sizeof(toc))) return Fail(EIO);
    std::memcpy(vpOut, &toc, sizeof(toc));
    *puBytes = sizeof(toc);
    return true;
}

bool ImageRawRead(int hFile, const struct stat &st, uint64_t uLBA, uint32_t uCount, uint8_t *upOut,
                  uint32_t *puBytes)
{
    std::vector<clFault> vecFaults;
    if (!ReadImageHeader(hFile) || !ReadImageFaults(hFile, vecFaults)) return Fail(EIO);
    const uint64_t uEnd = uLBA + uCount; // one past the last sector asked for
    uint64_t uDeliver = uCount;          // sectors before the first failing one
    uint32_t uShort = 0;
    for (uint32_t i = 0; i < vecFaults.size(); i++) {
        const clFault &fault = vecFaults[i];
        // Skips faults outside the range and those with reversed bounds. This must come before
        // FaultActive, which would otherwise use up an attempt on a read that did not meet the
        // fault.
        if (fault.uLast < uLBA || fault.uFirst >= uEnd || fault.uLast < fault.uFirst) continue;
        if (!FaultActive(st, i, fault)) continue;
        // Failing faults cut the read at the earliest bad sector: 10 sectors from LBA 100 with a
        // fault at 104 to 105 deliver 4. A fault that began before uLBA is clamped to it and
        // delivers 0.
        if (fault.uKind == 0)
            uDeliver = std::min<uint64_t>(uDeliver, std::max<uint64_t>(fault.uFirst, uLBA) - uLBA);
        else
            uShort = std::max(uShort, fault.uBytes);
    }
    const off_t offSectors = kImageFaultOffset + 4 + off_t(vecFaults.size()) * kImageFaultBytes;
    const ssize_t iRead = ReadAt(hFile, upOut, size_t(uDeliver) * kCdromRawSectorBytes,
                                 offSectors + off_t(uLBA * kCdromRawSectorBytes));
    if (iRead < 0) return false;
    // Integer division drops a partial sector at the end of the file.
    const uint64_t uSectors = uint64_t(iRead) / kCdromRawSectorBytes;
    // Covers both a fault on the first sector and a start beyond the end of the file.
    if (uSectors == 0) return Fail(EIO);
    // The shortage comes off the byte count alone, and min keeps it from going below zero: 4
    // sectors less 100 bytes report 9308, while the buffer holds all 9408.
    const uint64_t uBytes = uSectors * kCdromRawSectorBytes;
    *puBytes = uint32_t(uBytes - std::min<uint64_t>(uShort, uBytes));
    return true;
}

bool DriveReadToc(int hDevice, void *vpOut, uint32_t *puBytes)
{
    cdrom_tochdr hdr{};
    if (::ioctl(hDevice, CDROMREADTOCHDR, &hdr) != 0) return false;
    // At most 99 tracks plus the lead-out fit the 100 entries of TrackData, so an answer out of
    // range must be refused before the loop writes.
    if (hdr.cdth_trk0 == 0 || hdr.cdth_trk1 < hdr.cdth_trk0 || hdr.cdth_trk1 > 99) return Fail(EIO);
    const uint32_t uTracks = uint32_t(hdr.cdth_trk1) - hdr.cdth_trk0 + 1;
    CDROM_TOC toc{};
    toc.FirstTrack = hdr.cdth_trk0;
    toc.LastTrack = hdr.cdth_trk1;
    for (uint32_t k = 0; k <= uTracks; k++) {
        cdrom_tocentry entry{};
        entry.cdte_track = k < uTracks ? uint8_t(hdr.cdth_trk0 + k) : uint8_t(CDROM_LEADOUT);
        entry.cdte_format = CDROM_MSF;
        if (::ioctl(hDevice, CDROMREADTOCENTRY, &entry) != 0) return false;
        TRACK_DATA &data = toc.TrackData[k];
        // A data track with control 4 and Adr 1 gives 0x14.
        data.ucControlAdr = uint8_t((entry.cdte_ctrl & 0x0F) | (entry.cdte_adr & 0x0F) << 4);
        data.TrackNumber = entry.cdte_track;
        data.Address[1] = entry.cdte_addr.msf.minute;
        data.Address[2] = entry.cdte_addr.msf.second;
        data.Address[3] = entry.cdte_addr.msf.frame;
    }
    // Length leaves out its own two bytes: 10 tracks and the lead-out give 2 + 88 = 90, while the
    // byte count reported below is 92.
    const uint32_t uLength = 2 + 8 * (uTracks + 1);
    toc.Length[0] = uint8_t(uLength >> 8);
    toc.Length[1] = uint8_t(uLength);
    std::memcpy(vpOut, &toc, sizeof(toc));
    *puBytes = 4 + 8 * (uTracks + 1);
    return true;
}

bool DriveRawRead(int hDevice, uint64_t uLBA, uint32_t uCount, uint8_t *upOut, uint32_t *puBytes)
{
    // The kernel's request holds the address as a signed int, so a larger one would wrap.
    if (uLBA + uCount > uint64_t(INT32_MAX)) return Fail(EINVAL);
    uint32_t uDone = 0;
    while (uDone < uCount) {
        cdrom_read_audio request{};
        request.addr.lba = int(uLBA + uDone);
        request.addr_format = CDROM_LBA;
        request.nframes = int(std::min(kDriveChunk, uCount - uDone));
        request.buf = upOut + size_t(uDone) * kCdromRawSectorBytes;
        if (::ioctl(hDevice, CDROMREADAUDIO, &request) != 0) {
            // Keeps the errno of ioctl when nothing was read; after at least one chunk the sectors
            // so far are reported as success.
            if (uDone == 0) return false;
            break;
        }
        uDone += uint32_t(request.nframes);
    }
    *puBytes = uDone * kCdromRawSectorBytes;
    return true;
}

} // namespace

int CdromCreateFile(const char *cpPath)
{
    if (cpPath == nullptr || *cpPath == '\0') {
        errno = ENOENT;
        return kCdromInvalidHandle;
    }
    int hDevice;
    do {
        hDevice = ::open(cpPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (hDevice < 0 && errno == EINTR);
    return hDevice < 0 ? kCdromInvalidHandle : hDevice;
}

bool CdromCloseHandle(int hDevice)
{
    if (hDevice < 0) return Fail(EBADF);
    // On Linux the descriptor is released even when close is interrupted, so a retry could close a
    // handle opened meanwhile by another thread.
    return ::close(hDevice) == 0 || errno == EINTR;
}

bool CdromDeviceIoControl(int hDevice, uint32_t uCode, const void *vpIn, uint32_t uInSize,
                          void *vpOut, uint32_t uOutSize, uint32_t *puBytesReturned)
{
    if (puBytesReturned == nullptr) return Fail(EINVAL);
    *puBytesReturned = 0;
    struct stat st {};
    if (hDevice < 0 || ::fstat(hDevice, &st) != 0) return Fail(EBADF);
    const bool bImage = S_ISREG(st.st_mode);
    if (uCode == IOCTL_CDROM_READ_TOC) {
        if (uInSize != 0 || vpOut == nullptr || uOutSize < sizeof(CDROM_TOC)) return Fail(EINVAL);
        return bImage ? ImageReadToc(hDevice, vpOut, puBytesReturned)
                      : DriveReadToc(hDevice, vpOut, puBytesReturned);
    }
    if (uCode == IOCTL_CDROM_RAW_READ) {
        if (vpIn == nullptr || uInSize != sizeof(RAW_READ_INFO)) return Fail(EINVAL);
        RAW_READ_INFO info;
        std::memcpy(&info, vpIn, sizeof(info));
        if (info.TrackMode != CDDA || info.DiskOffset < 0) return Fail(EINVAL);
        // Multiplied in 64 bits, since a large SectorCount would wrap in 32 bits and pass the size
        // test.
        if (uint64_t(info.SectorCount) * kCdromRawSectorBytes > uOutSize ||
            (vpOut == nullptr && info.SectorCount > 0))
            return Fail(EINVAL);
        if (info.SectorCount == 0) return true;
        // Offsets count 2048-byte sectors although 2352 bytes are delivered: 307200 means LBA 150.
        const uint64_t uLBA = uint64_t(info.DiskOffset) / kCdromCookedSectorBytes;
        auto *upOut = static_cast<uint8_t *>(vpOut);
        return bImage ? ImageRawRead(hDevice, st, uLBA, info.SectorCount, upOut, puBytesReturned)
                      : DriveRawRead(hDevice, uLBA, info.SectorCount, upOut, puBytesReturned);
    }
    return Fail(EINVAL);
}
