// SPDX-License-Identifier: MIT
#include "row_texts.h"
#include "peer_url.h"

#include <obx_internal/peer_text.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace {

// Invalid UTF-8 would make Pango warn on every redraw and leave screen
// readers an empty name. Each byte that is not part of a character becomes
// U+FFFD, as with g_utf8_make_valid(), at a cost per run of good text rather
// than per bad byte.
std::string valid_text(const char *text)
{
    if (!text)
        return {};
    gsize length = strlen(text);
    std::string valid(3 * length, '\0'); // each byte may take three
    gchar *out = &valid[0];
    auto copy = [&out](const gchar *from, gsize bytes) {
        memcpy(out, from, bytes);
        out += bytes;
    };
    const gchar *invalid = nullptr;
    while (!g_utf8_validate_len(text, length, &invalid)) {
        auto good = static_cast<gsize>(invalid - text);
        copy(text, good);
        copy("\xef\xbf\xbd", 3);
        length -= good + 1;
        text = invalid + 1;
    }
    if (length > 0)
        copy(text, length);
    valid.resize(static_cast<size_t>(out - valid.data()));
    return valid;
}

// A peer's address as the window shows, opens and copies it: a
// right-to-left override in it would turn the rest of the cell around, so
// that the address read would not be the one opened.
gchar *url_as_shown(const char *url)
{
    std::string shown;
    append_bidi_controls_escaped(shown, valid_text(url));
    return g_strndup(shown.data(), shown.size());
}

bool is_escape_at(const gchar *at)
{
    if (at[0] != '\\' || at[1] != 'u')
        return false;
    for (int i = 2; i < 6; ++i)
        if (!g_ascii_isxdigit(at[i]))
            return false;
    return true;
}

// How much of text, valid UTF-8, is shown: all of it up to limit bytes;
// else as much as fits, ended before a character, or an escape (\uNNNN) in
// a URL, that would not fit whole.
gsize shown_length(const gchar *text, gsize limit, bool escaped)
{
    gsize length = strlen(text);
    if (length <= limit)
        return length;
    gsize cut = limit;
    while (cut > 0 && (static_cast<guchar>(text[cut]) & 0xc0) == 0x80)
        --cut; // inside a character
    if (!escaped)
        return cut;
    constexpr gsize ESCAPE = 6;
    for (gsize start = cut > ESCAPE - 1 ? cut - (ESCAPE - 1) : 0; start < cut; ++start)
        if (is_escape_at(text + start))
            return start;
    return cut;
}

guint32 address_number(const char *address_string)
{
    in_addr address{};
    inet_pton(AF_INET, address_string, &address);
    return ntohl(address.s_addr);
}

// Characters whose compatibility form (Unicode's NFKC) is one that starts a
// formula: spreadsheets read the full-width, small and raised forms as the
// plain ones.
bool starts_formula(gunichar c)
{
    static const gunichar FORMULA_STARTS[] = {
        '=',    '+',    '-',    '@',    '\t',   '\r',   0x207a, 0x207c, 0x208a, 0x208c, 0x2a75,
        0x2a76, 0xfb29, 0xfe62, 0xfe63, 0xfe66, 0xfe6b, 0xff0b, 0xff0d, 0xff1d, 0xff20,
    };
    for (gunichar start : FORMULA_STARTS)
        if (c == start)
            return true;
    return false;
}

// Whether a spreadsheet would take text for a formula: spaces before it do
// not stop one.
bool looks_like_formula(const std::string &text)
{
    const gchar *at = text.c_str();
    while (*at && g_unichar_type(g_utf8_get_char(at)) == G_UNICODE_SPACE_SEPARATOR)
        at = g_utf8_next_char(at);
    return *at && starts_formula(g_utf8_get_char(at));
}

// A field of a copied line, one line already, not taken by a spreadsheet
// for a formula. True if it was guarded.
bool append_copied_field(std::string &line, const std::string &field)
{
    bool guarded = looks_like_formula(field);
    if (guarded)
        line += '\'';
    line += field;
    return guarded;
}

