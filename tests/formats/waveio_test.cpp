// Tests of the WAV-family reader on RIFF, RF64 and AIFF files made here.
#include "formats/waveio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/streamreader_http.h"
#include "tests/support/byte_builder.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace {

// A chunk with a little- or big-endian size and its pad byte.
std::string Chunk(const std::string &strId, const std::string &strBody, bool bBig = false,
                  uint64_t uDeclared = UINT64_MAX)
{
    // UINT64_MAX stands for "use the real body size"; other values let a test declare a size the
    // body does not have. The pad byte is not counted: "abc" gives a size of 3 but takes 8 + 3 + 1
    // = 12 bytes.
    const uint64_t uSize = uDeclared == UINT64_MAX ? strBody.size() : uDeclared;
    return strId + (bBig ? BE(uSize, 4) : LE(uSize, 4)) + strBody +
           (strBody.size() % 2 ? std::string(1, '\0') : "");
}

// Builds the 16-byte body and derives the byte rate and frame size from the arguments: stereo,
// 44100 Hz and 16 bits give 176400 and 4.
std::string Fmt(uint16_t usTag, uint16_t usChannels, uint32_t uRate, uint16_t usBits)
{
    return Chunk("fmt ", LE(usTag, 2) + LE(usChannels, 2) + LE(uRate, 4) +
                             LE(uRate * usChannels * usBits / 8, 4) +
                             LE(usChannels * usBits / 8, 2) + LE(usBits, 2));
}

// The length is passed explicitly because the bytes contain zeros, at which a plain C string would
// end.
const std::string GUID_TAIL =
    std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);

// The body is 40 bytes. The 22 counts what follows it: 2 for the valid bits, 4 for the channel
// mask and 16 for the GUID, made of usSubFormat and the 14-byte tail. usBits is the container
// width and usValidBits the part of it that holds the sample.
std::string FmtExtensible(uint16_t usChannels, uint32_t uRate, uint16_t usBits,
                          uint16_t usValidBits, uint16_t usSubFormat)
{
    return Chunk("fmt ", LE(0xfffe, 2) + LE(usChannels, 2) + LE(uRate, 4) +
                             LE(uRate * usChannels * usBits / 8, 4) +
                             LE(usChannels * usBits / 8, 2) + LE(usBits, 2) + LE(22, 2) +
                             LE(usValidBits, 2) + LE(3, 4) + LE(usSubFormat, 2) + GUID_TAIL);
}

// The outer size covers the four-byte form and the chunks but not the eight bytes of id and size:
// a lone 24-byte format chunk gives 28. Tests that add bytes after the result place them outside
// this size.
std::string Riff(const std::string &strChunks, const std::string &strId = "RIFF",
                 const std::string &strForm = "WAVE")
{
    return strId + LE(4 + strChunks.size(), 4) + strForm + strChunks;
}

// The 80-bit extended form of a rate: exponent word, then the mantissa.
std::string Rate80(uint16_t usExponentWord, uint64_t uMantissa)
{
    return BE(usExponentWord, 2) + BE(uMantissa, 8);
}

// The exponent word 0x400e less the bias 16383 is 15, and the mantissa counts as an integer times
// 2^(15 - 63). That leaves its top 16 bits, 0xac44, which is 44100.
std::string Rate44100()
{
    return Rate80(0x400e, 0xac44000000000000ull);
}

// The body is 2 + 4 + 2 + 10 = 18 bytes, so strRate has to be the ten bytes that Rate80 makes.
std::string Comm(uint16_t usChannels, uint32_t uFrames, uint16_t usBits, const std::string &strRate)
{
    return Chunk("COMM", BE(usChannels, 2) + BE(uFrames, 4) + BE(usBits, 2) + strRate, true);
}

// Two four-byte fields, offset and block size, precede the data. The uOffset filler bytes are
// 0x55, so a reader that ignores the offset returns them as samples and the comparison fails.
std::string Ssnd(const std::string &strSamples, uint32_t uOffset = 0)
{
    return Chunk("SSND", BE(uOffset, 4) + BE(0, 4) + std::string(uOffset, '\x55') + strSamples,
                 true);
}

std::string Aiff(const std::string &strChunks, const std::string &strForm = "AIFF")
{
    return "FORM" + BE(4 + strChunks.size(), 4) + strForm + strChunks;
}

// Copies the values as they lie in memory, so the result matches the little-endian WAV layout on a
// little-endian host.
template <typename T> std::string Bytes(const std::vector<T> &vValues)
{
    return std::string(reinterpret_cast<const char *>(vValues.data()), vValues.size() * sizeof(T));
}

