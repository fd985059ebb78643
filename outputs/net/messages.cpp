// clNetMiniEngine's request and reply steps: one XML document a line.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"

namespace {

// True when the bytes hold a line end of the protocol (LF, NUL or 0x04).
bool HasLineEnd(const char *cpBytes, size_t sizeBytes)
{
    for (size_t i = 0; i < sizeBytes; i++)
        if (cpBytes[i] == '\n' || cpBytes[i] == '\0' || cpBytes[i] == '\x04') return true;
    return false;
}

} // namespace

void clNetMiniEngine::SendRequest(clSocket &Socket, clXmlElement &Request)
{
    if (!Socket.WaitWrite(netminiengine_wait_limit()))
        throw clXNetMiniEngine("clNetMiniEngine::SendRequest(): clSocket::WaitWrite()");
    clString strLine;
    Request.WriteString(strLine);
    if (Socket.SendLine(strLine) < 1)
        throw clXNetMiniEngine("clNetMiniEngine::SendRequest(): clSocket::SendLine()");
}

void clNetMiniEngine::RecvResponse(clSocket &Socket, clXmlElement &Reply)
{
    using Clock = std::chrono::steady_clock;
    const uint32_t uLimitMs = netminiengine_wait_limit();
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(uLimitMs);
    if (!Socket.WaitRead(uLimitMs))
        throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::WaitRead()");

    // Wait, within the same limit, until the whole line has come (or the peer
    // closed, or more than the longest line is waiting), so that the line read
    // below never waits on a peer that trickles or stalls.
    std::vector<char> vecPeek(4096);
    for (;;) {
        const int iPeeked =
            Socket.Recv(vecPeek.data(), static_cast<int>(vecPeek.size()), MSG_PEEK | MSG_DONTWAIT);
        const auto sizePeeked = static_cast<size_t>(iPeeked);
        if (iPeeked == 0 || HasLineEnd(vecPeek.data(), sizePeeked)) break;
        // A peer that closed after part of a line sends no more: the line
        // read below takes what came instead of waiting out the limit.
        if (Socket.PeerClosed()) break;
        if (sizePeeked == vecPeek.size()) {
            if (sizePeeked > SOCKETOP_LINE_MAX) break;
            vecPeek.resize(vecPeek.size() * 2);
            continue;
        }
        if (Clock::now() >= tEnd)
            throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::WaitRead()");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    clString strLine;
    if (Socket.PeekRecvLine(strLine) == 0)
        throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::PeekRecvLine()");
    Reply.ParseString(strLine);
}

bool clNetMiniEngine::ReplySucceeded(clXmlElement &Reply, clString &strFailure)
{
    clXmlElement &Operation = Reply.GetElement("operation");
    const clString &strResult = Operation.GetAttribute("result");
    if (strResult.ToInt() > 0) return true;
    clString *pError = nullptr;
    strFailure =
        Operation.TryGetAttribute(&pError, "error") && pError != nullptr ? *pError : strResult;
    return false;
}
