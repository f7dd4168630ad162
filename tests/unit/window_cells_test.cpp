// The cells the GTK window hands its back buffer over in (cell_plan.h):
// they always cover the window exactly once, every changed pixel lies in a
// cell whose node is made anew, a cell nothing changed in keeps its node,
// and every node the shell made is given back exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "ui/window/cell_plan.h"

namespace orvalen {
namespace {

// A stand-in for the shell's nodes: numbered, counted when given back.
std::map<uintptr_t, int> gReleased;  // node -> times given back
std::map<uintptr_t, Rect> gShows;    // cell node -> the rectangle it was made for
uintptr_t gNextNode = 1;

void CountRelease(void* node) { ++gReleased[reinterpret_cast<uintptr_t>(node)]; }

void* NewNode() { return reinterpret_cast<void*>(gNextNode++); }

void StartNodes() {
  gReleased.clear();
  gShows.clear();
  gNextNode = 1;
}

// What the shell made after one PlanCellDamage.
struct Made {
  int64_t area;  // of the cells made anew
  int32_t cells;
  int32_t overlay;  // 1 = the overlay's node was made anew
};

// What the shell does after PlanCellDamage: a node for every cell, band,
// root and overlay that has none.
Made MakeNodes(CellPlan& plan) {
  Made made = {0, 0, 0};
  for (int32_t b = 0; b < plan.count; ++b) {
    CellBand& band = plan.band[b];
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.node[i] != nullptr) continue;
      band.node[i] = NewNode();
      gShows[reinterpret_cast<uintptr_t>(band.node[i])] = {band.x[i], band.top, band.x[i + 1],
                                                           band.bottom};
      made.area += static_cast<int64_t>(band.x[i + 1] - band.x[i]) * (band.bottom - band.top);
      ++made.cells;
      EXPECT_EQ(band.bandNode, nullptr) << "a band with a new cell keeps its old node";
    }
    if (band.bandNode == nullptr) {
      band.bandNode = NewNode();
      EXPECT_EQ(plan.rootNode, nullptr) << "a new band under the old root";
    }
  }
  if (plan.rootNode == nullptr) plan.rootNode = NewNode();
  if (plan.overlay.left < plan.overlay.right && plan.overlayNode == nullptr) {
    plan.overlayNode = NewNode();
    gShows[reinterpret_cast<uintptr_t>(plan.overlayNode)] = plan.overlay;
    made.overlay = 1;
  }
  return made;
}

// The bands tile the window top to bottom, the cells of each band left to
// right, every edge on the grain; a node kept shows its cell, no more.
void ExpectExactCover(const CellPlan& plan) {
  ASSERT_GE(plan.count, 1);
  ASSERT_LE(plan.count, kPlanBands);
  EXPECT_EQ(plan.band[0].top, 0);
  EXPECT_EQ(plan.band[plan.count - 1].bottom, plan.height);
  for (int32_t b = 0; b < plan.count; ++b) {
    const CellBand& band = plan.band[b];
    EXPECT_LT(band.top, band.bottom);
    if (b > 0) {
      EXPECT_EQ(band.top, plan.band[b - 1].bottom);
    }
    EXPECT_EQ(band.top % plan.grain, 0);
    ASSERT_GE(band.count, 1);
    ASSERT_LE(band.count, kPlanSegments);
    EXPECT_EQ(band.x[0], 0);
    EXPECT_EQ(band.x[band.count], plan.width);
    for (int32_t i = 0; i < band.count; ++i) {
      EXPECT_LT(band.x[i], band.x[i + 1]);
      EXPECT_EQ(band.x[i] % plan.grain, 0);
      if (band.node[i] == nullptr) continue;
      const Rect cell = {band.x[i], band.top, band.x[i + 1], band.bottom};
      EXPECT_EQ(gShows[reinterpret_cast<uintptr_t>(band.node[i])], cell)
          << "a kept node shows another rectangle than its cell " << cell.left << "," << cell.top;
    }
  }
  if (plan.overlayNode != nullptr) {
    EXPECT_EQ(gShows[reinterpret_cast<uintptr_t>(plan.overlayNode)], plan.overlay);
  }
}

