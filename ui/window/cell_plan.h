// How a window shell hands its composed back buffer to a toolkit that keeps
// what it was given last: the window is cut into cells (horizontal bands,
// each cut across into segments) that follow the back buffer's damage, so a
// changed picture tile becomes one or a few cells of exactly its size. A
// cell keeps its toolkit node while nothing in it changed; the toolkit then
// redraws only the cells with new nodes. A small rectangle that changes
// often inside a larger changing one (the call clock over a picture tile) is
// not cut into the cells but handed over as one node above them, so the tile
// stays one cell. No toolkit calls here: the shell makes and releases the
// nodes. Window thread only.
#pragma once
#include <cstdint>

#include "ui/render/surface.h"

namespace orvalen {

constexpr int32_t kPlanBands = 24;     // bands at most; a band edge beyond it is not cut
constexpr int32_t kPlanSegments = 16;  // segments of one band at most; likewise
constexpr int32_t kPlanRecent = 12;    // distinct damage rectangles remembered, newest first
// Every this many damaged paints the cuts are compared with those the
// remembered rectangles alone would make; many more (old edges, e.g. of the
// other screen) and the plan starts again from those rectangles, at the
// price of one whole-window redraw.
constexpr int32_t kPlanReviewPaints = 32;
// A remembered rectangle not damaged again for this many damaged paints is
// left out of the review.
constexpr uint32_t kPlanForgetPaints = 128;
// A changed rectangle is cut into the cells only when it comes again: the
// same rectangle changed at most this many damaged paints before (a tile's
// picture, the clock). One that does not (a status text shown and taken
// away seconds later, the last frame of the other screen) only remakes the
// cells it reaches and leaves no edges behind to split later changes.
constexpr uint32_t kPlanRecurPaints = 64;
// A remembered rectangle becomes the overlay when another remembered one
// holds it and is at least this many times its area.
constexpr int64_t kPlanOverlayRatio = 8;

struct CellBand {
  int32_t top;                   // device pixels, inclusive
  int32_t bottom;                // exclusive
  int32_t count;                 // segments, 1 to kPlanSegments
  int32_t x[kPlanSegments + 1];  // segment i spans x[i] to x[i + 1]; x[0] = 0, x[count] = width
  void* node[kPlanSegments];     // the shell's node of each segment; null = make anew
  void* bandNode;                // the shell's node holding the band's segments; null = anew
};

struct CellPlan {
  int32_t width;  // device pixels the cells cover; 0 = none
  int32_t height;
  int32_t grain;  // every edge is a multiple of it (the toolkit's scale factor)
  int32_t count;  // bands, top to bottom, 0 when the size is empty
  CellBand band[kPlanBands];
  void* rootNode;  // the shell's node holding the bands; null = make anew
  // Handed over above the cells and remade whenever a change reaches it; a
  // change inside it leaves the cells under it alone (they may show older
  // pixels there, always covered). Empty (left >= right) = none. Chosen by
  // the review only.
  Rect overlay;
  void* overlayNode;                 // the shell's node of `overlay`; null = make anew
  Rect recent[kPlanRecent];          // the latest distinct damage, on the grain, newest first
  uint32_t recentSeen[kPlanRecent];  // `paints` when each was damaged last
  uint32_t recentGap[kPlanRecent];   // damaged paints between its last two changes, or UINT32_MAX
  int32_t recentCount;
  uint32_t paints;              // damaged paints so far (wraps)
  int32_t paintsToReview;       // damaged paints until the cuts are reviewed
  void (*release)(void* node);  // gives a dropped node back to the shell; set before use
};

// Forgets every node (releasing it) and the overlay, and covers width x
// height with one cell, edges on multiples of `grain` (> 0; width and
// height are multiples of it).
void ResetCellPlan(CellPlan& plan, int32_t width, int32_t height, int32_t grain);

// The back buffer changed inside `rects` (count of them, device pixels):
// cuts the cells along the edges of those that come again (kPlanRecurPaints,
// widened to the grain) while the limits allow and releases the node of
// every cell that reaches a changed pixel, with the band and root nodes
// above it; a change inside the overlay only releases the overlay's node,
// one reaching it also that node. A change across the whole width that
// comes again joins the bands it covers into one cell; one over the whole
// window resets the plan. Cells that reach no changed pixel keep
// their nodes, except when the review (kPlanReviewPaints) starts the plan
// again (also when it chooses another overlay).
void PlanCellDamage(CellPlan& plan, const Rect* rects, int32_t count);

// Number of cells of the plan.
[[nodiscard]] int32_t CountCells(const CellPlan& plan);

}  // namespace orvalen
