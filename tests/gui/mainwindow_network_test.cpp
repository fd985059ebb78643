// The window playing a list whose middle entry comes from a server that
// misbehaves (a body trickling a byte every 0.5 s, a reply head trickling a
// byte a second, a body that stalls part-way), into the capture endpoint:
// the remote Status is answered promptly throughout, the local track before
// the stream plays to its last frame, the stream ends at the reader's bound
// and the entry after it plays; an addition behind a slow one appears within
// the bound; and the window closes promptly while a server stalls.
#include "gui/mainwindow.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/remote/controlserver.h"
#include "gui/version.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "sources/playlist.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/control_client.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"

namespace {

const char *const kSettings = "<?xml version=\"1.0\"?>\n<settings>"
                              "<engine type=\"wasapi\" channels=\"2\" cd_drive=\"\">"
                              "<wasapi endpoint=\"capture\"/></engine>"
                              "<interface verbose_fs=\"0\"/></settings>\n";

// The reader's bound in these tests, ms.
constexpr unsigned kBoundMs = 2000;

// A 1 kHz tone of dSeconds at 44.1 kHz with the given peak (of 32767).
void WriteTone(const std::string &strPath, double dSeconds, double dPeak)
{
    audiofile::stWavSpec Spec;
    Spec.uFrames = static_cast<uint64_t>(dSeconds * 44100.0);
    Spec.SampleAt = [dPeak](uint64_t k, uint32_t) {
        return static_cast<int32_t>(dPeak * std::sin(2.0 * M_PI * 1000.0 * double(k) / 44100.0));
    };
    TempDir::WriteBytes(strPath, audiofile::WavFile(Spec));
}

std::string LineAttribute(const std::string &strLine, const char *cpName)
{
    const std::string strKey = std::string(" ") + cpName + "=\"";
    const size_t sizeAt = strLine.find(strKey);
    if (sizeAt == std::string::npos) return "(absent)";
    const size_t sizeStart = sizeAt + strKey.size();
    return strLine.substr(sizeStart, strLine.find('"', sizeStart) - sizeStart);
}

// A raw stream of silence (int16le stereo, 44.1 kHz) whose GET misbehaves.
struct MisbehavingStream {
    enum Kind { BODY_TRICKLE, HEAD_TRICKLE, STALL } eKind;
    HttpReply operator()(const HttpRequest &Request) const
    {
        const std::string strBody(44100 * 4 * 2, '\0');
        HttpReply Reply =
            MakeHttpReply("200 OK",
                          {"Content-Type: application/x-aurivale-raw",
                           "X-Aurivale-Raw-Format: int16le", "X-Aurivale-Raw-SampleRate: 44100",
                           "X-Aurivale-Raw-Channels: 2", "X-Aurivale-Raw-Title: Misbehaving"},
                          Request.strMethod == "HEAD" ? "" : strBody);
        if (Request.strMethod != "GET") return Reply;
        const size_t sizeHead = Reply.strBytes.size() - strBody.size();
        switch (eKind) {
        case BODY_TRICKLE:
            Reply.uByteIntervalMs = 500;
            Reply.sizeTrickleFrom = sizeHead;
            break;
        case HEAD_TRICKLE:
            Reply.uByteIntervalMs = 1000;
            break;
        case STALL:
            // Half a second of the body, then nothing for longer than the bound.
            Reply.sizeStallAt = sizeHead + 44100 * 2;
            Reply.uStallMs = 30000;
            break;
        }
        return Reply;
    }
};

class WindowNetwork : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        wasapi_test_reset();
        SetUpApplication(AURIVALE_VERSION);
        TempDir::WriteBytes(Root / "settings.xml", kSettings);
        TempDir::WriteBytes(Root / "library.xml", "<?xml version=\"1.0\"?>\n<library/>\n");
        MakeWindow();
        pWindow->initialize();
        pWindow->setupActions();
        pServer = pWindow->controlServer();
        ASSERT_TRUE(pServer->listen(false, 0));
        iPort = pServer->listenPortIPv4();
        pWindow->reinitEngine();
        ASSERT_NE(pWindow->engine(), nullptr);
        Client.Close();
        ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    void TearDown() override { EndWindow(); }
    std::vector<std::string> Exchange(const std::string &strCommands, size_t sizeReplies)
    {
        std::vector<std::string> vecReplies;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strCommands));
            for (size_t i = 0; i < sizeReplies; i++)
                vecReplies.push_back(Client.ReadLine());
        });
        return vecReplies;
    }
    // Asks Status every 50 ms until fnDone holds for an answer (or uMs pass).
    // The longest wait for an answer, in ms, over all answers and over those
    // for which fnCount held (it sees the answer before).
    struct stLongest {
        double dAll = 0;
        double dCounted = 0;
    };
    stLongest AskWhile(const std::function<bool(const std::string &)> &fnDone, unsigned uMs,
                       const std::function<bool(const std::string &)> &fnCount = nullptr)
    {
        stLongest Longest;
        std::string strLast;
        ServeWhile(
            [&] {
                const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
                while (std::chrono::steady_clock::now() < tEnd) {
                    const auto tAsk = std::chrono::steady_clock::now();
                    ASSERT_TRUE(Client.Send("<Status subscribe=\"0\"/>\n"));
                    const std::string strLine = Client.ReadLine();
                    ASSERT_NE(strLine.find("<Status "), std::string::npos) << strLine;
                    const double dMs = std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - tAsk)
                                           .count();
                    Longest.dAll = std::max(Longest.dAll, dMs);
                    if (!fnCount || fnCount(strLast) || fnCount(strLine))
                        Longest.dCounted = std::max(Longest.dCounted, dMs);
                    strLast = strLine;
                    if (fnDone(strLine)) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                ADD_FAILURE() << "not done within " << uMs << " ms; last answer " << strLast;
            },
            uMs + 30000);
        return Longest;
    }
    // The left channel of what the capture endpoint played, as levels of 1.
    static std::vector<double> Captured()
    {
        std::vector<double> vecLeft;
        const WAVEFORMATEXTENSIBLE Format = wasapi_test_capture_format();
        const uint32_t uBytes = Format.Format.wBitsPerSample / 8;
        const uint32_t uFrameBytes = uBytes * Format.Format.nChannels;
        for (const clCaptureBuffer &Buffer : wasapi_test_capture_record()) {
            for (uint32_t f = 0; f < Buffer.uFrames; f++) {
                int32_t iValue = 0;
                const uint8_t *pBytes = Buffer.vecBytes.data() + size_t(f) * uFrameBytes;
                for (uint32_t b = 0; b < uBytes; b++)
                    iValue |= int32_t(uint32_t(pBytes[b]) << (8 * (4 - uBytes + b)));
                vecLeft.push_back(std::ldexp(double(iValue), -31));
            }
        }
        return vecLeft;
    }

    LogCapture Log;
    clControlServer *pServer = nullptr;
    int iPort = 0;
    ControlClient Client;
};

