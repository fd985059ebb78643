/*
 * Runs one reader type over one input held in memory, so a target only picks the reader, its
 * exception type and the stream flags. A refused open ends the run quietly; later refusals end
 * only their own step, and an exception of a type not caught here escapes to the caller.
 */
#pragma once
// The common drive of the DSD fuzz targets: open, read with both forms to
// the end and seek, checking what every DSD reader promises.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "formats/sourcedsd.h"
#include "fuzz/formats/memory_reader.h"
#include "fuzz/support/check.h"

template <typename Reader, typename Failure>
void FuzzDSDFile(const uint8_t *pData, size_t uSize, bool bStream, bool bSeekable)
{
    Reader File;
    try {
        File.Open(new clMemoryReader(pData, uSize, bStream, bSeekable));
    } catch (const Failure &) {
        return;
    }
    const unsigned uChannels = File.GetChannels();
    FuzzRequire(uChannels > 0 && uChannels <= DSD_MAX_CHANNELS,
                "an open file has 1 to 32 channels");
    File.GetID3Tag();
    try {
        File.GetCompression();
    } catch (const Failure &) {
    }
    // A block size of 0 counts as 1, so the buffer is never empty.
    const uint64_t uBlock = File.GetBlockSize() > 0 ? File.GetBlockSize() : 1;
    if (uBlock > 65536) return;
    for (int iForm = 0; iForm < 2; ++iForm) {
        // With 4096-byte blocks and stereo, the first form asks for 8192 bytes and the 5.1 form
        // for 24576.
        const size_t sizeRead = static_cast<size_t>(uBlock * (iForm == 0 ? uChannels : 6));
        std::vector<unsigned char> vOut(sizeRead);
        try {
            // The first form has moved the position, so the second rewinds.
            if (iForm == 1) File.SeekFrame(0);
            uint64_t uTotal = 0;
            for (int iPass = 0; iPass < 200; ++iPass) {
                const size_t sizeGot = iForm == 0 ? File.Read(vOut.data(), sizeRead)
                                                  : File.Read_5_1(vOut.data(), sizeRead);
                FuzzRequire(sizeGot <= sizeRead, "a read delivers at most what was asked");
                uTotal += sizeGot;
                if (sizeGot == 0) break;
            }
            // The 5.1 form is exempt, as its six-channel output isn't tied to the file's channel
            // count.
            FuzzRequire(iForm == 1 || uTotal <= uSize, "reads deliver at most the file's bytes");
        } catch (const Failure &) {
        } catch (const clXStreamReader &) {
        } catch (const std::runtime_error &) {
        }
    }
    try {
        File.SeekFrame(File.GetFrameCount() / 2);
        File.SeekSample(0);
    } catch (const Failure &) {
    } catch (const clXStreamReader &) {
        // An unseekable stream refuses the move itself.
    }
}
