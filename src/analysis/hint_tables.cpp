#include "analysis/hint_tables.h"

#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/tsv.h"

namespace mvale {
namespace {

constexpr std::string_view kBindingsHeader = "cpu\taddress\tkind\tname\tevidence\tdata";
constexpr std::string_view kOuterReturnsHeader = "cpu\tsite\tcallee\tunwinds_to\tevidence";

struct HintRow {
  Cpu cpu = Cpu::arm9;
  std::vector<std::string_view> fields;
};

// Reads one hint file and hands each row, checked for its shape and CPU, to `row_rule`.
template <typename RowRule>
void read_hint_file(const std::filesystem::path& path, std::string_view header, size_t columns, RowRule row_rule) {
  const Bytes bytes = read_file(path, 0x40000000);
  const std::string shown = display_path(path);
  if (bytes.empty()) fail("{}: empty file", shown);
  const TsvTable table = parse_tsv(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string columns_line;
  for (const std::string& column : table.columns) columns_line += (columns_line.empty() ? "" : "\t") + column;
  if (columns_line != header) fail("{}: unexpected header", shown);
  for (const std::vector<std::string>& fields : table.rows) {
    HintRow row;
    row.fields.assign(fields.begin(), fields.end());
    if (row.fields.size() != columns || row.fields[3].empty() || row.fields[4].empty()) {
      fail("{}: malformed row or missing evidence", shown);
    }
    if (row.fields[0] == "arm9") {
      row.cpu = Cpu::arm9;
    } else if (row.fields[0] == "arm7") {
      row.cpu = Cpu::arm7;
    } else {
      fail("{}: invalid CPU '{}'", shown, row.fields[0]);
    }
    row_rule(row);
  }
}

const FunctionRecord* function_at(const CodeAnalysis& analysis, const Program& program, Cpu cpu, u32 address) {
  const s32 image = analysis.images.find_image(cpu, address, -1);
  return image < 0 ? nullptr : find_function_body(program, image, address);
}

}  // namespace

u32 parse_hint_address(const std::filesystem::path& path, std::string_view field) {
  if (field.size() >= 2 && (field.starts_with("0x") || field.starts_with("0X"))) field.remove_prefix(2);
  u64 value = 0;
  if (!parse_digits(field, 16, 0xFFFFFFFF, value)) fail("{}: bad address '{}'", display_path(path), field);
  return u32(value);
}

void load_hint_tables(const std::filesystem::path& knowledge_folder, const CodeAnalysis& analysis, Program& program) {
  const std::filesystem::path bindings = knowledge_folder / "hints" / "bindings.tsv";
  read_hint_file(bindings, kBindingsHeader, 6, [&](const HintRow& row) {
    const std::string shown = display_path(bindings);
    const u32 address = parse_hint_address(bindings, row.fields[1]);
    BindingKind kind;
    if (row.fields[2] == "wrap") {
      kind = BindingKind::wrap;
    } else if (row.fields[2] == "native") {
      kind = BindingKind::native;
    } else {
      fail("{}: unknown binding kind '{}'", shown, row.fields[2]);
    }
    if (function_at(analysis, program, row.cpu, address) == nullptr) {
      fail("{}: no {} function at 0x{:08x} for '{}'", shown, row.fields[0], address, row.fields[3]);
    }
    if (!program.bindings.emplace(std::pair{row.cpu, address}, kind).second) {
      fail("{}: duplicate binding at 0x{:08x}", shown, address);
    }
  });

  const std::filesystem::path returns = knowledge_folder / "hints" / "outer_frame_returns.tsv";
  read_hint_file(returns, kOuterReturnsHeader, 5, [&](const HintRow& row) {
    const std::string shown = display_path(returns);
    const u32 site = parse_hint_address(returns, row.fields[1]);
    const u32 callee = parse_hint_address(returns, row.fields[2]);
    if (row.fields[3] != "irq_entry") fail("{}: unknown outer frame '{}'", shown, row.fields[3]);
    const s32 image = analysis.images.find_image(row.cpu, site, -1);
    bool indirect_call = false;
    if (image >= 0) {
      const auto& instructions = analysis.explored.instructions[size_t(image)];
      auto it = instructions.find(site);
      indirect_call = it != instructions.end() && it->second.flow == FlowKind::indirect_call;
    }
    if (!indirect_call) fail("{}: no {} indirect call at 0x{:08x}", shown, row.fields[0], site);
    const FunctionRecord* function = function_at(analysis, program, row.cpu, callee & ~1u);
    if (function == nullptr || function->thumb != ((callee & 1) != 0)) {
      fail("{}: no {} function at 0x{:08x}", shown, row.fields[0], callee);
    }
    if (!program.outer_returns.emplace(std::pair{row.cpu, site}, callee).second) {
      fail("{}: duplicate outer return at 0x{:08x}", shown, site);
    }
  });
}

}  // namespace mvale
