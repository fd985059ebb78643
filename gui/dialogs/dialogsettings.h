#pragma once
// clDialogSettings: the modal "Settings" dialog. It chooses the output
// back-end and device, the device options, the channel count, the PCM and SDM
// conversion defaults with their rate limits, the volume range, the engine's
// multicore, CUDA and rate-family options, the CD drive, the log file and the
// full-screen options. It edits the in-memory settings tree only, and only on
// OK: every element and attribute it writes is written by accepted(); looking
// at devices (updateDevices) only reads the tree, so Cancel leaves it as it
// was. It never reads or writes a file itself.
//
// Each stored value is read on its own: one that is missing or does not parse
// is logged and leaves only its own control at the form default. A stored
// number that no list item carries (a rate, a filter) leaves that list with
// no current item, and OK then keeps the stored text.
#include <QDialog>

#include <memory>

#include "foundation/text.h"
#include "foundation/xml.h"
#include "ui_dialogsettings.h"

class clMiniEngine;

class clDialogSettings : public QDialog, public Ui::dialogSettings {
    Q_OBJECT

public:
    // The launcher's form: strNewBackend is a copy of the window's back-end
    // name, pNewConfig the settings root (not owned; may be null, then OK
    // writes into a root the dialog owns), and the two pointers start null.
    // The form is built by realize(), not here.
    clDialogSettings(QWidget *pParent, const clString &strNewBackend, clXmlElement *pNewConfig,
                     clXmlElement *pNewEngine = nullptr, clMiniEngine *pNewDeviceEngine = nullptr);
    // Deletes pDeviceEngine when it is set (a launcher that deleted it first
    // sets it to null), then the elements the dialog owns.
    ~clDialogSettings() override;

    // Builds the form, fills the lists, shows the settings under XEConfig,
    // lists the devices of the stored back-end and connects the slots. Call
    // once, after XEConfig is set. Failures are logged with '!', never thrown.
    void realize();
    // Rebuilds the device group for strBackend: builds a temporary output
    // engine of that kind, lists its devices, selects the stored one and shows
    // the stored device options. Reads the tree, never changes it. Never
    // throws; failures are logged with '!'.
    void updateDevices();

    // For tests: the pause before the network engine is built, in
    // milliseconds (250 by default).
    static void setNetworkPause(unsigned int uMilliseconds);

    // The SDM pack choice last accepted (0 none, 1 DoP).
    int iPackSDM = 0;
    // The back-end key in force: "wasapi", "asio", "network", "network6", or
    // whatever text the stored `type` holds.
    clString strBackend;
    // The settings root; not owned.
    clXmlElement *XEConfig;
    // The root's "engine" element; not owned; null until realize finds it or
    // accepted creates it.
    clXmlElement *XEEngine;
    // The temporary output engine that lists devices; owned. Never
    // initialised or started.
    clMiniEngine *pDeviceEngine;

public slots:
    // The back-end list's current item changed: take its key, relist devices.
    void changedBackend(int iIndex);
    // The pack list's current item changed: asks before DoP is chosen.
    void changedPackSDM(int iIndex);
    // OK: writes the controls into the tree (elements created when missing;
    // attributes the dialog does not know stay).
    void accepted();

private:
    // The "network" element the network engine reads: a copy of the stored
    // one (or an empty one) with `ipv6` set for the key; owned.
    std::unique_ptr<clXmlElement> pNetworkSettings;
    // The root accepted() writes into when the launcher gave none; owned.
    std::unique_ptr<clXmlElement> pOwnRoot;
};
