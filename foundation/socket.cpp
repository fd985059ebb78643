// Sockets: TCP and UDP with time-outs, lines, datagrams, multicast and traffic marking.
#include "foundation/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>

#include "foundation/exception.h"

// clWin32Socket

std::atomic<int32_t> clWin32Socket::lInstanceCount(0);

clWin32Socket::clWin32Socket()
{
    // Only a count is kept: it goes up here and down in the destructor, and copying is deleted, so
    // each object contributes exactly one.
    ++lInstanceCount;
}

clWin32Socket::~clWin32Socket()
{
    --lInstanceCount;
}

// clSocketCancel

clSocketCancel::clSocketCancel() : hEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), bRaised(false)
{
    // A throwing constructor gets no destructor call, so the destructor can close hEvent without
    // testing it. The event is non-blocking so that Clear returns at once when nothing was raised.
    if (hEvent < 0) throw clXSocket("clSocketCancel::clSocketCancel(): eventfd()", errno);
}

clSocketCancel::~clSocketCancel()
{
    ::close(hEvent);
}

void clSocketCancel::Raise()
{
    // The flag is set before the write, so a wait that starts from here on ends by the flag test
    // in Wait, even before the event is readable. The write is what wakes a thread already inside
    // poll().
    bRaised.store(true);
    const uint64_t uOne = 1;
    // A full counter is still readable: nothing is lost when the write fails.
    while (::write(hEvent, &uOne, sizeof(uOne)) < 0 && errno == EINTR) {
    }
}

void clSocketCancel::Clear()
{
    bRaised.store(false);
    uint64_t uCount = 0;
    // One read takes the whole counter back to 0, however often Raise was called. With nothing
    // pending it fails with EAGAIN, which ends the loop as well.
    while (::read(hEvent, &uCount, sizeof(uCount)) < 0 && errno == EINTR) {
    }
}

// clSocket

clSocket::clSocket()
    : pLineRead(nullptr), sizeLineCount(0), hSocket(-1), hQoS(-1),
      uRecvTimeout(SOCKETOP_RECV_TIMEOUT), pCancel(nullptr)
{
}

clSocket::~clSocket()
{
    // Close can throw, and an exception leaving a destructor ends the program.
    try {
        Close();
    } catch (...) {
        // Nothing may leave a destructor; the descriptor is released anyway.
    }
}

void clSocket::Create(int iFamily, int iType, int iProtocol)
{
    // If closing the old socket throws, no new one is opened. The line state is emptied here too,
    // so no position from the old connection reaches the new one.
    Close();
    const int hNew = socket(iFamily, iType | SOCK_CLOEXEC, iProtocol);
    if (hNew < 0) throw clXSocket("clSocket::Create(): socket()", errno);
    hSocket = hNew;
    // The time-out kept in uRecvTimeout is a property of the object and has to be put on each new
    // descriptor. If that fails, the descriptor is closed and the object is left without a socket.
    try {
        ApplyTimeout();
    } catch (...) {
        ::close(hSocket);
        hSocket = -1;
        throw;
    }
    // Traffic of the IP families can be marked; that stands in for a
    // quality-of-service flow.
    hQoS = (iFamily == AF_INET || iFamily == AF_INET6) ? iFamily : -1;
}

void clSocket::Close()
{
    // These resets come before the descriptor test, so they also happen when no socket is open.
    // uRecvTimeout and pCancel are left alone and carry over to the next Create.
    hQoS = -1;
    pLineRead = nullptr;
    sizeLineCount = 0;
    allocLine.Free();
    if (hSocket < 0) return;
    // close() releases the descriptor even when it reports a failure, so the
    // number is never kept: another open could already have reused it.
    const int hOld = hSocket;
    hSocket = -1;
    // EINTR is no failure here, as the descriptor is gone either way. When another error throws,
    // hSocket is already -1, so a second Close does nothing.
    if (::close(hOld) != 0 && errno != EINTR) throw clXSocket("clSOcket::Close(): close()", errno);
}

