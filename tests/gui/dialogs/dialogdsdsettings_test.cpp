// The DSD settings dialog: its lists, and settings trees through realize and
// OK (each attribute read on its own, values it cannot show kept), and Cancel.
#include "gui/dialogs/dialogdsdsettings.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// The caller owns the tree and the dialog gets only a raw pointer to it, so each test declares the
// root before the dialog and it is destroyed after it.
std::unique_ptr<clXmlElement> Settings(const char *cpDocument)
{
    auto pRoot = std::make_unique<clXmlElement>();
    pRoot->ParseString(cpDocument);
    return pRoot;
}

// Copies into a sorted map, so comparisons do not depend on the order in which attributes stand in
// the element. A missing engine gives an empty map, the same result as an engine without
// attributes.
Attributes EngineAttributes(clXmlElement &Root)
{
    Attributes mapOut;
    clXmlElement *pEngine = nullptr;
    if (!Root.TryGetElement(&pEngine, "engine")) return mapOut;
    for (const auto &Entry : pEngine->mapAttributes)
        mapOut[Entry.first.c_str()] = Entry.second.c_str();
    return mapOut;
}

// Joins each entry's text with the integer stored under Qt::UserRole, so one comparison checks
// order, text and value. An entry without stored data would read as "=0", because toInt() of an
// empty QVariant is 0.
std::vector<std::string> Texts(QComboBox *pBox)
{
    std::vector<std::string> vecOut;
    for (int i = 0; i < pBox->count(); i++)
        vecOut.push_back(pBox->itemText(i).toStdString() + "=" +
                         std::to_string(pBox->itemData(i, Qt::UserRole).toInt()));
    return vecOut;
}

// Qt needs its application object before a widget is built. The dialogs here are locals of the
// test bodies, so creating the application in SetUp is early enough.
class DSDDialog : public ::testing::Test {
protected:
    void SetUp() override { test_qt_application(); }
    LogCapture Log;
};

} // namespace

