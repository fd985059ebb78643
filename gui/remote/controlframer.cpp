/// This file implements clControlFramer: the framing of a control client's
/// byte stream into chunks and the reading of their documents' commands.
#include "gui/remote/controlframer.h"

#include <QDebug>
#include <QXmlStreamReader>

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

} // namespace

clControlFramer::clControlFramer() : pReader(new QXmlStreamReader) {}

clControlFramer::~clControlFramer() = default;

void clControlFramer::reset()
{
    pReader.reset(new QXmlStreamReader);
    baBuffer.clear();
    iEotCount = -1;
    iNewlineCount = -1;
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
    bInDocument = false;
    bTokensPending = false;
    bReaderError = false;
    baDocument.clear();
    iDocumentBase = 0;
    baPending.clear();
    iPendingAt = 0;
    iSlice = kFirstSlice;
}

clControlFramer::eInput clControlFramer::append(const QByteArray &baNew)
{
    if (!bFirstByteSeen && !checkFirstBytes(baNew)) return eInput::NotXml;
    baBuffer.append(baNew);
    scanInput();
    if (baBuffer.size() - iTakeable > kInputLimit) return eInput::Overflow;
    return eInput::Taken;
}

clControlFramer::eStep clControlFramer::step()
{
    if (bTokensPending) return readTokens() ? eStep::Command : eStep::Progress;
    QByteArray baChunk;
    if (!cutChunk(baChunk)) return eStep::NeedInput;
    feedReader(baChunk);
    return eStep::Progress;
}

QString clControlFramer::name() const
{
    return pReader->name().toString();
}

QXmlStreamAttributes clControlFramer::attributes() const
{
    return pReader->attributes();
}

bool clControlFramer::checkFirstBytes(const QByteArray &baNew)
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

void clControlFramer::scanInput()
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

bool clControlFramer::cutChunk(QByteArray &baChunk)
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

void clControlFramer::removeFront(qint64 iBytes)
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

void clControlFramer::resetReader()
{
    pReader->clear();
    baDocument.clear();
    iDocumentBase = 0;
    iDepth = 0;
    iSlice = kFirstSlice;
    bInDocument = false;
    bReaderError = false;
}

void clControlFramer::feedReader(const QByteArray &baChunk)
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

bool clControlFramer::feedSlice()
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

void clControlFramer::trimDocument()
{
    const qint64 iUnits = pReader->characterOffset() - iDocumentBase;
    const qint64 iBytes = utf8Bytes(baDocument, iUnits, iDocumentBase == 0);
    baDocument.remove(0, int(iBytes));
    iDocumentBase += iUnits;
}

bool clControlFramer::endRootDocument()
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

bool clControlFramer::readTokens()
{
    for (;;) {
        switch (pReader->readNext()) {
        case QXmlStreamReader::StartElement: {
            iDepth++;
            if (baDocument.size() > kDocumentTrim) trimDocument();
            // One command per step: the caller checks its client, its time
            // and its unsent replies before the next.
            return true;
        }
        case QXmlStreamReader::EndElement:
            if (--iDepth <= 0) {
                // A closed root ends its document; what follows in the chunk
                // is read as a new one.
                iDepth = 0;
                if (endRootDocument()) return false;
            }
            break;
        case QXmlStreamReader::EndDocument:
            resetReader();
            if (iPendingAt < baPending.size()) {
                bInDocument = true;
                feedSlice();
                return false;
            }
            bTokensPending = false;
            return false;
        case QXmlStreamReader::DTD:
            // A command document declares nothing: the internal entities of a
            // declaration would expand into markup the client never sent as
            // elements (one '<' becoming thousands of commands). It ends the
            // document, with the rest of its chunk, as an error does.
            qDebug("XML error: a document type declaration is not taken");
            bReaderError = true;
            baPending.clear();
            iPendingAt = 0;
            bTokensPending = false;
            return false;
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
            return false;
        case QXmlStreamReader::NoToken:
            if (feedSlice()) break;
            bTokensPending = false;
            return false;
        default:
            break;
        }
    }
}
