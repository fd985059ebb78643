// The WAV-family reader: the chunk walk of RIFF, RF64 and AIFF files, the
// format, data and tag chunks, and the three read forms.
#include "formats/waveio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Values per pass through the scratch buffers.
constexpr uint64_t READ_BLOCK = 65536;

// The readers build numbers byte by byte, so neither the host's byte order nor the alignment of
// the pointer matters. Bytes 44 AC (hex) give 0xAC44, which is 44100.
uint16_t LE16(const uint8_t *cp)
{
    return static_cast<uint16_t>(cp[0] | cp[1] << 8);
}
uint16_t BE16(const uint8_t *cp)
{
    return static_cast<uint16_t>(cp[0] << 8 | cp[1]);
}
uint32_t LE32(const uint8_t *cp)
{
    // The casts come before the shifts because a top byte of 0x80 or more, shifted by 24 as a
    // signed int, would run into the sign bit.
    return static_cast<uint32_t>(cp[0]) | static_cast<uint32_t>(cp[1]) << 8 |
           static_cast<uint32_t>(cp[2]) << 16 | static_cast<uint32_t>(cp[3]) << 24;
}
uint32_t BE32(const uint8_t *cp)
{
    return static_cast<uint32_t>(cp[0]) << 24 | static_cast<uint32_t>(cp[1]) << 16 |
           static_cast<uint32_t>(cp[2]) << 8 | static_cast<uint32_t>(cp[3]);
}
uint64_t LE64(const uint8_t *cp)
{
    return static_cast<uint64_t>(LE32(cp)) | static_cast<uint64_t>(LE32(cp + 4)) << 32;
}
uint64_t BE64(const uint8_t *cp)
{
    return static_cast<uint64_t>(BE32(cp)) << 32 | static_cast<uint64_t>(BE32(cp + 4));
}

// Sizes from a file can be close to 2^64. Clamping keeps a sum beyond every real offset, where a
// wrapped one would look like a small valid position.
uint64_t AddSaturated(uint64_t uA, uint64_t uB)
{
    return uA > UINT64_MAX - uB ? UINT64_MAX : uA + uB;
}

const char *const MANDATORY_MISSING =
    "clWaveMainChunk::clWaveMainChunk(): mandatory chunks missing";
const char *const UNSUPPORTED_FORMAT = "clWaveIO::Read(): unsupported sample format";

// The sub-format GUIDs of the extensible format, in file byte order.
const uint8_t GUID_FLOAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
const uint8_t GUID_PCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// Reads and drops the pad byte of an odd-sized chunk; a file may end
// without it.
void SkipPad(clStreamReader *pStream, uint64_t uSize)
{
    // Chunk bodies are padded to an even length that the size field leaves out: a size of 15 is
    // followed by one extra byte, a size of 16 by none.
    if ((uSize & 1) == 0) return;
    uint8_t ucPad;
    pStream->Read(&ucPad, 1);
}

// Passes over uBytes; false when a file is too short for them (its chunk
// walk ends there instead of failing).
bool SkipOver(clStreamReader *pStream, bool bStream, uint64_t uBytes)
{
    if (uBytes == 0) return true;
    if (!bStream) {
        // Only files are measured, and a size of 0 means unknown, which goes straight to Skip.
        // Testing uNow > uSize first keeps the subtraction from wrapping.
        const uint64_t uSize = pStream->GetSize();
        const uint64_t uNow = pStream->Tell();
        if (uSize != 0 && (uNow > uSize || uBytes > uSize - uNow)) return false;
    }
    pStream->Skip(uBytes);
    return true;
}

// A file whose data chunk holds no sample byte (refused by Open).
struct EmptyData {};

} // namespace

// Chunks.

clWaveChunk::clWaveChunk(const char *cpId, uint64_t uChunkSize) : strId(cpId), uSize(uChunkSize) {}

// A chunk owns its sub-chunks, so pointers handed out by GetSubChunkById end with the parent.
clWaveChunk::~clWaveChunk()
{
    for (clWaveChunk *pChunk : vSubChunks)
        delete pChunk;
}

clWaveChunk *clWaveChunk::GetSubChunkById(const char *cpId) const
{
    // The first match wins when an id occurs twice. Walk relies on the same order when it rewinds
    // to the first data chunk.
    for (clWaveChunk *pChunk : vSubChunks)
        if (pChunk->GetId() == cpId) return pChunk;
    return nullptr;
}

clWaveMainChunk::clWaveMainChunk(clStreamReader *pStream)
    : szWaveForm{0, 0, 0, 0, 0}, szAIFFForm{0, 0, 0, 0, 0}, uRiffSize(0), uDataSize(0),
      uSampleCount(0), uTableLength(0)
{
    // If the walk throws, the base class is already constructed, so its destructor still frees the
    // sub-chunks gathered so far.
    Walk(pStream);
}

