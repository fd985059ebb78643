// The main window's form and wiring: the toolbar, the shortcuts, the dial's
// palettes, the menu and widget connections, the Qt settings, the control
// server's connections, and the binding of the QML view model.
#include "gui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QtDebug>

#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/seekthrottle.h"

namespace {

// One toolbar entry: its text, tool tip (null: the text), standard icon
// (-1: text only), and its states.
struct clToolbarEntry {
    // Untranslated source text; setupActions() passes it through tr() at run time, so it must stay
    // marked for the "clMainWindow" context or the lookup finds no translation.
    const char *cpText;
    // Null leaves QAction's own tool tip, which it derives from the text.
    const char *cpToolTip;
    // The test is "0 or above", not "non-zero", because 0 is itself a valid
    // QStyle::StandardPixmap.
    int iIcon;
    bool bCheckable;
    // Set for the two seek entries. QAction repeats by default, so the false of the other entries
    // has to be applied too.
    bool bAutoRepeat;
    // The state at start: "Clear playlist" and "Save playlist" begin disabled.
    bool bDisabled;
    // Divides the bar into groups; the separator is added ahead of the entry's own action, as
    // before "1", "Clear playlist" and "Full screen / touch mode".
    bool bSeparatorBefore;
};

// Indexed by the window's ACTION_ constants, so the order here, in that enumeration and in
// apfnSlots must agree. An entry left out would still compile: it would be zero-filled, with a
// null text and icon 0, which counts as an icon.
const clToolbarEntry kToolbar[clMainWindow::ACTION_COUNT] = {
    {QT_TRANSLATE_NOOP("clMainWindow", "Play"), nullptr, QStyle::SP_MediaPlay, true, false, false,
     false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Pause"), nullptr, QStyle::SP_MediaPause, true, false, false,
     false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Stop"), nullptr, QStyle::SP_MediaStop, false, false, false,
     false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Previous track"), nullptr, QStyle::SP_MediaSkipBackward,
     false, false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Next track"), nullptr, QStyle::SP_MediaSkipForward, false,
     false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Seek backward"), nullptr, QStyle::SP_MediaSeekBackward,
     false, true, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Seek forward"), nullptr, QStyle::SP_MediaSeekForward, false,
     true, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Convolution"), nullptr, QStyle::SP_DialogApplyButton, true,
     false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Inv"), QT_TRANSLATE_NOOP("clMainWindow", "Invert phase"),
     -1, true, false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "1"),
     QT_TRANSLATE_NOOP("clMainWindow", "Repeat single track"), -1, true, false, false, true},
    {QT_TRANSLATE_NOOP("clMainWindow", "Rpt"),
     QT_TRANSLATE_NOOP("clMainWindow", "Repeat all tracks"), -1, true, false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Rnd"), QT_TRANSLATE_NOOP("clMainWindow", "Random"), -1,
     true, false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Clear playlist"), nullptr, QStyle::SP_DialogResetButton,
     false, false, true, true},
    {QT_TRANSLATE_NOOP("clMainWindow", "Open playlist"), nullptr, QStyle::SP_DialogOpenButton,
     false, false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Save playlist"), nullptr, QStyle::SP_DialogSaveButton,
     false, false, true, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Activate playlist transport"), nullptr,
     QStyle::SP_BrowserReload, false, false, false, false},
    {QT_TRANSLATE_NOOP("clMainWindow", "Full screen / touch mode"), nullptr,
     QStyle::SP_TitleBarMaxButton, false, false, false, true},
    {QT_TRANSLATE_NOOP("clMainWindow", "Allow control from network"), nullptr,
     QStyle::SP_DriveNetIcon, true, false, false, false},
};

// The shortcuts' keys in creation order; each pair goes to one slot.
const Qt::Key kShortcutKeys[clMainWindow::SHORTCUT_COUNT] = {
    Qt::Key_MediaPlay,     Qt::Key_F8,  Qt::Key_MediaStop, Qt::Key_Escape,
    Qt::Key_MediaPrevious, Qt::Key_F7,  Qt::Key_MediaNext, Qt::Key_F9,
    Qt::Key_VolumeDown,    Qt::Key_F11, Qt::Key_VolumeUp,  Qt::Key_F12,
    Qt::Key_VolumeMute,    Qt::Key_F10};

} // namespace

