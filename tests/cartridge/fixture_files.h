#pragma once
// The built cartridge's files and its symbol manifest, as the cartridge's tests read them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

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
  std::ifstream in(kDir + "/out/manifest/symbols.tsv");
  EXPECT_TRUE(in.good());
  std::map<std::string, u32> out;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string c, address, type, name;
    std::getline(s, c, '\t');
    std::getline(s, address, '\t');
    std::getline(s, type, '\t');
    std::getline(s, name);
    if (c == cpu) out.emplace(name, static_cast<u32>(std::stoul(address, nullptr, 16)));
  }
  return out;
}

}  // namespace mvale::cart
