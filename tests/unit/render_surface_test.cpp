// Painters checked on real pixels of the Cairo surface: the surface's pixel
// rules, the join screen, the back buffer, the control bar, the call screen
// in its layouts, video tiles (crop, fit, clip, placeholder, tag), the
// owner-drawn buttons and the icons at 96 and 144 dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call/call_state.h"
#include "tests/render_snapshots/test_pictures.h"
#include "ui/render/call_screen.h"
#include "ui/render/join_screen.h"
#include "ui/render/layout.h"
#include "ui/render/owner_button.h"
#include "ui/render/palette.h"
#include "ui/render/primitives.h"
#include "ui/render/surface_image.h"
#include "ui/render/video_tile.h"
#include "video/frame_codec.h"
#ifndef _WIN32
#include "ui/render/surface_cairo.h"
#endif

// Fontconfig keeps its font cache for the life of the process on purpose;
// the leak checker of the debug build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace orvalen {
namespace {

constexpr Color kMarker = {0x12, 0x34, 0x56};  // "untouched" background of tests

struct SurfaceFree {
  void operator()(Surface* s) const { DestroySurface(s); }
};
using SurfacePtr = std::unique_ptr<Surface, SurfaceFree>;

SurfacePtr MakeSurface(int32_t w, int32_t h, int32_t dpi = 96) {
  SurfacePtr s(CreateImageSurface(w, h, dpi));
  EXPECT_NE(s, nullptr);
  if (s) SurfaceFill(*s, {0, 0, w, h}, kMarker);
  return s;
}

// Pictures of the pool someone holds now.
int32_t HeldPictures() {
  const PicturePoolCounts n = CountPicturePool();
  return n.made - n.free;
}

bool Near(Color a, Color b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// Pixels of `region` within `tolerance` of `c` (text is antialiased).
int CountNear(Surface& s, const Rect& region, Color c, int tolerance = 24) {
  int n = 0;
  for (int32_t y = region.top; y < region.bottom; ++y) {
    for (int32_t x = region.left; x < region.right; ++x)
      n += Near(ReadPixel(s, x, y), c, tolerance);
  }
  return n;
}

// Bounding box of the pixels of `region` that differ from `background`.
Rect InkBox(Surface& s, const Rect& region, Color background) {
  Rect box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = region.top; y < region.bottom; ++y) {
    for (int32_t x = region.left; x < region.right; ++x) {
      if (ReadPixel(s, x, y) == background) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
             std::max(box.bottom, y + 1)};
    }
  }
  return box;
}

// Pixels of the w x h top-left area where `a` and `b` differ.
int32_t DifferingPixels(Surface& a, Surface& b, int32_t w, int32_t h) {
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) n += ReadPixel(a, x, y) != ReadPixel(b, x, y);
  }
  return n;
}

#define EXPECT_PIXEL(s, x, y, c) \
  EXPECT_EQ(ReadPixel(s, x, y), c) << "at (" << (x) << ", " << (y) << ")"

std::string Describe(Color c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

}  // namespace

// GoogleTest prints colours through this.
void PrintTo(const Color& c, std::ostream* os) { *os << "rgb(" << Describe(c) << ")"; }

namespace {

Color PictureAt(int32_t x, int32_t y) {
  const Bgr c = PictureCoordinates(x, y);
  return {c.r, c.g, c.b};
}

// The position in the kCoordinates picture that a pixel shows. Pictures are
// scaled smoothly, so a pixel blends its neighbours in the picture and the
// two platforms place the sample point half a source pixel apart: one
// source pixel either way is the same place. Not for positions next to a
// multiple of 256, where the encoding wraps.
void ExpectPictureAt(Surface& s, int32_t x, int32_t y, int32_t sx, int32_t sy) {
  const Color c = ReadPixel(s, x, y);
  const int32_t px = c.b + ((c.r & 0x0F) << 8);
  const int32_t py = c.g + ((c.r >> 4) << 8);
  EXPECT_NEAR(px, sx, 1) << "picture x at (" << x << ", " << y << ")";
  EXPECT_NEAR(py, sy, 1) << "picture y at (" << x << ", " << y << ")";
}

void SetName(ParticipantSlot& slot, const char16_t* name) {
  size_t i = 0;
  for (; name[i] != 0 && i < 64; ++i) slot.name[i] = name[i];
  slot.name[i] = 0;
}

PaintState Window(int32_t w, int32_t h, int32_t dpi = 96) {
  PaintState ws{};
  ws.clientWidth = w;
  ws.clientHeight = h;
  ws.dpi = dpi;
  ws.statusText = u"";
  return ws;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { call = std::make_unique<CallState>(); }
  void TearDown() override { ReleaseTestPictures(*call); }
  std::unique_ptr<CallState> call;  // about 2.7 MB, zeroed
};

// ---- Surface pixel rules ---------------------------------------------------

TEST(SurfaceRules, FillFrameDiskAndPixel) {
  SurfacePtr s = MakeSurface(200, 120);
  SurfaceFill(*s, {10, 10, 20, 15}, ColorAccent);
  EXPECT_PIXEL(*s, 10, 10, ColorAccent);
  EXPECT_PIXEL(*s, 19, 14, ColorAccent);
  EXPECT_PIXEL(*s, 20, 12, kMarker);  // right edge excluded
  EXPECT_PIXEL(*s, 12, 15, kMarker);  // bottom edge excluded
  EXPECT_PIXEL(*s, 9, 12, kMarker);
  SurfaceFill(*s, {50, 50, 40, 60}, ColorAccent);  // inverted: nothing
  EXPECT_PIXEL(*s, 45, 55, kMarker);

  SurfaceFrame(*s, {30, 30, 40, 38}, ColorBorder);
  for (const Point p :
       {Point{30, 30}, Point{39, 37}, Point{35, 30}, Point{30, 34}, Point{39, 34}, Point{35, 37}}) {
    EXPECT_PIXEL(*s, p.x, p.y, ColorBorder);
  }
  EXPECT_PIXEL(*s, 35, 34, kMarker);  // inside stays
  EXPECT_PIXEL(*s, 40, 34, kMarker);
  EXPECT_PIXEL(*s, 35, 38, kMarker);

  SurfaceDisk(*s, 100, 60, 4, ColorOnline);
  for (const Point p : {Point{96, 60}, Point{104, 60}, Point{100, 56}, Point{100, 64}}) {
    EXPECT_PIXEL(*s, p.x, p.y, ColorOnline);
  }
  for (const Point p : {Point{95, 60}, Point{105, 60}, Point{100, 55}, Point{100, 65},
                        Point{96, 56}, Point{104, 64}}) {
    EXPECT_PIXEL(*s, p.x, p.y, kMarker);
  }
  SurfaceDisk(*s, 150, 60, 0, ColorOnline);
  EXPECT_PIXEL(*s, 150, 60, ColorOnline);
  EXPECT_PIXEL(*s, 151, 60, kMarker);

  SurfacePixel(*s, 180, 100, ColorGridDot);
  SurfacePixel(*s, 500, 100, ColorGridDot);  // outside: ignored
  EXPECT_PIXEL(*s, 180, 100, ColorGridDot);
  EXPECT_PIXEL(*s, 181, 100, kMarker);
}

// Shapes whose every pixel the rules fix, compared pixel for pixel over the
// whole surface: where one platform's call draws a pixel more or less (GDI's
// ellipse rim, frame corners, one-pixel boxes), the surface is at fault.
struct ShapeCase {
  const char* name;
  enum Kind { kFill, kFrame, kDisk } kind;
  Rect box;        // kFill, kFrame
  int32_t radius;  // kDisk, centred on (20, 20)
};

bool ShapeCovers(const ShapeCase& c, int32_t x, int32_t y) {
  const Rect& b = c.box;
  const bool inBox = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
  switch (c.kind) {
    case ShapeCase::kFill:
      return inBox;
    case ShapeCase::kFrame:
      return inBox && (x == b.left || x == b.right - 1 || y == b.top || y == b.bottom - 1);
    case ShapeCase::kDisk:
      return (x - 20) * (x - 20) + (y - 20) * (y - 20) <= c.radius * c.radius + c.radius;
  }
  return false;
}

TEST(SurfaceRules, ShapesCoverExactlyTheirPixels) {
  static const ShapeCase kCases[] = {
      {"fill 10 x 5", ShapeCase::kFill, {10, 10, 20, 15}, 0},
      {"fill one pixel", ShapeCase::kFill, {7, 7, 8, 8}, 0},
      {"fill inverted", ShapeCase::kFill, {30, 10, 20, 15}, 0},
      {"fill empty", ShapeCase::kFill, {10, 10, 10, 30}, 0},
      {"fill over the edges", ShapeCase::kFill, {-5, 30, 50, 45}, 0},
      {"frame 10 x 8", ShapeCase::kFrame, {5, 5, 15, 13}, 0},
      {"frame 2 x 2", ShapeCase::kFrame, {5, 5, 7, 7}, 0},
      {"frame 1 x 1", ShapeCase::kFrame, {5, 5, 6, 6}, 0},
      {"frame 1 wide", ShapeCase::kFrame, {5, 5, 6, 20}, 0},
      {"frame 1 high", ShapeCase::kFrame, {5, 5, 30, 6}, 0},
      {"frame inverted", ShapeCase::kFrame, {15, 5, 5, 13}, 0},
      {"disk r 0", ShapeCase::kDisk, {}, 0},
      {"disk r 1", ShapeCase::kDisk, {}, 1},
      {"disk r 2", ShapeCase::kDisk, {}, 2},
      {"disk r 3", ShapeCase::kDisk, {}, 3},
      {"disk r 4", ShapeCase::kDisk, {}, 4},
      {"disk r 6", ShapeCase::kDisk, {}, 6},
      {"disk r 8", ShapeCase::kDisk, {}, 8},
      {"disk r 9", ShapeCase::kDisk, {}, 9},
      {"disk r 11", ShapeCase::kDisk, {}, 11},
      {"disk r 14", ShapeCase::kDisk, {}, 14},
      {"disk r 19", ShapeCase::kDisk, {}, 19},
      {"disk r 25 clipped", ShapeCase::kDisk, {}, 25},
  };
  for (const ShapeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SurfacePtr s = MakeSurface(40, 48);
    switch (c.kind) {
      case ShapeCase::kFill:
        SurfaceFill(*s, c.box, ColorAccent);
        break;
      case ShapeCase::kFrame:
        SurfaceFrame(*s, c.box, ColorAccent);
        break;
      case ShapeCase::kDisk:
        SurfaceDisk(*s, 20, 20, c.radius, ColorAccent);
        break;
    }
    int32_t wrong = 0;
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        const Color want = ShapeCovers(c, x, y) ? ColorAccent : kMarker;
        if (ReadPixel(*s, x, y) == want) continue;
        if (++wrong <= 4) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SurfaceRules, PenLinesLeaveOutTheEndAndKeepTheirWidth) {
  SurfacePtr s = MakeSurface(200, 200);
  SurfaceSelectPen(*s, ColorText, 1);
  SurfaceLine(*s, {10, 20}, {20, 20});
  SurfaceLine(*s, {30, 10}, {30, 20});
  SurfaceRestorePen(*s);
  EXPECT_PIXEL(*s, 10, 20, ColorText);
  EXPECT_PIXEL(*s, 19, 20, ColorText);
  EXPECT_PIXEL(*s, 20, 20, kMarker);
  EXPECT_PIXEL(*s, 15, 19, kMarker);
  EXPECT_PIXEL(*s, 15, 21, kMarker);
  EXPECT_PIXEL(*s, 30, 10, ColorText);
  EXPECT_PIXEL(*s, 30, 19, ColorText);
  EXPECT_PIXEL(*s, 30, 20, kMarker);

  SurfaceSelectPen(*s, ColorText, 2);
  SurfaceLine(*s, {10, 70}, {60, 70});
  SurfaceRestorePen(*s);
  EXPECT_PIXEL(*s, 30, 69, ColorText);
  EXPECT_PIXEL(*s, 30, 70, ColorText);
  EXPECT_PIXEL(*s, 30, 68, kMarker);
  EXPECT_PIXEL(*s, 30, 71, kMarker);

  SurfaceSelectPen(*s, ColorText, 3);
  SurfaceLine(*s, {10, 90}, {60, 90});
  SurfaceRestorePen(*s);
  for (int y = 89; y <= 91; ++y) EXPECT_PIXEL(*s, 30, y, ColorText);
  EXPECT_PIXEL(*s, 30, 88, kMarker);
  EXPECT_PIXEL(*s, 30, 92, kMarker);

  // Without a selected pen nothing is drawn.
  SurfaceLine(*s, {10, 150}, {60, 150});
  EXPECT_PIXEL(*s, 30, 150, kMarker);
}

TEST(SurfaceRules, ArcsRunCounterclockwise) {
  SurfacePtr s = MakeSurface(200, 100);
  SurfaceSelectPen(*s, ColorText, 1);
  // From the left radial to the right one: the lower half.
  SurfaceArc(*s, {10, 10, 51, 51}, {10, 30}, {50, 30});
  // From the right radial to the left one: the upper half.
  SurfaceArc(*s, {110, 10, 151, 51}, {150, 30}, {110, 30});
  SurfaceRestorePen(*s);
  EXPECT_GT(CountNear(*s, {10, 45, 51, 51}, ColorText, 0), 5);  // bottom of the first
  EXPECT_EQ(CountNear(*s, {10, 0, 51, 20}, ColorText, 0), 0);
  EXPECT_GT(CountNear(*s, {110, 8, 151, 15}, ColorText, 0), 5);  // top of the second
  EXPECT_EQ(CountNear(*s, {110, 40, 151, 60}, ColorText, 0), 0);

  // Both ends on one radial (the same point, or two points on one ray):
  // the whole ellipse, every side of it.
  SurfacePtr full = MakeSurface(200, 100);
  SurfaceSelectPen(*full, ColorText, 2);
  SurfaceArc(*full, {10, 10, 51, 51}, {50, 30}, {50, 30});
  SurfaceArc(*full, {110, 10, 151, 51}, {130, 10}, {130, 0});
  SurfaceRestorePen(*full);
  for (const int32_t left : {10, 110}) {
    const Rect sides[4] = {{left, 8, left + 41, 14},
                           {left, 46, left + 41, 52},
                           {left - 2, 10, left + 4, 51},
                           {left + 37, 10, left + 43, 51}};
    for (const Rect& side : sides) {
      EXPECT_GT(CountNear(*full, side, ColorText, 0), 5) << "ellipse at " << left;
    }
  }
}

TEST(SurfaceRules, TextAlignsClipsAndEndsInAnEllipsis) {
  SurfacePtr s = MakeSurface(600, 200);
  const Rect left = {20, 10, 320, 40};
  SurfaceText(*s, u"A & B", left, FontId::kBody, ColorText, TextAlign::kLeft);
  const Rect ink = InkBox(*s, {0, 0, 600, 60}, kMarker);
  EXPECT_GE(ink.left, 20);
  EXPECT_LE(ink.left, 24);
  EXPECT_GE(ink.top, 10);
  EXPECT_LE(ink.bottom, 40);
  // Vertically centred: the ink's middle near the rectangle's middle.
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 25.0, 4.0);
  // "&" is shown, not taken as a mnemonic prefix.
  EXPECT_GT(SurfaceMeasureText(*s, u"A&B", FontId::kBody),
            SurfaceMeasureText(*s, u"AB", FontId::kBody) + 5);

  SurfaceText(*s, u"centred", {0, 60, 600, 90}, FontId::kLabel, ColorText, TextAlign::kCenter);
  const Rect c = InkBox(*s, {0, 60, 600, 90}, kMarker);
  EXPECT_NEAR((c.left + c.right) / 2.0, 300.0, 3.0);
  SurfaceText(*s, u"right", {0, 100, 600, 130}, FontId::kLabel, ColorText, TextAlign::kRight);
  const Rect r = InkBox(*s, {0, 100, 600, 130}, kMarker);
  EXPECT_GE(r.right, 595);
  EXPECT_LE(r.right, 600);

  // Too wide: cut with dots, nothing drawn outside the rectangle.
  const char16_t* longText = u"A display name far too long for its little box";
  EXPECT_GT(SurfaceMeasureText(*s, longText, FontId::kBody), 100);
  SurfaceText(*s, longText, {100, 150, 200, 180}, FontId::kBody, ColorText, TextAlign::kLeft);
  EXPECT_EQ(InkBox(*s, {0, 140, 100, 200}, kMarker).right, INT32_MIN);
  EXPECT_EQ(InkBox(*s, {200, 140, 600, 200}, kMarker).right, INT32_MIN);
  const Rect cut = InkBox(*s, {100, 150, 200, 180}, kMarker);
  EXPECT_GT(cut.right, 170);  // filled up to near the end with text and dots
  EXPECT_EQ(SurfaceMeasureText(*s, u"", FontId::kBody), 0);
}

TEST(SurfaceRules, TextInAnyScriptDraws) {
  SurfacePtr s = MakeSurface(400, 60);
  SurfaceText(*s, u"王小明", {0, 0, 200, 60}, FontId::kBody, ColorText, TextAlign::kLeft);
  SurfaceText(*s, u"\U0001F600", {200, 0, 300, 60}, FontId::kLabel, ColorText, TextAlign::kLeft);
  SurfaceText(*s, u"\xD800x", {300, 0, 400, 60}, FontId::kLabel, ColorText, TextAlign::kLeft);
  EXPECT_GT(CountNear(*s, {0, 0, 200, 60}, ColorText), 20);
  EXPECT_GT(InkBox(*s, {200, 0, 300, 60}, kMarker).right, 205);
  EXPECT_GT(InkBox(*s, {300, 0, 400, 60}, kMarker).right, 305);
}

TEST(SurfaceRules, PictureStretchStaysInsideItsClip) {
  const PicturePtr picture = NewTestPicture(TestPicture::kCoordinates);
  ASSERT_NE(picture, nullptr);
  const SharedPicture& frame = *picture;
  SurfacePtr s = MakeSurface(1000, 800);
  SurfacePicture(*s, {50, 50, 150, 150}, {0, 0, 480, 360}, frame, kNoPictureSerial);  // 1:1
  EXPECT_PIXEL(*s, 50, 50, PictureAt(50, 50));
  EXPECT_PIXEL(*s, 149, 149, PictureAt(149, 149));
  EXPECT_PIXEL(*s, 49, 50, kMarker);
  EXPECT_PIXEL(*s, 150, 50, kMarker);
  EXPECT_PIXEL(*s, 50, 150, kMarker);
  SurfacePicture(*s, {500, 100, 600, 200}, {400, 0, 1360, 720}, frame, kNoPictureSerial);  // 2x
  ExpectPictureAt(*s, 501, 103, 50, 51);
  ExpectPictureAt(*s, 599, 199, 99, 99);
  EXPECT_PIXEL(*s, 600, 150, kMarker);
  EXPECT_PIXEL(*s, 550, 99, kMarker);
  // A destination hanging over the surface's edges is cut there.
  SurfacePicture(*s, {-100, 600, 2000, 1000}, {-240, 620, 240, 980}, frame, kNoPictureSerial);
  ExpectPictureAt(*s, 0, 620, 240, 0);
  EXPECT_PIXEL(*s, 0, 619, kMarker);
}

TEST(SurfaceRules, PicturesAreEnlargedSmoothly) {
  // Left half black, right half white, a hard edge at column 240: enlarged
  // three times, the edge becomes a ramp of greys instead of a step, and
  // the flat parts keep their colour to the last pixel of their side.
  const PicturePtr picture(TakePicture());
  ASSERT_NE(picture, nullptr);
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      uint8_t* p = picture->pixels + y * kVideoStride + x * 3;
      p[0] = p[1] = p[2] = x < kVideoWidth / 2 ? 0 : 240;
    }
  }
  const SharedPicture& frame = *picture;
  SurfacePtr s = MakeSurface(1500, 60);
  SurfacePicture(*s, {0, 0, 1500, 60}, {0, 0, 1440, 1080}, frame, kNoPictureSerial);
  int32_t greys = 0;
  for (int32_t x = 700; x < 740; ++x) {
    const int v = ReadPixel(*s, x, 30).g;
    greys += v > 20 && v < 220;
  }
  EXPECT_GE(greys, 2) << "an enlarged edge is a ramp, not a step";
  EXPECT_PIXEL(*s, 600, 30, (Color{0, 0, 0}));
  EXPECT_PIXEL(*s, 0, 0, (Color{0, 0, 0}));
  EXPECT_PIXEL(*s, 800, 30, (Color{240, 240, 240}));
  EXPECT_PIXEL(*s, 1439, 59, (Color{240, 240, 240}));  // no dark seam at the edge
  EXPECT_PIXEL(*s, 1440, 30, kMarker);
}

