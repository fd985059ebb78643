/*
 * Exercises clSocket against real kernel sockets: TCP and UDP over loopback and, inside a private
 * network, multicast. Most TCP tests take one path: LoopbackPeer listens, its Connect joins the
 * socket under test to it, the peer sends or closes through plain system calls, and the test
 * compares what clSocket returns or throws. Many failures are recognised by their message text,
 * which MessageOf captures. Where the peer must write while the socket reads, it does so on a
 * second thread that is joined before the peer is destroyed.
 */
#include "foundation/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "foundation/socketaddr.h"
#include "tests/support/netns.h"

namespace {

std::string Text(const clString &strText)
{
    // The explicit length keeps embedded NUL bytes, so a line that wrongly contained one would
    // compare unequal instead of being cut short.
    return std::string(strText.c_str(), strText.GetLength());
}

// Turns the outcome of a call into a string. When nothing is thrown the result is a fixed text
// that matches no expected message, so the comparison itself fails and prints why.
template <typename Fn> std::string MessageOf(Fn fnCall)
{
    try {
        fnCall();
    } catch (const std::exception &Error) {
        return Error.what();
    }
    return "(nothing thrown)";
}

bool StartsWith(const std::string &strText, const std::string &strStart)
{
    // With start position 0, rfind can match only at index 0, so this is a prefix test that does
    // not search the rest of the text.
    return strText.rfind(strStart, 0) == 0;
}

// The far end of a loopback TCP connection, made with plain system calls.
class LoopbackPeer {
public:
    // The backlog matters only to the test that needs a full queue, which passes 0.
    explicit LoopbackPeer(int iBacklog = 4)
    {
        hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Local;
        // Zeroing leaves the port at 0, so the kernel picks a free one at bind. getsockname then
        // reads the chosen port back, and Addr gets the complete address.
        std::memset(&Local, 0, sizeof(Local));
        Local.sin_family = AF_INET;
        Local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Assertions that return early cannot be used in a constructor, so the checks here are the
        // kind that record a failure and go on.
        EXPECT_EQ(bind(hListen, reinterpret_cast<sockaddr *>(&Local), sizeof(Local)), 0);
        EXPECT_EQ(listen(hListen, iBacklog), 0);
        socklen_t sizeLocal = sizeof(Local);
        getsockname(hListen, reinterpret_cast<sockaddr *>(&Local), &sizeLocal);
        Addr.Set(reinterpret_cast<const sockaddr *>(&Local), sizeof(Local));
    }
    ~LoopbackPeer()
    {
        ClosePeer();
        close(hListen);
    }