// The compiled-in resources the form shows (the program registers them at
// start too; a second registration is ignored). Outside every namespace, as
// Q_INIT_RESOURCE declares the initialiser where it stands.
static void RegisterFormResources()
{
    // Runs ahead of setupUi(), so that images the form refers to can be found while its widgets
    // are being made.
    Q_INIT_RESOURCE(aurivale);
}

// Meant to run once per window: it makes plain connections, and a second run would make each slot
// fire twice. The order matters. The form comes first because it creates the widgets used below,
// the toolbar comes before the control server because the server's signals are tied to entries of
// apActions, and the mode list gets its first entry before its change signal is connected.
void clMainWindow::setupActions()
{
    // The form.
    RegisterFormResources();
    // Creates toolBar, comboBoxMode, dialVolume, the menu actions and the other form widgets;
    // before this line their pointers must not be used.
    setupUi(this);
    pProgressDialog = nullptr;

    // The toolbar.
    QStyle *pStyle = QApplication::style();
    using tTriggered = void (clMainWindow::*)(bool);
    // Parallel to kToolbar. "1" and "Rpt" share repeatTriggered(), so that slot has to tell the
    // two apart by the state of the actions. "Rnd" has null: its click changes just its own check
    // mark.
    const tTriggered apfnSlots[ACTION_COUNT] = {
        &clMainWindow::playTriggered,          &clMainWindow::pauseTriggered,
        &clMainWindow::stopTriggered,          &clMainWindow::previousTriggered,
        &clMainWindow::nextTriggered,          &clMainWindow::backwardTriggered,
        &clMainWindow::forwardTriggered,       &clMainWindow::convolutionTriggered,
        &clMainWindow::invertTriggered,        &clMainWindow::repeatTriggered,
        &clMainWindow::repeatTriggered,        nullptr,
        &clMainWindow::clearPlaylistTriggered, &clMainWindow::openPlaylistTriggered,
        &clMainWindow::savePlaylistTriggered,  &clMainWindow::activatePlaylistTriggered,
        &clMainWindow::fullScreenTriggered,    &clMainWindow::networkControlToggled,
    };
    for (int i = 0; i < ACTION_COUNT; i++) {
        const clToolbarEntry &Entry = kToolbar[i];
        if (Entry.bSeparatorBefore) toolBar->addSeparator();
        // The translation is looked up here, so the language in force when the window is built
        // decides the text.
        const QString strText = tr(Entry.cpText);
        QAction *pAction =
            Entry.iIcon >= 0
                ? toolBar->addAction(
                      pStyle->standardIcon(static_cast<QStyle::StandardPixmap>(Entry.iIcon)),
                      strText)
                : toolBar->addAction(strText);
        // Set after the action exists, since this overrides the tip derived from its text.
        if (Entry.cpToolTip != nullptr) pAction->setToolTip(tr(Entry.cpToolTip));
        // The choice of signal matters. QAction emits triggered() for a user's activation but not
        // for setChecked(), while toggled() follows both. The control server sets "Inv" through
        // setChecked(), and with triggered() the remote change would move the check mark without
        // calling invertTriggered().
        if (apfnSlots[i] != nullptr) {
            // "Inv" and the network action follow their check mark, whoever sets it.
            if (i == ACTION_INVERT || i == ACTION_NETWORKCONTROL)
                connect(pAction, &QAction::toggled, this, apfnSlots[i]);
            else
                connect(pAction, &QAction::triggered, this, apfnSlots[i]);
        }
        pAction->setCheckable(Entry.bCheckable);
        pAction->setAutoRepeat(Entry.bAutoRepeat);
        if (Entry.bDisabled) pAction->setEnabled(false);
        // The toolbar owns the action it made; apActions holds plain pointers for finding it again
        // by index.
        apActions[i] = pAction;
    }

    // The first entry of the mode list; the engine adds the others.
    comboBoxMode->addItem(tr("Auto"), QVariant(int(-1)));

    // The shortcuts.
    using tActivated = void (clMainWindow::*)();
    // One slot for two neighbouring keys, so kShortcutKeys must keep its pairs together and its
    // count even.
    const tActivated apfnShortcutSlots[SHORTCUT_COUNT / 2] = {
        &clMainWindow::playActivated,       &clMainWindow::stopActivated,
        &clMainWindow::previousActivated,   &clMainWindow::nextActivated,
        &clMainWindow::volumeDownActivated, &clMainWindow::volumeUpActivated,
        &clMainWindow::volumeMuteActivated};
    for (int i = 0; i < SHORTCUT_COUNT; i++) {
        // With no context given, a QShortcut works while its parent's window is the active one.
        // The window owns it as its parent.
        apShortcuts[i] = new QShortcut(QKeySequence(kShortcutKeys[i]), this);
        // Integer division maps a pair to its slot: i = 4 (previous) and i = 5 (F7) both give 2,
        // previousActivated(), and the last pair, 12 and 13, gives 6, volumeMuteActivated().
        connect(apShortcuts[i], &QShortcut::activated, this, apfnShortcutSlots[i / 2]);
    }

    // The dial's palettes: normal, caution (yellow buttons), warning (red).
    aDialPalettes[0] = dialVolume->palette();
    // The other two start as copies of the normal palette, so that they differ from it in the
    // button brush alone. The dial must still have its original palette when the first is read.
    aDialPalettes[1] = aDialPalettes[0];
    aDialPalettes[1].setBrush(QPalette::Button, QBrush(Qt::yellow, Qt::SolidPattern));
    aDialPalettes[2] = aDialPalettes[0];
    aDialPalettes[2].setBrush(QPalette::Button, QBrush(Qt::red, Qt::SolidPattern));

    // Menus and widgets.
    connect(actionExit, &QAction::triggered, this, &clMainWindow::exitTriggered);
    // These menu actions are wired to triggered(), which passes a checked flag; it is of no
    // interest for actions that merely open or start something.
    connect(actionPaths, &QAction::triggered, this, &clMainWindow::pathsTriggered);
    connect(actionSettings, &QAction::triggered, this, &clMainWindow::settingsTriggered);
    connect(actionDSDsettings, &QAction::triggered, this, &clMainWindow::dsdiffTriggered);
    connect(actionExportSettings, &QAction::triggered, this,
            &clMainWindow::exportSettingsTriggered);
    connect(actionImportSettings, &QAction::triggered, this,
            &clMainWindow::importSettingsTriggered);
    connect(actionExportLibrary, &QAction::triggered, this, &clMainWindow::exportLibraryTriggered);
    connect(actionImportLibrary, &QAction::triggered, this, &clMainWindow::importLibraryTriggered);
    connect(actionConvolutionSetup, &QAction::triggered, this, &clMainWindow::convolverTriggered);
    connect(actionPipelineSetup, &QAction::triggered, this, &clMainWindow::pipelineTriggered);
    connect(actionSpeakerSetup, &QAction::triggered, this, &clMainWindow::speakerTriggered);
    connect(actionNetworkNaming, &QAction::triggered, this, &clMainWindow::namingTriggered);
    connect(actionASIOchannelMappings, &QAction::triggered, this, &clMainWindow::mappingTriggered);
    connect(actionASIOcontrolPanel, &QAction::triggered, this, &clMainWindow::asiocpTriggered);
    connect(actionAbout, &QAction::triggered, this, &clMainWindow::aboutTriggered);
    connect(actionClearData, &QAction::triggered, this, &clMainWindow::clearDataTriggered);
    // clicked() comes from the user and not from setChecked(), so code can set a radio button
    // without running these slots.
    connect(radioButtonTime, &QRadioButton::clicked, this, &clMainWindow::timeClicked);
    connect(radioButtonRemain, &QRadioButton::clicked, this, &clMainWindow::remainClicked);
    connect(radioButtonTotalRemain, &QRadioButton::clicked, this,
            &clMainWindow::totalRemainClicked);
    // Fires for setValue() as well as for a turn by hand, so code that moves the dial also reaches
    // volumeChanged().
    connect(dialVolume, &QDial::valueChanged, this, &clMainWindow::volumeChanged);
    // The overload has to be named, as transportSelected() also exists for a path string. The
    // browser connects itemActivated to this same slot; the slot's check of the last item keeps a
    // click and an activation of one entry from selecting it twice.
    connect(treeTransports, &QTreeWidget::itemClicked, this,
            qOverload<QTreeWidgetItem *, int>(&clMainWindow::transportSelected));
    // Qt reports the first click of a double click on its own, so transportSelected() has already
    // made the item the current source when this slot starts playing it.
    connect(treeTransports, &QTreeWidget::itemDoubleClicked, this,
            &clMainWindow::transportSelected2);
    connect(treeTransports, &QTreeWidget::itemExpanded, this, &clMainWindow::transportItemExpanded);
    connect(treeTransports, &QTreeWidget::itemCollapsed, this,
            &clMainWindow::transportItemCollapsed);
    // Reacts to a selection set from code too; the browser relies on that when it moves the
    // current cell to the last row to start a newly added track.
    connect(tableTracks, &QTableWidget::itemSelectionChanged, this, &clMainWindow::trackSelected);
    // The four list boxes report changes made by setCurrentIndex() as well as by the user, so the
    // control server can drive them directly and still reach these slots. qOverload picks the
    // index variant of the signal.
    connect(comboBoxResampling, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &clMainWindow::resamplerChanged);
    connect(comboBoxDither, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &clMainWindow::ditherChanged);
    connect(comboBoxRate, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &clMainWindow::rateChanged);
    connect(comboBoxMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &clMainWindow::modeChanged);
    // editingFinished comes on Return and on loss of focus, not on each key press, which spares a
    // rebuild of the tree per typed letter.
    connect(lineEditSearch, &QLineEdit::editingFinished, this, &clMainWindow::searchMaskEdited);
    connect(lineEditArtistFilter, &QLineEdit::editingFinished, this,
            &clMainWindow::filterArtistEdited);
    connect(lineEditPerformerFilter, &QLineEdit::editingFinished, this,
            &clMainWindow::filterPerformerEdited);
    connect(lineEditAlbumFilter, &QLineEdit::editingFinished, this,
            &clMainWindow::filterAlbumEdited);
    // A drag seeks at most every 200 ms while it moves, and once where it ends;
    // the remote seek is not throttled.
    auto *pSeekThrottle = new clSeekThrottle(
        200, [this](int iSeconds) { positionValueChanged(iSeconds); }, this);
    // sliderMoved is emitted while the user drags, but not for setValue(), so showing the playing
    // position on the slider does not cause a seek.
    connect(horizontalSliderTime, &QSlider::sliderMoved, pSeekThrottle, &clSeekThrottle::moved);
    // The final value is passed explicitly, because the last move may have fallen inside the 200
    // ms and been held back. The throttle is the context object, so the lambda's connection ends
    // with it.
    connect(horizontalSliderTime, &QSlider::sliderReleased, pSeekThrottle,
            [this, pSeekThrottle] { pSeekThrottle->released(horizontalSliderTime->value()); });

    // The Qt settings of the window's layout.
    pQtSettings = new QSettings("Virelmont", "Aurivale Desktop", this);
    // The group is left open, so keys used later through pQtSettings fall under it: a key "x" is
    // stored as "MainWindow/x".
    pQtSettings->beginGroup("MainWindow");

    toolBar->setVisible(true);

    // The control server (it listens once the deferred start-up has an engine).
    clControlServer *pServer = new clControlServer(this);
    // Kept as a member because the failure handlers pass it to ReportCurrentFailure().
    pControlServer = pServer;
    // Requests run from the server's signals to the window. Many end in the slots the shortcuts
    // use, so a remote command and a key press take one path.
    connect(pServer, &clControlServer::getInfo, this, &clMainWindow::getInfo);
    connect(pServer, &clControlServer::configurationLoad, this, &clMainWindow::configurationLoad);
    connect(pServer, &clControlServer::libraryLoad, this, &clMainWindow::libraryLoad);
    connect(pServer, &clControlServer::libraryGet, this, &clMainWindow::libraryGet);
    connect(pServer, &clControlServer::libraryPicture, this, &clMainWindow::libraryPicture);
    connect(pServer, &clControlServer::playlistAdd, this, &clMainWindow::playlistAdd);
    connect(pServer, &clControlServer::playlistRemove, this, &clMainWindow::playlistRemove);
    connect(pServer, &clControlServer::playlistMoveUp, this, &clMainWindow::playlistMoveUp);
    connect(pServer, &clControlServer::playlistMoveDown, this, &clMainWindow::playlistMoveDown);
    connect(pServer, &clControlServer::playlistGet, this, &clMainWindow::playlistGet);
    connect(pServer, &clControlServer::playlistClear, this, &clMainWindow::playlistClear);
    connect(pServer, &clControlServer::selectTrack, this, &clMainWindow::trackActivated2);
    connect(pServer, &clControlServer::play, this, &clMainWindow::playActivated);
    connect(pServer, &clControlServer::pause, this, &clMainWindow::pauseActivated);
    connect(pServer, &clControlServer::stop, this, &clMainWindow::stopActivated);
    connect(pServer, &clControlServer::previous, this, &clMainWindow::previousActivated);
    connect(pServer, &clControlServer::next, this, &clMainWindow::nextActivated);
    connect(pServer, &clControlServer::backward, this, &clMainWindow::backwardActivated);
    connect(pServer, &clControlServer::forward, this, &clMainWindow::forwardActivated);
    connect(pServer, &clControlServer::seek, this, &clMainWindow::positionValueChanged);
    connect(pServer, &clControlServer::volumeDown, this, &clMainWindow::volumeDownActivated);
    connect(pServer, &clControlServer::volumeUp, this, &clMainWindow::volumeUpActivated);
    connect(pServer, &clControlServer::volumeMute, this, &clMainWindow::volumeMuteActivated);
    connect(pServer, &clControlServer::volume, this, &clMainWindow::volumeAdjusted);
    connect(pServer, &clControlServer::state, this, &clMainWindow::stateRequested);
    connect(pServer, &clControlServer::status, this, &clMainWindow::statusRequested);
    // The one connection in the other direction: the window announces a change of status and the
    // server passes it on.
    connect(this, &clMainWindow::statusChanged, pServer, &clControlServer::onStatusChanged);
    // The number sent is a position in the list box, not a mode value: 0 selects "Auto", whose
    // item data is -1. The change goes on to modeChanged() through currentIndexChanged, and an
    // index that is already current causes no signal.
    connect(pServer, &clControlServer::setMode, comboBoxMode, &QComboBox::setCurrentIndex);
    connect(pServer, &clControlServer::setFilter, comboBoxResampling, &QComboBox::setCurrentIndex);
    connect(pServer, &clControlServer::setShaping, comboBoxDither, &QComboBox::setCurrentIndex);
    connect(pServer, &clControlServer::setRate, comboBoxRate, &QComboBox::setCurrentIndex);
    connect(pServer, &clControlServer::getFilters, this, &clMainWindow::resamplersGet);
    connect(pServer, &clControlServer::getShapers, this, &clMainWindow::dithersGet);
    connect(pServer, &clControlServer::getRates, this, &clMainWindow::ratesGet);
    connect(pServer, &clControlServer::getModes, this, &clMainWindow::modesGet);
    connect(pServer, &clControlServer::volumeRange, this, &clMainWindow::volumeRange);
    // setChecked() emits toggled() when the state changes, which is what brings the request to
    // invertTriggered().
    connect(pServer, &clControlServer::setInvert, apActions[ACTION_INVERT], &QAction::setChecked);
    // Repeat is spread over two toolbar actions, so the request goes to a slot of the window and
    // not straight to one check mark as "Rnd" does.
    connect(pServer, &clControlServer::setRepeat, this, &clMainWindow::repeatChanged);
    connect(pServer, &clControlServer::setRandom, apActions[ACTION_RANDOM], &QAction::setChecked);
    connect(pServer, &clControlServer::setDisplay, this, &clMainWindow::setDisplay);
    connect(pServer, &clControlServer::getDisplay, this, &clMainWindow::getDisplay);
    connect(pServer, &clControlServer::getTransport, this, &clMainWindow::getTransport);
    connect(pServer, &clControlServer::setTransport, this, &clMainWindow::setTransport2);
}

