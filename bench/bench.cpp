// SPDX-License-Identifier: MIT
// The benchmark. Each measuring pass runs on host 1 of an isolated test
// network that bench/run builds for it, and writes its figures, as the rows
// of a table, to a JSON file:
//
//   obx-bench PASS BUILD-DIR JSON       PASS is main, bursts, segments,
//                                       routed, footprint, window, watch,
//                                       lossy or hostile (see run_pass)
//   obx-bench table MARKDOWN JSON...    prints the passes' rows and writes
//                                       them as one Markdown table
#include "figures.h"
#include "hostile.h"
#include "row_preparation.h"

#include "support/peer.h"
#include "support/process.h"
#include "support/reports.h"
#include "support/testnet.h"

#include <obx_discovery/discovery.h>

#include <json/json.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

long last_number(const std::string &line)
{
    return std::stol(line.substr(line.rfind(' ') + 1));
}

std::string first_line_of(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The camera simulator on the last host, driven by its commands.
class Simulator {
public:
    Simulator(const std::string &program, int cameras)
        : process_({program, "--pool", std::to_string(cameras)}, {}, Streams::PIPES_AND_INPUT)
    {
        if (next_line() != "ready")
            throw std::runtime_error("the simulator did not start");
    }
    std::string command(const std::string &line)
    {
        process_.send_line(line);
        for (;;) {
            std::string reply = next_line();
            if (reply.rfind("answered ", 0) != 0)
                return reply;
            answered_.push_back(reply); // a probe's, which a tool may repeat at any time
        }
    }
    // When the last burst of answers left, of those reported so far; they
    // are reported before the reply to any later command.
    long last_answered_us()
    {
        if (!answered_.empty())
            last_answered_ = last_number(answered_.back());
        answered_.clear();
        if (last_answered_ == 0)
            throw std::runtime_error("the simulator reported no answers");
        return last_answered_;
    }
    // The report of the answers to the first probe heard after start: those
    // to the probes of tools started earlier are skipped.
    std::string answered_after(Clock::time_point start)
    {
        long start_us =
            std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
        for (;;) {
            std::string line = answered_.empty() ? next_line() : answered_.front();
            if (!answered_.empty())
                answered_.pop_front();
            if (line.rfind("answered ", 0) == 0 && last_number(line) >= start_us)
                return line;
        }
    }

private:
    std::string next_line()
    {
        auto line = process_.next_line(60s);
        if (!line)
            throw std::runtime_error("the simulator stopped answering: " + process_.err());
        return *line;
    }

    Process process_;
    std::deque<std::string> answered_;
    long last_answered_ = 0;
};

// Counts lines of the tool that name one of the pool's cameras, until count
// of them or the deadline; last is when the last one came.
int read_camera_lines(Process &tool, int count, Clock::time_point deadline, Clock::time_point &last)
{
    const std::string pool = testnet::pool_address(0).substr(0, 7);
    int seen = 0;
    while (seen < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = tool.next_line(std::max(left, 0ms));
        if (!line)
            break;
        if (line->rfind(pool, 0) == 0) {
            ++seen;
            last = Clock::now();
        }
    }
    return seen;
}

// The kernel's UDP counters of this network namespace.
struct UdpCounters {
    long delivered = 0;
    long dropped = 0;
    long sent = 0;
};

UdpCounters read_udp_counters()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && header.rfind("Udp:", 0) != 0) {
    }
    std::getline(snmp, values);
    std::istringstream names(header), numbers(values);
    UdpCounters counters;
    for (std::string name, number; names >> name && numbers >> number;) {
        if (name == "InDatagrams")
            counters.delivered = std::stol(number);
        if (name == "RcvbufErrors")
            counters.dropped = std::stol(number);
        if (name == "OutDatagrams")
            counters.sent = std::stol(number);
    }
    return counters;
}

// Bytes waiting in the receive queue of the socket on the discovery port.
long discovery_queue_bytes()
{
    char port[8];
    snprintf(port, sizeof port, ":%04X", testnet::DISCOVERY_PORT);
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    throw std::runtime_error("no socket on the discovery port");
}

void wait_until_drained()
{
    auto deadline = Clock::now() + 60s;
    while (discovery_queue_bytes() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

struct Intake {
    double per_second;
    double dropped;
};

// Presences that reach the discovery port's socket per second, from the
// start of a flood until its queue is empty again, and those it dropped.
Intake intake(Simulator &simulator, long datagrams)
{
    UdpCounters before = read_udp_counters();
    auto start = Clock::now();
    simulator.command("presence " + std::to_string(datagrams));
    wait_until_drained();
    double seconds = ms_between(start, Clock::now()) / 1000.0;
    UdpCounters after = read_udp_counters();
    return {static_cast<double>(after.delivered - before.delivered) / seconds,
            static_cast<double>(after.dropped - before.dropped)};
}

// The same flood read by a plain recvfrom loop with the library's room.
Intake plain_loop_intake(Simulator &simulator, long datagrams)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(testnet::DISCOVERY_PORT);
    if (bind(fd, reinterpret_cast<sockaddr *>(&port), sizeof port) < 0)
        throw std::runtime_error("cannot bind the plain loop's socket");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[1024];
        while (!stop)
            recv(fd, buffer, sizeof buffer, 0);
    });
    Intake plain = intake(simulator, datagrams);
    stop = true;
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);
    return plain;
}

