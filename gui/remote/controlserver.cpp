/// This file implements clControlServer: listening, the one client, the
/// framing of its byte stream into documents and the reading loop with the
/// command dispatch. The reply writers are in controlreplies.cpp.
#include "gui/remote/controlserver.h"

#include <QDebug>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const char kBom[3] = {'\xEF', '\xBB', '\xBF'};

/// A baDocument grows past this before its consumed front is trimmed.
constexpr int kDocumentTrim = 256 * 1024;
/// Bytes of a chunk given to the reader at a time: the first after each
/// document, doubled for each further one up to the last.
constexpr qint64 kFirstSlice = 512;
constexpr qint64 kLastSlice = 64 * 1024;

bool isXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Bytes of UTF-8 text that decode to iUnits UTF-16 units (a leading
/// byte-order mark, which the reader does not count, skipped when bSkipBom).
qint64 utf8Bytes(const QByteArray &baText, qint64 iUnits, bool bSkipBom)
{
    const auto *p = reinterpret_cast<const unsigned char *>(baText.constData());
    const qint64 n = baText.size();
    qint64 i = 0;
    if (bSkipBom && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    while (iUnits > 0 && i < n) {
        const unsigned char c = p[i];
        qint64 iLength = 1;
        qint64 iWeight = 1;
        if (c >= 0xF0 && c < 0xF8) {
            iLength = 4;
            iWeight = 2;
        } else if (c >= 0xE0 && c < 0xF0)
            iLength = 3;
        else if (c >= 0xC0 && c < 0xE0)
            iLength = 2;
        i = qMin(n, i + iLength);
        iUnits -= iWeight;
    }
    return i;
}

qint64 bracketBalance(const char *p, qint64 n)
{
    qint64 iBalance = 0;
    for (qint64 i = 0; i < n; i++) {
        if (p[i] == '<')
            iBalance++;
        else if (p[i] == '>')
            iBalance--;
    }
    return iBalance;
}

enum class Command {
    GetInfo,
    ConfigurationLoad,
    LibraryLoad,
    LibraryGet,
    LibraryPicture,
    PlaylistAdd,
    PlaylistRemove,
    PlaylistMoveUp,
    PlaylistMoveDown,
    PlaylistGet,
    PlaylistClear,
    SelectTrack,
    Play,
    Pause,
    Stop,
    Previous,
    Next,
    Backward,
    Forward,
    Seek,
    VolumeDown,
    VolumeUp,
    VolumeMute,
    VolumeRange,
    Volume,
    State,
    Status,
    GetModes,
    SetMode,
    GetFilters,
    SetFilter,
    GetShapers,
    SetShaping,
    GetRates,
    SetRate,
    SetInvert,
    SetRepeat,
    SetRandom,
    SetDisplay,
    GetDisplay,
    GetTransport,
    SetTransport,
};

const QHash<QString, Command> &commandTable()
{
    static const QHash<QString, Command> table = {
        {QStringLiteral("GetInfo"), Command::GetInfo},
        {QStringLiteral("ConfigurationLoad"), Command::ConfigurationLoad},
        {QStringLiteral("LibraryLoad"), Command::LibraryLoad},
        {QStringLiteral("LibraryGet"), Command::LibraryGet},
        {QStringLiteral("LibraryPicture"), Command::LibraryPicture},
        {QStringLiteral("PlaylistAdd"), Command::PlaylistAdd},
        {QStringLiteral("PlaylistRemove"), Command::PlaylistRemove},
        {QStringLiteral("PlaylistMoveUp"), Command::PlaylistMoveUp},
        {QStringLiteral("PlaylistMoveDown"), Command::PlaylistMoveDown},
        {QStringLiteral("PlaylistGet"), Command::PlaylistGet},
        {QStringLiteral("PlaylistClear"), Command::PlaylistClear},
        {QStringLiteral("SelectTrack"), Command::SelectTrack},
        {QStringLiteral("Play"), Command::Play},
        {QStringLiteral("Pause"), Command::Pause},
        {QStringLiteral("Stop"), Command::Stop},
        {QStringLiteral("Previous"), Command::Previous},
        {QStringLiteral("Next"), Command::Next},
        {QStringLiteral("Backward"), Command::Backward},
        {QStringLiteral("Forward"), Command::Forward},
        {QStringLiteral("Seek"), Command::Seek},
        {QStringLiteral("VolumeDown"), Command::VolumeDown},
        {QStringLiteral("VolumeUp"), Command::VolumeUp},
        {QStringLiteral("VolumeMute"), Command::VolumeMute},
        {QStringLiteral("VolumeRange"), Command::VolumeRange},
        {QStringLiteral("Volume"), Command::Volume},
        {QStringLiteral("State"), Command::State},
        {QStringLiteral("Status"), Command::Status},
        {QStringLiteral("GetModes"), Command::GetModes},
        {QStringLiteral("SetMode"), Command::SetMode},
        {QStringLiteral("GetFilters"), Command::GetFilters},
        {QStringLiteral("SetFilter"), Command::SetFilter},
        {QStringLiteral("GetShapers"), Command::GetShapers},
        {QStringLiteral("SetShaping"), Command::SetShaping},
        {QStringLiteral("GetRates"), Command::GetRates},
        {QStringLiteral("SetRate"), Command::SetRate},
        {QStringLiteral("SetInvert"), Command::SetInvert},
        {QStringLiteral("SetRepeat"), Command::SetRepeat},
        {QStringLiteral("SetRandom"), Command::SetRandom},
        {QStringLiteral("SetDisplay"), Command::SetDisplay},
        {QStringLiteral("GetDisplay"), Command::GetDisplay},
        {QStringLiteral("GetTransport"), Command::GetTransport},
        {QStringLiteral("SetTransport"), Command::SetTransport},
    };
    return table;
}

} // namespace

clControlServer::clControlServer(QObject *parent)
    : QObject(parent), pServerIPv4(new QTcpServer(this)), pServerIPv6(new QTcpServer(this)),
      pResumeTimer(new QTimer(this))
{
    connect(pServerIPv4, &QTcpServer::newConnection, this, &clControlServer::onNewConnection);
    connect(pServerIPv6, &QTcpServer::newConnection, this, &clControlServer::onNewConnection);
    pResumeTimer->setSingleShot(true);
    pResumeTimer->setInterval(0);
    connect(pResumeTimer, &QTimer::timeout, this, &clControlServer::runReadingLoop);
}

clControlServer::~clControlServer()
{
    dropClient();
    baBuffer.clear();
}

bool clControlServer::listen(bool remote, quint16 port)
{
    if (pServerIPv4->isListening()) pServerIPv4->close();
    if (pServerIPv6->isListening()) pServerIPv6->close();
    const bool bIPv4 = pServerIPv4->listen(
        remote ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::LocalHost), port);
    const bool bIPv6 = pServerIPv6->listen(remote ? QHostAddress(QHostAddress::AnyIPv6)
                                                  : QHostAddress(QHostAddress::LocalHostIPv6),
                                           port);
    // Control from the network has been switched off: a client on another host
    // loses it too.
    if (!remote && pSocket && !pSocket->peerAddress().isLoopback()) dropClient();
    return bIPv4 || bIPv6;
}

