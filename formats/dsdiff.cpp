// The DSDIFF reader: the form and property chunks, the sound data and the tag.
#include "formats/dsdiff.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

uint16_t BE16(const unsigned char *cp)
{
    return static_cast<uint16_t>(cp[0] << 8 | cp[1]);
}
// Each byte is widened to uint32_t before the shift: a top byte of 0x80 or more moved 24 places as
// a plain int would not fit the int.
uint32_t BE32(const unsigned char *cp)
{
    return static_cast<uint32_t>(cp[0]) << 24 | static_cast<uint32_t>(cp[1]) << 16 |
           static_cast<uint32_t>(cp[2]) << 8 | static_cast<uint32_t>(cp[3]);
}
uint64_t BE64(const unsigned char *cp)
{
    return static_cast<uint64_t>(BE32(cp)) << 32 | BE32(cp + 4);
}

// The test comes before the sum, so nothing wraps. ReadBody adds a pad byte to a declared size
// with it: UINT64_MAX plus 1 stays UINT64_MAX and still counts as too large for the file, where a
// wrapped 0 would pass.
uint64_t AddSaturated(uint64_t uA, uint64_t uB)
{
    return uA > UINT64_MAX - uB ? UINT64_MAX : uA + uB;
}

// Reads exactly uBytes or fails with the text: a file or stream that ends
// inside a chunk it declared ends the parse.
void ReadExact(clStreamReader *pReader, void *vpBuffer, size_t uBytes, const char *cpShort)
{
    if (pReader->Read(vpBuffer, uBytes) != uBytes) throw clXDSDIFF(cpShort);
}

std::string Mismatch(const char *cpId)
{
    return std::string("size mismatch, chunk '") + cpId + "'";
}

// The next local chunk's header inside a container of uSize body bytes of
// which uConsumed are read; a chunk must fit in what is left, so the count can
// neither wrap nor go round again.
clDSDIFFChunk ReadLocalHeader(clStreamReader *pReader, uint64_t uSize, uint64_t &uConsumed)
{
    // Callers loop only while uConsumed < uSize, so the subtraction cannot wrap here.
    if (uSize - uConsumed < 12) throw clXDSDIFF("short read");
    unsigned char ucHeader[12];
    ReadExact(pReader, ucHeader, 12, "short read");
    uConsumed += 12;
    clDSDIFFChunk Local;
    Local.SetHeader(ucHeader);
    // Compared after the header is counted: in a 20-byte container with 4 bytes read, the header
    // brings the count to 16 and the body may hold at most 4.
    if (Local.uSize > uSize - uConsumed) throw clXDSDIFF(Mismatch(Local.szId).c_str());
    return Local;
}

// Passes over a chunk body; a file too short for it ends the parse.
void SkipBody(clStreamReader *pReader, bool bStream, uint64_t uBytes)
{
    if (uBytes == 0) return;
    const uint64_t uFileSize = pReader->GetSize();
    // Only a file of known size can be checked ahead; a stream, or a reader that reports 0, goes
    // straight to the skip. The min keeps the difference from wrapping when the position is past
    // the end.
    if (!bStream && uFileSize != 0 && uBytes > uFileSize - std::min(pReader->Tell(), uFileSize))
        throw clXDSDIFF("short read");
    pReader->Skip(uBytes);
}

} // namespace

clDSDIFFChunk::clDSDIFFChunk() : cId{0, 0, 0, 0}, szId{0, 0, 0, 0, 0}, uSize(0) {}

clDSDIFFChunk::~clDSDIFFChunk() = default;

// Takes 12 bytes: a four-character id, then the body size as a big-endian 64-bit number. The size
// leaves out these 12 bytes. szId gets a terminator so that the readers can compare it with
// strcmp.
void clDSDIFFChunk::SetHeader(const unsigned char *ucpHeader)
{
    std::memcpy(cId, ucpHeader, 4);
    std::memcpy(szId, ucpHeader, 4);
    szId[4] = '\0';
    uSize = BE64(ucpHeader + 4);
}

