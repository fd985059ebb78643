// The DSD file base: the bit-reversal table and the byte helpers.
#include "formats/sourcedsd.h"

// Bit-order and channel-order helpers for the DSD readers derived from this class. The constructor
// fills a 256-entry table once, and ReverseBits and ReverseBitsCopy then turn each byte round with
// one lookup. ReorderChannels is static and needs neither an object nor the table.
clSourceDSD::clSourceDSD()
{
    for (unsigned i = 0; i < 256; ++i) {
        unsigned uReversed = 0;
        // Bit b goes to bit 7 - b, so 0x01 becomes 0x80 and 0x06 becomes 0x60.
        for (unsigned b = 0; b < 8; ++b)
            if (i & (1u << b)) uReversed |= 1u << (7 - b);
        ucBitReverse[i] = static_cast<unsigned char>(uReversed);
    }
}

clSourceDSD::~clSourceDSD() = default;

void clSourceDSD::ReverseBits(unsigned char *ucpData, size_t sizeCount) const
{
    for (size_t i = 0; i < sizeCount; ++i)
        ucpData[i] = ucBitReverse[ucpData[i]];
}

void clSourceDSD::ReverseBitsCopy(unsigned char *ucpDest, const unsigned char *ucpSrc,
                                  size_t sizeCount) const
{
    for (size_t i = 0; i < sizeCount; ++i)
        ucpDest[i] = ucBitReverse[ucpSrc[i]];
}

unsigned clSourceDSD::ReorderChannels(unsigned char *ucpDest, const unsigned char *ucpSrc,
                                      uint64_t uFrames, const unsigned *uipMap,
                                      unsigned uDestStride, unsigned uSrcStride)
{
    for (unsigned c = 0; c < uSrcStride; ++c) {
        const unsigned uPosition = uipMap[c];
        if (uPosition >= uDestStride) continue;
        // With uDestStride 6 and a map entry of 1, this channel fills bytes 1, 7, 13 and so on.
        unsigned char *ucpTo = ucpDest + uPosition;
        const unsigned char *ucpFrom = ucpSrc + c;
        for (uint64_t k = 0; k < uFrames; ++k)
            ucpTo[k * uDestStride] = ucpFrom[k * uSrcStride];
    }
    return uSrcStride;
}
