#pragma once
// LoopbackServer: a TCP server on 127.0.0.1 in the fuzz program's own process
// that answers every connection with the current reply (after reading the
// request head, bounded in size and time) and then closes its side. Defused
// makes a reply from fuzz input safe to serve to the HTTP reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/support/check.h"

// Serves the current reply to every connection until the process ends.
class LoopbackServer {
public:
    LoopbackServer()
    {
        iListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sizeAddr = sizeof(Addr);
        if (iListen < 0 || bind(iListen, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0 ||
            listen(iListen, 16) != 0 ||
            getsockname(iListen, reinterpret_cast<sockaddr *>(&Addr), &sizeAddr) != 0)
            FuzzRequire(false, "the loopback server starts");
        iPort = ntohs(Addr.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    void SetReply(std::string strNew)
    {
        std::lock_guard<std::mutex> Lock(mtxReply);
        strReply = std::move(strNew);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(iPort) + "/f"; }
    int Port() const { return iPort; }

private:
    void Serve()
    {
        for (;;) {
            const int iConnection = accept(iListen, nullptr, nullptr);
            if (iConnection < 0) continue;
            // The request head, bounded in size and time.
            std::string strHead;
            while (strHead.find("\r\n\r\n") == std::string::npos && strHead.size() < 8192) {
                pollfd Poll{iConnection, POLLIN, 0};
                if (poll(&Poll, 1, 1000) <= 0) break;
                char szBuffer[2048];
                const ssize_t sCount = recv(iConnection, szBuffer, sizeof(szBuffer), 0);
                if (sCount <= 0) break;
                strHead.append(szBuffer, static_cast<size_t>(sCount));
            }
            std::string strBytes;
            {
                std::lock_guard<std::mutex> Lock(mtxReply);
                strBytes = strReply;
            }
            size_t sizeSent = 0;
            while (sizeSent < strBytes.size()) {
                const ssize_t sSent = send(iConnection, strBytes.data() + sizeSent,
                                           strBytes.size() - sizeSent, MSG_NOSIGNAL);
                if (sSent <= 0) break;
                sizeSent += static_cast<size_t>(sSent);
            }
            shutdown(iConnection, SHUT_WR);
            close(iConnection);
        }
    }

    int iListen = -1;
    int iPort = 0;
    std::mutex mtxReply;
    std::string strReply;
};

// The reply without CR bytes (the reader drops them inside header lines, so
// "Lo<CR>cation" would read as "Location"), and with "Location" in any case
// turned into "Xocation": no redirect is ever followed, so no name is looked
// up and no address but the loopback server's is ever connected to.
inline std::string Defused(const uint8_t *pData, size_t uSize)
{
    std::string strBytes;
    for (size_t i = 0; i < uSize; ++i)
        if (pData[i] != '\r') strBytes += static_cast<char>(pData[i]);
    for (size_t i = 0; i + 8 <= strBytes.size(); ++i)
        if (strncasecmp(strBytes.c_str() + i, "location", 8) == 0) strBytes[i] = 'X';
    return strBytes;
}
