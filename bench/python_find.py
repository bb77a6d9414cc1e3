# SPDX-License-Identifier: MIT
"""Run by the benchmark: the Python package finding a site's cameras.
    python_find.py SECONDS SPAWNED_US
SPAWNED_US is when the benchmark started the interpreter, on the monotonic
clock. Prints one JSON object: how long the interpreter took to start and
import the package, how many cameras were reported within SECONDS of the
browse's start, when the last came, and the process's resident memory
before and after, in KiB."""
import json
import sys
import time

def resident_kib() -> int:
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


import obx_discovery  # noqa: E402  (timed with the start-up)

imported = time.monotonic()
before = resident_kib()
seconds = float(sys.argv[1])
arrivals = []
with obx_discovery.Browser(lambda peer: arrivals.append((time.monotonic(), peer.type))):
    time.sleep(seconds)
cameras = [at for at, kind in arrivals if kind is obx_discovery.PeerType.VIDEO_TRANSMITTER]
spawned = float(sys.argv[2]) / 1e6
print(json.dumps({"startup_ms": (imported - spawned) * 1000, "cameras": len(cameras),
                  "last_ms": (max(cameras) - imported) * 1000 if cameras else -1,
                  "resident_before_kib": before, "resident_after_kib": resident_kib()}))
