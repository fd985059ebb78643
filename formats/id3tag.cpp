// ID3v2 parsing: the bounded byte reader, frames of the three versions, the
// tag header, extended header and footer, and the getters.
#include "formats/id3tag.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Text of the bytes at cpText up to the first zero byte or uCount bytes.
std::string BytesToZero(const uint8_t *cpText, size_t uCount)
{
    // The search is bounded by uCount, so the text need not be terminated.
    const void *vpZero = std::memchr(cpText, 0, uCount);
    const size_t uLength = vpZero != nullptr
                               ? static_cast<size_t>(static_cast<const uint8_t *>(vpZero) - cpText)
                               : uCount;
    return std::string(reinterpret_cast<const char *>(cpText), uLength);
}

// UTF-16 units of uCount bytes up to the first zero unit. A leading mark
// decides the byte order (and is dropped); without one bBigEndian does.
clString DecodeUTF16(const uint8_t *cpText, size_t uCount, bool bBigEndian)
{
    // The bytes FF FE 41 00 give "A" in little-endian order whatever bBigEndian says. Fewer than
    // two bytes cannot hold a mark and give an empty string.
    size_t i = 0;
    if (uCount >= 2) {
        if (cpText[0] == 0xff && cpText[1] == 0xfe) {
            bBigEndian = false;
            i = 2;
        } else if (cpText[0] == 0xfe && cpText[1] == 0xff) {
            bBigEndian = true;
            i = 2;
        }
    }
    std::u16string strUnits;
    // A single byte left over at the end is ignored, since the condition asks for a whole pair.
    for (; i + 1 < uCount; i += 2) {
        const char16_t cUnit = bBigEndian ? static_cast<char16_t>(cpText[i] << 8 | cpText[i + 1])
                                          : static_cast<char16_t>(cpText[i + 1] << 8 | cpText[i]);
        if (cUnit == 0) break;
        strUnits.push_back(cUnit);
    }
    clString strOut;
    strOut = strUnits.c_str();
    return strOut;
}

// szId has a zero byte behind its four characters, so ids of three and of four characters both
// compare as strings.
bool IsId(const char *cpId, const char *cpWanted)
{
    return std::strcmp(cpId, cpWanted) == 0;
}

} // namespace

// The byte reader.

clID3base::~clID3base() = default;

// The reader does not own the bytes it walks over; it just forgets them.
void clID3base::Reset()
{
    uRemaining = 0;
    cpCursor = nullptr;
}

// Runs before the cursor moves, so a failed read leaves the position as it was. The text comes
// from the caller so that the message names the method that ran short.
void clID3base::Need(uint64_t uCount, const char *cpText) const
{
    if (uRemaining < uCount) throw clXID3tag(cpText);
}

uint8_t clID3base::ReadByte()
{
    Need(1, "clID3base::ReadByte(): not enough data left");
    --uRemaining;
    return *cpCursor++;
}

uint16_t clID3base::ReadWord()
{
    Need(2, "clID3base::ReadWord(): not enough data left");
    const uint16_t usValue = static_cast<uint16_t>(cpCursor[0] << 8 | cpCursor[1]);
    cpCursor += 2;
    uRemaining -= 2;
    return usValue;
}

uint32_t clID3base::ReadWord24()
{
    Need(3, "clID3base::ReadWord24(): not enough data left");
    const uint32_t uValue = static_cast<uint32_t>(cpCursor[0]) << 16 |
                            static_cast<uint32_t>(cpCursor[1]) << 8 | cpCursor[2];
    cpCursor += 3;
    uRemaining -= 3;
    return uValue;
}

uint32_t clID3base::ReadDWord()
{
    Need(4, "clID3base::ReadDWord(): not enough data left");
    const uint32_t uValue = static_cast<uint32_t>(cpCursor[0]) << 24 |
                            static_cast<uint32_t>(cpCursor[1]) << 16 |
                            static_cast<uint32_t>(cpCursor[2]) << 8 | cpCursor[3];
    cpCursor += 4;
    uRemaining -= 4;
    return uValue;
}

