#include "analysis/control_flow.h"

#include <algorithm>

namespace mvale {

ControlFlow control_flow(std::vector<std::vector<int>> successors) {
  ControlFlow flow;
  flow.predecessors.resize(successors.size());
  for (size_t i = 0; i < successors.size(); ++i) {
    for (int s : successors[i]) flow.predecessors[size_t(s)].push_back(int(i));
  }
  flow.successors = std::move(successors);
  return flow;
}

std::map<u32, std::vector<int>> back_edges(const ControlFlow& flow, const std::vector<u32>& addresses) {
  std::map<u32, std::vector<int>> edges;
  for (size_t i = 0; i < flow.successors.size(); ++i) {
    for (int s : flow.successors[i]) {
      if (addresses[size_t(s)] > addresses[i]) continue;
      std::vector<int>& sources = edges[addresses[size_t(s)]];
      if (std::find(sources.begin(), sources.end(), int(i)) == sources.end()) sources.push_back(int(i));
    }
  }
  return edges;
}

namespace {

// Marks what `start` reaches through `next`, where `allowed` (if given) admits it.
void mark_reached(const std::vector<std::vector<int>>& next, std::vector<int> stack, std::vector<bool>& marked,
                  const std::vector<bool>* allowed) {
  while (!stack.empty()) {
    const int k = stack.back();
    stack.pop_back();
    for (int n : next[size_t(k)]) {
      if (marked[size_t(n)] || (allowed != nullptr && !(*allowed)[size_t(n)])) continue;
      marked[size_t(n)] = true;
      stack.push_back(n);
    }
  }
}

}  // namespace

std::vector<bool> natural_loop(const ControlFlow& flow, int head, const std::vector<int>& sources) {
  const size_t n = flow.successors.size();
  std::vector<bool> gathered(n, false);
  gathered[size_t(head)] = true;
  std::vector<int> stack;
  for (int s : sources) {
    if (!gathered[size_t(s)]) {
      gathered[size_t(s)] = true;
      stack.push_back(s);
    }
  }
  mark_reached(flow.predecessors, std::move(stack), gathered, nullptr);
  std::vector<bool> body(n, false);
  body[size_t(head)] = true;
  mark_reached(flow.successors, {head}, body, &gathered);
  return body;
}

}  // namespace mvale
