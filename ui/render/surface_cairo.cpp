// The drawing surface over Cairo (shapes, antialiasing off so edges land on
// the pixel rules of surface.h) and Pango (text, greyscale antialiased).
// Pictures are scaled smoothly (bilinear, picture_scale.h) straight from
// their 24-bit rows, only the part of a tile that shows. A surface that is
// painted again and again (the window's back buffer) keeps each tile's
// scaled picture until that picture or its size changes, so a repaint for
// one participant's new picture scales only that one; it holds a reference
// to each picture it is given until it has scaled it, never a copy.
// A back buffer also keeps the list of operations of its last paint: a new
// paint is recorded, compared with that list, and only the pixels the
// differing operations touch are drawn again (see Settle).
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ui/render/dpi_scale.h"
#include "ui/render/picture_scale.h"
#include "ui/render/surface_cairo.h"

namespace orvalen {

namespace {
constexpr int32_t kTextBytes = 1024;        // UTF-8 of one drawn text; longer is cut
constexpr int32_t kMaxSurfaceSide = 16384;  // pixels
constexpr const char* kEllipsis = "...";

constexpr const char* kFamilies[kFontCount] = {
    "Open Sans, DejaVu Sans",                   // "Segoe UI": neutral humanist sans
    "Roboto Condensed, DejaVu Sans Condensed",  // "Bahnschrift": condensed, DIN-like
    "Roboto Condensed, DejaVu Sans Condensed",
    "Inconsolata, DejaVu Sans Mono",  // "Consolas": programmer's monospace
    "Roboto Condensed, DejaVu Sans Condensed",
};
}  // namespace

// One text as last laid out: the UTF-8 asked for, its font and the width it
// was fitted to, and the layout holding the fitted text. A repaint draws the
// same names and labels again; shaping them anew was a tenth of a paint.
struct TextLayout {
  PangoLayout* layout;  // null = unused; shares the surface layout's context
  guint contextSerial;  // the context as it was when laid out
  int32_t font;
  int32_t fitWidth;  // pixels, kUnlimited for a measurement
  int32_t length;    // bytes of `text`
  int32_t pixelWidth;
  int32_t pixelHeight;
  uint64_t lastUse;
  char text[kTextBytes];
};
constexpr int kTextLayouts = 24;  // the texts of one call screen, with room
constexpr int32_t kUnlimited = INT32_MAX;

// One recorded drawing operation of a back buffer. Zeroed before it is
// filled in, so two records compare byte for byte up to `dataAt`.
enum class OpKind : uint8_t {
  kFill,
  kDisk,
  kText,
  kTile,
  kLine,
  kArc,
  kRoundRect,
  kRectangle,
  kPolygon,
  kPixel
};
struct PaintOp {
  OpKind kind;
  TextAlign align;
  FontId font;
  Color color;    // fill, text or pen colour
  Color outline;  // polygon outline
  int32_t penWidth;
  Rect rect;   // fill, text rectangle, pen box, tile clip; a disk's box
  Point a, b;  // line ends, arc start and end radials, tile origin and size, round corner size
  uint32_t dataLength;  // bytes of text (UTF-8) or polygon points in the list's data
  guint serial;         // text: the Pango context serial
  uint64_t version;     // tile: the picture's serial, or an unnamed picture's own number
  Rect bounds;          // every pixel the operation may touch, inside the surface
  // Not compared: where the data is, and the picture (its version is).
  uint32_t dataAt;               // offset in the list's data
  const SharedPicture* picture;  // tile: one reference, held until settled; then null
};
constexpr int32_t kPaintOps = 8192;         // per paint; a join screen at 4K has ~3600 dots
constexpr int32_t kPaintDataBytes = 65536;  // texts and polygon points of one paint
constexpr int32_t kDamageRects = 16;        // more are merged
struct PaintList {
  PaintOp* ops;  // kPaintOps
  int32_t count;
  uint8_t* data;  // kPaintDataBytes
  int32_t dataBytes;
};
// A text as drawn over an opaque fill, as pixels: a repaint that draws the
// same text over the same colour again (a participant's name tag over a new
// picture) copies them instead of laying out and compositing its glyphs.
constexpr int kTextImages = 8;
constexpr int32_t kTextImageBytes = 128;                 // longer texts are drawn each time
constexpr int64_t kMaxTextImagePixels = int64_t{65536};  // larger rectangles too
struct TextImage {
  cairo_surface_t* image;  // null = unused; RGB24, the text rectangle's size
  int32_t width;           // the text rectangle, pixels
  int32_t height;
  FontId font;
  TextAlign align;
  Color color;
  Color background;
  guint serial;  // the Pango context serial
  uint32_t length;
  char text[kTextImageBytes];
  uint64_t lastUse;
};
// What a back buffer keeps to draw only what changed. Window thread only.
struct Retained {
  PaintList lists[2];
  int32_t pending;  // the list being recorded; the other made the pixels now shown
  bool shownValid;  // the other list alone made every pixel (it began by covering the surface)
  Rect damage[kDamageRects];  // changed since the last TakeSurfaceDamage
  int32_t damageCount;
  TextImage textImages[kTextImages];
  uint64_t textImageUses;  // counts look-ups: the least recently used entry goes first
};

struct Surface {
  cairo_surface_t* image;  // owned off-screen image, or null when wrapped
  cairo_t* cr;             // referenced
  int32_t width;           // pixels
  int32_t height;          // pixels
  int32_t dpi;
  PangoLayout* layout;
  PangoFontDescription* fonts[kFontCount];
  Color penColor;
  int32_t penWidth;  // 0 = no pen selected
  TextLayout texts[kTextLayouts];
  uint64_t textUses;         // counts look-ups: the least recently used entry goes first
  uint64_t unnamedPictures;  // back buffers: pictures drawn without a serial so far
  Retained* retained;        // back buffers only: the last paint's operations
  char text[kTextBytes];
};

namespace {

bool Contains(const Rect& outer, const Rect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}
int64_t Area(const Rect& r) { return int64_t{r.right - r.left} * (r.bottom - r.top); }

void SetColor(cairo_t* cr, Color c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Lenient UTF-16 to UTF-8: an unpaired surrogate becomes U+FFFD, so a
// malformed name still draws. Cuts at a code point that does not fit.
int32_t ToUtf8(const char16_t* in, char* out, int32_t outBytes) {
  int32_t n = 0;
  for (int32_t i = 0; in[i] != 0; ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char buf[4];
    int32_t len;
    if (cp < 0x80) {
      buf[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (n + len >= outBytes) break;
    std::memcpy(out + n, buf, static_cast<size_t>(len));
    n += len;
  }
  out[n] = 0;
  return n;
}

bool MakeFonts(Surface* s) {
  s->layout = pango_cairo_create_layout(s->cr);
  if (s->layout == nullptr) return false;
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(s->layout), options);
  cairo_font_options_destroy(options);
  pango_layout_context_changed(s->layout);
  pango_layout_set_single_paragraph_mode(s->layout, TRUE);
  for (int32_t i = 0; i < kFontCount; ++i) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, kFamilies[i]);
    pango_font_description_set_absolute_size(
        d, static_cast<double>(ScaleForDpi(kFontStyles[i].size, s->dpi)) * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(kFontStyles[i].weight));
    s->fonts[i] = d;
  }
  return true;
}

Surface* NewSurface(cairo_surface_t* image, cairo_t* cr, int32_t width, int32_t height,
                    int32_t dpi) {
  Surface* s = new (std::nothrow) Surface{};
  if (s == nullptr) return nullptr;
  s->image = image;
  s->cr = cr;
  s->width = width;
  s->height = height;
  s->dpi = dpi > 0 ? dpi : kBaseDpi;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (!MakeFonts(s)) {
    DestroySurface(s);
    return nullptr;
  }
  return s;
}

// Appends an elliptic arc of radii rx, ry about (cx, cy), clockwise on
// screen (increasing cairo angle) or counterclockwise.
void EllipseArc(cairo_t* cr, double cx, double cy, double rx, double ry, double a1, double a2,
                bool counterclockwise) {
  if (rx <= 0.0 || ry <= 0.0) {
    cairo_line_to(cr, cx, cy);
    return;
  }
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  if (counterclockwise) {
    cairo_arc_negative(cr, 0.0, 0.0, 1.0, a1, a2);
  } else {
    cairo_arc(cr, 0.0, 0.0, 1.0, a1, a2);
  }
  cairo_restore(cr);
}

int32_t LayoutWidth(PangoLayout* layout) {
  int32_t w = 0;
  int32_t h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return w;
}

// Sets layout's text to `text` (UTF-8, `length` bytes), shortened with "..."
// so its width fits `width` (the end ellipsis): the longest code-point prefix
// that fits with the dots; the dots alone (clipped) when nothing does.
void FitWithEllipsis(PangoLayout* layout, const char* text, int32_t length, int32_t width) {
  pango_layout_set_text(layout, text, length);
  if (LayoutWidth(layout) <= width) return;
  int32_t bounds[kTextBytes];  // byte offsets of code point starts, then length
  int32_t count = 0;
  for (int32_t i = 0; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds[count++] = i;
  }
  char buf[kTextBytes + 4];
  auto tryPrefix = [&](int32_t bytes) {
    std::memcpy(buf, text, static_cast<size_t>(bytes));
    std::memcpy(buf + bytes, kEllipsis, 4);
    pango_layout_set_text(layout, buf, -1);
    return LayoutWidth(layout) <= width;
  };
  int32_t lo = 0;          // code points known to fit (0: the dots alone)
  int32_t hi = count - 1;  // the whole text does not fit
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) / 2;
    if (tryPrefix(bounds[mid])) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  tryPrefix(lo < count ? bounds[lo] : 0);
}

// The layout of the UTF-8 `text` (`length` bytes) in `font`, fitted to
// `fitWidth`: a kept one when the same text, font, width and context were
// laid out before, else laid out now in the least recently used entry.
const TextLayout& TextFor(Surface& s, const char* text, int32_t length, FontId font,
                          int32_t fitWidth) {
  const int32_t f = static_cast<int32_t>(font);
  const guint serial = pango_context_get_serial(pango_layout_get_context(s.layout));
  ++s.textUses;
  TextLayout* slot = &s.texts[0];
  for (TextLayout& t : s.texts) {
    if (t.layout != nullptr && t.font == f && t.fitWidth == fitWidth && t.length == length &&
        t.contextSerial == serial && std::memcmp(t.text, text, static_cast<size_t>(length)) == 0) {
      t.lastUse = s.textUses;
      return t;
    }
    if (slot->layout != nullptr && (t.layout == nullptr || t.lastUse < slot->lastUse)) slot = &t;
  }
  if (slot->layout == nullptr) {
    slot->layout = pango_layout_new(pango_layout_get_context(s.layout));
    pango_layout_set_single_paragraph_mode(slot->layout, TRUE);
  }
  TextLayout& t = *slot;
  pango_layout_set_font_description(t.layout, s.fonts[f]);
  pango_layout_set_width(t.layout, -1);
  pango_layout_set_alignment(t.layout, PANGO_ALIGN_LEFT);
  if (fitWidth == kUnlimited) {
    pango_layout_set_text(t.layout, text, length);
  } else {
    FitWithEllipsis(t.layout, text, length, fitWidth);
  }
  pango_layout_get_pixel_size(t.layout, &t.pixelWidth, &t.pixelHeight);
  std::memcpy(t.text, text, static_cast<size_t>(length));
  t.length = length;
  t.font = f;
  t.fitWidth = fitWidth;
  t.contextSerial = pango_context_get_serial(pango_layout_get_context(s.layout));
  t.lastUse = s.textUses;
  return t;
}

// The part `part` (tile coordinates) of picture `pixels` scaled to the
// tile `scale` into `image` (RGB24), the part's top-left pixel at (x, y).
void ScaleIntoImage(cairo_surface_t* image, int32_t x, int32_t y, const uint8_t* pixels,
                    const PictureScale& scale, const Rect& part) {
  cairo_surface_flush(image);
  const int32_t stride = cairo_image_surface_get_stride(image);
  uint8_t* at = cairo_image_surface_get_data(image) + static_cast<ptrdiff_t>(y) * stride +
                static_cast<ptrdiff_t>(x) * 4;
  ScalePicture(pixels, scale, part, at, stride);
  cairo_surface_mark_dirty_rectangle(image, x, y, part.right - part.left, part.bottom - part.top);
}

// The back buffer as a pattern that reads its pixels when drawn, not when
// recorded. A toolkit that records the window's drawing and replays it after
// the paint would otherwise keep a copy-on-write snapshot of the buffer, and
// the next paint's first write would copy the whole buffer to preserve it.
// The replay shows the buffer as it then is: the last paint, as nothing else
// draws into it. Each copy of the pattern holds a reference to the image, so
// a recording outlives a back buffer that was replaced.
cairo_surface_t* AcquireBackBuffer(cairo_pattern_t*, void* image, cairo_surface_t*,
                                   const cairo_rectangle_int_t*) {
  return cairo_surface_reference(static_cast<cairo_surface_t*>(image));
}
void ReleaseAcquiredBackBuffer(cairo_pattern_t*, void*, cairo_surface_t* acquired) {
  cairo_surface_destroy(acquired);
}
cairo_status_t CopyBackBufferPattern(cairo_pattern_t*, void* image, const cairo_pattern_t*) {
  cairo_surface_reference(static_cast<cairo_surface_t*>(image));
  return CAIRO_STATUS_SUCCESS;
}
void FinishBackBufferPattern(cairo_pattern_t*, void* image) {
  cairo_surface_destroy(static_cast<cairo_surface_t*>(image));
}

cairo_pattern_t* BackBufferPattern(cairo_surface_t* image, int32_t width, int32_t height) {
  cairo_pattern_t* p =
      cairo_pattern_create_raster_source(image, CAIRO_CONTENT_COLOR, width, height);
  if (cairo_pattern_status(p) != CAIRO_STATUS_SUCCESS) return p;  // draws nothing
  cairo_surface_reference(image);  // the pattern's own, let go by its finish
  cairo_raster_source_pattern_set_acquire(p, AcquireBackBuffer, ReleaseAcquiredBackBuffer);
  cairo_raster_source_pattern_set_copy(p, CopyBackBufferPattern);
  cairo_raster_source_pattern_set_finish(p, FinishBackBufferPattern);
  return p;
}

// ---- Drawing now: every operation's pixels, on the surface's context -------

void FillNow(Surface& s, const Rect& r, Color c) {
  SetColor(s.cr, c);
  cairo_rectangle(s.cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(s.cr);
}

void DiskNow(Surface& s, int32_t cx, int32_t cy, int32_t radius, Color c) {
  SetColor(s.cr, c);
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    const int32_t half = DiskRowHalfWidth(radius, dy);
    cairo_rectangle(s.cr, cx - half, cy + dy, 2 * half + 1, 1);
  }
  cairo_fill(s.cr);
}

void TextOn(Surface& s, cairo_t* cr, const char* text, int32_t length, const Rect& r, FontId font,
            Color c, TextAlign align) {
  const int32_t w = r.right - r.left;
  const int32_t h = r.bottom - r.top;
  const TextLayout& kept = TextFor(s, text, length, font, w);
  const int32_t tw = kept.pixelWidth;
  const int32_t th = kept.pixelHeight;
  int32_t x = r.left;
  if (align == TextAlign::kCenter) x = r.left + (w - tw) / 2;
  if (align == TextAlign::kRight) x = r.right - tw;
  if (tw > w) x = r.left;  // even the dots do not fit: show their start, clipped
  const int32_t y = r.top + (h - th) / 2;
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, w, h);
  cairo_clip(cr);
  SetColor(cr, c);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, kept.layout);
  cairo_restore(cr);
}

