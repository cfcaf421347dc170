#include "host/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

namespace mvale::host {

void* open_library(const std::filesystem::path& path, std::string& error) {
  if (!path.is_absolute()) {
    // dlopen would search the library path for a name without a slash.
    error = "not an absolute path";
    return nullptr;
  }
  ::dlerror();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = ::dlerror();
    error = text ? text : "unknown loader error";
  }
  return library;
}

void* find_symbol(void* library, const char* name, std::string& error) {
  ::dlerror();
  void* symbol = ::dlsym(library, name);
  if (!symbol) {
    const char* text = ::dlerror();
    error = text ? text : "the symbol is null";
  }
  return symbol;
}

std::uint64_t library_base(void* library) {
  link_map* map = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, static_cast<void*>(&map)) != 0 || map == nullptr) return 0;
  return static_cast<std::uint64_t>(map->l_addr);
}

void close_library(void* library) {
  if (library) ::dlclose(library);
}

}  // namespace mvale::host
