// What a screen reader is told about the window, written once for every
// platform: for each control and each piece of painted information its role,
// name, description and states, derived from WindowState, CallState and the
// captions; and which status texts are announced. The platform binds the
// result to its accessibility API (accessibility_gtk.cpp, the Win32 file);
// it never decides a name or a state itself. Window thread only.
#pragma once
#include <cstdint>

#include "call/call_state.h"
#include "ui/window/window_shell.h"
#include "ui/window/window_state.h"

namespace orvalen {

// Elements: the nine controls keep their control ids (1 to 9); the painted
// information that has no control of its own follows.
constexpr int32_t kStatusElement = 10;       // status line (join) / notice (call): a live region
constexpr int32_t kCallSummaryElement = 11;  // status pill: people count and room title
constexpr int32_t kFirstTileElement = 12;    // remote tiles, slot 0 at 12 .. slot 3 at 15
constexpr int32_t kAccessibleElements = kFirstTileElement + kRemoteSlots;  // index 0 unused

constexpr int32_t kAccessibleNameUnits = 112;  // a name with its terminator, cut to fit

enum class AccessibleRole : int32_t {
  kNone,          // not described yet
  kTextField,     // an edit field
  kButton,        // a push button
  kToggleButton,  // a push button with an on/off state
  kStatus,        // a live region: each new text is announced
  kText,          // read-only text
  kTile,          // a participant's picture or placeholder
};

struct AccessibleElement {
  AccessibleRole role;
  int32_t shown;                        // 1 = in the tree; hidden elements are left out
  int32_t enabled;                      // 0 = disabled (greyed out, not operable)
  int32_t toggled;                      // kToggleButton: 1 = on (pressed), 0 = off
  char16_t name[kAccessibleNameUnits];  // what is spoken first; terminated
  const char16_t* description;          // static text; "" = none
  ControlRect place;                    // tiles: client pixels; others: 0 (the control's own)
};

struct AccessibleWindow {
  AccessibleElement elements[kAccessibleElements];
};

// The hint under the join form: the fields' description while no status
// replaces it on the screen.
inline constexpr char16_t kTextJoinHint[] = u"Camera and microphone are off when you join.";

// Describes every element for the given state. `captions` holds the buttons'
// current captions by control id (3 to 9; others unused), the text they are
// painted with. Takes call.lock for the participants and the room title.
void DescribeWindow(const WindowState& ws, CallState& call, const char16_t* const* captions,
                    AccessibleWindow* out);

// Which status texts are announced: each new text once; the same text again
// only when it is posted again after the user acted (a second submit with the
// same mistake is answered again; a worker repeating itself is not). An empty
// text is never announced and makes the next text new.
struct LiveRegion {
  char16_t last[kAccessibleNameUnits];  // the text last announced or cleared ("")
  int32_t armed;                        // 1 = the user acted since the last announcement
};

// The user gave a command or submitted the form.
void NoteUserAction(LiveRegion* live);

// Returns the text to announce now (statusText itself) or null. `posted` is
// 1 when the text has just come with a status notice.
[[nodiscard]] const char16_t* NextAnnouncement(LiveRegion* live, const char16_t* statusText,
                                               int32_t posted);

// Brings the platform's accessible objects in line with the window's state:
// describes everything, publishes the elements that changed since the last
// call, then announces a new status text. `posted` as for NextAnnouncement.
// Called by the window logic after each command, notice and timer.
void SyncAccessibility(int32_t posted);

// Forgets what was published, so the next SyncAccessibility publishes every
// element (a new window), and arms nothing.
void ResetAccessibility();

// The window logic's record of a user action, for the live region.
void NoteAccessibleUserAction();

// --- Platform seam, defined once per platform (and by the unit tests' fake)

// Makes element `element`'s accessible object match `a`.
void PublishAccessibleElement(int32_t element, const AccessibleElement& a);

// Makes `text` heard now: called right after the publish of the same sync,
// so the status element already carries it.
void AnnounceStatus(const char16_t* text);

}  // namespace orvalen
