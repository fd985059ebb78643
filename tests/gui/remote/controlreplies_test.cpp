// The control server's reply writers over a real loopback connection: the
// exact bytes of every reply, the list replies on one line, the picture bytes,
// the status push, and the filter that keeps every reply one well-formed line.
#include <sys/socket.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "gui/remote/controlserver.h"
#include "tests/support/control_client.h"
#include "tests/support/control_receiver.h"
#include "tests/support/qt_core_app.h"

namespace {

// Stands in front of every reply on the same line, with no line feed between it and the root
// element.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The reply to a command that returns no data: Ok("Play") is the declaration followed by <Play
// result="OK"/>, without the closing line feed, as ReadLine gives it.
std::string Ok(const std::string &strCommand)
{
    return kDeclaration + "<" + strCommand + " result=\"OK\"/>";
}

// One element of a reply as a client's parser sees it.
struct Element {
    std::string strName;
    // Sorted by name, so the order on the wire is lost here. Tests that care about the order
    // compare the raw line instead.
    std::map<std::string, std::string> mapAttributes;
    // Only the text directly inside this element; the text of a child goes to the child.
    std::string strText;
};

// Parses a reply line on the client side; false when it is not one
// well-formed document.
bool ParseReply(const std::string &strLine, std::vector<Element> &vecElements)
{
    // Lets callers pass the same vector again, but references into it from an earlier reply are
    // then no longer valid.
    vecElements.clear();
    QXmlStreamReader Reader(QByteArray::fromStdString(strLine));
    // The open elements as indexes into vecElements, innermost last. Pointers would dangle when
    // push_back moves the elements.
    std::vector<size_t> vecOpen;
    while (!Reader.atEnd()) {
        const auto eToken = Reader.readNext();
        if (eToken == QXmlStreamReader::StartElement) {
            Element E;
            E.strName = Reader.name().toString().toStdString();
            for (const QXmlStreamAttribute &A : Reader.attributes())
                E.mapAttributes[A.name().toString().toStdString()] =
                    A.value().toString().toStdString();
            // Taken before the push, so it is the index the new element is about to get. The
            // elements end up in the order of their start tags, parents before children.
            vecOpen.push_back(vecElements.size());
            vecElements.push_back(E);
        } else if (eToken == QXmlStreamReader::EndElement) {
            // The reader reports an end for an empty element such as <Play/> too, so pushes and
            // pops stay paired.
            vecOpen.pop_back();
        } else if (eToken == QXmlStreamReader::Characters && !vecOpen.empty()) {
            vecElements[vecOpen.back()].strText += Reader.text().toString().toStdString();
        }
    }
    // The reader's error state also covers a line that stops early and a second root after the
    // first.
    return !Reader.hasError() && !vecElements.empty();
}

// Server and receiver live on the test's own thread. Blocking calls of the client go inside
// ServeWhile, so that the server can work while the client waits.
class ControlRepliesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, which is then read back for the clients.
        ASSERT_TRUE(Server.listen(false, 0));
        iPort = Server.listenPortIPv4();
        ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
        // A TCP connect can finish before the server has accepted the connection. Without this
        // wait a test that calls a writer at once could find no client to write to.
        ASSERT_TRUE(ServeUntil([&] { return Server.hasClient(); }));
    }

    // Sends the command and reads one reply line.
    std::string Ask(const std::string &strCommand)
    {
        // A failed ASSERT_TRUE leaves only the lambda below, not the test, so Ask then returns
        // this empty string and the caller's comparison fails as well.
        std::string strLine;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strCommand + "\n"));
            strLine = Client.ReadLine();
        });
        return strLine;
    }
    // Runs the writers here (the server's thread) and reads sizeLines lines.
    std::vector<std::string> Written(const std::function<void()> &fnWrite, size_t sizeLines = 1)
    {
        // The writers run to their end before anything is read, so the output waits in the
        // connection until the client fetches it.
        fnWrite();
        std::vector<std::string> vecLines;
        // sizeLines has to match what fnWrite produces. A line left unread would turn up as the
        // answer to the next command.
        ServeWhile([&] {
            for (size_t i = 0; i < sizeLines; i++)
                vecLines.push_back(Client.ReadLine());
        });
        return vecLines;
    }

    // Members are built in the order of their declaration, so the comma expression makes sure the
    // application object exists before the server is constructed. Keep it first.
    const bool bApp = (TestCoreApplication(), true);
    QtMessageCapture Messages;
    clControlServer Server;
    // Refers to Server, so it is declared after it and destroyed before it.
    ControlReceiver Receiver{Server};
    ControlClient Client;
    // Kept for tests that connect a second client to the same server.
    int iPort = 0;
};

