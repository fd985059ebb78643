// The DSF reader and writer.
#include "formats/dsf.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The casts come before the shifts because a byte of 0x80 or more, moved up 24 bits as a plain
// int, would run into the sign bit. Bytes 44 AC 00 00 give 0xAC44, which is 44100. Four readable
// bytes are required.
uint32_t LE32(const unsigned char *cp)
{
    return static_cast<uint32_t>(cp[0]) | static_cast<uint32_t>(cp[1]) << 8 |
           static_cast<uint32_t>(cp[2]) << 16 | static_cast<uint32_t>(cp[3]) << 24;
}
// The upper half is widened before it is shifted, since shifting a 32-bit value by 32 is
// undefined.
uint64_t LE64(const unsigned char *cp)
{
    return static_cast<uint64_t>(LE32(cp)) | static_cast<uint64_t>(LE32(cp + 4)) << 32;
}
// Low byte first: the value 28 over 8 bytes becomes 1C and seven zeros. iBytes may be at most 8,
// as a shift by 64 is undefined; bits that do not fit into iBytes are dropped.
void PutLE(unsigned char *cp, uint64_t uValue, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        cp[i] = static_cast<unsigned char>(uValue >> (8 * i));
}

// The 5.1 positions of the channels of each channel type (1 to 7).
const unsigned DSF_POSITIONS[8][6] = {{6, 6, 6, 6, 6, 6}, {0, 6, 6, 6, 6, 6}, {0, 1, 6, 6, 6, 6},
                                      {0, 1, 2, 6, 6, 6}, {0, 1, 4, 5, 6, 6}, {0, 1, 2, 3, 6, 6},
                                      {0, 1, 2, 4, 5, 6}, {0, 1, 2, 3, 4, 5}};

} // namespace

clDSF::clDSF() : bMSBFirst(false), uDataStart(0), uDataPos(0), pReader(nullptr), uBytesWritten(0) {}

// Close can throw, and an exception leaving a destructor ends the program, so it is swallowed
// here. If Close failed before it released the reader, pReader is still set and is deleted below;
// after a good Close it is null and the delete does nothing.
clDSF::~clDSF()
{
    try {
        Close();
    } catch (...) {
    }
    delete pReader;
}

// Returns reader and writer state to that of a new object. The format fields and bMSBFirst go too,
// so values given to the setters do not survive a Close, nor the Close at the start of Open and
// Create.
void clDSF::ClearState()
{
    DSD = stDSDHeader();
    Fmt = stFmtHeader();
    Data = stDataHeader();
    bMSBFirst = false;
    uDataStart = 0;
    uDataPos = 0;
    uBytesWritten = 0;
    Tag.Reset();
}

// Takes ownership of pNewReader at once: when closing the previous file fails, the new reader is
// deleted before the throw, so the caller must not delete it in either case.
void clDSF::Open(clStreamReader *pNewReader)
{
    try {
        Close();
    } catch (const std::exception &X) {
        delete pNewReader;
        throw clXDSF((std::string("clDSF::Open(): ") + X.what()).c_str());
    }
    pReader = pNewReader;
    try {
        ReadHeaders();
    } catch (const std::exception &X) {
        // With the chunk size at 0, SoundBytes gives 0, so a Read after a failed Open gets no
        // sound from the reader that is still held.
        Data.uChunkSize = 0;
        throw clXDSF((std::string("clDSF::Open(): ") + X.what()).c_str());
    }
}

// Serves both uses of the class: the writer's file is closed first, then the state is cleared,
// then the reader, if there is one, is released. Calling it twice is harmless to the reader
// because the pointer is nulled after the delete.
void clDSF::Close()
{
    try {
        File.Close();
        ClearState();
        if (pReader == nullptr) return;
        pReader->Close();
        delete pReader;
        pReader = nullptr;
    } catch (const std::exception &X) {
        throw clXDSF((std::string("clDSF::Close(): ") + X.what()).c_str());
    }
}

