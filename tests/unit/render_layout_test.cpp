// The painters' portable decisions: tile grid with its float scoring and
// ties, tile rectangles, DPI scaling, control bar, picture destinations,
// placeholder, tag, picture-in-picture, pill and notice, the call status
// text, the tile list, initials and the button looks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/render/layout.h"
#include "ui/render/paint_state.h"
#include "ui/render/palette.h"

namespace orvalen {
namespace {

// The scale is n x dpi / 96, rounded once at the end. 9 at 144 dpi is 13.5 and gives 14, 705 is
// 1057.5 and gives 1058, and -3 is -4.5 and gives -5, so a negative offset mirrors its positive
// twin. A dpi of 0 gives 0.
TEST(ScaleForDpi, RoundsHalvesAwayFromZero) {
  struct Case {
    int32_t n, dpi, want;
  } cases[] = {
      {9, 96, 9},    {9, 144, 14},     {6, 144, 9},      {3, 144, 5},     {2, 144, 3},
      {1, 144, 2},   {705, 144, 1058}, {920, 144, 1380}, {640, 144, 960}, {-3, 144, -5},
      {-1, 144, -2}, {0, 144, 0},      {100, 120, 125},  {7, 120, 9},     {560, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleForDpi(c.n, c.dpi), c.want) << c.n << " at " << c.dpi;
  }
  // A zero divisor answers -1, and so does a result too big for 32 bits.
  EXPECT_EQ(MulDivRound(5, 1, 0), -1);
  EXPECT_EQ(MulDivRound(INT32_MAX, 4, 1), -1);
  EXPECT_EQ(MulDivRound(640, 360, 480), 480);
}

// Entry n - 1 of a row is the grid for n tiles, rows first: five tiles in 1280 x 720 want two rows
// of three, while the portrait area stacks them in one column.
TEST(ChooseTileGrid, TableOfAreasAndCounts) {
  struct Case {
    int32_t w, h;
    TileGrid want[5];
  } cases[] = {
      {1280, 720, {{1, 1}, {1, 2}, {2, 2}, {2, 2}, {2, 3}}},
      {720, 1280, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {1000, 700, {{1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}}},
      {800, 800, {{1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}}},
  };
  for (const Case& c : cases) {
    for (int32_t n = 1; n <= 5; ++n) {
      const TileGrid g = ChooseTileGrid(n, c.w, c.h);
      EXPECT_EQ(g.rows, c.want[n - 1].rows) << c.w << "x" << c.h << " with " << n;
      EXPECT_EQ(g.columns, c.want[n - 1].columns) << c.w << "x" << c.h << " with " << n;
    }
  }
}

// Columns are count / rows rounded up. The wanted figures fit cell area x (1 - 0.35 x |ln(cell
// aspect / (16/9))| - 0.6 x empty cells / cells). Three tiles in two rows of 1280 x 720 get 640 x
// 360 cells, exactly 16:9, with one of four empty: 230400 x (1 - 0.15) = 195840. In one row
// nothing is empty, but the cell is three times too narrow: 307200 x (1 - 0.35 x ln 3) = 189077.2.
TEST(ChooseTileGrid, WorkedScores) {
  struct Case {
    int32_t count, rows, w, h;
    double want, within;
  } cases[] = {
      {3, 1, 1280, 720, 189077.2, 0.05},   {3, 2, 1280, 720, 195840.0, 0.05},
      {3, 3, 1280, 720, 189077.2, 0.05},   {5, 1, 1280, 720, 80491.94, 0.005},
      {5, 2, 1280, 720, 116442.20, 0.005}, {5, 3, 1280, 720, 116442.19, 0.005},
      {5, 4, 1280, 720, 61332.30, 0.005},  {5, 5, 1280, 720, 80491.94, 0.005},
      {2, 1, 1280, 720, 349009.22, 0.02},  {5, 3, 490, 540, 35567.88, 0.005},
      {5, 5, 490, 540, 35566.55, 0.005},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(TileGridScore(c.count, c.rows, c.w, c.h), c.want, c.within)
        << c.count << " tiles, " << c.rows << " rows in " << c.w << "x" << c.h;
  }
  // The 16:9 two-tile case: side by side and stacked score exactly equal.
  EXPECT_EQ(TileGridScore(2, 1, 1280, 720), TileGridScore(2, 2, 1280, 720));
  // 5 in 1280 x 720: three rows score lower, within the tie tolerance.
  EXPECT_LT(TileGridScore(5, 3, 1280, 720), TileGridScore(5, 2, 1280, 720));
}

// Scores that lie close together count as a tie, so the highest score does not always win.
// Changing the tolerance, the preference or the order in which row counts are tried can change
// these answers.
TEST(ChooseTileGrid, TiesSettledByPreference) {
  // Tie without preference and not strictly greater: the earlier candidate stays.
  EXPECT_EQ(ChooseTileGrid(5, 1280, 720).rows, 2);
  // Two rows of three and three rows of two both leave one cell of six empty and score 116442.20
  // and 116442.19, so neither has fewer cells to tip the tie.
  EXPECT_EQ(ChooseTileGrid(5, 1280, 720).columns, 3);
  // Portrait tie with fewer cells: the lower score is taken.
  EXPECT_EQ(ChooseTileGrid(5, 490, 540).rows, 5);
  // Five rows of one score 35566.55 against 35567.88 for three rows of two, yet they win: five
  // cells instead of six. Taking the plain maximum would give three rows here.
  EXPECT_EQ(ChooseTileGrid(5, 490, 540).columns, 1);
  // Exactly equal scores, stacked not preferred.
  EXPECT_EQ(ChooseTileGrid(2, 1920, 1080).rows, 1);
  // The cells would be 960 x 1080 side by side or 1920 x 540 stacked. Each has the same area and
  // is off 16:9 by a factor of two, one too narrow and the other too wide.
  EXPECT_EQ(ChooseTileGrid(2, 1920, 1080).columns, 2);
}

// A count or a side that is zero or negative still yields a 1 x 1 grid, so code that divides by
// the rows or columns of the answer does not meet a zero.
TEST(ChooseTileGrid, DegenerateInputsGiveOneCell) {
  const int32_t args[][3] = {{0, 1280, 720}, {-2, 1280, 720}, {3, 0, 720},
                             {3, 1280, 0},   {3, -5, 720},    {3, 1280, -1}};
  for (const auto& a : args) {
    const TileGrid g = ChooseTileGrid(a[0], a[1], a[2]);
    EXPECT_EQ(g.rows, 1);
    EXPECT_EQ(g.columns, 1);
  }
}

// The cell borders fall at index x size / count, and a tile that is not first in its row or column
// starts one gap after its border. Right and bottom edges stay on the border, so the last tile
// ends exactly at the edge of the area.
TEST(TileRect, GapsComeFromLaterTiles) {
  const Rect want[4] = {
      {0, 0, 640, 360}, {642, 0, 1280, 360}, {0, 362, 640, 720}, {642, 362, 1280, 720}};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(TileRect(i, {2, 2}, 1280, 720, 96), want[i]) << i;
  // The borders of 1000 / 3 are cut down to 333 and 666. Adding the gap of 2 gives the lefts 335
  // and 668, and the last tile absorbs the remainder by ending at 1000.
  const int32_t lefts[3] = {0, 335, 668};
  const int32_t rights[3] = {333, 666, 1000};
  for (int32_t i = 0; i < 3; ++i) {
    const Rect r = TileRect(i, {1, 3}, 1000, 700, 96);
    EXPECT_EQ(r.left, lefts[i]);
    EXPECT_EQ(r.right, rights[i]);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 700);
  }
  // At 144 dpi the gap is s(2) = 3.
  EXPECT_EQ(TileRect(3, {2, 2}, 1920, 1080, 144), (Rect{963, 543, 1920, 1080}));
}

TEST(ControlBar, WidthSetsAndRectangle) {
  // The bar is centred: (1280 - 626) / 2 = 327, and 327 + 626 = 953. At 600 the narrow set is 458
  // wide and starts at 71.
  EXPECT_EQ(ControlBarRect(1280, 96), (Rect{327, 13, 953, 69}));
  EXPECT_EQ(ControlBarRect(600, 96), (Rect{71, 13, 529, 69}));
  EXPECT_EQ(ControlBarRect(1000, 96), (Rect{187, 13, 813, 69}));
  // 705 is wide (626), 704 narrow (458).
  EXPECT_EQ(ControlBarRect(705, 96).right - ControlBarRect(705, 96).left, 626);
  EXPECT_EQ(ControlBarRect(704, 96).right - ControlBarRect(704, 96).left, 458);
  // The threshold of 705 is itself scaled: at 144 dpi it is 1057.5, rounded to 1058, so 1057 is
  // still narrow.
  EXPECT_TRUE(ControlBarIsWide(1058, 144));
  EXPECT_FALSE(ControlBarIsWide(1057, 144));
  // 144 dpi: each width scaled on its own: 24 + 36 + 192 + 174 + 141 + 158 + 215.
  const Rect r144 = ControlBarRect(1920, 144);
  // The sum is 940. Scaling the finished width of 626 would give 939, because 105 and 143 each
  // round up by a half, so the bar and its buttons must be scaled the same way to line up.
  EXPECT_EQ(r144.right - r144.left, 24 + 36 + 192 + 174 + 141 + 158 + 215);
  EXPECT_EQ(r144.top, 20);
  EXPECT_EQ(r144.bottom, 20 + 84);
  // These tables are indexed by id, so the five bar buttons must keep consecutive ids from camera
  // to full screen. They add up to 586 and 418, and 40 for padding and gaps makes the bar 626 or
  // 458.
  const int32_t wide[5] = {128, 116, 94, 105, 143};
  const int32_t narrow[5] = {100, 83, 74, 60, 101};
  for (int32_t id = kCameraButton; id <= kFullScreenButton; ++id) {
    EXPECT_EQ(ControlBarButtonWidth(id, true), wide[id - kCameraButton]);
    EXPECT_EQ(ControlBarButtonWidth(id, false), narrow[id - kCameraButton]);
  }
  // A button that does not belong to the bar has no width there.
  EXPECT_EQ(ControlBarButtonWidth(kJoinButton, true), 0);
}

// Destination rectangles as (x, y, x + width, y + height).
TEST(TilePictureDest, CropAndFit) {
  // The picture is 4:3 and centred on the tile. With fit 0 it covers the tile and spills over: 640
  // wide needs 480 high, 60 beyond the top and bottom of 360. With fit 1 all of it shows: 360 high
  // needs 480 wide, leaving 80 on each side. In the last row 638 x 3 / 4 = 478.5 becomes 479, and
  // the offset (358 - 479) / 2 is cut towards zero to -60, hence the top at 302.
  struct Case {
    Rect tile;
    int32_t fit;
    Rect want;
  } cases[] = {
      {{0, 0, 640, 360}, 0, {0, -60, 640, 420}},
      {{0, 0, 640, 360}, 1, {80, 0, 560, 360}},
      {{0, 0, 320, 480}, 0, {-160, 0, 480, 480}},
      {{0, 0, 320, 480}, 1, {0, 120, 320, 360}},
      {{100, 50, 500, 350}, 0, {100, 50, 500, 350}},  // exactly 4:3
      {{100, 50, 500, 350}, 1, {100, 50, 500, 350}},
      {{642, 362, 1280, 720}, 0, {642, 302, 1280, 781}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TilePictureDest(c.tile, c.fit), c.want)
        << c.tile.left << "," << c.tile.top << " fit " << c.fit;
  }
}

TEST(VideoTileGeometry, PlaceholderRadiusAndClampedTag) {
  // The radius stops growing with the tile: both big tiles give 44, which is 66 at 144 dpi, and
  // only the small tile gets less.
  EXPECT_EQ(PlaceholderRadius({0, 0, 400, 300}, 96), 44);
  EXPECT_EQ(PlaceholderRadius({0, 0, 150, 100}, 96), 20);
  EXPECT_EQ(PlaceholderRadius({0, 0, 1280, 720}, 144), 66);
  // Text 150 wide in a tile 100 wide: tag 82 wide.
  EXPECT_EQ(NameTagRect({0, 0, 100, 300}, 150, 96), (Rect{9, 266, 91, 291}));
  // The tag is the text plus 22 wide, here 62, and sits 9 in from the left and bottom of the tile.
  // In the row above 150 + 22 would not fit, so the width is cut to 100 - 2 x 9 = 82.
  EXPECT_EQ(NameTagRect({10, 20, 650, 380}, 40, 96), (Rect{19, 346, 81, 371}));
}

TEST(CallScreenGeometry, PictureInPicturePillAndNotice) {
  // The inset keeps 4:3, here 264 x 198, and ends 14 short of the right and bottom edges.
  EXPECT_EQ(PictureInPictureRect(1280, 720, 96), (Rect{1002, 508, 1266, 706}));
  EXPECT_EQ(PictureInPictureRect(800, 500, 96), (Rect{586, 336, 786, 486}));
  const Rect bar = ControlBarRect(1280, 96);
  // A pill up to 300 wide fits left of the bar; 301 moves below it to y = 76.
  EXPECT_EQ(StatusPillRect(300 - 39, 1280, bar, 96), (Rect{13, 13, 313, 40}));
  // The pill is the text plus 39 wide and starts at 13. Ending at 313 leaves 14 before the bar at
  // 327; ending at 314 leaves 13, which is too little, so it drops to 7 below the bar's bottom of
  // 69.
  EXPECT_EQ(StatusPillRect(301 - 39, 1280, bar, 96), (Rect{13, 76, 314, 103}));
  // Clamped to the window less s(26).
  EXPECT_EQ(StatusPillRect(5000, 400, ControlBarRect(400, 96), 96).right, 13 + 374);
  // Notice below whichever is lower, the pill or the bar.
  const Rect high = StatusPillRect(100, 1280, bar, 96);
  // The notice starts 5 below the lower neighbour: 69 + 5 = 74 under the bar here, and 103 + 5 =
  // 108 once the pill has moved below it. It is 430 wide and centred.
  EXPECT_EQ(NoticeRect(1280, high, bar, 96), (Rect{425, 74, 855, 100}));
  const Rect low = StatusPillRect(400, 1280, bar, 96);
  EXPECT_EQ(NoticeRect(1280, low, bar, 96), (Rect{425, 108, 855, 134}));
  // Narrow window: W - s(24) wide, s(12) from the left.
  EXPECT_EQ(NoticeRect(400, low, bar, 96).left, 12);
  EXPECT_EQ(NoticeRect(400, low, bar, 96).right, 388);
}

// Formats into a local buffer and returns the text. Each call also checks that the returned count
// equals the text length without its terminator, so the truncated case is covered too. A smaller
// units value only tells the formatter to stop earlier; the buffer keeps its full size.
std::u16string Status(uint32_t seconds, int32_t people, const char16_t* title,
                      int32_t units = kStatusTextUnits) {
  char16_t buf[kStatusTextUnits];
  const int32_t n = FormatCallStatus(buf, units, seconds, people, title);
  EXPECT_EQ(std::u16string(buf).size(), static_cast<size_t>(n));
  return buf;
}

TEST(FormatCallStatus, ClockPeopleAndTitle) {
  EXPECT_EQ(Status(75, 2, u"Design"), u"1:15    /    2 of 4    /    Design");
  // Minutes do not roll over into hours, and an empty title still leaves its separator at the end.
  EXPECT_EQ(Status(3600, 1, u""), u"60:00    /    1 of 4    /    ");
  EXPECT_EQ(Status(5, 4, u"R"), u"0:05    /    4 of 4    /    R");
  EXPECT_EQ(Status(4294967295u, 1, u"x"), u"71582788:15    /    1 of 4    /    x");
  // A short buffer is cut, never overrun, and stays terminated.
  EXPECT_EQ(Status(75, 2, u"Design", 8), u"1:15   ");
  std::u16string title(63, u'w');
  // 28 is the fixed part: 4 for the clock, 6 for the people count and two separators of 9. With 63
  // for the title the buffer must hold 91 units and a terminator, or this text would be cut.
  EXPECT_EQ(Status(59, 3, title.c_str()).size(), 28u + 63u);
}

TEST(TileList, PreviewAsTileOrPictureInPicture) {
  auto call = std::make_unique<CallState>();
  // A slot counts as taken when its name is not empty, so clearing the first character of each
  // name empties the call before the listed slots are filled again.
  auto present = [&](std::initializer_list<int> slots) {
    for (ParticipantSlot& s : call->slots) s.name[0] = 0;
    for (int i : slots) call->slots[i].name[0] = u'a' + i;
    return MakeTileList(*call);
  };
  TileList l = present({});
  EXPECT_EQ(l.count, 1);
  EXPECT_EQ(l.slots[0], kPreviewSlot);
  EXPECT_FALSE(l.pictureInPicture);
  l = present({2});
  EXPECT_EQ(l.count, 1);
  EXPECT_EQ(l.slots[0], 2);
  EXPECT_TRUE(l.pictureInPicture);
  // Tiles follow slot order, whatever order the slots are listed in here.
  l = present({3, 0});
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(l.slots[0], 0);
  EXPECT_EQ(l.slots[1], 3);
  EXPECT_TRUE(l.pictureInPicture);
  // From three remote people on, the preview becomes the last tile, at the index equal to the
  // remote count. With one or two it is the inset, and with nobody it is the only tile.
  l = present({0, 1, 3});
  EXPECT_EQ(l.count, 4);
  EXPECT_EQ(l.remote, 3);
  EXPECT_EQ(l.slots[3], kPreviewSlot);
  EXPECT_FALSE(l.pictureInPicture);
  l = present({0, 1, 2, 3});
  EXPECT_EQ(l.count, 5);
  EXPECT_EQ(l.slots[4], kPreviewSlot);
}

TEST(TileList, NoticesAndInitials) {
  // The whole text has to match, down to the full stop: "Connected." is a notice and "Connected"
  // is not.
  EXPECT_TRUE(IsCallNotice(u"Muted"));
  EXPECT_TRUE(IsCallNotice(u"Connected."));
  EXPECT_TRUE(IsCallNotice(u"Connection lost. Reconnecting..."));
  EXPECT_FALSE(IsCallNotice(u"Connected"));
  EXPECT_FALSE(IsCallNotice(u"Connecting..."));
  EXPECT_FALSE(IsCallNotice(u""));
  // Room for a surrogate pair and the terminator. The emoji below takes two units, and copying one
  // alone would split it. Letters keep their case.
  char16_t initial[3];
  NameInitial(u"ana", initial);
  EXPECT_EQ(std::u16string(initial), u"a");
  NameInitial(u"\U0001F600x", initial);
  EXPECT_EQ(std::u16string(initial), u"\U0001F600");
  NameInitial(u"\xD83D", initial);  // a lone high surrogate: never past the end
  EXPECT_EQ(std::u16string(initial), u"\xD83D");
  NameInitial(u"", initial);
  EXPECT_EQ(initial[0], 0);
}

// Disabled outranks hover and an active camera, and selected outranks the hover fill. Visible
// focus paints join like hover, but kButtonNoFocusRect turns that off. Each toggle reads its own
// flag: "camera off" passes the microphone as on and still looks idle. The disabled microphone
// keeps ColorBorder, while the other disabled rows take ColorGridDot.
TEST(ChooseButtonLook, RolesStatesAndOutlineRule) {
  struct Case {
    const char* what;
    int32_t id;
    uint32_t state;
    bool hover, camera, mic;
    Color outline, text, fill;
  } cases[] = {
      {"join idle", kJoinButton, 0, false, false, false, ColorAccent, ColorBackground, ColorAccent},
      {"join hover", kJoinButton, 0, true, false, false, ColorAccent, ColorBackground, ColorText},
      {"join focus", kJoinButton, kButtonFocus, false, false, false, ColorAccent, ColorBackground,
       ColorText},
      {"join focus hidden", kJoinButton, kButtonFocus | kButtonNoFocusRect, false, false, false,
       ColorAccent, ColorBackground, ColorAccent},
      {"admin idle", kAdminButton, 0, false, false, false, ColorBorder, ColorText, ColorField},
      {"admin hover", kAdminButton, 0, true, false, false, ColorAccent, ColorAccent,
       ColorHoverFill},
      {"admin focus hidden", kAdminButton, kButtonFocus | kButtonNoFocusRect, false, false, false,
       ColorBorder, ColorText, ColorField},
      {"camera on", kCameraButton, 0, false, true, false, ColorAccent, ColorBackground,
       ColorAccent},
      {"camera off", kCameraButton, 0, false, false, true, ColorBorder, ColorText, ColorField},
      {"mic on", kMicrophoneButton, 0, false, false, true, ColorAccent, ColorBackground,
       ColorAccent},
      {"leave idle", kLeaveButton, 0, false, false, false, ColorDanger, ColorDanger,
       ColorDangerFill},
      {"leave hover", kLeaveButton, 0, true, false, false, ColorDanger, ColorBackground,
       ColorDanger},
      {"fit pressed", kFitButton, kButtonSelected, true, false, false, ColorAccent, ColorBackground,
       ColorAccent2},
      {"fit pressed no hover", kFitButton, kButtonSelected, false, false, false, ColorBorder,
       ColorBackground, ColorAccent2},
      {"leave pressed", kLeaveButton, kButtonSelected, true, false, false, ColorDanger,
       ColorBackground, ColorAccent2},
      {"mic disabled", kMicrophoneButton, kButtonDisabled, false, false, false, ColorBorder,
       ColorMutedText, ColorField},
      {"camera on disabled", kCameraButton, kButtonDisabled, false, true, false, ColorGridDot,
       ColorMutedText, ColorField},
      {"leave disabled", kLeaveButton, kButtonDisabled, false, false, false, ColorGridDot,
       ColorMutedText, ColorField},
      {"full screen hover disabled", kFullScreenButton, kButtonDisabled, true, false, false,
       ColorGridDot, ColorMutedText, ColorField},
  };
  for (const Case& c : cases) {
    const ButtonLook look = ChooseButtonLook(c.id, c.state, c.hover, c.camera, c.mic);
    EXPECT_EQ(look.outline, c.outline) << c.what;
    EXPECT_EQ(look.text, c.text) << c.what;
    EXPECT_EQ(look.fill, c.fill) << c.what;
  }
  // The focus mark needs kButtonFocus set and kButtonNoFocusRect clear.
  EXPECT_TRUE(ChooseButtonLook(kFitButton, kButtonFocus, false, false, false).showFocus);
  EXPECT_FALSE(ChooseButtonLook(kFitButton, kButtonFocus | kButtonNoFocusRect, false, false, false)
                   .showFocus);
}

// The limit is the one that switches the bar's width set, 705 scaled by dpi, so labels and widths
// change together. Join and admin are not on the bar and stay full even at 500.
TEST(ChooseButtonLook, CompactOnlyForBarButtonsInNarrowWindows) {
  EXPECT_TRUE(ButtonIsCompact(kCameraButton, 704, 96));
  EXPECT_FALSE(ButtonIsCompact(kCameraButton, 705, 96));
  EXPECT_FALSE(ButtonIsCompact(kJoinButton, 500, 96));
  EXPECT_FALSE(ButtonIsCompact(kAdminButton, 500, 96));
  EXPECT_TRUE(ButtonIsCompact(kLeaveButton, 1057, 144));
}

}  // namespace
}  // namespace orvalen
