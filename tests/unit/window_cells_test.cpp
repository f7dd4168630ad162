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

// What the shell does after PlanCellDamage: a node for every cell, band and
// root that has none. Returns the area of the cells made anew.
int64_t MakeNodes(CellPlan& plan) {
  int64_t area = 0;
  for (int32_t b = 0; b < plan.count; ++b) {
    CellBand& band = plan.band[b];
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.node[i] != nullptr) continue;
      band.node[i] = NewNode();
      gShows[reinterpret_cast<uintptr_t>(band.node[i])] = {band.x[i], band.top, band.x[i + 1],
                                                           band.bottom};
      area += static_cast<int64_t>(band.x[i + 1] - band.x[i]) * (band.bottom - band.top);
      EXPECT_EQ(band.bandNode, nullptr) << "a band with a new cell keeps its old node";
    }
    if (band.bandNode == nullptr) {
      band.bandNode = NewNode();
      EXPECT_EQ(plan.rootNode, nullptr) << "a new band under the old root";
    }
  }
  if (plan.rootNode == nullptr) plan.rootNode = NewNode();
  return area;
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
}

// Every pixel of `r` lies in a cell without a node.
void ExpectRemade(const CellPlan& plan, const Rect& r) {
  for (int32_t b = 0; b < plan.count; ++b) {
    const CellBand& band = plan.band[b];
    if (band.bottom <= r.top || band.top >= r.bottom) continue;
    for (int32_t i = 0; i < band.count; ++i) {
      if (band.x[i + 1] <= r.left || band.x[i] >= r.right) continue;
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
constexpr Rect kWhole = {0, 0, 910, 584};

TEST(WindowCells, CellsFollowTheDamage) {
  const PlanCase cases[] = {
      {"first paint, then tiles: once cut, a tile is redrawn alone",
       910,
       584,
       1,
       {{{kWhole}, Area(kWhole)},
        {{kTopLeft}, -1},
        {{kTopRight}, -1},
        {{kBottomLeft}, -1},
        {{kTopLeft}, Area(kTopLeft)},
        {{kTopRight}, Area(kTopRight)},
        {{kBottomLeft}, Area(kBottomLeft)},
        {{kTopLeft, kTopRight}, Area(kTopLeft) + Area(kTopRight)},
        {{}, 0},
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
        {{{-20, 10, 30, 20}}, -1},
        {{{0, 10, 30, 20}}, 30 * 10}}},
      {"a one-pixel cell at the damage's edge is remade",
       200,
       100,
       1,
       {{{{10, 0, 11, 100}}, -1},
        {{{10, 0, 20, 100}}, -1},
        {{{9, 0, 10, 100}}, -1},
        {{{9, 0, 11, 100}}, 2 * 100}}},
      {"a change across the whole width joins the bands it covers",
       300,
       200,
       1,
       {{{{10, 10, 20, 20}, {50, 30, 60, 40}, {70, 60, 80, 70}}, -1},
        {{{0, 5, 300, 80}}, -1},
        {{{0, 5, 300, 80}}, 300 * 75},
        {{{10, 10, 20, 20}}, -1}}},
      {"on a dense screen every edge is a whole logical pixel",
       400,
       300,
       2,
       {{{{0, 0, 400, 300}}, 400 * 300},
        {{{3, 5, 101, 77}}, -1},
        {{{3, 5, 101, 77}}, 100 * 74},
        {{{2, 4, 102, 78}}, 100 * 74}}},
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
      const int64_t remade = MakeNodes(plan);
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

// Many different changes (another screen's, a notice's) leave many cuts;
// once only the tiles change, the plan starts again from them, and the
// limits hold however many edges come.
TEST(WindowCells, OldCutsAreDroppedAndLimitsHold) {
  StartNodes();
  CellPlan plan = {};
  plan.release = CountRelease;
  ResetCellPlan(plan, 910, 584, 1);
  MakeNodes(plan);
  for (int32_t i = 0; i < 200; ++i) {
    const Rect r = {(i * 37) % 800, (i * 53) % 500, (i * 37) % 800 + 7 + i % 90,
                    (i * 53) % 500 + 3 + i % 70};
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
    lastRound = MakeNodes(plan);
  }
  ExpectExactCover(plan);
  // Three tiles, the gaps and the fourth tile's place: a handful of cells.
  EXPECT_LE(CountCells(plan), 8) << "was " << fragmented;
  EXPECT_EQ(lastRound, Area(tiles[(rounds - 1) % 3]));
  ResetCellPlan(plan, 0, 0, 1);
  EXPECT_EQ(gReleased.size(), gNextNode - 1);
  for (const auto& [node, times] : gReleased) EXPECT_EQ(times, 1) << "node " << node;
}

}  // namespace
}  // namespace orvalen
