// The main window's track list and track information: the track table, the
// QML model's track and playlist rows, the two information labels, the cover
// and its download, and the selection of a row.
#include "gui/mainwindow.h"

#include <QAction>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QUrl>

#include <algorithm>
#include <exception>

#include "engine/aurivaleengine.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/gui_helpers.h"
#include "gui/qmlmodel/imageprovider.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/rateformat.h"
#include "gui/remote/controlserver.h"
#include "gui/tracklistitem.h"
#include "sources/playlist.h"
#include "sources/transport.h"

namespace {

// A null pointer gives a null QString, which the table and the labels show as empty text; other
// input is read as UTF-8 up to its terminator.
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
    return Text(strLocation.c_str());
}

// A length as plain minutes, ':' and two-digit seconds ("3:05", "65:00").
QString LengthText(clAudioTransport &Source, uint32_t uTrack)
{
    int iMinutes = 0;
    int iSeconds = 0;
    Source.GetTrackLengthMinSec(uTrack, iMinutes, iSeconds);
    // Width 2, base 10, filled with '0': 5 seconds become "05". The minutes are neither padded nor
    // carried into hours.
    return QString::number(iMinutes) + ":" + QString("%1").arg(iSeconds, 2, 10, QChar('0'));
}

// Replaces the cover by a decoded picture; one that does not decode leaves it.
bool TakePicture(QImage &imgCover, const QImage &imgLoaded)
{
    if (imgLoaded.isNull()) return false;
    imgCover = imgLoaded;
    return true;
}

// The current source, or the failure the table's fills report without one.
clAudioTransport &CurrentSource(clAurivaleEngine &Engine)
{
    clAudioTransport *pSource = Engine.GetTransport();
    // The throw ends in the callers' catch blocks: the table fills log it, while trackSelected
    // also reports it and takes down its progress dialog.
    if (pSource == nullptr) throw clException("clAurivaleEngine::GetTransport() == NULL");
    return *pSource;
}

// Appends the table row of track uTrack; returns its model row.
clTrackListItem AppendRow(QTableWidget &Table, clAudioTransport &Source, uint32_t uTrack)
{
    // The count before the insertion is the index of the new row, so rows stand in the order they
    // are appended.
    const int iRow = Table.rowCount();
    Table.insertRow(iRow);
    const uint32_t uNumber = Source.GetTrackNumber(uTrack);
    // Number 0 leaves the cell without an item. Others get at least two digits: 7 becomes "07",
    // 123 stays "123".
    if (uNumber > 0)
        Table.setItem(iRow, 0, new QTableWidgetItem(QString("%1").arg(uNumber, 2, 10, QChar('0'))));
    const QString strLength = LengthText(Source, uTrack);
    Table.setItem(iRow, 1, new QTableWidgetItem(strLength));
    const char *cpPerformer = Source.GetTrackPerformer(uTrack);
    // An empty performer counts as missing, just like a null one, and the artist takes its place
    // in the shared column.
    const QString strPerformer = cpPerformer != nullptr && *cpPerformer != '\0'
                                     ? Text(cpPerformer)
                                     : Text(Source.GetTrackArtist(uTrack));
    Table.setItem(iRow, 2, new QTableWidgetItem(strPerformer));
    Table.setItem(iRow, 3, new QTableWidgetItem(Text(Source.GetTrackAlbum(uTrack))));
    const QString strSong = Text(Source.GetTrackName(uTrack));
    Table.setItem(iRow, 4, new QTableWidgetItem(strSong));
    // The model row carries the track number, not the table row, with the same song and length
    // texts as the cells.
    return clTrackListItem(uTrack, strSong, strLength);
}

