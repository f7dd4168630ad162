"""Limits of the real server over raw sockets: framing faults, the idle
limits (8 s, 24 s), the 97th connection, and a receiver that stops reading."""
import socket
import threading
import time

from harness import RawWs, Server, connect, create_room, frame, get, run, sign_in

AUDIO = b"A" + b"\x07" * 1280


def joined(port, key, name):
    ws = RawWs(port, key)
    assert ws.status == "101", ws.status
    ws.send(b"N" + name)
    m = ws.recv_message()
    assert m[0:1] == b"W", m
    return ws, m[1]


def drain_names(ws, count):
    for _ in range(count):
        assert ws.recv_message()[0:1] == b"N"


def test_framing_faults():
    with Server() as srv:
        key = create_room(srv.port, sign_in(srv.port), "Faults")
        watcher, _ = joined(srv.port, key, b"watcher")
        faults = [
            ("text frame", lambda ws: ws.send_frame(0x81, b"H")),
            ("close frame", lambda ws: ws.send_frame(0x88, b"\x03\xe8")),
            ("unmasked frame", lambda ws: ws.send_frame(0x82, b"H", masked=False)),
            ("reserved bit", lambda ws: ws.send_frame(0xC2, b"H")),
            ("ping of 126 bytes", lambda ws: ws.send_frame(0x89, b"p" * 126)),
            ("400 frames at once", lambda ws: ws.sock.sendall(b"".join(
                bytes([0x82, 0x81, 1, 2, 3, 4, ord("H") ^ 1]) for _ in range(400)))),
            ("65538-byte message", lambda ws: ws.send(b"V\xff\xd8" + b"j" * 65535)),
        ]
        for name, fault in faults:
            ws, slot = joined(srv.port, key, b"faulty")
            assert watcher.recv_message() == b"N" + bytes([slot]) + b"faulty"
            if name == "400 frames at once":
                pass
            fault(ws)
            got_close_frame = False
            ws.sock.settimeout(10)
            try:
                while True:
                    b0, _ = ws.recv()
                    got_close_frame |= b0 == 0x88
            except (EOFError, ConnectionResetError):
                pass
            assert not got_close_frame, name
            assert watcher.recv_message() == b"L" + bytes([slot]), name
            ws.close()
        # A ping is answered with its payload, between fragments too.
        ws, slot = joined(srv.port, key, b"pinger")
        drain_names(ws, 1)
        watcher.recv_message()
        ws.send_frame(0x02, b"V\xff\xd8ab")
        ws.send_frame(0x89, b"are you there")
        ws.send_frame(0x80, b"cd")
        assert ws.recv() == (0x8A, b"are you there")
        assert watcher.recv_message() == b"V" + bytes([slot]) + b"\xff\xd8abcd"


def test_idle_limits():
    with Server() as srv:
        key = create_room(srv.port, sign_in(srv.port), "Idle")
        results = {}

        def silent_tcp():
            s = connect(srv.port, timeout=40)
            t0 = time.time()
            data = s.recv(100)
            results["tcp"] = (time.time() - t0, data)

        def unjoined_call():
            ws = RawWs(srv.port, key, timeout=40)
            t0 = time.time()
            results["unjoined"] = (ws.closed_within(40), time.time() - t0)

        threads = [threading.Thread(target=f) for f in (silent_tcp, unjoined_call)]
        for t in threads:
            t.start()
        # A joined member that goes silent is dropped after 24 s; a member
        # that sends heartbeats stays and is told.
        quiet, quiet_slot = joined(srv.port, key, b"quiet")
        talker, _ = joined(srv.port, key, b"talker")
        drain_names(talker, 1)
        assert quiet.recv_message()[0:1] == b"N"
        t0 = time.time()
        leave = None
        while time.time() - t0 < 45 and leave is None:
            talker.send(b"H")
            talker.sock.settimeout(5)
            try:
                while True:
                    m = talker.recv_message()
                    if m[0:1] == b"L":
                        leave = (m, time.time() - t0)
                        break
            except socket.timeout:
                pass
        for t in threads:
            t.join()
        assert leave is not None and leave[0] == b"L" + bytes([quiet_slot]), leave
        assert 22 <= leave[1] <= 40, leave
        assert quiet.closed_within(5)
        waited, data = results["tcp"]
        assert data == b"" and 7 <= waited <= 20, results["tcp"]
        closed, waited = results["unjoined"]
        assert closed and 7 <= waited <= 20, results["unjoined"]
        talker.send(b"H")
        assert talker.recv_message()[0:1] == b"H"


