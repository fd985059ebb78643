#pragma once
// A simulated network audio endpoint for the network engine's tests: a TCP
// listener on loopback that sends each connection a challenge, checks the
// client's random value and digest under its own test key, and then answers
// request lines from a script, recording every request and every byte the
// client sent after its handshake. Scripted misbehaviour: a bad checksum, a
// challenge cut short or stalled, and replies that are missing, late, closed,
// endless or huge.
//
// Header-only, for the programs that link the network engine (and with it
// the cipher module the check uses).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xml.h"
#include "outputs/cipher/anubis.h"
#include "outputs/cipher/whirlpool.h"

class SimEndpoint {
public:
    // What the endpoint does with one request line.
    struct Reply {
        enum Kind {
            kLine,      // strText then its end byte (after iDelayMs)
            kNone,      // nothing; the endpoint reads on
            kClose,     // closes the connection (after iDelayMs)
            kNoLineEnd, // strText without an end byte, then stays silent
            kHuge,      // a line of cbHuge bytes without an end byte
            kCut,       // strText without an end byte, then closes
            kPieces,    // strText in three pieces 20 ms apart, then its end byte
        };
        Kind eKind = kLine;
        std::string strText;
        char cEnd = '\n';
        int iDelayMs = 0;
        size_t cbHuge = 0;
    };
    // Shorthands for the common replies.
    static Reply Result(const std::string &strResult, const std::string &strError = "",
                        const std::string &strChildren = "")
    {
        Reply R;
        R.strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation result=\"" +
                    strResult + "\"" + (strError.empty() ? "" : " error=\"" + strError + "\"") +
                    ">" + strChildren + "</operation></xml>";
        return R;
    }

    struct Script {
        enum Challenge {
            kGood,        // random bytes with the right checksum
            kBadChecksum, // the checksum one too large
            kZero,        // sixteen zero bytes
            kCut,         // cbChallenge bytes, then close
            kStall,       // cbChallenge bytes, then silence
        };
        Challenge eChallenge = kGood;
        size_t cbChallenge = 10;
        // The reply to a request of that "type"; without one, result 1. A
        // "data" operation is never answered.
        std::function<Reply(const std::string &strType, clXmlElement &Operation)> fnReply;
        // The audio: false keeps no copy of it (for long runs); a pause before
        // every read; after the reply to "start", read nothing more; or close
        // once that many bytes of audio came.
        bool bRecordAudio = true;
        int iReadDelayMs = 0;
        bool bStopReadingAfterStart = false;
        size_t cbCloseAfterAudio = 0;
        // While it returns true the endpoint reads nothing (asked before every read).
        std::function<bool()> fnHoldReading;
    };

    struct Request {
        std::string strLine; // as received, without its line feed
        std::string strType;
        std::map<std::string, std::string> mapAttributes; // all but "type"
    };
    struct Connection {
        std::vector<uint8_t> vecChallenge;
        bool bAnswered = false; // the client sent all 80 bytes of its answer
        bool bVerified = false; // ... and its digest matched
        std::vector<uint8_t> vecRandom;
        std::vector<Request> vecRequests;
        std::string strBytes; // every byte after the client's 80, in order
        // The audio as "start" announced it: the payload of every stream frame
        // (and how many end frames came), the words of every "data" operation.
        int iPeerPort = 0; // the client's own port of the connection
        std::vector<std::string> vecFrames;
        int iEndFrames = 0;
        std::string strData;
        size_t cbAudio = 0;
    };