// Builds the model's rows from the source alone, without touching the table. It serves the callers
// that do not append every row themselves in the same pass.
QList<clTrackListItem> ModelRows(clAudioTransport &Source)
{
    QList<clTrackListItem> listRows;
    const uint32_t uLast = Source.GetLastTrack();
    // The test against 0 ends the loop when i wraps: with uLast at UINT32_MAX, i <= uLast would
    // hold for every value. It also means a first track of 0 gives no rows.
    for (uint32_t i = Source.GetFirstTrack(); i <= uLast && i != 0; i++)
        listRows.append(clTrackListItem(i, Text(Source.GetTrackName(i)), LengthText(Source, i)));
    return listRows;
}

// The head of both label documents.
const char *const kLabelHead = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
                               "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                               "<html><head><meta name=\"qrichtext\" content=\"1\" /></head><body>";

// A downloaded cover is cut off beyond this size, and a download that is not
// done after the time-out is given up.
constexpr qint64 kMaxCoverBytes = 16ll * 1024 * 1024;
constexpr int kCoverTimeoutMs = 10000;

} // namespace

void clMainWindow::resetTrackList()
{
    // clear() removes the header items along with the cells but keeps the table's dimensions, so
    // the row count is set to 0 separately and the headers are made anew. AppendRow relies on this
    // column order.
    tableTracks->clear();
    tableTracks->setRowCount(0);
    tableTracks->setColumnCount(5);
    tableTracks->setHorizontalHeaderItem(0, new QTableWidgetItem("#"));
    tableTracks->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Length")));
    tableTracks->setHorizontalHeaderItem(2, new QTableWidgetItem(tr("Performer / Artist")));
    tableTracks->setHorizontalHeaderItem(3, new QTableWidgetItem(tr("Album")));
    tableTracks->setHorizontalHeaderItem(4, new QTableWidgetItem(tr("Song")));
    // Without rows the widths follow the headers alone; the fills measure these two columns again
    // once they have added their rows.
    tableTracks->resizeColumnToContents(0);
    tableTracks->resizeColumnToContents(1);
}

// Appends every track of the source to whatever the table already holds, so the table has to be
// emptied with resetTrackList first or the rows appear twice. The model's list is collected in the
// same pass.
void clMainWindow::updateTrackList()
{
    if (pAurivaleEngine == nullptr) return;
    try {
        clAudioTransport &Source = CurrentSource(*pAurivaleEngine);
        QList<clTrackListItem> listRows;
        const uint32_t uLast = Source.GetLastTrack();
        for (uint32_t i = Source.GetFirstTrack(); i <= uLast && i != 0; i++) {
            const clTrackListItem Row = AppendRow(*tableTracks, Source, i);
            if (pPlayerModel != nullptr) listRows.append(Row);
        }
        tableTracks->resizeColumnToContents(0);
        tableTracks->resizeColumnToContents(1);
        if (pPlayerModel != nullptr) {
            pPlayerModel->setTracks(listRows);
            updateModelPlaylist();
        }
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::updateTrackList(): ");
    }
}

// Adds only the tracks the table does not show yet, for a source whose last track has moved on,
// and then brings the model, the selection and, if needed, the rate list up to date.
void clMainWindow::updateTrackListMissing()
{
    if (pAurivaleEngine == nullptr) return;
    try {
        clAudioTransport &Source = CurrentSource(*pAurivaleEngine);
        const uint32_t uFirst = Source.GetFirstTrack();
        const uint32_t uLast = Source.GetLastTrack();
        bool bFirstAppended = false;
        // The row count is taken as the number of the last track shown, which fits tracks numbered
        // from 1. With 3 rows and a last track of 5, tracks 4 and 5 are appended; with nothing new
        // the loop does not run.
        for (uint32_t i = uint32_t(tableTracks->rowCount()) + 1; i <= uLast && i != 0; i++) {
            AppendRow(*tableTracks, Source, i);
            if (i == uFirst) bFirstAppended = true;
        }
        tableTracks->resizeColumnToContents(0);
        tableTracks->resizeColumnToContents(1);
        if (pPlayerModel != nullptr) {
            // The loop above saw only the new tracks, but the model is given the full list, so it
            // is built again from the source.
            pPlayerModel->setTracks(ModelRows(Source));
            updateModelPlaylist();
        }
        // The model's rows are new: its current row is the playing one again.
        selectPlayingRow();
        // The table was empty: the new source's rate decides the rate list.
        if (bFirstAppended) refreshRates();
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::updateTrackListMissing(): ");
    }
}

