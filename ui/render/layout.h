// Geometry and colour decisions of the painters, as pure functions of their
// arguments: the tile grid, tile rectangles, the control bar, picture
// destinations, tags, pills, the call status text and the button looks.
// Nothing here draws; the painters (and the window's layout code) call these.
#pragma once
#include <cstdint>

#include "call/call_state.h"
#include "ui/render/surface.h"

namespace orvalen {

// The join screen's card, centred in the client area; the fields and
// buttons sit on it (ui/window/controls.cpp places them).
constexpr int32_t kJoinCardWidth = 474;   // units
constexpr int32_t kJoinCardHeight = 408;  // units

struct TileGrid {
  int32_t rows;
  int32_t columns;
};

// Rows and columns for `count` tiles in width x height: scores every row
// count (large cells, 16:9 cells, few empty cells) in 32-bit float with a
// relative tie tolerance settled by a landscape/portrait preference.
// 1 x 1 when count, width or height is not positive.
[[nodiscard]] TileGrid ChooseTileGrid(int32_t count, int32_t width, int32_t height);

// Score of one candidate row count, as ChooseTileGrid computes it; exposed
// so the worked scores can be checked.
[[nodiscard]] float TileGridScore(int32_t count, int32_t rows, int32_t width, int32_t height);

// Rectangle of tile `index` (row by row) in the grid; later tiles give up
// s(2) at their left or top edge as the gap.
[[nodiscard]] Rect TileRect(int32_t index, TileGrid grid, int32_t width, int32_t height,
                            int32_t dpi);

// Control bar: the wide width set applies when clientWidth >= s(705).
constexpr int32_t kWideBarThreshold = 705;  // units
[[nodiscard]] bool ControlBarIsWide(int32_t clientWidth, int32_t dpi);
// Width in units of the call-screen button `id` (5..9); 0 for other ids.
[[nodiscard]] int32_t ControlBarButtonWidth(int32_t id, bool wide);
[[nodiscard]] Rect ControlBarRect(int32_t clientWidth, int32_t dpi);

// Where the 480 x 360 picture goes in `tile`, as a rectangle that may
// overhang the tile: cropped to fill (fitVideo 0) or whole with bars (1).
[[nodiscard]] Rect TilePictureDest(const Rect& tile, int32_t fitVideo);

// Radius of the placeholder's inner disk: min(w, h) / 5, at most s(44).
[[nodiscard]] int32_t PlaceholderRadius(const Rect& tile, int32_t dpi);

// Name tag of a tile whose text is `textWidth` pixels wide.
[[nodiscard]] Rect NameTagRect(const Rect& tile, int32_t textWidth, int32_t dpi);

// Picture-in-picture rectangle of the local preview in a W x H client area.
[[nodiscard]] Rect PictureInPictureRect(int32_t width, int32_t height, int32_t dpi);

// Status pill of a text `textWidth` wide next to (or below) the bar `bar`.
[[nodiscard]] Rect StatusPillRect(int32_t textWidth, int32_t width, const Rect& bar, int32_t dpi);

// Notice under the pill `pill` and the bar `bar`.
[[nodiscard]] Rect NoticeRect(int32_t width, const Rect& pill, const Rect& bar, int32_t dpi);

// The call clock text "M:SS    /    N of 4    /    title" into `out` of
// `outUnits` units (zero-terminated, truncated to fit). Returns the units
// written before the terminator.
constexpr int32_t kStatusTextUnits = 128;
int32_t FormatCallStatus(char16_t* out, int32_t outUnits, uint32_t seconds, int32_t people,
                         const char16_t* title);

// Owner-drawn button state bits; the values are Win32's ODS_* bits so the
// Windows shell can pass DRAWITEMSTRUCT.itemState unchanged.
constexpr uint32_t kButtonSelected = 0x0001;  // pressed
constexpr uint32_t kButtonDisabled = 0x0004;
constexpr uint32_t kButtonFocus = 0x0010;
constexpr uint32_t kButtonNoFocusRect = 0x0200;  // focus not to be shown

enum class ButtonRole : int32_t { kIdle = 0, kActive, kDanger };

struct ButtonLook {
  ButtonRole role;
  bool hot;        // hovered or showing the focus
  bool showFocus;  // focus underline wanted
  Color outline;
  Color text;
  Color fill;
};

// Role and colours of button `id` in state `itemState` (kButton* bits).
[[nodiscard]] ButtonLook ChooseButtonLook(int32_t id, uint32_t itemState, bool hover, bool cameraOn,
                                          bool microphoneOn);

// Compact layout (caption only): narrow window and a control-bar button.
[[nodiscard]] bool ButtonIsCompact(int32_t id, int32_t clientWidth, int32_t dpi);

// Slot indices of the tiles in grid order and whether the preview goes
// picture-in-picture; call.lock held by the caller. Returns the tile count.
struct TileList {
  int32_t slots[kSlotCount];
  int32_t count;
  int32_t remote;  // n: remote participants present
  bool pictureInPicture;
};
[[nodiscard]] TileList MakeTileList(const CallState& call);

// True when `status` is shown as a notice on the call screen: not empty and
// neither kTextConnected nor kTextConnecting.
[[nodiscard]] bool IsCallNotice(const char16_t* status);

// The initial of `name`: its first UTF-16 unit, with the second when the
// first is a high surrogate. Writes at most 2 units and a terminator.
void NameInitial(const char16_t* name, char16_t out[3]);

}  // namespace orvalen
