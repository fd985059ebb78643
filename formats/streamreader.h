#pragma once
// Byte-stream readers: the abstract clStreamReader through which every format
// parser and source reads, its factory Create, and the local-file reader
// clStreamReaderFile. The HTTP reader is in formats/streamreader_http.h.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "foundation/exception.h"
#include "foundation/fileio.h"
#include "foundation/socket.h"
#include "foundation/text.h"

class clStreamReader {
public:
    // Makes the reader for a location: text beginning with "file:" (byte for
    // byte) or any text without a recognised scheme gives a file reader,
    // text beginning with "http:" an HTTP reader. The caller owns the result.
    // A construction failure propagates (clXStreamReader, clXString, ...).
    // Every socket wait of an HTTP reader also ends when pCancel is raised.
    static clStreamReader *Create(const char *cpLocation, clSocketCancel *pCancel = nullptr);

    explicit clStreamReader(const clString &strLocation) : strName(strLocation) {}
    clStreamReader(const clStreamReader &) = delete;
    clStreamReader &operator=(const clStreamReader &) = delete;
    virtual ~clStreamReader();

    // Prepares for reading; nothing in the base.
    virtual void Open() {}
    // Ends the use of the source.
    virtual void Close() = 0;
    // Copies up to sizeBytes bytes at the position, advances the position by
    // the count and returns it; fewer only at the end of the data, 0 there.
    virtual size_t Read(void *vpBuffer, size_t sizeBytes) = 0;
    // To an absolute byte offset. Base: "clStreamReader::Seek(): stream not seekable".
    virtual void Seek(uint64_t uOffset);
    // Forward by uBytes without delivering them. Base: not supported.
    virtual void Skip(uint64_t uBytes);
    // The position in bytes from the start of the resource. Base: throws.
    virtual uint64_t Tell();
    // Total bytes of the resource, 0 when unknown.
    virtual uint64_t GetSize() { return 0; }
    // True when the position has reached the size. Base: throws.
    virtual bool IsEOF();
    // True for a network stream, false for a file.
    virtual bool IsStream() = 0;
    // True when Seek can be used.
    virtual bool IsSeekable() = 0;
    // A network reader ends every request and read by tpLimit; nothing here.
    virtual void SetDeadline(std::chrono::steady_clock::time_point) {}
    // MIME type of the resource, NUL-terminated.
    virtual const char *GetContentType() { return "application/octet-stream"; }

    // The location the reader was made from, or for HTTP the target of the
    // last redirect followed.
    clString strName;
};

// A local file, read with one system read per call at the position, so that
// a file that shrinks while it plays ends early instead of faulting.
class clStreamReaderFile : public clStreamReader {
public:
    // A plain path, or the path behind "file://" or "file:" (removed as they
    // stand, no percent-decoding). The file must exist and not be empty.
    // Failures: "clStreamReaderFile::clStreamReaderFile(): " + the cause.
    explicit clStreamReaderFile(const clString &strLocation);
    // Closes the file; failures are swallowed.
    ~clStreamReaderFile() override;

    // Sets position and size to 0 and closes the file; later reads, seeks
    // and skips fail with the file layer's errors.
    void Close() override;
    size_t Read(void *vpBuffer, size_t sizeBytes) override;
    // Offset at most the size; beyond: "clStreamReaderFile::Seek():
    // uSeekOffset > uSize", the position unchanged.
    void Seek(uint64_t uOffset) override;
    // uBytes at most what is left; beyond: "clStreamReaderFile::Skip(): > EOF",
    // the position unchanged.
    void Skip(uint64_t uBytes) override;
    uint64_t Tell() override;
    uint64_t GetSize() override { return uSize; }
    bool IsEOF() override { return Tell() >= GetSize(); }
    bool IsStream() override { return false; }
    bool IsSeekable() override { return true; }

private:
    // Moves the file's own position to uPosition when the two differ.
    void SyncFilePosition();

    clFileIO File;
    bool bOpen;
    uint64_t uSize;
    std::atomic<uint64_t> uPosition;
    // Where the descriptor's offset stands, in bytes.
    uint64_t uFilePosition;
};
