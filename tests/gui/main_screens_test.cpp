// The program as a listener starts it on a fresh machine: Aurivale-desktop
// with a FLAC file on its command line, fresh data and configuration folders
// and the built-in capture endpoint recording what it plays. The window shows,
// the file plays whole at its levels, SIGTERM ends the run as Exit does, and a
// second start restores the listener's volume and source. Runs under a
// virtual X server (offscreen in the sanitizer builds, without the picture).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/band_power.h"
#include "tests/support/flac_writer.h"
#include "tests/support/qt_application.h"
#include "tests/support/resample_analysis.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrames = 2 * kRate; // 2 s
const double kLeftAmplitude = std::pow(10.0, -6.0 / 20.0);
const double kRightAmplitude = std::pow(10.0, -12.0 / 20.0);

// 1 kHz at -6 dBFS left, 1.5 kHz at -12 dBFS right.
int32_t Tone(uint64_t k, uint32_t c)
{
    const double dFrequency = c == 0 ? 1000.0 : 1500.0;
    const double dAmplitude = c == 0 ? kLeftAmplitude : kRightAmplitude;
    return static_cast<int32_t>(
        std::lround(32768.0 * dAmplitude * std::sin(2.0 * M_PI * dFrequency * k / kRate)));
}

double Db(double dRatio)
{
    return 20.0 * std::log10(dRatio);
}

// The default settings document of a first start, with the capture endpoint
// named and the log on.
const char *const kSettings =
    "<?xml version=\"1.0\"?>\n"
    "<settings><engine cd_drive=\"/dev/sr0\" type=\"wasapi\" fft_size=\"512\" channels=\"2\" "
    "volume_min=\"-60\" volume_limit=\"0\">"
    "<defaults filter=\"6\" oversampling=\"6\" dither=\"5\" modulator=\"6\" samplerate=\"192000\" "
    "bitrate=\"5644800\"/><wasapi endpoint=\"capture\"/></engine>"
    "<log enabled=\"1\"/><interface full_screen=\"0\" verbose_fs=\"0\"/></settings>\n";

// The program, ended by the kernel if this test process dies first: a test that aborts
// (a sanitizer's halt) must not leave it playing and holding the control port for the
// tests after it.
class clChildProgram : public QProcess {
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        for (const std::string &strFolder : {Data, Config, Runtime, Data + "/Aurivale"})
            ASSERT_EQ(::mkdir(strFolder.c_str(), 0700), 0) << strFolder;
        TempDir::WriteBytes(Data + "/Aurivale/settings.xml", kSettings);
    }

    // Starts the program with these arguments (or, with strProgram, that program,
    // which then starts this one).
    void Start(const QStringList &listArguments, const QString &strProgram = AURIVALE_PROGRAM)
    {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert("XDG_DATA_HOME", QString::fromStdString(Data));
        Environment.insert("XDG_CONFIG_HOME", QString::fromStdString(Config));
        Environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime));
        Environment.insert("AURIVALE_CAPTURE_FILE", QString::fromStdString(Recording));
        Program.setProcessEnvironment(Environment);
        Program.setWorkingDirectory(QString::fromStdString(Root.Path()));
        Program.setProgram(strProgram);
        Program.setArguments(listArguments);
        Program.start();
        ASSERT_TRUE(Program.waitForStarted(30000)) << Program.errorString().toStdString();
    }
    // SIGTERM, then the exit code (-1 when it did not end normally in time).
    int Terminate()
    {
        Program.terminate();
        if (!Program.waitForFinished(60000)) {
            Program.kill();
            Program.waitForFinished(10000);
            return -1;
        }
        strErrors += QString::fromLocal8Bit(Program.readAllStandardError()).toStdString();
        return Program.exitStatus() == QProcess::NormalExit ? Program.exitCode() : -1;
    }
    void TearDown() override
    {
        if (Program.state() != QProcess::NotRunning) {
            Program.kill();
            Program.waitForFinished(10000);
        }
        if (HasFailure()) {
            std::printf("--- program log\n%s--- program messages\n%s\n",
                        TempDir::ReadBytes(LogFile()).c_str(), strErrors.c_str());
        }
    }
    std::string LogFile() const { return Data + "/Aurivale/Aurivale.log"; }
    std::string PlaylistFile() const { return Data + "/Aurivale/current.m3u8"; }
    QString QtSettingsFile() const
    {
        return QString::fromStdString(Config + "/Virelmont/Aurivale Desktop.conf");
    }
    size_t LogCount(const std::string &strText) const
    {
        const std::string strLog = TempDir::ReadBytes(LogFile());
        size_t sizeCount = 0;
        for (size_t i = strLog.find(strText); i != std::string::npos;
             i = strLog.find(strText, i + 1))
            sizeCount++;
        return sizeCount;
    }
    // Keeps the program's messages while it runs (its pipe must not fill).
    void TakeMessages()
    {
        strErrors += QString::fromLocal8Bit(Program.readAllStandardError()).toStdString();
    }

    TempDir Root;
    const std::string Data = Root / "data";
    const std::string Config = Root / "config";
    const std::string Runtime = Root / "runtime";
    const std::string Recording = Root / "recording.raw";
    clChildProgram Program;
    std::string strErrors;
};

} // namespace

