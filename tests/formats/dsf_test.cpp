// Tests of the DSF reader and writer on files made here.
#include "formats/dsf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/streamreader_http.h"
#include "tests/support/byte_builder.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace {

// A DSF file as bytes: the headers as given, then the sound bytes and a tail.
struct DsfFile {
    uint32_t uChannels = 2;
    uint32_t uType = 2;
    uint32_t uBits = 1;
    // Counted per channel: one 4096 byte block holds 4096 * 8 = 32768.
    uint64_t uSampleCount = 0;
    uint32_t uBlock = 4096;
    std::string strSound;
    std::string strTail;
    uint64_t uMetadataOffset = UINT64_MAX; // UINT64_MAX: right after the sound
    uint64_t uDeclaredSound = UINT64_MAX;  // the data chunk's sound bytes
    // Added to the declared total size alone, which makes the header disagree with the real file.
    int64_t llTotalAdjust = 0;

    // Puts the fields together unchecked, so a test can describe a broken file. The headers take
    // 28 + 52 + 12 = 92 bytes, and the malformed cases patch fixed offsets in them: 'fmt ' at 28,
    // its size at 32, the format id at 44, 'data' at 80 and its size at 84.
    std::string Bytes() const
    {
        const uint64_t uTotal = 92 + strSound.size() + strTail.size() + llTotalAdjust;
        // An explicit offset wins, even 0 when there is a tail. Otherwise a tail is pointed to and
        // a file without one gets 0.
        const uint64_t uOffset = uMetadataOffset != UINT64_MAX ? uMetadataOffset
                                 : strTail.empty()             ? 0
                                                               : 92 + strSound.size();
        const uint64_t uSound = uDeclaredSound != UINT64_MAX ? uDeclaredSound : strSound.size();
        // The data chunk's size includes its own 12 byte header, so 8192 sound bytes are declared
        // as 8204.
        return "DSD " + LE(28, 8) + LE(uTotal, 8) + LE(uOffset, 8) + "fmt " + LE(52, 8) + LE(1, 4) +
               LE(0, 4) + LE(uType, 4) + LE(uChannels, 4) + LE(2822400, 4) + LE(uBits, 4) +
               LE(uSampleCount, 8) + LE(uBlock, 4) + LE(0, 4) + "data" + LE(12 + uSound, 8) +
               strSound + strTail;
    }
};

// 37 is odd, so 256 bytes in a row hold each value once. The seed shifts the start by 11: seed 1
// begins 11, 48, 85.
std::string Pattern(size_t sizeBytes, unsigned uSeed = 1)
{
    std::string strOut(sizeBytes, '\0');
    for (size_t i = 0; i < sizeBytes; ++i)
        strOut[i] = static_cast<char>((i * 37 + uSeed * 11) & 0xff);
    return strOut;
}

// Bit b moves to bit 7 - b, so 0x0b becomes 0xd0. Files with uBits 1 store their bytes in this
// mirrored order, those with 8 do not.
unsigned char Reverse(unsigned char c)
{
    unsigned char r = 0;
    for (int b = 0; b < 8; ++b)
        if (c & (1 << b)) r |= static_cast<unsigned char>(1 << (7 - b));
    return r;
}

class DSFTest : public ::testing::Test {
protected:
    std::string Write(const std::string &strBytes)
    {
        const std::string strPath = Dir / ("f" + std::to_string(iFiles++) + ".dsf");
        TempDir::WriteBytes(strPath, strBytes);
        return strPath;
    }
    void OpenBytes(clDSF &File, const std::string &strBytes)
    {
        File.Open(clStreamReader::Create(Write(strBytes).c_str()));
    }
    // Catches std::exception and not just clXDSF, so the text of other standard exceptions is
    // compared too. "no failure" matches no expected message.
    std::string OpenFailure(const std::string &strBytes)
    {
        clDSF File;
        try {
            OpenBytes(File, strBytes);
        } catch (const std::exception &X) {
            return X.what();
        }
        return "no failure";
    }
    TempDir Dir;
    int iFiles = 0;
};