// Keeps the low three bytes of the two's complement form: -0x123456 is 0xffedcbaa and becomes aa
// cb ed.
std::string Packed24(const std::vector<int32_t> &vValues)
{
    std::string strOut;
    for (int32_t lValue : vValues)
        strOut += LE(static_cast<uint32_t>(lValue), 3);
    return strOut;
}

// The cast to uint16_t comes before the widening, so a negative sample is not sign-extended: -2
// goes in as 0xfffe.
std::string BE16s(const std::vector<int16_t> &vValues)
{
    std::string strOut;
    for (int16_t sValue : vValues)
        strOut += BE(static_cast<uint16_t>(sValue), 2);
    return strOut;
}

class WaveIOTest : public ::testing::Test {
protected:
    // Opens the bytes as a file; the reader takes the stream.
    void OpenBytes(clWaveIO &Wave, const std::string &strBytes)
    {
        // The counter gives a new name per call, so a file still open in an earlier reader is not
        // overwritten. AIFF bytes get the .wav ending too, which means the kind must be recognised
        // from the content.
        const std::string strPath = Dir / ("f" + std::to_string(iFiles++) + ".wav");
        TempDir::WriteBytes(strPath, strBytes);
        Wave.Open(clStreamReader::Create(strPath.c_str()));
    }
    // Only clXWave is turned into text; another exception type would escape and fail the calling
    // test.
    std::string OpenFailure(const std::string &strBytes)
    {
        clWaveIO Wave;
        try {
            OpenBytes(Wave, strBytes);
        } catch (const clXWave &X) {
            return X.what();
        }
        return "no failure";
    }
    // The text for error code 0 is fetched from the C library instead of being spelled out,
    // because its wording differs between systems. Format faults carry this code, unlike the empty
    // data chunk, which carries ENODATA.
    static std::string Wrapped(const std::string &strText)
    {
        return "clWaveIO::Open(): " + strText + ": " + std::strerror(0);
    }
    TempDir Dir;
    int iFiles = 0;
};

