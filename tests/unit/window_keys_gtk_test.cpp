// The GTK window's key mapping: which key presses are the shortcut keys,
// in Latin and non-Latin keyboard layouts.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "ui/window/shortcut_keys_gtk.h"

namespace orvalen {
namespace {

TEST(WindowGtkKeys, ShortcutKeysInEveryLayout) {
  using K = ShortcutKey;
  struct KeyCase {
    uint32_t keyval;          // in the active layout
    uint32_t otherLayout[2];  // the same key in the other layouts
    int32_t count;
    K key;
  };
  const KeyCase cases[] = {
      {GDK_KEY_Return, {0, 0}, 0, K::kReturn},
      {GDK_KEY_KP_Enter, {0, 0}, 0, K::kReturn},
      {GDK_KEY_F11, {0, 0}, 0, K::kF11},
      {GDK_KEY_Escape, {0, 0}, 0, K::kEscape},
      {GDK_KEY_d, {0, 0}, 0, K::kD},
      {GDK_KEY_D, {0, 0}, 0, K::kD},  // Shift or Caps Lock
      {GDK_KEY_e, {0, 0}, 0, K::kE},
      {GDK_KEY_x, {GDK_KEY_d, 0}, 1, K::kOther},
      // Russian: the D key gives ve, the E key u; the US layout beside it.
      {GDK_KEY_Cyrillic_ve, {GDK_KEY_Cyrillic_ve, GDK_KEY_d}, 2, K::kD},
      {GDK_KEY_Cyrillic_U, {GDK_KEY_e, 0}, 1, K::kE},
      {GDK_KEY_Greek_delta, {GDK_KEY_d, 0}, 1, K::kD},
      // No Latin layout beside it: nothing to go by.
      {GDK_KEY_Cyrillic_ve, {GDK_KEY_Cyrillic_ve, 0}, 1, K::kOther},
      {GDK_KEY_Cyrillic_ve, {0, 0}, 0, K::kOther},
      // A Latin letter means itself, whatever other layouts put there
      // (AZERTY's q is no d).
      {GDK_KEY_q, {GDK_KEY_d, 0}, 1, K::kOther},
      {GDK_KEY_F5, {GDK_KEY_e, 0}, 1, K::kOther},
      // Only the letters are looked up in other layouts.
      {GDK_KEY_Cyrillic_ve, {GDK_KEY_Return, GDK_KEY_F11}, 2, K::kOther},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const KeyCase& c = cases[i];
    EXPECT_EQ(ShortcutKeyFor(c.keyval, c.otherLayout, c.count), c.key) << "case " << i;
  }
}

}  // namespace
}  // namespace orvalen
