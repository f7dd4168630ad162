// Pure geometry and colour decisions of the painters (see layout.h).
#include "ui/render/layout.h"

#include <algorithm>
#include <cmath>

#include "call/status_texts.h"
#include "ui/render/paint_state.h"
#include "ui/render/palette.h"

namespace orvalen {
namespace {

// Turns window size, dpi and call state into rectangles, text and colours without drawing or
// keeping any state. The tile list gives the count from which a grid is chosen, and that grid then
// places each tile. The control bar is placed first, the status pill is fitted around it, and the
// notice goes below both, so callers compute them in that order. Lengths in units are scaled one
// by one, which keeps rounding consistent between the functions.
constexpr float kCellRatio = 1.7777778f;  // float nearest to 16/9
constexpr float kShapeWeight = 0.35f;
constexpr float kEmptyWeight = 0.6f;
constexpr float kTieTolerance = 1e-4f;  // relative

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

int32_t S(int32_t n, int32_t dpi) { return ScaleForDpi(n, dpi); }

// Appends `text` to out[*len..] while room for a terminator remains.
void Append(char16_t* out, int32_t outUnits, int32_t* len, const char16_t* text) {
  // Stopping one unit short leaves room for the terminator, which the caller writes.
  for (; *text != 0 && *len < outUnits - 1; ++text) out[(*len)++] = *text;
}

void AppendUnsigned(char16_t* out, int32_t outUnits, int32_t* len, uint32_t value,
                    int32_t minDigits) {
  // Ten digits hold the largest 32-bit value, so minDigits must not exceed 10. Digits are gathered
  // lowest first and written out in reverse; 5 with minDigits 2 gives 05, and zero still yields
  // one digit.
  char16_t digits[10];
  int32_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < minDigits) digits[n++] = u'0';
  while (n > 0 && *len < outUnits - 1) out[(*len)++] = digits[--n];
}

}  // namespace

// Scores a layout as cell area times a quality factor, which loses points for cells far from 16:9
// and for empty cells. Taking the absolute logarithm makes twice too wide cost the same as twice
// too narrow. Three tiles in two rows at 1600 x 900 make four 800 x 450 cells: the shape is ideal,
// one empty cell in four costs 0.15, and the score is about 0.85 x 360,000 = 306,000.
float TileGridScore(int32_t count, int32_t rows, int32_t width, int32_t height) {
  const int32_t columns = (count + rows - 1) / rows;
  const int32_t cells = rows * columns;
  const float cw = static_cast<float>(width) / static_cast<float>(columns);
  const float ch = static_cast<float>(height) / static_cast<float>(rows);
  const float area = cw * ch;
  const float quotient = (cw / ch) / kCellRatio;
  const float distance = static_cast<float>(std::fabs(std::log(static_cast<double>(quotient))));
  const float shape = 1.0f - kShapeWeight * distance;
  const float empty =
      (static_cast<float>(cells - count) / static_cast<float>(cells)) * kEmptyWeight;
  return (shape - empty) * area;
}

// Tries every row count from 1 to count and keeps the best score. For three tiles at 1600 x 900,
// one row and three rows each score about 295,400, so the 2 x 2 grid with 306,000 wins.
TileGrid ChooseTileGrid(int32_t count, int32_t width, int32_t height) {
  // A 1 x 1 grid keeps TileRect's divisions valid when there is nothing to lay out.
  if (count <= 0 || width <= 0 || height <= 0) return {1, 1};
  const bool landscape = static_cast<float>(width) / static_cast<float>(height) >= 1.0f;
  float best = -1e30f;
  TileGrid grid = {1, count};
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t c = (count + r - 1) / r;
    const int32_t cells = r * c;
    const float score = TileGridScore(count, r, width, height);
    // The tolerance is relative to the best score, so it would shrink to nothing at zero; a fixed
    // value stands in there.
    const float tolerance = best == 0.0f ? kTieTolerance : std::fabs(best) * kTieTolerance;
    const int32_t bestCells = grid.rows * grid.columns;
    bool taken = false;
    if (std::fabs(score - best) <= tolerance) {
      // Near ties go to a grid that follows the window's orientation when the current one does
      // not, or to one with fewer cells.
      const bool preferred = landscape
                                 ? ((c >= r && grid.columns < grid.rows) || cells < bestCells)
                                 : ((c <= r && grid.columns > grid.rows) || cells < bestCells);
      if (preferred) {
        best = score;
        grid = {r, c};
        taken = true;
      }
    }
    if (!taken) {
      // A near tie that was not preferred also comes through here, so a slightly higher score
      // still takes the grid.
      if (score > best) grid = {r, c};
      best = std::max(best, score);
    }
  }
  return grid;
}

