#pragma once
// clTransportItem: one library directory as the source browser hands it to
// the QML view model, the row of its transport and album lists.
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
