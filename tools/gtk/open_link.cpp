// SPDX-License-Identifier: MIT
#include "open_link.h"
#include "peer_url.h"
#include "reach_check.h"
#include "translation.h"
#include "url_scheme.h"
#include "video_stream.h"

namespace {

// A response id of the no-browser dialog's Copy button, positive so that it differs from GTK's own
// predefined responses, which are negative.
enum { RESPONSE_COPY = 1 };

GtkWindow *window_of(GtkTreeView *view)
{
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// Builds a modal dialog with no buttons, for callers to add their own. Primary and secondary texts
// go through "%s", so a % in a link or host name is never read as a format directive.
GtkWidget *message_dialog(GtkWindow *parent, GtkMessageType type, const gchar *title,
                          const gchar *primary, const gchar *secondary)
{
    GtkWidget *dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_NONE, "%s", primary);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    return dialog;
}

// A link on another host, waiting for the person's answer.
struct Question {
    // Holds a reference of its own, taken in ask_before_opening() and released in question_free().
    GtkTreeView *view;
    gchar *url;
    OpenFunc open;
};

// Runs as the response handler's destroy notify, so once the dialog is destroyed. It releases the
// view's reference, the copied link and the question itself.
void question_free(gpointer data, GClosure *)
{
    auto *question = static_cast<Question *>(data);
    g_object_unref(question->view);
    g_free(question->url);
    g_free(question);
}

void on_question_response(GtkDialog *dialog, gint response, Question *question)
{
    // Only Open Link opens the link; Cancel, Escape or closing the window give other responses. A
    // view already being destroyed is not opened from.
    if (response == GTK_RESPONSE_ACCEPT && !gtk_widget_in_destruction(GTK_WIDGET(question->view)))
        open_when_reachable(question->view, question->url, question->open);
    // The dialog is destroyed on every response, which disconnects the handler and so frees the
    // question.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Cancel is the default: Return and Escape both leave the link unopened.
void ask_before_opening(GtkTreeView *view, const RowTexts *row, RowColumn column, OpenFunc open)
{
    // host, shown, primary and secondary are allocated here and freed together in the loop at the
    // end.
    const gchar *url = row_texts_url(row, column);
    gchar *host = peer_url_host_shown(url);
    gchar *shown = peer_url_shown(url);
    gchar *primary = g_strdup_printf(column == COL_HTTP
                                         ? _("The camera at %s links to a page on another host")
                                         : _("The camera at %s links to a video stream on "
                                             "another host"),
                                     row->text[COL_ADDRESS]);
    gchar *secondary = g_strdup_printf(
        // TRANSLATORS: the first %s is a host name or address, the second the whole link.
        _("The link leads to %s, not to the camera's address:\n\n%s\n\nAnyone on the network "
          "can announce a camera with such a link, and a page there may imitate the camera's "
          "own to ask for its password. Open it only if you know that host."),
        host, shown);
    GtkWidget *dialog = message_dialog(window_of(view), GTK_MESSAGE_WARNING,
                                       _("Link to Another Host"), primary, secondary);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL, _("_Open Link"),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // With Cancel as the default response and Cancel focused after show, Return or a stray
    // keypress does not open the link.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    auto *question = g_new(Question, 1);
    *question = Question{GTK_TREE_VIEW(g_object_ref(view)), g_strdup(url), open};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_question_response), question,
                          question_free, static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
    gtk_widget_grab_focus(
        gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
    for (gchar *text : {host, shown, primary, secondary})
        g_free(text);
}

// A refused link is only reported on standard error, in its shown form; nothing is opened and no
// dialog appears.
void refuse(const gchar *url, RowColumn column)
{
    gchar *shown = peer_url_shown(url);
    g_printerr(column == COL_HTTP ? _("not opening \"%s\": not an http or https address\n")
                                  : _("not opening \"%s\": not an rtsp or rtsps address\n"),
               shown);
    g_free(shown);
}

struct Launch {
    GtkWindow *parent;
    gchar *name;
};

// Frees the Launch in every outcome. A failure is printed, then shown in a dialog only if the
// parent window still exists and is visible. That error dialog is destroyed by any response.
void on_launched(GObject *app, GAsyncResult *result, gpointer data)
{
    auto *launch = static_cast<Launch *>(data);
    GError *error = nullptr;
    if (!g_app_info_launch_uris_finish(G_APP_INFO(app), result, &error)) {
        g_printerr(_("cannot start %s: %s\n"), launch->name, error->message);
        GtkWidget *parent = GTK_WIDGET(launch->parent);
        if (!gtk_widget_in_destruction(parent) && gtk_widget_get_visible(parent)) {
            gchar *primary = g_strdup_printf(_("%s could not be started"), launch->name);
            GtkWidget *dialog = message_dialog(launch->parent, GTK_MESSAGE_ERROR,
                                               _("Not Opened"), primary, error->message);
            gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Close"), GTK_RESPONSE_CLOSE);
            g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(dialog);
            g_free(primary);
        }
        g_error_free(error);
    }
    g_object_unref(launch->parent);
    g_free(launch->name);
    g_free(launch);
}

// Copy leaves the dialog open, so the address can be copied again. Every other response, Close or
// Escape included, destroys it.
void on_no_browser_response(GtkDialog *dialog, gint response, gpointer)
{
    if (response != RESPONSE_COPY) {
        gtk_widget_destroy(GTK_WIDGET(dialog));
        return;
    }
    // The link stored at show time lives as long as the dialog, since g_object_set_data_full()
    // frees it with it.
    const auto *url = static_cast<const gchar *>(g_object_get_data(G_OBJECT(dialog), "url"));
    gchar *line = peer_url_one_line(url);
    gtk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(dialog), GDK_SELECTION_CLIPBOARD),
                           line, -1);
    g_free(line);
}