// Multiplying before dividing spreads the remainder and makes the last tile end exactly at the
// window edge. At 96 dpi, 1000 pixels in three columns give 0-333, 335-666 and 668-1000; the gap
// is taken from the left or top of every tile but the first.
Rect TileRect(int32_t index, TileGrid grid, int32_t width, int32_t height, int32_t dpi) {
  const int32_t row = index / grid.columns;
  const int32_t col = index % grid.columns;
  Rect r;
  r.left = col * width / grid.columns + (col > 0 ? S(2, dpi) : 0);
  r.top = row * height / grid.rows + (row > 0 ? S(2, dpi) : 0);
  r.right = (col + 1) * width / grid.columns;
  r.bottom = (row + 1) * height / grid.rows;
  return r;
}

bool ControlBarIsWide(int32_t clientWidth, int32_t dpi) {
  return clientWidth >= S(kWideBarThreshold, dpi);
}

int32_t ControlBarButtonWidth(int32_t id, bool wide) {
  switch (id) {
    case kCameraButton:
      return wide ? 128 : 100;
    case kMicrophoneButton:
      return wide ? 116 : 83;
    case kLeaveButton:
      return wide ? 94 : 74;
    case kFitButton:
      return wide ? 105 : 60;
    case kFullScreenButton:
      return wide ? 143 : 101;
    default:
      return 0;
  }
}

Rect ControlBarRect(int32_t clientWidth, int32_t dpi) {
  const bool wide = ControlBarIsWide(clientWidth, dpi);
  // Padding plus four gaps between five buttons. Each length is scaled separately, since scaling
  // the sum could round differently; at 96 dpi the five listed widths give 626 wide or 458 narrow.
  int32_t w = S(16, dpi) + 4 * S(6, dpi);
  for (int32_t id = kCameraButton; id <= kFullScreenButton; ++id) {
    w += S(ControlBarButtonWidth(id, wide), dpi);
  }
  const int32_t left = (clientWidth - w) / 2;
  return {left, S(13, dpi), left + w, S(13, dpi) + S(56, dpi)};
}

// With fitVideo set the whole picture stays inside the tile, leaving bars; otherwise it covers the
// tile and may reach beyond it. If full width needs a height of 450 and the tile has 300, covering
// starts 75 pixels above the tile, while fitting narrows the picture instead.
Rect TilePictureDest(const Rect& tile, int32_t fitVideo) {
  const int32_t w = tile.right - tile.left;
  const int32_t h = tile.bottom - tile.top;
  const int32_t fullH = MulDivRound(w, kVideoHeight, kVideoWidth);
  const bool barsAbove = fitVideo ? !(h < fullH) : h <= fullH;
  if (barsAbove) {
    const int32_t y = tile.top + (h - fullH) / 2;
    return {tile.left, y, tile.left + w, y + fullH};
  }
  const int32_t pw = MulDivRound(h, kVideoWidth, kVideoHeight);
  const int32_t x = tile.left + (w - pw) / 2;
  return {x, tile.top, x + pw, tile.top + h};
}

int32_t PlaceholderRadius(const Rect& tile, int32_t dpi) {
  const int32_t w = tile.right - tile.left;
  const int32_t h = tile.bottom - tile.top;
  return std::min(std::min(w, h) / 5, S(44, dpi));
}

Rect NameTagRect(const Rect& tile, int32_t textWidth, int32_t dpi) {
  const int32_t w = tile.right - tile.left;
  // The cap leaves 9 units on either side of the tag, however long the name is.
  const int32_t tagW = std::min(textWidth + S(22, dpi), w - S(18, dpi));
  const int32_t left = tile.left + S(9, dpi);
  const int32_t top = tile.bottom - S(34, dpi);
  return {left, top, left + tagW, top + S(25, dpi)};
}

Rect PictureInPictureRect(int32_t width, int32_t height, int32_t dpi) {
  // The smallest limit wins: 800 x 600 at 96 dpi offers 200, 264 and 300, so the preview is 200
  // wide.
  const int32_t pw = std::min({width / 4, S(264, dpi), height / 2});
  const int32_t ph = pw * kVideoHeight / kVideoWidth;
  const int32_t left = width - pw - S(14, dpi);
  const int32_t top = height - ph - S(14, dpi);
  return {left, top, left + pw, top + ph};
}

Rect StatusPillRect(int32_t textWidth, int32_t width, const Rect& bar, int32_t dpi) {
  const int32_t pwid = std::min(textWidth + S(39, dpi), width - S(26, dpi));
  // The pill stays beside the bar only if a 13-unit margin fits on both its sides. At 96 dpi with
  // bar.left at 327, a width of 300 fits, and 301 moves the pill below the bar.
  const int32_t y = S(26, dpi) + pwid < bar.left ? bar.top : bar.bottom + S(7, dpi);
  return {S(13, dpi), y, S(13, dpi) + pwid, y + S(27, dpi)};
}

Rect NoticeRect(int32_t width, const Rect& pill, const Rect& bar, int32_t dpi) {
  const int32_t nw = width - S(24, dpi) > S(430, dpi) ? S(430, dpi) : width - S(24, dpi);
  const int32_t left = (width - nw) / 2;
  // The pill may sit beside or below the bar, so the lower of the two bottom edges decides.
  const int32_t top = std::max(pill.top + S(27, dpi), bar.bottom) + S(5, dpi);
  return {left, top, left + nw, top + S(26, dpi)};
}

