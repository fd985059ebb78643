// The endpoint naming dialog against simulated endpoints on a veth pair in
// private network namespaces: the list after a discovery, activation, naming,
// the disabled controls while a discovery runs, closing during a discovery
// and a failing discovery. Every case runs in a forked child (the parent
// process starts no Qt: the global pool's threads would not survive the
// fork) and makes the program's one QApplication there.
#include "gui/dialogs/dialognetworknaming.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/log_capture.h"
#include "tests/support/net_fixture.h"
#include "tests/support/qt_application.h"
#include "tests/support/sim_endpoint.h"

namespace {

// Lets the event loop run until the condition holds; false after iMs.
bool WaitFor(const std::function<bool()> &fnDone, int iMs = 20000)
{
    QElapsedTimer Timer;
    Timer.start();
    // The condition is tested before the clock, so one that already holds returns true without a
    // single event being processed, and one that comes true in the last pass still counts although
    // the time is over.
    while (!fnDone()) {
        if (Timer.elapsed() > iMs) return false;
        // Calls queued for this thread's objects from other threads are delivered only when this
        // thread processes events, so a plain sleep would wait for nothing. The 20 ms bounds the
        // time spent in one pass, and the sleep after it keeps the loop from spinning when the
        // queue is empty.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The name an endpoint announces, changed by its "setname" requests.
struct clLiveName {
    // The name is written by the reply to "setname" and read by the reply to a discovery. The lock
    // makes that correct whichever threads these two callbacks run on.
    std::mutex mtx;
    std::string strName;
    std::string Get()
    {
        std::lock_guard<std::mutex> Lock(mtx);
        // The value is returned as a copy made under the lock; a reference would be read after the
        // lock is gone.
        return strName;
    }
    void Set(const std::string &strNew)
    {
        std::lock_guard<std::mutex> Lock(mtx);
        strName = strNew;
    }
};

// An endpoint on the endpoint side at cpAddress that announces *pName (or
// strName when pName is null), answers the device query with one device (or
// fails it), and takes "setname" into *pName.
std::unique_ptr<SimEndpoint> MakeEndpoint(EndpointNetwork &Side, bool bIPv6, const char *cpAddress,
                                          const std::string &strName, bool bDevicesOK = true,
                                          std::shared_ptr<clLiveName> spName = nullptr,
                                          int iDevicesDelayMs = 0)
{
    SimEndpoint::Script Script;
    // The lambda is kept in the script and called long after this function has returned, so it
    // captures by value. Its copy of spName keeps the live name in existence as long as the script
    // needs it.
    Script.fnReply = [=](const std::string &strType, clXmlElement &Operation) {
        if (strType == "setname" && spName) {
            clString *pValue = nullptr;
            // A "setname" without a "name" attribute leaves the announced name as it was, though
            // the reply below still reports success.
            if (Operation.TryGetAttribute(&pValue, "name")) spName->Set(pValue->c_str());
        }
        // Only the device query can be made to fail, with result "0" and a message. Other
        // requests, "setname" among them, get result "1" and an empty body.
        SimEndpoint::Reply R =
            strType == "getdevices" && !bDevicesOK
                ? SimEndpoint::Result("0", "no devices here")
                : SimEndpoint::Result(
                      "1", "",
                      strType == "getdevices" ? "<device id=\"hw:0\" description=\"DAC\"/>" : "");
        // The delay is set for the device query alone, so a slow endpoint prolongs a discovery
        // without holding up "setname".
        if (strType == "getdevices") R.iDelayMs = iDevicesDelayMs;
        return R;
    };
    std::unique_ptr<SimEndpoint> pEndpoint;
    // A socket belongs to the network namespace in which it is created, and an interface index is
    // looked up in the caller's namespace, so both steps are done inside Run(). The lambda fills
    // pEndpoint by reference, and the return below counts on Run() having finished with it.
    Side.Run([&] {
        pEndpoint = std::make_unique<SimEndpoint>(test_endpoint_key(), Script, bIPv6, cpAddress);
        SimEndpoint::Discovery Discovery;
        Discovery.uInterface = if_nametoindex("veth1");
        Discovery.vecGroups = bIPv6 ? std::vector<std::string>{"ff00::e000:c7", "ff00::efc0:c7",
                                                               "ff02::c7", "ff05::c7"}
                                    : std::vector<std::string>{"224.0.0.199", "239.192.0.199"};
        Discovery.strName = strName;
        // With a live name the discovery reply is put together anew at each call, so a name set
        // between two discoveries is announced by the second. Without one, the fixed strName
        // stands for the endpoint's whole life.
        if (spName) {
            // The live name is filled before the responder starts, so that the first discovery
            // cannot meet an empty one.
            spName->Set(strName);
            Discovery.fnReply = [spName] {
                return SimEndpoint::DiscoverReply("name=\"" + spName->Get() +
                                                  "\" result=\"OK\" version=\"1.0\"");
            };
        }
        pEndpoint->StartResponder(Discovery);
    });
    return pEndpoint;
}

std::vector<std::string> Entries(clDialogNetworkNaming &Dialog)
{
    std::vector<std::string> vecOut;
    for (int i = 0; i < Dialog.listWidgetAdapters->count(); i++) {
        QListWidgetItem *pItem = Dialog.listWidgetAdapters->item(i);
        vecOut.push_back(pItem->text().toStdString() + " " +
                         std::to_string(pItem->data(Qt::UserRole).toInt()));
    }
    return vecOut;
}

// The setname requests an endpoint received, as their "name" values.
std::vector<std::string> SetNames(SimEndpoint &Endpoint)
{
    std::vector<std::string> vecOut;
    for (const SimEndpoint::Connection &C : Endpoint.Connections())
        for (const SimEndpoint::Request &R : C.vecRequests)
            if (R.strType == "setname") {
                const auto It = R.mapAttributes.find("name");
                vecOut.push_back(It == R.mapAttributes.end() ? "<none>" : It->second);
            }
    return vecOut;
}

// The network settings of an IPv4 or IPv6 (every interface) discovery.
std::unique_ptr<clXmlElement> NetworkSettings(bool bIPv6)
{
    // The engine goes on reading this element after its construction, as the failing discovery
    // case shows by changing the port later. The caller therefore keeps the element alive longer
    // than the engine; the cases do so by declaring it before the dialog.
    auto pSettings = std::make_unique<clXmlElement>("network");
    if (bIPv6)
        pSettings->SetAttribute("mcast_interface", "*");
    else
        pSettings->SetAttribute("ipv6", "0");
    return pSettings;
}

// Called first in each case, inside the forked child, because a widget can be built only once the
// QApplication exists.
void StartQt()
{
    test_qt_application();
    QCoreApplication::setApplicationName("Aurivale Desktop");
    QCoreApplication::setApplicationVersion("3.25.6");
}

// A network engine that records whether it is deleted while its discovery runs.
class clProbeEngine : public clNetMiniEngine {
public:
    // The flag is held by reference and belongs to the test, since it has to be read after this
    // object is destroyed.
    clProbeEngine(clXmlElement *pSettings, std::atomic<bool> &bNewDeletedEarly)
        : clNetMiniEngine(pSettings), bDeletedEarly(bNewDeletedEarly)
    {
    }
    ~clProbeEngine() override
    {
        // This body runs before the base class is torn down, so the flag records the state at the
        // very start of the deletion, whatever the base destructor then waits for.
        if (bInDisco) bDeletedEarly = true;
    }
    uint32_t Disco() override
    {
        bInDisco = true;
        // The mark is cleared on both ways out. If an exception left it set, a later, orderly
        // deletion would be reported as an early one. The exception itself is passed on, so the
        // caller sees what the plain engine would give.
        try {
            const uint32_t uCount = clNetMiniEngine::Disco();
            bInDisco = false;
            return uCount;
        } catch (...) {
            bInDisco = false;
            throw;
        }
    }
    // Atomic because the test reads it from its own thread while Disco() is still running on
    // another.
    std::atomic<bool> bInDisco{false};
    std::atomic<bool> &bDeletedEarly;
};

} // namespace

TEST(NetworkNamingDialog, WithoutEndpointsTheListStaysEmptyAndSetDoesNothing)
{
    OnEndpointNetwork([&](EndpointNetwork &) {
        StartQt();
        TestEndpointKey Key;
        LogCapture Log;
        auto pSettings = NetworkSettings(false);
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(pSettings.get()));
        EXPECT_EQ(Dialog.windowTitle(), "Tethra Naming");
        EXPECT_EQ(Dialog.size(), QSize(443, 211));
        // The constructor alone has started a discovery: the dialog has not been shown and no
        // button pressed. The list and the Set button stay disabled until it ends.
        EXPECT_TRUE(Dialog.isDiscovering());
        EXPECT_FALSE(Dialog.listWidgetAdapters->isEnabled());
        EXPECT_FALSE(Dialog.pushButtonSet->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        EXPECT_TRUE(Dialog.listWidgetAdapters->isEnabled());
        EXPECT_TRUE(Dialog.pushButtonSet->isEnabled());
        EXPECT_EQ(Dialog.listWidgetAdapters->count(), 0);
        // With no activated item a click has nothing to name. A click that did its work would log
        // a "Set Tethra " line and start a new discovery, so both are checked to be absent.
        Dialog.pushButtonSet->click();
        EXPECT_FALSE(Dialog.isDiscovering());
        EXPECT_EQ(Log.CountPrefix("Set Tethra "), 0U);
    });
}

TEST(NetworkNamingDialog, EndpointsThatFailTheDeviceQueryAreListedInNameOrder)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        StartQt();
        TestEndpointKey Key;
        LogCapture Log;
        // The second endpoint needs an address of its own on veth1 before it can be bound there.
        Side.Run([] { EndpointNetwork::Command("ip addr add 198.18.0.3/24 dev veth1"); });
        auto pDen = MakeEndpoint(Side, false, "198.18.0.2", "b-den");
        // The names sort against the addresses and the order of creation: a-hall is made second
        // and has the higher address, yet must be listed first. Its device query fails, which must
        // not cost it its row.
        auto pHall = MakeEndpoint(Side, false, "198.18.0.3", "a-hall", false);
        auto pSettings = NetworkSettings(false);
        // The pointer is kept to look into the engine; the dialog takes the engine over, so the
        // test does not delete it.
        auto *pEngine = new clNetMiniEngine(pSettings.get());
        clDialogNetworkNaming Dialog(nullptr, pEngine);
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        // The count was 1: only the den's devices are listed by the engine.
        EXPECT_EQ(pEngine->vecDevices, (std::vector<clString>{"b-den/hw:0"}));
        // Two rows are expected against one device above: the dialog lists endpoints that answered
        // the discovery, not those that delivered devices.
        EXPECT_EQ(Entries(Dialog),
                  (std::vector<std::string>{"198.18.0.3 " + std::to_string(pHall->Port()),
                                            "198.18.0.2 " + std::to_string(pDen->Port())}));
        EXPECT_EQ(Dialog.pCurrentItem, nullptr);
    });
}

