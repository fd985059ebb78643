/*
 * Exercises clFileIO on real files, mostly inside a TempDir made by the test itself. Failures are
 * compared as exact text: Message turns a thrown clXFileIO into its text, and WithErrno builds the
 * expected one for errors that carry an errno. Where an operation changes something outside the
 * object, the effect is read back on its own path, through FileSize, IsMapped, TempDir::ReadBytes
 * or names_in. Several tests use one object for a row of calls, so the file position, the views
 * still mapped and whether the file is open carry over from one check to the next, and the order
 * of these checks matters.
 */
#include "foundation/fileio.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Returns the exception's text, so that a single EXPECT_EQ checks both that the call throws and
// what it says. The fallback text equals no expected message, so a call that returns normally
// fails the comparison. An exception of another type is not caught here and fails the test.
std::string Message(const std::function<void()> &Call)
{
    try {
        Call();
    } catch (const clXFileIO &e) {
        return e.what();
    }
    return "(no exception)";
}

// With "clFileIO::Open(): open()" and ENOENT the result is "clFileIO::Open(): open(): " followed
// by the system's own wording. Asking strerror() keeps the tests free of wording that belongs to
// the C library.
std::string WithErrno(const char *cpText, int iErrno)
{
    return std::string(cpText) + ": " + std::strerror(iErrno);
}

// Size of the file, -1 when it does not exist.
long long FileSize(const std::string &strFile)
{
    struct stat Stat;
    return stat(strFile.c_str(), &Stat) == 0 ? static_cast<long long>(Stat.st_size) : -1;
}

// mincore() fails with ENOMEM for a page that is not mapped, so its success is the answer and the
// residency byte is ignored. The length 1 is rounded up to one page, for which a single result
// byte is enough. vpAddress must be page-aligned, or the call fails and a mapped page would look
// unmapped.
bool IsMapped(void *vpAddress)
{
    unsigned char ucResident;
    return mincore(vpAddress, 1, &ucResident) == 0;
}

} // namespace

TEST(FileIO, OpenRefusesBadArgumentsAfterClosingTheOpenFile)
{
    TempDir Dir;
    const std::string strFile = Dir / "a.bin";
    TempDir::WriteBytes(strFile, "abc");
    // The first two cases have a bad name, the last two an access value just outside the range 0
    // to 2.
    const struct {
        const char *cpPath;
        clFileIO::access_t Access;
        const char *cpMessage;
    } aCases[] = {
        {nullptr, 0, "clFileIO::Open(): cpFileName == NULL"},
        {"", 0, "clFileIO::Open(): zero-length filename"},
        {strFile.c_str(), 3, "clFileIO::Open(): BUG: unknown access_t"},
        {strFile.c_str(), -1, "clFileIO::Open(): BUG: unknown access_t"},
    };
    for (const auto &Case : aCases) {
        // Each case starts with a file that is open, so the "invalid handle" from Size() can only
        // come from the refused Open having closed it.
        clFileIO File(strFile.c_str(), 0, clFileIO::openSequential);
        EXPECT_EQ(Case.cpMessage, Message([&] { File.Open(Case.cpPath, Case.Access, 0); }));
        EXPECT_EQ("clFileIO::Size(): invalid handle", Message([&] { File.Size(); }));
    }
}

