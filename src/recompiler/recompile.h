#pragma once
// The recompile driver: the whole ROM in one call, from the extracted images to the
// generated source set, its analysis tables and the recompile summary.
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "common/types.h"
#include "install/install_paths.h"

namespace mvale {

struct RecompileOptions {
  std::string stage;          // "analysis", "generate", "all" or "tests"
  u32 shard_window = 0x8000;  // bytes; only the generate stages use it
};

// What a recompile hands its caller besides the result members.
struct RecompileProducts {
  std::string generated_sha256;         // of the generated source set; empty when the stage generates none
  std::vector<std::string> incomplete;  // why the translation is incomplete, one line each; empty when complete
};

// Adds the result members to the object open in `result`; 0 when the translation
// is complete ("ok" true), 1 otherwise. Every error throws.
int recompile(const InstallPaths& paths, const RecompileOptions& options, JsonWriter& result,
              RecompileProducts& products);
int recompile(const InstallPaths& paths, const RecompileOptions& options, JsonWriter& result);

}  // namespace mvale