bool clControlServer::isListening() const
{
    return pServerIPv4->isListening() || pServerIPv6->isListening();
}

void clControlServer::dropClient()
{
    // A slot that drops its own client (a configuration load) has accepted
    // the command: the client reads OK before the end of the connection.
    if (!sDispatching.isEmpty() && !bDispatchAnswered && !bDispatchFailed && pWriter) {
        okResponse(sDispatching);
        if (pSocket) pSocket->flush();
        bDispatchAnswered = true;
    }
    iEotCount = -1;
    iNewlineCount = -1;
    bSubscribed = false;
    releaseClient();
    if (pSocket) {
        // The socket may be delivering its own readyRead() right now: it goes
        // once control is back in the event loop.
        pSocket->disconnect(this);
        pSocket->abort();
        pSocket->deleteLater();
        pSocket = nullptr;
    }
    pOutput = nullptr;
    bTestClient = false;
    baTestInput.clear();
}

void clControlServer::releaseClient()
{
    delete pReader;
    pReader = nullptr;
    delete pWriter;
    pWriter = nullptr;
    baBuffer.clear();
    iFront = 0;
    iScanned = 0;
    iBalance = 0;
    iTakeable = 0;
    iFirstEot = 0;
    iFirstNewline = 0;
    iCandidate = 0;
    iCandidateEot = 0;
    iCandidateNewline = 0;
    bFirstByteSeen = false;
    iStreamBytes = 0;
    iBomBytes = 0;
    iDepth = 0;
    iOpenReply = 0;
    uDeferred = 0;
    bInDocument = false;
    bTokensPending = false;
    bReaderError = false;
    baDocument.clear();
    iDocumentBase = 0;
    baPending.clear();
    iPendingAt = 0;
    iSlice = kFirstSlice;
    bOutputWait = false;
    pResumeTimer->stop();
    uConnection++;
}