// A surface painted again and again (the back buffer) may keep what it
// drew: a new picture (which the pool may give the buffer of one drawn
// before), the same picture at another size, and more pictures than tiles
// on the screen must each show what they hold now. Each writer as the
// call's threads (a new serial with every picture), as a caller without
// serials, and both in turn; on a plain image and on a back buffer, each
// paint covering the whole surface as the window's do, so that the back
// buffer compares it with the last one and draws only what changed.
TEST(SurfaceRules, RepaintedPicturesShowTheirNewPixels) {
  enum class Writer { kNoSerial, kSerialPerPicture, kInTurn };
  for (const bool backBuffer : {false, true}) {
    for (const Writer writer : {Writer::kNoSerial, Writer::kSerialPerPicture, Writer::kInTurn}) {
      SCOPED_TRACE(std::to_string(backBuffer) + " " + std::to_string(static_cast<int>(writer)));
      PicturePtr pictures[7];
      uint32_t serials[7] = {};
      int writes = 0;
      auto write = [&](int i, uint8_t level) {
        pictures[i].reset();  // back to the pool: the next one may be the same buffer
        pictures[i].reset(TakePicture());
        ASSERT_NE(pictures[i], nullptr);
        std::memset(pictures[i]->pixels, level, kVideoFrameBytes);
        const bool serial =
            writer == Writer::kSerialPerPicture || (writer == Writer::kInTurn && ++writes % 2 == 0);
        serials[i] = serial ? NextPictureSerial() : kNoPictureSerial;
      };
      SurfacePtr window = MakeSurface(960, 180);
      Surface* back = backBuffer ? CreateBackBuffer(*window, 960, 180) : nullptr;
      Surface* s = backBuffer ? back : window.get();
      ASSERT_NE(s, nullptr);
      const Rect all = {0, 0, 960, 180};
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 7; ++i) {
          SCOPED_TRACE(round * 10 + i);
          const auto level = static_cast<uint8_t>(20 + 30 * i + 5 * round);
          write(i, level);
          const int32_t left = (i % 4) * 240;
          const int32_t width = round == 1 ? 120 : 240;  // the middle round at half size
          SurfaceFill(*s, all, ColorPanel);
          SurfacePicture(*s, all, {left, 0, left + width, 180}, *pictures[i], serials[i]);
          EXPECT_PIXEL(*s, left + 10, 90, (Color{level, level, level}));
        }
      }
      // The last one drawn, replaced (twice: once with each kind of writer
      // for kInTurn), drawn where it was; then again with nothing new.
      for (const uint8_t level : {250, 240, 240}) {
        SCOPED_TRACE(level);
        if (level != ReadPixel(*s, 600, 90).g) write(6, level);
        SurfaceFill(*s, all, ColorPanel);
        SurfacePicture(*s, all, {480, 0, 720, 180}, *pictures[6], serials[6]);
        EXPECT_PIXEL(*s, 600, 90, (Color{level, level, level}));
      }
      DestroyBackBuffer(back);
    }
  }
}

