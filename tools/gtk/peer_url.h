// SPDX-License-Identifier: MIT
// What the window reads in a URL that a peer announced. Discovery has no
// authentication: anyone on the network can announce any URL from any
// address, so a URL is taken as the camera's own only when its host is the
// very address the camera was heard from, as a browser would read it, and a
// password in it is shown to no one. Needs no GTK; any thread.
#ifndef OMBRIX_DISCOVERY_GTK_PEER_URL_H
#define OMBRIX_DISCOVERY_GTK_PEER_URL_H

#include <glib.h>

// Whether url's host is exactly address, a dotted IPv4 address. Read as a
// browser reads http and https URLs (any slashes and backslashes after the
// scheme, the host after the last "@"), and as players read others: any other
// spelling of an address (a number, hex, a trailing dot, %-escapes), a host
// name, an IPv6 literal, a backslash, a space, a control character or a
// second "@" before the path, or a port that is not a number, is another
// host.
gboolean peer_url_on_host(const gchar *url, const gchar *address);

// The host that url names as a browser reads it, for telling a person where
// it leads (after the first "@" where there are several): escaped as peer texts are everywhere, so that it is one line;
// the whole URL, escaped, when it names none. Free with g_free().
gchar *peer_url_host_shown(const gchar *url);

// The mark that stands for a password wherever a URL is shown, copied with
// the rows or saved.
inline constexpr char PEER_URL_PASSWORD_MARK[] = "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2";

// url with the password of its user part, if any, replaced by
// PEER_URL_PASSWORD_MARK; the user name stays. NULL when url holds no
// password. Free with g_free().
gchar *peer_url_password_masked(const gchar *url);

// url as a person may read it in a message: its password masked, escaped
// as peer texts are everywhere. Free with g_free().
gchar *peer_url_shown(const gchar *url);

// url as one line: every C0 control, DEL, C1 control and line or paragraph
// separator percent-encoded, byte by byte of its UTF-8, so that a paste
// into a terminal or a form cannot start a line of its own. url must be
// valid UTF-8. Free with g_free().
gchar *peer_url_one_line(const gchar *url);

#endif
