#pragma once
// The explorer's working state, shared by the files that implement its steps.
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/explorer.h"
#include "arm/decoder.h"
#include "install/image_set.h"

namespace mvale {

struct FlowPoint {
  u32 address = 0;
  bool thumb = false;
};

struct WorkItem {
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
};

// Whether the instruction at `t` of `image` is a push of LR in the given state.
bool is_push_of_lr(const ProgramImage& image, u32 t, bool thumb);

// Whether the instruction before `target` ends the flow: what follows it starts something.
bool follows_a_flow_end(const ProgramImage& img, u32 target, bool thumb);

// A switch traced back from its table branch: the register holding the case number,
// and what is still to be found before it.
struct TableTrace {
  u8 index = kNoRegister;
  bool scaled = false;          // the number still to be found shifted left by 2 into `index`
  u8 table_base = kNoRegister;  // a register still to be found loaded from a literal
  std::optional<u32> table;     // that literal
  u32 entries = 0;              // the bound; 0 when none was found
  u32 first = 0;                // the first case bound: the number itself when it is a constant
  bool constant = false;        // the number is a constant: one case
};

// A candidate walk's verdict known without walking (see Explorer::quick_verdicts).
struct QuickVerdict {
  enum Kind : u8 { walk, reject, accept };
  Kind kind = walk;
  u32 last_address = 0;
};

class Explorer {
 public:
  explicit Explorer(const ImageSet& image_set);

  void add_entry(s32 image, u32 address, bool thumb, EntryKind kind, s32 from_image, u32 from_address);
  void add_reference(s32 site_image, u32 site, bool site_thumb, u32 target, bool thumb, EntryKind kind);
  bool mark(s32 image, u32 address, u32 length, Claim claim, u32 site, bool site_thumb);
  Explored run();

  // Decodes from `start`'s entry, or from `stack` in the function entered there when given;
  // `body` is what is known of that function's code.
  void decode_function(const WorkItem& start, std::vector<FlowPoint> stack = {}, std::unordered_set<u32> body = {});
  void add_target(s32 image, u32 site, bool site_thumb, u32 target, bool thumb, std::vector<FlowPoint>& stack,
                  EntryKind kind);
  std::optional<u32> register_source(s32 image, u32 address, u8 reg) const;
  bool reaches_only_code(s32 image, u32 address, bool thumb) const;
  void pointer_scan();
  bool gap_scan();
  void find_unclaimed_code();
  std::vector<QuickVerdict> quick_verdicts(s32 image) const;
  void track_registers();
  // The register a Thumb BL calls through when its target is a lone BX Rn: ARMv4T Thumb has
  // no BLX, so compilers call a register's value through such a stub.
  std::optional<u8> call_via_register(s32 image, const DecodedInstruction& call) const;
  bool bound_calls_by_value_flow();
  // clang's inline Thumb table before an ADD PC, Ri: see thumb_shapes.cpp.
  struct InlineTable {
    u32 number_at = 0;       // the instruction the case number is traced back from
    u8 index = kNoRegister;  // the case number's register there
    u8 width = 1;            // bytes per entry
    u32 table = 0;           // the first entry, right after the ADD PC
  };
  std::optional<InlineTable> inline_table(s32 image, const DecodedInstruction& b) const;
  bool resolve_overlay_references();

  bool armv5(s32 image) const { return images.images[size_t(image)].cpu == Cpu::arm9; }
  Claim claim_at(s32 image, u32 address) const {
    return result.claims[size_t(image)][(address - images.images[size_t(image)].base) / 2];
  }
  const DecodedInstruction* decoded_at(s32 image, u32 address) const {
    const auto& map = decoded[size_t(image)];
    const auto it = map.find(address);
    return it == map.end() ? nullptr : &it->second;
  }
  bool is_entry(s32 image, u32 address) const { return entry_index.contains(image_key(image, address)); }

  const ImageSet& images;
  Explored result;
  std::vector<std::unordered_map<u32, DecodedInstruction>> decoded;
  std::vector<std::unordered_set<u32>> block_starts;
  std::unordered_map<u64, bool> entry_index;
  std::vector<std::set<u32>> entry_addresses;  // per image, the entries in address order
  std::unordered_set<u64> resolved_sites;
  std::unordered_set<u64> constant_target_sites;
  std::unordered_set<u64> call_via_sites;         // calls through a stub whose register holds a known value
  std::unordered_set<u64> overlay_pointer_words;  // (image, offset of the word)
  std::unordered_set<u64> push_lr_rejected;       // (target image, pointer word)
  std::unordered_set<u64> return_sites;
  // The targets in its image of each resolved table or literal branch, with no state bit.
  std::unordered_map<u64, std::vector<u32>> case_targets;
  // Tables bound by the values followed to them, with the cases claimed, and those given up.
  struct ValueBound {
    u32 first = 0;
    u32 entries = 0;
  };
  std::unordered_map<u64, ValueBound> value_bounds;
  std::unordered_set<u64> value_unbound;
  std::vector<WorkItem> worklist;
  std::vector<OverlayReference> overlay_refs;
  std::vector<bool> overlay_resolved;
  std::unordered_set<std::string> overlay_ref_keys;

 private:
  void drain_worklist();
  // Whether flow reaching (image, address) in the state decodes there; records why not.
  bool can_decode_at(s32 image, u32 address, bool thumb);
  // The literal, targets and fall-through of a decoded instruction.
  void follow(s32 image, const DecodedInstruction& d, std::vector<FlowPoint>& stack);
  void decode_jump_table(s32 image, const DecodedInstruction& b, std::vector<FlowPoint>& stack);
  void decode_thumb_table(s32 image, const DecodedInstruction& b, std::vector<FlowPoint>& stack);
  void refine_flow(s32 image, DecodedInstruction& d) const;
  std::optional<DecodedInstruction> thumb_to_follow(s32 image, u32 address) const;
  bool is_interworking_return(s32 image, const DecodedInstruction& d) const;
  std::optional<s32> entry_link_slot(s32 image) const;
  u32 guard_around(s32 image, u32 at, u32 step_size) const;
  TableTrace trace_switch(s32 image, u32 site, bool thumb, TableTrace trace) const;
  bool claim_thumb_table(s32 image, const DecodedInstruction& b, const TableTrace& trace,
                         std::vector<FlowPoint>& stack);
  void recheck_thumb_tables();
  bool bound_tables_by_value_flow();
  void confirm_value_bounds();
  void drop_table(u64 key);

  bool settle_links(s32 image, std::vector<FlowPoint>& stack);
  bool looks_like_thumb_function(s32 image, u32 target) const;
  bool is_far_jump(s32 image, const DecodedInstruction& d) const;
  enum class LinkUse : u8 { read, ignored, unknown };
  LinkUse link_use(s32 image, u32 target, bool strict = false) const;
  void confirm_far_jumps();
  mutable std::unordered_set<u64> assumed_link_targets_;  // ignored the link past a switch not bound then
  bool jumps_within_function(s32 image, u32 target) const;

  WorkItem current_function_;      // the entry decode_function is decoding from
  std::unordered_set<u32> local_;  // what it decoded
  u32 local_low_ = 0;              // the span of what it decoded
  u32 local_high_ = 0;
  std::vector<u32> pending_links_;  // its Thumb BLs not yet settled
  void finish();
};

}  // namespace mvale
