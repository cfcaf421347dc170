#include <cerrno>

#include "common/failure.h"
#include "common/file.h"
#include "host/dynamic_library.h"
#include "host/error_text.h"
#include "host/file.h"
#include "setup/module.h"

namespace mvale::setup {

const GuestTables* load_module(const std::filesystem::path& directory) {
  // Loaded by absolute path only, so that no library search can pick another file.
  std::filesystem::path path = std::filesystem::absolute(directory / kModuleFileName);
  std::string error;
  void* library = host::open_library(path, error);
  if (!library) {
    // The file's own errno says more than the loader's text when it cannot be opened.
    host::FileDescriptor probe = host::open_for_reading(path);
    if (!probe.valid()) error = host::errno_text(errno);
    fail("the game module {} could not be loaded ({}). Run HarborSetup again to reinstall the game.",
         display_path(path), error);
  }
  auto entry = reinterpret_cast<ModuleEntry>(host::find_symbol(library, kModuleEntryName, error));
  if (!entry) fail("the game module {} is incomplete. Run HarborSetup again to reinstall the game.", display_path(path));
  Module module{0, 0, nullptr};
  entry(&module);
  if (!module.tables)
    fail("the game module {} is incomplete. Run HarborSetup again to reinstall the game.", display_path(path));
  if (module.abi != kModuleAbi || module.shape != kModuleShape)
    fail("the game module {} was built for another version of marrowvale. Run HarborSetup again to reinstall the game.",
         display_path(path));
  // Never unloaded: the tables are constant data inside the module.
  return module.tables;
}

}  // namespace mvale::setup
