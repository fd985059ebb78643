// The source browser's entries gathered and ordered from the library tree,
// on any thread.
#include "gui/browsergroups.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "foundation/xml.h"
#include "gui/librarymatcher.h"

namespace {

// A null pointer, which stands for a missing attribute, becomes a null QString, so callers can
// test isEmpty() for missing and empty alike.
QString Text(const char *cpText)
{
    return cpText != nullptr ? QString::fromUtf8(cpText) : QString();
}

// A directory without this attribute is not refused: its artist, performer or album simply reads
// as empty text and is grouped under that.
QString OptionalAttribute(const clLibraryTree &Tree, clLibraryTree::tElement uElement,
                          const char *cpName)
{
    return Text(Tree.Attribute(uElement, cpName));
}

// A directory's cover URL: its "cover" attribute as a "file://" URL, or the
// empty text when it has none.
QString CoverURL(const clLibraryTree &Library, clLibraryTree::tElement uDirectory)
{
    const char *cpCover = Library.Attribute(uDirectory, "cover");
    if (cpCover == nullptr) return QString("");
    QString strCover = Text(cpCover);
    if (!strCover.startsWith("file://")) strCover.prepend("file://");
    return strCover;
}

const char *const kDefaultModelCover = "qrc:/files/qml/images/default-cover2.png";

// The directories checked between two looks at the cancel flag.
constexpr uint32_t kCancelStride = 512;

// A null flag means the work cannot be cancelled. Relaxed order is enough because the flag only
// stops work and publishes no other data.
bool Cancelled(const std::atomic<bool> *pbCancel)
{
    return pbCancel != nullptr && pbCancel->load(std::memory_order_relaxed);
}

// The names of one group while it is gathered (an artist's own albums, or
// one performer's): each shown name once. The next number to try per album
// keeps a long run of equal albums from retrying every number.
struct stNames {
    // Used as a set: only the keys are looked up.
    QHash<QString, bool> hashNames;
    QHash<QString, uint32_t> hashNextNumber;

    // The N of the album's shown name: 0 for its own name, else the first
    // free " (N)" form.
    uint32_t Add(const QString &strAlbum, QString &strName)
    {
        // With three albums "Live" the names are "Live" (0), "Live (2)" (2) and "Live (3)" (3). If
        // an album really called "Live (2)" came first, the loop finds that name taken and the
        // second "Live" becomes "Live (3)".
        strName = strAlbum;
        uint32_t uNumber = 0;
        if (hashNames.contains(strName)) {
            uint32_t n = hashNextNumber.value(strAlbum, 2);
            do {
                uNumber = n++;
                strName = strAlbum + " (" + QString::number(uNumber) + ")";
            } while (hashNames.contains(strName));
            // Stored under the plain album name, so the next equal album starts after the last
            // number given.
            hashNextNumber.insert(strAlbum, n);
        }
        hashNames.insert(strName, true);
        return uNumber;
    }
};

// An entry with its shown name, while its group is ordered.
struct stNamed {
    QString strName;
    clBrowserGroups::stEntry Entry;
};

// Thrown out of a sort once the gathering is cancelled.
struct stCancelled {};

// In the browser's order: QString::localeAwareCompare of the shown names,
// entries the locale ranks alike in the order gathered. Throws stCancelled
// once *pbCancel is set.
void Order(std::vector<stNamed> &vecNamed, const std::atomic<bool> *pbCancel)
{
    uint32_t uCompared = 0;
    // An exception is the only way out of std::stable_sort before it ends. The vector is then in
    // no defined order, so a cancelled gathering must be dropped as a whole.
    std::stable_sort(vecNamed.begin(), vecNamed.end(), [&](const stNamed &A, const stNamed &B) {
        if (++uCompared % 4096 == 0 && Cancelled(pbCancel)) throw stCancelled();
        return QString::localeAwareCompare(A.strName, B.strName) < 0;
    });
}

// Drops the shown names, which served only as sort keys; AlbumName builds an album's name again
// from its element and number.
std::vector<clBrowserGroups::stEntry> Entries(const std::vector<stNamed> &vecNamed)
{
    std::vector<clBrowserGroups::stEntry> vecEntries;
    vecEntries.reserve(vecNamed.size());
    for (const stNamed &Named : vecNamed)
        vecEntries.push_back(Named.Entry);
    return vecEntries;
}

struct stGatherPerformer {
    QString strName;
    stNames Names;
    std::vector<stNamed> vecAlbums;
};

struct stGatherArtist {
    QString strName;
    stNames Names;
    std::vector<stNamed> vecAlbums;
    std::vector<stGatherPerformer> vecPerformers;
    // Its performers and own albums in the browser's order, once ordered.
    std::vector<stNamed> vecChildren;
    // Performer name to its index in vecPerformers. An index stays valid when the vector grows,
    // where a pointer would not.
    QHash<QString, uint32_t> hashPerformers;
    // The view model's entries, in library order.
    QList<clTransportItem> listTransports;
};

} // namespace

