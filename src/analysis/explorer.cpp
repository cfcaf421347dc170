#include "analysis/explorer.h"

#include <algorithm>
#include <format>

#include "analysis/explorer_state.h"
#include "common/bytes.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kIterationLimit = 512;

bool finding_less(const Finding& a, const Finding& b) {
  if (a.image != b.image) return a.image < b.image;
  if (a.address != b.address) return a.address < b.address;
  if (a.value != b.value) return a.value < b.value;
  return a.text < b.text;
}

bool finding_same(const Finding& a, const Finding& b) {
  return a.image == b.image && a.address == b.address && a.value == b.value && a.text == b.text;
}

void sort_and_dedupe(std::vector<Finding>& list) {
  std::stable_sort(list.begin(), list.end(), finding_less);
  list.erase(std::unique(list.begin(), list.end(), finding_same), list.end());
}

}  // namespace

std::string_view claim_name(Claim claim) {
  switch (claim) {
    case Claim::arm_code: return "ARM code";
    case Claim::thumb_code: return "Thumb code";
    case Claim::literal: return "literal pool word";
    case Claim::table: return "table word";
    default: return "unreached bytes";
  }
}

bool is_push_of_lr(const ProgramImage& image, u32 t, bool thumb) {
  if (!image.holds(t)) return false;
  const u64 offset = t - image.base;
  if (thumb) return (t & 1) == 0 && offset + 2 <= image.size && image.bytes[offset + 1] == 0xB5;
  if ((t & 3) != 0 || offset + 4 > image.size) return false;
  const u32 word = le32(image.bytes.data() + offset);
  return word == 0xE52DE004 || (word & 0xFFFF4000) == 0xE92D4000;
}

Explorer::Explorer(const ImageSet& image_set) : images(image_set) {
  const size_t n = images.images.size();
  result.instructions.resize(n);
  result.claims.resize(n);
  for (size_t i = 0; i < n; ++i) result.claims[i].assign((u64(images.images[i].size) + 1) / 2, Claim::none);
  decoded.resize(n);
  block_starts.resize(n);
  entry_addresses.resize(n);
}

void Explorer::add_entry(s32 image, u32 address, bool thumb, EntryKind kind, s32 from_image, u32 from_address) {
  if (image < 0 || images.images[size_t(image)].kind == ImageKind::data) return;
  if ((address & 1) || (!thumb && (address & 2))) {
    result.conflicts.push_back({image, address, thumb, "misaligned function entry", address});
    return;
  }
  const u64 key = image_key(image, address);
  const auto it = entry_index.find(key);
  if (it == entry_index.end()) {
    entry_index.emplace(key, thumb);
    entry_addresses[size_t(image)].insert(address);
    result.entries.push_back({image, address, thumb, kind, from_image, from_address});
    block_starts[size_t(image)].insert(address);
    worklist.push_back({image, address, thumb});
    return;
  }
  if (it->second != thumb)
    result.conflicts.push_back({image, address, thumb, "function entered as ARM and Thumb", address});
}

void Explorer::add_reference(s32 site_image, u32 site, bool site_thumb, u32 target, bool thumb, EntryKind kind) {
  bool outside_overlay = false;
  const s32 r = images.find_image(images.images[size_t(site_image)].cpu, target, site_image, &outside_overlay);
  if (r < 0 && outside_overlay) {
    std::string key = std::format("{}:{:08x}:{:08x}:{}", site_image, site, target, thumb ? 1 : 0);
    if (overlay_ref_keys.insert(std::move(key)).second)
      overlay_refs.push_back({site_image, site, site_thumb, target, thumb, kind});
    return;
  }
  if (r < 0) {
    result.outside_targets.push_back(
        {site_image, site, site_thumb, std::string(entry_kind_name(kind)), target | (thumb ? 1u : 0u)});
    return;
  }
  if (images.images[size_t(r)].kind == ImageKind::data) {
    result.outside_targets.push_back({site_image, site, site_thumb, "target in a data image", target & ~1u});
    return;
  }
  add_entry(r, target, thumb, kind, site_image, site);
}