// Each byte carries 7 bits and its top bit must be clear: 00 00 02 01 is 2 × 128 + 1 = 257. Five
// bytes make 35 bits, which is why the sum is 64 bits wide; the result keeps the low 32.
uint32_t clID3base::SS2Int32(const uint8_t *cpBytes, unsigned uCount)
{
    uint64_t uValue = 0;
    for (unsigned i = 0; i < uCount; ++i) {
        if (cpBytes[i] & 0x80) throw clXID3tag("clID3base::SS2Int32(): invalid data");
        uValue = uValue << 7 | cpBytes[i];
    }
    return static_cast<uint32_t>(uValue);
}

// The largest value is 2^28 - 1. The conversion comes before the cursor moves, so invalid bytes
// leave the position unchanged.
uint32_t clID3base::ReadSS4()
{
    Need(4, "clID3base::ReadSS4(): not enough data left");
    const uint32_t uValue = SS2Int32(cpCursor, 4);
    cpCursor += 4;
    uRemaining -= 4;
    return uValue;
}

uint32_t clID3base::ReadSS5()
{
    Need(5, "clID3base::ReadSS5(): not enough data left");
    const uint32_t uValue = SS2Int32(cpCursor, 5);
    cpCursor += 5;
    uRemaining -= 5;
    return uValue;
}

// A null vpOut skips the bytes, which the extended header uses for parts it does not keep.
void clID3base::ReadBytes(void *vpOut, uint64_t uCount)
{
    Need(uCount, "clID3base::ReadBytes(): not enough data left");
    if (vpOut != nullptr && uCount > 0) std::memcpy(vpOut, cpCursor, static_cast<size_t>(uCount));
    cpCursor += uCount;
    uRemaining -= uCount;
}

// Copies up to and including the terminator and returns the bytes consumed, terminator included.
// With no terminator it takes what is left, so vpOut must have room for uRemaining bytes.
uint64_t clID3base::ReadString(void *vpOut, unsigned uUnit)
{
    Need(1, "clID3base::ReadString(): not enough data left");
    uint8_t *cpOut = static_cast<uint8_t *>(vpOut);
    uint64_t uCount = 0;
    if (uUnit == 2) {
        // The terminator is looked for in whole units: in 41 00 00 42 00 00 the zeros at the
        // second and third byte belong to two different units, and the last pair ends the text.
        while (uRemaining > 0) {
            // An odd byte at the end is still consumed, so that the count matches the cursor.
            if (uRemaining == 1) {
                cpOut[uCount++] = *cpCursor++;
                --uRemaining;
                break;
            }
            const uint8_t c0 = cpCursor[0];
            const uint8_t c1 = cpCursor[1];
            cpOut[uCount++] = c0;
            cpOut[uCount++] = c1;
            cpCursor += 2;
            uRemaining -= 2;
            if (c0 == 0 && c1 == 0) break;
        }
    } else {
        while (uRemaining > 0) {
            const uint8_t c = *cpCursor++;
            --uRemaining;
            cpOut[uCount++] = c;
            if (c == 0) break;
        }
    }
    return uCount;
}

// Frames.

clID3frame::clID3frame(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining)
    : clID3frame(cpTagCursor, uTagRemaining, 4)
{
}

clID3frame3::clID3frame3(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining)
    : clID3frame(cpTagCursor, uTagRemaining, 3)
{
}

clID3frame2::clID3frame2(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining)
    : clID3frame(cpTagCursor, uTagRemaining, 2)
{
}

