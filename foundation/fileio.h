#pragma once
// clFileIO wraps one open file descriptor: opens a file by a UTF-8 path,
// reads and writes it synchronously (each call moves all of its bytes, up to
// 0xFFFFFFFF per call), seeks, reports its size and maps views of it into
// memory. Every failure throws clXFileIO; texts that name a failed system
// call carry its errno and the system's text.
//
// Mapped views and files that shrink: a view covers at most what the file
// held (fstat) when the mapping was first made, so a view never starts out
// reaching past the end of the file. If another process truncates the file
// while a view is mapped, touching the lost pages raises SIGBUS; a reader of
// files that others may change underneath should Read instead of Map.
//
// No lock: one thread uses an object at a time. Files are opened shared;
// unlike some platforms, POSIX lets others rename or delete an open file.
#include <cstddef>
#include <cstdint>
#include <map>

#include "foundation/exception.h"
#include "foundation/text.h"

class clFileIO {
public:
    // Access of Open and Map: 0 read, 1 write, 2 read and write.
    typedef int32_t access_t;
    // Origin of Seek: 0 the start, 1 the current position, 2 the end.
    typedef int32_t seekpoint_t;

    // Open flags.
    static constexpr uint32_t openExclusive =
        0x01; // with openCreate alone: fail when the file exists
    static constexpr uint32_t openWriteThrough = 0x02; // synchronous data writes (O_DSYNC)
    static constexpr uint32_t openCreate = 0x04;       // create a missing file
    static constexpr uint32_t openTruncate = 0x08; // empty an existing file (needs write access)
    static constexpr uint32_t openRandomAccess =
        0x10; // access-pattern hint; wins over openSequential
    static constexpr uint32_t openSequential = 0x20; // access-pattern hint
    // The path's last component must not be a symbolic link (O_NOFOLLOW):
    // a link fails with ELOOP.
    static constexpr uint32_t openNoFollow = 0x40;
    // The open itself never waits (O_NONBLOCK): a FIFO without a writer or a
    // device opens at once, so the caller can refuse it by its mode.
    // Reads of a regular file are not changed by it.
    static constexpr uint32_t openNonBlocking = 0x80;

    // A closed object.
    clFileIO();
    // Opens at once; a failure throws and no object is made.
    clFileIO(const char *cpFileName, access_t Access, uint32_t uFlags);
    // Closes; failures are dropped.
    virtual ~clFileIO();

    clFileIO(const clFileIO &) = delete;
    clFileIO &operator=(const clFileIO &) = delete;

    // Closes any open file first (a failure of that propagates), then opens.
    // openCreate/openTruncate/openExclusive choose the disposition: create
    // always (create + truncate), create new (create + exclusive), open
    // always (create), truncate existing (truncate), open existing (none).
    // A folder is not a file and is refused.
    virtual void Open(const char *cpFileName, access_t Access, uint32_t uFlags);
    // Unmaps every view, drops the mapping and closes the file; nothing when
    // closed.
    virtual void Close();
    // The file's size in bytes.
    virtual int64_t Size();
    // Reserves disk space for llSize bytes without moving the end of the file
    // or the position; needs write access. Returns true (failures throw).
    virtual bool SetSize(int64_t llSize);
    // Maps uLength bytes from the file offset llOffset (0: to the end of the
    // file) and returns the view's address. The first Map after an open fixes
    // the mapping's protection (read-only for access 0, read-write otherwise)
    // and extent (the file size then) until Close. llOffset must be a
    // multiple of the page size.
    virtual void *Map(int64_t llOffset, size_t uLength, access_t Access);
    // Unmaps the view at exactly vpAddress, mapped with exactly uLength.
    virtual void Unmap(void *vpAddress, size_t uLength);
    // Reads up to sizeRead bytes at the position; fewer only at the end of
    // the file (0 there). The position advances by the count read.
    virtual uint64_t Read(void *vpBuffer, uint64_t sizeRead);
    // Writes all sizeWrite bytes at the position.
    virtual void Write(const void *vpBuffer, uint64_t sizeWrite);
    // Moves the position and returns it, from the start of the file. A
    // position past the end is allowed.
    virtual int64_t Seek(seekpoint_t Origin, int64_t llDistance);
    virtual int64_t GetPosition();
    // The open file's owner (user id) and mode (type and permission bits, as
    // st_mode), from the descriptor itself, so they describe the file that
    // Read reads even when the path has changed since the open.
    void GetOwnerAndMode(uint32_t &uOwner, uint32_t &uMode);

    // True when the path names any existing entry (file, folder, device,
    // link); false for a null or empty path. Never throws.
    static bool Exists(const char *cpFileName);
    // Deletes the file; false for a null or empty path or when that fails.
    // Never throws.
    static bool Delete(const char *cpFileName);
    // Creates the file with the bytes, never replacing an entry of that name:
    // the bytes go to a temporary file beside it ("<name>.<pid>.<n>.tmp"),
    // are flushed to the disk, and the temporary is renamed to the name only
    // while no entry of that name exists. Returns false (nothing written) when
    // the name exists; throws clXFileIO "clFileIO::CreateNew(): <call>()" with
    // errno on a failure, and no file is left behind then.
    static bool CreateNew(const char *cpFileName, const void *vpData, uint64_t sizeData);

private:
    struct stView {
        uint64_t uLength;  // as given to Map
        size_t sizeMapped; // bytes actually mapped
    };

    // The descriptor, -1 when closed.
    int hFD;
    // The mapping's protection (PROT_ flags), 0 until the first Map.
    int hMap;
    // Bytes the mapping covers, fixed by the first Map.
    int64_t llMapSize;
    // The path as given to Open; empty while closed.
    clString strFileName;
    // The views mapped and not yet unmapped, by address.
    std::map<void *, stView> mapViews;
};
