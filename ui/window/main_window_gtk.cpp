// The main window on Linux with GTK 4: one top-level window whose client
// area is a canvas that PaintWindow paints and that places the nine controls
// at the rectangles LayoutControls computes. This file only turns GTK events
// into the portable window logic (commands.h, join_form.h, controls.h) and
// that logic's requests (window_shell.h) into widgets. Lengths are logical
// pixels at 96 dpi; GTK's scale factor maps them onto dense screens.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "base/ticks.h"
#include "base/utf.h"
#include "call/call_state.h"
#include "ui/render/join_screen.h"
#include "ui/render/layout.h"
#include "ui/render/owner_button.h"
#include "ui/render/palette.h"
#include "ui/render/surface_cairo.h"
#include "ui/window/accessibility_gtk.h"
#include "ui/window/cell_plan.h"
#include "ui/window/commands.h"
#include "ui/window/controls.h"
#include "ui/window/join_form.h"
#include "ui/window/main_window.h"
#include "ui/window/notice_queue.h"
#include "ui/window/screen_blit_x11.h"
#include "ui/window/shortcut_keys_gtk.h"
#include "ui/window/system_dpi_gtk.h"
#include "ui/window/window_shell.h"
#include "ui/window/window_state.h"
#include "ui/window/window_texts.h"

namespace orvalen {
namespace {

constexpr int32_t kTimerSlots = 3;     // timers 1 and 2; index 0 unused
constexpr int32_t kHeldKeySlots = 32;  // hardware keys tracked as held at once
constexpr char kIconName[] = "orvalen";
constexpr int kPaintBufferReuseBytes = 64 << 20;  // a 4K frame buffer is 32 MiB
constexpr int32_t kDamageRects = 16;  // the back buffer's changed parts, asked for at once
// A copy to the screen not done by then never will be (the server refused
// it): the toolkit paints from then on.
constexpr guint kCopyOverdueMs = 250;

// What the GTK shell keeps besides WindowState. Window thread only.
struct GtkShell {
  GtkWindow* window;
  GtkWidget* canvas;                 // client area: painted by PaintWindow, holds the controls
  GtkWidget* titleBar;               // hidden in full screen
  int32_t visible[kControlSlots];    // as last placed
  ControlRect rects[kControlSlots];  // as last placed
  char16_t captions[kControlSlots][kCaptionReadUnits];  // button captions
  int32_t hover[kControlSlots];                         // the hover flag of each button
  int32_t pressed[kControlSlots];                       // 1 while held down
  int32_t outside[kControlSlots];  // 1 while a held mouse press is off the button
  guint timers[kTimerSlots];       // GLib source ids; 0 = not running
  int32_t dispatchingTimer;        // timer id whose callback runs
  guint heldKeys[kHeldKeySlots];   // hardware key codes held down
  int32_t heldCount;
  int32_t closed;          // the window was destroyed
  int32_t xftDpi;          // GTK's font resolution at start (1/1024 dpi), or kXftDpiUnset
  KeyDown fieldEnter;      // the last Enter to a text field, as the shortcuts see it
  Surface* buttonSurface;  // wrapper of each button draw's context, made once per dpi
  // Composition target: PaintWindow composes the back buffer and copies it
  // to this 1x1 scratch context; the canvas then hands the back buffer over
  // by cells (HandOverCells).
  cairo_t* composeContext;
  Surface* composeSurface;
  CellPlan cells;  // the cells handed over last, their nodes owned (GskRenderNode)
  // Repaints asked for by notices go straight to the screen (PaintToScreen)
  // while the toolkit has no frame of the canvas to draw anyway.
  ScreenBlit* blit;           // null until opened, or where it cannot be
  int32_t blitTried;          // 1 once opening was tried
  int32_t draining;           // 1 while notices are handled: repaints wait for the end
  int32_t repaintWanted;      // a repaint was asked for while draining
  int32_t canvasQueued;       // 1 from our queueing of the canvas until its snapshot
  int32_t layoutPending;      // 1 from a control's move or show/hide until the canvas's allocation
  int32_t screenPaintWanted;  // a repaint waits for the copy in flight (RepaintFromNotices)
  guint copyOverdueTimer;     // GLib source id while a repaint waits; 0 = none
};

struct SavedPlacement {  // kept in WindowState::savedPlacement
  int32_t maximised;
  int32_t width;
  int32_t height;
  int32_t hasPosition;  // 1 = x, y hold the place on the screen (X11 only)
  int32_t x;
  int32_t y;
  int32_t restorePending;  // 1 from leaving full screen until the place is back
};
static_assert(sizeof(SavedPlacement) <= kSavedPlacementBytes);

GtkShell gShell;
NoticeQueue gNotices;                     // call threads -> window thread
std::atomic<int32_t> gDrainScheduled{0};  // 1 while an idle drain is pending

// --- The canvas: a container widget that paints and places its children ----

struct OrvalenCanvas {
  GtkWidget parent_instance;
};
struct OrvalenCanvasClass {
  GtkWidgetClass parent_class;
};

// NOLINTBEGIN: GObject type boilerplate
G_DEFINE_TYPE(OrvalenCanvas, orvalen_canvas, GTK_TYPE_WIDGET)
// NOLINTEND

int32_t FocusedControl() {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(gShell.window));
  if (focus == nullptr) return 0;
  for (int32_t id = 1; id < kControlSlots; ++id) {
    GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
    if (c != nullptr && (focus == c || gtk_widget_is_ancestor(focus, c))) return id;
  }
  return 0;
}

void CanvasMeasure(GtkWidget*, GtkOrientation orientation, int, int* minimum, int* natural,
                   int* minimumBaseline, int* naturalBaseline) {
  const ControlRect least = MinTrackSize(gWindowState.dpi);
  const ControlRect usual = DefaultWindowSize(gWindowState.dpi);
  const bool across = orientation == GTK_ORIENTATION_HORIZONTAL;
  *minimum = across ? least.width : least.height;
  *natural = across ? usual.width : usual.height;
  *minimumBaseline = -1;
  *naturalBaseline = -1;
}

void CanvasAllocate(GtkWidget*, int width, int height, int) {
  gShell.layoutPending = 0;
  // The size-change of the window: place the controls for the new size.
  if (width > 0 && height > 0 && gWindowState.controls[kNameEdit] != nullptr) LayoutControls();
  for (int32_t id = 1; id < kControlSlots; ++id) {
    GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
    if (c == nullptr || !gtk_widget_get_visible(c)) continue;
    int minWidth = 0;
    int minHeight = 0;
    gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &minWidth, nullptr, nullptr, nullptr);
    gtk_widget_measure(c, GTK_ORIENTATION_VERTICAL, -1, &minHeight, nullptr, nullptr, nullptr);
    const ControlRect& r = gShell.rects[id];
    GtkAllocation a = {r.x, r.y, r.width > minWidth ? r.width : minWidth,
                       r.height > minHeight ? r.height : minHeight};
    gtk_widget_size_allocate(c, &a, -1);
  }
  AllocateAccessibleElements();
}

