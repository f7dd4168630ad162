// Node.js reference relay for the relay benchmark, on the `ws` package
// (installed into build/npm by scripts/setup): rooms made by the first key
// seen, the join ("W" to the joiner, "N" both ways), "A"/"V"/"C" relayed
// with the sender's slot, "H" echoed, pictures skipped for a receiver with
// more than 64 KiB buffered and a receiver dropped past 256 KiB. Only what
// server_relay_bench's load needs; figures only.
//   node node_relay.js PORT
'use strict';
const { WebSocketServer } = require('ws');

const port = Number(process.argv[2]);
const rooms = new Map(); // key -> four members (null where free)
const kVideoSkipBytes = 65536;
const kQueueBytes = 262144;

const wss = new WebSocketServer({
  host: '127.0.0.1',
  port,
  path: '/call',
  maxPayload: 65537,
  perMessageDeflate: false,
  skipUTF8Validation: true,
  verifyClient: (info) => /^Bearer [0-9a-f]{32}$/.test(info.req.headers.authorization || ''),
});

function frame(kind, slot, data) {
  const out = Buffer.allocUnsafe(2 + (data ? data.length : 0));
  out[0] = kind;
  out[1] = slot;
  if (data) data.copy(out, 2);
  return out;
}

wss.on('connection', (ws, req) => {
  const key = req.headers.authorization.slice(7);
  let room = rooms.get(key);
  if (!room) {
    room = [null, null, null, null];
    rooms.set(key, room);
  }
  const slot = room.indexOf(null);
  if (slot < 0) {
    ws.terminate();
    return;
  }
  room[slot] = ws;
  ws.slot = slot;
  ws.joined = false;
  const others = () => room.filter((r) => r !== null && r !== ws && r.joined);
  ws.on('message', (data) => {
    const kind = data[0];
    if (kind === 0x4e && !ws.joined) { // N
      ws.joined = true;
      ws.send(frame(0x57, slot, null));
      for (const o of others()) ws.send(frame(0x4e, o.slot, null));
      const out = frame(0x4e, slot, data.subarray(1));
      for (const r of others()) r.send(out);
    } else if (kind === 0x48) { // H
      ws.send(frame(0x48, slot, null));
    } else if (ws.joined && (kind === 0x41 || kind === 0x56 || kind === 0x43)) { // A V C
      const out = frame(kind, slot, data.subarray(1));
      for (const r of others()) {
        if (r.bufferedAmount > kQueueBytes) {
          r.terminate();
        } else if (kind !== 0x56 || r.bufferedAmount <= kVideoSkipBytes) {
          r.send(out);
        }
      }
    }
  });
  ws.on('close', () => {
    if (room[slot] === ws) room[slot] = null;
  });
});
