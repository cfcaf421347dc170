// Single loads and stores, swaps and block transfers.
#include <bit>
#include <format>

#include "codegen/emitter.h"
#include "cpu/io_addresses.h"
#include "cpu/io_effects.h"
#include "cpu/layout.h"

namespace mvale {

namespace {

// Mirrors of palette RAM and OAM above their first 2 KiB.
bool in_video_mirror(u32 address) {
  // VRAM, at 0x06000000 to 0x06FFFFFF, lies between the two ranges and is not counted: 0x05000800
  // is a mirror, 0x06000800 is not.
  return (address > 0x050007FFu && address < 0x06000000u) || (address >= 0x07000800u && address <= 0x07FFFFFFu);
}

// The names are pasted after memory_class_ as member functions, so they have to match that class.
// A width other than 4 or 2 counts as a byte.
const char* load_name(u32 width, bool is_signed) {
  if (width == 4) return "ldr";
  if (width == 2) return is_signed ? "ldrsh" : "ldrh";
  return is_signed ? "ldrsb" : "ldrb";
}

const char* store_name(u32 width) { return width == 4 ? "str" : width == 2 ? "strh" : "strb"; }

}  // namespace

// The stack is never in the I/O range, which no host memory backs: an access through
// SP goes straight to memory, and one that did reach I/O would stop the run as a fault.
bool FunctionEmitter::stack_relative() const {
  // A swap through SP does not qualify; emit_swap makes its own range check.
  const InstructionClass k = rec().instruction_class;
  return rec().rn == 13 && (k == InstructionClass::single_transfer || k == InstructionClass::block_transfer);
}

void FunctionEmitter::note_video_mirror(u32 address, bool store) {
  if (in_video_mirror(address)) {
    stats_->video_mirror_sites.push_back({image_index_, rec().address, address, store});
  }
}

std::string FunctionEmitter::io_load_expression(u32 width, bool is_signed, const std::string& a) {
  // The address text is pasted up to three times, so it must have no side effects and must hold
  // together inside a larger expression. A misaligned word is read aligned and rotated: an address
  // ending in 1 rotates right by 8 bits.
  const std::string p = pc_literal();
  if (width == 4) return std::format("ror32(io_read(c, {} & ~3u, 4, {}), ({} & 3) << 3)", a, p, a);
  if (width == 2) {
    // An odd halfword address differs by core: the ARM7 rotates the aligned halfword by 8 bits, or
    // for a signed load reads the single byte and extends its sign. The other core ignores bit 0.
    if (!is_signed) {
      if (!arm7_) return std::format("io_read(c, {} & ~1u, 2, {})", a, p);
      return std::format("ror32(io_read(c, {} & ~1u, 2, {}), ({} & 1) << 3)", a, p, a);
    }
    if (!arm7_) return std::format("(u32)(s32)(s16)io_read(c, {} & ~1u, 2, {})", a, p);
    return std::format("(({} & 1) ? (u32)(s32)(s8)io_read(c, {}, 1, {}) : (u32)(s32)(s16)io_read(c, {}, 2, {}))", a, a,
                       p, a, p);
  }
  if (is_signed) return std::format("(u32)(s32)(s8)io_read(c, {}, 1, {})", a, p);
  return std::format("io_read(c, {}, 1, {})", a, p);
}

std::string FunctionEmitter::emit_io_stub_call(u32 address, u32 width) {
  // The first field of the key tells loads (false) from stores (true), so reading and writing one
  // register use different stubs. The call is only returned as text; the caller places it after
  // the spill.
  IoStubKey key{false, static_cast<u8>(width), address, image_->cpu};
  io_stubs_.insert(key);
  return std::format("{}(c, {})", io_stub_name(key), pc_literal());
}

// Bytes keep the check of the address: a byte pointer that steps by one would fail an
// aligned base.
bool offset_from_base(const InstructionRecord& r) {
  // Writeback forms are excluded because emit_load_store updates the base before the access, and
  // adding the offset to the new base would apply it twice. SP and PC bases have paths of their
  // own.
  return r.instruction_class == InstructionClass::single_transfer && !r.register_offset && r.pre_index &&
         !r.writeback && r.rn != 15 && r.rn != 13 && r.imm < 0x1000 && (r.width == 2 || r.width == 4);
}

bool stack_word_access(const InstructionRecord& r) {
  // Looks at the instruction alone: the offset must keep the alignment SP has, so #8 qualifies and
  // #6 does not.
  return r.instruction_class == InstructionClass::single_transfer && r.rn == 13 && r.width == 4 && !r.register_offset &&
         (r.imm & 3) == 0;
}

std::optional<BaseOffset> FunctionEmitter::base_offset() const {
  const InstructionRecord& r = rec();
  if (!offset_from_base(r)) return std::nullopt;
  const s32 k = static_cast<s32>(r.imm);
  return BaseOffset{std::format("r{}", r.rn), r.add_offset ? k : -k};
}

namespace {

// The test of a base whose window holds no I/O, in front of the checked forms; the
// compiler sees the same test for every access of one width through one base and keeps
// one branch. Halfwords ask only for an even base: a halfword pointer steps by two.
std::string plain_base_prefix(const std::optional<BaseOffset>& near, u32 width, const std::string& fast) {
  // The text ends in an open `else`, so the checked statement has to follow it directly. Without a
  // base it is empty and the checked statement stands alone.
  if (!near) return {};
  return std::format("if (G_LIKELY({}({}))) {{ {} }} else ", width == 2 ? "plain_half_base" : "plain_base", near->base,
                     fast);
}

}  // namespace

// The cases run from the most to the least that is known about the address: constant I/O, constant
// memory, the stack, a base already shown to be plain, and last a range check at run time. A new
// case has to keep that order, since each one relies on the earlier ones having returned.
void FunctionEmitter::emit_load(const LoadTarget& destination, u32 width, bool is_signed, const std::string& address,
                                std::optional<u32> constant, const std::optional<BaseOffset>& near) {
  const char* name = load_name(width, is_signed);
  if (constant && is_io(*constant)) {
    const u32 k = *constant;
    ++stats_->constant_sites_direct_handler_calls;
    std::string value;
    if (width == 4) {
      value = emit_io_stub_call(k & ~3u, 4);
      // With a constant address the rotation is known too: an address ending in 2 reads the
      // aligned word and rotates it by 16.
      if (k & 3) value = std::format("ror32({}, {})", value, (k & 3) * 8);
    } else if (width == 2 && !is_signed) {
      value = emit_io_stub_call(k & ~1u, 2);
      if (arm7_ && (k & 1)) value = std::format("ror32({}, 8)", value);
    } else if (width == 2) {
      if (arm7_ && (k & 1)) {
        value = std::format("(u32)(s32)(s8){}", emit_io_stub_call(k, 1));
      } else {
        value = std::format("(u32)(s32)(s16){}", emit_io_stub_call(k & ~1u, 2));
      }
    } else {
      value = emit_io_stub_call(k, 1);
      if (is_signed) value = std::format("(u32)(s32)(s8){}", value);
    }
    // The spill precedes the handler call, which works on `c`. The interrupt check follows the
    // assignment, so the state it spills again includes the loaded value.
    mark_call();
    add_line(spill_text(true));
    assign(destination, value);
    check_after_constant_io(k, width, false);
    return;
  }
  if (constant) {
    ++stats_->constant_sites_ordinary_memory;
    note_video_mirror(*constant, false);
    assign(destination, std::format("{}::{}({})", memory_class_, name, hex_literal(*constant)));
    return;
  }
  if (stack_relative()) {
    if (width == 4 && plain_stack_word()) {
      assign(destination, std::format("{}::ld32({})", memory_class_, address));
    } else {
      assign(destination, std::format("{}::{}({})", memory_class_, name, address));
    }
    return;
  }
  // No test is emitted here, and the site does not count as a checked one.
  if (near && plain_through(rec().rn, width)) {
    assign(destination, std::format("{}::{}({}, {})", memory_class_, name, near->base, near->offset));
    return;
  }
  ++stats_->checked_sites_inline_range_check;
  // capture collects the emitted lines as a string, so the same destination can be assigned in
  // each arm of one generated statement. Only the I/O arm carries the interrupt check.
  std::string io = capture([&] {
    assign(destination, io_load_expression(width, is_signed, address));
    add_line(interrupt_check_text(false));
  });
  std::string plain = capture([&] { assign(destination, std::format("{}::{}({})", memory_class_, name, address)); });
  std::string fast;
  if (near) {
    fast = capture(
        [&] { assign(destination, std::format("{}::{}({}, {})", memory_class_, name, near->base, near->offset)); });
  }
  // For a base in R4 the result reads: if plain_base(r4), the fast form; else if io_range(a),
  // spill, handler and check; else the ordinary load.
  add_line(std::format("{}if (G_UNLIKELY(io_range({}))) {{ {}{} }} else {{ {} }}", plain_base_prefix(near, width, fast),
                       address, spill_text(false), io, plain));
}

void FunctionEmitter::emit_store(u32 width, const std::string& address, std::optional<u32> constant,
                                 const std::string& value, const std::optional<BaseOffset>& near) {
  const char* name = store_name(width);
  if (constant && is_io(*constant)) {
    ++stats_->constant_sites_direct_handler_calls;
    // A store drops the low address bits and does not rotate the value: a word stored to an
    // address ending in 6 goes to the one ending in 4.
    u32 aligned = width == 2 ? *constant & ~1u : width == 4 ? *constant & ~3u : *constant;
    IoStubKey key{true, static_cast<u8>(width), aligned, image_->cpu};
    io_stubs_.insert(key);
    mark_call();
    add_line(spill_text(true));
    add_line(std::format("{}(c, {}, {});", io_stub_name(key), value, pc_literal()));
    check_after_constant_io(aligned, width, true);
    return;
  }
  if (constant) {
    ++stats_->constant_sites_ordinary_memory;
    // Affects the count only; the store below is emitted like one to other memory.
    if (width == 1 && *constant >= 0x05000000u && *constant <= 0x07FFFFFFu) {
      ++stats_->byte_stores_to_palette_oam_vram_constants;
    }
    note_video_mirror(*constant, true);
    add_line(std::format("{}::{}({}, {});", memory_class_, name, hex_literal(*constant), value));
    return;
  }
  if (stack_relative()) {
    add_line(std::format("{}::{}({}, {});", memory_class_, width == 4 && plain_stack_word() ? "st32" : name, address,
                         value));
    return;
  }
  if (near && plain_through(rec().rn, width)) {
    add_line(std::format("{}::{}({}, {}, {});", memory_class_, name, near->base, near->offset, value));
    return;
  }
  ++stats_->checked_sites_inline_range_check;
  // The mask needs no parentheses because the text is used as a whole argument of io_write. The
  // ordinary arm passes the address unmasked.
  std::string aligned = width == 2 ? address + " & ~1u" : width == 4 ? address + " & ~3u" : address;
  std::string fast =
      near ? std::format("{}::{}({}, {}, {});", memory_class_, name, near->base, near->offset, value) : std::string();
  // Only the I/O branch pays for the check of an interrupt the store raised (or the
  // halt through HALTCNT that it ended with).
  std::string check = " " + interrupt_check_text(false);
  add_line(
      std::format("{}if (G_UNLIKELY(io_range({}))) {{ {}io_write(c, {}, {}, {}, {});{} }} else {{ {}::{}({}, {}); }}",
                  plain_base_prefix(near, width, fast), address, spill_text(false), aligned, width, value, pc_literal(),
                  check, memory_class_, name, address, value));
}

// An interrupt that an access raises for its own CPU (an IME, IE or IF write, a FIFO
// enable or clear, a DMA started with its IRQ bit), or that became pending while the
// access parked the CPU (a halt through HALTCNT, a full geometry FIFO, polling ROMCTRL),
// is taken before the next instruction as the core takes it, not at the next safe point.
// A constant-address access is a call and reloads; a computed one is an ordinary access
// to the passes (values computed ahead, flags kept as operands, known constants live
// across it), so it goes on with its own values as a safe point does, and stops if the
// handler edited them.
std::string FunctionEmitter::interrupt_check_text(bool after_call) {
  const InstructionRecord& r = rec();
  // The interrupted code resumes at the next instruction, with bit 0 marking Thumb: an access at
  // 0x08000100 gives 0x08000103 in Thumb and 0x08000104 in ARM.
  const u32 resume = r.thumb ? (r.address + 2) | 1 : r.address + 4;
  if (after_call) {
    return std::format("if (G_UNLIKELY(c.pending)) {{ {}irq_service(c, {}); {}}}", spill_text(false),
                       hex_literal(resume), reload_text());
  }
  return std::format("if (G_UNLIKELY(c.pending)) {{ irq_service_keeping(c, {}, 0x{:x}u); }}", hex_literal(resume),
                     kept_state());
}

// Accesses to the registers that can do neither need no check.
void FunctionEmitter::check_after_constant_io(u32 address, u32 width, bool write) {
  if (io_access_effects(image_->cpu, address, width, write) == 0) return;
  // During a block transfer the check is only noted, and emit_block_accesses emits one after the
  // last register. Taken between two registers, the interrupt would resume at the next instruction
  // and lose the rest of the transfer.
  if (defer_interrupt_check_) {
    deferred_interrupt_check_ = true;
    return;
  }
  add_line(interrupt_check_text(true));
}

void FunctionEmitter::emit_load_store() {
  const InstructionRecord& r = rec();
  // A table load comes first, then a literal that folds to an immediate; both return before an
  // address is computed.
  if (r.load && r.rd == 15 && current().decoded->table_shape == TableShape::ldr_pc) {
    emit_jump_table(read_register(r.rm));
    return;
  }
  std::optional<u32> constant = constant_address(current());
  if (std::optional<u32> word = folded_literal_word(slot_context(), current())) {
    ++stats_->literal_loads_folded_to_immediates;
    // A literal loaded into PC is passed on as a known value, so the branch can be resolved
    // without the dispatch. Bit 0 selects the state only off the ARM7.
    if (r.rd == 15) {
      emit_pc_write(hex_literal(*word), !arm7_, word);
    } else {
      write_register(r.rd, hex_literal(*word));
    }
    return;
  }
  std::string offset;
  if (r.register_offset) {
    offset = shifter_immediate(r.rm, r.shift, r.shift_amount, r.rrx, nullptr);
  } else if (r.imm != 0) {
    offset = hex_literal(r.imm);
  }
  std::string base = r.rn == 15 ? hex_literal(r.pc_aligned) : read_register(r.rn);
  std::string offset_address = offset.empty() ? base : std::format("{} {} {}", base, r.add_offset ? "+" : "-", offset);
  open_block();
  // With R1 = 0x2000 and an offset of 4, a pre-indexed access uses 0x2004, while a post-indexed
  // one uses 0x2000 and leaves 0x2004 in the base through `nb`.
  declare(std::format("u32 a = {};", r.pre_index ? offset_address : base));
  auto writeback = [&] {
    if (!r.writeback || r.rn == 15) return;
    if (r.pre_index) {
      write_register(r.rn, "a");
    } else {
      declare(std::format("u32 nb = {};", offset_address));
      write_register(r.rn, "nb");
    }
  };
  if (r.load) {
    if (r.width == 8) {
      writeback();
      // A doubleword is moved as two aligned words, to or from rd and the register after it.
      declare("u32 a0 = a & ~3u, a1 = (a & ~3u) + 4u;");
      emit_load(LoadTarget::guest(r.rd), 4, false, "a0", std::nullopt);
      emit_load(LoadTarget::guest(r.rd + 1u), 4, false, "a1", std::nullopt);
    } else if (r.rd == 15) {
      writeback();
      declare("u32 v;");
      emit_load(LoadTarget::named("v"), r.width, r.signed_load, "a", constant, base_offset());
      emit_pc_write("v", !arm7_, std::nullopt);
    } else {
      // The base is written before the load, so when rd is also the base, as in LDR r1, [r1], #4,
      // the loaded value is the one that stays.
      writeback();
      emit_load(LoadTarget::guest(r.rd), r.width, r.signed_load, "a", constant, base_offset());
    }
  } else if (r.width == 8) {
    // Both values are copied before the writeback, so a base that is also stored keeps its old
    // value in memory.
    declare(std::format("u32 v0 = {}, v1 = {};", read_register(r.rd), read_register(r.rd + 1u)));
    writeback();
    declare("u32 a0 = a & ~3u, a1 = (a & ~3u) + 4u;");
    emit_store(4, "a0", std::nullopt, "v0");
    emit_store(4, "a1", std::nullopt, "v1");
  } else {
    // A stored PC reads as the instruction's address plus 12: 0x0800010C for a store at
    // 0x08000100. As above, the value is taken before the base changes.
    std::string value = r.rd == 15 ? hex_literal(r.address + 12) : read_register(r.rd);
    declare(std::format("u32 v = {};", value));
    writeback();
    emit_store(r.width, "a", constant, "v", base_offset());
  }
  close_block();
}

void FunctionEmitter::emit_swap() {
  const InstructionRecord& r = rec();
  std::optional<u32> constant = known_value(r.rn);
  const char* name = r.width == 1 ? "swpb" : "swp";
  open_block();
  // Address and value are copied to locals first because Rd may be the same register as Rn or Rm.
  declare(std::format("u32 a = {}, v = {}, t;", read_register(r.rn), read_register(r.rm)));
  // The constant only decides whether a test is needed: a known I/O address takes the same tested
  // form as an unknown one.
  if (!constant || is_io(*constant)) {
    ++stats_->checked_sites_inline_range_check;
    add_line(std::format(
        "if (G_UNLIKELY(io_range(a))) {{ {}t = {}; io_write(c, {}, {}, v, {}); {} }} else {{ t = {}::{}(a, v); }}",
        spill_text(false), io_load_expression(r.width, false, "a"), r.width == 1 ? "a" : "a & ~3u", r.width,
        pc_literal(), interrupt_check_text(false), memory_class_, name));
  } else {
    ++stats_->constant_sites_ordinary_memory;
    add_line(std::format("t = {}::{}(a, v);", memory_class_, name));
  }
  write_register(r.rd, "t");
  close_block();
}

namespace {

// The parentheses keep the sum whole inside larger expressions: index 2 gives (a + 8u).
std::string block_address(size_t i) { return i == 0 ? std::string("a") : std::format("(a + {}u)", 4 * i); }

}  // namespace

void FunctionEmitter::emit_block_transfer() {
  const InstructionRecord& r = rec();
  const u32 n = static_cast<u32>(std::popcount(r.register_list));
  ++stats_->block_transfers;
  std::string base = read_register(r.rn);
  const BlockTransfer block = plan_block_transfer(current(), arm7_);
  // The offset leads from the base to the lowest address, as registers are moved at rising
  // addresses whatever the direction. STMDB with three registers has -12, so `a` and `nb` both lie
  // 12 below an aligned base. The low bits are cleared in `a` but stay in `nb`.
  const s32 h = block.start_offset;
  open_block();
  declare(std::format("u32 b0 = {}, a = (b0 {} {}u) & ~3u;", base, h < 0 ? "-" : "+", h < 0 ? -h : h));
  declare(std::format("u32 nb = b0 {} {}u;", r.add_offset ? "+" : "-", 4 * n));
  // User-bank registers are reached through calls that work on `c`, so the state has to be spilled
  // before the first one.
  if (block.user) {
    mark_call();
    add_line(spill_text(true));
  }
  if (r.load) {
    emit_block_load(block);
  } else {
    emit_block_store(block);
  }
  close_block();
}

// `slow` and `plain` run the accesses through the I/O handlers or straight to memory;
// with no known start address, the span picks one at run time.
void FunctionEmitter::emit_block_accesses(const BlockTransfer& block, const std::function<void(bool slow)>& access) {
  // A known start or an SP base needs no test at run time. With a known start, emit_load and
  // emit_store pick the I/O stub or memory for each word, and the deferral merges their interrupt
  // checks into one.
  if (block.start || stack_relative()) {
    defer_interrupt_check_ = true;
    access(false);
    defer_interrupt_check_ = false;
    if (deferred_interrupt_check_) add_line(interrupt_check_text(true));
    deferred_interrupt_check_ = false;
    return;
  }
  ++stats_->checked_sites_inline_range_check;
  const std::string slow = capture([&] {
    access(true);
    add_line(interrupt_check_text(false));
  });
  const std::string plain = capture([&] { access(false); });
  const u32 n = static_cast<u32>(block.registers.size());
  // The span is the distance to the last word, not a length: three registers give 8.
  add_line(std::format("if (G_UNLIKELY(io_span(a, {}u))) {{ {}{} }} else {{ {} }}", 4 * n - 4, spill_text(false), slow,
                       plain));
}

void FunctionEmitter::emit_block_load(const BlockTransfer& block) {
  const InstructionRecord& r = rec();
  const std::vector<u32>& registers = block.registers;
  // Declared ahead of the accesses, because those may sit inside the arms of an if while the value
  // is used after it.
  if (block.has_pc) declare("u32 pcv;");
  if (block.user) {
    for (size_t i = 0; i < registers.size(); ++i) declare(std::format("u32 t{};", i));
  }
  auto load_register = [&](u32 reg, size_t i, bool slow) {
    const LoadTarget destination = reg == 15    ? LoadTarget::named("pcv")
                                   : block.user ? LoadTarget::named(std::format("t{}", i))
                                                : LoadTarget::guest(reg);
    if (slow) {
      assign(destination, std::format("block_read(c, {}, {})", block_address(i), pc_literal()));
    } else if (block.start) {
      // Addresses come from the local `a`, so loading the base register midway does not disturb
      // the words that follow.
      emit_load(destination, 4, false, block_address(i), (*block.start & ~3u) + 4 * static_cast<u32>(i));
    } else {
      assign(destination, std::format("{}::ld32({})", memory_class_, block_address(i)));
    }
  };
  emit_block_accesses(block, [&](bool slow) {
    for (size_t i = 0; i < registers.size(); ++i) load_register(registers[i], i, slow);
  });
  // user_reg_set changes `c`, so the locals are reloaded from it. The base is written only after
  // that, or the reload would overwrite it.
  if (block.user) {
    for (size_t i = 0; i < registers.size(); ++i) add_line(std::format("user_reg_set(c, {}, t{});", registers[i], i));
    add_line(reload_text());
    reset_write_back();
  }
  if (block.write_base) write_register(r.rn, "nb");
  if (!block.has_pc) return;
  // Leaving the exception comes last, once the loaded registers and the new base are in place and
  // spilled.
  if (block.exception_return) {
    mark_exit();
    ++stats_->exception_returns;
    add_line(std::format("{}return exception_return(c, pcv, {});", spill_text(true), pc_literal()));
  } else {
    emit_pc_write("pcv", !arm7_, std::nullopt);
  }
}

void FunctionEmitter::emit_block_store(const BlockTransfer& block) {
  const InstructionRecord& r = rec();
  const std::vector<u32>& registers = block.registers;
  // All values are copied to locals before the first store and before the base changes, so a
  // stored base is the old one unless the plan asks for `nb`.
  for (size_t i = 0; i < registers.size(); ++i) {
    const u32 reg = registers[i];
    std::string value;
    if (reg == 15) {
      value = hex_literal(r.address + 12);
    } else if (block.user) {
      value = std::format("user_reg_get(c, {})", reg);
    } else if (reg == r.rn && block.store_new_base) {
      value = "nb";
    } else {
      value = read_register(reg);
    }
    declare(std::format("u32 v{} = {};", i, value));
  }
  // The base is updated before the accesses, so a spill for an I/O handler already includes it. A
  // user-bank store waits until after its reload, which would otherwise undo the update.
  if (r.writeback && r.rn != 15 && !block.user) write_register(r.rn, "nb");
  auto store_register = [&](size_t i, bool slow) {
    if (slow) {
      add_line(std::format("block_write(c, {}, v{}, {});", block_address(i), i, pc_literal()));
    } else if (block.start) {
      emit_store(4, block_address(i), (*block.start & ~3u) + 4 * static_cast<u32>(i), std::format("v{}", i));
    } else {
      add_line(std::format("{}::st32({}, v{});", memory_class_, block_address(i), i));
    }
  };
  emit_block_accesses(block, [&](bool slow) {
    for (size_t i = 0; i < registers.size(); ++i) store_register(i, slow);
  });
  if (block.user) {
    add_line(reload_text());
    reset_write_back();
    if (r.writeback && r.rn != 15) write_register(r.rn, "nb");
  }
}

}  // namespace mvale
