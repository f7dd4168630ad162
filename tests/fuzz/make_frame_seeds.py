"""Writes the large seeds of server_frames_fuzz into its corpus folder:
pictures of 65536 bytes in the 10-byte header form, whole and fragmented,
the message size limit and one over it, and enough audio behind a picture to
overflow a receiver's 256 KiB queue, with and without draining between
pieces. Byte 0 and byte 1 of each seed are the target's control bytes.
  /usr/bin/python3 tests/fuzz/make_frame_seeds.py"""
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "server_frames_fuzz")
JOINED, WHOLE_PIECE = 0x80, 0x7F  # sender joined; pieces of 2033 bytes
rng = random.Random(14)


def frame(payload, opcode=2, fin=True):
    n = len(payload)
    first = (0x80 if fin else 0) | opcode
    if n < 126:
        head = struct.pack("!BB", first, 0x80 | n)
    elif n < 65536:
        head = struct.pack("!BBH", first, 0x80 | 126, n)
    else:
        head = struct.pack("!BBQ", first, 0x80 | 127, n)
    mask = bytes(rng.randrange(256) for _ in range(4))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def picture(size=65536):
    return b"V\xff\xd8" + bytes(rng.randrange(256) for _ in range(size - 2))


AUDIO = b"A" + bytes(range(256)) * 5


def fragments(message, parts):
    step = len(message) // parts
    pieces = [message[i * step:(i + 1) * step] for i in range(parts - 1)] + [message[(parts - 1) * step:]]
    return b"".join(frame(p, opcode=2 if i == 0 else 0, fin=i == parts - 1) for i, p in enumerate(pieces))


seeds = {
    # A full-size picture, then audio until the receivers' queues overflow.
    "overflow-no-drain": bytes((JOINED | WHOLE_PIECE, 0)) + frame(picture()) + frame(AUDIO) * 200,
    # Pictures and audio while the receivers send 1 KiB per piece, less
    # than arrives: the queue grows while its front moves on, so it is
    # compacted; pictures are skipped while more than 64 KiB wait.
    "compaction-drain-1k": bytes((JOINED | WHOLE_PIECE, 1)) + frame(picture()) +
    frame(AUDIO) * 100 + frame(picture(4096)) + frame(AUDIO) * 90,
    # A picture in three fragments with audio behind it, receivers drained.
    "fragmented-picture": bytes((JOINED | 0x20, 255)) + fragments(picture(), 3) + frame(AUDIO) * 4,
    # The largest accepted message, then one byte more (the connection ends).
    "limit-and-one-over": bytes((JOINED | WHOLE_PIECE, 255)) + frame(picture(65536)) +
    frame(picture(65537)),
    # The 2-byte length form at its top, 65535 bytes.
    "two-byte-length-top": bytes((JOINED | WHOLE_PIECE, 255)) + frame(picture(65534)),
    # Not yet joined: the join, then a large picture.
    "join-then-picture": bytes((WHOLE_PIECE, 255)) + frame(b"NFuzzer") + frame(picture()),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    assert len(data) <= 327680, (name, len(data))
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    print(name, len(data))
