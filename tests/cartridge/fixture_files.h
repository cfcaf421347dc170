#pragma once
// The built cartridge's files and its symbol manifest, as the cartridge's tests read them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "common/tsv.h"
#include "common/types.h"

namespace mvale::cart {

inline const std::string kDir = MVALE_CARTRIDGE_DIR;

inline Bytes load_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Name to address of one CPU's symbols; the first of several equal names wins.
inline std::map<std::string, u32> fixture_symbols(const std::string& cpu) {
  const TsvTable table = read_tsv(kDir + "/out/manifest/symbols.tsv");
  const int c = tsv_column(table, "cpu"), a = tsv_column(table, "address"), n = tsv_column(table, "name");
  EXPECT_TRUE(c >= 0 && a >= 0 && n >= 0);
  std::map<std::string, u32> out;
  for (const auto& row : table.rows)
    if (row.size() == table.columns.size() && row[static_cast<size_t>(c)] == cpu)
      out.emplace(row[static_cast<size_t>(n)], static_cast<u32>(parse_number("0x" + row[static_cast<size_t>(a)])));
  return out;
}

}  // namespace mvale::cart