TEST(FileIO, OpenFlagsChooseTheDisposition)
{
    const int iOK = 0;
    // How the bits act, as the cases show: 0x04 creates a missing file and keeps the bytes of an
    // existing one; 0x08 empties an existing file but does not create one; 0x0C does both. 0x05
    // refuses an existing file with EEXIST, while 0x0D empties it instead, so 0x01 loses its
    // effect beside 0x08. 0x01 without 0x04 behaves like 0x00. Emptying needs write access: 0x08
    // with access 0 gives EINVAL.
    const struct {
        uint32_t uFlags;
        clFileIO::access_t Access;
        bool bExists;     // before the open; an existing file holds 3 bytes
        int iErrno;       // 0 when the open succeeds
        long long llSize; // afterwards, -1 for no file
    } aCases[] = {
        {0x0C, 2, true, iOK, 0},      {0x0C, 2, false, iOK, 0},   {0x0D, 2, true, iOK, 0},
        {0x05, 1, true, EEXIST, 3},   {0x05, 1, false, iOK, 0},   {0x04, 1, true, iOK, 3},
        {0x04, 1, false, iOK, 0},     {0x04, 0, false, iOK, 0},   {0x08, 1, true, iOK, 0},
        {0x08, 1, false, ENOENT, -1}, {0x08, 0, true, EINVAL, 3}, {0x01, 2, true, iOK, 3},
        {0x01, 2, false, ENOENT, -1}, {0x00, 0, true, iOK, 3},    {0x00, 0, false, ENOENT, -1},
        {0x30, 0, true, iOK, 3},      {0x22, 1, true, iOK, 3},    {0x1C, 2, true, iOK, 0},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(testing::Message() << "flags " << Case.uFlags << " access " << Case.Access
                                        << " exists " << Case.bExists);
        // A new folder for each case, since a file left by the case before would falsify bExists.
        TempDir Dir;
        const std::string strFile = Dir / "f.bin";
        if (Case.bExists) TempDir::WriteBytes(strFile, "abc");
        clFileIO File;
        if (Case.iErrno == iOK) {
            EXPECT_NO_THROW(File.Open(strFile.c_str(), Case.Access, Case.uFlags));
        } else {
            try {
                File.Open(strFile.c_str(), Case.Access, Case.uFlags);
                // Without this line an Open that wrongly succeeds would skip the handler and the
                // case would pass.
                ADD_FAILURE() << "no exception";
            } catch (const clXFileIO &e) {
                EXPECT_EQ(WithErrno("clFileIO::Open(): open()", Case.iErrno), e.what());
                EXPECT_EQ(Case.iErrno, e.GetError());
            }
        }
        // Also checked after a refused open, which must neither create nor empty the file: EINVAL
        // leaves the 3 bytes, ENOENT leaves no file. The size is taken while File is still open,
        // so the effect belongs to the open itself.
        EXPECT_EQ(Case.llSize, FileSize(strFile));
    }
}

TEST(FileIO, AMissingFileOrAFolderIsNotOpened)
{
    TempDir Dir;
    clFileIO File;
    const std::string strMissing = Dir / "missing.flac";
    try {
        File.Open(strMissing.c_str(), 0, clFileIO::openSequential);
        // The handler below names clWinException, whereas Message catches clXFileIO. A caller may
        // handle a failed open through either type and still get the errno from GetError().
        ADD_FAILURE() << "no exception";
    } catch (const clWinException &e) {
        EXPECT_EQ(WithErrno("clFileIO::Open(): open()", ENOENT), e.what());
        EXPECT_EQ(ENOENT, e.GetError());
    }
    // Linux lets a folder be opened for reading, so without a refusal in Open the error would only
    // show up at the first read.
    EXPECT_EQ(WithErrno("clFileIO::Open(): open()", EISDIR),
              Message([&] { File.Open(Dir.Path().c_str(), 0, 0); }));
    // The constructor that takes a path reports a failure by throwing, just as Open does, so no
    // half-open object comes into being.
    EXPECT_THROW(clFileIO(strMissing.c_str(), 0, 0), clXFileIO);
}

