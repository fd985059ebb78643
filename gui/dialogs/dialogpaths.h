#pragma once
// clDialogPaths: the library dialog. It lists the library's entries (music
// folders and playlist files) with their artist, album and performer, lets
// the listener edit those texts, remove entries, add one folder or scan a
// folder tree, and on OK writes its working copy back into the window's
// library tree. The window writes "library.xml"; the dialog never does. The
// only files it writes are the cover images it extracts into music folders,
// and it never replaces one that exists.
#include <QDialog>
#include <QHash>
#include <QMap>
#include <QSettings>
#include <QString>

#include <memory>

#include "foundation/dirtree.h"
#include "foundation/xml.h"
#include "gui/dialogs/librarydocument.h"
#include "ui_dialogpaths.h"

class QTableWidgetItem;

// A tag text as stored in the library: null gives an empty text; otherwise
// the UTF-8 text with every double quote made an apostrophe, trimmed at both
// ends and every inner run of white space made one space.
QString cleanTagText(const char *cpText);

class clDialogPaths : public QDialog, public Ui::dialogPaths {
    Q_OBJECT

public:
    // pLibraryRoot is the window's library root (not owned); the tree is not
    // touched until the dialog is accepted. The form is built by realize().
    explicit clDialogPaths(clLibraryTree *pLibraryRoot, QWidget *pParent = nullptr);
    ~clDialogPaths() override;

    // Builds the form, reads the library into the working copy and the table
    // (sorted by path), connects the slots and opens the Qt settings ("LastPath").
    // A large library is read and sorted on a worker while the event loop runs,
    // the progress box up (the rows go into the table in 20 ms slices); the
    // call returns when the table is whole. A damaged library is logged ('!')
    // and leaves the table empty.
    void realize();

    // Reads one folder (a path without a final '/') for the library: its
    // attribute set, its file records and, with bExtractCovers, the cover
    // that its reader reports, written beside the music as cover.jpg or
    // cover.png unless one is there already (that one is then named in
    // *pCover). In tag mode iKind picks the reader (0 any, 1 FLAC, 2 WAV,
    // 3 AIFF, 4 DSDIFF, 5 DSF); with bStructureOnly the names of the path and
    // the folder's files alone. The three out-parameters may arrive holding
    // earlier values. False when no reader opens the folder in tag mode, for a
    // kind outside 0-5 in tag mode, or on a failure (logged '!').
    bool getPathMetadata(const QString &strPath, int iKind, QHash<QString, QString> *pAttributes,
                         QMap<QString, QHash<QString, QString>> *pFiles, QString *pCover);

    // The reader kind of an audio file name (1 FLAC, 2 WAV, 3 AIFF, 4 DSDIFF,
    // 5 DSF, by its ending in any case); false for any other name.
    static bool audioFileKind(const clString &strName, int &iKind);
    // Whether the name is a cover image: ".jpg", ".jpeg" or ".png" in any case
    // and "cover", "folder" or "sleeve" anywhere in it, in any case.
    static bool isCoverImage(const clString &strName);
    // One folder of a read tree, then its subfolders (events are served once
    // before each subfolder).
    // Reads the tree of names below strRoot into Root on a thread of its own
    // while the event loop runs; throws what the reading threw.
    void readTreeAside(clDirEntry &Root, const clString &strRoot);
    void scanDirectoryTree(clDirEntry *pEntry);
    // Reads the folder starting from what the library holds for it; a new
    // entry gets a row, a listed one is refreshed in the maps only.
    void addAudioDirectory(const QString &strPath, int iKind, QString &strCover);
    // An entry for a playlist file (album = its file name), unless listed.
    void addPlaylistEntry(const QString &strPath, const QString &strName);
    // The entry's "cover" as a file URL; nothing for a path without an entry.
    void setDirectoryCover(const QString &strPath, const QString &strCover);

public slots:
    void clickedAdd();
    void clickedScanTree();
    void clickedRemove();
    void clickedRemoveAll();
    // A click on a header section: the rows sorted by the indicator's column
    // and order as the header set them, in the order of the table's own sort;
    // a long table on a worker with the progress box moving, the rows moved
    // in slices.
    void clickedHeader(int iSection);
    // OK: the working copy written into the library tree (a large one on a
    // worker while the event loop runs, the progress box up). Writes nothing
    // while the first fill or an earlier OK's writing runs.
    void accepted();
    void itemChanged(QTableWidgetItem *pItem);

public:
    // Copies of the check boxes, taken at each Add and Scan tree.
    bool bStructureOnly = false;
    bool bExtractCovers = true;
    // The window's library root; not owned.
    clLibraryTree *pLibrary;
    // The working copy of the library.
    tmapDirectoryAttributes mapDirectoryAttributes;
    tmapDirectoryFiles mapDirectoryFiles;
    // Where the folder choosers start.
    QString strLastPath;
    // Group "PathsDialog" of the program's Qt settings; a child of the dialog.
    QSettings *pSettings = nullptr;

private:
    void setHeaders();
    void connectItemChanged();
    void disconnectItemChanged();
    // Appends a row of the four texts of an entry (sorting must be off).
    void appendRow(const QString &strPath, const QHash<QString, QString> &hashAttributes);

    // What realize read, and what it could not read.
    std::unique_ptr<clLibraryDocument> pDocument;
    // While a worker fills the working copy from the library tree or writes it
    // back: OK then writes nothing (the copy holds no edit yet, or the same
    // copy is being written).
    bool bBusy = false;
};
