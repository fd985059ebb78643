// The window's conversion lists with the real engine: the lists per mode,
// the automatic mode, the rate list, the settings' defaults, the remote
// listings, and a mode change while playing.
#include "gui/mainwindow.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/rateformat.h"
#include "gui/remote/controlserver.h"
#include "outputs/miniengine.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/control_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_core_app.h"
#include "tests/support/window_fixture.h"

namespace {

using tItems = std::vector<std::pair<QString, int>>;

// The lists as the listener sees them, in row order.
const tItems kFilters = {
    {"none", 0},
    {"IIR", 1},
    {"FIR", 2},
    {"asymFIR", 3},
    {"minphaseFIR", 4},
    {"FFT", 5},
    {"poly-sinc", 6},
    {"poly-sinc-mp", 7},
    {"poly-sinc-short", 8},
    {"poly-sinc-short-mp", 9},
    {"poly-sinc-hb", 14},
    {"poly-sinc-ext", 15},
    {"poly-sinc-ext2", 24},
    {"poly-sinc-mqa", 18},
    {"poly-sinc-mqa-mp", 19},
    {"poly-sinc-xtr", 21},
    {"poly-sinc-xtr-mp", 22},
    {"ASRC", 10},
    {"polynomial-1", 11},
    {"polynomial-2", 12},
    {"minringFIR", 13},
    {"minringFIR-mp", 20},
    {"closed-form", 16},
    {"closed-form-fast", 17},
    {"closed-form-M", 23},
    {"sinc-M", 25},
};
// The same name carries a different value here than in the PCM list: "poly-sinc" is 6 in kFilters
// and 0 in this one. Value and row differ as well, so value 6, "poly-sinc-2s", sits in row 11.
// Tests that select or check by row must not mix the two up.
const tItems kOversamplings = {
    {"poly-sinc", 0},          {"poly-sinc-mp", 1},      {"poly-sinc-short", 2},
    {"poly-sinc-short-mp", 3}, {"poly-sinc-hb", 5},      {"poly-sinc-ext", 11},
    {"poly-sinc-ext2", 22},    {"poly-sinc-mqa", 14},    {"poly-sinc-mqa-mp", 15},
    {"poly-sinc-xtr", 17},     {"poly-sinc-xtr-mp", 18}, {"poly-sinc-2s", 6},
    {"poly-sinc-mp-2s", 7},    {"poly-sinc-shrt-2s", 8}, {"poly-sinc-shrt-mp-2s", 9},
    {"poly-sinc-hb-2s", 10},   {"poly-sinc-xtr-2s", 19}, {"poly-sinc-xtr-mp-2s", 20},
    {"minringFIR", 4},         {"minringFIR-mp", 16},    {"closed-form", 12},
    {"closed-form-fast", 13},  {"closed-form-16M", 21},  {"sinc-M", 23},
};
// Rows are not in value order: value 5, "TPDF", sits in row 6 and value 6, "shaped", comes last in
// row 8.
const tItems kDithers = {{"none", 0}, {"NS1", 1},  {"NS4", 2},    {"NS5", 7},   {"NS9", 3},
                         {"RPDF", 4}, {"TPDF", 5}, {"Gauss1", 8}, {"shaped", 6}};
// Shown in the dither combo while the window is in SDM mode. Value 6, "ASDM7", is in row 4.
const tItems kModulators = {{"DSD5", 0},        {"DSD5v2", 1},       {"ASDM5", 5},
                            {"DSD7", 2},        {"ASDM7", 6},        {"DSD5v2 256+fs", 3},
                            {"DSD7 256+fs", 4}, {"AMSDM7 512+fs", 7}};
// What both the filter and the dither combo hold in the automatic mode: one placeholder item whose
// value -1 matches no real filter, dither or modulator.
const tItems kDefault = {{"Default", -1}};

// The capture endpoint with SDM as DoP; the defaults as the settings file
// writes them, with the attributes given.
std::string Engine(const std::string &strDefaults = "", const std::string &strEngine = "",
                   const std::string &strOutput = "<wasapi endpoint=\"capture\" pack_sdm=\"1\"/>")
{
    // The caller's attributes come after the fixed ones, so an override such as filter="2" makes
    // the name appear twice in the same element. The tests that pass overrides expect the later
    // value to win. strEngine goes into the engine tag itself, for attributes such as direct_sdm.
    return "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\" " + strEngine + ">" + strOutput +
           "<defaults filter=\"6\" oversampling=\"6\" dither=\"5\" modulator=\"6\" "
           "samplerate=\"192000\" bitrate=\"5644800\" " +
           strDefaults + "/></engine>";
}

// Turns a combo into comparable pairs of label and value in row order, so one EXPECT_EQ checks
// names, values, order and length together. An item whose data is not a number would read as 0.
tItems Items(const QComboBox *pCombo)
{
    tItems vecItems;
    for (int i = 0; i < pCombo->count(); i++)
        vecItems.emplace_back(pCombo->itemText(i), pCombo->itemData(i).toInt());
    return vecItems;
}

// Gives each test a fresh window and a captured log. A test normally calls Start() with settings
// text, drives the combos or slots, and then judges the result by the widgets and by the log lines
// written since a mark. The mark is the log's size taken just before the step under test, which
// keeps lines from the set-up out of the comparison.
class WindowMenus : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        // The application has to exist before any widget is made, hence the order of these two
        // calls. No settings are loaded here, since each test brings its own.
        SetUpApplication();
        MakeWindow();
    }
    void TearDown() override { EndWindow(); }
    // A window on these settings with its engine (in PCM mode) and, unless
    // bSource is false, the engine's stereo test signal as its source.
    void Start(const std::string &strEngine, bool bSource = true)
    {
        // The settings file has to be in place before the window's set-up calls run, and
        // createEngine() comes last because the engine is built from those settings. A failed
        // assertion in this helper returns from Start() alone; the test body that called it
        // carries on.
        TempDir::WriteBytes(Root / "settings.xml",
                            "<?xml version=\"1.0\"?>\n<settings>" + strEngine +
                                "<interface verbose_fs=\"0\"/></settings>\n");
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->createEngine();
        ASSERT_NE(pWindow->engine(), nullptr);
        if (bSource) {
            // The source gives the rate list its base: with 44.1 kHz stereo the list can be worked
            // out. Tests that pass bSource as false have to call refreshRates() themselves.
            ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_NOISE, "stereo"));
            // As the track list does for a new source.
            pWindow->refreshRates();
        }
    }
    // Returns a reference into the window's live settings tree, the engine element itself when no
    // child is named. A change made through it has no effect on the widgets until the test calls
    // setDefaults().
    clXmlElement &Settings(const char *cpChild = nullptr)
    {
        clXmlElement &Engine = pWindow->settingsTree()->GetElement("engine");
        return cpChild == nullptr ? Engine : Engine.GetElement(cpChild);
    }
    // The log's messages from line sizeFrom on.
    std::vector<std::string> Since(size_t sizeFrom) const
    {
        std::vector<std::string> vecTexts = Log.Texts();
        // The count is clamped to the log's length, so a mark at or past the end gives an empty
        // list instead of erasing beyond it.
        vecTexts.erase(vecTexts.begin(), vecTexts.begin() + std::min(sizeFrom, vecTexts.size()));
        return vecTexts;
    }
    // The conversion calls that reached the engine from line sizeFrom on.
    std::vector<std::string> Calls(size_t sizeFrom) const
    {
        // Keeps log order, so back() on the result is the latest conversion call. No prefix here
        // begins another one, so a line is taken at most once. The last prefix leaves out the
        // closing word of its message and therefore matches "Automatic output rate switching
        // enabled".
        std::vector<std::string> vecCalls;
        for (const std::string &strText : Since(sizeFrom))
            for (const char *cpPrefix :
                 {"Set filter: ", "Set oversampling: ", "Set dither: ", "Set modulator: ",
                  "Requested output rate: ", "Automatic output rate switching"})
                if (strText.rfind(cpPrefix, 0) == 0) vecCalls.push_back(strText);
        return vecCalls;
    }
    // The last message that begins with the prefix ("" for none).
    std::string Last(const std::string &strPrefix) const
    {
        // Searches the whole log without a mark, so the answer may stem from an earlier step if
        // the latest one logged nothing. Use Since() or Calls() where that difference matters.
        std::string strLast;
        for (const std::string &strText : Log.Texts())
            if (strText.compare(0, strPrefix.size(), strPrefix) == 0) strLast = strText;
        return strLast;
    }
    QAction *Action(int iIndex) const { return pWindow->toolbarAction(iIndex); }
    void SelectRate(int iRate)
    {
        // findData() gives -1 for a rate that is not listed, and row 0 is "Auto", so a row above 0
        // proves that a real rate was found. Selecting the row that is already current emits no
        // change signal and reaches no slot.
        const int iRow = pWindow->comboBoxRate->findData(iRate);
        ASSERT_GT(iRow, 0) << iRate;
        pWindow->comboBoxRate->setCurrentIndex(iRow);
    }

    // Plays the test signal and waits until the engine thread runs and has
    // logged the whole set-up of its chain (its last line is the ratio), so
    // that later log lines are the test's own.
    bool PlayTestSignal()
    {
        // Counted before Play(), so that the ratio line of an earlier playback in the same test
        // cannot pass for this one's.
        const size_t sizeSetUps = Log.CountPrefix("Playback engine ratio: ");
        pWindow->engine()->Play(1, false);
        // Waits for both the state and a new ratio line, for at most 2000 rounds of 10 ms, about
        // 20 seconds. QTest::qWait keeps the event loop running meanwhile, which a plain sleep
        // would not.
        for (int i = 0; i < 2000 && (pWindow->engine()->GetState() != STATE_PLAYING ||
                                     Log.CountPrefix("Playback engine ratio: ") == sizeSetUps);
             i++)
            QTest::qWait(10);
        // Both conditions are tested again because the loop also ends when its rounds run out; a
        // timeout therefore returns false and the caller's ASSERT_TRUE stops the test.
        return pWindow->engine()->GetState() == STATE_PLAYING &&
               Log.CountPrefix("Playback engine ratio: ") > sizeSetUps;
    }

    // Collects the program's own log, which serves as the record of what reached the engine.
    LogCapture Log;
    // Collects Qt's messages separately; the rate test looks here for the debug line with the
    // chosen and the last rate.
    QtMessageCapture Messages;
};

} // namespace

