// SPDX-License-Identifier: MIT
// Starting and stopping instances: sockets, threads and their failures.
#include "support/cases.h"
#include "support/capture.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/reports.h"
#include "support/testnet.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

extern char **environ;

namespace {

using cases::operator<<;
using testnet::pool_address;

TEST(Lifecycle, TwoInstancesOnTwoHostsFindEachOther)
{
    Reports on_host1, on_host2;
    Instance first = start_instance(&on_host1), second;
    testnet::run_on_host(2, [&] { second = start_instance(&on_host2); });

    auto heard_by_1 = on_host1.wait_for(testnet::host_address(2), 2s);
    auto heard_by_2 = on_host2.wait_for(testnet::host_address(1), 2s);
    ASSERT_TRUE(heard_by_1 && heard_by_2);
    EXPECT_EQ(heard_by_1->type, OBX_PEER_TYPE_PROBE);
    EXPECT_EQ(heard_by_2->type, OBX_PEER_TYPE_PROBE);
}

TEST(Lifecycle, SecondInstanceOnOneHostCannotBindYetAnnounces)
{
    Peer listener = Peer::listening_on_host(2);
    Reports first_reports, second_reports;
    Instance first = start_instance(&first_reports);
    OutputCapture errors(STDERR_FILENO);
    Instance second = start_instance(&second_reports, {OBX_PEER_TYPE_VIDEO_TRANSMITTER, "second",
                                                       nullptr, nullptr});

    Peer::sending_from(pool_address(1)).broadcast(camera_presence("peer"));
    ASSERT_TRUE(first_reports.wait_for(pool_address(1), 2s));
    second.reset();
    first.reset();

    EXPECT_EQ(errors.text(), "bind failed 98\n");
    EXPECT_EQ(second_reports.count(pool_address(1)), 0u) << "it cannot hear";
    bool second_announced = false, second_probed = false;
    for (const Datagram &datagram : listener.receive_until_quiet(100ms)) {
        bool from_second = datagram.payload.find("\"second\"") != std::string::npos;
        second_announced |= from_second && !datagram.is_probe();
        second_probed |= from_second && datagram.is_probe();
    }
    EXPECT_TRUE(second_announced);
    EXPECT_TRUE(second_probed);
}

TEST(Lifecycle, VerboseRightAfterNewTracesStartUpDatagrams)
{
    OutputCapture output(STDOUT_FILENO);
    Instance instance = start_instance();
    obx_discovery_set_verbose(instance.get(), true);
    instance.reset();

    EXPECT_NE(output.text().find("sent: {\n\t\"type\" : \"Probe\",\n\t\"version\" : 1\n}\n"),
              std::string::npos)
        << output.text();
}

struct AnnouncementCase {
    const char *name;
    ObxPeerType type;
    bool with_callback;
    std::string device_name;
    bool warned;
};

// Sized against the encoder's layout; the datagram heard on the wire is the
// judge, so a change of layout fails the cases' expectation, not silently.
const AnnouncementCase announcement_cases[] = {
    {"CameraAtTheLimit", OBX_PEER_TYPE_VIDEO_TRANSMITTER, false, std::string(962, 'x'), false},
    {"CameraOneByteOver", OBX_PEER_TYPE_VIDEO_TRANSMITTER, false, std::string(963, 'x'), true},
    {"CameraInTwoByteCharacters", OBX_PEER_TYPE_VIDEO_TRANSMITTER, false,
     [] {
         std::string name;
         for (int i = 0; i < 482; ++i)
             name += "\xc3\xa9";
         return name;
     }(),
     true},
    {"ToolWhoseProbeAloneIsOver", OBX_PEER_TYPE_PROBE, true, std::string(959, 'x'), true},
};

class AnnouncementSizeTest : public testing::TestWithParam<AnnouncementCase> {};

// Receivers read 1024 bytes: the owner of a longer announcement is told once,
// with its size, as the instance starts.
TEST_P(AnnouncementSizeTest, TooLongIsSaidOnce)
{
    const AnnouncementCase &c = GetParam();
    Peer listener = Peer::listening_on_host(2);
    Reports reports;
    OutputCapture errors(STDERR_FILENO);
    start_instance(c.with_callback ? &reports : nullptr,
                   {c.type, c.device_name.c_str(), nullptr, nullptr})
        .reset();

    size_t largest = 0;
    for (const Datagram &datagram : listener.receive_until_quiet(100ms))
        largest = std::max(largest, datagram.payload.size());
    ASSERT_GT(largest, 0u);
    std::string expected;
    if (largest > 1024)
        expected = "announcement too long, every receiver drops it: " + std::to_string(largest) +
                   " bytes, at most 1024\n";
    EXPECT_EQ(errors.text(), expected);
    EXPECT_EQ(!expected.empty(), c.warned) << largest << " bytes";
}

INSTANTIATE_TEST_SUITE_P(EachSize, AnnouncementSizeTest, testing::ValuesIn(announcement_cases),
                         cases::name);

struct StallCase {
    const char *name;
    StalledStandardError::Kind kind;
};

const StallCase stall_cases[] = {
    {"Pipe", StalledStandardError::Kind::PIPE},
    {"Terminal", StalledStandardError::Kind::TERMINAL},
    {"Socket", StalledStandardError::Kind::SOCKET},
    {"PipeWithoutReader", StalledStandardError::Kind::PIPE_WITHOUT_READER},
};

class StalledStandardErrorTest : public testing::TestWithParam<StallCase> {};

// A reader that stopped or went never holds the listener or free(), never
// raises SIGPIPE here, and never sees a line glued to another.
TEST_P(StalledStandardErrorTest, NeverHoldsTheInstance)
{
    StalledStandardError stalled(GetParam().kind);
    Reports reports;
    Instance instance = start_instance(&reports);
    Peer sender = Peer::sending_from(pool_address(1));
    std::set<std::string> messages;
    for (int i = 0; i < 200; ++i) {
        // Malformed, of mixed sizes: lines of 30 to 1000 bytes meet a buffer
        // that is nearly full.
        std::string payload = "not json " + std::to_string(i) + " " +
                              std::string(static_cast<size_t>(i % 3) * 480, 'x');
        sender.broadcast(payload);
        messages.insert("json parsing error: " + payload);
    }
    Peer::sending_from(pool_address(2)).broadcast(camera_presence("after"));
    EXPECT_TRUE(reports.wait_for(pool_address(2), 2s)) << "the listener must go on";

    auto freed = std::async(std::launch::async, [&] { instance.reset(); });
    // A held free() waits until the reader below comes; a second is more
    // than any machine needs to join the threads, even under valgrind.
    bool freed_at_once = freed.wait_for(1s) == std::future_status::ready;
    std::string written = stalled.read_for(300ms); // lets a held free() go on
    freed.wait();
    EXPECT_TRUE(freed_at_once);

    // The last line may still wait for its tail.
    std::istringstream lines(written.substr(0, written.rfind('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        bool count = std::regex_match(line, std::regex("[0-9]+ more messages suppressed"));
        EXPECT_TRUE(count || messages.count(line) == 1) << "not a whole line: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(EachReader, StalledStandardErrorTest, testing::ValuesIn(stall_cases),
                         cases::name);

// A program started while an instance runs must not keep its port.
TEST(Lifecycle, ChildProcessesInheritNoSocket)
{
    Instance instance = start_instance();
    Process child({"/bin/sleep", "30"});
    instance.reset();

    // Under valgrind the spawn returns before the exec, which closes what the
    // child must not keep.
    std::string proc = "/proc/" + std::to_string(child.pid());
    auto command = [&] {
        std::string name;
        std::ifstream(proc + "/comm") >> name;
        return name;
    };
    ASSERT_TRUE(wait_until([&] { return command() == "sleep"; }, 5s));
    for (const std::string &fd : proc_entries(proc + "/fd/")) {
        char target[256] = {};
        if (readlink((proc + "/fd/" + fd).c_str(), target, sizeof target - 1) > 0) {
            EXPECT_NE(std::string(target).rfind("socket:", 0), 0u) << "descriptor " << fd;
        }
    }
    EXPECT_TRUE(discovery_port_is_free());
}

// With no descriptor left to open, an instance says what failed, and its
// listener does not spin. In a child process, whose standard error is read.
TEST(Lifecycle, FailedSocketIsReportedAndListenerDoesNotSpin)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        int lowest_free = dup(STDERR_FILENO);
        rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
        close(lowest_free);
        setrlimit(RLIMIT_NOFILE, &limit);
        ObxDiscovery *instance = obx_discovery_new(probe_details(), nullptr, nullptr);
        std::clock_t before = std::clock();
        usleep(300000);
        double busy = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
        obx_discovery_free(instance);
        if (busy > 0.1)
            fprintf(stderr, "busy %.3f s\n", busy);
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string errors;
    char chunk[256];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        errors.append(chunk, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(errors, "socket failed\nbind failed 9\nsocket creation failed\n");
}

} // namespace