// Binds the view model to the window in both directions: clicks and edits go in, track and
// position updates come out. The window must exist by then, as without one the call returns with
// nothing bound. A second call for the same model without disconnectPlayerModel() between would
// double the connections.
void connectPlayerModel(QObject *pModel)
{
    clMainWindow *pWindow = clMainWindow::instance();
    if (pWindow == nullptr) return;
    // Gives null for an object of another class; the browser then builds its tree without filling
    // a model. The connections below use pModel itself and look up its signals by name.
    pWindow->pPlayerModel = qobject_cast<clPlayerModel *>(pModel);
    // By name: two of the window's slots take a second argument that keeps its default.
    QObject::connect(pModel, SIGNAL(playClicked()), pWindow, SLOT(playActivated()));
    QObject::connect(pModel, SIGNAL(pauseClicked()), pWindow, SLOT(pauseActivated()));
    QObject::connect(pModel, SIGNAL(stopClicked()), pWindow, SLOT(stopActivated()));
    QObject::connect(pModel, SIGNAL(prevClicked()), pWindow, SLOT(previousActivated()));
    QObject::connect(pModel, SIGNAL(nextClicked()), pWindow, SLOT(nextActivated()));
    QObject::connect(pModel, SIGNAL(backClicked()), pWindow, SLOT(backwardActivated()));
    QObject::connect(pModel, SIGNAL(forwClicked()), pWindow, SLOT(forwardActivated()));
    QObject::connect(pModel, SIGNAL(convClicked()), pWindow, SLOT(convolutionActivated()));
    QObject::connect(pModel, SIGNAL(trackSelected(int)), pWindow, SLOT(trackActivated(int)));
    QObject::connect(pModel, SIGNAL(searchChanged(QString)), pWindow, SLOT(searchChanged(QString)));
    QObject::connect(pModel, SIGNAL(volumeAdjusted(double)), pWindow, SLOT(volumeAdjusted(double)));
    // updateTransports() takes this connection down and puts it back by the same two signature
    // strings, so a change here has to be made there as well.
    QObject::connect(pModel, SIGNAL(transportSelected(QString)), pWindow,
                     SLOT(transportSelected(QString)));
    QObject::connect(pModel, SIGNAL(playlistAdd(QString)), pWindow, SLOT(playlistAdd(QString)));
    QObject::connect(pModel, SIGNAL(playlistRemove(int)), pWindow, SLOT(playlistRemove(int)));
    QObject::connect(pModel, SIGNAL(playlistMoveUp(int)), pWindow, SLOT(playlistMoveUp(int)));
    QObject::connect(pModel, SIGNAL(playlistMoveDown(int)), pWindow, SLOT(playlistMoveDown(int)));
    QObject::connect(pModel, SIGNAL(playlistClear()), pWindow, SLOT(playlistClear()));
    QObject::connect(pModel, SIGNAL(closeClicked()), pWindow, SLOT(normalActivated()));
    QObject::connect(pModel, SIGNAL(virtualKeyboardTriggered()), pWindow,
                     SLOT(virtualKeyboardTriggered()));
    // Signatures in SIGNAL and SLOT are compared as text at run time. If the fourteen types differ
    // between the two sides, or from the declarations, Qt prints a warning and makes no
    // connection, and the compiler says nothing.
    QObject::connect(pWindow,
                     SIGNAL(trackChanged(QImage, QString, QString, QString, QString, uint, uint,
                                         uint, bool, uint, bool, QString, QString, QString)),
                     pModel,
                     SLOT(updateTrackInfo(QImage, QString, QString, QString, QString, uint, uint,
                                          uint, bool, uint, bool, QString, QString, QString)));
    QObject::connect(pWindow, SIGNAL(positionChanged(uint, uint, int, int, int, int, uint)), pModel,
                     SLOT(updatePosition(uint, uint, int, int, int, int, uint)));
}

// Undoes connectPlayerModel(). With no window there is nothing left to release.
void disconnectPlayerModel(QObject *pModel)
{
    clMainWindow *pWindow = clMainWindow::instance();
    if (pWindow == nullptr) return;
    if (pWindow->pPlayerModel != pModel)
        qDebug("WARNING: wrong model %p != %p", static_cast<void *>(pWindow->pPlayerModel),
               static_cast<void *>(pModel));
    // Null for signal and slot acts as a wildcard: each connection from the model to the window
    // goes, and the next line does the same for the way back. New signals added to the binding
    // need no change here.
    QObject::disconnect(pModel, nullptr, pWindow, nullptr);
    QObject::disconnect(pWindow, nullptr, pModel, nullptr);
    // From here on the browser finds no model and skips handing over its lists.
    pWindow->pPlayerModel = nullptr;
}
