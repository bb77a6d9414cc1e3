# SPDX-License-Identifier: MIT
"""Peer texts written where people and programs read them, by the project's
one rule: nothing a peer sends can drive a terminal, fake a line or reorder
one."""
from __future__ import annotations

import json
from typing import Any

# Unicode's Bidi_Control property (PropList.txt).
BIDI_CONTROLS = frozenset([0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)])


def _hidden(c: int) -> bool:
    return c == 0x7F or 0x80 <= c <= 0x9F or c in BIDI_CONTROLS or c in (0x2028, 0x2029)


def escaped(text: str) -> str:
    """text as one stretch of a line: line feed and tab as \\n and \\t, other
    C0 controls, DEL and bytes that were not UTF-8 as \\xNN, C1 controls,
    Bidi_Control characters and U+2028, U+2029 as \\uNNNN, a backslash as \\\\."""
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif c < 0x20 or c == 0x7F:
            out.append("\\x%02x" % c)
        elif 0xDC80 <= c <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append("\\x%02x" % (c - 0xDC00))
        elif _hidden(c):
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    return "".join(out)


def json_line(value: dict[str, Any]) -> str:
    """value as one line of JSON in valid UTF-8: a byte that was not UTF-8
    becomes U+FFFD, and the characters that escaped() hides are \\u escapes."""
    def valid(item: Any) -> Any:
        if isinstance(item, str):
            return item.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
        return item
    line = json.dumps({key: valid(item) for key, item in value.items()}, ensure_ascii=False)
    # Such characters stand only inside strings, where an escape means them.
    return "".join("\\u%04x" % ord(ch) if _hidden(ord(ch)) else ch for ch in line)
