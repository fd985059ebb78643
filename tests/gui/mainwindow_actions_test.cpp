// The main window's form and wiring: the widget tree, the texts, the menus,
// the toolbar, the shortcuts (keys sent to the active window), every
// connection of the menus, widgets, control server and QML model, and the
// model's binding.
#include "gui/mainwindow.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDial>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/startup.h"
#include "tests/support/qt_application.h"

namespace {

// QObject::receivers is protected; the member pointer taken through a class
// that makes it public calls it on any object.
struct clReceiverCount : QObject {
    using QObject::receivers;
};
// Naming the inherited function through clReceiverCount yields a pointer to a member of QObject
// itself, so it applies to any QObject and no object of the helper class is needed. cpSignal must
// be the text made by SIGNAL(). Each connection counts, so a slot connected twice gives 2, and a
// signal the class does not have gives 0.
int Receivers(const QObject *pSender, const char *cpSignal)
{
    return (pSender->*(&clReceiverCount::receivers))(cpSignal);
}

// Fails the test on Qt's connection warnings.
std::vector<std::string> g_vecConnectionWarnings;
// Qt takes a plain function as message handler, so the warnings go to a global and not to the
// fixture. While it is installed, other messages are dropped without being printed.
void ConnectionWarnings(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    // String-based SIGNAL/SLOT connections are matched only at run time. A misspelt name compiles,
    // connects nothing and leaves just one of these two messages as a trace.
    if (strMessage.contains("No such signal") || strMessage.contains("No such slot"))
        g_vecConnectionWarnings.push_back(strMessage.toStdString());
}

// Gives each test its own window with its actions already set up, and fails the test afterwards if
// Qt refused a connection at any time between the construction and the destruction of that window.
class WindowActions : public ::testing::Test {
protected:
    // The order matters: the application, its style and its names come first, then the message
    // handler, and only then the window, so that the window finds the names set and its first
    // connections are already watched.
    void SetUp() override
    {
        QApplication &Application = test_qt_application();
        // A fixed style keeps looks and standard icons independent of the desktop the test runs
        // on. The toolbar test compares an icon with the one this style supplies.
        QApplication::setStyle("fusion");
        // These two names are expected back from qtSettings() in TheWindowAndTheWidgetsSettings,
        // so both places have to change together.
        Application.setOrganizationName("Virelmont");
        Application.setApplicationName("Aurivale Desktop");
        // The list is global and outlives a test, so without this a warning from one test would
        // fail the next one too.
        g_vecConnectionWarnings.clear();
        // Installed before the window is built, so connections made in the constructor are watched
        // as well as those made in setupActions().
        pPrevious = qInstallMessageHandler(ConnectionWarnings);
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->setupActions();
    }
    // The window is destroyed while the handler is still installed, so messages from its
    // destructor count too. The previous handler is back before the expectation runs, and only the
    // first warning collected is printed.
    void TearDown() override
    {
        pWindow.reset();
        qInstallMessageHandler(pPrevious);
        EXPECT_TRUE(g_vecConnectionWarnings.empty())
            << (g_vecConnectionWarnings.empty() ? "" : g_vecConnectionWarnings[0]);
    }
    // Searches the whole tree below the window, not just its direct children. The result is null
    // when the name is unknown or belongs to an object of another type, so callers check it before
    // use.
    template <typename T> T *Child(const char *cpName) { return pWindow->findChild<T *>(cpName); }

    QtMessageHandler pPrevious = nullptr;
    // Held by pointer so that TearDown can destroy the window at a chosen moment, ahead of
    // restoring the handler, and not when the fixture itself goes.
    std::unique_ptr<clMainWindow> pWindow;
};

} // namespace