TEST(NetworkNamingDialog, ActivationShowsTheEndpointAndSetNamesIt)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        StartQt();
        TestEndpointKey Key;
        LogCapture Log;
        // Shared by the "setname" reply and the discovery reply, so that a name sent by the dialog
        // returns to it with the next discovery.
        auto spName = std::make_shared<clLiveName>();
        auto pDen = MakeEndpoint(Side, false, "198.18.0.2", "den", true, spName);
        auto pSettings = NetworkSettings(false);
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(pSettings.get()));
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        ASSERT_EQ(Dialog.listWidgetAdapters->count(), 1);
        QListWidgetItem *pItem = Dialog.listWidgetAdapters->item(0);
        // Selecting is not activating: Set names nothing yet.
        Dialog.listWidgetAdapters->setCurrentItem(pItem);
        Dialog.pushButtonSet->click();
        EXPECT_FALSE(Dialog.isDiscovering());
        // The signal is emitted directly because which mouse or key action activates an item
        // depends on the platform's style. The slot under test is the same either way.
        emit Dialog.listWidgetAdapters->itemActivated(pItem);
        EXPECT_EQ(Dialog.pCurrentItem, pItem);
        EXPECT_EQ(Dialog.lineEditAddress->text(), "198.18.0.2");
        EXPECT_EQ(Dialog.lineEditName->text(), "den");

        // The characters <, & and > have a meaning in XML, so this name shows that it reaches the
        // endpoint unchanged as an attribute value.
        Dialog.lineEditName->setText("Living room <&>");
        Dialog.pushButtonSet->click();
        EXPECT_TRUE(Log.Has(' ', "Set Tethra 198.18.0.2:" + std::to_string(pDen->Port()) +
                                     " name to Living room <&>"));
        // No waiting is needed before this check: the request has reached the endpoint by the time
        // click() returns. The click also leaves a new discovery running, which is what disables
        // the button again.
        EXPECT_EQ(SetNames(*pDen), (std::vector<std::string>{"Living room <&>"}));
        EXPECT_TRUE(Dialog.isDiscovering());
        EXPECT_FALSE(Dialog.pushButtonSet->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        // The refresh drops the activated item. From here on pItem is not used again; the row is
        // fetched anew with item(0).
        EXPECT_EQ(Dialog.pCurrentItem, nullptr);
        ASSERT_EQ(Dialog.listWidgetAdapters->count(), 1);
        // Set after the refresh and before an activation does nothing.
        Dialog.pushButtonSet->click();
        EXPECT_FALSE(Dialog.isDiscovering());
        EXPECT_EQ(SetNames(*pDen).size(), 1U);
        // The new name came back with the discovery; an empty name is sent as empty.
        emit Dialog.listWidgetAdapters->itemActivated(Dialog.listWidgetAdapters->item(0));
        EXPECT_EQ(Dialog.lineEditName->text(), "Living room <&>");
        Dialog.lineEditName->clear();
        Dialog.pushButtonSet->click();
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        EXPECT_EQ(SetNames(*pDen), (std::vector<std::string>{"Living room <&>", ""}));
    });
}

