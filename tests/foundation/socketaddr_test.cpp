/*
 * Checks the socket address classes through their text forms, raw records and exception messages,
 * first with numeric input and then with name lookups and interface tables. Small helpers turn
 * clString results and thrown clXSocketAddr errors into std::string, so comparisons cover the
 * exact wording. Tests that look up names or list interfaces hand their body as a lambda to
 * RunInPrivateNetwork, and skip with the reason it returns when the body was not run. The tests
 * share no objects, so their order does not matter.
 */
#include "foundation/socketaddr.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/exception.h"
#include "tests/support/netns.h"

// Outside a private network namespace these tests resolve numeric text only:
// a name that /etc/hosts does not hold would go to the DNS server.

namespace {

// Whether the machine's hosts file maps localhost to 127.0.0.1 (a minimal root
// may have no hosts file at all, and then the name is unknown).
bool HostsFileNamesLocalhost()
{
    // A file that cannot be opened makes the first getline fail, so the function returns false and
    // the caller skips its test.
    std::ifstream Hosts("/etc/hosts");
    std::string strLine;
    while (std::getline(Hosts, strLine)) {
        // Drops a trailing comment. Without a '#', find gives npos and substr keeps the whole
        // line.
        std::istringstream Fields(strLine.substr(0, strLine.find('#')));
        std::string strAddress, strName;
        // Blank and comment-only lines have no first field. A "::1 localhost" line is passed over
        // too, because the test that asks expects the IPv4 address.
        if (!(Fields >> strAddress) || strAddress != "127.0.0.1") continue;
        while (Fields >> strName)
            if (strName == "localhost") return true;
    }
    return false;
}

std::string Text(const clString &strText)
{
    return std::string(strText.c_str());
}

// Returns the message of a clXSocketAddr. A call that throws nothing yields a text that matches no
// expected message, and an exception of another type escapes and fails the test.
template <typename Fn> std::string MessageOf(Fn fnCall)
{
    try {
        fnCall();
    } catch (const clXSocketAddr &Error) {
        return Error.what();
    }
    return "(nothing thrown)";
}

// Works on the base class as well as the concrete ones. The text is copied out before strOut is
// destroyed, so a result that refers to strOut does no harm.
template <typename Addr> std::string WithPort(const Addr &Address)
{
    clString strOut;
    return Text(Address.AsStringWithPort(strOut));
}

template <typename Addr> std::string Numeric(const Addr &Address)
{
    clString strOut;
    return Text(Address.AsString(strOut));
}

TEST(SocketAddr, NullHostIsTheWildcardAddressWithThePort)
{
    const clSocketAddrIPv4 Any4(nullptr, 4321);
    const clSocketAddrIPv6 Any6(nullptr, 4321);
    EXPECT_EQ(WithPort(Any4), "0.0.0.0:4321");
    EXPECT_EQ(WithPort(Any6), "[::]:4321");
    EXPECT_EQ(Any4.GetPort(), 4321);
    EXPECT_EQ(Any6.GetPort(), 4321);
    EXPECT_EQ(Any4.GetSockAddr()->sa_family, AF_INET);
    EXPECT_EQ(Any6.GetSockAddr()->sa_family, AF_INET6);
}

TEST(SocketAddr, FamiliesAndRecordSizes)
{
    // The plain base object stands for "no address": it has no record to point at, so pointer,
    // length and family are null or zero.
    const clSocketAddr Null;
    const clSocketAddrIPv4 Addr4;
    const clSocketAddrIPv6 Addr6;
    EXPECT_STREQ(Null.GetFamilyName(), "null");
    EXPECT_EQ(Null.GetFamily(), 0);
    EXPECT_EQ(Null.GetSockAddr(), nullptr);
    EXPECT_EQ(Null.GetSockAddrLen(), 0);
    // Starts with old text to show that a null address empties the output instead of leaving it as
    // it was.
    clString strOut("old");
    EXPECT_EQ(Text(Null.AsStringWithPort(strOut)), "");
    EXPECT_STREQ(Addr4.GetFamilyName(), "ipv4");
    // The family comes from the class, not from the record: it is AF_INET here although sa_family
    // in the same object's record is still 0, as checked below.
    EXPECT_EQ(Addr4.GetFamily(), AF_INET);
    // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6 on Linux.
    EXPECT_EQ(Addr4.GetSockAddrLen(), 16);
    EXPECT_STREQ(Addr6.GetFamilyName(), "ipv6");
    EXPECT_EQ(Addr6.GetFamily(), AF_INET6);
    EXPECT_EQ(Addr6.GetSockAddrLen(), 28);
    // A default-constructed record stays all zero until something fills it.
    EXPECT_EQ(Addr4.GetSockAddr()->sa_family, 0);
    EXPECT_EQ(Addr6.GetPort(), 0);
}

// One row: bIPv6 picks the class, cpHost and iPort go to its constructor, and the two texts are
// the expected forms without and with the port. IPv6 rows have brackets in the second form, so
// that the port's colon stands apart from those of the address.
struct NumericCase {
    bool bIPv6;
    const char *cpHost;
    int iPort;
    const char *cpText;
    const char *cpWithPort;
};

TEST(SocketAddr, NumericTextForms)
{
    const NumericCase aCases[] = {
        {false, "127.0.0.1", 80, "127.0.0.1", "127.0.0.1:80"},
        {false, "192.168.1.20", 43210, "192.168.1.20", "192.168.1.20:43210"},
        {false, "198.51.100.3", 65535, "198.51.100.3", "198.51.100.3:65535"},
        {true, "::1", 65535, "::1", "[::1]:65535"},
        {true, "fe80::1", 43210, "fe80::1", "[fe80::1]:43210"},
        // The scope the resolver gives is not kept.
        {true, "fe80::1%1", 0, "fe80::1", "[fe80::1]:0"},
        {true, "2001:db8::20", 8080, "2001:db8::20", "[2001:db8::20]:8080"},
    };
    for (const NumericCase &Case : aCases) {
        // The checks sit on the same source lines for each row, so the trace is what tells which
        // host failed.
        SCOPED_TRACE(Case.cpHost);
        if (Case.bIPv6) {
            const clSocketAddrIPv6 Addr(Case.cpHost, Case.iPort);
            EXPECT_EQ(Numeric(Addr), Case.cpText);
            EXPECT_EQ(WithPort(Addr), Case.cpWithPort);
            EXPECT_EQ(Addr.GetPort(), Case.iPort);
            // The record of an IPv6 address is a sockaddr_in6, which allows reading the fields
            // that have no getter in use here.
            const sockaddr_in6 *pRecord =
                reinterpret_cast<const sockaddr_in6 *>(Addr.GetSockAddr());
            // This matters for the "fe80::1%1" row: the text asks for scope 1, and the record must
            // still hold 0.
            EXPECT_EQ(pRecord->sin6_scope_id, 0u);
            EXPECT_EQ(pRecord->sin6_flowinfo, 0u);
        } else {
            const clSocketAddrIPv4 Addr(Case.cpHost, Case.iPort);
            EXPECT_EQ(Numeric(Addr), Case.cpText);
            EXPECT_EQ(WithPort(Addr), Case.cpWithPort);
            EXPECT_EQ(Addr.GetPort(), Case.iPort);
        }
    }
}

// Cut to 16 bits, -1 would become 65535, 65536 and -65536 would become 0, and 70000 would become
// 4464. Set must throw for them instead.
TEST(SocketAddr, PortsOutsideSixteenBitsAreRefusedNotWrapped)
{
    for (const int iPort : {-1, 65536, 70000, -65536}) {
        SCOPED_TRACE(iPort);
        // Both objects start with port 7. Finding the old text again after the failed Set shows
        // that the range check comes before the record is changed.
        clSocketAddrIPv4 Addr4("127.0.0.1", 7);
        clSocketAddrIPv6 Addr6("::1", 7);
        EXPECT_EQ(MessageOf([&] { Addr4.Set("127.0.0.1", iPort); }),
                  "clSocketAddrIPv4::Set(): port out of range");
        EXPECT_EQ(MessageOf([&] { Addr6.Set("::1", iPort); }),
                  "clSocketAddrIPv6::Set(): port out of range");
        EXPECT_EQ(WithPort(Addr4), "127.0.0.1:7");
        EXPECT_EQ(WithPort(Addr6), "[::1]:7");
        // The constructor applies the same check, even with a null host where no text needs
        // resolving.
        EXPECT_THROW(clSocketAddrIPv4(nullptr, iPort), clXSocketAddr);
    }
    // Both ends of the range, 0 and 65535, are valid ports.
    EXPECT_EQ(clSocketAddrIPv4(nullptr, 0).GetPort(), 0);
    EXPECT_EQ(clSocketAddrIPv6(nullptr, 65535).GetPort(), 65535);
}

TEST(SocketAddr, SetFromRecordChecksPointerAndSizeOnly)
{
    clSocketAddrIPv4 Addr4;
    clSocketAddrIPv6 Addr6;
    const clSocketAddrIPv4 Source4("192.0.2.1", 99);
    const clSocketAddrIPv6 Source6("2001:db8::1", 99);
    // The cast selects the overload that takes a record, since a null host name is a valid
    // argument of the other one.
    EXPECT_EQ(MessageOf([&] { Addr4.Set(static_cast<const sockaddr *>(nullptr), 16); }),
              "clSocketAddrIPv4::Set(): spNewAddr == NULL");
    EXPECT_EQ(MessageOf([&] { Addr6.Set(static_cast<const sockaddr *>(nullptr), 28); }),
              "clSocketAddrIPv6::Set(): spNewAddr == NULL");
    // An IPv4 record is refused by the IPv6 class because of its 16 bytes, not because of its
    // family field. The opposite case below fails on 28 bytes.
    EXPECT_EQ(MessageOf([&] { Addr6.Set(Source4.GetSockAddr(), 16); }),
              "clSocketAddrIPv6::Set(): size mismatch");
    EXPECT_EQ(MessageOf([&] { Addr4.Set(Source6.GetSockAddr(), 28); }),
              "clSocketAddrIPv4::Set(): size mismatch");
    // Constructing from a record reports the error under the name of Set(), so both ways in give
    // the same message.
    EXPECT_EQ(MessageOf([&] { clSocketAddrIPv6 Made(Source4.GetSockAddr(), 16); }),
              "clSocketAddrIPv6::Set(): size mismatch");

    // A 16-byte record of another family is copied unchanged.
    unsigned char aRecord[16];
    // Fills the record with the distinct bytes 0xA0 to 0xAF, so that a lost, cleared or shifted
    // byte shows up in the comparison.
    for (size_t i = 0; i < sizeof(aRecord); ++i)
        aRecord[i] = static_cast<unsigned char>(0xA0 + i);
    const sa_family_t uFamily = AF_UNIX;
    // Overwrites the first two bytes with a family that is not AF_INET. memcpy avoids writing a
    // sa_family_t through a pointer into a byte array.
    std::memcpy(aRecord, &uFamily, sizeof(uFamily));
    Addr4.Set(reinterpret_cast<const sockaddr *>(aRecord), 16);
    EXPECT_EQ(std::memcmp(Addr4.GetSockAddr(), aRecord, 16), 0);

    Addr6.Set(Source6.GetSockAddr(), 28);
    EXPECT_EQ(WithPort(Addr6), "[2001:db8::1]:99");
}

TEST(SocketAddr, CopyFromCopiesTheRecordAndKeepsTheTable)
{
    clSocketAddrIPv4 Target("127.0.0.1", 1);
    // Target and Source get one table entry each under different names. Finding "keep" alone
    // afterwards shows that the table was neither replaced nor merged.
    Target.mmapInterfaces.emplace(clString("keep"), clSocketAddrIPv4("127.0.0.2", 2));
    clSocketAddrIPv4 Source("192.0.2.9", 9);
    Source.mmapInterfaces.emplace(clString("other"), clSocketAddrIPv4("127.0.0.3", 3));
    Target.CopyFrom(Source);
    EXPECT_EQ(WithPort(Target), "192.0.2.9:9");
    // Must be an ASSERT: the next line dereferences begin(), which is not allowed on an empty
    // table.
    ASSERT_EQ(Target.mmapInterfaces.size(), 1u);
    EXPECT_EQ(Text(Target.mmapInterfaces.begin()->first), "keep");

    clSocketAddrIPv6 Target6;
    // The IPv6 class also holds a table of interface indices, and CopyFrom has to leave that one
    // alone as well.
    Target6.mapIndices[clString("keep")] = 4;
    Target6.CopyFrom(clSocketAddrIPv6("::1", 6));
    EXPECT_EQ(WithPort(Target6), "[::1]:6");
    EXPECT_EQ(Target6.mapIndices.size(), 1u);
}

// One input text with its expected outcome. A null cpFamily turns the row into an error case.
struct DetectCase {
    const char *cpText;
    const char *cpFamily; // null: expect cpResult as the message
    const char *cpResult;
};

TEST(SocketAddrDetect, SplitsHostAndServiceAtTheFirstColon)
{
    const DetectCase aCases[] = {
        {"127.0.0.1:8080", "ipv4", "127.0.0.1:8080"},
        {"127.0.0.1", "ipv4", "127.0.0.1:0"},
        {"192.0.2.5:80", "ipv4", "192.0.2.5:80"},
        {":80", nullptr, "clSocketAddrDetect::Get(): syntax error"},
        {":", nullptr, "clSocketAddrDetect::Get(): syntax error"},
        {"127.0.0.1:", nullptr, "clSocketAddrDetect::Get(): syntax error"},
        // The resolver would keep the low 16 bits: 70000 would become 4464.
        {"127.0.0.1:70000", nullptr, "clSocketAddrDetect::Get(): port out of range"},
        {"127.0.0.1:65536", nullptr, "clSocketAddrDetect::Get(): port out of range"},
    };
    for (const DetectCase &Case : aCases) {
        SCOPED_TRACE(Case.cpText);
        if (Case.cpFamily == nullptr) {
            // Get returns an object that the caller owns. The delete frees it should the call
            // succeed against expectation.
            EXPECT_EQ(MessageOf([&] { delete clSocketAddrDetect::Get(clString(Case.cpText)); }),
                      Case.cpResult);
            continue;
        }
        const std::unique_ptr<clSocketAddr> upAddr(clSocketAddrDetect::Get(clString(Case.cpText)));
        EXPECT_STREQ(upAddr->GetFamilyName(), Case.cpFamily);
        // Goes through a base class reference, so the text has to come from the concrete address
        // type.
        EXPECT_EQ(WithPort(*upAddr), Case.cpResult);
    }
}

TEST(SocketAddrDetect, ServiceKeepsFurtherColons)
{
    // "80:90" is handed to the resolver whole, which knows no such service.
    const std::string strMessage =
        MessageOf([] { delete clSocketAddrDetect::Get(clString("127.0.0.1:80:90")); });
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // What follows is the resolver's own wording, so the next check asks just that there is some.
    EXPECT_EQ(strMessage.rfind("clSocketAddrDetect::Get(): getaddrinfo(): ", 0), 0u) << strMessage;
    EXPECT_GT(strMessage.size(), std::strlen("clSocketAddrDetect::Get(): getaddrinfo(): "));
}

TEST(SocketAddrDetect, HostAndServiceFormGivesEitherFamily)
{
    // With host and service given apart, nothing is split at a colon, so "::1" can be passed as it
    // is.
    const std::unique_ptr<clSocketAddr> up6(clSocketAddrDetect::Get("::1", "443"));
    EXPECT_EQ(up6->GetFamily(), AF_INET6);
    // Checks the concrete type behind the pointer, in addition to the family it reports.
    ASSERT_NE(dynamic_cast<clSocketAddrIPv6 *>(up6.get()), nullptr);
    EXPECT_EQ(WithPort(*up6), "[::1]:443");
    const std::unique_ptr<clSocketAddr> up4(clSocketAddrDetect::Get("127.0.0.1", "43210"));
    ASSERT_NE(dynamic_cast<clSocketAddrIPv4 *>(up4.get()), nullptr);
    EXPECT_EQ(up4->GetPort(), 43210);
}

// Everything below resolves names or reads interfaces, inside a namespace.

TEST(SocketAddrNames, FailedResolutionKeepsFamilyAndPort)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        // Starts from a real address and another port. The wildcard address with port 4321
        // afterwards shows that a failed lookup has already replaced the old record, unlike a
        // refused port, which leaves it untouched.
        clSocketAddrIPv4 Addr4("127.0.0.1", 1);
        // The .invalid top-level domain is reserved and never delegated, so the name cannot turn
        // out to exist.
        const std::string str4 = MessageOf([&] { Addr4.Set("no-such-host.invalid", 4321); });
        EXPECT_EQ(str4.rfind("clSocketAddrIPv4::Set(): getaddrinfo(): ", 0), 0u) << str4;
        EXPECT_GT(str4.size(), std::strlen("clSocketAddrIPv4::Set(): getaddrinfo(): "));
        EXPECT_EQ(WithPort(Addr4), "0.0.0.0:4321");