TEST_F(ProgramRun, PlaysTheCommandLineFileAndKeepsTheStateAcrossRuns)
{
    stFlacSpec Spec;
    Spec.uFrames = kFrames;
    Spec.SampleAt = Tone;
    const std::string strFile = Root / "tones.flac";
    WriteFlacFile(strFile, Spec);
    // The listener left the volume at 0 dB and the full-screen view closed,
    // so the tones keep their levels and the window is what the screen shows.
    {
        QSettings Stored(QtSettingsFile(), QSettings::IniFormat);
        Stored.setValue("MainWindow/volume", 0);
        Stored.setValue("MainWindow/fsvisible", false);
    }

    Start({QString::fromStdString(strFile)});
    // The output's format, from the log, once playback has opened it.
    uint32_t uOutputRate = 0, uContainer = 0, uChannels = 0;
    const QRegularExpression Format("Initialize audio device using (\\d+)/\\d+ \\((\\d+)\\), "
                                    "(\\d+) channels");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TakeMessages();
            const QString strLog = QString::fromStdString(TempDir::ReadBytes(LogFile()));
            QRegularExpressionMatch Match;
            for (auto it = Format.globalMatch(strLog); it.hasNext();)
                Match = it.next();
            if (!Match.hasMatch()) return false;
            uOutputRate = Match.captured(1).toUInt();
            uContainer = Match.captured(2).toUInt();
            uChannels = Match.captured(3).toUInt();
            return true;
        },
        60000))
        << "playback did not start";
    ASSERT_EQ(uContainer, 32u);
    ASSERT_EQ(uChannels, 2u);
    ASSERT_GE(uOutputRate, kRate);
    const size_t sizeFrameBytes = 8;
    const size_t sizeAudio = size_t(kFrames) * uOutputRate / kRate;
    // One block of the chain.
    const size_t sizeBlock = size_t(uOutputRate) * 8 / 75;
    std::vector<int32_t> vecWords;
    size_t sizeOnset = 0;
    const auto fnLevel = [&](size_t f, uint32_t c) {
        return std::ldexp(static_cast<double>(vecWords[2 * f + c]), -31);
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TakeMessages();
            const std::string strBytes = TempDir::ReadBytes(Recording);
            vecWords.resize(strBytes.size() / sizeFrameBytes * 2);
            // Nothing recorded yet leaves the vector empty (no memcpy from or to null).
            if (!vecWords.empty())
                std::memcpy(vecWords.data(), strBytes.data(), vecWords.size() * 4);
            const size_t sizeFrames = vecWords.size() / 2;
            sizeOnset = 0;
            while (sizeOnset < sizeFrames && std::fabs(fnLevel(sizeOnset, 0)) < 1e-4)
                sizeOnset++;
            // The sound has ended: about the file's length recorded, then 50 ms of
            // silence (the output stops soon after the last sample).
            const size_t sizeQuiet = uOutputRate / 20;
            if (sizeOnset >= sizeFrames ||
                sizeFrames < sizeOnset + sizeAudio - sizeBlock + sizeQuiet)
                return false;
            for (size_t f = sizeFrames - sizeQuiet; f < sizeFrames; f++)
                if (std::fabs(fnLevel(f, 0)) >= 1e-4) return false;
            return true;
        },
        60000))
        << "the recording did not reach the file's length";

    // What the screen shows now: the window, in the Fusion style's grey.
    const char *cpPlatform = std::getenv("QT_QPA_PLATFORM");
    if (cpPlatform != nullptr && std::string(cpPlatform) == "xcb") {
        const QImage Screen = screen_picture();
        ASSERT_FALSE(Screen.isNull());
        Screen.save(screenshot_path("program"), "PNG");
        int iWindowGrey = 0;
        for (int y = 0; y < Screen.height(); y++)
            for (int x = 0; x < Screen.width(); x++)
                if (Screen.pixel(x, y) == qRgb(239, 239, 239)) iWindowGrey++;
        EXPECT_GT(iWindowGrey, 1024 * 700 / 4) << "no window on the screen";
    }

    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(LogCount("Store GUI state"), 1u);

    // The file's length at the output rate: from the first sound to the last.
    const size_t sizeFrames = vecWords.size() / 2;
    size_t sizeEnd = sizeFrames;
    while (sizeEnd > sizeOnset && std::fabs(fnLevel(sizeEnd - 1, 0)) < 1e-4)
        sizeEnd--;
    const double dSpan = double(sizeEnd - sizeOnset);
    EXPECT_NEAR(dSpan, double(sizeAudio), double(sizeBlock)) << "frames of sound";
    std::printf("output %u Hz: %zu frames of sound for %zu\n", uOutputRate, sizeEnd - sizeOnset,
                sizeAudio);

    // Both tones at their levels, from a second in the middle.
    std::vector<double> vecLeft(uOutputRate), vecRight(uOutputRate);
    const size_t sizeStart = sizeOnset + uOutputRate / 2;
    ASSERT_LE(sizeStart + uOutputRate, sizeFrames);
    for (size_t k = 0; k < uOutputRate; k++) {
        vecLeft[k] = fnLevel(sizeStart + k, 0);
        vecRight[k] = fnLevel(sizeStart + k, 1);
    }
    using resample_analysis::ThdNDb;
    using resample_analysis::ToneAmplitude;
    const double dRate = uOutputRate;
    EXPECT_NEAR(Db(ToneAmplitude(vecLeft.data(), vecLeft.size(), dRate, 1000.0) / kLeftAmplitude),
                0.0, 0.1);
    EXPECT_NEAR(
        Db(ToneAmplitude(vecRight.data(), vecRight.size(), dRate, 1500.0) / kRightAmplitude), 0.0,
        0.1);
    // What is not the tone: the 16-bit source's own noise (about -92 dB below
    // a -6 dBFS tone) and the output's dither.
    const double dThdLeft = ThdNDb(vecLeft.data(), vecLeft.size(), dRate, 1000.0);
    const double dThdRight = ThdNDb(vecRight.data(), vecRight.size(), dRate, 1500.0);
    EXPECT_LT(dThdLeft, -85.0);
    EXPECT_LT(dThdRight, -79.0);
    // Above 22.05 kHz: the filter's stopband and the dither's floor only.
    int32_t lLength = 1;
    while (size_t(lLength) * 2 <= vecLeft.size())
        lLength *= 2;
    for (uint32_t c = 0; c < 2; c++) {
        const std::vector<double> &vec = c == 0 ? vecLeft : vecRight;
        const double dTone = c == 0 ? kLeftAmplitude : kRightAmplitude;
        const std::vector<double> Power = band_power::PowerSpectrum(vec.data(), lLength);
        const double dAbove = band_power::InBand(Power, lLength, 22050.0 / dRate, 0.5);
        const double dRelative = 10.0 * std::log10(dAbove / (dTone * dTone / 2));
        EXPECT_LT(dRelative, -135.0) << "channel " << c;
        std::printf("channel %u: THD+N %.1f dB, above 22.05 kHz %.1f dB\n", c,
                    c == 0 ? dThdLeft : dThdRight, dRelative);
    }

    // What the close stored: the volume, the playlist file as the source.
    {
        QSettings Stored(QtSettingsFile(), QSettings::IniFormat);
        EXPECT_EQ(Stored.value("MainWindow/volume").toInt(), 0);
        EXPECT_EQ(Stored.value("MainWindow/transport").toString().toStdString(), PlaylistFile());
        for (const char *cpKey : {"geometry", "state", "splitter", "tracksgeo"})
            EXPECT_TRUE(Stored.contains(QString("MainWindow/") + cpKey)) << cpKey;
        // The listener turns the volume down before the next start.
        Stored.setValue("MainWindow/volume", -20);
    }
    EXPECT_NE(TempDir::ReadBytes(PlaylistFile()).find(strFile), std::string::npos);

    // The second start, without arguments, comes back to the same source and
    // volume; nothing plays.
    const size_t sizeRecorded = TempDir::ReadBytes(Recording).size();
    Start({});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TakeMessages();
            return strErrors.find("restore transport: " + PlaylistFile()) != std::string::npos;
        },
        60000))
        << "the source was not restored";
    EXPECT_EQ(Terminate(), 0);
    EXPECT_EQ(LogCount("Store GUI state"), 2u);
    EXPECT_EQ(TempDir::ReadBytes(Recording).size(), sizeRecorded);
    QSettings Stored(QtSettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(Stored.value("MainWindow/volume").toInt(), -20);
    EXPECT_EQ(Stored.value("MainWindow/transport").toString().toStdString(), PlaylistFile());
    EXPECT_NE(TempDir::ReadBytes(PlaylistFile()).find(strFile), std::string::npos);
}

