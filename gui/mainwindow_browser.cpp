// The main window's source browser: the library tree with its search and
// filters, the selection of a source by a click, a double click or a name,
// and the remote SetTransport.
#include "gui/mainwindow.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <exception>
#include <utility>

#include "engine/aurivaleengine.h"
#include "foundation/dirtree.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/xml.h"
#include "gui/browsergroups.h"
#include "gui/dialogs/librarytree.h"
#include "gui/gui_helpers.h"
#include "gui/librarymatcher.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/transportitem.h"
#include "gui/transporttreewidgetitem.h"
#include "gui/uri.h"
#include "gui/wildcard.h"
#include "sources/playlist.h"

namespace {

QString Text(const clString &strText)
{
    return QString::fromUtf8(strText.c_str());
}

// Null gives a null QString, so an absent name shows as an empty cell.
QString Text(const char *cpText)
{
    return cpText != nullptr ? QString::fromUtf8(cpText) : QString();
}

// A playlist location as a local path: "file://" (else "file:") cut off as
// the sources store it (the raw path follows, never percent-encoded).
QString BareLocation(const clString &strLocation)
{
    if (strLocation.StartsWith("file://")) return Text(strLocation.c_str() + 7);
    if (strLocation.StartsWith("file:")) return Text(strLocation.c_str() + 5);
    return Text(strLocation);
}

// The slice of the event loop the browser's artists are added in, in ms.
constexpr qint64 kSliceMs = 12;

} // namespace

QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pNewTree)
    : QTreeWidgetItem(pNewTree, QTreeWidgetItem::UserType), pTree(pNewTree)
{
}

// Enters the tree at once as a child of pParent; the tree is passed as well because the comparison
// asks it for the sort column.
QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pNewTree, QTreeWidgetItem *pParent)
    : QTreeWidgetItem(pParent, QTreeWidgetItem::UserType), pTree(pNewTree)
{
}

// Belongs to no tree yet, though pTree is already set for the comparison. Whoever makes it must
// insert it, and until then owns it; this allows many entries to be made first and inserted in one
// go.
QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pNewTree, stDetached)
    : QTreeWidgetItem(QTreeWidgetItem::UserType), pTree(pNewTree)
{
}

QTransportTreeWidgetItem::~QTransportTreeWidgetItem() = default;

// Decides the order of siblings. By column 1, two ranked entries compare by rank, the order worked
// out when the library was gathered, which avoids slow text comparisons. If either lacks a rank,
// or for column 2, the locale's text order applies. Column 0 and an item without a tree fall back
// to Qt's comparison.
bool QTransportTreeWidgetItem::operator<(const QTreeWidgetItem &Other) const
{
    if (pTree != nullptr) {
        const int iColumn = pTree->sortColumn();
        if (iColumn == 1 && iRank >= 0) {
            const auto *pOther = dynamic_cast<const QTransportTreeWidgetItem *>(&Other);
            if (pOther != nullptr && pOther->iRank >= 0) return iRank < pOther->iRank;
        }
        if (iColumn > 0) return QString::localeAwareCompare(text(iColumn), Other.text(iColumn)) < 0;
    }
    return QTreeWidgetItem::operator<(Other);
}

