// The HTTP stream reader: URL splitting, requests with redirects, the reply's
// status and headers, range requests and the (chunked or plain) body.
#include "formats/streamreader_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "foundation/environment.h"
#include "foundation/log.h"

namespace {

// Reads a resource over HTTP, one connection per request. The constructor splits the URL and
// probes with HEAD, or GET after a 400 or 405, and Accept stores what the reply says of length,
// type and ranges. The body comes later: Open or Seek sends a GET through MakeRequest, with a
// Range header for a non-zero offset, and Read and Skip take bytes through ReadBody, which unwraps
// chunks. Connecting and waiting for data draw on one deadline, set by StartDeadline beforehand.
// Close keeps uPosition, so a seekable resource resumes where it stopped.
const char *const USER_AGENT = "VirelmontAurivale/3";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Strict unsigned decimal of the whole text into 64 bits; false when the text
// is empty, holds anything but digits, or does not fit.
bool ParseDecimal64(const char *cpText, size_t sizeText, uint64_t &uValue)
{
    // uValue is written only on success, so after a false return it holds what the caller put
    // there.
    if (sizeText == 0) return false;
    uint64_t uResult = 0;
    for (size_t i = 0; i < sizeText; ++i) {
        const char c = cpText[i];
        if (c < '0' || c > '9') return false;
        const uint64_t uDigit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so nothing wraps. For 18446744073709551615 the last step has
        // uResult 1844674407370955161 and digit 5, which just passes; a final 6 lowers the bound
        // by one and is refused.
        if (uResult > (UINT64_MAX - uDigit) / 10) return false;
        uResult = uResult * 10 + uDigit;
    }
    uValue = uResult;
    return true;
}

bool ParseDecimal64(const clString &strText, uint64_t &uValue)
{
    return ParseDecimal64(strText.c_str(), strText.GetLength(), uValue);
}

// ASCII case-insensitive equality of a header name.
bool SameName(const clString &strName, const char *cpName)
{
    return strName.CompareNoCase(cpName) == 0;
}

// "bytes first-last/total" (total may be "*"); false when malformed.
bool ParseContentRange(const clString &strValue, uint64_t &uFirst, bool &bHasTotal,
                       uint64_t &uTotal)
{
    const std::string strText(strValue.c_str());
    if (strText.compare(0, 6, "bytes ") != 0) return false;
    const size_t sizeDash = strText.find('-', 6);
    const size_t sizeSlash = strText.find('/', 6);
    if (sizeDash == std::string::npos || sizeSlash == std::string::npos || sizeDash > sizeSlash)
        return false;
    uint64_t uLast = 0;
    if (!ParseDecimal64(strText.c_str() + 6, sizeDash - 6, uFirst)) return false;
    if (!ParseDecimal64(strText.c_str() + sizeDash + 1, sizeSlash - sizeDash - 1, uLast))
        return false;
    if (uLast < uFirst) return false;
    const std::string strTotal = strText.substr(sizeSlash + 1);
    if (strTotal == "*") {
        bHasTotal = false;
        return true;
    }
    if (!ParseDecimal64(strTotal.c_str(), strTotal.size(), uTotal)) return false;
    bHasTotal = true;
    // The last position is counted from 0 and included, so in 1000 bytes it is at most 999.
    return uLast < uTotal;
}

// The reply's Transfer-Encoding: true for "chunked" alone; any other coding
// is refused.
bool ParseTransferCoding(const clString &strValue)
{
    bool bChunked = false;
    clString strCopy(strValue);
    // Empty list items are passed over. A second "chunked" is refused like an unknown coding,
    // because ReadBody unwraps one layer only.
    for (clString &strCoding : strCopy.Split(",")) {
        strCoding.Clean();
        if (strCoding.IsEmpty()) continue;
        if (strCoding.CompareNoCase("chunked") != 0 || bChunked)
            throw clXStreamReader("clStreamReaderHTTP::GetHead(): unsupported transfer coding");
        bChunked = true;
    }
    return bChunked;
}

std::string Text(const char *cpPrefix, const char *cpText)
{
    return std::string(cpPrefix) + cpText;
}

} // namespace