        clSocketAddrIPv6 Addr6("::1", 1);
        const std::string str6 = MessageOf([&] { Addr6.Set("no-such-host.invalid", 4321); });
        EXPECT_EQ(str6.rfind("clSocketAddrIPv6::Set(): getaddrinfo(): ", 0), 0u) << str6;
        EXPECT_EQ(WithPort(Addr6), "[::]:4321");

        const std::string strDetect =
            MessageOf([] { delete clSocketAddrDetect::Get(clString("no-such-host.invalid:80")); });
        EXPECT_EQ(strDetect.rfind("clSocketAddrDetect::Get(): getaddrinfo(): ", 0), 0u)
            << strDetect;
    });
    // Without this a body that did not run would count as a pass.
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

TEST(SocketAddrNames, HostNamesAndBareHostResolution)
{
    // Asked before the namespace is set up, because the expected results below depend on this one
    // mapping.
    if (!HostsFileNamesLocalhost())
        GTEST_SKIP() << "/etc/hosts does not map localhost to 127.0.0.1 on this machine";
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        // localhost is in /etc/hosts as 127.0.0.1.
        const std::unique_ptr<clSocketAddr> upAddr(clSocketAddrDetect::Get(clString("localhost")));
        // A bare host without a service gets port 0.
        EXPECT_EQ(WithPort(*upAddr), "127.0.0.1:0");
        const clSocketAddrIPv4 Local("localhost", 80);
        EXPECT_EQ(WithPort(Local), "127.0.0.1:80");
        clString strName;
        EXPECT_EQ(Text(Local.AsHostNameWithPort(strName)), "localhost:80");
        // No name is known for this one: the numeric form, without brackets.
        const clSocketAddrIPv6 Doc("2001:db8::5", 80);
        // Differs from AsStringWithPort, which would give "[2001:db8::5]:80". Do not expect to
        // split this form back into address and port.
        EXPECT_EQ(Text(Doc.AsHostNameWithPort(strName)), "2001:db8::5:80");
        EXPECT_EQ(Text(Doc.AsHostName(strName)), "2001:db8::5");
    });
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

