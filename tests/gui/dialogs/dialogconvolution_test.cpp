// The convolution dialog: the "convolution" element through realize and OK
// (rows and values it does not show kept), the file chooser and its folder
// setting, and the check of impulse-response files generated here.
#include "gui/dialogs/dialogconvolution.h"

#include <QDir>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "gui/dialogseam.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// Plain standard strings in a map compare as a whole, whatever the order of the attributes.
Attributes AttributesOf(const clXmlElement &Element)
{
    Attributes mapOut;
    for (const auto &Entry : Element.mapAttributes)
        mapOut[Entry.first.c_str()] = Entry.second.c_str();
    return mapOut;
}

// The rows as "channel=wav" (plus any other attribute), in document order.
std::vector<std::string> Rows(const clXmlElement &Convolution)
{
    std::vector<std::string> vecOut;
    for (const clXmlElement *pChild : Convolution.listElements) {
        // An empty value shows as "wav=", whereas a missing attribute leaves no trace, so the two
        // cases stay distinguishable in the expected rows.
        std::string strRow = std::string(pChild->strName.c_str()) + ":";
        for (const auto &Entry : pChild->mapAttributes)
            strRow += std::string(" ") + Entry.first.c_str() + "=" + Entry.second.c_str();
        vecOut.push_back(strRow);
    }
    return vecOut;
}

// Makes the application before the fixture's dialog member.
struct clQtFirst {
    clQtFirst() { test_qt_application(); }
};

// clQtFirst is a base rather than a member because bases are constructed before members, among
// them Dialog. Element is declared before Dialog and so outlives it, as the dialog keeps a pointer
// to it.
class ConvolutionDialog : public ::testing::Test, protected clQtFirst {
protected:
    void SetUp() override
    {
        // The settings outlast a test, and a folder left by an earlier one would change where the
        // file chooser starts.
        QSettings("Virelmont", "Aurivale Desktop").clear();
        // Takes the place of the real boxes: each request is recorded in vecAsked, and the answer
        // is whatever strNextFile holds at that moment. An empty strNextFile acts as a cancelled
        // chooser.
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            clDialogAnswer Answer;
            Answer.strFile = strNextFile;
            return Answer;
        });
    }
    // The answerer captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { clDialogSeam::setAnswerer(nullptr); }

    // The dialog over the element parsed from the text.
    void Open(const char *cpElement)
    {
        // OK writes back into this same Element, which is where the tests look for the result.
        Element.ParseString(cpElement);
        Dialog.XEConvolution = &Element;
        Dialog.realize();
    }
    void PressOK() { Dialog.buttonBox->button(QDialogButtonBox::Ok)->click(); }
    // Chooses strFile for channel iChannel through its Browse button.
    void Choose(int iChannel, const std::string &strFile)
    {
        // Set before the click, since the request is answered while click() is still running.
        strNextFile = QString::fromStdString(strFile);
        // The position in this array is the channel number of the "impulse" rows, so the order
        // matters: 3 is the LFE, 4 and 5 the back pair, 6 and 7 the side pair.
        QPushButton *const apButtons[] = {Dialog.pushButtonLeft,     Dialog.pushButtonRight,
                                          Dialog.pushButtonCenter,   Dialog.pushButtonLFE,
                                          Dialog.pushButtonBackLeft, Dialog.pushButtonBackRight,
                                          Dialog.pushButtonSideLeft, Dialog.pushButtonSideRight};
        apButtons[iChannel]->click();
    }
    std::string Write(const std::string &strName, const std::string &strBytes)
    {
        const std::string strPath = Files / strName;
        TempDir::WriteBytes(strPath, strBytes);
        return strPath;
    }
    // Counts warnings only; vecAsked also holds one request for each file chooser opened.
    size_t Boxes() const
    {
        size_t uCount = 0;
        for (const clDialogRequest &R : vecAsked)
            if (R.eKind == clDialogRequest::Warning) uCount++;
        return uCount;
    }
    // Reads through a settings object of its own, with the same names that SetUp clears, so it
    // sees what the dialog stored.
    static QString ImpulseDir()
    {
        QSettings Settings("Virelmont", "Aurivale Desktop");
        return Settings.value("ConvolutionDialog/ImpulseDir").toString();
    }

    LogCapture Log;
    TempDir Files;
    clXmlElement Element;
    clDialogConvolution Dialog;
    std::vector<clDialogRequest> vecAsked;
    QString strNextFile;
};

} // namespace

