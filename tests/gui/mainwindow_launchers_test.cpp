// The window's dialog launchers with the real dialogs: what each hands its
// dialog, what is written on acceptance and what follows, the engine-failure
// warning, and the remote loads that wait while a dialog holds the trees.
#include "gui/mainwindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/dirtree.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/dialogabout.h"
#include "gui/dialogs/dialogconvolution.h"
#include "gui/dialogs/dialogpaths.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogs/dialogsettings.h"
#include "gui/dialogs/dialogspeakersetup.h"
#include "gui/dialogs/librarytree.h"
#include "gui/dialogseam.h"
#include "gui/remote/controlserver.h"
#include "platform/asio/loopback.h"
#include "platform/asio/test_hooks.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/event_gaps.h"
#include "tests/support/large_library.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/window_fixture.h"

namespace {

// Engine settings that the tests expect to open. They hold no convolution, matrix, speakers or
// asio element, so one found later under the engine was put there by a launcher or its dialog.
const char *const kCapture = "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                             "<wasapi endpoint=\"capture\"/></engine>";
const char *const kLoopback = "<engine type=\"asio\" channels=\"2\" pdm_conv=\"10\">"
                              "<asio device=\"Loopback\"/></engine>";

// The engine element is inserted as given, without escaping, so it has to be well-formed XML by
// itself.
std::string Settings(const std::string &strEngine)
{
    return "<?xml version=\"1.0\"?>\n<settings>" + strEngine +
           "<interface verbose_fs=\"0\"/></settings>\n";
}

// Clicks a dialog's OK or Cancel button, so that its own handlers run.
int Press(QDialog *pDialog, QDialogButtonBox::StandardButton eButton)
{
    // Takes the first button box that has the wanted button. The click runs the connected handlers
    // before it returns, so result() already holds what they set. Without such a button the test
    // is marked as failed and 0, the value of QDialog::Rejected, lets the launcher go on as after
    // a cancel.
    for (QDialogButtonBox *pBox : pDialog->findChildren<QDialogButtonBox *>())
        if (QPushButton *pButton = pBox->button(eButton)) {
            pButton->click();
            return pDialog->result();
        }
    ADD_FAILURE() << "no such button";
    return 0;
}

// Drives the launchers without a user: questions are recorded and answered with Ok, and dialogs go
// to the runner that a test installs through Run(). Start() comes before any launcher call, except
// where a test writes its own settings file and initializes the window itself. The recorded
// questions, dialogs and log lines pile up over a whole test unless it clears them.
class WindowLaunchers : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication("3.25.6");
        MakeWindow();
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            return clDialogAnswer{QString(), QMessageBox::Ok};
        });
    }
    void TearDown() override
    {
        // The answerer holds this fixture, and the runner may hold references to locals of a test
        // body that has already ended, so both go before the window is ended.
        clDialogSeam::setRunner({});
        clDialogSeam::setAnswerer({});
        EndWindow();
    }
    // A window started on these settings, with an engine when it can open one.
    void Start(const std::string &strEngine, bool bEngine = true)
    {
        // The order matters: the file has to be there before initialize() reads it, the engine is
        // built from the tree that was read, and the menus are updated last, when the back-end is
        // settled.
        TempDir::WriteBytes(Root / "settings.xml", Settings(strEngine));
        pWindow->initialize();
        pWindow->setupActions();
        if (bEngine) pWindow->reinitEngine();
        pWindow->updateBackendMenus();
    }
    // Every later dialog goes to fnRun; the dialogs seen are counted.
    void Run(std::function<int(QDialog *)> fnRun)
    {
        // fnRun is copied into the runner, so a temporary lambda may be passed. What that lambda
        // captures by reference still has to live until the launcher returns. The class name is
        // noted before fnRun is called, so a dialog is listed whatever fnRun does with it.
        clDialogSeam::setRunner([this, fnRun](QDialog *pDialog) {
            vecDialogs.push_back(pDialog->metaObject()->className());
            return fnRun(pDialog);
        });
    }
    std::string SettingsFile() const { return TempDir::ReadBytes(Root / "settings.xml"); }
    // Returns null when the engine has no such child, which is why the pointer starts as null and
    // the result of the lookup is not needed. The engine element itself has to exist. The pointer
    // refers into the window's tree and must not be kept across a load that replaces it.
    clXmlElement *EngineChild(const char *cpName) const
    {
        clXmlElement *pChild = nullptr;
        pWindow->settingsTree()->GetElement("engine").TryGetElement(&pChild, cpName);
        return pChild;
    }

    LogCapture Log;
    std::vector<clDialogRequest> vecAsked;
    std::vector<std::string> vecDialogs;
};

} // namespace

