// Tests of the request and reply steps against the simulated endpoint: the
// exact request lines, the line ends of replies, results and failures, and
// the time limits of replies that never come or never end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/net_fixture.h"
#include "tests/support/sim_endpoint.h"

namespace {

// Exposes the request maker and the result rule to the tests.
class TestEngine : public clNetMiniEngine {
public:
    using clNetMiniEngine::MakeRequest;
    using clNetMiniEngine::ReplySucceeded;
};

// A shortened wait limit for one test.
struct ShortLimit {
    // The limit is set through a free function and not on an engine, so an object of this type has
    // to live for as long as the exchange it is meant to shorten.
    explicit ShortLimit(uint32_t uMs) { netminiengine_set_wait_limit(uMs); }
    // Puts back the 10000 ms that tests without a ShortLimit run under, also when a failed ASSERT
    // or an exception leaves the scope early.
    ~ShortLimit() { netminiengine_set_wait_limit(10000); }
};

// One engine and one handshaken connection to an endpoint with the reply script.
struct Conversation {
    // The order of these members matters: an engine reads the key file in its constructor, so Key
    // has to come before Engine. Destruction runs backwards, so Socket goes before Endpoint, and
    // Key goes last.
    TestEndpointKey Key;
    TestEngine Engine;
    SimEndpoint Endpoint;
    clSocket Socket;

    explicit Conversation(
        std::function<SimEndpoint::Reply(const std::string &, clXmlElement &)> fnReply = nullptr)
        : Endpoint(test_endpoint_key(), MakeScript(std::move(fnReply)))
    {
        Socket.Create(AF_INET, SOCK_STREAM, 0);
        // ASSERT macros return from the function and so cannot be used in a constructor; a failed
        // connection or handshake is thrown instead, which gtest reports as a failure of the test.
        if (!Socket.Connect(clSocketAddrIPv4("127.0.0.1", Endpoint.Port()), 1000))
            throw std::runtime_error("no connection");
        if (!Engine.Handshake(Socket)) throw std::runtime_error("no handshake");
    }
    // Static because it runs in the initializer list, before Socket is constructed. It sets
    // fnReply alone and leaves the rest of the script at its defaults.
    static SimEndpoint::Script
    MakeScript(std::function<SimEndpoint::Reply(const std::string &, clXmlElement &)> fnReply)
    {
        SimEndpoint::Script Script;
        Script.fnReply = std::move(fnReply);
        return Script;
    }

    // Sends an operation of the type and reads its reply into Reply.
    void Exchange(const char *cpType, clXmlElement &Reply)
    {
        // The null pointer means that no access to the operation element is wanted; a test that
        // adds attributes passes an address here.
        auto pRequest = TestEngine::MakeRequest(cpType, nullptr);
        Engine.SendRequest(Socket, *pRequest);
        // A read that fails throws, but a reply reporting a failed operation returns normally;
        // callers put that question to ReplySucceeded().
        Engine.RecvResponse(Socket, Reply);
    }
};

// Makes a failure comparable as a string: the text of the exception, or a fixed text when there
// was none. Exceptions not derived from std::exception pass through.
std::string FailureOf(const std::function<void()> &fnCall)
{
    try {
        fnCall();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

long long MsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 tStart)
        .count();
}

} // namespace