TEST_F(WaveIOTest, IntegerFilesReadBackInEveryForm)
{
    const std::vector<int16_t> v16 = {0, 1, -1, 32767, -32768, 1234};
    const std::vector<int32_t> v24 = {0, 0x123456, -0x123456, 8388607, -8388608, 77};
    const std::vector<int32_t> v32 = {0, INT32_MAX, INT32_MIN, -5, 123456789, 1};
    // 24 valid bits in 32-bit containers, with junk below the valid bits.
    std::vector<int32_t> vContainers;
    // The shift is done on the unsigned value, since shifting a negative int left is not well
    // defined before C++20. 0x123456 becomes 0x1234565a, and the reader must drop the 0x5a again
    // to return the 24-bit value.
    for (int32_t lValue : v24)
        vContainers.push_back(static_cast<int32_t>(static_cast<uint32_t>(lValue) << 8 | 0x5a));
    // These 2000 values make the 1000 stereo frames declared in the COMM chunk. They run from
    // -30000 to 1999 * 31 - 30000 = 31969, which stays inside 16 bits; the size_t arithmetic wraps
    // for the negative ones and the cast brings them back.
    std::vector<int16_t> vAiffSamples(2000);
    for (size_t i = 0; i < vAiffSamples.size(); ++i)
        vAiffSamples[i] = static_cast<int16_t>(i * 31 - 30000);
    std::vector<int32_t> vAiffExpected(vAiffSamples.begin(), vAiffSamples.end());

    // vExpected holds samples at their own bit width, not scaled up to 32 bits. In the RF64 row
    // the data chunk declares 0xffffffff and the true size, 6 * 2 = 12 bytes, stands in the second
    // field of ds64. The row with odd chunks needs the pad bytes skipped, or the walk would look
    // for the next id one byte early.
    struct {
        const char *cpName;
        std::string strFile;
        std::vector<int32_t> vExpected;
        unsigned uBits;
        uint16_t usChannels;
        uint32_t uRate;
    } const aCases[] = {
        {"16-bit stereo", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Bytes(v16))),
         std::vector<int32_t>(v16.begin(), v16.end()), 16, 2, 44100},
        {"24-bit packed", Riff(Fmt(1, 2, 96000, 24) + Chunk("data", Packed24(v24))), v24, 24, 2,
         96000},
        {"32-bit", Riff(Fmt(1, 1, 192000, 32) + Chunk("data", Bytes(v32))), v32, 32, 1, 192000},
        {"extensible 24 in 32",
         Riff(FmtExtensible(2, 48000, 32, 24, 1) + Chunk("data", Bytes(vContainers))), v24, 24, 2,
         48000},
        {"lower-case riff/wave",
         Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Bytes(v16)), "riff", "wave"),
         std::vector<int32_t>(v16.begin(), v16.end()), 16, 2, 44100},
        {"RF64 with ds64",
         Riff(Chunk("ds64", LE(0, 8) + LE(v16.size() * 2, 8) + LE(3, 8) + LE(0, 4)) +
                  Fmt(1, 2, 44100, 16) + Chunk("data", Bytes(v16), false, 0xffffffffu),
              "RF64"),
         std::vector<int32_t>(v16.begin(), v16.end()), 16, 2, 44100},
        {"odd unknown chunk first",
         Riff(Chunk("LIST", "abc") + Fmt(1, 2, 44100, 16) + Chunk("JUNK", "x") +
              Chunk("data", Bytes(v16))),
         std::vector<int32_t>(v16.begin(), v16.end()), 16, 2, 44100},
        {"AIFF 16-bit stereo", Aiff(Comm(2, 1000, 16, Rate44100()) + Ssnd(BE16s(vAiffSamples))),
         vAiffExpected, 16, 2, 44100},
        {"AIFF SSND offset 4",
         Aiff(Comm(1, 6, 16, Rate44100()) + Ssnd(BE16s(std::vector<int16_t>(v16)), 4)),
         std::vector<int32_t>(v16.begin(), v16.end()), 16, 1, 44100},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        clWaveIO Wave;
        ASSERT_NO_THROW(OpenBytes(Wave, Case.strFile));
        clWaveFormatChunk *pFormat = Wave.GetFormatChunk();
        EXPECT_EQ(pFormat->GetBits(), Case.uBits);
        EXPECT_EQ(pFormat->GetChannels(), Case.usChannels);
        EXPECT_EQ(pFormat->GetSampleRate(), Case.uRate);
        EXPECT_FALSE(pFormat->IsFloat());
        // Samples count single values over the channels and frames count one value per channel:
        // six values in stereo are three frames.
        EXPECT_EQ(Wave.GetSampleCount(), Case.vExpected.size());
        EXPECT_EQ(Wave.GetFrameCount(), Case.vExpected.size() / Case.usChannels);

        // Ten values more than the file holds are asked for, so the count returned must come from
        // the data and not from the request. The surplus is cut off before the comparison.
        std::vector<int32_t> vGot(Case.vExpected.size() + 10, 0x7777);
        EXPECT_EQ(Wave.Read32(vGot.data(), vGot.size()), Case.vExpected.size());
        vGot.resize(Case.vExpected.size());
        EXPECT_EQ(vGot, Case.vExpected);
        EXPECT_EQ(Wave.Read32(vGot.data(), 1), 0u);

        // The floating forms scale by 1 / (2^(N-1) - 1).
        const double dScale = 1.0 / (std::ldexp(1.0, static_cast<int>(Case.uBits) - 1) - 1.0);
        // The read forms share one position, which the integer read left at the end, so each
        // further pass has to rewind first.
        Wave.Seek(0);
        std::vector<double> vDouble(Case.vExpected.size());
        EXPECT_EQ(Wave.Read64(vDouble.data(), vDouble.size()), vDouble.size());
        Wave.Seek(0);
        std::vector<float> vFloat(Case.vExpected.size());
        EXPECT_EQ(Wave.Read32f(vFloat.data(), vFloat.size()), vFloat.size());
        for (size_t i = 0; i < Case.vExpected.size(); ++i) {
            // At 16 bits 32767 maps to 1.0, while -32768 maps to about -1.00003: the scaled range
            // reaches slightly below -1 and is not clipped.
            EXPECT_DOUBLE_EQ(vDouble[i], Case.vExpected[i] * dScale) << i;
            EXPECT_FLOAT_EQ(vFloat[i], static_cast<float>(Case.vExpected[i] * dScale)) << i;
        }
    }
}

