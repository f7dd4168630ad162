// The drawing surface over a GDI device context: the window's paint context,
// an owner-drawn button's context, a memory context with a compatible bitmap
// (the back buffer) or with a top-down 32-bit DIB section (off-screen images
// for tests and benchmarks). Every object selected into a context is
// selected back before an operation returns; only the pen of
// SurfaceSelectPen stays selected until SurfaceRestorePen. Pens are made
// once per colour and width and kept with the surface, so a paint makes no
// GDI object once the first paints are done.
#include "ui/render/surface_gdi.h"

#include <algorithm>
#include <new>

#include "ui/render/dpi_scale.h"

namespace orvalen {

namespace {
constexpr int32_t kMaxSurfaceSide = 16384;  // pixels
// Pens by colour and width: the icons of a paint use a handful (the
// buttons' text colours at one width), so after the first paints none is
// made; a new one replaces the slots in turn.
constexpr int32_t kPenSlots = 8;
struct PenSlot {
  HPEN pen;  // null = free
  COLORREF color;
  int32_t width;
};
constexpr UINT kTextFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
}  // namespace

struct Surface {
  HDC dc;                  // owned for off-screen surfaces, borrowed when wrapped
  HBITMAP bitmap;          // owned off-screen bitmap selected into dc; null when wrapped
  HGDIOBJ previousBitmap;  // what dc held before `bitmap`
  const uint32_t* bits;    // DIB section pixels 0x00RRGGBB, top-down; null otherwise
  int32_t width;           // pixels
  int32_t height;          // pixels
  int32_t dpi;
  HFONT fonts[kFontCount];  // by FontId
  bool ownsFonts;           // CreateImageSurface made them; else borrowed
  HPEN pen;                 // between SurfaceSelectPen and SurfaceRestorePen
  HGDIOBJ previousPen;
  PenSlot pens[kPenSlots];  // pens made so far, kept for the surface's life
  int32_t nextPenSlot;      // the slot a new pen replaces when all are taken
  HGDIOBJ previousBrush;
  BITMAPINFO picture;  // describes a VideoFrame: 480 x -360, 24 bits, BI_RGB
};

namespace {

COLORREF Ref(Color c) { return RGB(c.r, c.g, c.b); }

RECT ToRect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

bool Empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

HBRUSH DcBrush() { return static_cast<HBRUSH>(GetStockObject(DC_BRUSH)); }

Surface* NewSurface(HDC dc, int32_t width, int32_t height, int32_t dpi) {
  Surface* s = new (std::nothrow) Surface{};
  if (s == nullptr) return nullptr;
  s->dc = dc;
  s->width = width;
  s->height = height;
  s->dpi = dpi > 0 ? dpi : kBaseDpi;
  BITMAPINFOHEADER& h = s->picture.bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = kVideoWidth;
  h.biHeight = -kVideoHeight;  // rows top-down
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  return s;
}

// Memory context with `bitmap` selected; false (nothing kept) on failure.
bool AttachBitmap(Surface* s, HDC memory, HBITMAP bitmap) {
  if (memory == nullptr || bitmap == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
    return false;
  }
  s->dc = memory;
  s->bitmap = bitmap;
  s->previousBitmap = SelectObject(memory, bitmap);
  return true;
}

bool SizeInRange(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= kMaxSurfaceSide && height <= kMaxSurfaceSide;
}

}  // namespace

HFONT CreateWindowFont(FontId font, int32_t dpi) {
  const FontStyle& style = kFontStyles[static_cast<int32_t>(font)];
  wchar_t face[LF_FACESIZE] = {};
  for (int32_t i = 0; style.face[i] != 0 && i < LF_FACESIZE - 1; ++i) face[i] = style.face[i];
  return CreateFontW(-ScaleForDpi(style.size, dpi > 0 ? dpi : kBaseDpi), 0, 0, 0, style.weight,
                     FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

Surface* WrapDeviceContext(HDC dc, int32_t width, int32_t height, int32_t dpi,
                           const HFONT fonts[kFontCount]) {
  if (dc == nullptr || fonts == nullptr || width < 0 || height < 0 || width > kMaxSurfaceSide ||
      height > kMaxSurfaceSide) {
    return nullptr;
  }
  Surface* s = NewSurface(dc, width, height, dpi);
  if (s == nullptr) return nullptr;
  std::copy(fonts, fonts + kFontCount, s->fonts);
  return s;
}

void RewrapDeviceContext(Surface& s, HDC dc, int32_t width, int32_t height) {
  if (s.bitmap != nullptr) return;
  s.dc = dc;
  s.width = std::clamp(width, 0, kMaxSurfaceSide);
  s.height = std::clamp(height, 0, kMaxSurfaceSide);
}

HDC SurfaceDeviceContext(Surface& s) { return s.dc; }

Surface* CreateImageSurface(int32_t width, int32_t height, int32_t dpi) {
  if (!SizeInRange(width, height)) return nullptr;
  Surface* s = NewSurface(nullptr, width, height, dpi);
  if (s == nullptr) return nullptr;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!AttachBitmap(s, CreateCompatibleDC(nullptr), bitmap)) {
    delete s;
    return nullptr;
  }
  s->bits = static_cast<const uint32_t*>(bits);
  s->ownsFonts = true;
  for (int32_t i = 0; i < kFontCount; ++i) {
    s->fonts[i] = CreateWindowFont(static_cast<FontId>(i), s->dpi);
  }
  return s;
}

void DestroySurface(Surface* s) {
  if (s == nullptr) return;
  if (s->pen != nullptr) SurfaceRestorePen(*s);
  for (const PenSlot& p : s->pens) {
    if (p.pen != nullptr) DeleteObject(p.pen);
  }
  if (s->bitmap != nullptr) {
    SelectObject(s->dc, s->previousBitmap);
    DeleteObject(s->bitmap);
    DeleteDC(s->dc);
  }
  if (s->ownsFonts) {
    for (HFONT f : s->fonts) {
      if (f != nullptr) DeleteObject(f);
    }
  }
  delete s;
}

Color ReadPixel(Surface& s, int32_t x, int32_t y) {
  if (s.bitmap == nullptr || x < 0 || y < 0 || x >= s.width || y >= s.height) return {0, 0, 0};
  GdiFlush();  // GDI may batch drawing calls
  if (s.bits != nullptr) {
    const uint32_t v = s.bits[static_cast<size_t>(y) * static_cast<size_t>(s.width) + x];
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  }
  const COLORREF v = GetPixel(s.dc, x, y);
  return {GetRValue(v), GetGValue(v), GetBValue(v)};
}

int32_t SurfaceDpi(const Surface& s) { return s.dpi; }

void SurfaceFill(Surface& s, const Rect& r, Color c) {
  if (Empty(r)) return;
  const RECT rc = ToRect(r);
  SetDCBrushColor(s.dc, Ref(c));
  FillRect(s.dc, &rc, DcBrush());
}

void SurfaceFrame(Surface& s, const Rect& r, Color c) {
  if (Empty(r)) return;
  const RECT rc = ToRect(r);
  SetDCBrushColor(s.dc, Ref(c));
  FrameRect(s.dc, &rc, DcBrush());
}

void SurfaceDisk(Surface& s, int32_t cx, int32_t cy, int32_t radius, Color c) {
  if (radius < 0) return;
  // Row by row rather than Ellipse with the null pen: GDI rasterises that
  // box a few pixels smaller than the disk rule at some radii (1, 4, 6, 8,
  // 9 ... leave out 4 to 16 rim pixels), and differently between versions.
  SetDCBrushColor(s.dc, Ref(c));
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    const int32_t half = DiskRowHalfWidth(radius, dy);
    const RECT row = {cx - half, cy + dy, cx + half + 1, cy + dy + 1};
    FillRect(s.dc, &row, DcBrush());
  }
}

void SurfaceText(Surface& s, const char16_t* text, const Rect& r, FontId font, Color c,
                 TextAlign align) {
  if (Empty(r) || text == nullptr || text[0] == 0) return;
  UINT format = kTextFormat;
  if (align == TextAlign::kCenter) format |= DT_CENTER;
  if (align == TextAlign::kRight) format |= DT_RIGHT;
  RECT rc = ToRect(r);
  const int oldMode = SetBkMode(s.dc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(s.dc, Ref(c));
  const HGDIOBJ oldFont = SelectObject(s.dc, s.fonts[static_cast<int32_t>(font)]);
  DrawTextW(s.dc, reinterpret_cast<const wchar_t*>(text), -1, &rc, format);
  SelectObject(s.dc, oldFont);
  SetTextColor(s.dc, oldColor);
  SetBkMode(s.dc, oldMode);
}

int32_t SurfaceMeasureText(Surface& s, const char16_t* text, FontId font) {
  if (text == nullptr || text[0] == 0) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  const HGDIOBJ oldFont = SelectObject(s.dc, s.fonts[static_cast<int32_t>(font)]);
  SIZE size = {};
  const BOOL ok =
      GetTextExtentPoint32W(s.dc, reinterpret_cast<const wchar_t*>(text), length, &size);
  SelectObject(s.dc, oldFont);
  return ok ? size.cx : 0;
}

// GDI stretches the picture itself on every paint, during the call: no
// reference is kept and the serial is not needed.
void SurfacePicture(Surface& s, const Rect& clip, const Rect& dest, const SharedPicture& picture,
                    uint32_t /*serial*/) {
  const int32_t dw = dest.right - dest.left;
  const int32_t dh = dest.bottom - dest.top;
  if (dw <= 0 || dh <= 0 || Empty(clip)) return;
  const int saved = SaveDC(s.dc);
  IntersectClipRect(s.dc, clip.left, clip.top, clip.right, clip.bottom);
  // Smooth scaling: a video enlarged two to three times into a tile shows
  // stair-steps on every edge with the default mode. HALFTONE wants the
  // brush origin set after the mode; RestoreDC puts both back.
  SetStretchBltMode(s.dc, HALFTONE);
  SetBrushOrgEx(s.dc, 0, 0, nullptr);
  StretchDIBits(s.dc, dest.left, dest.top, dw, dh, 0, 0, kVideoWidth, kVideoHeight, picture.pixels,
                &s.picture, DIB_RGB_COLORS, SRCCOPY);
  RestoreDC(s.dc, saved);
}

namespace {

// The pen of colour `color` and `width` from the surface's slots, made when
// it is not there. Null when it cannot be made.
HPEN KeptPen(Surface& s, COLORREF color, int32_t width) {
  for (const PenSlot& p : s.pens) {
    if (p.pen != nullptr && p.color == color && p.width == width) return p.pen;
  }
  HPEN pen = CreatePen(PS_SOLID, width, color);
  if (pen == nullptr) return nullptr;
  PenSlot& slot = s.pens[s.nextPenSlot];
  s.nextPenSlot = (s.nextPenSlot + 1) % kPenSlots;
  if (slot.pen != nullptr) DeleteObject(slot.pen);  // never the selected one: see below
  slot = {pen, color, width};
  return pen;
}

}  // namespace

void SurfaceSelectPen(Surface& s, Color c, int32_t width) {
  if (s.pen != nullptr) SurfaceRestorePen(s);  // so no slot's pen is selected while replaced
  s.pen = KeptPen(s, Ref(c), std::max(width, 1));
  if (s.pen == nullptr) return;
  s.previousPen = SelectObject(s.dc, s.pen);
  s.previousBrush = SelectObject(s.dc, GetStockObject(NULL_BRUSH));
}

void SurfaceRestorePen(Surface& s) {
  if (s.pen == nullptr) return;
  SelectObject(s.dc, s.previousBrush);
  SelectObject(s.dc, s.previousPen);
  s.pen = nullptr;  // kept in its slot for the next time
}

void SurfaceLine(Surface& s, Point from, Point to) {
  if (s.pen == nullptr) return;
  MoveToEx(s.dc, from.x, from.y, nullptr);
  LineTo(s.dc, to.x, to.y);
}

void SurfaceArc(Surface& s, const Rect& box, Point start, Point end) {
  if (s.pen == nullptr) return;
  ::Arc(s.dc, box.left, box.top, box.right, box.bottom, start.x, start.y, end.x, end.y);
}

void SurfaceRoundRect(Surface& s, const Rect& box, int32_t ew, int32_t eh) {
  if (s.pen == nullptr) return;
  ::RoundRect(s.dc, box.left, box.top, box.right, box.bottom, ew, eh);
}

void SurfaceRectangle(Surface& s, const Rect& box) {
  if (s.pen == nullptr) return;
  ::Rectangle(s.dc, box.left, box.top, box.right, box.bottom);
}

void SurfacePolygon(Surface& s, const Point* points, int32_t count, Color fill, Color outline) {
  if (count < 2 || count > kMaxPolygonPoints) return;
  POINT p[kMaxPolygonPoints];
  for (int32_t i = 0; i < count; ++i) p[i] = {points[i].x, points[i].y};
  SetDCBrushColor(s.dc, Ref(fill));
  SetDCPenColor(s.dc, Ref(outline));
  const HGDIOBJ oldBrush = SelectObject(s.dc, GetStockObject(DC_BRUSH));
  const HGDIOBJ oldPen = SelectObject(s.dc, GetStockObject(DC_PEN));
  ::Polygon(s.dc, p, count);
  SelectObject(s.dc, oldPen);
  SelectObject(s.dc, oldBrush);
}

void SurfacePixel(Surface& s, int32_t x, int32_t y, Color c) { SetPixelV(s.dc, x, y, Ref(c)); }

Surface* CreateBackBuffer(Surface& target, int32_t width, int32_t height) {
  if (!SizeInRange(width, height)) return nullptr;
  Surface* s = NewSurface(nullptr, width, height, target.dpi);
  if (s == nullptr) return nullptr;
  if (!AttachBitmap(s, CreateCompatibleDC(target.dc),
                    CreateCompatibleBitmap(target.dc, width, height))) {
    delete s;
    return nullptr;
  }
  std::copy(target.fonts, target.fonts + kFontCount, s->fonts);  // borrowed from the target
  return s;
}

bool SurfaceSize(const Surface& s, int32_t* width, int32_t* height) {
  if (s.bitmap == nullptr) return false;
  BITMAP info = {};
  if (GetObjectW(s.bitmap, sizeof(info), &info) == 0) return false;
  *width = info.bmWidth;
  *height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  return true;
}

void SurfaceCopy(Surface& target, Surface& source, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  BitBlt(target.dc, 0, 0, width, height, source.dc, 0, 0, SRCCOPY);
}

void DestroyBackBuffer(Surface* s) { DestroySurface(s); }

}  // namespace orvalen
