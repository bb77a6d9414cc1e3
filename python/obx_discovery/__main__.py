# SPDX-License-Identifier: MIT
"""python3 -m obx_discovery [--json] [--seconds N]: each peer heard, a line
each, flushed at once; until interrupted, or for N seconds."""
from __future__ import annotations

import argparse
import os
import queue
import select
import signal
import sys
import time
from typing import NoReturn, Optional

from ._browse import Browser
from ._instance import PortBusyError
from ._peer import Peer
from ._text import escaped, json_line

# How often the main thread looks up from waiting: a signal or a closed
# output ends the run within this, well within a second.
LOOK_UP_SECONDS = 0.2


def line_of(peer: Peer, as_json: bool) -> str:
    if as_json:
        return json_line({"address": peer.address, "type": str(peer.type), "name": peer.name,
                          "http": peer.http, "rtsp": peer.rtsp})
    fields = [peer.address, str(peer.type)]
    if peer.name is not None:
        fields.append('"%s"' % escaped(peer.name).replace('"', '\\"'))
    fields += [escaped(url) for url in (peer.http, peer.rtsp) if url is not None]
    return " ".join(fields)


def output_closed() -> bool:
    """Whether the reader of standard output has gone, a line to write or not."""
    watch = select.poll()
    watch.register(sys.stdout.fileno(), 0)
    return any(events & (select.POLLERR | select.POLLHUP) for _, events in watch.poll(0))


def end_as(signal_number: int) -> NoReturn:
    """Ends the process as the signal would have, without a traceback."""
    signal.signal(signal_number, signal.SIG_DFL)
    os.kill(os.getpid(), signal_number)
    os._exit(128 + signal_number)


def parse() -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python3 -m obx_discovery",
        description="Prints each discovery peer heard on the local network, a line each.")
    parser.add_argument("--json", action="store_true",
                        help="one JSON object a line: address, type, name, http, rtsp")
    parser.add_argument("--seconds", type=float, metavar="N",
                        help="end after N seconds (default: run until interrupted)")
    return parser.parse_args()


def main() -> int:
    options = parse()
    caught: list[int] = []
    for number in (signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(number) is not signal.SIG_IGN:  # its parent's choice stays
            signal.signal(number, lambda n, _: caught.append(n))
    heard: "queue.SimpleQueue[Peer]" = queue.SimpleQueue()
    deadline: Optional[float] = None
    if options.seconds is not None:
        deadline = time.monotonic() + options.seconds
    try:
        browser = Browser(heard.put)
        browser.start()
    except PortBusyError as error:
        print("obx_discovery: %s" % error.strerror, file=sys.stderr)
        return 1
    closed = False
    try:
        while not caught and not closed and (deadline is None or time.monotonic() < deadline):
            wait = LOOK_UP_SECONDS if deadline is None else min(LOOK_UP_SECONDS,
                                                                max(0.0, deadline - time.monotonic()))
            try:
                print(line_of(heard.get(timeout=wait), options.json), flush=True)
            except queue.Empty:
                closed = output_closed()
            except BrokenPipeError:
                closed = True
    finally:
        browser.close()
    if closed:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())  # nothing left to flush
        end_as(signal.SIGPIPE)  # as a writer in a pipeline does
    if caught:
        end_as(caught[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