// Accepts a whole number from 1 to 600000. Other text, or a clException from the lookup, gives the
// default, so a bad setting does not keep a reader from being made.
unsigned clStreamReaderHTTP::StreamTimeoutMs()
{
    try {
        const clString strValue = clEnvironment::GetValue("AURIVALE_STREAM_TIMEOUT_MS");
        uint64_t uValue = 0;
        if (ParseDecimal64(strValue, uValue) && uValue >= 1 && uValue <= 600000)
            return static_cast<unsigned>(uValue);
    } catch (const clException &) {
    }
    return DEFAULT_TIMEOUT_MS;
}

clStreamReaderHTTP::clStreamReaderHTTP(const clString &strLocation, clSocketCancel *pCancel)
    : clStreamReader(strLocation), pAddr(nullptr), bSeekable(false), bRequestOpen(false),
      bServesRanges(false), uPosition(0), uLength(0), uTimeout(StreamTimeoutMs()), bLimit(false),
      uBodyEnd(0), bChunked(false), bChunksDone(false), uChunkLeft(0)
{
    try {
        Socket.SetTimeout(uTimeout);
        Socket.SetCancel(pCancel);
        SetupURI();
        // The probe, with a HEAD and maybe a GET after it, has one deadline.
        StartDeadline();
        // GetHead starts a deadline of its own, which would give the GET a second full timeout.
        // The limit caps it: with a timeout of 10000 ms and a HEAD that took 7000, the GET has
        // 3000 left.
        bLimit = true;
        tpLimit = tpDeadline;
        stReply Reply;
        unsigned uStatus = GetHead("HEAD", nullptr, nullptr, Reply);
        if (uStatus == 400 || uStatus == 405) {
            Reply = stReply();
            uStatus = GetHead("GET", nullptr, nullptr, Reply);
        }
        // Only the head was wanted. If the probe was a GET, its body is dropped with the
        // connection.
        Socket.Close();
        // Lifted again, or the reads that follow would be bound to the probe's deadline, soon
        // past.
        bLimit = false;
        // A redirect status that came without a Location also ends here.
        if (uStatus < 200 || uStatus > 299)
            throw clXStreamReader(
                (std::string("clStreamReaderHTTP::GetHead(): ") + std::to_string(uStatus)).c_str());
        Accept(Reply);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the address has to be freed
        // here.
        Socket.Close();
        delete pAddr;
        pAddr = nullptr;
        throw;
    }
}

clStreamReaderHTTP::~clStreamReaderHTTP()
{
    try {
        Socket.Close();
    } catch (...) {
    }
    delete pAddr;
}

// A deadline already running is not changed; the new value counts from the next StartDeadline.
void clStreamReaderHTTP::SetTimeout(unsigned uTimeoutMs)
{
    uTimeout = uTimeoutMs;
    Socket.SetTimeout(uTimeoutMs);
}

// The limit takes effect at the next StartDeadline and holds for those after it, until another
// call replaces it.
void clStreamReaderHTTP::SetDeadline(std::chrono::steady_clock::time_point tpNewLimit)
{
    bLimit = true;
    tpLimit = tpNewLimit;
}

// Must run before RemainingMs or WaitData, which only count down to tpDeadline. The earlier of the
// reader's own timeout and the limit wins.
void clStreamReaderHTTP::StartDeadline()
{
    tpDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeout);
    if (bLimit && tpLimit < tpDeadline) tpDeadline = tpLimit;
}

// Gives at least 1. The cast drops fractions, so less than a whole millisecond counts as run out.
unsigned clStreamReaderHTTP::RemainingMs(const char *cpWhere) const
{
    const auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
        tpDeadline - std::chrono::steady_clock::now());
    if (tLeft.count() <= 0) throw clXStreamReader(Text(cpWhere, "read timeout").c_str());
    return static_cast<unsigned>(tLeft.count());
}

