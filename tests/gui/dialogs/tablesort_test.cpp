// The table sort off the GUI thread: the order of QTableWidget's own sort,
// row for row, for long tables by each column and order, while a 20 ms timer
// on the GUI thread keeps firing.
#include "gui/dialogs/tablesort.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

        QElapsedTimer Clock;
        qint64 iLast = 0, iLongest = 0;
        int iTicks = 0;
        QTimer Timer;
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [&] {
            const qint64 iNow = Clock.elapsed();
            iLongest = std::max(iLongest, iNow - iLast);
            iLast = iNow;
            iTicks++;
        });
        Clock.start();
        Timer.start();
        sortTableAside(&Table, Case.iColumn, Case.eOrder);
        const qint64 iEnd = Clock.elapsed();
        iLongest = std::max(iLongest, iEnd - iLast);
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

} // namespace