// Local tone, misbehaving stream, local tone: for each kind of misbehaviour
// the window answers throughout, the first tone plays whole, the stream ends
// at the bound with its log line and the last tone plays.
TEST_F(WindowNetwork, AMisbehavingStreamHoldsNothingUpAndTheListPlaysOn)
{
    const struct {
        const char *cpName;
        MisbehavingStream::Kind eKind;
    } aCases[] = {{"body trickling a byte every 0.5 s", MisbehavingStream::BODY_TRICKLE},
                  {"head trickling a byte a second", MisbehavingStream::HEAD_TRICKLE},
                  {"body stalling part-way", MisbehavingStream::STALL}};
    clScopedEnv Bound("AURIVALE_STREAM_TIMEOUT_MS", std::to_string(kBoundMs).c_str());
    const double dFirst = 1.0, dLast = 0.5;
    WriteTone(Root / "first.wav", dFirst, 8000.0);
    WriteTone(Root / "last.wav", dLast, 30000.0);
    // The first playback designs the chain's filters; the cases that follow
    // time the network alone.
    Exchange("<PlaylistAdd uri=\"" + Root / "last.wav" + "\"/>\n", 1);
    ASSERT_TRUE(ServeUntil([this] { return pWindow->engine()->GetPlaylist()->GetLastTrack() == 1; },
                           30000));
    Exchange("<Play/>\n", 1);
    ASSERT_TRUE(
        ServeUntil([this] { return pWindow->engine()->GetState() == STATE_STOPPED; }, 30000));
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        ScriptedHttpServer Server(MisbehavingStream{Case.eKind});
        const std::string strUrl = Server.Url("/live");
        pWindow->engine()->Stop();
        pWindow->engine()->PlaylistClear();
        wasapi_test_capture_clear();
        const std::vector<std::string> vecAdded =
            Exchange("<PlaylistAdd uri=\"" + Root / "first.wav" + "\"/>\n<PlaylistAdd uri=\"" +
                         strUrl + "\"/>\n<PlaylistAdd uri=\"" + Root / "last.wav" + "\"/>\n",
                     3);
        for (const std::string &strLine : vecAdded)
            EXPECT_NE(strLine.find("result=\"OK\""), std::string::npos) << strLine;
        ASSERT_TRUE(ServeUntil(
            [this] { return pWindow->engine()->GetPlaylist()->GetLastTrack() == 3; }, 30000));
        const size_t sizeEnded = Log.CountPrefix("Stream ended (server ");
        const size_t sizeTrackEnds = Log.CountPrefix("End of track");
        ASSERT_NE(Exchange("<Play/>\n", 1)[0].find("result=\"OK\""), std::string::npos);
        // Through the first tone and the stream, to the idle end after the
        // last tone; the answers timed while the stream is the current entry.
        // Status names the track heard, and nothing of a stream that never
        // delivers a block is heard: the log says when the engine reads it
        // (from the first tone's end to the stream's end line).
        bool bSawStream = false;
        const auto fnStream = [&](const std::string &) {
            return Log.CountPrefix("End of track") == sizeTrackEnds + 1 &&
                   Log.CountPrefix("Stream ended (server ") == sizeEnded;
        };
        const stLongest Longest = AskWhile(
            [&](const std::string &strLine) {
                bSawStream = bSawStream || fnStream(strLine);
                return bSawStream && Log.CountPrefix("Stream ended (server ") > sizeEnded &&
                       LineAttribute(strLine, "state") != std::to_string(STATE_PLAYING);
            },
            60000, fnStream);
        std::printf("%s: longest Status answer %.1f ms while the stream was current, %.1f ms "
                    "in all\n",
                    Case.cpName, Longest.dCounted, Longest.dAll);
        EXPECT_LT(Longest.dCounted, 1000.0);
        EXPECT_TRUE(bSawStream);
        EXPECT_GT(Log.CountPrefix("Stream ended (server "), sizeEnded);
        if (HasFailure()) {
            for (const LogCapture::Line &Line : Log.Lines())
                std::printf("%c %s\n", Line.cMark, Line.strText.c_str());
        }
        ASSERT_TRUE(
            ServeUntil([this] { return pWindow->engine()->GetState() == STATE_STOPPED; }, 30000));

        // The capture: the first tone's frames, up to the loud last tone.
        const std::vector<double> vecLeft = Captured();
        const double dRate = wasapi_test_capture_format().Format.nSamplesPerSec;
        ASSERT_GT(dRate, 0.0);
        // The last tone is the loudest sound, the first at about a quarter of it.
        double dPeak = 0;
        for (double dLevel : vecLeft)
            dPeak = std::max(dPeak, std::fabs(dLevel));
        ASSERT_GT(dPeak, 0.01);
        const double dSound = dPeak * 1e-4;
        size_t sizeLoud = 0;
        while (sizeLoud < vecLeft.size() && std::fabs(vecLeft[sizeLoud]) < dPeak / 2)
            sizeLoud++;
        ASSERT_LT(sizeLoud, vecLeft.size()) << "the last tone was not heard";
        // The last tone's own onset lies a few ms before its first loud sample.
        const size_t sizeBefore = sizeLoud - std::min(sizeLoud, size_t(0.005 * dRate));
        size_t sizeFirst = 0, sizeLast = 0;
        for (size_t k = 0; k < sizeBefore; k++)
            sizeFirst += std::fabs(vecLeft[k]) > dSound ? 1 : 0;
        for (size_t k = sizeLoud; k < vecLeft.size(); k++)
            sizeLast += std::fabs(vecLeft[k]) > dSound ? 1 : 0;
        const double dFirstMs = 1000.0 * double(sizeFirst) / dRate;
        const double dLastMs = 1000.0 * double(sizeLast) / dRate;
        std::printf("%s: first tone %.1f ms of %.0f, last tone %.1f ms of %.0f\n", Case.cpName,
                    dFirstMs, dFirst * 1000, dLastMs, dLast * 1000);
        // Every frame of the first tone (less what sits in the 5 ms left out
        // before the last tone); the last tone whole.
        EXPECT_GE(dFirstMs, dFirst * 1000 - 8.0);
        EXPECT_LE(dFirstMs, dFirst * 1000 + 3.0);
        EXPECT_NEAR(dLastMs, dLast * 1000, 8.0);
    }
}

