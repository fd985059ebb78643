// clNetMiniEngine's request and reply steps: one XML document a line.
#include <algorithm>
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
    const auto LeftMs = [&] {
        const auto llLeft =
            std::chrono::ceil<std::chrono::milliseconds>(tEnd - Clock::now()).count();
        return static_cast<unsigned>(std::max<long long>(llLeft, 0));
    };
    static const char *const cpClosed = "clNetMiniEngine::RecvResponse(): clSocket::PeekRecvLine()";

    // Wait, within the same limit, until the whole line has come (or more
    // than the longest line is waiting), so that the line read below never
    // waits on a peer that trickles or stalls. The bytes of a line whose end
    // has not come are taken from the socket as they come (they hold no line
    // end, so nothing after the line leaves the socket): only then does a
    // close behind them show, at once, rather than at the limit.
    std::string strBegun; // the line's bytes taken so far, CR bytes dropped
    std::vector<char> vecPeek(4096);
    for (;;) {
        if (!Socket.WaitRead(LeftMs()))
            throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::WaitRead()");
        const int iPeeked =
            Socket.Recv(vecPeek.data(), static_cast<int>(vecPeek.size()), MSG_PEEK | MSG_DONTWAIT);
        if (iPeeked == 0) {
            // The peer closed: before a line, the line read below reports it;
            // within one, the reply is cut.
            if (strBegun.empty()) break;
            throw clXNetMiniEngine(cpClosed);
        }
        const auto sizePeeked = static_cast<size_t>(iPeeked);
        if (HasLineEnd(vecPeek.data(), sizePeeked)) break;
        const int iTaken = Socket.Recv(vecPeek.data(), iPeeked, 0);
        for (int i = 0; i < iTaken; i++)
            if (vecPeek[static_cast<size_t>(i)] != '\r')
                strBegun.push_back(vecPeek[static_cast<size_t>(i)]);
        if (strBegun.size() > SOCKETOP_LINE_MAX)
            throw clXSocket("clSocket::PeekRecvLine(): line too long");
        if (Clock::now() >= tEnd)
            throw clXNetMiniEngine("clNetMiniEngine::RecvResponse(): clSocket::WaitRead()");
        if (sizePeeked == vecPeek.size() && vecPeek.size() < SOCKETOP_READBUF_SIZE)
            vecPeek.resize(vecPeek.size() * 2);
    }
    clString strLine;
    const unsigned uRest = Socket.PeekRecvLine(strLine);
    if (strBegun.empty() && uRest == 0) throw clXNetMiniEngine(cpClosed);
    if (!strBegun.empty()) {
        clString strWhole(strBegun.c_str(), strBegun.size(), 0);
        strWhole += strLine;
        strLine = strWhole;
        if (strLine.GetLength() > SOCKETOP_LINE_MAX)
            throw clXSocket("clSocket::PeekRecvLine(): line too long");
    }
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
