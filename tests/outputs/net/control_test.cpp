// Tests of the control conversation against the simulated endpoint: Initialize
// and the formats, the rate lists of each mode, Start with its attributes and
// socket buffers, Stop, and SetName.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/net_session.h"

namespace {

// Turns an exception into its text, so that a failure can be compared in one line. A call that
// throws nothing yields a text that matches no expected message and shows up in the mismatch.
std::string FailureOf(const std::function<void()> &fnCall)
{
    try {
        fnCall();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

// Three PCM entries and a 1-bit one marked dsd, with no pcm or sdm flag among them, so no stream
// mode is announced. The bit depths differ on purpose of the checks: a value taken from the wrong
// entry shows.
const std::string kPCMFormats = NetFormat(44100, 24, 2) + NetFormat(88200, 32, 2) +
                                NetFormat(176400, 32, 2) + NetFormat(2822400, 1, 2, "dsd=\"1\"");

} // namespace

TEST(NetControl, InitializeSendsItsRequestsAndReadsTheFormats)
{
    LogCapture Log;
    // The added element is not a format and has to be passed over: five elements give four
    // formats.
    NetSession S(kPCMFormats + "<other rate=\"1\"/>");
    S.Init(2, 0);
    const auto C = S.Last(2);
    ASSERT_EQ(C.vecRequests.size(), 2U);
    EXPECT_TRUE(C.bVerified);
    // Compared as exact text. The attributes go out in alphabetical order, which puts type last.
    EXPECT_EQ(C.vecRequests[0].strLine,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation channels=\"2\" "
              "device=\"hw:0\" periodtime=\"0\" type=\"initialize\"/></xml>");
    EXPECT_EQ(C.vecRequests[1].strType, "getformats");
    clNetMiniEngine &E = S.Engine();
    ASSERT_EQ(E.vecFormats.size(), 4U);
    EXPECT_TRUE(E.vecFormats[3].bSDM);
    // 2822400 stays in vecFormats but not in this list, which covers the current mode, PCM.
    EXPECT_EQ(E.vecRates, (std::vector<int32_t>{44100, 88200, 176400}));
    // 32 comes from the middle entries; the first has 24 bits and the last has 1.
    EXPECT_EQ(E.uBits, 32U);
    EXPECT_TRUE(E.HasPCM());
    EXPECT_FALSE(E.HasSDM()); // a DSD format but no SDM stream, no DoP
    EXPECT_FALSE(E.SetSDM(true));
    EXPECT_TRUE(Log.Has('+', "Connect to 127.0.0.1:" + std::to_string(S.Endpoint().Port())));
    EXPECT_TRUE(Log.Has(' ', "Network format: 44100/24/2 [pcm] "));
    EXPECT_TRUE(Log.Has(' ', "Network format: 2822400/1/2 [dsd] "));
    EXPECT_EQ(E.spEndpoint, E.mapEndpoints.at("sim"));
}

TEST(NetControl, SettingsNameTheEndpointDeviceAndPeriodAndDualWireDoublesTheChannels)
{
    NetSession S(kPCMFormats);
    S.Settings.SetAttribute("address", "sim");
    S.Settings.SetAttribute("device", "hw:3,1");
    S.Settings.SetAttribute("period_time", "40");
    S.Settings.SetAttribute("dualwire", "1");
    // The settings win over the arguments: address and device replace "ignored", and a period of
    // 40 replaces 100. The channel count has no such setting and is taken from here.
    S.Engine().Initialize("ignored", 2, 100);
    const auto C = S.Last(1);
    EXPECT_EQ(C.vecRequests[0].mapAttributes.at("device"), "hw:3,1");
    EXPECT_EQ(C.vecRequests[0].mapAttributes.at("channels"), "4");
    EXPECT_EQ(C.vecRequests[0].mapAttributes.at("periodtime"), "40");
    EXPECT_EQ(S.Engine().uEndpointPeriod, 40U);
    // The endpoint gets 2 * 2 = 4 channels at half the output rate, so its 44100, 88200 and 176400
    // are listed as twice that.
    EXPECT_EQ(S.Engine().vecRates, (std::vector<int32_t>{88200, 176400, 352800}));
}

TEST(NetControl, RateListsOfEveryMode)
{
    // DoP carries 16 one-bit samples in each PCM sample, so a PCM rate of 44100 serves 44100 * 16
    // = 705600, and dual wire doubles that to 1411200. Without packing, SDM mode lists the rate of
    // the dsd entry alone: 2822400, or 5644800 with dual wire.
    struct Case {
        const char *cpName;
        const char *cpPackSDM;
        const char *cpDualWire;
        std::string strSDMFlag;
        bool bSDM;
        std::vector<int32_t> vecRates;
    } const kCases[] = {
        {"PCM", "0", "0", "", false, {44100, 88200, 176400}},
        {"DoP", "1", "0", "", true, {44100 * 16, 88200 * 16, 176400 * 16}},
        {"DoP dual wire", "1", "1", "", true, {44100 * 32, 88200 * 32, 176400 * 32}},
        {"DSD", "0", "0", " sdm=\"1\"", true, {2822400}},
        {"DSD dual wire", "0", "1", " sdm=\"1\"", true, {5644800}},
    };
    for (const Case &C : kCases) {
        SCOPED_TRACE(C.cpName);
        // strSDMFlag brings its own leading space, since it is appended to another attribute.
        NetSession S(NetFormat(44100, 24, 2) + NetFormat(88200, 32, 2) + NetFormat(176400, 32, 2) +
                     NetFormat(2822400, 1, 2, "dsd=\"1\"" + C.strSDMFlag));
        S.Settings.SetAttribute("pack_sdm", C.cpPackSDM);
        S.Settings.SetAttribute("dualwire", C.cpDualWire);
        S.Init();
        // SDM is reached in two ways: by packing it into PCM, which is a setting, or by an sdm
        // flag on a format of the endpoint. The dsd mark alone does not do it.
        EXPECT_EQ(S.Engine().HasSDM(), std::string(C.cpPackSDM) == "1" || !C.strSDMFlag.empty());
        // The result is the mode in effect, so the PCM row expects false here. The call at the end
        // of the loop expects false in each row, as the engine is then back in PCM.
        EXPECT_EQ(S.Engine().SetSDM(C.bSDM), C.bSDM);
        EXPECT_EQ(S.Engine().vecRates, C.vecRates);
        EXPECT_FALSE(S.Engine().SetSDM(false));
    }
}

TEST(NetControl, TheLastStreamFlagWinsAndOutOfRangeFormatsAreSkipped)
{
    LogCapture Log;
    // Three of the nine entries stay: 44100, 48000 and 49152000. The other six each break one
    // limit: rates 4000000000 and 7999, bits 0 and 33, channels 0 and 33. The largest rate would
    // not fit the signed 32-bit items of vecRates either, which end at 2147483647.
    NetSession S(NetFormat(44100, 32, 2, "pcm=\"1\" sdm=\"1\"") +
                 NetFormat(48000, 32, 2, "pcm=\"0\"") + NetFormat(4000000000U, 32, 2) +
                 NetFormat(7999, 32, 2) + NetFormat(96000, 0, 2) + NetFormat(96000, 33, 2) +
                 NetFormat(96000, 32, 0) + NetFormat(96000, 32, 33) +
                 NetFormat(49152000, 1, 2, "dsd=\"1\""));
    S.Init();
    // The first entry sets both flags, and they exclude each other: sdm, the later one, stays. The
    // pcm="0" of the second entry changes nothing.
    EXPECT_FALSE(S.Engine().bStreamPCM);
    EXPECT_TRUE(S.Engine().bStreamSDM);
    EXPECT_EQ(S.Engine().vecFormats.size(), 3U);
    EXPECT_EQ(count_log_lines(Log, '!', "format out of range skipped"), 6) << log_text(Log);
    EXPECT_TRUE(Log.Has('!', "clNetMiniEngine::Initialize(): format out of range skipped: "
                             "4000000000/32/2"));
}

TEST(NetControl, InitializeFailures)
{
    // The rows cover three sources of the error text. A refusal without a message shows its status
    // number, one with a message shows the message, and an error met while reading the reply is
    // passed on. All carry the prefix of Initialize.
    struct Case {
        const char *cpName;
        std::function<SimEndpoint::Reply(const std::string &)> fnReply;
        const char *cpText;
    } const kCases[] = {
        {"initialize 0",
         [](const std::string &strType) {
             return strType == "initialize" ? SimEndpoint::Result("0") : SimEndpoint::Result("1");
         },
         "clNetMiniEngine::Initialize(): initialize: 0"},
        {"getformats error",
         [](const std::string &strType) {
             return strType == "getformats" ? SimEndpoint::Result("-1", "busy")
                                            : SimEndpoint::Result("1");
         },
         "clNetMiniEngine::Initialize(): getformats: busy"},
        {"format without rate",
         [](const std::string &strType) {
             return SimEndpoint::Result("1", "",
                                        strType == "getformats" ? "<format bits=\"1\"/>" : "");
         },
         "clNetMiniEngine::Initialize(): clXmlElement::GetAttribute(): not found"},
    };
    for (const Case &C : kCases) {
        SCOPED_TRACE(C.cpName);
        SimEndpoint::Script Script;
        auto fnReply = C.fnReply;
        // The lambda holds its own copy of the row's function and drops the request element, which
        // these replies do not need.
        Script.fnReply = [fnReply](const std::string &strType, clXmlElement &) {
            return fnReply(strType);
        };
        NetSession S("", Script);
        EXPECT_EQ(FailureOf([&] { S.Init(); }), C.cpText);
    }
}

TEST(NetControl, AnUnknownEndpointOrAFailedHandshakeFailsInitialize)
{
    {
        NetSession S(kPCMFormats);
        S.Settings.SetAttribute("address", "elsewhere");
        // The name is looked up before a connection is opened, so the endpoint must count none.
        EXPECT_EQ(FailureOf([&] { S.Init(); }), "clNetMiniEngine::Initialize(): adapter not found");
        S.Endpoint().Stop();
        EXPECT_EQ(S.Endpoint().ConnectionCount(), 0U);
    }
    {
        SimEndpoint::Script Script;
        // The challenge arrives with a wrong checksum. The engine gives up on the connection, and
        // the caller sees just the general message.
        Script.eChallenge = SimEndpoint::Script::kBadChecksum;
        NetSession S(kPCMFormats, Script);
        EXPECT_EQ(FailureOf([&] { S.Init(); }),
                  "clNetMiniEngine::Initialize(): initialization failed");
    }
}

TEST(NetControl, StartSendsTheFormatsAttributesAndSizesTheSendBuffer)
{
    // The send buffer holds one period of audio at 4 bytes per sample, even for 24 bits. PCM at
    // 100 ms: 44100 * 2 * 4 / 10 = 35280. DoP: 176400 * 2 * 4 / 10 = 141120. DSD goes as packed
    // bits: 2822400 / 8 * 2 / 10 = 70560. In the stream rows with a period, 4 more bytes are
    // added, giving 35284 and 70564.
    struct Case {
        const char *cpName;
        std::string strFormats;
        const char *cpPackSDM;
        const char *cpDualWire;
        bool bSDM;
        uint32_t uRate;
        uint32_t uPeriod;
        std::string strStart; // the attributes of "start" as sent, before type
        int iSendBuffer;      // -1: as the system set it
    } const kCases[] = {
        {"PCM", NetFormat(44100, 32, 2), "0", "0", false, 44100, 100,
         "bits=\"32\" channels=\"2\" netbuftime=\"1.0\" rate=\"44100\"", 35280},
        {"PCM stream", NetFormat(44100, 32, 2, "pcm=\"1\""), "0", "0", false, 44100, 100,
         "bits=\"32\" channels=\"2\" netbuftime=\"1.0\" rate=\"44100\" stream=\"pcm\"", 35284},
        {"PCM, period 0", NetFormat(44100, 32, 2), "0", "0", false, 44100, 0,
         "bits=\"32\" channels=\"2\" netbuftime=\"1.0\" rate=\"44100\"", -1},
        {"DSD stream", NetFormat(2822400, 1, 2, "dsd=\"1\" sdm=\"1\""), "0", "0", true, 2822400,
         100, "bits=\"1\" channels=\"2\" netbuftime=\"1.0\" rate=\"2822400\" stream=\"dsd\"",
         70564},
        {"DoP", NetFormat(176400, 24, 2), "1", "0", true, 2822400, 100,
         "bits=\"24\" channels=\"2\" netbuftime=\"1.0\" rate=\"176400\"", 141120},
        {"DoP stream", NetFormat(176400, 24, 2, "sdm=\"1\""), "1", "0", true, 2822400, 0,
         "bits=\"24\" channels=\"2\" netbuftime=\"1.0\" rate=\"176400\" stream=\"sdm\"", -1},
        {"DoP dual wire stream", NetFormat(88200, 24, 4, "sdm=\"1\""), "1", "1", true, 2822400, 0,
         "bits=\"24\" channels=\"4\" netbuftime=\"1.0\" rate=\"88200\" stream=\"sdm2\"", -1},
    };
    for (const Case &C : kCases) {
        SCOPED_TRACE(C.cpName);
        LogCapture Log;
        NetSession S(C.strFormats);
        S.Settings.SetAttribute("pack_sdm", C.cpPackSDM);
        S.Settings.SetAttribute("dualwire", C.cpDualWire);
        S.Init(2, C.uPeriod);
        const int hClient = S.ClientDescriptor();
        ASSERT_GE(hClient, 0);
        int iBefore = 0;
        socklen_t sizeValue = sizeof(iBefore);
        // The size the system chose is not known in advance, so it is read before Start. It is the
        // expected value for the rows with period 0, where Start leaves the buffer alone.
        getsockopt(hClient, SOL_SOCKET, SO_SNDBUF, &iBefore, &sizeValue);
        S.StartAt(C.bSDM, C.uRate);
        EXPECT_TRUE(S.Engine().IsActive());
        const auto Conn = S.Last(3);
        ASSERT_EQ(Conn.vecRequests.size(), 3U);
        // Rate and channels in the request are those of the device side. With DoP and dual wire,
        // 2822400 / 16 / 2 = 88200 goes out on 4 channels, and the stream is named "sdm2" instead
        // of "sdm".
        EXPECT_EQ(Conn.vecRequests[2].strLine,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation " + C.strStart +
                      " type=\"start\"/></xml>");
        int iAfter = 0;
        // sizeValue is both input and output. The first call left it at the size of an int, so it
        // can be used again.
        getsockopt(hClient, SOL_SOCKET, SO_SNDBUF, &iAfter, &sizeValue);
        // Linux reports twice the size that was set.
        EXPECT_EQ(iAfter, C.iSendBuffer < 0 ? iBefore : 2 * C.iSendBuffer);
        // The log names the output rate, 2822400 for the DoP rows, and not the lower rate sent in
        // the request.
        EXPECT_TRUE(Log.Has('+', "Network engine started at: " + std::to_string(C.uRate)));
    }
}

TEST(NetControl, StartWithoutAMatchingFormatThrowsAndStaysInactive)
{
    NetSession S(NetFormat(48000, 32, 2));
    S.Init();
    S.Engine().SetSampleRate(44100);
    S.Engine().SetBufferTime(0.1);
    // The format is looked for before anything is sent. The request count below therefore stays at
    // 2, from Initialize, and the endpoint never hears of the attempt.
    EXPECT_EQ(FailureOf([&] { S.Engine().Start(); }),
              "clNetMiniEngine::Start(): Requested format not available!");
    EXPECT_FALSE(S.Engine().IsActive());
    EXPECT_EQ(S.Last(2).vecRequests.size(), 2U);
}

TEST(NetControl, StopSendsTheEndFrameInStreamModeAndNothingWhenInactive)
{
    for (bool bStream : {true, false}) {
        SCOPED_TRACE(bStream);
        LogCapture Log;
        NetSession S(NetFormat(44100, 32, 2, bStream ? "pcm=\"1\"" : ""));
        S.Init();
        S.Engine().Stop(); // not active: nothing sent
        EXPECT_TRUE(Log.Has('-', "Network engine stopping..."));
        S.StartAt(false, 44100);
        // Marks where the received bytes end before Stop, so that the comparison below sees just
        // what Stop itself sends.
        const size_t cbBefore = S.Last(3).strBytes.size();
        S.Engine().Stop();
        EXPECT_FALSE(S.Engine().IsActive());
        const auto C = S.Last(4);
        ASSERT_EQ(C.vecRequests.size(), 4U);
        EXPECT_EQ(C.vecRequests[3].strType, "stop");
        const std::string strStop =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation type=\"stop\"/></xml>\n";
        // In stream mode audio frames and requests share one connection. Four zero bytes are the
        // end frame, and they must come before the stop request, which could otherwise be taken
        // for audio. Without a stream the request goes out alone. The text ends in a newline,
        // which strLine leaves out.
        EXPECT_EQ(C.strBytes.substr(cbBefore),
                  (bStream ? std::string(4, '\0') : std::string()) + strStop);
        EXPECT_EQ(C.iEndFrames, bStream ? 1 : 0);
        EXPECT_TRUE(Log.Has('-', "Network engine stopped"));
        // The engine is inactive by now, so a repeated Stop must not add a fifth request.
        S.Engine().Stop();
        EXPECT_EQ(S.Last(4).vecRequests.size(), 4U);
    }
}

TEST(NetControl, SetNameOnItsOwnConnection)
{
    LogCapture Log;
    NetSession S("");
    // The session is not initialized: SetName needs just an entry of the map and opens a
    // connection for its single request.
    const auto spAddr = S.Engine().mapEndpoints.at("sim");
    EXPECT_TRUE(S.Engine().SetName(spAddr, "Living room"));
    const auto C = S.Last(1);
    ASSERT_EQ(C.vecRequests.size(), 1U);
    EXPECT_EQ(C.vecRequests[0].strType, "setname");
    EXPECT_EQ(C.vecRequests[0].mapAttributes.at("name"), "Living room");
    const std::string strWhere =
        "127.0.0.1:" + std::to_string(S.Endpoint().Port()) + "/Living room";
    EXPECT_TRUE(Log.Has('+', "Network set name " + strWhere));
    EXPECT_TRUE(Log.Has('-', "Network name set " + strWhere));

    SimEndpoint::Script Refusing;
    // A refusal is reported as a false result with the endpoint's message in the log, not as an
    // exception.
    Refusing.fnReply = [](const std::string &, clXmlElement &) {
        return SimEndpoint::Result("0", "read-only");
    };
    NetSession R("", Refusing);
    EXPECT_FALSE(R.Engine().SetName(R.Engine().mapEndpoints.at("sim"), "x"));
    EXPECT_TRUE(Log.Has('!', "clNetMiniEngine::SetName(): setname: read-only")) << log_text(Log);
    // With the listener closed no connection can be made, and that too has to come back as false
    // instead of an exception.
    R.Endpoint().CloseListener();
    EXPECT_FALSE(R.Engine().SetName(R.Engine().mapEndpoints.at("sim"), "x"));
}

TEST(NetControl, TheWholeConversationWithAnEndpointThatDiscoveryFound)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        TestEndpointKey Key;
        LogCapture Log;
        std::unique_ptr<SimEndpoint> pEndpoint;
        Side.Run([&] {
            SimEndpoint::Script Script;
            // The discovery needs the reply to getdevices and Initialize the one to getformats;
            // for the other requests a plain status of 1 is enough.
            Script.fnReply = [](const std::string &strType, clXmlElement &) {
                if (strType == "getformats")
                    return SimEndpoint::Result("1", "", NetFormat(44100, 32, 2, "pcm=\"1\""));
                if (strType == "getdevices")
                    return SimEndpoint::Result("1", "",
                                               "<device id=\"hw:0\" description=\"DAC\"/>");
                return SimEndpoint::Result("1");
            };
            pEndpoint = std::make_unique<SimEndpoint>(test_endpoint_key(), Script, false,
                                                      EndpointNetwork::kEndpointIPv4);
            SimEndpoint::Discovery Discovery;
            Discovery.strName = "den";
            Discovery.uInterface = if_nametoindex("veth1");
            Discovery.vecGroups = {"224.0.0.199", "239.192.0.199"};
            pEndpoint->StartResponder(Discovery);
        });
        clXmlElement Settings("network");
        Settings.SetAttribute("ipv6", "0");
        clNetMiniEngine Engine(&Settings);
        // Disco returns the number of endpoints found. The name the endpoint announced, "den",
        // then serves as the device name for Initialize and as the key in mapEndpoints.
        ASSERT_EQ(Engine.Disco(), 1U);
        Engine.Initialize("den", 2, 0);
        Engine.SetSampleRate(44100);
        Engine.SetBufferTime(0.1);
        Engine.Start();
        // 4704 frames * 2 channels * 4 bytes = 37632 bytes, which the endpoint should receive as a
        // single frame.
        const std::vector<int32_t> vecBlock(4704 * 2, 12345);
        EXPECT_TRUE(Engine.PushPCM(vecBlock.data(), 4704));
        Engine.Stop();
        Engine.Uninitialize();
        // The endpoint reads on its own, so the last request may still be on its way when Stop and
        // Uninitialize return. The connections are examined after all four requests have arrived.
        pEndpoint->WaitUntil([](const std::vector<SimEndpoint::Connection> &vec) {
            return vec.size() == 2 && vec[1].vecRequests.size() == 4;
        });
        const auto vecConnections = pEndpoint->Connections();
        ASSERT_EQ(vecConnections.size(), 2U); // the device query, then playback
        std::vector<std::string> vecTypes;
        for (const auto &R : vecConnections[1].vecRequests)
            vecTypes.push_back(R.strType);
        EXPECT_EQ(vecTypes,
                  (std::vector<std::string>{"initialize", "getformats", "start", "stop"}));
        ASSERT_EQ(vecConnections[1].vecFrames.size(), 1U);
        EXPECT_EQ(vecConnections[1].vecFrames[0].size(), 37632U);
        EXPECT_EQ(vecConnections[1].iEndFrames, 1);

        // SetName waits for a discovery running on the same object: called
        // once the discovery's query reached the endpoint (the discovery holds
        // the object from before its query until its end, at least 1 s after
        // the last reply), it returns after that wait and after the discovery's
        // own device query, on a connection of its own.
        const auto spAddr = Engine.mapEndpoints.at("den");
        // Taken before the thread starts, so the second discovery's query must be later than this
        // mark, and the query of the first discovery is older and does not count.
        const auto tLaunch = std::chrono::steady_clock::now();
        std::thread Other([&] { Engine.Disco(); });
        std::chrono::steady_clock::time_point tQuery;
        const bool bQueried = pEndpoint->WaitQueryAfter(tLaunch, tQuery, 10000);
        if (!bQueried) {
            // FAIL returns from the lambda, and destroying a thread that is still joinable would
            // end the whole program through std::terminate.
            Other.join();
            FAIL() << "the second discovery's query never reached the endpoint";
        }
        const size_t uConnectionsAtCall = pEndpoint->ConnectionCount();
        EXPECT_TRUE(Engine.SetName(spAddr, "study"));
        // Measured from the arrival of the query and not from the call of SetName, because the
        // discovery's wait follows its query. The check for 900 leaves some margin below the 1000
        // ms.
        const auto llMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - tQuery)
                              .count();
        Other.join();
        EXPECT_GE(llMs, 900);
        // SetName was called during the discovery's reply wait, before its
        // device query; its own connection came after that query's.
        EXPECT_EQ(uConnectionsAtCall, 2U);
        const auto vecAfter = pEndpoint->Connections();
        // In order: the first device query, playback, the second device query, setname. Had
        // SetName not waited, its connection would stand at index 2.
        ASSERT_EQ(vecAfter.size(), 4U);
        ASSERT_FALSE(vecAfter[2].vecRequests.empty());
        EXPECT_EQ(vecAfter[2].vecRequests[0].strType, "getdevices");
        ASSERT_EQ(vecAfter[3].vecRequests.size(), 1U);
        EXPECT_EQ(vecAfter[3].vecRequests[0].strType, "setname");
    });
}