// Points `*kept` at `cr` for one draw: the wrapper (fonts, layout) is made
// once and only again when the dpi changes, so no paint allocates.
Surface* BeginDraw(Surface** kept, cairo_t* cr, int32_t width, int32_t height, int32_t dpi) {
  if (*kept != nullptr && SurfaceDpi(**kept) != dpi) {
    DestroySurface(*kept);
    *kept = nullptr;
  }
  if (*kept == nullptr) {
    *kept = WrapCairoContext(cr, width, height, dpi);
  } else {
    RewrapCairoContext(**kept, cr, width, height);
  }
  return *kept;
}

// The draw is over: the wrapper lets go of its context.
void EndDraw(Surface* s) { RewrapCairoContext(*s, nullptr, 0, 0); }

void ReleaseNode(void* node) { gsk_render_node_unref(static_cast<GskRenderNode*>(node)); }

void DropCells() { ResetCellPlan(gShell.cells, 0, 0, 1); }

void ReleaseCanvasKeep() {
  DropCells();
  DestroySurface(gShell.composeSurface);
  gShell.composeSurface = nullptr;
  if (gShell.composeContext != nullptr) cairo_destroy(gShell.composeContext);
  gShell.composeContext = nullptr;
}

// A node showing device rectangle (x0, y0)-(x1, y1) of `source`, the back
// buffer read when the toolkit replays the node. The edges are multiples of
// `scale`, so the node's bounds are whole logical pixels.
GskRenderNode* MakeCellNode(cairo_pattern_t* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            int32_t scale) {
  const float f = static_cast<float>(scale);
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(static_cast<float>(x0) / f, static_cast<float>(y0) / f,
                         static_cast<float>(x1 - x0) / f, static_cast<float>(y1 - y0) / f);
  // The node itself, not through a snapshot object per cell.
  GskRenderNode* node = gsk_cairo_node_new(&bounds);
  cairo_t* cr = gsk_cairo_node_get_draw_context(node);
  // The painters work in device pixels (see CanvasSnapshot).
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(cr, source);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
  cairo_destroy(cr);
  return node;
}

// Appends the composed back buffer (w x h device pixels) to `snapshot` as
// one node of bands, each a node of its cells (CellPlan), and the plan's
// overlay as one node above them. A cell the back
// buffer's paints may have changed since the last hand-over (its damage)
// gets a new node, the others their previous node, which the toolkit's
// frame diff then leaves alone. Bands and the cells of a band do not
// overlap, so the diff pairs them up even when their number changes.
void HandOverCells(GtkSnapshot* snapshot, Surface& back, int32_t w, int32_t h, int32_t scale) {
  Rect damage[kDamageRects];
  const int32_t damaged = TakeSurfaceDamage(back, damage, kDamageRects);
  cairo_pattern_t* source = BackBufferSource(back);
  if (source == nullptr) return;
  CellPlan& plan = gShell.cells;
  if (w != plan.width || h != plan.height || scale != plan.grain) {
    ResetCellPlan(plan, w, h, scale);
  }
  PlanCellDamage(plan, damage, damaged);
  if (plan.rootNode == nullptr && plan.count > 0) {
    GskRenderNode* bands[kPlanBands];
    for (int32_t b = 0; b < plan.count; ++b) {
      CellBand& band = plan.band[b];
      if (band.bandNode == nullptr) {
        GskRenderNode* cells[kPlanSegments];
        for (int32_t i = 0; i < band.count; ++i) {
          if (band.node[i] == nullptr) {
            band.node[i] =
                MakeCellNode(source, band.x[i], band.top, band.x[i + 1], band.bottom, scale);
          }
          cells[i] = static_cast<GskRenderNode*>(band.node[i]);
        }
        band.bandNode = gsk_container_node_new(cells, band.count);
      }
      bands[b] = static_cast<GskRenderNode*>(band.bandNode);
    }
    plan.rootNode = gsk_container_node_new(bands, plan.count);
  }
  if (plan.rootNode != nullptr) {
    gtk_snapshot_append_node(snapshot, static_cast<GskRenderNode*>(plan.rootNode));
  }
  // Above the cells, in a list of the same length from paint to paint, so
  // the diff pairs it with its previous node.
  const Rect& over = plan.overlay;
  if (over.left < over.right && over.top < over.bottom) {
    if (plan.overlayNode == nullptr) {
      plan.overlayNode = MakeCellNode(source, over.left, over.top, over.right, over.bottom, scale);
    }
    gtk_snapshot_append_node(snapshot, static_cast<GskRenderNode*>(plan.overlayNode));
  }
  cairo_pattern_destroy(source);
}

// Paints the window into the back buffer at the canvas's `scale`: the
// painters work in device pixels, so on a screen with a scale factor they
// paint the client area and every length multiplied by it, at full
// resolution. Returns the back buffer, or null when nothing was painted.
Surface* ComposeWindow(int scale) {
  if (gWindowState.clientWidth <= 0) return nullptr;
  const int32_t w = gWindowState.clientWidth * scale;
  const int32_t h = gWindowState.clientHeight * scale;
  const int32_t dpi = gWindowState.dpi * scale;
  if (gShell.composeContext == nullptr) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    gShell.composeContext = cairo_create(scratch);
    cairo_surface_destroy(scratch);  // the context holds it
  }
  Surface* s = BeginDraw(&gShell.composeSurface, gShell.composeContext, w, h, dpi);
  if (s == nullptr) return nullptr;
  // An inactive window has no keyboard focus: the join screen then shows
  // neither field as focused.
  const int32_t focus = gtk_window_is_active(gShell.window) ? FocusedControl() : 0;
  PaintWindow(*s, w, h, dpi, gWindowState, gCallState, focus, false, TickCount64());
  EndDraw(s);
  return gWindowState.backBuffer;
}

void CanvasSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  gShell.canvasQueued = 0;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width > 0 && height > 0) {
    // The cells are handed over at 1/scale.
    const int scale = gtk_widget_get_scale_factor(widget);
    Surface* back = ComposeWindow(scale);
    if (back != nullptr) {
      HandOverCells(snapshot, *back, gWindowState.clientWidth * scale,
                    gWindowState.clientHeight * scale, scale);
    }
  }
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr;
       c = gtk_widget_get_next_sibling(c)) {
    gtk_widget_snapshot_child(widget, c, snapshot);
  }
}

void CanvasDispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* c = gtk_widget_get_first_child(widget)) gtk_widget_unparent(c);
  G_OBJECT_CLASS(orvalen_canvas_parent_class)->dispose(object);
}

// GObject's type system calls these two by their generated names.
void orvalen_canvas_class_init(OrvalenCanvasClass* klass) {
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->measure = CanvasMeasure;
  widgetClass->size_allocate = CanvasAllocate;
  widgetClass->snapshot = CanvasSnapshot;
  G_OBJECT_CLASS(klass)->dispose = CanvasDispose;
}

void orvalen_canvas_init(OrvalenCanvas*) {}

// --- Buttons: focusable drawing areas painted by DrawOwnerButton ------------

int32_t ButtonId(GtkWidget* widget) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "orvalen-id"));
}

void DrawButton(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
  const int32_t id = GPOINTER_TO_INT(data);
  GtkWidget* widget = GTK_WIDGET(area);
  uint32_t state = 0;
  // Pressed as a push button shows it: while held and the pointer is on it.
  if (gShell.pressed[id] == 1 && gShell.outside[id] == 0) state |= kButtonSelected;
  if (!gtk_widget_is_sensitive(widget)) state |= kButtonDisabled;
  if (gtk_widget_has_focus(widget)) state |= kButtonFocus;
  // Like a dialog's focus rectangle: shown once the keyboard is in use.
  if (!gtk_window_get_focus_visible(gShell.window)) state |= kButtonNoFocusRect;
  const int scale = gtk_widget_get_scale_factor(widget);
  // The toolkit replays a button's drawing in every frame whose changed
  // area reaches it (each new picture in the tile under the bar): shapes
  // and text rasterised again, dozens of times a second. So the drawing is
  // recorded and replayed once here, into an image, as the toolkit's replay
  // does (same recording, same target), and the toolkit's node holds only
  // that image: the same pixels, one copy per frame.
  const cairo_rectangle_t extents = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  cairo_t* rcr = cairo_create(recording);
  cairo_scale(rcr, 1.0 / scale, 1.0 / scale);
  const int32_t dpi = gWindowState.dpi * scale;  // device pixels, as the canvas
  Surface* s = BeginDraw(&gShell.buttonSurface, rcr, width * scale, height * scale, dpi);
  if (s != nullptr) {
    const OwnerButtonItem item = {id,
                                  state,
                                  gShell.hover[id] == 1,
                                  {0, 0, width * scale, height * scale},
                                  gShell.captions[id]};
    DrawOwnerButton(*s, dpi, item, gWindowState, gCallState);
    EndDraw(s);
  }
  cairo_destroy(rcr);
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_t* icr = cairo_create(image);
  cairo_set_source_surface(icr, recording, 0, 0);
  cairo_paint(icr);
  cairo_destroy(icr);
  cairo_surface_destroy(recording);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(image);  // the toolkit's recording holds it
}

void ActivateButton(int32_t id) { HandleCommand(id); }

void SetPressed(int32_t id, int32_t pressed) {
  if (gShell.pressed[id] == pressed) return;
  gShell.pressed[id] = pressed;
  gtk_widget_queue_draw(static_cast<GtkWidget*>(gWindowState.controls[id]));
}

bool PointOnButton(GtkWidget* widget, double x, double y) {
  return x >= 0 && y >= 0 && x < gtk_widget_get_width(widget) && y < gtk_widget_get_height(widget);
}

void OnButtonPressed(GtkGestureClick* gesture, int, double, double, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  gtk_widget_grab_focus(widget);
  gShell.outside[ButtonId(widget)] = 0;
  SetPressed(ButtonId(widget), 1);
}

// The pointer moving while the press is held: the button looks pressed only
// while the pointer is on it, and clicks only if released there. However far
// or long the press went on (the click gesture's own multi-press thresholds
// do not end a push button's press).
void OnButtonDragged(GtkGesture* gesture, GdkEventSequence* sequence, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  const int32_t id = ButtonId(widget);
  double x = 0;
  double y = 0;
  if (gShell.pressed[id] == 0 || !gtk_gesture_get_point(gesture, sequence, &x, &y)) return;
  const int32_t outside = PointOnButton(widget, x, y) ? 0 : 1;
  if (gShell.outside[id] == outside) return;
  gShell.outside[id] = outside;
  gtk_widget_queue_draw(widget);
}

void OnButtonReleased(GtkGestureClick* gesture, int, double x, double y, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  const int32_t id = ButtonId(widget);
  const bool wasPressed = gShell.pressed[id] == 1;
  gShell.outside[id] = 0;
  SetPressed(id, 0);
  if (wasPressed && PointOnButton(widget, x, y)) ActivateButton(id);
}

// The press was taken away (a grab elsewhere, the window going away).
void OnButtonCancelled(GtkGesture* gesture, GdkEventSequence*, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  gShell.outside[ButtonId(widget)] = 0;
  SetPressed(ButtonId(widget), 0);
}

void OnButtonEnter(GtkEventControllerMotion* motion, double, double, gpointer) {
  const int32_t id = ButtonId(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(motion)));
  if (gShell.hover[id] == 1) return;
  gShell.hover[id] = 1;
  gtk_widget_queue_draw(static_cast<GtkWidget*>(gWindowState.controls[id]));
}

