// Fuzz target dsdiff: clDSDIFF::Open on the bytes of a DSDIFF file from
// anywhere, as a file and as a stream, then reads and seeks. Bad input fails
// only with clXDSDIFF.
#include "formats/dsdiff.h"
#include "fuzz/formats/dsd_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > 256 * 1024) return 0;
    FuzzDSDFile<clDSDIFF, clXDSDIFF>(pData, uSize, false, true);
    FuzzDSDFile<clDSDIFF, clXDSDIFF>(pData, uSize, true, true);
    return 0;
}