// Walks through the modes in one window and checks after each switch that lists, current rows,
// tooltips, enabled states and the engine's SDM flag agree.
TEST_F(WindowMenus, EachModeHasItsLists)
{
    Start(Engine());
    ASSERT_EQ(pWindow->comboBoxMode->currentIndex(), 1);
    struct Case {
        int iModeRow;
        const tItems *pFilters, *pDithers;
        const char *cpFilterTip, *cpDitherTip;
        int iFilterRow, iDitherRow; // the remembered values' items
        bool bEnabled;
    };
    // The expected rows follow from the default settings: filter 6 is row 6 and dither 5 is row 6
    // in PCM, oversampling 6 is row 11 and modulator 6 is row 4 in SDM. PCM appears twice: first
    // as the state after the start, where selecting row 1 changes nothing, and again at the end,
    // to show that the lists and selections come back after the automatic mode emptied them.
    const Case aCases[] = {
        {1, &kFilters, &kDithers, "Resampling filter", "Dithering/noise-shaping algorithm", 6, 6,
         true},
        {2, &kOversamplings, &kModulators, "Oversampling filter", "Modulator type", 11, 4, true},
        {0, &kDefault, &kDefault, nullptr, nullptr, 0, 0, false},
        {1, &kFilters, &kDithers, "Resampling filter", "Dithering/noise-shaping algorithm", 6, 6,
         true},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.iModeRow);
        pWindow->comboBoxMode->setCurrentIndex(C.iModeRow);
        EXPECT_EQ(Items(pWindow->comboBoxResampling), *C.pFilters);
        EXPECT_EQ(Items(pWindow->comboBoxDither), *C.pDithers);
        EXPECT_EQ(pWindow->comboBoxResampling->currentIndex(), C.iFilterRow);
        EXPECT_EQ(pWindow->comboBoxDither->currentIndex(), C.iDitherRow);
        // The automatic mode's row has null tips, and the tooltips are left unchecked there.
        if (C.cpFilterTip != nullptr) {
            EXPECT_EQ(pWindow->comboBoxResampling->toolTip(), C.cpFilterTip);
            EXPECT_EQ(pWindow->comboBoxDither->toolTip(), C.cpDitherTip);
        }
        EXPECT_EQ(pWindow->comboBoxResampling->isEnabled(), C.bEnabled);
        EXPECT_EQ(pWindow->comboBoxDither->isEnabled(), C.bEnabled);
        EXPECT_EQ(pWindow->comboBoxRate->isEnabled(), C.bEnabled);
        EXPECT_EQ(pWindow->engine()->GetSDM(), C.iModeRow == 2);
    }
}

