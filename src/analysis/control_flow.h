#pragma once
// The control flow among the instructions of one function body, by their index in
// the body: successors, predecessors, back edges, dominators and natural loops.
#include <map>
#include <set>
#include <utility>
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

// The immediate dominator of each instruction on the ways from `entry` (the entry its
// own); -1 where the entry does not lead.
std::vector<int> immediate_dominators(const ControlFlow& flow, int entry);

// Whether every way from the entry to `b` passes `a` (by immediate_dominators' result).
bool dominates(const std::vector<int>& dominators, int a, int b);

// The backward edges (by address, as back_edges takes them) that a loop's safe point
// belongs on, as {source, head}: those whose head dominates their source from `entry`,
// and those that close a cycle still once these are taken out (a cycle entered at two
// places, or one the entry does not lead to). A backward branch that joins a shared
// tail of the body is neither. Every cycle holds one of them.
std::set<std::pair<int, int>> loop_closing_edges(const ControlFlow& flow, const std::vector<u32>& addresses,
                                                 int entry);

}  // namespace mvale
