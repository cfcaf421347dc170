// Register values followed forward through straight-line code: IRQ handlers,
// constant transfer targets, explicit return addresses and I/O sites.
#include <algorithm>
#include <bit>

#include "analysis/explorer_state.h"
#include "common/bytes.h"
#include "cpu/layout.h"

namespace mvale {
namespace {

struct Register {
  u32 value = 0;
  bool known = false;
  u8 cond = condition::al;
};

// The registers of one image followed through its decoded instructions in address order.
class RegisterTracker {
 public:
  RegisterTracker(Explorer& explorer, size_t idx)
      : explorer_(explorer),
        idx_(idx),
        image_(s32(idx)),
        img_(explorer.images.images[idx]),
        arm9_(img_.cpu == Cpu::arm9) {}

  void run();

 private:
  std::optional<u32> usable(const DecodedInstruction& x, u8 r) const {
    if (r > 15 || !regs_[r].known) return std::nullopt;
    if (regs_[r].cond != condition::al && regs_[r].cond != x.cond) return std::nullopt;
    return regs_[r].value;
  }
  std::optional<u32> operand(const DecodedInstruction& x, u8 r) const {
    if (r == kNoRegister) return std::nullopt;
    if (r == 15) return x.address + (x.thumb ? 4 : 8);
    return usable(x, r);
  }
  void carry_over(const DecodedInstruction* p, const DecodedInstruction& x);
  void note_access(const DecodedInstruction& x);
  void note_irq_vector_store(const DecodedInstruction& x, u32 address);
  std::optional<u32> computed_value(const DecodedInstruction& x, u8& destination) const;
  void note_register_target(const DecodedInstruction& x, std::optional<u32> value);
  void note_call_via(const DecodedInstruction& x);
  void note_explicit_return(const DecodedInstruction& x);
  void invalidate(const DecodedInstruction& x);