// An addition whose server trickles its head a byte a second, then a local
// file: the file appears at once behind it, the slow one is cut off at the
// bound, and the window answers meanwhile.
TEST_F(WindowNetwork, AnAdditionBehindASlowOneAppearsWithinTheBound)
{
    clScopedEnv Bound("AURIVALE_STREAM_TIMEOUT_MS", std::to_string(kBoundMs).c_str());
    ScriptedHttpServer Server([](const HttpRequest &) {
        HttpReply Reply = MakeHttpReply("200 OK", {"Content-Type: audio/wav"});
        Reply.uByteIntervalMs = 1000;
        return Reply;
    });
    WriteTone(Root / "local.wav", 0.5, 8000.0);
    pWindow->engine()->PlaylistClear();
    const auto tStart = std::chrono::steady_clock::now();
    Exchange("<PlaylistAdd uri=\"" + Server.Url("/slow.wav") + "\"/>\n<PlaylistAdd uri=\"" +
                 Root / "local.wav" + "\"/>\n",
             2);
    const double dLongest = AskWhile(
                                [this](const std::string &) {
                                    return pWindow->engine()->GetPlaylist()->GetLastTrack() == 1;
                                },
                                kBoundMs + 8000)
                                .dAll;
    const double dMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
            .count();
    std::printf("the local file appeared after %.0f ms (bound %u ms); longest Status %.1f ms\n",
                dMs, kBoundMs, dLongest);
    EXPECT_LT(dMs, kBoundMs + 3000.0);
    EXPECT_LT(dLongest, 1000.0);
    EXPECT_EQ(pWindow->engine()->GetPlaylist()->GetTrackFileName(1),
              clString(("file://" + Root / "local.wav").c_str()));
    EXPECT_TRUE(ServeUntil([&] { return pWindow->pendingPlaylistAdditions() == 0; }, 10000));
    EXPECT_GT(Log.CountPrefix("clPlaylist::AddURI(\"" + Server.Url("/slow.wav") + "\"): "), 0u);
}