// Rebuilds the whole tree for a search mask and the three filters. A library of up to
// uBrowserOneStep elements is gathered and shown before the call returns. For a larger one the
// call leaves the CD entry alone in the tree, and the rest follows through browserGathered() and
// addBrowserArtists(). Callers must therefore not expect the artists, or the new covers, to be
// there on return.
void clMainWindow::updateTransports(const QString &strMask)
{
    strSearchMask = strMask;
    // The tree exists once the form is built.
    if (centralWidget() == nullptr) return;
    // What an older rebuild has not shown yet is dropped.
    const quint64 uBuild = ++uBrowserBuild;
    // Callbacks and timers of an older build carry its number. With uBrowserBuild already raised
    // they no longer match and return without touching the new tree.
    uBrowserPending = 0;
    delete pBrowserGatherer;
    pBrowserGatherer = nullptr;
    pBrowserGroups.reset();
    // Both ways of selecting a source are cut while the tree is emptied and filled, and are
    // connected again at the end of the function, also after a failure.
    disconnect(treeTransports, &QTreeWidget::itemActivated, this,
               qOverload<QTreeWidgetItem *, int>(&clMainWindow::transportSelected));
    // By name, as the model's connection was made.
    QPointer<clPlayerModel> pModel = pPlayerModel;
    if (pModel != nullptr)
        disconnect(pModel, SIGNAL(transportSelected(QString)), this,
                   SLOT(transportSelected(QString)));

    // With sorting on, the tree would sort again on insertions. It stays off until
    // finishBrowser(), or until a failure ends the build.
    treeTransports->setSortingEnabled(false);
    treeTransports->clear();
    treeTransports->setHeaderLabels(
        {QString(), tr("Artist / Performer / Album / Song"), tr("Path")});
    transportCover.clear();
    // clear() has deleted the items, so the remembered pointer must go too; otherwise the check in
    // transportSelected() would compare against a deleted item.
    lastTransportItem = nullptr;
    // A library gathered aside keeps the last cover map until its own is there.
    const bool bAside = pLibrary != nullptr && pLibrary->ElementCount() > uBrowserOneStep;
    if (!bAside) coverByPath.Clear();

    try {
        // Caught further down in this function: the tree stays empty, sorting comes back on and
        // the reason is logged.
        if (pSettings == nullptr || pLibrary == nullptr)
            throw clException("no settings or library");
        // The drive's name is also the CD entry's path in column 2, and transportSelected()
        // recognises the CD by comparing against it.
        cdDrive = pSettings->GetElement("engine").GetAttribute("cd_drive");
        auto *pCD = new QTransportTreeWidgetItem(treeTransports);
        pCD->setIcon(0, style()->standardIcon(QStyle::SP_DriveCDIcon));
        pCD->setText(1, tr("CD"));
        pCD->setText(2, Text(cdDrive));

        stBrowserQuery Query;
        Query.strMask = strMask;
        Query.rxArtist = artistFilter;
        Query.rxPerformer = performerFilter;
        Query.rxAlbum = albumFilter;
        Query.strCD = pCD->text(1);
        Query.bModel = pModel != nullptr;
        // Shared ownership lets a build go on reading this library even if pLibrary is pointed at
        // another one meanwhile.
        const std::shared_ptr<const clLibraryTree> pTree = pLibrary;
        if (bAside) {
            // Marks the build as unfinished; addBrowserArtists() works only while this equals its
            // own number.
            uBrowserPending = uBuild;
            pBrowserGatherer = new clBrowserGatherer(
                std::move(Query), pTree,
                [this, uBuild](std::shared_ptr<clBrowserGroups> pGroups,
                               std::exception_ptr pFailure) {
                    browserGathered(uBuild, std::move(pGroups), pFailure);
                },
                this);
        } else {
            // One step: every entry made, then one sort.
            auto pGroups = std::make_shared<clBrowserGroups>();
            try {
                clBrowserGroups::Gather(Query, pTree, *pGroups);
            } catch (...) {
                coverByPath = pGroups->Covers;
                throw;
            }
            coverByPath = pGroups->Covers;
            pBrowserGroups = pGroups;
            // uCDRank is the number of artists that sort before the CD, so it is also the CD's own
            // place among the top entries.
            pCD->iRank = static_cast<int>(pGroups->uCDRank);
            const QIcon icoDir = style()->standardIcon(QStyle::SP_DirIcon);
            QList<QTreeWidgetItem *> listBefore, listAfter;
            // With uCDRank 2 and five artists, 0 and 1 go into the first list and 2 to 4 into the
            // second.
            for (size_t i = 0; i < pGroups->vecArtists.size(); i++)
                (i < pGroups->uCDRank ? listBefore : listAfter)
                    .append(makeBrowserArtist(i, false, icoDir));
            // The CD is already in the tree, so inserting at row 0 puts the first list above it
            // and appending puts the second below. Two bulk insertions replace one per artist.
            treeTransports->insertTopLevelItems(0, listBefore);
            treeTransports->addTopLevelItems(listAfter);
            finishBrowser(pModel);
        }
    } catch (...) {
        if (pBrowserGatherer == nullptr) coverByPath.Clear();
        // The normal end, finishBrowser(), may not have been reached, and the tree must not be
        // left unsortable.
        treeTransports->setSortingEnabled(true);
        LogCurrentFailure('!', "clMainWindow::updateTransports(): ");
    }

    // Qt::UniqueConnection keeps a connection that already exists from being doubled, which would
    // select twice on one activation.
    connect(treeTransports, &QTreeWidget::itemActivated, this,
            qOverload<QTreeWidgetItem *, int>(&clMainWindow::transportSelected),
            Qt::UniqueConnection);
    // The model may have been destroyed or replaced during the build. A QPointer turns null in the
    // first case, and in the second the new model has its own connection from
    // connectPlayerModel().
    if (pModel != nullptr && pModel == pPlayerModel)
        connect(pModel, SIGNAL(transportSelected(QString)), this, SLOT(transportSelected(QString)),
                Qt::UniqueConnection);
    // Without a gatherer the cover map is as complete as it will get. Otherwise browserGathered()
    // runs the waiting functions.
    if (pBrowserGatherer == nullptr) runAfterCovers();
}

