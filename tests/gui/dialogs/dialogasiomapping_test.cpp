// The ASIO channel mapping dialog: the choices from the current engine's
// output (an ASIO output initialised on a registered loopback driver), the
// "asio" element's rows through realize and OK, and the rows OK keeps for
// positions without a chosen entry.
#include "gui/dialogs/dialogasiomapping.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "foundation/xml.h"
#include "outputs/Win/ASIO/asiominiengine.h"
#include "platform/asio/test_hooks.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"

namespace {

// An engine whose output is an ASIO output initialised on the first
// registered driver with the settings given.
class clASIOEngine : public clAurivaleEngine {
public:
    // Initialize runs inside the constructor, so a driver must be registered before an object of
    // this class is made.
    clASIOEngine(clXmlElement *pEngineSettings, clXmlElement *pASIOSettings)
        : clAurivaleEngine(pEngineSettings)
    {
        AEngine = new clASIOMiniEngine(pASIOSettings);
        AEngine->Initialize(clString(), 2, 0);
    }
};

using Attributes = std::map<std::string, std::string>;

// The vector keeps the order of the rows, while the maps make the order of attributes within a row
// irrelevant.
std::vector<Attributes> Rows(const clXmlElement &ASIO)
{
    std::vector<Attributes> vecOut;
    for (const clXmlElement *pChild : ASIO.listElements) {
        Attributes mapRow;
        for (const auto &Entry : pChild->mapAttributes)
            mapRow[Entry.first.c_str()] = Entry.second.c_str();
        // The element's name shares the map with its attributes; "<" cannot occur in an XML
        // attribute name, so the key cannot collide.
        mapRow["<name>"] = pChild->strName.c_str();
        vecOut.push_back(mapRow);
    }
    return vecOut;
}

// An expected row with exactly these keys; an additional attribute in the real row makes the
// comparison fail.
Attributes Channel(int iSrc, int iDst)
{
    return {{"<name>", "channel"}, {"src", std::to_string(iSrc)}, {"dst", std::to_string(iDst)}};
}

// As a base class it is constructed before the fixture's members, so the application exists when
// the Dialog member is built. SetUp would run too late for that.
struct clQtFirst {
    clQtFirst() { test_qt_application(); }
};

class ASIOMappingDialog : public ::testing::Test, protected clQtFirst {
protected:
    // Starting from an empty registry makes the driver of StartEngine the first one, which is the
    // one the engine opens.
    void SetUp() override { asio_test::ClearRegistry(); }
    void TearDown() override
    {
        // The dialog outlives the engine, so its borrowed pointer goes first. The registry is
        // restored last, when no engine uses the test's driver any more.
        Dialog.pEngine = nullptr;
        pEngine.reset();
        asio_test::RestoreRegistry();
    }
    // A running engine on a driver with the output names given.
    void StartEngine(const std::vector<std::string> &vecNames)
    {
        clLoopbackScript Script;
        Script.strName = "Mapping";
        Script.iOutputs = static_cast<int32_t>(vecNames.size());
        Script.vecOutputNames = vecNames;
        asio_test::RegisterDriver(Script);
        DriverSettings.SetAttribute("device", "");
        pEngine = std::make_unique<clASIOEngine>(&EngineSettings, &DriverSettings);
        Dialog.pEngine = pEngine.get();
    }
    // realize() fills the boxes from the engine's output, so a test that wants the driver's names
    // calls StartEngine first.
    void Open(const char *cpElement)
    {
        Element.ParseString(cpElement);
        Dialog.XEASIO = &Element;
        Dialog.realize();
    }
    void PressOK() { Dialog.buttonBox->button(QDialogButtonBox::Ok)->click(); }

    LogCapture Log;
    clXmlElement EngineSettings{"engine"};
    clXmlElement DriverSettings{"asio"};
    std::unique_ptr<clASIOEngine> pEngine;
    clXmlElement Element{"asio"};
    clDialogASIOmapping Dialog;
};

} // namespace

