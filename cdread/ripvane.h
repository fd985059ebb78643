#pragma once
// Ripvane, the CD-reading library: its two exports, which read an audio CD's
// table of contents and raw CD-DA sectors from a drive handle the caller
// opened (platform/cdrom/cdrom.h: CdromCreateFile), and the driver structures
// they pass through.
#include "platform/cdrom/cdrom.h"

#include <cstdint>

#if defined(RIPVANE_BUILD)
#define RIPVANE_EXPORT __attribute__((visibility("default")))
#else
#define RIPVANE_EXPORT
#endif

extern "C" {

// Reads the table of contents into the caller's 804 bytes, which are zeroed
// first (what the drive does not fill stays zero). 0 on success, -1 on
// failure.
RIPVANE_EXPORT int32_t cd_read_toc(int hDevice, CDROM_TOC *pToc);

// Reads uCount raw 2352-byte sectors from logical block address uLBA straight
// into the caller's buffer of at least uCount x 2352 bytes. Returns the
// number of whole sectors delivered (fewer when the drive stopped early), or
// -1 on failure, also for a request of 2^32 bytes or more.
RIPVANE_EXPORT int32_t cd_read_raw(int hDevice, uint32_t uLBA, void *vpBuffer, uint32_t uCount);
}
