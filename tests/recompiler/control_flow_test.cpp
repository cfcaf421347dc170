// The control-flow helper on small graphs of instruction indices.
#include <gtest/gtest.h>

#include "analysis/control_flow.h"

namespace mvale {
namespace {

// 0 -> 1 -> 2 -> 3, 2 -> 1 (a loop 1..2), 3 -> 0 (a loop around everything), 4 -> 2 (an entry into the loop's
// middle from outside it).
ControlFlow sample() { return control_flow({{1}, {2}, {3, 1}, {0}, {2}}); }
const std::vector<u32> kAddresses = {0x100, 0x104, 0x108, 0x10c, 0x110};

TEST(ControlFlow, PredecessorsMirrorTheSuccessors) {
  const ControlFlow flow = sample();
  EXPECT_EQ(flow.predecessors[0], std::vector<int>({3}));
  EXPECT_EQ(flow.predecessors[1], std::vector<int>({0, 2}));
  EXPECT_EQ(flow.predecessors[2], std::vector<int>({1, 4}));
}

TEST(ControlFlow, BackEdgesGoToAnAddressAtOrBeforeTheirSource) {
  const std::map<u32, std::vector<int>> edges = back_edges(sample(), kAddresses);
  // By address alone: 4 -> 2 goes backwards too.
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges.at(0x100), std::vector<int>({3}));
  EXPECT_EQ(edges.at(0x104), std::vector<int>({2}));
  EXPECT_EQ(edges.at(0x108), std::vector<int>({4}));
}

TEST(ControlFlow, ANaturalLoopHoldsWhatTheHeadReachesOnTheWayToTheEdge) {
  const ControlFlow flow = sample();
  // 4 reaches the back edge's source but is not reached from the head.
  EXPECT_EQ(natural_loop(flow, 1, {2}), std::vector<bool>({false, true, true, false, false}));
  EXPECT_EQ(natural_loop(flow, 0, {3}), std::vector<bool>({true, true, true, true, false}));
}

TEST(ControlFlow, DominatorsFollowEveryWayFromTheEntry) {
  const std::vector<int> dominators = immediate_dominators(sample(), 0);
  EXPECT_EQ(dominators, std::vector<int>({0, 0, 1, 2, -1}));
  EXPECT_TRUE(dominates(dominators, 1, 3));
  EXPECT_TRUE(dominates(dominators, 2, 2));
  EXPECT_FALSE(dominates(dominators, 3, 1));
  EXPECT_FALSE(dominates(dominators, 0, 4));  // the entry does not lead there
}

// Which backward edges close a loop, by address order of the indices.
TEST(ControlFlow, LoopsCloseAtNaturalBackEdgesOrOnCyclesWithout) {
  using Edges = std::set<std::pair<int, int>>;
  const std::vector<u32> addresses = {0x100, 0x104, 0x108, 0x10c, 0x110};
  const struct {
    const char* name;
    std::vector<std::vector<int>> successors;
    int entry;
    Edges closing;
  } rows[] = {
      // 4 -> 2 closes no cycle: the entry never leads to 4.
      {"nested", {{1}, {2}, {3, 1}, {0}, {2}}, 0, {{2, 1}, {3, 0}}},
      // A switch at 0 whose cases 2 and 3 branch back to the tail 1 they share, which goes
      // on to the head: only 1 -> 0 closes the loop.
      {"shared tail", {{2, 3}, {0, 4}, {1}, {1}, {}}, 0, {{1, 0}}},
      // The cycle 1 <-> 2 is entered at 1 and at 2: no natural loop, its edge closes it.
      {"two entries", {{1, 2}, {2}, {1, 3}, {}, {}}, 0, {{2, 1}}},
      // Entered at 1 below the head 0: the natural back edge 0 -> 1 is a forward one.
      {"entered inside", {{1}, {2}, {0, 3}, {}, {}}, 1, {{2, 0}}},
      // A branch back to an exit placed above closes nothing.
      {"exit above", {{2}, {}, {1}, {}, {}}, 0, {}},
      // Without an entry inside the body every cycle keeps its edge.
      {"no entry", {{1}, {2}, {3, 1}, {0}, {}}, -1, {{2, 1}, {3, 0}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(loop_closing_edges(control_flow(row.successors), addresses, row.entry), row.closing) << row.name;
  }
}

}  // namespace
}  // namespace mvale
