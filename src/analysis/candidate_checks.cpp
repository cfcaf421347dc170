// Whether unreferenced bytes are a function: the candidate walk, the code-only
// walk, and the pointer and gap scans built on them.
#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_set>

#include "analysis/case_helpers.h"
#include "analysis/explorer_state.h"
#include "common/bytes.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kMaxCandidateInstructions = 4000;
constexpr size_t kMaxReachWalk = 20000;
constexpr int kPointerNeighbours = 8;

bool is_code(Claim c) { return c == Claim::arm_code || c == Claim::thumb_code; }

// Halfword-indexed marks for one walk, reused between walks: a walk sets marks of
// its own generation, so starting a walk clears nothing.
struct WalkMarks {
  std::vector<u32> walked;   // a halfword of a walked instruction
  std::vector<u32> literal;  // a halfword of a word taken as a literal
  u32 generation = 0;

  void start(size_t halfwords) {
    if (walked.size() < halfwords) {
      walked.assign(halfwords, 0);
      literal.assign(halfwords, 0);
      generation = 0;
    }
    if (++generation == 0) {
      std::fill(walked.begin(), walked.end(), 0);
      std::fill(literal.begin(), literal.end(), 0);
      generation = 1;
    }
  }
};

// The walk of one candidate, in ARM or Thumb state: each step names the rule the
// candidate breaks, or returns an empty reason to go on.
class CandidateWalk {
 public:
  CandidateWalk(const ImageSet& images, const std::vector<std::vector<Claim>>& claims, const EntryPredicate& is_entry,
                s32 i, u32 x, bool thumb)
      : images_(images),
        claims_(claims),
        is_entry_(is_entry),
        i_(i),
        x_(x),
        thumb_(thumb),
        code_(thumb ? Claim::thumb_code : Claim::arm_code),
        img_(images.images[size_t(i)]),
        v5_(img_.cpu == Cpu::arm9) {}

  CandidateResult run();

 private:
  enum class Visit : u8 { decode, skip, reject };

  Claim claim_of(s32 image, u32 address) const {
    const ProgramImage& holder = images_.images[size_t(image)];
    return claims_[size_t(image)][(address - holder.base) / 2];
  }
  u32 half_index(u32 address) const { return (address - img_.base) / 2; }
  bool walked(u32 address) const { return marks_->walked[half_index(address)] == generation_; }
  CandidateResult reject(std::string_view reason) const {
    CandidateResult out = running_;
    out.ok = false;
    out.reason = reason;
    return out;
  }
  Visit visit(u32 a, std::string_view& reason);
  std::string_view second_half(u32 a);
  std::string_view count(const DecodedInstruction& d, u32 a);
  std::string_view check_literal(const DecodedInstruction& d);
  std::string_view follow(const DecodedInstruction& d);
  std::string_view final_checks() const;

  const ImageSet& images_;
  const std::vector<std::vector<Claim>>& claims_;
  const EntryPredicate& is_entry_;
  const s32 i_;
  const u32 x_;
  const bool thumb_;
  const Claim code_;  // the claim of a known entry's code in the walk's state
  const ProgramImage& img_;
  const bool v5_;
  WalkMarks* marks_ = nullptr;
  u32 generation_ = 0;
  std::vector<u32> stack_;
  CandidateResult running_;
  u32 lowest_conditional_ = 0xFFFFFFFF;
  u32 lowest_flags_ = 0xFFFFFFFF;
};

// Whether the instruction at `a` is walked: inside the image, not yet walked, no
// literal of this walk, unclaimed (a known entry in the walk's state ends the
// walk's path there). An ARM instruction is its whole word; a Thumb one its first
// halfword, the second half of a BL is checked once decoded.
CandidateWalk::Visit CandidateWalk::visit(u32 a, std::string_view& reason) {
  const u32 size = thumb_ ? 2 : 4;
  // Literal words lie in this image, so an address outside it is neither walked nor a literal.
  if (a < img_.base || a - img_.base >= img_.size || u64(a) + size > u64(img_.base) + img_.size) {
    reason = "runs past the image";
    return Visit::reject;
  }
  if (walked(a)) return Visit::skip;
  if (marks_->literal[half_index(a)] == generation_) {
    reason = "branch into a literal";
    return Visit::reject;
  }
  const Claim first = claim_of(i_, a);
  const Claim second = thumb_ ? Claim::none : claim_of(i_, a + 2);
  if (first == Claim::none && second == Claim::none) {
    for (u32 h = 0; h < size; h += 2) marks_->walked[half_index(a + h)] = generation_;
    return Visit::decode;
  }
  // Only a branch reaches a Thumb candidate's known entries (checked in follow): compilers
  // do not let one Thumb function run into the next, data often does.
  if (!thumb_ && a != x_ && is_entry_(i_, a) && first == code_) return Visit::skip;
  reason = "runs into code, a literal or a table that is already marked";
  return Visit::reject;
}

