// Writes PNG pictures of what the window paints: the join screen, the call
// screen with 0 to 3 others (test pictures in some tiles), a narrow call
// screen while connecting, and every owner-drawn button state, so anyone can
// look at the result. Usage: render_snapshots <output folder>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "call/call_state.h"
#include "tests/render_snapshots/test_pictures.h"
#include "ui/render/call_screen.h"
#include "ui/render/join_screen.h"
#include "ui/render/layout.h"
#include "ui/render/owner_button.h"
#include "ui/render/palette.h"
#include "ui/render/surface_cairo.h"

// Fontconfig keeps its font cache for the life of the process on purpose;
// the leak checker of the debug build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace orvalen {
namespace {

const char* gOut = "build/snapshots";
// Counts the pictures that passed the read-back in Save, not the files written.
int gWritten = 0;
constexpr size_t kMinColours = 12;  // fewer means something was not drawn

// Writes the surface, then judges the file rather than the surface, so an encoding fault fails
// too. A rejected picture stays on disk to be looked at. The caller keeps ownership of `s`.
bool Save(Surface* s, const char* name) {
  char path[1024];
  std::snprintf(path, sizeof path, "%s/%s", gOut, name);
  if (!WriteSurfacePng(*s, path)) {
    std::fprintf(stderr, "render_snapshots: cannot write %s\n", path);
    return false;
  }
  // Read the file back: it must decode to the same size and show a real
  // picture (many colours), not an empty or one-colour image.
  cairo_surface_t* back = cairo_image_surface_create_from_png(path);
  // Cairo returns an error surface instead of null for an unreadable file, so the status is what
  // tells, and the destroy below is right on every path.
  bool ok = cairo_surface_status(back) == CAIRO_STATUS_SUCCESS;
  cairo_surface_t* image = SurfaceImage(*s);
  const int32_t w = cairo_image_surface_get_width(image);
  const int32_t h = cairo_image_surface_get_height(image);
  // The pixel loops below walk the file's data with the size of the original, so they may run only
  // once both sizes are known to match.
  if (ok)
    ok = cairo_image_surface_get_width(back) == w && cairo_image_surface_get_height(back) == h;
  size_t colours = 0;
  if (ok) {
    std::unordered_set<uint32_t> seen;
    const uint8_t* data = cairo_image_surface_get_data(back);
    // The stride is in bytes and can be larger than w * 4, so each row is found from the byte
    // pointer before the cast.
    const int32_t stride = cairo_image_surface_get_stride(back);
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      // The mask drops the top byte, so pixels that differ only in alpha count as one colour.
      for (int32_t x = 0; x < w; ++x) seen.insert(row[x] & 0xFFFFFFu);
    }
    colours = seen.size();
    ok = colours >= kMinColours;
  }
  cairo_surface_destroy(back);
  if (!ok) {
    std::fprintf(stderr,
                 "render_snapshots: %s does not read back as a %dx%d picture (%zu colours)\n", path,
                 w, h, colours);
    return false;
  }
  ++gWritten;
  return true;
}

// Copies at most 64 UTF-16 units and the terminator, so the slot's array must hold 65. Units are
// not characters: the emoji in "\U0001F600 Zoë" takes two, which makes that name six units long.
void SetName(ParticipantSlot& slot, const char16_t* name) {
  size_t i = 0;
  for (; name[i] != 0 && i < 64; ++i) slot.name[i] = name[i];
  slot.name[i] = 0;
}

// Same copy with a limit of 63 units and the terminator; the longest title used here has 43.
void SetTitle(CallState& call, const char16_t* title) {
  size_t i = 0;
  for (; title[i] != 0 && i < 63; ++i) call.roomTitle[i] = title[i];
  call.roomTitle[i] = 0;
}

// Clears just the fields that the call screens set. Everything else in the slots stays as it was,
// and the PaintState is not touched, so its settings carry over to the next screen unless they are
// changed there.
void ResetCall(CallState& call) {
  for (ParticipantSlot& slot : call.slots) {
    slot.name[0] = 0;
    slot.hasVideo = 0;
  }
  call.roomTitle[0] = 0;
  call.connected = 0;
  call.cameraOn = 0;
  call.microphoneOn = 0;
}

