// The window's accessible description bound to GTK 4's accessibility API,
// which GTK exposes over AT-SPI to screen readers. The owner-drawn buttons
// (drawing areas) get the button role, their caption as name and, for the
// camera and microphone, the pressed state; the fields get their labels,
// the line under the form as description and described-by. The painted
// information without a widget of its own (status line or notice, status
// pill, tiles) is stood for by widgets that draw nothing, placed where the
// information is painted. GTK 4.8 has no announcement call, and screen
// readers of its time present no live region outside web pages: the status
// object is a live region whose name changes with each new status, and the
// control with the keyboard focus carries the status as its description
// until the next one, which a screen reader speaks as it changes.
#include "ui/window/accessibility_gtk.h"

#include "base/utf.h"
#include "ui/window/accessibility.h"
#include "ui/window/window_state.h"

namespace orvalen {
namespace {

constexpr size_t kNameBytes = 3 * kAccessibleNameUnits + 1;  // UTF-8 of a name

// A widget that only stands for something painted: no drawing, no input.
struct OrvalenAccessibleNode {
  GtkWidget parent_instance;
};
struct OrvalenAccessibleNodeClass {
  GtkWidgetClass parent_class;
};

// NOLINTBEGIN: GObject type boilerplate
G_DEFINE_TYPE(OrvalenAccessibleNode, orvalen_accessible_node, GTK_TYPE_WIDGET)
// NOLINTEND

// GObject's type system calls these two by their generated names.
void orvalen_accessible_node_class_init(OrvalenAccessibleNodeClass* klass) {
  // A name no theme styles: the node paints nothing, not even a background.
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "orvalen-accessible");
}

void orvalen_accessible_node_init(OrvalenAccessibleNode*) {}

struct GtkAccessibility {
  GtkWidget* canvas;
  GtkWidget* nodes[kAccessibleElements];  // 10.. : the painted information's stand-ins
  ControlRect places[kAccessibleElements];
  char statusName[kNameBytes];                   // the status object's name as last set
  int32_t statusRenamed;                         // 1 = its name changed since the last announcement
  char descriptions[kControlSlots][kNameBytes];  // each control's description as published
  int32_t lent;  // the control whose description carries the last announcement; 0 = none
};

GtkAccessibility gA11y;  // window thread only

GtkWidget* ElementWidget(int32_t element) {
  if (element >= kStatusElement) return gA11y.nodes[element];
  return static_cast<GtkWidget*>(gWindowState.controls[element]);
}

void ToUtf8(const char16_t* text, char (&out)[kNameBytes]) {
  const size_t bytes = Utf16ToUtf8(text, Utf16Length(text), out, kNameBytes - 1);
  out[bytes] = 0;
}

GtkAccessibleRole NodeRole(int32_t element) {
  if (element == kStatusElement) return GTK_ACCESSIBLE_ROLE_STATUS;
  if (element == kCallSummaryElement) return GTK_ACCESSIBLE_ROLE_LABEL;
  return GTK_ACCESSIBLE_ROLE_IMG;  // a participant's picture or placeholder
}

void SetDescription(int32_t id, const char* text) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(gWindowState.controls[id]),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text, -1);
}

// The control that has the keyboard focus, or 0.
int32_t FocusedControl() {
  GtkRoot* root = gA11y.canvas != nullptr ? gtk_widget_get_root(gA11y.canvas) : nullptr;
  GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
  for (int32_t id = 1; focus != nullptr && id < kControlSlots; ++id) {
    GtkWidget* c = static_cast<GtkWidget*>(gWindowState.controls[id]);
    if (c != nullptr && (focus == c || gtk_widget_is_ancestor(focus, c))) return id;
  }
  return 0;
}

// The control that carried the last announcement gets its own description
// back.
void ReturnLentDescription() {
  if (gA11y.lent == 0) return;
  SetDescription(gA11y.lent, gA11y.descriptions[gA11y.lent]);
  gA11y.lent = 0;
}

void SetStatusName(GtkWidget* w, const char* name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  g_strlcpy(gA11y.statusName, name, sizeof(gA11y.statusName));
}

}  // namespace