    // Connects the socket (the connect completes in the listen queue) and
    // takes the connection.
    void Connect(clSocket &Socket)
    {
        // Create runs here, so options that need a descriptor can be set only after Connect. A
        // failed assertion below leaves only this function; the calling test goes on with hPeer at
        // -1.
        Socket.Create(AF_INET, SOCK_STREAM, 0);
        ASSERT_TRUE(Socket.Connect(Addr, 5000));
        hPeer = accept4(hListen, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(hPeer, 0);
    }
    void Send(const std::string &strBytes) const
    {
        // send may take only part of the bytes, so the loop resumes at the first one not yet
        // taken. MSG_NOSIGNAL turns a vanished reader into an error return instead of a SIGPIPE
        // that would end the test program.
        size_t sizeDone = 0;
        while (sizeDone < strBytes.size()) {
            const ssize_t sSent =
                send(hPeer, strBytes.data() + sizeDone, strBytes.size() - sizeDone, MSG_NOSIGNAL);
            if (sSent <= 0) return; // the test's side has gone
            sizeDone += static_cast<size_t>(sSent);
        }
    }
    // Up to sizeWanted bytes, or fewer when the other side closes.
    std::string Receive(size_t sizeWanted) const
    {
        std::string strBytes(sizeWanted, '\0');
        // MSG_WAITALL blocks until all the bytes are there or the connection ends. A receive error
        // and a plain close both come back as an empty string.
        const ssize_t sGot = recv(hPeer, &strBytes[0], sizeWanted, MSG_WAITALL);
        strBytes.resize(sGot > 0 ? static_cast<size_t>(sGot) : 0);
        return strBytes;
    }
    void ClosePeer()
    {
        if (hPeer >= 0) close(hPeer);
        // Resetting to -1 makes a second call harmless. The destructor calls this again after
        // tests that closed the peer early, and by then the number could belong to another
        // descriptor.
        hPeer = -1;
    }

    clSocketAddrIPv4 Addr;
    int hListen = -1;
    // The accepted connection, or -1 before Connect and after ClosePeer.
    int hPeer = -1;

private:
    // A copy would close the same two descriptors a second time.
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;
};

// Everything the socket still holds after a line, read until the peer's close.
std::string Rest(clSocket &Socket)
{
    std::string strRest;
    char aBuffer[4096];
    for (;;) {
        const int iCount = Socket.Recv(aBuffer, sizeof(aBuffer), 0);
        if (iCount <= 0) return strRest;
        strRest.append(aBuffer, static_cast<size_t>(iCount));
    }
}

// One connection's worth of input with the expected outcome: each entry of vecLines is the result
// of one PeekRecvLine call, in order, and strRest is what plain receives find afterwards. An empty
// entry stands for an empty line as well as for a close with no bytes left.
struct LineCase {
    const char *cpName;
    std::string strSent; // the peer closes after sending it
    std::vector<std::string> vecLines;
    std::string strRest;
};

// PeekRecvLine must take a line and its terminator and nothing behind it. For "a\rb\r\nz" both CRs
// are dropped, the call returns 2 for "ab", and the "z" is still there for Recv.
TEST(SocketLines, LineEndsAndWhatStaysInTheSocket)
{
    // Texts with a NUL inside are built with an explicit length, since a plain literal would stop
    // at the NUL: "abc\0def" counts 7 bytes. The literal after \x04 is split because d, e and f
    // are hex digits and would be read as part of the escape.
    const LineCase aCases[] = {
        {"CR LF removed", "abc\r\ndef", {"abc"}, "def"},
        {"LF", "GET / HTTP/1.1\nHost: x\n", {"GET / HTTP/1.1", "Host: x"}, ""},
        {"NUL ends a line", std::string("abc\0def", 7), {"abc"}, "def"},
        {"0x04 ends a line",
         "abc\x04"
         "def",
         {"abc"},
         "def"},
        {"inner CR dropped", "a\rb\r\nz", {"ab"}, "z"},
        {"empty line", "\nnext", {""}, "next"},
        {"close mid-line", "partial", {"partial", ""}, ""},
        {"nothing at all", "", {""}, ""},
        {"binary after the line",
         std::string("OK\n\x01\x02\0\x03", 7),
         {"OK"},
         std::string("\x01\x02\0\x03", 4)},
    };
    for (const LineCase &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        LoopbackPeer Peer;
        clSocket Socket;
        Peer.Connect(Socket);
        Peer.Send(Case.strSent);
        Peer.ClosePeer();
        // Old content shows whether a call that yields an empty line really clears the string.
        clString strLine("stale");
        for (const std::string &strExpected : Case.vecLines) {
            EXPECT_EQ(Socket.PeekRecvLine(strLine), strExpected.size());
            EXPECT_EQ(Text(strLine), strExpected);
        }
        EXPECT_EQ(Rest(Socket), Case.strRest);
    }
}

// The first line's CR ends one piece and its LF starts the next, so the line end itself is split
// across two arrivals.
TEST(SocketLines, LineInSeveralSegmentsComesBackWhole)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    // A writer that sends the line in pieces, with pauses so that they
    // arrive as separate segments, and then more than one peek can hold.
    const std::string strLong(3 * SOCKETOP_READBUF_SIZE + 17, 'x');
    std::thread Writer([&] {
        for (const char *cpPiece : {"<?xml ", "version=\"1.0\"?>", "<reply/>\r", "\nafter"}) {
            Peer.Send(cpPiece);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The leading line feed completes "after", which until now has no end. The long line then
        // needs several rounds of peeking before its own line feed is seen.
        Peer.Send("\n" + strLong + "\nend");
        Peer.ClosePeer();
    });
    clString strLine;
    // 6 + 15 + 8 characters from the three pieces; the CR is not counted.
    EXPECT_EQ(Socket.PeekRecvLine(strLine), 29u);
    EXPECT_EQ(Text(strLine), "<?xml version=\"1.0\"?><reply/>");
    EXPECT_EQ(Socket.PeekRecvLine(strLine), 5u);
    EXPECT_EQ(Text(strLine), "after");
    EXPECT_EQ(Socket.PeekRecvLine(strLine), strLong.size());
    EXPECT_TRUE(Text(strLine) == strLong);
    char aEnd[8] = {0};
    // The peer closes after three bytes, so wait-all returns 3 instead of 8. The zeroed rest of
    // the buffer terminates the string for the comparison below.
    EXPECT_EQ(Socket.Recv(aEnd, 8, MSG_WAITALL), 3);
    EXPECT_STREQ(aEnd, "end");
    // A thread object destroyed while still joinable ends the program, so the checks above are
    // ones that do not return early.
    Writer.join();
}

TEST(SocketLines, EndlessLineIsCutOffWithAnError)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    std::thread Writer([&] {
        const std::string strChunk(SOCKETOP_READBUF_SIZE, 'y');
        // Sends more than SOCKETOP_LINE_MAX bytes without any line end, so the limit is passed
        // while data is still coming.
        for (size_t sizeSent = 0; sizeSent <= SOCKETOP_LINE_MAX + 2 * strChunk.size();
             sizeSent += strChunk.size())
            Peer.Send(strChunk);
    });
    clString strLine;
    EXPECT_EQ(MessageOf([&] { Socket.PeekRecvLine(strLine); }),
              "clSocket::PeekRecvLine(): line too long");
    // The order matters: with nobody reading, the writer can be blocked on full buffers, and a
    // join before this close could wait forever.
    Socket.Close(); // the writer's sends now fail and it ends
    Writer.join();
}

TEST(SocketTimeouts, SilentPeerEndsABlockingReceive)
{
    // PeekRecvLine is expected to fail with this same text, so its time-out must surface under the
    // name of Recv.
    const std::string strTimedOut =
        std::string("clSocket::Recv(): recv(): ") + std::strerror(ETIMEDOUT);
    LoopbackPeer Peer;
    clSocket Socket;
    // Set before any descriptor exists. Connect calls Create afterwards, so the value has to carry
    // over to the new socket.
    Socket.SetTimeout(100);
    EXPECT_EQ(Socket.GetTimeout(), 100u);
    Peer.Connect(Socket);

    // Half a line, then silence.
    Peer.Send("abc");
    clString strLine;
    EXPECT_EQ(MessageOf([&] { Socket.PeekRecvLine(strLine); }), strTimedOut);

    // Five of sixteen bytes, then silence: a time-out, not a short count.
    Peer.Send("12345");
    char aBuffer[16];
    EXPECT_EQ(MessageOf([&] { Socket.Recv(aBuffer, 16, MSG_WAITALL); }), strTimedOut);
    // This can time out only because the failed wait-all above already took the five bytes; had
    // they stayed in the socket, they would be returned at once.
    EXPECT_EQ(MessageOf([&] { Socket.Recv(aBuffer, 16, 0); }), strTimedOut);
    EXPECT_EQ(MessageOf([&] { Socket.Read(aBuffer, 16); }),
              std::string("clSocket::Read(): recv(): ") + std::strerror(ETIMEDOUT));

    // A short count with wait-all means the peer closed.
    Peer.Send("xyz");
    Peer.ClosePeer();
    EXPECT_EQ(Socket.Recv(aBuffer, 16, MSG_WAITALL), 3);
    EXPECT_EQ(Socket.Recv(aBuffer, 16, MSG_WAITALL), 0);
}

// Wait-all has to bridge the pause: 7 bytes, then 9, make the 16 asked for. The 17th byte of the
// buffer stays zero and ends the string.
TEST(SocketTimeouts, WaitAllCollectsPiecesThatArriveApart)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    std::thread Writer([&] {
        Peer.Send("0123456");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Peer.Send("789abcdef");
    });
    char aBuffer[17] = {0};
    EXPECT_EQ(Socket.Recv(aBuffer, 16, MSG_WAITALL), 16);
    EXPECT_STREQ(aBuffer, "0123456789abcdef");
    Writer.join();
}