TEST_F(ConvolutionDialog, AnEmptyElementOpensWithDefaultsAndOKWritesTheFullForm)
{
    Open("<convolution/>");
    EXPECT_FALSE(Dialog.checkBoxEnabled->isChecked());
    EXPECT_FALSE(Dialog.checkBoxExpandHF->isChecked());
    EXPECT_EQ(Dialog.comboBoxEngine->currentText(), "overlap-add");
    // Entry index and stored value run in opposite directions: entry 0, "overlap-add", is written
    // as engine 1, and entry 1 as engine 0.
    EXPECT_EQ(Dialog.comboBoxEngine->itemData(1, Qt::UserRole).toInt(), 0);
    EXPECT_EQ(Dialog.doubleSpinBoxGainComp->value(), 0.0);
    for (QLineEdit *pEdit : Dialog.pLineEditIR)
        EXPECT_TRUE(pEdit->text().isEmpty());
    // The array and the named members are the same widgets, indexed by channel.
    EXPECT_EQ(Dialog.pLineEditIR[2], Dialog.lineEditCenter);
    EXPECT_EQ(Dialog.labelLeftCenter->buddy(), Dialog.lineEditCenter);
    EXPECT_EQ(Dialog.groupBoxBackLeft->title(), "Left back");
    EXPECT_EQ(Dialog.size(), QSize(793, 409));
    EXPECT_EQ(Dialog.maximumSize(), QSize(793, 409));
    EXPECT_EQ(Dialog.groupBoxSideRight->size(), QSize(385, 73));
    EXPECT_EQ(Dialog.doubleSpinBoxGainComp->minimum(), -60.0);
    EXPECT_EQ(Dialog.doubleSpinBoxGainComp->maximum(), 20.0);
    EXPECT_EQ(Dialog.doubleSpinBoxGainComp->suffix(), " dB");
    EXPECT_TRUE(Dialog.lineEditIRgain->isReadOnly());
    PressOK();
    // The element had no attributes, yet OK writes all four, followed by a row for each of the
    // eight channels even when no file was chosen.
    EXPECT_EQ(
        AttributesOf(Element),
        (Attributes{{"enabled", "0"}, {"expand_hf", "0"}, {"engine", "1"}, {"gain_comp", "0"}}));
    std::vector<std::string> vecExpected;
    for (int i = 0; i < 8; i++)
        vecExpected.push_back("impulse: channel=" + std::to_string(i) + " wav=");
    EXPECT_EQ(Rows(Element), vecExpected);
    EXPECT_EQ(Log.CountPrefix("clDialogConvolution::"), 0U);
}

// One element text, what the controls must show for it and what OK must write. iEngineIndex is the
// entry's index, not the stored engine number, and -1 means no entry is selected. dGainShown is
// the value after the spin box has applied its range of -60 to 20.
struct stValueCase {
    const char *cpName;
    const char *cpElement;
    const char *cpLogged; // a '!' line, or null
    int iEngineIndex;
    double dGainShown;
    bool bEnabled;
    Attributes mapAfterOK; // the element's attributes after OK
};

class ConvolutionValues : public ConvolutionDialog,
                          public ::testing::WithParamInterface<stValueCase> {};