  Explorer& explorer_;
  size_t idx_;
  s32 image_;
  const ProgramImage& img_;
  bool arm9_;
  Register regs_[16];
};

// 1. Continuity with the preceding instruction: a call forgets the scratch registers
// and the conditional values, a break in the straight line forgets everything.
void RegisterTracker::carry_over(const DecodedInstruction* p, const DecodedInstruction& x) {
  const u32 a = x.address;
  const bool carries = p && p->address + p->size == a && p->thumb == x.thumb && p->falls_through() &&
                       !explorer_.block_starts[idx_].contains(a) && p->flow != FlowKind::swi &&
                       !explorer_.return_sites.contains(image_key(image_, p->address));
  if (!carries) {
    for (Register& r : regs_) r.known = false;
    return;
  }
  if (p->flow != FlowKind::call && p->flow != FlowKind::indirect_call) return;
  for (int r = 0; r < 16; ++r) {
    const bool scratch = r <= 3 || r == 12 || r == 14;
    if (scratch || (r != 15 && regs_[r].cond != condition::al)) regs_[r].known = false;
  }
}

// 2. A memory access through a known base: its I/O sites and stores to the IRQ vector.
void RegisterTracker::note_access(const DecodedInstruction& x) {
  if (!x.access || x.literal) return;
  const std::optional<u32> base = operand(x, x.base);
  if (!base) return;
  u32 address = *base;
  bool exact = true;
  u32 words = 1;
  u8 width = x.width;
  if (x.block) {
    address = *base + u32(x.offset);
    words = u32(std::popcount(x.register_list));
    width = 4;
  } else {
    if (x.pre_index) {
      if (x.offset_register == kNoRegister) {
        address = *base + u32(x.offset);
      } else {
        std::optional<u32> off = operand(x, x.offset_register);
        if (off && x.offset_shift == 3 && x.offset_shift_amount == 0) off.reset();
        if (off) {
          const u32 shifted = shift_constant(*off, x.offset_shift, x.offset_shift_amount);
          address = x.add_offset ? *base + shifted : *base - shifted;
        } else {
          exact = false;
        }
      }
    }
    if (width == 8) {
      words = 2;
      width = 4;
    } else if (!arm9_ && x.signed_load && width == 2 && (address & 1)) {
      width = 1;
    }
  }
  address &= ~u32(width - 1);
  for (u32 k = 0; k < words; ++k) {
    const u32 at = address + 4 * k;
    if (!is_io(at)) continue;
    explorer_.result.io_sites.push_back({image_, x.address, x.thumb, at, x.load, width, exact});
    if (x.swap) explorer_.result.io_sites.push_back({image_, x.address, x.thumb, at, false, width, exact});
  }
  if (exact && width == 4 && !x.block && !x.load) note_irq_vector_store(x, address);
}

void RegisterTracker::note_irq_vector_store(const DecodedInstruction& x, u32 address) {
  const bool vector = arm9_ ? address == 0x027C3FFC : (address == 0x03FFFFFC || address == 0x0380FFFC);
  if (!vector) return;
  const std::optional<u32> handler = operand(x, x.data_register);
  if (!handler || *handler == 0) return;
  explorer_.result.irq_handlers.push_back({image_, x.address, x.thumb, "store to the IRQ vector", *handler});
  explorer_.add_reference(image_, x.address, x.thumb, *handler & ~1u, (*handler & 1) != 0, EntryKind::irq_handler);
}

// 3. The value x computes, and the register it goes to.
std::optional<u32> RegisterTracker::computed_value(const DecodedInstruction& x, u8& destination) const {
  destination = kNoRegister;
  if (x.literal && x.literal_width == 4 && x.data_register != kNoRegister) {
    destination = x.data_register;
    return explorer_.images.read_word(image_, x.literal_address);
  }
  if (x.value_op == ValueOp::none || x.value_rd == kNoRegister) return std::nullopt;
  destination = x.value_rd;
  std::optional<u32> second;
  if (x.value_rm == kNoRegister) {
    second = u32(x.value_imm);
  } else if (const auto rm = operand(x, x.value_rm)) {
    second = shift_constant(*rm, x.value_shift, x.value_shift_amount);
  }
  const std::optional<u32> first = operand(x, x.value_rn);
  const bool unary = x.value_op == ValueOp::move || x.value_op == ValueOp::not_;
  if (!second || !(unary || x.value_rn == kNoRegister || first)) return std::nullopt;
  return fold_value(x.value_op, first.value_or(0), *second);
}

bool is_plain_indirect(const DecodedInstruction& x) {
  return (x.flow == FlowKind::indirect_branch || x.flow == FlowKind::indirect_call) && !x.literal &&
         x.table_shape == TableShape::none;
}

// 4. An indirect transfer through a register of known value goes to a constant target.
void RegisterTracker::note_register_target(const DecodedInstruction& x, std::optional<u32> value) {
  std::optional<u32> target;
  bool thumb = x.thumb;
  if (x.target_register == kNoRegister) {
    if (x.value_rd == 15) target = value;
  } else {
    target = operand(x, x.target_register);
    if (target) thumb = (*target & 1) != 0;
  }
  if (!target) return;
  explorer_.constant_target_sites.insert(image_key(image_, x.address));
  explorer_.add_reference(image_, x.address, x.thumb, thumb ? *target & ~1u : *target & ~3u, thumb,
                          EntryKind::register_target);
}

// 4b. A call through a call-via stub goes where the stub's register points, as a BLX
// of that register would.
void RegisterTracker::note_call_via(const DecodedInstruction& x) {
  const std::optional<u8> reg = explorer_.call_via_register(image_, x);
  if (!reg) return;
  const std::optional<u32> target = operand(x, *reg);
  if (!target) return;
  const bool thumb = (*target & 1) != 0;
  explorer_.call_via_sites.insert(image_key(image_, x.address));
  explorer_.add_reference(image_, x.address, x.thumb, thumb ? *target & ~1u : *target & ~3u, thumb,
                          EntryKind::register_target);
}

// 5. An indirect branch with a constant LR that is not the next instruction: the code
// at LR is where the callee returns to.
void RegisterTracker::note_explicit_return(const DecodedInstruction& x) {
  const u32 a = x.address;
  const auto lr = usable(x, 14);
  if (!lr || (*lr & ~1u) == a + x.size) return;
  const bool lr_thumb = (*lr & 1) != 0;
  const u32 r = lr_thumb ? *lr & ~1u : *lr & ~3u;
  if (explorer_.return_sites.insert(image_key(image_, a)).second) {
    bool in_overlay_region = false;
    const s32 holder = explorer_.images.find_image(img_.cpu, r, image_, &in_overlay_region);
    if (holder == image_) {
      explorer_.block_starts[idx_].insert(r);
      explorer_.worklist.push_back({image_, r, lr_thumb});
    } else if (holder >= 0 || in_overlay_region) {
      explorer_.add_reference(image_, a, x.thumb, r, lr_thumb, EntryKind::register_target);
    }
  }
  explorer_.result.return_points.push_back({image_, a, x.thumb, "LR is a constant", r | (lr_thumb ? 1u : 0u)});
}

// 6. What x writes, and what its flags or a mode change make uncertain, is no longer known.
void RegisterTracker::invalidate(const DecodedInstruction& x) {
  for (int r = 0; r < 16; ++r) {
    if ((x.writes >> r) & 1) regs_[r].known = false;
    if (x.sets_flags && regs_[r].cond != condition::al) regs_[r].known = false;
    if (r >= 8 && x.writes_control) regs_[r].known = false;
  }
}

void RegisterTracker::run() {
  std::vector<u32> addresses;
  addresses.reserve(explorer_.decoded[idx_].size());
  for (const auto& [address, instruction] : explorer_.decoded[idx_]) addresses.push_back(address);
  std::sort(addresses.begin(), addresses.end());
  const DecodedInstruction* previous = nullptr;
  for (const u32 a : addresses) {
    const DecodedInstruction& x = explorer_.decoded[idx_].at(a);
    carry_over(previous, x);
    note_access(x);
    u8 destination = kNoRegister;
    const std::optional<u32> value = computed_value(x, destination);
    if (x.flow == FlowKind::call) note_call_via(x);
    if (is_plain_indirect(x)) {
      note_register_target(x, value);
      if (x.flow == FlowKind::indirect_branch) note_explicit_return(x);
    }
    invalidate(x);
    // 7. Recording.
    if (value && destination != 15 && destination != kNoRegister && (!x.conditional() || !x.sets_flags))
      regs_[destination] = {*value, true, x.cond};
    previous = &x;
  }
}

}  // namespace

// GCC's .Lcall_via_rN after the function, the library's _call_via_rN, or the BX Rn that
// ends another function: a stub's whole body is the BX. LR, SP and PC are no stub's register.
std::optional<u8> Explorer::call_via_register(s32 image, const DecodedInstruction& call) const {
  if (!call.thumb || call.size != 4 || call.flow != FlowKind::call || !call.target_thumb) return std::nullopt;
  const ProgramImage& site = images.images[size_t(image)];
  const s32 holder = images.find_image(site.cpu, call.target, image);
  if (holder < 0) return std::nullopt;
  const ProgramImage& img = images.images[size_t(holder)];
  if (u64(call.target - img.base) + 2 > img.size) return std::nullopt;
  const u16 h = le16(img.bytes.data() + (call.target - img.base));
  const u8 reg = u8((h >> 3) & 15);
  if ((h & 0xFF87) != 0x4700 || reg > 12) return std::nullopt;
  return reg;
}

void Explorer::track_registers() {
  for (size_t idx = 0; idx < images.images.size(); ++idx) RegisterTracker(*this, idx).run();
}

}  // namespace mvale