void TextNow(Surface& s, const char* text, int32_t length, const Rect& r, FontId font, Color c,
             TextAlign align) {
  TextOn(s, s.cr, text, length, r, font, c, align);
}

// The part of a tile inside `area` (surface pixels): picture `pixels`
// scaled to a tile of `size` with its top-left at `origin`. The pixels
// depend on the tile alone, so any part gives those of the whole tile there.
// Straight into an off-screen surface's image; onto a wrapped context
// through a strip of rows at a time.
void TileNow(Surface& s, const Rect& area, Point origin, Point size, const uint8_t* pixels) {
  if (IsEmpty(area)) return;
  const PictureScale scale = MakePictureScale(size.x, size.y);
  const Rect part = OffsetRect(area, -origin.x, -origin.y);
  if (s.image != nullptr) {
    ScaleIntoImage(s.image, area.left, area.top, pixels, scale, part);
    return;
  }
  constexpr int32_t kStripRows = 64;
  cairo_surface_t* strip =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, part.right - part.left, kStripRows);
  cairo_t* cr = s.cr;
  for (int32_t y = part.top; cairo_surface_status(strip) == CAIRO_STATUS_SUCCESS && y < part.bottom;
       y += kStripRows) {
    const Rect rows = {part.left, y, part.right, std::min(y + kStripRows, part.bottom)};
    ScaleIntoImage(strip, 0, 0, pixels, scale, rows);
    cairo_surface_flush(strip);
    cairo_save(cr);
    cairo_rectangle(cr, area.left, origin.y + rows.top, rows.right - rows.left,
                    rows.bottom - rows.top);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, strip, area.left, origin.y + rows.top);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_surface_destroy(strip);
}

