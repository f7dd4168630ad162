// The benchmarks' full call (see render_house.h).
#include "tests/bench/render_house.h"

#include "tests/render_snapshots/test_pictures.h"

namespace orvalen {

// Fills one static call and returns its address. Each use writes the same names, pictures and
// flags over it again, so callers share one object and must not free it.
CallState* FullHouse() {
  static CallState call;
  const char16_t* names[kRemoteSlots] = {u"Ana", u"Lee", u"Mira", u"Zoë"};
  const TestPicture pictures[kRemoteSlots] = {TestPicture::kPortrait, TestPicture::kLandscape,
                                              TestPicture::kBars, TestPicture::kPortrait};
  for (int i = 0; i < kRemoteSlots; ++i) {
    // The terminating zero is not copied, so the name's end rests on what the slot already holds.
    for (int k = 0; names[i][k] != 0; ++k) call.slots[i].name[k] = names[i][k];
    SetTestPicture(call.slots[i], pictures[i]);
  }
  SetTestPicture(call.slots[kPreviewSlot], TestPicture::kLandscape);
  const char16_t title[] = u"Design review";
  for (int k = 0; title[k] != 0; ++k) call.roomTitle[k] = title[k];
  call.connected = 1;
  call.cameraOn = 1;
  call.microphoneOn = 1;
  return &call;
}

}  // namespace orvalen