TEST_P(ConvolutionValues, EachValueCostsOnlyItsOwnControl)
{
    const stValueCase &Case = GetParam();
    Open(Case.cpElement);
    EXPECT_EQ(Dialog.comboBoxEngine->currentIndex(), Case.iEngineIndex);
    EXPECT_EQ(Dialog.doubleSpinBoxGainComp->value(), Case.dGainShown);
    EXPECT_EQ(Dialog.checkBoxEnabled->isChecked(), Case.bEnabled);
    // A null cpLogged only skips this check; it does not demand an empty log.
    if (Case.cpLogged != nullptr) {
        EXPECT_TRUE(Log.Has('!', Case.cpLogged)) << Case.cpLogged;
    }
    // No control has been touched, so a value the dialog could not show must come back as it was
    // read. A gain of 30 is shown as 20 but written as 30 again.
    PressOK();
    EXPECT_EQ(AttributesOf(Element), Case.mapAfterOK);
}

// In EnabledNotANumber the bad "yes" leaves the check box off, but engine and gain still load, and
// "partition", which has no control, passes through OK unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolutionValues,
    ::testing::Values(
        stValueCase{"OverlapSave",
                    "<convolution engine=\"0\"/>",
                    nullptr,
                    1,
                    0,
                    false,
                    {{"enabled", "0"}, {"expand_hf", "0"}, {"engine", "0"}, {"gain_comp", "0"}}},
        stValueCase{"UnknownEngineKept",
                    "<convolution engine=\"2\" enabled=\"1\"/>",
                    "clDialogConvolution::realize(): engine 2 matches no entry",
                    -1,
                    0,
                    true,
                    {{"enabled", "1"}, {"expand_hf", "0"}, {"engine", "2"}, {"gain_comp", "0"}}},
        stValueCase{"GainBeyondTheRangeKept",
                    "<convolution gain_comp=\"30\"/>",
                    nullptr,
                    0,
                    20,
                    false,
                    {{"enabled", "0"}, {"expand_hf", "0"}, {"engine", "1"}, {"gain_comp", "30"}}},
        stValueCase{"GainHalfDecibel",
                    "<convolution gain_comp=\"-3.5\"/>",
                    nullptr,
                    0,
                    -3.5,
                    false,
                    {{"enabled", "0"}, {"expand_hf", "0"}, {"engine", "1"}, {"gain_comp", "-3.5"}}},
        stValueCase{"EnabledNotANumber",
                    "<convolution enabled=\"yes\" expand_hf=\"1\" engine=\"0\" "
                    "gain_comp=\"-12\" partition=\"4096\"/>",
                    "clDialogConvolution::realize(): clString::ToInt(): not an integer",
                    1,
                    -12,
                    false,
                    {{"enabled", "yes"},
                     {"expand_hf", "1"},
                     {"engine", "0"},
                     {"gain_comp", "-12"},
                     {"partition", "4096"}}},
        stValueCase{
            "GainNotANumber",
            "<convolution gain_comp=\"loud\" enabled=\"1\"/>",
            "clDialogConvolution::realize(): clString::ToDouble(): not a double",
            0,
            0,
            true,
            {{"enabled", "1"}, {"expand_hf", "0"}, {"engine", "1"}, {"gain_comp", "loud"}}}),
    [](const ::testing::TestParamInfo<stValueCase> &Info) { return Info.param.cpName; });

// The counterpart of the untouched cases: once the user changes a control, its value wins over the
// stored one. Entry 1 of the engine box stands for 0, hence engine "0" after OK.
TEST_F(ConvolutionDialog, AChangedControlReplacesAValueItCouldNotShow)
{
    Open("<convolution gain_comp=\"30\" engine=\"2\" enabled=\"yes\"/>");
    Dialog.doubleSpinBoxGainComp->setValue(-6.25);
    Dialog.comboBoxEngine->setCurrentIndex(1);
    Dialog.checkBoxEnabled->setChecked(true);
    PressOK();
    EXPECT_EQ(AttributesOf(Element),
              (Attributes{
                  {"enabled", "1"}, {"expand_hf", "0"}, {"engine", "0"}, {"gain_comp", "-6.25"}}));
}