// Pen coordinates: odd widths are centred on pixel centres, even widths on
// pixel edges, so a line covers whole pixels with antialiasing off.
double PenOffset(int32_t penWidth) { return (penWidth % 2) ? 0.5 : 0.0; }

void StrokeWithPen(cairo_t* cr, Color c, int32_t penWidth) {
  SetColor(cr, c);
  cairo_set_line_width(cr, penWidth);
  cairo_set_line_cap(cr, penWidth > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, penWidth > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

// The ellipse outline of `box` runs through pixels left..right-1.
struct Ellipse {
  double cx, cy, rx, ry;
};

Ellipse BoxEllipse(int32_t penWidth, const Rect& box) {
  const double o = PenOffset(penWidth);
  Ellipse e;
  e.cx = (box.left + box.right - 1) / 2.0 + o;
  e.cy = (box.top + box.bottom - 1) / 2.0 + o;
  e.rx = std::max(0.0, (box.right - 1 - box.left) / 2.0);
  e.ry = std::max(0.0, (box.bottom - 1 - box.top) / 2.0);
  return e;
}

void LineNow(Surface& s, const PaintOp& op) {
  const double o = PenOffset(op.penWidth);
  cairo_move_to(s.cr, op.a.x + o, op.a.y + o);
  cairo_line_to(s.cr, op.b.x + o, op.b.y + o);
  StrokeWithPen(s.cr, op.color, op.penWidth);
}

void ArcNow(Surface& s, const PaintOp& op) {
  const Ellipse e = BoxEllipse(op.penWidth, op.rect);
  const double o = PenOffset(op.penWidth);
  const double a1 = std::atan2((op.a.y + o - e.cy) / e.ry, (op.a.x + o - e.cx) / e.rx);
  double a2 = std::atan2((op.b.y + o - e.cy) / e.ry, (op.b.x + o - e.cx) / e.rx);
  // One radial for both ends: the whole ellipse, as GDI's Arc draws it
  // (cairo would draw nothing).
  constexpr double kSameRadial = 1e-9;  // radians
  constexpr double kFullTurn = 6.283185307179586;
  if (std::fabs(a1 - a2) < kSameRadial) a2 = a1 - kFullTurn;
  cairo_new_path(s.cr);
  EllipseArc(s.cr, e.cx, e.cy, e.rx, e.ry, a1, a2, true);
  StrokeWithPen(s.cr, op.color, op.penWidth);
}

void RoundRectNow(Surface& s, const PaintOp& op) {
  const double o = PenOffset(op.penWidth);
  const double l = op.rect.left + o;
  const double t = op.rect.top + o;
  const double r = op.rect.right - 1 + o;
  const double b = op.rect.bottom - 1 + o;
  const double rx = std::min(op.a.x / 2.0, (r - l) / 2.0);
  const double ry = std::min(op.a.y / 2.0, (b - t) / 2.0);
  cairo_t* cr = s.cr;
  constexpr double kPi = 3.14159265358979323846;
  cairo_new_path(cr);
  EllipseArc(cr, r - rx, t + ry, rx, ry, -kPi / 2, 0.0, false);
  EllipseArc(cr, r - rx, b - ry, rx, ry, 0.0, kPi / 2, false);
  EllipseArc(cr, l + rx, b - ry, rx, ry, kPi / 2, kPi, false);
  EllipseArc(cr, l + rx, t + ry, rx, ry, kPi, 3 * kPi / 2, false);
  cairo_close_path(cr);
  StrokeWithPen(cr, op.color, op.penWidth);
}

void RectangleNow(Surface& s, const PaintOp& op) {
  const double o = PenOffset(op.penWidth);
  const Rect& box = op.rect;
  cairo_rectangle(s.cr, box.left + o, box.top + o, box.right - 1 - box.left,
                  box.bottom - 1 - box.top);
  StrokeWithPen(s.cr, op.color, op.penWidth);
}

void PolygonNow(Surface& s, const Point* points, int32_t count, Color fill, Color outline) {
  cairo_t* cr = s.cr;
  cairo_new_path(cr);
  for (int32_t i = 0; i < count; ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  cairo_close_path(cr);
  SetColor(cr, fill);
  cairo_fill_preserve(cr);
  SetColor(cr, outline);
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

void PixelNow(Surface& s, int32_t x, int32_t y, Color c) {
  if (s.image == nullptr) {
    FillNow(s, {x, y, x + 1, y + 1}, c);
    return;
  }
  cairo_surface_flush(s.image);
  uint8_t* data = cairo_image_surface_get_data(s.image);
  const int32_t stride = cairo_image_surface_get_stride(s.image);
  reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x] =
      0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  cairo_surface_mark_dirty_rectangle(s.image, x, y, 1, 1);
}

// Draws `op` inside `clip` (the caller's clip is set on the context too;
// a tile is written to the image directly, so it is cut here).
void DrawOp(Surface& s, const PaintOp& op, const uint8_t* data, const Rect& clip) {
  switch (op.kind) {
    case OpKind::kFill:
      FillNow(s, op.rect, op.color);
      break;
    case OpKind::kDisk:
      DiskNow(s, op.a.x, op.a.y, op.penWidth, op.color);
      break;
    case OpKind::kText:
      TextNow(s, reinterpret_cast<const char*>(data + op.dataAt),
              static_cast<int32_t>(op.dataLength), op.rect, op.font, op.color, op.align);
      break;
    case OpKind::kTile:
      TileNow(s, Intersect(op.rect, clip), op.a, op.b, op.picture->pixels);
      break;
    case OpKind::kLine:
      LineNow(s, op);
      break;
    case OpKind::kArc:
      ArcNow(s, op);
      break;
    case OpKind::kRoundRect:
      RoundRectNow(s, op);
      break;
    case OpKind::kRectangle:
      RectangleNow(s, op);
      break;
    case OpKind::kPolygon: {
      Point points[kMaxPolygonPoints];
      std::memcpy(points, data + op.dataAt, op.dataLength);
      PolygonNow(s, points, static_cast<int32_t>(op.dataLength / sizeof(Point)), op.color,
                 op.outline);
      break;
    }
    case OpKind::kPixel:
      PixelNow(s, op.rect.left, op.rect.top, op.color);
      break;
  }
}

// ---- The back buffer's kept paint ------------------------------------------
// A back buffer records each paint's operations instead of drawing them.
// When the paint is needed (copied out, read) it is settled: compared with
// the list that made the pixels now shown, and drawn again only inside the
// bounds of the operations that differ (old and new), all operations of the
// new list that reach those bounds in their order. A pixel outside them is
// covered by the same operations in the same order as before, so it keeps
// its value, provided both lists began by covering the whole surface (the
// call and join screens fill it first); otherwise the list is drawn whole
// over what is there, as drawn at once.

// Adds `r` to the `*count` rectangles of `rects` (kDamageRects at most): one
// inside another is dropped; when full, `r` joins the one it grows least.
void AddDamage(Rect* rects, int32_t* count, const Rect& r) {
  if (IsEmpty(r)) return;
  for (int32_t i = 0; i < *count; ++i) {
    if (Contains(rects[i], r)) return;
    if (Contains(r, rects[i])) {
      rects[i] = rects[--*count];
      --i;
    }
  }
  if (*count < kDamageRects) {
    rects[(*count)++] = r;
    return;
  }
  int32_t best = 0;
  int64_t bestGrowth = INT64_MAX;
  for (int32_t i = 0; i < *count; ++i) {
    const int64_t growth = Area(Union(rects[i], r)) - Area(rects[i]);
    if (growth < bestGrowth) {
      bestGrowth = growth;
      best = i;
    }
  }
  rects[best] = Union(rects[best], r);
}

bool SameOp(const PaintList& a, const PaintOp& x, const PaintList& b, const PaintOp& y) {
  return std::memcmp(&x, &y, offsetof(PaintOp, dataAt)) == 0 &&
         std::memcmp(a.data + x.dataAt, b.data + y.dataAt, x.dataLength) == 0;
}

bool CoversSurface(const Surface& s, const PaintList& list) {
  if (list.count == 0) return false;
  const PaintOp& first = list.ops[0];
  return first.kind == OpKind::kFill && first.rect.left <= 0 && first.rect.top <= 0 &&
         first.rect.right >= s.width && first.rect.bottom >= s.height;
}

// The kept pixels of text `op` drawn over `background`, made now when none
// are kept. Null when the text is not kept (too long, too large, no memory).
cairo_surface_t* TextImageFor(Surface& s, const PaintOp& op, const char* text, Color background) {
  const int32_t w = op.rect.right - op.rect.left;
  const int32_t h = op.rect.bottom - op.rect.top;
  if (op.dataLength > static_cast<uint32_t>(kTextImageBytes) ||
      int64_t{w} * h > kMaxTextImagePixels) {
    return nullptr;
  }
  Retained& kept = *s.retained;
  ++kept.textImageUses;
  TextImage* slot = &kept.textImages[0];
  for (TextImage& t : kept.textImages) {
    if (t.image != nullptr && t.width == w && t.height == h && t.font == op.font &&
        t.align == op.align && t.color == op.color && t.background == background &&
        t.serial == op.serial && t.length == op.dataLength &&
        std::memcmp(t.text, text, op.dataLength) == 0) {
      t.lastUse = kept.textImageUses;
      return t.image;
    }
    if (slot->image != nullptr && (t.image == nullptr || t.lastUse < slot->lastUse)) slot = &t;
  }
  TextImage& t = *slot;
  if (t.image != nullptr) cairo_surface_destroy(t.image);
  t.image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(t.image);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(t.image);
    t.image = nullptr;
    return nullptr;
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  SetColor(cr, background);
  cairo_paint(cr);
  TextOn(s, cr, text, static_cast<int32_t>(op.dataLength), {0, 0, w, h}, op.font, op.color,
         op.align);
  cairo_destroy(cr);
  cairo_surface_flush(t.image);
  t.width = w;
  t.height = h;
  t.font = op.font;
  t.align = op.align;
  t.color = op.color;
  t.background = background;
  t.serial = op.serial;
  t.length = op.dataLength;
  std::memcpy(t.text, text, op.dataLength);
  t.lastUse = kept.textImageUses;
  return t.image;
}

// Text operation `i` of `list` inside `r` from kept pixels, when what lies
// under all of its rectangle there is one opaque fill drawn in this pass
// (operation `first` on): the same pixels as drawing it. Returns false,
// drawing nothing, when that does not hold or the text is not kept.
bool TextOverFillNow(Surface& s, const PaintList& list, int32_t first, int32_t i, const Rect& r) {
  constexpr int32_t kLookBack = 8;  // operations between a plate and its text
  const PaintOp& op = list.ops[i];
  if (!Contains({0, 0, s.width, s.height}, op.rect)) return false;
  const PaintOp* fill = nullptr;
  for (int32_t j = i - 1; j >= first && j >= i - kLookBack && fill == nullptr; --j) {
    const PaintOp& under = list.ops[j];
    if (IsEmpty(Intersect(under.bounds, op.rect))) continue;
    if (under.kind != OpKind::kFill || !Contains(under.rect, op.rect)) return false;
    fill = &under;
  }
  if (fill == nullptr) return false;
  cairo_surface_t* image =
      TextImageFor(s, op, reinterpret_cast<const char*>(list.data + op.dataAt), fill->color);
  if (image == nullptr) return false;
  const Rect area = Intersect(op.rect, r);
  cairo_t* cr = s.cr;
  cairo_save(cr);
  cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image, op.rect.left, op.rect.top);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

// Draws what the back buffer recorded since the last settle (see above).
void Settle(Surface& s) {
  Retained* kept = s.retained;
  if (kept == nullptr) return;
  PaintList& next = kept->lists[kept->pending];
  PaintList& shown = kept->lists[1 - kept->pending];
  if (next.count == 0) return;
  const Rect all = {0, 0, s.width, s.height};
  Rect redraw[kDamageRects];
  int32_t redrawCount = 0;
  const bool covers = CoversSurface(s, next);
  if (covers && kept->shownValid) {
    // The common start and end of the two lists; between them, lists of one
    // length are compared in place (a picture and the clock changed), others
    // differ as a whole (a tile's placeholder became a picture).
    const int32_t n = next.count;
    const int32_t m = shown.count;
    const auto same = [&](int32_t i, int32_t j) {
      return SameOp(next, next.ops[i], shown, shown.ops[j]);
    };
    int32_t head = 0;
    while (head < n && head < m && same(head, head)) ++head;
    int32_t tail = 0;
    while (tail < n - head && tail < m - head && same(n - 1 - tail, m - 1 - tail)) ++tail;
    for (int32_t i = head; i < n - tail; ++i) {
      if (n == m && same(i, i)) continue;
      AddDamage(redraw, &redrawCount, next.ops[i].bounds);
      if (n == m) AddDamage(redraw, &redrawCount, shown.ops[i].bounds);
    }
    for (int32_t j = head; n != m && j < m - tail; ++j) {
      AddDamage(redraw, &redrawCount, shown.ops[j].bounds);
    }
  } else if (covers) {
    AddDamage(redraw, &redrawCount, all);
  }
  cairo_t* cr = s.cr;
  Rect drawn = {0, 0, 0, 0};
  for (int32_t k = 0; covers && k < redrawCount; ++k) {
    // Inside r, the last opaque operation that covers all of it hides every
    // earlier one: drawing starts there (the new picture of a tile, not the
    // background under it).
    const Rect& r = redraw[k];
    int32_t first = 0;
    for (int32_t i = next.count - 1; i > 0; --i) {
      const PaintOp& op = next.ops[i];
      if ((op.kind == OpKind::kFill || op.kind == OpKind::kTile) && Contains(op.bounds, r)) {
        first = i;
        break;
      }
    }
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr);
    for (int32_t i = first; i < next.count; ++i) {
      const PaintOp& op = next.ops[i];
      if (IsEmpty(Intersect(op.bounds, r))) continue;
      if (op.kind == OpKind::kText && TextOverFillNow(s, next, first, i, r)) continue;
      DrawOp(s, op, next.data, r);
    }
    cairo_restore(cr);
  }
  for (int32_t i = 0; !covers && i < next.count; ++i) {
    const PaintOp& op = next.ops[i];
    DrawOp(s, op, next.data, all);
    drawn = IsEmpty(drawn) ? op.bounds : Union(drawn, op.bounds);
  }
  for (int32_t i = 0; i < next.count; ++i) {
    PaintOp& op = next.ops[i];
    ReleasePicture(op.picture);
    op.picture = nullptr;
  }
  if (covers) {
    for (int32_t i = 0; i < redrawCount; ++i) {
      AddDamage(kept->damage, &kept->damageCount, redraw[i]);
    }
  } else {
    AddDamage(kept->damage, &kept->damageCount, drawn);
  }
  kept->shownValid = covers;
  kept->pending = 1 - kept->pending;
  kept->lists[kept->pending].count = 0;
  kept->lists[kept->pending].dataBytes = 0;
}

// A record for an operation touching `bounds` (clipped to the surface), or
// null when the surface draws at once or the operation touches nothing.
// `dataBytes` of room for its text or points are kept at the record's
// dataAt. A full list is settled first.
PaintOp* Record(Surface& s, OpKind kind, const Rect& bounds, int32_t dataBytes = 0) {
  Retained* kept = s.retained;
  if (kept == nullptr) return nullptr;
  const Rect b = Intersect(bounds, {0, 0, s.width, s.height});
  if (IsEmpty(b)) return nullptr;
  PaintList* list = &kept->lists[kept->pending];
  if (list->count == kPaintOps || list->dataBytes + dataBytes > kPaintDataBytes) {
    Settle(s);
    list = &kept->lists[kept->pending];
  }
  PaintOp* op = &list->ops[list->count++];
  std::memset(op, 0, sizeof(PaintOp));
  op->kind = kind;
  op->bounds = b;
  op->dataAt = static_cast<uint32_t>(list->dataBytes);
  op->dataLength = static_cast<uint32_t>(dataBytes);
  list->dataBytes += dataBytes;
  return op;
}

uint8_t* RecordData(Surface& s, const PaintOp& op) {
  return s.retained->lists[s.retained->pending].data + op.dataAt;
}

// Before drawing on a back buffer at once (a copy onto it): what was recorded is drawn first, and
// the next paint is drawn whole, as these pixels are in no list.
void DrawingAtOnce(Surface& s) {
  if (s.retained == nullptr) return;
  Settle(s);
  s.retained->shownValid = false;
}

void DeleteRetained(Retained* kept) {
  if (kept == nullptr) return;
  for (TextImage& t : kept->textImages) {
    if (t.image != nullptr) cairo_surface_destroy(t.image);
  }
  for (PaintList& list : kept->lists) {
    for (int32_t i = 0; list.ops != nullptr && i < list.count; ++i)
      ReleasePicture(list.ops[i].picture);
    delete[] list.ops;
    delete[] list.data;
  }
  delete kept;
}

// Null when out of memory: the back buffer then draws at once.
Retained* NewRetained() {
  Retained* kept = new (std::nothrow) Retained{};
  if (kept == nullptr) return nullptr;
  for (PaintList& list : kept->lists) {
    list.ops = new (std::nothrow) PaintOp[kPaintOps];
    list.data = new (std::nothrow) uint8_t[kPaintDataBytes];
    if (list.ops == nullptr || list.data == nullptr) {
      DeleteRetained(kept);
      return nullptr;
    }
  }
  return kept;
}

}  // namespace

Surface* CreateImageSurface(int32_t width, int32_t height, int32_t dpi) {
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
    return nullptr;
  }
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return nullptr;
  }
  cairo_t* cr = cairo_create(image);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    return nullptr;
  }
  Surface* s = NewSurface(image, cr, width, height, dpi);
  if (s == nullptr) {
    cairo_destroy(cr);
    cairo_surface_destroy(image);
  }
  return s;
}