void OnButtonLeave(GtkEventControllerMotion* motion, gpointer) {
  const int32_t id = ButtonId(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(motion)));
  gShell.hover[id] = 0;
  gtk_widget_queue_draw(static_cast<GtkWidget*>(gWindowState.controls[id]));
}

// Space and Enter on a focused button follow the dialog rules of
// ButtonKeyDown/ButtonKeyUp: Space clicks once on release, Enter runs the
// dialog's default id, auto-repeat never clicks again.
ButtonKey ButtonKeyFor(guint keyval) {
  if (keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space) return ButtonKey::kSpace;
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) {
    return ButtonKey::kReturn;
  }
  return ButtonKey::kOther;
}

gboolean OnButtonKeyPressed(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType,
                            gpointer) {
  const int32_t id = ButtonId(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys)));
  const ButtonKeyEffect effect = ButtonKeyDown(ButtonKeyFor(keyval), gShell.pressed[id]);
  if (effect == ButtonKeyEffect::kPress) SetPressed(id, 1);
  RunButtonKeyEffect(id, effect);
  return effect == ButtonKeyEffect::kNone ? FALSE : TRUE;
}

void OnButtonKeyReleased(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType,
                         gpointer) {
  const int32_t id = ButtonId(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys)));
  const ButtonKeyEffect effect = ButtonKeyUp(ButtonKeyFor(keyval), gShell.pressed[id]);
  if (effect == ButtonKeyEffect::kClick) SetPressed(id, 0);
  RunButtonKeyEffect(id, effect);
}

void OnButtonFocusChanged(GtkEventControllerFocus* focus, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(focus));
  SetPressed(ButtonId(widget), 0);
  gtk_widget_queue_draw(widget);
}

GtkWidget* MakeButton(int32_t id, const char16_t* caption) {
  GtkWidget* area = gtk_drawing_area_new();
  g_object_set_data(G_OBJECT(area), "orvalen-id", GINT_TO_POINTER(id));
  gtk_widget_set_focusable(area, TRUE);
  gtk_widget_set_focus_on_click(area, TRUE);
  gtk_widget_set_cursor_from_name(area, "pointer");
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), DrawButton, GINT_TO_POINTER(id), nullptr);

  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "pressed", G_CALLBACK(OnButtonPressed), nullptr);
  g_signal_connect(click, "released", G_CALLBACK(OnButtonReleased), nullptr);
  g_signal_connect(click, "update", G_CALLBACK(OnButtonDragged), nullptr);
  g_signal_connect(click, "cancel", G_CALLBACK(OnButtonCancelled), nullptr);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));

  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "enter", G_CALLBACK(OnButtonEnter), nullptr);
  g_signal_connect(motion, "leave", G_CALLBACK(OnButtonLeave), nullptr);
  gtk_widget_add_controller(area, motion);

  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(OnButtonKeyPressed), nullptr);
  g_signal_connect(keys, "key-released", G_CALLBACK(OnButtonKeyReleased), nullptr);
  gtk_widget_add_controller(area, keys);

  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(OnButtonFocusChanged), nullptr);
  g_signal_connect(focus, "leave", G_CALLBACK(OnButtonFocusChanged), nullptr);
  gtk_widget_add_controller(area, focus);

  SetControlText(id, caption);
  return area;
}

// --- Fields ---------------------------------------------------------------

void OnFieldFocusChanged(GtkEventControllerFocus*, gpointer) { HandleFieldFocusChanged(); }

// Enter that the field's input method did not take (it takes it while
// composing): now the shortcut rules see it.
void OnFieldActivated(GtkEntry*, gpointer) { (void)HandleShortcutKey(gShell.fieldEnter); }

GtkWidget* MakeField(int32_t limit, const char* cssClass) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry), limit);
  gtk_editable_set_width_chars(GTK_EDITABLE(entry), 1);  // the layout gives the width
  gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);      // the join screen draws the box
  gtk_widget_add_css_class(entry, "orvalen-field");
  gtk_widget_add_css_class(entry, cssClass);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(OnFieldFocusChanged), nullptr);
  g_signal_connect(focus, "leave", G_CALLBACK(OnFieldFocusChanged), nullptr);
  gtk_widget_add_controller(entry, focus);
  g_signal_connect(entry, "activate", G_CALLBACK(OnFieldActivated), nullptr);
  return entry;
}

// CSS font-family list from the surface's fontconfig list: every name quoted.
void AppendFamilies(GString* css, FontId font) {
  const char* p = LinuxFontFamily(font);
  g_string_append(css, "font-family: ");
  while (*p != 0) {
    while (*p == ' ') ++p;
    const char* end = std::strchr(p, ',');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    g_string_append_printf(css, "\"%.*s\", ", static_cast<int>(n), p);
    p += n;
    if (*p == ',') ++p;
  }
  g_string_append(css, "sans-serif;");
}

void AppendHex(GString* css, const char* property, Color c) {
  g_string_append_printf(css, "%s: #%02x%02x%02x;", property, c.r, c.g, c.b);
}