// Parses one frame at the tag's cursor. The two references are moved on at the very end, so when a
// frame throws the tag's position is unchanged.
clID3frame::clID3frame(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining, int iNewMajor)
    : szId{0, 0, 0, 0, 0}, uSize(0), usFlags(0), ucEncoding(0), ucPictureType(0), iMajor(iNewMajor)
{
    cpCursor = cpTagCursor;
    uRemaining = uTagRemaining;
    ReadHeader();
    if (uRemaining < uSize)
        throw clXID3tag((std::string(ClassText()) + "insufficient data").c_str());
    // The content is read with a reader bounded by the frame itself.
    const uint8_t *cpNext = cpCursor + uSize;
    const uint64_t uNextRemaining = uRemaining - uSize;
    uRemaining = uSize;
    // Whatever the content reader leaves unread is skipped, because the tag goes on at cpNext.
    ReadContent();
    cpTagCursor = cpNext;
    uTagRemaining = uNextRemaining;
    // The content has been copied into the frame's own members, so the pointer into the tag's
    // buffer is dropped.
    clID3base::Reset();
}

clID3frame::~clID3frame() = default;

void clID3frame::Reset()
{
    clID3base::Reset();
    std::memset(szId, 0, sizeof(szId));
    uSize = 0;
    usFlags = 0;
    ucEncoding = 0;
    ucPictureType = 0;
    Data.Free();
    strText.Clear();
    strMIMEType.Clear();
}

// The version decides the text, not the dynamic type: the base constructor does the reading, and
// at that time the object is not yet a clID3frame2 or clID3frame3.
const char *clID3frame::ClassText() const
{
    switch (iMajor) {
    case 3:
        return "clID3frame3::clID3frame3(): ";
    case 2:
        return "clID3frame2::clID3frame2(): ";
    default:
        return "clID3frame::clID3frame(): ";
    }
}

// Version 2.2 has a 6-byte header with no flags, the later ones 10 bytes. The size bytes 00 00 02
// 01 mean 513 in 2.3, but 257 in 2.4, which stores 7 bits per byte.
void clID3frame::ReadHeader()
{
    if (iMajor == 2) {
        ReadBytes(szId, 3);
        uSize = ReadWord24();
        return;
    }
    ReadBytes(szId, 4);
    uSize = iMajor == 3 ? ReadDWord() : ReadSS4();
    usFlags = ReadWord();
}

clString clID3frame::GetId() const
{
    return clString(szId);
}

clString clID3frame2::GetShortId() const
{
    return clString(szId, 3, 0);
}

// Ends at the first zero, so of several strings in one frame the first is returned. Encoding 1
// without a byte order mark is read as little-endian, encoding 2 as big-endian.
clString clID3frame::Decode(uint8_t ucEncodingByte, const uint8_t *cpText, size_t uCount) const
{
    if (ucEncodingByte == 0) return clString::FromLatin1(BytesToZero(cpText, uCount).c_str());
    if (ucEncodingByte == 1) return DecodeUTF16(cpText, uCount, false);
    if (ucEncodingByte == 2) return DecodeUTF16(cpText, uCount, true);
    // UTF-8 is 2.4's encoding 3, and what taggers write for 3 in older
    // versions too; the older versions read other values as UTF-16.
    if (ucEncodingByte == 3 || iMajor == 4) return clString(BytesToZero(cpText, uCount));
    return DecodeUTF16(cpText, uCount, false);
}

// Picks the reader by id. User-defined text and URL frames are left out of the first two cases
// because they begin with a description; like other unknown frames they are kept as raw bytes in
// Data, and strText stays empty.
void clID3frame::ReadContent()
{
    const bool bShort = iMajor == 2;
    if (szId[0] == 'T' && !IsId(szId, bShort ? "TXX" : "TXXX"))
        ReadTextFrame();
    else if (szId[0] == 'W' && !IsId(szId, bShort ? "WXX" : "WXXX"))
        ReadURLFrame();
    else if (!bShort && IsId(szId, "APIC"))
        ReadPictureFrame();
    else if (bShort && IsId(szId, "PIC"))
        ReadPictureFrame2();
    else {
        Data.SetSize(static_cast<size_t>(uSize));
        ReadBytes(Data.GetPtr(), uSize);
    }
}

