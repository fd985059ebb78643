/*
 * Checks clXmlElement as a tree in memory, without any parsing or writing. Children are held
 * twice, in listElements in the order of adding and in mapElements for lookup by name, and the
 * tests watch that both stay in step. AddElement hands a heap child to the tree, RemoveElement
 * hands it back to the caller, and Clear and the destructor delete whatever is still attached.
 * Lookups come in two kinds: Get throws when the name is missing, while TryGet reports false.
 */
#include "foundation/xml.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Counts its own destructions, to see which children a tree deletes.
struct CountedElement : clXmlElement {
    explicit CountedElement(const char *cpName, int *piDeleted)
        : clXmlElement(cpName), piCount(piDeleted)
    {
    }
    ~CountedElement() override { ++*piCount; }
    // Points to a counter in the test, which has to outlive the element because the destructor
    // writes to it.
    int *piCount;
};

// Lists the names in the map's own iteration order, which is the order under test.
std::vector<std::string> AttributeNames(const clXmlElement &Element)
{
    std::vector<std::string> vNames;
    for (const auto &Attribute : Element.mapAttributes)
        vNames.push_back(Attribute.first.c_str());
    return vNames;
}

} // namespace

TEST(XmlElement, ConstructorsStartEmpty)
{
    clXmlElement Unnamed;
    clXmlElement Named("settings");
    // A null name is accepted and counts as an empty one.
    clXmlElement FromNull(nullptr);
    EXPECT_STREQ("", Unnamed.strName.c_str());
    EXPECT_STREQ("settings", Named.strName.c_str());
    EXPECT_STREQ("", FromNull.strName.c_str());
    EXPECT_TRUE(Named.strText.IsEmpty());
    EXPECT_TRUE(Named.mapAttributes.empty());
    EXPECT_TRUE(Named.listElements.empty());
    EXPECT_TRUE(Named.mapElements.empty());
}

TEST(XmlElement, ChildrenOfOneNameKeepTheOrderOfAdding)
{
    clXmlElement Root("library");
    clXmlElement *pFirst = new clXmlElement("directory");
    clXmlElement *pOther = new clXmlElement("file");
    clXmlElement *pSecond = new clXmlElement("directory");
    pFirst->SetAttribute("path", "a");
    pSecond->SetAttribute("path", "b");
    Root.AddElement(pFirst);
    Root.AddElement(pOther);
    Root.AddElement(pSecond);

    // With two children of the same name, the lookup gives the one added first.
    EXPECT_EQ(pFirst, &Root.GetElement("directory"));
    ASSERT_EQ(3u, Root.listElements.size());
    EXPECT_EQ((std::vector<clXmlElement *>{pFirst, pOther, pSecond}),
              std::vector<clXmlElement *>(Root.listElements.begin(), Root.listElements.end()));
    EXPECT_EQ(3u, Root.mapElements.size());

    // The map holds two entries named "directory", and exactly the one pointing to pFirst has to
    // go. Dropping the other would leave the map with a child that is no longer in the list.
    Root.RemoveElement(pFirst);
    EXPECT_EQ(pSecond, &Root.GetElement("directory"));
    EXPECT_EQ(2u, Root.listElements.size());
    EXPECT_EQ(2u, Root.mapElements.size());
    // The removed child belongs to the caller again and is intact.
    EXPECT_STREQ("a", pFirst->GetAttribute("path").c_str());

    // Removing something that is not a child changes nothing.
    Root.RemoveElement(pFirst);
    // Has the same name as pSecond, which is still attached. A removal that went by name and not
    // by pointer would take out the wrong child.
    clXmlElement Stranger("directory");
    Root.RemoveElement(&Stranger);
    EXPECT_EQ(2u, Root.listElements.size());
    // Root deletes only pOther and pSecond, so the removed child has to be freed here.
    delete pFirst;
}

TEST(XmlElement, ARemovedChildCanMoveToAnotherTree)
{
    clXmlElement Settings("settings");
    clXmlElement *pOld = new clXmlElement("library");
    pOld->AddElement(new clXmlElement("directory"));
    Settings.AddElement(pOld);

    // Removal must come before the second AddElement, otherwise both trees would own the child and
    // delete it twice.
    Settings.RemoveElement(pOld);
    clXmlElement Library("library");
    Library.AddElement(pOld);
    EXPECT_FALSE(Settings.TryGetElement(nullptr, "library"));
    EXPECT_TRUE(Library.GetElement("library").TryGetElement(nullptr, "directory"));
}

