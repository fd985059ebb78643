// The main window's answers to remote requests: product information, state
// and status, the volume range, the display mode, the current source, the
// library with its pictures and the playlist; and the status bar's texts.
#include "gui/mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QStatusBar>
#include <QUrl>

#include <exception>

#include "engine/aurivaleengine.h"
#include "foundation/dirtree.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/coverfile.h"
#include "gui/dialogs/librarytree.h"
#include "gui/processwide.h"
#include "gui/remote/controlserver.h"
#include "sources/playlist.h"

namespace {

void LogFailure(const char *cpPrefix, const std::exception *pFailure)
{
    g_LogFile.Log(
        '#', (clString(cpPrefix) + (pFailure != nullptr ? pFailure->what() : "unknown exception"))
                 .c_str());
}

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

// The picture a "file://" cover URL names, confined to the entry's folder.
QByteArray CoverFilePicture(const QString &strEntryPath, const QString &strCoverUrl)
{
    return readConfinedCover(strEntryPath, QUrl(strCoverUrl).toLocalFile());
}

} // namespace

void clMainWindow::getInfo()
{
    if (pControlServer == nullptr) return;
    try {
        pControlServer->getInfoResponse(QCoreApplication::applicationName(),
                                        QCoreApplication::applicationVersion(),
                                        QStringLiteral("Linux"));
    } catch (std::exception &X) {
        LogFailure("clMainWindow::getInfo(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::getInfo(): ", nullptr);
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
        if (g_pAurivaleEngine != nullptr) {
            iState = g_pAurivaleEngine->GetState();
            bSDM = g_pAurivaleEngine->GetSDM();
            uRate = g_pAurivaleEngine->GetSampleRate();
            dVolume = g_pAurivaleEngine->GetVolume(&bInvertPhase);
            bConvolution = g_pAurivaleEngine->GetConv();
            iRepeat = g_pAurivaleEngine->GetRepeat();
            bRandom = apActions[ACTION_RANDOM]->isChecked();
        }
        pControlServer->stateResponse(
            iState, comboBoxMode->currentIndex(), comboBoxResampling->currentIndex(),
            comboBoxDither->currentIndex(), comboBoxRate->currentIndex(), dVolume, bSDM ? 1u : 0u,
            uRate, bInvertPhase, bConvolution, iRepeat, bRandom);
    } catch (std::exception &X) {
        LogFailure("clMainWindow::stateRequested(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::stateRequested(): ", nullptr);
    }
}

void clMainWindow::statusRequested()
{
    if (pControlServer == nullptr || g_pAurivaleEngine == nullptr) return;
    try {
        const double dVolume = g_pAurivaleEngine->GetVolume(nullptr);
        clPositionInfo Info;
        g_pAurivaleEngine->GetPositionInfo(Info);
        pControlServer->statusResponse(Info.lState, static_cast<unsigned>(Info.lTrack),
                                       Info.lDisplayMinutes, Info.lDisplaySeconds, dVolume,
                                       static_cast<unsigned>(Info.lEvents));
    } catch (std::exception &X) {
        LogFailure("clMainWindow::statusRequested(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::statusRequested(): ", nullptr);
    }
}

void clMainWindow::volumeRange()
{
    if (pControlServer == nullptr) return;
    try {
        pControlServer->volumeRangeResponse(static_cast<double>(dialVolume->minimum()),
                                            static_cast<double>(dialVolume->maximum()),
                                            dialVolume->isEnabled());
    } catch (std::exception &X) {
        LogFailure("clMainWindow::volumeRange(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::volumeRange(): ", nullptr);
    }
}

void clMainWindow::setDisplay(int iMode)
{
    if (g_pAurivaleEngine == nullptr) return;
    g_pAurivaleEngine->SetDisplay(iMode);
    iDisplayMode = g_pAurivaleEngine->GetDisplay();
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
    if (pControlServer == nullptr || g_pAurivaleEngine == nullptr) return;
    pControlServer->getDisplayResponse(g_pAurivaleEngine->GetDisplay());
}

