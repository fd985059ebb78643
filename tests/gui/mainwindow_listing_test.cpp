// The window's library listing over a real loopback connection, against
// answers recorded before the listing moved off the GUI thread: the answer
// with pictures comes byte for byte as recorded while a 20 ms timer on the
// GUI thread keeps firing, answers keep their order on the connection, a
// client that leaves while its answer is being built harms nothing, and the
// library file written back is the file read.
#include "gui/mainwindow.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "gui/dialogs/librarytree.h"
#include "gui/remote/controlserver.h"
#include "gui/version.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/control_client.h"
#include "tests/support/event_gaps.h"
#include "tests/support/flac_writer.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/support/window_fixture.h"

namespace {

const char *const kSettings = "<?xml version=\"1.0\"?>\n<settings>"
                              "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                              "<wasapi endpoint=\"capture\"/></engine>"
                              "<interface verbose_fs=\"0\"/></settings>\n";
// Where the music root stands in the recorded answers.
const char *const kRootMark = "@ROOT@";

std::string Jpeg(const std::string &strTag)
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 15) + strTag;
}

std::string FileUrl(const std::string &strPath)
{
    return QUrl::fromLocalFile(QString::fromStdString(strPath)).toString().toUtf8().toStdString();
}

std::string Replace(std::string strText, const std::string &strFrom, const std::string &strTo)
{
    for (size_t uAt = 0; (uAt = strText.find(strFrom, uAt)) != std::string::npos;
         uAt += strTo.size())
        strText.replace(uAt, strFrom.size(), strTo);
    return strText;
}

std::string FixturePath(const char *cpName)
{
    return test_data_path(std::string("gui/data/") + cpName);
}