void clID3frame::ReadTextFrame()
{
    // Keeps uSize - 1 below from wrapping.
    if (uSize == 0) throw clXID3tag("clID3base::ReadBytes(): not enough data left");
    ucEncoding = ReadByte();
    // One byte of the frame was the encoding, so uSize + 1 leaves room for two zero bytes, a
    // terminator for UTF-16 as well. A frame of 5 bytes has 4 of text in a buffer of 6, with zeros
    // at 4 and 5.
    uint8_t *cpData = static_cast<uint8_t *>(Data.SetSize(static_cast<size_t>(uSize) + 1));
    ReadBytes(cpData, uSize - 1);
    cpData[uSize - 1] = 0;
    cpData[uSize] = 0;
    strText = Decode(ucEncoding, cpData, uSize - 1);
}

// URL frames have no encoding byte: the text starts at the first byte, and an empty frame gives an
// empty text.
void clID3frame::ReadURLFrame()
{
    uint8_t *cpData = static_cast<uint8_t *>(Data.SetSize(static_cast<size_t>(uSize) + 1));
    ReadBytes(cpData, uSize);
    cpData[uSize] = 0;
    strText = clString(BytesToZero(cpData, uSize));
}

uint64_t clID3frame::ReadDescription()
{
    // This must name the same cases in which Decode reads UTF-16. Otherwise the terminator would
    // be searched for in the wrong width, and the picture data would start at the wrong byte.
    const bool bUTF16 =
        ucEncoding == 1 || ucEncoding == 2 || (iMajor != 4 && ucEncoding != 0 && ucEncoding != 3);
    clAlloc Text;
    // ReadString may copy the whole rest of the frame when there is no terminator, so the buffer
    // is sized for that.
    uint8_t *cpText = static_cast<uint8_t *>(Text.SetSizeZero(static_cast<size_t>(uRemaining) + 2));
    const uint64_t uConsumed = ReadString(cpText, bUTF16 ? 2 : 1);
    strText = Decode(ucEncoding, cpText, static_cast<size_t>(uConsumed));
    return uConsumed;
}

// The order is fixed: encoding, MIME type, picture type, description, and the picture in what
// remains. The MIME type has single-byte characters whatever the encoding says.
void clID3frame::ReadPictureFrame()
{
    static const char *const cpShort = "clID3base::ReadString(): not enough data left";
    ucEncoding = ReadByte();
    Need(1, cpShort);
    clAlloc MIME;
    uint8_t *cpMIME = static_cast<uint8_t *>(MIME.SetSizeZero(static_cast<size_t>(uRemaining) + 2));
    const uint64_t uMIME = ReadString(cpMIME, 1);
    strMIMEType = clString(BytesToZero(cpMIME, static_cast<size_t>(uMIME)));
    ucPictureType = ReadByte();
    Need(1, cpShort);
    const uint64_t uDescription = ReadDescription();
    // The 2 stands for the encoding and picture type bytes. In a frame of 100 bytes with
    // "image/png" (10 with its zero) and an empty Latin-1 description (1), the picture has 100 -
    // 10 - 1 - 2 = 87 bytes.
    if (uSize < uMIME + uDescription + 2)
        throw clXID3tag((std::string(ClassText()) + "header size mismatch").c_str());
    Data.SetSize(static_cast<size_t>(uRemaining));
    ReadBytes(Data.GetPtr(), uRemaining);
}

// Version 2.2 has a three-letter format in place of the MIME type. Formats other than these two
// leave the MIME type empty, but the picture is still kept.
void clID3frame::ReadPictureFrame2()
{
    ucEncoding = ReadByte();
    char szFormat[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i)
        szFormat[i] = static_cast<char>(ReadByte());
    ucPictureType = ReadByte();
    if (std::strcmp(szFormat, "PNG") == 0)
        strMIMEType = "image/png";
    else if (std::strcmp(szFormat, "JPG") == 0)
        strMIMEType = "image/jpeg";
    Need(1, "clID3base::ReadString(): not enough data left");
    const uint64_t uDescription = ReadDescription();
    // The 5 are the encoding, the three format letters and the picture type.
    if (uSize < uDescription + 5)
        throw clXID3tag("clID3frame2::clID3frame2(): header size mismatch");
    Data.SetSize(static_cast<size_t>(uRemaining));
    ReadBytes(Data.GetPtr(), uRemaining);
}

