/// This file implements clControlServer: listening, the one client, the
/// framing of its byte stream into documents, the reading loop with the
/// command dispatch, and the reply writers.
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

bool isXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// The text with every character that XML 1.0 does not allow (controls other
/// than tab, line feed and carriage return, U+FFFE, U+FFFF, unpaired
/// surrogates) replaced by U+FFFD, so that every reply stays well-formed.
QString xmlText(const QString &sText)
{
    QString sOut;
    const int n = sText.size();
    const QChar *p = sText.constData();
    for (int i = 0; i < n; i++) {
        const ushort c = p[i].unicode();
        bool bBad = false;
        if (c < 0x20)
            bBad = c != 0x09 && c != 0x0A && c != 0x0D;
        else if (c == 0xFFFE || c == 0xFFFF)
            bBad = true;
        else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
                if (!sOut.isNull()) sOut.append(p[i]).append(p[i + 1]);
                i++;
                continue;
            }
            bBad = true;
        } else if (QChar::isLowSurrogate(c))
            bBad = true;
        if (bBad && sOut.isNull()) {
            sOut.reserve(n);
            sOut.append(p, i);
        }
        if (bBad)
            sOut.append(QChar(0xFFFD));
        else if (!sOut.isNull())
            sOut.append(p[i]);
    }
    return sOut.isNull() ? sText : sOut;
}

/// Character content of a reply: the writer keeps line breaks raw there, so
/// they become spaces to keep the reply on one line.
QString xmlLine(const QString &sText)
{
    QString s = xmlText(sText);
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

/// A text value that clients receive with entity references in it.
QString escaped(const QString &sText)
{
    return xmlText(sText).toHtmlEscaped();
}

QString flag(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

QString g6(double d)
{
    return QString::number(d, 'g', 6);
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

void clControlServer::dropClient()
{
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
    bFirstByteSeen = false;
    iStreamBytes = 0;
    iBomBytes = 0;
    iDepth = 0;
    iOpenReply = 0;
    bInDocument = false;
    bTokensPending = false;
    bReaderError = false;
    baDocument.clear();
    iDocumentBase = 0;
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
    return pSocket && pSocket->bytesToWrite() > kOutputLimit;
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
    const bool bFixed = iEotCount >= 0 && iNewlineCount >= 0;
    // The separator that ends a takeable stretch; 0 while none applies.
    char cSeparator = 0;
    if (bFixed) {
        if (iEotCount > 0)
            cSeparator = '\x04';
        else if (iNewlineCount > 0)
            cSeparator = '\n';
    }
    for (qint64 i = iScanned; i < n; i++) {
        const char c = p[i];
        if (c == '<')
            iBalance++;
        else if (c == '>')
            iBalance--;
        else if (!bFixed) {
            if (c == '\x04')
                iFirstEot++;
            else if (c == '\n')
                iFirstNewline++;
        } else if (c == cSeparator && iBalance == 0)
            iTakeable = i + 1;
    }
    iScanned = n;
    if (iBalance != 0 || n == iFront) return;
    if (bFixed) {
        // Without separators every balanced buffer is taken at once.
        if (cSeparator == 0) iTakeable = n;
        return;
    }
    // The first complete buffer of the connection fixes the framing, unless it
    // is an XML declaration line whose document has not come yet.
    if (baBuffer.endsWith("?>\n") || baBuffer.endsWith("?>\r\n")) return;
    iEotCount = iFirstEot;
    iNewlineCount = iFirstNewline;
    iTakeable = n;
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
    pReader->addData(baChunk);
    baDocument.append(baChunk);
    bInDocument = true;
    bTokensPending = true;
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
    const qint64 iBytes = utf8Bytes(baDocument, iUnits, iDocumentBase == 0);
    qint64 iRest = iBytes;
    while (iRest < baDocument.size() && isXmlBlank(baDocument.at(int(iRest))))
        iRest++;
    const QByteArray baRest = baDocument.mid(int(iRest));
    resetReader();
    if (baRest.isEmpty()) {
        bTokensPending = false;
        return true;
    }
    pReader->addData(baRest);
    baDocument = baRest;
    bInDocument = true;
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
            bTokensPending = false;
            return;
        case QXmlStreamReader::Invalid:
            qDebug("XML error: %s", qUtf8Printable(pReader->errorString()));
            // A premature end keeps the reader: the next chunk goes on with
            // the document. Any other error ends it.
            if (pReader->error() != QXmlStreamReader::PrematureEndOfDocumentError)
                bReaderError = true;
            bTokensPending = false;
            return;
        case QXmlStreamReader::NoToken:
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
    // Writes the OK reply and sends it before the signal: the slot may drop
    // the client.
    const auto okFirst = [&]() {
        okResponse(elementName);
        if (pSocket) pSocket->flush();
    };
    const Command eCommand = it.value();
    switch (eCommand) {
    case Command::GetInfo:
        qDebug("getInfo");
        emit getInfo();
        return;
    case Command::ConfigurationLoad: {
        const QString sPath = text("value");
        qDebug("configurationLoad(\"%s\")", qUtf8Printable(sPath));
        okFirst();
        emit configurationLoad(sPath);
        return;
    }
    case Command::LibraryLoad: {
        const QString sPath = text("value");
        qDebug("libraryLoad(\"%s\")", qUtf8Printable(sPath));
        okFirst();
        emit libraryLoad(sPath);
        return;
    }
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
    // The rest are answered OK once the slot has returned.
    switch (eCommand) {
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
        return;
    }
    // Without a client (dropped by the slot) this writes nothing.
    okResponse(elementName);
}

void clControlServer::okResponse(const QString &command)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(command);
    pWriter->writeAttribute(QStringLiteral("result"), QStringLiteral("OK"));
    pWriter->writeEndDocument();
}

void clControlServer::errorResponse(const QString &command, const QString &text)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeStartElement(command);
    pWriter->writeAttribute(QStringLiteral("result"), QStringLiteral("Error"));
    pWriter->writeCharacters(xmlLine(text));
    pWriter->writeEndDocument();
}

void clControlServer::getInfoResponse(const QString &product, const QString &version,
                                      const QString &platform)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("GetInfo"));
    pWriter->writeAttribute(QStringLiteral("product"), xmlText(product));
    pWriter->writeAttribute(QStringLiteral("version"), xmlText(version));
    pWriter->writeAttribute(QStringLiteral("platform"), xmlText(platform));
    pWriter->writeEndDocument();
}