// The second halfword of a Thumb BL: in the image, unclaimed, no literal, not walked.
std::string_view CandidateWalk::second_half(u32 a) {
  const u32 h = a + 2;
  if (u64(h) + 2 > u64(img_.base) + img_.size) return "runs past the image";
  if (marks_->literal[half_index(h)] == generation_) return "branch into a literal";
  if (walked(h) || claim_of(i_, h) != Claim::none) return "runs into code, a literal or a table that is already marked";
  marks_->walked[half_index(h)] = generation_;
  return {};
}

std::string_view CandidateWalk::count(const DecodedInstruction& d, u32 a) {
  if (d.flow == FlowKind::undefined) return "undefined word";
  if (d.flow == FlowKind::trap || d.irregular) return "trap or lone Thumb half";
  // LSLS R0, R0, #0: no compiler's instruction, the zero fill after strings and tables.
  if (thumb_ && d.raw == 0) return "zero fill";
  if (d.coprocessor && !(v5_ && d.cp_register_transfer && d.cp_number == 15)) return "coprocessor instruction";
  ++running_.instructions;
  if (d.cond != condition::al) {
    ++running_.conditionals;
    lowest_conditional_ = std::min(lowest_conditional_, a);
  }
  if (d.sets_flags) lowest_flags_ = std::min(lowest_flags_, a);
  running_.last_address = std::max(running_.last_address, a);
  if (running_.instructions > kMaxCandidateInstructions) return "longer than any function";
  return {};
}

std::string_view CandidateWalk::check_literal(const DecodedInstruction& d) {
  if (!d.literal) return {};
  const u32 aligned = d.literal_width < 4 ? d.literal_address & ~1u : d.literal_address & ~3u;
  const s32 r = images_.find_image(img_.cpu, aligned, i_);
  if (r < 0) return "a literal outside every image";
  const ProgramImage& holder = images_.images[size_t(r)];
  for (u32 o = 0; o < d.literal_width; o += 2) {
    const u32 h = aligned + o;
    if (!holder.holds(h)) return "literal runs past the image";
    if (is_code(claim_of(r, h))) return "a literal on code";
    if (r == i_) {
      // The literal's whole word joins the literal set.
      const u32 word = h & ~3u;
      for (u32 k = word; k < word + 4; k += 2) {
        if (!img_.holds(k)) continue;
        if (walked(k)) return "a literal on candidate code";
        marks_->literal[half_index(k)] = generation_;
        running_.last_literal = std::max(running_.last_literal, k);
      }
    }
  }
  return {};
}

// Calls must go to known functions (or the overlay region); branches stay in code of
// this candidate in the walk's state or go to a known function.
std::string_view CandidateWalk::follow(const DecodedInstruction& d) {
  if (d.flow == FlowKind::call) {
    bool in_overlay_region = false;
    const s32 r = images_.find_image(img_.cpu, d.target, i_, &in_overlay_region);
    if (!in_overlay_region && !(r >= 0 && is_entry_(r, d.target))) {
      if (r == i_ && !d.target_thumb && (d.target & 3) == 0) {
        running_.call_target = d.target;
      } else if (r == i_ && thumb_ && d.target_thumb) {
        running_.call_target = d.target;
        running_.call_target_thumb = true;
      }
      return "call to something that is not a known function";
    }
  } else if (d.flow == FlowKind::branch) {
    const s32 r = images_.find_image(img_.cpu, d.target, i_);
    if (r == i_) {
      if (d.target_thumb != thumb_) return thumb_ ? "branch to ARM state" : "branch to Thumb state";
      if (claim_of(i_, d.target) == Claim::none) {
        stack_.push_back(d.target);
      } else if (!(is_entry_(i_, d.target) && claim_of(i_, d.target) == code_)) {
        return "branch into the middle of code";
      }
    } else {
      bool in_overlay_region = false;
      images_.find_image(img_.cpu, d.target, i_, &in_overlay_region);
      if (!(r >= 0 && is_entry_(r, d.target)) && !in_overlay_region) return "branch to no known function";
    }
  }
  if (d.falls_through()) stack_.push_back(d.address + d.size);
  return {};
}

std::string_view CandidateWalk::final_checks() const {
  if (running_.instructions == 0) return "empty";
  if (running_.conditionals != 0 && lowest_conditional_ <= lowest_flags_)
    return "a conditional instruction before any sets the flags";
  if (u64(running_.conditionals) * 10 > u64(running_.instructions) * 6)
    return "too many conditional instructions for compiler output";
  return {};
}