TEST(FileIO, ReadWriteAndSeekMoveThePosition)
{
    TempDir Dir;
    const std::string strFile = Dir / "rw.bin";
    clFileIO File(strFile.c_str(), 2, clFileIO::openCreate | clFileIO::openTruncate);
    File.Write("0123456789abcdef", 16);
    EXPECT_EQ(16, File.Size());
    EXPECT_EQ(16, File.GetPosition());

    // The buffer is longer than the 16 bytes in the file, which makes the short read below
    // possible.
    char szBuffer[32] = {};
    EXPECT_EQ(0, File.Seek(0, 0));
    EXPECT_EQ(10u, File.Read(szBuffer, 10));
    EXPECT_EQ(10, File.GetPosition());
    EXPECT_EQ("0123456789", std::string(szBuffer, 10));
    // Origin 1 counts from the current position: 10 - 3 = 7. That leaves 16 - 7 = 9 bytes for the
    // next read, although it asks for 32.
    EXPECT_EQ(7, File.Seek(1, -3));
    // A count beyond the end of the file comes back short.
    EXPECT_EQ(9u, File.Read(szBuffer, sizeof(szBuffer)));
    EXPECT_EQ("789abcdef", std::string(szBuffer, 9));
    // At the end of the file a read gives 0 bytes and does not throw, so a caller can loop until
    // 0.
    EXPECT_EQ(0u, File.Read(szBuffer, sizeof(szBuffer)));
    EXPECT_EQ(File.Size(), File.Seek(2, 0));
    // A position past the end is accepted; reading there gives 0 bytes, the same as at the end.
    EXPECT_EQ(100, File.Seek(0, 100));
    EXPECT_EQ(0u, File.Read(szBuffer, sizeof(szBuffer)));

    // 0x100000000 is one more than the largest accepted count. The buffer has 32 bytes, so the
    // count has to be refused before a byte is moved.
    EXPECT_EQ("clFileIO::Read(): sizeRead > 0xffffffff",
              Message([&] { File.Read(szBuffer, 0x100000000ull); }));
    EXPECT_EQ("clFileIO::Write(): sizeWrite > 0xffffffff",
              Message([&] { File.Write(szBuffer, 0x100000000ull); }));
    EXPECT_EQ("clFileIO::Seek(): BUG: unknown seekpoint_t", Message([&] { File.Seek(3, 0); }));
    // Offset -1 from the start would be a negative position, which lseek() itself refuses.
    EXPECT_EQ(WithErrno("clFileIO::Seek(): lseek()", EINVAL), Message([&] { File.Seek(0, -1); }));

    // A second object on the same path while File is still open. The write is refused by the
    // system because of the access the descriptor was opened with.
    clFileIO ReadOnly(strFile.c_str(), 0, 0);
    EXPECT_EQ(WithErrno("clFileIO::Write(): write()", EBADF),
              Message([&] { ReadOnly.Write("x", 1); }));
}

TEST(FileIO, AClosedFileRefusesEveryOperation)
{
    clFileIO File;
    char c;
    // The calls share one File that was never opened. GetPosition reports the text of Seek, and
    // Unmap complains about the unknown address instead of the handle.
    const struct {
        const char *cpMessage;
        std::function<void()> Call;
    } aCases[] = {
        {"clFileIO::Size(): invalid handle", [&] { File.Size(); }},
        {"clFileIO::SetSize(): invalid handle", [&] { File.SetSize(1); }},
        {"clFileIO::Map(): invalid handle", [&] { File.Map(0, 0, 0); }},
        {"clFileIO::Unmap(): mapping not found", [&] { File.Unmap(&c, 1); }},
        {"clFileIO::Read(): invalid handle", [&] { File.Read(&c, 1); }},
        {"clFileIO::Write(): invalid handle", [&] { File.Write(&c, 1); }},
        {"clFileIO::Seek(): invalid handle", [&] { File.Seek(0, 0); }},
        {"clFileIO::Seek(): invalid handle", [&] { File.GetPosition(); }},
        {"clFileIO::GetOwnerAndMode(): invalid handle",
         [&] {
             uint32_t uOwner, uMode;
             File.GetOwnerAndMode(uOwner, uMode);
         }},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.cpMessage, Message(Case.Call));
    // Close may be called on an object that was never opened, and again after that.
    EXPECT_NO_THROW(File.Close());
    EXPECT_NO_THROW(File.Close());
}