// Sends the track rows to the model only. Having no source is not a failure here, unlike in the
// table fills: the model then gets an empty list.
void clMainWindow::updateModelTracklist()
{
    if (pAurivaleEngine == nullptr) return;
    try {
        QList<clTrackListItem> listRows;
        if (clAudioTransport *pSource = pAurivaleEngine->GetTransport())
            listRows = ModelRows(*pSource);
        if (pPlayerModel != nullptr) pPlayerModel->setTracks(listRows);
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::updateModelTracklist(): ");
    }
}

void clMainWindow::updateModelPlaylist()
{
    if (pAurivaleEngine == nullptr) return;
    try {
        // Outside a playlist the model's entries stay as they are; resetModelTrackInfo is what
        // empties them. The test also has to precede the next line, which dereferences the
        // playlist pointer.
        if (!pAurivaleEngine->IsPlaylist()) return;
        clPlaylist &Playlist = *pAurivaleEngine->GetPlaylist();
        QList<clKeyValue> listEntries;
        const uint32_t uLast = Playlist.GetLastTrack();
        for (uint32_t i = Playlist.GetFirstTrack(); i <= uLast && i != 0; i++)
            listEntries.append(clKeyValue(Text(Playlist.GetTrackName(i)),
                                          BareLocation(Playlist.GetTrackFileName(i))));
        if (pPlayerModel != nullptr) pPlayerModel->setPlaylist(listEntries);
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::updateModelPlaylist(): ");
    }
}

void clMainWindow::refreshPlaylistRows()
{
    if (pAurivaleEngine == nullptr || !pAurivaleEngine->IsPlaylist()) return;
    // Emptying the table clears its selection: unblocked, that would reach
    // trackSelected and jump to whatever track the row then stands for.
    const QSignalBlocker Blocker(tableTracks);
    // The order matters: updateTrackList only appends, so the old rows go first, and the selection
    // is lost with them, so it is set again last.
    resetTrackList();
    updateTrackList();
    selectPlayingRow();
}

// Moves the table's and the model's current row to the track being played or paused, without
// starting a jump. In any other state both keep their row.
void clMainWindow::selectPlayingRow()
{
    if (pAurivaleEngine == nullptr) return;
    const int32_t lState = pAurivaleEngine->GetState();
    if (lState != STATE_PLAYING && lState != STATE_PAUSED) return;
    clAudioTransport *pSource = pAurivaleEngine->GetTransport();
    if (pSource == nullptr) return;
    // The subtraction is done in 64 bits because the unsigned track numbers would wrap: track 0
    // with first track 1 gives -1, not 4294967295. Track 7 with first track 5 gives row 2.
    const int64_t llRow = int64_t(pSource->GetTrack()) - int64_t(pSource->GetFirstTrack());
    // A track the table has no row for gives -1, which leaves the table without a current cell and
    // is passed on to the model as well.
    const int iRow = llRow >= 0 && llRow < tableTracks->rowCount() ? int(llRow) : -1;
    {
        // Unblocked, the new current cell would reach trackSelected, which would send the engine
        // to the track it is already playing. The blocker restores the earlier state, so signals
        // stay blocked afterwards when refreshPlaylistRows has blocked them already.
        const QSignalBlocker Blocker(tableTracks);
        tableTracks->setCurrentCell(iRow, 0);
    }
    if (pPlayerModel != nullptr) pPlayerModel->updateCurrentTrack(iRow);
}