TEST(NetMessages, RequestLinesAreExact)
{
    Conversation C;
    auto pStop = TestEngine::MakeRequest("stop", nullptr);
    // No reply is read in this test, so both requests go out back to back and a stray byte between
    // them would show in strBytes.
    C.Engine.SendRequest(C.Socket, *pStop);
    clXmlElement *pOperation = nullptr;
    auto pInit = TestEngine::MakeRequest("initialize", &pOperation);
    // Set in the order periodtime, device, channels, but expected on the wire as channels, device,
    // periodtime, type: the line has its attributes in alphabetical order, however they were set.
    pOperation->SetAttribute("periodtime", "0");
    pOperation->SetAttribute("device", "hw:0");
    pOperation->SetAttribute("channels", "2");
    C.Engine.SendRequest(C.Socket, *pInit);
    // The endpoint records at its own pace; without this wait the comparison could run before the
    // second line has arrived.
    ASSERT_TRUE(C.Endpoint.WaitRequests(2));
    C.Endpoint.Stop();
    EXPECT_EQ(C.Endpoint.Connections()[0].strBytes,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation type=\"stop\"/></xml>\n"
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation channels=\"2\" "
              "device=\"hw:0\" periodtime=\"0\" type=\"initialize\"/></xml>\n");
    const auto vecRequests = C.Endpoint.Connections()[0].vecRequests;
    ASSERT_EQ(vecRequests.size(), 2U);
    EXPECT_EQ(vecRequests[1].strType, "initialize");
    EXPECT_EQ(vecRequests[1].mapAttributes.at("device"), "hw:0");
}

TEST(NetMessages, LineEndsOfRepliesParseAlike)
{
    struct Case {
        const char *cpName;
        std::string strSuffix; // before the end byte
        char cEnd;
    } const kCases[] = {
        {"LF", "", '\n'}, {"NUL", "", '\0'}, {"0x04", "", '\x04'}, {"CR LF", "\r", '\n'}};
    for (const Case &Case : kCases) {
        SCOPED_TRACE(Case.cpName);
        // The lambda holds references to Case, which is safe to use for the whole conversation
        // because C is destroyed at the end of each pass, before Case.
        Conversation C([&](const std::string &, clXmlElement &) {
            SimEndpoint::Reply R = SimEndpoint::Result("7", "", "<device id=\"a\"/>");
            // Appended after the closing tag, so in the CR LF case the CR stands directly before
            // the end byte and must not disturb the parsing.
            R.strText += Case.strSuffix;
            R.cEnd = Case.cEnd;
            return R;
        });
        for (int i = 0; i < 2; i++) { // the second reply shows nothing was left behind
            // A fresh element for each pass, so the second one cannot succeed on what the first
            // has read.
            clXmlElement Reply;
            C.Exchange("getdevices", Reply);
            clString strFailure;
            EXPECT_TRUE(TestEngine::ReplySucceeded(Reply, strFailure));
            EXPECT_STREQ(Reply.GetElement("operation").GetAttribute("result").c_str(), "7");
            EXPECT_STREQ(
                Reply.GetElement("operation").GetElement("device").GetAttribute("id").c_str(), "a");
        }
    }
}

TEST(NetMessages, ResultsBelowOneReportTheErrorOrTheResult)
{
    // A result of 1 or more succeeds and leaves the failure text empty, even with an error
    // attribute present, as in the case with 2. Below 1 the text is the error if there is one,
    // otherwise the result itself: -1 with "device busy" gives "device busy", 0 without an error
    // gives "0".
    struct Case {
        std::string strResult, strError;
        bool bSucceeded;
        const char *cpFailure;
    } const kCases[] = {
        {"1", "", true, ""},
        {"2", "ignored", true, ""},
        {"-1", "device busy", false, "device busy"},
        {"0", "", false, "0"},
        {"-1", "", false, "-1"},
        {"0", "no such device", false, "no such device"},
    };
    for (const Case &Case : kCases) {
        Conversation C([&](const std::string &, clXmlElement &) {
            return SimEndpoint::Result(Case.strResult, Case.strError);
        });
        clXmlElement Reply;
        C.Exchange("stop", Reply);
        clString strFailure;
        EXPECT_EQ(TestEngine::ReplySucceeded(Reply, strFailure), Case.bSucceeded);
        EXPECT_STREQ(strFailure.c_str(), Case.cpFailure);
    }
}