// A back buffer shows a picture as it was when drawn, even once its writer
// has stored the next one and let the old one go (the call threads do so as
// soon as the lock is free) and the pool has handed that buffer to a writer
// again, which fills it; and redrawing part of an unchanged picture
// (something over it moved) gives the pixels the picture had there.
TEST(SurfaceRules, BackBufferShowsPicturesAsTheyWereGiven) {
  const int32_t held = HeldPictures();
  const Rect dest = {20, -30, 395, 290};
  const Rect boxes[] = {{50, 50, 80, 70}, {200, 100, 236, 121}, {0, 0, 1, 1}, {390, 280, 400, 300}};
  SurfacePtr window = MakeSurface(400, 300);
  Surface* back = CreateBackBuffer(*window, 400, 300);
  ASSERT_NE(back, nullptr);
  ParticipantSlot slot{};
  SetTestPicture(slot, TestPicture::kLandscape);
  ASSERT_NE(slot.frame, nullptr);
  for (const Rect& box : boxes) {
    SCOPED_TRACE(std::to_string(box.left) + "," + std::to_string(box.top));
    SurfacePtr want = MakeSurface(400, 300);
    for (Surface* s : {back, want.get()}) {
      SurfaceFill(*s, {0, 0, 400, 300}, ColorPanel);
      SurfacePicture(*s, {0, 0, 400, 300}, dest, *slot.frame, slot.pictureSerial);
      SurfaceFill(*s, box, ColorAccent);
    }
    // The writer's next picture: the drawn one is let go, and writers
    // taking pictures now fill whatever the pool gives them (a surface that
    // reads the picture later must still hold it).
    SetTestPicture(slot, TestPicture::kBars);
    PicturePtr taken[kKeptFreePictures + 1];
    for (PicturePtr& t : taken) {
      t.reset(TakePicture());
      ASSERT_NE(t, nullptr);
      std::memset(t->pixels, 0, kVideoFrameBytes);
    }
    EXPECT_EQ(DifferingPixels(*back, *want, 400, 300), 0);
    // Settled, the back buffer holds no picture: only the slot's is held.
    for (PicturePtr& t : taken) t.reset();
    EXPECT_EQ(HeldPictures(), held + 1);
    SetTestPicture(slot, TestPicture::kLandscape);
  }
  ReleasePicture(slot.frame);
  DestroyBackBuffer(back);
  EXPECT_EQ(HeldPictures(), held);
}

// A back buffer may keep a text drawn over a plate (an opaque fill under
// all of its rectangle) as pixels and copy them when the same text is drawn
// over the same colour again, anywhere: every paint must still show what
// drawing at once shows, also for texts the rule does not hold for.
TEST(SurfaceRules, TextsOverPlatesDrawAsAtOnce) {
  const PicturePtr shared = NewTestPicture(TestPicture::kLandscape);
  ASSERT_NE(shared, nullptr);
  const SharedPicture& picture = *shared;
  struct Case {
    const char16_t* text;
    FontId font;
    TextAlign align;
    Rect rect;   // in round 0; later rounds move it
    Rect plate;  // the fill drawn first, relative to rect; empty: none (a picture under it)
    Color plateColor;
  };
  const Case cases[] = {
      {u"Rosa Tamm-Kivi",
       FontId::kLabel,
       TextAlign::kLeft,
       {10, 10, 150, 30},
       {-4, -2, 4, 2},
       ColorBackground},
      {u"Rosa Tamm-Kivi",
       FontId::kLabel,
       TextAlign::kLeft,
       {10, 40, 150, 60},
       {-4, -2, 4, 2},
       ColorField},  // the same text over another colour
      {u"Jüri Õun",
       FontId::kBody,
       TextAlign::kCenter,
       {160, 10, 300, 40},
       {0, 0, 0, 0},
       ColorPanel},  // the plate is exactly the rectangle
      {u"A name far too long for its tag",
       FontId::kLabel,
       TextAlign::kLeft,
       {160, 50, 230, 70},
       {-1, -1, 1, 1},
       ColorBackground},  // cut with "..."
      {u"12:34",
       FontId::kKey,
       TextAlign::kRight,
       {10, 80, 120, 100},
       {0, 0, -1, 0},
       ColorBackground},  // the plate misses a column: drawn as is
      {u"Over a picture",
       FontId::kBody,
       TextAlign::kLeft,
       {130, 120, 290, 150},
       {0, 0, 0, 0},
       {0, 0, 0}},  // no plate: over the picture
  };
  SurfacePtr window = MakeSurface(320, 200);
  Surface* back = CreateBackBuffer(*window, 320, 200);
  ASSERT_NE(back, nullptr);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int32_t dx = round == 2 ? 3 : round == 3 ? -5 : 0;  // round 1 repaints as round 0
    const int32_t dy = round == 3 ? 1 : 0;
    SurfacePtr want = MakeSurface(320, 200);
    for (Surface* s : {back, want.get()}) {
      SurfaceFill(*s, {0, 0, 320, 200}, ColorPanel);
      SurfacePicture(*s, {120, 110, 300, 160}, {100, 100, 320, 200}, picture, kNoPictureSerial);
      for (const Case& c : cases) {
        const Rect r = OffsetRect(c.rect, dx, dy);
        if (c.plate.right - c.plate.left != 0 || c.plate.left != 0 || c.plate.top != 0 ||
            c.plate.bottom != 0 || c.plateColor != Color{0, 0, 0}) {
          SurfaceFill(*s,
                      {r.left + c.plate.left, r.top + c.plate.top, r.right + c.plate.right,
                       r.bottom + c.plate.bottom},
                      c.plateColor);
        }
        SurfaceText(*s, c.text, r, c.font, ColorText, c.align);
      }
    }
    EXPECT_EQ(DifferingPixels(*back, *want, 320, 200), 0);
  }
  DestroyBackBuffer(back);
}

TEST(SurfaceRules, BackBufferCopy) {
  SurfacePtr window = MakeSurface(300, 200);
  Surface* buffer = CreateBackBuffer(*window, 100, 50);
  ASSERT_NE(buffer, nullptr);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(SurfaceSize(*buffer, &w, &h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  EXPECT_EQ(SurfaceDpi(*buffer), 96);
  SurfaceFill(*buffer, {0, 0, 100, 50}, ColorPanel);
  SurfaceCopy(*window, *buffer, 300, 200);  // larger than the buffer: its size counts
  EXPECT_PIXEL(*window, 0, 0, ColorPanel);
  EXPECT_PIXEL(*window, 99, 49, ColorPanel);
  EXPECT_PIXEL(*window, 100, 20, kMarker);
  EXPECT_PIXEL(*window, 20, 50, kMarker);
  DestroyBackBuffer(buffer);
}

#ifndef _WIN32
// The toolkit records the window's drawing and replays it after the paint,
// maybe after the back buffer was replaced: the replay must still show the
// copied pixels (and the checker of the debug build sees no freed memory).
TEST(SurfaceRules, RecordedBackBufferCopyOutlivesTheBuffer) {
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(recording);
  Surface* window = WrapCairoContext(cr, 300, 200, 96);
  ASSERT_NE(window, nullptr);
  Surface* buffer = CreateBackBuffer(*window, 100, 50);
  ASSERT_NE(buffer, nullptr);
  SurfaceFill(*buffer, {0, 0, 100, 50}, ColorPanel);
  SurfaceFill(*buffer, {10, 10, 20, 20}, ColorAccent);
  SurfaceCopy(*window, *buffer, 300, 200);
  DestroySurface(window);
  cairo_destroy(cr);
  DestroyBackBuffer(buffer);
  for (int replay = 0; replay < 2; ++replay) {
    SCOPED_TRACE(replay);
    SurfacePtr screen = MakeSurface(300, 200);
    cairo_t* onto = cairo_create(SurfaceImage(*screen));
    cairo_set_source_surface(onto, recording, 0, 0);
    cairo_paint(onto);
    cairo_destroy(onto);
    cairo_surface_mark_dirty(SurfaceImage(*screen));
    EXPECT_PIXEL(*screen, 0, 0, ColorPanel);
    EXPECT_PIXEL(*screen, 15, 15, ColorAccent);
    EXPECT_PIXEL(*screen, 99, 49, ColorPanel);
    EXPECT_PIXEL(*screen, 100, 20, kMarker);
    EXPECT_PIXEL(*screen, 20, 50, kMarker);
  }
  cairo_surface_destroy(recording);
}

// Pictures keep the pixels of Cairo's bilinear, edge-padded scale of the
// whole tile at its own origin, clipped: on an image surface, a back buffer
// (kept tiles, only the part that shows scaled) and a wrapped context.
TEST(SurfaceRules, PicturesAreCairosBilinearScaleOfTheWholeTile) {
  const PicturePtr shared = NewTestPicture(TestPicture::kLandscape);
  ASSERT_NE(shared, nullptr);
  const SharedPicture& frame = *shared;
  const uint32_t serial = NextPictureSerial();
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 480, 360);
  uint8_t* data = cairo_image_surface_get_data(picture);
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      const uint8_t* p = frame.pixels + y * kVideoStride + x * 3;
      reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(picture))[x] =
          0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  cairo_surface_mark_dirty(picture);
  struct Case {
    Rect clip, dest;
  } cases[] = {
      {{0, 0, 700, 500}, {0, 0, 634, 475}},       // a crop tile's overhang cut by the clip
      {{0, 40, 700, 395}, {3, -20, 637, 455}},    // overhanging at the top and bottom
      {{100, 0, 640, 500}, {-61, 11, 700, 482}},  // wider than the surface
      {{5, 7, 300, 200}, {5, 7, 241, 184}},       // smaller than the picture, odd sizes
      {{0, 0, 700, 500}, {250, 300, 251, 301}},   // one pixel
      {{333, 0, 334, 500}, {10, 10, 690, 490}},   // one column of a larger one
  };
  constexpr int32_t kW = 700, kH = 500;
  enum class Kind { kImage, kBackBuffer, kWrapped };
  for (const Kind kind : {Kind::kImage, Kind::kBackBuffer, Kind::kWrapped}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + ": dest " +
                   std::to_string(c.dest.left) + "," + std::to_string(c.dest.top) + " " +
                   std::to_string(c.dest.right - c.dest.left) + " x " +
                   std::to_string(c.dest.bottom - c.dest.top));
      SurfacePtr want = MakeSurface(kW, kH);
      const int32_t dw = c.dest.right - c.dest.left, dh = c.dest.bottom - c.dest.top;
      cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dw, dh);
      cairo_t* cr = cairo_create(tile);
      cairo_scale(cr, static_cast<double>(dw) / kVideoWidth,
                  static_cast<double>(dh) / kVideoHeight);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_destroy(cr);
      cr = cairo_create(SurfaceImage(*want));
      cairo_rectangle(cr, c.clip.left, c.clip.top, c.clip.right - c.clip.left,
                      c.clip.bottom - c.clip.top);
      cairo_clip(cr);
      cairo_set_source_surface(cr, tile, c.dest.left, c.dest.top);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(tile);
      cairo_surface_mark_dirty(SurfaceImage(*want));

      SurfacePtr got = MakeSurface(kW, kH);
      Surface* target = got.get();
      Surface* back = nullptr;
      cairo_t* wrappedCr = nullptr;
      if (kind == Kind::kBackBuffer) {
        back = CreateBackBuffer(*got, kW, kH);
        ASSERT_NE(back, nullptr);
        SurfaceFill(*back, {0, 0, kW, kH}, kMarker);
        target = back;
      } else if (kind == Kind::kWrapped) {
        wrappedCr = cairo_create(SurfaceImage(*got));
        target = WrapCairoContext(wrappedCr, kW, kH, 96);
        ASSERT_NE(target, nullptr);
      }
      for (int paint = 0; paint < 2; ++paint) {  // the second from the kept tile
        SurfacePicture(*target, c.clip, c.dest, frame, serial);
      }
      if (back != nullptr) SurfaceCopy(*got, *back, kW, kH);
      if (kind == Kind::kWrapped) {
        DestroySurface(target);
        cairo_destroy(wrappedCr);
        cairo_surface_mark_dirty(SurfaceImage(*got));
      }
      DestroyBackBuffer(back);
      EXPECT_EQ(DifferingPixels(*got, *want, kW, kH), 0);
    }
  }
  cairo_surface_destroy(picture);
}
#endif

