// SPDX-License-Identifier: MIT
// Fuzz target: the desktop tool's preparation of a row's texts. Checks that
// each text is valid UTF-8, that a missing one is empty and an invalid one
// keeps a replacement character where its bad bytes were; that a valid name
// is kept exactly, and a valid address to open exactly but for its
// Bidi_Control characters (by Unicode's PropList.txt) as \uNNNN; that no
// password that GLib's URI parser finds survives where the address is shown;
// that a cell shows its text whole, or cut with an ellipsis after at most
// ROW_TEXT_SHOWN_BYTES, never inside a character (as GLib's validator
// judges) or a Bidi_Control escape, and that its tooltip then holds the
// whole; that the name is found by its folded part as shown;
// that an address not marked as on another host has no other host for that
// parser either; that an address copied alone is one line without controls,
// and the address itself where it had none; that its keys are set and a copy
// is equal; that its copy for a spreadsheet is one safe line of six fields
// (the texts, the state and when it last answered), none of which a
// spreadsheet would take for a formula (judged after Unicode's compatibility
// mapping, NFKC), and whose texts give back what was sent once their escapes
// are undone (a URL's where it held no password); and that its line of a saved list, read as RFC 4180 says,
// holds the same six fields in the window's order.
#include "peer_texts.h"
#include "peer_url.h"
#include "row_texts.h"
#include "safe_line.h"
#include "undo_escapes.h"

#include <glib.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *ADDRESS = "192.0.2.9";
// A camera that stopped answering, as the list would save it.
constexpr RowStatus STATUS = {FALSE, gint64{1765000000} * G_USEC_PER_SEC};
// Copied and saved lines: the row's texts, its state and when it last answered.
constexpr int LINE_FIELDS = NUM_COLS + 1;

// sent, valid UTF-8, with its Bidi_Control characters escaped.
std::string bidi_controls_escaped(const char *sent)
{
    std::string escaped;
    for (const char *at = sent; *at; at = g_utf8_next_char(at)) {
        gunichar c = g_utf8_get_char(at);
        char escape[8];
        if (has_bidi_control(c))
            escaped.append(escape, g_snprintf(escape, sizeof escape, "\\u%04x", c));
        else
            escaped.append(at, g_utf8_next_char(at) - at);
    }
    return escaped;
}

enum class Shown { AS_SENT, BIDI_CONTROLS_ESCAPED };

void check_valid_without_bidi_controls(const char *shown)
{
    if (!shown || !g_utf8_validate(shown, -1, nullptr))
        __builtin_trap();
    for (const char *at = shown; *at; at = g_utf8_next_char(at))
        if (has_bidi_control(g_utf8_get_char(at)))
            __builtin_trap();
}

void check_text(const char *shown, const char *sent, Shown how)
{
    if (!shown || !g_utf8_validate(shown, -1, nullptr))
        __builtin_trap();
    if (!sent) {
        if (*shown)
            __builtin_trap();
    } else if (g_utf8_validate(sent, -1, nullptr)) {
        std::string expected = how == Shown::AS_SENT ? sent : bidi_controls_escaped(sent);
        if (expected != shown)
            __builtin_trap();
    } else if (!strstr(shown, "\xef\xbf\xbd")) {
        __builtin_trap();
    }
    if (how == Shown::BIDI_CONTROLS_ESCAPED)
        check_valid_without_bidi_controls(shown);
}

// GLib's URI parser, strict and as relaxed as a browser, with every
// component as written.
constexpr GUriFlags URI_READINGS[] = {
    static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED),
    static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED |
                           G_URI_FLAGS_PARSE_RELAXED),
};

// part as whole holds it: GLib percent-encodes what is not ASCII even in an
// encoded reading. False where neither form is in whole.
bool as_written(const char *whole, const gchar *part, std::string &written)
{
    if (strstr(whole, part)) {
        written = part;
        return true;
    }
    gchar *unescaped = g_uri_unescape_string(part, nullptr);
    bool found = unescaped && strstr(whole, unescaped);
    if (found)
        written = unescaped;
    g_free(unescaped);
    return found;
}

