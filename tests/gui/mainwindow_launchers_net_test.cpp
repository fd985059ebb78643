// The naming launcher on a network output, in a private network namespace
// with no endpoint: the dialog runs without an engine, and when the endpoint
// cannot be opened afterwards the window warns and opens the settings. The
// case runs in a forked child (the parent process starts no Qt) and makes the
// program's one QApplication there.
#include "gui/mainwindow.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "gui/dialogseam.h"
#include "gui/remote/controlserver.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_fixture.h"
#include "tests/support/qt_application.h"

// One launcher call has to produce two dialogs and one question. Naming runs first with the engine
// gone and is rejected, the engine is then opened again and fails for want of an endpoint, and the
// failure leads to the warning and to the settings dialog. No engine exists before the call
// either, so the test reads the outcome from the recorded dialogs, the log and the window's
// failure flag.
TEST(WindowNamingLauncher, AnEndpointThatCannotBeOpenedBringsTheWarningAndTheSettings)
{
    OnEndpointNetwork([&](EndpointNetwork &) {
        QApplication &Application = test_qt_application();
        Application.setOrganizationName("Virelmont");
        Application.setApplicationName("Aurivale Desktop");
        mmcss_test_refuse(true);
        TestEndpointKey Key;
        LogCapture Log;
        TempDir Root;
        TempDir::WriteBytes(Root / "settings.xml",
                            "<?xml version=\"1.0\"?>\n<settings><engine type=\"network\" "
                            "channels=\"2\" pdm_conv=\"10\"><network ipv6=\"0\"/></engine>"
                            "<interface verbose_fs=\"0\"/></settings>\n");
        auto pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->pathsForTest().strDataPath = (Root.Path() + "/").c_str();
        pWindow->pathsForTest().strSettingsPath = (Root / "settings.xml").c_str();
        pWindow->pathsForTest().strLibraryPath = (Root / "library.xml").c_str();
        pWindow->initialize();
        pWindow->setupActions();
        ASSERT_EQ(pWindow->playerEngine(), nullptr);

        std::vector<clDialogRequest> vecAsked;
        clDialogSeam::setAnswerer([&](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            return clDialogAnswer{QString(), QMessageBox::Ok};
        });
        std::vector<std::string> vecDialogs;
        // Starts as true, so that the expectation below also fails if the runner was never called.
        bool bEngineWhileNaming = true;
        clDialogSeam::setRunner([&](QDialog *pDialog) {
            vecDialogs.push_back(pDialog->metaObject()->className());
            // Sampled for the first dialog only; the settings dialog comes after the failed
            // opening, when a missing engine says nothing about naming.
            if (vecDialogs.size() == 1) bEngineWhileNaming = pWindow->playerEngine() != nullptr;
            return int(QDialog::Rejected);
        });
        pWindow->namingTriggered();
        // Both callbacks hold references to locals of this lambda. They are removed before the
        // first assertion after the call, because a failing ASSERT returns from the lambda at
        // once.
        clDialogSeam::setRunner({});
        clDialogSeam::setAnswerer({});

        EXPECT_FALSE(bEngineWhileNaming);
        ASSERT_EQ(vecDialogs.size(), 2u);
        EXPECT_EQ(vecDialogs[0], "clDialogNetworkNaming");
        EXPECT_EQ(vecDialogs[1], "clDialogSettings");
        EXPECT_EQ(Log.CountPrefix("clMainWindow::namingTriggered(): "), 1u)
            << ::testing::PrintToString(Log.Texts());
        bool bHashLine = false;
        // A search with rfind from position 0 matches a prefix only. The last matching line
        // decides the flag, which is unambiguous because exactly one such line is expected above.
        for (const LogCapture::Line &L : Log.Lines())
            if (L.strText.rfind("clMainWindow::namingTriggered(): ", 0) == 0)
                bHashLine = L.cMark == '#';
        EXPECT_TRUE(bHashLine);
        ASSERT_EQ(vecAsked.size(), 1u);
        EXPECT_EQ(vecAsked[0].strText, "Failed to open audio device. Please check settings!");
        EXPECT_TRUE(pWindow->engineFailed());
        pWindow->appAboutToQuit();
        // The window goes before the refusal is lifted, so it never runs with the other setting.
        pWindow.reset();
        mmcss_test_refuse(false);
    });
}
