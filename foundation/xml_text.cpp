// The text form of clXmlElement: a small recursive-descent parser over a
// NUL-terminated byte string, and the file and one-line writers.
//
// The reader takes the subset of XML that the writers produce and a little
// more: anything before the first tag, an "<?xml" declaration, comments, and
// white space between attributes and elements. Attribute values use double
// quotes, with no blanks around the '='. Besides the five named entities it
// reads decimal and hexadecimal character references ("&#10;", "&#xA;"),
// which the writers use for control bytes. An '&' that starts none of these
// is an ordinary byte.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/dirtree.h"
#include "foundation/xml.h"
#include "foundation/xml_syntax.h"

namespace {

using namespace xmlsyntax;

const char *const cpDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// Files keep the line ends of the player's files on every platform.
const char *const cpLineEnd = "\r\n";

// Appends the bytes of the reference at p to strOut and steps past it; false (nothing
// consumed) when none starts there.
bool TakeReference(const char *&p, clString &strOut)
{
    char szBytes[4];
    size_t uBytes = 0;
    const size_t uLength = MatchReference(p, szBytes, uBytes);
    if (uLength == 0) return false;
    for (size_t u = 0; u < uBytes; u++)
        strOut.AppendChar(szBytes[u]);
    p += uLength;
    return true;
}

void AppendAttributes(std::string &strOut, const std::map<clString, clString> &mapAttributes)
{
    for (const auto &Attribute : mapAttributes) {
        strOut += ' ';
        strOut += Attribute.first.c_str();
        strOut += "=\"";
        AppendEscaped(strOut, Attribute.second.c_str(), true);
        strOut += '"';
    }
}

void PutText(FILE *pStream, const std::string &strText)
{
    if (std::fputs(strText.c_str(), pStream) == EOF)
        throw clXXml("clXmlElement::Write(): fprintf()", errno);
}

} // namespace

// ---------------------------------------------------------------- reading

void clXmlElement::ParseString(const clString &strDocument)
{
    // A copy, in case the document is a string of this very tree.
    const clString strCopy(strDocument);
    Clear();
    strName.Clear();
    const char *cpCursor = strCopy.c_str();
    ParseI(&cpCursor, 0);
}

void clXmlElement::ParseFile(const char *cpFileName)
{
    Clear();
    strName.Clear();
    if (cpFileName == nullptr) throw clXXml("clXmlElement::ParseFile(): cpFileName == NULL");
    if (*cpFileName == '\0') throw clXXml("clXmlElement::ParseFile(): empty filename");

    const clString strPath = clDirEntry::TransformPath(cpFileName);
    FILE *pFile = std::fopen(strPath.c_str(), "re");
    if (pFile == nullptr) throw clXXml("clXmlElement::ParseFile(): fopen()", errno);

    // The whole file becomes one line: every control byte except the escape
    // byte turns into a blank. A NUL ends its chunk.
    std::string strDocument;
    char szChunk[4095];
    while (std::fgets(szChunk, sizeof(szChunk), pFile) != nullptr) {
        const size_t uLength = std::strlen(szChunk);
        for (size_t u = 0; u < uLength; u++) {
            if (IsControl(szChunk[u]) && szChunk[u] != cEscape) szChunk[u] = ' ';
        }
        strDocument.append(szChunk, uLength);
    }
    // A read error must not pass a truncated document off as the file.
    const bool bReadError = std::ferror(pFile) != 0;
    const int iReadErrno = errno;
    std::fclose(pFile);
    if (bReadError) throw clXXml("clXmlElement::ParseFile(): fgets()", iReadErrno);

    const char *cpCursor = strDocument.c_str();
    ParseI(&cpCursor, 0);
}

void clXmlElement::Parse(const char **ppCursor)
{
    ParseI(ppCursor, 0);
}

const char *clXmlElement::SkipComment(const char *cpAfterOpening)
{
    const char *cpEnd = std::strstr(cpAfterOpening, "-->");
    if (cpEnd == nullptr)
        throw clXXml("clXmlElement::SkipComment(): parse error, comment doesn't end");
    return cpEnd + 3;
}

void clXmlElement::GetStringA(const char **ppCursor, clString &strOut)
{
    const char *p = *ppCursor;
    while (IsNameByte(*p))
        strOut.AppendChar(*p++);
    *ppCursor = p;
}