TEST_F(WaveIOTest, FloatFilesReadAsStored)
{
    const std::vector<float> vF = {0.0f, 0.5f, -1.0f, 0.25f};
    const std::vector<double> vD = {0.0, 0.125, -0.75, 1e-9};
    // The same samples are declared once by format tag 3 and once by the extensible tag with
    // subformat 3; both have to be read as float.
    for (const std::string &strFile :
         {Riff(Fmt(3, 2, 48000, 32) + Chunk("data", Bytes(vF))),
          Riff(FmtExtensible(2, 48000, 32, 32, 3) + Chunk("data", Bytes(vF)))}) {
        clWaveIO Wave;
        OpenBytes(Wave, strFile);
        EXPECT_TRUE(Wave.GetFormatChunk()->IsFloat());
        std::vector<double> vGot(4);
        EXPECT_EQ(Wave.Read64(vGot.data(), 10 * 0 + 4), 4u);
        // Exact comparison is right here, since widening a float to double loses nothing and float
        // files are not scaled.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(vGot[i], static_cast<double>(vF[i]));
        Wave.Seek(0);
        std::vector<float> vGotF(8);
        EXPECT_EQ(Wave.Read32f(vGotF.data(), 8), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(vGotF[i], vF[i]);
        // Float data is not converted to integers: Read32 throws, even though a sample is 4 bytes
        // wide like its target.
        int32_t lValue;
        try {
            Wave.Read32(&lValue, 1);
            ADD_FAILURE() << "no throw";
        } catch (const clXWave &X) {
            EXPECT_STREQ(X.what(), "clWaveIO::Read(): unsupported sample format");
        }
    }
    clWaveIO Wave;
    OpenBytes(Wave, Riff(Fmt(3, 1, 48000, 64) + Chunk("data", Bytes(vD))));
    std::vector<double> vGot(4);
    EXPECT_EQ(Wave.Read64(vGot.data(), 4), 4u);
    EXPECT_EQ(vGot, vD);
    Wave.Seek(0);
    std::vector<float> vGotF(4);
    EXPECT_EQ(Wave.Read32f(vGotF.data(), 4), 4u);
    // Reading 64-bit samples as float rounds them, so 1e-9 must equal the rounded float rather
    // than the stored double.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(vGotF[i], static_cast<float>(vD[i]));
}

// Opening succeeds for these files and the refusal comes with the first read, so a caller can
// still look at the format of a file it cannot decode.
TEST_F(WaveIOTest, UnsupportedSampleFormatsAreRefusedByTheReads)
{
    const std::string strData = Chunk("data", std::string(64, '\x11'));
    // The fourteen-byte body, 2 + 2 + 4 + 6, ends before the field for the bits per sample. The
    // rows with 1 and 33 valid bits sit in ordinary 32-bit containers, so the valid bits alone
    // cause the refusal.
    struct {
        const char *cpName;
        std::string strFile;
    } const aCases[] = {
        {"float of 2 bytes", Riff(Fmt(3, 1, 48000, 16) + strData)},
        {"float of 3 bytes", Riff(Fmt(3, 1, 48000, 24) + strData)},
        {"1 valid bit", Riff(FmtExtensible(1, 48000, 32, 1, 1) + strData)},
        {"33 valid bits", Riff(FmtExtensible(1, 48000, 32, 33, 1) + strData)},
        {"8-bit", Riff(Fmt(1, 1, 48000, 8) + strData)},
        {"12-bit AIFF", Aiff(Comm(1, 32, 12, Rate44100()) + Ssnd(std::string(64, '\x11')))},
        {"14-byte fmt",
         Riff(Chunk("fmt ", LE(1, 2) + LE(1, 2) + LE(48000, 4) + LE(0, 6)) + strData)},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        clWaveIO Wave;
        ASSERT_NO_THROW(OpenBytes(Wave, Case.strFile));
        int32_t lBuffer[8];
        double dBuffer[8];
        float fBuffer[8];
        const bool bFloat = Wave.GetFormatChunk()->IsFloat();
        // Read32 refuses float files for being float, which FloatFilesReadAsStored covers; here it
        // is tried on the integer formats.
        if (!bFloat) {
            EXPECT_THROW(Wave.Read32(lBuffer, 8), clXWave);
        }
        EXPECT_THROW(Wave.Read64(dBuffer, 8), clXWave);
        EXPECT_THROW(Wave.Read32f(fBuffer, 8), clXWave);
    }
    clWaveIO Wave;
    // Index 6 is the 14-byte fmt row, so a row added before it must move this index. Without a
    // sample width the counts have to be 0 rather than the result of a division by zero.
    OpenBytes(Wave, aCases[6].strFile);
    EXPECT_EQ(Wave.GetSampleCount(), 0u);
    EXPECT_EQ(Wave.GetFrameCount(), 0u);
}

TEST_F(WaveIOTest, MalformedFilesAreRefusedInsideTheOpenPrefix)
{
    // These good parts are shared by the rows, so that a row differs from a readable file by its
    // own fault.
    const std::string strFmt = Fmt(1, 2, 44100, 16);
    const std::string strData = Chunk("data", std::string(16, '\0'));
    const std::string strMain = "clWaveMainChunk::clWaveMainChunk(): ";
    // The Wave64 row begins with a lower-case "riff", which is an accepted outer id, so it fails
    // at the form instead. In the "outer size 4" row the declared size covers just the form, and
    // the good chunks behind it must not be found. Two formats without data get past the check for
    // missing chunks and fail in GetDataChunk, hence the different text.
    struct {
        const char *cpName;
        std::string strFile;
        std::string strText;
    } const aCases[] = {
        {"not WAVE", Riff(strFmt + strData, "RIFF", "WAVF"), strMain + "not a WAVE file"},
        {"AIFF-C", Aiff(Comm(2, 4, 16, Rate44100()) + Ssnd(std::string(16, '\0')), "AIFC"),
         strMain + "not an AIFF file"},
        {"unknown outer id", Riff(strFmt + strData, "RIFX"), strMain + "mandatory chunks missing"},
        {"Wave64", std::string("riff.\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16),
         strMain + "not a WAVE file"},
        {"ds64 of 36", Riff(Chunk("ds64", std::string(36, '\0')) + strFmt + strData, "RF64"),
         strMain + "'ds64' chunk size mismatch"},
        {"ds64 table of 1",
         Riff(Chunk("ds64", std::string(24, '\0') + LE(1, 4)) + strFmt + strData, "RF64"),
         strMain + "'ds64' unsupported table size"},
        {"fmt of 12", Riff(Chunk("fmt ", std::string(12, '\x01')) + strData),
         "clWaveFormatChunk::clWaveFormatChunk(): data size error"},
        {"fmt of 42", Riff(Chunk("fmt ", std::string(42, '\x01')) + strData),
         "clWaveFormatChunk::clWaveFormatChunk(): data size error"},
        {"format tag 6", Riff(Fmt(6, 2, 8000, 8) + strData),
         "clWaveFormatChunk::clWaveFormatChunk(): unsupported format 6"},
        {"only a format", Riff(strFmt), strMain + "mandatory chunks missing"},
        {"two formats, no data", Riff(strFmt + strFmt),
         "clWaveIO::GetDataChunk(): clWaveChunk::GetSubChunkById()"},
        {"COMM of 16", Aiff(Chunk("COMM", std::string(16, '\0'), true) + Ssnd("abcd")),
         "clWaveFormatChunk::clWaveFormatChunk(): data size error"},
        {"3 bytes", "RIF", strMain + "mandatory chunks missing"},
        {"outer size 4", "RIFF" + LE(4, 4) + "WAVE" + strFmt + strData,
         strMain + "mandatory chunks missing"},
    };
    // The whole text is compared, including the prefix and the system's message at the end, so
    // rewording a throw in the reader breaks its row here.
    for (const auto &Case : aCases)
        EXPECT_EQ(OpenFailure(Case.strFile), Wrapped(Case.strText)) << Case.cpName;
    // An empty data chunk: the text names the fault, not code 0's "Success".
    EXPECT_EQ(OpenFailure(Riff(strFmt + Chunk("data", ""))),
              std::string("clWaveIO::Open(): clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk: ") +
                  std::strerror(ENODATA));
}

// A data size declared beyond the file counts only what the file holds, so a
// caller that sizes a buffer from the count and reads it whole gets exactly
// that many values.
TEST_F(WaveIOTest, SampleCountsAreBoundedByTheFile)
{
    const std::vector<int16_t> v16 = {1, -2, 3, -4, 5, -6, 7, -8};
    // The rows hold 16 bytes of samples but declare far more, so the expected count is 16 / 2 = 8.
    // In the last row 17 bytes are left, and the odd one does not make a sample. For SSND the
    // declared size also covers the eight bytes of offset and block size.
    struct {
        const char *cpName;
        std::string strFile;
        uint64_t uSamples;
    } const aCases[] = {
        {"data of 2 GB declared",
         Riff(Fmt(1, 1, 44100, 16) + "data" + LE(0x7ffffffe, 4) + Bytes(v16)), 8},
        {"RF64 data of 2^40 declared",
         Riff(Chunk("ds64", LE(0, 8) + LE(1ull << 40, 8) + LE(0, 8) + LE(0, 4)) +
                  Fmt(1, 1, 44100, 16) + "data" + LE(0xffffffffu, 4) + Bytes(v16),
              "RF64"),
         8},
        {"AIFF SSND of 2 GB declared",
         Aiff(Comm(1, 8, 16, Rate44100()) + "SSND" + BE(0x7ffffff0, 4) + BE(0, 8) +
              BE16s(std::vector<int16_t>(v16))),
         8},
        {"odd byte left over", Riff(Fmt(1, 1, 44100, 16) + "data" + LE(1000, 4) + Bytes(v16) + "x"),
         8},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        clWaveIO Wave;
        ASSERT_NO_THROW(OpenBytes(Wave, Case.strFile));
        EXPECT_EQ(Wave.GetSampleCount(), Case.uSamples);
        EXPECT_EQ(Wave.GetFrameCount(), Case.uSamples);
        // With the declared size of 0x7ffffffe bytes this buffer would need over a thousand
        // million doubles, about 8 GB.
        std::vector<double> vOut(Wave.GetSampleCount());
        EXPECT_EQ(Wave.Read64(vOut.data(), vOut.size()), vOut.size());
        // The last element is checked because the buffer starts as zeros: a read that stopped
        // early would leave 0 here.
        EXPECT_DOUBLE_EQ(vOut.back(), -8.0 / 32767.0);
        EXPECT_THROW(Wave.Seek(Case.uSamples + 1), clXWave);
    }
}

TEST_F(WaveIOTest, AiffRates)
{
    // In the second row the exponent is 31, so the value is 2^31, which is refused. Exponent -1
    // gives 0.5, cut to 0. The fourth row is 2^32 + 44100, which would look like a plain 44100 if
    // cut to 32 bits. The row with the sign bit set gives 0 without a throw. The last is 0xbb80 *
    // 2^8 = 48000 * 256 = 12288000. In rows that throw, uRate is not used.
    struct {
        std::string strRate;
        uint32_t uRate;
        bool bThrows;
    } const aCases[] = {
        {Rate44100(), 44100, false},
        {Rate80(0x401e, 0x8000000000000000ull), 0, true},
        {Rate80(0x3ffe, 0x8000000000000000ull), 0, false},
        {Rate80(0x401f, (0x100000000ull + 44100) << 31), 0, true},
        {Rate80(0x4040, 0xffffffffffffffffull), 0, true},
        {Rate80(0x7fff, 0x8000000000000000ull), 0, true},
        {Rate80(0xc00e, 0xac44000000000000ull), 0, false},
        {Rate80(0x4016, 0xbb80000000000000ull), 12288000, false},
    };
    for (const auto &Case : aCases) {
        clWaveIO Wave;
        // Opening stays outside the try block: a rate out of range must not stop the file from
        // opening, and the error appears when the rate is asked for.
        OpenBytes(Wave, Aiff(Comm(1, 2, 16, Case.strRate) + Ssnd("abcd")));
        if (Case.bThrows) {
            try {
                Wave.GetFormatChunk()->GetSampleRate();
                ADD_FAILURE() << "no throw";
            } catch (const clXWave &X) {
                EXPECT_STREQ(X.what(), "clWaveFormatChunk::Ext2Int(): range error");
            }
        } else {
            EXPECT_EQ(Wave.GetFormatChunk()->GetSampleRate(), Case.uRate);
        }
    }
}

TEST_F(WaveIOTest, SeeksStayInsideTheData)
{
    clWaveIO Wave;
    const std::vector<int16_t> vSamples = {1, 2, 3, 4, 5, 6, 7, 8};
    OpenBytes(Wave, Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Bytes(vSamples))));
    // Seek counts frames, not samples. Frame 3 of this stereo file starts at sample 6, so two
    // values are left and the first of them is 7.
    Wave.Seek(3);
    int32_t lGot[4];
    EXPECT_EQ(Wave.Read32(lGot, 4), 2u);
    EXPECT_EQ(lGot[0], 7);
    Wave.Seek(1);
    // Four frames exist, so 3 is the last valid target; the end itself is refused, unlike in the
    // file reader's Seek.
    EXPECT_THROW(Wave.Seek(4), clXWave);
    // At 4 bytes per frame the byte offset for this target does not fit in 64 bits.
    EXPECT_THROW(Wave.Seek(UINT64_MAX / 2), clXWave);
    // The refused seeks must leave the position at frame 1, whose first sample is 3.
    EXPECT_EQ(Wave.Read32(lGot, 1), 1u);
    EXPECT_EQ(lGot[0], 3);
    Wave.Close();
    EXPECT_THROW(Wave.Read32(lGot, 1), clXWave);
}

