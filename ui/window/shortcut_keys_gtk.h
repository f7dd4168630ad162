// Which shortcut key a GDK key press is. Linux (GTK 4) only; window thread.
#pragma once
#include <cstdint>

#include "ui/window/commands.h"

namespace orvalen {

constexpr int32_t kLayoutKeyvals = 8;  // keyvals of one key in the other layouts, at most

// The shortcut key of a key press whose keyval in the active layout is
// `keyval`. `otherLayouts` holds the unshifted keyvals the same physical
// key gives in the keyboard's other layouts (count of them). D and E count
// on a key that gives no Latin character in the active layout when another
// layout puts them there, so Ctrl+D and Ctrl+E work on Cyrillic, Greek and
// other non-Latin layouts, as the Windows window's letter keys do.
[[nodiscard]] ShortcutKey ShortcutKeyFor(uint32_t keyval, const uint32_t* otherLayouts,
                                         int32_t count);

}  // namespace orvalen