void clControlServer::startClient(QTcpSocket *pNewSocket, QIODevice *pNewOutput)
{
    pSocket = pNewSocket;
    pOutput = pNewOutput;
    pReader = new QXmlStreamReader;
    pWriter = new QXmlStreamWriter(pOutput);
    uConnection++;
}

void clControlServer::onNewConnection()
{
    dropClient();
    QTcpSocket *pNew = pServerIPv4->nextPendingConnection();
    if (!pNew) pNew = pServerIPv6->nextPendingConnection();
    if (!pNew) return;
    connect(pNew, &QTcpSocket::disconnected, this, &clControlServer::onClientDisconnected);
    connect(pNew, &QTcpSocket::readyRead, this, &clControlServer::onReadyRead);
    connect(pNew, &QTcpSocket::bytesWritten, this, &clControlServer::onBytesWritten);
    // Bounds what an unread client holds here; beyond it TCP stops the sender.
    pNew->setReadBufferSize(kInputLimit);
    qDebug("control connection from %s", qUtf8Printable(pNew->peerAddress().toString()));
    startClient(pNew, pNew);
}

void clControlServer::onClientDisconnected()
{
    qDebug("control disconnected");
    bSubscribed = false;
    releaseClient();
}

void clControlServer::onReadyRead()
{
    // While a time slice is over the bytes stay in the socket.
    if (pResumeTimer->isActive()) return;
    runReadingLoop();
}

void clControlServer::onBytesWritten()
{
    if (!bOutputWait || bInLoop || outputBlocked()) return;
    bOutputWait = false;
    pResumeTimer->start();
}

bool clControlServer::outputBlocked() const
{
    // A deferred reply holds back every later reply of its client.
    if (uDeferred != 0 && uDeferred == uConnection) return true;
    return pSocket && pSocket->bytesToWrite() > kOutputLimit;
}

quint64 clControlServer::beginDeferredReply()
{
    if (!pWriter || !pOutput) return 0;
    uDeferred = uConnection;
    return uDeferred;
}

bool clControlServer::deferredReplyBytes(quint64 ticket, const QByteArray &bytes)
{
    if (ticket == 0 || ticket != uDeferred || ticket != uConnection || !pOutput) return false;
    if (!bytes.isEmpty()) pOutput->write(bytes);
    return true;
}

void clControlServer::endDeferredReply(quint64 ticket)
{
    if (ticket == 0 || ticket != uDeferred) return;
    uDeferred = 0;
    if (ticket != uConnection || !bOutputWait || bInLoop || outputBlocked()) return;
    bOutputWait = false;
    pResumeTimer->start();
}

