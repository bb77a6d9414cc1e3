// SPDX-License-Identifier: MIT
#include "discovery_rounds.h"

#include <glib-unix.h>
#include <gio/gio.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

struct DiscoveryRounds {
    DiscoveryPeerList *store; // the view's; NULL once closed
    PeerHandoff *handoff;
    AnswersTakenFunc answers_taken;
    RoundsChangedFunc changed;
    gpointer user_data;
    ObxDiscovery *discovery; // the current round's, or NULL
    guint round_timer;
    guint judge_timer;
    gboolean retiring; // an instance is being freed: the next round waits for it
    gboolean first;    // the next round is a store's first: it listens unasked
    Listening listening;
    int error;
    GDBusConnection *system_bus; // where logind says that the computer resumed
    guint resume_subscription;
};

namespace {

constexpr guint16 DISCOVERY_PORT = 13702; // the protocol's, fixed

// The window of this process whose rounds listen.
DiscoveryRounds *port_owner;

gint64 boot_time_us()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * G_USEC_PER_SEC + now.tv_nsec / 1000;
}

DiscoveryRounds *rounds_ref(DiscoveryRounds *self)
{
    return static_cast<DiscoveryRounds *>(g_atomic_rc_box_acquire(self));
}

void rounds_unref(DiscoveryRounds *self)
{
    g_atomic_rc_box_release(self);
}

// A one-shot timer on CLOCK_BOOTTIME: GLib's run on the monotonic clock,
// which stops while the computer sleeps.
struct BootTimer {
    GSourceFunc func;
    gpointer data;
    int fd;
};

gboolean on_boot_timer(gint, GIOCondition, gpointer data)
{
    auto *timer = static_cast<BootTimer *>(data);
    timer->func(timer->data);
    return G_SOURCE_REMOVE;
}

void boot_timer_free(gpointer data)
{
    auto *timer = static_cast<BootTimer *>(data);
    close(timer->fd);
    g_free(timer);
}

guint boot_timeout_add(gint64 due_us, GSourceFunc func, gpointer data)
{
    int fd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        gint64 wait_ms = MAX(0, due_us - boot_time_us()) / 1000;
        return g_timeout_add(static_cast<guint>(wait_ms), func, data);
    }
    itimerspec due{};
    due.it_value.tv_sec = due_us / G_USEC_PER_SEC;
    due.it_value.tv_nsec = due_us % G_USEC_PER_SEC * 1000;
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &due, nullptr);
    auto *timer = g_new(BootTimer, 1);
    *timer = BootTimer{func, data, fd};
    return g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_boot_timer, timer,
                              boot_timer_free);
}

// 0 if a socket can listen on the discovery port now, else why not. Nothing
// is sent: a round that could not listen would only make the cameras answer
// in vain, and the library say "bind failed" once more.
int bind_error()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(DISCOVERY_PORT);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int error = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// For the tests: rounds at this pace instead, in milliseconds.
gint64 pace_for_tests_us()
{
    const char *pace = g_getenv("OBX_GTK_TEST_ROUND_MS");
    return pace ? g_ascii_strtoll(pace, nullptr, 10) * 1000 : 0;
}

void begin_round(DiscoveryRounds *self);

gboolean on_round_due(gpointer data);

void schedule_next(DiscoveryRounds *self, gint64 now, guint cameras)
{
    gint64 pace = pace_for_tests_us();
    self->round_timer = boot_timeout_add(now + (pace > 0 ? pace : discovery_rounds_pace_us(cameras)),
                                         on_round_due, self);
}

gboolean on_judge_due(gpointer data)
{
    auto *self = static_cast<DiscoveryRounds *>(data);
    self->judge_timer = 0;
    discovery_peer_list_judge(self->store);
    self->changed(self->user_data);
    return G_SOURCE_REMOVE;
}

// An instance on its way out: freed on a thread, with the reference it held
// on the hand-off it reported to.
struct Retired {
    ObxDiscovery *discovery;
    PeerHandoff *handoff;
    DiscoveryRounds *rounds;
    GApplication *application; // held until then, or NULL
};

void free_instance(GTask *, gpointer, gpointer data, GCancellable *)
{
    auto *retired = static_cast<Retired *>(data);
    obx_discovery_free(retired->discovery);
    peer_handoff_unref(retired->handoff);
}

void on_retired(GObject *, GAsyncResult *result, gpointer)
{
    auto *retired = static_cast<Retired *>(g_task_get_task_data(G_TASK(result)));
    DiscoveryRounds *self = retired->rounds;
    self->retiring = FALSE;
    if (self->store) {
        begin_round(self);
        self->changed(self->user_data);
    }
    if (retired->application)
        g_application_release(retired->application);
    rounds_unref(self);
}

void retire(DiscoveryRounds *self)
{
    if (!self->discovery)
        return;
    auto *retired = g_new(Retired, 1);
    *retired = Retired{self->discovery, self->handoff, rounds_ref(self),
                       g_application_get_default()};
    if (retired->application)
        g_application_hold(retired->application);
    self->discovery = nullptr;
    self->retiring = TRUE;
    GTask *task = g_task_new(nullptr, nullptr, on_retired, nullptr);
    g_task_set_task_data(task, retired, g_free);
    g_task_run_in_thread(task, free_instance);
    g_object_unref(task);
}

