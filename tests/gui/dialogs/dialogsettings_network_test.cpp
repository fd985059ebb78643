// The settings dialog's network back-ends against simulated endpoints on a
// veth pair in private network namespaces: the device list a discovery
// gives, the stored device, no endpoint, a key that does not split, the
// dual-wire box across back-ends, IPv6, and Cancel after a walk through all
// four back-ends. Every case runs in a forked child (the parent process starts
// no Qt) and makes the program's one QApplication there.
#include "gui/dialogs/dialogsettings.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "gui/opticaldrives.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_fixture.h"
#include "tests/support/qt_application.h"
#include "tests/support/sim_endpoint.h"
#include "tests/support/sim_endpoint_setup.h"

namespace {

using Lines = std::vector<std::string>;

// Runs clDialogSettings on settings trees built from text and checks what its widgets show and
// what the tree holds after OK or Cancel. A case first makes its endpoints, if it has any, because
// the device list is already filled when Open returns; choosing another back-end fills it again.
// The tree is the state shared by test and dialog: it is compared as one string where nothing may
// change, and attribute by attribute where OK has written.
const char *const kTwoDevices = "<device id=\"hw:0\" description=\"DAC\"/>"
                                "<device id=\"hw:1\" description=\"Headphones\"/>";

// The caller owns the tree and has to keep it longer than the dialog, which is given only a raw
// pointer. The cases therefore declare pRoot before pDialog, so the dialog is destroyed first.
std::unique_ptr<clXmlElement> Settings(const std::string &strDocument)
{
    auto pRoot = std::make_unique<clXmlElement>();
    pRoot->ParseString(strDocument.c_str());
    return pRoot;
}

// The first argument lands inside the engine's opening tag and the second after the defaults
// element, still within the engine. The fixed defaults give the cases known starting values, such
// as filter 6 and a log that is off.
std::string Tree(const std::string &strEngineAttributes, const std::string &strChildren)
{
    return "<settings><engine " + strEngineAttributes +
           "><defaults filter=\"6\" dither=\"5\" samplerate=\"192000\" oversampling=\"6\" "
           "modulator=\"6\" bitrate=\"2822400\"/>" +
           strChildren + "</engine><log enabled=\"0\"/><interface/></settings>";
}

// Writes out the whole tree, so comparing two results also catches an added element or attribute
// that no case asks for by name.
std::string OneLine(clXmlElement &Root)
{
    clString strOut;
    Root.WriteString(strOut);
    return strOut.c_str();
}

// Joins the visible text and the stored key of each entry, as in "den: DAC=den/hw:0", so one
// comparison covers texts, keys, count and order.
Lines Items(QComboBox *pBox)
{
    Lines vecOut;
    for (int i = 0; i < pBox->count(); i++)
        vecOut.push_back(pBox->itemText(i).toStdString() + "=" +
                         pBox->itemData(i, Qt::UserRole).toByteArray().toStdString());
    return vecOut;
}

// A null child name reads the engine element itself. A missing attribute gives "<absent>", which
// keeps it apart from one that is present but empty; the case without endpoints relies on that
// difference.
std::string Attribute(clXmlElement &Root, const char *cpChild, const char *cpName)
{
    clXmlElement &Engine = Root.GetElement("engine");
    clXmlElement &Element = cpChild == nullptr ? Engine : Engine.GetElement(cpChild);
    clString *pValue = nullptr;
    return Element.TryGetAttribute(&pValue, cpName) ? pValue->c_str() : "<absent>";
}

// The dialog's process-wide set-up in the child: Qt, no sound cards, no
// drives, and the endpoint key (after Qt, which moves the data folder).
struct clChildSetUp {
    // The members are initialized before this body runs, so the application already exists and
    // Drives has its path when the hooks are set.
    clChildSetUp()
    {
        wasapi_test_reset();
        wasapi_test_hide(true, false);
        setOpticalDriveFolder(clString(Drives.Path()));
        // The pause before each discovery is not under test here.
        clDialogSettings::setNetworkPause(10);
    }
    // This body runs before the members are destroyed, so the drive folder setting is cleared
    // while the temporary folder still exists.
    ~clChildSetUp()
    {
        setOpticalDriveFolder(clString());
        clDialogSettings::setNetworkPause(250);
    }
    // Members are built in the order they are declared: moving Key above Application would place
    // the key before Qt has moved the data folder.
    QApplication &Application = test_qt_application();
    TempDir Drives;
    TestEndpointKey Key;
    LogCapture Log;
};

// The name set here becomes the first part of the device keys: "den" with device "hw:0" is listed
// as "den/hw:0".
SimEndpoint::Discovery Named(const std::string &strName)
{
    SimEndpoint::Discovery Discovery;
    Discovery.strName = strName;
    return Discovery;
}

// The back-end shown follows the type in the tree and not the "wasapi" passed here: a tree of type
// "network" comes up on "Tethra".
std::unique_ptr<clDialogSettings> Open(clXmlElement &Root)
{
    auto pDialog = std::make_unique<clDialogSettings>(nullptr, clString("wasapi"), &Root);
    pDialog->realize();
    return pDialog;
}

// click() runs the connected slots before it returns, so the tree can be read straight afterwards.
void PressOK(clDialogSettings &Dialog)
{
    Dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
}

} // namespace

