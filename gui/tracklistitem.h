#pragma once
// The plain rows the track list hands to the QML view model: clTrackListItem
// (one track of the current source) and clKeyValue (a shown text with the
// datum behind it: playlist entries, and the name/value lists of the model).
#include <QString>
#include <QVariant>

#include <cstdint>

class clTrackListItem {
public:
    clTrackListItem() = default;
    clTrackListItem(uint32_t uTrack, const QString &strSong, const QString &strTime)
        : track(uTrack), song(strSong), time(strTime)
    {
    }
    clTrackListItem(const clTrackListItem &) = default;
    clTrackListItem &operator=(const clTrackListItem &) = default;
    virtual ~clTrackListItem() = default;

    // The track index of the source.
    uint32_t track = 0;
    // The track's title.
    QString song;
    // Its length as "%1:%2": plain minutes, two-digit seconds.
    QString time;
};

class clKeyValue {
public:
    clKeyValue() = default;
    clKeyValue(const QString &strKey, const QVariant &varValue) : key(strKey), value(varValue) {}
    clKeyValue(const clKeyValue &) = default;
    clKeyValue &operator=(const clKeyValue &) = default;
    virtual ~clKeyValue() = default;

    // The text shown for the row.
    QString key;
    // The datum behind it (int, double or QString, as the row's maker stores it).
    QVariant value;
};
