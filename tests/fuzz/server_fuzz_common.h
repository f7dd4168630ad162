// Set-up shared by the server's fuzz targets: the real table, one room with
// two joined receivers, and a fresh record 0 for each input.
#pragma once
#include <cstdlib>
#include <cstring>

#include "server/connection.h"
#include "server/relay.h"
#include "server/rooms.h"

namespace orvalen::fuzz {

inline Room* gFuzzRoom = nullptr;

inline void PrepareServer() {
  if (gConnections == nullptr) {
    if (!AllocateConnections()) abort();
    gSettings.adminPassword = "fuzz-admin-password-0123";
  }
  ResetRooms();
  gFuzzRoom = CreateRoom("Fuzz room");
  for (int i = 1; i <= 2; ++i) {
    Connection& r = gConnections[i];
    memset(&r, 0, offsetof(Connection, rxBuffer));
    r.socket = kNoSocket;
    r.inUse = 1;
    EnterRoom(r, gFuzzRoom, i);
    r.displayName[0] = 'r';
    r.displayName[1] = 0;
    r.downloadFile = kNoFile;
  }
}

inline Connection& FreshConnection() {
  Connection& c = gConnections[0];
  memset(&c, 0, offsetof(Connection, rxBuffer));
  c.socket = kNoSocket;
  c.inUse = 1;
  c.downloadFile = kNoFile;
  c.displayName[0] = 0;
  return c;
}

// The invariants every handler must keep, whatever the input.
inline void CheckRecord(const Connection& c) {
  if (c.rxLen < 0 || static_cast<size_t>(c.rxLen) >= kRxBufferBytes) abort();
  if (c.txLen < 0 || static_cast<size_t>(c.txLen) > kTxBufferBytes) abort();
  if (c.txOffset < 0 || static_cast<size_t>(c.txOffset) + c.txLen > kTxBufferBytes) abort();
  if (c.msgLen < 0 || static_cast<size_t>(c.msgLen) > kMsgBufferBytes) abort();
  if (c.room != nullptr && (c.slot < 0 || c.slot > 3)) abort();
}

}  // namespace orvalen::fuzz
