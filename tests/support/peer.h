// SPDX-License-Identifier: MIT
// A discovery peer written with plain sockets, independent of the library,
// so that a fault shared by its sender and its receiver cannot hide.
#ifndef TESTS_SUPPORT_PEER_H
#define TESTS_SUPPORT_PEER_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

struct Datagram {
    std::string source;
    std::string payload;
    std::chrono::steady_clock::time_point arrival;

    // Whether it asks for answers: a probe, not a presence.
    bool is_probe() const { return payload.find("\"probe\"") != std::string::npos; }
};

class Peer {
public:
    // Hears every broadcast to the discovery port on the given host.
    static Peer listening_on_host(int host);
    // Broadcasts from one address of the test network's last host.
    static Peer sending_from(const std::string &address);

    Peer(Peer &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer();

    void broadcast(std::string_view payload) const { send_to("255.255.255.255", payload); }
    // Sends to one address only, so that no other host hears it.
    void send_to(const std::string &address, std::string_view payload) const;
    std::optional<Datagram> receive(std::chrono::milliseconds timeout) const;
    // Every datagram until none has come for quiet.
    std::vector<Datagram> receive_until_quiet(std::chrono::milliseconds quiet) const;
    int fd() const { return fd_; }

private:
    explicit Peer(int fd) : fd_(fd) {}
    int fd_;
};

// Whether the discovery port of the calling thread's host is free: no
// instance there holds it.
bool discovery_port_is_free();

// Presence texts as a camera or an unnamed peer would send them.
std::string camera_presence(const std::string &name);

// part, times over: datagrams of hostile shapes.
std::string repeated(const std::string &part, size_t times);

// Throws what failed, with errno's text, when result is negative.
int checked(int result, const char *what);

#endif
