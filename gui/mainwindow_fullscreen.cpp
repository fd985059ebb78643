// The main window's full-screen touch view: its creation, showing it,
// leaving it, and the on-screen keyboard.
#include "gui/mainwindow.h"

#include <QAction>
#include <QQmlEngine>
#include <QQuickView>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

#include <exception>

#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/xml.h"
#include "gui/qmlmodel/imageprovider.h"
#include "gui/qmlmodel/playermodel.h"
#include "platform/system/system.h"

namespace {

// The show command "show without activating" of the shell call.
constexpr int SW_SHOWNA = 8;

// The shell's open of one keyboard program for the view's window.
intptr_t OpenKeyboard(QQuickView *pView, const char16_t *cpProgram)
{
    // winId() creates the native window if the view has none yet, so the keyboard can be opened
    // before the view was ever shown. Without a view the call has no owner window.
    void *hOwner = pView != nullptr ? reinterpret_cast<void *>(pView->winId()) : nullptr;
    return ShellExecuteW(hOwner, u"open", cpProgram, u"", nullptr, SW_SHOWNA);
}

} // namespace

void clMainWindow::createFullScreenView()
{
    pFullScreenView = new QQuickView();
    // The view has no parent: it goes with the window (after the window's own
    // destructor, so nothing may touch the window's members then).
    QQuickView *pView = pFullScreenView;
    // The view is also the connection's context object: if it is deleted earlier, the connection
    // goes with it and the view is not deleted twice.
    QObject::connect(this, &QObject::destroyed, pView, [pView] { delete pView; });
    pFullScreenView->setResizeMode(QQuickView::SizeRootObjectToView);
    pFullScreenView->setFlags(Qt::Window);
    pFullScreenView->setTitle(windowTitle());

    // The QML engine owns the provider.
    pImageProvider = new clImageProvider();
    pFullScreenView->engine()->addImageProvider(QStringLiteral("track"), pImageProvider);

    pFullScreenView->setSource(QUrl(strFullScreenQml));
    // A failed load is only logged; the view stays and the covers below are still set.
    if (pFullScreenView->status() == QQuickView::Error) {
        for (const QQmlError &Error : pFullScreenView->errors())
            g_LogFile.Log(
                '!', (QStringLiteral("clMainWindow::createFullScreenView(): ") + Error.toString())
                         .toUtf8()
                         .constData());
    }

    imgDefaultTrack = QImage(QStringLiteral(":/back.jpg"));
    if (imgDefaultTrack.isNull()) qDebug("default track image is null");
    if (pPlayerModel != nullptr) pPlayerModel->setCover(imgDefaultTrack);
    // copy() gives the provider its own pixels, not shared with imgDefaultTrack.
    pImageProvider->setImage(imgDefaultTrack.copy());
}

void clMainWindow::fullScreenTriggered(bool)
{
    try {
        if (pFullScreenView == nullptr) return;
        pFullScreenView->show();
        clString *pFullScreen = nullptr;
        // A non-zero attribute fills the screen and skips the stored geometry; a missing one or 0
        // leads to the windowed view below.
        if (pInterface != nullptr && pInterface->TryGetAttribute(&pFullScreen, "full_screen") &&
            pFullScreen->ToInt() != 0) {
            pFullScreenView->setWindowState(Qt::WindowFullScreen);
            return;
        }
        QSize Size(1280, 768);
        QPoint Position(0, 0);
        if (pQtSettings != nullptr) {
            const QVariant varSize = pQtSettings->value("fssize", Size);
            const QVariant varPosition = pQtSettings->value("fsposition", Position);
            // A stored value that is no size or point gives the default.
            if (varSize.canConvert<QSize>() && varSize.toSize().isValid()) Size = varSize.toSize();
            // QPoint has no invalid value to test for, so the stored type is checked too: a
            // QPointF would convert but leaves (0, 0). A size of (-1, -1) is caught by isValid()
            // and leaves 1280 x 768.
            if (varPosition.canConvert<QPoint>() && varPosition.type() == QVariant::Point)
                Position = varPosition.toPoint();
        }
        pFullScreenView->resize(Size);
        pFullScreenView->setPosition(Position);
    } catch (...) {
        // Nothing thrown here reaches Qt's event loop. The view may already be visible by then.
        LogCurrentFailure('#', "clMainWindow::fullScreenTriggered(): ");
    }
}

void clMainWindow::fullScreenActivated()
{
    QAction *pAction = apActions[ACTION_FULLSCREEN];
    // Goes through the action, so everything connected to its signal runs as for a user's click.
    if (pAction != nullptr) pAction->activate(QAction::Trigger);
}

void clMainWindow::normalActivated()
{
    if (iStartMode == START_FULLSCREEN) {
        // The zero timer delays the close until control is back in the event loop, outside the
        // handler that called this.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (pFullScreenView == nullptr) return;
    if (pQtSettings != nullptr) {
        pQtSettings->setValue("fssize", pFullScreenView->size());
        // geometry() leaves out the window frame, as setPosition() does, so the view doesn't creep
        // by the frame's width at each save and restore.
        pQtSettings->setValue("fsposition", pFullScreenView->geometry().topLeft());
    }
    // A hidden window keeps its state; without this reset the next show could come up full screen
    // although the attribute is now 0.
    pFullScreenView->setWindowState(Qt::WindowNoState);
    pFullScreenView->hide();
}

void clMainWindow::virtualKeyboardTriggered()
{
    intptr_t iResult = OpenKeyboard(pFullScreenView, u"tabtip.exe");
    // ShellExecute reports success by a value above 32. A missing program gives 2, which is logged
    // before the second keyboard is tried.
    if (iResult > 32) return;
    g_LogFile.Log(' ',
                  (clString("ShellExecute() [1]: ") + std::to_string(iResult).c_str()).c_str());
    iResult = OpenKeyboard(pFullScreenView, u"osk.exe");
    // This result is logged whether or not the start succeeded, so a [2] entry alone is no sign of
    // failure.
    g_LogFile.Log(' ',
                  (clString("ShellExecute() [2]: ") + std::to_string(iResult).c_str()).c_str());
}