// Returns false only when cancelled; Groups is then partly filled and its cover index unsorted.
// Any other exception passes to the caller, but only after the cover index is sorted.
bool clBrowserGroups::Gather(const stBrowserQuery &Query,
                             const std::shared_ptr<const clLibraryTree> &pNewLibrary,
                             clBrowserGroups &Groups, const std::atomic<bool> *pbCancel)
{
    try {
        if (!GatherOrCancel(Query, pNewLibrary, Groups, pbCancel)) return false;
        Groups.Covers.Seal();
        return true;
    } catch (stCancelled &) {
        return false;
    } catch (...) {
        // Find searches the index by halves, so even the covers gathered before the failure need
        // sorting to be found.
        Groups.Covers.Seal();
        throw;
    }
}

bool clBrowserGroups::GatherOrCancel(const stBrowserQuery &Query,
                                     const std::shared_ptr<const clLibraryTree> &pNewLibrary,
                                     clBrowserGroups &Groups, const std::atomic<bool> *pbCancel)
{
    // The entries hold element numbers instead of texts, so the groups must share ownership of the
    // tree they point into.
    Groups.pLibrary = pNewLibrary;
    Groups.bModel = Query.bModel;
    const clLibraryTree &Library = *pNewLibrary;
    const clLibraryMatcher Matcher(Query.strMask, Query.rxArtist, Query.rxPerformer, Query.rxAlbum);
    const QString strDefaultCover = kDefaultModelCover;
    Groups.Covers.pLibrary = pNewLibrary;
    std::vector<stGatherArtist> vecArtists;
    QHash<QString, uint32_t> hashArtists;
    uint32_t uSeen = 0;
    for (const clLibraryTree::tElement uDirectory : Library.Children(clLibraryTree::kRoot)) {
        if (++uSeen % kCancelStride == 0 && Cancelled(pbCancel)) return false;
        if (!Library.IsNamed(uDirectory, "directory")) continue;
        const char *cpPath = Library.Attribute(uDirectory, "path");
        // The path is the one attribute a directory must have. The check comes before the matcher,
        // so a hidden directory without a path also ends the gathering.
        if (cpPath == nullptr) throw clXXml("clXmlElement::GetAttribute(): not found");
        const QString strPath = Text(cpPath);
        const QString strArtist = OptionalAttribute(Library, uDirectory, "artist");
        const QString strPerformer = OptionalAttribute(Library, uDirectory, "performer");
        const QString strAlbum = OptionalAttribute(Library, uDirectory, "album");
        // The cover map holds hidden directories too.
        Groups.Covers.vecIndex.push_back({qHash(strPath), uDirectory});
        QString strModelCover = CoverURL(Library, uDirectory);
        if (strModelCover.isEmpty()) strModelCover = strDefaultCover;
        // Hidden directories leave here, before any name is given, so they use up no " (N)"
        // number: an album's number depends on the query.
        if (!Matcher.Passes(Library, uDirectory, strArtist, strPerformer, strAlbum)) continue;

        auto itArtist = hashArtists.find(strArtist);
        if (itArtist == hashArtists.end()) {
            itArtist = hashArtists.insert(strArtist, static_cast<uint32_t>(vecArtists.size()));
            vecArtists.emplace_back();
            vecArtists.back().strName = strArtist;
        }
        // This reference holds for this pass only, since a new artist in a later pass may move the
        // vector's elements.
        stGatherArtist &Artist = vecArtists[itArtist.value()];
        stNamed Album{QString(), {uDirectory, 0}};
        // An album without a performer hangs directly under its artist; the others go under their
        // performer, where names are numbered separately.
        if (strPerformer.isEmpty()) {
            Album.Entry.uNumber = Artist.Names.Add(strAlbum, Album.strName);
            Artist.vecAlbums.push_back(std::move(Album));
        } else {
            auto itPerformer = Artist.hashPerformers.find(strPerformer);
            if (itPerformer == Artist.hashPerformers.end()) {
                itPerformer = Artist.hashPerformers.insert(
                    strPerformer, static_cast<uint32_t>(Artist.vecPerformers.size()));
                Artist.vecPerformers.emplace_back();
                Artist.vecPerformers.back().strName = strPerformer;
            }
            stGatherPerformer &Performer = Artist.vecPerformers[itPerformer.value()];
            Album.Entry.uNumber = Performer.Names.Add(strAlbum, Album.strName);
            Performer.vecAlbums.push_back(std::move(Album));
        }
        // The texts the model's entries share with the groups.
        if (Query.bModel)
            Artist.listTransports.append(
                clTransportItem(strPath, Artist.strName, strAlbum, strPerformer, strModelCover));
    }

    // Each group in the browser's order; the CD among the artists.
    std::vector<stNamed> vecTop;
    vecTop.reserve(vecArtists.size() + 1);
    for (uint32_t i = 0; i < vecArtists.size(); i++) {
        if (i % kCancelStride == 0 && Cancelled(pbCancel)) return false;
        stGatherArtist &Gathered = vecArtists[i];
        vecTop.push_back({Gathered.strName, {i, 0}});
        std::vector<stNamed> vecChildren;
        vecChildren.reserve(Gathered.vecPerformers.size() + Gathered.vecAlbums.size());
        for (uint32_t j = 0; j < Gathered.vecPerformers.size(); j++) {
            stGatherPerformer &Performer = Gathered.vecPerformers[j];
            Order(Performer.vecAlbums, pbCancel);
            // kPerformer in place of an album number marks the entry as a performer, and its index
            // then counts in vecPerformers, not in the library tree. vecPerformers itself must
            // therefore keep its order from here on.
            vecChildren.push_back({Performer.strName, {j, kPerformer}});
        }
        for (stNamed &Album : Gathered.vecAlbums)
            vecChildren.push_back(std::move(Album));
        // Performers and the artist's own albums are sorted together, so they mix by name.
        Order(vecChildren, pbCancel);
        Gathered.vecChildren = std::move(vecChildren);
        // The names are needed no more.
        Gathered.vecAlbums = std::vector<stNamed>();
        Gathered.Names = stNames();
        Gathered.hashPerformers.clear();
    }
    // UINT32_MAX marks the CD, which has no place in vecArtists. Being added last, it follows an
    // artist whose name ranks equal, as the sort is stable.
    vecTop.push_back({Query.strCD, {UINT32_MAX, 0}});
    if (Cancelled(pbCancel)) return false;
    Order(vecTop, pbCancel);

    Groups.vecArtists.reserve(vecArtists.size());
    for (const stNamed &Top : vecTop) {
        if (Top.Entry.uIndex == UINT32_MAX) {
            // The rank is the number of artists placed before the CD: in the order "A", CD, "Z" it
            // is 1, and the CD itself takes no slot in vecArtists.
            Groups.uCDRank = Groups.vecArtists.size();
            continue;
        }
        stGatherArtist &Gathered = vecArtists[Top.Entry.uIndex];
        Groups.vecArtists.emplace_back();
        stArtist &Artist = Groups.vecArtists.back();
        Artist.strName = Gathered.strName;
        Artist.vecChildren = Entries(Gathered.vecChildren);
        Artist.vecPerformers.reserve(Gathered.vecPerformers.size());
        for (const stGatherPerformer &Performer : Gathered.vecPerformers)
            Artist.vecPerformers.push_back({Performer.strName, Entries(Performer.vecAlbums)});
    }
    if (Query.bModel) {
        for (stGatherArtist &Gathered : vecArtists) {
            if (Cancelled(pbCancel)) return false;
            // Artist names are unique here through hashArtists, so no insert replaces another
            // artist's list.
            Groups.mapTransports.insert(Gathered.strName, std::move(Gathered.listTransports));
        }
        // The flat list follows the map's own order, not the locale order of vecTop.
        for (auto it = Groups.mapTransports.cbegin(); it != Groups.mapTransports.cend(); ++it) {
            if (Cancelled(pbCancel)) return false;
            Groups.listModelEntries.append(it.value());
        }
    }
    return true;
}