void clMainWindow::showStoppedTrackInfo()
{
    // A cover that arrives now belongs to no track shown.
    if (pCoverReply != nullptr) {
        // The member is cleared before abort(), which finishes the reply at once: networkReply
        // then no longer takes it for the current request and only schedules its deletion.
        QNetworkReply *pOld = pCoverReply;
        pCoverReply = nullptr;
        pOld->abort();
    }
    if (pPlayerModel == nullptr) return;
    // The default picture is kept local: it goes to the image provider and out with the signal,
    // while trackImage and the picture label stay unchanged.
    const QImage imgDefault(QStringLiteral(":/back.jpg"));
    if (imgDefault.isNull()) qDebug("failed to load default track image");
    if (pImageProvider != nullptr) pImageProvider->setImage(imgDefault.copy());
    emit trackChanged(imgDefault, QString(), QString(), QString(), QString(), 0, 0, 0, false, 0,
                      bVerboseFullScreen, comboBoxMode->currentText(),
                      comboBoxResampling->currentText(), comboBoxDither->currentText());
}

void clMainWindow::fetchTrackInfo(unsigned uTrack)
{
    if (pAurivaleEngine == nullptr) return;
    clAudioTransport *pSource = pAurivaleEngine->GetTransport();
    if (pSource == nullptr) return;
    // Tested before the running download is dropped, so a number outside the source's range leaves
    // the shown information and its pending cover alone.
    if (uTrack < pSource->GetFirstTrack() || uTrack > pSource->GetLastTrack()) return;

    // Another track is shown from here on: a download for the one before
    // no longer answers anything.
    if (pCoverReply != nullptr) {
        QNetworkReply *pOld = pCoverReply;
        pCoverReply = nullptr;
        pOld->abort();
    }

    // The texts are kept in members because they are needed again later: networkReply sends them
    // out once more with a downloaded cover, and the two labels are built from them.
    trackArtist = Text(pSource->GetTrackArtist(uTrack));
    trackPerformer = Text(pSource->GetTrackPerformer(uTrack));
    trackAlbum = Text(pSource->GetTrackAlbum(uTrack));
    trackSong = Text(pSource->GetTrackName(uTrack));

    // The format and the picture are the current track's.
    trackFormat = formatEngineering(pSource->GetSampleRate()) + " / " +
                  QString::number(pSource->GetBits()) + (pSource->IsFloat() ? "f" : "") + " / " +
                  QString::number(pSource->GetSourceChannels());
    // Only bit 0 is tested, so other feature bits do not matter: 3 passes, 2 does not. An original
    // rate of 0 is left out of the text.
    if ((pSource->GetFeatures() & 1) != 0) {
        const int64_t llOriginalRate = pSource->GetExtraInfo();
        if (llOriginalRate != 0)
            trackFormat += " [MQA " + formatEngineering(double(llOriginalRate)) + "]";
        else
            trackFormat += " [MQA]";
    }

    // The picture type decides first: a link is downloaded, JPEG or PNG data is decoded, any other
    // type falls back to the transport's cover and then to the default picture. A link or picture
    // that fails does not move on to the next choice; the cover shown before stays.
    const uint32_t uPictureType = pSource->GetPictureType();
    const uint32_t uPictureSize = pSource->GetPictureSize();
    const auto *pPicture = reinterpret_cast<const char *>(pSource->GetPicture());
    if (uPictureType == TrackPictureLink) {
        QByteArray baLink;
        if (pPicture != nullptr)
            baLink = uPictureSize == UINT32_MAX
                         ? QByteArray(pPicture)
                         : QByteArray(pPicture, int(std::min<uint32_t>(uPictureSize, INT32_MAX)));
        // A given size may take in the terminator or bytes after it, so the link ends at the first
        // NUL. A null picture leaves the link empty, and it fails the host test below.
        const int iEnd = baLink.indexOf('\0');
        if (iEnd >= 0) baLink.truncate(iEnd);
        // Only a web address is fetched, within a time and a size; anything
        // else keeps the cover shown.
        const QUrl Link(QString::fromUtf8(baLink).trimmed());
        const QString strScheme = Link.scheme();
        if (Link.isValid() && !Link.host().isEmpty() &&
            (strScheme == "http" || strScheme == "https") && pCoverDownloader != nullptr) {
            QNetworkRequest Request(Link);
            // The value is in milliseconds: Qt aborts the reply when no bytes arrive for 10
            // seconds, and it then finishes with an error that networkReply drops.
            Request.setTransferTimeout(kCoverTimeoutMs);
            QNetworkReply *pReply = pCoverDownloader->get(Request);
            // Marks this reply as the one networkReply may take the cover from. Until it finishes,
            // trackImage is unchanged, so the code below publishes the new track's texts with the
            // previous cover.
            pCoverReply = pReply;
            // A cover larger than the limit is given up as soon as its
            // announced length or its bytes say so.
            const auto fnLimit = [pReply](qint64 llReceived, qint64 llTotal) {
                // An unknown total arrives as -1 and never exceeds the limit, so the received
                // bytes alone decide then.
                if (llReceived > kMaxCoverBytes || llTotal > kMaxCoverBytes) pReply->abort();
            };
            // The reply is also the context of these connections, so they end with it and the
            // captured pointer is not used after its deletion.
            connect(pReply, &QNetworkReply::downloadProgress, pReply, fnLimit);
            connect(pReply, &QNetworkReply::metaDataChanged, pReply, [pReply, fnLimit] {
                const QVariant varLength = pReply->header(QNetworkRequest::ContentLengthHeader);
                if (varLength.isValid()) fnLimit(0, varLength.toLongLong());
            });
            // Nothing reads from the reply before networkReply does, so the bytes available are
            // all the bytes received so far.
            connect(pReply, &QNetworkReply::readyRead, pReply,
                    [pReply, fnLimit] { fnLimit(pReply->bytesAvailable(), -1); });
        } else {
            // The link's length is up to the source, so the log gets its first 256 bytes at most.
            qDebug("cover link not fetched: %s", baLink.left(256).constData());
        }
    } else if (uPictureType == TrackPictureJPEG || uPictureType == TrackPicturePNG) {
        const bool bJPEG = uPictureType == TrackPictureJPEG;
        QImage imgLoaded;
        // loadFromData takes the length as an int, so a larger size is not passed on. The image
        // then stays null, as with a null pointer, and TakePicture keeps the old cover.
        if (pPicture != nullptr && uPictureSize <= uint32_t(INT32_MAX))
            imgLoaded.loadFromData(reinterpret_cast<const uchar *>(pPicture), int(uPictureSize),
                                   bJPEG ? "JPEG" : "PNG");
        if (!TakePicture(trackImage, imgLoaded))
            qDebug(bJPEG ? "failed to load JPEG track image" : "failed to load PNG track image");
    } else if (!transportCover.isEmpty()) {
        // The transport's cover is a URL; one that is not a local file gives an empty path, which
        // loads nothing and keeps the cover.
        if (!TakePicture(trackImage, QImage(QUrl(transportCover).toLocalFile())))
            qDebug("failed to load transport image: %s", transportCover.toUtf8().constData());
    } else if (!TakePicture(trackImage, QImage(QStringLiteral(":/back.jpg")))) {
        qDebug("failed to load default track image");
    }

    // Reached from every branch above, failed ones included, so label, image provider and signal
    // all show whatever trackImage holds now.
    labelPicture->setPixmap(QPixmap::fromImage(trackImage));
    if (pImageProvider != nullptr) pImageProvider->setImage(trackImage.copy());
    emit trackChanged(trackImage, trackPerformer, trackArtist, trackAlbum, trackSong,
                      pSource->GetSampleRate(), pSource->GetBits(), pSource->GetSourceChannels(),
                      pSource->IsFloat(), pAurivaleEngine->GetSampleRate(), bVerboseFullScreen,
                      comboBoxMode->currentText(), comboBoxResampling->currentText(),
                      comboBoxDither->currentText());
    showOffloadStatus();
}

