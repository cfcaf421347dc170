#include "analysis/program.h"

#include <format>
#include <unordered_set>

#include "analysis/case_helpers.h"
#include "common/failure.h"

namespace mvale {
namespace {

// The state bits a load into PC drops, by the CPU of the image.
u32 clear_state_bits(bool arm9, u32 word, bool instruction_thumb) {
  if (arm9) return (word & 1) ? word & ~1u : word & ~3u;
  return instruction_thumb ? word & ~1u : word & ~3u;
}

const ProgramImage& image_of(const Program& program, s32 image) { return program.images->images[size_t(image)]; }

}  // namespace

std::string image_label(const Program& program, s32 image) {
  const ProgramImage& img = image_of(program, image);
  if (img.cpu == Cpu::arm7) return "a7";
  if (img.overlay >= 0) return std::format("a9o{:02}", img.overlay);
  return "a9";
}

std::string symbol_prefix(const Program& program, s32 image) {
  const ProgramImage& img = image_of(program, image);
  if (img.cpu == Cpu::arm7) return std::format("a7_{}", img.name);
  if (img.overlay >= 0) return std::format("a9_ov{:02}", img.overlay);
  return std::format("a9_{}", img.name);
}

std::string function_symbol(const Program& program, s32 image, u32 address) {
  return std::format("{}_{:08x}", image_label(program, image), address);
}

const FunctionRecord* find_function_body(const Program& program, s32 image, u32 address) {
  const auto it = program.function_index.find(image_key(image, address));
  return it == program.function_index.end() ? nullptr : &program.functions[it->second];
}

std::optional<u32> read_literal_word(const Program& program, s32 image, u32 address) {
  return program.images->read_word(image, address);
}

EntryCheck check_function_entry(const Program& program, s32 image, u32 address, bool thumb) {
  EntryCheck check;
  check.address = address;
  check.thumb = thumb;
  const ImageSet& images = *program.images;
  bool outside_overlay = false;
  const Cpu cpu = images.images[size_t(image)].cpu;
  const s32 j = images.find_image(cpu, address, image, &outside_overlay);
  if (j >= 0) {
    check.image = j;
    const FunctionRecord* body = find_function_body(program, j, address);
    if (body && body->thumb == thumb) {
      check.status = EntryStatus::entry;
    } else if (body) {
      check.status = EntryStatus::not_an_entry;
      check.message = std::format("0x{:08x} is a function entry in the other state", address);
    } else {
      check.status = EntryStatus::not_an_entry;
      check.message = std::format("0x{:08x} is not a function entry", address);
    }
    return check;
  }
  if (outside_overlay) {
    check.status = EntryStatus::other_overlay;
    for (size_t k = 0; k < images.images.size(); ++k) {
      const ProgramImage& img = images.images[k];
      if (img.overlay < 0) continue;
      const FunctionRecord* body = find_function_body(program, s32(k), address);
      if (body && body->thumb == thumb) check.overlays.push_back(img.overlay);
    }
    return check;
  }
  check.status = EntryStatus::in_no_image;
  check.message = std::format("0x{:08x} is in no program image of the {}", address, cpu_name(cpu));
  return check;
}

void push_if_inside(u32 base, u32 size, std::vector<u32>& sequence, u32 value) {
  if (value >= base && value - base < size) sequence.push_back(value);
}

std::vector<u32> table_targets(const Program& program, s32 image, const DecodedInstruction& branch,
                               const JumpTable& table) {
  const ProgramImage& img = image_of(program, image);
  const bool arm9 = img.cpu == Cpu::arm9;
  std::vector<u32> out;
  CaseHelper helper = CaseHelper::none;
  if (table.shape == TableShape::case_helper) helper = find_case_helper(*program.images, img.cpu, image, branch.target);
  for (u32 k = table.first; k < table.entries; ++k) {
    const u32 slot = branch.address + 8 + 4 * k;
    switch (table.shape) {
      case TableShape::add_pc: out.push_back(slot); break;
      case TableShape::ldr_pc:
        if (const auto word = read_literal_word(program, image, slot)) {
          const u32 target = clear_state_bits(arm9, *word, branch.thumb);
          out.push_back(target | ((arm9 ? (*word & 1) != 0 : branch.thumb) ? 1u : 0u));
        }
        break;
      case TableShape::thumb_add_pc: {
        const u32 at = table.table + table.width * k;
        if (!img.holds(at) || u64(at - img.base) + table.width > img.size) break;
        const u8* p = img.bytes.data() + (at - img.base);
        const u32 entry = table.width == 1 ? p[0] : u32(p[0] | p[1] << 8);
        out.push_back((branch.address + 4 + 2 * entry) | 1u);
        break;
      }
      case TableShape::thumb_loaded: {
        const s32 r = program.images->find_image(img.cpu, table.table, image);
        if (r < 0) break;
        if (const auto word = read_literal_word(program, r, table.table + 4 * k)) out.push_back(*word | 1u);
        break;
      }
      case TableShape::case_helper:
        if (const auto step = case_helper_step(img, helper, branch.address, k)) out.push_back(step->target | 1u);
        break;
      default: break;
    }
  }
  return out;
}

Successors instruction_successors(const Program& program, s32 image, const DecodedInstruction& d) {
  Successors out;
  const ProgramImage& img = image_of(program, image);
  const bool arm9 = img.cpu == Cpu::arm9;
  const bool conditional = d.cond < condition::al;
  switch (d.flow) {
    case FlowKind::trap:
    case FlowKind::undefined: return out;
    case FlowKind::branch:
      push_if_inside(img.base, img.size, out.targets, d.target);
      out.falls_through = conditional;
      return out;
    case FlowKind::return_:
    case FlowKind::exception_return: out.falls_through = conditional; return out;
    case FlowKind::indirect_branch: {
      out.falls_through = conditional;
      if (d.literal && d.literal_width == 4) {
        if (const auto word = read_literal_word(program, image, d.literal_address))
          push_if_inside(img.base, img.size, out.targets, clear_state_bits(arm9, *word, d.thumb));
        return out;
      }
      const auto& tables = program.jump_tables[size_t(image)];
      if (const auto table = tables.find(d.address); table != tables.end()) {
        for (const u32 target : table_targets(program, image, d, table->second))
          push_if_inside(img.base, img.size, out.targets, target & ~1u);
        return out;
      }
      const auto& returns = program.return_points[size_t(image)];
      if (const auto point = returns.find(d.address); point != returns.end())
        push_if_inside(img.base, img.size, out.targets, point->second & ~1u);
      return out;
    }
    default: out.falls_through = true; return out;
  }
}

namespace {

// The body of one function: what its entry reaches without entering another entry.
void collect_body(const Program& program, FunctionRecord& record) {
  const auto& instructions = program.exploration->instructions[size_t(record.image)];
  const auto first = instructions.find(record.address);
  if (first == instructions.end() || first->second.thumb != record.thumb)
    fail("{}: no decoded {} function at 0x{:08x}", image_name(image_of(program, record.image)),
         record.thumb ? "thumb" : "arm", record.address);
  std::vector<u32> stack{record.address};
  std::unordered_set<u32> visited;
  while (!stack.empty()) {
    const u32 h = stack.back();
    stack.pop_back();
    if (!visited.insert(h).second) continue;
    if (h != record.address && program.function_index.contains(image_key(record.image, h))) continue;
    const auto it = instructions.find(h);
    if (it == instructions.end()) continue;
    record.body.push_back(h);
    const Successors next = instruction_successors(program, record.image, it->second);
    for (const u32 target : next.targets) stack.push_back(target);
    if (next.falls_through) stack.push_back(h + it->second.size);
  }
  std::sort(record.body.begin(), record.body.end());
}

// How many bodies hold each explored instruction.
void count_coverage(Program& program, const std::unordered_map<u64, u32>& holders) {
  const Explored& exploration = *program.exploration;
  for (size_t i = 0; i < exploration.instructions.size(); ++i) {
    for (const auto& [address, instruction] : exploration.instructions[i]) {
      const auto it = holders.find(image_key(s32(i), address));
      const u32 count = it == holders.end() ? 0 : it->second;
      if (count >= 1) {
        ++program.covered_by_function_bodies;
        if (count >= 2) ++program.shared_by_several_bodies;
      } else {
        ++program.not_covered;
        if (program.not_covered_examples.size() < 16) program.not_covered_examples.push_back({s32(i), address});
      }
    }
  }
}

}  // namespace

Program build_function_bodies(const ImageSet& images, const Explored& exploration) {
  Program program;
  program.images = &images;
  program.exploration = &exploration;
  const size_t n = images.images.size();
  program.jump_tables.resize(n);
  program.return_points.resize(n);
  for (const Finding& f : exploration.jump_tables) {
    TableShape shape = TableShape::ldr_pc;
    if (f.text == "add pc") shape = TableShape::add_pc;
    if (f.text == "loaded table") shape = TableShape::thumb_loaded;
    if (f.text == "case helper") shape = TableShape::case_helper;
    const bool inline_table = f.text == "inline byte table" || f.text == "inline halfword table";
    if (inline_table) shape = TableShape::thumb_add_pc;
    program.jump_tables[size_t(f.image)][f.address] = {shape, f.value, 0};
    if (inline_table) program.jump_tables[size_t(f.image)][f.address].width = f.text == "inline byte table" ? 1 : 2;
  }
  for (const Finding& f : exploration.table_starts) program.jump_tables[size_t(f.image)][f.address].table = f.value;
  for (const Finding& f : exploration.table_bounds)
    if (f.text == kConstantCaseBound) program.jump_tables[size_t(f.image)][f.address].first = f.value;
  for (const Finding& f : exploration.first_cases) program.jump_tables[size_t(f.image)][f.address].first = f.value;
  for (const Finding& f : exploration.return_points) program.return_points[size_t(f.image)][f.address] = f.value;

  std::vector<ExploredEntry> entries = exploration.entries;
  std::stable_sort(entries.begin(), entries.end(), [](const ExploredEntry& a, const ExploredEntry& b) {
    return a.image != b.image ? a.image < b.image : a.address < b.address;
  });
  program.functions.reserve(entries.size());
  for (const ExploredEntry& e : entries) {
    program.function_index.emplace(image_key(e.image, e.address), program.functions.size());
    program.functions.push_back({e.image, e.address, e.thumb, e.kind, {}});
  }

  std::unordered_map<u64, u32> holders;
  for (FunctionRecord& record : program.functions) {
    collect_body(program, record);
    program.body_instruction_total += record.body.size();
    for (const u32 address : record.body) ++holders[image_key(record.image, address)];
  }
  count_coverage(program, holders);
  return program;
}

}  // namespace mvale