// Leaves the reader wherever the tag ended, so the caller has to seek back to the sound. A missing
// or oversized tag is passed over without an error.
void clDSF::ReadTag(uint64_t uOffset, uint64_t uEnd)
{
    // The tag's own header says how much to read; the rest is not the tag's.
    if (uOffset >= uEnd || uEnd - uOffset < 10) return;
    pReader->Seek(uOffset);
    unsigned char ucHeader[10];
    uint64_t uDeclared = 0;
    if (pReader->Read(ucHeader, 10) != 10 || !clID3tag::GetTagSize(ucHeader, uDeclared)) return;
    // A tag that claims more than the file has left is cut at uEnd. Parse then finds fewer bytes
    // than the tag's header declares and throws, which empties the tag.
    const uint64_t uTotal = std::min(uDeclared, uEnd - uOffset);
    if (uTotal > ID3TAG_SIZE_LIMIT) return;
    unsigned char *ucpTag =
        static_cast<unsigned char *>(Metadata.SetSize(static_cast<size_t>(uTotal)));
    // The 10 header bytes are already consumed, so they are copied in front and the read goes on
    // from the eleventh.
    std::memcpy(ucpTag, ucHeader, 10);
    const uint64_t uGot = 10 + pReader->Read(ucpTag + 10, static_cast<size_t>(uTotal - 10));
    try {
        Tag.Parse(ucpTag, uGot);
    } catch (const std::exception &) {
        // A damaged tag costs the file its tag, not its audio.
        Tag.Reset();
    }
}

// Reads the three headers in file order without seeking, so it works on a network stream too. The
// buffers start zeroed and the read counts are not looked at: after a short read the missing
// fields are 0 and fail the size or id checks. The ids compare as strings because the fifth byte
// of szId stays 0.
void clDSF::ReadHeaders()
{
    try {
        uint64_t uSize = pReader->GetSize();
        unsigned char ucDSD[28] = {};
        pReader->Read(ucDSD, 28);
        std::memcpy(DSD.szId, ucDSD, 4);
        DSD.uChunkSize = LE64(ucDSD + 4);
        DSD.uTotalSize = LE64(ucDSD + 12);
        DSD.uMetadataOffset = LE64(ucDSD + 20);
        if (DSD.uChunkSize != 28) throw clXDSF("header chunk size mismatch");
        if (std::strcmp(DSD.szId, "DSD ") != 0) throw clXDSF("id != 'DSD '");
        // A reader that reports size 0 does not know its length, so the size stated in the header
        // stands in for it.
        if (uSize == 0) uSize = DSD.uTotalSize;
        if (uSize < DSD.uTotalSize) throw clXDSF("file size mismatch, incomplete file?");

        unsigned char ucFmt[52] = {};
        pReader->Read(ucFmt, 52);
        std::memcpy(Fmt.szId, ucFmt, 4);
        Fmt.uChunkSize = LE64(ucFmt + 4);
        Fmt.uVersion = LE32(ucFmt + 12);
        Fmt.uFormatId = LE32(ucFmt + 16);
        Fmt.uChannelType = LE32(ucFmt + 20);
        Fmt.uChannels = LE32(ucFmt + 24);
        Fmt.uSampleRate = LE32(ucFmt + 28);
        Fmt.uBitsPerSample = LE32(ucFmt + 32);
        Fmt.uSampleCount = LE64(ucFmt + 36);
        Fmt.uBlockSize = LE32(ucFmt + 44);
        Fmt.uReserved = LE32(ucFmt + 48);
        if (Fmt.uChunkSize != 52) throw clXDSF("format chunk size mismatch");
        if (std::strcmp(Fmt.szId, "fmt ") != 0) throw clXDSF("id != 'fmt '");
        if (Fmt.uFormatId != 0) throw clXDSF("unsupported data format");
        // Zero block size or channels would make GroupSize 0, and the modulo further down would
        // divide by it.
        if (Fmt.uBlockSize == 0 || Fmt.uChannels == 0 || Fmt.uChannels > DSD_MAX_CHANNELS)
            throw clXDSF("no usable sound data");
        bMSBFirst = Fmt.uBitsPerSample == 8;

        unsigned char ucData[12] = {};
        pReader->Read(ucData, 12);
        std::memcpy(Data.szId, ucData, 4);
        Data.uChunkSize = LE64(ucData + 4);
        if (Data.uChunkSize <= 12) throw clXDSF("data chunk size mismatch");
        if (std::strcmp(Data.szId, "data") != 0) throw clXDSF("id != 'data'");

        uDataStart = pReader->Tell();
        uDataPos = 0;
        const uint64_t uTotal = std::max(uSize, DSD.uTotalSize);

        // A last group that is not whole is padded, or dropped when the file
        // cannot hold the padded group.
        const uint64_t uGroup = GroupSize();
        // With blocks of 4096 and 2 channels a group is 8192 bytes. Sound of 10000 bytes has one
        // whole group and pads to 16384, which needs a file of 16384 + 92 bytes of headers; a
        // shorter file keeps 8192. The test against uSound catches a padded size that wrapped
        // around. Read relies on the result being whole groups.
        const uint64_t uSound = SoundBytes();
        if (uSound % uGroup != 0) {
            const uint64_t uWhole = uSound / uGroup;
            const uint64_t uPadded = (uWhole + 1) * uGroup;
            if (uTotal < uPadded + 92 || uPadded < uSound)
                Data.uChunkSize = uWhole * uGroup + 12;
            else
                Data.uChunkSize = uPadded + 12;
        }
        // Without seeking, the reader now stands just behind the 92 header bytes, at the first
        // sound byte, and must stay there; the tag remains empty.
        if (!pReader->IsSeekable()) return;

        // The tag lies after the sound data: a metadata offset elsewhere is
        // not believed.
        const uint64_t uSoundEnd = uDataStart + SoundBytes();
        const uint64_t uOffset = DSD.uMetadataOffset;
        if (uOffset != 0) {
            if (uOffset >= uSoundEnd && uOffset < uTotal) ReadTag(uOffset, uTotal);
        } else if (uSoundEnd < uTotal) {
            ReadTag(uSoundEnd, uTotal);
        }
        // Looking for the tag may have moved the reader, while uDataPos still says 0.
        pReader->Seek(uDataStart);
    } catch (const std::exception &X) {
        throw clXDSF((std::string("clDSF::ReadHeaders(): ") + X.what()).c_str());
    }
}

