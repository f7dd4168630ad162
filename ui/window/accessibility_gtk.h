// The GTK 4 window's accessibility binding (accessibility_gtk.cpp): the
// accessible roles of the controls and the objects that stand for painted
// information. Linux only; window thread.
#pragma once
#include <gtk/gtk.h>

namespace orvalen {

// Gives the controls in WindowState::controls their roles and adds the
// painted information's objects to `canvas` (they draw nothing), then
// publishes the whole description. Call once, after the controls exist and
// before the window is shown (roles cannot change afterwards).
void BindAccessibility(GtkWidget* canvas);

// Places the painted information's objects where that information is
// painted; part of the canvas's size allocation.
void AllocateAccessibleElements();

}  // namespace orvalen
