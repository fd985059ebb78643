// The progress box: construction, start and the animation step.
#include "gui/dialogs/dialogprogress.h"

// Builds the waiting box and moves its bar by a repeating timer. The window flags are set before
// start() shows the box, because changing them hides a visible window.
clDialogProgress::clDialogProgress(QWidget *pParent) : QDialog(pParent)
{
    pTimer = new QTimer(this);
    pTimer->setInterval(100);
    pTimer->setSingleShot(false);

    setupUi(this);
    connect(pTimer, &QTimer::timeout, this, &clDialogProgress::updateTimeout);

    setModal(true);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

clDialogProgress::~clDialogProgress()
{
    pTimer->stop();
}

void clDialogProgress::start()
{
    show();
    pTimer->start();
}

void clDialogProgress::updateTimeout()
{
    int iValue = progressBar->value() + 1;
    // With a range of 0 to 100, the step after 99 sets 0 and flips the fill direction.
    if (iValue >= progressBar->maximum()) {
        iValue = progressBar->minimum();
        progressBar->setInvertedAppearance(!progressBar->invertedAppearance());
    }
    progressBar->setValue(iValue);
}