bool Inside(const Rect& outer, const Rect& r) {
  return outer.left < outer.right && outer.left <= r.left && outer.top <= r.top &&
         outer.right >= r.right && outer.bottom >= r.bottom;
}

// Every pixel of `r` is shown by a node to be made anew: the overlay's
// inside it, else its cell's.
void ExpectRemade(const CellPlan& plan, const Rect& r) {
  const Rect& o = plan.overlay;
  if (o.left < r.right && r.left < o.right && o.top < r.bottom && r.top < o.bottom) {
    EXPECT_EQ(plan.overlayNode, nullptr) << "the overlay keeps its node under damage";
  }
  for (int32_t b = 0; b < plan.count; ++b) {
    const CellBand& band = plan.band[b];
    if (band.bottom <= r.top || band.top >= r.bottom) continue;
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.x[i + 1] <= r.left || band.x[i] >= r.right) continue;
      const Rect part = {band.x[i] > r.left ? band.x[i] : r.left,
                         band.top > r.top ? band.top : r.top,
                         band.x[i + 1] < r.right ? band.x[i + 1] : r.right,
                         band.bottom < r.bottom ? band.bottom : r.bottom};
      if (Inside(o, part)) continue;
      EXPECT_EQ(band.node[i], nullptr) << "cell " << band.x[i] << "," << band.top << " keeps "
                                       << "its node under damage " << r.left << "," << r.top;
    }
  }
}

int64_t Area(const Rect& r) { return static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top); }

struct Step {
  std::vector<Rect> damage;  // one paint's changed rectangles
  int64_t remade;            // area made anew; -1 = at least the damage, not checked further
};

struct PlanCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t grain;
  std::vector<Step> steps;
};

// The call screen of the benchmark window (910 x 584): four tiles with a
// two-pixel gap, the clock in the top left tile.
constexpr Rect kTopLeft = {0, 0, 455, 292};
constexpr Rect kTopRight = {457, 0, 910, 292};
constexpr Rect kBottomLeft = {0, 294, 455, 584};
constexpr Rect kClock = {40, 76, 221, 103};
constexpr Rect kStatus = {240, 108, 670, 134};
constexpr Rect kWhole = {0, 0, 910, 584};

// Tiles (cut), then a status text across both top tiles shown and, seconds
// of tile paints later, taken away: each time it remakes only the cells it
// reaches, and every tile paint stays one cell of exactly the tile.
std::vector<Step> StatusShownAndTakenAway() {
  const Rect tiles[] = {kTopLeft, kTopRight, kBottomLeft};
  const int64_t topRow = Area({0, 0, 910, 292});  // both top tiles and the gap between
  std::vector<Step> steps = {{{kWhole}, Area(kWhole)}};
  for (int32_t n = 0; n < 6; ++n) steps.push_back({{tiles[n % 3]}, -1});
  for (int32_t shown = 0; shown < 2; ++shown) {
    steps.push_back({{kStatus}, topRow});
    for (uint32_t n = 0; n <= kPlanRecurPaints; ++n) {
      steps.push_back({{tiles[n % 3]}, Area(tiles[n % 3])});
    }
  }
  return steps;
}

