#pragma once
// The sort of a long table off the GUI thread: the order QTableWidget's own
// sort gives, with the comparisons made on a worker while the event loop runs,
// and the rows moved in slices between which the event loop is served.
#include <Qt>

#include <functional>
#include <memory>
#include <vector>

class QTableWidget;
class QTableWidgetItem;

// The cells of rows for a table, row after row, one item per column of the
// table (null for a cell without an item).
using tTableItems = std::vector<std::unique_ptr<QTableWidgetItem>>;

// Runs fnWork on a thread of its own while an event loop runs on the calling
// thread, and returns when it is done (also when the application quits
// meanwhile); throws what fnWork threw. The caller keeps the data fnWork uses
// from the event loop's handlers meanwhile.
void runAside(const std::function<void()> &fnWork);

// Sorts the rows of the table by the column, in the order
// QTableWidget::sortItems(iColumn, eOrder) gives: a stable sort by
// QTableWidgetItem::operator< of the column's items, rows without an item in
// that column last in their order. The comparisons run on a thread of their
// own while the event loop runs on (a modal progress box moves, the window
// repaints and answers); the caller keeps the table from input meanwhile.
// The table's sorting must be off and its items plain QTableWidgetItems (the
// copies compared are). On return the sorting is on, with the header's sort
// indicator at the column and order, and the table is not sorted again.
void sortTableAside(QTableWidget *pTable, int iColumn, Qt::SortOrder eOrder);

// Fills the empty table with the rows fnMake returns, in the order that
// appending them one by one and then QTableWidget::sortItems(iColumn, eOrder)
// gives. With bAside, fnMake and the sort run on a thread of their own while
// the event loop runs on, and the items go into the table in slices of about
// 20 ms, the event loop served between; the caller keeps the table from input,
// and the data fnMake reads and writes from the GUI thread, meanwhile. Without
// it all runs at once on the calling thread. fnMake's items must be plain
// QTableWidgetItems (no view yet). The table's sorting must be off; on return
// it is on, with the header's sort indicator at the column and order, and the
// table is not sorted again. What fnMake throws is thrown on, the table then
// unchanged.
void fillTableSorted(QTableWidget *pTable, const std::function<tTableItems()> &fnMake, int iColumn,
                     Qt::SortOrder eOrder, bool bAside);

// Moves row iRow to the place QTableWidget::sortItems(iColumn, eOrder) gives
// it when every other row is in that order already (as the table's own
// sorting keeps them while it is on): among the rows that compare equal, after
// those that stood above it and before those below; without an item in the
// column, among the rows without one in the same manner. Found by binary
// search, so the GUI thread is not held. The row keeps its cells and their
// selection (the table has no vertical header items). The table's sorting
// must be off; on return it is on, with the header's sort indicator at the
// column and order, and the table is not sorted again. Returns the row's new
// number.
int sortRowIntoPlace(QTableWidget *pTable, int iRow, int iColumn, Qt::SortOrder eOrder);

// Takes the table's click-to-sort over from the view: a click on a header
// section still sets the header's sort indicator as the view's own does
// (another section ascending, the same one the other way), but the table no
// longer sorts itself when the indicator changes; the caller sorts on the
// header's sectionClicked. Holds also after the functions above switch the
// sorting on again; after a QTableView::setSortingEnabled(true) of its own,
// the caller calls this again.
void takeHeaderSort(QTableWidget *pTable);

// Removes every row of the table with its items, the columns and header items
// kept. The items are taken out in slices of about 20 ms, the event loop
// served between, and deleted on a thread of their own while the event loop
// runs on; the caller keeps the table from input meanwhile.
void clearTableAside(QTableWidget *pTable);