class WindowListing : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication(AURIVALE_VERSION);
        Music = Root / "Music";
        ::mkdir(Music.c_str(), 0755);
        BuildLibrary();
        MakeWindow();
        TempDir::WriteBytes(Root / "settings.xml", kSettings);
        pWindow->initialize();
        pWindow->setupActions();
        pServer = pWindow->controlServer();
        ASSERT_TRUE(pServer->listen(false, 0));
        ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4()));
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    void TearDown() override
    {
        Client.Close();
        EndWindow();
    }

    std::string Dir(const std::string &strName) const { return Music + "/" + strName; }
    void Flac(const std::string &strFile, std::vector<std::string> vecComments,
              std::vector<stFlacPicture> vecPictures = {})
    {
        stFlacSpec Spec;
        Spec.uFrames = 4410;
        Spec.uBlockSize = 1152;
        Spec.vecComments = std::move(vecComments);
        Spec.vecPictures = std::move(vecPictures);
        WriteFlacFile(strFile, Spec);
    }

    // A library of every kind of entry: a cover file, an embedded picture, no
    // picture, a missing cover, markup and non-ASCII texts, a playlist, an
    // element that is no directory, attributes in the file's own order.
    void BuildLibrary()
    {
        for (const char *cpFolder : {"Album A", "Embedded", "Bare", "Missing",
                                     "\xC3\x9C"
                                     "ber"})
            ::mkdir(Dir(cpFolder).c_str(), 0755);
        Flac(Dir("Album A/01.flac"), {"TITLE=One"});
        TempDir::WriteBytes(Dir("Album A/cover.jpg"), Jpeg("album A"));
        Flac(Dir("Embedded/01.flac"), {"TITLE=Pictured"},
             {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/jpeg", Jpeg("embedded")}});
        Flac(Dir("Bare/01.flac"), {"TITLE=Bare"});
        const std::string strOdd = Dir("\xC3\x9C"
                                       "ber");
        Flac(strOdd + "/01.flac", {"TITLE=Odd"});
        TempDir::WriteBytes(strOdd + "/folder.jpg", Jpeg("odd"));

        strLibrary =
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n") +
            "\t<directory album=\"Album A\" artist=\"Artist A\" bits=\"24\" channels=\"2\" "
            "cover=\"" +
            FileUrl(Dir("Album A/cover.jpg")) + "\" date=\"1999\" genre=\"Classical\" path=\"" +
            Dir("Album A") +
            "\" performer=\"Orchestra\" rate=\"96000\">\r\n"
            "\t\t<file artist=\"Artist A\" date=\"1999\" genre=\"Classical\" length=\"0.1\" "
            "name=\"01.flac\" number=\"1\" performer=\"Soloist\" song=\"Rock &amp; Roll "
            "&lt;live&gt; &quot;one&quot; &apos;x&apos;\"/>\r\n"
            "\t\t<file length=\"215.25\" name=\"02.flac\" number=\"2\" song=\"Two\"/>\r\n"
            "\t\t<notafile name=\"x\"/>\r\n"
            "\t</directory>\r\n"
            "\t<directory album=\"\" artist=\"\" path=\"" +
            Dir("Bare") +
            "\">\r\n"
            "\t\t<file name=\"01.flac\" song=\"\"/>\r\n"
            "\t</directory>\r\n"
            "\t<directory album=\"Embedded\" artist=\"Someone\" path=\"" +
            Dir("Embedded") +
            "\"/>\r\n"
            "\t<directory album=\"Missing\" cover=\"" +
            FileUrl(Dir("Missing/cover.jpg")) + "\" path=\"" + Dir("Missing") +
            "\"/>\r\n"
            "\t<notadirectory path=\"/nowhere\"/>\r\n"
            "\t<directory album=\"list.m3u\" path=\"" +
            Dir("list.m3u") +
            "\"/>\r\n"
            "\t<directory album=\"\xC3\x9C"
            "ber &amp; &lt;mehr&gt;\" artist=\"\xE2\x82\xAC\" cover=\"" +
            FileUrl(strOdd + "/folder.jpg") + "\" path=\"" + strOdd +
            "\"/>\r\n"
            "</library>\r\n";
        TempDir::WriteBytes(Root / "library.xml", strLibrary);
    }

    // The request's whole answer line; the timer's figures go to pWatch.
    std::string Ask(const std::string &strRequest, clEventGaps *pWatch = nullptr)
    {
        std::string strLine;
        ServeWhile([&] {
            EXPECT_TRUE(Client.Send(strRequest + "\n"));
            strLine = Client.ReadLine();
        });
        if (pWatch != nullptr)
            std::printf("[ figures ] %s: %zu bytes, %d ticks, longest gap %lld ms\n",
                        strRequest.c_str(), strLine.size(), pWatch->Ticks(),
                        static_cast<long long>(pWatch->Longest()));
        return Replace(strLine, Music, kRootMark);
    }

    // The recorded answer, or, with AURIVALE_RECORD_LISTING set, records it.
    void ExpectRecorded(const char *cpFixture, const std::string &strAnswer)
    {
        const std::string strFile = FixturePath(cpFixture);
        if (std::getenv("AURIVALE_RECORD_LISTING") != nullptr) {
            TempDir::WriteBytes(strFile, strAnswer + "\n");
            return;
        }
        const std::string strExpected = TempDir::ReadBytes(strFile);
        EXPECT_EQ(strAnswer + "\n", strExpected);
    }

    // The window's library replaced by iCount directories that all name the
    // folder with the embedded picture, so that the answer with pictures
    // reads a track for each (the answer stays within what the test client's
    // socket can hold of one line).
    void UseLongLibrary(int iCount)
    {
        clLibraryTree::clBuilder Builder;
        Builder.Start("library");
        for (int i = 0; i < iCount; i++) {
            Builder.Start("directory");
            Builder.Attribute("path", Dir("Embedded").c_str());
            Builder.Attribute("album", ("Album " + std::to_string(i)).c_str());
            Builder.End();
        }
        Builder.End();
        *pWindow->libraryTree() = Builder.Finish();
    }

    std::string Music;
    std::string strLibrary;
    clControlServer *pServer = nullptr;
    ControlClient Client;
};

TEST_F(WindowListing, LibraryGetAnswersAsRecordedWhileTheWindowKeepsRunning)
{
    const struct {
        const char *cpRequest;
        const char *cpFixture;
    } aCases[] = {{"<LibraryGet pictures=\"1\"/>", "listing_pictures.txt"},
                  {"<LibraryGet/>", "listing_plain.txt"}};
    for (const auto &C : aCases) {
        SCOPED_TRACE(C.cpRequest);
        clEventGaps Watch;
        const std::string strAnswer = Ask(C.cpRequest, &Watch);
        ExpectRecorded(C.cpFixture, strAnswer);
        // Generous: the figures themselves are the benchmark's business.
        EXPECT_LT(Watch.Longest(), 2000);
    }
}

TEST_F(WindowListing, ALongAnswerLeavesTheEventLoopRunning)
{
    UseLongLibrary(500);
    clEventGaps Watch;
    const std::string strAnswer = Ask("<LibraryGet pictures=\"1\"/>", &Watch);
    EXPECT_EQ(std::count(strAnswer.begin(), strAnswer.end(), '\n'), 0);
    size_t uCovers = 0;
    for (size_t uAt = 0; (uAt = strAnswer.find(" cover=\"", uAt)) != std::string::npos; uAt++)
        uCovers++;
    EXPECT_EQ(uCovers, 500u);
    EXPECT_NE(strAnswer.find("</LibraryGet>"), std::string::npos);
    // Generous bounds: the timer went on while the answer was made.
    EXPECT_GE(Watch.Ticks(), 1);
    EXPECT_LT(Watch.Longest(), 1000);
}

TEST_F(WindowListing, AnAnswerListsTheLibraryAsItStoodAtTheRequest)
{
    UseLongLibrary(500);
    TempDir::WriteBytes(Root / "other.xml",
                        "<?xml version=\"1.0\"?>\n<library><directory path=\"/x\"/></library>\n");
    // The slot takes the tree; the library is replaced while the answer is built.
    emit pServer->libraryGet(true);
    pWindow->libraryLoad("other.xml");
    std::string strAnswer;
    ServeWhile([&] { strAnswer = Client.ReadLine(); });
    EXPECT_NE(strAnswer.find("album=\"Album 0\""), std::string::npos);
    EXPECT_NE(strAnswer.find("album=\"Album 499\""), std::string::npos);
    EXPECT_EQ(strAnswer.find("path=\"/x\""), std::string::npos);
    EXPECT_NE(Ask("<LibraryGet/>").find("path=\"/x\""), std::string::npos);
}

TEST_F(WindowListing, AnswersKeepTheirOrderOnTheConnection)
{
    std::vector<std::string> vecLines;
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<LibraryGet pictures=\"1\"/>\n<GetInfo/>\n<LibraryGet/>\n"
                                "<GetInfo/>\n"));
        for (int i = 0; i < 4; i++)
            vecLines.push_back(Client.ReadLine());
    });
    ASSERT_EQ(vecLines.size(), 4u);
    const char *const acpElements[] = {"LibraryGet", "GetInfo", "LibraryGet", "GetInfo"};
    for (size_t i = 0; i < 4; i++) {
        const std::string strHead = "?><" + std::string(acpElements[i]);
        EXPECT_NE(vecLines[i].find(strHead), std::string::npos) << i << ": " << vecLines[i];
    }
    EXPECT_NE(vecLines[0].find("cover="), std::string::npos);
    EXPECT_EQ(vecLines[2].find("cover="), std::string::npos);
}

