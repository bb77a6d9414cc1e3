// SPDX-License-Identifier: MIT
// A host on two segments, its default route on the first: whatever it sends
// must reach both, and peers on either must be found.
#include "support/peer.h"
#include "support/reports.h"
#include "support/testnet.h"

#include <gtest/gtest.h>

namespace {

// Host 1's address on the segment of the given host.
std::string host1_address_seen_from(int host)
{
    std::string address = testnet::host_address(host);
    return address.substr(0, address.rfind('.')) + ".1";
}

TEST(TwoSegments, StartUpDatagramsLeaveOncePerSegment)
{
    Peer on_first = Peer::listening_on_host(2), on_second = Peer::listening_on_host(3);
    Reports reports;
    Instance instance = start_instance(&reports);
    // Its own start-up presence, heard back from the second segment.
    ASSERT_TRUE(reports.wait_for(host1_address_seen_from(3), 2s));
    instance.reset();

    for (auto [host, listener] : {std::pair(2, &on_first), std::pair(3, &on_second)}) {
        int probes = 0, presences = 0;
        for (const Datagram &datagram : listener->receive_until_quiet(100ms)) {
            EXPECT_EQ(datagram.source, host1_address_seen_from(host));
            datagram.is_probe() ? ++probes : ++presences;
        }
        EXPECT_EQ(probes, 1) << "host " << host;
        EXPECT_GE(presences, 1) << "host " << host << ": start-up presence";
    }
}

// The camera answers the probe alone: no start-up datagram of its own can
// stand in for the answer.
TEST(TwoSegments, CameraAlreadyRunningOnSecondSegmentIsFound)
{
    Peer camera = Peer::listening_on_host(3);
    Reports reports;
    Instance tool = start_instance(&reports);
    std::optional<Datagram> probe;
    do {
        probe = camera.receive(2s);
    } while (probe && !probe->is_probe());
    ASSERT_TRUE(probe) << "the probe must reach the segment without the default route";

    camera.broadcast(
        R"({"version": 1, "type": "VideoTransmitter", "name": "far", "rtsp": "rtsp:///live"})");
    auto report = reports.wait_for(testnet::host_address(3), 2s);
    ASSERT_TRUE(report) << "the answer from the second segment";
    EXPECT_EQ(report->name, "far");
    EXPECT_EQ(report->rtsp, "rtsp://" + testnet::host_address(3) + "/live");
}

} // namespace
