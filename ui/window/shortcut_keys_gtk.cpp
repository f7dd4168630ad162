// Key presses mapped to the shortcut keys by GDK keyval.
#include "ui/window/shortcut_keys_gtk.h"

#include <gdk/gdk.h>

namespace orvalen {
namespace {

constexpr uint32_t kFirstPrintableAscii = 0x20;
constexpr uint32_t kLastPrintableAscii = 0x7E;

ShortcutKey MapKeyval(uint32_t keyval) {
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return ShortcutKey::kReturn;
    case GDK_KEY_F11:
      return ShortcutKey::kF11;
    case GDK_KEY_Escape:
      return ShortcutKey::kEscape;
    case GDK_KEY_d:
      return ShortcutKey::kD;
    case GDK_KEY_e:
      return ShortcutKey::kE;
    default:
      return ShortcutKey::kOther;
  }
}

}  // namespace

ShortcutKey ShortcutKeyFor(uint32_t keyval, const uint32_t* otherLayouts, int32_t count) {
  const ShortcutKey key = MapKeyval(keyval);
  if (key != ShortcutKey::kOther) return key;
  // A Latin character (or a function key) in the active layout is what it
  // says; only a key that gives some other script looks at the other layouts.
  const uint32_t lower = gdk_keyval_to_lower(keyval);
  const bool ascii = lower >= kFirstPrintableAscii && lower <= kLastPrintableAscii;
  if (ascii || gdk_keyval_to_unicode(keyval) == 0) return ShortcutKey::kOther;
  for (int32_t i = 0; i < count; ++i) {
    const ShortcutKey other = MapKeyval(otherLayouts[i]);
    if (other == ShortcutKey::kD || other == ShortcutKey::kE) return other;
  }
  return ShortcutKey::kOther;
}

}  // namespace orvalen