TEST(SettingsDialogNetwork, DevicesOfTheEndpointsAreListedAndTheStoredOneSelected)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        clChildSetUp SetUp;
        auto pDen = MakeEndpoint(Side, false, Named("den"), DevicesScript(kTwoDevices));
        auto pRoot = Settings(Tree("type=\"network\"", "<network address=\"den\" device=\"hw:1\" "
                                                       "port=\"43210\" dac_bits=\"24\"/>"));
        const std::string strBefore = OneLine(*pRoot);
        auto pDialog = Open(*pRoot);
        EXPECT_EQ(pDialog->comboBoxBackend->currentText(), "Tethra");
        // The stored address "den" and device "hw:1" together match the key "den/hw:1", which is
        // why the second entry is the current one below.
        EXPECT_EQ(Items(pDialog->comboBoxDevice),
                  (Lines{"den: DAC=den/hw:0", "den: Headphones=den/hw:1"}));
        EXPECT_EQ(pDialog->comboBoxDevice->currentText(), "den: Headphones");
        EXPECT_EQ(pDialog->comboBoxDacBits->currentText(), "24");
        EXPECT_TRUE(pDialog->checkBoxDualWire->isEnabled());
        EXPECT_FALSE(pDialog->checkBoxDiv->isEnabled());
        // Listing reads the tree only.
        EXPECT_EQ(OneLine(*pRoot), strBefore);
        // Picks the entry that is not stored, so the "hw:0" read back below can only have been
        // written by OK.
        pDialog->comboBoxDevice->setCurrentIndex(0);
        PressOK(*pDialog);
        EXPECT_EQ(Attribute(*pRoot, nullptr, "type"), "network");
        EXPECT_EQ(Attribute(*pRoot, "network", "ipv6"), "0");
        EXPECT_EQ(Attribute(*pRoot, "network", "address"), "den");
        EXPECT_EQ(Attribute(*pRoot, "network", "device"), "hw:0");
        EXPECT_EQ(Attribute(*pRoot, "network", "dac_bits"), "24");
        EXPECT_EQ(Attribute(*pRoot, "network", "port"), "43210");
    });
}

TEST(SettingsDialogNetwork, WithoutEndpointsTheListIsEmptyAndOKWritesEmptyDevice)
{
    OnEndpointNetwork([&](EndpointNetwork &) {
        clChildSetUp SetUp;
        // The stored device matches nothing when no endpoint answers. OK then replaces address and
        // device with empty strings, while the buffer time, which does not depend on the list,
        // stays at 50.
        auto pRoot = Settings(Tree(
            "type=\"network\"", "<network address=\"den\" device=\"hw:1\" period_time=\"50\"/>"));
        auto pDialog = Open(*pRoot);
        EXPECT_EQ(pDialog->comboBoxDevice->count(), 0);
        EXPECT_EQ(pDialog->comboBoxBufferTime->currentText(), "50 ms");
        PressOK(*pDialog);
        EXPECT_EQ(Attribute(*pRoot, "network", "address"), "");
        EXPECT_EQ(Attribute(*pRoot, "network", "device"), "");
        EXPECT_EQ(Attribute(*pRoot, "network", "period_time"), "50");
    });
}

