#pragma once
// QTransportTreeWidgetItem: every entry of the main window's source browser
// (the CD, artists, performers, albums and the tracks of an opened album).
#include <QTreeWidget>
#include <QTreeWidgetItem>

class QTransportTreeWidgetItem : public QTreeWidgetItem {
public:
    // A top-level entry of pNewTree, attached at once.
    explicit QTransportTreeWidgetItem(QTreeWidget *pNewTree);
    // A child of pParent (an entry of pNewTree), attached at once.
    QTransportTreeWidgetItem(QTreeWidget *pNewTree, QTreeWidgetItem *pParent);
    // An entry of pNewTree not attached yet (the caller inserts it).
    struct stDetached {};
    QTransportTreeWidgetItem(QTreeWidget *pNewTree, stDetached);
    ~QTransportTreeWidgetItem() override;

    // With a sort column above 0 the display texts of that column compare by
    // QString::localeAwareCompare; otherwise QTreeWidgetItem's own order.
    // Two entries that both carry a rank compare by it in column 1.
    bool operator<(const QTreeWidgetItem &Other) const override;

    // The entry's place among its siblings in the order of column 1's texts
    // (QString::localeAwareCompare), known when it was made; -1 for none.
    int iRank = -1;
    // The browser's artist whose entries are made when this one is opened
    // (its index in the browser's groups); -1 for none.
    int iPendingArtist = -1;

private:
    // The tree the entry belongs to; not owned.
    QTreeWidget *pTree;
};
