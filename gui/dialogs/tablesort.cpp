// The sort of a long table off the GUI thread.
#include "gui/dialogs/tablesort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace {

// Time the GUI thread works on the table before it serves the event loop once, in ms.
constexpr qint64 kSliceMs = 20;
// Rows the table grows by at a time while it is filled.
constexpr int kGrowRows = 4096;

// The table property that marks its click-to-sort taken over.
constexpr const char *kHeaderSortTaken = "tableSortHeaderTaken";

// Items of a sort column with the numbers of their rows.
using tKeys = std::vector<std::pair<const QTableWidgetItem *, int>>;

// Serves the event loop once whenever a slice of work has taken its time
// (never when bServe is false).
class clSlices {
public:
    explicit clSlices(bool bServeEvents) : bServe(bServeEvents) { Slice.start(); }
    void Step()
    {
        if (!bServe || !Slice.hasExpired(kSliceMs)) return;
        QCoreApplication::processEvents();
        Slice.restart();
    }

private:
    bool bServe;
    QElapsedTimer Slice;
};

// The comparison of QTableWidget's own sort: stable, by QTableWidgetItem::operator<.
void sortKeys(tKeys &vecKeys, Qt::SortOrder eOrder)
{
    if (eOrder == Qt::AscendingOrder)
        std::stable_sort(vecKeys.begin(), vecKeys.end(), [](const auto &Left, const auto &Right) {
            return *Left.first < *Right.first;
        });
    else
        std::stable_sort(vecKeys.begin(), vecKeys.end(), [](const auto &Left, const auto &Right) {
            return *Right.first < *Left.first;
        });
}

// Switches the table's sorting on with the header's indicator at the column
// and order. Sorting switched on sorts by the indicator at once; by the
// column -1 too, which keeps the rows but passes over every cell (a third of a
// second at 400,000 rows). An indicator below -1 makes the view skip the sort,
// so it stands there while the sorting goes on and at the column only
// afterwards; with bSort it stands at the column from the start and the table
// sorts itself.
void enableSorting(QTableWidget *pTable, int iColumn, Qt::SortOrder eOrder, bool bSort)
{
    QHeaderView *pHeader = pTable->horizontalHeader();
    {
        const QSignalBlocker Blocker(pHeader);
        pHeader->setSortIndicator(bSort ? iColumn : -2, eOrder);
    }
    pTable->setSortingEnabled(true);
    // Switching the sorting on connects the view's sort to the indicator again.
    if (pTable->property(kHeaderSortTaken).toBool()) takeHeaderSort(pTable);
    {
        const QSignalBlocker Blocker(pHeader);
        pHeader->setSortIndicator(iColumn, eOrder);
    }
}

} // namespace

void takeHeaderSort(QTableWidget *pTable)
{
    pTable->setProperty(kHeaderSortTaken, true);
    // The view's sort follows the indicator through this private slot while
    // its sorting is on (there is no public way to keep the one without the other).
    QObject::disconnect(pTable->horizontalHeader(),
                        SIGNAL(sortIndicatorChanged(int, Qt::SortOrder)), pTable,
                        SLOT(_q_sortIndicatorChanged(int, Qt::SortOrder)));
}

void runAside(const std::function<void()> &fnWork)
{
    std::exception_ptr pFailure;
    QEventLoop Loop;
    std::thread Worker([&] {
        try {
            fnWork();
        } catch (...) {
            pFailure = std::current_exception();
        }
        QMetaObject::invokeMethod(&Loop, "quit", Qt::QueuedConnection);
    });
    // The loop may end early (the application quits): the work is waited for all the same.
    Loop.exec();
    Worker.join();
    if (pFailure) std::rethrow_exception(pFailure);
}