TEST(SettingsDialogNetwork, AKeyThatDoesNotSplitKeepsTheDeviceAndWritesEverythingElse)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        clChildSetUp SetUp;
        // An endpoint name with a "/" gives a key of three parts.
        auto pEndpoint = MakeEndpoint(Side, false, Named("a/b"),
                                      DevicesScript("<device id=\"c\" description=\"DAC\"/>"));
        // The tree starts as wasapi, so finding type "network" afterwards shows that OK went on
        // past the key it could not use.
        auto pRoot = Settings(
            Tree("type=\"wasapi\" channels=\"2\"", "<network address=\"den\" device=\"hw:1\"/>"));
        auto pDialog = Open(*pRoot);
        pDialog->comboBoxBackend->setCurrentIndex(2);
        ASSERT_EQ(Items(pDialog->comboBoxDevice), (Lines{"a/b: DAC=a/b/c"}));
        // These changes move widgets away from what the tree stores, for example the filter from 6
        // to 0 and the log from off to on, so a value that OK skipped would show.
        pDialog->comboBoxChannels->setCurrentIndex(1);
        pDialog->doubleSpinBoxVolMin->setValue(-40);
        pDialog->checkBoxPipeline->setCheckState(Qt::Unchecked);
        pDialog->comboBoxFilter->setCurrentIndex(0);
        pDialog->checkBoxLogFile->setChecked(true);
        pDialog->checkBoxFullScreen->setChecked(true);
        pDialog->comboBoxBufferTime->setCurrentIndex(2);
        PressOK(*pDialog);
        // "a/b/c" has two slashes, so it does not divide into one address and one device. The
        // dialog logs the key and leaves the old pair, "den" and "hw:1", in place.
        EXPECT_TRUE(SetUp.Log.Has('!', "clDialogSettings::accepted(): invalid device encoding: "
                                       "a/b/c"))
            << ::testing::PrintToString(SetUp.Log.Texts());
        EXPECT_EQ(Attribute(*pRoot, "network", "address"), "den");
        EXPECT_EQ(Attribute(*pRoot, "network", "device"), "hw:1");
        EXPECT_EQ(Attribute(*pRoot, nullptr, "type"), "network");
        EXPECT_EQ(Attribute(*pRoot, "network", "ipv6"), "0");
        EXPECT_EQ(Attribute(*pRoot, "network", "period_time"), "10");
        EXPECT_EQ(Attribute(*pRoot, nullptr, "channels"), "4");
        EXPECT_EQ(Attribute(*pRoot, nullptr, "volume_min"), "-40");
        EXPECT_EQ(Attribute(*pRoot, nullptr, "multicore"), "0");
        EXPECT_EQ(Attribute(*pRoot, "defaults", "filter"), "0");
        EXPECT_STREQ(pRoot->GetElement("log").GetAttribute("enabled").c_str(), "1");
        EXPECT_STREQ(pRoot->GetElement("interface").GetAttribute("full_screen").c_str(), "1");
    });
}

TEST(SettingsDialogNetwork, DualWireFromWasapiStaysCheckedForTheNetwork)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        clChildSetUp SetUp;
        auto pDen = MakeEndpoint(Side, false, Named("den"), DevicesScript(kTwoDevices));
        // Only the wasapi element holds the flag and there is no network element, so the "1" read
        // from the network at the end has to come through the check box.
        auto pRoot = Settings(Tree("type=\"wasapi\"", "<wasapi dualwire=\"1\"/>"));
        auto pDialog = Open(*pRoot);
        EXPECT_TRUE(pDialog->checkBoxDualWire->isChecked());
        pDialog->comboBoxBackend->setCurrentIndex(2);
        EXPECT_EQ(pDialog->comboBoxDevice->count(), 2);
        EXPECT_TRUE(pDialog->checkBoxDualWire->isChecked());
        PressOK(*pDialog);
        EXPECT_EQ(Attribute(*pRoot, "network", "dualwire"), "1");
        EXPECT_EQ(Attribute(*pRoot, "network", "address"), "den");
        // No device was stored for the network, so the first entry of the new list is the one
        // written.
        EXPECT_EQ(Attribute(*pRoot, "network", "device"), "hw:0");
    });
}