// One writer call and the reply it must produce. strLine leaves out the declaration and the line
// feed, which the test adds.
struct ExactCase {
    const char *cpName;
    std::function<void(clControlServer &)> fnWrite;
    std::string strLine;
};

TEST_F(ControlRepliesTest, ExactBytesOfTheSingleElementReplies)
{
    // Numbers are written with six significant digits, so the volume 1234567 becomes "1.23457e+06"
    // while -20.5 stays as it is. Unsigned values go up to 4294967295 without turning negative.
    // Markup in a path or an error text is escaped once.
    const std::vector<ExactCase> vecCases = {
        {"GetInfo",
         [](clControlServer &S) { S.getInfoResponse("Aurivale Desktop", "3.25.6", "Windows"); },
         "<GetInfo product=\"Aurivale Desktop\" version=\"3.25.6\" platform=\"Windows\"/>"},
        {"State",
         [](clControlServer &S) {
             // invert is true and convolution false here, and the next State row has them the
             // other way round, so swapping the two arguments would show.
             S.stateResponse(2, 1, 3, 4, 5, -20.5, 1, 44100, true, false, 2, true);
         },
         "<State state=\"2\" mode=\"1\" filter=\"3\" shaper=\"4\" rate=\"5\" volume=\"-20.5\" "
         "active_mode=\"1\" active_rate=\"44100\" invert=\"1\" convolution=\"0\" repeat=\"2\" "
         "random=\"1\"/>"},
        {"State with a large volume",
         [](clControlServer &S) {
             S.stateResponse(0, -1, 0, 0, 0, 1234567, 0, 4294967295u, false, true, 0, false);
         },
         "<State state=\"0\" mode=\"-1\" filter=\"0\" shaper=\"0\" rate=\"0\" "
         "volume=\"1.23457e+06\" "
         "active_mode=\"0\" active_rate=\"4294967295\" invert=\"0\" convolution=\"1\" repeat=\"0\" "
         "random=\"0\"/>"},
        {"VolumeRange", [](clControlServer &S) { S.volumeRangeResponse(-99.5, 0, true); },
         "<VolumeRange enabled=\"1\" min=\"-99.5\" max=\"0\"/>"},
        {"VolumeRange disabled", [](clControlServer &S) { S.volumeRangeResponse(-60, 6, false); },
         "<VolumeRange enabled=\"0\" min=\"-60\" max=\"6\"/>"},
        {"GetDisplay", [](clControlServer &S) { S.getDisplayResponse(2); },
         "<GetDisplay value=\"2\"/>"},
        {"GetTransport", [](clControlServer &S) { S.getTransportResponse(255, "5.1"); },
         "<GetTransport value=\"255\" arg=\"5.1\"/>"},
        {"GetTransport with a path",
         [](clControlServer &S) { S.getTransportResponse(1, "/dev/sr0 & \"x\""); },
         "<GetTransport value=\"1\" arg=\"/dev/sr0 &amp; &quot;x&quot;\"/>"},
        {"Status", [](clControlServer &S) { S.statusResponse(2, 7, -3, 9, -20, 4294967295u); },
         "<Status state=\"2\" track=\"7\" min=\"-3\" sec=\"9\" volume=\"-20\" "
         "clips=\"4294967295\"/>"},
        {"LibraryPicture with size 0", [](clControlServer &S) { S.libraryPictureResponse({}); },
         "<LibraryPicture size=\"0\"/>"},
        {"an error text", [](clControlServer &S) { S.errorResponse("Seek", "no <engine>"); },
         "<Seek result=\"Error\">no &lt;engine&gt;</Seek>"},
    };
    for (const ExactCase &Case : vecCases) {
        SCOPED_TRACE(Case.cpName);
        Case.fnWrite(Server);
        std::string strBytes;
        ServeWhile([&] {
            // Reads by count rather than by line, so that the line feed itself is compared; the +
            // 1 is for it.
            ASSERT_TRUE(Client.ReadBytes(kDeclaration.size() + Case.strLine.size() + 1, strBytes));
        });
        EXPECT_EQ(strBytes, kDeclaration + Case.strLine + "\n");
    }
    // Nothing else came: a picture of size 0 has no bytes.
    EXPECT_EQ(Ask("<Play/>"), Ok("Play"));
}