// A surface that draws the same texts again and again may keep their
// layouts: each text, drawn again with another width, another font, a
// letter changed or after many others, must look as on a fresh surface.
TEST(SurfaceRules, RepeatedTextsDrawAsOnAFreshSurface) {
  struct Case {
    const char16_t* text;
    int32_t width;
    FontId font;
  };
  const Case cases[] = {
      {u"Rosa Tamm-Kivi", 220, FontId::kBody},
      {u"Rosa Tamm-Kivi", 70, FontId::kBody},   // the same text narrower: cut with "..."
      {u"Rosa Tamm-Kivo", 220, FontId::kBody},  // as long, one letter differs
      {u"Rosa Tamm-Kivi", 220, FontId::kTitle},
      {u"Rosa Tamm-Kivi", 220, FontId::kBody},
  };
  constexpr int32_t kHeight = 40;
  SurfacePtr kept = MakeSurface(240, kHeight);
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(round) + ": width " + std::to_string(c.width));
      SurfacePtr fresh = MakeSurface(240, kHeight);
      for (Surface* s : {kept.get(), fresh.get()}) {
        SurfaceFill(*s, {0, 0, 240, kHeight}, kMarker);
        SurfaceText(*s, c.text, {0, 0, c.width, kHeight}, c.font, ColorText, TextAlign::kLeft);
      }
      int differing = 0;
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < 240; ++x)
          differing += ReadPixel(*kept, x, y) != ReadPixel(*fresh, x, y);
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(CountNear(*kept, {0, 0, c.width, kHeight}, ColorText), 0);
      EXPECT_EQ(SurfaceMeasureText(*kept, c.text, c.font),
                SurfaceMeasureText(*fresh, c.text, c.font));
    }
    for (int i = 0; i < 40; ++i) {  // more texts than a call screen holds
      const std::u16string other = u"other " + std::u16string(1, static_cast<char16_t>(u'A' + i));
      SurfaceText(*kept, other.c_str(), {0, 0, 240, kHeight}, FontId::kLabel, ColorText,
                  TextAlign::kLeft);
    }
  }
}

// ---- Join screen -----------------------------------------------------------

TEST_F(RenderTest, JoinScreenGeometryAt96Dpi) {
  SurfacePtr s = MakeSurface(1000, 700);
  PaintState ws = Window(1000, 700);
  DrawJoinScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, kNameEdit);

  // Dot grid from (12, 12), every 24 pixels, outside the card.
  for (const Point p : {Point{12, 12}, Point{36, 12}, Point{12, 36}, Point{996, 12},
                        Point{996, 684}, Point{252, 300}}) {
    EXPECT_PIXEL(*s, p.x, p.y, ColorGridDot);
  }
  for (const Point p : {Point{13, 12}, Point{12, 13}, Point{11, 12}, Point{24, 24}, Point{0, 0}}) {
    EXPECT_PIXEL(*s, p.x, p.y, ColorBackground);
  }
  // Card (263, 146)-(737, 554): brackets on the corners, frame between.
  EXPECT_PIXEL(*s, 263, 146, ColorAccent);
  EXPECT_PIXEL(*s, 278, 146, ColorAccent);  // arm of 16
  EXPECT_PIXEL(*s, 279, 146, ColorBorder);
  EXPECT_PIXEL(*s, 264, 147, ColorAccent);  // 2 thick
  EXPECT_PIXEL(*s, 266, 149, ColorPanel);
  EXPECT_PIXEL(*s, 736, 553, ColorAccent);
  EXPECT_PIXEL(*s, 263, 300, ColorBorder);
  EXPECT_PIXEL(*s, 736, 300, ColorBorder);
  EXPECT_PIXEL(*s, 264, 300, ColorPanel);
  EXPECT_PIXEL(*s, 737, 300, ColorBackground);
  EXPECT_PIXEL(*s, 400, 554, ColorBackground);
  EXPECT_PIXEL(*s, 400, 553, ColorBorder);

  // Title (295, 168)-(595, 219): cyan with its shadow copies, nothing beyond.
  EXPECT_GT(CountNear(*s, {295, 168, 595, 219}, ColorAccent, 10), 150);
  EXPECT_GT(CountNear(*s, {294, 167, 596, 220}, ColorTitleShadow, 10), 20);
  EXPECT_EQ(InkBox(*s, {266, 165, 294, 225}, ColorPanel).right, INT32_MIN);
  const Rect title = InkBox(*s, {266, 150, 600, 225}, ColorPanel);  // with its shadows
  EXPECT_GE(title.left, 294);
  EXPECT_LE(title.left, 300);
  EXPECT_GE(title.top, 167);
  EXPECT_LE(title.bottom, 220);
  EXPECT_NEAR((title.top + title.bottom) / 2.0, (168 + 219) / 2.0, 5.0);
  // Tagline right-aligned to the fields' right edge (705).
  const Rect tag = InkBox(*s, {485, 177, 720, 209}, ColorPanel);
  EXPECT_GE(tag.right, 698);
  EXPECT_LE(tag.right, 705);
  EXPECT_GT(CountNear(*s, {485, 177, 705, 209}, ColorMutedText), 10);

  // Rule and accents.
  EXPECT_PIXEL(*s, 500, 227, ColorBorder);
  EXPECT_PIXEL(*s, 500, 226, ColorPanel);
  EXPECT_PIXEL(*s, 500, 228, ColorPanel);
  EXPECT_PIXEL(*s, 295, 226, ColorAccent);
  EXPECT_PIXEL(*s, 365, 228, ColorAccent);
  EXPECT_PIXEL(*s, 366, 227, ColorBorder);
  EXPECT_PIXEL(*s, 370, 226, ColorAccent2);
  EXPECT_PIXEL(*s, 388, 228, ColorAccent2);
  EXPECT_PIXEL(*s, 389, 226, ColorPanel);

  // Focused name field (295, 273)-(705, 319): cyan frame, magenta underline
  // (295, 317)-(321, 319); cyan label.
  EXPECT_PIXEL(*s, 295, 273, ColorAccent);
  EXPECT_PIXEL(*s, 704, 273, ColorAccent);
  EXPECT_PIXEL(*s, 704, 318, ColorAccent);
  EXPECT_PIXEL(*s, 500, 318, ColorAccent);
  EXPECT_PIXEL(*s, 295, 317, ColorAccent2);
  EXPECT_PIXEL(*s, 320, 318, ColorAccent2);
  EXPECT_PIXEL(*s, 321, 317, ColorField);
  EXPECT_PIXEL(*s, 321, 318, ColorAccent);
  EXPECT_PIXEL(*s, 500, 300, ColorField);
  EXPECT_PIXEL(*s, 705, 300, ColorPanel);
  EXPECT_PIXEL(*s, 500, 319, ColorPanel);
  EXPECT_GT(CountNear(*s, {295, 246, 705, 268}, ColorAccent), 10);
  // Unfocused key field (295, 355)-(705, 401): border frame, muted label.
  EXPECT_PIXEL(*s, 295, 355, ColorBorder);
  EXPECT_PIXEL(*s, 704, 400, ColorBorder);
  EXPECT_PIXEL(*s, 300, 400, ColorBorder);
  EXPECT_PIXEL(*s, 300, 399, ColorField);
  EXPECT_EQ(CountNear(*s, {295, 328, 705, 350}, ColorAccent), 0);
  EXPECT_GT(CountNear(*s, {295, 328, 705, 350}, ColorMutedText), 10);

  // Hint in the status line (295, 494)-(705, 530), centred.
  EXPECT_GT(CountNear(*s, {295, 494, 705, 530}, ColorMutedText), 10);
  EXPECT_EQ(CountNear(*s, {295, 494, 705, 530}, ColorDanger), 0);
  const Rect hint = InkBox(*s, {266, 480, 734, 545}, ColorPanel);
  EXPECT_GE(hint.top, 494);
  EXPECT_LE(hint.bottom, 530);
  EXPECT_NEAR((hint.left + hint.right) / 2.0, 500.0, 3.0);
}

TEST_F(RenderTest, JoinScreenFocusAndStatus) {
  SurfacePtr s = MakeSurface(1000, 700);
  PaintState ws = Window(1000, 700);
  ws.statusText = u"Enter a short display name.";
  DrawJoinScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, kKeyEdit);
  EXPECT_PIXEL(*s, 295, 273, ColorBorder);
  EXPECT_PIXEL(*s, 300, 318, ColorBorder);
  EXPECT_PIXEL(*s, 295, 355, ColorAccent);
  EXPECT_PIXEL(*s, 300, 399, ColorAccent2);
  EXPECT_EQ(CountNear(*s, {295, 246, 705, 268}, ColorAccent), 0);
  EXPECT_GT(CountNear(*s, {295, 328, 705, 350}, ColorAccent), 10);
  EXPECT_GT(CountNear(*s, {295, 494, 705, 530}, ColorDanger), 10);
  EXPECT_EQ(CountNear(*s, {295, 494, 705, 530}, ColorMutedText), 0);

  // Focus elsewhere (a button): both groups unfocused.
  DrawJoinScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, kJoinButton);
  EXPECT_PIXEL(*s, 295, 273, ColorBorder);
  EXPECT_PIXEL(*s, 295, 355, ColorBorder);
}

TEST_F(RenderTest, JoinScreenAt144DpiScalesEachLength) {
  SurfacePtr s = MakeSurface(1500, 1050, 144);
  PaintState ws = Window(1500, 1050, 144);
  DrawJoinScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, kNameEdit);
  // Card s(474) x s(408) = 711 x 612 at (394, 219); X = 394 + 48.
  EXPECT_PIXEL(*s, 394 + 30, 219, ColorBorder);
  EXPECT_PIXEL(*s, 394 + 23, 219, ColorAccent);  // arm s(16) = 24
  EXPECT_PIXEL(*s, 394 + 24, 219, ColorBorder);
  EXPECT_PIXEL(*s, 394 + 710, 219 + 611, ColorAccent);
  EXPECT_PIXEL(*s, 18, 18, ColorGridDot);  // s(12), pitch s(24) = 36
  EXPECT_PIXEL(*s, 54, 18, ColorGridDot);
  // Name box: top T + s(100) + s(27) = 219 + 150 + 41 = 410 (not s(127) = 191).
  EXPECT_PIXEL(*s, 442, 410, ColorAccent);
  EXPECT_PIXEL(*s, 442, 409, ColorPanel);
  // The rule stays one pixel high: T + s(81) = 219 + 122 (121.5 goes up).
  EXPECT_PIXEL(*s, 700, 341, ColorBorder);
  EXPECT_PIXEL(*s, 700, 342, ColorPanel);
}

// ---- Window composition ----------------------------------------------------

// Odd windows and odd names: every paint covers the whole client area (the
// window never erases), whatever the size, dpi, screen or name, and reads
// and writes nothing outside its buffers (checked by the sanitizers).
TEST_F(RenderTest, EveryPaintCoversTheClientAreaWithOddInput) {
  struct OddCase {
    int32_t w, h;
  };
  const OddCase sizes[] = {{1, 1}, {3, 2}, {40, 30}, {200, 20}, {20, 200}, {560, 515}};
  SetTestPicture(call->slots[0], TestPicture::kCoordinates);
  ShareTestPicture(call->slots[kPreviewSlot], call->slots[0]);
  SetName(call->slots[0], u"\xD83D");               // a high surrogate alone
  SetName(call->slots[1], u"\xDE00&\xD83D\xDE00");  // a low one first, then a pair
  SetName(call->slots[2], u"&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&");
  call->cameraOn.store(1);
  call->connected.store(1);
  call->roomTitle[0] = 0;  // an empty title
  for (const OddCase& size : sizes) {
    for (const int32_t dpi : {96, 144}) {
      for (const int32_t inCall : {0, 1}) {
        for (const int32_t fit : {0, 1}) {
          SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " at " +
                       std::to_string(dpi) + (inCall ? " call" : " join") +
                       (fit ? " fit" : " crop"));
          PaintState ws = Window(size.w, size.h, dpi);
          ws.inCall = inCall;
          ws.fitVideo = fit;
          ws.statusText = inCall ? u"Muted" : u"\xD800";
          SurfacePtr target = MakeSurface(size.w, size.h, dpi);
          PaintWindow(*target, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false,
                      5000);
          EXPECT_EQ(CountNear(*target, {0, 0, size.w, size.h}, kMarker, 0), 0);
          for (int32_t id = kJoinButton; id <= kFullScreenButton; ++id) {
            const OwnerButtonItem item = {id, kButtonFocus, true, {0, 0, size.w, size.h}, u""};
            DrawOwnerButton(*target, ws.dpi, item, ws, *call);
          }
          ReleaseBackBuffer(ws);
        }
      }
    }
  }
}

