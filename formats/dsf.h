#pragma once
// clDSF: DSF files (three fixed headers, then the sound data as blocks of one
// channel at a time, least significant bit first unless bits per sample is
// 8, and an ID3v2 tag at the metadata offset), delivered in the common DSD
// layout; and a writer of the same format, used by the tests.
#include <cstddef>
#include <cstdint>

#include "formats/id3tag.h"
#include "formats/sourcedsd.h"
#include "formats/streamreader.h"
#include "foundation/alloc.h"
#include "foundation/fileio.h"

class clDSF : public clSourceDSD {
public:
    // The headers as read or as to be written.
    struct stDSDHeader {
        char szId[5] = {0, 0, 0, 0, 0};
        uint64_t uChunkSize = 0;
        uint64_t uTotalSize = 0;
        uint64_t uMetadataOffset = 0;
    };
    struct stFmtHeader {
        char szId[5] = {0, 0, 0, 0, 0};
        uint64_t uChunkSize = 0;
        uint32_t uVersion = 0;
        uint32_t uFormatId = 0;
        uint32_t uChannelType = 0;
        uint32_t uChannels = 0;
        uint32_t uSampleRate = 0;
        uint32_t uBitsPerSample = 0;
        uint64_t uSampleCount = 0;
        uint32_t uBlockSize = 0;
        uint32_t uReserved = 0;
    };
    struct stDataHeader {
        char szId[5] = {0, 0, 0, 0, 0};
        uint64_t uChunkSize = 0;
    };

    clDSF();
    ~clDSF() override;

    // Failures: clXDSF "clDSF::Open(): clDSF::ReadHeaders(): " + the reason;
    // the reader stays held until Close. A damaged tag only empties the tag.
    void Open(clStreamReader *pReader) override;
    void Close() override;
    // sizeBytes a multiple of block size × channels.
    size_t Read(unsigned char *ucpOut, size_t sizeBytes) override;
    size_t Read_5_1(unsigned char *ucpOut, size_t sizeBytes) override;
    unsigned GetBlockSize() override { return Fmt.uBlockSize; }
    unsigned GetSampleRate() override { return Fmt.uSampleRate; }
    unsigned GetChannels() override { return Fmt.uChannels; }
    uint64_t GetSampleCount() override;
    uint64_t GetFrameCount() override { return Fmt.uSampleCount; }
    void SeekSample(uint64_t uSample) override;
    void SeekFrame(uint64_t uFrame) override;
    uint64_t GetPosition() override { return uDataPos; }
    // channels × (sample count / 8): the sound bytes without the padding.
    uint64_t GetDataSize() override;
    clID3tag *GetID3Tag() override { return &Tag; }

    // The writer: Create, any number of Write, optionally WriteMetadata,
    // then WriteHeaders with the final sample count, then Close.
    // Creates (or truncates) the file and writes provisional headers.
    virtual void Create(const char *cpPath, unsigned uRate, unsigned uChannels);
    // Writes the three headers at the start of the file.
    virtual void WriteHeaders(uint64_t uSampleCount);
    // Sound data already in the file's block layout, most significant bit
    // first; stored bit-reversed unless MSB-first is set. sizeBytes a
    // multiple of block size × channels.
    virtual void Write(const unsigned char *ucpData, size_t sizeBytes);
    // Writes the tag bytes at the current end and records their offset.
    virtual void WriteMetadata(const unsigned char *ucpData, size_t sizeBytes);
    virtual void SetSampleRate(unsigned uRate) { Fmt.uSampleRate = uRate; }
    virtual void SetChannels(unsigned uChannels) { Fmt.uChannels = uChannels; }
    virtual void SetChannelType(unsigned uType) { Fmt.uChannelType = uType; }
    virtual void SetMSBFirst(bool bMSB) { bMSBFirst = bMSB; }
    // Test seam of the writer: the block size of the next headers (4096 when 0).
    void SetBlockSize(unsigned uBlockSize) { Fmt.uBlockSize = uBlockSize; }

    stDSDHeader DSD;
    stFmtHeader Fmt;
    stDataHeader Data;

private:
    void ReadHeaders();
    // Reads and parses a tag at uOffset when its header fits before uEnd.
    void ReadTag(uint64_t uOffset, uint64_t uEnd);
    void RearrangeData(unsigned char *ucpOut, const unsigned char *ucpRaw, size_t sizeBytes) const;
    // Sound bytes of the data chunk, padding included.
    uint64_t SoundBytes() const { return Data.uChunkSize > 12 ? Data.uChunkSize - 12 : 0; }
    uint64_t GroupSize() const { return static_cast<uint64_t>(Fmt.uBlockSize) * Fmt.uChannels; }
    void ClearState();

    bool bMSBFirst;
    uint64_t uDataStart;
    uint64_t uDataPos;
    clStreamReader *pReader;
    clAlloc Metadata;
    clAlignedAlloc RawBuffer;
    clAlignedAlloc Buffer51;
    clFileIO File;
    uint64_t uBytesWritten;
    clID3tag Tag;
};