// Time that has run out before the wait and time that runs out during it end in the same error
// text.
void clStreamReaderHTTP::WaitData(const char *cpWhere)
{
    if (!Socket.WaitRead(RemainingMs(cpWhere)))
        throw clXStreamReader(Text(cpWhere, "read timeout").c_str());
}

// Splits strName into strHost, strPath and pAddr. For "radio:8000/live" after the scheme, the host
// is "radio:8000", the path "/live", and the lookup gets "radio" and "8000". The parts are built
// in locals, so a malformed URL leaves these three members as they were.
void clStreamReaderHTTP::SetupURI()
{
    static const char *const cpInvalid = "clStreamReaderHTTP::SetupURI(): invalid URL";
    // The target of a redirect passes through here too, so a relative Location or one with another
    // scheme fails with this error.
    if (!strName.StartsWith("http://")) throw clXStreamReader(cpInvalid);
    const clString strRest = strName.SubString(7);
    // Control bytes and spaces would change the request's lines.
    for (const char *cp = strRest.c_str(); *cp != '\0'; ++cp) {
        const unsigned char c = static_cast<unsigned char>(*cp);
        if (c <= 0x20 || c == 0x7f) throw clXStreamReader(cpInvalid);
    }
    clString strNewHost;
    clString strNewPath;
    const int iSlash = strRest.FindChar('/');
    if (iSlash == 0) throw clXStreamReader(cpInvalid);
    if (iSlash < 0) {
        strNewHost = strRest;
        strNewPath = "/";
    } else {
        strNewHost = strRest.SubString(0, static_cast<uint32_t>(iSlash));
        strNewPath = strRest.SubString(static_cast<uint32_t>(iSlash));
    }
    // The host: a name or IPv4 address, or an IPv6 literal in brackets
    // (RFC 3986: "[::1]"), then an optional ":port". An IPv6 literal without
    // brackets cannot be told from its port and is refused.
    std::string strAddress;
    std::string strPort = "80";
    const std::string strAuthority = strNewHost.c_str();
    size_t uPortColon = std::string::npos;
    if (!strAuthority.empty() && strAuthority[0] == '[') {
        const size_t uClose = strAuthority.find(']');
        // A closing bracket at index 1 means "[]", an empty literal.
        if (uClose == std::string::npos || uClose == 1) throw clXStreamReader(cpInvalid);
        strAddress = strAuthority.substr(1, uClose - 1);
        in6_addr Literal;
        // Only the verdict is used. Literal is dropped, and the lookup gets the text without its
        // brackets.
        if (inet_pton(AF_INET6, strAddress.c_str(), &Literal) != 1)
            throw clXStreamReader(cpInvalid);
        if (uClose + 1 < strAuthority.size()) {
            if (strAuthority[uClose + 1] != ':') throw clXStreamReader(cpInvalid);
            uPortColon = uClose + 1;
        }
    } else {
        uPortColon = strAuthority.find(':');
        // A second colon marks an IPv6 literal without brackets: in "::1" the first is at 0 and
        // the search finds the next at 1.
        if (uPortColon != std::string::npos &&
            strAuthority.find_first_of(":[]", uPortColon + 1) != std::string::npos)
            throw clXStreamReader(cpInvalid);
        // Without a colon uPortColon is npos, and substr then takes the whole text.
        strAddress = strAuthority.substr(0, uPortColon);
        if (strAddress.empty() || strAddress.find(']') != std::string::npos)
            throw clXStreamReader(cpInvalid);
    }
    if (uPortColon != std::string::npos) {
        strPort = strAuthority.substr(uPortColon + 1);
        if (strPort.empty() || strPort.find_first_not_of("0123456789") != std::string::npos)
            throw clXStreamReader(cpInvalid);
    } else {
        // strHost is sent in the Host header, which thus names a port in either case: "radio"
        // becomes "radio:80".
        strNewHost += ":80";
    }
    // The lookup comes before the delete. Should it throw, pAddr still points to a live address,
    // which is later freed once.
    clSocketAddr *pNewAddr = clSocketAddrDetect::Get(strAddress.c_str(), strPort.c_str());
    delete pAddr;
    pAddr = pNewAddr;
    strHost = strNewHost;
    strPath = strNewPath;
}

