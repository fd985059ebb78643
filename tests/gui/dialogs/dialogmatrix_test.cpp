// The matrix pipeline dialog: the "matrix" element and the impulse rows'
// files through realize and OK, rows it could not read kept, and numbers in
// the system's locale (also one with a decimal comma).
#include "gui/dialogs/dialogmatrix.h"

#include <QComboBox>
#include <QLocale>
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

// Returns a copy, so a result taken before a later change to the tree keeps its old values.
Attributes AttributesOf(const clXmlElement &Element)
{
    Attributes mapOut;
    for (const auto &Entry : Element.mapAttributes)
        mapOut[Entry.first.c_str()] = Entry.second.c_str();
    return mapOut;
}

// The pipelines by channel text (the last one of a channel wins).
std::map<std::string, Attributes> Pipelines(const clXmlElement &Matrix)
{
    std::map<std::string, Attributes> mapOut;
    for (const clXmlElement *pChild : Matrix.listElements) {
        Attributes mapRow = AttributesOf(*pChild);
        // operator[] adds an empty "channel" to a row that lacks one, so such rows gather under
        // the empty key and carry that extra attribute in the copy.
        mapOut[mapRow["channel"]] = mapRow;
    }
    return mapOut;
}

// Base classes are constructed before members. Creating the application here puts it ahead of the
// dialog, which is a member of the fixture; SetUp would run too late for that.
struct clQtFirst {
    clQtFirst() { test_qt_application(); }
};

class MatrixDialog : public ::testing::Test, protected clQtFirst {
protected:
    // The default locale belongs to the whole process. Resetting it here, which also happens after
    // a failed assertion, keeps a decimal comma from leaking into later tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Fills both trees before realize reads them. The dialog already exists by then, so a test
    // that needs another locale must set it before this call, and the dialog must pick it up after
    // construction.
    void Open(const std::string &strMatrix, const std::string &strConvolution = "<convolution/>")
    {
        Matrix.ParseString(strMatrix.c_str());
        Convolution.ParseString(strConvolution.c_str());
        Dialog.XEMatrix = &Matrix;
        Dialog.XEConvolution = &Convolution;
        Dialog.realize();
    }
    void PressOK() { Dialog.buttonBoxOkCancel->button(QDialogButtonBox::Ok)->click(); }
    QString Cell(int iRow, int iColumn) const
    {
        const QTableWidgetItem *pItem = Dialog.tableWidgetMatrix->item(iRow, iColumn);
        return pItem != nullptr ? pItem->text() : QString("<none>");
    }
    // The cast is unchecked, so pass only a column that holds combo boxes; the tests use 0 for the
    // source and 2 for the mixdown.
    QComboBox *Combo(int iRow, int iColumn) const
    {
        return static_cast<QComboBox *>(Dialog.tableWidgetMatrix->cellWidget(iRow, iColumn));
    }
    // Works only after Open and on a cell that has an item, because the item pointer is used
    // directly.
    void Type(int iRow, int iColumn, const char *cpText)
    {
        Dialog.tableWidgetMatrix->item(iRow, iColumn)->setText(QString::fromUtf8(cpText));
    }

    LogCapture Log;
    // Both elements are declared before the dialog, so they are destroyed after it and its
    // pointers to them stay valid for its whole life.
    clXmlElement Matrix{"matrix"};
    clXmlElement Convolution{"convolution"};
    clDialogMatrix Dialog;
};

// Mixdown is set to the channel itself. The texts go into the XML unescaped, so gain and process
// must not contain quotes, "&" or "<".
std::string Pipeline(int iChannel, int iSource, const char *cpGain, const char *cpProcess)
{
    return "<pipeline channel=\"" + std::to_string(iChannel) + "\" source=\"" +
           std::to_string(iSource) + "\" mixdown=\"" + std::to_string(iChannel) + "\" gain=\"" +
           cpGain + "\" process=\"" + cpProcess + "\"/>";
}

} // namespace

TEST_F(MatrixDialog, AnEmptyElementMapsEveryChannelToItselfAndOKWritesThirtyTwoPipelines)
{
    Open("<matrix/>");
    EXPECT_EQ(Dialog.windowTitle(), "Matrix pipeline");
    EXPECT_EQ(Dialog.tableWidgetMatrix->rowCount(), 32);
    EXPECT_EQ(Dialog.tableWidgetMatrix->horizontalHeaderItem(1)->text(), "Gain (dB/Lx)");
    for (int r = 0; r < 32; r++) {
        EXPECT_EQ(Combo(r, 0)->count(), 32);
        // Item data counts from 0 while the shown text counts from 1: row 0 shows mixdown "1" and
        // is stored as "0".
        EXPECT_EQ(Combo(r, 0)->currentData().toInt(), r);
        EXPECT_EQ(Combo(r, 2)->currentText(), QString::number(r + 1));
        EXPECT_EQ(Cell(r, 1), "");
        EXPECT_EQ(Cell(r, 3), "");
    }
    PressOK();
    EXPECT_EQ(AttributesOf(Matrix), (Attributes{{"enabled", "0"}}));
    // An ASSERT, so a wrong count ends the test before the loop. The loop then expects the
    // pipelines in ascending channel order.
    ASSERT_EQ(Matrix.listElements.size(), 32u);
    int r = 0;
    for (const clXmlElement *pChild : Matrix.listElements) {
        const std::string strR = std::to_string(r++);
        // An empty gain cell is written as "0", and an empty file cell as an empty process
        // attribute that is still present.
        EXPECT_EQ(AttributesOf(*pChild), (Attributes{{"channel", strR},
                                                     {"source", strR},
                                                     {"mixdown", strR},
                                                     {"gain", "0"},
                                                     {"process", ""}}));
    }
}