TEST_F(ASIOMappingDialog, TheDriversNamesAreTheChoicesAndOKWritesTheChosenPositions)
{
    StartEngine({"Out A", "Sortie \xE9"});
    Open("<asio device=\"Mapping\" period_time=\"10\"><channel src=\"5\" dst=\"1\"/>"
         "<channel src=\"6\" dst=\"7\"/><other/></asio>");
    EXPECT_EQ(Dialog.windowTitle(), "ASIO channel mapping");
    ASSERT_EQ(Dialog.comboBoxLeft->count(), 2);
    EXPECT_EQ(Dialog.comboBoxLeft->itemText(0), "1: Out A");
    EXPECT_EQ(Dialog.comboBoxLeft->itemText(1), QString::fromUtf8("2: Sortie \xC3\xA9"));
    // Without a row a position selects the output of its own number: left 0, right 1. Center would
    // be 2, which a driver with two outputs lacks, so nothing is selected.
    EXPECT_EQ(Dialog.comboBoxLeft->currentIndex(), 0);
    EXPECT_EQ(Dialog.comboBoxRight->currentIndex(), 1);
    EXPECT_EQ(Dialog.comboBoxCenter->currentIndex(), -1);
    EXPECT_EQ(Dialog.comboBoxBackRight->currentIndex(), 1);
    EXPECT_EQ(Dialog.comboBoxSideLeft->currentIndex(), -1); // 7: beyond the driver
    EXPECT_FALSE(Dialog.checkBoxEnabled->isChecked());
    Dialog.checkBoxEnabled->click();
    PressOK();
    EXPECT_EQ(std::string(Element.mapAttributes.find("use_map")->second.c_str()), "1");
    EXPECT_EQ(std::string(Element.mapAttributes.find("period_time")->second.c_str()), "10");
    EXPECT_EQ(std::string(Element.mapAttributes.find("device")->second.c_str()), "Mapping");
    // Channel rows are written after the other children, so "other" moves to the front. 0 and 1
    // come from the preselected entries and 5 from its row; 6 keeps its stored 7 although no entry
    // could show it. The positions with neither an entry nor a stored row get none.
    const std::vector<Attributes> vecExpected = {
        {{"<name>", "other"}}, Channel(0, 0), Channel(1, 1), Channel(5, 1), Channel(6, 7)};
    EXPECT_EQ(Rows(Element), vecExpected);
}

TEST_F(ASIOMappingDialog, RowsNamingNoPositionOrLackingADestinationAreDropped)
{
    StartEngine({"A", "B", "C", "D"});
    Open("<asio use_map=\"yes\" x=\"y\"><channel src=\"9\" dst=\"3\"/>"
         "<channel src=\"-1\" dst=\"3\"/><channel src=\"2\"/><channel src=\"a\" dst=\"1\"/>"
         "<channel src=\"1\" dst=\"3\"/></asio>");
    // The rows with src 9, src -1 and no dst are passed over without a line in the log.
    EXPECT_EQ(Log.CountPrefix("clDialogASIOmapping::realize(): "), 2u); // use_map and "a"
    EXPECT_FALSE(Dialog.checkBoxEnabled->isChecked());
    EXPECT_EQ(Dialog.comboBoxLeft->currentIndex(), 0);
    EXPECT_EQ(Dialog.comboBoxRight->currentIndex(), 3); // the rows after the bad one load
    // The row for 2 has no dst, so the box falls back to the output of its own number.
    EXPECT_EQ(Dialog.comboBoxCenter->currentIndex(), 2);
    EXPECT_EQ(Dialog.comboBoxLFE->currentIndex(), 3);
    PressOK();
    EXPECT_EQ(std::string(Element.mapAttributes.find("use_map")->second.c_str()), "yes");
    EXPECT_EQ(std::string(Element.mapAttributes.find("x")->second.c_str()), "y");
    // Four outputs give entries to positions 0 to 3 only; 4 to 7 have neither a selection nor a
    // row to keep.
    const std::vector<Attributes> vecExpected = {Channel(0, 0), Channel(1, 3), Channel(2, 2),
                                                 Channel(3, 3)};
    EXPECT_EQ(Rows(Element), vecExpected);
}

TEST_F(ASIOMappingDialog, WithoutAnEngineTheBoxesAreEmptyAndOKKeepsTheCompleteRows)
{
    Open("<asio use_map=\"1\"><channel src=\"0\" dst=\"5\" note=\"n\"/>"
         "<channel src=\"3\" dst=\"2\"/><channel src=\"4\"/></asio>");
    EXPECT_EQ(Dialog.comboBoxLeft->count(), 0);
    EXPECT_TRUE(Dialog.checkBoxEnabled->isChecked());
    PressOK();
    // With no entries to choose from, complete rows survive whole, including the "note" the dialog
    // has no control for; the row without a dst goes.
    const std::vector<Attributes> vecExpected = {
        {{"<name>", "channel"}, {"src", "0"}, {"dst", "5"}, {"note", "n"}}, Channel(3, 2)};
    EXPECT_EQ(Rows(Element), vecExpected);
    EXPECT_EQ(std::string(Element.mapAttributes.find("use_map")->second.c_str()), "1");
}

TEST_F(ASIOMappingDialog, AnOutputMadeFromTheWrittenRowsInitialises)
{
    StartEngine({"A", "B", "C"});
    Open("<asio device=\"\"/>");
    Dialog.comboBoxLeft->setCurrentIndex(2);
    Dialog.comboBoxRight->setCurrentIndex(0);
    Dialog.checkBoxEnabled->click();
    PressOK();
    // The first engine is released before a second output is opened on the same driver.
    Dialog.pEngine = nullptr;
    pEngine.reset();
    clASIOMiniEngine Output(&Element);
    EXPECT_NO_THROW(Output.Initialize(clString(), 2, 0));
    EXPECT_EQ(Output.vecChannelNames.size(), 3u);
    EXPECT_TRUE(Output.bUseMap);
    EXPECT_EQ(Output.iChannelMap[0], 2);
    EXPECT_EQ(Output.iChannelMap[1], 0);
    // Nobody touched the center box, so its preselected entry was written. Positions 0 and 2 now
    // share the third output, which is accepted.
    EXPECT_EQ(Output.iChannelMap[2], 2); // written as chosen: the third output
}