bool Explorer::mark(s32 image, u32 address, u32 length, Claim claim, u32 site, bool site_thumb) {
  const ProgramImage& img = images.images[size_t(image)];
  if (address < img.base) return false;
  const u64 o = u64(address) - img.base;
  if (o >= img.size || o + length > img.size) return false;
  if (length == 0) return true;
  auto& claims = result.claims[size_t(image)];
  const bool code = claim == Claim::arm_code || claim == Claim::thumb_code;
  for (u64 h = o; h < o + length; h += 2) {
    const Claim existing = claims[h / 2];
    const bool conflict =
        code ? existing != Claim::none : (existing == Claim::arm_code || existing == Claim::thumb_code);
    if (conflict) {
      const u32 at = u32(img.base + h);
      result.conflicts.push_back(
          {image, site, site_thumb,
           std::format("0x{:08x} reached as {} and as {}", at, claim_name(claim), claim_name(existing)), at});
      return false;
    }
  }
  for (u64 h = o; h < o + length; h += 2) {
    if (claims[h / 2] == Claim::none) claims[h / 2] = claim;
  }
  return true;
}

void Explorer::drain_worklist() {
  while (!worklist.empty()) {
    const WorkItem item = worklist.back();
    worklist.pop_back();
    decode_function(item);
  }
}

bool follows_a_flow_end(const ProgramImage& img, u32 target, bool thumb) {
  const u32 before = thumb ? 2 : 4;
  if (target == img.base) return true;
  if (target - img.base < before) return false;
  DecodedInstruction prior;
  try {
    decode_instruction(prior, img.bytes, img.base, target - before, thumb, img.cpu == Cpu::arm9);
  } catch (const Failure&) {
    return false;
  }
  return !prior.conditional() && (prior.flow == FlowKind::branch || prior.flow == FlowKind::indirect_branch ||
                                  prior.flow == FlowKind::return_ || prior.flow == FlowKind::exception_return);
}

namespace {

// The overlays that may define the reference's target: a known entry in its state,
// or (strictly) a push of LR, or (loosely, not for pointers) an image start or code
// after a flow end, from which only code is reached.
std::vector<s32> overlay_candidates(const Explorer& e, const OverlayReference& ref, bool strict) {
  std::vector<s32> candidates;
  for (size_t j = 0; j < e.images.images.size(); ++j) {
    const ProgramImage& img = e.images.images[j];
    if (img.overlay < 0 || !img.holds(ref.target)) continue;
    const s32 image = s32(j);
    const auto known = e.entry_index.find(image_key(image, ref.target));
    if (known != e.entry_index.end() && known->second == ref.thumb) {
      candidates.push_back(image);
      continue;
    }
    bool start = is_push_of_lr(img, ref.target, ref.thumb);
    if (!start && !strict && ref.kind != EntryKind::pointer) start = follows_a_flow_end(img, ref.target, ref.thumb);
    if (start && e.reaches_only_code(image, ref.target, ref.thumb)) candidates.push_back(image);
  }
  return candidates;
}

}  // namespace

bool Explorer::resolve_overlay_references() {
  overlay_resolved.resize(overlay_refs.size(), false);
  for (int pass = 0; pass < 2; ++pass) {
    const bool strict = pass == 0;
    bool resolved_any = false;
    for (size_t k = 0; k < overlay_refs.size(); ++k) {
      if (overlay_resolved[k]) continue;
      const OverlayReference ref = overlay_refs[k];
      const std::vector<s32> candidates = overlay_candidates(*this, ref, strict);
      if (strict && candidates.empty()) continue;
      overlay_resolved[k] = true;
      resolved_any = true;
      for (const s32 c : candidates) add_entry(c, ref.target, ref.thumb, ref.kind, ref.site_image, ref.site);
      if (!(ref.kind == EntryKind::pointer && candidates.empty()))
        result.overlay_references.push_back({ref.site_image, ref.site, ref.site_thumb,
                                             std::string(entry_kind_name(ref.kind)),
                                             ref.target | (ref.thumb ? 1u : 0u)});
    }
    if (resolved_any) return true;
  }
  return false;
}

