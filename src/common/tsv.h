#pragma once
// Tab-separated tables whose columns are found by name (their numeric fields are
// read with parse_number of common/text.h).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "common/types.h"

namespace mvale {

struct TsvTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // a row may have fewer fields than columns
};

TsvTable read_tsv(const std::filesystem::path& path);

// Splits table text into columns and rows (what read_tsv does after reading the file).
TsvTable parse_tsv(std::string_view text);

// The index of the first column named exactly `name`, or -1.
int tsv_column(const TsvTable& table, std::string_view name);

}  // namespace mvale
