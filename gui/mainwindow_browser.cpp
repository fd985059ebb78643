// The main window's source browser: the library tree with its search and
// filters, the selection of a source by a click, a double click or a name,
// and the remote SetTransport.
#include "gui/mainwindow.h"

#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QStatusBar>
#include <QStyle>

#include <exception>

#include "engine/aurivaleengine.h"
#include "foundation/dirtree.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/xml.h"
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

QString Text(const char *cpText)
{
    return cpText != nullptr ? QString::fromUtf8(cpText) : QString();
}

// An attribute's text, or the empty text when the element has none.
QString OptionalAttribute(const clLibraryTree &Tree, clLibraryTree::tElement uElement,
                          const char *cpName)
{
    const char *cpValue = Tree.Attribute(uElement, cpName);
    return cpValue != nullptr ? Text(cpValue) : QString();
}

// A playlist location as a local path: "file://" (else "file:") cut off as
// the sources store it (the raw path follows, never percent-encoded).
QString BareLocation(const clString &strLocation)
{
    if (strLocation.StartsWith("file://")) return Text(strLocation.c_str() + 7);
    if (strLocation.StartsWith("file:")) return Text(strLocation.c_str() + 5);
    return Text(strLocation);
}

const char *const kDefaultModelCover = "qrc:/files/qml/images/default-cover2.png";

// The names of one group of the browser (an artist's own albums, or one
// performer's): shown name -> directory path. The next number to try per
// album keeps a long run of equal albums from retrying every number.
struct stAlbumGroup {
    QHash<QString, QString> hashNames;
    QHash<QString, int> hashNextNumber;

    // Stores the album under its name, or under the first free " (N)" form.
    void Add(const QString &strAlbum, const QString &strPath)
    {
        QString strName = strAlbum;
        if (hashNames.contains(strName)) {
            int n = hashNextNumber.value(strAlbum, 2);
            do
                strName = strAlbum + " (" + QString::number(n++) + ")";
            while (hashNames.contains(strName));
            hashNextNumber.insert(strAlbum, n);
        }
        hashNames.insert(strName, strPath);
    }
};

struct stArtistGroup {
    stAlbumGroup Albums;
    QHash<QString, stAlbumGroup> hashPerformers;
};

} // namespace

QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pNewTree)
    : QTreeWidgetItem(pNewTree, QTreeWidgetItem::UserType), pTree(pNewTree)
{
}

QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pNewTree, QTreeWidgetItem *pParent)
    : QTreeWidgetItem(pParent, QTreeWidgetItem::UserType), pTree(pNewTree)
{
}

QTransportTreeWidgetItem::~QTransportTreeWidgetItem() = default;

bool QTransportTreeWidgetItem::operator<(const QTreeWidgetItem &Other) const
{
    if (pTree != nullptr) {
        const int iColumn = pTree->sortColumn();
        if (iColumn > 0) return QString::localeAwareCompare(text(iColumn), Other.text(iColumn)) < 0;
    }
    return QTreeWidgetItem::operator<(Other);
}

