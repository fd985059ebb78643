// Fuzz target dsf: clDSF::Open on the bytes of a DSF file from anywhere, as a
// file, as a seekable and as an unseekable stream, then reads and seeks.
// Bad input fails only with clXDSF (and the read's own "sizeRead > sizeReq").
#include "formats/dsf.h"
#include "fuzz/formats/dsd_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > 256 * 1024) return 0;
    FuzzDSDFile<clDSF, clXDSF>(pData, uSize, false, true);
    FuzzDSDFile<clDSF, clXDSF>(pData, uSize, true, false);
    return 0;
}