// Sends one request and reads the reply up to the empty line after its headers, following
// redirects. On return the socket is still open and the body, if any, is next in it; the caller
// judges the status and closes.
unsigned clStreamReaderHTTP::GetHead(const char *cpMethod, const char *cpExtraName,
                                     const char *cpExtraValue, stReply &Reply)
{
    static const char *const cpWhere = "clStreamReaderHTTP::GetHead(): ";
    // Connect, request and reply head, redirects included, end by one deadline,
    // so a server that trickles its head is cut off.
    StartDeadline();
    for (int iRedirects = 0;; ++iRedirects) {
        // Cleared for each hop, so that a redirect's headers, such as its Content-Length, do not
        // mix with those of its target.
        Reply = stReply();
        Socket.Create(pAddr->GetFamily(), SOCK_STREAM, 0);
        bool bConnected = false;
        try {
            bConnected = Socket.Connect(*pAddr, RemainingMs(cpWhere));
        } catch (const clException &) {
            bConnected = false;
        }
        if (!bConnected) {
            Socket.Close();
            throw clXStreamReader("clStreamReaderHTTP::GetHead(): clSocket::Connect()");
        }

        clString strRequest(cpMethod);
        strRequest += " ";
        strRequest += strPath;
        g_LogFile.LogDetail(' ', "clStreamReaderHTTP: request", strRequest.c_str());
        strRequest += " HTTP/1.1\r\n";
        Socket.SendLine(strRequest);
        Socket.SendLine((clString("Host: ") + strHost + "\r\n"));
        // The server closes after its reply. A body with neither a length nor chunks has no other
        // end that ReceiveAll could see.
        Socket.SendLine("Connection: close\r\n");
        Socket.SendLine((clString("User-Agent: ") + USER_AGENT + "\r\n"));
        if (cpExtraName != nullptr && cpExtraValue != nullptr)
            Socket.SendLine(clString(cpExtraName) + ": " + cpExtraValue + "\r\n");
        Socket.SendLine("\r\n");

        // The status line: version, code, reason.
        clString strLine;
        ReceiveLine(strLine, cpWhere);
        g_LogFile.LogDetail(' ', "clStreamReaderHTTP: status", strLine.c_str());
        const std::vector<clString> vTokens = strLine.Split(" ");
        const clString strCode = vTokens.size() >= 2 ? vTokens[1] : clString();
        for (const char *cp = strCode.c_str(); *cp != '\0'; ++cp)
            if (*cp < '0' || *cp > '9') throw clXString("clString::ToUInt(): not an integer");
        Reply.uStatus = strCode.ToUInt();
        // Outside 200 to 399 the headers stay unread, and Reply holds nothing but the status.
        if (Reply.uStatus < 200 || Reply.uStatus > 399) return Reply.uStatus;

        bool bHasLocation = false;
        clString strLocation;
        for (unsigned uLines = 0;; ++uLines) {
            if (uLines >= MAX_HEADER_LINES)
                throw clXStreamReader("clStreamReaderHTTP::GetHead(): too many header lines");
            ReceiveLine(strLine, cpWhere);
            if (strLine.IsEmpty()) break;
            const char *cpLine = strLine.c_str();
            // Leading colons are passed over, or the name would be cut off empty: ":a: b" gives
            // "a" and "b". A line with no colon becomes a name with an empty value.
            while (*cpLine == ':')
                ++cpLine;
            const char *cpColon = std::strchr(cpLine, ':');
            clString strName(cpLine,
                             cpColon != nullptr ? static_cast<size_t>(cpColon - cpLine)
                                                : std::strlen(cpLine),
                             0);
            clString strValue(cpColon != nullptr ? cpColon + 1 : "");
            strName.Clean();
            strValue.Clean();
            // A repeated header overwrites the earlier value here, whereas for Content-Length the
            // first one counts below.
            Reply.mapHeaders[strName] = strValue;
            if (SameName(strName, "Content-Type")) {
                Reply.bHasContentType = true;
                Reply.strContentType = strValue;
            } else if (SameName(strName, "Content-Length")) {
                // Later Content-Length lines are neither used nor checked.
                if (!Reply.bHasLength) {
                    if (!ParseDecimal64(strValue, Reply.uContentLength))
                        throw clXStreamReader(
                            "clStreamReaderHTTP::GetHead(): invalid Content-Length");
                    Reply.bHasLength = true;
                }
            } else if (SameName(strName, "Accept-Ranges")) {
                if (strValue == "bytes") Reply.bAcceptRanges = true;
            } else if (SameName(strName, "Transfer-Encoding")) {
                Reply.bChunked = ParseTransferCoding(strValue);
            } else if (SameName(strName, "Content-Range")) {
                Reply.bHasRange = true;
                Reply.strContentRange = strValue;
            } else if (SameName(strName, "Location")) {
                bHasLocation = true;
                strLocation = strValue;
            }
        }

        // Only 301 to 399 with a Location are followed. Without one the status goes back to the
        // caller, which refuses it.
        if (Reply.uStatus <= 300 || !bHasLocation) return Reply.uStatus;
        // The count starts at 0, so MAX_REDIRECTS redirects are followed and the next one throws.
        if (iRedirects >= MAX_REDIRECTS)
            throw clXStreamReader("clStreamReaderHTTP::GetHead(): too many redirects");
        g_LogFile.LogDetail(' ', "clStreamReaderHTTP: redirect", strLocation.c_str());
        Socket.Close();
        // This is the member, not the header name local to the loop above. Keeping the target lets
        // later requests go straight to it.
        strName = strLocation;
        SetupURI();
    }
}

