// The scripted HTTP server of the stream-reader tests.
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

std::string HttpRequest::Header(const std::string &strName) const
{
    for (size_t i = 1; i < vLines.size(); ++i) {
        const std::string &strLine = vLines[i];
        // The length test comes first, so the index of the colon is inside the line. Checking the
        // colon keeps "Content" from matching "Content-Length: 3".
        if (strLine.size() > strName.size() && strLine[strName.size()] == ':' &&
            strncasecmp(strLine.c_str(), strName.c_str(), strName.size()) == 0) {
            size_t sizeStart = strName.size() + 1;
            while (sizeStart < strLine.size() && strLine[sizeStart] == ' ')
                ++sizeStart;
            return strLine.substr(sizeStart);
        }
    }
    return std::string();
}

// Adds no header of its own: a reply that needs Content-Length must have it in vHeaders, which
// also lets a script send a wrong one or none.
HttpReply MakeHttpReply(const std::string &strStatus, const std::vector<std::string> &vHeaders,
                        const std::string &strBody)
{
    HttpReply Reply;
    Reply.strBytes = "HTTP/1.1 " + strStatus + "\r\n";
    for (const std::string &strHeader : vHeaders)
        Reply.strBytes += strHeader + "\r\n";
    Reply.strBytes += "\r\n" + strBody;
    return Reply;
}

// Binds to the loopback address and listens before the accept thread starts, so a client can
// connect as soon as the constructor returns. A wanted port of 0 lets the system choose a free
// one.
ScriptedHttpServer::ScriptedHttpServer(Script fnNewScript, int iWantedPort, bool bNewIPv6)
    : fnScript(std::move(fnNewScript)), iListen(-1), iPort(0), bIPv6(bNewIPv6), bStop(false)
{
    iListen = socket(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (iListen < 0) throw std::runtime_error("ScriptedHttpServer: socket()");
    const int iReuse = 1;
    // Lets a fixed port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    setsockopt(iListen, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
    sockaddr_storage Storage{};
    socklen_t sizeAddr;
    if (bIPv6) {
        sockaddr_in6 &Addr = reinterpret_cast<sockaddr_in6 &>(Storage);
        Addr.sin6_family = AF_INET6;
        Addr.sin6_addr = in6addr_loopback;
        Addr.sin6_port = htons(static_cast<uint16_t>(iWantedPort));
        sizeAddr = sizeof(Addr);
    } else {
        sockaddr_in &Addr = reinterpret_cast<sockaddr_in &>(Storage);
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Addr.sin_port = htons(static_cast<uint16_t>(iWantedPort));
        sizeAddr = sizeof(Addr);
    }
    sockaddr *pAddr = reinterpret_cast<sockaddr *>(&Storage);
    // getsockname overwrites Storage with the address really bound, from which iPort is read; that
    // is how a port chosen by the system becomes known.
    if (bind(iListen, pAddr, sizeAddr) != 0 || listen(iListen, 16) != 0 ||
        getsockname(iListen, pAddr, &sizeAddr) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        close(iListen);
        throw std::runtime_error("ScriptedHttpServer: bind/listen");
    }
    iPort = bIPv6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(Storage).sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in &>(Storage).sin_port);
    AcceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    bStop = true;
    // The accept thread is joined first because it alone appends to vThreads; after that the list
    // can be walked. The listening socket is closed last, when nothing polls it any more.
    AcceptThread.join();
    for (std::thread &Thread : vThreads)
        Thread.join();
    close(iListen);
}