TEST_F(WindowMenus, AutoHandsTheEngineTheRememberedValues)
{
    // Each override differs from the default in Engine(), so the values found in the log must come
    // from the settings and not from a fallback. For filter it is 2 against 6, for modulator 7
    // against 6.
    Start(Engine("filter=\"2\" oversampling=\"0\" dither=\"1\" modulator=\"7\""));
    pWindow->comboBoxMode->setCurrentIndex(2);
    const QString strRatesBefore = pWindow->comboBoxRate->itemText(1);
    const size_t sizeMark = Log.Lines().size();
    pWindow->comboBoxMode->setCurrentIndex(0);
    // Drops everything before "AutoSDM enabled", so calls made earlier in the switch cannot
    // satisfy the checks below. If that line is missing, the result is empty and each expected
    // line is reported as absent.
    const std::vector<std::string> vecAfterStop = [&] {
        std::vector<std::string> vecTexts = Since(sizeMark);
        const auto it = std::find(vecTexts.begin(), vecTexts.end(), "AutoSDM enabled");
        return std::vector<std::string>(it, vecTexts.end());
    }();
    const std::vector<std::string> vecExpected = {
        "AutoSDM enabled", "Set filter: 2",    "Set oversampling: 0",
        "Set dither: 1",   "Set modulator: 7", "Automatic output rate switching enabled"};
    // Checks presence, not order: apart from "AutoSDM enabled", which opens the trimmed list, the
    // calls may come in any sequence.
    for (const std::string &strLine : vecExpected)
        EXPECT_NE(std::find(vecAfterStop.begin(), vecAfterStop.end(), strLine), vecAfterStop.end())
            << strLine;
    EXPECT_FALSE(pWindow->engine()->GetSDM());
    EXPECT_TRUE(pWindow->engine()->GetAutoSDM());
    // The rate list stays as it was.
    EXPECT_EQ(pWindow->comboBoxRate->itemText(1), strRatesBefore);
    // The conversion slots do nothing in this mode.
    const size_t sizeAuto = Log.Lines().size();
    // The slots are called directly because the combos are disabled here and hold a single item,
    // so no selection could change. The check below is strict: not one new log line of any kind
    // may appear.
    pWindow->resamplerChanged(0);
    pWindow->ditherChanged(0);
    EXPECT_EQ(Since(sizeAuto), std::vector<std::string>());
}

