// The matrix pipeline dialog: reading and writing the "matrix" element and
// the process files of the "convolution" element's impulse rows.
#include "gui/dialogs/dialogmatrix.h"

#include <QComboBox>
#include <QLocale>
#include <QTableWidgetItem>

#include <exception>
#include <locale>
#include <sstream>
#include <string>

#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace {

// A number in general form with six significant digits ("-6", "0.5").
std::string SixDigits(double dValue)
{
    // The classic locale guarantees a decimal point and no digit grouping whatever the system
    // uses. The stream's default precision turns 0.1234567 into "0.123457" and -6.0 into "-6".
    std::ostringstream ossText;
    ossText.imbue(std::locale::classic());
    ossText << dValue;
    return ossText.str();
}

// Column numbers of the table; the header labels in realize follow the same order.
enum eColumn { kSource, kGain, kMix, kProcess };

} // namespace

clDialogMatrix::clDialogMatrix(QWidget *pParent) : QDialog(pParent) {}

clDialogMatrix::~clDialogMatrix() = default;

// A cell without an item reads as empty text, the same as an item that holds none.
QString clDialogMatrix::CellText(int iRow, int iColumn) const
{
    const QTableWidgetItem *pItem = tableWidgetMatrix->item(iRow, iColumn);
    return pItem != nullptr ? pItem->text() : QString();
}

// Relies on the combo boxes that realize puts into both channel columns; the casts are unchecked,
// so call it only after the rows are built.
clDialogMatrix::clRowState clDialogMatrix::State(int iRow) const
{
    clRowState Out;
    Out.iSource =
        static_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iRow, kSource))->currentIndex();
    Out.iMix = static_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iRow, kMix))->currentIndex();
    Out.strGain = CellText(iRow, kGain);
    Out.strProcess = CellText(iRow, kProcess);
    return Out;
}

// Parses everything before touching the table, so a pipeline that throws leaves its row as it was.
// A missing or out-of-range channel, source or mixdown sends the element to vecDropped, which OK
// deletes; text that does not parse throws instead, and the element is kept.
void clDialogMatrix::LoadPipeline(clXmlElement *pRow)
{
    // Declared outside the try block so the handler knows which row a later failure belongs to; -1
    // means no valid channel was read.
    int iChannel = -1;
    try {
        clString *pValue = nullptr;
        if (!pRow->TryGetAttribute(&pValue, "channel")) {
            vecDropped.push_back(pRow);
            return;
        }
        const int iRead = pValue->ToInt();
        // The unsigned cast checks both bounds at once: -1 becomes 4294967295 and fails the test
        // just as 32 does.
        if (static_cast<uint32_t>(iRead) < kPipelines) iChannel = iRead;
        int aiRouting[2] = {};
        const char *const acpNames[2] = {"source", "mixdown"};
        for (int i = 0; i < 2; i++) {
            if (!pRow->TryGetAttribute(&pValue, acpNames[i])) {
                vecDropped.push_back(pRow);
                return;
            }
            aiRouting[i] = pValue->ToInt();
        }
        // Tested only after all three numbers have parsed, so an unparsable source keeps the
        // element even when its channel is out of range.
        if (iChannel < 0 || static_cast<uint32_t>(aiRouting[0]) >= kPipelines ||
            static_cast<uint32_t>(aiRouting[1]) >= kPipelines) {
            vecDropped.push_back(pRow);
            return;
        }
        QString strGain;
        if (pRow->TryGetAttribute(&pValue, "gain")) {
            QString strPrefix;
            double dGain = 0;
            // An "L" prefix is split off before parsing and put back for display: "L0.5" is parsed
            // as 0.5 and shown as "L0.50", or "L0,50" where the locale uses a comma.
            if (pValue->c_str()[0] == 'L') {
                dGain = pValue->SubString(1).ToDouble();
                strPrefix = QStringLiteral("L");
            } else {
                dGain = pValue->ToDouble();
            }
            strGain = strPrefix + QLocale().toString(dGain, 'f', 2);
        }
        QString strProcess;
        const bool bProcess = pRow->TryGetAttribute(&pValue, "process");
        if (bProcess) strProcess = QString::fromUtf8(pValue->c_str());

        auto *pSource = static_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iChannel, kSource));
        auto *pMix = static_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iChannel, kMix));
        pSource->setCurrentIndex(pSource->findData(aiRouting[0], Qt::UserRole, Qt::MatchExactly));
        pMix->setCurrentIndex(pMix->findData(aiRouting[1], Qt::UserRole, Qt::MatchExactly));
        tableWidgetMatrix->setItem(iChannel, kGain, new QTableWidgetItem(strGain));
        tableWidgetMatrix->setItem(iChannel, kProcess, new QTableWidgetItem(strProcess));
        // Assigned rather than only set, so a later pipeline for the same channel without a
        // process clears the mark left by an earlier one.
        bProcessLoaded[iChannel] = bProcess;
        // When two pipelines name the same channel the later one wins the row, and the earlier one
        // is queued for deletion on OK.
        if (pShown[iChannel] != nullptr) vecDropped.push_back(pShown[iChannel]);
        pShown[iChannel] = pRow;
    } catch (...) {
        // Without a valid channel there is no row to mark; the element is then only logged and
        // stays in the tree.
        if (iChannel >= 0) bUnreadable[iChannel] = true;
        LogCurrentFailure('!', "clDialogMatrix::realize(): ");
    }
}