TEST(NetworkNamingDialog, TwoEndpointsOnOneAddressShowTheLastInMapOrder)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        StartQt();
        TestEndpointKey Key;
        auto pOne = MakeEndpoint(Side, false, "198.18.0.2", "x-one");
        auto pTwo = MakeEndpoint(Side, false, "198.18.0.2", "y-two");
        auto pSettings = NetworkSettings(false);
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(pSettings.get()));
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        // Both endpoints share the address and differ in port, so they stay two rows instead of
        // merging into one.
        ASSERT_EQ(Dialog.listWidgetAdapters->count(), 2);
        emit Dialog.listWidgetAdapters->itemActivated(Dialog.listWidgetAdapters->item(0));
        // Rows run in name order, which makes row 0 x-one. The text expected is the later of the
        // two names found for that address.
        EXPECT_EQ(Dialog.lineEditName->text(), "y-two");
    });
}

TEST(NetworkNamingDialog, AnIPv6EndpointIsListedWithoutBracketsAndLoggedWithThem)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        StartQt();
        TestEndpointKey Key;
        LogCapture Log;
        auto pDen = MakeEndpoint(Side, true, EndpointNetwork::kEndpointIPv6, "den6");
        // The IPv6 settings name "*" as the interface, so the query also goes out on the veth pair
        // without its name being configured.
        auto pSettings = NetworkSettings(true);
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(pSettings.get()));
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        EXPECT_EQ(Entries(Dialog),
                  (std::vector<std::string>{"2001:db8::2 " + std::to_string(pDen->Port())}));
        ASSERT_EQ(Dialog.listWidgetAdapters->count(), 1);
        emit Dialog.listWidgetAdapters->itemActivated(Dialog.listWidgetAdapters->item(0));
        EXPECT_EQ(Dialog.lineEditName->text(), "den6");
        Dialog.lineEditName->setText("Study");
        Dialog.pushButtonSet->click();
        // In the log the port follows the address after a colon, and the brackets keep it apart
        // from the address's own colons. The row needs none because its port is kept separately.
        EXPECT_TRUE(Log.Has(' ', "Set Tethra [2001:db8::2]:" + std::to_string(pDen->Port()) +
                                     " name to Study"))
            << log_text(Log);
        EXPECT_EQ(SetNames(*pDen), (std::vector<std::string>{"Study"}));
        // Set has started another discovery; it is left to end before the dialog and the endpoint
        // are destroyed.
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
    });
}