// The escaping leaves no line break for the quotes to hold.
void append_csv_field(std::string &line, const std::string &text)
{
    std::string field;
    bool guarded = append_copied_field(field, text);
    if (!guarded && field.find_first_of(",\";\t") == std::string::npos) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"')
            line += '"'; // doubled
        line += c;
    }
    line += '"';
}

// The fields of a saved or copied line: a row's, then its state's.
constexpr int NUM_LINE_FIELDS = NUM_COLS + 1;

void append_csv_line(GString *lines, const std::string fields[NUM_LINE_FIELDS])
{
    std::string line;
    for (int field = 0; field < NUM_LINE_FIELDS; ++field) {
        if (field > 0)
            line += ',';
        append_csv_field(line, fields[field]);
    }
    line += "\r\n";
    g_string_append_len(lines, line.data(), static_cast<gssize>(line.size()));
}

GDateTime *local_time(gint64 unix_us)
{
    return g_date_time_new_from_unix_local(unix_us / G_USEC_PER_SEC);
}

// When a camera last answered, for a program to read: ISO 8601 with the
// offset, in this computer's time zone.
gchar *iso_8601(gint64 unix_us)
{
    GDateTime *time = local_time(unix_us);
    gchar *text = g_date_time_format(time, "%Y-%m-%dT%H:%M:%S%:z");
    g_date_time_unref(time);
    return text;
}

const gchar *state_word(RowStatus status)
{
    // TRANSLATORS: a camera's state in a saved or copied list.
    return status.answering ? _("answering") : _("not answering");
}

// The shown texts, the folded name, two whole URLs, three texts as sent.
constexpr int N_TEXTS = NUM_PEER_COLS + 6;
constexpr int WHOLE_URL = NUM_PEER_COLS + 1;
constexpr int SENT = WHOLE_URL + 2;

int url_index(RowColumn column)
{
    g_return_val_if_fail(column == COL_HTTP || column == COL_RTSP, 0);
    return column == COL_HTTP ? 0 : 1;
}

int sent_index(RowColumn column)
{
    return column == COL_NAME ? 0 : 1 + url_index(column);
}

gchar **text_slot(RowTexts *row, int i)
{
    if (i < NUM_PEER_COLS)
        return &row->text[i];
    if (i == NUM_PEER_COLS)
        return &row->name_folded;
    return i < SENT ? &row->whole_url[i - WHOLE_URL] : &row->sent[i - SENT];
}

// The slot whose text slot i shares when it is the same, which saves a copy
// for the texts of most cameras; NULL for slots that always hold their own.
gchar *const *shared_slot(const RowTexts *row, int i)
{
    if (i == WHOLE_URL || i == WHOLE_URL + 1)
        return &row->text[i == WHOLE_URL ? COL_HTTP : COL_RTSP];
    if (i == SENT)
        return &row->text[COL_NAME];
    return i > SENT ? &row->whole_url[i - SENT - 1] : nullptr;
}

// A peer's text of column as copied lines give it: as sent, escaped as the
// command-line tool shows it, so that the escapes can be undone, a URL's
// password masked.
std::string copied_text(const RowTexts *row, RowColumn column)
{
    const gchar *sent = row->sent[sent_index(column)];
    gchar *masked = column == COL_NAME ? nullptr : peer_url_password_masked(sent);
    std::string copied;
    append_escaped(copied, masked ? masked : sent);
    g_free(masked);
    return copied;
}

// The line fields of row, in the window's order.
void line_fields(const RowTexts *row, RowStatus status, std::string fields[NUM_LINE_FIELDS])
{
    fields[COL_ADDRESS] = row->text[COL_ADDRESS];
    for (RowColumn column : {COL_NAME, COL_HTTP, COL_RTSP})
        fields[column] = copied_text(row, column);
    fields[COL_STATE] = state_word(status);
    gchar *answered = iso_8601(status.answered_us);
    fields[NUM_COLS] = answered;
    g_free(answered);
}