void clXmlElement::GetString(const char **ppCursor, clString &strOut)
{
    const char *p = *ppCursor;
    for (;;) {
        bool bEscaped = false;
        if (*p == cEscape) {
            // The escape byte is dropped; the byte after it cannot end the value.
            ++p;
            bEscaped = true;
        }
        const char c = *p;
        if (c == '\0') throw clXXml("clXmlElement::GetString(): stream terminated");
        if (c == '"' && !bEscaped) {
            ++p;
            break;
        }
        if (c == '&' && TakeReference(p, strOut)) continue;
        strOut.AppendChar(c);
        ++p;
    }
    *ppCursor = p;
}

void clXmlElement::GetAttr(const char **ppCursor)
{
    const char *p = *ppCursor;
    clString strAttrName;
    GetStringA(&p, strAttrName);
    if (*p != '=') throw clXXml("clXmlElement::GetAttr(): parse error, missing '='");
    ++p;
    if (*p != '"') throw clXXml("clXmlElement::GetAttr(): parse error, missing starting '\"'");
    ++p;
    clString strValue;
    GetString(&p, strValue);
    *ppCursor = p;
    mapAttributes[strAttrName] = strValue;
}

void clXmlElement::ParseI(const char **ppCursor, int iDepth)
{
    const char *p = *ppCursor;

    // Prologue: everything up to the start tag.
    for (;;) {
        if (*p == '\0') throw clXXml("clXmlElement::Parse(): start tag not found");
        if (*p != '<') {
            ++p;
            continue;
        }
        if (p[1] == '?') {
            if (std::strncmp(p + 1, "?xml", 4) != 0)
                throw clXXml("clXmlElement::Parse(): non-XML document type");
            ++p;
            continue;
        }
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
            p = SkipComment(p + 4);
            continue;
        }
        ++p;
        break;
    }

    GetStringA(&p, strName);

    // The rest of the start tag.
    for (;;) {
        const char c = *p;
        if (c == '\0') throw clXXml("clXmlElement::Parse(): stream terminated");
        if (IsAlnum(c)) {
            GetAttr(&p);
            continue;
        }
        if (c == '>') {
            ++p;
            break;
        }
        if (c == '/') {
            // An empty element: no content and no end tag.
            ++p;
            if (*p != '>') {
                do {
                    if (*p == '\0') throw clXXml("clXmlElement::Parse(): stream terminated");
                    ++p;
                } while (*p != '>');
            }
            *ppCursor = p + 1;
            return;
        }
        ++p;
    }

    // Content, up to the end tag.
    for (;;) {
        const char c = *p;
        if (c == '\0') throw clXXml("clXmlElement::Parse(): stream terminated");
        if (c == '&') {
            if (!TakeReference(p, strText)) {
                strText.AppendChar(c);
                ++p;
            }
            continue;
        }
        if (c != '<') {
            strText.AppendChar(c);
            ++p;
            continue;
        }
        if (p[1] == '/') {
            p += 2;
            break;
        }
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
            p = SkipComment(p + 4);
            continue;
        }
        if (iDepth >= iMaxDepth) throw clXXml("clXmlElement::Parse(): nesting too deep");
        std::unique_ptr<clXmlElement> pChild(new clXmlElement());
        pChild->ParseI(&p, iDepth + 1);
        AddElement(pChild.get());
        pChild.release();
    }

    // End tag.
    clString strEndName;
    GetStringA(&p, strEndName);
    if (*p != '>') throw clXXml("clXmlElement::Parse(): parse error");
    if (strEndName != strName) {
        const clString strMessage = clString("clXmlElement::Parse(): non matching end tags: ") +
                                    strName + " != " + strEndName;
        throw clXXml(strMessage.c_str());
    }
    *ppCursor = p + 1;
    strText.Clean();
}

// ---------------------------------------------------------------- writing

bool clXmlElement::HasEndTag() const
{
    // Without a name, "</>" would read back as the end tag of the parent.
    return !strText.IsEmpty() || !listElements.empty() || strName.IsEmpty();
}

