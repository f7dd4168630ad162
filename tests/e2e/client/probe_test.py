"""The probe against the real room server: a pair passes, a lone probe and
refused probes fail with 5, a pair whose server is killed mid-run fails with
5 although both had counted enough signals, a malformed key fails with 3 before anything
starts and is never echoed, and a fifth member is refused."""

import time

from harness import Server, check, finish, probe, wait_exit, free_port


def main():
    server = Server()
    try:
        key = server.create_room("Probe pair")
        start = time.monotonic()
        a, b = probe(server.port, key), probe(server.port, key)
        ra, rb = wait_exit(a)[0], wait_exit(b)[0]
        took = time.monotonic() - start
        check(ra == 0 and rb == 0, f"two probes with one key exit 0 ({ra}, {rb}, {took:.2f} s)")

        # The server dies while the pair runs, after each has had time to
        # count its 5 pictures and 5 blocks: a dropped run is a failure.
        dying = Server()
        try:
            doomed = dying.create_room("Doomed pair")
            a, b = probe(dying.port, doomed), probe(dying.port, doomed)
            deadline = time.monotonic() + 10
            while dying.connected_count(doomed) < 2 and time.monotonic() < deadline:
                time.sleep(0.03)
            time.sleep(1.8)
            dying.kill()
            ra, rb = wait_exit(a)[0], wait_exit(b)[0]
            check(ra == 5 and rb == 5, f"a pair whose server is killed mid-run exits 5 ({ra}, {rb})")
        finally:
            dying.stop()

        alone = server.create_room("Alone")
        start = time.monotonic()
        code = wait_exit(probe(server.port, alone))[0]
        took = time.monotonic() - start
        check(code == 5 and 2.9 <= took < 15, f"a lone probe exits 5 after ~3 s ({code}, {took:.2f} s)")

        start = time.monotonic()
        code = wait_exit(probe(server.port, "0123456789abcdef0123456789abcdef"))[0]
        took = time.monotonic() - start
        check(code == 5 and took < 2.5, f"an unknown key exits 5 at once ({code}, {took:.2f} s)")

        start = time.monotonic()
        code = wait_exit(probe(free_port(), key))[0]
        check(code == 5, f"no server on the port exits 5 ({code})")

        bad = {
            "unset": None,
            "31 characters": key[:31],
            "33 characters": key + "0",
            "upper-case digit": key[:31] + "A",
            "empty": "",
        }
        for what, value in bad.items():
            start = time.monotonic()
            code, out, err = wait_exit(probe(server.port, value))
            took = time.monotonic() - start
            check(code == 3 and took < 2.5, f"ORVALEN_KEY {what} exits 3 ({code}, {took:.2f} s)")
            if value:
                check(value.encode() not in out + err, f"ORVALEN_KEY {what} is not echoed")

        full = server.create_room("Full house")
        four = [probe(server.port, full) for _ in range(4)]
        deadline = time.monotonic() + 10
        while server.connected_count(full) < 4 and time.monotonic() < deadline:
            time.sleep(0.03)
        check(server.connected_count(full) == 4, "four probes are in the room")
        start = time.monotonic()
        fifth = wait_exit(probe(server.port, full))[0]
        took = time.monotonic() - start
        codes = [wait_exit(p)[0] for p in four]
        check(fifth == 5 and took < 2.5, f"a fifth member is refused and exits 5 ({fifth}, {took:.2f} s)")
        check(codes == [0, 0, 0, 0], f"the four members pass ({codes})")
    finally:
        server.stop()
    finish()


if __name__ == "__main__":
    main()
