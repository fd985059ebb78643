// The control server over real loopback connections: listening, the one
// client, the command dispatch and its attribute rules, and what it does with
// bad input. The framing's own cases are in controlframer_test.cpp.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/remote/controlserver.h"
#include "tests/support/control_client.h"
#include "tests/support/control_receiver.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/netns.h"
#include "tests/support/qt_core_app.h"

namespace {

// Replies are compared as whole strings, so one changed byte in the server's declaration fails
// these tests. No line feed stands between it and the element, which is why ReadLine() returns
// both as one line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Gives the reply without its terminator. For Play that is 38 bytes of declaration and 19 of
// element, 57 in all; callers that count bytes add 1 for the line feed.
std::string Ok(const std::string &strCommand)
{
    return kDeclaration + "<" + strCommand + " result=\"OK\"/>";
}

// strText goes in unescaped, so a text with an ampersand or an angle bracket would not match what
// an XML writer sends.
std::string Error(const std::string &strCommand, const std::string &strText)
{
    return kDeclaration + "<" + strCommand + " result=\"Error\">" + strText + "</" + strCommand +
           ">";
}

// A count of 0 gives the empty string. The flood tests build both their input and the replies they
// expect with it, several megabytes at a time, hence the reserve.
std::string Repeat(const std::string &strPart, size_t sizeCount)
{
    std::string strOut;
    strOut.reserve(strPart.size() * sizeCount);
    for (size_t i = 0; i < sizeCount; i++)
        strOut += strPart;
    return strOut;
}

// Counts the entries of the process's descriptor directory. The two dot entries and the descriptor
// that opendir() itself holds are counted too, so the number serves for comparing two moments, not
// as an absolute count. It is 0 when the directory cannot be opened.
size_t OpenDescriptors()
{
    size_t sizeCount = 0;
    if (DIR *pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr)
            sizeCount++;
        closedir(pDir);
    }
    return sizeCount;
}

// The second number in statm is the resident size in pages, so 5000 pages of 4096 bytes give
// 20480000. A failed read leaves 0.
size_t ResidentBytes()
{
    std::ifstream ifsStatm("/proc/self/statm");
    size_t sizePages = 0, sizeResident = 0;
    ifsStatm >> sizePages >> sizeResident;
    return sizeResident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs the deferred deletions of released sockets.
void RunDeferredDeletes()
{
    // processEvents() alone leaves deletions pending that were posted outside a running event
    // loop, so they are asked for by type first. The second call then handles what the destructors
    // posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The order of the members matters. The application object has to exist before the server makes
// its sockets, Messages has to be in place before the server can log, and Receiver refers to
// Server, so it is declared after it and destroyed before it.
class ControlServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so runs side by side do not collide; the tests
    // read the chosen one from iPort. False limits the server to loopback. A fatal failure here
    // keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(Server.listen(false, 0));
        iPort = Server.listenPortIPv4();
        ASSERT_NE(iPort, 0);
    }

    // The comma expression calls TestCoreApplication() for its effect and yields true. As a member
    // initialiser it runs before those of the members below, which a call in SetUp() would not.
    const bool bApp = (TestCoreApplication(), true);
    QtMessageCapture Messages;
    clControlServer Server;
    ControlReceiver Receiver{Server};
    int iPort = 0;
};

// The reply to a line comes on its own, before the next line is sent.
TEST_F(ControlServerTest, LineModeAnswersEachLineAtOnce)
{
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(Client.Send("<Play/>\n"));
            // Exact bytes: the declaration, the element, one line feed.
            std::string strBytes;
            // The next line is sent after this read, so a server that waited for more input before
            // answering would leave the read short.
            ASSERT_TRUE(Client.ReadBytes(Ok("Play").size() + 1, strBytes));
            EXPECT_EQ(strBytes, Ok("Play") + "\n");
        }
    });
    EXPECT_EQ(Receiver.vecCalls.size(), 3u);
    EXPECT_TRUE(Messages.Has(QtDebugMsg, "control connection from 127.0.0.1"));
}

// One row of AttributeTable. The pointers own nothing: they point at literals or at a string that
// has to outlive the table.
struct AttributeCase {
    const char *cpCommand;
    // The text ControlReceiver records, with booleans as 0 or 1. A value of 2 therefore shows as
    // setInvert(1) for a switch but as setRepeat(2) for a number.
    const char *cpCall;
    const char *cpReply; // OK reply's element, or null for a data command
    const char *cpDebug; // expected debug line, or null
};