// The five call buttons where the window's layout places them on the bar.
void DrawBarButtons(Surface& s, const PaintState& ws, const CallState& call) {
  const int32_t dpi = ws.dpi;
  const bool wide = ControlBarIsWide(ws.clientWidth, dpi);
  const Rect bar = ControlBarRect(ws.clientWidth, dpi);
  const int32_t order[5] = {kMicrophoneButton, kCameraButton, kFitButton, kFullScreenButton,
                            kLeaveButton};
  // x runs along the bar: each button starts where the last one ended plus a scaled gap of 6.
  int32_t x = bar.left + ScaleForDpi(8, dpi);
  const int32_t y = bar.top + ScaleForDpi(8, dpi);
  for (int32_t id : order) {
    const int32_t w = ScaleForDpi(ControlBarButtonWidth(id, wide), dpi);
    const char16_t* caption = u"";
    switch (id) {
      case kCameraButton:
        caption = call.cameraOn ? u"Stop video" : u"Start video";
        break;
      case kMicrophoneButton:
        caption = call.microphoneOn ? u"Mute" : u"Unmute";
        break;
      case kLeaveButton:
        caption = u"Leave";
        break;
      case kFitButton:
        caption = ws.fitVideo ? u"Fill" : u"Fit";
        break;
      case kFullScreenButton:
        caption = ws.fullScreen ? u"Restore" : u"Full screen";
        break;
    }
    // Before the connection is up only the camera and microphone buttons are drawn disabled; Leave
    // and the two view buttons stay enabled.
    const uint32_t state =
        call.connected ? 0 : (id == kCameraButton || id == kMicrophoneButton ? kButtonDisabled : 0);
    OwnerButtonItem item = {id, state, false, {x, y, x + w, y + ScaleForDpi(40, dpi)}, caption};
    DrawOwnerButton(s, ws.dpi, item, ws, call);
    x += w + ScaleForDpi(6, dpi);
  }
}

// The join screen with the two buttons and sample field text where the
// window's controls sit.
bool JoinScreen(CallState& call, int32_t w, int32_t h, int32_t dpi, int32_t focus,
                const char16_t* status, const char* name) {
  PaintState ws{};
  ws.clientWidth = w;
  ws.clientHeight = h;
  ws.dpi = dpi;
  ws.statusText = status;
  Surface* window = CreateImageSurface(w, h, dpi);
  if (window == nullptr) return false;
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, call, focus, false, 0);
  auto S = [dpi](int32_t n) { return ScaleForDpi(n, dpi); };
  // These offsets repeat the card's layout by hand and must follow it when it changes. Between
  // side margins of 32 the card of 474 has 410 left, which the buttons fill as 241 + 10 + 159 and
  // the text as 13 + 384 + 13.
  const int32_t cardLeft = (w - S(474)) / 2;
  const int32_t cardTop = (h - S(408)) / 2;
  const int32_t x0 = cardLeft + S(32);
  SurfaceText(*window, u"Mira",
              {x0 + S(13), cardTop + S(139), x0 + S(13) + S(384), cardTop + S(139) + S(24)},
              FontId::kBody, ColorText, TextAlign::kLeft);
  SurfaceText(*window, u"3f9c0a7e12b44d6f8a1c5e0b9d2f7a63",
              {x0 + S(13), cardTop + S(221), x0 + S(13) + S(384), cardTop + S(221) + S(24)},
              FontId::kKey, ColorText, TextAlign::kLeft);
  OwnerButtonItem join = {kJoinButton,
                          0,
                          false,
                          {x0, cardTop + S(289), x0 + S(241), cardTop + S(289) + S(46)},
                          u"Join room"};
  OwnerButtonItem admin = {
      kAdminButton,
      0,
      false,
      {x0 + S(251), cardTop + S(289), x0 + S(251) + S(159), cardTop + S(289) + S(46)},
      u"Room admin"};
  DrawOwnerButton(*window, ws.dpi, join, ws, call);
  DrawOwnerButton(*window, ws.dpi, admin, ws, call);
  const bool ok = Save(window, name);
  // The release needs `ws`, so it must come before that local goes away. The early return above
  // has painted nothing and has nothing to release.
  ReleaseBackBuffer(ws);
  DestroySurface(window);
  return ok;
}

// `ws` is taken by value: the call fields set here, and anything painting stores in it, stay in
// this copy, so the caller can go on to a window of another size.
bool CallScreen(CallState& call, PaintState ws, const char* name) {
  Surface* window = CreateImageSurface(ws.clientWidth, ws.clientHeight, ws.dpi);
  if (window == nullptr) return false;
  ws.inCall = 1;
  ws.callClockStart = 1000;
  // The time is passed in, not read from a clock: 76000 against a start of 1000 is a call of 75
  // seconds on every run.
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, call, 0, false,
              1000 + 75 * 1000);
  DrawBarButtons(*window, ws, call);
  const bool ok = Save(window, name);
  ReleaseBackBuffer(ws);
  DestroySurface(window);
  return ok;
}