void clSocket::Bind(const clSocketAddr &Addr)
{
    // A negative length is passed as 0; cast directly to the unsigned socklen_t it would become a
    // huge one.
    const int iLen = Addr.GetSockAddrLen();
    if (bind(hSocket, Addr.GetSockAddr(), static_cast<socklen_t>(iLen < 0 ? 0 : iLen)) != 0)
        throw clXSocket("clSocket::Bind(): bind()", errno);
}

bool clSocket::Connect(const clSocketAddr &Addr, unsigned uTimeoutMs)
{
    // In non-blocking mode connect() returns at once, and the waiting is left to WaitReadWrite,
    // which can be limited in time and cancelled.
    SetBlocking(false);
    const int iLen = Addr.GetSockAddrLen();
    const int iResult =
        connect(hSocket, Addr.GetSockAddr(), static_cast<socklen_t>(iLen < 0 ? 0 : iLen));
    // Saved before SetBlocking, whose ioctl() may overwrite errno.
    const int iError = errno;
    SetBlocking(true);
    if (iResult == 0) return true;
    // After EINPROGRESS or EINTR the attempt goes on in the system, so both lead to the wait
    // instead of a second connect().
    if (iError != EINPROGRESS && iError != EINTR)
        throw clXSocket("clSocket::Connect(): connect()", iError);

    // On false the socket is blocking again but the attempt still runs; a caller that gives up
    // ends it with Close or Create.
    if (!WaitReadWrite(uTimeoutMs)) return false;
    // A failed attempt may show as writable; its error decides.
    int iSocketError = 0;
    socklen_t sizeError = sizeof(iSocketError);
    if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &iSocketError, &sizeError) != 0)
        throw clXSocket("clSocket::Connect(): getsockopt(SO_ERROR)", errno);
    if (iSocketError != 0) throw clXSocketError("clSocket::WaitReadWrite(): socket error");
    return true;
}

void clSocket::SetBlocking(bool bBlocking)
{
    int iNonBlocking = bBlocking ? 0 : 1;
    if (ioctl(hSocket, FIONBIO, &iNonBlocking) != 0)
        throw clXSocket("clSocket::SetBlocking(): ioctl(FIONBIO)", errno);
}

bool clSocket::Wait(short sEvents, unsigned uTimeoutMs, const char *cpInvalid, const char *cpPoll,
                    const char *cpError)
{
    // poll() ignores negative descriptors, so without this test a wait on a closed socket would
    // look like an ordinary time-out.
    if (hSocket < 0) throw clXSocket(cpInvalid);
    using Clock = std::chrono::steady_clock;
    // The end is fixed once on the monotonic clock, so repeated interruptions cannot stretch the
    // wait and changes of the system time do not affect it.
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(uTimeoutMs);
    long long llRemaining = uTimeoutMs;
    for (;;) {
        pollfd aEntries[2];
        pollfd &Entry = aEntries[0];
        Entry.fd = hSocket;
        Entry.events = sEvents;
        Entry.revents = 0;
        // Without a cancel object only the first entry is polled; revents of the second then stays
        // 0, so the test after poll() is valid in both cases.
        aEntries[1].fd = pCancel != nullptr ? pCancel->Descriptor() : -1;
        aEntries[1].events = POLLIN;
        aEntries[1].revents = 0;
        // Tested on each pass before poll(), so a raised cancel also ends a wait with a time-out
        // of 0.
        if (pCancel != nullptr && pCancel->IsRaised()) throw clXSocket(cpPoll, ECANCELED);
        // poll() takes an int, while an unsigned time-out may be larger. 3000000000 ms is waited
        // as a slice of 2147483647 ms and then the remaining 852516353 ms or so.
        const int iSlice = llRemaining > INT_MAX ? INT_MAX : static_cast<int>(llRemaining);
        const int iResult = poll(aEntries, pCancel != nullptr ? 2 : 1, iSlice);
        if (iResult > 0) {
            // Cancelling comes first: it throws even when the socket became ready in the same
            // poll.
            if (aEntries[1].revents != 0) throw clXSocket(cpPoll, ECANCELED);
            if (Entry.revents & POLLNVAL) throw clXSocket(cpPoll, EBADF);
            if (Entry.revents & POLLERR) throw clXSocketError(cpError);
            // A hang-up without an error also counts as ready; the receive that follows then
            // reports the close with 0.
            return true;
        }
        if (iResult < 0 && errno != EINTR) throw clXSocket(cpPoll, errno);
        // Time is up only if the slice covered all that remained; after a partial slice the loop
        // goes on.
        if (iResult == 0 && iSlice == llRemaining) return false;
        // Interrupted, or a slice of a very long wait: wait for the rest.
        const auto tLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now());
        if (tLeft.count() <= 0) {
            if (iResult == 0) return false;
            // The time ran out during an interrupted poll, which says nothing about the socket. A
            // last poll of 0 ms still finds readiness that came meanwhile.
            llRemaining = 0; // poll once more without waiting
        } else {
            llRemaining = tLeft.count();
        }
    }
}