// The palette on the title bar and the fields, the fonts on the fields.
void InstallStyle() {
  GString* css = g_string_new(nullptr);
  // The canvas and the title bar cover the whole window in opaque colours
  // and its frame paints itself: a window background would only be drawn
  // under every changed cell of every frame.
  g_string_append(css, "window.orvalen { background: none;");
  // The frame GTK draws itself without a compositor, in the palette; none
  // at all in full screen, which covers the whole monitor.
  g_string_append(css, " }\nwindow.orvalen.solid-csd { ");
  AppendHex(css, "border-color", ColorBorder);
  g_string_append_printf(css, " box-shadow: inset 0 0 0 4px #%02x%02x%02x; }\n", ColorBackground.r,
                         ColorBackground.g, ColorBackground.b);
  g_string_append(css,
                  "window.orvalen.fullscreen { padding: 0; margin: 0; border: none;"
                  " box-shadow: none; border-radius: 0; }\n");
  g_string_append(css, "headerbar.orvalen-title, headerbar.orvalen-title:backdrop { ");
  AppendHex(css, "background-color", ColorBackground);
  AppendHex(css, "color", ColorAccent);
  AppendHex(css, "border-bottom-color", ColorBorder);
  g_string_append(css,
                  " background-image: none; box-shadow: none; border-bottom-width: 1px;"
                  " border-bottom-style: solid; }\n"
                  "headerbar.orvalen-title button { ");
  AppendHex(css, "color", ColorText);
  g_string_append(css,
                  " }\nentry.orvalen-field { min-height: 0; padding: 0; margin: 0;"
                  " border: none; outline: none; background: none; box-shadow: none; ");
  AppendHex(css, "color", ColorText);
  AppendHex(css, "caret-color", ColorAccent);
  // Both fields' fonts are 17 units high (BodyFont, KeyFont), as the painters'.
  const double fontPixels = EntryFontCssPixels(
      kFontStyles[static_cast<int32_t>(FontId::kBody)].size, gWindowState.dpi, gShell.xftDpi);
  char pixels[G_ASCII_DTOSTR_BUF_SIZE];  // a '.' decimal point whatever the locale
  g_ascii_formatd(pixels, sizeof(pixels), "%.3f", fontPixels);
  g_string_append_printf(css, " font-size: %spx; }\n", pixels);
  g_string_append(css, "entry.orvalen-body { ");
  AppendFamilies(css, FontId::kBody);
  g_string_append(css, " }\nentry.orvalen-key { ");
  AppendFamilies(css, FontId::kKey);
  g_string_append(css, " }\nentry.orvalen-field selection { ");
  AppendHex(css, "background-color", ColorHoverFill);
  AppendHex(css, "color", ColorText);
  g_string_append(css, " }\n");

  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css->str, static_cast<gssize>(css->len));
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_string_free(css, TRUE);
}

// --- Keyboard: shortcuts first, then Tab in control order -----------------

bool RememberHeld(guint keycode) {
  for (int32_t i = 0; i < gShell.heldCount; ++i) {
    if (gShell.heldKeys[i] == keycode) return true;  // already down: auto-repeat
  }
  if (gShell.heldCount < kHeldKeySlots) gShell.heldKeys[gShell.heldCount++] = keycode;
  return false;
}

void ForgetHeld(guint keycode) {
  for (int32_t i = 0; i < gShell.heldCount; ++i) {
    if (gShell.heldKeys[i] == keycode) {
      gShell.heldKeys[i] = gShell.heldKeys[--gShell.heldCount];
      return;
    }
  }
}

// The shortcut key of a press, looking at the key's place in the keyboard's
// other layouts when the active one gives no Latin character there.
ShortcutKey MapKey(guint keyval, guint keycode) {
  const ShortcutKey key = ShortcutKeyFor(keyval, nullptr, 0);
  if (key != ShortcutKey::kOther) return key;
  GdkKeymapKey* places = nullptr;
  guint* keyvals = nullptr;
  int count = 0;
  if (!gdk_display_map_keycode(gtk_widget_get_display(GTK_WIDGET(gShell.window)), keycode, &places,
                               &keyvals, &count)) {
    return key;
  }
  uint32_t unshifted[kLayoutKeyvals];
  int32_t n = 0;
  for (int i = 0; i < count && n < kLayoutKeyvals; ++i) {
    if (places[i].level == 0) unshifted[n++] = keyvals[i];
  }
  g_free(places);
  g_free(keyvals);
  return ShortcutKeyFor(keyval, unshifted, n);
}

bool CanTakeFocus(int32_t id) {
  GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
  return c != nullptr && gtk_widget_get_visible(c) && gtk_widget_is_sensitive(c);
}

// Tab and Shift+Tab go through the shown, enabled controls in id order.
void MoveFocus(bool backwards) {
  int32_t id = FocusedControl();
  for (int32_t step = 0; step < kControlSlots; ++step) {
    id =
        backwards ? (id <= 1 ? kControlSlots - 1 : id - 1) : (id >= kControlSlots - 1 ? 1 : id + 1);
    if (CanTakeFocus(id)) {
      gtk_window_set_focus_visible(gShell.window, TRUE);
      gtk_widget_grab_focus(static_cast<GtkWidget*>(gWindowState.controls[id]));
      return;
    }
  }
}

gboolean OnKeyPressed(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state,
                      gpointer) {
  const bool repeat = RememberHeld(keycode);
  const KeyDown key = {MapKey(keyval, keycode), (state & GDK_CONTROL_MASK) != 0 ? 1 : 0,
                       repeat ? 1 : 0, FocusedControl() == kAdminButton ? 1 : 0,
                       (state & GDK_ALT_MASK) != 0 ? 1 : 0};
  const int32_t focused = FocusedControl();
  if (key.key == ShortcutKey::kReturn && (focused == kNameEdit || focused == kKeyEdit)) {
    // The field's input method sees Enter first (Win32 gives the shortcuts
    // VK_PROCESSKEY while it composes); an Enter it does not take comes
    // back as the field's "activate".
    gShell.fieldEnter = key;
    return FALSE;
  }
  if (HandleShortcutKey(key) == 1) return TRUE;
  const bool noModifiers = (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) == 0;
  if (noModifiers && (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab)) {
    MoveFocus((state & GDK_SHIFT_MASK) != 0);
    return TRUE;
  }
  if (noModifiers && keyval == GDK_KEY_ISO_Left_Tab) {
    MoveFocus(true);
    return TRUE;
  }
  return FALSE;
}

void OnKeyReleased(GtkEventControllerKey*, guint, guint keycode, GdkModifierType, gpointer) {
  ForgetHeld(keycode);
}

// Releases that happen while another window has the focus never arrive.
// The join screen shows the focus only while the window is active.
void OnActiveChanged(GObject*, GParamSpec*, gpointer) {
  if (!gtk_window_is_active(gShell.window)) gShell.heldCount = 0;
  RepaintWindow();
}

void OnFocusVisibleChanged(GObject*, GParamSpec*, gpointer) {
  for (int32_t id = kJoinButton; id < kControlSlots; ++id) {
    gtk_widget_queue_draw(static_cast<GtkWidget*>(gWindowState.controls[id]));
  }
}

// --- Notices and timers ---------------------------------------------------

void QueueCanvasDraw() {
  if (gShell.canvas == nullptr) return;
  gShell.canvasQueued = 1;
  gtk_widget_queue_draw(gShell.canvas);
}

