#include "analysis/hint_tables.h"

#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

constexpr std::string_view kBindingsHeader = "cpu\taddress\tkind\tname\tevidence\tdata";
constexpr std::string_view kOuterReturnsHeader = "cpu\tsite\tcallee\tunwinds_to\tevidence";

struct HintRow {
  Cpu cpu = Cpu::arm9;
  u32 cpu_number = 9;
  std::vector<std::string_view> fields;
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Reads one hint file and hands each row, checked for its shape and CPU, to `row_rule`.
template <typename RowRule>
void read_hint_file(const std::filesystem::path& path, std::string_view header, size_t columns, RowRule row_rule) {
  const Bytes bytes = read_file(path, 0x40000000);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string shown = display_path(path);
  if (text.empty()) fail("{}: empty file", shown);
  std::vector<std::string_view> lines = split(text, '\n');
  if (lines.back().empty()) lines.pop_back();  // the text after the last line feed is no line
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (lines.front() != header) fail("{}: unexpected header", shown);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    HintRow row;
    row.fields = split(lines[i], '\t');
    if (row.fields.size() != columns || row.fields[3].empty() || row.fields[4].empty()) {
      fail("{}: malformed row or missing evidence", shown);
    }
    if (row.fields[0] == "arm9") {
      row.cpu = Cpu::arm9;
      row.cpu_number = 9;
    } else if (row.fields[0] == "arm7") {
      row.cpu = Cpu::arm7;
      row.cpu_number = 7;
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
  bool ok = !field.empty();
  u32 value = 0;
  for (char ch : field) {
    u32 digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = u32(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = u32(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = u32(ch - 'A' + 10);
    } else {
      ok = false;
      break;
    }
    if (value > 0x0FFFFFFF) {
      ok = false;
      break;
    }
    value = value << 4 | digit;
  }
  if (!ok) fail("{}: bad address '{}'", display_path(path), field);
  return value;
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
    if (!program.bindings.emplace(std::pair{row.cpu_number, address}, kind).second) {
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
    if (!program.outer_returns.emplace(std::pair{row.cpu_number, site}, callee).second) {
      fail("{}: duplicate outer return at 0x{:08x}", shown, site);
    }
  });
}

}  // namespace mvale