TEST(NetworkNamingDialog, ClosingDuringADiscoveryWaitsForItBeforeTheEngineGoes)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        StartQt();
        TestEndpointKey Key;
        // The device query is answered after 1500 ms, which leaves ample time to close the dialog
        // while Disco() is still waiting for the reply.
        auto pSlow = MakeEndpoint(Side, false, "198.18.0.2", "slow", true, nullptr, 1500);
        auto pSettings = NetworkSettings(false);
        // Declared before the dialog because the engine writes to it from its destructor.
        std::atomic<bool> bDeletedEarly{false};
        auto *pEngine = new clProbeEngine(pSettings.get(), bDeletedEarly);
        auto pDialog = std::make_unique<clDialogNetworkNaming>(nullptr, pEngine);
        pDialog->show();
        // The device query is under way when the dialog closes and goes.
        ASSERT_TRUE(pSlow->WaitConnections(1, 10000));
        // The endpoint has seen the connection but its reply is still due, so Disco() must be
        // running. Without this check the case could pass with the discovery already over. The
        // engine can be asked only here, as it goes with the dialog.
        EXPECT_TRUE(pEngine->bInDisco);
        pDialog->reject();
        // The destructor has to block until Disco() has returned. If it deleted the engine at
        // once, ~clProbeEngine() would find bInDisco set and raise the flag.
        pDialog.reset();
        EXPECT_FALSE(bDeletedEarly);
        // Delivers whatever the finished discovery left in the queue, now that the dialog no
        // longer exists.
        QCoreApplication::processEvents();
    });
}