CandidateResult CandidateWalk::run() {
  if (x_ & (thumb_ ? 1 : 3)) return reject("misaligned");
  thread_local WalkMarks marks;
  marks.start((u64(img_.size) + 1) / 2);
  marks_ = &marks;
  generation_ = marks.generation;
  stack_ = {x_};
  while (!stack_.empty()) {
    const u32 a = stack_.back();
    stack_.pop_back();
    std::string_view reason;
    const Visit v = visit(a, reason);
    if (v == Visit::skip) continue;
    if (v == Visit::reject) return reject(reason);
    DecodedInstruction d;
    try {
      decode_instruction(d, img_.bytes, img_.base, a, thumb_, v5_);
    } catch (const Failure&) {
      return reject("undecodable");
    }
    if (thumb_ && d.size == 4) reason = second_half(a);
    if (reason.empty()) reason = count(d, a);
    if (reason.empty()) reason = check_literal(d);
    if (reason.empty()) reason = follow(d);
    if (!reason.empty()) return reject(reason);
  }
  const std::string_view reason = final_checks();
  if (!reason.empty()) return reject(reason);
  return running_;
}

}  // namespace

CandidateResult check_candidate(const ImageSet& images, const std::vector<std::vector<Claim>>& claims,
                                const EntryPredicate& is_entry, s32 i, u32 x, bool thumb) {
  return CandidateWalk(images, claims, is_entry, i, x, thumb).run();
}

bool Explorer::reaches_only_code(s32 r, u32 t, bool s) const {
  const ProgramImage& img = images.images[size_t(r)];
  const bool v5 = armv5(r);
  std::vector<FlowPoint> stack{{t, s}};
  std::unordered_set<u32> visited;
  while (!stack.empty() && visited.size() < kMaxReachWalk) {
    const FlowPoint point = stack.back();
    stack.pop_back();
    const u32 a = point.address;
    const bool u = point.thumb;
    if (!visited.insert(a).second) continue;
    if (!img.holds(a)) return false;
    const Claim c = claim_at(r, a);
    if (c == Claim::literal || c == Claim::table) return false;
    if (is_code(c)) {
      if (c != (u ? Claim::thumb_code : Claim::arm_code) || !decoded_at(r, a)) return false;
      continue;
    }
    DecodedInstruction d;
    try {
      decode_instruction(d, img.bytes, img.base, a, u, v5);
    } catch (const Failure&) {
      return false;
    }
    if (d.flow == FlowKind::trap || d.flow == FlowKind::undefined || d.irregular) return false;
    if (d.size == 4 && u && img.holds(a + 2) && claim_at(r, a + 2) != Claim::none) return false;
    switch (d.flow) {
      case FlowKind::normal:
      case FlowKind::call:
      case FlowKind::indirect_call:
      case FlowKind::swi: stack.push_back({a + d.size, u}); break;
      case FlowKind::branch:
        if (img.holds(d.target)) stack.push_back({d.target, d.target_thumb});
        if (d.conditional()) stack.push_back({a + d.size, u});
        break;
      default:
        if (d.conditional()) stack.push_back({a + d.size, u});
        break;
    }
  }
  return stack.empty();
}

