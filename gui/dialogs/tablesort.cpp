// The sort of a long table off the GUI thread.
#include "gui/dialogs/tablesort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Time the GUI thread moves rows before it serves the event loop once, in ms.
constexpr qint64 kSliceMs = 20;

} // namespace

void sortTableAside(QTableWidget *pTable, int iColumn, Qt::SortOrder eOrder)
{
    const int iRows = pTable->rowCount();
    const int iColumns = pTable->columnCount();

    // Copies of the sort column's items, compared on the worker: the table's
    // own are not touched off the GUI thread.
    std::vector<std::unique_ptr<QTableWidgetItem>> vecCopies;
    std::vector<std::pair<const QTableWidgetItem *, int>> vecSortable;
    std::vector<int> vecUnsortable;
    vecCopies.reserve(static_cast<size_t>(iRows));
    vecSortable.reserve(static_cast<size_t>(iRows));
    for (int iRow = 0; iRow < iRows; iRow++) {
        const QTableWidgetItem *pItem = iColumn >= 0 ? pTable->item(iRow, iColumn) : nullptr;
        if (pItem == nullptr) {
            vecUnsortable.push_back(iRow);
            continue;
        }
        vecCopies.push_back(std::make_unique<QTableWidgetItem>(*pItem));
        vecSortable.emplace_back(vecCopies.back().get(), iRow);
    }

    std::exception_ptr pFailure;
    QEventLoop Loop;
    std::thread Sorter([&] {
        try {
            // The comparison of QTableWidget's own sort.
            if (eOrder == Qt::AscendingOrder)
                std::stable_sort(
                    vecSortable.begin(), vecSortable.end(),
                    [](const auto &Left, const auto &Right) { return *Left.first < *Right.first; });
            else
                std::stable_sort(
                    vecSortable.begin(), vecSortable.end(),
                    [](const auto &Left, const auto &Right) { return *Right.first < *Left.first; });
        } catch (...) {
            pFailure = std::current_exception();
        }
        QMetaObject::invokeMethod(&Loop, "quit", Qt::QueuedConnection);
    });
    Loop.exec();
    Sorter.join();

    if (!pFailure) {
        // The items move to their rows in slices, the event loop served between.
        std::vector<int> vecFrom;
        vecFrom.reserve(static_cast<size_t>(iRows));
        for (const auto &Entry : vecSortable)
            vecFrom.push_back(Entry.second);
        vecFrom.insert(vecFrom.end(), vecUnsortable.begin(), vecUnsortable.end());
        std::vector<QTableWidgetItem *> vecItems(static_cast<size_t>(iRows) * iColumns);
        QElapsedTimer Slice;
        Slice.start();
        for (int iRow = 0; iRow < iRows; iRow++) {
            for (int iCell = 0; iCell < iColumns; iCell++)
                vecItems[static_cast<size_t>(iRow) * iColumns + iCell] =
                    pTable->takeItem(iRow, iCell);
            if (Slice.hasExpired(kSliceMs)) {
                QCoreApplication::processEvents();
                Slice.restart();
            }
        }
        for (int iRow = 0; iRow < iRows; iRow++) {
            const size_t uFrom = static_cast<size_t>(vecFrom[static_cast<size_t>(iRow)]) * iColumns;
            for (int iCell = 0; iCell < iColumns; iCell++)
                if (vecItems[uFrom + iCell] != nullptr)
                    pTable->setItem(iRow, iCell, vecItems[uFrom + iCell]);
            if (Slice.hasExpired(kSliceMs)) {
                QCoreApplication::processEvents();
                Slice.restart();
            }
        }
    }

    // Sorting switched on sorts by the header's indicator: by no column the
    // rows stay as they are. The indicator is then set without a sort.
    QHeaderView *pHeader = pTable->horizontalHeader();
    {
        const QSignalBlocker Blocker(pHeader);
        pHeader->setSortIndicator(pFailure ? iColumn : -1, eOrder);
    }
    pTable->setSortingEnabled(true);
    {
        const QSignalBlocker Blocker(pHeader);
        pHeader->setSortIndicator(iColumn, eOrder);
    }
}
