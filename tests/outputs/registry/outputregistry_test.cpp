// The output registry: each type name builds its kind on its settings child.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "outputs/Win/ASIO/asiominiengine.h"
#include "outputs/net/netminiengine.h"
#include "outputs/registry/outputregistry.h"
#include "outputs/wasapi/winminiengine8.h"

namespace {

// The kind's settings child as the output holds it.
clXmlElement *SettingsHeld(clMiniEngine &Output)
{
    return Output.pSettings;
}

} // namespace

TEST(OutputRegistry, EachNameBuildsItsKindOnItsChild)
{
    clXmlElement Engine("engine");
    // The raw pointers are kept to compare identities later; the test does not delete them after
    // handing them to AddElement.
    clXmlElement *pWasapi = new clXmlElement("wasapi");
    clXmlElement *pAsio = new clXmlElement("asio");
    clXmlElement *pNetwork = new clXmlElement("network");
    Engine.AddElement(pWasapi);
    Engine.AddElement(pAsio);
    Engine.AddElement(pNetwork);
    struct Case {
        const char *cpType;
        clXmlElement *pChild;
    };
    // network and network6 are two names with one settings child, so both expect the same pointer.
    for (const Case &C : {Case{"wasapi", pWasapi}, Case{"asio", pAsio}, Case{"network", pNetwork},
                          Case{"network6", pNetwork}}) {
        SCOPED_TRACE(C.cpType);
        std::unique_ptr<clMiniEngine> pOutput(
            clOutputRegistry::Create(clString(C.cpType), &Engine));
        ASSERT_NE(pOutput, nullptr);
        const std::string strType = C.cpType;
        // All three casts are tried for every name, so the test also fails if an output passes for
        // a second kind.
        const bool bWasapi = dynamic_cast<clWinMiniEngine8 *>(pOutput.get()) != nullptr;
        const bool bAsio = dynamic_cast<clASIOMiniEngine *>(pOutput.get()) != nullptr;
        const bool bNet = dynamic_cast<clNetMiniEngine *>(pOutput.get()) != nullptr;
        EXPECT_EQ(bWasapi, strType == "wasapi");
        EXPECT_EQ(bAsio, strType == "asio");
        // rfind with position 0 is a prefix test, true for network and network6.
        EXPECT_EQ(bNet, strType.rfind("network", 0) == 0);
        // Compares addresses: the output must hold the very element in the tree, not an equal
        // copy.
        EXPECT_EQ(SettingsHeld(*pOutput), C.pChild);
    }
}

TEST(OutputRegistry, AMissingChildGivesNullSettings)
{
    clXmlElement Engine("engine");
    for (const char *cpType : {"wasapi", "asio", "network", "network6"}) {
        SCOPED_TRACE(cpType);
        std::unique_ptr<clMiniEngine> pOutput(clOutputRegistry::Create(clString(cpType), &Engine));
        EXPECT_EQ(SettingsHeld(*pOutput), nullptr);
        // Without any engine element the kind is still built, again with null settings.
        std::unique_ptr<clMiniEngine> pNoEngine(
            clOutputRegistry::Create(clString(cpType), nullptr));
        EXPECT_EQ(SettingsHeld(*pNoEngine), nullptr);
    }
}

TEST(OutputRegistry, OtherNamesGiveTheBareOutput)
{
    clXmlElement Engine("engine");
    // A child with a matching name exists, yet the settings stay null, because alsa is not a
    // registered kind.
    Engine.AddElement(new clXmlElement("alsa"));
    // WASAPI shows that case counts, network7 that a known prefix is not enough.
    for (const char *cpType : {"alsa", "null", "", "WASAPI", "network7"}) {
        SCOPED_TRACE(cpType);
        EXPECT_EQ(clOutputRegistry::Find(cpType), nullptr);
        std::unique_ptr<clMiniEngine> pOutput(clOutputRegistry::Create(clString(cpType), &Engine));
        ASSERT_NE(pOutput, nullptr);
        // typeid demands exactly the base class, where a dynamic_cast would accept a derived
        // output too.
        EXPECT_EQ(typeid(*pOutput), typeid(clMiniEngine));
        EXPECT_EQ(SettingsHeld(*pOutput), nullptr);
    }
    // The four names are those of the first test. A new kind changes this number.
    EXPECT_EQ(clOutputRegistry::KindCount(), 4u);
    EXPECT_STREQ(clOutputRegistry::Find("network6")->cpChild, "network");
}