// Writes a line such as 1:05    /    3 of 4    /    Title, and returns its length without the
// terminator. Minutes are not carried into hours, so 3700 seconds reads 61:40. Text that does not
// fit is cut off at the end, which affects the title first.
int32_t FormatCallStatus(char16_t* out, int32_t outUnits, uint32_t seconds, int32_t people,
                         const char16_t* title) {
  if (outUnits <= 0) return 0;
  int32_t len = 0;
  AppendUnsigned(out, outUnits, &len, seconds / 60, 1);
  Append(out, outUnits, &len, u":");
  AppendUnsigned(out, outUnits, &len, seconds % 60, 2);
  Append(out, outUnits, &len, u"    /    ");
  if (people < 0) {
    Append(out, outUnits, &len, u"-");
    people = -people;
  }
  AppendUnsigned(out, outUnits, &len, static_cast<uint32_t>(people), 1);
  Append(out, outUnits, &len, u" of 4    /    ");
  Append(out, outUnits, &len, title);
  out[len] = 0;
  return len;
}

ButtonLook ChooseButtonLook(int32_t id, uint32_t itemState, bool hover, bool cameraOn,
                            bool microphoneOn) {
  ButtonLook look{};
  look.showFocus = (itemState & kButtonFocus) != 0 && (itemState & kButtonNoFocusRect) == 0;
  // Keyboard focus that may be shown lights the button just as hovering does.
  look.hot = hover || look.showFocus;
  if (id == kJoinButton || (id == kCameraButton && cameraOn) ||
      (id == kMicrophoneButton && microphoneOn)) {
    look.role = ButtonRole::kActive;
  } else if (id == kLeaveButton) {
    look.role = ButtonRole::kDanger;
  } else {
    look.role = ButtonRole::kIdle;
  }
  switch (look.role) {
    case ButtonRole::kActive:
      look.outline = ColorAccent;
      look.text = ColorBackground;
      look.fill = look.hot ? ColorText : ColorAccent;
      break;
    case ButtonRole::kIdle:
      look.outline = ColorAccent;
      look.text = look.hot ? ColorAccent : ColorText;
      look.fill = look.hot ? ColorHoverFill : ColorField;
      break;
    case ButtonRole::kDanger:
      look.outline = ColorDanger;
      look.text = look.hot ? ColorBackground : ColorDanger;
      look.fill = look.hot ? ColorDanger : ColorDangerFill;
      break;
  }
  // These overrides must follow the role colours, and disabled comes after selected so that it
  // wins when both bits are set.
  if (itemState & kButtonSelected) {
    look.text = ColorBackground;
    look.fill = ColorAccent2;
  }
  if (itemState & kButtonDisabled) {
    look.text = ColorMutedText;
    look.fill = ColorField;
    look.outline = ColorGridDot;
  }
  const bool hotForOutline = look.hot || look.role == ButtonRole::kActive;
  // Runs last, so an idle button that is not hot gets the plain border even when disabled; the
  // leave button keeps its own outline.
  if (!hotForOutline && id != kLeaveButton) look.outline = ColorBorder;
  return look;
}

// A slot counts as taken when its name is not empty. With slots 0 and 2 named, the tiles are 0 and
// 2 and the preview floats. With no remotes, or more than two, the preview becomes the last tile,
// so the list is never empty.
TileList MakeTileList(const CallState& call) {
  TileList list{};
  for (int32_t i = 0; i < kRemoteSlots; ++i) {
    if (call.slots[i].name[0] != 0) list.slots[list.count++] = i;
  }
  // Saved before the preview can be added, so it counts remote participants only.
  list.remote = list.count;
  list.pictureInPicture = list.remote == 1 || list.remote == 2;
  if (!list.pictureInPicture) list.slots[list.count++] = kPreviewSlot;
  return list;
}

// The two ordinary connection texts are compared by content, not by pointer, and raise no notice.
bool IsCallNotice(const char16_t* status) {
  return status[0] != 0 && !SameText(status, kTextConnected) && !SameText(status, kTextConnecting);
}

void NameInitial(const char16_t* name, char16_t out[3]) {
  out[0] = name[0];
  out[1] = 0;
  out[2] = 0;
  // A character outside the basic plane takes two UTF-16 units; copying only the first would leave
  // half a character. If the name ends there, the copied unit is simply the terminator.
  if (name[0] != 0 && IsHighSurrogate(name[0])) out[1] = name[1];
}

bool ButtonIsCompact(int32_t id, int32_t clientWidth, int32_t dpi) {
  // Ids up to kAdminButton are never compact; the others switch at the same width as the bar, so
  // labels and button widths change together.
  return clientWidth < S(kWideBarThreshold, dpi) && id > kAdminButton;
}

}  // namespace orvalen
