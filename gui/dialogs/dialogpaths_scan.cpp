// The library dialog's Add and Scan tree: folders read from disk into the
// working copy and the table.
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QUrl>

#include <memory>

#include "foundation/failure.h"
#include "foundation/log.h"
#include "gui/dialogs/dialogpaths.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogs/tablesort.h"
#include "gui/dialogseam.h"

namespace {

// A chosen folder as an entry path: no final '/', the root keeping its own.
QString entry_path(QString strFolder)
{
    strFolder = QDir::toNativeSeparators(strFolder);
    while (strFolder.size() > 1 && strFolder.endsWith('/'))
        strFolder.chop(1);
    return strFolder;
}

} // namespace

bool clDialogPaths::audioFileKind(const clString &strName, int &iKind)
{
    static const struct {
        const char *cpEnding;
        int iKind;
    } aKinds[] = {{".flac", 1}, {".wav", 2}, {".aif", 3}, {".aiff", 3}, {".dff", 4}, {".dsf", 5}};
    const QString strText =
        QString::fromUtf8(strName.c_str(), static_cast<int>(strName.GetLength()));
    for (const auto &Kind : aKinds)
        if (strText.endsWith(Kind.cpEnding, Qt::CaseInsensitive)) {
            iKind = Kind.iKind;
            return true;
        }
    return false;
}

bool clDialogPaths::isCoverImage(const clString &strName)
{
    const QString strText =
        QString::fromUtf8(strName.c_str(), static_cast<int>(strName.GetLength()));
    if (!strText.endsWith(".jpg", Qt::CaseInsensitive) &&
        !strText.endsWith(".png", Qt::CaseInsensitive) &&
        !strText.endsWith(".jpeg", Qt::CaseInsensitive))
        return false;
    return strText.contains("cover", Qt::CaseInsensitive) ||
           strText.contains("folder", Qt::CaseInsensitive) ||
           strText.contains("sleeve", Qt::CaseInsensitive);
}

void clDialogPaths::clickedAdd()
{
    bStructureOnly = checkBoxStructure->isChecked();
    bExtractCovers = checkBoxExtractCover->isChecked();
    const QString strChosen =
        clDialogSeam::getExistingDirectory(this, tr("Select a directory to add"), strLastPath);
    if (strChosen.isEmpty()) return;
    const QString strFolder = entry_path(strChosen);
    strLastPath = strFolder;

    QHash<QString, QString> hashAttributes;
    QMap<QString, QHash<QString, QString>> mapFiles;
    QString strCover;
    if (!getPathMetadata(strFolder, 0, &hashAttributes, &mapFiles, &strCover)) return;
    if (!hashAttributes.isEmpty()) mapDirectoryAttributes[strFolder] = hashAttributes;
    if (!mapFiles.isEmpty()) mapDirectoryFiles[strFolder] = mapFiles;
    if (!strCover.isEmpty()) setDirectoryCover(strFolder, strCover);
    // A folder whose set came back empty is not stored, so it gets no row.
    if (hashAttributes.isEmpty()) return;

    disconnectItemChanged();
    tableWidgetPaths->setSortingEnabled(false);
    // A folder listed already has its row refreshed rather than a second one.
    int iRow = -1;
    for (int i = 0; i < tableWidgetPaths->rowCount() && iRow < 0; i++) {
        const QTableWidgetItem *pPath = tableWidgetPaths->item(i, 0);
        if (pPath != nullptr && pPath->text() == strFolder) iRow = i;
    }
    if (iRow < 0) {
        appendRow(strFolder, hashAttributes);
        iRow = tableWidgetPaths->rowCount() - 1;
    } else {
        const char *const acpKeys[] = {"artist", "album", "performer"};
        for (int iColumn = 1; iColumn <= 3; iColumn++)
            tableWidgetPaths->setItem(
                iRow, iColumn, new QTableWidgetItem(hashAttributes.value(acpKeys[iColumn - 1])));
    }
    // The other rows are in the header's order already (the table's sorting
    // keeps them so): only this one moves to its place.
    const QHeaderView *pHeader = tableWidgetPaths->horizontalHeader();
    sortRowIntoPlace(tableWidgetPaths, iRow, pHeader->sortIndicatorSection(),
                     pHeader->sortIndicatorOrder());
    connectItemChanged();
}