TEST_F(ControlRepliesTest, LibraryGetIsOneLine)
{
    // The length is given explicitly: 8 bytes of signature and 8 of text. The line feeds, '<' and
    // '&' among them couldn't stand raw in a one-line reply, which is why the cover travels as
    // Base64.
    const QByteArray baCover("\x89PNG\r\n\x1a\n<cover>&", 16);
    // The receiver hands the hook each call as text, such as "libraryGet(1)", and the hook answers
    // as the application would, while the command is being handled.
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall.rfind("libraryGet", 0) != 0) return;
        const bool bPictures = strCall == "libraryGet(1)";
        const QString sCover = bPictures ? QString::fromLatin1(baCover.toBase64()) : QString();
        // The calls must nest: the reply is opened, each directory is followed by its files and
        // its own end, and endResponse() closes the list.
        Server.libraryGetResponse();
        Server.libraryDirectoryResponse("/music/A&B/Album", 44100, 16, 2, "A&B", "", "Al<b>um", "",
                                        "", sCover);
        // The length is cut to six significant digits: 245.3333 becomes "245.333".
        Server.libraryFileResponse("01 a&b.flac", "S&T", "", "P", "", "", 245.3333, 1);
        Server.libraryFileResponse("02.flac", "x", "A", "", "Rock", "2001", 0, 0);
        Server.libraryDirectoryEnd();
        // Rate, bits and channels of 0 and an empty cover mean unknown, and the expected tag has
        // no attribute for them.
        Server.libraryDirectoryResponse("/music/B", 0, 0, 0, "B", "Perf", "C", "Jazz", "1999", "");
        Server.libraryFileResponse("b.dsf", "y", "", "", "", "", 1e7, 12);
        Server.libraryDirectoryEnd();
        Server.endResponse();
    };
    // Ask reads a single line, so finding both directories in it shows that the list holds no line
    // feed. The path is escaped once, but tag values such as the artist twice: A&B is sent as
    // A&amp;amp;B, and a parser gives back A&amp;B.
    const std::string strLine = Ask("<LibraryGet pictures=\"1\"/>");
    // Attribute order on the exact bytes.
    EXPECT_NE(strLine.find("<LibraryGet><LibraryDirectory path=\"/music/A&amp;B/Album\" "
                           "artist=\"A&amp;amp;B\" album=\"Al&amp;lt;b&amp;gt;um\" rate=\"44100\" "
                           "bits=\"16\" channels=\"2\" cover=\""),
              std::string::npos)
        << strLine;
    EXPECT_NE(strLine.find("<LibraryFile name=\"01 a&amp;b.flac\" song=\"S&amp;amp;T\" "
                           "performer=\"P\" length=\"245.333\" number=\"1\"/>"),
              std::string::npos)
        << strLine;
    EXPECT_NE(strLine.find("<LibraryDirectory path=\"/music/B\" artist=\"B\" performer=\"Perf\" "
                           "album=\"C\" genre=\"Jazz\" date=\"1999\">"),
              std::string::npos)
        << strLine;
    std::vector<Element> vecElements;
    ASSERT_TRUE(ParseReply(strLine, vecElements)) << strLine;
    // The root, two directories and three files, flattened: 0 root, 1 first directory, 2 and 3 its
    // files, 4 second directory, 5 its file.
    ASSERT_EQ(vecElements.size(), 6u);
    EXPECT_EQ(vecElements[0].strName, "LibraryGet");
    // This reference and Second below point into vecElements, so use them only before the next
    // ParseReply refills it.
    const Element &Dir = vecElements[1];
    EXPECT_EQ(Dir.mapAttributes.at("artist"), "A&amp;B");
    EXPECT_EQ(Dir.mapAttributes.at("path"), "/music/A&B/Album");
    EXPECT_EQ(Dir.mapAttributes.at("cover"), baCover.toBase64().toStdString());
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(Dir.mapAttributes.at("cover"))),
              baCover);
    // An empty performer leaves the attribute out altogether; it isn't sent as an empty string.
    EXPECT_EQ(Dir.mapAttributes.count("performer"), 0u);
    const Element &Second = vecElements[3];
    // A length or number of 0 is left out in the same way.
    EXPECT_EQ(Second.mapAttributes.count("length"), 0u);
    EXPECT_EQ(Second.mapAttributes.count("number"), 0u);
    EXPECT_EQ(Second.mapAttributes.at("genre"), "Rock");
    // 1e7 needs more than six digits, so it arrives in exponent form and clients have to be able
    // to read that.
    EXPECT_EQ(vecElements[5].mapAttributes.at("length"), "1e+07");
    // Without pictures, no cover.
    const std::string strPlain = Ask("<LibraryGet/>");
    // Without the pictures attribute the receiver isn't called with 1, so the hook passes an empty
    // cover.
    ASSERT_TRUE(ParseReply(strPlain, vecElements));
    EXPECT_EQ(vecElements[1].mapAttributes.count("cover"), 0u);
}