void sortTableAside(QTableWidget *pTable, int iColumn, Qt::SortOrder eOrder)
{
    const int iRows = pTable->rowCount();
    const int iColumns = pTable->columnCount();
    clSlices Slices(true);

    // Copies of the sort column's items, compared on the worker: the table's
    // own are not touched off the GUI thread.
    std::vector<std::unique_ptr<QTableWidgetItem>> vecCopies;
    tKeys vecSortable;
    std::vector<int> vecUnsortable;
    vecCopies.reserve(static_cast<size_t>(iRows));
    vecSortable.reserve(static_cast<size_t>(iRows));
    for (int iRow = 0; iRow < iRows; iRow++) {
        const QTableWidgetItem *pItem = iColumn >= 0 ? pTable->item(iRow, iColumn) : nullptr;
        if (pItem == nullptr) {
            vecUnsortable.push_back(iRow);
        } else {
            vecCopies.push_back(std::make_unique<QTableWidgetItem>(*pItem));
            vecSortable.emplace_back(vecCopies.back().get(), iRow);
        }
        Slices.Step();
    }

    bool bSorted = false;
    try {
        runAside([&] { sortKeys(vecSortable, eOrder); });
        bSorted = true;
    } catch (...) {
        // The table sorts itself below, on the GUI thread.
    }

    if (bSorted) {
        // The items move to their rows in slices, the event loop served between.
        std::vector<int> vecFrom;
        vecFrom.reserve(static_cast<size_t>(iRows));
        for (const auto &Entry : vecSortable)
            vecFrom.push_back(Entry.second);
        vecFrom.insert(vecFrom.end(), vecUnsortable.begin(), vecUnsortable.end());
        std::vector<QTableWidgetItem *> vecItems(static_cast<size_t>(iRows) * iColumns);
        for (int iRow = 0; iRow < iRows; iRow++) {
            for (int iCell = 0; iCell < iColumns; iCell++)
                vecItems[static_cast<size_t>(iRow) * iColumns + iCell] =
                    pTable->takeItem(iRow, iCell);
            Slices.Step();
        }
        for (int iRow = 0; iRow < iRows; iRow++) {
            const size_t uFrom = static_cast<size_t>(vecFrom[static_cast<size_t>(iRow)]) * iColumns;
            for (int iCell = 0; iCell < iColumns; iCell++)
                if (vecItems[uFrom + iCell] != nullptr)
                    pTable->setItem(iRow, iCell, vecItems[uFrom + iCell]);
            Slices.Step();
        }
    }
    enableSorting(pTable, iColumn, eOrder, !bSorted);
    // The copies belong to no view: freed on a worker (tens of ms at 400,000 rows).
    vecSortable.clear();
    runAside([&vecCopies] { vecCopies.clear(); });
}

void fillTableSorted(QTableWidget *pTable, const std::function<tTableItems()> &fnMake, int iColumn,
                     Qt::SortOrder eOrder, bool bAside)
{
    const int iColumns = pTable->columnCount();
    tTableItems vecItems;
    // The rows of vecItems in the order of the table.
    std::vector<int> vecOrder;
    auto fnWork = [&] {
        vecItems = fnMake();
        const size_t uRows = iColumns > 0 ? vecItems.size() / static_cast<size_t>(iColumns) : 0;
        tKeys vecSortable;
        std::vector<int> vecUnsortable;
        vecSortable.reserve(uRows);
        for (size_t uRow = 0; uRow < uRows; uRow++) {
            const QTableWidgetItem *pItem =
                iColumn >= 0 && iColumn < iColumns
                    ? vecItems[uRow * static_cast<size_t>(iColumns) + iColumn].get()
                    : nullptr;
            if (pItem == nullptr)
                vecUnsortable.push_back(static_cast<int>(uRow));
            else
                vecSortable.emplace_back(pItem, static_cast<int>(uRow));
        }
        sortKeys(vecSortable, eOrder);
        vecOrder.reserve(uRows);
        for (const auto &Entry : vecSortable)
            vecOrder.push_back(Entry.second);
        vecOrder.insert(vecOrder.end(), vecUnsortable.begin(), vecUnsortable.end());
    };
    if (bAside)
        runAside(fnWork);
    else
        fnWork();

    // The table grows a block of rows at a time, each cell set once.
    clSlices Slices(bAside);
    const int iRows = static_cast<int>(vecOrder.size());
    for (int iRow = 0; iRow < iRows; iRow++) {
        if (iRow >= pTable->rowCount()) pTable->setRowCount(std::min(iRows, iRow + kGrowRows));
        const size_t uFrom = static_cast<size_t>(vecOrder[static_cast<size_t>(iRow)]) * iColumns;
        for (int iCell = 0; iCell < iColumns; iCell++)
            if (vecItems[uFrom + iCell] != nullptr)
                pTable->setItem(iRow, iCell, vecItems[uFrom + iCell].release());
        Slices.Step();
    }
    enableSorting(pTable, iColumn, eOrder, false);
}