// The caller must have stored the chunk header first, since uSize is checked here. Returns the
// body bytes read, which ReadBody adds to its own count.
uint64_t clDSDIFFVersChunk::Read(clStreamReader *pReader)
{
    try {
        if (uSize != 4) throw clXDSDIFF(Mismatch("FVER").c_str());
        unsigned char ucBody[4];
        ReadExact(pReader, ucBody, 4, "short read");
        uVersion = BE32(ucBody);
        return 4;
    } catch (const std::exception &X) {
        throw clXDSDIFF((std::string("clDSDIFFVersChunk::Read(): ") + X.what()).c_str());
    }
}

// Leaves the chunk header (cId, szId, uSize) alone: ReadBody stores it just before Read, and Read
// calls this before it uses uSize.
void clDSDIFFPropChunk::Reset()
{
    std::memset(szPropType, 0, sizeof(szPropType));
    uSampleRate = 0;
    bHasChannels = false;
    usChannels = 0;
    vChannelIds.clear();
    std::memset(szCompression, 0, sizeof(szCompression));
    ucNameLength = 0;
    strCompressionName.Clear();
    usHours = 0;
    ucMinutes = 0;
    ucSeconds = 0;
    uSamples = 0;
    usLoudspeakers = 0;
    vOwnTable.clear();
    v51Table.clear();
}

// Walks the sub-chunks in whatever order they come; a repeated one replaces the values of the
// earlier one. Returns the bytes consumed, pad bytes included, for ReadBody's count.
uint64_t clDSDIFFPropChunk::Read(clStreamReader *pReader, bool bStream)
{
    try {
        Reset();
        if (uSize < 4) throw clXDSDIFF(Mismatch("PROP").c_str());
        ReadExact(pReader, szPropType, 4, "short read");
        if (std::strcmp(szPropType, "SND ") != 0) throw clXDSDIFF("type != 'SND '");
        uint64_t uConsumed = 4;
        // The test is "less than", not "not equal": the pad byte after an odd last sub-chunk can
        // carry the count one past uSize.
        while (uConsumed < uSize) {
            const clDSDIFFChunk Sub = ReadLocalHeader(pReader, uSize, uConsumed);
            const char *cpId = Sub.szId;
            unsigned char ucBody[8];
            if (std::strcmp(cpId, "FS  ") == 0) {
                if (Sub.uSize != 4) throw clXDSDIFF(Mismatch(cpId).c_str());
                ReadExact(pReader, ucBody, 4, "short read");
                uSampleRate = BE32(ucBody);
            } else if (std::strcmp(cpId, "CHNL") == 0) {
                if (Sub.uSize < 2) throw clXDSDIFF(Mismatch(cpId).c_str());
                ReadExact(pReader, ucBody, 2, "short read");
                const uint16_t usCount = BE16(ucBody);
                // The declared size must agree with the count, two channels giving 2 + 4 * 2 = 10
                // bytes, so the loop below reads exactly this chunk's body.
                if (Sub.uSize != 2 + 4 * static_cast<uint64_t>(usCount))
                    throw clXDSDIFF(Mismatch(cpId).c_str());
                vChannelIds.clear();
                for (uint16_t i = 0; i < usCount; ++i) {
                    char szChannel[5] = {0, 0, 0, 0, 0};
                    ReadExact(pReader, szChannel, 4, "short read");
                    vChannelIds.push_back(clString(szChannel, 4, 0));
                }
                usChannels = usCount;
                bHasChannels = true;
                // Needs usChannels and vChannelIds already set, as both tables are built from
                // them.
                BuildTables();
            } else if (std::strcmp(cpId, "CMPR") == 0) {
                if (Sub.uSize < 5) throw clXDSDIFF(Mismatch(cpId).c_str());
                unsigned char ucType[5];
                ReadExact(pReader, ucType, 5, "short read");
                std::memcpy(szCompression, ucType, 4);
                ucNameLength = ucType[4];
                const uint64_t uLength = ucNameLength;
                uint64_t uNameBytes = uLength;
                // The chunk size may count a pad byte after the name. With a 14-character name,
                // size 19 means no pad inside the chunk and size 20 means one, so 15 bytes are
                // read. An odd name length with bytes left over is refused.
                if (uLength + 5 < Sub.uSize) {
                    if (uLength % 2 != 0) throw clXDSDIFF("name size mismatch, chunk 'CMPR'");
                    uNameBytes = uLength + 1;
                }
                if (Sub.uSize != uNameBytes + 5)
                    throw clXDSDIFF("name size mismatch, chunk 'CMPR'");
                // At most 255 bytes are read into it: an odd length of 255 gets no pad, and the
                // largest even one, 254, gets one. The string below takes uLength characters,
                // which drops the pad.
                char szName[257] = {};
                ReadExact(pReader, szName, static_cast<size_t>(uNameBytes), "short read");
                strCompressionName = clString(szName, static_cast<size_t>(uLength), 0);
            } else if (std::strcmp(cpId, "ABSS") == 0) {
                if (Sub.uSize != 8) throw clXDSDIFF(Mismatch(cpId).c_str());
                ReadExact(pReader, ucBody, 8, "short read");
                usHours = BE16(ucBody);
                ucMinutes = ucBody[2];
                ucSeconds = ucBody[3];
                uSamples = BE32(ucBody + 4);
            } else if (std::strcmp(cpId, "LSCO") == 0) {
                if (Sub.uSize != 2) throw clXDSDIFF(Mismatch(cpId).c_str());
                ReadExact(pReader, ucBody, 2, "short read");
                usLoudspeakers = BE16(ucBody);
            } else {
                SkipBody(pReader, bStream, Sub.uSize);
            }
            uConsumed += Sub.uSize;
            // Bodies of odd size are followed by a pad byte that their size does not count. Adding
            // Read's result lets a file that ends right here pass without an error.
            if (Sub.uSize & 1) {
                unsigned char ucPad;
                uConsumed += pReader->Read(&ucPad, 1);
            }
        }
        return uConsumed;
    } catch (const std::exception &X) {
        throw clXDSDIFF((std::string("clDSDIFFPropChunk::Read(): ") + X.what()).c_str());
    }
}