// Where a reading finds a password, right after the first "//" as user,
// colon, password and "@", shown no longer holds it there.
void check_password_masked(const char *whole, const char *shown)
{
    const char *authority = strstr(whole, "//");
    const char *shown_authority = strstr(shown, "//");
    if (!authority || !shown_authority)
        return;
    for (GUriFlags flags : URI_READINGS) {
        gchar *user = nullptr, *password = nullptr;
        g_uri_split_with_user(whole, flags, nullptr, &user, &password, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
        std::string user_written, password_written;
        if (user && password && *password && as_written(whole, user, user_written) &&
            as_written(whole, password, password_written) &&
            !strstr(PEER_URL_PASSWORD_MARK, password_written.c_str())) {
            std::string user_part = user_written + ":" + password_written + "@";
            if (g_str_has_prefix(authority + 2, user_part.c_str()) &&
                g_str_has_prefix(shown_authority + 2, user_part.c_str()))
                __builtin_trap();
        }
        g_free(user);
        g_free(password);
    }
}

// A URL taken as the camera's own names no other host in any reading.
void check_own_host(const char *whole)
{
    for (GUriFlags flags : URI_READINGS) {
        gchar *host = nullptr;
        if (g_uri_split_network(whole, flags, nullptr, &host, nullptr, nullptr) && host &&
            *host && strcmp(host, ADDRESS) != 0)
            __builtin_trap();
        g_free(host);
    }
}

constexpr char ELLIPSIS[] = "\u2026";
constexpr char OTHER_HOST[] = "Other host: ";

// The longest start of text of at most limit bytes that GLib takes for
// valid UTF-8.
size_t whole_characters(const char *text, size_t limit)
{
    size_t length = strnlen(text, limit + 1);
    if (length <= limit)
        return length;
    length = limit;
    while (!g_utf8_validate_len(text, length, nullptr))
        --length;
    return length;
}

// Whether cut is inside an escape of a Bidi_Control character in text.
bool splits_escape(const char *text, size_t cut)
{
    for (size_t start = cut > 5 ? cut - 5 : 0; start < cut; ++start) {
        gchar *end = nullptr;
        if (strncmp(text + start, "\\u", 2) == 0 && g_ascii_isxdigit(text[start + 2])) {
            gunichar c = static_cast<gunichar>(g_ascii_strtoull(text + start + 2, &end, 16));
            if (end - (text + start) >= 6 && has_bidi_control(c))
                return true;
        }
    }
    return false;
}

// The cell of a column shows its text whole, or its start and an ellipsis:
// for a name, all the whole characters that fit; for a URL, all but what
// would split a character or an escape. A cut cell's tooltip is its whole.
void check_cell(const RowTexts &row, int column)
{
    const char *text = row.text[column];
    gchar *cell = row_texts_cell(&row, STATUS, column);
    gchar *tooltip = row_texts_cell_whole(&row, column);
    bool other_host = column != COL_NAME && row_texts_other_host(&row, RowColumn(column));
    if (other_host && !g_str_has_prefix(cell, OTHER_HOST))
        __builtin_trap();
    std::string shown = cell + (other_host ? strlen(OTHER_HOST) : 0);
    size_t length = strlen(text);
    if (length <= ROW_TEXT_SHOWN_BYTES) {
        if (shown != text || tooltip)
            __builtin_trap();
    } else {
        size_t cut = shown.size() - strlen(ELLIPSIS);
        size_t longest = whole_characters(text, ROW_TEXT_SHOWN_BYTES);
        bool fits = column == COL_NAME ? cut == longest
                                       : cut <= longest && cut + 5 >= longest &&
                                             g_utf8_validate_len(text, cut, nullptr) &&
                                             !splits_escape(text, cut);
        if (!g_str_has_suffix(shown.c_str(), ELLIPSIS) || !fits ||
            shown.compare(0, cut, text, cut) != 0 || !tooltip ||
            strcmp(tooltip + (other_host ? strlen(OTHER_HOST) : 0), text) != 0)
            __builtin_trap();
    }
    g_free(tooltip);
    g_free(cell);
}

void check_url(const RowTexts &row, RowColumn column, const char *sent)
{
    const char *whole = row_texts_url(&row, column);
    check_text(whole, sent, Shown::BIDI_CONTROLS_ESCAPED);
    check_valid_without_bidi_controls(row.text[column]);
    check_password_masked(whole, row.text[column]);
    check_cell(row, column);
    if (!row_texts_other_host(&row, column))
        check_own_host(whole);
    gchar *copied = row_texts_copied_address(&row, column);
    check_safe_line(copied);
    bool one_line = true;
    for (const char *at = whole; *at; at = g_utf8_next_char(at))
        one_line = one_line && !is_unsafe(g_utf8_get_char(at));
    if (one_line && strcmp(copied, whole) != 0)
        __builtin_trap();
    g_free(copied);
}

// Whether a spreadsheet would read field as a formula: by its compatibility
// form, after any spaces.
bool reads_as_formula(const char *field)
{
    gchar *compatible = g_utf8_normalize(field, -1, G_NORMALIZE_NFKC);
    const char *start = compatible + strspn(compatible, " ");
    bool formula = *start && strchr("=+-@\t\r", *start);
    g_free(compatible);
    return formula;
}

// The fields of one CSV record ended by CR LF, read as RFC 4180 says; traps
// on anything else.
std::vector<std::string> csv_fields(std::string_view line)
{
    if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n")
        __builtin_trap();
    line.remove_suffix(2);
    std::vector<std::string> fields(1);
    for (size_t i = 0;; ++i) {
        std::string &field = fields.back();
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    __builtin_trap(); // no closing quote
                if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"')
                    ++i; // a quote, doubled
                else if (line[i] == '"')
                    break;
                field += line[i];
            }
            ++i;
        } else {
            for (; i < line.size() && line[i] != ','; ++i) {
                if (strchr("\"\r\n", line[i]))
                    __builtin_trap();
                field += line[i];
            }
        }
        if (i == line.size())
            return fields;
        if (line[i] != ',')
            __builtin_trap();
        fields.emplace_back();
    }
}