TEST_F(DSFTest, BlocksAreInterleavedAndBitReversed)
{
    for (uint32_t uBits : {1u, 8u}) {
        DsfFile Spec;
        Spec.uBits = uBits;
        // Fills exactly one group, that is one 4096 byte block for each of the two channels.
        Spec.uSampleCount = 4096 * 8;
        Spec.strSound = Pattern(8192);
        clDSF File;
        OpenBytes(File, Spec.Bytes());
        EXPECT_EQ(File.GetBlockSize(), 4096u);
        EXPECT_EQ(File.GetChannels(), 2u);
        EXPECT_EQ(File.GetSampleRate(), 2822400u);
        EXPECT_EQ(File.GetFrameCount(), 32768u);
        EXPECT_EQ(File.GetSampleCount(), 65536u);
        EXPECT_EQ(File.GetDataSize(), 8192u);
        std::vector<unsigned char> vOut(8192);
        ASSERT_EQ(File.Read(vOut.data(), 8192), 8192u);
        // The file holds the whole left block and then the right one, while Read delivers a byte
        // of each in turn: byte j of the right block, at 4096 + j, comes out at 2 * j + 1.
        for (size_t j = 0; j < 4096; ++j) {
            const unsigned char ucLeft = static_cast<unsigned char>(Spec.strSound[j]);
            const unsigned char ucRight = static_cast<unsigned char>(Spec.strSound[4096 + j]);
            ASSERT_EQ(vOut[2 * j], uBits == 1 ? Reverse(ucLeft) : ucLeft) << j;
            ASSERT_EQ(vOut[2 * j + 1], uBits == 1 ? Reverse(ucRight) : ucRight) << j;
        }
        EXPECT_EQ(File.Read(vOut.data(), 8192), 0u);
        try {
            // The size is checked even at the end of the data, where a valid one returns 0.
            File.Read(vOut.data(), 8000);
            ADD_FAILURE() << "no throw";
        } catch (const clXDSF &X) {
            EXPECT_STREQ(X.what(), "clDSF::Read(): read size must be multiple of blocksize");
        }
    }
}

TEST_F(DSFTest, TheLastGroupsPaddingIsIdle)
{
    DsfFile Spec;
    // 1000000 samples are 125000 bytes per channel, 250000 in all, spread over 31 groups of 8192.
    // After 30 groups 250000 - 245760 = 4240 bytes are left; the rest of the last group is
    // padding, which Read replaces with 0xaa and does not count.
    Spec.uSampleCount = 1000000;
    Spec.strSound = Pattern(31 * 8192);
    clDSF File;
    OpenBytes(File, Spec.Bytes());
    EXPECT_EQ(File.GetDataSize(), 250000u);
    std::vector<unsigned char> vOut(8192);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(File.Read(vOut.data(), 8192), 8192u);
    EXPECT_EQ(File.Read(vOut.data(), 8192), 4240u);
    EXPECT_EQ(std::vector<unsigned char>(vOut.begin() + 4240, vOut.end()),
              std::vector<unsigned char>(8192 - 4240, 0xaa));
    EXPECT_EQ(File.Read(vOut.data(), 8192), 0u);
    // The position includes the padding, so it ends at 253952 and not at 250000.
    EXPECT_EQ(File.GetPosition(), 31u * 8192);

    // SeekFrame moves in whole groups.
    try {
        // A group is 4096 * 8 = 32768 frames. 40000 falls inside the second one and is refused,
        // not rounded down.
        File.SeekFrame(40000);
        ADD_FAILURE() << "no throw";
    } catch (const clXDSF &X) {
        EXPECT_STREQ(X.what(), "clDSF::SeekFrame(): size must be multiple of blocksize");
    }
    File.SeekFrame(32768);
    EXPECT_EQ(File.GetPosition(), 8192u);
    ASSERT_EQ(File.Read(vOut.data(), 8192), 8192u);
    EXPECT_EQ(vOut[0], Reverse(static_cast<unsigned char>(Spec.strSound[8192])));
    // SeekSample counts over both channels: 65536 samples are 32768 frames, the same place as
    // before.
    File.SeekSample(8192 * 8);
    EXPECT_EQ(File.GetPosition(), 8192u);
    EXPECT_THROW(File.SeekSample(100), clXDSF);
    // The file has 31 groups, so the start of a 33rd is out of range. Refused seeks must leave the
    // position alone.
    EXPECT_THROW(File.SeekFrame(32768 * 32), clXDSF);
    EXPECT_THROW(File.SeekFrame(UINT64_MAX), clXDSF);
    EXPECT_EQ(File.GetPosition(), 8192u);
}