gboolean on_round_due(gpointer data)
{
    auto *self = static_cast<DiscoveryRounds *>(data);
    self->round_timer = 0;
    g_clear_handle_id(&self->judge_timer, g_source_remove);
    if (self->discovery) {
        retire(self); // the round begins once it is freed
    } else {
        begin_round(self);
        self->changed(self->user_data);
    }
    return G_SOURCE_REMOVE;
}

// Whether the window may listen now; if not, why is noted for it.
bool may_listen(DiscoveryRounds *self)
{
    if (port_owner && port_owner != self) {
        self->listening = Listening::OTHER_WINDOW;
        return false;
    }
    port_owner = self;
    self->error = bind_error();
    self->listening = self->error == 0           ? Listening::YES
                      : self->error == EADDRINUSE ? Listening::PORT_BUSY
                                                  : Listening::FAILED;
    return self->error == 0;
}

void begin_round(DiscoveryRounds *self)
{
    if (self->retiring)
        return;
    gint64 now = boot_time_us();
    guint cameras = discovery_peer_list_answered_in(self->store,
                                                    discovery_peer_list_round(self->store));
    bool first = self->first;
    self->first = FALSE;
    if (first) {
        // As the window always has: the first round listens unasked, and
        // says "bind failed" if it cannot.
        if (!port_owner)
            port_owner = self;
        self->listening = Listening::YES;
    } else if (!may_listen(self)) {
        schedule_next(self, now, cameras);
        return;
    }
    guint round = discovery_peer_list_start_round(self->store, now, g_get_real_time());
    peer_handoff_set_round(self->handoff, round);
    ObxPeerDetails details{};
    details.type = OBX_PEER_TYPE_PROBE;
    self->discovery = obx_discovery_new(details, peer_handoff_on_discovery,
                                        peer_handoff_ref(self->handoff));
    self->judge_timer = boot_timeout_add(now + DISCOVERY_ROUND_JUDGED_AFTER_US, on_judge_due, self);
    schedule_next(self, now, cameras);
}

// A suspend ended: a round starts at once, as it would have if its time
// had come while the computer slept.
void on_prepare_for_sleep(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                          const gchar *, GVariant *parameters, gpointer data)
{
    auto *self = static_cast<DiscoveryRounds *>(data);
    gboolean sleeping = TRUE;
    g_variant_get(parameters, "(b)", &sleeping);
    if (sleeping || !self->round_timer)
        return; // no round is waiting for its time: one is on its way
    g_clear_handle_id(&self->round_timer, g_source_remove);
    on_round_due(self);
}

void on_system_bus(GObject *, GAsyncResult *result, gpointer data)
{
    auto *self = static_cast<DiscoveryRounds *>(data);
    GDBusConnection *bus = g_bus_get_finish(result, nullptr); // none in a container, say
    if (bus && self->store) {
        self->system_bus = bus;
        self->resume_subscription = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
            self, nullptr);
    } else if (bus) {
        g_object_unref(bus);
    }
    rounds_unref(self);
}

void stop(DiscoveryRounds *self)
{
    g_clear_handle_id(&self->round_timer, g_source_remove);
    g_clear_handle_id(&self->judge_timer, g_source_remove);
    retire(self);
    peer_handoff_close(self->handoff);
    self->handoff = nullptr;
}

} // namespace

gint64 discovery_rounds_pace_us(guint cameras)
{
    constexpr gint64 SHORTEST = 15 * G_USEC_PER_SEC, LONGEST = 60 * G_USEC_PER_SEC;
    constexpr gint64 DATAGRAMS_PER_SECOND = 140;
    gint64 pace = (4 * static_cast<gint64>(cameras) + 12) * G_USEC_PER_SEC / DATAGRAMS_PER_SECOND;
    return CLAMP(pace, SHORTEST, LONGEST);
}

DiscoveryRounds *discovery_rounds_new(DiscoveryPeerList *store, AnswersTakenFunc answers_taken,
                                      RoundsChangedFunc changed, gpointer user_data)
{
    DiscoveryRounds *self = g_atomic_rc_box_new0(DiscoveryRounds);
    self->answers_taken = answers_taken;
    self->changed = changed;
    self->user_data = user_data;
    discovery_rounds_restart(self, store);
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, rounds_ref(self));
    return self;
}

void discovery_rounds_restart(DiscoveryRounds *self, DiscoveryPeerList *store)
{
    if (self->handoff)
        stop(self);
    self->store = store;
    self->handoff = peer_handoff_new(store, self->answers_taken, self->user_data);
    self->first = TRUE;
    begin_round(self);
}

Listening discovery_rounds_listening(DiscoveryRounds *self, int *error)
{
    *error = self->error;
    return self->listening;
}

Silence discovery_rounds_silence(DiscoveryRounds *self)
{
    return peer_handoff_silence(self->handoff);
}

guint discovery_rounds_not_listed(DiscoveryRounds *self)
{
    return peer_handoff_not_listed(self->handoff);
}

void discovery_rounds_free(DiscoveryRounds *self)
{
    stop(self);
    self->store = nullptr;
    if (port_owner == self)
        port_owner = nullptr;
    if (self->system_bus) {
        g_dbus_connection_signal_unsubscribe(self->system_bus, self->resume_subscription);
        g_clear_object(&self->system_bus);
    }
    rounds_unref(self);
}