// The window's close while a stream plays from a stalled server and an
// addition waits on another: done well within 2 s.
TEST_F(WindowNetwork, TheCloseIsPromptWhileServersStall)
{
    ScriptedHttpServer Server(MisbehavingStream{MisbehavingStream::STALL});
    ScriptedHttpServer Slow([](const HttpRequest &) {
        HttpReply Reply = MakeHttpReply("200 OK", {"Content-Type: audio/wav"});
        Reply.sizeStallAt = 0;
        Reply.uStallMs = 30000;
        return Reply;
    });
    pWindow->engine()->PlaylistClear();
    Exchange("<PlaylistAdd uri=\"" + Server.Url("/live") + "\"/>\n", 1);
    ASSERT_TRUE(ServeUntil([this] { return pWindow->engine()->GetPlaylist()->GetLastTrack() == 1; },
                           30000));
    Exchange("<Play/>\n", 1);
    ASSERT_TRUE(
        ServeUntil([this] { return pWindow->engine()->GetState() == STATE_PLAYING; }, 30000));
    // Past the half second the server sends, into its stall.
    QTest::qWait(1500);
    Exchange("<PlaylistAdd uri=\"" + Slow.Url("/slow.wav") + "\"/>\n", 1);
    QTest::qWait(200);
    ASSERT_GT(pWindow->pendingPlaylistAdditions(), 0);
    const auto tStart = std::chrono::steady_clock::now();
    pWindow->close();
    pWindow->appAboutToQuit();
    pWindow.reset();
    const double dMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart)
            .count();
    std::printf("close with a stalled stream and a stalled addition: %.0f ms\n", dMs);
    EXPECT_LT(dMs, 2000.0);
}

} // namespace