TEST_F(WindowLaunchers, ACancelledConvolutionDialogLeavesAnEmptyElementAndWritesNothing)
{
    Start(kCapture);
    const std::string strBefore = SettingsFile();
    // Makes sure that the element found after the call was created by the launcher and did not
    // come from the settings.
    ASSERT_EQ(EngineChild("convolution"), nullptr);
    clXmlElement *pGiven = nullptr;
    Run([&](QDialog *pDialog) {
        pGiven = static_cast<clDialogConvolution *>(pDialog)->XEConvolution;
        return Press(pDialog, QDialogButtonBox::Cancel);
    });
    pWindow->convolverTriggered();
    EXPECT_EQ(vecDialogs, std::vector<std::string>{"clDialogConvolution"});
    ASSERT_NE(EngineChild("convolution"), nullptr);
    // The same address shows that the dialog was handed the tree's own element and not a copy, so
    // its edits go straight into the tree.
    EXPECT_EQ(pGiven, EngineChild("convolution"));
    // The tree has gained an element by now, but the file has not: a cancel leaves the two
    // different until the next write.
    EXPECT_EQ(SettingsFile(), strBefore);
}

TEST_F(WindowLaunchers, AcceptingConvolutionOffRebuildsAndUnchecksTheAction)
{
    Start(kCapture);
    // A QPointer turns null when its object is destroyed. Comparing raw addresses would not do, as
    // a new engine could be placed where the old one was.
    const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
    ASSERT_FALSE(pBefore.isNull());
    // Checked beforehand, so that the unchecked state at the end has to come from the launcher.
    pWindow->toolbarAction(clMainWindow::ACTION_CONVOLUTION)->setChecked(true);
    Run([&](QDialog *pDialog) {
        static_cast<clDialogConvolution *>(pDialog)->checkBoxEnabled->setChecked(false);
        return Press(pDialog, QDialogButtonBox::Ok);
    });
    pWindow->convolverTriggered();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_TRUE(pBefore.isNull()); // replaced
    EXPECT_TRUE(Log.Has('&', "Convolution disabled")) << ::testing::PrintToString(Log.Texts());
    EXPECT_FALSE(pWindow->toolbarAction(clMainWindow::ACTION_CONVOLUTION)->isChecked());
    // Written: the element with the dialog's attributes.
    EXPECT_NE(SettingsFile().find("<convolution"), std::string::npos);
}

