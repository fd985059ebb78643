// Socket addresses: IPv4, IPv6 and dual-stack forms, resolution and interface tables.
#include "foundation/socketaddr.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "foundation/exception.h"

namespace {

// The resolver's own text for a getaddrinfo/getnameinfo result; a system
// failure carries its reason in errno.
std::string ResolverText(int iResult, int iErrno)
{
    // The system reason wins when errno has a text. If that text is empty, control falls through
    // to the resolver's general wording for EAI_SYSTEM, so the message still says something.
    if (iResult == EAI_SYSTEM) {
        const std::string strText = clSystemErrorText(iErrno);
        if (!strText.empty()) return strText;
    }
    const char *cpText = gai_strerror(iResult);
    return cpText ? std::string(cpText) : std::string();
}

// The caller passes errno as an argument, so it is captured before the string building here can
// change it. The message reads as the place, a colon and the resolver's reason.
[[noreturn]] void ThrowResolver(const char *cpWhere, int iResult, int iErrno)
{
    throw clXSocketAddr((std::string(cpWhere) + ": " + ResolverText(iResult, iErrno)).c_str());
}

// Ports travel in 16 bits; a value outside them is refused, never wrapped.
void CheckPort(int iPort, const char *cpWhere)
{
    // 65535 passes and 65536 throws; without the check the later cast to uint16_t would turn 65536
    // into port 0. Here cpWhere is the whole message, not a prefix.
    if (iPort < 0 || iPort > 65535) throw clXSocketAddr(cpWhere);
}

// The deleters let the list owners below release system memory on each way out, including a throw
// from Set or from a container insert. Each list must go back to the function that matches its
// source.
struct AddrInfoFree {
    void operator()(addrinfo *pList) const { freeaddrinfo(pList); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

struct IfAddrsFree {
    void operator()(ifaddrs *pList) const { freeifaddrs(pList); }
};

struct IfNameIndexFree {
    void operator()(struct if_nameindex *pList) const { if_freenameindex(pList); }
};

// getnameinfo on the record into a host buffer of sizeHost bytes.
clString &NameInfo(const sockaddr *spAddr, socklen_t sizeAddr, size_t sizeHost, int iFlags,
                   const char *cpWhere, clString &strOut)
{
    // The host text is built in a local buffer and copied to strOut after success, so a failed
    // lookup leaves the caller's string as it was. The buffer must hold the longest text plus its
    // terminator.
    std::unique_ptr<char[]> upHost(new char[sizeHost]);
    upHost[0] = '\0';
    // Without NI_NAMEREQD in the flags, an address that has no name yields its numeric text with
    // result 0. The null service pointer with size 0 asks for no port text.
    int iResult = getnameinfo(spAddr, sizeAddr, upHost.get(), static_cast<socklen_t>(sizeHost),
                              nullptr, 0, iFlags);
    // A name lookup that cannot be answered now knows no name: the numeric
    // form stands for it, as for an address without a name.
    if (iResult == EAI_AGAIN && (iFlags & NI_NUMERICHOST) == 0)
        iResult = getnameinfo(spAddr, sizeAddr, upHost.get(), static_cast<socklen_t>(sizeHost),
                              nullptr, 0, iFlags | NI_NUMERICHOST);
    // Nothing runs between the last getnameinfo and this read of errno, so an EAI_SYSTEM result is
    // paired with its own reason. After a numeric retry, iResult and errno are those of the second
    // call.
    if (iResult != 0) ThrowResolver(cpWhere, iResult, errno);
    strOut = upHost.get();
    return strOut;
}

clString &AppendPort(clString &strOut, int iPort)
{
    // The unsigned constructor of clString writes decimal digits, so port 43210 is appended as
    // "43210". GetPort yields 0 to 65535, which the cast keeps unchanged.
    strOut += clString(static_cast<unsigned int>(iPort));
    return strOut;
}

// Files the first address of the family of every interface under the
// interface's name, in the order of the system's list.
template <typename Addr>
void FillInterfaceTable(std::multimap<clString, Addr> &mmapTable, int iFamily, int iRecordLen,
                        const char *cpWhere)
{
    // The old entries go before the system is asked, so a getifaddrs failure leaves an empty table
    // instead of stale addresses.
    mmapTable.clear();
    ifaddrs *pList = nullptr;
    if (getifaddrs(&pList) != 0) throw clWinException(cpWhere, errno);
    const std::unique_ptr<ifaddrs, IfAddrsFree> upList(pList);

    // One interface appears in the list once per address. The set remembers names already filed:
    // with eth0 listed twice for this family, the second entry is skipped and the multimap keeps
    // one value for eth0.
    std::set<clString> setSeen;
    for (const ifaddrs *pEntry = pList; pEntry != nullptr; pEntry = pEntry->ifa_next) {
        // An interface without an address can be listed with a null ifa_addr, so this test must
        // come before sa_family is read.
        if (pEntry->ifa_addr == nullptr || pEntry->ifa_name == nullptr) continue;
        if (pEntry->ifa_addr->sa_family != iFamily) continue;
        const clString strName(pEntry->ifa_name);
        if (!setSeen.insert(strName).second) continue; // only the first address counts
        Addr Address;
        // iRecordLen is the caller's own GetSockAddrLen(), so the size check in Set passes. Set
        // copies the bytes, which lets the stored value outlive the system list freed at the end
        // of this function.
        Address.Set(pEntry->ifa_addr, iRecordLen);
        mmapTable.emplace(strName, Address);
    }
}

} // namespace

// clSocketAddr: no record.

clSocketAddr::~clSocketAddr() = default;

const char *clSocketAddr::GetFamilyName() const
{
    return "null";
}

int clSocketAddr::GetFamily() const
{
    return 0;
}

const sockaddr *clSocketAddr::GetSockAddr() const
{
    return nullptr;
}

int clSocketAddr::GetSockAddrLen() const
{
    return 0;
}

// The base has no storage, so it ignores its arguments and does not throw, even for a null record;
// the derived versions refuse null.
void clSocketAddr::Set(const sockaddr *, int) {}

clString &clSocketAddr::AsString(clString &strOut) const
{
    strOut.Clear();
    return strOut;
}

clString &clSocketAddr::AsStringWithPort(clString &strOut) const
{
    // AsString is a virtual call, so this default gives whatever the derived class prints, with no
    // port added. Both address classes override it to append one.
    return AsString(strOut);
}

clString &clSocketAddr::AsHostName(clString &strOut) const
{
    strOut.Clear();
    return strOut;
}

int clSocketAddr::GetPort() const
{
    return 0;
}

// clSocketAddrIPv4

clSocketAddrIPv4::clSocketAddrIPv4()
{
    // Zeroing leaves the family at 0, not AF_INET. The text methods hand this record to
    // getnameinfo, which rejects an unknown family, so fill it with Set or CopyFrom before asking
    // for text.
    std::memset(&saAddr, 0, sizeof(saAddr));
}

clSocketAddrIPv4::clSocketAddrIPv4(const char *cpHost, int iPort)
{
    std::memset(&saAddr, 0, sizeof(saAddr));
    Set(cpHost, iPort);
}

clSocketAddrIPv4::~clSocketAddrIPv4() = default;

const char *clSocketAddrIPv4::GetFamilyName() const
{
    return "ipv4";
}

int clSocketAddrIPv4::GetFamily() const
{
    return AF_INET;
}

const sockaddr *clSocketAddrIPv4::GetSockAddr() const
{
    // The pointer leads into this object: it follows later Set calls and dies with the object.
    return reinterpret_cast<const sockaddr *>(&saAddr);
}

int clSocketAddrIPv4::GetSockAddrLen() const
{
    return static_cast<int>(sizeof(saAddr));
}

void clSocketAddrIPv4::Set(const sockaddr *spNewAddr, int iNewAddrLen)
{
    if (spNewAddr == nullptr) throw clXSocketAddr("clSocketAddrIPv4::Set(): spNewAddr == NULL");
    // The length must match exactly, 16 bytes for this class. A 28-byte IPv6 record is refused
    // here, before the copy, and the old record stays in place.
    if (iNewAddrLen != GetSockAddrLen())
        throw clXSocketAddr("clSocketAddrIPv4::Set(): size mismatch");
    std::memcpy(&saAddr, spNewAddr, sizeof(saAddr));
}

void clSocketAddrIPv4::Set(const char *cpHost, int iPort)
{
    CheckPort(iPort, "clSocketAddrIPv4::Set(): port out of range");
    // The record is rebuilt from zero after the port check. A refused port therefore leaves the
    // old record alone, while a failed lookup further down leaves the wildcard address with the
    // new port.
    std::memset(&saAddr, 0, sizeof(saAddr));
    saAddr.sin_family = AF_INET;
    // Ports are stored in network byte order; GetPort turns them back with ntohs.
    saAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    if (cpHost == nullptr) return;

    addrinfo Hints;
    std::memset(&Hints, 0, sizeof(Hints));
    // The family hint limits the results to IPv4, so a host that has IPv6 addresses alone ends in
    // ThrowResolver. The service is null because the port is already in the record.
    Hints.ai_family = AF_INET;
    addrinfo *pResults = nullptr;
    const int iResult = getaddrinfo(cpHost, nullptr, &Hints, &pResults);
    if (iResult != 0) ThrowResolver("clSocketAddrIPv4::Set(): getaddrinfo()", iResult, errno);
    const AddrInfoList upResults(pResults);
    if (pResults->ai_addr != nullptr && pResults->ai_family == AF_INET &&
        pResults->ai_addrlen >= sizeof(sockaddr_in)) {
        // The first result supplies the address alone. Copying its whole record would overwrite
        // sin_port with the resolver's 0, as no service was given.
        saAddr.sin_addr = reinterpret_cast<const sockaddr_in *>(pResults->ai_addr)->sin_addr;
    }
}

clString &clSocketAddrIPv4::AsString(clString &strOut) const
{
    return NameInfo(GetSockAddr(), sizeof(saAddr), 22, NI_NUMERICHOST,
                    "clSocketAddrIPv4::AsString(): getnameinfo()", strOut);
}

clString &clSocketAddrIPv4::AsStringWithPort(clString &strOut) const
{
    AsString(strOut);
    strOut += ":";
    return AppendPort(strOut, GetPort());
}

clString &clSocketAddrIPv4::AsHostName(clString &strOut) const
{
    // Flags of 0 ask for a name, so this call can wait for the network, unlike AsString.
    // NI_MAXHOST is the system's bound for a host name.
    return NameInfo(GetSockAddr(), sizeof(saAddr), NI_MAXHOST, 0,
                    "clSocketAddrIPv4::AsHostName(): getnameinfo()", strOut);
}

clString &clSocketAddrIPv4::AsHostNameWithPort(clString &strOut) const
{
    AsHostName(strOut);
    strOut += ":";
    return AppendPort(strOut, GetPort());
}

int clSocketAddrIPv4::GetPort() const
{
    return ntohs(saAddr.sin_port);
}

void clSocketAddrIPv4::InitInterfaces()
{
    // The record size comes from this object, but the table entries are separate objects, so the
    // address held in saAddr plays no part.
    FillInterfaceTable(mmapInterfaces, AF_INET, GetSockAddrLen(),
                       "clSocketAddrIPv4::InitInterfaces(): getifaddrs()");
}

void clSocketAddrIPv4::CopyFrom(const clSocketAddrIPv4 &Source)
{
    // Plain assignment of the objects would also copy the multimap; this copies the record's 16
    // bytes.
    saAddr = Source.saAddr;
}

// clSocketAddrIPv6

clSocketAddrIPv6::clSocketAddrIPv6()
{
    std::memset(&saAddr, 0, sizeof(saAddr));
}

clSocketAddrIPv6::clSocketAddrIPv6(const char *cpHost, int iPort)
{
    std::memset(&saAddr, 0, sizeof(saAddr));
    Set(cpHost, iPort);
}

clSocketAddrIPv6::clSocketAddrIPv6(const sockaddr *spNewAddr, int iNewAddrLen)
{
    std::memset(&saAddr, 0, sizeof(saAddr));
    Set(spNewAddr, iNewAddrLen);
}

clSocketAddrIPv6::~clSocketAddrIPv6() = default;

const char *clSocketAddrIPv6::GetFamilyName() const
{
    return "ipv6";
}

int clSocketAddrIPv6::GetFamily() const
{
    return AF_INET6;
}

const sockaddr *clSocketAddrIPv6::GetSockAddr() const
{
    return reinterpret_cast<const sockaddr *>(&saAddr);
}

int clSocketAddrIPv6::GetSockAddrLen() const
{
    return static_cast<int>(sizeof(saAddr));
}

void clSocketAddrIPv6::Set(const sockaddr *spNewAddr, int iNewAddrLen)
{
    if (spNewAddr == nullptr) throw clXSocketAddr("clSocketAddrIPv6::Set(): spNewAddr == NULL");
    // The required size is 28 bytes, so an IPv4 record is refused. A record accepted here keeps
    // its flow information and scope id, unlike one built from host text.
    if (iNewAddrLen != GetSockAddrLen())
        throw clXSocketAddr("clSocketAddrIPv6::Set(): size mismatch");
    std::memcpy(&saAddr, spNewAddr, sizeof(saAddr));
}

void clSocketAddrIPv6::Set(const char *cpHost, int iPort)
{
    CheckPort(iPort, "clSocketAddrIPv6::Set(): port out of range");
    // As in the IPv4 form, the wildcard address is in place before the lookup starts, and a null
    // host returns with just the family and the port filled in.
    std::memset(&saAddr, 0, sizeof(saAddr));
    saAddr.sin6_family = AF_INET6;
    saAddr.sin6_port = htons(static_cast<uint16_t>(iPort));
    if (cpHost == nullptr) return;

    addrinfo Hints;
    std::memset(&Hints, 0, sizeof(Hints));
    Hints.ai_family = AF_INET6;
    addrinfo *pResults = nullptr;
    const int iResult = getaddrinfo(cpHost, nullptr, &Hints, &pResults);
    if (iResult != 0) ThrowResolver("clSocketAddrIPv6::Set(): getaddrinfo()", iResult, errno);
    const AddrInfoList upResults(pResults);
    if (pResults->ai_addr != nullptr && pResults->ai_family == AF_INET6 &&
        pResults->ai_addrlen >= sizeof(sockaddr_in6)) {
        // The address alone: a scope the resolver found is not kept.
        saAddr.sin6_addr = reinterpret_cast<const sockaddr_in6 *>(pResults->ai_addr)->sin6_addr;
    }
}

clString &clSocketAddrIPv6::AsString(clString &strOut) const
{
    // The buffer leaves room for a scope suffix: a link-local address with a scope id can print as
    // "fe80::1%eth0", longer than the bare address.
    return NameInfo(GetSockAddr(), sizeof(saAddr), 65, NI_NUMERICHOST,
                    "clSocketAddrIPv6::AsString(): getnameinfo()", strOut);
}

clString &clSocketAddrIPv6::AsStringWithPort(clString &strOut) const
{
    // The address goes to a string of its own because the bracket must come first; AsString
    // replaces its target, so it could not add to strOut. The brackets keep the port's colon apart
    // from those of the address: "[::1]:80".
    clString strAddress;
    AsString(strAddress);
    strOut = "[";
    strOut += strAddress;
    strOut += "]:";
    return AppendPort(strOut, GetPort());
}

clString &clSocketAddrIPv6::AsHostName(clString &strOut) const
{
    return NameInfo(GetSockAddr(), sizeof(saAddr), NI_MAXHOST, 0,
                    "clSocketAddrIPv6::AsHostName(): getnameinfo()", strOut);
}

clString &clSocketAddrIPv6::AsHostNameWithPort(clString &strOut) const
{
    AsHostName(strOut);
    strOut += ":";
    return AppendPort(strOut, GetPort());
}

int clSocketAddrIPv6::GetPort() const
{
    return ntohs(saAddr.sin6_port);
}

void clSocketAddrIPv6::InitInterfaces()
{
    // Both tables are rebuilt in order: addresses first, then indices, because the index loop
    // below admits names found in mmapInterfaces. If if_nameindex fails, the addresses are filled
    // and mapIndices is empty.
    mapIndices.clear();
    FillInterfaceTable(mmapInterfaces, AF_INET6, GetSockAddrLen(),
                       "clSocketAddrIPv6::InitInterfaces(): getifaddrs()");

    // Interface numbers have gaps (interfaces come and go), so the whole
    // list of the system is walked rather than counting up from 1.
    struct if_nameindex *pIndices = if_nameindex();
    if (pIndices == nullptr)
        throw clWinException("clSocketAddrIPv6::InitInterfaces(): if_nameindex()", errno);
    const std::unique_ptr<struct if_nameindex, IfNameIndexFree> upIndices(pIndices);
    // The system ends the array with an entry whose index is 0 and whose name is null; the loop
    // stops when both hold. An entry with one of them missing does not end the walk.
    for (const struct if_nameindex *pEntry = pIndices;
         pEntry->if_index != 0 || pEntry->if_name != nullptr; ++pEntry) {
        // An index above INT32_MAX would not fit the signed map value, so it is skipped along with
        // nameless entries.
        if (pEntry->if_name == nullptr || pEntry->if_index > static_cast<unsigned>(INT32_MAX))
            continue;
        const clString strName(pEntry->if_name);
        if (mmapInterfaces.count(strName) != 0)
            mapIndices[strName] = static_cast<int32_t>(pEntry->if_index);
    }
}

void clSocketAddrIPv6::CopyFrom(const clSocketAddrIPv6 &Source)
{
    saAddr = Source.saAddr;
}

// clSocketAddrDualStack

void clSocketAddrDualStack::InitInterfaces()
{
    // Cleared before either list is read, so a failure in one of them leaves this table empty.
    mapInterfaces.clear();
    try {
        clSocketAddrIPv4 ListIPv4;
        clSocketAddrIPv6 ListIPv6;
        ListIPv4.InitInterfaces();
        ListIPv6.InitInterfaces();

        clString strText;
        // mapIndices drives the walk, since an entry needs an index. Names that have an index but
        // no IPv4 address are dropped by the find further down.
        for (const auto &Index : ListIPv6.mapIndices) {
            const auto RangeIPv6 = ListIPv6.mmapInterfaces.equal_range(Index.first);
            if (RangeIPv6.first == RangeIPv6.second) continue;
            const clSocketAddrIPv6 *pIPv6 = nullptr;
            for (auto Iter = RangeIPv6.first; Iter != RangeIPv6.second; ++Iter) {
                // AsString writes into strText and returns it, so the prefix test sees this
                // address's text. The pointer leads into ListIPv6, which lives until the try block
                // ends.
                if (!Iter->second.AsString(strText).StartsWith("fe80")) pIPv6 = &Iter->second;
            }
            // With fe80::1 as the name's address, the loop leaves pIPv6 null and this fallback
            // takes the first entry, so an interface with just a link-local address is still
            // listed.
            if (pIPv6 == nullptr) pIPv6 = &RangeIPv6.first->second;

            const auto IterIPv4 = ListIPv4.mmapInterfaces.find(Index.first);
            if (IterIPv4 == ListIPv4.mmapInterfaces.end()) continue;

            // The entry is created after both addresses are known, so no half-filled interface
            // appears. CopyFrom moves the records without their tables.
            stInterface &Entry = mapInterfaces[Index.first];
            Entry.AddrIPv4.CopyFrom(IterIPv4->second);
            Entry.AddrIPv6.CopyFrom(*pIPv6);
            Entry.iIndex = Index.second;
        }
    } catch (const clException &Inner) {
        throw clXSocketAddr(
            (std::string("clSocketAddrDualStack::InitInterfaces(): ") + Inner.what()).c_str());
    }
}

// clSocketAddrDetect

clSocketAddr *clSocketAddrDetect::Get(const clString &strText)
{
    // FindChar gives -1 when there is no colon. For "db:5432" it gives 2: the host is the 2
    // characters from 0 and the service starts at 3.
    const int iColon = strText.FindChar(':');
    if (iColon == 0) throw clXSocketAddr("clSocketAddrDetect::Get(): syntax error");
    if (iColon < 0) return Get(strText.c_str(), "0");
    // A colon with nothing behind it names no service.
    if (static_cast<size_t>(iColon) + 1 >= strText.GetLength())
        throw clXSocketAddr("clSocketAddrDetect::Get(): syntax error");
    const clString strHost = strText.SubString(0, static_cast<uint32_t>(iColon));
    const clString strService = strText.SubString(static_cast<uint32_t>(iColon) + 1);
    return Get(strHost.c_str(), strService.c_str());
}

clSocketAddr *clSocketAddrDetect::Get(const char *cpHost, const char *cpService)
{
    // The resolver keeps only the low 16 bits of a numeric service.
    if (cpService != nullptr && *cpService != '\0') {
        char *cpEnd = nullptr;
        errno = 0;
        const unsigned long ulPort = std::strtoul(cpService, &cpEnd, 10);
        // The limit applies to text that is wholly a number. "70000" is refused, and so is "-1",
        // which strtoul wraps to a huge value; "http" stops at its first letter and goes on to the
        // resolver as a service name.
        if (*cpEnd == '\0' && (ulPort > 65535 || errno == ERANGE))
            throw clXSocketAddr("clSocketAddrDetect::Get(): port out of range");
    }

    addrinfo Hints;
    std::memset(&Hints, 0, sizeof(Hints));
    // AI_PASSIVE matters when cpHost is null: the result is then the wildcard address, fit for
    // listening, instead of the loopback address.
    Hints.ai_flags = AI_PASSIVE;
    Hints.ai_family = AF_UNSPEC;
    addrinfo *pResults = nullptr;
    const int iResult = getaddrinfo(cpHost, cpService, &Hints, &pResults);
    if (iResult != 0) ThrowResolver("clSocketAddrDetect::Get(): getaddrinfo()", iResult, errno);
    const AddrInfoList upResults(pResults);

    const int iAddrLen = static_cast<int>(pResults->ai_addrlen);
    // The first result decides the class; later ones are ignored. The record is copied whole, so
    // the resolver's port and, for IPv6, its scope id are kept.
    switch (pResults->ai_family) {
    case AF_INET: {
        // The new object stays owned until release(), so a size mismatch thrown by Set does not
        // leak it. The IPv4 class has no constructor from a record, hence the two steps.
        std::unique_ptr<clSocketAddrIPv4> upAddr(new clSocketAddrIPv4());
        upAddr->Set(pResults->ai_addr, iAddrLen);
        return upAddr.release();
    }
    case AF_INET6: {
        std::unique_ptr<clSocketAddrIPv6> upAddr(new clSocketAddrIPv6(pResults->ai_addr, iAddrLen));
        return upAddr.release();
    }
    default:
        throw clXSocketAddr((std::string("clSocketAddrDetect::Get(): unknown family ") +
                             std::to_string(pResults->ai_family))
                                .c_str());
    }
}