// For work that needs coverByPath. False means that no gathering is under way and the caller must
// do the work itself now; true means that the function is queued. A newer rebuild does not drop
// the queue, so the function then runs with the newer covers.
bool clMainWindow::deferUntilCovers(std::function<void()> fnLater)
{
    if (pBrowserGatherer == nullptr) return false;
    vecAfterCovers.push_back(std::move(fnLater));
    return true;
}

void clMainWindow::runAfterCovers()
{
    std::vector<std::function<void()>> vecLater;
    // The queue is emptied before the first call, so a function that calls deferUntilCovers()
    // again adds to the fresh queue and not to the vector being walked.
    vecLater.swap(vecAfterCovers);
    for (const std::function<void()> &fnLater : vecLater)
        fnLater();
}

// Receives the result of a library gathered aside. It takes over the covers, starts adding the
// artists and then lets the waiting functions run.
void clMainWindow::browserGathered(quint64 uBuild, std::shared_ptr<clBrowserGroups> pGroups,
                                   std::exception_ptr pFailure)
{
    // A result of a build that has been replaced is dropped; the newer build has its own gatherer,
    // which must not be cleared here.
    if (uBuild != uBrowserBuild || pBrowserGatherer == nullptr) return;
    // Not deleted here: this runs in a call the gatherer queued.
    pBrowserGatherer->deleteLater();
    pBrowserGatherer = nullptr;
    // Read before the failure is looked at, so pGroups must not be null even then. Covers found
    // before a failure stay usable.
    coverByPath = std::move(pGroups->Covers);
    if (pFailure) {
        uBrowserPending = 0;
        treeTransports->setSortingEnabled(true);
        try {
            // Thrown again so that LogCurrentFailure() runs inside a handler, with the gatherer's
            // exception as the current one.
            std::rethrow_exception(pFailure);
        } catch (...) {
            LogCurrentFailure('!', "clMainWindow::updateTransports(): ");
        }
    } else {
        pBrowserGroups = std::move(pGroups);
        uBrowserNext = 0;
        // The CD stands at the top until the artists before it come.
        if (treeTransports->topLevelItemCount() == 1) {
            if (auto *pCD =
                    dynamic_cast<QTransportTreeWidgetItem *>(treeTransports->topLevelItem(0)))
                pCD->iRank = static_cast<int>(pBrowserGroups->uCDRank);
        }
        // Adds the first slice at once and queues the next if artists remain. The functions run
        // below may therefore meet a tree that is still growing; what they waited for is the
        // covers.
        addBrowserArtists(uBuild);
    }
    runAfterCovers();
}

