// clNetMiniEngine discovery: the multicast query, its replies, and the device
// query sent to every endpoint that answered.
#include <QCoreApplication>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"

namespace {

constexpr int kDiscoveryPort = 43210;
constexpr unsigned kReplyWaitMs = 1000;
constexpr unsigned kConnectMs = 1000;
// The reply buffer is allocated one byte larger than this, so that even a datagram of full length
// leaves room for the NUL written behind it.
constexpr int kDatagramMax = 65535;

// A peer's text for a log line: at most 128 bytes, not cut inside a character.
std::string Clip(const clString &strText)
{
    std::string str(strText.c_str(), strText.GetLength());
    if (str.size() <= 128) return str;
    // The cut steps back while it stands on a UTF-8 continuation byte (binary 10xxxxxx). With a
    // three-byte character at bytes 127 to 129, byte 128 is a continuation byte and byte 127 is
    // not, so 127 bytes are kept and the whole character is dropped.
    size_t uCut = 128;
    while (uCut > 0 && (static_cast<unsigned char>(str[uCut]) & 0xC0) == 0x80)
        uCut--;
    return str.substr(0, uCut);
}

std::string WithPort(const clSocketAddr &Addr)
{
    clString strOut;
    Addr.AsStringWithPort(strOut);
    return strOut.c_str();
}

void Log(char cMark, const std::string &strLine)
{
    g_LogFile.Log(cMark, strLine.c_str());
}

// False for a source that cannot be an endpoint's control address: a
// multicast, broadcast or unspecified address, or port 0.
bool IsControlAddress(const clSocketAddr &Addr)
{
    if (Addr.GetPort() == 0) return false;
    const sockaddr *pRecord = Addr.GetSockAddr();
    if (pRecord == nullptr) return false;
    in_addr_t uIPv4 = 0;
    if (pRecord->sa_family == AF_INET6) {
        const in6_addr &A6 = reinterpret_cast<const sockaddr_in6 *>(pRecord)->sin6_addr;
        if (IN6_IS_ADDR_MULTICAST(&A6) || IN6_IS_ADDR_UNSPECIFIED(&A6)) return false;
        if (!IN6_IS_ADDR_V4MAPPED(&A6)) return true;
        // An IPv4 peer seen through the dual-stack IPv6 socket has a mapped address,
        // ::ffff:a.b.c.d. Its last four bytes are the IPv4 address in network order, the same form
        // as s_addr below, so both families end in the same test.
        std::memcpy(&uIPv4, A6.s6_addr + 12, 4);
    } else if (pRecord->sa_family == AF_INET) {
        uIPv4 = reinterpret_cast<const sockaddr_in *>(pRecord)->sin_addr.s_addr;
    } else {
        return false;
    }
    const uint32_t uHost = ntohl(uIPv4);
    return uHost != 0 && uHost != 0xFFFFFFFFu && (uHost >> 28) != 0xE;
}

} // namespace

uint32_t clNetMiniEngine::Disco()
{
    // Taken before DiscoI empties the endpoint map and held through its device queries, whose
    // handshakes work on the object's single hash and random contexts.
    clSafeMutex Lock(mutexObject);
    try {
        return DiscoI();
    } catch (const clException &e) {
        throw clXNetMiniEngine((std::string("clNetMiniEngine::Disco(): ") + e.what()).c_str());
    }
}

