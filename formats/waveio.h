#pragma once
// clWaveIO: PCM samples and their format from WAVE-family (RIFF, RF64) and
// AIFF files, read through a clStreamReader that the reader takes over. The
// chunk tree is parsed at Open (on a network stream only up to the sample
// data); samples are read as 32-bit integers, doubles or floats and sought
// by frame. Failures throw clXWave; a damaged tag only empties the tag.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/dspop/dspop.h"
#include "formats/id3tag.h"
#include "formats/streamreader.h"
#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/text.h"

// The form of a main chunk: 1 the WAVE family, 2 AIFF, 0 neither.
enum WaveFormType : int32_t { WAVE_FORM_NONE = 0, WAVE_FORM_WAVE = 1, WAVE_FORM_AIFF = 2 };

// One chunk of the tree: its 4-byte id, declared size and owned sub-chunks.
class clWaveChunk {
public:
    clWaveChunk() : uSize(0) {}
    clWaveChunk(const char *cpId, uint64_t uChunkSize);
    clWaveChunk(const clWaveChunk &) = delete;
    clWaveChunk &operator=(const clWaveChunk &) = delete;
    // Deletes the sub-chunks first.
    virtual ~clWaveChunk();

    const clString &GetId() const { return strId; }
    uint64_t GetSize() const { return uSize; }
    // The first sub-chunk with exactly that id, or null.
    clWaveChunk *GetSubChunkById(const char *cpId) const;
    const std::vector<clWaveChunk *> &GetSubChunks() const { return vSubChunks; }

protected:
    clString strId;
    uint64_t uSize;
    std::vector<clWaveChunk *> vSubChunks;
};

// The outer chunk, built by walking the file's chunks from the stream.
class clWaveMainChunk : public clWaveChunk {
public:
    // Walks the chunk tree; throws clXWave (or the stream's and the
    // conversions' own failures). On a stream the walk returns as soon as
    // the format and data chunks are seen.
    explicit clWaveMainChunk(clStreamReader *pStream);

    WaveFormType GetFormType() const;
    uint64_t GetRiffSize() const { return uRiffSize; }
    uint64_t GetDs64DataSize() const { return uDataSize; }

private:
    void Walk(clStreamReader *pStream);

    char szWaveForm[5];
    char szAIFFForm[5];
    uint64_t uRiffSize;
    uint64_t uDataSize;
    uint64_t uSampleCount;
    uint32_t uTableLength;
};

// "fmt " (WAVE family) or "COMM" (AIFF).
class clWaveFormatChunk : public clWaveChunk {
public:
    // Reads the chunk's body from the stream (after its header) and leaves
    // the stream after the padded chunk.
    clWaveFormatChunk(const char *cpId, uint64_t uChunkSize, clStreamReader *pStream,
                      bool bBigEndian);

    uint16_t GetChannels() const;
    // Hz; AIFF through Ext2Int, which throws for rates outside 1..12288000.
    uint32_t GetSampleRate() const;
    // Container width in bytes (bits / 8, rounded down).
    uint16_t GetSampleSize() const;
    // Valid bits: the extensible format's valid-bits field (the container's
    // bits when that is 0), else the container's bits.
    uint16_t GetBits() const;
    // Throws for an unknown extensible sub-format or format tag.
    bool IsFloat() const;
    // The AIFF 80-bit rate as an integer; 0 for a negative exponent.
    uint32_t Ext2Int() const;

private:
    uint16_t Word(size_t uOffset) const;
    uint32_t DWord(size_t uOffset) const;

    bool bHasFmt;
    bool bHasComm;
    uint8_t ucFmt[40];
    uint8_t ucComm[18];
};

// "data" or "SSND": the sample bytes as stream offsets.
class clWaveDataChunk : public clWaveChunk {
public:
    // uDs64DataSize replaces a size of 0xFFFFFFFF when it is above 0.
    clWaveDataChunk(const char *cpId, uint64_t uChunkSize, clStreamReader *pStream, bool bBigEndian,
                    uint64_t uDs64DataSize);

    // To a byte position within the samples; at or past their end:
    // "clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk".
    void Seek(uint64_t uBytePosition);
    // Up to uBytes sample bytes at the current position, never past the end;
    // gives the count delivered.
    uint64_t Read(void *vpBuffer, uint64_t uBytes);

    uint64_t GetStart() const { return uStart; }
    uint64_t GetSampleBytes() const { return uSampleBytes; }
    uint64_t GetCurrent() const { return uCurrent; }
    // Moves the stream to the first sample byte.
    void Rewind();

private:
    uint64_t uStart;
    uint64_t uCurrent;
    uint64_t uEnd;
    uint64_t uSampleBytes;
    clStreamReader *pStream;
    uint32_t uSSNDOffset;
    uint32_t uSSNDBlockSize;
};

// "ID3 " or "id3 ": the raw tag bytes and the tag parsed from them.
class clWaveTagChunk : public clWaveChunk {
public:
    // Reads the body (and the pad byte); a tag that does not parse leaves
    // the tag empty.
    clWaveTagChunk(const char *cpId, uint64_t uChunkSize, clStreamReader *pStream);

    clID3tag &GetID3Tag() { return Tag; }

private:
    clAlloc Raw;
    clID3tag Tag;
};

class clWaveIO {
public:
    clWaveIO();
    clWaveIO(const clWaveIO &) = delete;
    clWaveIO &operator=(const clWaveIO &) = delete;
    // As Close with failures swallowed.
    virtual ~clWaveIO();

    // Closes, takes the stream over (also when Open fails) and parses the
    // chunk tree. Failures: clXWave "clWaveIO::Open(): " + the inner text.
    virtual void Open(clStreamReader *pNewStream);
    // Deletes the chunk tree, closes and deletes the stream.
    virtual void Close();
    // Up to uCount sample values (frames × channels) as N-bit integers,
    // right-aligned and sign-extended; gives the count delivered, fewer only
    // at the end of the data. A float file or an unsupported width or valid
    // bit count: "clWaveIO::Read(): unsupported sample format".
    virtual uint64_t Read32(int32_t *lpOut, uint64_t uCount);
    // The same as doubles (integers scaled by 1 / (2^(N-1) - 1)).
    virtual uint64_t Read64(double *dpOut, uint64_t uCount);
    // The same as floats.
    virtual uint64_t Read32f(float *fpOut, uint64_t uCount);

    // Sample bytes / container width; 0 when the width is 0.
    uint64_t GetSampleCount();
    // GetSampleCount / channels; 0 when either is 0.
    uint64_t GetFrameCount();
    // To that frame; at or past the frame count fails (nothing moves).
    void Seek(uint64_t uFrame);

    clWaveMainChunk *GetMainChunk();
    clWaveFormatChunk *GetFormatChunk();
    clWaveDataChunk *GetDataChunk();
    // Null when the file has no tag chunk.
    clWaveTagChunk *GetTagChunk() { return pTagChunk; }

private:
    // The integer core: up to uCount values as N-bit integers into lpOut.
    uint64_t Read(int32_t *lpOut, uint64_t uCount);
    // Bounded read of up to uCount values of uWidth bytes into vpOut.
    uint64_t ReadValues(void *vpOut, uint64_t uCount, unsigned uWidth);

    clStreamReader *pStream;
    clWaveMainChunk *pMainChunk;
    clWaveFormatChunk *pFormatChunk;
    clWaveDataChunk *pDataChunk;
    clWaveTagChunk *pTagChunk;
    clDSPOp *pDSP;
    clAlignedAlloc RawBuffer;
    clAlignedAlloc ConvBuffer;
};