void BindAccessibility(GtkWidget* canvas) {
  gA11y = GtkAccessibility{};
  gA11y.canvas = canvas;
  // Roles are fixed once GTK has made the accessible object, which happens
  // when the window is realised: set them now.
  for (int32_t id = kJoinButton; id < kControlSlots; ++id) {
    g_object_set(gWindowState.controls[id], "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr);
  }
  for (int32_t element = kStatusElement; element < kAccessibleElements; ++element) {
    GtkWidget* node = GTK_WIDGET(g_object_new(orvalen_accessible_node_get_type(), "accessible-role",
                                              NodeRole(element), nullptr));
    gtk_widget_set_can_target(node, FALSE);
    gtk_widget_set_focusable(node, FALSE);
    gtk_widget_set_visible(node, FALSE);
    gtk_widget_set_parent(node, canvas);
    gA11y.nodes[element] = node;
  }
  // The message under the form describes both fields (the hint, or what is
  // wrong with them).
  for (int32_t id : {kNameEdit, kKeyEdit}) {
    gtk_accessible_update_relation(GTK_ACCESSIBLE(gWindowState.controls[id]),
                                   GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                   gA11y.nodes[kStatusElement], nullptr, -1);
  }
  ResetAccessibility();
  SyncAccessibility(0);
}

void AllocateAccessibleElements() {
  for (int32_t element = kStatusElement; element < kAccessibleElements; ++element) {
    GtkWidget* node = gA11y.nodes[element];
    if (node == nullptr || !gtk_widget_get_visible(node)) continue;
    const ControlRect& r = gA11y.places[element];
    GtkAllocation a = {r.x, r.y, r.width, r.height};
    gtk_widget_size_allocate(node, &a, -1);
  }
}

void PublishAccessibleElement(int32_t element, const AccessibleElement& a) {
  GtkWidget* w = ElementWidget(element);
  if (w == nullptr) return;
  GtkAccessible* acc = GTK_ACCESSIBLE(w);
  char name[kNameBytes];
  ToUtf8(a.name, name);
  if (element == kStatusElement) {
    if (g_strcmp0(name, gA11y.statusName) != 0) {
      SetStatusName(w, name);
      gA11y.statusRenamed = 1;
    }
    ReturnLentDescription();  // the status it carried has changed
  } else {
    gtk_accessible_update_property(acc, GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  }
  if (element < kStatusElement) {
    // Set only when it changes: a reader may speak every description change
    // of the focused control, even to the same text.
    char description[kNameBytes];
    ToUtf8(a.description, description);
    if (g_strcmp0(description, gA11y.descriptions[element]) != 0) {
      g_strlcpy(gA11y.descriptions[element], description, sizeof(description));
      if (element != gA11y.lent) SetDescription(element, description);
    }
  }
  gtk_accessible_update_state(acc, GTK_ACCESSIBLE_STATE_DISABLED, a.enabled == 0, -1);
  if (a.role == AccessibleRole::kToggleButton) {
    gtk_accessible_update_state(
        acc, GTK_ACCESSIBLE_STATE_PRESSED,
        a.toggled == 1 ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  }
  // No invalid state on a refused field: GTK 4.8 exposes it as AT-SPI's
  // "invalid" (a defunct object), and a screen reader then ignores the field.

  // The controls are shown and placed by the layout; the stand-ins here.
  if (element >= kStatusElement) {
    gA11y.places[element] = a.place;
    if (gtk_widget_get_visible(w) != (a.shown == 1)) gtk_widget_set_visible(w, a.shown == 1);
    gtk_widget_queue_allocate(gA11y.canvas);
  }
}

void AnnounceStatus(const char16_t* text) {
  GtkWidget* w = gA11y.nodes[kStatusElement];
  if (w == nullptr) return;
  char said[kNameBytes];
  ToUtf8(text, said);
  // The same text said again: it changes to nothing and back, so that it is
  // heard again.
  const bool again = gA11y.statusRenamed == 0;
  if (again) {
    SetStatusName(w, "");
    SetStatusName(w, said);
  }
  gA11y.statusRenamed = 0;
  const int32_t focused = FocusedControl();
  if (focused == 0) return;
  // A field whose own description is this status has just been given it
  // (the publish before this call), unless it is the same text again.
  const bool own = g_strcmp0(gA11y.descriptions[focused], said) == 0;
  if (own && !again) return;
  if (again) SetDescription(focused, "");
  SetDescription(focused, said);
  if (!own) gA11y.lent = focused;
}

}  // namespace orvalen