TEST_F(WindowMenus, ARefillReachesNoSlot)
{
    Start(Engine());
    SelectRate(192000);
    // Each refill makes its own one engine call, and no slot runs for the
    // selection it makes while filling (a slot would refill the rate list).
    struct Case {
        std::function<void()> fnRefill;
        std::vector<std::string> vecLines;
    };
    // The arguments of updateRates() are the filter and dither values from the settings, 6 and 5.
    // Comparing the whole list of calls catches both a missing call and an additional one from a
    // slot.
    const Case aCases[] = {
        {[&] { pWindow->updateResamplers(); }, {"Set filter: 6"}},
        {[&] { pWindow->updateDithers(); }, {"Set dither: 5"}},
        {[&] { pWindow->updateRates(6, 5); }, {"Requested output rate: 192000"}},
    };
    for (const Case &C : aCases) {
        const size_t sizeMark = Log.Lines().size();
        C.fnRefill();
        EXPECT_EQ(Calls(sizeMark), C.vecLines);
    }
    // The chosen rate has to survive all the refills, although each rebuild of the rate list makes
    // its selection anew.
    EXPECT_EQ(pWindow->comboBoxRate->currentData().toInt(), 192000);
}

TEST_F(WindowMenus, TheRateListHoldsReachableRatesAndKeepsTheChoice)
{
    Start(Engine());
    // poly-sinc from 44.1 kHz: every listed rate is reachable, labelled in
    // engineering form.
    const tItems vecPolySinc = Items(pWindow->comboBoxRate);
    // Guards the reads of row 0 and makes sure the loop below checks at least one real rate.
    ASSERT_GE(vecPolySinc.size(), 2u);
    EXPECT_EQ(vecPolySinc[0], std::make_pair(QString("Auto"), 0));
    for (size_t i = 1; i < vecPolySinc.size(); i++) {
        EXPECT_TRUE(pWindow->engine()->IsRatePossiblePCM(unsigned(vecPolySinc[i].second), 6));
        EXPECT_EQ(vecPolySinc[i].first, formatEngineering(vecPolySinc[i].second));
    }
    EXPECT_NE(
        std::find(vecPolySinc.begin(), vecPolySinc.end(), std::make_pair(QString("192k"), 192000)),
        vecPolySinc.end());
    // "none" reaches the source rate alone.
    pWindow->comboBoxResampling->setCurrentIndex(0);
    // Selecting a filter refills the rate list at once, so the combo can be read straight after.
    // "none" cannot resample, which leaves the 44.1 kHz of the source.
    EXPECT_EQ(Items(pWindow->comboBoxRate), (tItems{{"Auto", 0}, {"44.1k", 44100}}));
    pWindow->comboBoxResampling->setCurrentIndex(6);
    EXPECT_EQ(Items(pWindow->comboBoxRate), vecPolySinc);

    // The listener's 192 kHz ...
    SelectRate(192000);
    EXPECT_EQ(Last("Requested output rate: "), "Requested output rate: 192000");
    // ... falls back to the automatic rate under FIR (whole even ratios only) ...
    pWindow->comboBoxResampling->setCurrentIndex(2);
    // The multiples of 44.1 kHz are 2, 4, 8, 16 and 32, ending at 1411200. 192000 / 44100 is about
    // 4.35, no whole ratio, so the listener's rate is missing from this list.
    EXPECT_EQ(Items(pWindow->comboBoxRate), (tItems{{"Auto", 0},
                                                    {"88.2k", 88200},
                                                    {"176.4k", 176400},
                                                    {"352.8k", 352800},
                                                    {"705.6k", 705600},
                                                    {"1.4112M", 1411200}}));
    EXPECT_EQ(pWindow->comboBoxRate->currentIndex(), 0);
    // The latest conversion call in the entire log. The engine has to hear about the fallback too,
    // or it would keep asking for 192 kHz while the combo shows "Auto".
    EXPECT_EQ(Calls(0).back(), "Automatic output rate switching enabled");
    // ... and comes back with the next filter that reaches it.
    Messages.Clear();
    // The captured Qt messages were cleared just before, so the debug line checked below belongs
    // to this filter change and not to the earlier selection.
    pWindow->comboBoxResampling->setCurrentIndex(6);
    EXPECT_EQ(pWindow->comboBoxRate->currentData().toInt(), 192000);
    EXPECT_EQ(Calls(0).back(), "Requested output rate: 192000");
    EXPECT_TRUE(Messages.Has(QtDebugMsg, "iSetRate=192000, iLastRate=192000"));
    // A dither change keeps it too.
    pWindow->comboBoxDither->setCurrentIndex(0);
    EXPECT_EQ(pWindow->comboBoxRate->currentData().toInt(), 192000);

    // SDM: the rates the modulator reaches, by family and multiple.
    pWindow->comboBoxMode->setCurrentIndex(2);
    const tItems vecSDM = Items(pWindow->comboBoxRate);
    ASSERT_GE(vecSDM.size(), 2u);
    EXPECT_EQ(vecSDM[0], std::make_pair(QString("Auto"), 0));
    for (size_t i = 1; i < vecSDM.size(); i++) {
        // The two sixes are separate values: oversampling 6, "poly-sinc-2s", and modulator 6,
        // "ASDM7". The modulator counts here because it limits the reachable rates.
        EXPECT_TRUE(pWindow->engine()->IsRatePossibleSDM(unsigned(vecSDM[i].second), 6, 6));
        EXPECT_EQ(vecSDM[i].first, formatSampleRate(unsigned(vecSDM[i].second)));
    }
    // 2822400 is 44100 times 64, which gives the label "44.1k x64".
    EXPECT_NE(
        std::find(vecSDM.begin(), vecSDM.end(), std::make_pair(QString("44.1k x64"), 2822400)),
        vecSDM.end());
    // The 192 kHz chosen in PCM mode does not carry over into SDM mode, where row 0, "Auto", is
    // current.
    EXPECT_EQ(pWindow->comboBoxRate->currentIndex(), 0);
}

