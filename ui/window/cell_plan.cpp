// The cells of the back buffer's hand-over: cutting them along the damage,
// joining them again where a change covers whole bands. Window thread only.
#include "ui/window/cell_plan.h"

#include <cstring>

namespace orvalen {
namespace {

void Drop(CellPlan& plan, void*& node) {
  if (node == nullptr) return;
  plan.release(node);
  node = nullptr;
}

// Releases every node of band `b` and the nodes above it.
void DropBand(CellPlan& plan, int32_t b) {
  CellBand& band = plan.band[b];
  for (int32_t i = 0; i < band.count; ++i) Drop(plan, band.node[i]);
  Drop(plan, band.bandNode);
  Drop(plan, plan.rootNode);
}

// Index of the band holding row y (0 <= y < height).
int32_t BandAt(const CellPlan& plan, int32_t y) {
  int32_t b = 0;
  while (b + 1 < plan.count && plan.band[b].bottom <= y) ++b;
  return b;
}

// Cuts the band holding row y at y, unless y is already an edge or the
// bands are at their limit. Both halves get new nodes.
void CutBands(CellPlan& plan, int32_t y) {
  if (y <= 0 || y >= plan.height || plan.count >= kPlanBands) return;
  const int32_t b = BandAt(plan, y);
  if (plan.band[b].top == y) return;
  DropBand(plan, b);
  std::memmove(&plan.band[b + 1], &plan.band[b], sizeof(CellBand) * (plan.count - b));
  ++plan.count;
  plan.band[b].bottom = y;
  plan.band[b + 1].top = y;
}

// Cuts the segment of `band` holding column x at x, as CutBands.
void CutSegments(CellPlan& plan, CellBand& band, int32_t x) {
  if (x <= 0 || x >= plan.width || band.count >= kPlanSegments) return;
  int32_t i = 0;
  while (i + 1 < band.count && band.x[i + 1] <= x) ++i;
  if (band.x[i] == x) return;
  Drop(plan, band.node[i]);
  for (int32_t k = band.count; k > i; --k) band.x[k + 1] = band.x[k];
  for (int32_t k = band.count - 1; k > i; --k) band.node[k + 1] = band.node[k];
  band.x[i + 1] = x;
  band.node[i + 1] = nullptr;
  ++band.count;
}

// Bands first to last - 1 become one band of one cell (all of it changed).
void JoinBands(CellPlan& plan, int32_t first, int32_t last) {
  for (int32_t b = first; b < last; ++b) DropBand(plan, b);
  CellBand& joined = plan.band[first];
  joined.bottom = plan.band[last - 1].bottom;
  joined.count = 1;
  joined.x[0] = 0;
  joined.x[1] = plan.width;
  std::memmove(&plan.band[first + 1], &plan.band[last], sizeof(CellBand) * (plan.count - last));
  plan.count -= last - first - 1;
}

int64_t AreaOf(const Rect& r) {
  return static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
}

// `inner` is not empty and lies wholly inside `outer`.
bool Holds(const Rect& outer, const Rect& inner) {
  return !IsEmpty(inner) && !IsEmpty(outer) && outer.left <= inner.left && outer.top <= inner.top &&
         outer.right >= inner.right && outer.bottom >= inner.bottom;
}

bool Meets(const Rect& a, const Rect& b) {
  return !IsEmpty(a) && !IsEmpty(b) && a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

int32_t Down(int32_t v, int32_t grain) { return v / grain * grain; }
int32_t Up(int32_t v, int32_t grain) { return (v + grain - 1) / grain * grain; }

// `r` inside the plan, widened to the grain; empty when it misses the plan.
Rect OnGrain(const CellPlan& plan, Rect r) {
  r.left = Down(r.left < 0 ? 0 : r.left, plan.grain);
  r.top = Down(r.top < 0 ? 0 : r.top, plan.grain);
  r.right = Up(r.right > plan.width ? plan.width : r.right, plan.grain);
  r.bottom = Up(r.bottom > plan.height ? plan.height : r.bottom, plan.grain);
  if (r.right > plan.width) r.right = plan.width;
  if (r.bottom > plan.height) r.bottom = plan.height;
  return r;
}

// Cuts and releases for one changed rectangle `r`, already on the grain.
void PlanOne(CellPlan& plan, Rect r) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (r.left == 0 && r.top == 0 && r.right == plan.width && r.bottom == plan.height) {
    ResetCellPlan(plan, plan.width, plan.height, plan.grain);
    return;
  }
  CutBands(plan, r.top);
  CutBands(plan, r.bottom);
  if (r.left == 0 && r.right == plan.width) {
    // Every cell of the bands wholly inside is new anyway: one cell there.
    int32_t first = BandAt(plan, r.top);
    if (plan.band[first].top < r.top) ++first;
    int32_t last = first;
    while (last < plan.count && plan.band[last].bottom <= r.bottom) ++last;
    if (last - first > 1 || (last > first && plan.band[first].count > 1)) {
      JoinBands(plan, first, last);
    }
  }
  for (int32_t b = BandAt(plan, r.top); b < plan.count && plan.band[b].top < r.bottom; ++b) {
    CellBand& band = plan.band[b];
    CutSegments(plan, band, r.left);
    CutSegments(plan, band, r.right);
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.x[i] < r.right && band.x[i + 1] > r.left && band.node[i] != nullptr) {
        Drop(plan, band.node[i]);
      }
    }
    // New cells (null nodes) mean a new band node, whoever made them null.
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.node[i] == nullptr) {
        Drop(plan, band.bandNode);
        Drop(plan, plan.rootNode);
      }
    }
  }
}