// Each block changes only what differs from the screen before it, so the order matters between two
// calls of ResetCall. A failed screen does not stop the later ones, since &= always evaluates its
// right side.
bool CallScreens(CallState& call) {
  PaintState ws{};
  ws.clientWidth = 1280;
  ws.clientHeight = 720;
  ws.dpi = 96;
  ws.statusText = u"";
  bool ok = true;

  ResetCall(call);
  call.connected = 1;
  call.cameraOn = 1;
  SetTitle(call, u"Design review");
  SetTestPicture(call.slots[kPreviewSlot], TestPicture::kLandscape);
  ok &= CallScreen(call, ws, "call_alone.png");

  SetName(call.slots[1], u"Ana Souza");
  SetTestPicture(call.slots[1], TestPicture::kPortrait);
  call.microphoneOn = 1;
  ok &= CallScreen(call, ws, "call_one_other.png");

  // This participant gets no test picture, which puts a tile with only a name beside one with a
  // picture.
  SetName(call.slots[2], u"lee");
  call.cameraOn = 0;
  ws.statusText = u"Muted";
  call.microphoneOn = 0;
  ok &= CallScreen(call, ws, "call_two_others.png");

  // Slot 0 joins and slot 2 is renamed, to draw names with a surrogate pair, an accented letter
  // and Chinese characters.
  SetName(call.slots[0], u"\U0001F600 Zoë");
  SetName(call.slots[2], u"王小明");
  SetTestPicture(call.slots[0], TestPicture::kBars);
  call.cameraOn = 1;
  ws.fitVideo = 1;
  ws.statusText = u"";
  ok &= CallScreen(call, ws, "call_three_others_fit.png");

  // The reset leaves `connected` at 0, which gives the disabled buttons; `fitVideo` is still 1
  // from the screen before.
  ResetCall(call);
  call.cameraOn = 1;
  ws.clientWidth = 800;
  ws.clientHeight = 500;
  ws.statusText = u"Connection lost. Reconnecting...";
  ok &= CallScreen(call, ws, "call_800x500_connecting.png");

  ResetCall(call);
  call.connected = 1;
  SetTitle(call, u"Weekly planning with the whole product team");
  SetName(call.slots[0], u"Ana");
  SetTestPicture(call.slots[0], TestPicture::kLandscape);
  // Starting from a new state drops `fitVideo`, so size, dpi and status text must all be set
  // again. At 144 dpi, 1920x1080 is the same layout size as 1280x720 at 96.
  ws = PaintState{};
  ws.clientWidth = 1920;
  ws.clientHeight = 1080;
  ws.dpi = 144;
  ws.statusText = u"Camera off";
  ok &= CallScreen(call, ws, "call_one_other_144dpi.png");
  return ok;
}