Surface* WrapCairoContext(cairo_t* cr, int32_t width, int32_t height, int32_t dpi) {
  if (cr == nullptr || width < 0 || height < 0 || width > kMaxSurfaceSide ||
      height > kMaxSurfaceSide) {
    return nullptr;
  }
  cairo_reference(cr);
  cairo_save(cr);  // the surface's settings are undone when it is freed
  Surface* s = NewSurface(nullptr, cr, width, height, dpi);
  if (s == nullptr) {
    cairo_restore(cr);
    cairo_destroy(cr);
  }
  return s;
}

void RewrapCairoContext(Surface& s, cairo_t* cr, int32_t width, int32_t height) {
  if (s.image != nullptr) return;
  if (s.cr != nullptr) {
    cairo_restore(s.cr);
    cairo_destroy(s.cr);
    s.cr = nullptr;
  }
  if (cr == nullptr) return;
  cairo_reference(cr);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  pango_cairo_update_layout(cr, s.layout);
  s.cr = cr;
  s.width = std::clamp(width, 0, kMaxSurfaceSide);
  s.height = std::clamp(height, 0, kMaxSurfaceSide);
}

void DestroySurface(Surface* s) {
  if (s == nullptr) return;
  DeleteRetained(s->retained);
  for (PangoFontDescription* d : s->fonts) {
    if (d != nullptr) pango_font_description_free(d);
  }
  for (TextLayout& t : s->texts) {
    if (t.layout != nullptr) g_object_unref(t.layout);
  }
  if (s->layout != nullptr) g_object_unref(s->layout);
  if (s->cr != nullptr) {
    if (s->image == nullptr) cairo_restore(s->cr);
    cairo_destroy(s->cr);
  }
  if (s->image != nullptr) cairo_surface_destroy(s->image);
  delete s;
}

