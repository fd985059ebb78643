#pragma once
// Simulated endpoints on the endpoint side of an EndpointNetwork: made and
// started there, answering discovery on veth1 at the endpoint side's address.
#include <net/if.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/endpoint_network.h"
#include "tests/support/net_fixture.h"
#include "tests/support/sim_endpoint.h"

// An endpoint on the endpoint side of the network, with its responder. The
// discovery's interface is veth1; without groups it joins the player's
// discovery groups of the family.
inline std::unique_ptr<SimEndpoint> MakeEndpoint(EndpointNetwork &Side, bool bIPv6,
                                                 SimEndpoint::Discovery Discovery,
                                                 SimEndpoint::Script Script = {})
{
    std::unique_ptr<SimEndpoint> pEndpoint;
    Side.Run([&] {
        pEndpoint = std::make_unique<SimEndpoint>(test_endpoint_key(), Script, bIPv6,
                                                  bIPv6 ? EndpointNetwork::kEndpointIPv6
                                                        : EndpointNetwork::kEndpointIPv4);
        Discovery.uInterface = if_nametoindex("veth1");
        if (Discovery.vecGroups.empty())
            Discovery.vecGroups = bIPv6 ? std::vector<std::string>{"ff00::e000:c7", "ff00::efc0:c7",
                                                                   "ff02::c7", "ff05::c7"}
                                        : std::vector<std::string>{"224.0.0.199", "239.192.0.199"};
        pEndpoint->StartResponder(Discovery);
    });
    return pEndpoint;
}

// A script that answers every request with the result, the error and the
// device elements given.
inline SimEndpoint::Script DevicesScript(const std::string &strDevices,
                                         const std::string &strResult = "1",
                                         const std::string &strError = "")
{
    SimEndpoint::Script Script;
    Script.fnReply = [=](const std::string &, clXmlElement &) {
        return SimEndpoint::Result(strResult, strError, strDevices);
    };
    return Script;
}
