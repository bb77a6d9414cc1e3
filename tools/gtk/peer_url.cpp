// SPDX-License-Identifier: MIT
#include "peer_url.h"

#include <obx_internal/peer_text.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr auto npos = std::string_view::npos;

bool is_scheme(std::string_view text)
{
    if (text.empty() || !g_ascii_isalpha(text[0]))
        return false;
    for (char c : text)
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// The schemes a browser reads with its own rules: any run of slashes and
// backslashes may follow the colon, and a backslash ends the host.
bool is_browser_scheme(std::string_view scheme)
{
    for (const char *special : {"http", "https"})
        if (scheme.size() == strlen(special) &&
            g_ascii_strncasecmp(scheme.data(), special, scheme.size()) == 0)
            return true;
    return false;
}

// Where the first of chars is in text from start, or npos: find_first_of()
// would call memchr() for each byte of a long text.
size_t find_first_of(std::string_view text, const char *chars, size_t start)
{
    bool wanted[256] = {};
    for (const char *c = chars; *c; ++c)
        wanted[static_cast<unsigned char>(*c)] = true;
    for (size_t i = start; i < text.size(); ++i)
        if (wanted[static_cast<unsigned char>(text[i])])
            return i;
    return npos;
}

struct Authority {
    std::string_view text; // user part, host and port
    size_t end;            // where it ends in the URL
};

// The authority of url, ended by the first of terminators; false when url
// has none. Anything but a browser's scheme needs the two slashes; a
// reference without a scheme may start with them.
bool find_authority(std::string_view url, const char *terminators, Authority &authority)
{
    size_t colon = url.find(':');
    size_t start = colon + 1;
    if (url.substr(0, 2) == "//") {
        start = 2;
    } else if (colon == npos || !is_scheme(url.substr(0, colon))) {
        return false;
    } else if (is_browser_scheme(url.substr(0, colon))) {
        start = url.find_first_not_of("/\\", start);
        if (start == npos)
            start = url.size();
    } else if (url.substr(start, 2) == "//") {
        start += 2;
    } else {
        return false;
    }
    size_t end = find_first_of(url, terminators, start);
    if (end == npos)
        end = url.size();
    authority = Authority{url.substr(start, end - start), end};
    return true;
}

// A player reads no backslash as the end of the host, a browser does: the
// wider reading holds every user part either of them sees.
constexpr char PLAYER_TERMINATORS[] = "/?#";

const char *browser_terminators(std::string_view url)
{
    size_t colon = url.find(':');
    return colon != npos && is_browser_scheme(url.substr(0, colon)) ? "/\\?#" : PLAYER_TERMINATORS;
}

// The host and port after the user part. Where several "@" leave it in
// doubt (a browser reads the last, GLib the first), the widest.
std::string_view host_and_port(std::string_view authority)
{
    size_t at = authority.find('@');
    return at == npos ? authority : authority.substr(at + 1);
}

std::string_view host_of(std::string_view host_port)
{
    if (!host_port.empty() && host_port[0] == '[') { // an IPv6 literal, its colons included
        size_t close = host_port.find(']');
        return host_port.substr(0, close == npos ? npos : close + 1);
    }
    return host_port.substr(0, host_port.find(':'));
}

bool is_port(std::string_view port)
{
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (!g_ascii_isdigit(c))
            return false;
    return port.empty() || std::stoul(std::string(port)) <= 65535;
}

// Browsers drop tabs and line feeds anywhere and spaces at either end;
// players may not: any of them before the path leaves the host in doubt.
bool has_doubtful_byte(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '\\')
            return true;
    }
    return false;
}

