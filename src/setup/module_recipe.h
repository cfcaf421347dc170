#pragma once
// How the game module is built, as the build itself does it (cmake/module.cmake's
// flag files), and which names the game program exports to it.
#include <string>
#include <vector>

namespace mvale::setup {

struct ModuleRecipe {
  std::string compiler;                    // by absolute path
  std::string linker;                      // by absolute path
  std::vector<std::string> compile_flags;  // "@CLANG_RESOURCE_DIR@" stands for the compiler's resource folder
  std::vector<std::string> link_flags;
  std::vector<std::string> exports;  // the program's --dynamic-list names, mangled
};

const ModuleRecipe& module_recipe();

}  // namespace mvale::setup
