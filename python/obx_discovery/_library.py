# SPDX-License-Identifier: MIT
"""The C library through ctypes: its soname, so that one package serves every
Python version without a build of its own."""
from __future__ import annotations

import ctypes
import ctypes.util
import enum
from typing import Optional

SONAME = "libobx_discovery.so.1"


class PeerType(enum.IntEnum):
    """The kind of a peer, as the library reports it."""

    UNKNOWN = 0
    PROBE = 1
    VIDEO_TRANSMITTER = 2

    def __str__(self) -> str:
        return {0: "Unknown", 1: "Probe", 2: "VideoTransmitter"}[self.value]


class Details(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_uint),
        ("device_name", ctypes.c_char_p),
        ("rtsp_url", ctypes.c_char_p),
        ("http_url", ctypes.c_char_p),
    ]


CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, Details, ctypes.c_void_p)

library = ctypes.CDLL(SONAME)
library.obx_discovery_new.restype = ctypes.c_void_p
library.obx_discovery_new.argtypes = [Details, CALLBACK, ctypes.c_void_p]
library.obx_discovery_free.restype = None
library.obx_discovery_free.argtypes = [ctypes.c_void_p]


def encoded(text: Optional[str]) -> Optional[bytes]:
    return None if text is None else text.encode("utf-8", "surrogateescape")


def decoded(text: Optional[bytes]) -> Optional[str]:
    return None if text is None else text.decode("utf-8", "surrogateescape")


def path() -> str:
    """Where the library was loaded from, as the dynamic linker found it."""
    with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
        for line in maps:
            if SONAME in line or "libobx_discovery.so" in line:
                return line.split()[-1]
    return SONAME