TEST_F(WindowMenus, AnOutputWithoutRatesOffersAutoAlone)
{
    Start("<engine type=\"null\" channels=\"2\" pdm_conv=\"10\"><defaults/></engine>", false);
    // The precondition of the test: if this output did report rates, a list with "Auto" alone
    // would prove nothing.
    ASSERT_TRUE(pWindow->engine()->GetOutputEngine()->vecRates.empty());
    pWindow->refreshRates();
    EXPECT_EQ(Items(pWindow->comboBoxRate), (tItems{{"Auto", 0}}));
}

TEST_F(WindowMenus, RefreshRatesWaitsWhilePlayingAndInAuto)
{
    Start(Engine());
    // Plants an item that no refill would create. If it is still there after refreshRates(), the
    // list was left alone; if it is gone, the list was rebuilt. Signals are blocked so that adding
    // it cannot run the rate slot.
    const auto fnMark = [&] {
        QSignalBlocker Blocker(pWindow->comboBoxRate);
        pWindow->comboBoxRate->addItem("mark", QVariant(int(1)));
    };
    const auto fnMarked = [&] { return pWindow->comboBoxRate->findText("mark") >= 0; };
    pWindow->comboBoxMode->setCurrentIndex(0);
    fnMark();
    pWindow->refreshRates();
    EXPECT_TRUE(fnMarked());
    // Back in PCM mode the test needs a new mark, since this switch works on the lists as well.
    pWindow->comboBoxMode->setCurrentIndex(1);
    ASSERT_TRUE(PlayTestSignal());
    fnMark();
    pWindow->refreshRates();
    EXPECT_TRUE(fnMarked());
    // The counterpart to the two cases above: the same call does rebuild the list once playback
    // has ended in PCM mode. At least two rows then show that the rebuilt list holds real rates
    // next to "Auto".
    pWindow->stopTriggered(false);
    pWindow->refreshRates();
    EXPECT_FALSE(fnMarked());
    EXPECT_GE(pWindow->comboBoxRate->count(), 2);
}

TEST_F(WindowMenus, ValuesOutsideTheVocabularies)
{
    // Filter 99 and modulator 9 are in neither list, whose highest values are 25 and 7. The other
    // two settings stay valid, to show that one bad value does not disturb its neighbour.
    Start(Engine("filter=\"99\" modulator=\"9\""));
    // PCM: no filter item is current and the engine gets poly-sinc.
    EXPECT_EQ(pWindow->comboBoxResampling->currentIndex(), -1);
    // The combo shows no selection, yet the engine still receives a usable value, so display and
    // engine differ on purpose here.
    EXPECT_EQ(Last("Set filter: "), "Set filter: 6");
    EXPECT_EQ(pWindow->comboBoxDither->currentIndex(), 6);
    // The rate list was built for poly-sinc.
    EXPECT_GE(pWindow->comboBoxRate->findData(192000), 1);
    // SDM: no modulator item and the modulator's fallback.
    pWindow->comboBoxMode->setCurrentIndex(2);
    EXPECT_EQ(pWindow->comboBoxDither->currentIndex(), -1);
    // The fallback is value 5, "ASDM5", and not the 6 that Engine() writes as its default.
    EXPECT_EQ(Last("Set modulator: "), "Set modulator: 5");
}