TEST(WindowCells, CellsFollowTheDamage) {
  const PlanCase cases[] = {
      {"first paint, then tiles: once they come again and are cut, a tile is redrawn alone",
       910,
       584,
       1,
       {{{kWhole}, Area(kWhole)},
        {{kTopLeft}, Area(kWhole)},  // once: not cut
        {{kTopRight}, Area(kWhole)},
        {{kBottomLeft}, Area(kWhole)},
        {{kTopLeft}, -1},  // again: cut
        {{kTopRight}, -1},
        {{kBottomLeft}, -1},
        {{kTopLeft}, Area(kTopLeft)},
        {{kTopRight}, Area(kTopRight)},
        {{kBottomLeft}, Area(kBottomLeft)},
        {{kTopLeft, kTopRight}, Area(kTopLeft) + Area(kTopRight)},
        {{}, 0},
        {{kClock}, Area(kTopLeft)},
        {{kClock}, -1},
        {{kClock}, Area(kClock)},
        {{kTopLeft}, Area(kTopLeft)},
        {{kTopLeft, kClock}, Area(kTopLeft)}}},
      {"damage outside the window or empty changes nothing",
       200,
       100,
       1,
       {{{{0, 0, 200, 100}}, 200 * 100},
        {{{-50, -50, 0, 0}}, 0},
        {{{200, 0, 300, 100}}, 0},
        {{{10, 10, 10, 50}}, 0},
        {{{-20, 10, 30, 20}}, 200 * 100},
        {{{0, 10, 30, 20}}, -1},  // the same inside the window: cut
        {{{0, 10, 30, 20}}, 30 * 10}}},
      {"a one-pixel cell at the damage's edge is remade",
       200,
       100,
       1,
       {{{{10, 0, 11, 100}}, -1},
        {{{10, 0, 11, 100}}, -1},
        {{{10, 0, 20, 100}}, -1},
        {{{10, 0, 20, 100}}, -1},
        {{{9, 0, 10, 100}}, -1},
        {{{9, 0, 10, 100}}, -1},
        {{{9, 0, 11, 100}}, 2 * 100}}},
      {"a change across the whole width joins the bands it covers",
       300,
       200,
       1,
       {{{{10, 10, 20, 20}, {50, 30, 60, 40}, {70, 60, 80, 70}}, -1},
        {{{10, 10, 20, 20}, {50, 30, 60, 40}, {70, 60, 80, 70}}, -1},
        {{{0, 5, 300, 80}}, -1},
        {{{0, 5, 300, 80}}, -1},
        {{{0, 5, 300, 80}}, 300 * 75},
        {{{10, 10, 20, 20}}, -1}}},
      {"on a dense screen every edge is a whole logical pixel",
       400,
       300,
       2,
       {{{{0, 0, 400, 300}}, 400 * 300},
        {{{3, 5, 101, 77}}, -1},
        {{{3, 5, 101, 77}}, -1},
        {{{3, 5, 101, 77}}, 100 * 74},
        {{{2, 4, 102, 78}}, 100 * 74}}},
      {"a change that does not come again (a status text shown, then taken away) leaves no cuts",
       910, 584, 1, StatusShownAndTakenAway()},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartNodes();
    CellPlan plan = {};
    plan.release = CountRelease;
    ResetCellPlan(plan, c.width, c.height, c.grain);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE(s);
      const Step& step = c.steps[s];
      PlanCellDamage(plan, step.damage.data(), static_cast<int32_t>(step.damage.size()));
      ExpectExactCover(plan);
      for (const Rect& r : step.damage) {
        const Rect inside = {r.left < 0 ? 0 : r.left, r.top < 0 ? 0 : r.top,
                             r.right > c.width ? c.width : r.right,
                             r.bottom > c.height ? c.height : r.bottom};
        if (inside.left < inside.right && inside.top < inside.bottom) ExpectRemade(plan, inside);
      }
      const int64_t remade = MakeNodes(plan).area;
      if (step.remade >= 0) {
        EXPECT_EQ(remade, step.remade);
      }
    }
    ResetCellPlan(plan, 0, 0, 1);
    EXPECT_EQ(plan.count, 0);
    EXPECT_EQ(gReleased.size(), gNextNode - 1) << "a node was never given back";
    for (const auto& [node, times] : gReleased) EXPECT_EQ(times, 1) << "node " << node;
  }
}

// A fresh plan of the benchmark window: one cell, its nodes made.
void StartCallWindowPlan(CellPlan& plan) {
  StartNodes();
  plan = {};
  plan.release = CountRelease;
  ResetCellPlan(plan, 910, 584, 1);
  MakeNodes(plan);
}

