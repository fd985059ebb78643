// Tests of the reader factory and the file reader.
#include "formats/streamreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Byte i is (i * 7 + 3) mod 256, so the string starts 3, 10, 17. As 7 is odd, the 256 values come
// once before repeating, and a read that starts at a wrong offset compares unequal unless it is
// off by a multiple of 256.
std::string Pattern(size_t sizeBytes)
{
    std::string strBytes(sizeBytes, '\0');
    for (size_t i = 0; i < sizeBytes; ++i)
        strBytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return strBytes;
}

// Turns the failure into text so that callers can compare it. If Create succeeds, the unique_ptr
// frees the reader at once and the fixed text comes back. An exception of an unrelated type passes
// through and fails the test.
std::string FailureOf(const char *cpLocation)
{
    try {
        std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(cpLocation));
    } catch (const clXStreamReader &X) {
        return X.what();
    }
    return "no failure";
}

// GoogleTest builds a new fixture for each test, so the file truncated in one test is whole again
// in the next.
class StreamReaderFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        strPath = Dir / "data.bin";
        strBytes = Pattern(1000);
        TempDir::WriteBytes(strPath, strBytes);
    }
    TempDir Dir;
    std::string strPath;
    std::string strBytes;
};

TEST_F(StreamReaderFileTest, PlainPathAndBothFileSchemesReadTheSameFile)
{
    for (const std::string &strLocation : {strPath, "file:" + strPath, "file://" + strPath}) {
        std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strLocation.c_str()));
        // The name keeps the location as it was passed in, scheme included, even though the three
        // spellings lead to one file.
        EXPECT_EQ(pReader->strName, strLocation.c_str());
        EXPECT_FALSE(pReader->IsStream());
        EXPECT_TRUE(pReader->IsSeekable());
        EXPECT_STREQ(pReader->GetContentType(), "application/octet-stream");
        EXPECT_EQ(pReader->GetSize(), 1000u);
        std::string strGot(1000, '\0');
        EXPECT_EQ(pReader->Read(&strGot[0], 1000), 1000u);
        EXPECT_EQ(strGot, strBytes);
    }
}

TEST_F(StreamReaderFileTest, ShortReadAtTheEndThenZero)
{
    std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strPath.c_str()));
    // From 940 there are 1000 - 940 = 60 bytes left, so asking for 100 yields 60.
    pReader->Seek(940);
    char szBuffer[100];
    EXPECT_EQ(pReader->Read(szBuffer, 100), 60u);
    EXPECT_EQ(std::string(szBuffer, 60), strBytes.substr(940));
    EXPECT_EQ(pReader->Read(szBuffer, 100), 0u);
    EXPECT_TRUE(pReader->IsEOF());
    EXPECT_EQ(pReader->Tell(), 1000u);
}

TEST_F(StreamReaderFileTest, OutOfRangeMovesThrowAndKeepThePosition)
{
    std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strPath.c_str()));
    char c;
    // The end itself is a valid position where reads yield 0; 1001 is the first offset refused.
    pReader->Seek(1000);
    EXPECT_EQ(pReader->Read(&c, 1), 0u);
    pReader->Seek(10);
    try {
        pReader->Seek(1001);
        ADD_FAILURE() << "no throw";
    } catch (const clXStreamReader &X) {
        EXPECT_STREQ(X.what(), "clStreamReaderFile::Seek(): uSeekOffset > uSize");
    }
    EXPECT_EQ(pReader->Tell(), 10u);

    // A skip may land exactly on the end (10 + 990 = 1000) but not one past it (10 + 991). With 8
    // and UINT64_MAX - 7 the sum wraps to 0, so a range check made on the plain sum would let that
    // skip pass.
    struct {
        uint64_t uFrom, uSkip;
        bool bThrows;
    } const aCases[] = {{10, 990, false},          {10, 991, true}, {0, 1000, false},
                        {8, UINT64_MAX - 7, true}, {999, 2, true},  {1000, 0, false}};
    for (const auto &Case : aCases) {
        pReader->Seek(Case.uFrom);
        if (Case.bThrows) {
            try {
                pReader->Skip(Case.uSkip);
                ADD_FAILURE() << "no throw for " << Case.uSkip;
            } catch (const clXStreamReader &X) {
                EXPECT_STREQ(X.what(), "clStreamReaderFile::Skip(): > EOF");
            }
            EXPECT_EQ(pReader->Tell(), Case.uFrom);
        } else {
            pReader->Skip(Case.uSkip);
            EXPECT_EQ(pReader->Tell(), Case.uFrom + Case.uSkip);
        }
    }
}

