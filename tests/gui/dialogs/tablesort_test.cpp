// The table sort off the GUI thread: the order of QTableWidget's own sort,
// row for row, for long tables by each column and order, while a 20 ms timer
// on the GUI thread keeps firing; the table filled sorted from rows made on a
// worker, and one changed row moved to its place, against the same.
#include "gui/dialogs/tablesort.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tests/support/event_gaps.h"
#include "tests/support/qt_application.h"

namespace {

constexpr int kRows = 10005;

// Texts with repeats (the sort must keep their rows' order), case and accents
// (the locale's order), numbers as texts, and empty cells; every eleventh row
// has no item in column 2 at all.
void Fill(QTableWidget &Table)
{
    const char *const acpWords[] = {"Zebra", "apple", "Äpfel",  "banana", "Banana", "",
                                    "10",    "9",     "éclair", "Eclair", "zebra"};
    Table.setColumnCount(4);
    Table.setRowCount(kRows);
    for (int iRow = 0; iRow < kRows; iRow++) {
        const QString strPath = QString("/music/%1/album %2").arg(kRows - iRow).arg(iRow % 97);
        Table.setItem(iRow, 0, new QTableWidgetItem(strPath));
        Table.setItem(iRow, 1, new QTableWidgetItem(QString::fromUtf8(acpWords[iRow % 11])));
        if (iRow % 11 != 3)
            Table.setItem(iRow, 2,
                          new QTableWidgetItem(QString::fromUtf8(acpWords[(iRow / 7) % 11])));
        Table.setItem(iRow, 3, new QTableWidgetItem(QString::number(iRow % 13)));
        // The row's identity, which the comparison does not see.
        Table.item(iRow, 0)->setData(Qt::UserRole, iRow);
    }
}

QStringList Rows(const QTableWidget &Table)
{
    QStringList listRows;
    for (int iRow = 0; iRow < Table.rowCount(); iRow++) {
        QStringList listCells{Table.item(iRow, 0)->data(Qt::UserRole).toString()};
        for (int iColumn = 0; iColumn < Table.columnCount(); iColumn++) {
            const QTableWidgetItem *pItem = Table.item(iRow, iColumn);
            listCells << (pItem != nullptr ? pItem->text() : "<none>");
        }
        listRows << listCells.join('|');
    }
    return listRows;
}

TEST(TableSort, TheOrderOfTheTablesOwnSortWhileTheEventLoopRuns)
{
    test_qt_application();
    const struct {
        int iColumn;
        Qt::SortOrder eOrder;
    } aCases[] = {{0, Qt::AscendingOrder}, {1, Qt::AscendingOrder},  {1, Qt::DescendingOrder},
                  {2, Qt::AscendingOrder}, {2, Qt::DescendingOrder}, {3, Qt::DescendingOrder}};
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.iColumn);
        SCOPED_TRACE(Case.eOrder);
        QTableWidget Expected, Table;
        Fill(Expected);
        QElapsedTimer OneStep;
        OneStep.start();
        Expected.sortItems(Case.iColumn, Case.eOrder);
        const qint64 iOneStep = OneStep.elapsed();
        Fill(Table);
        Table.setSortingEnabled(false);

        clEventGaps Gaps;
        sortTableAside(&Table, Case.iColumn, Case.eOrder);
        Gaps.Stop();
        const qint64 iEnd = Gaps.Elapsed(), iLongest = Gaps.Longest();
        const int iTicks = Gaps.Ticks();
        std::printf("sort of %d rows by column %d: %lld ms, longest event-loop gap %lld ms "
                    "(%d ticks); the table's own sort %lld ms\n",
                    kRows, Case.iColumn, static_cast<long long>(iEnd),
                    static_cast<long long>(iLongest), iTicks, static_cast<long long>(iOneStep));
        // A generous bound: the sort made on the GUI thread stops it far longer, the
        // whole of its time (measured here on the twin, so that a slow build or a
        // loaded machine moves both).
        EXPECT_LT(iLongest, std::max<qint64>(400, iOneStep));

