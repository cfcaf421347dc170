#pragma once
// The control flow among the instructions of one function body, by their index in
// the body: successors, predecessors, back edges and natural loops.
#include <map>
#include <vector>

#include "common/types.h"

namespace mvale {

struct ControlFlow {
  std::vector<std::vector<int>> successors;
  std::vector<std::vector<int>> predecessors;
};

// The predecessors from the successors.
ControlFlow control_flow(std::vector<std::vector<int>> successors);

// The edges that go to an instruction at or before their source's address, by the
// head's address; the sources of each head in index order, each once.
std::map<u32, std::vector<int>> back_edges(const ControlFlow& flow, const std::vector<u32>& addresses);

// The natural loop of `head` closed by the back edges from `sources`: what reaches a
// source backwards without passing the head, kept to what the head reaches forwards
// inside that set. One flag per instruction.
std::vector<bool> natural_loop(const ControlFlow& flow, int head, const std::vector<int>& sources);

}  // namespace mvale
