// File I/O: opening, reading and writing until done, sizes, positions and mapped views.
#include "foundation/fileio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/dirtree.h"

namespace {

// One read or write call moves at most this much (Linux stops near 2 GiB).
const uint64_t uMaxTransfer = 1u << 30;

} // namespace

// These values describe a closed object: descriptor -1 makes operations such as Read, Seek and Map
// throw, and protection 0 tells Map that nothing is fixed yet. Close brings back the same state,
// so one object can serve several files in turn.
clFileIO::clFileIO() : hFD(-1), hMap(0), llMapSize(0) {}

// Delegating first gives the members their closed values, which the Close inside Open depends on.
clFileIO::clFileIO(const char *cpFileName, access_t Access, uint32_t uFlags) : clFileIO()
{
    Open(cpFileName, Access, uFlags);
}

clFileIO::~clFileIO()
{
    // An exception leaving a destructor would end the program. A caller that must learn of a
    // failed close has to call Close itself.
    try {
        Close();
    } catch (...) {
    }
}

// The new descriptor stays in a local until every step has succeeded, so a failure after the
// initial Close leaves the object closed, never half open.
void clFileIO::Open(const char *cpFileName, access_t Access, uint32_t uFlags)
{
    // This runs before the arguments are checked, so even a call with a null name closes the
    // previous file.
    Close();
    if (cpFileName == nullptr) throw clXFileIO("clFileIO::Open(): cpFileName == NULL");
    if (*cpFileName == '\0') throw clXFileIO("clFileIO::Open(): zero-length filename");

    // Programs started through exec do not inherit the descriptor.
    int iFlags = O_CLOEXEC;
    switch (Access) {
    case 0:
        iFlags |= O_RDONLY;
        break;
    case 1:
        iFlags |= O_WRONLY;
        break;
    case 2:
        iFlags |= O_RDWR;
        break;
    default:
        throw clXFileIO("clFileIO::Open(): BUG: unknown access_t");
    }
    const bool bCreate = (uFlags & openCreate) != 0;
    const bool bTruncate = (uFlags & openTruncate) != 0;
    // The order of the tests settles mixed flags: 0x0D (create, truncate and exclusive) takes this
    // branch and ignores exclusive, while exclusive without create has no effect.
    if (bCreate && bTruncate)
        iFlags |= O_CREAT | O_TRUNC;
    else if (bCreate && (uFlags & openExclusive) != 0)
        iFlags |= O_CREAT | O_EXCL;
    else if (bCreate)
        iFlags |= O_CREAT;
    else if (bTruncate) {
        // Emptying an existing file is a write; Linux would truncate even a
        // file opened for reading only.
        if (Access == 0) throw clXFileIO("clFileIO::Open(): open()", EINVAL);
        iFlags |= O_TRUNC;
    }
    if ((uFlags & openWriteThrough) != 0) iFlags |= O_DSYNC;
    if ((uFlags & openNoFollow) != 0) iFlags |= O_NOFOLLOW;
    if ((uFlags & openNonBlocking) != 0) iFlags |= O_NONBLOCK;

    const clString strPath = clDirEntry::TransformPath(cpFileName);
    int iFD;
    // An open interrupted by a signal yields no descriptor, so repeating it leaks none. The mode
    // 0666 is narrowed by the process umask.
    do {
        iFD = open(strPath.c_str(), iFlags, 0666);
    } while (iFD < 0 && errno == EINTR);
    if (iFD < 0) throw clXFileIO("clFileIO::Open(): open()", errno);

    // A folder opens for reading on POSIX, but it is not a file.
    struct stat Stat;
    // The error is kept in a local because the close below may overwrite errno before the
    // exception is built.
    int iErrno = 0;
    if (fstat(iFD, &Stat) != 0)
        iErrno = errno;
    else if (S_ISDIR(Stat.st_mode))
        iErrno = EISDIR;
    if (iErrno != 0) {
        close(iFD);
        throw clXFileIO("clFileIO::Open(): open()", iErrno);
    }
    // Access-pattern hints; a refusal changes nothing that callers see.
    if ((uFlags & openRandomAccess) != 0)
        (void)posix_fadvise(iFD, 0, 0, POSIX_FADV_RANDOM);
    else if ((uFlags & openSequential) != 0)
        (void)posix_fadvise(iFD, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Copying the name can throw, and hFD is not set yet, so neither Close nor the destructor
    // would release the descriptor.
    try {
        strFileName = cpFileName;
    } catch (...) {
        close(iFD);
        throw;
    }
    hFD = iFD;
}

void clFileIO::Close()
{
    if (hFD < 0) return;
    // Lowest address first; a view that fails to unmap stays recorded, so a
    // later Close starts again from there.
    while (!mapViews.empty()) {
        const auto iter = mapViews.begin();
        if (munmap(iter->first, iter->second.sizeMapped) != 0)
            throw clXFileIO("clFileIO::Unmap(): munmap()", errno);
        mapViews.erase(iter);
    }
    // With the protection back at 0, the first Map of the next file measures that file instead of
    // using the old extent.
    hMap = 0;
    llMapSize = 0;
    // close() releases the descriptor even when it reports an error, so the
    // object is closed either way and the error is reported afterwards.
    const int iFD = hFD;
    hFD = -1;
    strFileName.Clear();
    // EINTR is not treated as a failure, since Linux has released the descriptor by then. Closing
    // again could hit a descriptor that another thread has just been given the same number for.
    if (close(iFD) != 0 && errno != EINTR) throw clXFileIO("clFileIO::Close(): close()", errno);
}

int64_t clFileIO::Size()
{
    if (hFD < 0) throw clXFileIO("clFileIO::Size(): invalid handle");
    struct stat Stat;
    // Asking the descriptor leaves the position alone and shows growth since the open, unlike
    // llMapSize, which stays fixed.
    if (fstat(hFD, &Stat) != 0) throw clXFileIO("clFileIO::Size(): fstat()", errno);
    return static_cast<int64_t>(Stat.st_size);
}

bool clFileIO::SetSize(int64_t llSize)
{
    if (hFD < 0) throw clXFileIO("clFileIO::SetSize(): invalid handle");
    if (llSize < 0) throw clXFileIO("clFileIO::SetSize(): fallocate()", EINVAL);
    const int iAccess = fcntl(hFD, F_GETFL);
    if (iAccess < 0) throw clXFileIO("clFileIO::SetSize(): fallocate()", errno);
    // The access mode is read back from the descriptor because the object does not store it.
    // Testing it before the zero case makes a read-only file fail for every size.
    if ((iAccess & O_ACCMODE) == O_RDONLY)
        throw clXFileIO("clFileIO::SetSize(): fallocate()", EBADF);
    // fallocate rejects a length of 0, so a request for nothing succeeds here.
    if (llSize == 0) return true;
    int iResult;
    do {
        // With the size kept, reserving 1 MiB for a file of 1000 bytes still leaves Size at 1000.
        iResult = fallocate(hFD, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(llSize));
    } while (iResult != 0 && errno == EINTR);
    // File systems that cannot reserve space still hold the data written.
    if (iResult != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        throw clXFileIO("clFileIO::SetSize(): fallocate()", errno);
    // True is also returned where the file system cannot reserve, so a later Write may still run
    // out of space.
    return true;
}

void *clFileIO::Map(int64_t llOffset, size_t uLength, access_t Access)
{
    if (hFD < 0) throw clXFileIO("clFileIO::Map(): invalid handle");
    int iProtection;
    switch (Access) {
    case 0:
        iProtection = PROT_READ;
        break;
    case 1:
    // Write access maps for reading too, and a shared writable view needs a file opened for both:
    // mmap refuses a write-only descriptor.
    case 2:
        iProtection = PROT_READ | PROT_WRITE;
        break;
    default:
        throw clXFileIO("clFileIO::Map(): BUG: unknown access_t");
    }
    // Later calls skip this block, so a file of 10000 bytes that grows to 20000 still offers 10000
    // until Close.
    if (hMap == 0) {
        struct stat Stat;
        if (fstat(hFD, &Stat) != 0) throw clXFileIO("clFileIO::Map(): fstat()", errno);
        // An empty file cannot be mapped.
        if (Stat.st_size == 0) throw clXFileIO("clFileIO::Map(): mmap()", EINVAL);
        hMap = iProtection;
        llMapSize = static_cast<int64_t>(Stat.st_size);
    }
    // The first Map decides: after a read-only one, writable views are refused until Close, while
    // read-only views after a writable one are fine.
    if ((iProtection & PROT_WRITE) != 0 && (hMap & PROT_WRITE) == 0)
        throw clXFileIO("clFileIO::Map(): mmap()", EACCES);
    // Views stay within the extent, so none reaches past the end of the file.
    if (llOffset < 0 || llOffset >= llMapSize) throw clXFileIO("clFileIO::Map(): mmap()", EINVAL);
    // With an extent of 10000 and an offset of 4096, 5904 bytes remain: length 0 maps all of them
    // and length 6000 is refused. Comparing with the remainder avoids a sum of offset and length
    // that could overflow.
    const uint64_t uAvailable = static_cast<uint64_t>(llMapSize - llOffset);
    if (uLength > uAvailable) throw clXFileIO("clFileIO::Map(): mmap()", EINVAL);
    const size_t sizeMapped = uLength == 0 ? static_cast<size_t>(uAvailable) : uLength;

    void *vpView =
        mmap(nullptr, sizeMapped, iProtection, MAP_SHARED, hFD, static_cast<off_t>(llOffset));
    if (vpView == MAP_FAILED) throw clXFileIO("clFileIO::Map(): mmap()", errno);
    try {
        // Both lengths are kept: the requested one, possibly 0, is what Unmap compares, and the
        // mapped one is what munmap needs. If the entry cannot be stored, the view is unmapped, as
        // nothing would record it.
        mapViews[vpView] = stView{uLength, sizeMapped};
    } catch (...) {
        munmap(vpView, sizeMapped);
        throw;
    }
    return vpView;
}

void clFileIO::Unmap(void *vpAddress, size_t uLength)
{
    const auto iter = mapViews.find(vpAddress);
    if (iter == mapViews.end()) throw clXFileIO("clFileIO::Unmap(): mapping not found");
    // A view requested with length 0 must be released with 0, not with the number of bytes it
    // covers.
    if (iter->second.uLength != uLength)
        throw clXFileIO("clFileIO::Unmap(): mapping size mismatch");
    if (munmap(iter->first, iter->second.sizeMapped) != 0)
        throw clXFileIO("clFileIO::Unmap(): munmap()", errno);
    // The entry goes only after munmap succeeded, so a failed call can be repeated.
    mapViews.erase(iter);
}

uint64_t clFileIO::Read(void *vpBuffer, uint64_t sizeRead)
{
    if (hFD < 0) throw clXFileIO("clFileIO::Read(): invalid handle");
    if (sizeRead > 0xffffffffu) throw clXFileIO("clFileIO::Read(): sizeRead > 0xffffffff");
    char *cpBuffer = static_cast<char *>(vpBuffer);
    uint64_t uDone = 0;
    // One call may return less than asked, so the loop runs until the count is met or the file
    // ends. A request of 3000000000 bytes asks for 1073741824 twice and then 852516352, if each
    // call is filled.
    while (uDone < sizeRead) {
        const size_t sizeChunk = static_cast<size_t>(std::min(sizeRead - uDone, uMaxTransfer));
        const ssize_t iRead = read(hFD, cpBuffer + uDone, sizeChunk);
        if (iRead < 0) {
            // An interrupted call that returns an error has moved no bytes, so the retry skips and
            // repeats none.
            if (errno == EINTR) continue;
            // Bytes read by earlier rounds have already advanced the position, but their count is
            // lost with the exception.
            throw clXFileIO("clFileIO::Read(): read()", errno);
        }
        if (iRead == 0) break;
        uDone += static_cast<uint64_t>(iRead);
    }
    return uDone;
}

void clFileIO::Write(const void *vpBuffer, uint64_t sizeWrite)
{
    if (hFD < 0) throw clXFileIO("clFileIO::Write(): invalid handle");
    if (sizeWrite > 0xffffffffu) throw clXFileIO("clFileIO::Write(): sizeWrite > 0xffffffff");
    const char *cpBuffer = static_cast<const char *>(vpBuffer);
    uint64_t uDone = 0;
    // When a later round fails, the bytes of earlier rounds stay in the file and the position
    // stays behind them.
    while (uDone < sizeWrite) {
        const size_t sizeChunk = static_cast<size_t>(std::min(sizeWrite - uDone, uMaxTransfer));
        const ssize_t iWritten = write(hFD, cpBuffer + uDone, sizeChunk);
        if (iWritten < 0) {
            if (errno == EINTR) continue;
            throw clXFileIO("clFileIO::Write(): write()", errno);
        }
        // No progress on a nonzero request would otherwise keep this loop running forever.
        if (iWritten == 0) throw clXFileIO("clFileIO::Write(): BUG: dwWriteSize != dwSizeWritten");
        uDone += static_cast<uint64_t>(iWritten);
    }
}

int64_t clFileIO::Seek(seekpoint_t Origin, int64_t llDistance)
{
    if (hFD < 0) throw clXFileIO("clFileIO::Seek(): invalid handle");
    int iWhence;
    switch (Origin) {
    case 0:
        iWhence = SEEK_SET;
        break;
    case 1:
        iWhence = SEEK_CUR;
        break;
    case 2:
        iWhence = SEEK_END;
        break;
    default:
        throw clXFileIO("clFileIO::Seek(): BUG: unknown seekpoint_t");
    }
    // The distance may be negative: origin 2 with -10 in a file of 100 bytes gives 90. A result
    // before the start fails and leaves the position unchanged.
    const off_t llPosition = lseek(hFD, static_cast<off_t>(llDistance), iWhence);
    if (llPosition < 0) throw clXFileIO("clFileIO::Seek(): lseek()", errno);
    return static_cast<int64_t>(llPosition);
}

void clFileIO::GetOwnerAndMode(uint32_t &uOwner, uint32_t &uMode)
{
    if (hFD < 0) throw clXFileIO("clFileIO::GetOwnerAndMode(): invalid handle");
    struct stat Stat;
    if (fstat(hFD, &Stat) != 0) throw clXFileIO("clFileIO::GetOwnerAndMode(): fstat()", errno);
    uOwner = static_cast<uint32_t>(Stat.st_uid);
    uMode = static_cast<uint32_t>(Stat.st_mode);
}

int64_t clFileIO::GetPosition()
{
    // Moving by zero from the current position changes nothing and returns where it is.
    return Seek(1, 0);
}

bool clFileIO::Exists(const char *cpFileName)
{
    if (cpFileName == nullptr || *cpFileName == '\0') return false;
    struct stat Stat;
    // lstat does not follow a final link, so a dangling link counts as existing. Any failure, such
    // as a folder that may not be searched, gives false.
    return lstat(cpFileName, &Stat) == 0;
}

bool clFileIO::Delete(const char *cpFileName)
{
    if (cpFileName == nullptr || *cpFileName == '\0') return false;
    return unlink(cpFileName) == 0;
}

bool clFileIO::CreateNew(const char *cpFileName, const void *vpData, uint64_t sizeData)
{
    if (cpFileName == nullptr || *cpFileName == '\0')
        throw clXFileIO("clFileIO::CreateNew(): open()", ENOENT);
    // This only spares the work in the common case; the rename below decides when another process
    // creates the name meanwhile.
    if (Exists(cpFileName)) return false;

    // The process id keeps processes apart in the temporary name, and the atomic counter keeps
    // threads and repeated calls apart.
    static std::atomic<unsigned> uCounter{0};
    std::string strTemp;
    int iFD = -1;
    for (int iTry = 0;; iTry++) {
        strTemp = std::string(cpFileName) + "." + std::to_string(static_cast<long>(getpid())) +
                  "." + std::to_string(uCounter++) + ".tmp";
        iFD = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (iFD >= 0) break;
        // A name left over from elsewhere leads to another try with the next number; the 101st
        // collision in a row is reported.
        if (errno != EEXIST || iTry >= 100) throw clXFileIO("clFileIO::CreateNew(): open()", errno);
    }
    // Any failure from here on takes the temporary away again.
    auto fnFail = [&](const char *cpText, int iErrno) {
        if (iFD >= 0) close(iFD);
        unlink(strTemp.c_str());
        throw clXFileIO(cpText, iErrno);
    };
    const unsigned char *cpBytes = static_cast<const unsigned char *>(vpData);
    uint64_t sizeDone = 0;
    while (sizeDone < sizeData) {
        const ssize_t iWritten =
            write(iFD, cpBytes + sizeDone, std::min<uint64_t>(sizeData - sizeDone, uMaxTransfer));
        if (iWritten < 0) {
            if (errno == EINTR) continue;
            fnFail("clFileIO::CreateNew(): write()", errno);
        }
        if (iWritten == 0) fnFail("clFileIO::CreateNew(): write()", EIO);
        sizeDone += static_cast<uint64_t>(iWritten);
    }
    // The data must be on the disk before the final name appears, or a crash could leave that name
    // on incomplete contents.
    if (fsync(iFD) != 0) fnFail("clFileIO::CreateNew(): fsync()", errno);
    const int iClosed = close(iFD);
    // Marks the descriptor as gone, so that fnFail does not close it a second time.
    iFD = -1;
    if (iClosed != 0) fnFail("clFileIO::CreateNew(): close()", errno);

    // The kernel checks for the name and renames in one step, so an entry made since the first
    // check is not overwritten.
    if (renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD, cpFileName, RENAME_NOREPLACE) == 0)
        return true;
    int iErrno = errno;
    if (iErrno == EINVAL || iErrno == ENOSYS || iErrno == ENOTSUP) {
        // A file system without the flag: a plain rename right after the
        // check that the name is still free.
        if (!Exists(cpFileName) && rename(strTemp.c_str(), cpFileName) == 0) return true;
        iErrno = Exists(cpFileName) ? EEXIST : errno;
    }
    unlink(strTemp.c_str());
    // Losing the race gives the same answer as finding the name at the start.
    if (iErrno == EEXIST) return false;
    throw clXFileIO("clFileIO::CreateNew(): rename()", iErrno);
}