TEST_F(DSFTest, AnIncompleteLastGroupIsDropped)
{
    DsfFile Spec;
    // 40000 samples are 5000 bytes per channel, but the second group has just 1808 of its 8192
    // bytes. They all fall in the left block, so no right channel exists to go with them.
    Spec.uSampleCount = 40000;
    Spec.strSound = Pattern(10000);
    clDSF File;
    OpenBytes(File, Spec.Bytes());
    std::vector<unsigned char> vOut(8192);
    EXPECT_EQ(File.Read(vOut.data(), 8192), 8192u);
    EXPECT_EQ(File.Read(vOut.data(), 8192), 0u);
}

TEST_F(DSFTest, Read51PlacesTheChannelsByType)
{
    // vPositions[c] is the output place of stored channel c, and 6 marks one that is not
    // delivered. Types 4 and 5 both have 4 channels, so the count alone cannot decide the places.
    // In the last case type 2 places two channels and the other five are left out.
    struct {
        uint32_t uType, uChannels;
        std::vector<unsigned> vPositions;
    } const aCases[] = {{1, 1, {0}},
                        {2, 2, {0, 1}},
                        {3, 3, {0, 1, 2}},
                        {4, 4, {0, 1, 4, 5}},
                        {5, 4, {0, 1, 2, 3}},
                        {6, 5, {0, 1, 2, 4, 5}},
                        {7, 6, {0, 1, 2, 3, 4, 5}},
                        {2, 7, {0, 1, 6, 6, 6, 6, 6}}};
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.uType * 10 + Case.uChannels);
        DsfFile Spec;
        Spec.uType = Case.uType;
        Spec.uChannels = Case.uChannels;
        // With 8 the bytes come through unreversed, so the comparison below deals with placement
        // alone.
        Spec.uBits = 8;
        Spec.uBlock = 16;
        Spec.uSampleCount = 16 * 8;
        Spec.strSound = Pattern(16 * Case.uChannels);
        clDSF File;
        OpenBytes(File, Spec.Bytes());
        std::vector<unsigned char> vOut(16 * 6, 0x11);
        ASSERT_EQ(File.Read_5_1(vOut.data(), vOut.size()), 16u * 6);
        std::vector<unsigned char> vExpected(vOut.size(), 0xaa);
        for (size_t k = 0; k < 16; ++k)
            for (size_t c = 0; c < Case.uChannels; ++c)
                if (Case.vPositions[c] < 6)
                    vExpected[k * 6 + Case.vPositions[c]] =
                        static_cast<unsigned char>(Spec.strSound[c * 16 + k]);
        EXPECT_EQ(vOut, vExpected);
    }
    // An unknown type does not stop Open; the error comes when Read_5_1 needs the layout.
    DsfFile Spec;
    Spec.uType = 9;
    Spec.uSampleCount = 4096 * 8;
    Spec.strSound = Pattern(8192);
    clDSF File;
    OpenBytes(File, Spec.Bytes());
    std::vector<unsigned char> vOut(4096 * 6);
    try {
        File.Read_5_1(vOut.data(), vOut.size());
        ADD_FAILURE() << "no throw";
    } catch (const clXDSF &X) {
        EXPECT_STREQ(X.what(), "clDSF::Read_5_1(): unknown channel layout");
    }
}