def test_ninety_seventh_connection():
    with Server() as srv:
        held = []
        for i in range(96):
            held.append(connect(srv.port))
            time.sleep(0.003)
        # Give the loop time to accept all 96 (one per pass).
        time.sleep(1.0)
        extra = connect(srv.port)
        extra.settimeout(5)
        t0 = time.time()
        assert extra.recv(10) == b"", "the 97th connection is closed without a word"
        assert time.time() - t0 < 5
        held[50].sendall(b"GET /health HTTP/1.1\r\n\r\n")
        held[50].settimeout(5)
        data = b""
        while True:
            d = held[50].recv(1000)
            if not d:
                break
            data += d
        assert data.endswith(b"\r\n\r\nok"), data
        for s in held:
            s.close()
        time.sleep(1.5)
        assert get(srv.port, "/health")[2] == b"ok"


def small_window_member(port, key, name):
    """A member whose receive window is tiny (4 KiB asked), so that the
    server's socket to it fills up as soon as it stops reading. Its own
    welcome and names are left unread."""
    ws = RawWs.__new__(RawWs)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    ws.sock, ws.buf = s, b""
    s.sendall(("GET /call HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Authorization: Bearer %s\r\n\r\n" % key).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    ws.send(b"N" + name)
    return ws


def test_receiver_that_stops_reading():
    with Server() as srv:
        key = create_room(srv.port, sign_in(srv.port), "Backpressure")
        sender, _ = joined(srv.port, key, b"sender")
        fast, _ = joined(srv.port, key, b"fast")
        sender.recv_message()
        # The slow receiver keeps a tiny receive window and never reads.
        slow = small_window_member(srv.port, key, b"slow")
        s = slow.sock
        for ws in (sender, fast):
            assert ws.recv_message()[0:1] == b"N"
        slow_slot = None
        counts = {"A": 0, "V": 0}
        stop = threading.Event()
        seen = {"A": 0, "V": 0, "L": None}

        def read_fast():
            fast.sock.settimeout(0.5)
            while True:
                if stop.is_set() and seen["A"] == counts["A"] and (
                        seen["V"] == counts["V"] or time.time() > stop_time[0] + 5):
                    return
                try:
                    m = fast.recv_message()
                except socket.timeout:
                    continue
                except EOFError:
                    seen["fast closed"] = True
                    return
                k = m[0:1].decode()
                if k == "L":
                    seen["L"] = m[1]
                elif k in seen:
                    seen[k] += 1

        stop_time = [0.0]
        reader = threading.Thread(target=read_fast)
        reader.start()
        picture = b"V\xff\xd8" + b"p" * 40000
        t0 = time.time()
        second, frames = int(t0), 0
        last_beat = t0
        while seen["L"] is None and time.time() - t0 < 60:
            if int(time.time()) != second:
                second, frames = int(time.time()), 0
            if time.time() - last_beat > 3:  # both receivers stay well inside the 24-s limit
                fast.send(b"H")
                if seen["L"] is None:
                    slow.send(b"H")
                last_beat = time.time()
            if frames >= 60:  # well inside 150 frames a second, and easy for the fast reader
                time.sleep(0.01)
                continue
            if counts["V"] < 600 and counts["V"] <= counts["A"]:
                sender.send(picture)
                counts["V"] += 1
            else:
                sender.send(AUDIO)
                counts["A"] += 1
            frames += 1
        stop_time[0] = time.time()
        stop.set()
        reader.join(30)
        assert seen["L"] == 2, ("the slow receiver (slot 2) was never dropped", seen)
        # Audio is never skipped for a receiver that keeps up; video hardly.
        assert seen["A"] == counts["A"], (seen, counts)
        assert seen["V"] >= 0.9 * counts["V"], (seen, counts)
        # The slow one got fewer pictures than were sent: video was skipped for it.
        got = {"A": 0, "V": 0}
        s.settimeout(10)
        try:
            while True:
                m = slow.recv_message()
                if m[0:1].decode() in got:
                    got[m[0:1].decode()] += 1
        except (EOFError, ConnectionResetError, socket.timeout):
            pass
        assert got["V"] < counts["V"] and got["A"] > 0, (got, counts)
        sender.send(b"H")
        sender.sock.settimeout(10)
        rest = [sender.recv_message(), sender.recv_message()]
        assert rest == [b"L\x02", b"H\x00"], (rest, time.time() - t0)


def test_full_receiver_catches_up_in_order():
    """A receiver whose socket is full gets its bytes, in order, once it
    reads again, and the server serves the others meanwhile. 80 pictures of
    65000 bytes are more than any socket buffer of this machine holds, so
    the server's queue for the slow member fills (and sheds pictures above
    64 KiB, as it must); the 60 audio blocks behind them fit in the queue
    and all reach it."""
    pictures, blocks = 80, 60  # 140 frames: inside 150 a second
    with Server() as srv:
        key = create_room(srv.port, sign_in(srv.port), "Full socket")
        sender, _ = joined(srv.port, key, b"sender")
        fast, _ = joined(srv.port, key, b"fast")
        assert sender.recv_message() == b"N\x01fast"
        assert fast.recv_message() == b"N\x00sender"
        slow = small_window_member(srv.port, key, b"slow")
        for ws in (sender, fast):
            assert ws.recv_message() == b"N\x02slow"
        sent = [b"V\xff\xd8" + i.to_bytes(2, "big") + b"p" * 64995 for i in range(pictures)]
        sent += [b"A" + i.to_bytes(2, "big") + bytes([i]) * 1278 for i in range(blocks)]
        burst = b"".join(frame(m) for m in sent)
        writer = threading.Thread(target=sender.sock.sendall, args=(burst,))
        writer.start()
        # The fast member is served while the slow one reads nothing: every
        # audio block, and the pictures in order (a reader starved of CPU may
        # itself fall 64 KiB behind, and then pictures are shed for it too).
        fast.sock.settimeout(10)
        fast_pictures, fast_blocks = [], []
        while len(fast_blocks) < blocks:
            got = fast.recv_message()
            picture = got[0:1] == b"V"
            index = got[4] * 256 + got[5] if picture else got[2] * 256 + got[3]
            m = sent[index if picture else pictures + index]
            assert got == m[:1] + b"\x00" + m[1:], got[:8]
            (fast_pictures if picture else fast_blocks).append(index)
        assert fast_blocks == list(range(blocks)), fast_blocks
        assert fast_pictures == sorted(set(fast_pictures)) and fast_pictures, fast_pictures
        writer.join()
        slow.sock.settimeout(10)
        assert slow.recv_message()[0:1] == b"W"
        assert slow.recv_message() == b"N\x00sender"
        assert slow.recv_message() == b"N\x01fast"
        got = [slow.recv_message() for _ in range(blocks)]
        shown = []
        while got[0][0:1] == b"V":  # pictures first, in order, some of them shed
            assert got[0] == b"V\x00" + sent[got[0][4] * 256 + got[0][5]][1:]
            shown.append(got[0][4] * 256 + got[0][5])
            got = got[1:] + [slow.recv_message()]
        assert shown == sorted(shown) and len(shown) < pictures, shown
        assert got == [b"A\x00" + m[1:] for m in sent[pictures:]]
        # Nobody was dropped on the way.
        for ws in (fast, slow):
            ws.send(b"H")
            assert ws.recv_message()[0:1] == b"H"


if __name__ == "__main__":
    run([test_framing_faults, test_ninety_seventh_connection, test_receiver_that_stops_reading,
         test_full_receiver_catches_up_in_order, test_idle_limits])
