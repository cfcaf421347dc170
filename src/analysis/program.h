#pragma once
// The function bodies the code generator translates, and the lookups over them
// that the whole translation shares: labels, symbols, entry checks, successors.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/explorer.h"
#include "arm/decoder.h"
#include "common/types.h"
#include "install/image_set.h"

namespace mvale {

enum class BindingKind : u8 { wrap = 1, native = 2 };

struct FunctionRecord {
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
  EntryKind kind = EntryKind::entry;
  std::vector<u32> body;  // ascending, the entry among them
};

struct JumpTable {
  TableShape shape = TableShape::none;  // add_pc, ldr_pc, thumb_add_pc, thumb_loaded or case_helper
  u32 entries = 0;
  u32 table = 0;  // the first entry, where it does not follow the branch
  u32 first = 0;  // the first case bound: all but one are dead where the case number is a constant
  u8 width = 4;   // bytes per entry: 1 or 2 in an inline Thumb table
};

struct ImageAddress {
  s32 image = -1;
  u32 address = 0;
};

struct Program {
  const ImageSet* images = nullptr;
  std::map<std::pair<Cpu, u32>, BindingKind> bindings;  // (CPU, entry)
  std::map<std::pair<Cpu, u32>, u32> outer_returns;     // (CPU, call site) -> callee with Thumb bit
  const Explored* exploration = nullptr;
  std::vector<FunctionRecord> functions;
  std::unordered_map<u64, size_t> function_index;
  std::vector<std::unordered_map<u32, JumpTable>> jump_tables;
  std::vector<std::unordered_map<u32, u32>> return_points;
  u64 body_instruction_total = 0;
  u64 covered_by_function_bodies = 0;
  u64 shared_by_several_bodies = 0;
  u64 not_covered = 0;
  std::vector<ImageAddress> not_covered_examples;
};

// `images` and `exploration` must outlive the Program.
Program build_function_bodies(const ImageSet& images, const Explored& exploration);

// Where a direct transfer's target lies, as the code generator reaches it.
enum class EntryStatus : u8 {
  entry = 0,          // a function entry of the image that holds the address
  other_overlay = 1,  // the ARM9 overlay region, outside the referring image: through the overlay stub
  not_an_entry = 2,   // held by an image, but no entry there in that state
  in_no_image = 3,
};

struct EntryCheck {
  EntryStatus status = EntryStatus::in_no_image;
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
  std::vector<s32> overlays;
  std::string message;

  // An entry the translation can transfer to: its function or the overlay stub.
  bool reachable() const { return status == EntryStatus::entry || status == EntryStatus::other_overlay; }
};

struct Successors {
  std::vector<u32> targets;
  bool falls_through = false;
};

std::string image_label(const Program& program, s32 image);
std::string symbol_prefix(const Program& program, s32 image);
std::string function_symbol(const Program& program, s32 image, u32 address);
const FunctionRecord* find_function_body(const Program& program, s32 image, u32 address);
std::optional<u32> read_literal_word(const Program& program, s32 image, u32 address);
EntryCheck check_function_entry(const Program& program, s32 image, u32 address, bool thumb);
// The case targets of a bounded table at `branch`, each with its Thumb bit, in case
// order; a case whose entry cannot be read is left out.
std::vector<u32> table_targets(const Program& program, s32 image, const DecodedInstruction& branch,
                               const JumpTable& table);
Successors instruction_successors(const Program& program, s32 image, const DecodedInstruction& instruction);
void push_if_inside(u32 base, u32 size, std::vector<u32>& sequence, u32 value);

}  // namespace mvale
