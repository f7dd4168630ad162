"""A scripted peer in place of the room server checks what the client sends:
the upgrade request, masked frames with fresh keys, the probe's join name,
test audio every ~40 ms, test pictures with red near 180 at (100, 100), the
close with status 1000 (also on every Leave while the downlink is busy);
and, with the call driver in call mode, a heartbeat every 5 s as the only
traffic, a silent peer given up after 17 s, and a
peer flooding empty fragments before the welcome given up at the receive
time-out. The peer also sends the probe test signals
(one picture fragmented, a ping among them), so the probe passes."""

import base64
import hashlib
import os
import socket
import subprocess
import threading
import time

from harness import (GUID, Driver, check, finish, probe, read_exact, wait_exit,
                     ws_read_frame)

KEY = "00112233445566778899aabbccddeeff"


def pattern_jpeg(shift):
    rows = bytearray()
    for y in range(360):
        for x in range(480):
            rows += bytes((180, y % 256, (x + shift) % 256))  # R, G, B
    ppm = b"P6\n480 360\n255\n" + bytes(rows)
    return subprocess.run(["cjpeg", "-quality", "80"], input=ppm, capture_output=True,
                          check=True).stdout


def decode(jpeg):
    """(width, height, pixel bytes RGB) through djpeg."""
    out = subprocess.run(["djpeg", "-pnm"], input=jpeg, capture_output=True, check=True).stdout
    parts = out.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def server_frame(kind, slot, data=b"", opcode=2, fin=True):
    payload = bytes((ord(kind), slot)) + data if kind else data
    n = len(payload)
    head = bytes(((0x80 if fin else 0) | opcode,))
    if n < 126:
        head += bytes((n,))
    elif n < 65536:
        head += bytes((126,)) + n.to_bytes(2, "big")
    else:
        head += bytes((127,)) + n.to_bytes(8, "big")
    return head + payload


