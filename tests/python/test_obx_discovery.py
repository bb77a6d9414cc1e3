# SPDX-License-Identifier: MIT
"""The Python package on the isolated test network, as scripts use it: peers
simulated by tests/gtk/cameras.py on the network's last host. Run by CTest
through tests/testnet.sh, with PYTHONPATH and LD_LIBRARY_PATH at the build."""
import asyncio
import gc
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import obx_discovery
from obx_discovery import Event, PeerType
from obx_discovery._library import path as library_path
from obx_discovery._text import json_line

CAMERAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gtk", "cameras.py")
HOSTS = os.environ["OBX_TESTNET_HOSTS"].split()
POOL_FIRST = os.environ["OBX_TESTNET_POOL"].split()[0]
ESCAPED = "\u0001\u001b[2J\u007f\u0085\u202e\u2028"


def pool(n):
    base = POOL_FIRST.rsplit(".", 1)
    return "%s.%d" % (base[0], int(base[1]) + n)


def camera(**members):
    return json.dumps(dict(version=1, type="VideoTransmitter", **members), ensure_ascii=False)


PEERS = {
    pool(0): camera(name="  ", http="http://:80/"),
    pool(1): camera(name="a\\b " + ESCAPED, rtsp="rtsp:///live"),
    pool(2): camera(name="Bad\udcffname", http="http://192.0.2.250/"),  # a byte 0xff on the wire
}


@pytest.fixture
def cameras():
    command = ["nsenter", "-t", HOSTS[-1], "-n", "--", sys.executable, CAMERAS,
               os.environ["OBX_TESTNET_CHECK"]] + ["%s=%s" % p for p in PEERS.items()]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                               errors="surrogateescape")
    assert process.stdout.readline() == "ready\n"
    yield process
    process.kill()
    process.wait()


def command(cameras, line):
    cameras.stdin.write(line + "\n")
    cameras.stdin.flush()


def on_host(host, *argv):
    return ["nsenter", "-t", HOSTS[host - 1], "-n", "--"] + list(argv)


def module(*args):
    return [sys.executable, "-m", "obx_discovery"] + list(args)


def test_the_built_library_is_loaded():
    built = os.path.realpath(os.path.join(os.environ["LD_LIBRARY_PATH"], "libobx_discovery.so.1"))
    assert os.path.realpath(library_path()) == built


def test_find_gives_texts_whole_and_as_sent(cameras):
    found = {peer.address: peer for peer in obx_discovery.find(2.0)}
    assert found[pool(0)].name == "  "
    assert found[pool(0)].http == "http://%s:80/" % pool(0) and found[pool(0)].http_on_host
    assert found[pool(1)].name == "a\\b " + ESCAPED and found[pool(1)].http is None
    assert found[pool(2)].name.encode("utf-8", "surrogateescape") == b"Bad\xffname"
    assert not found[pool(2)].http_on_host
    assert found[pool(0)].type is PeerType.VIDEO_TRANSMITTER
    assert str(found[os.environ["OBX_TESTNET_ADDRS"].split()[0]].type) == "Probe"  # its own


def test_json_lines_are_valid_and_hide_controls(cameras):
    out = subprocess.run(module("--json", "--seconds", "2"), capture_output=True, check=True).stdout
    lines = {json.loads(line)["address"]: json.loads(line) for line in out.decode("utf-8").splitlines()}
    assert lines[pool(1)]["name"] == "a\\b " + ESCAPED and lines[pool(1)]["http"] is None
    assert lines[pool(2)]["name"] == "Bad\ufffdname"
    for hidden in "\u007f\u0085\u202e\u2028":
        assert hidden.encode() not in out, "written raw"
    jq = subprocess.run(["jq", "-r", "select(.address == \"%s\") | .rtsp" % pool(1)], input=out,
                        capture_output=True, check=True)
    assert jq.stdout == b"rtsp://%s/live\n" % pool(1).encode()


def bidi_controls():
    """Unicode's Bidi_Control characters, from its own list."""
    found = set()
    with open("/usr/share/unicode/PropList.txt") as props:
        for line in props:
            fields = line.split("#")[0].split(";")
            if len(fields) == 2 and fields[1].strip() == "Bidi_Control":
                first, _, last = fields[0].strip().partition("..")
                found.update(range(int(first, 16), int(last or first, 16) + 1))
    return found


def test_json_line_writes_no_hidden_character_raw():
    hidden = {0x7F, *range(0x80, 0xA0), *bidi_controls(), 0x2028, 0x2029}
    name = "".join(map(chr, sorted(hidden | set(range(0x20))))) + "\udcff \u200d"
    line = json_line({"name": name})
    assert not any(ord(c) in hidden or ord(c) < 0x20 for c in line)
    assert json.loads(line)["name"] == name.replace("\udcff", "\ufffd")  # joiners stay