// Looks up each object by name, compares its exact class and then checks its place. What "placed
// in" means depends on the pair, so there are three ways of checking it: a layout's items, a
// widget's own layout, and a plain QObject parent.
TEST_F(WindowActions, TheWidgetTreeByNameClassAndParent)
{
    struct Case {
        const char *cpName;
        const char *cpClass;
        const char *cpParent; // the widget or layout it is placed in
    };
    // Each row names the direct container, so moving a widget in the form means changing its third
    // column. A parent's name is looked up in the window as well, except for "mainWindow", which
    // is the window itself and not one of its children.
    const Case aCases[] = {
        {"centralwidget", "QWidget", "mainWindow"},
        {"verticalLayout", "QVBoxLayout", "centralwidget"},
        {"hLayoutTime", "QHBoxLayout", "verticalLayout"},
        {"labelPicture", "QLabel", "hLayoutTime"},
        {"labelAlbum", "QLabel", "hLayoutTime"},
        {"labelTrack", "QLabel", "hLayoutTime"},
        {"vLayoutMode", "QVBoxLayout", "hLayoutTime"},
        {"radioButtonTime", "QRadioButton", "vLayoutMode"},
        {"radioButtonRemain", "QRadioButton", "vLayoutMode"},
        {"radioButtonTotalRemain", "QRadioButton", "vLayoutMode"},
        {"dialVolume", "QDial", "hLayoutTime"},
        {"vLayoutControl", "QVBoxLayout", "verticalLayout"},
        {"horizontalSliderTime", "QSlider", "vLayoutControl"},
        {"hLayoutProc", "QHBoxLayout", "vLayoutControl"},
        {"comboBoxResampling", "QComboBox", "hLayoutProc"},
        {"comboBoxDither", "QComboBox", "hLayoutProc"},
        {"comboBoxRate", "QComboBox", "hLayoutProc"},
        {"comboBoxMode", "QComboBox", "hLayoutProc"},
        {"hLayoutFilters", "QHBoxLayout", "vLayoutControl"},
        {"lineEditSearch", "QLineEdit", "hLayoutFilters"},
        {"labelArtistFilter", "QLabel", "hLayoutFilters"},
        {"lineEditArtistFilter", "QLineEdit", "hLayoutFilters"},
        {"labelPerformerFilter", "QLabel", "hLayoutFilters"},
        {"lineEditPerformerFilter", "QLineEdit", "hLayoutFilters"},
        {"labelAlbumFilter", "QLabel", "hLayoutFilters"},
        {"lineEditAlbumFilter", "QLineEdit", "hLayoutFilters"},
        {"splitterTransport", "QSplitter", "vLayoutControl"},
        {"treeTransports", "QTreeWidget", "splitterTransport"},
        {"tableTracks", "QTableWidget", "splitterTransport"},
        {"menubar", "QMenuBar", "mainWindow"},
        {"toolBar", "QToolBar", "mainWindow"},
        {"statusBarW", "QStatusBar", "mainWindow"},
    };
    EXPECT_EQ(pWindow->objectName(), "mainWindow");
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        // Searching for a bare QObject finds the name whatever its class, so a wrong class is
        // reported by the className() check below and not as an object that could not be found.
        QObject *pObject = pWindow->findChild<QObject *>(C.cpName);
        ASSERT_NE(pObject, nullptr);
        // className() gives the most derived class that has its own meta-object, so replacing a
        // QLabel by a subclass with Q_OBJECT fails here even though a cast to QLabel would still
        // work.
        EXPECT_STREQ(pObject->metaObject()->className(), C.cpClass);
        // A layout's items: the layout it sits in holds it (or its widget).
        QObject *pParent = pWindow->objectName() == C.cpParent
                               ? static_cast<QObject *>(pWindow.get())
                               : pWindow->findChild<QObject *>(C.cpParent);
        ASSERT_NE(pParent, nullptr);
        // Adding a widget to a layout does not make the layout its QObject parent; the parent is
        // the widget that the layout manages. labelPicture, for example, sits in hLayoutTime but
        // is a child of centralwidget, so its place can be found only among the layout's items.
        if (QLayout *pLayout = qobject_cast<QLayout *>(pParent)) {
            bool bFound = false;
            for (int i = 0; i < pLayout->count(); i++) {
                QLayoutItem *pItem = pLayout->itemAt(i);
                // An item holds a widget or a nested layout and returns null for the other. Since
                // pObject is known not to be null, an item with neither, such as a spacer, cannot
                // match by accident.
                if (pItem->widget() == pObject || pItem->layout() == pObject) bFound = true;
            }
            EXPECT_TRUE(bFound) << "not in " << C.cpParent;
        } else if (QLayout *pLayout = qobject_cast<QLayout *>(pObject)) {
            // Reached by a layout set directly on a widget, which is verticalLayout on
            // centralwidget in the table.
            EXPECT_EQ(pLayout->parentWidget(), pParent);
        } else {
            // Reached by widgets held without a layout: the central widget and the three bars
            // under the window, and the tree and table under the splitter, which makes the widgets
            // added to it its children.
            EXPECT_EQ(pObject->parent(), pParent);
        }
    }
    EXPECT_EQ(pWindow->centralWidget(), pWindow->centralwidget);
    // QMainWindow::menuBar() and statusBar() create an empty bar when none has been set, so a
    // check for null would prove nothing. Comparing the pointers shows that the form's own bars
    // are the ones installed.
    EXPECT_EQ(pWindow->menuBar(), pWindow->menubar);
    EXPECT_EQ(pWindow->statusBar(), pWindow->statusBarW);
    EXPECT_EQ(pWindow->toolBarArea(pWindow->toolBar), Qt::TopToolBarArea);
}

