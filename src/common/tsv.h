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

// The run of digits of `base` (10 or 16, either case) at the start of `text`:
// its value, its length, and whether the value overflowed 64 bits (value 0 then).
struct DigitRun {
  u64 value = 0;
  std::size_t length = 0;
  bool overflow = false;
};
DigitRun read_digits(std::string_view text, unsigned base);

// Whether `text` is only digits of `base`, at least one, whose value fits `max`.
bool parse_digits(std::string_view text, unsigned base, u64 max, u64& value);

// Decimal, or hexadecimal after "0x"/"0X"; the whole text must be the number.
// With `ok`, a bad text sets it false instead of failing.
u64 parse_number(std::string_view text, bool* ok = nullptr);

}  // namespace mvale