// Covers in hashSet win over those of the library. The index must have been sorted by Seal before
// this is called.
bool clCoverMap::Find(const QString &strPath, QString &strCover) const
{
    const auto itSet = hashSet.constFind(strPath);
    if (itSet != hashSet.constEnd()) {
        strCover = itSet.value();
        return true;
    }
    if (pLibrary == nullptr) return false;
    const uint32_t uHash = qHash(strPath);
    // Starts just past the entries with this hash and walks back. With (5, 10), (5, 20), (9, 3)
    // and hash 5 it tries directory 20, then 10.
    auto it = std::upper_bound(vecIndex.begin(), vecIndex.end(), stIndexed{uHash, UINT32_MAX});
    // The last directory of the path first.
    while (it != vecIndex.begin()) {
        --it;
        if (it->uHash != uHash) break;
        // Different paths can share a hash, so the path's text decides.
        if (it->uDirectory < pLibrary->ElementCount() &&
            Text(pLibrary->Attribute(it->uDirectory, "path")) == strPath) {
            // A known directory without a cover still returns true, with an empty text; false
            // means the path is unknown.
            strCover = CoverURL(*pLibrary, it->uDirectory);
            return true;
        }
    }
    return false;
}

void clCoverMap::Seal()
{
    std::sort(vecIndex.begin(), vecIndex.end());
    vecIndex.shrink_to_fit();
}