void clControlServer::runReadingLoop()
{
    if (bInLoop || !pReader) return;
    bInLoop = true;
    const quint64 uSerial = uConnection;
    tSlice.start();
    for (;;) {
        // Dropped or replaced, possibly from a slot during the last command.
        if (uSerial != uConnection) break;
        if (outputBlocked()) {
            bOutputWait = true;
            break;
        }
        if (tSlice.hasExpired(kSliceMs)) {
            pResumeTimer->start();
            break;
        }
        if (bTokensPending) {
            readTokens();
            continue;
        }
        QByteArray baChunk;
        if (cutChunk(baChunk)) {
            feedReader(baChunk);
            continue;
        }
        if (!takeInput()) break;
    }
    bInLoop = false;
    // A client that replaced the dropped one while a slot ran a nested event
    // loop had its readyRead() ignored.
    if (uSerial != uConnection && pReader) pResumeTimer->start();
}

bool clControlServer::takeInput()
{
    QByteArray baNew;
    if (pSocket) {
        if (pSocket->bytesAvailable() <= 0) return false;
        baNew = pSocket->readAll();
    } else if (bTestClient) {
        if (baTestInput.isEmpty()) return false;
        baNew.swap(baTestInput);
    } else
        return false;
    if (!bFirstByteSeen && !checkFirstBytes(baNew)) {
        qDebug("control: not an XML client");
        dropClient();
        return false;
    }
    baBuffer.append(baNew);
    scanInput();
    if (baBuffer.size() - iTakeable > kInputLimit) {
        qDebug("control buffer overflow");
        dropClient();
        return false;
    }
    return true;
}

bool clControlServer::checkFirstBytes(const QByteArray &baNew)
{
    for (const char c : baNew) {
        const qint64 iPosition = iStreamBytes++;
        if (iPosition < 3 && iBomBytes == iPosition && c == kBom[iPosition]) {
            iBomBytes++;
            continue;
        }
        if (iBomBytes > 0 && iBomBytes < 3) return false;
        if (isXmlBlank(c)) continue;
        if (c != '<') return false;
        bFirstByteSeen = true;
        return true;
    }
    return true;
}

void clControlServer::scanInput()
{
    const char *p = baBuffer.constData();
    const qint64 n = baBuffer.size();
    if (iEotCount < 0 || iNewlineCount < 0) {
        // Framing not fixed: the longest balanced front of what has come is the
        // first complete buffer. (Waiting for the whole input to balance would
        // meet the input bound on a large first write split unluckily.)
        for (qint64 i = iScanned; i < n; i++) {
            const char c = p[i];
            if (c == '<')
                iBalance++;
            else if (c == '>')
                iBalance--;
            else if (c == '\x04')
                iFirstEot++;
            else if (c == '\n')
                iFirstNewline++;
            if (iBalance == 0) {
                iCandidate = i + 1;
                iCandidateEot = iFirstEot;
                iCandidateNewline = iFirstNewline;
            }
        }
        iScanned = n;
        // It fixes the framing, unless it is an XML declaration line whose
        // document has not come yet, or holds nothing yet but white space and
        // a byte-order mark.
        if (!bFirstByteSeen || iCandidate == 0) return;
        const QByteArray baFront = QByteArray::fromRawData(p, int(iCandidate));
        if (baFront.endsWith("?>\n") || baFront.endsWith("?>\r\n")) return;
        iEotCount = iCandidateEot;
        iNewlineCount = iCandidateNewline;
        iTakeable = iCandidate;
        // The rest is scanned by the fixed framing.
        iScanned = iCandidate;
        iBalance = 0;
        if (iScanned == n) return;
    }
    // The separator that ends a takeable stretch; 0 without one.
    char cSeparator = 0;
    if (iEotCount > 0)
        cSeparator = '\x04';
    else if (iNewlineCount > 0)
        cSeparator = '\n';
    for (qint64 i = iScanned; i < n; i++) {
        const char c = p[i];
        if (c == '<')
            iBalance++;
        else if (c == '>')
            iBalance--;
        else if (c == cSeparator && iBalance == 0)
            iTakeable = i + 1;
    }
    iScanned = n;
    // Without separators every balanced buffer is taken at once.
    if (cSeparator == 0 && iBalance == 0) iTakeable = n;
}

