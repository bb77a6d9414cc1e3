// SPDX-License-Identifier: MIT
// A window's discovery while it stays open: rounds, each a new instance that
// probes the network, at a pace that fits the site, each judged 4 s in.
// A round waits for the instance before it to be freed, on a thread of its
// own, so that no main-loop iteration waits for obx_discovery_free(). Before
// each round but the first it checks, without sending, that it can listen;
// of the windows of one process only the first to listen goes on: another
// stays quiet until its Refresh. Rounds are timed on CLOCK_BOOTTIME, which
// counts suspend, and a round starts at once when logind says that the
// computer resumed.
// Main thread only, as all of GTK.
#ifndef OMBRIX_DISCOVERY_GTK_DISCOVERY_ROUNDS_H
#define OMBRIX_DISCOVERY_GTK_DISCOVERY_ROUNDS_H

#include "peer_handoff.h"

struct DiscoveryRounds;

// Called on the main loop when a round was judged or began, and with it the
// window's listening may have changed; not within the calls below.
typedef void (*RoundsChangedFunc)(gpointer user_data);

// Whether the window looks again at its pace, and if not, why.
enum class Listening {
    YES,
    OTHER_WINDOW, // another window of this program does
    PORT_BUSY,    // another program holds the port
    FAILED,       // the port cannot be bound for another reason
};

// The pace of rounds for a site where cameras answered the last round: each
// round costs about 4 datagrams per camera and 12 of its own, and watching
// adds at most 140 a second of them, a round every 15 s at least and every
// 60 s at most.
gint64 discovery_rounds_pace_us(guint cameras);

inline constexpr gint64 DISCOVERY_ROUND_JUDGED_AFTER_US = 4 * G_USEC_PER_SEC;

// Starts the first round for store at once; answers go to store and each
// batch of them to answers_taken; changed is called as above.
DiscoveryRounds *discovery_rounds_new(DiscoveryPeerList *store, AnswersTakenFunc answers_taken,
                                      RoundsChangedFunc changed, gpointer user_data);

// Starts afresh with store, as a refresh does: the answers on their way are
// dropped, and the first round starts once the last instance is freed.
void discovery_rounds_restart(DiscoveryRounds *self, DiscoveryPeerList *store);

Listening discovery_rounds_listening(DiscoveryRounds *self, int *error);

// What the current store's rounds heard, and how many peers were heard but
// not listed.
Silence discovery_rounds_silence(DiscoveryRounds *self);
guint discovery_rounds_not_listed(DiscoveryRounds *self);

// Stops the rounds, at once for the store, which may go; the last instance is
// freed on a thread, the application held until it is.
void discovery_rounds_free(DiscoveryRounds *self);

#endif