// Checks the properties of the form as they stand before the window is shown or used, including
// the objects that the window creates besides its widgets.
TEST_F(WindowActions, TheWindowAndTheWidgetsSettings)
{
    // The window has not been shown, so this is the size the form asks for and not one a window
    // manager has adjusted.
    EXPECT_EQ(pWindow->size(), QSize(1024, 700));
    EXPECT_EQ(pWindow->minimumSize(), QSize(320, 240));
    EXPECT_TRUE(pWindow->acceptDrops());
    EXPECT_FALSE(pWindow->windowIcon().pixmap(32).isNull());
    EXPECT_EQ(pWindow->locale(), QLocale(QLocale::English, QLocale::UnitedStates));

    QLabel *pPicture = pWindow->labelPicture;
    EXPECT_EQ(pPicture->minimumSize(), QSize(100, 100));
    EXPECT_EQ(pPicture->maximumSize(), QSize(100, 100));
    EXPECT_EQ(pPicture->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(pPicture->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(pPicture->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(pPicture->frameShadow(), QFrame::Sunken);
    // The by-value overload returns the pixmap itself and not a pointer to it, so isNull() here
    // asks whether the label has a picture to show from the start.
    EXPECT_FALSE(pPicture->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(pPicture->hasScaledContents());
    EXPECT_EQ(pPicture->alignment(), Qt::AlignCenter);
    EXPECT_EQ(pPicture->textInteractionFlags(), Qt::NoTextInteraction);
    for (QLabel *pLabel : {pWindow->labelAlbum, pWindow->labelTrack}) {
        EXPECT_EQ(pLabel->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
        EXPECT_EQ(pLabel->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        EXPECT_EQ(pLabel->textFormat(), Qt::RichText);
        EXPECT_TRUE(pLabel->hasScaledContents());
        EXPECT_EQ(pLabel->alignment(), Qt::AlignLeft | Qt::AlignTop);
        EXPECT_EQ(pLabel->frameShadow(), QFrame::Sunken);
    }
    EXPECT_TRUE(pWindow->radioButtonTime->isChecked());
    EXPECT_FALSE(pWindow->radioButtonRemain->isChecked());
    QDial *pDial = pWindow->dialVolume;
    EXPECT_EQ(pDial->minimum(), -96);
    EXPECT_EQ(pDial->maximum(), 0);
    // Qt's default slider value of 0 would also lie within -96 to 0, so this shows that the
    // starting value is set on purpose and not left over.
    EXPECT_EQ(pDial->value(), -96);
    EXPECT_EQ(pDial->notchTarget(), 6.0);
    EXPECT_TRUE(pDial->notchesVisible());
    EXPECT_EQ(pWindow->horizontalSliderTime->orientation(), Qt::Horizontal);
    EXPECT_EQ(pWindow->splitterTransport->orientation(), Qt::Vertical);

    QTreeWidget *pTree = pWindow->treeTransports;
    EXPECT_EQ(pTree->columnCount(), 3);
    // Before the columns get names, the headers are just their numbers counted from one: column 0
    // reads "1" and column 2 reads "3".
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(pTree->headerItem()->text(i), QString::number(i + 1));
    EXPECT_EQ(pTree->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(pTree->textElideMode(), Qt::ElideLeft);
    EXPECT_TRUE(pTree->uniformRowHeights());
    EXPECT_TRUE(pTree->isSortingEnabled());
    EXPECT_FALSE(pTree->expandsOnDoubleClick());
    EXPECT_TRUE(pTree->header()->cascadingSectionResizes());
    // Read by property name; it is the property behind isSortIndicatorShown().
    EXPECT_TRUE(pTree->header()->property("showSortIndicator").toBool());

    QTableWidget *pTable = pWindow->tableTracks;
    EXPECT_EQ(pTable->columnCount(), 5);
    EXPECT_TRUE(pTable->acceptDrops());
    EXPECT_EQ(pTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(pTable->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(pTable->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(pTable->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(pTable->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_FALSE(pTable->wordWrap());
    EXPECT_EQ(pTable->horizontalHeader()->defaultSectionSize(), 250);
    EXPECT_TRUE(pTable->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(pWindow->menubar->geometry().width() > 0, true);

    // The mode list's first entry, and the Qt settings' group.
    ASSERT_EQ(pWindow->comboBoxMode->count(), 1);
    EXPECT_EQ(pWindow->comboBoxMode->itemText(0), "Auto");
    EXPECT_EQ(pWindow->comboBoxMode->itemData(0), QVariant(int(-1)));
    ASSERT_NE(pWindow->qtSettings(), nullptr);
    // A QObject parent deletes its children, so the settings, and likewise the control server and
    // the cover downloader below, live exactly as long as the window and must not be deleted
    // elsewhere.
    EXPECT_EQ(pWindow->qtSettings()->parent(), pWindow.get());
    EXPECT_EQ(pWindow->qtSettings()->group(), "MainWindow");
    EXPECT_EQ(pWindow->qtSettings()->organizationName(), "Virelmont");
    EXPECT_EQ(pWindow->qtSettings()->applicationName(), "Aurivale Desktop");
    EXPECT_EQ(pWindow->qtSettings()->format(), QSettings::NativeFormat);
    ASSERT_NE(pWindow->controlServer(), nullptr);
    EXPECT_EQ(pWindow->controlServer()->parent(), pWindow.get());
    EXPECT_EQ(pWindow->coverDownloader()->parent(), pWindow.get());
    // isHidden() is used because isVisible() is false for every child of a window that has not
    // been shown. isHidden() is true only when the toolbar itself has been hidden.
    EXPECT_FALSE(pWindow->toolBar->isHidden());
}

// Compares the texts a user reads. A change of wording in the form has to be repeated here, down
// to the spaces and line breaks of the two rich-text labels.
TEST_F(WindowActions, TheTextsOfTheForm)
{
    EXPECT_EQ(pWindow->windowTitle(), "Virelmont Aurivale Desktop");
    EXPECT_EQ(pWindow->radioButtonTime->text(), "Time");
    EXPECT_EQ(pWindow->radioButtonRemain->text(), "Remain");
    EXPECT_EQ(pWindow->radioButtonTotalRemain->text(), "Total remain");
    EXPECT_EQ(pWindow->comboBoxRate->toolTip(), "Sampling rate");
    EXPECT_EQ(pWindow->comboBoxMode->toolTip(), "Sample format/type");
    // The two combos without a tool tip are checked as well, so that adding one is noticed.
    EXPECT_EQ(pWindow->comboBoxResampling->toolTip(), "");
    EXPECT_EQ(pWindow->comboBoxDither->toolTip(), "");
    EXPECT_EQ(pWindow->treeTransports->toolTip(),
              "Click - load content for playback at later time. Double-click - load content and "
              "start playback immediately.");
    EXPECT_EQ(pWindow->labelArtistFilter->text(), "Artist");
    EXPECT_EQ(pWindow->labelPerformerFilter->text(), "Performer");
    EXPECT_EQ(pWindow->labelAlbumFilter->text(), "Album");
    EXPECT_EQ(pWindow->toolBar->windowTitle(), "toolBar");
    // The two rich-text starting texts, as the listener reads them.
    for (QLabel *pLabel : {pWindow->labelAlbum, pWindow->labelTrack}) {
        EXPECT_TRUE(
            pLabel->text().startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\""));
        EXPECT_TRUE(pLabel->text().contains("<meta name=\"qrichtext\" content=\"1\" />"));
    }
    // Passing the HTML through a QTextDocument leaves only the words and line breaks, so fonts and
    // other markup can change without failing the test.
    QTextDocument Album, Track;
    Album.setHtml(pWindow->labelAlbum->text());
    Track.setHtml(pWindow->labelTrack->text());
    // The space after each of the last three colons is part of the text, as is the empty line
    // after "Song: " in the other label.
    EXPECT_EQ(Album.toPlainText(), "Track: 00 / 00\nArtist: \nPerformer: \nAlbum: ");
    EXPECT_EQ(Track.toPlainText(), "Time: 00:00\nSong: \n\n0 / 0 / 0");
}

// Walks the menu bar and each menu by position, so a moved, added or removed entry fails even when
// all the names still exist.
TEST_F(WindowActions, TheFourMenusWithTheirEntriesInOrder)
{
    struct Case {
        const char *cpMenu;
        const char *cpTitle;
        std::vector<std::pair<const char *, const char *>> vecEntries; // name, text; "" separator
    };
    // The order of the rows is the order in the menu bar, and the order within a row is the order
    // in the menu. The "&" belongs to the text: it marks the letter used with Alt, so "E&xit" has
    // x.
    const std::vector<Case> vecCases = {
        {"menuFile",
         "&File",
         {{"actionPaths", "&Library..."},
          {"actionSettings", "&Settings..."},
          {"actionDSDsettings", "&DSDIFF/DSF settings..."},
          {"", ""},
          {"actionExportSettings", "Export settings..."},
          {"actionImportSettings", "Import settings..."},
          {"actionExportLibrary", "Export library..."},
          {"actionImportLibrary", "Import library..."},
          {"", ""},
          {"actionExit", "E&xit"}}},
        {"menuMatrix",
         "&Matrix",
         {{"actionConvolutionSetup", "Convolution setup..."},
          {"actionPipelineSetup", "Pipeline setup..."}}},
        {"menuTools",
         "&Tools",
         {{"actionSpeakerSetup", "Speaker setup..."},
          {"actionNetworkNaming", "Network naming..."},
          {"actionASIOchannelMappings", "ASIO channel mappings..."},
          {"actionASIOcontrolPanel", "ASIO control panel"}}},
        {"menuHelp", "&Help", {{"actionAbout", "About..."}, {"actionClearData", "Clear data"}}},
    };
    const QList<QAction *> listBar = pWindow->menubar->actions();
    // Ends the test on a wrong count, because the loop below indexes this list by the row number
    // of the table.
    ASSERT_EQ(listBar.size(), 4);
    for (size_t m = 0; m < vecCases.size(); m++) {
        const Case &C = vecCases[m];
        SCOPED_TRACE(C.cpMenu);
        QMenu *pMenu = Child<QMenu>(C.cpMenu);
        ASSERT_NE(pMenu, nullptr);
        // The bar's action must open the very menu found by name, which ties the position in the
        // bar to the object name.
        EXPECT_EQ(listBar[int(m)]->menu(), pMenu);
        EXPECT_EQ(pMenu->title(), C.cpTitle);
        const QList<QAction *> listActions = pMenu->actions();
        // Separators are actions too and take a place in the count, so the File menu has ten
        // entries and not eight.
        ASSERT_EQ(size_t(listActions.size()), C.vecEntries.size());
        for (size_t i = 0; i < C.vecEntries.size(); i++) {
            const auto &[cpName, cpText] = C.vecEntries[i];
            // An empty name marks a separator, which has no name or text worth comparing.
            if (*cpName == 0) {
                EXPECT_TRUE(listActions[int(i)]->isSeparator()) << i;
                continue;
            }
            EXPECT_EQ(listActions[int(i)]->objectName(), cpName);
            EXPECT_EQ(listActions[int(i)]->text(), cpText);
        }
    }
}

// Checks two orders at once: the toolbar's own, in which separators take a place, and the
// numbering of toolbarAction(), which leaves them out.
TEST_F(WindowActions, TheToolbarsActionsAndSeparatorsInOrder)
{
    struct Case {
        const char *cpText; // null: a separator
        const char *cpToolTip;
        bool bIcon, bCheckable, bAutoRepeat, bEnabled;
    };
    // The remaining columns of the separator rows are only fillers, since the loop moves on before
    // reading them. Auto-repeat is set just for the two seek actions. "Clear playlist" and "Save
    // playlist" start disabled.
    const Case aCases[] = {
        {"Play", "Play", true, true, false, true},
        {"Pause", "Pause", true, true, false, true},
        {"Stop", "Stop", true, false, false, true},
        {"Previous track", "Previous track", true, false, false, true},
        {"Next track", "Next track", true, false, false, true},
        {"Seek backward", "Seek backward", true, false, true, true},
        {"Seek forward", "Seek forward", true, false, true, true},
        {"Convolution", "Convolution", true, true, false, true},
        {"Inv", "Invert phase", false, true, false, true},
        {nullptr, nullptr, false, false, false, true},
        {"1", "Repeat single track", false, true, false, true},
        {"Rpt", "Repeat all tracks", false, true, false, true},
        {"Rnd", "Random", false, true, false, true},
        {nullptr, nullptr, false, false, false, true},
        {"Clear playlist", "Clear playlist", true, false, false, false},
        {"Open playlist", "Open playlist", true, false, false, true},
        {"Save playlist", "Save playlist", true, false, false, false},
        {"Activate playlist transport", "Activate playlist transport", true, false, false, true},
        {nullptr, nullptr, false, false, false, true},
        {"Full screen / touch mode", "Full screen / touch mode", true, false, false, true},
        {"Allow control from network", "Allow control from network", true, true, false, true},
    };
    const QList<QAction *> listActions = pWindow->toolBar->actions();
    ASSERT_EQ(listActions.size(), 21);
    // Counts the real actions only. The 21 entries hold 3 separators, so it ends at 18. The first
    // separator is entry 9, which makes "1" entry 10 of the toolbar but toolbarAction(9).
    int iAction = 0;
    for (int i = 0; i < 21; i++) {
        const Case &C = aCases[i];
        QAction *pAction = listActions[i];
        SCOPED_TRACE(i);
        if (C.cpText == nullptr) {
            EXPECT_TRUE(pAction->isSeparator());
            continue;
        }
        EXPECT_EQ(pAction, pWindow->toolbarAction(iAction++));
        EXPECT_EQ(pAction->text(), C.cpText);
        EXPECT_EQ(pAction->toolTip(), C.cpToolTip);
        EXPECT_EQ(!pAction->icon().isNull(), C.bIcon);
        EXPECT_EQ(pAction->isCheckable(), C.bCheckable);
        EXPECT_EQ(pAction->autoRepeat(), C.bAutoRepeat);
        EXPECT_EQ(pAction->isEnabled(), C.bEnabled);
    }
    // The icons are the style's own.
    EXPECT_EQ(pWindow->toolbarAction(clMainWindow::ACTION_PLAY)->icon().pixmap(16).toImage(),
              QApplication::style()->standardIcon(QStyle::SP_MediaPlay).pixmap(16).toImage());
}

// Checks each shortcut's parent, key and receiver, then presses the key and watches all fourteen
// shortcuts, so that a key that reaches the wrong shortcut is noticed as well.
TEST_F(WindowActions, TheFourteenShortcutsAndTheirKeys)
{
    // The position in this array is the index passed to shortcut(). The keys come in pairs with
    // the media or volume key at the even index and the ordinary key after it, for example 0 for
    // media play and 1 for F8.
    const Qt::Key aKeys[] = {Qt::Key_MediaPlay,     Qt::Key_F8,  Qt::Key_MediaStop, Qt::Key_Escape,
                             Qt::Key_MediaPrevious, Qt::Key_F7,  Qt::Key_MediaNext, Qt::Key_F9,
                             Qt::Key_VolumeDown,    Qt::Key_F11, Qt::Key_VolumeUp,  Qt::Key_F12,
                             Qt::Key_VolumeMute,    Qt::Key_F10};
    const QList<QShortcut *> listShortcuts = pWindow->findChildren<QShortcut *>();
    ASSERT_EQ(listShortcuts.size(), 14);
    // A shortcut reacts only while its window is active, so the window is shown and activated
    // first. The test ends here if that does not happen within five seconds, since the key presses
    // below would then prove nothing.
    pWindow->show();
    QApplication::setActiveWindow(pWindow.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(pWindow.get(), 5000));
    for (int i = 0; i < 14; i++) {
        SCOPED_TRACE(i);
        QShortcut *pShortcut = pWindow->shortcut(i);
        ASSERT_NE(pShortcut, nullptr);
        EXPECT_EQ(pShortcut->parent(), pWindow.get());
        EXPECT_EQ(pShortcut->key(), QKeySequence(aKeys[i]));
        // This has to come before the spies are made: a QSignalSpy is itself connected to the
        // signal, and the count would then be 2.
        EXPECT_EQ(Receivers(pShortcut, SIGNAL(activated())), 1);
        // Made anew in each round, so the counts start at zero and earlier key presses do not add
        // up.
        std::vector<std::unique_ptr<QSignalSpy>> vecSpies;
        for (int k = 0; k < 14; k++)
            vecSpies.push_back(
                std::make_unique<QSignalSpy>(pWindow->shortcut(k), &QShortcut::activated));
        QTest::keyClick(QApplication::activeWindow(), aKeys[i]);
        // Also notices two shortcuts sharing a key: Qt then reports the press as ambiguous through
        // another signal, and the expected activated() count of 1 stays 0.
        for (int k = 0; k < 14; k++)
            EXPECT_EQ(vecSpies[size_t(k)]->count(), k == i ? 1 : 0) << "shortcut " << k;
    }
}

// Collects rows of sender, signal and expected count first and checks them all in one loop at the
// end. The exact count matters both ways: 0 means that a signal leads nowhere, and 2 means that
// its slot runs twice for each emission.
TEST_F(WindowActions, EverySignalHasItsOneReceiver)
{
    clControlServer *pServer = pWindow->controlServer();
    // The control server's rows, the toolbar's and the shortcuts' senders, the menus
    // and the widgets: each signal has exactly one receiver.
    struct Case {
        const QObject *pSender;
        const char *cpSignal;
        int iReceivers;
    };
    std::vector<Case> vecCases;
    // The signatures must match the declarations in clControlServer, argument types included. A
    // renamed or changed signal compiles here all the same, but is counted as 0 and fails.
    for (const char *cpSignal : {SIGNAL(getInfo()),
                                 SIGNAL(configurationLoad(QString)),
                                 SIGNAL(libraryLoad(QString)),
                                 SIGNAL(libraryGet(bool)),
                                 SIGNAL(libraryPicture(QString)),
                                 SIGNAL(playlistAdd(QString, bool)),
                                 SIGNAL(playlistRemove(int)),
                                 SIGNAL(playlistMoveUp(int)),
                                 SIGNAL(playlistMoveDown(int)),
                                 SIGNAL(playlistGet(bool)),
                                 SIGNAL(playlistClear()),
                                 SIGNAL(selectTrack(int)),
                                 SIGNAL(play()),
                                 SIGNAL(pause()),
                                 SIGNAL(stop()),
                                 SIGNAL(previous()),
                                 SIGNAL(next()),
                                 SIGNAL(backward()),
                                 SIGNAL(forward()),
                                 SIGNAL(seek(int)),
                                 SIGNAL(volumeDown()),
                                 SIGNAL(volumeUp()),
                                 SIGNAL(volumeMute()),
                                 SIGNAL(volume(double)),
                                 SIGNAL(state()),
                                 SIGNAL(status()),
                                 SIGNAL(setMode(int)),
                                 SIGNAL(setFilter(int)),
                                 SIGNAL(setShaping(int)),
                                 SIGNAL(setRate(int)),
                                 SIGNAL(getFilters()),
                                 SIGNAL(getShapers()),
                                 SIGNAL(getRates()),
                                 SIGNAL(getModes()),
                                 SIGNAL(volumeRange()),
                                 SIGNAL(setInvert(bool)),
                                 SIGNAL(setRepeat(int)),
                                 SIGNAL(setRandom(bool)),
                                 SIGNAL(setDisplay(int)),
                                 SIGNAL(getDisplay()),
                                 SIGNAL(getTransport()),
                                 SIGNAL(setTransport(int, QString))})
        vecCases.push_back({pServer, cpSignal, 1});
    vecCases.push_back(
        {pWindow.get(), SIGNAL(statusChanged(int, unsigned, int, int, double, unsigned)), 1});
    // A toolbar's and a menu's own connections to each of their entries come first.
    QToolBar Bar;
    // Qt connects triggered() of an added action for its own use, so the number is measured on a
    // throwaway bar and menu and not written down. If a bar adds 1, "Play" is expected to have 2
    // receivers and "Rnd" 1.
    const int iBarOwn = Receivers(Bar.addAction("x"), SIGNAL(triggered(bool)));
    QMenu Menu;
    const int iMenuOwn = Receivers(Menu.addAction("x"), SIGNAL(triggered(bool)));
    for (int i = 0; i < clMainWindow::ACTION_COUNT; i++) {
        QAction *pAction = pWindow->toolbarAction(i);
        // These two actions are followed through toggled(), which is emitted whenever the check
        // mark changes, also from code. triggered() comes only when the action is activated, so a
        // change made with setChecked() would pass unnoticed.
        const bool bToggled =
            i == clMainWindow::ACTION_INVERT || i == clMainWindow::ACTION_NETWORKCONTROL;
        // "Rnd" is connected through neither signal, so its triggered() count is the toolbar's own
        // and its toggled() count is 0.
        const bool bNone = i == clMainWindow::ACTION_RANDOM;
        vecCases.push_back(
            {pAction, SIGNAL(triggered(bool)), iBarOwn + (bToggled || bNone ? 0 : 1)});
        vecCases.push_back({pAction, SIGNAL(toggled(bool)), bToggled ? 1 : 0});
    }
    // Child() gives null for a name that is not found. The row is stored all the same, and the
    // loop at the end stops on it before the sender is used.
    for (const char *cpAction :
         {"actionExit", "actionPaths", "actionSettings", "actionDSDsettings",
          "actionExportSettings", "actionImportSettings", "actionExportLibrary",
          "actionImportLibrary", "actionConvolutionSetup", "actionPipelineSetup",
          "actionSpeakerSetup", "actionNetworkNaming", "actionASIOchannelMappings",
          "actionASIOcontrolPanel", "actionAbout", "actionClearData"})
        vecCases.push_back({Child<QAction>(cpAction), SIGNAL(triggered(bool)), iMenuOwn + 1});
    vecCases.push_back({pWindow->radioButtonTime, SIGNAL(clicked(bool)), 1});
    vecCases.push_back({pWindow->radioButtonRemain, SIGNAL(clicked(bool)), 1});
    vecCases.push_back({pWindow->radioButtonTotalRemain, SIGNAL(clicked(bool)), 1});
    vecCases.push_back({pWindow->dialVolume, SIGNAL(valueChanged(int)), 1});
    vecCases.push_back({pWindow->treeTransports, SIGNAL(itemClicked(QTreeWidgetItem *, int)), 1});
    vecCases.push_back(
        {pWindow->treeTransports, SIGNAL(itemDoubleClicked(QTreeWidgetItem *, int)), 1});
    vecCases.push_back({pWindow->treeTransports, SIGNAL(itemExpanded(QTreeWidgetItem *)), 1});
    vecCases.push_back({pWindow->treeTransports, SIGNAL(itemCollapsed(QTreeWidgetItem *)), 1});
    vecCases.push_back({pWindow->tableTracks, SIGNAL(itemSelectionChanged()), 1});
    // The signature picks the overload that carries the index, which matters where Qt also offers
    // one that carries the text.
    for (QComboBox *pCombo : {pWindow->comboBoxResampling, pWindow->comboBoxDither,
                              pWindow->comboBoxRate, pWindow->comboBoxMode})
        vecCases.push_back({pCombo, SIGNAL(currentIndexChanged(int)), 1});
    for (QLineEdit *pEdit : {pWindow->lineEditSearch, pWindow->lineEditArtistFilter,
                             pWindow->lineEditPerformerFilter, pWindow->lineEditAlbumFilter})
        vecCases.push_back({pEdit, SIGNAL(editingFinished()), 1});
    vecCases.push_back({pWindow->horizontalSliderTime, SIGNAL(sliderMoved(int)), 1});
    vecCases.push_back({pWindow->coverDownloader(), SIGNAL(finished(QNetworkReply *)), 1});
    for (const Case &C : vecCases) {
        // Ends the whole test, because Receivers() would call a member function on the null
        // pointer.
        ASSERT_NE(C.pSender, nullptr);
        EXPECT_EQ(Receivers(C.pSender, C.cpSignal), C.iReceivers)
            << C.pSender->objectName().toStdString() << " " << C.cpSignal;
    }
}

// Emits the control server's signals directly, without a client, and looks at the widgets right
// after each emission, which works because the slots run before emit returns.
TEST_F(WindowActions, TheRemoteRowsThatDriveWidgetsShowTheirEffect)
{
    clControlServer *pServer = pWindow->controlServer();
    // Rows 28 to 31: the combos' indices (an index outside a list selects nothing).
    struct Case {
        void (clControlServer::*pfnSignal)(int);
        QComboBox *pCombo;
    };
    for (const Case &C : {Case{&clControlServer::setMode, pWindow->comboBoxMode},
                          Case{&clControlServer::setFilter, pWindow->comboBoxResampling},
                          Case{&clControlServer::setShaping, pWindow->comboBoxDither},
                          Case{&clControlServer::setRate, pWindow->comboBoxRate}}) {
        // The lists are refilled so that the outcome does not depend on what the window put into
        // them. Adding "a" to an empty combo already selects index 0, so the spy is made after
        // that and sees only the changes caused by the server's signals.
        C.pCombo->clear();
        C.pCombo->addItem("a", 0);
        C.pCombo->addItem("b", 1);
        QSignalSpy Spy(C.pCombo, qOverload<int>(&QComboBox::currentIndexChanged));
        emit(pServer->*C.pfnSignal)(1);
        EXPECT_EQ(C.pCombo->currentIndex(), 1);
        // With two entries only 0 and 1 exist, so 7 leaves nothing selected. The index has then
        // gone from 0 to 1 to -1, which makes the two changes expected below.
        emit(pServer->*C.pfnSignal)(7);
        EXPECT_EQ(C.pCombo->currentIndex(), -1);
        // Ends the test on any other count, since the next check reads the second recorded
        // emission.
        ASSERT_EQ(Spy.count(), 2);
        EXPECT_EQ(Spy.at(1).at(0).toInt(), -1);
    }
    // Rows 37 and 39: the check marks of "Inv" and "Rnd"; "Inv" tells its slot.
    QAction *pInvert = pWindow->toolbarAction(clMainWindow::ACTION_INVERT);
    QAction *pRandom = pWindow->toolbarAction(clMainWindow::ACTION_RANDOM);
    QSignalSpy InvertSpy(pInvert, &QAction::toggled);
    // The check mark is changed from code, so the slot behind "Inv" hears of it only through
    // toggled(); this is the case for which EverySignalHasItsOneReceiver expects the toggled()
    // connection.
    emit pServer->setInvert(true);
    EXPECT_TRUE(pInvert->isChecked());
    EXPECT_EQ(InvertSpy.count(), 1);
    emit pServer->setRandom(true);
    EXPECT_TRUE(pRandom->isChecked());
    emit pServer->setRandom(false);
    EXPECT_FALSE(pRandom->isChecked());
}

// Follows one status from the window's signal through the control server to the bytes written for
// a client, with a memory buffer in place of a socket.
TEST_F(WindowActions, TheStatusReachesTheServersPush)
{
    // A subscribed test client sees the window's statusChanged as a Status document.
    QBuffer Output;
    Output.open(QIODevice::WriteOnly);
    clControlServer *pServer = pWindow->controlServer();
    pServer->attachTestClient(&Output);
    // The client has to subscribe before the signal is emitted, as the test is about what a
    // subscriber is sent. The newline ends the document.
    pServer->feedTestInput("<Status subscribe=\"1\"/>\n");
    // Whatever was written in answer to the subscription stays ahead of this mark, so the checks
    // below see only what the emission adds. Without it, an earlier Status document could satisfy
    // them.
    const qint64 iBefore = Output.data().size();
    // The second argument is the one looked for below: 3 must come out as track="3".
    emit pWindow->statusChanged(2, 3, 1, 5, -20.0, 0);
    const QByteArray baPush = Output.data().mid(int(iBefore));
    EXPECT_TRUE(baPush.contains("<Status")) << baPush.toStdString();
    EXPECT_TRUE(baPush.contains("track=\"3\"")) << baPush.toStdString();
    // The buffer is a local and is destroyed before TearDown destroys the window, so the server
    // has to let go of it while it still exists.
    pServer->dropClient();
}

// Nineteen signals run from the model to the window and two from the window to the model. The test
// takes them through connecting, a disconnect with the wrong object, a real disconnect and a
// second connect, counting receivers after each step.
TEST_F(WindowActions, ThePlayerModelsTwentyOneConnections)
{
    QQmlEngine Engine;
    // The import in the QML text below can be resolved only once the types are registered, so this
    // comes before the component gets its data.
    aurivale_register_qml_types();
    QQmlComponent Component(&Engine);
    Component.setData("import com.virelmont.aurivale 2.0\nPlayerModel {}\n", QUrl());
    // create() hands the object to the caller, hence the unique_ptr. It is declared after the
    // engine and so destroyed before it. On an error in the QML the result is null, and the
    // component's error text is printed.
    std::unique_ptr<QObject> pModel(Component.create());
    ASSERT_NE(pModel, nullptr) << Component.errorString().toStdString();
    // The model's constructor has connected it.
    ASSERT_EQ(pWindow->playerModel(), pModel.get());
    const char *const apModelSignals[] = {SIGNAL(playClicked()),
                                          SIGNAL(pauseClicked()),
                                          SIGNAL(stopClicked()),
                                          SIGNAL(prevClicked()),
                                          SIGNAL(nextClicked()),
                                          SIGNAL(backClicked()),
                                          SIGNAL(forwClicked()),
                                          SIGNAL(convClicked()),
                                          SIGNAL(trackSelected(int)),
                                          SIGNAL(searchChanged(QString)),
                                          SIGNAL(volumeAdjusted(double)),
                                          SIGNAL(transportSelected(QString)),
                                          SIGNAL(playlistAdd(QString)),
                                          SIGNAL(playlistRemove(int)),
                                          SIGNAL(playlistMoveUp(int)),
                                          SIGNAL(playlistMoveDown(int)),
                                          SIGNAL(playlistClear()),
                                          SIGNAL(closeClicked()),
                                          SIGNAL(virtualKeyboardTriggered())};
    // The two signals that run the other way, from the window to the model; they are counted on
    // the window.
    const char *cpTrackChanged =
        SIGNAL(trackChanged(QImage, QString, QString, QString, QString, uint, uint, uint, bool,
                            uint, bool, QString, QString, QString));
    const char *cpPositionChanged = SIGNAL(positionChanged(uint, uint, int, int, int, int, uint));
    // Checks both directions with one number. Expecting exactly 1 and not merely some receiver
    // shows that connecting again does not double a connection.
    const auto fnCheck = [&](int iExpected) {
        for (const char *cpSignal : apModelSignals)
            EXPECT_EQ(Receivers(pModel.get(), cpSignal), iExpected) << cpSignal;
        EXPECT_EQ(Receivers(pWindow.get(), cpTrackChanged), iExpected);
        EXPECT_EQ(Receivers(pWindow.get(), cpPositionChanged), iExpected);
    };
    fnCheck(1);

    // A model that is not the connected one: the debug line, and everything goes.
    QObject Other;
    QString strDebug;
    // A lambda can serve as message handler only if it captures nothing, so it reaches the local
    // string through this static pointer.
    static QString *s_pDebug;
    s_pDebug = &strDebug;
    // Takes the place of the fixture's handler for the one call that is meant to log. The
    // fixture's handler is returned here and put back straight afterwards, so connection warnings
    // are collected again for the rest of the test.
    QtMessageHandler pMine = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &strMessage) {
            if (strMessage.startsWith("WARNING")) *s_pDebug = strMessage;
        });
    disconnectPlayerModel(&Other);
    qInstallMessageHandler(pMine);
    EXPECT_TRUE(strDebug.startsWith("WARNING: wrong model 0x")) << strDebug.toStdString();
    EXPECT_TRUE(strDebug.contains(" != ")) << strDebug.toStdString();
    // The window forgets its model even though the object passed in was a different one. The
    // forgotten model keeps its connections, as the next check shows, so playerModel() being null
    // does not mean that nothing is connected.
    EXPECT_EQ(pWindow->playerModel(), nullptr);
    // The other model had no connections: the connected model's stay until it
    // is itself disconnected.
    fnCheck(1);
    // Works from the pointer passed in: the window no longer names a model at this point, yet the
    // connections go.
    disconnectPlayerModel(pModel.get());
    fnCheck(0);
    connectPlayerModel(pModel.get());
    fnCheck(1);
    disconnectPlayerModel(pModel.get());
    fnCheck(0);
}

// Uses TEST and not the fixture, so that no window exists. Creating, connecting and disconnecting
// a model must then all pass without effect.
TEST(WindowModelBinding, NothingHappensWithoutAWindow)
{
    // The application object is still needed, although no window is made.
    test_qt_application();
    // Also requires that windows of earlier tests in the same process have cleared instance() on
    // destruction. The test ends here otherwise, as the calls below would find a window to work
    // on.
    ASSERT_EQ(clMainWindow::instance(), nullptr);
    clPlayerModel Model;
    connectPlayerModel(&Model);
    disconnectPlayerModel(&Model);
    EXPECT_EQ(Receivers(&Model, SIGNAL(playClicked())), 0);
}