TEST_F(ConvolutionDialog, RowsOfOtherChannelsAndUnreadRowsSurviveOK)
{
    // Channel 1 occurs twice, channel 5 has no wav, "x" is no number, and 12 and 20 lie beyond the
    // eight boxes. The literal is split after \xA9 because the "f" of "ft" is a hexadecimal digit
    // and would otherwise be taken into the escape.
    Open("<convolution enabled=\"yes\">"
         "<impulse channel=\"12\" wav=\"/ir/c12.wav\"/>"
         "<impulse channel=\"1\" wav=\"/ir/old-right.wav\"/>"
         "<impulse channel=\"0\" wav=\"/ir/l\xC3\xA9"
         "ft.wav\"/>"
         "<impulse channel=\"20\" wav=\"/ir/c20.wav\"/>"
         "<impulse channel=\"x\" wav=\"/ir/bad.wav\"/>"
         "<impulse channel=\"5\"/>"
         "<impulse channel=\"1\" wav=\"/ir/right.wav\"/>"
         "</convolution>");
    EXPECT_EQ(Dialog.lineEditLeft->text(), QString::fromUtf8("/ir/l\xC3\xA9"
                                                             "ft.wav"));
    // Of two rows for the same channel the later one is shown. It also follows the two faulty
    // rows, so a bad row does not stop the loading.
    EXPECT_EQ(Dialog.lineEditRight->text(), "/ir/right.wav");
    EXPECT_TRUE(Dialog.lineEditBackRight->text().isEmpty());
    EXPECT_TRUE(Log.Has('!', "clDialogConvolution::realize(): clXmlElement::GetAttribute(): "
                             "not found"));
    Dialog.lineEditCenter->setText("/ir/center.wav");
    PressOK();
    // Rows that were read stay where they stood, and of the two rows for channel 1 only the later
    // remains. The unreadable rows are kept as they are, so channel 5 ends up with its old row and
    // a new one. Channels that had no usable row, 2 to 7, are appended in ascending order.
    EXPECT_EQ(Rows(Element), (std::vector<std::string>{
                                 "impulse: channel=12 wav=/ir/c12.wav",
                                 "impulse: channel=0 wav=/ir/l\xC3\xA9"
                                 "ft.wav",
                                 "impulse: channel=20 wav=/ir/c20.wav",
                                 "impulse: channel=x wav=/ir/bad.wav",
                                 "impulse: channel=5",
                                 "impulse: channel=1 wav=/ir/right.wav",
                                 "impulse: channel=2 wav=/ir/center.wav",
                                 "impulse: channel=3 wav=",
                                 "impulse: channel=4 wav=",
                                 "impulse: channel=5 wav=",
                                 "impulse: channel=6 wav=",
                                 "impulse: channel=7 wav=",
                             }));
    // The check box could not show "yes" and was not touched, so the text survives.
    EXPECT_EQ(AttributesOf(Element).at("enabled"), "yes");
}

TEST_F(ConvolutionDialog, CancelLeavesTheElement)
{
    Open("<convolution enabled=\"1\"><impulse channel=\"12\" wav=\"/a.wav\"/></convolution>");
    Dialog.checkBoxEnabled->setChecked(false);
    Dialog.lineEditLeft->setText("/b.wav");
    Dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    // Cancel must not even add the defaults that OK would write: one attribute and one row, as
    // before.
    EXPECT_EQ(AttributesOf(Element), (Attributes{{"enabled", "1"}}));
    EXPECT_EQ(Rows(Element), (std::vector<std::string>{"impulse: channel=12 wav=/a.wav"}));
}

namespace {

// One impulse response and the gain text expected for it. The entries of vecValues are codes
// rather than samples: 1 becomes full scale and 2 half of it, whatever the format.
struct stGainCase {
    const char *cpName;
    uint32_t uBits;
    bool bFloat;
    std::vector<int32_t> vecValues; // the leading samples; the rest are 0
    const char *cpShown;
};

// Full scale of an integer file, and 1.0 of a float one (the writer scales floats by 2^-15).
int32_t One(const stGainCase &Case)
{
    // 32768 times 2^-15 is exactly 1.0.
    if (Case.bFloat) return 32768;
    // For 16 bits this gives 32768 - 1 = 32767. The shift is done in 64 bits because 1 << 31 does
    // not fit a 32-bit int.
    return static_cast<int32_t>((int64_t(1) << (Case.uBits - 1)) - 1);
}

class ImpulseGain : public ConvolutionDialog, public ::testing::WithParamInterface<stGainCase> {};

} // namespace

