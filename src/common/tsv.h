#pragma once
// Tab-separated tables whose columns are found by name, and the number parser
// used for their fields and for numeric option values.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Decimal, or hexadecimal after "0x"/"0X"; the whole text must be the number.
// With `ok`, a bad text sets it false instead of failing.
u64 parse_number(std::string_view text, bool* ok = nullptr);

}  // namespace mvale
