// The main window's answers to remote requests: product information, state
// and status, the volume range, the display mode, the current source, the
// library with its pictures and the playlist; and the status bar's texts.
#include "gui/mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <exception>

#include "engine/aurivaleengine.h"
#include "foundation/dirtree.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/coverfile.h"
#include "gui/dialogs/librarytree.h"
#include "gui/remote/controlserver.h"
#include "gui/replyworker.h"
#include "sources/playlist.h"

namespace {

// The failure of one directory's or one path's picture, which ends nothing.
void LogPictureFailure(const char *cpPrefix, const QString &strPath, const std::exception &X)
{
    g_LogFile.Log(
        '#',
        (clString(cpPrefix) + "\"" + strPath.toUtf8().constData() + "\": " + X.what()).c_str());
}

QString Utf8(const char *cpText)
{
    return QString::fromUtf8(cpText != nullptr ? cpText : "");
}

// An attribute of a library element decoded from UTF-8; absent: empty.
QString TextOf(const clLibraryTree &Tree, clLibraryTree::tElement uElement, const char *cpName)
{
    const char *cpValue = Tree.Attribute(uElement, cpName);
    return cpValue != nullptr ? Utf8(cpValue) : QString();
}

// A number attribute; absent: 0. A text that is no number throws clXString.
unsigned UnsignedOf(const clLibraryTree &Tree, clLibraryTree::tElement uElement, const char *cpName)
{
    const char *cpValue = Tree.Attribute(uElement, cpName);
    return cpValue != nullptr ? clString(cpValue).ToUInt() : 0u;
}

double DoubleOf(const clLibraryTree &Tree, clLibraryTree::tElement uElement, const char *cpName)
{
    const char *cpValue = Tree.Attribute(uElement, cpName);
    return cpValue != nullptr ? clString(cpValue).ToDouble() : 0.0;
}

// A source's picture bytes; empty for none and for a size beyond what any
// reader keeps.
QByteArray BytesOf(const unsigned char *pBytes, uint32_t uSize)
{
    if (pBytes == nullptr || uSize == 0 || uSize > clAudioTransport::uMaxPictureSize)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(pBytes), static_cast<int>(uSize));
}

// The embedded picture of the first track that a playlist made of the
// folder's tree holds; empty when there is none. Only a folder is read: any
// other entry (a playlist file, a missing path) has no tracks to offer.
QByteArray FirstTrackPicture(const clString &strFolder)
{
    if (!clDirEntry::IsDirectory(strFolder)) return QByteArray();
    clPlaylist Playlist;
    // Gathering only: the first entry is not opened for playing.
    Playlist.bSelectOnAppend = false;
    Playlist.AddDirectory(strFolder.c_str());
    if (Playlist.IsEmpty()) return QByteArray();
    const uint32_t uSize = Playlist.GetTrackPictureSize(1);
    return BytesOf(Playlist.GetTrackPicture(1), uSize);
}

// The picture a "file://" cover URL of the library names.
QByteArray CoverFilePicture(const QString &strCoverUrl)
{
    return readCoverFile(QUrl(strCoverUrl).toLocalFile());
}

// Bytes of an answer handed over at a time.
constexpr int kAnswerChunk = 256 << 10;

