#pragma once
// clXmlElement: the player's own XML document model. One element has a name,
// a text, attributes ordered by name and an ordered list of children that it
// owns; a document is its root element. The settings file, the music library
// and every message of the network endpoint protocol are held in it.
//
// Text form: one tag per line with tab indentation for files (WriteFile,
// ParseFile), a whole document on one line for the protocol (WriteString,
// ParseString). Every tree whose names follow the rules below reads back as
// the same tree from both forms, except that leading and trailing white space
// of a text is trimmed. An element without a name is always written with an
// end tag ("<></>"), since "</>" would read as the end tag of its parent.
//
// Names of elements and attributes are ASCII letters, digits, '-', '.' and
// '_'; an attribute name is not empty and begins with a letter or digit. The
// writers put names out unchanged. Values and text are byte strings (UTF-8).
//
// No lock: one thread at a time reads or changes a tree.
#include <cstdio>
#include <functional>
#include <list>
#include <map>

#include "foundation/exception.h"
#include "foundation/text.h"

class clXmlElement {
public:
    // Empty name and text (room for 32 bytes each), no attributes, no
    // children: the root a parse fills, and every child the parser makes.
    clXmlElement();
    // As the default constructor with the given name (null gives an empty one).
    explicit clXmlElement(const char *cpName);
    // Deletes the whole subtree; never throws.
    virtual ~clXmlElement();

    clXmlElement(const clXmlElement &) = delete;
    clXmlElement &operator=(const clXmlElement &) = delete;

    // Empties the text, the attributes and the children (deleting them);
    // the name stays.
    void Clear();
    // Appends a child made with new; the element owns it from now on. The
    // child's name must not change while it is in the parent.
    void AddElement(clXmlElement *pChild);
    // Unlinks the child without deleting it: the caller owns it again. A
    // pointer that is not a child changes nothing.
    void RemoveElement(clXmlElement *pChild);
    // The first child of that name (in document or adding order); throws
    // clXXml "clXmlElement::GetElement(): not found" when there is none.
    clXmlElement &GetElement(const char *cpName);
    // The same lookup without throwing; ppOut (may be null) receives the
    // child, or null when there is none.
    bool TryGetElement(clXmlElement **ppOut, const char *cpName);
    // The stored value, valid until the attribute is changed or erased or the
    // element is cleared; throws clXXml "clXmlElement::GetAttribute(): not
    // found" when there is none.
    clString &GetAttribute(const char *cpName);
    // The same lookup without throwing; ppOut (may be null) receives a pointer
    // to the stored value, or null.
    bool TryGetAttribute(clString **ppOut, const char *cpName);
    // Adds the attribute or replaces its value; a null value stores an empty one.
    void SetAttribute(const char *cpName, const char *cpValue);

    // Text form (xml_text.cpp). Every failure throws clXXml.

    // Replaces this element by the root of the document.
    void ParseString(const clString &strDocument);
    // Replaces this element by the root of the document in the file.
    void ParseFile(const char *cpFileName);
    // Out = the one-line form of the element and its subtree.
    void WriteString(clString &strOut);
    // Writes the file form to a temporary file beside the target and renames
    // it over the target; on any failure the target is left as it was. An
    // element with an empty name is named "xml" first.
    void WriteFile(const char *cpFileName);
    // The atomic write of a file form, for this family and the other trees
    // of the text form: fnWrite writes the whole content into a temporary
    // file beside the target ("<target>.<pid>.<cpTempTag><n>.tmp"), which is
    // flushed to disk and renamed over the target (through a symbolic link,
    // over the file it names; a replaced file keeps its permissions). Throws
    // clXXml with the texts of WriteFile, or what fnWrite threw; on any
    // failure the temporary file is removed and the target left as it was.
    static void ReplaceFile(const char *cpFileName, const char *cpTempTag,
                            const std::function<void(FILE *)> &fnWrite);
    // Reads one element and its subtree from the cursor into this element and
    // leaves the cursor after its end. Nesting deeper than iMaxDepth levels
    // below this element is refused.
    void Parse(const char **ppCursor);
    // Writes the file form of this element at the given depth (tabs), then
    // its children one level deeper.
    void Write(FILE *pStream, int iDepth);

    // Elements nested deeper than this below a parsed root are a parse error,
    // so that a hostile peer cannot exhaust the stack. The player's own
    // documents nest five levels.
    static constexpr int iMaxDepth = 256;

    // Name index of the children: one entry per child under the name it had
    // when it was added; equal names keep the order of adding. Not owning.
    std::multimap<clString, clXmlElement *> mapElements;
    clString strName;
    // Character content; for a parsed element all of its text between the
    // tags, joined and trimmed.
    clString strText;
    // One value per name, in byte order of the names.
    std::map<clString, clString> mapAttributes;
    // The children in document (or adding) order; owned.
    std::list<clXmlElement *> listElements;

private:
    void ParseI(const char **ppCursor, int iDepth);
    static void GetStringA(const char **ppCursor, clString &strOut);
    void GetAttr(const char **ppCursor);
    static void GetString(const char **ppCursor, clString &strOut);
    static const char *SkipComment(const char *cpAfterOpening);
    void WriteStringI(std::string &strOut) const;
    // Whether the writers give this element an end tag rather than "/>".
    bool HasEndTag() const;
};
