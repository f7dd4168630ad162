// The process's DPI on Windows, through functions looked up at run time so
// the program also starts on Windows versions that lack them. Platform
// file: included only by the Win32 window files.
#pragma once
#include <windows.h>

#include <cstdint>

namespace orvalen {

// Makes the process aware of the system DPI: SetProcessDpiAwarenessContext
// with the system-aware context where it exists, else SetProcessDPIAware.
// The result is not used: a process that stays unaware is scaled by the
// system instead.
void MakeProcessDpiAware();

// GetDpiForSystem where it exists, else the logical pixels per inch of the
// screen's device context; 96 when neither answers.
[[nodiscard]] int32_t ReadSystemDpi();

// GetDpiForWindow where it exists, else the system DPI.
[[nodiscard]] int32_t ReadWindowDpi(HWND window);

}  // namespace orvalen