// A URL as a browser reads it: without the C0 controls and spaces at either
// end, and without any tab or line break; nor, as GLib reads it, any form
// feed or vertical tab. With where each byte was.
class BrowserReading {
public:
    explicit BrowserReading(std::string_view url)
    {
        auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
        auto is_dropped = [](char c) {
            return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        };
        size_t begin = 0, end = url.size();
        while (begin < end && is_c0_or_space(url[begin]))
            ++begin;
        while (end > begin && is_c0_or_space(url[end - 1]))
            --end;
        text_.reserve(end - begin);
        for (size_t run = begin; run < end;) {
            size_t dropped = run;
            while (dropped < end && !is_dropped(url[dropped]))
                ++dropped;
            if (dropped > run) {
                runs_.push_back({text_.size(), run});
                text_.append(url.substr(run, dropped - run));
            }
            run = dropped + 1;
        }
    }
    const std::string &text() const { return text_; }
    // Where the byte at i of the text was in the URL.
    size_t in_url(size_t i) const
    {
        auto after = std::upper_bound(runs_.begin(), runs_.end(), i,
                                      [](size_t at, const Run &run) { return at < run.in_text; });
        return std::prev(after)->in_url + (i - std::prev(after)->in_text);
    }

private:
    struct Run {
        size_t in_text, in_url;
    };
    std::string text_;
    std::vector<Run> runs_; // of the bytes kept, in order
};

// Percent-encoded when copied: a line break or a control character would
// act where the address is pasted.
bool breaks_line(gunichar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

gboolean peer_url_on_host(const gchar *url, const gchar *address)
{
    Authority authority;
    if (!find_authority(url, PLAYER_TERMINATORS, authority) ||
        has_doubtful_byte(std::string_view(url, authority.end)) ||
        authority.text.find('@') != authority.text.rfind('@'))
        return FALSE;
    std::string_view host_port = host_and_port(authority.text);
    std::string_view host = host_of(host_port);
    std::string_view port = host_port.substr(host.size());
    if (!port.empty() && (port[0] != ':' || !is_port(port.substr(1))))
        return FALSE;
    return host == address;
}

gchar *peer_url_host_shown(const gchar *url)
{
    BrowserReading reading(url);
    Authority authority;
    std::string_view host;
    if (find_authority(reading.text(), browser_terminators(reading.text()), authority))
        host = host_of(host_and_port(authority.text));
    std::string shown;
    append_escaped(shown, host.empty() ? std::string_view(url) : host);
    return g_strndup(shown.data(), shown.size());
}

// Read as a browser reads it, which finds every password a player finds and
// more: the tabs and line breaks it drops inside are masked with it.
gchar *peer_url_password_masked(const gchar *url)
{
    BrowserReading reading(url);
    Authority authority;
    if (!find_authority(reading.text(), PLAYER_TERMINATORS, authority))
        return nullptr;
    size_t at = authority.text.rfind('@');
    size_t colon = authority.text.find(':');
    if (at == npos || colon == npos || colon > at)
        return nullptr;
    // From the colon to the "@" in the URL, what the reading dropped included:
    // a player that keeps it reads it as the password.
    size_t start = static_cast<size_t>(authority.text.data() - reading.text().data());
    size_t password = reading.in_url(start + colon) + 1, end = reading.in_url(start + at);
    if (password == end)
        return nullptr;
    std::string_view whole(url);
    std::string masked(whole.substr(0, password));
    masked += PEER_URL_PASSWORD_MARK;
    masked += whole.substr(end);
    return g_strndup(masked.data(), masked.size());
}

gchar *peer_url_shown(const gchar *url)
{
    gchar *masked = peer_url_password_masked(url);
    std::string shown;
    append_escaped(shown, masked ? masked : url);
    g_free(masked);
    return g_strndup(shown.data(), shown.size());
}

gchar *peer_url_one_line(const gchar *url)
{
    GString *line = g_string_sized_new(strlen(url));
    for (const gchar *at = url; *at; at = g_utf8_next_char(at)) {
        const gchar *next = g_utf8_next_char(at);
        if (!breaks_line(g_utf8_get_char(at))) {
            g_string_append_len(line, at, next - at);
            continue;
        }
        for (const gchar *byte = at; byte < next; ++byte)
            g_string_append_printf(line, "%%%02X", static_cast<guchar>(*byte));
    }
    return g_string_free(line, FALSE);
}
