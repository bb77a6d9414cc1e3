// SPDX-License-Identifier: MIT
// Simulated cameras for the benchmark: plain sockets on the test network's
// last host, each peer sending from an address of its own, all run by this
// one process.
//
//   obx-simulator --pool N
//
// N cameras on the first N addresses of the host's pool, "Camera 0"
// onwards, with URLs whose host the receiver fills in. Every peer answers
// each probe it hears, 40 ms later, all in one burst. Prints "ready" once
// it listens; then takes commands on standard input, one per line, and
// acknowledges each on standard output once done:
//   answer N          from now on only the first N peers answer: "answering N"
//   presence K        K presences, round robin over the peers, in bursts:
//                     "sent K in MICROSECONDS"
//   probes MS         probes from the first peer for MS milliseconds:
//                     "sent K in MICROSECONDS"
//   storm K           K probes from the first peer, and 100 ms later the last
//                     peer's presence; then counts for 500 ms the presences
//                     it hears (it never hears its own peers): "stormed K announced
//                     MONOTONIC-MICROSECONDS answers A over SPAN-MICROSECONDS"
//   paced FIRST N R [longest]
//                     presences of N cameras from address FIRST onwards,
//                     once each, R a second in bursts a millisecond apart;
//                     with "longest", each fills a datagram with a name of
//                     bytes that are not UTF-8, which the window holds in the
//                     most memory: "sent N last MONOTONIC-MICROSECONDS"
// After each burst of answers: "answered N in MICROSECONDS at
// MONOTONIC-MICROSECONDS", when the last left.
#include "support/peer.h"
#include "support/testnet.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string PROBE = R"({"probe": {}, "type": "Probe", "version": 1})";

// A datagram to broadcast from one of the host's addresses.
struct Announcement {
    in_addr source;
    std::string payload;
};

// A sender on the last host that may send from any address: a burst may
// come from more cameras than the host has addresses, on the link that
// testnet.sh names obx0 on every host.
Peer transparent_sender()
{
    Peer sender = Peer::sending_from("0.0.0.0");
    int on = 1;
    checked(setsockopt(sender.fd(), SOL_IP, IP_TRANSPARENT, &on, sizeof on), "IP_TRANSPARENT");
    checked(setsockopt(sender.fd(), SOL_SOCKET, SO_BINDTODEVICE, "obx0", 5), "SO_BINDTODEVICE");
    return sender;
}

// Broadcasts each announcement from its own source address, in as few
// system calls as the kernel takes (sendmmsg): many cameras answering in
// one burst, as fast as a real segment delivers them.
void broadcast_all(const Peer &sender, const std::vector<Announcement> &announcements)
{
    constexpr size_t BATCH = 1024; // the most one sendmmsg takes
    constexpr size_t CONTROL = CMSG_SPACE(sizeof(in_pktinfo));
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(testnet::DISCOVERY_PORT);
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    std::vector<mmsghdr> messages(BATCH);
    std::vector<iovec> texts(BATCH);
    std::vector<char> controls(BATCH * CONTROL);

    for (size_t first = 0; first < announcements.size();) {
        size_t count = std::min(BATCH, announcements.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const Announcement &a = announcements[first + i];
            texts[i] = {const_cast<char *>(a.payload.data()), a.payload.size()};
            msghdr &m = messages[i].msg_hdr;
            m = msghdr{};
            m.msg_name = &destination;
            m.msg_namelen = sizeof destination;
            m.msg_iov = &texts[i];
            m.msg_iovlen = 1;
            m.msg_control = &controls[i * CONTROL];
            m.msg_controllen = CONTROL;
            cmsghdr *header = CMSG_FIRSTHDR(&m);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst = a.source;
            memcpy(CMSG_DATA(header), &info, sizeof info);
        }
        int sent = sendmmsg(sender.fd(), messages.data(), static_cast<unsigned>(count), 0);
        if (sent < 0 && errno != ENOBUFS && errno != EAGAIN)
            checked(sent, "sendmmsg");
        first += static_cast<size_t>(std::max(sent, 0)); // a full queue is waited out
    }
}

