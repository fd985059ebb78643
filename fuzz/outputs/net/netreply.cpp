// Fuzz target netreply: what the network engine's client takes from an
// endpoint. The input is read twice: as a discovery reply datagram
// (ParseDisco, from a control address) and as a line-XML reply on a control
// connection (RecvResponse over a loopback connection whose peer sends the
// input and closes, then the operation's result). ParseDisco never throws and
// registers at most the one endpoint, under the address it came from, only
// for a reply whose "discover" says "OK"; RecvResponse fails only with the
// exception family, and a reply it accepts answers ReplySucceeded or throws
// the family's exception.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/socket.h"
#include "foundation/socketaddr.h"
#include "foundation/xml.h"
#include "fuzz/support/check.h"
#include "fuzz/support/loopback_server.h"
#include "outputs/net/netminiengine.h"

namespace {

const size_t uMaxInput = 32 * 1024;

// The engine with its reply steps in reach.
class Client : public clNetMiniEngine {
public:
    using clNetMiniEngine::ReplySucceeded;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    static LoopbackServer Server;
    static Client Engine;
    if (uSize > uMaxInput) return 0;
    const std::string strText(reinterpret_cast<const char *>(pData), uSize);

    Engine.mapEndpoints.clear();
    auto spFrom = std::make_shared<clSocketAddrIPv4>("192.0.2.7", 5000);
    Engine.ParseDisco(strText.c_str(), spFrom);
    FuzzRequire(Engine.mapEndpoints.size() <= 1, "one reply registers at most one endpoint");
    if (!Engine.mapEndpoints.empty()) {
        FuzzRequire(Engine.mapEndpoints.begin()->second == spFrom,
                    "an endpoint is registered under the address its reply came from");
        FuzzRequire(strText.find("OK") != std::string::npos, "only an OK reply registers");
    }

    Server.SetReply(strText);
    try {
        clSocket Socket;
        Socket.Create(AF_INET, SOCK_STREAM, 0);
        Socket.SetTimeout(1000);
        const clSocketAddrIPv4 Addr("127.0.0.1", Server.Port());
        if (!Socket.Connect(Addr, 1000)) return 0;
        Socket.Send("\r\n\r\n", 4, 0);
        clXmlElement Reply;
        Engine.RecvResponse(Socket, Reply);
        clString strFailure;
        if (!Client::ReplySucceeded(Reply, strFailure))
            FuzzRequire(Reply.GetElement("operation").GetAttribute("result").ToInt() <= 0,
                        "a failed operation has a result of 0 or less");
    } catch (const clException &) {
    }
    return 0;
}