// Many different changes (another screen's, a notice's) leave many cuts;
// once only the tiles change, the plan starts again from them, and the
// limits hold however many edges come.
TEST(WindowCells, OldCutsAreDroppedAndLimitsHold) {
  CellPlan plan;
  StartCallWindowPlan(plan);
  for (int32_t i = 0; i < 400; ++i) {
    // Each change twice in a row, so that it is cut.
    const int32_t k = i / 2;
    const Rect r = {(k * 37) % 800, (k * 53) % 500, (k * 37) % 800 + 7 + k % 90,
                    (k * 53) % 500 + 3 + k % 70};
    PlanCellDamage(plan, &r, 1);
    ExpectExactCover(plan);
    ExpectRemade(plan, r);
    MakeNodes(plan);
  }
  const int32_t fragmented = CountCells(plan);
  EXPECT_GT(fragmented, 40);
  const Rect tiles[] = {kTopLeft, kTopRight, kBottomLeft};
  int64_t lastRound = 0;
  const int32_t rounds = 3 * static_cast<int32_t>(kPlanForgetPaints);
  for (int32_t round = 0; round < rounds; ++round) {
    const Rect& r = tiles[round % 3];
    PlanCellDamage(plan, &r, 1);
    ExpectRemade(plan, r);
    lastRound = MakeNodes(plan).area;
  }
  ExpectExactCover(plan);
  // Three tiles, the gaps and the fourth tile's place: a handful of cells.
  EXPECT_LE(CountCells(plan), 8) << "was " << fragmented;
  EXPECT_EQ(lastRound, Area(tiles[(rounds - 1) % 3]));
  ResetCellPlan(plan, 0, 0, 1);
  EXPECT_EQ(gReleased.size(), gNextNode - 1);
  for (const auto& [node, times] : gReleased) EXPECT_EQ(times, 1) << "node " << node;
}

// A review starts the plan again only from the changes that come again: a
// status text shown once while an old cut is being forgotten is left out,
// so the tiles end as one cell each.
TEST(WindowCells, AReviewLeavesOutChangesThatDoNotComeAgain) {
  CellPlan plan;
  StartCallWindowPlan(plan);
  const Rect tiles[] = {kTopLeft, kTopRight, kBottomLeft};
  const Rect mark = {20, 20, 60, 40};  // came again, then no more
  std::vector<Rect> paints;
  for (int32_t n = 0; n < 6; ++n) paints.push_back(tiles[n % 3]);
  paints.push_back(mark);
  paints.push_back(mark);
  const uint32_t statusAfter = 40;  // tile paints after the mark
  const uint32_t tail = kPlanForgetPaints + kPlanReviewPaints + 1;
  for (uint32_t n = 0; n < tail; ++n) {
    if (n == statusAfter) paints.push_back(kStatus);
    paints.push_back(tiles[n % 3]);
  }
  for (const Rect& r : paints) {
    PlanCellDamage(plan, &r, 1);
    ExpectExactCover(plan);
    ExpectRemade(plan, r);
    MakeNodes(plan);
  }
  // Three tiles, the gaps and the fourth tile's place; the status text
  // would add two bands and cut one of them five times.
  EXPECT_LE(CountCells(plan), 6);
  ResetCellPlan(plan, 0, 0, 1);
  EXPECT_EQ(gReleased.size(), gNextNode - 1);
  for (const auto& [node, times] : gReleased) EXPECT_EQ(times, 1) << "node " << node;
}

// What the window shows, pixel by pixel, against what the back buffer
// holds: the step each pixel changed last, and the step each node was made
// (a node shows the back buffer as it was then).
struct Screen {
  int32_t width;
  std::vector<int32_t> changed;         // per pixel, row by row
  std::map<uintptr_t, int32_t> madeAt;  // node -> step
};

void MarkChanged(Screen& screen, const Rect& r, int32_t step) {
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) screen.changed[y * screen.width + x] = step;
  }
}

void NoteMade(Screen& screen, void* node, int32_t step) {
  if (node != nullptr) screen.madeAt.emplace(reinterpret_cast<uintptr_t>(node), step);
}

// Every pixel shows its latest change: the overlay's node inside the
// overlay, its cell's node elsewhere.
void ExpectShowsLatest(const CellPlan& plan, const Screen& screen) {
  const Rect& o = plan.overlay;
  const int32_t overlayMade = plan.overlayNode != nullptr
                                  ? screen.madeAt.at(reinterpret_cast<uintptr_t>(plan.overlayNode))
                                  : -1;
  int32_t stale = 0;
  for (int32_t b = 0; b < plan.count; ++b) {
    const CellBand& band = plan.band[b];
    for (int32_t i = 0; i < band.count; ++i) {
      const int32_t made = screen.madeAt.at(reinterpret_cast<uintptr_t>(band.node[i]));
      for (int32_t y = band.top; y < band.bottom; ++y) {
        for (int32_t x = band.x[i]; x < band.x[i + 1]; ++x) {
          const bool over = x >= o.left && x < o.right && y >= o.top && y < o.bottom;
          if ((over ? overlayMade : made) < screen.changed[y * screen.width + x]) ++stale;
        }
      }
    }
  }
  EXPECT_EQ(stale, 0) << "pixels showing an older picture than the back buffer's";
}

