// The desktop's DPI from GTK's font resolution.
#include "ui/window/system_dpi_gtk.h"

#include <algorithm>

#include "ui/window/window_state.h"

namespace orvalen {

int32_t SystemDpiFromXftDpi(int32_t xftDpi) {
  if (xftDpi <= 0) return kBaseDpi;
  const int32_t dpi = MulDivRound(xftDpi, 1, kXftDpiUnit);
  // 49152 is 48 dots per inch and comes out as 96.
  return std::clamp(dpi, kMinSystemDpi, kMaxSystemDpi);
}

double EntryFontCssPixels(int32_t sizeUnits, int32_t dpi, int32_t xftDpi) {
  // Not clamped as in SystemDpiFromXftDpi, since GTK scales by the raw setting: 147456 gives 144,
  // so a scaled size of 24 returns 16.
  const double fontResolution =
      xftDpi > 0 ? static_cast<double>(xftDpi) / kXftDpiUnit : static_cast<double>(kBaseDpi);
  return static_cast<double>(ScaleForDpi(sizeUnits, dpi)) * kBaseDpi / fontResolution;
}

}  // namespace orvalen
