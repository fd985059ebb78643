// Tests of the HTTP stream reader against the scripted server.
#include "formats/streamreader_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace {

// Drives clStreamReaderHTTP against a scripted local server and checks both sides: the bytes,
// positions and errors the reader gives, and the requests the server logged. Constructing a reader
// probes the address with HEAD; the body is requested later, by a read or a seek. Most tests serve
// a Resource or a small lambda that sees the request and returns a reply, which may stall or
// trickle. Failures are compared by their full text through FailureOf. Time limits are checked
// with wide margins between the reader's bound and the server's delay.
std::string Pattern(size_t sizeBytes)
{
    std::string strBytes(sizeBytes, '\0');
    // The values start 5, 18, 31 and repeat only after 256 bytes, so data read from a slightly
    // wrong offset does not match.
    for (size_t i = 0; i < sizeBytes; ++i)
        strBytes[i] = static_cast<char>((i * 13 + 5) & 0xff);
    return strBytes;
}

// A resource of fixed bytes with HEAD, GET and single "bytes=N-" ranges.
struct Resource {
    // First member, so that Resource Body{Pattern(100)} sets the body and leaves the defaults for
    // the rest.
    std::string strBody;
    std::vector<std::string> vExtraHeaders{"Content-Type: audio/test"};
    // When false, a Range header is ignored and the whole body is sent with status 200. With
    // bLength false as well, the resource behaves like a live stream.
    bool bRanges = true;
    bool bLength = true;

    HttpReply operator()(const HttpRequest &Request) const
    {
        std::vector<std::string> vHeaders = vExtraHeaders;
        const std::string strRange = Request.Header("Range");
        size_t sizeFrom = 0;
        std::string strStatus = "200 OK";
        if (!strRange.empty() && bRanges) {
            // Skips the six characters of "bytes=", and the conversion stops at the dash:
            // "bytes=1000-" gives 1000.
            sizeFrom = std::stoull(strRange.substr(6));
            strStatus = "206 Partial Content";
            vHeaders.push_back("Content-Range: bytes " + std::to_string(sizeFrom) + "-" +
                               std::to_string(strBody.size() - 1) + "/" +
                               std::to_string(strBody.size()));
        }
        if (bRanges) vHeaders.push_back("Accept-Ranges: bytes");
        // Counts only what is left from the requested start: 4000 for a 5000-byte body read from
        // 1000. The full size then appears only in Content-Range.
        if (bLength)
            vHeaders.push_back("Content-Length: " + std::to_string(strBody.size() - sizeFrom));
        // A HEAD reply carries the headers of the matching GET but no body.
        return MakeHttpReply(strStatus, vHeaders,
                             Request.strMethod == "HEAD" ? "" : strBody.substr(sizeFrom));
    }
};

// Runs a call that should throw and returns its message. A call that returns normally gives "no
// failure", so a missing exception shows up as a plain text mismatch.
template <typename Fn> std::string FailureOf(Fn fnBody)
{
    try {
        fnBody();
    } catch (const std::exception &X) {
        return X.what();
    }
    return "no failure";
}

// The constructor parses the address and runs the probe, so errors of both steps arrive here.
std::string ConstructFailure(const std::string &strUrl)
{
    return FailureOf([&] { clStreamReaderHTTP Reader(strUrl.c_str()); });
}

TEST(StreamReaderHTTPTest, RequestLinesCarryMethodPathHostAndAgent)
{
    Resource Body{Pattern(100)};
    ScriptedHttpServer Server(Body);
    std::unique_ptr<clStreamReader> pReader(
        clStreamReader::Create(Server.Url("/a/b.dsf?x=1&y=%20").c_str()));
    const std::vector<HttpRequest> vRequests = Server.Requests();
    // One request only: opening a reader costs a HEAD and no GET.
    ASSERT_EQ(vRequests.size(), 1u);
    const std::vector<std::string> vExpected = {
        "HEAD /a/b.dsf?x=1&y=%20 HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(Server.Port()),
        "Connection: close", "User-Agent: VirelmontAurivale/3"};
    // Compares the complete list, so an added, missing or reordered header line fails. The query
    // and its %20 must pass through unchanged.
    EXPECT_EQ(vRequests[0].vLines, vExpected);
    EXPECT_TRUE(pReader->IsStream());
    EXPECT_STREQ(pReader->GetContentType(), "audio/test");
}

