#pragma once
// clDSDIFF: DSDIFF files ("FRM8" forms of type "DSD "): the property chunk's
// rate, channels and compression, the sound data put in order by the
// channels' identifiers, and an ID3v2 tag in the form or after it. On a
// network stream only the chunks before the sound data are read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/id3tag.h"
#include "formats/sourcedsd.h"
#include "formats/streamreader.h"
#include "foundation/alloc.h"
#include "foundation/text.h"

// A chunk header: the id as 4 bytes and as text, and the body size.
class clDSDIFFChunk {
public:
    clDSDIFFChunk();
    virtual ~clDSDIFFChunk();
    // Takes a 12-byte header (id, big-endian 64-bit size).
    void SetHeader(const unsigned char *ucpHeader);

    char cId[4];
    char szId[5];
    uint64_t uSize;
};

class clDSDIFFVersChunk : public clDSDIFFChunk {
public:
    // Reads the body after the header; gives the bytes consumed.
    uint64_t Read(clStreamReader *pReader);
    uint32_t uVersion = 0;
};

class clDSDIFFPropChunk : public clDSDIFFChunk {
public:
    // Reads the "PROP" body after the header; gives the bytes consumed.
    // Failures: "clDSDIFFPropChunk::Read(): " + the reason.
    uint64_t Read(clStreamReader *pReader, bool bStream);
    void Reset();
    // The position of channel uChIdx in the file's own layout (b51 false)
    // or in the 5.1 layout.
    unsigned GetChannelId(unsigned uChIdx, bool b51) const;
    // 0 for "DSD ", 1 for "DST "; anything else (or none) throws.
    unsigned GetCompression() const;

    char szPropType[5] = {0, 0, 0, 0, 0};
    uint32_t uSampleRate = 0;
    bool bHasChannels = false;
    uint16_t usChannels = 0;
    std::vector<clString> vChannelIds;
    char szCompression[5] = {0, 0, 0, 0, 0};
    uint8_t ucNameLength = 0;
    clString strCompressionName;
    uint16_t usHours = 0;
    uint8_t ucMinutes = 0;
    uint8_t ucSeconds = 0;
    uint32_t uSamples = 0;
    uint16_t usLoudspeakers = 0;
    std::vector<unsigned> vOwnTable;
    std::vector<unsigned> v51Table;

private:
    void BuildTables();
};

class clDSDIFFDataChunk : public clDSDIFFChunk {
public:
    // Up to uBytes of sound data into vpRaw; gives the count read.
    uint64_t Raw(void *vpRaw, uint64_t uBytes);
    // To the byte holding uFrame in every channel, of uChannels channels.
    void Seek(uint64_t uFrame, unsigned uChannels);

    clStreamReader *pReader = nullptr;
    uint64_t uDataPos = 0;
    uint64_t uDataStart = 0;
};

class clDSDIFFFormChunk : public clDSDIFFChunk {
public:
    // The container parse. Failures: "clDSDIFFFormChunk::Read(): " + reason.
    void Read(clStreamReader *pReader);
    void Reset();

    char szFormType[5] = {0, 0, 0, 0, 0};
    clDSDIFFVersChunk Vers;
    clDSDIFFPropChunk Prop;
    clDSDIFFDataChunk Data;
    bool bHasData = false;
    clID3tag Tag;

private:
    void ReadBody(clStreamReader *pReader);
    // Reads a tag body of uSize bytes (when within the tag limit) and parses
    // it; a damaged tag leaves the tag empty.
    void ReadTag(clStreamReader *pReader, uint64_t uSize);
    void ReadTrailingTag(clStreamReader *pReader);
};

class clDSDIFF : public clSourceDSD {
public:
    clDSDIFF();
    ~clDSDIFF() override;

    // Failures: clXDSDIFF "clDSDIFF::Open(): " + the inner text; the reader
    // stays held until Close.
    void Open(clStreamReader *pReader) override;
    void Close() override;
    // sizeBytes a multiple of the channel count.
    size_t Read(unsigned char *ucpOut, size_t sizeBytes) override;
    size_t Read_5_1(unsigned char *ucpOut, size_t sizeBytes) override;
    // Rate / 600: the bytes of one channel in 1/75 s.
    unsigned GetBlockSize() override { return Form.Prop.uSampleRate / 600; }
    unsigned GetSampleRate() override { return Form.Prop.uSampleRate; }
    unsigned GetChannels() override { return Form.Prop.usChannels; }
    uint64_t GetSampleCount() override;
    uint64_t GetFrameCount() override;
    void SeekSample(uint64_t uSample) override;
    void SeekFrame(uint64_t uFrame) override;
    uint64_t GetPosition() override { return Form.bHasData ? Form.Data.uDataPos : 0; }
    uint64_t GetDataSize() override { return Form.bHasData ? Form.Data.uSize : 0; }
    unsigned GetCompression() override { return Form.Prop.GetCompression(); }
    clID3tag *GetID3Tag() override { return &Form.Tag; }

private:
    // Reads up to uBytes of sound data into the raw buffer.
    uint64_t ReadRaw(uint64_t uBytes);

    clDSDIFFFormChunk Form;
    clStreamReader *pReader;
    clAlignedAlloc RawBuffer;
};
