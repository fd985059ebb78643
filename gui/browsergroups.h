#pragma once
// clBrowserGroups: the source browser's entries for a search mask and the
// field filters, gathered from a library tree, grouped (artist, performer,
// album) and in the order the browser shows them, with the browser's cover
// map and the view model's artist map. Made without a widget, so any thread
// can make it; the browser's items are made from it afterwards (all at
// once, or an artist's entries when it is opened). An album is held as its
// directory element and number, its texts read from the tree when needed.
//
// clCoverMap: every library directory's path -> its cover's URL, held as an
// index into the library tree.
//
// clBrowserGatherer: one gathering on a thread of its own.
//
// clBackgroundRelease: frees what it is given on a thread of its own.
#include <QHash>
#include <QObject>
#include <QRegExp>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gui/dialogs/librarytree.h"
#include "gui/transportitem.h"

// What the browser shows: the search mask, the field filters (see
// clLibraryMatcher), the CD entry's text (ordered among the artists) and
// whether the view model's map is wanted.
struct stBrowserQuery {
    QString strMask;
    QRegExp rxArtist, rxPerformer, rxAlbum;
    QString strCD;
    bool bModel = false;
};

class clCoverMap {
public:
    // The cover URL of the directory with that path ("file://..." for a
    // "cover" attribute, else the empty text); false for no directory of
    // that path. The last directory of a path repeated counts.
    bool Find(const QString &strPath, QString &strCover) const;
    // Sets a path's cover; it counts before the library's.
    void Insert(const QString &strPath, const QString &strCover)
    {
        hashSet.insert(strPath, strCover);
    }
    void Clear() { *this = clCoverMap(); }

private:
    friend class clBrowserGroups;
    // A directory as the index holds it: the hash of its path (qHash of
    // the path's text) and its element.
    struct stIndexed {
        uint32_t uHash;
        uint32_t uDirectory;
        bool operator<(const stIndexed &Other) const
        {
            return uHash != Other.uHash ? uHash < Other.uHash : uDirectory < Other.uDirectory;
        }
    };
    // Puts the index in order once it is complete.
    void Seal();

    std::shared_ptr<const clLibraryTree> pLibrary;
    std::vector<stIndexed> vecIndex;
    QHash<QString, QString> hashSet;
};

class clBrowserGroups {
public:
    // An entry below an artist or a performer: an album (its directory
    // element and the N of its " (N)" name, 0 for none) or, below an
    // artist, a performer (its index in vecPerformers, uNumber kPerformer).
    struct stEntry {
        uint32_t uIndex;
        uint32_t uNumber;
    };
    static constexpr uint32_t kPerformer = UINT32_MAX;
    struct stPerformer {
        QString strName;
        std::vector<stEntry> vecAlbums; // in the browser's order
    };
    struct stArtist {
        QString strName;
        std::vector<stEntry> vecChildren; // performers and albums, in the browser's order
        std::vector<stPerformer> vecPerformers;
    };

    // Gathers the library's entries for the query into Groups (which must be
    // empty) from the tree, which must stay unchanged meanwhile. Throws
    // clXXml for a directory without "path" (the cover map then holds the
    // directories before it); returns false, the groups incomplete, once
    // *pbCancel is set.
    static bool Gather(const stBrowserQuery &Query,
                       const std::shared_ptr<const clLibraryTree> &pLibrary,
                       clBrowserGroups &Groups, const std::atomic<bool> *pbCancel = nullptr);

    // The shown name and the path of an album entry.
    QString AlbumName(const stEntry &Album) const;
    QString AlbumPath(const stEntry &Album) const;

    // The artists in the browser's order; the CD entry stands before
    // vecArtists[uCDRank] (at the end when uCDRank is their count).
    std::vector<stArtist> vecArtists;
    size_t uCDRank = 0;
    // Every directory's cover, hidden ones too.
    clCoverMap Covers;
    // The view model's map, when the query wanted it (bModel).
    tmapTransports mapTransports;
    // Every entry of the map in the map's order.
    QList<clTransportItem> listModelEntries;
    bool bModel = false;
    // The tree the albums refer to.
    std::shared_ptr<const clLibraryTree> pLibrary;

private:
    // Gather, throwing out of an ordering that sees the cancel flag.
    static bool GatherOrCancel(const stBrowserQuery &Query,
                               const std::shared_ptr<const clLibraryTree> &pLibrary,
                               clBrowserGroups &Groups, const std::atomic<bool> *pbCancel);
};

class clBrowserGatherer : public QObject {
public:
    // Called on the GUI thread with the groups (complete, or as far as the
    // gathering came before the failure it threw).
    using tfnDone = std::function<void(std::shared_ptr<clBrowserGroups>, std::exception_ptr)>;

    // Starts gathering at once.
    clBrowserGatherer(stBrowserQuery NewQuery, std::shared_ptr<const clLibraryTree> pLibrary,
                      tfnDone fnNewDone, QObject *pParent);
    // Cancels the gathering and waits for its thread; nothing is handed over
    // afterwards.
    ~clBrowserGatherer() override;

private:
    const stBrowserQuery Query;
    tfnDone fnDone;
    std::atomic<bool> bCancel{false};
    std::thread Worker;
};

class clBackgroundRelease {
public:
    clBackgroundRelease() = default;
    clBackgroundRelease(const clBackgroundRelease &) = delete;
    clBackgroundRelease &operator=(const clBackgroundRelease &) = delete;
    // Waits until the last release has ended.
    ~clBackgroundRelease() { Wait(); }

    // Drops the value (its last holder, so that it is freed there) on a
    // thread, after the release before has ended. Implicitly shared values
    // are freed wherever their last reference goes.
    template <typename tValue> void Release(tValue Value)
    {
        Wait();
        Worker =
            std::thread([Held = std::move(Value)]() mutable { tValue Dropped = std::move(Held); });
    }

private:
    void Wait()
    {
        if (Worker.joinable()) Worker.join();
    }
    std::thread Worker;
};