// Entry i of each table is the position given to the i-th channel of the CHNL list: vOwnTable for
// output with the file's own channel count, v51Table for six-channel output. A channel whose id is
// not recognised keeps its place in the file. For MLFT, MRGT, C, LS, RS the own table is 0, 1, 2,
// 3, 4 and the 5.1 table 0, 1, 2, 4, 5, with position 3 left for the missing LFE.
void clDSDIFFPropChunk::BuildTables()
{
    const unsigned uCount = usChannels;
    vOwnTable.assign(uCount, 0);
    v51Table.assign(uCount, 0);
    for (unsigned i = 0; i < uCount; ++i) {
        const clString &strId = vChannelIds[i];
        unsigned u51 = i;
        if (strId == "SLFT" || strId == "MLFT")
            u51 = 0;
        else if (strId == "SRGT" || strId == "MRGT")
            u51 = 1;
        else if (strId == "C   ")
            u51 = 2;
        else if (strId == "LFE ")
            u51 = 3;
        else if (strId == "LS  ")
            u51 = 4;
        else if (strId == "RS  ")
            u51 = 5;
        v51Table[i] = u51;

        unsigned uOwn = i;
        switch (uCount) {
        case 1:
            uOwn = 0;
            break;
        case 2:
            if (strId == "SLFT") uOwn = 0;
            if (strId == "SRGT") uOwn = 1;
            break;
        case 3:
        case 4:
        case 5:
        case 6: {
            struct stPlace {
                const char *cpId;
                unsigned aPosition[4]; // for 3, 4, 5 and 6 channels; 9 means not named
            };
            // The column is the channel count minus 3: "LS  " goes to 3 among five channels
            // (column 2) and to 4 among six (column 3). A 9 leaves the channel at its file
            // position.
            static const stPlace aPlaces[] = {{"MLFT", {0, 0, 0, 0}}, {"MRGT", {1, 1, 1, 1}},
                                              {"C   ", {2, 2, 2, 2}}, {"LFE ", {2, 3, 9, 3}},
                                              {"LS  ", {9, 2, 3, 4}}, {"RS  ", {9, 3, 4, 5}}};
            for (const stPlace &Place : aPlaces)
                if (strId == Place.cpId && Place.aPosition[uCount - 3] != 9)
                    uOwn = Place.aPosition[uCount - 3];
            break;
        }
        default:
            break;
        }
        vOwnTable[i] = uOwn;
    }
}