// Sends the rows over one connection and compares the recorded call, the reply and the debug line.
// Absent and unreadable numbers both become 0, as the first two rows show. An absent picture
// attribute of PlaylistGet counts as 1, while an empty one counts as 0; for LibraryGet the absent
// attribute counts as 0.
TEST_F(ControlServerTest, AttributeTable)
{
    // With 17 digits the double nearest to -12.7 reads -12.699999999999999, so the row proves that
    // the value arrives unrounded. The debug line prints six decimals, -12.700000. The row keeps a
    // pointer into this string, which is why it is a named local declared before the table.
    const std::string strVolume = "volume(" + QString::number(-12.7, 'g', 17).toStdString() + ")";
    const std::vector<AttributeCase> vecCases = {
        {"<Seek/>", "seek(0)", "Seek", "seek(0)"},
        {"<Seek position=\"x\"/>", "seek(0)", "Seek", nullptr},
        {"<Seek position=\"-3\"/>", "seek(-3)", "Seek", "seek(-3)"},
        {"<SetInvert value=\"2\"/>", "setInvert(1)", "SetInvert", "setInvert: 1"},
        {"<SetInvert/>", "setInvert(0)", "SetInvert", "setInvert: 0"},
        {"<SetRandom value=\"1\"/>", "setRandom(1)", "SetRandom", "setRandom: 1"},
        {"<PlaylistGet/>", "playlistGet(1)", nullptr, "playlistGet"},
        {"<PlaylistGet picture=\"\"/>", "playlistGet(0)", nullptr, nullptr},
        {"<PlaylistGet picture=\"0\"/>", "playlistGet(0)", nullptr, nullptr},
        {"<LibraryGet/>", "libraryGet(0)", nullptr, "libraryGet"},
        {"<LibraryGet pictures=\"1\"/>", "libraryGet(1)", nullptr, nullptr},
        {"<Volume value=\"-12.7\"/>", strVolume.c_str(), "Volume", "volume(-12.700000)"},
        {"<PlaylistAdd uri=\"file:///a&amp;b\" queued=\"1\"/>", "playlistAdd(file:///a&b,1)",
         "PlaylistAdd", "playlistAdd(\"file:///a&b\")"},
        {"<PlaylistAdd uri=\"x\"/>", "playlistAdd(x,0)", "PlaylistAdd", nullptr},
        {"<PlaylistRemove/>", "playlistRemove(0)", "PlaylistRemove", "playlistRemove(0)"},
        {"<PlaylistMoveUp index=\"2\"/>", "playlistMoveUp(2)", "PlaylistMoveUp",
         "playlistMoveUp(2)"},
        {"<SelectTrack index=\"4\"/>", "selectTrack(4)", "SelectTrack", "selectTrack(4)"},
        {"<SetMode value=\"3\"/>", "setMode(3)", "SetMode", "setMode"},
        {"<SetRepeat value=\"2\"/>", "setRepeat(2)", "SetRepeat", "setRepeat: 2"},
        {"<SetDisplay value=\"1\"/>", "setDisplay(1)", "SetDisplay", "setDisplay: 1"},
        {"<SetTransport value=\"255\" arg=\"5.1\"/>", "setTransport(255,5.1)", "SetTransport",
         "setTransport: 255 \"5.1\""},
        {"<LibraryPicture path=\"/m/a\"/>", "libraryPicture(/m/a)", nullptr,
         "libraryPicture(\"/m/a\")"},
        {"<LibraryLoad value=\"/l.xml\"/>", "libraryLoad(/l.xml)", "LibraryLoad",
         "libraryLoad(\"/l.xml\")"},
        {"<GetDisplay/>", "getDisplay()", nullptr, nullptr},
        {"<GetInfo/>", "getInfo()", nullptr, "getInfo"},
        {"<VolumeRange/>", "volumeRange()", nullptr, "volumeRange"},
    };
    ControlClient Client;
    ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
    for (const AttributeCase &Case : vecCases) {
        SCOPED_TRACE(Case.cpCommand);
        // Without this the previous row's call would satisfy the wait below at once, and its debug
        // line could pass for this row's.
        Receiver.vecCalls.clear();
        Messages.Clear();
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(std::string(Case.cpCommand) + "\n"));
            // The receiver writes no answer to a data command, so a read would wait in vain; the
            // recorded call shows that the command arrived.
            if (Case.cpReply != nullptr) {
                EXPECT_EQ(Client.ReadLine(), Ok(Case.cpReply));
            }
        });
        ASSERT_TRUE(ServeUntil([&] { return !Receiver.vecCalls.empty(); }));
        EXPECT_EQ(Receiver.vecCalls, std::vector<std::string>{Case.cpCall});
        if (Case.cpDebug != nullptr) {
            EXPECT_TRUE(Messages.Has(QtDebugMsg, Case.cpDebug));
        }
    }
    // GetDisplay writes no debug line.
    Messages.Clear();
    // Play serves as a marker. Its reply proves that the GetDisplay line before it has been
    // handled, otherwise the missing debug line could just mean that nothing had run yet.
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<GetDisplay/>\n<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
    });
    EXPECT_FALSE(Messages.Has(QtDebugMsg, "getDisplay"));
}