// The call screen in small: four tiles, the clock in the first one ticking
// now and then, alone or with its tile. The clock becomes the overlay, each
// tile one cell, and the window always shows what the back buffer holds.
TEST(WindowCells, ASmallChangeInsideATileIsOneNodeAboveIt) {
  constexpr Rect kTiles[] = {
      {0, 0, 99, 59}, {101, 0, 200, 59}, {0, 61, 99, 120}, {101, 61, 200, 120}};
  constexpr Rect kTick = {8, 15, 44, 21};
  constexpr Rect kTickMoved = {110, 70, 146, 76};
  StartNodes();
  CellPlan plan = {};
  plan.release = CountRelease;
  ResetCellPlan(plan, 200, 120, 1);
  Screen screen = {200, std::vector<int32_t>(200 * 120, 0), {}};
  const Rect whole = {0, 0, 200, 120};
  PlanCellDamage(plan, &whole, 1);
  MakeNodes(plan);
  for (int32_t b = 0; b < plan.count; ++b) NoteMade(screen, plan.band[b].node[0], 0);
  // Then the clock moves to the last tile (another layout): once the old
  // place is forgotten, the overlay follows.
  struct Phase {
    Rect tick;
    int32_t tickTile;  // the tile holding it
    int32_t settle;    // damaged paints before the checks per paint
  };
  const Phase phases[] = {
      {kTick, 0, 2 * kPlanReviewPaints},
      {kTickMoved, 3, static_cast<int32_t>(kPlanForgetPaints) + 2 * kPlanReviewPaints}};
  int32_t step = 0;
  for (const Phase& phase : phases) {
    for (int32_t n = 1; n <= phase.settle + 4 * kPlanReviewPaints; ++n) {
      ++step;
      SCOPED_TRACE(step);
      std::vector<Rect> damage;
      const bool tick = step % 9 == 0;
      const bool tile = !tick || step % 2 == 0;  // every other tick comes with a tile
      if (tile) damage.push_back(kTiles[step % 4]);
      if (tick) damage.push_back(phase.tick);
      for (const Rect& r : damage) MarkChanged(screen, r, step);
      PlanCellDamage(plan, damage.data(), static_cast<int32_t>(damage.size()));
      ExpectExactCover(plan);
      for (const Rect& r : damage) ExpectRemade(plan, r);
      const Made made = MakeNodes(plan);
      for (int32_t b = 0; b < plan.count; ++b) {
        for (int32_t i = 0; i < plan.band[b].count; ++i) {
          NoteMade(screen, plan.band[b].node[i], step);
        }
      }
      NoteMade(screen, plan.overlayNode, step);
      ExpectShowsLatest(plan, screen);
      if (n <= phase.settle || made.area == 200 * 120) continue;  // settling, or a review
      EXPECT_EQ(plan.overlay, phase.tick);
      if (tile) {
        // The tile's own cell, nothing else; the overlay only when it is in the tile.
        EXPECT_EQ(made.cells, 1);
        EXPECT_EQ(made.area, Area(kTiles[step % 4]));
      } else {
        EXPECT_EQ(made.cells, 0) << "a tick alone remade cells under the overlay";
      }
      EXPECT_EQ(made.overlay, tick || (tile && step % 4 == phase.tickTile) ? 1 : 0);
    }
  }
  EXPECT_LE(CountCells(plan), 7);
  ResetCellPlan(plan, 0, 0, 1);
  EXPECT_EQ(plan.overlayNode, nullptr);
  EXPECT_EQ(gReleased.size(), gNextNode - 1) << "a node was never given back";
  for (const auto& [node, times] : gReleased) EXPECT_EQ(times, 1) << "node " << node;
}

}  // namespace
}  // namespace orvalen
