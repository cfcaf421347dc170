#include "codegen/generated_files.h"

#include "codegen/owned_files.h"
#include "common/failure.h"
#include "common/sha256.h"

namespace mvale {

void add_generated_file(GeneratedFiles& files, const std::string& name, std::string_view text) {
  if (!files.names.insert(name).second) fail("duplicate generated file {}", name);
  ByteSpan bytes(reinterpret_cast<const u8*>(text.data()), text.size());
  files.digests[name] = to_hex(sha256(bytes));
  GenerateSummary& summary = *files.summary;
  ++summary.files;
  summary.bytes += text.size();
  if (write_owned_file(files.output_folder / std::filesystem::path(name), text)) {
    ++summary.files_written;
  } else {
    ++summary.files_unchanged;
  }
}

}  // namespace mvale