// An absent subscribe attribute means 1. A push after subscribing is read in full; a push after
// unsubscribing has to leave no trace on the wire.
TEST_F(ControlServerTest, StatusSubscribesUnlessTold)
{
    ControlClient Client;
    ServeWhile([&] {
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<Status/>\n"));
    });
    // The server sends no reply of its own to Status, so the recorded call is what tells that the
    // subscription stands before the push below.
    ASSERT_TRUE(ServeUntil([&] { return Receiver.vecCalls.size() == 1; }));
    EXPECT_TRUE(Messages.Has(QtDebugMsg, "status: 1"));
    Server.onStatusChanged(2, 3, 1, 5, -20.5, 0);
    ServeWhile([&] {
        EXPECT_EQ(Client.ReadLine(), kDeclaration + "<Status state=\"2\" track=\"3\" min=\"1\" "
                                                    "sec=\"5\" volume=\"-20.5\" clips=\"0\"/>");
        ASSERT_TRUE(Client.Send("<Status subscribe=\"0\"/>\n"));
    });
    ASSERT_TRUE(ServeUntil([&] { return Receiver.vecCalls.size() == 2; }));
    EXPECT_TRUE(Messages.Has(QtDebugMsg, "status: 0"));
    // Were this push written, it would come before the reply to Play, and the next line read would
    // be a Status element.
    Server.onStatusChanged(2, 3, 1, 6, -20.5, 0);
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
    });
}

// Command names are case sensitive, so play is unknown where Play is not. An unknown outer element
// does not hide its children: the Batch line gives three replies, its own error first and then
// those of the two commands inside.
TEST_F(ControlServerTest, UnknownCommandsAndNestedCommands)
{
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Error("play", "Unknown command play"));
        ASSERT_TRUE(Client.Send("<Batch><Play/><Stop/></Batch>\n"));
        EXPECT_EQ(Client.ReadLine(), Error("Batch", "Unknown command Batch"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
        EXPECT_EQ(Client.ReadLine(), Ok("Stop"));
    });
    EXPECT_EQ(Receiver.vecCalls, (std::vector<std::string>{"play()", "stop()"}));
}

// The hook calls commandFailed() while the server is still dispatching the command, and that turns
// the pending OK into an error. Of two reports the first one is sent. A line feed inside the text
// becomes a space, so the reply stays one line for a client in line mode.
TEST_F(ControlServerTest, ASlotsReportedFailureIsAnsweredInPlaceOfOk)
{
    // What the slot of each call does: report a failure, report two, drop
    // nothing; the reply the client reads.
    struct Case {
        const char *cpCommand;
        const char *cpCall;
        std::vector<std::string> vecFailures;
        std::string strReply;
    };
    const Case aCases[] = {
        {"<Seek position=\"5\"/>\n",
         "seek(5)",
         {"clAudioTransport::SeekTo(): failed\nat the end"},
         Error("Seek", "clAudioTransport::SeekTo(): failed at the end")},
        {"<PlaylistRemove index=\"0\"/>\n",
         "playlistRemove(0)",
         {"clPlaylist::Remove(): uRemoveIdx == 0", "second"},
         Error("PlaylistRemove", "clPlaylist::Remove(): uRemoveIdx == 0")},
        // A refused load: the error reply, and the client stays.
        {"<ConfigurationLoad value=\"../../etc/passwd\"/>\n",
         "configurationLoad(../../etc/passwd)",
         {"not a settings file"},
         Error("ConfigurationLoad", "not a settings file")},
        {"<LibraryLoad value=\"settings\"/>\n",
         "libraryLoad(settings)",
         {"not a library file"},
         Error("LibraryLoad", "not a library file")},
        // Accepted: OK once the slot has returned.
        {"<ConfigurationLoad value=\"other\"/>\n",
         "configurationLoad(other)",
         {},
         Ok("ConfigurationLoad")},
        {"<LibraryLoad value=\"lib\"/>\n", "libraryLoad(lib)", {}, Ok("LibraryLoad")},
        {"<Play/>\n", "play()", {}, Ok("Play")},
    };
    ControlClient Client;
    ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpCommand);
        Receiver.vecCalls.clear();
        // The hook refers to this round's C, so it is assigned anew in each round and replaced
        // after the loop before another command is sent.
        Receiver.fnHook = [&](const std::string &strCall) {
            if (strCall != C.cpCall) return;
            for (const std::string &strFailure : C.vecFailures)
                Server.commandFailed(QString::fromStdString(strFailure));
        };
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(C.cpCommand));
            EXPECT_EQ(Client.ReadLine(), C.strReply);
        });
        EXPECT_EQ(Receiver.vecCalls, std::vector<std::string>{C.cpCall});
    }
    // Outside a dispatch, and from a data command's slot, a report changes nothing.
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall == "state()") Server.commandFailed("late");
    };
    // No command is being dispatched here, so the text has to be dropped and must not turn up in
    // the next command's reply.
    Server.commandFailed("nobody asked");
    ServeWhile([&] {
        // The first line read is the one for Stop. So State gave no error reply, and its late
        // report was not carried over to the command after it.
        ASSERT_TRUE(Client.Send("<State/>\n<Stop/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Stop"));
    });
    EXPECT_TRUE(Server.hasClient());
}

