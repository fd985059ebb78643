// Ripvane reads the table of contents and the raw audio sectors of an audio
// CD for the player's CD source. The library keeps no state between calls and
// allocates nothing: it passes the driver's structures through.
#include "cdread/ripvane.h"

#include <cstring>

int32_t cd_read_toc(int hDevice, CDROM_TOC *pToc)
{
    if (pToc == nullptr) return -1;
    std::memset(pToc, 0, sizeof(CDROM_TOC));
    uint32_t uBytes = 0;
    if (!CdromDeviceIoControl(hDevice, IOCTL_CDROM_READ_TOC, nullptr, 0, pToc, sizeof(CDROM_TOC),
                              &uBytes))
        return -1;
    return 0;
}

int32_t cd_read_raw(int hDevice, uint32_t uLBA, void *vpBuffer, uint32_t uCount)
{
    // The output size must be a 32-bit number of bytes.
    const uint64_t uOutSize = uint64_t(uCount) * kCdromRawSectorBytes;
    if (uOutSize > UINT32_MAX) return -1;
    RAW_READ_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.DiskOffset = int64_t(uLBA) * kCdromCookedSectorBytes;
    info.SectorCount = uCount;
    info.TrackMode = CDDA;
    uint32_t uBytes = 0;
    if (!CdromDeviceIoControl(hDevice, IOCTL_CDROM_RAW_READ, &info, sizeof(info), vpBuffer,
                              uint32_t(uOutSize), &uBytes))
        return -1;
    return int32_t(uBytes / kCdromRawSectorBytes);
}