    // Listens on the loopback address of the family (or on cpAddress).
    SimEndpoint(const uint8_t puKey[16], Script NewScript, bool bIPv6 = false,
                const char *cpAddress = nullptr)
        : TheScript(std::move(NewScript)), bIPv6Family(bIPv6),
          strAddress(cpAddress ? cpAddress : (bIPv6 ? "::1" : "127.0.0.1"))
    {
        std::memcpy(uKey, puKey, 16);
        hListen = socket(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (hListen < 0) throw std::runtime_error("SimEndpoint: socket()");
        const int iOn = 1;
        setsockopt(hListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
        sockaddr_storage Addr{};
        socklen_t sizeAddr;
        if (bIPv6) {
            auto *pAddr = reinterpret_cast<sockaddr_in6 *>(&Addr);
            pAddr->sin6_family = AF_INET6;
            inet_pton(AF_INET6, cpAddress ? cpAddress : "::1", &pAddr->sin6_addr);
            sizeAddr = sizeof(sockaddr_in6);
        } else {
            auto *pAddr = reinterpret_cast<sockaddr_in *>(&Addr);
            pAddr->sin_family = AF_INET;
            inet_pton(AF_INET, cpAddress ? cpAddress : "127.0.0.1", &pAddr->sin_addr);
            sizeAddr = sizeof(sockaddr_in);
        }
        if (bind(hListen, reinterpret_cast<sockaddr *>(&Addr), sizeAddr) != 0 ||
            listen(hListen, 16) != 0) {
            close(hListen);
            throw std::runtime_error("SimEndpoint: bind()/listen()");
        }
        getsockname(hListen, reinterpret_cast<sockaddr *>(&Addr), &sizeAddr);
        iPort = bIPv6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&Addr)->sin6_port)
                      : ntohs(reinterpret_cast<sockaddr_in *>(&Addr)->sin_port);
        threadAccept = std::thread([this] { AcceptLoop(); });
    }
    ~SimEndpoint() { Stop(); }
    SimEndpoint(const SimEndpoint &) = delete;
    SimEndpoint &operator=(const SimEndpoint &) = delete;

    int Port() const { return iPort; }

    // Stops taking connections: the port refuses them from now on (the
    // discovery responder, if any, goes on answering).
    void CloseListener()
    {
        shutdown(hListen, SHUT_RDWR);
        if (threadAccept.joinable()) threadAccept.join();
        close(hListen);
        hListen = -1;
    }