TEST(SocketTimeouts, WaitsReturnFalseWhenNothingHappens)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    EXPECT_FALSE(Socket.WaitRead(0));
    EXPECT_FALSE(Socket.WaitRead(30));
    EXPECT_TRUE(Socket.WaitWrite(0));
    // Nothing has been sent yet, so being writable alone is enough for the combined wait.
    EXPECT_TRUE(Socket.WaitReadWrite(0));
    Peer.Send("x");
    EXPECT_TRUE(Socket.WaitRead(5000));
    char cByte = 0;
    EXPECT_EQ(Socket.Read(&cByte, 1), 1);
    EXPECT_EQ(cByte, 'x');
    Peer.ClosePeer();
    EXPECT_TRUE(Socket.WaitRead(5000)); // the close is readable
    EXPECT_EQ(Socket.Read(&cByte, 1), 0);
}

// PeerClosed tells a peer that shut its side while bytes still wait from one
// that only paused; it never waits and never takes a byte.
TEST(SocketTimeouts, PeerClosedSeesTheCloseBehindWaitingBytes)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    EXPECT_FALSE(Socket.PeerClosed());
    Peer.Send("part of a line");
    // Makes sure the bytes have arrived, so the next check shows that waiting data alone does not
    // count as a close.
    ASSERT_TRUE(Socket.WaitRead(5000));
    EXPECT_FALSE(Socket.PeerClosed());
    Peer.ClosePeer();
    // The close reaches the socket a moment after ClosePeer returns, and PeerClosed does not wait
    // for it. The test polls, with an upper bound so that a failure ends in an error and not in a
    // hang.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Socket.PeerClosed() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Socket.PeerClosed());
    clString strLine;
    // All 14 bytes are still there, so none of the PeerClosed calls above took any.
    EXPECT_EQ(Socket.PeekRecvLine(strLine), 14u);
    EXPECT_STREQ(strLine.c_str(), "part of a line");
    // Never created, so there is no descriptor to ask, and the call throws instead of answering
    // false.
    clSocket Closed;
    EXPECT_THROW(Closed.PeerClosed(), clXSocket);
}

