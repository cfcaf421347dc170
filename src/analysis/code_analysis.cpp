#include "analysis/code_analysis.h"

#include <cstdio>
#include <format>

namespace mvale {

CodeAnalysis analyse_code(const InstallPaths& paths) {
  CodeAnalysis analysis;
  analysis.images = read_images(paths.local_data_folder);
  const std::vector<EntryPoint> entries = read_entries(paths.local_data_folder);
  std::fputs(std::format("exploring code in {} images\n", analysis.images.images.size()).c_str(), stderr);
  analysis.explored = explore(analysis.images, entries);
  return analysis;
}

}  // namespace mvale