bool clControlServer::cutChunk(QByteArray &baChunk)
{
    if (iTakeable <= iFront) return false;
    const qint64 iEnd = iTakeable;
    if (iEotCount > 0 || (iEotCount == 0 && iNewlineCount == 1)) {
        const char cSeparator = iEotCount > 0 ? '\x04' : '\n';
        const qint64 iAt = baBuffer.indexOf(cSeparator, int(iFront));
        if (iAt < 0 || iAt >= iEnd) return false;
        baChunk = baBuffer.mid(int(iFront), int(iAt - iFront));
        removeFront(iAt + 1 - iFront);
        return true;
    }
    // Declaration mode: documents begin at "<?".
    qint64 iFirst = baBuffer.indexOf("<?", int(iFront));
    if (iFirst >= 0 && iFirst + 2 > iEnd) iFirst = -1;
    if (iFirst < 0) {
        baChunk = baBuffer.mid(int(iFront), int(iEnd - iFront));
        removeFront(iEnd - iFront);
        return true;
    }
    if (iFirst > iFront && bInDocument && !bReaderError) {
        // The front belongs to the document the reader holds; discarding it
        // would lose that document and, with it, the next one.
        baChunk = baBuffer.mid(int(iFront), int(iFirst - iFront));
        removeFront(iFirst - iFront);
        return true;
    }
    qint64 iNext = baBuffer.indexOf("<?", int(iFirst + 2));
    if (iNext >= 0 && iNext + 2 > iEnd) iNext = -1;
    const qint64 iStop = iNext < 0 ? iEnd : iNext;
    baChunk = baBuffer.mid(int(iFirst), int(iStop - iFirst));
    removeFront(iStop - iFront);
    return true;
}

void clControlServer::removeFront(qint64 iBytes)
{
    iBalance -= bracketBalance(baBuffer.constData() + iFront, iBytes);
    iFront += iBytes;
    if (iFront == baBuffer.size()) {
        baBuffer.clear();
        iScanned = 0;
        iTakeable = 0;
        iFront = 0;
    } else if (iFront >= 65536 && iFront * 2 >= baBuffer.size()) {
        // Cut fronts are compacted now and then, not per chunk.
        baBuffer.remove(0, int(iFront));
        iScanned -= iFront;
        iTakeable = qMax<qint64>(0, iTakeable - iFront);
        iFront = 0;
    }
}

void clControlServer::resetReader()
{
    pReader->clear();
    baDocument.clear();
    iDocumentBase = 0;
    iDepth = 0;
    iSlice = kFirstSlice;
    bInDocument = false;
    bReaderError = false;
}

void clControlServer::feedReader(const QByteArray &baChunk)
{
    if (bReaderError) resetReader();
    if (!bInDocument) {
        // Nothing but blanks before a document is no document.
        bool bBlank = true;
        for (const char c : baChunk)
            if (!isXmlBlank(c)) {
                bBlank = false;
                break;
            }
        if (bBlank) return;
    }
    baPending = baChunk;
    iPendingAt = 0;
    bInDocument = true;
    bTokensPending = true;
    feedSlice();
}

bool clControlServer::feedSlice()
{
    const qint64 iLeft = baPending.size() - iPendingAt;
    if (iLeft <= 0) return false;
    // Small slices while roots are small (the rest after each root is given to
    // the reader again), growing while a document goes on.
    const qint64 iBytes = qMin<qint64>(iLeft, iSlice);
    const QByteArray baSlice = baPending.mid(int(iPendingAt), int(iBytes));
    pReader->addData(baSlice);
    baDocument.append(baSlice);
    iPendingAt += iBytes;
    if (iPendingAt == baPending.size()) {
        baPending.clear();
        iPendingAt = 0;
    }
    iSlice = qMin(iSlice * 2, kLastSlice);
    return true;
}

void clControlServer::trimDocument()
{
    const qint64 iUnits = pReader->characterOffset() - iDocumentBase;
    const qint64 iBytes = utf8Bytes(baDocument, iUnits, iDocumentBase == 0);
    baDocument.remove(0, int(iBytes));
    iDocumentBase += iUnits;
}