// A repaint of the call screen without a toolkit frame: the window is
// painted into the back buffer now and what changed is copied straight to
// the window's X11 window, as a back buffer's copy to the window does. The
// controls over the canvas keep their pixels: each paints the whole of its
// rectangle opaque, from its own state alone. The toolkit's nodes of the
// canvas read the back buffer when drawn, so any later frame shows the same
// pixels. Nothing is painted while the copier's last copy is in flight
// (kBusy), or where the toolkit has to paint (kToolkit): another screen, a
// frame of the canvas or a layout already due, a minimised window, no
// copier.
enum class ScreenPaint { kDone, kBusy, kToolkit };
void OnScreenCopiesDone(void*);
gboolean OnCopyOverdue(gpointer);

ScreenPaint PaintToScreen() {
  int32_t width = 0;
  int32_t height = 0;
  // ReadClientSize: nothing while minimised, as the toolkit paints nothing.
  if (gWindowState.inCall == 0 || gShell.canvasQueued == 1 || gShell.layoutPending == 1 ||
      gShell.closed == 1 || !gtk_widget_get_mapped(gShell.canvas) ||
      ReadClientSize(&width, &height) == 0) {
    return ScreenPaint::kToolkit;
  }
  if (gShell.blit == nullptr) {
    if (gShell.blitTried == 1) return ScreenPaint::kToolkit;
    gShell.blitTried = 1;
    gShell.blit = OpenScreenBlit(gShell.window);
    if (gShell.blit == nullptr) return ScreenPaint::kToolkit;
    SetScreenBlitIdleCallback(*gShell.blit, OnScreenCopiesDone, nullptr);
  }
  if (!ScreenBlitIdle(*gShell.blit)) return ScreenPaint::kBusy;
  // The canvas's origin in the X11 window, device pixels.
  const int scale = gtk_widget_get_scale_factor(gShell.canvas);
  const graphene_point_t zero = GRAPHENE_POINT_INIT(0.0f, 0.0f);
  graphene_point_t at;
  if (!gtk_widget_compute_point(gShell.canvas, GTK_WIDGET(gShell.window), &zero, &at)) {
    return ScreenPaint::kToolkit;
  }
  double surfaceX = 0;
  double surfaceY = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(gShell.window), &surfaceX, &surfaceY);
  const auto x = static_cast<int32_t>(std::lround((at.x + surfaceX) * scale));
  const auto y = static_cast<int32_t>(std::lround((at.y + surfaceY) * scale));
  Surface* back = ComposeWindow(scale);
  if (back == nullptr) return ScreenPaint::kToolkit;
  cairo_surface_t* image = SurfaceImage(*back);
  if (image == nullptr || cairo_image_surface_get_format(image) != CAIRO_FORMAT_RGB24) {
    return ScreenPaint::kToolkit;  // the damage stays for the toolkit's frame
  }
  Rect damage[kDamageRects];
  const int32_t damaged = TakeSurfaceDamage(*back, damage, kDamageRects);
  if (damaged == 0) return ScreenPaint::kDone;
  Rect keep[kControlSlots];
  int32_t kept = 0;
  for (int32_t id = 1; id < kControlSlots; ++id) {
    GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
    graphene_rect_t b;
    if (c == nullptr || !gtk_widget_get_mapped(c) ||
        !gtk_widget_compute_bounds(c, gShell.canvas, &b)) {
      continue;
    }
    const Rect r = {static_cast<int32_t>(std::floor(b.origin.x * scale)),
                    static_cast<int32_t>(std::floor(b.origin.y * scale)),
                    static_cast<int32_t>(std::ceil((b.origin.x + b.size.width) * scale)),
                    static_cast<int32_t>(std::ceil((b.origin.y + b.size.height) * scale))};
    keep[kept++] = r;
  }
  if (!BlitToScreen(*gShell.blit, image, x, y, damage, damaged, keep, kept)) {
    // No shared image (the server refused it, or memory ran out): the
    // damage is taken, so the toolkit draws the whole canvas again.
    if (!ScreenBlitIdle(*gShell.blit)) {  // refused: for good
      CloseScreenBlit(gShell.blit);
      gShell.blit = nullptr;
    }
    DropCells();
    QueueCanvasDraw();
  }
  return ScreenPaint::kDone;
}

// A repaint asked for by notices: straight to the screen where it can be,
// once the copy in flight is done if there is one, else by the toolkit.
void RepaintFromNotices() {
  switch (PaintToScreen()) {
    case ScreenPaint::kDone:
      return;
    case ScreenPaint::kToolkit:
      QueueCanvasDraw();
      return;
    case ScreenPaint::kBusy:
      gShell.screenPaintWanted = 1;
      if (gShell.copyOverdueTimer == 0) {
        gShell.copyOverdueTimer = g_timeout_add(kCopyOverdueMs, OnCopyOverdue, nullptr);
      }
      return;
  }
}

gboolean RunWantedScreenPaint(gpointer) {
  if (gShell.screenPaintWanted == 1 && gShell.closed == 0) {
    gShell.screenPaintWanted = 0;
    if (gShell.copyOverdueTimer != 0) g_source_remove(gShell.copyOverdueTimer);
    gShell.copyOverdueTimer = 0;
    RepaintFromNotices();
  }
  return G_SOURCE_REMOVE;
}

// The server finished every copy (from within the toolkit's reading of X
// events, so the waiting repaint runs from the main loop, right after; one
// copy is in flight at most, so one idle).
void OnScreenCopiesDone(void*) {
  if (gShell.screenPaintWanted == 0) return;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, RunWantedScreenPaint, nullptr, nullptr);
}

gboolean OnCopyOverdue(gpointer) {
  gShell.copyOverdueTimer = 0;
  if (gShell.screenPaintWanted == 0) return G_SOURCE_REMOVE;
  gShell.screenPaintWanted = 0;
  if (gShell.blit != nullptr && !ScreenBlitIdle(*gShell.blit)) {
    // What the copies in flight held may never have shown: the toolkit
    // paints the whole canvas, and every later repaint.
    CloseScreenBlit(gShell.blit);
    gShell.blit = nullptr;
    DropCells();
  }
  QueueCanvasDraw();
  return G_SOURCE_REMOVE;
}

