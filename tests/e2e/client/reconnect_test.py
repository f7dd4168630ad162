"""Reconnection and call end with the window-less driver running the call
engine in call mode against the real server: a cut connection comes back
with a fresh welcome and rebuilt slots; a stopped server ends the call after
back-off waits of 500/1000/2000/4000 ms; a replaced key ends it with the
invalid-key text, and so does a server restart (rooms live in memory only);
a server killed with SIGKILL mid-call and restarted on its port: both members
show the reconnecting text while it is down, then the invalid-key text and
the end of the call, and join again at once with a key of the new dashboard;
Leave during a back-off wait ends it at once. Switching
video on without a camera gives the camera-unavailable text."""

import time

from harness import Driver, Member, Proxy, Server, check, finish

LOST = "Connection lost. Reconnecting..."
COULD_NOT = "Could not connect. Check your connection and try again."


def slots_line(line):
    return line.startswith("CHANGED ")


def main():
    server = Server()
    drivers = []
    extra = []  # further servers and proxies, stopped at the end
    member = proxy = None
    try:
        # (a) A cut mid-call: lost, then a fresh welcome on the same room and
        # the other member back in the slots.
        key = server.create_room("Reconnect room")
        member = Member(server.port, key, "Peer")
        proxy = Proxy(server.port)
        d = Driver(proxy.port, key, "Driver A", video=True)
        drivers.append(d)
        check(d.status("Connected", 20) is not None, "(a) the driver joins through the proxy")
        seen = d.wait_for(lambda l: l.startswith("CHANGED Reconnect room|") and "Peer" in l, 10)
        check(seen is not None, "(a) the other member is shown with the room title")
        # No camera on this machine: switching video on falls back with the text.
        d.command("camera")
        fallback = d.wait_for(lambda l: l.startswith("STATUS "), 15)
        check(fallback is not None and fallback[1].startswith("STATUS Camera unavailable."),
              f"(a) video on without a camera: {fallback and fallback[1]}")
        proxy.cut()
        lost = d.status(LOST, 25)
        check(lost is not None, "(a) a cut connection posts the reconnecting text")
        emptied = any(l == "CHANGED |||| video=00000" for _, l in d.seen)
        check(emptied, "(a) the slots and title are emptied when the connection ends")
        back = d.status("Connected", 20)
        check(back is not None and back[0] - lost[0] >= 0.45,
              "(a) a fresh welcome follows after the 500 ms wait")
        seen = d.wait_for(lambda l: l.startswith("CHANGED Reconnect room|") and "Peer" in l, 10)
        check(seen is not None, "(a) the slots are rebuilt from the new announcements")
        d.leave()
        check(d.status("Call ended", 10) is not None and d.wait_for(lambda l: l == "OVER", 5),
              "(a) Leave while connected ends the call")
        check(d.proc.wait(10) == 0, "(a) the driver ends after the call is over")

        # (c) The host replaces the key: dropped, the reconnection gets 403.
        key_c = server.create_room("Rekeyed room")
        dc = Driver(server.port, key_c, "Driver C")
        drivers.append(dc)
        check(dc.status("Connected", 20) is not None, "(c) the driver joins")
        server.rotate(key_c)
        check(dc.status(LOST, 25) is not None, "(c) the member is dropped when the key is replaced")
        final = dc.wait_for(lambda l: l.startswith("STATUS ") and l != "STATUS " + LOST, 20)
        check(final is not None and final[1] == "STATUS Invalid or expired session key.",
              f"(c) the call ends with the invalid-key text ({final and final[1]})")
        check(dc.wait_for(lambda l: l == "OVER", 5) is not None, "(c) the call is over")

        # (e) The server restarts: it keeps no rooms, so the reconnection is
        # refused with 403 and the call ends with the invalid-key text. The
        # restarted server listens on a fresh port behind the proxy (the old
        # port may still hold connections in TIME_WAIT).
        second = Server()
        extra.append(second)
        key_e = second.create_room("Restarted room")
        proxy_e = Proxy(second.port)
        extra.append(proxy_e)
        de = Driver(proxy_e.port, key_e, "Driver E")
        drivers.append(de)
        check(de.status("Connected", 20) is not None, "(e) the driver joins")
        second.stop()
        restarted = Server()
        extra.append(restarted)
        proxy_e.target = restarted.port
        check(de.status(LOST, 25) is not None, "(e) the restart drops the member")
        final = de.wait_for(lambda l: l.startswith("STATUS ") and l != "STATUS " + LOST, 20)
        check(final is not None and final[1] == "STATUS Invalid or expired session key.",
              f"(e) after the restart the room is gone ({final and final[1]})")

        # (f) SIGKILL mid-call, restart on the same port while the members
        # wait to reconnect.
        crashing = Server()
        extra.append(crashing)
        key_f = crashing.create_room("Crashed room")
        pair = [Driver(crashing.port, key_f, "Driver F%d" % i) for i in (1, 2)]
        drivers += pair
        check(all(p.status("Connected", 20) is not None for p in pair), "(f) two drivers join")
        crashing.kill()
        check(all(p.status(LOST, 25) is not None for p in pair),
              "(f) while the server is down both show the reconnecting text")
        time.sleep(0.3)
        crashing.start()  # same port; nothing of the old rooms survives
        for i, p in enumerate(pair, 1):
            final = p.wait_for(lambda l: l.startswith("STATUS ") and l != "STATUS " + LOST, 20)
            check(final is not None and final[1] == "STATUS Invalid or expired session key.",
                  f"(f) member {i}: the old key is unknown after the restart ({final and final[1]})")
            check(p.wait_for(lambda l: l == "OVER", 5) is not None and p.proc.wait(10) == 0,
                  f"(f) member {i}: the call is over, back to the join form, no crash")
        fresh = crashing.create_room("Crashed room again")
        again = [Driver(crashing.port, fresh, "Driver F%d" % i) for i in (1, 2)]
        drivers += again
        check(all(p.status("Connected", 20) is not None for p in again),
              "(f) both join again at once with the new dashboard's key")
        for p in again:
            p.leave()

        # (b) and (d): the server stops for good under two members.
        key_b = server.create_room("Stopped room")
        db = Driver(server.port, key_b, "Driver B")
        dd = Driver(server.port, key_b, "Driver D")
        drivers += [db, dd]
        check(db.status("Connected", 20) is not None and dd.status("Connected", 20) is not None,
              "(b) two drivers join")
        server.stop()

        # (d) Leave in the second back-off wait (1000 ms): over within ~50 ms.
        check(dd.status(LOST, 25) is not None and dd.status(LOST, 10) is not None,
              "(d) the driver is waiting to reconnect")
        time.sleep(0.2)
        left = time.monotonic()
        dd.leave()
        ended = dd.wait_for(lambda l: l.startswith("STATUS "), 5)
        check(ended is not None and ended[1] == "STATUS Call ended",
              f"(d) Leave during the wait ends with Call ended ({ended and ended[1]})")
        check(ended is not None and ended[0] - left < 0.5,
              f"(d) ... at once ({ended and round(ended[0] - left, 3)} s)")
        check(dd.wait_for(lambda l: l == "OVER", 5) is not None, "(d) the call is over")

        times = []
        first = db.status(LOST, 25)
        if first:
            times.append(first[0])
            for _ in range(3):
                nxt = db.status(LOST, 10)
                if nxt:
                    times.append(nxt[0])
        final = db.wait_for(lambda l: l.startswith("STATUS "), 15)
        check(len(times) == 4, f"(b) four reconnecting texts ({len(times)})")
        check(final is not None and final[1] == "STATUS " + COULD_NOT,
              f"(b) then the could-not-connect text ({final and final[1]})")
        if len(times) == 4 and final:
            gaps = [b - a for a, b in zip(times + [final[0]], times[1:] + [final[0]])]
            expected = [0.5, 1.0, 2.0, 4.0]
            ok = all(e - 0.05 <= g < e + 1.5 for g, e in zip(gaps, expected))
            check(ok, f"(b) attempts spaced 500/1000/2000/4000 ms ({[round(g, 2) for g in gaps]})")
        check(db.wait_for(lambda l: l == "OVER", 5) is not None, "(b) the call is over")
    finally:
        for d in drivers:
            d.stop()
        for thing in extra:
            thing.close() if isinstance(thing, Proxy) else thing.stop()
        if member:
            member.close()
        if proxy:
            proxy.close()
        server.stop()
    finish()


if __name__ == "__main__":
    main()
