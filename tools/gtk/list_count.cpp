// SPDX-License-Identifier: MIT
#include "list_count.h"

#include <glib/gi18n.h>

gchar *list_count_text(ListCount count)
{
    GString *text = g_string_new(nullptr);
    // The plural follows all rather than shown: with 3 of 12 shown, ngettext picks by 12 and gives
    // "3 of 12 cameras".
    if (count.shown == count.all)
        g_string_printf(text, ngettext("%u camera", "%u cameras", count.all), count.all);
    else
        g_string_printf(text, ngettext("%u of %u camera", "%u of %u cameras", count.all),
                        count.shown, count.all);
    // Each clause is added only when its count is above zero, and it picks its plural by that
    // count. Both English forms are the same here, but other languages may still differ.
    if (count.not_answering > 0)
        g_string_append_printf(text,
                               ngettext(", %u not answering", ", %u not answering",
                                        count.not_answering),
                               count.not_answering);
    if (count.not_listed > 0)
        g_string_append_printf(text,
                               ngettext(", list full: %u more heard, not listed (forged "
                                        "senders?)",
                                        ", list full: %u more heard, not listed (forged "
                                        "senders?)",
                                        count.not_listed),
                               count.not_listed);
    // A semicolon sets this clause apart from the counts before it, as in "5 cameras, 1 not
    // answering; 2 not answering for an hour gave way to new ones".
    if (count.gave_way > 0)
        g_string_append_printf(text,
                               ngettext("; %u not answering for an hour gave way to a new one",
                                        "; %u not answering for an hour gave way to new ones",
                                        count.gave_way),
                               count.gave_way);
    // FALSE hands over the character buffer itself, so the caller frees that and only the GString
    // struct goes here.
    return g_string_free(text, FALSE);
}