// Each launcher runs twice on the same window, first cancelled and then accepted. The element is
// expected in both rounds, since it is created before the dialog opens, while the write and the
// rebuild are expected in the second only.
TEST_F(WindowLaunchers, EachElementLauncherWritesOnlyOnAcceptance)
{
    struct Case {
        const char *cpName;
        void (clMainWindow::*pfnLaunch)(bool);
        const char *cpDialog;
        const char *cpElement; // created when missing; null: none
    };
    const Case aCases[] = {
        {"dsd", &clMainWindow::dsdiffTriggered, "clDialogDSDsettings", nullptr},
        {"convolution", &clMainWindow::convolverTriggered, "clDialogConvolution", "convolution"},
        {"matrix", &clMainWindow::pipelineTriggered, "clDialogMatrix", "matrix"},
        {"speakers", &clMainWindow::speakerTriggered, "clDialogSpeakerSetup", "speakers"},
        {"mapping", &clMainWindow::mappingTriggered, "clDialogASIOmapping", "asio"},
        {"paths", &clMainWindow::pathsTriggered, "clDialogPaths", nullptr},
    };
    Start(kCapture);
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        // The cancel comes first, so the accepted round starts with the element already in the
        // tree and has to cope with one it did not create.
        for (bool bAccept : {false, true}) {
            vecDialogs.clear();
            // A marker the next write of either file replaces.
            TempDir::WriteBytes(Root / "settings.xml", "marker");
            // Overwriting both files does not disturb the window, which works on the trees it
            // holds in memory.
            TempDir::WriteBytes(Root / "library.xml", "marker");
            const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
            Run([&](QDialog *pDialog) {
                return Press(pDialog, bAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            });
            (pWindow.get()->*C.pfnLaunch)(false);
            EXPECT_EQ(vecDialogs, std::vector<std::string>{C.cpDialog});
            if (C.cpElement != nullptr) {
                EXPECT_NE(EngineChild(C.cpElement), nullptr);
            }
            const bool bLibrary = std::string(C.cpName) == "paths";
            const std::string strWritten =
                TempDir::ReadBytes(Root / (bLibrary ? "library.xml" : "settings.xml"));
            // After a cancel the file still reads "marker", so the left side is false, as bAccept
            // is. After OK the content differs and both are true. The other file has to keep its
            // marker in either round.
            EXPECT_EQ(strWritten != "marker", bAccept);
            EXPECT_EQ(TempDir::ReadBytes(Root / (bLibrary ? "settings.xml" : "library.xml")),
                      "marker");
            // The settings dialogs rebuild the engine after acceptance only.
            if (!bLibrary) {
                EXPECT_EQ(pBefore.isNull(), bAccept);
            }
            // The next round needs a living engine: with none, its pBefore would be null from the
            // start and the check for a cancel would fail for the wrong reason.
            ASSERT_NE(pWindow->playerEngine(), nullptr);
        }
    }
}

TEST_F(WindowLaunchers, AFailingWriteIsLoggedAndRebuildsNothing)
{
    Start(kCapture);
    const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
    // The settings path lies in a folder that is gone (the tests may run as
    // root, for whom no mode bit makes a file unwritable).
    pWindow->pathsForTest().strSettingsPath = (Root / "gone/settings.xml").c_str();
    Run([&](QDialog *pDialog) { return Press(pDialog, QDialogButtonBox::Ok); });
    pWindow->dsdiffTriggered();
    EXPECT_EQ(Log.CountPrefix("clMainWindow::dsdiffTriggered(): "), 1u)
        << ::testing::PrintToString(Log.Texts());
    // The write comes before the rebuild, so its failure has to leave the very same engine alive,
    // not an equal one built anew.
    EXPECT_FALSE(pBefore.isNull());
    EXPECT_EQ(pWindow->playerEngine(), pBefore.data());
    // The failed write must not have created the folder on its way.
    EXPECT_FALSE(clDirEntry::IsDirectory((Root / "gone").c_str()));
}

TEST_F(WindowLaunchers, AFailingRebuildLeavesNoEngineAndTheNewSettingsWritten)
{
    Start(kCapture);
    Run([&](QDialog *pDialog) {
        // The device changed meanwhile to one that cannot be opened.
        pWindow->settingsTree()->GetElement("engine").GetElement("wasapi").SetAttribute(
            "endpoint", "no-such-endpoint");
        return Press(pDialog, QDialogButtonBox::Ok);
    });
    // The changed endpoint is in the tree when OK is pressed, so it is saved first and the rebuild
    // then fails on it. The old engine is gone by that time and the window is left with none.
    pWindow->dsdiffTriggered();
    EXPECT_EQ(pWindow->playerEngine(), nullptr);
    EXPECT_NE(SettingsFile().find("no-such-endpoint"), std::string::npos);
    // The line carries both names, the launcher's in front of that of the function that failed,
    // which tells this failure from one in the launcher's own write.
    EXPECT_EQ(Log.CountPrefix("clMainWindow::dsdiffTriggered(): clMainWindow::reinitEngine(): "),
              1u)
        << ::testing::PrintToString(Log.Texts());
}