def test_announced_camera_answers_a_probe():
    with obx_discovery.announce(name="Python camera", rtsp="rtsp:///s"):
        time.sleep(4)  # its start-up announcements are over: only an answer finds it
        out = subprocess.run(on_host(2, *module("--json", "--seconds", "1")), capture_output=True,
                             check=True).stdout
    heard = [json.loads(line) for line in out.splitlines()]
    mine = os.environ["OBX_TESTNET_ADDRS"].split()[0]
    assert {"address": mine, "type": "VideoTransmitter", "name": "Python camera", "http": None,
            "rtsp": "rtsp://%s/s" % mine} in heard


def test_raising_callback_is_told_and_browse_goes_on(cameras, monkeypatch):
    told, heard = [], []
    monkeypatch.setattr(sys, "unraisablehook", told.append)

    def on_peer(peer):
        heard.append(peer.address)
        raise ValueError("a user's bug")
    with obx_discovery.Browser(on_peer):
        time.sleep(1)
    assert set(PEERS) <= set(heard)
    assert len(told) == len(heard) and isinstance(told[0].exc_value, ValueError)


def port_free():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("0.0.0.0", 13702))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def test_browse_dropped_unfinished_leaves_no_instance(cameras):
    peers = obx_discovery.browse()
    assert next(peers).address
    assert not port_free()
    del peers
    gc.collect()
    assert port_free()


def test_async_browse(cameras):
    async def until_all_heard():
        seen = set()
        async for peer in obx_discovery.browse_async():
            seen.add(peer.address)
            if set(PEERS) <= seen:
                return seen
    assert asyncio.run(asyncio.wait_for(until_all_heard(), 5))
    assert port_free(), "the instance ended with the loop's task"


def test_watch_follows_a_camera_that_stops_and_comes_back(cameras):
    changes = obx_discovery.watch(pace=lambda cameras: 4.5)
    appeared = {c.peer.address for c in (next(changes) for _ in PEERS) if c.event is Event.APPEARED}
    assert appeared == set(PEERS)
    command(cameras, "remove " + pool(1))
    change = next(changes)
    assert (change.event, change.peer.address) == (Event.STOPPED_ANSWERING, pool(1))
    # Announced until told: one sent while one round's instance gives way to
    # the next would find no socket.
    told = threading.Event()
    def announce_until_told():
        while not told.wait(1.0):
            command(cameras, "announce %s 1" % pool(1))
    announcing = threading.Thread(target=announce_until_told)
    command(cameras, "announce %s 1" % pool(1))
    announcing.start()
    try:
        change = next(changes)
    finally:
        told.set()
        announcing.join()
    assert (change.event, change.peer.address) == (Event.ANSWERING_AGAIN, pool(1))
    changes.close()


@pytest.mark.parametrize("start", [obx_discovery.find, lambda: next(obx_discovery.browse()),
                                   lambda: next(obx_discovery.watch())])
def test_port_held_by_another_program(start):
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 13702))
    try:
        with pytest.raises(obx_discovery.PortBusyError, match="held by another program"):
            start()
    finally:
        holder.close()


@pytest.mark.parametrize("end, status", [("SIGTERM", -signal.SIGTERM), ("SIGINT", -signal.SIGINT),
                                         ("closed output", -signal.SIGPIPE)])
def test_module_ends_as_its_cause_would(cameras, end, status):
    reader, writer = os.pipe()
    process = subprocess.Popen(module(), stdout=writer, stderr=subprocess.PIPE)
    os.close(writer)
    assert os.read(reader, 4096), "a first line"
    started = time.monotonic()
    if end == "closed output":
        os.close(reader)
    else:
        process.send_signal(getattr(signal, end))
    assert process.wait(timeout=2) == status
    assert time.monotonic() - started < 1.0
    assert process.stderr.read() == b"", "no traceback"
    if end != "closed output":
        os.close(reader)


@pytest.mark.parametrize("url, own", [
    ("http://192.0.2.5/", True), ("HTTPS://192.0.2.5:8443?a#b", True),
    ("http://192.0.2.66@192.0.2.5/", True), ("http:\\/192.0.2.5/", False),
    ("http://192.0.2.5@evil.example/", False), ("http://3221225989/", False),
    ("http://192.0.2.5./", False), ("http://192.0.2.%35/", False),
    ("http://evil.example\\@192.0.2.5/", False), ("http://[::ffff:192.0.2.5]/", False),
    ("http://192.0.2.5:http/", False), ("http://192.0.2.5:65536/", False),
    ("http://192.0.2.5\n.evil.example/", False), ("file:///etc/passwd", False),
    ("http://admin:a@b@192.0.2.5/", False), ("//:pw@192.0.2.5/", True),
    ("http://192.0.2.5/a:b@c", True),
])
def test_url_on_host_as_the_window_judges(url, own):
    assert obx_discovery.url_on_host(url, "192.0.2.5") is own


def test_child_after_fork_leaves_its_parents_instance(cameras):
    with obx_discovery.Browser(lambda peer: None):
        child = os.fork()
        if child == 0:  # what its exit frees: nothing of its parent's
            obx_discovery._instance._close_all()
            os._exit(0)
        assert os.waitpid(child, 0)[1] == 0
        assert not port_free(), "the parent's instance runs on"
