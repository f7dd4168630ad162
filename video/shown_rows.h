// The window's side of decoding only the picture rows a tile shows: the
// network thread decodes a remote picture's shown rows (CallState::shownRows)
// and keeps its JPEG; when the window needs rows it lacks (the layout
// changed), it decodes the picture whole here before drawing it.
#pragma once

#include "call/call_state.h"

namespace orvalen {

// Window thread, under gCallState.lock, before it draws `slot`'s picture
// for a tile that reads picture rows `need`. Returns 1 when the slot's
// picture holds those rows: at once, or after it was decoded whole from the
// slot's JPEG into a new picture (stored with StoreSlotPicture: a new
// serial, rows all). Returns 0 when it cannot be had (the file does not
// decode whole, memory out): the tile then shows no picture until the next.
[[nodiscard]] int HoldPictureRows(ParticipantSlot& slot, PictureRows need);

}  // namespace orvalen