// The slot drops the client in the middle of that client's own command. The OK still reaches it
// before the connection ends, and the Play that came in the same send is not run.
TEST_F(ControlServerTest, ClientDroppedDuringConfigurationLoad)
{
    Receiver.fnHook = [&](const std::string &strCall) {
        // rfind() from position 0 tests for a prefix; the recorded call also holds the path.
        if (strCall.rfind("configurationLoad", 0) == 0) Server.dropClient();
    };
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<ConfigurationLoad value=\"/s.xml\"/>\n<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("ConfigurationLoad"));
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    // Finishes the deletion of the dropped socket, so that the next connection is served after the
    // old one is really gone.
    RunDeferredDeletes();
    EXPECT_EQ(Receiver.vecCalls, std::vector<std::string>{"configurationLoad(/s.xml)"});
    EXPECT_FALSE(Server.hasClient());
    // The server serves the next connection.
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
    });
}

// The server keeps one client. A new connection closes the old one and starts with fresh state,
// both for the subscription and for the way its input is framed.
TEST_F(ControlServerTest, SecondClientReplacesTheFirst)
{
    // Both live outside the lambdas, so First stays open at its own end and the end of file it
    // reads comes from the server.
    ControlClient First, Second;
    ServeWhile([&] {
        ASSERT_TRUE(First.Connect(AF_INET, iPort));
        ASSERT_TRUE(First.Send("<Play/>\n<Status/>\n"));
        EXPECT_EQ(First.ReadLine(), Ok("Play"));
    });
    // The reply to Play does not show that the Status after it was handled. Without this wait
    // Second could connect before there was a subscription to forget.
    ASSERT_TRUE(ServeUntil([&] { return Receiver.vecCalls.size() == 2; }));
    ServeWhile([&] {
        ASSERT_TRUE(Second.Connect(AF_INET, iPort));
        EXPECT_TRUE(First.ReadsEndOfFile());
    });
    // Unsubscribed: no push. Unfixed framing: EOT mode now.
    Server.onStatusChanged(2, 1, 0, 1, 0, 0);
    ServeWhile([&] {
        // An EOT byte ends each document here, where First used line feeds. A leaked subscription
        // would show as a Status element in front of the first reply.
        ASSERT_TRUE(Second.Send("<Play/>\x04<Stop/>\x04"));
        EXPECT_EQ(Second.ReadLine(), Ok("Play"));
        EXPECT_EQ(Second.ReadLine(), Ok("Stop"));
    });
}

// With the server's signals blocked no slot runs. Plain commands still get OK from the server
// itself, while State goes unanswered, as its answer would come from the hook. The reply to Stop
// directly after the one to Play shows that.
TEST_F(ControlServerTest, BlockedSignalsStillAnswerOk)
{
    Receiver.fnHook = [&](const std::string &strCall) {
        if (strCall == "state()")
            Server.stateResponse(2, 0, 0, 0, 0, 0, 0, 0, false, false, 0, false);
    };
    Server.blockSignals(true);
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<Play/>\n<State/>\n<Stop/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
        EXPECT_EQ(Client.ReadLine(), Ok("Stop"));
        // A load that no slot checks is no failure.
        ASSERT_TRUE(Client.Send("<ConfigurationLoad value=\"x\"/>\n<LibraryLoad value=\"y\"/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("ConfigurationLoad"));
        EXPECT_EQ(Client.ReadLine(), Ok("LibraryLoad"));
    });
    EXPECT_TRUE(Receiver.vecCalls.empty());
    Server.blockSignals(false);
}

// Listening again replaces the listening sockets and, with port 0, possibly the port. The accepted
// connection is a socket of its own and has to survive both the opening to other hosts and the
// return to loopback.
TEST_F(ControlServerTest, ListeningAnewKeepsTheLoopbackClient)
{
    ControlClient Client;
    ServeWhile([&] {
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
    });
    ASSERT_TRUE(Server.listen(true, 0));
    ASSERT_TRUE(Server.listen(false, 0));
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<Stop/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Stop"));
    });
}

