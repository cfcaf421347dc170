// Loops that spin on a status register or on memory another agent writes: found
// here so that their back-edges can park the CPU instead of burning host time.
#include <algorithm>
#include <bit>
#include <map>

#include "analysis/control_flow.h"
#include "codegen/emitter.h"
#include "codegen/instruction_slot.h"
#include "cpu/io_addresses.h"
#include "cpu/layout.h"
#include "cpu/runtime.h"

namespace mvale {

namespace {

// The registers an instruction reads, as the counter rule counts them.
u16 counter_reads(const InstructionRecord& r) {
  // The mask is built in 32 bits and cut down to kLocalRegisters at the end, so reads of registers
  // outside that set drop out. Classes that reach the default case, block transfers among them,
  // report no reads at all.
  u32 mask = 0;
  switch (r.instruction_class) {
    case InstructionClass::data_processing:
      // A move has no first operand, so rn is counted just for the other opcodes.
      if (!alu::is_move(r.opcode)) mask |= 1u << r.rn;
      if (!r.immediate) mask |= 1u << r.rm;
      if (!r.immediate && r.shift_by_register) mask |= 1u << r.rs;
      break;
    case InstructionClass::multiply:
      mask |= 1u << r.rm | 1u << r.rs;
      if (r.accumulate) mask |= 1u << r.rn;
      break;
    case InstructionClass::single_transfer:
      mask |= 1u << r.rn;
      if (r.register_offset) mask |= 1u << r.rm;
      // A store reads rd as the value it writes out; a load's rd is a result and is left out.
      if (!r.load) mask |= 1u << r.rd;
      break;
    case InstructionClass::swap: mask |= 1u << r.rn | 1u << r.rm; break;
    default: break;
  }
  return static_cast<u16>(mask & kLocalRegisters);
}

// Rounds the address down to its halfword and to its word before comparing, so narrow reads inside
// a register still match: a byte read at io::kDispstat + 1 has h equal to io::kDispstat. Registers
// tested through w also match at offset 2, such as io::kRomctrl + 2. An address that matches none
// is still a poll, of the general kind io.
PollKind io_poll_kind(u32 a, bool arm7) {
  u32 h = a & ~1u;
  u32 w = a & ~3u;
  if (h == io::kVcount) return PollKind::vcount;
  if (h == io::kDispstat) return PollKind::dispstat;
  if (h == io::kTm0cntL || h == io::kTm1cntL || h == io::kTm2cntL || h == io::kTm3cntL) return PollKind::timer;
  if (h == io::kIpcsync) return PollKind::ipcsync;
  if (h == io::kIpcfifocnt) return PollKind::ipcfifo;
  if (h == io::kAuxspicnt) return PollKind::spi;
  // This address counts as spi on the ARM7 alone; for the ARM9 it stays a general I/O poll.
  if (h == io::kSpicnt) return arm7 ? PollKind::spi : PollKind::io;
  if (w == io::kRomctrl) return PollKind::card;
  if (w == io::kDivcnt || w == io::kSqrtcnt) return PollKind::divsqrt;
  if (w == io::kGxstat) return PollKind::gxstat;
  return PollKind::io;
}

// A direct call's callee, with the decodings of its image.
struct Callee {
  const FunctionRecord* function = nullptr;
  // The image the entry check settled on, which need not be the caller's own. Literal reads and
  // decodings for the callee must use this index.
  s32 image = -1;
  bool armv5 = false;
  const std::map<u32, DecodedInstruction>* decoded = nullptr;
};

// Gives nothing unless the slot is a direct call, its target passes the entry check and a body is
// found there. The pointers in the result borrow from the Program, so they are valid just as long
// as it is.
std::optional<Callee> direct_callee(const SlotContext& context, const InstructionSlot& slot) {
  const DecodedInstruction& d = *slot.decoded;
  if (d.flow != FlowKind::call) return std::nullopt;
  const Program& program = context.program;
  const EntryCheck check = check_function_entry(program, context.image, d.target, d.target_thumb);
  if (check.status != EntryStatus::entry) return std::nullopt;
  const FunctionRecord* function = find_function_body(program, check.image, d.target);
  if (function == nullptr) return std::nullopt;
  const ProgramImage& image = program.images->images.at(static_cast<size_t>(check.image));
  return Callee{function, check.image, image.cpu == Cpu::arm9,
                &program.exploration->instructions.at(static_cast<size_t>(check.image))};
}

// One step of the straight-line walk of a callee that loads a constant I/O address:
// follows the registers it knows; sets `polled` at the first load, or fails.
enum class WalkStep : u8 { next, found, fails };

// `known` maps a register to its constant and is carried from step to step by the caller. `polled`
// has a meaning only when the result is `found`, since it is also set just before an address
// outside the I/O range fails.
WalkStep polled_address_step(const Program& program, const Callee& callee, const DecodedInstruction& x,
                             const InstructionRecord& r, std::map<u32, u32>& known, u32& polled) {
  switch (r.instruction_class) {
    case InstructionClass::data_processing:
      // x.writes decides whether rd is really a destination. Without that test, an instruction
      // that merely has an rd field could erase a constant that still holds.
      if (r.rd < 15 && (x.writes & (1u << r.rd))) {
        const auto source = known.find(r.rm);
        if (is_plain_move(r) && source != known.end()) {
          known[r.rd] = source->second;
        } else {
          // Arithmetic is not folded here: anything but a plain move from a known register makes
          // the destination unknown, so an address built by adding two constants is not followed.
          known.erase(r.rd);
        }
      }
      return WalkStep::next;
    case InstructionClass::multiply:
    case InstructionClass::status_read: known.erase(r.rd); return WalkStep::next;
    case InstructionClass::single_transfer: {
      // A store before the first I/O load rules the callee out, as does a doubleword transfer.
      if (!r.load || r.width == 8) return WalkStep::fails;
      // A PC-relative word load is how the address usually gets into a register. It reads a
      // literal and is not itself the poll, so the walk goes on.
      if (r.rn == 15) {
        if (!x.literal || r.width != 4) return WalkStep::fails;
        const std::optional<u32> word = read_literal_word(program, callee.image, x.literal_address);
        if (!word) return WalkStep::fails;
        known[r.rd] = *word;
        return WalkStep::next;
      }
      const auto base = known.find(r.rn);
      // The base must be known, and the offset an immediate applied before the access. With a base
      // of 0x04000000 and an added offset of 4, polled becomes 0x04000004.
      if (base == known.end() || r.register_offset || !r.pre_index) return WalkStep::fails;
      polled = r.add_offset ? base->second + r.imm : base->second - r.imm;
      return is_io(polled) ? WalkStep::found : WalkStep::fails;
    }
    case InstructionClass::block_transfer:
      // A store multiple through r13 with writeback, the usual prologue push, is passed over;
      // other block transfers end the walk.
      return !r.load && r.rn == 13 && r.writeback ? WalkStep::next : WalkStep::fails;
    default: return WalkStep::fails;
  }
}

// The I/O address a called function reads, when it is straight code from its entry
// that loads from one constant I/O address.
std::optional<u32> callee_polled_address(const SlotContext& context, const InstructionSlot& slot) {
  const std::optional<Callee> callee = direct_callee(context, slot);
  if (!callee) return std::nullopt;
  const std::vector<u32>& body = callee->function->body;
  std::map<u32, u32> known;
  u32 expected = callee->function->address;
  // The walk starts at the function's entry address and not at the front of the body, because a
  // body can hold addresses below its entry.
  for (auto it = std::find(body.begin(), body.end(), expected); it != body.end(); ++it) {
    // A gap in the addresses means the next body instruction does not follow in memory, so the
    // code is no longer straight.
    if (*it != expected) return std::nullopt;
    const DecodedInstruction& x = callee->decoded->at(*it);
    // A conditional instruction might not run, and a transfer of control would leave the straight
    // line, so either one ends the search.
    if (x.cond != condition::al || x.flow != FlowKind::normal) return std::nullopt;
    expected = *it + x.size;
    u32 polled = 0;
    switch (polled_address_step(context.program, *callee, x, lower_instruction(x, callee->armv5), known, polled)) {
      // The continue belongs to the enclosing for loop, which moves on to the next body address.
      case WalkStep::next: continue;
      case WalkStep::found: return polled;
      case WalkStep::fails: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether a called function only computes and reads memory (a reader of a flag
// another agent sets): no stores, calls or transfers out of it.
bool callee_is_reader(const SlotContext& context, const InstructionSlot& slot) {
  const std::optional<Callee> callee = direct_callee(context, slot);
  if (!callee) return false;
  const std::vector<u32>& body = callee->function->body;
  bool reads = false;
  for (u32 address : body) {
    const DecodedInstruction& x = callee->decoded->at(address);
    if (x.flow == FlowKind::branch) {
      // Branches within the body are accepted, loops included. The binary search relies on the
      // body being sorted by address.
      if (!std::binary_search(body.begin(), body.end(), x.target)) return false;
    } else if (x.flow != FlowKind::normal && x.flow != FlowKind::return_) {
      return false;
    }
    const InstructionRecord r = lower_instruction(x, callee->armv5);
    switch (r.instruction_class) {
      case InstructionClass::data_processing:
      case InstructionClass::multiply:
      case InstructionClass::branch:
      case InstructionClass::status_read: break;
      case InstructionClass::single_transfer:
        if (!r.load || r.width == 8) return false;
        // Stack and literal loads are permitted but do not count as reading a flag, so a function
        // that has no other loads is not a reader.
        if (r.rn != 13 && !x.literal) reads = true;
        break;
      case InstructionClass::block_transfer:
        if (!r.load) return false;
        // A pop through r13 is likewise permitted without counting as a read.
        if (r.rn != 13) reads = true;
        break;
      case InstructionClass::branch_exchange:
        if (x.flow != FlowKind::return_) return false;
        break;
      default: return false;
    }
  }
  // A callee that merely computes gives false, and scan_call then rejects the whole loop.
  return reads;
}

// One candidate loop: its head, the back edges that close it and its body.
struct LoopShape {
  // The fields are filled by position when run() builds a shape, so their order matters. `edges`
  // holds the slots the back edges start from, and `body` is indexed by slot. `members` and
  // `writes` start empty and are filled by classify().
  u32 head_address = 0;
  std::vector<int> edges;
  std::vector<bool> body;
  std::vector<int> members;  // the body's slots in address order
  u16 writes = 0;            // registers the body writes
};

// What the members of a loop do, as the polling rule sorts them.
struct LoopScan {
  bool allowed = true;
  bool can_leave = false;
  std::vector<int> reads;  // loads and swaps, in address order
  // Both call fields hold a slot index, with -1 for none. io_call_address has a meaning only when
  // io_call is not negative.
  int io_call = -1;
  u32 io_call_address = 0;
  int memory_call = -1;
};

class LoopClassifier {
 public:
  LoopClassifier(const SlotContext& context, FunctionSlots& code) : context_(context), code_(code) {}

  std::vector<PollingLoop> run();

 private:
  bool inside(const LoopShape& loop, u32 address) const {
    // An address without a slot gives a negative index and counts as outside the loop.
    const int k = code_.slot_index(address);
    return k >= 0 && loop.body[static_cast<size_t>(k)];
  }
  // Whether control can leave the loop at the slot besides falling out of its end.
  bool leaves(const LoopShape& loop, const InstructionSlot& slot) const;
  bool swap_is_looked_at(const LoopShape& loop, size_t member) const;
  void scan_call(const InstructionSlot& slot, int index, LoopScan& scan) const;
  void scan_member(const LoopShape& loop, size_t member, LoopScan& scan) const;
  LoopScan scan_members(const LoopShape& loop) const;
  bool ended_by_a_counter(const LoopShape& loop) const;
  bool decide_read(const LoopShape& loop, const LoopScan& scan, PollingLoop& out) const;
  void find_exit(const LoopShape& loop, PollingLoop& out) const;
  std::optional<PollingLoop> classify(LoopShape& loop) const;

  // Both are references, so the context and the slots must outlive the classifier. The slots are
  // written to when run() accepts a loop.
  const SlotContext& context_;
  FunctionSlots& code_;
};

bool LoopClassifier::leaves(const LoopShape& loop, const InstructionSlot& slot) const {
  const DecodedInstruction& d = *slot.decoded;
  bool out = d.flow == FlowKind::return_;
  for (int s : slot.successors) out |= !loop.body[static_cast<size_t>(s)];
  if (slot.falls_through && !inside(loop, slot.address + d.size)) out = true;
  // The target is checked apart from the successors: a branch to an address that has no slot in
  // this function still counts as leaving.
  if (slot.record.instruction_class == InstructionClass::branch && !inside(loop, slot.record.target)) out = true;
  return out;
}

// Only a swap whose old value is then looked at polls.
bool LoopClassifier::swap_is_looked_at(const LoopShape& loop, size_t member) const {
  const u8 rd = code_.at(loop.members[member]).record.rd;
  for (size_t later = member + 1; later < loop.members.size(); ++later) {
    const InstructionSlot& next = code_.at(loop.members[later]);
    // The read is tested before the write, so an instruction that uses the old value and
    // overwrites the same register counts as looking at it. The search goes forward in address
    // order and does not wrap round the back edge.
    if (counter_reads(next.record) & (1u << rd)) return true;
    if (next.decoded->writes & (1u << rd)) return false;
  }
  return false;
}

void LoopClassifier::scan_call(const InstructionSlot& slot, int index, LoopScan& scan) const {
  // The I/O test must come first: a callee that loads an I/O register can also pass as a plain
  // reader, and the loop would then be classed as a memory poll and lose its address.
  if (std::optional<u32> address = callee_polled_address(context_, slot)) {
    if (scan.io_call < 0) {
      scan.io_call = index;
      scan.io_call_address = *address;
    }
  } else if (callee_is_reader(context_, slot)) {
    if (scan.memory_call < 0) scan.memory_call = index;
  } else {
    scan.allowed = false;
  }
}

void LoopClassifier::scan_member(const LoopShape& loop, size_t member, LoopScan& scan) const {
  const int index = loop.members[member];
  const InstructionSlot& slot = code_.at(index);
  const InstructionRecord& r = slot.record;
  const FlowKind flow = slot.decoded->flow;
  if (flow == FlowKind::call) {
    scan_call(slot, index, scan);
  } else if (flow == FlowKind::indirect_call || flow == FlowKind::swi) {
    scan.allowed = false;
  } else if (class_traits(r.instruction_class).arithmetic) {
    // Arithmetic that writes the PC is a computed jump, whose target the loop body does not bound.
    // A compare is exempt because it writes no register.
    if (r.rd == 15 && !alu::is_compare(r.opcode)) scan.allowed = false;
  } else {
    switch (r.instruction_class) {
      case InstructionClass::branch:
      case InstructionClass::branch_link:
      case InstructionClass::status_read: break;
      case InstructionClass::single_transfer:
        if (!r.load || r.width == 8) {
          scan.allowed = false;
        } else {
          // Literal loads are collected here too and skipped later in decide_read(), so a
          // non-empty list does not yet prove that the loop polls.
          scan.reads.push_back(index);
        }
        break;
      case InstructionClass::swap:
        if (swap_is_looked_at(loop, member)) {
          scan.reads.push_back(index);
        } else {
          scan.allowed = false;
        }
        break;
      default: scan.allowed = false; break;
    }
  }
  // The exit must be conditional: an unconditional way out does not depend on what was read.
  if (slot.record.cond != condition::al && leaves(loop, slot)) scan.can_leave = true;
}

LoopScan LoopClassifier::scan_members(const LoopShape& loop) const {
  LoopScan scan;
  // Scanning stops at the first member that is not allowed, which leaves the other fields
  // incomplete. Callers must test `allowed` before using them.
  for (size_t m = 0; m < loop.members.size() && scan.allowed; ++m) scan_member(loop, m, scan);
  return scan;
}

// Whether a register the body reads before writing it is one the body writes: a
// loop counter, which ends the loop on its own.
bool LoopClassifier::ended_by_a_counter(const LoopShape& loop) const {
  u16 read_first = 0;
  u16 written_so_far = 0;
  for (int k : loop.members) {
    const InstructionSlot& slot = code_.at(k);
    // Reads are taken before the same slot's writes are added. For SUBS r2, r2, #1, r2 enters
    // read_first and is also in loop.writes, so the result is true. For LDR r0, [r1] followed by
    // TST r0, #1, r0 is written before it is read and r1 is never written, so the result is false.
    read_first |= counter_reads(slot.record) & static_cast<u16>(~written_so_far);
    written_so_far |= slot.decoded->writes;
  }
  return (read_first & loop.writes) != 0;
}

// The first read that polls one address (or one invariant computed address), else
// the first polling call; false when the loop polls nothing.
bool LoopClassifier::decide_read(const LoopShape& loop, const LoopScan& scan, PollingLoop& out) const {
  for (int k : scan.reads) {
    const InstructionSlot& slot = code_.at(k);
    const InstructionRecord& r = slot.record;
    // A literal is a constant beside the code, not something the loop waits on.
    if (r.instruction_class == InstructionClass::single_transfer && slot.decoded->literal) continue;
    std::optional<u32> constant;
    if (r.instruction_class == InstructionClass::swap) {
      // A swap has no offset, so its address is simply the base register's value.
      constant = r.rn == 15 ? std::optional<u32>(r.pc_value) : known_register_value(slot, r.rn);
    } else if (r.rn != 15 && known_register_value(slot, r.rn)) {
      // This can still be empty when the base is known but the register offset is not. The read is
      // then judged by the invariance test below.
      constant = constant_address(slot);
    }
    if (!constant) {
      // An unknown address still polls one place if the body changes neither its base nor its
      // offset register. LDR r0, [r1], #4 writes r1 and so steps through memory, which is not a
      // poll.
      bool invariant = (loop.writes & (1u << r.rn)) == 0 && r.rn != 15;
      if (r.instruction_class == InstructionClass::single_transfer && r.register_offset &&
          (loop.writes & (1u << r.rm)) != 0) {
        invariant = false;
      }
      if (!invariant) continue;
      out.kind = PollKind::memory;
      // Zero stands for an address that is not known as a constant, here and for memory calls.
      out.polled_address = 0;
    } else if (*constant >= 0x02000000u && *constant <= 0x02FFFFFFu) {
      out.kind = PollKind::memory;
      out.polled_address = *constant;
    } else if (is_io(*constant)) {
      out.kind = io_poll_kind(*constant, context_.arm7);
      out.polled_address = *constant;
    } else {
      continue;
    }
    out.reading_site = slot.address;
    return true;
  }
  // Calls are considered only after every direct read has been turned down, and an I/O call is
  // preferred to a memory call wherever they stand in the body.
  if (scan.io_call >= 0) {
    out.kind = io_poll_kind(scan.io_call_address, context_.arm7);
    out.polled_address = scan.io_call_address;
    out.reading_site = code_.at(scan.io_call).address;
    return true;
  }
  if (scan.memory_call >= 0) {
    out.kind = PollKind::memory;
    out.polled_address = 0;
    out.reading_site = code_.at(scan.memory_call).address;
    return true;
  }
  return false;
}

// The first conditional member that can leave the loop, and the last flag setter before it.
void LoopClassifier::find_exit(const LoopShape& loop, PollingLoop& out) const {
  for (size_t m = 0; m < loop.members.size(); ++m) {
    const InstructionSlot& slot = code_.at(loop.members[m]);
    if (slot.record.cond == condition::al) continue;
    // A conditional instruction that merely falls through to the next member, such as a
    // conditional move, is not the exit.
    if (slot.falls_through && !leaves(loop, slot)) continue;
    out.exit_site = slot.address;
    // The decrement happens inside the test, so the search runs from m - 1 down to 0 without
    // wrapping. When m is 0 it does not run, and compare_site keeps its default.
    for (size_t back = m; back-- > 0;) {
      const InstructionSlot& earlier = code_.at(loop.members[back]);
      if (earlier.decoded->sets_flags) {
        out.compare_site = earlier.address;
        break;
      }
    }
    return;
  }
}

// Takes the shape by mutable reference because it fills in the members and the written registers.
// Members are appended, so each shape must be passed just once.
std::optional<PollingLoop> LoopClassifier::classify(LoopShape& loop) const {
  for (size_t i = 0; i < loop.body.size(); ++i) {
    if (loop.body[i]) loop.members.push_back(static_cast<int>(i));
  }
  for (int k : loop.members) loop.writes |= code_.at(k).decoded->writes;
  // counter_reads() is cut down to the same set, so the two masks can be compared bit by bit.
  loop.writes &= kLocalRegisters;

  const LoopScan scan = scan_members(loop);
  if (!scan.allowed || !scan.can_leave || (scan.reads.empty() && scan.io_call < 0 && scan.memory_call < 0)) {
    return std::nullopt;
  }
  const bool counter = ended_by_a_counter(loop);
  PollingLoop out;
  if (!decide_read(loop, scan, out)) return std::nullopt;
  // A counted loop over memory is turned down, while a counted loop on an I/O register is kept and
  // marked through also_ended_by_a_counter. This test has to follow decide_read(), which sets the
  // kind.
  if (out.kind == PollKind::memory && counter) return std::nullopt;
  find_exit(loop, out);
  out.image = context_.image;
  out.function = context_.entry;
  out.head = loop.head_address;
  for (int s : loop.edges) out.back_edges.push_back(code_.at(s).address);
  out.kind_name = poll_kind_name(out.kind);
  out.also_ended_by_a_counter = counter;
  return out;
}

std::vector<PollingLoop> LoopClassifier::run() {
  const SlotLoops loops_of_body = slot_loops(code_);
  const ControlFlow& flow = loops_of_body.flow;
  // Marks the slots whose back edge already belongs to an accepted loop.
  std::vector<bool> in_loop(code_.slots.size(), false);
  std::vector<PollingLoop> loops;
  for (const auto& [head_address, sources] : loops_of_body.back_edges) {
    const int head = code_.slot_index(head_address);
    // All back edges of the head as one loop, then each on its own.
    std::vector<std::vector<int>> candidates = {sources};
    // Sources a and b give the candidates {a, b}, {a} and {b}. With one source, the separate
    // candidate would only repeat the first.
    if (sources.size() > 1) {
      for (int s : sources) candidates.push_back({s});
    }
    for (const std::vector<int>& edges : candidates) {
      // If {a, b} was accepted, {a} and {b} are skipped here. If it was rejected, perhaps for a
      // store on just one of the paths, either can still be accepted alone.
      if (std::all_of(edges.begin(), edges.end(), [&](int s) { return in_loop[static_cast<size_t>(s)]; })) continue;
      LoopShape loop{head_address, edges, natural_loop(flow, head, edges), {}, 0};
      if (!std::all_of(edges.begin(), edges.end(), [&](int s) { return loop.body[static_cast<size_t>(s)]; })) continue;
      std::optional<PollingLoop> found = classify(loop);
      if (!found) continue;
      for (int s : edges) {
        // The index is taken before the push_back below, so it is the position this loop is about
        // to get. Pushing first would make each index one too high.
        code_.at(s).polling_loop = static_cast<int>(loops.size());
        in_loop[static_cast<size_t>(s)] = true;
      }
      loops.push_back(std::move(*found));
    }
  }
  return loops;
}

}  // namespace

// Run propagate_constants() first, since base addresses come from the constants it leaves in the
// slots. Accepted back-edge slots get an index into the returned vector, so its order must not
// change while those indexes are in use.
std::vector<PollingLoop> classify_polling_loops(const SlotContext& context, FunctionSlots& code) {
  return LoopClassifier(context, code).run();
}

}  // namespace mvale