unsigned clDSDIFFPropChunk::GetChannelId(unsigned uChIdx, bool b51) const
{
    // Without a CHNL chunk usChannels is 0, so every index is refused before the empty tables are
    // touched.
    if (uChIdx >= usChannels)
        throw clXDSDIFF("clDSDIFFPropChunk::GetChannelId(): uChIdx >= sChannels.channels");
    return b51 ? v51Table[uChIdx] : vOwnTable[uChIdx];
}

// Returns 0 for "DSD " and 1 for "DST ". Any other type throws, and so does a property chunk that
// had no CMPR, because Reset cleared the field.
unsigned clDSDIFFPropChunk::GetCompression() const
{
    if (std::strcmp(szCompression, "DSD ") == 0) return 0;
    if (std::strcmp(szCompression, "DST ") == 0) return 1;
    throw clXDSDIFF("clDSDIFFPropChunk::GetCompression(): unknown compression");
}

// Reads from the current position and never past the sound data, so chunks that follow it are not
// returned as sound. Returns 0 at the end. The position moves by what was really read, which may
// be less than asked.
uint64_t clDSDIFFDataChunk::Raw(void *vpRaw, uint64_t uBytes)
{
    if (uDataPos >= uSize || uBytes == 0) return 0;
    const uint64_t uWanted = std::min(uBytes, uSize - uDataPos);
    const uint64_t uGot = pReader->Read(vpRaw, static_cast<size_t>(uWanted));
    uDataPos += uGot;
    return uGot;
}

void clDSDIFFDataChunk::Seek(uint64_t uFrame, unsigned uChannels)
{
    // A byte holds eight one-bit samples of one channel, so the position rounds down to a multiple
    // of eight frames: frame 100 of two channels gives 12 * 2 = byte 24.
    const uint64_t uBytes = uFrame / 8;
    // Checked by division before the product below, which could otherwise wrap to a small offset
    // that looks valid.
    if (uChannels != 0 && uBytes > UINT64_MAX / uChannels)
        throw clXDSDIFF("clDSDIFFDataChunk::Seek(): newpos > length");
    const uint64_t uOffset = uBytes * uChannels;
    // An offset equal to uSize is allowed: it is the end of the data, where Raw returns 0.
    if (uOffset > uSize) throw clXDSDIFF("clDSDIFFDataChunk::Seek(): newpos > length");
    // The reader moves first: if its seek throws, uDataPos keeps its old value.
    pReader->Seek(uDataStart + uOffset);
    uDataPos = uOffset;
}

void clDSDIFFFormChunk::Reset()
{
    std::memset(szFormType, 0, sizeof(szFormType));
    uSize = 0;
    Vers.uVersion = 0;
    Prop.Reset();
    Data = clDSDIFFDataChunk();
    bHasData = false;
    Tag.Reset();
}

