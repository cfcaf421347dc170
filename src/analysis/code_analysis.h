#pragma once
// The one entry through which the recompiler gets the analysis of an extracted ROM.
#include "analysis/explorer.h"
#include "install/image_set.h"
#include "install/install_paths.h"

namespace mvale {

struct CodeAnalysis {
  ImageSet images;
  Explored explored;
};

// Reads the image set and entry points below the local data folder and explores them.
CodeAnalysis analyse_code(const InstallPaths& paths);

}  // namespace mvale