bool clSocket::PeerClosed()
{
    if (hSocket < 0) throw clXSocket("clSocket::PeerClosed(): invalid handle");
    pollfd Entry;
    Entry.fd = hSocket;
    // POLLRDHUP is reported only when asked for, while POLLHUP always is. POLLIN is left out
    // because waiting data would make it true on an open connection.
    Entry.events = POLLRDHUP;
    Entry.revents = 0;
    int iResult;
    do
        iResult = poll(&Entry, 1, 0);
    while (iResult < 0 && errno == EINTR);
    if (iResult < 0) throw clXSocket("clSocket::PeerClosed(): poll()", errno);
    return iResult > 0 && (Entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

bool clSocket::WaitRead(unsigned uTimeoutMs)
{
    return Wait(POLLIN, uTimeoutMs, "clSocket::WaitRead(): invalid handle",
                "clSocket::WaitRead(): poll()", "clSocket::WaitRead(): socket error");
}

bool clSocket::WaitWrite(unsigned uTimeoutMs)
{
    return Wait(POLLOUT, uTimeoutMs, "clSocket::WaitWrite(): invalid handle",
                "clSocket::WaitWrite(): poll()", "clSocket::WaitWrite(): socket error");
}

bool clSocket::WaitReadWrite(unsigned uTimeoutMs)
{
    return Wait(POLLIN | POLLOUT, uTimeoutMs, "clSocket::WaitReadWrite(): invalid handle",
                "clSocket::WaitReadWrite(): poll()", "clSocket::WaitReadWrite(): socket error");
}

int clSocket::RecvOnce(void *vpBuffer, size_t sizeBuffer, int iFlags, sockaddr *spFrom,
                       socklen_t *pFromLen, const char *cpWhere)
{
    for (;;) {
        // The return value 0 is passed on as it is: the peer's close on a stream, but possibly an
        // empty datagram on a datagram socket.
        const ssize_t sResult =
            spFrom != nullptr || pFromLen != nullptr
                ? recvfrom(hSocket, vpBuffer, sizeBuffer, iFlags, spFrom, pFromLen)
                : recv(hSocket, vpBuffer, sizeBuffer, iFlags);
        if (sResult >= 0) return static_cast<int>(sResult);
        const int iError = errno;
        if (iError == EINTR) continue;
        // With MSG_DONTWAIT the caller asked not to wait, so EAGAIN is passed on unchanged instead
        // of being turned into a time-out.
        if ((iError == EAGAIN || iError == EWOULDBLOCK) && (iFlags & MSG_DONTWAIT) == 0) {
            // On a blocking socket this is the receive time-out passing.
            const int iMode = fcntl(hSocket, F_GETFL);
            // Only a blocking socket can have timed out. On a non-blocking one, or when the mode
            // cannot be read, the original error is thrown below.
            if (iMode >= 0 && (iMode & O_NONBLOCK) == 0) throw clXSocket(cpWhere, ETIMEDOUT);
        }
        throw clXSocket(cpWhere, iError);
    }
}

int clSocket::Read(char *cpBuffer, int iSize)
{
    // Rejected before the cast to size_t, which would turn -1 into an enormous buffer size.
    if (iSize < 0) throw clXSocket("clSocket::Read(): recv()", EINVAL);
    return RecvOnce(cpBuffer, static_cast<size_t>(iSize), 0, nullptr, nullptr,
                    "clSocket::Read(): recv()");
}

int clSocket::Recv(void *vpBuffer, int iSize, int iFlags)
{
    static const char *const cpWhere = "clSocket::Recv(): recv()";
    if (iSize < 0) throw clXSocket(cpWhere, EINVAL);
    // A peek goes through a single call even with MSG_WAITALL: it removes nothing, so the loop
    // below would store the same bytes again behind themselves.
    if ((iFlags & MSG_WAITALL) == 0 || (iFlags & MSG_PEEK) != 0)
        return RecvOnce(vpBuffer, static_cast<size_t>(iSize), iFlags, nullptr, nullptr, cpWhere);

    // The system's wait-all receive returns a short count both when the peer
    // closes and when the receive time-out passes; receiving again tells the
    // two apart (0 for the close, a time-out failure otherwise).
    char *cpBuffer = static_cast<char *>(vpBuffer);
    size_t sizeDone = 0;
    const size_t sizeWanted = static_cast<size_t>(iSize);
    // For 100 bytes wanted, receives of 60 and 40 give 100; 60 and then a close give 60. If the
    // time-out passes after the 60, RecvOnce throws and the caller gets no count.
    while (sizeDone < sizeWanted) {
        const int iCount =
            RecvOnce(cpBuffer + sizeDone, sizeWanted - sizeDone, iFlags, nullptr, nullptr, cpWhere);
        if (iCount == 0) break;
        sizeDone += static_cast<size_t>(iCount);
    }
    return static_cast<int>(sizeDone);
}

int clSocket::Send(const void *vpBuffer, int iSize, int iFlags)
{
    if (iSize < 0) throw clXSocket("clSocket::Send(): send()", EINVAL);
    for (;;) {
        const ssize_t sResult =
            send(hSocket, vpBuffer, static_cast<size_t>(iSize), iFlags | MSG_NOSIGNAL);
        if (sResult >= 0) return static_cast<int>(sResult);
        if (errno != EINTR) throw clXSocket("clSocket::Send(): send()", errno);
    }
}

// Appends to strLine without clearing it, so a line spread over several peeks grows call by call.
// For the peeked bytes "AB\r\nCD" it appends "AB", returns 4 with bEnd true and leaves
// sizeLineCount at 2.
size_t clSocket::GetLine(clString &strLine, bool &bEnd)
{
    const char *cpByte =
        pLineRead != nullptr ? pLineRead : static_cast<const char *>(allocLine.GetPtr());
    size_t sizeTaken = 0;
    bEnd = false;
    while (sizeLineCount > 0) {
        const char cByte = *cpByte++;
        --sizeLineCount;
        // Counts dropped CR and end bytes too, because PeekRecvLine must remove exactly this many
        // bytes from the socket.
        ++sizeTaken;
        if (cByte == '\0' || cByte == '\x04' || cByte == '\n') {
            bEnd = true;
            pLineRead = const_cast<char *>(cpByte);
            return sizeTaken;
        }
        if (cByte != '\r') strLine.AppendChar(cByte);
    }
    pLineRead = nullptr;
    return sizeTaken;
}

// Repeats three steps until an end byte is seen: peek at what is there, let GetLine scan it, then
// receive just the scanned bytes. Whatever follows the line stays in the system's buffer for a
// later Read or Recv. No other reader may use the socket meanwhile, or the bytes taken would not
// be those scanned.
unsigned clSocket::PeekRecvLine(clString &strLine)
{
    strLine.Clear();
    // Close frees the buffer, so the first line after it allocates again; later lines reuse it.
    if (allocLine.GetSize() != SOCKETOP_READBUF_SIZE) allocLine.SetSize(SOCKETOP_READBUF_SIZE);
    allocLine.Zero();
    pLineRead = nullptr;
    sizeLineCount = 0;
    char *cpBuffer = static_cast<char *>(allocLine.GetPtr());

    for (;;) {
        // The peek blocks until bytes are there, at most the receive time-out:
        // after the bytes of the last segment were taken, it waits for the next.
        const int iPeeked = RecvOnce(cpBuffer, static_cast<size_t>(SOCKETOP_READBUF_SIZE), MSG_PEEK,
                                     nullptr, nullptr, "clSocket::Recv(): recv()");
        // A result of 0 can be an empty line as well as a close, and text cut off by a close looks
        // like a complete line.
        if (iPeeked == 0) return static_cast<unsigned>(strLine.GetLength());
        if (iPeeked > SOCKETOP_READBUF_SIZE)
            throw std::runtime_error("clSocket::GetLine(): sizeRecvCount > SOCKETOP_READBUF_SIZE");
        pLineRead = nullptr;
        // Each peek starts again at the front of the buffer, so the unscanned rest of the previous
        // peek is forgotten here; it is still in the socket.
        sizeLineCount = static_cast<size_t>(iPeeked);

        bool bEnd = false;
        const size_t sizeTaken = GetLine(strLine, bEnd);
        // Take exactly the scanned bytes, so nothing after the line end leaves
        // the socket.
        const int iTaken =
            RecvOnce(cpBuffer, sizeTaken, 0, nullptr, nullptr, "clSocket::Recv(): recv()");
        if (iTaken < 0 || static_cast<size_t>(iTaken) != sizeTaken)
            throw clXSocket("clSocket::PeekRecvLine(): final recv() failed");
        if (bEnd) return static_cast<unsigned>(strLine.GetLength());
        // Reached only while no end byte has come; it keeps a peer that never ends its line from
        // growing strLine without limit.
        if (strLine.GetLength() > SOCKETOP_LINE_MAX)
            throw clXSocket("clSocket::PeekRecvLine(): line too long");
    }
}

int clSocket::SendLine(const char *cpText)
{
    clString strLine(cpText);
    if (strLine.FindChar('\n') < 0) strLine += "\n";
    const size_t sizeLine = strLine.GetLength();
    // The length is returned as an int, so a longer text is refused before anything is sent.
    if (sizeLine > static_cast<size_t>(INT_MAX))
        throw clXSocket("clSocket::SendLine(): short Send()");
    for (;;) {
        const ssize_t sResult = send(hSocket, strLine.c_str(), sizeLine, MSG_NOSIGNAL);
        if (sResult < 0 && errno == EINTR) continue;
        if (sResult < 0) throw clXSocket("clSocket::Send(): send()", errno);
        // A partly sent line is not continued. The bytes taken are already on their way, so after
        // this exception the peer may hold the start of a line.
        if (static_cast<size_t>(sResult) != sizeLine)
            throw clXSocket("clSocket::SendLine(): short Send()");
        return static_cast<int>(sResult);
    }
}

int clSocket::SendLine(const clString &strText)
{
    return SendLine(strText.c_str());
}

int clSocket::RecvFrom(char *cpBuffer, int iSize, int iFlags, sockaddr *spFrom, int *ipFromLen)
{
    static const char *const cpWhere = "clSocket::RecvFrom(): recvfrom()";
    if (iSize < 0 || (ipFromLen != nullptr && *ipFromLen < 0)) throw clXSocket(cpWhere, EINVAL);
    // The address length is an int for callers but a socklen_t for the system, so it goes through
    // a local copy. It is written back only after a successful receive; on a throw *ipFromLen
    // keeps its value.
    socklen_t sizeFrom = ipFromLen != nullptr ? static_cast<socklen_t>(*ipFromLen) : 0;
    const int iCount = RecvOnce(cpBuffer, static_cast<size_t>(iSize), iFlags, spFrom,
                                ipFromLen != nullptr ? &sizeFrom : nullptr, cpWhere);
    if (ipFromLen != nullptr) *ipFromLen = static_cast<int>(sizeFrom);
    return iCount;
}

int clSocket::SendTo(const char *cpBuffer, int iSize, int iFlags, const sockaddr *spTo, int iToLen)
{
    // Both values become unsigned below, so negative ones are refused first.
    if (iSize < 0 || iToLen < 0) throw clXSocket("clSocket::SendTo(): sendto()", EINVAL);
    for (;;) {
        const ssize_t sResult = sendto(hSocket, cpBuffer, static_cast<size_t>(iSize),
                                       iFlags | MSG_NOSIGNAL, spTo, static_cast<socklen_t>(iToLen));
        if (sResult >= 0) return static_cast<int>(sResult);
        if (errno != EINTR) throw clXSocket("clSocket::SendTo(): sendto()", errno);
    }
}

void clSocket::SetOption(int iLevel, int iOption, const void *vpValue, int iLength)
{
    if (iLength >= 0 &&
        setsockopt(hSocket, iLevel, iOption, vpValue, static_cast<socklen_t>(iLength)) == 0)
        return;
    // Taken before the message is built, since the string's allocations may change errno. A
    // negative length never reached the system, so its error is supplied here.
    const int iError = iLength < 0 ? EINVAL : errno;
    const std::string strMessage = "clSocket::SetOption(): setsockopt(..., " +
                                   std::to_string(iLevel) + "," + std::to_string(iOption) +
                                   ", ...)";
    throw clXSocket(strMessage.c_str(), iError);
}

void clSocket::SetNagle(bool bEnable)
{
    // The option is the reverse of the parameter: it switches the delay off, so enabling Nagle
    // writes 0.
    const int32_t iNoDelay = bEnable ? 0 : 1;
    try {
        SetOption(IPPROTO_TCP, TCP_NODELAY, &iNoDelay, sizeof(iNoDelay));
    } catch (const clXSocket &Inner) {
        // The new exception has no code of its own; the inner text, which already names the cause,
        // is placed behind this method's name.
        throw clXSocket((std::string("clSocket::SetNagle(): ") + Inner.what()).c_str());
    }
}

bool clSocket::AddToQoSFlow(int iTrafficType)
{
    // Per traffic type: the DSCP class of the marking and the queueing
    // priority that the default queueing discipline serves first for it.
    static const int aiDSCP[] = {0, 8, 40, 40, 56, 56};
    // Both tables are indexed by the traffic type and must stay equally long, as only the size of
    // aiDSCP is checked. Linux lets unprivileged processes set priorities from 0 to 6, and no
    // entry exceeds that.
    static const int aiPriority[] = {0, 1, 4, 6, 6, 6};
    if (hSocket < 0 || hQoS < 0) return false;
    if (iTrafficType < 0 || iTrafficType >= static_cast<int>(sizeof(aiDSCP) / sizeof(aiDSCP[0])))
        return false;

    // The DSCP fills the upper six bits of the traffic class byte, above the two ECN bits: type 3
    // gives 40 << 2 = 160, type 4 gives 56 << 2 = 224.
    const int iClass = aiDSCP[iTrafficType] << 2;
    if (hQoS == AF_INET6) {
        if (setsockopt(hSocket, IPPROTO_IPV6, IPV6_TCLASS, &iClass, sizeof(iClass)) != 0)
            return false;
        // A dual-stack socket may carry IPv4 too; its marking is optional.
        (void)setsockopt(hSocket, IPPROTO_IP, IP_TOS, &iClass, sizeof(iClass));
    } else if (setsockopt(hSocket, IPPROTO_IP, IP_TOS, &iClass, sizeof(iClass)) != 0) {
        return false;
    }
    // After IP_TOS, which resets the priority; refused priorities leave the
    // marking alone.
    (void)setsockopt(hSocket, SOL_SOCKET, SO_PRIORITY, &aiPriority[iTrafficType], sizeof(int));
    return true;
}

void clSocket::SetTimeout(unsigned uTimeoutMs)
{
    // Stored even without a socket, for the next Create to apply. If applying it to an open socket
    // throws, the new value is still kept.
    uRecvTimeout = uTimeoutMs;
    if (hSocket >= 0) ApplyTimeout();
}

void clSocket::ApplyTimeout()
{
    timeval Timeout;
    // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. 0 gives a zero
    // timeval, which the system takes as no limit.
    Timeout.tv_sec = static_cast<time_t>(uRecvTimeout / 1000);
    Timeout.tv_usec = static_cast<suseconds_t>((uRecvTimeout % 1000) * 1000);
    if (setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout)) != 0)
        throw clXSocket("clSocket::SetTimeout(): setsockopt(SO_RCVTIMEO)", errno);
}
