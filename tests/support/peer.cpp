// SPDX-License-Identifier: MIT
#include "peer.h"

#include "testnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Enables broadcast and address reuse, then binds to address and port; port 0 lets the kernel pick
// one. On a failed bind the socket is closed before the throw, so no descriptor leaks.
int udp_socket_bound_to(const std::string &address, unsigned short port)
{
    int fd = checked(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{AF_INET, htons(port), {}, {}};
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        close(fd);
        checked(-1, ("bind " + address).c_str());
    }
    return fd;
}

} // namespace

// Returns non-negative results unchanged, so system calls can be wrapped inline.
int checked(int result, const char *what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
    return result;
}

// A moved-from Peer holds -1, so only the current owner closes the socket.
Peer::~Peer()
{
    if (fd_ >= 0)
        close(fd_);
}

// The socket is created inside run_on_host so that it belongs to that host's network. It is bound
// to every address on the discovery port.
Peer Peer::listening_on_host(int host)
{
    int fd = -1;
    testnet::run_on_host(host,
                         [&] { fd = udp_socket_bound_to("0.0.0.0", testnet::DISCOVERY_PORT); });
    return Peer(fd);
}

Peer Peer::sending_from(const std::string &address)
{
    int fd = -1;
    // Uses the last host, host_count(), with an ephemeral port.
    testnet::run_on_host(testnet::host_count(), [&] { fd = udp_socket_bound_to(address, 0); });
    return Peer(fd);
}

void Peer::send_to(const std::string &address, std::string_view payload) const
{
    sockaddr_in destination{AF_INET, htons(testnet::DISCOVERY_PORT), {}, {}};
    inet_pton(AF_INET, address.c_str(), &destination.sin_addr);
    auto *to = reinterpret_cast<sockaddr *>(&destination);
    ssize_t sent = sendto(fd_, payload.data(), payload.size(), 0, to, sizeof destination);
    checked(static_cast<int>(sent), "sendto");
}

std::optional<Datagram> Peer::receive(std::chrono::milliseconds timeout) const
{
    pollfd wait{fd_, POLLIN, 0};
    // A zero result from poll means the timeout passed with nothing readable.
    if (checked(poll(&wait, 1, static_cast<int>(timeout.count())), "poll") == 0)
        return std::nullopt;
    // 64 KiB holds any UDP payload, so recvfrom never truncates a datagram.
    char buffer[65536];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    auto *from = reinterpret_cast<sockaddr *>(&sender);
    ssize_t size = checked(static_cast<int>(recvfrom(fd_, buffer, sizeof buffer, 0, from, &length)),
                           "recvfrom");
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
    return Datagram{address, std::string(buffer, static_cast<size_t>(size)),
                    std::chrono::steady_clock::now()};
}

// Each receive restarts the quiet timer, so a steady stream of datagrams keeps the loop running.
std::vector<Datagram> Peer::receive_until_quiet(std::chrono::milliseconds quiet) const
{
    std::vector<Datagram> heard;
    while (auto datagram = receive(quiet))
        heard.push_back(*datagram);
    return heard;
}

std::string camera_presence(const std::string &name)
{
    return R"({"version": 1, "type": "VideoTransmitter", "name": ")" + name + R"("})";
}

// Reserves the full length once; times 0 gives an empty string.
std::string repeated(const std::string &part, size_t times)
{
    std::string text;
    text.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// A successful bind means no instance holds the port, and the probe socket is closed at once. A
// failed bind throws runtime_error, which is turned into false.
bool discovery_port_is_free()
{
    try {
        close(udp_socket_bound_to("0.0.0.0", testnet::DISCOVERY_PORT));
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}