// A second copy on the same data folder: the first holds the log file and the
// control port. The second runs on, and its log (on the terminal, since the log
// file is taken) and its terminal lines name the taken port.
// The OpenMP runtime reads its environment when it is loaded, before main: the program
// runs itself again with OMP_WAIT_POLICY=PASSIVE when the variable is not set, so the
// environment its image started with holds it, and it keeps a listener's own value.
TEST_F(ProgramRun, TheOpenMPRuntimeStartsWithThePassiveWaitPolicy)
{
    const char *cpSaved = std::getenv("OMP_WAIT_POLICY");
    const std::string strSaved = cpSaved != nullptr ? cpSaved : "";
    struct Case {
        const char *cpOwn; // the listener's value, null for none
        const char *cpSeen;
    };
    for (const Case &C :
         {Case{nullptr, "OMP_WAIT_POLICY=PASSIVE"}, Case{"ACTIVE", "OMP_WAIT_POLICY=ACTIVE"}}) {
        SCOPED_TRACE(C.cpOwn != nullptr ? C.cpOwn : "not set");
        if (C.cpOwn != nullptr)
            ::setenv("OMP_WAIT_POLICY", C.cpOwn, 1);
        else
            ::unsetenv("OMP_WAIT_POLICY");
        ::unlink(LogFile().c_str());
        Start({});
        if (cpSaved != nullptr)
            ::setenv("OMP_WAIT_POLICY", strSaved.c_str(), 1);
        else
            ::unsetenv("OMP_WAIT_POLICY");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                TakeMessages();
                return LogCount("Control server started") > 0;
            },
            60000))
            << "the program did not start";
        const std::string strEnvironment =
            TempDir::ReadBytes("/proc/" + std::to_string(Program.processId()) + "/environ");
        std::vector<std::string> vecPolicies;
        for (size_t i = 0; i < strEnvironment.size();) {
            const size_t sizeEnd = std::min(strEnvironment.find('\0', i), strEnvironment.size());
            const std::string strEntry = strEnvironment.substr(i, sizeEnd - i);
            if (strEntry.rfind("OMP_WAIT_POLICY=", 0) == 0) vecPolicies.push_back(strEntry);
            i = sizeEnd + 1;
        }
        EXPECT_EQ(vecPolicies, std::vector<std::string>{C.cpSeen});
        // The new image keeps the program's name (the kernel keeps 15 bytes of it).
        EXPECT_EQ(TempDir::ReadBytes("/proc/" + std::to_string(Program.processId()) + "/comm"),
                  "Aurivale-deskto\n");
        EXPECT_EQ(Terminate(), 0);
    }
}

