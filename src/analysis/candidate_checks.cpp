// Whether unreferenced bytes are a function: the candidate walk, the code-only
// walk, and the pointer and gap scans built on them.
#include <unordered_set>

#include "analysis/explorer_state.h"
#include "common/bytes.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kMaxCandidateInstructions = 4000;
constexpr size_t kMaxReachWalk = 20000;
constexpr int kPointerNeighbours = 8;

bool is_code(Claim c) { return c == Claim::arm_code || c == Claim::thumb_code; }

// Word-indexed marks for one walk, reused between walks: a walk sets marks of its
// own generation, so starting a walk clears nothing.
struct WalkMarks {
  std::vector<u32> walked;
  std::vector<u32> literal;
  u32 generation = 0;

  void start(size_t words) {
    if (walked.size() < words) {
      walked.assign(words, 0);
      literal.assign(words, 0);
      generation = 0;
    }
    if (++generation == 0) {
      std::fill(walked.begin(), walked.end(), 0);
      std::fill(literal.begin(), literal.end(), 0);
      generation = 1;
    }
  }
};

void set_candidate_result(const CandidateResult& running, CandidateResult& out, std::string_view reason) {
  out = running;
  out.ok = false;
  out.reason = reason;
}

}  // namespace

CandidateResult check_candidate(const ImageSet& images, const std::vector<std::vector<Claim>>& claims,
                                const EntryPredicate& is_entry, s32 i, u32 x) {
  CandidateResult running;
  CandidateResult out;
  if (x & 3) {
    set_candidate_result(running, out, "misaligned");
    return out;
  }
  const ProgramImage& img = images.images[size_t(i)];
  const bool v5 = img.cpu == Cpu::arm9;
  auto claim_of = [&](s32 image, u32 address) {
    const ProgramImage& holder = images.images[size_t(image)];
    return claims[size_t(image)][(address - holder.base) / 2];
  };
  std::vector<u32> stack{x};
  thread_local WalkMarks marks;
  marks.start((u64(img.size) + 3) / 4);
  const u32 generation = marks.generation;
  auto word_index = [&](u32 address) { return (address - img.base) / 4; };
  u32 lowest_conditional = 0xFFFFFFFF;
  u32 lowest_flags = 0xFFFFFFFF;
  auto reject = [&](std::string_view reason) {
    set_candidate_result(running, out, reason);
    return out;
  };
  while (!stack.empty()) {
    const u32 a = stack.back();
    stack.pop_back();
    // Literal words lie in this image, so an address outside it is neither walked nor a literal.
    if (a < img.base || a - img.base >= img.size || u64(a) + 4 > u64(img.base) + img.size)
      return reject("runs past the image");
    u32& walked = marks.walked[word_index(a)];
    if (walked == generation) continue;
    walked = generation;
    if (marks.literal[word_index(a)] == generation) return reject("branch into a literal");
    const Claim first = claim_of(i, a);
    const Claim second = claim_of(i, a + 2);
    if (first != Claim::none || second != Claim::none) {
      if (a != x && is_entry(i, a) && first == Claim::arm_code) continue;
      return reject("runs into code, a literal or a table that is already marked");
    }
    DecodedInstruction d;
    try {
      decode_instruction(d, img.bytes, img.base, a, false, v5);
    } catch (const Failure&) {
      return reject("undecodable");
    }
    if (d.flow == FlowKind::undefined) return reject("undefined word");
    if (d.flow == FlowKind::trap || d.irregular) return reject("trap or lone Thumb half");
    if (d.coprocessor && !(v5 && d.cp_register_transfer && d.cp_number == 15)) return reject("coprocessor instruction");
    ++running.instructions;
    if (d.cond != condition::al) {
      ++running.conditionals;
      lowest_conditional = std::min(lowest_conditional, a);
    }
    if (d.sets_flags) lowest_flags = std::min(lowest_flags, a);
    running.last_address = std::max(running.last_address, a);
    if (running.instructions > kMaxCandidateInstructions) return reject("longer than any function");
    if (d.literal) {
      const u32 aligned = d.literal_width < 4 ? d.literal_address & ~1u : d.literal_address & ~3u;
      const s32 r = images.find_image(img.cpu, aligned, i);
      if (r < 0) return reject("a literal outside every image");
      const ProgramImage& holder = images.images[size_t(r)];
      for (u32 o = 0; o < d.literal_width; o += 2) {
        const u32 h = aligned + o;
        if (!holder.holds(h)) return reject("literal runs past the image");
        if (is_code(claim_of(r, h))) return reject("a literal on code");
        if (r == i) {
          const u32 word = h & ~3u;
          if (marks.walked[word_index(word)] == generation) return reject("a literal on candidate code");
          marks.literal[word_index(word)] = generation;
        }
      }
    }
    if (d.flow == FlowKind::call) {
      bool in_overlay_region = false;
      const s32 r = images.find_image(img.cpu, d.target, i, &in_overlay_region);
      if (!in_overlay_region && !(r >= 0 && is_entry(r, d.target))) {
        if (r == i && !d.target_thumb && (d.target & 3) == 0) running.call_target = d.target;
        return reject("call to something that is not a known function");
      }
    } else if (d.flow == FlowKind::branch) {
      const s32 r = images.find_image(img.cpu, d.target, i);
      if (r == i) {
        if (d.target_thumb) return reject("branch to Thumb state");
        if (claim_of(i, d.target) == Claim::none) {
          stack.push_back(d.target);
        } else if (!(is_entry(i, d.target) && claim_of(i, d.target) == Claim::arm_code)) {
          return reject("branch into the middle of code");
        }
      } else {
        bool in_overlay_region = false;
        images.find_image(img.cpu, d.target, i, &in_overlay_region);
        if (!(r >= 0 && is_entry(r, d.target)) && !in_overlay_region) return reject("branch to no known function");
      }
    }
    if (d.falls_through()) stack.push_back(a + 4);
  }
  if (running.instructions == 0) return reject("empty");
  if (running.conditionals != 0 && lowest_conditional <= lowest_flags)
    return reject("a conditional instruction before any sets the flags");
  if (u64(running.conditionals) * 10 > u64(running.instructions) * 6)
    return reject("too many conditional instructions for compiler output");
  return running;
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

void Explorer::pointer_scan() {
  const EntryPredicate entry = [this](s32 image, u32 address) { return is_entry(image, address); };
  for (size_t idx = 0; idx < images.images.size(); ++idx) {
    const s32 i = s32(idx);
    const ProgramImage& img = images.images[idx];
    if (img.size < 4) continue;
    auto word_at = [&](u64 o) { return le32(img.bytes.data() + o); };
    for (u64 o = 0; o + 4 <= img.size; o += 4) {
      const auto& claims = result.claims[idx];
      if (is_code(claims[o / 2]) || is_code(claims[o / 2 + 1])) continue;
      const u32 w = word_at(o);
      const bool s = (w & 1) != 0;
      const u32 t = w & ~1u;
      bool in_overlay_region = false;
      const s32 r = images.find_image(img.cpu, t, i, &in_overlay_region);
      if (r < 0 && in_overlay_region) {
        if ((w & 1) || (w & 3) == 0) {
          if (overlay_pointer_words.insert(site_key(i, u32(o))).second)
            add_reference(i, img.base + u32(o), false, t, s, EntryKind::pointer);
        }
        continue;
      }
      if (r < 0 || images.images[size_t(r)].kind == "data" || is_entry(r, t) || claim_at(r, t) != Claim::none)
        continue;
      const ProgramImage& target_image = images.images[size_t(r)];
      if (is_push_of_lr(target_image, t, s)) {
        if (reaches_only_code(r, t, s)) {
          add_entry(r, t, s, EntryKind::pointer, i, img.base + u32(o));
        } else if (push_lr_rejected.insert(site_key(r, w)).second) {
          result.push_lr_rejects.push_back(
              {i, img.base + u32(o), s, "starts with a push of LR but does not decode cleanly", w});
        }
        continue;
      }
      if (s) continue;
      int run = 1;
      int known = 0;
      auto plausible = [&](u64 neighbour) {
        const u32 v = word_at(neighbour);
        if (v & 1) return false;
        if (!img.holds(img.base + u32(neighbour))) return false;
        const s32 holder = images.find_image(img.cpu, v, i);
        if (holder < 0 || images.images[size_t(holder)].overlay >= 0 || images.images[size_t(holder)].kind == "data")
          return false;
        ++run;
        if (is_entry(holder, v)) ++known;
        return true;
      };
      for (int k = 1; k <= kPointerNeighbours && o >= u64(4 * k); ++k) {
        if (!plausible(o - 4 * u64(k))) break;
      }
      for (int k = 1; k <= kPointerNeighbours && o + 4 * u64(k) + 4 <= img.size; ++k) {
        if (!plausible(o + 4 * u64(k))) break;
      }
      if (run >= 3 && known >= 2 && check_candidate(images, result.claims, entry, r, t).ok)
        add_entry(r, t, false, EntryKind::pointer, i, img.base + u32(o));
    }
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
    if (n > kMaxCandidateInstructions) {
      verdicts[w].kind = QuickVerdict::reject;
    } else if (n > 0 && ends[w + n] == End::rejects) {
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

bool Explorer::gap_scan() {
  const EntryPredicate entry = [this](s32 image, u32 address) { return is_entry(image, address); };
  bool added = false;
  for (size_t idx = 0; idx < images.images.size(); ++idx) {
    const s32 i = s32(idx);
    const ProgramImage& img = images.images[idx];
    if (img.kind == "data") continue;
    // Nothing this pass does claims bytes, so the claims stay those at its start.
    const std::vector<Claim>& claims = result.claims[idx];
    const u64 halfwords = claims.size();
    const std::vector<QuickVerdict> quick = quick_verdicts(i);
    for (u64 h = 0; h < halfwords;) {
      if (claims[h] != Claim::none) {
        ++h;
        continue;
      }
      u64 end = h;
      while (end < halfwords && claims[end] == Claim::none) ++end;
      const u32 g = img.base + u32(h * 2);
      const u64 e = u64(img.base) + std::min<u64>(end * 2, img.size);
      u32 extent = 0;
      for (u64 k = (u64(g) + 3) & ~u64(3); k + 4 <= e; k += 4) {
        const u32 candidate = u32(k);
        if (candidate <= extent || is_entry(i, candidate)) continue;
        const QuickVerdict& known = quick[(candidate - img.base) / 4];
        if (known.kind == QuickVerdict::reject) continue;
        CandidateResult verdict;
        if (known.kind == QuickVerdict::accept) {
          verdict.last_address = known.last_address;
        } else {
          verdict = check_candidate(images, result.claims, entry, i, candidate);
        }
        if (verdict.ok) {
          add_entry(i, candidate, false, EntryKind::gap, -1, 0);
          added = true;
          extent = verdict.last_address;
        } else if (verdict.call_target != 0 && !is_entry(i, verdict.call_target)) {
          if (check_candidate(images, result.claims, entry, i, verdict.call_target).ok) {
            add_entry(i, verdict.call_target, false, EntryKind::gap, -1, 0);
            added = true;
          }
        }
      }
      h = end;
    }
  }
  return added;
}

}  // namespace mvale
