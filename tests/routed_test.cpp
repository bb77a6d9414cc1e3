// SPDX-License-Identifier: MIT
// Two subnets joined by a router (host 2), as at a site whose cameras have
// a network of their own: the tool on host 1, cameras on hosts 4 and 5 on
// the far side. Broadcasts stop at the router; the project's relay unit
// carries them across.
#include "support/cases.h"
#include "support/process.h"
#include "support/reports.h"
#include "support/testnet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <regex>

using namespace std::chrono_literals;

namespace {

// Host 1 holds the tool, and hosts 4 and 5 hold cameras beyond the router; the router, host 2, is
// never counted.
const int counted_hosts[] = {1, 4, 5};

// Names the counter for arrivals from host, so host 4 gives "from_host4".
std::string from_host(int host)
{
    return "from_host" + std::to_string(host);
}

// Counts on host the discovery datagrams it sends ("sent") and those it
// receives from each counted host, and other broadcasts from host 4
// ("other").
void count_datagrams(int host)
{
    // One nft batch adds the table, an output chain and an input chain. "sent" counts outgoing UDP
    // to port 13702. "other" counts incoming UDP from host 4 to any other port.
    std::string rules = "add table inet counted; "
                        "add counter inet counted sent; add counter inet counted other; "
                        "add chain inet counted out { type filter hook output priority 0; }; "
                        "add chain inet counted in { type filter hook input priority 0; }; "
                        "add rule inet counted out udp dport 13702 counter name sent; "
                        "add rule inet counted in ip saddr " +
                        testnet::host_address(4) + " udp dport != 13702 counter name other; ";
    // Each host gets one counter per counted host, itself included, so a sender's own broadcasts
    // and the relayed copies are counted separately.
    for (int from : counted_hosts)
        rules += "add counter inet counted " + from_host(from) + "; add rule inet counted in " +
                 "ip saddr " + testnet::host_address(from) + " udp dport 13702 counter name " +
                 from_host(from) + "; ";
    testnet::nft_on_host(host, {rules});
}

// Reads the "packets N" figure from nft's listing of one counter, and throws when the listing has
// none.
long counted(int host, const std::string &name)
{
    std::string listing = testnet::nft_on_host(host, {"list", "counter", "inet", "counted", name});
    std::smatch packets;
    if (!std::regex_search(listing, packets, std::regex("packets ([0-9]+)")))
        throw std::runtime_error("no packet count in: " + listing);
    return std::stol(packets[1]);
}

// Polls the counter for up to 2 seconds and succeeds once it reaches at least count.
bool wait_for_count(int host, const std::string &name, long count)
{
    return wait_until([&] { return counted(host, name) >= count; }, 2s);
}

// The instance is started inside run_on_host so that it runs on that host. The returned URLs have
// an empty host part, which the reports show filled with the camera's address.
Instance camera_on_host(int host, const char *name)
{
    Instance instance;
    testnet::run_on_host(host, [&] {
        instance = start_instance(nullptr, {OBX_PEER_TYPE_VIDEO_TRANSMITTER, name, "rtsp:///live",
                                            "http://:80/"});
    });
    return instance;
}

// A broadcast of another protocol (the discard port) from host 4.
void broadcast_other_from_host4()
{
    // Sends "x" to UDP port 9, which the "other" counter catches and discovery rules should not.
    int fd = testnet::broadcast_socket_on_host(4, 0);
    testnet::broadcast_to_port(fd, 9, "x");
    close(fd);
}

TEST(Routed, CamerasBeyondTheRouterAreFoundThroughTheRelayEachDatagramOnce)
{
    // Counters go in before any instance starts, so every datagram is counted from the first.
    for (int host : counted_hosts)
        count_datagrams(host);
    const std::string early_address = testnet::host_address(4);
    Instance early = camera_on_host(4, "early");
    ASSERT_TRUE(wait_for_count(4, "sent", 1)); // its start-up presence; the repeats come later
    // Datagrams host 4 sends before the relay starts can never reach host 1, so expected()
    // subtracts them.
    long sent_before_relay = counted(4, "sent");
    EXPECT_EQ(counted(1, from_host(4)), 0) << "the router itself forwards no broadcast";

    auto relay = testnet::start_relay();
    Reports reports;
    Instance tool = start_instance(&reports);
    auto found = reports.wait_for(early_address, 2s);
    ASSERT_TRUE(found) << "a camera running before the tool answers its probe";
    EXPECT_EQ(found->name, "early");
    EXPECT_EQ(found->rtsp, "rtsp://" + early_address + "/live");
    EXPECT_EQ(found->http, "http://" + early_address + ":80/");

    Instance late = camera_on_host(5, "late");
    EXPECT_TRUE(reports.wait_for(testnet::host_address(5), 2s)) << "its start-up presence";
    // Stopping all three instances freezes the "sent" counts before they are read.
    tool.reset();
    early.reset();
    late.reset();
    // The early camera answered the probe and also repeats its presence, yet the tool reports it
    // only once.
    EXPECT_EQ(reports.count(early_address), 1u);

    // No loop and no second copy: each datagram reaches each host once,
    // its sender included.
    std::map<int, long> sent;
    for (int host : counted_hosts)
        sent[host] = counted(host, "sent");
    // Host 4 to host 1 expects only the datagrams sent after the relay started, so 5 sent with 1
    // before the relay gives 4. Every other pair expects all that was sent, including a host
    // hearing its own broadcasts.
    auto expected = [&](int sender, int receiver) {
        return sender == 4 && receiver == 1 ? sent[sender] - sent_before_relay : sent[sender];
    };
    // Uses >= only to wait for late datagrams. Duplicates are caught afterwards by the exact
    // equality check.
    auto all_arrived = [&] {
        for (int sender : counted_hosts)
            for (int receiver : counted_hosts)
                if (counted(receiver, from_host(sender)) < expected(sender, receiver))
                    return false;
        return true;
    };
    EXPECT_TRUE(wait_until(all_arrived, 1s)) << "the last datagrams to arrive";
    for (int sender : counted_hosts) {
        // A sender that sent nothing would make every equality 0 == 0 and pass without proving
        // anything.
        EXPECT_GT(sent[sender], 0) << "host " << sender;
        for (int receiver : counted_hosts)
            EXPECT_EQ(counted(receiver, from_host(sender)), expected(sender, receiver))
                << "from host " << sender << " to host " << receiver;
    }
}

TEST(Routed, RelayLimitedToDiscoveryByTheProjectsRules)
{
    count_datagrams(1);
    auto relay = testnet::start_relay();
    broadcast_other_from_host4();
    // Before the rules are loaded, the relay forwards any UDP broadcast, so the discard-port
    // datagram arrives.
    ASSERT_TRUE(wait_for_count(1, "other", 1)) << "bcrelay relays every UDP broadcast";

    // Replaces the last number of host 4's address with 2, so a.b.c.4 becomes a.b.c.2, the
    // router's address on the camera side.
    std::string router_camera_side = std::regex_replace(testnet::host_address(4),
                                                        std::regex("[0-9]+$"), "2");
    // Loads the project's rules file into the router, with -D defines for its interface names and
    // addresses.
    testnet::nft_on_host(2, {"-D", "camera_side=obx1", "-D", "camera_side_address=" +
                             router_camera_side, "-D", "office_side=obx0", "-D",
                             "office_side_address=" + testnet::host_address(2), "-f",
                             OBX_RELAY_RULES});
    broadcast_other_from_host4();
    Instance camera = camera_on_host(4, "cam");
    ASSERT_TRUE(wait_for_count(1, from_host(4), 1)) << "discovery still crosses";
    // Still 1: the second discard-port broadcast was not relayed, while discovery was.
    EXPECT_EQ(counted(1, "other"), 1);
}

} // namespace