// What each run of the tool against N cameras gave.
struct DiscoveryRuns {
    std::vector<double> reported, to_last_line_ms, floor_ms, resident_mib, cpu_ms;
};

// The command-line tool against the 1000 simulated cameras of host 2.
struct Site {
    std::string cli;
    Simulator simulator;

    explicit Site(const std::string &build)
        : cli(build + "/tools/cli/ombrix-discovery-cli"),
          simulator(build + "/bench/obx-simulator", 1000)
    {
    }

    // The tool from its start until it has printed every camera of one burst
    // of answers, against a floor: starting a trivial program, the 40 ms
    // before the probe and the 40 ms before the answers, and sending them.
    DiscoveryRuns discover(int cameras)
    {
        simulator.command("answer " + std::to_string(cameras));
        DiscoveryRuns runs;
        for (int run = 0; run < RUNS; ++run) {
            auto trivial_start = Clock::now();
            Process({"/bin/true"}).wait_for_exit(5s);
            double trivial = ms_between(trivial_start, Clock::now());
            auto start = Clock::now();
            Process tool({cli});
            Clock::time_point last = start;
            int reported = read_camera_lines(tool, cameras, start + 3s, last);
            std::string answered = simulator.answered_after(start);
            double sending = std::stod(answered.substr(answered.find(" in ") + 4)) / 1000.0;
            rusage usage = tool.interrupt();
            runs.reported.push_back(reported);
            runs.to_last_line_ms.push_back(ms_between(start, last));
            runs.floor_ms.push_back(trivial + 80.0 + sending);
            runs.resident_mib.push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
            runs.cpu_ms.push_back(cpu_seconds(usage) * 1000.0);
        }
        return runs;
    }

    void discovery(Figures &figures)
    {
        for (int cameras : {1, 50, 250, 1000}) {
            DiscoveryRuns runs = discover(cameras);
            double fewest = *std::min_element(runs.reported.begin(), runs.reported.end());
            figures.judged(format("N = %d: cameras reported (worst of %d)", cameras, RUNS),
                           format("%.0f of %d", fewest, cameras), "all", fewest == cameras);
            double last = median(runs.to_last_line_ms), floor = median(runs.floor_ms);
            figures.judged(format("N = %d: start to last line", cameras), format("%.1f ms", last),
                           format("<= 1.25 x floor of %.1f ms", floor), last <= 1.25 * floor);
            if (cameras != 1000)
                continue;
            double resident = median(runs.resident_mib);
            figures.judged("N = 1000: tool's peak resident memory",
                           format("%.2f MiB", resident), "< 8 MiB", resident < 8);
            figures.reported("N = 1000: tool's CPU time", format("%.0f ms", median(runs.cpu_ms)));
        }
    }

    // The Python package's find against the same 1000 cameras, and the
    // C tool's start to last line in the same run.
    void python_find(const std::string &build, Figures &figures)
    {
        double c_tool_ms = median(discover(1000).to_last_line_ms);
        std::vector<double> found, last_ms, startup_ms, grown_kib;
        for (int run = 0; run < RUNS; ++run) {
            auto spawned = std::chrono::duration_cast<std::chrono::microseconds>(
                Clock::now().time_since_epoch());
            Process python({"/usr/bin/env", "PYTHONPATH=" + std::string(SOURCE_DIR) + "/python",
                            "LD_LIBRARY_PATH=" + build + "/obx_discovery", "/usr/bin/python3",
                            std::string(SOURCE_DIR) + "/bench/python_find.py", "2",
                            std::to_string(spawned.count())});
            if (python.wait_for_exit(10s) != 0)
                throw std::runtime_error("python_find.py failed: " + python.err());
            Json::Value result;
            std::istringstream(python.out()) >> result;
            found.push_back(result["cameras"].asDouble());
            last_ms.push_back(result["last_ms"].asDouble());
            startup_ms.push_back(result["startup_ms"].asDouble());
            grown_kib.push_back(result["resident_after_kib"].asDouble() -
                                result["resident_before_kib"].asDouble());
        }
        double fewest = *std::min_element(found.begin(), found.end());
        figures.judged(format("Python find(), N = 1000: cameras listed (worst of %d)", RUNS),
                       format("%.0f of 1000", fewest), "all", fewest == 1000);
        figures.judged("... from find()'s start to the last camera, against the C tool's start to "
                       "last line",
                       format("%.1f ms, C tool %.1f ms", median(last_ms), c_tool_ms),
                       "<= 1.1 x the C tool's", median(last_ms) <= 1.1 * c_tool_ms);
        figures.reported("... Python's start-up with the package imported, apart",
                         format("%.0f ms", median(startup_ms)));
        figures.reported("... the package's memory at 1000 peers",
                         format("+%.0f KiB resident", median(grown_kib)));
    }