TEST_F(ProgramRun, ASecondCopyNamesTheTakenControlPort)
{
    Start({});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TakeMessages();
            return LogCount("Control server started") > 0;
        },
        60000))
        << "the first copy did not start";
    clChildProgram Second;
    Second.setProcessEnvironment(Program.processEnvironment());
    Second.setWorkingDirectory(Program.workingDirectory());
    Second.setProgram(AURIVALE_PROGRAM);
    Second.start();
    ASSERT_TRUE(Second.waitForStarted(30000));
    std::string strSecond;
    const std::string strTaken =
        "Control port 4321 is taken (another copy of the program?): no remote control";
    const bool bNamed = QTest::qWaitFor(
        [&] {
            TakeMessages();
            strSecond += QString::fromLocal8Bit(Second.readAllStandardError()).toStdString();
            // The log line ("[Aurivale] (pid): ...") and the terminal's warning.
            return strSecond.find("): " + strTaken) != std::string::npos &&
                   strSecond.find("\n" + strTaken) != std::string::npos;
        },
        60000);
    Second.terminate();
    if (!Second.waitForFinished(60000)) Second.kill();
    strSecond += QString::fromLocal8Bit(Second.readAllStandardError()).toStdString();
    EXPECT_TRUE(bNamed) << strSecond;
    EXPECT_NE(strSecond.find("Failed to open log file!"), std::string::npos);
    EXPECT_EQ(Terminate(), 0);
    // The first copy's log holds only its own lines.
    EXPECT_EQ(LogCount(strTaken), 0u);
}

