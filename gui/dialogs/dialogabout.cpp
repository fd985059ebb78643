// The About box.
#include "gui/dialogs/dialogabout.h"

// Builds the form first, since toolButtonAboutQt exists only after setupUi, then wires that button
// to aboutQt.
clDialogAbout::clDialogAbout(QWidget *pParent) : QDialog(pParent)
{
    setupUi(this);
    connect(toolButtonAboutQt, &QToolButton::clicked, this, &clDialogAbout::aboutQt);
}

clDialogAbout::~clDialogAbout() = default;

void clDialogAbout::aboutQt()
{
    if (pApplication != nullptr) QApplication::aboutQt();
}
