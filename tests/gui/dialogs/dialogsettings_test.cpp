// The settings dialog without a network: its form, its lists, settings trees
// through realize and OK (each value read on its own, values it cannot show
// kept), the WASAPI and ASIO device lists, the DoP question, the CD drive
// list, Cancel, and a run the way the window's launcher makes it (OK, the
// settings file, a new output engine on the chosen endpoint). The network
// back-ends are tested in dialogsettings_network_test.cpp.
#include "gui/dialogs/dialogsettings.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "gui/dialogseam.h"
#include "gui/opticaldrives.h"
#include "outputs/wasapi/winminiengine8.h"
#include "platform/asio/test_hooks.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

using Attributes = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Marks an attribute that must not exist in an expectation table.
const char *const kAbsent = "<absent>";
// What a list without a current item shows.
const char *const kNone = "<none>";

// Parses a document into a root element of its own. The dialog is handed the raw pointer, reads it
// in realize and writes to it on OK, so the returned owner has to outlive the dialog. The tests
// declare the root before the dialog for that reason: locals are destroyed in reverse order.
std::unique_ptr<clXmlElement> Settings(const std::string &strDocument)
{
    auto pRoot = std::make_unique<clXmlElement>();
    pRoot->ParseString(strDocument.c_str());
    return pRoot;
}

// Every attribute of the tree as "path@name" (path of element names below
// the root, joined with "/"; a repeated name gets "[n]").
void Flatten(clXmlElement &Element, const std::string &strPath, Attributes &mapOut)
{
    // Attributes of the element itself come first. For the root the path is empty, so an attribute
    // on it would get the key "@name".
    for (const auto &Attribute : Element.mapAttributes)
        mapOut[strPath + "@" + Attribute.first.c_str()] = Attribute.second.c_str();
    // Counts siblings by name, per parent. The first one keeps the plain name and the second gets
    // "[1]": two channel elements under asio give "engine/asio/channel@map" and
    // "engine/asio/channel[1]@map". Without the suffix the second would overwrite the first in the
    // map.
    std::map<std::string, int> mapSeen;
    for (clXmlElement *pChild : Element.listElements) {
        const std::string strName = pChild->strName.c_str();
        const int iSeen = mapSeen[strName]++;
        // The slash is added only below a non-empty path, so a child of the root is "engine" and
        // not "/engine".
        const std::string strChild =
            (strPath.empty() ? "" : strPath + "/") + strName +
            (iSeen == 0 ? std::string() : "[" + std::to_string(iSeen) + "]");
        Flatten(*pChild, strChild, mapOut);
    }
}

// Starts Flatten with an empty path, so the root's own name is in no key: the type attribute of
// the engine is "engine@type". Only attributes are recorded; an element that has none, and no
// descendants with any, leaves no trace in the result.
Attributes Flat(clXmlElement &Root)
{
    Attributes mapOut;
    Flatten(Root, "", mapOut);
    return mapOut;
}

// The tree as the text WriteString produces. The Cancel test compares this instead of Flat,
// because Flat would not notice an added element that carries no attributes.
std::string OneLine(clXmlElement &Root)
{
    clString strOut;
    Root.WriteString(strOut);
    return strOut.c_str();
}

// "text=value" for each item; byte-array values as they are.
Lines Items(QComboBox *pBox)
{
    // Builds one line per item in list order, so a comparison checks texts, values and order at
    // once. A value that is not a byte array goes through toInt, which gives 0 for a missing or
    // non-numeric value. An empty byte array leaves nothing after the sign, as in "Default
    // endpoint=".
    Lines vecOut;
    for (int i = 0; i < pBox->count(); i++) {
        const QVariant Value = pBox->itemData(i, Qt::UserRole);
        vecOut.push_back(pBox->itemText(i).toStdString() + "=" +
                         (Value.type() == QVariant::ByteArray ? Value.toByteArray().toStdString()
                                                              : std::to_string(Value.toInt())));
    }
    return vecOut;
}

// An index below 0 means that nothing is selected. It gets a word of its own, so that a failed
// lookup of a stored value cannot be mistaken for an item with an empty text.
std::string Current(QComboBox *pBox)
{
    return pBox->currentIndex() < 0 ? kNone : pBox->currentText().toStdString();
}

// What the listener sees of the controls that show stored values.
Attributes Shown(clDialogSettings &D)
{
    // The partial state has to be tested first: QCheckBox counts a partially checked box as
    // checked, so isChecked() alone would report "on" for it.
    const auto State = [](QCheckBox *pBox) {
        return std::string(pBox->checkState() == Qt::PartiallyChecked ? "partial"
                           : pBox->isChecked()                        ? "on"
                                                                      : "off");
    };
    // Lists are read by the text of their current item and spin boxes by their displayed text, so
    // decimals and suffix are part of the expectation: -12.5 reads "-12.5dB". The channel offset
    // is not in this map; tests that need it ask the spin box directly.
    return {{"backend", Current(D.comboBoxBackend)},
            {"device", Current(D.comboBoxDevice)},
            {"channels", Current(D.comboBoxChannels)},
            {"pack", Current(D.comboBoxPackSDM)},
            {"buffer", Current(D.comboBoxBufferTime)},
            {"dacbits", Current(D.comboBoxDacBits)},
            {"filter", Current(D.comboBoxFilter)},
            {"dither", Current(D.comboBoxDither)},
            {"samplerate", Current(D.comboBoxSampleRate)},
            {"oversampling", Current(D.comboBoxOversampling)},
            {"modulator", Current(D.comboBoxModulator)},
            {"bitrate", Current(D.comboBoxBitRate)},
            {"cd", Current(D.comboBoxCD)},
            {"volmin", D.doubleSpinBoxVolMin->text().toStdString()},
            {"volmax", D.doubleSpinBoxVolMax->text().toStdString()},
            {"multicore", State(D.checkBoxPipeline)},
            {"cuda", State(D.checkBoxCUDA)},
            {"autofamily", State(D.checkBoxAutoFamily)},
            {"log", State(D.checkBoxLogFile)},
            {"fullscreen", State(D.checkBoxFullScreen)},
            {"verbosefs", State(D.checkBoxVerboseFS)},
            {"dualwire", State(D.checkBoxDualWire)},
            {"altdsd", State(D.checkBoxDiv)}};
}

// Each expected entry against the actual map (kAbsent: no such key).
void ExpectSubset(const Attributes &mapExpected, const Attributes &mapActual,
                  const std::string &strWhere)
{
    // Walks the expected entries only, so further keys in the actual map are accepted and a test
    // can list just what it is about. The three branches keep the end iterator from being
    // dereferenced. Failures are non-fatal, so one run reports every mismatch, with strWhere
    // telling which map was being compared.
    for (const auto &Entry : mapExpected) {
        const auto It = mapActual.find(Entry.first);
        if (Entry.second == kAbsent)
            EXPECT_TRUE(It == mapActual.end()) << strWhere << ": " << Entry.first << " is there";
        else if (It == mapActual.end())
            ADD_FAILURE() << strWhere << ": " << Entry.first << " missing";
        else
            EXPECT_EQ(It->second, Entry.second) << strWhere << ": " << Entry.first;
    }
}

// Clicks the real button, so the dialog runs what it connected to the button box instead of having
// accept() called directly. click() is synchronous: when this returns, the tree has been written
// and result() can be read.
void PressOK(clDialogSettings &Dialog)
{
    Dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
}