TEST_F(ControlRepliesTest, ListReplies)
{
    // Each list follows the same pattern of opening call, items and endResponse(). The playlist is
    // matched by prefix because its call text carries an argument.
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall == "getModes()") {
            Server.getModesResponse();
            Server.modesItemResponse(0, "PCM", 0);
            Server.modesItemResponse(1, "SDM & DSD", 1);
            Server.endResponse();
        } else if (strCall == "getFilters()") {
            Server.getFiltersResponse();
            Server.filtersItemResponse(0, "poly-sinc-long", 3);
            Server.endResponse();
        } else if (strCall == "getShapers()") {
            Server.getShapersResponse();
            Server.shapersItemResponse(2, "TPDF", -1);
            Server.endResponse();
        } else if (strCall == "getRates()") {
            Server.getRatesResponse();
            // Rate items have an index and a rate, where the other three short lists have index,
            // name and value.
            Server.ratesItemResponse(0, 44100);
            Server.ratesItemResponse(1, 2822400);
            Server.endResponse();
        } else if (strCall.rfind("playlistGet", 0) == 0) {
            // A plain <PlaylistGet/> arrives as playlistGet(1), so pictures are on unless the
            // client sends picture="0". LibraryGet is the other way round and sends covers only on
            // request.
            const bool bPicture = strCall == "playlistGet(1)";
            Server.playlistGetResponse(true);
            // Playlist lengths have three fixed decimals, so 245.3333 gives "245.333" and 0 gives
            // "0.000", unlike the library's. The three picture bytes 1, 2, 3 become "AQID" in
            // Base64.
            Server.playlistItemResponse(1, "file:///m/a&b.flac", "A&B", "", "", "S", 245.3333,
                                        bPicture ? QByteArray("\x01\x02\x03", 3) : QByteArray());
            Server.playlistItemResponse(2, "http://x/y?a=1&b=2", "", "", "Al", "", 0, {});
            Server.endResponse();
        }
    };
    EXPECT_EQ(Ask("<GetModes/>"),
              kDeclaration +
                  "<GetModes><ModesItem index=\"0\" name=\"PCM\" value=\"0\"/>"
                  "<ModesItem index=\"1\" name=\"SDM &amp; DSD\" value=\"1\"/></GetModes>");
    EXPECT_EQ(Ask("<GetFilters/>"),
              kDeclaration + "<GetFilters><FiltersItem index=\"0\" name=\"poly-sinc-long\" "
                             "value=\"3\"/></GetFilters>");
    EXPECT_EQ(Ask("<GetShapers/>"),
              kDeclaration +
                  "<GetShapers><ShapersItem index=\"2\" name=\"TPDF\" value=\"-1\"/></GetShapers>");
    EXPECT_EQ(Ask("<GetRates/>"), kDeclaration +
                                      "<GetRates><RatesItem index=\"0\" rate=\"44100\"/><RatesItem "
                                      "index=\"1\" rate=\"2822400\"/></GetRates>");
    // Empty texts stay as empty attributes here, where the library replies drop them; only an
    // empty picture is left out. As in the library, the uri is escaped once and the tag texts
    // twice.
    EXPECT_EQ(
        Ask("<PlaylistGet/>"),
        kDeclaration +
            "<PlaylistGet album=\"1\"><PlaylistItem index=\"1\" uri=\"file:///m/a&amp;b.flac\" "
            "artist=\"A&amp;amp;B\" performer=\"\" album=\"\" song=\"S\" length=\"245.333\" "
            "picture=\"AQID\"/><PlaylistItem index=\"2\" uri=\"http://x/y?a=1&amp;b=2\" "
            "artist=\"\" performer=\"\" album=\"Al\" song=\"\" length=\"0.000\"/></PlaylistGet>");
    std::vector<Element> vecElements;
    // The explicit 0 turns the picture off even for the first item, which had one above.
    ASSERT_TRUE(ParseReply(Ask("<PlaylistGet picture=\"0\"/>"), vecElements));
    EXPECT_EQ(vecElements[1].mapAttributes.count("picture"), 0u);
    EXPECT_EQ(vecElements[1].mapAttributes.at("uri"), "file:///m/a&b.flac");
}