TEST(StreamReaderHTTPTest, ALocationWithoutPortOrPathGetsPort80AndSlash)
{
    Resource Body{Pattern(10)};
    // Held by pointer because the constructor may throw: port 80 is often reserved or in use, and
    // then the test is skipped.
    std::unique_ptr<ScriptedHttpServer> pServer;
    try {
        pServer.reset(new ScriptedHttpServer(Body, 80));
    } catch (const std::exception &) {
        GTEST_SKIP() << "port 80 is not available here";
    }
    clStreamReaderHTTP Reader("http://127.0.0.1");
    const std::vector<HttpRequest> vRequests = pServer->Requests();
    ASSERT_EQ(vRequests.size(), 1u);
    EXPECT_EQ(vRequests[0].vLines[0], "HEAD / HTTP/1.1");
    // The port is written even when it is the default one.
    EXPECT_EQ(vRequests[0].vLines[1], "Host: 127.0.0.1:80");
}

TEST(StreamReaderHTTPTest, MalformedLocationsAreRefused)
{
    const std::string strInvalid = "clStreamReaderHTTP::SetupURI(): invalid URL";
    struct {
        // Several rows name port 1. If such an address got past the check, the text would come
        // from the failed connect instead, so the rows also show that nothing is dialled.
        const char *cpUrl;
        std::string strText;
    } const aCases[] = {
        {"http:///file", strInvalid},
        {"http:127.0.0.1/file", strInvalid},
        {"http://", "clString::SubString(): uIdx >= sizeStr"},
        {"http://127.0.0.1:1/a\r\nX-Injected: 1", strInvalid},
        {"http://127.0.0.1:1/a b", strInvalid},
        {"http://127.0.0.1:1/a\nb", strInvalid},
        // IPv6 literals only in brackets, whole, with a numeric port if any.
        {"http://::1/a.flac", strInvalid},
        {"http://::1:8080/a.flac", strInvalid},
        {"http://fe80::1/a.flac", strInvalid},
        {"http://[::1/a.flac", strInvalid},
        {"http://[]:8080/a.flac", strInvalid},
        {"http://[::1]x/a.flac", strInvalid},
        {"http://[::1]:/a.flac", strInvalid},
        {"http://[::1]:80x/a.flac", strInvalid},
        {"http://[127.0.0.1]/a.flac", strInvalid},
        {"http://[::1]:8080]/a.flac", strInvalid},
        {"http://host:80:81/a.flac", strInvalid},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(ConstructFailure(Case.cpUrl), Case.strText) << Case.cpUrl;
}

// A bracketed IPv6 literal (RFC 3986) connects, keeps its brackets in the
// Host line, and works as a redirect's target too.
TEST(StreamReaderHTTPTest, BracketedIPv6HostsConnectAlsoInRedirects)
{
    Resource Body{Pattern(40)};
    std::unique_ptr<ScriptedHttpServer> pServer;
    try {
        pServer.reset(new ScriptedHttpServer(Body, 0, true));
    } catch (const std::exception &) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const std::string strUrl = pServer->Url("/a.flac");
    // rfind with start 0 matches only at the beginning, so this tests for a prefix.
    ASSERT_EQ(strUrl.rfind("http://[::1]:", 0), 0u);
    {
        clStreamReaderHTTP Reader(strUrl.c_str());
        std::string strGot(40, '\0');
        EXPECT_EQ(Reader.Read(&strGot[0], 40), 40u);
        EXPECT_EQ(strGot, Body.strBody);
        const std::vector<HttpRequest> vRequests = pServer->Requests();
        // The probe is the first entry; the read adds at least one GET after it.
        ASSERT_GE(vRequests.size(), 1u);
        EXPECT_EQ(vRequests[0].vLines[1], "Host: [::1]:" + std::to_string(pServer->Port()));
    }
    ScriptedHttpServer Redirector([&](const HttpRequest &) {
        return MakeHttpReply("302 Found", {"Location: " + strUrl, "Content-Length: 0"});
    });
    clStreamReaderHTTP Reader(Redirector.Url("/old").c_str());
    // After a redirect the reader carries the name of the final address, which later requests then
    // use.
    EXPECT_EQ(Reader.strName, strUrl.c_str());
    // The size must be that of the target, not the 0 of the redirect reply.
    EXPECT_EQ(Reader.GetSize(), 40u);
}

TEST(StreamReaderHTTPTest, ProbeStatusesAndRedirects)
{
    // Paths name the behaviour: /405 refuses HEAD, /loop redirects to itself,
    // /hopN redirects N times before the resource.
    std::unique_ptr<ScriptedHttpServer> pServer;
    Resource Body{Pattern(50)};
    pServer.reset(new ScriptedHttpServer([&](const HttpRequest &Request) {
        const std::string &strTarget = Request.strTarget;
        // Only HEAD is refused; the GET that follows for the same path falls through to the
        // resource.
        if (strTarget == "/405" && Request.strMethod == "HEAD")
            return MakeHttpReply("405 Method Not Allowed", {});
        if (strTarget == "/404") return MakeHttpReply("404 Not Found", {});
        if (strTarget == "/relative") return MakeHttpReply("302 Found", {"Location: /x"});
        if (strTarget == "/300")
            return MakeHttpReply("300 Multiple Choices", {"Location: " + pServer->Url("/ok")});
        if (strTarget == "/loop")
            return MakeHttpReply("302 Found", {"Location: " + pServer->Url("/loop")});
        // The number counts down with each redirect: /hop5 leads to /hop4 and so on, and /hop0 is
        // served as the resource.
        if (strTarget.compare(0, 4, "/hop") == 0 && strTarget != "/hop0")
            return MakeHttpReply(
                "301 Moved",
                {"Location: " +
                 pServer->Url("/hop" + std::to_string(std::stoi(strTarget.substr(4)) - 1))});
        if (strTarget == "/garbage") return MakeHttpReply("abc OK", {});
        if (strTarget == "/empty") return HttpReply();
        return Body(Request);
    }));
    ScriptedHttpServer &Server = *pServer;

    {
        clStreamReaderHTTP Reader(Server.Url("/405").c_str());
        const std::vector<HttpRequest> vRequests = Server.Requests();
        // The probe falls back to GET when HEAD is refused, so the last two requests are that
        // pair.
        ASSERT_GE(vRequests.size(), 2u);
        EXPECT_EQ(vRequests[vRequests.size() - 2].strMethod, "HEAD");
        EXPECT_EQ(vRequests.back().strMethod, "GET");
        EXPECT_EQ(Reader.GetSize(), 50u);
    }
    {
        // Five redirects are still followed; /hop6 below is one too many.
        clStreamReaderHTTP Reader(Server.Url("/hop5").c_str());
        EXPECT_EQ(Reader.strName, Server.Url("/hop0").c_str());
        std::string strGot(50, '\0');
        EXPECT_EQ(Reader.Read(&strGot[0], 50), 50u);
        EXPECT_EQ(strGot, Body.strBody);
    }
    EXPECT_EQ(ConstructFailure(Server.Url("/404")), "clStreamReaderHTTP::GetHead(): 404");
    // A Location without scheme and host goes through the same address check as a user's address
    // and is refused.
    EXPECT_EQ(ConstructFailure(Server.Url("/relative")),
              "clStreamReaderHTTP::SetupURI(): invalid URL");
    // A 300 is an error even though it brings a usable Location.
    EXPECT_EQ(ConstructFailure(Server.Url("/300")), "clStreamReaderHTTP::GetHead(): 300");
    EXPECT_EQ(ConstructFailure(Server.Url("/hop6")),
              "clStreamReaderHTTP::GetHead(): too many redirects");
    // The log grows over the whole test, so the count for the loop is taken as a difference: the
    // first request and five followed redirects make 6.
    const size_t sizeBefore = Server.Requests().size();
    EXPECT_EQ(ConstructFailure(Server.Url("/loop")),
              "clStreamReaderHTTP::GetHead(): too many redirects");
    EXPECT_EQ(Server.Requests().size() - sizeBefore, 6u);
    EXPECT_EQ(ConstructFailure(Server.Url("/garbage")), "clString::ToUInt(): not an integer");
    EXPECT_EQ(ConstructFailure(Server.Url("/empty")), "clString::ToUInt(): not an integer");
    // The reader puts its own name in front of the socket's message, so both parts are expected.
    EXPECT_EQ(ConstructFailure("http://127.0.0.1:1/"),
              "clStreamReaderHTTP::GetHead(): clSocket::Connect()");
}

TEST(StreamReaderHTTPTest, HeadersDecideLengthSeekabilityAndType)
{
    struct {
        const char *cpName;
        std::vector<std::string> vHeaders;
        // Zero means that the length is not known. The 6 GiB row does not fit into 32 bits, and of
        // two lengths the first one counts.
        uint64_t uSize;
        // A known length is enough for seeking even without Accept-Ranges, and "Accept-Ranges:
        // bytes" is enough without a length. A chunked body cannot be sought even if the server
        // offers ranges.
        bool bSeekable;
        const char *cpType;
    } const aCases[] = {
        {"length only", {"Content-Length: 1234"}, 1234, true, ""},
        {"ranges not bytes", {"Accept-Ranges: none"}, 0, false, ""},
        {"ranges bytes", {"Accept-Ranges: bytes"}, 0, true, ""},
        {"lower-case names",
         {"content-length: 77", "content-type: audio/x", "accept-ranges: bytes"},
         77,
         true,
         "audio/x"},
        {"6 GiB", {"Content-Length: 6442450944"}, 6442450944ull, true, ""},
        {"first length wins", {"Content-Length: 10", "Content-Length: 20"}, 10, true, ""},
        {"chunked", {"Transfer-Encoding: chunked", "Accept-Ranges: bytes"}, 0, false, ""},
        {"trimmed", {"Content-Type:   audio/y  ", "::Odd: v"}, 0, false, "audio/y"},
    };
    for (const auto &Case : aCases) {
        ScriptedHttpServer Server(
            [&](const HttpRequest &) { return MakeHttpReply("200 OK", Case.vHeaders); });
        clStreamReaderHTTP Reader(Server.Url("/").c_str());
        EXPECT_EQ(Reader.GetSize(), Case.uSize) << Case.cpName;
        EXPECT_EQ(Reader.IsSeekable(), Case.bSeekable) << Case.cpName;
        EXPECT_STREQ(Reader.GetContentType(), Case.cpType) << Case.cpName;
        // With size 0 the reader reports the end right away, although a body of unknown length may
        // still follow. Callers cannot take IsEOF alone as a sign that nothing can be read.
        EXPECT_EQ(Reader.IsEOF(), Case.uSize == 0) << Case.cpName;
    }

    ScriptedHttpServer Server([](const HttpRequest &) {
        return MakeHttpReply("200 OK", {"content-length: 5", "X-Aurivale-Raw-Format: S16LE"});
    });
    clStreamReaderHTTP Reader(Server.Url("/").c_str());
    // Lookup by name compares case and keeps names as the server sent them. The reader's own
    // search for the length ignores case, as the lower-case row above shows.
    EXPECT_TRUE(Reader.HasHeader("content-length"));
    EXPECT_FALSE(Reader.HasHeader("Content-Length"));
    EXPECT_EQ(Reader.GetHeader("X-Aurivale-Raw-Format"), "S16LE");
    // Asking for a header that was not sent throws, so optional headers need HasHeader first.
    EXPECT_EQ(FailureOf([&] { Reader.GetHeader("x-aurivale-raw-format"); }),
              "clStreamReaderHTTP::GetHeader(): 'x-aurivale-raw-format' not found");
}

TEST(StreamReaderHTTPTest, MalformedRepliesAreRefused)
{
    std::string strFlood;
    // Each line is short and valid; it is their number that the reader must limit.
    std::vector<std::string> vFlood(300, "X-Flood: 1");
    struct {
        const char *cpName;
        std::vector<std::string> vHeaders;
        // The length must be plain digits that fit into 64 bits: 18446744073709551616 is 2 to the
        // power of 64, one more than fits. A coding list with gzip in it is refused, because only
        // chunked framing can be undone.
        std::string strText;
    } const aCases[] = {
        {"signed length",
         {"Content-Length: -5"},
         "clStreamReaderHTTP::GetHead(): invalid Content-Length"},
        {"hex length",
         {"Content-Length: 0x10"},
         "clStreamReaderHTTP::GetHead(): invalid Content-Length"},
        {"huge length",
         {"Content-Length: 18446744073709551616"},
         "clStreamReaderHTTP::GetHead(): invalid Content-Length"},
        {"gzip",
         {"Transfer-Encoding: gzip, chunked"},
         "clStreamReaderHTTP::GetHead(): unsupported transfer coding"},
        {"flood", vFlood, "clStreamReaderHTTP::GetHead(): too many header lines"},
    };
    for (const auto &Case : aCases) {
        ScriptedHttpServer Server(
            [&](const HttpRequest &) { return MakeHttpReply("200 OK", Case.vHeaders); });
        EXPECT_EQ(ConstructFailure(Server.Url("/")), Case.strText) << Case.cpName;
    }
}

TEST(StreamReaderHTTPTest, ReadsSeeksAndTheEndOfTheBody)
{
    Resource Body{Pattern(5000)};
    ScriptedHttpServer Server(Body);
    clStreamReaderHTTP Reader(Server.Url("/r").c_str());
    EXPECT_EQ(Reader.GetSize(), 5000u);
    EXPECT_FALSE(Reader.IsEOF());

    Reader.Seek(1000);
    // Seek sends its request at once, not with the next read.
    EXPECT_EQ(Server.Requests().back().Header("Range"), "bytes=1000-");
    EXPECT_EQ(Reader.Tell(), 1000u);
    // The range reply has a Content-Length of 4000, which must not replace the full size.
    EXPECT_EQ(Reader.GetSize(), 5000u);
    EXPECT_FALSE(Reader.IsEOF());
    std::string strGot(4500, '\0');
    // Asks for 500 bytes more than are left. The end of the body gives a short count, not an
    // error.
    EXPECT_EQ(Reader.Read(&strGot[0], 4500), 4000u);
    EXPECT_EQ(strGot.substr(0, 4000), Body.strBody.substr(1000));
    const size_t sizeRequests = Server.Requests().size();
    EXPECT_EQ(Reader.Read(&strGot[0], 10), 0u);
    EXPECT_TRUE(Reader.IsEOF());
    // A read at the end must not open a new connection.
    EXPECT_EQ(Server.Requests().size(), sizeRequests);

    // Seek(0) is a plain GET; Skip moves through the open body.
    Reader.Seek(0);
    // From the start no range is needed, so seeking to 0 also works with servers that do not know
    // ranges.
    EXPECT_EQ(Server.Requests().back().Header("Range"), "");
    Reader.Skip(4990);
    EXPECT_EQ(Reader.Tell(), 4990u);
    // Ten bytes are left. Skip consumes them before it fails, so the position below is 5000 and
    // not 4990.
    EXPECT_EQ(FailureOf([&] { Reader.Skip(20); }), "clStreamReaderHTTP::Skip(): short read");
    EXPECT_EQ(Reader.Tell(), 5000u);
}

TEST(StreamReaderHTTPTest, ABodyBoundedByItsLengthEndsWhileTheServerKeepsTheConnection)
{
    ScriptedHttpServer Server([](const HttpRequest &Request) {
        HttpReply Reply = MakeHttpReply("200 OK", {"Content-Length: 10"},
                                        Request.strMethod == "HEAD" ? "" : "0123456789");
        // The server neither sends more nor closes, so the reader can find the end only by
        // counting to the announced 10 bytes.
        Reply.bKeepOpen = true;
        Reply.uStallMs = 5000;
        return Reply;
    });
    clStreamReaderHTTP Reader(Server.Url("/").c_str());
    Reader.SetTimeout(2000);
    char szBuffer[64];
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(Reader.Read(szBuffer, sizeof(szBuffer)), 10u);
    EXPECT_EQ(Reader.Read(szBuffer, sizeof(szBuffer)), 0u);
    // The limit lies below both the 2000 ms bound and the 5000 ms stall, so waiting for either
    // would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(1500));
}

TEST(StreamReaderHTTPTest, RangeRepliesMustMatchTheRequest)
{
    const std::string strBody = Pattern(3000);
    struct {
        const char *cpName;
        // Sent only for range requests; the probe and plain GETs get a proper 200 with the full
        // length.
        std::string strStatus;
        std::vector<std::string> vHeaders;
    } const aCases[] = {
        {"200 to a range", "200 OK", {"Content-Length: 3000"}},
        {"wrong first byte",
         "206 Partial",
         {"Content-Range: bytes 0-2999/3000", "Content-Length: 3000"}},
        {"malformed range", "206 Partial", {"Content-Range: bytes x-2999/3000"}},
    };
    for (const auto &Case : aCases) {
        ScriptedHttpServer Server([&](const HttpRequest &Request) {
            if (Request.Header("Range").empty())
                return MakeHttpReply("200 OK", {"Content-Length: 3000", "Accept-Ranges: bytes"},
                                     Request.strMethod == "HEAD" ? "" : strBody);
            return MakeHttpReply(Case.strStatus, Case.vHeaders, strBody);
        });
        clStreamReaderHTTP Reader(Server.Url("/").c_str());
        const std::string strStatus = Case.strStatus.substr(0, 3);
        // The message names the status even when the fault lies in Content-Range, so two rows
        // expect "206 for range request".
        EXPECT_EQ(FailureOf([&] { Reader.Seek(100); }),
                  "clStreamReaderHTTP::MakeRequest(): " + strStatus + " for range request")
            << Case.cpName;
        // A failed seek leaves position and size as they were.
        EXPECT_EQ(Reader.Tell(), 0u) << Case.cpName;
        EXPECT_EQ(Reader.GetSize(), 3000u) << Case.cpName;
    }
}

TEST(StreamReaderHTTPTest, AStallMidBodyTimesOutAndTheNextReadResumes)
{
    Resource Body{Pattern(4000)};
    int iGets = 0;
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        HttpReply Reply = Body(Request);
        // The first body stalls after 1000 body bytes for longer than the
        // reader waits.
        if (Request.strMethod == "GET" && iGets++ == 0) {
            // strBytes holds head and body together. Of the 4000 body bytes 3000 remain unsent, so
            // the stall comes after 1000 whatever the length of the head.
            Reply.sizeStallAt = Reply.strBytes.size() - 3000;
            Reply.uStallMs = 5000;
        }
        return Reply;
    });
    clStreamReaderHTTP Reader(Server.Url("/").c_str());
    Reader.SetTimeout(300);
    std::string strGot(4000, '\0');
    ASSERT_EQ(Reader.Read(&strGot[0], 500), 500u);
    const auto tStart = std::chrono::steady_clock::now();
    // Another 500 bytes arrive before the stall, then the wait runs into the 300 ms bound.
    EXPECT_EQ(FailureOf([&] { Reader.Read(&strGot[500], 1000); }),
              "clStreamReaderHTTP::Read(): read timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(3000));
    // Those 500 bytes are not counted: a read that times out leaves the position where it began,
    // so the caller can repeat it without a gap.
    EXPECT_EQ(Reader.Tell(), 500u);
    // The same call reconnects from byte 500 and writes over whatever the failed read left in the
    // buffer.
    ASSERT_EQ(Reader.Read(&strGot[500], 3500), 3500u);
    EXPECT_EQ(strGot, Body.strBody);
    EXPECT_EQ(Server.Requests().back().Header("Range"), "bytes=500-");
}