void clDSDIFFFormChunk::ReadTag(clStreamReader *pReader, uint64_t uTagSize)
{
    // A tag over the limit is passed over without allocating for it; ReadBody counts its bytes all
    // the same.
    if (uTagSize > ID3TAG_SIZE_LIMIT) {
        pReader->Skip(uTagSize);
        return;
    }
    clAlloc Buffer;
    void *vpBuffer = Buffer.SetSize(static_cast<size_t>(uTagSize));
    if (uTagSize > 0) ReadExact(pReader, vpBuffer, static_cast<size_t>(uTagSize), "short read");
    // The bytes are already consumed, so a tag that cannot be parsed costs only the tag and the
    // form goes on. A short read above still ends the parse.
    try {
        Tag.Parse(vpBuffer, uTagSize);
    } catch (const std::exception &) {
        Tag.Reset();
    }
}

// Looks for a tag placed directly after the form, outside any chunk. It must start at the reader's
// current position. A missing, short or oversized tag is no error: the method returns and the
// sound stays playable.
void clDSDIFFFormChunk::ReadTrailingTag(clStreamReader *pReader)
{
    const uint64_t uFileSize = pReader->GetSize();
    const uint64_t uNow = pReader->Tell();
    if (uNow >= uFileSize) return;
    // The tag's own header says how much to read.
    unsigned char ucHeader[10];
    if (uFileSize - uNow < 10 || pReader->Read(ucHeader, 10) != 10) return;
    uint64_t uTotal = 0;
    if (!clID3tag::GetTagSize(ucHeader, uTotal)) return;
    // Both limits are tested before the allocation, so a false size in the header cannot ask for
    // more than the file still holds.
    if (uTotal > ID3TAG_SIZE_LIMIT || uTotal > uFileSize - uNow) return;
    clAlloc Buffer;
    unsigned char *ucpBuffer =
        static_cast<unsigned char *>(Buffer.SetSize(static_cast<size_t>(uTotal)));
    std::memcpy(ucpBuffer, ucHeader, 10);
    if (pReader->Read(ucpBuffer + 10, static_cast<size_t>(uTotal - 10)) != uTotal - 10) return;
    try {
        Tag.Parse(ucpBuffer, uTotal);
    } catch (const std::exception &) {
        Tag.Reset();
    }
}

void clDSDIFFFormChunk::Read(clStreamReader *pReader)
{
    try {
        ReadBody(pReader);
    } catch (const std::exception &X) {
        throw clXDSDIFF((std::string("clDSDIFFFormChunk::Read(): ") + X.what()).c_str());
    }
}

