/// This file implements clControlServer: listening, the one client, the
/// reading loop and the command dispatch. The framing is clControlFramer's,
/// the commands are the rows of controlcommands.cpp, the reply writers are in
/// controlreplies.cpp.
#include "gui/remote/controlserver.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamWriter>

#include "gui/remote/controlcommands.h"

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
    delete pWriter;
    pWriter = nullptr;
    Framer.reset();
    iOpenReply = 0;
    uDeferred = 0;
    bOutputWait = false;
    pResumeTimer->stop();
    uConnection++;
}

void clControlServer::startClient(QTcpSocket *pNewSocket, QIODevice *pNewOutput)
{
    pSocket = pNewSocket;
    pOutput = pNewOutput;
    Framer.reset();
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
    if (bInLoop || !pWriter) return;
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
        const clControlFramer::eStep eStep = Framer.step();
        if (eStep == clControlFramer::eStep::Command) {
            dispatchCommand(Framer.name());
            continue;
        }
        if (eStep == clControlFramer::eStep::Progress) continue;
        if (!takeInput()) break;
    }
    bInLoop = false;
    // A client that replaced the dropped one while a slot ran a nested event
    // loop had its readyRead() ignored.
    if (uSerial != uConnection && pWriter) pResumeTimer->start();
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
    switch (Framer.append(baNew)) {
    case clControlFramer::eInput::NotXml:
        qDebug("control: not an XML client");
        dropClient();
        return false;
    case clControlFramer::eInput::Overflow:
        qDebug("control buffer overflow");
        dropClient();
        return false;
    case clControlFramer::eInput::Taken:
        break;
    }
    return true;
}

void clControlServer::dispatchCommand(const QString &elementName)
{
    const clControlCommand *pCommand = FindControlCommand(elementName);
    if (!pCommand) {
        errorResponse(elementName, QStringLiteral("Unknown command ") + elementName);
        return;
    }
    const clControlArgs Args(Framer.attributes());
    if (!pCommand->bAnswerAfterSlot) {
        pCommand->fnRun(*this, Args, pCommand->cpDebug);
        return;
    }
    // Answered once the slot has returned: OK, or the error reply when the
    // slot reported a failure. A slot that drops the client gets its OK
    // written first (dropClient). A slot may run a nested event loop that
    // dispatches another command: the outer dispatch is kept aside.
    const quint64 uDispatchConnection = uConnection;
    const QString sOuter = sDispatching;
    const bool bOuterAnswered = bDispatchAnswered;
    const bool bOuterFailed = bDispatchFailed;
    const QString sOuterFailure = sDispatchFailure;
    sDispatching = elementName;
    bDispatchAnswered = false;
    bDispatchFailed = false;
    sDispatchFailure.clear();
    pCommand->fnRun(*this, Args, pCommand->cpDebug);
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
    return pWriter != nullptr;
}

void clControlServer::setTestPictureWriteLimit(qint64 iLimit)
{
    iTestPictureWriteLimit = iLimit;
}

qint64 clControlServer::testUnsentBytes() const
{
    return pSocket ? pSocket->bytesToWrite() : 0;
}