gboolean DrainNotices(gpointer) {
  gDrainScheduled.store(0);
  WindowNotice notice;
  gShell.draining = 1;
  while (gShell.closed == 0 && PopNotice(&gNotices, &notice) == 1) {
    HandleWindowNotice(notice.message, notice.text);
  }
  gShell.draining = 0;
  if (gShell.repaintWanted == 1) {
    gShell.repaintWanted = 0;
    RepaintFromNotices();
  }
  return G_SOURCE_REMOVE;
}

gboolean OnTimer(gpointer data) {
  const int32_t id = GPOINTER_TO_INT(data);
  const guint self = gShell.timers[id];
  gShell.dispatchingTimer = id;
  HandleTimer(id);
  gShell.dispatchingTimer = 0;
  // The handler may have killed or restarted this timer.
  return gShell.timers[id] == self ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void OnDestroy(GtkWidget*, gpointer) {
  HandleWindowDestroyed();
  for (int32_t id = 1; id < kTimerSlots; ++id) KillWindowTimer(id);
  CloseScreenBlit(gShell.blit);
  gShell.blit = nullptr;
  if (gShell.copyOverdueTimer != 0) g_source_remove(gShell.copyOverdueTimer);
  gShell.copyOverdueTimer = 0;
  ReleaseBackBuffer(gWindowState);
  ReleaseCanvasKeep();
  DestroySurface(gShell.buttonSurface);
  gShell.buttonSurface = nullptr;
  gShell.closed = 1;
}

// The "WM_CREATE" part: title bar, style, the nine controls, first layout.
void CreateControls() {
  // gWindowState.dpi was read at start; lengths are logical pixels at that
  // dpi, and the toolkit's scale factor maps them onto dense screens.
  InstallStyle();

  GtkWidget* titleBar = gtk_header_bar_new();
  gtk_widget_add_css_class(titleBar, "orvalen-title");
  gtk_window_set_titlebar(gShell.window, titleBar);
  gShell.titleBar = titleBar;

  gShell.canvas = GTK_WIDGET(g_object_new(orvalen_canvas_get_type(), nullptr));
  gtk_widget_set_focusable(gShell.canvas, FALSE);
  gtk_window_set_child(gShell.window, gShell.canvas);

  GtkWidget* controls[kControlSlots] = {};
  controls[kNameEdit] = MakeField(kNameFieldLimit, "orvalen-body");
  controls[kKeyEdit] = MakeField(kKeyFieldLimit, "orvalen-key");
  gWindowState.controls[kNameEdit] = controls[kNameEdit];
  gWindowState.controls[kKeyEdit] = controls[kKeyEdit];
  const char16_t* captions[kControlSlots] = {nullptr,           nullptr,       nullptr,
                                             kCaptionJoin,      kCaptionAdmin, kCaptionStartVideo,
                                             kCaptionUnmute,    kCaptionLeave, kCaptionFit,
                                             kCaptionFullScreen};
  for (int32_t id = kJoinButton; id < kControlSlots; ++id) {
    gWindowState.controls[id] = nullptr;
    controls[id] = MakeButton(id, captions[id]);
    gWindowState.controls[id] = controls[id];
  }
  // Child order is creation order: 1 to 9.
  for (int32_t id = 1; id < kControlSlots; ++id) {
    gtk_widget_set_visible(controls[id], FALSE);
    gtk_widget_set_parent(controls[id], gShell.canvas);
  }
  LayoutControls();
  BindAccessibility(gShell.canvas);
}

// GTK has no window positions; on X11 the place is read and set directly.
// Elsewhere (Wayland) the compositor alone places windows.
bool ReadScreenPosition(int32_t* x, int32_t* y) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gShell.window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return false;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window child = 0;
  int rx = 0;
  int ry = 0;
  if (XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                            0, 0, &rx, &ry, &child) == 0) {
    return false;
  }
  *x = rx;
  *y = ry;
  return true;
}

void OnFullscreenedChanged(GObject*, GParamSpec*, gpointer) {
  // Full screen left some other way (the window manager's key, a click on
  // its menu): the state, the caption and the next F11 follow.
  HandleFullScreenStateChanged(gtk_window_is_fullscreen(gShell.window) ? 1 : 0);
  if (gtk_window_is_fullscreen(gShell.window)) return;
  SavedPlacement saved;
  std::memcpy(&saved, gWindowState.savedPlacement, sizeof(saved));
  if (saved.restorePending == 0) return;
  saved.restorePending = 0;
  std::memcpy(gWindowState.savedPlacement, &saved, sizeof(saved));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gShell.window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XMoveWindow(display, gdk_x11_surface_get_xid(surface), saved.x, saved.y);
}

// The notice sink this shell registers: call threads -> window thread.
void QueueNotice(void* window, uint32_t message, const char16_t* text) {
  if (window != &gShell) return;
  if (PushNotice(&gNotices, message, text) == 0) return;
  // One idle drain at a time; g_idle_add may be called from any thread.
  if (gDrainScheduled.exchange(1) == 0) g_idle_add(DrainNotices, nullptr);
}

}  // namespace

// --- window_shell.h -------------------------------------------------------

int32_t ReadClientSize(int32_t* width, int32_t* height) {
  if (gShell.canvas == nullptr) return 0;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gShell.window));
  if (surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
      (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0) {
    return 0;
  }
  const int w = gtk_widget_get_width(gShell.canvas);
  const int h = gtk_widget_get_height(gShell.canvas);
  if (w <= 0 || h <= 0) return 0;
  *width = w;
  *height = h;
  return 1;
}

void PlaceControl(int32_t id, int32_t visible, ControlRect rect) {
  GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
  if (c == nullptr) return;
  const ControlRect& old = gShell.rects[id];
  const bool moved =
      old.x != rect.x || old.y != rect.y || old.width != rect.width || old.height != rect.height;
  gShell.rects[id] = rect;
  if (gShell.visible[id] != visible) {
    gShell.visible[id] = visible;
    gtk_widget_set_visible(c, visible == 1);
    gShell.layoutPending = 1;
  }
  if (moved) {
    gShell.layoutPending = 1;
    gtk_widget_queue_allocate(gShell.canvas);
  }
}

