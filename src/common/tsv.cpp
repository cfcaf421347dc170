/*
 * Splits text into lines and lines into fields at tabs, taking the first line that is not empty as
 * the column names and the others as rows. There is no quoting or escaping, so a field cannot hold
 * a tab or a line feed.
 */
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
    // Files with CR LF line ends read the same; a line holding only the CR becomes empty and is
    // skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      if (tab == std::string_view::npos) {
        // The rest of the line is a field even when empty, so "a" followed by a tab gives two
        // fields.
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

}  // namespace mvale
