// A picture of the endpoint naming dialog with two endpoints listed and one
// activated, as X shows it. The case runs in a forked child inside private
// network namespaces (the parent starts no Qt); the child still reaches the X
// server through its socket file. Without an X server (the sanitizer builds
// run this program offscreen) the dialog's own rendering is taken instead.
#include "gui/dialogs/dialognetworknaming.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/dialog_pictures.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/net_fixture.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"
#include "tests/support/sim_endpoint.h"

static void RegisterResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

std::unique_ptr<SimEndpoint> MakeEndpoint(EndpointNetwork &Side, const char *cpAddress,
                                          const char *cpName)
{
    SimEndpoint::Script Script;
    Script.fnReply = [](const std::string &, clXmlElement &) {
        return SimEndpoint::Result("1", "", "<device id=\"hw:0\" description=\"DAC\"/>");
    };
    std::unique_ptr<SimEndpoint> pEndpoint;
    Side.Run([&] {
        pEndpoint = std::make_unique<SimEndpoint>(test_endpoint_key(), Script, false, cpAddress);
        SimEndpoint::Discovery Discovery;
        Discovery.uInterface = if_nametoindex("veth1");
        Discovery.vecGroups = {"224.0.0.199", "239.192.0.199"};
        Discovery.strName = cpName;
        pEndpoint->StartResponder(Discovery);
    });
    return pEndpoint;
}

} // namespace

TEST(NetworkNamingScreens, TwoEndpointsOneActivated)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        test_qt_application();
        RegisterResources();
        TestEndpointKey Key;
        Side.Run([] { EndpointNetwork::Command("ip addr add 198.18.0.3/24 dev veth1"); });
        auto pDen = MakeEndpoint(Side, "198.18.0.2", "Den");
        auto pHall = MakeEndpoint(Side, "198.18.0.3", "Hall");
        clXmlElement Settings("network");
        Settings.SetAttribute("ipv6", "0");
        clDialogNetworkNaming Dialog(nullptr, new clNetMiniEngine(&Settings));
        Dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog, 5000));
        QElapsedTimer Timer;
        Timer.start();
        while (Dialog.isDiscovering() && Timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        ASSERT_FALSE(Dialog.isDiscovering());
        ASSERT_EQ(Dialog.listWidgetAdapters->count(), 2);
        QListWidgetItem *pItem = Dialog.listWidgetAdapters->item(1);
        Dialog.listWidgetAdapters->setCurrentItem(pItem);
        emit Dialog.listWidgetAdapters->itemActivated(pItem);
        Dialog.lineEditName->setText("Living room");
        QTest::qWait(300);
        const bool bOnX = QGuiApplication::platformName() == "xcb";
        const QImage Picture =
            bOnX ? Dialog.screen()->grabWindow(Dialog.winId()).toImage() : Dialog.grab().toImage();
        ASSERT_TRUE(Picture.save(screenshot_path("dialog_network_naming"), "PNG"));
        EXPECT_EQ(Picture.size(), QSize(443, 211) * Dialog.devicePixelRatioF());
        EXPECT_GT(colour_count(Picture), 8);
    });
}