void clXmlElement::WriteStringI(std::string &strOut) const
{
    strOut += '<';
    strOut += strName.c_str();
    AppendAttributes(strOut, mapAttributes);
    if (HasEndTag()) {
        strOut += '>';
        AppendEscaped(strOut, strText.c_str(), false);
        for (const clXmlElement *pChild : listElements)
            pChild->WriteStringI(strOut);
        strOut += "</";
        strOut += strName.c_str();
        strOut += '>';
    } else {
        strOut += "/>";
    }
}

void clXmlElement::WriteString(clString &strOut)
{
    std::string strDocument = cpDeclaration;
    WriteStringI(strDocument);
    strOut = strDocument.c_str();
}

void clXmlElement::Write(FILE *pStream, int iDepth)
{
    const std::string strTabs(static_cast<size_t>(iDepth < 0 ? 0 : iDepth), '\t');
    std::string strLine = strTabs + "<" + strName.c_str();
    AppendAttributes(strLine, mapAttributes);
    if (!HasEndTag()) {
        strLine += "/>";
        strLine += cpLineEnd;
        PutText(pStream, strLine);
        return;
    }
    strLine += ">";
    strLine += cpLineEnd;
    if (!strText.IsEmpty()) {
        strLine += strTabs;
        AppendEscaped(strLine, strText.c_str(), false);
        strLine += cpLineEnd;
    }
    PutText(pStream, strLine);
    for (clXmlElement *pChild : listElements)
        pChild->Write(pStream, iDepth + 1);
    PutText(pStream, strTabs + "</" + strName.c_str() + ">" + cpLineEnd);
}

void clXmlElement::ReplaceFile(const char *cpFileName, const char *cpTempTag,
                               const std::function<void(FILE *)> &fnWrite)
{
    if (cpFileName == nullptr) throw clXXml("clXmlElement::ParseFile(): cpFileName == NULL");
    if (*cpFileName == '\0') throw clXXml("clXmlElement::ParseFile(): empty filename");

    std::string strTarget = clDirEntry::TransformPath(cpFileName).c_str();
    // Through a symbolic link the file it names is replaced and the link kept.
    struct stat Stat;
    if (lstat(strTarget.c_str(), &Stat) == 0 && S_ISLNK(Stat.st_mode)) {
        char *cpReal = realpath(strTarget.c_str(), nullptr);
        if (cpReal != nullptr) {
            strTarget = cpReal;
            std::free(cpReal);
        }
    }

    // The new file goes beside the target, so that the rename below replaces
    // the target in one step on the same file system.
    static std::atomic<unsigned> uCounter{0};
    std::string strTemp;
    int iFD = -1;
    for (int iTry = 0;; iTry++) {
        strTemp = strTarget + "." + std::to_string(static_cast<long>(getpid())) + "." + cpTempTag +
                  std::to_string(uCounter++) + ".tmp";
        iFD = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (iFD >= 0) break;
        if (errno != EEXIST || iTry >= 100)
            throw clXXml("clXmlElement::ParseFile(): open()", errno);
    }
    // A replaced file keeps its permissions; a new one gets the umask's.
    if (stat(strTarget.c_str(), &Stat) == 0) (void)fchmod(iFD, Stat.st_mode & 07777);

    FILE *pStream = fdopen(iFD, "w");
    if (pStream == nullptr) {
        const int iErrno = errno;
        close(iFD);
        unlink(strTemp.c_str());
        throw clXXml("clXmlElement::ParseFile(): fdopen()", iErrno);
    }
    try {
        fnWrite(pStream);
        if (std::fflush(pStream) != 0 || fsync(fileno(pStream)) != 0)
            throw clXXml("clXmlElement::Write(): fprintf()", errno);
    } catch (...) {
        std::fclose(pStream);
        unlink(strTemp.c_str());
        throw;
    }
    if (std::fclose(pStream) != 0 || rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        const int iErrno = errno;
        unlink(strTemp.c_str());
        throw clXXml("clXmlElement::Write(): fprintf()", iErrno);
    }
}

void clXmlElement::WriteFile(const char *cpFileName)
{
    ReplaceFile(cpFileName, "", [this](FILE *pStream) {
        PutText(pStream, std::string(cpDeclaration) + cpLineEnd);
        if (strName.IsEmpty()) strName = "xml";
        Write(pStream, 0);
    });
}
