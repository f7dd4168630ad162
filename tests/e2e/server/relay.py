"""The call relay through an independent WebSocket client (python3-websockets):
admission answers, slots, the join sequence, relaying, heartbeats, leaving
and the end of a room."""
import asyncio
import time

import websockets

from harness import RawWs, Server, create_room, manage, run, sign_in

AUDIO = bytes(range(256)) * 5  # 1280 bytes
PICTURE = b"\xff\xd8" + b"jpeg" * 5000


async def join(port, key, name, auth=None):
    ws = await websockets.connect("ws://127.0.0.1:%d/call" % port, max_size=70000, ping_interval=None,
                                  extra_headers={"Authorization": auth or "Bearer " + key},
                                  user_agent_header="Orvalen/0.1")
    if name is not None:
        await ws.send(b"N" + name.encode())
    return ws


async def recv(ws, timeout=10):
    return await asyncio.wait_for(ws.recv(), timeout)


async def status_of(port, key, auth=None):
    try:
        ws = await join(port, key, None, auth)
    except websockets.exceptions.InvalidStatusCode as e:
        return e.status_code
    await ws.close()
    return 101


async def closed_without_message(ws, timeout=10):
    """True when the server drops ws without sending it any further message."""
    try:
        m = await asyncio.wait_for(ws.recv(), timeout)
        raise AssertionError("unexpected message %r" % m[:8])
    except websockets.exceptions.ConnectionClosed:
        return True


async def scenario(port):
    token = sign_in(port)
    key = create_room(port, token, "E2E room")
    assert await status_of(port, key) == 101
    assert await status_of(port, key, "Bearer  " + key) == 403
    assert await status_of(port, key, "Bearer " + key.upper()) == 403
    assert await status_of(port, key, "Basic " + key) == 401

    alice = await join(port, key, "Alice")
    assert await recv(alice) == b"W\x00E2E room"
    bob = await join(port, key, "Bob \xd0\x91")
    assert await recv(bob) == b"W\x01E2E room"
    assert await recv(bob) == b"N\x00Alice"
    assert await recv(alice) == "N\x01Bob \xd0\x91".encode()

    await alice.send(b"A" + AUDIO)
    assert await recv(bob) == b"A\x00" + AUDIO
    await alice.send(b"V" + PICTURE)
    assert await recv(bob) == b"V\x00" + PICTURE
    await bob.send(b"H")
    assert await recv(bob) == b"H\x01"
    await bob.send(b"C")
    assert await recv(alice) == b"C\x01"  # the heartbeat echo went to Bob alone

    bob_name = "N\x01Bob \xd0\x91".encode()
    carol = await join(port, key, "Carol")
    assert [await recv(carol) for _ in range(3)] == [b"W\x02E2E room", b"N\x00Alice", bob_name]
    dave = await join(port, key, "Dave")
    assert [await recv(dave) for _ in range(4)] == [b"W\x03E2E room", b"N\x00Alice", bob_name, b"N\x02Carol"]
    assert [await recv(alice), await recv(alice)] == [b"N\x02Carol", b"N\x03Dave"]
    assert [await recv(bob), await recv(bob)] == [b"N\x02Carol", b"N\x03Dave"]
    assert await recv(carol) == b"N\x03Dave"
    assert await status_of(port, key) == 409

    # Bob leaves with a close: the others get "L" for slot 1, and the slot is free again.
    await bob.close(1000)
    for ws in (alice, carol, dave):
        assert await recv(ws) == b"L\x01"
    erin = await join(port, key, "Erin")
    assert [await recv(erin) for _ in range(4)] == [b"W\x01E2E room", b"N\x00Alice", b"N\x02Carol", b"N\x03Dave"]
    for ws in (alice, carol, dave):
        assert await recv(ws) == b"N\x01Erin"

    # An invalid message drops only its sender; the others are told.
    await dave.send(b"A" + AUDIO[:1279])
    assert await closed_without_message(dave)
    for ws in (alice, carol, erin):
        assert await recv(ws) == b"L\x03"

    # Ending the room drops everyone at once, without leave messages.
    assert manage(port, token, key, "end") == "303 See Other"
    for ws in (erin, carol):
        try:
            while True:
                m = await asyncio.wait_for(ws.recv(), 10)
                assert not m.startswith(b"L"), "no leave message when a room ends"
        except websockets.exceptions.ConnectionClosed:
            pass
    assert await status_of(port, key) == 403


async def rotate_scenario(port):
    token = sign_in(port)
    key = create_room(port, token, "Rotating")
    a = await join(port, key, "A")
    await recv(a)
    b = await join(port, key, "B")
    await recv(b)
    await recv(b)
    await recv(a)
    assert manage(port, token, key, "rotate") == "303 See Other"
    assert await closed_without_message(a)
    assert await closed_without_message(b)
    assert await status_of(port, key) == 403


def test_relay():
    with Server() as srv:
        asyncio.run(scenario(srv.port))


def test_replace_key_disconnects_everyone():
    with Server() as srv:
        asyncio.run(rotate_scenario(srv.port))


def test_leave_notice_to_an_earlier_member_at_once():
    """The member that stays holds the lower table index (it connected
    first), so its interest for the pass that closes the leaver is set while
    nothing is queued for it yet. It must get "L" at once, not at the
    server's one-second tick. The check compares against that tick: a
    notice held for it takes at least 1 s, a prompt one a few ms, and the
    fastest of three rounds under a quarter of the tick tells them apart
    even on a loaded machine."""
    with Server() as srv:
        key = create_room(srv.port, sign_in(srv.port), "Leaving")
        stay = RawWs(srv.port, key)  # every dashboard connection is closed: this is record 0
        stay.send(b"Nstay")
        assert stay.recv_message() == b"W\x00Leaving"
        waits = []
        for _ in range(3):
            leaver = RawWs(srv.port, key)
            leaver.send(b"Nleaver")
            assert leaver.recv_message() == b"W\x01Leaving"
            assert stay.recv_message() == b"N\x01leaver"
            t0 = time.monotonic()
            leaver.close()
            assert stay.recv_message() == b"L\x01"
            waits.append(time.monotonic() - t0)
        assert min(waits) < 0.25, "leave notices waited for the tick: %r s" % waits


if __name__ == "__main__":
    run([test_relay, test_replace_key_disconnects_everyone, test_leave_notice_to_an_earlier_member_at_once])