// Overwrites the Process cell a pipeline may have filled, so the impulse file wins, and among
// several impulses for one channel the last. Rows with missing attributes or a channel outside the
// table are ignored and, unlike pipelines, not removed.
void clDialogMatrix::LoadImpulse(clXmlElement *pRow)
{
    try {
        clString *pChannel = nullptr;
        clString *pWav = nullptr;
        if (!pRow->TryGetAttribute(&pChannel, "channel") || !pRow->TryGetAttribute(&pWav, "wav"))
            return;
        const uint32_t uChannel = static_cast<uint32_t>(pChannel->ToInt());
        if (uChannel >= kPipelines) return;
        tableWidgetMatrix->setItem(static_cast<int>(uChannel), kProcess,
                                   new QTableWidgetItem(QString::fromUtf8(pWav->c_str())));
        bProcessLoaded[uChannel] = true;
    } catch (...) {
        LogCurrentFailure('!', "clDialogMatrix::realize(): ");
    }
}

void clDialogMatrix::realize()
{
    setupUi(this);
    connect(buttonBoxOkCancel, &QDialogButtonBox::accepted, this, &clDialogMatrix::accepted);
    tableWidgetMatrix->setHorizontalHeaderLabels(
        {tr("Source Ch"), tr("Gain (dB/Lx)"), tr("Mix Ch"), tr("Process")});
    for (int iRow = 0; iRow < kPipelines; iRow++) {
        for (int iColumn : {kSource, kMix}) {
            auto *pCombo = new QComboBox;
            for (int i = 0; i < kPipelines; i++)
                pCombo->addItem(QString::number(i + 1), i);
            // Each row starts out routing its own channel straight through: row 4 shows "5" as
            // source and as mix channel. Rows without a stored pipeline keep this.
            pCombo->setCurrentIndex(iRow);
            tableWidgetMatrix->setCellWidget(iRow, iColumn, pCombo);
        }
        tableWidgetMatrix->setItem(iRow, kGain, new QTableWidgetItem);
        tableWidgetMatrix->setItem(iRow, kProcess, new QTableWidgetItem);
    }

    if (XEMatrix != nullptr) {
        clString *pEnabled = nullptr;
        if (XEMatrix->TryGetAttribute(&pEnabled, "enabled")) {
            try {
                checkBoxEnable->setChecked(pEnabled->ToInt() != 0);
            } catch (...) {
                // The check box was not touched, so accepted leaves the stored text alone unless
                // the box differs from bEnabledRealized.
                bEnabledUnshown = true;
                LogCurrentFailure('!', "clDialogMatrix::realize(): ");
            }
        }
        for (clXmlElement *pChild : XEMatrix->listElements)
            if (pChild->strName == "pipeline") LoadPipeline(pChild);
    } else {
        g_LogFile.Log('!', "clDialogMatrix::realize(): no matrix element");
    }
    // Has to follow the pipelines, since LoadImpulse replaces their Process text.
    if (XEConvolution != nullptr)
        for (clXmlElement *pChild : XEConvolution->listElements)
            if (pChild->strName == "impulse") LoadImpulse(pChild);
    // The snapshots come after both loads, so a later difference can only stem from a change made
    // in the dialog, not from loading.
    bEnabledRealized = checkBoxEnable->isChecked();
    for (int iRow = 0; iRow < kPipelines; iRow++)
        Realized[iRow] = State(iRow);
}