TEST_F(WindowLaunchers, WithoutAnEngineElementNothingOpens)
{
    TempDir::WriteBytes(Root / "settings.xml",
                        "<?xml version=\"1.0\"?>\n<settings><interface/></settings>\n");
    pWindow->initialize();
    pWindow->setupActions();
    Run([&](QDialog *) { return 0; });
    const std::vector<std::pair<const char *, void (clMainWindow::*)(bool)>> vecLaunchers = {
        {"clMainWindow::dsdiffTriggered(): ", &clMainWindow::dsdiffTriggered},
        {"clMainWindow::convolverTriggered(): ", &clMainWindow::convolverTriggered},
        {"clMainWindow::pipelineTriggered(): ", &clMainWindow::pipelineTriggered},
        {"clMainWindow::speakerTriggered(): ", &clMainWindow::speakerTriggered},
        {"clMainWindow::mappingTriggered(): ", &clMainWindow::mappingTriggered},
        {"clMainWindow::namingTriggered(): ", &clMainWindow::namingTriggered},
    };
    for (const auto &Launcher : vecLaunchers) {
        SCOPED_TRACE(Launcher.first);
        (pWindow.get()->*Launcher.second)(false);
        // The log is not cleared between launchers. The launcher's name in front of the message
        // keeps a line of an earlier round from satisfying a later one.
        EXPECT_TRUE(
            Log.Has('!', std::string(Launcher.first) + "clXmlElement::GetElement(): not found"))
            << ::testing::PrintToString(Log.Texts());
    }
    EXPECT_TRUE(vecDialogs.empty());
}

