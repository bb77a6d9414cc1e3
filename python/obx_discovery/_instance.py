# SPDX-License-Identifier: MIT
"""One library instance, owned by Python: its callback kept alive until it is
freed, freed at most once, at interpreter exit at the latest, and never by a
child process, which its threads did not follow."""
from __future__ import annotations

import atexit
import errno
import os
import socket
import threading
from typing import Callable, Optional

from ._library import CALLBACK, Details, PeerType, decoded, encoded, library
from ._peer import Peer

PORT = 13702


class PortBusyError(OSError):
    """Another program holds UDP port 13702: nothing would be heard."""


def check_port() -> None:
    """Raises PortBusyError if UDP port 13702 cannot be bound now."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("0.0.0.0", PORT))
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            raise PortBusyError(errno.EADDRINUSE, "UDP port 13702 is held by another program: "
                                "close it (another discovery tool or window) and try again") from None
        raise
    finally:
        probe.close()


_open: set["Instance"] = set()
_open_lock = threading.Lock()


class Instance:
    """An instance of the library that announces details and, given
    on_peer, probes and reports each peer once to it, on the library's
    listener thread, perhaps before the constructor returns."""

    def __init__(self, details: Details, on_peer: Optional[Callable[[Peer], None]]) -> None:
        self._pid = os.getpid()
        self._on_peer = on_peer
        # Kept by the instance until it is freed: the library calls it until then.
        self._callback = CALLBACK(self._report) if on_peer else CALLBACK(0)  # NULL: no probe
        self._handle: Optional[int] = library.obx_discovery_new(details, self._callback, None)
        if not self._handle:
            raise MemoryError("obx_discovery_new")
        with _open_lock:
            _open.add(self)

    def _report(self, address: bytes, details: Details, _: Optional[int]) -> None:
        # An exception here goes to sys.unraisablehook, and the library goes on.
        assert self._on_peer is not None
        kind = PeerType(details.type) if details.type in iter(PeerType) else PeerType.UNKNOWN
        self._on_peer(Peer(address.decode("ascii"), kind,
                           decoded(details.device_name), decoded(details.http_url),
                           decoded(details.rtsp_url)))

    def close(self) -> None:
        """Stops and frees the instance, waiting for its threads (at most
        some 40 ms); harmless when closed already. Never call it from its
        own callback."""
        with _open_lock:
            handle, self._handle = self._handle, None
            _open.discard(self)
        if handle and self._pid == os.getpid():
            library.obx_discovery_free(handle)


def details_of(kind: PeerType, name: Optional[str] = None, http: Optional[str] = None,
               rtsp: Optional[str] = None) -> Details:
    return Details(kind, encoded(name), encoded(rtsp), encoded(http))


@atexit.register
def _close_all() -> None:
    """Frees what is still open before the interpreter finalizes, so that no
    callback meets a finalizing interpreter."""
    with _open_lock:
        instances = list(_open)
    for instance in instances:
        instance.close()


def _forget_in_child() -> None:
    # The parent's instances are its own: their threads are not here, nor
    # any thread that held the lock.
    global _open_lock
    _open_lock = threading.Lock()
    for instance in _open:
        instance._handle = None
    _open.clear()


os.register_at_fork(after_in_child=_forget_in_child)
