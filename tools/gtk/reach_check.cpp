// SPDX-License-Identifier: MIT
#include "reach_check.h"
#include "translation.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <set>
#include <string>

namespace {

// One check of a URL; freed when its connection attempt ends.
struct Check {
    // Read only while cancelled is FALSE; the Checks list on this view holds the check until its
    // connection attempt ends.
    GtkTreeView *view;
    gboolean cancelled; // its end then touches nothing: the view may be gone
    gchar *url;
    // Called with the view's toplevel and url when the camera answers, or handed to the
    // explanation dialog for its Open Anyway button.
    OpenFunc open;
    // The IPv4 address taken from the URL, kept for the dialog's message and for the address it
    // suggests.
    in_addr host;
    // Cancelled by on_timeout or reach_checks_cancel; either way the pending connection ends in
    // on_connected, which is the one place that frees the check.
    GCancellable *cancellable;
    // Id of the REACH_TIMEOUT_MS source, or 0 once it has fired or been removed, so that
    // check_free removes it at most once.
    guint timeout;
    // Set by on_timeout just before it cancels, so that the cancelled error that follows counts as
    // unreachable and not as a user's cancel.
    gboolean timed_out;
};

// The checks running for a view, kept on it.
struct Checks {
    // Newest first. A check leaves it in on_connected, or all at once in reach_checks_cancel,
    // which frees the list nodes but not the checks.
    GList *running;
};

// Attached once by start_check with g_free as its destroy notify.
const char CHECKS_KEY[] = "reach-checks";

enum class Verdict { REACHED, UNREACHABLE, CANCELLED };

enum { RESPONSE_COPY_COMMAND = 1, RESPONSE_OPEN_ANYWAY = 2 };

// The match ignores case, so "RTSP" gives 554; an unknown or NULL scheme gives 0, which makes
// ipv4_target refuse the URL.
guint16 default_port(const gchar *scheme)
{
    static const struct {
        const char *scheme;
        guint16 port;
    } PORTS[] = {{"http", 80}, {"https", 443}, {"rtsp", 554}, {"rtsps", 322}};
    for (const auto &known : PORTS)
        if (scheme && g_ascii_strcasecmp(scheme, known.scheme) == 0)
            return known.port;
    return 0;
}

// The host and port that url names, if its host is an IPv4 address.
bool ipv4_target(const gchar *url, in_addr &host, guint16 &port)
{
    // An unparsable URL gives false, and open_when_reachable then opens it without a check.
    GUri *uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    const gchar *name = g_uri_get_host(uri);
    // inet_pton with AF_INET accepts only a dotted quad, so a host name or an IPv6 literal is not
    // a target.
    bool ipv4 = name && inet_pton(AF_INET, name, &host) == 1;
    int given = g_uri_get_port(uri);
    port = given > 0 ? static_cast<guint16>(given) : default_port(g_uri_get_scheme(uri));
    g_uri_unref(uri);
    return ipv4 && port != 0;
}

// Whether host is on the network of one of this computer's IPv4 addresses;
// true if they cannot be read, so that nothing is checked then.
bool on_own_network(in_addr host)
{
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return true;
    bool own = false;
    for (ifaddrs *entry = all; entry && !own; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        in_addr_t address = reinterpret_cast<sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr;
        in_addr_t mask = reinterpret_cast<sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr;
        own = ((address ^ host.s_addr) & mask) == 0;
    }
    freeifaddrs(all);
    return own;
}

// The name of this computer's one interface that is up and can broadcast,
// or "" if it has none or several.
std::string only_broadcast_interface()
{
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return "";
    std::set<std::string> names;
    // Not can_broadcast(), which takes IPv4 addresses only: a computer on a
    // link of cameras alone often has no address there yet.
    for (ifaddrs *entry = all; entry; entry = entry->ifa_next) {
        // An interface appears once for each of its addresses, so the set counts each name once.
        unsigned flags = entry->ifa_flags;
        if ((flags & IFF_UP) && (flags & IFF_BROADCAST) && !(flags & IFF_LOOPBACK))
            names.insert(entry->ifa_name);
    }
    freeifaddrs(all);
    // With two such interfaces this gives "", and address_command then writes INTERFACE for the
    // user to replace.
    return names.size() == 1 ? *names.begin() : "";
}

Checks *checks_of(GtkTreeView *view)
{
    return static_cast<Checks *>(g_object_get_data(G_OBJECT(view), CHECKS_KEY));
}

void show_busy(GtkTreeView *view)
{
    GdkWindow *window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    Checks *checks = checks_of(view);
    if (!window || !checks)
        return;
    // A progress cursor while any check runs; a NULL cursor gives the window back its default one.
    GdkCursor *cursor = checks->running ? gdk_cursor_new_from_name(
                                              gdk_window_get_display(window), "progress")
                                        : nullptr;
    gdk_window_set_cursor(window, cursor);
    g_clear_object(&cursor);
}

void check_free(Check *check)
{
    // Removes a timeout that has not fired, so that on_timeout can never run on a freed check.
    g_clear_handle_id(&check->timeout, g_source_remove);
    g_object_unref(check->cancellable);
    g_free(check->url);
    g_free(check);
}

// An answer of any kind, a refusal too, shows that the camera can be
// reached; an error that says nothing of that opens as if it could.
Verdict verdict_of(const GError *error, gboolean timed_out)
{
    // The timeout is tested first: on_timeout cancels the attempt, so the error is CANCELLED even
    // though the camera did not answer. A refused connection matches none of these and counts as
    // reached.
    if (timed_out || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE))
        return Verdict::UNREACHABLE;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return Verdict::CANCELLED;
    return Verdict::REACHED;
}