// The LibraryGet answer of the tree (null: an empty list) with or without
// the covers, delivered in pieces; runs on the reply worker's thread.
void LibraryAnswer(const clLibraryTree *pLibrary, bool bPictures, clReplyWorker::clJob &Job)
{
    clControlServer::clListDocument Answer;
    try {
        Answer.libraryGet();
        if (pLibrary != nullptr) {
            const clLibraryTree &Library = *pLibrary;
            for (const clLibraryTree::tElement Directory : Library.Children(clLibraryTree::kRoot)) {
                if (!Library.IsNamed(Directory, "directory")) continue;
                if (Job.Cancelled()) return;
                const QString strPath = TextOf(Library, Directory, "path");
                const QString strArtist = TextOf(Library, Directory, "artist");
                const QString strPerformer = TextOf(Library, Directory, "performer");
                const QString strAlbum = TextOf(Library, Directory, "album");
                const QString strGenre = TextOf(Library, Directory, "genre");
                const QString strDate = TextOf(Library, Directory, "date");
                const unsigned uRate = UnsignedOf(Library, Directory, "rate");
                const unsigned uBits = UnsignedOf(Library, Directory, "bits");
                const unsigned uChannels = UnsignedOf(Library, Directory, "channels");

                QString strCover;
                if (bPictures) {
                    try {
                        const QString strCoverRef = TextOf(Library, Directory, "cover");
                        QByteArray baPicture;
                        if (strCoverRef.startsWith(QLatin1String("file://")))
                            baPicture = CoverFilePicture(strCoverRef);
                        else if (strCoverRef.isEmpty())
                            baPicture = FirstTrackPicture(clString(strPath.toUtf8().constData()));
                        if (!baPicture.isEmpty())
                            strCover = QString::fromLatin1(baPicture.toBase64());
                    } catch (std::exception &X) {
                        strCover.clear();
                        LogPictureFailure("clMainWindow::libraryGet(): ", strPath, X);
                    } catch (...) {
                        strCover.clear();
                    }
                }
                Answer.libraryDirectory(strPath, uRate, uBits, uChannels, strArtist, strPerformer,
                                        strAlbum, strGenre, strDate, strCover);

                for (const clLibraryTree::tElement File : Library.Children(Directory)) {
                    if (!Library.IsNamed(File, "file")) continue;
                    const QString strName = TextOf(Library, File, "name");
                    const QString strSong = TextOf(Library, File, "song");
                    const QString strFileArtist = TextOf(Library, File, "artist");
                    const QString strFilePerformer = TextOf(Library, File, "performer");
                    const QString strFileGenre = TextOf(Library, File, "genre");
                    const QString strFileDate = TextOf(Library, File, "date");
                    const double dLength = DoubleOf(Library, File, "length");
                    const unsigned uNumber = UnsignedOf(Library, File, "number");
                    Answer.libraryFile(strName, strSong, strFileArtist, strFilePerformer,
                                       strFileGenre, strFileDate, dLength, uNumber);
                }
                Answer.libraryDirectoryEnd();
                if (Answer.size() >= kAnswerChunk) Job.Deliver(Answer.takeBytes());
            }
        }
        Answer.end();
    } catch (...) {
        // The list goes out whole with what was sent, so that the client's
        // next reply does not land inside it.
        Answer.end();
        LogCurrentFailure('#', "clMainWindow::libraryGet(): ");
    }
    Job.Deliver(Answer.takeBytes());
}

// A PlaylistGet answer made in slices on the GUI thread, so that a long list
// with pictures does not hold the event loop.
struct stPlaylistListing {
    QPointer<clControlServer> pServer;
    quint64 uTicket = 0;
    clAurivaleEngine *pEngine = nullptr;
    clAudioTransport *pSource = nullptr;
    bool bPicture = false;
    bool bDone = false;
    uint32_t n = 0; // the next track
    clControlServer::clListDocument Answer;
};

// Time one slice of a list answer runs, in ms.
constexpr qint64 kSliceMs = 20;

// Lists tracks for one slice, writes what it made and comes back in the next
// turn of the event loop until the list is done. A source replaced (or an
// engine gone) between slices ends the list where it stands.
void PlaylistSlice(clMainWindow *pWindow, const std::shared_ptr<stPlaylistListing> &pListing)
{
    stPlaylistListing &L = *pListing;
    QElapsedTimer tSlice;
    tSlice.start();
    if (!L.bDone) {
        try {
            if (L.pSource == nullptr || pWindow->engine() != L.pEngine ||
                L.pEngine->GetTransport() != L.pSource) {
                L.Answer.end();
                L.bDone = true;
            }
            // The last track is read again after every entry: the list may
            // change while it is listed.
            while (!L.bDone && !tSlice.hasExpired(kSliceMs)) {
                clAudioTransport *pSource = L.pSource;
                const uint32_t n = L.n;
                if (n > pSource->GetLastTrack()) {
                    L.Answer.end();
                    L.bDone = true;
                    break;
                }
                const QString strURI = Utf8(pSource->GetTrackURI(n).c_str());
                const QString strArtist = Utf8(pSource->GetTrackArtist(n));
                const QString strPerformer = Utf8(pSource->GetTrackPerformer(n));
                const QString strAlbum = Utf8(pSource->GetTrackAlbum(n));
                const QString strName = Utf8(pSource->GetTrackName(n));
                const double dLength = pSource->GetTrackLength(n);
                QByteArray baPicture;
                if (L.bPicture) {
                    const uint32_t uSize = pSource->GetTrackPictureSize(n);
                    baPicture = BytesOf(pSource->GetTrackPicture(n), uSize);
                }
                L.Answer.playlistItem(n, strURI, strArtist, strPerformer, strAlbum, strName,
                                      dLength, baPicture);
                if (n == UINT32_MAX) {
                    L.Answer.end();
                    L.bDone = true;
                }
                L.n = n + 1;
            }
        } catch (...) {
            L.Answer.end();
            LogCurrentFailure('#', "clMainWindow::playlistGet(): ");
            L.bDone = true;
        }
    }
    if (!L.pServer || !L.pServer->deferredReplyBytes(L.uTicket, L.Answer.takeBytes())) return;
    if (L.bDone) {
        L.pServer->endDeferredReply(L.uTicket);
        return;
    }
    QTimer::singleShot(0, pWindow, [pWindow, pListing] { PlaylistSlice(pWindow, pListing); });
}

} // namespace