TEST_F(MatrixDialog, GainsShowWithTwoDecimalsAndWriteBackInTheirStoredForm)
{
    Open("<matrix enabled=\"1\">" + Pipeline(1, 0, "L0.5", "x.wav") + Pipeline(2, 3, "-6", "") +
         Pipeline(4, 4, "-1", "") + Pipeline(7, 7, "-1", "") + Pipeline(8, 8, "-1", "") +
         "</matrix>");
    EXPECT_TRUE(Dialog.checkBoxEnable->isChecked());
    EXPECT_EQ(Cell(1, 1), "L0.50");
    EXPECT_EQ(Combo(1, 0)->currentData().toInt(), 0);
    EXPECT_EQ(Cell(1, 3), "x.wav");
    EXPECT_EQ(Cell(2, 1), "-6.00");
    EXPECT_EQ(Combo(2, 0)->currentData().toInt(), 3);
    // Only a capital L marks a linear gain. "L2.25" in row 7 is taken, so the lower-case form is
    // not refused for its size; it is stored as "0", and the former -1 is not kept.
    Type(4, 1, "l2");
    Type(7, 1, "L2.25");
    Type(8, 1, "-0.5");
    PressOK();
    auto mapRows = Pipelines(Matrix);
    // The second decimal exists only on screen: "L0.5" is shown as "L0.50" and stored as "L0.5"
    // again.
    EXPECT_EQ(mapRows["1"]["gain"], "L0.5");
    EXPECT_EQ(mapRows["1"]["source"], "0");
    EXPECT_EQ(mapRows["2"]["gain"], "-6");
    EXPECT_EQ(mapRows["4"]["gain"], "0");
    EXPECT_EQ(mapRows["7"]["gain"], "L2.25");
    EXPECT_EQ(mapRows["8"]["gain"], "-0.5");
    EXPECT_EQ(AttributesOf(Matrix)["enabled"], "1");
}

// Valid channels and sources run from 0 to 31. Channel 32 is one past the last row, and source -1
// makes the pipeline of channel 6 unusable, so row 6 behaves as if it had none and OK writes
// source 6 with gain 0.
TEST_F(MatrixDialog, PipelinesOutsideTheTableAreNotShownAndGoneAfterOK)
{
    Open("<matrix><pipeline channel=\"32\" source=\"1\" mixdown=\"1\" gain=\"-2\" process=\"\"/>"
         "<pipeline channel=\"6\" source=\"-1\" mixdown=\"6\" gain=\"-2\" process=\"p.wav\"/>"
         "</matrix>");
    EXPECT_EQ(Combo(6, 0)->currentData().toInt(), 6);
    EXPECT_EQ(Cell(6, 1), "");
    EXPECT_EQ(Cell(6, 3), "");
    PressOK();
    ASSERT_EQ(Matrix.listElements.size(), 32u);
    auto mapRows = Pipelines(Matrix);
    // count() is used because operator[] would insert the key it is asked about.
    EXPECT_EQ(mapRows.count("32"), 0u);
    EXPECT_EQ(mapRows["6"]["source"], "6");
    EXPECT_EQ(mapRows["6"]["gain"], "0");
}