TEST_F(WaveIOTest, TagChunks)
{
    const std::string strAudio = Fmt(1, 1, 44100, 16) + Chunk("data", std::string(8, '\x01'));
    {
        clWaveIO Wave;
        // Two tag chunks are present, spelled differently and placed on either side of the audio;
        // the title has to come from the second.
        OpenBytes(Wave, Riff(Chunk("ID3 ", Id3Title("Upper")) + strAudio +
                             Chunk("id3 ", Id3Title("Lower!"))));
        ASSERT_NE(Wave.GetTagChunk(), nullptr);
        EXPECT_STREQ(Wave.GetTagChunk()->GetID3Tag().GetTitle().c_str(), "Lower!");
    }
    {
        clWaveIO Wave;
        // Here the tag stands between COMM and SSND and has a big-endian size, so finding it must
        // not depend on the tag coming last.
        OpenBytes(Wave, Aiff(Comm(1, 4, 16, Rate44100()) + Chunk("ID3 ", Id3Title("Odd"), true) +
                             Ssnd(std::string(8, '\x01'))));
        ASSERT_NE(Wave.GetTagChunk(), nullptr);
        EXPECT_STREQ(Wave.GetTagChunk()->GetID3Tag().GetTitle().c_str(), "Odd");
    }
    {
        // A damaged tag leaves the file playable with an empty tag.
        clWaveIO Wave;
        std::string strBad = Id3Title("Broken");
        // Byte 3 of an ID3v2 header is the major version. Byte 14, after the ten-byte header and
        // the four-byte frame id, starts the size of the first frame. In version 4 the top bit of
        // a size byte must be clear, so 0x80 makes that size invalid.
        strBad[3] = 4;
        strBad[14] = '\x80';
        OpenBytes(Wave, Riff(strAudio + Chunk("id3 ", strBad)));
        // The chunk itself is still reported, so callers have to expect a tag without frames as
        // well as a null pointer.
        ASSERT_NE(Wave.GetTagChunk(), nullptr);
        EXPECT_TRUE(Wave.GetTagChunk()->GetID3Tag().GetFrames().empty());
        int32_t lGot[4];
        EXPECT_EQ(Wave.Read32(lGot, 4), 4u);
    }
    for (uint32_t uDeclared : {0xfffffff0u, 0xffffffffu}) {
        // Declared far beyond any real tag, at the end of the file.
        clWaveIO Wave;
        // The tag is added behind the finished RIFF, so the outer size does not cover it.
        // 0xffffffff is odd, and adding its pad byte in 32 bits would wrap to 0. The result is a
        // null pointer, not an empty tag, and the 8 data bytes still count as 4 samples.
        OpenBytes(Wave, Riff(strAudio) + "id3 " + LE(uDeclared, 4) + Id3Title("x"));
        EXPECT_EQ(Wave.GetTagChunk(), nullptr);
        EXPECT_EQ(Wave.GetSampleCount(), 4u);
    }
}

