// The speaker set-up dialog: the "speakers" element through realize and OK
// (rows and values it does not show kept), the level controls following each
// other, and the engine calls they make, recorded by an engine whose three
// operations only note what they were handed.
#include "gui/dialogs/dialogspeakersetup.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "foundation/xml.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"

namespace {

// Records the dialog's engine calls instead of making them.
class clRecordingEngine : public clAurivaleEngine {
public:
    explicit clRecordingEngine(clXmlElement *pSettings) : clAurivaleEngine(pSettings) {}
    void SetChannelGains(const double *dpGainsDB, size_t sizeCount) override
    {
        vecCalls.push_back("gains");
        // Copies the values, since the caller's array may be gone by the time a test looks at
        // them. Until a test clears vecGains, it holds one vector for each "gains" in vecCalls, in
        // the same order.
        vecGains.emplace_back(dpGainsDB, dpGainsDB + sizeCount);
    }
    void PlayTestSignal(int32_t lTrack) override
    {
        vecCalls.push_back("test " + std::to_string(lTrack));
    }
    void Stop() override { vecCalls.push_back("stop"); }

    // Calls of all three kinds share this list, so a test can check their order against each other
    // as well as their number.
    std::vector<std::string> vecCalls;
    std::vector<std::vector<double>> vecGains;
};

// The rows as "speaker: attr=value ...", in document order.
std::vector<std::string> Rows(const clXmlElement &Speakers)
{
    std::vector<std::string> vecOut;
    for (const clXmlElement *pChild : Speakers.listElements) {
        std::string strRow = std::string(pChild->strName.c_str()) + ":";
        // The map runs by attribute name, so a row stored as channel, level, distance comes out as
        // channel, distance, level.
        for (const auto &Entry : pChild->mapAttributes)
            strRow += std::string(" ") + Entry.first.c_str() + "=" + Entry.second.c_str();
        vecOut.push_back(strRow);
    }
    return vecOut;
}

// Must match the text Rows() builds, attributes in name order: Row(2, "1500", "-7.3") gives
// "speaker: channel=2 distance=1500 level=-7.3". The values are text because the spelling in the
// file counts: "-7" and "-7.0" would differ.
std::string Row(int iChannel, const char *cpDistance, const char *cpLevel)
{
    return std::string("speaker: channel=") + std::to_string(iChannel) + " distance=" + cpDistance +
           " level=" + cpLevel;
}

// A base class rather than a member: bases are constructed before the fixture's members, so the Qt
// application exists before Dialog creates its first widget.
struct clQtFirst {
    clQtFirst() { test_qt_application(); }
};

class SpeakerSetupDialog : public ::testing::Test, protected clQtFirst {
protected:
    void SetUp() override { Dialog.pEngine = &Engine; }

    void Open(const char *cpElement)
    {
        // The element has to be filled and handed over before realize(), which takes the shown
        // values from it.
        Element.ParseString(cpElement);
        Dialog.XESpeakers = &Element;
        Dialog.realize();
    }
    void PressOK() { Dialog.Form.buttonBox->button(QDialogButtonBox::Ok)->click(); }
    std::string Attribute(const char *cpName) const
    {
        auto It = Element.mapAttributes.find(cpName);
        return It == Element.mapAttributes.end() ? "<none>" : It->second.c_str();
    }

    // The order of the members matters. Engine is given the address of EngineSettings, and Dialog
    // holds pointers to Engine and Element, so Dialog comes last and is destroyed first, while
    // both still exist.
    LogCapture Log;
    clXmlElement EngineSettings{"engine"};
    clRecordingEngine Engine{&EngineSettings};
    clXmlElement Element{"speakers"};
    clDialogSpeakerSetup Dialog;
};

} // namespace

TEST_F(SpeakerSetupDialog, AnEmptyElementOpensAtZeroAndOKWritesEightRows)
{
    Open("<speakers/>");
    for (int i = 0; i < clDialogSpeakerSetup::kChannels; i++) {
        EXPECT_EQ(Dialog.pSliderLevel[i]->value(), 0);
        EXPECT_TRUE(Dialog.pSliderLevel[i]->invertedAppearance());
        EXPECT_EQ(Dialog.pSpinLevel[i]->value(), 0.0);
        EXPECT_EQ(Dialog.pSpinDistance[i]->value(), 0.0);
    }
    EXPECT_FALSE(Dialog.Form.checkBoxEnabled->isChecked());
    EXPECT_EQ(Dialog.Form.checkBoxTestTone->checkState(), Qt::Unchecked);
    EXPECT_EQ(Dialog.size(), QSize(393, 658));
    PressOK();
    EXPECT_EQ(Attribute("enabled"), "0");
    std::vector<std::string> vecExpected;
    for (int i = 0; i < 8; i++)
        vecExpected.push_back(Row(i, "0", "0"));
    EXPECT_EQ(Rows(Element), vecExpected);
    // Opening the dialog and pressing OK with nothing changed must not reach the engine at all.
    EXPECT_TRUE(Engine.vecCalls.empty());
}

