// The program as a listener runs it, given a local track, a stream address and
// another local track on its command line, the stream's server misbehaving (a
// body trickling a byte every 0.5 s, a reply head trickling a byte a second, a
// body that stalls part-way, a probe whose head trickles): the remote Status is
// answered promptly from the additions on, the first track plays to its last
// frame on the capture endpoint, the track after the stream plays, and SIGTERM
// or the window's close ends the program promptly, also while it plays a
// stalled stream.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/aurivaleengine.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/control_client.h"
#include "tests/support/http_server.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_window_close.h"

namespace {

using Clock = std::chrono::steady_clock;

// The default settings of a first start, with the capture endpoint named and the log on.
const char *const kSettings =
    "<?xml version=\"1.0\"?>\n"
    "<settings><engine cd_drive=\"/dev/sr0\" type=\"wasapi\" fft_size=\"512\" channels=\"2\" "
    "volume_min=\"-60\" volume_limit=\"0\">"
    "<defaults filter=\"6\" oversampling=\"6\" dither=\"5\" modulator=\"6\" samplerate=\"192000\" "
    "bitrate=\"5644800\"/><wasapi endpoint=\"capture\"/></engine>"
    "<log enabled=\"1\"/><interface full_screen=\"0\" verbose_fs=\"0\"/></settings>\n";

// The readers' bound in these runs, ms.
constexpr unsigned kBoundMs = 2000;

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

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

// A raw stream of silence (int16le stereo, 44.1 kHz) whose GET misbehaves;
// with PROBE_TRICKLE its HEAD too.
struct MisbehavingStream {
    enum Kind { BODY_TRICKLE, HEAD_TRICKLE, STALL, PROBE_TRICKLE } eKind;
    HttpReply operator()(const HttpRequest &Request) const
    {
        const std::string strBody(44100 * 4 * 2, '\0');
        HttpReply Reply =
            MakeHttpReply("200 OK",
                          {"Content-Type: application/x-aurivale-raw",
                           "X-Aurivale-Raw-Format: int16le", "X-Aurivale-Raw-SampleRate: 44100",
                           "X-Aurivale-Raw-Channels: 2", "X-Aurivale-Raw-Title: Misbehaving"},
                          Request.strMethod == "HEAD" ? "" : strBody);
        if (eKind == PROBE_TRICKLE) {
            Reply.uByteIntervalMs = 1000;
            return Reply;
        }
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
        default:
            // Half a second of the body, then nothing for longer than the bound.
            Reply.sizeStallAt = sizeHead + 44100 * 2;
            Reply.uStallMs = 30000;
            break;
        }
        return Reply;
    }
};

