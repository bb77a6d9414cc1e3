#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""ombrix-discovery-gtk driven as a user would: a real window under Xvfb,
read through the accessibility bus, clicked with xdotool, on the isolated
test network with the simulated peers of cameras.py on its last host.

Run through tests/testnet.sh, dbus-run-session and xvfb-run:
    gtk_test.py PATH-TO-ombrix-discovery-gtk PATH-TO-obx-testnet-check
"""
import csv
import ctypes
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BINARY = None
CHECK = None  # obx-testnet-check
CAMERAS = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "cameras.py")]
HOSTS = os.environ.get("OBX_TESTNET_HOSTS", "").split()
POOL_FIRST = os.environ.get("OBX_TESTNET_POOL", "192.0.2.100 0").split()[0]


def pool(n):
    base = POOL_FIRST.rsplit(".", 1)
    return "%s.%d" % (base[0], int(base[1]) + n)


def on_camera_host(*command):
    return ["nsenter", "-t", HOSTS[-1], "-n", "--"] + list(command)


(CAMERA, BLANK_HOST_CAMERA, UNNAMED, TOOL, ODD_SCHEME, INVALID_UTF8, NUMBERED_2, NUMBERED_10,
 TABBED, FORMULA, REORDERING, QUOTED, ELSEWHERE, LONG_TEXTS) = [pool(n) for n in range(14)]
# The cameras' host itself: before the pool by number, after it as text.
HOST = os.environ.get("OBX_TESTNET_ADDRS", "192.0.2.1 192.0.2.2").split()[-1]


def camera(**members):
    return json.dumps(dict(version=1, type="VideoTransmitter", **members), ensure_ascii=False)


SIMULATED = {
    CAMERA: camera(name="Lobby", rtsp="rtsp://%s:554/s" % CAMERA, http="http://%s/" % CAMERA),
    BLANK_HOST_CAMERA: camera(name="Entr\u00e9e", rtsp="rtsp:///live", http="http://:8080/"),
    UNNAMED: '{"version": 1}',
    TOOL: '{"version": 1, "type": "Probe"}',
    ODD_SCHEME: camera(name="Odd", http="FILE:///etc/passwd"),
    INVALID_UTF8: camera(name="Bad\udcffname"),  # a byte 0xff on the wire
    NUMBERED_2: camera(name="camera 2"),
    NUMBERED_10: camera(name="Camera 10"),
    # A stream address that would run a command where it is pasted.
    TABBED: camera(name="Tab\there", http="http://:81/", rtsp="rtsp:///t\necho pwned\x1b[2J"),
    FORMULA: camera(name="=1+2", rtsp="rtsp:///f"),
    # A Hebrew name needs its right-to-left mark; an override in an address
    # would show it in another order than it opens.
    REORDERING: camera(name="\u05e9\u05e2\u05e8 \u200f2", rtsp="rtsp:///\u2067live",
                       http="http://%s/\u202efdp.xedni" % REORDERING),
    QUOTED: camera(name='Gate "North", 2'),
    # A page on another host, that looks like the camera's own at a glance.
    ELSEWHERE: camera(name="Elsewhere", http="http://%s@192.0.2.250/login" % ELSEWHERE,
                      rtsp="rtsp://admin:secret@%s/s" % ELSEWHERE),
    HOST: camera(name="Gate"),
}
# Texts longer than a cell shows: cut after 128 bytes.
LONG_NAME = "Long " + "n" * 200
LONG_PAGE = "http://%s/" % LONG_TEXTS + "p" * 150
SIMULATED[LONG_TEXTS] = camera(name=LONG_NAME, http=LONG_PAGE)
MASK = "\u2022" * 4
# When a camera last answered, in a copied or saved row.
ANSWERED_AT = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")
EXPECTED_ROWS = {
    ("Lobby", CAMERA, "http://%s/" % CAMERA, "rtsp://%s:554/s" % CAMERA),
    ("Entr\u00e9e", BLANK_HOST_CAMERA, "http://%s:8080/" % BLANK_HOST_CAMERA,
     "rtsp://%s/live" % BLANK_HOST_CAMERA),
    ("", UNNAMED, "", ""),
    ("Odd", ODD_SCHEME, "Other host: FILE:///etc/passwd", ""),
    ("Bad\ufffdname", INVALID_UTF8, "", ""),
    ("camera 2", NUMBERED_2, "", ""),
    ("Camera 10", NUMBERED_10, "", ""),
    ("Tab\there", TABBED, "http://%s:81/" % TABBED, "rtsp://%s/t\necho pwned\x1b[2J" % TABBED),
    ("=1+2", FORMULA, "", "rtsp://%s/f" % FORMULA),
    ("\u05e9\u05e2\u05e8 \u200f2", REORDERING, "http://%s/\\u202efdp.xedni" % REORDERING,
     "rtsp://%s/\\u2067live" % REORDERING),
    ('Gate "North", 2', QUOTED, "", ""),
    ("Elsewhere", ELSEWHERE, "Other host: http://%s@192.0.2.250/login" % ELSEWHERE,
     "rtsp://admin:%s@%s/s" % (MASK, ELSEWHERE)),
    ("Gate", HOST, "", ""),
    (LONG_NAME[:128] + "\u2026", LONG_TEXTS, LONG_PAGE[:128] + "\u2026", ""),
}
MENU = ["Open Web Interface", "Open Video Stream", "Copy Web Interface Address",
        "Copy Video Stream Address", "Copy IP Address", "Copy Selected Rows", "Save List\u2026"]
# The entries of a row's context menu that can be used: those with a text to
# act on, and an open for http and https only.
USABLE = {
    CAMERA: set(MENU),
    UNNAMED: {"Copy IP Address", "Copy Selected Rows", "Save List\u2026"},
    ODD_SCHEME: {"Copy Web Interface Address", "Copy IP Address", "Copy Selected Rows",
                 "Save List\u2026"},
}


def wait_until(condition, timeout=5.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            result = condition()
        except GLib.GError:  # an accessible went while it was read
            result = None
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def make_url_handler(home, schemes=("http", "https", "rtsp"), player=None):
    """Registers, in a private XDG home, a default handler of schemes that
    records every URL it is given; and, if named, a player of video files
    that records them too."""
    opened, apps = os.path.join(home, "opened"), os.path.join(home, "data", "applications")
    os.makedirs(apps)
    os.makedirs(os.path.join(home, "config"))
    recorder = os.path.join(home, "record-url")
    entry = "[Desktop Entry]\nType=Application\nName=%s\nExec=" + recorder + " %s\nMimeType=%s\n"
    files = {recorder: '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened,
             os.path.join(apps, "record-url.desktop"):
                 entry % ("Record URL", "%u", "".join("x-scheme-handler/%s;" % s for s in schemes)),
             os.path.join(home, "config", "mimeapps.list"): "[Default Applications]\n" +
                 "".join("x-scheme-handler/%s=record-url.desktop\n" % s for s in schemes)}
    if player:
        files[os.path.join(apps, "test-player.desktop")] = entry % (player, "%U", "video/mp4;")
    for path, text in files.items():
        with open(path, "w") as f:
            f.write(text)
    os.chmod(recorder, 0o755)
    return opened


def files_under(folder):
    """Each file under folder with its contents."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(parent, name), "rb") as f:
                found[os.path.join(parent, name)] = f.read()
    return found


