#pragma once
// The code explorer: every function, jump table and indirect transfer of every
// program image, found from the entry points and widened by evidence.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "arm/decoder.h"
#include "common/types.h"
#include "install/image_set.h"

namespace mvale {

// The key of an (image, address) pair in the hashed maps and sets.
constexpr u64 image_key(s32 image, u32 address) { return (u64(u32(image)) << 32) | address; }

// What one halfword of an image was found to be.
enum class Claim : u8 { none = 0, arm_code = 1, thumb_code = 2, literal = 3, table = 4 };

// "ARM code", "Thumb code", "literal pool word", "table word", "unreached bytes".
std::string_view claim_name(Claim claim);

struct Finding {
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
  std::string text;
  u32 value = 0;
};

struct ExploredEntry {
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
  EntryKind kind = EntryKind::entry;
  s32 from_image = -1;
  u32 from_address = 0;
};

// A load or store whose address lies in the I/O range.
struct IoSite {
  s32 image = -1;
  u32 address = 0;
  bool thumb = false;
  u32 io_address = 0;
  bool load = false;
  u8 width = 4;
  bool exact = false;
};

// A reference to an ARM9 overlay-region address the referring image does not hold.
struct OverlayReference {
  s32 site_image = -1;
  u32 site = 0;
  bool site_thumb = false;
  u32 target = 0;
  bool thumb = false;
  EntryKind kind = EntryKind::entry;
};

// The table bound of a switch on a constant case number; its finding's value is the number.
inline constexpr std::string_view kConstantCaseBound = "constant case number";
// The bound of an inline table whose case number no compare bounds: its own extent, to its
// first case.
inline constexpr std::string_view kTableExtentBound = "table extent";
// The table bound the values followed through the function give the case number.
inline constexpr std::string_view kFollowedValuesBound = "followed values";

struct Explored {
  std::vector<std::map<u32, DecodedInstruction>> instructions;  // per image, by address
  std::vector<std::vector<Claim>> claims;                       // per image, one per halfword
  std::vector<ExploredEntry> entries;
  std::vector<IoSite> io_sites;
  std::vector<Finding> unresolved_transfers;
  std::vector<Finding> undefined_instructions;
  std::vector<Finding> conflicts;
  std::vector<Finding> outside_targets;
  std::vector<Finding> overlay_references;
  std::map<u32, std::vector<s32>> overlay_definitions;  // target with Thumb bit -> overlay numbers
  std::vector<Finding> irq_handlers;
  std::vector<Finding> jump_tables;
  std::vector<Finding> table_bounds;  // bounds other than a compare, `value` the bound
  // One per bounded table whose entries do not follow its branch: `text` its shape's
  // name, `value` the address of its first entry.
  std::vector<Finding> table_starts;
  // One per table bound by followed values whose case numbers below `value` cannot occur.
  std::vector<Finding> first_cases;
  std::vector<Finding> return_points;
  std::vector<Finding> push_lr_rejects;
  // Code-looking bytes between functions that no function claims: a candidate walk from
  // `address` in the finding's state passes; `value` the last address it reached.
  std::vector<Finding> unclaimed_code;
  // Words outside code that point into such bytes: `address` the word, `value` what it holds.
  std::vector<Finding> pointers_into_unclaimed_code;
  u32 iterations = 0;
};

// Throws Failure for an invalid entry point, a bad initializer table, or no convergence.
Explored explore(const ImageSet& images, const std::vector<EntryPoint>& entry_points);

struct CandidateResult {
  bool ok = true;
  std::string_view reason;
  u32 instructions = 0;
  u32 conditionals = 0;
  u32 last_address = 0;
  u32 call_target = 0;
  bool call_target_thumb = false;  // a Thumb walk's call target may be Thumb code
  u32 last_literal = 0;            // the highest halfword of the candidate's image it loads as a literal
};

// Whether (image, address) is a known function entry, in either state.
using EntryPredicate = std::function<bool(s32 image, u32 address)>;

// Walks ARM or Thumb code from `address` as a compiler lays it out; the first broken rule rejects it.
CandidateResult check_candidate(const ImageSet& images, const std::vector<std::vector<Claim>>& claims,
                                const EntryPredicate& is_entry, s32 image, u32 address, bool thumb = false);

}  // namespace mvale