void clMainWindow::networkReply(QNetworkReply *pReply)
{
    if (pReply == nullptr) return;
    // Scheduled before the first return that follows, so each path frees the reply. The deletion
    // waits for the event loop, which leaves the reply readable below.
    pReply->deleteLater();
    if (pAurivaleEngine == nullptr) return;
    // Only the answer to the request of the track shown now replaces the
    // cover; a failed, cut-off or oversized download keeps it.
    if (pReply != pCoverReply) return;
    // Cleared before the error test, so a failed download is no longer awaited either.
    pCoverReply = nullptr;
    if (pReply->error() != QNetworkReply::NoError) return;
    // One byte more than the limit is asked for, to tell a body of exactly 16777216 bytes, which
    // is accepted, from a longer one, which yields 16777217 and is dropped.
    const QByteArray baBody = pReply->read(kMaxCoverBytes + 1);
    if (baBody.size() > kMaxCoverBytes) return;
    // The result is not needed: a body that does not decode leaves trackImage as it was, and the
    // same cover is simply published again.
    TakePicture(trackImage, QImage::fromData(baBody));
    clAudioTransport *pSource = pAurivaleEngine->GetTransport();
    if (pSource == nullptr) return;
    try {
        labelPicture->setPixmap(QPixmap::fromImage(trackImage));
        if (pImageProvider != nullptr) pImageProvider->setImage(trackImage.copy());
        emit trackChanged(trackImage, trackPerformer, trackArtist, trackAlbum, trackSong,
                          pSource->GetSampleRate(), pSource->GetBits(),
                          pSource->GetSourceChannels(), pSource->IsFloat(),
                          pAurivaleEngine->GetSampleRate(), bVerboseFullScreen,
                          comboBoxMode->currentText(), comboBoxResampling->currentText(),
                          comboBoxDither->currentText());
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::networkReply(): ");
    }
}

