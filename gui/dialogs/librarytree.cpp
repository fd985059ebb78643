// The compact library document: its parser, its writers and its builder. The
// text form follows clXmlElement's reader and writers rule for rule, so that
// both give the same tree from a file and the same bytes from a tree.
#include "gui/dialogs/librarytree.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/dirtree.h"
#include "foundation/xml_syntax.h"

namespace {

using namespace xmlsyntax;

// The writer puts this ahead of the root, followed by a line end. The parser skips it in the
// prologue of the root.
const char *const cpDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const char *const cpLineEnd = "\r\n";
// Bytes gathered before the file writer hands them to the stream.
const size_t uWriteChunk = 1 << 20;

// Blank, or one of the bytes 9 to 13 (tab to carriage return). The test does not depend on the
// locale, and bytes of multi-byte UTF-8 characters never match.
bool IsWhite(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// At cp (an '&'): the length of the entity or character reference that starts
// there, with the bytes it stands for appended to strOut; 0 (nothing
// appended) when none starts there.
size_t TakeReference(const char *cp, std::string &strOut)
{
    // Four bytes hold the longest UTF-8 character.
    char szBytes[4];
    size_t uBytes = 0;
    const size_t uLength = MatchReference(cp, szBytes, uBytes);
    strOut.append(szBytes, uBytes);
    return uLength;
}

// Hands the gathered bytes to the stream and empties the string for the next batch. A short write
// throws with errno, and the string then keeps its bytes.
void PutBytes(FILE *pStream, std::string &strBytes)
{
    if (!strBytes.empty() &&
        std::fwrite(strBytes.data(), 1, strBytes.size(), pStream) != strBytes.size())
        throw clXXml("clXmlElement::Write(): fprintf()", errno);
    strBytes.clear();
}

} // namespace

// ---------------------------------------------------------------- parser

// One document read into a tree, as clXmlElement::ParseI reads it.
class clLibraryTree::clParser {
public:
    // The caller must have emptied vecElements first: the root has to land at index 0, and the
    // constructor of the tree has already put a root there.
    explicit clParser(clLibraryTree &NewTree) : Tree(NewTree) {}

    // Parsing ends with the end tag of the root; whatever follows it in the document is not looked
    // at.
    void Document(const char *cpDocument)
    {
        const char *p = cpDocument;
        Element(p, 0);
    }

private:
    static void Name(const char *&p, std::string &strOut)
    {
        const char *cpStart = p;
        while (IsNameByte(*p))
            ++p;
        strOut.assign(cpStart, static_cast<size_t>(p - cpStart));
    }

    // The search begins after the four bytes of the opening, so the dashes of "<!--" cannot serve
    // as the start of the closing "-->".
    static const char *SkipComment(const char *cpAfterOpening)
    {
        const char *cpEnd = std::strstr(cpAfterOpening, "-->");
        if (cpEnd == nullptr)
            throw clXXml("clXmlElement::SkipComment(): parse error, comment doesn't end");
        return cpEnd + 3;
    }

    // Accepts name="value" with no blanks around '=' and with double quotes only. The pair is
    // appended to the end of vecAttributes, where it belongs to the element pushed last; sorting
    // and removing duplicates waits until the start tag is complete.
    void AttributeOf(const char *&p)
    {
        Name(p, strName);
        if (*p != '=') throw clXXml("clXmlElement::GetAttr(): parse error, missing '='");
        ++p;
        if (*p != '"') throw clXXml("clXmlElement::GetAttr(): parse error, missing starting '\"'");
        ++p;
        strValue.clear();
        for (;;) {
            bool bEscaped = false;
            // The escape byte is dropped and the byte after it is taken as it stands, so a quote
            // there does not end the value. An '&' there is still tried as a reference.
            if (*p == cEscape) {
                ++p;
                bEscaped = true;
            }
            const char c = *p;
            // This test comes after the escape step, so an escape byte at the very end of the
            // document cannot carry p past the terminator.
            if (c == '\0') throw clXXml("clXmlElement::GetString(): stream terminated");
            if (c == '"' && !bEscaped) {
                ++p;
                break;
            }
            if (c == '&') {
                // An '&' that starts no known reference falls through and is kept as an ordinary
                // character.
                const size_t uLength = TakeReference(p, strValue);
                if (uLength > 0) {
                    p += uLength;
                    continue;
                }
            }
            strValue += c;
            ++p;
        }
        const uint32_t uName = Tree.Intern(strName.data(), strName.size());
        Tree.vecAttributes.push_back({uName, Tree.AddValue(strValue.data(), strValue.size())});
    }

