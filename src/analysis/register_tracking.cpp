// Register values followed forward through straight-line code: IRQ handlers,
// constant transfer targets, explicit return addresses and I/O sites.
#include <algorithm>
#include <bit>

#include "analysis/explorer_state.h"
#include "cpu/layout.h"

namespace mvale {
namespace {

struct Register {
  u32 value = 0;
  bool known = false;
  u8 cond = 14;
};

u32 apply_shift(u32 value, u8 shift, u8 amount) {
  switch (shift) {
    case 0: return amount >= 32 ? 0 : value << amount;
    case 1: return amount >= 32 ? 0 : value >> amount;
    case 2: return u32(s32(value) >> std::min<u8>(amount, 31));
    default: return std::rotr(value, amount % 32);
  }
}

}  // namespace

void Explorer::track_registers() {
  for (size_t idx = 0; idx < images.images.size(); ++idx) {
    const s32 image = s32(idx);
    const ProgramImage& img = images.images[idx];
    const bool arm9 = img.cpu == Cpu::arm9;
    std::vector<u32> addresses;
    addresses.reserve(decoded[idx].size());
    for (const auto& [address, instruction] : decoded[idx]) addresses.push_back(address);
    std::sort(addresses.begin(), addresses.end());

    Register regs[16];
    const DecodedInstruction* previous = nullptr;
    for (const u32 a : addresses) {
      const DecodedInstruction& x = decoded[idx].at(a);
      const u32 pc = a + (x.thumb ? 4 : 8);
      auto usable = [&](u8 r) -> std::optional<u32> {
        if (r > 15 || !regs[r].known) return std::nullopt;
        if (regs[r].cond != 14 && regs[r].cond != x.cond) return std::nullopt;
        return regs[r].value;
      };
      auto operand = [&](u8 r) -> std::optional<u32> {
        if (r == kNoRegister) return std::nullopt;
        if (r == 15) return pc;
        return usable(r);
      };

      // 1. Continuity with the preceding instruction.
      const DecodedInstruction* p = previous;
      const bool carries = p && p->address + p->size == a && p->thumb == x.thumb && p->falls_through() &&
                           !block_starts[idx].contains(a) && p->flow != FlowKind::swi &&
                           !return_sites.contains(site_key(image, p->address));
      if (carries) {
        if (p->flow == FlowKind::call || p->flow == FlowKind::indirect_call) {
          for (int r = 0; r < 16; ++r) {
            const bool scratch = r <= 3 || r == 12 || r == 14;
            if (scratch || (r != 15 && regs[r].cond != 14)) regs[r].known = false;
          }
        }
      } else {
        for (Register& r : regs) r.known = false;
      }

      // 2. Memory accesses.
      if (x.access && !x.literal) {
        const std::optional<u32> base = operand(x.base);
        if (base) {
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
                std::optional<u32> off = operand(x.offset_register);
                if (off && x.offset_shift == 3 && x.offset_shift_amount == 0) off.reset();
                if (off) {
                  const u32 shifted = apply_shift(*off, x.offset_shift, x.offset_shift_amount);
                  address = x.add_offset ? *base + shifted : *base - shifted;
                } else {
                  exact = false;
                }
              }
            }
            if (width == 8) {
              words = 2;
              width = 4;
            } else if (!arm9 && x.signed_load && width == 2 && (address & 1)) {
              width = 1;
            }
          }
          address &= ~u32(width - 1);
          for (u32 k = 0; k < words; ++k) {
            const u32 at = address + 4 * k;
            if (!is_io(at)) continue;
            result.io_sites.push_back({image, a, x.thumb, at, x.load, width, exact});
            if (x.swap) result.io_sites.push_back({image, a, x.thumb, at, false, width, exact});
          }
          const bool vector = arm9 ? address == 0x027C3FFC : (address == 0x03FFFFFC || address == 0x0380FFFC);
          if (exact && width == 4 && !x.block && !x.load && vector) {
            const std::optional<u32> handler = operand(x.transfer_reg);
            if (handler && *handler != 0) {
              result.irq_handlers.push_back({image, a, x.thumb, "store to the IRQ vector", *handler});
              add_reference(image, a, x.thumb, *handler & ~1u, (*handler & 1) != 0, EntryKind::irq_handler);
            }
          }
        }
      }