TEST_F(ControlServerTest, IPv6Loopback)
{
    // A port of 0 means that the server got no IPv6 listener, which depends on the machine, so the
    // test is skipped and does not fail.
    const int iPort6 = Server.listenPortIPv6();
    if (iPort6 == 0) GTEST_SKIP() << "no IPv6 loopback here (::1)";
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET6, iPort6));
        ASSERT_TRUE(Client.Send("<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
    });
    EXPECT_TRUE(Messages.Has(QtDebugMsg, "control connection from ::1"));
}

TEST_F(ControlServerTest, WildcardListenersShareThePort)
{
    // A port free on both families a moment ago.
    quint16 uPort = 0;
    // Another process can take the candidate port between the probe's close and the server's
    // listen, so up to 20 ports are tried.
    for (int iTry = 0; iTry < 20 && uPort == 0; iTry++) {
        QTcpServer Probe;
        if (!Probe.listen(QHostAddress::AnyIPv4, 0)) continue;
        const quint16 uCandidate = Probe.serverPort();
        // The probe has to let go of the port first, or the server could not bind it.
        Probe.close();
        if (Server.listen(true, uCandidate) && Server.listenPortIPv4() == uCandidate)
            uPort = uCandidate;
    }
    ASSERT_NE(uPort, 0);
    // Asks separately whether the machine has IPv6 at all; a missing IPv6 listener counts as a
    // failure if it does.
    QTcpServer Probe6;
    if (!Probe6.listen(QHostAddress::AnyIPv6, 0)) GTEST_SKIP() << "no IPv6 here";
    Probe6.close();
    // Both wildcards on the same port: the IPv6 one is IPv6-only.
    EXPECT_EQ(Server.listenPortIPv6(), uPort);
    ServeWhile([&] {
        ControlClient Client4;
        ASSERT_TRUE(Client4.Connect(AF_INET, uPort));
        ASSERT_TRUE(Client4.Send("<Play/>\n"));
        EXPECT_EQ(Client4.ReadLine(), Ok("Play"));
    });
}

// Walks one far client and one loopback client through local, remote and local listening again. It
// does not use the fixture, because the server has to be made inside the private network; there
// the fixed port cannot collide with another program's.
TEST(ControlServerNetwork, RemoteControlOnlyWhileAllowed)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([] {
        TestCoreApplication();
        std::unique_ptr<EndpointNetwork> pNet;
        // A machine that cannot set up the network pair throws here, and the test is skipped with
        // that reason. The skip returns from the lambda.
        try {
            pNet = std::make_unique<EndpointNetwork>();
        } catch (const std::exception &e) {
            GTEST_SKIP() << e.what();
        }
        QtMessageCapture Messages;
        clControlServer Server;
        ControlReceiver Receiver(Server);
        const int iPort = 4321;
        ASSERT_TRUE(Server.listen(false, iPort));
        ControlClient Far;
        // Local only: the far side is refused.
        pNet->Run([&] { EXPECT_FALSE(Far.Connect(AF_INET, iPort, EndpointNetwork::kClientIPv4)); });
        ASSERT_TRUE(Server.listen(true, iPort));
        pNet->Run([&] {
            ASSERT_TRUE(Far.Connect(AF_INET, iPort, EndpointNetwork::kClientIPv4));
            ASSERT_TRUE(Far.Send("<Play/>\n"));
        });
        // Sending, serving and reading are separate steps. The kernel completes the far side's
        // connection and takes its bytes before the server accepts; the reply then has to leave
        // the server's own buffer before the far side reads it.
        ASSERT_TRUE(ServeUntil([&] { return Receiver.vecCalls.size() == 1; }));
        ASSERT_TRUE(ServeUntil([&] { return Server.testUnsentBytes() == 0; }));
        pNet->Run([&] { EXPECT_EQ(Far.ReadLine(), Ok("Play")); });
        EXPECT_TRUE(Messages.Has(QtDebugMsg, "control connection from 198.18.0.2"));
        // Back to local: the far client goes.
        ASSERT_TRUE(Server.listen(false, iPort));
        // Nothing is served between listen() and this check, so the far client has to be gone by
        // the time listen() returns.
        EXPECT_FALSE(Server.hasClient());
        pNet->Run([&] { EXPECT_TRUE(Far.ReadsEndOfFile()); });
        // A loopback client stays.
        ASSERT_TRUE(Server.listen(true, iPort));
        ControlClient Near;
        ServeWhile([&] {
            ASSERT_TRUE(Near.Connect(AF_INET, iPort));
            ASSERT_TRUE(Near.Send("<Play/>\n"));
            EXPECT_EQ(Near.ReadLine(), Ok("Play"));
        });
        ASSERT_TRUE(Server.listen(false, iPort));
        ServeWhile([&] {
            ASSERT_TRUE(Near.Send("<Stop/>\n"));
            EXPECT_EQ(Near.ReadLine(), Ok("Stop"));
        });
    });
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}

