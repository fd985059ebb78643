#pragma once
// clDialogProgress: the small frameless waiting box shown while the GUI thread
// does work of unforeseeable length (starting playback, scanning the library).
// Its bar sweeps back and forth on a 100 ms timer; it reports no real progress
// and offers no way to cancel. Users show it with start() and hide it by
// deleting it.
#include <QDialog>
#include <QTimer>

#include "ui_dialogprogress.h"

class clDialogProgress : public QDialog, public Ui::dialogProgress {
    Q_OBJECT

public:
    // Builds the whole box (application-modal, no frame, no close button)
    // without showing it.
    explicit clDialogProgress(QWidget *pParent = nullptr);
    // Stops the animation before the box and its children go.
    ~clDialogProgress() override;

    // Shows the box (no event loop of its own: the caller goes on at once) and
    // starts the animation. The bar moves only while the event loop runs.
    void start();

public slots:
    // One animation step: the bar grows by one; at its maximum it starts again
    // at its minimum and fills from the other side.
    void updateTimeout();

private:
    // The animation timer: a child of the box, 100 ms, repeating.
    QTimer *pTimer;
};