void clMainWindow::getInfo()
{
    if (pControlServer == nullptr) return;
    try {
        pControlServer->getInfoResponse(QCoreApplication::applicationName(),
                                        QCoreApplication::applicationVersion(),
                                        QStringLiteral("Linux"));
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::getInfo(): ");
    }
}

void clMainWindow::stateRequested()
{
    if (pControlServer == nullptr) return;
    try {
        int iState = 0;
        bool bSDM = false;
        unsigned uRate = 0;
        double dVolume = 0.0;
        bool bInvertPhase = false;
        bool bConvolution = false;
        int iRepeat = 0;
        bool bRandom = false;
        if (pAurivaleEngine != nullptr) {
            iState = pAurivaleEngine->GetState();
            bSDM = pAurivaleEngine->GetSDM();
            uRate = pAurivaleEngine->GetSampleRate();
            dVolume = pAurivaleEngine->GetVolume(&bInvertPhase);
            bConvolution = pAurivaleEngine->GetConv();
            iRepeat = pAurivaleEngine->GetRepeat();
            bRandom = apActions[ACTION_RANDOM]->isChecked();
        }
        pControlServer->stateResponse(
            iState, comboBoxMode->currentIndex(), comboBoxResampling->currentIndex(),
            comboBoxDither->currentIndex(), comboBoxRate->currentIndex(), dVolume, bSDM ? 1u : 0u,
            uRate, bInvertPhase, bConvolution, iRepeat, bRandom);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::stateRequested(): ");
    }
}

void clMainWindow::statusRequested()
{
    if (pControlServer == nullptr || pAurivaleEngine == nullptr) return;
    try {
        const double dVolume = pAurivaleEngine->GetVolume(nullptr);
        clPositionInfo Info;
        pAurivaleEngine->GetPositionInfo(Info);
        pControlServer->statusResponse(Info.lState, static_cast<unsigned>(Info.lTrack),
                                       Info.lDisplayMinutes, Info.lDisplaySeconds, dVolume,
                                       static_cast<unsigned>(Info.lEvents));
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::statusRequested(): ");
    }
}

void clMainWindow::volumeRange()
{
    if (pControlServer == nullptr) return;
    try {
        pControlServer->volumeRangeResponse(static_cast<double>(dialVolume->minimum()),
                                            static_cast<double>(dialVolume->maximum()),
                                            dialVolume->isEnabled());
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::volumeRange(): ");
    }
}

void clMainWindow::setDisplay(int iMode)
{
    if (pAurivaleEngine == nullptr) return;
    pAurivaleEngine->SetDisplay(iMode);
    iDisplayMode = pAurivaleEngine->GetDisplay();
    switch (iDisplayMode) {
    case DISPLAY_ELAPSED:
        radioButtonTime->setChecked(true);
        break;
    case DISPLAY_REMAINING:
        radioButtonRemain->setChecked(true);
        break;
    case DISPLAY_TOTAL_REMAINING:
        radioButtonTotalRemain->setChecked(true);
        break;
    default:
        break;
    }
}

void clMainWindow::getDisplay()
{
    if (pControlServer == nullptr || pAurivaleEngine == nullptr) return;
    pControlServer->getDisplayResponse(pAurivaleEngine->GetDisplay());
}

void clMainWindow::getTransport()
{
    if (pControlServer == nullptr) return;
    try {
        if (pAurivaleEngine == nullptr) {
            pControlServer->getTransportResponse(0, QString());
            return;
        }
        const int iType = pAurivaleEngine->GetTransportType();
        const clString strArg = pAurivaleEngine->GetTransportArg();
        pControlServer->getTransportResponse(iType, Utf8(strArg.c_str()));
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::getTransport(): ");
    }
}