TEST(NetworkNamingDialog, AFailingDiscoveryIsLoggedAndTheListKeepsWhatItShowed)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        StartQt();
        TestEndpointKey Key;
        LogCapture Log;
        auto pDen = MakeEndpoint(Side, false, "198.18.0.2", "den");
        auto pSettings = NetworkSettings(false);
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(pSettings.get()));
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        ASSERT_EQ(Dialog.listWidgetAdapters->count(), 1);
        emit Dialog.listWidgetAdapters->itemActivated(Dialog.listWidgetAdapters->item(0));
        // The next discovery cannot set up its query.
        pSettings->SetAttribute("port", "70000");
        // Set serves here to start a second discovery, which is why a row had to be activated
        // first.
        Dialog.pushButtonSet->click();
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        // The exception thrown by Disco() is caught in the runnable and ends as a log line; the
        // dialog still learns that the discovery is over, or the wait above would run out.
        EXPECT_TRUE(
            Log.Has('!', "clRunnableDisco::run(): clNetMiniEngine::Disco(): port out of range"))
            << log_text(Log);
        // The row from the first discovery is still there, and the controls are usable again, so
        // the user can try once more.
        EXPECT_EQ(Entries(Dialog),
                  (std::vector<std::string>{"198.18.0.2 " + std::to_string(pDen->Port())}));
        EXPECT_TRUE(Dialog.listWidgetAdapters->isEnabled());
        EXPECT_TRUE(Dialog.pushButtonSet->isEnabled());
    });
}

TEST(NetworkNamingDialog, AnAddressThatCannotBeMadeSendsNothing)
{
    OnEndpointNetwork([&](EndpointNetwork &) {
        StartQt();
        TestEndpointKey Key;
        LogCapture Log;
        auto pSettings = NetworkSettings(false);
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(pSettings.get()));
        ASSERT_TRUE(WaitFor([&] { return !Dialog.isDiscovering(); }));
        // A row made by hand, since a discovery yields addresses of endpoints that answered. The
        // top-level name "invalid" is reserved and does not resolve. The port goes into the user
        // data as in a real row, and addItem() hands the item to the list.
        auto *pItem = new QListWidgetItem("no-such-host.invalid");
        pItem->setData(Qt::UserRole, 5000);
        Dialog.listWidgetAdapters->addItem(pItem);
        emit Dialog.listWidgetAdapters->itemActivated(pItem);
        Dialog.pushButtonSet->click();
        // One error line, no "Set Tethra " line and no new discovery: the failure ends Set before
        // it announces or sends anything.
        EXPECT_EQ(Log.CountPrefix("clDialogNetworkNaming::setClicked(): "), 1U) << log_text(Log);
        EXPECT_EQ(Log.CountPrefix("Set Tethra "), 0U);
        EXPECT_FALSE(Dialog.isDiscovering());
    });
}
