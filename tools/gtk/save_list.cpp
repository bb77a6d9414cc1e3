// SPDX-License-Identifier: MIT
#include "save_list.h"
#include "peer_list.h"
#include "translation.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Spreadsheets that guess a file's encoding take UTF-8 for it only with one.
constexpr char UTF8_BYTE_ORDER_MARK[] = "\xef\xbb\xbf";

GBytes *list_file_contents(DiscoveryPeerList *list)
{
    guint count = 0;
    RowStatus *statuses = nullptr;
    const RowTexts **rows = discovery_peer_list_shown_rows(list, &count, &statuses);
    GString *contents = g_string_new(UTF8_BYTE_ORDER_MARK);
    row_texts_append_csv(rows, statuses, count, contents);
    g_free(statuses);
    g_free(rows);
    return g_string_free_to_bytes(contents);
}

// A list on its way to a file. It holds the application, so that closing
// the window meanwhile does not end the process before the file is whole.
struct Saving {
    GtkWindow *window; // to tell a failure over
    gchar *path;
    GBytes *contents;
    GApplication *application; // held, or NULL
};

// Takes path and contents.
Saving *saving_new(GtkWindow *window, gchar *path, GBytes *contents)
{
    Saving *saving = g_new(Saving, 1);
    *saving = Saving{GTK_WINDOW(g_object_ref(window)), path, contents, g_application_get_default()};
    if (saving->application)
        g_application_hold(saving->application);
    return saving;
}

void saving_free(gpointer data)
{
    auto *saving = static_cast<Saving *>(data);
    g_object_unref(saving->window);
    g_free(saving->path);
    g_bytes_unref(saving->contents);
    if (saving->application)
        g_application_release(saving->application);
    g_free(saving);
}

void tell_failure(GtkWindow *window, const gchar *path, const GError *error)
{
    g_printerr(_("cannot save the list: %s\n"), error->message);
    GtkWidget *shown = GTK_WIDGET(window);
    if (gtk_widget_in_destruction(shown) || !gtk_widget_get_visible(shown))
        return; // closed meanwhile
    gchar *name = g_filename_display_basename(path);
    GtkWidget *dialog = gtk_message_dialog_new(
        window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, _("The list could not be saved as \"%s\""), name);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", error->message);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    g_free(name);
}

// The file that path names, through any symbolic links; path itself where
// there is none yet.
gchar *file_named(const gchar *path)
{
    char *resolved = canonicalize_file_name(path); // realpath(path, NULL)
    gchar *file = g_strdup(resolved ? resolved : path);
    free(resolved);
    return file;
}

// What a list is saved over.
enum class Destination { NOTHING, STREAM, FILE };

Destination destination_at(const gchar *path)
{
    GStatBuf status;
    if (g_stat(path, &status) == 0)
        return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) ? Destination::FILE
                                                                  : Destination::STREAM;
    // A link to nothing yet is followed, as to a file.
    return g_lstat(path, &status) == 0 ? Destination::FILE : Destination::NOTHING;
}

gboolean failed(GError **error)
{
    int saved = errno;
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(saved), g_strerror(saved));
    return FALSE;
}

// A pipe or device takes the list as it comes: opened for writing only, a
// pipe waits for its reader.
gboolean write_in_place(const gchar *path, const gchar *bytes, gsize size, GError **error)
{
    int fd = g_open(path, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return failed(error);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            gboolean result = failed(error);
            close(fd);
            return result;
        }
        bytes += written;
        size -= static_cast<gsize>(written);
    }
    return g_close(fd, error);
}

// A list is written to a file beside the one it replaces, then renamed over
// it: an old file stays whole if anything fails, and no part of a new one is
// left. A file replaced keeps its permissions and owner, and a link keeps
// pointing at it; a pipe or device takes the list as it comes.
gboolean write_list(const gchar *path, const gchar *bytes, gsize size, GError **error)
{
    gchar *file_path = file_named(path);
    gboolean written;
    Destination destination = destination_at(file_path);
    if (destination == Destination::NOTHING) {
        written = g_file_set_contents_full(file_path, bytes, static_cast<gssize>(size),
                                           G_FILE_SET_CONTENTS_CONSISTENT, 0666, error);
    } else if (destination == Destination::STREAM) {
        written = write_in_place(file_path, bytes, size, error);
    } else {
        GFile *file = g_file_new_for_path(file_path);
        written = g_file_replace_contents(file, bytes, size, nullptr, FALSE, G_FILE_CREATE_NONE,
                                          nullptr, nullptr, error);
        g_object_unref(file);
    }
    g_free(file_path);
    return written;
}