// The tag.

clID3tag::clID3tag()
{
    Reset();
}

clID3tag::~clID3tag()
{
    mmapFrames.clear();
}

void clID3tag::Reset()
{
    clID3base::Reset();
    std::memset(szIdentifier, 0, sizeof(szIdentifier));
    usVersion = 0;
    ucFlags = 0;
    uSize = 0;
    uExtSize = 0;
    ucExtFlagBytes = 0;
    ucExtFlags = 0;
    uCRC = 0;
    ucRestrictions = 0;
    std::memset(szFooterId, 0, sizeof(szFooterId));
    usFooterVersion = 0;
    ucFooterFlags = 0;
    uFooterSize = 0;
    mmapFrames.clear();
}

void clID3tag::ReadExtendedHeader(unsigned uMajor)
{
    if (uMajor == 3) {
        // Size (6 or 10, not counting itself), two flag bytes, the padding
        // size, and the CRC when the size says so.
        uExtSize = ReadDWord();
        ucExtFlagBytes = ReadByte();
        ucExtFlags = ReadByte();
        ReadDWord();
        // The 6 are the flags and the padding size just read, so this skips what is left, and uCRC
        // remains 0.
        if (uExtSize > 6) ReadBytes(nullptr, uExtSize - 6);
        return;
    }
    // In 2.4 the size counts itself: 4 size bytes, the count of flag bytes and one flag byte make
    // the minimum of 6.
    uExtSize = ReadSS4();
    ucExtFlagBytes = ReadByte();
    ucExtFlags = ReadByte();
    if (uExtSize < 6 || ucExtFlagBytes != 1)
        throw clXID3tag("clID3tag::Parse(): invalid extended header");
    // The data of the flags follows in the order of the bits, each with a length byte in front.
    // That byte has to be consumed even for 0x40, which has no data, or the next field would be
    // read one byte early.
    if (ucExtFlags & 0x40) {
        if (ReadByte() != 0) throw clXID3tag("clID3tag::Parse(): update size != 0");
    }
    if (ucExtFlags & 0x20) {
        if (ReadByte() != 5) throw clXID3tag("clID3tag::Parse(): CRC32 size != 5");
        uCRC = ReadSS5();
    }
    if (ucExtFlags & 0x10) {
        if (ReadByte() != 1) throw clXID3tag("clID3tag::Parse(): restrictions size != 1");
        ucRestrictions = ReadByte();
    }
}