class ScriptedPeer:
    """Accepts one client, answers the upgrade and the join, then records
    every frame with its arrival time until the close."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.request = b""
        self.frames = []  # (time, opcode, payload, mask)
        self.conn = None
        self.send_lock = threading.Lock()
        self.joined = threading.Event()
        self.done = threading.Event()
        self.echo_heartbeats = False
        self.flood = False  # answer the join with endless empty fragments, never "W"
        threading.Thread(target=self._serve, daemon=True).start()

    def send(self, data):
        with self.send_lock:
            self.conn.sendall(data)

    def _serve(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(30)
        while b"\r\n\r\n" not in self.request:
            self.request += self.conn.recv(4096)
        key = b""
        for line in self.request.split(b"\r\n"):
            if line.lower().startswith(b"sec-websocket-key:"):
                key = line.split(b":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        self.conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        try:
            while True:
                b0, b1 = read_exact(self.conn, 2)
                n = b1 & 0x7F
                if n == 126:
                    n = int.from_bytes(read_exact(self.conn, 2), "big")
                elif n == 127:
                    n = int.from_bytes(read_exact(self.conn, 8), "big")
                mask = read_exact(self.conn, 4) if b1 & 0x80 else None
                payload = read_exact(self.conn, n)
                if mask:
                    payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
                self.frames.append((time.monotonic(), b0 & 0x0F, payload, mask))
                if not self.joined.is_set() and self.flood:
                    self.joined.set()
                    threading.Thread(target=self._flood, daemon=True).start()
                elif not self.joined.is_set():
                    self.send(server_frame("W", 0, b"Peer room"))
                    self.joined.set()
                elif self.echo_heartbeats and payload == b"H":
                    self.send(server_frame("H", 0))
                if b0 & 0x0F == 8:
                    break
        except (OSError, ConnectionError):
            pass
        self.done.set()

    def _flood(self):
        # A binary message that never ends: one empty first fragment, then
        # empty continuations as fast as the socket takes them, so the
        # client always has bytes waiting.
        burst = server_frame("", 0, opcode=0, fin=False) * 32768
        try:
            self.send(server_frame("", 0, opcode=2, fin=False))
            while not self.done.is_set():
                self.send(burst)
        except (OSError, ConnectionError):
            pass

    def data_frames(self):
        return [f for f in self.frames if f[1] == 2]

    def close(self):
        for s in (self.conn, self.listener):
            try:
                s.close()
            except (OSError, AttributeError):
                pass


def probe_phase():
    peer = ScriptedPeer()
    pictures = [pattern_jpeg(s) for s in (0, 40, 80)]
    proc = probe(peer.port, KEY)
    check(peer.joined.wait(15), "the probe connects and joins")
    request = peer.request.decode("latin-1")
    check(request.startswith("GET /call HTTP/1.1\r\n"), "upgrade is GET /call")
    for line in (f"Authorization: Bearer {KEY}", "User-Agent: Orvalen/0.1", "Upgrade: websocket",
                 "Sec-WebSocket-Version: 13"):
        check(("\r\n" + line + "\r\n") in request, f"request carries '{line}'")

    # The peer's own test signals, as a second participant in slot 1.
    peer.send(server_frame("N", 1, b"Scripted"))
    start = time.monotonic()
    sent_pictures = 0
    i = 0
    while not peer.done.is_set() and time.monotonic() - start < 2.6:
        try:
            peer.send(server_frame("A", 1, b"%" * 1280))
            if i % 3 == 0:
                jpeg = pictures[sent_pictures % len(pictures)]
                if sent_pictures == 1:
                    # One picture in three frames, with a ping in between.
                    whole = bytes((ord("V"), 1)) + jpeg
                    third = len(whole) // 3
                    peer.send(server_frame(None, 0, whole[:third], opcode=2, fin=False) +
                              server_frame(None, 0, b"ping!", opcode=9) +
                              server_frame(None, 0, whole[third:2 * third], opcode=0, fin=False) +
                              server_frame(None, 0, whole[2 * third:], opcode=0, fin=True))
                else:
                    peer.send(server_frame("V", 1, jpeg))
                sent_pictures += 1
        except OSError:
            break
        i += 1
        time.sleep(0.04)
    code = wait_exit(proc, 30)[0]
    peer.done.wait(10)
    check(code == 0, f"the probe passes on the peer's test signals ({code})")

    frames = peer.data_frames()
    check(all(f[3] is not None for f in peer.frames), "every client frame is masked")
    masks = [f[3] for f in peer.frames if f[3]]
    check(len(set(masks)) >= 0.9 * len(masks), "mask keys are fresh per frame")
    check(bool(frames) and frames[0][2] == b"NMedia test", "the join name is 'Media test'")
    audio = [f for f in frames if f[2][:1] == b"A"]
    check(all(f[2] == b"A" + b"%" * 1280 for f in audio), "test audio is 1280 '%' bytes")
    gaps = sorted(b[0] - a[0] for a, b in zip(audio, audio[1:]))
    median = gaps[len(gaps) // 2] if gaps else 0
    check(50 <= len(audio) <= 90 and 0.035 <= median <= 0.06,
          f"a test audio block every ~40 ms ({len(audio)} blocks, median {median * 1000:.0f} ms)")
    video = [f[2][1:] for f in frames if f[2][:1] == b"V"]
    check(len(video) >= 5, f"test pictures are sent ({len(video)})")
    reds = []
    for jpeg in (video[0], video[-1]) if video else ():
        width, height, rgb = decode(jpeg)
        check((width, height) == (480, 360), f"picture is 480 x 360 ({width} x {height})")
        reds.append(rgb[(100 * 480 + 100) * 3])
    check(len(reds) == 2 and all(166 <= r <= 194 for r in reds), f"pixel (100,100) red near 180 {reds}")
    check(len(video) >= 2 and video[0] != video[-1], "the pattern moves between pictures")
    pongs = [f for f in peer.frames if f[1] == 0xA]
    check(len(pongs) == 1 and pongs[0][2] == b"ping!", "a ping is answered with its payload")
    heartbeats = [f for f in frames if f[2] == b"H"]
    check(not heartbeats, "no heartbeat within the probe's 3 s")
    closes = [f for f in peer.frames if f[1] == 8]
    check(len(closes) == 1 and closes[0][2] == b"\x03\xe8", "the probe closes with status 1000")
    if closes and frames:
        took = closes[0][0] - frames[0][0]
        check(2.9 <= took <= 4.5, f"the close comes ~3 s after the join ({took:.2f} s)")
    peer.close()


def heartbeat_phase():
    peer = ScriptedPeer()
    peer.echo_heartbeats = True
    driver = Driver(peer.port, KEY, "Beat")
    try:
        check(driver.status("Connected", 15) is not None, "the driver joins the peer")
        joined = time.monotonic()
        time.sleep(11.5)
        driver.leave()
        check(driver.status("Call ended", 5) is not None, "Leave ends the call")
        peer.done.wait(5)
        frames = peer.data_frames()
        names = [f for f in frames if f[2][:1] == b"N"]
        check(len(names) == 1 and names[0][2] == b"NBeat", "one join with the display name")
        beats = [f[0] for f in frames if f[2] == b"H"]
        others = [f for f in frames[1:] if f[2] != b"H"]
        check(len(beats) == 2, f"a heartbeat every 5 s ({len(beats)} in 11.5 s)")
        if len(beats) == 2:
            check(4.5 <= beats[0] - joined <= 6.5 and 4.5 <= beats[1] - beats[0] <= 6.5,
                  f"heartbeats at ~5 and ~10 s ({beats[0] - joined:.2f}, {beats[1] - joined:.2f})")
        check(not others, "with nothing on, heartbeats are the only traffic")
        closes = [f for f in peer.frames if f[1] == 8]
        check(len(closes) == 1 and closes[0][2] == b"\x03\xe8", "Leave closes with status 1000")
    finally:
        driver.stop()
        peer.close()


def silence_phase():
    # The peer answers the join and then stays silent: the client gives the
    # connection up just over 17 s after the last message and reconnects.
    peer = ScriptedPeer()
    driver = Driver(peer.port, KEY, "Quiet")
    try:
        check(driver.status("Connected", 15) is not None, "the driver joins the silent peer")
        welcomed = time.monotonic()
        lost = driver.status("Connection lost. Reconnecting...", 30)
        peer.done.wait(5)
        closes = [f for f in peer.frames if f[1] == 8]
        check(len(closes) == 1 and closes[0][2] == b"\x03\xe8", "silence ends with a 1000 close")
        if closes:
            after = closes[0][0] - welcomed
            check(16.9 <= after <= 19.5, f"... 17 s after the last message ({after:.2f} s)")
        check(lost is not None, "then the client reconnects")
    finally:
        driver.stop()
        peer.close()


def flood_phase():
    # Before the welcome nothing but the receive time-out can end an
    # attempt: a peer that floods empty fragments must not hold the client
    # past it (20 s per piece), and the client reconnects.
    peer = ScriptedPeer()
    peer.flood = True
    driver = Driver(peer.port, KEY, "Flooded")
    try:
        check(peer.joined.wait(15), "the driver joins the flooding peer")
        joined = time.monotonic()
        lost = driver.status("Connection lost. Reconnecting...", 35)
        check(lost is not None, "a flood of empty fragments ends the attempt")
        if lost:
            after = lost[0] - joined
            check(after <= 26, f"... within the receive time-out ({after:.2f} s)")
    finally:
        peer.done.set()
        driver.stop()
        peer.close()


def leave_under_load_phase():
    # Leave while the downlink is busy: the network thread wakes at every
    # message and sees the Leave before the sender does, yet the close of
    # status 1000 must still go out, every time.
    for rate in (100, 400):
        sent_close = 0
        rounds = 6
        for i in range(rounds):
            peer = ScriptedPeer()
            driver = Driver(peer.port, KEY, "Busy")
            flooding = threading.Event()
            try:
                if driver.status("Connected", 15) is None:
                    check(False, f"the driver joins the peer ({rate}/s, round {i})")
                    continue

                def flood():
                    try:
                        while not flooding.is_set():
                            peer.send(server_frame("H", 0))
                            time.sleep(1 / rate)
                    except OSError:
                        pass

                threading.Thread(target=flood, daemon=True).start()
                time.sleep(0.3 + 0.05 * i)
                driver.leave()
                ended = driver.status("Call ended", 5)
                peer.done.wait(5)
                closes = [f for f in peer.frames if f[1] == 8]
                if ended and len(closes) == 1 and closes[0][2] == b"\x03\xe8":
                    sent_close += 1
            finally:
                flooding.set()
                driver.stop()
                peer.close()
        check(sent_close == rounds,
              f"Leave under {rate} messages/s closes with status 1000 ({sent_close} of {rounds})")


def main():
    probe_phase()
    leave_under_load_phase()
    heartbeat_phase()
    silence_phase()
    flood_phase()
    finish()


if __name__ == "__main__":
    main()