TEST_F(StreamReaderFileTest, ReadsFollowSeeksAndSkips)
{
    std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strPath.c_str()));
    char szBuffer[16];
    ASSERT_EQ(pReader->Read(szBuffer, 16), 16u);
    // The position is shared by reads and moves: 16 bytes read plus 100 skipped puts the next read
    // at 116.
    pReader->Skip(100);
    ASSERT_EQ(pReader->Read(szBuffer, 16), 16u);
    EXPECT_EQ(std::string(szBuffer, 16), strBytes.substr(116, 16));
    pReader->Seek(3);
    ASSERT_EQ(pReader->Read(szBuffer, 16), 16u);
    EXPECT_EQ(std::string(szBuffer, 16), strBytes.substr(3, 16));
}

TEST_F(StreamReaderFileTest, LocationsThatCannotBeOpenedFailWithThePrefix)
{
    const std::string strPrefix = "clStreamReaderFile::clStreamReaderFile(): ";
    // With nothing after the scheme, cutting it off already fails, before a file is opened.
    EXPECT_EQ(FailureOf("file:"), strPrefix + "clString::SubString(): uIdx >= sizeStr");
    EXPECT_EQ(FailureOf("file://"), strPrefix + "clString::SubString(): uIdx >= sizeStr");
    // Upper-case schemes and https are taken as plain file paths here, so they fail in open().
    // Searching with rfind from position 0 is a starts-with test, which leaves the system's error
    // text at the end unchecked.
    for (const std::string &strLocation : std::vector<std::string>{
             "FILE:" + strPath, "HTTP://127.0.0.1/x", "https://127.0.0.1/x", Dir / "missing"})
        EXPECT_EQ(FailureOf(strLocation.c_str()).rfind(strPrefix + "clFileIO::Open(): open()", 0),
                  0u)
            << strLocation;

    const std::string strEmpty = Dir / "empty.bin";
    TempDir::WriteBytes(strEmpty, "");
    EXPECT_EQ(FailureOf(strEmpty.c_str()).rfind(strPrefix, 0), 0u);
    EXPECT_NE(FailureOf(strEmpty.c_str()), "no failure");
}

TEST_F(StreamReaderFileTest, AFileTruncatedWhileReadEndsItsData)
{
    std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strPath.c_str()));
    char szBuffer[400];
    ASSERT_EQ(pReader->Read(szBuffer, 400), 400u);
    // With 400 bytes consumed and the file cut to 500, 100 remain. The later Seek(900) must still
    // succeed, although it lies past the new end, and the read there yields 0 instead of throwing.
    ASSERT_EQ(truncate(strPath.c_str(), 500), 0);
    EXPECT_EQ(pReader->Read(szBuffer, 400), 100u);
    EXPECT_EQ(std::string(szBuffer, 100), strBytes.substr(400, 100));
    EXPECT_EQ(pReader->Read(szBuffer, 400), 0u);
    pReader->Seek(900);
    EXPECT_EQ(pReader->Read(szBuffer, 400), 0u);
}

TEST_F(StreamReaderFileTest, CloseEndsTheReader)
{
    std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strPath.c_str()));
    // After Close the size reads as 0 without a throw, while Read and Tell throw clXFileIO, not
    // the clXStreamReader seen for range errors.
    pReader->Close();
    EXPECT_EQ(pReader->GetSize(), 0u);
    char c;
    EXPECT_THROW(pReader->Read(&c, 1), clXFileIO);
    EXPECT_THROW(pReader->Tell(), clXFileIO);
}

} // namespace