        EXPECT_EQ(Rows(Table), Rows(Expected));
        EXPECT_TRUE(Table.isSortingEnabled());
        EXPECT_EQ(Table.horizontalHeader()->sortIndicatorSection(), Case.iColumn);
        EXPECT_EQ(Table.horizontalHeader()->sortIndicatorOrder(), Case.eOrder);
        // The table sorts itself on as before: an edited cell moves to its place.
        const QString strLast = Expected.item(kRows / 2, Case.iColumn)->text();
        Table.item(0, Case.iColumn)->setText(strLast);
        int iSorted = 1;
        for (int iRow = 1; iRow < kRows; iRow++) {
            const QTableWidgetItem *pBefore = Table.item(iRow - 1, Case.iColumn);
            const QTableWidgetItem *pAfter = Table.item(iRow, Case.iColumn);
            if (pBefore == nullptr || pAfter == nullptr) continue;
            iSorted +=
                Case.eOrder == Qt::AscendingOrder ? !(*pAfter < *pBefore) : !(*pBefore < *pAfter);
        }
        EXPECT_EQ(iSorted + (Case.iColumn == 2 ? kRows / 11 + 1 : 0), kRows);
    }
}

// The longest gap of a 20 ms timer on the GUI thread while fnStep runs, in ms.
template <typename tStep> qint64 LongestGap(tStep fnStep)
{
    clEventGaps Gaps;
    fnStep();
    Gaps.Stop();
    return Gaps.Longest();
}

// The rows of Fill as items, row after row.
tTableItems Items()
{
    QTableWidget Source;
    Fill(Source);
    tTableItems vecItems;
    for (int iRow = 0; iRow < kRows; iRow++)
        for (int iColumn = 0; iColumn < 4; iColumn++)
            vecItems.emplace_back(Source.takeItem(iRow, iColumn));
    return vecItems;
}

TEST(TableSort, AFillMadeOnAWorkerGivesTheOrderOfAppendingAndTheTablesOwnSort)
{
    test_qt_application();
    const struct {
        int iColumn;
        Qt::SortOrder eOrder;
        bool bAside;
    } aCases[] = {{0, Qt::AscendingOrder, true},
                  {2, Qt::DescendingOrder, true},
                  {1, Qt::AscendingOrder, false}};
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.iColumn);
        SCOPED_TRACE(Case.bAside);
        QTableWidget Expected, Table;
        Fill(Expected);
        QElapsedTimer OneStep;
        OneStep.start();
        Expected.sortItems(Case.iColumn, Case.eOrder);
        const qint64 iOneStep = OneStep.elapsed();
        Table.setColumnCount(4);
        Table.setSortingEnabled(false);
        const qint64 iLongest = LongestGap(
            [&] { fillTableSorted(&Table, Items, Case.iColumn, Case.eOrder, Case.bAside); });
        std::printf("fill of %d rows by column %d (%s): longest event-loop gap %lld ms; the "
                    "table's own sort %lld ms\n",
                    kRows, Case.iColumn, Case.bAside ? "aside" : "at once",
                    static_cast<long long>(iLongest), static_cast<long long>(iOneStep));
        // The making of the rows and their sort (on the twin: the sort alone) off
        // the GUI thread: a generous bound, as above.
        if (Case.bAside) {
            EXPECT_LT(iLongest, std::max<qint64>(400, iOneStep));
        }
        EXPECT_EQ(Rows(Table), Rows(Expected));
        EXPECT_TRUE(Table.isSortingEnabled());
        EXPECT_EQ(Table.horizontalHeader()->sortIndicatorSection(), Case.iColumn);
        EXPECT_EQ(Table.horizontalHeader()->sortIndicatorOrder(), Case.eOrder);
    }

    // A failure of the making is thrown on and leaves the table as it was.
    QTableWidget Table;
    Table.setColumnCount(4);
    Table.setSortingEnabled(false);
    EXPECT_THROW(fillTableSorted(
                     &Table, []() -> tTableItems { throw std::runtime_error("made nothing"); }, 0,
                     Qt::AscendingOrder, true),
                 std::runtime_error);
    EXPECT_EQ(Table.rowCount(), 0);
    EXPECT_FALSE(Table.isSortingEnabled());
}