size_t ReadControlText(int32_t id, char16_t* dst, size_t maxUnits) {
  dst[0] = 0;
  if (id == kNameEdit || id == kKeyEdit) {
    GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
    if (c == nullptr) return 0;
    return Utf8PrefixToUtf16(gtk_editable_get_text(GTK_EDITABLE(c)), dst, maxUnits);
  }
  if (id < kJoinButton || id >= kControlSlots) return 0;
  size_t n = 0;
  while (gShell.captions[id][n] != 0 && n + 1 < maxUnits) {
    dst[n] = gShell.captions[id][n];
    ++n;
  }
  dst[n] = 0;
  return n;
}

void SetControlText(int32_t id, const char16_t* text) {
  if (id < kJoinButton || id >= kControlSlots) return;
  size_t n = 0;
  while (text[n] != 0 && n + 1 < static_cast<size_t>(kCaptionReadUnits)) {
    gShell.captions[id][n] = text[n];
    ++n;
  }
  gShell.captions[id][n] = 0;
  GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
  if (c != nullptr) gtk_widget_queue_draw(c);
}

void EnableControl(int32_t id, int32_t enabled) {
  GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
  if (c == nullptr || gtk_widget_get_sensitive(c) == (enabled == 1)) return;
  gtk_widget_set_sensitive(c, enabled == 1);
  gtk_widget_queue_draw(c);
}

void FocusControl(int32_t id) {
  GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
  if (c == nullptr) return;
  if (id == kNameEdit || id == kKeyEdit) {
    // As SetFocus leaves an EDIT control: the caret after the text, nothing
    // selected (GTK would select it all, and the next key would replace it).
    gtk_entry_grab_focus_without_selecting(GTK_ENTRY(c));
    gtk_editable_set_position(GTK_EDITABLE(c), -1);
    return;
  }
  gtk_widget_grab_focus(c);
}

void RepaintWindow() {
  if (gShell.draining == 1) {
    gShell.repaintWanted = 1;  // at the end of the drain (DrainNotices)
    return;
  }
  QueueCanvasDraw();
}

void StartWindowTimer(int32_t id, uint32_t ms) {
  KillWindowTimer(id);
  gShell.timers[id] = g_timeout_add(ms, OnTimer, GINT_TO_POINTER(id));
}

void KillWindowTimer(int32_t id) {
  if (gShell.timers[id] == 0) return;
  // A timer killed from its own callback is removed by the callback's result.
  if (gShell.dispatchingTimer != id) g_source_remove(gShell.timers[id]);
  gShell.timers[id] = 0;
}

void OpenInBrowser(const char* url) { gtk_show_uri(gShell.window, url, GDK_CURRENT_TIME); }

void EnterFullScreenPlacement() {
  SavedPlacement saved = {gtk_window_is_maximized(gShell.window) ? 1 : 0, 0, 0, 0, 0, 0, 0};
  gtk_window_get_default_size(gShell.window, &saved.width, &saved.height);
  saved.hasPosition = ReadScreenPosition(&saved.x, &saved.y) ? 1 : 0;
  std::memcpy(gWindowState.savedPlacement, &saved, sizeof(saved));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gShell.window));
  GdkMonitor* monitor = surface != nullptr
                            ? gdk_display_get_monitor_at_surface(gdk_display_get_default(), surface)
                            : nullptr;
  // The monitor holding the larger part of the window, all of it, not its
  // work area.
  if (monitor != nullptr) {
    gtk_window_fullscreen_on_monitor(gShell.window, monitor);
  } else {
    gtk_window_fullscreen(gShell.window);
  }
}

void LeaveFullScreenPlacement() {
  SavedPlacement saved;
  std::memcpy(&saved, gWindowState.savedPlacement, sizeof(saved));
  gtk_window_unfullscreen(gShell.window);
  // A maximised window is maximised again; a normal one goes back to its
  // place once the window manager has left full screen (OnFullscreenedChanged).
  if (saved.maximised == 1) {
    gtk_window_maximize(gShell.window);
  } else {
    saved.restorePending = saved.hasPosition;
  }
  std::memcpy(gWindowState.savedPlacement, &saved, sizeof(saved));
}

int RunMainWindow() {
  // Every paint of the toolkit allocates and frees window-sized buffers; by
  // default the C library hands such memory back to the system at once, and
  // the next paint faults every page in again (half the paint's time in a
  // call). Keep it for reuse: large blocks from the heap, no trimming.
  (void)mallopt(M_MMAP_THRESHOLD, kPaintBufferReuseBytes);
  (void)mallopt(M_TRIM_THRESHOLD, 4 * kPaintBufferReuseBytes);
  gShell.cells.release = ReleaseNode;
  g_set_prgname(kIconName);  // the desktop file and WM_CLASS go by this name
  if (!gtk_init_check()) return 1;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  gtk_window_set_default_icon_name(kIconName);
  // The system DPI, once: every length follows it for the window's life.
  gint xftDpi = kXftDpiUnset;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xftDpi, nullptr);
  gShell.xftDpi = xftDpi;
  gWindowState.dpi = SystemDpiFromXftDpi(xftDpi);

  GtkWidget* window = gtk_window_new();
  if (window == nullptr) return 1;
  gShell.window = GTK_WINDOW(window);
  gtk_window_set_title(gShell.window, kWindowTitle);
  gtk_widget_add_css_class(window, "orvalen");
  const ControlRect size = DefaultWindowSize(gWindowState.dpi);
  gtk_window_set_default_size(gShell.window, size.width, size.height);
  RegisterNoticeSink(&gShell, QueueNotice);
  CreateControls();

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(OnKeyPressed), nullptr);
  g_signal_connect(keys, "key-released", G_CALLBACK(OnKeyReleased), nullptr);
  gtk_widget_add_controller(window, keys);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(OnActiveChanged), nullptr);
  g_signal_connect(window, "notify::focus-visible", G_CALLBACK(OnFocusVisibleChanged), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
  g_signal_connect(window, "notify::fullscreened", G_CALLBACK(OnFullscreenedChanged), nullptr);

  gtk_window_present(gShell.window);
  FocusControl(kNameEdit);
  while (gShell.closed == 0) g_main_context_iteration(nullptr, TRUE);
  return 0;
}

}  // namespace orvalen