TEST(StreamReaderHTTPTest, ALiveStreamReconnectsAtZeroAfterAFailure)
{
    Resource Body{Pattern(100)};
    Body.bRanges = false;
    Body.bLength = false;
    ScriptedHttpServer Server(Body);
    clStreamReaderHTTP Reader(Server.Url("/live").c_str());
    EXPECT_FALSE(Reader.IsSeekable());
    char szBuffer[40];
    ASSERT_EQ(Reader.Read(szBuffer, 40), 40u);
    // Stands in for a lost connection; the next read opens a new one by itself.
    Reader.Close();
    ASSERT_EQ(Reader.Read(szBuffer, 40), 40u);
    EXPECT_EQ(std::string(szBuffer, 40), Body.strBody.substr(0, 40));
    // The position restarts with the new connection: 40, not 80, since a live stream cannot be
    // continued where it broke off.
    EXPECT_EQ(Reader.Tell(), 40u);
}

// Frames the chunks but does not end the body; strEnd brings the last chunk, any trailers and the
// closing empty line.
std::string Chunked(const std::vector<std::string> &vChunks, const std::string &strEnd)
{
    std::string strOut;
    for (const std::string &strChunk : vChunks) {
        char szSize[32];
        std::snprintf(szSize, sizeof(szSize), "%zX", strChunk.size());
        // Chunks of odd size also get an extension, which the reader must ignore: sizes 1, 999 and
        // 2000 give "1;ext=1", "3E7;ext=1" and "7D0".
        strOut += std::string(szSize) + (strChunk.size() % 2 ? ";ext=1" : "") + "\r\n" + strChunk +
                  "\r\n";
    }
    return strOut + strEnd;
}