GtkWindow *window_of(GtkTreeView *view)
{
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// What to type to give this computer an address on host's network, taking
// a /24 network as the likeliest.
gchar *address_command(in_addr host)
{
    guint32 number = ntohl(host.s_addr);
    guint32 guess = (number & 0xffffff00u) | ((number & 0xff) == 200 ? 201 : 200);
    in_addr own{htonl(guess)};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &own, text, sizeof text);
    std::string interface = only_broadcast_interface();
    return g_strdup_printf("ip address add %s/24 dev %s", text,
                           interface.empty() ? "INTERFACE" : interface.c_str());
}

struct Explained {
    gchar *url;
    gchar *command;
    OpenFunc open;
};

// The destroy notify of the response handler, so it runs once, when the dialog is destroyed and
// the handler is dropped.
void explained_free(gpointer data, GClosure *)
{
    auto *explained = static_cast<Explained *>(data);
    g_free(explained->url);
    g_free(explained->command);
    g_free(explained);
}

void on_explanation_response(GtkDialog *dialog, gint response, Explained *explained)
{
    // Copying returns without destroying, so the dialog stays open and the user can still choose
    // Open Anyway or Close.
    if (response == RESPONSE_COPY_COMMAND) {
        GtkClipboard *clipboard =
            gtk_widget_get_clipboard(GTK_WIDGET(dialog), GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, explained->command, -1);
        return;
    }
    if (response == RESPONSE_OPEN_ANYWAY)
        explained->open(gtk_window_get_transient_for(GTK_WINDOW(dialog)), explained->url);
    // Close, Open Anyway and any other response, such as closing the window, end the dialog.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Instead of a browser that would wait and time out.
void explain(GtkWindow *window, const gchar *url, in_addr host, OpenFunc open)
{
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &host, address, sizeof address);
    auto *explained = g_new(Explained, 1);
    *explained = Explained{g_strdup(url), address_command(host), open};
    GtkWidget *dialog = gtk_message_dialog_new(
        window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
        _("The camera at %s cannot be reached"), address);
    gtk_window_set_title(GTK_WINDOW(dialog), _("Camera Not Reachable"));
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        // TRANSLATORS: %s is a command, such as "ip address add 192.168.1.200/24 dev eth0".
        _("It was heard on this computer's network, but its address is on none of this "
          "computer's networks, as is typical of a camera with its factory settings.\n\n"
          "To reach it, give this computer an address on the camera's network. Usually, as "
          "root (for example with sudo):\n\n%s\n\n"
          "The address and the netmask (/24) are a guess, as the camera's netmask is not "
          "known: choose an address that no other device uses. It lasts until the network is "
          "next restarted. Or change the camera's address with its maker's tool."),
        explained->command);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("Copy Command"), RESPONSE_COPY_COMMAND,
                           _("Open Anyway"), RESPONSE_OPEN_ANYWAY, _("_Close"), GTK_RESPONSE_CLOSE,
                           nullptr);
    // The dialog's handler now owns explained; nothing else frees it.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_explanation_response), explained,
                          explained_free, static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
}