def x_close_window(window):
    """Closes a window as a user's close button does: WM_DELETE_WINDOW."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    dpy = x.XOpenDisplay(None)
    event = ClientMessage(type=33, window=window, format=32,
                          message_type=x.XInternAtom(dpy, b"WM_PROTOCOLS", 0))
    event.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


class DesktopTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="obx-gtk-test-")
        cls.opened = make_url_handler(cls.home)
        cls.env = dict(os.environ, GDK_BACKEND="x11", G_DEBUG="fatal-criticals",
                       XDG_DATA_HOME=os.path.join(cls.home, "data"),
                       XDG_CONFIG_HOME=os.path.join(cls.home, "config"), MALLOC_PERTURB_="165",
                       LC_ALL="C.UTF-8", LANGUAGE="")  # the design's own texts
        cls.env.pop("NO_AT_BRIDGE", None)

    def setUp(self):
        if os.path.exists(self.opened):
            os.remove(self.opened)
        self.start_cameras()
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.app = self.start_app()

    def tearDown(self):
        self.app.kill()
        self.app.wait()
        self.stop_cameras()
        self.stderr.close()

    def start_cameras(self, peers=SIMULATED):
        command = on_camera_host(*CAMERAS, CHECK, *("%s=%s" % peer for peer in peers.items()))
        self.cameras = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.assertEqual(self.cameras.stdout.readline(), "ready\n")

    def stop_cameras(self):
        self.cameras.kill()
        self.cameras.communicate()

    def command(self, line):
        self.cameras.stdin.write(line + "\n")
        self.cameras.stdin.flush()

    def start_app(self, env=None, wrapper=(), stderr=None):
        return subprocess.Popen(list(wrapper) + [BINARY], env=env or self.env,
                                stderr=stderr or self.stderr)

    def restart_app(self, **how):
        self.app.kill()
        self.app.wait()
        self.app = self.start_app(**how)

    def app_errors(self):
        self.stderr.seek(0)
        return "the program's standard error:\n" + self.stderr.read()

    # Reading the window through the accessibility bus.

    def find(self, role, node=None):
        """The program's accessibles of a role, under node."""
        if node is None:
            Atspi.init()  # once the program has brought the accessibility bus up
            desktop = Atspi.get_desktop(0)
            apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
            node = next((a for a in apps if a and a.get_process_id() == self.app.pid), None)
            if node is None:
                return
        if node.get_role() == role:
            yield node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                yield from self.find(role, child)

    def table(self):
        return wait_until(lambda: next(self.find(Atspi.Role.TABLE), None), what="the window's list")

    def rows(self, table):
        return {tuple(table.get_accessible_at(r, c).get_name() for c in range(4))
                for r in range(table.get_n_rows())}

    def wait_for_rows(self, table, expected=EXPECTED_ROWS):
        try:
            wait_until(lambda: self.rows(table) == expected, what="rows")
        except AssertionError:
            self.assertEqual(self.rows(table), expected)

    def listed(self):
        """The window's list, once it shows every simulated peer."""
        table = self.table()
        self.wait_for_rows(table)
        return table

    def column(self, table, c):
        """A column's texts, in the order shown."""
        return [table.get_accessible_at(r, c).get_name() for r in range(table.get_n_rows())]

    def shown(self, role):
        """The app's showing accessibles of a role."""
        return [n for n in self.find(role) if n.get_state_set().contains(Atspi.StateType.SHOWING)]

    def showing(self, role):
        return [n.get_name() for n in self.shown(role)]

    def count(self):
        return [name for name in self.showing(Atspi.Role.LABEL) if name.endswith("cameras")]

    def wait_for_named(self, roles, name):
        """The app's first showing accessible of one of roles with that name."""
        return wait_until(lambda: next((n for role in roles for n in self.shown(role)
                                        if n.get_name() == name), None), what=name)

    def refresh_button(self):
        return next(b for b in self.find(Atspi.Role.PUSH_BUTTON) if b.get_name() == "Refresh")

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                              capture_output=True, text=True).stdout

    def focus_window(self, name="Ombrix Discovery Tool"):
        self.xdotool("windowfocus", "--sync", self.visible_windows(name)[0])

    def settled_extents(self, accessible):
        """Where accessible is on the screen, once two readings agree: a
        window still laying itself out under load moves its rows."""
        def read():
            e = accessible.get_extents(Atspi.CoordType.SCREEN)
            return (e.x, e.y, e.width, e.height)
        last = read()
        for _ in range(40):
            time.sleep(0.05)
            now = read()
            if now == last:
                break
            last = now
        return accessible.get_extents(Atspi.CoordType.SCREEN)

    def click(self, accessible, button=1, modifier=None):
        extents = self.settled_extents(accessible)
        held, released = (["keydown", modifier], ["keyup", modifier]) if modifier else ([], [])
        self.xdotool("mousemove", extents.x + extents.width // 2, extents.y + extents.height // 2,
                     *held, "click", button, *released)
        time.sleep(0.5)  # two clicks within 0.4 s would make a double click

    def row_index(self, table, address):
        return self.column(table, 1).index(address)

    def click_row(self, table, address, button=1, modifier=None):
        self.click(table.get_accessible_at(self.row_index(table, address), 1), button, modifier)

    def keys(self, *names, delay=100):
        self.xdotool("key", "--delay", delay, *names)
        time.sleep(0.3)  # no sign tells when GTK has handled them

    def open_menu_items(self):
        """The items of the context menu on screen, by name."""
        items = wait_until(lambda: {i.get_name(): i for i in self.shown(Atspi.Role.MENU_ITEM)}
                           if len(self.shown(Atspi.Role.MENU_ITEM)) == len(MENU) else None,
                           what="the context menu")
        self.assertEqual(sorted(items), sorted(MENU))
        return items

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                text=True)
        return result.stdout if result.returncode == 0 else None

    def wait_for_clipboard(self, expected, read=None):
        read = read or self.clipboard
        try:
            wait_until(lambda: read() == expected, what="the clipboard")
        except AssertionError:
            self.assertEqual(read(), expected)

    def copied_rows(self):
        """The rows on the clipboard without the state and time each ends
        with, once those are an answering camera's."""
        lines = (self.clipboard() or "").splitlines(keepends=True)
        fields = [line.rstrip("\n").split("\t") for line in lines]
        if not all(f[-2] == "answering" and ANSWERED_AT.fullmatch(f[-1]) for f in fields):
            return None
        return "".join("\t".join(f[:-2]) + "\n" for f in fields)

    def opened_urls(self, count=None):
        """The URLs handed to the desktop so far; with a count, once there are that many."""
        if count is not None:
            wait_until(lambda: len(self.opened_urls()) >= count, what="the URL handler")
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def x_windows(self):
        """Every X toplevel of the program, shown or not: its windows, and the
        popups of its menus once they have been shown."""
        return len(subprocess.run(["xdotool", "search", "--pid", str(self.app.pid), ""],
                                  capture_output=True, text=True).stdout.split())

    def visible_windows(self, name="Ombrix Discovery Tool"):
        return [int(w) for w in subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), "--name",
             name], capture_output=True, text=True).stdout.split()]

    # The tests.

    def test_lists_cameras_and_unknown_peers_with_completed_urls(self):
        table = self.table()
        headers = [table.get_column_header(c).get_name() for c in range(4)]
        self.assertEqual(headers, ["Name", "IP Addess", "Web UI", "Videofeed"])
        self.wait_for_rows(table)

    def test_click_opens_web_interface(self):
        table = self.listed()
        self.click_row(table, BLANK_HOST_CAMERA)
        self.click_row(table, REORDERING)  # as it reads
        self.assertEqual(self.opened_urls(2), ["http://%s:8080/" % BLANK_HOST_CAMERA,
                                               "http://%s/\\u202efdp.xedni" % REORDERING])

    def test_rows_without_web_address_open_nothing(self):
        table = self.listed()
        self.click_row(table, UNNAMED)
        self.click_row(table, ODD_SCHEME)
        self.click_row(table, CAMERA)  # opens: the clicks before it were handled
        self.assertEqual(self.opened_urls(1), ["http://%s/" % CAMERA])
        self.assertIn('\nnot opening "FILE:///etc/passwd": not an http or https address\n',
                      self.app_errors())

    def test_standard_error_whose_reader_has_gone(self):
        reader, writer = os.pipe()
        os.close(reader)  # as "2>&1 | head" once head has quit
        self.restart_app(stderr=writer)
        os.close(writer)
        table = self.listed()
        self.click_row(table, ODD_SCHEME)  # said on standard error
        self.click_row(table, CAMERA)
        self.assertEqual(self.opened_urls(1), ["http://%s/" % CAMERA])
        self.assertIsNone(self.app.poll())

    def test_context_menu_on_right_click(self):
        table = self.listed()
        for address, usable in USABLE.items():
            with self.subTest(row=address):
                self.click_row(table, address, button=3)
                items = self.open_menu_items()
                self.keys("Escape")
                self.assertEqual({name for name, item in items.items() if item.get_state_set()
                                  .contains(Atspi.StateType.SENSITIVE)}, usable)
        row = next(row for row in EXPECTED_ROWS if row[1] == CAMERA)
        for entry, expected in [("Copy Web Interface Address", row[2]),
                                ("Copy Video Stream Address", row[3]),
                                ("Copy IP Address", row[1]),
                                ("Open Web Interface", None), ("Open Video Stream", None)]:
            with self.subTest(entry=entry):
                self.click_row(table, CAMERA, button=3)
                self.click(self.open_menu_items()[entry])
                if expected:
                    self.wait_for_clipboard(expected)
        self.assertEqual(self.opened_urls(2), [row[2], row[3]])
        # One line: pasted into a terminal, it runs nothing.
        self.click_row(table, TABBED, button=3)
        self.click(self.open_menu_items()["Copy Video Stream Address"])
        self.wait_for_clipboard("rtsp://%s/t%%0Aecho pwned%%1B[2J" % TABBED)

    def test_link_to_another_host_asks_first(self):
        table = self.listed()
        question = "The camera at %s links to a page on another host" % ELSEWHERE
        for answer in ["Escape", "Return", "Cancel"]:  # Cancel is the default
            with self.subTest(answer=answer):
                self.click_row(table, ELSEWHERE)
                self.wait_for_named([Atspi.Role.LABEL], question)
                self.assertTrue(any("192.0.2.250" in n and "Anyone on the network" in n
                                    for n in self.showing(Atspi.Role.LABEL)))
                if answer == "Cancel":
                    self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Cancel"))
                else:
                    self.focus_window("Link to Another Host")
                    self.keys(answer)
                wait_until(lambda: not self.showing(Atspi.Role.ALERT), what="the question gone")
        self.click_row(table, ELSEWHERE)
        self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Open Link"))
        # Its stream is on its own address: it opens at once, whole.
        self.click_row(table, ELSEWHERE, button=3)
        self.click(self.open_menu_items()["Open Video Stream"])
        self.assertEqual(self.opened_urls(2), ["http://%s@192.0.2.250/login" % ELSEWHERE,
                                               "rtsp://admin:secret@%s/s" % ELSEWHERE])

    # The order of each kind of column is the list model's, tested on the
    # model alone; here, what a window adds to it.
    def test_sort_by_header_keeps_the_selected_row_in_view(self):
        table = self.listed()
        self.click(table.get_column_header(0))
        names = self.column(table, 0)
        order = [names.index(n) for n in ["", "camera 2", "Camera 10", "Gate", "Lobby", "Odd"]]
        self.assertEqual(order, sorted(order), names)
        self.focus_window()
        # At once: the search bar takes keys before it is laid out. Closing it
        # puts the focus in the list.
        self.keys("ctrl+f", "Escape", delay=0)
        self.keys("shift+Tab", "space")  # from the list to its first header
        self.assertEqual(self.column(table, 0), names[::-1])
        # Rows arriving above the selected one leave it in view: 30 of them
        # would push the last row, selected, far below the window's edge.
        self.click(table.get_column_header(0))
        self.keys("ctrl+f", "Escape", "End")
        self.command("announce %s 30" % pool(20))  # "Camera 0" onwards: above it
        wait_until(lambda: table.get_n_rows() == len(EXPECTED_ROWS) + 30, what="new rows")

        def selected_in_view():
            row = table.get_accessible_at(self.row_index(table, TABBED), 1).get_extents(
                Atspi.CoordType.SCREEN)
            view = table.get_extents(Atspi.CoordType.SCREEN)
            return view.y < row.y and row.y + row.height <= view.y + view.height
        wait_until(selected_in_view, timeout=2, what="the selected row in view")
        # A refresh starts again in arrival order.
        self.click(self.refresh_button())
        self.wait_for_rows(table)
        self.assertNotEqual(self.column(table, 0), names)

    def test_list_follows_a_camera_that_stops_and_comes_back(self):
        self.restart_app(env=dict(self.env, OBX_GTK_TEST_ROUND_MS="5000"))  # rounds every 5 s
        table = self.listed()

        def state():
            return table.get_accessible_at(self.row_index(table, CAMERA), 4).get_name()
        self.assertEqual(state(), "")
        self.command("remove " + CAMERA)
        # Two rounds without an answer, judged 4 s into the second: 15 s at most.
        wait_until(lambda: state().startswith("Not answering since "), timeout=25,
                   what="the camera marked")
        self.assertEqual(self.rows(table), EXPECTED_ROWS, "a row moved or went")
        self.assertIn("%d cameras, 1 not answering" % len(EXPECTED_ROWS),
                      self.showing(Atspi.Role.LABEL))
        # Back, renamed: its own announcement is enough.
        self.command("announce %s 1" % CAMERA)
        wait_until(lambda: state() == "", what="the camera answering again")
        back = ("Camera 0", CAMERA, "http://%s:80/" % CAMERA, "rtsp://%s/live" % CAMERA)
        self.assertEqual(self.rows(table),
                         {row for row in EXPECTED_ROWS if row[1] != CAMERA} | {back})
        self.assertIn("%d cameras" % len(EXPECTED_ROWS), self.showing(Atspi.Role.LABEL))

    def test_find_with_count(self):
        table = self.listed()
        total = len(EXPECTED_ROWS)
        self.assertEqual(self.count(), ["%d cameras" % total])
        self.focus_window()
        self.keys("ctrl+f", "Escape", "c", "a", "M")  # typing in the list starts a search
        self.assertEqual(set(self.column(table, 0)), {"camera 2", "Camera 10"})
        self.assertEqual(self.count(), ["2 of %d cameras" % total])
        self.assertIn("Find cameras",
                      self.showing(Atspi.Role.TEXT) + self.showing(Atspi.Role.ENTRY))
        self.keys("Escape")
        self.wait_for_rows(table)
        self.assertEqual(self.count(), ["%d cameras" % total])
        self.keys("ctrl+f")
        self.xdotool("type", "--delay", 100, HOST)
        wait_until(lambda: self.column(table, 1) == [HOST], what="the row found by its address")
        self.click(self.refresh_button())  # the search stays
        self.wait_for_rows(table, {row for row in EXPECTED_ROWS if row[1] == HOST})
        self.assertEqual(self.count(), ["1 of %d cameras" % total])

    def test_copy_selected_rows_for_a_spreadsheet(self):
        table = self.listed()
        self.click_row(table, FORMULA, modifier="ctrl")
        self.click_row(table, TABBED, modifier="ctrl")  # its web interface is not opened
        self.click_row(table, REORDERING, modifier="ctrl")
        self.focus_window()
        self.keys("ctrl+c")
        lines = {FORMULA: "%s\t'=1+2\t\trtsp://%s/f\n" % (FORMULA, FORMULA),
                 TABBED: "%s\tTab\\there\thttp://%s:81/\trtsp://%s/t\\necho pwned\\x1b[2J\n"
                         % (TABBED, TABBED, TABBED),
                 # As sent, escaped once: the escapes give back U+202E and U+2067.
                 REORDERING: "%s\t\u05e9\u05e2\u05e8 \\u200f2\thttp://%s/\\u202efdp.xedni\t"
                             "rtsp://%s/\\u2067live\n" % ((REORDERING,) * 3)}
        in_view_order = "".join(lines[a] for a in
                                sorted(lines, key=lambda a: self.row_index(table, a)))
        self.wait_for_clipboard(in_view_order, read=self.copied_rows)
        self.assertEqual(self.opened_urls(), [])
        # A right click on a selected row keeps the selection for its menu.
        self.click_row(table, TABBED, button=3)
        self.click(self.open_menu_items()["Copy Selected Rows"])
        self.wait_for_clipboard(in_view_order, read=self.copied_rows)
        self.keys("ctrl+a", "ctrl+c")
        self.assertEqual(len(self.clipboard().splitlines()), len(EXPECTED_ROWS))

    def test_video_stream_without_player_opens_once_and_stores_nothing(self):
        home = tempfile.mkdtemp(prefix="obx-gtk-test-")
        opened = make_url_handler(home, schemes=("http", "https"), player="Test Player")
        before = files_under(home)
        self.restart_app(env=dict(self.env, XDG_DATA_HOME=os.path.join(home, "data"),
                                  XDG_CONFIG_HOME=os.path.join(home, "config")))
        table = self.listed()
        stream = "rtsp://%s:554/s" % CAMERA
        self.click_row(table, CAMERA, button=3)
        self.click(self.open_menu_items()["Open Video Stream"])
        self.wait_for_named([Atspi.Role.DIALOG], "No Video Player")
        self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Copy Address"))
        self.wait_for_clipboard(stream)
        self.click(self.wait_for_named([Atspi.Role.LABEL], "Test Player"))
        self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Open"))
        wait_until(lambda: os.path.exists(opened), what="the player")
        with open(opened) as f:
            self.assertEqual(f.read(), stream + "\n")
        after = files_under(home)
        del after[opened]
        self.assertEqual(after, before, "a default application was recorded")
        self.assertNotIn("No Video Player", self.showing(Atspi.Role.DIALOG))

    def save_list_as(self, path):
        self.keys("ctrl+s")
        self.wait_for_named([Atspi.Role.DIALOG, Atspi.Role.FILE_CHOOSER], "Save List")
        self.keys("ctrl+a")
        self.xdotool("type", "--delay", 20, path)
        self.keys("Return")

    def test_save_list_as_csv(self):
        folder = tempfile.mkdtemp(prefix="obx-gtk-save-")
        locked = os.path.join(folder, "locked")
        os.mkdir(locked, 0o555)
        if os.geteuid() == 0:  # root writes anywhere: the window runs without that power
            self.restart_app(wrapper=["setpriv", "--bounding-set",
                                      "-dac_override,-dac_read_search"])
        table = self.listed()
        self.focus_window()
        self.click(table.get_column_header(0))  # saved in the order shown
        saved = os.path.join(folder, "cameras.csv")
        self.save_list_as(saved)
        wait_until(lambda: os.path.exists(saved), what="the saved list")
        with open(saved, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"), raw[:10])
        self.assertEqual(raw.count(b"\r\n"), len(EXPECTED_ROWS) + 1)
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"))
        rows = list(csv.reader(io.StringIO(raw.decode("utf-8-sig"), newline="")))
        self.assertEqual(rows[0], ["Name", "IP Addess", "Web UI", "Videofeed", "Status",
                                   "Last answered"])
        for row in rows[1:]:
            self.assertEqual(row[4], "answering")
            self.assertRegex(row[5], ANSWERED_AT)
        rows = [row[:4] for row in rows]
        self.assertEqual([row[1] for row in rows[1:]], self.column(table, 1))
        saved_rows = {row[1]: row for row in rows[1:]}
        for row in [['Gate "North", 2', QUOTED, "", ""],
                    ["Tab\\there", TABBED, "http://%s:81/" % TABBED,
                     "rtsp://%s/t\\necho pwned\\x1b[2J" % TABBED],
                    ["Elsewhere", ELSEWHERE, "http://%s@192.0.2.250/login" % ELSEWHERE,
                     "rtsp://admin:%s@%s/s" % (MASK, ELSEWHERE)],
                    ["'=1+2", FORMULA, "", "rtsp://%s/f" % FORMULA],
                    ["\u05e9\u05e2\u05e8 \\u200f2", REORDERING, "http://%s/\\u202efdp.xedni"
                     % REORDERING, "rtsp://%s/\\u2067live" % REORDERING],
                    [LONG_NAME, LONG_TEXTS, LONG_PAGE, ""]]:
            self.assertEqual(saved_rows[row[1]], row)

        # Over a link to a private file: the file keeps its permissions, the
        # link stays a link.
        private, link = os.path.join(folder, "private.csv"), os.path.join(folder, "link.csv")
        with open(private, "w") as f:
            f.write("old\n")
        os.chmod(private, 0o600)
        os.symlink("private.csv", link)
        self.save_list_as(os.path.join(folder, "link"))  # asked by the window, as it adds .csv
        self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Replace"))
        def lines_of_private():
            with open(private, "rb") as f:
                return f.read().count(b"\r\n")
        wait_until(lambda: lines_of_private() == len(EXPECTED_ROWS) + 1,
                   what="the list written through the link")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.stat(private).st_mode & 0o777, 0o600)

        self.save_list_as(os.path.join(locked, "cameras.csv"))
        wait_until(lambda: any(n.startswith('The list could not be saved as "cameras.csv"')
                               for n in self.showing(Atspi.Role.LABEL)),
                   what="the failure told in the window")
        self.assertEqual(os.listdir(locked), [])

    def test_closing_the_window_while_the_list_is_saved(self):
        folder = tempfile.mkdtemp(prefix="obx-gtk-slow-")
        slow = os.path.join(folder, "cameras.csv")
        os.mkfifo(slow)  # written as a reader comes: a file on a disk that hangs
        self.listed()
        self.focus_window()
        self.save_list_as(os.path.join(folder, "cameras"))
        self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Replace"))
        x_close_window(self.visible_windows()[0])
        time.sleep(1)
        self.assertIsNone(self.app.poll(), "it ended while the list was being saved")
        with open(slow, "rb") as f:
            self.assertEqual(f.read().count(b"\r\n"), len(EXPECTED_ROWS) + 1)
        status, errors = self.app.wait(timeout=10), self.app_errors()
        # It ends normally, and under LeakSanitizer (status 86 in
        # scripts/sanitize) that exit reports what GLib and GTK keep for good
        # once the file chooser has run: GLib's first quark table on Debian
        # 12 (seen with full stacks), two small GLib allocations on 13. Their
        # stacks end in GLib's allocator, so that no suppression can tell
        # them from ours.
        if "ASAN_OPTIONS" in os.environ and status == 86 and "LeakSanitizer" in errors:
            status = 0
        self.assertEqual(status, 0, errors)
        self.assertEqual(os.listdir(folder), ["cameras.csv"], "no file left beside it")

    # A tooltip is not on the accessibility bus: the window that holds it
    # shows; its text is the row's own, tested on the model alone.
    def test_long_texts_show_whole_in_a_tooltip(self):
        table = self.listed()
        self.focus_window()
        self.xdotool("mousemove", 0, 0)
        windows = len(self.visible_windows(""))
        for address, column, tooltip in [(CAMERA, 0, False), (LONG_TEXTS, 0, True),
                                         (CAMERA, 2, False), (LONG_TEXTS, 2, True)]:
            cell = self.settled_extents(table.get_accessible_at(self.row_index(table, address),
                                                                column))
            self.xdotool("mousemove", cell.x + cell.width // 2, cell.y + cell.height // 2)
            time.sleep(1.5)  # beyond the delay before a tooltip
            self.assertEqual(len(self.visible_windows("")) > windows, tooltip,
                             "a tooltip over %s's column %d" % (address, column))
            self.xdotool("mousemove", 0, 0)  # so that the next tooltip is a new one
            wait_until(lambda: len(self.visible_windows("")) == windows, what="the tooltip gone")

    def test_camera_outside_this_computers_networks(self):
        # One camera keeps a factory address on this link, with no way back to
        # it; one is behind a router (the cameras' host); both on subnets of
        # their own. A web server on their host records each connection.
        factory, routed = "203.0.113.64", "198.51.100.64"
        connections = os.path.join(self.home, "connections")
        server = "\n".join([
            "import socket, sys", "s = socket.create_server(('0.0.0.0', 80))",
            "while True:", "    c = s.accept()[0]",
            "    open(sys.argv[1], 'a').write(c.getsockname()[0] + '\\n')", "    c.close()"])
        setup = [(["ip", "route", "add", "203.0.113.0/24", "via", "192.0.2.250"],
                  ["ip", "route", "del", "203.0.113.0/24"]),
                 (["ip", "route", "add", "198.51.100.0/24", "via", HOST],
                  ["ip", "route", "del", "198.51.100.0/24"])]
        for address in (factory, routed):
            setup.append((on_camera_host("ip", "address", "add", address + "/24", "dev", "obx0"),
                          on_camera_host("ip", "address", "del", address + "/24", "dev", "obx0")))
        try:
            for command, _ in setup:
                subprocess.run(command, check=True)
            web = subprocess.Popen(on_camera_host(sys.executable, "-c", server, connections))
            self.addCleanup(lambda: (web.kill(), web.wait()))
            self.stop_cameras()
            new = camera(name="New", http="http:///")
            # Few enough that every row is in view, where it is clicked.
            self.start_cameras({CAMERA: SIMULATED[CAMERA], factory: new, routed: new})
            table = self.table()
            self.click(self.refresh_button())
            wait_until(lambda: {factory, routed} <= set(self.column(table, 1)), what="the cameras")

            def seen():
                with open(connections) if os.path.exists(connections) else io.StringIO() as f:
                    return f.read().split()
            self.click_row(table, CAMERA)  # on this computer's network: no check
            self.opened_urls(1)
            self.assertEqual(seen(), [])
            self.click_row(table, routed)
            self.opened_urls(2)
            wait_until(lambda: seen() == [routed], what="one connection to the routed camera")

            self.click_row(table, factory)
            self.click_row(table, factory)  # while it is checked: nothing more
            self.wait_for_named([Atspi.Role.LABEL], "The camera at %s cannot be reached" % factory)
            self.assertEqual(len(self.showing(Atspi.Role.ALERT)), 1)
            command = "ip address add 203.0.113.200/24 dev obx0"
            self.assertTrue(any(command in n for n in self.showing(Atspi.Role.LABEL)))
            self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Copy Command"))
            self.wait_for_clipboard(command)
            self.assertEqual(self.opened_urls(), ["http://%s/" % CAMERA, "http://%s/" % routed])
            self.click(self.wait_for_named([Atspi.Role.PUSH_BUTTON], "Open Anyway"))
            self.assertEqual(self.opened_urls(3)[2], "http://%s/" % factory)
        finally:
            for _, undo in reversed(setup):
                subprocess.run(undo)

    def test_translated(self):
        self.stop_cameras()
        self.start_cameras({CAMERA: SIMULATED[CAMERA]})
        self.restart_app(env=dict(self.env, LC_ALL="de_DE.UTF-8"))
        table = self.table()
        self.assertEqual([table.get_column_header(c).get_name() for c in range(4)],
                         ["Name", "IP-Adresse", "Weboberfl\u00e4che", "Videostream"])
        self.wait_for_named([Atspi.Role.LABEL], "1 Kamera")
        self.command("announce %s 1" % pool(20))
        self.wait_for_named([Atspi.Role.LABEL], "2 Kameras")
        self.click_row(table, CAMERA, button=3)
        self.click(self.wait_for_named([Atspi.Role.MENU_ITEM], "IP-Adresse kopieren"))
        self.wait_for_clipboard(CAMERA)

    def test_empty_list_explains_itself(self):
        def shown_when(condition, what):
            wait_until(lambda: any(condition(n) for n in self.showing(Atspi.Role.LABEL)),
                       timeout=8, what=what)
        self.stop_cameras()
        self.restart_app()
        shown_when(lambda n: n == "Looking for cameras\u2026", "the search in progress")
        shown_when(lambda n: n.startswith("No cameras found\n"),
                   "the hint that only discovery tools answered")
        self.app.kill()
        self.app.wait()
        subprocess.run(["nft", "add table inet fw; add chain inet fw in { type filter hook input "
                        "priority 0; }; add rule inet fw in udp dport 13702 drop"], check=True)
        try:
            self.app = self.start_app()
            shown_when(lambda n: n.startswith("Nothing heard\n") and "firewall" in n,
                       "the hint that nothing was heard")
        finally:
            subprocess.run(["nft", "delete table inet fw"], check=True)
        self.start_cameras()
        self.click(self.refresh_button())
        self.wait_for_rows(self.table())
        self.assertEqual([n for n in self.showing(Atspi.Role.LABEL) if "\n" in n], [])

    def test_keyboard_alone(self):
        table = self.listed()
        self.focus_window()
        self.keys("Home")
        target = table.get_accessible_at(self.row_index(table, BLANK_HOST_CAMERA), 1)
        for _ in range(table.get_n_rows()):
            if target.get_state_set().contains(Atspi.StateType.SELECTED):
                break
            self.keys("Down")
        # The menu opens on its first entry: the fourth copies the video stream.
        self.keys("shift+F10")
        self.open_menu_items()
        self.keys("Down", "Down", "Down", "Return")
        self.wait_for_clipboard("rtsp://%s/live" % BLANK_HOST_CAMERA)
        self.keys("Menu")
        self.open_menu_items()
        self.keys("Down", "Down", "Down", "Down", "Return")
        self.wait_for_clipboard(BLANK_HOST_CAMERA)
        self.keys("Return")
        self.keys("ctrl+Return")  # the video stream
        self.assertEqual(self.opened_urls(2), ["http://%s:8080/" % BLANK_HOST_CAMERA,
                                               "rtsp://%s/live" % BLANK_HOST_CAMERA])

        # Refresh empties the list and refills it from the answers to its probe.
        self.command("remove " + UNNAMED)
        self.keys("Tab")
        focused = [b.get_name() for b in self.find(Atspi.Role.PUSH_BUTTON)
                   if b.get_state_set().contains(Atspi.StateType.FOCUSED)]
        self.assertEqual(focused, ["Refresh"])
        self.keys("space")
        self.wait_for_rows(table, {row for row in EXPECTED_ROWS if row[1] != UNNAMED})

    def test_second_start_opens_second_window_in_first_process(self):
        self.listed()
        second = subprocess.run([BINARY], env=self.env, timeout=10, capture_output=True)
        self.assertEqual(second.returncode, 0)
        wait_until(lambda: len(self.visible_windows()) == 2, what="a second window")
        wait_until(lambda: "bind failed 98\n" in self.app_errors(), what="bind failed 98")
        tables = list(self.find(Atspi.Role.TABLE))
        self.assertEqual(len(tables), 2)
        # A camera that the first window lists after the second one started
        # would be in the second list too, if the second could hear.
        late = pool(20)
        self.command("announce %s 1" % late)
        wait_until(lambda: any(row[1] == late for row in self.rows(tables[0])),
                   what="a camera row in the first window")
        self.assertEqual(self.rows(tables[1]), set(), "the port is taken by the first window")

    def test_closing_window_while_peers_arrive(self):
        table = self.listed()
        one_window = self.x_windows()
        self.click_row(table, CAMERA, button=3)
        self.open_menu_items()
        self.keys("Escape")
        first = self.visible_windows()
        subprocess.run([BINARY], env=self.env, timeout=10, check=True)
        wait_until(lambda: len(self.visible_windows()) == 2, what="a second window")
        self.command("flood %s 87" % pool(13))
        table = self.table()
        wait_until(lambda: table.get_n_rows() > len(EXPECTED_ROWS) + 5, what="flood rows")
        x_close_window(first[0])
        wait_until(lambda: len(self.visible_windows()) == 1, what="the first window to close")
        time.sleep(0.5)  # no sign tells when the rows in transit have reached the main loop
        self.assertIsNone(self.app.poll(), self.app_errors())
        self.assertEqual(self.x_windows(), one_window, "the closed window's menu is left")
        x_close_window(self.visible_windows()[0])
        self.assertEqual(self.app.wait(timeout=10), 0, self.app_errors())


if __name__ == "__main__":
    BINARY, CHECK = sys.argv.pop(1), sys.argv.pop(1)
    if subprocess.run([CHECK]).returncode != 0:
        sys.exit(1)
    unittest.main(verbosity=2)
