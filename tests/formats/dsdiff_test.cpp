// Tests of the DSDIFF reader on files built here.
#include "formats/dsdiff.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/streamreader_http.h"
#include "tests/support/byte_builder.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace {

// The size field counts the body but not the zero byte that pads an odd body, so Chunk("COMT",
// "odd") declares 3 and adds 4 bytes after its header. UINT64_MAX stands for the real size, so a
// test that needs that value in the file writes the header by hand.
std::string Chunk(const std::string &strId, const std::string &strBody,
                  uint64_t uDeclared = UINT64_MAX)
{
    const uint64_t uSize = uDeclared == UINT64_MAX ? strBody.size() : uDeclared;
    return strId + BE(uSize, 8) + strBody + (strBody.size() % 2 ? std::string(1, '\0') : "");
}

std::string Channels(const std::vector<std::string> &vIds)
{
    std::string strBody = BE(vIds.size(), 2);
    for (const std::string &strId : vIds)
        strBody += strId;
    return Chunk("CHNL", strBody);
}

// strExtra replaces the default CMPR chunk, so a caller that passes another chunk gets a file
// without CMPR unless it supplies one. The explicit 20 keeps the final zero byte of the literal: 4
// for the id, 1 for the length byte 0x0e, 14 for the name and 1 pad.
std::string Prop(uint32_t uRate, const std::vector<std::string> &vIds,
                 const std::string &strExtra = Chunk("CMPR",
                                                     std::string("DSD \x0enot compressed\0", 20)))
{
    return Chunk("PROP", "SND " + Chunk("FS  ", BE(uRate, 4)) + Channels(vIds) + strExtra);
}

// The size counts the 4 byte type but not the 12 bytes before it: Form("") is 16 bytes long and
// declares 4, with the type at offset 12.
std::string Form(const std::string &strChunks)
{
    return "FRM8" + BE(4 + strChunks.size(), 8) + "DSD " + strChunks;
}

// 256 bytes in a row all differ, so a misplaced byte shows. 0x11 first comes at index 112 and 0xaa
// at 207, beyond the longest sound used here (64 bytes), so sound cannot pass for filler or an
// untouched buffer.
std::string Sound(size_t sizeBytes)
{
    std::string strOut(sizeBytes, '\0');
    for (size_t i = 0; i < sizeBytes; ++i)
        strOut[i] = static_cast<char>(i * 7 + 1);
    return strOut;
}

const std::vector<std::string> STEREO = {"SLFT", "SRGT"};

class DSDIFFTest : public ::testing::Test {
protected:
    void OpenBytes(clDSDIFF &File, const std::string &strBytes)
    {
        const std::string strPath = Dir / ("f" + std::to_string(iFiles++) + ".dff");
        TempDir::WriteBytes(strPath, strBytes);
        File.Open(clStreamReader::Create(strPath.c_str()));
    }
    // Turns the exception into text that a table can compare. A file that opens gives "no
    // failure", which matches no expected message, and an exception of another type escapes and
    // fails the test.
    std::string OpenFailure(const std::string &strBytes)
    {
        clDSDIFF File;
        try {
            OpenBytes(File, strBytes);
        } catch (const clXDSDIFF &X) {
            return X.what();
        }
        return "no failure";
    }
    TempDir Dir;
    int iFiles = 0;
};