void on_connected(GObject *client, GAsyncResult *result, gpointer data)
{
    auto *check = static_cast<Check *>(data);
    GError *error = nullptr;
    GSocketConnection *connection =
        g_socket_client_connect_finish(G_SOCKET_CLIENT(client), result, &error);
    // A connection of any kind means reached; only a failure is sorted by verdict_of.
    Verdict verdict = connection ? Verdict::REACHED : verdict_of(error, check->timed_out);
    g_clear_object(&connection); // closes it
    g_clear_error(&error);
    // A cancelled check was already taken off the list by reach_checks_cancel, and its view may be
    // destroyed, so it is only freed.
    if (!check->cancelled) {
        GtkTreeView *view = check->view;
        Checks *checks = checks_of(view);
        checks->running = g_list_remove(checks->running, check);
        show_busy(view);
        if (verdict == Verdict::REACHED)
            check->open(window_of(view), check->url);
        else if (verdict == Verdict::UNREACHABLE)
            explain(window_of(view), check->url, check->host, check->open);
    }
    // Reached on every path, so each check is freed exactly once.
    check_free(check);
}

gboolean on_timeout(gpointer data)
{
    auto *check = static_cast<Check *>(data);
    // Zeroed because returning G_SOURCE_REMOVE removes the source; check_free would otherwise
    // remove an id that is no longer valid.
    check->timeout = 0;
    check->timed_out = TRUE;
    g_cancellable_cancel(check->cancellable);
    return G_SOURCE_REMOVE;
}

// Compares whole URLs, so a second activation of a URL already being checked starts nothing.
gboolean is_checked(Checks *checks, const gchar *url)
{
    for (GList *running = checks->running; running; running = running->next)
        if (g_strcmp0(static_cast<Check *>(running->data)->url, url) == 0)
            return TRUE;
    return FALSE;
}

// Cancels the running checks before the view goes, so that their callbacks touch nothing of it.
void on_view_destroy(GtkWidget *view, gpointer)
{
    reach_checks_cancel(GTK_TREE_VIEW(view));
}

void start_check(GtkTreeView *view, const gchar *url, OpenFunc open, in_addr host, guint16 port)
{
    Checks *checks = checks_of(view);
    if (!checks) {
        checks = g_new0(Checks, 1);
        // g_free frees only the Checks struct; its list is emptied by on_view_destroy beforehand.
        g_object_set_data_full(G_OBJECT(view), CHECKS_KEY, checks, g_free);
        g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), nullptr);
    }
    auto *check = g_new0(Check, 1);
    *check = Check{view, FALSE, g_strdup(url), open, host, g_cancellable_new(), 0, FALSE};
    // Listed and shown busy before connecting, so the cursor changes at once.
    checks->running = g_list_prepend(checks->running, check);
    show_busy(view);

    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &host, text, sizeof text);
    GSocketAddress *address = g_inet_socket_address_new_from_string(text, port);
    GSocketClient *client = g_socket_client_new();
    // Without this, a proxy could accept the connection and make an unreachable camera look
    // reached.
    g_socket_client_set_enable_proxy(client, FALSE); // the camera itself, not a proxy
    g_socket_client_connect_async(client, G_SOCKET_CONNECTABLE(address), check->cancellable,
                                  on_connected, check);
    g_object_unref(client);
    g_object_unref(address);
    // Both the timer and the connection end in on_connected: the timer only cancels the attempt.
    check->timeout = g_timeout_add(REACH_TIMEOUT_MS, on_timeout, check);
}

} // namespace

// Opens at once when the URL has no IPv4 host with a known or given port, or when the host is on
// one of this computer's networks or those cannot be read; otherwise it opens only after a
// connection test.
void open_when_reachable(GtkTreeView *view, const gchar *url, OpenFunc open)
{
    in_addr host{};
    guint16 port = 0;
    if (!ipv4_target(url, host, port) || on_own_network(host)) {
        open(window_of(view), url);
        return;
    }
    Checks *checks = checks_of(view);
    // A URL with a check already running is ignored rather than checked twice.
    if (!checks || !is_checked(checks, url))
        start_check(view, url, open, host, port);
}

void reach_checks_cancel(GtkTreeView *view)
{
    Checks *checks = checks_of(view);
    if (!checks)
        return;
    for (GList *running = checks->running; running; running = running->next) {
        auto *check = static_cast<Check *>(running->data);
        // The checks stay alive until their own on_connected frees them; the flag tells that
        // callback to leave the view alone.
        check->cancelled = TRUE;
        g_clear_handle_id(&check->timeout, g_source_remove);
        g_cancellable_cancel(check->cancellable);
    }
    // Dropping the list now means is_checked and show_busy see no running checks from here on.
    g_clear_pointer(&checks->running, g_list_free);
    show_busy(view);
}