TEST(SocketTimeouts, ConnectToAPeerThatNeverAnswersTimesOut)
{
    // A listener whose queue is full drops further connection requests.
    LoopbackPeer Peer(0);
    std::vector<int> vecFillers;
    // Each round parks one connection and then probes with a short time-out. The first probe that
    // gets no answer shows that the queue is full and ends the loop; nothing here accepts, so the
    // queue does not drain.
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, so that connect returns at once even when the listener drops the request.
        const int hFiller = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(hFiller, Peer.Addr.GetSockAddr(),
                static_cast<socklen_t>(Peer.Addr.GetSockAddrLen()));
        vecFillers.push_back(hFiller);
        clSocket Probe;
        Probe.Create(AF_INET, SOCK_STREAM, 0);
        if (!Probe.Connect(Peer.Addr, 100)) break;
    }
    clSocket Socket;
    Socket.Create(AF_INET, SOCK_STREAM, 0);
    // A time-out is reported as false, unlike a refused connection, which throws.
    EXPECT_FALSE(Socket.Connect(Peer.Addr, 150));
    // Still open and blocking; Create starts over.
    EXPECT_NO_THROW(Socket.Create(AF_INET, SOCK_STREAM, 0));
    for (const int hFiller : vecFillers)
        close(hFiller);
}

