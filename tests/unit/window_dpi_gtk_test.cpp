// The GTK window's system DPI and the fields' font size derived from GTK's
// font resolution.
#include <gtest/gtest.h>

#include "ui/window/system_dpi_gtk.h"

namespace orvalen {
namespace {

TEST(WindowGtkDpi, SystemDpiFromFontResolution) {
  struct DpiCase {
    int32_t xftDpi;
    int32_t dpi;
  };
  const DpiCase cases[] = {
      {kXftDpiUnset, 96}, {0, 96},           {96 * 1024, 96},
      {120 * 1024, 120},  {144 * 1024, 144}, {147968, 145},    // 144.5: halves go up
      {147967, 144},      {192 * 1024, 192}, {77 * 1024, 96},  // below 100 %: 96
      {2000 * 1024, 480}, {INT32_MAX, 480},
  };
  for (const DpiCase& c : cases) EXPECT_EQ(SystemDpiFromXftDpi(c.xftDpi), c.dpi) << c.xftDpi;
}

// GTK multiplies a CSS pixel font size by the font resolution over 96; the
// size asked for undoes that, so the fields' text is s(17) like the painters'.
TEST(WindowGtkDpi, EntryFontMatchesThePainters) {
  struct FontCase {
    int32_t dpi;
    int32_t xftDpi;
    double shown;  // s(17) at dpi
  };
  const FontCase cases[] = {
      {96, kXftDpiUnset, 17.0}, {96, 96 * 1024, 17.0}, {120, 120 * 1024, 21.0},
      {144, 144 * 1024, 26.0},  {96, 77 * 1024, 17.0},
  };
  for (const FontCase& c : cases) {
    const double css = EntryFontCssPixels(17, c.dpi, c.xftDpi);
    const double resolution = c.xftDpi > 0 ? c.xftDpi / 1024.0 : 96.0;
    EXPECT_NEAR(css * resolution / 96.0, c.shown, 1e-9) << c.dpi << " " << c.xftDpi;
  }
  EXPECT_DOUBLE_EQ(EntryFontCssPixels(17, 96, kXftDpiUnset), 17.0);
}

}  // namespace
}  // namespace orvalen