void clControlServer::stateResponse(int state, int mode, int filter, int shaper, int rate,
                                    double volume, unsigned activeMode, unsigned activeRate,
                                    bool invert, bool convolution, int repeat, bool random)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("State"));
    pWriter->writeAttribute(QStringLiteral("state"), QString::number(state));
    pWriter->writeAttribute(QStringLiteral("mode"), QString::number(mode));
    pWriter->writeAttribute(QStringLiteral("filter"), QString::number(filter));
    pWriter->writeAttribute(QStringLiteral("shaper"), QString::number(shaper));
    pWriter->writeAttribute(QStringLiteral("rate"), QString::number(rate));
    pWriter->writeAttribute(QStringLiteral("volume"), g6(volume));
    pWriter->writeAttribute(QStringLiteral("active_mode"), QString::number(activeMode));
    pWriter->writeAttribute(QStringLiteral("active_rate"), QString::number(activeRate));
    pWriter->writeAttribute(QStringLiteral("invert"), flag(invert));
    pWriter->writeAttribute(QStringLiteral("convolution"), flag(convolution));
    pWriter->writeAttribute(QStringLiteral("repeat"), QString::number(repeat));
    pWriter->writeAttribute(QStringLiteral("random"), flag(random));
    pWriter->writeEndDocument();
}

void clControlServer::libraryGetResponse()
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeStartElement(QStringLiteral("LibraryGet"));
    iOpenReply = 1;
}