// Unlike the other launchers, this one takes the engine down before its dialog opens, so a cancel
// has to bring one back too. The control server's signals are blocked for as long as the dialog is
// up and have to be released in both cases.
TEST_F(WindowLaunchers, TheSettingsDialogRebuildsAcceptedOrNot)
{
    Start(kCapture);
    for (bool bAccept : {false, true}) {
        SCOPED_TRACE(bAccept);
        const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
        const std::string strBefore = SettingsFile();
        bool bEngineWhileOpen = true;
        Run([&](QDialog *pDialog) {
            bEngineWhileOpen = pWindow->playerEngine() != nullptr;
            EXPECT_TRUE(pWindow->controlServer()->signalsBlocked());
            return Press(pDialog, bAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
        pWindow->settingsTriggered();
        EXPECT_FALSE(bEngineWhileOpen);
        ASSERT_NE(pWindow->playerEngine(), nullptr);
        EXPECT_TRUE(pBefore.isNull()); // replaced
        EXPECT_FALSE(pWindow->controlServer()->signalsBlocked());
        if (!bAccept) {
            // Compared after a cancel only, since accepting is allowed to rewrite the file.
            EXPECT_EQ(SettingsFile(), strBefore);
        }
        // The list is not cleared between the rounds and holds two names after the second, so only
        // the last one is looked at.
        EXPECT_EQ(vecDialogs.back(), "clDialogSettings");
    }
}

TEST_F(WindowLaunchers, AnotherBackEndClearsTheNameAndTheMenusFollow)
{
    Start(kCapture);
    // The menu entry has to be hidden at first, otherwise its being visible at the end would not
    // show a change.
    ASSERT_FALSE(pWindow->actionASIOcontrolPanel->isVisible());
    Run([&](QDialog *pDialog) {
        auto *pSettingsDialog = static_cast<clDialogSettings *>(pDialog);
        const int iAsio = pSettingsDialog->comboBoxBackend->findText("ASIO");
        // An EXPECT, because ASSERT returns without a value and cannot be used in a lambda that
        // returns int. If the entry is missing, findText() gives -1 and the expectation reports
        // it.
        EXPECT_GE(iAsio, 0);
        pSettingsDialog->comboBoxBackend->setCurrentIndex(iAsio);
        return Press(pDialog, QDialogButtonBox::Ok);
    });
    pWindow->settingsTriggered();
    EXPECT_NE(SettingsFile().find("type=\"asio\""), std::string::npos);
    // The new engine took its back-end from the settings.
    EXPECT_EQ(pWindow->backendName(), "asio");
    ASSERT_NE(pWindow->engine(), nullptr);
    EXPECT_TRUE(pWindow->actionASIOcontrolPanel->isVisible());
    EXPECT_TRUE(pWindow->actionASIOchannelMappings->isVisible());
    EXPECT_FALSE(pWindow->actionNetworkNaming->isVisible());
}

TEST_F(WindowLaunchers, NamingWithAnotherOutputOnlyLogs)
{
    Start(kCapture);
    const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
    Run([&](QDialog *) { return 0; });
    pWindow->namingTriggered();
    EXPECT_TRUE(Log.Has('!', "clMainWindow::namingTriggered(): incorrect engine"));
    EXPECT_TRUE(vecDialogs.empty());
    // Naming applies to a network output only. With wasapi the launcher has to stop before it
    // touches the engine, so the old one is both alive and still the window's.
    EXPECT_FALSE(pBefore.isNull());
    EXPECT_EQ(pWindow->playerEngine(), pBefore.data());
}

TEST_F(WindowLaunchers, TheControlPanelOpensOnlyForAsio)
{
    Start(kLoopback);
    ASSERT_NE(pWindow->engine(), nullptr);
    ASSERT_EQ(pWindow->backendName(), "asio");
    // The record counts the calls that reach the loopback driver, so the test sees whether the
    // panel was really requested and not just whether the launcher returned.
    const std::shared_ptr<clLoopbackRecord> pRecord = asio_test::RecordOf("Loopback");
    ASSERT_NE(pRecord, nullptr);
    pWindow->asiocpTriggered();
    EXPECT_EQ(pRecord->CallCount(eAsioCall::ControlPanel), 1);
    // The same driver loaded, but the window's back-end named otherwise.
    for (const char *cpOther : {"ASIO", "wasapi", ""}) {
        // backendName() returns a reference to the window's own string, and writing through it
        // changes the name while the driver stays loaded. "ASIO" is among the values because the
        // comparison has to respect case: only "asio" opens the panel.
        const_cast<clString &>(pWindow->backendName()) = cpOther;
        pWindow->asiocpTriggered();
    }
    // Still 1 after four launcher calls in all, so none of the three other names reached the
    // driver.
    EXPECT_EQ(pRecord->CallCount(eAsioCall::ControlPanel), 1);
}

TEST_F(WindowLaunchers, ACancelledSpeakerDialogStopsTheTestTone)
{
    Start(kCapture);
    bool bPlayedWhileOpen = false;
    Run([&](QDialog *pDialog) {
        pWindow->engine()->PlayTestSignal(1);
        // Waits at most 1000 times 10 ms, about 10 seconds, with the event loop running. The loop
        // also ends when the time is up, so the state is read again afterwards instead of being
        // taken as playing.
        for (int i = 0; i < 1000 && pWindow->engine()->GetState() != STATE_PLAYING; i++)
            QTest::qWait(10);
        bPlayedWhileOpen = pWindow->engine()->GetState() == STATE_PLAYING;
        return Press(pDialog, QDialogButtonBox::Cancel);
    });
    pWindow->speakerTriggered();
    EXPECT_TRUE(bPlayedWhileOpen);
    ASSERT_NE(pWindow->engine(), nullptr);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
}

// The question has to come before the settings dialog, and the failure flag has to be set already
// while that dialog is open, where the runner reads it.
TEST_F(WindowLaunchers, TheEngineFailureWarningOpensTheSettings)
{
    Start(kCapture);
    bool bFlagWhileOpen = false;
    Run([&](QDialog *pDialog) {
        bFlagWhileOpen = pWindow->engineFailed();
        return Press(pDialog, QDialogButtonBox::Cancel);
    });
    pWindow->engineFailureWarning();
    ASSERT_EQ(vecAsked.size(), 1u);
    EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked[0].strTitle, "Warning");
    EXPECT_EQ(vecAsked[0].strText, "Failed to open audio device. Please check settings!");
    EXPECT_EQ(vecDialogs, std::vector<std::string>{"clDialogSettings"});
    EXPECT_TRUE(bFlagWhileOpen);
}

TEST_F(WindowLaunchers, TheAboutBoxShowsTheVersionLine)
{
    // Started without an engine, which the about box does not need.
    Start(kCapture, false);
    QString strTitle;
    Run([&](QDialog *pDialog) {
        auto *pAbout = static_cast<clDialogAbout *>(pDialog);
        // The text is copied while the dialog is open, as the label need not outlive the launcher.
        strTitle = pAbout->labelTitle->text();
        EXPECT_EQ(pAbout->pApplication, qApp);
        return 0;
    });
    pWindow->aboutTriggered();
    EXPECT_EQ(strTitle, "Aurivale Desktop version 3.25.6");
}

// A load that arrives while a dialog edits the tree must not replace it, or the dialog would write
// into a tree that is gone. It is put off until the launcher has saved the edits. A file that is
// no settings file is turned away at once and never waits, so just one waiting line is expected
// for the two calls.
TEST_F(WindowLaunchers, RemoteLoadsWaitForTheOpenDialog)
{
    Start(kCapture);
    TempDir::WriteBytes(Root / "other.xml",
                        Settings("<engine type=\"null\" channels=\"2\" pdm_conv=\"10\"/>"));
    TempDir::WriteBytes(Root / "notsettings.xml", "<?xml version=\"1.0\"?>\n<library/>\n");
    const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
    // Kept for comparing addresses only; once the waiting load has run, the tree it points to may
    // no longer exist.
    const clXmlElement *pTreeBefore = pWindow->settingsTree();
    bool bLoadedWhileOpen = true;
    Run([&](QDialog *pDialog) {
        pWindow->configurationLoad("notsettings.xml"); // refused at once
        pWindow->configurationLoad("other.xml");
        bLoadedWhileOpen = pWindow->settingsTree() != pTreeBefore;
        // The dialog still edits the tree it was given.
        static_cast<clDialogConvolution *>(pDialog)->checkBoxEnabled->setChecked(false);
        return Press(pDialog, QDialogButtonBox::Ok);
    });
    pWindow->convolverTriggered();
    EXPECT_FALSE(bLoadedWhileOpen);
    EXPECT_TRUE(Log.Has('#', "clMainWindow::configurationLoad(): waiting for the open dialog: " +
                                 (Root / "other.xml")));
    EXPECT_EQ(Log.CountPrefix("clMainWindow::configurationLoad(): waiting"), 1u);
    // The accepted edits were saved first, then the load replaced the tree.
    EXPECT_NE(SettingsFile().find("<convolution"), std::string::npos);
    EXPECT_NE(pWindow->settingsTree(), pTreeBefore);
    EXPECT_EQ(pWindow->settingsTree()->GetElement("engine").GetAttribute("type"), "null");
    // The engine comes back from the next event-loop turn.
    QTRY_VERIFY_WITH_TIMEOUT(pWindow->playerEngine() != nullptr && pBefore.isNull(), 20000);
}

TEST_F(WindowLaunchers, ALibraryLoadWaitsForTheLibraryDialog)
{
    Start(kCapture);
    TempDir::WriteBytes(Root / "other-library.xml",
                        "<?xml version=\"1.0\"?>\n<library><directory path=\"/x\"/></library>\n");
    const clLibraryTree *pBefore = pWindow->libraryTree();
    bool bLoadedWhileOpen = true;
    Run([&](QDialog *pDialog) {
        pWindow->libraryLoad("other-library.xml");
        bLoadedWhileOpen = pWindow->libraryTree() != pBefore;
        return Press(pDialog, QDialogButtonBox::Ok);
    });
    pWindow->pathsTriggered();
    EXPECT_FALSE(bLoadedWhileOpen);
    // The waiting load runs before pathsTriggered() returns, after the dialog was accepted, so the
    // loaded library and not the edited one is what the window ends with.
    EXPECT_NE(pWindow->libraryTree(), pBefore);
    // The element tree made here is owned by this pointer, and pDirectory points into it, so it
    // has to stay alive until the last check.
    const std::unique_ptr<clXmlElement> pLibrary = pWindow->libraryTree()->ToElement();
    clXmlElement *pDirectory = nullptr;
    ASSERT_TRUE(pLibrary->TryGetElement(&pDirectory, "directory"));
    EXPECT_EQ(pDirectory->GetAttribute("path"), "/x");
}

namespace {

// Whether a progress box of the window is up.
bool window_progress_shown(const clMainWindow &Window)
{
    // Looks at visibility and not at mere existence, since a box that has been hidden can still be
    // a child of the window.
    for (const clDialogProgress *pBox : Window.findChildren<clDialogProgress *>())
        if (pBox->isVisible()) return true;
    return false;
}

} // namespace

TEST_F(WindowLaunchers, ALargeLibraryIsWrittenAfterOkAsBeforeWhileTheEventLoopRuns)
{
    // Nothing else, a close of the window or a quit at every turn of the event
    // loop while the file is written: the file is whole either way.
    const struct {
        const char *cpName;
        std::function<void(clMainWindow &)> fnAct;
    } aCases[] = {
        {"nothing", [](clMainWindow &) {}},
        {"close", [](clMainWindow &Window) { Window.close(); }},
        {"quit", [](clMainWindow &) { QCoreApplication::quit(); }},
    };
    // The file is in place before Start(), so the window reads these entries into its tree. Each
    // round then puts a marker in its place, and finding the full text again proves that the round
    // wrote it.
    const std::string strLibrary = LargeLibraryText(10000);
    TempDir::WriteBytes(Root / "library.xml", strLibrary);
    Start(kCapture);
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        TempDir::WriteBytes(Root / "library.xml", "marker");
        Run([&](QDialog *pDialog) { return Press(pDialog, QDialogButtonBox::Ok); });
        int iActed = 0;
        clEventGaps Gaps;
        clEveryTurn Turns([&] {
            // Turns of the event loop before or after the write are skipped, so the close or quit
            // falls within it and iActed counts only those turns.
            if (!window_progress_shown(*pWindow)) return;
            Case.fnAct(*pWindow);
            iActed++;
        });
        pWindow->pathsTriggered();
        // Stopped right after the launcher, so that the longest gap does not take in the one-step
        // write below. The turn callback has to end here too, before another event loop is run.
        Gaps.Stop();
        Turns.Stop();
        const qint64 iLongest = Gaps.Longest();
        if (std::string(Case.cpName) == "quit") {
            // The application's own loop clears the quit for what follows.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            qApp->exec();
        }
        // The same write in one step, for the bound and the bytes.
        QElapsedTimer OneStep;
        OneStep.start();
        pWindow->libraryTree()->WriteFile((Root / "one-step.xml").c_str());
        const qint64 iOneStep = OneStep.elapsed();
        // Both times are only printed; no expectation depends on them.
        std::printf("%s: OK with 10000 entries, longest event-loop gap %lld ms; the file written "
                    "in one step %lld ms\n",
                    Case.cpName, static_cast<long long>(iLongest),
                    static_cast<long long>(iOneStep));
        // With no turn during the write, the close or quit would never have happened and the
        // checks below would show nothing about it.
        EXPECT_GT(iActed, 0);
        EXPECT_FALSE(window_progress_shown(*pWindow));
        EXPECT_EQ(TempDir::ReadBytes(Root / "library.xml"), strLibrary);
        EXPECT_EQ(TempDir::ReadBytes(Root / "one-step.xml"), strLibrary);
        // The log runs on through all rounds. Zero here also means that the single line expected
        // after the loop belongs to the failing write alone.
        EXPECT_EQ(Log.CountPrefix("clMainWindow::pathsTriggered(): "), 0u);
    }
    // A failing write is logged as before, the file left as it was.
    pWindow->pathsForTest().strLibraryPath = (Root / "gone/library.xml").c_str();
    Run([&](QDialog *pDialog) { return Press(pDialog, QDialogButtonBox::Ok); });
    pWindow->pathsTriggered();
    EXPECT_EQ(Log.CountPrefix("clMainWindow::pathsTriggered(): "), 1u)
        << ::testing::PrintToString(Log.Texts());
    EXPECT_FALSE(clDirEntry::IsDirectory((Root / "gone").c_str()));
    EXPECT_EQ(TempDir::ReadBytes(Root / "library.xml"), strLibrary);
}