// Every role and state of every button, one row per button, at 96 dpi in a
// wide window and (last rows) the compact captions of a narrow one.
bool Buttons(CallState& call) {
  struct Variant {
    const char16_t* label;
    uint32_t state;
    bool hover;
  };
  // The number five is repeated in the sheet's width and in both loops over `v`, so a new variant
  // needs all three changed. Pressed also has hover set, as a mouse press happens over the button.
  const Variant variants[] = {
      {u"idle", 0, false},
      {u"hover", 0, true},
      {u"focus", kButtonFocus, false},
      {u"pressed", kButtonSelected, true},
      {u"disabled", kButtonDisabled, false},
  };
  struct Row {
    int32_t id;
    const char16_t* caption;
    bool cameraOn;
    bool microphoneOn;
    int32_t width;
  };
  const Row rows[] = {
      {kJoinButton, u"Join room", false, false, 241},
      {kAdminButton, u"Room admin", false, false, 159},
      {kCameraButton, u"Start video", false, false, 128},
      {kCameraButton, u"Stop video", true, false, 128},
      {kMicrophoneButton, u"Unmute", false, false, 116},
      {kMicrophoneButton, u"Mute", false, true, 116},
      {kLeaveButton, u"Leave", false, false, 94},
      {kFitButton, u"Fit", false, false, 105},
      {kFullScreenButton, u"Full screen", false, false, 143},
      {kFullScreenButton, u"Restore", false, false, 143},
  };
  constexpr int32_t kCell = 270;
  constexpr int32_t kRowH = 60;
  constexpr int32_t kLabelW = 110;
  const int32_t w = kLabelW + 5 * kCell;
  // Ten rows give 30 + 60 * 12 = 750: the caption line, the rows, and two more row heights for the
  // narrow row and space below it.
  const int32_t h = 30 + kRowH * (static_cast<int32_t>(std::size(rows)) + 2);
  Surface* s = CreateImageSurface(w, h, 96);
  if (s == nullptr) return false;
  SurfaceFill(*s, {0, 0, w, h}, ColorPanel);
  PaintState ws{};
  ws.dpi = 96;
  ws.clientWidth = 1280;
  ws.statusText = u"";
  for (int32_t v = 0; v < 5; ++v) {
    SurfaceText(*s, variants[v].label, {kLabelW + v * kCell, 0, kLabelW + (v + 1) * kCell, 30},
                FontId::kLabel, ColorMutedText, TextAlign::kLeft);
  }
  int32_t y = 30;
  for (const Row& row : rows) {
    // The button is drawn from `call` as well as from its caption, so the flags of a row must
    // agree with its text.
    call.cameraOn = row.cameraOn;
    call.microphoneOn = row.microphoneOn;
    // Tells the two full-screen rows apart by their first letter: "Restore" sets the flag, "Full
    // screen" clears it.
    ws.fullScreen = row.caption[0] == u'R' && row.id == kFullScreenButton;
    SurfaceText(*s, row.caption, {8, y, kLabelW, y + 46}, FontId::kLabel, ColorMutedText,
                TextAlign::kLeft);
    for (int32_t v = 0; v < 5; ++v) {
      const int32_t x = kLabelW + v * kCell;
      OwnerButtonItem item = {
          row.id, variants[v].state, variants[v].hover, {x, y, x + row.width, y + 46}, row.caption};
      DrawOwnerButton(*s, ws.dpi, item, ws, call);
    }
    y += kRowH;
  }
  // Narrow window: the control-bar buttons show only their captions.
  ws.clientWidth = 600;
  // The last row above was "Restore" and left this set, while the narrow row shows "Full screen".
  // That row also left camera and microphone off, as the captions below need.
  ws.fullScreen = 0;
  SurfaceText(*s, u"narrow", {8, y, kLabelW, y + 40}, FontId::kLabel, ColorMutedText,
              TextAlign::kLeft);
  int32_t x = kLabelW;
  const Row narrow[] = {{kMicrophoneButton, u"Unmute", false, false, 83},
                        {kCameraButton, u"Start video", false, false, 100},
                        {kFitButton, u"Fit", false, false, 60},
                        {kFullScreenButton, u"Full screen", false, false, 101},
                        {kLeaveButton, u"Leave", false, false, 74}};
  // Places the buttons side by side as on the bar, with starts at 110, 199, 305, 371 and 478.
  for (const Row& row : narrow) {
    OwnerButtonItem item = {row.id, 0, false, {x, y, x + row.width, y + 40}, row.caption};
    DrawOwnerButton(*s, ws.dpi, item, ws, call);
    x += row.width + 6;
  }
  const bool ok = Save(s, "buttons.png");
  DestroySurface(s);
  return ok;
}

}  // namespace
}  // namespace orvalen

int main(int argc, char** argv) {
  using namespace orvalen;
  if (argc > 1) gOut = argv[1];
  // Makes only the last folder of the path. The result is not checked: an existing folder is fine,
  // and one that cannot be made shows up as a failed write in Save.
  mkdir(gOut, 0755);
  static CallState call;  // about 2.7 MB: static, like the process's own
  bool ok = true;
  ok &= JoinScreen(call, 1000, 700, 96, kNameEdit, u"", "join.png");
  // 1500x1050 at 144 dpi is 1000x700 at 96, so both join pictures have the same layout at
  // different scales.
  ok &= JoinScreen(call, 1500, 1050, 144, kKeyEdit, u"Enter a short display name.",
                   "join_status_144dpi.png");
  ok &= CallScreens(call);
  ok &= Buttons(call);
  // A full run reports 9 pictures: two join screens, six call screens and the button sheet.
  std::printf("render_snapshots: %d pictures in %s\n", gWritten, gOut);
  return ok ? 0 : 1;
}
