#pragma once
// Comparison of two clXmlElement trees for the XML fuzz targets: what a
// reader of the tree can see (names, text, attributes, children in order),
// and the promise that the name index lists exactly the children.
#include <set>

#include "foundation/xml.h"

// True when every child is indexed once under its own name, and no other
// entry is there.
inline bool XmlIndexMatchesChildren(const clXmlElement &Element)
{
    if (Element.mapElements.size() != Element.listElements.size()) return false;
    std::set<const clXmlElement *> setIndexed;
    for (const auto &Entry : Element.mapElements) {
        if (Entry.first != Entry.second->strName) return false;
        setIndexed.insert(Entry.second);
    }
    if (setIndexed.size() != Element.listElements.size()) return false;
    for (const clXmlElement *pChild : Element.listElements) {
        if (setIndexed.count(pChild) == 0) return false;
    }
    return true;
}

// True when both trees hold the same names, texts, attributes and children in
// the same order, and every index in both matches its children.
inline bool SameXmlTree(const clXmlElement &A, const clXmlElement &B)
{
    if (A.strName != B.strName || A.strText != B.strText) return false;
    if (A.mapAttributes != B.mapAttributes) return false;
    if (A.listElements.size() != B.listElements.size()) return false;
    if (!XmlIndexMatchesChildren(A) || !XmlIndexMatchesChildren(B)) return false;
    for (auto iterA = A.listElements.begin(), iterB = B.listElements.begin();
         iterA != A.listElements.end(); ++iterA, ++iterB) {
        if (!SameXmlTree(**iterA, **iterB)) return false;
    }
    return true;
}