// Counts samples over the channels together and stops at UINT64_MAX instead of wrapping, as the
// count comes straight from the file.
uint64_t clDSF::GetSampleCount()
{
    const uint64_t uFrames = Fmt.uSampleCount;
    if (Fmt.uChannels != 0 && uFrames > UINT64_MAX / Fmt.uChannels) return UINT64_MAX;
    return uFrames * Fmt.uChannels;
}

// Read uses this as the end of the real sound; SoundBytes may lie beyond it by the padding. For
// 80000 samples in 2 channels it is 10000 × 2 = 20000 bytes, while blocks of 4096 take up 24576.
uint64_t clDSF::GetDataSize()
{
    const uint64_t uBytes = Fmt.uSampleCount / 8;
    if (Fmt.uChannels != 0 && uBytes > UINT64_MAX / Fmt.uChannels) return UINT64_MAX;
    return uBytes * Fmt.uChannels;
}

// Turns blocks of one channel into bytes that alternate between channels. With blocks of 4 and 2
// channels, A0 A1 A2 A3 B0 B1 B2 B3 becomes A0 B0 A1 B1 A2 B2 A3 B3. sizeBytes must be whole
// groups, and the two buffers must not overlap.
void clDSF::RearrangeData(unsigned char *ucpOut, const unsigned char *ucpRaw,
                          size_t sizeBytes) const
{
    const size_t sizeBlock = Fmt.uBlockSize;
    const size_t sizeChannels = Fmt.uChannels;
    const size_t sizeGroup = sizeBlock * sizeChannels;
    for (size_t sizeStart = 0; sizeStart < sizeBytes; sizeStart += sizeGroup)
        for (size_t i = 0; i < sizeChannels; ++i) {
            const unsigned char *ucpBlock = ucpRaw + sizeStart + i * sizeBlock;
            unsigned char *ucpTo = ucpOut + sizeStart + i;
            for (size_t j = 0; j < sizeBlock; ++j)
                ucpTo[j * sizeChannels] = ucpBlock[j];
        }
}

// Reads whole groups in the file's layout, brings the bits into most-significant-first order,
// interleaves the channels and cuts the padding off the end. The return value counts real sound; 0
// means the end.
size_t clDSF::Read(unsigned char *ucpOut, size_t sizeBytes)
{
    const uint64_t uGroup = GroupSize();
    if (uGroup == 0 || sizeBytes % uGroup != 0)
        throw clXDSF("clDSF::Read(): read size must be multiple of blocksize");
    if (static_cast<size_t>(RawBuffer.GetSize()) != sizeBytes) {
        RawBuffer.SetSize(sizeBytes, 64);
        RawBuffer.Lock();
    }
    const uint64_t uSound = SoundBytes();
    const uint64_t uWanted =
        uDataPos < uSound ? std::min<uint64_t>(sizeBytes, uSound - uDataPos) : 0;
    if (uWanted == 0) return 0;
    unsigned char *ucpRaw = static_cast<unsigned char *>(RawBuffer.GetPtr());
    const uint64_t uBefore = uDataPos;
    const size_t sizeGot = pReader->Read(ucpRaw, static_cast<size_t>(uWanted));
    uDataPos += sizeGot;
    if (!bMSBFirst) ReverseBits(ucpRaw, sizeGot);
    // Half a group cannot be interleaved, because the later channels' blocks would be missing.
    if (sizeGot % uGroup != 0)
        throw clXDSF("clDSF::RearrangeData(): size must be blocksize * channels");
    RearrangeData(ucpOut, ucpRaw, sizeGot);
    const uint64_t uDataSize = GetDataSize();
    // The padding can be cut only after interleaving, when it lies at the end. With 20000 real
    // bytes and groups of 8192, the third read goes from 16384 to 24576: 3616 bytes are returned
    // and the rest of the buffer is filled with idle bytes. uBefore must not exceed uDataSize, or
    // the subtraction would wrap.
    if (uDataPos > uDataSize) {
        if (uBefore > uDataSize) throw std::runtime_error("clDSF::Read(): sizeRead > sizeReq");
        const uint64_t uReal = uDataSize - uBefore;
        std::memset(ucpOut + uReal, DSD_IDLE_BYTE, sizeBytes - static_cast<size_t>(uReal));
        return static_cast<size_t>(uReal);
    }
    return sizeGot;
}

