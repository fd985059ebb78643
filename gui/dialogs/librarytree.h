#pragma once
// clLibraryTree: the music library document held compactly. The elements
// stand in document order in one array, their attributes in a second one and
// every value in one byte pool, so a library costs about as much memory as
// its file and loads without a heap node per element or attribute.
//
// It reads and writes the same text form as clXmlElement (ParseFile and
// WriteFile): a file parsed into either and written back gives the same
// bytes, and an element's attributes stand in byte order of their names
// (a repeated name keeps its last value).
//
// A tree is changed only as a whole (parsed, built, assigned), so a reader
// that holds it (for example through a shared_ptr) never sees it change. No
// lock: one thread at a time changes a tree; any number may read one that
// nobody changes.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/text.h"
#include "foundation/xml.h"

class clLibraryTree {
public:
    // An element: its index in document order; the root is 0.
    using tElement = uint32_t;
    static constexpr tElement kRoot = 0;

    // Only a root with that name (null: empty), without attributes.
    explicit clLibraryTree(const char *cpRootName = nullptr);

    // Replaces the tree by the document in the file; throws clXXml with the
    // texts of clXmlElement::ParseFile. On failure the tree is as before.
    void ParseFile(const char *cpFileName);
    // The same for a document in memory (clXmlElement::ParseString).
    void ParseString(const clString &strDocument);
    // The file form, written to a temporary file beside the target and
    // renamed over it (clXmlElement::WriteFile; a root without a name is
    // written as "xml").
    void WriteFile(const char *cpFileName) const;
    // The file form in memory (declaration line included).
    std::string FileText() const;

    // The tree of an element and its subtree.
    static clLibraryTree FromElement(const clXmlElement &Root);
    // A clXmlElement subtree of the element (new; the caller owns it).
    std::unique_ptr<clXmlElement> ToElement(tElement uElement = kRoot) const;

    // Reading. Element numbers must be below ElementCount().
    size_t ElementCount() const { return vecElements.size(); }
    const char *Name(tElement uElement) const;
    bool IsNamed(tElement uElement, const char *cpName) const;
    // The element's text (empty when none).
    const char *Text(tElement uElement) const;
    // The attribute's value, or null when the element has none of that name.
    const char *Attribute(tElement uElement, const char *cpName) const;
    size_t AttributeCount(tElement uElement) const;
    // The i-th attribute (in name order): name and value.
    const char *AttributeName(tElement uElement, size_t i) const;
    const char *AttributeValue(tElement uElement, size_t i) const;
    bool HasChildren(tElement uElement) const { return vecElements[uElement].uEnd > uElement + 1; }

    // The children of an element in document order:
    // for (tElement uChild : Tree.Children(uParent)).
    class clChildren {
    public:
        class iterator {
        public:
            iterator(const clLibraryTree *pNewTree, tElement uAt) : pTree(pNewTree), uElement(uAt)
            {
            }
            tElement operator*() const { return uElement; }
            iterator &operator++()
            {
                uElement = pTree->vecElements[uElement].uEnd;
                return *this;
            }
            bool operator!=(const iterator &Other) const { return uElement != Other.uElement; }

        private:
            const clLibraryTree *pTree;
            tElement uElement;
        };
        iterator begin() const { return iterator(pTree, uFirst); }
        iterator end() const { return iterator(pTree, uEnd); }
        clChildren(const clLibraryTree *pNewTree, tElement uNewFirst, tElement uNewEnd)
            : pTree(pNewTree), uFirst(uNewFirst), uEnd(uNewEnd)
        {
        }

    private:
        const clLibraryTree *pTree;
        tElement uFirst, uEnd;
    };
    clChildren Children(tElement uElement) const
    {
        return clChildren(this, uElement + 1, vecElements[uElement].uEnd);
    }

    // Bytes the tree holds in memory (its arrays and pool).
    size_t MemoryBytes() const;

    // Builds a tree element by element in document order: Start an element,
    // give its attributes, then its children, then End it. The first Start is
    // the root; Finish after the root's End.
    class clBuilder {
    public:
        clBuilder();
        void Start(const char *cpName);
        // Adds the attribute of the element started last, or replaces its
        // value; only before that element's first child.
        void Attribute(const char *cpName, const char *cpValue);
        void End();
        // Copies an element of another tree with its subtree as the next child.
        void Copy(const clLibraryTree &Source, tElement uElement);
        // The tree built; the builder is empty afterwards.
        clLibraryTree Finish();

    private:
        friend class clLibraryTree;
        void SealAttributes();
        std::unique_ptr<clLibraryTree> pTree;
        std::vector<tElement> vecOpen;
        bool bAttributesOpen = false;
    };

private:
    struct stElement {
        uint32_t uName;       // index into vecNames
        uint32_t uEnd;        // one past the last element of its subtree
        uint32_t uAttributes; // first of its attributes in vecAttributes
        uint32_t uText;       // offset of its text in the pool (0: empty)
    };
    struct stAttribute {
        uint32_t uName;  // index into vecNames
        uint32_t uValue; // offset of its NUL-terminated value in the pool
    };
    class clParser;

    uint32_t Intern(const char *cpName, size_t uLength);
    // The name's index, or UINT32_MAX when no element or attribute has it.
    uint32_t FindName(const char *cpName) const;
    uint32_t AttributeEnd(tElement uElement) const;
    uint32_t AddValue(const char *cpValue, size_t uLength);
    void SortAttributes(uint32_t uFirst);
    void Shrink();
    void Write(std::string &strOut, tElement uElement, int iDepth) const;
    bool HasEndTag(tElement uElement) const;
    // The file form to the stream, or (null stream) into *pOut.
    void WriteTo(FILE *pStream, std::string *pOut) const;

    std::vector<stElement> vecElements;
    std::vector<stAttribute> vecAttributes;
    // Values and texts, each ending with a NUL; offset 0 holds the empty text.
    std::string strPool;
    std::vector<std::string> vecNames;
    std::unordered_map<std::string, uint32_t> mapNames;
};