namespace {

// Whether the word at offset `o` of image i sits among plausible code pointers of
// the resident images in the word's state (bit 0): a run of at least three, two of
// them known entries.
bool among_code_pointers(const Explorer& e, s32 i, u64 o) {
  const ProgramImage& img = e.images.images[size_t(i)];
  int run = 1;
  int known = 0;
  const u32 state = le32(img.bytes.data() + o) & 1;
  auto plausible = [&](u64 neighbour) {
    const u32 word = le32(img.bytes.data() + neighbour);
    if ((word & 1) != state) return false;
    const u32 v = word & ~1u;
    if (!img.holds(img.base + u32(neighbour))) return false;
    const s32 holder = e.images.find_image(img.cpu, v, i);
    if (holder < 0 || e.images.images[size_t(holder)].overlay >= 0 ||
        e.images.images[size_t(holder)].kind == ImageKind::data)
      return false;
    ++run;
    if (e.is_entry(holder, v)) ++known;
    return true;
  };
  for (int k = 1; k <= kPointerNeighbours && o >= 4 * u64(k); ++k) {
    if (!plausible(o - 4 * u64(k))) break;
  }
  for (int k = 1; k <= kPointerNeighbours && o + 4 * u64(k) + 4 <= img.size; ++k) {
    if (!plausible(o + 4 * u64(k))) break;
  }
  return run >= 3 && known >= 2;
}

bool is_thumb_padding(const ProgramImage& img, u32 a) {
  const u16 h = le16(img.bytes.data() + (a - img.base));
  return h == 0x46C0 || h == 0x0000;  // MOV R8, R8 or zero fill
}

// Whether a Thumb function may start at `t` of image i as compilers lay functions
// out: no padding there, and before it, past any padding, the image's start, bytes
// already claimed (but not the filler after a BX PC), the code and literals of the
// candidate accepted before (`literals_end`), or, when `after_unknown_code`, an
// unclaimed instruction that ends the flow. Code after an unknown flow end is as
// often a function's middle as a function, so the gap scan does not take it.
bool starts_like_thumb_function(const Explorer& e, s32 i, u32 t, u32 literals_end, bool after_unknown_code) {
  const ProgramImage& img = e.images.images[size_t(i)];
  if (!img.holds(t) || u64(t - img.base) + 2 > img.size || is_thumb_padding(img, t)) return false;
  u32 p = t;
  while (p > img.base && e.claim_at(i, p - 2) == Claim::none && is_thumb_padding(img, p - 2)) p -= 2;
  if (p == img.base) return true;
  if (le16(img.bytes.data() + (p - 2 - img.base)) == 0x4778) return false;  // BX PC
  if (e.claim_at(i, p - 2) != Claim::none) return true;
  if (literals_end != 0 && p - 2 <= literals_end) return true;
  return after_unknown_code && follows_a_flow_end(img, p, true);
}

// A Thumb candidate walk from `t`: an entry when it accepts; when it fails only on a
// call into unknown Thumb code of its image that looks like a function start, that
// callee when its own walk accepts (the caller can pass once it is known).
bool try_thumb_candidate(Explorer& e, s32 r, u32 t, EntryKind kind, s32 from_image, u32 from,
                         const EntryPredicate& entry, CandidateResult* verdict = nullptr) {
  const CandidateResult result = check_candidate(e.images, e.result.claims, entry, r, t, true);
  if (verdict) *verdict = result;
  if (result.ok) {
    e.add_entry(r, t, true, kind, from_image, from);
    return true;
  }
  const u32 callee = result.call_target;
  if (callee == 0 || !result.call_target_thumb || e.is_entry(r, callee)) return false;
  if (e.claim_at(r, callee) != Claim::none) return false;
  // The linker's BX PC veneer into ARM code (a call out of Thumb code that only a function
  // not known yet makes): a function of its own, unless it leads to a case helper (the BL
  // is a switch then).
  const ProgramImage& img = e.images.images[size_t(r)];
  if (img.holds(callee) && u64(callee - img.base) + 2 <= img.size &&
      le16(img.bytes.data() + (callee - img.base)) == 0x4778 &&
      find_case_helper(e.images, img.cpu, r, callee) == CaseHelper::none) {
    e.add_entry(r, callee, true, EntryKind::gap, -1, 0);
    return true;
  }
  if (!starts_like_thumb_function(e, r, callee, 0, true)) return false;
  if (!check_candidate(e.images, e.result.claims, entry, r, callee, true).ok) return false;
  e.add_entry(r, callee, true, EntryKind::gap, -1, 0);
  return true;
}

// One word that is no code: a reference into the overlay region, a pointer to a
// push of LR, an ARM pointer among others, or a Thumb pointer among others or
// loaded by code as a literal, to code a candidate walk accepts.
void scan_pointer_word(Explorer& e, s32 i, u64 o, const EntryPredicate& entry) {
  const ProgramImage& img = e.images.images[size_t(i)];
  const u32 w = le32(img.bytes.data() + o);
  const u32 site = img.base + u32(o);
  const bool s = (w & 1) != 0;
  const u32 t = w & ~1u;
  bool in_overlay_region = false;
  const s32 r = e.images.find_image(img.cpu, t, i, &in_overlay_region);
  if (r < 0 && in_overlay_region) {
    if (((w & 1) || (w & 3) == 0) && e.overlay_pointer_words.insert(image_key(i, u32(o))).second)
      e.add_reference(i, site, false, t, s, EntryKind::pointer);
    return;
  }
  if (r < 0 || e.images.images[size_t(r)].kind == ImageKind::data || e.is_entry(r, t)) return;
  if (e.claim_at(r, t) != Claim::none) {
    // A pointer to where control enters decoded code in the pointer's state: an entry,
    // though a branch of its image joined it to another body (bodies may share code).
    const DecodedInstruction* d = e.decoded_at(r, t);
    const bool word_is_table = img.holds(site) && e.claim_at(i, site) == Claim::table;
    if (d && d->thumb == s && (s || (t & 3) == 0) && !word_is_table && e.block_starts[size_t(r)].contains(t))
      e.add_entry(r, t, s, EntryKind::pointer, i, site);
    return;
  }
  if (is_push_of_lr(e.images.images[size_t(r)], t, s)) {
    if (e.reaches_only_code(r, t, s)) {
      e.add_entry(r, t, s, EntryKind::pointer, i, site);
    } else if (e.push_lr_rejected.insert(image_key(r, w)).second) {
      e.result.push_lr_rejects.push_back({i, site, s, "starts with a push of LR but does not decode cleanly", w});
    }
    return;
  }
  if (s) {
    if ((e.claim_at(i, site) == Claim::literal || among_code_pointers(e, i, o)) &&
        starts_like_thumb_function(e, r, t, 0, true))
      try_thumb_candidate(e, r, t, EntryKind::pointer, i, site, entry);
    return;
  }
  if (among_code_pointers(e, i, o) && check_candidate(e.images, e.result.claims, entry, r, t).ok)
    e.add_entry(r, t, false, EntryKind::pointer, i, site);
}

// The code a vtable slot names in its state (bit 0), when the word is such a pointer into
// a code image of the CPU: the image and the address without the state bit.
std::optional<std::pair<s32, u32>> slot_target(const Explorer& e, Cpu cpu, s32 near, u32 word) {
  const bool thumb = (word & 1) != 0;
  const u32 t = word & ~1u;
  if (!thumb && (t & 3) != 0) return std::nullopt;
  const s32 r = e.images.find_image(cpu, t, near);
  if (r < 0 || e.images.images[size_t(r)].kind == ImageKind::data) return std::nullopt;
  const Claim c = e.claim_at(r, t);
  if (c != Claim::none && c != (thumb ? Claim::thumb_code : Claim::arm_code)) return std::nullopt;
  return std::pair{r, t};
}

// A C++ vtable at `v` (its first slot, where objects' vptrs point) in image i: an
// offset-to-top (0 or a small negative multiple of 4) and an RTTI word (0 without RTTI,
// else a pointer) before it, then slots naming code. Every slot's code must be a known
// entry or pass a candidate walk; then each becomes an entry.
void scan_vtable(Explorer& e, s32 i, u32 v, const EntryPredicate& entry) {
  constexpr u32 kMaxSlots = 256;
  const ProgramImage& img = e.images.images[size_t(i)];
  if ((v & 3) != 0 || v - img.base < 8 || u64(v - img.base) + 4 > img.size) return;
  const auto word = [&](u32 a) { return le32(img.bytes.data() + (a - img.base)); };
  const s32 offset_to_top = s32(word(v - 8));
  if (offset_to_top > 0 || offset_to_top < -0x10000 || (offset_to_top & 3) != 0) return;
  const u32 rtti = word(v - 4);
  if (rtti != 0 && e.images.find_image(img.cpu, rtti, i) < 0) return;
  std::vector<std::tuple<s32, u32, bool>> slots;
  for (u32 a = v; slots.size() < kMaxSlots && u64(a - img.base) + 4 <= img.size; a += 4) {
    if (e.claim_at(i, a) != Claim::none) break;
    const auto target = slot_target(e, img.cpu, i, word(a));
    if (!target) break;
    slots.emplace_back(target->first, target->second, (word(a) & 1) != 0);
  }
  if (slots.empty()) return;
  for (const auto& [r, t, thumb] : slots) {
    if (!e.is_entry(r, t) && !check_candidate(e.images, e.result.claims, entry, r, t, thumb).ok) return;
  }
  for (const auto& [r, t, thumb] : slots) e.add_entry(r, t, thumb, EntryKind::pointer, i, v);
}

// The addresses that words outside code hold (literals, data), of the images of each CPU:
// where a vtable's first slot is, its objects' vptrs or the constructors' literals point.
std::set<std::pair<Cpu, u32>> pointed_words(const Explorer& e) {
  std::set<std::pair<Cpu, u32>> out;
  for (size_t idx = 0; idx < e.images.images.size(); ++idx) {
    const ProgramImage& img = e.images.images[idx];
    const auto& claims = e.result.claims[idx];
    for (u64 o = 0; o + 4 <= img.size; o += 4) {
      if (is_code(claims[o / 2]) || is_code(claims[o / 2 + 1])) continue;
      const u32 w = le32(img.bytes.data() + o);
      if ((w & 3) == 0 && w != 0) out.emplace(img.cpu, w);
    }
  }
  return out;
}

}  // namespace