// From now on the kernel drops datagrams from first to last (inclusive)
// before they reach listener, so that they never wake it.
void ignore_sources(const Peer &listener, in_addr first, in_addr last)
{
    sock_filter program[] = {
        // The IPv4 source address, in host order.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, ntohl(first.s_addr), 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, ntohl(last.s_addr), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),          // in the range: dropped
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff), // kept whole
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    checked(setsockopt(listener.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter),
            "SO_ATTACH_FILTER");
}

struct Simulator {
    std::vector<Announcement> peers;
    std::atomic<size_t> answering{0};
    std::mutex mutex; // guards the storm's record
    std::mutex output;
    Peer sender = transparent_sender();
    const Peer *listener = nullptr;
    in_addr lowest_own{INADDR_NONE}, highest_own{INADDR_ANY};
    bool storming = false;
    std::vector<Clock::time_point> storm_answers;

    void say(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(output);
        std::cout << line << std::endl;
    }

    void note_storm_answer(const Datagram &datagram)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (storming && !datagram.is_probe())
            storm_answers.push_back(datagram.arrival);
    }

    // Its own bursts would wake it for each datagram, taking a processor
    // from the program under test just when it needs one.
    void ignore_own(const std::vector<Announcement> &sent)
    {
        for (const Announcement &a : sent) {
            if (ntohl(a.source.s_addr) < ntohl(lowest_own.s_addr))
                lowest_own = a.source;
            if (ntohl(a.source.s_addr) > ntohl(highest_own.s_addr))
                highest_own = a.source;
        }
        if (!sent.empty())
            ignore_sources(*listener, lowest_own, highest_own);
    }

    void answer_probes()
    {
        for (;;) {
            auto datagram = listener->receive(std::chrono::hours(1));
            if (!datagram)
                continue;
            note_storm_answer(*datagram);
            if (answering == 0 || !datagram->is_probe())
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            auto answered = static_cast<long>(std::min<size_t>(answering, peers.size()));
            std::vector<Announcement> answers(peers.begin(), peers.begin() + answered);
            auto start = Clock::now();
            broadcast_all(sender, answers);
            auto end = Clock::now();
            say("answered " + std::to_string(answers.size()) + " in " + micros(end - start) +
                " at " + micros(end.time_since_epoch()));
        }
    }

    static std::string micros(Clock::duration d)
    {
        return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }
    static std::string micros_since(Clock::time_point start)
    {
        return micros(Clock::now() - start);
    }

    void presences(long count)
    {
        auto start = Clock::now();
        for (long sent = 0; sent < count;) {
            size_t burst = std::min<size_t>(peers.size(), static_cast<size_t>(count - sent));
            broadcast_all(sender, {peers.begin(), peers.begin() + static_cast<long>(burst)});
            sent += static_cast<long>(burst);
        }
        say("sent " + std::to_string(count) + " in " + micros_since(start));
    }

    void probes(long milliseconds)
    {
        auto start = Clock::now();
        std::vector<Announcement> burst(100, Announcement{peers.front().source, PROBE});
        long sent = 0;
        for (; Clock::now() - start < std::chrono::milliseconds(milliseconds); sent += 100)
            broadcast_all(sender, burst);
        say("sent " + std::to_string(sent) + " in " + micros_since(start));
    }

    void storm(long count)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            storm_answers.clear();
            storming = true;
        }
        broadcast_all(sender, std::vector<Announcement>(static_cast<size_t>(count),
                                                        Announcement{peers.front().source, PROBE}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto announced = Clock::now();
        broadcast_all(sender, {peers.back()});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::lock_guard<std::mutex> lock(mutex);
        storming = false;
        Clock::duration span = storm_answers.empty() ? Clock::duration{}
                                                     : storm_answers.back() - storm_answers.front();
        say("stormed " + std::to_string(count) + " announced " +
            micros(announced.time_since_epoch()) + " answers " +
            std::to_string(storm_answers.size()) + " over " + micros(span));
    }

    void paced(const std::string &first, long count, long per_second, bool longest)
    {
        std::vector<Announcement> cameras = longest ? longest_texts(first, count)
                                                    : numbered_cameras(first, count);
        ignore_own(cameras);
        size_t burst = static_cast<size_t>(std::max(per_second / 1000, 1L));
        auto next = Clock::now(), last = next;
        for (size_t sent = 0; sent < cameras.size(); sent += burst) {
            std::this_thread::sleep_until(next += std::chrono::milliseconds(1));
            auto begin = cameras.begin() + static_cast<long>(sent);
            auto end = begin + static_cast<long>(std::min(burst, cameras.size() - sent));
            broadcast_all(sender, {begin, end});
            last = Clock::now();
        }
        say("sent " + std::to_string(count) + " last " + micros(last.time_since_epoch()));
    }

    // Cameras "Camera 0" onwards from address first, as cameras that leave
    // their URLs' host for the receiver to fill in announce themselves.
    static std::vector<Announcement> numbered_cameras(const std::string &first, long count)
    {
        in_addr start{};
        inet_pton(AF_INET, first.c_str(), &start);
        std::vector<Announcement> cameras;
        for (long i = 0; i < count; ++i) {
            in_addr address{htonl(ntohl(start.s_addr) + static_cast<uint32_t>(i))};
            cameras.push_back({address, R"({"http": "http://:80/", "name": "Camera )" +
                                            std::to_string(i) + R"(", "rtsp": "rtsp:///live", )"
                                            R"("type": "VideoTransmitter", "version": 1})"});
        }
        return cameras;
    }

    // Cameras from address first whose presence is a whole datagram, its
    // name bytes 0xff: each becomes a replacement character of three bytes.
    static std::vector<Announcement> longest_texts(const std::string &first, long count)
    {
        constexpr size_t DATAGRAM = 1024; // the most a receiver reads
        const std::string start = R"({"type": "VideoTransmitter", "version": 1, "name": ")";
        std::string payload = start + std::string(DATAGRAM - start.size() - 2, '\xff') + "\"}";
        std::vector<Announcement> cameras = numbered_cameras(first, count);
        for (Announcement &camera : cameras)
            camera.payload = payload;
        return cameras;
    }

    void run_command(const std::string &line)
    {
        std::istringstream words(line);
        std::string verb, argument;
        words >> verb >> argument;
        long value = std::atol(argument.c_str());
        if (verb == "answer") {
            answering = static_cast<size_t>(value);
            say("answering " + argument);
        } else if (verb == "presence") {
            presences(value);
        } else if (verb == "probes") {
            probes(value);
        } else if (verb == "storm") {
            storm(value);
        } else if (verb == "paced") {
            long count = 0, per_second = 0;
            std::string shape;
            words >> count >> per_second >> shape;
            paced(argument, count, per_second, shape == "longest");
        } else {
            say("unknown command: " + line);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    testnet::require_isolated_network();
    if (argc != 3 || std::string(argv[1]) != "--pool" || std::atol(argv[2]) < 1) {
        fprintf(stderr, "usage: obx-simulator --pool N\n");
        return 2;
    }
    Simulator simulator;
    simulator.peers = Simulator::numbered_cameras(testnet::pool_address(0), std::atol(argv[2]));
    simulator.answering = simulator.peers.size();
    Peer listener = Peer::listening_on_host(testnet::host_count());
    simulator.listener = &listener;
    simulator.ignore_own(simulator.peers);
    std::thread([&] { simulator.answer_probes(); }).detach();
    simulator.say("ready");

    for (std::string line; std::getline(std::cin, line);)
        simulator.run_command(line);
    return 0;
}