TEST(SocketErrors, RefusedConnectIsASocketError)
{
    // A port that nothing listens on: bound once, then released.
    clSocketAddrIPv4 Free;
    {
        // The destructor closes the listener at the end of this block; the copied address outlives
        // it.
        LoopbackPeer Gone;
        Free = Gone.Addr;
    }
    clSocket Socket;
    Socket.Create(AF_INET, SOCK_STREAM, 0);
    try {
        // The refusal shows up while Connect waits for the result, which is why the expected
        // message names WaitReadWrite. An exception of an unrelated type would escape the handler
        // and fail the test.
        Socket.Connect(Free, 5000);
        ADD_FAILURE() << "connect succeeded";
    } catch (const clXSocketError &Error) {
        EXPECT_STREQ(Error.what(), "clSocket::WaitReadWrite(): socket error");
    }
}

TEST(SocketErrors, WaitsWithoutASocketThrowInvalidHandle)
{
    clSocket Socket;
    EXPECT_EQ(MessageOf([&] { Socket.WaitRead(0); }), "clSocket::WaitRead(): invalid handle");
    EXPECT_EQ(MessageOf([&] { Socket.WaitWrite(0); }), "clSocket::WaitWrite(): invalid handle");
    EXPECT_EQ(MessageOf([&] { Socket.WaitReadWrite(0); }),
              "clSocket::WaitReadWrite(): invalid handle");
    // Without a descriptor the marking reports false where the waits throw, and Close may be
    // repeated freely.
    EXPECT_FALSE(Socket.AddToQoSFlow(3));
    EXPECT_NO_THROW(Socket.Close());
    EXPECT_NO_THROW(Socket.Close());
}

TEST(SocketErrors, SendingToAClosedPeerThrowsInsteadOfKillingTheProcess)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    Peer.ClosePeer();
    // The first sends may still be taken; the peer's reset then fails them.
    std::string strMessage;
    // The kernel accepts data until the reset comes back, so the number of successful sends is not
    // fixed. The loop stops at the first error, and the pause gives the reset time to arrive. Only
    // the start of the message is compared, as the system's reason can differ.
    for (int i = 0; i < 100 && strMessage.empty(); ++i) {
        try {
            Socket.Send("data", 4, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } catch (const clXSocket &Error) {
            strMessage = Error.what();
        }
    }
    EXPECT_TRUE(StartsWith(strMessage, "clSocket::Send(): send(): ")) << strMessage;
    EXPECT_TRUE(
        StartsWith(MessageOf([&] { Socket.SendLine("abc"); }), "clSocket::Send(): send(): "));
}

TEST(SocketErrors, OptionFailuresNameLevelAndOption)
{
    clSocket Socket;
    Socket.Create(AF_INET, SOCK_DGRAM, 0);
    const int32_t iValue = 1;
    // The message carries level and option as numbers, followed by the system's text for the
    // error.
    EXPECT_EQ(MessageOf([&] { Socket.SetOption(SOL_SOCKET, 9999, &iValue, sizeof(iValue)); }),
              "clSocket::SetOption(): setsockopt(..., " + std::to_string(SOL_SOCKET) +
                  ",9999, ...): " + std::strerror(ENOPROTOOPT));
    // Nagle's switch exists for stream sockets only.
    EXPECT_TRUE(StartsWith(MessageOf([&] { Socket.SetNagle(false); }),
                           "clSocket::SetNagle(): clSocket::SetOption(): setsockopt(..., " +
                               std::to_string(IPPROTO_TCP) + "," + std::to_string(TCP_NODELAY) +
                               ", ...): "));
}

// A line feed anywhere in the text suppresses the added one, not just one at the end: "a\nb" goes
// out unchanged, while the empty text becomes a single "\n".
TEST(SocketLines, SendLineAddsALineFeedOnlyWhenTheTextHasNone)
{
    struct {
        const char *cpText;
        std::string strOnWire;
    } aCases[] = {
        {"abc", "abc\n"},
        {"a\nb", "a\nb"},
        {"GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\n"},
        {"", "\n"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpText);
        LoopbackPeer Peer;
        clSocket Socket;
        Peer.Connect(Socket);
        // The count includes the added line feed, so "abc" gives 4. Both overloads send the same
        // case, and the peer should find "abc\nabc\n".
        EXPECT_EQ(Socket.SendLine(Case.cpText), static_cast<int>(Case.strOnWire.size()));
        EXPECT_EQ(Socket.SendLine(clString(Case.cpText)), static_cast<int>(Case.strOnWire.size()));
        // Receive asks for 64 bytes, more than any case sends, and so returns only once this side
        // has closed.
        Socket.Close();
        EXPECT_EQ(Peer.Receive(64), Case.strOnWire + Case.strOnWire);
    }
}

