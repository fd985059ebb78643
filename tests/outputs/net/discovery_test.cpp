// Tests of discovery: the replies one by one (ParseDisco), and whole
// discoveries against simulated endpoints on a veth pair inside a private
// network namespace (query bytes, groups, passes, silence, the device query
// and the endpoints that fail it).
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <memory>
#include <thread>

#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/net_fixture.h"
#include "tests/support/netns.h"
#include "tests/support/sim_endpoint.h"
#include "tests/support/sim_endpoint_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 949.9 ms reads as 949. The steady clock keeps the time limits in
// the tests free of changes to the wall clock.
long long MsSince(Clock::time_point tStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count();
}

std::shared_ptr<clSocketAddr> IPv4(const char *cpHost, int iPort)
{
    return std::make_shared<clSocketAddrIPv4>(cpHost, iPort);
}

// The caller passes only the attribute text, such as name="den" result="OK", and the simulated
// endpoint's helper builds the reply around it.
std::string Reply(const std::string &strAttributes)
{
    return SimEndpoint::DiscoverReply(strAttributes);
}

// The version attribute holds the application name and version that SetApplication() sets, so the
// two must change together. A terminating zero byte also goes out on the wire; the comparisons
// append it, because a std::string made from this pointer stops before it.
const char *const kQuery =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><discover version=\"Aurivale Desktop "
    "3.25.6\">network audio</discover></xml>";

// Has to run before Disco(), because the query carries these two values and the tests compare it
// byte for byte.
void SetApplication()
{
    QCoreApplication::setApplicationName("Aurivale Desktop");
    QCoreApplication::setApplicationVersion("3.25.6");
}

// The count includes the entries "." and ".." and the descriptor that opendir() itself holds, so
// it is too high by the same amount in each call. Only the difference between two calls means
// something.
int OpenDescriptors()
{
    int iCount = 0;
    DIR *pDir = opendir("/proc/self/fd");
    while (readdir(pDir) != nullptr)
        iCount++;
    closedir(pDir);
    return iCount;
}

} // namespace

TEST(NetDiscoveryReplies, RepliesRegisterOrAreLoggedAndIgnored)
{
    // Locals are destroyed in reverse order, so the engine goes first, while the log capture and
    // the key fixture still exist.
    TestEndpointKey Key;
    LogCapture Log;
    clNetMiniEngine Engine;
    Engine.ParseDisco(Reply("name=\"den\" result=\"OK\" version=\"2.1\"").c_str(),
                      IPv4("192.0.2.7", 5000));
    // The result must match "OK" exactly: lower case "ok" is logged as NOK, just like the explicit
    // refusal from attic.
    Engine.ParseDisco(Reply("name=\"hall\" result=\"ok\"").c_str(), IPv4("192.0.2.8", 5001));
    Engine.ParseDisco(Reply("name=\"attic\" result=\"NOK\"").c_str(), IPv4("192.0.2.9", 5002));
    Engine.ParseDisco("not xml at all", IPv4("192.0.2.10", 5003));
    // A reply without a name still registers, under the name "default". A missing version is shown
    // as "NA" in the log.
    Engine.ParseDisco(Reply("result=\"OK\"").c_str(), IPv4("192.0.2.11", 5004));
    Engine.ParseDisco("<?xml version=\"1.0\"?><xml><other result=\"OK\"/></xml>",
                      IPv4("192.0.2.12", 5005));
    Engine.ParseDisco(Reply("name=\"nores\"").c_str(), IPv4("192.0.2.13", 5006));

    // Of the seven replies only the first and the nameless one register.
    ASSERT_EQ(Engine.mapEndpoints.size(), 2U);
    clString strAddr;
    EXPECT_STREQ(Engine.mapEndpoints.at("den")->AsStringWithPort(strAddr).c_str(),
                 "192.0.2.7:5000");
    EXPECT_STREQ(Engine.mapEndpoints.at("default")->AsStringWithPort(strAddr).c_str(),
                 "192.0.2.11:5004");
    EXPECT_TRUE(
        Log.Has('&', "Discovered network audio: name='den' version='2.1'  @192.0.2.7:5000"));
    EXPECT_TRUE(
        Log.Has('&', "Discovered network audio: name='default' version='NA'  @192.0.2.11:5004"));
    EXPECT_TRUE(Log.Has('#', "NOK from 192.0.2.8:5001"));
    EXPECT_TRUE(Log.Has('#', "NOK from 192.0.2.9:5002"));
    // The three lines come from the text that is not XML, the reply with another element in place
    // of discover, and the reply without a result. The two NOK lines do not count here.
    EXPECT_EQ(count_log_lines(Log, '#', "clNetMiniEngine::ParseDisco(): "), 3) << log_text(Log);
    // This text belongs to the reply whose element is "other"; the GetAttribute one below belongs
    // to "nores".
    EXPECT_TRUE(
        Log.Has('#', "clNetMiniEngine::ParseDisco(): clXmlElement::GetElement(): not found"));
    EXPECT_TRUE(
        Log.Has('#', "clNetMiniEngine::ParseDisco(): clXmlElement::GetAttribute(): not found"));
}