TEST_F(WaveIOTest, ATruncatedFileDeliversWhatItHolds)
{
    const std::vector<int16_t> vSamples = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string strFile = Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Bytes(vSamples)));
    // The data is the last 16 bytes of the file. Cutting 7 leaves 9, which is four whole 16-bit
    // samples and one byte that must not be delivered.
    strFile.resize(strFile.size() - 7);
    clWaveIO Wave;
    OpenBytes(Wave, strFile);
    std::vector<int32_t> vGot(8);
    EXPECT_EQ(Wave.Read32(vGot.data(), 8), 4u);
    EXPECT_EQ(vGot[3], 4);
    EXPECT_EQ(Wave.Read32(vGot.data(), 8), 0u);
}

// Damaged copies of good files (bytes changed, sizes set to extremes, files
// cut short) open and read with clXWave as their only failure, never
// delivering more values than asked or than the data chunk declares.
TEST_F(WaveIOTest, DamagedFilesFailCleanly)
{
    const std::vector<int16_t> v16 = {0, 1, -1, 32767, -32768, 1234, 5, -5};
    // The seeds differ in layout so that damage reaches different paths: 16-bit with an odd chunk
    // and a tag, 24 bits in 32-bit containers, RF64 with float samples, and 24-bit AIFF with a tag
    // and a sample offset.
    const std::string aSeeds[] = {
        Riff(Fmt(1, 2, 44100, 16) + Chunk("LIST", "abc") + Chunk("data", Bytes(v16)) +
             Chunk("id3 ", Id3Title("t"))),
        Riff(FmtExtensible(2, 48000, 32, 24, 1) + Chunk("data", std::string(32, '\x12'))),
        Riff(Chunk("ds64", LE(0, 8) + LE(16, 8) + LE(4, 8) + LE(0, 4)) + Fmt(3, 1, 48000, 32) +
                 Chunk("data", std::string(16, '\x01'), false, 0xffffffffu),
             "RF64"),
        Aiff(Comm(1, 4, 24, Rate44100()) + Chunk("ID3 ", Id3Title("odd"), true) +
             Ssnd(std::string(12, '\x22'), 2)),
    };
    // The start value is fixed, so a failing case comes back on every run. Changing the order or
    // number of Next calls changes the files that follow.
    uint32_t uState = 12345;
    auto Next = [&uState](uint32_t uRange) {
        uState = uState * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, the lowest one simply
        // alternating, so they are shifted out before the remainder is taken.
        return (uState >> 8) % uRange;
    };
    // On Linux /dev/shm is kept in memory, which suits the 4 * 400 files written here. One path
    // serves for them all, as the reader of a pass is destroyed before the next pass writes.
    const TempDir Shm("/dev/shm");
    const std::string strPath = Shm / "damaged.wav";
    int iOpened = 0;
    for (const std::string &strSeed : aSeeds) {
        for (int iCase = 0; iCase < 400; ++iCase) {
            std::string strFile = strSeed;
            const uint32_t uKind = Next(4);
            const size_t sizeAt = Next(static_cast<uint32_t>(strFile.size()));
            if (uKind == 0) {
                // At least one byte is kept, because the factory refuses an empty file before the
                // wave reader sees it.
                strFile.resize(std::max<size_t>(sizeAt, 1));
            } else if (uKind == 1) {
                const std::string aExtreme[] = {
                    std::string(4, '\xff'), std::string("\xf0\xff\xff\xff"), std::string(4, '\0'),
                    std::string("\x7f\xff\xff\xff")};
                // Size fields may be hit in either byte order: f0 ff ff ff is 0xfffffff0 read as
                // little-endian, and 7f ff ff ff is 0x7fffffff read as big-endian. A replacement
                // that starts in the last three bytes makes the file longer.
                strFile.replace(sizeAt, 4, aExtreme[Next(4)]);
                strFile.resize(std::max(strFile.size(), strSeed.size()));
            } else {
                // The limit is drawn anew on each turn of the loop, which gives at least one and
                // at most four writes. Two of them may hit the same place.
                for (uint32_t i = 0; i <= Next(4); ++i)
                    strFile[Next(static_cast<uint32_t>(strFile.size()))] =
                        static_cast<char>(Next(256));
            }
            TempDir::WriteBytes(strPath, strFile);
            clWaveIO Wave;
            try {
                Wave.Open(clStreamReader::Create(strPath.c_str()));
            } catch (const clXWave &) {
                continue;
            }
            ++iOpened;
            // If the count throws, it stays 0, and the reads below must then throw or deliver
            // nothing. The rate is asked for after the count, so its failure does not lose the
            // count.
            uint64_t uSamples = 0;
            try {
                uSamples = Wave.GetSampleCount();
                Wave.GetFormatChunk()->GetSampleRate();
            } catch (const clXWave &) {
            }
            std::vector<double> vOut(64);
            try {
                uint64_t uTotal = 0;
                // The cap of 100 passes ends the loop even if a reader keeps returning full
                // buffers; normally a short read ends it.
                for (int iPass = 0; iPass < 100; ++iPass) {
                    const uint64_t uGot = Wave.Read64(vOut.data(), vOut.size());
                    ASSERT_LE(uGot, vOut.size());
                    uTotal += uGot;
                    if (uGot < vOut.size()) break;
                }
                EXPECT_LE(uTotal, uSamples);
            } catch (const clXWave &) {
            }
        }
    }
    // Guards against a test that proves nothing: if nearly all of the 1600 files were refused at
    // opening, the checks on reading would hardly run.
    EXPECT_GT(iOpened, 100);
}