// Reads the header, then the frames, then the footer. It starts from an empty tag, but after an
// exception the fields and frames read so far remain, so the caller has to Reset, as
// clDSF::ReadTag does.
void clID3tag::Parse(const void *vpBuffer, uint64_t uLength)
{
    Reset();
    const uint8_t *cpBuffer = static_cast<const uint8_t *>(vpBuffer);
    cpCursor = cpBuffer;
    // A null buffer counts as empty and fails at the first read.
    uRemaining = vpBuffer != nullptr ? uLength : 0;
    ReadBytes(szIdentifier, 3);
    if (std::memcmp(szIdentifier, "ID3", 3) != 0)
        throw clXID3tag("clID3tag::Parse(): not an ID3v2 tag");
    usVersion = ReadWord();
    // The major version is the high byte, so 2.4.0 is 0x0400. Anything above returns without
    // frames and without an error.
    if (usVersion > 0x0400) return;
    ucFlags = ReadByte();
    uSize = ReadSS4();
    // This bit marks a tag whose bytes were altered by unsynchronisation. They are not undone
    // here, so the tag is left without frames.
    if (ucFlags & 0x80) return;
    const bool bFooter = (ucFlags & 0x10) != 0;
    // Compared in 64 bits, so the sum cannot wrap. The frame bounds and the footer's position
    // below depend on this test.
    if (static_cast<uint64_t>(uSize) + (bFooter ? 20 : 10) > uLength)
        throw clXID3tag("clID3tag::Parse(): incomplete data");

    // Everything after the header up to the tag's size is the tag's; bytes
    // after it (a file's tail, a chunk's slack) are not.
    const uint8_t *cpTagEnd = cpBuffer + 10 + uSize;
    uRemaining = uSize;
    const unsigned uMajor = usVersion >> 8;
    if (ucFlags & 0x40) ReadExtendedHeader(uMajor);

    if (uMajor == 4 || uMajor == 3) {
        // A frame header takes 10 bytes, and a shorter rest is ignored. The frame constructor
        // moves cpCursor and uRemaining on by at least that much, so the loop ends. Zero bytes
        // where an id should be mean padding.
        while (uRemaining >= 10) {
            if (std::memcmp(cpCursor, "3DI", 3) == 0) break;
            if (std::memcmp(cpCursor, "\0\0\0\0", 4) == 0) break;
            std::unique_ptr<clID3frame> pFrame(uMajor == 4 ? new clID3frame(cpCursor, uRemaining)
                                                           : new clID3frame3(cpCursor, uRemaining));
            clString strId = pFrame->GetId();
            // Frames with the same id are kept side by side in the order of the file, which Find
            // and FindPicture rely on.
            mmapFrames.emplace(strId, std::move(pFrame));
        }
    } else if (uMajor == 2) {
        // Same loop with the 6-byte headers and three-letter ids of version 2.2.
        while (uRemaining >= 6) {
            if (std::memcmp(cpCursor, "3DI", 3) == 0) break;
            if (std::memcmp(cpCursor, "\0\0\0", 3) == 0) break;
            std::unique_ptr<clID3frame2> pFrame(new clID3frame2(cpCursor, uRemaining));
            clString strId = pFrame->GetShortId();
            mmapFrames.emplace(strId, std::move(pFrame));
        }
    }

    if (bFooter) {
        // The frame loop may have stopped early at padding, so the footer is located from the
        // tag's size and not from the cursor.
        cpCursor = cpTagEnd;
        uRemaining = uLength - (10 + static_cast<uint64_t>(uSize));
        if (uRemaining < 10) throw clXID3tag("clID3tag::Parse(): no footer, incomplete data");
        ReadBytes(szFooterId, 3);
        if (std::memcmp(szFooterId, "3DI", 3) != 0)
            throw clXID3tag("clID3tag::Parse(): invalid footer");
        usFooterVersion = ReadWord();
        ucFooterFlags = ReadByte();
        uFooterSize = ReadSS4();
    }
    clID3base::Reset();
}

// Lets a caller learn from the first 10 bytes how much to read before Parse. A size of 00 00 02 01
// gives 257 + 10 = 267, or 277 when the flag 0x10 announces a footer. On false uTotal is not
// touched.
bool clID3tag::GetTagSize(const unsigned char *ucpHeader, uint64_t &uTotal)
{
    if (std::memcmp(ucpHeader, "ID3", 3) != 0) return false;
    uint64_t uBody = 0;
    for (int i = 6; i < 10; ++i) {
        if (ucpHeader[i] & 0x80) return false;
        uBody = uBody << 7 | ucpHeader[i];
    }
    uTotal = 10 + uBody + ((ucpHeader[5] & 0x10) ? 10 : 0);
    return true;
}

// Getters.

const clID3frame *clID3tag::Find(const char *cpId) const
{
    // lower_bound gives the first of several frames with this id, and the next higher id when
    // there is none, hence the comparison after it.
    const auto iter = mmapFrames.lower_bound(clString(cpId));
    if (iter == mmapFrames.end() || iter->first != cpId) return nullptr;
    return iter->second.get();
}

// The order of lIds is the priority. The first id that is present wins, even if its text is empty.
clString clID3tag::FirstText(std::initializer_list<const char *> lIds) const
{
    for (const char *cpId : lIds) {
        const clID3frame *pFrame = Find(cpId);
        if (pFrame != nullptr) return pFrame->GetText();
    }
    return clString();
}