TEST(NetDiscoveryReplies, AKnownNameTakesTheLaterAddressAndTheMoveIsLogged)
{
    TestEndpointKey Key;
    LogCapture Log;
    clNetMiniEngine Engine;
    const std::string strOK = Reply("name=\"den\" result=\"OK\"");
    Engine.ParseDisco(strOK.c_str(), IPv4("192.0.2.7", 5000));
    // A query goes to more than one group, so one endpoint may well answer twice. A repeat from
    // the same address must therefore not be reported as a move.
    Engine.ParseDisco(strOK.c_str(), IPv4("192.0.2.7", 5000)); // the same box again
    EXPECT_EQ(count_log_lines(Log, '!', "moved"), 0);
    Engine.ParseDisco(strOK.c_str(), IPv4("192.0.2.99", 6000));
    // Endpoints are keyed by name, so the new address replaces the old one and adds no second
    // entry.
    ASSERT_EQ(Engine.mapEndpoints.size(), 1U);
    clString strAddr;
    EXPECT_STREQ(Engine.mapEndpoints.at("den")->AsStringWithPort(strAddr).c_str(),
                 "192.0.2.99:6000");
    EXPECT_TRUE(Log.Has('!', "clNetMiniEngine::ParseDisco(): endpoint 'den' moved from "
                             "192.0.2.7:5000 to 192.0.2.99:6000"))
        << log_text(Log);
}

TEST(NetDiscoveryReplies, SourcesThatCannotBeControlAddressesAreIgnored)
{
    TestEndpointKey Key;
    LogCapture Log;
    clNetMiniEngine Engine;
    const std::string strOK = Reply("name=\"den\" result=\"OK\"");
    // An endpoint is later contacted at the address its reply came from, so that address must be
    // usable for a connection. The list covers IPv4 multicast, broadcast, the unspecified address
    // and port 0, then IPv6 multicast, the unspecified address and an IPv4 multicast address in
    // mapped form.
    const std::shared_ptr<clSocketAddr> kSources[] = {
        IPv4("224.0.0.199", 5000),
        IPv4("255.255.255.255", 5000),
        IPv4("0.0.0.0", 5000),
        IPv4("192.0.2.7", 0),
        std::make_shared<clSocketAddrIPv6>("ff02::c7", 5000),
        std::make_shared<clSocketAddrIPv6>("::", 5000),
        std::make_shared<clSocketAddrIPv6>("::ffff:224.0.0.1", 5000)};
    for (const auto &spSource : kSources)
        Engine.ParseDisco(strOK.c_str(), spSource);
    EXPECT_TRUE(Engine.mapEndpoints.empty());
    EXPECT_EQ(count_log_lines(Log, '#', "not a control address"), 7) << log_text(Log);
    // The same reply text from an ordinary address registers, which shows that the seven were
    // turned away for their source and not for their content.
    Engine.ParseDisco(strOK.c_str(), std::make_shared<clSocketAddrIPv6>("2001:db8::5", 5000));
    EXPECT_EQ(Engine.mapEndpoints.size(), 1U);
}

