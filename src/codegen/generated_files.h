#pragma once
// The generate stage's result record and the registration of each file it writes.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/owned_files.h"
#include "common/types.h"

namespace mvale {

// The result of writing the generated source set.
struct GenerateSummary {
  u64 shards = 0;
  u64 dispatch_tables = 0;
  u64 overlay_stubs = 0;
  u64 io_stubs = 0;
  u64 files = 0;
  u64 files_written = 0;
  u64 files_unchanged = 0;
  u64 stale_files_removed = 0;
  u64 bytes = 0;
  std::vector<std::string> foreign_files_left_alone;
  std::string sha256;
  u64 dispatch_entries = 0;
  u64 overlay_stub_candidates_dropped = 0;
};

// What one run of the stage has registered so far.
struct GeneratedFiles {
  OwnedFileSet set;
  GenerateSummary* summary = nullptr;
};

// Registers one file of the set and writes it under the owned-file rules; a name
// registered twice in one run is a Failure.
void add_generated_file(GeneratedFiles& files, const std::string& name, std::string_view text);

}  // namespace mvale
