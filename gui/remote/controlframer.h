/// This file defines clControlFramer, which cuts a control client's byte
/// stream into XML documents and reads their commands; it knows no socket.
#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamAttributes>

#include <memory>

class QXmlStreamReader;

/// The framing of one connection. The first complete balanced buffer fixes
/// the framing: documents separated by 0x04 (EOT mode), by line feeds (line
/// mode), or each beginning with an XML declaration (declaration mode).
/// Bytes go in with append(); step() then gives the start elements of the
/// documents one at a time, each a command. Only UTF-8 documents are followed
/// across several roots in one chunk. One thread at a time.
class clControlFramer {
public:
    /// Largest incomplete input kept (bytes after the last complete chunk).
    static constexpr qint64 kInputLimit = 1 << 20;

    /// What append() made of the bytes.
    enum class eInput {
        Taken,    // kept for step()
        NotXml,   // the stream does not begin with '<' (after blanks and a BOM)
        Overflow, // more than kInputLimit bytes after the last complete chunk
    };
    /// What one step() did.
    enum class eStep {
        Command,   // the reader stands on a start element: name() and attributes()
        Progress,  // a chunk was cut or tokens were read; step again
        NeedInput, // nothing more until the next append()
    };

    clControlFramer();
    ~clControlFramer();
    clControlFramer(const clControlFramer &) = delete;
    clControlFramer &operator=(const clControlFramer &) = delete;

    /// Adds bytes of the stream. After NotXml or Overflow the framer must be
    /// reset() before it is given more.
    eInput append(const QByteArray &baNew);
    /// One bounded piece of work: cuts the next chunk and gives it to the
    /// reader, or reads the reader's tokens up to the next start element or
    /// the end of what it holds. Parse errors are logged ("XML error: ...")
    /// and end their document.
    eStep step();
    /// Name of the start element of the last Command step.
    QString name() const;
    /// Its attributes.
    QXmlStreamAttributes attributes() const;
    /// Forgets the stream: the framing is unfixed again, the input empty.
    void reset();

private:
    bool checkFirstBytes(const QByteArray &baNew);
    void scanInput();
    bool cutChunk(QByteArray &baChunk);
    void removeFront(qint64 iBytes);
    void feedReader(const QByteArray &baChunk);
    bool feedSlice();
    /// True when it stopped at a start element.
    bool readTokens();
    bool endRootDocument();
    void trimDocument();
    void resetReader();

    std::unique_ptr<QXmlStreamReader> pReader;
    QByteArray baBuffer;
    qint32 iEotCount = -1;        // 0x04 bytes of the first buffer; -1: framing unfixed
    qint32 iNewlineCount = -1;    // line feeds of the first buffer; -1: framing unfixed
    qint64 iScanned = 0;          // bytes of baBuffer already counted
    qint64 iBalance = 0;          // '<' minus '>' over baBuffer[0, iScanned)
    qint64 iTakeable = 0;         // bytes of baBuffer that may be cut into chunks
    qint32 iFirstEot = 0;         // 0x04 bytes seen while the framing is unfixed
    qint32 iFirstNewline = 0;     // line feeds seen while the framing is unfixed
    qint64 iCandidate = 0;        // end of the longest balanced front while unfixed
    qint32 iCandidateEot = 0;     // 0x04 bytes in that front
    qint32 iCandidateNewline = 0; // line feeds in that front
    bool bFirstByteSeen = false;  // the first byte after blanks and a BOM was '<'
    qint64 iStreamBytes = 0;      // bytes of the stream checked for that
    int iBomBytes = 0;            // bytes of a leading byte-order mark matched
    int iDepth = 0;               // open elements of the reader's document
    qint64 iDocumentBase = 0;     // UTF-16 units of the document trimmed from baDocument
    bool bInDocument = false;     // the reader holds an unfinished document
    bool bTokensPending = false;  // the reader has data not yet read
    bool bReaderError = false;    // the last chunk ended in an error other than a premature end
    QByteArray baDocument;        // bytes given to the reader since its last clear
    QByteArray baPending;         // bytes of the current chunk not yet given to it
    qint64 iPendingAt = 0;        // first of them in baPending
    qint64 iSlice = 512;          // bytes the reader is given next
    qint64 iFront = 0;            // bytes at the front of baBuffer already cut off
};