TEST(StreamReaderHTTPTest, ChunkedBodiesAreDecoded)
{
    const std::string strBody = Pattern(3000);
    // The sizes do not line up with the 700-byte reads below, so single reads run across chunk
    // borders.
    const std::vector<std::string> vChunks = {strBody.substr(0, 1), strBody.substr(1, 999),
                                              strBody.substr(1000, 2000)};
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        return MakeHttpReply(
            "200 OK", {"Transfer-Encoding: chunked"},
            Request.strMethod == "HEAD" ? "" : Chunked(vChunks, "0\r\nX-Trailer: 1\r\n\r\n"));
    });
    clStreamReaderHTTP Reader(Server.Url("/").c_str());
    EXPECT_FALSE(Reader.IsSeekable());
    EXPECT_EQ(Reader.GetSize(), 0u);
    std::string strGot;
    char szBuffer[700];
    for (;;) {
        const size_t sizeGot = Reader.Read(szBuffer, sizeof(szBuffer));
        strGot.append(szBuffer, sizeGot);
        // A short count marks the end: four full reads give 2800 bytes and the fifth gives 200.
        if (sizeGot < sizeof(szBuffer)) break;
    }
    EXPECT_EQ(strGot, strBody);
    EXPECT_EQ(Reader.Read(szBuffer, sizeof(szBuffer)), 0u);
    EXPECT_EQ(Reader.Tell(), 3000u);
}

