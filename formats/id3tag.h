#pragma once
// ID3v2 tags (versions 2.2, 2.3 and 2.4) parsed from a byte buffer into
// frames, and the few answers the player asks of them: title, artist,
// performer, album, genre, date, track number and one cover picture.
// Nothing is written back. Every malformed tag throws clXID3tag; no step
// reads outside the buffer it was given.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/text.h"

// Tag chunks of the file readers are read only up to this many bytes, far
// above any real cover art; a larger one is passed over and the file has no
// tag, so a damaged size never allocates gigabytes.
constexpr uint64_t ID3TAG_SIZE_LIMIT = 64 * 1024 * 1024;

// A bounded byte reader: a cursor and the bytes left after it. Each step
// checks the count first and throws its own "not enough data left" text.
class clID3base {
public:
    clID3base() : uRemaining(0), cpCursor(nullptr) {}
    virtual void Reset();
    virtual ~clID3base();

    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadWord24();
    uint32_t ReadDWord();
    // 4 or 5 syncsafe bytes (7 bits each); ReadSS5 keeps the low 32 bits.
    uint32_t ReadSS4();
    uint32_t ReadSS5();
    // Copies uCount bytes to vpOut (which may be null to pass over them).
    void ReadBytes(void *vpOut, uint64_t uCount);
    // Copies bytes into vpOut up to and including the first zero byte (or
    // zero 16-bit unit when uUnit is 2), or until nothing remains; gives the
    // count consumed. vpOut must hold the remaining count plus 2 bytes. At
    // least one byte must remain.
    uint64_t ReadString(void *vpOut, unsigned uUnit);
    // Decodes syncsafe bytes: a byte with its high bit set is refused.
    static uint32_t SS2Int32(const uint8_t *cpBytes, unsigned uCount);

    uint64_t uRemaining;
    const uint8_t *cpCursor;

protected:
    // Throws the step's text when fewer than uCount bytes remain.
    void Need(uint64_t uCount, const char *cpText) const;
};

// One frame in the version 2.4 layout; the subclasses read 2.3 and 2.2.
class clID3frame : public clID3base {
public:
    // Reads one frame at cpTagCursor and advances the tag's cursor and count
    // past it. Throws on a malformed frame.
    clID3frame(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining);
    void Reset() override;
    ~clID3frame() override;
    // Reads id, size and flags in the version's layout at the cursor.
    virtual void ReadHeader();
    // The 4 id bytes as text (3 for version 2.2).
    virtual clString GetId() const;
    virtual const clAlloc &GetData() const { return Data; }
    virtual const clString &GetText() const { return strText; }
    virtual const clString &GetMIMEType() const { return strMIMEType; }
    virtual uint8_t GetPictureType() const { return ucPictureType; }

    char szId[5];
    uint32_t uSize;
    uint16_t usFlags;
    uint8_t ucEncoding;
    uint8_t ucPictureType;

protected:
    clID3frame(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining, int iMajor);

    // The frame's class in messages, by version.
    const char *ClassText() const;
    void ReadContent();
    void ReadTextFrame();
    void ReadURLFrame();
    void ReadPictureFrame();
    void ReadPictureFrame2();
    // Reads a description in the frame's encoding; gives the bytes consumed.
    uint64_t ReadDescription();
    // Decodes text in the given encoding from uCount bytes at cpText.
    clString Decode(uint8_t ucEncodingByte, const uint8_t *cpText, size_t uCount) const;

    int iMajor;
    clAlloc Data;
    clString strText;
    clString strMIMEType;
};

class clID3frame3 : public clID3frame {
public:
    clID3frame3(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining);
};

class clID3frame2 : public clID3frame {
public:
    clID3frame2(const uint8_t *&cpTagCursor, uint64_t &uTagRemaining);
    // The 3 id bytes as text.
    virtual clString GetShortId() const;
};

class clID3tag : public clID3base {
public:
    clID3tag();
    // Clears every header field and deletes all frames.
    void Reset() override;
    ~clID3tag() override;

    // Replaces the contents by the tag at the start of vpBuffer. Versions
    // above 2.4.0 and unsynchronised tags give no frames and no error. The
    // frames end with the tag as its header sizes it; a footer is read right
    // after it. Throws clXID3tag; frames read before a failure stay.
    void Parse(const void *vpBuffer, uint64_t uLength);

    // The whole size in bytes (header, body and footer) of the tag whose
    // 10-byte header is at ucpHeader; false when it is not a tag header.
    // Readers use it to read no more than the tag they found.
    static bool GetTagSize(const unsigned char *ucpHeader, uint64_t &uTotal);

    // Each a copy; empty when the tag has no such frame.
    clString GetTitle() const;
    clString GetArtist() const;
    clString GetPerformer() const;
    clString GetAlbum() const;
    clString GetGenre() const;
    clString GetDate() const;
    // The number before any '/' of "TRCK" ("TRK"); 0 when absent or not positive.
    int32_t GetTrackNumber() const;
    // The first "APIC" of type 0 or 3, else the first such "PIC": its MIME
    // text (null when none), size in bytes (0) and bytes (null), owned by
    // the tag until the next Parse or Reset.
    const char *GetPictureMIMEType() const;
    uint32_t GetPictureSize() const;
    const void *GetPicture() const;

    typedef std::multimap<clString, std::unique_ptr<clID3frame>> frames_t;
    // The frames by id (byte order), same ids in tag order.
    const frames_t &GetFrames() const { return mmapFrames; }
    // Major × 256 + revision.
    uint16_t GetVersion() const { return usVersion; }

    char szIdentifier[4];
    uint16_t usVersion;
    uint8_t ucFlags;
    uint32_t uSize;
    uint32_t uExtSize;
    uint8_t ucExtFlagBytes;
    uint8_t ucExtFlags;
    uint32_t uCRC;
    uint8_t ucRestrictions;
    char szFooterId[4];
    uint16_t usFooterVersion;
    uint8_t ucFooterFlags;
    uint32_t uFooterSize;

private:
    // The first frame of that id in tag order, or null.
    const clID3frame *Find(const char *cpId) const;
    // Text of the first of the ids present; empty when none is.
    clString FirstText(std::initializer_list<const char *> lIds) const;
    const clID3frame *FindPicture() const;
    void ReadExtendedHeader(unsigned uMajor);

    frames_t mmapFrames;
};