TEST_P(ImpulseGain, TheSumOfTheSamplesIsShownInDecibels)
{
    const stGainCase &Case = GetParam();
    audiofile::stWavSpec Spec;
    Spec.uChannels = 1;
    Spec.uContainerBits = Case.uBits;
    Spec.uValidBits = Case.bFloat ? 16 : Case.uBits;
    Spec.bFloat = Case.bFloat;
    // More frames than any case lists values for, so every file ends in silence, which must not
    // change the sum.
    Spec.uFrames = 48;
    // A value of 1 stands for the format's 1.0, 2 for half of it.
    std::vector<int32_t> vecScaled;
    // For 16 bits, half is (32767 + 1) / 2 = 16384. The addition is done in 64 bits, as the full
    // scale of a 32-bit file plus one would overflow.
    for (int32_t v : Case.vecValues)
        vecScaled.push_back(v == 1 ? One(Case)
                                   : static_cast<int32_t>((int64_t(One(Case)) + 1) / 2));
    // The lambda holds a copy of the values and ignores the channel number, since the file is
    // mono.
    Spec.SampleAt = [vecScaled](uint64_t k, uint32_t) {
        return k < vecScaled.size() ? vecScaled[k] : 0;
    };
    Open("<convolution/>");
    const std::string strPath = Write("ir.wav", audiofile::WavFile(Spec));
    Choose(3, strPath);
    // The text is 20 times the base-10 logarithm of the sum. {2, 1, 2} adds up to 0.5 + 1 + 0.5 =
    // 2, so 6.0206 dB; a lone 2 gives 0.5 and -6.0206 dB; {2, 2} gives 1 and 0 dB.
    EXPECT_EQ(Dialog.lineEditIRgain->text().toStdString(), Case.cpShown);
    EXPECT_EQ(Dialog.lineEditLFE->text().toStdString(), strPath);
    EXPECT_EQ(Boxes(), 0U);
    // The streamed text is evaluated only on failure, and then the log has at least one line, so
    // back() has something to return.
    EXPECT_EQ(Log.CountPrefix("clDialogConvolution::"), 0U) << Log.Texts().back();
}

// Values: 1 is a sample of 1.0, 2 a sample of 0.5.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImpulseGain,
    ::testing::Values(stGainCase{"Int16Unit", 16, false, {1}, "0 dB"},
                      stGainCase{"Int16Two", 16, false, {1, 1}, "6.0206 dB"},
                      stGainCase{"Int24Unit", 24, false, {1}, "0 dB"},
                      stGainCase{"Int24Half", 24, false, {2}, "-6.0206 dB"},
                      stGainCase{"Int24Two", 24, false, {1, 1}, "6.0206 dB"},
                      stGainCase{"Int32Unit", 32, false, {1}, "0 dB"},
                      stGainCase{"Int32Half", 32, false, {2}, "-6.0206 dB"},
                      stGainCase{"Int32Two", 32, false, {2, 1, 2}, "6.0206 dB"},
                      stGainCase{"Float32Unit", 32, true, {1}, "0 dB"},
                      stGainCase{"Float32Half", 32, true, {2}, "-6.0206 dB"},
                      stGainCase{"Float32Two", 32, true, {1, 1}, "6.0206 dB"},
                      stGainCase{"Float64Unit", 64, true, {2, 2}, "0 dB"},
                      stGainCase{"Float64Half", 64, true, {2}, "-6.0206 dB"},
                      stGainCase{"Float64Two", 64, true, {1, 2, 2}, "6.0206 dB"}),
    [](const ::testing::TestParamInfo<stGainCase> &Info) { return Info.param.cpName; });