TEST(FileIO, WholeFileReadOfALargeSparseFile)
{
    // Larger than one read() moves on Linux, so the read has to loop. A
    // memory file system reads holes without filling a page cache.
    const uint64_t uSize = 0x80001003ull;
    TempDir Dir("/dev/shm");
    const std::string strFile = Dir / "sparse.bin";
    {
        clFileIO File(strFile.c_str(), 2, clFileIO::openCreate | clFileIO::openTruncate);
        File.Write("A", 1);
        // Seeking to the last position and writing one byte sets the size to uSize; the gap
        // between "A" and "Z" is a hole that reads as zeros.
        File.Seek(0, static_cast<int64_t>(uSize - 1));
        File.Write("Z", 1);
    }
    clFileIO File(strFile.c_str(), 0, clFileIO::openSequential);
    ASSERT_EQ(static_cast<int64_t>(uSize), File.Size());
    // The buffer is over 2 GiB. MAP_NORESERVE avoids setting swap aside for it.
    void *vpBuffer = mmap(nullptr, uSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, vpBuffer);
    (void)madvise(vpBuffer, uSize, MADV_HUGEPAGE);
    unsigned char *ucpBuffer = static_cast<unsigned char *>(vpBuffer);
    // Anonymous memory starts as zeros, just like the hole. This marker makes the difference
    // visible: it is 0 afterwards only if the read really wrote the middle of the buffer.
    ucpBuffer[uSize / 2] = 0xEE;
    // One read() moves at most 0x7ffff000 bytes on Linux, which leaves 0x2003 = 8195 bytes for
    // another round. The total is also above 2^31 - 1, so a signed 32-bit count would not hold it.
    EXPECT_EQ(uSize, File.Read(vpBuffer, uSize));
    EXPECT_EQ('A', ucpBuffer[0]);
    EXPECT_EQ(0, ucpBuffer[uSize / 2]);
    EXPECT_EQ('Z', ucpBuffer[uSize - 1]);
    EXPECT_EQ(static_cast<int64_t>(uSize), File.GetPosition());
    munmap(vpBuffer, uSize);
}

TEST(FileIO, MapErrors)
{
    TempDir Dir;
    const std::string strFile = Dir / "map.bin";
    clFileIO File(strFile.c_str(), 2, clFileIO::openCreate | clFileIO::openTruncate);
    // An empty file cannot be mapped; a later Map may try again.
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EINVAL), Message([&] { File.Map(0, 0, 0); }));
    // 12388 bytes, three full pages and 100 bytes of a fourth, so the whole-file view ends in the
    // middle of a page.
    const std::string strData(3 * 4096 + 100, 'd');
    File.Write(strData.data(), strData.size());

    EXPECT_EQ("clFileIO::Map(): BUG: unknown access_t", Message([&] { File.Map(0, 0, 3); }));
    // Size 0 asks for everything from the offset to the end. This first successful Map also
    // settles the access and the length that the calls below are measured against.
    void *vpWhole = File.Map(0, 0, 0);
    EXPECT_EQ(strData, std::string(static_cast<const char *>(vpWhole), strData.size()));
    // The first Map fixed a read-only mapping.
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EACCES), Message([&] { File.Map(0, 0, 1); }));
    // Views stay within what the file held at the first Map.
    File.Write("grown", 5);
    // The file now holds 12393 bytes, but the limit is still 12388. A view of 12389 bytes would
    // fit the file and is refused all the same.
    const size_t sizeData = strData.size();
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EINVAL),
              Message([&] { File.Map(0, sizeData + 1, 0); }));
    // 16384 is a multiple of the page size, so it is refused for lying past 12388 and not for its
    // alignment; -4096 below is aligned as well and fails for being negative.
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EINVAL),
              Message([&] { File.Map(16384, 0, 0); }));
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EINVAL),
              Message([&] { File.Map(-4096, 0, 0); }));
    // Bytes 100 to 109 are inside the file, but mmap() takes only offsets that are multiples of
    // the page size.
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EINVAL), Message([&] { File.Map(100, 10, 0); }));

    // The second page, mapped while vpWhole still covers the same bytes: views may overlap.
    void *vpPart = File.Map(4096, 4096, 0);
    EXPECT_EQ('d', *static_cast<const char *>(vpPart));
    char c;
    EXPECT_EQ("clFileIO::Unmap(): mapping not found", Message([&] { File.Unmap(&c, 4096); }));
    // An Unmap with the wrong size must leave the view mapped and still on record, otherwise Close
    // could not release it.
    EXPECT_EQ("clFileIO::Unmap(): mapping size mismatch",
              Message([&] { File.Unmap(vpPart, 4095); }));
    EXPECT_TRUE(IsMapped(vpPart));
    // The whole-file view is unmapped with the length it was mapped with.
    EXPECT_EQ("clFileIO::Unmap(): mapping size mismatch",
              Message([&] { File.Unmap(vpWhole, sizeData); }));

    // Both views are still mapped here, since each Unmap above was refused. Close has to release
    // them, and pointers into them are invalid from then on.
    File.Close();
    EXPECT_FALSE(IsMapped(vpPart));
    EXPECT_FALSE(IsMapped(vpWhole));
}