// sizeBytes counts six channels, and its share for the file's channels must be whole groups for
// Read. For stereo with blocks of 4096, 49152 bytes ask Read for 16384, which are 8192 bytes per
// channel.
size_t clDSF::Read_5_1(unsigned char *ucpOut, size_t sizeBytes)
{
    const unsigned uChannels = Fmt.uChannels;
    const size_t sizeRaw = sizeBytes / 6 * uChannels;
    if (static_cast<size_t>(Buffer51.GetSize()) != sizeRaw) {
        Buffer51.SetSize(sizeRaw, 64);
        Buffer51.Lock();
    }
    unsigned char *ucpRaw = static_cast<unsigned char *>(Buffer51.GetPtr());
    const size_t sizeGot = Read(ucpRaw, sizeRaw);
    // Positions that no channel maps to keep this idle pattern, which plays as silence.
    std::memset(ucpOut, DSD_IDLE_BYTE, sizeBytes);
    if (Fmt.uChannelType < 1 || Fmt.uChannelType > 7)
        throw clXDSF("clDSF::Read_5_1(): unknown channel layout");
    // Channels beyond the type's positions have no place and are dropped.
    unsigned aMap[DSD_MAX_CHANNELS];
    // Type 4, for example, puts its four channels at positions 0, 1, 4 and 5; the entry 6 stands
    // for no position.
    for (unsigned c = 0; c < uChannels; ++c)
        aMap[c] = c < 6 ? DSF_POSITIONS[Fmt.uChannelType][c] : 6;
    const uint64_t uFrames = sizeGot / uChannels;
    ReorderChannels(ucpOut, ucpRaw, uFrames, aMap, 6, uChannels);
    return static_cast<size_t>(uFrames * 6);
}

// uFrame counts samples of one channel, eight to a byte. With blocks of 4096 and 2 channels, frame
// 32768 is byte 4096 of each channel and offset 8192, the start of the second group. Offsets
// inside a group are refused because Read starts on group borders.
void clDSF::SeekFrame(uint64_t uFrame)
{
    const uint64_t uGroup = GroupSize();
    const uint64_t uBytes = uFrame / 8;
    // The group test comes first: it also rules out 0 channels before the division.
    if (uGroup == 0 || uBytes > UINT64_MAX / Fmt.uChannels)
        throw clXDSF("clDSF::SeekFrame(): newpos > length");
    const uint64_t uOffset = uBytes * Fmt.uChannels;
    if (uOffset % uGroup != 0)
        throw clXDSF("clDSF::SeekFrame(): size must be multiple of blocksize");
    if (uOffset > SoundBytes()) throw clXDSF("clDSF::SeekFrame(): newpos > length");
    pReader->Seek(uDataStart + uOffset);
    uDataPos = uOffset;
}

// Here the position counts samples of the channels together, so there is no multiplication: with
// the same layout, sample 65536 is offset 8192.
void clDSF::SeekSample(uint64_t uSample)
{
    const uint64_t uGroup = GroupSize();
    const uint64_t uOffset = uSample / 8;
    if (uGroup == 0 || uOffset % uGroup != 0)
        throw clXDSF("clDSF::SeekSample(): size must be multiple of blocksize");
    if (uOffset > SoundBytes()) throw clXDSF("clDSF::SeekFrame(): newpos > length");
    pReader->Seek(uDataStart + uOffset);
    uDataPos = uOffset;
}