TEST(NetMessages, MalformedRepliesFailWithTheReadersTexts)
{
    // These texts come without the "clNetMiniEngine::RecvResponse(): " prefix that failures of the
    // socket carry, so a malformed reply can be told from a broken connection.
    struct Case {
        const char *cpName;
        std::string strLine;
        const char *cpText;
    } const kCases[] = {
        {"not XML", "this is no XML", "clXmlElement::"},
        {"no operation", "<?xml version=\"1.0\"?><xml><other result=\"1\"/></xml>",
         "clXmlElement::GetElement(): not found"},
        {"no result", "<?xml version=\"1.0\"?><xml><operation error=\"x\"/></xml>",
         "clXmlElement::GetAttribute(): not found"},
        {"result not an integer", "<?xml version=\"1.0\"?><xml><operation result=\"OK\"/></xml>",
         "clString::ToInt(): not an integer"},
    };
    for (const Case &Case : kCases) {
        SCOPED_TRACE(Case.cpName);
        Conversation C([&](const std::string &, clXmlElement &) {
            SimEndpoint::Reply R;
            R.strText = Case.strLine;
            return R;
        });
        // Reading the line and judging its result both run inside the call, as a malformed reply
        // may be refused at either step.
        const std::string strFailure = FailureOf([&] {
            clXmlElement Reply;
            C.Exchange("stop", Reply);
            clString strIgnored;
            TestEngine::ReplySucceeded(Reply, strIgnored);
        });
        // rfind() with position 0 looks at the start of the string only, so this is a prefix test;
        // the whole text is printed if it fails.
        EXPECT_EQ(strFailure.rfind(Case.cpText, 0), 0U) << strFailure;
    }
}

TEST(NetMessages, MissingClosedLateEndlessAndHugeRepliesFailWithinTheLimit)
{
    using Reply = SimEndpoint::Reply;
    // The limit is 400 ms, but 5 s for the reply that must come within it:
    // its endpoint's 100-ms delay may take far longer on a loaded machine.
    struct Case {
        const char *cpName;
        // The kind decides which call reports the failure: a close, before or within the line,
        // ends in PeekRecvLine(), while an endpoint that stays connected but silent runs into the
        // limit in WaitRead().
        Reply::Kind eKind;
        int iDelayMs;
        size_t cbHuge;
        // An empty text is a prefix of every string, so the case past the cap asks only for some
        // exception, in time.
        const char *cpText; // null: succeeds
        uint32_t uLimitMs = 400;
    } const kCases[] = {
        {"close", Reply::kClose, 0, 0, "clNetMiniEngine::RecvResponse(): clSocket::PeekRecvLine()"},
        {"no reply", Reply::kNone, 0, 0, "clNetMiniEngine::RecvResponse(): clSocket::WaitRead()"},
        {"late reply", Reply::kLine, 800, 0,
         "clNetMiniEngine::RecvResponse(): clSocket::WaitRead()"},
        {"reply within the limit", Reply::kLine, 100, 0, nullptr, 5000},
        {"no line end", Reply::kNoLineEnd, 0, 0,
         "clNetMiniEngine::RecvResponse(): clSocket::WaitRead()"},
        {"closed within the line", Reply::kCut, 0, 0,
         "clNetMiniEngine::RecvResponse(): clSocket::PeekRecvLine()"},
        {"past the cap", Reply::kHuge, 0, SOCKETOP_LINE_MAX + 70000, ""},
    };
    for (const Case &Case : kCases) {
        SCOPED_TRACE(Case.cpName);
        // Declared before the conversation, so the handshake runs under this limit too and the old
        // one returns only after the connection is gone.
        ShortLimit Limit(Case.uLimitMs);
        Conversation C([&](const std::string &, clXmlElement &) {
            Reply R = SimEndpoint::Result("1");
            R.eKind = Case.eKind;
            R.iDelayMs = Case.iDelayMs;
            R.cbHuge = Case.cbHuge;
            return R;
        });
        // Taken after the handshake, so that only the exchange is timed.
        const auto tStart = std::chrono::steady_clock::now();
        const std::string strFailure = FailureOf([&] {
            clXmlElement Reply;
            C.Exchange("stop", Reply);
        });
        const long long llMs = MsSince(tStart);
        if (Case.cpText == nullptr) {
            EXPECT_EQ(strFailure, "(no exception)");
        } else {
            EXPECT_NE(strFailure, "(no exception)");
            EXPECT_EQ(strFailure.rfind(Case.cpText, 0), 0U) << strFailure;
        }
        // The 1600 ms are slack for a loaded machine: with the 400 ms limit an exchange may take
        // just under 2000 ms, with the 5000 ms limit just under 6600.
        EXPECT_LT(llMs, static_cast<long long>(Case.uLimitMs) + 1600) << strFailure;
    }
}