// The slider counts half decibels downwards from 0: -3.5 dB is 7, and -7.3 dB (14.6 steps) is cut
// to 14 while the box still shows -7.3. Values beyond the range of 0 to -20 dB are shown at its
// end, so -30 gives slider 40 and box -20.
TEST_F(SpeakerSetupDialog, LevelsAreShownAndHandedOverAsTheBoxesShowThemAndKeptWhenUntouched)
{
    struct {
        const char *cpStored;
        int iSlider;
        double dShown;
        const char *cpWritten;
    } const aCases[] = {
        {"-7.3", 14, -7.3, "-7.3"},
        {"-30", 40, -20.0, "-30"},
        {"6", 0, 0.0, "6"},
        {"-3.5", 7, -3.5, "-3.5"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpStored);
        clXmlElement Speakers("speakers");
        Speakers.ParseString(std::string("<speakers><speaker channel=\"2\" level=\"") +
                             Case.cpStored + "\" distance=\"1500\"/></speakers>");
        clDialogSpeakerSetup Speaker;
        Speaker.XESpeakers = &Speakers;
        Speaker.pEngine = &Engine;
        Speaker.realize();
        EXPECT_EQ(Speaker.pSliderLevel[2]->value(), Case.iSlider);
        EXPECT_DOUBLE_EQ(Speaker.pSpinLevel[2]->value(), Case.dShown);
        EXPECT_DOUBLE_EQ(Speaker.pSpinDistance[2]->value(), 1000.0);
        // The four dialogs share one engine, so the gains of the case before have to go first.
        Engine.vecGains.clear();
        Speaker.Form.checkBoxTestTone->click();
        ASSERT_FALSE(Engine.vecGains.empty());
        // The engine gets the limited level, -20 for a stored -30, although OK below still writes
        // "-30".
        EXPECT_DOUBLE_EQ(Engine.vecGains.back()[2], Case.dShown);
        Speaker.Form.buttonBox->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(Rows(Speakers).size(), 8u);
        // The stored row stays in front with its own text, even the distance 1500 that the box
        // shows as 1000. The seven missing channels follow it.
        EXPECT_EQ(Rows(Speakers)[0], Row(2, "1500", Case.cpWritten));
    }
}

TEST_F(SpeakerSetupDialog, OneSliderStepLowersBoxAndEngineByHalfADecibel)
{
    Open("<speakers><speaker channel=\"1\" level=\"-2\" distance=\"0\"/></speakers>");
    // From -2 dB the slider goes from 4 to 5, which is -2.5 dB. The step leads to two engine
    // calls, and neither may still carry the old -2.
    Dialog.pSliderLevel[1]->setValue(Dialog.pSliderLevel[1]->value() + 1);
    EXPECT_DOUBLE_EQ(Dialog.pSpinLevel[1]->value(), -2.5);
    ASSERT_EQ(Engine.vecCalls, (std::vector<std::string>{"gains", "gains"}));
    for (const std::vector<double> &vecGains : Engine.vecGains) {
        ASSERT_EQ(vecGains.size(), 8u);
        EXPECT_DOUBLE_EQ(vecGains[1], -2.5);
    }
    // A typed level moves the slider, which puts the box on its 0.5 dB step:
    // every call hands the engine the level the box ends on.
    Engine.vecGains.clear();
    Dialog.pSpinLevel[4]->setValue(-7.3);
    EXPECT_EQ(Dialog.pSliderLevel[4]->value(), 14);
    EXPECT_DOUBLE_EQ(Dialog.pSpinLevel[4]->value(), -7.0);
    ASSERT_FALSE(Engine.vecGains.empty());
    EXPECT_DOUBLE_EQ(Engine.vecGains.back()[4], -7.0);
    EXPECT_DOUBLE_EQ(Engine.vecGains.back()[1], -2.5);
    PressOK();
    EXPECT_EQ(Rows(Element)[0], Row(1, "0", "-2.5"));
    // Channel 1 was stored and stays first, then come 0, 2, 3 and 4, so channel 4 is at index 4
    // here. Its box was changed, so the level it ended on is written, not the typed -7.3.
    EXPECT_EQ(Rows(Element)[4], Row(4, "0", "-7"));
}