TEST(NetDiscoveryReplies, PeerTextsInLogLinesAreCut)
{
    TestEndpointKey Key;
    LogCapture Log;
    clNetMiniEngine Engine;
    const std::string strLong(400, 'n');
    Engine.ParseDisco(Reply("name=\"" + strLong + "\" result=\"OK\"").c_str(),
                      IPv4("192.0.2.7", 5000));
    // Only the log text is cut. The map key keeps all 400 characters, while the log line shows the
    // first 128 followed by the closing quote.
    EXPECT_EQ(Engine.mapEndpoints.count(strLong.c_str()), 1U);
    EXPECT_TRUE(Log.Has('&', "Discovered network audio: name='" + strLong.substr(0, 128) +
                                 "' version='NA'  @192.0.2.7:5000"))
        << log_text(Log);
}

TEST(NetDiscovery, IPv4QueryIsExactReachesBothGroupsAndSilenceTakesOneSecond)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        SetApplication();
        TestEndpointKey Key;
        SimEndpoint::Discovery Discovery;
        // Must equal the "port" setting below. The value differs from 43210, the port used when
        // nothing is set, so the test also shows that the setting takes effect.
        Discovery.iQueryPort = 43311;
        Discovery.fnReply = [] { return std::string(); }; // listens, never answers
        auto pEndpoint = MakeEndpoint(Side, false, Discovery);
        clXmlElement Settings("network");
        Settings.SetAttribute("ipv6", "0");
        Settings.SetAttribute("port", "43311");
        clNetMiniEngine Engine(&Settings);
        // Taken after the engine and the endpoint exist, so that a difference after Disco() points
        // to a descriptor the discovery left open.
        const int iDescriptors = OpenDescriptors();
        const auto tStart = Clock::now();
        EXPECT_EQ(Engine.Disco(), 0U);
        const long long llMs = MsSince(tStart);
        // An IPv4 discovery is one pass that listens for one second. The lower bound allows 50 ms
        // of timer slack, the upper one 800 ms of scheduling delay.
        EXPECT_GE(llMs, 950);
        EXPECT_LT(llMs, 1800);
        EXPECT_FALSE(Engine.bIPv6);
        EXPECT_TRUE(Engine.mapEndpoints.empty());
        EXPECT_TRUE(Engine.vecDevices.empty());
        EXPECT_TRUE(Engine.mapDevices.empty());
        EXPECT_EQ(OpenDescriptors(), iDescriptors);
        // The endpoint records queries on its own schedule, so the return of Disco() does not
        // prove that both are in the list yet. The predicate looks at the queries and ignores the
        // connections it is handed.
        ASSERT_TRUE(
            pEndpoint->WaitUntil([&](const auto &) { return pEndpoint->Queries().size() >= 2; }));
        const auto vecQueries = pEndpoint->Queries();
        ASSERT_EQ(vecQueries.size(), 2U);
        EXPECT_EQ(vecQueries[0].strGroup, "224.0.0.199");
        EXPECT_EQ(vecQueries[1].strGroup, "239.192.0.199");
        for (const auto &Q : vecQueries)
            EXPECT_EQ(Q.strBytes, std::string(kQuery) + std::string(1, '\0'));
    });
}