TEST_F(WindowListing, AClientLeavingDuringItsAnswerHarmsNothing)
{
    UseLongLibrary(400);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(Client.Send("<LibraryGet pictures=\"1\"/>\n<LibraryGet/>\n"));
        Client.Close();
        // The answers for the gone client are dropped; a new client is served.
        ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4()));
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    const std::string strInfo = Ask("<GetInfo/>");
    EXPECT_NE(strInfo.find("Aurivale Desktop"), std::string::npos) << strInfo;
    const std::string strList = Ask("<LibraryGet/>");
    EXPECT_NE(strList.find("album=\"Album 399\"/></LibraryGet>"), std::string::npos);
    // A window destroyed while it builds an answer waits for the builder.
    ASSERT_TRUE(Client.Send("<LibraryGet pictures=\"1\"/>\n"));
    // Whether the request has been read by then or not, nothing may break.
    ServeUntil([] { return false; }, 50);
    pWindow->appAboutToQuit();
    pWindow.reset();
}

TEST_F(WindowListing, TheLibraryFileIsWrittenBackAsItWasRead)
{
    const std::string strExport = Root / "export.xml";
    ASSERT_NE(pWindow->libraryTree(), nullptr);
    pWindow->libraryTree()->WriteFile(strExport.c_str());
    EXPECT_EQ(TempDir::ReadBytes(strExport), strLibrary);
}

} // namespace
