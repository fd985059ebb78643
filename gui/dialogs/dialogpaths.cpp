// The library dialog: building, editing the table, removing and accepting.
#include "gui/dialogs/dialogpaths.h"

#include <QHeaderView>
#include <QtGlobal>

#include <exception>
#include <memory>
#include <stdexcept>

#include "foundation/failure.h"
#include "foundation/log.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogs/tablesort.h"
#include "gui/dialogseam.h"

namespace {

// Above this many elements in the library tree (or entries in the working
// copy, or rows of the table) the first fill, OK's writing and a header
// click's sort run on a worker: below it each takes a few milliseconds.
constexpr size_t kAsideElements = 2000;

// Marks the working copy busy for its life.
struct clBusy {
    explicit clBusy(bool &bFlag) : bBusy(bFlag) { bBusy = true; }
    ~clBusy() { bBusy = false; }
    clBusy(const clBusy &) = delete;
    clBusy &operator=(const clBusy &) = delete;
    bool &bBusy;
};

} // namespace

clDialogPaths::clDialogPaths(clLibraryTree *pLibraryRoot, QWidget *pParent)
    : QDialog(pParent), pLibrary(pLibraryRoot)
{
}

clDialogPaths::~clDialogPaths() = default;

void clDialogPaths::setHeaders()
{
    tableWidgetPaths->setHorizontalHeaderLabels(
        {tr("Path"), tr("Artist"), tr("Album"), tr("Performer")});
}

void clDialogPaths::connectItemChanged()
{
    connect(tableWidgetPaths, &QTableWidget::itemChanged, this, &clDialogPaths::itemChanged,
            Qt::UniqueConnection);
}

void clDialogPaths::disconnectItemChanged()
{
    disconnect(tableWidgetPaths, &QTableWidget::itemChanged, this, &clDialogPaths::itemChanged);
}

void clDialogPaths::appendRow(const QString &strPath, const QHash<QString, QString> &hashAttributes)
{
    const int iRow = tableWidgetPaths->rowCount();
    tableWidgetPaths->insertRow(iRow);
    tableWidgetPaths->setItem(iRow, 0, new QTableWidgetItem(strPath));
    tableWidgetPaths->setItem(iRow, 1, new QTableWidgetItem(hashAttributes.value("artist")));
    tableWidgetPaths->setItem(iRow, 2, new QTableWidgetItem(hashAttributes.value("album")));
    tableWidgetPaths->setItem(iRow, 3, new QTableWidgetItem(hashAttributes.value("performer")));
}

void clDialogPaths::realize()
{
    setupUi(this);
    // Rows are filled whole before the table sorts them.
    tableWidgetPaths->setSortingEnabled(false);
    try {
        mapDirectoryAttributes.clear();
        mapDirectoryFiles.clear();
        setHeaders();
        if (pLibrary == nullptr) throw std::runtime_error("no library tree");
        pDocument = std::make_unique<clLibraryDocument>(pLibrary);
        tableWidgetPaths->setRowCount(0);
        // A large library is read and sorted on a worker, the progress box
        // moving (it keeps the window from input meanwhile); the dialog's
        // slots are not connected yet, so nothing else reaches the maps.
        const bool bAside = pLibrary->ElementCount() > kAsideElements;
        std::unique_ptr<clDialogProgress> pProgress;
        if (bAside) {
            pProgress = std::make_unique<clDialogProgress>(this);
            pProgress->start();
        }
        const clBusy Busy(bBusy);
        fillTableSorted(
            tableWidgetPaths,
            [this] {
                pDocument->Read(mapDirectoryAttributes, mapDirectoryFiles);
                tTableItems vecItems;
                vecItems.reserve(static_cast<size_t>(mapDirectoryAttributes.size()) * 4);
                for (auto it = mapDirectoryAttributes.constBegin();
                     it != mapDirectoryAttributes.constEnd(); ++it) {
                    vecItems.push_back(std::make_unique<QTableWidgetItem>(it.key()));
                    vecItems.push_back(
                        std::make_unique<QTableWidgetItem>(it.value().value("artist")));
                    vecItems.push_back(
                        std::make_unique<QTableWidgetItem>(it.value().value("album")));
                    vecItems.push_back(
                        std::make_unique<QTableWidgetItem>(it.value().value("performer")));
                }
                return vecItems;
            },
            0, Qt::AscendingOrder, bAside);
    } catch (...) {
        LogCurrentFailure('!', "clDialogPaths::realize(): ");
    }
    if (!tableWidgetPaths->isSortingEnabled()) {
        tableWidgetPaths->setSortingEnabled(true);
        tableWidgetPaths->sortItems(0, Qt::AscendingOrder);
    }

    connect(pushButtonAdd, &QPushButton::clicked, this, &clDialogPaths::clickedAdd);
    connect(pushButtonScanTree, &QPushButton::clicked, this, &clDialogPaths::clickedScanTree);
    connect(pushButtonRemove, &QPushButton::clicked, this, &clDialogPaths::clickedRemove);
    connect(pushButtonRemoveAll, &QPushButton::clicked, this, &clDialogPaths::clickedRemoveAll);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &clDialogPaths::accepted);
    // The header's click sorts through clickedHeader, not the view's own sort in one step.
    takeHeaderSort(tableWidgetPaths);
    connect(tableWidgetPaths->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &clDialogPaths::clickedHeader);
    connectItemChanged();

    pSettings = new QSettings("Virelmont", "Aurivale Desktop", this);
    pSettings->beginGroup("PathsDialog");
    strLastPath = pSettings->value("LastPath", QString()).toString();
}

