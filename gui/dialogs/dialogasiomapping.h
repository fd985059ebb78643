#pragma once
// clDialogASIOmapping: the modal "ASIO channel mapping" dialog that edits the
// settings element "asio": mapping on/off ("use_map") and, for each of the
// eight speaker positions 0 Left ... 7 Right side, the driver output channel
// it plays on (a "channel" row with "src" and "dst"). The choices are the
// output channels that the output of the engine the launcher hands it found
// on its driver, shown as "n: name" (the name read as Latin-1).
//
// OK replaces the "channel" rows: a position with a chosen entry gets a row
// for it; one without keeps its stored row when that row is complete (integer
// "src" and "dst"), else gets none (the output then maps it to itself).
// Other attributes and children of "asio" stay.
#include <QComboBox>
#include <QDialog>

#include <map>
#include <string>

#include "foundation/xml.h"
#include "ui_dialogasiomapping.h"

class clAurivaleEngine;

class clDialogASIOmapping : public QDialog, public Ui::dialogASIOmapping {
    Q_OBJECT

public:
    static constexpr int kPositions = 8;

    explicit clDialogASIOmapping(QWidget *pParent = nullptr);
    ~clDialogASIOmapping() override;

    // Builds the form, connects OK, fills the combo boxes from the current
    // engine's output (empty without an engine) and loads XEASIO (failures
    // logged with '!'; the dialog opens all the same). Call once, after
    // setting XEASIO.
    void realize();

    // The element edited; not owned. Set before realize.
    clXmlElement *XEASIO = nullptr;
    // The engine whose output names the choices (null for none); not owned.
    // Set before realize.
    clAurivaleEngine *pEngine = nullptr;
    // The combo boxes by position.
    QComboBox *pComboPosition[kPositions] = {};

public slots:
    // Writes the mapping back into XEASIO.
    void accepted();

private:
    // The last complete stored row of each position: its attributes.
    std::map<std::string, std::string> mapStored[kPositions];
    bool bStored[kPositions] = {};
    bool bUseMapUnshown = false;
    bool bUseMapRealized = false;

    void LoadRow(clXmlElement *pRow);
};