TEST_F(ConvolutionDialog, FilesThatAreNotMonoOrHaveAnUnknownWidthRaiseTheirBoxes)
{
    Open("<convolution/>");
    audiofile::stWavSpec Unit;
    Unit.uChannels = 1;
    Unit.uFrames = 4;
    Unit.SampleAt = [](uint64_t k, uint32_t) { return k == 0 ? 32767 : 0; };
    // Puts a known reading in the gain field first, so that the refused files below can be seen to
    // leave it alone.
    Choose(0, Write("unit.wav", audiofile::WavFile(Unit)));
    ASSERT_EQ(Dialog.lineEditIRgain->text(), "0 dB");

    audiofile::stWavSpec Stereo;
    Stereo.uChannels = 2;
    const std::string strStereo = Write("stereo.wav", audiofile::WavFile(Stereo));
    Choose(1, strStereo);
    // Two choosers and one warning: the good file raised no box, so the warning is the third
    // request.
    ASSERT_EQ(vecAsked.size(), 3U);
    EXPECT_EQ(vecAsked[2].eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked[2].strTitle, "Invalid file");
    EXPECT_EQ(vecAsked[2].strText, "Not a mono file!");
    // The path is entered in the row even though the file was refused.
    EXPECT_EQ(Dialog.lineEditRight->text().toStdString(), strStereo);

    audiofile::stWavSpec Bytes;
    Bytes.uChannels = 1;
    Bytes.uContainerBits = 8;
    Bytes.uValidBits = 8;
    const std::string strBytes = Write("eight.wav", audiofile::WavFile(Bytes));
    Choose(2, strBytes);
    // One more chooser and one more warning.
    ASSERT_EQ(vecAsked.size(), 5U);
    EXPECT_EQ(vecAsked[4].eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked[4].strTitle, "Invalid file");
    EXPECT_EQ(vecAsked[4].strText, "Unknown sample format!");
    EXPECT_EQ(Dialog.lineEditCenter->text().toStdString(), strBytes);
    // Still the reading of unit.wav; neither refused file replaced or emptied it.
    EXPECT_EQ(Dialog.lineEditIRgain->text(), "0 dB");
    EXPECT_EQ(Log.CountPrefix("clDialogConvolution::"), 0U);
}

TEST_F(ConvolutionDialog, AFileThatIsNotAWaveFileIsLoggedWithoutABox)
{
    Open("<convolution/>");
    // Bytes without any RIFF signature, so opening fails before there is a format to judge.
    const std::string strText = Write("notes.wav", std::string(200, 'n'));
    Choose(6, strText);
    // Wave64 is not read either.
    std::string strW64 = "riff";
    // Wave64 names its chunks by 16-byte identifiers, so "riff" is filled up with 12 bytes, and
    // the size that follows takes 8 bytes instead of 4.
    strW64 += std::string(12, '\0');
    audiofile::PutLE(strW64, 200, 8);
    strW64 += "wave" + std::string(180, '\0');
    const std::string strWave64 = Write("wave64.wav", strW64);
    Choose(7, strWave64);
    EXPECT_EQ(Boxes(), 0U);
    EXPECT_TRUE(Dialog.lineEditIRgain->text().isEmpty());
    // As with the refused formats, the chosen path still goes into the row.
    EXPECT_EQ(Dialog.lineEditSideLeft->text().toStdString(), strText);
    EXPECT_EQ(Dialog.lineEditSideRight->text().toStdString(), strWave64);
    // One line for each of the two files.
    ASSERT_EQ(Log.CountPrefix("clDialogConvolution::checkWaveFile(): clWaveIO::Open(): "), 2U)
        << Log.Texts().front();
    // Failures to open a file carry the mark '#', unlike the '!' lines that realize() logs for bad
    // values. Only lines starting with the method's name are looked at.
    for (const LogCapture::Line &L : Log.Lines())
        if (L.strText.find("clDialogConvolution::checkWaveFile()") == 0) {
            EXPECT_EQ(L.cMark, '#');
        }
}

