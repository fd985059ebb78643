// Tests of the CD-reading library on disc images and on a device that is no
// drive, and of its exported symbols.
#include "cdread/ripvane.h"
#include "tests/support/cd_image.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A handle opened as the CD source opens one (read only, non-blocking).
class Handle {
public:
    // A failed open leaves -1 in hDevice and throws nothing, so tests that depend on the
    // descriptor check Get() first. O_CLOEXEC keeps the descriptor out of child processes.
    explicit Handle(const std::string &strPath)
        : hDevice(::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~Handle()
    {
        if (hDevice >= 0) ::close(hDevice);
    }
    int Get() const { return hDevice; }

private:
    int hDevice;
};

// The third value of each track runs 0, 4, 8 and so on to 44 for track 12, and the 48 passed after
// the list continues that step. The tests below rely on the numbers 1 and 12 and on the entry that
// follows track 12.
CdImage TwelveTracks()
{
    std::vector<CdImageTrack> vecTracks;
    // t * 4 - 4 is an int, and the braces reject a narrowing conversion, so the cast to uint8_t is
    // required.
    for (uint8_t t = 1; t <= 12; t++)
        vecTracks.push_back({t, 0, uint8_t(t * 4 - 4), 2, 0});
    return CdImage(1, 12, vecTracks, 48, 2, 0);
}

// vecBuffer holds uCount sectors from its start, while the expected bytes depend on the absolute
// sector number: buffer sector 2 of a read at 100 is compared with sector 102. The buffer must be
// large enough for uCount, and a count of 0 gives true.
bool IsSectorData(const std::vector<uint8_t> &vecBuffer, uint32_t uFirst, uint32_t uCount)
{
    for (uint32_t s = 0; s < uCount; s++)
        for (uint32_t i = 0; i < kCdromRawSectorBytes; i++)
            if (vecBuffer[size_t(s) * kCdromRawSectorBytes + i] !=
                CdImage::SectorByte(uFirst + s, i))
                return false;
    return true;
}

TEST(Ripvane, TableOfContentsAsTheImageHoldsIt)
{
    TempDir dir;
    const CdImage image = TwelveTracks();
    image.Write(dir / "disc.img", 4);
    Handle h(dir / "disc.img");
    ASSERT_GE(h.Get(), 0);
    CDROM_TOC toc;
    // The non-zero fill makes a byte that the call leaves unwritten show up, because the
    // comparison below covers the whole structure and not just the twelve used entries.
    std::memset(&toc, 0x5A, sizeof(toc));
    ASSERT_EQ(0, cd_read_toc(h.Get(), &toc));
    EXPECT_EQ(0, std::memcmp(&toc, &image.Toc, sizeof(toc)));
    EXPECT_EQ(1, toc.FirstTrack);
    EXPECT_EQ(12, toc.LastTrack);
    // TrackData counts from 0, so index 11 is track 12 and index 12 is the lead-out entry, which
    // carries the number 0xAA.
    EXPECT_EQ(0xAA, toc.TrackData[12].TrackNumber);

    // A damaged image fails and leaves all zeros.
    image.Write(dir / "short.img", 0, {}, 500);
    Handle hShort(dir / "short.img");
    // Filled again so that the zeros expected below can only come from the failing call.
    std::memset(&toc, 0x5A, sizeof(toc));
    EXPECT_EQ(-1, cd_read_toc(hShort.Get(), &toc));
    const std::vector<uint8_t> vecZero(sizeof(toc), 0);
    EXPECT_EQ(0, std::memcmp(&toc, vecZero.data(), sizeof(toc)));
    // So does a file that is no image.
    TempDir::WriteBytes(dir / "text.img", std::string(2000, 'x'));
    Handle hText(dir / "text.img");
    EXPECT_EQ(-1, cd_read_toc(hText.Get(), &toc));
}

TEST(Ripvane, RawReads)
{
    TempDir dir;
    const CdImage image = TwelveTracks();
    image.Write(dir / "disc.img", 120,
                {{110, 110, 1, 1, 0},   // delivers one byte short
                 {115, 116, 0, 0, 0}}); // fails
    Handle h(dir / "disc.img");
    std::vector<uint8_t> vecBuffer(10 * kCdromRawSectorBytes);
    // Results count whole sectors from the start of the request. 105+8 loses one byte of eight
    // sectors, which leaves 7 whole ones; 112+8 stops before the failing 115 and gives 112 to 114,
    // so 3. When the first sector already fails or lies past the end the result is -1, while a
    // request for no sectors gives 0.
    struct {
        uint32_t uLBA, uCount;
        int32_t iResult;
    } const cases[] = {
        {0, 3, 3},    {100, 1, 1},  {100, 8, 8}, {105, 8, 7}, // 110 is one byte short: 7
        {112, 8, 3},  {115, 2, -1}, {117, 3, 3}, {119, 3, 1}, // past the end: what is there
        {120, 1, -1}, {5, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.uLBA) + "+" + std::to_string(c.uCount));
        const int32_t iResult = cd_read_raw(h.Get(), c.uLBA, vecBuffer.data(), c.uCount);
        EXPECT_EQ(c.iResult, iResult);
        // Without this test a result of -1 would become 4294967295 sectors in the cast and the
        // comparison would run off the buffer.
        if (iResult > 0) {
            EXPECT_TRUE(IsSectorData(vecBuffer, c.uLBA, uint32_t(iResult)));
        }
    }
    // Output sizes of 2^32 bytes or more fail at once.
    EXPECT_EQ(-1, cd_read_raw(h.Get(), 0, vecBuffer.data(), 1826092));
    // With 2352 bytes a sector, 1826092 is the smallest count that reaches 2^32: its size is 2^32
    // + 1088, which 32-bit arithmetic would take for 1088 bytes.
    EXPECT_EQ(-1, cd_read_raw(h.Get(), 0, vecBuffer.data(), 0xFFFFFFFFu));
}