// Adds artists until the slice is used up, then queues itself for the next turn of the event loop,
// so the window keeps responding while a large library is filled in. Its position between turns is
// uBrowserNext.
void clMainWindow::addBrowserArtists(quint64 uBuild)
{
    // The timer of a replaced build may still fire; its number no longer matches, or its groups
    // are gone.
    if (uBuild != uBrowserBuild || uBrowserPending != uBuild || pBrowserGroups == nullptr) return;
    QElapsedTimer Slice;
    Slice.start();
    const clBrowserGroups &Groups = *pBrowserGroups;
    const size_t uCount = Groups.vecArtists.size();
    const QIcon icoDir = style()->standardIcon(QStyle::SP_DirIcon);
    QList<QTreeWidgetItem *> listBefore, listAfter;
    size_t uNext = uBrowserNext;
    while (uNext < uCount) {
        (uNext < Groups.uCDRank ? listBefore : listAfter)
            .append(makeBrowserArtist(uNext, true, icoDir));
        ++uNext;
        // Ends the slice by count. The test follows the append, so a slice adds at least one
        // artist and the build moves on.
        if (uNext - uBrowserNext >= uBrowserSlice) break;
        // The clock is read when the index is a multiple of 64, to keep the timing cheap: a slice
        // starting at 100 looks at it first at 128.
        if (uNext % 64 == 0 && Slice.elapsed() >= kSliceMs) break;
    }
    // Those before the CD go before it, the others after all made so far.
    if (!listBefore.isEmpty())
        treeTransports->insertTopLevelItems(static_cast<int>(uBrowserNext), listBefore);
    // Say uBrowserNext is 200, uCDRank 250 and the slice ends at 400. Artists 200 to 249 have just
    // gone in at row 200, which moves the CD to row 250, and the other 150 are now appended after
    // it.
    if (!listAfter.isEmpty()) treeTransports->addTopLevelItems(listAfter);
    uBrowserNext = uNext;
    if (uNext < uCount) {
        // A zero delay lets pending events be handled first. The window is the context object, so
        // the call lapses if the window is destroyed.
        QTimer::singleShot(0, this, [this, uBuild] { addBrowserArtists(uBuild); });
        return;
    }
    // Cleared ahead of the last step, so that the build counts as ended even if that step throws.
    uBrowserPending = 0;
    try {
        finishBrowser(pPlayerModel);
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::updateTransports(): ");
    }
}

// The common last step of both ways of building: sorting, column widths and the lists for the QML
// model. It needs pBrowserGroups and the complete set of top entries.
void clMainWindow::finishBrowser(clPlayerModel *pModel)
{
    // Turning the sorting on sorts once, by the indicator's column; the
    // entries' ranks make that one pass over a tree already in order.
    treeTransports->header()->setSortIndicator(1, Qt::AscendingOrder);
    treeTransports->setSortingEnabled(true);

    treeTransports->setColumnWidth(0, 96);
    // A known width of 8 or more is reused, which spares measuring the column on later rebuilds.
    // Otherwise it is measured as soon as the library has entries, and remembered. With an empty
    // library a known width of 1 to 7 is put back, and 0 leaves the column as it is.
    if (treeTextWidth >= 8) {
        treeTransports->setColumnWidth(1, treeTextWidth);
    } else if (pBrowserGroups->pLibrary->HasChildren(clLibraryTree::kRoot)) {
        treeTransports->resizeColumnToContents(1);
        treeTextWidth = treeTransports->columnWidth(1);
    } else if (treeTextWidth > 0) {
        treeTransports->setColumnWidth(1, treeTextWidth);
    }
    if (pBrowserGroups->bModel && pModel != nullptr) {
        // The previous map and list are moved aside first and stay alive until the model has its
        // new ones; then BrowserRelease takes them, so they are not destroyed in this function.
        std::pair<tmapTransports, QList<clTransportItem>> Earlier(std::move(mapModelTransports),
                                                                  std::move(listModelTransports));
        pModel->setTransports(pBrowserGroups->mapTransports, pBrowserGroups->listModelEntries);
        // Moving out of the groups is possible because nothing after this reads these two there.
        // The artists must stay, as transportItemExpanded() still needs them.
        mapModelTransports = std::move(pBrowserGroups->mapTransports);
        listModelTransports = std::move(pBrowserGroups->listModelEntries);
        BrowserRelease.Release(std::move(Earlier));
    }
}

