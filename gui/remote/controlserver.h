/// This file defines clControlServer, the TCP control server through which
/// another program drives the player with XML documents.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "gui/remote/controlframer.h"

class QIODevice;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QXmlStreamWriter;
struct clControlCommand;

/// Serves one control client at a time. Every start element the client sends
/// (cut out by clControlFramer) is a command, which becomes one of the request
/// signals below (the rows of controlcommands.h); the window
/// performs it and answers data commands through the reply writers. Every
/// reply is one XML document on one line, ending with a line feed. GUI thread
/// only; the server never waits on its client.
class clControlServer : public QObject {
    Q_OBJECT

public:
    /// Largest incomplete input kept (bytes after the last complete chunk);
    /// beyond it the client is dropped ("control buffer overflow").
    static constexpr qint64 kInputLimit = clControlFramer::kInputLimit;
    /// Unsent reply bytes above which no input is taken and status pushes
    /// are skipped until the socket has written them.
    static constexpr qint64 kOutputLimit = 4 << 20;
    /// Time the reading loop runs in one turn of the event loop, in ms.
    static constexpr qint64 kSliceMs = 20;

    /// Creates the two listeners as children; listens nowhere yet.
    explicit clControlServer(QObject *parent = nullptr);
    /// Drops the client.
    ~clControlServer() override;

    /// (Re)starts listening at port: on 127.0.0.1 and ::1, or with remote on
    /// the IPv4 and IPv6 wildcard addresses. A connected client stays, except
    /// that listening locally drops a client whose peer is not a loopback
    /// address. True when at least one listener listens.
    bool listen(bool remote, quint16 port);
    /// True when at least one listener listens.
    bool isListening() const;
    /// Forgets the current client: closes its connection (the socket object
    /// is released once control has returned to the event loop), resets the
    /// framing and the subscription, empties the input. No-op without one.
    void dropClient();

    /// Reply document `<command result="OK"/>`.
    void okResponse(const QString &command);
    /// Reply document `<command result="Error">text</command>`.
    void errorResponse(const QString &command, const QString &text);
    /// Reports that the slot of the command being dispatched failed: once the
    /// slot has returned, the client gets the error reply with this text in
    /// place of OK. The first report of a dispatch counts; outside the
    /// dispatch of a command answered OK it does nothing.
    void commandFailed(const QString &text);

    // Reply writers, called by the window's slots. Each writes into the
    // current reply document and does nothing without a client. List replies
    // are one document built by an opening writer, item writers and
    // endResponse().
    void getInfoResponse(const QString &product, const QString &version, const QString &platform);
    void stateResponse(int state, int mode, int filter, int shaper, int rate, double volume,
                       unsigned activeMode, unsigned activeRate, bool invert, bool convolution,
                       int repeat, bool random);
    void libraryGetResponse();
    /// Opens a LibraryDirectory element; close it with libraryDirectoryEnd().
    void libraryDirectoryResponse(const QString &path, unsigned rate, unsigned bits,
                                  unsigned channels, const QString &artist,
                                  const QString &performer, const QString &album,
                                  const QString &genre, const QString &date, const QString &cover);
    /// length in seconds.
    void libraryFileResponse(const QString &name, const QString &song, const QString &artist,
                             const QString &performer, const QString &genre, const QString &date,
                             double length, unsigned number);
    void libraryDirectoryEnd();
    /// Closes the open list element and ends the reply document.
    void endResponse();
    /// A reply built elsewhere (on another thread or in slices): from here on
    /// no further command of the client is read and no status is pushed
    /// until endDeferredReply(), so that the replies keep their order. Gives
    /// the reply's ticket, 0 without a client.
    quint64 beginDeferredReply();
    /// Writes bytes of the deferred reply; false (the bytes dropped) when the
    /// ticket's client has gone.
    bool deferredReplyBytes(quint64 ticket, const QByteArray &bytes);
    /// Ends the deferred reply; reading goes on (once the unsent replies are
    /// within kOutputLimit). A stale ticket changes nothing.
    void endDeferredReply(quint64 ticket);
    /// List replies written into bytes, the same documents the list writers
    /// give, for replies built off the GUI thread. One thread at a time.
    class clListDocument {
    public:
        clListDocument();
        ~clListDocument();
        clListDocument(const clListDocument &) = delete;
        clListDocument &operator=(const clListDocument &) = delete;
        void libraryGet();
        void libraryDirectory(const QString &path, unsigned rate, unsigned bits, unsigned channels,
                              const QString &artist, const QString &performer, const QString &album,
                              const QString &genre, const QString &date, const QString &cover);
        /// length in seconds.
        void libraryFile(const QString &name, const QString &song, const QString &artist,
                         const QString &performer, const QString &genre, const QString &date,
                         double length, unsigned number);
        void libraryDirectoryEnd();
        void playlistGet(bool album);
        /// length in seconds; picture as raw bytes.
        void playlistItem(unsigned index, const QString &uri, const QString &artist,
                          const QString &performer, const QString &album, const QString &song,
                          double length, const QByteArray &picture);
        /// Closes the open list element and ends the document.
        void end();
        /// The bytes written since the last call.
        QByteArray takeBytes();
        /// Bytes written and not yet taken.
        int size() const;