// The program, ended by the kernel if this test process dies first.
class clChildProgram : public QProcess {
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

class ProgramNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        for (const std::string &strFolder : {Data, Config, Runtime, Data + "/Aurivale"})
            ASSERT_EQ(::mkdir(strFolder.c_str(), 0700), 0) << strFolder;
        TempDir::WriteBytes(Data + "/Aurivale/settings.xml", kSettings);
    }
    // A first start's state, but the volume at 0 dB and the full-screen view
    // closed: no stored playlist, no log, no recording.
    void Fresh()
    {
        for (const std::string &strFile :
             {Data + "/Aurivale/current.m3u8", Data + "/Aurivale/Aurivale.log", Recording})
            ::unlink(strFile.c_str());
        const QString strStored =
            QString::fromStdString(Config + "/Virelmont/Aurivale Desktop.conf");
        QFile::remove(strStored);
        QSettings Stored(strStored, QSettings::IniFormat);
        Stored.setValue("MainWindow/volume", 0);
        Stored.setValue("MainWindow/fsvisible", false);
    }
    void TearDown() override
    {
        if (Program.state() != QProcess::NotRunning) {
            Program.kill();
            Program.waitForFinished(10000);
        }
        if (HasFailure())
            std::printf("--- program log\n%s--- program messages\n%s\n", Log().c_str(),
                        strErrors.c_str());
    }

    // Starts the program with these arguments (and the readers' bound, unless
    // bDefaultBound); its state as at a first start.
    void Start(const QStringList &listArguments, bool bDefaultBound = false)
    {
        Fresh();
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert("XDG_DATA_HOME", QString::fromStdString(Data));
        Environment.insert("XDG_CONFIG_HOME", QString::fromStdString(Config));
        Environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime));
        Environment.insert("AURIVALE_CAPTURE_FILE", QString::fromStdString(Recording));
        if (!bDefaultBound)
            Environment.insert("AURIVALE_STREAM_TIMEOUT_MS", QString::number(kBoundMs));
        Program.setProcessEnvironment(Environment);
        Program.setWorkingDirectory(QString::fromStdString(Root.Path()));
        Program.setProgram(AURIVALE_PROGRAM);
        Program.setArguments(listArguments);
        Program.start();
        ASSERT_TRUE(Program.waitForStarted(30000)) << Program.errorString().toStdString();
    }
    // Keeps the program's messages while it runs (its pipe must not fill).
    void TakeMessages()
    {
        QCoreApplication::processEvents();
        strErrors += QString::fromLocal8Bit(Program.readAllStandardError()).toStdString();
    }
    std::string Log() const { return TempDir::ReadBytes(Data + "/Aurivale/Aurivale.log"); }
    size_t LogCount(const std::string &strText) const
    {
        const std::string strLog = Log();
        size_t sizeCount = 0;
        for (size_t i = strLog.find(strText); i != std::string::npos;
             i = strLog.find(strText, i + 1))
            sizeCount++;
        return sizeCount;
    }
    // Waits for the condition, taking the program's messages meanwhile.
    bool WaitFor(const std::function<bool()> &fnDone, unsigned uMs)
    {
        const auto tEnd = Clock::now() + std::chrono::milliseconds(uMs);
        for (;;) {
            TakeMessages();
            if (fnDone()) return true;
            if (Clock::now() > tEnd) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Connects to the program's control port once it listens.
    void ConnectControl()
    {
        ASSERT_TRUE(WaitFor([&] { return Client.Connect(AF_INET, 4321); }, 60000))
            << "no control server";
    }
    // Ends the program with fnEnd (SIGTERM, a window close). The times until
    // its log's last line and until the process has ended, in ms (-1: not
    // within 30 s).
    struct stEnd {
        double dExitLine = -1;
        double dEnded = -1;
    };
    stEnd End(const std::function<void()> &fnEnd)
    {
        stEnd Times;
        const auto tStart = Clock::now();
        fnEnd();
        if (WaitFor([&] { return LogCount(" Exit\n") > 0; }, 30000))
            Times.dExitLine = MsSince(tStart);
        // The wait for the log line may already have seen the process end (then
        // waitForFinished() answers false at once).
        if (Program.state() != QProcess::NotRunning && !Program.waitForFinished(30000))
            return Times;
        Times.dEnded = MsSince(tStart);
        strErrors += QString::fromLocal8Bit(Program.readAllStandardError()).toStdString();
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Program.exitCode(), 0);
        return Times;
    }
    // The program's own shutdown within 2 s; the process's end too, but for
    // the leak check that a sanitizer build runs at exit.
    static void ExpectPrompt(const stEnd &Times)
    {
        EXPECT_GE(Times.dExitLine, 0.0);
        EXPECT_LT(Times.dExitLine, 2000.0);
        EXPECT_GE(Times.dEnded, 0.0);
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(Times.dEnded, 20000.0);
#else
        EXPECT_LT(Times.dEnded, 2000.0);
#endif
    }
    // The output's rate, from the log line of the device's opening (0: none yet).
    uint32_t OutputRate() const
    {
        static const QRegularExpression Format("Initialize audio device using (\\d+)/\\d+ "
                                               "\\(32\\), 2 channels");
        const QRegularExpressionMatch Match = Format.match(QString::fromStdString(Log()));
        return Match.hasMatch() ? Match.captured(1).toUInt() : 0;
    }
    // The left channel of the recording (32-bit words, two channels), as levels of 1.
    std::vector<double> Recorded() const
    {
        const std::string strBytes = TempDir::ReadBytes(Recording);
        std::vector<double> vecLeft(strBytes.size() / 8);
        for (size_t f = 0; f < vecLeft.size(); f++) {
            int32_t lWord = 0;
            std::memcpy(&lWord, strBytes.data() + 8 * f, 4);
            vecLeft[f] = std::ldexp(static_cast<double>(lWord), -31);
        }
        return vecLeft;
    }

    TempDir Root;
    const std::string Data = Root / "data";
    const std::string Config = Root / "config";
    const std::string Runtime = Root / "runtime";
    const std::string Recording = Root / "recording.raw";
    clChildProgram Program;
    ControlClient Client;
    std::string strErrors;
};

} // namespace

