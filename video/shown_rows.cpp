// The window thread's whole decode of a picture the network thread decoded
// only in part. Rare: once per layout change that shows more rows.
#include "video/shown_rows.h"

#include "call/shared_picture.h"
#include "video/frame_codec.h"

namespace orvalen {
namespace {

// The window thread's own decoder, made at its first use and kept for the
// process (a few kilobytes).
FrameCodec* WindowDecoder() {
  static FrameCodec* const codec = [] {
    BeginCodecThread();
    return CreateFrameCodec();
  }();
  return codec;
}

}  // namespace

int HoldPictureRows(ParticipantSlot& slot, PictureRows need) {
  if (need.first >= need.end) return 1;
  if (slot.rows.first <= need.first && slot.rows.end >= need.end) return 1;
  if (slot.jpegLength <= 0) return 0;
  FrameCodec* const codec = WindowDecoder();
  SharedPicture* const picture = TakePicture();
  if (codec == nullptr || picture == nullptr ||
      DecodeJpeg(codec, slot.jpeg, slot.jpegLength, picture) == 0) {
    ReleasePicture(picture);
    return 0;
  }
  // Released under the lock: this is the window's own paint, and the
  // back buffer usually holds the old picture still, so this only counts.
  ReleasePicture(StoreSlotPicture(slot, picture));
  return 1;
}

}  // namespace orvalen