TEST_F(WindowMenus, TheVolumeRange)
{
    Start(Engine());
    struct Case {
        const char *cpMin, *cpLimit;
        int iMin, iMax;
        bool bEnabled;
    };
    // Fractions are cut towards zero: -40.9 gives -40 and -3.7 gives -3. A minimum above the limit
    // is moved to one below it, so "-60" with "-70" gives -71 to -70. When both ends meet, as with
    // "0" and "0" or "0.5" and "0", nothing is left to adjust and the dial and the invert action
    // are disabled.
    const Case aCases[] = {
        {"-60", "0", -60, 0, true},       {"-60", "-70", -71, -70, true}, {"0", "0", 0, 0, false},
        {"-40.9", "-3.7", -40, -3, true}, {"-20", "6", -20, 6, true},     {"0.5", "0", 0, 0, false},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(std::string(C.cpMin) + " " + C.cpLimit);
        Settings().SetAttribute("volume_min", C.cpMin);
        Settings().SetAttribute("volume_limit", C.cpLimit);
        // Taken for each case, so that the count of "Volume control disabled" covers this call of
        // setDefaults() alone and shows the message exactly once or not at all.
        const size_t sizeMark = Log.Lines().size();
        pWindow->setDefaults();
        EXPECT_EQ(pWindow->dialVolume->minimum(), C.iMin);
        EXPECT_EQ(pWindow->dialVolume->maximum(), C.iMax);
        EXPECT_EQ(pWindow->dialVolume->isEnabled(), C.bEnabled);
        EXPECT_EQ(Action(clMainWindow::ACTION_INVERT)->isEnabled(), C.bEnabled);
        const std::vector<std::string> vecSince = Since(sizeMark);
        EXPECT_EQ(std::count(vecSince.begin(), vecSince.end(), "Volume control disabled"),
                  C.bEnabled ? 0 : 1);
    }
    EXPECT_TRUE(Log.Has('&', "Volume control disabled"));
    // Absent: -60 to 0.
    Settings().mapAttributes.erase(clString("volume_min"));
    // Erasing the attributes differs from setting them to an empty text: this is the state of a
    // settings file that never mentioned them.
    Settings().mapAttributes.erase(clString("volume_limit"));
    pWindow->setDefaults();
    EXPECT_EQ(pWindow->dialVolume->minimum(), -60);
    EXPECT_EQ(pWindow->dialVolume->maximum(), 0);
}

TEST_F(WindowMenus, DirectSDMTheConvolutionKindAndTheSelections)
{
    Start(Engine("", "direct_sdm=\"0\""));
    EXPECT_FALSE(pWindow->directSDM());
    pWindow->comboBoxMode->setCurrentIndex(2);
    // Without direct SDM the volume stays in the listener's hands in SDM mode.
    EXPECT_TRUE(pWindow->dialVolume->isEnabled());
    // The tree is changed after the engine exists, and the new values take effect through
    // setDefaults() below, with the window still in SDM mode.
    Settings().SetAttribute("direct_sdm", "1");
    clXmlElement *pConvolution = new clXmlElement("convolution");
    Settings().AddElement(pConvolution);
    pConvolution->SetAttribute("engine", "0");
    // Connected just before setDefaults(), so the one emission counted is its own and not one from
    // the mode change above.
    QSignalSpy Selections(pWindow.get(), &clMainWindow::selectionsChanged);
    pWindow->setDefaults();
    EXPECT_TRUE(pWindow->directSDM());
    EXPECT_FALSE(pWindow->dialVolume->isEnabled());
    EXPECT_EQ(pWindow->convolutionEngineKind(), 0);
    ASSERT_EQ(Selections.count(), 1);
    // The first three arguments are rows and not values: mode row 2, filter row 11 and modulator
    // row 4, where the two values are both 6.
    EXPECT_EQ(Selections.last().at(0).toInt(), 2);
    EXPECT_EQ(Selections.last().at(1).toInt(), 11);
    EXPECT_EQ(Selections.last().at(2).toInt(), 4);
    EXPECT_EQ(Selections.last().at(3).toDouble(), 0.0);
}

