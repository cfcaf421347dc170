#include "common/tsv.h"

#include "common/failure.h"
#include "common/file.h"

namespace mvale {

TsvTable parse_tsv(std::string_view text) {
  TsvTable table;
  bool have_columns = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      if (tab == std::string_view::npos) {
        fields.emplace_back(line.substr(from));
        break;
      }
      fields.emplace_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (!have_columns) {
      table.columns = std::move(fields);
      have_columns = true;
    } else {
      table.rows.push_back(std::move(fields));
    }
  }
  return table;
}

TsvTable read_tsv(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path, 0x40000000);
  return parse_tsv(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int tsv_column(const TsvTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

DigitRun read_digits(std::string_view text, unsigned base) {
  DigitRun run;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (run.value > (UINT64_MAX - digit) / base) {
      run.overflow = true;
      run.value = 0;
      return run;
    }
    run.value = run.value * base + digit;
    ++run.length;
  }
  return run;
}

bool parse_digits(std::string_view text, unsigned base, u64 max, u64& value) {
  const DigitRun run = read_digits(text, base);
  if (text.empty() || run.length != text.size() || run.overflow || run.value > max) return false;
  value = run.value;
  return true;
}

u64 parse_number(std::string_view text, bool* ok) {
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const DigitRun run = read_digits(text, base);
  // A foreign character leaves the value of the leading digits; an overflow leaves 0.
  const bool valid = !text.empty() && run.length == text.size() && !run.overflow;
  const u64 value = run.value;
  if (ok) {
    *ok = valid;
    return value;
  }
  if (!valid) fail("invalid number '{}'", text);
  return value;
}

}  // namespace mvale