void clStreamReaderHTTP::Accept(const stReply &Reply)
{
    bChunked = Reply.bChunked;
    // A chunked body's length is unknown, so it cannot be sought in.
    uLength = Reply.bHasLength && !bChunked ? Reply.uContentLength : 0;
    // Either sign is enough to try a range; whether the server really serves one shows in
    // MakeRequest, which insists on status 206.
    bSeekable = !bChunked && (Reply.bHasLength || Reply.bAcceptRanges);
    if (Reply.bAcceptRanges) bServesRanges = true;
    strContentType = Reply.strContentType;
    mapHeaders = Reply.mapHeaders;
}

// Opens the body at uOffset. On success the socket stands at that byte, or at the first chunk's
// size line, and uPosition agrees with it. On failure the connection is closed and uPosition keeps
// its old value, because it is moved last.
void clStreamReaderHTTP::MakeRequest(uint64_t uOffset)
{
    stReply Reply;
    try {
        if (uOffset == 0) {
            const unsigned uStatus = GetHead("GET", nullptr, nullptr, Reply);
            if (uStatus != 200)
                throw clXStreamReader(
                    (std::string("clStreamReaderHTTP::MakeRequest(): ") + std::to_string(uStatus))
                        .c_str());
            Accept(Reply);
            // 0 stands for an unknown end; ReadBody then reads until the server closes.
            uBodyEnd = uLength;
        } else {
            const std::string strRange = "bytes=" + std::to_string(uOffset) + "-";
            const unsigned uStatus = GetHead("GET", "Range", strRange.c_str(), Reply);
            const std::string strFailure =
                "clStreamReaderHTTP::MakeRequest(): " + std::to_string(uStatus) +
                " for range request";
            // A server that ignores the Range header answers 200 with the body from byte 0, which
            // would be taken for the bytes at uOffset.
            if (uStatus != 206) throw clXStreamReader(strFailure.c_str());
            uint64_t uFirst = uOffset;
            uint64_t uTotal = 0;
            bool bHasTotal = false;
            if (Reply.bHasRange) {
                if (!ParseContentRange(Reply.strContentRange, uFirst, bHasTotal, uTotal) ||
                    uFirst != uOffset)
                    throw clXStreamReader(strFailure.c_str());
            }
            // Keeps the sum for uBodyEnd below from wrapping.
            if (Reply.bHasLength && UINT64_MAX - uOffset < Reply.uContentLength)
                throw clXStreamReader("clStreamReaderHTTP::GetHead(): invalid Content-Length");
            Accept(Reply);
            // Content-Length covers just the part sent. For offset 1000 in a resource of 5000
            // bytes it is 4000, and uBodyEnd becomes 5000. Accept has put 4000 into uLength, so
            // the lines below, which set the whole size, must come after it.
            uBodyEnd = Reply.bHasLength && !bChunked ? uOffset + Reply.uContentLength : 0;
            if (bHasTotal)
                uLength = uTotal;
            else if (uBodyEnd != 0)
                uLength = uBodyEnd;
            // The server answered a range: it can be sought in.
            bServesRanges = true;
            if (!bChunked) bSeekable = true;
        }
    } catch (...) {
        Socket.Close();
        bRequestOpen = false;
        throw;
    }
    // Chunk state left by the previous body would misplace the first size line of this one.
    bChunksDone = false;
    uChunkLeft = 0;
    bRequestOpen = true;
    uPosition.exchange(uOffset);
}