TEST(FileIO, AWritableViewWritesTheFile)
{
    TempDir Dir;
    const std::string strFile = Dir / "view.bin";
    {
        clFileIO File(strFile.c_str(), 2, clFileIO::openCreate | clFileIO::openTruncate);
        File.Write("hello", 5);
        // Access 2 on a file opened with access 2 gives a shared view, so the store below changes
        // the file itself.
        char *cpView = static_cast<char *>(File.Map(0, 0, 2));
        cpView[0] = 'j';
        // The length is 0 because the view was mapped with 0, not because it holds no bytes.
        File.Unmap(cpView, 0);
        // Later views use the same read-write mapping, whatever they ask.
        void *vpRead = File.Map(0, 5, 0);
        EXPECT_EQ('j', *static_cast<const char *>(vpRead));
    }
    // Read through the path after File has gone out of scope.
    EXPECT_EQ("jello", TempDir::ReadBytes(strFile));
    clFileIO ReadOnly(strFile.c_str(), 0, 0);
    // The file was opened for reading only, and mmap() refuses a writable shared mapping of such a
    // descriptor with EACCES.
    EXPECT_EQ(WithErrno("clFileIO::Map(): mmap()", EACCES),
              Message([&] { ReadOnly.Map(0, 0, 2); }));
}

TEST(FileIO, SetSizeReservesWithoutMovingTheEnd)
{
    TempDir Dir;
    const std::string strFile = Dir / "dsf.bin";
    clFileIO File(strFile.c_str(), 2, clFileIO::openCreate | clFileIO::openTruncate);
    File.Write("0123456789", 10);
    // Position 4 is neither the start nor the end, so a SetSize that moves the position would be
    // noticed.
    File.Seek(0, 4);
    // Reserving 1 MiB leaves Size() at 10, and asking for 5, less than the file holds, does not
    // cut it. SetSize is therefore no way to shorten a file.
    EXPECT_TRUE(File.SetSize(1 << 20));
    EXPECT_TRUE(File.SetSize(5));
    EXPECT_EQ(10, File.Size());
    EXPECT_EQ(4, File.GetPosition());
    EXPECT_EQ(WithErrno("clFileIO::SetSize(): fallocate()", EINVAL),
              Message([&] { File.SetSize(-1); }));
    clFileIO ReadOnly(strFile.c_str(), 0, 0);
    EXPECT_EQ(WithErrno("clFileIO::SetSize(): fallocate()", EBADF),
              Message([&] { ReadOnly.SetSize(10); }));
}

