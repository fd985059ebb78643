// Tests of the raw PCM/DSD stream reader against a scripted HTTP server:
// sizes, the silent first block, channel mappings, refusals of bad headers,
// names, short bodies and stalls.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "formats/streamreader_http.h"
#include "foundation/log.h"
#include "sources/readraw.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A body of sizeBytes bytes, none of them 0, 0x96 or 0xAA.
std::string Body(size_t sizeBytes)
{
    std::string strBody(sizeBytes, '\0');
    for (size_t i = 0; i < sizeBytes; i++) {
        // The remainder runs from 0 to 249, so the byte is 1 to 250 and not 0. The i / 251 term
        // keeps the sequence from repeating every 250 bytes, so data taken from a wrong offset is
        // noticed.
        unsigned char c = static_cast<unsigned char>(1 + (i * 7 + i / 251) % 250);
        // 0x96 and 0xAA are the fill bytes the DSD tests look for. Keeping them out of the body
        // makes filled and copied bytes distinguishable.
        if (c == 0x96 || c == 0xAA) c = 0x11;
        strBody[i] = static_cast<char>(c);
    }
    return strBody;
}

// A raw stream: the protocol headers (HEAD and GET) and a body.
struct RawResource {
    std::vector<std::string> vecHeaders;
    std::string strBody;
    // Counted in body bytes; npos means that the reply is sent without a pause.
    size_t sizeStallAt = std::string::npos;
    HttpReply operator()(const HttpRequest &Request) const
    {
        std::vector<std::string> vecAll = vecHeaders;
        vecAll.push_back("Content-Type: application/x-aurivale-raw");
        HttpReply Reply =
            MakeHttpReply("200 OK", vecAll, Request.strMethod == "HEAD" ? "" : strBody);
        if (Request.strMethod != "HEAD" && sizeStallAt != std::string::npos) {
            // strBytes is the complete reply, so its size minus the body is the length of the
            // headers. Adding the body offset turns it into an offset in the reply.
            Reply.sizeStallAt = Reply.strBytes.size() - strBody.size() + sizeStallAt;
            // Must stay well above the 300 ms timeout the stall test sets, or the body would go on
            // before the reader gives up.
            Reply.uStallMs = 3000;
        }
        return Reply;
    }
};

// A null argument leaves its header out, which is how the tests get streams with a missing header.
std::vector<std::string> Headers(const char *cpFormat, const char *cpRate, const char *cpChannels,
                                 const char *cpMapping = nullptr)
{
    std::vector<std::string> vecHeaders;
    if (cpFormat) vecHeaders.push_back(std::string("X-Aurivale-Raw-Format: ") + cpFormat);
    if (cpRate) vecHeaders.push_back(std::string("X-Aurivale-Raw-SampleRate: ") + cpRate);
    if (cpChannels) vecHeaders.push_back(std::string("X-Aurivale-Raw-Channels: ") + cpChannels);
    if (cpMapping) vecHeaders.push_back(std::string("X-Aurivale-Raw-ChannelMapping: ") + cpMapping);
    return vecHeaders;
}

// One server per test, its resource changeable.
struct RawServer {
    // Must be declared before Server, whose handler copies this pointer when the members are
    // initialised in order.
    std::shared_ptr<RawResource> pResource = std::make_shared<RawResource>();
    ScriptedHttpServer Server{[p = pResource](const HttpRequest &R) { return (*p)(R); }};
    std::string Url() const { return Server.Url("/raw"); }
    // Makes a new stream for each call, so headers changed after one call apply to the next.
    bool Open(clReadRAW &Reader) const
    {
        return Reader.OpenURI(clStreamReader::Create(Url().c_str()));
    }
};