cairo_surface_t* SurfaceImage(Surface& s) {
  Settle(s);
  if (s.image != nullptr) cairo_surface_flush(s.image);
  return s.image;
}

Color ReadPixel(Surface& s, int32_t x, int32_t y) {
  if (s.image == nullptr || x < 0 || y < 0 || x >= s.width || y >= s.height) return {0, 0, 0};
  Settle(s);
  cairo_surface_flush(s.image);
  const uint8_t* data = cairo_image_surface_get_data(s.image);
  const int32_t stride = cairo_image_surface_get_stride(s.image);
  const uint32_t v =
      reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x];
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

bool WriteSurfacePng(Surface& s, const char* path) {
  if (s.image == nullptr) return false;
  Settle(s);
  cairo_surface_flush(s.image);
  return cairo_surface_write_to_png(s.image, path) == CAIRO_STATUS_SUCCESS;
}

const char* LinuxFontFamily(FontId font) { return kFamilies[static_cast<int32_t>(font)]; }

int32_t SurfaceDpi(const Surface& s) { return s.dpi; }

void SurfaceFill(Surface& s, const Rect& r, Color c) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (s.retained == nullptr) {
    FillNow(s, r, c);
    return;
  }
  PaintOp* op = Record(s, OpKind::kFill, r);
  if (op == nullptr) return;
  op->rect = op->bounds;  // the same pixels
  op->color = c;
}

