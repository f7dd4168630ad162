// Copying parts of the composed back buffer straight onto the window's X11
// window, outside the toolkit's frames: the call screen's new pictures
// reach the screen in one shared-memory copy each, as a back buffer's copy
// to the window does, instead of through a frame that clears, composes and
// uploads the same pixels again. Only where that copy is exact: an X11
// display with the shared-memory extension and a true-colour window of
// 24-bit colour in 32-bit pixels (with or without an alpha channel), the
// back buffer's own layout. Everywhere else (Wayland, a remote display) it
// does not open, and the toolkit's frames do all.
// Linux platform file; window thread only.
#pragma once
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>

#include "ui/render/surface.h"

namespace orvalen {

struct ScreenBlit;

// The copier for `window`'s X11 window (realized), or null where it cannot
// be exact (see the top). Free with CloseScreenBlit.
[[nodiscard]] ScreenBlit* OpenScreenBlit(GtkWindow* window);

// Detaches the shared memory; the server drops it after any copy in flight.
void CloseScreenBlit(ScreenBlit* blit);

// Whether the X server has finished the last copy, so its shared image may
// be written again. False while one is in flight (a few hundred
// microseconds on a local server, more on a busy one).
[[nodiscard]] bool ScreenBlitIdle(const ScreenBlit& blit);

// Called (window thread, from the toolkit's reading of X events) each time
// the server has finished every copy sent, with `data`.
void SetScreenBlitIdleCallback(ScreenBlit& blit, void (*idle)(void* data), void* data);

// Copies `rects` (count of them, device pixels of `image`, an RGB24 image
// surface, flushed) to the window with the image's (0, 0) at window device
// pixel (x, y), leaving every pixel inside `keep` (keepCount of them, image
// pixels) as the window shows it. Returns false, nothing sent, when the
// shared image cannot be made for the image's size.
[[nodiscard]] bool BlitToScreen(ScreenBlit& blit, cairo_surface_t* image, int32_t x, int32_t y,
                                const Rect* rects, int32_t count, const Rect* keep,
                                int32_t keepCount);

}  // namespace orvalen
