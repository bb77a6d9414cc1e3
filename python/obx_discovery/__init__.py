# SPDX-License-Identifier: MIT
"""Zero-configuration discovery of network cameras on the local IPv4 network,
over libobx_discovery (UDP port 13702).

    import obx_discovery
    for peer in obx_discovery.find():
        print(peer.address, peer.name, peer.http)

find() lists the peers heard within a few seconds; browse(), browse_async()
and Browser report them as they are heard; watch() follows a site in rounds
and tells when a camera appears, stops answering and answers again;
announce() makes this program a discoverable camera. Callbacks run on the
library's own thread. Every instance is freed at interpreter exit; a child
process after fork() must not use its parent's, and starts its own.
"""
from ._browse import Browser, announce, browse, browse_async, find
from ._instance import PortBusyError
from ._library import PeerType
from ._peer import Peer, url_on_host
from ._watch import Change, Event, round_pace, watch

__all__ = [
    "Browser",
    "Change",
    "Event",
    "Peer",
    "PeerType",
    "PortBusyError",
    "announce",
    "browse",
    "browse_async",
    "find",
    "round_pace",
    "url_on_host",
    "watch",
]