TEST_F(ControlRepliesTest, PictureBytesFollowTheirLine)
{
    // Bytes a line reader would stumble on: line feeds, NUL, '<'.
    QByteArray baPicture;
    // The factor 7 is odd, so each run of 256 bytes holds every byte value once, and i >> 8 shifts
    // the pattern from run to run. A lost or repeated block would therefore show.
    for (int i = 0; i < 70000; i++)
        baPicture.append(char(i * 7 + (i >> 8)));
    // Ends the picture with text that looks like a reply of its own, 21 bytes long, for a total of
    // 70021. A client that looked for lines instead of counting would be misled.
    baPicture.append("\n<Play result=\"OK\"/>\n", 21);
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall == "libraryPicture(/m/a)") Server.libraryPictureResponse(baPicture);
        if (strCall == "libraryPicture(/unknown)") Server.libraryPictureResponse({});
    };
    ServeWhile([&] {
        // Both commands go out in one write, so the reply to Play has to queue behind the complete
        // picture.
        ASSERT_TRUE(Client.Send("<LibraryPicture path=\"/m/a\"/>\n<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), kDeclaration + "<LibraryPicture size=\"" +
                                         std::to_string(baPicture.size()) + "\"/>");
        std::string strBytes;
        // The raw bytes start right after the line feed of the size line, and nothing separates
        // them from the next reply: the ReadLine below must return Play's answer, not an empty
        // line.
        ASSERT_TRUE(Client.ReadBytes(size_t(baPicture.size()), strBytes));
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print 70000 bytes of binary data.
        EXPECT_TRUE(strBytes == baPicture.toStdString());
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
        ASSERT_TRUE(Client.Send("<LibraryPicture path=\"/unknown\"/>\n<Stop/>\n"));
        EXPECT_EQ(Client.ReadLine(), kDeclaration + "<LibraryPicture size=\"0\"/>");
        EXPECT_EQ(Client.ReadLine(), Ok("Stop"));
    });
}

// Once the size line has promised 1000 bytes, a shorter picture can't be repaired: the client
// would count the next reply as picture data. Closing the connection is the only clear signal
// left.
TEST_F(ControlRepliesTest, ShortPictureWriteDropsTheClient)
{
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall != "libraryPicture(/m/a)") return;
        // Allows 10 of the 1000 bytes. Set inside the hook, just before the write it is meant for.
        Server.setTestPictureWriteLimit(10);
        Server.libraryPictureResponse(QByteArray(1000, 'p'));
    };
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<LibraryPicture path=\"/m/a\"/>\n<Play/>\n"));
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    EXPECT_TRUE(
        Messages.Has(QtWarningMsg, "clControlServer::libraryPictureResponse(): short write"));
    EXPECT_FALSE(Server.hasClient());
    // Play arrived in the same write as the picture command, yet must not reach the receiver once
    // the client has been dropped.
    EXPECT_EQ(Receiver.vecCalls, std::vector<std::string>{"libraryPicture(/m/a)"});
}