TEST(SocketBasics, CreateOnAnOpenSocketClosesItFirst)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    // Left unread on purpose: Create must drop the old connection even with data waiting. Closing
    // then may reset the connection instead of ending it normally, and Receive gives an empty
    // string either way.
    Peer.Send("pending line\n");
    Socket.Create(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(Peer.Receive(1), ""); // the old connection has ended
    EXPECT_EQ(MessageOf([&] { Socket.Send("x", 1, 0); }),
              std::string("clSocket::Send(): send(): ") +
                  std::strerror(EPIPE)); // not connected yet
}

TEST(SocketBasics, NagleAndTrafficMarking)
{
    LoopbackPeer Peer;
    clSocket Socket;
    Peer.Connect(Socket);
    EXPECT_NO_THROW(Socket.SetNagle(false));
    EXPECT_NO_THROW(Socket.SetNagle(true));
    // Of the values tried, 3 is accepted while 9 and -1 are refused with false, not with an
    // exception.
    EXPECT_TRUE(Socket.AddToQoSFlow(3));
    EXPECT_FALSE(Socket.AddToQoSFlow(9));
    EXPECT_FALSE(Socket.AddToQoSFlow(-1));

    clSocket Socket6;
    // Marking needs no connection, only an IPv4 or IPv6 socket; the local socket below is refused.
    Socket6.Create(AF_INET6, SOCK_STREAM, 0);
    EXPECT_TRUE(Socket6.AddToQoSFlow(3));
    clSocket Local;
    Local.Create(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_FALSE(Local.AddToQoSFlow(3));
}

// select can handle only descriptors below 1024, so this fails if a wait is ever built on it.
TEST(SocketBasics, DescriptorsAbove1024Work)
{
    rlimit Limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Limit), 0);
    const rlimit Saved = Limit;
    // The soft limit may be raised up to the hard limit without privileges; if even that is too
    // low, the test cannot run.
    if (Limit.rlim_cur < 1200) {
        if (Limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit is below 1200";
        Limit.rlim_cur = 1200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Limit), 0);
    }
    std::vector<int> vecFillers;
    for (;;) {
        const int hFiller = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(hFiller, 0);
        vecFillers.push_back(hFiller);
        // open returns the lowest free number, so once it reaches 1100 all numbers below are in
        // use, and the listener, the socket and the accepted peer land above.
        if (hFiller >= 1100) break;
    }
    {
        LoopbackPeer Peer;
        clSocket Socket;
        Peer.Connect(Socket);
        EXPECT_FALSE(Socket.WaitRead(10));
        Peer.Send("high\n");
        EXPECT_TRUE(Socket.WaitRead(5000));
        clString strLine;
        EXPECT_EQ(Socket.PeekRecvLine(strLine), 4u);
        EXPECT_TRUE(Socket.WaitWrite(5000));
    }
    for (const int hFiller : vecFillers)
        close(hFiller);
    setrlimit(RLIMIT_NOFILE, &Saved);
}