TEST_F(DSDIFFTest, ChannelsComeOutInTheirPlaces)
{
    const std::string strSound = Sound(24);
    struct {
        const char *cpName;
        std::vector<std::string> vIds;
        std::vector<unsigned> vOwn; // output position of each stored channel in Read
        std::vector<unsigned> v51;  // and in Read_5_1 (6: not delivered)
    } const aCases[] = {
        {"stereo", STEREO, {0, 1}, {0, 1}},
        {"stereo swapped", {"SRGT", "SLFT"}, {1, 0}, {1, 0}},
        {"5.1 in file order",
         {"MLFT", "MRGT", "LS  ", "RS  ", "C   ", "LFE "},
         {0, 1, 4, 5, 2, 3},
         {0, 1, 4, 5, 2, 3}},
        {"mono", {"C   "}, {0}, {2}},
        {"quad", {"MLFT", "MRGT", "LS  ", "RS  "}, {0, 1, 2, 3}, {0, 1, 4, 5}},
        {"unknown ids", {"ABCD", "EFGH", "IJKL"}, {0, 1, 2}, {0, 1, 2}},
        {"seven unknown",
         {"A   ", "B   ", "C1  ", "D   ", "E   ", "F   ", "G   "},
         {0, 1, 2, 3, 4, 5, 6},
         {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        const size_t c = Case.vIds.size();
        // Cuts the sound to whole frames: 7 channels keep 24 / 7 * 7 = 21 bytes, and the other
        // cases keep all 24.
        const std::string strData = strSound.substr(0, strSound.size() / c * c);
        const size_t sizeFrames = strData.size() / c;
        clDSDIFF File;
        OpenBytes(File, Form(Chunk("FVER", BE(0x01050000, 4)) + Prop(2822400, Case.vIds) +
                             Chunk("DSD ", strData)));
        EXPECT_EQ(File.GetChannels(), c);
        EXPECT_EQ(File.GetCompression(), 0u);
        std::vector<unsigned char> vOut(strData.size());
        ASSERT_EQ(File.Read(vOut.data(), vOut.size()), strData.size());
        // The file stores one byte per channel in turn, and Read moves each to its place in the
        // frame: in the 5.1 case stored channel 2, 'LS  ', comes out at offset 4.
        for (size_t k = 0; k < sizeFrames; ++k)
            for (size_t ch = 0; ch < c; ++ch)
                EXPECT_EQ(vOut[k * c + Case.vOwn[ch]],
                          static_cast<unsigned char>(strData[k * c + ch]));

        File.SeekFrame(0);
        // The buffer holds one frame more than the file, and none of its 0x11 bytes may survive.
        // Missing channels and the extra frame become 0xaa, while the return value counts the real
        // frames: mono gives 24 * 6 = 144 in a buffer of 150.
        std::vector<unsigned char> v51(sizeFrames * 6 + 6, 0x11);
        ASSERT_EQ(File.Read_5_1(v51.data(), v51.size()), sizeFrames * 6);
        std::vector<unsigned char> vExpected(v51.size(), 0xaa);
        for (size_t k = 0; k < sizeFrames; ++k)
            for (size_t ch = 0; ch < c; ++ch)
                if (Case.v51[ch] < 6)
                    vExpected[k * 6 + Case.v51[ch]] =
                        static_cast<unsigned char>(strData[k * c + ch]);
        EXPECT_EQ(v51, vExpected);
    }
}

TEST_F(DSDIFFTest, ReadsEndsAndSeeks)
{
    clDSDIFF File;
    const std::string strData = Sound(20);
    OpenBytes(File, Form(Prop(2822400, STEREO) + Chunk("DSD ", strData)));
    EXPECT_EQ(File.GetBlockSize(), 4704u);
    EXPECT_EQ(File.GetSampleRate(), 2822400u);
    EXPECT_EQ(File.GetDataSize(), 20u);
    // Samples count over all channels and frames over one: 20 bytes are 160 samples, or 80 for
    // each channel.
    EXPECT_EQ(File.GetSampleCount(), 160u);
    EXPECT_EQ(File.GetFrameCount(), 80u);
    unsigned char ucOut[16];
    try {
        File.Read(ucOut, 5);
        ADD_FAILURE() << "no throw";
    } catch (const clXDSDIFF &X) {
        EXPECT_STREQ(X.what(), "clDSDIFF::Read(): read size must be multiple of channels");
    }
    // 8 is not a multiple of the 6 output channels. Neither refused call may move the position, or
    // the reads below would not return 16 and then 4.
    EXPECT_THROW(File.Read_5_1(ucOut, 8), clXDSDIFF);
    EXPECT_EQ(File.Read(ucOut, 16), 16u);
    EXPECT_EQ(File.Read(ucOut, 16), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ucOut), 4), strData.substr(16));
    EXPECT_EQ(std::vector<unsigned char>(ucOut + 4, ucOut + 16),
              std::vector<unsigned char>(12, 0xaa));
    EXPECT_EQ(File.Read(ucOut, 16), 0u);
    EXPECT_EQ(File.GetPosition(), 20u);

    // A byte holds 8 frames of one channel, so frame 13 rounds down to 1 byte per channel, which
    // is byte 2 in stereo.
    File.SeekFrame(13);
    EXPECT_EQ(File.GetPosition(), 2u);
    EXPECT_EQ(File.Read(ucOut, 2), 2u);
    EXPECT_EQ(ucOut[0], static_cast<unsigned char>(strData[2]));
    // Frame 80 is the end itself, byte 20, and is allowed. Frame 88 would be byte 22 and is
    // refused without moving the position.
    File.SeekFrame(80);
    EXPECT_EQ(File.GetPosition(), 20u);
    try {
        File.SeekFrame(88);
        ADD_FAILURE() << "no throw";
    } catch (const clXDSDIFF &X) {
        EXPECT_STREQ(X.what(), "clDSDIFFDataChunk::Seek(): newpos > length");
    }
    EXPECT_THROW(File.SeekFrame(UINT64_MAX), clXDSDIFF);
    EXPECT_EQ(File.GetPosition(), 20u);
    // SeekSample counts over both channels, so 16 samples are 2 bytes. It does not round as
    // SeekFrame does: 17 is refused.
    File.SeekSample(16);
    EXPECT_EQ(File.GetPosition(), 2u);
    EXPECT_THROW(File.SeekSample(17), clXDSDIFF);
}