void Explorer::pointer_scan() {
  const EntryPredicate entry = [this](s32 image, u32 address) { return is_entry(image, address); };
  for (size_t idx = 0; idx < images.images.size(); ++idx) {
    const ProgramImage& img = images.images[idx];
    if (img.size < 4) continue;
    for (u64 o = 0; o + 4 <= img.size; o += 4) {
      const auto& claims = result.claims[idx];
      if (is_code(claims[o / 2]) || is_code(claims[o / 2 + 1])) continue;
      scan_pointer_word(*this, s32(idx), o, entry);
    }
  }
  // C++ vtables, which only their objects' vptrs and the constructors name.
  for (const auto& [cpu, v] : pointed_words(*this)) {
    const s32 i = images.find_image(cpu, v, -1);
    if (i >= 0 && images.images[size_t(i)].kind != ImageKind::data && claim_at(i, v) == Claim::none)
      scan_vtable(*this, i, v, entry);
  }
}

// The verdict of a candidate walk from each word of the image, where it is
// certain without walking: the walk runs through plain instructions (unclaimed,
// decodable, flow normal, no literal, no coprocessor: nothing it follows or
// rejects on its own) and then either exceeds any function's length, meets a word
// that rejects whatever walk reaches it, or stops at a known ARM entry, where the
// final checks decide on the run's counts. Such a walk has no call target.
std::vector<QuickVerdict> Explorer::quick_verdicts(s32 i) const {
  const ProgramImage& img = images.images[size_t(i)];
  const bool v5 = armv5(i);
  const u32 words = img.size / 4;
  std::vector<u32> runs(words + 1, 0);
  enum class End : u8 { rejects, known_entry, walk_on };
  std::vector<End> ends(words + 1, End::rejects);  // past the last whole word: "runs past the image"
  // Per word of a run: conditional instructions from it to the run's end, and the
  // first conditional and first flag-setting word at or after it.
  std::vector<u32> conditionals(words + 1, 0), first_conditional(words + 1, ~0u), first_flags(words + 1, ~0u);
  for (u32 w = words; w-- > 0;) {
    const u32 a = img.base + 4 * w;
    const Claim first = claim_at(i, a);
    if (first != Claim::none || claim_at(i, a + 2) != Claim::none) {
      ends[w] = is_entry(i, a) && first == Claim::arm_code ? End::known_entry : End::rejects;
      continue;
    }
    DecodedInstruction d;
    try {
      decode_instruction(d, img.bytes, img.base, a, false, v5);
    } catch (const Failure&) {
      continue;
    }
    const bool refused = d.flow == FlowKind::undefined || d.flow == FlowKind::trap || d.irregular ||
                         (d.coprocessor && !(v5 && d.cp_register_transfer && d.cp_number == 15));
    ends[w] = refused ? End::rejects : End::walk_on;
    if (d.flow != FlowKind::normal || d.irregular || d.literal || d.coprocessor) continue;
    runs[w] = runs[w + 1] + 1;
    const bool conditional = d.cond != condition::al;
    conditionals[w] = conditionals[w + 1] + (conditional ? 1 : 0);
    first_conditional[w] = conditional ? w : first_conditional[w + 1];
    first_flags[w] = d.sets_flags ? w : first_flags[w + 1];
  }
  std::vector<QuickVerdict> verdicts(words + 1);
  for (u32 w = 0; w < words; ++w) {
    const u32 n = runs[w];
    if (n > kMaxCandidateInstructions || (n > 0 && ends[w + n] == End::rejects)) {
      verdicts[w].kind = QuickVerdict::reject;
    } else if (n > 0 && ends[w + n] == End::known_entry) {
      const u32 c = conditionals[w] - conditionals[w + n];
      const bool accepted = (c == 0 || first_conditional[w] > first_flags[w]) && u64(c) * 10 <= u64(n) * 6;
      verdicts[w].kind = accepted ? QuickVerdict::accept : QuickVerdict::reject;
      verdicts[w].last_address = img.base + 4 * (w + n - 1);
    }
  }
  return verdicts;
}