// Points row's texts at one block holding copies of texts. A text given as
// NULL in a shared slot is that of the slot it shares.
void pack(RowTexts *row, const gchar *const texts[N_TEXTS])
{
    gsize lengths[N_TEXTS], total = 0;
    for (int i = 0; i < N_TEXTS; ++i)
        total += lengths[i] = texts[i] ? strlen(texts[i]) + 1 : 0;
    auto *block = static_cast<gchar *>(g_malloc(total));
    row->bytes = static_cast<guint32>(total);
    for (int i = 0; i < N_TEXTS; ++i) {
        *text_slot(row, i) = texts[i] ? static_cast<gchar *>(memcpy(block, texts[i], lengths[i]))
                                      : nullptr;
        block += lengths[i];
    }
    for (int i = 0; i < N_TEXTS; ++i) {
        gchar *const *shared = shared_slot(row, i);
        gchar **slot = text_slot(row, i);
        if (!*slot && shared)
            *slot = *shared;
    }
}

// The cell of one of a peer's own texts, cut after limit bytes.
gchar *peer_cell(const RowTexts *row, int column, gsize limit)
{
    const gchar *text = row->text[column];
    gsize length = shown_length(text, limit, column != COL_NAME);
    gchar *shown = g_strdup_printf("%.*s%s", static_cast<int>(length), text,
                                   text[length] ? "\u2026" : "");
    if ((column != COL_HTTP && column != COL_RTSP) ||
        !row_texts_other_host(row, static_cast<RowColumn>(column)))
        return shown;
    // TRANSLATORS: a camera's web interface or video stream address whose host
    // is not the camera's own address, in the list.
    gchar *cell = g_strdup_printf(_("Other host: %s"), shown);
    g_free(shown);
    return cell;
}

// sent where it differs from kept, the text made from it; else NULL.
const char *if_changed(const char *sent, const gchar *kept)
{
    return sent && strcmp(sent, kept) != 0 ? sent : nullptr;
}

} // namespace

void row_texts_init(RowTexts *row, const char *address_string, ObxPeerDetails details)
{
    std::string valid_name = valid_text(details.device_name);
    const gchar *name = valid_name.c_str();
    gchar *whole[2] = {url_as_shown(details.http_url), url_as_shown(details.rtsp_url)};
    gchar *masked[2] = {peer_url_password_masked(whole[0]), peer_url_password_masked(whole[1])};
    // The C locale's collation does not fold case: it is folded here.
    gsize shown = shown_length(name, ROW_TEXT_SHOWN_BYTES, false);
    gchar *folded = g_utf8_casefold(name, static_cast<gssize>(shown));
    const gchar *shown_url[2] = {masked[0] ? masked[0] : whole[0],
                                 masked[1] ? masked[1] : whole[1]};
    const gchar *texts[N_TEXTS] = {name,
                                   address_string,
                                   shown_url[0],
                                   shown_url[1],
                                   folded,
                                   masked[0] ? whole[0] : nullptr,
                                   masked[1] ? whole[1] : nullptr,
                                   if_changed(details.device_name, name),
                                   if_changed(details.http_url, whole[0]),
                                   if_changed(details.rtsp_url, whole[1])};
    pack(row, texts);
    row->address = address_number(address_string);
    row->other_host = 0;
    for (RowColumn column : {COL_HTTP, COL_RTSP}) {
        const gchar *url = whole[url_index(column)];
        if (*url && !peer_url_on_host(url, address_string))
            row->other_host |= 1u << column;
    }
    for (gchar *text : {whole[0], whole[1], masked[0], masked[1], folded})
        g_free(text);
}

