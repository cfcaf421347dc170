/*
 * Writes one file into the generated set and counts it, with its bytes, as written or unchanged in
 * the summary.
 */
#include "codegen/generated_files.h"

namespace mvale {

void add_generated_file(GeneratedFiles& files, const std::string& name, std::string_view text) {
  const bool wrote = add_owned_file(files.set, "generated", name, text);
  GenerateSummary& summary = *files.summary;
  ++summary.files;
  summary.bytes += text.size();
  ++(wrote ? summary.files_written : summary.files_unchanged);
}

}  // namespace mvale