// Bad input.

TEST_F(ControlServerTest, UnbalancedFloodOverflows)
{
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        // Sends 2 MiB of opening brackets. The result is not checked, since the server may close
        // the connection while bytes are still being sent.
        Client.Send(std::string(2 << 20, '<'));
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    EXPECT_EQ(Messages.Count(QtDebugMsg, "control buffer overflow"), 1u);
    EXPECT_TRUE(Receiver.vecCalls.empty());
}

// The first command is answered and settles the connection on line framing. The flood then meets
// the limit as one unfinished line, not as an unfinished first document.
TEST_F(ControlServerTest, LineWithoutLineFeedOverflows)
{
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send("<Play/>\n"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
        Client.Send(std::string(2 << 20, 'a'));
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    EXPECT_EQ(Messages.Count(QtDebugMsg, "control buffer overflow"), 1u);
}

// Each of the nine entities names the one before it ten times, so lol9 would expand to ten to the
// ninth copies of three bytes, about 3 GB.
TEST_F(ControlServerTest, BillionLaughsIsRefused)
{
    std::string strDoc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; i++) {
        strDoc += "<!ENTITY lol" + std::to_string(i) + " \"";
        // The first level refers to lol, which has no number; level 2 refers to lol1, and so on.
        for (int j = 0; j < 10; j++)
            strDoc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        strDoc += "\">";
    }
    strDoc += "]><lolz>&lol9;</lolz>";
    const size_t sizeBefore = ResidentBytes();
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        // The declaration ends the document unread, as a broken one: no
        // reply, and the next document is read as usual.
        ASSERT_TRUE(Client.Send(strDoc + "\x04"));
        ASSERT_TRUE(Client.Send("<Play/>\x04"));
        EXPECT_EQ(Client.ReadLine(), Ok("Play"));
    });
    // 64 MiB leaves room for ordinary growth and is still far below what even a small part of the
    // expansion would take.
    EXPECT_LT(ResidentBytes(), sizeBefore + (64u << 20));
    EXPECT_EQ(Messages.CountPrefix(QtDebugMsg, "XML error: "), 1u);
}

// The request's first byte already rules out XML. Its body holds a well-formed Volume command, so
// the empty call list shows that the server did not look for a document further on.
TEST_F(ControlServerTest, NonXmlClientIsDropped)
{
    const std::string strPost = "POST / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Type: "
                                "text/plain\r\nContent-Length: 40\r\n\r\n"
                                "<?xml version=\"1.0\"?><Volume value=\"0\"/>";
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send(strPost));
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    EXPECT_TRUE(Receiver.vecCalls.empty());
    EXPECT_TRUE(Messages.Has(QtDebugMsg, "control: not an XML client"));
    // White space and a byte-order mark in front of the first document are fine.
    for (const std::string &strFirst :
         {std::string("\n<Play/>\n"), std::string("\xEF\xBB\xBF<Play/>\n"),
          std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?><Play/>")}) {
        ServeWhile([&] {
            ControlClient Client;
            ASSERT_TRUE(Client.Connect(AF_INET, iPort));
            // Single bytes split the byte-order mark, which the server therefore has to recognise
            // across reads. The third input has no terminator: the end of its root element
            // completes it.
            ASSERT_TRUE(Client.SendInPieces(strFirst, {1}));
            EXPECT_EQ(Client.ReadLine(), Ok("Play"));
        });
    }
    EXPECT_EQ(Receiver.vecCalls.size(), 3u);
}

TEST_F(ControlServerTest, FloodIsAnsweredInOrderWithoutHoldingTheLoop)
{
    // One Play line takes 8 bytes, so 1 MiB of input makes 131072 commands.
    const size_t sizeCommands = (1u << 20) / 8;
    // Started at the first command: it must fire before the last reply.
    size_t sizeAtTimer = 0;
    bool bTimerFired = false;
    // The receiver records the call before it runs the hook, so a size of 1 means the first
    // command. The timer can fire once the server returns to the event loop, which it therefore
    // has to do before the flood is finished.
    Receiver.fnHook = [&](const std::string &) {
        if (Receiver.vecCalls.size() == 1)
            QTimer::singleShot(0, [&] {
                sizeAtTimer = Receiver.vecCalls.size();
                bTimerFired = true;
            });
    };
    ServeWhile([&] {
        ControlClient Client;
        ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        ASSERT_TRUE(Client.Send(Repeat("<Play/>\n", sizeCommands)));
        // Read whole: line by line, each peek walks the many small segments.
        std::string strReplies;
        ASSERT_TRUE(Client.ReadBytes((Ok("Play").size() + 1) * sizeCommands, strReplies));
        // At 58 bytes a reply this compares about 7.6 MB. EXPECT_TRUE keeps a failure from
        // printing both strings.
        EXPECT_TRUE(strReplies == Repeat(Ok("Play") + "\n", sizeCommands));
    });
    EXPECT_EQ(Receiver.vecCalls.size(), sizeCommands);
    EXPECT_TRUE(bTimerFired);
    EXPECT_LT(sizeAtTimer, sizeCommands);
}

