#pragma once
// clSourceDSD: the abstract reader of a DSD audio file (DSDIFF or DSF), which
// delivers the sound data in one layout: frames of one byte per channel, the
// earliest 1-bit sample in the most significant bit, positions the file does
// not fill holding the idle byte 0xAA. The 5.1 layout orders left, right,
// centre, LFE, left surround, right surround.
#include <cstddef>
#include <cstdint>

#include "formats/id3tag.h"
#include "formats/streamreader.h"
#include "foundation/exception.h"

// The idle pattern of DSD: alternating bits.
constexpr unsigned char DSD_IDLE_BYTE = 0xaa;
// Channel counts above this are refused: the engine converts at most 32.
constexpr unsigned DSD_MAX_CHANNELS = 32;

class clSourceDSD {
public:
    clSourceDSD();
    clSourceDSD(const clSourceDSD &) = delete;
    clSourceDSD &operator=(const clSourceDSD &) = delete;
    virtual ~clSourceDSD();

    // Takes the reader over (also when parsing fails), closing and deleting
    // any reader held before, and parses the headers.
    virtual void Open(clStreamReader *pReader) = 0;
    // Closes and deletes the reader.
    virtual void Close() = 0;
    // Fills sizeBytes bytes of ucpOut in the file's own channel order;
    // returns the count taken from the file (0 at the end of the data).
    virtual size_t Read(unsigned char *ucpOut, size_t sizeBytes) = 0;
    // sizeBytes a multiple of 6: reads sizeBytes / 6 frames into the 5.1
    // layout; returns frames × 6.
    virtual size_t Read_5_1(unsigned char *ucpOut, size_t sizeBytes) = 0;
    // Bytes per channel in one block, the unit of the source's reads.
    virtual unsigned GetBlockSize() = 0;
    // 1-bit samples per second of one channel.
    virtual unsigned GetSampleRate() = 0;
    virtual unsigned GetChannels() = 0;
    // 1-bit samples of all channels together.
    virtual uint64_t GetSampleCount() = 0;
    // 1-bit samples of one channel.
    virtual uint64_t GetFrameCount() = 0;
    // At a sample counted over all channels.
    virtual void SeekSample(uint64_t uSample) = 0;
    // At a sample of one channel, rounded down to whole bytes (DSF: blocks).
    virtual void SeekFrame(uint64_t uFrame) = 0;
    // Bytes of sound data consumed, all channels together.
    virtual uint64_t GetPosition() = 0;
    // Bytes of sound data in the file, all channels together.
    virtual uint64_t GetDataSize() = 0;
    // 0 uncompressed, 1 DST-compressed.
    virtual unsigned GetCompression() { return 0; }
    // The file's tag, or null.
    virtual clID3tag *GetID3Tag() { return nullptr; }

    // Each byte replaced by its bit reversal, in place.
    void ReverseBits(unsigned char *ucpData, size_t sizeCount) const;
    void ReverseBitsCopy(unsigned char *ucpDest, const unsigned char *ucpSrc,
                         size_t sizeCount) const;
    // For every source channel c below uSrcStride and frame k below uFrames:
    // ucpDest[uipMap[c] + k × uDestStride] = ucpSrc[c + k × uSrcStride].
    // Channels whose map entry is uDestStride or above are dropped; bytes no
    // entry names keep what they held. Returns uSrcStride.
    static unsigned ReorderChannels(unsigned char *ucpDest, const unsigned char *ucpSrc,
                                    uint64_t uFrames, const unsigned *uipMap, unsigned uDestStride,
                                    unsigned uSrcStride);

    // Entry i is i with its bit order reversed.
    unsigned char ucBitReverse[256];
};
