// SPDX-License-Identifier: MIT
// Carries what a window's discovery instances report, one round after
// another, from the library's listener thread to the main loop, without ever
// making the listener wait: a thread may be waiting for it in
// obx_discovery_free(). Each answer is taken with the round it was heard in.
#ifndef OMBRIX_DISCOVERY_GTK_PEER_HANDOFF_H
#define OMBRIX_DISCOVERY_GTK_PEER_HANDOFF_H

#include "peer_list.h"
#include "silence.h"

#include <obx_discovery/discovery.h>

struct PeerHandoff;

// Called on the main loop after each batch of answers taken into the store.
typedef void (*AnswersTakenFunc)(gpointer user_data);

// How much a list takes, and how much may wait for the main loop: a flood
// of forged senders must not grow the window without end, whatever they
// send. New rows beyond either are counted as not listed, unless a row not
// answering for long gives way. With the texts of ordinary cameras, the list
// holds 100,000 rows; with the longest a datagram carries, about 30,000.
struct RowLimits {
    ListBound listed;
    ListBound waiting;
};
inline constexpr RowLimits ROW_LIMITS = {{100000, gsize{112} << 20}, {10000, gsize{8} << 20}};

// A hand-off that takes the answers of cameras and of peers of no kind into
// store.
PeerHandoff *peer_handoff_new(DiscoveryPeerList *store, AnswersTakenFunc answers_taken,
                              gpointer user_data, RowLimits limits = ROW_LIMITS);

// What is heard from now on was heard in round, the store's current one: set
// before the round's instance is made. Main thread.
void peer_handoff_set_round(PeerHandoff *self, guint round);

// The instance's callback, with the hand-off as user data.
void peer_handoff_on_discovery(const char *address_string, ObxPeerDetails details,
                               void *handoff);

// What the instance has heard so far. Any thread.
Silence peer_handoff_silence(PeerHandoff *self);

// How many peers were heard but not listed, the list or the hand-off being
// full. Any thread.
guint peer_handoff_not_listed(PeerHandoff *self);

// From now on answers still on their way are dropped, and answers_taken is
// not called: the store or its window is gone. Main thread.
void peer_handoff_drop_rows(PeerHandoff *self);

// Drops the answers on their way and releases the hand-off; an instance that
// reports to it holds a reference of its own (peer_handoff_ref()).
void peer_handoff_close(PeerHandoff *self);

// A reference for an instance that reports to the hand-off, until it is
// freed; released with peer_handoff_unref(). Any thread.
PeerHandoff *peer_handoff_ref(PeerHandoff *self);
void peer_handoff_unref(PeerHandoff *self);

#endif