TEST_F(DSDDialog, ListsHoldTheEntriesInOrderWithTheirValues)
{
    auto pRoot = Settings("<settings/>");
    clDialogDSDsettings Dialog;
    Dialog.XEConfig = pRoot.get();
    Dialog.realize();
    EXPECT_EQ(
        Texts(Dialog.comboBoxConversionType),
        (std::vector<std::string>{"traditional=0", "single-steep=1", "single-short=2", "poly-lin=3",
                                  "poly-mp=4", "poly-short-lin=5", "poly-short-mp=6"}));
    // Here position and stored value differ: "sac" is at index 2 but stands for 7, and "slow-lin"
    // is at index 4 but stands for 2. Code that wrote the index instead of the item data would
    // save the wrong filter.
    EXPECT_EQ(Texts(Dialog.comboBoxNoiseFilter),
              (std::vector<std::string>{"standard=0", "low=1", "sac=7", "wec=8", "slow-lin=2",
                                        "slow-mp=3", "fast-lin=4", "fast-mp=5"}));
    EXPECT_EQ(Texts(Dialog.comboBoxIntegrator),
              (std::vector<std::string>{"IIR=0", "FIR=1", "CIC=2"}));
    EXPECT_EQ(Dialog.windowTitle(), "DSDIFF/DSF settings");
    EXPECT_EQ(Dialog.size(), QSize(354, 145));
    // Minimum and maximum equal to the size keep the user from resizing the window, which suits
    // the absolute child geometries checked below.
    EXPECT_EQ(Dialog.minimumSize(), QSize(354, 145));
    EXPECT_EQ(Dialog.maximumSize(), QSize(354, 145));
    EXPECT_EQ(Dialog.checkBoxDirect->geometry(), QRect(8, 8, 161, 21));
    EXPECT_EQ(Dialog.comboBoxNoiseFilter->geometry(), QRect(184, 56, 161, 24));
    EXPECT_EQ(Dialog.buttonBox->geometry(), QRect(184, 100, 161, 32));
    EXPECT_EQ(Dialog.labelIntegrator->buddy(), Dialog.comboBoxIntegrator);
    EXPECT_EQ(Dialog.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
}

// One settings tree with what the dialog must show for it and what OK must leave behind. The
// expected positions are list indexes, not stored values: pdm_filt 7 is expected as index 2.
struct stDSDCase {
    const char *cpName;
    const char *cpSettings;
    // What the controls show after realize.
    int iConv, iFilt;
    bool bDirect, bGain;
    int iIntegrator;
    // A non-null text must appear as a logged line. Null is the stricter case, as it demands that
    // no line starting with the dialog's prefix was logged.
    const char *cpLogged; // a '!' line, or null for none
    // The complete attribute set of the engine, so a lost foreign attribute such as "type" fails
    // the case as surely as a wrong value.
    Attributes mapAfterOK;
};

// WithParamInterface only adds GetParam(). The gtest base comes through DSDDialog, so the
// application setup and the log capture are shared with the plain tests.
class DSDTrees : public DSDDialog, public ::testing::WithParamInterface<stDSDCase> {};

TEST_P(DSDTrees, RealizeShowsAndOKWrites)
{
    const stDSDCase &Case = GetParam();
    auto pRoot = Settings(Case.cpSettings);
    clDialogDSDsettings Dialog;
    Dialog.XEConfig = pRoot.get();
    Dialog.realize();
    EXPECT_EQ(Dialog.comboBoxConversionType->currentIndex(), Case.iConv);
    EXPECT_EQ(Dialog.comboBoxNoiseFilter->currentIndex(), Case.iFilt);
    EXPECT_EQ(Dialog.checkBoxDirect->isChecked(), Case.bDirect);
    EXPECT_EQ(Dialog.checkBoxGain->isChecked(), Case.bGain);
    EXPECT_EQ(Dialog.comboBoxIntegrator->currentIndex(), Case.iIntegrator);
    if (Case.cpLogged != nullptr)
        EXPECT_TRUE(Log.Has('!', Case.cpLogged));
    else
        EXPECT_EQ(Log.CountPrefix("clDialogDSDsettings::"), 0U);

    // OK is pressed with no control touched, so whatever realize could not show must come out of
    // this click as it went in.
    Dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(EngineAttributes(*pRoot), Case.mapAfterOK);
}

// Expected after OK when the tree had no engine element, so the element has to be created as well.
// Conversion 5 is "poly-short-lin", and the other values match a ticked direct box, a clear gain
// box and the first entry of the two remaining lists.
const Attributes kDefaults = {{"direct_sdm", "1"},
                              {"dsd_6db", "0"},
                              {"pdm_conv", "5"},
                              {"pdm_filt", "0"},
                              {"sdm_integrator", "0"}};

// The cases separate what is shown from what is stored. For pdm_filt 6 no entry has that value, so
// the list shows index 0, yet "6" is expected back after OK. For pdm_conv "abc" the list shows
// index 5, and the four attributes beside it must still load: filter 8 appears as index 3. The
// last argument turns cpName into part of the test name, so each name must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DSDTrees,
    ::testing::Values(
        stDSDCase{"AllFive",
                  "<settings><engine type=\"wasapi\" pdm_conv=\"3\" pdm_filt=\"7\" "
                  "direct_sdm=\"0\" dsd_6db=\"1\" sdm_integrator=\"2\"/></settings>",
                  3,
                  2,
                  false,
                  true,
                  2,
                  nullptr,
                  {{"type", "wasapi"},
                   {"pdm_conv", "3"},
                   {"pdm_filt", "7"},
                   {"direct_sdm", "0"},
                   {"dsd_6db", "1"},
                   {"sdm_integrator", "2"}}},
        stDSDCase{"NoGainAttribute",
                  "<settings><engine pdm_conv=\"3\" pdm_filt=\"7\"/></settings>",
                  3,
                  2,
                  true,
                  false,
                  0,
                  nullptr,
                  {{"pdm_conv", "3"},
                   {"pdm_filt", "7"},
                   {"direct_sdm", "1"},
                   {"dsd_6db", "0"},
                   {"sdm_integrator", "0"}}},
        stDSDCase{"FilterSixNotOffered",
                  "<settings><engine pdm_conv=\"1\" pdm_filt=\"6\" dsd_6db=\"0\"/></settings>",
                  1,
                  0,
                  true,
                  false,
                  0,
                  "clDialogDSDsettings::realize(): pdm_filt 6 matches no entry",
                  {{"pdm_conv", "1"},
                   {"pdm_filt", "6"},
                   {"direct_sdm", "1"},
                   {"dsd_6db", "0"},
                   {"sdm_integrator", "0"}}},
        stDSDCase{"FilterNineUnknown",
                  "<settings><engine pdm_filt=\"9\"/></settings>",
                  5,
                  0,
                  true,
                  false,
                  0,
                  "clDialogDSDsettings::realize(): pdm_filt 9 matches no entry",
                  {{"pdm_conv", "5"},
                   {"pdm_filt", "9"},
                   {"direct_sdm", "1"},
                   {"dsd_6db", "0"},
                   {"sdm_integrator", "0"}}},
        stDSDCase{"ConversionNotAnInteger",
                  "<settings><engine pdm_conv=\"abc\" pdm_filt=\"8\" direct_sdm=\"0\" "
                  "dsd_6db=\"1\" sdm_integrator=\"1\"/></settings>",
                  5,
                  3,
                  false,
                  true,
                  1,
                  "clDialogDSDsettings::realize(): clString::ToInt(): not an integer",
                  {{"pdm_conv", "abc"},
                   {"pdm_filt", "8"},
                   {"direct_sdm", "0"},
                   {"dsd_6db", "1"},
                   {"sdm_integrator", "1"}}},
        stDSDCase{"NoDirectSDM",
                  "<settings><engine dsd_6db=\"1\"/></settings>",
                  5,
                  0,
                  true,
                  true,
                  0,
                  nullptr,
                  {{"pdm_conv", "5"},
                   {"pdm_filt", "0"},
                   {"direct_sdm", "1"},
                   {"dsd_6db", "1"},
                   {"sdm_integrator", "0"}}},
        stDSDCase{"NoEngine", "<settings><log enabled=\"1\"/></settings>", 5, 0, true, false, 0,
                  "clDialogDSDsettings::realize(): clXmlElement::GetElement(): not found",
                  kDefaults}),
    [](const ::testing::TestParamInfo<stDSDCase> &Info) { return Info.param.cpName; });

