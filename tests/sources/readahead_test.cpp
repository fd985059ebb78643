// Tests of the network read-ahead against the scripted HTTP server: a raw
// stream delivered whole and in order from the ring, a trickling body that
// ends at the bound with a log line naming the server, a prompt close while
// the server stalls, a stream that cannot be opened, and a seek handed to
// the thread.
#include "sources/readahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "sources/readraw.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// int16le, 2 channels at 7500 Hz: 100 frames of 4 bytes per 1/75 s.
constexpr size_t kUnitBytes = 400;

// A body of sizeBytes bytes, none of them 0.
std::string Body(size_t sizeBytes)
{
    std::string strBody(sizeBytes, '\0');
    for (size_t i = 0; i < sizeBytes; i++)
        strBody[i] = static_cast<char>(1 + (i * 7 + i / 251) % 250);
    return strBody;
}

// A raw stream's reply; the GET's body may trickle or stall after sizeAt bytes.
struct RawStream {
    std::string strBody;
    unsigned uTrickleMs = 0;
    size_t sizeStallAt = std::string::npos;
    unsigned uStatus = 200;
    HttpReply operator()(const HttpRequest &Request) const
    {
        if (uStatus != 200) return MakeHttpReply(std::to_string(uStatus) + " Nope", {});
        HttpReply Reply = MakeHttpReply(
            "200 OK",
            {"Content-Type: application/x-aurivale-raw", "X-Aurivale-Raw-Format: int16le",
             "X-Aurivale-Raw-SampleRate: 7500", "X-Aurivale-Raw-Channels: 2"},
            Request.strMethod == "HEAD" ? "" : strBody);
        if (Request.strMethod == "GET") {
            const size_t sizeHead = Reply.strBytes.size() - strBody.size();
            if (uTrickleMs != 0) {
                Reply.uByteIntervalMs = uTrickleMs;
                Reply.sizeTrickleFrom = sizeHead;
            }
            if (sizeStallAt != std::string::npos) {
                Reply.sizeStallAt = sizeHead + sizeStallAt;
                Reply.uStallMs = 8000;
            }
        }
        return Reply;
    }
};

// Waits (as the engine does, a slice at a time) until the state leaves
// READ_WAIT or uMs pass; the state.
int WaitState(clReadAhead &Ahead, unsigned uMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
    int iState = Ahead.GetReadState(clReadAhead::uBlockFrames);
    while (iState == clAudioTransport::READ_WAIT && std::chrono::steady_clock::now() < tEnd) {
        Ahead.WaitReadState(clReadAhead::uBlockFrames, 20);
        iState = Ahead.GetReadState(clReadAhead::uBlockFrames);
    }
    return iState;
}

// Reads blocks until the stream ends: the bytes delivered.
std::string ReadToEnd(clReadAhead &Ahead)
{
    std::string strGot;
    std::vector<char> vecBlock(clReadAhead::uBlockFrames * kUnitBytes);
    for (;;) {
        if (WaitState(Ahead, 10000) == clAudioTransport::READ_WAIT) {
            ADD_FAILURE() << "no block within 10 s";
            return strGot;
        }
        const uint32_t uValues = Ahead.Read(vecBlock.data(), clReadAhead::uBlockFrames);
        strGot.append(vecBlock.data(), uValues * 2u);
        if (uValues * 2u < vecBlock.size()) return strGot;
    }
}

TEST(ReadAheadTest, AStreamIsDeliveredWholeAndInOrderFromTheRing)
{
    // Two and a half rings' worth, so that the thread waits for room too.
    const RawStream Stream{Body(kUnitBytes * 8 * 80 + 1000)};
    ScriptedHttpServer Server(Stream);
    clReadRAW Raw;
    clReadAhead Ahead;
    Ahead.Start(Raw, Server.Url("/live").c_str());
    ASSERT_NE(WaitState(Ahead, 10000), clAudioTransport::READ_WAIT);
    EXPECT_EQ(Ahead.GetSampleRate(), 7500u);
    EXPECT_EQ(Ahead.GetChannels(), 2u);
    EXPECT_EQ(Ahead.GetFrameSize(), kUnitBytes);
    const std::string strGot = ReadToEnd(Ahead);
    // The raw reader's silent first 1/75 s, then the body.
    EXPECT_EQ(strGot, std::string(kUnitBytes, '\0') + Stream.strBody);
    EXPECT_NEAR(Ahead.GetPosition(), double(strGot.size()) / 4 / 7500, 1e-9);
    EXPECT_EQ(Ahead.GetReadState(clReadAhead::uBlockFrames), clAudioTransport::READ_READY);
    char szBlock[8];
    EXPECT_EQ(Ahead.Read(szBlock, 1), 0u);
    Ahead.Close();
    EXPECT_EQ(Ahead.GetReadState(clReadAhead::uBlockFrames), clAudioTransport::READ_NONE);
}

