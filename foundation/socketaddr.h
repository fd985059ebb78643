#pragma once
// Socket addresses: small value objects, each holding one socket address
// record of the IPv4 or the IPv6 family, with resolution from host text,
// numeric and host-name texts, and the machine's interface tables.
//
// Failures throw clXSocketAddr, or clWinException for the interface lists.
// Nothing here is process-wide; every buffer is local to its call.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <map>

#include "foundation/text.h"

// The base holds no record; every operation gives a neutral value.
class clSocketAddr {
public:
    clSocketAddr() = default;
    clSocketAddr(const clSocketAddr &) = default;
    clSocketAddr &operator=(const clSocketAddr &) = default;
    virtual ~clSocketAddr();

    // "null", "ipv4" or "ipv6".
    virtual const char *GetFamilyName() const;
    // 0, AF_INET or AF_INET6: the class's family, whatever the record holds.
    virtual int GetFamily() const;
    virtual const sockaddr *GetSockAddr() const;
    // Bytes of the record: 0, 16 or 28.
    virtual int GetSockAddrLen() const;
    // Copies a record of exactly GetSockAddrLen() bytes; its family field is
    // not examined.
    virtual void Set(const sockaddr *spNewAddr, int iNewAddrLen);
    // Numeric address text ("192.0.2.1", "::1"), without the port.
    virtual clString &AsString(clString &strOut) const;
    // "192.0.2.1:43210" or "[::1]:43210".
    virtual clString &AsStringWithPort(clString &strOut) const;
    // The host name of the address, or its numeric text when none is known.
    virtual clString &AsHostName(clString &strOut) const;
    // The port in host byte order, 0 to 65535.
    virtual int GetPort() const;
};

class clSocketAddrIPv4 : public clSocketAddr {
public:
    // All-zero record (family 0 until something fills it), empty table.
    clSocketAddrIPv4();
    // Set(cpHost, iPort).
    clSocketAddrIPv4(const char *cpHost, int iPort);
    clSocketAddrIPv4(const clSocketAddrIPv4 &) = default;
    clSocketAddrIPv4 &operator=(const clSocketAddrIPv4 &) = default;
    ~clSocketAddrIPv4() override;

    const char *GetFamilyName() const override;
    int GetFamily() const override;
    const sockaddr *GetSockAddr() const override;
    int GetSockAddrLen() const override;
    void Set(const sockaddr *spNewAddr, int iNewAddrLen) override;
    clString &AsString(clString &strOut) const override;
    clString &AsStringWithPort(clString &strOut) const override;
    clString &AsHostName(clString &strOut) const override;
    // Host name, ":" and the port.
    virtual clString &AsHostNameWithPort(clString &strOut) const;
    int GetPort() const override;
    // Refills mmapInterfaces from the system's interface list; the record is
    // not touched.
    virtual void InitInterfaces();
    // Copies the record alone; the table stays as it is.
    virtual void CopyFrom(const clSocketAddrIPv4 &Source);

    // Resolves the host for this family and sets the port (0 to 65535; other
    // values are refused). A null host gives the wildcard address.
    void Set(const char *cpHost, int iPort);
    void Set(std::nullptr_t, int iPort) { Set(static_cast<const char *>(nullptr), iPort); }

    // Interface name -> the first IPv4 address of that interface, in byte
    // order of the names. Each stored value has an empty table of its own.
    std::multimap<clString, clSocketAddrIPv4> mmapInterfaces;

protected:
    sockaddr_in saAddr;
};

class clSocketAddrIPv6 : public clSocketAddr {
public:
    clSocketAddrIPv6();
    clSocketAddrIPv6(const char *cpHost, int iPort);
    clSocketAddrIPv6(std::nullptr_t, int iPort)
        : clSocketAddrIPv6(static_cast<const char *>(nullptr), iPort)
    {
    }
    // The checks and the copy of Set(record, length).
    clSocketAddrIPv6(const sockaddr *spNewAddr, int iNewAddrLen);
    clSocketAddrIPv6(const clSocketAddrIPv6 &) = default;
    clSocketAddrIPv6 &operator=(const clSocketAddrIPv6 &) = default;
    ~clSocketAddrIPv6() override;

    const char *GetFamilyName() const override;
    int GetFamily() const override;
    const sockaddr *GetSockAddr() const override;
    int GetSockAddrLen() const override;
    void Set(const sockaddr *spNewAddr, int iNewAddrLen) override;
    clString &AsString(clString &strOut) const override;
    clString &AsStringWithPort(clString &strOut) const override;
    clString &AsHostName(clString &strOut) const override;
    // Host name, ":" and the port (no brackets).
    virtual clString &AsHostNameWithPort(clString &strOut) const;
    int GetPort() const override;
    // Refills mmapInterfaces and mapIndices; the record is not touched.
    virtual void InitInterfaces();
    virtual void CopyFrom(const clSocketAddrIPv6 &Source);

    // As for IPv4. Only the 16-byte address is taken from the resolver: flow
    // information and scope id stay 0.
    void Set(const char *cpHost, int iPort);
    void Set(std::nullptr_t, int iPort) { Set(static_cast<const char *>(nullptr), iPort); }

    // Interface name -> the first IPv6 address of that interface.
    std::multimap<clString, clSocketAddrIPv6> mmapInterfaces;
    // Interface name -> interface index, for the names in mmapInterfaces.
    std::map<clString, int32_t> mapIndices;

protected:
    sockaddr_in6 saAddr;
};

// The interfaces that have an IPv4 address, an IPv6 address and an index,
// in byte order of their names. Made for one enumeration, read and dropped.
class clSocketAddrDualStack {
public:
    struct stInterface {
        clSocketAddrIPv4 AddrIPv4;
        clSocketAddrIPv6 AddrIPv6;
        int32_t iIndex = 0;
    };

    // An empty table; InitInterfaces fills it.
    clSocketAddrDualStack() = default;
    virtual ~clSocketAddrDualStack() = default;

    // Refills mapInterfaces. The IPv6 address is the last one filed under the
    // name whose text does not begin "fe80", else the first one.
    virtual void InitInterfaces();

    std::map<clString, stInterface> mapInterfaces;
};

class clSocketAddrDetect {
public:
    // "host" or "host:service"; the service is everything after the first
    // ':' ("0" when there is none). A ':' at the start is a syntax error.
    // The new object belongs to the caller.
    static clSocketAddr *Get(const clString &strText);
    // Resolves host and service (passive, any family) and makes a new
    // clSocketAddrIPv4 or clSocketAddrIPv6 from the first result.
    static clSocketAddr *Get(const char *cpHost, const char *cpService);
};