void clDialogPaths::clickedScanTree()
{
    bStructureOnly = checkBoxStructure->isChecked();
    bExtractCovers = checkBoxExtractCover->isChecked();
    const QString strChosen = clDialogSeam::getExistingDirectory(
        this, tr("Select a root of a tree to scan"), strLastPath);
    if (strChosen.isEmpty()) return;
    const QString strRoot = entry_path(strChosen);
    strLastPath = strRoot;

    auto pProgress = std::make_unique<clDialogProgress>(this);
    pProgress->start();
    QCoreApplication::processEvents();
    disconnectItemChanged();
    tableWidgetPaths->setSortingEnabled(false);
    try {
        clDirEntry Root;
        readTreeAside(Root, clString(strRoot.toUtf8().constData()));
        scanDirectoryTree(&Root);
    } catch (...) {
        LogCurrentFailure('!', "clDialogPaths::clickedScanTree(): ");
    }
    // The rows sorted again by the header's column and order, with the
    // progress box moving while a long table is sorted.
    const QHeaderView *pHeader = tableWidgetPaths->horizontalHeader();
    sortTableAside(tableWidgetPaths, pHeader->sortIndicatorSection(),
                   pHeader->sortIndicatorOrder());
    connectItemChanged();
    pProgress.reset();
}

void clDialogPaths::readTreeAside(clDirEntry &Root, const clString &strRoot)
{
    // The whole tree of names is read on a thread of its own while the event
    // loop runs on (the progress box moves, the window repaints and answers);
    // the progress box is modal, so the dialog takes no input meanwhile.
    runAside([&] { Root.ReadTree(strRoot); });
}

void clDialogPaths::scanDirectoryTree(clDirEntry *pEntry)
{
    const clString &strFolder = pEntry->strPath;
    QString strPath = QString::fromUtf8(strFolder.c_str(), static_cast<int>(strFolder.GetLength()));
    if (strPath.size() > 1 && strPath.endsWith('/')) strPath.chop(1);
    QString strCover;

    for (const auto &File : pEntry->mapFiles)
        if (isCoverImage(File.first)) {
            const clString strFile = strFolder + File.first;
            strCover = QString::fromUtf8(strFile.c_str(), static_cast<int>(strFile.GetLength()));
            break;
        }
    for (const auto &File : pEntry->mapFiles) {
        int iKind = 0;
        if (audioFileKind(File.first, iKind)) {
            addAudioDirectory(strPath, iKind, strCover);
            break;
        }
    }
    if (!strCover.isEmpty()) setDirectoryCover(strPath, strCover);

    for (const auto &File : pEntry->mapFiles) {
        if (!File.first.EndsWithNoCase(".pls") && !File.first.EndsWithNoCase(".m3u") &&
            !File.first.EndsWithNoCase(".m3u8"))
            continue;
        const clString strFile = strFolder + File.first;
        addPlaylistEntry(
            QString::fromUtf8(strFile.c_str(), static_cast<int>(strFile.GetLength())),
            QString::fromUtf8(File.first.c_str(), static_cast<int>(File.first.GetLength())));
    }
    for (const auto &Dir : pEntry->mapDirs) {
        QCoreApplication::processEvents();
        scanDirectoryTree(Dir.second);
    }
}

void clDialogPaths::addAudioDirectory(const QString &strPath, int iKind, QString &strCover)
{
    const bool bExisted = mapDirectoryAttributes.contains(strPath);
    QHash<QString, QString> hashAttributes = mapDirectoryAttributes.value(strPath);
    QMap<QString, QHash<QString, QString>> mapFiles = mapDirectoryFiles.value(strPath);
    if (!getPathMetadata(strPath, iKind, &hashAttributes, &mapFiles, &strCover)) return;
    if (!hashAttributes.isEmpty()) mapDirectoryAttributes[strPath] = hashAttributes;
    if (!mapFiles.isEmpty()) mapDirectoryFiles[strPath] = mapFiles;
    if (!hashAttributes.isEmpty() && !bExisted) appendRow(strPath, hashAttributes);
}

void clDialogPaths::addPlaylistEntry(const QString &strPath, const QString &strName)
{
    if (mapDirectoryAttributes.contains(strPath)) return;
    QHash<QString, QString> hashAttributes;
    hashAttributes["album"] = strName;
    mapDirectoryAttributes[strPath] = hashAttributes;
    appendRow(strPath, hashAttributes);
}

void clDialogPaths::setDirectoryCover(const QString &strPath, const QString &strCover)
{
    auto it = mapDirectoryAttributes.find(strPath);
    if (it == mapDirectoryAttributes.end()) return;
    (*it)["cover"] = QUrl::fromLocalFile(strCover).toString();
}