TEST(SocketDatagrams, SendToAndReceiveFromOverLoopback)
{
    // The peer: a plain UDP socket on 127.0.0.1.
    const int hPeer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in PeerAddr;
    std::memset(&PeerAddr, 0, sizeof(PeerAddr));
    PeerAddr.sin_family = AF_INET;
    PeerAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(hPeer, reinterpret_cast<sockaddr *>(&PeerAddr), sizeof(PeerAddr)), 0);
    socklen_t sizePeer = sizeof(PeerAddr);
    getsockname(hPeer, reinterpret_cast<sockaddr *>(&PeerAddr), &sizePeer);
    clSocketAddrIPv4 Target;
    Target.Set(reinterpret_cast<const sockaddr *>(&PeerAddr), sizeof(PeerAddr));

    clSocket Socket;
    Socket.Create(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose; the peer learns the port from the sender address of the
    // query.
    Socket.Bind(clSocketAddrIPv4("127.0.0.1", 0));
    const char aQuery[] = "<discover/>";
    // sizeof counts the terminating NUL, so 12 bytes travel for 11 characters and the receiver can
    // compare the buffer as a string.
    EXPECT_EQ(
        Socket.SendTo(aQuery, sizeof(aQuery), 0, Target.GetSockAddr(), Target.GetSockAddrLen()),
        static_cast<int>(sizeof(aQuery)));

    char aBuffer[64] = {0};
    sockaddr_in From;
    socklen_t sizeFrom = sizeof(From);
    ASSERT_EQ(recvfrom(hPeer, aBuffer, sizeof(aBuffer), 0, reinterpret_cast<sockaddr *>(&From),
                       &sizeFrom),
              static_cast<ssize_t>(sizeof(aQuery)));
    EXPECT_STREQ(aBuffer, aQuery);
    ASSERT_EQ(sendto(hPeer, "reply", 5, 0, reinterpret_cast<sockaddr *>(&From), sizeFrom), 5);

    ASSERT_TRUE(Socket.WaitRead(5000));
    clSocketAddrIPv4 Sender; // filled by the receive
    // In and out: the room for the address goes in, and the size actually written comes back, 16
    // for an IPv4 address.
    int iSenderLen = Sender.GetSockAddrLen();
    EXPECT_EQ(Socket.RecvFrom(aBuffer, sizeof(aBuffer), 0,
                              const_cast<sockaddr *>(Sender.GetSockAddr()), &iSenderLen),
              5);
    EXPECT_EQ(iSenderLen, 16);
    // The reply has no NUL and the buffer still holds the tail of the query, so exactly five bytes
    // are compared.
    EXPECT_EQ(std::string(aBuffer, 5), "reply");
    clString strFrom;
    EXPECT_EQ(Text(Sender.AsStringWithPort(strFrom)),
              "127.0.0.1:" + std::to_string(ntohs(PeerAddr.sin_port)));
    EXPECT_FALSE(Socket.WaitRead(20)); // nothing more: the discovery loop's end
    close(hPeer);
}

// Discovery's pattern: datagrams to a multicast group, in a private network.

TEST(SocketMulticast, IPv4GroupOnLoopback)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        clSocket Listener;
        Listener.Create(AF_INET, SOCK_DGRAM, 0);
        Listener.Bind(clSocketAddrIPv4(nullptr, 43210));
        ip_mreqn Join;
        std::memset(&Join, 0, sizeof(Join));
        inet_pton(AF_INET, "239.192.0.199", &Join.imr_multiaddr);
        // Names the interface explicitly, so the membership does not depend on the routing table.
        Join.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
        // Must come before the send: a datagram that arrives while nobody has joined the group is
        // dropped, not kept.
        Listener.SetOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &Join, sizeof(Join));

        clSocket Sender;
        Sender.Create(AF_INET, SOCK_DGRAM, 0);
        Sender.Bind(clSocketAddrIPv4(nullptr, 0));
        clSocketAddrIPv4 Group;
        Group.Set("239.192.0.199", 43210);
        EXPECT_EQ(Sender.SendTo("query", 6, 0, Group.GetSockAddr(), Group.GetSockAddrLen()), 6);

        ASSERT_TRUE(Listener.WaitRead(5000));
        char aBuffer[16] = {0};
        clSocketAddrIPv4 From;
        int iFromLen = From.GetSockAddrLen();
        EXPECT_EQ(Listener.RecvFrom(aBuffer, sizeof(aBuffer), 0,
                                    const_cast<sockaddr *>(From.GetSockAddr()), &iFromLen),
                  6);
        EXPECT_STREQ(aBuffer, "query");
        EXPECT_EQ(iFromLen, 16);
        EXPECT_EQ(From.GetSockAddr()->sa_family, AF_INET);
    });
    // The reason is passed on, so a machine that cannot provide the private network reports a skip
    // and not a failure.
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