// Repeats the form stNames::Add gave, so both must change together. Only for album entries: a
// performer entry's index is no library element.
QString clBrowserGroups::AlbumName(const stEntry &Album) const
{
    const QString strAlbum = OptionalAttribute(*pLibrary, Album.uIndex, "album");
    if (Album.uNumber == 0) return strAlbum;
    return strAlbum + " (" + QString::number(Album.uNumber) + ")";
}

QString clBrowserGroups::AlbumPath(const stEntry &Album) const
{
    return Text(pLibrary->Attribute(Album.uIndex, "path"));
}

clBrowserGatherer::clBrowserGatherer(stBrowserQuery NewQuery,
                                     std::shared_ptr<const clLibraryTree> pLibrary,
                                     tfnDone fnNewDone, QObject *pParent)
    : QObject(pParent), Query(std::move(NewQuery)), fnDone(std::move(fnNewDone))
{
    // Started in the body, once Query and fnDone are set, because the worker reads Query at once.
    // The captured pointer keeps the tree alive while it runs.
    Worker = std::thread([this, pLibrary] {
        auto pGroups = std::make_shared<clBrowserGroups>();
        std::exception_ptr pFailure;
        try {
            // A cancelled gathering ends silently: fnDone is not called.
            if (!clBrowserGroups::Gather(Query, pLibrary, *pGroups, &bCancel)) return;
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is carried
            // to fnDone instead.
            pFailure = std::current_exception();
        }
        // Queued to this object: dropped with it when it goes first.
        QMetaObject::invokeMethod(
            this, [this, pGroups, pFailure] { fnDone(pGroups, pFailure); }, Qt::QueuedConnection);
    });
}

clBrowserGatherer::~clBrowserGatherer()
{
    // The flag must be set before the join, or the destructor would wait for the whole gathering.
    // The join must finish before the members go, as the worker uses Query and bCancel.
    bCancel = true;
    if (Worker.joinable()) Worker.join();
}