namespace {

// The states a gap's functions may have, from the code nearest it before and after,
// past literals and tables: ARM between ARM code, Thumb between Thumb code (or Thumb
// code and the image's end), both between the two.
struct GapStates {
  bool arm = true;
  bool thumb = false;
};

GapStates gap_states(const std::vector<Claim>& claims, u64 begin, u64 end) {
  constexpr u64 kLook = 64;
  Claim before = Claim::none;
  Claim after = Claim::none;
  for (u64 h = begin, n = 0; h-- > 0 && n < kLook; ++n) {
    if (is_code(claims[h])) {
      before = claims[h];
      break;
    }
  }
  for (u64 h = end, n = 0; h < claims.size() && n < kLook; ++h, ++n) {
    if (is_code(claims[h])) {
      after = claims[h];
      break;
    }
  }
  GapStates states;
  states.thumb = before == Claim::thumb_code || after == Claim::thumb_code;
  states.arm = !states.thumb || before == Claim::arm_code || after == Claim::arm_code;
  return states;
}

// A push of LR at a word after data (a string or a table ends there): where a function
// starts after another object's data, as a link that puts each object's data after its
// code lays it out; a section starts at least word-aligned.
bool prologue_after_data(const ProgramImage& img, u32 a) {
  if (a - img.base < 2 || (a & 3) != 0) return false;
  return le16(img.bytes.data() + (a - img.base) - 2) != 0x4778 && is_push_of_lr(img, a, true);
}

// One image's gap scan. Nothing it does claims bytes, so the claims stay those at its start.
class ImageGapScan {
 public:
  ImageGapScan(Explorer& explorer, s32 image)
      : e_(explorer),
        i_(image),
        img_(explorer.images.images[size_t(image)]),
        claims_(explorer.result.claims[size_t(image)]),
        quick_(explorer.quick_verdicts(image)),
        entry_([&explorer](s32 im, u32 address) { return explorer.is_entry(im, address); }) {}