// Close resets the format fields, so settings such as channel type, block size or bit order must
// be made after this call. The headers written here reserve the first 92 bytes and leave the file
// position where Write has to begin.
void clDSF::Create(const char *cpPath, unsigned uRate, unsigned uChannels)
{
    try {
        Close();
        File.Open(cpPath, 2, clFileIO::openCreate | clFileIO::openTruncate);
        Fmt.uSampleRate = uRate;
        Fmt.uChannels = uChannels;
        WriteHeaders(0);
    } catch (const std::exception &X) {
        throw clXDSF((std::string("clDSF::Create(): ") + X.what()).c_str());
    }
}

// Fields still 0 get defaults, while set ones are kept. The total size is taken from the file, so
// the last call belongs after the sound and the tag. It also zeroes uBytesWritten and leaves the
// position behind the headers, where a further Write would overwrite sound.
void clDSF::WriteHeaders(uint64_t uSampleCount)
{
    try {
        Fmt.uSampleCount = uSampleCount;
        if (Fmt.uChannels == 0) Fmt.uChannels = 2;
        if (Fmt.uChannelType == 0) {
            // Indexed by channel count: 5 channels give type 6 and 6 give type 7. Type 5 is a
            // second four-channel layout and has to be set by hand.
            static const unsigned aDefault[7] = {2, 1, 2, 3, 4, 6, 7};
            Fmt.uChannelType = Fmt.uChannels <= 6 ? aDefault[Fmt.uChannels] : 2;
        }
        if (Fmt.uSampleRate == 0) Fmt.uSampleRate = 2822400;
        if (Fmt.uBlockSize == 0) Fmt.uBlockSize = 4096;
        Fmt.uBitsPerSample = bMSBFirst ? 8 : 1;
        File.Seek(0, 0);
        DSD.uTotalSize = static_cast<uint64_t>(File.Size());
        unsigned char ucHeaders[92] = {};
        std::memcpy(ucHeaders, "DSD ", 4);
        PutLE(ucHeaders + 4, 28, 8);
        PutLE(ucHeaders + 12, DSD.uTotalSize, 8);
        PutLE(ucHeaders + 20, DSD.uMetadataOffset, 8);
        std::memcpy(ucHeaders + 28, "fmt ", 4);
        PutLE(ucHeaders + 32, 52, 8);
        PutLE(ucHeaders + 40, 1, 4);
        PutLE(ucHeaders + 44, 0, 4);
        PutLE(ucHeaders + 48, Fmt.uChannelType, 4);
        PutLE(ucHeaders + 52, Fmt.uChannels, 4);
        PutLE(ucHeaders + 56, Fmt.uSampleRate, 4);
        PutLE(ucHeaders + 60, Fmt.uBitsPerSample, 4);
        PutLE(ucHeaders + 64, Fmt.uSampleCount, 8);
        PutLE(ucHeaders + 72, Fmt.uBlockSize, 4);
        std::memcpy(ucHeaders + 80, "data", 4);
        // Rounds up to whole blocks; 16384 bytes in blocks of 4096 are 4 blocks, stored as 16396
        // with the chunk's own 12-byte header.
        const uint64_t uBlocks = (uBytesWritten + Fmt.uBlockSize - 1) / Fmt.uBlockSize;
        PutLE(ucHeaders + 84, uBlocks * Fmt.uBlockSize + 12, 8);
        File.Write(ucHeaders, sizeof(ucHeaders));
        uDataStart = static_cast<uint64_t>(File.GetPosition());
        uBytesWritten = 0;
    } catch (const std::exception &X) {
        throw clXDSF((std::string("clDSF::WriteHeaders(): ") + X.what()).c_str());
    }
}

void clDSF::Write(const unsigned char *ucpData, size_t sizeBytes)
{
    const uint64_t uGroup = GroupSize();
    if (uGroup == 0 || sizeBytes % uGroup != 0)
        throw clXDSF("clDSF::Write(): write size must be multiple of blocksize");
    if (bMSBFirst) {
        File.Write(ucpData, sizeBytes);
    } else {
        // The caller's data is const, so the bits are reversed in a copy.
        clAlloc Reversed;
        unsigned char *ucpReversed = static_cast<unsigned char *>(Reversed.SetSize(sizeBytes));
        ReverseBitsCopy(ucpReversed, ucpData, sizeBytes);
        File.Write(ucpReversed, sizeBytes);
    }
    uBytesWritten += sizeBytes;
}

// The offset is kept in memory and reaches the file with the next WriteHeaders. The sound must be
// complete by now, as the tag goes to the current position.
void clDSF::WriteMetadata(const unsigned char *ucpData, size_t sizeBytes)
{
    DSD.uMetadataOffset = static_cast<uint64_t>(File.GetPosition());
    File.Write(ucpData, sizeBytes);
}