TEST(Ripvane, ADeviceThatIsNoDriveFails)
{
    // This path opens normally, so the failures below come from the calls and not from a bad
    // descriptor; the last check passes -1 to cover that case too.
    Handle h("/dev/null");
    ASSERT_GE(h.Get(), 0);
    CDROM_TOC toc;
    std::memset(&toc, 0x33, sizeof(toc));
    EXPECT_EQ(-1, cd_read_toc(h.Get(), &toc));
    const std::vector<uint8_t> vecZero(sizeof(toc), 0);
    EXPECT_EQ(0, std::memcmp(&toc, vecZero.data(), sizeof(toc)));
    std::vector<uint8_t> vecBuffer(kCdromRawSectorBytes);
    EXPECT_EQ(-1, cd_read_raw(h.Get(), 0, vecBuffer.data(), 1));
    EXPECT_EQ(-1, cd_read_raw(-1, 0, vecBuffer.data(), 1));
}

TEST(Ripvane, ExportsExactlyItsTwoCalls)
{
    Dl_info info{};
    // dladdr returns 0 on failure, unlike most C calls. It maps the function's address to the file
    // it was loaded from, so nm inspects the library this test really uses.
    ASSERT_NE(0, dladdr(reinterpret_cast<void *>(&cd_read_toc), &info));
    const std::string strLibrary = info.dli_fname;
    EXPECT_NE(std::string::npos, strLibrary.find("libRipvane.so"));
    FILE *pPipe = popen(("nm -D --defined-only '" + strLibrary + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(nullptr, pPipe);
    std::set<std::string> setSymbols;
    char acLine[512];
    while (std::fgets(acLine, sizeof(acLine), pPipe) != nullptr) {
        std::string strLine(acLine);
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
            strLine.pop_back();
        // The name is the last field of an nm line. If there is no space, rfind gives npos, and
        // npos + 1 wraps to 0, so the whole line is taken.
        const size_t sizeSpace = strLine.rfind(' ');
        const std::string strName = strLine.substr(sizeSpace + 1);
        // The version node the version script defines is no symbol of code.
        if (strName.find("RIPVANE") == 0 || strLine.find(" A ") != std::string::npos) continue;
        setSymbols.insert(strName);
    }
    const int iStatus = pclose(pPipe);
    // Only a failing command that also printed nothing skips the test; any symbols that were
    // listed are still compared.
    if (iStatus != 0 && setSymbols.empty()) GTEST_SKIP() << "nm is not available";
    EXPECT_EQ((std::set<std::string>{"cd_read_raw", "cd_read_toc"}), setSymbols);
}

} // namespace