    // The discovery responder: joins the groups on the interface, takes every
    // query sent to them at iQueryPort and answers it from a UDP socket bound
    // to the endpoint's own address and TCP port, so that the reply's source is
    // the control address. fnReply gives the reply datagram (bytes as sent;
    // empty: no reply); without it, "OK" with strName and version "1.0".
    struct Discovery {
        std::vector<std::string> vecGroups;
        int iQueryPort = 43210;
        unsigned uInterface = 0;
        std::string strName = "sim";
        int iDelayMs = 0; // before each reply
        std::function<std::string()> fnReply;
    };
    struct Query {
        std::string strGroup; // the datagram's destination address
        std::string strBytes;
        std::chrono::steady_clock::time_point tArrived; // when the responder took it
    };
    static std::string DiscoverReply(const std::string &strAttributes)
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><discover " + strAttributes +
               "/></xml>" + std::string(1, '\0');
    }

    // Call from a thread of the namespace the endpoint lives in.
    void StartResponder(const Discovery &NewDiscovery)
    {
        TheDiscovery = NewDiscovery;
        const int iFamily = bIPv6Family ? AF_INET6 : AF_INET;
        hQueries = socket(iFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        hReplies = socket(iFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (hQueries < 0 || hReplies < 0) throw std::runtime_error("SimEndpoint: UDP socket()");
        const int iOn = 1;
        setsockopt(hQueries, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
        sockaddr_storage Addr{};
        socklen_t sizeAddr;
        if (bIPv6Family) {
            setsockopt(hQueries, IPPROTO_IPV6, IPV6_RECVPKTINFO, &iOn, sizeof(iOn));
            auto *pAddr = reinterpret_cast<sockaddr_in6 *>(&Addr);
            pAddr->sin6_family = AF_INET6;
            pAddr->sin6_addr = in6addr_any;
            pAddr->sin6_port = htons(static_cast<uint16_t>(TheDiscovery.iQueryPort));
            sizeAddr = sizeof(sockaddr_in6);
        } else {
            setsockopt(hQueries, IPPROTO_IP, IP_PKTINFO, &iOn, sizeof(iOn));
            auto *pAddr = reinterpret_cast<sockaddr_in *>(&Addr);
            pAddr->sin_family = AF_INET;
            pAddr->sin_port = htons(static_cast<uint16_t>(TheDiscovery.iQueryPort));
            sizeAddr = sizeof(sockaddr_in);
        }
        if (bind(hQueries, reinterpret_cast<sockaddr *>(&Addr), sizeAddr) != 0)
            throw std::runtime_error("SimEndpoint: bind() of the query socket");
        for (const std::string &strGroup : TheDiscovery.vecGroups) {
            int iResult;
            if (bIPv6Family) {
                ipv6_mreq Join{};
                inet_pton(AF_INET6, strGroup.c_str(), &Join.ipv6mr_multiaddr);
                Join.ipv6mr_interface = TheDiscovery.uInterface;
                iResult = setsockopt(hQueries, IPPROTO_IPV6, IPV6_JOIN_GROUP, &Join, sizeof(Join));
            } else {
                ip_mreqn Join{};
                inet_pton(AF_INET, strGroup.c_str(), &Join.imr_multiaddr);
                Join.imr_ifindex = static_cast<int>(TheDiscovery.uInterface);
                iResult = setsockopt(hQueries, IPPROTO_IP, IP_ADD_MEMBERSHIP, &Join, sizeof(Join));
            }
            if (iResult != 0)
                throw std::runtime_error("SimEndpoint: joining " + strGroup + ": " +
                                         std::strerror(errno));
        }
        std::memset(&Addr, 0, sizeof(Addr));
        if (bIPv6Family) {
            auto *pAddr = reinterpret_cast<sockaddr_in6 *>(&Addr);
            pAddr->sin6_family = AF_INET6;
            inet_pton(AF_INET6, strAddress.c_str(), &pAddr->sin6_addr);
            pAddr->sin6_port = htons(static_cast<uint16_t>(iPort));
        } else {
            auto *pAddr = reinterpret_cast<sockaddr_in *>(&Addr);
            pAddr->sin_family = AF_INET;
            inet_pton(AF_INET, strAddress.c_str(), &pAddr->sin_addr);
            pAddr->sin_port = htons(static_cast<uint16_t>(iPort));
        }
        if (bind(hReplies, reinterpret_cast<sockaddr *>(&Addr), sizeAddr) != 0)
            throw std::runtime_error("SimEndpoint: bind() of the reply socket");
        threadResponder = std::thread([this] { ResponderLoop(); });
    }

    std::vector<Query> Queries()
    {
        std::lock_guard<std::mutex> Lock(mtxState);
        return vecQueries;
    }
    // Waits up to iMs for the responder to take a query at tAfter or later;
    // true with tArrived its arrival, false when none came.
    bool WaitQueryAfter(std::chrono::steady_clock::time_point tAfter,
                        std::chrono::steady_clock::time_point &tArrived, int iMs = 5000)
    {
        for (int i = 0; i <= iMs / 5; i++) {
            for (const Query &Q : Queries())
                if (Q.tArrived >= tAfter) {
                    tArrived = Q.tArrived;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Ends every connection and joins the threads; the records stay.
    void Stop()
    {
        if (bStop.exchange(true)) return;
        if (hListen >= 0) shutdown(hListen, SHUT_RDWR);
        if (threadAccept.joinable()) threadAccept.join();
        if (threadResponder.joinable()) threadResponder.join();
        if (hQueries >= 0) close(hQueries);
        if (hReplies >= 0) close(hReplies);
        {
            std::lock_guard<std::mutex> Lock(mtxState);
            for (int hConn : vecOpen)
                shutdown(hConn, SHUT_RDWR);
        }
        for (std::thread &T : vecThreads)
            T.join();
        if (hListen >= 0) close(hListen);
    }

    std::vector<Connection> Connections()
    {
        std::lock_guard<std::mutex> Lock(mtxState);
        return vecConnections;
    }
    size_t ConnectionCount()
    {
        std::lock_guard<std::mutex> Lock(mtxState);
        return vecConnections.size();
    }
    // Waits up to iMs for the connection count to reach uCount.
    bool WaitConnections(size_t uCount, int iMs = 5000)
    {
        for (int i = 0; i < iMs / 5 && ConnectionCount() < uCount; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ConnectionCount() >= uCount;
    }
    // Waits up to iMs until the records satisfy the test.
    bool WaitUntil(const std::function<bool(const std::vector<Connection> &)> &fnTest,
                   int iMs = 5000)
    {
        for (int i = 0; i < iMs / 5; i++) {
            if (fnTest(Connections())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fnTest(Connections());
    }
    // Waits up to iMs for the last connection to hold uCount requests.
    bool WaitRequests(size_t uCount, int iMs = 5000)
    {
        for (int i = 0; i < iMs / 5; i++) {
            {
                std::lock_guard<std::mutex> Lock(mtxState);
                if (!vecConnections.empty() && vecConnections.back().vecRequests.size() >= uCount)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    void AcceptLoop()
    {
        while (!bStop) {
            const int hConn = accept4(hListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (hConn < 0) {
                if (errno == EINTR) continue;
                return;
            }
            const int iOn = 1;
            setsockopt(hConn, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
            sockaddr_storage Peer{};
            socklen_t sizePeer = sizeof(Peer);
            getpeername(hConn, reinterpret_cast<sockaddr *>(&Peer), &sizePeer);
            const int iPeerPort = ntohs(Peer.ss_family == AF_INET6
                                            ? reinterpret_cast<sockaddr_in6 *>(&Peer)->sin6_port
                                            : reinterpret_cast<sockaddr_in *>(&Peer)->sin_port);
            size_t uIndex;
            {
                std::lock_guard<std::mutex> Lock(mtxState);
                vecOpen.push_back(hConn);
                vecConnections.emplace_back();
                vecConnections.back().iPeerPort = iPeerPort;
                uIndex = vecConnections.size() - 1;
            }
            vecThreads.emplace_back([this, hConn, uIndex] {
                Serve(hConn, uIndex);
                std::lock_guard<std::mutex> Lock(mtxState);
                for (auto It = vecOpen.begin(); It != vecOpen.end(); ++It)
                    if (*It == hConn) {
                        vecOpen.erase(It);
                        break;
                    }
                close(hConn);
            });
        }
    }

    void ResponderLoop()
    {
        char acBuffer[65536];
        while (!bStop) {
            pollfd Entry{hQueries, POLLIN, 0};
            if (poll(&Entry, 1, 20) <= 0) continue;
            sockaddr_storage From{};
            char acControl[256];
            iovec Vector{acBuffer, sizeof(acBuffer)};
            msghdr Message{};
            Message.msg_name = &From;
            Message.msg_namelen = sizeof(From);
            Message.msg_iov = &Vector;
            Message.msg_iovlen = 1;
            Message.msg_control = acControl;
            Message.msg_controllen = sizeof(acControl);
            const ssize_t s = recvmsg(hQueries, &Message, 0);
            if (s < 0) continue;
            Query Q;
            Q.strBytes.assign(acBuffer, static_cast<size_t>(s));
            char acGroup[INET6_ADDRSTRLEN] = {};
            for (cmsghdr *pC = CMSG_FIRSTHDR(&Message); pC; pC = CMSG_NXTHDR(&Message, pC)) {
                if (pC->cmsg_level == IPPROTO_IP && pC->cmsg_type == IP_PKTINFO)
                    inet_ntop(AF_INET, &reinterpret_cast<in_pktinfo *>(CMSG_DATA(pC))->ipi_addr,
                              acGroup, sizeof(acGroup));
                if (pC->cmsg_level == IPPROTO_IPV6 && pC->cmsg_type == IPV6_PKTINFO)
                    inet_ntop(AF_INET6, &reinterpret_cast<in6_pktinfo *>(CMSG_DATA(pC))->ipi6_addr,
                              acGroup, sizeof(acGroup));
            }
            Q.strGroup = acGroup;
            Q.tArrived = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> Lock(mtxState);
                vecQueries.push_back(Q);
            }
            const std::string strReply = TheDiscovery.fnReply
                                             ? TheDiscovery.fnReply()
                                             : DiscoverReply("name=\"" + TheDiscovery.strName +
                                                             "\" result=\"OK\" version=\"1.0\"");
            Sleep(TheDiscovery.iDelayMs);
            if (!strReply.empty())
                sendto(hReplies, strReply.data(), strReply.size(), 0,
                       reinterpret_cast<sockaddr *>(&From), Message.msg_namelen);
        }
    }

    static bool SendAll(int hConn, const void *vpData, size_t cbData)
    {
        const auto *cp = static_cast<const char *>(vpData);
        while (cbData) {
            const ssize_t s = send(hConn, cp, cbData, MSG_NOSIGNAL);
            if (s < 0 && errno == EINTR) continue;
            if (s <= 0) return false;
            cp += s;
            cbData -= static_cast<size_t>(s);
        }
        return true;
    }

    // Reads up to cbWant bytes (fewer when the client closes or we stop).
    size_t RecvSome(int hConn, uint8_t *puOut, size_t cbWant)
    {
        size_t cbDone = 0;
        while (cbDone < cbWant && !bStop) {
            const ssize_t s = recv(hConn, puOut + cbDone, cbWant - cbDone, 0);
            if (s < 0 && errno == EINTR) continue;
            if (s <= 0) break;
            cbDone += static_cast<size_t>(s);
        }
        return cbDone;
    }

    // Waits until the client closes or the endpoint stops.
    void Linger(int hConn)
    {
        char c[4096];
        while (!bStop) {
            const ssize_t s = recv(hConn, c, sizeof(c), 0);
            if (s < 0 && errno == EINTR) continue;
            if (s <= 0) return;
        }
    }

    void Sleep(int iMs)
    {
        for (int i = 0; i < iMs && !bStop; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Serve(int hConn, size_t uIndex)
    {
        uint8_t uChallenge[16];
        {
            static std::atomic<unsigned> uSeed{12345};
            unsigned u = uSeed.fetch_add(7919) * 2654435761U;
            uint8_t uSum = 0;
            for (int i = 0; i < 15; i++) {
                u = u * 1103515245U + 12345U;
                uChallenge[i] = static_cast<uint8_t>(u >> 16);
                uSum = static_cast<uint8_t>(uSum + uChallenge[i]);
            }
            uChallenge[15] = uSum;
        }
        if (TheScript.eChallenge == Script::kBadChecksum) uChallenge[15]++;
        if (TheScript.eChallenge == Script::kZero) std::memset(uChallenge, 0, 16);
        size_t cbChallenge = 16;
        if (TheScript.eChallenge == Script::kCut || TheScript.eChallenge == Script::kStall)
            cbChallenge = TheScript.cbChallenge;
        {
            std::lock_guard<std::mutex> Lock(mtxState);
            vecConnections[uIndex].vecChallenge.assign(uChallenge, uChallenge + cbChallenge);
        }
        if (!SendAll(hConn, uChallenge, cbChallenge)) return;
        if (TheScript.eChallenge == Script::kCut) return;

        // The client's answer: R (16 bytes) and D (64 bytes). With a challenge
        // the client refuses, every byte it sends anyway is recorded.
        uint8_t uAnswer[80];
        const size_t cbAnswer = RecvSome(hConn, uAnswer, sizeof(uAnswer));
        if (cbAnswer < sizeof(uAnswer)) {
            std::lock_guard<std::mutex> Lock(mtxState);
            vecConnections[uIndex].strBytes.assign(reinterpret_cast<char *>(uAnswer), cbAnswer);
            return;
        }
        bool bVerified = false;
        {
            anubis_ctx *pCipher = anubis_new(128);
            whirlpool_ctx *pHash = whirlpool_new();
            anubis_keysetup(pCipher, uKey);
            uint8_t uE[16], uD[64];
            anubis_encrypt(pCipher, uE, uChallenge);
            whirlpool_add(pHash, uAnswer, 16);
            whirlpool_add(pHash, uE, 16);
            whirlpool_finalize(pHash, uD);
            bVerified = std::memcmp(uD, uAnswer + 16, 64) == 0;
            anubis_free(pCipher);
            whirlpool_free(pHash);
        }
        {
            std::lock_guard<std::mutex> Lock(mtxState);
            Connection &C = vecConnections[uIndex];
            C.bAnswered = true;
            C.bVerified = bVerified;
            C.vecRandom.assign(uAnswer, uAnswer + 16);
        }
        if (!bVerified) {
            Linger(hConn);
            return;
        }

        // The byte stream: request lines, each "data" line followed by its
        // words, and after a "start" with "stream" the frames up to the end frame.
        enum { kLines, kDataWords, kFrameHeader, kFramePayload } eState = kLines;
        size_t cbNeed = 0;
        size_t cbUnit = 4;
        std::string strPending;
        std::vector<char> vecBuffer(65536);
        while (!bStop) {
            Sleep(TheScript.iReadDelayMs);
            while (!bStop && TheScript.fnHoldReading && TheScript.fnHoldReading())
                Sleep(2);
            const ssize_t s = recv(hConn, vecBuffer.data(), vecBuffer.size(), 0);
            if (s < 0 && errno == EINTR) continue;
            if (s <= 0) return;
            if (TheScript.bRecordAudio) {
                std::lock_guard<std::mutex> Lock(mtxState);
                vecConnections[uIndex].strBytes.append(vecBuffer.data(), static_cast<size_t>(s));
            }
            strPending.append(vecBuffer.data(), static_cast<size_t>(s));
            size_t uAt = 0;
            for (bool bMore = true; bMore;) {
                const size_t cbHave = strPending.size() - uAt;
                switch (eState) {
                case kLines: {
                    const size_t uEnd = strPending.find('\n', uAt);
                    if (uEnd == std::string::npos) {
                        bMore = false;
                        break;
                    }
                    const std::string strLine = strPending.substr(uAt, uEnd - uAt);
                    uAt = uEnd + 1;
                    Request Req;
                    if (!Answer(hConn, uIndex, strLine, Req)) return;
                    if (Req.strType == "data") {
                        cbNeed =
                            4 * std::strtoul(Req.mapAttributes["samples"].c_str(), nullptr, 10);
                        eState = kDataWords;
                    } else if (Req.strType == "start" && Req.mapAttributes.count("stream")) {
                        cbUnit = Req.mapAttributes["stream"] == "pcm" ? 4 : 1;
                        eState = kFrameHeader;
                    }
                    if (Req.strType == "start" && TheScript.bStopReadingAfterStart) {
                        while (!bStop)
                            Sleep(10);
                        return;
                    }
                    break;
                }
                case kDataWords:
                case kFramePayload: {
                    if (cbHave < cbNeed) {
                        bMore = false;
                        break;
                    }
                    if (!Audio(uIndex, strPending.substr(uAt, cbNeed), eState == kFramePayload))
                        return;
                    uAt += cbNeed;
                    eState = eState == kFramePayload ? kFrameHeader : kLines;
                    break;
                }
                case kFrameHeader: {
                    if (cbHave < 4) {
                        bMore = false;
                        break;
                    }
                    const auto *pHeader = reinterpret_cast<const unsigned char *>(&strPending[uAt]);
                    const uint32_t uN = pHeader[0] | pHeader[1] << 8 | pHeader[2] << 16 |
                                        static_cast<uint32_t>(pHeader[3]) << 24;
                    uAt += 4;
                    if (uN == 0) {
                        std::lock_guard<std::mutex> Lock(mtxState);
                        vecConnections[uIndex].iEndFrames++;
                        eState = kLines;
                    } else {
                        cbNeed = uN * cbUnit;
                        eState = kFramePayload;
                    }
                    break;
                }
                }
            }
            strPending.erase(0, uAt);
        }
    }

    // Records one piece of audio; false when the script closes the connection now.
    bool Audio(size_t uIndex, const std::string &strPayload, bool bFrame)
    {
        std::lock_guard<std::mutex> Lock(mtxState);
        Connection &C = vecConnections[uIndex];
        C.cbAudio += strPayload.size();
        if (TheScript.bRecordAudio) {
            if (bFrame)
                C.vecFrames.push_back(strPayload);
            else
                C.strData += strPayload;
        }
        return TheScript.cbCloseAfterAudio == 0 || C.cbAudio < TheScript.cbCloseAfterAudio;
    }

    // Records one request line and acts on its reply; false to end the connection.
    bool Answer(int hConn, size_t uIndex, const std::string &strLine, Request &Req)
    {
        Req.strLine = strLine;
        clXmlElement Root;
        clXmlElement *pOperation = nullptr;
        try {
            Root.ParseString(clString(strLine));
            pOperation = &Root.GetElement("operation");
            for (const auto &Attr : pOperation->mapAttributes) {
                if (Attr.first == "type")
                    Req.strType = Attr.second.c_str();
                else
                    Req.mapAttributes[Attr.first.c_str()] = Attr.second.c_str();
            }
        } catch (const std::exception &) {
        }
        {
            std::lock_guard<std::mutex> Lock(mtxState);
            vecConnections[uIndex].vecRequests.push_back(Req);
        }
        if (Req.strType == "data") return true;
        clXmlElement Empty("operation");
        Reply R = TheScript.fnReply
                      ? TheScript.fnReply(Req.strType, pOperation ? *pOperation : Empty)
                      : Result("1");
        Sleep(R.iDelayMs);
        switch (R.eKind) {
        case Reply::kLine: {
            std::string strOut = R.strText;
            strOut += R.cEnd;
            return SendAll(hConn, strOut.data(), strOut.size());
        }
        case Reply::kNone:
            return true;
        case Reply::kClose:
            return false;
        case Reply::kNoLineEnd:
            SendAll(hConn, R.strText.data(), R.strText.size());
            Linger(hConn);
            return false;
        case Reply::kCut:
            SendAll(hConn, R.strText.data(), R.strText.size());
            return false;
        case Reply::kPieces: {
            std::string strOut = R.strText;
            strOut += R.cEnd;
            const size_t cbPiece = strOut.size() / 3 + 1;
            for (size_t cbAt = 0; cbAt < strOut.size(); cbAt += cbPiece) {
                if (cbAt > 0) Sleep(20);
                if (!SendAll(hConn, strOut.data() + cbAt, std::min(cbPiece, strOut.size() - cbAt)))
                    return false;
            }
            return true;
        }
        case Reply::kHuge: {
            const std::string strChunk(65536, 'x');
            for (size_t cbSent = 0; cbSent < R.cbHuge && !bStop; cbSent += strChunk.size())
                if (!SendAll(hConn, strChunk.data(), std::min(strChunk.size(), R.cbHuge - cbSent)))
                    break;
            Linger(hConn);
            return false;
        }
        }
        return false;
    }

    uint8_t uKey[16];
    Script TheScript;
    bool bIPv6Family;
    std::string strAddress;
    Discovery TheDiscovery;
    int hQueries = -1;
    int hReplies = -1;
    std::thread threadResponder;
    std::vector<Query> vecQueries;
    int hListen = -1;
    int iPort = 0;
    std::atomic<bool> bStop{false};
    std::thread threadAccept;
    std::vector<std::thread> vecThreads;
    std::mutex mtxState;
    std::vector<int> vecOpen;
    std::vector<Connection> vecConnections;
};
