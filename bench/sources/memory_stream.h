#pragma once
// A stream reader over bytes held in memory, for the readers' benchmarks.
#include <algorithm>
#include <cstring>
#include <string>

#include "formats/streamreader.h"

class clMemoryStream : public clStreamReader {
public:
    // strData must outlive the reader; cpName is its name (the readers pick
    // a format by its extension).
    clMemoryStream(const std::string &strData, const char *cpName = "memory")
        : clStreamReader(clString(cpName)), strBytes(strData), uPosition(0)
    {
    }
    void Close() override {}
    size_t Read(void *vpBuffer, size_t sizeBytes) override
    {
        const size_t n = std::min<size_t>(sizeBytes, strBytes.size() - uPosition);
        std::memcpy(vpBuffer, strBytes.data() + uPosition, n);
        uPosition += n;
        return n;
    }
    void Seek(uint64_t uOffset) override
    {
        uPosition = std::min<uint64_t>(uOffset, strBytes.size());
    }
    void Skip(uint64_t uBytes) override { Seek(uPosition + uBytes); }
    uint64_t Tell() override { return uPosition; }
    uint64_t GetSize() override { return strBytes.size(); }
    bool IsEOF() override { return uPosition >= strBytes.size(); }
    bool IsStream() override { return false; }
    bool IsSeekable() override { return true; }

private:
    const std::string &strBytes;
    uint64_t uPosition;
};