// Walk fills at most one of the two form strings, and only after the form type was accepted, so a
// non-empty string identifies the form.
WaveFormType clWaveMainChunk::GetFormType() const
{
    if (szWaveForm[0] != '\0') return WAVE_FORM_WAVE;
    if (szAIFFForm[0] != '\0') return WAVE_FORM_AIFF;
    return WAVE_FORM_NONE;
}

// Reads the file header, then one chunk per turn, leaving the stream at the start of the next
// chunk each time. A file is walked to its end and rewound to its samples; a stream, which cannot
// go back, is walked only until two mandatory chunks were met.
void clWaveMainChunk::Walk(clStreamReader *pStream)
{
    const bool bStream = pStream->IsStream();
    uint8_t ucHeader[12];
    if (pStream->Read(ucHeader, 8) < 8) throw clXWave(MANDATORY_MISSING);
    const char *cpId = reinterpret_cast<const char *>(ucHeader);
    bool bBigEndian;
    char szForm[5] = {0, 0, 0, 0, 0};
    if (std::memcmp(cpId, "RIFF", 4) == 0 || std::memcmp(cpId, "RF64", 4) == 0 ||
        std::memcmp(cpId, "riff", 4) == 0 || std::memcmp(cpId, "rf64", 4) == 0) {
        bBigEndian = false;
        uSize = LE32(ucHeader + 4);
        // The count is not needed: szForm starts as zeros, so a short read leaves a shorter string
        // that fails the comparison.
        pStream->Read(szForm, 4);
        if (std::strcmp(szForm, "WAVE") != 0 && std::strcmp(szForm, "wave") != 0)
            throw clXWave("clWaveMainChunk::clWaveMainChunk(): not a WAVE file");
        std::memcpy(szWaveForm, szForm, 5);
    } else if (std::memcmp(cpId, "FORM", 4) == 0) {
        bBigEndian = true;
        uSize = BE32(ucHeader + 4);
        pStream->Read(szForm, 4);
        if (std::strcmp(szForm, "AIFF") != 0)
            throw clXWave("clWaveMainChunk::clWaveMainChunk(): not an AIFF file");
        std::memcpy(szAIFFForm, szForm, 5);
    } else {
        throw clXWave(MANDATORY_MISSING);
    }
    strId = clString(cpId, 4, 0);

    // The declared size covers the four bytes of the form type, which have already been read. A
    // size of 4 or less therefore has no room for a chunk.
    uint64_t uConsumed = 4;
    if (uConsumed >= uSize) throw clXWave(MANDATORY_MISSING);
    int iMandatory = 0;
    clWaveDataChunk *pFirstData = nullptr;
    for (;;) {
        uint8_t ucChunk[8];
        const size_t sizeGot = pStream->Read(ucChunk, 8);
        uConsumed = AddSaturated(uConsumed, sizeGot);
        // Running out of bytes between chunks is an ordinary end; the count of mandatory chunks
        // after the loop decides whether the file is usable.
        if (sizeGot < 8) break;
        char szChunkId[5] = {0, 0, 0, 0, 0};
        std::memcpy(szChunkId, ucChunk, 4);
        const uint64_t uChunkSize = bBigEndian ? BE32(ucChunk + 4) : LE32(ucChunk + 4);
        std::unique_ptr<clWaveChunk> pChunk;
        bool bEnd = false;
        // Holds the 64-bit sizes of files too large for 32-bit fields. It has to precede the data
        // chunk, whose constructor is handed uDataSize.
        if (!bBigEndian && std::strcmp(szChunkId, "ds64") == 0) {
            if (uChunkSize != 28)
                throw clXWave("clWaveMainChunk::clWaveMainChunk(): 'ds64' chunk size mismatch");
            uint8_t ucDs64[28];
            const size_t sizeDs64 = pStream->Read(ucDs64, 28);
            uConsumed = AddSaturated(uConsumed, sizeDs64);
            if (sizeDs64 < 28) break;
            uRiffSize = LE64(ucDs64);
            uDataSize = LE64(ucDs64 + 8);
            uSampleCount = LE64(ucDs64 + 16);
            uTableLength = LE32(ucDs64 + 24);
            if (uTableLength > 0)
                throw clXWave("clWaveMainChunk::clWaveMainChunk(): 'ds64' unsupported table size");
            // 0xffffffff in the 32-bit field is a placeholder for "see ds64"; another value there
            // stays in force.
            if (uSize == 0xffffffffu && uRiffSize > 0) uSize = uRiffSize;
            // The 28 body bytes are already in uConsumed, so the entry is recorded with size 0 to
            // keep them from being counted again below.
            pChunk.reset(new clWaveChunk("", 0));
        } else if ((!bBigEndian && std::strcmp(szChunkId, "fmt ") == 0) ||
                   (bBigEndian && std::strcmp(szChunkId, "COMM") == 0)) {
            // The constructor consumes the body and its pad byte, so the walk needs no skip of its
            // own here.
            pChunk.reset(new clWaveFormatChunk(szChunkId, uChunkSize, pStream, bBigEndian));
            ++iMandatory;
        } else if ((!bBigEndian && std::strcmp(szChunkId, "data") == 0) ||
                   (bBigEndian && std::strcmp(szChunkId, "SSND") == 0)) {
            // Taken before the constructor runs, because for SSND that reads 8 bytes of the body
            // and the distance to the next chunk counts from the body's start.
            const uint64_t uBodyStart = pStream->Tell();
            clWaveDataChunk *pData =
                new clWaveDataChunk(szChunkId, uChunkSize, pStream, bBigEndian, uDataSize);
            pChunk.reset(pData);
            // Kept for the rewind after the loop; a later data chunk does not replace it.
            if (pFirstData == nullptr) pFirstData = pData;
            ++iMandatory;
            if (!bStream) {
                // Past the body and its pad byte; a file that ends inside the
                // body ends its walk here and its reads end early.
                const uint64_t uBodyEnd = AddSaturated(uBodyStart, pData->GetSize());
                const uint64_t uNext = AddSaturated(uBodyEnd, pData->GetSize() & 1);
                const uint64_t uFileSize = pStream->GetSize();
                if (uFileSize != 0 && uNext > uFileSize)
                    bEnd = true;
                else
                    pStream->Seek(uNext);
            }
        } else if (std::strcmp(szChunkId, "ID3 ") == 0 ||
                   (!bBigEndian && std::strcmp(szChunkId, "id3 ") == 0)) {
            // The limit bounds the memory the tag chunk allocates for its body. The sum cannot
            // overflow, since uChunkSize came from a 32-bit field.
            if (uChunkSize + (uChunkSize & 1) <= ID3TAG_SIZE_LIMIT) {
                pChunk.reset(new clWaveTagChunk(szChunkId, uChunkSize, pStream));
            } else {
                // Far beyond any real tag: passed over, the file has no tag.
                pChunk.reset(new clWaveChunk(szChunkId, uChunkSize));
                bEnd = !SkipOver(pStream, bStream, uChunkSize + (uChunkSize & 1));
            }
        } else {
            // Other chunks leave only their id and size; the body is passed over unread.
            pChunk.reset(new clWaveChunk(szChunkId, uChunkSize));
            bEnd = !SkipOver(pStream, bStream, uChunkSize + (uChunkSize & 1));
        }
        // Read back from the chunk because a data chunk may have replaced a placeholder size with
        // the 64-bit one, and read before release() empties the pointer.
        const uint64_t uRecorded = pChunk->GetSize();
        vSubChunks.push_back(pChunk.release());
        // Going on would consume the samples. When the data chunk is the second one met, the
        // stream now stands on its first sample byte; chunks behind it, tags included, are not
        // seen.
        if (bStream && iMandatory >= 2) return;
        if (bEnd) break;
        uConsumed = AddSaturated(uConsumed, AddSaturated(uRecorded, uRecorded & 1));
        // Bytes after the declared size are not looked at, even if they resemble chunks.
        if (uConsumed >= uSize) break;
    }
    if (iMandatory < 2) throw clXWave(MANDATORY_MISSING);
    // An empty data chunk is refused by clWaveIO::Open, which names the fault.
    if (!bStream && pFirstData != nullptr && pFirstData->GetSampleBytes() > 0) pFirstData->Rewind();
}