// Walks the form's chunks, handing PROP and FVER to their own readers and only noting where the
// sound data lies. In a file the chunks may come in any order, since the properties are checked
// after the loop. In a stream the walk stops at the sound data, so PROP must come before it.
void clDSDIFFFormChunk::ReadBody(clStreamReader *pReader)
{
    const bool bStream = pReader->IsStream();
    unsigned char ucHeader[12];
    ReadExact(pReader, ucHeader, 12, "short read");
    SetHeader(ucHeader);
    if (std::strcmp(szId, "FRM8") != 0) throw clXDSDIFF("id != 'FRM8'");
    ReadExact(pReader, szFormType, 4, "short read");
    if (std::strcmp(szFormType, "DSD ") != 0) throw clXDSDIFF("type != 'DSD '");
    uint64_t uConsumed = 4;
    bool bComplete = true;
    const uint64_t uFileSize = bStream ? 0 : pReader->GetSize();
    while (uConsumed < uSize) {
        // Some writers declare a form larger than they write (one counts the
        // sound data twice): once the sound data is in, a form that the file
        // ends inside (at a chunk boundary or inside a later chunk) ends there
        // and the file plays what it holds. Before it, a short file fails.
        const bool bEndsEarly = bHasData && uFileSize != 0;
        // Fewer than 12 bytes cannot hold another chunk header.
        if (bEndsEarly && uFileSize - std::min(pReader->Tell(), uFileSize) < 12) break;
        const clDSDIFFChunk Local = ReadLocalHeader(pReader, uSize, uConsumed);
        // The pad byte counts too: with 20 bytes left, a body of 19 just fits, while one of 21
        // needs 22 and ends the walk. Clearing bComplete keeps ReadTrailingTag from searching in
        // the middle of a chunk.
        if (bEndsEarly && AddSaturated(Local.uSize, Local.uSize & 1) >
                              uFileSize - std::min(pReader->Tell(), uFileSize)) {
            bComplete = false;
            break;
        }
        if (std::strcmp(Local.szId, "FVER") == 0) {
            // Assigns only the base part, the id and size; the derived fields are then filled by
            // Read.
            static_cast<clDSDIFFChunk &>(Vers) = Local;
            uConsumed += Vers.Read(pReader);
        } else if (std::strcmp(Local.szId, "PROP") == 0) {
            static_cast<clDSDIFFChunk &>(Prop) = Local;
            uConsumed += Prop.Read(pReader, bStream);
        } else if (std::strcmp(Local.szId, "DSD ") == 0) {
            static_cast<clDSDIFFChunk &>(Data) = Local;
            Data.pReader = pReader;
            Data.uDataPos = 0;
            Data.uDataStart = pReader->Tell();
            bHasData = true;
            // The reader now stands on the first sound byte. A stream is played from here, so
            // nothing after it is parsed.
            if (bStream) break;
            if (uFileSize != 0 && Local.uSize > uFileSize - std::min(Data.uDataStart, uFileSize)) {
                // The file ends inside its sound data: reads end early.
                bComplete = false;
                break;
            }
            pReader->Skip(Local.uSize);
            uConsumed += Local.uSize;
        } else if (std::strcmp(Local.szId, "ID3 ") == 0) {
            ReadTag(pReader, Local.uSize);
            uConsumed += Local.uSize;
        } else {
            SkipBody(pReader, bStream, Local.uSize);
            uConsumed += Local.uSize;
        }
        if (Local.uSize & 1) {
            unsigned char ucPad;
            uConsumed += pReader->Read(&ucPad, 1);
        }
    }
    const bool bUsable = Prop.bHasChannels && Prop.usChannels > 0 &&
                         Prop.usChannels <= DSD_MAX_CHANNELS && Prop.uSampleRate > 0;
    // Sound data itself is not demanded here: a form with good properties and no "DSD " chunk
    // passes with bHasData false, and the read methods then throw.
    if (!bUsable) throw clXDSDIFF("no usable sound data");
    if (!bStream && bComplete) ReadTrailingTag(pReader);
}

clDSDIFF::clDSDIFF() : pReader(nullptr) {}

clDSDIFF::~clDSDIFF()
{
    try {
        Close();
    } catch (...) {
    }
    // Close deletes the reader and clears the pointer when it succeeds. If it threw, the reader is
    // still held and is freed here.
    delete pReader;
}

// Takes ownership of pNewReader whatever the outcome. If closing the previous reader fails, the
// new one is deleted at once; if parsing fails, it stays in pReader until the next Close or the
// destructor.
void clDSDIFF::Open(clStreamReader *pNewReader)
{
    try {
        Close();
    } catch (const std::exception &X) {
        delete pNewReader;
        throw clXDSDIFF((std::string("clDSDIFF::Open(): ") + X.what()).c_str());
    }
    pReader = pNewReader;
    try {
        Form.Read(pReader);
        if (!pReader->IsStream() && Form.bHasData) {
            // Parsing a file has moved past the sound data, so the reader goes back to its start.
            // A stream already stands there.
            pReader->Seek(Form.Data.uDataStart);
            Form.Data.uDataPos = 0;
        }
    } catch (const std::exception &X) {
        // After a failed parse, Read and Read_5_1 throw and SeekFrame does nothing.
        Form.bHasData = false;
        throw clXDSDIFF((std::string("clDSDIFF::Open(): ") + X.what()).c_str());
    }
}

void clDSDIFF::Close()
{
    // Comes first so that the form's data chunk is replaced before the reader it points to is
    // deleted.
    Form.Reset();
    if (pReader == nullptr) return;
    try {
        pReader->Close();
    } catch (const std::exception &X) {
        throw clXDSDIFF((std::string("clDSDIFF::Close(): ") + X.what()).c_str());
    }
    delete pReader;
    pReader = nullptr;
}

