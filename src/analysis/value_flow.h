#pragma once
// Values followed forward over one function's blocks: constants and ranges of the
// registers and of the word slots of its stack frame, with the compares of conditional
// branches narrowing them on each edge. What bounds a switch that the straight line
// before it does not: a table base loaded before a loop, a case number that several
// paths bring, a number compared after widening.
#include <optional>
#include <unordered_set>
#include <vector>

#include "analysis/explorer_state.h"

namespace mvale {

// What a register holds at a point: a 32-bit interval (taken modulo 2^32), or an address
// in the function's stack frame, relative to SP at its entry.
struct FlowValue {
  enum class Kind : u8 { top, number, frame };
  Kind kind = Kind::top;
  s64 lo = 0;
  s64 hi = 0;
  u8 zeros = 0;  // low bits known to be zero

  static FlowValue constant(u32 value);
  static FlowValue range(s64 lo, s64 hi, u8 zeros = 0);
  bool is_constant() const { return kind == Kind::number && lo == hi; }
  // The single unsigned interval the value lies in, when it is one.
  std::optional<std::pair<u32, u32>> unsigned_range() const;
  bool operator==(const FlowValue&) const = default;
};

// The function's code reached from its entry in its image, without entering callees.
struct FunctionWalk {
  std::vector<u32> addresses;  // in the order reached
  std::unordered_set<u32> reached;
};

// Where the decoded code goes on after `d`: its branch target, a resolved switch's cases and
// the next instruction, those that are decoded.
void decoded_successors(const Explorer& e, s32 image, const DecodedInstruction& d, std::vector<u32>& out);

FunctionWalk walk_function(const Explorer& explorer, s32 image, u32 entry);

// The registers before each of `sites` (addresses in the walk), followed from the
// function's entry; `reached` is false for a site no path reaches.
struct SiteValues {
  bool reached = false;
  FlowValue registers[16];
};

std::vector<SiteValues> values_at(const Explorer& explorer, s32 image, u32 entry, const FunctionWalk& walk,
                                  const std::vector<u32>& sites);

}  // namespace mvale
