#pragma once
// The sort of a long table off the GUI thread: the order QTableWidget's own
// sort gives, with the comparisons made on a worker while the event loop runs.
#include <Qt>

class QTableWidget;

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
