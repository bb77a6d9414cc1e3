// SPDX-License-Identifier: MIT
// The list's model: one row per discovered peer, keyed by its address, with
// the texts of RowColumn and whether its camera answers. Discovery runs in
// rounds, each a new instance's probes and their answers; an answer updates
// its address's row in place, or adds a row at the end. A round is judged
// once its answers are in: a camera that answered neither it nor the round
// before is not answering until anything is heard from it again. The rows
// shown are those that match a filter, in the order they arrived or sorted
// by a column; the model keeps that order in an index of its own, so that a
// view can walk, sort and drop 100,000 rows in a few milliseconds. A row
// moves only when its sort key or filter match changes; views are told of
// changed rows a few milliseconds' work at a time.
// Main thread only, as all of GTK.
#ifndef OMBRIX_DISCOVERY_GTK_PEER_LIST_H
#define OMBRIX_DISCOVERY_GTK_PEER_LIST_H

#include "row_texts.h"

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define DISCOVERY_TYPE_PEER_LIST (discovery_peer_list_get_type())
G_DECLARE_FINAL_TYPE(DiscoveryPeerList, discovery_peer_list, DISCOVERY, PEER_LIST, GObject)

// Shown in arrival order: no sort column.
#define DISCOVERY_PEER_LIST_UNSORTED (-1)

DiscoveryPeerList *discovery_peer_list_new(void);

// Starts the next round, begun at boot_us on CLOCK_BOOTTIME, which counts
// suspend, and at wall_us on the wall clock (microseconds since 1970); its
// number, from 1.
guint discovery_peer_list_start_round(DiscoveryPeerList *self, gint64 boot_us, gint64 wall_us);

// The current round's number; 0 before the first.
guint discovery_peer_list_round(DiscoveryPeerList *self);

// Judges the current round, once its answers are in: a row whose camera
// answered neither it nor the round before is not answering.
void discovery_peer_list_judge(DiscoveryPeerList *self);

// How long a camera has not answered before its row may give way to a new
// one when the list is full.
inline constexpr gint64 PEER_LIST_GIVE_WAY_US = gint64{3600} * G_USEC_PER_SEC;

// How much a list holds: rows, and bytes as discovery_peer_list_row_cost()
// counts them, so that long texts cannot take more memory than short ones.
struct ListBound {
    guint rows;
    gsize bytes;
};

// The bytes a row takes in the list: its texts, room for its key should a
// sort by name need it, and what the list and a view keep for each row.
gsize discovery_peer_list_row_cost(const RowTexts *row);

// What an answer heard in round did: the row of row's address updated in
// place, or a new row. REFUSED when it does not fit in bound and no row not
// answering for PEER_LIST_GIVE_WAY_US by the current round can give way to
// it; or when its address is listed and its new texts would not fit: the
// answer then counts, but the row keeps its texts. Takes row's texts,
// prepared by row_texts_init(): row is left empty.
enum class Answer { UPDATED, ADDED, REFUSED };
Answer discovery_peer_list_answer(DiscoveryPeerList *self, RowTexts *row, guint round,
                                  ListBound bound);

// Orders the shown rows by column, or in arrival order for
// DISCOVERY_PEER_LIST_UNSORTED. Rows that compare equal stay in arrival
// order. A view keeps its selection.
void discovery_peer_list_sort(DiscoveryPeerList *self, int column, GtkSortType order);

// Whether showing only the rows whose name or address holds text, ignoring
// case, changes the rows shown.
gboolean discovery_peer_list_filter_changes(DiscoveryPeerList *self, const gchar *text);

// Shows only the rows whose name or address holds text, ignoring case; all
// for "". Changes the rows wholesale: unless filter_changes() says it does
// not, call it while no view shows the list.
void discovery_peer_list_filter(DiscoveryPeerList *self, const gchar *text);

// How many rows there are, shown or not.
guint discovery_peer_list_count(DiscoveryPeerList *self);

// How many of them are not answering.
guint discovery_peer_list_not_answering(DiscoveryPeerList *self);

// How many rows gave way to new ones since the list was made.
guint discovery_peer_list_gave_way(DiscoveryPeerList *self);

// How many cameras answered in round.
guint discovery_peer_list_answered_in(DiscoveryPeerList *self, guint round);

// The texts of the shown row at path, and their status if status is given.
const RowTexts *discovery_peer_list_row(DiscoveryPeerList *self, GtkTreePath *path,
                                        RowStatus *status = nullptr);

// The texts of the shown rows and their statuses, in the order shown, valid
// until the list changes; free both arrays with g_free().
const RowTexts **discovery_peer_list_shown_rows(DiscoveryPeerList *self, guint *count,
                                                RowStatus **statuses);

G_END_DECLS

#endif