// The client runs in its own thread, so that the test can serve the loop in steps and look at the
// server in between. The server has to stop running commands once too many replies are unsent, and
// go on without loss when the client reads.
TEST_F(ControlServerTest, ClientThatDoesNotReadIsHeldBack)
{
    // Enough replies to pass the bound beside what the kernel's send buffer
    // (up to 4 MB here) takes.
    const size_t sizeCommands = 200000;
    std::atomic<bool> bSent{false}, bMayRead{false}, bDone{false};
    std::thread Thread([&] {
        ControlClient Client;
        // A small receive window, so that the replies pile up at the server.
        if (!Client.Connect(AF_INET, iPort, nullptr, 4096)) {
            ADD_FAILURE() << "connect";
            // Sets both flags, so that the waits in the main thread end when the connection fails.
            bSent = bDone = true;
            return;
        }
        // Subscribes first, so that the push tried further down has a subscriber.
        EXPECT_TRUE(Client.Send("<Status/>\n" + Repeat("<Play/>\n", sizeCommands)));
        bSent = true;
        while (!bMayRead)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string strReplies;
        EXPECT_TRUE(Client.ReadBytes((Ok("Play").size() + 1) * sizeCommands, strReplies));
        EXPECT_TRUE(strReplies == Repeat(Ok("Play") + "\n", sizeCommands));
        EXPECT_TRUE(Client.Silent(100)); // no push among or after them
        bDone = true;
    });
    // The kernel takes replies for a while (its send buffer grows); then the
    // server holds: more than the bound unsent, and the count stays.
    size_t sizeHeld = 0;
    bool bHeld = false;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // One look over the limit is not enough, because the kernel may still take bytes and let
    // commands run. The server counts as held when the number of calls stays the same through 300
    // ms of serving and the unsent bytes are still above the limit.
    while (!bHeld && std::chrono::steady_clock::now() < tEnd) {
        ServeUntil(
            [&] { return bSent && Server.testUnsentBytes() > clControlServer::kOutputLimit; },
            1000);
        sizeHeld = Receiver.vecCalls.size();
        // The condition is never true, so this simply serves the loop for 300 ms.
        ServeUntil([] { return false; }, 300);
        bHeld = Server.testUnsentBytes() > clControlServer::kOutputLimit &&
                Receiver.vecCalls.size() == sizeHeld;
    }
    EXPECT_TRUE(bHeld);
    EXPECT_LT(sizeHeld, sizeCommands + 1);
    const qint64 iUnsent = Server.testUnsentBytes();
    // The limit may be passed by one reply, 58 bytes, since the reply that crosses it is still
    // written whole.
    EXPECT_LE(iUnsent, clControlServer::kOutputLimit + qint64(Ok("Play").size() + 1));
    // Pushes are skipped meanwhile.
    Server.onStatusChanged(2, 1, 0, 1, 0, 0);
    EXPECT_EQ(Server.testUnsentBytes(), iUnsent);
    bMayRead = true;
    // The loop has to be served until the thread is done. Joining first would block for good, as
    // the thread waits for replies that this loop writes.
    EXPECT_TRUE(ServeUntil([&] { return bDone.load(); }, 60000));
    Thread.join();
    // The one extra call is the Status.
    EXPECT_EQ(Receiver.vecCalls.size(), sizeCommands + 1);
}

TEST_F(ControlServerTest, ConnectionBurstReplacesEachAndLeavesNoDescriptor)
{
    // Sockets still waiting for deletion would raise the baseline and let a leaked descriptor go
    // unnoticed.
    RunDeferredDeletes();
    const size_t sizeBaseline = OpenDescriptors();
    const size_t sizeConnections = 1000;
    ServeWhile([&] {
        // Makes 999 connections that close at once; Last is the thousandth. The log has to show
        // each of them, although many clients are gone before the server turns to them.
        for (size_t i = 0; i + 1 < sizeConnections; i++) {
            ControlClient Client;
            ASSERT_TRUE(Client.Connect(AF_INET, iPort));
        }
        ControlClient Last;
        ASSERT_TRUE(Last.Connect(AF_INET, iPort));
        ASSERT_TRUE(Last.Send("<Play/>\n"));
        EXPECT_EQ(Last.ReadLine(), Ok("Play"));
    });
    EXPECT_EQ(Messages.CountPrefix(QtDebugMsg, "control connection from "), sizeConnections);
    EXPECT_EQ(Receiver.vecCalls, std::vector<std::string>{"play()"});
    Server.dropClient();
    // Dropping the client leaves its socket to a deferred deletion, so the descriptor would still
    // be counted without this.
    RunDeferredDeletes();
    EXPECT_EQ(OpenDescriptors(), sizeBaseline);
}