TEST(SocketAddrInterfaces, LoopbackAloneInAFreshNamespace)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        clSocketAddrIPv4 Table4;
        Table4.InitInterfaces();
        // An ASSERT that fails returns from the lambda only; the enclosing test then goes on to
        // the bRan check.
        ASSERT_EQ(Table4.mmapInterfaces.size(), 1u);
        EXPECT_EQ(Text(Table4.mmapInterfaces.begin()->first), "lo");
        EXPECT_EQ(Numeric(Table4.mmapInterfaces.begin()->second), "127.0.0.1");
        // The entries are of the same class as the table's owner, so they have a table of their
        // own. It must stay empty.
        EXPECT_TRUE(Table4.mmapInterfaces.begin()->second.mmapInterfaces.empty());

        clSocketAddrDualStack Dual;
        EXPECT_TRUE(Dual.mapInterfaces.empty()); // nothing before InitInterfaces
        Dual.InitInterfaces();
        ASSERT_EQ(Dual.mapInterfaces.size(), 1u);
        // An entry pairs the interface name with its IPv4 address, IPv6 address and index.
        const auto &Lo = *Dual.mapInterfaces.begin();
        EXPECT_EQ(Text(Lo.first), "lo");
        EXPECT_EQ(Numeric(Lo.second.AddrIPv4), "127.0.0.1");
        EXPECT_EQ(Numeric(Lo.second.AddrIPv6), "::1");
        // The loopback interface is the first one in a new network namespace and has index 1.
        EXPECT_EQ(Lo.second.iIndex, 1);
    });
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

