// Fuzz target cdimage: the audio CD source on a disc image from anywhere:
// the input is the image after its 16-byte header (the table of contents as
// a drive delivers it, the fault table, the raw sectors), written to a file
// of this process and opened as a drive. Open never throws and accepts only
// track numbers 1 to 99 in order; every track's length, position and
// remaining time are at least 0; a track reads at most its own sectors, in
// whole sectors, and a failure is a clXRipvane.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "sources/ripvane.h"

namespace {

const size_t uMaxInput = 64 * 1024;
const uint32_t uValuesPerSector = kCdromRawSectorBytes / 2;

std::string ImagePath()
{
    return "/tmp/aurivale-fuzz-cdimage-" + std::to_string(getpid()) + ".img";
}

void RemoveImage()
{
    unlink(ImagePath().c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    static const bool bCleanUp = std::atexit(RemoveImage) == 0;
    (void)bCleanUp;
    if (uSize > uMaxInput) return 0;
    const std::string strPath = ImagePath();
    {
        std::ofstream File(strPath, std::ios::binary | std::ios::trunc);
        File.write("RIPVANE-IMAGE\0\0\1", 16);
        File.write(reinterpret_cast<const char *>(pData), static_cast<std::streamsize>(uSize));
    }
    clRipvane Disc;
    if (!Disc.Open(strPath.c_str())) return 0;
    const uint32_t uFirst = Disc.GetFirstTrack();
    const uint32_t uLast = Disc.GetLastTrack();
    FuzzRequire(uFirst >= 1 && uFirst <= uLast && uLast <= 99,
                "an open disc numbers its tracks 1 to 99 in order");
    std::vector<int16_t> vOut(4 * uValuesPerSector);
    for (uint32_t n = uFirst; n <= uLast; ++n) {
        const double dLength = Disc.GetTrackLength(n);
        FuzzRequire(std::isfinite(dLength) && dLength >= 0.0, "a track's length is at least 0");
        try {
            Disc.SetTrack(n);
        } catch (const clXRipvane &) {
            continue;
        }
        FuzzRequire(Disc.GetPosition() == 0.0, "a selected track starts at its start");
        FuzzRequire(Disc.GetRemaining() >= 0.0 && Disc.GetTotalRemaining() >= 0.0,
                    "the remaining times are at least 0");
        uint64_t uSectors = 0;
        try {
            for (int iPass = 0; iPass < 8; ++iPass) {
                const uint32_t uValues = Disc.Read(vOut.data(), 4);
                FuzzRequire(uValues <= vOut.size() && uValues % uValuesPerSector == 0,
                            "a read delivers whole sectors, at most those asked");
                uSectors += uValues / uValuesPerSector;
                if (uValues < vOut.size()) break;
            }
        } catch (const clXRipvane &) {
        }
        FuzzRequire(double(uSectors) / 75.0 <= dLength + 1e-9,
                    "a track reads at most its own sectors");
        Disc.SeekTo(-5);
        Disc.SeekForward(3);
        Disc.SeekBackward(1);
        FuzzRequire(Disc.GetPosition() >= 0.0 && Disc.GetRemaining() >= 0.0,
                    "a seek stays inside the track");
    }
    return 0;
}