void clControlServer::libraryDirectoryResponse(const QString &path, unsigned rate, unsigned bits,
                                               unsigned channels, const QString &artist,
                                               const QString &performer, const QString &album,
                                               const QString &genre, const QString &date,
                                               const QString &cover)
{
    if (!pWriter) return;
    pWriter->writeStartElement(QStringLiteral("LibraryDirectory"));
    pWriter->writeAttribute(QStringLiteral("path"), xmlText(path));
    pWriter->writeAttribute(QStringLiteral("artist"), escaped(artist));
    if (!performer.isEmpty())
        pWriter->writeAttribute(QStringLiteral("performer"), escaped(performer));
    pWriter->writeAttribute(QStringLiteral("album"), escaped(album));
    if (!genre.isEmpty()) pWriter->writeAttribute(QStringLiteral("genre"), escaped(genre));
    if (!date.isEmpty()) pWriter->writeAttribute(QStringLiteral("date"), escaped(date));
    if (rate != 0) pWriter->writeAttribute(QStringLiteral("rate"), QString::number(rate));
    if (bits != 0) pWriter->writeAttribute(QStringLiteral("bits"), QString::number(bits));
    if (channels != 0)
        pWriter->writeAttribute(QStringLiteral("channels"), QString::number(channels));
    if (!cover.isEmpty()) pWriter->writeAttribute(QStringLiteral("cover"), xmlText(cover));
    iOpenReply++;
}

void clControlServer::libraryFileResponse(const QString &name, const QString &song,
                                          const QString &artist, const QString &performer,
                                          const QString &genre, const QString &date, double length,
                                          unsigned number)
{
    if (!pWriter) return;
    pWriter->writeEmptyElement(QStringLiteral("LibraryFile"));
    pWriter->writeAttribute(QStringLiteral("name"), xmlText(name));
    pWriter->writeAttribute(QStringLiteral("song"), escaped(song));
    if (!artist.isEmpty()) pWriter->writeAttribute(QStringLiteral("artist"), escaped(artist));
    if (!performer.isEmpty())
        pWriter->writeAttribute(QStringLiteral("performer"), escaped(performer));
    if (!genre.isEmpty()) pWriter->writeAttribute(QStringLiteral("genre"), escaped(genre));
    if (!date.isEmpty()) pWriter->writeAttribute(QStringLiteral("date"), escaped(date));
    if (length > 0) pWriter->writeAttribute(QStringLiteral("length"), g6(length));
    if (number != 0) pWriter->writeAttribute(QStringLiteral("number"), QString::number(number));
}

void clControlServer::libraryDirectoryEnd()
{
    if (!pWriter || iOpenReply < 2) return;
    pWriter->writeEndElement();
    iOpenReply--;
}

void clControlServer::endResponse()
{
    if (!pWriter || iOpenReply < 1) return;
    pWriter->writeEndElement();
    pWriter->writeEndDocument();
    iOpenReply = 0;
}

void clControlServer::libraryPictureResponse(const QByteArray &picture)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("LibraryPicture"));
    pWriter->writeAttribute(QStringLiteral("size"), QString::number(picture.size()));
    pWriter->writeEndDocument();
    if (picture.isEmpty()) return;
    qint64 iBytes = picture.size();
    if (iTestPictureWriteLimit >= 0) {
        iBytes = qMin(iBytes, iTestPictureWriteLimit);
        iTestPictureWriteLimit = -1;
    }
    if (pOutput->write(picture.constData(), iBytes) < picture.size()) {
        qWarning("clControlServer::libraryPictureResponse(): short write");
        // The client would take the next reply for picture bytes: it
        // reconnects to a clean stream instead.
        dropClient();
    }
}

void clControlServer::playlistGetResponse(bool album)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeStartElement(QStringLiteral("PlaylistGet"));
    pWriter->writeAttribute(QStringLiteral("album"), flag(album));
    iOpenReply = 1;
}

void clControlServer::playlistItemResponse(unsigned index, const QString &uri,
                                           const QString &artist, const QString &performer,
                                           const QString &album, const QString &song, double length,
                                           const QByteArray &picture)
{
    if (!pWriter) return;
    pWriter->writeEmptyElement(QStringLiteral("PlaylistItem"));
    pWriter->writeAttribute(QStringLiteral("index"), QString::number(index));
    pWriter->writeAttribute(QStringLiteral("uri"), xmlText(uri));
    pWriter->writeAttribute(QStringLiteral("artist"), escaped(artist));
    pWriter->writeAttribute(QStringLiteral("performer"), escaped(performer));
    pWriter->writeAttribute(QStringLiteral("album"), escaped(album));
    pWriter->writeAttribute(QStringLiteral("song"), escaped(song));
    pWriter->writeAttribute(QStringLiteral("length"), QString::number(length, 'f', 3));
    if (!picture.isEmpty())
        pWriter->writeAttribute(QStringLiteral("picture"), QString::fromLatin1(picture.toBase64()));
}

