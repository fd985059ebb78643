#pragma once
// Sockets: clSocket wraps one BSD socket with blocking calls, explicit
// time-limited waits, a line exchange for line-based protocols and traffic
// marking; clWin32Socket is the process-wide network start-up guard.
//
// Failures throw clXSocket (the text, ": " and the errno text, or a text
// alone) and clXSocketError when a wait finds the socket in an error state.
// A closed peer makes a send throw (EPIPE), never raises SIGPIPE.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/socketaddr.h"
#include "foundation/text.h"

// Bytes of one peek of PeekRecvLine.
constexpr int32_t SOCKETOP_READBUF_SIZE = 65536;
// Longest line PeekRecvLine accepts, in bytes (CR bytes not counted).
constexpr size_t SOCKETOP_LINE_MAX = 16 * static_cast<size_t>(SOCKETOP_READBUF_SIZE);
// Receive time-out of a new socket, ms: the longest wait any caller uses.
constexpr unsigned SOCKETOP_RECV_TIMEOUT = 10000;

// Keeps the network library started while at least one instance lives. The
// system needs no start-up here, so an instance only counts.
class clWin32Socket {
public:
    clWin32Socket();
    clWin32Socket(const clWin32Socket &) = delete;
    clWin32Socket &operator=(const clWin32Socket &) = delete;
    virtual ~clWin32Socket();

private:
    static std::atomic<int32_t> lInstanceCount;
};

// A wake-up for socket waits on other threads: once Raise has been called,
// every wait of a socket that watches it (clSocket::SetCancel) ends at once
// with clXSocket (ECANCELED), until Clear. Raise, Clear and IsRaised may be
// called from any thread. Throws clXSocket when the system gives no event.
class clSocketCancel {
public:
    clSocketCancel();
    clSocketCancel(const clSocketCancel &) = delete;
    clSocketCancel &operator=(const clSocketCancel &) = delete;
    ~clSocketCancel();

    void Raise();
    void Clear();
    bool IsRaised() const { return bRaised.load(); }
    // Readable while raised.
    int Descriptor() const { return hEvent; }

private:
    int hEvent;
    std::atomic<bool> bRaised;
};

// One socket, used by one thread at a time. Blocking except inside Connect.
class clSocket {
public:
    clSocket();
    clSocket(const clSocket &) = delete;
    clSocket &operator=(const clSocket &) = delete;
    // Closes what is held; failures are swallowed.
    virtual ~clSocket();

    // Closes any socket held (as Close), then opens a new one.
    void Create(int iFamily, int iType, int iProtocol);
    // Closes the socket and empties the line state; nothing when not open.
    void Close();
    void Bind(const clSocketAddr &Addr);
    // true when connected, false when uTimeoutMs passed first (the attempt
    // stays pending). A refused or failed attempt throws clXSocketError.
    bool Connect(const clSocketAddr &Addr, unsigned uTimeoutMs);
    void SetBlocking(bool bBlocking);

    // Waits until a receive (a send, either) will not block, at most
    // uTimeoutMs; false on time-out. 0 polls. An interrupted wait goes on
    // waiting for the rest of the time.
    bool WaitRead(unsigned uTimeoutMs);
    bool WaitWrite(unsigned uTimeoutMs);
    bool WaitReadWrite(unsigned uTimeoutMs);
    // True when the peer has shut its sending side: what is waiting is all
    // that will come, so a receive will not wait for more. Does not wait.
    bool PeerClosed();

    // One receive; 0 when the peer has closed.
    int Read(char *cpBuffer, int iSize);
    // Receive with flags; with MSG_WAITALL it returns when iSize bytes came
    // or the peer closed. Every blocking receive honours the receive time-out
    // (SetTimeout): when it passes, the receive throws (ETIMEDOUT).
    int Recv(void *vpBuffer, int iSize, int iFlags);
    // One send; the bytes the system took, which may be fewer than asked.
    int Send(const void *vpBuffer, int iSize, int iFlags);
    // Reads one line into strLine and gives its length in bytes. The line
    // ends at LF, NUL or 0x04 (consumed, not stored); CR bytes are dropped.
    // No byte after the line end is taken from the socket. A peer that closes
    // first gives what came so far (0 for nothing). A line longer than
    // SOCKETOP_LINE_MAX throws.
    unsigned PeekRecvLine(clString &strLine);
    // Sends the text in one send, with "\n" appended when it holds no LF.
    int SendLine(const char *cpText);
    int SendLine(const clString &strText);
    // One datagram each way; *ipFromLen is the record's size in, its length out.
    int RecvFrom(char *cpBuffer, int iSize, int iFlags, sockaddr *spFrom, int *ipFromLen);
    int SendTo(const char *cpBuffer, int iSize, int iFlags, const sockaddr *spTo, int iToLen);
    void SetOption(int iLevel, int iOption, const void *vpValue, int iLength);
    // Nagle's algorithm on (TCP_NODELAY 0) or off (TCP_NODELAY 1).
    void SetNagle(bool bEnable);
    // Marks the socket's traffic for the traffic type (0 best effort,
    // 1 background, 2 excellent effort, 3 audio/video, 4 voice, 5 control):
    // the DSCP class in IP_TOS / IPV6_TCLASS and the matching SO_PRIORITY.
    // false when there is no socket or the system refuses the marking.
    bool AddToQoSFlow(int iTrafficType);

    // The waits of this object (WaitRead, WaitWrite, WaitReadWrite and so
    // Connect) also end when pCancel is raised: clXSocket with the poll's
    // text and ECANCELED. Null (the default) watches nothing. The object must
    // outlive its use here. Blocking receives do not watch it: wait first.
    void SetCancel(clSocketCancel *pNewCancel) { pCancel = pNewCancel; }

    // Receive time-out in ms for every blocking receive of this object, also
    // for sockets created later; 0 waits without limit.
    void SetTimeout(unsigned uTimeoutMs);
    unsigned GetTimeout() const { return uRecvTimeout; }

private:
    // Waits for the poll events; cpWhere names the wait in messages.
    bool Wait(short sEvents, unsigned uTimeoutMs, const char *cpInvalid, const char *cpPoll,
              const char *cpError);
    // One receive call, made again when interrupted; the receive time-out
    // passing on a blocking socket throws ETIMEDOUT.
    int RecvOnce(void *vpBuffer, size_t sizeBuffer, int iFlags, sockaddr *spFrom,
                 socklen_t *pFromLen, const char *cpWhere);
    // Applies uRecvTimeout to the open socket.
    void ApplyTimeout();
    // Steps of PeekRecvLine: scans the peeked bytes from pLineRead, appending
    // to strLine; gives the bytes taken and whether an end byte was seen.
    size_t GetLine(clString &strLine, bool &bEnd);

    char *pLineRead;         // scan position in allocLine, null for its start
    size_t sizeLineCount;    // peeked bytes not scanned yet
    clAlloc allocLine;       // peek buffer, SOCKETOP_READBUF_SIZE bytes once used
    int hSocket;             // descriptor, -1 when there is no socket
    int hQoS;                // family whose traffic class marks the socket, -1 for none
    unsigned uRecvTimeout;   // ms, 0 for no limit
    clSocketCancel *pCancel; // watched by the waits, or null
};