clWaveFormatChunk::clWaveFormatChunk(const char *cpId, uint64_t uChunkSize, clStreamReader *pStream,
                                     bool bBigEndian)
    : clWaveChunk(cpId, uChunkSize), bHasFmt(false), bHasComm(false), ucFmt{}, ucComm{}
{
    if (!bBigEndian) {
        // The later accessors reach up to byte 39, the end of the sub-format GUID. ucFmt starts as
        // zeros, so fields beyond a short chunk read as 0: with 14 bytes the bit depth is 0.
        if (uChunkSize < 14 || uChunkSize > 40)
            throw clXWave("clWaveFormatChunk::clWaveFormatChunk(): data size error");
        pStream->Read(ucFmt, static_cast<size_t>(uChunkSize));
        SkipPad(pStream, uChunkSize);
        bHasFmt = true;
        const uint16_t usTag = LE16(ucFmt);
        // 1 is integer PCM, 3 is float and 0xfffe is the extensible form, whose real type IsFloat
        // takes from the GUID.
        if (usTag != 1 && usTag != 3 && usTag != 0xfffe)
            throw clXWave(("clWaveFormatChunk::clWaveFormatChunk(): unsupported format " +
                           std::to_string(usTag))
                              .c_str());
        return;
    }
    if (uChunkSize < 18) throw clXWave("clWaveFormatChunk::clWaveFormatChunk(): data size error");
    pStream->Read(ucComm, 18);
    bHasComm = true;
    // The 18 bytes read are an even number, so the pad depends on the whole size alone: a chunk of
    // 23 leaves 5 bytes and 1 pad byte.
    const uint64_t uRest = uChunkSize - 18 + (uChunkSize & 1);
    if (uRest > 0) pStream->Skip(uRest);
}