TEST_F(RenderTest, BackBufferMadeReusedAndReplaced) {
  SurfacePtr window = MakeSurface(1200, 800);
  PaintState ws = Window(1000, 700);
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, 0);
  ASSERT_NE(ws.backBuffer, nullptr);
  Surface* first = ws.backBuffer;
  EXPECT_PIXEL(*window, 12, 12, ColorGridDot);  // the join screen reached the window
  EXPECT_PIXEL(*window, 1100, 750, kMarker);    // beyond the client area: untouched
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, 0);
  EXPECT_EQ(ws.backBuffer, first);

  ws.clientWidth = 1200;
  ws.clientHeight = 800;
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, 0);
  ASSERT_NE(ws.backBuffer, nullptr);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(SurfaceSize(*ws.backBuffer, &w, &h));
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 800);
  EXPECT_PIXEL(*window, 1100, 750, ColorBackground);

  // Minimised or empty: nothing drawn, the buffer kept.
  SurfaceFill(*window, {0, 0, 1200, 800}, kMarker);
  Surface* kept = ws.backBuffer;
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, true, 0);
  ws.clientWidth = 0;
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, 0);
  EXPECT_EQ(ws.backBuffer, kept);
  EXPECT_PIXEL(*window, 12, 12, kMarker);

  ReleaseBackBuffer(ws);
  EXPECT_EQ(ws.backBuffer, nullptr);
  ReleaseBackBuffer(ws);  // twice is harmless
}

// A back buffer painted again and again may draw only what changed: after
// each change of what the window shows, the window must show exactly what
// a fresh back buffer paints. On Linux every pixel that changed must also lie
// in the damage the buffer reports (the window hands over only that), and a
// new picture or a clock tick must not report the whole window.
TEST_F(RenderTest, RepaintedBackBufferShowsWhatAFreshOnePaints) {
  using Change = void (*)(PaintState&, CallState&);
  struct Step {
    const char* what;
    Change change;
    int32_t focus;
    uint64_t nowMs;
    bool local;  // only a part of the window may change
  };
  const Step steps[] = {
      {"join screen", [](PaintState&, CallState&) {}, kNameEdit, 0, false},
      {"focus in the key field", [](PaintState&, CallState&) {}, kKeyEdit, 0, true},
      {"a status line",
       [](PaintState& ws, CallState&) { ws.statusText = u"Enter a short display name."; }, kKeyEdit,
       0, true},
      {"the call screen, connecting",
       [](PaintState& ws, CallState&) {
         ws.inCall = 1;
         ws.statusText = u"Connecting...";
       },
       0, 1000, false},
      {"welcomed with three others",
       [](PaintState& ws, CallState& c) {
         c.connected = 1;
         SetName(c.slots[0], u"ana");
         SetName(c.slots[1], u"bo");
         SetName(c.slots[2], u"cy");
         ws.statusText = u"Connected";
       },
       0, 2000, false},
      {"a picture for one",
       [](PaintState&, CallState& c) { SetTestPicture(c.slots[1], TestPicture::kCoordinates); }, 0,
       2100, true},
      {"that one's next picture",
       [](PaintState&, CallState& c) { SetTestPicture(c.slots[1], TestPicture::kLandscape); }, 0,
       2200, true},
      {"a second picture",
       [](PaintState&, CallState& c) { SetTestPicture(c.slots[0], TestPicture::kPortrait); }, 0,
       2300, true},
      {"the second one's next picture, perhaps in the buffer of one drawn before",
       [](PaintState&, CallState& c) { SetTestPicture(c.slots[0], TestPicture::kBars); }, 0, 2400,
       true},
      {"the clock ticks", [](PaintState&, CallState&) {}, 0, 3300, true},
      {"nothing changes", [](PaintState&, CallState&) {}, 0, 3400, true},
      {"a notice", [](PaintState& ws, CallState&) { ws.statusText = u"Muted"; }, 0, 3500, true},
      {"whole pictures", [](PaintState& ws, CallState&) { ws.fitVideo = 1; }, 0, 3600, false},
      {"a name changes", [](PaintState&, CallState& c) { SetName(c.slots[2], u"cyrus"); }, 0, 3700,
       true},
      {"one leaves",
       [](PaintState&, CallState& c) {
         SetName(c.slots[0], u"");
         c.slots[0].hasVideo = 0;
       },
       0, 3800, false},
      {"the preview shows",
       [](PaintState&, CallState& c) {
         c.cameraOn = 1;
         SetTestPicture(c.slots[kPreviewSlot], TestPicture::kBars);
       },
       0, 3900, true},
      {"reconnecting",
       [](PaintState& ws, CallState& c) {
         c.connected = 0;
         for (int i = 0; i < kRemoteSlots; ++i) {
           SetName(c.slots[i], u"");
           c.slots[i].hasVideo = 0;
         }
         ws.statusText = u"Reconnecting...";
       },
       0, 4000, false},
      {"back to the join screen", [](PaintState& ws, CallState&) { ws.inCall = 0; }, kKeyEdit, 4100,
       false},
  };
  constexpr int32_t kW = 640;
  constexpr int32_t kH = 400;
  SurfacePtr window = MakeSurface(kW, kH);
  SurfacePtr freshWindow = MakeSurface(kW, kH);
  PaintState ws = Window(kW, kH);
  std::vector<Color> before(static_cast<size_t>(kW) * kH);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(ws, *call);
    PaintState fresh = ws;
    fresh.backBuffer = nullptr;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x)
        before[static_cast<size_t>(y) * kW + x] = ReadPixel(*window, x, y);
    }
    PaintWindow(*window, kW, kH, ws.dpi, ws, *call, step.focus, false, step.nowMs);
    PaintWindow(*freshWindow, kW, kH, fresh.dpi, fresh, *call, step.focus, false, step.nowMs);
    ReleaseBackBuffer(fresh);
    ASSERT_NE(ws.backBuffer, nullptr);
#ifndef _WIN32
    Rect damage[16];
    const int32_t damaged = TakeSurfaceDamage(*ws.backBuffer, damage, 16);
    int64_t damagedArea = 0;
    for (int32_t i = 0; i < damaged; ++i) {
      damagedArea += int64_t{damage[i].right - damage[i].left} * (damage[i].bottom - damage[i].top);
    }
    if (step.local) {
      EXPECT_LT(damagedArea, int64_t{kW} * kH / 2);
    }
#endif
    int differing = 0;
    int outsideDamage = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const Color now = ReadPixel(*window, x, y);
        differing += now != ReadPixel(*freshWindow, x, y);
#ifndef _WIN32
        if (now == before[static_cast<size_t>(y) * kW + x]) continue;
        bool inside = false;
        for (int32_t i = 0; i < damaged && !inside; ++i) {
          inside = x >= damage[i].left && x < damage[i].right && y >= damage[i].top &&
                   y < damage[i].bottom;
        }
        outsideDamage += inside ? 0 : 1;
#endif
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(outsideDamage, 0);
  }
  ReleaseBackBuffer(ws);
}

// ---- Call screen -----------------------------------------------------------

void ExpectBar(Surface& s, const Rect& bar) {
  EXPECT_PIXEL(s, bar.left, bar.top, ColorAccent);
  EXPECT_PIXEL(s, bar.left + 7, bar.top, ColorAccent);  // arm of 8
  EXPECT_PIXEL(s, bar.left + 8, bar.top, ColorBorder);
  EXPECT_PIXEL(s, bar.right - 1, bar.bottom - 1, ColorAccent);
  EXPECT_PIXEL(s, bar.left + 20, bar.bottom - 1, ColorBorder);
  EXPECT_PIXEL(s, bar.left + 20, bar.top + 20, ColorPanel);
  EXPECT_NE(ReadPixel(s, bar.left - 1, bar.top + 20), ColorPanel);
  EXPECT_NE(ReadPixel(s, bar.right, bar.top + 20), ColorPanel);
}

TEST_F(RenderTest, ControlBarAtThreeWidths) {
  for (const int32_t w : {1280, 600, 705, 704}) {
    SurfacePtr s = MakeSurface(w, 400);
    PaintState ws = Window(w, 400);
    ws.inCall = 1;
    DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 5000);
    SCOPED_TRACE(w);
    ExpectBar(*s, ControlBarRect(w, 96));
  }
  SurfacePtr s = MakeSurface(1280, 720);
  PaintState ws = Window(1280, 720);
  DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 5000);
  EXPECT_PIXEL(*s, 327, 13, ColorAccent);
  EXPECT_PIXEL(*s, 952, 68, ColorAccent);
  EXPECT_PIXEL(*s, 326, 40, ColorField);
  EXPECT_PIXEL(*s, 953, 40, ColorField);
}

TEST_F(RenderTest, CallScreenTilesForZeroToThreeOthers) {
  PaintState ws = Window(1280, 720);
  call->connected = 1;
  const Rect pip = {1002, 508, 1266, 706};
  auto paint = [&](int others) {
    for (int i = 0; i < kRemoteSlots; ++i) SetName(call->slots[i], i < others ? u"ana" : u"");
    SurfacePtr s = MakeSurface(1280, 720);
    DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 10000);
    return s;
  };
  auto expectPip = [](Surface& s, bool shown) {
    if (shown) {
      EXPECT_PIXEL(s, 1002, 508, ColorAccent);
      EXPECT_PIXEL(s, 1011, 508, ColorAccent);  // arm of 10
      EXPECT_PIXEL(s, 1012, 508, ColorBorder);
      EXPECT_PIXEL(s, 1100, 705, ColorBorder);
      EXPECT_PIXEL(s, 1002, 600, ColorBorder);
      EXPECT_PIXEL(s, 1265, 600, ColorBorder);
      EXPECT_PIXEL(s, 1265, 705, ColorAccent);
      EXPECT_PIXEL(s, 1100, 507, ColorField);
      EXPECT_PIXEL(s, 1266, 600, ColorField);
      EXPECT_PIXEL(s, 1001, 600, ColorField);
    } else {
      EXPECT_PIXEL(s, 1012, 508, ColorField);
      EXPECT_PIXEL(s, 1100, 705, ColorField);
    }
  };
  {
    SCOPED_TRACE("alone");
    SurfacePtr s = paint(0);
    EXPECT_PIXEL(*s, 100, 400, ColorField);
    EXPECT_PIXEL(*s, 1279, 719, ColorField);
    EXPECT_PIXEL(*s, 640, 300, ColorField);  // one tile, no gap
    EXPECT_PIXEL(*s, 641, 300, ColorField);
    expectPip(*s, false);
    (void)pip;
  }
  {
    SCOPED_TRACE("one other");
    SurfacePtr s = paint(1);
    EXPECT_PIXEL(*s, 640, 300, ColorField);
    expectPip(*s, true);
  }
  {
    SCOPED_TRACE("two others");
    SurfacePtr s = paint(2);
    EXPECT_PIXEL(*s, 639, 300, ColorField);
    EXPECT_PIXEL(*s, 640, 300, ColorBackground);
    EXPECT_PIXEL(*s, 641, 300, ColorBackground);
    EXPECT_PIXEL(*s, 642, 300, ColorField);
    EXPECT_PIXEL(*s, 300, 719, ColorField);  // one row
    expectPip(*s, true);
  }
  {
    SCOPED_TRACE("three others");
    SurfacePtr s = paint(3);
    EXPECT_PIXEL(*s, 640, 200, ColorBackground);
    EXPECT_PIXEL(*s, 641, 200, ColorBackground);
    EXPECT_PIXEL(*s, 300, 360, ColorBackground);
    EXPECT_PIXEL(*s, 300, 361, ColorBackground);
    EXPECT_PIXEL(*s, 300, 359, ColorField);
    EXPECT_PIXEL(*s, 300, 362, ColorField);
    EXPECT_PIXEL(*s, 1279, 719, ColorField);  // the local preview as fourth tile
    expectPip(*s, false);
    // The fourth tile is the local one: its tag bar is magenta.
    EXPECT_PIXEL(*s, 642 + 9, 720 - 34, ColorAccent2);
    EXPECT_PIXEL(*s, 9, 360 - 34, ColorAccent);
  }
}