// Local tone, misbehaving stream, local tone, for each kind of misbehaviour.
TEST_F(ProgramNetwork, AMisbehavingStreamOnTheCommandLineHoldsNothingUp)
{
    const struct {
        const char *cpName;
        MisbehavingStream::Kind eKind;
        bool bAdded; // the stream's entry is in the list
    } aCases[] = {
        {"body trickling a byte every 0.5 s", MisbehavingStream::BODY_TRICKLE, true},
        {"head trickling a byte a second", MisbehavingStream::HEAD_TRICKLE, true},
        {"body stalling part-way", MisbehavingStream::STALL, true},
        {"probe's head trickling a byte a second", MisbehavingStream::PROBE_TRICKLE, false}};
    // The first tone outlasts the bound, so an entry held up by a probe is in
    // the list before the first tone ends.
    const double dFirst = 3.0, dLast = 0.5;
    WriteTone(Root / "first.wav", dFirst, 8000.0);
    WriteTone(Root / "last.wav", dLast, 30000.0);
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        ScriptedHttpServer Server(MisbehavingStream{Case.eKind});
        const std::string strUrl = Server.Url("/live");
        const auto tStart = Clock::now();
        Start({QString::fromStdString(Root / "first.wav"), QString::fromStdString(strUrl),
               QString::fromStdString(Root / "last.wav")});
        ConnectControl();
        // From the command line's first addition on, Status every 50 ms until the
        // last tone has played and the list is at its end.
        ASSERT_TRUE(WaitFor(
            [&] { return LogCount("Playlist add file: " + Root / "first.wav") > 0; }, 60000));
        const auto tPolling = Clock::now();
        double dLongest = 0, dLongestAt = 0;
        size_t sizeAnswers = 0;
        bool bDone = false;
        const auto tEnd = Clock::now() + std::chrono::seconds(60);
        while (!bDone && Clock::now() < tEnd) {
            const auto tAsk = Clock::now();
            ASSERT_TRUE(Client.Send("<Status subscribe=\"0\"/>\n"));
            // A status push may come first; the answer is the next Status line.
            const std::string strLine = Client.ReadLine();
            ASSERT_NE(strLine.find("<Status "), std::string::npos) << "[" << strLine << "]";
            const double dMs = MsSince(tAsk);
            if (dMs > dLongest) {
                dLongest = dMs;
                dLongestAt = std::chrono::duration<double>(tAsk - tPolling).count();
            }
            sizeAnswers++;
            TakeMessages();
            bDone = LogCount("Idle request") > 0 &&
                    (!Case.bAdded || LogCount("Stream ended (server ") > 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::printf("%s: %zu Status answers, the longest %.1f ms (asked %.2f s after the first "
                    "addition); the list ended %.1f s after the start\n",
                    Case.cpName, sizeAnswers, dLongest, dLongestAt, MsSince(tStart) / 1000.0);
        EXPECT_TRUE(bDone) << "the list did not play to its end";
        // The aim is 100 ms; the bound leaves room for a heavily loaded machine.
        EXPECT_LT(dLongest, 2000.0);
        if (Case.bAdded)
            EXPECT_EQ(LogCount("Stream ended (server 127.0.0.1:" + std::to_string(Server.Port())),
                      1u);
        else
            EXPECT_EQ(LogCount("Command-line entry not added: " + strUrl), 1u);
        // The recording holds the loud last tone and the silence after it.
        const uint32_t uRate = OutputRate();
        ASSERT_GT(uRate, 0u);
        std::vector<double> vecLeft;
        const auto fnLastTone = [&] {
            vecLeft = Recorded();
            size_t sizeEnd = vecLeft.size();
            while (sizeEnd > 0 && std::fabs(vecLeft[sizeEnd - 1]) < 0.5)
                sizeEnd--;
            // The output stops soon after the last sample: 50 ms of silence after
            // the tone show that it ended.
            return sizeEnd > 0 && vecLeft.size() > sizeEnd + uRate / 20;
        };
        EXPECT_TRUE(WaitFor(fnLastTone, 30000)) << "the last tone was not recorded";
        // The output's queue played out (the server no longer sends anything;
        // the signal in mid-stream is the next test's).
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string strLog = Log();
                const size_t sizeIdle = strLog.find("Idle request");
                return sizeIdle != std::string::npos &&
                       strLog.find("Playback engine stopped", sizeIdle) != std::string::npos;
            },
            30000))
            << "the engine did not stop at the list's end";
        const stEnd Times = End([&] { Program.terminate(); });
        std::printf("%s: SIGTERM: the program's last log line after %.0f ms, ended after %.0f "
                    "ms\n",
                    Case.cpName, Times.dExitLine, Times.dEnded);
        ExpectPrompt(Times);

        // The first tone's frames, up to the loud last tone; the last tone whole.
        double dPeak = 0;
        for (double dLevel : vecLeft)
            dPeak = std::max(dPeak, std::fabs(dLevel));
        ASSERT_GT(dPeak, 0.1);
        const double dSound = dPeak * 1e-4;
        size_t sizeLoud = 0;
        while (sizeLoud < vecLeft.size() && std::fabs(vecLeft[sizeLoud]) < dPeak / 2)
            sizeLoud++;
        ASSERT_LT(sizeLoud, vecLeft.size());
        // The last tone's own onset lies a few ms before its first loud sample.
        const size_t sizeBefore = sizeLoud - std::min(sizeLoud, size_t(0.005 * uRate));
        size_t sizeFirst = 0, sizeLast = 0;
        for (size_t k = 0; k < sizeBefore; k++)
            sizeFirst += std::fabs(vecLeft[k]) > dSound ? 1 : 0;
        for (size_t k = sizeLoud; k < vecLeft.size(); k++)
            sizeLast += std::fabs(vecLeft[k]) > dSound ? 1 : 0;
        const double dFirstMs = 1000.0 * double(sizeFirst) / uRate;
        const double dLastMs = 1000.0 * double(sizeLast) / uRate;
        std::printf("%s: first tone %.1f ms of %.0f, last tone %.1f ms of %.0f (%u Hz)\n",
                    Case.cpName, dFirstMs, dFirst * 1000, dLastMs, dLast * 1000, uRate);
        EXPECT_GE(dFirstMs, dFirst * 1000 - 8.0);
        EXPECT_LE(dFirstMs, dFirst * 1000 + 3.0);
        EXPECT_NEAR(dLastMs, dLast * 1000, 8.0);
        Client.Close();
        if (HasFailure()) return;
    }
}