TEST(StreamReaderHTTPTest, MalformedChunkFramingIsRefused)
{
    const std::string strText = "clStreamReaderHTTP::Read(): unsupported transfer coding";
    // In order: no hex digits, an empty size line, a size far too large, a signed size, and a
    // chunk with more data than its size says, where a line break is expected after three bytes.
    for (const std::string &strBody :
         {std::string("zz\r\nabc\r\n0\r\n\r\n"), std::string("\r\n"),
          std::string("1000000000000000\r\nabc"), std::string("-3\r\nabc\r\n0\r\n\r\n"),
          std::string("3\r\nabcd\r\n0\r\n\r\n")}) {
        ScriptedHttpServer Server([&](const HttpRequest &Request) {
            return MakeHttpReply("200 OK", {"Transfer-Encoding: chunked"},
                                 Request.strMethod == "HEAD" ? "" : strBody);
        });
        // The HEAD reply looks fine, so construction succeeds and the framing is first seen by
        // Read.
        clStreamReaderHTTP Reader(Server.Url("/").c_str());
        char szBuffer[16];
        EXPECT_EQ(FailureOf([&] { Reader.Read(szBuffer, sizeof(szBuffer)); }), strText) << strBody;
        // In the last row three good bytes come before the error, and they are not counted either.
        EXPECT_EQ(Reader.Tell(), 0u);
    }
}