// A file whose name is not valid UTF-8 (Latin-1 "caf\xe9") given on the command line
// plays as it would through its folder: its bytes are kept.
TEST_F(ProgramRun, ALatin1NameOnTheCommandLinePlays)
{
    stFlacSpec Spec;
    Spec.uFrames = kRate / 2;
    Spec.SampleAt = Tone;
    const std::string strFile = Root / "caf\xe9.flac";
    WriteFlacFile(strFile, Spec);
    {
        QSettings Stored(QtSettingsFile(), QSettings::IniFormat);
        Stored.setValue("MainWindow/volume", 0);
        Stored.setValue("MainWindow/fsvisible", false);
    }
    // Through a shell, which hands the bytes on as they are (a QString cannot hold them).
    Start({"-c", "exec \"$0\" \"$1$(printf 'caf\\351.flac')\"", AURIVALE_PROGRAM,
           QString::fromStdString(Root.Path() + "/")},
          "/bin/sh");
    const bool bSound = QTest::qWaitFor(
        [&] {
            TakeMessages();
            const std::string strBytes = TempDir::ReadBytes(Recording);
            for (size_t i = 0; i + 4 <= strBytes.size(); i += 4) {
                int32_t lWord = 0;
                std::memcpy(&lWord, strBytes.data() + i, 4);
                if (std::abs(std::ldexp(static_cast<double>(lWord), -31)) > 0.1) return true;
            }
            return false;
        },
        60000);
    EXPECT_TRUE(bSound) << "the file did not play";
    EXPECT_EQ(LogCount("Command-line entry not added"), 0u);
    EXPECT_EQ(Terminate(), 0);
    // The stored playlist names the file by its own bytes.
    EXPECT_NE(TempDir::ReadBytes(PlaylistFile()).find(strFile), std::string::npos);
}