TEST(TableSort, OneChangedRowMovesWhereTheTablesOwnSortPutsIt)
{
    test_qt_application();
    // Few distinct texts, so that most rows compare equal to the moved one; in
    // column 2 every eleventh row has no item.
    const struct {
        int iColumn;
        Qt::SortOrder eOrder;
        int iRow;           // the changed row, -1 for a row appended
        const char *cpText; // its new text in the column, null for no item
    } aCases[] = {
        {1, Qt::AscendingOrder, -1, "banana"},
        {1, Qt::DescendingOrder, -1, "Banana"},
        {1, Qt::AscendingOrder, 0, "Äpfel"},
        {1, Qt::AscendingOrder, 5000, "apple"},
        {1, Qt::DescendingOrder, 9000, "Zebra"},
        {1, Qt::AscendingOrder, 7000, nullptr},
        {2, Qt::AscendingOrder, -1, nullptr},
        {2, Qt::DescendingOrder, 3, "éclair"},
        {2, Qt::AscendingOrder, 100, nullptr},
        {3, Qt::DescendingOrder, 10004, "7"},
        {0, Qt::AscendingOrder, -1, "/music/5000/album 0"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.iColumn);
        SCOPED_TRACE(Case.iRow);
        SCOPED_TRACE(Case.cpText != nullptr ? Case.cpText : "<none>");
        QTableWidget Expected, Table;
        for (QTableWidget *pTable : {&Expected, &Table}) {
            Fill(*pTable);
            pTable->sortItems(Case.iColumn, Case.eOrder);
            pTable->setSortingEnabled(false);
            int iRow = Case.iRow;
            if (iRow < 0) {
                iRow = pTable->rowCount();
                pTable->insertRow(iRow);
                for (int iColumn = 0; iColumn < 4; iColumn++)
                    pTable->setItem(iRow, iColumn, new QTableWidgetItem("new"));
                pTable->item(iRow, 0)->setData(Qt::UserRole, -1);
            }
            delete pTable->takeItem(iRow, Case.iColumn);
            if (Case.cpText != nullptr)
                pTable->setItem(iRow, Case.iColumn,
                                new QTableWidgetItem(QString::fromUtf8(Case.cpText)));
            if (Case.iColumn == 0) pTable->item(iRow, 0)->setData(Qt::UserRole, -1);
        }
        const int iChanged = Case.iRow < 0 ? kRows : Case.iRow;
        Table.selectRow(iChanged);
        Table.setCurrentCell(iChanged, 1, QItemSelectionModel::NoUpdate);
        Expected.setSortingEnabled(true);
        const int iPlace = sortRowIntoPlace(&Table, iChanged, Case.iColumn, Case.eOrder);
        EXPECT_EQ(Rows(Table), Rows(Expected));
        EXPECT_EQ(Table.item(iPlace, 0)->data(Qt::UserRole),
                  Case.iRow < 0 || Case.iColumn == 0
                      ? QVariant(-1)
                      : Expected.item(iPlace, 0)->data(Qt::UserRole));
        // The row keeps its selection and the current cell.
        EXPECT_EQ(Table.currentRow(), iPlace);
        EXPECT_EQ(Table.currentColumn(), 1);
        for (int iColumn = 0; iColumn < 4; iColumn++)
            EXPECT_TRUE(Table.selectionModel()->isSelected(Table.model()->index(iPlace, iColumn)));
        EXPECT_EQ(Table.selectionModel()->selectedIndexes().size(), 4);
        EXPECT_TRUE(Table.isSortingEnabled());
        EXPECT_EQ(Table.horizontalHeader()->sortIndicatorSection(), Case.iColumn);
        EXPECT_EQ(Table.horizontalHeader()->sortIndicatorOrder(), Case.eOrder);
    }
}

} // namespace