// Gives each test the same surroundings: reset WASAPI and ASIO hooks, an empty drive folder, and
// an answerer in place of real message boxes. These settings live outside the fixture object, so
// TearDown has to put them back or they would leak into the next test of the process.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        wasapi_test_reset();
        // The machine's own sound cards stay out of every list.
        wasapi_test_hide(true, false);
        asio_test::RestoreRegistry();
        // Points the drive search at an empty temporary folder, so the CD list does not depend on
        // the drives of the machine running the test. With nothing found and nothing stored the
        // dialog offers "/dev/sr0", which the tree cases rely on.
        setOpticalDriveFolder(clString(Drives.Path()));
        // Takes the place of a modal message box, which would wait for a user. The request is
        // recorded for the test to inspect, and eAnswer is read when the question comes, so a test
        // can change the reply between two questions.
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            clDialogAnswer Answer;
            Answer.eButton = eAnswer;
            return Answer;
        });
    }
    void TearDown() override
    {
        // The answerer holds a pointer to this fixture, which is destroyed after TearDown, so it
        // must be removed here.
        clDialogSeam::setAnswerer(nullptr);
        setOpticalDriveFolder(clString());
        asio_test::RestoreRegistry();
        wasapi_test_reset();
    }
    // Constructs and realizes a dialog without showing it. The back-end argument is "wasapi"
    // throughout, but a type stored in the tree takes precedence: a tree with type="asio" comes up
    // with ASIO selected. pRoot is not owned and must outlive the result. Hooks and registry have
    // to be scripted before the call, because realize already fills the device list.
    std::unique_ptr<clDialogSettings> Open(clXmlElement *pRoot)
    {
        auto pDialog = std::make_unique<clDialogSettings>(nullptr, clString("wasapi"), pRoot);
        pDialog->realize();
        return pDialog;
    }

    TempDir Drives; // the folder searched for drive nodes: none unless a test adds them
    // Captures from the construction of the fixture on, so lines logged while a dialog is being
    // realized can be found afterwards.
    LogCapture Log;
    // The questions asked so far, in order. An empty list is how a test shows that nothing was
    // asked.
    std::vector<clDialogRequest> vecAsked;
    // The button the answerer presses. Set it before the action that raises the question, because
    // the question is answered inside that call.
    QMessageBox::StandardButton eAnswer = QMessageBox::Ok;
};

// ---- the form ----

struct stWidget {
    // The object name, which is the key for the lookup with findChild.
    const char *cpName;
    const char *cpClass;
    // The object name of the direct parent: the dialog itself or one of its group boxes.
    const char *cpParent;
    // Relative to the parent, as QWidget::geometry() reports it. comboBoxFilter at (8, 40) in a
    // group box at (8, 280) therefore lies at (16, 320) in the dialog.
    QRect Geometry;
    const char *cpText; // label, check box and group texts; "" for none
};

// The expected form, one row per named widget. The form has no layout, so these fixed rectangles
// have to fit the 361 by 618 window: buttonBox ends at 192 + 161 = 353 across and 576 + 33 = 609
// down. Widgets are looked up by the names given here, so a control added to the form needs a row
// of its own to be checked.
const stWidget kWidgets[] = {
    {"buttonBox", "QDialogButtonBox", "dialogSettings", {192, 576, 161, 33}, ""},
    {"labelCD", "QLabel", "dialogSettings", {8, 8, 345, 16}, "CD drive"},
    {"comboBoxCD", "QComboBox", "dialogSettings", {8, 24, 345, 24}, ""},
    {"groupBoxPCMDefaults", "QGroupBox", "dialogSettings", {8, 280, 169, 169}, "PCM Defaults"},
    {"labelFilter", "QLabel", "groupBoxPCMDefaults", {8, 24, 153, 16}, "Filter"},
    {"comboBoxFilter", "QComboBox", "groupBoxPCMDefaults", {8, 40, 153, 24}, ""},
    {"labelDither", "QLabel", "groupBoxPCMDefaults", {8, 72, 153, 16}, "Dither"},
    {"comboBoxDither", "QComboBox", "groupBoxPCMDefaults", {8, 88, 153, 24}, ""},
    {"labelSampleRate",
     "QLabel",
     "groupBoxPCMDefaults",
     {8, 120, 153, 16},
     "Sample rate (/ Limit)"},
    {"comboBoxSampleRate", "QComboBox", "groupBoxPCMDefaults", {8, 136, 153, 24}, ""},
    {"checkBoxLogFile", "QCheckBox", "dialogSettings", {8, 584, 161, 24}, "Log file"},
    {"doubleSpinBoxVolMin", "QDoubleSpinBox", "dialogSettings", {8, 472, 161, 24}, ""},
    {"doubleSpinBoxVolMax", "QDoubleSpinBox", "dialogSettings", {192, 472, 161, 24}, ""},
    {"labelVolMin", "QLabel", "dialogSettings", {8, 456, 161, 16}, "Vol Min"},
    {"labelVolMax", "QLabel", "dialogSettings", {192, 456, 161, 16}, "Vol Max"},
    {"groupBoxSDMDefaults", "QGroupBox", "dialogSettings", {184, 280, 169, 169}, "SDM Defaults"},
    {"labelOversampling", "QLabel", "groupBoxSDMDefaults", {8, 24, 153, 16}, "Oversampling"},
    {"comboBoxOversampling", "QComboBox", "groupBoxSDMDefaults", {8, 40, 153, 24}, ""},
    {"labelModulator", "QLabel", "groupBoxSDMDefaults", {8, 72, 153, 16}, "Modulator"},
    {"comboBoxModulator", "QComboBox", "groupBoxSDMDefaults", {8, 88, 153, 24}, ""},
    {"labelBitRate", "QLabel", "groupBoxSDMDefaults", {8, 120, 153, 16}, "Bit rate (/ Limit)"},
    {"comboBoxBitRate", "QComboBox", "groupBoxSDMDefaults", {8, 136, 153, 24}, ""},
    {"checkBoxFullScreen", "QCheckBox", "dialogSettings", {192, 536, 161, 24}, "Full screen mode"},
    {"groupBoxDevice", "QGroupBox", "dialogSettings", {8, 56, 345, 217}, "Device Settings"},
    {"comboBoxBackend", "QComboBox", "groupBoxDevice", {8, 40, 329, 24}, ""},
    {"checkBoxDualWire", "QCheckBox", "groupBoxDevice", {280, 136, 65, 21}, "2wire"},
    {"comboBoxPackSDM", "QComboBox", "groupBoxDevice", {192, 136, 73, 24}, ""},
    {"labelChannelOffset", "QLabel", "groupBoxDevice", {104, 120, 73, 16}, "Ch. offset"},
    {"spinBoxChannelOffset", "QSpinBox", "groupBoxDevice", {104, 136, 73, 24}, ""},
    {"labelDevice", "QLabel", "groupBoxDevice", {8, 72, 329, 16}, "Device"},
    {"comboBoxChannels", "QComboBox", "groupBoxDevice", {8, 136, 81, 24}, ""},
    {"labelBackend", "QLabel", "groupBoxDevice", {8, 24, 329, 16}, "Backend"},
    {"labelPackSDM", "QLabel", "groupBoxDevice", {192, 120, 73, 16}, "SDM Pack"},
    {"comboBoxDevice", "QComboBox", "groupBoxDevice", {8, 88, 329, 24}, ""},
    {"labelChannels", "QLabel", "groupBoxDevice", {8, 120, 81, 16}, "Channels"},
    {"comboBoxBufferTime", "QComboBox", "groupBoxDevice", {8, 184, 81, 24}, ""},
    {"labelBufferTime", "QLabel", "groupBoxDevice", {8, 168, 81, 16}, "Buffer time"},
    {"comboBoxDacBits", "QComboBox", "groupBoxDevice", {104, 184, 73, 24}, ""},
    {"labelDacBits", "QLabel", "groupBoxDevice", {104, 168, 73, 16}, "DAC bits"},
    {"checkBoxDiv", "QCheckBox", "groupBoxDevice", {192, 184, 73, 22}, "AltDSD"},
    {"checkBoxPipeline", "QCheckBox", "dialogSettings", {8, 512, 161, 24}, "Multicore DSP"},
    {"checkBoxCUDA", "QCheckBox", "dialogSettings", {192, 512, 161, 24}, "CUDA offload"},
    {"checkBoxAutoFamily", "QCheckBox", "dialogSettings", {8, 536, 161, 24}, "Auto rate family"},
    {"checkBoxVerboseFS", "QCheckBox", "dialogSettings", {8, 560, 161, 24}, "Verbose full screen"},
};

} // namespace