void clMainWindow::updateTransports(const QString &strMask)
{
    strSearchMask = strMask;
    // The tree exists once the form is built.
    if (centralWidget() == nullptr) return;
    disconnect(treeTransports, &QTreeWidget::itemActivated, this,
               qOverload<QTreeWidgetItem *, int>(&clMainWindow::transportSelected));
    // By name, as the model's connection was made.
    QPointer<clPlayerModel> pModel = pPlayerModel;
    if (pModel != nullptr)
        disconnect(pModel, SIGNAL(transportSelected(QString)), this,
                   SLOT(transportSelected(QString)));

    treeTransports->setSortingEnabled(false);
    treeTransports->clear();
    treeTransports->setHeaderLabels(
        {QString(), tr("Artist / Performer / Album / Song"), tr("Path")});
    transportCover.clear();
    coverByPath.clear();
    lastTransportItem = nullptr;

    try {
        if (pSettings == nullptr || pLibrary == nullptr)
            throw clException("no settings or library");
        cdDrive = pSettings->GetElement("engine").GetAttribute("cd_drive");
        QStyle *pStyle = style();
        auto *pCD = new QTransportTreeWidgetItem(treeTransports);
        pCD->setIcon(0, pStyle->standardIcon(QStyle::SP_DriveCDIcon));
        pCD->setText(1, tr("CD"));
        pCD->setText(2, Text(cdDrive));

        const clLibraryMatcher Matcher(strMask, artistFilter, performerFilter, albumFilter);
        QHash<QString, stArtistGroup> hashArtists;
        // Gathered by artist first: the locale-ordered map then takes each
        // artist once.
        QHash<QString, QList<clTransportItem>> hashTransports;
        QStringList listTransportArtists;
        const bool bModel = pPlayerModel != nullptr;
        const clLibraryTree &Library = *pLibrary;
        for (const clLibraryTree::tElement uDirectory : Library.Children(clLibraryTree::kRoot)) {
            if (!Library.IsNamed(uDirectory, "directory")) continue;
            const char *cpPath = Library.Attribute(uDirectory, "path");
            if (cpPath == nullptr) throw clXXml("clXmlElement::GetAttribute(): not found");
            const QString strPath = Text(cpPath);
            const QString strArtist = OptionalAttribute(Library, uDirectory, "artist");
            const QString strPerformer = OptionalAttribute(Library, uDirectory, "performer");
            const QString strAlbum = OptionalAttribute(Library, uDirectory, "album");
            // The cover map holds hidden directories too.
            QString strModelCover;
            const char *cpCover = Library.Attribute(uDirectory, "cover");
            if (cpCover != nullptr) {
                strModelCover = Text(cpCover);
                if (!strModelCover.startsWith("file://")) strModelCover.prepend("file://");
                coverByPath.insert(strPath, strModelCover);
            } else {
                strModelCover = kDefaultModelCover;
                coverByPath.insert(strPath, QString(""));
            }
            if (!Matcher.Passes(Library, uDirectory, strArtist, strPerformer, strAlbum)) continue;

            stArtistGroup &Artist = hashArtists[strArtist];
            (strPerformer.isEmpty() ? Artist.Albums : Artist.hashPerformers[strPerformer])
                .Add(strAlbum, strPath);
            if (bModel) {
                auto itArtist = hashTransports.find(strArtist);
                if (itArtist == hashTransports.end()) {
                    itArtist = hashTransports.insert(strArtist, QList<clTransportItem>());
                    listTransportArtists.append(strArtist);
                }
                itArtist->append(
                    clTransportItem(strPath, strArtist, strAlbum, strPerformer, strModelCover));
            }
        }

        // One fill with the sorting off, then one sort.
        const QIcon icoDir = pStyle->standardIcon(QStyle::SP_DirIcon);
        const QIcon icoAlbum = pStyle->standardIcon(QStyle::SP_DirLinkIcon);
        const auto fnAddAlbums = [&](QTreeWidgetItem *pParent, const stAlbumGroup &Group) {
            for (auto it = Group.hashNames.cbegin(); it != Group.hashNames.cend(); ++it) {
                auto *pAlbum = new QTransportTreeWidgetItem(treeTransports, pParent);
                pAlbum->setIcon(0, icoAlbum);
                pAlbum->setText(1, it.key());
                pAlbum->setText(2, it.value());
                pAlbum->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            }
        };
        for (auto it = hashArtists.cbegin(); it != hashArtists.cend(); ++it) {
            auto *pArtist = new QTransportTreeWidgetItem(treeTransports);
            pArtist->setIcon(0, icoDir);
            pArtist->setText(1, it.key());
            const stArtistGroup &Artist = it.value();
            for (auto itPerformer = Artist.hashPerformers.cbegin();
                 itPerformer != Artist.hashPerformers.cend(); ++itPerformer) {
                auto *pPerformer = new QTransportTreeWidgetItem(treeTransports, pArtist);
                pPerformer->setIcon(0, icoDir);
                pPerformer->setText(1, itPerformer.key());
                fnAddAlbums(pPerformer, itPerformer.value());
            }
            fnAddAlbums(pArtist, Artist.Albums);
        }
        // Turning the sorting on sorts once, by the indicator's column.
        treeTransports->header()->setSortIndicator(1, Qt::AscendingOrder);
        treeTransports->setSortingEnabled(true);

        treeTransports->setColumnWidth(0, 96);
        if (treeTextWidth >= 8) {
            treeTransports->setColumnWidth(1, treeTextWidth);
        } else if (pLibrary->HasChildren(clLibraryTree::kRoot)) {
            treeTransports->resizeColumnToContents(1);
            treeTextWidth = treeTransports->columnWidth(1);
        } else if (treeTextWidth > 0) {
            treeTransports->setColumnWidth(1, treeTextWidth);
        }
        if (bModel && pModel != nullptr) {
            tmapTransports mapTransports;
            for (const QString &strArtist : listTransportArtists)
                mapTransports.insert(strArtist, hashTransports.value(strArtist));
            pModel->setTransports(mapTransports);
        }
    } catch (...) {
        treeTransports->setSortingEnabled(true);
        LogCurrentFailure('!', "clMainWindow::updateTransports(): ");
    }

    connect(treeTransports, &QTreeWidget::itemActivated, this,
            qOverload<QTreeWidgetItem *, int>(&clMainWindow::transportSelected),
            Qt::UniqueConnection);
    if (pModel != nullptr && pModel == pPlayerModel)
        connect(pModel, SIGNAL(transportSelected(QString)), this, SLOT(transportSelected(QString)),
                Qt::UniqueConnection);
}