TEST(SocketMulticast, IPv6GroupThroughTheInterfaceOfTheDualStackTable)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        // Returns from the lambda only; the test function carries on after RunInPrivateNetwork.
        if (!RunNetworkCommand("ip link add aurv0 type veth peer name aurv1"))
            GTEST_SKIP() << "ip(8) cannot make a veth pair here";
        ASSERT_TRUE(RunNetworkCommand("ip addr add 192.0.2.1/24 dev aurv0"));
        // nodad skips duplicate address detection, during which the address could not yet be used
        // as a source.
        ASSERT_TRUE(RunNetworkCommand("ip -6 addr add 2001:db8::1/64 dev aurv0 nodad"));
        // A veth end has a carrier only while its partner is up as well, so both ends are needed
        // although traffic uses just aurv0.
        ASSERT_TRUE(RunNetworkCommand("ip link set aurv1 up"));
        ASSERT_TRUE(RunNetworkCommand("ip link set aurv0 up"));
        // The system adds its own multicast route only some time after the
        // link comes up; this one is there at once.
        ASSERT_TRUE(RunNetworkCommand("ip -6 route add ff00::/8 dev aurv0 metric 5"));

        clSocketAddrDualStack Interfaces;
        // Runs after the link exists, so that aurv0 can be found in the table with its index.
        Interfaces.InitInterfaces();
        const auto Iter = Interfaces.mapInterfaces.find(clString("aurv0"));
        ASSERT_NE(Iter, Interfaces.mapInterfaces.end());
        const int32_t iIndex = Iter->second.iIndex;
        ASSERT_GT(iIndex, 0);

        clSocket Listener;
        Listener.Create(AF_INET6, SOCK_DGRAM, 0);
        Listener.Bind(clSocketAddrIPv6(nullptr, 43210));
        ipv6_mreq Join;
        std::memset(&Join, 0, sizeof(Join));
        inet_pton(AF_INET6, "ff02::c7", &Join.ipv6mr_multiaddr);
        // ff02:: addresses are valid on one link only, so the group has to be joined on the same
        // interface the sender uses below.
        Join.ipv6mr_interface = static_cast<unsigned>(iIndex);
        Listener.SetOption(IPPROTO_IPV6, IPV6_JOIN_GROUP, &Join, sizeof(Join));

        // One socket for both families, sending through the chosen interface.
        clSocket Sender;
        Sender.Create(AF_INET6, SOCK_DGRAM, 0);
        const int32_t iV6Only = 0;
        // Has to precede Bind, because the kernel refuses to change this option on a bound socket.
        Sender.SetOption(IPPROTO_IPV6, IPV6_V6ONLY, &iV6Only, sizeof(iV6Only));
        // Picks the outgoing interface for multicast by its index from the table. The sender's own
        // host gets a copy because multicast loops back by default, which is how the listener
        // receives it.
        Sender.SetOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, &iIndex, sizeof(iIndex));
        Sender.Bind(clSocketAddrIPv6(nullptr, 0));
        clSocketAddrIPv6 Group;
        Group.Set("ff02::c7", 43210);
        EXPECT_EQ(Sender.SendTo("query6", 7, 0, Group.GetSockAddr(), Group.GetSockAddrLen()), 7);

        ASSERT_TRUE(Listener.WaitRead(5000));
        char aBuffer[16] = {0};
        clSocketAddrIPv6 From;
        int iFromLen = From.GetSockAddrLen();
        EXPECT_EQ(Listener.RecvFrom(aBuffer, sizeof(aBuffer), 0,
                                    const_cast<sockaddr *>(From.GetSockAddr()), &iFromLen),
                  7);
        // The size of an IPv6 socket address, against 16 for IPv4.
        EXPECT_EQ(iFromLen, 28);
        EXPECT_STREQ(aBuffer, "query6");
    });
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

} // namespace