void clMainWindow::getTransport()
{
    if (pControlServer == nullptr) return;
    try {
        if (g_pAurivaleEngine == nullptr) {
            pControlServer->getTransportResponse(0, QString());
            return;
        }
        const int iType = g_pAurivaleEngine->GetTransportType();
        const clString strArg = g_pAurivaleEngine->GetTransportArg();
        pControlServer->getTransportResponse(iType, Utf8(strArg.c_str()));
    } catch (std::exception &X) {
        LogFailure("clMainWindow::getTransport(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::getTransport(): ", nullptr);
    }
}

void clMainWindow::libraryGet(bool bPictures)
{
    if (pControlServer == nullptr) return;
    try {
        pControlServer->libraryGetResponse();
        if (pLibrary != nullptr) {
            const clLibraryTree &Library = *pLibrary;
            for (const clLibraryTree::tElement Directory : Library.Children(clLibraryTree::kRoot)) {
                if (!Library.IsNamed(Directory, "directory")) continue;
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
                            baPicture = CoverFilePicture(strPath, strCoverRef);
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
                pControlServer->libraryDirectoryResponse(strPath, uRate, uBits, uChannels,
                                                         strArtist, strPerformer, strAlbum,
                                                         strGenre, strDate, strCover);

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
                    pControlServer->libraryFileResponse(strName, strSong, strFileArtist,
                                                        strFilePerformer, strFileGenre, strFileDate,
                                                        dLength, uNumber);
                }
                pControlServer->libraryDirectoryEnd();
            }
        }
        pControlServer->endResponse();
    } catch (std::exception &X) {
        // The list goes out whole with what was sent, so that the client's
        // next reply does not land inside it.
        pControlServer->endResponse();
        LogFailure("clMainWindow::libraryGet(): ", &X);
    } catch (...) {
        pControlServer->endResponse();
        LogFailure("clMainWindow::libraryGet(): ", nullptr);
    }
}

void clMainWindow::libraryPicture(QString strPath)
{
    if (pControlServer == nullptr) return;
    try {
        QByteArray baPicture;
        const auto Entry = coverByPath.constFind(strPath);
        if (Entry != coverByPath.constEnd()) {
            const QString strCover = Entry.value();
            try {
                if (strCover.startsWith(QLatin1String("file://")))
                    baPicture = CoverFilePicture(strPath, strCover);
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
    } catch (std::exception &X) {
        LogFailure("clMainWindow::libraryPicture(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::libraryPicture(): ", nullptr);
    }
}

void clMainWindow::playlistGet(bool bPicture)
{
    if (pControlServer == nullptr || g_pAurivaleEngine == nullptr) return;
    try {
        clAudioTransport *pSource = g_pAurivaleEngine->GetTransport();
        const bool bAlbum = !g_pAurivaleEngine->IsPlaylist();
        pControlServer->playlistGetResponse(bAlbum);
        if (pSource != nullptr) {
            // The last track is read again after every entry: the list may
            // change while it is listed.
            for (uint32_t n = pSource->GetFirstTrack(); n <= pSource->GetLastTrack(); n++) {
                const QString strURI = Utf8(pSource->GetTrackURI(n).c_str());
                const QString strArtist = Utf8(pSource->GetTrackArtist(n));
                const QString strPerformer = Utf8(pSource->GetTrackPerformer(n));
                const QString strAlbum = Utf8(pSource->GetTrackAlbum(n));
                const QString strName = Utf8(pSource->GetTrackName(n));
                const double dLength = pSource->GetTrackLength(n);
                QByteArray baPicture;
                if (bPicture) {
                    const uint32_t uSize = pSource->GetTrackPictureSize(n);
                    baPicture = BytesOf(pSource->GetTrackPicture(n), uSize);
                }
                pControlServer->playlistItemResponse(n, strURI, strArtist, strPerformer, strAlbum,
                                                     strName, dLength, baPicture);
                if (n == UINT32_MAX) break;
            }
        }
        pControlServer->endResponse();
    } catch (std::exception &X) {
        pControlServer->endResponse();
        LogFailure("clMainWindow::playlistGet(): ", &X);
    } catch (...) {
        pControlServer->endResponse();
        LogFailure("clMainWindow::playlistGet(): ", nullptr);
    }
}

void clMainWindow::showStatusMessage(const QString &strMessage)
{
    if (statusBarW == nullptr) return;
    statusBarW->clearMessage();
    statusBarW->showMessage(strMessage);
}