TEST_F(MatrixDialog, ABareLCostsOnlyItsRowAndNoFileIsWrittenFromACellNotLoaded)
{
    std::string strMatrix = "<matrix>";
    // Each source is the next channel, wrapping from 31 to 0, so a loaded row can be told from the
    // default of a channel mapped to itself. Only row 5 gets the unreadable gain.
    for (int r = 0; r < 32; r++)
        strMatrix += Pipeline(r, (r + 1) % 32, r == 5 ? "L" : "-1", r == 5 ? "five.wav" : "");
    // Channels 9 and 10 now occur twice, and the later pipeline decides what the row shows: gain
    // -4 replaces -1 in row 9, and in row 10 the earlier -1 must not remain.
    strMatrix += "<pipeline channel=\"9\" source=\"9\" mixdown=\"9\" gain=\"-4\"/>";
    strMatrix += "<pipeline channel=\"10\" source=\"2\" mixdown=\"10\" process=\"ten.wav\"/>";
    strMatrix += "</matrix>";
    Open(strMatrix, "<convolution><impulse channel=\"5\" wav=\"ir5.wav\"/>"
                    "<impulse channel=\"9\" wav=\"ir9.wav\"/>"
                    "<impulse channel=\"x\" wav=\"irx.wav\"/></convolution>");
    // After the "L" the number would start at index 1 of a text of length 1, which is the range
    // error logged here.
    EXPECT_TRUE(Log.Has('!', "clDialogMatrix::realize(): clString::SubString(): uIdx >= sizeStr"));
    EXPECT_EQ(Combo(5, 0)->currentData().toInt(), 5); // not loaded
    EXPECT_EQ(Combo(6, 0)->currentData().toInt(), 7); // later rows load
    EXPECT_EQ(Combo(31, 0)->currentData().toInt(), 0);
    // The impulse file is shown even though the pipeline of this row did not load, so the cell
    // differs from the stored "five.wav".
    EXPECT_EQ(Cell(5, 3), "ir5.wav");
    // Without process: an empty cell, source and gain kept.
    EXPECT_EQ(Cell(9, 3), "ir9.wav");
    EXPECT_EQ(Cell(9, 1), "-4.00");
    // Without gain: an empty cell.
    EXPECT_EQ(Cell(10, 1), "");
    EXPECT_EQ(Combo(10, 0)->currentData().toInt(), 2);
    PressOK();
    // Collected straight from the list, because Pipelines() would hide a second element for
    // channel 5.
    std::vector<Attributes> vecFive;
    for (const clXmlElement *pChild : Matrix.listElements)
        if (AttributesOf(*pChild)["channel"] == "5") vecFive.push_back(AttributesOf(*pChild));
    ASSERT_EQ(vecFive.size(), 1u);
    // The unread pipeline comes back as it was, with source 6 from (5 + 1) % 32. The shown
    // "ir5.wav" must not replace its process.
    EXPECT_EQ(vecFive[0]["gain"], "L");
    EXPECT_EQ(vecFive[0]["process"], "five.wav");
    EXPECT_EQ(vecFive[0]["source"], "6");
    auto mapRows = Pipelines(Matrix);
    // The whole map is compared, so adding a gain of "0" to a pipeline that had none would fail.
    EXPECT_EQ(mapRows["10"],
              (Attributes{
                  {"channel", "10"}, {"source", "2"}, {"mixdown", "10"}, {"process", "ten.wav"}}));
    EXPECT_EQ(mapRows["9"]["gain"], "-4");
    // Row 9 did load, so here the file from the impulse is written into a pipeline that had no
    // process attribute.
    EXPECT_EQ(mapRows["9"]["process"], "ir9.wav");
    std::vector<std::string> vecWavs;
    for (const clXmlElement *pChild : Convolution.listElements)
        vecWavs.push_back(AttributesOf(*pChild)["wav"]);
    // The impulse with channel "x" belongs to no row, yet it stays, and the order of the list is
    // unchanged.
    EXPECT_EQ(vecWavs, (std::vector<std::string>{"ir5.wav", "ir9.wav", "irx.wav"}));
}

TEST_F(MatrixDialog, TheConvolutionFileWinsAndOKWritesItIntoBothElements)
{
    Open("<matrix>" + Pipeline(3, 3, "0", "b.wav") + "</matrix>",
         "<convolution><impulse channel=\"3\" wav=\"a.wav\" mode=\"m\"/>"
         "<impulse channel=\"4\" wav=\"four.wav\"/></convolution>");
    // Both elements name a file for channel 3, and the impulse's "a.wav" takes precedence over
    // "b.wav" from the pipeline.
    EXPECT_EQ(Cell(3, 3), "a.wav");
    Type(4, 3, "new.wav");
    PressOK();
    auto mapRows = Pipelines(Matrix);
    EXPECT_EQ(mapRows["3"]["process"], "a.wav");
    EXPECT_EQ(mapRows["4"]["process"], "new.wav");
    // Existing impulses are updated in place: the count stays at two, and an attribute the table
    // does not show, such as "mode", survives.
    ASSERT_EQ(Convolution.listElements.size(), 2u);
    EXPECT_EQ(AttributesOf(*Convolution.listElements.front()),
              (Attributes{{"channel", "3"}, {"wav", "a.wav"}, {"mode", "m"}}));
    EXPECT_EQ(AttributesOf(*Convolution.listElements.back())["wav"], "new.wav");
}

TEST_F(MatrixDialog, ADecimalCommaLocaleShowsAndReadsCommasAndStoresPoints)
{
    // Must come before Open, since realize formats the gains with the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Open("<matrix>" + Pipeline(0, 0, "-3", "") + Pipeline(1, 1, "L0.25", "") + "</matrix>");
    EXPECT_EQ(Cell(0, 1), "-3,00");
    EXPECT_EQ(Cell(1, 1), "L0,25");
    Type(1, 1, "L0,75");
    Type(2, 1, "-2,50");
    PressOK();
    auto mapRows = Pipelines(Matrix);
    // Stored numbers use a point and drop trailing zeros in any locale, so "-2,50" becomes "-2.5".
    // Row 0 was not edited and must still get from "-3,00" back to "-3".
    EXPECT_EQ(mapRows["0"]["gain"], "-3");
    EXPECT_EQ(mapRows["1"]["gain"], "L0.75");
    EXPECT_EQ(mapRows["2"]["gain"], "-2.5");
}