TEST(ReadRAW, Int16StereoFirstBlockSilentThenTheBody)
{
    RawServer S;
    S.pResource->vecHeaders = Headers("int16le", "44100", "2");
    // A block is 588 samples * 2 channels * 2 bytes = 2352 bytes.
    S.pResource->strBody = Body(2352 * 20);
    clReadRAW Reader;
    ASSERT_TRUE(S.Open(Reader));
    EXPECT_EQ(Reader.GetFrameSize(), 2352u);
    EXPECT_EQ(Reader.GetSampleSize(), 2u);
    EXPECT_EQ(Reader.GetBits(), 16u);
    EXPECT_EQ(Reader.GetChannels(), 2u);
    EXPECT_FALSE(Reader.IsFloat());
    EXPECT_FALSE(Reader.IsDSD());
    EXPECT_EQ(Reader.GetCurrentTrackRate(), 44100u);
    std::vector<unsigned char> vecOut(8 * 2352);
    // Read() takes blocks but returns samples over all channels: 8 * 588 * 2 = 9408.
    ASSERT_EQ(Reader.Read(vecOut.data(), 8), 9408u);
    EXPECT_EQ(std::string(vecOut.begin(), vecOut.begin() + 2352), std::string(2352, '\0'));
    // The silent block is put in front and replaces nothing: the other 7 blocks, 16464 bytes,
    // start with the first byte of the body.
    EXPECT_EQ(std::string(vecOut.begin() + 2352, vecOut.end()),
              S.pResource->strBody.substr(0, 8232 * 2));
    // The silent block counts as played time, so the position is 8 blocks and not 7.
    EXPECT_DOUBLE_EQ(Reader.GetPosition(), 8 * 588 / 44100.0);
}

TEST(ReadRAW, DSDStereoBlocks)
{
    RawServer S;
    S.pResource->vecHeaders = Headers("dsd1msb", "2822400", "2");
    S.pResource->strBody = Body(9408 * 3);
    clReadRAW Reader;
    ASSERT_TRUE(S.Open(Reader));
    EXPECT_TRUE(Reader.IsDSD());
    EXPECT_EQ(Reader.GetBits(), 1u);
    EXPECT_EQ(Reader.GetSampleSize(), 1u);
    // 2822400 bits per second are 37632 bits or 4704 bytes per channel in 1/75 s, and two channels
    // make 9408. With a sample size of 1 byte, the counts Read() returns are bytes.
    EXPECT_EQ(Reader.GetFrameSize(), 9408u);
    std::vector<unsigned char> vecOut(2 * 9408);
    ASSERT_EQ(Reader.Read(vecOut.data(), 2), 2 * 9408u);
    EXPECT_EQ(std::string(vecOut.begin(), vecOut.begin() + 9408), std::string(9408, '\xAA'));
    EXPECT_EQ(std::string(vecOut.begin() + 9408, vecOut.end()),
              S.pResource->strBody.substr(0, 9408));
    // Each byte holds 8 samples in time, so two blocks are 2 * 4704 * 8 / 2822400 = 2/75 s.
    EXPECT_EQ(Reader.GetPosition(), 2 * 4704 * 8 / 2822400.0);
    // Two blocks left, asked for three: the rest filled with 0x96.
    std::vector<unsigned char> vecRest(3 * 9408);
    // The result counts the two real blocks, while the buffer is filled up to the size asked for.
    // The fill differs from the 0xAA of the silent first block.
    ASSERT_EQ(Reader.Read(vecRest.data(), 3), 2 * 9408u);
    EXPECT_EQ(std::string(vecRest.begin(), vecRest.begin() + 2 * 9408),
              S.pResource->strBody.substr(9408));
    EXPECT_EQ(std::string(vecRest.begin() + 2 * 9408, vecRest.end()), std::string(9408, '\x96'));
    EXPECT_EQ(Reader.Read(vecRest.data(), 3), 0u);
}

// Output positions of the stream channels for a mapping case.
struct stMapCase {
    const char *cpFormat;
    uint32_t uChannels;
    const char *cpMapping; // null: no header
    uint32_t uSize;        // bytes per sample
    std::vector<uint32_t> vecPositions;
};