// A server that trickles, one byte at a time, the head of its probe reply or
// the body of its GET: the reader's bound covers the whole head (connect,
// request and headers together) and each whole read, so both are cut off
// at the bound.
TEST(StreamReaderHTTPTest, ATricklingHeadOrBodyIsCutOffAtTheBound)
{
    const std::string strBody = Pattern(400);
    struct {
        const char *cpName;
        bool bHead; // the probe's head trickles; else the body does
        const char *cpFailure;
    } const aCases[] = {
        {"head", true, "clStreamReaderHTTP::GetHead(): read timeout"},
        {"body", false, "clStreamReaderHTTP::Read(): read timeout"},
    };
    for (const auto &Case : aCases) {
        ScriptedHttpServer Server([&](const HttpRequest &Request) {
            HttpReply Reply = MakeHttpReply("200 OK", {"Content-Length: 400"},
                                            Request.strMethod == "HEAD" ? "" : strBody);
            if (Case.bHead || Request.strMethod == "GET") {
                // Each byte arrives long before the 700 ms are over, so a limit on single waits
                // would never strike. At this pace the 400-byte body would take 40 seconds.
                Reply.uByteIntervalMs = 100;
                // For the body case the head is sent at once and the slow part starts at the first
                // body byte.
                Reply.sizeTrickleFrom = Case.bHead ? 0 : Reply.strBytes.size() - strBody.size();
            }
            return Reply;
        });
        // Set before the reader is made, because a new reader takes its bound from the
        // environment.
        clScopedEnv Bound("AURIVALE_STREAM_TIMEOUT_MS", "700");
        const auto tStart = std::chrono::steady_clock::now();
        // Construction and read share one call, since the head case already fails in the
        // constructor.
        const std::string strFailure = FailureOf([&] {
            clStreamReaderHTTP Reader(Server.Url("/").c_str());
            char szBuffer[400];
            Reader.Read(szBuffer, sizeof(szBuffer));
        });
        const double dMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
                .count();
        std::printf("%s trickled: failed after %.0f ms (bound 700 ms)\n", Case.cpName, dMs);
        EXPECT_EQ(strFailure, Case.cpFailure) << Case.cpName;
        // The lower limit shows that the reader really waited and did not fail for another reason;
        // it leaves 100 ms for timer differences.
        EXPECT_GE(dMs, 600.0) << Case.cpName;
        EXPECT_LT(dMs, 5000.0) << Case.cpName;
    }
}

