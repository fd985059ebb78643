// Tests of the CD-ROM layer's two driver controls on disc images: the
// request form, the sizes and codes it refuses, and the faults an image holds.
#include "platform/cdrom/cdrom.h"
#include "tests/support/cd_image.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

CdImage TwoTracks()
{
    return CdImage(1, 2, {{1, 0, 0, 2, 0}, {2, 0, 0, 3, 0}}, 0, 5, 0);
}

// Reads one whole raw sector, then sends requests that must be refused to the same open handle.
TEST(CdromLayer, RawReadByDiskOffset)
{
    TempDir dir;
    TwoTracks().Write(dir / "disc.img", 200);
    const int h = CdromCreateFile((dir / "disc.img").c_str());
    ASSERT_GE(h, 0);
    std::vector<uint8_t> vecBuffer(kCdromRawSectorBytes);
    RAW_READ_INFO info{};
    // The offset counts 2048 bytes a sector even though a raw read delivers kCdromRawSectorBytes
    // for each: 100 * 2048 = 204800 selects sector 100, which the byte comparison below confirms.
    info.DiskOffset = 100 * 2048; // LBA 100
    info.SectorCount = 1;
    info.TrackMode = CDDA;
    // Starts at a value no correct read gives, so the count checked below must have been written
    // by the call.
    uint32_t uBytes = 7;
    ASSERT_TRUE(CdromDeviceIoControl(h, IOCTL_CDROM_RAW_READ, &info, sizeof(info), vecBuffer.data(),
                                     uint32_t(vecBuffer.size()), &uBytes));
    EXPECT_EQ(kCdromRawSectorBytes, uBytes);
    for (uint32_t i = 0; i < kCdromRawSectorBytes; i++)
        ASSERT_EQ(CdImage::SectorByte(100, i), vecBuffer[i]) << i;

    // Unknown controls, wrong sizes and modes fail with EINVAL.
    CDROM_TOC toc{};
    // Each row spoils one thing: an unknown code, a table buffer one byte short of the 804-byte
    // CDROM_TOC, an input where the table read takes none, a request one byte short of 16, and a
    // sector buffer one byte short.
    struct {
        uint32_t uCode;
        const void *vpIn;
        uint32_t uInSize;
        void *vpOut;
        uint32_t uOutSize;
    } const refused[] = {
        {0x24004, nullptr, 0, &toc, sizeof(toc)},
        {IOCTL_CDROM_READ_TOC, nullptr, 0, &toc, 803},
        {IOCTL_CDROM_READ_TOC, &info, sizeof(info), &toc, sizeof(toc)},
        {IOCTL_CDROM_RAW_READ, &info, 15, vecBuffer.data(), uint32_t(vecBuffer.size())},
        {IOCTL_CDROM_RAW_READ, &info, sizeof(info), vecBuffer.data(),
         uint32_t(vecBuffer.size()) - 1},
    };
    for (const auto &c : refused) {
        // Cleared for each row, because an EINVAL left by the row before would otherwise satisfy
        // the check.
        errno = 0;
        EXPECT_FALSE(
            CdromDeviceIoControl(h, c.uCode, c.vpIn, c.uInSize, c.vpOut, c.uOutSize, &uBytes));
        EXPECT_EQ(EINVAL, errno);
        // On the first row uBytes still holds the count of the good read, so the zero shows that a
        // refusal clears it.
        EXPECT_EQ(0u, uBytes);
    }
    info.TrackMode = YellowMode2;
    EXPECT_FALSE(CdromDeviceIoControl(h, IOCTL_CDROM_RAW_READ, &info, sizeof(info),
                                      vecBuffer.data(), uint32_t(vecBuffer.size()), &uBytes));
    EXPECT_TRUE(CdromCloseHandle(h));
    EXPECT_EQ(kCdromInvalidHandle, CdromCreateFile((dir / "missing.img").c_str()));
    EXPECT_EQ(kCdromInvalidHandle, CdromCreateFile(""));
}

TEST(CdromLayer, FaultsLastTheirAttempts)
{
    TempDir dir;
    // The reads below show how the two faults act: sector 10 cannot be read for two attempts, and
    // sector 20 comes 100 bytes short once.
    TwoTracks().Write(dir / "disc.img", 50, {{10, 10, 0, 0, 2}, {20, 20, 1, 100, 1}});
    const int h = CdromCreateFile((dir / "disc.img").c_str());
    ASSERT_GE(h, 0);
    std::vector<uint8_t> vecBuffer(4 * kCdromRawSectorBytes);
    auto Read = [&](uint32_t uLBA, uint32_t uCount, uint32_t &uBytes) {
        RAW_READ_INFO info{int64_t(uLBA) * 2048, uCount, CDDA};
        return CdromDeviceIoControl(h, IOCTL_CDROM_RAW_READ, &info, sizeof(info), vecBuffer.data(),
                                    uint32_t(vecBuffer.size()), &uBytes);
    };
    uint32_t uBytes = 0;
    EXPECT_FALSE(Read(10, 1, uBytes)); // attempt 1
    // Sectors 8 to 11 are asked for and the read stops at 10, so it succeeds with two sectors.
    // Touching sector 10 here uses up its second and last failing attempt.
    EXPECT_TRUE(Read(8, 4, uBytes));   // attempt 2: the sectors before it
    EXPECT_EQ(2 * kCdromRawSectorBytes, uBytes);
    EXPECT_TRUE(Read(10, 1, uBytes)); // the fault is over
    EXPECT_EQ(kCdromRawSectorBytes, uBytes);
    EXPECT_TRUE(Read(19, 2, uBytes));
    EXPECT_EQ(2 * kCdromRawSectorBytes - 100, uBytes);
    EXPECT_TRUE(Read(19, 2, uBytes));
    EXPECT_EQ(2 * kCdromRawSectorBytes, uBytes);
    CdromCloseHandle(h);
}

} // namespace