    void flood(Figures &figures)
    {
        simulator.command("answer 0");
        const long datagrams = 200000;
        std::vector<double> library, plain, library_dropped, plain_dropped;
        for (int run = 0; run < RUNS; ++run) {
            Intake p = plain_loop_intake(simulator, datagrams);
            // A callback, so that presences take the reporting path.
            ObxDiscovery *instance =
                obx_discovery_new(probe_details(), [](const char *, ObxPeerDetails, void *) {}, nullptr);
            std::this_thread::sleep_for(200ms); // its own probe and answer pass
            Intake l = intake(simulator, datagrams);
            obx_discovery_free(instance);
            plain.push_back(p.per_second);
            plain_dropped.push_back(p.dropped);
            library.push_back(l.per_second);
            library_dropped.push_back(l.dropped);
        }
        figures.judged("flood of 200,000 presences: handled per second",
                       format("%.0f/s", median(library)),
                       format(">= 0.5 x %.0f/s, plain recvfrom", median(plain)),
                       median(library) >= 0.5 * median(plain));
        figures.reported("... dropped at the socket, library / plain recvfrom",
                         format("%.0f / %.0f", median(library_dropped), median(plain_dropped)));
    }

    void free_under_probe_flood(Figures &figures)
    {
        simulator.command("answer 0");
        std::vector<double> durations;
        for (int run = 0; run < RUNS; ++run) {
            ObxPeerDetails details{};
            details.type = OBX_PEER_TYPE_VIDEO_TRANSMITTER;
            ObxDiscovery *instance = obx_discovery_new(details, nullptr, nullptr);
            std::thread flood([&] { simulator.command("probes 600"); });
            std::this_thread::sleep_for(300ms);
            auto start = Clock::now();
            obx_discovery_free(instance);
            durations.push_back(ms_between(start, Clock::now()));
            flood.join();
        }
        figures.within("obx_discovery_free while probes flood in (worst)", worst(durations), 50);
    }

    // A camera that announces itself 100 ms after a burst of 3000 probes.
    void probe_storm(Figures &figures)
    {
        simulator.command("answer 0");
        struct Watch {
            std::string address = testnet::pool_address(999);
            std::atomic<long> reported_us{0};
        };
        std::vector<double> latency;
        long most_answers = 0, their_span_us = 0; // the run that answered fastest
        bool paced = true;
        for (int run = 0; run < RUNS; ++run) {
            Watch watch;
            ObxDiscovery *instance = obx_discovery_new(
                probe_details(),
                [](const char *address, ObxPeerDetails, void *data) {
                    auto *w = static_cast<Watch *>(data);
                    if (w->address == address)
                        w->reported_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                             Clock::now().time_since_epoch())
                                             .count();
                },
                &watch);
            std::this_thread::sleep_for(200ms); // its own probe and answer pass
            std::istringstream ack(simulator.command("storm 3000"));
            std::string word;
            long probes, announced_us, answers, span_us;
            ack >> word >> probes >> word >> announced_us >> word >> answers >> word >> span_us;
            obx_discovery_free(instance);
            latency.push_back(watch.reported_us ? (watch.reported_us - announced_us) / 1000.0 : 1e9);
            paced &= (answers - 1) * 40000 <= span_us + 1000;
            if (run == 0 || answers * their_span_us > most_answers * span_us)
                most_answers = answers, their_span_us = span_us;
        }
        figures.within("camera announced 100 ms after 3000 probes: reported after (worst)",
                       worst(latency), 50);
        figures.judged("... answers to those probes (fastest run)",
                       format("%ld in %.0f ms", most_answers, their_span_us / 1000.0),
                       "<= 1 per 40 ms", paced);
    }

    void memory_under_duplicates(Figures &figures)
    {
        std::vector<double> first, flooded;
        for (int run = 0; run < RUNS; ++run) {
            simulator.command("answer 1000");
            Process tool({cli});
            Clock::time_point last;
            read_camera_lines(tool, 1000, Clock::now() + 3s, last);
            simulator.command("answer 0");
            std::this_thread::sleep_for(100ms);
            first.push_back(static_cast<double>(resident_kib_of(tool.pid())));
            simulator.command("presence 1000000");
            wait_until_drained();
            std::this_thread::sleep_for(100ms); // and the listener's own backlog handled
            flooded.push_back(static_cast<double>(resident_kib_of(tool.pid())));
        }
        figures.reported("tool's resident memory after the first 1000 peers",
                         format("%.0f KiB", median(first)));
        // A page or two come and go with the allocator's trimming; a leak of a
        // byte per datagram would be 1000 KiB.
        figures.judged("... after 1,000,000 duplicates more, queue drained",
                       format("%.0f KiB", median(flooded)), "growth < 10 KiB (0.01 B each)",
                       median(flooded) < median(first) + 10);
    }

    void idle_cpu(Figures &figures)
    {
        std::vector<double> cpu;
        for (int run = 0; run < RUNS; ++run) {
            Process tool({cli});
            tool.next_line(2s);              // its own announcement: it is up
            std::this_thread::sleep_for(4s); // and its start-up traffic, repeats included, is over
            double before = cpu_seconds_of(tool.pid());
            std::this_thread::sleep_for(10s);
            cpu.push_back((cpu_seconds_of(tool.pid()) - before) * 1000.0);
        }
        figures.judged("tool's CPU time over 10 idle seconds (worst)",
                       format("%.0f ms", worst(cpu)), "0 (10 ms clock ticks)", worst(cpu) < 10);
    }
};

