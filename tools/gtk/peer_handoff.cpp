// SPDX-License-Identifier: MIT
#include "peer_handoff.h"

#include <new>

namespace {

// How long one dispatch may spend adding rows, so that a frame (16 ms) keeps
// room for input and drawing while a large site answers.
constexpr gint64 ROWS_BUDGET_US = 8000;

// An answer, with the round it was heard in.
struct Heard {
    RowTexts texts;
    guint round;
    gsize cost; // by discovery_peer_list_row_cost()
};

void heard_free(gpointer data)
{
    auto *heard = static_cast<Heard *>(data);
    row_texts_clear(&heard->texts);
    g_free(heard);
}

} // namespace

// The listener thread queues rows in arrived and schedules one dispatch for
// all that wait; the main thread adds them to store, which it alone
// touches. Shared by the two, and released by the last.
struct PeerHandoff {
    DiscoveryPeerList *store; // NULL once answers are no longer wanted
    AnswersTakenFunc answers_taken;
    gpointer user_data;
    Hearing hearing;
    RowLimits limits;
    gint not_listed; // atomic
    gint round;      // atomic
    GMutex lock;
    GQueue arrived;     // of Heard, guarded by lock
    gsize arrived_bytes; // their cost, guarded by lock
    gboolean scheduled; // guarded by lock: a dispatch will take arrived
};

namespace {

void handoff_clear(gpointer data)
{
    auto *self = static_cast<PeerHandoff *>(data);
    g_queue_clear_full(&self->arrived, heard_free);
    g_mutex_clear(&self->lock);
    self->hearing.~Hearing();
}

void handoff_release(gpointer self)
{
    g_atomic_rc_box_release_full(self, handoff_clear);
}

// The next answer that arrived, or NULL when none waits; then the next one
// schedules a dispatch again.
Heard *take_answer(PeerHandoff *self)
{
    g_mutex_lock(&self->lock);
    auto *heard = static_cast<Heard *>(g_queue_pop_head(&self->arrived));
    if (heard)
        self->arrived_bytes -= heard->cost;
    else
        self->scheduled = FALSE;
    g_mutex_unlock(&self->lock);
    return heard;
}

gboolean take_answers(gpointer data)
{
    auto *self = static_cast<PeerHandoff *>(data);
    gint64 deadline = g_get_monotonic_time() + ROWS_BUDGET_US;
    gboolean more = G_SOURCE_REMOVE;
    while (Heard *heard = take_answer(self)) {
        if (self->store && discovery_peer_list_answer(self->store, &heard->texts, heard->round,
                                                      self->limits.listed) == Answer::REFUSED)
            g_atomic_int_inc(&self->not_listed);
        heard_free(heard);
        if (g_get_monotonic_time() >= deadline) {
            more = G_SOURCE_CONTINUE;
            break;
        }
    }
    if (self->store)
        self->answers_taken(self->user_data);
    return more;
}

Heard *heard_new(const char *address_string, ObxPeerDetails details, PeerHandoff *self)
{
    Heard *heard = g_new(Heard, 1);
    row_texts_init(&heard->texts, address_string, details);
    heard->round = static_cast<guint>(g_atomic_int_get(&self->round));
    heard->cost = discovery_peer_list_row_cost(&heard->texts);
    return heard;
}

// Queues heard for the main loop if its texts leave room for others, and
// has the main loop take it; false, with heard freed, if not.
bool queue(PeerHandoff *self, Heard *heard)
{
    g_mutex_lock(&self->lock);
    bool fits = heard->cost <= self->limits.waiting.bytes - self->arrived_bytes;
    gboolean schedule = fits && !self->scheduled;
    if (fits) {
        self->arrived_bytes += heard->cost;
        g_queue_push_tail(&self->arrived, heard);
        self->scheduled = TRUE;
    }
    g_mutex_unlock(&self->lock);
    if (!fits)
        heard_free(heard);
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, take_answers, g_atomic_rc_box_acquire(self),
                        handoff_release);
    return fits;
}

} // namespace

PeerHandoff *peer_handoff_new(DiscoveryPeerList *store, AnswersTakenFunc answers_taken,
                              gpointer user_data, RowLimits limits)
{
    PeerHandoff *self = g_atomic_rc_box_new0(PeerHandoff);
    new (&self->hearing) Hearing();
    self->limits = limits;
    self->store = store;
    self->answers_taken = answers_taken;
    self->user_data = user_data;
    g_mutex_init(&self->lock);
    return self;
}

void peer_handoff_on_discovery(const char *address_string, ObxPeerDetails details,
                               void *handoff)
{
    auto *self = static_cast<PeerHandoff *>(handoff);
    self->hearing.note(details.type);
    if (details.type == OBX_PEER_TYPE_PROBE)
        return; // discovery tools, this window's own instance included, are not listed

    // Only the listener adds to arrived: if there is room now, there is
    // room once the row is made, unless its texts take more.
    g_mutex_lock(&self->lock);
    gboolean full = self->arrived.length >= self->limits.waiting.rows;
    g_mutex_unlock(&self->lock);
    if (full || !queue(self, heard_new(address_string, details, self)))
        g_atomic_int_inc(&self->not_listed);
}

Silence peer_handoff_silence(PeerHandoff *self)
{
    return self->hearing.silence();
}

guint peer_handoff_not_listed(PeerHandoff *self)
{
    return static_cast<guint>(g_atomic_int_get(&self->not_listed));
}

void peer_handoff_drop_rows(PeerHandoff *self)
{
    self->store = nullptr;
}

void peer_handoff_set_round(PeerHandoff *self, guint round)
{
    g_atomic_int_set(&self->round, static_cast<gint>(round));
}

void peer_handoff_close(PeerHandoff *self)
{
    peer_handoff_drop_rows(self);
    handoff_release(self);
}

PeerHandoff *peer_handoff_ref(PeerHandoff *self)
{
    return static_cast<PeerHandoff *>(g_atomic_rc_box_acquire(self));
}

void peer_handoff_unref(PeerHandoff *self)
{
    handoff_release(self);
}