uint16_t clWaveFormatChunk::Word(size_t uOffset) const
{
    // Offsets used with Word and DWord: 0 tag, 2 channels, 4 sample rate, 14 container bits, 16
    // extension size, 18 valid bits.
    return LE16(ucFmt + uOffset);
}

uint32_t clWaveFormatChunk::DWord(size_t uOffset) const
{
    return LE32(ucFmt + uOffset);
}

uint16_t clWaveFormatChunk::GetChannels() const
{
    if (bHasFmt) return Word(2);
    if (bHasComm) return BE16(ucComm);
    return 0;
}

uint32_t clWaveFormatChunk::GetSampleRate() const
{
    if (bHasFmt) return DWord(4);
    if (bHasComm) return Ext2Int();
    return 0;
}

// Bytes one value occupies in the file, from the container's bits: 24 gives 3. The division rounds
// down, so fewer than 8 bits give 0, which GetSampleCount and Seek check for.
uint16_t clWaveFormatChunk::GetSampleSize() const
{
    if (bHasFmt) return static_cast<uint16_t>(Word(14) / 8);
    if (bHasComm) return static_cast<uint16_t>(BE16(ucComm + 6) / 8);
    return 0;
}

uint16_t clWaveFormatChunk::GetBits() const
{
    if (bHasFmt) {
        // An extensible header can declare fewer valid bits than its container has. With 24 valid
        // bits in 32 this returns 24 while GetSampleSize stays 4, and Read shifts the difference
        // out.
        if (Word(16) == 22 && Word(0) == 0xfffe && Word(18) != 0) return Word(18);
        return Word(14);
    }
    if (bHasComm) return BE16(ucComm + 6);
    return 0;
}

bool clWaveFormatChunk::IsFloat() const
{
    // A COMM chunk is always taken as integer, so float samples occur only with a fmt header.
    if (!bHasFmt) return false;
    const uint16_t usTag = Word(0);
    // The GUID counts only when the extension has its full 22 bytes. An extensible tag with
    // another extension size falls through to the throw at the end.
    if (Word(16) == 22 && usTag == 0xfffe) {
        if (std::memcmp(ucFmt + 24, GUID_FLOAT, 16) == 0) return true;
        if (std::memcmp(ucFmt + 24, GUID_PCM, 16) == 0) return false;
        throw clXWave("clWaveFormatChunk::IsFloat(): unsupported format");
    }
    if (usTag == 3) return true;
    if (usTag == 1) return false;
    throw clXWave(
        ("clWaveFormatChunk::IsFloat(): unsupported format: " + std::to_string(usTag)).c_str());
}

// Converts the 80-bit extended sample rate of a COMM chunk: a 16-bit exponent field biased by
// 16383, then a 64-bit mantissa with an explicit integer bit.
uint32_t clWaveFormatChunk::Ext2Int() const
{
    // For 44100 the field is 0x400E, or 16398, which gives exponent 15. The mantissa AC44 followed
    // by zeros, shifted right by 63 - 15 = 48, is 0xAC44 = 44100. A negative exponent means a rate
    // below 1, returned as 0.
    const int16_t sExponent = static_cast<int16_t>(static_cast<uint16_t>(BE16(ucComm + 8) - 16383));
    if (sExponent < 0) return 0;
    // The range is checked on the whole value, before it is cut to 32 bits.
    if (sExponent > 63) throw clXWave("clWaveFormatChunk::Ext2Int(): range error");
    const uint64_t uRate = BE64(ucComm + 10) >> (63 - sExponent);
    if (uRate == 0 || uRate > 12288000) throw clXWave("clWaveFormatChunk::Ext2Int(): range error");
    return static_cast<uint32_t>(uRate);
}