TEST_F(WindowMenus, ANonNumberStopsTheDefaults)
{
    Start(Engine());
    struct Case {
        const char *cpElement, *cpName, *cpValue;
        bool bFiltersKept; // the failure comes before the filter selection
    };
    // The cases follow the order in which setDefaults() reads: "filter" fails before anything is
    // applied, the others after the filters were selected. "nan" must be refused although common
    // number parsers accept it.
    const Case aCases[] = {
        {"defaults", "filter", "fir", true},
        {"defaults", "samplerate", "high", false},
        {nullptr, "volume_min", "-sixty", false},
        {nullptr, "volume_limit", "nan", false},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        clString *pOld = nullptr;
        clXmlElement &Element = Settings(C.cpElement);
        // Copies the text before SetAttribute() overwrites it, since pOld points to the attribute
        // held by the tree. volume_min and volume_limit are absent from these settings, which
        // gives an empty string.
        const std::string strOld =
            Element.TryGetAttribute(&pOld, C.cpName) ? std::string(pOld->c_str()) : "";
        Element.SetAttribute(C.cpName, C.cpValue);
        // Puts the widgets into a state the settings would not produce: filter row 2 instead of 6,
        // and a range of -33 to -3 instead of -60 to 0. Whatever still stands afterwards was not
        // touched by setDefaults().
        pWindow->comboBoxResampling->setCurrentIndex(2);
        pWindow->dialVolume->setRange(-33, -3);
        {
            QSignalBlocker Blocker(pWindow->comboBoxRate);
            pWindow->comboBoxRate->addItem("mark", QVariant(int(1)));
        }
        QSignalSpy Selections(pWindow.get(), &clMainWindow::selectionsChanged);
        // Compared as a difference, because the failures of the earlier cases are still in the
        // log.
        const size_t sizeFailures = Log.CountPrefix("clMainWindow::setDefaults(): ");
        pWindow->setDefaults();
        EXPECT_EQ(Log.CountPrefix("clMainWindow::setDefaults(): "), sizeFailures + 1);
        EXPECT_EQ(Last("clMainWindow::setDefaults(): ").empty(), false);
        // The remaining steps are skipped.
        EXPECT_EQ(Selections.count(), 0);
        EXPECT_EQ(pWindow->dialVolume->minimum(), -33);
        EXPECT_EQ(pWindow->dialVolume->maximum(), -3);
        // Row 2 means that the failure came before the filter selection; row 6 means that the
        // selection had already been restored from the settings when a later value failed.
        EXPECT_EQ(pWindow->comboBoxResampling->currentIndex(), C.bFiltersKept ? 2 : 6);
        // Nothing at all changed when the first value failed.
        if (C.bFiltersKept) {
            EXPECT_GE(pWindow->comboBoxRate->findText("mark"), 0);
        }
        // Restores the tree, so the next case fails on its own value and not on this one. An
        // attribute that was absent is erased, since setting it to "" would leave something else
        // behind.
        if (strOld.empty())
            Element.mapAttributes.erase(clString(C.cpName));
        else
            Element.SetAttribute(C.cpName, strOld.c_str());
    }
    // After the last case the failure message is the newest log line, and it carries the mark '#'.
    EXPECT_EQ(Log.Lines().back().cMark, '#');
}

TEST_F(WindowMenus, TheRemoteListingsFollowTheCombos)
{
    // Filled in after initialize(). The lambdas capture by reference, so they may be defined
    // before the server is known.
    clControlServer *pServer = nullptr;
    ControlClient Client;
    // Sends one command and returns the one line of the reply. A failed send leaves the inner
    // lambda alone, so the result is then an empty string and the caller's comparison fails.
    const auto fnAsk = [&](const std::string &strCommand) {
        std::string strLine;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strCommand + "\n"));
            strLine = Client.ReadLine();
        });
        return strLine;
    };
    // Builds the expected reply from what the combo holds at that moment, with rows as index and
    // item data as value. The text must match to the character, attribute order included.
    const auto fnList = [](const char *cpName, const char *cpItem, const QComboBox *pCombo) {
        std::string strList =
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + cpName + ">";
        for (int i = 0; i < pCombo->count(); i++)
            strList += std::string("<") + cpItem + " index=\"" + std::to_string(i) + "\" name=\"" +
                       pCombo->itemText(i).toStdString() + "\" value=\"" +
                       std::to_string(pCombo->itemData(i).toInt()) + "\"/>";
        return strList + "</" + cpName + ">";
    };
    // Without an engine: the mode list holds "Auto" alone.
    TempDir::WriteBytes(Root / "settings.xml",
                        "<?xml version=\"1.0\"?>\n<settings>" + Engine() + "</settings>\n");
    // Start() is not used here because it goes on to create the engine, and the first listing has
    // to be asked for before that.
    pWindow->initialize();
    pWindow->setupActions();
    pServer = pWindow->controlServer();
    // Port 0 lets the system choose a free port, which is then read back for the connection; a
    // fixed number could collide with another process.
    ASSERT_TRUE(pServer->listen(false, 0));
    ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4())); });
    ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    EXPECT_EQ(fnAsk("<GetModes/>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetModes>"
              "<ModesItem index=\"0\" name=\"Auto\" value=\"-1\"/></GetModes>");

    // With the engine, in each mode.
    ServeWhile([&] {}); // nothing pending
    pWindow->createEngine();
    ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_NOISE, "stereo"));
    // The client connects again once the engine exists, and the test waits until the server
    // reports a client before it asks.
    ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4())); });
    ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    for (int iMode : {1, 2, 0}) {
        SCOPED_TRACE(iMode);
        pWindow->comboBoxMode->setCurrentIndex(iMode);
        // The source is new, so the rate list has to be rebuilt once in PCM mode; the later modes
        // start from there.
        if (iMode == 1) pWindow->refreshRates();
        EXPECT_EQ(fnAsk("<GetModes/>"), fnList("GetModes", "ModesItem", pWindow->comboBoxMode));
        EXPECT_EQ(fnAsk("<GetFilters/>"),
                  fnList("GetFilters", "FiltersItem", pWindow->comboBoxResampling));
        EXPECT_EQ(fnAsk("<GetShapers/>"),
                  fnList("GetShapers", "ShapersItem", pWindow->comboBoxDither));
        // Rates have their own form: a "rate" attribute in place of name and value, so fnList()
        // does not fit.
        std::string strRates = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetRates>";
        for (int i = 0; i < pWindow->comboBoxRate->count(); i++)
            strRates += "<RatesItem index=\"" + std::to_string(i) + "\" rate=\"" +
                        std::to_string(pWindow->comboBoxRate->itemData(i).toUInt()) + "\"/>";
        const std::string strReply = fnAsk("<GetRates/>");
        EXPECT_EQ(strReply, strRates + "</GetRates>");
        // Demands "Auto" as rate 0 and at least one more item. This holds in the automatic mode
        // too, because the rate list keeps its content there.
        EXPECT_NE(strReply.find("<GetRates><RatesItem index=\"0\" rate=\"0\"/><RatesItem"),
                  std::string::npos);
    }
    // Checks fnList() itself against a literal text. Without this, an empty combo and an empty
    // reply could agree in the loop above and the error would pass.
    EXPECT_EQ(fnList("GetModes", "ModesItem", pWindow->comboBoxMode),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetModes>"
              "<ModesItem index=\"0\" name=\"Auto\" value=\"-1\"/>"
              "<ModesItem index=\"1\" name=\"PCM\" value=\"0\"/>"
              "<ModesItem index=\"2\" name=\"SDM (DSD)\" value=\"1\"/></GetModes>");
}