// The track text comes from the caller; artist, performer and album are the members fetchTrackInfo
// filled last.
void clMainWindow::updateTrackInfoLabel(const QString &strTrack)
{
    // Tags are texts, never markup.
    labelAlbum->setText(QString(kLabelHead) + "<font size=\"+2\"><b>Track: </b>" +
                        strTrack.toHtmlEscaped() + "</font><br><b>Artist: </b>" +
                        trackArtist.toHtmlEscaped() + "<br><b>Performer: </b>" +
                        trackPerformer.toHtmlEscaped() + "<br><b>Album: </b>" +
                        trackAlbum.toHtmlEscaped() + "</body></html>");
}

void clMainWindow::updatePlaybackInfoLabel(const QString &strTime, unsigned uLimited,
                                           unsigned uOutputRate)
{
    QString strText =
        QString(kLabelHead) + "<font size=\"+2\"><b>Time: </b>" + strTime.toHtmlEscaped() +
        "</font><br><b>Song: </b>" + trackSong.toHtmlEscaped() + "<br><b>Limited: </b>" +
        QString::number(uLimited) + "<br><b>Format: </b>" + trackFormat.toHtmlEscaped();
    // The output rate follows the source format after an arrow; 0 means there is none to show, and
    // the arrow is left out too.
    if (uOutputRate != 0) strText += " &#8594; " + formatEngineering(uOutputRate);
    labelTrack->setText(strText + "</body></html>");
    // A rising count warns; the volume display sets the dial back.
    if (uLimited > static_cast<unsigned>(lastLimited)) dialVolume->setPalette(aDialPalettes[2]);
    // Stored on each call, so the comparison is with the previous display: 3 then 5 warns, 5 then
    // 5 does not, and after a fall to 0 the next 1 warns again.
    lastLimited = static_cast<int>(uLimited);
}