TEST(SocketAddrInterfaces, TablesFollowTheInterfacesAcrossIndexGaps)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        // Indices 7, 9 and 12 leave gaps after lo (1). aurv0 has both
        // families, aurv1 IPv6 only, aurb0 IPv4 only.
        if (!RunNetworkCommand("ip link add aurv0 index 7 type veth peer name aurv1 index 9") ||
            !RunNetworkCommand("ip link add aurb0 index 12 type bridge"))
            GTEST_SKIP() << "ip(8) cannot make veth and bridge interfaces here";
        // From here on a failing command is a test failure and no longer a reason to skip. aurv0
        // gets two IPv4 addresses, and the table is expected to hold the one added first.
        ASSERT_TRUE(RunNetworkCommand("ip addr add 192.0.2.7/24 dev aurv0"));
        ASSERT_TRUE(RunNetworkCommand("ip addr add 192.0.2.77/24 dev aurv0"));
        // nodad turns off duplicate address detection, so the address does not start out as
        // tentative.
        ASSERT_TRUE(RunNetworkCommand("ip -6 addr add 2001:db8::7/64 dev aurv0 nodad"));
        ASSERT_TRUE(RunNetworkCommand("ip -6 addr add 2001:db8::9/64 dev aurv1 nodad"));
        ASSERT_TRUE(RunNetworkCommand("ip addr add 198.51.100.12/24 dev aurb0"));

        clSocketAddrIPv4 Table4("127.0.0.1", 5);
        Table4.InitInterfaces();
        EXPECT_EQ(WithPort(Table4), "127.0.0.1:5"); // the record is not touched
        // Three of the four interfaces have an IPv4 address; aurv1 has none and is left out.
        ASSERT_EQ(Table4.mmapInterfaces.size(), 3u);
        // The map is ordered by name, so the walk meets aurb0, aurv0 and lo, whatever their
        // indices 12, 7 and 1.
        auto Iter = Table4.mmapInterfaces.begin();
        EXPECT_EQ(Text(Iter->first), "aurb0");
        EXPECT_EQ(Numeric(Iter->second), "198.51.100.12");
        ++Iter;
        EXPECT_EQ(Text(Iter->first), "aurv0");
        EXPECT_EQ(Numeric(Iter->second), "192.0.2.7"); // the first address only
        ++Iter;
        EXPECT_EQ(Text(Iter->first), "lo");

        clSocketAddrIPv6 Table6;
        Table6.InitInterfaces();
        // Here aurb0 is the one left out, as it has no IPv6 address.
        ASSERT_EQ(Table6.mmapInterfaces.size(), 3u);
        EXPECT_EQ(Table6.mmapInterfaces.count(clString("aurb0")), 0u);
        ASSERT_EQ(Table6.mapIndices.size(), 3u);
        // operator[] adds a missing name with index 0, which would not equal the expected 1, 7 or
        // 9, so a missing entry still fails.
        EXPECT_EQ(Table6.mapIndices[clString("lo")], 1);
        EXPECT_EQ(Table6.mapIndices[clString("aurv0")], 7);
        EXPECT_EQ(Table6.mapIndices[clString("aurv1")], 9);

        // Refilling replaces the whole content.
        Table6.mapIndices[clString("stale")] = 99;
        Table6.InitInterfaces();
        EXPECT_EQ(Table6.mapIndices.count(clString("stale")), 0u);

        clSocketAddrDualStack Dual;
        Dual.InitInterfaces();
        // The dual-stack table keeps interfaces that have both families: lo and aurv0 qualify,
        // aurv1 and aurb0 do not.
        ASSERT_EQ(Dual.mapInterfaces.size(), 2u);
        const auto &Veth = Dual.mapInterfaces.begin()->second;
        EXPECT_EQ(Text(Dual.mapInterfaces.begin()->first), "aurv0");
        EXPECT_EQ(Numeric(Veth.AddrIPv4), "192.0.2.7");
        EXPECT_EQ(Numeric(Veth.AddrIPv6), "2001:db8::7");
        EXPECT_EQ(Veth.iIndex, 7);
        EXPECT_EQ(Text(std::next(Dual.mapInterfaces.begin())->first), "lo");
    });
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

} // namespace