Explored Explorer::run() {
  for (;;) {
    ++result.iterations;
    if (result.iterations > kIterationLimit) fail("code exploration did not converge");
    drain_worklist();
    const size_t known = result.entries.size();
    result.io_sites.clear();
    result.irq_handlers.clear();
    result.return_points.clear();
    constant_target_sites.clear();
    call_via_sites.clear();
    track_registers();
    if (!worklist.empty() || result.entries.size() != known) continue;
    if (bound_calls_by_value_flow()) continue;
    pointer_scan();
    if (result.entries.size() != known) continue;
    if (resolve_overlay_references()) continue;
    // The switches the followed values bind come before the gap scan: their cases claim
    // the literals and tables that the scan would otherwise walk as code.
    recheck_thumb_tables();
    if (bound_tables_by_value_flow()) continue;
    for (;;) {
      const bool added = gap_scan();
      drain_worklist();
      if (!added) break;
    }
    if (result.entries.size() != known) continue;
    break;
  }
  confirm_value_bounds();
  confirm_far_jumps();
  finish();
  return std::move(result);
}

void Explorer::finish() {
  recheck_thumb_tables();
  find_unclaimed_code();
  for (size_t i = 0; i < decoded.size(); ++i) {
    auto& out = result.instructions[i];
    for (const auto& [address, instruction] : decoded[i]) out.emplace(address, instruction);
  }
  sort_and_dedupe(result.outside_targets);
  sort_and_dedupe(result.overlay_references);
  sort_and_dedupe(result.conflicts);
  sort_and_dedupe(result.undefined_instructions);
  sort_and_dedupe(result.return_points);

  for (const Finding& f : result.overlay_references) result.overlay_definitions[f.value];
  for (const ExploredEntry& e : result.entries) {
    const ProgramImage& img = images.images[size_t(e.image)];
    if (img.overlay < 0) continue;
    const auto it = result.overlay_definitions.find(e.address | (e.thumb ? 1u : 0u));
    if (it != result.overlay_definitions.end()) it->second.push_back(img.overlay);
  }
  for (auto& [target, overlays] : result.overlay_definitions) {
    std::sort(overlays.begin(), overlays.end());
    overlays.erase(std::unique(overlays.begin(), overlays.end()), overlays.end());
  }

  for (size_t i = 0; i < result.instructions.size(); ++i) {
    for (const auto& [address, d] : result.instructions[i]) {
      if (d.flow != FlowKind::indirect_branch && d.flow != FlowKind::indirect_call) continue;
      const u64 key = image_key(s32(i), address);
      if (resolved_sites.contains(key) || constant_target_sites.contains(key)) continue;
      std::string text = d.flow == FlowKind::indirect_call ? "indirect call" : "indirect branch";
      if (d.table_shape != TableShape::none) text += " (unbounded table)";
      result.unresolved_transfers.push_back({s32(i), address, d.thumb, std::move(text), 0});
    }
  }
}

Explored explore(const ImageSet& images, const std::vector<EntryPoint>& entry_points) {
  Explorer explorer(images);
  for (const EntryPoint& entry : entry_points) {
    const u32 address = entry.address & ~1u;
    const s32 image = images.find_image(entry.cpu, address, -1);
    if (image < 0 || images.images[size_t(image)].kind == ImageKind::data)
      fail("invalid {} {} at 0x{:08x}", cpu_name(entry.cpu), entry_kind_name(entry.kind), entry.address);
    explorer.add_entry(image, address, (entry.address & 1) != 0, entry.kind, -1, 0);
  }
  for (size_t j = 0; j < images.images.size(); ++j) {
    const ProgramImage& img = images.images[j];
    if (img.overlay < 0) continue;
    const s32 image = s32(j);
    for (u64 w = img.sinit_start; w < img.sinit_end; w += 4) {
      const u64 end = u64(img.base) + img.size;
      if (w < img.base || w - img.base >= img.size || img.sinit_end > end || (img.sinit_end - w) % 4 != 0)
        fail("bad initializer table in {}", image_name(img));
      explorer.mark(image, u32(w), 4, Claim::table, u32(w), false);
      const u32 word = le32(img.bytes.data() + (w - img.base));
      if (word != 0) explorer.add_reference(image, u32(w), false, word & ~1u, (word & 1) != 0, EntryKind::sinit);
    }
  }
  return explorer.run();
}

}  // namespace mvale