// The bound of a new reader: the environment setting when it holds a number
// in range, else 10 s.
TEST(StreamReaderHTTPTest, TheBoundComesFromTheEnvironmentOrIsTenSeconds)
{
    // Expects the variable to be unset in the environment that runs the tests.
    EXPECT_EQ(clStreamReaderHTTP::StreamTimeoutMs(), 10000u);
    struct {
        const char *cpValue;
        // Zero, text and values above the range are not clamped but replaced by the default.
        unsigned uBound;
    } const aCases[] = {{"250", 250}, {"0", 10000}, {"x", 10000}, {"600001", 10000}};
    for (const auto &Case : aCases) {
        clScopedEnv Bound("AURIVALE_STREAM_TIMEOUT_MS", Case.cpValue);
        EXPECT_EQ(clStreamReaderHTTP::StreamTimeoutMs(), Case.uBound) << Case.cpValue;
    }
}

// A read that waits on a stalled server ends at once when its cancel is
// raised on another thread; so does a probe.
TEST(StreamReaderHTTPTest, ARaisedCancelEndsTheWaitAtOnce)
{
    const std::string strBody = Pattern(1000);
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        HttpReply Reply = MakeHttpReply("200 OK", {"Content-Length: 1000"},
                                        Request.strMethod == "HEAD" ? "" : strBody);
        if (Request.strMethod == "GET") {
            // Half of the body is sent at once, so the first read succeeds and the second one has
            // to wait.
            Reply.sizeStallAt = Reply.strBytes.size() - 500;
            Reply.uStallMs = 8000;
        }
        return Reply;
    });
    // Declared before the reader, so it is destroyed after it and the reader's pointer stays
    // valid.
    clSocketCancel Cancel;
    clStreamReaderHTTP Reader(Server.Url("/").c_str(), &Cancel);
    char szBuffer[1000];
    ASSERT_EQ(Reader.Read(szBuffer, 500), 500u);
    std::thread Raiser([&] {
        // Gives the main thread time to enter the waiting read, so that the cancel has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Cancel.Raise();
    });
    const auto tStart = std::chrono::steady_clock::now();
    const std::string strFailure = FailureOf([&] { Reader.Read(szBuffer, 500); });
    const auto tEnd = std::chrono::steady_clock::now();
    // Joined after the end time is taken, so the join does not count as waiting.
    Raiser.join();
    EXPECT_NE(strFailure.find("clSocket::WaitRead(): poll()"), std::string::npos) << strFailure;
    // Well below the 8 s stall and the 10 s default bound, so only the cancel can have ended the
    // read.
    EXPECT_LT(tEnd - tStart, std::chrono::milliseconds(3000));
    // A raised cancel ends the next probe before it waits.
    EXPECT_NE(FailureOf([&] { clStreamReaderHTTP Again(Server.Url("/").c_str(), &Cancel); }),
              "no failure");
    // The cancel stays raised until it is cleared, and would end later calls that share it.
    Cancel.Clear();
    EXPECT_FALSE(Cancel.IsRaised());
}

} // namespace