TEST(FileIO, ExistsAndDelete)
{
    TempDir Dir;
    const std::string strFile = Dir / "x.m3u8";
    const std::string strLink = Dir / "dangling";
    const std::string strMissing = Dir / "missing";
    TempDir::WriteBytes(strFile, "#EXTM3U\n");
    // The link's target does not exist. Exists must still say true, so it has to look at the
    // directory entry itself and not follow the link.
    ASSERT_EQ(0, symlink("nowhere", strLink.c_str()));
    const struct {
        const char *cpPath;
        bool bExists;
    } aCases[] = {
        {nullptr, false},
        {"", false},
        {strFile.c_str(), true},
        {Dir.Path().c_str(), true},
        {"/dev/null", true},
        {strLink.c_str(), true},
        {strMissing.c_str(), false},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.bExists, clFileIO::Exists(Case.cpPath)) << Case.cpPath;

    // Delete reports a refusal by returning false instead of throwing, also for a null or empty
    // name and for a folder.
    EXPECT_FALSE(clFileIO::Delete(nullptr));
    EXPECT_FALSE(clFileIO::Delete(""));
    EXPECT_FALSE(clFileIO::Delete(strMissing.c_str()));
    EXPECT_FALSE(clFileIO::Delete(Dir.Path().c_str()));
    EXPECT_TRUE(clFileIO::Delete(strFile.c_str()));
    EXPECT_FALSE(clFileIO::Exists(strFile.c_str()));
}

TEST(FileIO, OwnerAndModeDescribeTheOpenFileNotThePath)
{
    TempDir Dir;
    const std::string strFile = Dir.Path() + "/key";
    const std::string strOther = Dir.Path() + "/other";
    {
        clFileIO(strFile.c_str(), 1, clFileIO::openCreate).Write("k", 1);
    }
    {
        clFileIO(strOther.c_str(), 1, clFileIO::openCreate).Write("o", 1);
    }
    // Set explicitly because the mode at creation depends on the umask. The two modes must differ,
    // as they are what tells the files apart below; the owner is the same for both.
    ASSERT_EQ(chmod(strFile.c_str(), 0600), 0);
    ASSERT_EQ(chmod(strOther.c_str(), 0644), 0);
    clFileIO File(strFile.c_str(), 0, 0);
    // The path now names another file; the open one is still described.
    ASSERT_EQ(rename(strOther.c_str(), strFile.c_str()), 0);
    uint32_t uOwner = 0, uMode = 0;
    // The file opened as "key" has lost its name to the rename but lives on while the descriptor
    // is open. Asking by path would give 0644, asking by descriptor gives 0600.
    File.GetOwnerAndMode(uOwner, uMode);
    EXPECT_EQ(uOwner, static_cast<uint32_t>(geteuid()));
    EXPECT_TRUE(S_ISREG(uMode));
    // uMode holds the file type bits as well, hence the mask.
    EXPECT_EQ(uMode & 0777, 0600U);
}

TEST(FileIO, NoFollowRefusesALinkAndNonBlockingOpensAFifoAtOnce)
{
    TempDir Dir;
    const std::string strFile = Dir / "cover.jpg";
    const std::string strLink = Dir / "link.jpg";
    const std::string strFifo = Dir / "fifo.jpg";
    TempDir::WriteBytes(strFile, "abc");
    ASSERT_EQ(symlink(strFile.c_str(), strLink.c_str()), 0);
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const uint32_t uFlags = clFileIO::openNoFollow | clFileIO::openNonBlocking;
    // A regular file opens and reads as without the flags.
    clFileIO File(strFile.c_str(), 0, uFlags);
    char aBytes[4] = {};
    // Four bytes are asked for and the file has three, so the last byte stays 0 and ends the
    // string for the next check.
    EXPECT_EQ(File.Read(aBytes, sizeof(aBytes)), 3u);
    EXPECT_STREQ(aBytes, "abc");
    // With openNoFollow a link as the last part of the path is an error, even though its target is
    // a readable regular file.
    EXPECT_EQ(WithErrno("clFileIO::Open(): open()", ELOOP),
              Message([&] { File.Open(strLink.c_str(), 0, uFlags); }));
    // Without a writer a blocking open would wait for ever; this one returns
    // and the descriptor tells what it is.
    File.Open(strFifo.c_str(), 0, uFlags);
    uint32_t uOwner = 0, uMode = 0;
    File.GetOwnerAndMode(uOwner, uMode);
    // Open accepts a FIFO, so a caller that wants regular files only has to look at the type
    // through the open descriptor afterwards.
    EXPECT_TRUE(S_ISFIFO(uMode));
}