// Releases the node of every cell reaching `r`, with the band and root
// nodes above it, without cutting.
void DropReached(CellPlan& plan, const Rect& r) {
  for (int32_t b = BandAt(plan, r.top); b < plan.count && plan.band[b].top < r.bottom; ++b) {
    CellBand& band = plan.band[b];
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.x[i] < r.right && band.x[i + 1] > r.left && band.node[i] != nullptr) {
        Drop(plan, band.node[i]);
        Drop(plan, band.bandNode);
        Drop(plan, plan.rootNode);
      }
    }
  }
}

bool Recurs(uint32_t gap) { return gap <= kPlanRecurPaints; }

// Moves `r` to the front of the remembered rectangles. Returns the damaged
// paints since it changed last (UINT32_MAX: not remembered).
uint32_t Remember(CellPlan& plan, Rect r) {
  int32_t i = 0;
  while (i < plan.recentCount && !(plan.recent[i] == r)) ++i;
  const uint32_t gap = i < plan.recentCount ? plan.paints - plan.recentSeen[i] : UINT32_MAX;
  if (i == plan.recentCount && plan.recentCount < kPlanRecent) ++plan.recentCount;
  if (i == kPlanRecent) i = kPlanRecent - 1;  // the oldest gives way
  for (; i > 0; --i) {
    plan.recent[i] = plan.recent[i - 1];
    plan.recentSeen[i] = plan.recentSeen[i - 1];
    plan.recentGap[i] = plan.recentGap[i - 1];
  }
  plan.recent[0] = r;
  plan.recentSeen[0] = plan.paints;
  plan.recentGap[0] = gap;
  return gap;
}

void ReleaseNothing(void*) {}

// `r` may be the overlay: it is remembered, and another remembered
// rectangle holds it and is far larger.
bool CanOverlay(const CellPlan& plan, const Rect& r) {
  int32_t i = 0;
  while (i < plan.recentCount && !(plan.recent[i] == r)) ++i;
  if (i == plan.recentCount || IsEmpty(r)) return false;
  for (int32_t j = 0; j < plan.recentCount; ++j) {
    const Rect& outer = plan.recent[j];
    if (!(outer == r) && Holds(outer, r) && AreaOf(outer) >= kPlanOverlayRatio * AreaOf(r)) {
      return true;
    }
  }
  return false;
}