TEST(XmlElement, MissingNamesThrowOrReportFalse)
{
    clXmlElement Root("xml");
    Root.SetAttribute("rate", "44100");
    Root.AddElement(new clXmlElement("engine"));

    // Names must match in full and in case: "engin" is too short, "rates" too long, and "Engine"
    // differs by one capital. bElement selects whether the name is looked up among the children or
    // the attributes.
    const struct {
        const char *cpName;
        bool bElement;
        bool bFound;
    } aCases[] = {
        {"engine", true, true}, {"Engine", true, false}, {"engin", true, false},
        {"", true, false},      {"rate", false, true},   {"Rate", false, false},
        {"rat", false, false},  {"rates", false, false},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        if (Case.bElement) {
            // Starts as a non-null pointer on purpose, so that a null afterwards proves that a
            // failed lookup clears the caller's pointer.
            clXmlElement *pOut = &Root;
            EXPECT_EQ(Case.bFound, Root.TryGetElement(&pOut, Case.cpName));
            EXPECT_EQ(Case.bFound, pOut != nullptr);
            EXPECT_EQ(Case.bFound, Root.TryGetElement(nullptr, Case.cpName));
            if (!Case.bFound) {
                try {
                    Root.GetElement(Case.cpName);
                    ADD_FAILURE() << "no exception";
                } catch (const clXXml &e) {
                    EXPECT_STREQ("clXmlElement::GetElement(): not found", e.what());
                }
            }
        } else {
            // Any valid clString serves as the non-null start value here.
            clString *pOut = &Root.strName;
            EXPECT_EQ(Case.bFound, Root.TryGetAttribute(&pOut, Case.cpName));
            EXPECT_EQ(Case.bFound, pOut != nullptr);
            EXPECT_EQ(Case.bFound, Root.TryGetAttribute(nullptr, Case.cpName));
            if (!Case.bFound) {
                try {
                    Root.GetAttribute(Case.cpName);
                    ADD_FAILURE() << "no exception";
                } catch (const clXXml &e) {
                    EXPECT_STREQ("clXmlElement::GetAttribute(): not found", e.what());
                }
            }
        }
    }
}

TEST(XmlElement, AttributesComeOutInByteOrderWhateverTheOrderOfSetting)
{
    const std::vector<std::vector<const char *>> vOrders = {
        {"rate", "channels", "Type", "bits", "_x", "9"},
        {"9", "_x", "bits", "Type", "channels", "rate"},
        {"channels", "9", "rate", "_x", "Type", "bits"},
    };
    for (const auto &vOrder : vOrders) {
        clXmlElement Engine("engine");
        for (const char *cpName : vOrder)
            Engine.SetAttribute(cpName, cpName);
        // Compared as bytes, '9' is 0x39, 'T' 0x54, '_' 0x5F and 'b' 0x62. An order that ignored
        // case would put "Type" last, after "rate".
        EXPECT_EQ((std::vector<std::string>{"9", "Type", "_x", "bits", "channels", "rate"}),
                  AttributeNames(Engine));
    }
}

TEST(XmlElement, SetAttributeReplacesAndStoresNullAsEmpty)
{
    clXmlElement Engine("engine");
    Engine.SetAttribute("rate", "44100");
    Engine.SetAttribute("rate", "96000");
    Engine.SetAttribute("device", nullptr);
    // Three calls leave two entries, because the second "rate" overwrites the first.
    EXPECT_EQ(2u, Engine.mapAttributes.size());
    EXPECT_STREQ("96000", Engine.GetAttribute("rate").c_str());
    // An empty value is present, unlike an absent one.
    clString *pValue = nullptr;
    ASSERT_TRUE(Engine.TryGetAttribute(&pValue, "device"));
    EXPECT_TRUE(pValue->IsEmpty());
}

TEST(XmlElement, GetAttributeGivesTheStoredValue)
{
    clXmlElement Engine("engine");
    Engine.SetAttribute("rate", "44100");
    // Get returns a reference into the map, so this assignment changes the element itself and not
    // a copy.
    Engine.GetAttribute("rate") = "48000";
    clString *pValue = nullptr;
    ASSERT_TRUE(Engine.TryGetAttribute(&pValue, "rate"));
    EXPECT_EQ(&Engine.GetAttribute("rate"), pValue);
    EXPECT_STREQ("48000", pValue->c_str());
    // Erasing through the map is how callers remove an attribute.
    Engine.mapAttributes.erase(clString("rate"));
    EXPECT_FALSE(Engine.TryGetAttribute(nullptr, "rate"));
}

TEST(XmlElement, ClearAndDestructionDeleteTheWholeSubtree)
{
    // Declared outside the block so that it can still be read after Root has been destroyed.
    int iDeleted = 0;
    {
        clXmlElement Root("settings");
        Root.strText = "text";
        Root.SetAttribute("version", "3");
        CountedElement *pEngine = new CountedElement("engine", &iDeleted);
        pEngine->AddElement(new CountedElement("matrix", &iDeleted));
        Root.AddElement(pEngine);
        Root.AddElement(new CountedElement("log", &iDeleted));

        Root.Clear();
        // The engine, the matrix nested in it and the log make three. A Clear that dropped only
        // the direct children would give two.
        EXPECT_EQ(3, iDeleted);
        // The name is the one thing that Clear keeps.
        EXPECT_STREQ("settings", Root.strName.c_str());
        EXPECT_TRUE(Root.strText.IsEmpty());
        EXPECT_TRUE(Root.mapAttributes.empty());
        EXPECT_TRUE(Root.listElements.empty());
        EXPECT_TRUE(Root.mapElements.empty());

        Root.AddElement(new CountedElement("log", &iDeleted));
    }
    // The three from Clear plus the child added afterwards, which the destructor deleted. A higher
    // count would mean a double deletion.
    EXPECT_EQ(4, iDeleted);
}
