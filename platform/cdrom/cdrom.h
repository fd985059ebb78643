#pragma once
// The CD-ROM driver layer: a drive (or a disc image standing in for one)
// opened by path, and the driver's two controls, reading the table of
// contents and raw CD-DA sectors, with the Windows-shaped structures they
// pass.
//
// Disc image format (all numbers little-endian):
//   16 bytes   header "RIPVANE-IMAGE\0\0\1"
//   804 bytes  the table of contents (CDROM_TOC) as a read delivers it
//   4 bytes    fault count n
//   n x 20     faults: first LBA, last LBA (uint32 each), kind (uint32: 0 the
//              read fails, 1 it delivers `bytes` bytes short), bytes (uint32),
//              attempts (uint32: how many reads that meet the fault it lasts;
//              0 for always)
//   ...        raw 2352-byte sectors from LBA 0 on
// A read that meets a failing sector delivers the sectors before it, or fails
// when it is the first; sectors beyond the end of the file fail the same way.
#include <cstddef>
#include <cstdint>

// One entry of the table of contents. Control is the low four bits of
// ucControlAdr (bit 0: pre-emphasis, bit 2: data track), Adr the high four.
struct TRACK_DATA {
    uint8_t Reserved;
    uint8_t ucControlAdr;
    uint8_t TrackNumber; // 0xAA for the lead-out
    uint8_t Reserved1;
    uint8_t Address[4]; // 0, minutes, seconds, frames (75 a second)
};

struct CDROM_TOC {
    uint8_t Length[2]; // bytes that follow, most significant first
    uint8_t FirstTrack;
    uint8_t LastTrack;
    TRACK_DATA TrackData[100]; // tracks in order from FirstTrack, then the lead-out
};

enum TRACK_MODE_TYPE : int32_t { YellowMode2 = 0, XAForm2 = 1, CDDA = 2 };

// The request of a raw read.
struct RAW_READ_INFO {
    int64_t DiskOffset;   // first sector's LBA x 2048
    uint32_t SectorCount; // sectors to read
    TRACK_MODE_TYPE TrackMode;
};

static_assert(sizeof(TRACK_DATA) == 8, "TRACK_DATA is 8 bytes");
static_assert(offsetof(TRACK_DATA, Address) == 4, "TRACK_DATA address at 4");
static_assert(sizeof(CDROM_TOC) == 804, "CDROM_TOC is 804 bytes");
static_assert(offsetof(CDROM_TOC, TrackData) == 4, "CDROM_TOC entries at 4");
static_assert(sizeof(RAW_READ_INFO) == 16, "RAW_READ_INFO is 16 bytes");
static_assert(offsetof(RAW_READ_INFO, SectorCount) == 8, "RAW_READ_INFO count at 8");
static_assert(offsetof(RAW_READ_INFO, TrackMode) == 12, "RAW_READ_INFO mode at 12");

constexpr uint32_t IOCTL_CDROM_READ_TOC = 0x24000;
constexpr uint32_t IOCTL_CDROM_RAW_READ = 0x2403E;
constexpr uint32_t kCdromRawSectorBytes = 2352;
constexpr uint32_t kCdromCookedSectorBytes = 2048;

// The invalid handle.
constexpr int kCdromInvalidHandle = -1;

// Opens a drive ("/dev/sr0") or a disc image for reading (non-blocking, so a
// drive without a disc opens; close-on-exec). Returns the handle, or
// kCdromInvalidHandle with errno set.
int CdromCreateFile(const char *cpPath);
// Closes a handle; false with errno set on failure.
bool CdromCloseHandle(int hDevice);

// Runs one driver control on a handle and reports the bytes written to the
// output through *puBytesReturned. Only the two controls above are known:
//   IOCTL_CDROM_READ_TOC: no input; output at least 804 bytes (CDROM_TOC).
//   IOCTL_CDROM_RAW_READ: input a RAW_READ_INFO (16 bytes, TrackMode CDDA);
//     output at least SectorCount x 2352 bytes, written sector by sector
//     straight from the drive. A failure after some sectors returns true with
//     the shorter byte count; a failure on the first returns false.
// Every other code, or a wrong size, fails with EINVAL. Returns false with
// errno set on failure.
bool CdromDeviceIoControl(int hDevice, uint32_t uCode, const void *vpIn, uint32_t uInSize,
                          void *vpOut, uint32_t uOutSize, uint32_t *puBytesReturned);