  bool run() {
    const u64 halfwords = claims_.size();
    for (u64 h = 0; h < halfwords;) {
      if (claims_[h] != Claim::none) {
        ++h;
        continue;
      }
      u64 end = h;
      while (end < halfwords && claims_[end] == Claim::none) ++end;
      const u32 g = img_.base + u32(h * 2);
      const u64 e = u64(img_.base) + std::min<u64>(end * 2, img_.size);
      const GapStates states = gap_states(claims_, h, end);
      if (states.thumb) {
        scan_thumb(g, e, states.arm);
      } else {
        scan_arm(g, e);
      }
      h = end;
    }
    return added_;
  }

 private:
  // An ARM candidate at a word of the gap; returns the extent an accepted one covers.
  u32 try_arm(u32 candidate) {
    const QuickVerdict& known = quick_[(candidate - img_.base) / 4];
    if (known.kind == QuickVerdict::reject) return 0;
    CandidateResult verdict;
    if (known.kind == QuickVerdict::accept) {
      verdict.last_address = known.last_address;
    } else {
      verdict = check_candidate(e_.images, e_.result.claims, entry_, i_, candidate);
    }
    if (verdict.ok) {
      e_.add_entry(i_, candidate, false, EntryKind::gap, -1, 0);
      added_ = true;
      return verdict.last_address + 2;
    }
    if (verdict.call_target != 0 && !e_.is_entry(i_, verdict.call_target) &&
        check_candidate(e_.images, e_.result.claims, entry_, i_, verdict.call_target).ok) {
      e_.add_entry(i_, verdict.call_target, false, EntryKind::gap, -1, 0);
      added_ = true;
    }
    return 0;
  }

  void scan_arm(u32 g, u64 e) {
    u32 extent = 0;
    for (u64 k = (u64(g) + 3) & ~u64(3); k + 4 <= e; k += 4) {
      const u32 candidate = u32(k);
      if (candidate <= extent || e_.is_entry(i_, candidate)) continue;
      extent = std::max(extent, try_arm(candidate));
    }
  }

  // Next to Thumb code a function may start at any halfword: Thumb first, then ARM at
  // words where ARM code borders the gap too. A Thumb candidate covers its code and the
  // literals it loads.
  void scan_thumb(u32 g, u64 e, bool arm_too) {
    u32 extent = 0;
    u32 literals_end = 0;
    for (u64 k = g; k + 2 <= e; k += 2) {
      const u32 candidate = u32(k);
      if (candidate <= extent || e_.is_entry(i_, candidate)) continue;
      if (starts_like_thumb_function(e_, i_, candidate, literals_end, false) || prologue_after_data(img_, candidate)) {
        CandidateResult verdict;
        added_ |= try_thumb_candidate(e_, i_, candidate, EntryKind::gap, -1, 0, entry_, &verdict);
        if (verdict.ok) {
          extent = std::max(verdict.last_address, verdict.last_literal);
          literals_end = extent;
          continue;
        }
      }
      if (arm_too && (candidate & 3) == 0 && k + 4 <= e) extent = std::max(extent, try_arm(candidate));
    }
  }

  Explorer& e_;
  const s32 i_;
  const ProgramImage& img_;
  const std::vector<Claim>& claims_;
  const std::vector<QuickVerdict> quick_;
  const EntryPredicate entry_;
  bool added_ = false;
};

}  // namespace

bool Explorer::gap_scan() {
  bool added = false;
  for (size_t idx = 0; idx < images.images.size(); ++idx) {
    if (images.images[idx].kind == ImageKind::data) continue;
    added |= ImageGapScan(*this, s32(idx)).run();
  }
  return added;
}

namespace {

// Where a function may start inside unclaimed bytes, as compilers and linkers lay them
// out: the start of the bytes past any padding (but not the filler after a BX PC), or
// after a zero byte that ends a string, a table or the fill before an aligned function.
bool may_start_here(const ProgramImage& img, u32 run_start, u32 a, bool thumb) {
  const u8* bytes = img.bytes.data() + (a - img.base);
  if (a - img.base >= 2 && le16(bytes - 2) == 0x4778) return false;  // BX PC
  if (a == run_start || (thumb && prologue_after_data(img, a))) return true;
  if (!thumb && (a & 3) != 0) return false;
  return bytes[-1] == 0;
}

// Whether the straight line from `a` to `last` holds a way out a function takes: a return
// (through the link, a pop of PC, or a BX of a register just popped), or a branch beyond
// it (a tail call). A walk of data that ends only in a transfer through some other
// register is a table that happens to decode.
bool leaves_like_a_function(const ProgramImage& img, u32 a, u32 last, bool thumb, bool v5) {
  u16 popped = 0;
  for (u32 at = a; at <= last;) {
    DecodedInstruction d;
    try {
      decode_instruction(d, img.bytes, img.base, at, thumb, v5);
    } catch (const Failure&) {
      return false;
    }
    if (d.flow == FlowKind::return_) return true;
    if (d.flow == FlowKind::indirect_branch && d.target_register < 15 && ((popped >> d.target_register) & 1))
      return true;
    if (d.flow == FlowKind::branch && !d.conditional() && (d.target < a || d.target > last)) return true;
    popped = d.block && d.load && d.base == 13 ? d.register_list : 0;
    at += d.size;
  }
  return false;
}

}  // namespace