TEST(SettingsDialogNetwork, IPv6BackendDiscoversOverIPv6AndWritesIt)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        clChildSetUp SetUp;
        // The second argument puts this endpoint on IPv6, where the "network6" back-end looks for
        // it.
        auto pDen6 = MakeEndpoint(Side, true, Named("den6"), DevicesScript(kTwoDevices));
        // Stored as IPv4: the list follows the back-end, the tree follows OK.
        auto pRoot = Settings(Tree("type=\"network6\"",
                                   "<network ipv6=\"0\" mcast_interface=\"*\" address=\"den6\" "
                                   "device=\"hw:0\"/>"));
        const std::string strBefore = OneLine(*pRoot);
        auto pDialog = Open(*pRoot);
        EXPECT_EQ(pDialog->comboBoxBackend->currentText(), "Tethra IPv6");
        EXPECT_EQ(Items(pDialog->comboBoxDevice),
                  (Lines{"den6: DAC=den6/hw:0", "den6: Headphones=den6/hw:1"}));
        EXPECT_EQ(pDialog->comboBoxDevice->currentText(), "den6: DAC");
        EXPECT_EQ(OneLine(*pRoot), strBefore);
        PressOK(*pDialog);
        EXPECT_EQ(Attribute(*pRoot, nullptr, "type"), "network6");
        // The stored "0" was still there after the dialog opened, as the comparison above shows;
        // it becomes "1" only with OK.
        EXPECT_EQ(Attribute(*pRoot, "network", "ipv6"), "1");
        EXPECT_EQ(Attribute(*pRoot, "network", "address"), "den6");
        EXPECT_EQ(Attribute(*pRoot, "network", "mcast_interface"), "*");
    });
}

TEST(SettingsDialogNetwork, CancelAfterAWalkThroughAllBackendsLeavesTheTreeAsItWas)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        clChildSetUp SetUp;
        auto pDen = MakeEndpoint(Side, false, Named("den"), DevicesScript(kTwoDevices));
        const char *const aTrees[] = {
            // No network element: none may appear.
            "type=\"wasapi\"",
            // A stored IPv4 network: looking at IPv6 must not switch it.
            "type=\"network\"",
        };
        // Both rounds use the same endpoint but build their own tree and dialog, so nothing chosen
        // in the first carries over to the second.
        for (const char *cpEngine : aTrees) {
            SCOPED_TRACE(cpEngine);
            auto pRoot = Settings(Tree(cpEngine, std::string(cpEngine) == "type=\"network\""
                                                     ? "<network ipv6=\"0\" address=\"den\" "
                                                       "device=\"hw:1\"/>"
                                                     : "<wasapi endpoint=\"capture\"/>"));
            const std::string strBefore = OneLine(*pRoot);
            auto pDialog = Open(*pRoot);
            pDialog->comboBoxChannels->setCurrentIndex(3);
            pDialog->checkBoxCUDA->setCheckState(Qt::PartiallyChecked);
            pDialog->comboBoxSampleRate->setCurrentIndex(0);
            // Visits all four indexes and ends on 3, a back-end that neither tree stores, so
            // Cancel has a real change to drop.
            for (int iBackend : {3, 2, 1, 0, 3}) {
                pDialog->comboBoxBackend->setCurrentIndex(iBackend);
                // An empty list makes this -1, which a QComboBox takes as no selection.
                pDialog->comboBoxDevice->setCurrentIndex(pDialog->comboBoxDevice->count() - 1);
                pDialog->comboBoxDacBits->setCurrentIndex(5);
            }
            // Confirms that the walk reached the dialog's own state; otherwise an unchanged tree
            // after Cancel would prove little.
            EXPECT_STREQ(pDialog->strBackend.c_str(), "network6");
            pDialog->buttonBox->button(QDialogButtonBox::Cancel)->click();
            EXPECT_EQ(pDialog->result(), QDialog::Rejected);
            EXPECT_EQ(OneLine(*pRoot), strBefore);
        }
    });
}