// Returns an entry that is not in the tree yet; the caller has to insert it. bLater leaves out the
// children, which keeps the slices of a large library short.
QTreeWidgetItem *clMainWindow::makeBrowserArtist(size_t uArtist, bool bLater, const QIcon &icoDir)
{
    const clBrowserGroups &Groups = *pBrowserGroups;
    auto *pItem =
        new QTransportTreeWidgetItem(treeTransports, QTransportTreeWidgetItem::stDetached{});
    pItem->setIcon(0, icoDir);
    pItem->setText(1, Groups.vecArtists[uArtist].strName);
    // The CD takes one place among the ranks, so artists behind it move up by one. With uCDRank 2,
    // artist 1 has rank 1, the CD 2 and artist 2 rank 3.
    pItem->iRank = static_cast<int>(uArtist + (uArtist >= Groups.uCDRank ? 1 : 0));
    if (bLater) {
        // An index into the current groups' vecArtists. It stays valid because a rebuild clears
        // the tree and the groups together. The forced indicator lets the user open an entry that
        // has no children so far.
        pItem->iPendingArtist = static_cast<int>(uArtist);
        pItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    } else {
        makeBrowserChildren(pItem, uArtist);
    }
    return pItem;
}

void clMainWindow::makeBrowserChildren(QTreeWidgetItem *pArtist, size_t uArtist)
{
    const clBrowserGroups &Groups = *pBrowserGroups;
    const clBrowserGroups::stArtist &Artist = Groups.vecArtists[uArtist];
    const QIcon icoDir = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon icoAlbum = style()->standardIcon(QStyle::SP_DirLinkIcon);
    const auto fnItem = [this](const QIcon &icoItem, const QString &strName, int iRank) {
        auto *pItem =
            new QTransportTreeWidgetItem(treeTransports, QTransportTreeWidgetItem::stDetached{});
        pItem->setIcon(0, icoItem);
        pItem->setText(1, strName);
        pItem->iRank = iRank;
        return pItem;
    };
    // The path in column 2 is what a click selects and what an expansion reads the tracks from.
    // The indicator is forced because the tracks are not loaded before that.
    const auto fnAlbum = [&](const clBrowserGroups::stEntry &Entry, int iRank) {
        QTreeWidgetItem *pAlbum = fnItem(icoAlbum, Groups.AlbumName(Entry), iRank);
        pAlbum->setText(2, Groups.AlbumPath(Entry));
        pAlbum->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return pAlbum;
    };
    QList<QTreeWidgetItem *> listChildren;
    for (const clBrowserGroups::stEntry &Entry : Artist.vecChildren) {
        // The rank is the position among the siblings, so sorting by column 1 gives back the
        // gathered order.
        const int iRank = listChildren.size();
        // kPerformer in uNumber marks an entry whose uIndex points into vecPerformers; other
        // values denote an album placed directly under the artist.
        if (Entry.uNumber != clBrowserGroups::kPerformer) {
            listChildren.append(fnAlbum(Entry, iRank));
            continue;
        }
        const clBrowserGroups::stPerformer &Performer = Artist.vecPerformers[Entry.uIndex];
        QTreeWidgetItem *pPerformer = fnItem(icoDir, Performer.strName, iRank);
        QList<QTreeWidgetItem *> listAlbums;
        for (const clBrowserGroups::stEntry &Album : Performer.vecAlbums)
            listAlbums.append(fnAlbum(Album, listAlbums.size()));
        // Attached while the performer itself is still outside the tree, so the whole branch goes
        // in together.
        pPerformer->addChildren(listAlbums);
        listChildren.append(pPerformer);
    }
    // With the sorting on they go in one by one, and the sort that follows
    // puts them in their ranks' order.
    pArtist->addChildren(listChildren);
}

void clMainWindow::searchMaskEdited()
{
    updateTransports(lineEditSearch->text());
}

void clMainWindow::searchChanged(QString strMask)
{
    updateTransports(strMask);
}

// The three filter slots store the new filter and rebuild with an empty mask, so a filter edit
// ends the search in force. The other two filters stay as they were and apply together with the
// new one.
void clMainWindow::filterArtistEdited()
{
    clLibraryMatcher::SetFilter(artistFilter, lineEditArtistFilter->text());
    updateTransports(QString());
}

void clMainWindow::filterPerformerEdited()
{
    clLibraryMatcher::SetFilter(performerFilter, lineEditPerformerFilter->text());
    updateTransports(QString());
}

void clMainWindow::filterAlbumEdited()
{
    clLibraryMatcher::SetFilter(albumFilter, lineEditAlbumFilter->text());
    updateTransports(QString());
}