      // 3. The value x computes.
      std::optional<u32> value;
      u8 destination = kNoRegister;
      if (x.literal && x.literal_width == 4 && x.transfer_reg != kNoRegister) {
        value = images.read_word(image, x.literal_address);
        destination = x.transfer_reg;
      } else if (x.value_op != ValueOp::none && x.value_rd != kNoRegister) {
        destination = x.value_rd;
        std::optional<u32> second;
        if (x.value_rm == kNoRegister) {
          second = u32(x.value_imm);
        } else if (const auto rm = operand(x.value_rm)) {
          second = apply_shift(*rm, x.value_shift, x.value_shift_amount);
        }
        const std::optional<u32> first = operand(x.value_rn);
        const bool unary = x.value_op == ValueOp::move || x.value_op == ValueOp::not_;
        if (second && (unary || x.value_rn == kNoRegister || first)) {
          const u32 b = *second;
          const u32 f = first.value_or(0);
          switch (x.value_op) {
            case ValueOp::move: value = b; break;
            case ValueOp::not_: value = ~b; break;
            case ValueOp::add: value = f + b; break;
            case ValueOp::sub: value = f - b; break;
            case ValueOp::reverse_sub: value = b - f; break;
            case ValueOp::and_: value = f & b; break;
            case ValueOp::or_: value = f | b; break;
            case ValueOp::xor_: value = f ^ b; break;
            case ValueOp::bic: value = f & ~b; break;
            case ValueOp::none: break;
          }
        }
      }

      const bool plain_indirect = (x.flow == FlowKind::indirect_branch || x.flow == FlowKind::indirect_call) &&
                                  !x.literal && x.table_shape == TableShape::none;
      // 4. Register targets.
      if (plain_indirect) {
        std::optional<u32> target;
        bool thumb = x.thumb;
        if (x.transfer_register == kNoRegister) {
          if (x.value_rd == 15) target = value;
        } else {
          target = operand(x.transfer_register);
          if (target) thumb = (*target & 1) != 0;
        }
        if (target) {
          constant_target_sites.insert(site_key(image, a));
          add_reference(image, a, x.thumb, thumb ? *target & ~1u : *target & ~3u, thumb, EntryKind::register_target);
        }
      }

      // 5. Explicit return addresses.
      if (plain_indirect && x.flow == FlowKind::indirect_branch) {
        if (const auto lr = usable(14); lr && (*lr & ~1u) != a + x.size) {
          const bool lr_thumb = (*lr & 1) != 0;
          const u32 r = lr_thumb ? *lr & ~1u : *lr & ~3u;
          if (return_sites.insert(site_key(image, a)).second) {
            bool in_overlay_region = false;
            const s32 holder = images.find_image(img.cpu, r, image, &in_overlay_region);
            if (holder == image) {
              block_starts[idx].insert(r);
              worklist.push_back({image, r, lr_thumb});
            } else if (holder >= 0 || in_overlay_region) {
              add_reference(image, a, x.thumb, r, lr_thumb, EntryKind::register_target);
            }
          }
          result.return_points.push_back({image, a, x.thumb, "LR is a constant", r | (lr_thumb ? 1u : 0u)});
        }
      }

      // 6. Invalidation.
      for (int r = 0; r < 16; ++r) {
        if ((x.writes >> r) & 1) regs[r].known = false;
        if (x.sets_flags && regs[r].cond != 14) regs[r].known = false;
        if (r >= 8 && x.writes_control) regs[r].known = false;
      }

      // 7. Recording.
      if (value && destination != 15 && destination != kNoRegister && (!x.conditional() || !x.sets_flags))
        regs[destination] = {*value, true, x.cond};
      previous = &x;
    }
  }
}

}  // namespace mvale