TEST_F(DSDIFFTest, PropertyChunkForms)
{
    const std::string strData = Chunk("DSD ", Sound(8));
    const std::string strName = "DST compressed";
    // Id, length byte and the 14 byte name make 19 bytes. The first form counts its pad and
    // declares 20, the second declares 19 and gets the pad from Chunk; both must be accepted.
    for (const std::string &strCmpr :
         {Chunk("CMPR", "DST " + std::string(1, '\x0e') + strName + std::string(1, '\0')),
          Chunk("CMPR", "DST " + std::string(1, '\x0e') + strName)}) {
        clDSDIFF File;
        OpenBytes(File, Form(Prop(2822400, STEREO, strCmpr) + strData));
        EXPECT_EQ(File.GetCompression(), 1u);
    }
    // Odd chunks are padded; unknown ones are skipped, also inside PROP.
    clDSDIFF File;
    // If a pad were not skipped, the next id would be read one byte early. COMT tests this in the
    // form and XYZ1 inside PROP, each with a 3 byte body and another chunk behind it.
    OpenBytes(File, Form(Chunk("COMT", "odd") +
                         Prop(5644800, STEREO,
                              Chunk("ABSS", BE(1, 2) + "\x02\x03" + BE(4, 4)) +
                                  Chunk("LSCO", BE(0, 2)) + Chunk("XYZ1", "abc") +
                                  Chunk("CMPR", std::string("DSD \x0enot compressed\0", 20))) +
                         strData + Chunk("DIIN", "z")));
    EXPECT_EQ(File.GetSampleRate(), 5644800u);
    EXPECT_EQ(File.GetBlockSize(), 9408u);
    EXPECT_EQ(File.GetDataSize(), 8u);
    clDSDIFF NoCmpr;
    OpenBytes(
        NoCmpr,
        Form(Chunk("PROP", "SND " + Chunk("FS  ", BE(2822400, 4)) + Channels(STEREO)) + strData));
    try {
        // Open accepts a file without CMPR; the gap is reported when the compression is asked for.
        NoCmpr.GetCompression();
        ADD_FAILURE() << "no throw";
    } catch (const clXDSDIFF &X) {
        EXPECT_STREQ(X.what(), "clDSDIFFPropChunk::GetCompression(): unknown compression");
    }
}

