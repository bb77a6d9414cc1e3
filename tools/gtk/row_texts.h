// SPDX-License-Identifier: MIT
// The texts of one row of the list, prepared from what a peer sent, with
// what sorting and finding compare. Needs no GTK: prepared on the library's
// listener thread, so that the main thread only places the row.
#ifndef OMBRIX_DISCOVERY_GTK_ROW_TEXTS_H
#define OMBRIX_DISCOVERY_GTK_ROW_TEXTS_H

#include <obx_discovery/discovery.h>

#include <glib.h>
#include <glib/gi18n.h>

// The list's columns, in the order shown: what a peer sent, then whether
// it answers.
enum RowColumn {
    COL_NAME,
    COL_ADDRESS,
    COL_HTTP,
    COL_RTSP,
    COL_STATE,
    NUM_COLS,
};

// The columns of a peer's own texts: all but COL_STATE, the list's.
inline constexpr int NUM_PEER_COLS = COL_STATE;

// Their titles, to be translated where shown.
inline constexpr const char *COLUMN_TITLES[NUM_COLS] = {
    N_("Name"),
    // TRANSLATORS: the column of IP addresses; its English title is misspelt on
    // purpose: write the word correctly in your language.
    N_("IP Addess"),
    N_("Web UI"),
    N_("Videofeed"),
    // TRANSLATORS: the column that says whether a camera still answers.
    N_("Status"),
};

// Whether a row's camera answers, and when it last did: the wall-clock time
// of the round it answered in, in microseconds since 1970.
struct RowStatus {
    gboolean answering;
    gint64 answered_us;
};

// How much of a name or URL a cell shows, in bytes: a longer text is cut
// there, never inside a character or an escape, and ends in an ellipsis; its
// whole shows in a tooltip and is opened, copied and saved. Names are found
// and sorted by as much of them, so that a long one costs no more to prepare
// than this. Texts of ordinary length are never cut.
inline constexpr gsize ROW_TEXT_SHOWN_BYTES = 128;

// All texts of a row share one allocation, so that dropping a list of
// 100,000 rows takes one free per row.
struct RowTexts {
    gchar *text[NUM_PEER_COLS]; // as shown: valid UTF-8, passwords masked
    gchar *name_folded;    // the part of the name shown, case-folded: found and sorted by
    gchar *whole_url[2];   // the web interface and video stream, passwords kept; read
                           // through row_texts_url()
    gchar *sent[3];        // the name, web interface and video stream as sent, which
                           // copied rows and the saved list escape: each the text
                           // above where that is the same
    guint32 address;       // the address as a number, for ordering
    guint32 bytes;         // of the allocation
    guint8 other_host;     // a bit (1 << column) for each URL whose host is not address
};

// Fills row with new texts that GTK can show: each valid UTF-8, a missing
// text empty, a valid one unchanged and any invalid bytes as U+FFFD; and
// with the folded name. The web interface and video stream have their
// Bidi_Control characters escaped as \uNNNN, so that they read as they open;
// a name keeps them, as names in Arabic or Hebrew may need them. A URL's
// password is shown as PEER_URL_PASSWORD_MARK, and a URL whose host is not
// exactly address_string is marked as on another host. Free with
// row_texts_clear().
void row_texts_init(RowTexts *row, const char *address_string, ObxPeerDetails details);

// The key that orders row by name: case-insensitively, numbers by value, and
// at most ROW_TEXTS_KEY_BYTES long. Costly, so made only for sorting by name.
// Free with g_free().
gchar *row_texts_name_key(const RowTexts *row);

// The longest key: that of a name of some 60 characters, in locales whose
// keys take 8 bytes a character.
inline constexpr gsize ROW_TEXTS_KEY_BYTES = 512;

// Fills copy with a copy of row. Free with row_texts_clear().
void row_texts_copy(RowTexts *copy, const RowTexts *row);

void row_texts_clear(RowTexts *row);

// The web interface (COL_HTTP) or video stream (COL_RTSP) as it opens: whole,
// its password included.
const gchar *row_texts_url(const RowTexts *row, RowColumn column);

// Whether the URL of column leads to another host than the camera's address.
gboolean row_texts_other_host(const RowTexts *row, RowColumn column);

// The text of a cell of the list: cut after ROW_TEXT_SHOWN_BYTES; a URL on
// another host says so, in words a screen reader reads with the row; the
// state is empty while the camera answers, and says since when it does not.
// Free with g_free().
gchar *row_texts_cell(const RowTexts *row, RowStatus status, int column);

// The whole text of a cell that row_texts_cell() cuts, for its tooltip; NULL
// for a cell shown whole. Free with g_free().
gchar *row_texts_cell_whole(const RowTexts *row, int column);

// The one address of column that a person copies to paste elsewhere: a URL
// whole, on one line (peer_url_one_line()). Free with g_free().
gchar *row_texts_copied_address(const RowTexts *row, RowColumn column);

// Appends the row to lines as one line for a spreadsheet: address, name, web
// interface, video stream, state and the time the camera last answered
// (ISO 8601 with the offset), separated by tabs, ended by a line feed. A
// peer's texts are as it sent them, escaped as the command-line tool's lines
// are, so that they hold no tab or line feed and undoing the escapes gives
// back what was sent, passwords masked; a field that a spreadsheet would
// take for a formula starts with an apostrophe.
void row_texts_append_tsv(const RowTexts *row, RowStatus status, GString *lines);

// Appends the column titles in the user's language, then each of rows with
// its status, as lines of a CSV file (RFC 4180: lines ended by CR LF, fields
// separated by commas), the columns in the window's order, then the time the
// camera last answered, each field as in row_texts_append_tsv(). A field is
// quoted where it holds a comma, a double quote, a semicolon or a tab, or is
// taken for a formula: spreadsheets that split lines on semicolons or tabs
// then read the same fields.
void row_texts_append_csv(const RowTexts *const *rows, const RowStatus *statuses, guint count,
                          GString *lines);

#endif