// The box has three states, so the third click brings it back to unchecked. Each start of a signal
// is followed by the gains, the stop is not.
TEST_F(SpeakerSetupDialog, TheTestToneClicksRotateThenPlayAllThenStop)
{
    Open("<speakers><speaker channel=\"0\" level=\"-4\" distance=\"0\"/></speakers>");
    Dialog.Form.checkBoxTestTone->click();
    Dialog.Form.checkBoxTestTone->click();
    Dialog.Form.checkBoxTestTone->click();
    EXPECT_EQ(Engine.vecCalls,
              (std::vector<std::string>{"test 2", "gains", "test 1", "gains", "stop"}));
    ASSERT_EQ(Engine.vecGains.size(), 2u);
    for (const std::vector<double> &vecGains : Engine.vecGains)
        EXPECT_EQ(vecGains, (std::vector<double>{-4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SpeakerSetupDialog, CancelUntouchedCallsNoEngineAndLeavesTheElement)
{
    const char *cpStored = "<speakers enabled=\"1\"><speaker channel=\"0\" level=\"-1\" "
                           "distance=\"20\"/></speakers>";
    Open(cpStored);
    EXPECT_TRUE(Dialog.Form.checkBoxEnabled->isChecked());
    Dialog.Form.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_TRUE(Engine.vecCalls.empty());
    // Still one row: the missing channels are added by OK only.
    EXPECT_EQ(Rows(Element), (std::vector<std::string>{Row(0, "20", "-1")}));
    EXPECT_EQ(Attribute("enabled"), "1");
}

TEST_F(SpeakerSetupDialog, OtherChannelsUnreadableRowsAndUnknownAttributesSurviveOK)
{
    Open("<speakers enabled=\"x\" mode=\"a\">"
         "<speaker channel=\"9\" level=\"-1\" distance=\"1\"/>"
         "<speaker channel=\"1\" level=\"-5\"/>"
         "<speaker channel=\"3\" level=\"-6\" distance=\"40\" note=\"n\"/>"
         "<speaker channel=\"20\" level=\"-2\" distance=\"2\"/>"
         "<speaker channel=\"3\" level=\"-8\" distance=\"30\"/>"
         "</speakers>");
    EXPECT_EQ(Log.CountPrefix("clDialogSpeakerSetup::realize(): "), 2u);
    EXPECT_DOUBLE_EQ(Dialog.pSpinLevel[1]->value(), 0.0);
    EXPECT_DOUBLE_EQ(Dialog.pSpinLevel[3]->value(), -8.0);
    PressOK();
    EXPECT_EQ(Attribute("enabled"), "x");
    EXPECT_EQ(Attribute("mode"), "a");
    const std::vector<std::string> vecRows = Rows(Element);
    // Channels 9 and 20 and the row without a distance stay as they are. Of the two rows for
    // channel 3 the later one stays, in its place, and the earlier one goes together with its
    // note. Channel 1 had no readable row, so it gets a new one beside the old, which makes four
    // kept rows and seven new ones.
    const std::vector<std::string> vecExpected = {
        Row(9, "1", "-1"),  "speaker: channel=1 level=-5",
        Row(20, "2", "-2"), Row(3, "30", "-8"),
        Row(0, "0", "0"),   Row(1, "0", "0"),
        Row(2, "0", "0"),   Row(4, "0", "0"),
        Row(5, "0", "0"),   Row(6, "0", "0"),
        Row(7, "0", "0"),
    };
    EXPECT_EQ(vecRows, vecExpected);
    // A changed box writes its value.
    clXmlElement Speakers("speakers");
    Speakers.ParseString("<speakers enabled=\"x\"/>");
    clDialogSpeakerSetup Speaker;
    Speaker.XESpeakers = &Speakers;
    Speaker.pEngine = &Engine;
    Speaker.realize();
    // "x" was shown as unchecked, so a single click turns the box on and OK replaces the text it
    // would otherwise have kept.
    Speaker.Form.checkBoxEnabled->click();
    Speaker.Form.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(std::string(Speakers.mapAttributes.find("enabled")->second.c_str()), "1");
}