void clStreamReaderHTTP::Open()
{
    if (bRequestOpen) return;
    Close();
    // A resource that cannot be sought starts again at 0, and MakeRequest sets uPosition to match.
    MakeRequest(bSeekable ? uPosition.load() : 0);
}

void clStreamReaderHTTP::Close()
{
    Socket.Close();
    bRequestOpen = false;
}

// The end of a line is known only after a scan, so bytes are peeked at first and then taken. With
// "OK\r\nBODY" waiting, 4 bytes leave the socket and strLine is "OK".
void clStreamReaderHTTP::ReceiveLine(clString &strLine, const char *cpWhere)
{
    // Every receive follows a wait for data, so none blocks past the deadline.
    strLine.Clear();
    char szPeek[4096];
    for (;;) {
        WaitData(cpWhere);
        const int iPeeked = Socket.Recv(szPeek, sizeof(szPeek), MSG_PEEK | MSG_DONTWAIT);
        // The text received so far is handed back without an error. With none, callers see an
        // empty line: the header and trailer loops end on it, while NextChunk refuses it as a
        // size.
        if (iPeeked <= 0) return; // the server closed
        int iTaken = 0;
        bool bEnd = false;
        while (iTaken < iPeeked && !bEnd) {
            const char cByte = szPeek[iTaken++];
            // A zero byte or 0x04 ends a line as a newline does, and a carriage return is dropped
            // wherever it stands.
            if (cByte == '\0' || cByte == '\x04' || cByte == '\n')
                bEnd = true;
            else if (cByte != '\r')
                strLine.AppendChar(cByte);
        }
        // Exactly the scanned bytes leave the socket; the body stays in it.
        if (Socket.Recv(szPeek, iTaken, MSG_DONTWAIT) != iTaken)
            throw clXSocket("clSocket::PeekRecvLine(): final recv() failed");
        if (bEnd) return;
        // Bounds the memory a line without an end can take: strLine grows past the limit by one
        // peek at most.
        if (strLine.GetLength() > SOCKETOP_LINE_MAX)
            throw clXSocket("clSocket::PeekRecvLine(): line too long");
    }
}