uint32_t clNetMiniEngine::DiscoI()
{
    clString *pValue = nullptr;
    // Without an "ipv6" setting the member keeps its value, true from the constructor. The choice
    // lives in a member because QueryDevices must later open its TCP socket in the family of the
    // addresses collected here.
    if (pSettings != nullptr && pSettings->TryGetAttribute(&pValue, "ipv6") && pValue != nullptr)
        bIPv6 = pValue->ToInt() != 0;
    g_LogFile.Log(' ', bIPv6 ? "Network Audio IPv6 support enabled"
                             : "Network Audio IPv6 support disabled");

    // Each inner list is one pass: the query goes to all its groups, then the replies are read. An
    // endpoint that answers in both IPv6 passes still has one entry, because ParseDisco files
    // replies by name.
    std::vector<std::vector<std::string>> vecPasses;
    if (bIPv6)
        vecPasses = {{"ff00::e000:c7", "ff00::efc0:c7"}, {"ff02::c7", "ff05::c7"}};
    else
        vecPasses = {{"224.0.0.199", "239.192.0.199"}};
    int iPort = kDiscoveryPort;
    clString strInterface;

    // The old results go before the port is checked, so a run that fails on a bad port leaves
    // empty lists, not those of the run before.
    mapEndpoints.clear();
    vecDevices.clear();
    mapDevices.clear();

    if (pSettings != nullptr) {
        if (pSettings->TryGetAttribute(&pValue, "port") && pValue != nullptr) {
            const uint32_t uPort = pValue->ToUInt();
            // Checked while the value is still an unsigned 32-bit number: 70000 is refused here
            // before the conversion to int.
            if (uPort > 65535) throw clXNetMiniEngine("port out of range");
            iPort = static_cast<int>(uPort);
        }
        if (pSettings->TryGetAttribute(&pValue, "mcast_group") && pValue != nullptr)
            vecPasses[0][0] = pValue->c_str();
        if (pSettings->TryGetAttribute(&pValue, "mcast_interface") && pValue != nullptr)
            strInterface = *pValue;
    }

    // The query: the declaration, <xml><discover version="...">network audio</discover></xml>,
    // and one NUL.
    clString strQuery;
    {
        clXmlElement Root("xml");
        auto *pDiscover = new clXmlElement("discover");
        Root.AddElement(pDiscover);
        const QByteArray baVersion = (QCoreApplication::applicationName() + QLatin1Char(' ') +
                                      QCoreApplication::applicationVersion())
                                         .toUtf8();
        pDiscover->SetAttribute("version", baVersion.constData());
        pDiscover->strText = "network audio";
        Root.WriteString(strQuery);
    }

    clSocket sockDisco;
    if (bIPv6) {
        // Index 0 stands for no chosen interface: IPV6_MULTICAST_IF is then not set and the system
        // picks the way out.
        int32_t iIndex = 0;
        if (!strInterface.IsEmpty()) {
            clSocketAddrDualStack Table;
            Table.InitInterfaces();
            g_LogFile.Log(' ', "Network interfaces:");
            for (const auto &Entry : Table.mapInterfaces) {
                clString strV4, strV6;
                Entry.second.AddrIPv4.AsString(strV4);
                Entry.second.AddrIPv6.AsString(strV6);
                Log(' ', std::string("\tif[") + Entry.first.c_str() + "] ipv4=" + strV4.c_str() +
                             " ipv6=" + strV6.c_str() +
                             " idx=" + std::to_string(Entry.second.iIndex));
            }
            for (const auto &Entry : Table.mapInterfaces) {
                // Names beginning with "lo" are passed over before the comparison, so "*" takes
                // the first other interface of the table. The name found replaces "*" so that the
                // log line below shows the real one.
                if (Entry.first.StartsWith("lo")) continue;
                if (strInterface == "*" || Entry.first == strInterface) {
                    strInterface = Entry.first;
                    iIndex = Entry.second.iIndex;
                    break;
                }
            }
        }
        sockDisco.Create(AF_INET6, SOCK_DGRAM, 0);
        const int iOff = 0;
        // Turned off so that IPv4 sources can reach this socket as mapped addresses, which
        // IsControlAddress unpacks. It has to come before Bind, since Linux refuses to change the
        // option on a bound socket.
        sockDisco.SetOption(IPPROTO_IPV6, IPV6_V6ONLY, &iOff, sizeof(iOff));
        if (iIndex != 0) {
            Log(' ', std::string("Discovery from ") + strInterface.c_str());
            // This selects the interface for outgoing multicast only. The socket is still bound to
            // the wildcard address, so replies are not limited to that interface.
            sockDisco.SetOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, &iIndex, sizeof(iIndex));
        } else {
            clString strWildcard;
            clSocketAddrIPv6(nullptr, 0).AsString(strWildcard);
            Log(' ', std::string("Discovery from ") + strWildcard.c_str());
        }
        sockDisco.Bind(clSocketAddrIPv6(nullptr, 0));
    } else {
        sockDisco.Create(AF_INET, SOCK_DGRAM, 0);
        const clSocketAddrIPv4 Wildcard(nullptr, 0);
        clString strWildcard;
        Wildcard.AsString(strWildcard);
        Log(' ', std::string("Discovery from ") + strWildcard.c_str());
        sockDisco.Bind(Wildcard);
    }

    std::vector<char> vecDatagram(kDatagramMax + 1);
    for (const auto &vecGroups : vecPasses) {
        for (const std::string &strGroup : vecGroups) {
            std::unique_ptr<clSocketAddr> pGroup;
            if (bIPv6)
                pGroup = std::make_unique<clSocketAddrIPv6>(strGroup.c_str(), iPort);
            else
                pGroup = std::make_unique<clSocketAddrIPv4>(strGroup.c_str(), iPort);
            sockDisco.SendTo(strQuery.c_str(), static_cast<int>(strQuery.GetLength() + 1), 0,
                             pGroup->GetSockAddr(), pGroup->GetSockAddrLen());
        }
        // The wait starts afresh after each datagram, including those skipped or ignored below, so
        // a pass ends after one full second of silence and not one second after the query.
        while (sockDisco.WaitRead(kReplyWaitMs)) {
            // A new object for each datagram, because ParseDisco keeps the pointer in
            // mapEndpoints. With one shared object, every entry would end up holding the last
            // sender's address.
            std::shared_ptr<clSocketAddr> spFrom;
            if (bIPv6)
                spFrom = std::make_shared<clSocketAddrIPv6>();
            else
                spFrom = std::make_shared<clSocketAddrIPv4>();
            sockaddr_storage Source{};
            int iSourceLen = sizeof(Source);
            const int iGot = sockDisco.RecvFrom(vecDatagram.data(), kDatagramMax, 0,
                                                reinterpret_cast<sockaddr *>(&Source), &iSourceLen);
            if (iGot <= 0) continue;
            // A source record whose length does not fit the chosen family is dropped before Set is
            // given it.
            if (iSourceLen != spFrom->GetSockAddrLen()) continue;
            spFrom->Set(reinterpret_cast<sockaddr *>(&Source), iSourceLen);
            vecDatagram[static_cast<size_t>(iGot)] = '\0';
            ParseDisco(vecDatagram.data(), spFrom);
        }
    }

    uint32_t uCount = 0;
    clSocket sockQuery;
    // The devices are queried only after all passes have ended, so a slow TCP peer cannot delay
    // the reading of multicast replies.
    for (const auto &Endpoint : mapEndpoints)
        if (QueryDevices(sockQuery, Endpoint.first, Endpoint.second)) uCount++;
    return uCount;
}