// On a thread of its own: a slow or remote disk does not hold the window.
void write_file(GTask *task, gpointer, gpointer data, GCancellable *)
{
    auto *saving = static_cast<Saving *>(data);
    gsize size = 0;
    auto *bytes = static_cast<const gchar *>(g_bytes_get_data(saving->contents, &size));
    GError *error = nullptr;
    if (write_list(saving->path, bytes, size, &error))
        g_task_return_boolean(task, TRUE);
    else
        g_task_return_error(task, error);
}

// Frees saving here, on the main thread, rather than as the task's data: the
// task's last reference may be dropped on the writing thread, where the
// window must not be touched and a release of the application would not
// wake the main loop to end it.
void on_written(GObject *, GAsyncResult *result, gpointer)
{
    auto *saving = static_cast<Saving *>(g_task_get_task_data(G_TASK(result)));
    GError *error = nullptr;
    if (!g_task_propagate_boolean(G_TASK(result), &error)) {
        tell_failure(saving->window, saving->path, error);
        g_error_free(error);
    }
    saving_free(saving);
}

// Takes saving.
void save(Saving *saving)
{
    GTask *task = g_task_new(nullptr, nullptr, on_written, nullptr);
    g_task_set_task_data(task, saving, nullptr);
    g_task_run_in_thread(task, write_file);
    g_object_unref(task);
}

// "cameras" is saved as cameras.csv; a name with an extension as it is.
gchar *with_csv_extension(const gchar *path)
{
    gchar *name = g_path_get_basename(path);
    const gchar *dot = strrchr(name, '.');
    gchar *full = dot && dot != name ? g_strdup(path) : g_strconcat(path, ".csv", nullptr);
    g_free(name);
    return full;
}

// The chooser asked about the name as typed, not about the one it became.
gboolean confirm_replacing(GtkWindow *window, const gchar *path)
{
    gchar *name = g_filename_display_basename(path);
    GtkWidget *dialog = gtk_message_dialog_new(
        window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, _("A file named \"%s\" already exists. Replace it?"),
        name);
    g_free(name);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL, _("_Replace"),
                           GTK_RESPONSE_ACCEPT, nullptr);
    gboolean replace = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(dialog);
    return replace;
}

void on_queried(GObject *file, GAsyncResult *result, gpointer data)
{
    auto *saving = static_cast<Saving *>(data);
    GFileInfo *info = g_file_query_info_finish(G_FILE(file), result, nullptr);
    GtkWidget *window = GTK_WIDGET(saving->window);
    gboolean asked = gtk_widget_get_visible(window) && !gtk_widget_in_destruction(window);
    if (!info || (asked && confirm_replacing(saving->window, saving->path)))
        save(saving);
    else
        saving_free(saving); // not to be replaced, or nobody left to ask
    g_clear_object(&info);
}

// Whether a file has the name the list gets is asked off the main loop: the
// disk may be slow or remote. Takes saving.
void save_unless_refused(Saving *saving)
{
    GFile *file = g_file_new_for_path(saving->path);
    g_file_query_info_async(file, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE,
                            G_PRIORITY_DEFAULT, nullptr, on_queried, saving);
    g_object_unref(file);
}

void on_chosen(GtkNativeDialog *chooser, gint response, gpointer data)
{
    auto *view = static_cast<GtkWidget *>(data);
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    gchar *chosen = response == GTK_RESPONSE_ACCEPT
                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))
                        : nullptr;
    if (chosen && DISCOVERY_IS_PEER_LIST(model) && !gtk_widget_in_destruction(view)) {
        auto *window = GTK_WINDOW(gtk_widget_get_toplevel(view));
        Saving *saving = saving_new(window, with_csv_extension(chosen),
                                    list_file_contents(DISCOVERY_PEER_LIST(model)));
        if (strcmp(saving->path, chosen) == 0)
            save(saving); // the chooser asked about replacing it
        else
            save_unless_refused(saving);
    }
    g_free(chosen);
    g_object_unref(view);
    g_object_unref(chooser);
}

} // namespace

void save_list_ask(GtkTreeView *view)
{
    auto *window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        _("Save List"), window, GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"), _("_Cancel"));
    GtkFileChooser *files = GTK_FILE_CHOOSER(chooser);
    // TRANSLATORS: the name a saved list is offered, to keep its .csv.
    gtk_file_chooser_set_current_name(files, _("cameras.csv"));
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), g_object_ref(view));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}