gchar *row_texts_name_key(const RowTexts *row)
{
    gchar *key = g_utf8_collate_key_for_filename(row->name_folded, -1);
    if (strlen(key) <= ROW_TEXTS_KEY_BYTES)
        return key;
    key[ROW_TEXTS_KEY_BYTES] = '\0'; // orders by its start, as a cut name
    return static_cast<gchar *>(g_realloc(key, ROW_TEXTS_KEY_BYTES + 1));
}

void row_texts_copy(RowTexts *copy, const RowTexts *row)
{
    const gchar *texts[N_TEXTS];
    for (int i = 0; i < N_TEXTS; ++i)
        texts[i] = *text_slot(const_cast<RowTexts *>(row), i);
    for (int i = 0; i < N_TEXTS; ++i) {
        gchar *const *shared = shared_slot(row, i);
        if (shared && texts[i] == *shared)
            texts[i] = nullptr;
    }
    pack(copy, texts);
    copy->address = row->address;
    copy->other_host = row->other_host;
}

void row_texts_clear(RowTexts *row)
{
    g_free(row->text[COL_NAME]); // the block
    *row = RowTexts{};
}

const gchar *row_texts_url(const RowTexts *row, RowColumn column)
{
    return row->whole_url[url_index(column)];
}

gboolean row_texts_other_host(const RowTexts *row, RowColumn column)
{
    return (row->other_host & (1u << column)) != 0;
}

gchar *row_texts_cell(const RowTexts *row, RowStatus status, int column)
{
    if (column == COL_STATE) {
        if (status.answering)
            return g_strdup("");
        GDateTime *answered = local_time(status.answered_us);
        GDateTime *now = g_date_time_new_now_local();
        gboolean today = g_date_time_get_year(now) == g_date_time_get_year(answered) &&
                         g_date_time_get_day_of_year(now) == g_date_time_get_day_of_year(answered);
        gchar *when = g_date_time_format(answered, today ? "%X" : "%x %X");
        // TRANSLATORS: %s is the time, or the date and time, a camera last answered.
        gchar *cell = g_strdup_printf(_("Not answering since %s"), when);
        g_free(when);
        g_date_time_unref(now);
        g_date_time_unref(answered);
        return cell;
    }
    return peer_cell(row, column, ROW_TEXT_SHOWN_BYTES);
}

gchar *row_texts_cell_whole(const RowTexts *row, int column)
{
    g_return_val_if_fail(column >= 0 && column < NUM_COLS, nullptr);
    if (column == COL_STATE || strlen(row->text[column]) <= ROW_TEXT_SHOWN_BYTES)
        return nullptr;
    return peer_cell(row, column, G_MAXSIZE);
}

gchar *row_texts_copied_address(const RowTexts *row, RowColumn column)
{
    if (column != COL_HTTP && column != COL_RTSP)
        return g_strdup(row->text[column]);
    return peer_url_one_line(row_texts_url(row, column));
}

void row_texts_append_tsv(const RowTexts *row, RowStatus status, GString *lines)
{
    std::string fields[NUM_LINE_FIELDS];
    line_fields(row, status, fields);
    std::string line;
    for (int field : {COL_ADDRESS, COL_NAME, COL_HTTP, COL_RTSP, COL_STATE, NUM_COLS}) {
        if (field != COL_ADDRESS)
            line += '\t';
        append_copied_field(line, fields[field]);
    }
    line += '\n';
    g_string_append_len(lines, line.data(), static_cast<gssize>(line.size()));
}

void row_texts_append_csv(const RowTexts *const *rows, const RowStatus *statuses, guint count,
                          GString *lines)
{
    std::string titles[NUM_LINE_FIELDS];
    for (int column = 0; column < NUM_COLS; ++column)
        titles[column] = _(COLUMN_TITLES[column]);
    // TRANSLATORS: the title of the saved list's column of times.
    titles[NUM_COLS] = _("Last answered");
    append_csv_line(lines, titles);
    for (guint i = 0; i < count; ++i) {
        std::string fields[NUM_LINE_FIELDS];
        line_fields(rows[i], statuses[i], fields);
        append_csv_line(lines, fields);
    }
}
