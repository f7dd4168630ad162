#include "ui/window/screen_blit_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/x11/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace orvalen {

struct ScreenBlit {
  GdkDisplay* gdkDisplay;
  Display* display;
  Window window;
  Visual* visual;
  int depth;  // 24, or 32 for a window with an alpha channel
  GC gc;
  int completionType;   // the extension's "copy done" event
  gulong eventHandler;  // on the display's X events
  XShmSegmentInfo shm;  // of `image`
  XImage* image;        // the shared image (its data is shm.shmaddr); null = none yet
  int32_t width;        // of `image`, pixels
  int32_t height;
  int32_t inFlight;     // copies sent whose completion has not come back
  bool broken;          // the server would not attach shared memory: never again
  void (*idle)(void*);  // told when inFlight drops to 0; may be null
  void* idleData;
};

namespace {

// Every X event the toolkit reads passes here first; the completions of our
// copies are taken, all else goes on.
gboolean OnXEvent(GdkX11Display*, gpointer xevent, gpointer data) {
  auto* blit = static_cast<ScreenBlit*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != blit->completionType || blit->image == nullptr) return FALSE;
  const auto* done = reinterpret_cast<const XShmCompletionEvent*>(event);
  if (done->drawable != blit->window || done->shmseg != blit->shm.shmseg) return FALSE;
  if (blit->inFlight > 0 && --blit->inFlight == 0 && blit->idle != nullptr) {
    blit->idle(blit->idleData);
  }
  return TRUE;
}

void DropImage(ScreenBlit& b) {
  if (b.image == nullptr) return;
  // Copies still queued are served before the detach: requests run in order.
  XShmDetach(b.display, &b.shm);
  b.image->data = nullptr;  // not the image's to free
  XDestroyImage(b.image);
  b.image = nullptr;
  shmdt(b.shm.shmaddr);
  b.inFlight = 0;
}

bool MakeImage(ScreenBlit& b, int32_t width, int32_t height) {
  DropImage(b);
  if (b.broken) return false;
  XImage* image =
      XShmCreateImage(b.display, b.visual, static_cast<unsigned>(b.depth), ZPixmap, nullptr, &b.shm,
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return false;
  if (image->bits_per_pixel != 32) {  // not the layout of an RGB24 image surface
    XDestroyImage(image);
    b.broken = true;
    return false;
  }
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
  b.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (b.shm.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  void* at = shmat(b.shm.shmid, nullptr, 0);
  // Removed now, freed once both sides have let go of it.
  shmctl(b.shm.shmid, IPC_RMID, nullptr);
  if (reinterpret_cast<intptr_t>(at) == -1) {  // shmat's (void*) -1
    XDestroyImage(image);
    return false;
  }
  b.shm.shmaddr = static_cast<char*>(at);
  b.shm.readOnly = True;
  image->data = b.shm.shmaddr;
  // A server on another machine refuses the segment with an error; one
  // round trip, once per size, finds out.
  gdk_x11_display_error_trap_push(b.gdkDisplay);
  const Bool attached = XShmAttach(b.display, &b.shm);
  XSync(b.display, False);
  const bool failed = gdk_x11_display_error_trap_pop(b.gdkDisplay) != 0 || !attached;
  if (failed) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(at);
    b.broken = true;
    return false;
  }
  b.image = image;
  b.width = width;
  b.height = height;
  return true;
}

// `count` pixels of an RGB24 image row into the shared image: as they are,
// or for a window with an alpha channel, opaque (the RGB24 pixel's top byte
// is undefined; the toolkit's frames show the back buffer opaque).
void CopyRow(const uint8_t* from, uint8_t* to, int32_t count, bool opaque) {
  if (!opaque) {
    std::memcpy(to, from, static_cast<size_t>(count) * 4);
    return;
  }
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * i), _mm_or_si128(v, alpha));
  }
#endif
  for (; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, from + 4 * i, 4);
    v |= 0xFF000000u;
    std::memcpy(to + 4 * i, &v, 4);
  }
}

XRectangle ToXRectangle(const Rect& r) {
  return {static_cast<short>(r.left), static_cast<short>(r.top),
          static_cast<unsigned short>(r.right - r.left),
          static_cast<unsigned short>(r.bottom - r.top)};
}

}  // namespace