// Fixes the range uStart to uEnd in stream offsets, with uCurrent as the read position inside it.
// The stream is borrowed and shared with the walk; this class does not free it.
clWaveDataChunk::clWaveDataChunk(const char *cpId, uint64_t uChunkSize, clStreamReader *pNewStream,
                                 bool bBigEndian, uint64_t uDs64DataSize)
    : clWaveChunk(cpId, uChunkSize), uStart(0), uCurrent(0), uEnd(0), uSampleBytes(0),
      pStream(pNewStream), uSSNDOffset(0), uSSNDBlockSize(0)
{
    if (uSize == 0xffffffffu && uDs64DataSize > 0) uSize = uDs64DataSize;
    if (std::strcmp(cpId, "data") == 0) {
        uStart = pStream->Tell();
        uSampleBytes = uSize;
    } else if (std::strcmp(cpId, "SSND") == 0) {
        // An SSND body begins with two 32-bit fields, offset and block size. They count towards
        // the chunk size, so 1008 bytes with offset 16 hold 1008 - 8 - 16 = 984 sample bytes.
        uint8_t ucFields[8] = {};
        pStream->Read(ucFields, 8);
        uSSNDOffset = bBigEndian ? BE32(ucFields) : LE32(ucFields);
        uSSNDBlockSize = bBigEndian ? BE32(ucFields + 4) : LE32(ucFields + 4);
        // The samples start after the offset's pad bytes.
        const uint64_t uBody = uSize >= 8 ? uSize - 8 : 0;
        uSampleBytes = uSSNDOffset < uBody ? uBody - uSSNDOffset : 0;
        // Computed before the skip below, since Tell would afterwards include the offset already.
        // A file is not moved here because Walk rewinds it to uStart later.
        uStart = pStream->Tell() + uSSNDOffset;
        if (pStream->IsStream() && uSSNDOffset > 0 && uSampleBytes > 0) pStream->Skip(uSSNDOffset);
    } else {
        throw clXWave("clWaveDataChunk::clWaveDataChunk(): unrecognized chunk");
    }
    uEnd = AddSaturated(uStart, uSampleBytes);
    // A declared size beyond what the stream can still deliver (when its size
    // is known) counts only the bytes that are there, so a count never asks a
    // caller to make room for samples the file does not hold.
    const uint64_t uStreamSize = pStream->GetSize();
    // With samples from 44, a declared 1000 bytes and a stream of 844, the end becomes 844 and 800
    // bytes count. The inner max keeps uEnd from falling below uStart, so the subtraction that
    // follows cannot wrap.
    if (uStreamSize != 0) uEnd = std::min(uEnd, std::max(uStart, uStreamSize));
    uSampleBytes = uEnd - uStart;
    uCurrent = uStart;
}

// The position counts from the first sample byte. The end itself is refused, so an empty chunk
// accepts no position at all.
void clWaveDataChunk::Seek(uint64_t uBytePosition)
{
    if (uBytePosition >= uSampleBytes)
        throw clXWave("clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk");
    pStream->Seek(uStart + uBytePosition);
    // Set only after the stream has moved, so a seek that throws leaves the old value.
    uCurrent = uStart + uBytePosition;
}

void clWaveDataChunk::Rewind()
{
    pStream->Seek(uStart);
    uCurrent = uStart;
}

// Reads from wherever the stream stands without seeking first, so the stream must not be moved
// behind this object's back. Returns 0 at the end of the samples, which keeps later chunks from
// being read as audio.
uint64_t clWaveDataChunk::Read(void *vpBuffer, uint64_t uBytes)
{
    if (uCurrent >= uEnd || uBytes == 0) return 0;
    const uint64_t uWanted = std::min(uBytes, uEnd - uCurrent);
    const uint64_t uGot = pStream->Read(vpBuffer, static_cast<size_t>(uWanted));
    // Advances by what arrived, so a short read keeps uCurrent level with the stream.
    uCurrent += uGot;
    return uGot;
}

clWaveTagChunk::clWaveTagChunk(const char *cpId, uint64_t uChunkSize, clStreamReader *pStream)
    : clWaveChunk(cpId, uChunkSize)
{
    // The pad byte is read along with the body to leave the stream at the next chunk, but the
    // parser is given no more than the declared size. Walk has checked the padded size against
    // ID3TAG_SIZE_LIMIT before this allocation.
    const uint64_t uPadded = uChunkSize + (uChunkSize & 1);
    void *vpRaw = Raw.SetSize(static_cast<size_t>(uPadded));
    const uint64_t uGot = uPadded > 0 ? pStream->Read(vpRaw, static_cast<size_t>(uPadded)) : 0;
    try {
        Tag.Parse(vpRaw, std::min(uGot, uChunkSize));
    } catch (const std::exception &) {
        // A damaged tag costs the file its tag, not its audio.
        Tag.Reset();
    }
}

// The reader.

clWaveIO::clWaveIO()
    : pStream(nullptr), pMainChunk(nullptr), pFormatChunk(nullptr), pDataChunk(nullptr),
      pTagChunk(nullptr), pDSP(dspop_new())
{
}

