// SPDX-License-Identifier: MIT
// The line under the list that counts its cameras.
#ifndef OMBRIX_DISCOVERY_GTK_LIST_COUNT_H
#define OMBRIX_DISCOVERY_GTK_LIST_COUNT_H

#include <glib.h>

struct ListCount {
    guint shown;         // rows the search shows
    guint all;           // rows listed
    guint not_answering; // of all
    guint not_listed;    // heard, but the list was full
    guint gave_way;      // rows not answering for an hour that made room for new ones
};

// "N cameras", or "N of M cameras" while searching, then what is not
// answering, not listed or gave way, in the user's language and its plural
// forms. Free with g_free().
gchar *list_count_text(ListCount count);

#endif