void SurfaceFrame(Surface& s, const Rect& r, Color c) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  SurfaceFill(s, {r.left, r.top, r.right, r.top + 1}, c);
  SurfaceFill(s, {r.left, r.bottom - 1, r.right, r.bottom}, c);
  SurfaceFill(s, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, c);
  SurfaceFill(s, {r.right - 1, r.top + 1, r.right, r.bottom - 1}, c);
}

void SurfaceDisk(Surface& s, int32_t cx, int32_t cy, int32_t radius, Color c) {
  if (radius < 0) return;
  if (s.retained == nullptr) {
    DiskNow(s, cx, cy, radius, c);
    return;
  }
  PaintOp* op =
      Record(s, OpKind::kDisk, {cx - radius, cy - radius, cx + radius + 1, cy + radius + 1});
  if (op == nullptr) return;
  op->a = {cx, cy};
  op->penWidth = radius;
  op->color = c;
}

void SurfaceText(Surface& s, const char16_t* text, const Rect& r, FontId font, Color c,
                 TextAlign align) {
  const int32_t w = r.right - r.left;
  const int32_t h = r.bottom - r.top;
  if (w <= 0 || h <= 0 || text == nullptr || text[0] == 0) return;
  const int32_t length = ToUtf8(text, s.text, kTextBytes);
  if (s.retained == nullptr) {
    TextNow(s, s.text, length, r, font, c, align);
    return;
  }
  PaintOp* op = Record(s, OpKind::kText, r, length);  // drawn clipped to r
  if (op == nullptr) return;
  std::memcpy(RecordData(s, *op), s.text, static_cast<size_t>(length));
  op->rect = r;
  op->font = font;
  op->color = c;
  op->align = align;
  op->serial = pango_context_get_serial(pango_layout_get_context(s.layout));
}

