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
    ~QTransportTreeWidgetItem() override;

    // With a sort column above 0 the display texts of that column compare by
    // QString::localeAwareCompare; otherwise QTreeWidgetItem's own order.
    bool operator<(const QTreeWidgetItem &Other) const override;

private:
    // The tree the entry belongs to; not owned.
    QTreeWidget *pTree;
};