// Rebuilds the pipelines row by row: an element already shown is detached, updated and appended
// again, and a row without one gets a new element. Rows with nothing stored are therefore written
// too, with their default routing.
void clDialogMatrix::accepted()
{
    try {
        if (XEMatrix == nullptr) throw clException("no matrix element");
        const bool bEnabled = checkBoxEnable->isChecked();
        if (!bEnabledUnshown || bEnabled != bEnabledRealized)
            XEMatrix->SetAttribute("enabled", bEnabled ? "1" : "0");
        for (clXmlElement *pRow : vecDropped) {
            XEMatrix->RemoveElement(pRow);
            // RemoveElement only detaches, so the element is freed here. No pShown entry points to
            // it, because LoadPipeline queues an element only when it is not shown or has just
            // been replaced.
            delete pRow;
        }
        // Emptied so that a second call does not delete the same elements again.
        vecDropped.clear();
        const QLocale Locale;
        for (int iRow = 0; iRow < kPipelines; iRow++) {
            const clRowState Now = State(iRow);
            const bool bChanged = !(Now == Realized[iRow]);
            clXmlElement *pRow = pShown[iRow];
            // An unreadable stored pipeline stands for its row until the row changes.
            if (pRow == nullptr && bUnreadable[iRow] && !bChanged) continue;
            if (pRow != nullptr) {
                XEMatrix->RemoveElement(pRow); // appended again below, in row order
            } else {
                pRow = new clXmlElement("pipeline");
            }
            pRow->SetAttribute("channel", std::to_string(iRow).c_str());
            auto *pSource = static_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iRow, kSource));
            auto *pMix = static_cast<QComboBox *>(tableWidgetMatrix->cellWidget(iRow, kMix));
            // With nothing selected the row's own channel is used, the same default realize sets.
            const int iSource =
                pSource->currentIndex() >= 0 ? pSource->currentData().toInt() : iRow;
            const int iMix = pMix->currentIndex() >= 0 ? pMix->currentData().toInt() : iRow;
            pRow->SetAttribute("source", std::to_string(iSource).c_str());
            pRow->SetAttribute("mixdown", std::to_string(iMix).c_str());
            // A stored gain stays as written while its cell is untouched (also
            // one the two decimals could not show, or none at all).
            if (pShown[iRow] == nullptr || Now.strGain != Realized[iRow].strGain) {
                std::string strGain;
                QString strText = Now.strGain;
                if (strText.startsWith(QLatin1Char('L'))) {
                    strText.remove(0, 1);
                    strGain = "L";
                }
                bool bNumber = false;
                double dGain = Locale.toDouble(strText, &bNumber);
                // Text that is no number, an empty cell included, counts as 0, so a new row with
                // an empty gain cell stores "0".
                if (!bNumber) dGain = 0;
                strGain += SixDigits(dGain);
                pRow->SetAttribute("gain", strGain.c_str());
            }
            // An empty cell is ambiguous: it may be a cleared file name or one that was never
            // loaded. Only a loaded or edited cell may overwrite a stored process or wav.
            const bool bProcessKnown =
                bProcessLoaded[iRow] || Now.strProcess != Realized[iRow].strProcess;
            const QByteArray baProcess = Now.strProcess.toUtf8();
            if (pShown[iRow] == nullptr || bProcessKnown)
                pRow->SetAttribute("process", baProcess.constData());
            XEMatrix->AddElement(pRow);
            // Remembered so that another call updates this element instead of appending a second
            // pipeline for the channel.
            pShown[iRow] = pRow;
            if (XEConvolution == nullptr || !bProcessKnown) continue;
            for (clXmlElement *pImpulse : XEConvolution->listElements) {
                if (pImpulse->strName != "impulse") continue;
                // Caught per impulse, so one with an unparsable channel does not keep the others
                // from getting their file.
                try {
                    clString *pChannel = nullptr;
                    if (pImpulse->TryGetAttribute(&pChannel, "channel") &&
                        pChannel->ToInt() == iRow)
                        pImpulse->SetAttribute("wav", baProcess.constData());
                } catch (const std::exception &e) {
                    if (iRow == 0)
                        LogFailure('!', "clDialogMatrix::accepted(): ", &e); // once per row
                }
            }
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogMatrix::accepted(): ");
    }
}