ScreenBlit* OpenScreenBlit(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return nullptr;
  GdkDisplay* gdkDisplay = gdk_surface_get_display(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) return nullptr;
  const Window xid = gdk_x11_surface_get_xid(surface);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, xid, &attributes) == 0) return nullptr;
  const Visual* v = attributes.visual;
  // 24-bit colour, with or without an alpha channel in the top byte (the
  // toolkit picks an alpha visual where the screen has one), little-endian;
  // the first shared image checks that a pixel is 32 bits.
  if ((attributes.depth != 24 && attributes.depth != 32) || v->c_class != TrueColor ||
      v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF ||
      ImageByteOrder(display) != LSBFirst) {
    return nullptr;
  }
  auto* blit = new ScreenBlit{};
  blit->gdkDisplay = gdkDisplay;
  blit->display = display;
  blit->window = xid;
  blit->visual = attributes.visual;
  blit->depth = attributes.depth;
  blit->gc = XCreateGC(display, xid, 0, nullptr);
  blit->completionType = XShmGetEventBase(display) + ShmCompletion;
  blit->shm.shmid = -1;
  blit->eventHandler = g_signal_connect(gdkDisplay, "xevent", G_CALLBACK(OnXEvent), blit);
  return blit;
}

void CloseScreenBlit(ScreenBlit* blit) {
  if (blit == nullptr) return;
  g_signal_handler_disconnect(blit->gdkDisplay, blit->eventHandler);
  DropImage(*blit);
  XFreeGC(blit->display, blit->gc);
  XFlush(blit->display);
  delete blit;
}

void SetScreenBlitIdleCallback(ScreenBlit& blit, void (*idle)(void* data), void* data) {
  blit.idle = idle;
  blit.idleData = data;
}

bool ScreenBlitIdle(const ScreenBlit& blit) { return blit.inFlight == 0 && !blit.broken; }

bool BlitToScreen(ScreenBlit& b, cairo_surface_t* image, int32_t x, int32_t y, const Rect* rects,
                  int32_t count, const Rect* keep, int32_t keepCount) {
  if (!ScreenBlitIdle(b)) return false;
  const int32_t width = cairo_image_surface_get_width(image);
  const int32_t height = cairo_image_surface_get_height(image);
  if ((b.image == nullptr || b.width != width || b.height != height) &&
      !MakeImage(b, width, height)) {
    return false;
  }
  const uint8_t* from = cairo_image_surface_get_data(image);
  const int32_t fromStride = cairo_image_surface_get_stride(image);
  auto* to = reinterpret_cast<uint8_t*>(b.image->data);
  const int32_t toStride = b.image->bytes_per_line;
  Region shown = XCreateRegion();
  Rect box = {width, height, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const Rect r = Intersect(rects[i], {0, 0, width, height});
    if (IsEmpty(r)) continue;
    for (int32_t row = r.top; row < r.bottom; ++row) {
      CopyRow(from + static_cast<ptrdiff_t>(row) * fromStride + r.left * 4,
              to + static_cast<ptrdiff_t>(row) * toStride + r.left * 4, r.right - r.left,
              b.depth == 32);
    }
    XRectangle xr = ToXRectangle(r);
    XUnionRectWithRegion(&xr, shown, shown);
    box = Union(box, r);
  }
  if (keepCount > 0) {
    Region kept = XCreateRegion();
    for (int32_t i = 0; i < keepCount; ++i) {
      if (IsEmpty(keep[i])) continue;
      XRectangle xr = ToXRectangle(keep[i]);
      XUnionRectWithRegion(&xr, kept, kept);
    }
    XSubtractRegion(shown, kept, shown);
    XDestroyRegion(kept);
  }
  if (!XEmptyRegion(shown)) {
    // One copy of the rectangles' bounding box, clipped to what changed and
    // shows: one completion to wait for.
    XSetRegion(b.display, b.gc, shown);
    XSetClipOrigin(b.display, b.gc, x, y);
    XShmPutImage(b.display, b.window, b.gc, b.image, box.left, box.top, x + box.left, y + box.top,
                 static_cast<unsigned>(box.right - box.left),
                 static_cast<unsigned>(box.bottom - box.top), True);
    ++b.inFlight;
    XFlush(b.display);
  }
  XDestroyRegion(shown);
  return true;
}

}  // namespace orvalen
