#pragma once
// clDialogMatrix: the modal "Matrix pipeline" dialog that edits the settings
// element "matrix": on/off and, for each output channel 0-31, a pipeline with
// a source channel, a gain (dB, or "L" and a linear factor), a mix channel and
// a process file. The process files are shared with the "impulse" rows of the
// sibling "convolution" element, whose existing rows get the same file on OK.
// Numbers are shown and read in the system's locale and stored with a
// decimal point.
//
// A stored value the dialog could not read costs only its row, which OK keeps
// as it was unless the listener changed that row. Pipelines naming a channel,
// source or mix channel outside 0-31 are dropped. OK never writes a `wav`
// from a cell that was neither loaded nor edited.
#include <QDialog>
#include <QString>

#include <vector>

#include "foundation/xml.h"
#include "ui_dialogmatrix.h"

class clDialogMatrix : public QDialog, public Ui::dialogMatrix {
    Q_OBJECT

public:
    static constexpr int kPipelines = 32;

    explicit clDialogMatrix(QWidget *pParent = nullptr);
    ~clDialogMatrix() override;

    // Builds the form and its 32 rows, connects OK and loads both elements
    // (failures logged with '!'; the dialog opens all the same). Call once,
    // after setting XEMatrix and XEConvolution.
    void realize();

    // The elements edited; not owned. Set before realize.
    clXmlElement *XEMatrix = nullptr;
    clXmlElement *XEConvolution = nullptr;

public slots:
    // Writes the table back into XEMatrix and the impulse rows' files.
    void accepted();

private:
    struct clRowState {
        int iSource = 0;
        int iMix = 0;
        QString strGain;
        QString strProcess;
        bool operator==(const clRowState &Other) const
        {
            return iSource == Other.iSource && iMix == Other.iMix && strGain == Other.strGain &&
                   strProcess == Other.strProcess;
        }
    };
    clRowState Realized[kPipelines];
    // The readable pipeline each row shows, or null.
    clXmlElement *pShown[kPipelines] = {};
    // The Process cell was filled from a stored process or impulse file.
    bool bProcessLoaded[kPipelines] = {};
    // Rows whose pipeline could not be read (kept unless the row changes).
    bool bUnreadable[kPipelines] = {};
    // Readable pipelines not shown (replaced by a later one, or naming a
    // channel outside the table): they go on OK.
    std::vector<clXmlElement *> vecDropped;
    bool bEnabledUnshown = false;
    bool bEnabledRealized = false;

    clRowState State(int iRow) const;
    void LoadPipeline(clXmlElement *pRow);
    void LoadImpulse(clXmlElement *pRow);
    QString CellText(int iRow, int iColumn) const;
};
