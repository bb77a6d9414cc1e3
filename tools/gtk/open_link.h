// SPDX-License-Identifier: MIT
// Opening what a camera announced. Anyone on the network can announce any
// link, so opening one takes three checks, in this order: its scheme is the
// one the action opens; a link to another host than the camera's address
// is opened only once the person has said so; a camera outside this
// computer's networks is checked before it is opened (reach_check.h).
// Main thread only, as all of GTK.
#ifndef OMBRIX_DISCOVERY_GTK_OPEN_LINK_H
#define OMBRIX_DISCOVERY_GTK_OPEN_LINK_H

#include "row_texts.h"

#include <gtk/gtk.h>

// Whether url is an http or https address, the only ones opened as web
// pages.
gboolean is_web_address(const gchar *url);

// Opens row's web interface (COL_HTTP) or video stream (COL_RTSP), whole,
// from view: a click, the keyboard or the row's menu. The link is copied: it
// opens as it was when asked for, whatever the row holds by then.
void open_row_link(GtkTreeView *view, const RowTexts *row, RowColumn column);

// Hands an http or https url to the desktop's handler of its scheme; says so
// in a dialog over parent where there is none.
void open_web_interface(GtkWindow *parent, const gchar *url);

// Hands url to the desktop's handler of its scheme, as launch_application()
// does; FALSE if none is set.
gboolean launch_scheme_handler(GtkWindow *parent, const gchar *url);

// Starts app on url without waiting for it; a failure is told on standard
// error and in a dialog over parent.
void launch_application(GAppInfo *app, GtkWindow *parent, const gchar *url);

#endif