int sortRowIntoPlace(QTableWidget *pTable, int iRow, int iColumn, Qt::SortOrder eOrder)
{
    const int iRows = pTable->rowCount();
    const int iColumns = pTable->columnCount();
    int iPlace = iRow;
    if (iColumn >= 0 && iColumn < iColumns && iRow >= 0 && iRow < iRows) {
        // The other rows, numbered as if iRow were not there.
        const int iOthers = iRows - 1;
        auto fnOther = [&](int i) { return pTable->item(i < iRow ? i : i + 1, iColumn); };
        auto fnLess = [eOrder](const QTableWidgetItem *pLeft, const QTableWidgetItem *pRight) {
            return eOrder == Qt::AscendingOrder ? *pLeft < *pRight : *pRight < *pLeft;
        };
        // The rows with an item in the column come first.
        int iLow = 0, iHigh = iOthers;
        while (iLow < iHigh) {
            const int iMiddle = iLow + (iHigh - iLow) / 2;
            if (fnOther(iMiddle) != nullptr)
                iLow = iMiddle + 1;
            else
                iHigh = iMiddle;
        }
        const int iSortable = iLow;
        // The range of the rows that compare equal to this one.
        int iFirst = iSortable, iEnd = iOthers;
        if (const QTableWidgetItem *pKey = pTable->item(iRow, iColumn)) {
            iLow = 0;
            iHigh = iSortable;
            while (iLow < iHigh) {
                const int iMiddle = iLow + (iHigh - iLow) / 2;
                if (fnLess(fnOther(iMiddle), pKey))
                    iLow = iMiddle + 1;
                else
                    iHigh = iMiddle;
            }
            iFirst = iLow;
            iHigh = iSortable;
            while (iLow < iHigh) {
                const int iMiddle = iLow + (iHigh - iLow) / 2;
                if (!fnLess(pKey, fnOther(iMiddle)))
                    iLow = iMiddle + 1;
                else
                    iHigh = iMiddle;
            }
            iEnd = iLow;
        }
        // A stable sort keeps the order among equal rows.
        iPlace = std::min(std::max(iRow, iFirst), iEnd);
    }

    if (iPlace != iRow) {
        QItemSelectionModel *pSelection = pTable->selectionModel();
        const QAbstractItemModel *pModel = pTable->model();
        const bool bCurrent = pTable->currentRow() == iRow;
        const int iCurrentColumn = pTable->currentColumn();
        std::vector<QTableWidgetItem *> vecCells(static_cast<size_t>(iColumns));
        std::vector<bool> vecSelected(static_cast<size_t>(iColumns));
        for (int iCell = 0; iCell < iColumns; iCell++) {
            vecSelected[static_cast<size_t>(iCell)] =
                pSelection != nullptr && pSelection->isSelected(pModel->index(iRow, iCell));
            vecCells[static_cast<size_t>(iCell)] = pTable->takeItem(iRow, iCell);
        }
        pTable->removeRow(iRow);
        pTable->insertRow(iPlace);
        for (int iCell = 0; iCell < iColumns; iCell++) {
            if (vecCells[static_cast<size_t>(iCell)] != nullptr)
                pTable->setItem(iPlace, iCell, vecCells[static_cast<size_t>(iCell)]);
            if (vecSelected[static_cast<size_t>(iCell)])
                pSelection->select(pModel->index(iPlace, iCell), QItemSelectionModel::Select);
        }
        if (bCurrent) pTable->setCurrentCell(iPlace, iCurrentColumn, QItemSelectionModel::NoUpdate);
    }
    enableSorting(pTable, iColumn, eOrder, false);
    return iPlace;
}

void clearTableAside(QTableWidget *pTable)
{
    const int iRows = pTable->rowCount();
    const int iColumns = pTable->columnCount();
    clSlices Slices(true);
    // A taken item belongs to no view, so nothing of the table is reached when it is deleted.
    std::vector<QTableWidgetItem *> vecItems;
    vecItems.reserve(static_cast<size_t>(iRows) * iColumns);
    for (int iRow = 0; iRow < iRows; iRow++) {
        for (int iCell = 0; iCell < iColumns; iCell++)
            if (QTableWidgetItem *pItem = pTable->takeItem(iRow, iCell)) vecItems.push_back(pItem);
        Slices.Step();
    }
    pTable->setRowCount(0);
    runAside([&vecItems] {
        for (QTableWidgetItem *pItem : vecItems)
            delete pItem;
    });
}
