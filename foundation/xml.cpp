// The XML element tree: names, texts, attributes, children and file reading and writing.
#include "foundation/xml.h"

clXmlElement::clXmlElement()
{
    // The parser appends names and text byte by byte; start with some room.
    strName.COW();
    strName.SetSizeI(32);
    strText.COW();
    strText.SetSizeI(32);
}

clXmlElement::clXmlElement(const char *cpName) : clXmlElement()
{
    if (cpName != nullptr) strName = cpName;
}

clXmlElement::~clXmlElement()
{
    // A destructor is noexcept by default, so an exception that left it would end the program.
    try {
        Clear();
    } catch (...) {
    }
}

void clXmlElement::Clear()
{
    // Children first: nothing below can fail, so the destructor never leaks.
    mapElements.clear();
    // Each child leaves the list before it is deleted. Its own destructor runs Clear() in turn, so
    // the recursion goes as deep as the tree.
    while (!listElements.empty()) {
        clXmlElement *pChild = listElements.front();
        listElements.pop_front();
        delete pChild;
    }
    mapAttributes.clear();
    strText.Clear();
}

void clXmlElement::AddElement(clXmlElement *pChild)
{
    listElements.push_back(pChild);
    try {
        // A multimap inserts after the entries of an equal key.
        mapElements.insert(std::make_pair(pChild->strName, pChild));
    } catch (...) {
        // Keeps the list and the index in step when the insert fails, and leaves the child with
        // the caller: ParseI releases its unique_ptr only after this method has returned.
        listElements.pop_back();
        throw;
    }
}

void clXmlElement::RemoveElement(clXmlElement *pChild)
{
    // Compares pointers over the whole index, because several children may share a name and only
    // this one may go.
    for (auto iter = mapElements.begin(); iter != mapElements.end();) {
        if (iter->second == pChild)
            iter = mapElements.erase(iter);
        else
            ++iter;
    }
    listElements.remove(pChild);
}

clXmlElement &clXmlElement::GetElement(const char *cpName)
{
    clXmlElement *pChild = nullptr;
    if (!TryGetElement(&pChild, cpName)) throw clXXml("clXmlElement::GetElement(): not found");
    return *pChild;
}

bool clXmlElement::TryGetElement(clXmlElement **ppOut, const char *cpName)
{
    const clString strKey(cpName);
    // Among equal names this finds the one added first, where find() on a multimap may return any
    // of them. With children a, b, b the key "b" gives the earlier b; "aa" lands there too, and
    // the comparison below rejects it.
    const auto iter = mapElements.lower_bound(strKey);
    const bool bFound = iter != mapElements.end() && iter->first == strKey;
    if (ppOut != nullptr) *ppOut = bFound ? iter->second : nullptr;
    return bFound;
}

clString &clXmlElement::GetAttribute(const char *cpName)
{
    clString *pValue = nullptr;
    if (!TryGetAttribute(&pValue, cpName)) throw clXXml("clXmlElement::GetAttribute(): not found");
    return *pValue;
}

bool clXmlElement::TryGetAttribute(clString **ppOut, const char *cpName)
{
    const clString strKey(cpName);
    const auto iter = mapAttributes.lower_bound(strKey);
    const bool bFound = iter != mapAttributes.end() && iter->first == strKey;
    if (ppOut != nullptr) *ppOut = bFound ? &iter->second : nullptr;
    return bFound;
}

void clXmlElement::SetAttribute(const char *cpName, const char *cpValue)
{
    const clString strKey(cpName);
    const clString strValue(cpValue);
    // One search serves both outcomes: the entry to overwrite, or the position just after the new
    // key, which insert() takes as a hint.
    const auto iter = mapAttributes.lower_bound(strKey);
    if (iter != mapAttributes.end() && iter->first == strKey)
        iter->second = strValue;
    else
        mapAttributes.insert(iter, std::make_pair(strKey, strValue));
}