TEST(NetDiscovery, IPv6RunsTwoPassesToFourGroupsAndSilenceTakesTwoSeconds)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        SetApplication();
        TestEndpointKey Key;
        LogCapture Log;
        // Linux drops multicast of the reserved scope 0 on receipt, so the
        // datagrams are counted on the link itself; this kernel does not put
        // the scope-0 group of the first pass on the link at all, so that one
        // is left out of the comparison wherever it shows.
        std::unique_ptr<PacketTap> pTap;
        // The tap is opened on the endpoint's end of the link, veth1, and before Disco(), since it
        // cannot show packets sent earlier. The pointer lives outside the lambda so that the tap
        // stays open during the discovery. No port is set below, so the query goes to 43210.
        Side.Run([&] { pTap = std::make_unique<PacketTap>("veth1", 43210); });
        clXmlElement Settings("network");
        // The configured group is queried in addition to the built-in ones and comes before
        // ff02::c7 and ff05::c7.
        Settings.SetAttribute("mcast_group", "ff05::1:c7");
        Settings.SetAttribute("mcast_interface", "no-such-interface");
        clNetMiniEngine Engine(&Settings);
        const auto tStart = Clock::now();
        EXPECT_EQ(Engine.Disco(), 0U);
        const long long llMs = MsSince(tStart);
        // Two passes of one second each, with the same 50 ms of slack below 2000 ms.
        EXPECT_GE(llMs, 1950);
        EXPECT_LT(llMs, 3000);
        // The settings have no "ipv6" attribute here: IPv6 is on unless it is set to "0".
        EXPECT_TRUE(Engine.bIPv6);
        EXPECT_TRUE(Engine.mapEndpoints.empty());
        EXPECT_TRUE(Log.Has(' ', "Network Audio IPv6 support enabled"));
        EXPECT_TRUE(Log.Has(' ', "Network interfaces:"));
        EXPECT_TRUE(Log.Has(' ', "Discovery from ::")) << log_text(Log); // unknown name: index 0
        const auto vecDatagrams = pTap->Datagrams();
        std::vector<std::string> vecGroups;
        for (const auto &D : vecDatagrams) {
            // Only the destination is left out for this group; if the datagram does show up, its
            // payload is still compared below.
            if (D.strDestination != "ff00::efc0:c7") vecGroups.push_back(D.strDestination);
            EXPECT_EQ(D.strPayload, std::string(kQuery) + std::string(1, '\0'));
        }
        EXPECT_EQ(vecGroups, (std::vector<std::string>{"ff05::1:c7", "ff02::c7", "ff05::c7"}));
    });
}

TEST(NetDiscovery, IPv6OnTheInterfaceStarFindsAnEndpointAndItsDevices)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        SetApplication();
        TestEndpointKey Key;
        LogCapture Log;
        SimEndpoint::Discovery Discovery;
        Discovery.strName = "den";
        auto pEndpoint = MakeEndpoint(
            Side, true, Discovery,
            DevicesScript("<device id=\"hw:0\" description=\"DAC one\"/><device id=\"hw:1\" "
                          "description=\"DAC two\"/>"));
        clXmlElement Settings("network");
        // With a star no interface is named and the engine picks one itself; on this network that
        // has to be veth0.
        Settings.SetAttribute("mcast_interface", "*");
        clNetMiniEngine Engine(&Settings);
        EXPECT_EQ(Engine.Disco(), 1U);
        EXPECT_TRUE(Log.Has(' ', "Discovery from veth0")) << log_text(Log);
        // The expected text stops at "idx=" because the kernel assigns the interface index and the
        // number may differ from run to run.
        EXPECT_EQ(count_log_lines(Log, ' ', "\tif[veth0] ipv4=198.18.0.1 ipv6=2001:db8::1 idx="), 1)
            << log_text(Log);
        ASSERT_EQ(Engine.mapEndpoints.size(), 1U);
        clString strAddr;
        // The registered port is the source port of the reply, and it must be the one on which the
        // endpoint accepts connections. The address is in brackets to keep its colons apart from
        // the port.
        EXPECT_EQ(std::string(Engine.mapEndpoints.at("den")->AsStringWithPort(strAddr).c_str()),
                  "[2001:db8::2]:" + std::to_string(pEndpoint->Port()));
        // A device is listed as endpoint name, slash, device id. The map leads from that key to
        // the text "name: description", so hw:1 on den becomes "den: DAC two".
        EXPECT_EQ(Engine.vecDevices, (std::vector<clString>{"den/hw:0", "den/hw:1"}));
        EXPECT_STREQ(Engine.mapDevices.at("den/hw:1").c_str(), "den: DAC two");
        EXPECT_TRUE(Log.Has(' ', " Network endpoint: DAC one (hw:0)"));
        // Stopping the endpoint first makes the connection records final before they are read.
        pEndpoint->Stop();
        const auto vecConnections = pEndpoint->Connections();
        ASSERT_EQ(vecConnections.size(), 1U);
        EXPECT_TRUE(vecConnections[0].bVerified);
        ASSERT_EQ(vecConnections[0].vecRequests.size(), 1U);
        EXPECT_EQ(vecConnections[0].vecRequests[0].strType, "getdevices");
    });
}

