// The window's fixed palette, shared by the join screen, the call screen and
// the owner-drawn buttons (and the edit fields' colours of the window shell).
#pragma once
#include "ui/render/surface.h"

namespace orvalen {

constexpr Color ColorBackground = {0x09, 0x0D, 0x1A};   // window, pills, tags, bars
constexpr Color ColorPanel = {0x0E, 0x14, 0x26};        // card, bar, button surround
constexpr Color ColorBorder = {0x24, 0x50, 0x64};       // 1-pixel frames, rule, ring
constexpr Color ColorAccent = {0x19, 0xF0, 0xFF};       // brackets, title, focus, initials
constexpr Color ColorAccent2 = {0xFF, 0x2F, 0xD8};      // pressed, underlines, local tag
constexpr Color ColorText = {0xDC, 0xE9, 0xF8};         // primary text
constexpr Color ColorOnline = {0x3A, 0xF4, 0xBB};       // connected dot
constexpr Color ColorField = {0x13, 0x1B, 0x32};        // field boxes, placeholder, idle fill
constexpr Color ColorGridDot = {0x22, 0x2E, 0x4A};      // dot grid, disabled outline
constexpr Color ColorTitleShadow = {0x0F, 0x4C, 0x67};  // offset copies behind the title
constexpr Color ColorMutedText = {0x94, 0xA6, 0xC1};    // labels, tagline, hint, disabled
constexpr Color ColorDanger = {0xFF, 0x68, 0x8D};       // join status text, Leave
constexpr Color ColorHoverFill = {0x10, 0x44, 0x55};    // hovered idle button
constexpr Color ColorDangerFill = {0x42, 0x19, 0x30};   // idle Leave button

}  // namespace orvalen
