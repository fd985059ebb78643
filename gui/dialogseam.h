#pragma once
// clDialogSeam: the one way the window and its dialogs ask the listener
// something modal: file dialogs, message boxes and question boxes. By default
// Qt's own dialogs answer; a test installs an answerer that records what was
// asked and answers at once, so that no test waits on a modal window.
#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

struct clDialogRequest {
    enum Kind { OpenFile, SaveFile, Critical, Warning, Question, ExistingDirectory };
    Kind eKind;
    QString strTitle;  // the caption or box title
    QString strText;   // the box text; empty for file dialogs
    QString strFolder; // the file dialog's starting folder
    QString strFilter; // the file dialog's filter
};

// What the listener answered: the chosen file (empty: cancelled) or the button.
struct clDialogAnswer {
    QString strFile;
    QMessageBox::StandardButton eButton = QMessageBox::NoButton;
};

class clDialogSeam {
public:
    using Answerer = std::function<clDialogAnswer(const clDialogRequest &)>;

    // A file to open or to save; empty when the listener cancelled.
    static QString getOpenFileName(QWidget *pParent, const QString &strCaption,
                                   const QString &strFolder, const QString &strFilter);
    static QString getSaveFileName(QWidget *pParent, const QString &strCaption,
                                   const QString &strFolder, const QString &strFilter);
    // A folder (only folders shown); empty when the listener cancelled.
    static QString getExistingDirectory(QWidget *pParent, const QString &strCaption,
                                        const QString &strFolder);
    // Boxes with one OK button.
    static void critical(QWidget *pParent, const QString &strTitle, const QString &strText);
    static void warning(QWidget *pParent, const QString &strTitle, const QString &strText);
    // A warning with OK and Cancel and no default button; the button pressed
    // (Cancel also when the box is closed). Asked as a Warning request.
    static QMessageBox::StandardButton warningOkCancel(QWidget *pParent, const QString &strTitle,
                                                       const QString &strText);
    // A question with Yes and No; the button pressed.
    static QMessageBox::StandardButton
    question(QWidget *pParent, const QString &strTitle, const QString &strText,
             QMessageBox::StandardButton eDefault = QMessageBox::NoButton);

    // A dialog of the window's own run modally: QDialog::exec, or, with a
    // runner installed, the dialog shown and handed to the runner, which may
    // edit and close it; a dialog still open afterwards is closed with the
    // runner's result. The dialog's result (non-zero: accepted).
    static int exec(QDialog *pDialog);

    // For tests: every later request goes to fnAnswerer; an empty one restores
    // Qt's dialogs.
    static void setAnswerer(Answerer fnAnswerer);
    // For tests: every later exec goes to fnRunner; an empty one restores
    // QDialog::exec.
    using Runner = std::function<int(QDialog *)>;
    static void setRunner(Runner fnRunner);
};