void show_no_browser(GtkWindow *parent, const gchar *url)
{
    gchar *shown = peer_url_shown(url);
    GtkWidget *dialog =
        message_dialog(parent, GTK_MESSAGE_INFO, _("No Web Browser"),
                       _("No program on this computer is set to open web pages"), shown);
    g_free(shown);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("Copy Address"), RESPONSE_COPY, _("_Close"),
                           GTK_RESPONSE_CLOSE, nullptr);
    g_object_set_data_full(G_OBJECT(dialog), "url", g_strdup(url), g_free);
    g_signal_connect(dialog, "response", G_CALLBACK(on_no_browser_response), nullptr);
    gtk_widget_show(dialog);
}

} // namespace

gboolean is_web_address(const gchar *url)
{
    return url_scheme_is_one_of(url, {"http", "https"});
}

void open_row_link(GtkTreeView *view, const RowTexts *row, RowColumn column)
{
    const gchar *url = row_texts_url(row, column);
    // The scheme is checked before anything else, so a refused link never reaches the question or
    // the reachability check.
    gboolean allowed = column == COL_HTTP ? is_web_address(url) : is_stream_address(url);
    if (!allowed) {
        refuse(url, column);
        return;
    }
    OpenFunc open = column == COL_HTTP ? open_web_interface : open_video_stream;
    // A link to another host than the camera's is asked about first; the reachability check then
    // runs only after the person accepts.
    if (row_texts_other_host(row, column))
        ask_before_opening(view, row, column, open);
    else
        open_when_reachable(view, url, open);
}

// Not gtk_show_uri_on_window(): with no handler for the scheme it would
// fetch the page on the main loop and start whatever program claims the
// type the server names.
void open_web_interface(GtkWindow *parent, const gchar *url)
{
    // A non-web url is rejected with a critical warning, before any handler is looked up.
    g_return_if_fail(is_web_address(url));
    if (!launch_scheme_handler(parent, url))
        show_no_browser(parent, url);
}

gboolean launch_scheme_handler(GtkWindow *parent, const gchar *url)
{
    gchar *scheme = url_scheme_lowercase(url);
    // A NULL scheme looks up no handler, so the result is FALSE and the caller shows the
    // no-browser dialog.
    GAppInfo *handler = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    g_free(scheme);
    if (!handler)
        return FALSE;
    launch_application(handler, parent, url);
    // The handler's reference from the lookup is dropped once launch_application() has started it.
    g_object_unref(handler);
    return TRUE;
}

void launch_application(GAppInfo *app, GtkWindow *parent, const gchar *url)
{
    GdkAppLaunchContext *context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)));
    // A one-element list holding url, built on the stack for the single launch call.
    GList uris = {const_cast<gchar *>(url), nullptr, nullptr};
    auto *launch = g_new(Launch, 1);
    *launch = Launch{GTK_WINDOW(g_object_ref(parent)), g_strdup(g_app_info_get_name(app))};
    g_app_info_launch_uris_async(app, &uris, G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                 launch);
    // The launch context's reference is dropped right after the asynchronous launch is started.
    g_object_unref(context);
}
