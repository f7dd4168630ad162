// The window's accessible description and its live region. Names follow
// what is painted: the captions, the fields' labels in sentence case (the
// painted labels are upper case, which screen readers would spell out), the
// status line, the pill's people count and room title, the tiles' names.
#include "ui/window/accessibility.h"

#include <mutex>

#include "call/status_texts.h"
#include "ui/render/layout.h"
#include "ui/window/controls.h"
#include "ui/window/window_texts.h"

namespace orvalen {
namespace {

constexpr char16_t kNameDisplayName[] = u"Display name";
constexpr char16_t kNameSessionKey[] = u"Session key";
constexpr char16_t kCameraOffSuffix[] = u", camera off";
constexpr char16_t kPeopleOfFour[] = u" of 4";
constexpr char16_t kTitleSeparator[] = u", ";

// Appends `text` to the name at *length, cut so the terminator always fits.
void Append(char16_t* name, int32_t* length, const char16_t* text) {
  while (*text != 0 && *length < kAccessibleNameUnits - 1) name[(*length)++] = *text++;
  name[*length] = 0;
}

void SetName(AccessibleElement* e, const char16_t* text) {
  int32_t length = 0;
  e->name[0] = 0;
  Append(e->name, &length, text);
}

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool SameElement(const AccessibleElement& a, const AccessibleElement& b) {
  return a.role == b.role && a.shown == b.shown && a.enabled == b.enabled &&
         a.toggled == b.toggled && SameText(a.name, b.name) &&
         SameText(a.description, b.description) && a.place.x == b.place.x &&
         a.place.y == b.place.y && a.place.width == b.place.width &&
         a.place.height == b.place.height;
}

AccessibleElement Blank(AccessibleRole role, int32_t shown) {
  AccessibleElement e{};
  e.role = role;
  e.shown = shown;
  e.enabled = 1;
  e.description = u"";
  return e;
}

void DescribeControls(const WindowState& ws, const CallState& call, const char16_t* const* captions,
                      AccessibleWindow* out) {
  const int32_t join = ws.inCall == 0 ? 1 : 0;
  const int32_t inCall = 1 - join;
  for (int32_t id : {kNameEdit, kKeyEdit}) {
    AccessibleElement& e = out->elements[id];
    e = Blank(AccessibleRole::kTextField, join);
    SetName(&e, id == kNameEdit ? kNameDisplayName : kNameSessionKey);
    // Described by the line under the form: the hint, or the status that
    // replaced it (a refusal is then heard with the field it is about).
    e.description = ws.statusText[0] != 0 ? ws.statusText : kTextJoinHint;
  }
  for (int32_t id = kJoinButton; id <= kFullScreenButton; ++id) {
    const bool toggle = id == kCameraButton || id == kMicrophoneButton;
    AccessibleElement& e = out->elements[id];
    e = Blank(toggle ? AccessibleRole::kToggleButton : AccessibleRole::kButton,
              id <= kAdminButton ? join : inCall);
    SetName(&e, captions[id] != nullptr ? captions[id] : u"");
  }
  // The switches work only between the welcome and Leave, as their buttons.
  const int32_t switches = call.connected.load() == 1 && call.leaveRequested.load() == 0 ? 1 : 0;
  out->elements[kCameraButton].enabled = switches;
  out->elements[kMicrophoneButton].enabled = switches;
  out->elements[kCameraButton].toggled = call.cameraOn.load() == 1 ? 1 : 0;
  out->elements[kMicrophoneButton].toggled = call.microphoneOn.load() == 1 ? 1 : 0;
}

// The status line of the join screen shows the hint while there is no
// status; the call screen's notice area holds the latest status (also the
// ones it does not paint as a notice, "Connected" and "Connecting...") and
// leaves the tree when it is cleared.
void DescribeStatus(const WindowState& ws, AccessibleWindow* out) {
  const bool empty = ws.statusText[0] == 0;
  AccessibleElement& e = out->elements[kStatusElement];
  if (ws.inCall == 0) {
    e = Blank(AccessibleRole::kStatus, 1);
    SetName(&e, empty ? kTextJoinHint : ws.statusText);
  } else {
    e = Blank(AccessibleRole::kStatus, empty ? 0 : 1);
    SetName(&e, ws.statusText);
  }
}

void FormatPeople(char16_t* name, int32_t* length, int32_t people) {
  char16_t digits[12];
  int32_t n = 0;
  uint32_t v = people < 0 ? 0u : static_cast<uint32_t>(people);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  char16_t text[13];
  for (int32_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  Append(name, length, text);
  Append(name, length, kPeopleOfFour);
}

void DescribeCall(const WindowState& ws, CallState& call, AccessibleWindow* out) {
  const int32_t inCall = ws.inCall == 1 ? 1 : 0;
  AccessibleElement& summary = out->elements[kCallSummaryElement];
  summary = Blank(AccessibleRole::kText, inCall);
  std::lock_guard<std::mutex> hold(call.lock);
  const TileList list = MakeTileList(call);
  if (call.connected.load() == 1) {
    int32_t length = 0;
    FormatPeople(summary.name, &length, list.remote + 1);
    if (call.roomTitle[0] != 0) {
      Append(summary.name, &length, kTitleSeparator);
      Append(summary.name, &length, call.roomTitle);
    }
  } else {
    SetName(&summary, kTextConnecting);  // as the pill reads before the welcome
  }
  const TileGrid grid = ChooseTileGrid(list.count, ws.clientWidth, ws.clientHeight);
  for (int32_t slot = 0; slot < kRemoteSlots; ++slot) {
    AccessibleElement& tile = out->elements[kFirstTileElement + slot];
    tile = Blank(AccessibleRole::kTile, 0);
    if (inCall == 0 || call.slots[slot].name[0] == 0) continue;
    tile.shown = 1;
    int32_t length = 0;
    Append(tile.name, &length, call.slots[slot].name);
    if (call.slots[slot].hasVideo == 0) Append(tile.name, &length, kCameraOffSuffix);
    for (int32_t k = 0; k < list.count; ++k) {
      if (list.slots[k] != slot) continue;
      const Rect r = TileRect(k, grid, ws.clientWidth, ws.clientHeight, ws.dpi);
      tile.place = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
  }
}

struct AccessibilityRecord {
  AccessibleWindow published;  // what the platform was last given
  LiveRegion live;
};

AccessibilityRecord gAccessibility;  // window thread only

}  // namespace

void DescribeWindow(const WindowState& ws, CallState& call, const char16_t* const* captions,
                    AccessibleWindow* out) {
  out->elements[0] = Blank(AccessibleRole::kNone, 0);
  DescribeControls(ws, call, captions, out);
  DescribeStatus(ws, out);
  DescribeCall(ws, call, out);
}

void NoteUserAction(LiveRegion* live) { live->armed = 1; }

const char16_t* NextAnnouncement(LiveRegion* live, const char16_t* statusText, int32_t posted) {
  const bool same = SameText(live->last, statusText);
  if (statusText[0] == 0) {
    live->last[0] = 0;
    return nullptr;
  }
  if (same && (posted == 0 || live->armed == 0)) return nullptr;
  int32_t length = 0;
  live->last[0] = 0;
  Append(live->last, &length, statusText);
  live->armed = 0;
  return statusText;
}

void SyncAccessibility(int32_t posted) {
  char16_t captions[kControlSlots][kCaptionReadUnits] = {};
  const char16_t* captionOf[kControlSlots] = {};
  for (int32_t id = kJoinButton; id < kControlSlots; ++id) {
    (void)ReadControlText(id, captions[id], kCaptionReadUnits);
    captionOf[id] = captions[id];
  }
  // Static: the description is a few kilobytes, and a sync runs every
  // second in a call.
  static AccessibleWindow now;
  DescribeWindow(gWindowState, gCallState, captionOf, &now);
  for (int32_t element = 1; element < kAccessibleElements; ++element) {
    const AccessibleElement& e = now.elements[element];
    if (SameElement(e, gAccessibility.published.elements[element])) continue;
    gAccessibility.published.elements[element] = e;
    PublishAccessibleElement(element, e);
  }
  const char16_t* say = NextAnnouncement(&gAccessibility.live, gWindowState.statusText, posted);
  if (say != nullptr) AnnounceStatus(say);
}

void ResetAccessibility() { gAccessibility = AccessibilityRecord{}; }

void NoteAccessibleUserAction() { NoteUserAction(&gAccessibility.live); }

}  // namespace orvalen