// Returns fewer than sizeBytes only when the server has closed; errors and timeouts throw.
// ReadBody relies on this to tell the end of a body from a slow server.
size_t clStreamReaderHTTP::ReceiveAll(char *cpBuffer, size_t sizeBytes, const char *cpWhere)
{
    size_t sizeDone = 0;
    while (sizeDone < sizeBytes) {
        WaitData(cpWhere);
        // Recv counts in int, so larger requests are split.
        const size_t sizePiece = std::min<size_t>(sizeBytes - sizeDone, INT_MAX);
        const int iCount =
            Socket.Recv(cpBuffer + sizeDone, static_cast<int>(sizePiece), MSG_DONTWAIT);
        if (iCount < 0) throw clXStreamReader(Text(cpWhere, "read error").c_str());
        if (iCount == 0) break; // the server closed: the body ended
        sizeDone += static_cast<size_t>(iCount);
    }
    return sizeDone;
}

// The socket must stand at a size line. Returns true with uChunkLeft set, never to 0, or false
// once the closing chunk of size 0 and its trailer are consumed.
bool clStreamReaderHTTP::NextChunk(const char *cpWhere)
{
    const std::string strInvalid = Text(cpWhere, "unsupported transfer coding");
    clString strLine;
    ReceiveLine(strLine, cpWhere);
    // The size in hexadecimal, then optional extensions after ';'.
    const char *cpLine = strLine.c_str();
    const char *cpEnd = std::strchr(cpLine, ';');
    if (cpEnd == nullptr) cpEnd = cpLine + strLine.GetLength();
    while (cpLine < cpEnd && IsSpace(*cpLine))
        ++cpLine;
    while (cpEnd > cpLine && IsSpace(cpEnd[-1]))
        --cpEnd;
    if (cpLine == cpEnd) throw clXStreamReader(strInvalid.c_str());
    uint64_t uSize = 0;
    for (const char *cp = cpLine; cp < cpEnd; ++cp) {
        const char c = *cp;
        unsigned uDigit;
        if (c >= '0' && c <= '9')
            uDigit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            uDigit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            uDigit = static_cast<unsigned>(c - 'A' + 10);
        else
            throw clXStreamReader(strInvalid.c_str());
        // Chunks of 2^60 bytes and more are no real server's.
        if (uSize >> 56 != 0) throw clXStreamReader(strInvalid.c_str());
        // The test above leaves uSize below 2^56, so the shift loses no bits. "1F4" runs through
        // 1, 31 and 500.
        uSize = (uSize << 4) | uDigit;
    }
    if (uSize != 0) {
        uChunkLeft = uSize;
        return true;
    }
    // The last chunk: skip the trailer up to its empty line.
    for (unsigned uLines = 0;; ++uLines) {
        if (uLines >= MAX_HEADER_LINES) throw clXStreamReader(strInvalid.c_str());
        ReceiveLine(strLine, cpWhere);
        if (strLine.IsEmpty()) break;
    }
    bChunksDone = true;
    return false;
}

size_t clStreamReaderHTTP::ReadBody(char *cpBuffer, size_t sizeBytes, const char *cpWhere)
{
    if (!bChunked) {
        size_t sizeWanted = sizeBytes;
        if (uBodyEnd != 0) {
            const uint64_t uNow = uPosition.load();
            // A position at or past the end gives 0 instead of wrapping.
            const uint64_t uLeft = uNow < uBodyEnd ? uBodyEnd - uNow : 0;
            // Cut to what the body still holds, so that no time is spent waiting for bytes that
            // will not come.
            if (uLeft < sizeWanted) sizeWanted = static_cast<size_t>(uLeft);
        }
        if (sizeWanted == 0) return 0;
        return ReceiveAll(cpBuffer, sizeWanted, cpWhere);
    }
    size_t sizeDone = 0;
    // For chunks of 10 and 5 bytes, a request for 12 takes the whole first chunk and 2 bytes of
    // the second. uChunkLeft stays 3, and the next call goes on from there.
    while (sizeDone < sizeBytes && !bChunksDone) {
        if (uChunkLeft == 0) {
            if (!NextChunk(cpWhere)) break;
            continue;
        }
        const size_t sizePiece =
            static_cast<size_t>(std::min<uint64_t>(sizeBytes - sizeDone, uChunkLeft));
        const size_t sizeGot = ReceiveAll(cpBuffer + sizeDone, sizePiece, cpWhere);
        sizeDone += sizeGot;
        uChunkLeft -= sizeGot;
        if (sizeGot < sizePiece) {
            // The server closed inside a chunk: the body ends here.
            bChunksDone = true;
            break;
        }
        // The line end behind a chunk's data is taken at once, even if the request is now filled.
        // uChunkLeft 0 at the top of the loop therefore means that a size line comes next.
        if (uChunkLeft == 0) {
            clString strLine;
            ReceiveLine(strLine, cpWhere);
            if (!strLine.IsEmpty())
                throw clXStreamReader(Text(cpWhere, "unsupported transfer coding").c_str());
        }
    }
    return sizeDone;
}