// Bursts of answers as a desktop user meets them: whoever runs this pass,
// with the kernel's receive-buffer ceiling as it is.
void bursts(Site &site, Figures &figures)
{
    std::istringstream map(first_line_of("/proc/self/uid_map"));
    long inside, user;
    map >> inside >> user;
    std::string rmem_max = first_line_of("/proc/sys/net/core/rmem_max");
    for (int cameras : {250, 1000}) {
        std::vector<double> reported = site.discover(cameras).reported;
        double fewest = *std::min_element(reported.begin(), reported.end());
        long complete = std::count(reported.begin(), reported.end(), cameras);
        figures.judged(format("N = %d, user %ld, rmem_max %s: reported (worst of %d)", cameras,
                              user, rmem_max.c_str(), RUNS),
                       format("%.0f of %d; all in %ld of %d runs", fewest, cameras, complete, RUNS),
                       "all", fewest == cameras);
    }
}

// Time until the tool lists a camera on a near host and one on a far host,
// each a real instance of the example camera: the far one judged by its
// worst run against the near one's median.
void near_and_far(const std::string &build, int near_host, int far_host,
                  const std::string &far_camera, const std::string &near_segment,
                  Figures &figures)
{
    auto camera_on = [&](int host) {
        return Process({"/usr/bin/nsenter", "-t", testnet::host_pid(host), "-n", "--",
                        build + "/examples/obx-camera", "--name", "Camera"});
    };
    Process near_camera = camera_on(near_host), far_camera_process = camera_on(far_host);
    std::this_thread::sleep_for(4s); // both listen, their start-up repeats over
    std::vector<double> on_near, on_far;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        Process tool({build + "/tools/cli/ombrix-discovery-cli"});
        double near_ms = 1e9, far_ms = 1e9;
        while (auto line = tool.next_line(3s)) {
            if (line->rfind(testnet::host_address(near_host) + " ", 0) == 0)
                near_ms = ms_between(start, Clock::now());
            if (line->rfind(testnet::host_address(far_host) + " ", 0) == 0)
                far_ms = ms_between(start, Clock::now());
            if (near_ms < 1e9 && far_ms < 1e9)
                break;
        }
        on_near.push_back(near_ms);
        on_far.push_back(far_ms);
        tool.interrupt();
    }
    double near = median(on_near);
    figures.judged(format("%s: listed after (worst of %d)", far_camera.c_str(), RUNS),
                   format("%.1f ms", worst(on_far)),
                   format("<= %.1f ms + 5 ms, %s", near, near_segment.c_str()),
                   worst(on_far) <= near + 5);
}