namespace {

using Spans = std::vector<std::pair<u32, u32>>;  // [start, last] of unclaimed code

// The unclaimed bytes [h, end) (halfwords) of image i: the code-looking spans they hold.
void unclaimed_spans(const Explorer& e, s32 i, u64 h, u64 end, const EntryPredicate& entry, std::vector<Finding>& found,
                     Spans& spans) {
  const ProgramImage& img = e.images.images[size_t(i)];
  const std::vector<Claim>& claims = e.result.claims[size_t(i)];
  u32 run_start = img.base + u32(h * 2);
  const u64 run_end = u64(img.base) + std::min<u64>(end * 2, img.size);
  while (run_start + 2 <= run_end && is_thumb_padding(img, run_start)) run_start += 2;
  const GapStates states = gap_states(claims, h, end);
  const auto code_at = [&](u32 a, bool thumb) -> std::optional<CandidateResult> {
    if (thumb ? !states.thumb : (!states.arm || (a & 3) != 0 || u64(a) + 4 > run_end)) return std::nullopt;
    if (!may_start_here(img, run_start, a, thumb) || (thumb && is_thumb_padding(img, a))) return std::nullopt;
    const CandidateResult walk = check_candidate(e.images, e.result.claims, entry, i, a, thumb);
    // A prologue whose walk fails only on a call of code no one else calls is code too.
    if (!walk.ok && walk.call_target != 0 && is_push_of_lr(img, a, thumb)) return walk;
    if (!walk.ok || !leaves_like_a_function(img, a, walk.last_address, thumb, e.armv5(i))) return std::nullopt;
    return walk;
  };
  u32 extent = 0;
  for (u64 a = run_start; a + 2 <= run_end; a += 2) {
    if (a <= extent) continue;
    for (const bool thumb : {true, false}) {
      const auto walk = code_at(u32(a), thumb);
      if (!walk) continue;
      found.push_back({i, u32(a), thumb, thumb ? "Thumb" : "ARM", walk->last_address});
      spans.emplace_back(u32(a), walk->last_address);
      extent = std::max(walk->last_address, walk->last_literal);
      break;
    }
  }
}

// The words of any image of the CPU, outside code, whose value falls in a span of image i.
void pointers_into(const Explorer& e, s32 i, const Spans& spans, std::vector<Finding>& found) {
  const ProgramImage& img = e.images.images[size_t(i)];
  for (size_t jdx = 0; jdx < e.images.images.size(); ++jdx) {
    const ProgramImage& holder = e.images.images[jdx];
    if (holder.cpu != img.cpu) continue;
    for (u64 o = 0; o + 4 <= holder.size; o += 4) {
      const Claim c = e.result.claims[jdx][o / 2];
      if (is_code(c)) continue;
      const u32 w = le32(holder.bytes.data() + o);
      const u32 t = w & ~1u;
      if (!img.holds(t)) continue;
      const auto it = std::upper_bound(spans.begin(), spans.end(), std::pair{t, ~0u});
      if (it == spans.begin() || t > std::prev(it)->second) continue;
      if (s32(jdx) != i && e.images.find_image(img.cpu, t, s32(jdx)) != i) continue;
      found.push_back({s32(jdx), holder.base + u32(o), false, "pointer", w});
    }
  }
}

}  // namespace

// After the exploration: the unclaimed bytes a candidate walk accepts as a function, and
// the words that point into them. What no function claims is not translated: a call
// that reaches it stops the run, so each one is a finding of its own.
void Explorer::find_unclaimed_code() {
  const EntryPredicate entry = [this](s32 image, u32 address) { return is_entry(image, address); };
  Spans spans;
  for (size_t idx = 0; idx < images.images.size(); ++idx) {
    if (images.images[idx].kind == ImageKind::data) continue;
    const std::vector<Claim>& claims = result.claims[idx];
    spans.clear();
    for (u64 h = 0; h < claims.size();) {
      if (claims[h] != Claim::none) {
        ++h;
        continue;
      }
      u64 end = h;
      while (end < claims.size() && claims[end] == Claim::none) ++end;
      unclaimed_spans(*this, s32(idx), h, end, entry, result.unclaimed_code, spans);
      h = end;
    }
    if (spans.empty()) continue;
    std::sort(spans.begin(), spans.end());
    pointers_into(*this, s32(idx), spans, result.pointers_into_unclaimed_code);
  }
}

}  // namespace mvale