size_t clStreamReaderHTTP::Read(void *vpBuffer, size_t sizeBytes)
{
    // A seekable resource read to its end needs no new request.
    if (!bRequestOpen && bSeekable && uLength != 0 && uPosition.load() >= uLength) return 0;
    // Stands outside the try block, since MakeRequest closes the connection itself when it fails.
    Open();
    if (sizeBytes == 0) return 0;
    try {
        // The whole read ends within the bound: a server that trickles its
        // body is cut off as one that stalls.
        StartDeadline();
        const size_t sizeGot =
            ReadBody(static_cast<char *>(vpBuffer), sizeBytes, "clStreamReaderHTTP::Read(): ");
        uPosition += sizeGot;
        return sizeGot;
    } catch (...) {
        // Bytes received before the failure are not counted in uPosition. On a seekable resource
        // the next Read asks for them again.
        Close();
        throw;
    }
}

// Makes a new request even for the current position. bSeekable is not consulted: offset 0 is a
// plain GET that works on other resources too, and a different offset succeeds if the server
// answers 206.
void clStreamReaderHTTP::Seek(uint64_t uOffset)
{
    Close();
    MakeRequest(uOffset);
}

// Reads and discards on the open connection instead of asking for a range, so it also works on
// streams that cannot be sought. 150000 bytes go in pieces of 65536, 65536 and 18928, each with a
// deadline of its own.
void clStreamReaderHTTP::Skip(uint64_t uBytes)
{
    static const size_t SKIP_PIECE = 65536;
    if (uBytes == 0) return;
    Open();
    try {
        // The buffer is kept between calls and sized at the first one.
        if (allocSkip.GetSize() != static_cast<int32_t>(SKIP_PIECE)) allocSkip.SetSize(SKIP_PIECE);
        char *cpBuffer = static_cast<char *>(allocSkip.GetPtr());
        while (uBytes > 0) {
            const size_t sizePiece = static_cast<size_t>(std::min<uint64_t>(uBytes, SKIP_PIECE));
            StartDeadline();
            const size_t sizeGot = ReadBody(cpBuffer, sizePiece, "clStreamReaderHTTP::Skip(): ");
            // Counted before the check for a short piece, so after that failure uPosition still
            // includes the bytes that did arrive.
            uPosition += sizeGot;
            uBytes -= sizeGot;
            if (sizeGot < sizePiece)
                throw clXStreamReader("clStreamReaderHTTP::Skip(): short read");
        }
    } catch (...) {
        Close();
        throw;
    }
}

bool clStreamReaderHTTP::HasHeader(const clString &strHeaderName) const
{
    return mapHeaders.find(strHeaderName) != mapHeaders.end();
}

// The reference points into mapHeaders, which Accept replaces with each successful request. Copy
// the value if it has to outlive a Seek or a reopening Read.
const clString &clStreamReaderHTTP::GetHeader(const clString &strHeaderName) const
{
    const auto iter = mapHeaders.find(strHeaderName);
    if (iter == mapHeaders.end())
        throw clXStreamReader((std::string("clStreamReaderHTTP::GetHeader(): '") +
                               strHeaderName.c_str() + "' not found")
                                  .c_str());
    return iter->second;
}