void clMainWindow::libraryGet(bool bPictures)
{
    if (pControlServer == nullptr) return;
    // The answer is built on the worker thread from the tree as it is now;
    // the server holds back the client's later replies until it is written.
    const quint64 uTicket = pControlServer->beginDeferredReply();
    if (uTicket == 0) return;
    const QPointer<clControlServer> pServer = pControlServer;
    // While the library is read aside the ticket keeps the reply's place.
    if (deferUntilLibrary([this, pServer, uTicket, bPictures] {
            if (pServer) startLibraryAnswer(pServer, uTicket, bPictures);
        }))
        return;
    startLibraryAnswer(pServer, uTicket, bPictures);
}

void clMainWindow::startLibraryAnswer(QPointer<clControlServer> pServer, quint64 uTicket,
                                      bool bPictures)
{
    if (pReplyWorker == nullptr) pReplyWorker = new clReplyWorker(this);
    const std::shared_ptr<const clLibraryTree> pTree = pLibrary;
    pReplyWorker->Start(
        [pTree, bPictures](clReplyWorker::clJob &Job) {
            LibraryAnswer(pTree.get(), bPictures, Job);
        },
        [pServer, uTicket](const QByteArray &baBytes) {
            return pServer && pServer->deferredReplyBytes(uTicket, baBytes);
        },
        [pServer, uTicket] {
            if (pServer) pServer->endDeferredReply(uTicket);
        });
}

void clMainWindow::libraryPicture(QString strPath)
{
    if (pControlServer == nullptr) return;
    // While the library is read aside, or the source browser's cover map
    // gathered, the picture waits for it.
    if (libraryPending() || pBrowserGatherer != nullptr) {
        // The ticket keeps the reply's place; no later command is read until
        // it ends, so the reply written right after its end stays in order.
        const quint64 uTicket = pControlServer->beginDeferredReply();
        if (uTicket == 0) return;
        const QPointer<clControlServer> pServer = pControlServer;
        const auto fnLater = [this, pServer, uTicket, strPath] {
            if (!pServer) return;
            const bool bCurrent = pServer->deferredReplyBytes(uTicket, QByteArray());
            pServer->endDeferredReply(uTicket);
            if (bCurrent) libraryPicture(strPath);
        };
        if (!deferUntilLibrary(fnLater) && !deferUntilCovers(fnLater)) fnLater();
        return;
    }
    try {
        QByteArray baPicture;
        QString strCover;
        if (coverByPath.Find(strPath, strCover)) {
            try {
                if (strCover.startsWith(QLatin1String("file://")))
                    baPicture = CoverFilePicture(strCover);
                else if (strCover.isEmpty())
                    baPicture = FirstTrackPicture(clString(strPath.toUtf8().constData()));
            } catch (std::exception &X) {
                baPicture.clear();
                LogPictureFailure("clMainWindow::libraryPicture(): ", strPath, X);
            } catch (...) {
                baPicture.clear();
            }
        }
        pControlServer->libraryPictureResponse(baPicture);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::libraryPicture(): ");
    }
}

void clMainWindow::playlistGet(bool bPicture)
{
    if (pControlServer == nullptr || pAurivaleEngine == nullptr) return;
    const quint64 uTicket = pControlServer->beginDeferredReply();
    if (uTicket == 0) return;
    auto pListing = std::make_shared<stPlaylistListing>();
    pListing->pServer = pControlServer;
    pListing->uTicket = uTicket;
    pListing->pEngine = pAurivaleEngine;
    pListing->bPicture = bPicture;
    try {
        pListing->pSource = pAurivaleEngine->GetTransport();
        pListing->Answer.playlistGet(!pAurivaleEngine->IsPlaylist());
        if (pListing->pSource != nullptr) pListing->n = pListing->pSource->GetFirstTrack();
    } catch (...) {
        pListing->Answer.end();
        LogCurrentFailure('#', "clMainWindow::playlistGet(): ");
        pListing->bDone = true;
    }
    PlaylistSlice(this, pListing);
}

void clMainWindow::showStatusMessage(const QString &strMessage)
{
    if (statusBarW == nullptr) return;
    statusBarW->clearMessage();
    statusBarW->showMessage(strMessage);
}
