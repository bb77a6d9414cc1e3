# SPDX-License-Identifier: MIT
"""A peer as the library reports it, and where its URLs lead."""
from __future__ import annotations

import dataclasses
from typing import Optional

from ._library import PeerType


@dataclasses.dataclass(frozen=True)
class Peer:
    """A peer heard on the network: its address (dotted), kind, name and URLs,
    as the library completed them, whole. A text the peer left out is None;
    texts are decoded from UTF-8 with ``surrogateescape``, so that encoding
    them back gives the bytes the library handed over. Anyone on the network
    can announce any URL from any address: ``http_on_host`` and
    ``rtsp_on_host`` say whether a URL's host is exactly the peer's own
    address, as the desktop tool judges before it opens one."""

    address: str
    type: PeerType
    name: Optional[str]
    http: Optional[str]
    rtsp: Optional[str]

    @property
    def http_on_host(self) -> bool:
        return self.http is not None and url_on_host(self.http, self.address)

    @property
    def rtsp_on_host(self) -> bool:
        return self.rtsp is not None and url_on_host(self.rtsp, self.address)


def _is_scheme(text: str) -> bool:
    return bool(text) and text[0].isascii() and text[0].isalpha() and all(
        c.isascii() and (c.isalnum() or c in "+-.") for c in text)


def _authority(url: str) -> Optional[tuple[str, int]]:
    """The authority of url and where it ends, read with the widest of a
    browser's and a player's rules; None when it has none."""
    colon = url.find(":")
    start = colon + 1
    if url.startswith("//"):
        start = 2
    elif colon < 0 or not _is_scheme(url[:colon]):
        return None
    elif url[:colon].lower() in ("http", "https"):
        while start < len(url) and url[start] in "/\\":
            start += 1
    elif url[start:start + 2] == "//":
        start += 2
    else:
        return None
    end = start
    while end < len(url) and url[end] not in "/?#":
        end += 1
    return url[start:end], end


def _is_port(port: str) -> bool:
    return port == "" or (len(port) <= 5 and port.isascii() and port.isdigit()
                          and int(port) <= 65535)


def url_on_host(url: str, address: str) -> bool:
    """Whether url's host is exactly address: any other spelling of an
    address, a host name, an IPv6 literal, a backslash, a space, a control
    character or a second "@" before the path, or a port that is not a
    number, is another host."""
    found = _authority(url)
    if found is None:
        return False
    authority, end = found
    if any(ord(c) <= 0x20 or c in "\x7f\\" for c in url[:end]) or authority.count("@") > 1:
        return False
    host_port = authority.split("@", 1)[-1]
    if host_port.startswith("["):
        close = host_port.find("]")
        host = host_port if close < 0 else host_port[:close + 1]
    else:
        host = host_port.split(":", 1)[0]
    port = host_port[len(host):]
    if port and (port[0] != ":" or not _is_port(port[1:])):
        return False
    return host == address
