#pragma once
// clDialogAbout: the modal About box with the program's name and version,
// the maker's rights notice, the ASIO and Qt notices, and a small button that
// opens Qt's own About box.
#include <QApplication>
#include <QDialog>

#include "ui_dialogabout.h"

class clDialogAbout : public QDialog, public Ui::dialogAbout {
    Q_OBJECT

public:
    // Builds the form; the caller then sets labelTitle's text and pApplication.
    explicit clDialogAbout(QWidget *pParent = nullptr);
    ~clDialogAbout() override;

    // The application object; not owned. Until it is set, "..." does nothing.
    QApplication *pApplication = nullptr;

public slots:
    // Qt's About box (modal, on top of this one) when pApplication is set.
    void aboutQt();
};