TEST_F(RenderTest, PictureInPictureIn800x500) {
  PaintState ws = Window(800, 500);
  SetName(call->slots[2], u"lee");
  SurfacePtr s = MakeSurface(800, 500);
  DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 0);
  EXPECT_PIXEL(*s, 586, 336, ColorAccent);
  EXPECT_PIXEL(*s, 700, 336, ColorBorder);
  EXPECT_PIXEL(*s, 700, 485, ColorBorder);
  EXPECT_PIXEL(*s, 785, 485, ColorAccent);
  EXPECT_PIXEL(*s, 585, 400, ColorField);
  EXPECT_PIXEL(*s, 786, 400, ColorField);
  // 800 is still wide: 626 from x = 87.
  ExpectBar(*s, {87, 13, 713, 69});
}

TEST_F(RenderTest, CallScreenAt144Dpi) {
  PaintState ws = Window(1920, 1080, 144);
  SetName(call->slots[1], u"ana");
  call->connected = 1;
  SurfacePtr s = MakeSurface(1920, 1080, 144);
  DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 0);
  // Picture-in-picture: pw = min(480, s(264) = 396, 540), ph = 297, s(14) = 21 in.
  EXPECT_PIXEL(*s, 1503, 762, ColorAccent);
  EXPECT_PIXEL(*s, 1503 + 14, 762 + 2, ColorAccent);  // arm s(10) = 15, thickness s(2) = 3
  EXPECT_PIXEL(*s, 1503 + 15, 762, ColorBorder);
  EXPECT_PIXEL(*s, 1503 + 15, 762 + 1, ColorField);
  EXPECT_PIXEL(*s, 1898, 1058, ColorAccent);
  EXPECT_PIXEL(*s, 1899, 1000, ColorField);
  EXPECT_PIXEL(*s, 1700, 1058, ColorBorder);
  // Bar 940 wide from x = 490, s(13) = 20 down, s(56) = 84 high.
  EXPECT_PIXEL(*s, 490, 20, ColorAccent);
  EXPECT_PIXEL(*s, 490 + 11, 20, ColorAccent);  // arm s(8) = 12
  EXPECT_PIXEL(*s, 490 + 12, 20, ColorBorder);
  EXPECT_PIXEL(*s, 1429, 103, ColorAccent);
  EXPECT_PIXEL(*s, 1430, 60, ColorField);
  // Pill dot: radius s(4) = 6 at (s(13) + s(14), y + s(13)) = (41, 40).
  EXPECT_PIXEL(*s, 41, 40, ColorOnline);
  EXPECT_PIXEL(*s, 47, 40, ColorOnline);
  EXPECT_PIXEL(*s, 48, 40, ColorBackground);
}

TEST_F(RenderTest, StatusPillDotAndNotice) {
  PaintState ws = Window(1280, 720);
  SetName(call->slots[0], u"ana");
  {
    SCOPED_TRACE("before the welcome");
    ws.statusText = u"Connecting...";
    SurfacePtr s = MakeSurface(1280, 720);
    DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 5000);
    EXPECT_EQ(ws.callClockStart, 0u);  // the clock waits for the welcome
    EXPECT_PIXEL(*s, 14, 14, ColorBackground);
    EXPECT_PIXEL(*s, 27, 26, ColorAccent2);
    EXPECT_PIXEL(*s, 31, 26, ColorAccent2);  // radius 4
    EXPECT_PIXEL(*s, 32, 26, ColorBackground);
    EXPECT_PIXEL(*s, 430, 76, ColorField);  // no notice for "Connecting..."
    // The pill is as wide as "Connecting..." plus s(39).
    const int32_t tw = SurfaceMeasureText(*s, u"Connecting...", FontId::kLabel);
    EXPECT_PIXEL(*s, 13 + tw + 39 - 1, 20, ColorBackground);
    EXPECT_PIXEL(*s, 13 + tw + 39, 20, ColorField);
  }
  call->connected = 1;
  {
    SCOPED_TRACE("connected, a notice");
    ws.statusText = u"Muted";
    SurfacePtr s = MakeSurface(1280, 720);
    DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 5000);
    EXPECT_EQ(ws.callClockStart, 5000u);
    EXPECT_PIXEL(*s, 27, 26, ColorOnline);
    // Notice (425, 74)-(855, 100) with cyan text.
    EXPECT_PIXEL(*s, 425, 74, ColorBackground);
    EXPECT_PIXEL(*s, 854, 99, ColorBackground);
    EXPECT_PIXEL(*s, 424, 80, ColorField);
    EXPECT_PIXEL(*s, 425, 100, ColorField);
    EXPECT_GT(CountNear(*s, {425, 74, 855, 100}, ColorAccent), 5);
  }
  {
    SCOPED_TRACE("connected, no notice for Connected");
    ws.statusText = u"Connected";
    SurfacePtr s = MakeSurface(1280, 720);
    DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 80000);
    EXPECT_EQ(ws.callClockStart, 5000u);  // keeps running from the first welcome
    EXPECT_PIXEL(*s, 430, 76, ColorField);
    // The clock text "1:15    /    2 of 4    /    " sizes the pill.
    char16_t text[kStatusTextUnits];
    FormatCallStatus(text, kStatusTextUnits, 75, 2, u"");
    const int32_t tw = SurfaceMeasureText(*s, text, FontId::kLabel);
    EXPECT_PIXEL(*s, 13 + tw + 39 - 1, 20, ColorBackground);
    EXPECT_PIXEL(*s, 13 + tw + 39, 20, ColorField);
  }
  {
    SCOPED_TRACE("a long room title moves the pill below the bar");
    const char16_t* title = u"A very long room title that certainly does not fit there";
    for (int i = 0; title[i] != 0; ++i) call->roomTitle[i] = title[i];
    ws.statusText = u"Muted";
    SurfacePtr s = MakeSurface(1280, 720);
    DrawCallScreen(*s, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, 80000);
    EXPECT_PIXEL(*s, 14, 77, ColorBackground);
    EXPECT_PIXEL(*s, 27, 89, ColorOnline);
    EXPECT_PIXEL(*s, 14, 30, ColorField);
    EXPECT_PIXEL(*s, 425, 108, ColorBackground);  // notice under the pill
    EXPECT_PIXEL(*s, 425, 107, ColorField);
  }
}

// ---- Video tiles -----------------------------------------------------------

TEST_F(RenderTest, TilePictureCropAndFit) {
  SetTestPicture(call->slots[0], TestPicture::kCoordinates);
  SetName(call->slots[0], u"ana");
  PaintState ws = Window(1280, 720);
  {
    SCOPED_TRACE("640 x 360, crop: (0, -60, 640, 480)");
    SurfacePtr s = MakeSurface(700, 400);
    DrawVideoTile(*s, ws.dpi, ws, *call, 0, {0, 0, 640, 360}, false);
    ExpectPictureAt(*s, 0, 0, 0, 45);
    ExpectPictureAt(*s, 639, 0, 479, 45);
    ExpectPictureAt(*s, 639, 359, 479, 314);
    EXPECT_PIXEL(*s, 640, 100, kMarker);
    EXPECT_PIXEL(*s, 300, 360, kMarker);
  }
  ws.fitVideo = 1;
  {
    SCOPED_TRACE("640 x 360, fit: (80, 0, 480, 360) with bars");
    SurfacePtr s = MakeSurface(700, 400);
    DrawVideoTile(*s, ws.dpi, ws, *call, 0, {0, 0, 640, 360}, false);
    EXPECT_PIXEL(*s, 79, 100, ColorBackground);
    ExpectPictureAt(*s, 80, 0, 0, 0);
    ExpectPictureAt(*s, 559, 359, 479, 359);
    EXPECT_PIXEL(*s, 560, 100, ColorBackground);
    EXPECT_PIXEL(*s, 639, 100, ColorBackground);
    EXPECT_PIXEL(*s, 640, 100, kMarker);
  }
  {
    SCOPED_TRACE("320 x 480 at (100, 50), fit: (100, 170, 320, 240)");
    SurfacePtr s = MakeSurface(700, 600);
    DrawVideoTile(*s, ws.dpi, ws, *call, 0, {100, 50, 420, 530}, false);
    EXPECT_PIXEL(*s, 200, 169, ColorBackground);
    ExpectPictureAt(*s, 200, 170, 150, 0);
    ExpectPictureAt(*s, 200, 409, 150, 358);
    EXPECT_PIXEL(*s, 200, 410, ColorBackground);
    EXPECT_PIXEL(*s, 200, 49, kMarker);
  }
  ws.fitVideo = 0;
  {
    SCOPED_TRACE("320 x 480 at (100, 50), crop: (-60, 50, 640, 480), clipped");
    SurfacePtr s = MakeSurface(700, 600);
    DrawVideoTile(*s, ws.dpi, ws, *call, 0, {100, 50, 420, 530}, false);
    ExpectPictureAt(*s, 100, 60, 120, 7);
    ExpectPictureAt(*s, 419, 60, 359, 7);
    EXPECT_PIXEL(*s, 99, 60, kMarker);
    EXPECT_PIXEL(*s, 420, 60, kMarker);
    EXPECT_PIXEL(*s, 200, 49, kMarker);
    EXPECT_PIXEL(*s, 200, 530, kMarker);
  }
  {
    SCOPED_TRACE("local preview with the camera off shows the placeholder");
    ShareTestPicture(call->slots[kPreviewSlot], call->slots[0]);
    SurfacePtr s = MakeSurface(700, 400);
    DrawVideoTile(*s, ws.dpi, ws, *call, kPreviewSlot, {0, 0, 640, 360}, false);
    EXPECT_PIXEL(*s, 5, 5, ColorField);
    call->cameraOn = 1;
    DrawVideoTile(*s, ws.dpi, ws, *call, kPreviewSlot, {0, 0, 640, 360}, false);
    ExpectPictureAt(*s, 0, 0, 0, 45);
  }
}

// ---- Picture rows: the window publishes the rows its tiles read -----------

// The call screen with remote pictures decoded from real JPEG files, as the
// network thread stores them: whole, or only some rows (the others noise).
class PictureRowsTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    BeginCodecThread();
    codec = CreateFrameCodec();
    ASSERT_NE(codec, nullptr);
    const TestPicture kinds[kRemoteSlots] = {TestPicture::kLandscape, TestPicture::kPortrait,
                                             TestPicture::kBars, TestPicture::kLandscape};
    std::unique_ptr<VideoFrame> frame(new VideoFrame);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kMaxJpegBytes]);
    for (int i = 0; i < kRemoteSlots; ++i) {
      MakeTestPicture(kinds[i], frame.get());
      const int32_t n = EncodeJpeg(codec, frame.get(), bytes.get());
      ASSERT_GT(n, 0);
      jpeg[i].assign(bytes.get(), bytes.get() + n);
    }
  }
  void TearDown() override {
    DestroyFrameCodec(codec);
    EndCodecThread();
    RenderTest::TearDown();
  }
  // Slot `slot` in the call with a picture of `file` decoded in `rows`
  // (exactly those where the codec decodes parts). Returns the rows held.
  PictureRows Store(int slot, const std::vector<uint8_t>& file, PictureRows rows) {
    SharedPicture* picture = TakePicture();
    EXPECT_NE(picture, nullptr);
    if (picture == nullptr) return kNoPictureRows;
    std::memset(picture->pixels, 0x5A, kVideoFrameBytes);
    const int32_t n = static_cast<int32_t>(file.size());
    const PictureRows held = DecodeJpegRows(codec, file.data(), n, rows, picture);
    if (held.end == 0) {
      ReleasePicture(picture);
      return held;
    }
    SetName(call->slots[slot], u"ana");
    ReleasePicture(StoreSlotPart(call->slots[slot], picture, held, file.data(), n));
    return held;
  }
  void StoreWhole(int others) {
    for (int i = 0; i < others; ++i) Store(i, jpeg[i], kAllPictureRows);
  }
  PictureRows Published(int slot) const { return UnpackPictureRows(call->shownRows[slot].load()); }
  // A new window of the call as it stands (a back buffer of its own), painted once.
  SurfacePtr PaintNewWindow(int32_t width, int32_t height, int32_t fitVideo) {
    PaintState ws = Window(width, height);
    ws.inCall = 1;
    ws.fitVideo = fitVideo;
    SurfacePtr window = MakeSurface(width, height);
    PaintWindow(*window, width, height, ws.dpi, ws, *call, 0, false, 5000);
    ReleaseBackBuffer(ws);
    return window;
  }
  FrameCodec* codec = nullptr;
  std::vector<uint8_t> jpeg[kRemoteSlots];
};

