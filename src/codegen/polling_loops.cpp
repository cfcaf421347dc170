// Loops that spin on a status register or on memory another agent writes: found
// here so that their back-edges can park the CPU instead of burning host time.
#include <algorithm>
#include <bit>
#include <map>

#include "codegen/emitter.h"
#include "cpu/runtime.h"

namespace mvale {

namespace {

// The registers an instruction reads, as the counter rule counts them.
u16 counter_reads(const InstructionRecord& r) {
  u32 mask = 0;
  switch (r.instruction_class) {
    case InstructionClass::data_processing:
      if (r.opcode != 13 && r.opcode != 15) mask |= 1u << r.rn;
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
      if (!r.load) mask |= 1u << r.rd;
      break;
    case InstructionClass::swap: mask |= 1u << r.rn | 1u << r.rm; break;
    default: break;
  }
  return static_cast<u16>(mask & 0x7FFF);
}

PollKind io_poll_kind(u32 a, bool arm7) {
  u32 h = a & ~1u;
  u32 w = a & ~3u;
  if (h == 0x04000006u) return PollKind::vcount;
  if (h == 0x04000004u) return PollKind::dispstat;
  if (h == 0x04000100u || h == 0x04000104u || h == 0x04000108u || h == 0x0400010Cu) return PollKind::timer;
  if (h == 0x04000180u) return PollKind::ipcsync;
  if (h == 0x04000184u) return PollKind::ipcfifo;
  if (h == 0x040001A0u) return PollKind::spi;
  if (h == 0x040001C0u) return arm7 ? PollKind::spi : PollKind::io;
  if (w == 0x040001A4u) return PollKind::card;
  if (w == 0x04000280u || w == 0x040002B0u) return PollKind::divsqrt;
  if (w == 0x04000600u) return PollKind::gxstat;
  return PollKind::io;
}

bool in_io(u32 a) { return (a >> 24) == 0x04; }

}  // namespace

std::optional<u32> FunctionEmitter::callee_polled_address(const InstructionSlot& slot) const {
  const DecodedInstruction& d = *slot.decoded;
  if (d.flow != FlowKind::call) return std::nullopt;
  EntryCheck check = check_function_entry(program_, image_index_, d.target, d.target_thumb);
  if (check.status != 0) return std::nullopt;
  const FunctionRecord* callee = find_function_body(program_, check.image, d.target);
  if (callee == nullptr) return std::nullopt;
  const ProgramImage& image = program_.images->images.at(static_cast<size_t>(check.image));
  const bool armv5 = image.cpu == Cpu::arm9;
  const auto& decoded = program_.exploration->instructions.at(static_cast<size_t>(check.image));
  auto it = std::find(callee->body.begin(), callee->body.end(), callee->address);
  std::map<u32, u32> known;
  u32 expected = callee->address;
  for (; it != callee->body.end(); ++it) {
    if (*it != expected) return std::nullopt;
    const DecodedInstruction& x = decoded.at(*it);
    if (x.cond != 14 || x.flow != FlowKind::normal) return std::nullopt;
    InstructionRecord r = lower_instruction(x, armv5);
    expected = *it + x.size;
    switch (r.instruction_class) {
      case InstructionClass::data_processing:
        if (r.rd < 15 && (x.writes & (1u << r.rd))) {
          auto source = known.find(r.rm);
          if (is_plain_move(r) && source != known.end()) {
            known[r.rd] = source->second;
          } else {
            known.erase(r.rd);
          }
        }
        continue;
      case InstructionClass::multiply:
      case InstructionClass::status_read: known.erase(r.rd); continue;
      case InstructionClass::single_transfer: {
        if (!r.load || r.width == 8) return std::nullopt;
        if (r.rn == 15) {
          if (!x.literal || r.width != 4) return std::nullopt;
          std::optional<u32> word = read_literal_word(program_, check.image, x.literal_address);
          if (!word) return std::nullopt;
          known[r.rd] = *word;
          continue;
        }
        auto base = known.find(r.rn);
        if (base == known.end() || r.register_offset || !r.pre_index) return std::nullopt;
        u32 address = r.add_offset ? base->second + r.imm : base->second - r.imm;
        if (in_io(address)) return address;
        return std::nullopt;
      }
      case InstructionClass::block_transfer:
        if (!r.load && r.rn == 13 && r.writeback) continue;
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

bool FunctionEmitter::callee_is_reader(const InstructionSlot& slot) const {
  const DecodedInstruction& d = *slot.decoded;
  if (d.flow != FlowKind::call) return false;
  EntryCheck check = check_function_entry(program_, image_index_, d.target, d.target_thumb);
  if (check.status != 0) return false;
  const FunctionRecord* callee = find_function_body(program_, check.image, d.target);
  if (callee == nullptr) return false;
  const ProgramImage& image = program_.images->images.at(static_cast<size_t>(check.image));
  const bool armv5 = image.cpu == Cpu::arm9;
  const auto& decoded = program_.exploration->instructions.at(static_cast<size_t>(check.image));
  bool reads = false;
  for (u32 address : callee->body) {
    const DecodedInstruction& x = decoded.at(address);
    if (x.flow == FlowKind::branch) {
      if (!std::binary_search(callee->body.begin(), callee->body.end(), x.target)) return false;
    } else if (x.flow != FlowKind::normal && x.flow != FlowKind::return_) {
      return false;
    }
    InstructionRecord r = lower_instruction(x, armv5);
    switch (r.instruction_class) {
      case InstructionClass::data_processing:
      case InstructionClass::multiply:
      case InstructionClass::branch:
      case InstructionClass::status_read: break;
      case InstructionClass::single_transfer:
        if (!r.load || r.width == 8) return false;
        if (r.rn != 13 && !x.literal) reads = true;
        break;
      case InstructionClass::block_transfer:
        if (!r.load) return false;
        if (r.rn != 13) reads = true;
        break;
      case InstructionClass::branch_exchange:
        if (x.flow != FlowKind::return_) return false;
        break;
      default: return false;
    }
  }
  return reads;
}

void FunctionEmitter::classify_polling_loops() {
  const size_t n = slots_.size();
  std::vector<std::vector<int>> predecessors(n);
  for (size_t i = 0; i < n; ++i) {
    for (int s : slots_[i].successors) predecessors[static_cast<size_t>(s)].push_back(static_cast<int>(i));
  }
  std::map<u32, std::vector<int>> back_edges;  // head address -> sources in slot order
  for (size_t i = 0; i < n; ++i) {
    for (int s : slots_[i].successors) {
      if (slots_[static_cast<size_t>(s)].address <= slots_[i].address) {
        auto& sources = back_edges[slots_[static_cast<size_t>(s)].address];
        if (std::find(sources.begin(), sources.end(), static_cast<int>(i)) == sources.end()) {
          sources.push_back(static_cast<int>(i));
        }
      }
    }
  }
  std::vector<bool> in_loop(n, false);
  for (const auto& [head_address, sources] : back_edges) {
    const int head = slot_index(head_address);
    std::vector<std::vector<int>> candidates = {sources};
    if (sources.size() > 1) {
      for (int s : sources) candidates.push_back({s});
    }
    for (const std::vector<int>& edges : candidates) {
      if (std::all_of(edges.begin(), edges.end(), [&](int s) { return in_loop[static_cast<size_t>(s)]; })) continue;
      // The body: what reaches a source backwards without passing the head, then
      // kept to what the head reaches forwards inside that set.
      std::vector<bool> gathered(n, false);
      gathered[static_cast<size_t>(head)] = true;
      std::vector<int> stack;
      for (int s : edges) {
        if (!gathered[static_cast<size_t>(s)]) {
          gathered[static_cast<size_t>(s)] = true;
          stack.push_back(s);
        }
      }
      while (!stack.empty()) {
        int k = stack.back();
        stack.pop_back();
        for (int p : predecessors[static_cast<size_t>(k)]) {
          if (!gathered[static_cast<size_t>(p)]) {
            gathered[static_cast<size_t>(p)] = true;
            stack.push_back(p);
          }
        }
      }
      std::vector<bool> body(n, false);
      body[static_cast<size_t>(head)] = true;
      stack = {head};
      while (!stack.empty()) {
        int k = stack.back();
        stack.pop_back();
        for (int s : slots_[static_cast<size_t>(k)].successors) {
          if (gathered[static_cast<size_t>(s)] && !body[static_cast<size_t>(s)]) {
            body[static_cast<size_t>(s)] = true;
            stack.push_back(s);
          }
        }
      }
      if (!std::all_of(edges.begin(), edges.end(), [&](int s) { return body[static_cast<size_t>(s)]; })) continue;
      std::vector<int> members;
      for (size_t i = 0; i < n; ++i) {
        if (body[i]) members.push_back(static_cast<int>(i));
      }
      auto inside = [&](u32 address) {
        int k = slot_index(address);
        return k >= 0 && body[static_cast<size_t>(k)];
      };
      u16 body_writes = 0;
      for (int k : members) body_writes |= slots_[static_cast<size_t>(k)].decoded->writes;
      body_writes &= 0x7FFF;

      bool allowed = true;
      bool can_leave = false;
      std::vector<int> reads;       // loads and swaps, in address order
      int io_call = -1;
      u32 io_call_address = 0;
      int memory_call = -1;
      for (size_t m = 0; m < members.size() && allowed; ++m) {
        const InstructionSlot& slot = slots_[static_cast<size_t>(members[m])];
        const InstructionRecord& r = slot.record;
        const DecodedInstruction& d = *slot.decoded;
        if (d.flow == FlowKind::call) {
          if (std::optional<u32> address = callee_polled_address(slot)) {
            if (io_call < 0) {
              io_call = members[m];
              io_call_address = *address;
            }
          } else if (callee_is_reader(slot)) {
            if (memory_call < 0) memory_call = members[m];
          } else {
            allowed = false;
          }
        } else if (d.flow == FlowKind::indirect_call || d.flow == FlowKind::swi) {
          allowed = false;
        } else {
          switch (r.instruction_class) {
            case InstructionClass::data_processing:
              if (r.rd == 15 && !(r.opcode >= 8 && r.opcode <= 11)) allowed = false;
              break;
            case InstructionClass::multiply:
            case InstructionClass::branch:
            case InstructionClass::branch_link:
            case InstructionClass::status_read: break;
            case InstructionClass::single_transfer:
              if (!r.load || r.width == 8) {
                allowed = false;
              } else {
                reads.push_back(members[m]);
              }
              break;
            case InstructionClass::swap: {
              // Only a swap whose old value is then looked at polls.
              bool looked_at = false;
              for (size_t later = m + 1; later < members.size(); ++later) {
                const InstructionSlot& next = slots_[static_cast<size_t>(members[later])];
                if (counter_reads(next.record) & (1u << r.rd)) {
                  looked_at = true;
                  break;
                }
                if (next.decoded->writes & (1u << r.rd)) break;
              }
              if (looked_at) {
                reads.push_back(members[m]);
              } else {
                allowed = false;
              }
              break;
            }
            default: allowed = false; break;
          }
        }
        if (slot.record.cond != 14) {
          bool leaves = d.flow == FlowKind::return_;
          for (int s : slot.successors) leaves |= !body[static_cast<size_t>(s)];
          if (slot.falls_through && !inside(slot.address + d.size)) leaves = true;
          if (r.instruction_class == InstructionClass::branch && !inside(r.target)) leaves = true;
          if (leaves) can_leave = true;
        }
      }
      if (!allowed || !can_leave || (reads.empty() && io_call < 0 && memory_call < 0)) continue;

      u16 read_first = 0;
      u16 written_so_far = 0;
      for (int k : members) {
        const InstructionSlot& slot = slots_[static_cast<size_t>(k)];
        read_first |= counter_reads(slot.record) & static_cast<u16>(~written_so_far);
        written_so_far |= slot.decoded->writes;
      }
      const bool counter = (read_first & body_writes) != 0;

      bool decided = false;
      PollKind kind = PollKind::memory;
      u32 polled = 0;
      u32 reading_site = 0;
      for (int k : reads) {
        const InstructionSlot& slot = slots_[static_cast<size_t>(k)];
        const InstructionRecord& r = slot.record;
        if (r.instruction_class == InstructionClass::single_transfer && slot.decoded->literal) continue;
        std::optional<u32> constant;
        int saved = current_;
        current_ = k;
        if (r.instruction_class == InstructionClass::swap) {
          if (r.rn == 15) {
            constant = r.pc_value;
          } else {
            constant = known_register_value(r.rn);
          }
        } else if (r.rn != 15) {
          if (known_register_value(r.rn)) constant = constant_address();
        }
        current_ = saved;
        if (!constant) {
          bool invariant = (body_writes & (1u << r.rn)) == 0 && r.rn != 15;
          if (r.instruction_class == InstructionClass::single_transfer && r.register_offset &&
              (body_writes & (1u << r.rm)) != 0) {
            invariant = false;
          }
          if (!invariant) continue;
          kind = PollKind::memory;
          polled = 0;
        } else if (*constant >= 0x02000000u && *constant <= 0x02FFFFFFu) {
          kind = PollKind::memory;
          polled = *constant;
        } else if (in_io(*constant)) {
          kind = io_poll_kind(*constant, arm7_);
          polled = *constant;
        } else {
          continue;
        }
        reading_site = slot.address;
        decided = true;
        break;
      }
      if (!decided) {
        if (io_call >= 0) {
          kind = io_poll_kind(io_call_address, arm7_);
          polled = io_call_address;
          reading_site = slots_[static_cast<size_t>(io_call)].address;
        } else if (memory_call >= 0) {
          kind = PollKind::memory;
          polled = 0;
          reading_site = slots_[static_cast<size_t>(memory_call)].address;
        } else {
          continue;
        }
      }
      if (kind == PollKind::memory && counter) continue;

      u32 exit_site = 0;
      u32 compare_site = 0;
      for (size_t m = 0; m < members.size(); ++m) {
        const InstructionSlot& slot = slots_[static_cast<size_t>(members[m])];
        if (slot.record.cond == 14) continue;
        const DecodedInstruction& d = *slot.decoded;
        bool exits = !slot.falls_through || d.flow == FlowKind::return_;
        if (slot.falls_through && !inside(slot.address + d.size)) exits = true;
        if (slot.record.instruction_class == InstructionClass::branch && !inside(slot.record.target)) exits = true;
        for (int s : slot.successors) exits |= !body[static_cast<size_t>(s)];
        if (!exits) continue;
        exit_site = slot.address;
        for (size_t back = m; back-- > 0;) {
          const InstructionSlot& earlier = slots_[static_cast<size_t>(members[back])];
          if (earlier.decoded->sets_flags) {
            compare_site = earlier.address;
            break;
          }
        }
        break;
      }

      PollingLoop loop;
      loop.image = image_index_;
      loop.function = function_.address;
      loop.head = head_address;
      for (int s : edges) loop.back_edges.push_back(slots_[static_cast<size_t>(s)].address);
      loop.kind = static_cast<u32>(kind);
      loop.kind_name = poll_kind_name(kind);
      loop.polled_address = polled;
      loop.reading_site = reading_site;
      loop.compare_site = compare_site;
      loop.exit_site = exit_site;
      loop.also_ended_by_a_counter = counter;
      int index = static_cast<int>(polling_loops_.size());
      for (int s : edges) {
        slots_[static_cast<size_t>(s)].polling_loop = index;
        in_loop[static_cast<size_t>(s)] = true;
      }
      polling_loops_.push_back(std::move(loop));
    }
  }
}

}  // namespace mvale