// The overlay the remembered rectangles call for: the one there is while it
// still may be (no flip-flopping between two), else the smallest that may.
Rect ChooseOverlay(const CellPlan& plan) {
  if (CanOverlay(plan, plan.overlay)) return plan.overlay;
  Rect best = {0, 0, 0, 0};
  for (int32_t i = 0; i < plan.recentCount; ++i) {
    const Rect& r = plan.recent[i];
    if ((IsEmpty(best) || AreaOf(r) < AreaOf(best)) && CanOverlay(plan, r)) best = r;
  }
  return best;
}

// Starts the plan again from the rectangles damaged lately that come again
// when that gives far fewer cells than the cuts made so far.
void Review(CellPlan& plan) {
  while (plan.recentCount > 0 &&
         plan.paints - plan.recentSeen[plan.recentCount - 1] > kPlanForgetPaints) {
    --plan.recentCount;
  }
  const Rect overlay = ChooseOverlay(plan);
  CellPlan fresh;  // no nodes: nothing of the shell's is touched
  fresh.count = 0;
  fresh.rootNode = nullptr;
  fresh.overlayNode = nullptr;
  fresh.release = ReleaseNothing;
  ResetCellPlan(fresh, plan.width, plan.height, plan.grain);
  for (int32_t i = plan.recentCount - 1; i >= 0; --i) {
    if (Recurs(plan.recentGap[i]) && !Holds(overlay, plan.recent[i])) {
      PlanOne(fresh, plan.recent[i]);
    }
  }
  if (overlay == plan.overlay && CountCells(fresh) * 3 > CountCells(plan) * 2) return;
  for (int32_t b = 0; b < plan.count; ++b) DropBand(plan, b);
  Drop(plan, plan.rootNode);
  Drop(plan, plan.overlayNode);
  plan.count = fresh.count;
  std::memcpy(plan.band, fresh.band, sizeof(CellBand) * fresh.count);
  plan.overlay = overlay;
}

}  // namespace

int32_t CountCells(const CellPlan& plan) {
  int32_t cells = 0;
  for (int32_t b = 0; b < plan.count; ++b) cells += plan.band[b].count;
  return cells;
}

void ResetCellPlan(CellPlan& plan, int32_t width, int32_t height, int32_t grain) {
  for (int32_t b = 0; b < plan.count; ++b) DropBand(plan, b);
  Drop(plan, plan.rootNode);
  Drop(plan, plan.overlayNode);
  plan.overlay = {0, 0, 0, 0};
  plan.width = width > 0 && height > 0 ? width : 0;
  plan.height = width > 0 && height > 0 ? height : 0;
  plan.grain = grain > 0 ? grain : 1;
  plan.count = plan.width > 0 ? 1 : 0;
  plan.recentCount = 0;
  plan.paints = 0;
  plan.paintsToReview = kPlanReviewPaints;
  CellBand& all = plan.band[0];
  all.top = 0;
  all.bottom = plan.height;
  all.count = 1;
  all.x[0] = 0;
  all.x[1] = plan.width;
  all.node[0] = nullptr;
  all.bandNode = nullptr;
}

void PlanCellDamage(CellPlan& plan, const Rect* rects, int32_t count) {
  if (plan.count == 0) return;
  bool damaged = false;
  for (int32_t i = 0; i < count; ++i) {
    const Rect r = OnGrain(plan, rects[i]);
    if (r.left >= r.right || r.top >= r.bottom) continue;
    if (!damaged) ++plan.paints;
    damaged = true;
    const uint32_t gap = Remember(plan, r);
    if (Holds(plan.overlay, r)) {
      Drop(plan, plan.overlayNode);  // the cells under it stay covered
      continue;
    }
    const bool whole =
        r.left == 0 && r.top == 0 && r.right == plan.width && r.bottom == plan.height;
    if (Recurs(gap) || whole) {
      PlanOne(plan, r);
    } else {
      DropReached(plan, r);
    }
    if (Meets(plan.overlay, r)) Drop(plan, plan.overlayNode);
  }
  if (!damaged || --plan.paintsToReview > 0) return;
  plan.paintsToReview = kPlanReviewPaints;
  Review(plan);
}

}  // namespace orvalen