clString clID3tag::GetTitle() const
{
    return FirstText({"TIT2", "TT2"});
}

clString clID3tag::GetArtist() const
{
    return FirstText({"TCOM", "TPE1", "TP1"});
}

clString clID3tag::GetPerformer() const
{
    // With both frames present GetArtist returns the composer from TCOM, so TPE1 is free to name
    // the performer here.
    if (Find("TCOM") != nullptr && Find("TPE1") != nullptr) return Find("TPE1")->GetText();
    return FirstText({"TPE2", "TPE3", "TP2", "TP3"});
}

clString clID3tag::GetAlbum() const
{
    return FirstText({"TALB", "TAL"});
}

clString clID3tag::GetGenre() const
{
    clString strGenre = FirstText({"TCON", "TCO"});
    // A genre may carry a number in parentheses in front: "(17)Rock" gives "Rock", and "(17)"
    // alone gives an empty text.
    const int iParen = strGenre.FindLastChar(')');
    if (iParen < 0) return strGenre;
    if (static_cast<size_t>(iParen) + 1 >= strGenre.GetLength()) return clString();
    return strGenre.SubString(static_cast<uint32_t>(iParen + 1));
}

clString clID3tag::GetDate() const
{
    const clString strDate = FirstText({"TDRC", "TDOR", "TDRL"});
    // Version 2.2 splits the date over three frames: "2004", "1205" and "1830" are joined to
    // "200412051830". The day and the time are optional, the year is not.
    if (!strDate.IsEmpty() || Find("TYE") == nullptr) return strDate;
    clString strJoined = Find("TYE")->GetText();
    if (Find("TDA") != nullptr) strJoined += Find("TDA")->GetText();
    if (Find("TIM") != nullptr) strJoined += Find("TIM")->GetText();
    return strJoined;
}

int32_t clID3tag::GetTrackNumber() const
{
    const clString strTrack = FirstText({"TRCK", "TRK"});
    if (strTrack.IsEmpty()) return 0;
    // The number ends at the slash, if there is one: "7/12" is cut to "7".
    const std::string strNumber(
        strTrack.c_str(), strTrack.c_str() + [&] {
            const int iSlash = strTrack.FindChar('/');
            return iSlash < 0 ? strTrack.GetLength() : static_cast<size_t>(iSlash);
        }());
    // strtol sets errno on overflow but does not clear it, so an old value would look like a
    // failure. Text without a leading number converts to 0 and is returned as 0, the same as no
    // track.
    errno = 0;
    const long lValue = std::strtol(strNumber.c_str(), nullptr, 10);
    if (errno != 0 || lValue <= 0 || lValue > INT32_MAX) return 0;
    return static_cast<int32_t>(lValue);
}

// Accepts the picture types 0 (other) and 3 (front cover), whichever comes first in the file;
// other types are passed over, even when they are the sole picture.
const clID3frame *clID3tag::FindPicture() const
{
    for (const char *cpId : {"APIC", "PIC"}) {
        const auto Range = mmapFrames.equal_range(clString(cpId));
        for (auto iter = Range.first; iter != Range.second; ++iter) {
            const uint8_t ucType = iter->second->GetPictureType();
            if (ucType == 0 || ucType == 3) return iter->second.get();
        }
    }
    return nullptr;
}

const char *clID3tag::GetPictureMIMEType() const
{
    const clID3frame *pFrame = FindPicture();
    return pFrame != nullptr ? pFrame->GetMIMEType().c_str() : nullptr;
}

uint32_t clID3tag::GetPictureSize() const
{
    const clID3frame *pFrame = FindPicture();
    return pFrame != nullptr ? static_cast<uint32_t>(pFrame->GetData().GetSize()) : 0;
}

// Searches again just as GetPictureSize does, so pointer and size belong to the same frame as long
// as the tag is not parsed or reset in between.
const void *clID3tag::GetPicture() const
{
    const clID3frame *pFrame = FindPicture();
    return pFrame != nullptr ? pFrame->GetData().GetPtr() : nullptr;
}