TEST(NetMessages, AnEndpointClosingWithinTheReplyLineFailsItAtOnce)
{
    // At the full 10-s limit: the close is seen when it comes, not at the
    // limit; the line's bytes taken before it change nothing of that.
    for (size_t cbBefore : {size_t{1}, size_t{5000}, size_t{70000}}) {
        SCOPED_TRACE(cbBefore);
        Conversation C([&](const std::string &, clXmlElement &) {
            SimEndpoint::Reply R = SimEndpoint::Result("1");
            // Makes the text exactly cbBefore bytes long: a short count cuts the line, a long one
            // keeps it whole and fills up with blanks. A line of 90 bytes would get 4910 blanks
            // for 5000.
            R.strText =
                R.strText.substr(0, std::min(cbBefore, R.strText.size())) +
                std::string(cbBefore > R.strText.size() ? cbBefore - R.strText.size() : 0, ' ');
            R.eKind = SimEndpoint::Reply::kCut;
            return R;
        });
        const auto tStart = std::chrono::steady_clock::now();
        const std::string strFailure = FailureOf([&] {
            clXmlElement Reply;
            C.Exchange("stop", Reply);
        });
        EXPECT_EQ(strFailure, "clNetMiniEngine::RecvResponse(): clSocket::PeekRecvLine()");
        // Half of the 10-s limit, so a close noticed only when the wait runs out cannot pass.
        EXPECT_LT(MsSince(tStart), 5000) << "the close was noticed only at the limit";
    }
}

TEST(NetMessages, AReplyLineInPiecesIsReadWhole)
{
    // The bytes before the line end are taken as they come; the reply read
    // is the same as if the line came at once (CR bytes dropped).
    Conversation C([&](const std::string &, clXmlElement &) {
        SimEndpoint::Reply R = SimEndpoint::Result("1", "", "");
        // Swaps the XML declaration for one followed by a CR: find() gives the start of "?>" and
        // the 2 steps over it. The CR now stands in the middle of the line, where it must not
        // count as its end.
        R.strText = "<?xml version=\"1.0\"?>\r" + R.strText.substr(R.strText.find("?>") + 2);
        R.eKind = SimEndpoint::Reply::kPieces;
        return R;
    });
    clXmlElement Reply;
    EXPECT_EQ(FailureOf([&] { C.Exchange("stop", Reply); }), "(no exception)");
    clString strFailure;
    EXPECT_TRUE(TestEngine::ReplySucceeded(Reply, strFailure));
}

TEST(NetMessages, ARequestOnAClosedSocketFails)
{
    // The socket is neither created nor connected. Sending and receiving are tried separately,
    // since each has to throw by itself, and no particular text is demanded.
    TestEndpointKey Key;
    TestEngine Engine;
    clSocket Socket;
    auto pStop = TestEngine::MakeRequest("stop", nullptr);
    EXPECT_NE(FailureOf([&] { Engine.SendRequest(Socket, *pStop); }), "(no exception)");
    clXmlElement Reply;
    EXPECT_NE(FailureOf([&] { Engine.RecvResponse(Socket, Reply); }), "(no exception)");
}