void clMainWindow::resetModelTrackInfo()
{
    if (pPlayerModel == nullptr) return;
    // Both lists are emptied first because updateModelPlaylist, called at the end, changes nothing
    // outside a playlist; old entries would otherwise remain.
    pPlayerModel->setTracks(QList<clTrackListItem>());
    pPlayerModel->setPlaylist(QList<clKeyValue>());
    // Replaces trackImage itself, unlike showStoppedTrackInfo, so a later picture that does not
    // decode falls back to this one.
    if (!TakePicture(trackImage, QImage(QStringLiteral(":/back.jpg"))))
        qDebug("failed to load default track image");
    if (pImageProvider != nullptr) pImageProvider->setImage(trackImage.copy());
    emit trackChanged(trackImage, QString(), QString(), QString(), QString(), 0, 0, 0, false, 0,
                      false, QString(), QString(), QString());
    updateModelTracklist();
    updateModelPlaylist();
}

void clMainWindow::trackSelected()
{
    const int iRow = tableTracks->currentRow();
    // The row is -1 when the table has no current cell, as after its rows are removed; that is no
    // request to play.
    if (iRow < 0 || pAurivaleEngine == nullptr) return;
    // No output rate is possible.
    if (comboBoxRate->count() == 0) return;
    try {
        apActions[ACTION_PLAY]->setChecked(true);
        apActions[ACTION_PAUSE]->setChecked(false);
        // Only a start from the stopped state hands the settings to the engine and locks their
        // controls. A jump during playback or pause goes straight on to the new track.
        if (pAurivaleEngine->GetState() == STATE_STOPPED) {
            pAurivaleEngine->SetConvolution(iConvolutionEngine != 0 ? 1 : 0);
            // Repeat-one wins if both actions are checked: 1 for one track, 2 for all, 0 for
            // neither.
            pAurivaleEngine->SetRepeat(apActions[ACTION_REPEAT1]->isChecked()     ? 1
                                       : apActions[ACTION_REPEATALL]->isChecked() ? 2
                                                                                  : 0);
            pAurivaleEngine->SetRandom(apActions[ACTION_RANDOM]->isChecked());
            updateVolumeLabel(iVolume);
            comboBoxResampling->setEnabled(false);
            comboBoxDither->setEnabled(false);
            comboBoxRate->setEnabled(false);
            comboBoxMode->setEnabled(false);
            apActions[ACTION_RANDOM]->setEnabled(false);
        }
        // Made on first use with this window as its parent, then used again for later jumps until
        // deleteProgressDialog removes it.
        if (pProgressDialog == nullptr) pProgressDialog = new clDialogProgress(this);
        pProgressDialog->start();
        clAudioTransport &Source = CurrentSource(*pAurivaleEngine);
        // The reverse of selectPlayingRow's calculation: row 2 with first track 5 goes to track 7.
        pAurivaleEngine->GoTo(uint32_t(iRow) + Source.GetFirstTrack());
        // The next display update loads the new track's information.
        iLastTrack = -1;
        if (pPlayerModel != nullptr) pPlayerModel->updateState(pAurivaleEngine->GetState());
    } catch (std::exception &X) {
        LogFailure('#', "clMainWindow::trackSelected(): ", &X);
        ReportCurrentFailure(pControlServer);
        // The dialog is started before the engine is asked to jump, so a failure has to take it
        // down here.
        deleteProgressDialog();
    } catch (...) {
        // Kept as the log has always written it.
        g_LogFile.Log('#', "clMainWindow::trackSelected(): unkown exception");
        ReportCurrentFailure(pControlServer);
        deleteProgressDialog();
    }
}

// Only moves the current cell. Signals are not blocked, so the change goes on to trackSelected,
// which does the actual jump.
void clMainWindow::trackActivated(int iRow)
{
    tableTracks->setCurrentCell(iRow, 0);
}

void clMainWindow::trackActivated2(int iTrack)
{
    // Takes a track position counted from 1, so 1 selects row 0; 0 and negative values are ignored
    // and leave the selection alone.
    if (iTrack >= 1) tableTracks->setCurrentCell(iTrack - 1, 0);
}
