// The dialog seam: Qt's dialogs, or the answerer a test installed.
#include "gui/dialogseam.h"

#include <QDialog>
#include <QFileDialog>

namespace {

// Built on first use, so an answerer can be installed whatever the order of static initialisation.
// The reference lets setAnswerer assign to the same object each request tests; while it is empty,
// Qt's dialogs are used.
clDialogSeam::Answerer &InstalledAnswerer()
{
    static clDialogSeam::Answerer fnAnswerer;
    return fnAnswerer;
}

// Kept apart from the answerer: with only an answerer installed, exec still blocks in
// QDialog::exec.
clDialogSeam::Runner &InstalledRunner()
{
    static clDialogSeam::Runner fnRunner;
    return fnRunner;
}

} // namespace

QString clDialogSeam::getOpenFileName(QWidget *pParent, const QString &strCaption,
                                      const QString &strFolder, const QString &strFilter)
{
    // Only strFile of the answer is read. A default-constructed answer counts as a cancel, since
    // Qt too returns an empty name for one.
    if (InstalledAnswerer())
        return InstalledAnswerer()(
                   {clDialogRequest::OpenFile, strCaption, QString(), strFolder, strFilter})
            .strFile;
    return QFileDialog::getOpenFileName(pParent, strCaption, strFolder, strFilter);
}

QString clDialogSeam::getSaveFileName(QWidget *pParent, const QString &strCaption,
                                      const QString &strFolder, const QString &strFilter)
{
    if (InstalledAnswerer())
        return InstalledAnswerer()(
                   {clDialogRequest::SaveFile, strCaption, QString(), strFolder, strFilter})
            .strFile;
    return QFileDialog::getSaveFileName(pParent, strCaption, strFolder, strFilter);
}

QString clDialogSeam::getExistingDirectory(QWidget *pParent, const QString &strCaption,
                                           const QString &strFolder)
{
    if (InstalledAnswerer())
        return InstalledAnswerer()({clDialogRequest::ExistingDirectory, strCaption, QString(),
                                    strFolder, QString()})
            .strFile;
    return QFileDialog::getExistingDirectory(pParent, strCaption, strFolder,
                                             QFileDialog::ShowDirsOnly);
}

void clDialogSeam::critical(QWidget *pParent, const QString &strTitle, const QString &strText)
{
    if (InstalledAnswerer()) {
        InstalledAnswerer()({clDialogRequest::Critical, strTitle, strText, QString(), QString()});
        return;
    }
    QMessageBox::critical(pParent, strTitle, strText, QMessageBox::Ok);
}

void clDialogSeam::warning(QWidget *pParent, const QString &strTitle, const QString &strText)
{
    if (InstalledAnswerer()) {
        InstalledAnswerer()({clDialogRequest::Warning, strTitle, strText, QString(), QString()});
        return;
    }
    QMessageBox::warning(pParent, strTitle, strText, QMessageBox::Ok);
}

// The request has the same kind as warning()'s, so an answerer can't tell by the kind that a
// button is expected. If it sets none, the caller gets NoButton, which is neither Ok nor Cancel.
QMessageBox::StandardButton clDialogSeam::warningOkCancel(QWidget *pParent, const QString &strTitle,
                                                          const QString &strText)
{
    if (InstalledAnswerer())
        return InstalledAnswerer()(
                   {clDialogRequest::Warning, strTitle, strText, QString(), QString()})
            .eButton;
    return QMessageBox::warning(pParent, strTitle, strText, QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::NoButton);
}

// eDefault is not part of the request, and the answerer's button is returned unchecked.
QMessageBox::StandardButton clDialogSeam::question(QWidget *pParent, const QString &strTitle,
                                                   const QString &strText,
                                                   QMessageBox::StandardButton eDefault)
{
    if (InstalledAnswerer())
        return InstalledAnswerer()(
                   {clDialogRequest::Question, strTitle, strText, QString(), QString()})
            .eButton;
    return QMessageBox::question(pParent, strTitle, strText, QMessageBox::Yes | QMessageBox::No,
                                 eDefault);
}

void clDialogSeam::setAnswerer(Answerer fnAnswerer)
{
    InstalledAnswerer() = std::move(fnAnswerer);
}

int clDialogSeam::exec(QDialog *pDialog)
{
    if (!InstalledRunner()) return pDialog->exec();
    // show() does not reset the result as QDialog::exec does. Without this, a dialog accepted once
    // and merely hidden by the runner would report the old acceptance.
    pDialog->setResult(QDialog::Rejected);
    pDialog->show();
    // show() has returned at once, so the runner works on a visible dialog. It must leave the
    // dialog alive, as it is used again below.
    const int iResult = InstalledRunner()(pDialog);
    // A dialog the runner closed itself keeps its own result: after accept() and a returned 0,
    // exec gives 1. One left open takes the runner's number through done().
    if (pDialog->isVisible()) pDialog->done(iResult);
    return pDialog->result();
}

void clDialogSeam::setRunner(Runner fnRunner)
{
    InstalledRunner() = std::move(fnRunner);
}