// Counts the samples of all channels together, eight to a byte, and saturates instead of wrapping.
// For two channels, 705600 bytes are 5644800 samples and 2822400 frames.
uint64_t clDSDIFF::GetSampleCount()
{
    const uint64_t uSize = GetDataSize();
    return uSize > UINT64_MAX / 8 ? UINT64_MAX : uSize * 8;
}

uint64_t clDSDIFF::GetFrameCount()
{
    const unsigned uChannels = GetChannels();
    return uChannels == 0 ? 0 : GetSampleCount() / uChannels;
}

// Fills RawBuffer in file order, resizing it only when the request changes. Each call overwrites
// the last, and only the returned number of bytes is fresh.
uint64_t clDSDIFF::ReadRaw(uint64_t uBytes)
{
    if (static_cast<uint64_t>(RawBuffer.GetSize()) != uBytes) {
        RawBuffer.SetSize(static_cast<size_t>(uBytes), 64);
        RawBuffer.Lock();
    }
    if (!Form.bHasData) throw clXDSDIFF("clDSDIFFDataChunk::Raw(): no data");
    return Form.Data.Raw(RawBuffer.GetPtr(), uBytes);
}

size_t clDSDIFF::Read(unsigned char *ucpOut, size_t sizeBytes)
{
    const unsigned uChannels = GetChannels();
    if (uChannels == 0 || !Form.bHasData) throw clXDSDIFF("clDSDIFFDataChunk::Raw(): no data");
    if (sizeBytes % uChannels != 0)
        throw clXDSDIFF("clDSDIFF::Read(): read size must be multiple of channels");
    const uint64_t uGot = ReadRaw(sizeBytes);
    // The whole output is set to idle first, so that after a short read the part without data
    // holds DSD_IDLE_BYTE.
    std::memset(ucpOut, DSD_IDLE_BYTE, sizeBytes);
    ReorderChannels(ucpOut, static_cast<const unsigned char *>(RawBuffer.GetPtr()),
                    uGot / uChannels, Form.Prop.vOwnTable.data(), uChannels, uChannels);
    return static_cast<size_t>(uGot);
}

// Always lays out six channels, whatever the file has. A request of 600 bytes is 100 bytes per
// channel, so a two-channel file is asked for 200 bytes. The result counts output bytes, in whole
// groups of six.
size_t clDSDIFF::Read_5_1(unsigned char *ucpOut, size_t sizeBytes)
{
    const unsigned uChannels = GetChannels();
    if (sizeBytes % 6 != 0)
        throw clXDSDIFF("clDSDIFF::Read_5_1(): read size must be multiple of channels");
    if (uChannels == 0 || !Form.bHasData) throw clXDSDIFF("clDSDIFFDataChunk::Raw(): no data");
    const uint64_t uGot = ReadRaw(static_cast<uint64_t>(sizeBytes / 6) * uChannels);
    std::memset(ucpOut, DSD_IDLE_BYTE, sizeBytes);
    const uint64_t uFrames = uGot / uChannels;
    ReorderChannels(ucpOut, static_cast<const unsigned char *>(RawBuffer.GetPtr()), uFrames,
                    Form.Prop.v51Table.data(), 6, uChannels);
    return static_cast<size_t>(uFrames * 6);
}

// The position counts samples across all channels and must fall on a frame: with two channels,
// sample 200 is frame 100 and sample 201 throws.
void clDSDIFF::SeekSample(uint64_t uSample)
{
    const unsigned uChannels = GetChannels();
    if (uChannels == 0 || uSample % uChannels != 0)
        throw clXDSDIFF("clDSDIFF::SeekSample(): position must match frame boundary");
    SeekFrame(uSample / uChannels);
}

void clDSDIFF::SeekFrame(uint64_t uFrame)
{
    // Without sound data the call is ignored, unlike the reads, which throw.
    if (!Form.bHasData) return;
    Form.Data.Seek(uFrame, GetChannels());
}