void clDialogPaths::itemChanged(QTableWidgetItem *pItem)
{
    if (pItem == nullptr) return;
    const int iRow = pItem->row();
    if (iRow < 0) return;
    auto fnText = [&](int iColumn) {
        const QTableWidgetItem *pCell = tableWidgetPaths->item(iRow, iColumn);
        return pCell != nullptr ? pCell->text() : QString("");
    };
    const QString strPath = fnText(0);
    QHash<QString, QString> &hashEntry = mapDirectoryAttributes[strPath];
    hashEntry["artist"] = fnText(1);
    hashEntry["album"] = fnText(2);
    const QString strPerformer = fnText(3);
    if (!strPerformer.isEmpty())
        hashEntry["performer"] = strPerformer;
    else
        hashEntry.remove("performer");
}

void clDialogPaths::clickedRemove()
{
    QList<QTableWidgetItem *> listSelected = tableWidgetPaths->selectedItems();
    while (!listSelected.isEmpty()) {
        const int iRow = listSelected.first()->row();
        if (iRow < 0) {
            qWarning("clDialogPaths::clickedRemove(): invalid row");
            return;
        }
        // The entry is the row's path, whichever of its cells came first.
        const QTableWidgetItem *pPath = tableWidgetPaths->item(iRow, 0);
        const QString strPath = pPath != nullptr ? pPath->text() : QString();
        mapDirectoryAttributes.remove(strPath);
        mapDirectoryFiles.remove(strPath);
        tableWidgetPaths->removeRow(iRow);
        listSelected = tableWidgetPaths->selectedItems();
    }
}

void clDialogPaths::clickedHeader(int)
{
    // The header has set its indicator already (a click flips it before it reports the click).
    if (!tableWidgetPaths->isSortingEnabled()) return;
    const QHeaderView *pHeader = tableWidgetPaths->horizontalHeader();
    const int iColumn = pHeader->sortIndicatorSection();
    const Qt::SortOrder eOrder = pHeader->sortIndicatorOrder();
    if (tableWidgetPaths->rowCount() <= static_cast<int>(kAsideElements)) {
        // A few milliseconds: the table's own sort, which keeps the selection.
        tableWidgetPaths->sortItems(iColumn, eOrder);
        return;
    }
    // The progress box keeps the dialog from input while the rows move.
    clDialogProgress Progress(this);
    Progress.start();
    disconnectItemChanged();
    tableWidgetPaths->setSortingEnabled(false);
    sortTableAside(tableWidgetPaths, iColumn, eOrder);
    connectItemChanged();
}

void clDialogPaths::clickedRemoveAll()
{
    if (clDialogSeam::question(this, tr("Confirmation"),
                               tr("Are you sure you want to remove all entries?"),
                               QMessageBox::No) != QMessageBox::Yes)
        return;
    if (tableWidgetPaths->rowCount() <= static_cast<int>(kAsideElements)) {
        mapDirectoryAttributes.clear();
        mapDirectoryFiles.clear();
        // All rows at once: one removal per row moves the rest of the table
        // each time (minutes at 400,000 rows).
        tableWidgetPaths->clear();
        tableWidgetPaths->setRowCount(0);
        setHeaders();
        return;
    }
    // A long table's items and the old working copy are freed on a worker,
    // the progress box moving (it keeps the dialog from input meanwhile).
    clDialogProgress Progress(this);
    Progress.start();
    tmapDirectoryAttributes mapOldAttributes;
    tmapDirectoryFiles mapOldFiles;
    mapOldAttributes.swap(mapDirectoryAttributes);
    mapOldFiles.swap(mapDirectoryFiles);
    disconnectItemChanged();
    clearTableAside(tableWidgetPaths);
    connectItemChanged();
    runAside([&] {
        mapOldAttributes.clear();
        mapOldFiles.clear();
    });
}

void clDialogPaths::accepted()
{
    if (bBusy) return;
    try {
        if (pLibrary == nullptr) throw std::runtime_error("no library tree");
        if (!pDocument) pDocument = std::make_unique<clLibraryDocument>(pLibrary);
        auto fnWrite = [this] { pDocument->Write(mapDirectoryAttributes, mapDirectoryFiles); };
        // A large library is written into the tree on a worker, the progress
        // box moving (it keeps the window and the dialog from input meanwhile).
        if (pLibrary->ElementCount() > kAsideElements ||
            static_cast<size_t>(mapDirectoryAttributes.size()) > kAsideElements) {
            const clBusy Busy(bBusy);
            clDialogProgress Progress(this);
            Progress.start();
            runAside(fnWrite);
        } else {
            fnWrite();
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogPaths::accepted(): ");
    }
    if (pSettings != nullptr) pSettings->setValue("LastPath", strLastPath);
}