TEST_F(ControlRepliesTest, StatusPushes)
{
    Receiver.fnHook = [&](const std::string &strCall) {
        // Values that differ from those of Push, so a reply and a push can't be mistaken for each
        // other.
        if (strCall == "status()") Server.statusResponse(1, 2, 3, 4, -5.5, 6);
    };
    const std::string strReply =
        kDeclaration +
        "<Status state=\"1\" track=\"2\" min=\"3\" sec=\"4\" volume=\"-5.5\" clips=\"6\"/>";
    const std::string strPush =
        kDeclaration +
        "<Status state=\"2\" track=\"3\" min=\"0\" sec=\"1\" volume=\"0\" clips=\"0\"/>";
    const auto Push = [&] { Server.onStatusChanged(2, 3, 0, 1, 0, 0); };
    // A plain <Status/> both answers and subscribes the client to later changes.
    EXPECT_EQ(Ask("<Status/>"), strReply);
    Push();
    // With the Push above this makes two identical changes and two lines: equal statuses aren't
    // merged into one.
    EXPECT_EQ(Written(Push, 2), (std::vector<std::string>{strPush, strPush}));
    // A push never lands inside a list reply.
    Receiver.fnHook = [&](const std::string &strCall) {
        // The new hook replaces the old one, so it must go on answering status() for the requests
        // further down.
        if (strCall == "status()") Server.statusResponse(1, 2, 3, 4, -5.5, 6);
        if (strCall != "getRates()") return;
        Server.getRatesResponse();
        // Pushed while the list is open, so it has to vanish. The one after endResponse() must get
        // through.
        Push();
        Server.ratesItemResponse(0, 48000);
        Server.endResponse();
        Push();
    };
    EXPECT_EQ(Ask("<GetRates/>"),
              kDeclaration + "<GetRates><RatesItem index=\"0\" rate=\"48000\"/></GetRates>");
    // Exactly one push is waiting. The status reply read next shows that the push made inside the
    // list was dropped and not just delayed.
    ServeWhile([&] { EXPECT_EQ(Client.ReadLine(), strPush); });
    // Unsubscribed: one reply, then no pushes.
    EXPECT_EQ(Ask("<Status subscribe=\"0\"/>"), strReply);
    // Had this been sent, the next Ask would read it in place of Play's answer.
    Push();
    EXPECT_EQ(Ask("<Play/>"), Ok("Play"));
    // Subscribed again, then a reconnect starts unsubscribed.
    EXPECT_EQ(Ask("<Status/>"), strReply);
    ControlClient Other;
    ServeWhile([&] {
        // The server keeps one client at a time: a new connection ends the old one, which the
        // first client sees as end of file.
        ASSERT_TRUE(Other.Connect(AF_INET, iPort));
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    ASSERT_TRUE(ServeUntil([&] { return Server.hasClient(); }));
    // The subscription belonged to the old connection, so the first line Other gets must be the
    // answer to its own Play.
    Push();
    ServeWhile([&] {
        ASSERT_TRUE(Other.Send("<Play/>\n"));
        EXPECT_EQ(Other.ReadLine(), Ok("Play"));
    });
}

// The server itself answers commands without data, whereas a data reply depends on the receiver.
// With signals blocked the receiver isn't reached, so State gets no line at all while its
// neighbours still get their OK.
TEST_F(ControlRepliesTest, BlockedSignalsAnswerOkButNoData)
{
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall == "state()")
            Server.stateResponse(2, 0, 0, 0, 0, 0, 0, 0, false, false, 0, false);
    };
    Server.blockSignals(true);
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<Play/>\n<State/>\n<ConfigurationLoad value=\"/x\"/>\n<Stop/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
        // State was sent second, but the second line answers ConfigurationLoad.
        EXPECT_EQ(Client.ReadLine(), Ok("ConfigurationLoad"));
        EXPECT_EQ(Client.ReadLine(), Ok("Stop"));
    });
    Server.blockSignals(false);
    // Proves that the OK lines came without the receiver.
    EXPECT_TRUE(Receiver.vecCalls.empty());
    // find() returning 0 means the reply starts with this text; the remaining attributes are
    // covered by the exact-bytes test.
    EXPECT_EQ(Ask("<State/>").find(kDeclaration + "<State state=\"2\""), 0u);
}

