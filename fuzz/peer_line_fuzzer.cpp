// SPDX-License-Identifier: MIT
// Fuzz target: the command-line tool's line for a peer. Checks that the line
// is safe (safe_line.h), that each escape in it stands for a byte or a
// character that Unicode's data says must not be shown raw, and that undoing
// its escapes gives back the address and the texts as they were sent: so
// nothing else is escaped, joiners and marks of other kinds among it.
#include "peer_line.h"
#include "peer_texts.h"
#include "safe_line.h"
#include "undo_escapes.h"

#include <glib.h>

namespace {

constexpr const char *ADDRESS = "192.0.2.9";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PeerTexts sent(data, size);
    gchar *line = peer_line_new(ADDRESS, sent.details());
    check_safe_line(line);

    std::string expected = ADDRESS;
    for (const std::string &text : sent.texts)
        expected += " " + text;
    if (undo_escapes(line) != expected)
        __builtin_trap();
    g_free(line);
    return 0;
}