TEST_F(DSDIFFTest, MalformedFilesFailWithTheChainOfPrefixes)
{
    const std::string strOpen = "clDSDIFF::Open(): clDSDIFFFormChunk::Read(): ";
    const std::string strProp = strOpen + "clDSDIFFPropChunk::Read(): ";
    const std::string strData = Chunk("DSD ", Sound(8));
    std::string strShort = Form(Prop(2822400, STEREO) + strData);
    // Byte 40 lies in the header of 'FS  ': the form header takes 16 bytes, the PROP header 12 and
    // its type 4, which leaves 8 of that header's 12.
    strShort.resize(40);
    // The huge sizes guard against sums that wrap: 2^64 - 4 plus a 12 byte header gives 8, which
    // would seem to fit. In the CMPR case id, length byte and name make 8 bytes, already even, so
    // the ninth is a mismatch and not a pad. Its literal is split after \x03 because the 'a' would
    // be taken as another hex digit.
    struct {
        const char *cpName;
        std::string strFile;
        std::string strText;
    } const aCases[] = {
        {"FS size",
         Form(Chunk("PROP", "SND " + Chunk("FS  ", BE(2822400, 5)) + Channels(STEREO)) + strData),
         strProp + "size mismatch, chunk 'FS  '"},
        {"not FRM8", "FRM7" + Form("").substr(4), strOpen + "id != 'FRM8'"},
        {"not DSD", Form("").replace(12, 4, "DSX "), strOpen + "type != 'DSD '"},
        {"FVER size", Form(Chunk("FVER", BE(1, 2))),
         strOpen + "clDSDIFFVersChunk::Read(): size mismatch, chunk 'FVER'"},
        {"PROP type", Form(Chunk("PROP", "SNX ")), strProp + "type != 'SND '"},
        {"PROP of 2", Form(Chunk("PROP", "SN")), strProp + "size mismatch, chunk 'PROP'"},
        {"CHNL size", Form(Chunk("PROP", "SND " + Chunk("CHNL", BE(2, 2) + "SLFT")) + strData),
         strProp + "size mismatch, chunk 'CHNL'"},
        {"CMPR name",
         Form(Prop(2822400, STEREO,
                   Chunk("CMPR", std::string("DSD \x03"
                                             "abc\0",
                                             9))) +
              strData),
         strProp + "name size mismatch, chunk 'CMPR'"},
        {"ABSS size", Form(Prop(2822400, STEREO, Chunk("ABSS", "1234")) + strData),
         strProp + "size mismatch, chunk 'ABSS'"},
        {"LSCO size", Form(Prop(2822400, STEREO, Chunk("LSCO", "1234")) + strData),
         strProp + "size mismatch, chunk 'LSCO'"},
        {"cut inside PROP", strShort, strProp + "short read"},
        {"no CHNL", Form(Chunk("PROP", "SND " + Chunk("FS  ", BE(2822400, 4))) + strData),
         strOpen + "no usable sound data"},
        {"0 channels", Form(Prop(2822400, {}) + strData), strOpen + "no usable sound data"},
        {"33 channels", Form(Prop(2822400, std::vector<std::string>(33, "C   ")) + strData),
         strOpen + "no usable sound data"},
        {"rate 0", Form(Prop(0, STEREO) + strData), strOpen + "no usable sound data"},
        {"chunk size 2^64 - 1", Form(Prop(2822400, STEREO) + "JUNK" + BE(UINT64_MAX, 8) + strData),
         strOpen + "size mismatch, chunk 'JUNK'"},
        {"sub-chunk beyond PROP",
         Form(Chunk("PROP", "SND " + std::string("FS  ") + BE(UINT64_MAX - 3, 8)) + strData),
         strProp + "size mismatch, chunk 'FS  '"},
        {"4 bytes", "FRM8", strOpen + "short read"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(OpenFailure(Case.strFile), Case.strText) << Case.cpName;

    // A failed Open leaves no sound data behind.
    clDSDIFF File;
    // The same object is used after the failure: Read must report the missing data, and Close must
    // still work.
    EXPECT_THROW(OpenBytes(File, aCases[0].strFile), clXDSDIFF);
    unsigned char ucOut[2];
    try {
        File.Read(ucOut, 2);
        ADD_FAILURE() << "no throw";
    } catch (const clXDSDIFF &X) {
        EXPECT_STREQ(X.what(), "clDSDIFFDataChunk::Raw(): no data");
    }
    File.Close();
}

TEST_F(DSDIFFTest, TagsInTheFormAndAfterIt)
{
    const std::string strAudio = Prop(2822400, STEREO) + Chunk("DSD ", Sound(8));
    // Byte 3 is the ID3v2 major version. Version 4 keeps 7 bits in each size byte, so 0x80 in byte
    // 14, a size byte of the frame behind the 10 byte tag header, is invalid. In the damaged chunk
    // the size 0x7f declares 127 bytes where none follow.
    struct {
        const char *cpName;
        std::string strFile;
        const char *cpTitle;
    } const aCases[] = {
        {"in the form", Form(strAudio + Chunk("ID3 ", Id3Title("Inside"))), "Inside"},
        {"after the form", Form(strAudio) + Id3Title("After") + "trailing junk", "After"},
        {"damaged after",
         Form(strAudio) + Id3Title("After").replace(3, 1, "\x04").replace(14, 1, "\x80"), ""},
        {"damaged inside", Form(strAudio + Chunk("ID3 ", std::string("ID3\x04\0\0\0\0\0\x7f", 10))),
         ""},
        {"4 GiB tag declared",
         Form(strAudio) + "ID3\x03" + std::string(2, '\0') + "\x7f\x7f\x7f\x7f", ""},
        {"no tag", Form(strAudio) + "garbage", ""},
    };
    for (const auto &Case : aCases) {
        clDSDIFF File;
        ASSERT_NO_THROW(OpenBytes(File, Case.strFile)) << Case.cpName;
        EXPECT_STREQ(File.GetID3Tag()->GetTitle().c_str(), Case.cpTitle) << Case.cpName;
        // The tag lies behind the sound, so Open has to bring the stream back; even a bad tag must
        // not cost any sound.
        unsigned char ucOut[8];
        EXPECT_EQ(File.Read(ucOut, 8), 8u) << Case.cpName;
    }
    // A tag chunk in the form declared beyond the limit is passed over.
    clDSDIFF File;
    // Open fails here, unlike with a damaged tag: the chunk declares 4 GiB, but the form ends
    // right after its header.
    EXPECT_EQ(OpenFailure(Form(strAudio + "ID3 " + BE(0x100000000ull, 8))),
              "clDSDIFF::Open(): clDSDIFFFormChunk::Read(): size mismatch, chunk "
              "'ID3 '");
}

// A form may declare more than the file holds (one writer counts the sound
// data twice): after the sound data the form ends where the file does; a file
// that ends before its sound data is still refused.
TEST_F(DSDIFFTest, FormsLongerThanTheFileOpenOnceTheSoundDataIsIn)
{
    const std::string strSound = Sound(20);
    const std::string strAudio = Prop(2822400, STEREO) + Chunk("DSD ", strSound);
    // Raises the declared form size by uExtra without adding any bytes.
    const auto Declared = [](const std::string &strChunks, uint64_t uExtra) {
        return "FRM8" + BE(4 + strChunks.size() + uExtra, 8) + "DSD " + strChunks;
    };
    // The COMT chunk declares 30 bytes and the form leaves 3 + 30 = 33 for it, so it passes the
    // form's limit and the end of the file cuts it. The DIIN case stops 6 bytes into a 12 byte
    // header.
    struct {
        const char *cpName;
        std::string strFile;
        const char *cpTitle;
    } const aCases[] = {
        {"sound data counted twice", Declared(strAudio, 20), ""},
        {"ends at a boundary after a tag chunk",
         Declared(strAudio + Chunk("ID3 ", Id3Title("Twice")), 20), "Twice"},
        {"ends inside a later header", Declared(strAudio + "DIIN" + BE(40, 2), 40), ""},
        {"ends inside a later chunk", Declared(strAudio + "COMT" + BE(30, 8) + "abc", 30), ""},
    };
    for (const auto &Case : aCases) {
        clDSDIFF File;
        ASSERT_NO_THROW(OpenBytes(File, Case.strFile)) << Case.cpName;
        EXPECT_STREQ(File.GetID3Tag()->GetTitle().c_str(), Case.cpTitle) << Case.cpName;
        EXPECT_EQ(File.GetDataSize(), 20u) << Case.cpName;
        unsigned char ucOut[24];
        EXPECT_EQ(File.Read(ucOut, 24), 20u) << Case.cpName;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ucOut), 20), strSound) << Case.cpName;
    }
    // Cut before the sound data: refused as before.
    const std::string strProp = Prop(2822400, STEREO);
    // The cut leaves 14 of the 20 bytes in the CMPR body, so the short read carries the PROP
    // prefix. In the next check PROP is whole and the 'DSD ' header is cut after 8 bytes, so that
    // prefix is absent.
    EXPECT_EQ(OpenFailure(Declared(strProp.substr(0, strProp.size() - 6), 200)),
              "clDSDIFF::Open(): clDSDIFFFormChunk::Read(): clDSDIFFPropChunk::Read(): short "
              "read");
    EXPECT_EQ(OpenFailure(Declared(strProp + "DSD " + BE(20, 4), 40)),
              "clDSDIFF::Open(): clDSDIFFFormChunk::Read(): short read");
}

