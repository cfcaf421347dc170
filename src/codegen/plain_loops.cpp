// The plain copy of a function's loops: the loop bodies once more, for record pointers
// in ordinary memory and a word-aligned stack pointer, where their accesses need no
// test of the base and no rotation.
#include <array>
#include <format>

#include "codegen/emitter.h"

namespace mvale {

namespace {

// Beyond this many instructions in its loops a function keeps one copy; below this many
// accesses without a test, or one in more than this many instructions copied, too.
constexpr size_t kPlainCopyLimit = 256;
constexpr int kPlainCopyLeast = 3;
constexpr size_t kPlainCopyDensity = 6;

std::string label(char kind, u32 address) { return std::format("{}_{:08x}", kind, address); }

// The text with each "goto L_x" whose x is in `region` turned into "goto F_x".
std::string into_plain_copy(const std::string& text, const FunctionSlots& code, const std::vector<bool>& region) {
  static constexpr std::string_view kGoto = "goto L_";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(kGoto); at != std::string::npos; at = text.find(kGoto, at + kGoto.size())) {
    const size_t digits = at + kGoto.size();
    if (digits + 8 > text.size()) break;
    const u32 target = static_cast<u32>(std::stoul(text.substr(digits, 8), nullptr, 16));
    const int index = code.slot_index(target);
    if (index < 0 || !region[static_cast<size_t>(index)]) continue;
    out.append(text, from, digits - 2 - from);
    out += 'F';
    from = digits - 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

bool FunctionEmitter::plain_through(u32 base, u32 width) const {
  if (!in_plain_copy_ || !offset_from_base(rec())) return false;
  const u16 bit = static_cast<u16>(1u << base);
  return (plain_->word_bases & bit) != 0 || (width == 2 && (plain_->half_bases & bit) != 0);
}

bool FunctionEmitter::plain_stack_word() const {
  return in_plain_copy_ && plain_->aligned_stack && stack_word_access(rec());
}

std::string FunctionEmitter::plain_condition(u16 registers, bool stack) const {
  std::string text;
  auto add = [&](const std::string& term) { text += (text.empty() ? "" : " && ") + term; };
  for (u32 n = 0; n < 15; ++n) {
    const u16 bit = static_cast<u16>(1u << n);
    if ((registers & plain_->word_bases & bit) != 0) {
      add(std::format("plain_base(r{})", n));
    } else if ((registers & plain_->half_bases & bit) != 0) {
      add(std::format("plain_half_base(r{})", n));
    }
  }
  if (stack && plain_->aligned_stack) add("(r13 & 3u) == 0");
  return text;
}

// Loops whose accesses through one register outnumber its writes there get the copy;
// a register written by an instruction that also branches inside the function is never
// assumed (its check could not come before the branch).
void FunctionEmitter::plan_plain_copy() {
  if (test_mode_) return;
  const size_t n = code_.slots.size();
  const SlotLoops loops = slot_loops(code_);
  PlainCopy plan;
  plan.region.assign(n, false);
  size_t size = 0;
  for (const auto& [head_address, sources] : loops.back_edges) {
    const int head = slot_index(head_address);
    if (head < 0) continue;
    const std::vector<bool> body = natural_loop(loops.flow, head, sources);
    if (!body[static_cast<size_t>(head)]) continue;
    plan.heads.insert(head_address);
    for (size_t i = 0; i < n; ++i) plan.region[i] = plan.region[i] || body[i];
  }
  for (size_t i = 0; i < n; ++i) size += plan.region[i] ? 1 : 0;
  if (size == 0 || size > kPlainCopyLimit) return;

  std::array<int, 16> uses{}, writes{};
  u16 words = 0, unsafe = 0;
  int stack_uses = 0, stack_writes = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!plan.region[i]) continue;
    const InstructionSlot& slot = code_.slots[i];
    const InstructionRecord& r = slot.record;
    if (offset_from_base(r)) {
      ++uses[r.rn];
      if (r.width == 4) words |= static_cast<u16>(1u << r.rn);
    }
    if (stack_word_access(r)) ++stack_uses;
    const u16 written = slot.registers_written | slot.registers_written_after_call;
    for (u32 k = 0; k < 16; ++k) {
      if (written & (1u << k)) ++writes[k];
    }
    if (written & (1u << 13)) ++stack_writes;
    const int next = slot.falls_through ? slot_index(slot.address + slot.decoded->size) : -1;
    bool only_next = true;
    for (int s : slot.successors) only_next = only_next && s == next;
    if (!only_next) unsafe |= slot.calls_out ? 0xFFFF : written;
  }
  for (u32 k = 0; k < 15; ++k) {
    const u16 bit = static_cast<u16>(1u << k);
    if (k == 13 || uses[k] <= writes[k] || (unsafe & bit) != 0) continue;
    if (words & bit) {
      plan.word_bases |= bit;
    } else {
      plan.half_bases |= bit;
    }
  }
  plan.aligned_stack = stack_uses > stack_writes && (unsafe & (1u << 13)) == 0;
  // What the copy saves against what it costs to compile: at least a few tests, and one
  // in every few instructions copied.
  int saved = plan.aligned_stack ? stack_uses : 0;
  for (u32 k = 0; k < 15; ++k) {
    if ((plan.word_bases | plan.half_bases) & (1u << k)) saved += uses[k];
  }
  if (saved < kPlainCopyLeast || static_cast<size_t>(saved) * kPlainCopyDensity < size) return;

  plain_ = std::move(plan);
  // The checked copy's labels where the plain one leaves for it.
  for (size_t i = 0; i < n; ++i) {
    if (!plain_->region[i]) continue;
    const InstructionSlot& slot = code_.slots[i];
    const int next = slot.falls_through ? slot_index(slot.address + slot.decoded->size) : -1;
    if (next >= 0 && (!plain_->region[static_cast<size_t>(next)] || !check_after(slot).empty())) {
      plain_->exits.insert(slot.address + slot.decoded->size);
    }
  }
}

// The test after an instruction of the plain copy of what it may have changed.
std::string FunctionEmitter::check_after(const InstructionSlot& slot) const {
  const u16 written = slot.calls_out ? 0xFFFF : slot.registers_written | slot.registers_written_after_call;
  return plain_condition(written & (plain_->word_bases | plain_->half_bases), (written & (1u << 13)) != 0);
}

void FunctionEmitter::emit_plain_copy() {
  const PlainCopy& plan = *plain_;
  emit::Stats scratch;  // the copy is counted once, as the checked one
  emit::Stats* counted = stats_;
  stats_ = &scratch;
  in_plain_copy_ = true;
  for (size_t i = 0; i < code_.slots.size(); ++i) {
    if (!plan.region[i]) continue;
    const InstructionSlot& slot = code_.slots[i];
    if (labels_.contains(slot.address)) body_ += label('F', slot.address) + ":;\n";
    body_ += into_plain_copy(slot_text(static_cast<int>(i)), code_, plan.region);
    const int next = slot.falls_through ? slot_index(slot.address + slot.decoded->size) : -1;
    if (next < 0) continue;
    const std::string check = check_after(slot);
    const u32 next_address = slot.address + slot.decoded->size;
    if (!check.empty()) {
      body_ += std::format("    if (G_UNLIKELY(!({}))) goto {};\n", check, label('L', next_address));
    }
    if (!plan.region[static_cast<size_t>(next)]) body_ += std::format("    goto {};\n", label('L', next_address));
  }
  in_plain_copy_ = false;
  stats_ = counted;
}

}  // namespace mvale