// The in-memory client of the fuzz target: framing in any splits gives the
// same commands and replies.
TEST_F(ControlServerTest, InMemoryClientInRandomSplits)
{
    const std::string strInput = "<Play/>\n<Seek position=\"5\"/>\n<play/>\n<Stop/>\n";
    std::string strFirst;
    // Cuts the input at each inner position, so neither part is empty. A cut at 3 feeds the first
    // three bytes of the Play element, then the rest.
    for (size_t sizeCut = 1; sizeCut < strInput.size(); sizeCut++) {
        SCOPED_TRACE(sizeCut);
        Receiver.vecCalls.clear();
        QBuffer Output;
        Output.open(QIODevice::WriteOnly);
        Server.attachTestClient(&Output);
        Server.feedTestInput(QByteArray::fromStdString(strInput.substr(0, sizeCut)));
        Server.feedTestInput(QByteArray::fromStdString(strInput.substr(sizeCut)));
        EXPECT_EQ(Receiver.vecCalls, (std::vector<std::string>{"play()", "seek(5)", "stop()"}));
        EXPECT_EQ(Output.data().toStdString(), Ok("Play") + "\n" + Ok("Seek") + "\n" +
                                                   Error("play", "Unknown command play") + "\n" +
                                                   Ok("Stop") + "\n");
        // The server writes to Output, which ends with this round, so it has to let go of it
        // first. The next round then starts with fresh framing.
        Server.dropClient();
    }
}

// A reply built elsewhere holds back the client's later commands and the
// status pushes until it ends; its bytes come first, in order; a ticket of a
// client that has gone writes nothing and ends nothing.
TEST_F(ControlServerTest, ADeferredReplyKeepsTheOrderOfTheReplies)
{
    QBuffer Output;
    Output.open(QIODevice::WriteOnly);
    Server.attachTestClient(&Output);
    // Settles line framing and subscribes, so the push below would be written if nothing held it
    // back.
    Server.feedTestInput("<Status/>\n");
    // Clearing the buffer does not move the write position. Without the seek the next bytes would
    // follow a gap of zeros.
    Output.buffer().clear();
    Output.seek(0);
    const quint64 uTicket = Server.beginDeferredReply();
    ASSERT_NE(uTicket, 0u);
    Server.feedTestInput("<Play/>\n<Stop/>\n");
    Server.onStatusChanged(1, 2, 3, 4, -5.0, 0);
    const auto fnCount = [&](const char *cpCall) {
        return std::count(Receiver.vecCalls.begin(), Receiver.vecCalls.end(), cpCall);
    };
    EXPECT_EQ(fnCount("play()"), 0);
    EXPECT_EQ(Output.data().toStdString(), "");
    // The bytes go out as given, without framing of their own; the caller supplies the line feed
    // with the last part.
    EXPECT_TRUE(Server.deferredReplyBytes(uTicket, "<first/>"));
    EXPECT_TRUE(Server.deferredReplyBytes(uTicket, "<second/>\n"));
    Server.endDeferredReply(uTicket);
    // The held commands may run after endDeferredReply() has returned, so the test serves the
    // loop. The push does not appear in the output: it was skipped, not kept for later.
    ASSERT_TRUE(ServeUntil([&] { return fnCount("stop()") == 1; }));
    EXPECT_EQ(Output.data().toStdString(),
              "<first/><second/>\n" + Ok("Play") + "\n" + Ok("Stop") + "\n");

    // A stale ticket.
    const quint64 uOld = Server.beginDeferredReply();
    Server.dropClient();
    QBuffer Second;
    Second.open(QIODevice::WriteOnly);
    Server.attachTestClient(&Second);
    EXPECT_FALSE(Server.deferredReplyBytes(uOld, "<stale/>"));
    Server.endDeferredReply(uOld);
    Server.feedTestInput("<Play/>\n");
    EXPECT_EQ(Second.data().toStdString(), Ok("Play") + "\n");
    Server.dropClient();
    // Without a client there is no reply to defer, and 0 stands for no ticket.
    EXPECT_EQ(Server.beginDeferredReply(), 0u);
}

} // namespace