bool clNetMiniEngine::QueryDevices(clSocket &Socket, const clString &strName,
                                   const std::shared_ptr<clSocketAddr> &spAddr)
{
    // Set before any step that can fail, so it holds the last endpoint tried, whether or not that
    // one answered.
    spEndpoint = spAddr;
    try {
        // The failure returns below leave the socket open. Closing it here gives the next endpoint
        // a fresh one.
        Socket.Close();
        Socket.Create(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        // Handshake relies on this time-out: its blocking read of the challenge ends with
        // ETIMEDOUT, which it turns into a false result.
        Socket.SetTimeout(netminiengine_wait_limit());
        Socket.SetNagle(false);
        if (!Socket.Connect(*spAddr, kConnectMs)) {
            g_LogFile.Log('#', " failed to connect");
            return false;
        }
        if (!Handshake(Socket)) {
            g_LogFile.Log('#', " initialization failed");
            return false;
        }
        auto pRequest = MakeRequest("getdevices", nullptr);
        SendRequest(Socket, *pRequest);
        clXmlElement Reply;
        RecvResponse(Socket, Reply);
        clString strFailure;
        if (!ReplySucceeded(Reply, strFailure)) {
            Log('#', " getdevices: " + Clip(strFailure));
            return false;
        }
        // Every device is read before any is listed, so a reply that fails
        // part-way adds none.
        std::vector<std::pair<clString, clString>> vecFound;
        for (clXmlElement *pChild : Reply.GetElement("operation").listElements) {
            if (pChild->strName != "device") continue;
            vecFound.emplace_back(pChild->GetAttribute("id"), pChild->GetAttribute("description"));
        }
        for (const auto &Device : vecFound) {
            // The endpoint's name is part of the key so that equal device ids on two endpoints
            // stay apart: device "hw:0" of endpoint "default" is listed as "default/hw:0".
            const clString strKey = strName + "/" + Device.first;
            vecDevices.push_back(strKey);
            mapDevices[strKey] = strName + ": " + Device.second;
            Log(' ', " Network endpoint: " + Clip(Device.second) + " (" + Clip(Device.first) + ")");
        }
        Socket.Close();
        return true;
    } catch (const clException &e) {
        // One endpoint that cannot be asked must not hide the others.
        Log('#', "clNetMiniEngine::Disco(): endpoint '" + Clip(strName) + "' skipped: " + e.what());
        return false;
    }
}

void clNetMiniEngine::ParseDisco(const char *cpText, std::shared_ptr<clSocketAddr> spFrom)
{
    const std::string strFrom = WithPort(*spFrom);
    // Tested before the text is parsed, because the reply's source address and port are what
    // QueryDevices later connects to.
    if (!IsControlAddress(*spFrom)) {
        Log('#', "clNetMiniEngine::ParseDisco(): reply from " + strFrom +
                     " ignored: not a control address");
        return;
    }
    try {
        clXmlElement Root;
        Root.ParseString(clString(cpText));
        clXmlElement &Discover = Root.GetElement("discover");
        if (Discover.GetAttribute("result") != "OK") {
            Log('#', "NOK from " + strFrom);
            return;
        }
        clString *pValue = nullptr;
        // Endpoints that send no name share the entry "default", so the later reply replaces the
        // earlier one.
        const clString strName =
            Discover.TryGetAttribute(&pValue, "name") && pValue ? *pValue : clString("default");
        const clString strVersion =
            Discover.TryGetAttribute(&pValue, "version") && pValue ? *pValue : clString("NA");
        Log('&', "Discovered network audio: name='" + Clip(strName) + "' version='" +
                     Clip(strVersion) + "'  @" + strFrom);
        auto It = mapEndpoints.find(strName);
        if (It != mapEndpoints.end()) {
            const std::string strOld = WithPort(*It->second);
            // An endpoint that answers on several groups from one address and port is a plain
            // repeat and gives no warning. The newest address is stored either way.
            if (strOld != strFrom)
                Log('!', "clNetMiniEngine::ParseDisco(): endpoint '" + Clip(strName) +
                             "' moved from " + strOld + " to " + strFrom);
            It->second = spFrom;
        } else {
            mapEndpoints[strName] = spFrom;
        }
    } catch (const clException &e) {
        // Caught here so that a malformed reply costs only itself and the reply loop in DiscoI
        // goes on to the next datagram.
        Log('#', std::string("clNetMiniEngine::ParseDisco(): ") + e.what());
    }
}