// The counterpart of the kept values: once the user picks an entry, that choice must win over the
// stored text.
TEST_F(DSDDialog, AChangedControlReplacesAValueItCouldNotShow)
{
    auto pRoot = Settings("<settings><engine pdm_conv=\"x\" pdm_filt=\"6\"/></settings>");
    clDialogDSDsettings Dialog;
    Dialog.XEConfig = pRoot.get();
    Dialog.realize();
    // Both picks differ from what is on show, since values like these leave the lists at 5 and 0
    // as in the cases above. Choosing the index already shown would be no change to a QComboBox.
    Dialog.comboBoxConversionType->setCurrentIndex(0);
    Dialog.comboBoxNoiseFilter->setCurrentIndex(3);
    Dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    const Attributes mapAfter = EngineAttributes(*pRoot);
    // Index 0 of the conversion list stands for 0, while index 3 of the filter list is "wec" and
    // stands for 8, so the second check also proves that the item data is written and not the
    // index. at() throws if the attribute is missing, which gtest reports as a failure.
    EXPECT_EQ(mapAfter.at("pdm_conv"), "0");
    EXPECT_EQ(mapAfter.at("pdm_filt"), "8");
}

// Two controls are changed first, so a dialog that wrote on each change instead of on OK would
// fail here.
TEST_F(DSDDialog, CancelWritesNothing)
{
    const char *const cpTree = "<settings><engine pdm_conv=\"3\" pdm_filt=\"6\"/></settings>";
    auto pRoot = Settings(cpTree);
    clDialogDSDsettings Dialog;
    Dialog.XEConfig = pRoot.get();
    Dialog.realize();
    Dialog.comboBoxConversionType->setCurrentIndex(0);
    Dialog.checkBoxGain->setChecked(true);
    Dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    // The exact comparison also shows that realize adds no defaults to the tree: the three
    // attributes absent at the start are still absent.
    EXPECT_EQ(EngineAttributes(*pRoot), (Attributes{{"pdm_conv", "3"}, {"pdm_filt", "6"}}));
}