void check_csv_line(const RowTexts &row, gchar **tsv_fields)
{
    const RowTexts *rows[] = {&row};
    GString *lines = g_string_new(nullptr);
    row_texts_append_csv(rows, &STATUS, 1, lines);
    std::string_view text(lines->str, lines->len);
    constexpr std::string_view HEADER =
        "Name,IP Addess,Web UI,Videofeed,Status,Last answered\r\n";
    if (text.substr(0, HEADER.size()) != HEADER)
        __builtin_trap();
    std::vector<std::string> fields = csv_fields(text.substr(HEADER.size()));
    // Copied rows start with the address, saved ones with the name.
    const int from_tsv[LINE_FIELDS] = {1, 0, 2, 3, 4, 5};
    if (fields.size() != LINE_FIELDS)
        __builtin_trap();
    for (int field = 0; field < LINE_FIELDS; ++field)
        if (fields[field] != tsv_fields[from_tsv[field]])
            __builtin_trap();
    g_string_free(lines, TRUE);
}

// Whether a copied field gives back text as sent once its escapes are
// undone (by the rule, independently) and any guard against formulas is
// taken off. A missing text is empty.
bool gives_back(const char *field, const char *sent)
{
    std::string expected = sent ? sent : "";
    return undo_escapes(field) == expected ||
           (field[0] == '\'' && reads_as_formula(field + 1) && undo_escapes(field + 1) == expected);
}

// A copied line's peer texts are those sent, a URL's only where no password
// was masked.
void check_copied_as_sent(const RowTexts &row, gchar **fields, const PeerTexts &sent)
{
    if (!gives_back(fields[1], sent.text(0)))
        __builtin_trap();
    for (RowColumn column : {COL_HTTP, COL_RTSP}) {
        bool masked = strcmp(row_texts_url(&row, column), row.text[column]) != 0;
        if (!masked && !gives_back(fields[column], sent.text(column == COL_HTTP ? 1 : 2)))
            __builtin_trap();
    }
}

void check_tsv_line(const RowTexts &row, const PeerTexts &sent)
{
    GString *lines = g_string_new(nullptr);
    row_texts_append_tsv(&row, STATUS, lines);
    std::string_view line(lines->str, lines->len);
    if (line.empty() || line.back() != '\n')
        __builtin_trap();
    line.remove_suffix(1);
    gchar **fields = g_strsplit(std::string(line).c_str(), "\t", -1);
    if (g_strv_length(fields) != LINE_FIELDS)
        __builtin_trap();
    for (gchar **field = fields; *field; ++field) {
        check_safe_line(*field);
        if (reads_as_formula(*field))
            __builtin_trap();
    }
    check_copied_as_sent(row, fields, sent);
    check_csv_line(row, fields);
    g_strfreev(fields);
    g_string_free(lines, TRUE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PeerTexts sent(data, size);
    RowTexts row;
    row_texts_init(&row, ADDRESS, sent.details());
    check_text(row.text[COL_NAME], sent.text(0), Shown::AS_SENT);
    check_cell(row, COL_NAME);
    check_url(row, COL_HTTP, sent.text(1));
    check_url(row, COL_RTSP, sent.text(2));
    const char *name = row.text[COL_NAME];
    gchar *folded = g_utf8_casefold(
        name, static_cast<gssize>(whole_characters(name, ROW_TEXT_SHOWN_BYTES)));
    gchar *key = row_texts_name_key(&row);
    if (strcmp(row.text[COL_ADDRESS], ADDRESS) != 0 || strcmp(row.name_folded, folded) != 0 ||
        strlen(key) > ROW_TEXTS_KEY_BYTES)
        __builtin_trap();
    g_free(key);
    g_free(folded);
    check_tsv_line(row, sent);
    RowTexts copy;
    row_texts_copy(&copy, &row);
    check_tsv_line(copy, sent);
    for (int column = 0; column < NUM_PEER_COLS; ++column)
        if (strcmp(copy.text[column], row.text[column]) != 0)
            __builtin_trap();
    for (RowColumn column : {COL_HTTP, COL_RTSP})
        if (strcmp(row_texts_url(&copy, column), row_texts_url(&row, column)) != 0 ||
            row_texts_other_host(&copy, column) != row_texts_other_host(&row, column))
            __builtin_trap();
    if (strcmp(copy.name_folded, row.name_folded) != 0 || copy.address != row.address ||
        copy.bytes != row.bytes)
        __builtin_trap();
    row_texts_clear(&copy);
    row_texts_clear(&row);
    return 0;
}