// Opens the dialog on an empty settings element, so what is checked here comes from the form and
// not from stored values.
TEST_F(SettingsDialog, FormHasEveryWidgetWithItsParentGeometryAndText)
{
    auto pRoot = Settings("<settings/>");
    auto pDialog = Open(pRoot.get());
    clDialogSettings &D = *pDialog;
    EXPECT_EQ(D.objectName(), "dialogSettings");
    EXPECT_EQ(D.windowTitle(), "Settings");
    // Size, minimum and maximum are equal, which makes the window fixed. That goes together with
    // the missing layout below: nothing would move the controls if the window could be resized.
    EXPECT_EQ(D.size(), QSize(361, 618));
    EXPECT_EQ(D.minimumSize(), QSize(361, 618));
    EXPECT_EQ(D.maximumSize(), QSize(361, 618));
    EXPECT_TRUE(D.isModal());
    // The children inherit this locale, so the spin boxes show a decimal point whatever the
    // language of the machine. Expected texts such as "-12.5dB" depend on it.
    EXPECT_EQ(D.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(D.layout(), nullptr);

    // Creation order is the order of the table (it is the focus order too).
    std::vector<std::string> vecOrder;
    // findChildren descends through the group boxes and also returns helper widgets that Qt
    // creates inside combo and spin boxes. Filtering by the names of the table leaves only the
    // controls of the form.
    for (QObject *pChild : D.findChildren<QWidget *>()) {
        const std::string strName = pChild->objectName().toStdString();
        for (const stWidget &W : kWidgets)
            if (strName == W.cpName) vecOrder.push_back(strName);
    }
    ASSERT_EQ(vecOrder.size(), std::size(kWidgets));
    for (const stWidget &W : kWidgets) {
        QWidget *pWidget = D.findChild<QWidget *>(W.cpName);
        ASSERT_NE(pWidget, nullptr) << W.cpName;
        // Compares the exact class name, so a subclass put in place of the Qt widget would fail
        // here.
        EXPECT_STREQ(pWidget->metaObject()->className(), W.cpClass) << W.cpName;
        EXPECT_EQ(pWidget->parentWidget()->objectName(), W.cpParent) << W.cpName;
        EXPECT_EQ(pWidget->geometry(), W.Geometry) << W.cpName;
        // At most one of the casts below succeeds, since label, button and group box are unrelated
        // classes; QAbstractButton covers the check boxes. For the other widgets the text stays
        // empty and must match the "" in the table.
        QString strText;
        if (auto *pLabel = qobject_cast<QLabel *>(pWidget)) strText = pLabel->text();
        if (auto *pButton = qobject_cast<QAbstractButton *>(pWidget)) strText = pButton->text();
        if (auto *pGroup = qobject_cast<QGroupBox *>(pWidget)) strText = pGroup->title();
        EXPECT_EQ(strText, W.cpText) << W.cpName;
    }
    // Each label of the form with the control it names. The buddy is what receives the focus when
    // a label's shortcut is used, so a wrong pair would send the user to another control.
    const std::pair<QLabel *, QWidget *> aBuddies[] = {
        {D.labelCD, D.comboBoxCD},
        {D.labelFilter, D.comboBoxFilter},
        {D.labelDither, D.comboBoxDither},
        {D.labelSampleRate, D.comboBoxSampleRate},
        {D.labelVolMin, D.doubleSpinBoxVolMin},
        {D.labelVolMax, D.doubleSpinBoxVolMax},
        {D.labelOversampling, D.comboBoxOversampling},
        {D.labelModulator, D.comboBoxModulator},
        {D.labelBitRate, D.comboBoxBitRate},
        {D.labelChannelOffset, D.spinBoxChannelOffset},
        {D.labelDevice, D.comboBoxDevice},
        {D.labelBackend, D.comboBoxBackend},
        {D.labelPackSDM, D.comboBoxPackSDM},
        {D.labelChannels, D.comboBoxChannels},
        {D.labelBufferTime, D.comboBoxBufferTime},
        {D.labelDacBits, D.comboBoxDacBits}};
    for (const auto &Pair : aBuddies)
        EXPECT_EQ(Pair.first->buddy(), Pair.second) << Pair.first->objectName().toStdString();

    EXPECT_EQ(D.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(D.buttonBox->orientation(), Qt::Horizontal);
    EXPECT_EQ(D.doubleSpinBoxVolMin->decimals(), 1);
    // The limits are also what a stored volume is clamped to: the tree cases give -200 and 35 and
    // expect -160 and 20 to be shown and written.
    EXPECT_EQ(D.doubleSpinBoxVolMin->minimum(), -160.0);
    EXPECT_EQ(D.doubleSpinBoxVolMin->maximum(), 0.0);
    EXPECT_EQ(D.doubleSpinBoxVolMin->suffix(), "dB");
    EXPECT_EQ(D.doubleSpinBoxVolMax->decimals(), 1);
    EXPECT_EQ(D.doubleSpinBoxVolMax->minimum(), -160.0);
    EXPECT_EQ(D.doubleSpinBoxVolMax->maximum(), 20.0);
    EXPECT_EQ(D.doubleSpinBoxVolMax->suffix(), "dB");
    EXPECT_EQ(D.spinBoxChannelOffset->minimum(), 0);
    EXPECT_EQ(D.spinBoxChannelOffset->maximum(), 126);
    EXPECT_FALSE(D.comboBoxDevice->isEditable());
    // The third state of these two boxes is stored as a word: a partial multicore box is written
    // as "auto" and a partial CUDA box as "convolution". Auto family is a plain on/off value.
    EXPECT_TRUE(D.checkBoxPipeline->isTristate());
    EXPECT_TRUE(D.checkBoxCUDA->isTristate());
    EXPECT_FALSE(D.checkBoxAutoFamily->isTristate());
    EXPECT_EQ(D.checkBoxDualWire->toolTip(), "Use AES/DoP dual-wire protocol.");
    EXPECT_EQ(D.checkBoxDiv->toolTip(), "ASIO DSD sample size bit/byte.");
    EXPECT_EQ(D.checkBoxPipeline->toolTip(),
              "Use more CPU cores for DSP processing. (grayed=auto)");
    EXPECT_EQ(D.checkBoxCUDA->toolTip(),
              "Offload part of the processing to nVidia GPU. (grayed=convolution only)");
}

// The values attached to the items are what the settings store, so they have to stay attached to
// the same texts. The position in a list is free: filter 15 is "poly-sinc-ext", although that item
// has index 11.
TEST_F(SettingsDialog, ListsHoldTheirItemsInOrderWithTheirValues)
{
    auto pRoot = Settings("<settings/>");
    auto pDialog = Open(pRoot.get());
    clDialogSettings &D = *pDialog;
    EXPECT_EQ(Items(D.comboBoxBackend),
              (Lines{"WASAPI=wasapi", "ASIO=asio", "Tethra=network", "Tethra IPv6=network6"}));
    // Back-end values are byte arrays holding the word of the type attribute, while the other
    // fixed lists carry integers.
    EXPECT_EQ(D.comboBoxBackend->itemData(0).type(), QVariant::ByteArray);
    EXPECT_EQ(Items(D.comboBoxChannels),
              (Lines{"2=2", "4=4", "6 (5.1)=6", "8 (7.1)=8", "16=16", "24=24", "32=32"}));
    EXPECT_EQ(Items(D.comboBoxPackSDM), (Lines{"none=0", "DoP=1"}));
    EXPECT_EQ(Items(D.comboBoxFilter), (Lines{"none=0",
                                              "IIR=1",
                                              "FIR=2",
                                              "asymFIR=3",
                                              "minphaseFIR=4",
                                              "FFT=5",
                                              "poly-sinc=6",
                                              "poly-sinc-mp=7",
                                              "poly-sinc-shrt=8",
                                              "poly-sinc-shrt-mp=9",
                                              "poly-sinc-hb=14",
                                              "poly-sinc-ext=15",
                                              "poly-sinc-ext2=24",
                                              "poly-sinc-mqa=18",
                                              "poly-sinc-mqa-mp=19",
                                              "poly-sinc-xtr=21",
                                              "poly-sinc-xtr-mp=22",
                                              "ASRC=10",
                                              "polynomial-1=11",
                                              "polynomial-2=12",
                                              "minringFIR=13",
                                              "minringFIR-mp=20",
                                              "closed-form=16",
                                              "closed-form-fast=17",
                                              "closed-form-M=23",
                                              "sinc-M=25"}));
    // This list numbers its items separately from the filter list, so the values are not
    // interchangeable: 15 is "poly-sinc-mqa-mp" here and "poly-sinc-ext" among the filters.
    EXPECT_EQ(Items(D.comboBoxOversampling),
              (Lines{"poly-sinc=0",         "poly-sinc-mp=1",      "poly-sinc-shrt=2",
                     "poly-sinc-shrt-mp=3", "poly-sinc-hb=5",      "poly-sinc-ext=11",
                     "poly-sinc-ext2=22",   "poly-sinc-mqa=14",    "poly-sinc-mqa-mp=15",
                     "poly-sinc-xtr=17",    "poly-sinc-xtr-mp=18", "poly-sinc-2s=6",
                     "poly-sinc-mp-2s=7",   "poly-sinc-shrt-2s=8", "poly-sinc-shrt-mp-2s=9",
                     "poly-sinc-hb-2s=10",  "poly-sinc-xtr-2s=19", "poly-sinc-xtr-mp-2s=20",
                     "minringFIR=4",        "minringFIR-mp=16",    "closed-form=12",
                     "closed-form-fast=13", "closed-form-16M=21",  "sinc-M=23"}));
    EXPECT_EQ(Items(D.comboBoxDither), (Lines{"none=0", "NS1=1", "NS4=2", "NS5=7", "NS9=3",
                                              "RPDF=4", "TPDF=5", "Gauss1=8", "shaped=6"}));
    EXPECT_EQ(Items(D.comboBoxModulator),
              (Lines{"DSD5=0", "DSD5v2=1", "ASDM5=5", "DSD7=2", "ASDM7=6", "DSD5v2 256+fs=3",
                     "DSD7 256+fs=4", "AMSDM7 512+fs=7"}));
    EXPECT_EQ(Items(D.comboBoxSampleRate),
              (Lines{"32k=32000", "44.1k=44100", "48k=48000", "64k=64000", "88.2k=88200",
                     "96k=96000", "128k=128000", "176.4k=176400", "192k=192000", "256k=256000",
                     "352.8k=352800", "384k=384000", "512k=512000", "705.6k=705600", "768k=768000",
                     "1.024M=1024000", "1.4112M=1411200", "1.536M=1536000"}));
    // Each value is the base rate times the factor in the text: 44100 x 64 = 2822400. The list
    // ascends by that product, which puts "48k x250" (12000000) between "44.1k x256" (11289600)
    // and "48k x256" (12288000).
    EXPECT_EQ(
        Items(D.comboBoxBitRate),
        (Lines{"32k x64=2048000", "44.1k x64=2822400", "48k x64=3072000", "32k x128=4096000",
               "44.1k x128=5644800", "48k x128=6144000", "32k x256=8192000", "44.1k x256=11289600",
               "48k x250=12000000", "48k x256=12288000", "32k x512=16384000", "44.1k x512=22579200",
               "48k x500=24000000", "48k x512=24576000", "32k x1024=32768000",
               "44.1k x1024=45158400", "48k x1024=49152000"}));
    EXPECT_EQ(Items(D.comboBoxBufferTime), (Lines{"Default=0", "5 ms=5", "10 ms=10", "20 ms=20",
                                                  "50 ms=50", "100 ms=100", "250 ms=250"}));
    Lines vecBits{"Default=0"};
    // Every width from 8 to 32 has an item whose text and value are the same number; with
    // "Default" in front that makes 26 items.
    for (int i = 8; i <= 32; i++)
        vecBits.push_back(std::to_string(i) + "=" + std::to_string(i));
    EXPECT_EQ(Items(D.comboBoxDacBits), vecBits);
    // Without any stored value: the form's preselections.
    ExpectSubset({{"backend", "WASAPI"},
                  {"channels", "2"},
                  {"pack", "none"},
                  {"buffer", "Default"},
                  {"dacbits", "Default"},
                  {"filter", "poly-sinc"},
                  {"dither", "TPDF"},
                  {"samplerate", "192k"},
                  {"oversampling", "poly-sinc-2s"},
                  {"modulator", "ASDM7"},
                  {"bitrate", "44.1k x64"},
                  {"volmin", "-60.0dB"},
                  {"volmax", "0.0dB"},
                  {"multicore", "partial"},
                  {"cuda", "off"}},
                 Shown(D), "empty settings");
    // An empty settings element has no engine, and realize logs the failed lookup. The controls
    // above kept their preselections in spite of it.
    EXPECT_TRUE(Log.Has('!', "clDialogSettings::realize(): clXmlElement::GetElement(): not found"));
}

namespace {

// A whole settings tree, with attributes and elements the dialog does not know.
const char *const kFullTree =
    "<settings><engine type=\"wasapi\" cd_drive=\"/dev/sr9\" channels=\"6\" "
    "volume_min=\"-12.5\" volume_limit=\"6\" multicore=\"4\" auto_family=\"1\" fft_size=\"512\">"
    "<defaults filter=\"15\" dither=\"7\" samplerate=\"1411200\" oversampling=\"22\" "
    "modulator=\"7\" bitrate=\"12000000\"/>"
    "<wasapi endpoint=\"capture\" period_time=\"20\" dac_bits=\"24\" pack_sdm=\"0\" "
    "dualwire=\"0\"/>"
    "<asio device=\"Loopback\" use_map=\"1\" channel_offset=\"2\"><channel output=\"0\" "
    "map=\"1\"/></asio><network port=\"4011\" address=\"den\" device=\"hw:0\"/>"
    "</engine><log enabled=\"1\"/><interface full_screen=\"1\" verbose_fs=\"0\" scale=\"2\"/>"
    "</settings>";

// One row of the table that TreesThroughRealizeAndOK runs: a document, what the controls show for
// it, and what the tree holds after OK without any edit in between. Both maps are partial; entries
// left out are not compared with anything.
struct stTreeCase {
    const char *cpName;
    std::string strDocument;
    Attributes mapShown;   // what the controls show after realize
    Attributes mapWritten; // attributes after OK ("path@name"; kAbsent: none)
    const char *cpLogged;  // a '!' line realize logs, or null
};

// Wraps engine attributes and children into a complete document. Logging is off and the interface
// element is there without attributes, so a "0" found later at interface@full_screen was written
// by OK and not copied from the input.
std::string WithEngine(const std::string &strEngineAttributes, const std::string &strChildren)
{
    return "<settings><engine " + strEngineAttributes + ">" + strChildren +
           "</engine><log enabled=\"0\"/><interface/></settings>";
}

// A complete defaults element whose values equal the form's preselections: 6 is poly-sinc, 5 is
// TPDF, 2822400 is 44.1k x64. Rows using it see the same lists as an empty tree, so it suits tests
// about something else. To show that a value is really read, a row needs different numbers.
const char *const kDefaults = "<defaults filter=\"6\" dither=\"5\" samplerate=\"192000\" "
                              "oversampling=\"6\" modulator=\"6\" bitrate=\"2822400\"/>";

// Where shown and written values differ from the stored ones, the rows spell out the rule.
// multicore="4" shows as checked and is written back as "1". A word that does not parse, such as
// multicore="many", falls back to the default and is replaced by it on OK. A filter, rate or bit
// rate missing from its list leaves the list without a current item, and OK then keeps the stored
// number: filter 99 stays 99. An unknown back-end type is kept the same way. Attributes the dialog
// does not know, such as fft_size, survive.
const stTreeCase kTreeCases[] = {
    {"whole tree",
     kFullTree,
     {{"backend", "WASAPI"},
      {"device", "Capture endpoint"},
      {"channels", "6 (5.1)"},
      {"buffer", "20 ms"},
      {"dacbits", "24"},
      {"filter", "poly-sinc-ext"},
      {"dither", "NS5"},
      {"samplerate", "1.4112M"},
      {"oversampling", "poly-sinc-ext2"},
      {"modulator", "AMSDM7 512+fs"},
      {"bitrate", "48k x250"},
      {"cd", "/dev/sr9"},
      {"volmin", "-12.5dB"},
      {"volmax", "6.0dB"},
      {"multicore", "on"},
      {"cuda", "off"},
      {"autofamily", "on"},
      {"log", "on"},
      {"fullscreen", "on"},
      {"verbosefs", "off"},
      {"dualwire", "off"}},
     {{"engine@type", "wasapi"},
      {"engine@cd_drive", "/dev/sr9"},
      {"engine@channels", "6"},
      {"engine@volume_min", "-12.5"},
      {"engine@volume_limit", "6"},
      {"engine@multicore", "1"},
      {"engine@cuda", "0"},
      {"engine@auto_family", "1"},
      {"engine@fft_size", "512"},
      {"engine/defaults@filter", "15"},
      {"engine/defaults@dither", "7"},
      {"engine/defaults@samplerate", "1411200"},
      {"engine/defaults@oversampling", "22"},
      {"engine/defaults@modulator", "7"},
      {"engine/defaults@bitrate", "12000000"},
      {"engine/wasapi@endpoint", "capture"},
      {"engine/wasapi@period_time", "20"},
      {"engine/wasapi@dac_bits", "24"},
      {"engine/wasapi@pack_sdm", "0"},
      {"engine/wasapi@dualwire", "0"},
      {"engine/asio@use_map", "1"},
      {"engine/asio@device", "Loopback"},
      {"engine/asio@channel_offset", "2"},
      {"engine/asio/channel@map", "1"},
      {"engine/network@port", "4011"},
      {"engine/network@address", "den"},
      {"engine/network@ipv6", kAbsent},
      {"log@enabled", "1"},
      {"interface@full_screen", "1"},
      {"interface@verbose_fs", "0"},
      {"interface@scale", "2"}},
     nullptr},
    {"no engine attributes: absent values take their defaults",
     WithEngine("", kDefaults),
     {{"backend", "WASAPI"},
      {"device", "Default endpoint"},
      {"multicore", "partial"},
      {"cuda", "off"},
      {"volmin", "-60.0dB"},
      {"cd", "/dev/sr0"}},
     {{"engine@type", "wasapi"},
      {"engine@multicore", "auto"},
      {"engine@cuda", "0"},
      {"engine@auto_family", "0"},
      {"engine@volume_min", "-60"},
      {"engine@volume_limit", "0"},
      {"engine@channels", "2"},
      {"engine@cd_drive", "/dev/sr0"},
      {"engine/wasapi@endpoint", ""},
      {"engine/wasapi@period_time", "0"},
      {"engine/wasapi@dac_bits", "0"},
      {"engine/wasapi@pack_sdm", "0"},
      {"engine/wasapi@dualwire", "0"},
      {"log@enabled", "0"},
      {"interface@full_screen", "0"},
      {"interface@verbose_fs", "0"}},
     nullptr},
    {"three-state words and a clamped volume",
     WithEngine("multicore=\"auto\" cuda=\"convolution\" volume_min=\"-200\" "
                "volume_limit=\"35\"",
                kDefaults),
     {{"multicore", "partial"}, {"cuda", "partial"}, {"volmin", "-160.0dB"}, {"volmax", "20.0dB"}},
     {{"engine@multicore", "auto"},
      {"engine@cuda", "convolution"},
      {"engine@volume_min", "-160"},
      {"engine@volume_limit", "20"}},
     nullptr},
    {"an unknown back-end writes no type and no back-end element",
     WithEngine("type=\"other\" channels=\"8\"", kDefaults),
     {{"backend", kNone}, {"device", kNone}, {"channels", "8 (7.1)"}},
     {{"engine@type", "other"},
      {"engine/wasapi@endpoint", kAbsent},
      {"engine/asio@device", kAbsent},
      {"engine/network@address", kAbsent},
      {"engine@channels", "8"},
      {"engine@multicore", "auto"},
      {"engine/defaults@filter", "6"},
      {"log@enabled", "0"},
      {"interface@full_screen", "0"}},
     nullptr},
    {"an ASIO tree missing a defaults attribute keeps ASIO",
     WithEngine("type=\"asio\"", "<defaults filter=\"2\" dither=\"1\" samplerate=\"96000\" "
                                 "oversampling=\"6\" bitrate=\"2822400\"/>"),
     {{"backend", "ASIO"}, {"device", "Loopback"}, {"filter", "FIR"}, {"modulator", "ASDM7"}},
     {{"engine@type", "asio"},
      {"engine/asio@device", "Loopback"},
      {"engine/defaults@filter", "2"},
      {"engine/defaults@dither", "1"},
      {"engine/defaults@samplerate", "96000"},
      {"engine/defaults@modulator", "6"},
      {"engine/wasapi@endpoint", kAbsent}},
     "clDialogSettings::realize(): clXmlElement::GetAttribute(): not found"},
    {"unlisted rate, bit rate and filter are kept",
     WithEngine("", "<defaults filter=\"99\" dither=\"5\" samplerate=\"200000\" "
                    "oversampling=\"6\" modulator=\"6\" bitrate=\"1234\"/>"),
     {{"filter", kNone}, {"samplerate", kNone}, {"bitrate", kNone}, {"dither", "TPDF"}},
     {{"engine/defaults@filter", "99"},
      {"engine/defaults@samplerate", "200000"},
      {"engine/defaults@bitrate", "1234"},
      {"engine/defaults@dither", "5"}},
     nullptr},
    {"a value that does not parse costs only its own control",
     WithEngine("type=\"asio\" volume_min=\"loud\" multicore=\"many\" auto_family=\"1\" "
                "channels=\"four\"",
                "<defaults filter=\"2\" dither=\"x\" samplerate=\"96000\" oversampling=\"6\" "
                "modulator=\"6\" bitrate=\"2822400\"/>"),
     {{"backend", "ASIO"},
      {"volmin", "-60.0dB"},
      {"multicore", "partial"},
      {"autofamily", "on"},
      {"channels", "2"},
      {"filter", "FIR"},
      {"dither", "TPDF"},
      {"samplerate", "96k"}},
     {{"engine@type", "asio"},
      {"engine@volume_min", "-60"},
      {"engine@multicore", "auto"},
      {"engine@auto_family", "1"},
      {"engine@channels", "2"},
      {"engine/defaults@filter", "2"},
      {"engine/defaults@dither", "5"}},
     "clDialogSettings::realize(): clString::ToInt(): not an integer"},
    {"a drive name that is not present is listed and kept",
     WithEngine("cd_drive=\"d:\"", kDefaults),
     {{"cd", "d:"}},
     {{"engine@cd_drive", "d:"}},
     nullptr},
};

} // namespace

TEST_F(SettingsDialog, TreesThroughRealizeAndOK)
{
    for (const stTreeCase &Case : kTreeCases) {
        SCOPED_TRACE(Case.cpName);
        // A capture for this row alone, so that a line logged by an earlier row cannot satisfy the
        // check.
        LogCapture CaseLog;
        auto pRoot = Settings(Case.strDocument);
        const Attributes mapBefore = Flat(*pRoot);
        auto pDialog = Open(pRoot.get());
        ExpectSubset(Case.mapShown, Shown(*pDialog), "shown");
        if (Case.cpLogged != nullptr) {
            bool bFound = false;
            // Matches the start of the line only, so a row need not give whatever detail follows
            // the message.
            for (const std::string &strLine : CaseLog.Texts())
                if (strLine.rfind(Case.cpLogged, 0) == 0) bFound = true;
            EXPECT_TRUE(bFound) << Case.cpLogged;
        }
        // Looking changes nothing.
        EXPECT_EQ(Flat(*pRoot), mapBefore);
        // Accepted without touching a control, so the differences between the two snapshots come
        // from OK alone.
        PressOK(*pDialog);
        EXPECT_EQ(pDialog->result(), QDialog::Accepted);
        const Attributes mapAfter = Flat(*pRoot);
        ExpectSubset(Case.mapWritten, mapAfter, "written");
        // Nothing is ever removed.
        for (const auto &Entry : mapBefore)
            EXPECT_TRUE(mapAfter.count(Entry.first) == 1) << Entry.first << " removed";
    }
}

// With a null tree the dialog still has to open and accept. The device list stays empty, and OK
// creates an engine element that can be reached through XEEngine. The element is examined while
// the dialog is still alive, because the test holds no root that would own it.
TEST_F(SettingsDialog, WithoutSettingsOKWritesIntoARootOfItsOwn)
{
    clDialogSettings Dialog(nullptr, clString("wasapi"), nullptr);
    Dialog.realize();
    EXPECT_TRUE(Log.Has('!', "clDialogSettings::realize(): XEConfig == NULL"));
    EXPECT_EQ(Dialog.comboBoxDevice->count(), 0);
    PressOK(Dialog);
    ASSERT_NE(Dialog.XEEngine, nullptr);
    EXPECT_STREQ(Dialog.XEEngine->strName.c_str(), "engine");
    EXPECT_STREQ(Dialog.XEEngine->GetAttribute("type").c_str(), "wasapi");
    // Comes from the form's preselected "poly-sinc", since there was no tree to read a filter
    // from.
    EXPECT_STREQ(Dialog.XEEngine->GetElement("defaults").GetAttribute("filter").c_str(), "6");
}

// A missing engine leaves the device list without a selection but does not keep the log and
// interface elements from being read. On OK the engine, its back-end element and the defaults are
// created in the given tree, filled from the preselections.
TEST_F(SettingsDialog, TreeWithoutEngineGetsOneOnOK)
{
    auto pRoot = Settings("<settings><log enabled=\"1\"/><interface verbose_fs=\"1\"/></settings>");
    auto pDialog = Open(pRoot.get());
    ExpectSubset({{"device", kNone}, {"log", "on"}, {"verbosefs", "on"}}, Shown(*pDialog), "");
    PressOK(*pDialog);
    ExpectSubset({{"engine@type", "wasapi"},
                  {"engine/wasapi@endpoint", ""},
                  {"engine/defaults@bitrate", "2822400"},
                  {"log@enabled", "1"},
                  {"interface@verbose_fs", "1"}},
                 Flat(*pRoot), "");
}

// ---- WASAPI ----

TEST_F(SettingsDialog, WasapiListsDefaultFirstThenEndpointsByIdentifier)
{
    // A name that sorts before "Default endpoint": the list still goes by key.
    wasapi_test_script_capture("A capture", {}, 30000, 100000);
    auto pRoot = Settings(WithEngine("type=\"wasapi\"", kDefaults));
    auto pDialog = Open(pRoot.get());
    // The script changes the displayed name only; the identifier is still "capture". Ordered by
    // name "A capture" would come first, ordered by identifier the default entry's empty key does.
    EXPECT_EQ(Items(pDialog->comboBoxDevice), (Lines{"Default endpoint=", "A capture=capture"}));
    EXPECT_EQ(pDialog->comboBoxDevice->currentIndex(), 0);
    // Dual wire belongs to WASAPI, AltDSD and the channel offset to ASIO. The ASIO test below
    // expects the three the other way round.
    EXPECT_TRUE(pDialog->checkBoxDualWire->isEnabled());
    EXPECT_FALSE(pDialog->checkBoxDiv->isEnabled());
    EXPECT_FALSE(pDialog->spinBoxChannelOffset->isEnabled());
    PressOK(*pDialog);
    EXPECT_STREQ(pRoot->GetElement("engine").GetElement("wasapi").GetAttribute("endpoint").c_str(),
                 "");
}

TEST_F(SettingsDialog, WasapiStoredEndpoints)
{
    // Each row has the stored endpoint, the list that results, the index selected in it and the
    // endpoint after OK. The alsa entry takes its place by key, between the empty key and
    // "capture", so the capture endpoint moves from index 1 to index 2.
    const struct {
        const char *cpStored;
        Lines vecItems;
        int iCurrent;
        const char *cpWritten;
    } aCases[] = {
        {"capture", {"Default endpoint=", "Capture endpoint=capture"}, 1, "capture"},
        // A card that is gone: the first item is shown, and OK writes its key.
        {"hw:CARD=Gone,DEV=0", {"Default endpoint=", "Capture endpoint=capture"}, 0, ""},
        // A PCM of the ALSA configuration (tests/support/alsa_config.h):
        // opened without being enumerated, so offered as it stands.
        {"alsa:aurivale_file",
         {"Default endpoint=", "alsa:aurivale_file=alsa:aurivale_file", "Capture endpoint=capture"},
         1,
         "alsa:aurivale_file"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpStored);
        auto pRoot =
            Settings(WithEngine("type=\"wasapi\"", std::string(kDefaults) + "<wasapi endpoint=\"" +
                                                       Case.cpStored + "\"/>"));
        auto pDialog = Open(pRoot.get());
        EXPECT_EQ(Items(pDialog->comboBoxDevice), Case.vecItems);
        EXPECT_EQ(pDialog->comboBoxDevice->currentIndex(), Case.iCurrent);
        PressOK(*pDialog);
        EXPECT_STREQ(
            pRoot->GetElement("engine").GetElement("wasapi").GetAttribute("endpoint").c_str(),
            Case.cpWritten);
    }
}

// Stored device options go straight into the controls. A period of 30 is not among the offered
// times, so the list falls back to "Default" and OK writes 0. This differs from an unlisted filter
// or sample rate, which is kept.
TEST_F(SettingsDialog, WasapiDeviceOptionsAreShownWithoutAQuestion)
{
    auto pRoot = Settings(WithEngine(
        "type=\"wasapi\"", std::string(kDefaults) + "<wasapi pack_sdm=\"1\" period_time=\"30\" "
                                                    "dac_bits=\"20\" dualwire=\"1\"/>"));
    auto pDialog = Open(pRoot.get());
    ExpectSubset({{"pack", "DoP"}, {"buffer", "Default"}, {"dacbits", "20"}, {"dualwire", "on"}},
                 Shown(*pDialog), "");
    // iPackSDM is the dialog's own copy of the selected packing and has to follow the list, also
    // when the value comes from the tree.
    EXPECT_EQ(pDialog->iPackSDM, 1);
    // Only choosing DoP in the open dialog raises the warning. A setting that was stored earlier
    // is neither questioned on opening nor, as checked below, on OK.
    EXPECT_TRUE(vecAsked.empty());
    PressOK(*pDialog);
    ExpectSubset({{"engine/wasapi@pack_sdm", "1"},
                  {"engine/wasapi@period_time", "0"},
                  {"engine/wasapi@dac_bits", "20"},
                  {"engine/wasapi@dualwire", "1"}},
                 Flat(*pRoot), "");
    EXPECT_TRUE(vecAsked.empty());
}

TEST_F(SettingsDialog, WasapiEnumerationFailureIsLoggedWithAnEmptyList)
{
    // Scripted before the dialog is opened, because realize already enumerates the endpoints.
    wasapi_test_fail("IMMDeviceEnumerator::EnumAudioEndpoints", 1, HRESULT_FROM_ERRNO(EIO));
    auto pRoot = Settings(WithEngine("type=\"wasapi\" channels=\"4\"", kDefaults));
    auto pDialog = Open(pRoot.get());
    EXPECT_EQ(pDialog->comboBoxDevice->count(), 0);
    // Counting by prefix leaves the error text that follows open and still shows that the failure
    // was logged once, not once per refresh.
    EXPECT_EQ(Log.CountPrefix("clDialogSettings::updateDevice(): "
                              "clWinMiniEngine8::InitAudioBase(): "),
              1U)
        << ::testing::PrintToString(Log.Texts());
    // The failure ends the device step: the channel count is not reached.
    EXPECT_EQ(Current(pDialog->comboBoxChannels), "2");
    // The device engine object exists even though its enumeration failed.
    EXPECT_NE(pDialog->pDeviceEngine, nullptr);
}

// ---- ASIO ----

TEST_F(SettingsDialog, AsioListsDriversInRegistryOrder)
{
    // Removes the loopback driver that SetUp registered, so the list holds just the two drivers
    // below. They are registered in reverse alphabetical order, which makes a sorted list
    // distinguishable from one in registry order.
    asio_test::ClearRegistry();
    clLoopbackScript Zeta;
    Zeta.strName = "Zeta";
    asio_test::RegisterDriver(Zeta);
    clLoopbackScript Alpha;
    Alpha.strName = "Alpha";
    asio_test::RegisterDriver(Alpha);
    auto pRoot =
        Settings(WithEngine("type=\"wasapi\"", std::string(kDefaults) +
                                                   "<wasapi dualwire=\"1\"/><asio device=\"Alpha\" "
                                                   "channel_offset=\"3\" dac_bits=\"16\"/>"));
    auto pDialog = Open(pRoot.get());
    // Index 1 is ASIO. The change is handled inside this call: the back-end word, the device list
    // and the device options are replaced before it returns.
    pDialog->comboBoxBackend->setCurrentIndex(1);
    EXPECT_STREQ(pDialog->strBackend.c_str(), "asio");
    EXPECT_EQ(Items(pDialog->comboBoxDevice), (Lines{"Zeta=Zeta", "Alpha=Alpha"}));
    EXPECT_EQ(Current(pDialog->comboBoxDevice), "Alpha");
    EXPECT_TRUE(pDialog->spinBoxChannelOffset->isEnabled());
    // Offset and DAC bits now come from the asio element. Options are kept per back-end, so the
    // dual-wire setting of the wasapi element has no influence here.
    EXPECT_EQ(pDialog->spinBoxChannelOffset->value(), 3);
    EXPECT_TRUE(pDialog->checkBoxDiv->isEnabled());
    EXPECT_FALSE(pDialog->checkBoxDiv->isChecked());
    EXPECT_FALSE(pDialog->checkBoxDualWire->isEnabled());
    EXPECT_EQ(Current(pDialog->comboBoxDacBits), "16");
    PressOK(*pDialog);
    // The unchecked AltDSD box is written as pdm_div 8 although the tree had no such attribute.
    // Dual wire is disabled for ASIO, so the asio element gets no dualwire and the value in the
    // wasapi element stays 1.
    ExpectSubset({{"engine@type", "asio"},
                  {"engine/asio@device", "Alpha"},
                  {"engine/asio@channel_offset", "3"},
                  {"engine/asio@pdm_div", "8"},
                  {"engine/asio@dac_bits", "16"},
                  {"engine/asio@period_time", "0"},
                  {"engine/asio@pack_sdm", "0"},
                  {"engine/asio@dualwire", kAbsent},
                  {"engine/wasapi@dualwire", "1"}},
                 Flat(*pRoot), "");
}

// pdm_div 1 shows as a checked AltDSD box, and clearing the box makes OK write 8. The test goes
// from 1 to 8 so that the result cannot be the stored value left in place.
TEST_F(SettingsDialog, AsioAltDSDShowsAStoredBitLayout)
{
    auto pRoot = Settings(WithEngine(
        "type=\"asio\"", std::string(kDefaults) + "<asio device=\"Loopback\" pdm_div=\"1\"/>"));
    auto pDialog = Open(pRoot.get());
    EXPECT_TRUE(pDialog->checkBoxDiv->isChecked());
    pDialog->checkBoxDiv->setChecked(false);
    PressOK(*pDialog);
    EXPECT_STREQ(pRoot->GetElement("engine").GetElement("asio").GetAttribute("pdm_div").c_str(),
                 "8");
}

// With an empty driver registry the lookup fails and is logged, and the dialog can still be
// accepted. The type stays "asio" and the device is written as an empty string, because there is
// no item to take a key from.
TEST_F(SettingsDialog, AsioWithoutDriversLogsAndListsNothing)
{
    asio_test::ClearRegistry();
    auto pRoot =
        Settings(WithEngine("type=\"asio\"", std::string(kDefaults) + "<asio pdm_div=\"1\"/>"));
    auto pDialog = Open(pRoot.get());
    EXPECT_EQ(pDialog->comboBoxDevice->count(), 0);
    EXPECT_TRUE(Log.Has('!', "clDialogSettings::updateDevice(): "
                             "clASIOMiniEngine::DeviceLookup(): lDrvs < 0"))
        << ::testing::PrintToString(Log.Texts());
    PressOK(*pDialog);
    // AltDSD was never enabled: the stored layout stays.
    ExpectSubset(
        {{"engine@type", "asio"}, {"engine/asio@device", ""}, {"engine/asio@pdm_div", "1"}},
        Flat(*pRoot), "");
}

// ---- the DoP question ----

TEST_F(SettingsDialog, ChoosingDoPAsksEveryTimeAndCancelReturnsToNone)
{
    auto pRoot = Settings(WithEngine("type=\"wasapi\"", kDefaults));
    auto pDialog = Open(pRoot.get());
    // The reply is set first: setCurrentIndex raises the question and gets its answer before it
    // returns.
    eAnswer = QMessageBox::Cancel;
    pDialog->comboBoxPackSDM->setCurrentIndex(1);
    ASSERT_EQ(vecAsked.size(), 1U);
    EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked[0].strTitle, "Warning");
    EXPECT_EQ(vecAsked[0].strText,
              "Do not enable this unless your DAC supports DSD in specified mode!");
    // Cancel has put the list back to "none", and iPackSDM with it. The count of questions is
    // still one, so that return raised no question of its own.
    EXPECT_EQ(Current(pDialog->comboBoxPackSDM), "none");
    EXPECT_EQ(pDialog->iPackSDM, 0);
    EXPECT_EQ(vecAsked.size(), 1U);

    eAnswer = QMessageBox::Ok;
    // The list is back at index 0, so this is a real change and the signal is emitted again. A
    // combo box emits nothing when the index stays the same.
    pDialog->comboBoxPackSDM->setCurrentIndex(1);
    EXPECT_EQ(vecAsked.size(), 2U);
    EXPECT_EQ(Current(pDialog->comboBoxPackSDM), "DoP");
    EXPECT_EQ(pDialog->iPackSDM, 1);
    PressOK(*pDialog);
    EXPECT_STREQ(pRoot->GetElement("engine").GetElement("wasapi").GetAttribute("pack_sdm").c_str(),
                 "1");
    // OK writes the accepted choice without asking again.
    EXPECT_EQ(vecAsked.size(), 2U);
}

// ---- the CD drive list ----

TEST_F(SettingsDialog, DriveListShowsPresentDrivesAndKeepsAStoredOne)
{
    // A stored drive is always in the list: at its own place if the folder has it, otherwise in
    // front of the drives found. "/dev/sr0" is offered only when there is neither a stored drive
    // nor a present one. The written value is the stored drive if there is one, else the first
    // item.
    const struct {
        const char *cpName;
        std::vector<std::string> vecNodes; // created in the drive folder
        std::string strStored;             // "" for none
        Lines vecItems;                    // "$" stands for the drive folder
        std::string strWritten;
    } aCases[] = {
        {"none present, none stored", {}, "", {"/dev/sr0"}, "/dev/sr0"},
        {"none present, one stored", {}, "/dev/sr9", {"/dev/sr9"}, "/dev/sr9"},
        {"present in number order, none stored",
         {"sr10", "sr1", "sr0"},
         "",
         {"$/sr0", "$/sr1", "$/sr10"},
         "$/sr0"},
        {"a stored drive that is gone comes first",
         {"sr2"},
         "/dev/sr9",
         {"/dev/sr9", "$/sr2"},
         "/dev/sr9"},
        {"a stored drive that is present", {"sr0", "sr1"}, "$/sr1", {"$/sr0", "$/sr1"}, "$/sr1"},
        {"a disc image",
         {"sr0"},
         "/music/disc.img",
         {"/music/disc.img", "$/sr0"},
         "/music/disc.img"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        // A fresh folder for each row, so the nodes of one row are not found by the next. TearDown
        // clears the folder setting after the last one.
        TempDir Folder;
        setOpticalDriveFolder(clString(Folder.Path()));
        // Turns "$/sr1" into the folder's path followed by "/sr1"; a text without a leading "$" is
        // returned unchanged. The path is only known at run time, so the table cannot contain it.
        const auto Expand = [&](std::string strText) {
            if (!strText.empty() && strText[0] == '$') strText = Folder.Path() + strText.substr(1);
            return strText;
        };
        for (const std::string &strNode : Case.vecNodes)
            TempDir::WriteBytes(Folder / strNode, "");
        // Without a stored drive the attribute is left out altogether, not written as an empty
        // string. The leading space separates it from the type attribute it is appended to.
        const std::string strDrive =
            Case.strStored.empty() ? "" : " cd_drive=\"" + Expand(Case.strStored) + "\"";
        auto pRoot = Settings(WithEngine("type=\"wasapi\"" + strDrive, kDefaults));
        auto pDialog = Open(pRoot.get());
        Lines vecExpected;
        // Text and value of a drive item are the same path, so the expected line repeats it:
        // "/dev/sr9=/dev/sr9".
        for (const std::string &strItem : Case.vecItems)
            vecExpected.push_back(Expand(strItem) + "=" + Expand(strItem));
        EXPECT_EQ(Items(pDialog->comboBoxCD), vecExpected);
        PressOK(*pDialog);
        EXPECT_EQ(pRoot->GetElement("engine").GetAttribute("cd_drive").c_str(),
                  Expand(Case.strWritten));
    }
}

// ---- Cancel ----

TEST_F(SettingsDialog, CancelAfterEditsAndBackendChangesLeavesTheTreeAsItWas)
{
    // Edits both back-ends and switches between them before cancelling. Switching reloads the
    // device controls from the tree, which makes it the step where edits could slip into the tree
    // early. The comparison is on the whole written text, so a change anywhere in it shows up.
    auto pRoot = Settings(kFullTree);
    const std::string strBefore = OneLine(*pRoot);
    auto pDialog = Open(pRoot.get());
    pDialog->comboBoxBackend->setCurrentIndex(1);
    // Channel offset and AltDSD are enabled only while ASIO is selected, so these two edits have
    // to come between the back-end changes.
    pDialog->spinBoxChannelOffset->setValue(7);
    pDialog->checkBoxDiv->setChecked(true);
    pDialog->comboBoxFilter->setCurrentIndex(0);
    pDialog->doubleSpinBoxVolMin->setValue(-30);
    pDialog->comboBoxBackend->setCurrentIndex(0);
    // Selects the default endpoint although the tree stores "capture", so this is a real edit of
    // the WASAPI settings too.
    pDialog->comboBoxDevice->setCurrentIndex(0);
    pDialog->checkBoxLogFile->setChecked(false);
    pDialog->buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(pDialog->result(), QDialog::Rejected);
    EXPECT_EQ(OneLine(*pRoot), strBefore);
}

// ---- the launcher's way ----

TEST_F(SettingsDialog, AcceptedDialogSavedAndTheNewOutputOpensTheChosenEndpoint)
{
    // Gives the capture endpoint a recognisable name and formats. Both the dialog's list and the
    // output engine opened at the end see this script.
    wasapi_test_script_capture("Studio capture", {{32, 32, 44100, 2}, {32, 32, 48000, 2}}, 30000,
                               100000);
    TempDir Folder;
    const std::string strFile = Folder / "settings.xml";
    auto pRoot = Settings(kFullTree);
    // Starts from the default endpoint, so that choosing index 1 later is a change. The file is
    // written and read back at once to have its exact bytes for the comparison after Cancel.
    pRoot->GetElement("engine").GetElement("wasapi").SetAttribute("endpoint", "");
    pRoot->WriteFile(strFile.c_str());
    const std::string strSaved = TempDir::ReadBytes(strFile);

    // Cancel: the launcher writes nothing.
    {
        clDialogSettings Dialog(nullptr, clString("wasapi"), pRoot.get(), nullptr, nullptr);
        Dialog.realize();
        // exec() blocks until the dialog closes, so the user's actions are queued beforehand and
        // run once its event loop starts. With the dialog as context object the call is dropped if
        // the dialog is destroyed first.
        QTimer::singleShot(0, &Dialog, [&] {
            Dialog.comboBoxDevice->setCurrentIndex(1);
            Dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        // The launcher's rule: the file is written only after an accepted dialog. Here the dialog
        // is cancelled, so the bytes must be the same as before.
        if (Dialog.exec() == QDialog::Accepted) pRoot->WriteFile(strFile.c_str());
    }
    EXPECT_EQ(TempDir::ReadBytes(strFile), strSaved);

    {
        clDialogSettings Dialog(nullptr, clString("wasapi"), pRoot.get(), nullptr, nullptr);
        Dialog.realize();
        QTimer::singleShot(0, &Dialog, [&] {
            // The second dialog uses the same tree, so finding the default endpoint here also
            // shows that the cancelled choice did not remain in it.
            ASSERT_EQ(Current(Dialog.comboBoxDevice), "Default endpoint");
            Dialog.comboBoxDevice->setCurrentIndex(1);
            PressOK(Dialog);
        });
        ASSERT_EQ(Dialog.exec(), QDialog::Accepted);
        pRoot->WriteFile(strFile.c_str());
    }
    const std::string strWritten = TempDir::ReadBytes(strFile);
    // Looks for the complete element, line end included: attributes in alphabetical order, the new
    // endpoint, and the period and DAC bits carried over from the original tree.
    EXPECT_NE(strWritten.find("<wasapi dac_bits=\"24\" dualwire=\"0\" endpoint=\"capture\" "
                              "pack_sdm=\"0\" period_time=\"20\"/>\r\n"),
              std::string::npos)
        << strWritten;
    for (size_t i = 0; i < strWritten.size(); i++)
        if (strWritten[i] == '\n') {
            // Each line feed must follow a carriage return. The test for i > 0 comes first, so a
            // line feed at the very start fails the check instead of reading before the string.
            ASSERT_TRUE(i > 0 && strWritten[i - 1] == '\r') << i;
        }

    // The new output engine reads the saved file.
    clXmlElement Loaded;
    // Parsed from the file into a new tree instead of reusing pRoot, so the engine below gets only
    // what was really saved. Loaded is declared before Output and therefore outlives the engine
    // that is given a pointer into it.
    Loaded.ParseFile(strFile.c_str());
    clXmlElement &Wasapi = Loaded.GetElement("engine").GetElement("wasapi");
    clWinMiniEngine8 Output(&Wasapi);
    Output.Initialize(clString(), 2, 0);
    // The file holds the identifier "capture", while the engine reports the scripted name. The
    // match shows that the saved identifier led to the endpoint chosen in the dialog, and the
    // rates below that its formats were queried.
    EXPECT_STREQ(Output.strEndpointName.c_str(), "Studio capture");
    EXPECT_FALSE(Output.vecRates.empty());
}