TEST_F(DSDIFFTest, OverHTTPOpenStopsAtTheFirstSoundByte)
{
    const std::string strData = Sound(64);
    const std::string strFile = Form(Prop(2822400, {"SRGT", "SLFT"}) + Chunk("DSD ", strData) +
                                     Chunk("ID3 ", Id3Title("x")));
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        return MakeHttpReply("200 OK", {"Content-Length: " + std::to_string(strFile.size())},
                             Request.strMethod == "HEAD" ? "" : strFile);
    });
    clDSDIFF File;
    clStreamReader *pStream = clStreamReader::Create(Server.Url("/a.dff").c_str());
    File.Open(pStream);
    // The caller's pointer shows where Open left the stream. Any byte read beyond this point would
    // be sound that Read still has to deliver.
    EXPECT_EQ(pStream->Tell(), strFile.find(strData));
    unsigned char ucOut[4];
    ASSERT_EQ(File.Read(ucOut, 4), 4u);
    EXPECT_EQ(ucOut[0], static_cast<unsigned char>(strData[1]));
    EXPECT_EQ(ucOut[1], static_cast<unsigned char>(strData[0]));
    // The tag chunk behind the sound is not fetched, yet GetID3Tag still gives an object to ask,
    // with an empty title.
    EXPECT_STREQ(File.GetID3Tag()->GetTitle().c_str(), "");
}

} // namespace