TEST_F(WindowMenus, AModeChangeWhilePlayingStopsThroughTheStopActionFirst)
{
    Start(Engine());
    struct Case {
        int iRow;             // the remote SetMode row
        bool bStops;          // a row outside the list changes nothing
        const char *cpSwitch; // the engine's first call of the switch
    };
    // Leaving PCM for "Auto" first enables AutoSDM, while a switch to a fixed mode first disables
    // it. Row 7 lies beyond the three modes and stands for a bad remote request.
    const Case aCases[] = {
        {0, true, "AutoSDM enabled"},
        {2, true, "AutoSDM disabled"},
        {1, true, "AutoSDM disabled"},
        {7, false, nullptr},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.iRow);
        // Each case starts from PCM, whatever mode the previous one ended in.
        if (pWindow->comboBoxMode->currentIndex() != 1) pWindow->comboBoxMode->setCurrentIndex(1);
        ASSERT_TRUE(PlayTestSignal());
        // What playback leaves behind.
        Action(clMainWindow::ACTION_PLAY)->setChecked(true);
        Action(clMainWindow::ACTION_PLAY)->setEnabled(false);
        pWindow->comboBoxMode->setEnabled(false);
        pWindow->comboBoxResampling->setEnabled(false);
        pWindow->comboBoxDither->setEnabled(false);
        pWindow->comboBoxRate->setEnabled(false);
        if (C.iRow == 1) {
            // Back from SDM: playing in SDM first.
            pWindow->comboBoxMode->setCurrentIndex(2);
            ASSERT_TRUE(PlayTestSignal());
            Action(clMainWindow::ACTION_PLAY)->setChecked(true);
            Action(clMainWindow::ACTION_PLAY)->setEnabled(false);
        }
        // Taken after all preparation, since the detour through SDM logs a stop of its own that
        // would spoil the count at the end.
        const size_t sizeMark = Log.Lines().size();
        // Emits the server's signal directly instead of sending a command over the network. The
        // results are read right after it, without waiting.
        emit pWindow->controlServer()->setMode(C.iRow);
        const std::vector<std::string> vecSince = Since(sizeMark);
        if (!C.bStops) {
            // QComboBox turns a row outside its range into -1, so the display loses its selection
            // while the engine plays on.
            EXPECT_EQ(pWindow->comboBoxMode->currentIndex(), -1);
            // Nothing of a switch reached the engine (its pool's threads may
            // log their own start meanwhile).
            for (const char *cpLine :
                 {"AutoSDM enabled", "AutoSDM disabled", "Playback engine stopped",
                  "Audio engine SDM mode enabled", "Audio engine PCM mode enabled"})
                EXPECT_EQ(std::count(vecSince.begin(), vecSince.end(), cpLine), 0) << cpLine;
            EXPECT_EQ(Calls(sizeMark), std::vector<std::string>());
            EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
            // The ignored request left the engine playing, so the test ends the playback itself.
            pWindow->stopTriggered(false);
            continue;
        }
        EXPECT_EQ(pWindow->comboBoxMode->currentIndex(), C.iRow);
        EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
        EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
        EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
        EXPECT_TRUE(pWindow->comboBoxMode->isEnabled());
        // The thread ended before the switch's first engine call.
        const auto itStopped =
            std::find(vecSince.begin(), vecSince.end(), "Playback engine stopped");
        const auto itSwitch = std::find(vecSince.begin(), vecSince.end(), C.cpSwitch);
        ASSERT_NE(itStopped, vecSince.end());
        ASSERT_NE(itSwitch, vecSince.end());
        // Both iterators point into the same vector, so comparing them compares log positions. The
        // assertions above rule out end(), which would make the order meaningless.
        EXPECT_LT(itStopped, itSwitch);
        // Exactly one stop: a second line would mean that the mode switch stopped the engine again
        // after the stop action had done so.
        EXPECT_EQ(std::count(vecSince.begin(), vecSince.end(), "Playback engine stopped"), 1);
    }
}
