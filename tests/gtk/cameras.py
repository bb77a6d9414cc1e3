#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Simulated peers for the window's test, on the test network's last host:
    cameras.py CHECK ADDRESS=JSON...
CHECK is obx-testnet-check: it broadcasts only where that passes.
Each peer broadcasts its JSON from its own address 40 ms after every probe
heard. Prints "ready" once it listens, then takes commands on standard input:
    remove ADDRESS   that peer stops answering
    announce FIRST N cameras "Camera 0" onwards, from address FIRST onwards,
                     announce themselves once
    flood FIRST N    the same, over and over until the end
"""
import ipaddress
import os
import socket
import subprocess
import sys
import threading
import time

PORT = 13702
if subprocess.run([sys.argv[1]]).returncode != 0:
    sys.exit(1)


def sender(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((address, 0))
    return s


def numbered(first, count):
    """Cameras that leave their URLs' host for the receiver to fill in."""
    return [(sender(str(ipaddress.IPv4Address(first) + i)),
             b'{"version": 1, "type": "VideoTransmitter", "name": "Camera %d", '
             b'"http": "http://:80/", "rtsp": "rtsp:///live"}' % i) for i in range(count)]


def announce(peers):
    for s, payload in peers:
        s.sendto(payload, ("255.255.255.255", PORT))


def flood(peers):
    while True:
        announce(peers)
        time.sleep(0.001)


answering = {}
for argument in sys.argv[2:]:
    address, payload = argument.split("=", 1)
    answering[address] = (sender(address), os.fsencode(payload))  # bytes as given
lock = threading.Lock()
listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("", PORT))


def answer_probes():
    while True:
        if b'"probe"' in listener.recv(65536):
            time.sleep(0.04)
            with lock:
                announce(answering.values())


threading.Thread(target=answer_probes, daemon=True).start()
print("ready", flush=True)
for line in sys.stdin:
    verb, first, *count = line.split()
    if verb == "remove":
        with lock:
            del answering[first]
    elif verb == "announce":
        announce(numbered(first, int(count[0])))
    elif verb == "flood":
        flooding = numbered(first, int(count[0]))
        threading.Thread(target=flood, args=(flooding,), daemon=True).start()
