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

}  // namespace
}  // namespace mvale