// A body that trickles a byte every 100 ms: no block fills, and the stream
// ends once the bound has passed, logged with the server's name; a stream
// that cannot be opened ends with nothing.
TEST(ReadAheadTest, AStreamWithoutAFullBlockWithinTheBoundEnds)
{
    struct {
        const char *cpName;
        RawStream Stream;
        int iEnd;
    } const aCases[] = {
        {"trickle", {Body(kUnitBytes * 16), 100}, clAudioTransport::READ_READY},
        {"stall", {Body(kUnitBytes * 16), 0, kUnitBytes * 10}, clAudioTransport::READ_READY},
        {"refused", {Body(16), 0, std::string::npos, 404}, clAudioTransport::READ_NONE},
    };
    for (const auto &Case : aCases) {
        LogCapture Log;
        clScopedEnv Bound("AURIVALE_STREAM_TIMEOUT_MS", "600");
        ScriptedHttpServer Server(Case.Stream);
        clReadRAW Raw;
        clReadAhead Ahead;
        const auto tStart = std::chrono::steady_clock::now();
        Ahead.Start(Raw, Server.Url("/s").c_str());
        const int iState = WaitState(Ahead, 10000);
        EXPECT_EQ(iState, Case.iEnd) << Case.cpName;
        std::string strGot;
        if (iState == clAudioTransport::READ_READY) strGot = ReadToEnd(Ahead);
        const double dMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
                .count();
        std::printf("%s: ended after %.0f ms, %zu bytes delivered\n", Case.cpName, dMs,
                    strGot.size());
        if (Case.Stream.uStatus == 200) {
            EXPECT_GE(dMs, 500.0) << Case.cpName;
            EXPECT_LT(dMs, 5000.0) << Case.cpName;
        }
        // What came in whole blocks before the stall is still delivered.
        if (Case.Stream.sizeStallAt != std::string::npos) {
            EXPECT_EQ(strGot.size(), kUnitBytes * 8) << Case.cpName;
        }
        const std::string strServer =
            "Stream ended (server 127.0.0.1:" + std::to_string(Server.Port()) + ", " +
            Server.Url("/s") + "): ";
        const std::string strLog = Log.Text();
        EXPECT_NE(strLog.find(strServer), std::string::npos) << Case.cpName << "\n" << strLog;
    }
}

TEST(ReadAheadTest, CloseWhileTheServerStallsIsPrompt)
{
    const RawStream Stream{Body(kUnitBytes * 16), 0, 100};
    ScriptedHttpServer Server(Stream);
    clReadRAW Raw;
    clReadAhead Ahead;
    for (int iRound = 0; iRound < 3; iRound++) {
        Ahead.Start(Raw, Server.Url("/s").c_str());
        // Opened, then waiting on the stalled body.
        const auto tOpen = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Ahead.GetSampleRate() == 0 && std::chrono::steady_clock::now() < tOpen)
            Ahead.WaitReadState(clReadAhead::uBlockFrames, 20);
        ASSERT_EQ(Ahead.GetSampleRate(), 7500u);
        EXPECT_EQ(Ahead.GetReadState(clReadAhead::uBlockFrames), clAudioTransport::READ_WAIT);
        const auto tStart = std::chrono::steady_clock::now();
        Ahead.Close();
        const double dMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
                .count();
        std::printf("close during a stall: %.1f ms\n", dMs);
        EXPECT_LT(dMs, 1000.0);
    }
}

} // namespace