std::string ScriptedHttpServer::Url(const std::string &strPath) const
{
    return (bIPv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(iPort) + strPath;
}

std::vector<HttpRequest> ScriptedHttpServer::Requests() const
{
    // Returns a copy made under the lock, as connection threads may append meanwhile.
    std::lock_guard<std::mutex> Lock(mtxRequests);
    return vRequests;
}

void ScriptedHttpServer::AcceptLoop()
{
    while (!bStop) {
        pollfd Poll{iListen, POLLIN, 0};
        // The 20 ms limit is what lets the loop notice bStop when no client connects.
        if (poll(&Poll, 1, 20) <= 0) continue;
        const int iConnection = accept(iListen, nullptr, nullptr);
        if (iConnection < 0) continue;
        // Each connection has its own thread, so a stalled reply does not hold up the next client.
        // Finished threads stay in the list until the destructor joins them.
        vThreads.emplace_back([this, iConnection] { Serve(iConnection); });
    }
}

void ScriptedHttpServer::WaitForClient(int iConnection, unsigned uMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
    while (!bStop && std::chrono::steady_clock::now() < tEnd) {
        pollfd Poll{iConnection, POLLIN, 0};
        if (poll(&Poll, 1, 10) > 0) {
            char c;
            // The client closed (or reset): nothing more to wait for.
            if (recv(iConnection, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
        }
    }
}

// Handles one request per connection: reads the head, records it, asks the script for a reply and
// sends that with its stalls and pauses. A head cut short by the limits or by the client is still
// recorded and answered.
void ScriptedHttpServer::Serve(int iConnection)
{
    // The request head, up to its empty line, bounded in size and time.
    std::string strHead;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (strHead.find("\r\n\r\n") == std::string::npos && strHead.size() < 65536 && !bStop &&
           std::chrono::steady_clock::now() < tEnd) {
        pollfd Poll{iConnection, POLLIN, 0};
        if (poll(&Poll, 1, 10) <= 0) continue;
        char szBuffer[4096];
        const ssize_t sCount = recv(iConnection, szBuffer, sizeof(szBuffer), 0);
        if (sCount <= 0) break;
        strHead.append(szBuffer, static_cast<size_t>(sCount));
    }
    HttpRequest Request;
    size_t sizeStart = 0;
    for (;;) {
        const size_t sizeEnd = strHead.find("\r\n", sizeStart);
        // Stops at the empty line, or at a last line without its line end, which is left out.
        if (sizeEnd == std::string::npos || sizeEnd == sizeStart) break;
        Request.vLines.push_back(strHead.substr(sizeStart, sizeEnd - sizeStart));
        sizeStart = sizeEnd + 2;
    }
    if (!Request.vLines.empty()) {
        const std::string &strFirst = Request.vLines[0];
        const size_t sizeSpace = strFirst.find(' ');
        Request.strMethod = strFirst.substr(0, sizeSpace);
        if (sizeSpace != std::string::npos) {
            const size_t sizeSecond = strFirst.find(' ', sizeSpace + 1);
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from index 4 give
            // "/a". Without a second space the count stays huge and substr takes the rest of the
            // line.
            Request.strTarget = strFirst.substr(sizeSpace + 1, sizeSecond - sizeSpace - 1);
        }
    }
    {
        // Recorded before the script runs, so a client that has received any of the reply finds
        // its request in Requests(). The lock ends with this block, so the script may call
        // Requests() itself.
        std::lock_guard<std::mutex> Lock(mtxRequests);
        vRequests.push_back(Request);
    }
    // Runs on the connection's thread; scripts that share state between connections must guard it.
    const HttpReply Reply = fnScript(Request);

    auto SendAll = [&](const char *cpData, size_t sizeData) {
        while (sizeData > 0 && !bStop) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed connection into an error instead of a SIGPIPE that would end the test
            // process.
            const ssize_t sSent = send(iConnection, cpData, sizeData, MSG_NOSIGNAL);
            if (sSent <= 0) return false;
            cpData += sSent;
            sizeData -= static_cast<size_t>(sSent);
        }
        return true;
    };
    // The part sent before the stall. With 100 bytes and sizeStallAt 40, 40 go out, the wait
    // follows, then the other 60; a stall point at or past the end means no stall.
    const size_t sizeFirst = std::min(Reply.sizeStallAt, Reply.strBytes.size());
    bool bSent = true;
    if (Reply.uByteIntervalMs != 0) {
        // With sizeTrickleFrom 30 and sizeFirst 40, 30 bytes go at once and 10 singly. Bytes after
        // the stall are not trickled.
        const size_t sizeWhole = std::min(Reply.sizeTrickleFrom, sizeFirst);
        bSent = SendAll(Reply.strBytes.data(), sizeWhole);
        for (size_t i = sizeWhole; i < sizeFirst && bSent && !bStop; i++) {
            bSent = SendAll(Reply.strBytes.data() + i, 1);
            const auto tNext =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(Reply.uByteIntervalMs);
            // Sleeps in short steps so that a long interval does not delay the destructor.
            while (bSent && !bStop && std::chrono::steady_clock::now() < tNext)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        bSent = SendAll(Reply.strBytes.data(), sizeFirst);
    }
    if (bSent) {
        if (sizeFirst < Reply.strBytes.size()) {
            WaitForClient(iConnection, Reply.uStallMs);
            SendAll(Reply.strBytes.data() + sizeFirst, Reply.strBytes.size() - sizeFirst);
        }
        // Holds the connection open after the last byte, for uStallMs or 2000 ms when that is 0,
        // unless the client closes sooner.
        if (Reply.bKeepOpen) WaitForClient(iConnection, Reply.uStallMs ? Reply.uStallMs : 2000);
    }
    shutdown(iConnection, SHUT_WR);
    close(iConnection);
}