    // Reads one element and, by calling itself, its children. Elements are pushed in document
    // order, a parent before its children, so a subtree is the unbroken range from its own index
    // up to uEnd. On return p stands just behind the element.
    void Element(const char *&p, int iDepth)
    {
        // Prologue: everything up to the start tag.
        for (;;) {
            if (*p == '\0') throw clXXml("clXmlElement::Parse(): start tag not found");
            if (*p != '<') {
                ++p;
                continue;
            }
            // Only the '<' of the declaration is stepped over. The rest passes as text in front of
            // the start tag until the next '<' turns up.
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

        Name(p, strName);
        // The element is kept as an index and not as a reference, because the children push into
        // vecElements and may move its storage. The end of the subtree stays 0 until it is known.
        const tElement uElement = static_cast<tElement>(Tree.vecElements.size());
        Tree.vecElements.push_back({Tree.Intern(strName.data(), strName.size()), 0,
                                    static_cast<uint32_t>(Tree.vecAttributes.size()), 0});
        const uint32_t uFirstAttribute = static_cast<uint32_t>(Tree.vecAttributes.size());

        // The rest of the start tag.
        for (;;) {
            const char c = *p;
            if (c == '\0') throw clXXml("clXmlElement::Parse(): stream terminated");
            // Bytes that are neither alphanumeric nor '>' or '/' are skipped one at a time, so an
            // attribute is recognised only where its name starts with an alphanumeric byte.
            if (IsAlnum(c)) {
                AttributeOf(p);
                continue;
            }
            if (c == '>') {
                ++p;
                break;
            }
            if (c == '/') {
                ++p;
                // Anything between the '/' and the next '>' is ignored.
                if (*p != '>') {
                    do {
                        if (*p == '\0') throw clXXml("clXmlElement::Parse(): stream terminated");
                        ++p;
                    } while (*p != '>');
                }
                ++p;
                Tree.SortAttributes(uFirstAttribute);
                // An end of index + 1 means an empty subtree: a childless element at index 5 gets
                // 6.
                Tree.vecElements[uElement].uEnd = uElement + 1;
                return;
            }
            ++p;
        }
        // This must happen before the first child is read. SortAttributes works on everything from
        // the given position to the end of vecAttributes and would otherwise mix in the attributes
        // of the children.
        Tree.SortAttributes(uFirstAttribute);

        // Content, up to the end tag; the text of each open level gathers in
        // a buffer of its own.
        if (vecTexts.size() <= static_cast<size_t>(iDepth)) vecTexts.resize(iDepth + 1);
        // A sibling at the same depth may have left its text here. The buffer is reached by index
        // each time, since a deeper level can resize vecTexts and move it.
        vecTexts[iDepth].clear();
        for (;;) {
            const char c = *p;
            if (c == '\0') throw clXXml("clXmlElement::Parse(): stream terminated");
            if (c == '&') {
                const size_t uLength = TakeReference(p, vecTexts[iDepth]);
                if (uLength > 0) {
                    p += uLength;
                    continue;
                }
                vecTexts[iDepth] += c;
                ++p;
                continue;
            }
            if (c != '<') {
                // A run of plain text at once.
                const char *cpStart = p;
                while (*p != '\0' && *p != '<' && *p != '&')
                    ++p;
                vecTexts[iDepth].append(cpStart, static_cast<size_t>(p - cpStart));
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
            // The root has depth 0, so elements down to depth iMaxDepth are accepted. The limit
            // bounds the recursion and with it the use of the stack.
            if (iDepth >= clXmlElement::iMaxDepth)
                throw clXXml("clXmlElement::Parse(): nesting too deep");
            // p still stands on the '<'; the prologue loop of the child consumes it.
            Element(p, iDepth + 1);
        }

        // End tag.
        std::string strEndName;
        // A local string is needed for the end tag, and the element's own name comes from the
        // tree, because strName has been overwritten by attributes and children.
        Name(p, strEndName);
        // The name must be followed directly by '>', so "</a >" is an error.
        if (*p != '>') throw clXXml("clXmlElement::Parse(): parse error");
        const std::string &strOwnName = Tree.vecNames[Tree.vecElements[uElement].uName];
        if (strEndName != strOwnName) {
            const clString strMessage = clString("clXmlElement::Parse(): non matching end tags: ") +
                                        strOwnName.c_str() + " != " + strEndName.c_str();
            throw clXXml(strMessage.c_str());
        }
        ++p;
        // The children have all been pushed by now, so the current count is the end of the
        // subtree. A root at 0 with two childless children gets 3.
        Tree.vecElements[uElement].uEnd = static_cast<uint32_t>(Tree.vecElements.size());

        // Text around children has been joined into one string: a<b/>c gives "ac". Only the two
        // ends are trimmed, and blanks that came from references are trimmed too.
        const std::string &strText = vecTexts[iDepth];
        size_t uStart = 0;
        size_t uEnd = strText.size();
        while (uStart < uEnd && IsWhite(strText[uStart]))
            uStart++;
        while (uEnd > uStart && IsWhite(strText[uEnd - 1]))
            uEnd--;
        // A NUL inside would end the text where clString does.
        const size_t uNul = strText.find('\0', uStart);
        if (uNul != std::string::npos && uNul < uEnd) uEnd = uNul;
        if (uEnd > uStart)
            Tree.vecElements[uElement].uText =
                Tree.AddValue(strText.data() + uStart, uEnd - uStart);
    }

    clLibraryTree &Tree;
    std::string strName;
    std::string strValue;
    std::vector<std::string> vecTexts;
};

// ---------------------------------------------------------------- tree

clLibraryTree::clLibraryTree(const char *cpRootName)
{
    // Offset 0 of the pool is a lone NUL, the shared empty string. An offset of 0 therefore means
    // "no text" for an element and an empty value for an attribute.
    strPool.assign(1, '\0');
    const size_t uLength = cpRootName != nullptr ? std::strlen(cpRootName) : 0;
    vecElements.push_back({Intern(cpRootName != nullptr ? cpRootName : "", uLength), 1, 0, 0});
}

// Each distinct name is stored once, so within one tree two names are equal exactly when their
// indexes are. The indexes of another tree are not comparable, which is why Copy interns names
// again.
uint32_t clLibraryTree::Intern(const char *cpName, size_t uLength)
{
    std::string strKey(cpName, uLength);
    const auto it = mapNames.find(strKey);
    if (it != mapNames.end()) return it->second;
    const uint32_t uIndex = static_cast<uint32_t>(vecNames.size());
    vecNames.push_back(strKey);
    mapNames.emplace(std::move(strKey), uIndex);
    return uIndex;
}

// Looks up without adding. UINT32_MAX says that no element or attribute of this tree ever used the
// name.
uint32_t clLibraryTree::FindName(const char *cpName) const
{
    const auto it = mapNames.find(cpName != nullptr ? cpName : "");
    return it != mapNames.end() ? it->second : UINT32_MAX;
}

// Appends the value with a closing NUL and returns where it starts. In a fresh pool of one byte,
// "ab" goes to offset 1 and the pool grows to 4 bytes. Equal values are not shared.
uint32_t clLibraryTree::AddValue(const char *cpValue, size_t uLength)
{
    if (uLength == 0) return 0;
    // A value ends at its first NUL, as a clString would.
    const void *pNul = std::memchr(cpValue, '\0', uLength);
    if (pNul != nullptr) uLength = static_cast<size_t>(static_cast<const char *>(pNul) - cpValue);
    if (uLength == 0) return 0;
    // Offsets are 32 bits wide, so the pool must not outgrow them. The 1 counts the closing NUL.
    if (strPool.size() + uLength + 1 > UINT32_MAX)
        throw clXXml("clLibraryTree: document too large");
    const uint32_t uOffset = static_cast<uint32_t>(strPool.size());
    strPool.append(cpValue, uLength);
    strPool += '\0';
    return uOffset;
}

// Works from uFirst to the end of vecAttributes, so it may be called only for the element pushed
// last. For b=1, a=2, b=3 the sort gives a=2, b=1, b=3, and the second pass leaves a=2, b=3.
void clLibraryTree::SortAttributes(uint32_t uFirst)
{
    // A stable insertion sort by name (elements have a handful), then the
    // last of each equal name wins.
    const uint32_t uEnd = static_cast<uint32_t>(vecAttributes.size());
    for (uint32_t i = uFirst + 1; i < uEnd; i++) {
        const stAttribute Moving = vecAttributes[i];
        const char *cpName = vecNames[Moving.uName].c_str();
        uint32_t j = i;
        // The strict comparison keeps equal names in the order they arrived, on which "the last
        // wins" below depends.
        while (j > uFirst &&
               std::strcmp(vecNames[vecAttributes[j - 1].uName].c_str(), cpName) > 0) {
            vecAttributes[j] = vecAttributes[j - 1];
            j--;
        }
        vecAttributes[j] = Moving;
    }
    uint32_t uOut = uFirst;
    for (uint32_t i = uFirst; i < uEnd; i++) {
        if (i + 1 < uEnd && vecAttributes[i + 1].uName == vecAttributes[i].uName) continue;
        vecAttributes[uOut++] = vecAttributes[i];
    }
    vecAttributes.resize(uOut);
}

void clLibraryTree::Shrink()
{
    vecElements.shrink_to_fit();
    vecAttributes.shrink_to_fit();
    strPool.shrink_to_fit();
}

void clLibraryTree::ParseString(const clString &strDocument)
{
    // The document is parsed into a separate tree that replaces this one only at the end, so a
    // parse error leaves the present content untouched.
    clLibraryTree New;
    // Drops the nameless root made by the constructor, so that the parsed root gets index 0. The
    // pool keeps its first NUL.
    New.vecElements.clear();
    New.strPool.reserve(strDocument.GetLength() + 1);
    clParser Parser(New);
    Parser.Document(strDocument.c_str());
    New.Shrink();
    *this = std::move(New);
}

void clLibraryTree::ParseFile(const char *cpFileName)
{
    if (cpFileName == nullptr) throw clXXml("clXmlElement::ParseFile(): cpFileName == NULL");
    if (*cpFileName == '\0') throw clXXml("clXmlElement::ParseFile(): empty filename");

    const clString strPath = clDirEntry::TransformPath(cpFileName);
    FILE *pFile = std::fopen(strPath.c_str(), "re");
    if (pFile == nullptr) throw clXXml("clXmlElement::ParseFile(): fopen()", errno);
    std::string strDocument;
    {
        struct stat Stat;
        // The size is only a hint for the reservation. If it is wrong or unavailable, the loop
        // below still reads to the end.
        if (fstat(fileno(pFile), &Stat) == 0 && Stat.st_size > 0)
            strDocument.reserve(static_cast<size_t>(Stat.st_size) + 1);
    }
    char acBuffer[1 << 16];
    size_t uRead;
    while ((uRead = std::fread(acBuffer, 1, sizeof(acBuffer), pFile)) > 0)
        strDocument.append(acBuffer, uRead);
    const bool bReadError = std::ferror(pFile) != 0;
    // Saved at once, because fclose may change errno.
    const int iReadErrno = errno;
    std::fclose(pFile);
    if (bReadError) throw clXXml("clXmlElement::ParseFile(): fgets()", iReadErrno);

    // The file as clXmlElement::ParseFile takes it: read in lines of at most
    // 4094 bytes, each cut at its first NUL, every control byte but the
    // escape byte a blank. Done in place.
    const size_t uSize = strDocument.size();
    // Writing into the same buffer works because uOut never gets ahead of the byte being read.
    char *cpData = &strDocument[0];
    size_t uOut = 0;
    for (size_t uAt = 0; uAt < uSize;) {
        // A line of 5000 bytes is taken as two pieces, starting at 0 and at 4094. The split
        // matters only for the NUL rule, which drops the rest of a piece and not of the whole
        // line.
        const size_t uLimit = std::min(uSize, uAt + 4094);
        const void *pNewline = std::memchr(cpData + uAt, '\n', uLimit - uAt);
        const size_t uEnd =
            pNewline != nullptr
                ? static_cast<size_t>(static_cast<const char *>(pNewline) - cpData) + 1
                : uLimit;
        const void *pNul = std::memchr(cpData + uAt, '\0', uEnd - uAt);
        // The dropped part includes the newline: "ab", NUL, "cd", newline, "ef" becomes "abef".
        const size_t uTake =
            pNul != nullptr ? static_cast<size_t>(static_cast<const char *>(pNul) - cpData) : uEnd;
        for (size_t u = uAt; u < uTake; u++) {
            const char c = cpData[u];
            cpData[uOut++] = (IsControl(c) && c != cEscape) ? ' ' : c;
        }
        uAt = uEnd;
    }
    strDocument.resize(uOut);

    clLibraryTree New;
    New.vecElements.clear();
    New.strPool.reserve(uOut + 1);
    // About one element per 60 bytes of a library file.
    New.vecElements.reserve(uOut / 60 + 16);
    // The reservations are estimates that save regrowth while parsing; Shrink gives back what was
    // not used.
    New.vecAttributes.reserve(uOut / 24 + 16);
    clParser Parser(New);
    Parser.Document(strDocument.c_str());
    // The text is released before Shrink, which may need room for a second copy of each array
    // while it works.
    strDocument.clear();
    strDocument.shrink_to_fit();
    New.Shrink();
    *this = std::move(New);
}

const char *clLibraryTree::Name(tElement uElement) const
{
    return vecNames[vecElements[uElement].uName].c_str();
}

bool clLibraryTree::IsNamed(tElement uElement, const char *cpName) const
{
    // A null name is compared as the empty name.
    return vecNames[vecElements[uElement].uName] == (cpName != nullptr ? cpName : "");
}

const char *clLibraryTree::Text(tElement uElement) const
{
    // Gives "" and not null for an element without text, since offset 0 is the empty string. The
    // pointer holds only as long as the pool is neither changed nor replaced.
    return strPool.c_str() + vecElements[uElement].uText;
}

// An element stores only where its attributes begin. They end where those of the next element in
// document order begin, or at the end of the array for the last element.
uint32_t clLibraryTree::AttributeEnd(tElement uElement) const
{
    return uElement + 1 < vecElements.size() ? vecElements[uElement + 1].uAttributes
                                             : static_cast<uint32_t>(vecAttributes.size());
}

// Null means the attribute is absent, "" that it is there with an empty value. The name is looked
// up once, after which only indexes are compared.
const char *clLibraryTree::Attribute(tElement uElement, const char *cpName) const
{
    const uint32_t uName = FindName(cpName);
    if (uName == UINT32_MAX) return nullptr;
    const uint32_t uEnd = AttributeEnd(uElement);
    for (uint32_t i = vecElements[uElement].uAttributes; i < uEnd; i++)
        if (vecAttributes[i].uName == uName) return strPool.c_str() + vecAttributes[i].uValue;
    return nullptr;
}

size_t clLibraryTree::AttributeCount(tElement uElement) const
{
    return AttributeEnd(uElement) - vecElements[uElement].uAttributes;
}

// i must be below AttributeCount; it is not checked. Attributes come in byte order of their names.
const char *clLibraryTree::AttributeName(tElement uElement, size_t i) const
{
    return vecNames[vecAttributes[vecElements[uElement].uAttributes + i].uName].c_str();
}

const char *clLibraryTree::AttributeValue(tElement uElement, size_t i) const
{
    return strPool.c_str() + vecAttributes[vecElements[uElement].uAttributes + i].uValue;
}

// An estimate that goes by the reserved capacity, not by the part in use. The nodes of mapNames
// are not measured but covered by a flat amount for each name.
size_t clLibraryTree::MemoryBytes() const
{
    size_t uBytes = vecElements.capacity() * sizeof(stElement) +
                    vecAttributes.capacity() * sizeof(stAttribute) + strPool.capacity();
    for (const std::string &strName : vecNames)
        uBytes += sizeof(std::string) + strName.capacity() + 32;
    return uBytes;
}

// ---------------------------------------------------------------- writing

bool clLibraryTree::HasEndTag(tElement uElement) const
{
    const stElement &Element = vecElements[uElement];
    // Without a name, "</>" would read back as the end tag of the parent; the
    // root is named "xml" then.
    return Element.uText != 0 || Element.uEnd > uElement + 1 ||
           (uElement != kRoot && vecNames[Element.uName].empty());
}

// Writes the start tag and the text, but neither the children nor the end tag; WriteTo adds those.
void clLibraryTree::Write(std::string &strOut, tElement uElement, int iDepth) const
{
    const stElement &Element = vecElements[uElement];
    const char *cpName = vecNames[Element.uName].c_str();
    // The root without a name is written as "xml".
    if (uElement == kRoot && *cpName == '\0') cpName = "xml";
    // WriteTo asks HasEndTag too when it decides whether to keep the element open, so both must go
    // by the same answer.
    const bool bEndTag = HasEndTag(uElement);
    strOut.append(static_cast<size_t>(iDepth), '\t');
    strOut += '<';
    strOut += cpName;
    const uint32_t uAttributesEnd = AttributeEnd(uElement);
    for (uint32_t i = Element.uAttributes; i < uAttributesEnd; i++) {
        strOut += ' ';
        strOut += vecNames[vecAttributes[i].uName];
        strOut += "=\"";
        AppendEscaped(strOut, strPool.c_str() + vecAttributes[i].uValue, true);
        strOut += '"';
    }
    if (!bEndTag) {
        strOut += "/>";
        strOut += cpLineEnd;
        return;
    }
    strOut += ">";
    strOut += cpLineEnd;
    // Text gets a line of its own ahead of the children. The tabs and line ends added around it
    // disappear again in the trimming when the file is read.
    if (Element.uText != 0) {
        strOut.append(static_cast<size_t>(iDepth), '\t');
        AppendEscaped(strOut, strPool.c_str() + Element.uText, false);
        strOut += cpLineEnd;
    }
}

// Exactly one target is used: the stream in chunks when there is one, otherwise *pOut, which must
// then not be null.
void clLibraryTree::WriteTo(FILE *pStream, std::string *pOut) const
{
    // Depth first without recursion: each open element's end tag is written
    // when the walk has passed its subtree.
    std::string strOut = std::string(cpDeclaration) + cpLineEnd;
    std::vector<tElement> vecOpen;
    const auto fnClose = [&](tElement uOpen) {
        const stElement &Element = vecElements[uOpen];
        const char *cpName = vecNames[Element.uName].c_str();
        if (uOpen == kRoot && *cpName == '\0') cpName = "xml";
        // The element has been popped before this call, so the number of open elements equals its
        // own depth and the end tag lines up with the start tag.
        strOut.append(vecOpen.size(), '\t');
        strOut += "</";
        strOut += cpName;
        strOut += '>';
        strOut += cpLineEnd;
    };
    const tElement uCount = static_cast<tElement>(vecElements.size());
    for (tElement u = 0; u < uCount; u++) {
        // One step can close several levels. With a root ending at 4 and a child at 1 ending at 3,
        // reaching element 3 closes the child and leaves the root open.
        while (!vecOpen.empty() && vecElements[vecOpen.back()].uEnd <= u) {
            const tElement uOpen = vecOpen.back();
            vecOpen.pop_back();
            fnClose(uOpen);
        }
        Write(strOut, u, static_cast<int>(vecOpen.size()));
        if (HasEndTag(u)) vecOpen.push_back(u);
        if (pStream != nullptr && strOut.size() >= uWriteChunk) PutBytes(pStream, strOut);
    }
    // Elements whose subtree reaches the end of the array are still open here, the innermost last
    // in the list.
    while (!vecOpen.empty()) {
        const tElement uOpen = vecOpen.back();
        vecOpen.pop_back();
        fnClose(uOpen);
    }
    if (pStream != nullptr)
        PutBytes(pStream, strOut);
    else
        *pOut = std::move(strOut);
}

std::string clLibraryTree::FileText() const
{
    std::string strOut;
    WriteTo(nullptr, &strOut);
    return strOut;
}

void clLibraryTree::WriteFile(const char *cpFileName) const
{
    // The text goes to the stream in chunks while the tree is walked, so a large library is not
    // built up as one string first.
    clXmlElement::ReplaceFile(cpFileName, "l",
                              [this](FILE *pStream) { WriteTo(pStream, nullptr); });
}

// ---------------------------------------------------------------- conversions

clLibraryTree clLibraryTree::FromElement(const clXmlElement &Root)
{
    clBuilder Builder;
    // A std::function, because a plain lambda cannot call itself by name.
    const std::function<void(const clXmlElement &)> fnAdd = [&](const clXmlElement &Element) {
        Builder.Start(Element.strName.c_str());
        // Attributes must be added before any child, since the builder refuses them afterwards.
        for (const auto &Attribute : Element.mapAttributes)
            Builder.Attribute(Attribute.first.c_str(), Attribute.second.c_str());
        clLibraryTree &Tree = *Builder.pTree;
        // The builder has no call for text, so it is stored directly in the innermost open
        // element.
        if (!Element.strText.IsEmpty())
            Tree.vecElements[Builder.vecOpen.back()].uText =
                Tree.AddValue(Element.strText.c_str(), Element.strText.GetLength());
        for (const clXmlElement *pChild : Element.listElements)
            fnAdd(*pChild);
        Builder.End();
    };
    fnAdd(Root);
    return Builder.Finish();
}

std::unique_ptr<clXmlElement> clLibraryTree::ToElement(tElement uElement) const
{
    auto pElement = std::make_unique<clXmlElement>(Name(uElement));
    // Converts only the subtree of uElement, calling itself for each child.
    for (size_t i = 0; i < AttributeCount(uElement); i++)
        pElement->SetAttribute(AttributeName(uElement, i), AttributeValue(uElement, i));
    pElement->strText = Text(uElement);
    for (tElement uChild : Children(uElement))
        pElement->AddElement(ToElement(uChild).release());
    return pElement;
}

// ---------------------------------------------------------------- builder

clLibraryTree::clBuilder::clBuilder() : pTree(std::make_unique<clLibraryTree>())
{
    // Removes the constructor's root so that the first Start creates the root at index 0.
    pTree->vecElements.clear();
}

// Ends the attribute list of the innermost open element. It has to run before another element is
// pushed or this one is closed, while its attributes are still the tail of the array; further
// calls do nothing.
void clLibraryTree::clBuilder::SealAttributes()
{
    if (!bAttributesOpen) return;
    pTree->SortAttributes(pTree->vecElements[vecOpen.back()].uAttributes);
    bAttributesOpen = false;
}

void clLibraryTree::clBuilder::Start(const char *cpName)
{
    // With nothing open, an existing element can only be a root that is already closed.
    if (vecOpen.empty() && !pTree->vecElements.empty())
        throw clXXml("clLibraryTree::clBuilder: a second root");
    SealAttributes();
    const size_t uLength = cpName != nullptr ? std::strlen(cpName) : 0;
    vecOpen.push_back(static_cast<tElement>(pTree->vecElements.size()));
    pTree->vecElements.push_back({pTree->Intern(cpName != nullptr ? cpName : "", uLength), 0,
                                  static_cast<uint32_t>(pTree->vecAttributes.size()), 0});
    bAttributesOpen = true;
}

void clLibraryTree::clBuilder::Attribute(const char *cpName, const char *cpValue)
{
    // Attributes can be added only between Start and the next Start, End or Copy. A null value is
    // stored as empty, but the name must not be null.
    if (!bAttributesOpen) throw clXXml("clLibraryTree::clBuilder: attribute after a child");
    const uint32_t uName = pTree->Intern(cpName, std::strlen(cpName));
    const uint32_t uValue = pTree->AddValue(cpValue != nullptr ? cpValue : "",
                                            cpValue != nullptr ? std::strlen(cpValue) : 0);
    pTree->vecAttributes.push_back({uName, uValue});
}

void clLibraryTree::clBuilder::End()
{
    if (vecOpen.empty()) throw clXXml("clLibraryTree::clBuilder: no open element");
    SealAttributes();
    // Everything pushed since the matching Start lies inside this element, so the current count is
    // its end.
    pTree->vecElements[vecOpen.back()].uEnd = static_cast<uint32_t>(pTree->vecElements.size());
    vecOpen.pop_back();
}

// Appends the whole subtree as a child of the innermost open element. Source must not be the tree
// being built, since the loop holds references into it while that tree grows.
void clLibraryTree::clBuilder::Copy(const clLibraryTree &Source, tElement uElement)
{
    if (vecOpen.empty()) throw clXXml("clLibraryTree::clBuilder: no open element");
    SealAttributes();
    clLibraryTree &Tree = *pTree;
    const tElement uBase = static_cast<tElement>(Tree.vecElements.size());
    const tElement uEnd = Source.vecElements[uElement].uEnd;
    for (tElement u = uElement; u < uEnd; u++) {
        const stElement &From = Source.vecElements[u];
        const std::string &strName = Source.vecNames[From.uName];
        // Ends are shifted to the new place. A subtree at 10 to 13 copied to base 4 has its first
        // element end at 4 + (13 - 10) = 7, and a childless one at 11 goes to 5 and ends at 6.
        stElement To{Tree.Intern(strName.data(), strName.size()), uBase + (From.uEnd - uElement),
                     static_cast<uint32_t>(Tree.vecAttributes.size()), 0};
        const char *cpText = Source.strPool.c_str() + From.uText;
        To.uText = Tree.AddValue(cpText, std::strlen(cpText));
        const uint32_t uAttributesEnd = Source.AttributeEnd(u);
        // The attributes of a finished source tree are already sorted and free of duplicates, so
        // they are copied in order and need no sealing.
        for (uint32_t i = From.uAttributes; i < uAttributesEnd; i++) {
            const std::string &strAttribute = Source.vecNames[Source.vecAttributes[i].uName];
            const char *cpValue = Source.strPool.c_str() + Source.vecAttributes[i].uValue;
            Tree.vecAttributes.push_back({Tree.Intern(strAttribute.data(), strAttribute.size()),
                                          Tree.AddValue(cpValue, std::strlen(cpValue))});
        }
        Tree.vecElements.push_back(To);
    }
}

clLibraryTree clLibraryTree::clBuilder::Finish()
{
    // Refuses a tree with an element still open, whose end would be 0, and a tree without a root.
    if (!vecOpen.empty() || pTree->vecElements.empty())
        throw clXXml("clLibraryTree::clBuilder: the root is not complete");
    clLibraryTree Tree = std::move(*pTree);
    Tree.Shrink();
    // The builder gets a fresh tree and can be used again. The moved-from one could not serve,
    // since its pool need no longer start with the NUL at offset 0.
    pTree = std::make_unique<clLibraryTree>();
    pTree->vecElements.clear();
    return Tree;
}
