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

std::vector<int> immediate_dominators(const ControlFlow& flow, int entry) {
  const size_t n = flow.successors.size();
  std::vector<int> dominator(n, -1);
  if (entry < 0 || size_t(entry) >= n) return dominator;
  // Reverse postorder of what the entry leads to, by a depth-first walk.
  std::vector<int> order;
  std::vector<bool> seen(n, false);
  std::vector<std::pair<int, size_t>> stack{{entry, 0}};
  seen[size_t(entry)] = true;
  while (!stack.empty()) {
    const int k = stack.back().first;
    const size_t next = stack.back().second++;
    const std::vector<int>& successors = flow.successors[size_t(k)];
    if (next == successors.size()) {
      order.push_back(k);
      stack.pop_back();
    } else if (const int s = successors[next]; !seen[size_t(s)]) {
      seen[size_t(s)] = true;
      stack.emplace_back(s, 0);
    }
  }
  std::reverse(order.begin(), order.end());
  std::vector<size_t> rank(n, 0);
  for (size_t i = 0; i < order.size(); ++i) rank[size_t(order[i])] = i;
  auto common = [&](int a, int b) {
    while (a != b) {
      while (rank[size_t(a)] > rank[size_t(b)]) a = dominator[size_t(a)];
      while (rank[size_t(b)] > rank[size_t(a)]) b = dominator[size_t(b)];
    }
    return a;
  };
  // Iterated to the fixed point over the reverse postorder (Cooper, Harvey and Kennedy).
  dominator[size_t(entry)] = entry;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 1; i < order.size(); ++i) {
      const int k = order[i];
      int found = -1;
      for (int p : flow.predecessors[size_t(k)]) {
        if (dominator[size_t(p)] < 0) continue;
        found = found < 0 ? p : common(p, found);
      }
      if (found != dominator[size_t(k)]) {
        dominator[size_t(k)] = found;
        changed = true;
      }
    }
  }
  return dominator;
}

bool dominates(const std::vector<int>& dominators, int a, int b) {
  if (dominators[size_t(a)] < 0 || dominators[size_t(b)] < 0) return false;
  for (;;) {
    if (b == a) return true;
    const int up = dominators[size_t(b)];
    if (up == b) return false;
    b = up;
  }
}

std::set<std::pair<int, int>> loop_closing_edges(const ControlFlow& flow, const std::vector<u32>& addresses,
                                                 int entry) {
  const std::vector<int> dominators = immediate_dominators(flow, entry);
  const size_t n = flow.successors.size();
  std::set<std::pair<int, int>> natural;
  std::map<int, std::vector<int>> others;  // by head
  for (size_t i = 0; i < n; ++i) {
    for (int s : flow.successors[i]) {
      if (addresses[size_t(s)] > addresses[i]) continue;
      if (dominates(dominators, s, int(i))) {
        natural.insert({int(i), s});
      } else {
        others[s].push_back(int(i));
      }
    }
  }
  // Without the natural loops' edges a reducible body has no cycle left.
  std::vector<std::vector<int>> rest(n);
  for (size_t i = 0; i < n; ++i) {
    for (int s : flow.successors[i]) {
      if (!natural.contains({int(i), s})) rest[i].push_back(s);
    }
  }
  std::set<std::pair<int, int>> closing = natural;
  for (const auto& [head, sources] : others) {
    std::vector<bool> reached(n, false);
    mark_reached(rest, {head}, reached, nullptr);
    for (int s : sources) {
      if (s == head || reached[size_t(s)]) closing.insert({s, head});
    }
  }
  return closing;
}

}  // namespace mvale