TEST_F(PictureRowsTest, TilesPublishTheRowsTheyReadAndNoMore) {
  enum class Rows { kPart, kAll, kEither };
  struct LayoutCase {
    const char* name;
    int32_t width, height;
    int others;
    int32_t fitVideo;
    Rows expected;  // for every remote tile
  };
  const LayoutCase cases[] = {
      {"four tiles, wider than the picture, cropped", 1280, 720, 3, 0, Rows::kPart},
      {"four tiles, whole pictures", 1280, 720, 3, 1, Rows::kAll},
      {"one other, cropped", 1280, 720, 1, 0, Rows::kEither},
      {"two others, cropped", 900, 720, 2, 0, Rows::kEither},
      {"a narrow window: columns cropped, every row", 300, 1000, 1, 0, Rows::kAll},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    call->connected = 1;
    StoreWhole(c.others);
    SurfacePtr wholeWindow = PaintNewWindow(c.width, c.height, c.fitVideo);
    // The next pictures hold only the published rows; drawn from them the
    // window must not change by one pixel, nor need them decoded whole.
    uint32_t serials[kRemoteSlots] = {};
    for (int i = 0; i < c.others; ++i) {
      const PictureRows rows = Published(i);
      SCOPED_TRACE(::testing::Message()
                   << "slot " << i << ": rows " << rows.first << ".." << rows.end);
      if (c.expected == Rows::kPart) {
        EXPECT_TRUE(rows.first > 0 && rows.end < kVideoHeight);
      }
      if (c.expected == Rows::kAll) {
        EXPECT_TRUE(rows.first == 0 && rows.end == kVideoHeight);
      }
      ASSERT_NE(Store(i, jpeg[i], rows).end, 0);
      serials[i] = call->slots[i].pictureSerial;
    }
    SurfacePtr partWindow = PaintNewWindow(c.width, c.height, c.fitVideo);
    EXPECT_EQ(DifferingPixels(*wholeWindow, *partWindow, c.width, c.height), 0);
    for (int i = 0; i < c.others; ++i) EXPECT_EQ(call->slots[i].pictureSerial, serials[i]) << i;
    ReleaseTestPictures(*call);
    for (std::atomic<int32_t>& rows : call->shownRows) rows.store(0);
  }
}

// A switch to whole pictures (or any layout that reads more rows) shows the
// current pictures whole at the next paint, decoded again from their files,
// with no new picture from the network.
TEST_F(PictureRowsTest, MoreRowsShownAreDecodedAtOnce) {
  constexpr int32_t kW = 1280;
  constexpr int32_t kH = 720;
  call->connected = 1;
  PaintState ws = Window(kW, kH);
  ws.inCall = 1;
  SurfacePtr window = MakeSurface(kW, kH);
  StoreWhole(3);
  PaintWindow(*window, kW, kH, ws.dpi, ws, *call, 0, false, 5000);
  uint32_t serials[3] = {};
  bool parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const PictureRows held = Store(i, jpeg[i], Published(i));
    ASSERT_NE(held.end, 0);
    parts[i] = held.first != 0 || held.end != kVideoHeight;
    serials[i] = call->slots[i].pictureSerial;
  }
  PaintWindow(*window, kW, kH, ws.dpi, ws, *call, 0, false, 5000);
  ws.fitVideo = 1;
  PaintWindow(*window, kW, kH, ws.dpi, ws, *call, 0, false, 5000);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(call->slots[i].rows.first, 0);
    EXPECT_EQ(call->slots[i].rows.end, kVideoHeight);
    EXPECT_EQ(call->slots[i].jpegLength, 0);
    EXPECT_EQ(Published(i).first, 0);
    EXPECT_EQ(Published(i).end, kVideoHeight);
    // A picture decoded again is a new picture to every kept copy of it.
    if (parts[i]) {
      EXPECT_NE(call->slots[i].pictureSerial, serials[i]);
    }
  }
  // What a window shows of the same pictures decoded whole.
  StoreWhole(3);
  SurfacePtr freshWindow = PaintNewWindow(kW, kH, 1);
  EXPECT_EQ(DifferingPixels(*window, *freshWindow, kW, kH), 0);
  ReleaseBackBuffer(ws);
}

TEST_F(RenderTest, PlaceholderRingCaptionAndInitial) {
  PaintState ws = Window(1280, 720);
  SetName(call->slots[0], u"ana");
  SurfacePtr s = MakeSurface(1000, 700);
  // 400 x 300: r = 44, ring 1 wide.
  DrawVideoTile(*s, ws.dpi, ws, *call, 0, {0, 0, 400, 300}, false);
  EXPECT_PIXEL(*s, 244, 150, ColorPanel);
  EXPECT_PIXEL(*s, 245, 150, ColorBorder);
  EXPECT_PIXEL(*s, 246, 150, ColorField);
  EXPECT_PIXEL(*s, 155, 150, ColorBorder);
  EXPECT_PIXEL(*s, 200, 105, ColorBorder);
  EXPECT_PIXEL(*s, 200, 195, ColorBorder);
  EXPECT_GT(CountNear(*s, {160, 110, 240, 190}, ColorAccent), 20);  // the initial
  // Caption (tile taller than 210) under the ring: cy + r + 11 = 205, s(26) high.
  EXPECT_GT(CountNear(*s, {150, 205, 250, 231}, ColorText), 5);
  const Rect caption = InkBox(*s, {60, 200, 400, 236}, ColorField);
  EXPECT_NEAR(caption.right - caption.left, SurfaceMeasureText(*s, u"ana", FontId::kBody), 3);

  // 150 x 100: r = 20.
  DrawVideoTile(*s, ws.dpi, ws, *call, 0, {500, 0, 650, 100}, false);
  EXPECT_PIXEL(*s, 595, 50, ColorPanel);
  EXPECT_PIXEL(*s, 596, 50, ColorBorder);
  EXPECT_PIXEL(*s, 597, 50, ColorField);

  // Exactly 210 high: no caption.
  DrawVideoTile(*s, ws.dpi, ws, *call, 0, {0, 400, 400, 610}, false);
  EXPECT_EQ(CountNear(*s, {150, 558, 250, 584}, ColorText), 0);

  // A name starting outside the basic plane: the whole character is drawn.
  SetName(call->slots[1], u"\U0001F600 joy");
  DrawVideoTile(*s, ws.dpi, ws, *call, 1, {500, 300, 900, 600}, false);
  EXPECT_GT(InkBox(*s, {660, 410, 740, 490}, ColorPanel).right, 670);
}

TEST_F(RenderTest, LocalPlaceholderCaptionsAndTag) {
  PaintState ws = Window(1280, 720);
  auto captionWidth = [&](Surface& s) {
    SurfaceFill(s, {0, 0, 400, 300}, kMarker);
    DrawVideoTile(s, ws.dpi, ws, *call, kPreviewSlot, {0, 0, 400, 300}, false);
    const Rect ink = InkBox(s, {0, 205, 400, 231}, ColorField);
    return ink.right - ink.left;
  };
  // The same text drawn alone where the caption goes: the ink of the very
  // same glyphs (the ink is narrower than the advance by the font's side
  // bearings, which differ between the platforms' fonts).
  auto referenceWidth = [&](const char16_t* text) {
    SurfacePtr r = MakeSurface(400, 300);
    SurfaceFill(*r, {0, 205, 400, 231}, ColorField);
    SurfaceText(*r, text, {0, 205, 400, 231}, FontId::kBody, ColorText, TextAlign::kCenter);
    const Rect ink = InkBox(*r, {0, 205, 400, 231}, ColorField);
    return ink.right - ink.left;
  };
  SurfacePtr s = MakeSurface(400, 300);
  EXPECT_EQ(captionWidth(*s), referenceWidth(u"Connecting..."));
  EXPECT_GT(CountNear(*s, {180, 130, 220, 170}, ColorAccent, 0), 10);  // camera icon
  call->connected = 1;
  EXPECT_EQ(captionWidth(*s), referenceWidth(u"Camera off"));
  call->cameraOn = 1;
  EXPECT_EQ(captionWidth(*s), referenceWidth(u"Starting camera..."));
  EXPECT_NE(referenceWidth(u"Camera off"), referenceWidth(u"Starting camera..."));

  // Tag: "You  /  muted" with a magenta bar, tw + s(22) wide, from (9, B - 34).
  const int32_t tw = SurfaceMeasureText(*s, u"You  /  muted", FontId::kLabel);
  EXPECT_PIXEL(*s, 9, 266, ColorAccent2);
  EXPECT_PIXEL(*s, 10, 290, ColorAccent2);
  EXPECT_PIXEL(*s, 11, 270, ColorBackground);
  EXPECT_PIXEL(*s, 9 + tw + 22 - 1, 270, ColorBackground);
  EXPECT_PIXEL(*s, 9 + tw + 22, 270, ColorField);
  EXPECT_PIXEL(*s, 20, 291, ColorField);
  EXPECT_PIXEL(*s, 20, 265, ColorField);
  call->microphoneOn = 1;
  DrawVideoTile(*s, ws.dpi, ws, *call, kPreviewSlot, {0, 0, 400, 300}, false);
  const int32_t you = SurfaceMeasureText(*s, u"You", FontId::kLabel);
  EXPECT_PIXEL(*s, 9 + you + 22 - 1, 270, ColorBackground);
  EXPECT_PIXEL(*s, 9 + you + 22, 270, ColorField);
}

TEST_F(RenderTest, NameTagIsClampedToTheTile) {
  PaintState ws = Window(1280, 720);
  SetName(call->slots[0], u"Alexandria Montgomery-Featherstonehaugh");
  SurfacePtr s = MakeSurface(300, 300);
  ASSERT_GT(SurfaceMeasureText(*s, call->slots[0].name, FontId::kLabel), 150);
  DrawVideoTile(*s, ws.dpi, ws, *call, 0, {0, 0, 100, 300}, false);
  EXPECT_PIXEL(*s, 9, 270, ColorAccent);  // remote: cyan bar
  EXPECT_PIXEL(*s, 90, 270, ColorBackground);
  EXPECT_PIXEL(*s, 91, 270, ColorField);
  EXPECT_GT(CountNear(*s, {17, 266, 83, 291}, ColorText), 10);
  EXPECT_EQ(InkBox(*s, {83, 266, 91, 291}, ColorBackground).right, INT32_MIN);
}

// ---- Buttons ---------------------------------------------------------------

struct ButtonCase {
  const char* what;
  int32_t id;
  uint32_t state;
  bool hover, camera, mic;
  Color outline, text, fill;
  const char16_t* caption;
};

