#pragma once
// The compiler support library's Thumb switch helpers. A ROM has no symbols, so a
// helper is known by its instructions; a call to one is a switch whose table follows
// the call site, and the helper returns into the chosen case.
#include <optional>

#include "common/types.h"
#include "install/image_set.h"

namespace mvale {

// By their table entries: unsigned or signed bytes and halfwords (halved offsets from
// the table), and words (offsets from the word-aligned table).
enum class CaseHelper : u8 { none, uqi, sqi, uhi, shi, si };

// The helper whose code starts at the Thumb address `address` of `image`, or none.
CaseHelper case_helper_at(const ProgramImage& image, u32 address);

// The helper a Thumb BL to `address` reaches: there, or behind the linker's veneer to it
// (BX PC; then LDR IP, [PC]; BX IP and the helper's address), which keeps LR.
CaseHelper find_case_helper(const ImageSet& images, Cpu cpu, s32 context, u32 address);

// The word the linker's veneer at `address` loads into IP on its way to a helper (the
// helper's address with its Thumb bit); nothing where the call reaches the helper itself.
std::optional<u32> case_helper_veneer_word(const ImageSet& images, Cpu cpu, s32 context, u32 address);

// The first table entry of a call at `site` (the BL's address).
u32 case_table_start(CaseHelper helper, u32 site);

// The bytes from the call's return address to the end of a table of `entries`.
u32 case_table_extent(CaseHelper helper, u32 site, u32 entries);

// What the helper leaves when the call at `site` runs with `index` in R0.
struct CaseStep {
  u32 target = 0;  // the case, entered in Thumb state
  u32 link = 0;    // LR afterwards
  bool n = false, z = false, c = false, v = false;
  bool sets_v = false;
  bool saves_r0 = false;  // it pushed R0 below R1 under SP
};

// Nothing when the entry lies outside the image.
std::optional<CaseStep> case_helper_step(const ProgramImage& image, CaseHelper helper, u32 site, u32 index);

}  // namespace mvale
