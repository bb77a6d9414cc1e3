// SPDX-License-Identifier: MIT
// The start-up datagrams with their repeats, and answers to probes, sent by
// the presence thread so that the listener never waits: a flood of probes
// costs at most one answer per 40 ms and leaves the listener free to hear
// the peers that answer.
//
// An answer is due 40 ms after the earliest probe not yet answered, or 40 ms
// after the previous answer if that is later, and it answers every probe
// heard at least 40 ms before it leaves. A start-up repeat of the presence
// keeps to the same pace.
#include "senders.h"
#include "broadcast.h"
#include "instance.h"

#include <iterator>

void note_probe(ObxDiscovery &self)
{
    SenderSchedule &schedule = self.schedule;
    std::lock_guard<std::mutex> lock(schedule.mutex);
    Clock::time_point now = Clock::now();
    schedule.latest_probe = now;
    if (!schedule.due) {
        schedule.due = std::max(now, schedule.last_answer) + SEND_DELAY;
        schedule.changed.notify_all();
    }
}

void wake_senders(ObxDiscovery &self)
{
    // Taking the lock orders should_quit before the threads' tests.
    { std::lock_guard<std::mutex> lock(self.schedule.mutex); }
    self.schedule.changed.notify_all();
}

namespace {

// The start-up repeats not yet sent.
class StartupRepeats {
public:
    explicit StartupRepeats(Clock::time_point start) : start_(start) {}

    std::optional<Clock::time_point> next() const
    {
        if (sent_ == std::size(STARTUP_REPEATS))
            return std::nullopt;
        return start_ + STARTUP_REPEATS[sent_];
    }
    bool due(Clock::time_point now) const { return next() && *next() <= now; }
    // Counts as sent every repeat due by now: one late thread sends one.
    void sent_at(Clock::time_point now)
    {
        while (due(now))
            ++sent_;
    }

private:
    Clock::time_point start_;
    size_t sent_ = 0;
};

// Marks the probes that an answer leaving now answers.
void note_answer(SenderSchedule &schedule)
{
    Clock::time_point now = Clock::now();
    schedule.last_answer = now;
    // Probes of the last 40 ms are too recent for this answer: the next one,
    // 40 ms from now, is theirs.
    if (schedule.latest_probe + SEND_DELAY > now)
        schedule.due = now + SEND_DELAY;
    else
        schedule.due.reset();
}

// Waits for the next presence to send: a due answer or a start-up repeat.
// False when should_quit comes first; an answer already due is still sent,
// a repeat not yet due is not.
bool wait_for_next_presence(ObxDiscovery &self, StartupRepeats &repeats)
{
    SenderSchedule &schedule = self.schedule;
    std::unique_lock<std::mutex> lock(schedule.mutex);
    auto woken = [&] { return schedule.due || self.should_quit || repeats.due(Clock::now()); };
    if (std::optional<Clock::time_point> repeat = repeats.next())
        schedule.changed.wait_until(lock, *repeat, woken);
    else
        schedule.changed.wait(lock, woken);

    if (schedule.due) {
        // Only this thread clears due, so it stays while the lock is released.
        Clock::time_point due = *schedule.due;
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
        note_answer(schedule);
    } else if (self.should_quit) {
        return false;
    } else {
        schedule.last_answer = Clock::now(); // keeps answers 40 ms apart from it
    }
    // An answer that leaves when a repeat is due is that repeat.
    repeats.sent_at(Clock::now());
    return true;
}

// Waits until deadline; false if should_quit comes first.
bool wait_unless_stopped(ObxDiscovery &self, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(self.schedule.mutex);
    return !self.schedule.changed.wait_until(lock, deadline, [&] { return self.should_quit.load(); });
}

} // namespace

void announce_and_answer(ObxDiscovery &self)
{
    broadcast_datagram(self, DatagramType::PRESENCE);
    StartupRepeats repeats(self.started_at);
    // A pending answer is still sent when the instance is freed, as the
    // first start-up datagrams are; later probes are not answered.
    while (wait_for_next_presence(self, repeats)) {
        broadcast_now(self, DatagramType::PRESENCE);
        if (self.should_quit)
            return;
    }
}

void probe_at_start(ObxDiscovery &self)
{
    broadcast_datagram(self, DatagramType::PROBE);
    StartupRepeats repeats(self.started_at);
    while (std::optional<Clock::time_point> repeat = repeats.next()) {
        if (!wait_unless_stopped(self, *repeat))
            return;
        broadcast_now(self, DatagramType::PROBE);
        repeats.sent_at(Clock::now());
    }
}