TEST_F(DSFTest, MalformedHeadersAreRefused)
{
    const std::string strPrefix = "clDSF::Open(): clDSF::ReadHeaders(): ";
    DsfFile Good;
    Good.uSampleCount = 4096 * 8;
    Good.strSound = Pattern(8192);
    const std::string strGood = Good.Bytes();
    DsfFile Longer = Good;
    Longer.llTotalAdjust = 1;
    DsfFile NoBlock = Good;
    NoBlock.uBlock = 0;
    DsfFile Many = Good;
    Many.uChannels = 33;
    DsfFile NoChannels = Good;
    NoChannels.uChannels = 0;
    // Each replace works on a copy, so strGood stays whole for the next case. The file cut to 60
    // bytes ends inside the fmt chunk but fails on the file size, because the declared total of
    // 8284 is compared with the real length before that chunk is read.
    struct {
        const char *cpName;
        std::string strFile;
        std::string strText;
    } const aCases[] = {
        {"header size", std::string(strGood).replace(4, 1, "\x1d"), "header chunk size mismatch"},
        {"header id", std::string(strGood).replace(0, 4, "DSF "), "id != 'DSD '"},
        {"total beyond the file", Longer.Bytes(), "file size mismatch, incomplete file?"},
        {"fmt size", std::string(strGood).replace(32, 1, "\x33"), "format chunk size mismatch"},
        {"fmt id", std::string(strGood).replace(28, 4, "fmt_"), "id != 'fmt '"},
        {"format id", std::string(strGood).replace(44, 1, "\x01"), "unsupported data format"},
        {"data size", std::string(strGood).replace(84, 8, LE(12, 8)), "data chunk size mismatch"},
        {"data id", std::string(strGood).replace(80, 4, "date"), "id != 'data'"},
        {"block size 0", NoBlock.Bytes(), "no usable sound data"},
        {"33 channels", Many.Bytes(), "no usable sound data"},
        {"0 channels", NoChannels.Bytes(), "no usable sound data"},
        {"headers cut", strGood.substr(0, 60), "file size mismatch, incomplete file?"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(OpenFailure(Case.strFile), strPrefix + Case.strText) << Case.cpName;
}

TEST_F(DSFTest, TheTagIsReadOnlyWhereItCanBe)
{
    DsfFile Base;
    Base.uSampleCount = 4096 * 8;
    Base.strSound = Pattern(8192);
    // Version 4 keeps 7 bits in each size byte, so 0x80 in byte 14, a size byte of the frame
    // behind the 10 byte tag header, makes the tag unreadable.
    std::string strDamaged = Id3Title("Broken");
    strDamaged[3] = 4;
    strDamaged[14] = '\x80';
    // With offset 0 the tag is still looked for right after the data. A wrong nonzero offset gets
    // no such search: 100 lies in the sound, which spans bytes 92 to 8283, and 1 << 30 lies past
    // the end, so the valid tag in the tail stays unread.
    struct {
        const char *cpName;
        std::string strTail;
        uint64_t uOffset;
        const char *cpTitle;
    } const aCases[] = {
        {"at the offset", Id3Title("Title") + "junk after", UINT64_MAX, "Title"},
        {"after the data without an offset", Id3Title("Found"), 0, "Found"},
        {"damaged", strDamaged, UINT64_MAX, ""},
        {"offset inside the data", Id3Title("Never"), 100, ""},
        {"offset past the end", Id3Title("Never"), 1u << 30, ""},
        {"4 GiB declared", std::string("ID3\x03\0\0\x7f\x7f\x7f\x7f", 10), UINT64_MAX, ""},
    };
    for (const auto &Case : aCases) {
        DsfFile Spec = Base;
        Spec.strTail = Case.strTail;
        Spec.uMetadataOffset = Case.uOffset;
        clDSF File;
        ASSERT_NO_THROW(OpenBytes(File, Spec.Bytes())) << Case.cpName;
        EXPECT_STREQ(File.GetID3Tag()->GetTitle().c_str(), Case.cpTitle) << Case.cpName;
        std::vector<unsigned char> vOut(8192);
        // Whatever became of the tag, Open must leave the stream at the sound. vOut[1] is the
        // first byte of the right block.
        EXPECT_EQ(File.Read(vOut.data(), 8192), 8192u) << Case.cpName;
        EXPECT_EQ(vOut[1], Reverse(static_cast<unsigned char>(Spec.strSound[4096]))) << Case.cpName;
    }
}

TEST_F(DSFTest, AStreamWithoutSeeksReadsNoTag)
{
    DsfFile Spec;
    Spec.uSampleCount = 4096 * 8;
    Spec.strSound = Pattern(8192);
    Spec.strTail = Id3Title("Tag");
    const std::string strFile = Spec.Bytes();
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        // No length and no ranges: a live stream of unknown size.
        return MakeHttpReply("200 OK", {}, Request.strMethod == "HEAD" ? "" : strFile);
    });
    clStreamReader *pStream = clStreamReader::Create(Server.Url("/a.dsf").c_str());
    clDSF File;
    File.Open(pStream);
    // 92 is the first sound byte. The tag lies behind the sound and this stream cannot come back,
    // so Open leaves the tag alone.
    EXPECT_EQ(pStream->Tell(), 92u);
    EXPECT_STREQ(File.GetID3Tag()->GetTitle().c_str(), "");
    std::vector<unsigned char> vOut(8192);
    ASSERT_EQ(File.Read(vOut.data(), 8192), 8192u);
    EXPECT_EQ(vOut[0], Reverse(static_cast<unsigned char>(Spec.strSound[0])));
}

