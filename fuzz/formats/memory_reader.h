#pragma once
// A byte-stream reader over a buffer, for the fuzz targets of the file
// parsers: it acts as a local file (seekable, known size) or as a network
// stream (IsStream true, optionally without seeks), with the file reader's
// rules for out-of-range moves.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/streamreader.h"

class clMemoryReader : public clStreamReader {
public:
    clMemoryReader(const uint8_t *pNewData, size_t uNewSize, bool bNewStream, bool bNewSeekable)
        : clStreamReader("memory:"), pData(pNewData), uSize(uNewSize), uPosition(0),
          bStream(bNewStream), bSeekable(bNewSeekable)
    {
    }
    void Close() override { uPosition = 0; }
    size_t Read(void *vpBuffer, size_t sizeBytes) override
    {
        if (uPosition >= uSize) return 0;
        const size_t uCount = static_cast<size_t>(std::min<uint64_t>(sizeBytes, uSize - uPosition));
        if (uCount > 0) std::memcpy(vpBuffer, pData + uPosition, uCount);
        uPosition += uCount;
        return uCount;
    }
    void Seek(uint64_t uOffset) override
    {
        if (!bSeekable) clStreamReader::Seek(uOffset);
        if (uOffset > uSize) throw clXStreamReader("clMemoryReader::Seek(): beyond the end");
        uPosition = uOffset;
    }
    void Skip(uint64_t uBytes) override
    {
        if (uBytes > uSize - uPosition) throw clXStreamReader("clMemoryReader::Skip(): > EOF");
        uPosition += uBytes;
    }
    uint64_t Tell() override { return uPosition; }
    uint64_t GetSize() override { return bSeekable ? uSize : 0; }
    bool IsEOF() override { return uPosition >= uSize; }
    bool IsStream() override { return bStream; }
    bool IsSeekable() override { return bSeekable; }

private:
    const uint8_t *pData;
    uint64_t uSize;
    uint64_t uPosition;
    bool bStream;
    bool bSeekable;
};