void clControlServer::volumeRangeResponse(double min, double max, bool enabled)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("VolumeRange"));
    pWriter->writeAttribute(QStringLiteral("enabled"), flag(enabled));
    pWriter->writeAttribute(QStringLiteral("min"), g6(min));
    pWriter->writeAttribute(QStringLiteral("max"), g6(max));
    pWriter->writeEndDocument();
}

namespace {

void listStart(QXmlStreamWriter *pWriter, const char *pName)
{
    pWriter->writeStartDocument();
    pWriter->writeStartElement(QLatin1String(pName));
}

void listItem(QXmlStreamWriter *pWriter, const char *pName, unsigned index, const QString &name,
              int value)
{
    pWriter->writeEmptyElement(QLatin1String(pName));
    pWriter->writeAttribute(QStringLiteral("index"), QString::number(index));
    pWriter->writeAttribute(QStringLiteral("name"), xmlText(name));
    pWriter->writeAttribute(QStringLiteral("value"), QString::number(value));
}

} // namespace

void clControlServer::getModesResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetModes");
    iOpenReply = 1;
}

void clControlServer::modesItemResponse(unsigned index, const QString &name, int value)
{
    if (pWriter) listItem(pWriter, "ModesItem", index, name, value);
}

void clControlServer::getFiltersResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetFilters");
    iOpenReply = 1;
}

void clControlServer::filtersItemResponse(unsigned index, const QString &name, int value)
{
    if (pWriter) listItem(pWriter, "FiltersItem", index, name, value);
}

void clControlServer::getShapersResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetShapers");
    iOpenReply = 1;
}

void clControlServer::shapersItemResponse(unsigned index, const QString &name, int value)
{
    if (pWriter) listItem(pWriter, "ShapersItem", index, name, value);
}

void clControlServer::getRatesResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetRates");
    iOpenReply = 1;
}

void clControlServer::ratesItemResponse(unsigned index, unsigned rate)
{
    if (!pWriter) return;
    pWriter->writeEmptyElement(QStringLiteral("RatesItem"));
    pWriter->writeAttribute(QStringLiteral("index"), QString::number(index));
    pWriter->writeAttribute(QStringLiteral("rate"), QString::number(rate));
}

void clControlServer::getDisplayResponse(int value)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("GetDisplay"));
    pWriter->writeAttribute(QStringLiteral("value"), QString::number(value));
    pWriter->writeEndDocument();
}

void clControlServer::getTransportResponse(int value, const QString &arg)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("GetTransport"));
    pWriter->writeAttribute(QStringLiteral("value"), QString::number(value));
    pWriter->writeAttribute(QStringLiteral("arg"), xmlText(arg));
    pWriter->writeEndDocument();
}

void clControlServer::statusResponse(int state, unsigned track, int min, int sec, double volume,
                                     unsigned clips)
{
    if (pWriter) writeStatus(state, track, min, sec, volume, clips);
}

void clControlServer::writeStatus(int state, unsigned track, int min, int sec, double volume,
                                  unsigned clips)
{
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("Status"));
    pWriter->writeAttribute(QStringLiteral("state"), QString::number(state));
    pWriter->writeAttribute(QStringLiteral("track"), QString::number(track));
    pWriter->writeAttribute(QStringLiteral("min"), QString::number(min));
    pWriter->writeAttribute(QStringLiteral("sec"), QString::number(sec));
    pWriter->writeAttribute(QStringLiteral("volume"), g6(volume));
    pWriter->writeAttribute(QStringLiteral("clips"), QString::number(clips));
    pWriter->writeEndDocument();
}

void clControlServer::onStatusChanged(int state, unsigned track, int min, int sec, double volume,
                                      unsigned clips)
{
    // A push never lands inside an open list reply, nor on a client that does
    // not read its replies.
    if (!pWriter || !bSubscribed || iOpenReply > 0 || outputBlocked()) return;
    writeStatus(state, track, min, sec, volume, clips);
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