int32_t SurfaceMeasureText(Surface& s, const char16_t* text, FontId font) {
  if (text == nullptr || text[0] == 0) return 0;
  const int32_t length = ToUtf8(text, s.text, kTextBytes);
  return TextFor(s, s.text, length, font, kUnlimited).pixelWidth;
}

void SurfacePicture(Surface& s, const Rect& clip, const Rect& dest, const SharedPicture& picture,
                    uint32_t serial) {
  const int32_t dw = dest.right - dest.left;
  const int32_t dh = dest.bottom - dest.top;
  const Rect c = {std::max({clip.left, dest.left, 0}), std::max({clip.top, dest.top, 0}),
                  std::min({clip.right, dest.right, s.width}),
                  std::min({clip.bottom, dest.bottom, s.height})};
  if (dw <= 0 || dh <= 0 || c.left >= c.right || c.top >= c.bottom) return;
  const Point origin = {dest.left, dest.top};
  const Point size = {dw, dh};
  if (s.retained == nullptr) {
    TileNow(s, c, origin, size, picture.pixels);
    return;
  }
  // Referenced now, while the caller holds the picture; scaled into the
  // buffer when it settles, only where it shows and only if it changed
  // there (an unchanged one is known by its serial), then let go.
  PaintOp* op = Record(s, OpKind::kTile, c);
  if (op == nullptr) return;
  op->rect = c;
  op->a = origin;
  op->b = size;
  // Serials are 32 bits: an unnamed picture's number above them never
  // matches one, nor an earlier unnamed picture.
  op->version = serial != kNoPictureSerial ? uint64_t{serial} : ++s.unnamedPictures << 32;
  op->picture = &picture;
  HoldPicture(&picture);
}

