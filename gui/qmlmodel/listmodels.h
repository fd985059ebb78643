#pragma once
// The list models the player model publishes to the QML view: read-only
// QAbstractListModels whose rows are replaced only as a whole (a model
// reset), read by QML through their role names. Roles count up from
// Qt::UserRole (256) in the order given; no other role, Qt::DisplayRole
// included, is served, and an invalid index or a row past the end gives an
// invalid QVariant.
//
//   clFilterList     "name", "value"  conversion filters (PCM or SDM table)
//   clDitherList     "name", "value"  dithers (PCM) or modulators (SDM)
//   clModeList       "name", "value"  "PCM", "SDM"
//   clVolumeList     "name", "value"  whole dB steps, loudest first
//   clTransportList  "path", "artist", "album", "performer", "cover"
//   clArtistList     "name", "artist"
//   clSongList       "name", "song"
//   clPlayList       "name", "path"
//   clTrackList      "track", "song", "time"
#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>

#include <initializer_list>

#include "gui/tracklistitem.h"
#include "gui/transportitem.h"

// The shared part of the family: the rows, the role table and the reset.
template <typename Row> class clRowListModel : public QAbstractListModel {
public:
    // The number of rows, whatever the parent index.
    int rowCount(const QModelIndex & = QModelIndex()) const override { return rows.size(); }
    QHash<int, QByteArray> roleNames() const override { return roles; }
    // The record of a row, or null when iRow is not a row of the list.
    const Row *item(int iRow) const
    {
        return (iRow >= 0 && iRow < rows.size()) ? &rows[iRow] : nullptr;
    }

protected:
    clRowListModel(QObject *pParent, std::initializer_list<const char *> listRoleNames)
        : QAbstractListModel(pParent)
    {
        int iRole = Qt::UserRole;
        for (const char *cpName : listRoleNames)
            roles.insert(iRole++, QByteArray(cpName));
    }
    // The row of a valid index inside the list, else null.
    const Row *rowOf(const QModelIndex &Index) const
    {
        if (!Index.isValid() || Index.row() < 0 || Index.column() < 0 || Index.row() >= rows.size())
            return nullptr;
        return &rows[Index.row()];
    }
    // Replaces every row inside one model reset, also with an equal list.
    void resetRows(const QList<Row> &listItems)
    {
        beginResetModel();
        rows = listItems;
        endResetModel();
    }

    QList<Row> rows;
    QHash<int, QByteArray> roles;
};

// The seven name/value models: role 256 the key, 257 the stored value.
class clKeyValueListModel : public clRowListModel<clKeyValue> {
public:
    QVariant data(const QModelIndex &Index, int iRole) const override;

protected:
    clKeyValueListModel(QObject *pParent, const char *cpValueRole)
        : clRowListModel<clKeyValue>(pParent, {"name", cpValueRole})
    {
    }
};

class clFilterList : public clKeyValueListModel {
    Q_OBJECT
public:
    // Starts with the PCM filter rows.
    explicit clFilterList(QObject *pParent = nullptr);
    // Mode 1 (SDM) shows the oversampling filters, every other mode the PCM ones.
    virtual void setMode(int iMode);

private:
    void fillPCM();
    void fillSDM();
};

class clDitherList : public clKeyValueListModel {
    Q_OBJECT
public:
    // Starts with the PCM dither rows.
    explicit clDitherList(QObject *pParent = nullptr);
    // Mode 1 (SDM) shows the modulators, every other mode the dithers.
    virtual void setMode(int iMode);

private:
    void fillPCM();
    void fillSDM();
};

class clModeList : public clKeyValueListModel {
    Q_OBJECT
public:
    explicit clModeList(QObject *pParent = nullptr);
};

class clVolumeList : public clKeyValueListModel {
    Q_OBJECT
public:
    // Starts with 0 down to -96 dB.
    explicit clVolumeList(QObject *pParent = nullptr);
    // One row per whole dB from iMax down to iMin (none when iMax < iMin): key the
    // decimal text, value the number as a double. Both ends are first clamped
    // to -160 .. +20 dB, the range the settings allow.
    virtual void setRange(int iMin, int iMax);
    virtual void setItems(const QList<clKeyValue> &listItems);
    // The first row whose value is dDb (within 2^-52), or -1.
    virtual int indexOf(double dDb) const;

private:
    void fillRange(int iMin, int iMax);
};

class clTransportList : public clRowListModel<clTransportItem> {
    Q_OBJECT
public:
    explicit clTransportList(QObject *pParent = nullptr);
    QVariant data(const QModelIndex &Index, int iRole) const override;
    virtual void setItems(const QList<clTransportItem> &listItems);
};

class clArtistList : public clKeyValueListModel {
    Q_OBJECT
public:
    explicit clArtistList(QObject *pParent = nullptr);
    virtual void setItems(const QList<clKeyValue> &listItems);
};

class clSongList : public clKeyValueListModel {
    Q_OBJECT
public:
    explicit clSongList(QObject *pParent = nullptr);
    virtual void setItems(const QList<clKeyValue> &listItems);
};

class clPlayList : public clKeyValueListModel {
    Q_OBJECT
public:
    explicit clPlayList(QObject *pParent = nullptr);
    virtual void setItems(const QList<clKeyValue> &listItems);
};

class clTrackList : public clRowListModel<clTrackListItem> {
    Q_OBJECT
public:
    explicit clTrackList(QObject *pParent = nullptr);
    QVariant data(const QModelIndex &Index, int iRole) const override;
    virtual void setItems(const QList<clTrackListItem> &listItems);
};