void clMainWindow::searchMaskEdited()
{
    updateTransports(lineEditSearch->text());
}

void clMainWindow::searchChanged(QString strMask)
{
    updateTransports(strMask);
}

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

void clMainWindow::transportItemExpanded(QTreeWidgetItem *pItem)
{
    if (pItem == nullptr) return;
    const QString strPath = pItem->text(2);
    if (strPath.isEmpty() || pItem->childCount() > 0) return;
    try {
        clPlaylist Tracks;
        // Only the track list is wanted: no entry is opened.
        Tracks.bSelectOnAppend = false;
        const clString strUtf8 = Utf8(strPath);
        const bool bRead = clDirEntry::IsDirectory(strUtf8) ? Tracks.AddDirectory(strUtf8.c_str())
                                                            : Tracks.Open(strUtf8.c_str());
        if (!bRead) return;
        const QIcon icoFile = style()->standardIcon(QStyle::SP_FileIcon);
        const uint32_t uLast = Tracks.GetLastTrack();
        for (uint32_t i = 1; i <= uLast; i++) {
            auto *pTrack = new QTransportTreeWidgetItem(treeTransports, pItem);
            pTrack->setIcon(0, icoFile);
            pTrack->setText(1, Text(Tracks.GetTrackName(i)));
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
    if (pAurivaleEngine == nullptr || pItem == nullptr || pItem == lastTransportItem) return;
    lastTransportItem = pItem;
    const QString strName = pItem->text(2);
    if (!strName.isEmpty()) transportSelected(strName, false);
}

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

void clMainWindow::transportSelected(QString strName, bool bPlay)
{
    if (strName.isEmpty() || pAurivaleEngine == nullptr) return;
    try {
        const clString strUtf8 = Utf8(strName);
        // One file or stream goes to the playlist, which is emptied first
        // when another source was selected.
        const auto fnAddToPlaylist = [&](bool bURI) {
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
        if (strUtf8 == cdDrive) {
            setTransport(strUtf8);
        } else if (isURI(strName)) {
            fnAddToPlaylist(true);
            return;
        } else {
            if (!clDirEntry::IsDirectory(strUtf8) && !strUtf8.EndsWithNoCase(".m3u") &&
                !strUtf8.EndsWithNoCase(".m3u8") && !strUtf8.EndsWithNoCase(".pls")) {
                if (clDirEntry::IsFile(strUtf8)) fnAddToPlaylist(false);
                return;
            }
            setTransport(strUtf8);
            const auto itCover = coverByPath.constFind(strName);
            if (itCover != coverByPath.constEnd()) transportCover = itCover.value();
        }
        fetchTrackInfo(1);
        updateTrackInfoLabel("00 / 00");
        updatePlaybackInfoLabel("00:00", 0, 0);
        if (bPlay) startPlay(false);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::transportSelected(): ");
        ReportCurrentFailure(pControlServer);
    }
}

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
        if (!bSelected) throw clException("clAurivaleEngine::SetTransport(): failed");
        if (cpStatus != nullptr) statusBarW->showMessage(QString::fromUtf8(cpStatus));
        updateTransportControls();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::setTransport2(): ");
        ReportCurrentFailure(pControlServer);
    }
}