// Times any thread of the process was woken: its context switches.
long wake_ups(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    long total = 0;
    for (const std::string &task : proc_entries(tasks)) {
        std::string status = tasks + task + "/status";
        total += proc_status_number(status, "voluntary_ctxt_switches") +
                 proc_status_number(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// A camera as firmware runs it: the example program, idle for 10 seconds,
// then for 10 seconds with 100 probes a second arriving from host 2.
void footprint(const std::string &build, Figures &figures)
{
    Process camera({build + "/examples/obx-camera", "--name", "Camera", "--rtsp", "rtsp:///live",
                    "--http", "http://:80/"});
    std::this_thread::sleep_for(4s); // its start-up datagrams, repeats included, are out
    std::string status = "/proc/" + std::to_string(camera.pid()) + "/status";
    long threads = proc_status_number(status, "Threads");
    long resident_idle = resident_kib_of(camera.pid());
    struct Load {
        double cpu_ms;
        long wake_ups;
    };
    auto measure = [&](const std::function<void()> &during) {
        double cpu = cpu_seconds_of(camera.pid());
        long woken = wake_ups(camera.pid());
        during();
        return Load{(cpu_seconds_of(camera.pid()) - cpu) * 1000.0, wake_ups(camera.pid()) - woken};
    };
    Load idle = measure([] { std::this_thread::sleep_for(10s); });
    Peer prober = Peer::sending_from(testnet::host_address(2));
    Load probed = measure([&] {
        auto next = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            prober.send_to(testnet::host_address(1), R"({"probe": {}, "type": "Probe", "version": 1})");
            std::this_thread::sleep_until(next += 10ms);
        }
    });
    figures.reported("camera's threads: its main thread and the library's", format("%ld", threads));
    figures.reported("camera's resident memory, idle / after 1000 probes",
                     format("%ld KiB / %ld KiB", resident_idle, resident_kib_of(camera.pid())));
    figures.judged("camera's CPU time over 10 idle seconds", format("%.0f ms", idle.cpu_ms),
                   "0 (10 ms clock ticks)", idle.cpu_ms < 10);
    figures.judged("camera's wake-ups over 10 idle seconds", format("%ld", idle.wake_ups), "0",
                   idle.wake_ups == 0);
    figures.reported("... with 100 probes a second: CPU time / wake-ups",
                     format("%.0f ms / %ld", probed.cpu_ms, probed.wake_ups));
}

// The desktop tool on the X display of the environment, timed from inside
// its main loop by the window probe.
class Window {
public:
    struct Rows {
        long at_us;        // when the list held them, monotonic
        double longest_ms; // main-loop iteration, from the first row until then
    };

    // pace_ms, if given, is the pace of rounds the tests may set.
    explicit Window(const std::string &build, long pace_ms = 0)
        : tool_({build + "/tools/gtk/ombrix-discovery-gtk"}, environment(build, pace_ms),
                Streams::PIPES_AND_INPUT)
    {
    }
    // When round n started, monotonic microseconds.
    long round(int n, std::chrono::milliseconds timeout)
    {
        return last_number(ask("round " + std::to_string(n), timeout));
    }
    // When the row of address said it was not answering.
    long marked(const std::string &address, std::chrono::milliseconds timeout)
    {
        return last_number(ask("marked " + address, timeout));
    }
    // How many rows have said so since the start.
    long ever_marked() { return last_number(ask("ever", 5s)); }
    // How many rows the list holds now.
    long count() { return last_number(ask("count", 5s)); }
    void reset_longest() { ask("reset", 5s); }
    Rows rows(long count, std::chrono::milliseconds timeout)
    {
        std::istringstream words(ask("rows " + std::to_string(count), timeout));
        std::string word;
        long longest_us = 0;
        Rows rows{};
        words >> word >> word >> word >> rows.at_us >> word >> longest_us;
        rows.longest_ms = static_cast<double>(longest_us) / 1000.0;
        return rows;
    }
    // How long the click held the main thread, beyond the library's own
    // wait in obx_discovery_free and obx_discovery_new, in milliseconds.
    double refresh()
    {
        std::istringstream words(ask("refresh", 5s));
        std::string word;
        long held = 0, library = 0;
        words >> word >> word >> held >> word >> library;
        return static_cast<double>(held - library) / 1000.0;
    }
    // The longest main-loop iteration since the last refresh, in milliseconds.
    double longest_since_refresh()
    {
        return static_cast<double>(last_number(ask("longest", 5s))) / 1000.0;
    }
    long resident_kib() const { return resident_kib_of(tool_.pid()); }
    // Runs a command of the probe that answers "drawn in MICROSECONDS"; in
    // milliseconds.
    double drawn_after(const std::string &command)
    {
        return static_cast<double>(last_number(ask(command, 10s))) / 1000.0;
    }

private:
    static std::vector<std::string> environment(const std::string &build, long pace_ms)
    {
        std::vector<std::string> environment{"LD_PRELOAD=" + build + "/bench/obx-window-probe.so"};
        if (pace_ms > 0)
            environment.push_back("OBX_GTK_TEST_ROUND_MS=" + std::to_string(pace_ms));
        return environment;
    }
    std::string ask(const std::string &command, std::chrono::milliseconds timeout)
    {
        tool_.send_line(command);
        auto line = tool_.next_line(timeout);
        if (!line)
            throw std::runtime_error("the window did not answer \"" + command + "\": " + tool_.err());
        return *line;
    }
    Process tool_;
};

// The window's memory once its list is full, 100,000 forged senders, and
// after 500,000 more: the list stops growing, and so does the window. The
// window of the large site must be gone: a second would join its process.
void window_under_forged_senders(Site &site, const std::string &build, Figures &figures)
{
    const std::string paced = "paced " + testnet::address_after(testnet::pool_address(0), 1000);
    Window window(build);
    std::this_thread::sleep_for(500ms);
    site.simulator.command(paced + " 100000 20000");
    window.rows(100000, 30s);
    std::this_thread::sleep_for(1s);
    long full_kib = window.resident_kib();
    std::string more = testnet::address_after(testnet::pool_address(0), 1000 + 100000);
    site.simulator.command("paced " + more + " 500000 50000");
    std::this_thread::sleep_for(2s); // the last handed over
    double grown_mib = static_cast<double>(window.resident_kib() - full_kib) / 1024.0;
    figures.judged("window's resident memory at 600,000 forged senders, beyond 100,000",
                   format("+%.1f MiB (%.0f MiB in all)", grown_mib,
                          static_cast<double>(window.resident_kib()) / 1024.0),
                   "<= +48 MiB", grown_mib <= 48);
}

// The window against forged senders whose texts fill each datagram with the
// bytes it holds in the most memory: 20,000 of them at 20,000 a second, all
// listed; then 80,000 more, the list full by its bytes, and its memory
// against the empty list's.
void window_under_longest_texts(Site &site, const std::string &build, Figures &figures)
{
    Window window(build);
    std::this_thread::sleep_for(500ms); // up, its probe unanswered
    long empty_kib = window.resident_kib();
    long first = 1000 + 600000; // after those of the other forged senders
    auto paced = [&](long count) {
        std::string from = testnet::address_after(testnet::pool_address(0), first);
        site.simulator.command("paced " + from + " " + std::to_string(count) + " 20000 longest");
        first += count;
        std::this_thread::sleep_for(2s); // the last handed over
    };
    paced(20000);
    long listed = window.count();
    figures.judged("window, 20,000 forged senders of the longest texts at 20,000/s: listed",
                   format("%ld", listed), "all", listed == 20000);
    paced(80000);
    listed = window.count();
    double grown_mib = static_cast<double>(window.resident_kib() - empty_kib) / 1024.0;
    figures.judged("... 100,000 of them: window's resident memory against its empty list",
                   format("+%.1f MiB (%ld rows listed)", grown_mib, listed), "<= +160 MiB",
                   grown_mib <= 160);
}

// The window at a large site: a burst of 1000 answers to its probe; then
// 100,000 peers arriving at 20,000 a second, and a refresh with them listed;
// sorting and finding among them; and 1000 answers into a sorted list and
// into a filtered one.
void window_at_large_site(Site &site, const std::string &build, Figures &figures)
{
    site.simulator.command("answer 1000");
    std::vector<double> listed, longest;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        Window window(build);
        Window::Rows rows = window.rows(1000, 10s);
        long answered_at = last_number(site.simulator.answered_after(start));
        listed.push_back(static_cast<double>(rows.at_us - answered_at) / 1000.0);
        longest.push_back(rows.longest_ms);
    }
    figures.within("window, 1000 cameras answering: all listed after the last answer (worst)",
                   worst(listed), 50);
    figures.within("... longest main-loop iteration while they arrive (worst)", worst(longest), 16);

    site.simulator.command("answer 0");
    const std::string paced = "paced " + testnet::address_after(testnet::pool_address(0), 1000);
    std::vector<double> held, after_refresh;
    listed.clear();
    longest.clear();
    Window window(build);
    std::this_thread::sleep_for(500ms); // up, its probe unanswered
    double empty_mib = static_cast<double>(window.resident_kib()) / 1024.0, full_mib = 0;
    for (int run = 0; run < RUNS; ++run) {
        long sent_at = last_number(site.simulator.command(paced + " 100000 20000"));
        Window::Rows rows = window.rows(100000, 30s);
        listed.push_back(static_cast<double>(rows.at_us - sent_at) / 1000.0);
        longest.push_back(rows.longest_ms);
        if (run == 0)
            full_mib = static_cast<double>(window.resident_kib()) / 1024.0;
        held.push_back(window.refresh());
        std::this_thread::sleep_for(1s); // the old rows go
        after_refresh.push_back(window.longest_since_refresh());
    }
    figures.within("window, 100,000 peers at 20,000/s: all listed after the last (worst)",
                   worst(listed), 1000);
    figures.within("... longest main-loop iteration while they arrive (worst)", worst(longest), 16);
    figures.reported("... window's resident memory then, and empty",
                     format("%.0f MiB, %.0f MiB", full_mib, empty_mib));
    figures.within("... refresh: main thread held beyond the library's wait (worst)",
                   worst(held), 50);
    figures.within("... longest main-loop iteration in the second after (worst)",
                   worst(after_refresh), 16);

    // Sorting and finding among 100,000 rows, a keystroke at a time.
    site.simulator.command(paced + " 100000 20000");
    window.rows(100000, 30s);
    std::vector<double> sorted, found;
    for (int column : {0, 0, 1, 2, 3})
        sorted.push_back(window.drawn_after("sort " + std::to_string(column)));
    std::string typed;
    for (char key : std::string("Camera 42"))
        found.push_back(window.drawn_after("search " + (typed += key)));
    found.push_back(window.drawn_after("search "));
    figures.within("... a click on a header: sorted and drawn after (worst of 5)",
                   worst(sorted), 200);
    figures.within("... a keystroke in the search bar: filtered and drawn after (worst of 10)",
                   worst(found), 50);

    std::vector<double> sorted_arrival, filtered_arrival;
    for (int run = 0; run < RUNS; ++run) {
        window.refresh();
        window.drawn_after("sort 0");
        site.simulator.command(paced + " 1000 1000000");
        sorted_arrival.push_back(window.rows(1000, 10s).longest_ms);
        window.refresh();
        window.drawn_after("search Camera");
        site.simulator.command(paced + " 1000 1000000");
        filtered_arrival.push_back(window.rows(1000, 10s).longest_ms);
        window.drawn_after("search ");
    }
    figures.within("window, 1000 answering into a sorted list: longest iteration (worst)",
                   worst(sorted_arrival), 16);
    figures.within("... into a filtered list: longest iteration (worst)",
                   worst(filtered_arrival), 16);
}

// The pace of rounds for the tests, so that 100 rounds take minutes: a round
// is judged 4 s after it starts.
constexpr long TEST_PACE_MS = 4500;

// The window following a site. Among 1000 cameras, 100 rounds at the test
// pace: its memory after the first and the last, and the datagrams a round
// puts on the segment, at the pace those cameras set; then 100,000 forged
// senders more, which stop answering all at once.
void window_watching_a_large_site(Site &site, const std::string &build, Figures &figures)
{
    site.simulator.command("answer 1000");
    Window window(build, TEST_PACE_MS);
    window.round(2, 20s);
    long after_first_kib = window.resident_kib();
    UdpCounters before = read_udp_counters();
    long second = window.round(3, 20s);
    constexpr int ROUNDS = 100;
    long last = window.round(ROUNDS + 2, std::chrono::milliseconds(ROUNDS * TEST_PACE_MS * 2));
    UdpCounters after = read_udp_counters();
    long after_last_kib = window.resident_kib();
    double grown_mib = static_cast<double>(after_last_kib - after_first_kib) / 1024.0;
    figures.judged(format("window among 1000 cameras: resident memory after round 1 and round %d",
                          ROUNDS + 1),
                   format("%.1f MiB, %.1f MiB (%+.2f MiB)", after_first_kib / 1024.0,
                          after_last_kib / 1024.0, grown_mib),
                   "within 2 MiB", std::abs(grown_mib) <= 2);
    double per_round = static_cast<double>(after.sent + after.delivered - before.sent -
                                           before.delivered) / ROUNDS;
    double pace_s = (4 * 1000 + 12) / 140.0; // the window's pace for 1000 cameras
    figures.judged("... datagrams a round sends and receives there; a second at its pace of "
                   "29 s",
                   format("%.0f; %.0f/s", per_round, per_round / pace_s), "<= 150/s",
                   per_round / pace_s <= 150);
    figures.reported("... 100 rounds at the test pace took",
                     format("%.0f s", static_cast<double>(last - second) / 1e6));
    long falsely = window.ever_marked();
    figures.judged("... cameras marked not answering in those rounds", format("%ld", falsely),
                   "none", falsely == 0);

    // Those that arrive while one round's instance gives way to the next are
    // lost, as any datagram that finds no socket: most are listed.
    const std::string paced = "paced " + testnet::address_after(testnet::pool_address(0), 1000);
    site.simulator.command(paced + " 99000 20000");
    window.rows(95000, 30s);
    std::this_thread::sleep_for(2s);
    int now = ROUNDS + 3;
    window.round(now, 20s);
    window.reset_longest();
    window.round(now + 3, 30s); // two rounds without them, and the one judged
    double longest = window.longest_since_refresh();
    long marked = window.ever_marked();
    figures.judged("window at about 100,000 rows, 99,000 forged senders silent after one "
                   "presence: longest main-loop iteration in the 3 rounds that mark them",
                   format("%.1f ms (%ld rows marked)", longest, marked), "<= 16 ms",
                   longest <= 16 && marked >= 95000);
    site.simulator.command("answer 0");
}

// Cameras that stop at different moments of a round, at the window's own
// pace for 50 cameras (15 s): the time from each one's last answer until
// its row is marked, and no other marked.
void window_marking_stopped_cameras(Site &site, const std::string &build, Figures &figures)
{
    constexpr int CAMERAS = 50, STOPPED = 5;
    site.simulator.command("answer " + std::to_string(CAMERAS));
    Window window(build);
    long start = window.round(1, 10s);
    std::vector<double> to_mark;
    std::vector<long> last_answers;
    for (int stopped = 0; stopped < STOPPED; ++stopped) {
        // 4 s into the second round, then 3 s later each time: every phase of it.
        std::this_thread::sleep_until(Clock::time_point(std::chrono::microseconds(start)) +
                                      std::chrono::seconds(19 + 3 * stopped));
        site.simulator.command("answer " + std::to_string(CAMERAS - 1 - stopped));
        last_answers.push_back(site.simulator.last_answered_us());
    }
    for (int stopped = 0; stopped < STOPPED; ++stopped) {
        std::string address = testnet::address_after(testnet::pool_address(0),
                                                     CAMERAS - 1 - stopped);
        long marked = window.marked(address, 90s);
        to_mark.push_back(static_cast<double>(marked - last_answers[stopped]) / 1e6);
    }
    std::string each;
    for (double seconds : to_mark)
        each += format("%s%.1f", each.empty() ? "" : ", ", seconds);
    figures.judged("window, 50 cameras, 5 stopped at different moments of a round: last answer "
                   "to mark, s",
                   each, "<= 2P + 5 = 35 s each",
                   *std::max_element(to_mark.begin(), to_mark.end()) <= 35);
    long marked = window.ever_marked();
    figures.judged("... rows marked", format("%ld", marked), "those 5", marked == STOPPED);
    site.simulator.command("answer 0");
}

// A lossy link, as Wi-Fi is for broadcasts: the tool's host loses a share
// of the discovery datagrams it sends and of those it receives, at random.
class LossyLink {
public:
    explicit LossyLink(int percent)
    {
        testnet::nft_on_host(1, {"add", "table", "inet", "lossy"});
        for (const char *hook : {"input", "output"}) {
            testnet::nft_on_host(1, {"add", "chain", "inet", "lossy", hook,
                                     std::string("{ type filter hook ") + hook + " priority 0; }"});
            testnet::nft_on_host(1, {"add", "rule", "inet", "lossy", hook, "udp", "dport", "13702",
                                     "numgen", "random", "mod", "100", "<",
                                     std::to_string(percent), "drop"});
        }
    }
    LossyLink(const LossyLink &) = delete;
    LossyLink &operator=(const LossyLink &) = delete;
    ~LossyLink() { testnet::nft_on_host(1, {"delete", "table", "inet", "lossy"}); }
};

// Cameras listed within 4 s of a start over a lossy link, 10 starts at each
// loss; and the datagrams one start sends and draws at 1000 cameras.
void lossy_links(Site &site, Figures &figures)
{
    const int cameras = 50, starts = 10;
    site.simulator.command("answer " + std::to_string(cameras));
    for (int percent : {10, 20}) {
        LossyLink link(percent);
        std::vector<double> listed;
        for (int run = 0; run < starts; ++run) {
            auto start = Clock::now();
            Process tool({site.cli});
            Clock::time_point last;
            listed.push_back(read_camera_lines(tool, cameras, start + 4s, last) * 100.0 / cameras);
        }
        double fewest = *std::min_element(listed.begin(), listed.end());
        figures.judged(format("%d cameras, %d %% loss each way: listed within 4 s, median / worst "
                              "of %d starts", cameras, percent, starts),
                       format("%.0f %% / %.0f %%", median(listed), fewest), ">= 95 % / not none",
                       median(listed) >= 95 && fewest > 0);
    }

    site.simulator.command("answer 1000");
    UdpCounters before = read_udp_counters();
    {
        auto start = Clock::now();
        Process tool({site.cli});
        Clock::time_point last;
        read_camera_lines(tool, 1000, start + 4s, last);
        std::this_thread::sleep_until(start + 4s); // every repeat and its answers
        tool.interrupt();
    }
    UdpCounters after = read_udp_counters();
    figures.reported("one start at 1000 cameras: datagrams sent / received by the tool's host",
                     format("%ld / %ld", after.sent - before.sent,
                            after.delivered - before.delivered));
    site.simulator.command("answer 0");
}

// 50 cameras that keep answering, over a link that loses 10 % each way:
// rows marked in 100 rounds at the test pace.
void window_over_a_lossy_link(Site &site, const std::string &build, Figures &figures)
{
    constexpr int CAMERAS = 50, ROUNDS = 100;
    site.simulator.command("answer " + std::to_string(CAMERAS));
    LossyLink link(10);
    Window window(build, TEST_PACE_MS);
    window.round(ROUNDS + 1, std::chrono::milliseconds(ROUNDS * TEST_PACE_MS * 2));
    long marked = window.ever_marked();
    figures.judged("window, 50 cameras answering, 10 % loss each way: rows marked in 100 rounds",
                   format("%ld", marked), "none", marked == 0);
    site.simulator.command("answer 0");
}

Figures run_pass(const std::string &pass, const std::string &build)
{
    Figures figures;
    if (pass == "segments") {
        near_and_far(build, 2, 3, "camera on the segment without the default route",
                     "default segment's", figures);
    } else if (pass == "routed") {
        auto relay = testnet::start_relay();
        near_and_far(build, 3, 4, "camera beyond a router, through bcrelay", "own subnet's",
                     figures);
    } else if (pass == "footprint") {
        footprint(build, figures);
    } else if (pass == "hostile") {
        hostile_peers(build, figures);
    } else {
        Site site(build);
        if (pass == "bursts") {
            bursts(site, figures);
        } else if (pass == "window") {
            window_at_large_site(site, build, figures);
            window_under_forged_senders(site, build, figures);
            window_under_longest_texts(site, build, figures);
            row_preparation(figures);
        } else if (pass == "lossy") {
            lossy_links(site, figures);
        } else if (pass == "watch") {
            window_marking_stopped_cameras(site, build, figures);
            window_watching_a_large_site(site, build, figures);
            window_over_a_lossy_link(site, build, figures);
        } else if (pass == "main") {
            site.discovery(figures);
            site.python_find(build, figures);
            site.flood(figures);
            site.memory_under_duplicates(figures);
            site.probe_storm(figures);
            site.free_under_probe_flood(figures);
            site.idle_cpu(figures);
        } else {
            throw std::runtime_error("no pass named " + pass);
        }
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 3 && args[0] == "table") {
            write_table({args.begin() + 2, args.end()}, args[1]);
            return 0;
        }
        if (args.size() == 3) {
            testnet::require_isolated_network();
            Figures figures = run_pass(args[0], args[1]);
            std::ofstream out(args[2]);
            if (!(out << figures.rows << "\n"))
                throw std::runtime_error("cannot write " + args[2]);
            return 0;
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    fprintf(stderr, "usage: obx-bench main|bursts|segments|routed|footprint|window|watch|lossy|"
                    "hostile "
                    "BUILD-DIR JSON\n"
                    "       obx-bench table MARKDOWN JSON...   (run bench/run)\n");
    return 2;
}