// Fills an entry when it is first opened. An artist from a sliced build gets its performers and
// albums out of the groups, and an album gets its tracks from the disk.
void clMainWindow::transportItemExpanded(QTreeWidgetItem *pItem)
{
    if (pItem == nullptr) return;
    // An artist added in a slice: its entries now.
    auto *pEntry = dynamic_cast<QTransportTreeWidgetItem *>(pItem);
    if (pEntry != nullptr && pEntry->iPendingArtist >= 0) {
        const auto uArtist = static_cast<size_t>(pEntry->iPendingArtist);
        // Reset first, so that opening the artist again does not add the children twice. The
        // normal indicator policy then removes the arrow if there turn out to be none.
        pEntry->iPendingArtist = -1;
        pEntry->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        if (pBrowserGroups != nullptr && uArtist < pBrowserGroups->vecArtists.size())
            makeBrowserChildren(pEntry, uArtist);
        return;
    }
    const QString strPath = pItem->text(2);
    // Artists and performers have no path, and an album with children has been read before.
    if (strPath.isEmpty() || pItem->childCount() > 0) return;
    try {
        clPlaylist Tracks;
        // Only the track list is wanted: no entry is opened.
        Tracks.bSelectOnAppend = false;
        const clString strUtf8 = Utf8(strPath);
        // An album's path is either a directory or a playlist file. If it can't be read the entry
        // stays empty, and opening it again makes another try.
        const bool bRead = clDirEntry::IsDirectory(strUtf8) ? Tracks.AddDirectory(strUtf8.c_str())
                                                            : Tracks.Open(strUtf8.c_str());
        if (!bRead) return;
        const QIcon icoFile = style()->standardIcon(QStyle::SP_FileIcon);
        const uint32_t uLast = Tracks.GetLastTrack();
        // Track numbers start at 1 and include the last one; with no tracks uLast is 0 and the
        // loop does not run.
        for (uint32_t i = 1; i <= uLast; i++) {
            auto *pTrack = new QTransportTreeWidgetItem(treeTransports, pItem);
            pTrack->setIcon(0, icoFile);
            pTrack->setText(1, Text(Tracks.GetTrackName(i)));
            // Stored without the "file:" prefix, so that a click passes transportSelected() a
            // plain path, which it can test as a file.
            pTrack->setText(2, BareLocation(Tracks.GetTrackFileName(i)));
        }
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::transportItemExpanded(): ");
    }
}

// The tracks of a collapsed album stay in the tree.
void clMainWindow::transportItemCollapsed(QTreeWidgetItem *) {}

void clMainWindow::transportSelected(QTreeWidgetItem *pItem, int)
{
    // One user action can arrive as both a click and an activation; the second finds the item
    // already remembered and does nothing.
    if (pAurivaleEngine == nullptr || pItem == nullptr || pItem == lastTransportItem) return;
    lastTransportItem = pItem;
    const QString strName = pItem->text(2);
    // An artist or performer is remembered but has no path, so the current source stays selected.
    if (!strName.isEmpty()) transportSelected(strName, false);
}

// Plays what the preceding click selected, and ignores an item that isn't the last one selected.
void clMainWindow::transportSelected2(QTreeWidgetItem *pItem, int)
{
    if (pAurivaleEngine == nullptr || pItem == nullptr || pItem != lastTransportItem) return;
    bool bPlaylist = false;
    try {
        bPlaylist = pAurivaleEngine->IsPlaylist();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::transportSelected2(): ");
        return;
    }
    if (bPlaylist)
        tableTracks->setCurrentCell(tableTracks->rowCount() - 1, 0);
    else
        startPlay(false);
}