TEST_F(WaveIOTest, OnAStreamTheWalkStopsAtTheFirstSample)
{
    const std::vector<int16_t> vSamples = {11, -12, 13, -14};
    const std::string strFile =
        Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Bytes(vSamples)) + Chunk("LIST", "zz"));
    // The handler uses strFile by reference, so the string has to outlive the server. HEAD gets
    // the length without a body, as HTTP requires.
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        return MakeHttpReply("200 OK", {"Content-Length: " + std::to_string(strFile.size())},
                             Request.strMethod == "HEAD" ? "" : strFile);
    });
    // Wave owns the stream after Open, so pStream may be used only while Wave is alive and open,
    // and must not be deleted here.
    clStreamReader *pStream = clStreamReader::Create(Server.Url("/a.wav").c_str());
    clWaveIO Wave;
    Wave.Open(pStream);
    // 44 is 12 bytes of outer header, 24 of format chunk and 8 of data header. Walking on to LIST
    // would consume the samples, so that chunk is missing from the list of two.
    EXPECT_EQ(pStream->Tell(), 44u);
    EXPECT_EQ(Wave.GetMainChunk()->GetSubChunks().size(), 2u);
    int32_t lGot[8];
    // The body goes on with the LIST chunk, so the read has to stop at the end of the data chunk
    // and not at the end of the stream.
    EXPECT_EQ(Wave.Read32(lGot, 8), 4u);
    EXPECT_EQ(lGot[1], -12);
    EXPECT_EQ(lGot[3], -14);
}

} // namespace