TEST_F(ControlRepliesTest, WritersWithoutClientWriteNothing)
{
    // From here each writer is called in its usual order, lists opened and closed, with no
    // connection to write to. None may crash or leave output behind for a later client.
    Server.dropClient();
    Server.okResponse("Play");
    Server.errorResponse("Play", "x");
    Server.getInfoResponse("a", "b", "c");
    Server.stateResponse(0, 0, 0, 0, 0, 0, 0, 0, false, false, 0, false);
    Server.libraryGetResponse();
    Server.libraryDirectoryResponse("/", 0, 0, 0, "", "", "", "", "", "");
    Server.libraryFileResponse("a", "", "", "", "", "", 1, 1);
    Server.libraryDirectoryEnd();
    Server.endResponse();
    Server.libraryPictureResponse("abc");
    Server.playlistGetResponse(false);
    Server.playlistItemResponse(1, "", "", "", "", "", 0, "x");
    Server.endResponse();
    Server.volumeRangeResponse(0, 0, false);
    Server.getModesResponse();
    Server.modesItemResponse(0, "", 0);
    Server.endResponse();
    Server.getDisplayResponse(0);
    Server.getTransportResponse(0, "");
    Server.statusResponse(0, 0, 0, 0, 0, 0);
    Server.onStatusChanged(0, 0, 0, 0, 0, 0);
    // The next client's first bytes are its own first reply.
    ControlClient Next;
    ServeWhile([&] {
        ASSERT_TRUE(Next.Connect(AF_INET, iPort));
        ASSERT_TRUE(Next.Send("<Play/>\n"));
        std::string strBytes;
        // Reads a raw count of bytes from the very start of the connection, so even a stray line
        // feed kept from the calls above would shift the text and fail the comparison.
        ASSERT_TRUE(Next.ReadBytes(Ok("Play").size() + 1, strBytes));
        EXPECT_EQ(strBytes, Ok("Play") + "\n");
    });
}

// Values from tags and file names: every reply stays one well-formed line.
struct FilterCase {
    const char *cpName;
    QString sValue;
    std::string strParsed; // the value as the client's parser gives it
};

TEST_F(ControlRepliesTest, ValuesThatXmlDoesNotAllowBecomeReplacementCharacters)
{
    const QString sReplacement(QChar(0xFFFD));
    // The UTF-8 form of U+FFFD, which takes the place of each character that XML 1.0 forbids.
    const std::string strReplacement = "\xEF\xBF\xBD";
    // The replacement goes by character: the two halves of a surrogate pair count as one and pass
    // unchanged, while a half without its partner is replaced. Line breaks in an attribute must
    // survive, and since an XML parser turns raw ones into spaces, they have to be sent as
    // character references.
    const std::vector<FilterCase> vecCases = {
        {"a line break", "one\ntwo\r\nthree\ttab", "one\ntwo\r\nthree\ttab"},
        {"controls", QString("a") + QChar(0x01) + "b" + QChar(0x0B) + "c",
         "a" + strReplacement + "b" + strReplacement + "c"},
        {"NUL", QString("x") + QChar(0) + "y", "x" + strReplacement + "y"},
        {"U+FFFE and U+FFFF", QString("p") + QChar(0xFFFE) + QChar(0xFFFF),
         "p" + strReplacement + strReplacement},
        {"an unpaired surrogate", QString("s") + QChar(0xD800) + "t" + QChar(0xDC00),
         "s" + strReplacement + "t" + strReplacement},
        {"a pair", QString::fromUtf8("\xF0\x9F\x8E\xB5 note"), "\xF0\x9F\x8E\xB5 note"},
    };
    for (const FilterCase &Case : vecCases) {
        SCOPED_TRACE(Case.cpName);
        // Plain (uri) and escaped (song) values alike.
        const std::vector<std::string> vecLines = Written(
            [&] {
                Server.playlistGetResponse(false);
                // The value goes in both as uri and as song. Only the uri is compared below; for
                // the song it is enough that the line still parses.
                Server.playlistItemResponse(1, Case.sValue, "", "", "", Case.sValue, 1, {});
                Server.endResponse();
                Server.errorResponse("Play", Case.sValue);
            },
            2);
        std::vector<Element> vecElements;
        ASSERT_TRUE(ParseReply(vecLines[0], vecElements)) << vecLines[0];
        // The list's root and its single item.
        ASSERT_EQ(vecElements.size(), 2u);
        EXPECT_EQ(vecElements[1].mapAttributes.at("uri"), Case.strParsed);
        ASSERT_TRUE(ParseReply(vecLines[1], vecElements)) << vecLines[1];
        // Character content keeps no line break: they become spaces.
        std::string strText = Case.strParsed;
        // CR LF becomes two spaces, one for each character, and a tab stays: "two\r\nthree\ttab"
        // is expected with two spaces after "two".
        for (char &c : strText)
            if (c == '\n' || c == '\r') c = ' ';
        EXPECT_EQ(vecElements[0].strText, strText);
    }
    // The connection is still usable and no extra line is left over from the rows above.
    EXPECT_EQ(Ask("<Play/>"), Ok("Play"));
}

} // namespace