// The common way in for the tree and the QML model. The name is tried as the CD drive, then as a
// URI, then as a single file, and last as a directory or playlist file. A URI or single file
// extends the playlist; the CD, a directory or a playlist file replaces the source.
void clMainWindow::transportSelected(QString strName, bool bPlay)
{
    if (strName.isEmpty() || pAurivaleEngine == nullptr) return;
    try {
        const clString strUtf8 = Utf8(strName);
        // One file or stream goes to the playlist, which is emptied first
        // when another source was selected.
        const auto fnAddToPlaylist = [&](bool bURI) {
            // Decided before anything is added: a playlist that is already the source keeps its
            // tracks and grows by one.
            if (!pAurivaleEngine->IsPlaylist()) {
                pAurivaleEngine->PlaylistClear();
                setTransport(clString());
            }
            if (bURI)
                pAurivaleEngine->PlaylistAddURI(strUtf8, false);
            else
                pAurivaleEngine->PlaylistAddFile(strUtf8);
            updateTrackListMissing();
            if (bPlay) tableTracks->setCurrentCell(tableTracks->rowCount() - 1, 0);
        };
        // An empty cdDrive can't match here, as an empty name has already been turned away.
        if (strUtf8 == cdDrive) {
            setTransport(strUtf8);
        } else if (isURI(strName)) {
            fnAddToPlaylist(true);
            return;
        } else {
            if (!clDirEntry::IsDirectory(strUtf8) && !strUtf8.EndsWithNoCase(".m3u") &&
                !strUtf8.EndsWithNoCase(".m3u8") && !strUtf8.EndsWithNoCase(".pls")) {
                // A path that is neither a directory, a playlist nor an existing file is passed
                // over without a message.
                if (clDirEntry::IsFile(strUtf8)) fnAddToPlaylist(false);
                return;
            }
            setTransport(strUtf8);
            QString strCover;
            // Looked up by the path as the tree shows it; without an entry the cover is left as it
            // was.
            if (coverByPath.Find(strName, strCover)) transportCover = strCover;
        }
        // The new source starts at its first track with the labels at zero, whether or not playing
        // follows.
        fetchTrackInfo(1);
        updateTrackInfoLabel("00 / 00");
        updatePlaybackInfoLabel("00:00", 0, 0);
        if (bPlay) startPlay(false);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::transportSelected(): ");
        ReportCurrentFailure(pControlServer);
    }
}

// Selects a source by an explicit type, as the control server asks, without the guessing by name
// that transportSelected() does. Playback is stopped and the old cover and track list are cleared
// before the engine changes its source, so a refusal leaves the window with an empty list.
void clMainWindow::setTransport2(int iType, QString strArg)
{
    if (pAurivaleEngine == nullptr) return;
    try {
        stopTriggered(false);
        transportCover.clear();
        resetTrackList();
        const clString strUtf8 = Utf8(strArg);
        // The status texts go out as written, untranslated.
        const char *cpStatus = nullptr;
        bool bSelected = false;
        switch (iType) {
        case TRANSPORT_CD:
            bSelected = pAurivaleEngine->SetTransport(TRANSPORT_CD, strUtf8);
            cpStatus = "CD transport";
            break;
        case TRANSPORT_FLAC:
            bSelected = pAurivaleEngine->SetTransport(TRANSPORT_FLAC, strUtf8);
            cpStatus = "FLAC transport";
            break;
        case TRANSPORT_DSD:
            bSelected = pAurivaleEngine->SetTransport(TRANSPORT_DSD, strUtf8);
            cpStatus = "DSDIFF/DSF transport";
            break;
        case TRANSPORT_WAV:
            bSelected = pAurivaleEngine->SetTransport(TRANSPORT_WAV, strUtf8);
            cpStatus = "RIFF/AIFF transport";
            break;
        case TRANSPORT_PLAYLIST:
            // Emptied first, so that tracks of the earlier playlist don't mix with the new one.
            // The model is told of the change only if the engine accepts it.
            pAurivaleEngine->PlaylistClear();
            bSelected = pAurivaleEngine->SetTransport(TRANSPORT_PLAYLIST, strUtf8);
            if (bSelected) updateModelPlaylist();
            cpStatus = "Playlist transport";
            break;
        default:
            // The engine closes its source and refuses.
            bSelected = pAurivaleEngine->SetTransport(TRANSPORT_NONE, strUtf8);
            break;
        }
        // A refusal is turned into an exception, so that it is logged and reported to the control
        // server in the same way as a failure thrown by the engine.
        if (!bSelected) throw clException("clAurivaleEngine::SetTransport(): failed");
        if (cpStatus != nullptr) statusBarW->showMessage(QString::fromUtf8(cpStatus));
        updateTransportControls();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::setTransport2(): ");
        ReportCurrentFailure(pControlServer);
    }
}
