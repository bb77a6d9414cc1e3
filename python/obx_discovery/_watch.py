# SPDX-License-Identifier: MIT
"""Following a site in rounds, by the desktop tool's rule: a camera is not
answering when it answered none of the last two rounds judged, and answering
again as soon as anything is heard from it (docs/live-list.md)."""
from __future__ import annotations

import dataclasses
import enum
import queue
import time
from typing import Callable, Iterator, Optional

from ._instance import Instance, PortBusyError, check_port, details_of
from ._library import PeerType
from ._peer import Peer

# A round is judged this long after it starts, once its probes (repeated
# 0.5, 1.5 and 3.5 s after the start) have had their answers.
JUDGED_AFTER = 4.0


def round_pace(cameras: int) -> float:
    """Seconds between rounds for a site of that many cameras: 4 datagrams a
    camera and 12 of the watcher's own, at most 140 a second, every 15 s at
    the most and every 60 s at the least."""
    return min(60.0, max(15.0, (4 * cameras + 12) / 140))


class Event(enum.Enum):
    APPEARED = "appeared"
    STOPPED_ANSWERING = "stopped answering"
    ANSWERING_AGAIN = "answering again"


@dataclasses.dataclass(frozen=True)
class Change:
    """What happened to a camera, and the camera as last heard."""

    event: Event
    peer: Peer


@dataclasses.dataclass
class _Camera:
    peer: Peer
    answered_round: int
    answering: bool = True


class _Site:
    def __init__(self) -> None:
        self.cameras: dict[str, _Camera] = {}
        self.round = 0
        self.judged = 0

    def heard(self, peer: Peer) -> Optional[Change]:
        camera = self.cameras.get(peer.address)
        if camera is None:
            self.cameras[peer.address] = _Camera(peer, self.round)
            return Change(Event.APPEARED, peer)
        camera.peer, camera.answered_round = peer, self.round
        if camera.answering:
            return None
        camera.answering = True
        return Change(Event.ANSWERING_AGAIN, peer)

    def judge(self) -> list[Change]:
        self.judged = self.round
        changes = []
        for camera in self.cameras.values():
            if camera.answering and camera.answered_round + 1 < self.judged:
                camera.answering = False
                changes.append(Change(Event.STOPPED_ANSWERING, camera.peer))
        return changes

    def answered(self, round_number: int) -> int:
        return sum(c.answered_round == round_number for c in self.cameras.values())


def watch(*, pace: Callable[[int], float] = round_pace) -> Iterator[Change]:
    """Changes of the cameras of the site, round after round, until the
    iterator is closed or dropped; discovery tools are left out. pace gives
    the seconds between rounds from the cameras that answered the last one.
    Raises PortBusyError at once if another program holds the port; later,
    a round is skipped while it does."""
    check_port()
    site = _Site()
    heard: "queue.SimpleQueue[Peer]" = queue.SimpleQueue()
    instance: Optional[Instance] = None
    try:
        while True:
            start = time.monotonic()
            if instance is not None:
                instance.close()
                instance = None
            try:
                if site.round > 0:
                    check_port()
                site.round += 1
                instance = Instance(details_of(PeerType.PROBE), heard.put)
            except PortBusyError:
                pass
            judged_at = start + JUDGED_AFTER if instance else None
            next_round = start + pace(site.answered(site.round - 1))
            while (left := next_round - time.monotonic()) > 0:
                wait = left if judged_at is None else max(0.0, min(left, judged_at - time.monotonic()))
                try:
                    peer = heard.get(timeout=wait)
                except queue.Empty:
                    peer = None
                if peer is not None and peer.type != PeerType.PROBE:
                    if (change := site.heard(peer)) is not None:
                        yield change
                if judged_at is not None and time.monotonic() >= judged_at:
                    judged_at = None
                    yield from site.judge()
    finally:
        if instance is not None:
            instance.close()