TEST(ReadRAW, ChannelMappings)
{
    // The mapping name decides between layouts with equal channel counts: "2.1" puts the third
    // channel in slot 3, "3.0" in slot 2. A name that is missing, unknown or meant for another
    // count gives the default, which for four channels is 0, 1, 4, 5.
    const stMapCase aCases[] = {
        {"int24le", 3, "2.1", 3, {0, 1, 3}},
        {"int24le", 3, "3.0", 3, {0, 1, 2}},
        {"int16le", 4, "3.1", 2, {0, 1, 2, 3}},
        {"int32le", 4, "4.0", 4, {0, 1, 4, 5}},
        {"float32le", 5, "4.1", 4, {0, 1, 3, 4, 5}},
        {"float64le", 5, "5.0", 8, {0, 1, 2, 4, 5}},
        {"int24le", 3, "3.1", 3, {0, 1, 2}}, // a 4-channel name: the plain layout
        {"int24le", 3, nullptr, 3, {0, 1, 2}},
        {"int16le", 4, nullptr, 2, {0, 1, 4, 5}},
        {"int16le", 5, "bogus", 2, {0, 1, 2, 4, 5}},
        {"dsd1msb", 4, "3.1", 1, {0, 1, 2, 3}},
        {"int16le", 6, "5.0", 2, {0, 1, 2, 3, 4, 5}},
        {"int16le", 8, nullptr, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const stMapCase &Case : aCases) {
        SCOPED_TRACE(std::string(Case.cpFormat) + " " + std::to_string(Case.uChannels) + " " +
                     (Case.cpMapping ? Case.cpMapping : "(none)"));
        const bool bDSD = std::strcmp(Case.cpFormat, "dsd1msb") == 0;
        const uint32_t uRate = bDSD ? 2822400 : 48000;
        RawServer S;
        S.pResource->vecHeaders = Headers(Case.cpFormat, std::to_string(uRate).c_str(),
                                          std::to_string(Case.uChannels).c_str(), Case.cpMapping);
        clReadRAW Reader;
        const uint32_t uSize = Case.uSize;
        // 48000 / 75 = 640 samples per channel for PCM; for DSD 8 samples share a byte, which
        // gives 4704 bytes.
        const uint32_t uPerBlock = bDSD ? uRate / 75 / 8 : uRate / 75;
        // The cases have 3 channels or more, so 6 and 8 are the output widths that occur.
        const uint32_t uOut = Case.uChannels == 8 ? 8 : 6;
        // Two source blocks although one is used: the first output block is silence and takes
        // nothing from the body.
        S.pResource->strBody = Body(uint64_t(uPerBlock) * Case.uChannels * uSize * 2);
        ASSERT_TRUE(S.Open(Reader));
        EXPECT_EQ(Reader.GetChannels(), uOut);
        EXPECT_EQ(Reader.GetSourceChannels(), Case.uChannels);
        EXPECT_EQ(Reader.GetFrameSize(), uPerBlock * uOut * uSize);
        std::vector<unsigned char> vecOut(2 * Reader.GetFrameSize());
        ASSERT_EQ(Reader.Read(vecOut.data(), 2), 2 * uPerBlock * uOut);
        // In DSD a slot without a source channel and a silent source channel hold different bytes,
        // so the two must be checked apart.
        const unsigned char cEmpty = bDSD ? 0x96 : 0;
        const unsigned char cSilent = bDSD ? 0xAA : 0;
        for (uint32_t j = 0; j < 2 * uPerBlock; j++) {
            std::vector<bool> vecFilled(uOut, false);
            for (uint32_t i = 0; i < Case.uChannels; i++) {
                const uint32_t d = Case.vecPositions[i];
                vecFilled[d] = true;
                for (uint32_t b = 0; b < uSize; b++) {
                    const unsigned char cGot = vecOut[(uint64_t(j) * uOut + d) * uSize + b];
                    // In the second block the body index starts again at 0, hence j - uPerBlock.
                    // Source frames are Case.uChannels wide, output frames uOut.
                    const unsigned char cWant =
                        j < uPerBlock
                            ? cSilent
                            : static_cast<unsigned char>(
                                  S.pResource->strBody
                                      [(uint64_t(j - uPerBlock) * Case.uChannels + i) * uSize + b]);
                    ASSERT_EQ(cGot, cWant) << "frame " << j << " channel " << i;
                }
            }
            // Checked in both blocks, so in DSD the unused slots hold 0x96 even while the used
            // ones hold the 0xAA of the silent block.
            for (uint32_t d = 0; d < uOut; d++)
                if (!vecFilled[d]) {
                    for (uint32_t b = 0; b < uSize; b++)
                        ASSERT_EQ(vecOut[(uint64_t(j) * uOut + d) * uSize + b], cEmpty);
                }
        }
    }
}

TEST(ReadRAW, RefusalsAreLoggedAndLeaveTheReaderClosed)
{
    // A rate must give at least one unit per block: 74 / 75 is 0 samples, and 599 / 75 / 8 is 0
    // bytes for DSD. Format names are case-sensitive, and the message quotes at most 64 characters
    // of them.
    struct {
        std::vector<std::string> vecHeaders;
        std::string strText;
    } aCases[] = {
        {Headers(nullptr, "44100", "2"),
         "clStreamReaderHTTP::GetHeader(): 'X-Aurivale-Raw-Format' not found"},
        {Headers("int16le", nullptr, "2"),
         "clStreamReaderHTTP::GetHeader(): 'X-Aurivale-Raw-SampleRate' not found"},
        {Headers("int16le", "44100", nullptr),
         "clStreamReaderHTTP::GetHeader(): 'X-Aurivale-Raw-Channels' not found"},
        {Headers("float16le", "44100", "2"), "unsupported raw format 'float16le'"},
        {Headers("Int16LE", "44100", "2"), "unsupported raw format 'Int16LE'"},
        {Headers(std::string(100, 'x').c_str(), "44100", "2"),
         "unsupported raw format '" + std::string(64, 'x') + "'"},
        {Headers("int16le", "44.1k", "2"), "clString::ToUInt(): not an integer"},
        {Headers("int16le", "44100", "-2"), "clString::ToUInt(): not an integer"},
        {Headers("int16le", "44100", "0"), "unsupported channel count 0"},
        {Headers("int16le", "44100", "33"), "unsupported channel count 33"},
        {Headers("int16le", "44100", "4000000"), "unsupported channel count 4000000"},
        {Headers("int16le", "74", "2"), "unsupported sample rate 74"},
        {Headers("dsd1msb", "599", "2"), "unsupported sample rate 599"},
        {Headers("int16le", "1536001", "2"), "unsupported sample rate 1536001"},
        {Headers("int32le", "4000000000", "2"), "unsupported sample rate 4000000000"},
        {Headers("dsd1msb", "4000000000", "32"), "unsupported sample rate 4000000000"},
    };
    for (const auto &Case : aCases) {
        RawServer S;
        S.pResource->vecHeaders = Case.vecHeaders;
        S.pResource->strBody = Body(1000);
        LogCapture Log;
        clReadRAW Reader;
        EXPECT_FALSE(S.Open(Reader)) << Case.strText;
        EXPECT_NE(Log.Text().find(std::string("# ")), std::string::npos);
        EXPECT_NE(Log.Text().find("clReadRAW::Open(): " + Case.strText), std::string::npos)
            << Log.Text();
        EXPECT_TRUE(Reader.GetURI().IsEmpty());
        EXPECT_EQ(Reader.GetFrameSize(), 0u);
        // Far smaller than a block, which is fine as long as Read() throws before it writes
        // anything.
        unsigned char aBuffer[16];
        EXPECT_THROW(Reader.Read(aBuffer, 1), clXReadRAW);
    }
    // A file stream.
    TempDir Dir;
    TempDir::WriteBytes(Dir / "a.raw", "abcd");
    LogCapture Log;
    clReadRAW Reader;
    // The file exists and can be opened; it is refused because the format comes from HTTP headers,
    // which a file does not have.
    EXPECT_FALSE(Reader.Open((Dir / "a.raw").c_str()));
    EXPECT_NE(Log.Text().find("clReadRAW::Open(): non-HTTP stream"), std::string::npos);
    EXPECT_FALSE(Reader.Open((Dir / "missing").c_str()));
}

TEST(ReadRAW, NamesAndURIs)
{
    RawServer S;
    S.pResource->vecHeaders = Headers("int16le", "44100", "2");
    clReadRAW Reader;
    EXPECT_TRUE(Reader.GetURI().IsEmpty());
    EXPECT_EQ(Reader.GetName(), nullptr);
    // The body is empty here: opening needs the headers alone.
    ASSERT_TRUE(S.Open(Reader));
    EXPECT_STREQ(Reader.GetName(), S.Url().c_str());
    EXPECT_STREQ(Reader.GetURI().c_str(), S.Url().c_str());
    S.pResource->vecHeaders.push_back("X-Aurivale-Raw-Title: Radio One");
    ASSERT_TRUE(S.Open(Reader));
    EXPECT_STREQ(Reader.GetName(), "Radio One");
    // After a redirect, the redirect's URL.
    ScriptedHttpServer Redirect([&S](const HttpRequest &) {
        return MakeHttpReply("302 Found", {"Location: " + S.Url(), "Content-Length: 0"});
    });
    // Takes the title header off again, because with it the name would be "Radio One" and the URL
    // would not show.
    S.pResource->vecHeaders.pop_back();
    ASSERT_TRUE(Reader.Open(Redirect.Url("/r").c_str()));
    EXPECT_STREQ(Reader.GetName(), S.Url().c_str());
    EXPECT_EQ(Reader.GetLastTrack(), 1u);
    // A raw stream reports one track without a length, and there is no track to select.
    EXPECT_EQ(Reader.GetLength(), 0.0);
    EXPECT_FALSE(Reader.SetTrack(1));
    Reader.Close();
    EXPECT_EQ(Reader.GetName(), nullptr);
    unsigned char aBuffer[16];
    try {
        Reader.Read(aBuffer, 1);
        FAIL();
    } catch (const clXReadRAW &X) {
        EXPECT_STREQ(X.what(), "clReadRAW::Read(): Stream == NULL");
    }
}

TEST(ReadRAW, BodyEndingMidBlock)
{
    // Without a table: every complete sample.
    RawServer S;
    S.pResource->vecHeaders = Headers("int24le", "48000", "2");
    // 100 bytes are 16 frames of 6 bytes and 4 bytes more, which hold one complete 3-byte sample
    // and one stray byte.
    S.pResource->strBody = Body(640 * 6 + 100); // one block, 16 frames and 4 bytes
    clReadRAW Reader;
    ASSERT_TRUE(S.Open(Reader));
    std::vector<unsigned char> vecOut(4 * Reader.GetFrameSize());
    // 1280 silent samples, 1280 from the full block, then 16 * 2 + 1 = 33. The stray byte is
    // dropped.
    EXPECT_EQ(Reader.Read(vecOut.data(), 4), 2 * 640u + 640 * 2 + 33);
    EXPECT_EQ(Reader.Read(vecOut.data(), 4), 0u);
    // With a table: whole frames.
    S.pResource->vecHeaders = Headers("int24le", "48000", "3", "2.1");
    // 100 bytes are 11 frames of 9 bytes and one byte over. The count below is in output samples,
    // so each frame counts 6 although the source has 3 channels.
    S.pResource->strBody = Body(640 * 9 + 100); // one block and 11 frames
    ASSERT_TRUE(S.Open(Reader));
    // Sized anew because the block has grown from 3840 to 640 * 6 * 3 = 11520 bytes.
    vecOut.assign(4 * Reader.GetFrameSize(), 0);
    EXPECT_EQ(Reader.Read(vecOut.data(), 4), 6 * (640u + 640 + 11));
    EXPECT_EQ(Reader.Read(vecOut.data(), 4), 0u);
}

TEST(ReadRAW, StallFailsWithTheReadersTextAndKeepsThePosition)
{
    RawServer S;
    S.pResource->vecHeaders = Headers("int16le", "44100", "2");
    S.pResource->strBody = Body(2352 * 10);
    S.pResource->sizeStallAt = 2352 * 2 + 10;
    clReadRAW Reader;
    // Created by hand so that the timeout can be shortened before the reader opens the stream.
    clStreamReaderHTTP *pHTTP = new clStreamReaderHTTP(clString(S.Url().c_str()));
    pHTTP->SetTimeout(300);
    ASSERT_TRUE(Reader.OpenURI(pHTTP));
    std::vector<unsigned char> vecOut(4 * 2352);
    // The silent block and two blocks of the body, 4704 bytes, which lie just before the stall at
    // 4714.
    ASSERT_EQ(Reader.Read(vecOut.data(), 3), 3 * 1176u);
    const double dPosition = Reader.GetPosition();
    try {
        Reader.Read(vecOut.data(), 4);
        FAIL() << "no stall";
    } catch (const std::exception &X) {
        // The HTTP reader's own text comes through without a prefix from clReadRAW.
        EXPECT_STREQ(X.what(), "clStreamReaderHTTP::Read(): read timeout");
    }
    // The 10 bytes that arrived before the stall do not count as played.
    EXPECT_EQ(Reader.GetPosition(), dPosition);
}

} // namespace