TEST(NetDiscovery, EndpointsThatFailTheDeviceQueryAreSkippedAndTheOthersListed)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        SetApplication();
        TestEndpointKey Key;
        LogCapture Log;
        // Shortens the wait for the silent endpoint, which would otherwise hold up the test for
        // the usual limit of 10000 ms.
        netminiengine_set_wait_limit(300);
        using Reply = SimEndpoint::Reply;
        const std::string strDevice = "<device id=\"d\" description=\"Desk\"/>";
        auto Named = [](const char *cpName) {
            SimEndpoint::Discovery D;
            D.strName = cpName;
            return D;
        };
        // Adapts a function without parameters to the script's reply hook, which also receives the
        // request. It is captured by value because the script outlives this call.
        auto Scripted = [](std::function<Reply()> fnReply) {
            SimEndpoint::Script S;
            S.fnReply = [fnReply](const std::string &, clXmlElement &) { return fnReply(); };
            return S;
        };
        SimEndpoint::Script BadChallenge;
        BadChallenge.eChallenge = SimEndpoint::Script::kBadChecksum;
        std::vector<std::unique_ptr<SimEndpoint>> vecEndpoints;
        vecEndpoints.push_back(MakeEndpoint(Side, false, Named("a-silent"), Scripted([] {
                                                // In this test Reply names the simulated endpoint's
                                                // type and hides the helper function of the same
                                                // name above.
                                                Reply R;
                                                R.eKind = Reply::kNone;
                                                return R;
                                            })));
        vecEndpoints.push_back(MakeEndpoint(Side, false, Named("b-handshake"), BadChallenge));
        vecEndpoints.push_back(MakeEndpoint(Side, false, Named("c-refused"), {}));
        // Only the listener is closed. The endpoint still answers the discovery query and
        // registers, but the connection for the device query fails.
        vecEndpoints.back()->CloseListener();
        vecEndpoints.push_back(MakeEndpoint(Side, false, Named("d-midreply"), Scripted([] {
                                                // The reply breaks off inside a device element, so
                                                // the connection ends before the XML is complete.
                                                Reply R = SimEndpoint::Result("1", "", "<device");
                                                R.eKind = Reply::kCut;
                                                return R;
                                            })));
        // The first device is valid and the second has no id. One bad entry drops the whole
        // endpoint, which is why "e-noid/d" is not in the device list below.
        vecEndpoints.push_back(
            MakeEndpoint(Side, false, Named("e-noid"),
                         DevicesScript(strDevice + "<device description=\"no id\"/>")));
        vecEndpoints.push_back(
            MakeEndpoint(Side, false, Named("f-error"), DevicesScript("", "0", "not today")));
        vecEndpoints.push_back(
            MakeEndpoint(Side, false, Named("g-good"), DevicesScript(strDevice)));
        vecEndpoints.push_back(MakeEndpoint(Side, false, Named("h-empty"), DevicesScript("")));
        clXmlElement Settings("network");
        Settings.SetAttribute("ipv6", "0");
        clNetMiniEngine Engine(&Settings);
        // The result counts endpoints that answered the device query, not devices or registered
        // names: 8 registered, 6 failed, and g-good and h-empty remain. An empty device list is a
        // valid answer.
        EXPECT_EQ(Engine.Disco(), 2U) << log_text(Log);
        // The limit is set through a free function and not on the engine, so it would carry over
        // to later tests. It is put back before the ASSERT below, which can leave the lambda
        // early.
        netminiengine_set_wait_limit(10000);
        EXPECT_EQ(Engine.mapEndpoints.size(), 8U);
        EXPECT_EQ(Engine.vecDevices, (std::vector<clString>{"g-good/d"}));
        ASSERT_EQ(Engine.mapDevices.size(), 1U);
        EXPECT_STREQ(Engine.mapDevices.at("g-good/d").c_str(), "g-good: Desk");
        EXPECT_TRUE(Log.Has('#', " initialization failed"));
        EXPECT_TRUE(Log.Has('#', " getdevices: not today"));
        // These four get the "skipped" line, once each. The failed handshake and the refused
        // device query are reported by the two lines checked above instead.
        for (const char *cpName : {"a-silent", "c-refused", "d-midreply", "e-noid"})
            EXPECT_EQ(count_log_lines(Log, '#',
                                      std::string("clNetMiniEngine::Disco(): endpoint '") + cpName +
                                          "' skipped: "),
                      1)
                << cpName << "\n"
                << log_text(Log);
        EXPECT_TRUE(Log.Has('#', "clNetMiniEngine::Disco(): endpoint 'e-noid' skipped: "
                                 "clXmlElement::GetAttribute(): not found"));
    });
}