// Close keeps pStream when closing fails. The exception must not leave a destructor, so it is
// dropped and the stream is freed here; after a successful Close the pointer is null and the
// delete does nothing.
clWaveIO::~clWaveIO()
{
    try {
        Close();
    } catch (...) {
    }
    delete pStream;
    delete pDSP;
}

// Takes ownership of pNewStream in every outcome: it is deleted at once if the previous stream
// fails to close, and otherwise belongs to this object even when parsing throws, until Close or
// the destructor frees it.
void clWaveIO::Open(clStreamReader *pNewStream)
{
    try {
        Close();
    } catch (const clException &X) {
        delete pNewStream;
        throw clXWave((std::string("clWaveIO::Open(): ") + X.what()).c_str(), X.GetError());
    }
    pStream = pNewStream;
    try {
        pMainChunk = new clWaveMainChunk(pStream);
        const WaveFormType Form = pMainChunk->GetFormType();
        const bool bWave = Form == WAVE_FORM_WAVE;
        // The cast yields null both for a missing chunk and for one of another class, so one test
        // covers the two.
        pFormatChunk = Form == WAVE_FORM_NONE
                           ? nullptr
                           : dynamic_cast<clWaveFormatChunk *>(
                                 pMainChunk->GetSubChunkById(bWave ? "fmt " : "COMM"));
        if (pFormatChunk == nullptr)
            throw clXWave("clWaveIO::GetFormatChunk(): clWaveChunk::GetSubChunkById()");
        pDataChunk =
            dynamic_cast<clWaveDataChunk *>(pMainChunk->GetSubChunkById(bWave ? "data" : "SSND"));
        if (pDataChunk == nullptr)
            throw clXWave("clWaveIO::GetDataChunk(): clWaveChunk::GetSubChunkById()");
        // Streams are exempt. A local type is thrown so that this case gets its own handler, with
        // a fixed text and ENODATA, instead of the general one.
        if (!pStream->IsStream() && pDataChunk->GetSampleBytes() == 0) throw EmptyData();
        pTagChunk = nullptr;
        // An oversized tag is recorded as a plain clWaveChunk, so the cast gives null and the
        // upper-case id is tried next. Having no tag is not an error.
        if (bWave) pTagChunk = dynamic_cast<clWaveTagChunk *>(pMainChunk->GetSubChunkById("id3 "));
        if (pTagChunk == nullptr)
            pTagChunk = dynamic_cast<clWaveTagChunk *>(pMainChunk->GetSubChunkById("ID3 "));
    } catch (const EmptyData &) {
        // pMainChunk stays set after a failure like this, but with these pointers null
        // GetFormatChunk and GetDataChunk throw instead of offering a half-opened file.
        pFormatChunk = nullptr;
        pDataChunk = nullptr;
        pTagChunk = nullptr;
        // The code's own text names the fault (not the "Success" of code 0).
        throw clXWave("clWaveIO::Open(): clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk",
                      ENODATA);
    } catch (const clException &X) {
        pFormatChunk = nullptr;
        pDataChunk = nullptr;
        pTagChunk = nullptr;
        throw clXWave((std::string("clWaveIO::Open(): ") + X.what()).c_str(), X.GetError());
    }
}

// Can be called again or on a reader that was never opened. The chunk tree goes first, along with
// the three pointers into it, because its data chunk refers to the stream.
void clWaveIO::Close()
{
    delete pMainChunk;
    pMainChunk = nullptr;
    pFormatChunk = nullptr;
    pDataChunk = nullptr;
    pTagChunk = nullptr;
    if (pStream == nullptr) return;
    try {
        // If this throws, pStream is still set, so a later Close or the destructor can deal with
        // it.
        pStream->Close();
    } catch (const clException &X) {
        throw clXWave((std::string("clWaveIO::Close(): ") + X.what()).c_str(), X.GetError());
    }
    delete pStream;
    pStream = nullptr;
}

clWaveMainChunk *clWaveIO::GetMainChunk()
{
    if (pMainChunk == nullptr) throw clXWave("clWaveIO::GetMainChunk(): MainChunk == NULL");
    return pMainChunk;
}

clWaveFormatChunk *clWaveIO::GetFormatChunk()
{
    // Called for its check alone, so that a reader with no file open reports the missing main
    // chunk first.
    GetMainChunk();
    if (pFormatChunk == nullptr)
        throw clXWave("clWaveIO::GetFormatChunk(): clWaveChunk::GetSubChunkById()");
    return pFormatChunk;
}

clWaveDataChunk *clWaveIO::GetDataChunk()
{
    GetMainChunk();
    if (pDataChunk == nullptr)
        throw clXWave("clWaveIO::GetDataChunk(): clWaveChunk::GetSubChunkById()");
    return pDataChunk;
}

