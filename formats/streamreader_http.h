#pragma once
// clStreamReaderHTTP: a resource of an HTTP/1.1 server read through the
// clStreamReader interface. One TCP connection per request ("Connection:
// close"); the resource is probed once at construction (HEAD, or GET when the
// server refuses HEAD), its body opened by a GET on the first read, and a seek
// served by a new GET with a "Range" header. Chunked bodies are decoded.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "formats/streamreader.h"
#include "foundation/alloc.h"
#include "foundation/socket.h"
#include "foundation/socketaddr.h"
#include "foundation/text.h"

class clStreamReaderHTTP : public clStreamReader {
public:
    // The reader's bound, ms: the longest a request (connect, request and
    // reply head together) or one read may take.
    static constexpr unsigned DEFAULT_TIMEOUT_MS = 10000;
    // The bound in force: AURIVALE_STREAM_TIMEOUT_MS when it holds a number
    // from 1 to 600000, else DEFAULT_TIMEOUT_MS.
    static unsigned StreamTimeoutMs();
    // Redirects followed for one request; the next one fails.
    static constexpr int MAX_REDIRECTS = 5;
    // Header lines read from one reply (and trailer lines of a chunked body).
    static constexpr unsigned MAX_HEADER_LINES = 200;

    // Splits the "http://host[:port]/path" location and probes the resource;
    // a status outside 200-299 fails with "clStreamReaderHTTP::GetHead(): "
    // and the status. Failures of name resolution and sockets pass through.
    // The probe's requests together end within the bound: a server that is
    // slower fails with "clStreamReaderHTTP::GetHead(): read timeout". Every
    // socket wait of the reader also ends when pCancel (kept, may be null)
    // is raised (clXSocket, ECANCELED).
    explicit clStreamReaderHTTP(const clString &strLocation, clSocketCancel *pCancel = nullptr);
    ~clStreamReaderHTTP() override;

    // Opens the body when no request is open: a seekable resource from the
    // current position (a range request beyond 0), otherwise from 0.
    void Open() override;
    // Closes the connection; no request is open afterwards.
    void Close() override;
    // Opens as needed, then delivers up to sizeBytes body bytes; fewer only
    // when the body ended. The bytes must all come within the bound, else
    // "clStreamReaderHTTP::Read(): read timeout". A failure closes the
    // request and leaves the position at what was delivered.
    size_t Read(void *vpBuffer, size_t sizeBytes) override;
    // A new request from uOffset (plain GET for 0, which needs 200; a range
    // GET otherwise, which needs 206 starting at uOffset). A failure leaves
    // no request open and the position unchanged.
    void Seek(uint64_t uOffset) override;
    // Receives and discards uBytes of the body, opening it as needed, each
    // 64 KiB within the bound; a body that ends first:
    // "clStreamReaderHTTP::Skip(): short read".
    void Skip(uint64_t uBytes) override;
    uint64_t Tell() override { return uPosition.load(); }
    // The whole resource's length, 0 when unknown.
    uint64_t GetSize() override { return uLength; }
    bool IsEOF() override { return uPosition.load() >= uLength; }
    bool IsStream() override { return true; }
    bool IsSeekable() override { return bSeekable; }
    // The server has said it serves byte ranges: an "Accept-Ranges: bytes"
    // in a reply, or a range it answered. A seekable reader whose server has
    // not (a length alone) may find its range requests refused.
    bool ServesRanges() const { return bServesRanges; }
    const char *GetContentType() override { return strContentType.c_str(); }

    // Headers of the last accepted reply, names compared byte for byte.
    virtual bool HasHeader(const clString &strHeaderName) const;
    // The value; absent: "clStreamReaderHTTP::GetHeader(): 'name' not found".
    virtual const clString &GetHeader(const clString &strHeaderName) const;

    // Test seam: the bound in ms (StreamTimeoutMs at construction).
    void SetTimeout(unsigned uTimeoutMs);
    // Every request and read from now on also ends by tpLimit.
    void SetDeadline(std::chrono::steady_clock::time_point tpLimit) override;

private:
    // What one reply said; taken over only when its status is accepted.
    struct stReply {
        unsigned uStatus = 0;
        bool bHasLength = false;
        uint64_t uContentLength = 0;
        bool bAcceptRanges = false;
        bool bChunked = false;
        bool bHasContentType = false;
        clString strContentType;
        bool bHasRange = false;
        clString strContentRange;
        std::map<clString, clString> mapHeaders;
    };

    // Splits strName into host (with port) and path and resolves the host.
    void SetupURI();
    // One request with its redirects; reads the status and, for 200-399, the
    // headers into Reply. Returns the status. The connection stays open.
    unsigned GetHead(const char *cpMethod, const char *cpExtraName, const char *cpExtraValue,
                     stReply &Reply);
    // The body request behind Open and Seek.
    void MakeRequest(uint64_t uOffset);
    // Takes over an accepted reply's description.
    void Accept(const stReply &Reply);
    // Up to sizeBytes body bytes into cpBuffer (chunks decoded); fewer only at
    // the end of the body. cpWhere prefixes the failure texts.
    size_t ReadBody(char *cpBuffer, size_t sizeBytes, const char *cpWhere);
    // Receives sizeBytes, fewer only when the server closed.
    size_t ReceiveAll(char *cpBuffer, size_t sizeBytes, const char *cpWhere);
    // One line of a reply head or of the body's chunk framing, as
    // clSocket::PeekRecvLine reads it (nothing after the line taken).
    void ReceiveLine(clString &strLine, const char *cpWhere);
    // The deadline of the step that begins now: the bound from now, or the
    // limit set by SetDeadline when that comes first.
    void StartDeadline();
    // Ms left until the deadline; none left: cpWhere + "read timeout".
    unsigned RemainingMs(const char *cpWhere) const;
    // Waits until the connection is readable, at most until the deadline.
    void WaitData(const char *cpWhere);
    // Reads the next chunk-size line; false after the last chunk.
    bool NextChunk(const char *cpWhere);

    clString strHost;
    clString strPath;
    clSocketAddr *pAddr;
    clWin32Socket Win32Socket;
    clSocket Socket;
    bool bSeekable;
    bool bRequestOpen;
    bool bServesRanges;
    std::atomic<uint64_t> uPosition;
    uint64_t uLength;
    clString strContentType;
    std::map<clString, clString> mapHeaders;
    unsigned uTimeout;
    std::chrono::steady_clock::time_point tpDeadline;
    bool bLimit;
    std::chrono::steady_clock::time_point tpLimit;

    // The open body: its end as a resource offset (0: until the server
    // closes), and for a chunked body the bytes left in the current chunk.
    uint64_t uBodyEnd;
    bool bChunked;
    bool bChunksDone;
    uint64_t uChunkLeft;
    clAlloc allocSkip;
};
