#pragma once
// clTransportItem: one library directory as the source browser hands it to
// the QML view model, the row of its transport and album lists; clTransportKey
// and tmapTransports: the artist map the browser hands over, in the locale's
// order of the artists.
#include <QList>
#include <QMap>
#include <QString>

class clTransportItem {
public:
    clTransportItem() = default;
    clTransportItem(const QString &strPath, const QString &strArtist, const QString &strAlbum,
                    const QString &strPerformer, const QString &strCover)
        : path(strPath), artist(strArtist), album(strAlbum), performer(strPerformer),
          cover(strCover)
    {
    }
    clTransportItem(const clTransportItem &) = default;
    clTransportItem &operator=(const clTransportItem &) = default;
    virtual ~clTransportItem() = default;

    QString path;
    QString artist;
    // The library's album name (never the " (N)" form of the browser).
    QString album;
    QString performer;
    // The text of the cover image's URL.
    QString cover;
};

// A key of the transports map: an artist's name, ordered by
// QString::localeAwareCompare (a QMap<QString, ...> orders by code units).
// Two names the locale ranks equal are ordered by code units, so distinct
// artists always stay distinct keys.
class clTransportKey {
public:
    clTransportKey() = default;
    clTransportKey(const QString &strText) : text(strText) {}
    clTransportKey(const char *cpText) : text(QString::fromUtf8(cpText)) {}

    bool operator<(const clTransportKey &Other) const
    {
        const int iOrder = QString::localeAwareCompare(text, Other.text);
        return iOrder != 0 ? iOrder < 0 : text < Other.text;
    }
    bool operator==(const clTransportKey &Other) const { return text == Other.text; }

    QString text;
};

// Artist (the empty text for directories without one) -> that artist's
// directories in library document order.
using tmapTransports = QMap<clTransportKey, QList<clTransportItem>>;