bool clControlServer::endRootDocument()
{
    // The offset is in UTF-16 units; only UTF-8 maps back to the bytes here.
    const QStringRef sEncoding = pReader->documentEncoding();
    if (!sEncoding.isEmpty() && sEncoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
        return false;
    const qint64 iUnits = pReader->characterOffset() - iDocumentBase;
    qint64 iRest = utf8Bytes(baDocument, iUnits, iDocumentBase == 0);
    while (iRest < baDocument.size() && isXmlBlank(baDocument.at(int(iRest))))
        iRest++;
    const QByteArray baRest = baDocument.mid(int(iRest));
    resetReader();
    if (!baRest.isEmpty()) {
        pReader->addData(baRest);
        baDocument = baRest;
        bInDocument = true;
        return true;
    }
    while (iPendingAt < baPending.size() && isXmlBlank(baPending.at(int(iPendingAt))))
        iPendingAt++;
    if (iPendingAt < baPending.size()) {
        bInDocument = true;
        feedSlice();
        return true;
    }
    baPending.clear();
    iPendingAt = 0;
    bTokensPending = false;
    return true;
}

void clControlServer::readTokens()
{
    for (;;) {
        switch (pReader->readNext()) {
        case QXmlStreamReader::StartElement: {
            iDepth++;
            if (baDocument.size() > kDocumentTrim) trimDocument();
            const QString sName = pReader->name().toString();
            // One command per call: the loop checks the client, the time slice
            // and the unsent replies before the next.
            dispatchCommand(sName);
            return;
        }
        case QXmlStreamReader::EndElement:
            if (--iDepth <= 0) {
                // A closed root ends its document; what follows in the chunk
                // is read as a new one.
                iDepth = 0;
                if (endRootDocument()) return;
            }
            break;
        case QXmlStreamReader::EndDocument:
            resetReader();
            if (iPendingAt < baPending.size()) {
                bInDocument = true;
                feedSlice();
                return;
            }
            bTokensPending = false;
            return;
        case QXmlStreamReader::Invalid:
            // The end of a slice is no end of the chunk.
            if (pReader->error() == QXmlStreamReader::PrematureEndOfDocumentError && feedSlice())
                break;
            qDebug("XML error: %s", qUtf8Printable(pReader->errorString()));
            // A premature end keeps the reader: the next chunk goes on with
            // the document. Any other error ends it, with the rest of its chunk.
            if (pReader->error() != QXmlStreamReader::PrematureEndOfDocumentError)
                bReaderError = true;
            baPending.clear();
            iPendingAt = 0;
            bTokensPending = false;
            return;
        case QXmlStreamReader::NoToken:
            if (feedSlice()) break;
            bTokensPending = false;
            return;
        default:
            break;
        }
    }
}

void clControlServer::dispatchCommand(const QString &elementName)
{
    const auto it = commandTable().constFind(elementName);
    if (it == commandTable().constEnd()) {
        errorResponse(elementName, QStringLiteral("Unknown command ") + elementName);
        return;
    }
    const QXmlStreamAttributes attributes = pReader->attributes();
    const auto text = [&](const char *pName) {
        return attributes.value(QLatin1String(pName)).toString();
    };
    const auto integer = [&](const char *pName) {
        return attributes.value(QLatin1String(pName)).toInt();
    };
    const auto real = [&](const char *pName) {
        return attributes.value(QLatin1String(pName)).toDouble();
    };
    const auto flagOr = [&](const char *pName, bool bAbsent) {
        if (!attributes.hasAttribute(QLatin1String(pName))) return bAbsent;
        return integer(pName) != 0;
    };
    const Command eCommand = it.value();
    switch (eCommand) {
    case Command::GetInfo:
        qDebug("getInfo");
        emit getInfo();
        return;
    case Command::LibraryGet: {
        qDebug("libraryGet");
        const bool bPictures = flagOr("pictures", false);
        emit libraryGet(bPictures);
        return;
    }
    case Command::LibraryPicture: {
        const QString sPath = text("path");
        qDebug("libraryPicture(\"%s\")", qUtf8Printable(sPath));
        emit libraryPicture(sPath);
        return;
    }
    case Command::PlaylistGet: {
        qDebug("playlistGet");
        const bool bPicture = flagOr("picture", true);
        emit playlistGet(bPicture);
        return;
    }
    case Command::VolumeRange:
        qDebug("volumeRange");
        emit volumeRange();
        return;
    case Command::State:
        qDebug("state");
        emit state();
        return;
    case Command::Status:
        bSubscribed = flagOr("subscribe", true);
        qDebug("status: %d", bSubscribed ? 1 : 0);
        emit status();
        return;
    case Command::GetModes:
        qDebug("getModes");
        emit getModes();
        return;
    case Command::GetFilters:
        qDebug("getFilters");
        emit getFilters();
        return;
    case Command::GetShapers:
        qDebug("getShapers");
        emit getShapers();
        return;
    case Command::GetRates:
        qDebug("getRates");
        emit getRates();
        return;
    case Command::GetDisplay:
        emit getDisplay();
        return;
    case Command::GetTransport:
        qDebug("getTransport");
        emit getTransport();
        return;
    default:
        break;
    }
    // The rest are answered once the slot has returned: OK, or the error
    // reply when the slot reported a failure. A slot that drops the client
    // gets its OK written first (dropClient).
    const quint64 uDispatchConnection = uConnection;
    const QString sOuter = sDispatching;
    const bool bOuterAnswered = bDispatchAnswered;
    const bool bOuterFailed = bDispatchFailed;
    const QString sOuterFailure = sDispatchFailure;
    sDispatching = elementName;
    bDispatchAnswered = false;
    bDispatchFailed = false;
    sDispatchFailure.clear();
    switch (eCommand) {
    case Command::ConfigurationLoad: {
        const QString sPath = text("value");
        qDebug("configurationLoad(\"%s\")", qUtf8Printable(sPath));
        emit configurationLoad(sPath);
        break;
    }
    case Command::LibraryLoad: {
        const QString sPath = text("value");
        qDebug("libraryLoad(\"%s\")", qUtf8Printable(sPath));
        emit libraryLoad(sPath);
        break;
    }
    case Command::PlaylistAdd: {
        const QString sUri = text("uri");
        const bool bQueued = flagOr("queued", false);
        qDebug("playlistAdd(\"%s\")", qUtf8Printable(sUri));
        emit playlistAdd(sUri, bQueued);
        break;
    }
    case Command::PlaylistRemove: {
        const int iIndex = integer("index");
        qDebug("playlistRemove(%d)", iIndex);
        emit playlistRemove(iIndex);
        break;
    }
    case Command::PlaylistMoveUp: {
        const int iIndex = integer("index");
        qDebug("playlistMoveUp(%d)", iIndex);
        emit playlistMoveUp(iIndex);
        break;
    }
    case Command::PlaylistMoveDown: {
        const int iIndex = integer("index");
        qDebug("playlistMoveDown(%d)", iIndex);
        emit playlistMoveDown(iIndex);
        break;
    }
    case Command::PlaylistClear:
        qDebug("playlistClear");
        emit playlistClear();
        break;
    case Command::SelectTrack: {
        const int iIndex = integer("index");
        qDebug("selectTrack(%d)", iIndex);
        emit selectTrack(iIndex);
        break;
    }
    case Command::Play:
        qDebug("play()");
        emit play();
        break;
    case Command::Pause:
        qDebug("pause()");
        emit pause();
        break;
    case Command::Stop:
        qDebug("stop()");
        emit stop();
        break;
    case Command::Previous:
        qDebug("previous()");
        emit previous();
        break;
    case Command::Next:
        qDebug("next()");
        emit next();
        break;
    case Command::Backward:
        qDebug("backward()");
        emit backward();
        break;
    case Command::Forward:
        qDebug("forward()");
        emit forward();
        break;
    case Command::Seek: {
        const int iPosition = integer("position");
        qDebug("seek(%d)", iPosition);
        emit seek(iPosition);
        break;
    }
    case Command::VolumeDown:
        qDebug("volumeDown()");
        emit volumeDown();
        break;
    case Command::VolumeUp:
        qDebug("volumeUp()");
        emit volumeUp();
        break;
    case Command::VolumeMute:
        qDebug("volumeMute()");
        emit volumeMute();
        break;
    case Command::Volume: {
        const double dValue = real("value");
        qDebug("volume(%f)", dValue);
        emit volume(dValue);
        break;
    }
    case Command::SetMode: {
        const int iValue = integer("value");
        qDebug("setMode");
        emit setMode(iValue);
        break;
    }
    case Command::SetFilter: {
        const int iValue = integer("value");
        qDebug("setFilter");
        emit setFilter(iValue);
        break;
    }
    case Command::SetShaping: {
        const int iValue = integer("value");
        qDebug("setShaping");
        emit setShaping(iValue);
        break;
    }
    case Command::SetRate: {
        const int iValue = integer("value");
        qDebug("setRate");
        emit setRate(iValue);
        break;
    }
    case Command::SetInvert: {
        const bool bValue = flagOr("value", false);
        qDebug("setInvert: %d", bValue ? 1 : 0);
        emit setInvert(bValue);
        break;
    }
    case Command::SetRepeat: {
        const int iValue = integer("value");
        qDebug("setRepeat: %d", iValue);
        emit setRepeat(iValue);
        break;
    }
    case Command::SetRandom: {
        const bool bValue = flagOr("value", false);
        qDebug("setRandom: %d", bValue ? 1 : 0);
        emit setRandom(bValue);
        break;
    }
    case Command::SetDisplay: {
        const int iValue = integer("value");
        qDebug("setDisplay: %d", iValue);
        emit setDisplay(iValue);
        break;
    }
    case Command::SetTransport: {
        const int iValue = integer("value");
        const QString sArg = text("arg");
        qDebug("setTransport: %d \"%s\"", iValue, qUtf8Printable(sArg));
        emit setTransport(iValue, sArg);
        break;
    }
    default:
        break;
    }
    const bool bFailed = bDispatchFailed;
    const QString sFailure = sDispatchFailure;
    sDispatching = sOuter;
    bDispatchAnswered = bOuterAnswered;
    bDispatchFailed = bOuterFailed;
    sDispatchFailure = sOuterFailure;
    // A client dropped or replaced by the slot gets nothing more.
    if (uConnection != uDispatchConnection) return;
    if (bFailed)
        errorResponse(elementName, sFailure);
    else
        okResponse(elementName);
}

void clControlServer::commandFailed(const QString &text)
{
    if (sDispatching.isEmpty() || bDispatchFailed || bDispatchAnswered) return;
    bDispatchFailed = true;
    sDispatchFailure = text;
}

quint16 clControlServer::listenPortIPv4() const
{
    return pServerIPv4->isListening() ? pServerIPv4->serverPort() : 0;
}

quint16 clControlServer::listenPortIPv6() const
{
    return pServerIPv6->isListening() ? pServerIPv6->serverPort() : 0;
}

void clControlServer::attachTestClient(QIODevice *pTestOutput)
{
    dropClient();
    bTestClient = true;
    startClient(nullptr, pTestOutput);
}

void clControlServer::feedTestInput(const QByteArray &baData)
{
    if (!bTestClient) return;
    baTestInput.append(baData);
    runReadingLoop();
    // No event loop here: a finished time slice resumes at once.
    while (bTestClient && pResumeTimer->isActive()) {
        pResumeTimer->stop();
        runReadingLoop();
    }
}

bool clControlServer::hasClient() const
{
    return pReader != nullptr;
}

void clControlServer::setTestPictureWriteLimit(qint64 iLimit)
{
    iTestPictureWriteLimit = iLimit;
}

qint64 clControlServer::testUnsentBytes() const
{
    return pSocket ? pSocket->bytesToWrite() : 0;
}
