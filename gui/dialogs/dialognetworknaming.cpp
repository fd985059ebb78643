// The endpoint naming dialog.
#include "gui/dialogs/dialognetworknaming.h"

#include <QThreadPool>

#include <sys/socket.h>

#include <exception>
#include <string>

#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/socketaddr.h"
#include "foundation/text.h"
#include "outputs/net/netminiengine.h"

namespace {

} // namespace

// Runs a cycle of discovering, listing and renaming endpoints. startDisco locks the controls and
// queues a task on the pool; its completed signal refills the list through onRefreshList, and the
// gate's fnEnded callback leads to discoEnded, which unlocks them. Activating an entry stores it
// in pCurrentItem, which setClicked reads for the address and port to rename before it starts the
// cycle again. bDiscovering is written only on the GUI thread, since fnEnded posts its call there.
clDialogNetworkNaming::clDialogNetworkNaming(QWidget *pParent, clNetMiniEngine *pNewEngine)
    : QDialog(pParent), pEngine(pNewEngine), spGate(std::make_shared<clDiscoGate>())
{
    setupUi(this);
    connect(listWidgetAdapters, &QListWidget::itemActivated, this,
            &clDialogNetworkNaming::itemActivated);
    connect(pushButtonSet, &QPushButton::clicked, this, &clDialogNetworkNaming::setClicked);
    // Posted from the pool thread; dropped if the dialog is gone by then.
    spGate->fnEnded = [this] {
        QMetaObject::invokeMethod(this, &clDialogNetworkNaming::discoEnded, Qt::QueuedConnection);
    };
    // Comes last: fnEnded must be in place before a task can finish, or the controls would stay
    // disabled.
    startDisco();
}

// The order matters: the task works on the raw engine pointer, so it must have ended before the
// delete. Clearing fnEnded drops the captured this from a gate the task may still share.
clDialogNetworkNaming::~clDialogNetworkNaming()
{
    spGate->Wait();
    spGate->fnEnded = nullptr;
    delete pEngine;
}

void clDialogNetworkNaming::startDisco()
{
    // Without an engine no discovery starts and the list stays empty.
    if (bDiscovering || pEngine == nullptr) return;
    bDiscovering = true;
    listWidgetAdapters->setEnabled(false);
    pushButtonSet->setEnabled(false);
    // Closed here and not left to the task, so a destructor running while the task is still queued
    // waits as well.
    spGate->Close();
    auto *pTask = new clRunnableDisco(pEngine, spGate);
    // Connected before the start, because a signal emitted earlier would be lost.
    connect(pTask, &clRunnableDisco::completed, this, &clDialogNetworkNaming::onRefreshList);
    QThreadPool::globalInstance()->start(pTask, 0);
}

void clDialogNetworkNaming::discoEnded()
{
    bDiscovering = false;
    listWidgetAdapters->setEnabled(true);
    pushButtonSet->setEnabled(true);
}

void clDialogNetworkNaming::onRefreshList(unsigned uCount)
{
    // clear() deletes the items, so the pointer is reset first and never dangles.
    pCurrentItem = nullptr;
    listWidgetAdapters->clear();
    if (uCount == 0) return;
    try {
        for (const auto &Entry : pEngine->mapEndpoints) {
            const std::shared_ptr<clSocketAddr> spAddr = Entry.second;
            if (!spAddr) continue;
            const int iFamily = spAddr->GetFamily();
            if (iFamily == AF_INET) {
                // The family must agree with the object's class; a mismatch throws and ends the
                // refill, keeping the entries added so far. Other families are skipped.
                if (dynamic_cast<clSocketAddrIPv4 *>(spAddr.get()) == nullptr)
                    throw clException("ipv4 cast failed");
            } else if (iFamily == AF_INET6) {
                if (dynamic_cast<clSocketAddrIPv6 *>(spAddr.get()) == nullptr)
                    throw clException("ipv6 cast failed");
            } else {
                continue;
            }
            clString strAddress;
            spAddr->AsString(strAddress);
            auto *pItem = new QListWidgetItem(QString::fromUtf8(strAddress.c_str()));
            // The item's text holds the address alone, so the port travels as data for setClicked.
            // The cast keeps it in 0 to 65535: a signed 16-bit -15536 becomes 50000.
            pItem->setData(Qt::UserRole,
                           static_cast<int>(static_cast<uint16_t>(spAddr->GetPort())));
            listWidgetAdapters->addItem(pItem);
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogNetworkNaming::onRefreshList(): ");
    }
}

void clDialogNetworkNaming::itemActivated(QListWidgetItem *pItem)
{
    if (pItem == nullptr || bDiscovering) return;
    try {
        pCurrentItem = pItem;
        lineEditAddress->setText(pItem->text());
        const QByteArray baText = pItem->text().toUtf8();
        for (const auto &Entry : pEngine->mapEndpoints) {
            if (!Entry.second) continue;
            clString strAddress;
            Entry.second->AsString(strAddress);
            // Both sides come from AsString, so equal addresses compare equal as text. Without a
            // match the name field keeps its former text.
            if (strAddress == baText.constData())
                lineEditName->setText(QString::fromUtf8(Entry.first.c_str()));
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogNetworkNaming::itemActivated(): ");
    }
}

void clDialogNetworkNaming::setClicked()
{
    if (pCurrentItem == nullptr || bDiscovering) return;
    const QByteArray baHost = pCurrentItem->text().toUtf8();
    const QByteArray baService = QByteArray::number(pCurrentItem->data(Qt::UserRole).toInt());
    const QByteArray baName = lineEditName->text().toUtf8();
    try {
        const std::shared_ptr<clSocketAddr> spAddr(
            clSocketAddrDetect::Get(baHost.constData(), baService.constData()));
        clString strAddress;
        spAddr->AsStringWithPort(strAddress);
        const std::string strLine =
            std::string("Set Tethra ") + strAddress.c_str() + " name to " + baName.constData();
        g_LogFile.Log(' ', strLine.c_str());
        // Blocks until the endpoint answered or a time-out passed; it logs its own outcome.
        pEngine->SetName(spAddr, clString(baName.constData()));
    } catch (...) {
        LogCurrentFailure('!', "clDialogNetworkNaming::setClicked(): ");
        // After a failure the list and the current entry stay, so Set can be tried again at once.
        return;
    }
    // Names are shown from the engine's map, so a new discovery is needed before the new one can
    // appear.
    startDisco();
}