// SIGTERM, and the window's close as a window manager asks for it, while the
// program plays a stream whose server has stalled, the readers' bound at its
// default 10 s: the program ends promptly.
TEST_F(ProgramNetwork, SigtermOrCloseWhileAStreamStallsEndsTheProgramPromptly)
{
    const char *cpPlatform = std::getenv("QT_QPA_PLATFORM");
    const bool bX11 = cpPlatform != nullptr && std::string(cpPlatform) == "xcb";
    const struct {
        const char *cpName;
        std::function<void(QProcess &)> fnEnd;
    } aCases[] = {{"SIGTERM", [](QProcess &P) { P.terminate(); }},
                  {"the window's close", [](QProcess &P) {
                       EXPECT_GT(x11_window_close::CloseWindowsOf(pid_t(P.processId())), 0);
                   }}};
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        if (!bX11 && std::string(Case.cpName) != "SIGTERM") {
            std::printf("%s: needs an X display; not run\n", Case.cpName);
            continue;
        }
        ScriptedHttpServer Server(MisbehavingStream{MisbehavingStream::STALL});
        Start({QString::fromStdString(Server.Url("/live"))}, true);
        // Playing, and the stream's body asked for: the server stalls after
        // half a second of it.
        ConnectControl();
        ASSERT_TRUE(WaitFor(
            [&] {
                bool bBody = false;
                for (const HttpRequest &Request : Server.Requests())
                    bBody = bBody || Request.strMethod == "GET";
                if (!bBody || !Client.Send("<Status subscribe=\"0\"/>\n")) return false;
                return Client.ReadLine().find(" state=\"" + std::to_string(STATE_PLAYING) + "\"") !=
                       std::string::npos;
            },
            60000))
            << "the stream did not play";
        const stEnd Times = End([&] { Case.fnEnd(Program); });
        std::printf("%s while the stream stalls: the program's last log line after %.0f ms, "
                    "ended after %.0f ms\n",
                    Case.cpName, Times.dExitLine, Times.dEnded);
        ExpectPrompt(Times);
        EXPECT_EQ(LogCount("Stream ended (server "), 0u) << "the stall was over before the end";
        EXPECT_EQ(LogCount("Store GUI state"), 1u);
        Client.Close();
    }
}
