// The ASIO channel mapping dialog: the driver's output channels as choices
// and the "asio" element's mapping rows.
#include "gui/dialogs/dialogasiomapping.h"

#include <QString>

#include <exception>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "outputs/miniengine.h"

namespace {

// The engine's output (null when it has none). The engine keeps it among its
// inner members; this reads it through a pointer to that member, which the
// engine's derived classes may form.
struct clOutputOf : clAurivaleEngine {
    // The member pointer formed here names a member of the base class, so it applies to any engine
    // and no object is cast to clOutputOf. pEngine must not be null.
    static clMiniEngine *Get(clAurivaleEngine *pEngine) { return pEngine->*(&clOutputOf::AEngine); }
};

} // namespace

clDialogASIOmapping::clDialogASIOmapping(QWidget *pParent) : QDialog(pParent) {}

clDialogASIOmapping::~clDialogASIOmapping() = default;

// Takes one row over into its combo box and mapStored. Both numbers are parsed before anything is
// changed, so a row that fails there leaves its position as it was, and realize goes on with the
// next row. A later complete row for the same position replaces the earlier one.
void clDialogASIOmapping::LoadRow(clXmlElement *pRow)
{
    try {
        clString *pSrc = nullptr;
        clString *pDst = nullptr;
        if (!pRow->TryGetAttribute(&pSrc, "src")) return;
        // The cast lets one comparison reject both ends: a src of -1 becomes 4294967295, which is
        // above 7.
        const uint32_t uPosition = static_cast<uint32_t>(pSrc->ToInt());
        if (uPosition >= kPositions) return;
        if (!pRow->TryGetAttribute(&pDst, "dst")) return;
        const int iIndex = pDst->ToInt();
        QComboBox *pCombo = pComboPosition[uPosition];
        // A dst the driver does not offer selects nothing: with 2 entries, dst 5 gives index -1.
        // The row is stored below all the same, so that accepted can write it back.
        pCombo->setCurrentIndex(iIndex >= 0 && iIndex < pCombo->count() ? iIndex : -1);
        mapStored[uPosition].clear();
        for (const auto &Entry : pRow->mapAttributes)
            mapStored[uPosition][Entry.first.c_str()] = Entry.second.c_str();
        bStored[uPosition] = true;
    } catch (...) {
        LogCurrentFailure('!', "clDialogASIOmapping::realize(): ");
    }
}

void clDialogASIOmapping::realize()
{
    setupUi(this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &clDialogASIOmapping::accepted);
    // The order here is the position number that src carries.
    QComboBox *const apCombos[kPositions] = {comboBoxLeft,     comboBoxRight,    comboBoxCenter,
                                             comboBoxLFE,      comboBoxBackLeft, comboBoxBackRight,
                                             comboBoxSideLeft, comboBoxSideRight};
    std::vector<QString> vecEntries;
    if (pEngine != nullptr) {
        if (clMiniEngine *pOutput = clOutputOf::Get(pEngine)) {
            // The shown number starts at 1, but the item's data, which becomes dst, starts at 0:
            // the entry shown as 1 stores 0.
            int iNumber = 1;
            for (const clString &strName : pOutput->vecChannelNames)
                vecEntries.push_back(QString::number(iNumber++) + QStringLiteral(": ") +
                                     QString::fromLatin1(strName.c_str()));
        }
    }
    for (int p = 0; p < kPositions; p++) {
        pComboPosition[p] = apCombos[p];
        for (size_t i = 0; i < vecEntries.size(); i++)
            pComboPosition[p]->addItem(vecEntries[i], static_cast<int>(i));
        // Until a row says otherwise, a position selects the channel of its own number if there is
        // one: with 2 channels, positions 0 and 1 select entries 0 and 1, the other six none.
        pComboPosition[p]->setCurrentIndex(p < pComboPosition[p]->count() ? p : -1);
    }
    if (XEASIO == nullptr) {
        g_LogFile.Log('!', "clDialogASIOmapping::realize(): no asio element");
        return;
    }
    clString *pUseMap = nullptr;
    if (XEASIO->TryGetAttribute(&pUseMap, "use_map")) {
        try {
            checkBoxEnabled->setChecked(pUseMap->ToInt() != 0);
        } catch (...) {
            bUseMapUnshown = true;
            LogCurrentFailure('!', "clDialogASIOmapping::realize(): ");
        }
    }
    // The state before the listener acts; accepted compares with it to see whether the box was
    // changed.
    bUseMapRealized = checkBoxEnabled->isChecked();
    for (clXmlElement *pChild : XEASIO->listElements)
        if (pChild->strName == "channel") LoadRow(pChild);
}

void clDialogASIOmapping::accepted()
{
    try {
        if (XEASIO == nullptr) throw clException("no asio element");
        // The rows are collected first, because removing them changes the list that the loop
        // walks.
        std::vector<clXmlElement *> vecRows;
        for (clXmlElement *pChild : XEASIO->listElements)
            if (pChild->strName == "channel") vecRows.push_back(pChild);
        for (clXmlElement *pRow : vecRows) {
            XEASIO->RemoveElement(pRow);
            delete pRow;
        }
        const bool bEnabled = checkBoxEnabled->isChecked();
        // A use_map that could not be parsed keeps its stored text until the box is toggled.
        if (!bUseMapUnshown || bEnabled != bUseMapRealized)
            XEASIO->SetAttribute("use_map", bEnabled ? "1" : "0");
        for (int p = 0; p < kPositions; p++) {
            QComboBox *pCombo = pComboPosition[p];
            if (pCombo->currentIndex() < 0 && !bStored[p]) continue;
            auto *pRow = new clXmlElement("channel");
            if (pCombo->currentIndex() < 0) {
                for (const auto &Entry : mapStored[p])
                    pRow->SetAttribute(Entry.first.c_str(), Entry.second.c_str());
            }
            // Set after the stored attributes, so src is the plain position number in either case,
            // while a stored dst survives when no entry is chosen.
            pRow->SetAttribute("src", std::to_string(p).c_str());
            if (pCombo->currentIndex() >= 0)
                pRow->SetAttribute(
                    "dst", std::to_string(pCombo->currentData(Qt::UserRole).toInt()).c_str());
            XEASIO->AddElement(pRow);
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogASIOmapping::accepted(): ");
    }
}