TEST(NetDiscovery, TwoEndpointsOfOneNameKeepTheLaterAndOnlyItIsAsked)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        SetApplication();
        TestEndpointKey Key;
        LogCapture Log;
        SimEndpoint::Discovery First, Later;
        First.strName = Later.strName = "twin";
        // Puts this reply after the one from First, yet well inside the one second of listening.
        Later.iDelayMs = 150;
        auto pFirst = MakeEndpoint(Side, false, First, DevicesScript(""));
        auto pLater = MakeEndpoint(Side, false, Later, DevicesScript(""));
        clXmlElement Settings("network");
        Settings.SetAttribute("ipv6", "0");
        clNetMiniEngine Engine(&Settings);
        EXPECT_EQ(Engine.Disco(), 1U);
        ASSERT_EQ(Engine.mapEndpoints.size(), 1U);
        EXPECT_EQ(Engine.mapEndpoints.at("twin")->GetPort(), pLater->Port());
        // A minimum and not an exact number, because the query goes to two groups and each change
        // of address between replies logs its own line.
        EXPECT_GE(count_log_lines(Log, '!', "clNetMiniEngine::ParseDisco(): endpoint 'twin' moved"),
                  1);
        // Devices are queried only after the replies are collected, so the address that was
        // replaced is never connected to.
        EXPECT_EQ(pFirst->ConnectionCount(), 0U);
        EXPECT_EQ(pLater->ConnectionCount(), 1U);

        // A second discovery starts from empty collections; DeviceLookup fills the map.
        pLater->Stop();
        pFirst->Stop();
        // Planted entries show that DeviceLookup() clears both collections itself. The name "twin"
        // is still registered, but its endpoint is stopped, so nothing new is added.
        Engine.vecDevices.push_back("stale/x");
        Engine.mapDevices["stale/x"] = "stale";
        Engine.DeviceLookup();
        EXPECT_TRUE(Engine.vecDevices.empty());
        EXPECT_TRUE(Engine.mapDevices.empty());
    });
}

TEST(NetDiscovery, TwoThreadsOnOneObjectDiscoverOneAfterTheOther)
{
    OnEndpointNetwork([&](EndpointNetwork &) {
        SetApplication();
        TestEndpointKey Key;
        clXmlElement Settings("network");
        Settings.SetAttribute("ipv6", "0");
        clNetMiniEngine Engine(&Settings);
        // No endpoint runs here, so each discovery lasts its full second of silence. One after the
        // other they take about 2000 ms; side by side they would take about 1000 ms and miss the
        // bound.
        const auto tStart = Clock::now();
        std::thread Other([&] { Engine.Disco(); });
        Engine.Disco();
        // The join comes before the time is read, so that both discoveries are included, and
        // before the engine is destroyed, since the thread uses it by reference.
        Other.join();
        EXPECT_GE(MsSince(tStart), 1950);
    });
}