// Counts single values over all channels, dropping an incomplete last one. 176400 bytes of 16-bit
// stereo are 88200 values here and 44100 frames in GetFrameCount.
uint64_t clWaveIO::GetSampleCount()
{
    const uint16_t usWidth = GetFormatChunk()->GetSampleSize();
    if (usWidth == 0) return 0;
    return GetDataChunk()->GetSampleBytes() / usWidth;
}

uint64_t clWaveIO::GetFrameCount()
{
    const uint16_t usChannels = GetFormatChunk()->GetChannels();
    if (usChannels == 0) return 0;
    return GetSampleCount() / usChannels;
}

void clWaveIO::Seek(uint64_t uFrame)
{
    clWaveFormatChunk *pFormat = GetFormatChunk();
    const uint64_t uFrameBytes =
        static_cast<uint64_t>(pFormat->GetChannels()) * pFormat->GetSampleSize();
    clWaveDataChunk *pData = GetDataChunk();
    // The division tests for overflow before the product is formed; a wrapped product could land
    // on a valid but wrong position. Frame 1000 of 24-bit stereo is byte 1000 * 6 = 6000.
    if (uFrameBytes == 0 || uFrame > UINT64_MAX / uFrameBytes)
        throw clXWave("clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk");
    pData->Seek(uFrame * uFrameBytes);
}

// Reads unconverted values and returns how many came whole. uWidth must not be 0.
uint64_t clWaveIO::ReadValues(void *vpOut, uint64_t uCount, unsigned uWidth)
{
    clWaveDataChunk *pData = GetDataChunk();
    const uint64_t uLeft = pData->GetSampleBytes() - (pData->GetCurrent() - pData->GetStart());
    // Capping the count by what is left keeps uCount * uWidth from overflowing. The extra one lets
    // a trailing fragment be consumed: with 10 bytes left at width 4, up to 3 values are asked
    // for, 10 bytes arrive and 2 are returned.
    uCount = std::min(uCount, uLeft / uWidth + 1);
    return pData->Read(vpOut, uCount * uWidth) / uWidth;
}

// Delivers integers right-aligned to GetBits, so 16-bit samples span -32768 to 32767. It does not
// consult IsFloat; Read32, Read64 and Read32f do that before calling it.
uint64_t clWaveIO::Read(int32_t *lpOut, uint64_t uCount)
{
    clWaveFormatChunk *pFormat = GetFormatChunk();
    const unsigned uWidth = pFormat->GetSampleSize();
    const unsigned uBits = pFormat->GetBits();
    const bool bBigEndian = GetMainChunk()->GetFormType() == WAVE_FORM_AIFF;
    // 8-bit samples are refused here. The limits also keep the shifts below from going negative,
    // as the bits never exceed the container.
    if (uWidth < 2 || uWidth > 4 || uBits < 2 || uBits > 8 * uWidth)
        throw clXWave(UNSUPPORTED_FORMAT);
    uint64_t uDone = 0;
    while (uDone < uCount) {
        const uint64_t uBlock = std::min(uCount - uDone, READ_BLOCK);
        const size_t sizeRaw = static_cast<size_t>(uBlock * uWidth);
        // The buffer is kept between calls and resized only when the block size changes, usually
        // for the last, shorter block.
        if (static_cast<size_t>(RawBuffer.GetSize()) != sizeRaw) RawBuffer.SetSize(sizeRaw, 64);
        uint8_t *cpRaw = static_cast<uint8_t *>(RawBuffer.GetPtr());
        const uint64_t uGot = ReadValues(cpRaw, uBlock, uWidth);
        int32_t *lpDest = lpOut + uDone;
        if (uWidth == 2) {
            // Valid bits sit at the top of the container. With 12 of 16 bits the shift is 4, and
            // 0x7FF0 becomes 2047; the int16_t cast comes first so that negative values keep their
            // sign.
            const unsigned uShift = (16 - uBits) % 32;
            for (uint64_t i = 0; i < uGot; ++i) {
                const uint16_t usRaw = bBigEndian ? BE16(cpRaw + 2 * i) : LE16(cpRaw + 2 * i);
                lpDest[i] = static_cast<int32_t>(static_cast<int16_t>(usRaw)) >> uShift;
            }
        } else if (uWidth == 3) {
            if (bBigEndian)
                for (uint64_t i = 0; i < uGot; ++i)
                    std::swap(cpRaw[3 * i], cpRaw[3 * i + 2]);
            pDSP->ConvertBits(lpDest, reinterpret_cast<const clDSPPacked24 *>(cpRaw),
                              static_cast<int32_t>(uGot), static_cast<int32_t>(uBits));
        } else {
            // With 24 valid bits in 32 the shift is 8, and 0x7FFFFF00 becomes 8388607.
            const unsigned uShift = (32 - uBits) % 32;
            for (uint64_t i = 0; i < uGot; ++i) {
                const uint32_t uRaw = bBigEndian ? BE32(cpRaw + 4 * i) : LE32(cpRaw + 4 * i);
                lpDest[i] = static_cast<int32_t>(uRaw) >> uShift;
            }
        }
        uDone += uGot;
        // A short block means the samples or the stream ended, so the total so far is returned; it
        // can be less than uCount without an error.
        if (uGot < uBlock) break;
    }
    return uDone;
}