namespace {

// Lists hidden names too, so a leftover temporary file shows up. readdir() has no fixed order,
// hence the sort. A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string &strFolder)
{
    std::vector<std::string> vecNames;
    if (DIR *pDir = opendir(strFolder.c_str())) {
        while (dirent *pEntry = readdir(pDir))
            if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
                vecNames.push_back(pEntry->d_name);
        closedir(pDir);
    }
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

} // namespace

TEST(FileIO, CreateNewWritesANewFileAndNeverReplaces)
{
    TempDir Dir;
    const std::string strFile = Dir / "cover.png";
    const std::string strBytes(100000, 'p');
    // CreateNew has three outcomes: true for a new file, false when the name is taken, and an
    // exception for other failures.
    EXPECT_TRUE(clFileIO::CreateNew(strFile.c_str(), strBytes.data(), strBytes.size()));
    EXPECT_EQ(TempDir::ReadBytes(strFile), strBytes);

    // An existing file, or a link even to nothing, stays as it is.
    EXPECT_FALSE(clFileIO::CreateNew(strFile.c_str(), "new", 3));
    EXPECT_EQ(TempDir::ReadBytes(strFile), strBytes);
    const std::string strLink = Dir / "cover.jpg";
    ASSERT_EQ(0, symlink("missing.jpg", strLink.c_str()));
    EXPECT_FALSE(clFileIO::CreateNew(strLink.c_str(), "new", 3));
    // Writing through the link would have created its target.
    EXPECT_FALSE(clFileIO::Exists((Dir / "missing.jpg").c_str()));
    // Exactly the two names made above: no refused attempt left an extra file.
    EXPECT_EQ((std::vector<std::string>{"cover.jpg", "cover.png"}), names_in(Dir.Path()));

    // An empty file is a file too.
    EXPECT_TRUE(clFileIO::CreateNew((Dir / "empty").c_str(), "", 0));
    EXPECT_EQ(TempDir::ReadBytes(Dir / "empty"), "");
}

TEST(FileIO, CreateNewLeavesNothingBehindOnAFailure)
{
    TempDir Dir;
    const std::string strFile = Dir / "cover.jpg";
    const std::string strBytes(200000, 'j');
    // A disk that fills up: writes beyond 64 KiB fail with EFBIG.
    struct rlimit Saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &Saved));
    struct rlimit Small = Saved;
    // Only the soft limit is lowered, so the old value can be restored without privileges. With
    // 200000 bytes to write, the failure comes after part of the data could already be on disk.
    Small.rlim_cur = 65536;
    // The default action of SIGXFSZ ends the process; when it is ignored, write() returns EFBIG
    // instead.
    void (*pOldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &Small));
    std::string strError;
    try {
        clFileIO::CreateNew(strFile.c_str(), strBytes.data(), strBytes.size());
    } catch (const clXFileIO &e) {
        strError = e.what();
    }
    // Limit and handler apply to the whole process, so they are restored before the checks. If
    // nothing was thrown, strError is still empty and the comparison fails.
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, pOldHandler);
    EXPECT_EQ(std::string("clFileIO::CreateNew(): write(): ") + std::strerror(EFBIG), strError);
    // The partly written file must be gone under its final name and any other.
    EXPECT_TRUE(names_in(Dir.Path()).empty());

    // A folder that does not exist.
    EXPECT_THROW(clFileIO::CreateNew((Dir / "no/cover.jpg").c_str(), "x", 1), clXFileIO);
    EXPECT_TRUE(names_in(Dir.Path()).empty());
}