TEST_F(RenderTest, ButtonPlatesOutlinesAndCaptions) {
  const ButtonCase cases[] = {
      {"join", kJoinButton, 0, false, false, false, ColorAccent, ColorBackground, ColorAccent,
       u"Join room"},
      {"join hover", kJoinButton, 0, true, false, false, ColorAccent, ColorBackground, ColorText,
       u"Join room"},
      {"admin", kAdminButton, 0, false, false, false, ColorBorder, ColorText, ColorField,
       u"Room admin"},
      {"admin hover", kAdminButton, 0, true, false, false, ColorAccent, ColorAccent, ColorHoverFill,
       u"Room admin"},
      {"camera on", kCameraButton, 0, false, true, false, ColorAccent, ColorBackground, ColorAccent,
       u"Stop video"},
      {"camera off", kCameraButton, 0, false, false, false, ColorBorder, ColorText, ColorField,
       u"Start video"},
      {"leave", kLeaveButton, 0, false, false, false, ColorDanger, ColorDanger, ColorDangerFill,
       u"Leave"},
      {"leave hover", kLeaveButton, 0, true, false, false, ColorDanger, ColorBackground,
       ColorDanger, u"Leave"},
      {"fit pressed", kFitButton, kButtonSelected, true, false, false, ColorAccent, ColorBackground,
       ColorAccent2, u"Fit"},
      {"mic disabled", kMicrophoneButton, kButtonDisabled, false, false, false, ColorBorder,
       ColorMutedText, ColorField, u"Unmute"},
      {"camera on disabled", kCameraButton, kButtonDisabled, false, true, false, ColorGridDot,
       ColorMutedText, ColorField, u"Stop video"},
  };
  PaintState ws = Window(1280, 720);
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    call->cameraOn = c.camera;
    call->microphoneOn = c.mic;
    SurfacePtr s = MakeSurface(200, 60);
    const OwnerButtonItem item = {c.id, c.state, c.hover, {0, 0, 160, 46}, c.caption};
    DrawOwnerButton(*s, ws.dpi, item, ws, *call);
    // Chamfered corners show the panel; edges the outline; inside the fill.
    EXPECT_PIXEL(*s, 1, 1, ColorPanel);
    EXPECT_PIXEL(*s, 158, 44, ColorPanel);
    EXPECT_PIXEL(*s, 0, 7, c.outline);
    EXPECT_PIXEL(*s, 7, 0, c.outline);
    EXPECT_PIXEL(*s, 80, 0, c.outline);
    EXPECT_PIXEL(*s, 0, 30, c.outline);
    EXPECT_PIXEL(*s, 159, 20, c.outline);
    EXPECT_PIXEL(*s, 80, 45, c.outline);
    EXPECT_PIXEL(*s, 3, 4, c.outline);  // on the 45-degree cut
    EXPECT_PIXEL(*s, 3, 3, ColorPanel);
    EXPECT_PIXEL(*s, 5, 40, c.fill);
    EXPECT_PIXEL(*s, 150, 8, c.fill);
    EXPECT_PIXEL(*s, 160, 20, kMarker);  // outside rcItem
    // Icon and caption in the text colour, centred as one group.
    const int32_t tw = SurfaceMeasureText(*s, c.caption, FontId::kButton);
    const int32_t x0 = (159 - tw - 29) / 2;
    EXPECT_GT(CountNear(*s, {x0, 10, x0 + 21, 36}, c.text, 0), 8) << "icon";
    EXPECT_GT(CountNear(*s, {x0 + 29, 8, x0 + 29 + tw, 38}, c.text, 30), 8) << "caption";
    const Rect ink = InkBox(*s, {8, 8, 152, 38}, c.fill);
    EXPECT_GE(ink.left, x0 + 10 - 9 - 1);  // the icon's left, at most a + pen / 2 out
    EXPECT_LE(ink.left, x0 + 10 - 3);
    EXPECT_NEAR(ink.right, x0 + 29 + tw, 3);
  }
}

TEST_F(RenderTest, ButtonFocusUnderlineAndCompactLayout) {
  PaintState ws = Window(1280, 720);
  SurfacePtr s = MakeSurface(200, 60);
  OwnerButtonItem item = {kFitButton, kButtonFocus, false, {0, 0, 105, 40}, u"Fit"};
  DrawOwnerButton(*s, ws.dpi, item, ws, *call);
  // (s(8), b - s(3), s(8) + s(26), b - s(3) + s(2)) with b = 39; focus is hot.
  EXPECT_PIXEL(*s, 8, 36, ColorAccent2);
  EXPECT_PIXEL(*s, 33, 37, ColorAccent2);
  EXPECT_PIXEL(*s, 34, 36, ColorHoverFill);
  EXPECT_PIXEL(*s, 7, 36, ColorHoverFill);
  EXPECT_PIXEL(*s, 20, 38, ColorHoverFill);
  EXPECT_PIXEL(*s, 50, 0, ColorAccent);

  // The focus rectangle suppressed: no underline, not hot.
  item.itemState = kButtonFocus | kButtonNoFocusRect;
  DrawOwnerButton(*s, ws.dpi, item, ws, *call);
  EXPECT_PIXEL(*s, 8, 36, ColorField);
  EXPECT_PIXEL(*s, 50, 0, ColorBorder);

  // Narrow window: the bar buttons show only a centred caption.
  ws.clientWidth = 704;
  item = {kCameraButton, 0, false, {0, 0, 100, 40}, u"Start video"};
  DrawOwnerButton(*s, ws.dpi, item, ws, *call);
  const int32_t tw = SurfaceMeasureText(*s, u"Start video", FontId::kButton);
  const Rect ink = InkBox(*s, {8, 8, 92, 32}, ColorField);
  EXPECT_NEAR((ink.left + ink.right) / 2.0, 50.0, 2.0);
  EXPECT_NEAR(ink.right - ink.left, std::min(tw, 100), 3);
  // A caption is drawn up to its 47th unit, like the control's text read back.
  {
    const std::u16string first(47, u'i');
    const std::u16string longer = first + std::u16string(13, u'W');
    auto ink = [&](const std::u16string& caption) {
      SurfacePtr wide = MakeSurface(720, 40);
      const OwnerButtonItem b = {kFitButton, 0, false, {0, 0, 700, 40}, caption.c_str()};
      DrawOwnerButton(*wide, ws.dpi, b, ws, *call);
      return InkBox(*wide, {8, 8, 692, 32}, ColorField);
    };
    const Rect cut = ink(longer);
    const Rect whole = ink(first);
    EXPECT_EQ(cut.left, whole.left);
    EXPECT_EQ(cut.right, whole.right);
  }
  // ... but "Room admin" keeps its icon.
  item = {kAdminButton, 0, false, {0, 0, 159, 46}, u"Room admin"};
  DrawOwnerButton(*s, ws.dpi, item, ws, *call);
  const int32_t aw = SurfaceMeasureText(*s, u"Room admin", FontId::kButton);
  const Rect adminInk = InkBox(*s, {8, 8, 151, 38}, ColorField);
  EXPECT_NEAR(adminInk.left, (158 - aw - 29) / 2 + 10 - 9 - 1, 2);
}

// ---- Icons -----------------------------------------------------------------

TEST(Icons, FitIconGeometryAt96And144Dpi) {
  {
    SCOPED_TRACE("96 dpi: a 9, b 6, c 3, pen 2");
    SurfacePtr s = MakeSurface(100, 100);
    DrawIcon(*s, kFitButton, 50, 50, ColorText, 96, false);
    // Rectangle (41, 44, 59, 56): outline through 41..58 x 44..55, 2 wide.
    EXPECT_PIXEL(*s, 39, 47, kMarker);
    EXPECT_PIXEL(*s, 40, 47, ColorText);
    EXPECT_PIXEL(*s, 41, 47, ColorText);
    EXPECT_PIXEL(*s, 42, 47, kMarker);
    EXPECT_PIXEL(*s, 56, 53, kMarker);
    EXPECT_PIXEL(*s, 57, 53, ColorText);
    EXPECT_PIXEL(*s, 58, 53, ColorText);
    EXPECT_PIXEL(*s, 59, 53, kMarker);
    EXPECT_PIXEL(*s, 55, 42, kMarker);
    EXPECT_PIXEL(*s, 55, 43, ColorText);
    EXPECT_PIXEL(*s, 55, 44, ColorText);
    EXPECT_PIXEL(*s, 55, 45, kMarker);
    // The middle line (44, 50)-(56, 50).
    EXPECT_PIXEL(*s, 50, 49, ColorText);
    EXPECT_PIXEL(*s, 50, 50, ColorText);
    EXPECT_PIXEL(*s, 50, 48, kMarker);
    EXPECT_PIXEL(*s, 50, 51, kMarker);
  }
  {
    SCOPED_TRACE("144 dpi: a 14, b 9, c 5, pen 3");
    SurfacePtr s = MakeSurface(100, 100, 144);
    DrawIcon(*s, kFitButton, 50, 50, ColorText, 144, false);
    // Rectangle (36, 41, 64, 59): outline through 36..63 x 41..58, 3 wide.
    EXPECT_PIXEL(*s, 34, 45, kMarker);
    for (int x = 35; x <= 37; ++x) EXPECT_PIXEL(*s, x, 45, ColorText);
    EXPECT_PIXEL(*s, 38, 45, kMarker);
    EXPECT_PIXEL(*s, 61, 55, kMarker);
    for (int x = 62; x <= 64; ++x) EXPECT_PIXEL(*s, x, 55, ColorText);
    EXPECT_PIXEL(*s, 65, 55, kMarker);
    EXPECT_PIXEL(*s, 55, 39, kMarker);
    for (int y = 40; y <= 42; ++y) EXPECT_PIXEL(*s, 55, y, ColorText);
    EXPECT_PIXEL(*s, 55, 43, kMarker);
    for (int y = 49; y <= 51; ++y) EXPECT_PIXEL(*s, 50, y, ColorText);
    EXPECT_PIXEL(*s, 50, 48, kMarker);
    EXPECT_PIXEL(*s, 50, 52, kMarker);
  }
}

TEST(Icons, FullScreenGlyphExpandsOrRestores) {
  for (const int32_t dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    const int32_t a = ScaleForDpi(9, dpi);
    const int32_t c = ScaleForDpi(3, dpi);
    SurfacePtr expand = MakeSurface(100, 100, dpi);
    SurfacePtr restore = MakeSurface(100, 100, dpi);
    DrawIcon(*expand, kFullScreenButton, 50, 50, ColorText, dpi, false);
    DrawIcon(*restore, kFullScreenButton, 50, 50, ColorText, dpi, true);
    for (const Point sign : {Point{-1, -1}, Point{1, -1}, Point{-1, 1}, Point{1, 1}}) {
      // Outer corners (+-a) carry the expand marks, inner ones (+-c) the restore marks.
      EXPECT_PIXEL(*expand, 50 + sign.x * a, 50 + sign.y * a, ColorText);
      EXPECT_PIXEL(*expand, 50 + sign.x * c, 50 + sign.y * c, kMarker);
      EXPECT_PIXEL(*restore, 50 + sign.x * c, 50 + sign.y * c, ColorText);
      EXPECT_PIXEL(*restore, 50 + sign.x * a, 50 + sign.y * a, kMarker);
      // Expand arms run inwards along the edge; restore arms outwards.
      EXPECT_PIXEL(*expand, 50 + sign.x * (a + c) / 2, 50 + sign.y * a, ColorText);
      EXPECT_PIXEL(*restore, 50 + sign.x * (a + c) / 2, 50 + sign.y * c, ColorText);
    }
  }
}

TEST(Icons, EveryKindDrawsAndOthersDoNot) {
  for (const int32_t dpi : {96, 144}) {
    for (int32_t kind = 2; kind <= 10; ++kind) {
      SurfacePtr s = MakeSurface(100, 100, dpi);
      DrawIcon(*s, kind, 50, 50, ColorText, dpi, false);
      const int inked = CountNear(*s, {0, 0, 100, 100}, ColorText, 0);
      const Rect box = InkBox(*s, {0, 0, 100, 100}, kMarker);
      SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(dpi));
      if (kind < 3 || kind > 9) {
        EXPECT_EQ(inked, 0);
        continue;
      }
      EXPECT_GT(inked, 20);
      // Every icon stays within a +-(a + pen) box around its centre.
      const int32_t reach = ScaleForDpi(9, dpi) + ScaleForDpi(2, dpi);
      EXPECT_GE(box.left, 50 - reach);
      EXPECT_LE(box.right, 50 + reach + 1);
      EXPECT_GE(box.top, 50 - reach);
      EXPECT_LE(box.bottom, 50 + reach + 1);
    }
  }
}

TEST(Icons, CornerBracketsOverlapOnSmallRectangles) {
  SurfacePtr s = MakeSurface(100, 100);
  DrawCornerBrackets(*s, {10, 10, 30, 30}, 16, 96);  // smaller than twice the arm
  EXPECT_PIXEL(*s, 10, 10, ColorAccent);
  EXPECT_PIXEL(*s, 29, 29, ColorAccent);
  EXPECT_PIXEL(*s, 20, 10, ColorAccent);
  EXPECT_PIXEL(*s, 20, 12, kMarker);
  EXPECT_PIXEL(*s, 30, 10, kMarker);
  EXPECT_PIXEL(*s, 20, 20, kMarker);
}

}  // namespace
}  // namespace orvalen