uint64_t clWaveIO::Read32(int32_t *lpOut, uint64_t uCount)
{
    if (GetFormatChunk()->IsFloat()) throw clXWave(UNSUPPORTED_FORMAT);
    return Read(lpOut, uCount);
}

// Doubles are read straight into the caller's buffer. Floats and integers go block by block
// through ConvBuffer and are converted from there.
uint64_t clWaveIO::Read64(double *dpOut, uint64_t uCount)
{
    clWaveFormatChunk *pFormat = GetFormatChunk();
    const unsigned uWidth = pFormat->GetSampleSize();
    if (pFormat->IsFloat()) {
        // The bytes are stored as they lie in the file, little-endian since float occurs only with
        // fmt, which relies on a host of the same order.
        if (uWidth == 8) return ReadValues(dpOut, uCount, 8);
        if (uWidth != 4) throw clXWave(UNSUPPORTED_FORMAT);
    }
    uint64_t uDone = 0;
    while (uDone < uCount) {
        const uint64_t uBlock = std::min(uCount - uDone, READ_BLOCK);
        // Four bytes per value fit both a float and an int32_t, the two types held here.
        const size_t sizeConv = static_cast<size_t>(uBlock * 4);
        if (static_cast<size_t>(ConvBuffer.GetSize()) != sizeConv) ConvBuffer.SetSize(sizeConv, 64);
        uint64_t uGot;
        if (uWidth == 4 && pFormat->IsFloat()) {
            float *fpConv = static_cast<float *>(ConvBuffer.GetPtr());
            uGot = ReadValues(fpConv, uBlock, 4);
            pDSP->Convert(dpOut + uDone, fpConv, static_cast<int32_t>(uGot));
        } else {
            int32_t *lpConv = static_cast<int32_t *>(ConvBuffer.GetPtr());
            // Read fills RawBuffer on its way, so the integers need this second buffer.
            uGot = Read(lpConv, uBlock);
            // The bit count passed on must be the one Read aligned its values to, or the scale of
            // the result would be off.
            pDSP->ConvertBits(dpOut + uDone, lpConv, static_cast<int32_t>(uGot),
                              static_cast<int32_t>(pFormat->GetBits()));
        }
        uDone += uGot;
        if (uGot < uBlock) break;
    }
    return uDone;
}

// The counterpart of Read64: here 32-bit floats go straight to the caller, while doubles and
// integers pass through ConvBuffer.
uint64_t clWaveIO::Read32f(float *fpOut, uint64_t uCount)
{
    clWaveFormatChunk *pFormat = GetFormatChunk();
    const unsigned uWidth = pFormat->GetSampleSize();
    const bool bFloat = pFormat->IsFloat();
    if (bFloat) {
        if (uWidth == 4) return ReadValues(fpOut, uCount, 4);
        if (uWidth != 8) throw clXWave(UNSUPPORTED_FORMAT);
    }
    uint64_t uDone = 0;
    while (uDone < uCount) {
        const uint64_t uBlock = std::min(uCount - uDone, READ_BLOCK);
        // Sized for doubles; the integer path uses only the first half.
        const size_t sizeConv = static_cast<size_t>(uBlock * 8);
        if (static_cast<size_t>(ConvBuffer.GetSize()) != sizeConv) ConvBuffer.SetSize(sizeConv, 64);
        uint64_t uGot;
        if (bFloat) {
            double *dpConv = static_cast<double *>(ConvBuffer.GetPtr());
            uGot = ReadValues(dpConv, uBlock, 8);
            pDSP->Convert(fpOut + uDone, dpConv, static_cast<int32_t>(uGot));
        } else {
            int32_t *lpConv = static_cast<int32_t *>(ConvBuffer.GetPtr());
            uGot = Read(lpConv, uBlock);
            pDSP->ConvertBits(fpOut + uDone, lpConv, static_cast<int32_t>(uGot),
                              static_cast<int32_t>(pFormat->GetBits()));
        }
        uDone += uGot;
        if (uGot < uBlock) break;
    }
    return uDone;
}