void SurfaceSelectPen(Surface& s, Color c, int32_t width) {
  s.penColor = c;
  s.penWidth = std::max(width, 1);
}

void SurfaceRestorePen(Surface& s) { s.penWidth = 0; }

namespace {

// A pen operation on `box` (its outline's pixels, or the line's ends), with
// room around it for the pen's width and round ends. Drawn at once on a
// surface that does not keep its paint.
void PenOp(Surface& s, OpKind kind, const Rect& box, Point a, Point b) {
  if (s.penWidth == 0) return;
  PaintOp now = {};
  PaintOp* op = &now;
  if (s.retained != nullptr) {
    op = Record(s, kind, InflateRect(box, s.penWidth + 1, s.penWidth + 1));
    if (op == nullptr) return;
  }
  op->kind = kind;
  op->rect = box;
  op->a = a;
  op->b = b;
  op->color = s.penColor;
  op->penWidth = s.penWidth;
  if (op == &now) DrawOp(s, now, nullptr, {0, 0, s.width, s.height});
}

}  // namespace

void SurfaceLine(Surface& s, Point from, Point to) {
  const Rect box = {std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x) + 1,
                    std::max(from.y, to.y) + 1};
  PenOp(s, OpKind::kLine, box, from, to);
}

void SurfaceArc(Surface& s, const Rect& box, Point start, Point end) {
  const Ellipse e = BoxEllipse(s.penWidth, box);
  if (e.rx <= 0.0 || e.ry <= 0.0) return;
  PenOp(s, OpKind::kArc, box, start, end);
}

void SurfaceRoundRect(Surface& s, const Rect& box, int32_t ew, int32_t eh) {
  PenOp(s, OpKind::kRoundRect, box, {ew, eh}, {0, 0});
}

void SurfaceRectangle(Surface& s, const Rect& box) {
  PenOp(s, OpKind::kRectangle, box, {0, 0}, {0, 0});
}

void SurfacePolygon(Surface& s, const Point* points, int32_t count, Color fill, Color outline) {
  if (count < 2 || count > kMaxPolygonPoints) return;
  if (s.retained == nullptr) {
    PolygonNow(s, points, count, fill, outline);
    return;
  }
  Rect box = {points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
  for (int32_t i = 1; i < count; ++i) {
    box = Union(box, {points[i].x, points[i].y, points[i].x + 1, points[i].y + 1});
  }
  // A 1-pixel outline with mitred corners reaches past the points: sharp
  // corners up to the miter limit (10) times half the width.
  constexpr int32_t kOutlineReach = 6;
  const auto bytes = static_cast<int32_t>(sizeof(Point)) * count;
  PaintOp* op = Record(s, OpKind::kPolygon, InflateRect(box, kOutlineReach, kOutlineReach), bytes);
  if (op == nullptr) return;
  std::memcpy(RecordData(s, *op), points, static_cast<size_t>(bytes));
  op->color = fill;
  op->outline = outline;
}

void SurfacePixel(Surface& s, int32_t x, int32_t y, Color c) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
  if (s.retained == nullptr) {
    PixelNow(s, x, y, c);
    return;
  }
  PaintOp* op = Record(s, OpKind::kPixel, {x, y, x + 1, y + 1});
  if (op == nullptr) return;
  op->rect = op->bounds;
  op->color = c;
}

Surface* CreateBackBuffer(Surface& target, int32_t width, int32_t height) {
  Surface* s = CreateImageSurface(width, height, target.dpi);
  if (s != nullptr) s->retained = NewRetained();  // null: it draws at once
  return s;
}

bool SurfaceSize(const Surface& s, int32_t* width, int32_t* height) {
  if (s.image == nullptr) return false;
  *width = s.width;
  *height = s.height;
  return true;
}

void SurfaceCopy(Surface& target, Surface& source, int32_t width, int32_t height) {
  if (source.image == nullptr) return;
  const int32_t w = std::min(width, source.width);
  const int32_t h = std::min(height, source.height);
  if (w <= 0 || h <= 0) return;
  DrawingAtOnce(target);
  cairo_pattern_t* back = BackBufferSource(source);
  cairo_t* cr = target.cr;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(cr, back);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(back);
}

cairo_pattern_t* BackBufferSource(Surface& back) {
  if (back.image == nullptr) return nullptr;
  Settle(back);
  cairo_surface_flush(back.image);
  return BackBufferPattern(back.image, back.width, back.height);
}

int32_t TakeSurfaceDamage(Surface& s, Rect* rects, int32_t maxRects) {
  if (maxRects <= 0) return 0;
  if (s.retained == nullptr) {
    rects[0] = {0, 0, s.width, s.height};
    return 1;
  }
  Settle(s);
  Retained& kept = *s.retained;
  int32_t n = 0;
  for (int32_t i = 0; i < kept.damageCount; ++i) {
    if (n < maxRects) {
      rects[n++] = kept.damage[i];
    } else {
      rects[maxRects - 1] = Union(rects[maxRects - 1], kept.damage[i]);
    }
  }
  kept.damageCount = 0;
  return n;
}

void DestroyBackBuffer(Surface* s) { DestroySurface(s); }

}  // namespace orvalen
