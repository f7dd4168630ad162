// The desktop's DPI on Linux: GTK's font resolution (gtk-xft-dpi, set by the
// desktop from Xft.dpi or its text-scaling setting) stands for the system
// DPI of the Windows window. Read once at start; the window does not follow
// later changes. Window thread only.
#pragma once
#include <cstdint>

namespace orvalen {

constexpr int32_t kXftDpiUnset = -1;    // gtk-xft-dpi when the desktop sets none
constexpr int32_t kXftDpiUnit = 1024;   // gtk-xft-dpi counts 1/1024 dots per inch
constexpr int32_t kMinSystemDpi = 96;   // 100 %: never smaller
constexpr int32_t kMaxSystemDpi = 480;  // 500 %

// The dpi of every window length for a gtk-xft-dpi value: rounded to whole
// dots per inch, 96 when unset, kept within 96..480.
[[nodiscard]] int32_t SystemDpiFromXftDpi(int32_t xftDpi);

// The CSS pixel size to give a GtkEntry so that its text is s(sizeUnits)
// device-independent pixels high at `dpi`: GTK itself multiplies CSS pixel
// font sizes by the font resolution over 96.
[[nodiscard]] double EntryFontCssPixels(int32_t sizeUnits, int32_t dpi, int32_t xftDpi);

}  // namespace orvalen
