#pragma once
// clDialogNetworkNaming: the modal "Tethra Naming" dialog that gives a network
// audio endpoint a new name. It lists the endpoints a discovery finds, shows
// the address and current name of the one the listener activates, and sends
// the typed name to it. Discovery runs on Qt's global thread pool
// (clRunnableDisco); everything else, the naming included, on the GUI thread.
//
// A discovery writes the engine's endpoint map without a lock, so from the
// start of a discovery until it has ended the list and Set are disabled:
// nothing reads the map or names an endpoint meanwhile, and at most one
// discovery runs. The destructor waits for a running discovery before it
// deletes the engine (the discovery is bounded by the engine's time-outs).
#include <QDialog>
#include <QListWidgetItem>

#include <memory>

#include "gui/dialogs/runnabledisco.h"
#include "ui_dialognetworknaming.h"

class clNetMiniEngine;

class clDialogNetworkNaming : public QDialog, public Ui::dialogNetworkNaming {
    Q_OBJECT

public:
    // Takes pNewEngine over, builds the form, connects it and starts the
    // first discovery; the list stays empty until that discovery reports.
    clDialogNetworkNaming(QWidget *pParent, clNetMiniEngine *pNewEngine);
    // Waits for a running discovery, then deletes the engine.
    ~clDialogNetworkNaming() override;

    // Whether a discovery of this dialog is running (its report not yet in).
    bool isDiscovering() const { return bDiscovering; }

    // The engine discovery and naming run on; owned.
    clNetMiniEngine *pEngine;
    // The entry activated last; null at first and after each refresh. Not owned.
    QListWidgetItem *pCurrentItem = nullptr;

public slots:
    // Shows the entry's address and the name of the endpoint at that address
    // (the last in map order when several share it).
    void itemActivated(QListWidgetItem *pItem);
    // Names the endpoint of the current entry after the Name field (logged
    // with ' '), then starts a new discovery. Nothing without a current entry.
    void setClicked();
    // Refills the list from the endpoint map after a discovery that returned
    // uCount: empty when uCount is 0, else every endpoint in name order.
    void onRefreshList(unsigned uCount);

private slots:
    // The running discovery has ended (reported or failed): the list and Set
    // work again.
    void discoEnded();

private:
    void startDisco();

    std::shared_ptr<clDiscoGate> spGate;
    bool bDiscovering = false;
};