    private:
        class clSink;
        clSink *pSink;
        QXmlStreamWriter *pListWriter;
        int iOpen = 0;
    };
    /// The LibraryPicture document with the byte count, then the raw bytes.
    void libraryPictureResponse(const QByteArray &picture);
    void playlistGetResponse(bool album);
    /// length in seconds; picture as raw bytes (sent as Base64, only when not empty).
    void playlistItemResponse(unsigned index, const QString &uri, const QString &artist,
                              const QString &performer, const QString &album, const QString &song,
                              double length, const QByteArray &picture);
    void volumeRangeResponse(double min, double max, bool enabled);
    void getModesResponse();
    void modesItemResponse(unsigned index, const QString &name, int value);
    void getFiltersResponse();
    void filtersItemResponse(unsigned index, const QString &name, int value);
    void getShapersResponse();
    void shapersItemResponse(unsigned index, const QString &name, int value);
    void getRatesResponse();
    /// rate in hertz.
    void ratesItemResponse(unsigned index, unsigned rate);
    void getDisplayResponse(int value);
    void getTransportResponse(int value, const QString &arg);
    /// volume in dB.
    void statusResponse(int state, unsigned track, int min, int sec, double volume, unsigned clips);

    // Test seams.
    /// Port of the IPv4 or IPv6 listener, 0 when it does not listen.
    quint16 listenPortIPv4() const;
    quint16 listenPortIPv6() const;
    /// Serves an in-memory client in place of a socket: replies (and picture
    /// bytes) go to pOutput; feedTestInput() gives it bytes.
    void attachTestClient(QIODevice *pOutput);
    /// Hands bytes of the in-memory client to the reading loop and runs the
    /// loop until it has taken everything it can.
    void feedTestInput(const QByteArray &baData);
    /// Whether a client (socket or in-memory) is connected.
    bool hasClient() const;
    /// Limits the next picture write to this many bytes (-1: no limit).
    void setTestPictureWriteLimit(qint64 iLimit);
    /// Reply bytes the client's socket has not sent yet.
    qint64 testUnsentBytes() const;

signals:
    void getInfo();
    void configurationLoad(QString path);
    void libraryLoad(QString path);
    void libraryGet(bool pictures);
    void libraryPicture(QString path);
    void playlistAdd(QString uri, bool queued);
    void playlistRemove(int index);
    void playlistMoveUp(int index);
    void playlistMoveDown(int index);
    void playlistGet(bool picture);
    void playlistClear();
    /// index: track number, 1 for the first.
    void selectTrack(int index);
    void play();
    void pause();
    void stop();
    void previous();
    void next();
    void backward();
    void forward();
    /// position in seconds.
    void seek(int position);
    void volumeDown();
    void volumeUp();
    void volumeMute();
    void volumeRange();
    /// value in dB, not rounded.
    void volume(double value);
    void state();
    void status();
    void getModes();
    void setMode(int index);
    void getFilters();
    void setFilter(int index);
    void getShapers();
    void setShaping(int index);
    void getRates();
    void setRate(int index);
    void setInvert(bool value);
    void setRepeat(int value);
    void setRandom(bool value);
    void setDisplay(int value);
    void getDisplay();
    void getTransport();
    void setTransport(int value, QString arg);

public slots:
    /// Status push: writes a Status document while the client is subscribed
    /// (and its unsent replies are within kOutputLimit). volume in dB.
    void onStatusChanged(int state, unsigned track, int min, int sec, double volume,
                         unsigned clips);

private slots:
    void onNewConnection();
    void onClientDisconnected();
    void onReadyRead();
    void onBytesWritten();

private:
    // The Status row sets the subscription.
    friend const clControlCommand *FindControlCommand(const QString &sName);

    void dispatchCommand(const QString &elementName);
    void startClient(QTcpSocket *pNewSocket, QIODevice *pOutput);
    void releaseClient();
    void runReadingLoop();
    bool takeInput();
    bool outputBlocked() const;
    void writeStatus(int state, unsigned track, int min, int sec, double volume, unsigned clips);

    QTcpServer *pServerIPv4;
    QTcpServer *pServerIPv6;
    QTcpSocket *pSocket = nullptr;
    QXmlStreamWriter *pWriter = nullptr; // set while a client is served
    clControlFramer Framer;              // the framing of the current connection
    bool bSubscribed = false;

    quint64 uDeferred = 0; // ticket of the open deferred reply, 0: none
    // Reading-loop state of the current connection.
    QIODevice *pOutput = nullptr; // where replies go: pSocket or the in-memory client
    bool bTestClient = false;     // the in-memory client is attached
    QByteArray baTestInput;       // its bytes not yet taken
    int iOpenReply = 0;           // elements of a list reply still open
    quint64 uConnection = 0;      // changes whenever the client is dropped or replaced
    bool bInLoop = false;         // the reading loop is running
    bool bOutputWait = false;     // reading waits for unsent replies to drain
    QTimer *pResumeTimer;         // resumes the reading loop after a time slice
    QElapsedTimer tSlice;         // time of the current slice
    qint64 iTestPictureWriteLimit = -1;

    // The command answered OK whose slot runs now (empty: none), and how it
    // has been answered so far.
    QString sDispatching;
    bool bDispatchAnswered = false; // the OK went out before a drop
    bool bDispatchFailed = false;   // commandFailed() was called
    QString sDispatchFailure;
};
