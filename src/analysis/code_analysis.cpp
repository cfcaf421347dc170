#include "analysis/code_analysis.h"

#include <format>

#include "common/progress.h"

namespace mvale {

CodeAnalysis analyse_code(const InstallPaths& paths) {
  CodeAnalysis analysis;
  analysis.images = read_images(paths.local_data_folder);
  require_static_images(analysis.images);
  const std::vector<EntryPoint> entries = read_entries(paths.local_data_folder);
  progress_line(std::format("exploring code in {} images", analysis.images.images.size()));
  analysis.explored = explore(analysis.images, entries);
  return analysis;
}

}  // namespace mvale