TEST_F(DSFTest, TheWriterRoundTripsEveryHeaderField)
{
    struct {
        uint32_t uType, uChannels;
    } const aLayouts[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {7, 6}};
    for (bool bMSB : {false, true})
        for (const auto &Layout : aLayouts) {
            SCOPED_TRACE(Layout.uType * 10 + (bMSB ? 1 : 0));
            const std::string strPath = Dir / ("w" + std::to_string(iFiles++) + ".dsf");
            const size_t sizeGroup = 4096 * Layout.uChannels;
            const std::string strSound = Pattern(2 * sizeGroup, Layout.uType);
            const std::string strTag = Id3Title("Written");
            {
                // Order matters here: type and bit order are set before the sound is written, the
                // tag goes directly behind the sound, and WriteHeaders follows both because the
                // sizes and the metadata offset depend on them.
                clDSF Writer;
                Writer.Create(strPath.c_str(), 5644800, Layout.uChannels);
                Writer.SetChannelType(Layout.uType);
                Writer.SetMSBFirst(bMSB);
                Writer.Write(reinterpret_cast<const unsigned char *>(strSound.data()),
                             strSound.size());
                Writer.WriteMetadata(reinterpret_cast<const unsigned char *>(strTag.data()),
                                     strTag.size());
                // 65536 - 5 = 65531 samples per channel end inside the last byte; the count must
                // reach the header as given.
                Writer.WriteHeaders(2 * 4096 * 8 - 5);
                // 100 bytes do not make whole blocks. If any of them were written, the file size
                // check below would fail.
                EXPECT_THROW(
                    Writer.Write(reinterpret_cast<const unsigned char *>(strSound.data()), 100),
                    clXDSF);
                Writer.Close();
            }
            const std::string strBytes = TempDir::ReadBytes(strPath);
            ASSERT_EQ(strBytes.size(), 92 + strSound.size() + strTag.size());
            clDSF File;
            File.Open(clStreamReader::Create(strPath.c_str()));
            EXPECT_EQ(File.DSD.uChunkSize, 28u);
            EXPECT_EQ(File.DSD.uTotalSize, strBytes.size());
            EXPECT_EQ(File.DSD.uMetadataOffset, 92 + strSound.size());
            EXPECT_EQ(File.Fmt.uChunkSize, 52u);
            EXPECT_EQ(File.Fmt.uVersion, 1u);
            EXPECT_EQ(File.Fmt.uFormatId, 0u);
            EXPECT_EQ(File.Fmt.uChannelType, Layout.uType);
            EXPECT_EQ(File.Fmt.uChannels, Layout.uChannels);
            EXPECT_EQ(File.Fmt.uSampleRate, 5644800u);
            EXPECT_EQ(File.Fmt.uBitsPerSample, bMSB ? 8u : 1u);
            EXPECT_EQ(File.Fmt.uSampleCount, 2u * 4096 * 8 - 5);
            EXPECT_EQ(File.Fmt.uBlockSize, 4096u);
            EXPECT_EQ(File.Data.uChunkSize, 12 + strSound.size());
            EXPECT_STREQ(File.GetID3Tag()->GetTitle().c_str(), "Written");
            // The writer takes data in the block layout, most significant bit
            // first; the reader gives it back interleaved.
            std::vector<unsigned char> vOut(sizeGroup);
            ASSERT_EQ(File.Read(vOut.data(), sizeGroup), sizeGroup);
            // Byte 5 of each channel's block is compared unreversed for both bit orders, so what
            // the writer flips for uBits 1 the reader has to flip back.
            for (size_t c = 0; c < Layout.uChannels; ++c)
                EXPECT_EQ(vOut[5 * Layout.uChannels + c],
                          static_cast<unsigned char>(strSound[c * 4096 + 5]));
        }
}

} // namespace
