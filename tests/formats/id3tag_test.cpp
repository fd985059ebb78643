// Tests of the ID3v2 parser on tags built here.
#include "formats/id3tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/byte_builder.h"

namespace {

// Builds ID3v2 tags byte by byte and checks what clID3tag makes of them: getters, decoded text,
// pictures, skipped headers and exact error texts. The builders nest: text goes into a frame,
// frames are joined into a body, and the tag header is put in front with the body's size.
// ParseInto runs the parser and turns a thrown clXID3tag into a string, so a test can look at both
// the error and the frames read before it. Frames meant to be read need the same major version as
// their tag, because ID and size fields differ between versions.
std::string SyncSafe(uint32_t uValue)
{
    std::string strOut(4, '\0');
    for (int i = 3; i >= 0; --i) {
        // Seven bits go into each byte, last byte first, so the top bit of a byte stays clear: 200
        // becomes 00 00 01 48. Bits above the 28th are dropped.
        strOut[static_cast<size_t>(i)] = static_cast<char>(uValue & 0x7f);
        uValue >>= 7;
    }
    return strOut;
}

// One frame in the layout of major version iMajor.
std::string Frame(int iMajor, const std::string &strId, const std::string &strContent)
{
    const uint32_t uSize = static_cast<uint32_t>(strContent.size());
    // Version 2.2 has three-letter IDs, a three-byte size and no flag bytes, so its frame header
    // is 6 bytes long instead of 10.
    if (iMajor == 2) return strId + BE(uSize, 3) + strContent;
    // Only 2.4 writes the frame size in seven-bit bytes; 2.3 uses a plain 32-bit number. The two
    // forms are equal below 128, so a mix-up would show only in longer frames. The two zero bytes
    // are the frame flags.
    return strId + (iMajor == 4 ? SyncSafe(uSize) : BE(uSize, 4)) + std::string(2, '\0') +
           strContent;
}

std::string Text(int iMajor, const std::string &strId, const std::string &strText)
{
    // The leading zero byte selects Latin-1 and counts toward the size: "Title" gives 6 content
    // bytes. No terminator is written, so the text ends with its frame.
    return Frame(iMajor, strId, std::string(1, '\0') + strText);
}

// Header (version iMajor.0, flags) and body; the size counts the body.
std::string Tag(int iMajor, const std::string &strBody, uint8_t ucFlags = 0, int iRevision = 0)
{
    // The flags are written as given and add nothing to the body. A test that sets 0x10 for a
    // footer must append the ten footer bytes itself, and the size does not count them.
    return std::string("ID3") + static_cast<char>(iMajor) + static_cast<char>(iRevision) +
           static_cast<char>(ucFlags) + SyncSafe(static_cast<uint32_t>(strBody.size())) + strBody;
}

// Keeps the tag next to the error text, so frames read before a failure can still be checked. An
// empty strError means that Parse returned normally.
struct Parsed {
    clID3tag Tag;
    std::string strError;
};

// Fills an object of the caller instead of returning one, which keeps a half-parsed tag reachable
// after a throw. Callers often pass a temporary that is gone after the call, so later checks must
// not depend on strBytes.
void ParseInto(Parsed &Out, const std::string &strBytes)
{
    try {
        Out.Tag.Parse(strBytes.data(), strBytes.size());
    } catch (const clXID3tag &X) {
        Out.strError = X.what();
    }
}

// For cases where only the error matters; the tag is thrown away and a successful parse gives an
// empty string.
std::string ParseError(const std::string &strBytes)
{
    Parsed Out;
    ParseInto(Out, strBytes);
    return Out.strError;
}

TEST(ID3tagTest, GettersFollowTheirFrames)
{
    // Rows are filled by position, so the order of these members must match the order of the
    // values in each row.
    struct {
        const char *cpName;
        std::string strTag;
        // With a composer frame present, the composer is the artist and TPE1 the performer;
        // without it, TPE1 is the artist and TPE2 the performer. The 2.2 date is joined from year,
        // day field and time: 2001, 0103 and 1200 give 200101031200. A genre that is only a number
        // in parentheses gives an empty string.
        std::string strTitle, strArtist, strPerformer, strAlbum, strGenre, strDate;
        // Zero stands for no usable track: "-2" and a number too large for 32 bits both end there,
        // while "3/12" keeps the part before the slash.
        int32_t iTrack;
    } const aCases[] = {
        {"2.3 title with padding", Tag(3, Text(3, "TIT2", "Title") + std::string(100, '\0')),
         "Title", "", "", "", "", "", 0},
        {"2.4 composer, lead, band",
         Tag(4,
             Text(4, "TPE1", "Band") + Text(4, "TCOM", "Composer") + Text(4, "TPE2", "Orchestra")),
         "", "Composer", "Band", "", "", "", 0},
        {"2.4 lead and band", Tag(4, Text(4, "TPE1", "Band") + Text(4, "TPE2", "Orchestra")), "",
         "Band", "Orchestra", "", "", "", 0},
        {"two titles", Tag(4, Text(4, "TIT2", "First") + Text(4, "TIT2", "Second")), "First", "",
         "", "", "", "", 0},
        {"2.2 frames",
         Tag(2, Text(2, "TT2", "T") + Text(2, "TP1", "A") + Text(2, "TAL", "L") +
                    Text(2, "TYE", "2001") + Text(2, "TDA", "0103") + Text(2, "TIM", "1200")),
         "T", "A", "", "L", "", "200101031200", 0},
        {"2.2 year only", Tag(2, Text(2, "TYE", "1999")), "", "", "", "", "", "1999", 0},
        {"2.4 date", Tag(4, Text(4, "TDRC", "2004-05")), "", "", "", "", "", "2004-05", 0},
        {"genre number and name", Tag(3, Text(3, "TCON", "(17)Rock")), "", "", "", "", "Rock", "",
         0},
        {"genre number", Tag(3, Text(3, "TCON", "(17)")), "", "", "", "", "", "", 0},
        {"genre name", Tag(3, Text(3, "TCON", "Rock")), "", "", "", "", "Rock", "", 0},
        {"track of total", Tag(3, Text(3, "TRCK", "3/12")), "", "", "", "", "", "", 3},
        {"track 03", Tag(3, Text(3, "TRCK", "03")), "", "", "", "", "", "", 3},
        {"track 0", Tag(3, Text(3, "TRCK", "0")), "", "", "", "", "", "", 0},
        {"track -2", Tag(3, Text(3, "TRCK", "-2")), "", "", "", "", "", "", 0},
        {"track huge", Tag(3, Text(3, "TRCK", "99999999999")), "", "", "", "", "", "", 0},
        {"2.2 track", Tag(2, Text(2, "TRK", "7")), "", "", "", "", "", "", 7},
    };
    for (const auto &Case : aCases) {
        // A new object for each row, so no frame of an earlier row can satisfy a getter.
        Parsed Out;
        ParseInto(Out, Case.strTag);
        EXPECT_EQ(Out.strError, "") << Case.cpName;
        const clID3tag &T = Out.Tag;
        // Compared as C strings, up to the first zero byte; a length that also counted a
        // terminator would not be noticed here.
        EXPECT_STREQ(T.GetTitle().c_str(), Case.strTitle.c_str()) << Case.cpName;
        EXPECT_STREQ(T.GetArtist().c_str(), Case.strArtist.c_str()) << Case.cpName;
        EXPECT_STREQ(T.GetPerformer().c_str(), Case.strPerformer.c_str()) << Case.cpName;
        EXPECT_STREQ(T.GetAlbum().c_str(), Case.strAlbum.c_str()) << Case.cpName;
        EXPECT_STREQ(T.GetGenre().c_str(), Case.strGenre.c_str()) << Case.cpName;
        EXPECT_STREQ(T.GetDate().c_str(), Case.strDate.c_str()) << Case.cpName;
        EXPECT_EQ(T.GetTrackNumber(), Case.iTrack) << Case.cpName;
    }
    Parsed Out;
    ParseInto(Out, Tag(3, Text(3, "TIT2", "Title") + std::string(100, '\0')));
    // The 100 zero bytes after the title are padding and must not turn up as further frames.
    EXPECT_EQ(Out.Tag.GetFrames().size(), 1u);
}

TEST(ID3tagTest, TextEncodingsDecodeToUTF8)
{
    // "Aé€" and a character outside the basic plane (U+1D11E).
    const std::string strLE = std::string("A\0\xe9\0\xac\x20\x34\xd8\x1e\xdd", 10);
    // The length is passed because the text holds zero bytes. Its five units are A, é, € and the
    // pair D834 DD1E: 0x34 shifted left by ten plus 0x11E plus 0x10000 gives 0x1D11E, four bytes
    // in UTF-8.
    const std::string strBE = std::string("\0A\0\xe9\x20\xac\xd8\x34\xdd\x1e", 10);
    const std::string strUTF8 = "A\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e";
    struct {
        const char *cpName;
        int iMajor;
        // Starts with the encoding byte, so it goes to Frame and not to Text, which would add
        // another. Some literals are split because a letter such as A or a after a hex escape
        // would be read as part of it.
        std::string strContent;
        // Without a byte order mark, encoding 1 is read as little-endian. In the odd-length row
        // the single byte B is half a unit and is dropped, and an unpaired surrogate becomes
        // U+FFFD, the bytes EF BF BD.
        std::string strText;
    } const aCases[] = {
        {"latin-1", 3, std::string("\0Caf\xe9", 5), "Caf\xc3\xa9"},
        {"UTF-16 FF FE", 3, std::string("\x01\xff\xfe", 3) + strLE, strUTF8},
        {"UTF-16 FE FF", 3, std::string("\x01\xfe\xff", 3) + strBE, strUTF8},
        {"UTF-16 without mark", 4, std::string("\x01", 1) + strLE, strUTF8},
        {"UTF-16 big-endian", 4, std::string("\x02", 1) + strBE, strUTF8},
        {"UTF-8", 4, "\x03" + strUTF8, strUTF8},
        {"UTF-8 in 2.3", 3, "\x03" + strUTF8, strUTF8},
        {"odd UTF-16 length", 4,
         std::string("\x01\xff\xfe"
                     "A\0B",
                     6),
         "A"},
        {"text stops at its terminator", 4,
         std::string("\x03"
                     "ab\0cd",
                     6),
         "ab"},
        {"unpaired surrogate", 4,
         std::string("\x01\xff\xfe\x34\xd8"
                     "A\0",
                     7),
         "\xef\xbf\xbd"
         "A"},
    };
    for (const auto &Case : aCases) {
        Parsed Out;
        ParseInto(Out, Tag(Case.iMajor, Frame(Case.iMajor, "TIT2", Case.strContent)));
        EXPECT_EQ(Out.strError, "") << Case.cpName;
        EXPECT_EQ(std::string(Out.Tag.GetTitle().c_str()), Case.strText) << Case.cpName;
    }
}

// Content in 2.4 order: encoding, zero-ended MIME type, picture type, zero-ended description, then
// the picture up to the end of the frame. Type 3 is the front cover and 4 the back cover.
std::string Apic(uint8_t ucType, const std::string &strMIME, const std::string &strPicture)
{
    return Frame(4, "APIC",
                 std::string(1, '\0') + strMIME + std::string(1, '\0') + static_cast<char>(ucType) +
                     "desc" + std::string(1, '\0') + strPicture);
}

TEST(ID3tagTest, PicturesOfTypeOtherOrFrontCover)
{
    Parsed Two;
    // The back cover comes first, so a parser that simply took the first picture would return
    // "back".
    ParseInto(Two, Tag(4, Apic(4, "image/png", "back") + Apic(3, "image/jpeg", "front!")));
    ASSERT_EQ(Two.strError, "");
    EXPECT_STREQ(Two.Tag.GetPictureMIMEType(), "image/jpeg");
    // Fatal on a mismatch, because the next line reads six bytes through the returned pointer.
    ASSERT_EQ(Two.Tag.GetPictureSize(), 6u);
    EXPECT_EQ(std::string(static_cast<const char *>(Two.Tag.GetPicture()), 6), "front!");

    Parsed Lone;
    ParseInto(Lone, Tag(4, Apic(4, "image/png", "back")));
    // A back cover alone counts as no picture: null pointers and size 0, not an empty string.
    EXPECT_EQ(Lone.Tag.GetPictureMIMEType(), nullptr);
    EXPECT_EQ(Lone.Tag.GetPictureSize(), 0u);
    EXPECT_EQ(Lone.Tag.GetPicture(), nullptr);

    Parsed Pic;
    // A 2.2 picture names its format with three letters, which the getter turns into a MIME type.
    // The 14 bytes are 5 of fixed fields, 2 of description and 7 of picture.
    ParseInto(Pic, Tag(2, Frame(2, "PIC",
                                std::string("\0PNG\x03"
                                            "d\0"
                                            "PNGDATA",
                                            14))));
    ASSERT_EQ(Pic.strError, "");
    EXPECT_STREQ(Pic.Tag.GetPictureMIMEType(), "image/png");
    EXPECT_EQ(
        std::string(static_cast<const char *>(Pic.Tag.GetPicture()), Pic.Tag.GetPictureSize()),
        "PNGDATA");
    // The description of a picture is available as the text of its frame.
    EXPECT_STREQ(Pic.Tag.GetFrames().begin()->second->GetText().c_str(), "d");

    // A UTF-16 description ends at its zero unit.
    Parsed Wide;
    // In UTF-16 the letter d is 64 00, so its second byte is zero as well. A search for a single
    // zero byte would stop there and leave 5 picture bytes instead of 3.
    ParseInto(Wide, Tag(3, Frame(3, "APIC",
                                 std::string("\x01image/gif\0\x03\xff\xfe"
                                             "d\0\0\0GIF",
                                             21))));
    ASSERT_EQ(Wide.strError, "");
    EXPECT_STREQ(Wide.Tag.GetPictureMIMEType(), "image/gif");
    EXPECT_EQ(Wide.Tag.GetPictureSize(), 3u);
}

TEST(ID3tagTest, VersionsAndFlagsThatGiveNoFrames)
{
    // An unknown revision, an unknown major version and the unsynchronisation flag 0x80 are passed
    // over quietly: no error, but no frames either.
    for (const std::string &strTag :
         {Tag(4, Text(4, "TIT2", "x"), 0, 1), Tag(5, Text(4, "TIT2", "x")),
          Tag(4, Text(4, "TIT2", "x"), 0x80), Tag(3, Text(3, "TIT2", "x"), 0x80)}) {
        Parsed Out;
        ParseInto(Out, strTag);
        EXPECT_EQ(Out.strError, "");
        EXPECT_TRUE(Out.Tag.GetFrames().empty());
    }
}

TEST(ID3tagTest, MalformedTagsFailWithTheirTexts)
{
    std::string strBadSize = Tag(4, Text(4, "TIT2", "Title"));
    // Ten header bytes and four ID bytes come first, so this is the top byte of the frame size. A
    // set high bit is not allowed in a seven-bit size.
    strBadSize[10 + 4] = '\x80';
    std::string strBadTagSize = Tag(4, Text(4, "TIT2", "Title"));
    strBadTagSize[9] = '\x80';
    std::string strLong = Tag(4, Text(4, "TIT2", "Title"));
    // The body has 16 bytes, a ten-byte frame header and six of content. The header now claims 17,
    // one more than the buffer holds.
    strLong[9] = static_cast<char>(strLong[9] + 1);
    struct {
        const char *cpName;
        std::string strBytes;
        // The whole text is compared, including the class that threw, so the rows also pin down
        // where parsing stops. Frames cut with substr are shortened before Tag counts them: the
        // tag size is right and only the frame size runs too far.
        std::string strText;
    } const aCases[] = {
        {"2 bytes", "ID", "clID3base::ReadBytes(): not enough data left"},
        {"ID2", Tag(4, "").replace(0, 3, "ID2"), "clID3tag::Parse(): not an ID3v2 tag"},
        {"frame size byte 0x80", strBadSize, "clID3base::SS2Int32(): invalid data"},
        {"tag size byte 0x80", strBadTagSize, "clID3base::SS2Int32(): invalid data"},
        {"size beyond the buffer", strLong, "clID3tag::Parse(): incomplete data"},
        {"footer size beyond the buffer", Tag(4, Text(4, "TIT2", "x"), 0x10),
         "clID3tag::Parse(): incomplete data"},
        {"header only", "ID3\x04", "clID3base::ReadWord(): not enough data left"},
        {"frame beyond the tag", Tag(4, Frame(4, "TIT2", std::string("\0abc", 4)).substr(0, 12)),
         "clID3frame::clID3frame(): insufficient data"},
        {"2.3 frame beyond the tag",
         Tag(3, Frame(3, "TIT2", std::string("\0abc", 4)).substr(0, 12)),
         "clID3frame3::clID3frame3(): insufficient data"},
        {"2.2 frame beyond the tag", Tag(2, Frame(2, "TT2", std::string("\0abc", 4)).substr(0, 8)),
         "clID3frame2::clID3frame2(): insufficient data"},
        {"text of size 0", Tag(4, Frame(4, "TIT2", "") + std::string(10, 'x')),
         "clID3base::ReadBytes(): not enough data left"},
        {"picture without its fields", Tag(4, Frame(4, "APIC", std::string(1, '\0'))),
         "clID3base::ReadString(): not enough data left"},
        {"picture without its type", Tag(4, Frame(4, "APIC", std::string("\0image", 6))),
         "clID3base::ReadByte(): not enough data left"},
        {"2.2 picture too short", Tag(2, Frame(2, "PIC", std::string("\0PNG", 4))),
         "clID3base::ReadByte(): not enough data left"},
        {"extended header too small", Tag(4, SyncSafe(5) + "\x01" + std::string(1, '\0'), 0x40),
         "clID3tag::Parse(): invalid extended header"},
        {"extended update", Tag(4, SyncSafe(7) + "\x01\x40\x01", 0x40),
         "clID3tag::Parse(): update size != 0"},
        {"extended CRC", Tag(4, SyncSafe(7) + "\x01\x20\x04", 0x40),
         "clID3tag::Parse(): CRC32 size != 5"},
        {"extended restrictions", Tag(4, SyncSafe(7) + "\x01\x10\x02", 0x40),
         "clID3tag::Parse(): restrictions size != 1"},
        {"bad footer", Tag(4, Text(4, "TIT2", "x"), 0x10) + "XDI" + std::string(7, '\0'),
         "clID3tag::Parse(): invalid footer"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(ParseError(Case.strBytes), Case.strText) << Case.cpName;
}

TEST(ID3tagTest, AFailingFrameKeepsTheFramesBeforeIt)
{
    Parsed Out;
    // A text frame of size 0 has no room for its encoding byte, so the second frame fails after
    // the first one is stored.
    ParseInto(Out, Tag(4, Text(4, "TIT2", "Kept") + Frame(4, "TALB", "") + std::string(10, 'x')));
    EXPECT_EQ(Out.strError, "clID3base::ReadBytes(): not enough data left");
    EXPECT_STREQ(Out.Tag.GetTitle().c_str(), "Kept");
    EXPECT_EQ(Out.Tag.GetFrames().size(), 1u);
}

TEST(ID3tagTest, TheTagEndsWhereItsHeaderSays)
{
    // Garbage after the tag (a file's tail) is not read as frames.
    Parsed Tail;
    // The empty TALB frame lies behind the size in the header. Reading on would either fail or
    // raise the frame count.
    ParseInto(Tail, Tag(3, Text(3, "TIT2", "T")) + Frame(3, "TALB", "") + "garbage");
    EXPECT_EQ(Tail.strError, "");
    EXPECT_EQ(Tail.Tag.GetFrames().size(), 1u);

    // A footer right after the tag stops the frames and is read there.
    const std::string strFooter = std::string("3DI\x04\0\x10", 6) + SyncSafe(9);
    Parsed Footer;
    ParseInto(Footer, Tag(4, Text(4, "TIT2", "T"), 0x10) + strFooter + "garbage after it");
    EXPECT_EQ(Footer.strError, "");
    EXPECT_EQ(Footer.Tag.GetFrames().size(), 1u);
    EXPECT_EQ(Footer.Tag.uFooterSize, 9u);
    EXPECT_EQ(Footer.Tag.usFooterVersion, 0x0400);

    // Frames whose sizes run to the last byte of the tag and of the buffer.
    const std::string strExact = Tag(4, Text(4, "TIT2", "abc") + Frame(4, "PRIV", "xyz"));
    // The vector holds exactly the 37 bytes of the tag. A std::string keeps a zero after its last
    // byte, which could hide a read one byte too far from a memory checker.
    std::vector<char> vHeap(strExact.begin(), strExact.end());
    Parsed Exact;
    // Called directly, so an exception ends the test instead of becoming a string.
    Exact.Tag.Parse(vHeap.data(), vHeap.size());
    EXPECT_EQ(Exact.Tag.GetFrames().size(), 2u);
    EXPECT_EQ(Exact.Tag.GetFrames().find("PRIV")->second->GetData().GetSize(), 3);
}

TEST(ID3tagTest, ExtendedHeadersArePassedOver)
{
    // 2.3: size 10 with a CRC after the padding size.
    Parsed Three;
    // In 2.3 the size leaves out its own four bytes: 2 of flags, 4 of padding size and 4 of CRC
    // make 10. The title is found only if all 14 bytes are passed over.
    ParseInto(Three, Tag(3,
                         BE(10, 4) + std::string("\x80\0", 2) + BE(0, 4) + BE(0x12345678, 4) +
                             Text(3, "TIT2", "After"),
                         0x40));
    EXPECT_EQ(Three.strError, "");
    EXPECT_STREQ(Three.Tag.GetTitle().c_str(), "After");

    // 2.4 with CRC and restrictions.
    Parsed Four;
    // Flags 0x30 announce a CRC and restrictions. Each has a length byte in front of its data, 5
    // and 1, and the last data byte is the 7 checked below.
    ParseInto(Four, Tag(4,
                        SyncSafe(13) + "\x01\x30\x05" + std::string(5, '\x01') + "\x01\x07" +
                            Text(4, "TIT2", "After"),
                        0x40));
    EXPECT_EQ(Four.strError, "");
    EXPECT_STREQ(Four.Tag.GetTitle().c_str(), "After");
    EXPECT_EQ(Four.Tag.ucRestrictions, 7);
}

} // namespace