TEST_F(ConvolutionDialog, ADataChunkDeclaringFourGigabytesReadsWhatTheFileHolds)
{
    Open("<convolution/>");
    // 100 bytes: the header with a data size of 0xFFFFFFF0, then 28 samples.
    std::string strFile = "RIFF";
    audiofile::PutLE(strFile, 0xFFFFFFF8u, 4);
    audiofile::stWavSpec Spec;
    Spec.uChannels = 1;
    strFile += "WAVE" + audiofile::Chunk("fmt ", audiofile::FormatChunk(Spec)) + "data";
    audiofile::PutLE(strFile, 0xFFFFFFF0u, 4);
    // The 44 bytes of header and 28 samples of 2 bytes make 100. The first two samples are at full
    // scale and the others 0, so the sum over what is really there is 2, or 6.0206 dB.
    for (int i = 0; i < 28; i++)
        audiofile::PutLE(strFile, i < 2 ? 32767 : 0, 2);
    ASSERT_EQ(strFile.size(), 100U);
    const std::string strPath = Write("short.wav", strFile);
    Choose(4, strPath);
    // The size declared in the header is no reason to refuse the file: the reading ends where the
    // file does, with no line in the log.
    EXPECT_EQ(Dialog.lineEditIRgain->text(), "6.0206 dB");
    EXPECT_EQ(Dialog.lineEditBackLeft->text().toStdString(), strPath);
    EXPECT_EQ(Log.CountPrefix("clDialogConvolution::"), 0U) << Log.Texts().back();
}

TEST_F(ConvolutionDialog, TheChooserStartsInImpulseDirAndKeepsTheCanonicalFolder)
{
    Open("<convolution/>");
    // An empty name makes the answerer act as if the chooser had been cancelled.
    Choose(0, std::string());
    ASSERT_EQ(vecAsked.size(), 1U);
    EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::OpenFile);
    EXPECT_EQ(vecAsked[0].strTitle, "Select impulse response file");
    EXPECT_EQ(vecAsked[0].strFilter, "Wave files (*.wav)");
    // No folder has been stored yet, since SetUp cleared the settings, so the chooser starts in
    // the home directory.
    EXPECT_EQ(vecAsked[0].strFolder, QDir::homePath());
    // Cancelled: neither the row nor the setting changes.
    EXPECT_TRUE(Dialog.lineEditLeft->text().isEmpty());
    EXPECT_TRUE(ImpulseDir().isEmpty());
    // A name that is no file changes nothing either.
    Choose(0, Files / "missing.wav");
    EXPECT_TRUE(Dialog.lineEditLeft->text().isEmpty());
    EXPECT_TRUE(ImpulseDir().isEmpty());

    ::mkdir((Files / "real").c_str(), 0700);
    // The same folder is now reachable by two paths, which lets the test tell the path chosen from
    // the folder it resolves to.
    ASSERT_EQ(::symlink((Files / "real").c_str(), (Files / "link").c_str()), 0);
    audiofile::stWavSpec Spec;
    Spec.uChannels = 1;
    TempDir::WriteBytes(Files / "real/ir.wav", audiofile::WavFile(Spec));
    Choose(1, Files / "link/ir.wav");
    // The row keeps the path through the link exactly as chosen; only the stored folder is
    // resolved.
    EXPECT_EQ(Dialog.lineEditRight->text().toStdString(), Files / "link/ir.wav");
    // The expected folder is resolved as well, because the temporary directory may itself lie
    // behind a link.
    const QString strCanonical = QDir(QString::fromStdString(Files / "real")).canonicalPath();
    EXPECT_EQ(ImpulseDir(), strCanonical);
    // Cancelling again shows where the chooser now starts, and that a cancelled choice leaves the
    // stored folder in place.
    Choose(2, std::string());
    EXPECT_EQ(vecAsked.back().strFolder, strCanonical);
    EXPECT_EQ(ImpulseDir(), strCanonical);
    EXPECT_TRUE(Dialog.lineEditCenter->text().isEmpty());
}
