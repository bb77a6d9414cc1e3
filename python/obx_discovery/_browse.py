# SPDX-License-Identifier: MIT
"""Finding and browsing: peers as the library reports them, each address once."""
from __future__ import annotations

import asyncio
import contextlib
import queue
import time
from typing import AsyncIterator, Callable, Iterator, Optional

from ._instance import Instance, check_port, details_of
from ._library import PeerType
from ._peer import Peer

PROBE = PeerType.PROBE


class Browser:
    """A continuous browse: on_peer is called with each peer heard, once per
    address, on the library's listener thread, from start() until close().
    An exception it raises goes to sys.unraisablehook, and the browse goes
    on. Also a context manager."""

    def __init__(self, on_peer: Callable[[Peer], None]) -> None:
        self._on_peer = on_peer
        self._instance: Optional[Instance] = None

    def start(self) -> None:
        """Raises PortBusyError if another program holds the port."""
        if self._instance is None:
            check_port()
            self._instance = Instance(details_of(PROBE), self._on_peer)

    def close(self) -> None:
        if self._instance is not None:
            self._instance.close()
            self._instance = None

    def __enter__(self) -> "Browser":
        self.start()
        return self

    def __exit__(self, *_: object) -> None:
        self.close()


def browse() -> Iterator[Peer]:
    """Each peer as it is heard, until the iterator is closed or dropped."""
    heard: "queue.SimpleQueue[Peer]" = queue.SimpleQueue()
    with Browser(heard.put):
        while True:
            yield heard.get()


async def browse_async() -> AsyncIterator[Peer]:
    """browse() for ``async for``: the loop is never blocked."""
    loop = asyncio.get_running_loop()
    heard: "asyncio.Queue[Peer]" = asyncio.Queue()

    def hand_over(peer: Peer) -> None:
        with contextlib.suppress(RuntimeError):  # the loop has closed
            loop.call_soon_threadsafe(heard.put_nowait, peer)

    with Browser(hand_over):
        while True:
            yield await heard.get()


def find(seconds: float = 4.0) -> list[Peer]:
    """Every peer heard within seconds, each once, in the order heard:
    discovery tools and this program's own address included. The library
    repeats its probe 0.5, 1.5 and 3.5 s after the start, hence the default."""
    heard: "queue.SimpleQueue[Peer]" = queue.SimpleQueue()
    found: list[Peer] = []
    deadline = time.monotonic() + seconds
    with Browser(heard.put):
        while (left := deadline - time.monotonic()) > 0:
            with contextlib.suppress(queue.Empty):
                found.append(heard.get(timeout=left))
    while not heard.empty():  # reported before the instance ended
        found.append(heard.get())
    return found


@contextlib.contextmanager
def announce(name: Optional[str] = None, http: Optional[str] = None,
             rtsp: Optional[str] = None) -> Iterator[None]:
    """Makes this program a discoverable camera while the block runs: it
    announces itself and answers every probe it hears. A URL may leave its
    host empty ("http://:80/", "rtsp:///live"): receivers fill in the
    address they heard it from."""
    instance = Instance(details_of(PeerType.VIDEO_TRANSMITTER, name, http, rtsp), None)
    try:
        yield
    finally:
        instance.close()
